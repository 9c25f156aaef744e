// StridedSlice layers: with one bottom, the shrink axes squeezed away and
// the new axes inserted before the graph language's slice; with begin, end
// and stride tensors, the core's stride-slice layer with the masks as given.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if_lite.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "slice_masks.h"
#include "stop_sites.h"

namespace qynetu {

// Emits a slice with begin, end, stride and five bit masks in one of two ways, chosen by the
// number of bottoms. Both add_layer entry points lead to AddLayerInternal, which has LayerSetUp
// reload all parameters first. Four bottoms go by name to the core's stride-slice call along with
// the raw masks. One bottom is squeezed, given its new axes and then sliced, while a local shape
// vector follows each step so that negative positions can be resolved against the right extents.
// The test generator ignores most of its randomness and always yields one fixed case.
class StridedSlice : public BaseOp {
 public:
  explicit StridedSlice(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::strided_slice_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: StridedSlice::add_layer_fix8b(): layer-name=" << name();
    return AddLayerInternal(handle, bottoms, tops, false);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::strided_slice_log_qynetu_add_layer_fp32_layer)
        << "qynetu: StridedSlice::add_layer_fp32(): layer-name=" << name();
    return AddLayerInternal(handle, bottoms, tops, true);
  }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

  // Gives one 0 or 1 per slice entry, so that the masks can be read by the same index as begin_,
  // end_ and strides_.
  static std::vector<int> decToBinary(int value, int n);
  // AddLayerInternal uses the result only to see whether a bit is set at all: zero or more means
  // there is one.
  static int get_mask_i(const std::vector<int>& bits);

 private:
  // The three run in parallel and have as many entries as the parameter has begins.
  // AddLayerInternal overwrites some strides, so their contents are good for one emission only.
  std::vector<int32_t> begin_, end_, strides_;
  int32_t begin_mask_ = 0, end_mask_ = 0, shrink_axis_mask_ = 0, new_axis_mask_ = 0,
          ellipsis_mask_ = 0;

  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms, const Blobs& tops);
  int AddLayerInternal(void* handle, const Blobs& bottoms, const Blobs& tops, bool as_float);
};

std::vector<int> StridedSlice::decToBinary(int value, int n) { return mask_bits(value, n); }

int StridedSlice::get_mask_i(const std::vector<int>& bits) { return first_set_bit(bits); }

// Reloads every field from the parameter; the blobs are not looked at. The masks are copied bit
// for bit into signed fields, so a mask with all bits set is held as -1.
void StridedSlice::LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs&, const Blobs&) {
  const jfw::StridedSliceParameter& p = layer_param.strided_slice_param();
  begin_.clear();
  end_.clear();
  strides_.clear();
  // Every entry takes an end and a stride beside its begin.
  QYNETU_REFUSE_UNLESS(p.end_size() >= p.begin_size() && p.strides_size() >= p.begin_size())
      << "layer '" << name() << "' (StridedSlice): " << p.begin_size() << " begin, " << p.end_size()
      << " end and " << p.strides_size() << " strides entries";
  // The begins set the number of entries; further ends or strides are left out.
  for (int i = 0; i < p.begin_size(); ++i) {
    begin_.push_back(p.begin(i));
    end_.push_back(p.end(i));
    strides_.push_back(p.strides(i));
  }
  begin_mask_ = static_cast<int32_t>(p.begin_mask());
  end_mask_ = static_cast<int32_t>(p.end_mask());
  ellipsis_mask_ = static_cast<int32_t>(p.ellipsis_mask());
  new_axis_mask_ = static_cast<int32_t>(p.new_axis_mask());
  shrink_axis_mask_ = static_cast<int32_t>(p.shrink_axis_mask());
  const uint32_t e = p.ellipsis_mask();
  // e & (e - 1) clears the lowest set bit, so anything left means a second ellipsis. 4 & 3 is 0
  // and passes, 6 & 5 is 4 and is refused, and a mask of 0 gives 0 and passes.
  if ((e & (e - 1)) != 0) {
    QYNETU_FATAL(Stop::strided_slice_fatal_multiple_ellipses_in_slice_spec)
        << "Multiple ellipses in slice spec not allowed: layer '" << name()
        << "' (StridedSlice), ellipsis_mask " << int2hex_string(ellipsis_mask_);
  }
}

