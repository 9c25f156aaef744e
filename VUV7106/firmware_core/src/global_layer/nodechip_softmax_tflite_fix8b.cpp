// Global 8-bit softmax over the channels with the compiler's table of 256
// FP32 weights: the weight of an element k quantisation steps below its
// channel maximum is table[k]; the weights are normalised by their sum times
// the output scale and quantised to the input's 8-bit type. The plans are
// those of the FP32 softmax: N and C exchanged on load for small channel
// counts, rows on the lanes with channel slices otherwise.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "softmax_cumsum_records.h"
#include "softmax_fold.h"
#include "softmax_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr int kLocalMem = 262144;
// 262144 less 256 FP32 weights of 4 bytes each.
constexpr int kBudget = 261120;  // local memory less the table
constexpr int kTableLen = 256;

int64_t r64(int64_t x) { return (x + 63) / 64 * 64; }
int cdiv(int a, int b) { return (a + b - 1) / b; }

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

void check_dtype(const char* func, int line, data_type_t dtype) {
  // The type is tested just while the assert switch is on, unlike the check in the FP32 softmax.
  if (get_atomic_cmodel_assert_enable() && !(dtype == DT_INT8 || dtype == DT_UINT8))
    backend_api_assert_fail(QY_ASSERT_SOURCE, line, func, "dtype == DT_INT8 || dtype == DT_UINT8");
}

void load_table(uint32_t table, uint64_t table_addr) {
  // Each lane looks weights up in its own memory, so the whole table is copied to every lane.
  const dim4 shape{1, tpu_npu_num(), 1, kTableLen};
  tpu_gdma_channel_bcast_S2L(table, table_addr, &shape, nullptr, nullptr, DT_FP32);
}

