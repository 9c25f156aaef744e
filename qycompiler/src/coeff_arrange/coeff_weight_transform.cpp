/*
 * Reorders convolution, fully connected, Winograd, 3-D and LSTM coefficients into interleaved
 * layouts; only the float Winograd path computes new values. The transforms walk logical indices,
 * derive one source and one destination position, and write to a buffer the caller has sized,
 * which must not overlap the source. Where a layout rounds a channel count up, the padding slots
 * keep what dst held, except in the 8-bit Winograd layout 2, the Winograd biases and the LSTM
 * transfer, which write zeros. The functions share index helpers but no mutable state, so their
 * calls need no particular order.
 */
#include "coeff_arrange/coeff_weight_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Rounds the quotient up for a >= 0 and b > 0: cdiv(5, 4) is 8 / 4 = 2, and cdiv(0, b) stays 0.
int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
// The multiple m need not be a power of two; round_up(5, 4) is 8, while an exact multiple comes
// back unchanged.
int64_t round_up(int64_t a, int64_t m) { return cdiv(a, m) * m; }

// Element i of src to element j of dst, `size` bytes each.
inline void move_elem(void* dst, int64_t j, const void* src, int64_t i, int64_t size) {
  // Indices count elements and are scaled to bytes here. Going through memcpy keeps the bits as
  // they are and asks no alignment of either buffer.
  memcpy(static_cast<char*>(dst) + j * size, static_cast<const char*>(src) + i * size, size);
}

// dst (cols x rows) = src (rows x cols) transposed, in square tiles so that
// both sides stay in cache (a fully connected weight can be hundreds of MB).
template <typename T>
void transpose_elems(T* dst, const T* src, int64_t rows, int64_t cols) {
  constexpr int64_t kTile = 64;
  for (int64_t i0 = 0; i0 < cols; i0 += kTile) {
    // The last tile is cut at the edge, so sizes that are no multiple of 64 need no separate pass.
    const int64_t i1 = std::min(cols, i0 + kTile);
    for (int64_t j0 = 0; j0 < rows; j0 += kTile) {
      const int64_t j1 = std::min(rows, j0 + kTile);
      for (int64_t i = i0; i < i1; ++i) {
        // With rows = 2 and cols = 3, the element at row 1, column 0 moves from src[3] to dst[1].
        for (int64_t j = j0; j < j1; ++j) dst[i * rows + j] = src[j * cols + i];
      }
    }
  }
}

#if defined(__SSE2__)
// A 4 x 4 block of 32-bit words through integer shuffles, which move bits
// only (a float's NaN payload stays as it is).
inline void transpose_4x4_words(uint32_t* dst, int64_t dst_stride, const uint32_t* src,
                                int64_t src_stride) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + src_stride));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * src_stride));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * src_stride));
  // The low unpack yields a0 b0 a1 b1 and c0 d0 c1 d1. Joining their low 64-bit halves below gives
  // a0 b0 c0 d0, the first column of the source as the first row of the result; the high halves
  // give the second.
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
  const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(ab_lo, cd_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dst_stride), _mm_unpackhi_epi64(ab_lo, cd_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * dst_stride),
                   _mm_unpacklo_epi64(ab_hi, cd_hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * dst_stride),
                   _mm_unpackhi_epi64(ab_hi, cd_hi));
}

