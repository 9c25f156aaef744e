// Local 8-bit reductions: means and sums requantised through FP32 with an
// input and an output scale, maxima in 8 bits, minima as negated FP32
// maxima, and the variants that write plain 32-bit sums.
#include <cstdio>

#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "local_reduce_util.h"

using namespace local_reduce;

namespace {

const padding_t kNoPad{0, 0, 0, 0};
// Passed as both the stride and the dilation of the pooling commands. The kernels span the whole
// reduced axis, so one window fits and the stride does not matter.
const dim2 kOne{1, 1};

// Mean, sum, max and min; prod and unknown methods fail.
bool check_method(const char* func, int method) {
  // The verdict is asserted and also returned, so a caller can leave before it issues a command
  // should the assertion come back.
  KERNEL_ASSERT_AS(func, "method != REDUCE_PROD", method != REDUCE_PROD);
  KERNEL_ASSERT_AS(func, "method >= REDUCE_MEAN && method <= REDUCE_MIN",
                   method >= REDUCE_MEAN && method <= REDUCE_MIN);
  return method >= REDUCE_MEAN && method <= REDUCE_MIN;
}

void int8_max_pool(uint32_t out, uint32_t in, const dim4& shape, dim2 kernel, data_type_t dtype) {
  // The value for padded positions; with kNoPad there are none, so it cannot enter a maximum.
  scalar32_t zero;
  zero.u32 = 0;
  tpu_bdc_int8_max_pool2d(out, in, &shape, &kernel, &kNoPad, &kOne, &kOne, dtype, zero);
}

void cast(uint32_t dst, uint32_t src, const dim4& shape, data_type_t dst_dtype,
          data_type_t src_dtype, ROUND_MODE mode) {
  tpu_bdc_cast(dst, src, &shape, nullptr, nullptr, dst_dtype, src_dtype, mode);
}

void fp32_mul_c(uint32_t dst, uint32_t src, const dim4& shape, float v) {
  scalar32_t s;
  s.f32 = v;
  tpu_bdc_fp_mul_C(dst, src, s, &shape, nullptr, nullptr, DT_FP32);
}

// Max over w in three steps: w / 64 groups, then 16 and 4 lanes.
void fix8b_max_w_three_steps(uint32_t input_addr, uint32_t result_addr, uint32_t output_addr,
                             const dim4* shape, data_type_t dtype) {
  // The caller must ensure that w is a multiple of the EU count and larger than it. The fixed 16
  // by 4 split of the second step further needs 64 lanes for this type.
  const int npu = tpu_npu_num(), c = shape->c, h = shape->h, w = shape->w;
  const int cpn = ceil_div(c, npu), eu = tpu_eu_num(dtype);
  // Rounding the channels up makes the swapped view below cover the rows of every NPU. With 2
  // NPUs, c = 3 and h = 2, NPU 1 holds the two rows of channel 1, and the view sees the second of
  // them as channel 3, which a view of 3 channels would skip.
  const int ca = align_up(c, npu);
  const uint32_t in_item = static_cast<uint32_t>(cpn * tpu_aligned_feature_size(h, w, dtype));
  const uint32_t out_item = static_cast<uint32_t>(cpn * tpu_aligned_feature_size(h, 1, dtype));
  // The result area holds two sets of EU-wide rows, one row per channel row and h, so it needs 2 *
  // eu * cpn * h bytes. Batch items take turns in it.
  const uint32_t second = result_addr + static_cast<uint32_t>(eu * cpn * h);
  for (int b = 0; b < shape->n; ++b) {
    // Making h the batch dimension turns a long w-row into a small plane of w / eu by eu. With 64
    // lanes, w = 192 becomes 3 rows of 64, and a window of height 3 leaves a single row.
    int8_max_pool(result_addr, input_addr + b * in_item, dim4{h, ca, w / eu, eu}, dim2{w / eu, 1},
                  dtype);
    // The 64 remaining lanes are viewed as 16 rows of 4, reduced to 4 lanes and then to 1. The
    // steps alternate between the two areas, so no pooling writes over its own source.
    int8_max_pool(second, result_addr, dim4{h, ca, 16, 4}, dim2{16, 1}, dtype);
    int8_max_pool(result_addr, second, dim4{h, ca, 1, 4}, dim2{1, 4}, dtype);
    const dim4 item{1, c, h, 1};
    // Each step keeps the order of the w-rows: row y of channel row j ends
    // at (j * h + y) * EU.
    const dim4 src_stride{1, eu * h, eu, 1};
    tpu_bdc_cpy(output_addr + b * out_item, result_addr, &item, nullptr, &src_stride, dtype);
  }
}

// The 32-bit variants with the count that divides a mean (1: none).
void fix8b_onedim_32bit(uint32_t input_addr, uint32_t output_addr, const dim4* shape, int method,
                        bool along_h, bool input_is_float, bool output_is_float,
                        ROUND_MODE round_mode, data_type_t input_dtype, data_type_t output_dtype,
                        int divisor) {
  // Both 32-bit entries end up here, so a failed check reports this name for the h-and-w entry
  // too.
  const char* func = "nodechip_reduce_fix8b_onedim_7104x_local";
  KERNEL_ASSERT_AS(func, "method != REDUCE_PROD", method != REDUCE_PROD);
  // Mean and sum are the methods this path can compute; for the others it returns with the output
  // unwritten.
  if (method != REDUCE_MEAN && method != REDUCE_SUM) {
    if (method != REDUCE_PROD) {
      std::printf("[ERR] Not support.");
      std::fflush(stdout);
    }
    KERNEL_ASSERT_AS(func, "0", false);
    return;
  }
  const dim2 kernel = along_h ? dim2{shape->h, 1} : dim2{1, shape->w};
  const dim4 oshape =
      along_h ? dim4{shape->n, shape->c, 1, shape->w} : dim4{shape->n, shape->c, shape->h, 1};
  const float scale = method == REDUCE_MEAN ? 1.f / static_cast<float>(divisor) : 1.f;
  if (input_is_float) {
    // An FP32 input is summed and scaled by one pooling command. The integer result, if wanted, is
    // then cast in place, which works since both types take 4 bytes.
    fp_pool(output_addr, input_addr, *shape, kernel, false, scale, DT_FP32);
    if (!output_is_float) cast(output_addr, output_addr, oshape, output_dtype, DT_FP32, round_mode);
    return;
  }
  // The sum keeps the signedness of the input. 65536 values of 255 add up to 16711680, which fits
  // easily and is still below 2^24, up to which the later cast to FP32 is exact.
  const data_type_t sum_dtype = input_dtype == DT_INT8 ? DT_INT32 : DT_UINT32;
  // The average pooling runs with multiplier 1 and shift 0, so it delivers the plain window sums.
  tpu_bdc_int8_avg_pool2d(output_addr, input_addr, shape, &kernel, &kNoPad, &kOne, &kOne, sum_dtype,
                          input_dtype, 1, 0);
  // With a divisor of 1 a mean is the same as a sum, so it skips the round trip through FP32 and
  // at most takes the cast in the next branch. Otherwise a sum of 7 over 3 values becomes 2.333
  // and, for an integer output, 2.
  if (method == REDUCE_MEAN && divisor != 1) {
    // The window sums divided by the count, rounded back to the sum's type.
    cast(output_addr, output_addr, oshape, DT_FP32, sum_dtype, round_mode);
    fp32_mul_c(output_addr, output_addr, oshape, scale);
    if (!output_is_float) cast(output_addr, output_addr, oshape, sum_dtype, DT_FP32, round_mode);
  } else if (output_is_float) {
    cast(output_addr, output_addr, oshape, DT_FP32, sum_dtype, round_mode);
  }
}

}  // namespace

