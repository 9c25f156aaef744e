// Shape slicing layers: ShapeSlice (a strided slice steered by masks, then
// the shrink axes squeezed and the new axes inserted), ShapeSizeSlice (begins
// and sizes read from two tensors) and ShapeSplit (equal or listed pieces).
// They move values without changing them, in the bottom's own element type,
// so a 32-bit shape blob stays one.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

// The top takes the bottom's element type and role.
void keep_type(const Blob<float>& bottom, Blob<float>* top) {
  top->set_blob_dtype(bottom.get_blob_dtype());
  top->set_blob_type(bottom.get_blob_type());
}

// out[k] = in[begin + stride * i] per axis of `cut` (the slice's own shape,
// the same elements as the top's in order).
void gather_cut(const Blob<float>& in, Blob<float>& out, const std::vector<int>& cut,
                const std::vector<int>& begin, const std::vector<int>& stride) {
  // Each output index k is unravelled over cut from the last axis, while step grows by the input's
  // extents, so the two shapes may differ. With a 4x5 input, cut {2, 2}, begin {1, 0} and stride
  // {2, 3}, k = 3 gives i = 1 on axis 1 (offset 3, step becomes 5), then i = 1 on axis 0 (3 * 5),
  // so it reads input element 18.
  const int rank = static_cast<int>(cut.size());
  gather_elements(in, out, [&](int64_t k) {
    int64_t rest = k, at = 0, step = 1;
    for (int a = rank - 1; a >= 0; --a) {
      const size_t u = static_cast<size_t>(a);
      const int64_t i = rest % cut[u];
      rest /= cut[u];
      // Widened before multiplying, so the product and the offset are formed in 64 bits.
      at += (begin[u] + static_cast<int64_t>(stride[u]) * i) * step;
      step *= in.shape(a);
    }
    return at;
  });
}

// A begin or size value: integers as stored, floats (a float forward's
// constants) rounded.
int64_t value_at(const Blob<float>& b, int64_t i) {
  if (b.get_blob_dtype() == DTYPE_FP32) return std::llround(b.cpu_data<float>()[i]);
  return read_at(b, i);
}

// A negative position counts from the end and stops at 0; a position past the end is returned as
// it is, for the caller to refuse. With extent 5, -2 gives 3, -7 gives 0 and 9 stays 9.
int from_end(int v, int extent) { return v >= 0 ? v : v + extent < 0 ? 0 : v + extent; }

}  // namespace

template <typename Dtype>
void ShapeSliceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // Leaves begin_, stride_ and cut_ for Forward_cpu, which does not work them out again, so this
  // must run whenever the bottom's shape or the parameters change.
  const LayerParameter& lp = this->layer_param_;
  const ShapeSliceParameter& p = lp.shape_slice_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": the slice by begin, end and stride tensors has no forward in this library";
  const int n = bottom[0]->num_axes();
  // begin_index must match the axes exactly; surplus end_index and stride entries are ignored.
  JFW_REFUSE_UNLESS(p.begin_index_size() == n && p.end_index_size() >= n && p.stride_size() >= n)
      << where(lp) << ": " << p.begin_index_size() << " begin_index, " << p.end_index_size()
      << " end_index and " << p.stride_size() << " stride entries for " << n << " axes";
  const auto bit = [](int32_t mask, int i) { return ((mask >> (i % 32)) & 1) != 0; };
  begin_.assign(static_cast<size_t>(n), 0);
  stride_.assign(static_cast<size_t>(n), 1);
  cut_ = bottom[0]->shape();
  for (int i = 0; i < n; ++i) {
    const size_t u = static_cast<size_t>(i);
    const int extent = bottom[0]->shape(i);
    // An ellipsis bit overrides the begin, end and stride of its axis, whereas a begin or end mask
    // bit replaces just that bound and leaves the stride in force.
    const bool whole = bit(p.ellipsis_mask(), i);
    const int b = whole || bit(p.begin_mask(), i) ? 0 : from_end(p.begin_index(i), extent);
    const int e = whole || bit(p.end_mask(), i) ? extent : from_end(p.end_index(i), extent);
    const int s = whole ? 1 : p.stride(i);
    JFW_REFUSE_UNLESS(s > 0) << where(lp) << ": stride " << s << " of axis " << i
                             << " (only positive strides are computed here)";
    // Because b < e, every cut extent is at least 1, which the modulo and division in gather_cut
    // rely on. An axis of extent 0 is therefore refused even when taken whole.
    JFW_REFUSE_UNLESS(b < e && e <= extent)
        << where(lp) << ": begin " << b << " and end " << e << " leave nothing of axis " << i
        << " (" << extent << ")";
    begin_[u] = b;
    stride_[u] = s;
    // Rounded up, since a last partial step still yields an element: begin 1, end 6 and stride 2
    // give (5 + 1) / 2 = 3, the elements 1, 3 and 5.
    cut_[u] = (e - b + s - 1) / s;
  }
  std::vector<int> shape;
  for (int i = 0; i < n; ++i) {
    if (!bit(p.shrink_axis_mask(), i)) {
      shape.push_back(cut_[static_cast<size_t>(i)]);
      continue;
    }
    // Dropping an axis of one element leaves the element count and order alone, so the forward can
    // still gather by cut_ although the top has other dims.
    JFW_REFUSE_UNLESS(cut_[static_cast<size_t>(i)] == 1)
        << where(lp) << ": shrink axis " << i << " keeps " << cut_[static_cast<size_t>(i)]
        << " elements, not 1";
  }
  // Here a bit names a position in the shape being built, not an input axis, and the ascending
  // order matters because each insertion shifts the later axes. If three input axes were shrunk to
  // {3, 4}, bits 0 and 2 give {1, 3, 4} and then {1, 3, 1, 4}.
  for (int i = 0; i < n; ++i) {
    if (!bit(p.new_axis_mask(), i)) continue;
    JFW_REFUSE_UNLESS(i <= static_cast<int>(shape.size()) && shape.size() < 8)
        << where(lp) << ": new axis " << i << " on " << shape.size() << " axes";
    shape.insert(shape.begin() + i, 1);
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ShapeSliceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  keep_type(*bottom[0], top[0]);
  gather_cut(*bottom[0], *top[0], cut_, begin_, stride_);
}

