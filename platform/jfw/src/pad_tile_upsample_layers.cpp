// Pad, Tile, Upsample and UpsampleCopy: data movement only, so the float and
// the fixed-point forwards move the same elements; only the fill value of a
// constant pad differs between them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

// Element i of a count blob (integers, or floats on the float road).
int64_t count_at(const Blob<float>& b, int64_t i) {
  // Fractions are cut towards zero, so 2.9 counts as 2. The upper bound is a strict comparison
  // with 2 to the power 31 because float cannot represent INT32_MAX itself.
  if (b.get_blob_dtype() == DTYPE_FP32) {
    // Out-of-range floats (and NaN) become a value every caller refuses.
    const float v = b.cpu_data<float>()[i];
    return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int64_t>(v) : -1;
  }
  return read_at(b, i);
}

// An extent that a blob can hold, or a refusal naming the layer.
int checked_extent(const LayerParameter& lp, int64_t e, int axis) {
  // Callers compute the extent in 64 bits, so an overflow arrives here as a large number and not
  // as a wrapped one. Zero is allowed.
  JFW_REFUSE_UNLESS(e >= 0 && e <= INT32_MAX)
      << where(lp) << ": extent " << e << " on axis " << axis;
  return static_cast<int>(e);
}

// Double holds each float and each 32-bit integer exactly, so reading a mask index through this
// loses nothing at those widths.
double value_at(const Blob<float>& b, int64_t i) {
  if (b.get_blob_dtype() == DTYPE_FP32) return b.cpu_data<float>()[i];
  return static_cast<double>(read_at(b, i));
}

// The flat index of `in` that output element k reads, from the per-axis map
// `axis_source(axis, output index)` (-1 for none).
template <typename A>
int64_t mapped_index(const Blob<float>& in, const Blob<float>& out, int64_t k, A axis_source) {
  // Splits k into its coordinates from the last axis to the first, maps each one, and rebuilds a
  // flat index with the strides of the input. Tiling 2 x 3 to 2 x 6, k 10 is row 1, column 4;
  // column 4 maps to 1, so the result is 1 + 1 * 3 = 4.
  int64_t rest = k, at = 0, stride = 1;
  for (int a = out.num_axes() - 1; a >= 0; --a) {
    const int64_t i = rest % out.shape(a);
    rest /= out.shape(a);
    const int64_t s = axis_source(a, i);
    // One axis without a source is enough to make the whole element a fill element, as in the
    // corners of a constant pad.
    if (s < 0) return -1;
    at += s * stride;
    stride *= in.shape(a);
  }
  return at;
}

void write_value(Blob<float>& out, int64_t k, double v) {
  if (out.get_blob_dtype() == DTYPE_FP32) {
    out.mutable_cpu_data<float>()[k] = static_cast<float>(v);
  } else {
    // An integer blob receives the value with its fraction cut off; no scaling happens here.
    write_at(out, k, static_cast<int64_t>(v));
  }
}