// Reduces one axis and can also act as one half of a two-pass reduction. input_ready says the
// input is already FP32 and scaled, or negated for a minimum, so preparation is skipped.
// keep_float returns the raw FP32 result before the output scale or the final negation. count
// replaces the axis length as the divisor of a mean, and 0 means the axis length.
extern "C" void nodechip_reduce_fix8b_onedim_local(uint32_t input_addr, uint32_t buffer_addr,
                                                   uint32_t result_addr, uint32_t output_addr,
                                                   const dim4* shape, int method, float input_scale,
                                                   float output_scale, bool along_h,
                                                   bool input_ready, bool keep_float, int count,
                                                   ROUND_MODE round_mode, data_type_t input_dtype,
                                                   data_type_t output_dtype) {
  if (!check_method("nodechip_reduce_fix8b_onedim_local", method)) return;
  const dim2 kernel = along_h ? dim2{shape->h, 1} : dim2{1, shape->w};
  const int extent = along_h ? shape->h : shape->w;
  const dim4 oshape =
      along_h ? dim4{shape->n, shape->c, 1, shape->w} : dim4{shape->n, shape->c, shape->h, 1};
  const bool out_fp32 = output_dtype == DT_FP32;
  // An FP32 result lands in the output itself; the scale or negation that
  // follows then works there in place.
  const uint32_t result = out_fp32 ? output_addr : result_addr;
  // Maxima are pooled in the input type and use neither scale. When the types differ, the pooled
  // values go to the result area first and are cast from there.
  if (method == REDUCE_MAX) {
    if (input_dtype != output_dtype) {
      int8_max_pool(result_addr, input_addr, *shape, kernel, input_dtype);
      cast(output_addr, result_addr, oshape, output_dtype, input_dtype, round_mode);
    } else if (!along_h && shape->w % tpu_eu_num(input_dtype) == 0 &&
               shape->w > tpu_eu_num(input_dtype)) {
      fix8b_max_w_three_steps(input_addr, result_addr, output_addr, shape, input_dtype);
    } else {
      int8_max_pool(output_addr, input_addr, *shape, kernel, input_dtype);
    }
    return;
  }
  // A prepared input is pooled where it lies; otherwise the buffer receives an FP32 copy of the
  // whole slice.
  const uint32_t src = input_ready ? input_addr : buffer_addr;
  if (method == REDUCE_MIN) {
    if (!input_ready) {
      // The cast has to come before the negation: the negative of -128 is 128, which INT8 cannot
      // hold but FP32 can.
      cast(buffer_addr, input_addr, *shape, DT_FP32, input_dtype, round_mode);
      fp_negate(buffer_addr, buffer_addr, *shape, DT_FP32);
    }
    // A minimum is the negated maximum of the negated values: 3, -5, 2 become -3, 5, -2, whose
    // maximum 5 gives -5.
    fp_pool(result, src, *shape, kernel, true, 1.f, DT_FP32);
    // The result is still negated here, as the pass over the lanes expects: it takes another
    // maximum and restores the sign once at the end.
    if (keep_float) return;
    if (out_fp32) {
      fp_negate(output_addr, output_addr, oshape, DT_FP32);
    } else {
      fp_negate(buffer_addr, result, oshape, DT_FP32);
      cast(output_addr, buffer_addr, oshape, output_dtype, DT_FP32, round_mode);
    }
    return;
  }
  // Mean and sum.
  if (!input_ready) {
    cast(buffer_addr, input_addr, *shape, DT_FP32, input_dtype, round_mode);
    fp32_mul_c(buffer_addr, buffer_addr, *shape, input_scale);
  }
  // The divisor may differ from the window length. In the lane pass of a two-axis mean the window
  // covers the EU lanes, while count is the number of elements in the whole plane.
  const float scale =
      method == REDUCE_SUM ? 1.f : 1.f / static_cast<float>(count != 0 ? count : extent);
  fp_pool(result, src, *shape, kernel, false, scale, DT_FP32);
  // Leaving before the output scale means that a two-pass reduction applies it once, in the second
  // pass.
  if (keep_float) return;
  if (out_fp32) {
    fp32_mul_c(output_addr, output_addr, oshape, output_scale);
  } else {
    // The source values in the buffer have been pooled by now, so the area is free to hold the
    // scaled result until the cast.
    fp32_mul_c(buffer_addr, result, oshape, output_scale);
    cast(output_addr, buffer_addr, oshape, output_dtype, DT_FP32, round_mode);
  }
}

