// Tensor-engine window wrappers of the kernel interface: convolution (float,
// int8 with a kernel zero point, symmetric int8, each also in the rotated
// stride-1 form that transposed convolutions are built from), max and
// average pooling, depthwise convolution and their ROI forms. Each call
// checks its types, hands its fixed flags to one encoder under the BDC node
// and runs the id-overflow check.
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_conv_gen_cmd.h"
#include "atomic_pooling_depthwise_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "tpu_kernel.h"

namespace {

#define KERNEL_CHECK QY_API_ASSERT_AS

constexpr int kPrecInt8 = DT_INT8 >> 1;
constexpr int kPrecInt16 = DT_INT16 >> 1;
constexpr int kPrecInt32 = DT_INT32 >> 1;

inline int sign_of(data_type_t t) { return static_cast<int>(t) & 1; }
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
inline const uint32_t* strides(const dim4* s) { return reinterpret_cast<const uint32_t*>(s); }
inline cmd_id_node* bdc_node() { return get_bdc_cmd_id_node(); }

const dim2 kOne{1, 1};
const dim2 kZero{0, 0};

// The window of one call: kernel, stride, insertion, dilation and padding.
struct Window {
  const dim4* shape;
  const dim2* kernel;
  const padding_t* pad;
  const dim2* stride;
  const dim2* ins;
  const dim2* dilation;
};

// How a transposed-convolution form differs: stride 1 and a rotated kernel.
Window deconv_window(const dim4* shape, const dim2* kernel, const padding_t* pad, const dim2* ins,
                     const dim2* dilation) {
  return Window{shape, kernel, pad, &kOne, ins, dilation};
}

// ---- Type checks shared by several forms ----

void fp_conv_checks(const char* func, data_type_t output_dtype, data_type_t input_dtype) {
  KERNEL_CHECK(func, "tpu_is_data_type_fp(output_dtype)", tpu_is_data_type_fp(output_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_fp(input_dtype)", tpu_is_data_type_fp(input_dtype));
  KERNEL_CHECK(func, "output_dtype == input_dtype || output_dtype == DT_FP32",
               output_dtype == input_dtype || output_dtype == DT_FP32);
}

void fp_check(const char* func, data_type_t dtype) {
  KERNEL_CHECK(func, "tpu_is_data_type_fp(dtype)", tpu_is_data_type_fp(dtype));
}

void int8_input_check(const char* func, data_type_t input_dtype) {
  KERNEL_CHECK(func, "input_dtype == DT_INT8 || input_dtype == DT_UINT8",
               input_dtype == DT_INT8 || input_dtype == DT_UINT8);
}

// Output sign of the symmetric convolution and the int8 depthwise forms.
void sign_rule(const char* func, data_type_t output_dtype, data_type_t input_dtype,
               data_type_t weight_dtype, data_type_t bias_dtype, bool has_bias, bool do_relu) {
  if (do_relu) {
    KERNEL_CHECK(func, "!SIGN(output_dtype)", sign_of(output_dtype) == 0);
  } else if (has_bias) {
    KERNEL_CHECK(
        func, "SIGN(output_dtype) == (SIGN(input_dtype) | SIGN(weight_dtype) | SIGN(bias_dtype))",
        sign_of(output_dtype) ==
            (sign_of(input_dtype) | sign_of(weight_dtype) | sign_of(bias_dtype)));
  } else {
    KERNEL_CHECK(func, "SIGN(output_dtype) == (SIGN(input_dtype) | SIGN(weight_dtype))",
                 sign_of(output_dtype) == (sign_of(input_dtype) | sign_of(weight_dtype)));
  }
}

// ---- Convolution ----

// Float convolution; a missing bias is the constant 0.
void conv_fp(const char* func, uint32_t output_addr, uint32_t input_addr, uint32_t weight,
             bool kernel_is_const, uint32_t bias_addr, const dim4* input_stride, int output_c,
             const Window& win, data_type_t output_dtype, data_type_t input_dtype, bool has_bias,
             bool result_add, bool rotate) {
  fp_conv_checks(func, output_dtype, input_dtype);
  const dim4& s = *win.shape;
  atomic_conv_gen_cmd(input_addr, weight, has_bias ? bias_addr : 0, 0, output_addr, s.n, s.c, s.h,
                      s.w, output_c, win.kernel->h, win.kernel->w, win.stride->h, win.stride->w,
                      win.ins->h, win.ins->w, win.dilation->h, win.dilation->w, win.pad->top,
                      win.pad->bottom, win.pad->left, win.pad->right, kernel_is_const ? 1 : 0,
                      has_bias ? 0 : 1, 1, rotate ? 1 : 0, result_add ? 1 : 0, 0,
                      strides(input_stride), prec_of(input_dtype), prec_of(output_dtype), 0,
                      bdc_node());
  check_bdc_overflow();
}

// Which output sign an int8 zero-point convolution admits.
enum AsymSign {
  ASYM_CONST_KZP,  // unsigned result required only for all-unsigned operands and kzp 0
  ASYM_PC,         // always signed
  ASYM_PC_DECONV,  // signed, or unsigned when every operand type is unsigned
};

struct AsymOperands {
  uint32_t kzp;      // constant or per-channel address
  uint32_t pad_ins;  // constant pad value or per-channel address
  uint32_t ins_val;  // constant insert value
  bool per_channel;  // kzp and pad_ins are addresses
};

void conv_asym(const char* func, uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
               const AsymOperands& o, const dim4* input_stride, int output_c, const Window& win,
               data_type_t output_dtype, data_type_t input_dtype, data_type_t weight_dtype,
               data_type_t kzp_dtype, bool result_add, bool rotate, AsymSign rule) {
  KERNEL_CHECK(func, "PRECISION(output_dtype) == INT32 || PRECISION(output_dtype) == INT16",
               prec_of(output_dtype) == kPrecInt32 || prec_of(output_dtype) == kPrecInt16);
  KERNEL_CHECK(func, "PRECISION(input_dtype) == INT8", prec_of(input_dtype) == kPrecInt8);
  KERNEL_CHECK(func, "PRECISION(weight_dtype) == INT8", prec_of(weight_dtype) == kPrecInt8);
  KERNEL_CHECK(func, "PRECISION(kzp_dtype) == INT8", prec_of(kzp_dtype) == kPrecInt8);
  const bool all_unsigned =
      sign_of(input_dtype) == 0 && sign_of(weight_dtype) == 0 && sign_of(kzp_dtype) == 0;
  if (rule == ASYM_CONST_KZP && all_unsigned && (o.kzp & 0xFFu) == 0)
    KERNEL_CHECK(func, "tpu_is_data_type_unsigned_int(output_dtype)",
                 tpu_is_data_type_unsigned_int(output_dtype));
  // The transposed per-channel form also serves a constant kernel zero point
  // 0 with per-channel pads, where all-unsigned operands give an unsigned
  // result; any other combination is signed.
  if (rule == ASYM_PC || (rule == ASYM_PC_DECONV && !all_unsigned))
    KERNEL_CHECK(func, "tpu_is_data_type_signed_int(output_dtype)",
                 tpu_is_data_type_signed_int(output_dtype));
  const dim4& s = *win.shape;
  const int is_const = o.per_channel ? 0 : 1;
  atomic_conv_quant_asym_gen_cmd(
      input_addr, weight_addr, o.kzp, o.pad_ins, output_addr, s.n, s.c, s.h, s.w, output_c,
      win.kernel->h, win.kernel->w, win.stride->h, win.stride->w, win.ins->h, win.ins->w,
      win.dilation->h, win.dilation->w, win.pad->top, win.pad->bottom, win.pad->left,
      win.pad->right, 0, is_const, is_const, rotate ? 1 : 0, result_add ? 1 : 0, o.ins_val,
      sign_of(input_dtype), sign_of(weight_dtype), sign_of(kzp_dtype), strides(input_stride),
      prec_of(output_dtype), 0, bdc_node());
  check_bdc_overflow();
}

void conv_sym(const char* func, uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
              uint32_t bias_addr, const dim4* input_stride, int output_c, const Window& win,
              data_type_t output_dtype, data_type_t input_dtype, data_type_t weight_dtype,
              data_type_t bias_dtype, uint8_t rshift_num, bool has_bias, bool do_relu,
              bool rotate) {
  KERNEL_CHECK(func, "PRECISION(output_dtype) == INT8 || PRECISION(output_dtype) == INT16",
               prec_of(output_dtype) == kPrecInt8 || prec_of(output_dtype) == kPrecInt16);
  sign_rule(func, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  KERNEL_CHECK(func, "PRECISION(input_dtype) == INT8", prec_of(input_dtype) == kPrecInt8);
  KERNEL_CHECK(func, "PRECISION(weight_dtype) == INT8", prec_of(weight_dtype) == kPrecInt8);
  if (has_bias)
    KERNEL_CHECK(func, "PRECISION(bias_dtype) == INT16", prec_of(bias_dtype) == kPrecInt16);
  const dim4& s = *win.shape;
  atomic_conv_quant_sym_gen_cmd(
      input_addr, weight_addr, has_bias ? bias_addr : 0, output_addr, s.n, s.c, s.h, s.w, output_c,
      win.kernel->h, win.kernel->w, win.stride->h, win.stride->w, win.ins->h, win.ins->w,
      win.dilation->h, win.dilation->w, win.pad->top, win.pad->bottom, win.pad->left,
      win.pad->right, 0, has_bias ? 0 : 1, rotate ? 1 : 0, do_relu ? 1 : 0, rshift_num,
      sign_of(input_dtype), sign_of(weight_dtype), sign_of(bias_dtype), strides(input_stride),
      prec_of(output_dtype), 0, bdc_node());
  check_bdc_overflow();
}

// ---- Pooling ----

void max_pool(uint32_t output_addr, uint32_t input_addr, const Window& win, data_type_t dtype,
              int sign, scalar32_t pad_val) {
  const dim4& s = *win.shape;
  atomic_max_pooling_gen_cmd(
      input_addr, pad_val.u32, output_addr, s.n, s.c, s.h, s.w, win.kernel->h, win.kernel->w,
      win.stride->h, win.stride->w, 0, 0, win.dilation->h, win.dilation->w, win.pad->top,
      win.pad->bottom, win.pad->left, win.pad->right, 1, 0, sign, prec_of(dtype), 0, bdc_node());
  check_bdc_overflow();
}

// Padding reads 0; the window sum is multiplied by scale, then shifted.
void avg_pool(uint32_t output_addr, uint32_t input_addr, const Window& win,
              data_type_t output_dtype, data_type_t input_dtype, int sign, uint32_t scale,
              int rshift_num) {
  const dim4& s = *win.shape;
  atomic_avg_pooling_gen_cmd(input_addr, 0, output_addr, s.n, s.c, s.h, s.w, win.kernel->h,
                             win.kernel->w, win.stride->h, win.stride->w, win.ins->h, win.ins->w,
                             win.dilation->h, win.dilation->w, win.pad->top, win.pad->bottom,
                             win.pad->left, win.pad->right, 1, scale, 0, rshift_num, sign,
                             prec_of(input_dtype), prec_of(output_dtype), 0, bdc_node());
  check_bdc_overflow();
}

void int8_avg_checks(const char* func, data_type_t output_dtype, data_type_t input_dtype) {
  KERNEL_CHECK(func, "tpu_is_data_type_int(output_dtype)", tpu_is_data_type_int(output_dtype));
  int8_input_check(func, input_dtype);
  KERNEL_CHECK(func, "SIGN(output_dtype) == SIGN(input_dtype)",
               sign_of(output_dtype) == sign_of(input_dtype));
}

// ---- Depthwise ----

// What a depthwise form hands to the encoder besides the window.
struct DwFlags {
  uint32_t weight;  // address, or the constant kernel's bits
  bool kernel_is_const;
  uint32_t bias_addr;
  bool bias_is_const;
  uint32_t pad_ins;  // constant pad value or per-channel address
  bool pad_ins_is_const;
  bool rotate;
  int rshift_num;
  int input_sign, weight_sign, bias_sign;
  bool has_bias, do_relu;
  int round_mode;
};

void depthwise(uint32_t output_addr, uint32_t input_addr, const Window& win, const DwFlags& f,
               data_type_t output_dtype, data_type_t input_dtype) {
  const dim4& s = *win.shape;
  atomic_depthwise_gen_cmd(
      input_addr, f.weight, f.bias_addr, f.pad_ins, output_addr, s.n, s.c, s.h, s.w, win.kernel->h,
      win.kernel->w, win.stride->h, win.stride->w, win.ins->h, win.ins->w, win.dilation->h,
      win.dilation->w, win.pad->top, win.pad->bottom, win.pad->left, win.pad->right,
      f.kernel_is_const ? 1 : 0, f.bias_is_const ? 1 : 0, f.pad_ins_is_const ? 1 : 0, 0,
      f.rotate ? 1 : 0, f.rshift_num, f.input_sign, f.weight_sign, f.bias_sign, f.has_bias ? 1 : 0,
      f.do_relu ? 1 : 0, prec_of(input_dtype), prec_of(output_dtype), 0, f.round_mode, bdc_node());
  check_bdc_overflow();
}

// Float forms: no shift, no relu, unsigned flags, bias address as given.
DwFlags fp_dw_flags(uint32_t weight_addr, uint32_t bias_addr, bool has_bias) {
  return DwFlags{weight_addr, false, bias_addr, false, 0,        true,  false,
                 0,           0,     0,         0,     has_bias, false, 0};
}

// The int8 forms: signs from the types, shift, relu and rounding from the caller.
DwFlags int8_dw_flags(uint32_t weight, bool kernel_is_const, uint32_t bias_addr, uint32_t pad_ins,
                      bool pad_ins_is_const, bool rotate, data_type_t input_dtype,
                      data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num,
                      bool has_bias, bool do_relu, ROUND_MODE round_mode) {
  return DwFlags{weight,
                 kernel_is_const,
                 bias_addr,
                 false,
                 pad_ins,
                 pad_ins_is_const,
                 rotate,
                 rshift_num,
                 sign_of(input_dtype),
                 sign_of(weight_dtype),
                 sign_of(bias_dtype),
                 has_bias,
                 do_relu,
                 static_cast<int>(round_mode)};
}

void int8_dw_checks(const char* func, data_type_t output_dtype, data_type_t input_dtype,
                    data_type_t weight_dtype, data_type_t bias_dtype, bool has_bias, bool do_relu) {
  KERNEL_CHECK(func, "tpu_is_data_type_int(output_dtype)", tpu_is_data_type_int(output_dtype));
  int8_input_check(func, input_dtype);
  sign_rule(func, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
}

}  // namespace

extern "C" {

// ===================== Convolution =====================

void tpu_bdc_fp_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                       uint32_t bias_addr, const dim4* input_shape, const dim4* input_stride,
                       int output_c, const dim2* kernel, const padding_t* padding,
                       const dim2* stride, const dim2* dilation, data_type_t output_dtype,
                       data_type_t input_dtype, bool has_bias, bool result_add) {
  conv_fp(__func__, output_addr, input_addr, weight_addr, false, bias_addr, input_stride, output_c,
          Window{input_shape, kernel, padding, stride, &kZero, dilation}, output_dtype, input_dtype,
          has_bias, result_add, false);
}

void tpu_bdc_fp_conv2d_for_deconv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                    uint32_t bias_addr, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const dim2* ins, const padding_t* padding, const dim2* dilation,
                                    data_type_t output_dtype, data_type_t input_dtype,
                                    bool has_bias, bool result_add) {
  conv_fp(__func__, output_addr, input_addr, weight_addr, false, bias_addr, input_stride, output_c,
          deconv_window(input_shape, kernel, padding, ins, dilation), output_dtype, input_dtype,
          has_bias, result_add, true);
}

void tpu_bdc_fp_conv2d_kernel_const(uint32_t output_addr, uint32_t input_addr, uint32_t bias_addr,
                                    scalar32_t weight_C, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const padding_t* padding, const dim2* stride,
                                    const dim2* dilation, data_type_t output_dtype,
                                    data_type_t input_dtype, bool has_bias, bool result_add) {
  conv_fp(__func__, output_addr, input_addr, weight_C.u32, true, bias_addr, input_stride, output_c,
          Window{input_shape, kernel, padding, stride, &kZero, dilation}, output_dtype, input_dtype,
          has_bias, result_add, false);
}

void tpu_bdc_int8_asym_quant_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                    scalar32_t kzp_val, scalar32_t pad_val, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const padding_t* padding, const dim2* stride,
                                    const dim2* dilation, data_type_t output_dtype,
                                    data_type_t input_dtype, data_type_t weight_dtype,
                                    data_type_t kzp_dtype, bool result_add) {
  conv_asym(__func__, output_addr, input_addr, weight_addr,
            AsymOperands{kzp_val.u32, pad_val.u32, 0, false}, input_stride, output_c,
            Window{input_shape, kernel, padding, stride, &kZero, dilation}, output_dtype,
            input_dtype, weight_dtype, kzp_dtype, result_add, false, ASYM_CONST_KZP);
}

void tpu_bdc_int8_asym_pc_quant_conv2d(uint32_t output_addr, uint32_t input_addr,
                                       uint32_t weight_addr, uint32_t kzp_addr,
                                       uint32_t pad_ins_addr, const dim4* input_shape,
                                       const dim4* input_stride, int output_c, const dim2* kernel,
                                       const padding_t* padding, const dim2* stride,
                                       const dim2* dilation, data_type_t output_dtype,
                                       data_type_t input_dtype, data_type_t weight_dtype,
                                       data_type_t kzp_dtype, bool result_add) {
  conv_asym(__func__, output_addr, input_addr, weight_addr,
            AsymOperands{kzp_addr, pad_ins_addr, 0, true}, input_stride, output_c,
            Window{input_shape, kernel, padding, stride, &kZero, dilation}, output_dtype,
            input_dtype, weight_dtype, kzp_dtype, result_add, false, ASYM_PC);
}

void tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, scalar32_t kzp_val,
    scalar32_t pad_val, scalar32_t ins_val, const dim4* input_shape, const dim4* input_stride,
    int output_c, const dim2* kernel, const dim2* ins, const padding_t* padding,
    const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t kzp_dtype, bool result_add) {
  conv_asym(__func__, output_addr, input_addr, weight_addr,
            AsymOperands{kzp_val.u32, pad_val.u32, ins_val.u32, false}, input_stride, output_c,
            deconv_window(input_shape, kernel, padding, ins, dilation), output_dtype, input_dtype,
            weight_dtype, kzp_dtype, result_add, true, ASYM_CONST_KZP);
}

void tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t kzp_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim4* input_stride, int output_c,
    const dim2* kernel, const dim2* ins, const padding_t* padding, const dim2* dilation,
    data_type_t output_dtype, data_type_t input_dtype, data_type_t weight_dtype,
    data_type_t kzp_dtype, bool result_add) {
  conv_asym(__func__, output_addr, input_addr, weight_addr,
            AsymOperands{kzp_addr, pad_ins_addr, 0, true}, input_stride, output_c,
            deconv_window(input_shape, kernel, padding, ins, dilation), output_dtype, input_dtype,
            weight_dtype, kzp_dtype, result_add, true, ASYM_PC_DECONV);
}