// Before and after amounts per axis of bottom 0, checked against its
// extents for the mode.
std::vector<int> pad_amounts(const LayerParameter& lp, const std::vector<Blob<float>*>& bottom) {
  // The result holds two entries per axis, before at 2 * i and after at 2 * i + 1. The amounts
  // come from the second bottom if there is one, else from padding_h and padding_w, else from the
  // paddings list.
  const PadParameter& p = lp.pad_param();
  const int r = bottom[0]->num_axes();
  std::vector<int> a;
  if (bottom.size() == 2) {
    // A longer amount blob is accepted, and its values past 2 * r are ignored.
    JFW_REFUSE_UNLESS(bottom[1]->count() >= 2 * r)
        << where(lp) << ": " << bottom[1]->count() << " amounts for " << r << " axes";
    for (int i = 0; i < 2 * r; ++i) {
    const int64_t v = count_at(*bottom[1], i);
    // An amount that does not fit an int becomes -1, which the check for negative amounts below
    // refuses.
    a.push_back(v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : -1);
  }
  } else if (p.has_padding_h() || p.has_padding_w()) {
    JFW_REFUSE_UNLESS(r >= 2) << where(lp)
                              << ": padding_h and padding_w need 2 axes, the bottom has " << r;
    // These two fields concern the last two axes; the others keep 0. With 4 axes, height lands in
    // entries 4 and 5, width in 6 and 7.
    a.assign(static_cast<size_t>(2 * r), 0);
    if (p.has_padding_h()) {
      a[static_cast<size_t>(2 * r - 4)] = static_cast<int>(p.padding_h().padding_low());
      a[static_cast<size_t>(2 * r - 3)] = static_cast<int>(p.padding_h().padding_high());
    }
    if (p.has_padding_w()) {
      a[static_cast<size_t>(2 * r - 2)] = static_cast<int>(p.padding_w().padding_low());
      a[static_cast<size_t>(2 * r - 1)] = static_cast<int>(p.padding_w().padding_high());
    }
  } else {
    const int n = p.paddings_size();
    // A bottom of 2 axes may come with a list written for 4, provided the last two paddings are
    // zero. The loop below then takes the first two.
    const bool fc = r == 2 && n == 4 && p.paddings(2).padding_low() == 0 &&
                    p.paddings(2).padding_high() == 0 && p.paddings(3).padding_low() == 0 &&
                    p.paddings(3).padding_high() == 0;
    JFW_REFUSE_UNLESS(n == r || fc) << where(lp) << ": " << n << " paddings for " << r << " axes";
    for (int i = 0; i < r; ++i) {
      a.push_back(static_cast<int>(p.paddings(i).padding_low()));
      a.push_back(static_cast<int>(p.paddings(i).padding_high()));
    }
  }
  const int mode = p.pad_op();
  for (int i = 0; i < r; ++i) {
    const int d = bottom[0]->shape(i), lo = a[static_cast<size_t>(2 * i)],
              hi = a[static_cast<size_t>(2 * i + 1)];
    JFW_REFUSE_UNLESS(lo >= 0 && hi >= 0) << where(lp) << ": negative amount on axis " << i;
    if (mode == 1) {
      // Reflection skips the border element, so an axis of extent d offers d - 1 others: with
      // extent 4 at most 3 can be padded per side. Beyond that pad_source would return an index
      // outside the axis.
      JFW_REFUSE_UNLESS(lo < d && hi < d) << where(lp) << ": reflecting " << lo << ", " << hi
                                          << " on axis " << i << " of extent " << d;
    } else if (mode == 2) {
      // Here the border element counts too, so the limit is d itself.
      JFW_REFUSE_UNLESS(lo <= d && hi <= d) << where(lp) << ": mirroring " << lo << ", " << hi
                                            << " on axis " << i << " of extent " << d;
    }
  }
  return a;
}

// The source index on one axis of extent n for output index o, before amount b.
int64_t pad_source(int mode, int64_t o, int64_t b, int64_t n) {
  // With n 4 and b 2, output 0 gives i -2, which reads element 2 in mode 1, 1 in mode 2 and 0 in
  // mode 3. Output 6 gives i 4, which reads 2, 3 and 3. Each result is in range just because
  // pad_amounts has limited the amounts.
  int64_t i = o - b;
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case 1:  // reflect: the border element is not repeated
      return i < 0 ? -i : 2 * (n - 1) - i;
    case 2:  // symmetric: the border element is repeated
      return i < 0 ? -1 - i : 2 * n - 1 - i;
    case 3:  // edge
      return i < 0 ? 0 : n - 1;
    default:
      // Any other mode has no source, and the caller writes the fill value.
      return -1;
  }
}

}  // namespace

template <typename Dtype>
void PadLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // The amounts are kept in paddings_ because the forwards need the same ones that shaped the top.
  paddings_ = pad_amounts(this->layer_param_, bottom);
  std::vector<int> shape = bottom[0]->shape();
  for (size_t i = 0; i < shape.size(); ++i) {
    shape[i] = checked_extent(this->layer_param_,
                              int64_t{shape[i]} + paddings_[2 * i] + paddings_[2 * i + 1],
                              static_cast<int>(i));
  }
  top[0]->Reshape(shape);
}

namespace {

void pad_forward(const LayerParameter& lp, const std::vector<int>& a, const Blob<float>& in,
                 Blob<float>& out, double value) {
  // Modes beyond the known ones pad with the constant.
  const int m = lp.pad_param().pad_op() >= 1 && lp.pad_param().pad_op() <= 3
                    ? lp.pad_param().pad_op()
                    : 0;
  // The first function names the source element or -1, the second writes the constant where there
  // is none. Only the amount before each axis is needed for the lookup; the one after it is
  // already contained in the shape of the output.
  gather_elements(
      in, out,
      [&](int64_t k) {
        return mapped_index(in, out, k, [&](int axis, int64_t o) {
          return pad_source(m, o, a[static_cast<size_t>(2 * axis)], in.shape(axis));
        });
      },
      [&](int64_t k) { write_value(out, k, value); });
}

}  // namespace

template <typename Dtype>
void PadLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // Reads the amounts again and reshapes the top, since a second bottom may hold other values than
  // it did at the first Reshape.
  Reshape(bottom, top);
  pad_forward(this->layer_param_, paddings_, *bottom[0], *top[0],
              this->layer_param_.pad_param().pad_value());
}

template <typename Dtype>
void PadLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  check_same_width(lp, *bottom[0], *top[0]);
  // The amounts of a second bottom are known only now.
  Reshape(bottom, top);
  // The fill comes from its own parameter and reaches an integer top without scaling, so it must
  // already be in the top's units.
  pad_forward(lp, paddings_, *bottom[0], *top[0], lp.pad_param().pad_value_fix8b());
}

