// Squeeze layers ("Squeeze" and "ShapeSqueeze"): unit axes removed by the
// graph language's squeeze.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class Squeeze : public BaseOp {
 public:
  explicit Squeeze(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  // Reads the parameter of any layer class: a shape layer may carry it.
  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::squeeze_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Squeeze::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::squeeze_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Squeeze::add_layer_fp32(): layer-name=" << name();
    held_layer<jfw::SqueezeLayer<float>>(*this, Stop::squeeze_p);
    return emit(bottoms, tops, true);
  }

 private:
  // This layer's axes, kept in the converter so that no value of an earlier
  // layer is read.
  std::vector<int> axis_list_;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
    axis_list_.clear();
    const int rank = bottoms[0]->num_axes();
    for (int a : lp.squeeze_param().axis()) axis_list_.push_back(a < 0 ? a + rank : a);
  }

  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (Squeeze): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    LayerSetUp(layer()->layer_param(), bottoms);
    // The language stops on these too, but without naming the layer.
    for (int a : axis_list_) {
      QYNETU_REFUSE_UNLESS(a >= 0 && a < bottoms[0]->num_axes() && bottoms[0]->shape(a) == 1)
          << "layer '" << name() << "' (Squeeze): axis " << a
          << " is not a unit axis of a bottom of " << bottoms[0]->num_axes() << " axes";
    }
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
    qylang::squeeze(in, out, axis_list_);
    return 0;
  }
};

static OpReg qy_register_Squeeze("Squeeze", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Squeeze(layer));
});
static OpReg qy_register_ShapeSqueeze("ShapeSqueeze",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new Squeeze(layer));
                                      });

}  // namespace qynetu