void tpu_bdc_int8_sym_quant_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                   uint32_t bias_addr, const dim4* input_shape,
                                   const dim4* input_stride, int output_c, const dim2* kernel,
                                   const padding_t* padding, const dim2* stride,
                                   const dim2* dilation, data_type_t output_dtype,
                                   data_type_t input_dtype, data_type_t weight_dtype,
                                   data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
                                   bool do_relu) {
  conv_sym(__func__, output_addr, input_addr, weight_addr, bias_addr, input_stride, output_c,
           Window{input_shape, kernel, padding, stride, &kZero, dilation}, output_dtype,
           input_dtype, weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, false);
}

void tpu_bdc_int8_sym_quant_conv2d_for_deconv2d(uint32_t output_addr, uint32_t input_addr,
                                                uint32_t weight_addr, uint32_t bias_addr,
                                                const dim4* input_shape, const dim4* input_stride,
                                                int output_c, const dim2* kernel, const dim2* ins,
                                                const padding_t* padding, const dim2* dilation,
                                                data_type_t output_dtype, data_type_t input_dtype,
                                                data_type_t weight_dtype, data_type_t bias_dtype,
                                                uint8_t rshift_num, bool has_bias, bool do_relu) {
  conv_sym(__func__, output_addr, input_addr, weight_addr, bias_addr, input_stride, output_c,
           deconv_window(input_shape, kernel, padding, ins, dilation), output_dtype, input_dtype,
           weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, true);
}