// 32-bit weights (every float FC layer): whole tiles in 4 x 4 register
// blocks, about twice as fast as one word at a time on a 400 MB weight; the
// tiles at the edges element by element.
template <>
void transpose_elems<uint32_t>(uint32_t* dst, const uint32_t* src, int64_t rows, int64_t cols) {
  // Has to stay a multiple of 4, since the block loops below step by 4 and would otherwise run
  // past the tile.
  constexpr int64_t kTile = 128;
  for (int64_t i0 = 0; i0 < cols; i0 += kTile) {
    const int64_t i1 = std::min(cols, i0 + kTile);
    for (int64_t j0 = 0; j0 < rows; j0 += kTile) {
      const int64_t j1 = std::min(rows, j0 + kTile);
      // A cut tile may have a side that is no multiple of 4. With cols = 130 the second tile is 2
      // wide, and a 4 x 4 block there would cross into the neighbouring row or leave the buffer.
      if (i1 - i0 == kTile && j1 - j0 == kTile) {
        for (int64_t i = i0; i < i1; i += 4) {
          for (int64_t j = j0; j < j1; j += 4) {
            transpose_4x4_words(dst + i * rows + j, rows, src + j * cols + i, cols);
          }
        }
        continue;
      }
      for (int64_t i = i0; i < i1; ++i) {
        for (int64_t j = j0; j < j1; ++j) dst[i * rows + j] = src[j * cols + i];
      }
    }
  }
}
#endif

// Bytes of an element type of the weight transforms, 0 for the others.
int64_t weight_elem_size(DATA_TYPE_T t) {
  // A result of 0 is the caller's sign to stop. DTYPE_BFP16 is among those types here, although
  // the 3-D layouts accept it.
  switch (t) {
    case DTYPE_FP32:
      return 4;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 2;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    default:
      return 0;
  }
}

// Winograd F(2x2, 3x3): U = G g G^T with every output summed in the order
// of the nine taps, so that the tiles are reproducible bit for bit.
void GKGt(float* dst, float* kernels, int count) {
  static const float G[4][3] = {
      {1.f, 0.f, 0.f}, {.5f, .5f, .5f}, {.5f, -.5f, .5f}, {0.f, 0.f, 1.f}};
  // Row 4a+b holds the products G[a][i] * G[b][j], which turns the two matrix products into one
  // dot product with the nine taps. For a = b = 1 each factor is .25, so output 5 is a quarter of
  // the sum of the taps. The matrix does not depend on the kernel and is built once per call.
  float M[16][9];
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M[4 * a + b][3 * i + j] = G[a][i] * G[b][j];
      }
    }
  }
  for (int64_t k = 0; k < count; ++k) {
    const float* g = kernels + 9 * k;
    for (int r = 0; r < 16; ++r) {
      float s = 0.f;
      // Float addition is not associative: reordering or vectorizing this sum could change the
      // last bits of a tile.
      for (int j = 0; j < 9; ++j) s += M[r][j] * g[j];
      dst[16 * k + r] = s;
    }
  }
}

// The body comes from the float and char specializations below. They differ in layout as well as
// in type: char also packs input channels in fours.
template <typename T>
void winograd_weight_transform_subfunc(const T* tiles, T* dst, int ic, int oc, int groups,
                                       int layout, int64_t lanes);

template <>
void winograd_weight_transform_subfunc<float>(const float* tiles, float* dst, int ic, int oc,
                                              int groups, int layout, int64_t lanes) {
  // Both divisions assume that groups divides the channel counts exactly.
  const int64_t ic_pg = ic / groups, oc_pg = oc / groups;
  int64_t stride;  // tile positions per input channel of a group
  if (layout == 1) {
    stride = oc_pg;
  } else if (layout == 2) {
    // Output channels are rounded up to full passes over the lanes: 10 channels on 8 lanes take 8
    // * 2 = 16 positions, while 5 channels take 5 * 1 = 5.
    stride = std::min(oc_pg, lanes) * cdiv(oc_pg, lanes);
  } else {
    return;
  }
  for (int64_t g = 0; g < groups; ++g) {
    for (int64_t o = 0; o < oc_pg; ++o) {
      for (int64_t c = 0; c < ic_pg; ++c) {
        // The source runs output channel first, the destination input channel first. With one
        // group, ic = 2, oc = 3 and layout 1, the tile for o = 2, c = 0 moves from tile 4 to tile
        // 2.
        memcpy(dst + ((g * ic_pg + c) * stride + o) * 16,
               tiles + ((g * oc_pg + o) * ic_pg + c) * 16, 16 * sizeof(float));
      }
    }
  }
}

