// ROI max pooling layers (feature map, regions), handed whole to the core's
// ROI pooling layer in float or in 8 bits.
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

// Passes a feature map, its regions and the pooled size to the core. Both entries follow the same
// order: check the layer's type, run LayerSetUp to validate the inputs and fill the members, then
// read shapes and names by index. The 8-bit call adds the feature map's sign as its last argument.
class ROIPooling : public BaseOp {
 public:
  explicit ROIPooling(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::roi_pooling_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ROIPooling::add_layer_fp32(): layer-name=" << name();
    check();
    // Has to run before any index into bottoms, tops or the name lists, and before the pooled size
    // and scale are used.
    LayerSetUp(param(), bottoms, tops);
    const std::vector<int> in = bottoms[0]->shape(), roi = bottoms[1]->shape(),
                           out = tops[0]->shape();
    const jfw::LayerParameter& lp = param();
    // The regions' first dim is passed once more as a separate count. It follows pooled height and
    // width, all plain integers, so a swapped pair would still compile.
    add_roipooling_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                         roi.data(), static_cast<int>(roi.size()), spatial_scale_,
                         lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
                         lp.top(0).c_str(), pooled_height_, pooled_width_, bottoms[1]->shape(0));
    return 0;
  }
  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::roi_pooling_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ROIPooling::add_layer_fix8b(): layer-name=" << name();
    check();
    LayerSetUp(param(), bottoms, tops);
    const std::vector<int> in = bottoms[0]->shape(), roi = bottoms[1]->shape(),
                           out = tops[0]->shape();
    const jfw::LayerParameter& lp = param();
    // Same arguments as the float call, followed by the sign of bottom 0 alone; nothing about the
    // regions' type is passed.
    add_roipooling_layer_fix8b(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                               roi.data(), static_cast<int>(roi.size()), spatial_scale_,
                               lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
                               lp.top(0).c_str(), pooled_height_, pooled_width_,
                               bottoms[1]->shape(0), bottoms[0]->fixed_sign_type() == 1 ? 1 : 0);
    return 0;
  }

 private:
  // These three are rewritten by LayerSetUp on each entry; the zeros are placeholders that no
  // builder call sees.
  int pooled_height_ = 0;
  int pooled_width_ = 0;
  float spatial_scale_ = 0.0f;

  // The pointer form of dynamic_cast gives null for another layer type, and the check then stops
  // with the layer's own site.
  void check() {
    const auto* p = dynamic_cast<jfw::ROIPoolingLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::roi_pooling_p, p) << "dynamic_cast fail";
  }
  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms, const Blobs& tops) {
    // The calls read two bottoms and one top by index.
    QYNETU_REFUSE_UNLESS(bottoms.size() >= 2 && layer_param.bottom_size() >= 2 && !tops.empty() &&
                         layer_param.top_size() > 0)
        << "layer '" << name() << "' (ROIPooling): a feature map and its regions in, one top out";
    const jfw::ROIPoolingParameter roi_pool_param = layer_param.roi_pooling_param();
    // A pooled size of 0 would describe an output without cells, so height and width are each
    // refused on their own, with the offending value in the message.
    QYNETU_REFUSE_UNLESS(roi_pool_param.pooled_h() > 0)
        << "layer '" << name() << "' (ROIPooling): pooled_h " << roi_pool_param.pooled_h()
        << "; it takes 1 or more";
    QYNETU_REFUSE_UNLESS(roi_pool_param.pooled_w() > 0)
        << "layer '" << name() << "' (ROIPooling): pooled_w " << roi_pool_param.pooled_w()
        << "; it takes 1 or more";
    pooled_height_ = static_cast<int>(roi_pool_param.pooled_h());
    pooled_width_ = static_cast<int>(roi_pool_param.pooled_w());
    spatial_scale_ = roi_pool_param.spatial_scale();
  }
};

static OpReg qy_register_ROIPooling("ROIPooling",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ROIPooling(layer));
                                    });

}  // namespace qynetu
