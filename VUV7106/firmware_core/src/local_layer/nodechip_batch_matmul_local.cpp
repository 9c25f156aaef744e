// Local batch matmul of FP16/BFP16 tiles: one MM2 product per batch and H
// index, each operand a (1, rows, 1, cols) matrix from lane 0.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" void nodechip_batch_matmul_float_local(uint32_t L_addr, uint32_t R_addr,
                                                  uint32_t bias_addr, uint32_t Y_addr, uint32_t,
                                                  const dim4* L_shape, const dim4* R_shape,
                                                  data_type_t L_dtype, data_type_t Y_dtype,
                                                  uint8_t L_trans, uint8_t R_trans,
                                                  uint8_t hdim_is_batch, uint8_t has_bias, int,
                                                  uint8_t result_add) {
  QY_API_ASSERT((L_trans && R_trans) || !L_trans);
  // The R-transposed form cannot accumulate: a K-split product would lose
  // every slice but the last.
  QY_API_ASSERT(!(R_trans && !L_trans && result_add));
  // Each matrix is an MM2 operand on its own aligned rows: one H index per tile.
  QY_API_ASSERT(L_shape->h == 1 && R_shape->h == 1);
  const int batch = L_shape->n > R_shape->n ? L_shape->n : R_shape->n;
  const int H = hdim_is_batch ? L_shape->h : 1;
  // Logical sizes of one product: Y rows x K by K x Y cols.
  const int K = L_trans ? L_shape->c : L_shape->w;
  const int rows = L_trans ? R_shape->c : L_shape->c;
  const int cols = L_trans ? L_shape->w : (R_trans ? R_shape->c : R_shape->w);
  const dim4 y_one{1, rows, 1, cols};
  // Accumulation reads the old sums back as FP32: a 16-bit result of an
  // accumulated product is summed in FP32 and narrowed in place after, each
  // batch's narrowed matrix landing below the sums still to be read.
  const bool narrow = result_add && Y_dtype != DT_FP32;
  const data_type_t mm_out = narrow ? DT_FP32 : Y_dtype;
  dim4 ls, rs, ys, ms;
  const dim4 l_all{L_shape->n, L_shape->c, H, L_shape->w},
      r_all{R_shape->n, R_shape->c, H, R_shape->w}, y_all{batch, rows, H, cols};
  tpu_aligned_stride(&ls, 0, &l_all, L_dtype);
  tpu_aligned_stride(&rs, 0, &r_all, L_dtype);
  tpu_aligned_stride(&ys, 0, &y_all, Y_dtype);
  tpu_aligned_stride(&ms, 0, &y_all, mm_out);
  const int lsz = tpu_data_type_size(L_dtype), ysz = tpu_data_type_size(Y_dtype);
  // The bias lies once in every lane (one value per Y column), or with both
  // operands transposed one value per lane (per Y row).
  dim4 bias_stride{0, 0, 0, 1};
  if (L_trans) {
    const dim4 bshape{1, rows, 1, 1};
    tpu_aligned_stride(&bias_stride, 0, &bshape, Y_dtype);
    bias_stride.w = 0;
    bias_stride.h = 0;
    bias_stride.n = 0;
  }
  for (int b = 0; b < batch; ++b) {
    const int lb = L_shape->n == 1 ? 0 : b, rb = R_shape->n == 1 ? 0 : b;
    for (int h = 0; h < H; ++h) {
      const uint32_t l = L_addr + static_cast<uint32_t>((lb * ls.n + h * ls.h) * lsz);
      const uint32_t r = R_addr + static_cast<uint32_t>((rb * rs.n + h * rs.h) * lsz);
      const uint32_t y = Y_addr + static_cast<uint32_t>((b * ys.n + h * ys.h) * ysz);
      const uint32_t ym = Y_addr + static_cast<uint32_t>((b * ms.n + h * ms.h) * 4);
      if (L_trans)
        tpu_bdc_fp_mm_all_trans(narrow ? ym : y, l, r, K, cols, rows, mm_out, L_dtype,
                                result_add != 0);
      else if (R_trans)
        tpu_bdc_fp_mm_R_trans(y, l, r, rows, K, cols, mm_out, L_dtype);
      else
        tpu_bdc_fp_mm(narrow ? ym : y, l, r, rows, K, cols, mm_out, L_dtype, result_add != 0);
      dim4 ystr;
      tpu_aligned_stride(&ystr, 0, &y_one, Y_dtype);
      if (narrow) {
        dim4 fstr;
        tpu_aligned_stride(&fstr, 0, &y_one, DT_FP32);
        tpu_bdc_cast(y, ym, &y_one, &ystr, &fstr, Y_dtype, DT_FP32, RM_HALF_TO_EVEN);
      }
      if (has_bias) {
        tpu_bdc_fp_add(y, y, bias_addr, &y_one, &ystr, &ystr, &bias_stride, Y_dtype);
      }
    }
  }
}

