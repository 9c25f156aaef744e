// ShapeSlice layers: a strided slice steered by five bit masks. With one
// bottom the graph language slices, then squeezes the shrink axes and inserts
// the new axes; with begin, end and stride tensors the core's stride-slice
// layer takes the masks as given.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if_lite.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "shape_common.h"
#include "slice_masks.h"
#include "stop_sites.h"

namespace qynetu {

namespace {
// Converts a strided slice along one of two paths, chosen by the number of bottoms. LayerSetUp
// first copies the indices, strides and masks from the layer into the members, which both paths
// then rely on. With one bottom, slice_by_values decodes the masks and builds a chain of extract,
// squeeze and axis insertion. With four, the core receives the tensor names and the undecoded
// masks.
constexpr int MAX_SHAPE_DIMS = 8;
}  // namespace

class ShapeSlice : public BaseOp {
 public:
  explicit ShapeSlice(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {
    // The arrays have no initializers of their own, unlike the scalar members, so they are zeroed
    // here.
    for (int i = 0; i < MAX_SHAPE_DIMS; ++i) begin_index[i] = end_index[i] = stride[i] = 0;
  }

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;

  static std::vector<int> decToBinary(int mask, int n) { return mask_bits(mask, n); }
  // A negative result means that no bit is set; slice_by_values relies on this to skip the
  // squeeze.
  static int get_mask_i(const std::vector<int>& list) { return first_set_bit(list); }

 private:
  int32_t shape_size = 0;
  // The three arrays run in parallel, and after LayerSetUp their first shape_size entries belong
  // to the current layer.
  int32_t begin_index[MAX_SHAPE_DIMS];
  int32_t end_index[MAX_SHAPE_DIMS];
  int32_t stride[MAX_SHAPE_DIMS];
  int32_t begin_mask = 0, end_mask = 0, shrink_axis_mask = 0, new_axis_mask = 0, ellipsis_mask = 0;

  void LayerSetUp(const jfw::LayerParameter& param, const Blobs& bottoms, const Blobs& tops);
  void slice_by_values(const jfw::Blob<float>* bottom, const jfw::Blob<float>* top);
};

// Copies the layer's parameter into the members, refusing lists that would not fit the fixed
// arrays or that are shorter than the begin list. It also runs for four bottoms, so a zero stride
// in the lists is refused there too.
void ShapeSlice::LayerSetUp(const jfw::LayerParameter& param, const Blobs&, const Blobs&) {
  const jfw::ShapeSliceParameter& p = param.shape_slice_param();
  shape_size = p.begin_index_size();
  QYNETU_REFUSE_UNLESS(shape_size <= MAX_SHAPE_DIMS)
      << "layer '" << name() << "' (ShapeSlice): " << shape_size << " begin indices; it takes "
      << MAX_SHAPE_DIMS << " at most";
  // Every entry reads its end and stride beside its begin.
  QYNETU_REFUSE_UNLESS(p.end_index_size() >= shape_size && p.stride_size() >= shape_size)
      << "layer '" << name() << "' (ShapeSlice): " << shape_size << " begin_index, "
      << p.end_index_size() << " end_index and " << p.stride_size() << " stride entries";
  for (int i = 0; i < shape_size; ++i) {
    const int step = p.stride(i);
    // A zero step would never advance along the axis. Negative strides pass.
    QYNETU_REFUSE_UNLESS(step != 0)
        << "layer '" << name() << "' (ShapeSlice), entry " << i << ": stride 0; it takes any other";
    begin_index[i] = p.begin_index(i);
    end_index[i] = p.end_index(i);
    stride[i] = step;
  }
  begin_mask = p.begin_mask();
  end_mask = p.end_mask();
  shrink_axis_mask = p.shrink_axis_mask();
  new_axis_mask = p.new_axis_mask();
  ellipsis_mask = p.ellipsis_mask();
}

int ShapeSlice::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QY_ENTER_SHAPE_LAYER(Stop::shape_slice_dynamic_cast, p, jfw::ShapeSliceLayer<float>, "ShapeSlice",
                       "add_layer_fix8b");
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp, bottoms, tops);
  QYNETU_REFUSE_UNLESS(!tops.empty() && lp.top_size() >= 1)
      << "layer '" << name() << "' (ShapeSlice): no top";
  // With one bottom the indices come from the parameter; with four, bottoms 1 to 3 carry begin,
  // end and stride, and the copied index arrays are not used.
  if (bottoms.size() == 1) {
    slice_by_values(bottoms[0], tops[0]);
  } else if (bottoms.size() == 4) {
    QYNETU_REFUSE_UNLESS(lp.bottom_size() == 4)
        << "layer '" << name() << "' (ShapeSlice): the bottom names do not match its blobs";
    // The masks go in the order begin, end, ellipsis, new axis, shrink, which differs from the
    // order of the members. They share one type, so the compiler would not catch a swap.
    qy_add_stride_slice_layer(handle, lp.bottom(0).c_str(), lp.bottom(1).c_str(),
                              lp.bottom(2).c_str(), lp.bottom(3).c_str(), lp.top(0).c_str(),
                              begin_mask, end_mask, ellipsis_mask, new_axis_mask, shrink_axis_mask);
  } else {
    // The condition is the constant 0, so a count other than 1 or 4 fails the check with that
    // count in the message.
    QYNETU_CHECK(Stop::shape_slice_0, 0)
        << "input size is invalid: " << bottoms.size() << " (layer '" << name() << "', ShapeSlice)";
  }
  return 0;
}