int StridedSlice::AddLayerInternal(void* handle, const Blobs& bottom, const Blobs& top,
                                   bool as_float) {
  auto* p = held_layer<jfw::StridedSliceLayer<float>>(*this, Stop::strided_slice_p);
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp, bottom, top);
  QYNETU_REFUSE_UNLESS(!top.empty() && lp.top_size() >= 1)
      << "layer '" << name() << "' (StridedSlice): no top";
  // Here the slice positions come from tensors, so begin_, end_ and strides_ go unused and only
  // the masks are passed on. The return below skips all of the squeeze and slice work.
  if (bottom.size() == 4) {
    // The core call takes blob names rather than blobs, so the layer must list as many names as it
    // was given blobs before they are read by index.
    QYNETU_REFUSE_UNLESS(lp.bottom_size() == 4)
        << "layer '" << name() << "' (StridedSlice): the bottom names do not match its blobs";
    qy_add_stride_slice_layer(handle, lp.bottom(0).c_str(), lp.bottom(1).c_str(),
                              lp.bottom(2).c_str(), lp.bottom(3).c_str(), lp.top(0).c_str(),
                              begin_mask_, end_mask_, ellipsis_mask_, new_axis_mask_,
                              shrink_axis_mask_);
    return 0;
  }
  // One bottom is the only other form handled. The condition inside is a constant 0, so the check
  // fails whenever it is reached.
  if (bottom.size() != 1) {
    QYNETU_CHECK(Stop::strided_slice_0, 0) << "input size is invalid: " << bottom.size()
                                           << " (layer '" << name() << "', StridedSlice)";
  }
  qylang::Tensor input = ToQylangTensor(bottom[0], true, as_float, false);
  const int n = static_cast<int>(begin_.size());
  // The begin and end bits are not const because the loop below switches some of them on.
  std::vector<int> begin_bits = decToBinary(begin_mask_, n);
  std::vector<int> end_bits = decToBinary(end_mask_, n);
  const std::vector<int> ellipsis_bits = decToBinary(ellipsis_mask_, n);
  const std::vector<int> shrink_bits = decToBinary(shrink_axis_mask_, n);
  const std::vector<int> new_axis_bits = decToBinary(new_axis_mask_, n);
  std::vector<int> mask;
  for (int i = 0; i < n; ++i) {
    // An ellipsis or a new axis takes its axis whole: both mask bits are set, so the listed begin
    // and end no longer count, and a stride other than 1 must not skip elements.
    if (ellipsis_bits[i] == 1 || new_axis_bits[i] == 1) {
      begin_bits[i] = 1;
      end_bits[i] = 1;
      strides_[static_cast<size_t>(i)] = 1;
    }
    // The slice takes one flat list with begin and end bits alternating. Begin bits 1, 0 and end
    // bits 1, 1 become 1, 1, 0, 1.
    mask.push_back(begin_bits[i]);
    mask.push_back(end_bits[i]);
  }
  // The shape the slice sees, to resolve the entries counted from the end.
  std::vector<int> shape = bottom[0]->shape();
  qylang::Tensor squeezed(input.get_dtype());
  // The tensor is squeezed and the shape vector trimmed by the same axes. Later steps read only
  // the vector, so the two must stay in step.
  if (get_mask_i(shrink_bits) >= 0) {
    std::vector<int> axes;
    for (int i = 0; i < n; ++i)
      if (shrink_bits[i] == 1) axes.push_back(i);
    // Erasing from the highest axis down keeps the lower indices valid. With shape 1, 3, 1, 8 and
    // axes 0 and 2, the result is 3, 8; erasing axis 0 first would make index 2 point at the 8.
    for (auto it = axes.rbegin(); it != axes.rend(); ++it)
      if (*it < static_cast<int>(shape.size())) shape.erase(shape.begin() + *it);
    qylang::squeeze(input, squeezed, axes);
  } else {
    qylang::copy(input, squeezed);
  }
  qylang::Tensor sliced(input.get_dtype());
  // Declared out here so that the tensors the helper puts in it live until the function returns,
  // past both the copy and the slice.
  std::vector<qylang::Tensor> steps;
  qylang::copy(insert_new_axes(squeezed, new_axis_bits, steps), sliced);
  // Goes upward because each bit gives a position in the finished shape. Shape 8, 16 with bits 1,
  // 0, 1 becomes 1, 8, 16 and then 1, 8, 1, 16. An index equal to the current length appends.
  for (int i = 0; i < n; ++i)
    if (new_axis_bits[i] == 1 && i <= static_cast<int>(shape.size()))
      shape.insert(shape.begin() + i, 1);
  // Negative begins and ends count from the end of their axis, clamped into
  // it, as numpy reads them; the slice itself takes them as offsets.
  std::vector<int> begin = begin_, end = end_;
  // Works on copies, so begin_ and end_ keep the values of the parameter. The second bound leaves
  // entries beyond the last axis as they are.
  for (int i = 0; i < n && i < static_cast<int>(shape.size()); ++i) {
    const int extent = shape[static_cast<size_t>(i)];
    // Taking both addresses lets one statement rewrite begin and end. On an extent of 1280, an end
    // of -1 becomes 1279.
    for (auto* v : {&begin[static_cast<size_t>(i)], &end[static_cast<size_t>(i)]})
      *v = from_axis_end(*v, extent);
  }
  qylang::Tensor output = ToQylangTensor(top[0], false, as_float, false);
  // strides_ is passed as changed by the mask loop, so ellipsis and new-axis entries arrive with
  // stride 1.
  qylang::extract(sliced, output, begin, end, std::vector<int>(strides_.begin(), strides_.end()),
                  mask);
  return 0;
}

