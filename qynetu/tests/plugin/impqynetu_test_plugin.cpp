// A test user-layer library: a new layer type "FloatRelu" (its framework
// class and its converter, whose float body is the core's float ReLU) and a
// second "Input" converter, which the front end must ignore.
#include <glog/logging.h>

#include "interface/qycompiler_if.h"
#include "jfw/layers.hpp"
#include "qynetu/base_op.h"

namespace {

template <typename Dtype>
class FloatReluLayer : public jfw::ReLULayer<Dtype> {
 public:
  explicit FloatReluLayer(const jfw::LayerParameter& param) : jfw::ReLULayer<Dtype>(param) {}
  const char* type() const override { return "FloatRelu"; }
};

jfw::LayerRegisterer<float> g_float_relu_layer("FloatRelu", [](const jfw::LayerParameter& param) {
  return std::shared_ptr<jfw::Layer<float>>(std::make_shared<FloatReluLayer<float>>(param));
});

class FloatRelu : public qynetu::BaseOp {
 public:
  explicit FloatRelu(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override {
    LOG(ERROR) << "qynetu: FloatRelu::add_layer_fix8b(): layer-name=" << name() << ": float only";
    return 1;
  }
  int add_layer_fp32(void* handle, const qynetu::Blobs& bottoms, const qynetu::Blobs& tops) override {
    LOG(INFO) << "qynetu: FloatRelu::add_layer_fp32(): layer-name=" << name();
    auto* p = dynamic_cast<FloatReluLayer<float>*>(layer().get());
    JFW_CHECK(p) << "dynamic_cast fail";
    const std::vector<int>& in = bottoms[0]->shape();
    const std::vector<int>& out = tops[0]->shape();
    add_relu_layer(handle, in.data(), static_cast<int>(in.size()), bottoms[0]->get_blob_name().c_str(), out.data(),
                   static_cast<int>(out.size()), tops[0]->get_blob_name().c_str(), 0.0f, 0.0f);
    return 0;
  }
};

class Input : public qynetu::BaseOp {
 public:
  explicit Input(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override {
    LOG(ERROR) << "the plug-in's Input converter ran";
    return 1;
  }
};

qynetu::OpReg qy_register_FloatRelu("FloatRelu", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<qynetu::BaseOp>(new FloatRelu(layer));
});
qynetu::OpReg qy_register_Input("Input", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<qynetu::BaseOp>(new Input(layer));
});

}  // namespace
