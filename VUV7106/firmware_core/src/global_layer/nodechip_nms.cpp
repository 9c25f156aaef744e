// Non-maximum suppression of up to 40,000 scored boxes. Hard and soft NMS
// sort the records on the SORT engine, compute the suppression (or decay
// weight) matrix of the sorted boxes on the tensor engine, 512 pivot rows
// against 1024 columns at a time, and let the NMS engine select; the kept
// records are packed in 1024-record slices in L2 SRAM and copied out. The
// vectorised form never builds the matrix (vec_nms_core.h).
//
// Every check that keeps an engine or a host pointer inside its memory runs
// whatever the assertion switch: a list too long for the plans is refused.
#include "nodechip_nms.h"

#include <stdint.h>

#include <cstring>

#include "backend_assert.h"
#include "chip_number.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "vec_nms_core.h"

namespace {

// The matrix path needs one byte per pair here, with rows padded to 16: at 40,000 boxes that is
// 1.6 GB in the caller's mask buffer. The fixed L2 SRAM plan of nodechip_nms_vec_common_v2 is laid
// out for this same count, so raising the limit means redoing those offsets.
constexpr int MAX_PROPOSAL_NUM_V2 = 40000;
// Lower than the hard limit, since a soft matrix element is a 4-byte float: 22,500 rows of 22,512
// floats come to about 2.03 GB.
constexpr int MAX_SOFT_SUPPORT_PROPOSAL_NUM = 22500;
// First address past L2 SRAM. The checks on bump allocations compare with a strict less-than, so a
// block that ends exactly here is refused too.
constexpr uint64_t kL2End = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
// Matrices up to these counts stay in L2 SRAM.
constexpr int kHardMatrixInL2 = 1400;
constexpr int kSoftMatrixInL2 = 350;
constexpr int kRowBlock = 512;
// 1024 columns are 64 channels of 16 boxes, which puts one channel on each NPU; the 64 bytes per
// pivot in PairPlan rest on this.
constexpr int kColBlock = 1024;
constexpr int kSliceRecords = 1024;
constexpr int kRecordBytes = 20;
constexpr uint64_t kSliceReserve = 20488;  // sizeof(nms_out_slice_t)

// This unit's own bump pointer in L2 SRAM.
uint64_t l2_sram_sp = L2_SRAM_START_ADDR;
#define GET_CUR_L2_SRAM_ADDR() l2_sram_sp

// Rounds the pointer up to 64 bytes and moves it past the block. Nothing is checked here, so each
// caller compares the end of its block with kL2End. Blocks are released only by setting l2_sram_sp
// back, as nodechip_nms_sort does, or by restarting it at the beginning of an NMS run.
uint64_t l2_alloc(uint64_t size) {
  const uint64_t res = (l2_sram_sp + 63) & ~uint64_t{63};
  l2_sram_sp = res + size;
  return res;
}

// Rounds up to whole rows of 16, for example 1001 to 1008 and 1008 to 1008. Matrix pitch, score
// buffers and box padding all use this one rule and have to agree.
int ceil16(int n) { return (n + 15) / 16 * 16; }

// The 233 form, and the "ASSERT" form of the two checks that use it.
#define NMS_CHECK(func, text, cond)                                       \
  do {                                                                    \
    if (!(cond)) backend_api_assert_fail(__FILE__, __LINE__, func, text); \
  } while (0)
#define NMS_CHECK_FS(func, text, cond)                                                   \
  do {                                                                                   \
    if (!(cond)) backend_assert_fail("ASSERT", __FILE__, func, __LINE__, text, nullptr); \
  } while (0)

// Fills count elements with a raw 32-bit pattern. A count of zero returns early, which happens
// when a list is already a multiple of 16 and has no padding to clear. The transfer is only issued
// here; waiting for it is left to the caller.
void fill_system(uint64_t addr, uint32_t bits, int count, data_type_t dtype) {
  if (count <= 0) return;
  scalar32_t c;
  c.u32 = bits;
  const dim4 shape = {1, 1, 1, count};
  tpu_gdma_set_C_system(addr, c, &shape, nullptr, dtype);
}

// Local buffers of the pairwise geometry of a row block (up to 512 pivots)
// against a column block (up to 1024 boxes): four coordinate planes and the
// areas of each (one 64-byte slot per NPU each), then pair tensors of
// F = pivots x 64 bytes per NPU.
struct PairPlan {
  // Byte offsets in local memory. col and row hold four coordinate planes 64 bytes apart, col_area
  // and row_area the matching areas, t0 to t2 the pair intermediates and out the block to be
  // saved. w0, w1, coeff and table are assigned for soft NMS and stay zero for hard NMS.
  uint32_t col, col_area, row, row_area, t0, t1, t2, out, w0, w1, coeff, table;
  uint32_t F;
};

// Lays the buffers out one after another, each rounded up to 64 bytes, and refuses the plan as
// soon as the running end reaches LOCAL_MEM_SIZE. With 512 pivots F is 32,768 bytes, so the hard
// plan takes 768 + 4 x 32,768 = 131,840 bytes and the soft one, with six pair tensors and the
// exponential tables, 198,272.
PairPlan pair_plan(int rb, bool soft) {
  PairPlan p{};
  p.F = static_cast<uint32_t>(rb) * 64u;
  uint32_t at = 0;
  auto take = [&](uint32_t size, const char* text) {
    const uint32_t res = at;
    at += (size + 63) / 64 * 64;
    NMS_CHECK(soft ? "nodechip_soft_nms" : "nodechip_hard_nms", text, at < LOCAL_MEM_SIZE);
    return res;
  };
  p.col = take(4 * 64, "(local_xy + (u32)local_xy_data_offset * 4) < (u32)LOCAL_MEM_SIZE");
  p.col_area = take(2 * 64, "(local_area + (u32)local_area_offset * 2) < (u32)LOCAL_MEM_SIZE");
  p.row =
      take(4 * 64, "(local_xy_loop + (u32)local_xy_data_loop_offset * 4) < (u32)LOCAL_MEM_SIZE");
  p.row_area =
      take(2 * 64, "(local_area_loop + (u32)local_area_loop_offset * 2) < (u32)LOCAL_MEM_SIZE");
  p.t0 = take(p.F, "(xy + (u32)xy_data_offset * 2) < (u32)LOCAL_MEM_SIZE");
  p.t1 = take(p.F, "(xy + (u32)xy_data_offset * 2) < (u32)LOCAL_MEM_SIZE");
  p.t2 = take(p.F, "(wh + (u32)wh_data_offset * 2) < (u32)LOCAL_MEM_SIZE");
  if (soft) {
    p.out =
        take(p.F, "(local_weighting_res + (u32)local_weighting_res_offset) < (u32)LOCAL_MEM_SIZE");
    p.w0 = take(p.F, "(local_area_temp + (u32)local_area_temp_offset) < (u32)LOCAL_MEM_SIZE");
    p.w1 = take(p.F, "(local_overlap + (u32)local_overlap_offset) < (u32)LOCAL_MEM_SIZE");
    p.coeff = take(32 * 4, "(local_area_temp + (u32)local_area_temp_offset) < (u32)LOCAL_MEM_SIZE");
    p.table =
        take(192 * 4, "(local_area_temp + (u32)local_area_temp_offset) < (u32)LOCAL_MEM_SIZE");
  } else {
    p.out = take(p.F, "(local_mask_merge + (u32)local_mask_merge_offset) < (u32)LOCAL_MEM_SIZE");
  }
  return p;
}

// Loads count sorted boxes from position start as four planes of rows of
// 16 boxes (count a multiple of 16 or the list's padded end) and their
// clamped +1 areas.
void move_prop_global_to_local(uint64_t boxes, int start, int count, uint32_t planes,
                               uint32_t area) {
  // A box is four floats, hence 16 bytes per position. The row count rounds up, so a last block
  // of, say, 9 boxes reads 7 more; the sort step has filled those with zero boxes, which keeps the
  // read inside initialised memory.
  vec_nms_load_boxes(boxes + static_cast<uint64_t>(start) * 16, (count + 15) / 16, planes, area,
                     area + 64, area);
}

// IoU of every pivot of the row block against every box of the column
// block into p.t2, clamped at 1.0 (a box against itself gives 1 exactly).
void pairwise_iou(const PairPlan& p, int rb, int cb) {
  const dim4 pairs = {rb, cb / 16, 1, 16};
  scalar32_t one, zero;
  one.f32 = 1.0f;
  zero.f32 = 0.0f;
  // Applies op to each combination of one of the rb pivot values and one of the cb column values,
  // both stored 16 to a channel, which yields an rb by cb block of floats.
  auto vc = [&](void (*op)(uint32_t, uint32_t, uint32_t, int, int, int, int, data_type_t),
                uint32_t dst, uint32_t a, uint32_t b) { op(dst, a, b, rb, cb, 16, 16, DT_FP32); };
  // Overlap along the first axis: smaller end minus larger start, plus 1 because coordinates are
  // inclusive. Spans 0..9 and 5..14 give 9 - 5 + 1 = 5.
  vc(tpu_bdc_vc_max, p.t0, p.row, p.col);
  vc(tpu_bdc_vc_min, p.t1, p.row + 128, p.col + 128);
  tpu_bdc_fp_sub(p.t0, p.t1, p.t0, &pairs, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(p.t0, p.t0, one, &pairs, nullptr, nullptr, DT_FP32);
  // Disjoint boxes give a negative extent. It has to become zero before the multiplication, or two
  // negative extents would produce a positive intersection.
  tpu_bdc_max_C(p.t0, p.t0, zero, &pairs, nullptr, nullptr, DT_FP32);
  vc(tpu_bdc_vc_max, p.t1, p.row + 64, p.col + 64);
  vc(tpu_bdc_vc_min, p.t2, p.row + 192, p.col + 192);
  tpu_bdc_fp_sub(p.t1, p.t2, p.t1, &pairs, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add_C(p.t1, p.t1, one, &pairs, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(p.t1, p.t1, zero, &pairs, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul(p.t0, p.t0, p.t1, &pairs, nullptr, nullptr, nullptr, DT_FP32);  // intersection
  // The area buffers already carry the +1 convention, so the sum of both areas less the
  // intersection is consistent with the extents above. Two 10 x 10 boxes that overlap in 5 x 10
  // give 50 / (200 - 50), about 0.33.
  vc(tpu_bdc_fp_vc_add, p.t1, p.row_area, p.col_area);
  tpu_bdc_fp_sub(p.t1, p.t1, p.t0, &pairs, nullptr, nullptr, nullptr, DT_FP32);  // union
  tpu_bdc_fp32_div(p.t2, p.t0, p.t1, &pairs, nullptr, nullptr, nullptr);
  tpu_bdc_min_C(p.t2, p.t2, one, &pairs, nullptr, nullptr, DT_FP32);
}

// One block of the matrix (row pitch in elements) into L2 SRAM or global memory.
void save_local_mask(uint32_t local, uint64_t matrix, int pitch, int r0, int c0, int rb, int cb,
                     data_type_t dtype) {
  const dim4 shape = {rb, cb / 16, 1, 16};
  const dim4 dst = {pitch, 16, 16, 1};
  // The block lands at row r0, column c0 of a row-major matrix. With a pitch of 2000, r0 = 512 and
  // c0 = 1024 the element offset is 512 x 2000 + 1024 = 1,025,024, scaled by the element size. The
  // destination strides join the 16-wide channels into one contiguous run per pivot row.
  const uint64_t at = matrix + (static_cast<uint64_t>(r0) * pitch + c0) * tpu_data_type_size(dtype);
  tpu_gdma_cpy_L2S(at, local, &shape, &dst, nullptr, dtype);
}

// The suppression (hard) or weight (soft) matrix of n sorted boxes; hard
// NMS writes only the column blocks from the diagonal one on.
void build_matrix(uint64_t boxes, int n, uint64_t matrix, bool soft, int weighting_method,
                  float nms_threshold, float sigma) {
  // Rows are padded to a multiple of 16, so the matrix has n rows of pitch elements, and the
  // columns past n belong to the zero boxes. The buffer behind matrix must have room for that
  // padding.
  const int pitch = ceil16(n);
  // The plan is made once for the largest row block; a shorter last block reuses the same offsets.
  const int rb_max = n < kRowBlock ? n : kRowBlock;
  const PairPlan p = pair_plan(rb_max, soft);
  // The exponential tables are loaded once, before the loops. They sit behind the pair tensors in
  // the plan, so no block computation overwrites them.
  if (soft && weighting_method == 1) {
    tpu_bdc_load_fp32_exp_coeff(p.coeff);
    tpu_bdc_load_fp32_exp_table(p.table);
  }
  const bool single_col_block = pitch <= kColBlock;
  for (int r0 = 0; r0 < n; r0 += kRowBlock) {
    const int rb = n - r0 < kRowBlock ? n - r0 : kRowBlock;
    move_prop_global_to_local(boxes, r0, rb, p.row, p.row_area);
    // Boxes are in sorted order, so a hard pivot matters only to later ones. For r0 = 1536 the
    // first block is 1 and columns 0 to 1023 are left unwritten, while r0 = 512 still starts at
    // column 0 because its diagonal lies in that block. Soft NMS fills every column.
    const int first_block = soft ? 0 : r0 / kColBlock;
    for (int c0 = first_block * kColBlock; c0 < pitch; c0 += kColBlock) {
      const int cb = pitch - c0 < kColBlock ? pitch - c0 : kColBlock;
      // When all columns fit in one block, the column buffers loaded for the first row block stay
      // valid and are not loaded again. With several column blocks they are overwritten in turn
      // and must be reloaded for each row block.
      if (!single_col_block || r0 == 0) move_prop_global_to_local(boxes, c0, cb, p.col, p.col_area);
      pairwise_iou(p, rb, cb);
      const dim4 pairs = {rb, cb / 16, 1, 16};
      if (!soft) {
        scalar32_t thr, one;
        thr.f32 = nms_threshold;
        one.s32 = 1;
        // 1 where box c survives pivot r (IoU not above the threshold).
        tpu_bdc_less_equal_C(p.out, p.t2, thr, one, &pairs, nullptr, nullptr, DT_INT8, DT_FP32);
        save_local_mask(p.out, matrix, pitch, r0, c0, rb, cb, DT_INT8);
      } else {
        scalar32_t one;
        one.f32 = 1.0f;
        // Linear weighting: the weight is 1 - IoU, so an IoU of 0.75 leaves a factor of 0.25.
        if (weighting_method == 0) {
          tpu_bdc_fp_C_sub(p.out, p.t2, one, &pairs, nullptr, nullptr, DT_FP32);
        } else {
          // Gaussian weighting, exp(-IoU^2 / sigma), with the square and the division done in
          // place in t2. An IoU of 0.5 with sigma 0.5 gives exp(-0.5), about 0.61. sigma is a
          // divisor and must not be zero.
          tpu_bdc_fp_mul(p.t2, p.t2, p.t2, &pairs, nullptr, nullptr, nullptr, DT_FP32);
          tpu_bdc_fp32_div_C(p.t2, p.t2, &pairs, nullptr, nullptr, -sigma);
          tpu_bdc_fp32_exp(p.out, p.t2, p.w0, p.w1, p.coeff, p.table, &pairs);
        }
        save_local_mask(p.out, matrix, pitch, r0, c0, rb, cb, DT_FP32);
      }
    }
  }
  // The block copies are only queued so far. The matrix must be complete in memory before the NMS
  // engine, a different unit, starts to read it.
  tpu_poll();
}

// Writes the records of the kept positions (keep bits from the engine) as
// count word + records, packing 1024 records per slice; returns the count.
int move_res_to_output(uint64_t keep_bits, uint64_t boxes, uint64_t scores, int n, uint64_t slice,
                       uint64_t output) {
  // The engine wrote the bits behind the processor's cache, so stale lines are dropped before the
  // host reads them. The length rounds up to whole 64-byte lines: n = 1000 has 125 bytes of bits
  // and invalidates 128.
  tpu_invalidate_cache(keep_bits & ~uint64_t{63}, static_cast<uint64_t>((n / 8 + 64) / 64 * 64));
  const auto* bits = static_cast<const uint8_t*>(tpu_l2_sram_addr(keep_bits));
  const auto* box = static_cast<const float*>(tpu_l2_sram_addr(boxes));
  const auto* score = static_cast<const float*>(tpu_l2_sram_addr(scores));
  auto* rec = static_cast<float*>(tpu_l2_sram_addr(slice));
  int count = 0;
  for (int pos = 0; pos < n; ++pos) {
    // Bits are numbered from the least significant end of each byte: position 10 is bit 2 of byte
    // 1. Scanning stops at n, so bits for the padding boxes are never looked at.
    if (!((bits[pos / 8] >> (pos % 8)) & 1)) continue;
    // The slot wraps within the slice buffer: the record written when count is 1030 goes to slot 6
    // of the second slice.
    float* r = rec + (count % kSliceRecords) * 5;
    std::memcpy(r, box + static_cast<size_t>(pos) * 4, 16);
    r[4] = score[pos];
    ++count;
    // A full slice is flushed first, since the DMA reads L2 SRAM and not the cache, and then
    // copied behind the 4-byte count word. At count 2048 the destination is output + 4 + 1024 x
    // 20. The copy has finished when pack_info_to_l2 returns, so the buffer can be refilled at
    // once.
    if (count % kSliceRecords == 0) {
      tpu_flush_cache(slice, kSliceReserve / 64 * 64 + 64);
      pack_info_to_l2(slice,
                      output + 4 + static_cast<uint64_t>(count - kSliceRecords) * kRecordBytes,
                      kSliceRecords * kRecordBytes);
    }
  }
  // The last, partly filled slice. With 2500 kept records 452 remain and go to output + 4 + 2048 x
  // 20; an exact multiple of 1024, or nothing kept, leaves nothing to copy.
  const int rest = count % kSliceRecords;
  if (rest > 0) {
    tpu_flush_cache(slice, kSliceReserve / 64 * 64 + 64);
    pack_info_to_l2(slice, output + 4 + static_cast<uint64_t>(count - rest) * kRecordBytes,
                    static_cast<uint32_t>(rest * kRecordBytes));
  }
  *static_cast<int32_t*>(tpu_global_mem_addr(output)) = count;
  return count;
}

// Takes the slice buffer and then one keep bit per box from L2 SRAM, and returns the slice
// address. Both NMS forms call it before the matrix is built, so a lack of space is refused before
// that work starts.
uint64_t reserve_output_and_bits(const char* func, int n, uint64_t* keep_bits) {
  const uint64_t slice = l2_alloc(kSliceReserve);
  NMS_CHECK(
      func,
      "(output_proposal_l2_addr + sizeof(nms_out_slice_t)) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
      slice + kSliceReserve < kL2End);
  *keep_bits = l2_alloc(static_cast<uint64_t>((n + 7) / 8));
  NMS_CHECK(func,
            "(part_mask + ceiling_func(proposal_size, 8) * sizeof(char)) < L2_SRAM_START_ADDR + "
            "L2_SRAM_SIZE",
            *keep_bits + static_cast<uint64_t>((n + 7) / 8) < kL2End);
  return slice;
}

}  // namespace

extern "C" {

// Copies len bytes from L2 SRAM to global memory and waits, so the source may be reused on return.
// The length must stay below 65,536; a full slice is 20,480 bytes.
void pack_info_to_l2(uint64_t src_l2, uint64_t dst_global, uint32_t len) {
  NMS_CHECK_FS("pack_info_to_l2", "len < (1 << 16)", len < (1u << 16));
  tpu_gdma_system_cpy(dst_global, src_l2, len, DT_INT8);
  tpu_poll();
}

// Copies a local tensor to global memory and drops the per-channel padding. Locally each channel
// occupies h x w rounded up to 16 elements and channels are spread over 64 NPUs; globally channels
// are h x w apart. For c = 100 and h x w = 20, the local channel stride is 32 and the n stride 2 x
// 32 = 64.
void move_mask_merge_to_ddr_vec(uint32_t local_addr, int global_n_stride, uint64_t global_addr,
                                const dim4* shape, data_type_t dtype) {
  const int hw = shape->h * shape->w;
  const int cs = (hw + 15) / 16 * 16;
  const dim4 src = {(shape->c + 63) / 64 * cs, cs, shape->w, 1};
  const dim4 dst = {global_n_stride, hw, shape->w, 1};
  tpu_gdma_cpy_L2S(global_addr, local_addr, shape, &dst, &src, dtype);
}

// Splits five-float records into boxes and scores, sorts the scores and reorders the boxes by the
// resulting index. Sorted boxes and scores stay allocated in L2 SRAM for the caller; the working
// lists are released before returning. The caller sets l2_sram_sp beforehand, and sort_num must
// equal box_num.
int nodechip_nms_sort(uint64_t input, int box_num, int sort_num, bool separate, uint64_t box_addr,
                      uint64_t score_addr, uint64_t* box_addr_out, uint64_t* score_addr_out,
                      uint64_t* index_addr_out, int double_score_buf) {
  (void)box_addr;
  (void)score_addr;
  QY_CHECK_ALWAYS(!separate && sort_num == box_num && box_num > 0,
                  "nms sort: only whole lists of records are sorted (%d of %d, apart %d)\n",
                  sort_num, box_num, separate ? 1 : 0);
  const int n = box_num, n16 = ceil16(n);
  // The box buffer is padded to whole rows of 16 with zero boxes.
  *box_addr_out = l2_alloc(static_cast<uint64_t>(n16) * 16);
  NMS_CHECK("nodechip_nms_sort",
            "(*box_addr_out + box_num * 4 * tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + "
            "L2_SRAM_SIZE",
            *box_addr_out + static_cast<uint64_t>(n16) * 16 < kL2End);
  // With double_score_buf set to 1 the score block is twice as long; only the first n16 scores are
  // cleared below.
  const uint64_t score_bytes = static_cast<uint64_t>(n16) * 4 * (double_score_buf == 1 ? 2 : 1);
  *score_addr_out = l2_alloc(score_bytes);
  if (double_score_buf == 1)
    NMS_CHECK("nodechip_nms_sort",
              "(*score_addr_out + ((box_num + (1<<(4)) - 1) / (1<<(4))) * (1<<(4)) * "
              "tpu_data_type_size(dtype) * 2) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
              *score_addr_out + score_bytes < kL2End);
  else
    NMS_CHECK("nodechip_nms_sort",
              "(*score_addr_out + ((box_num + (1<<(4)) - 1) / (1<<(4))) * (1<<(4)) * "
              "tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
              *score_addr_out + score_bytes < kL2End);
  fill_system(*score_addr_out, 0, n16, DT_FP32);
  fill_system(*box_addr_out + static_cast<uint64_t>(n) * 16, 0, (n16 - n) * 4, DT_FP32);
  // Everything allocated after this point is temporary, including the index list.
  const uint64_t mark = l2_sram_sp;
  *index_addr_out = l2_alloc(static_cast<uint64_t>(n) * 4);
  NMS_CHECK(
      "nodechip_nms_sort",
      "(*index_addr_out + box_num * tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
      *index_addr_out + static_cast<uint64_t>(n) * 4 < kL2End);
  const uint64_t bbox_input_addr = l2_alloc(static_cast<uint64_t>(n) * 16);
  NMS_CHECK("nodechip_nms_sort",
            "(bbox_input_addr + box_num * 4 * tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + "
            "L2_SRAM_SIZE",
            bbox_input_addr + static_cast<uint64_t>(n) * 16 < kL2End);
  const uint64_t score_input_addr = l2_alloc(static_cast<uint64_t>(n) * 4);
  NMS_CHECK("nodechip_nms_sort",
            "(score_input_addr + box_num * tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + "
            "L2_SRAM_SIZE",
            score_input_addr + static_cast<uint64_t>(n) * 4 < kL2End);
  NMS_CHECK("nodechip_nms_sort", "GET_CUR_L2_SRAM_ADDR() < (L2_SRAM_START_ADDR + L2_SRAM_SIZE)",
            GET_CUR_L2_SRAM_ADDR() < kL2End);
  // Records of five floats split into boxes and scores.
  const dim4 box_shape = {1, n, 1, 4}, score_shape = {1, n, 1, 1};
  // Strides are in floats: a step of 5 from record to record takes the four coordinates and skips
  // the score, and the second copy starts 16 bytes in to pick up only the score.
  const dim4 rec_stride = {5 * n, 5, 4, 1};
  tpu_gdma_cpy_S2S(bbox_input_addr, input, &box_shape, nullptr, &rec_stride, DT_FP32);
  tpu_gdma_cpy_S2S(score_input_addr, input + 16, &score_shape, nullptr, &rec_stride, DT_FP32);
  // The sort engine reads what the DMA has just written, so the copies have to finish first.
  tpu_poll();
  tpu_hau_sort_natural_index(*score_addr_out, *index_addr_out, score_input_addr, n, n, true,
                             DT_FP32);
  tpu_hau_poll();
  scalar32_t fill;
  fill.f32 = 0.0f;
  // Moves whole rows of four floats in the order of the index list, so box i again belongs to
  // sorted score i.
  tpu_hau_line_gather(*box_addr_out, bbox_input_addr, *index_addr_out, fill, n, 4, n, 0, n - 1,
                      DT_FP32, true);
  tpu_hau_poll();
  // Releases the index and both unsorted lists. The address in *index_addr_out therefore holds
  // good only until the next l2_alloc; neither NMS form here uses it afterwards.
  l2_sram_sp = mark;
  return 0;
}

// Sorts, builds the one-byte suppression matrix, lets the engine mark the survivors and writes
// them out. all_mask_buf_addr is used only above 1400 boxes and then needs n rows of ceil16(n)
// bytes. sort_num must equal proposal_size or the sort refuses the list.
void nodechip_hard_nms(uint64_t input_proposal_addr, uint64_t output_proposal_addr,
                       uint64_t all_mask_buf_addr, int sort_num, int proposal_size,
                       float nms_threshold, int* output_num, int separate, uint64_t box_addr,
                       uint64_t score_addr, uint64_t sorted_index_addr) {
  QY_CHECK_ALWAYS(separate == 0 && box_addr == 0 && score_addr == 0 && sorted_index_addr == 0,
                  "hard nms: boxes and scores apart are not supported\n");
  // Restarts the bump allocator, so any earlier allocation from it is given up.
  l2_sram_sp = L2_SRAM_START_ADDR;
  const int n = proposal_size;
  if (n < 1) {
    *output_num = 0;
    return;
  }
  NMS_CHECK_FS("nodechip_hard_nms", "proposal_size <= (40000)", n <= MAX_PROPOSAL_NUM_V2);
  uint64_t boxes, scores, index;
  nodechip_nms_sort(input_proposal_addr, n, sort_num, false, 0, 0, &boxes, &scores, &index, 0);
  const int pitch = ceil16(n);
  uint64_t matrix = all_mask_buf_addr;
  // At the limit of 1400 boxes the pitch is 1408 and the matrix takes 1,982,464 bytes of L2 SRAM.
  if (n <= kHardMatrixInL2) {
    const uint64_t bytes = static_cast<uint64_t>(pitch) * pitch;
    matrix = l2_alloc(bytes);
    NMS_CHECK(
        "nodechip_hard_nms",
        "(all_mask + (((proposal_size + (1<<(4)) - 1) / (1<<(4)))) * (1<<(4)) * (((proposal_size + "
        "(1<<(4)) - 1) / (1<<(4)))) * (1<<(4))) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
        matrix + bytes < kL2End);
  }
  uint64_t keep_bits;
  const uint64_t slice = reserve_output_and_bits("nodechip_hard_nms", n, &keep_bits);
  build_matrix(boxes, n, matrix, false, 0, nms_threshold, 0.0f);
  // The engine is given the padded count; the extra positions are ignored when the results are
  // read.
  tpu_hau_hard_nms(keep_bits, matrix, static_cast<uint32_t>(pitch), static_cast<uint32_t>(pitch));
  tpu_hau_poll();
  *output_num += move_res_to_output(keep_bits, boxes, scores, n, slice, output_proposal_addr);
}

// Same path as the hard form, with a float weight matrix and a score threshold given to the
// engine. The list limit and the weighting method are checked before the empty case, so an unknown
// method is refused even for an empty list.
void nodechip_soft_nms(uint64_t input, uint64_t output, uint64_t mask_buf, int proposal_size,
                       int weighting_method, int* output_num, float sigma, float nms_threshold,
                       float score_threshold) {
  (void)nms_threshold;
  const int n = proposal_size;
  NMS_CHECK("nodechip_soft_nms", "proposal_size <= MAX_SOFT_SUPPORT_PROPOSAL_NUM",
            n <= MAX_SOFT_SUPPORT_PROPOSAL_NUM);
  if (weighting_method != 0 && weighting_method != 1)
    backend_assert_fail("ASSERT", __FILE__, "nodechip_soft_nms_caculate_overlap", __LINE__, "0",
                        "soft NMS weighting_method %d is neither 0 (linear) nor 1 (Gaussian)\n",
                        weighting_method);
  if (n < 1) {
    // Nothing to select: nothing is emitted and the count is 0.
    *output_num = 0;
    return;
  }
  l2_sram_sp = L2_SRAM_START_ADDR;
  const int pitch = ceil16(n);
  // Holds a copy of the sorted scores, taken before the engine is handed the score buffer. The
  // output records take their scores from this copy, so they show the input scores and not decayed
  // ones.
  const uint64_t backup = l2_alloc(static_cast<uint64_t>(pitch) * 4);
  NMS_CHECK("nodechip_soft_nms",
            "(score_addr_out_back + ((proposal_size + (1<<(4)) - 1) / (1<<(4))) * (1<<(4)) * "
            "tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
            backup + static_cast<uint64_t>(pitch) * 4 < kL2End);
  uint64_t boxes, scores, index;
  nodechip_nms_sort(input, n, n, false, 0, 0, &boxes, &scores, &index, 1);
  tpu_gdma_system_cpy(backup, scores, static_cast<uint32_t>(pitch), DT_FP32);
  uint64_t matrix = mask_buf;
  if (n <= kSoftMatrixInL2) {
    const uint64_t bytes = static_cast<uint64_t>(pitch) * 4 * pitch * 4;
    matrix = l2_alloc(bytes);
    NMS_CHECK("nodechip_soft_nms",
              "(all_mask + (((proposal_size + (1<<(4)) - 1) / (1<<(4)))) * (1<<(4)) * "
              "tpu_data_type_size(dtype) * (((proposal_size + (1<<(4)) - 1) / (1<<(4)))) * "
              "(1<<(4)) * tpu_data_type_size(dtype)) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
              matrix + bytes < kL2End);
  }
  uint64_t keep_bits;
  const uint64_t slice = reserve_output_and_bits("nodechip_soft_nms", n, &keep_bits);
  build_matrix(boxes, n, matrix, true, weighting_method, 0.0f, sigma);
  tpu_poll();
  tpu_hau_soft_nms(keep_bits, matrix, scores, static_cast<uint32_t>(pitch),
                   static_cast<uint32_t>(pitch), score_threshold);
  tpu_hau_poll();
  *output_num = move_res_to_output(keep_bits, boxes, backup, n, slice, output);
}

// Writes the integers 0, 1, 2 and so on in local memory and, when keep_fp32 is set, converts them
// to floats in place, which works because both types take four bytes.
void nodechip_serial_number_gen(uint64_t unused0, int seq_addr, int work_addr, int unused1,
                                int keep_fp32, int rows, int row_len) {
  (void)unused0;
  (void)unused1;
  const uint32_t seq = static_cast<uint32_t>(seq_addr);
  tpu_bdc_arithmetic_sequence_general(seq, static_cast<uint32_t>(work_addr), rows, 0, 1, row_len);
  if (keep_fp32) {
    const dim4 shape = {1, rows, 1, row_len};
    tpu_bdc_cast(seq, seq, &shape, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
  }
}

// Sorts the boxes by score in L2 SRAM and passes them to vec_nms_suppress with a fixed memory
// plan. The plan starts at the beginning of L2 SRAM and bypasses l2_alloc, so it overwrites
// anything held there.
void nodechip_nms_vec_common_v2(uint64_t boxes, uint64_t scores, uint64_t output, int box_num,
                                int sort_num, int max_output_num, float nms_threshold,
                                int* output_num) {
  *output_num = 0;
  const int n = sort_num;
  if (n <= 0) return;
  NMS_CHECK("nodechip_nms_vec_common_v2", "proposal_size <= MAX_PROPOSAL_NUM_V2",
            n <= MAX_PROPOSAL_NUM_V2 && box_num <= MAX_PROPOSAL_NUM_V2 && n <= box_num);
  // Fixed L2 SRAM plan, sized for the largest list.
  const uint64_t base = L2_SRAM_START_ADDR;
  // Each box list takes 40,000 x 16 = 640,000 bytes and each index list 160,000. The plan ends
  // 4096 bytes after l2.mapped, at base + 1,769,344, and the check below compares that end with
  // the end of L2 SRAM.
  vec_nms_l2_t l2;
  l2.box[0] = base;
  l2.box[1] = base + 640000;
  // Lies inside the first box list on purpose of space: only the sort order is needed, and the
  // gather into l2.box[0] may overwrite these scores once the sort is done.
  const uint64_t sorted_scores = base + 160000;
  const uint64_t gde_idx_l2_addr = base + 1280000;
  // The sort's index list doubles as the first map, which links each sorted position to its place
  // in the input.
  l2.map[0] = gde_idx_l2_addr;
  l2.kept = base + 1440000;
  l2.scan = base + 1444096;
  l2.map[1] = base + 1445248;
  l2.survivors = l2.map[1] + 160000;
  l2.mapped = l2.survivors + 160000;
  NMS_CHECK(
      "nodechip_nms_vec_common_v2",
      "gde_idx_l2_addr + MAX_PROPOSAL_NUM_V2 * sizeof(int) <= (L2_SRAM_START_ADDR + L2_SRAM_SIZE)",
      l2.mapped + 4096 <= kL2End);
  const vec_nms_names_t names = {"nodechip_nms_vec_common_v2",
                                 "valid_scan_dtcm_addr + mcu_scan_slice * sizeof(float) <= "
                                 "(L2_SRAM_START_ADDR + L2_SRAM_SIZE)"};
  // Input boxes next to the first list buffer, sorted into it by score.
  tpu_gdma_system_cpy(l2.box[1], boxes, static_cast<uint32_t>(box_num) * 4, DT_FP32);
  tpu_poll();
  tpu_hau_sort_natural_index(sorted_scores, gde_idx_l2_addr, scores, n, n, true, DT_FP32);
  tpu_hau_poll();
  scalar32_t fill;
  fill.f32 = 0.0f;
  tpu_hau_line_gather(l2.box[0], l2.box[1], gde_idx_l2_addr, fill, box_num, 4, n, 0, box_num - 1,
                      DT_FP32, true);
  tpu_hau_poll();
  // No more than n boxes can be kept, so a larger max_output_num is cut to n.
  const int limit = max_output_num < n ? max_output_num : n;
  *output_num = vec_nms_suppress(&l2, &names, n, nms_threshold, limit, output);
}

// Takes boxes and scores as separate arrays and runs the vectorised form over the whole list.
void nodechip_hard_nms_v2(uint64_t boxes, uint64_t scores, uint64_t output, int proposal_size,
                          int max_output_num, int* output_num, float nms_threshold) {
  const uint64_t src_index_l2_addr = l2_sram_sp;
  NMS_CHECK("nodechip_hard_nms_v2", "(src_index_l2_addr + 0) < L2_SRAM_START_ADDR + L2_SRAM_SIZE",
            (src_index_l2_addr + 0) < kL2End);
  nodechip_nms_vec_common_v2(boxes, scores, output, proposal_size, proposal_size, max_output_num,
                             nms_threshold, output_num);
}

// Chooses the form from nms_type and is_v2. max_output_num takes effect only in the vectorised
// hard form; types 1 to 3 all run the same soft NMS, where weighting_method decides the decay.
void nodechip_nms(uint64_t input_proposal_addr, uint64_t output_proposal_addr,
                  uint64_t all_mask_buf_addr, uint64_t reserved_addr, int nms_type,
                  int proposal_size, float nms_threshold, float score_threshold, float sigma,
                  float reserved_value, int weighting_method, int* output_num, int is_v2,
                  int max_output_num) {
  (void)reserved_addr;
  (void)reserved_value;
  if (nms_type == 0 && is_v2 == 0) {
    nodechip_hard_nms(input_proposal_addr, output_proposal_addr, all_mask_buf_addr, proposal_size,
                      proposal_size, nms_threshold, output_num, 0, 0, 0, 0);
  } else if (nms_type == 0) {
    // In this form the arguments change meaning: input_proposal_addr points to the boxes alone and
    // all_mask_buf_addr to the scores, as no matrix is built.
    nodechip_hard_nms_v2(input_proposal_addr, all_mask_buf_addr, output_proposal_addr,
                         proposal_size, max_output_num, output_num, nms_threshold);
  } else if (nms_type >= 1 && nms_type <= 3) {
    nodechip_soft_nms(input_proposal_addr, output_proposal_addr, all_mask_buf_addr, proposal_size,
                      weighting_method, output_num, sigma, nms_threshold, score_threshold);
  } else {
    QY_CHECK_ALWAYS(false, "nms_type %d is not 0 (hard) or 1 .. 3 (soft)\n", nms_type);
  }
}

}  // extern "C"
