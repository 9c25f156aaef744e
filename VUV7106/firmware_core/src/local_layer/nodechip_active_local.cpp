// Element-wise activations of one slice in local memory: the general
// activation kernel (with the coefficient tables and work areas that the
// special-function sequences need, laid out in the caller's scratch
// buffer), ReLU, float and 8-bit PReLU, and the exponential helper.
#include "active_limits.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"

namespace {

// Applies an activation to one slice by choosing a command sequence from the activation code. The
// api_ entries read shape, type and parameters from the layer records and pass them to the
// nodechip_ kernels. The general kernel handles simple codes on the whole slice at once; for the
// others it computes one scratch layout, then for each batch loads the coefficient tables and runs
// the sequence. The tables must be loaded before the sequence that reads them, and the scratch
// areas are reused from batch to batch. ReLU and both PReLU kernels take no scratch buffer and
// apply an optional upper limit last.
inline uint32_t align_up(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }

// The float's bits are cast through the union, so the result holds the constant in dtype's own
// encoding and can be passed to a command of that type.
inline scalar32_t fp_const(float v, data_type_t dtype) {
  scalar32_t c;
  c.f32 = v;
  c.u32 = tpu_cast(c.u32, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  return c;
}

constexpr const char kPerBatch[] = "active_local_perbatch";

// The exp-based sequences sharing one signature, by activation code.
typedef void (*exp_act_fn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const dim4*);
// One row ties an activation code to its sequence; a new code with this signature needs only a new
// row, as the search in active_local_perbatch passes the same arguments to each.
struct ExpAct {
  int code;
  exp_act_fn fn;
};
constexpr ExpAct kExpActs[] = {
    {0, tpu_bdc_fp32_tanh},  {1, tpu_bdc_fp32_sigmoid}, {3, tpu_bdc_fp32_exp},
    {16, tpu_bdc_fp32_mish}, {19, tpu_bdc_fp32_silu},   {25, tpu_bdc_fp32_sinh},
    {26, tpu_bdc_fp32_cosh},
};

// Sequences of one work area and one coefficient block (log-based and
// trigonometric), with the block's loader and the check text of each code.
typedef void (*one_work_fn)(uint32_t, uint32_t, uint32_t, uint32_t, const dim4*);
struct OneWorkAct {
  int code;
  one_work_fn fn;
  void (*load)(uint32_t);
  const char* check;
};
// The four log-based rows share one coefficient block, and arcsin and arccos share another; sin,
// cos and tan each have their own loader.
constexpr OneWorkAct kOneWorkActs[] = {
    {9, tpu_bdc_fp32_log, tpu_bdc_load_fp32_log_coeff,
     "dtype == DT_FP32 && \"active_ln only support float32\""},
    {22, tpu_bdc_fp32_arcsinh, tpu_bdc_load_fp32_log_coeff,
     "dtype == DT_FP32 && \"active_arcsinh only support float32\""},
    {23, tpu_bdc_fp32_arccosh, tpu_bdc_load_fp32_log_coeff,
     "dtype == DT_FP32 && \"active_arccosh only support float32\""},
    {24, tpu_bdc_fp32_arctanh, tpu_bdc_load_fp32_log_coeff,
     "dtype == DT_FP32 && \"active_arctanh only support float32\""},
    {13, tpu_bdc_fp32_sin, tpu_bdc_load_fp32_sin_coeff,
     "dtype == DT_FP32 && \"only support float32\""},
    {14, tpu_bdc_fp32_cos, tpu_bdc_load_fp32_cos_coeff,
     "dtype == DT_FP32 && \"only support float32\""},
    {27, tpu_bdc_fp32_tan, tpu_bdc_load_fp32_tan_coeff,
     "dtype == DT_FP32 && \"only support float32\""},
    {20, tpu_bdc_fp32_arcsin, tpu_bdc_load_fp32_arcsin_coeff,
     "dtype == DT_FP32 && \"only support float32\""},
    {21, tpu_bdc_fp32_arccos, tpu_bdc_load_fp32_arcsin_coeff,
     "dtype == DT_FP32 && \"only support float32\""},
};

// The text is a separate argument because the table rows supply theirs at run time.
#define CHECK_PER_BATCH(text, cond) KERNEL_ASSERT_AS(kPerBatch, text, cond)

// Where the work areas and tables of one batch lie in the scratch buffer.
struct WorkLayout {
  // u is the bytes one batch takes in a lane and A the alignment of the work areas. W0 and W1 are
  // work areas, K the exp coefficients and T the exp table. L is the coefficient block for
  // sequences with one work area; it may overlap W1, so a sequence uses either L or W1, not both.
  uint32_t u, A, W0, W1, K, T, L;
};

// With buffer_addr 0, u = 1000 and packing on, W1 is 1024, K is 2048, T is 2240 and L is 1024.
WorkLayout work_layout(uint32_t buffer_addr, uint32_t u, int pack_work_buffers) {
  WorkLayout l;
  l.u = u;
  // Unpacked, W1 and K each start on a bank boundary, so W0, W1 and the tables share no bank;
  // packed, they are only 64-byte aligned and the buffer can be smaller.
  l.A = pack_work_buffers ? 64u
                          : static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  l.W0 = buffer_addr;
  l.W1 = align_up(l.W0 + u, l.A);
  l.K = align_up(l.W1 + u, l.A);
  l.T = align_up(l.K + 191, 64);  // after the 128-byte exp coefficient block
  l.L = align_up(l.W0 + u, 64);
  return l;
}

// Fills K and T, which lie after both work areas, so a sequence writing u bytes to W0 and W1
// leaves them intact.
void load_exp_tables(const WorkLayout& l) {
  tpu_bdc_load_fp32_exp_coeff(l.K);
  tpu_bdc_load_fp32_exp_table(l.T);
}

// One batch (1, C, H, W) of a per-batch code.
void active_local_perbatch(uint32_t in, uint32_t out, const WorkLayout& l, const dim4* shape,
                           data_type_t dtype, int active_type, const float* coef) {
  // Most sequences exist in FP32 only (active_limits.h).
  const bool takes = active_limits::takes_dtype(active_type, dtype == DT_FP32);
  for (const ExpAct& a : kExpActs) {
    if (a.code != active_type) continue;
    CHECK_PER_BATCH("dtype == DT_FP32 && \"active only support float32\"", takes);
    load_exp_tables(l);
    // W1 is passed ahead of W0; the special cases below keep the same order.
    a.fn(out, in, l.W1, l.W0, l.K, l.T, shape);
    return;
  }
  for (const OneWorkAct& a : kOneWorkActs) {
    if (a.code != active_type) continue;
    CHECK_PER_BATCH(a.check, takes);
    // The block goes right behind W0, the only work area these sequences get.
    a.load(l.L);
    a.fn(out, in, l.W0, l.L, shape);
    return;
  }
  switch (active_type) {
    case 17: {  // swish
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_swish only support float32\"", takes);
      CHECK_PER_BATCH("coef!=NULL && \"active_swish need 1 coeff.\"", coef != nullptr);
      load_exp_tables(l);
      // The fallback of 1.0 keeps a null coef from being read when the check above does not stop
      // the run.
      tpu_bdc_fp32_swish(out, in, l.W1, l.W0, l.K, l.T, coef ? coef[0] : 1.0f, shape);
      return;
    }
    case 4: {  // elu
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_elu only support float32\"", takes);
      CHECK_PER_BATCH("coef!=NULL && \"active_elu need 1 coeff.\"", coef != nullptr);
      load_exp_tables(l);
      tpu_bdc_fp32_elu(out, in, l.W1, l.W0, l.K, l.T, coef ? coef[0] : 1.0f, shape);
      return;
    }
    case 30: {  // erf: its coefficients after the exp table, the third work area after them
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_erf only support float32\"", takes);
      // The exp table is given 768 bytes from T, so the next block starts there; log_sigmoid puts
      // its log coefficients at the same place.
      const uint32_t E = l.T + 768;
      load_exp_tables(l);
      tpu_bdc_load_fp32_erf_coeff(E);
      tpu_bdc_fp32_erf(out, in, l.W1, l.W0, E + 64, l.K, E, l.T, shape);
      return;
    }
    case 29: {  // gelu: four work areas, then the tables
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_gelu only support float32\"", takes);
      const uint32_t G = align_up(l.W1 + l.u, l.A), H = align_up(G + l.u, l.A);
      const uint32_t I = align_up(H + l.u, l.A), J = align_up(I + 191, 64);
      tpu_bdc_load_fp32_exp_coeff(I);
      tpu_bdc_load_fp32_erf_coeff(J);
      tpu_bdc_load_fp32_exp_table(J + 64);
      tpu_bdc_fp32_gelu(out, in, l.W1, l.W0, G, H, I, J, J + 64, shape);
      return;
    }
    case 32: {  // log_sigmoid
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_logsigmoid only support float32\"", takes);
      load_exp_tables(l);
      tpu_bdc_load_fp32_log_coeff(l.T + 768);
      tpu_bdc_fp32_log_sigmoid(out, in, l.W1, l.W0, l.K, l.T, l.T + 768, shape);
      return;
    }
    case 31: {  // hsigmoid: coef[1] is the slope, coef[0] the offset
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_hsigmoid only support float32\"", takes);
      CHECK_PER_BATCH("coef!=NULL && \"active_hsigmoid need 2 coeff.\"", coef != nullptr);
      // The slope is passed before the offset, the reverse of their order in coef.
      tpu_bdc_fp32_hsigmoid(out, in, l.W1, shape, coef ? coef[1] : 0.0f, coef ? coef[0] : 0.0f);
      return;
    }
    case 15:  // is_finite
      CHECK_PER_BATCH("tpu_is_data_type_fp(dtype) && \"active_isfinite only support float type.\"",
                      tpu_is_data_type_fp(dtype));
      // No table is loaded; W1 alone serves as the work area, and each float type is accepted.
      tpu_bdc_fp_isfinite(out, in, l.W1, shape, dtype);
      return;
    case 28:  // sign
      tpu_bdc_sign(out, in, shape, dtype);
      return;
    case 33: {  // soft_plus: x where beta x > threshold, else ln(1 + exp(beta x)) / beta
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_softplus only support float32\"", takes);
      // F and P fall on l.K and l.T, but P holds the log coefficients here, so the exp table moves
      // 128 bytes further on.
      const uint32_t F = align_up(l.W1 + l.u, l.A), P = align_up(F + 191, 64);
      tpu_bdc_load_fp32_exp_coeff(F);
      tpu_bdc_load_fp32_log_coeff(P);
      tpu_bdc_load_fp32_exp_table(P + 128);
      // A zero-filled coefficient means the layer gave neither beta nor
      // threshold.
      const bool given = coef != nullptr && coef[0] != 0.0f;
      const float beta = given ? coef[0] : 1.0f;
      tpu_bdc_fp32_softplus(out, in, l.W1, l.W0, F, P, beta, P + 128, shape);
      // Without a threshold the softplus result stands for all elements.
      if (!given) return;
      // The product in single precision, compared as the frameworks do.
      uint32_t scaled = in;
      if (beta != 1.0f) {
        // The sequence is finished with W0 by now, so it can take beta * x.
        tpu_bdc_fp_mul_C(l.W0, in, fp_const(beta, DT_FP32), shape, nullptr, nullptr, DT_FP32);
        scaled = l.W0;
      }
      const cmp_operand_t bx{0, scaled}, threshold{1, fp_const(coef[1], DT_FP32).u32}, x{0, in},
          y{0, out};
      // With beta 2 and threshold 20, x = 11 gives 22 and yields 11, while x = 10 gives exactly 20
      // and keeps the softplus value. The input is read again after out has been written, so the
      // two must not overlap.
      tpu_bdc_greater_select(out, &bx, &threshold, &x, &y, shape, DT_FP32, DT_FP32);
      return;
    }
    case 34:  // soft_sign
      CHECK_PER_BATCH("dtype == DT_FP32 && \"active_softsign only support float32\"", takes);
      tpu_bdc_fp32_softsign(out, in, shape);
      return;
    default:
      // ReLU (2) and leaky ReLU (35) have kernels of their own.
      CHECK_PER_BATCH("0 && \"not supported active type\"", false);
      return;
  }
}

