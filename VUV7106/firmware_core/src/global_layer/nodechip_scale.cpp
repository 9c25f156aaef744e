// Global float scale: x * scale (+ bias) with the coefficients covering some
// of the dimensions. The tensor is cut by n and h (all channels in every
// slice); each slice's input and matching coefficients go through a
// three-stage pipeline of two-bank ping-pong buffers. When one row of every
// channel does not fit, the channels go in blocks of whole lane rounds.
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

// Channels [c0, c0 + c) of a tensor of `whole_c` channels; `sdims` are the
// coefficients' extents in the whole tensor.
void scale_channels(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr,
                    uint64_t output_addr, int32_t n, int32_t whole_c, int32_t c0, int32_t c,
                    float relu_limit, int32_t h, int32_t w, const int (&whole_sdims)[4],
                    int32_t has_bias, int32_t if_relu, int32_t coeff_merged, data_type_t dtype) {
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype);
  const uint64_t first = static_cast<uint64_t>(c0) * es;
  input_addr += first * h * w;
  output_addr += first * h * w;
  const bool covers_c = whole_sdims[1] == whole_c;
  const int sdims[4] = {whole_sdims[0], covers_c ? c : 1, whole_sdims[2], whole_sdims[3]};
  if (!coeff_merged && covers_c) {
    const uint64_t coeff_first = first * whole_sdims[2] * whole_sdims[3];
    scale_addr += coeff_first;
    bias_addr += coeff_first;
  }
  const int k = (c + npu - 1) / npu;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const int64_t two_banks = 2 * static_cast<int64_t>(bank);

  int nslice = static_cast<int>(
      std::min<int64_t>(two_banks / (int64_t(k) * tpu_aligned_feature_size(h, w, dtype)), n));
  int hslice = h;
  if (nslice < 1) {
    nslice = 1;
    hslice = static_cast<int>(two_banks / (int64_t(k) * es) / w);
    QY_API_ASSERT(hslice > 0);
    if (hslice > 0) hslice = (h - 1) / ((h - 1) / hslice + 1) + 1;
    // The EU alignment of a slice's plane can pass the two banks.
    while (hslice > 0 && int64_t(k) * tpu_aligned_feature_size(hslice, w, dtype) > two_banks)
      --hslice;
  }
  QY_API_ASSERT(hslice > 0 && nslice > 0);
  if (hslice <= 0 || nslice <= 0) return;

  const uint32_t in_buf[2] = {0, 2 * bank}, sc_buf[2] = {4 * bank, 6 * bank},
                 bi_buf[2] = {8 * bank, 10 * bank}, out_buf[2] = {12 * bank, 14 * bank};
  const dim4 gshape{n, whole_c, h, w};
  dim4 gs;
  tpu_continuous_stride(&gs, &gshape);
  const dim4 cshape{whole_sdims[0], whole_sdims[1], whole_sdims[2], whole_sdims[3]};
  dim4 cgs;
  tpu_continuous_stride(&cgs, &cshape);
  if (coeff_merged && c == whole_c) {
    // One row per NPU: k scales, then k biases.
    const dim4 row{1, std::min(c, npu), 1, 2 * k};
    tpu_gdma_cpy_S2L(sc_buf[0], scale_addr, &row, nullptr, nullptr, dtype);
  } else if (coeff_merged) {
    // A block's scales and biases are two runs of each lane's whole row.
    const int whole_k = (whole_c + npu - 1) / npu, lane_first = c0 / npu;
    const dim4 run{1, npu, 1, k};
    const dim4 src{npu * 2 * whole_k, 2 * whole_k, k, 1};
    tpu_gdma_cpy_S2L(sc_buf[0], scale_addr + static_cast<uint64_t>(lane_first) * es, &run, nullptr,
                     &src, dtype);
    tpu_gdma_cpy_S2L(sc_buf[0] + static_cast<uint32_t>(k * es),
                     scale_addr + static_cast<uint64_t>(whole_k + lane_first) * es, &run, nullptr,
                     &src, dtype);
  }

  struct slice_t {
    int n0, ns, h0, hs;
  };
  std::vector<slice_t> slices;
  for (int n0 = 0; n0 < n; n0 += nslice)
    for (int h0 = 0; h0 < h; h0 += hslice)
      slices.push_back({n0, std::min(nslice, n - n0), h0, std::min(hslice, h - h0)});
  const int total = static_cast<int>(slices.size());
  auto coeff_shape = [&](const slice_t& t) {
    // One channel of coefficients is spread over the NPUs by the local kernel.
    return dim4{sdims[0] == 1 ? 1 : t.ns, sdims[1], sdims[2] == 1 ? 1 : t.hs, sdims[3]};
  };
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{t.ns, c, t.hs, w};
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>(es) * ((int64_t(t.n0) * whole_c * h + t.h0) * w),
            out_buf[j % 2], &shape, &gs, nullptr, dtype);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const int p = j % 2;
        const int32_t shape[4] = {t.ns, c, t.hs, w};
        if (coeff_merged) {
          const int32_t cshape4[4] = {1, c, 1, 1};
          nodechip_scale_local_forward(
              static_cast<int32_t>(in_buf[p]), static_cast<int32_t>(sc_buf[0]),
              static_cast<int32_t>(sc_buf[0] + static_cast<uint32_t>(k * es)),
              static_cast<int32_t>(out_buf[p]), reinterpret_cast<uintptr_t>(shape),
              reinterpret_cast<uintptr_t>(cshape4), relu_limit, has_bias, if_relu, 1, 1, dtype);
        } else {
          const dim4 cs = coeff_shape(t);
          const int32_t cshape4[4] = {cs.n, cs.c, cs.h, cs.w};
          nodechip_scale_local_forward(
              static_cast<int32_t>(in_buf[p]), static_cast<int32_t>(sc_buf[p]),
              static_cast<int32_t>(bi_buf[p]), static_cast<int32_t>(out_buf[p]),
              reinterpret_cast<uintptr_t>(shape), reinterpret_cast<uintptr_t>(cshape4), relu_limit,
              has_bias, if_relu, 0, 0, dtype);
        }
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{t.ns, c, t.hs, w};
        tpu_gdma_cpy_S2L(
            in_buf[j % 2],
            input_addr + static_cast<uint64_t>(es) * ((int64_t(t.n0) * whole_c * h + t.h0) * w),
            &shape, nullptr, &gs, dtype);
        if (!coeff_merged) {
          const dim4 cs = coeff_shape(t);
          const int64_t off = (int64_t(sdims[0] == 1 ? 0 : t.n0) * whole_sdims[1] * sdims[2] +
                               (sdims[2] == 1 ? 0 : t.h0)) *
                              sdims[3];
          tpu_gdma_cpy_S2L(sc_buf[j % 2], scale_addr + static_cast<uint64_t>(off * es), &cs,
                           nullptr, &cgs, dtype);
          if (has_bias)
            tpu_gdma_cpy_S2L(bi_buf[j % 2], bias_addr + static_cast<uint64_t>(off * es), &cs,
                             nullptr, &cgs, dtype);
        }
      });
}

}  // namespace