template <>
void winograd_weight_transform_subfunc<char>(const char* tiles, char* dst, int ic, int oc,
                                             int groups, int layout, int64_t lanes) {
  const int64_t ic_pg = ic / groups, oc_pg = oc / groups;
  const int64_t i4 = cdiv(ic_pg, 4);
  if (layout == 1) {
    for (int64_t g = 0; g < groups; ++g) {
      // One group fills i4 * oc_pg blocks of 64 bytes, each holding 16 tile positions of 4 input
      // channels, which gives the step between groups in dst.
      tensor_1IC_to_4IC_transpose(static_cast<int>(oc_pg), static_cast<int>(ic_pg), 16,
                                  tiles + g * oc_pg * ic_pg * 16, dst + i4 * 64 * oc_pg * g);
    }
    return;
  }
  if (layout != 2) return;
  // L is the number of lanes in use and P the number of channels that each of them holds.
  const int64_t L = std::min(oc_pg, lanes), P = cdiv(oc_pg, lanes);
  // Zero-filled because the packing below skips the missing channels when ic_pg is no multiple of
  // 4; those bytes must reach dst as zeros. The size covers i4 * groups * oc_pg blocks of 64
  // bytes, as oc_pg never exceeds L * P.
  std::vector<char> tmp(i4 * groups * L * P * 256, 0);
  for (int64_t g = 0; g < groups; ++g) {
    tensor_1IC_to_4IC_transpose(static_cast<int>(oc_pg), static_cast<int>(ic_pg), 16,
                                tiles + g * oc_pg * ic_pg * 16, tmp.data() + g * i4 * oc_pg * 64);
    for (int64_t j = 0; j < L; ++j) {
      for (int64_t q = 0; q < i4; ++q) {
        for (int64_t m = 0; m < P; ++m) {
          // Channels are dealt round the lanes. With oc_pg = 10 and L = 8, lane 1 gets channels 1
          // and 9, while lane 2 gets channel 2 and then index 10, which does not exist and is
          // zeroed below.
          const int64_t o = j + m * L;
          // The order in dst is group, lane, input quad, pass, so all the data of one lane lies
          // together.
          char* to = dst + (((g * L + j) * i4 + q) * P + m) * 64;
          if (o < oc_pg) {
            memcpy(to, tmp.data() + ((g * i4 + q) * oc_pg + o) * 64, 64);
          } else {
            memset(to, 0, 64);
          }
        }
      }
    }
  }
}

// Grouped biases are laid out group by group with the group's own channel
// count, like the grouped weights.
template <typename T>
void winograd_bias_transform_subfunc(const T* src, T* dst, int oc, int groups, int64_t lanes) {
  const int64_t per = oc / groups;
  const int64_t L = std::min(per, lanes), P = cdiv(per, lanes);
  for (int64_t g = 0; g < groups; ++g) {
    for (int64_t j = 0; j < L; ++j) {
      for (int64_t m = 0; m < P; ++m) {
        // The same dealing as for the weights, so that a bias lands in the lane of its output
        // channel: with 10 channels on 8 lanes, dst[2] and dst[3] hold channels 1 and 9, and
        // dst[5] is zero.
        const int64_t ch = j + m * L;
        dst[(g * L + j) * P + m] = ch < per ? src[g * per + ch] : T(0);
      }
    }
  }
}

// The pair (n, R) of a batch interleave from a shape array.
int64_t batch_rest(const int* shape, int dims, int64_t* n) {
  int64_t e[4] = {1, 1, 1, 1};
  for (int i = 0; i < dims && i < 4; ++i) e[i] = shape[i];
  // Dimensions beyond the fourth fold into the last one, so shape {6, 3, 2, 2, 5} gives n = 6 and
  // a rest of 3 * 2 * 10 = 60.
  for (int i = 4; i < dims; ++i) e[3] *= shape[i];
  *n = e[0];
  return e[1] * e[2] * e[3];
}

