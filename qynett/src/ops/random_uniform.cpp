/*
 * Produces uniform floats in one of two ways, picked by an environment variable. By default the
 * values of the reference run become a constant that is sliced to the shape held in input 0;
 * otherwise a host layer gets the rank, shape, range and seed. isInputConstant, replaceOutput and
 * addLayerInternal each ask isCPULayer anew, so the variable has to keep its value through a
 * conversion for them to agree.
 */
#include <cstdlib>

#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_FLOAT;

namespace {
// Read at every call: each conversion sees the environment as it is.
bool isCPULayer() {
  // Unset, 0 and text that does not start with a number all select the stored values, as atoi
  // gives 0 for such text.
  const char* v = std::getenv("USING_CPU_RANDOM_UNIFORM");
  return v != nullptr && std::atoi(v) != 0;
}
}  // namespace

class RandomUniform : public QYOp {
 public:
  explicit RandomUniform(const tensorflow::NodeDef& node)
      : QYOp(node), dtype_(getDataType("dtype")) {
    getAttr("seed", &seed_);
  }
  bool isInputConstant(int i) const override {
    return isCPULayer() ? false : QYOp::isInputConstant(i);
  }
  bool replaceOutput(int) const override { return isCPULayer(); }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(dtype_ == DT_FLOAT);
    const std::vector<int> out_shape = OUT_SHAPE(0);
    const int rank = static_cast<int>(out_shape.size());
    // The host parameter block has room for eight sizes. The test stands before the branch, so it
    // binds the stored values too.
    QYTF_REFUSE_UNLESS(rank <= 8) << "an output of more than 8 dimensions";
    const std::string out = getOutputName(0);
    if (!isCPULayer()) {
      // The numbers of the reference run, stored once and cut to the
      // run-time shape (a leading slice of the block). A dynamic net's
      // larger run-time shape could not come out of that block.
      QYTF_REFUSE_UNLESS(!isDynamic()) << "a run-time shape under dynamic compile needs "
                                          "USING_CPU_RANDOM_UNIFORM=1";
      const std::string coeff = desc("coeff"), random = desc("random");
      const std::string begin = desc("begin"), stride = desc("stride");
      std::vector<float> values = convertFloatFlat(getOutputTensor(0));
      qy_add_const_tensor(handle, coeff.c_str(), out_shape.data(), rank, DTYPE_FP32, values.data());
      qy_coeff_to_neuron(handle, coeff.c_str(), random.c_str());
      std::vector<int> in_shape = IN_SHAPE(0);
      // Begin 0 and stride 1 on each axis, with input 0 as the end: a run-time shape of [2, 3]
      // keeps entries [0:2, 0:3] of the block.
      std::vector<int> zeros(rank, 0), ones(rank, 1);
      qy_add_const_tensor(handle, begin.c_str(), in_shape.data(), 1, DTYPE_INT32, zeros.data());
      qy_add_const_tensor(handle, stride.c_str(), in_shape.data(), 1, DTYPE_INT32, ones.data());
      qy_add_stride_slice_layer(handle, random.c_str(), begin.c_str(), getInputName(0).c_str(),
                                stride.c_str(), out.c_str(), 0, 0, 0, 0, 0);
      return {kValueFlag};
    }
    // The override answers false in host mode, so the base class is asked whether the shape is a
    // constant that has to be added as a tensor.
    if (QYOp::isInputConstant(0)) addConstantTensor(handle, 0);
    ::cpu_random_uniform_param p{};
    p.rank = rank;
    // An output of [2, 3] gives rank 2 and sizes 2, 3; p{} has already zeroed the other six
    // entries.
    for (int i = 0; i < rank; ++i) p.shape[i] = out_shape[i];
    p.low = 0.0f;
    p.high = 1.0f;
    p.seed = seed_;
    const std::string& in = getInputName(0);
    const char* in_names[] = {in.c_str()};
    std::vector<int> in_shape = IN_SHAPE(0);
    const int* in_shapes[] = {in_shape.data()};
    const int in_dims[] = {1};
    const int in_types[] = {6};
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {rank};
    const int out_types[] = {0};
    add_cpu_layer_v2(handle, 1, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 28, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType dtype_;
  int64_t seed_ = 0;
};

QYTF_REGISTER(RandomUniform, RandomUniform);

}  // namespace qy