template class PadLayer<float>;

namespace {

// The operand (a bottom or the weight blob) and the per-axis counts of a
// Tile layer.
struct TileForm {
  // Borrowed from the bottoms or the layer's blobs, so a TileForm must not outlive them.
  const Blob<float>* operand = nullptr;
  // One count per axis of the operand, none negative once tile_form has returned.
  std::vector<int> multiples;
};

// Decides which input is tiled and which one carries the counts. Both Reshape and the forwards go
// through it, so they cannot disagree on the roles.
TileForm tile_form(const LayerParameter& lp, const std::vector<Blob<float>*>& bottom,
                   const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  const TileParameter& p = lp.tile_param();
  JFW_REFUSE_UNLESS(p.type() == 0 || p.type() == 1) << where(lp) << ": type " << p.type();
  // Two flags with the first one set mean that the operand comes second. With two bottoms the
  // counts are then bottom 0; with one bottom the weight blob is tiled and the bottom supplies the
  // counts.
  const bool listed_first = lp.input_is_blob_size() == 2 && lp.input_is_blob(0);
  TileForm f;
  const Blob<float>* counts = nullptr;
  if (bottom.size() == 2) {
    JFW_REFUSE_UNLESS(!p.coeff_is_fixed()) << where(lp) << ": coeff_is_fixed with two bottoms";
    f.operand = bottom[listed_first ? 1 : 0];
    counts = bottom[listed_first ? 0 : 1];
  } else if (p.coeff_is_fixed()) {
    f.operand = bottom[0];
    f.multiples.assign(p.tiles().begin(), p.tiles().end());
  } else {
    JFW_REFUSE_UNLESS(!blobs.empty() && blobs[0]) << where(lp) << ": no weight blob";
    // Without flags the ranks decide: a bottom with fewer axes than the blob is taken for the
    // counts. A bottom of 1 axis beside a blob of 4 axes therefore tiles the blob.
    const bool blob_operand =
        listed_first || (lp.input_is_blob_size() == 0 && bottom[0]->num_axes() < blobs[0]->num_axes());
    f.operand = blob_operand ? blobs[0].get() : bottom[0];
    counts = blob_operand ? bottom[0] : blobs[0].get();
  }
  const int rank = f.operand->num_axes();
  if (counts != nullptr) {
    // A count blob may be longer than the rank, and its surplus is ignored. A list from the
    // parameter has to match the rank exactly, which the check after this block enforces.
    JFW_REFUSE_UNLESS(counts->count() >= rank)
        << where(lp) << ": " << counts->count() << " counts for " << rank << " axes";
    for (int i = 0; i < rank; ++i) {
      const int64_t v = count_at(*counts, i);
      // Values outside the int range turn into -1 and are refused with the negative counts.
      f.multiples.push_back(v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : -1);
    }
  }
  JFW_REFUSE_UNLESS(static_cast<int>(f.multiples.size()) == rank)
      << where(lp) << ": " << f.multiples.size() << " counts for " << rank << " axes";
  // Counts read from a bottom before its first forward are still 0.
  for (int m : f.multiples) JFW_REFUSE_UNLESS(m >= 0) << where(lp) << ": count " << m;
  return f;
}

std::vector<int> tiled_shape(const LayerParameter& lp, const TileForm& f) {
  // Each extent is multiplied in 64 bits: 70000 * 40000 is 2800000000, which checked_extent
  // refuses instead of letting it wrap.
  std::vector<int> shape = f.operand->shape();
  for (size_t i = 0; i < shape.size(); ++i)
    shape[i] = checked_extent(lp, int64_t{shape[i]} * f.multiples[i], static_cast<int>(i));
  return shape;
}

void tile_forward(const LayerParameter& lp, const std::vector<Blob<float>*>& bottom,
                  const std::vector<std::shared_ptr<Blob<float>>>& blobs, Blob<float>& top) {
  // The form is built anew on each forward and the top reshaped to it, because counts that come
  // from a bottom can change between runs.
  const TileForm f = tile_form(lp, bottom, blobs);
  top.Reshape(tiled_shape(lp, f));
  const bool repeat = lp.tile_param().type() == 1;
  const Blob<float>& in = *f.operand;
  // Each output element has a source here, so the fill function serves merely to complete the
  // call.
  gather_elements(
      in, top,
      [&](int64_t k) {
        return mapped_index(in, top, k, [&](int axis, int64_t o) {
          // With extent 3 and count 2, type 1 reads 0, 0, 1, 1, 2, 2 and repeats each element in
          // place, while type 0 reads 0, 1, 2, 0, 1, 2 and repeats the whole axis.
          return repeat ? o / f.multiples[static_cast<size_t>(axis)] : o % in.shape(axis);
        });
      },
      [&](int64_t k) { write_value(top, k, 0); });
}

}  // namespace

