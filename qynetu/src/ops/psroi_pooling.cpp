// Position-sensitive ROI average pooling layers (feature map, regions),
// handed whole to the core's PSROI pooling layer in float or in 8 bits.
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

// Translates one layer into one pooling call of the core and does no arithmetic on the data
// itself. Both entries check the layer's class, let LayerSetUp validate the inputs and fill the
// three settings, then pass shapes, names and settings on. The 8-bit entry adds the signedness of
// input and output. LayerSetUp has to run before the shapes are read, because it is what
// establishes that a second bottom and a top exist.
class PSROIPooling : public BaseOp {
 public:
  explicit PSROIPooling(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::psroi_pooling_log_qynetu_add_layer_fp32_layer)
        << "qynetu: PSROIPooling::add_layer_fp32(): layer-name=" << name();
    check();
    LayerSetUp(param(), bottoms, tops);
    const std::vector<int> in = bottoms[0]->shape(), roi = bottoms[1]->shape(),
                           out = tops[0]->shape();
    const jfw::LayerParameter& lp = param();
    // The shape pointers refer to local vectors that last until this method returns. The final
    // argument is the region count, taken from axis 0 of the second bottom: regions of [300, 5, 1,
    // 1] pass 300.
    add_psroipooling_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                           roi.data(), static_cast<int>(roi.size()), spatial_scale_,
                           lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
                           lp.top(0).c_str(), output_dim_, group_size_, bottoms[1]->num());
    return 0;
  }
  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::psroi_pooling_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: PSROIPooling::add_layer_fix8b(): layer-name=" << name();
    check();
    LayerSetUp(param(), bottoms, tops);
    const std::vector<int> in = bottoms[0]->shape(), roi = bottoms[1]->shape(),
                           out = tops[0]->shape();
    const jfw::LayerParameter& lp = param();
    // Takes the same arguments as the float call plus two flags, which are reduced to exactly 1
    // for a sign type of 1 and to 0 for anything else.
    add_psroipooling_layer_fix8b(
        handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(), roi.data(),
        static_cast<int>(roi.size()), spatial_scale_, lp.bottom(1).c_str(), out.data(),
        static_cast<int>(out.size()), lp.top(0).c_str(), output_dim_, group_size_,
        bottoms[1]->num(), bottoms[0]->fixed_sign_type() == 1 ? 1 : 0,
        tops[0]->fixed_sign_type() == 1 ? 1 : 0);
    return 0;
  }

 private:
  // Factor from region coordinates to feature-map cells: at 0.0625 a coordinate of 160 lands on
  // cell 10. It is rewritten by LayerSetUp on each call, as are the two settings below.
  float spatial_scale_ = 0.0f;
  int output_dim_ = 0;
  // Bins along each side of a region. Position-sensitive pooling keeps a separate set of channels
  // for each bin, so 21 outputs with 7 by 7 bins go with 21 * 49 = 1029 input channels.
  int group_size_ = 0;

  void check() {
    const auto* p = dynamic_cast<jfw::PSROIPoolingLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::psroi_pooling_p, p) << "dynamic_cast fail";
  }
  // Tests the blob lists and the parameter's name lists separately, because the core calls index
  // into both. The settings are stored only after every check has passed.
  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms, const Blobs& tops) {
    // The calls read two bottoms and one top by index.
    QYNETU_REFUSE_UNLESS(bottoms.size() >= 2 && layer_param.bottom_size() >= 2 && !tops.empty() &&
                         layer_param.top_size() > 0)
        << "layer '" << name() << "' (PSROIPooling): a feature map and its regions in, one top out";
    const jfw::PSROIPoolingParameter psroi_pooling_param = layer_param.psroi_pooling_param();
    // The zero default of `output_dim_` is refused as a setting as well, so the core call receives
    // a positive value; group_size is treated the same way.
    QYNETU_REFUSE_UNLESS(psroi_pooling_param.output_dim() > 0)
        << "layer '" << name() << "' (PSROIPooling): output_dim "
        << psroi_pooling_param.output_dim() << "; it takes 1 or more";
    QYNETU_REFUSE_UNLESS(psroi_pooling_param.group_size() > 0)
        << "layer '" << name() << "' (PSROIPooling): group_size "
        << psroi_pooling_param.group_size() << "; it takes 1 or more";
    spatial_scale_ = psroi_pooling_param.spatial_scale();
    output_dim_ = psroi_pooling_param.output_dim();
    group_size_ = psroi_pooling_param.group_size();
  }
};

// Ties the type string to a creator that hands each new object to the caller as its sole owner.
static OpReg qy_register_PSROIPooling("PSROIPooling",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new PSROIPooling(layer));
                                      });

}  // namespace qynetu
