// Forwards of the split, squeeze and transpose layers. Each only moves
// elements, so the float and fixed-point forwards are the same byte moves in
// the blobs' element width.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

std::string layer_of(const LayerParameter& p) { return describe_layer(p.name(), p.type()); }

// The width comes from the blob's stored data type, not from the float in `Blob<float>`, so the
// byte copies below follow what the blob holds.
size_t width_of(const Blob<float>& b) { return static_cast<size_t>(dtype_width(b.get_blob_dtype())); }

// Checks the bottom against each top in turn. The fixed-point forwards call it before they move
// any bytes.
void expect_same_width(const LayerParameter& p, const Blob<float>& bottom,
                       const std::vector<Blob<float>*>& tops) {
  for (const auto* t : tops) check_same_width(p, bottom, *t);
}

// The byte count comes from `in` alone and no shape is compared, so `out` must already be sized
// for as many elements of the same width. The two buffers must not overlap, as memcpy requires.
void copy_all(const Blob<float>& in, Blob<float>& out) {
  std::memcpy(out.mutable_cpu_data<char>(), in.cpu_data<char>(),
              static_cast<size_t>(in.count()) * width_of(in));
}

}  // namespace

template <typename Dtype>
void SplitLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  for (auto* t : top) t->Reshape(bottom[0]->shape());
}

template <typename Dtype>
void SplitLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  for (auto* t : top) copy_all(*bottom[0], *t);
}

template <typename Dtype>
void SplitLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  expect_same_width(this->layer_param_, *bottom[0], top);
  for (auto* t : top) copy_all(*bottom[0], *t);
}

// The member templates are defined in this source file, so other translation units can link only
// to the instantiation made here.
template class SplitLayer<float>;

// One `split_size` entry k: k equal parts; more: the parts' extents, which
// must cover the axis exactly.
template <typename Dtype>
void SplitTFLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SplitTFParameter& p = lp.split_tf_param();
  JFW_CHECK(p.split_size_size() >= 1) << layer_of(lp) << ": Split size should be specified";
  // Kept in a member because both forwards split along it, so Reshape has to run before either.
  axis_ = bottom[0]->CanonicalAxisIndex(p.axis());
  const int64_t extent = bottom[0]->shape(axis_);
  std::vector<int64_t> sizes;
  // A lone entry is a number of parts, not an extent: 3 on an axis of 12 gives three parts of 4,
  // and 12 would give twelve parts of 1. Testing k >= 1 first keeps the modulo from dividing by
  // zero.
  if (p.split_size_size() == 1) {
    const int64_t k = p.split_size(0);
    JFW_CHECK(k >= 1 && extent % k == 0)
        << layer_of(lp) << ": axis " << axis_ << " of extent " << extent
        << " does not split into " << k << " equal parts";
    sizes.assign(static_cast<size_t>(k), extent / k);
  } else {
    sizes.assign(p.split_size().begin(), p.split_size().end());
  }
  JFW_CHECK(sizes.size() == top.size())
      << layer_of(lp) << ": " << sizes.size() << " parts for " << top.size() << " tops";
  // Equal parts always add up to the extent, so this sum can only fail for listed extents: 2, 3
  // and 5 fit an axis of 10, while 2, 3 and 4 do not.
  int64_t total = 0;
  for (int64_t s : sizes) total += s;
  JFW_CHECK(total == extent) << layer_of(lp) << ": the split sizes add up to " << total
                             << ", not to the extent " << extent << " of axis " << axis_;
  // One shape serves all tops, since only the split axis differs and it is overwritten on each
  // pass.
  std::vector<int> shape = bottom[0]->shape();
  for (size_t i = 0; i < top.size(); ++i) {
    shape[static_cast<size_t>(axis_)] = static_cast<int>(sizes[i]);
    top[i]->Reshape(shape);
  }
}

template <typename Dtype>
void SplitTFLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  split_along(*bottom[0], top, axis_);
}

template <typename Dtype>
void SplitTFLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  expect_same_width(this->layer_param_, *bottom[0], top);
  split_along(*bottom[0], top, axis_);
}

template class SplitTFLayer<float>;