// Hard swish over the whole slice, with the scratch buffer as one
// full-size work area: x * min(max(x + 3, 0), 6) / 6.
void hswish(uint32_t in, uint32_t out, uint32_t B, const dim4* shape, data_type_t dtype) {
  // The steps alternate between out and B so that the fifth lands in out. For x = 1 they give 4,
  // 4, 4, 4 and about 0.667; for x = -5 they give -2, 0, 0, 0 and 0.
  tpu_bdc_fp_add_C(out, in, fp_const(3.0f, dtype), shape, nullptr, nullptr, dtype);
  tpu_bdc_relu(B, out, shape, nullptr, nullptr, dtype);
  tpu_bdc_min_C(out, B, fp_const(6.0f, dtype), shape, nullptr, nullptr, dtype);
  // The original x is needed again here, after out was overwritten, so input and output must be
  // separate areas.
  tpu_bdc_fp_mul(B, in, out, shape, nullptr, nullptr, nullptr, dtype);
  scalar32_t sixth;
  sixth.u32 = 0x3e2aaaabu;
  tpu_bdc_fp_mul_C(out, B, fp_const(sixth.f32, dtype), shape, nullptr, nullptr, dtype);
}

}  // namespace

// Codes handled in the first switch return before any layout is computed; of these only hswish
// touches the buffer, which must then hold the whole slice rather than one batch.
extern "C" void nodechip_active_local(uint32_t input_addr, uint32_t output_addr,
                                      uint32_t buffer_addr, const dim4* shape, data_type_t dtype,
                                      int32_t active_type, int32_t pack_work_buffers,
                                      const float* coef) {
  switch (active_type) {
    case 7:  // rsqrt
      KERNEL_ASSERT_AS("nodechip_active_local",
                       "dtype == DT_FP32 && \"active_rsqrt only support float32\"",
                       active_limits::takes_dtype(active_type, dtype == DT_FP32));
      tpu_bdc_fp32_rsqrt(output_addr, input_addr, shape);
      return;
    case 5:  // sqrt
      KERNEL_ASSERT_AS("nodechip_active_local",
                       "dtype == DT_FP32 && \"active_sqrt only support float32\"",
                       active_limits::takes_dtype(active_type, dtype == DT_FP32));
      tpu_bdc_fp32_sqrt(output_addr, input_addr, shape);
      return;
    case 6:  // square
      tpu_bdc_fp_mul(output_addr, input_addr, input_addr, shape, nullptr, nullptr, nullptr, dtype);
      return;
    case 10:  // round, ceil, floor
    case 11:
    case 12: {
      // For -2.5 the three codes give -3, -2 and -3.
      const ROUND_MODE mode = active_type == 10   ? RM_HALF_AWAY_FROM_ZERO
                              : active_type == 11 ? RM_UP
                                                  : RM_DOWN;
      tpu_bdc_fp_round(output_addr, input_addr, shape, nullptr, nullptr, dtype, mode);
      return;
    }
    case 8:  // absval
      tpu_bdc_abs(output_addr, input_addr, shape, nullptr, nullptr, dtype);
      return;
    case 18:  // hswish
      hswish(input_addr, output_addr, buffer_addr, shape, dtype);
      return;
    default:
      break;
  }
  // The transcendental codes run batch by batch; tables are reloaded for
  // every batch.
  const dim4 one{1, shape->c, shape->h, shape->w};
  dim4 st;
  tpu_aligned_stride(&st, 0, &one, dtype);
  // The stride counts elements, so it is scaled to bytes: a batch stride of 64 FP32 elements gives
  // u = 256, and batch 2 starts 512 bytes in. Input and output share the step because they share
  // shape and type.
  const uint32_t u = static_cast<uint32_t>(st.n) * static_cast<uint32_t>(tpu_data_type_size(dtype));
  // One layout serves all batches, so the buffer must hold the work areas of a single batch,
  // whatever n is.
  const WorkLayout l = work_layout(buffer_addr, u, pack_work_buffers);
  for (int b = 0; b < shape->n; ++b)
    active_local_perbatch(input_addr + static_cast<uint32_t>(b) * u,
                          output_addr + static_cast<uint32_t>(b) * u, l, &one, dtype, active_type,
                          coef);
}

