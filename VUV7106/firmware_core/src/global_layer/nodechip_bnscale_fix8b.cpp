// Global 8-bit scale (the fixed-point form of batch norm and scale): the
// per-channel coefficients stay in the first banks while n and h slices of
// the tensor pass through a three-stage pipeline; more than 8192 channels
// are handled in pieces.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "row_slice_pipeline.h"
#include "scale_limits.h"
#include "tpu_kernel.h"

namespace {

// Loads one piece's merged coefficients into the layout the local kernel
// reads (per lane: k scales, the biases from an even offset, the shifts).
// The compiler lays the rows for the whole layer, c channels, so a piece's
// scales, biases and shifts are three runs inside each lane's longer row,
// `lane_first` elements in.
void load_merged_piece(uint64_t scale_addr, int c, int c_slice, int lane_first) {
  const int npu = tpu_npu_num();
  const int k = (c_slice + npu - 1) / npu, whole_k = (c + npu - 1) / npu;
  const int bias_off = (k + 1) / 2 * 2, whole_bias_off = (whole_k + 1) / 2 * 2;
  const int whole_row = whole_bias_off + 3 * whole_k;
  const uint64_t base = scale_addr - static_cast<uint64_t>(lane_first);
  auto run = [&](uint32_t local, uint64_t from, int len) {
    const dim4 shape{1, npu, 1, len};
    const dim4 src{npu * whole_row, whole_row, len, 1};
    tpu_gdma_cpy_S2L(local, from, &shape, nullptr, &src, DT_INT8);
  };
  run(0, base + lane_first, k);
  run(static_cast<uint32_t>(bias_off), base + whole_bias_off + 2 * lane_first, 2 * k);
  run(static_cast<uint32_t>(bias_off + 2 * k), base + whole_bias_off + 2 * whole_k + lane_first, k);
}

void bnscale_fix8b_piece(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr,
                         uint64_t rshift_addr, uint64_t output_addr, int32_t n, int32_t c,
                         int32_t h, int32_t w, int32_t c_slice, int32_t input_sign,
                         int32_t scale_sign, int32_t bias_sign, int32_t if_relu, int32_t relu_limit,
                         int32_t coeff_merged, ROUND_MODE round_mode, int32_t version,
                         int lane_first) {
  printf("[DBG] %s: \n", "nodechip_bnscale_fix8b_forward");
  fflush(stdout);
  const int bottom_cslice = c_slice;
  QY_API_ASSERT(bottom_cslice <= 8192);
  if (n <= 0 || c_slice <= 0 || h <= 0 || w <= 0 || c_slice > 8192) return;
  const data_type_t dt = input_sign ? DT_INT8 : DT_UINT8;
  const int npu = tpu_npu_num(), E = tpu_eu_num(dt);
  const int k = (c_slice + npu - 1) / npu;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const int64_t two_banks = 2 * static_cast<int64_t>(bank);
  int nslice = static_cast<int>(
      std::min<int64_t>(two_banks / (int64_t(k) * tpu_aligned_feature_size(h, w, dt)), n));
  int hslice = h;
  // One row of every channel a lane holds must fit when a whole item does not.
  QY_API_ASSERT_AS("nodechip_bnscale_fix8b_forward", "hslice > 0",
                   scale_limits::fix8b_fits(c_slice, h, w));
  if (nslice < 1) {
    nslice = 1;
    hslice = static_cast<int>((two_banks / k - E + 1) / w);
    QY_API_ASSERT(hslice > 0);
    if (hslice > 0) hslice = (h - 1) / ((h - 1) / hslice + 1) + 1;
  }
  QY_API_ASSERT(hslice > 0 && nslice > 0);
  if (hslice <= 0 || nslice <= 0) return;
  const uint32_t in_buf[2] = {3 * bank, 5 * bank}, out_buf[2] = {7 * bank, 11 * bank};
  uint32_t sc = 0, bi = bank, sh = 2 * bank;
  if (coeff_merged) {
    // Per NPU: k scales, the 16-bit biases from an even offset, the shifts,
    // rows back to back as the coefficient arranger lays them (no padding
    // after the shifts: an odd k padded here read every lane but the first
    // from the wrong place).
    const int bias_off = (k + 1) / 2 * 2, row = bias_off + 3 * k;
    if (c_slice == c) {
      const dim4 rows{1, npu, 1, row};
      tpu_gdma_cpy_S2L(0, scale_addr, &rows, nullptr, nullptr, DT_INT8);
    } else {
      load_merged_piece(scale_addr, c, c_slice, lane_first);
    }
    bi = static_cast<uint32_t>(bias_off);
    sh = static_cast<uint32_t>(bias_off + 2 * k);
  } else {
    const dim4 cs{1, c_slice, 1, 1};
    dim4 cst;
    tpu_compact_stride(&cst, 0, &cs);
    tpu_gdma_cpy_S2L(sc, scale_addr, &cs, &cst, nullptr, scale_sign ? DT_INT8 : DT_UINT8);
    tpu_gdma_cpy_S2L(bi, bias_addr, &cs, &cst, nullptr, bias_sign ? DT_INT16 : DT_UINT16);
    tpu_gdma_cpy_S2L(sh, rshift_addr, &cs, &cst, nullptr, DT_INT8);
  }
  const dim4 gshape{n, c, h, w};
  dim4 gs;
  tpu_continuous_stride(&gs, &gshape);
  struct slice_t {
    int n0, ns, h0, hs;
  };
  std::vector<slice_t> slices;
  for (int n0 = 0; n0 < n; n0 += nslice)
    for (int h0 = 0; h0 < h; h0 += hslice)
      slices.push_back({n0, std::min(nslice, n - n0), h0, std::min(hslice, h - h0)});
  const int total = static_cast<int>(slices.size());
  auto offset = [&](const slice_t& t) {
    return static_cast<uint64_t>((int64_t(t.n0) * c * h + t.h0) * w);
  };
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{t.ns, c_slice, t.hs, w};
        const data_type_t odt =
            if_relu || !(input_sign || scale_sign || bias_sign) ? DT_UINT8 : DT_INT8;
        tpu_gdma_cpy_L2S(output_addr + offset(t), out_buf[j % 2], &shape, &gs, nullptr, odt);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const int32_t shape[4] = {t.ns, c_slice, t.hs, w};
        const uint32_t o = out_buf[j % 2];
        nodechip_bnscale_fix8b_local_forward(
            static_cast<int32_t>(in_buf[j % 2]), static_cast<int32_t>(o), static_cast<int32_t>(sc),
            static_cast<int32_t>(bi), static_cast<int32_t>(sh), static_cast<int32_t>(o),
            reinterpret_cast<uintptr_t>(shape), input_sign, scale_sign, bias_sign, if_relu,
            relu_limit, 1, 1, 1, round_mode, version);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{t.ns, c_slice, t.hs, w};
        tpu_gdma_cpy_S2L(in_buf[j % 2], input_addr + offset(t), &shape, nullptr, &gs, dt);
      });
}

}  // namespace