// The h * w plane is viewed as rows of EU lanes. A first pass reduces the rows into one row of
// lanes and a second reduces those lanes to a single value, so the windows stay short even for a
// large plane.
extern "C" void nodechip_reduce_fix8b_hw_local(uint32_t input_addr, uint32_t buffer_addr,
                                               uint32_t result_addr, uint32_t output_addr,
                                               const dim4* shape, int method, float input_scale,
                                               float output_scale, ROUND_MODE round_mode,
                                               data_type_t input_dtype, data_type_t output_dtype) {
  if (!check_method("nodechip_reduce_fix8b_hw_local", method)) return;
  const bool is_max = method == REDUCE_MAX;
  // Maxima stay in the input type and use its lane count; the other methods pool in FP32 and use
  // the lane count of that type.
  const int eu = is_max ? tpu_eu_num(input_dtype) : tpu_eu_num(DT_FP32);
  const int r = shape->h * shape->w;
  const dim4 rows{shape->n, shape->c, ceil_div(r, eu), eu};
  // When the plane does not fill its last row, the leftover lanes take part in the pooling and
  // must hold a neutral value. With h = 5, w = 7 and 16 lanes, 35 elements need 3 rows and leave
  // 13 lanes to fill.
  if (r % eu != 0) {
    const bool is_signed = input_dtype == DT_INT8;
    scalar32_t fill;
    fill.u32 = 0;
    // For 8-bit inputs the neutral value is the smallest one for a maximum, -128 or 0, and the
    // largest one for a minimum, 127 or 255. Sums and means keep 0.
    if (is_max) fill.u32 = is_signed ? 0x80u : 0u;
    if (method == REDUCE_MIN) fill.u32 = is_signed ? 127u : 255u;
    fill_row_tail(input_addr, rows, r, fill, input_dtype);
  }
  const bool in_fp32 = input_dtype == DT_FP32;
  const dim4 lanes{shape->n, shape->c, 1, eu};
  if (is_max) {
    // The first pass keeps the input type, so it pools straight into the result area; a conversion
    // to the output type is left to the second pass.
    nodechip_reduce_fix8b_onedim_local(input_addr, buffer_addr, result_addr, result_addr, &rows,
                                       method, input_scale, 1.f, true, in_fp32, false, 1,
                                       round_mode, input_dtype, input_dtype);
    nodechip_reduce_fix8b_onedim_local(result_addr, result_addr, buffer_addr, output_addr, &lanes,
                                       method, 1.f, output_scale, false, false, false, 0,
                                       round_mode, input_dtype, output_dtype);
    return;
  }
  // A count of 1 turns a mean into a plain sum at this stage. The input scale is applied here, and
  // keep_float holds back the output scale and the sign.
  nodechip_reduce_fix8b_onedim_local(input_addr, buffer_addr, result_addr, result_addr, &rows,
                                     method, input_scale, 1.f, true, in_fp32, true, 1, round_mode,
                                     input_dtype, DT_FP32);
  // The lanes finish the job for every output type, FP32 included: the
  // output scale and the negation of a minimum are never skipped.
  nodechip_reduce_fix8b_onedim_local(
      result_addr, result_addr, buffer_addr, output_addr, &lanes, method, 1.f, output_scale, false,
      true, false, method == REDUCE_MEAN ? r : 0, round_mode, DT_FP32, output_dtype);
}

