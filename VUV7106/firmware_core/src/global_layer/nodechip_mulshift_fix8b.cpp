// 8-bit multiply and shift over global memory: the tensor, viewed as
// (1, n x c, h, w), is cut into channel, h and w slices and pipelined through
// the local kernel, one parallel section per step.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// One piece of an extent cut into `parts` nearly equal parts, the first ones
// one larger.
struct Cut {
  int start, len;
};
std::vector<Cut> cut(int extent, int parts) {
  std::vector<Cut> out;
  const int base = extent / parts, extra = extent % parts;
  for (int i = 0, at = 0; i < parts; ++i) {
    const int len = base + (i < extra ? 1 : 0);
    out.push_back({at, len});
    at += len;
  }
  return out;
}

struct Slice {
  int c0, cs, h0, hs, w0, ws;
};

}  // namespace

static void global_mulshift_data_split(int C, int H, int W, bool need_work, int* c_parts,
                                       int* h_parts, int* w_parts, int64_t* in_size) {
  const int npu = tpu_npu_num();
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int cpn = static_cast<int>(div_up(C, npu));
  int pc = 1, ph = 1, pw = 1;
  for (;;) {
    const int cslice_per_npu = static_cast<int>(div_up(cpn, pc));
    const int hslice = static_cast<int>(div_up(H, ph)), wslice = static_cast<int>(div_up(W, pw));
    QY_API_ASSERT(wslice > 0);
    QY_API_ASSERT(hslice > 0);
    QY_API_ASSERT(cslice_per_npu > 0);
    const int64_t plane = int64_t{hslice} * wslice;
    const int64_t S = align_to(cslice_per_npu * align_to(plane, tpu_eu_num(DT_INT8)), bank);
    const int64_t work =
        need_work ? cslice_per_npu * align_to(plane, tpu_eu_num(DT_INT16)) * 2 : 0;
    // Every extent of a slice's commands fits their 16-bit fields: at most
    // 1023 lane rounds of channels, and a lane holds a row of 65536 bytes,
    // one more than a field takes.
    if (4 * S + work <= tpu_local_mem_size_per_npu() && cslice_per_npu < 1024 &&
        cmd_extent_limits::extent_fits(hslice) && cmd_extent_limits::extent_fits(wslice)) {
      *c_parts = pc, *h_parts = ph, *w_parts = pw, *in_size = S;
      return;
    }
    if (cslice_per_npu > 1)
      ++pc;
    else if (hslice > 1)
      ++ph;
    else if (wslice > 1)
      ++pw;
    else {
      // One element per lane that still does not fit cannot happen with a
      // 256 KiB lane; stop rather than loop.
      QY_API_ASSERT(wslice > 1);
      *c_parts = pc, *h_parts = ph, *w_parts = pw, *in_size = S;
      return;
    }
  }
}

extern "C" void nodechip_mulshift_fix8b(uint64_t input_addr, uint64_t output_addr, int32_t input_n,
                                        int32_t input_c, int32_t input_h, int32_t input_w,
                                        int32_t mul_val, int32_t rshift_num,
                                        data_type_t input_dtype, data_type_t mul_dtype,
                                        data_type_t output_dtype, ROUND_MODE round_mode) {
  QY_API_ASSERT(input_dtype == DT_INT8 || input_dtype == DT_UINT8);
  QY_API_ASSERT(mul_dtype == DT_INT8 || mul_dtype == DT_UINT8);
  QY_API_ASSERT(output_dtype == DT_INT8 || output_dtype == DT_UINT8);
  QY_API_ASSERT(input_n >= 0 && input_c >= 0 && input_h >= 0 && input_w >= 0);
  const int64_t C64 = int64_t{input_n} * input_c;
  // Strides are 32-bit element counts.
  QY_API_ASSERT(C64 <= INT32_MAX && C64 * input_h <= INT32_MAX &&
                C64 * input_h * input_w <= INT32_MAX);
  const int C = static_cast<int>(C64), H = input_h, W = input_w;
  if (C == 0 || H == 0 || W == 0) return;
  const bool need_work = output_dtype == DT_UINT8 && (input_dtype == DT_INT8 || mul_dtype == DT_INT8);
  int pc = 1, ph = 1, pw = 1;
  int64_t S = 0;
  global_mulshift_data_split(C, H, W, need_work, &pc, &ph, &pw, &S);
  const int npu = tpu_npu_num();
  std::vector<Slice> slices;
  for (const Cut& cc : cut(static_cast<int>(div_up(C, npu)), pc)) {
    const int c0 = cc.start * npu;
    if (c0 >= C) break;
    const int cs = std::min(cc.len * npu, C - c0);
    for (const Cut& hc : cut(H, ph))
      for (const Cut& wc : cut(W, pw)) slices.push_back({c0, cs, hc.start, hc.len, wc.start, wc.len});
  }
  const dim4 gstride{C * H * W, H * W, W, 1};
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(S)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(2 * S), static_cast<uint32_t>(3 * S)};
  const uint32_t work = static_cast<uint32_t>(4 * S);
  auto offset = [&](const Slice& s) {
    return static_cast<uint64_t>((int64_t{s.c0} * H + s.h0) * W + s.w0);
  };
  const int k = static_cast<int>(slices.size());
  row_slice_pipeline(
      k,
      [&](int64_t j) {
        const Slice& s = slices[j];
        const dim4 shape{1, s.cs, s.hs, s.ws};
        tpu_gdma_cpy_L2S(output_addr + offset(s), out_buf[j % 2], &shape, &gstride, nullptr,
                         output_dtype);
      },
      [&](int64_t j) {
        const Slice& s = slices[j];
        const int32_t shape[4] = {1, s.cs, s.hs, s.ws};
        nodechip_mulshift_fix8b_local(static_cast<int32_t>(in_buf[j % 2]),
                                      static_cast<int32_t>(work),
                                      static_cast<int32_t>(out_buf[j % 2]), shape, mul_val,
                                      rshift_num, input_dtype, mul_dtype, output_dtype, round_mode);
      },
      [&](int64_t j) {
        const Slice& s = slices[j];
        const dim4 shape{1, s.cs, s.hs, s.ws};
        tpu_gdma_cpy_S2L(in_buf[j % 2], input_addr + offset(s), &shape, nullptr, &gstride,
                         input_dtype);
      });
}