extern "C" {

void nodechip_bnscale_fix8b_forward(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr,
                                    uint64_t rshift_addr, uint64_t output_addr, int32_t n,
                                    int32_t c, int32_t h, int32_t w, int32_t c_slice,
                                    int32_t input_sign, int32_t scale_sign, int32_t bias_sign,
                                    int32_t if_relu, int32_t relu_limit, int32_t coeff_merged,
                                    ROUND_MODE round_mode, int32_t version) {
  bnscale_fix8b_piece(input_addr, scale_addr, bias_addr, rshift_addr, output_addr, n, c, h, w,
                      c_slice, input_sign, scale_sign, bias_sign, if_relu, relu_limit, coeff_merged,
                      round_mode, version, 0);
}

void nodechip_bnscale_fix8b_forward_with_split_c(
    uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr, uint64_t rshift_addr,
    uint64_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t input_sign,
    int32_t scale_sign, int32_t bias_sign, int32_t if_relu, int32_t relu_limit,
    int32_t coeff_merged, ROUND_MODE round_mode, int32_t version) {
  if (c <= 8192) {
    nodechip_bnscale_fix8b_forward(input_addr, scale_addr, bias_addr, rshift_addr, output_addr, n,
                                   c, h, w, c, input_sign, scale_sign, bias_sign, if_relu,
                                   relu_limit, coeff_merged, round_mode, version);
    return;
  }
  const int NPU_NUM = tpu_npu_num();
  for (int cidx = 0; cidx < c; cidx += 8192) {
    QY_API_ASSERT(cidx % NPU_NUM == 0);
    const int cs = std::min(8192, c - cidx);
    const uint64_t data = static_cast<uint64_t>(int64_t(cidx) * h * w);
    const int piece = cidx / 8192;
    // A piece's merged rows start 8192 / 64 = 128 elements into each lane.
    const int lane_first = cidx / NPU_NUM;
    if (coeff_merged)
      bnscale_fix8b_piece(input_addr + data, scale_addr + static_cast<uint64_t>(lane_first), 0, 0,
                          output_addr + data, n, c, h, w, cs, input_sign, scale_sign, bias_sign,
                          if_relu, relu_limit, 1, round_mode, version, lane_first);
    else
      nodechip_bnscale_fix8b_forward(input_addr + data, scale_addr + 8192u * piece,
                                     bias_addr + 16384u * piece, rshift_addr + 8192u * piece,
                                     output_addr + data, n, c, h, w, cs, input_sign, scale_sign,
                                     bias_sign, if_relu, relu_limit, 0, round_mode, version);
  }
}

}  // extern "C"