void batch_interleave(int64_t n, int64_t rest, int64_t k, const void* src, void* dst,
                      int64_t size) {
  for (int64_t b = 0; b < n; ++b) {
    for (int64_t j = 0; j < rest; ++j) {
      // Batches b / k * k onward share a block in which k values of the same j sit side by side.
      // With n = 5, rest = 3 and k = 4, element 14 (b = 4, j = 2) goes to (1 * 3 + 2) * 4 = 20,
      // and dst must hold 24 elements, not 15.
      move_elem(dst, ((b / k) * rest + j) * k + b % k, src, b * rest + j, size);
    }
  }
}

// Bytes of one element of the 3-D layouts of the QY7104X classes; 0 for a
// type they do not take.
int64_t conv3d_elem_bytes(DATA_TYPE_T type) {
  // DTYPE_FP32 yields 0 as well, so callers have to handle float before they treat 0 as an error.
  switch (type) {
    case DTYPE_FP16:
    case DTYPE_BFP16:
      return 2;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Number of channel values stored side by side: at most 64 bytes' worth and never more than the
// chip's lanes. On 64 lanes a 2-byte type gives 32 and a 1-byte type 64. The result is 0 for other
// types and must be checked before it is used as a divisor.
int64_t conv3d_channel_run(const TPUInfo& chip, DATA_TYPE_T type) {
  const int64_t bytes = conv3d_elem_bytes(type);
  return bytes == 0 ? 0 : std::min<int64_t>(chip.get_npu_num(), 64 / bytes);
}

void conv_weight_transform(const std::vector<int>& shape, const void* src, void* dst,
                           DATA_TYPE_T type) {
  const int64_t N = shape[0], C = shape[1], H = shape[2], W = shape[3];
  const int64_t hw = H * W;
  // An empty weight returns before the type is looked at, so even an unsupported type passes here.
  if (N * C * hw <= 0) return;
  const int64_t size = weight_elem_size(type);
  if (size == 0) QY_FATAL_NO_TRACE("wrong conv weight data type");
  // Input channels pad to pairs for 4-byte and to fours for 1-byte elements; 2-byte ones stay
  // unpadded. N = 3 becomes 4, 4 and 3.
  const int64_t np = size == 4 ? round_up(N, 2) : size == 1 ? round_up(N, 4) : N;
  for (int64_t o = 0; o < C; ++o) {
    for (int64_t c = 0; c < N; ++c) {
      for (int64_t p = 0; p < hw; ++p) {
        // Source order is [C][N][hw], and the destination puts the input channel innermost. For
        // FP32 with N = 3 and hw = 4, channel c = 2 at p = 1 of the first output moves from 9 to 1
        // * 4 + 2 = 6.
        move_elem(dst, (o * hw + p) * np + c, src, (o * N + c) * hw + p, size);
      }
    }
  }
}

void conv_to_fc_weight_transform(const std::vector<int>& shape, const void* src, void* dst,
                                 DATA_TYPE_T type) {
  const int64_t N = shape[0], C = shape[1], H = shape[2], W = shape[3];
  const int64_t hw = H * W;
  if (N * C * hw <= 0) return;
  if (type != DTYPE_FP32) QY_FATAL_NO_TRACE("wrong conv weight data type");
  // Must equal the FP32 padding of conv_weight_transform, whose output is the input here; a
  // different width would read the padding as weights.
  const int64_t np = round_up(N, 2);
  for (int64_t o = 0; o < C; ++o) {
    for (int64_t c = 0; c < N; ++c) {
      for (int64_t p = 0; p < hw; ++p) {
        // Undoes the interleave and transposes in one step, giving N * hw rows of C columns. With
        // N = 3, hw = 4 and C = 2, the value at src[6] (c = 2, p = 1, o = 0) goes to dst[18].
        move_elem(dst, (c * hw + p) * C + o, src, (o * hw + p) * np + c, 4);
      }
    }
  }
}

void fc_weight_transpose(void* dst, const void* src, int rows, int cols, DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32:
      // Types are moved as unsigned words of the same width, so no value is converted; the 32-bit
      // case takes the SSE2 version where there is one.
      transpose_elems(static_cast<uint32_t*>(dst), static_cast<const uint32_t*>(src), rows, cols);
      break;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      transpose_elems(static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(src), rows, cols);
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      transpose_elems(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), rows, cols);
      break;
    default:
      QY_FATAL_NO_TRACE("wrong fc weight data type");
  }
}