// values (FP32) times the per-row reciprocal, quantised into out8.
void quantise(uint32_t out8, uint32_t values, uint32_t recip, const dim4& shape,
              const dim4& recip_stride, int zero_point, data_type_t dtype) {
  // The FP32 values are overwritten, here and by the conversions below; callers must not need them
  // afterwards.
  tpu_bdc_fp_mul(values, values, recip, &shape, nullptr, nullptr, &recip_stride, DT_FP32);
  // INT8 rounds to an integer before the zero point is added, and the addition saturates. A share
  // of 0.25 at scale 1/256 becomes 64, and with a zero point of -128 it is stored as -64.
  if (dtype == DT_INT8) {
    tpu_bdc_cast(values, values, &shape, nullptr, nullptr, DT_INT32, DT_FP32,
                 RM_HALF_AWAY_FROM_ZERO);
    scalar32_t zp;
    zp.s32 = zero_point;
    tpu_bdc_int_add_C(out8, values, zp, &shape, nullptr, nullptr, DT_INT8, DT_INT32, DT_INT32, 0,
                      RM_HALF_AWAY_FROM_ZERO, true);
  } else {
    // Adding one half and truncating rounds non-negative values to nearest. The zero point plays
    // no part for UINT8.
    tpu_bdc_fp_add_C(values, values, f32(0.5f), &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_cast(out8, values, &shape, nullptr, nullptr, DT_UINT8, DT_FP32, RM_TOWARDS_ZERO);
  }
}

void tflite_channels_on_lanes(uint64_t input_addr, uint64_t output_addr, uint64_t table_addr, int N,
                              int C, int64_t HW, int zero_point, float scale, data_type_t dtype) {
  check_dtype("nodechip_softmax_tflite_fix8b_global", 545, dtype);
  // The least a column can take: a 64-byte line of input and one of weights per channel, plus one
  // line for the scalar. This admits up to 2039 channels.
  QY_API_ASSERT_AS("nodechip_softmax_tflite_fix8b_global",
                   "min_size_needed + table_size <= local_capacity",
                   128 * int64_t(C) + 64 <= kBudget);
  const int f = softmax_fold_factor(N, HW);
  const int64_t X = HW / f;
  // Bytes per lane for xs positions: C lines of 8-bit data, C lines of FP32 weights and one FP32
  // line for the maximum, later the sum. The buffer offsets below follow the same sizes.
  auto footprint = [&](int64_t xs) { return r64(xs) * C + (C + 1) * r64(4 * xs); };
  const int64_t k = softmax_fold::column_sections(X, kBudget, footprint);
  QY_API_ASSERT_AS("nodechip_softmax_tflite_fix8b_global", "hsecs > 0 && hsecs <= h",
                   k > 0 && k <= X);
  if (k > X) return;
  const int64_t Xmax = (X + k - 1) / k;
  const uint32_t in_buf = 0, scalar = static_cast<uint32_t>(r64(Xmax) * C);
  const uint32_t values = scalar + static_cast<uint32_t>(r64(4 * Xmax));
  // The table goes behind the widest section's buffers, so one load serves all steps of the loop.
  const uint32_t table = values + static_cast<uint32_t>(C * r64(4 * Xmax));
  QY_API_ASSERT_AS("nodechip_softmax_tflite_fix8b_global", "end_lo <= LOCAL_MEM_SIZE",
                   int64_t(table) + kTableLen * 4 <= kLocalMem);
  load_table(table, table_addr);
  const dim2 one{1, 1}, down_c{C, 1};
  const padding_t no_pad{0, 0, 0, 0};
  softmax_fold::for_each_step(N, C, HW, f, k, [&](int g, int xw, auto for_parts) {
    const dim4 gstride{static_cast<int>(C * HW), static_cast<int>(HW), xw, 1};
    // Rows of consecutive channels are packed xw bytes apart, which lets the block loaded as [C,
    // cnt, 1, xw] be used as [1, cnt, C, xw] without a copy.
    const dim4 lstride{xw, static_cast<int>(r64(int64_t(C) * xw)), xw, 1};
    for_parts([&](int lane, int cnt, uint64_t elem) {
      const dim4 lshape{C, cnt, 1, xw};
      tpu_gdma_cpy_nc_trans_S2L(softmax_fold::on_npu(lane, in_buf), input_addr + elem, &lshape,
                                &lstride, &gstride, dtype);
    });
    const dim4 shape{1, g, C, xw}, reduced{1, g, 1, xw};
    dim4 s8, s32;
    tpu_aligned_stride(&s8, 0, &reduced, dtype);
    tpu_aligned_stride(&s32, 0, &reduced, DT_FP32);
    // The scalar line holds an 8-bit maximum first and an FP32 reciprocal later, so each type
    // needs its own aligned stride. The zero h stride applies the one row to all C channels.
    s8.h = s32.h = 0;
    tpu_bdc_int8_max_pool2d(scalar, in_buf, &shape, &down_c, &no_pad, &one, &one, dtype, f32(0.0f));
    // m - x as a byte: exactly the distance to the maximum, 0 .. 255.
    tpu_bdc_int_sub(in_buf, scalar, in_buf, &shape, nullptr, &s8, nullptr, DT_INT8, dtype, dtype, 0,
                    RM_HALF_AWAY_FROM_ZERO, false);
    // The difference is written without saturation as INT8 and read back here as UINT8. For a
    // maximum of 127 and an element of -128 the distance 255 is stored as the byte 0xFF and
    // selects entry 255.
    tpu_bdc_table_lookup(values, in_buf, table, &shape, kTableLen, DT_FP32, DT_UINT8);
    // The weight sum takes the place of the maximum, which is not needed once the distances exist.
    tpu_bdc_fp_avg_pool2d(scalar, values, &shape, &down_c, &no_pad, &one, &one, DT_FP32, f32(1.0f));
    // Folding the output scale into the sum lets a single reciprocal, 1 / (sum * scale), both
    // normalise and quantise.
    tpu_bdc_fp_mul_C(scalar, scalar, f32(scale), &reduced, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_C_div(scalar, scalar, &reduced, nullptr, nullptr, 1.0f);
    quantise(in_buf, values, scalar, shape, s32, zero_point, dtype);
    for_parts([&](int lane, int cnt, uint64_t elem) {
      const dim4 gshape{cnt, C, 1, xw};
      tpu_gdma_cpy_nc_trans_L2S(output_addr + elem, softmax_fold::on_npu(lane, in_buf), &gshape,
                                &gstride, &lstride, dtype);
    });
  });
}

}  // namespace

extern "C" void get_slice_local_1x1(int C, int* c_slice, int* rows_per_call) {
  const softmax_limits::tflite_slice s = softmax_limits::tflite_slice_of(C);
  *c_slice = s.c_slice;
  *rows_per_call = s.rows_per_call;
}

// Handles `rows` batch rows at one spatial position in three passes over the channel slices:
// maximum, weight sum, output. It loads the table itself on every call, as the table's place
// depends on the row and slice counts.
extern "C" void nodechip_softmax_tflite_fix8b_1x1(uint64_t input_addr, uint64_t output_addr,
                                                  uint64_t table_addr, int row_start, int rows,
                                                  int c_slice, float scale, int C, int hw,
                                                  int position, int zero_point, data_type_t dtype) {
  const int npu = tpu_npu_num();
  const int S = cdiv(C, c_slice), o = cdiv(rows, npu);
  const uint32_t x8 = 0, values = x8 + static_cast<uint32_t>(o * r64(c_slice));
  // One entry per slice, used twice: for the 8-bit slice maxima in pass 1 and for the FP32 slice
  // sums in pass 2. It is sized for the wider type.
  const uint32_t column = values + static_cast<uint32_t>(o * r64(4 * int64_t(c_slice)));
  const uint32_t area = column + static_cast<uint32_t>(o * r64(4 * int64_t(S)));
  // The scalar area: the 8-bit maximum, then the FP32 sum and reciprocal.
  const uint32_t maxv = area, recip = area + static_cast<uint32_t>(o * 64);
  // This address is not derived from the offsets above, so the two must be kept in step: the table
  // has to start at or beyond the end of the recip lines, or the sums would overwrite weights.
  const uint32_t table = static_cast<uint32_t>(softmax_limits::tflite_table_at(rows, c_slice, C));
  QY_API_ASSERT_AS("nodechip_softmax_tflite_fix8b_1x1", "table_lo + table_size <= LOCAL_MEM_SIZE",
                   int64_t(table) + kTableLen * 4 <= kLocalMem);
  if (int64_t(table) + kTableLen * 4 > kLocalMem) return;
  load_table(table, table_addr);
  const int64_t row_elems = int64_t(C) * hw;
  auto slice_of = [&](int s) { return std::min(c_slice, C - s * c_slice); };
  auto element = [&](int s) {
    // Input and output are both one byte per element, so this element offset serves as the byte
    // offset for either.
    return static_cast<uint64_t>((int64_t(row_start) * C + int64_t(s) * c_slice) * hw + position);
  };
  auto gstride = [&](int cs) {
    return dim4{static_cast<int>(row_elems), static_cast<int>(row_elems), cs * hw, hw};
  };
  // Both strides advance 64 bytes per row, 64 elements of 8 bits or 16 of FP32, and repeat the
  // row's value along the channels.
  const dim4 sshape{1, rows, 1, 1}, s8{0, 64, 0, 0}, s32{0, 16, 0, 0};
  const dim4 col_shape{1, rows, 1, S};
  const dim2 one{1, 1}, col_kernel{1, S};
  const padding_t no_pad{0, 0, 0, 0};
  // The source is a parameter because pass 3 uses the same loader to fetch the parked distances
  // from the output.
  auto load = [&](int s, uint64_t from) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    tpu_gdma_cpy_S2L(x8, from + element(s), &shape, nullptr, &gs, dtype);
  };
  auto to_column = [&](int s, uint32_t from, data_type_t t) {
    if (S == 1) return;
    dim4 col_stride;
    tpu_aligned_stride(&col_stride, 0, &col_shape, t);
    // The spacing between rows of the column depends on the type: up to 16 slices it is 64
    // elements for bytes but 16 for FP32. It must match the default layout that the column pooling
    // reads.
    const dim4 es{0, col_stride.c, 1, 1};
    tpu_bdc_cpy(column + static_cast<uint32_t>(s * tpu_data_type_size(t)), from, &sshape, &es,
                nullptr, t);
  };
  // Pass 1: the row maximum.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs};
    const dim2 kernel{1, cs};
    load(s, input_addr);
    tpu_bdc_int8_max_pool2d(maxv, x8, &shape, &kernel, &no_pad, &one, &one, dtype, f32(0.0f));
    to_column(s, maxv, dtype);
  }
  if (S > 1)
    tpu_bdc_int8_max_pool2d(maxv, column, &col_shape, &col_kernel, &no_pad, &one, &one, dtype,
                            f32(0.0f));
  // Pass 2: the distances, their weights and the weights' sum; with several
  // slices each slice's distances wait in the output.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    const dim2 kernel{1, cs};
    // With one slice the data from pass 1 is still in x8.
    if (S > 1) load(s, input_addr);
    tpu_bdc_int_sub(x8, maxv, x8, &shape, nullptr, &s8, nullptr, DT_INT8, dtype, dtype, 0,
                    RM_HALF_AWAY_FROM_ZERO, false);
    // The distances are parked rather than the weights because they take one byte each, exactly
    // the room the output has; the FP32 weights would need four.
    if (S > 1) tpu_gdma_cpy_L2S(output_addr + element(s), x8, &shape, &gs, nullptr, dtype);
    tpu_bdc_table_lookup(values, x8, table, &shape, kTableLen, DT_FP32, DT_UINT8);
    tpu_bdc_fp_avg_pool2d(recip, values, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(1.0f));
    to_column(s, recip, DT_FP32);
  }
  if (S > 1)
    tpu_bdc_fp_avg_pool2d(recip, column, &col_shape, &col_kernel, &no_pad, &one, &one, DT_FP32,
                          f32(1.0f));
  // From here recip holds the sum times the scale and then its reciprocal, one value per row.
  tpu_bdc_fp_mul_C(recip, recip, f32(scale), &sshape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp32_C_div(recip, recip, &sshape, nullptr, nullptr, 1.0f);
  // Pass 3: weights times the reciprocal, quantised and stored.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    // With one slice x8 still holds the distances from pass 2, as the lookup there left them
    // unchanged.
    if (S > 1) load(s, output_addr);
    // The weights are looked up again from the distances, since the values buffer has room for one
    // slice at a time.
    tpu_bdc_table_lookup(values, x8, table, &shape, kTableLen, DT_FP32, DT_UINT8);
    quantise(x8, values, recip, shape, s32, zero_point, dtype);
    tpu_gdma_cpy_L2S(output_addr + element(s), x8, &shape, &gs, nullptr, dtype);
  }
}

