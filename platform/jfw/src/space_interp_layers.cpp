// Forwards of the batch/space and depth/space moves and of the resize layer.
// The moves copy elements in the blobs' own width (float or 8-bit alike), so
// they are exact; the resize computes what the chip's kernels do for each
// method (nearest: the source index floor(dst * in / out) in single
// precision, or dst / ratio for a whole ratio; bilinear on clamped source
// coordinates).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "layout_moves.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

int checked_int(int64_t v, const LayerParameter& p, const char* what) {
  JFW_REFUSE_UNLESS(v >= 1 && v <= INT_MAX)
      << where(p) << ": " << what << " " << v << " is out of range";
  return static_cast<int>(v);
}

// out[k] = in[source(k)] in the element width of the blobs; a negative
// source writes zero (a padded position).
template <typename F>
void move_elements(const Blob<float>& in, Blob<float>& out, const LayerParameter& p, F source) {
  check_same_width(p, in, out);
  gather_elements(in, out, source);
}

struct Nchw {
  int64_t n, c, h, w;
};

Nchw split_index(int64_t k, const std::vector<int>& s) {
  Nchw i;
  i.w = k % s[3];
  k /= s[3];
  i.h = k % s[2];
  k /= s[2];
  i.c = k % s[1];
  i.n = k / s[1];
  return i;
}

int64_t flat(const std::vector<int>& s, int64_t n, int64_t c, int64_t h, int64_t w) {
  return ((n * s[1] + c) * s[2] + h) * s[3] + w;
}

// Two block sizes of at least 1 and four edge amounts of at least 0.
void block_operands(const LayerParameter& p, const Blob<float>& in, int blocks, int edges,
                    const char* edge_name) {
  JFW_REFUSE_UNLESS(in.num_axes() == 4)
      << where(p) << ": " << in.num_axes()
      << " axes; the layer moves blocks of a 4-axis [N, C, H, W] input";
  JFW_REFUSE_UNLESS(blocks == 2 && edges == 4)
      << where(p) << ": " << blocks << " block sizes and " << edges << " " << edge_name
      << "; the layer takes exactly 2 and 4";
}

}  // namespace

// [bh * bw * N, C, H, W] to [N, C, H * bh - top - bottom, W * bw - left - right];
// batch item (i * bw + j) * N + n fills the block positions (i, j).
template <typename Dtype>
void BatchToSpaceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const BatchToSpaceParameter& p = lp.batch_to_space_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": " << bottom.size() << " bottoms; it takes one";
  block_operands(lp, *bottom[0], p.blocks_size(), p.crops_size(), "crops");
  const int64_t bh = p.blocks(0), bw = p.blocks(1);
  JFW_REFUSE_UNLESS(bh >= 1 && bw >= 1) << where(lp) << ": block sizes " << bh << " x " << bw;
  for (int i = 0; i < 4; ++i)
    JFW_REFUSE_UNLESS(p.crops(i) >= 0) << where(lp) << ": crop " << p.crops(i) << " is negative";
  const std::vector<int>& s = bottom[0]->shape();
  JFW_REFUSE_UNLESS(s[0] % (bh * bw) == 0)
      << where(lp) << ": a batch of " << s[0] << " is not a multiple of the " << bh * bw
      << " block positions";
  const std::vector<int> shape = {
      static_cast<int>(s[0] / (bh * bw)), s[1],
      checked_int(s[2] * bh - p.crops(0) - p.crops(1), lp, "cropped height"),
      checked_int(s[3] * bw - p.crops(2) - p.crops(3), lp, "cropped width")};
  top[0]->Reshape(shape);
}

namespace {

template <typename Layer>
void batch_to_space(const Layer& layer, const Blob<float>& in, Blob<float>& out) {
  const LayerParameter& lp = layer.layer_param();
  const BatchToSpaceParameter& p = lp.batch_to_space_param();
  const int64_t bh = p.blocks(0), bw = p.blocks(1), top = p.crops(0), left = p.crops(2);
  const std::vector<int> is = in.shape(), os = out.shape();
  move_elements(in, out, lp, [&](int64_t k) {
    const Nchw o = split_index(k, os);
    const int64_t y = o.h + top, x = o.w + left;
    const int64_t item = ((y % bh) * bw + x % bw) * os[0] + o.n;
    return flat(is, item, o.c, y / bh, x / bw);
  });
}

}  // namespace

template <typename Dtype>
void BatchToSpaceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  batch_to_space(*this, *bottom[0], *top[0]);
}

template <typename Dtype>
void BatchToSpaceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  batch_to_space(*this, *bottom[0], *top[0]);
}

