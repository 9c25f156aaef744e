// Global FP32 softmax and log-softmax over the channels of an [N, C, H, W]
// tensor. Small channel counts load N and C exchanged, so the batch rows lie
// on the lanes and the reduction over C is a pooling down each lane; one
// spatial position per row, or channel counts too large for that, put rows
// on the lanes with the channels along each lane, sliced when they do not
// fit, the slices' intermediates parked in the output.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "softmax_limits.h"
#include "backend_kernels.h"
#include "softmax_cumsum_records.h"
#include "softmax_fold.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Bytes of local memory in one lane; the buffer plans below are checked against this limit.
constexpr int kLocalMem = 262144;
// The exp and log constants sit at fixed offsets at the bottom of local memory. Data buffers start
// at 896 for softmax and at 1664 for log-softmax, so the constants nodechip_softmax loads once
// stay intact through all of its calls.
constexpr uint32_t kExpCoeff = 0, kExpTable = 128, kLogCoeff = 896;

int64_t round64(int64_t x) { return (x + 63) / 64 * 64; }
// Counts FP32 elements where round64 counts bytes, and both describe the same 64-byte line: 20
// elements round to 32, which is 128 bytes, and round64(4 * 20) is 128 too.
int64_t round16(int64_t x) { return (x + 15) / 16 * 16; }
int ceil_div(int a, int b) { return (a + b - 1) / b; }

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// The type check ends the compile whatever the switch: FP16 or BF16 data
// read as FP32 would be a silent wrong result.
void check_dtype(const char* func, int line, data_type_t dtype) {
  if (!softmax_limits::takes_dtype(dtype == DT_FP32, dtype == DT_INT8 || dtype == DT_UINT8))
    backend_api_assert_fail(QY_ASSERT_SOURCE, line, func,
                            "dtype == DT_FP32 || dtype == DT_INT8 || dtype == DT_UINT8");
}

