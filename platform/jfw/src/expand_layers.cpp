// Shapes and forwards of the layers that change a tensor's shape without
// reordering it (Expand, ExpandDims, Flatten). The values are moved in the
// blobs' element width, so the float and the fixed-point forwards agree
// with the chip's data movement exactly.
#include <cmath>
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

// A byte copy of `in` into `out` of the same count and element width.
void move_bytes(const LayerParameter& lp, const Blob<float>& in, Blob<float>& out) {
  check_same_width(lp, in, out);
  JFW_REFUSE_UNLESS(in.count() == out.count())
      << where(lp) << ": " << in.count() << " values for a top of " << out.count();
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  if (in.count() > 0) {
    std::memcpy(out.mutable_cpu_data<char>(), in.cpu_data<char>(),
                static_cast<size_t>(in.count()) * width);
  }
}

}  // namespace

std::vector<int64_t> shape_values(const Blob<float>& b) {
  std::vector<int64_t> v(static_cast<size_t>(b.count()));
  for (int64_t i = 0; i < b.count(); ++i) {
    v[static_cast<size_t>(i)] =
        b.get_blob_dtype() == DTYPE_FP32 ? std::llround(b.cpu_data<float>()[i]) : read_at(b, i);
  }
  return v;
}

template <typename Dtype>
const Blob<Dtype>& ExpandLayer<Dtype>::input(const Blobs& bottom) const {
  const LayerParameter& lp = this->layer_param_;
  if (bottom.size() == 1 && lp.expand_param().output_shape_is_fixed() == 0) {
    JFW_REFUSE_UNLESS(!this->blobs_.empty())
        << where(lp) << ": the shape bottom needs a weight blob to expand";
    return *this->blobs_[0];
  }
  return *bottom[0];
}

// The output extent of each axis comes from the parameter or the shape
// bottom; each must be a multiple of the input's extent on the axis aligned
// with it from the last (1 for axes the input lacks).
template <typename Dtype>
void ExpandLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ExpandParameter& p = lp.expand_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1 || p.output_shape_is_fixed() == 0)
      << where(lp) << ": a shape bottom and a fixed output shape at once";
  const Blob<Dtype>& a = input(bottom);
  std::vector<int64_t> want;
  const bool from_data = bottom.size() == 2 || p.output_shape_is_fixed() == 0;
  if (!from_data) {
    want.assign(p.output_shape().begin(), p.output_shape().end());
  } else {
    want = shape_values(*bottom.back());
  }
  const int m = static_cast<int>(want.size());
  const int n = a.num_axes();
  JFW_REFUSE_UNLESS(m >= n) << where(lp) << ": " << m << " output axes for an input of " << n;
  std::vector<int> shape(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    const int64_t s = i < m - n ? 1 : a.shape(i - (m - n));
    // A shape bottom not fed yet (0, while the net is set up) keeps the
    // input's extent until the forward reads the real one.
    const int64_t o =
        from_data && want[static_cast<size_t>(i)] == 0 ? s : want[static_cast<size_t>(i)];
    JFW_REFUSE_UNLESS(o >= 1 && o <= INT32_MAX && s >= 1 && o % s == 0)
        << where(lp) << ": output extent " << o << " of axis " << i
        << " is not a multiple of the input's " << s << " (input " << dims(a.shape()) << ")";
    shape[static_cast<size_t>(i)] = static_cast<int>(o);
  }
  top[0]->Reshape(shape);
}

namespace {

// y[o] = x[o mod s] on every axis, the input's axes aligned from the last.
void broadcast(const Blob<float>& in, Blob<float>& out) {
  const int m = out.num_axes(), n = in.num_axes();
  std::vector<int64_t> s(static_cast<size_t>(m), 1);
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(m - n + i)] = in.shape(i);
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  for (int64_t o = 0; o < out.count(); ++o) {
    int64_t rest = o, from = 0, stride = 1;
    for (int d = m - 1; d >= 0; --d) {
      const int64_t q = rest % out.shape(d);
      rest /= out.shape(d);
      from += (q % s[static_cast<size_t>(d)]) * stride;
      stride *= s[static_cast<size_t>(d)];
    }
    std::memcpy(y + static_cast<size_t>(o) * width, x + static_cast<size_t>(from) * width, width);
  }
}

}  // namespace

template <typename Dtype>
void ExpandLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  broadcast(input(bottom), *top[0]);
}

template <typename Dtype>
void ExpandLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  // A shape bottom is known only now.
  Reshape(bottom, top);
  const Blob<Dtype>& a = input(bottom);
  JFW_REFUSE_UNLESS(dtype_width(a.get_blob_dtype()) == dtype_width(top[0]->get_blob_dtype()))
      << where(this->layer_param_) << ": the top's element width differs from the input's";
  broadcast(a, *top[0]);
}

template class ExpandLayer<float>;

// Negative axes count from the end of the input's axes plus one, as the
// graph language's expand_dims reads them.
template <typename Dtype>
void ExpandDimsLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ExpandDimsParameter& p = lp.expand_dims_param();
  const std::vector<int>& s = bottom[0]->shape();
  const int n = static_cast<int>(s.size());
  const int a = p.axis() < 0 ? p.axis() + n + 1 : p.axis();
  JFW_REFUSE_UNLESS(a >= 0 && a <= n) << where(lp) << ": axis " << p.axis() << " outside -" << n + 1
                                      << ".." << n << " for an input of " << n << " axes";
  JFW_REFUSE_UNLESS(p.ndims() >= 0 && p.ndims() <= 8)
      << where(lp) << ": ndims " << p.ndims() << " outside 0..8";
  std::vector<int> shape(s.begin(), s.begin() + a);
  shape.insert(shape.end(), static_cast<size_t>(p.ndims()), 1);
  shape.insert(shape.end(), s.begin() + a, s.end());
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ExpandDimsLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  move_bytes(this->layer_param_, *bottom[0], *top[0]);
}

template <typename Dtype>
void ExpandDimsLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  move_bytes(this->layer_param_, *bottom[0], *top[0]);
}

template class ExpandDimsLayer<float>;

template <typename Dtype>
void FlattenLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const FlattenParameter& p = lp.flatten_param();
  const Blob<Dtype>& in = *bottom[0];
  const int n = in.num_axes();
  JFW_REFUSE_UNLESS(p.axis() >= -n && p.axis() < n && p.end_axis() >= -n && p.end_axis() < n)
      << where(lp) << ": axis " << p.axis() << " or end_axis " << p.end_axis() << " outside -" << n
      << ".." << n - 1;
  const int first = in.CanonicalAxisIndex(p.axis());
  const int last = in.CanonicalAxisIndex(p.end_axis());
  JFW_REFUSE_UNLESS(first <= last)
      << where(lp) << ": axis " << p.axis() << " comes after end_axis " << p.end_axis();
  const int64_t joined = in.count(first, last + 1);
  JFW_REFUSE_UNLESS(joined <= INT32_MAX) << where(lp) << ": the joined extent is out of range";
  std::vector<int> shape(in.shape().begin(), in.shape().begin() + first);
  shape.push_back(static_cast<int>(joined));
  shape.insert(shape.end(), in.shape().begin() + last + 1, in.shape().end());
  top[0]->Reshape(shape);
}

template <typename Dtype>
void FlattenLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  move_bytes(this->layer_param_, *bottom[0], *top[0]);
}

template <typename Dtype>
void FlattenLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  move_bytes(this->layer_param_, *bottom[0], *top[0]);
}

template class FlattenLayer<float>;

}  // namespace jfw
