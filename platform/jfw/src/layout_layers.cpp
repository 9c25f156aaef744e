// Fixed-point forwards of the layout layers: the values the chip's
// operations leave, the data movement itself exact.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layout_moves.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// Copies the bottoms into the top along `axis`, each value passed through
// `value(i, k)` (bottom i, element k).
template <typename F>
void join(const std::vector<Blob<float>*>& bottom, Blob<float>& top, int axis, F value) {
  const int64_t outer = top.count(0, axis), inner = top.count(axis + 1);
  const int64_t top_axis = top.shape(axis);
  int64_t offset = 0;
  for (size_t i = 0; i < bottom.size(); ++i) {
    const int64_t extent = bottom[i]->shape(axis);
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t e = 0; e < extent * inner; ++e) {
        value(i, o * extent * inner + e, (o * top_axis + offset) * inner + e);
      }
    }
    offset += extent;
  }
}

}  // namespace

// Float output: each 8-bit bottom times its scale (a float bottom as it is).
// Symmetric: each bottom times its multiplier, shifted right (HALF_UP) and
// saturated to the top. Asymmetric (version 10): (x - zp) times the
// multiplier, shifted right into 16 bits (signed when any bottom is), then the output zero point added
// with saturation to the top.
template <typename Dtype>
void ConcatLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const int n = static_cast<int>(bottom.size());
  Blob<float>& out = *top[0];
  if (lp.output_is_float()) {
    JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() == n)
        << where(lp) << ": " << lp.scaleconvertbacktofloat_input_mul_size() << " scales for " << n
        << " bottoms";
    JFW_REFUSE_UNLESS(out.get_blob_dtype() == DTYPE_FP32)
        << where(lp) << ": the output is not float";
    float* y = out.template mutable_cpu_data<float>();
    join(bottom, out, axis_, [&](size_t i, int64_t k, int64_t at) {
      const int b = static_cast<int>(i);
      if (lp.input_tensor_is_float_size() > b && lp.input_tensor_is_float(b)) {
        y[at] = bottom[i]->template cpu_data<float>()[k];
      } else {
        y[at] = static_cast<float>(read_at(*bottom[i], k)) *
                lp.scaleconvertbacktofloat_input_mul(b);
      }
    });
    return;
  }
  check_integer(lp, out, "output");
  check_requant_count(lp, n);
  bool asymmetric = lp.zero_point() != 0;
  bool any_signed = false;
  for (int i = 0; i < n; ++i) {
    check_integer(lp, *bottom[i], "input");
    const int mul = static_cast<int>(lp.mul_branch(i));
    JFW_REFUSE_UNLESS(mul >= -128 && mul <= 255 && lp.rshift_branch(i) <= 31)
        << where(lp) << ": multiplier or shift of bottom " << i << " out of range";
    asymmetric = asymmetric || bottom[i]->zeroPoint() != 0;
    any_signed = any_signed || bottom[i]->fixed_sign_type() == 1;
  }
  const blob_data_type wide = any_signed ? DTYPE_INT16 : DTYPE_UINT16;
  if (asymmetric) {
    JFW_REFUSE_UNLESS(lp.version() == LayerParameter_LAYER_VERSION_VERSION_10)
        << where(lp) << ": asymmetric concatenation needs version 10";
  }
  const int64_t zp_out = lp.zero_point();
  join(bottom, out, axis_, [&](size_t i, int64_t k, int64_t at) {
    const int b = static_cast<int>(i);
    const int64_t mul = static_cast<int>(lp.mul_branch(b));
    const int r = static_cast<int>(lp.rshift_branch(b));
    if (!asymmetric) {
      write_at(out, at, round_shift(read_at(*bottom[i], k) * mul, r));
      return;
    }
    const int64_t x = read_at(*bottom[i], k) - bottom[i]->zeroPoint();
    const int64_t v = saturate(round_shift(x * mul, r), wide);
    write_at(out, at, v + zp_out);
  });
}

template void ConcatLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);

