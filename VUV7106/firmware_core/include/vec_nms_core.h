// Greedy hard suppression of a score-sorted box list without an N x N
// matrix, shared in source by the vectorised NMS and the proposal layer: each
// including unit gets its own copy and reports failures under its own file
// and function names.
//
// A pass computes, on the tensor engine, the suppression rows of up to 1024
// pivots (chunks that fit four banks) against every box of the current list;
// the kernel decides the pivots 16 at a time from flag blocks it reads back
// through L2 SRAM, and ANDs each kept pivot's row into the alive mask. The
// survivors after the pivots are listed by the DMA engine, gathered into the
// other list buffer, and the next pass runs on them.
//
// Local memory per NPU for a list of n boxes in rows of 16 (row k in NPU
// k mod 64, slot k / 64; Q bytes per plane): x1, y1, x2, y2, width, height,
// area and the alive mask from offset 0 (within two banks); three work areas
// of four banks from bank 4. Pair (p, j) survives pivot p when
// nms_threshold x union > intersection (+1 widths, clamped at 0).
#ifndef VEC_NMS_CORE_H_
#define VEC_NMS_CORE_H_

#include <stdint.h>

#include <vector>

#include "backend_assert.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

// L2 SRAM areas of one run: two list buffers of four floats per box and two
// maps (the value reported for each list place) of the list's capacity, the
// survivor list, the kept places of a pass and their mapped values (1024
// each), and the 288-word scan area.
typedef struct {
  uint64_t box[2];
  uint64_t map[2];
  uint64_t survivors;
  uint64_t kept;
  uint64_t mapped;
  uint64_t scan;
} vec_nms_l2_t;

// Reported names of the including kernel.
typedef struct {
  const char* func;
  const char* scan_text;  // the scan area's fit condition
} vec_nms_names_t;

#define VEC_NMS_FAIL_(func, text) backend_api_assert_fail(__BASE_FILE__, __LINE__, func, text)

static inline uint32_t vec_nms_local(int row, uint32_t plane) {
  return (static_cast<uint32_t>(row % 64) << 18) | (plane + static_cast<uint32_t>(row / 64) * 64u);
}