void winograd_weight_transform(const TPUInfo& chip, const void* src, void* dst, int ic, int oc,
                               int groups, int layout, DATA_TYPE_T type) {
  const int64_t lanes = chip.get_npu_num();
  // 16-bit tiles have no layout; they stop here rather than leave zeros.
  if (type != DTYPE_FP32 && type != DTYPE_INT8 && type != DTYPE_UINT8) {
    QY_FATAL_NO_TRACE("wrong conv weight data type");
  }
  // The cast comes first so that ic * oc is formed in 64 bits.
  const int64_t kernels = static_cast<int64_t>(ic) * oc / groups;
  std::vector<float> work(kernels * 16, 0.f);
  if (type == DTYPE_FP32) {
    // A float source holds 9 taps per kernel, expanded here to 16 values. GKGt only reads its
    // input, which is why casting const away does no harm.
    GKGt(work.data(), const_cast<float*>(static_cast<const float*>(src)),
         static_cast<int>(kernels));
    winograd_weight_transform_subfunc<float>(work.data(), static_cast<float*>(dst), ic, oc, groups,
                                             layout, lanes);
  } else {
    // An 8-bit source is expected as finished 16-value tiles, since it goes straight to the layout
    // step without GKGt.
    winograd_weight_transform_subfunc<char>(static_cast<const char*>(src), static_cast<char*>(dst),
                                            ic, oc, groups, layout, lanes);
  }
}

void winograd_bias_transform(const TPUInfo& chip, const void* src, void* dst, int oc, int groups,
                             DATA_TYPE_T type) {
  const int64_t lanes = chip.get_npu_num();
  switch (type) {
    case DTYPE_FP32:
      winograd_bias_transform_subfunc(static_cast<const float*>(src), static_cast<float*>(dst), oc,
                                      groups, lanes);
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      winograd_bias_transform_subfunc(static_cast<const char*>(src), static_cast<char*>(dst), oc,
                                      groups, lanes);
      break;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      // Only bits are moved, so short serves for half floats too; the padding's zero bits also
      // read as 0.0 there.
      winograd_bias_transform_subfunc(static_cast<const short*>(src), static_cast<short*>(dst), oc,
                                      groups, lanes);
      break;
    default:
      QY_FATAL_NO_TRACE("wrong conv bias data type");
  }
}

void caffe_lstm_coeff_transfer(float* dst, const float* src, int rows, int hidden,
                               int hidden_padded) {
  const int64_t width = 4LL * hidden_padded;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t j = 0; j < width; ++j) {
      // Each 32 columns hold 8 units from each of the four source parts in turn. For hidden = 10
      // and hidden_padded = 16, column 41 gives u = 9 and q = 1, read from source row 19; column
      // 42 gives u = 10 and becomes zero. Only a hidden_padded that is a multiple of 8 and at
      // least hidden has room for all units.
      const int64_t u = 8 * (j / 32) + j % 8;
      const int64_t q = (j / 8) % 4;
      dst[r * width + j] = u < hidden ? src[(q * hidden + u) * rows + r] : 0.f;
    }
  }
}

void tensor_1IC_to_4IC(int n, int c, int hw, const char* src, char* dst) {
  const int64_t c4 = cdiv(c, 4);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      for (int64_t p = 0; p < hw; ++p) {
        // With c = 6 and hw = 2, channel 5 at p = 1 moves from 11 to (1 * 2 + 1) * 4 + 1 = 13; the
        // slots of channels 6 and 7 are not written.
        dst[((i * c4 + k / 4) * hw + p) * 4 + k % 4] = src[(i * c + k) * hw + p];
      }
    }
  }
}

