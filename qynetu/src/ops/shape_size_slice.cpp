// ShapeSizeSlice layers: a slice by begin and size tensors whose values are
// known at conversion, emitted as one core stride-slice layer with stride 1.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The layer being converted; each LayerSetUp rewrites them for its deploy.
int32_t slice_mask_ = 0;
// These three vectors are filled in step, one entry per axis of the sliced input, in axis order.
std::vector<int> begin_;
// Ends are exclusive: begin plus size, at most the extent of the axis.
std::vector<int> end_;
std::vector<int> strides_;

// The leading space lets the text follow a finished message directly.
std::string where(const jfw::LayerParameter& param) {
  return " (layer '" + param.name() + "', ShapeSizeSlice)";
}

// Checks the three bottoms (input, begins, sizes) and turns begin and size into begin and end for
// each axis. Both add_layer methods run it before they read the vectors above.
void LayerSetUp(const jfw::LayerParameter& param, const Blobs& bottom, const Blobs& top) {
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_size_eq_3, bottom.size() == 3,
                    "bottom.size() == 3")
      << "num_bottoms must be 3!" << where(param);
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_top_size_eq_1, top.size() == 1, "top.size() == 1")
      << "num_tops must be 1!" << where(param);
  // The vectors outlive a layer and are filled by push_back. Without the clearing, a layer of rank
  // 2 after one of rank 4 would end up with six entries, the first four of them stale.
  begin_.clear();
  end_.clear();
  strides_.clear();
  slice_mask_ = param.shape_size_slice_param().slice_mask();
  const int input_rank = bottom[0]->num_axes();
  // The type is checked before the data is read, because cpu_data<int32_t> below takes the stored
  // elements as 32-bit integers.
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_1_get_blob_dtype,
                    bottom[1]->get_blob_dtype() == jfw::DTYPE_INT32,
                    "bottom[1]->get_blob_dtype() == jfw::DTYPE_INT32")
      << "bottom[1] dtype must be INT32." << where(param);
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_1_shape_size_eq, bottom[1]->shape().size() == 1,
                    "bottom[1]->shape().size() == 1")
      << "bottom[1]'s rank must be 1." << where(param);
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_2_get_blob_dtype,
                    bottom[2]->get_blob_dtype() == jfw::DTYPE_INT32,
                    "bottom[2]->get_blob_dtype() == jfw::DTYPE_INT32")
      << "bottom[2] dtype mu7st be INT32." << where(param);
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_2_shape_size_eq, bottom[2]->shape().size() == 1,
                    "bottom[2]->shape().size() == 1")
      << "bottom[2]'s rank must be 1." << where(param);
  // The loop below indexes begins and sizes by input axis. This check ties the begins to the input
  // rank and the next one ties the sizes to the begins, so both have an entry for each axis.
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_1_count_eq_input,
                    bottom[1]->count() == input_rank, "bottom[1]->count() == input_rank")
      << "bottom[1]'s count must equal to bottom[0]'s rank." << where(param);
  QYNETU_CHECK_TEXT(Stop::shape_size_slice_bottom_1_count_eq_bottom,
                    bottom[1]->count() == bottom[2]->count(),
                    "bottom[1]->count() == bottom[2]->count()")
      << "bottom[1] and bottom[2]'s count must be equal." << where(param);
  const int32_t* begins = bottom[1]->cpu_data<int32_t>();
  const int32_t* sizes = bottom[2]->cpu_data<int32_t>();
  for (int i = 0; i < input_rank; ++i) {
    const int d = bottom[0]->shape(i);
    // The defaults take the whole axis, and an axis whose mask bit is set keeps them; its begin
    // and size values are then ignored.
    int b = 0, e = d;
    // The remainder keeps the shift count below the width of the 32-bit mask.
    if (((slice_mask_ >> (i % 32)) & 1) == 0) {
      // On an axis of extent 10, begin -3 becomes 7. Size 2 then ends at 9, size 5 would end at 12
      // and is cut to 10, and a negative size such as -1 means up to the end, 10.
      b = begins[i] < 0 ? begins[i] + d : begins[i];
      e = sizes[i] >= 0 ? b + sizes[i] : d;
      if (e > d) e = d;
    }
    begin_.push_back(b);
    end_.push_back(e);
    strides_.push_back(1);
  }
}

}  // namespace

class ShapeSizeSlice : public BaseOp {
 public:
  explicit ShapeSizeSlice(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  // Quantized path: besides the slice, the core is told for input and top whether each is signed,
  // as 1 or 0 from fixed_sign_type.
  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_size_slice_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ShapeSizeSlice::add_layer_fix8b(): layer-name=" << name();
    const jfw::LayerParameter& lp = layer_param();
    // Has to come before the data pointers are taken, since refilling the vectors can move their
    // storage.
    LayerSetUp(lp, bottoms, tops);
    const jfw::Blob<float>* in = bottoms[0];
    add_stride_slice_layer_fix8b(
        handle, lp.bottom(0).c_str(), in->shape().data(), in->num_axes(), lp.top(0).c_str(),
        begin_.data(), end_.data(), strides_.data(), static_cast<int>(strides_.size()), 0, 0, 0, 0,
        0, in->fixed_sign_type() != 0 ? 1 : 0, tops[0]->fixed_sign_type() != 0 ? 1 : 0);
    return 0;
  }

  // Float path: the slice is computed as in the quantized one, but the core call also takes the
  // top's shape, and the number of top axes stands for the number of slice entries.
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_size_slice_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ShapeSizeSlice::add_layer_fp32(): layer-name=" << name();
    const jfw::LayerParameter& lp = layer_param();
    LayerSetUp(lp, bottoms, tops);
    const jfw::Blob<float>* in = bottoms[0];
    // A top of three axes for a four-axis input is refused below, although the vectors would be
    // long enough, because entries and top axes must pair up one to one.
    const jfw::Blob<float>* out = tops[0];
    // The core reads one begin, end and stride per axis of the top.
    QYNETU_REFUSE_UNLESS(out->num_axes() == static_cast<int>(strides_.size()))
        << "layer '" << name() << "' (ShapeSizeSlice): a top of " << out->num_axes()
        << " axes for a slice of " << strides_.size();
    add_stride_slice_layer(handle, in->shape().data(), in->num_axes(), lp.bottom(0).c_str(),
                           out->shape().data(), out->num_axes(), lp.top(0).c_str(), out->num_axes(),
                           0, 0, begin_.data(), end_.data(), strides_.data());
    return 0;
  }

 private:
  // Fetches the held layer's parameter and makes sure that bottom(0) and top(0) exist, so both
  // callers can use these names without a check of their own.
  const jfw::LayerParameter& layer_param() const {
    auto* p = held_layer<jfw::ShapeSizeSliceLayer<float>>(*this, Stop::shape_size_slice_p);
    // The core names the layer's tensors by the layer's own lists.
    QYNETU_REFUSE_UNLESS(p->layer_param().bottom_size() >= 1 && p->layer_param().top_size() >= 1)
        << "layer '" << name() << "' (ShapeSizeSlice): no bottom or top names";
    return p->layer_param();
  }
};

static OpReg qy_register_ShapeSizeSlice("ShapeSizeSlice",
                                        [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                          return std::unique_ptr<BaseOp>(new ShapeSizeSlice(layer));
                                        });

}  // namespace qynetu