// Each lane holds one batch row, or one part of a row when folding, as a C by xw matrix. The
// maximum and the sum over C then reduce its height to 1, and every position in the width is
// normalised independently.
void softmax_channels_on_lanes(uint64_t input_addr, uint64_t output_addr, int N, int C, int64_t HW,
                               float scale, bool log, data_type_t dtype) {
  check_dtype("nodechip_softmax_from_global", 648, dtype);
  const int T = log ? 1664 : 896;
  const int64_t A = kLocalMem - T;
  // This is the smallest plan, one 64-byte line per channel in each of four buffers plus one line
  // for the maximum. Without room for it, no number of sections helps.
  QY_API_ASSERT_AS("nodechip_softmax_from_global",
                   "num_csize_in_lmem * space_size_min + lut_size <= local_capacity",
                   64 * (4 * int64_t(C) + 1) + T <= kLocalMem);
  // Folding cuts the HW positions into f parts that lie on different lanes. What is left per lane
  // is X positions, which k sections then process in turn.
  const int f = softmax_fold_factor(N, HW);
  const int64_t X = HW / f;
  const int64_t k = softmax_fold::column_sections(
      X, A, [&](int64_t xs) { return (4 * int64_t(C) + 1) * round64(4 * xs); });
  QY_API_ASSERT_AS("nodechip_softmax_from_global", "hsecs > 0 && hsecs <= h", k > 0 && k <= X);
  if (k > X) return;
  const int64_t Xmax = (X + k - 1) / k;
  const uint32_t M = static_cast<uint32_t>(round64(4 * Xmax));
  // Four buffers of C lines and one single line follow each other, the same (4 * C + 1) * M bytes
  // that the section count was chosen from. A new buffer has to be added in both places.
  const uint32_t in_buf = T, max_buf = T + C * M, diff_buf = max_buf + M;
  const uint32_t work1 = diff_buf + C * M, work2 = work1 + C * M;
  QY_API_ASSERT_AS("nodechip_softmax_from_global", "(imm1_lo + input_size_max) <= LOCAL_MEM_SIZE",
                   int64_t(work2) + C * M <= kLocalMem);
  const int esize = tpu_data_type_size(dtype);
  const bool is_8bit = dtype != DT_FP32;
  const dim2 one{1, 1}, down_c{C, 1};
  const padding_t no_pad{0, 0, 0, 0};
  softmax_fold::for_each_step(N, C, HW, f, k, [&](int g, int xw, auto for_parts) {
    const dim4 gstride{static_cast<int>(C * HW), static_cast<int>(HW), xw, 1};
    // The n stride of xw packs the channels directly under each other, so the loaded [C, cnt, 1,
    // xw] block can be read in place as [1, cnt, C, xw]. The c stride rounds to 16 FP32 elements;
    // the byte variant below rounds to 64 for the same 64-byte alignment.
    const dim4 fstride{xw, static_cast<int>(round16(int64_t(C) * xw)), xw, 1};
    const dim4 bstride{xw, static_cast<int>(round64(int64_t(C) * xw)), xw, 1};
    for_parts([&](int lane, int cnt, uint64_t elem) {
      const dim4 lshape{C, cnt, 1, xw};
      // 8-bit data is first loaded into the exp work area, which is still free here, and then
      // widened into in_buf.
      if (is_8bit)
        tpu_gdma_cpy_nc_trans_S2L(softmax_fold::on_npu(lane, work1), input_addr + elem * esize,
                                  &lshape, &bstride, &gstride, dtype);
      else
        tpu_gdma_cpy_nc_trans_S2L(softmax_fold::on_npu(lane, in_buf), input_addr + elem * 4,
                                  &lshape, &fstride, &gstride, DT_FP32);
    });
    const dim4 shape{1, g, C, xw}, reduced{1, g, 1, xw};
    dim4 rstride;
    tpu_aligned_stride(&rstride, 0, &reduced, DT_FP32);
    // With an h stride of 0 the single reduced row is reused for all C channel rows in the
    // subtraction and the multiplication below.
    rstride.h = 0;
    if (is_8bit) {
      tpu_bdc_cast(in_buf, work1, &shape, nullptr, nullptr, DT_FP32, dtype, RM_TOWARDS_ZERO);
      tpu_bdc_fp_mul_C(in_buf, in_buf, f32(scale), &shape, nullptr, nullptr, DT_FP32);
    }
    tpu_bdc_fp_max_pool2d(max_buf, in_buf, &shape, &down_c, &no_pad, &one, &one, DT_FP32,
                          f32(0.0f));
    // Subtracting the maximum makes every exponent at most 0, so the exponentials stay within 0 to
    // 1 and large inputs do not overflow. The result is unchanged, since the common factor cancels
    // in the division.
    tpu_bdc_fp_sub(diff_buf, in_buf, max_buf, &shape, nullptr, nullptr, &rstride, DT_FP32);
    // The exponential overwrites diff_buf, but log-softmax still needs the differences afterwards,
    // so they are kept in in_buf, whose input values are no longer used.
    if (log) tpu_bdc_cpy(in_buf, diff_buf, &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_exp(diff_buf, diff_buf, work1, work2, kExpCoeff, kExpTable, &shape);
    // Average pooling with a factor of 1 gives the plain sum. It replaces the maximum, which has
    // done its work.
    tpu_bdc_fp_avg_pool2d(max_buf, diff_buf, &shape, &down_c, &no_pad, &one, &one, DT_FP32,
                          f32(1.0f));
    // For channels 1, 2, 3 the differences are -2, -1, 0 and the exponentials sum to about 1.503.
    // Softmax multiplies by the reciprocal, giving 0.090, 0.245, 0.665; log-softmax subtracts
    // log(1.503) = 0.408, giving -2.408, -1.408, -0.408.
    if (!log) {
      tpu_bdc_fp32_C_div(max_buf, max_buf, &reduced, nullptr, nullptr, 1.0f);
      tpu_bdc_fp_mul(in_buf, diff_buf, max_buf, &shape, nullptr, nullptr, &rstride, DT_FP32);
    } else {
      tpu_bdc_fp32_log(max_buf, max_buf, work1, kLogCoeff, &reduced);
      tpu_bdc_fp_sub(in_buf, in_buf, max_buf, &shape, nullptr, nullptr, &rstride, DT_FP32);
    }
    // Storing exchanges N and C back. The output offset is scaled by 4 whatever the input type,
    // because the result is FP32.
    for_parts([&](int lane, int cnt, uint64_t elem) {
      const dim4 gshape{cnt, C, 1, xw};
      tpu_gdma_cpy_nc_trans_L2S(output_addr + elem * 4, softmax_fold::on_npu(lane, in_buf), &gshape,
                                &gstride, &fstride, DT_FP32);
    });
  });
}

}  // namespace

