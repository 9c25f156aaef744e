// Upsample layers: the height and width enlarged by an integer scale.
// UpsampleCopy copies every element into its whole block; Upsample writes it
// to the one position of its block that the mask bottom names (unpooling),
// zeros elsewhere.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_resample.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Turns two layer types into operations that enlarge height and width by one integer scale.
// UpsampleCopy is a single upsample and takes both the quantized and the float road. Upsample
// overrides the quantized road and builds unpooling from a comparison: data and mask are enlarged
// alike, the enlarged mask is compared with a constant plane of positions, and the result is
// multiplied into the enlarged data. Its LayerSetUp has to run first, because it sets scale_ and
// refuses the shapes that the later steps cannot index.
class Upsample : public BaseOp {
 public:
  explicit Upsample(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override;

 private:
  // This layer's scale, kept in the converter so that no value of an earlier
  // layer is read.
  int scale_ = 0;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
};

// The order of the tests matters: the number of bottoms is settled before their counts and shapes
// are read.
void Upsample::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms,
                          const Blobs& tops) {
  const jfw::UpsampleParameter& upsample_param = lp.upsample_param();
  QYNETU_CHECK_TEXT(
      Stop::upsample_upsample_param_has_scale_or,
      upsample_param.has_scale() || (upsample_param.has_scale_h() && upsample_param.has_scale_w() &&
                                     upsample_param.scale_h() == upsample_param.scale_w()),
      "upsample_param.has_scale() || (upsample_param.has_scale_h() && "
      "upsample_param.has_scale_w() && upsample_param.scale_h() == "
      "upsample_param.scale_w())")
      << "Only support deprecated UpsampleParameter, i.e., a single"
      << "`scale` parameter (or scale_h==scale_w). (layer '" << name() << "')";
  // A single scale wins when both forms are present. Otherwise the check above has shown height
  // and width scales to be equal, so either one serves.
  scale_ = upsample_param.has_scale() ? upsample_param.scale() : upsample_param.scale_h();
  // Without the mask there is no position to write each element to.
  QYNETU_REFUSE_UNLESS(bottoms.size() == 2)
      << "layer '" << name() << "' (Upsample): " << bottoms.size()
      << " bottom(s); it needs the data and the mask";
  QYNETU_REFUSE_UNLESS(!tops.empty()) << "layer '" << name() << "' (Upsample): no top";
  // The count is widened first so that the products are formed in 64 bits. A count of 4194304 with
  // scale 32 gives 4294967296, which is refused here but would wrap to 0 in 32 bits.
  QYNETU_REFUSE_UNLESS(scale_ > 0 && int64_t{bottoms[0]->count()} * scale_ * scale_ <= INT32_MAX)
      << "layer '" << name() << "' (Upsample): scale " << scale_;
  // Axes 2 and 3 are read later as height and width, and each element needs a mask value of its
  // own.
  QYNETU_REFUSE_UNLESS(bottoms[0]->num_axes() == 4 && bottoms[1]->shape() == bottoms[0]->shape())
      << "layer '" << name() << "' (Upsample): the data " << bottoms[0]->shape_string()
      << " and the mask " << bottoms[1]->shape_string() << " must be one 4-axis shape";
}

// Data 5 7 in one row, mask 1 6 and scale 2 give a plane of 2 by 4 with positions 0 to 7. The
// enlarged mask has two rows of 1 1 6 6, which match the positions at 1 and 6. The enlarged data
// has two rows of 5 5 7 7, so the product is 0 5 0 0 in the first row and 0 0 7 0 in the second.
int Upsample::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::upsample_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Upsample::add_layer_fix8b(): layer-name=" << name();
  auto* p = held_layer<jfw::UpsampleLayer<float>>(*this, Stop::upsample_p);
  LayerSetUp(p->layer_param(), bottoms, tops);
  qylang::Tensor x = ToQylangTensor(bottoms[0], true, false, false);
  // The mask as floats, whatever type its blob stores.
  qylang::Tensor m(bottoms[1]->get_blob_name(), qylang::FLOAT32, qylang::DATA_TENSOR,
                   bottoms[1]->shape());
  // The mask's values are read from the blob now, during conversion.
  const std::vector<float> mask = BlobValuesAsFloat(*bottoms[1]);
  m.set_data(reinterpret_cast<const char*>(mask.data()));
  qylang::Tensor y = ToQylangTensor(tops[0], false, false, false);
  qylang::Tensor um(qylang::FLOAT32);
  qylang::upsample(m, um, scale_);
  const int h = bottoms[0]->shape(2) * scale_, w = bottoms[0]->shape(3) * scale_;
  // Each position of one enlarged plane holds its own flat index.
  std::vector<float> index(static_cast<size_t>(h) * static_cast<size_t>(w));
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<float>(i);
  // With 1 for the first two axes, the same plane is compared with each channel of each batch
  // entry. Mask values therefore count positions within one plane and start again at 0 in the
  // next.
  qylang::Tensor idx(qylang::FLOAT32, std::vector<int>{1, 1, h, w});
  idx.set_tensor_type(qylang::COEFF_TENSOR);
  idx.set_data(reinterpret_cast<const char*>(index.data()));
  qylang::Tensor eq(qylang::FLOAT32);
  qylang::eq(um, idx, eq);
  // The comparison's result is float, so it is cast to the data's type before the two are
  // multiplied.
  qylang::Tensor c(x.get_dtype());
  qylang::cast(eq, c, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  qylang::Tensor ux(x.get_dtype());
  qylang::upsample(x, ux, scale_);
  qylang::mul(c, ux, y);
  return 0;
}

// Converts by one upsample call, with no mask, and uses just the first bottom and the first top.
class UpsampleCopy : public BaseOp {
 public:
  explicit UpsampleCopy(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::upsample_log_qynetu_add_layer_fix8b_layer_2)
        << "qynetu: UpsampleCopy::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::upsample_log_qynetu_add_layer_fp32_layer)
        << "qynetu: UpsampleCopy::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  // Set anew at the start of each emit, before it is used.
  int scale_ = 0;

  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
    auto* p = held_layer<jfw::UpsampleCopyLayer<float>>(*this, Stop::upsample_p_2);
    scale_ = p->layer_param().upsamplecopy_param().scale();
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty())
        << "layer '" << name() << "' (UpsampleCopy): no bottom or no top";
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
    qylang::upsample(in, out, scale_);
    return 0;
  }
};

static OpReg qy_register_Upsample("Upsample", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Upsample(layer));
});
static OpReg qy_register_UpsampleCopy("UpsampleCopy",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new UpsampleCopy(layer));
                                      });

}  // namespace qynetu
