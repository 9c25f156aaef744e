// FP32 max-unpool: the pooled values and their masks are spread over the
// top windows, a plane of flat top positions picks where each mask equals
// its position, and the value lands there; every other position is 0.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"
#include "upsamplemask_limits.h"

namespace {

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

struct unpool_geometry {
  uint64_t bottom_addr, mask_addr, top_addr;
  int c, bh, bw, top_c, top_h, top_w, kh, kw;
};

// ns items from b0, cs channels from c0, bottom rows r0 .. r0 + hs - 1 and
// the top rows kh.r0 .. kh.(r0 + hs) + extra - 1 (extra: top rows below the
// last window, which receive 0).
void unpool_slice(const unpool_geometry& g, int64_t b0, int ns, int c0, int cs, int r0, int hs,
                  int extra) {
  const int npu = tpu_npu_num();
  const int trows = g.kh * hs + extra;
  const int64_t R = upsamplemask_limits::slice_bytes(ns, cs, trows, g.top_w);
  const bool fits = upsamplemask_limits::slice_fits(ns, cs, trows, g.top_w);
  QY_API_ASSERT_AS("nodechip_upsample_mask_forward", "local_all_offset <= LOCAL_MEM_SIZE", fits);
  if (!fits) return;
  const uint32_t L = 0, P = static_cast<uint32_t>(R), E = static_cast<uint32_t>(2 * R);
  const dim4 bshape{ns, cs, hs, g.bw}, tshape{ns, cs, trows, g.top_w};
  const dim4 b_gs{g.c * g.bh * g.bw, g.bh * g.bw, g.bw, 1};
  const dim4 t_gs{g.top_c * g.top_h * g.top_w, g.top_h * g.top_w, g.top_w, 1};

  // Flat top positions of the slice's rows, on the first lanes, then on
  // every further lane row and item.
  const int first = std::min(cs, npu);
  const dim4 ramp{1, first, trows, g.top_w};
  tpu_bdc_arithmetic_sequence_bcast(P, first, g.kh * r0 * g.top_w, 1, trows * g.top_w);
  tpu_bdc_cast(P, P, &ramp, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
  if (cs > npu || ns > 1) {
    const dim4 src_stride{0, 0, g.top_w, 1};
    tpu_gdma_cpy_L2L(P, P, &tshape, nullptr, &src_stride, DT_FP32);
  }

  const dim2 kernel{g.kh, g.kw}, one{1, 1}, ins{g.kh - 1, g.kw - 1};
  const padding_t spread{g.kh - 1, g.kh - 1 + extra, g.kw - 1, g.kw - 1 + g.top_w - g.bw * g.kw};
  const uint64_t b_off = static_cast<uint64_t>(((b0 * g.c + c0) * g.bh + r0) * g.bw) * 4;
  tpu_gdma_cpy_S2L(L, g.mask_addr + b_off, &bshape, nullptr, &b_gs, DT_FP32);
  tpu_bdc_fp_ins_avg_pool2d(E, L, &bshape, &kernel, &spread, &one, &one, &ins, DT_FP32, f32(1.0f));
  const cmp_operand_t pos{0, P}, msk{0, E}, hit{1, f32(1.0f).u32}, miss{1, 0};
  tpu_bdc_equal_select(E, &pos, &msk, &hit, &miss, &tshape, DT_FP32, DT_FP32);
  tpu_gdma_cpy_S2L(L, g.bottom_addr + b_off, &bshape, nullptr, &b_gs, DT_FP32);
  tpu_bdc_fp_ins_avg_pool2d(P, L, &bshape, &kernel, &spread, &one, &one, &ins, DT_FP32, f32(1.0f));
  tpu_bdc_fp_mul(E, P, E, &tshape, nullptr, nullptr, nullptr, DT_FP32);
  const uint64_t t_off =
      static_cast<uint64_t>(((b0 * g.top_c + c0) * g.top_h + int64_t(g.kh) * r0) * g.top_w) * 4;
  tpu_gdma_cpy_L2S(g.top_addr + t_off, E, &tshape, &t_gs, nullptr, DT_FP32);
}

int part(int total, int secs, int k) { return total / secs + (k < total % secs ? 1 : 0); }

}  // namespace

extern "C" void nodechip_upsample_mask_forward(uint64_t bottom_addr, uint64_t mask_addr,
                                               uint64_t top_addr, int32_t input_n, int32_t input_c,
                                               int32_t bottom_h, int32_t bottom_w, int32_t top_c,
                                               int32_t top_h, int32_t top_w) {
  if (input_n <= 0 || top_c <= 0 || bottom_h <= 0 || bottom_w <= 0) return;
  const unpool_geometry g{bottom_addr, mask_addr,        top_addr,        input_c,
                          bottom_h,    bottom_w,         top_c,           top_h,
                          top_w,       top_h / bottom_h, top_w / bottom_w};
  // A window of zero rows or columns would leave the top unwritten.
  QY_API_CHECK_ALWAYS(g.kh > 0 && g.kw > 0);
  const int npu = tpu_npu_num();
  const int64_t planes = upsamplemask_limits::planes_of(top_h, top_w);
  const int extra = top_h - g.kh * bottom_h;
  if (planes >= 1) {
    const int crows = (top_c + npu - 1) / npu;
    int csecs = 1, nsecs;
    if (planes < crows) {
      csecs = static_cast<int>((crows + planes - 1) / planes);
      nsecs = input_n;
    } else {
      const int64_t items = planes / crows;
      nsecs = static_cast<int>((input_n + items - 1) / items);
    }
    int64_t b0 = 0;
    for (int i = 0; i < nsecs; ++i) {
      const int ns = part(input_n, nsecs, i);
      int c0 = 0;
      for (int j = 0; j < csecs; ++j) {
        const int cs = part(top_c, csecs, j);
        if (ns > 0 && cs > 0) unpool_slice(g, b0, ns, c0, cs, 0, bottom_h, extra);
        c0 += cs;
      }
      b0 += ns;
    }
    return;
  }
  const int step = upsamplemask_limits::row_step(bottom_h, top_h, top_w);
  QY_API_ASSERT_AS("nodechip_upsample_mask_forward", "bottom_h_step > 0", step > 0);
  if (step <= 0) return;
  for (int b = 0; b < input_n; ++b)
    for (int c0 = 0; c0 < input_c; c0 += npu) {
      const int cs = std::min(npu, input_c - c0);
      for (int r0 = 0; r0 < bottom_h; r0 += step) {
        const int hs = std::min(step, bottom_h - r0);
        unpool_slice(g, b, 1, c0, cs, r0, hs, r0 + hs == bottom_h ? extra : 0);
      }
    }
}