// ===================== Pooling =====================

void tpu_bdc_fp_max_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                           const dim2* kernel, const padding_t* padding, const dim2* stride,
                           const dim2* dilation, data_type_t dtype, scalar32_t pad_val) {
  fp_check(__func__, dtype);
  max_pool(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
           dtype, 0, pad_val);
}

void tpu_bdc_int8_max_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                             const dim2* kernel, const padding_t* padding, const dim2* stride,
                             const dim2* dilation, data_type_t dtype, scalar32_t pad_val) {
  KERNEL_CHECK(__func__, "dtype == DT_INT8 || dtype == DT_UINT8",
               dtype == DT_INT8 || dtype == DT_UINT8);
  max_pool(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
           dtype, sign_of(dtype), pad_val);
}

// Dilation comes before insertion here, the other way round in the int8 form.
void tpu_bdc_fp_ins_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                               const dim2* kernel, const padding_t* padding, const dim2* stride,
                               const dim2* dilation, const dim2* ins, data_type_t dtype,
                               scalar32_t scale) {
  fp_check(__func__, dtype);
  avg_pool(output_addr, input_addr, Window{input_shape, kernel, padding, stride, ins, dilation},
           dtype, dtype, 0, scale.u32, 0);
}

void tpu_bdc_fp_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                           const dim2* kernel, const padding_t* padding, const dim2* stride,
                           const dim2* dilation, data_type_t dtype, scalar32_t scale) {
  fp_check(__func__, dtype);
  tpu_bdc_fp_ins_avg_pool2d(output_addr, input_addr, input_shape, kernel, padding, stride, dilation,
                            &kZero, dtype, scale);
  check_bdc_overflow();
}

