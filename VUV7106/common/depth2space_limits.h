// The limits of the depth-to-space kernels (depth-to-space, reorg and
// batch-to-space) a layer can break, one definition for the kernels'
// assertions (nodechip_depth2space.cpp) and for the compiler's layers, which
// refuse a size past them naming the node.
#ifndef DEPTH2SPACE_LIMITS_H_
#define DEPTH2SPACE_LIMITS_H_

#include <cstdint>

#include "gdma_cmd_format.h"

namespace depth2space_limits {

// A third of a lane's 262144 bytes, on a 64-byte boundary: one of the three
// buffers the NCHW column-row-depth form rotates.
inline constexpr int64_t kBufferBytes = 262144 / 3 / 64 * 64;

// That form loads the input rows of the bw channels of an output channel
// side by side: one such row of bw x w elements of `bytes` each must fit a
// buffer, and a copy command's 16-bit W field (8-bit rows pass it first).
inline constexpr bool crd_row_fits(int64_t bw, int64_t w, int bytes) {
  const int64_t eu = 64 / bytes;
  return bw * w <= 65535 && kBufferBytes / ((bw * w + eu - 1) / eu * eu) / bytes > 0;
}

// The NCHW depth-column-row space-to-depth form (and the reorg layer's
// reverse 0, which reads its input as such a space-to-depth input) keeps, in
// half a lane, at least one input row of w elements beside its output row of
// w / bw.
inline constexpr int64_t kHalfBytes = 262144 / 2;
inline constexpr bool dcr_row_fits(int64_t w, int64_t bw, int bytes) {
  const int64_t eu = 64 / bytes;
  if (bw <= 0) return false;
  return ((w + eu - 1) / eu * eu + (w / bw + eu - 1) / eu * eu) * bytes <= kHalfBytes;
}

// A reorg by a bh x bw block moves whole groups of bh x bw channels either
// way: another channel count would leave output elements unwritten.
inline constexpr bool reorg_channels_fit(int64_t channels, int64_t bh, int64_t bw) {
  return bh > 0 && bw > 0 && channels >= 0 && channels % (bh * bw) == 0;
}

// The local space-to-depth (reverse 0) leaves its output in phase blocks
// that are the output's own layout only for one item over whole lane rounds
// of channels (of `lanes` lanes) and whole blocks of rows and columns.
inline constexpr bool reorg_local_s2d_fits(int64_t n, int64_t c, int64_t h, int64_t w,
                                           int64_t stride, int64_t lanes) {
  return stride > 0 && lanes > 0 && n == 1 && c % lanes == 0 && h % stride == 0 && w % stride == 0;
}

// Batch-to-space lays the bw block columns of at least one element side by
// side in one of three buffers of a lane (kBufferBytes, 64 bytes an element
// column): at most 1365 block columns.
inline constexpr bool batch2space_block_fits(int64_t bw) {
  return bw > 0 && kBufferBytes / bw / 64 >= 1;
}

// The other forms (NHWC on either side, and NCHW DCR depth-to-space or CRD
// space-to-depth) copy one block offset at a time, a DMA whose column stride
// is the small side's channels Cs x bh x bw in NHWC (1 in NCHW) and the big
// side's Cs x bw in NHWC (bw in NCHW): each carries up to
// MAX_WSTRIDE_BYTE_LEN bytes.
inline constexpr bool general_form_fits(int64_t cs, int64_t bh, int64_t bw, bool small_nchw,
                                        bool big_nchw, int bytes) {
  const int64_t small_stride = small_nchw ? 1 : cs * bh * bw;
  const int64_t big_stride = (big_nchw ? 1 : cs) * bw;
  return small_stride * bytes <= MAX_WSTRIDE_BYTE_LEN && big_stride * bytes <= MAX_WSTRIDE_BYTE_LEN;
}

}  // namespace depth2space_limits

#endif  // DEPTH2SPACE_LIMITS_H_
