// LRN across channels: one LRN layer of the core between two transposes
// (the node's data is channels-last). TensorFlow's radius r becomes the
// window size 2r + 2, and alpha is multiplied by it, since the core layer
// divides alpha by its size.
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {

class LRN : public QYOp {
 public:
  explicit LRN(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("depth_radius", &depth_radius_);
    getAttr("bias", &bias_);
    getAttr("alpha", &alpha_);
    getAttr("beta", &beta_);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    const std::vector<int> in_nhwc = IN_SHAPE(0), out_nhwc = OUT_SHAPE(0);
    QYTF_REFUSE_UNLESS(in_nhwc.size() == 4) << "4-D data expected";
    const int size = 2 * (depth_radius_ + 1);
    const float alpha = alpha_ * static_cast<float>(size);
    const std::string otrans = desc("otrans");
    const std::string itrans = addInputToChannelsFirst(handle, 0, in_nhwc);
    std::vector<int> in = channelsFirst(in_nhwc), out = channelsFirst(out_nhwc);
    add_lrn_layer(handle, in.data(), 4, itrans.c_str(), out.data(), 4, otrans.c_str(), alpha, size,
                  beta_, bias_);
    addResultToChannelsLast(handle, out);
    return {kValueFlag};
  }

 private:
  int depth_radius_ = 0;
  float bias_ = 0.f;
  float alpha_ = 0.f;
  float beta_ = 0.f;
};

QYTF_REGISTER(LRN, LRN);

}  // namespace qy
