// A float layer type for the tests: the framework's ReLU under a type name
// of its own, with a converter whose float body is the core's float ReLU.
// Constructing a FloatReluRegistration registers both.
#pragma once

#include <glog/logging.h>

#include "interface/qycompiler_if.h"
#include "jfw/layers.hpp"
#include "qynetu/base_op.h"

namespace qynetu_test {

// The name is a template argument, so it must be an array with static storage, such as a constexpr
// array at namespace scope, and two arrays give two distinct layer types even when their text is
// equal.
template <const char* kType>
class NamedReluLayer : public jfw::ReLULayer<float> {
 public:
  explicit NamedReluLayer(const jfw::LayerParameter& param) : jfw::ReLULayer<float>(param) {}
  const char* type() const override { return kType; }
};

template <const char* kType>
class FloatReluOp : public qynetu::BaseOp {
 public:
  explicit FloatReluOp(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  // Logs and answers 1, the non-zero status by which a converter reports failure; this type
  // converts on the float road only.
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override {
    LOG(ERROR) << "qynetu: " << kType << "::add_layer_fix8b(): layer-name=" << name()
               << ": float only";
    return 1;
  }
  int add_layer_fp32(void* handle, const qynetu::Blobs& bottoms,
                     const qynetu::Blobs& tops) override {
    LOG(INFO) << "qynetu: " << kType << "::add_layer_fp32(): layer-name=" << name();
    // The cast succeeds only for a layer created with this same kType. Its result serves as that
    // check alone; the shapes and names below come from the blobs.
    auto* p = dynamic_cast<NamedReluLayer<kType>*>(layer().get());
    JFW_CHECK(p) << "dynamic_cast fail";
    const std::vector<int>& in = bottoms[0]->shape();
    const std::vector<int>& out = tops[0]->shape();
    add_relu_layer(handle, in.data(), static_cast<int>(in.size()),
                   bottoms[0]->get_blob_name().c_str(), out.data(), static_cast<int>(out.size()),
                   tops[0]->get_blob_name().c_str(), 0.0f, 0.0f);
    return 0;
  }
};

template <const char* kType>
struct FloatReluRegistration {
  // Members are constructed in declaration order, so the layer type is registered before its
  // converter. Both go under the same kType, which ties the layer to its converter.
  jfw::LayerRegisterer<float> layer{
      kType, [](const jfw::LayerParameter& param) {
        return std::shared_ptr<jfw::Layer<float>>(std::make_shared<NamedReluLayer<kType>>(param));
      }};
  qynetu::OpReg op{kType, [](const std::shared_ptr<jfw::Layer<float>>& l) {
                     return std::unique_ptr<qynetu::BaseOp>(new FloatReluOp<kType>(l));
                   }};
};

}  // namespace qynetu_test