template class BatchToSpaceLayer<float>;

// [N, C, H, W] padded to [N, C, Hp, Wp], then the block position (i, j)
// moved to batch item (i * bw + j) * N + n of [bh * bw * N, C, Hp / bh, Wp / bw].
template <typename Dtype>
void SpaceToBatchLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SpaceToBatchParameter& p = lp.space_to_batch_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": " << bottom.size() << " bottoms; it takes one";
  block_operands(lp, *bottom[0], p.blocks_size(), p.pads_size(), "pads");
  const int64_t bh = p.blocks(0), bw = p.blocks(1);
  JFW_REFUSE_UNLESS(bh >= 1 && bw >= 1) << where(lp) << ": block sizes " << bh << " x " << bw;
  const std::vector<int>& s = bottom[0]->shape();
  const int64_t hp = s[2] + int64_t(p.pads(0)) + p.pads(1),
                wp = s[3] + int64_t(p.pads(2)) + p.pads(3);
  JFW_REFUSE_UNLESS(hp % bh == 0 && wp % bw == 0)
      << where(lp) << ": the padded extents " << hp << " x " << wp
      << " do not divide by the blocks " << bh << " x " << bw;
  const std::vector<int> shape = {checked_int(s[0] * bh * bw, lp, "batch"), s[1],
                                  checked_int(hp / bh, lp, "height"),
                                  checked_int(wp / bw, lp, "width")};
  top[0]->Reshape(shape);
}

namespace {

template <typename Layer>
void space_to_batch(const Layer& layer, const Blob<float>& in, Blob<float>& out) {
  const LayerParameter& lp = layer.layer_param();
  const SpaceToBatchParameter& p = lp.space_to_batch_param();
  const int64_t bh = p.blocks(0), bw = p.blocks(1), top = p.pads(0), left = p.pads(2);
  const std::vector<int> is = in.shape(), os = out.shape();
  move_elements(in, out, lp, [&](int64_t k) -> int64_t {
    const Nchw o = split_index(k, os);
    const int64_t pos = o.n / is[0], n = o.n % is[0];
    const int64_t y = o.h * bh + pos / bw - top, x = o.w * bw + pos % bw - left;
    if (y < 0 || y >= is[2] || x < 0 || x >= is[3]) return -1;
    return flat(is, n, o.c, y, x);
  });
}

}  // namespace

template <typename Dtype>
void SpaceToBatchLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  space_to_batch(*this, *bottom[0], *top[0]);
}

template <typename Dtype>
void SpaceToBatchLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  space_to_batch(*this, *bottom[0], *top[0]);
}

template class SpaceToBatchLayer<float>;