extern "C" void nodechip_scale_forward(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr,
                                       uint64_t output_addr, int32_t n, int32_t c, float relu_limit,
                                       int32_t h, int32_t w, int32_t axis, int32_t axis_num,
                                       int32_t has_bias, int32_t if_relu, int32_t coeff_merged,
                                       data_type_t dtype) {
  printf("[DBG] %s: \n", __func__);
  fflush(stdout);
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int dims[4] = {n, c, h, w};
  int sdims[4] = {1, 1, 1, 1};
  const int first = axis < 0 ? axis + 4 : axis;
  const int count = axis_num < 0 ? 4 - first : axis_num;
  // A range outside the four dimensions has no meaning for the record.
  QY_API_CHECK_ALWAYS(first >= 0 && first < 4 && count >= 0 && first + count <= 4);
  for (int d = first; d < first + count; ++d) sdims[d] = dims[d];
  const int es = tpu_data_type_size(dtype);
  // One lane round of one row must fit; more channels than fit together go
  // in blocks.
  QY_API_ASSERT_AS(__func__, "hslice > 0 && nslice > 0", scale_limits::float_fits(w, es));
  if (!scale_limits::float_fits(w, es)) return;
  const int block = static_cast<int>(scale_limits::float_block_channels(c, w, es));
  for (int c0 = 0; c0 < c; c0 += block)
    scale_channels(input_addr, scale_addr, bias_addr, output_addr, n, c, c0,
                   std::min(block, c - c0), relu_limit, h, w, sdims, has_bias, if_relu,
                   coeff_merged, dtype);
}