void ShapeSlice::slice_by_values(const jfw::Blob<float>* bottom, const jfw::Blob<float>* top) {
  qylang::Tensor input = ToQylangTensor(bottom, true, false, false);
  const int n = bottom->num_axes();
  // The graph language reads one begin, end and stride per input axis.
  QYNETU_REFUSE_UNLESS(shape_size == n) << "layer '" << name() << "' (ShapeSlice): " << shape_size
                                        << " begin_index entries for an input of " << n << " axes";
  // Each mask becomes a list of n flags, one per input axis. The begin and end flags are not const
  // because the ellipsis changes them below.
  std::vector<int> begin_bits = decToBinary(begin_mask, n);
  std::vector<int> end_bits = decToBinary(end_mask, n);
  const std::vector<int> ellipsis_bits = decToBinary(ellipsis_mask, n);
  const std::vector<int> shrink_bits = decToBinary(shrink_axis_mask, n);
  const std::vector<int> new_axis_bits = decToBinary(new_axis_mask, n);
  // An ellipsis axis is taken whole: both its begin and end flags are set, so the indices given
  // for it do not count, and its stride is forced to 1. This must precede the copy of the strides
  // below.
  for (int i = 0; i < n; ++i) {
    if (ellipsis_bits[i] != 1) continue;
    begin_bits[i] = 1;
    end_bits[i] = 1;
    stride[i] = 1;
  }
  // The extract takes one flat list with the begin and end flags of each axis side by side. Begin
  // flags 1, 0 and end flags 0, 1 give 1, 0, 0, 1.
  std::vector<int> mask;
  for (int i = 0; i < n; ++i) {
    mask.push_back(begin_bits[i]);
    mask.push_back(end_bits[i]);
  }
  // Copies, so that resolving the indices against the extents leaves the members as the layer gave
  // them.
  std::vector<int> begin(begin_index, begin_index + shape_size);
  std::vector<int> end(end_index, end_index + shape_size);
  const std::vector<int> strides(stride, stride + shape_size);
  for (int i = 0; i < n; ++i) {
    begin[i] = from_axis_end(begin[i], bottom->shape(i));
    end[i] = from_axis_end(end[i], bottom->shape(i));
  }
  qylang::Tensor output = ToQylangTensor(top, false, false, false);
  qylang::Tensor first(input.get_dtype());
  qylang::extract(input, first, begin, end, strides, mask);
  qylang::Tensor second(input.get_dtype());
  // Either branch leaves the result in second, so the last step need not know whether axes were
  // dropped.
  if (get_mask_i(shrink_bits) < 0) {
    qylang::copy(first, second);
  } else {
    // The sliced tensor still has all n axes, so flag positions serve directly as axis numbers:
    // flags 0, 1, 0, 1 squeeze axes 1 and 3. Inserting the new axes first would shift these
    // numbers.
    std::vector<int> axes;
    for (int i = 0; i < n; ++i)
      if (shrink_bits[i] == 1) axes.push_back(i);
    qylang::squeeze(first, second, axes);
  }
  // Declared outside the call so that tensors placed in it stay alive until the copy into the top
  // is done.
  std::vector<qylang::Tensor> steps;
  qylang::copy(insert_new_axes(second, new_axis_bits, steps), output);
}

static OpReg qy_register_ShapeSlice("ShapeSlice",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ShapeSlice(layer));
                                    });

}  // namespace qynetu