namespace {

// The layer's geometry: the input and output as (N, C, H, W) with the
// strides of their layouts, and which side holds the blocks in channels.
struct DepthGeometry {
  int64_t n, cs, hs, ws, bh, bw;  // the small-spatial side: cs * bh * bw channels, hs x ws
  bool in_nchw, out_nchw, inversed, crd;
};

DepthGeometry depth_geometry(const LayerParameter& lp, const Blob<float>& in) {
  const DepthToSpaceParameter& p = lp.depth_to_space_param();
  JFW_REFUSE_UNLESS(p.block_sizes_size() == 2)
      << where(lp) << ": " << p.block_sizes_size() << " block sizes; the layer takes two";
  JFW_REFUSE_UNLESS(in.num_axes() == 4)
      << where(lp) << ": " << in.num_axes() << " axes; the layer takes 4";
  DepthGeometry g;
  g.bh = p.block_sizes(0);
  g.bw = p.block_sizes(1);
  JFW_REFUSE_UNLESS(g.bh >= 1 && g.bw >= 1)
      << where(lp) << ": block sizes " << g.bh << " x " << g.bw;
  g.in_nchw = p.in_is_nchw();
  g.out_nchw = p.out_is_nchw();
  g.inversed = p.is_inversed();
  g.crd = p.mode() != 0;
  const std::vector<int>& s = in.shape();
  const int64_t c = g.in_nchw ? s[1] : s[3], h = g.in_nchw ? s[2] : s[1],
                w = g.in_nchw ? s[3] : s[2];
  g.n = s[0];
  if (g.inversed) {
    JFW_REFUSE_UNLESS(h % g.bh == 0 && w % g.bw == 0)
        << where(lp) << ": " << h << " x " << w << " does not divide by the blocks " << g.bh
        << " x " << g.bw;
    g.cs = c, g.hs = h / g.bh, g.ws = w / g.bw;
  } else {
    JFW_REFUSE_UNLESS(c % (g.bh * g.bw) == 0)
        << where(lp) << ": " << c << " channels do not divide by " << g.bh * g.bw;
    g.cs = c / (g.bh * g.bw), g.hs = h, g.ws = w;
  }
  return g;
}

// Flat index of (n, c, h, w) in a tensor of those extents laid out NCHW or NHWC.
int64_t at(bool nchw, int64_t C, int64_t H, int64_t W, int64_t n, int64_t c, int64_t h, int64_t w) {
  return nchw ? ((n * C + c) * H + h) * W + w : ((n * H + h) * W + w) * C + c;
}

template <typename Layer>
void depth_to_space(const Layer& layer, const Blob<float>& in, Blob<float>& out) {
  const LayerParameter& lp = layer.layer_param();
  const DepthGeometry g = depth_geometry(lp, in);
  const int64_t C = g.cs * g.bh * g.bw, H = g.hs * g.bh, W = g.ws * g.bw;
  // Channel of the small side of block offset (i, j): CRD keeps the
  // channel outermost, DCR the block offset.
  const auto small_channel = [&](int64_t c, int64_t i, int64_t j) {
    return g.crd ? (c * g.bh + i) * g.bw + j : (i * g.bw + j) * g.cs + c;
  };
  move_elements(in, out, lp, [&](int64_t k) {
    if (!g.inversed) {
      // Output (n, c, y, x) of the big side from input channel of (y % bh, x % bw).
      int64_t rest = k, n, c, y, x;
      if (g.out_nchw) {
        x = rest % W, rest /= W, y = rest % H, rest /= H, c = rest % g.cs, n = rest / g.cs;
      } else {
        c = rest % g.cs, rest /= g.cs, x = rest % W, rest /= W, y = rest % H, n = rest / H;
      }
      return at(g.in_nchw, C, g.hs, g.ws, n, small_channel(c, y % g.bh, x % g.bw), y / g.bh,
                x / g.bw);
    }
    int64_t rest = k, n, ch, h, w;
    if (g.out_nchw) {
      w = rest % g.ws, rest /= g.ws, h = rest % g.hs, rest /= g.hs, ch = rest % C, n = rest / C;
    } else {
      ch = rest % C, rest /= C, w = rest % g.ws, rest /= g.ws, h = rest % g.hs, n = rest / g.hs;
    }
    int64_t c, i, j;
    if (g.crd) {
      c = ch / (g.bh * g.bw), i = ch / g.bw % g.bh, j = ch % g.bw;
    } else {
      c = ch % g.cs, i = ch / g.cs / g.bw, j = ch / g.cs % g.bw;
    }
    return at(g.in_nchw, g.cs, H, W, n, c, h * g.bh + i, w * g.bw + j);
  });
}

}  // namespace

template <typename Dtype>
void DepthToSpaceLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": " << bottom.size() << " bottoms; it takes one";
  const DepthGeometry g = depth_geometry(lp, *bottom[0]);
  int64_t c = g.cs, h = g.hs * g.bh, w = g.ws * g.bw;
  if (g.inversed) c = g.cs * g.bh * g.bw, h = g.hs, w = g.ws;
  const int C = checked_int(c, lp, "channels"), H = checked_int(h, lp, "height"),
            W = checked_int(w, lp, "width");
  top[0]->Reshape(g.out_nchw ? std::vector<int>{bottom[0]->shape(0), C, H, W}
                             : std::vector<int>{bottom[0]->shape(0), H, W, C});
}

template <typename Dtype>
void DepthToSpaceLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  depth_to_space(*this, *bottom[0], *top[0]);
}

template <typename Dtype>
void DepthToSpaceLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  depth_to_space(*this, *bottom[0], *top[0]);
}

template class DepthToSpaceLayer<float>;

// The output's height and width: `height` and `width` when both are given,
// else the input's times `zoom_factor`. A shape from a second bottom and
// pads are not computed here (the chip's kernels take neither pads).
template <typename Dtype>
void InterpLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const InterpParameter& p = lp.interp_param();
  JFW_REFUSE_UNLESS(bottom.size() == 1)
      << where(lp) << ": the output shape from a second bottom is not computed by this library";
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4)
      << where(lp) << ": " << bottom[0]->num_axes() << " axes; the layer resizes axes 2 and 3 of 4";
  JFW_REFUSE_UNLESS(p.pad_beg() == 0 && p.pad_end() == 0)
      << where(lp) << ": pads " << p.pad_beg() << " and " << p.pad_end()
      << " are not computed by this library";
  std::vector<int> shape = bottom[0]->shape();
  if (p.height() > 0 && p.width() > 0) {
    shape[2] = p.height();
    shape[3] = p.width();
  } else {
    JFW_REFUSE_UNLESS(p.zoom_factor() >= 1)
        << where(lp) << ": neither height and width nor a zoom factor";
    shape[2] = checked_int(int64_t(shape[2]) * p.zoom_factor(), lp, "height");
    shape[3] = checked_int(int64_t(shape[3]) * p.zoom_factor(), lp, "width");
  }
  top[0]->Reshape(shape);
}