// Fold factor of the channels-on-lanes plans: more lanes in use when N is
// small, each part keeping more than 15 positions.
extern "C" int softmax_fold_factor(int N, int64_t hw) {
  // N must be at least 1, since it divides 64 below; nodechip_softmax returns early on smaller
  // values. Above 32 rows a second part per row would no longer fit on 64 lanes.
  if (N > 32) return 1;
  // Counting down finds the largest factor that divides hw evenly. For N = 5 and hw = 100 the
  // search starts at 12; 10 divides but leaves just 10 positions, so 5 is returned with 20
  // positions each and 25 lanes in use.
  for (int f = 64 / N; f >= 2; --f)
    if (hw % f == 0 && hw / f > 15) return f;
  return 1;
}

// Normalises `rows` batch rows at one spatial position, with c_slice channels at a time along each
// lane. The exp constants, and for log-softmax the log constants, must already be in local memory.
extern "C" void nodechip_softmax_local_1x1(uint64_t input_addr, uint64_t output_addr, int row_start,
                                           int rows, int c_slice, int C, float scale, int hw,
                                           int position, bool log, data_type_t dtype) {
  const int npu = tpu_npu_num();
  const int T = log ? 1664 : 896;
  const int S = ceil_div(C, c_slice);
  // Rows stacked in one lane when there are more rows than lanes. The slice buffers are sized by
  // it, and it must be 1 once the channels are sliced.
  const int o = ceil_div(rows, npu);
  const uint32_t t = static_cast<uint32_t>(round16(c_slice) * 4);
  const uint32_t x_buf = T, scalar = x_buf + o * t;
  const uint32_t column = scalar + static_cast<uint32_t>(round64(rows));
  const uint32_t work1 = column + static_cast<uint32_t>(o * round64(4 * int64_t(S)));
  const uint32_t work2 = work1 + o * t, stage = work2 + o * t;
  // The stage buffer exists for log-softmax alone, which has to keep the differences while x_buf
  // is turned into exponentials.
  const uint32_t end = log ? stage + o * t : stage;
  QY_API_ASSERT_AS("nodechip_softmax_local_1x1", "end_lo <= LOCAL_MEM_SIZE", end <= kLocalMem);
  const bool is_8bit = dtype != DT_FP32;
  const int esize = tpu_data_type_size(dtype);
  // The c stride of 16 elements steps to the next row's 64-byte line, and the w stride of 0
  // repeats the row's one value across its channels.
  const dim4 sshape{1, rows, 1, 1}, sstride{0, 16, 0, 0};
  const dim2 one{1, 1};
  const padding_t no_pad{0, 0, 0, 0};
  const int64_t row_elems = int64_t(C) * hw;
  auto slice_of = [&](int s) { return std::min(c_slice, C - s * c_slice); };
  auto element = [&](int s) {
    // Element offset in the [N, C, HW] layout. With row_start 2, C 1000, c_slice 400, slice 1, hw
    // 6 and position 5 it is (2000 + 400) * 6 + 5 = 14405.
    return static_cast<uint64_t>((int64_t(row_start) * C + int64_t(s) * c_slice) * hw + position);
  };
  auto gstride = [&](int cs) {
    // Neighbouring channels of one position lie hw elements apart in global memory, so the w
    // stride gathers them into a dense row in the lane.
    return dim4{static_cast<int>(row_elems), static_cast<int>(row_elems), cs * hw, hw};
  };
  auto load = [&](int s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    if (is_8bit) {
      tpu_gdma_cpy_S2L(work1, input_addr + element(s) * esize, &shape, nullptr, &gs, dtype);
      tpu_bdc_cast(x_buf, work1, &shape, nullptr, nullptr, DT_FP32, dtype, RM_TOWARDS_ZERO);
      tpu_bdc_fp_mul_C(x_buf, x_buf, f32(scale), &shape, nullptr, nullptr, DT_FP32);
    } else {
      tpu_gdma_cpy_S2L(x_buf, input_addr + element(s) * 4, &shape, nullptr, &gs, DT_FP32);
    }
  };
  // Pooling results land on aligned addresses: each slice's value goes to
  // the scalar and is then copied into its column entry.
  const dim4 entry_stride{0, static_cast<int>(round16(S)), 1, 1};
  auto to_column = [&](int s, uint32_t from) {
    if (S > 1)
      tpu_bdc_cpy(column + static_cast<uint32_t>(s * 4), from, &sshape, &entry_stride, nullptr,
                  DT_FP32);
  };
  const dim4 col_shape{1, rows, 1, S};
  const dim2 col_kernel{1, S};
  if (S > 1) {
    QY_API_ASSERT_AS("nodechip_softmax_local_1x1", "c_per_npu == 1", o == 1);
    QY_API_ASSERT_AS("nodechip_softmax_local_1x1",
                     "max_buf + hstep * sizeof(float) <= LOCAL_MEM_SIZE",
                     int64_t(column) + int64_t(S) * 4 <= kLocalMem);
  }
  // Pass 1: the row maximum.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs};
    const dim2 kernel{1, cs};
    // With a single slice this load also serves pass 2, which reloads just when later slices have
    // overwritten x_buf.
    load(s);
    tpu_bdc_fp_max_pool2d(scalar, x_buf, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(0.0f));
    to_column(s, scalar);
  }
  if (S > 1) {
    tpu_bdc_fp_max_pool2d(scalar, column, &col_shape, &col_kernel, &no_pad, &one, &one, DT_FP32,
                          f32(0.0f));
  }
  // Negated once here so that pass 2 can subtract the maximum with a broadcast addition.
  tpu_bdc_fp_mul_C(scalar, scalar, f32(-1.0f), &sshape, nullptr, nullptr, DT_FP32);
  // Pass 2: exponentials and their sum; with several slices each slice's
  // exponentials (softmax) or differences (log-softmax) wait in the output.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    const dim2 kernel{1, cs};
    if (S > 1) load(s);
    tpu_bdc_fp_add(x_buf, x_buf, scalar, &shape, nullptr, nullptr, &sstride, DT_FP32);
    if (log) {
      // The parked values use the final result's own place in the output, so slicing needs no
      // extra global buffer.
      if (S > 1)
        tpu_gdma_cpy_L2S(output_addr + element(s) * 4, x_buf, &shape, &gs, nullptr, DT_FP32);
      else
        tpu_bdc_cpy(stage, x_buf, &shape, nullptr, nullptr, DT_FP32);
    }
    tpu_bdc_fp32_exp(x_buf, x_buf, work1, work2, kExpCoeff, kExpTable, &shape);
    if (S > 1 && !log)
      tpu_gdma_cpy_L2S(output_addr + element(s) * 4, x_buf, &shape, &gs, nullptr, DT_FP32);
    // With slices the negated maximum stays in the scalar until the last
    // slice: the slice sum passes through the free second work area.
    const uint32_t sum_at = S > 1 ? work2 : scalar;
    tpu_bdc_fp_avg_pool2d(sum_at, x_buf, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(1.0f));
    to_column(s, sum_at);
  }
  // The column now holds one partial sum per slice; adding them gives the sum over all C channels.
  if (S > 1) {
    QY_API_ASSERT_AS("nodechip_softmax_local_1x1", "c_per_npu == 1", o == 1);
    QY_API_ASSERT_AS("nodechip_softmax_local_1x1",
                     "max_lo + h_total * sizeof(float) <= LOCAL_MEM_SIZE",
                     int64_t(column) + int64_t(S) * 4 <= kLocalMem);
    tpu_bdc_fp_avg_pool2d(scalar, column, &col_shape, &col_kernel, &no_pad, &one, &one, DT_FP32,
                          f32(1.0f));
  }
  if (!log)
    tpu_bdc_fp32_C_div(scalar, scalar, &sshape, nullptr, nullptr, 1.0f);
  else
    tpu_bdc_fp32_log(scalar, scalar, work1, kLogCoeff, &sshape);
  // Pass 3: normalise and store.
  for (int s = 0; s < S; ++s) {
    const int cs = slice_of(s);
    const dim4 shape{1, rows, 1, cs}, gs = gstride(cs);
    // Unsliced data is still local: the differences in stage for log-softmax, the exponentials in
    // x_buf for softmax.
    uint32_t src = log ? stage : x_buf;
    if (S > 1) {
      tpu_gdma_cpy_S2L(x_buf, output_addr + element(s) * 4, &shape, nullptr, &gs, DT_FP32);
      src = x_buf;
    }
    if (!log)
      tpu_bdc_fp_mul(x_buf, src, scalar, &shape, nullptr, nullptr, &sstride, DT_FP32);
    else
      tpu_bdc_fp_sub(x_buf, src, scalar, &shape, nullptr, nullptr, &sstride, DT_FP32);
    tpu_gdma_cpy_L2S(output_addr + element(s) * 4, x_buf, &shape, &gs, nullptr, DT_FP32);
  }
}