template <typename Dtype>
void ShapeSliceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class ShapeSliceLayer<float>;

// The top's shape follows the begin and size values, which their layers
// write in the forward; it is made there.
template <typename Dtype>
void ShapeSizeSliceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // A provisional shape for an empty top; one that already has elements keeps its dims, such as
  // those of the last forward.
  if (top[0]->count() == 0) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void ShapeSizeSliceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<float>& in = *bottom[0];
  const int n = in.num_axes();
  JFW_REFUSE_UNLESS(bottom[1]->num_axes() == 1 && bottom[1]->count() == n &&
                    bottom[2]->count() == n)
      << where(lp) << ": begins of shape " << bottom[1]->shape_string() << " and sizes of shape "
      << bottom[2]->shape_string() << " for " << n << " axes";
  const int32_t mask = lp.shape_size_slice_param().slice_mask();
  std::vector<int> begin(static_cast<size_t>(n), 0), cut = in.shape();
  for (int i = 0; i < n; ++i) {
    // A masked axis is taken whole, and its begin and size values are not read.
    if ((mask >> (i % 32)) & 1) continue;
    const int d = in.shape(i);
    const int64_t b0 = value_at(*bottom[1], i), s = value_at(*bottom[2], i);
    const int64_t b = b0 < 0 ? b0 + d : b0;
    // A negative size, or one reaching past the end, runs to the end of the axis. With d = 10,
    // begin -4 and size 3 give 6..9, and size 9 gives 6..10. Unlike in ShapeSlice, a begin still
    // negative after adding d is refused, not moved to 0.
    const int64_t e = s >= 0 && b + s < d ? b + s : d;
    JFW_REFUSE_UNLESS(b >= 0 && b < e) << where(lp) << ": begin " << b0 << " and size " << s
                                       << " leave nothing of axis " << i << " (" << d << ")";
    begin[static_cast<size_t>(i)] = static_cast<int>(b);
    cut[static_cast<size_t>(i)] = static_cast<int>(e - b);
  }
  top[0]->Reshape(cut);
  keep_type(in, top[0]);
  gather_cut(in, *top[0], cut, begin, std::vector<int>(static_cast<size_t>(n), 1));
}

template <typename Dtype>
void ShapeSizeSliceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class ShapeSizeSliceLayer<float>;

template <typename Dtype>
void ShapeSplitLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ShapeSplitParameter& p = lp.shape_split_param();
  JFW_REFUSE_UNLESS(p.split_size_size() >= 1) << where(lp) << ": Split size should be specified";
  const int rank = bottom[0]->num_axes();
  if (p.axis() < -rank || p.axis() >= rank) {
    std::string shape = "[";
    for (int i = 0; i < rank; ++i) shape += (i ? "," : "") + std::to_string(bottom[0]->shape(i));
    JFW_REFUSE() << where(lp) << ": axis " << p.axis() << " is not an axis of the input " << shape
                 << "] (" << rank << " axes: " << -rank << " to " << rank - 1 << ")";
  }
  axis_ = bottom[0]->CanonicalAxisIndex(p.axis());
  const int extent = bottom[0]->shape(axis_);
  std::vector<int64_t> sizes;
  // On an extent of 6, the lone value 3 gives three pieces of 2, not one piece of 3.
  if (p.split_size_size() == 1) {
    // A single value is a piece count.
    const int64_t k = p.split_size(0);
    JFW_REFUSE_UNLESS(k > 0 && extent % k == 0)
        << where(lp) << ": " << extent << " elements on axis " << axis_ << " do not split into "
        << k << " equal pieces";
    sizes.assign(static_cast<size_t>(k), extent / k);
  } else {
    // Summed in 64 bits, so large 32-bit sizes cannot wrap around to match the extent.
    int64_t sum = 0;
    for (uint32_t s : p.split_size()) {
      sizes.push_back(s);
      sum += s;
    }
    JFW_REFUSE_UNLESS(sum == extent) << where(lp) << ": the pieces add up to " << sum << ", axis "
                                     << axis_ << " holds " << extent;
  }
  JFW_REFUSE_UNLESS(sizes.size() == top.size())
      << where(lp) << ": " << sizes.size() << " pieces for " << top.size() << " tops";
  for (size_t t = 0; t < top.size(); ++t) {
    std::vector<int> shape = bottom[0]->shape();
    shape[static_cast<size_t>(axis_)] = static_cast<int>(sizes[t]);
    top[t]->Reshape(shape);
  }
}

template <typename Dtype>
void ShapeSplitLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  for (auto* t : top) keep_type(*bottom[0], t);
  // Uses the axis_ that Reshape made non-negative, and the piece extents it gave the tops.
  split_along(*bottom[0], top, axis_);
}

template <typename Dtype>
void ShapeSplitLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class ShapeSplitLayer<float>;

}  // namespace jfw
