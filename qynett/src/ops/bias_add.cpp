#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

using tensorflow::DT_FLOAT;

class BiasAdd : public QYOp {
 public:
  explicit BiasAdd(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    if (!tryAttr("data_format", &data_format_).ok()) data_format_ = "NHWC";
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"data_format", genAttr<std::string>(data_format_)}};
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(t_ == DT_FLOAT);
    QYTF_CHECK(IS_CONST(1));
    std::vector<float> bias = convertFloatFlat(getInputTensor(1));
    const int rank = IN_DIMS(0);
    std::vector<int> shape = IN_SHAPE(0);
    const std::string in = getInputName(0), out = getOutputName(0);
    const bool nhwc = data_format_ == "NHWC";
    if (rank == 4) {
      std::string layer_in = in, layer_out = out;
      if (nhwc) {
        const int to_nchw[] = {0, 3, 1, 2};
        layer_in = desc("itrans");
        layer_out = desc("otrans");
        add_transpose_layer(handle, in.c_str(), layer_in.c_str(), shape.data(), to_nchw, 4);
        shape = {shape[0], shape[3], shape[1], shape[2]};
        addTransposeTensor(layer_in, getInputTensor(0));
      }
      add_biasadd_layer(handle, shape.data(), 4, layer_in.c_str(), shape.data(), 4,
                        layer_out.c_str(), name().c_str(), static_cast<int>(bias.size()),
                        bias.data(), false);
      if (nhwc) {
        const int to_nhwc[] = {0, 2, 3, 1};
        add_transpose_layer(handle, layer_out.c_str(), out.c_str(), shape.data(), to_nhwc, 4);
        addTransposeTensor(layer_out, getOutputTensor(0));
      }
      return {kValueFlag};
    }
    // Other ranks: an ADD with the bias as coefficient data. Channels-first
    // data of rank 3 and more carries its channels on axis 1, as
    // TensorFlow's kernel adds them; the bias is shaped [C, 1, ...] to
    // broadcast there.
    // That [C, 1, ...] coefficient has a name of its own: the bias constant
    // may feed other nodes in its own shape.
    std::vector<int> bias_shape = {static_cast<int>(bias.size())};
    std::string bias_name = getInputName(1);
    if (!nhwc && rank >= 3) {
      bias_shape.resize(rank - 1, 1);
      bias_name = desc("bias");
    }
    add_binary_layer_v2(handle, in.c_str(), shape.data(), rank, 0, nullptr, bias_name.c_str(),
                        bias_shape.data(),
                        static_cast<int>(bias_shape.size()), 1, bias.data(), out.c_str(), 0);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  std::string data_format_;
};

QYTF_REGISTER(BiasAdd, BiasAdd);

}  // namespace qy