void tensor_1IC_to_4IC_transpose(int n, int c, int hw, const char* src, char* dst) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      for (int64_t p = 0; p < hw; ++p) {
        // The channel quad is the outer index here and n comes second, so no rounded channel count
        // is needed. With n = 3 and hw = 16, i = 1 and k = 5 start at (1 * 3 + 1) * 64 + 1 = 257,
        // the block order that the 8-bit Winograd code reads back.
        dst[(((k / 4) * n + i) * hw + p) * 4 + k % 4] = src[(i * c + k) * hw + p];
      }
    }
  }
}

void tensor_1IC_to_2IC(int n, int c, int hw, const float* src, float* dst) {
  const int64_t c2 = cdiv(c, 2);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      for (int64_t p = 0; p < hw; ++p) {
        // Channels pair up, so an odd c leaves the second slot of the last pair unwritten.
        dst[((i * c2 + k / 2) * hw + p) * 2 + k % 2] = src[(i * c + k) * hw + p];
      }
    }
  }
}

void coeff_1IC_to_2IC(const int* shape, int dims, const short* src, short* dst) {
  int64_t n;
  // The leading dimension is the one interleaved; batch_rest stores it in n, so it has to run
  // before the copy.
  const int64_t rest = batch_rest(shape, dims, &n);
  batch_interleave(n, rest, 2, src, dst, 2);
}

void coeff_1IC_to_4IC(const int* shape, int dims, const char* src, char* dst) {
  // Checks only shapes of five or more dimensions, from the fifth on.
  for (int dim = 5; dim <= dims; ++dim) QY_ASSERT(shape[dim - 1] != 1);
  int64_t n;
  const int64_t rest = batch_rest(shape, dims, &n);
  batch_interleave(n, rest, 4, src, dst, 1);
}

void tensor_1N_to_4N(int n, int c, int h, int w, const char* src, char* dst) {
  batch_interleave(n, static_cast<int64_t>(c) * h * w, 4, src, dst, 1);
}

void tensor_hw_flip(int n, int c, int h, int w, float* src, float* dst) {
  const int64_t plane = static_cast<int64_t>(h) * w;
  for (int64_t k = 0; k < static_cast<int64_t>(n) * c; ++k) {
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        // Turns each plane by 180 degrees: with h = 2 and w = 3, dst[0] reads src[5]. Done in
        // place, the second half would read values already overwritten.
        dst[k * plane + y * w + x] = src[k * plane + (h - 1 - y) * w + (w - 1 - x)];
      }
    }
  }
}

void conv3d_weight_transform_qy7104(const std::vector<int>& extents, const void* src, void* dst,
                                    int method, DATA_TYPE_T type) {
  const int64_t oc = extents[0], icpg = extents[1], kt = extents[2], kh = extents[3],
                kw = extents[4];
  const bool fp32 = type == DTYPE_FP32;
  const bool int8 = type == DTYPE_INT8 || type == DTYPE_UINT8;
  if (!fp32 && !int8) QY_FATAL_NO_TRACE("wrong conv3d weight data type");
  // The float form rejects an unknown method before any value, the 8-bit
  // form at its first value (so an empty 8-bit weight passes).
  const bool bad_method = fp32 ? (method < 0 || method > 2) : (method < 0 || method > 1);
  if (bad_method && (fp32 || oc * icpg * kt * kh * kw > 0))
    QY_FATAL_NO_TRACE("wrong conv3d method");
  const int64_t size = fp32 ? 4 : 1;
  // The width of the innermost run for each method; one call uses just one of them. With icpg = 3
  // and kh = 3, r0 is 10 and leaves one padding slot.
  const int64_t r0 = round_up(icpg * kh, 2), r1 = round_up(icpg, 2), r2 = round_up(icpg * kt, 2);
  const int64_t r8 = round_up(icpg * kt, 4);
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t c = 0; c < icpg; ++c) {
      for (int64_t t = 0; t < kt; ++t) {
        for (int64_t y = 0; y < kh; ++y) {
          for (int64_t x = 0; x < kw; ++x) {
            const int64_t from = (((o * icpg + c) * kt + t) * kh + y) * kw + x;
            int64_t to;
            if (fp32) {
              if (method == 0) {
                // Method 0 runs channel and kernel row together innermost, method 1 the channel
                // alone, both with depth outermost; method 2 runs channel and depth together.
                to = ((t * oc + o) * kw + x) * r0 + c * kh + y;
              } else if (method == 1) {
                to = (((t * oc + o) * kh + y) * kw + x) * r1 + c;
              } else {
                to = ((o * kh + y) * kw + x) * r2 + c * kt + t;
              }
            } else {
              const int64_t base = ((o * kh + y) * kw + x) * r8;
              // Both 8-bit methods share the padded run and differ only in its inner order. With
              // icpg = 3 and kt = 2, c = 2 at t = 0 sits at slot 4 for method 0 and at slot 2 for
              // method 1.
              to = base + (method == 0 ? c * kt + t : t * icpg + c);
            }
            move_elem(dst, to, src, from, size);
          }
        }
      }
    }
  }
}