// Here the divisor of a mean is the length of the reduced axis; a sum ignores it.
extern "C" void nodechip_reduce_fix8b_onedim_7104x_local(
    uint32_t input_addr, uint32_t output_addr, const dim4* shape, int method, bool along_h,
    bool input_is_float, bool output_is_float, ROUND_MODE round_mode, data_type_t input_dtype,
    data_type_t output_dtype) {
  fix8b_onedim_32bit(input_addr, output_addr, shape, method, along_h, input_is_float,
                     output_is_float, round_mode, input_dtype, output_dtype,
                     along_h ? shape->h : shape->w);
}

extern "C" void nodechip_reduce_fix8b_hw_7104x_local(uint32_t input_addr, uint32_t buffer_addr,
                                                     uint32_t output_addr, const dim4* shape,
                                                     int method, ROUND_MODE round_mode,
                                                     data_type_t input_dtype,
                                                     data_type_t output_dtype) {
  KERNEL_ASSERT_AS("nodechip_reduce_fix8b_hw_7104x_local", "method != REDUCE_PROD",
                   method != REDUCE_PROD);
  if (method == REDUCE_PROD) return;
  const int eu = tpu_eu_num(input_dtype);
  const int r = shape->h * shape->w;
  dim4 view = *shape;
  // A plane of at most EU elements keeps its shape: its rows are summed first and its columns
  // after that, with nothing to fill. A larger one is cut into rows of EU lanes. With 64 lanes,
  // 100 elements make 2 rows and 28 lanes are set to zero, which leaves the sum unchanged.
  if (r > eu) {
    view = dim4{shape->n, shape->c, ceil_div(r, eu), eu};
    if (r % eu != 0) {
      scalar32_t zero;
      zero.u32 = 0;
      fill_row_tail(input_addr, view, r, zero, input_dtype);
    }
  }
  const bool is_max = method == REDUCE_MAX;
  // The first pass has divisor 1, so for a mean too it leaves undivided FP32 sums in the buffer.
  fix8b_onedim_32bit(input_addr, buffer_addr, &view, method, true, input_dtype == DT_FP32, !is_max,
                     round_mode, input_dtype, DT_FP32, 1);
  const dim4 lanes{view.n, view.c, 1, view.w};
  // The division happens in this last pass and uses the real element count r, for example 100 and
  // not the 128 lanes of the view.
  fix8b_onedim_32bit(buffer_addr, output_addr, &lanes, method, false, !is_max,
                     output_dtype == DT_FP32, round_mode, DT_FP32, output_dtype, r);
}