// A negative axis counts from the end; no axis listed drops every unit axis.
template <typename Dtype>
void SqueezeLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const std::vector<int>& in = bottom[0]->shape();
  const int rank = static_cast<int>(in.size());
  // Flags rather than a list, so naming an axis twice, say as 2 and -1 in rank 3, drops it once.
  std::vector<bool> drop(in.size(), false);
  const auto& axes = lp.squeeze_param().axis();
  for (int a : axes) {
    const int k = a < 0 ? a + rank : a;
    JFW_CHECK(k >= 0 && k < rank) << layer_of(lp) << ": squeeze axis " << a << " outside the rank "
                                  << rank;
    JFW_CHECK(in[static_cast<size_t>(k)] == 1)
        << layer_of(lp) << ": squeeze axis " << a << " has extent " << in[static_cast<size_t>(k)]
        << ", not 1";
    drop[static_cast<size_t>(k)] = true;
  }
  std::vector<int> shape;
  for (int k = 0; k < rank; ++k) {
    const bool unit = in[static_cast<size_t>(k)] == 1;
    // For [1, 8, 1, 1], an empty list leaves [8], while listing axis 2 leaves [1, 8, 1]. With an
    // empty list, an input of unit axes alone ends with an empty shape.
    if (!(axes.empty() ? unit : drop[static_cast<size_t>(k)])) shape.push_back(in[static_cast<size_t>(k)]);
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void SqueezeLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // Dropping unit axes changes neither the number nor the order of the elements, so a flat copy is
  // enough.
  copy_all(*bottom[0], *top[0]);
}

template <typename Dtype>
void SqueezeLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  expect_same_width(this->layer_param_, *bottom[0], top);
  copy_all(*bottom[0], *top[0]);
}

template class SqueezeLayer<float>;

// Entries past the rank are not read; the axes a short order leaves out keep
// their places, and the whole must name every axis once.
template <typename Dtype>
void TransposeLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const auto& order = lp.transpose_param().order();
  const int rank = bottom[0]->num_axes();
  // The entries are appended below, so a repeated Reshape must start from an empty order.
  order_.clear();
  std::vector<bool> named(static_cast<size_t>(rank), false);
  for (int i = 0; i < rank; ++i) {
    // In rank 4, order {1, 0} becomes {1, 0, 2, 3}. Order {2, 0} is refused at i = 2, because the
    // filled-in 2 is already named.
    const int a = i < order.size() ? order.Get(i) : i;
    JFW_CHECK(a >= 0 && a < rank && !named[static_cast<size_t>(a)])
        << layer_of(lp) << ": the order does not name each of the " << rank << " axes once";
    named[static_cast<size_t>(a)] = true;
    order_.push_back(a);
  }
  std::vector<int> shape;
  // Top axis i takes the extent of bottom axis order_[i]: [2, 3, 4] under {2, 0, 1} becomes [4, 2,
  // 3].
  for (int a : order_) shape.push_back(bottom[0]->shape(a));
  top[0]->Reshape(shape);
}

namespace {

// Top element k, walked in the top's axes, reads the bottom at the permuted
// position.
void permute_bytes(const Blob<float>& in, Blob<float>& out, const std::vector<int>& order) {
  const int rank = in.num_axes();
  const size_t width = width_of(in);
  std::vector<int64_t> in_stride(static_cast<size_t>(rank), 1);
  // Row-major strides in elements, not bytes: [2, 3, 4] gives 12, 4, 1.
  for (int a = rank - 2; a >= 0; --a)
    in_stride[static_cast<size_t>(a)] = in_stride[static_cast<size_t>(a + 1)] * in.shape(a + 1);
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  for (int64_t k = 0; k < out.count(); ++k) {
    int64_t rest = k, at = 0;
    // Peels the top's indices off k, last axis first, and weights each by the stride of the bottom
    // axis it came from. With bottom [2, 3, 4] and order {2, 0, 1}, k = 5 is top (0, 1, 2), so at
    // = 2 * 4 + 1 * 12 = 20, which is bottom (1, 2, 0).
    for (int a = rank - 1; a >= 0; --a) {
      const int64_t i = rest % out.shape(a);
      rest /= out.shape(a);
      at += i * in_stride[static_cast<size_t>(order[static_cast<size_t>(a)])];
    }
    std::memcpy(y + static_cast<size_t>(k) * width, x + static_cast<size_t>(at) * width, width);
  }
}

}  // namespace

template <typename Dtype>
void TransposeLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  permute_bytes(*bottom[0], *top[0], order_);
}

template <typename Dtype>
void TransposeLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  expect_same_width(this->layer_param_, *bottom[0], top);
  permute_bytes(*bottom[0], *top[0], order_);
}

template class TransposeLayer<float>;

}  // namespace jfw