void tpu_bdc_int8_ins_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                                 const dim2* kernel, const padding_t* padding, const dim2* stride,
                                 const dim2* ins, const dim2* dilation, data_type_t output_dtype,
                                 data_type_t input_dtype, uint8_t scale, uint8_t rshift_num) {
  int8_avg_checks(__func__, output_dtype, input_dtype);
  avg_pool(output_addr, input_addr, Window{input_shape, kernel, padding, stride, ins, dilation},
           output_dtype, input_dtype, sign_of(input_dtype), scale, rshift_num);
}

void tpu_bdc_int8_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                             const dim2* kernel, const padding_t* padding, const dim2* stride,
                             const dim2* dilation, data_type_t output_dtype,
                             data_type_t input_dtype, uint8_t scale, uint8_t rshift_num) {
  int8_avg_checks(__func__, output_dtype, input_dtype);
  avg_pool(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
           output_dtype, input_dtype, sign_of(input_dtype), scale, rshift_num);
}

// ===================== Depthwise =====================

void tpu_bdc_fp_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                            uint32_t bias_addr, const dim4* input_shape, const dim2* kernel,
                            const padding_t* padding, const dim2* stride, const dim2* dilation,
                            data_type_t dtype, bool has_bias) {
  fp_check(__func__, dtype);
  depthwise(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
            fp_dw_flags(weight_addr, bias_addr, has_bias), dtype, dtype);
}

