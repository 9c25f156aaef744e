// Forwards of the layers that reorder one bottom: permute, reshape, reverse,
// channel shuffle and reorganisation. Float and fixed point move the same
// elements, in the blobs' own element width.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

// Top element k takes bottom element `source(k)`.
template <typename F>
void gather(const Blob<float>& in, Blob<float>& out, F source) {
  // The width comes from the bottom and scales the offsets on both sides, so the top's elements
  // must be equally wide. Elements are copied as raw bytes and never read as numbers, which lets
  // one gather serve float and fixed point.
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  // The top's count drives the loop, so `source` must give an index inside the bottom for each k.
  // An empty top never calls it, which keeps the divisions by extents in the callers' lambdas away
  // from zero.
  for (int64_t k = 0; k < out.count(); ++k) {
    std::memcpy(y + static_cast<size_t>(k) * width, x + static_cast<size_t>(source(k)) * width,
                width);
  }
}

// Row-major strides, built from the last axis backwards: shape {2, 3, 4} gives {12, 4, 1}. An
// empty shape gives an empty result, because the loop condition fails at once.
std::vector<int64_t> strides_of(const std::vector<int>& shape) {
  std::vector<int64_t> s(shape.size(), 1);
  for (size_t a = shape.size(); a-- > 1;) s[a - 1] = s[a] * shape[a];
  return s;
}

// Sized by the bottom's count, so the top must hold as many elements; ReshapeLayer::Reshape
// refuses shapes for which that is not so.
void copy_all(const Blob<float>& in, Blob<float>& out) {
  const size_t bytes =
      static_cast<size_t>(in.count()) * static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  std::memcpy(out.mutable_cpu_data<char>(), in.cpu_data<char>(), bytes);
}

}  // namespace

// Completes a partial order: the listed axes come first, the others follow in ascending order.
// With four axes and the order 0, 2, 3, order_ becomes 0, 2, 3, 1 and a bottom {1, 3, 4, 5} gives
// a top {1, 4, 5, 3}. Forward_cpu reads order_, so this has to run first.
template <typename Dtype>
void PermuteLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const int rank = bottom[0]->num_axes();
  order_.clear();
  std::vector<bool> taken(static_cast<size_t>(rank), false);
  for (uint32_t a : lp.permute_param().order()) {
    // The range test must precede the lookup in `taken`, which has one entry per axis.
    JFW_REFUSE_UNLESS(a < static_cast<uint32_t>(rank))
        << where(lp) << ": axis " << a << " of the order is outside 0.." << rank - 1;
    JFW_REFUSE_UNLESS(!taken[a]) << where(lp) << ": axis " << a << " appears twice in the order";
    taken[a] = true;
    order_.push_back(static_cast<int>(a));
  }
  for (int a = 0; a < rank; ++a) {
    if (!taken[static_cast<size_t>(a)]) order_.push_back(a);
  }
  std::vector<int> shape;
  for (int a : order_) shape.push_back(bottom[0]->shape(a));
  top[0]->Reshape(shape);
}

namespace {

// Splits k into the top's coordinates, last axis first, and weighs each one with the stride of the
// bottom axis it came from. For a bottom {2, 3} and order {1, 0} the top is {3, 2} and the bottom
// strides are {3, 1}; k = 3 has coordinates (1, 1) and reads element 1*3 + 1*1 = 4.
void permute_elements(const Blob<float>& in, Blob<float>& out, const std::vector<int>& order) {
  const std::vector<int64_t> in_stride = strides_of(in.shape());
  const int rank = out.num_axes();
  gather(in, out, [&](int64_t k) {
    int64_t rest = k, at = 0;
    for (int a = rank - 1; a >= 0; --a) {
      at += (rest % out.shape(a)) * in_stride[static_cast<size_t>(order[static_cast<size_t>(a)])];
      rest /= out.shape(a);
    }
    return at;
  });
}

}  // namespace

template <typename Dtype>
void PermuteLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  permute_elements(*bottom[0], *top[0], order_);
}

template <typename Dtype>
void PermuteLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  // Runs before the copy because gather applies the bottom's element width to the top as well.
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  Forward_cpu(bottom, top);
}

template class PermuteLayer<float>;