extern "C" void nodechip_softmax_tflite_fix8b(uint64_t input_addr, uint64_t output_addr,
                                              uint64_t table_addr, int N, int C, int H, int W,
                                              int zero_point, float scale, data_type_t dtype) {
  check_dtype("nodechip_softmax_tflite_fix8b", 718, dtype);
  // Empty tensors return before anything is loaded or written.
  if (N <= 0 || C <= 0 || H <= 0 || W <= 0) return;
  const int64_t HW = int64_t(H) * W;
  if (C == 1) {
    // Over one channel every weight normalises to 1 / scale: the output is
    // that value quantised.
    const float y = 1.0f / scale;
    // Neither the input nor the table is read here. With scale 1/256, y is 256: INT8 with zero
    // point -128 gives 128 and clamps to 127, and UINT8 clamps to 255.
    int32_t q;
    if (dtype == DT_INT8) {
      const double r = std::round(static_cast<double>(y));  // half away from zero
      // The sum and the clamp are done in double, so the value is within -128 to 127 before it is
      // converted to an integer.
      const double v = r + zero_point;
      q = static_cast<int32_t>(std::min(127.0, std::max(-128.0, v)));
    } else {
      const float t = std::trunc(y + 0.5f);
      q = static_cast<int32_t>(std::min(255.0f, std::max(0.0f, t)));
    }
    scalar32_t v;
    // Keeps just the low byte, so a negative result such as -1 becomes the fill pattern 0xFF.
    v.u32 = static_cast<uint32_t>(q) & 0xFFu;
    const dim4 shape{N, 1, H, W};
    tpu_gdma_set_C_system(output_addr, v, &shape, nullptr, dtype);
    return;
  }
  const bool single = H == 1 && W == 1;
  if (softmax_limits::tflite_on_lanes(C, H, W)) {
    tflite_channels_on_lanes(input_addr, output_addr, table_addr, N, C, HW, zero_point, scale,
                             dtype);
    return;
  }
  int c_slice = C, per_call = 0;
  get_slice_local_1x1(C, &c_slice, &per_call);
  // No plan leaves the output unwritten: stop rather than return.
  QY_API_CHECK_ALWAYS_AS("nodechip_softmax_tflite_fix8b", "rows_per_call > 0", per_call > 0);
  if (per_call <= 0) return;
  const int npu = tpu_npu_num();
  const int64_t positions = single ? 1 : HW;
  for (int64_t p = 0; p < positions; ++p)
    for (int n0 = 0; n0 < N;) {
      // A tensor with one position is cut into one row per lane; otherwise the slice plan sets the
      // row count. The last call takes the remainder.
      const int rows = std::min(single ? npu : per_call, N - n0);
      nodechip_softmax_tflite_fix8b_1x1(input_addr, output_addr, table_addr, n0, rows, c_slice,
                                        scale, C, static_cast<int>(HW), static_cast<int>(p),
                                        zero_point, dtype);
      n0 += rows;
    }
}

extern "C" void api_softmax_tflite_fix8b(const local_tensor_spec* inputs,
                                         const local_tensor_spec* outputs, void* param_ptr) {
  const softmax_tflite_fix8b_param_t* p =
      static_cast<const softmax_tflite_fix8b_param_t*>(param_ptr);
  // output_offset is passed on as the zero point, which affects INT8 output alone.
  nodechip_softmax_tflite_fix8b(inputs[0].addr, outputs[0].addr, p->table_addr, p->outer_num,
                                p->axis_num, p->middle_num, p->inner_num, p->output_offset,
                                p->scale_val, tpu_type_convert(p->dtype));
}
