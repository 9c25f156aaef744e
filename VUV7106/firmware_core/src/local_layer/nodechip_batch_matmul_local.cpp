// Local batch matmul of FP16/BFP16 tiles: one MM2 product per batch and H
// index, each operand a (1, rows, 1, cols) matrix from lane 0.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "batch_matmul_limits.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "tpu_kernel.h"

extern "C" void nodechip_batch_matmul_float_local(uint32_t L_addr, uint32_t R_addr,
                                                  uint32_t bias_addr, uint32_t Y_addr, uint32_t,
                                                  const dim4* L_shape, const dim4* R_shape,
                                                  data_type_t L_dtype, data_type_t Y_dtype,
                                                  uint8_t L_trans, uint8_t R_trans,
                                                  uint8_t hdim_is_batch, uint8_t has_bias, int,
                                                  uint8_t result_add) {
  QY_API_ASSERT_AS(__func__, "(L_trans && R_trans) || !L_trans",
                   batch_matmul_limits::trans_fits(L_trans, R_trans));
  // The R-transposed form cannot accumulate: a K-split product would lose
  // every slice but the last.
  QY_API_ASSERT_AS(__func__, "!(R_trans && !L_trans && result_add)",
                   batch_matmul_limits::accumulate_fits(L_trans, R_trans, result_add));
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
  QY_API_ASSERT_AS(__func__, "(L_trans && R_trans) || !L_trans",
                   batch_matmul_limits::trans_fits(L_trans, R_trans));
  QY_API_ASSERT_AS(__func__, "!(R_trans && !L_trans && result_add)",
                   batch_matmul_limits::accumulate_fits(L_trans, R_trans, result_add));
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

namespace {

int ceil_div_i(int a, int b) { return (a + b - 1) / b; }
int align_i(int a, int b) { return ceil_div_i(a, b) * b; }

// Bytes of one aligned (1, c, 1, w) tensor of an element size.
uint32_t aligned_bytes(int c, int w, int type_len) {
  return static_cast<uint32_t>(ceil_div_i(c, tpu_npu_num()) * align_i(w * type_len, 64));
}

}  // namespace

// Local entry: the matrices lie with rows on the lanes and columns along h
// (w when h is a batch axis). A column run along h of a (n, c, h, 1) slice
// has the memory of a (n, c, 1, h) one, which is the kernels' form. With h
// as a batch axis each h index is one product: an operand whose rows do not
// start on a 64-byte boundary or span more lanes than one row each is copied
// into the layer's buffer first, in the same cases the layer class reserves
// room for; 8-bit sums to requantise go through the buffer as well.
extern "C" void api_batch_matmul_local(const local_sec_info* sec_info,
                                       const local_tensor_spec* inputs,
                                       const local_tensor_spec* outputs, void* param_ptr) {
  const batch_matmul_local_spec_t* p = static_cast<const batch_matmul_local_spec_t*>(param_ptr);
  const batch_matmul_common_spec_t& m = p->common;
  const bool L_trans = m.L_trans != 0, R_trans = m.R_trans != 0;
  const bool has_bias = m.has_bias != 0, T = m.treat_h_as_batch != 0;
  QY_API_ASSERT_AS(__func__, "(L_trans && R_trans) || !L_trans",
                   batch_matmul_limits::trans_fits(L_trans, R_trans));
  const data_type_t Y_dtype = tpu_type_convert(m.output_dtype);
  const data_type_t L_dtype = tpu_type_convert(inputs[0].dtype);
  const data_type_t R_dtype = tpu_type_convert(inputs[1].dtype);
  const data_type_t bias_dtype = has_bias ? tpu_type_convert(inputs[2].dtype) : Y_dtype;
  const uint32_t bias_addr = has_bias ? static_cast<uint32_t>(inputs[2].addr) : 0xFFFFFFFFu;
  const bool is_8bit = L_dtype == DT_INT8 || L_dtype == DT_UINT8;
  const uint32_t zp_addr =
      is_8bit && !m.R_zp_is_const ? static_cast<uint32_t>(inputs[2 + has_bias].addr) : 0;
  const dim4 Ls = local_slice_shape(sec_info, &inputs[0]);
  const bool four = inputs[0].dims == 4;
  // K and N of Y = L x R; the column axis is w for four-dimensional data.
  const int K = L_trans ? Ls.c : (four ? Ls.w : Ls.h);
  const int Lcols = four ? Ls.w : Ls.h;
  const local_tensor_spec& yo = outputs[0];
  const int y_cols = four ? (yo.shape[3] == 1 ? 1 : sec_info->out_w_slice)
                          : (yo.dims >= 3 && yo.shape[2] != 1 ? sec_info->out_h_slice : 1);
  const int N = y_cols;
  const int Rn = inputs[1].shape[0] == 1 ? 1 : Ls.n;
  // R stored transposed has one row per product column. With both operands
  // transposed Y is stored transposed too, so those columns are Y's channels
  // (c is never sliced), not its columns.
  const int R_rows_trans = L_trans && yo.dims >= 2 ? yo.shape[1] : N;
  const int Rc = R_trans ? R_rows_trans : K, Rcols = R_trans ? K : N;
  const int H = four ? Ls.h : 1;  // batch axis h of four-dimensional data
  const int rows = L_trans ? Rc : Ls.c;
  const int batch = Ls.n > Rn ? Ls.n : Rn;
  const int npu = tpu_npu_num();
  const int Ltl = tpu_data_type_size(L_dtype), Rtl = tpu_data_type_size(R_dtype);
  const int Ytl = tpu_data_type_size(Y_dtype);
  const bool requant = is_8bit && Y_dtype != DT_INT32 && Y_dtype != DT_UINT32;
  // Rows needed on every lane: the bias (one value per Y column) and the
  // zero points of R, broadcast from lane 0 in place.
  if (!L_trans) {
    const dim4 row{1, npu, 1, R_trans ? Rc : Rcols};
    if (has_bias) tpu_bdc_npu_bcast(bias_addr, bias_addr, &row, bias_dtype);
    if (is_8bit && !m.R_zp_is_const) tpu_bdc_npu_bcast(zp_addr, zp_addr, &row, R_dtype);
  }
  auto run = [&](uint32_t L, uint32_t R, uint32_t Y, const dim4& lsh, const dim4& rsh) {
    if (is_8bit)
      nodechip_batch_matmul_fix8b_local(
          L, R, bias_addr, zp_addr, Y, 0, &lsh, &rsh, L_dtype, R_dtype, bias_dtype,
          requant ? Y_dtype : DT_INT32, L_trans, R_trans, 0, has_bias, m.R_zp_is_const != 0,
          m.R_zp_const_val, requant ? m.requant_mode : -1, m.mul_val, m.shift_val, m.offset_val, 0,
          0, tpu_round_mode_convert(m.round_mode));
    else
      nodechip_batch_matmul_float_local(L, R, bias_addr, Y, 0, &lsh, &rsh, L_dtype, Y_dtype,
                                        L_trans, R_trans, 0, has_bias, 0, 0);
  };
  const uint32_t L_addr = static_cast<uint32_t>(inputs[0].addr);
  const uint32_t R_addr = static_cast<uint32_t>(inputs[1].addr);
  const uint32_t Y_addr = static_cast<uint32_t>(yo.addr);
  const int eu = tpu_eu_num(L_dtype);
  // 64-row chunks of Y, as the layer class sizes the buffer.
  const int g = L_trans ? Ls.c : (T ? Lcols : Ls.h * Ls.w);
  const bool big = T ? ceil_div_i(L_trans ? Ls.c : Lcols, eu) * ceil_div_i(N, 4) > 200
                     : is_8bit && requant && ceil_div_i(g, eu) * ceil_div_i(N, 4) > 200;
  const int chunk = big ? npu : rows;
  if (!T || H == 1) {
    if (!requant) {
      const dim4 lsh{Ls.n, Ls.c, 1, Lcols}, rsh{Rn, Rc, 1, Rcols};
      run(L_addr, R_addr, Y_addr, lsh, rsh);
      return;
    }
    // 8-bit with requantisation: per batch item and chunk, the 32-bit sums
    // and their narrowing in the buffer, then the copy into Y.
    QY_API_ASSERT(static_cast<uint32_t>(p->buffer_addr) != 0xFFFFFFFFu);
    const uint32_t buf = static_cast<uint32_t>(p->buffer_addr);
    dim4 ls, rs, ys;
    const dim4 l_all{Ls.n, Ls.c, 1, Lcols}, r_all{Rn, Rc, 1, Rcols}, y_all{batch, rows, 1, N};
    tpu_aligned_stride(&ls, 0, &l_all, L_dtype);
    tpu_aligned_stride(&rs, 0, &r_all, R_dtype);
    tpu_aligned_stride(&ys, 0, &y_all, Y_dtype);
    for (int b = 0; b < batch; ++b) {
      for (int j = 0; j * chunk < rows; ++j) {
        const int cj = rows - j * chunk < chunk ? rows - j * chunk : chunk;
        const int lb = Ls.n == 1 ? 0 : b, rb = Rn == 1 ? 0 : b;
        uint32_t L = L_addr + static_cast<uint32_t>(lb * ls.n * Ltl);
        uint32_t R = R_addr + static_cast<uint32_t>(rb * rs.n * Rtl);
        dim4 lsh{1, Ls.c, 1, Lcols}, rsh{1, Rc, 1, Rcols};
        if (L_trans) {
          R += static_cast<uint32_t>(j * rs.c * Rtl);
          rsh.c = cj;
        } else {
          L += static_cast<uint32_t>(j * ls.c * Ltl);
          lsh.c = cj;
        }
        run(L, R, buf, lsh, rsh);
        const dim4 piece{1, cj, 1, N};
        tpu_bdc_cpy(Y_addr + static_cast<uint32_t>((b * ys.n + j * ys.c) * Ytl), buf, &piece, &ys,
                    nullptr, Y_dtype);
      }
    }
    return;
  }
  // h as a batch axis: one product per (batch item, h index, chunk).
  const bool stage_L = !(Lcols % 64 == 0 && (npu >= Ls.c || (!L_trans && big)));
  const bool stage_R = !(Rcols % 64 == 0 && (npu >= Rc || (L_trans && big)));
  const int oc = big && rows > npu ? npu : rows;
  const bool y_buffer = requant || oc > npu || (N * Ytl) % 64 != 0;
  uint32_t at = static_cast<uint32_t>(p->buffer_addr);
  QY_API_ASSERT(!(stage_L || stage_R || y_buffer) || at != 0xFFFFFFFFu);
  const uint32_t L_stage = at;
  if (stage_L) at += aligned_bytes(Ls.c, Lcols, Ltl);
  const uint32_t R_stage = at;
  if (stage_R) at += aligned_bytes(Rc, Rcols, Rtl);
  const uint32_t Y_stage = at;
  dim4 ls, rs, ys;
  const dim4 l_all{Ls.n, Ls.c, H, Lcols}, r_all{Rn, Rc, H, Rcols}, y_all{batch, rows, H, N};
  tpu_aligned_stride(&ls, 0, &l_all, L_dtype);
  tpu_aligned_stride(&rs, 0, &r_all, R_dtype);
  tpu_aligned_stride(&ys, 0, &y_all, Y_dtype);
  for (int b = 0; b < batch; ++b) {
    const int lb = Ls.n == 1 ? 0 : b, rb = Rn == 1 ? 0 : b;
    for (int q = 0; q < H; ++q) {
      for (int j = 0; j * chunk < rows; ++j) {
        const int cj = rows - j * chunk < chunk ? rows - j * chunk : chunk;
        uint32_t L = L_addr + static_cast<uint32_t>((lb * ls.n + q * ls.h) * Ltl);
        uint32_t R = R_addr + static_cast<uint32_t>((rb * rs.n + q * rs.h) * Rtl);
        dim4 lsh{1, Ls.c, 1, Lcols}, rsh{1, Rc, 1, Rcols};
        if (L_trans) {
          R += static_cast<uint32_t>(j * rs.c * Rtl);
          rsh.c = cj;
        } else {
          L += static_cast<uint32_t>(j * ls.c * Ltl);
          lsh.c = cj;
        }
        if (stage_L) {
          const dim4 src{1, ls.c, lsh.w, 1};
          tpu_bdc_cpy(L_stage, L, &lsh, nullptr, &src, L_dtype);
          L = L_stage;
        }
        if (stage_R) {
          const dim4 src{1, rs.c, rsh.w, 1};
          tpu_bdc_cpy(R_stage, R, &rsh, nullptr, &src, R_dtype);
          R = R_stage;
        }
        const uint32_t Yp = Y_addr + static_cast<uint32_t>((b * ys.n + q * ys.h + j * ys.c) * Ytl);
        const bool direct = !y_buffer;
        // Rows of a multiple of 64 bytes keep every product's start aligned.
        QY_API_CHECK_ALWAYS(!direct || Yp % 64 == 0);
        run(L, R, direct ? Yp : Y_stage, lsh, rsh);
        if (!direct) {
          const dim4 piece{1, cj, 1, N};
          tpu_bdc_cpy(Yp, Y_stage, &piece, &ys, nullptr, Y_dtype);
        }
      }
    }
  }
}
