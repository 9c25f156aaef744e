// Region proposals of a batch of up to 8 images in FP32. Anchors, shifts,
// decoding, clipping and the filter masks run on the tensor engine for all
// images and cells at once, anchors on lanes and cells along the row; per
// image the DMA engine selects the passing candidates into L2 SRAM, the SORT
// engine orders them, the gather engine lays out the best ones and the
// shared suppression (vec_nms_core.h) keeps their non-overlapping subset.
// Small outputs are copied by the kernel itself, larger ones by gathers and
// one strided DMA copy per array.
#include "nodechip_proposal.h"

#include <stdint.h>

#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "chip_number.h"
#include "scratch_alloc.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "vec_nms_core.h"

namespace {

// Sizes the per-image candidate array in nodechip_proposal_layer, which checks batch_num against
// it before the array is indexed.
constexpr int MAX_BATCH_NUM = 8;
// Caps the list of one image that enters suppression and sizes the L2 buffers for it. It also
// serves as the suppression limit when post_nms_topN is zero or negative.
constexpr int MAX_PROPOSAL_NUM_V2 = 4800;
constexpr int kMaxRowsPerImage = 1000;
constexpr int kHostCopyRows = 100;
// Bounds scales and ratios alike, so there are at most 5 x 5 = 25 anchors. The fixed arrays here
// and the ramp buffers of the layer, which have one row per lane, rely on this.
constexpr int kMaxAnchorParams = 5;

// The allocators' checks also hold with the assertion switch off: every
// buffer of this kernel is addressed by the engines.
int local_alloc(int size, int align = 64) {
  // The offset is taken first and checked afterwards. The sum is widened to 64 bits so that a
  // large size cannot wrap around and pass the test.
  const int res = local_mem_alloc(size, align);
  if (int64_t{res} + size > int64_t{LOCAL_MEM_SIZE})
    backend_api_assert_fail(__FILE__, __LINE__, "local_mem_alloc", "res + size <= LOCAL_MEM_SIZE");
  return res;
}

// Returns an absolute address, not an offset, so the end is compared with the start of L2 SRAM
// plus its size. Blocks are requested with 64-byte alignment.
uint64_t l2_alloc(uint64_t size) {
  const uint64_t res = l2sram_alloc(size, 64);
  if (res + size > L2_SRAM_START_ADDR + L2_SRAM_SIZE)
    backend_api_assert_fail(__FILE__, __LINE__, "l2sram_alloc",
                            "res + size <= L2_SRAM_START_ADDR + L2_SRAM_SIZE");
  return res;
}

// Rounds up to whole 64-byte units: 0 stays 0, 1 becomes 64 and 65 becomes 128.
uint64_t round64(uint64_t bytes) { return (bytes + 63) / 64 * 64; }

scalar32_t f32c(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// The default anchors (base 16, scales 8, 16, 32, ratios 0.5, 1, 2).
constexpr float kDefaultAnchors[9][4] = {
    {-84, -40, 99, 55}, {-176, -88, 191, 103},  {-360, -184, 375, 199},
    {-56, -56, 71, 71}, {-120, -120, 135, 135}, {-248, -248, 263, 263},
    {-36, -80, 51, 95}, {-80, -168, 95, 183},   {-168, -344, 183, 359}};

// Order matters as well as value: scales 32, 16, 8 do not match and take the computed path. The
// counts are tested first, so no entry beyond a shorter list is read. Exact float comparison works
// because 0.5, 1 and 2 are representable.
bool default_anchor_params(const int* scales, int scales_num, const float* ratios, int ratios_num,
                           int base_size) {
  return scales_num == 3 && ratios_num == 3 && base_size == 16 && scales[0] == 8 &&
         scales[1] == 16 && scales[2] == 32 && ratios[0] == 0.5f && ratios[1] == 1.0f &&
         ratios[2] == 2.0f;
}

// Writes one float per anchor into a plane (anchor a: NPU a mod 64, element 16 (a / 64)).
void put_anchor_values(uint32_t plane, int A, const float* values) {
  // The host writes each value straight into the lane's memory. Anchor 3 lands on NPU 3 at the
  // plane's start, while anchor 64 would be back on NPU 0, 64 bytes further on.
  for (int a = 0; a < A; ++a)
    *static_cast<float*>(tpu_local_mem_addr(a % 64, plane + static_cast<uint32_t>(a / 64) * 64)) =
        values[a];
}

}  // namespace

extern "C" {

// Fills four consecutive planes at dst_local, x1, y1, x2 and y2, so the caller must provide 4 x P
// bytes there. Ratios form the outer loop and scales the inner one: anchor j * scales_num + i has
// ratio j and scale i. work_size is the size in bytes of the scratch buffer for the division and
// root steps.
void generate_anchors(int dst_local, const int* anchor_scales, int scales_num, const float* ratios,
                      int ratios_num, int base_size, int align, int work_size, int batch_num,
                      int dtype) {
  (void)batch_num;
  QY_CHECK_ALWAYS(dtype == DT_FP32, "anchors are generated in FP32 only, not type %d\n", dtype);
  const int A = scales_num * ratios_num;
  // One plane takes 64 bytes for each started group of 64 anchors; 9 anchors need 64 bytes. The
  // caller's slots * 64 must stay equal to this.
  const uint32_t P = static_cast<uint32_t>((A + 63) / 64) * 64;
  const uint32_t X1 = static_cast<uint32_t>(dst_local), Y1 = X1 + P, X2 = X1 + 2 * P,
                 Y2 = X1 + 3 * P;
  if (default_anchor_params(anchor_scales, scales_num, ratios, ratios_num, base_size)) {
    // Transposes the table from one row per anchor to one array per corner coordinate, the form
    // put_anchor_values takes.
    float v[4][9];
    for (int a = 0; a < 9; ++a)
      for (int k = 0; k < 4; ++k) v[k][a] = kDefaultAnchors[a][k];
    put_anchor_values(X1, 9, v[0]);
    put_anchor_values(Y1, 9, v[1]);
    put_anchor_values(X2, 9, v[2]);
    put_anchor_values(Y2, 9, v[3]);
    return;
  }
  // Remembers the allocator position so that S, R and work are released at the end. The default
  // path above returns before allocating anything.
  const int mark = local_mem_offset;
  const uint32_t S = static_cast<uint32_t>(local_alloc(static_cast<int>(P), align));
  const uint32_t R = static_cast<uint32_t>(local_alloc(static_cast<int>(P), align));
  const uint32_t work = static_cast<uint32_t>(local_alloc(work_size, align));
  float sv[kMaxAnchorParams * kMaxAnchorParams], rv[kMaxAnchorParams * kMaxAnchorParams];
  for (int j = 0; j < ratios_num; ++j)
    for (int i = 0; i < scales_num; ++i) {
      sv[j * scales_num + i] = static_cast<float>(anchor_scales[i]);
      rv[j * scales_num + i] = ratios[j];
    }
  put_anchor_values(S, A, sv);
  put_anchor_values(R, A, rv);
  const dim4 shape = {1, A, 1, 1};
  const float base = static_cast<float>(base_size);
  // The unscaled width is sqrt(base * base / ratio), with the root built as the reciprocal of the
  // reciprocal square root. X1 is only a temporary here and gets its real value later. With base
  // 16 and ratio 0.5: 256 / 0.5 = 512, whose root is about 22.63.
  tpu_bdc_set_C(X1, f32c(base * base), &shape, nullptr, DT_FP32);
  tpu_bdc_fp32_div(X1, X1, R, &shape, nullptr, nullptr, nullptr);
  tpu_bdc_fp32_rsqrt(work, X1, &shape);
  tpu_bdc_fp32_reciprocal(X1, work, &shape, nullptr, nullptr);
  // Rounding comes before scaling, so its error is multiplied by the scale too. Moving it would
  // change the anchors: 22.63 becomes 23 here, and scale 8 then gives 184 rather than 181.
  tpu_bdc_fp_round(X2, X1, &shape, nullptr, nullptr, DT_FP32, RM_HALF_AWAY_FROM_ZERO);  // ws
  // The height derives from the rounded width, not from the exact root: 23 x 0.5 = 11.5, which
  // rounds away from zero to 12 and becomes 96 at scale 8.
  tpu_bdc_fp_mul(Y2, X2, R, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_round(Y2, Y2, &shape, nullptr, nullptr, DT_FP32, RM_HALF_AWAY_FROM_ZERO);  // hs
  tpu_bdc_fp_mul(X2, X2, S, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul(Y2, Y2, S, &shape, nullptr, nullptr, nullptr, DT_FP32);
  // The centre is half the base size, and half of each side is subtracted from it. For the 184 x
  // 96 anchor, x1 = 8 - 92 = -84 and y1 = 8 - 48 = -40.
  tpu_bdc_set_C(X1, f32c(0.5f * base), &shape, nullptr, DT_FP32);
  tpu_bdc_set_C(Y1, f32c(0.5f * base), &shape, nullptr, DT_FP32);
  tpu_bdc_fp32_mac_C(X1, X2, -0.5f, &shape, nullptr, nullptr);
  tpu_bdc_fp32_mac_C(Y1, Y2, -0.5f, &shape, nullptr, nullptr);
  // X2 and Y2 still hold the sizes here, so x1 and y1 must already be final. The later subtraction
  // of 1 makes the far corner inclusive: -84 + 184 - 1 = 99 and -40 + 96 - 1 = 55, the first row
  // of the default table.
  tpu_bdc_fp_add(X2, X2, X1, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(Y2, Y2, Y1, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub_C(X2, X2, f32c(1.0f), &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub_C(Y2, Y2, f32c(1.0f), &shape, nullptr, nullptr, DT_FP32);
  local_mem_reset(mark);
}

// Takes scores, deltas and image information in input_addrs, in that order. Each output row is
// five floats: image index, x1, y1, x2, y2. Rows of successive images follow each other without
// gaps, an image with no proposal adds none, and *proposal_num receives the total.
void nodechip_proposal_layer(const uint64_t input_addrs[3], int feat_stride, int min_size,
                             int pre_nms_topN, int post_nms_topN, int base_size, float nms_thresh,
                             float score_thresh, int scales_num, int ratios_num,
                             const int* anchor_scales, const float* ratios, int batch_num,
                             int height, int width, int* proposal_num, int score_out_flag,
                             uint64_t output_addr, uint64_t score_output_addr,
                             int distribute_fpn_proposals_flag) {
  (void)distribute_fpn_proposals_flag;
  QY_API_CHECK_ALWAYS(batch_num <= MAX_BATCH_NUM);
  QY_CHECK_ALWAYS(scales_num >= 1 && scales_num <= kMaxAnchorParams && ratios_num >= 1 &&
                      ratios_num <= kMaxAnchorParams && batch_num >= 1 && height >= 1 && width >= 1,
                  "proposal: %d scales, %d ratios (1 .. 5 each), %d images of %d x %d cells\n",
                  scales_num, ratios_num, batch_num, height, width);
  // Both allocators restart from empty, so anything a caller had placed through them may be
  // overwritten.
  local_mem_reset(0);
  l2sram_reset(L2_SRAM_START_ADDR);
  const int N = batch_num, A = scales_num * ratios_num;
  // Planes of (N, A, 1, HW) in the aligned layout; sizes beyond local
  // memory are refused before they are narrowed.
  const int64_t hw64 = int64_t{height} * width;
  const int slots = (A + 63) / 64;
  // Bytes of one plane, with each row of cells padded to 16 floats. Two images of 38 x 50 cells
  // have 1900 cells, padded to 1904, and so need 2 x 1904 x 4 = 15232 bytes per plane.
  const int64_t plane64 = int64_t{N} * slots * ((hw64 + 15) / 16 * 16) * 4;
  if (plane64 > int64_t{LOCAL_MEM_SIZE})
    backend_api_assert_fail(__FILE__, __LINE__, "local_mem_alloc", "res + size <= LOCAL_MEM_SIZE");
  const int HW = static_cast<int>(hw64);
  const int hw16 = (HW + 15) / 16 * 16;
  const int plane_bytes = static_cast<int>(plane64);
  const dim4 all = {N, A, 1, HW};
  const uint32_t X1 = local_alloc(plane_bytes), Y1 = local_alloc(plane_bytes),
                 X2 = local_alloc(plane_bytes), Y2 = local_alloc(plane_bytes);
  const uint32_t DX = local_alloc(plane_bytes), DY = local_alloc(plane_bytes),
                 DW = local_alloc(plane_bytes), DH = local_alloc(plane_bytes);
  const uint32_t SC = local_alloc(plane_bytes), MASK = local_alloc(plane_bytes);
  const uint32_t T0 = local_alloc(plane_bytes), T1 = local_alloc(plane_bytes);
  const uint32_t anchors = local_alloc(4 * slots * 64);
  generate_anchors(static_cast<int>(anchors), anchor_scales, scales_num, ratios, ratios_num,
                   base_size, 64, slots * 256, N, DT_FP32);
  // One ramp as long as the larger side serves both the column and the row shifts.
  const int M = height > width ? height : width;
  const uint32_t steps = local_alloc((2 * M + 15) / 16 * 64);
  const uint32_t shift = local_alloc((M + 15) / 16 * 64);
  const uint32_t exp_coeff = local_alloc(32 * 4), exp_table = local_alloc(192 * 4);

  // Every image and cell starts from its anchor.
  const dim4 bcast = {0, 16, 0, 0};
  // Even entries are x coordinates and odd ones y. The shift, the clipping and the table layout
  // below all depend on this order.
  const uint32_t planes[4] = {X1, Y1, X2, Y2};
  for (int k = 0; k < 4; ++k)
    tpu_bdc_cpy(planes[k], anchors + static_cast<uint32_t>(k * slots * 64), &all, nullptr, &bcast,
                DT_FP32);
  // Shifts k x feat_stride along the cell columns (x) and rows (y): M
  // zeros then M ones, summed by a window of M from each start k (k ones)
  // and scaled by feat_stride.
  const dim4 ramp = {1, A, 1, 2 * M}, zeros = {1, A, 1, M}, window_in = {1, A, 1, 2 * M - 1};
  // The ones cover the full 2 x M entries and the zeros then overwrite the first half, so these
  // two calls cannot be swapped. For M = 4 the row is 0 0 0 0 1 1 1 1; windows of 4 starting at 0
  // to 3 sum to 0, 1, 2, 3, which a feat_stride of 16 turns into 0, 16, 32, 48.
  tpu_bdc_set_C(steps, f32c(1.0f), &ramp, nullptr, DT_FP32);
  tpu_bdc_set_C(steps, f32c(0.0f), &zeros, nullptr, DT_FP32);
  const dim2 window = {1, M}, unit = {1, 1}, no_ins = {0, 0};
  const padding_t no_pad = {0, 0, 0, 0};
  tpu_bdc_fp_ins_avg_pool2d(shift, steps, &window_in, &window, &no_pad, &unit, &unit, &no_ins,
                            DT_FP32, f32c(static_cast<float>(feat_stride)));
  const dim4 cells = {N, A, height, width};
  // Views the flat row of HW cells as height x width without moving data: cell (y, x) is element y
  // * width + x. The image and anchor strides keep the padded row length.
  const dim4 cell_stride = {slots * hw16, hw16, width, 1};
  const dim4 by_col = {0, 0, 0, 1}, by_row = {0, 0, 1, 0};
  for (int k = 0; k < 4; ++k)
    tpu_bdc_fp_add(planes[k], planes[k], shift, &cells, &cell_stride, &cell_stride,
                   k % 2 == 0 ? &by_col : &by_row, DT_FP32);

  // Deltas (channel 4a + k) and foreground scores (channel A + a).
  const uint64_t scores = input_addrs[0], deltas = input_addrs[1];
  const uint32_t dplanes[4] = {DX, DY, DW, DH};
  // Together with the start offset of k x HW floats, these strides step over the other three
  // deltas. Anchor 2 with k = 1 reads channel 9.
  const dim4 delta_src = {4 * A * HW, 4 * HW, HW, 1};
  for (int k = 0; k < 4; ++k)
    tpu_gdma_cpy_S2L(dplanes[k], deltas + static_cast<uint64_t>(k) * HW * 4, &all, nullptr,
                     &delta_src, DT_FP32);
  // The start address skips the first A channels of each image. With 9 anchors, anchor 2 reads its
  // score from channel 11.
  const dim4 score_src = {2 * A * HW, HW, HW, 1};
  tpu_gdma_cpy_S2L(SC, scores + static_cast<uint64_t>(A) * HW * 4, &all, nullptr, &score_src,
                   DT_FP32);
  // Image height, width and scale, the same for every image.
  tpu_poll();
  // Filled as height, width and scale; clipping uses the first two and the minimum side the third.
  float info[3];
  std::memcpy(info, tpu_global_mem_addr(input_addrs[2]), sizeof(info));

  // Decoding: centres and sizes from the anchors, then the deltas.
  tpu_bdc_fp_sub(T0, X2, X1, &all, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(T0, T0, f32c(1.0f), &all, nullptr, nullptr, DT_FP32);  // w
  tpu_bdc_fp_sub(T1, Y2, Y1, &all, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(T1, T1, f32c(1.0f), &all, nullptr, nullptr, DT_FP32);  // h
  tpu_bdc_fp32_mac_C(X1, T0, 0.5f, &all, nullptr, nullptr);               // cx
  tpu_bdc_fp32_mac_C(Y1, T1, 0.5f, &all, nullptr, nullptr);               // cy
  // Moves the centre by the delta times the anchor size. DX and DY are free afterwards, which lets
  // the exponentials below write their results there.
  tpu_bdc_fp32_mac(X1, DX, T0, &all, nullptr, nullptr, nullptr);
  tpu_bdc_fp32_mac(Y1, DY, T1, &all, nullptr, nullptr, nullptr);
  tpu_bdc_load_fp32_exp_coeff(exp_coeff);
  tpu_bdc_load_fp32_exp_table(exp_table);
  // The anchor corners x2, y2 are spent: work buffers of the exponential.
  tpu_bdc_fp32_exp(DX, DW, X2, Y2, exp_coeff, exp_table, &all);
  tpu_bdc_fp32_exp(DY, DH, X2, Y2, exp_coeff, exp_table, &all);
  tpu_bdc_fp_mul(DW, DX, T0, &all, nullptr, nullptr, nullptr, DT_FP32);  // pw
  tpu_bdc_fp_mul(DH, DY, T1, &all, nullptr, nullptr, nullptr, DT_FP32);  // ph

  // Candidates with both sides at least min_size (scaled) and a score at
  // least score_thresh; equal values pass.
  const scalar32_t one = [] {
    scalar32_t s;
    s.s32 = 1;
    return s;
  }();
  // min_size is multiplied by the image scale: a min_size of 16 at scale 1.5 requires sides of at
  // least 24.
  const float min_side = static_cast<float>(min_size) * info[2];
  // The sides compared are the decoded ones, before clipping. MASK ends as integer 1 where all
  // three tests hold and 0 elsewhere; T0 holds each further test until it is combined.
  tpu_bdc_greater_equal_C(MASK, DW, f32c(min_side), one, &all, nullptr, nullptr, DT_INT32, DT_FP32);
  tpu_bdc_greater_equal_C(T0, DH, f32c(min_side), one, &all, nullptr, nullptr, DT_INT32, DT_FP32);
  tpu_bdc_and(MASK, MASK, T0, &all, nullptr, nullptr, nullptr, DT_INT32);
  tpu_bdc_greater_equal_C(T0, SC, f32c(score_thresh), one, &all, nullptr, nullptr, DT_INT32,
                          DT_FP32);
  tpu_bdc_and(MASK, MASK, T0, &all, nullptr, nullptr, nullptr, DT_INT32);

  // Corners from centre and size, clipped to the image.
  tpu_bdc_fp32_mac_C(X1, DW, -0.5f, &all, nullptr, nullptr);
  tpu_bdc_fp32_mac_C(Y1, DH, -0.5f, &all, nullptr, nullptr);
  // Uses the x1 just computed, and adds the full width without subtracting 1, unlike the anchor
  // corners.
  tpu_bdc_fp_add(X2, X1, DW, &all, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(Y2, Y1, DH, &all, nullptr, nullptr, nullptr, DT_FP32);
  // Limits x to 0 .. image width and y to 0 .. image height, both ends included. In an image 800
  // wide, x = 812 becomes 800 and x = -5 becomes 0.
  for (int k = 0; k < 4; ++k) {
    tpu_bdc_max_C(planes[k], planes[k], f32c(0.0f), &all, nullptr, nullptr, DT_FP32);
    tpu_bdc_min_C(planes[k], planes[k], f32c(k % 2 == 0 ? info[1] : info[0]), &all, nullptr,
                  nullptr, DT_FP32);
  }

  // Per image: the passing candidates (scores, sort order, rows of four
  // corners) into L2 SRAM. All images are selected before any suppression,
  // which takes the whole local memory.
  const int cand_max = A * HW;
  // Room for the worst case, in which every anchor of every cell passes the filter.
  const uint64_t cand_bytes = round64(static_cast<uint64_t>(cand_max) * 4);
  // Distance between consecutive images inside a local plane; it must match the padded layout
  // behind plane_bytes.
  const uint32_t image_bytes = static_cast<uint32_t>(slots * hw16 * 4);
  const dim4 one_image = {1, A, 1, HW};
  const uint64_t image_start = l2sram_offset;
  // scores and table are in selection order, so entry s of both describes the same candidate.
  // order lists those indices from best score down, n counts the passing candidates and keep those
  // that enter suppression.
  struct Candidates {
    uint64_t scores, order, table;
    int n, keep;
  } cand[MAX_BATCH_NUM];
  // These buffers are allocated before the scratch mark, so they survive the reset that follows
  // selection.
  for (int b = 0; b < N; ++b) {
    cand[b].scores = l2_alloc(cand_bytes);
    cand[b].order = l2_alloc(cand_bytes);
    cand[b].table = l2_alloc(cand_bytes * 4);
  }
  const uint64_t scratch_start = l2sram_offset;
  const uint64_t sorted = l2_alloc(cand_bytes);
  const uint64_t sel[4] = {l2_alloc(cand_bytes), l2_alloc(cand_bytes), l2_alloc(cand_bytes),
                           l2_alloc(cand_bytes)};
  for (int b = 0; b < N; ++b) {
    Candidates& cb = cand[b];
    const uint32_t at = static_cast<uint32_t>(b) * image_bytes;
    // Selection packs the passing values together. Using the same mask for the scores and for each
    // corner plane gives a candidate the same index in all five lists.
    tpu_gdma_mask_select_L2S(cb.scores, SC + at, MASK + at, true, &one_image, DT_FP32, DT_INT32);
    cb.n = static_cast<int>(tpu_gdma_get_filter_num());
    cb.keep = 0;
    // keep is already 0 here, which makes the suppression loop skip this image.
    if (cb.n == 0) continue;
    tpu_hau_sort_natural_index(sorted, cb.order, cb.scores, cb.n, cb.n, true, DT_FP32);
    tpu_hau_poll();
    // A pre_nms_topN of zero or less means no limit. With 7000 candidates and a limit of 6000,
    // keep becomes 6000 and is then cut to 4800 with a warning.
    cb.keep = pre_nms_topN > 0 && pre_nms_topN < cb.n ? pre_nms_topN : cb.n;
    if (cb.keep > MAX_PROPOSAL_NUM_V2) {
      std::printf(
          "[WARN] proposal layer: image %d has %d candidates, the best %d enter suppression\n", b,
          cb.keep, MAX_PROPOSAL_NUM_V2);
      std::fflush(stdout);
      cb.keep = MAX_PROPOSAL_NUM_V2;
    }
    for (int k = 0; k < 4; ++k) {
      tpu_gdma_mask_select_L2S(sel[k], planes[k] + at, MASK + at, true, &one_image, DT_FP32,
                               DT_INT32);
      const dim4 col = {1, cb.n, 1, 1};
      // Spreads one corner list over rows of four floats, starting at column k. The y2 of
      // candidate 3 (k = 3) lands at float 3 x 4 + 3 = 15.
      const dim4 dst = {4 * cb.n, 4, 4, 1}, src = {cb.n, 1, 1, 1};
      tpu_gdma_cpy_S2S(cb.table + static_cast<uint64_t>(k) * 4, sel[k], &col, &dst, &src, DT_FP32);
    }
    tpu_poll();
  }
  // Releases the sorted scores and the separate corner lists; the per-image scores, order and
  // table stay valid below this mark.
  l2sram_reset(scratch_start);

  // Suppression buffers, sized for the largest list.
  const uint64_t rows_bytes = round64(static_cast<uint64_t>(MAX_PROPOSAL_NUM_V2) * 16);
  const uint64_t idx_bytes = round64(static_cast<uint64_t>(MAX_PROPOSAL_NUM_V2) * 4);
  vec_nms_l2_t l2;
  l2.box[0] = l2_alloc(rows_bytes);
  l2.box[1] = l2_alloc(rows_bytes);
  l2.map[1] = l2_alloc(idx_bytes);
  l2.survivors = l2_alloc(idx_bytes);
  l2.kept = l2_alloc(1024 * 4);
  l2.mapped = l2_alloc(1024 * 4);
  const uint64_t keep_list = l2_alloc(idx_bytes);
  l2.scan = l2_alloc(288 * 4);
  // Output buffers of one image start here and are dropped at the start of the next, while the
  // suppression buffers below are shared by all images.
  const uint64_t output_start = l2sram_offset;
  const vec_nms_names_t names = {
      "nms_v2",
      "valid_scan_l2_addr + mcu_scan_slice * sizeof(float) <= (L2_SRAM_START_ADDR + "
      "L2_SRAM_SIZE)"};
  scalar32_t fill;
  fill.f32 = 0.0f;
  int rows_so_far = 0;
  for (int b = 0; b < N; ++b) {
    const int n = cand[b].n, keep = cand[b].keep;
    if (keep == 0) continue;
    l2sram_reset(output_start);
    const uint64_t table = cand[b].table, sel_score = cand[b].scores;
    if (!(keep <= MAX_PROPOSAL_NUM_V2))
      backend_api_assert_fail(__FILE__, __LINE__, "nms_v2", "proposal_size <= MAX_PROPOSAL_NUM_V2");
    // The keep best in score order; their list values are their selection
    // indices (the sort's positions).
    l2.map[0] = cand[b].order;
    tpu_hau_line_gather(l2.box[0], table, cand[b].order, fill, n, 4, keep, 0, n - 1, DT_FP32, true);
    tpu_hau_poll();
    const int limit = post_nms_topN > 0 ? post_nms_topN : MAX_PROPOSAL_NUM_V2;
    // Because map[0] is the sort order, keep_list holds selection indices. They can address table
    // and scores directly, without going through order again.
    const int kept = vec_nms_suppress(&l2, &names, keep, nms_thresh, limit, keep_list);
    // At most 1000 rows are written per image, even if post_nms_topN allows more: 1500 kept boxes
    // give 1000 rows.
    const int rows = kept < kMaxRowsPerImage ? kept : kMaxRowsPerImage;
    if (rows == 0) continue;
    // A row is 5 floats or 20 bytes, so after 300 earlier rows this image starts 6000 bytes in.
    // The separate scores advance by 4 bytes per row.
    const uint64_t out = output_addr + static_cast<uint64_t>(rows_so_far) * 20;
    const uint64_t score_out = score_output_addr + static_cast<uint64_t>(rows_so_far) * 4;
    if (rows <= kHostCopyRows) {
      // The host is about to read the list through its cache, so stale lines covering these rows
      // are dropped first.
      tpu_invalidate_cache(keep_list, round64(static_cast<uint64_t>(rows) * 4));
      const auto* kl = static_cast<const int32_t*>(tpu_l2_sram_addr(keep_list));
      const auto* tb = static_cast<const float*>(tpu_l2_sram_addr(table));
      const auto* ss = static_cast<const float*>(tpu_l2_sram_addr(sel_score));
      auto* dst = static_cast<float*>(tpu_global_mem_addr(out));
      auto* sdst = score_out_flag ? static_cast<float*>(tpu_global_mem_addr(score_out)) : nullptr;
      for (int r = 0; r < rows; ++r) {
        const int s = kl[r];
        dst[r * 5] = static_cast<float>(b);
        std::memcpy(dst + r * 5 + 1, tb + static_cast<size_t>(s) * 4, 16);
        if (sdst != nullptr) sdst[r] = ss[s];
      }
    } else {
      // The boxes are gathered tightly packed, four floats per row, then copied out with a stride
      // of five floats. The copy starts 4 bytes in, leaving the first float of each row for the
      // image index.
      const uint64_t boxes_out = l2_alloc(static_cast<uint64_t>(rows) * 16);
      tpu_hau_line_gather(boxes_out, table, keep_list, fill, n, 4, rows, 0, n - 1, DT_FP32, true);
      tpu_hau_poll();
      const dim4 rshape = {1, rows, 1, 4};
      const dim4 dst = {rows * 5, 5, 4, 1};
      tpu_gdma_cpy_S2S(out + 4, boxes_out, &rshape, &dst, nullptr, DT_FP32);
      const dim4 ishape = {1, rows, 1, 1};
      const dim4 istride = {rows * 5, 5, 1, 1};
      // Writes the image index into the first float of every row, the slot the box copy stepped
      // over.
      tpu_gdma_set_C_system(out, f32c(static_cast<float>(b)), &ishape, &istride, DT_FP32);
      if (score_out_flag) {
        const uint64_t scores_out = l2_alloc(static_cast<uint64_t>(rows) * 4);
        tpu_hau_line_gather(scores_out, sel_score, keep_list, fill, n, 1, rows, 0, n - 1, DT_FP32,
                            true);
        tpu_hau_poll();
        tpu_gdma_system_cpy(score_out, scores_out, static_cast<uint32_t>(rows), DT_FP32);
      }
      // The copies must finish before the next image resets L2 to output_start and reuses these
      // buffers.
      tpu_poll();
    }
    rows_so_far += rows;
  }
  *proposal_num = rows_so_far;
  l2sram_reset(image_start);
}

// Unpacks the layer record and runs the kernel. The caller must reserve one int directly after the
// record, since the count is written there.
void api_proposal_layer(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                        proposal_layer_spec_t* spec) {
  const local_tensor_spec* input_specs = inputs;
  // Each anchor has four deltas and two scores per cell: 9 anchors need 36 and 18 channels.
  QY_API_ASSERT((input_specs + 1)->shape[1] == (spec->scales_num * spec->ratios_num) * 4);
  QY_API_ASSERT(input_specs->shape[1] == (spec->scales_num * spec->ratios_num) * 2);
  QY_API_ASSERT(input_specs->shape[2] == (input_specs + 1)->shape[2]);
  QY_API_ASSERT(input_specs->shape[3] == (input_specs + 1)->shape[3]);
  // This must precede the copies below, which fill arrays of five entries.
  QY_CHECK_ALWAYS(spec->scales_num >= 1 && spec->scales_num <= kMaxAnchorParams &&
                      spec->ratios_num >= 1 && spec->ratios_num <= kMaxAnchorParams,
                  "proposal: %d scales and %d ratios (1 .. 5 each)\n", spec->scales_num,
                  spec->ratios_num);
  int scales[kMaxAnchorParams];
  float ratios[kMaxAnchorParams];
  for (int i = 0; i < spec->scales_num; ++i) scales[i] = spec->anchor_scales[i];
  for (int i = 0; i < spec->ratios_num; ++i) ratios[i] = spec->ratios[i];
  const uint64_t addrs[3] = {inputs[0].addr, inputs[1].addr, inputs[2].addr};
  // The proposal count goes to the int that follows the record.
  int* count = reinterpret_cast<int*>(spec + 1);
  // Batch size, height and width come from the delta tensor. The second output is looked up only
  // when scores are requested, so it need not exist otherwise.
  nodechip_proposal_layer(
      addrs, spec->feat_stride, spec->min_size, spec->pre_nms_topN, spec->post_nms_topN,
      spec->base_size, spec->nms_thresh, spec->score_thresh, spec->scales_num, spec->ratios_num,
      scales, ratios, inputs[1].shape[0], inputs[1].shape[2], inputs[1].shape[3], count,
      spec->score_out_flag, outputs[0].addr, spec->score_out_flag ? outputs[1].addr : 0,
      spec->distribute_fpn_proposals_flag);
}

}  // extern "C"
