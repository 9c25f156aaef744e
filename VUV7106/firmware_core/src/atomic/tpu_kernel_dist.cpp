// Tensor-engine (BDC) wrappers that move data across lanes or rearrange it
// inside local memory: broadcasts and distributions from static memory,
// arithmetic sequences, lane broadcast, C/W transposes, and the gathers and
// scatters by index tensor. Every command is numbered under the BDC node and
// followed by the id-overflow check.
#include <algorithm>
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_bc_gen_cmd.h"
#include "atomic_sg_gen_cmd.h"
#include "backend_assert.h"
#include "chip_number.h"
#include "lookup_tables.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

namespace {

// Takes the function name as an argument, so a check inside a shared helper can report the public
// wrapper that called it. The quoted text repeats the condition and has to be kept in step with
// it.
#define KERNEL_CHECK QY_API_ASSERT_AS

constexpr uint64_t kAllLanes = ~0ull;
// Callers of the static-memory wrappers pass offsets from this base; it is added just before the
// command is generated.
constexpr uint32_t kStaticBase = static_cast<uint32_t>(STATIC_MEM_START_ADDR);
// Elements of the index table a sequence block reads.
constexpr int kSeqBlock = 64;

// Drops the lowest bit of the type code, so two types that differ in that bit alone produce the
// same precision field.
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
inline cmd_id_node* bdc_node() { return get_bdc_cmd_id_node(); }

// INT32 arithmetic wraps on the chip; the host computes it the same way.
inline uint32_t wrap(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

// Source and destination share one stride, and dst may equal src for an in-place add. Shift is 0,
// so the rounding mode has nothing to round, and saturation is off so that sums wrap.
void seq_add_C(uint32_t dst, uint32_t src, uint32_t c, const dim4* shape, const dim4* stride) {
  tpu_bdc_int_add_C(dst, src, scalar32_t{c}, shape, stride, stride, DT_INT32, DT_INT32, DT_INT32, 0,
                    RM_HALF_AWAY_FROM_ZERO, false);
}
void seq_mul_C(uint32_t dst, uint32_t c, const dim4* shape, const dim4* stride) {
  tpu_bdc_int_mul_C(dst, dst, scalar32_t{c}, shape, stride, stride, DT_INT32, DT_INT32, DT_INT32, 0,
                    RM_HALF_AWAY_FROM_ZERO, false);
}

// The step and start of a sequence over a whole row, each only when it
// changes anything.
void seq_scale_shift(uint32_t dst, int start, int step, const dim4* shape, const dim4* stride) {
  // The multiply has to precede the add to give index * step + start. With start 5 and step 3,
  // indices 0, 1, 2 become 0, 3, 6 and then 5, 8, 11; the reverse order would give 15, 18, 21. A
  // step of 0 still multiplies, leaving a constant row of start.
  if (step != 1) seq_mul_C(dst, static_cast<uint32_t>(step), shape, stride);
  // A negative start goes in as its 32-bit pattern: -2 becomes 0xFFFFFFFE, and the wrapping add
  // then subtracts 2.
  if (start != 0) seq_add_C(dst, dst, static_cast<uint32_t>(start), shape, stride);
}

void index_dtype_check(const char* func, data_type_t index_dtype) {
  KERNEL_CHECK(func, "index_dtype == DT_UINT8 || index_dtype == DT_UINT16",
               index_dtype == DT_UINT8 || index_dtype == DT_UINT16);
}
// The W commands carry n, c and w but no height, so a larger h would be dropped without a trace if
// it were not refused here.
void h_is_1_check(const char* func, const dim4* shape) {
  KERNEL_CHECK(func, "shape->h == 1", shape->h == 1);
}

// The banks an operand of `shape` touches in its aligned layout, laid out
// from the destination's start NPU.
bank_range_t operand_banks(uint32_t addr, int npu, const dim4& shape, data_type_t dtype) {
  dim4 stride;
  tpu_aligned_stride(&stride, npu, &shape, dtype);
  // Strides count elements, so the type size turns the total into bytes. With stride.n at 32, two
  // batches of a 4-byte type take 2 * 32 * 4 = 256 bytes, padding included.
  const int64_t bytes = static_cast<int64_t>(shape.n) * stride.n * tpu_data_type_size(dtype);
  return tpu_bank_range(addr, static_cast<int>(bytes));
}

// The batch dimension is 1 because one param serves every batch of the result. A shared param also
// shrinks to a single channel: for c = 32 and param_w = 100 the shape is {1, 1, 1, 100} instead of
// {1, 32, 1, 100}.
dim4 param_shape(const dim4* shape, int param_w, bool param_is_shared) {
  return dim4{1, param_is_shared ? 1 : shape->c, 1, param_w};
}

// Plain (0) and exception (1) forms of the W gathers and scatters.
struct Fill {
  // 1 in the exception forms and 0 in the plain ones, whatever the flag says.
  int limit;
  int flag;
  // Raw 32 bits of the caller's constant; they are stored even when flag is 0.
  uint32_t value;
};
constexpr Fill kNoFill{0, 0, 0};
// limit is set regardless of fill, so an exception call with fill false yields {1, 0, C} and stays
// distinct from kNoFill.
Fill exception_fill(scalar32_t C, bool fill) { return Fill{1, fill ? 1 : 0, C.u32}; }

void w_sgd1(const char* func, int op, uint32_t dst, uint32_t param, uint32_t index,
            const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype, Fill f) {
  index_dtype_check(func, index_dtype);
  h_is_1_check(func, shape);
  // The generator takes both sources before the destination, unlike the wrappers, which put the
  // destination first. The Fill fields also go in as flag, value, limit rather than in declaration
  // order, so swapped arguments would still compile.
  atomic_pl_sgd1_gen_cmd(param, index, dst, param_w, shape->n, shape->c, shape->w, f.flag, f.value,
                         f.limit, prec_of(index_dtype), prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

// The param side is given as a_h by a_w and the other side as the four dimensions of r; callers
// decide which of the two is flattened. No index type is passed, so there is none to check here.
void hw_sgd2(int op, uint32_t dst, uint32_t param, uint32_t index, int a_h, int a_w, const dim4& r,
             data_type_t dtype, Fill f) {
  atomic_pl_sgd2_gen_cmd(param, index, dst, a_h, a_w, r.n, r.c, r.h, r.w, f.flag, f.value, f.limit,
                         prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

// Batch-broadcast W forms: the bank-conflict-safe code when any two operands
// share a bank.
void batch_w(const char* func, bool scatter, uint32_t dst, uint32_t param, uint32_t index,
             const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype,
             bool param_is_shared, Fill f) {
  index_dtype_check(func, index_dtype);
  h_is_1_check(func, shape);
  const int npu = tpu_npu_index(dst);
  // The index has one entry per element moved. Gathering 10 of 100 gives shape->w = 10 and an
  // index width of 10; scattering 10 into 100 gives shape->w = 100, and the index width must come
  // from param_w = 10.
  const dim4 index_shape{shape->n, shape->c, 1, scatter ? param_w : shape->w};
  const bank_range_t ranges[3] = {
      operand_banks(dst, npu, *shape, dtype), operand_banks(index, npu, index_shape, index_dtype),
      operand_banks(param, npu, param_shape(shape, param_w, param_is_shared), dtype)};
  // One overlapping pair among the three is enough, for instance an index that ends in the bank
  // where the destination begins.
  const bool conflict = tpu_any_range_overlapped(ranges, 3);
  // Gather uses 5, or 13 on a conflict; scatter uses 6, or 14. Moving an operand to another
  // address can therefore change the command issued without any change to the arguments' shapes.
  const int op = scatter ? (conflict ? 14 : 6) : (conflict ? 13 : 5);
  atomic_pes_sg_d1hzd_gen_cmd(param, index, dst, param_w, shape->n, shape->c, shape->w,
                              param_is_shared ? 1 : 0, f.flag, f.value, f.limit,
                              prec_of(index_dtype), prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

// Height is the indexed axis here, so h is passed on instead of being held to 1. The op comes
// straight from the caller, with no bank comparison to alter it.
void batch_h(const char* func, int op, uint32_t dst, uint32_t param, uint32_t index,
             const dim4* shape, int param_h, data_type_t dtype, data_type_t index_dtype,
             bool param_is_shared, Fill f) {
  index_dtype_check(func, index_dtype);
  atomic_sgl_gen_cmd(param, index, dst, param_h, shape->n, shape->c, shape->h, shape->w,
                     param_is_shared ? 1 : 0, f.flag, f.value, f.limit, prec_of(index_dtype),
                     prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

// The four-bank gather's operands sit in fixed banks (pairs of the 16).
void four_bank(const char* func, uint32_t dst, uint32_t param, uint32_t index, const dim4* shape,
               int param_w, data_type_t dtype, data_type_t index_dtype, bool param_is_shared,
               Fill f) {
  // The command below has fields for c and w alone, so both other dimensions must be 1.
  KERNEL_CHECK(func, "shape->n == 1 && shape->h == 1", shape->n == 1 && shape->h == 1);
  // Banks per pair. The checks work out to banks 0-3 for the index, 4-7 for the destination and
  // 8-9 for the param; these windows are disjoint, so no overlap test is needed as in batch_w.
  constexpr int banks = 2;
  const int npu = tpu_npu_index(dst);
  const dim4 index_shape{shape->n, shape->c, 1, shape->w};
  // The same variable is refilled for each operand, so each check must directly follow its own
  // assignment.
  bank_range_t range = operand_banks(dst, npu, *shape, dtype);
  KERNEL_CHECK(func, "range.start >= 2 * banks && range.end < (3 + 1) * banks",
               range.start >= 2 * banks && range.end < (3 + 1) * banks);
  range = operand_banks(index, npu, index_shape, index_dtype);
  KERNEL_CHECK(func, "range.start >= 0 * banks && range.end < (1 + 1) * banks",
               range.start >= 0 * banks && range.end < (1 + 1) * banks);
  // A shared param is measured as one channel, which can make it fit the two banks when a
  // per-channel param would not.
  range = operand_banks(param, npu, param_shape(shape, param_w, param_is_shared), dtype);
  KERNEL_CHECK(func, "range.start >= 4 * banks && range.end < (4 + 1) * banks",
               range.start >= 4 * banks && range.end < (4 + 1) * banks);
  atomic_pem_gather_d1_gen_cmd(param, index, dst, shape->c, param_w, shape->w, f.flag, f.value,
                               f.limit, param_is_shared ? 1 : 0, prec_of(index_dtype),
                               prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

}  // namespace

extern "C" {

// ---- Distribution and sequences ----

void tpu_bdc_npu_bcast_from_static(uint32_t dst_addr, uint32_t static_offset, int npu_count,
                                   int len, data_type_t dtype) {
  // Copies the same len elements to npu_count lanes; the sequence code relies on this to give
  // every channel an identical first block.
  atomic_static_broad_gen_cmd(static_offset + kStaticBase, dst_addr, npu_count, len, kAllLanes,
                              prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_npu_distribute_from_static(uint32_t dst_addr, uint32_t static_offset, int len,
                                        data_type_t dtype) {
  // Spreads the elements over channels, one each, instead of repeating the row, which is why there
  // is no lane count to pass.
  atomic_static_distribute_gen_cmd(static_offset + kStaticBase, dst_addr, len, kAllLanes,
                                   prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_arithmetic_sequence_bcast(uint32_t dst_addr, int npu_count, int start, int step,
                                       int num) {
  KERNEL_CHECK(__func__, "num > 0", num > 0);
  // Builds the raw indices 0 to num - 1 first, in blocks of at most 64. For num = 150 the pieces
  // are 64, 64 and 22.
  int num_remained = num;
  for (int i = 0; num_remained > 0; ++i) {
    const int piece = std::min(num_remained, kSeqBlock);
    if (i == 0) {
      // Block 0 comes from the index table and is the source for all later blocks, so it must keep
      // its unscaled values until the loop ends.
      tpu_bdc_npu_bcast_from_static(dst_addr, LUT_INDEX_OFFSET, npu_count, piece, DT_INT32);
    } else {
      // Block i is block 0 plus 64 i, 64 i elements further along W.
      const dim4 shape{1, npu_count, 1, piece};
      // For i = 2 the block lands 512 bytes along and adds 128, giving 128, 129 and so on. The
      // null stride follows from piece rather than num, so the layout holds when each lane has a
      // single channel; a second channel in a lane would be placed by the wrong row length.
      seq_add_C(dst_addr + static_cast<uint32_t>(kSeqBlock * 4 * i), dst_addr,
                static_cast<uint32_t>(kSeqBlock * i), &shape, nullptr);
    }
    num_remained -= piece;
  }
  KERNEL_CHECK(__func__, "num_remained == 0", num_remained == 0);
  const dim4 shape{1, npu_count, 1, num};
  // Scaling waits until the row is complete. Applied earlier, the step would also multiply the
  // values that later blocks are built from, and their + 64 * i would be wrong.
  seq_scale_shift(dst_addr, start, step, &shape, nullptr);
}

void tpu_bdc_arithmetic_sequence_distribute(uint32_t dst_addr, int start, int step, int num) {
  KERNEL_CHECK(__func__, "num > 0", num > 0);
  // Compact at NPU 0: channel k in NPU k mod 64, slot k div 64, 4 bytes a slot.
  const dim4 block_shape{1, kSeqBlock, 1, 1};
  dim4 stride;
  // An explicit stride is needed because the default aligned layout would pad every channel slot
  // to 16 elements, while here the slots of a lane must be adjacent.
  tpu_compact_stride(&stride, 0, &block_shape);
  int num_remained = num;
  for (int i = 0; num_remained > 0; ++i) {
    const int piece = std::min(num_remained, kSeqBlock);
    if (i == 0) {
      tpu_bdc_npu_distribute_from_static(dst_addr, LUT_INDEX_OFFSET, piece, DT_INT32);
    } else {
      const dim4 shape{1, piece, 1, 1};
      // Each block fills the next 4-byte slot in the lanes. With num = 150, block 1 covers
      // channels 64-127 at offset 4 and block 2 covers channels 128-149 at offset 8, adding 128.
      seq_add_C(dst_addr + static_cast<uint32_t>(4 * i), dst_addr,
                static_cast<uint32_t>(kSeqBlock * i), &shape, &stride);
    }
    num_remained -= piece;
  }
  KERNEL_CHECK(__func__, "num_remained == 0", num_remained == 0);
  const dim4 shape{1, num, 1, 1};
  // The compact stride must be passed again so that scaling reaches the same slots the loop
  // filled.
  seq_scale_shift(dst_addr, start, step, &shape, &stride);
}

// Fills C rows of num so that element (c, w) holds start + step * (num * c + w), modulo 2^32. The
// first group of up to 64 channels is built in full, then later groups are derived from it. The
// buffer must not overlap dst_addr, whose rows are already written when the buffer is filled.
void tpu_bdc_arithmetic_sequence_general(uint32_t dst_addr, uint32_t buffer, int C, int start,
                                         int step, int num) {
  // Channel k of a group has to sit in lane k, matching the buffer's one value per lane and
  // letting each further group start at lane 0 again.
  KERNEL_CHECK(__func__, "tpu_npu_index(dst_addr) == 0", tpu_npu_index(dst_addr) == 0);
  const int g = std::min(C, kSeqBlock);
  // With step 3 and num 10 this is 30, so channel 2 starts 60 above channel 0. The product is
  // formed in 64 bits and then cut to its low 32.
  const uint32_t row = wrap(static_cast<int64_t>(step) * num);  // step between channels
  tpu_bdc_arithmetic_sequence_bcast(dst_addr, g, start, step, num);
  // The buffer receives 0, row, 2 * row and so on. Start is left at 0 because the broadcast rows
  // already include it; adding it here would count it twice.
  tpu_bdc_arithmetic_sequence_distribute(buffer, 0, static_cast<int32_t>(row), g);
  // The buffer's one value per channel is added along the whole row.
  const dim4 shape{1, g, 1, num};
  // Zero strides in h and w make every position of a row read the same buffer element.
  const dim4 buffer_stride{1, 1, 0, 0};
  tpu_bdc_int_add(dst_addr, dst_addr, buffer, &shape, nullptr, nullptr, &buffer_stride, DT_INT32,
                  DT_INT32, DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
  // Further groups of 64 channels sit one aligned channel slot apart.
  const int slot_bytes = ((num + 15) / 16) * 16 * 4;
  // Rounds up, so C = 150 gives three groups of 64, 64 and 22 channels.
  const int groups = (C + kSeqBlock - 1) / kSeqBlock;
  for (int j = 1; j < groups; ++j) {
    const dim4 group{1, std::min(C - kSeqBlock * j, kSeqBlock), 1, num};
    // Group 0 already contains start and step, so a constant completes each later group. With row
    // = 30 and j = 2 it is 64 * 2 * 30 = 3840, the offset of channel 128. The cast restores the
    // sign of row for a negative step, and wrap keeps the low 32 bits.
    seq_add_C(dst_addr + static_cast<uint32_t>(slot_bytes) * static_cast<uint32_t>(j), dst_addr,
              wrap(static_cast<int64_t>(kSeqBlock) * j * static_cast<int32_t>(row)), &group,
              nullptr);
  }
}

void tpu_bdc_npu_bcast(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype) {
  // The channel count goes last, after n, h and w: it sets how many lanes receive the copy.
  atomic_lane_broad_gen_cmd(src_addr, dst_addr, shape->n, shape->h, shape->w, shape->c, kAllLanes,
                            prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_cw_trans(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype) {
  // w and c are passed in exchanged positions because shape describes the result: a result of {1,
  // 64, 1, 10} is read from a source of {1, 10, 1, 64}. The 0 before the node selects this form;
  // tpu_bdc_wc_trans differs in passing 1.
  atomic_cw_transpose_gen_cmd(src_addr, dst_addr, shape->n, shape->w, shape->h, shape->c,
                              prec_of(dtype), 0, bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_wc_trans(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype) {
  atomic_cw_transpose_gen_cmd(src_addr, dst_addr, shape->n, shape->w, shape->h, shape->c,
                              prec_of(dtype), 1, bdc_node());
  check_bdc_overflow();
}

// ---- Gathers and scatters ----

void tpu_bdc_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                      const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype) {
  // __func__ has to be expanded here; inside the helper it would name the helper instead of this
  // entry point.
  w_sgd1(__func__, 0, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
         kNoFill);
}

void tpu_bdc_w_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                scalar32_t C, const dim4* shape, int param_w, data_type_t dtype,
                                data_type_t index_dtype, bool fill) {
  // Same op 0 as the plain gather; the Fill alone makes it the exception form.
  w_sgd1(__func__, 0, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
         exception_fill(C, fill));
}

void tpu_bdc_w_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                       const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype) {
  w_sgd1(__func__, 3, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
         kNoFill);
}

void tpu_bdc_hw_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                       const dim4* shape, int param_h, int param_w, data_type_t dtype) {
  // The result is flattened to one row while the param keeps its two dimensions: a {1, 32, 4, 5}
  // result is issued as {1, 32, 1, 20}.
  const dim4 r{shape->n, shape->c, 1, shape->h * shape->w};
  hw_sgd2(1, dst_addr, param_addr, index_addr, param_h, param_w, r, dtype, kNoFill);
}

void tpu_bdc_hw_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                 scalar32_t C, const dim4* shape, int param_h, int param_w,
                                 data_type_t dtype, bool fill) {
  const dim4 r{shape->n, shape->c, 1, shape->h * shape->w};
  hw_sgd2(1, dst_addr, param_addr, index_addr, param_h, param_w, r, dtype, exception_fill(C, fill));
}

void tpu_bdc_hw_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                        const dim4* shape, int param_h, int param_w, data_type_t dtype) {
  // The mirror of the gather: here the param is flattened, a 4 by 5 one going in as 1 by 20, and
  // the destination keeps its h and w.
  hw_sgd2(4, dst_addr, param_addr, index_addr, 1, param_h * param_w, *shape, dtype, kNoFill);
}

void tpu_bdc_batch_bcast_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                  const dim4* shape, int param_w, data_type_t dtype,
                                  data_type_t index_dtype, bool param_is_shared) {
  batch_w(__func__, false, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
          param_is_shared, kNoFill);
}

void tpu_bdc_batch_bcast_w_gather_exception(uint32_t dst_addr, uint32_t param_addr,
                                            uint32_t index_addr, scalar32_t C, const dim4* shape,
                                            int param_w, data_type_t dtype, data_type_t index_dtype,
                                            bool param_is_shared, bool fill) {
  batch_w(__func__, false, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
          param_is_shared, exception_fill(C, fill));
}

void tpu_bdc_batch_bcast_w_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                   const dim4* shape, int param_w, data_type_t dtype,
                                   data_type_t index_dtype, bool param_is_shared) {
  // The true flag selects the scatter op and also makes the bank check size the index by param_w.
  batch_w(__func__, true, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
          param_is_shared, kNoFill);
}

void tpu_bdc_batch_bcast_w_mask_select(uint32_t dst_addr, uint32_t mask_num_addr,
                                       uint32_t param_addr, uint32_t mask_addr, const dim4* shape,
                                       data_type_t dtype, data_type_t mask_dtype,
                                       bool param_is_shared) {
  // The mask may be UINT32 as well, which the index types of the gathers may not, so
  // index_dtype_check cannot be reused.
  KERNEL_CHECK(__func__,
               "mask_dtype == DT_UINT8 || mask_dtype == DT_UINT16 || mask_dtype == DT_UINT32",
               mask_dtype == DT_UINT8 || mask_dtype == DT_UINT16 || mask_dtype == DT_UINT32);
  h_is_1_check(__func__, shape);
  const int npu = tpu_npu_index(dst_addr);
  // One UINT16 count is kept for each batch and channel.
  const dim4 count_shape{shape->n, shape->c, 1, 1};
  // The number of selected elements is not known when the command is issued, so the destination is
  // measured at its full width. The mask has the full batch count, while the param has a batch of
  // 1.
  const bank_range_t ranges[4] = {
      operand_banks(dst_addr, npu, *shape, dtype),
      operand_banks(mask_num_addr, npu, count_shape, DT_UINT16),
      operand_banks(mask_addr, npu, *shape, mask_dtype),
      operand_banks(param_addr, npu, param_shape(shape, shape->w, param_is_shared), dtype)};
  // 15 is the code for operands that share a bank and 8 the plain one; the count output takes part
  // in the test like the other three.
  const int op = tpu_any_range_overlapped(ranges, 4) ? 15 : 8;
  atomic_pes_mask_sel_gen_cmd(param_addr, mask_addr, dst_addr, mask_num_addr, shape->w, shape->n,
                              shape->c, param_is_shared ? 1 : 0, prec_of(mask_dtype),
                              prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_batch_bcast_h_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                  const dim4* shape, int param_h, data_type_t dtype,
                                  data_type_t index_dtype, bool param_is_shared) {
  // Gather along H is op 17 and scatter is op 18; no other code is substituted when operands share
  // a bank.
  batch_h(__func__, 17, dst_addr, param_addr, index_addr, shape, param_h, dtype, index_dtype,
          param_is_shared, kNoFill);
}

void tpu_bdc_batch_bcast_h_gather_exception(uint32_t dst_addr, uint32_t param_addr,
                                            uint32_t index_addr, scalar32_t C, const dim4* shape,
                                            int param_h, data_type_t dtype, data_type_t index_dtype,
                                            bool param_is_shared, bool fill) {
  batch_h(__func__, 17, dst_addr, param_addr, index_addr, shape, param_h, dtype, index_dtype,
          param_is_shared, exception_fill(C, fill));
}

void tpu_bdc_batch_bcast_h_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                   const dim4* shape, int param_h, data_type_t dtype,
                                   data_type_t index_dtype, bool param_is_shared) {
  batch_h(__func__, 18, dst_addr, param_addr, index_addr, shape, param_h, dtype, index_dtype,
          param_is_shared, kNoFill);
}

void tpu_bdc_4bank_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                            const dim4* shape, int param_w, data_type_t dtype,
                            data_type_t index_dtype, bool param_is_shared) {
  // The caller must place the operands in the required banks beforehand; a misplaced one fails a
  // check rather than falling back to tpu_bdc_batch_bcast_w_gather.
  four_bank(__func__, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
            param_is_shared, kNoFill);
}

void tpu_bdc_4bank_w_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                      scalar32_t C, const dim4* shape, int param_w,
                                      data_type_t dtype, data_type_t index_dtype,
                                      bool param_is_shared, bool fill) {
  four_bank(__func__, dst_addr, param_addr, index_addr, shape, param_w, dtype, index_dtype,
            param_is_shared, exception_fill(C, fill));
}

}  // extern "C"
