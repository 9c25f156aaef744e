// Slicing layers: the slice-like cut to a reference's extents and the
// strided slice with its masks. Both move values without changing them, so
// the float and the fixed-point forwards are one copy in the blobs' width.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

// out[i] = in[begin + stride * i] per axis, with `in` read as a dense tensor
// of `view` (the same elements, possibly with unit axes added or removed).
void gather(const LayerParameter& lp, const Blob<float>& in, const std::vector<int>& view,
            Blob<float>& out, const std::vector<int>& begin, const std::vector<int>& stride) {
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  // A float top over integer bottoms (a hybrid forward that found no 8-bit
  // input flag) takes the stored values as they are.
  const bool to_float = out.get_blob_dtype() == DTYPE_FP32 && in.get_blob_dtype() != DTYPE_FP32 &&
                        in.get_blob_dtype() != DTYPE_FP16;
  JFW_REFUSE_UNLESS(to_float || width == static_cast<size_t>(dtype_width(out.get_blob_dtype())))
      << where(lp) << ": the top's element width differs from the bottom's";
  const int rank = static_cast<int>(view.size());
  JFW_REFUSE_UNLESS(out.num_axes() == rank)
      << where(lp) << ": a top of " << out.num_axes() << " axes for a slice of " << rank;
  std::vector<int64_t> in_stride(view.size(), 1);
  for (int a = rank - 2; a >= 0; --a)
    in_stride[static_cast<size_t>(a)] = in_stride[static_cast<size_t>(a + 1)] * view[static_cast<size_t>(a + 1)];
  gather_elements(
      in, out,
      [&](int64_t k) {
        int64_t rest = k, at = 0;
        for (int a = rank - 1; a >= 0; --a) {
          const size_t u = static_cast<size_t>(a);
          const int64_t i = rest % out.shape(a);
          rest /= out.shape(a);
          at += (begin[u] + static_cast<int64_t>(stride[u]) * i) * in_stride[u];
        }
        return at;
      },
      [](int64_t) {}, to_float);
}

}  // namespace

template <typename Dtype>
void SliceLikeLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SliceLikeParameter& p = lp.slice_like_param();
  JFW_REFUSE_UNLESS(p.is_coeff_size() == 2)
      << where(lp) << ": " << p.is_coeff_size() << " is_coeff entries, not 2";
  const bool a_coeff = p.is_coeff(0) != 0, b_coeff = p.is_coeff(1) != 0;
  JFW_REFUSE_UNLESS(((a_coeff || b_coeff) && !this->blobs_.empty()) || bottom.size() == 2)
      << where(lp) << ": " << bottom.size() << " bottoms and " << this->blobs_.size()
      << " blobs for is_coeff [" << p.is_coeff(0) << "," << p.is_coeff(1) << "]";
  const Blob<float>& a = a_coeff ? *this->blobs_[0] : *bottom[0];
  const Blob<float>& b = b_coeff ? *this->blobs_[0] : *bottom[a_coeff || b_coeff ? 0 : 1];
  JFW_REFUSE_UNLESS(p.axis_num() >= 0 && p.axis_num() <= p.axis_size())
      << where(lp) << ": axis_num " << p.axis_num() << " but " << p.axis_size() << " axis entries";
  std::vector<int> shape = a.shape();
  for (int k = 0; k < p.axis_num(); ++k) {
    // A negative entry counts from the reference's last axis.
    const int axis = p.axis(k) < 0 ? p.axis(k) + b.num_axes() : p.axis(k);
    JFW_REFUSE_UNLESS(axis >= 0 && axis < a.num_axes() && axis < b.num_axes())
        << where(lp) << ": axis " << p.axis(k) << " outside inputs of " << a.num_axes() << " and "
        << b.num_axes() << " axes";
    JFW_REFUSE_UNLESS(b.shape(axis) <= a.shape(axis))
        << where(lp) << ": the reference's extent " << b.shape(axis) << " passes axis " << axis
        << " (" << a.shape(axis) << ")";
    shape[static_cast<size_t>(axis)] = b.shape(axis);
  }
  extents_ = shape;
  top[0]->Reshape(shape);
}