// Loads rows x 16 boxes from src (L2 SRAM or global memory) as the four
// coordinate planes x1, y1, x2, y2 from local offset `planes`, one aligned
// plane after the other, and computes the clamped +1 widths, heights and
// areas (w may be the area buffer).
static inline void vec_nms_load_boxes(uint64_t src, int rows, uint32_t planes, uint32_t w,
                                      uint32_t h, uint32_t area) {
  const dim4 shape = {4, rows, 1, 16};
  const dim4 src_stride = {1, 64, 64, 4};
  tpu_gdma_cpy_S2L(planes, src, &shape, nullptr, &src_stride, DT_FP32);
  const uint32_t Q = static_cast<uint32_t>((rows + 63) / 64) * 64u;
  const dim4 plane = {1, rows, 1, 16};
  scalar32_t one, zero;
  one.f32 = 1.0f;
  zero.f32 = 0.0f;
  tpu_bdc_fp_sub(w, planes + 2 * Q, planes, &plane, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(w, w, one, &plane, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(w, w, zero, &plane, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(h, planes + 3 * Q, planes + Q, &plane, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(h, h, one, &plane, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(h, h, zero, &plane, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul(area, w, h, &plane, nullptr, nullptr, nullptr, DT_FP32);
}

// Suppresses the n boxes at l2->box[0] (sorted by descending score) whose
// reported values lie at l2->map[0]; appends the values of at most max_out
// kept boxes, in score order, to out_addr as int32. Returns the count. The
// memory checks hold whatever the assertion switch.
static int vec_nms_suppress(const vec_nms_l2_t* l2, const vec_nms_names_t* names, int n,
                            float nms_threshold, int max_out, uint64_t out_addr) {
  if (n <= 0 || max_out <= 0) return 0;
  const uint32_t bank = LOCAL_BANK_SIZE;
  const uint64_t l2_end = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
  if (!(l2->scan + 288 * sizeof(float) <= l2_end)) VEC_NMS_FAIL_(names->func, names->scan_text);
  const uint32_t S0 = 4 * bank, S1 = 8 * bank, S2 = 12 * bank;
  int cur = 0, total = 0;
  bool first_pass = true;
  while (true) {
    const int rows = (n + 15) / 16;
    const uint32_t Q = static_cast<uint32_t>((rows + 63) / 64) * 64u;
    const uint32_t X1 = 0, Y1 = Q, X2 = 2 * Q, Y2 = 3 * Q, W = 4 * Q, H = 5 * Q, AREA = 6 * Q,
                   VALID = 7 * Q;
    if (!(VALID + Q <= 2u * bank))
      VEC_NMS_FAIL_(names->func, "main_mask_loffset + prop_lsize <= (u32)2 * LOCAL_BANK_SIZE");
    int inter_slice = 16 * static_cast<int>(bank / 4 / Q);
    if (!(inter_slice > 0)) VEC_NMS_FAIL_(names->func, "inter_slice > 0");
    if (inter_slice > 1024) inter_slice = 1024;

    // The list as four planes: boxes of a row side by side, coordinates as n.
    vec_nms_load_boxes(l2->box[cur], rows, X1, W, H, AREA);
    const dim4 plane = {1, rows, 1, 16};
    scalar32_t one, zero, thr, true_val;
    one.f32 = 1.0f;
    zero.f32 = 0.0f;
    thr.f32 = nms_threshold;
    true_val.s32 = 1;
    tpu_bdc_greater_C(VALID, AREA, zero, true_val, &plane, nullptr, nullptr, DT_INT32, DT_FP32);
    if (n % 16 != 0) {
      // Places after the last box of the last row take no part.
      const dim4 tail = {1, 1, 1, 16 - n % 16};
      scalar32_t z;
      z.s32 = 0;
      tpu_gdma_set_C_local(vec_nms_local(rows - 1, VALID) + static_cast<uint32_t>(n % 16) * 4, z,
                           &tail, nullptr, DT_INT32);
    }

    std::vector<int32_t> kept;
    const int pivots = n < 1024 ? n : 1024;
    bool done = false;
    for (int G = 0; G < pivots && !done; G += inter_slice) {
      const int f = pivots - G < inter_slice ? pivots - G : inter_slice;
      const dim4 pairs = {f, rows, 1, 16};
      const int row0 = G / 16;
      auto vc = [&](void (*op)(uint32_t, uint32_t, uint32_t, int, int, int, int, data_type_t),
                    uint32_t dst,
                    uint32_t p) { op(dst, vec_nms_local(row0, p), p, f, n, 16, 16, DT_FP32); };
      vc(tpu_bdc_vc_max, S0, X1);
      vc(tpu_bdc_vc_min, S1, X2);
      tpu_bdc_fp_sub(S0, S1, S0, &pairs, nullptr, nullptr, nullptr, DT_FP32);
      vc(tpu_bdc_vc_max, S1, Y1);
      vc(tpu_bdc_vc_min, S2, Y2);
      tpu_bdc_fp_sub(S1, S2, S1, &pairs, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_add_C(S0, S0, one, &pairs, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_add_C(S1, S1, one, &pairs, nullptr, nullptr, DT_FP32);
      tpu_bdc_max_C(S0, S0, zero, &pairs, nullptr, nullptr, DT_FP32);
      tpu_bdc_max_C(S1, S1, zero, &pairs, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul(S0, S0, S1, &pairs, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_vc_add(S1, vec_nms_local(row0, AREA), AREA, f, n, 16, 16, DT_FP32);
      tpu_bdc_fp_sub(S1, S1, S0, &pairs, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul_C(S1, S1, thr, &pairs, nullptr, nullptr, DT_FP32);
      tpu_bdc_greater(S2, S1, S0, true_val, &pairs, nullptr, nullptr, nullptr, DT_INT32, DT_FP32);
      const dim4 one_row = {1, rows, 1, 16};
      if (first_pass && G == 0) {
        // The best box is kept without a test.
        tpu_bdc_and(VALID, VALID, S2, &one_row, nullptr, nullptr, nullptr, DT_INT32);
        kept.push_back(0);
        if (total + static_cast<int>(kept.size()) >= max_out) done = true;
      }
      for (int g0 = G; g0 < G + f && !done; g0 += 16) {
        const int g = G + f - g0 < 16 ? G + f - g0 : 16;
        const int r = g0 / 16;
        const dim4 vshape = {1, 1, 1, g};
        tpu_gdma_cpy_L2S(l2->scan, vec_nms_local(r, VALID), &vshape, nullptr, nullptr, DT_INT32);
        const dim4 bshape = {g, 1, 1, g};
        const dim4 bsrc = {static_cast<int>(Q / 4), 16, 16, 1};
        tpu_gdma_cpy_L2S(l2->scan + 64, vec_nms_local(r, S2 + static_cast<uint32_t>(g0 - G) * Q),
                         &bshape, nullptr, &bsrc, DT_INT32);
        tpu_poll();
        tpu_invalidate_cache(l2->scan, 18 * 64);
        const auto* valid = static_cast<const int32_t*>(tpu_l2_sram_addr(l2->scan));
        const auto* block = static_cast<const int32_t*>(tpu_l2_sram_addr(l2->scan + 64));
        int in_group[16];
        int group_num = 0;
        for (int k = 0; k < g && !done; ++k) {
          if (first_pass && g0 + k == 0) {
            in_group[group_num++] = 0;
            continue;
          }
          bool keep = valid[k] == 1;
          for (int a = 0; a < group_num && keep; ++a) keep = block[in_group[a] * g + k] != 0;
          if (!keep) continue;
          in_group[group_num++] = k;
          kept.push_back(g0 + k);
          const uint32_t row = S2 + static_cast<uint32_t>(g0 + k - G) * Q;
          tpu_bdc_and(VALID, VALID, row, &one_row, nullptr, nullptr, nullptr, DT_INT32);
          if (total + static_cast<int>(kept.size()) >= max_out) done = true;
        }
      }
    }

    // Settle the pass: the reported values of its kept places.
    if (!kept.empty()) {
      const int count = static_cast<int>(kept.size());
      auto* kp = static_cast<int32_t*>(tpu_l2_sram_addr(l2->kept));
      for (int i = 0; i < count; ++i) kp[i] = kept[i];
      tpu_flush_cache(l2->kept, static_cast<uint64_t>((count * 4 + 63) / 64 * 64));
      scalar32_t fill;
      fill.s32 = 0;
      tpu_hau_line_gather(l2->mapped, l2->map[cur], l2->kept, fill, n, 1, count, 0, n - 1, DT_INT32,
                          false);
      tpu_hau_poll();
      tpu_gdma_system_cpy(out_addr + static_cast<uint64_t>(total) * 4, l2->mapped,
                          static_cast<uint32_t>(count), DT_INT32);
      tpu_poll();
      total += count;
    }
    if (done || n <= 1024) break;

    // Survivors after the pivots, listed by place, make the next list.
    const dim4 rest = {1, rows - 64, 1, 16};
    tpu_gdma_nonzero_L2S(l2->survivors, vec_nms_local(64, VALID), &rest, DT_INT32, 1024);
    const int K = static_cast<int>(tpu_gdma_get_filter_num());
    if (K == 0) break;
    scalar32_t fill;
    fill.u32 = 0;
    tpu_hau_line_gather(l2->box[1 - cur], l2->box[cur], l2->survivors, fill, n, 4, K, 0, n - 1,
                        DT_FP32, false);
    tpu_hau_line_gather(l2->map[1 - cur], l2->map[cur], l2->survivors, fill, n, 1, K, 0, n - 1,
                        DT_INT32, false);
    tpu_hau_poll();
    cur = 1 - cur;
    n = K;
    first_pass = false;
  }
  return total < max_out ? total : max_out;
}

#undef VEC_NMS_FAIL_

#endif  // VEC_NMS_CORE_H_