void tpu_bdc_fp_ins_depthwise(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                              uint32_t bias_addr, const dim4* input_shape, const dim2* kernel,
                              const padding_t* padding, const dim2* stride, const dim2* ins,
                              const dim2* dilation, data_type_t dtype, bool has_bias) {
  fp_check(__func__, dtype);
  depthwise(output_addr, input_addr, Window{input_shape, kernel, padding, stride, ins, dilation},
            fp_dw_flags(weight_addr, bias_addr, has_bias), dtype, dtype);
}

void tpu_bdc_fp_depthwise_for_deconv2d(uint32_t output_addr, uint32_t input_addr,
                                       uint32_t weight_addr, uint32_t bias_addr,
                                       const dim4* input_shape, const dim2* kernel, const dim2* ins,
                                       const padding_t* padding, const dim2* dilation,
                                       data_type_t output_dtype, data_type_t input_dtype,
                                       bool has_bias) {
  fp_conv_checks(__func__, output_dtype, input_dtype);
  const DwFlags f{
      weight_addr, false, has_bias ? bias_addr : 0, !has_bias, 0, true, true, 0, 1, 1, 1, has_bias,
      false,       1};
  depthwise(output_addr, input_addr, deconv_window(input_shape, kernel, padding, ins, dilation), f,
            output_dtype, input_dtype);
}