extern "C" void nodechip_relu_local(uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c,
                                    int32_t h, int32_t w, float upper_limit, data_type_t dtype) {
  const dim4 shape{n, c, h, w};
  tpu_bdc_relu(output_addr, input_addr, &shape, nullptr, nullptr, dtype);
  // A limit of zero or below means no limit. With 6.0, an input of 8 becomes 6 and -2 stays at the
  // 0 ReLU gave it.
  if (upper_limit > 0.0f)
    tpu_bdc_min_C(output_addr, output_addr, fp_const(upper_limit, dtype), &shape, nullptr, nullptr,
                  dtype);
}

// The two float parameters stand between input_h and input_w, so a caller must not pass the four
// extents in a row.
extern "C" void nodechip_prelu_local(int32_t input_addr, int32_t output_addr, int32_t slope_addr,
                                     int32_t input_n, int32_t input_c, int32_t input_h,
                                     float shared_slope, float upper_limit, int32_t input_w,
                                     int32_t channel_shared, data_type_t dtype) {
  const dim4 shape{input_n, input_c, input_h, input_w};
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  if (channel_shared) {
    // A shared slope of zero is plain ReLU, which needs one command instead of a multiplication
    // and a selection.
    if (shared_slope != 0.0f)
      tpu_bdc_prelu(out, in, fp_const(shared_slope, dtype), &shape, dtype);
    else
      tpu_bdc_relu(out, in, &shape, nullptr, nullptr, dtype);
  } else {
    // One slope per channel, read with zero n, h and w strides.
    const dim4 slope_stride{0, 1, 0, 0};
    tpu_bdc_fp_mul(out, in, static_cast<uint32_t>(slope_addr), &shape, nullptr, nullptr,
                   &slope_stride, dtype);
    const cmp_operand_t x{0, in}, zero{1, 0u}, keep{0, in}, scaled{0, out};
    // Positive elements are taken from the input again, the others from the product: with slope
    // 0.25, 3 stays 3 and -4 becomes -1. As the product is already in out, input and output must
    // not overlap.
    tpu_bdc_greater_select(out, &x, &zero, &keep, &scaled, &shape, dtype, dtype);
  }
  if (upper_limit > 0.0f)
    tpu_bdc_min_C(out, out, fp_const(upper_limit, dtype), &shape, nullptr, nullptr, dtype);
}