// Local batch matmul of 8-bit tiles: Y = L x (R - zp) in 32-bit sums per
// batch, the bias added and, with a requantisation mode, the sums narrowed to
// Y_dtype in place (each batch's result below the sums still to be read).
extern "C" void nodechip_batch_matmul_fix8b_local(
    uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr, uint32_t zp_addr, uint32_t Y_addr,
    uint32_t, const dim4* L_shape, const dim4* R_shape, data_type_t L_dtype, data_type_t R_dtype,
    data_type_t bias_dtype, data_type_t Y_dtype, uint8_t L_trans, uint8_t R_trans,
    uint8_t hdim_is_batch, uint8_t has_bias, uint8_t zp_is_const, int32_t zp_const_val,
    int32_t requant_mode, int32_t multiplier, int32_t shift_val, int32_t offset_val, int,
    uint8_t result_add, ROUND_MODE round_mode) {
  (void)hdim_is_batch;
  QY_API_ASSERT((L_trans && R_trans) || !L_trans);
  QY_API_ASSERT(!(R_trans && !L_trans && result_add));
  QY_API_ASSERT(L_shape->h == 1 && R_shape->h == 1);
  const int batch = L_shape->n > R_shape->n ? L_shape->n : R_shape->n;
  const int K = L_trans ? L_shape->c : L_shape->w;
  const int rows = L_trans ? R_shape->c : L_shape->c;
  const int cols = L_trans ? L_shape->w : (R_trans ? R_shape->c : R_shape->w);
  const dim4 y_one{1, rows, 1, cols};
  const bool requant = requant_mode != -1;
  const data_type_t out = requant ? Y_dtype : DT_INT32;
  dim4 ls, rs, ys, ms, mstr;
  const dim4 l_all{L_shape->n, L_shape->c, 1, L_shape->w},
      r_all{R_shape->n, R_shape->c, 1, R_shape->w}, y_all{batch, rows, 1, cols};
  tpu_aligned_stride(&ls, 0, &l_all, L_dtype);
  tpu_aligned_stride(&rs, 0, &r_all, R_dtype);
  tpu_aligned_stride(&ys, 0, &y_all, out);
  tpu_aligned_stride(&ms, 0, &y_all, DT_INT32);
  tpu_aligned_stride(&mstr, 0, &y_one, DT_INT32);
  dim4 bias_stride{0, 0, 0, 1};
  if (L_trans) {
    const dim4 bshape{1, rows, 1, 1};
    tpu_aligned_stride(&bias_stride, 0, &bshape, bias_dtype);
    bias_stride = {0, bias_stride.c, 0, 0};
  }
  scalar32_t zp;
  zp.s32 = zp_const_val;
  for (int b = 0; b < batch; ++b) {
    const int lb = L_shape->n == 1 ? 0 : b, rb = R_shape->n == 1 ? 0 : b;
    const uint32_t l = L_addr + static_cast<uint32_t>(lb * ls.n * tpu_data_type_size(L_dtype));
    const uint32_t r = R_addr + static_cast<uint32_t>(rb * rs.n * tpu_data_type_size(R_dtype));
    const uint32_t ym = Y_addr + static_cast<uint32_t>(b * ms.n * 4);
    const uint32_t y = Y_addr + static_cast<uint32_t>(b * ys.n * tpu_data_type_size(out));
    if (zp_is_const) {
      if (L_trans)
        tpu_bdc_int8_zp_mm_all_trans(ym, l, r, zp, K, cols, rows, L_dtype, R_dtype,
                                     result_add != 0);
      else if (R_trans)
        tpu_bdc_int8_zp_mm_R_trans(ym, l, r, zp, rows, K, cols, L_dtype, R_dtype);
      else
        tpu_bdc_int8_zp_mm(ym, l, r, zp, rows, K, cols, L_dtype, R_dtype, result_add != 0);
    } else {
      if (L_trans)
        tpu_bdc_int8_pc_zp_mm_all_trans(ym, l, r, zp_addr, K, cols, rows, L_dtype, R_dtype,
                                        result_add != 0);
      else if (R_trans)
        tpu_bdc_int8_pc_zp_mm_R_trans(ym, l, r, zp_addr, rows, K, cols, L_dtype, R_dtype);
      else
        tpu_bdc_int8_pc_zp_mm(ym, l, r, zp_addr, rows, K, cols, L_dtype, R_dtype, result_add != 0);
    }
    if (has_bias)
      tpu_bdc_int_add(ym, ym, bias_addr, &y_one, &mstr, &mstr, &bias_stride, DT_INT32, DT_INT32,
                      bias_dtype, 0, RM_HALF_TO_EVEN, true);
    if (requant)
      nodechip_requant_int_local(static_cast<int32_t>(ym), static_cast<int32_t>(y), 0, 0, 1, rows,
                                 1, cols, 0, multiplier, static_cast<int8_t>(shift_val),
                                 static_cast<uint64_t>(static_cast<int64_t>(offset_val)), DT_INT32,
                                 Y_dtype, requant_mode, round_mode);
  }
}
