/*
 * Hands the drawing of random integers to a host layer that gets the output shape and both bounds
 * as inputs, and the rank, shape and seed in a parameter block. isInputConstant reports false for
 * every input, so addLayerInternal tests constness through the base class and adds the constant
 * inputs before the layer that names them.
 */
#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

// Always a host layer drawing new numbers; its bounds are the layer's
// scalar inputs 1 and 2.
class RandomUniformInt : public QYOp {
 public:
  explicit RandomUniformInt(const tensorflow::NodeDef& node)
      : QYOp(node), tout_(getDataType("Tout")), t_(getDataType("T")) {
    getAttr("seed", &seed_);
  }
  bool isInputConstant(int) const override { return false; }
  bool replaceOutput(int) const override { return true; }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(tout_ == DT_INT32 || tout_ == DT_INT64);
    QYTF_CHECK(t_ == DT_INT32 || t_ == DT_INT64);
    for (int i = 0; i < 3; ++i) {
      if (QYOp::isInputConstant(i)) addConstantTensor(handle, i);
    }
    const std::vector<int> out_shape = OUT_SHAPE(0);
    const int rank = static_cast<int>(out_shape.size());
    // Keeps the copy loop below inside the eight sizes of the block.
    QYTF_REFUSE_UNLESS(rank <= 8) << "an output of more than 8 dimensions";
    ::cpu_random_uniform_int_param p{};
    p.rank = rank;
    for (int i = 0; i < rank; ++i) p.shape[i] = out_shape[i];
    p.seed = seed_;
    // These vectors own the sizes that in_shapes points to, so they must live until the layer call
    // returns.
    std::vector<int> shapes[3] = {IN_SHAPE(0), IN_SHAPE(1), IN_SHAPE(2)};
    const char* in_names[] = {getInputName(0).c_str(), getInputName(1).c_str(),
                              getInputName(2).c_str()};
    const int* in_shapes[] = {shapes[0].data(), shapes[1].data(), shapes[2].data()};
    // The shape input is a vector and the two bounds are scalars. Type code 6 is passed for int32
    // and int64 nodes alike.
    const int in_dims[] = {1, 0, 0};
    const int in_types[] = {6, 6, 6};
    const std::string out = getOutputName(0);
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {rank};
    const int out_types[] = {6};
    add_cpu_layer_v2(handle, 3, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 42, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tout_, t_;
  int64_t seed_ = 0;
};

QYTF_REGISTER(RandomUniformInt, RandomUniformInt);

}  // namespace qy
