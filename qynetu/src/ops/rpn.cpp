// Region-proposal layers of two-stage detectors (scores, box deltas, image
// information), handed whole to the core's RPN proposal layer; in 8 bits
// only the scores' bottom comes as an 8-bit tensor.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

// Gathers the proposal settings of a layer and passes them with three bottoms and one top to the
// core. Each entry checks the layer type, lets LayerSetUp copy the settings and verify the counts,
// and only then reads shapes and names by index. The 8-bit entry further needs the scale and sign
// of bottom 1, which the float builder does not take.
class RPN : public BaseOp {
 public:
  explicit RPN(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::rpn_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: RPN::add_layer_fix8b(): layer-name=" << name();
    check();
    LayerSetUp(param(), bottoms, tops);
    const jfw::LayerParameter& lp = param();
    // The threshold of bottom 1 is read by index: a layer without it is
    // refused rather than read past its list.
    QYNETU_REFUSE_UNLESS(lp.th_input_size() > 1)
        << "layer '" << name() << "' (RPN): no input threshold for bottom 1";
    // Sign and scale both describe bottom 1, the bottom this road passes with quantisation data.
    const int sign = bottoms[1]->fixed_sign_type() != 0 ? 1 : 0;
    // One step of an 8-bit value is the threshold divided by 128: a threshold of 64 gives a scale
    // of 0.5, so a stored 100 stands for 50.
    const float scale = lp.th_input(1) / 128.0f;
    const std::vector<int> s0 = bottoms[0]->shape(), s1 = bottoms[1]->shape(),
                           s2 = bottoms[2]->shape(), out = tops[0]->shape();
    // The two thresholds and the scale sit between the dims of bottom 1 and its name. They are
    // neighbouring floats, so exchanging them would compile without complaint.
    add_rpnproposal_layer_fix8b(handle, s0.data(), static_cast<int>(s0.size()),
                                lp.bottom(0).c_str(), s1.data(), static_cast<int>(s1.size()),
                                nms_thresh_, score_thresh_, scale, lp.bottom(1).c_str(), s2.data(),
                                static_cast<int>(s2.size()), lp.bottom(2).c_str(), out.data(),
                                static_cast<int>(out.size()), lp.top(0).c_str(), feat_stride_,
                                base_size_, min_size_, pre_nms_topN_, post_nms_topN_, sign);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::rpn_log_qynetu_add_layer_fp32_layer)
        << "qynetu: RPN::add_layer_fp32(): layer-name=" << name();
    check();
    LayerSetUp(param(), bottoms, tops);
    const jfw::LayerParameter& lp = param();
    const std::vector<int> s0 = bottoms[0]->shape(), s1 = bottoms[1]->shape(),
                           s2 = bottoms[2]->shape(), out = tops[0]->shape();
    // The order matches the 8-bit call, less the scale after the thresholds and the sign at the
    // end.
    add_rpnproposal_layer(
        handle, s0.data(), static_cast<int>(s0.size()), lp.bottom(0).c_str(), s1.data(),
        static_cast<int>(s1.size()), nms_thresh_, score_thresh_, lp.bottom(1).c_str(), s2.data(),
        static_cast<int>(s2.size()), lp.bottom(2).c_str(), out.data(), static_cast<int>(out.size()),
        lp.top(0).c_str(), feat_stride_, base_size_, min_size_, pre_nms_topN_, post_nms_topN_);
    return 0;
  }

 private:
  // Settings copied from the layer on each entry; the zeros hold only until LayerSetUp has run.
  int feat_stride_ = 0;
  int base_size_ = 0;
  int min_size_ = 0;
  int pre_nms_topN_ = 0;
  int post_nms_topN_ = 0;
  float nms_thresh_ = 0.0f;
  float score_thresh_ = 0.0f;

  void check() {
    const auto* p = dynamic_cast<jfw::RPNLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::rpn_p, p) << "dynamic_cast fail";
  }
  // The settings are copied before the counts are verified, which does no harm to the order: a
  // refused layer never reaches the builder call where they are used.
  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottom, const Blobs& top) {
    const jfw::RPNParameter& p = layer_param.rpn_param();
    feat_stride_ = p.feat_stride();
    base_size_ = p.basesize();
    min_size_ = p.boxminsize();
    // The message field is spelled per_nms_topn; it feeds pre_nms_topN_.
    pre_nms_topN_ = p.per_nms_topn();
    post_nms_topN_ = p.post_nms_topn();
    nms_thresh_ = p.nms_thresh();
    score_thresh_ = p.score_thresh();
    // Exactly three bottoms are taken, whereas the name list may be longer, since only its first
    // three entries are read.
    QYNETU_REFUSE_UNLESS(bottom.size() == 3)
        << "layer '" << name() << "' (RPN): " << bottom.size() << " bottoms; it takes 3";
    // The calls read the three bottoms' names and one top by index.
    QYNETU_REFUSE_UNLESS(layer_param.bottom_size() >= 3 && !top.empty() &&
                         layer_param.top_size() > 0)
        << "layer '" << name() << "' (RPN): three named bottoms and one top expected";
  }
};

static OpReg qy_register_RPN("RPN", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new RPN(layer));
});

}  // namespace qynetu