// Resolves the requested dimensions against the bottom: 0 copies an axis, -1 is inferred, a
// positive value is taken as it is. For a bottom {2, 3, 4}, the dimensions 0, -1 give known = 2
// and then 24 / 2 = 12, so the top is {2, 12}.
template <typename Dtype>
void ReshapeLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const auto& dims = lp.reshape_param().shape().dim();
  JFW_REFUSE_UNLESS(dims.size() <= 8)
      << where(lp) << ": " << dims.size() << " dimensions; at most 8";
  std::vector<int> shape;
  int infer = -1;
  int64_t known = 1;
  for (int i = 0; i < dims.size(); ++i) {
    const int64_t d = dims.Get(i);
    if (d == 0) {
      // A zero copies the bottom axis at the same position i, even after an inferred dimension, so
      // that axis has to exist.
      JFW_REFUSE_UNLESS(i < bottom[0]->num_axes())
          << where(lp) << ": dimension " << i << " copies an axis the bottom does not have";
      shape.push_back(bottom[0]->shape(i));
    } else if (d == -1) {
      JFW_REFUSE_UNLESS(infer < 0) << where(lp) << ": more than one dimension -1";
      infer = i;
      // The placeholder 1 leaves the product in `known` unchanged until the real extent is worked
      // out below.
      shape.push_back(1);
    } else {
      JFW_REFUSE_UNLESS(d > 0 && d <= INT32_MAX)
          << where(lp) << ": dimension " << d << " not supported";
      shape.push_back(static_cast<int>(d));
    }
    known *= shape.back();
  }
  const int64_t total = bottom[0]->count();
  if (infer >= 0) {
    // Testing known > 0 first keeps the modulo from dividing by zero when a copied axis is empty;
    // an inferred dimension beside such an axis is refused.
    JFW_REFUSE_UNLESS(known > 0 && total % known == 0)
        << where(lp) << ": " << total << " elements do not fill the shape's other dimensions ("
        << known << ")";
    shape[static_cast<size_t>(infer)] = static_cast<int>(total / known);
    known = total;
  }
  // Holds by construction after an inference; otherwise this is the test that makes copy_all's
  // byte count fit the top. With no dimensions given, known stays 1 and just a one-element bottom
  // passes.
  JFW_REFUSE_UNLESS(known == total)
      << where(lp) << ": the shape holds " << known << " elements, the bottom " << total;
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ReshapeLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  copy_all(*bottom[0], *top[0]);
}

template <typename Dtype>
void ReshapeLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  Forward_cpu(bottom, top);
}

template class ReshapeLayer<float>;

template <typename Dtype>
void ReverseLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // Resolved once here; Forward_cpu uses the stored axis_ and relies on this call.
  axis_ = bottom[0]->CanonicalAxisIndex(this->layer_param_.reverse_param().axis());
  top[0]->ReshapeLike(*bottom[0]);
}

namespace {

// Index i along the axis mirrors to extent - 1 - i, a move of extent - 1 - 2*i steps of `inner`
// elements. For shape {2, 3} and axis 1, k = 5 has i = 2 and reads 5 + (2 - 4)*1 = 3. The middle
// of an odd extent reads itself.
void reverse_elements(const Blob<float>& in, Blob<float>& out, int axis) {
  const int64_t inner = in.count(axis + 1), extent = in.shape(axis);
  gather(in, out, [&](int64_t k) {
    const int64_t i = (k / inner) % extent;
    return k + (extent - 1 - 2 * i) * inner;
  });
}

}  // namespace

template <typename Dtype>
void ReverseLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  reverse_elements(*bottom[0], *top[0], axis_);
}

template <typename Dtype>
void ReverseLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  Forward_cpu(bottom, top);
}

template class ReverseLayer<float>;

template <typename Dtype>
void ShuffleChannelLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const int group = lp.shuffle_channel_param().group();
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() >= 2) << where(lp) << ": the bottom has no channel axis";
  // group > 0 is tested first so that the modulo has a valid divisor. Equal groups also make the
  // index mapping in shuffle_elements a permutation of the channels.
  JFW_REFUSE_UNLESS(group > 0 && bottom[0]->shape(1) % group == 0)
      << where(lp) << ": " << bottom[0]->shape(1) << " channels do not split into " << group
      << " groups";
  top[0]->ReshapeLike(*bottom[0]);
}

namespace {

// Interleaves the groups: top channel c takes member c / group of group c % group. With 6 channels
// and group 2, the top channels 0 to 5 read bottom channels 0, 3, 1, 4, 2, 5.
void shuffle_elements(const Blob<float>& in, Blob<float>& out, int group) {
  const int64_t channels = in.shape(1), inner = in.count(2), per_group = channels / group;
  gather(in, out, [&](int64_t k) {
    const int64_t c = (k / inner) % channels;
    const int64_t from = (c % group) * per_group + c / group;
    return k + (from - c) * inner;
  });
}

}  // namespace