// round_mode arrives as `version` (the entry passes half up) and the data
// type as `is_signed` (INT8 or UINT8).
extern "C" void nodechip_prelu_fix8b_local(int32_t input_addr, int32_t output_addr,
                                           int32_t slope_addr, int32_t input_n, int32_t input_c,
                                           int32_t input_h, int32_t input_w, int32_t channel_shared,
                                           int32_t shared_slope, int32_t rshift_bit,
                                           int32_t upper_limit, int32_t version,
                                           int32_t is_signed) {
  const data_type_t dtype = is_signed ? DT_INT8 : DT_UINT8;
  const ROUND_MODE round_mode = static_cast<ROUND_MODE>(version);
  const dim4 shape{input_n, input_c, input_h, input_w};
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  // max_value follows the type of the data and bounds the limit that is applied at the end.
  int max_value = 127;
  if (channel_shared && shared_slope == 0) {
    tpu_bdc_relu(out, in, &shape, nullptr, nullptr, dtype);
    max_value = dtype == DT_INT8 ? 127 : 255;
  } else if (dtype == DT_UINT8) {
    // Unsigned data has no negative part.
    tpu_bdc_cpy(out, in, &shape, nullptr, nullptr, dtype);
    max_value = 255;
  } else {
    // The multiply command takes a right shift as a negative number, so rshift_bit 4 becomes -4.
    const int8_t shift = static_cast<int8_t>(-rshift_bit);
    if (channel_shared) {
      scalar32_t slope;
      slope.s32 = shared_slope;
      // With slope 20 and rshift_bit 4, -48 becomes -960 / 16 = -60.
      tpu_bdc_int_mul_C(out, in, slope, &shape, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT8, shift,
                        round_mode, true);
    } else {
      const dim4 slope_stride{0, 1, 0, 0};
      tpu_bdc_int_mul(out, in, static_cast<uint32_t>(slope_addr), &shape, nullptr, nullptr,
                      &slope_stride, DT_INT8, DT_INT8, DT_INT8, shift, round_mode, true);
    }
    const cmp_operand_t x{0, in}, zero{1, 0u}, keep{0, in}, scaled{0, out};
    // Only INT8 reaches this point. The multiplication scaled positive elements too, so they are
    // restored from the input, which must still be intact.
    tpu_bdc_greater_select(out, &x, &zero, &keep, &scaled, &shape, dtype, dtype);
  }
  // A limit above max_value could not change a result and would not fit the type: 200 is skipped
  // for INT8 but applied for UINT8. Zero or below means no limit.
  if (upper_limit > 0 && upper_limit <= max_value) {
    scalar32_t limit;
    limit.s32 = upper_limit;
    limit.u32 = tpu_cast(limit.u32, dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(out, out, limit, &shape, nullptr, nullptr, dtype);
  }
}

// Both tables are written on each call, so the caller only reserves room for them and need not
// fill them. The areas for work, coefficients and table must be disjoint, since the sequence reads
// the tables while using the work areas.
extern "C" void nodechip_exp(uint32_t input_addr, uint32_t output_addr, uint32_t work0_addr,
                             uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr,
                             int32_t n, int32_t c, int32_t h, int32_t w) {
  const dim4 shape{n, c, h, w};
  tpu_bdc_load_fp32_exp_coeff(coeff_addr);
  tpu_bdc_load_fp32_exp_table(table_addr);
  tpu_bdc_fp32_exp(output_addr, input_addr, work0_addr, work1_addr, coeff_addr, table_addr, &shape);
}

extern "C" void api_active_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                 const local_tensor_spec* outputs, void* param_ptr) {
  const active_local_param_t* param = static_cast<const active_local_param_t*>(param_ptr);
  const dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  // The constant 1 selects the packed layout, so the layer's buffer must be sized for 64-byte
  // alignment, not for bank boundaries.
  nodechip_active_local(inputs[0].addr, outputs[0].addr, static_cast<uint32_t>(param->buffer_addr),
                        &shape, tpu_type_convert(inputs[0].dtype), param->common.active_type, 1,
                        param->common.coeffs);
}

extern "C" void api_relu_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                               const local_tensor_spec* outputs, void* param_ptr) {
  const relu_spec_t* param = static_cast<const relu_spec_t*>(param_ptr);
  // Depth slices are run as extra batches: n_slice 2 and d_slice 3 make n = 6.
  nodechip_relu_local(inputs[0].addr, outputs[0].addr, sec_info->n_slice * sec_info->d_slice,
                      local_slice_channels(&inputs[0]), sec_info->h_slice, sec_info->w_slice,
                      param->upper_limit, tpu_type_convert(inputs[0].dtype));
}