void tpu_bdc_int8_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                              uint32_t bias_addr, scalar32_t pad_val, const dim4* input_shape,
                              const dim2* kernel, const padding_t* padding, const dim2* stride,
                              const dim2* dilation, data_type_t output_dtype,
                              data_type_t input_dtype, data_type_t weight_dtype,
                              data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
                              bool do_relu, ROUND_MODE round_mode) {
  int8_dw_checks(__func__, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  depthwise(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
            int8_dw_flags(weight_addr, false, bias_addr, pad_val.u32, true, false, input_dtype,
                          weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, round_mode),
            output_dtype, input_dtype);
}

void tpu_bdc_int8_depthwise2d_kernel_const(
    uint32_t output_addr, uint32_t input_addr, uint32_t bias_addr, scalar32_t weight_C,
    scalar32_t pad_val, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* stride, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode) {
  int8_dw_checks(__func__, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  depthwise(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
            int8_dw_flags(weight_C.u32, true, bias_addr, pad_val.u32, true, false, input_dtype,
                          weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, round_mode),
            output_dtype, input_dtype);
}

void tpu_bdc_int8_pc_pad_depthwise2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* stride, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode) {
  int8_dw_checks(__func__, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  depthwise(output_addr, input_addr, Window{input_shape, kernel, padding, stride, &kZero, dilation},
            int8_dw_flags(weight_addr, false, bias_addr, pad_ins_addr, false, false, input_dtype,
                          weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, round_mode),
            output_dtype, input_dtype);
}

void tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* ins, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode) {
  int8_dw_checks(__func__, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  depthwise(output_addr, input_addr, deconv_window(input_shape, kernel, padding, ins, dilation),
            int8_dw_flags(weight_addr, false, bias_addr, pad_ins_addr, false, true, input_dtype,
                          weight_dtype, bias_dtype, rshift_num, has_bias, do_relu, round_mode),
            output_dtype, input_dtype);
}

void tpu_bdc_int8_depthwise_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    scalar32_t pad_val, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* ins, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode) {
  sign_rule(__func__, output_dtype, input_dtype, weight_dtype, bias_dtype, has_bias, do_relu);
  KERNEL_CHECK(__func__, "PRECISION(input_dtype) == INT8", prec_of(input_dtype) == kPrecInt8);
  KERNEL_CHECK(__func__, "PRECISION(weight_dtype) == INT8", prec_of(weight_dtype) == kPrecInt8);
  if (has_bias)
    KERNEL_CHECK(__func__, "PRECISION(bias_dtype) == INT32", prec_of(bias_dtype) == kPrecInt32);
  depthwise(output_addr, input_addr, deconv_window(input_shape, kernel, padding, ins, dilation),
            int8_dw_flags(weight_addr, false, has_bias ? bias_addr : 0, pad_val.u32, true, true,
                          input_dtype, weight_dtype, bias_dtype, rshift_num, has_bias, do_relu,
                          round_mode),
            output_dtype, input_dtype);
}

// ===================== ROI forms =====================

void tpu_bdc_fp_roi_max_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                               const dim4* input_shape, int output_w, const dim2* kernel,
                               data_type_t dtype, scalar32_t pad_val) {
  fp_check(__func__, dtype);
  const dim4& s = *input_shape;
  atomic_roi_max_pooling_gen_cmd(input_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w, output_w,
                                 kernel->h, kernel->w, pad_val.u32, sign_of(dtype), prec_of(dtype),
                                 bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_int8_roi_max_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                                 const dim4* input_shape, int output_w, const dim2* kernel,
                                 data_type_t dtype, scalar32_t pad_val) {
  KERNEL_CHECK(__func__, "dtype == DT_INT8 || dtype == DT_UINT8",
               dtype == DT_INT8 || dtype == DT_UINT8);
  const dim4& s = *input_shape;
  atomic_roi_max_pooling_gen_cmd(input_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w, output_w,
                                 kernel->h, kernel->w, pad_val.u32, sign_of(dtype), prec_of(dtype),
                                 bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_fp_roi_avg_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                               const dim4* input_shape, int output_w, const dim2* kernel,
                               data_type_t dtype, scalar32_t pad_val, scalar32_t scale) {
  fp_check(__func__, dtype);
  const dim4& s = *input_shape;
  atomic_roi_avg_pooling_gen_cmd(input_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w, output_w,
                                 kernel->h, kernel->w, scale.u32, pad_val.u32, sign_of(dtype),
                                 prec_of(dtype), prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

// The instruction sums 8-bit windows into 16 or 32 bits only, so those are
// the outputs admitted here, of the input's sign.
void tpu_bdc_int8_roi_avg_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                                 const dim4* input_shape, int output_w, const dim2* kernel,
                                 data_type_t output_dtype, data_type_t input_dtype,
                                 scalar32_t pad_val, scalar32_t scale) {
  KERNEL_CHECK(__func__, "PRECISION(output_dtype) == INT16 || PRECISION(output_dtype) == INT32",
               prec_of(output_dtype) == kPrecInt16 || prec_of(output_dtype) == kPrecInt32);
  int8_input_check(__func__, input_dtype);
  KERNEL_CHECK(__func__, "SIGN(output_dtype) == SIGN(input_dtype)",
               sign_of(output_dtype) == sign_of(input_dtype));
  const dim4& s = *input_shape;
  atomic_roi_avg_pooling_gen_cmd(input_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w, output_w,
                                 kernel->h, kernel->w, scale.u32, pad_val.u32, sign_of(input_dtype),
                                 prec_of(input_dtype), prec_of(output_dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_fp_roi_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                uint32_t roi_addr, const dim4* input_shape, int output_w,
                                const dim2* kernel, data_type_t dtype, scalar32_t pad_val) {
  fp_check(__func__, dtype);
  const dim4& s = *input_shape;
  atomic_roi_depthwise_gen_cmd(input_addr, weight_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w,
                               output_w, kernel->h, kernel->w, pad_val.u32, 0, 0, sign_of(dtype),
                               sign_of(dtype), prec_of(dtype), prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_int8_roi_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                  uint32_t roi_addr, const dim4* input_shape, int output_w,
                                  const dim2* kernel, data_type_t output_dtype,
                                  data_type_t input_dtype, data_type_t weight_dtype,
                                  scalar32_t pad_val) {
  KERNEL_CHECK(__func__, "PRECISION(output_dtype) == INT8 || PRECISION(output_dtype) == INT16",
               prec_of(output_dtype) == kPrecInt8 || prec_of(output_dtype) == kPrecInt16);
  int8_input_check(__func__, input_dtype);
  KERNEL_CHECK(__func__, "weight_dtype == DT_INT8 || weight_dtype == DT_UINT8",
               weight_dtype == DT_INT8 || weight_dtype == DT_UINT8);
  KERNEL_CHECK(__func__, "SIGN(output_dtype) == (SIGN(input_dtype) | SIGN(weight_dtype))",
               sign_of(output_dtype) == (sign_of(input_dtype) | sign_of(weight_dtype)));
  const dim4& s = *input_shape;
  atomic_roi_depthwise_gen_cmd(input_addr, weight_addr, roi_addr, output_addr, s.n, s.c, s.h, s.w,
                               output_w, kernel->h, kernel->w, pad_val.u32, 0, 0,
                               sign_of(input_dtype), sign_of(weight_dtype), prec_of(input_dtype),
                               prec_of(output_dtype), bdc_node());
  check_bdc_overflow();
}

}  // extern "C"