void conv3d_weight_transform_qy7104x(const TPUInfo& chip, const std::vector<int>& extents,
                                     const void* src, void* dst, DATA_TYPE_T type, bool kt_outer) {
  const int64_t oc = extents[0], icpg = extents[1], kt = extents[2],
                hw = static_cast<int64_t>(extents[3]) * extents[4];
  if (type == DTYPE_FP32) {
    for (int64_t o = 0; o < oc; ++o) {
      for (int64_t c = 0; c < icpg; ++c) {
        for (int64_t t = 0; t < kt; ++t) {
          for (int64_t p = 0; p < hw; ++p) {
            const int64_t from = ((o * icpg + c) * kt + t) * hw + p;
            // Without kt_outer the float layout equals the source and this is a plain copy.
            const int64_t to = kt_outer ? ((t * oc + o) * icpg + c) * hw + p : from;
            move_elem(dst, to, src, from, 4);
          }
        }
      }
    }
    return;
  }
  const int64_t E = conv3d_channel_run(chip, type);
  if (E == 0) QY_FATAL_NO_TRACE("wrong conv3d weight data type");
  const int64_t size = conv3d_elem_bytes(type);
  // With depth outermost a run holds channels only, otherwise channels and depth counted together.
  // For icpg = 40, kt = 3 and E = 32 that is 2 runs per depth step against 4 in all.
  const int64_t runs = kt_outer ? cdiv(icpg, E) : cdiv(icpg * kt, E);
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t c = 0; c < icpg; ++c) {
      for (int64_t t = 0; t < kt; ++t) {
        for (int64_t p = 0; p < hw; ++p) {
          const int64_t from = ((o * icpg + c) * kt + t) * hw + p;
          int64_t to;
          if (kt_outer) {
            to = (((t * oc + o) * runs + c / E) * hw + p) * E + c % E;
          } else {
            const int64_t q = c * kt + t;
            // In that example c = 39, t = 2 gives q = 119, which is slot 23 of run 3.
            to = ((o * runs + q / E) * hw + p) * E + q % E;
          }
          move_elem(dst, to, src, from, size);
        }
      }
    }
  }
}