template <typename Dtype>
void TileLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  top[0]->Reshape(tiled_shape(this->layer_param_, tile_form(this->layer_param_, bottom, this->blobs_)));
}

template <typename Dtype>
void TileLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  tile_forward(this->layer_param_, bottom, this->blobs_, *top[0]);
}

template <typename Dtype>
void TileLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  tile_forward(this->layer_param_, bottom, this->blobs_, *top[0]);
}

template class TileLayer<float>;

namespace {

// Axes 0 and 1 keep their extents and the last two grow by s. The lower bound on s also protects
// the division in block_source.
std::vector<int> enlarged(const LayerParameter& lp, const Blob<float>& in, int s) {
  JFW_REFUSE_UNLESS(in.num_axes() == 4)
      << where(lp) << ": " << in.num_axes() << " axes; it takes 4";
  JFW_REFUSE_UNLESS(s >= 1) << where(lp) << ": scale " << s;
  return {in.shape(0), in.shape(1), checked_extent(lp, int64_t{in.shape(2)} * s, 2),
          checked_extent(lp, int64_t{in.shape(3)} * s, 3)};
}

// The input element under output element k of an enlargement by s.
int64_t block_source(const Blob<float>& in, const Blob<float>& out, int64_t k, int s) {
  // Each input element covers a block of s by s outputs. With s 2, output row 5 lies over input
  // row 2.
  return mapped_index(in, out, k, [&](int axis, int64_t o) { return axis >= 2 ? o / s : o; });
}

}  // namespace

template <typename Dtype>
void UpsampleLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const UpsampleParameter& p = lp.upsample_param();
  // One factor is stored for both directions, so differing values for height and width cannot be
  // expressed and are refused.
  JFW_REFUSE_UNLESS(p.has_scale() ||
                    (p.has_scale_h() && p.has_scale_w() && p.scale_h() == p.scale_w()))
      << where(lp) << ": one scale, or scale_h equal to scale_w, is needed";
  scale_ = p.has_scale() ? p.scale() : p.scale_h();
  // unpool reads the mask at the same flat index as the data, which is meaningful just for equal
  // shapes.
  JFW_REFUSE_UNLESS(bottom[1]->shape() == bottom[0]->shape())
      << where(lp) << ": the mask " << bottom[1]->shape_string() << " differs from the data "
      << bottom[0]->shape_string();
  top[0]->Reshape(enlarged(lp, *bottom[0], scale_));
}

namespace {

void unpool(const Blob<float>& in, const Blob<float>& mask, Blob<float>& out, int s) {
  const int64_t w = out.shape(3);
  gather_elements(
      in, out,
      [&](int64_t k) {
        // Works backwards from the output: each position has one candidate, the input whose block
        // covers it, and takes it if that input's mask names this very position. A mask value
        // pointing outside its own block therefore places nothing.
        const int64_t src = block_source(in, out, k, s);
        // Counting restarts for every channel. With a 2 x 2 input and s 2, input (0, 1) with mask
        // 7 lands in row 1, column 3; positions 2, 3 and 6 of its block become 0.
        const int64_t plane = k % (out.shape(2) * w);
        // The mask names the target as a flat index in the output plane,
        // compared as the chip does, in float.
        return static_cast<float>(value_at(mask, src)) == static_cast<float>(plane) ? src : -1;
      },
      [&](int64_t k) { write_value(out, k, 0); });
}

}  // namespace

template <typename Dtype>
void UpsampleLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // Relies on the scale_ and the top shape left by Reshape, which must have run first. Neither
  // depends on blob contents, so no second Reshape is needed as in Pad.
  unpool(*bottom[0], *bottom[1], *top[0], scale_);
}

template <typename Dtype>
void UpsampleLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  unpool(*bottom[0], *bottom[1], *top[0], scale_);
}

template class UpsampleLayer<float>;

template <typename Dtype>
void UpsampleCopyLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  top[0]->Reshape(enlarged(this->layer_param_, *bottom[0],
                           this->layer_param_.upsamplecopy_param().scale()));
}

template <typename Dtype>
void UpsampleCopyLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const int s = this->layer_param_.upsamplecopy_param().scale();
  // Dividing the row and column by s stays inside the input, so there is no position to fill and
  // the second function is empty.
  gather_elements(
      *bottom[0], *top[0], [&](int64_t k) { return block_source(*bottom[0], *top[0], k, s); },
      [](int64_t) {});
}

template <typename Dtype>
void UpsampleCopyLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  // Elements are copied without arithmetic, so the fixed-point road can share the float one.
  Forward_cpu(bottom, top);
}

template class UpsampleCopyLayer<float>;

}  // namespace jfw