// Two bottoms: the axes before `axis` keep bottom 0's extent, the others take
// bottom 1's, starting at one offset for all of them or one each. The form
// with begin and size tensors has sizes known only from data, so it is not
// computed here.
template <typename Dtype>
void CropLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const CropParameter& p = lp.crop_param();
  JFW_REFUSE_UNLESS(bottom.size() == 2)
      << where(lp) << ": the crop by begin and size tensors has no forward in this library";
  const int rank = bottom[0]->num_axes();
  JFW_REFUSE_UNLESS(bottom[1]->num_axes() == rank)
      << where(lp) << ": the shape reference has " << bottom[1]->num_axes() << " axes, not "
      << rank;
  const int start = bottom[0]->CanonicalAxisIndex(p.axis());
  const int cropped = rank - start;
  // One offset serves every cropped axis; a single cropped axis takes the
  // first of any number.
  JFW_REFUSE_UNLESS(cropped > 0 && p.offset_size() >= 1 &&
                    (cropped == 1 || p.offset_size() == 1 || p.offset_size() == cropped))
      << where(lp) << ": " << p.offset_size() << " offsets for " << cropped << " cropped axes";
  offsets_.assign(static_cast<size_t>(rank), 0);
  std::vector<int> shape = bottom[0]->shape();
  for (int a = start; a < rank; ++a) {
    const int64_t off = p.offset(p.offset_size() == 1 ? 0 : a - start);
    const int extent = bottom[1]->shape(a);
    JFW_REFUSE_UNLESS(off + extent <= bottom[0]->shape(a))
        << where(lp) << ": offset " << off << " and extent " << extent << " pass the end of axis "
        << a << " (" << bottom[0]->shape(a) << ")";
    offsets_[static_cast<size_t>(a)] = static_cast<int>(off);
    shape[static_cast<size_t>(a)] = extent;
  }
  top[0]->Reshape(shape);
}

namespace {

// The window of `in` at `offsets` with the top's extents, copied in the
// blobs' element width (the values are moved, not changed).
void copy_window(const Blob<float>& in, Blob<float>& out, const std::vector<int>& offsets) {
  const int rank = out.num_axes();
  std::vector<int64_t> in_stride(static_cast<size_t>(rank), 1);
  for (int a = rank - 2; a >= 0; --a)
    in_stride[static_cast<size_t>(a)] = in_stride[static_cast<size_t>(a + 1)] * in.shape(a + 1);
  gather_elements(in, out, [&](int64_t k) {
    int64_t rest = k, at = 0;
    for (int a = rank - 1; a >= 0; --a) {
      const int64_t i = rest % out.shape(a);
      rest /= out.shape(a);
      at += (i + offsets[static_cast<size_t>(a)]) * in_stride[static_cast<size_t>(a)];
    }
    return at;
  });
}

}  // namespace

template <typename Dtype>
void CropLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  copy_window(*bottom[0], *top[0], offsets_);
}

template <typename Dtype>
void CropLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  copy_window(*bottom[0], *top[0], offsets_);
}

template class CropLayer<float>;

// The layer names no slice points, so the axis is cut into equal parts.
template <typename Dtype>
void SliceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SliceParameter& p = lp.slice_param();
  const int rank = bottom[0]->num_axes();
  axis_ = p.has_slice_dim() ? static_cast<int>(p.slice_dim()) : bottom[0]->CanonicalAxisIndex(p.axis());
  JFW_REFUSE_UNLESS(axis_ >= 0 && axis_ < rank)
      << where(lp) << ": slice axis " << axis_ << " outside 0.." << rank - 1;
  const int n = static_cast<int>(top.size());
  const int extent = bottom[0]->shape(axis_);
  JFW_REFUSE_UNLESS(extent % n == 0) << where(lp) << ": axis " << axis_ << " of extent " << extent
                                     << " does not split into " << n << " equal parts";
  std::vector<int> shape = bottom[0]->shape();
  shape[static_cast<size_t>(axis_)] = extent / n;
  for (auto* t : top) t->Reshape(shape);
}

void check_same_width(const LayerParameter& lp, const Blob<float>& in, const Blob<float>& out) {
  JFW_REFUSE_UNLESS(dtype_width(in.get_blob_dtype()) == dtype_width(out.get_blob_dtype()))
      << where(lp) << ": the top's element width differs from the bottom's";
}

// Each top takes its extent of the bottom's axis in turn, in the element
// width of the blobs (a move, not a change of values).
void split_along(const Blob<float>& in, const std::vector<Blob<float>*>& tops, int axis) {
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  const int64_t outer = in.count(0, axis), inner = in.count(axis + 1);
  const int64_t in_axis = in.shape(axis);
  const char* x = in.cpu_data<char>();
  int64_t offset = 0;
  for (auto* t : tops) {
    const int64_t extent = t->shape(axis);
    char* y = t->mutable_cpu_data<char>();
    const size_t run = static_cast<size_t>(extent * inner) * width;
    for (int64_t o = 0; o < outer; ++o) {
      std::memcpy(y + static_cast<size_t>(o) * run,
                  x + static_cast<size_t>((o * in_axis + offset) * inner) * width, run);
    }
    offset += extent;
  }
}

template <typename Dtype>
void SliceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  split_along(*bottom[0], top, axis_);
}

template <typename Dtype>
void SliceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  for (const auto* t : top) check_same_width(this->layer_param_, *bottom[0], *t);
  split_along(*bottom[0], top, axis_);
}

template class SliceLayer<float>;

}  // namespace jfw