// Builds one fixed case, so shapes, types and bottom names must not be preset; only the layer name
// and the top name can be chosen by the caller.
void StridedSlice::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                        std::vector<std::vector<int>>& bottom_shapes,
                                        std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        std::vector<jfw::blob_type>& bottom_types,
                                        std::vector<std::shared_ptr<float>>& bottom_data,
                                        const std::string* layer_name,
                                        const std::vector<std::string>* bottom_names,
                                        const std::vector<std::string>* top_names, bool fast) {
  QYNETU_CHECK(Stop::strided_slice_bottom_shapes_empty, bottom_shapes.empty());
  QYNETU_CHECK(Stop::strided_slice_bottom_dtypes_empty, bottom_dtypes.empty());
  QYNETU_CHECK(Stop::strided_slice_bottom_types_empty, bottom_types.empty());
  QYNETU_CHECK(Stop::strided_slice_bottom_names_eq_nullptr, bottom_names == nullptr);
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("StridedSlice");
  layer_param.add_bottom(std::string("StridedSlice") + "_input");
  const size_t num_tops = 1;
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::strided_slice_top_names_size_eq_num, top_names->size() == num_tops,
                      "top_names->size() == num_tops");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(std::string("StridedSlice") + "_output");
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  // The drawn shape only keeps the random sequence; the case is fixed.
  gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  bottom_shapes.push_back({1, 3, 1280, 1280});
  bottom_dtypes.push_back(jfw::DTYPE_INT8);
  bottom_types.push_back(static_cast<jfw::blob_type>(0));
  // Adds one empty pointer, which keeps bottom_data level with the single bottom without supplying
  // any data.
  bottom_data.resize(bottom_data.size() + 1);
  layer_param.clear_blobs();
  layer_param.add_input_tensor_is_float(false);
  layer_param.add_scaleconvertbacktofloat_input_mul(0.007812f);
  // The bottom is int8 and marked as not float, yet the layer is set to run in float and to give a
  // float output, so the case also covers the conversion.
  layer_param.set_forward_with_float(true);
  layer_param.set_output_is_float(true);
  jfw::StridedSliceParameter* sp = layer_param.mutable_strided_slice_param();
  // With the masks below, only the begin of 1 on axis 2 and its stride of 2 have an effect. Rows
  // 1, 3, up to 1279 are kept, which is 640 rows, so the output is 1, 3, 640, 1280.
  for (int v : {0, 0, 1, 0}) sp->add_begin(v);
  for (int v : {-1, -1, -1, -1}) sp->add_end(v);
  for (int v : {1, 1, 2, 1}) sp->add_strides(v);
  // As 32 bits, -5 is fffffffb in hexadecimal: every bit is set except bit 2, so axis 2 alone uses
  // its listed begin. The end mask of -1 sets every bit, so none of the -1 ends is used.
  sp->set_begin_mask(static_cast<uint32_t>(-5));
  sp->set_end_mask(static_cast<uint32_t>(-1));
  sp->set_ellipsis_mask(0);
  sp->set_new_axis_mask(0);
  sp->set_shrink_axis_mask(0);
}

std::string StridedSlice::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>&, const std::vector<jfw::blob_type>&) {
  // Only the shape is read from the bottoms, so unlike the split and space-to-batch versions this
  // one does not need a data type.
  QYNETU_CHECK(Stop::strided_slice_not_bottom_shapes_empty, !bottom_shapes.empty())
      << "StridedSlice: no bottom shape";
  const jfw::StridedSliceParameter& p = layer_param.strided_slice_param();
  // Copies the protobuf field into a plain vector, because the shape printer is given vectors;
  // begin, end and strides all go through it.
  const auto list = [](const google::protobuf::RepeatedField<int32_t>& v) {
    return get_shape_string(std::vector<int>(v.begin(), v.end()), "[", "]");
  };
  // Masks are shown in hexadecimal, where single bits are easier to pick out than in a decimal
  // number such as 4294967291.
  const auto hex = [](uint32_t m) { return int2hex_string(static_cast<int>(m)); };
  return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", begin=" +
         list(p.begin()) + ", end=" + list(p.end()) + ", strides=" + list(p.strides()) +
         ", begin_mask=" + hex(p.begin_mask()) + ", end_mask=" + hex(p.end_mask()) +
         ", ellipsis_mask=" + hex(p.ellipsis_mask()) + ", new_axis_mask=" +
         hex(p.new_axis_mask()) + ", shrink_axis_mask=" + hex(p.shrink_axis_mask());
}

// Registration is a side effect of constructing this static object, and each layer handed to the
// factory gets a converter with its own masks and vectors.
static OpReg qy_register_StridedSlice("StridedSlice",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new StridedSlice(layer));
                                      });

}  // namespace qynetu
