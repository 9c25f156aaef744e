// Depth-to-space and space-to-depth (DCR and CRD, NCHW or NHWC on either
// side), the reorg layer expressed through them, and batch-to-space with
// crops. Every element moves once by strided global-to-global DMA copies:
// one copy per (channel, block row, block column) of an (N, H, W) block.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {

// Element strides of an (N, C, H, W) tensor laid out NCHW or NHWC.
struct Strides {
  int64_t n, c, h, w;
};
Strides layout_strides(int64_t C, int64_t H, int64_t W, bool nchw) {
  if (nchw) return {C * H * W, H * W, W, 1};
  return {H * W * C, 1, W * C, C};
}

bool fits_int(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace

extern "C" {

void nodechip_depth2space(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape,
                          int32_t input_dims, const int32_t* block, int32_t in_is_nchw,
                          int32_t out_is_nchw, int32_t is_inversed, int32_t is_crd,
                          data_type_t dtype) {
  // Stops whatever the switch says: the output would stay unwritten.
  if (input_dims != 4)
    backend_api_assert_fail(QY_ASSERT_SOURCE, 328, "nodechip_depth2space", "input_dims == 4");
  const bool nchw_pair = in_is_nchw && out_is_nchw;
  if (is_crd && !nchw_pair)
    backend_api_assert_fail(QY_ASSERT_SOURCE, 411, "nodechip_depth2space",
                            "crd_mode_not_implemented_other_than_nchw");
  const int64_t bh = block[0], bw = block[1];
  const int64_t N = input_shape[0];
  int64_t C, H, W;  // the input's own (N, C, H, W), whatever its layout
  if (in_is_nchw) {
    C = input_shape[1], H = input_shape[2], W = input_shape[3];
  } else {
    H = input_shape[1], W = input_shape[2], C = input_shape[3];
  }
  if (N <= 0 || C <= 0 || H <= 0 || W <= 0 || bh <= 0 || bw <= 0) return;
  // The small-spatial side (channels Cs * bh * bw, Hs x Ws) and the big
  // side (Cs channels, Hs * bh x Ws * bw).
  int64_t Cs, Hs, Ws;
  if (is_inversed) {
    Cs = C, Hs = H / bh, Ws = W / bw;
    QY_API_ASSERT(H % bh == 0 && W % bw == 0);
  } else {
    Cs = C / (bh * bw), Hs = H, Ws = W;
    QY_API_ASSERT(C % (bh * bw) == 0);
  }
  if (Cs <= 0 || Hs <= 0 || Ws <= 0) return;
  const bool small_nchw = is_inversed ? out_is_nchw : in_is_nchw;
  const bool big_nchw = is_inversed ? in_is_nchw : out_is_nchw;
  const Strides s = layout_strides(Cs * bh * bw, Hs, Ws, small_nchw);
  const Strides b = layout_strides(Cs, Hs * bh, Ws * bw, big_nchw);
  const int es = tpu_data_type_size(dtype);
  QY_API_CHECK_ALWAYS(fits_int(s.n) && fits_int(b.n) && fits_int(b.h * bh) && fits_int(N));
  for (int64_t c = 0; c < Cs; ++c)
    for (int64_t i = 0; i < bh; ++i)
      for (int64_t j = 0; j < bw; ++j) {
        // Channel of the small side: DCR puts the block offset outermost.
        const int64_t ch = is_crd ? c * bh * bw + i * bw + j : (i * bw + j) * Cs + c;
        const int64_t small_at = ch * s.c;
        const int64_t big_at = c * b.c + i * b.h + j * b.w;
        const dim4 shape{static_cast<int>(N), 1, static_cast<int>(Hs), static_cast<int>(Ws)};
        const dim4 ss{static_cast<int>(s.n), 1, static_cast<int>(s.h), static_cast<int>(s.w)};
        const dim4 bs{static_cast<int>(b.n), 1, static_cast<int>(b.h * bh),
                      static_cast<int>(b.w * bw)};
        const uint64_t small = (is_inversed ? output_addr : input_addr) +
                               static_cast<uint64_t>(small_at) * es;
        const uint64_t big = (is_inversed ? input_addr : output_addr) +
                             static_cast<uint64_t>(big_at) * es;
        if (is_inversed)
          tpu_gdma_cpy_S2S(small, big, &shape, &ss, &bs, dtype);
        else
          tpu_gdma_cpy_S2S(big, small, &shape, &bs, &ss, dtype);
      }
}

void nodechip_reorg(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape,
                    int32_t input_dims, int32_t block_h, int32_t block_w, int32_t is_inversed,
                    data_type_t dtype) {
  const int32_t block[2] = {block_h, block_w};
  if (is_inversed) {
    nodechip_depth2space(input_addr, output_addr, input_shape, input_dims, block, 1, 1, 0, 0,
                         dtype);
    return;
  }
  // Reverse 0 reads the buffer as the space-to-depth input of this shape.
  QY_API_CHECK_ALWAYS(block_h > 0 && block_w > 0);
  const int32_t shape[4] = {input_shape[0], input_shape[1] / (block_h * block_w),
                            input_shape[2] * block_h, input_shape[3] * block_w};
  nodechip_depth2space(input_addr, output_addr, shape, input_dims, block, 1, 1, 1, 0, dtype);
}

void nodechip_batch2space(uint64_t input_addr, uint64_t output_addr, data_type_t dtype,
                          const int32_t* input_shape, const int32_t* block, const int32_t* crops) {
  const int64_t N = input_shape[0], C = input_shape[1], H = input_shape[2], W = input_shape[3];
  const int64_t bh = block[0], bw = block[1];
  QY_API_CHECK_ALWAYS(bh > 0 && bw > 0);
  const int64_t n1 = N / (bh * bw);
  const int64_t top = crops[0], bottom = crops[1], left = crops[2], right = crops[3];
  const int64_t Ho = H * bh - top - bottom, Wo = W * bw - left - right;
  if (n1 <= 0 || C <= 0 || Ho <= 0 || Wo <= 0) return;
  QY_API_CHECK_ALWAYS(fits_int(C * Ho * Wo) && fits_int(C * H * W));
  const int es = tpu_data_type_size(dtype);
  for (int64_t i = 0; i < bh; ++i)
    for (int64_t j = 0; j < bw; ++j) {
      // Input rows h land on output rows h * bh + i - top; keep those inside.
      const int64_t h0 = std::max<int64_t>(0, (top - i + bh - 1) / bh);
      const int64_t h1 = std::min<int64_t>(H, (Ho - 1 + top - i) / bh + 1);
      const int64_t w0 = std::max<int64_t>(0, (left - j + bw - 1) / bw);
      const int64_t w1 = std::min<int64_t>(W, (Wo - 1 + left - j) / bw + 1);
      if (h1 <= h0 || w1 <= w0) continue;
      const dim4 shape{static_cast<int>(n1), static_cast<int>(C), static_cast<int>(h1 - h0),
                       static_cast<int>(w1 - w0)};
      const dim4 ss{static_cast<int>(C * H * W), static_cast<int>(H * W), static_cast<int>(W), 1};
      const dim4 ds{static_cast<int>(C * Ho * Wo), static_cast<int>(Ho * Wo),
                    static_cast<int>(bh * Wo), static_cast<int>(bw)};
      const uint64_t src =
          input_addr + static_cast<uint64_t>(((i * bw + j) * n1 * C * H + h0) * W + w0) * es;
      const uint64_t dst =
          output_addr + static_cast<uint64_t>((h0 * bh + i - top) * Wo + (w0 * bw + j - left)) * es;
      tpu_gdma_cpy_S2S(dst, src, &shape, &ds, &ss, dtype);
    }
}

}  // extern "C"