template <typename Dtype>
void SliceLikeLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const SliceLikeParameter& p = this->layer_param_.slice_like_param();
  const Blob<float>& a = p.is_coeff(0) != 0 ? *this->blobs_[0] : *bottom[0];
  gather(this->layer_param_, a, a.shape(), *top[0], std::vector<int>(extents_.size(), 0),
         std::vector<int>(extents_.size(), 1));
}

template <typename Dtype>
void SliceLikeLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class SliceLikeLayer<float>;

// One bottom only: begin, end and strides given by tensors are known from
// data alone, so that form is not computed here.
template <typename Dtype>
void StridedSliceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const StridedSliceParameter& p = lp.strided_slice_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": the slice by begin, end and stride tensors has no forward in this library";
  const int n = p.begin_size();
  JFW_REFUSE_UNLESS(p.end_size() >= n && p.strides_size() >= n)
      << where(lp) << ": " << n << " begin, " << p.end_size() << " end and " << p.strides_size()
      << " strides entries";
  const uint32_t ellipsis = p.ellipsis_mask();
  JFW_REFUSE_UNLESS((ellipsis & (ellipsis - 1)) == 0)
      << where(lp) << ": Multiple ellipses in slice spec not allowed: " << ellipsis;
  const auto bit = [](uint32_t mask, int i) { return ((mask >> (i % 32)) & 1u) != 0; };
  // The shrink axes leave first, then the unit axes come in, in order.
  std::vector<int> view = bottom[0]->shape();
  for (int i = n - 1; i >= 0; --i) {
    if (!bit(p.shrink_axis_mask(), i)) continue;
    JFW_REFUSE_UNLESS(i < static_cast<int>(view.size()) && view[static_cast<size_t>(i)] == 1)
        << where(lp) << ": shrink axis " << i << " is not an axis of extent 1";
    view.erase(view.begin() + i);
  }
  for (int i = 0; i < n; ++i) {
    if (!bit(p.new_axis_mask(), i)) continue;
    JFW_REFUSE_UNLESS(i <= static_cast<int>(view.size()))
        << where(lp) << ": new axis " << i << " beyond " << view.size() << " axes";
    view.insert(view.begin() + i, 1);
  }
  const int rank = static_cast<int>(view.size());
  JFW_REFUSE_UNLESS(n == 0 || n == rank)
      << where(lp) << ": " << n << " slice entries for " << rank << " axes";
  begin_.assign(static_cast<size_t>(rank), 0);
  stride_.assign(static_cast<size_t>(rank), 1);
  std::vector<int> shape = view;
  for (int i = 0; i < n; ++i) {
    const size_t u = static_cast<size_t>(i);
    const int extent = view[u];
    const bool whole = bit(ellipsis, i) || bit(p.new_axis_mask(), i);
    const bool from_start = whole || bit(p.begin_mask(), i), to_end = whole || bit(p.end_mask(), i);
    // Negative values count from the end, clamped into the axis.
    const auto resolve = [extent](int v) { return v >= 0 ? v : v + extent < 0 ? 0 : v + extent; };
    const int b = from_start ? 0 : resolve(p.begin(i));
    const int e = to_end ? extent : resolve(p.end(i));
    const int s = whole ? 1 : p.strides(i);
    JFW_REFUSE_UNLESS(s > 0) << where(lp) << ": stride " << s << " of axis " << i
                             << " (only positive strides are computed here)";
    JFW_REFUSE_UNLESS(b <= extent && e <= extent) << where(lp) << ": begin " << b << " or end " << e
                                                  << " beyond axis " << i << " (" << extent << ")";
    begin_[u] = b;
    stride_[u] = s;
    shape[u] = e > b ? (e - b + s - 1) / s : 0;
  }
  view_ = view;
  top[0]->Reshape(shape);
}

template <typename Dtype>
void StridedSliceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  gather(this->layer_param_, *bottom[0], view_, *top[0], begin_, stride_);
}

template <typename Dtype>
void StridedSliceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class StridedSliceLayer<float>;

}  // namespace jfw