template <typename Dtype>
void ShuffleChannelLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  shuffle_elements(*bottom[0], *top[0], this->layer_param_.shuffle_channel_param().group());
}

template <typename Dtype>
void ShuffleChannelLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  Forward_cpu(bottom, top);
}

template class ShuffleChannelLayer<float>;

// The reorganisation sees bottom 0 as num, channels, height, width (missing
// axes 1). Forward (reverse unset), the top is [n, c*s*s, h/s, w/s], and its
// elements are those of bottom 0 read as [n, c/(s*s), h*s, w*s] with each
// s x s block moved to channels, laid out as [n, c, h, w]; reverse undoes it.
template <typename Dtype>
void ReorgLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ReorgParameter& p = lp.reorg_param();
  const Blob<float>& b = *bottom[0];
  const int s = p.stride();
  JFW_REFUSE_UNLESS(b.num_axes() <= 4) << where(lp) << ": " << b.num_axes() << " axes; at most 4";
  // The upper bound keeps s * s within int, at most 16777216, and the lower one keeps the
  // divisions by s valid, so this stands before the channel test.
  JFW_REFUSE_UNLESS(s > 0 && s <= 4096) << where(lp) << ": stride " << s << " not supported";
  const int n = b.num(), c = b.channels(), h = b.height(), w = b.width();
  JFW_REFUSE_UNLESS(c % (s * s) == 0)
      << where(lp) << ": " << c << " channels are not a multiple of " << s * s;
  if (p.reverse()) {
    top[0]->Reshape({n, c / (s * s), h * s, w * s});
    return;
  }
  // Needed forward alone, where the height and width shrink by s; in reverse they grow and any
  // size divides back.
  JFW_REFUSE_UNLESS(h % s == 0 && w % s == 0)
      << where(lp) << ": height " << h << " and width " << w << " are not multiples of " << s;
  top[0]->Reshape({n, c * s * s, h / s, w / s});
}

namespace {

// The deep side has bottom 0's [n, c, h, w] (the top forward, the bottom in reverse);
// element (c0, y, x) of block (i, j) there is element (c0 % C', y*s + i,
// x*s + j) of the wide side with C' = c/(s*s) and i*s + j = c0 / C'.
void reorg_elements(const Blob<float>& in, Blob<float>& out, int c, int h, int w, int s,
                    bool reverse) {
  // Maps a linear index of the deep layout to the wide one. With c = 8, h = w = 2 and s = 2,
  // narrow is 2; deep = 15 is c0 = 3, y = 1, x = 1, so block = 1 and cw = 1, giving yw = 2, xw = 3
  // and the wide index (1*4 + 2)*4 + 3 = 27.
  const int64_t narrow = c / (s * s), hw = static_cast<int64_t>(h) * w;
  const auto wide_index = [&](int64_t deep) {
    const int64_t x = deep % w, y = (deep / w) % h, c0 = (deep / hw) % c, b = deep / (hw * c);
    const int64_t block = c0 / narrow, cw = c0 % narrow;
    const int64_t yw = y * s + block / s, xw = x * s + block % s;
    return ((b * narrow + cw) * h * s + yw) * w * s + xw;
  };
  if (!reverse) {
    gather(in, out, wide_index);
    return;
  }
  // Each top element's source is the deep element whose wide index it is.
  const size_t width = static_cast<size_t>(dtype_width(in.get_blob_dtype()));
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  // Scatters instead of gathering, which spares an inverse of wide_index. The mapping is one to
  // one over the blob, so each top element is written exactly once.
  for (int64_t k = 0; k < in.count(); ++k) {
    std::memcpy(y + static_cast<size_t>(wide_index(k)) * width, x + static_cast<size_t>(k) * width,
                width);
  }
}

}  // namespace

template <typename Dtype>
void ReorgLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const Blob<float>& b = *bottom[0];
  const ReorgParameter& p = this->layer_param_.reorg_param();
  // Both directions pass the bottom's own c, h and w, since reorg_elements describes the deep side
  // in those terms whatever shape the top has.
  reorg_elements(b, *top[0], b.channels(), b.height(), b.width(), p.stride(), p.reverse());
}

template <typename Dtype>
void ReorgLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  check_same_width(this->layer_param_, *bottom[0], *top[0]);
  Forward_cpu(bottom, top);
}

template class ReorgLayer<float>;

}  // namespace jfw
