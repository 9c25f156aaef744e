// Depth-to-space and space-to-depth (DCR and CRD, NCHW or NHWC on either
// side), the reorg layer expressed through them, and batch-to-space with
// crops. Most combinations are strided global-to-global DMA copies, one per
// (channel, block row, block column) of an (N, H, W) block; NCHW
// depth-to-space CRD, NCHW space-to-depth DCR and batch-to-space go through
// local memory, where the tensor engine interleaves or picks the block
// columns.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "depth2space_limits.h"
#include "row_slice_pipeline.h"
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

int64_t align_up(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

// NCHW depth-to-space, CRD: per block row i, the input rows of the bw
// channels of each output channel u (n and c merged) are loaded side by
// side, the tensor engine interleaves them into output rows, and the rows
// are stored at h * bh + i. Three buffers rotate: the copy of slice k - 1
// reads buffer (k - 1) mod 3 and writes buffer (k + 1) mod 3, from which
// slice k - 1 is stored in the next step before slice k + 1 is loaded there.
void depth2space_crd_local(uint64_t input_addr, uint64_t output_addr, int64_t N, int64_t Cs,
                           int64_t H, int64_t W, int64_t bh, int64_t bw, data_type_t dtype) {
  const int es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int64_t buffer = tpu_local_mem_size_per_npu() / 3 / 64 * 64;
  const int64_t cap_per_npu = buffer / align_up(bw * W, eu) / es;
  if (!depth2space_limits::crd_row_fits(bw, W, es))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 175, "nodechip_depth2space", "cap_per_npu");
  const int64_t U = N * Cs;
  int64_t hs, uc;
  if (cap_per_npu >= H) {
    hs = H;
    uc = std::min<int64_t>(U,
                           64 * std::min<int64_t>(1023, buffer / (align_up(bw * H * W, eu) * es)));
  } else {
    hs = cap_per_npu;
    uc = std::min<int64_t>(U, 64);
  }
  struct Slice {
    int64_t i, u0, uc, h0, hs;
  };
  std::vector<Slice> slices;
  for (int64_t i = 0; i < bh; ++i)
    for (int64_t u0 = 0; u0 < U; u0 += uc)
      for (int64_t h0 = 0; h0 < H; h0 += hs)
        slices.push_back({i, u0, std::min(uc, U - u0), h0, std::min(hs, H - h0)});
  const uint32_t buf[3] = {0, static_cast<uint32_t>(buffer), static_cast<uint32_t>(2 * buffer)};
  const int64_t S = static_cast<int64_t>(slices.size());
  row_slice_pipeline(
      S,
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int cs = static_cast<int>(align_up(bw * t.hs * W, eu));
        const dim4 shape{1, static_cast<int>(t.uc), static_cast<int>(t.hs),
                         static_cast<int>(W * bw)};
        const dim4 dst{static_cast<int>(Cs * H * bh * W * bw), static_cast<int>(H * bh * W * bw),
                       static_cast<int>(bh * W * bw), 1};
        const dim4 src{cs, cs, static_cast<int>(W * bw), 1};
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>(((t.u0 * H + t.h0) * bh + t.i) * W * bw) * es,
            buf[(j + 2) % 3], &shape, &dst, &src, dtype);
      },
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int cs = static_cast<int>(align_up(bw * t.hs * W, eu));
        const dim4 shape{static_cast<int>(bw), static_cast<int>(t.uc), static_cast<int>(t.hs),
                         static_cast<int>(W)};
        const dim4 src{static_cast<int>(t.hs * W), cs, static_cast<int>(W), 1};
        const dim4 dst{1, cs, static_cast<int>(W * bw), static_cast<int>(bw)};
        tpu_bdc_cpy(buf[(j + 2) % 3], buf[j % 3], &shape, &dst, &src, dtype);
      },
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int cs = static_cast<int>(align_up(bw * t.hs * W, eu));
        const dim4 shape{static_cast<int>(bw), static_cast<int>(t.uc), static_cast<int>(t.hs),
                         static_cast<int>(W)};
        const dim4 dst{static_cast<int>(t.hs * W), cs, static_cast<int>(W), 1};
        const dim4 src{static_cast<int>(H * W), static_cast<int>(bh * bw * H * W),
                       static_cast<int>(W), 1};
        tpu_gdma_cpy_S2L(
            buf[j % 3],
            input_addr + static_cast<uint64_t>(((t.u0 * bh * bw + t.i * bw) * H + t.h0) * W) * es,
            &shape, &dst, &src, dtype);
      });
}

