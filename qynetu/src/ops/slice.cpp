// Slice layers: the bottom split along one axis, each top taking its own
// extent of it, by the graph language's split.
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

// Splits one bottom into several tops along a single axis, with shared code for the 8-bit and the
// float form. Both entry points log and call emit, which first has LayerSetUp resolve the axis
// into slice_axis_. Each part's size then comes from the shape already set on its top, not from
// the layer's parameters, so the tops must be shaped beforehand. Tensors are built only once the
// sizes are known to cover the axis.
class Slice : public BaseOp {
 public:
  explicit Slice(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::slice_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Slice::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::slice_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Slice::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  // This layer's axis, kept in the converter so that no value of an earlier
  // layer is read.
  int slice_axis_ = 0;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

void Slice::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1)
      << "layer '" << name() << "' (Slice): " << bottoms.size() << " bottoms; the layer splits one";
  const jfw::SliceParameter& p = lp.slice_param();
  const int num_axes = bottoms[0]->num_axes();
  // slice_dim wins when it is set, and axis is then ignored.
  if (p.has_slice_dim()) {
    // The field is unsigned, so a huge value such as 4294967295 turns into -1 here and is caught
    // by the check that follows.
    slice_axis_ = static_cast<int>(p.slice_dim());
    QYNETU_CHECK_OP(Stop::slice_slice_axis_ge_0, slice_axis_, >=, 0)
        << "casting slice_dim from uint32 to int32 "
        << "produced negative result; slice_dim must satisfy "
        << "0 <= slice_dim < " << 32;
    QYNETU_CHECK_OP(Stop::slice_slice_axis_lt_num_axes, slice_axis_, <, num_axes)
        << "slice_dim out of range.";
  } else {
    slice_axis_ = bottoms[0]->CanonicalAxisIndex(p.axis());
  }
}

int Slice::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::SliceLayer<float>>(*this, Stop::slice_p);
  LayerSetUp(p->layer_param(), bottoms);
  std::vector<int> sizes;
  int64_t total = 0;
  for (const auto* t : tops) {
    // Equal rank makes slice_axis_ a valid index into this top's shape, which is read next.
    QYNETU_REFUSE_UNLESS(t->num_axes() == bottoms[0]->num_axes())
        << "layer '" << name() << "' (Slice): a top of " << t->num_axes()
        << " axes for a bottom of " << bottoms[0]->num_axes();
    // For a bottom of shape {1, 10, 4} split on axis 1 into tops of 3, 3 and 4, sizes ends as {3,
    // 3, 4} and total as 10, the extent it has to equal.
    sizes.push_back(t->shape(slice_axis_));
    total += sizes.back();
  }
  // Parts that do not cover the axis would leave the split reading or
  // writing past its tensors.
  QYNETU_REFUSE_UNLESS(total == bottoms[0]->shape(slice_axis_))
      << "layer '" << name() << "' (Slice): the tops' extents add up to " << total
      << ", not to the extent " << bottoms[0]->shape(slice_axis_) << " of axis " << slice_axis_;
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  std::vector<qylang::Tensor> out;
  out.reserve(tops.size());
  for (const auto* t : tops) out.push_back(ToQylangTensor(t, false, fp32, false));
  std::vector<qylang::Tensor*> ptrs;
  // Pointers are taken in a second loop, once `out` has its final size; a reallocation of the
  // vector would leave earlier ones dangling.
  for (auto& t : out) ptrs.push_back(&t);
  qylang::split(in, ptrs, slice_axis_, static_cast<int>(tops.size()), sizes);
  return 0;
}

static OpReg qy_register_Slice("Slice", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Slice(layer));
});

}  // namespace qynetu