extern "C" void nodechip_softmax(uint64_t input_addr, uint64_t output_addr, int N, int C, int H,
                                 int W, float scale, bool log, data_type_t dtype) {
  check_dtype("nodechip_softmax", 914, dtype);
  // An empty tensor leaves the output untouched.
  if (N <= 0 || C <= 0 || H <= 0 || W <= 0) return;
  const int64_t HW = int64_t(H) * W;
  if (C == 1) {
    // Over one channel the result is fixed.
    const dim4 shape{N, 1, H, W};
    tpu_gdma_set_C_system(output_addr, f32(log ? 0.0f : 1.0f), &shape, nullptr, DT_FP32);
    return;
  }
  tpu_bdc_load_fp32_exp_coeff(kExpCoeff);
  tpu_bdc_load_fp32_exp_table(kExpTable);
  if (log) tpu_bdc_load_fp32_log_coeff(kLogCoeff);
  // Local memory left after the constants: 262144 less 1664 or 896. It has to match the value of T
  // in both plans.
  const int64_t A = log ? 260480 : 261248;
  // Number of slice-sized buffers in nodechip_softmax_local_1x1: x_buf, the two work areas and,
  // for log-softmax, stage.
  const int G = log ? 4 : 3;
  const bool single = H == 1 && W == 1;
  // The limit works out to 1020 channels for softmax and 1017 for log-softmax.
  if (!single && 64 * (4 * int64_t(C) + 1) <= A) {
    softmax_channels_on_lanes(input_addr, output_addr, N, C, HW, scale, log, dtype);
    return;
  }
  // Rows on the lanes: the channel slice first.
  int c_slice = C;
  // Rows per lane times 64; the 128 bytes are the scalar and the column line. For softmax with C =
  // 2000 a row takes 3 * 8000 + 128 = 24128 bytes, so 10 fit and a call takes 640 rows.
  int64_t per_call = A / (G * round64(4 * int64_t(C)) + 128) * 64;
  // Entered when not even one whole row fits in a lane. The largest slice that fits wins: softmax
  // with C = 21761 gets slices of 21760 and 1.
  for (int s = C - 1; per_call == 0 && s >= 1; --s) {
    per_call = A / (round64(4 * int64_t(ceil_div(C, s))) + G * round64(4 * int64_t(s)) + 64) * 64;
    c_slice = s;
  }
  if (per_call == 0) return;
  const int npu = tpu_npu_num();
  const int64_t positions = single ? 1 : HW;
  for (int64_t p = 0; p < positions; ++p) {
    for (int n0 = 0; n0 < N;) {
      const int rows = static_cast<int>(std::min<int64_t>(single ? npu : per_call, N - n0));
      nodechip_softmax_local_1x1(input_addr, output_addr, n0, rows, c_slice, C, scale,
                                 static_cast<int>(HW), static_cast<int>(p), log, dtype);
      n0 += rows;
    }
  }
}

extern "C" void api_softmax_global(const local_tensor_spec* inputs,
                                   const local_tensor_spec* outputs, void* param_ptr) {
  const softmax_global_param_t* p = static_cast<const softmax_global_param_t*>(param_ptr);
  // axis_num becomes C, the dimension that is normalised. The scale takes effect for 8-bit input
  // alone.
  nodechip_softmax(inputs[0].addr, outputs[0].addr, p->outer_num, p->axis_num, p->middle_num,
                   p->inner_num, p->scale_val, p->log != 0, tpu_type_convert(p->dtype));
}
