// A test user-layer library: a new layer type "FloatRelu" (its framework
// class and its converter, whose float body is the core's float ReLU), a
// type "GlogCheckRelu" whose converter stops through glog's CHECK, and a
// second "Input" converter, which the front end must ignore.
#include <glog/logging.h>

#include "float_relu_op.h"

namespace {

constexpr char kFloatRelu[] = "FloatRelu";
qynetu_test::FloatReluRegistration<kFloatRelu> qy_register_FloatRelu;

constexpr char kGlogCheckRelu[] = "GlogCheckRelu";

class GlogCheck : public qynetu::BaseOp {
 public:
  explicit GlogCheck(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override {
    CHECK(false) << "the plug-in's converter of layer '" << name() << "' stops";
    return 1;
  }
};

const jfw::LayerRegisterer<float> qy_register_GlogCheckRelu_layer(
    kGlogCheckRelu, [](const jfw::LayerParameter& param) {
      return std::shared_ptr<jfw::Layer<float>>(
          std::make_shared<qynetu_test::NamedReluLayer<kGlogCheckRelu>>(param));
    });
qynetu::OpReg qy_register_GlogCheckRelu(kGlogCheckRelu,
                                        [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                          return std::unique_ptr<qynetu::BaseOp>(
                                              new GlogCheck(layer));
                                        });

class Input : public qynetu::BaseOp {
 public:
  explicit Input(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override {
    LOG(ERROR) << "the plug-in's Input converter ran";
    return 1;
  }
};

qynetu::OpReg qy_register_Input("Input", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<qynetu::BaseOp>(new Input(layer));
});

}  // namespace