void deconv3d_weight_transform_qy7104(const std::vector<int>& extents, int groups, const void* src,
                                      void* dst, DATA_TYPE_T type, int method) {
  if (type != DTYPE_FP32) QY_FATAL_NO_TRACE("wrong deconv3d weight data type");
  const int64_t ic = extents[0], ocpg = extents[1], kt = extents[2], kh = extents[3],
                kw = extents[4];
  const int64_t icpg = ic / groups, oc = ocpg * groups;
  const int64_t r = round_up(icpg * kt, 2), r1 = round_up(icpg, 2);
  for (int64_t g = 0; g < groups; ++g) {
    for (int64_t c = 0; c < icpg; ++c) {
      for (int64_t o = 0; o < ocpg; ++o) {
        // Output channel counted over all groups. The source leads with input channels, so this
        // index takes over the outer place while c stays within its group.
        const int64_t oo = g * ocpg + o;
        for (int64_t t = 0; t < kt; ++t) {
          for (int64_t y = 0; y < kh; ++y) {
            for (int64_t x = 0; x < kw; ++x) {
              const int64_t from = ((((g * icpg + c) * ocpg + o) * kt + t) * kh + y) * kw + x;
              // Any method other than 0 takes the layout with depth outermost.
              const int64_t to = method == 0 ? ((oo * kh + y) * kw + x) * r + c * kt + t
                                             : (((t * oc + oo) * kh + y) * kw + x) * r1 + c;
              move_elem(dst, to, src, from, 4);
            }
          }
        }
      }
    }
  }
}

void deconv3d_weight_transform_qy7104x(const TPUInfo& chip, const std::vector<int>& extents,
                                       int groups, const void* src, void* dst, DATA_TYPE_T type,
                                       bool kt_outer) {
  const int64_t ic = extents[0], ocpg = extents[1], kt = extents[2],
                hw = static_cast<int64_t>(extents[3]) * extents[4];
  const int64_t icpg = ic / groups, oc = ocpg * groups;
  const int64_t E = conv3d_channel_run(chip, type);
  // No kt-outer float layout exists; stopping beats returning zeros.
  if ((type != DTYPE_FP32 && E == 0) || (type == DTYPE_FP32 && kt_outer)) {
    QY_FATAL_NO_TRACE("wrong deconv3d weight data type");
  }
  const int64_t size = type == DTYPE_FP32 ? 4 : conv3d_elem_bytes(type);
  // Depth reversed, [oc][ic_pg][kt][hw] (or kt outermost).
  std::vector<char> tmp;
  // Float needs the first pass only and writes straight to dst; the other types go through tmp and
  // are packed by the second pass.
  void* first = dst;
  if (type != DTYPE_FP32) {
    tmp.resize(ic * ocpg * kt * hw * size);
    first = tmp.data();
  }
  for (int64_t g = 0; g < groups; ++g) {
    for (int64_t c = 0; c < icpg; ++c) {
      for (int64_t o = 0; o < ocpg; ++o) {
        const int64_t oo = g * ocpg + o;
        for (int64_t t = 0; t < kt; ++t) {
          // With kt = 3, depth 0 trades places with depth 2 and depth 1 stays.
          const int64_t tr = kt - 1 - t;
          for (int64_t p = 0; p < hw; ++p) {
            const int64_t from = (((g * icpg + c) * ocpg + o) * kt + t) * hw + p;
            const int64_t to = kt_outer ? ((tr * oc + oo) * icpg + c) * hw + p
                                        : ((oo * icpg + c) * kt + tr) * hw + p;
            move_elem(first, to, src, from, size);
          }
        }
      }
    }
  }
  if (type == DTYPE_FP32) return;
  const int64_t runs = kt_outer ? cdiv(icpg, E) : cdiv(icpg * kt, E);
  for (int64_t oo = 0; oo < oc; ++oo) {
    for (int64_t c = 0; c < icpg; ++c) {
      for (int64_t t = 0; t < kt; ++t) {
        for (int64_t p = 0; p < hw; ++p) {
          int64_t from, to;
          if (kt_outer) {
            // Depth in tmp is already reversed, so t is used as it stands; reversing again would
            // restore the source order.
            from = ((t * oc + oo) * icpg + c) * hw + p;
            to = (((t * oc + oo) * runs + c / E) * hw + p) * E + c % E;
          } else {
            const int64_t q = c * kt + t;
            from = ((oo * icpg + c) * kt + t) * hw + p;
            to = ((oo * runs + q / E) * hw + p) * E + q % E;
          }
          move_elem(dst, to, tmp.data(), from, size);
        }
      }
    }
  }
}

}  // namespace qycompiler