namespace {

// Nearest source index along one axis; `whole` when both axes enlarge by
// whole ratios (the chip then replicates, else it maps every axis in float).
int64_t nearest(int64_t dst, int in, int out, bool whole) {
  if (whole) return dst / (out / in);
  const float scale = static_cast<float>(in) / static_cast<float>(out);
  const int64_t s = static_cast<int64_t>(std::floor(static_cast<float>(dst) * scale));
  return std::min<int64_t>(std::max<int64_t>(s, 0), in - 1);
}

// Clamped source coordinate of a bilinear resize along one axis.
float bilinear_source(int64_t dst, int in, int out, bool align_scale) {
  float s;
  if (align_scale) {
    const float scale = out < 2 ? 0.0f : static_cast<float>(in - 1) / static_cast<float>(out - 1);
    s = static_cast<float>(dst) * scale;
  } else {
    const float scale = static_cast<float>(in) / static_cast<float>(out);
    s = (static_cast<float>(dst) + 0.5f) * scale - 0.5f;
  }
  return std::min(std::max(s, 0.0f), static_cast<float>(in - 1));
}

void resize_nearest(const LayerParameter& lp, const Blob<float>& in, Blob<float>& out) {
  const std::vector<int> is = in.shape(), os = out.shape();
  const bool whole = os[2] % is[2] == 0 && os[3] % is[3] == 0;
  move_elements(in, out, lp, [&](int64_t k) {
    const Nchw o = split_index(k, os);
    return flat(is, o.n, o.c, nearest(o.h, is[2], os[2], whole), nearest(o.w, is[3], os[3], whole));
  });
}

}  // namespace

// Float: method 5 nearest; 3 and 7 nearest for whole ratios only (the
// chip computes no other case of them); 0 bilinear with the corners
// aligned, 4 bilinear aligned by align_corners, else by pixel centres.
template <typename Dtype>
void InterpLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const InterpParameter& p = lp.interp_param();
  const Blob<float>& in = *bottom[0];
  Blob<float>& out = *top[0];
  const std::vector<int> is = in.shape(), os = out.shape();
  const int method = p.method();
  if (method == 3 || method == 5 || method == 7) {
    JFW_REFUSE_UNLESS(method == 5 ||
                      (os[2] % is[2] == 0 && os[3] % is[3] == 0 && p.align_corners() == 0))
        << where(lp) << ": method " << method << " resizes by whole ratios only";
    resize_nearest(lp, in, out);
    return;
  }
  JFW_REFUSE_UNLESS(method == 0 || method == 4)
      << where(lp) << ": interpolation method " << method << " is not computed";
  const bool align = method == 0 || p.align_corners() != 0;
  const float* x = in.cpu_data<float>();
  float* y = out.mutable_cpu_data<float>();
  for (int64_t k = 0; k < out.count(); ++k) {
    const Nchw o = split_index(k, os);
    const float sy = bilinear_source(o.h, is[2], os[2], align);
    const float sx = bilinear_source(o.w, is[3], os[3], align);
    const int64_t y0 = static_cast<int64_t>(std::floor(sy)),
                  x0 = static_cast<int64_t>(std::floor(sx));
    const int64_t y1 = std::min<int64_t>(y0 + 1, is[2] - 1),
                  x1 = std::min<int64_t>(x0 + 1, is[3] - 1);
    const float fy = sy - static_cast<float>(y0), fx = sx - static_cast<float>(x0);
    const float tl = x[flat(is, o.n, o.c, y0, x0)], tr = x[flat(is, o.n, o.c, y0, x1)];
    const float bl = x[flat(is, o.n, o.c, y1, x0)], br = x[flat(is, o.n, o.c, y1, x1)];
    const float t = tl + (tr - tl) * fx, b = bl + (br - bl) * fx;
    y[k] = t + (b - t) * fy;
  }
}

// The 8-bit road always resizes by nearest neighbour (method 5).
template <typename Dtype>
void InterpLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  resize_nearest(this->layer_param_, *bottom[0], *top[0]);
}

template class InterpLayer<float>;

}  // namespace jfw
