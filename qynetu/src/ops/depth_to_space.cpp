// DepthToSpace layers: channel blocks moved into height and width (or back
// when inversed), by the core's depth-to-space builder on the named tensors.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if_lite.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

class DepthToSpace : public BaseOp {
 public:
  explicit DepthToSpace(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  // The core layer keeps the tensors' own types, so both roads emit the same call.
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    return add_layer_fix8b(handle, bottoms, tops);
  }

 private:
  // This layer's parameters, kept in the converter and rewritten for every layer.
  std::vector<int> block_sizes_;
  int in_is_nchw_ = 1, out_is_nchw_ = 1, is_inversed_ = 0, is_crd_ = 0;

  void LayerSetUp(const jfw::LayerParameter& lp);
};

void DepthToSpace::LayerSetUp(const jfw::LayerParameter& lp) {
  block_sizes_.clear();
  const jfw::DepthToSpaceParameter& d2s_param = lp.depth_to_space_param();
  QYNETU_CHECK_TEXT(Stop::depth_to_space_d2s_param_block_sizes_size,
                    d2s_param.block_sizes().size() == 2,
                    "d2s_param.block_sizes().size() == 2 && \"should be two block_size in layer "
                    "parameter\"")
      << "layer '" << name() << "' (DepthToSpace)";
  block_sizes_.push_back(d2s_param.block_sizes(0));
  block_sizes_.push_back(d2s_param.block_sizes(1));
  in_is_nchw_ = d2s_param.in_is_nchw() ? 1 : 0;
  out_is_nchw_ = d2s_param.out_is_nchw() ? 1 : 0;
  is_inversed_ = d2s_param.is_inversed() ? 1 : 0;
  is_crd_ = d2s_param.mode();
}

int DepthToSpace::add_layer_fix8b(void* handle, const Blobs&, const Blobs&) {
  QYNETU_LOG(INFO, Stop::depth_to_space_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: DepthToSpace::add_layer_fix8b(): layer-name=" << name();
  auto* p = held_layer<jfw::DepthToSpaceLayer<float>>(*this, Stop::depth_to_space_p);
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp);
  QYNETU_REFUSE_UNLESS(lp.bottom_size() == 1 && lp.top_size() == 1)
      << "layer '" << name() << "' (DepthToSpace): " << lp.bottom_size() << " bottoms and "
      << lp.top_size() << " tops; it takes one of each";
  if (is_crd_ != 0 && !(in_is_nchw_ && out_is_nchw_)) {
    // The chip moves CRD blocks between NCHW tensors only. A one-by-one
    // block in DCR order is a plain layout change, which it makes between
    // any layouts: the NHWC side is changed to NCHW around the CRD move.
    const int one[2] = {1, 1};
    std::string in = lp.bottom(0);
    if (!in_is_nchw_) {
      const std::string nchw = lp.top(0) + "@in_nchw";
      qy_add_depth_to_space_v3(handle, in.c_str(), nchw.c_str(), one, 0, 1, 0, 0);
      in = nchw;
    }
    const std::string moved = out_is_nchw_ ? lp.top(0) : lp.top(0) + "@out_nchw";
    qy_add_depth_to_space_v3(handle, in.c_str(), moved.c_str(), block_sizes_.data(), 1, 1,
                             is_inversed_, is_crd_);
    if (!out_is_nchw_) {
      qy_add_depth_to_space_v3(handle, moved.c_str(), lp.top(0).c_str(), one, 1, 0, 0, 0);
    }
    return 0;
  }
  qy_add_depth_to_space_v3(handle, lp.bottom(0).c_str(), lp.top(0).c_str(), block_sizes_.data(),
                           in_is_nchw_, out_is_nchw_, is_inversed_, is_crd_);
  return 0;
}

static OpReg qy_register_DepthToSpace("DepthToSpace",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new DepthToSpace(layer));
                                      });

}  // namespace qynetu
