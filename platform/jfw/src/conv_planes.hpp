// The sums of products of a convolution, one output plane at a time, for the
// float and the fixed-point forwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace jfw {

// The geometry of a convolution over three spatial axes (depth 1 for 2-D).
struct ConvShape {
  int64_t x[3], y[3];
  int kernel[3], stride[3], dilation[3], lead[3];
  int n, c, oc, group;
};

// The geometry from a convolution layer's window, the input's and output's
// spatial extents, batch, channels and groups.
template <typename Window>
ConvShape conv_shape(const Window& win, const int64_t* x, const int64_t* y, int n, int c, int oc,
                     int group) {
  ConvShape cs;
  for (int a = 0; a < 3; ++a) {
    cs.x[a] = x[a], cs.y[a] = y[a];
    cs.kernel[a] = win.kernel[a], cs.stride[a] = win.stride[a];
    cs.dilation[a] = win.dilation[a], cs.lead[a] = win.lead[a];
  }
  cs.n = n, cs.c = c, cs.oc = oc, cs.group = group;
  return cs;
}

// out[j] += in[j * stride] * k over one output row; unit strides apart so
// that the common case vectorises.
template <typename V>
void add_row(V* __restrict out, const V* __restrict in, int64_t n, int64_t stride, V k) {
  if (stride == 1) {
    for (int64_t j = 0; j < n; ++j) out[j] += in[j] * k;
  } else {
    for (int64_t j = 0; j < n; ++j) out[j] += in[j * stride] * k;
  }
}

// Per input channel and kernel tap (in that order), the tap's weight times
// the rows of input it meets, over the output positions whose window holds
// the tap: each output element sees the very sequence of additions that a
// loop over its own window makes, so float sums round the same. A is the
// accumulator; V, when narrower (int32_t partial sums of up to
// `channels_per_part` channels that cannot overflow it), is added into A
// block by block. finish(output index, o, sum) gets each sum in output order.
template <typename A, typename V, typename Start, typename Finish>
void convolve_planes(const ConvShape& s, const V* x, const V* k, int64_t channels_per_part,
                     Start start, Finish finish) {
  constexpr bool direct = std::is_same_v<A, V>;
  const int icg = s.c / s.group, ocg = s.oc / s.group;
  const int64_t in_plane = s.x[0] * s.x[1] * s.x[2], out_plane = s.y[0] * s.y[1] * s.y[2];
  const int64_t taps = int64_t(s.kernel[0]) * s.kernel[1] * s.kernel[2];
  std::vector<A> acc(static_cast<size_t>(out_plane));
  std::vector<V> part(direct ? 0 : static_cast<size_t>(out_plane));
  for (int b = 0; b < s.n; ++b) {
    for (int o = 0; o < s.oc; ++o) {
      const int g = o / ocg;
      std::fill(acc.begin(), acc.end(), start(o));
      V* sums = nullptr;
      if constexpr (direct) sums = acc.data();
      for (int ci = 0; ci < icg; ++ci) {
        if constexpr (!direct) {
          if (ci % channels_per_part == 0) std::fill(part.begin(), part.end(), V(0));
          sums = part.data();
        }
        const int64_t in_base = (int64_t(b) * s.c + g * icg + ci) * in_plane;
        const int64_t w_base = (int64_t(o) * icg + ci) * taps;
        for (int t = 0; t < s.kernel[0]; ++t) {
          for (int u = 0; u < s.kernel[1]; ++u) {
            for (int v = 0; v < s.kernel[2]; ++v) {
              const V kv = k[w_base + (int64_t(t) * s.kernel[1] + u) * s.kernel[2] + v];
              // Output columns j whose input column j * stride + off lies inside.
              const int64_t off = int64_t(v) * s.dilation[2] - s.lead[2];
              const int64_t st = s.stride[2];
              const int64_t j0 = off >= 0 ? 0 : (-off + st - 1) / st;
              const int64_t last = s.x[2] - 1 - off;
              const int64_t j1 = last < 0 ? 0 : std::min<int64_t>(s.y[2], last / st + 1);
              if (j0 >= j1) continue;
              for (int64_t z = 0; z < s.y[0]; ++z) {
                const int64_t zi = z * s.stride[0] - s.lead[0] + int64_t(t) * s.dilation[0];
                if (zi < 0 || zi >= s.x[0]) continue;
                for (int64_t i = 0; i < s.y[1]; ++i) {
                  const int64_t hi = i * s.stride[1] - s.lead[1] + int64_t(u) * s.dilation[1];
                  if (hi < 0 || hi >= s.x[1]) continue;
                  add_row(sums + (z * s.y[1] + i) * s.y[2] + j0,
                          x + in_base + (zi * s.x[1] + hi) * s.x[2] + j0 * st + off, j1 - j0, st,
                          kv);
                }
              }
            }
          }
        }
        if constexpr (!direct) {
          if ((ci + 1) % channels_per_part == 0 || ci + 1 == icg) {
            for (int64_t p = 0; p < out_plane; ++p) acc[p] += part[p];
          }
        }
      }
      const int64_t at = (int64_t(b) * s.oc + o) * out_plane;
      for (int64_t p = 0; p < out_plane; ++p) finish(at + p, o, acc[p]);
    }
  }
}

}  // namespace jfw