namespace local_reduce {

// Picks between the plain 32-bit sums and the scaled kernels, and lays out the work area for the
// latter.
void reduce_fix8b_dispatch(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr,
                           const dim4& shape, const reduce_full_local_param_t* param,
                           data_type_t input_dtype, data_type_t output_dtype) {
  const int method = param->method;
  const bool along_h = param->axis_list[0] == 2;
  const bool two_axes = param->axis_num == 2;
  const ROUND_MODE rm = RM_HALF_AWAY_FROM_ZERO;
  // The 32-bit kernels take no scales, so they are chosen when both are exactly 1; other scales go
  // through the FP32 kernels below.
  if ((output_dtype == DT_INT32 || output_dtype == DT_UINT32) && param->input_scale == 1.f &&
      param->output_scale == 1.f) {
    if (two_axes)
      nodechip_reduce_fix8b_hw_7104x_local(input_addr, buffer_addr, output_addr, &shape, method, rm,
                                           input_dtype, output_dtype);
    else
      nodechip_reduce_fix8b_onedim_7104x_local(input_addr, output_addr, &shape, method, along_h,
                                               false, false, rm, input_dtype, output_dtype);
    return;
  }
  // The result area follows room for an FP32 copy of the slice.
  const uint32_t t =
      method == REDUCE_MAX
          ? 0u
          : static_cast<uint32_t>(shape.n * ceil_div(shape.c, tpu_npu_num()) *
                                  align_up(shape.h * shape.w, tpu_eu_num(DT_FP32)) * 4);
  const uint32_t result = buffer_addr + t;
  if (two_axes)
    nodechip_reduce_fix8b_hw_local(input_addr, buffer_addr, result, output_addr, &shape, method,
                                   param->input_scale, param->output_scale, rm, input_dtype,
                                   output_dtype);
  else
    nodechip_reduce_fix8b_onedim_local(input_addr, buffer_addr, result, output_addr, &shape, method,
                                       param->input_scale, param->output_scale, along_h, false,
                                       false, 0, rm, input_dtype, output_dtype);
}

}  // namespace local_reduce