// NCHW space-to-depth, DCR: for each (channel, block row, block column)
// the rows of the block row are loaded for a slice of batch items (one item
// per lane), the tensor engine picks the block column, and the result is
// stored as output channel (i bw + j) C + c. Each half of local memory
// holds a slice's input and output; halves alternate by slice.
void space2depth_dcr_local(uint64_t input_addr, uint64_t output_addr, int64_t N, int64_t C,
                           int64_t H, int64_t W, int64_t bh, int64_t bw, data_type_t dtype) {
  const int es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int64_t Ho = H / bh, Wo = W / bw;
  const int64_t half = tpu_local_mem_size_per_npu() / 2;
  auto need = [&](int64_t rows) { return (align_up(rows * W, eu) + align_up(rows * Wo, eu)) * es; };
  int64_t nslice, in_hslice;
  if (need(Ho) <= half) {
    in_hslice = Ho;
    nslice = std::min<int64_t>(N, 64 * std::min<int64_t>(1023, half / need(Ho)));
  } else {
    nslice = std::min<int64_t>(N, 64);
    in_hslice = 0;
    while (in_hslice < Ho && need(in_hslice + 1) <= half) ++in_hslice;
  }
  if (!depth2space_limits::dcr_row_fits(W, bw, es) || !(nslice >= 1 && in_hslice >= 1))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 44, "depth2space_use_npu",
                            "nslice >= 1 && in_hslice >= 1");
  struct Slice {
    int64_t c, i, j, n0, ns, h0, hs;
  };
  std::vector<Slice> slices;
  for (int64_t c = 0; c < C; ++c)
    for (int64_t i = 0; i < bh; ++i)
      for (int64_t j = 0; j < bw; ++j)
        for (int64_t n0 = 0; n0 < N; n0 += nslice)
          for (int64_t h0 = 0; h0 < Ho; h0 += in_hslice)
            slices.push_back(
                {c, i, j, n0, std::min(nslice, N - n0), h0, std::min(in_hslice, Ho - h0)});
  auto in_region = [&](int64_t k) { return static_cast<uint32_t>((k % 2) * half); };
  auto out_region = [&](int64_t k, const Slice& t) {
    const int64_t slots = (t.ns + 63) / 64;
    return static_cast<uint32_t>((k % 2) * half + slots * align_up(t.hs * W, eu) * es);
  };
  const int64_t S = static_cast<int64_t>(slices.size());
  row_slice_pipeline(
      S,
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int ocs = static_cast<int>(align_up(t.hs * Wo, eu));
        const dim4 shape{1, static_cast<int>(t.ns), static_cast<int>(t.hs), static_cast<int>(Wo)};
        const dim4 dst{1, static_cast<int>(C * bh * bw * Ho * Wo), static_cast<int>(Wo), 1};
        const dim4 src{ocs, ocs, static_cast<int>(Wo), 1};
        const int64_t ch = (t.i * bw + t.j) * C + t.c;
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>(((t.n0 * C * bh * bw + ch) * Ho + t.h0) * Wo) * es,
            out_region(j, t), &shape, &dst, &src, dtype);
      },
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int ics = static_cast<int>(align_up(t.hs * W, eu));
        const int ocs = static_cast<int>(align_up(t.hs * Wo, eu));
        const dim4 shape{1, static_cast<int>(t.ns), static_cast<int>(t.hs), static_cast<int>(Wo)};
        const dim4 src{ics, ics, static_cast<int>(W), static_cast<int>(bw)};
        const dim4 dst{ocs, ocs, static_cast<int>(Wo), 1};
        tpu_bdc_cpy(out_region(j, t), in_region(j) + static_cast<uint32_t>(t.j * es), &shape, &dst,
                    &src, dtype);
      },
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int ics = static_cast<int>(align_up(t.hs * W, eu));
        const dim4 shape{1, static_cast<int>(t.ns), static_cast<int>(t.hs), static_cast<int>(W)};
        const dim4 dst{ics, ics, static_cast<int>(W), 1};
        const dim4 src{1, static_cast<int>(C * H * W), static_cast<int>(bh * W), 1};
        tpu_gdma_cpy_S2L(
            in_region(j),
            input_addr + static_cast<uint64_t>(((t.n0 * C + t.c) * H + t.h0 * bh + t.i) * W) * es,
            &shape, &dst, &src, dtype);
      });
}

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
  // Sizes the block does not divide would be floored and leave output
  // elements unwritten: stopped whatever the switch says.
  int64_t Cs, Hs, Ws;
  if (is_inversed) {
    Cs = C, Hs = H / bh, Ws = W / bw;
    QY_API_CHECK_ALWAYS(H % bh == 0 && W % bw == 0);
  } else {
    Cs = C / (bh * bw), Hs = H, Ws = W;
    QY_API_CHECK_ALWAYS(C % (bh * bw) == 0);
  }
  if (Cs <= 0 || Hs <= 0 || Ws <= 0) return;
  if (nchw_pair && is_crd && !is_inversed) {
    depth2space_crd_local(input_addr, output_addr, N, Cs, H, W, bh, bw, dtype);
    return;
  }
  if (nchw_pair && !is_crd && is_inversed) {
    space2depth_dcr_local(input_addr, output_addr, N, C, H, W, bh, bw, dtype);
    return;
  }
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
        const uint64_t small =
            (is_inversed ? output_addr : input_addr) + static_cast<uint64_t>(small_at) * es;
        const uint64_t big =
            (is_inversed ? input_addr : output_addr) + static_cast<uint64_t>(big_at) * es;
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
  // Reverse 0 reads the buffer as the space-to-depth input of this shape,
  // whole groups of block_h x block_w channels (others were left unwritten).
  QY_API_CHECK_ALWAYS(depth2space_limits::reorg_channels_fit(input_shape[1], block_h, block_w));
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
  if (n1 <= 0 || C <= 0 || H <= 0 || W <= 0 || Ho <= 0 || Wo <= 0) return;
  QY_API_CHECK_ALWAYS(fits_int(C * Ho * Wo) && fits_int(n1 * C * H * W) && fits_int(W * bw));
  const int es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  // Three rotating buffers; E elements of each block column per lane.
  const int64_t buffer = align_up(tpu_local_mem_size_per_npu() / 3, es) / 64 * 64;
  const int64_t E = eu * (buffer / bw / es / eu);
  QY_API_CHECK_ALWAYS(depth2space_limits::batch2space_block_fits(bw) && E >= 1);
  // A slice of hs rows of ws columns, E elements at most; the commands'
  // 16-bit W and H fields carry ws * bw columns and hs rows (8-bit slices
  // passed them).
  const int64_t field = cmd_extent_limits::kMaxExtent;
  const int64_t ws = std::min<int64_t>({W, E, field / bw});
  const int64_t hs = std::min<int64_t>({H, E / ws, field});
  const int64_t M = n1 * C;
  const int64_t mc = std::min<int64_t>({M, 64 * (E / (hs * ws)), 64 * 1023});
  struct Slice {
    int64_t i, m0, mc, h0, hs, w0, ws;
  };
  std::vector<Slice> slices;
  for (int64_t i = 0; i < bh; ++i)
    for (int64_t m0 = 0; m0 < M; m0 += mc)
      for (int64_t h0 = 0; h0 < H; h0 += hs)
        for (int64_t w0 = 0; w0 < W; w0 += ws)
          slices.push_back(
              {i, m0, std::min(mc, M - m0), h0, std::min(hs, H - h0), w0, std::min(ws, W - w0)});
  const uint32_t buf[3] = {0, static_cast<uint32_t>(buffer), static_cast<uint32_t>(2 * buffer)};
  auto slot = [&](const Slice& t) { return static_cast<int>(align_up(bw * t.hs * t.ws, eu)); };
  const int64_t S = static_cast<int64_t>(slices.size());
  row_slice_pipeline(
      S,
      [&](int64_t j) {
        // The crop clips the slice's rows and columns and shifts its start.
        const Slice& t = slices[static_cast<size_t>(j)];
        const int64_t hlo = std::max<int64_t>(t.h0, (top - t.i + bh - 1) / bh);
        // Floored: where block row i falls below the kept rows, the last
        // row (Ho - 1 + top - i) / bh is negative and no row is kept
        // (truncated toward zero it kept row 0, written past the channel).
        const int64_t last = Ho - 1 + top - t.i;
        const int64_t hhi =
            std::min<int64_t>(t.h0 + t.hs, (last >= 0 ? last / bh : -((-last + bh - 1) / bh)) + 1);
        const int64_t qlo = std::max<int64_t>(0, left - t.w0 * bw);
        const int64_t qhi = std::min<int64_t>(t.ws * bw, Wo + left - t.w0 * bw);
        if (hhi > hlo && qhi > qlo) {
          const int cs = slot(t);
          const dim4 shape{1, static_cast<int>(t.mc), static_cast<int>(hhi - hlo),
                           static_cast<int>(qhi - qlo)};
          const dim4 src{cs, cs, static_cast<int>(t.ws * bw), 1};
          const dim4 dst{static_cast<int>(C * Ho * Wo), static_cast<int>(Ho * Wo),
                         static_cast<int>(bh * Wo), 1};
          const uint32_t from =
              buf[(j + 2) % 3] + static_cast<uint32_t>(((hlo - t.h0) * t.ws * bw + qlo) * es);
          const int64_t at =
              t.m0 * Ho * Wo + (hlo * bh + t.i - top) * Wo + (t.w0 * bw + qlo - left);
          tpu_gdma_cpy_L2S(output_addr + static_cast<uint64_t>(at) * es, from, &shape, &dst, &src,
                           dtype);
        }
      },
      [&](int64_t j) {
        // The bw block columns side by side along W.
        const Slice& t = slices[static_cast<size_t>(j)];
        const int cs = slot(t);
        const dim4 shape{static_cast<int>(bw), static_cast<int>(t.mc), static_cast<int>(t.hs),
                         static_cast<int>(t.ws)};
        const dim4 src{static_cast<int>(t.hs * t.ws), cs, static_cast<int>(t.ws), 1};
        const dim4 dst{1, cs, static_cast<int>(t.ws * bw), static_cast<int>(bw)};
        tpu_bdc_cpy(buf[(j + 2) % 3], buf[j % 3], &shape, &dst, &src, dtype);
      },
      [&](int64_t j) {
        const Slice& t = slices[static_cast<size_t>(j)];
        const int cs = slot(t);
        const dim4 shape{static_cast<int>(bw), static_cast<int>(t.mc), static_cast<int>(t.hs),
                         static_cast<int>(t.ws)};
        const dim4 dst{static_cast<int>(t.hs * t.ws), cs, static_cast<int>(t.ws), 1};
        const dim4 src{static_cast<int>(n1 * C * H * W), static_cast<int>(H * W),
                       static_cast<int>(W), 1};
        const int64_t at = (t.i * bw * M + t.m0) * H * W + t.h0 * W + t.w0;
        tpu_gdma_cpy_S2L(buf[j % 3], input_addr + static_cast<uint64_t>(at) * es, &shape, &dst,
                         &src, dtype);
      });
}

}  // extern "C"
