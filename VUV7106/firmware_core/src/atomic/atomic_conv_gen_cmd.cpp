#include "atomic_conv_gen_cmd.h"

#include "atomic_bdc_emit.h"
#include "get_atomic_profile.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "conv_cmd_limits.h"

namespace {

enum conv_form { FORM_FLOAT = 0, FORM_SYM = 1, FORM_ASYM = 2 };

const char* const kFuncName[3] = {"atomic_conv_gen_cmd", "atomic_conv_quant_sym_gen_cmd",
                                  "atomic_conv_quant_asym_gen_cmd"};

// Operands of all three forms; bias_* hold the zero-point operands of the
// zero-point form, and rshift_num goes where the float forms keep the
// pad/insert address.
struct conv_args {
  int form;
  uint32_t input_addr, weight_addr, bias_addr, pad_ins_addr, output_addr;
  int input_n, input_c, input_h, input_w, output_c, kh, kw;
  int stride_h, stride_w, ins_h, ins_w, dilation_h, dilation_w;
  int pad_h_t, pad_h_b, pad_w_l, pad_w_r;
  int kernel_is_const, bias_is_const, pad_ins_is_const, kernel_rotate, result_add;
  uint32_t ins_const_val;
  const uint32_t* input_stride;
  int input_prec, output_prec, pad_mode;
  int do_relu, rshift_num, input_sign, weight_sign, bias_sign;
  // derived
  int ih_ext, iw_ext, output_h, output_w, input_layout;
  uint32_t str[4];
};

constexpr uint32_t kNpu = 1u << 18;
constexpr uint32_t kLocal = kNpu * 64;

bool aligned(uint32_t a, int m) { return addr_aligned(a, m); }
int bytesize(int prec) {
  return prec >= 0 && prec <= 5 ? get_bytesize(static_cast<PREC>(prec)) : 0;
}

struct conv_check {
  short line[3];  // per form; 0: that encoder does not make this check
  const char* text;
  bool (*ok)(const conv_args&);
};

// In line order for every form.
const conv_check kConvChecks[] = {
    {{527, 0, 0},
     "input_addr < (1<<18) * (input_prec == FP32 ? (1<<(6)) : 1)",
     [](const conv_args& a) { return a.input_addr < kNpu * (a.input_prec == FP32 ? 64u : 1u); }},
    {{0, 71, 298}, "input_addr < (1<<18)", [](const conv_args& a) { return a.input_addr < kNpu; }},
    {{528, 0, 0},
     "pad_ins_is_const || (pad_ins_addr / (1<<18) == input_addr / (1<<18))",
     [](const conv_args& a) {
       return a.pad_ins_is_const || a.pad_ins_addr / kNpu == a.input_addr / kNpu;
     }},
    {{0, 0, 299},
     "pad_ins_is_const || (pad_ins_addr < (1<<18))",
     [](const conv_args& a) { return a.pad_ins_is_const || a.pad_ins_addr < kNpu; }},
    {{530, 73, 301},
     "kernel_is_const || (weight_addr / (1<<18) == output_addr / (1<<18) && weight_addr < (1<<18) "
     "* (1<<(6)))",
     [](const conv_args& a) {
       return a.kernel_is_const ||
              (a.weight_addr / kNpu == a.output_addr / kNpu && a.weight_addr < kLocal);
     }},
    {{532, 75, 0},
     "bias_is_const || (bias_addr / (1<<18) == output_addr / (1<<18) && bias_addr < (1<<18) * "
     "(1<<(6)))",
     [](const conv_args& a) {
       return a.bias_is_const ||
              (a.bias_addr / kNpu == a.output_addr / kNpu && a.bias_addr < kLocal);
     }},
    {{0, 0, 303},
     "kzp_is_const || (kzp_addr / (1<<18) == output_addr / (1<<18) && kzp_addr < (1<<18) * "
     "(1<<(6)))",
     [](const conv_args& a) {
       return a.bias_is_const ||
              (a.bias_addr / kNpu == a.output_addr / kNpu && a.bias_addr < kLocal);
     }},
    {{533, 76, 304},
     "output_addr < (1<<18) * (1<<(6))",
     [](const conv_args& a) { return a.output_addr < kLocal; }},
    {{534, 0, 0},
     "(input_stride && (input_addr % get_bytesize(input_prec) == 0)) || (input_addr % 64 == 0)",
     [](const conv_args& a) {
       // An unknown precision is left to the precision-pair check below.
       const int size = bytesize(a.input_prec);
       return (a.input_stride && (size == 0 || aligned(a.input_addr, size))) ||
              aligned(a.input_addr, 64);
     }},
    {{0, 77, 305},
     "input_stride || input_addr % 64 == 0",
     [](const conv_args& a) { return a.input_stride || aligned(a.input_addr, 64); }},
    {{537, 0, 0},
     "(input_prec == FP16 && (output_prec == FP32 || output_prec == FP16)) || (input_prec == "
     "BFP16 && (output_prec == FP32 || output_prec == BFP16)) || (input_prec == FP32 && "
     "output_prec == FP32)",
     [](const conv_args& a) {
       return (a.input_prec == FP16 && (a.output_prec == FP32 || a.output_prec == FP16)) ||
              (a.input_prec == BFP16 && (a.output_prec == FP32 || a.output_prec == BFP16)) ||
              (a.input_prec == FP32 && a.output_prec == FP32);
     }},
    {{538, 0, 0},
     "kernel_is_const || (input_prec == FP32 ? 1 : (weight_addr % 64 == 0))",
     [](const conv_args& a) {
       return a.kernel_is_const || a.input_prec == FP32 || aligned(a.weight_addr, 64);
     }},
    {{0, 78, 306},
     "kernel_is_const || weight_addr % 64 == 0",
     [](const conv_args& a) { return a.kernel_is_const || aligned(a.weight_addr, 64); }},
    {{539, 0, 0},
     "bias_is_const || bias_addr % sizeof(float) == 0",
     [](const conv_args& a) { return a.bias_is_const || aligned(a.bias_addr, 4); }},
    {{540, 0, 0},
     "pad_ins_is_const || pad_ins_addr % (get_bytesize(input_prec) * 2) == 0",
     [](const conv_args& a) {
       return a.pad_ins_is_const || aligned(a.pad_ins_addr, bytesize(a.input_prec) * 2);
     }},
    {{0, 0, 308},
     "pad_ins_is_const || pad_ins_addr % (sizeof(char) * 2) == 0",
     [](const conv_args& a) { return a.pad_ins_is_const || aligned(a.pad_ins_addr, 2); }},
    {{0, 80, 0},
     "output_prec == INT8 || output_prec == INT16",
     [](const conv_args& a) { return a.output_prec == INT8 || a.output_prec == INT16; }},
    {{0, 0, 309},
     "output_prec == INT32 || output_prec == INT16",
     [](const conv_args& a) { return a.output_prec == INT32 || a.output_prec == INT16; }},
    {{541, 0, 0},
     "output_addr % (input_prec == FP32 ? 64 : 4 * 2) == 0",
     [](const conv_args& a) { return aligned(a.output_addr, a.input_prec == FP32 ? 64 : 8); }},
    {{0, 81, 310},
     "output_addr % (get_bytesize(output_prec) * 4) == 0",
     [](const conv_args& a) { return aligned(a.output_addr, bytesize(a.output_prec) * 4); }},
    {{542, 82, 311},
     "input_n < (((int)1) << 16) && (input_n > 0)",
     [](const conv_args& a) { return a.input_n < 65536 && a.input_n > 0; }},
    {{543, 83, 312},
     "input_c < (((int)1) << 16) && (input_c > 0)",
     [](const conv_args& a) { return a.input_c < 65536 && a.input_c > 0; }},
    {{544, 84, 313},
     "input_h < (((int)1) << 16) && (input_h > 0)",
     [](const conv_args& a) { return a.input_h < 65536 && a.input_h > 0; }},
    {{545, 85, 314},
     "input_w < (((int)1) << 16) && (input_w > 0)",
     [](const conv_args& a) { return a.input_w < 65536 && a.input_w > 0; }},
    {{546, 86, 315},
     "ih_ext < (((int)1) << 16) && (ih_ext > 0)",
     [](const conv_args& a) { return a.ih_ext < 65536 && a.ih_ext > 0; }},
    {{547, 87, 316},
     "iw_ext < (((int)1) << 16) && (iw_ext > 0)",
     [](const conv_args& a) { return a.iw_ext < 65536 && a.iw_ext > 0; }},
    {{548, 88, 317},
     "output_c < (((int)1) << 16) && (output_c > 0)",
     [](const conv_args& a) { return a.output_c < 65536 && a.output_c > 0; }},
    {{549, 89, 318},
     "output_h > 0 && output_h < (((int)1) << 16)",
     [](const conv_args& a) { return a.output_h > 0 && a.output_h < 65536; }},
    {{550, 90, 319},
     "output_w > 0 && output_w < (((int)1) << 16)",
     [](const conv_args& a) { return a.output_w > 0 && a.output_w < 65536; }},
    {{551, 91, 320},
     "stride_h > 0 && stride_h < 16",
     [](const conv_args& a) { return conv_cmd_stride_fits(a.stride_h); }},
    {{552, 92, 321},
     "stride_w > 0 && stride_w < 16",
     [](const conv_args& a) { return conv_cmd_stride_fits(a.stride_w); }},
    {{553, 93, 322},
     "pad_h_t >= 0 && pad_h_t < 16",
     [](const conv_args& a) { return conv_cmd_pad_fits(a.pad_h_t); }},
    {{554, 94, 323},
     "pad_h_b >= 0 && pad_h_b < 16",
     [](const conv_args& a) { return conv_cmd_pad_fits(a.pad_h_b); }},
    {{555, 95, 324},
     "pad_w_r >= 0 && pad_w_r < 16",
     [](const conv_args& a) { return conv_cmd_pad_fits(a.pad_w_r); }},
    {{556, 96, 325},
     "pad_w_l >= 0 && pad_w_l < 16",
     [](const conv_args& a) { return conv_cmd_pad_fits(a.pad_w_l); }},
    {{557, 97, 326},
     "dilation_h > 0 && dilation_h < 16",
     [](const conv_args& a) { return conv_cmd_dilation_fits(a.dilation_h); }},
    {{558, 98, 327},
     "dilation_w > 0 && dilation_w < 16",
     [](const conv_args& a) { return conv_cmd_dilation_fits(a.dilation_w); }},
    {{559, 99, 328},
     "ins_h >= 0 && ins_h < 15",
     [](const conv_args& a) { return conv_cmd_insert_fits(a.ins_h); }},
    {{560, 100, 329},
     "ins_w >= 0 && ins_w < 15",
     [](const conv_args& a) { return conv_cmd_insert_fits(a.ins_w); }},
    {{561, 101, 330},
     "kh > 0 && kh < 65536 && kw > 0 && kw < 65536",
     [](const conv_args& a) { return a.kh > 0 && a.kh < 65536 && a.kw > 0 && a.kw < 65536; }},
    {{0, 102, 0},
     "rshift_num >= 0 && rshift_num <= 32",
     [](const conv_args& a) { return a.rshift_num >= 0 && a.rshift_num <= 32; }},
    {{562, 103, 331},
     "kernel_is_const >= 0 && kernel_is_const < 2",
     [](const conv_args& a) { return a.kernel_is_const >= 0 && a.kernel_is_const < 2; }},
    {{563, 104, 0},
     "bias_is_const >= 0 && bias_is_const < 2",
     [](const conv_args& a) { return a.bias_is_const >= 0 && a.bias_is_const < 2; }},
    {{0, 0, 332},
     "kzp_is_const >= 0 && kzp_is_const < 2",
     [](const conv_args& a) { return a.bias_is_const >= 0 && a.bias_is_const < 2; }},
    {{564, 0, 333},
     "pad_ins_is_const >= 0 && pad_ins_is_const < 2",
     [](const conv_args& a) { return a.pad_ins_is_const >= 0 && a.pad_ins_is_const < 2; }},
    {{565, 105, 334},
     "kernel_rotate >= 0 && kernel_rotate < 2",
     [](const conv_args& a) { return a.kernel_rotate >= 0 && a.kernel_rotate < 2; }},
    {{0, 106, 335},
     "input_sign >= 0 && input_sign < 2",
     [](const conv_args& a) { return a.input_sign >= 0 && a.input_sign < 2; }},
    {{0, 107, 336},
     "weight_sign >= 0 && weight_sign < 2",
     [](const conv_args& a) { return a.weight_sign >= 0 && a.weight_sign < 2; }},
    {{0, 108, 0},
     "bias_sign >= 0 && bias_sign < 2",
     [](const conv_args& a) { return a.bias_sign >= 0 && a.bias_sign < 2; }},
    {{0, 0, 337},
     "kzp_sign >= 0 && kzp_sign < 2",
     [](const conv_args& a) { return a.bias_sign >= 0 && a.bias_sign < 2; }},
    {{0, 109, 338},
     "str[0] < (1 << 16) && str[1] < (1 << 16) && str[2] < (1 << 16) && str[3] < (1 << 16)",
     [](const conv_args& a) {
       return a.str[0] < 65536 && a.str[1] < 65536 && a.str[2] < 65536 && a.str[3] < 65536;
     }},
    {{566, 0, 0},
     "!result_add || output_prec == FP32",
     [](const conv_args& a) { return !a.result_add || a.output_prec == FP32; }},
    {{0, 0, 339},
     "!result_add || output_prec == INT32",
     [](const conv_args& a) { return !a.result_add || a.output_prec == INT32; }},
};

// Output extent of the extended input; a zero stride is reported by its own
// check, so the division uses 1 instead of faulting.
int conv_out_dim(int ext, int k, int dilation, int stride) {
  return (ext - ((k - 1) * dilation + 1)) / (stride == 0 ? 1 : stride) + 1;
}

void* conv_encode(conv_args& a, cmd_id_node* node) {
  const char* func = kFuncName[a.form];
  a.ih_ext = (a.input_h - 1) * (a.ins_h + 1) + 1 + a.pad_h_t + a.pad_h_b;
  a.iw_ext = (a.input_w - 1) * (a.ins_w + 1) + 1 + a.pad_w_l + a.pad_w_r;
  a.output_h = conv_out_dim(a.ih_ext, a.kh, a.dilation_h, a.stride_h);
  a.output_w = conv_out_dim(a.iw_ext, a.kw, a.dilation_w, a.stride_w);

  a.str[0] = a.str[1] = a.str[2] = a.str[3] = 0;
  a.input_layout = 0;
  if (a.input_stride) {
    for (int i = 0; i < 4; ++i) a.str[i] = a.input_stride[i];
    a.input_layout = 3;
    if (a.input_n == 1) a.str[0] = 0;
    // The C stride only matters once the channels wrap past the last NPU.
    const bool wraps = a.form == FORM_FLOAT
                           ? static_cast<int64_t>(a.input_addr / kNpu) + a.input_c > 64
                           : a.input_c > 64;
    if (!wraps) a.str[1] = 0;
  }

  // The rows only report while the assertion switch is on; the planning
  // passes encode with it off, many times per layer.
  if (get_atomic_cmodel_assert_enable())
    for (const conv_check& c : kConvChecks)
      if (c.line[a.form] != 0)
        atomic_encoder_check(__FILE__, func, c.line[a.form], c.text, c.ok(a));

  const atomic_profile_t profile =
      atomic_conv_get_profile(a.input_n, a.output_c, a.output_h, a.output_w, a.input_c, a.kh, a.kw,
                              a.form == FORM_FLOAT ? a.input_prec : INT8);

  using namespace conv_f;
  uint64_t v[NUM] = {};
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  v[INPUT_SIGN] = u(a.input_sign);
  v[WEIGHT_SIGN] = u(a.weight_sign);
  v[BIAS_SIGN] = u(a.bias_sign);
  v[PAD_MODE_F] = u(a.pad_mode);
  v[RESULT_ADD] = u(a.result_add);
  v[KERNEL_ROTATE] = u(a.kernel_rotate);
  v[OUTPUT_PREC] = u(a.output_prec);
  v[INPUT_PREC] = u(a.input_prec);
  v[KERNEL_IS_CONST] = u(a.kernel_is_const);
  v[BIAS_IS_CONST] = u(a.bias_is_const);
  v[PAD_H_T] = u(a.pad_h_t);
  v[PAD_H_B] = u(a.pad_h_b);
  v[PAD_W_L] = u(a.pad_w_l);
  v[PAD_W_R] = u(a.pad_w_r);
  v[STRIDE_W] = u(a.stride_w);
  v[STRIDE_H] = u(a.stride_h);
  v[PAD_INS_IS_CONST] = u(a.pad_ins_is_const);
  v[INPUT_LAYOUT] = u(a.input_layout);
  v[OUTPUT_ADDR] = a.output_addr;
  v[INS_W] = u(a.ins_w);
  v[INS_H] = u(a.ins_h);
  v[DILATION_W_M1] = u(a.dilation_w - 1);
  v[DILATION_H_M1] = u(a.dilation_h - 1);
  v[IN_STRIDE_N] = a.str[0];
  v[INPUT_N] = u(a.input_n);
  v[OUTPUT_C] = u(a.output_c);
  v[OUTPUT_H] = u(a.output_h);
  v[OUTPUT_W] = u(a.output_w);
  v[INPUT_C] = u(a.input_c);
  v[INPUT_H] = u(a.input_h);
  v[INPUT_W] = u(a.input_w);
  v[KH] = u(a.kh);
  v[KW] = u(a.kw);
  v[IN_STRIDE_C] = a.str[1];
  v[INPUT_ADDR] = a.input_addr;
  v[WEIGHT_ADDR] = a.weight_addr;
  v[BIAS_ADDR] = a.bias_addr;
  v[INS_CONST_VAL] = a.ins_const_val;
  v[PAD_INS_ADDR] = a.form == FORM_SYM ? u(a.rshift_num) : a.pad_ins_addr;
  v[IN_STRIDE_H] = a.str[2];
  v[IN_STRIDE_W] = a.str[3];

  uint64_t pairs[8] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  const uint32_t eu_type = a.form == FORM_SYM ? 1u + (a.do_relu != 0) : 0u;
  return atomic_bdc_emit(node, &profile, "CONV", 0, eu_type, pairs, 16);
}

}  // namespace

extern "C" void* atomic_conv_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                                     uint32_t pad_ins_addr, uint32_t output_addr, int input_n,
                                     int input_c, int input_h, int input_w, int output_c, int kh,
                                     int kw, int stride_h, int stride_w, int ins_h, int ins_w,
                                     int dilation_h, int dilation_w, int pad_h_t, int pad_h_b,
                                     int pad_w_l, int pad_w_r, int kernel_is_const,
                                     int bias_is_const, int pad_ins_is_const, int kernel_rotate,
                                     int result_add, uint32_t ins_const_val,
                                     const uint32_t* input_stride, int input_prec, int output_prec,
                                     int pad_mode, cmd_id_node* node) {
  conv_args a{};
  a.form = FORM_FLOAT;
  a.input_addr = input_addr, a.weight_addr = weight_addr, a.bias_addr = bias_addr;
  a.pad_ins_addr = pad_ins_addr, a.output_addr = output_addr;
  a.input_n = input_n, a.input_c = input_c, a.input_h = input_h, a.input_w = input_w;
  a.output_c = output_c, a.kh = kh, a.kw = kw, a.stride_h = stride_h, a.stride_w = stride_w;
  a.ins_h = ins_h, a.ins_w = ins_w, a.dilation_h = dilation_h, a.dilation_w = dilation_w;
  a.pad_h_t = pad_h_t, a.pad_h_b = pad_h_b, a.pad_w_l = pad_w_l, a.pad_w_r = pad_w_r;
  a.kernel_is_const = kernel_is_const, a.bias_is_const = bias_is_const;
  a.pad_ins_is_const = pad_ins_is_const, a.kernel_rotate = kernel_rotate;
  a.result_add = result_add, a.ins_const_val = ins_const_val, a.input_stride = input_stride;
  a.input_prec = input_prec, a.output_prec = output_prec, a.pad_mode = pad_mode;
  return conv_encode(a, node);
}

extern "C" void* atomic_conv_quant_sym_gen_cmd(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
    int input_n, int input_c, int input_h, int input_w, int output_c, int kh, int kw, int stride_h,
    int stride_w, int ins_h, int ins_w, int dilation_h, int dilation_w, int pad_h_t, int pad_h_b,
    int pad_w_l, int pad_w_r, int kernel_is_const, int bias_is_const, int kernel_rotate,
    int do_relu, int rshift_num, int input_sign, int weight_sign, int bias_sign,
    const uint32_t* input_stride, int output_prec, int pad_mode, cmd_id_node* node) {
  conv_args a{};
  a.form = FORM_SYM;
  a.input_addr = input_addr, a.weight_addr = weight_addr, a.bias_addr = bias_addr;
  a.output_addr = output_addr;
  a.input_n = input_n, a.input_c = input_c, a.input_h = input_h, a.input_w = input_w;
  a.output_c = output_c, a.kh = kh, a.kw = kw, a.stride_h = stride_h, a.stride_w = stride_w;
  a.ins_h = ins_h, a.ins_w = ins_w, a.dilation_h = dilation_h, a.dilation_w = dilation_w;
  a.pad_h_t = pad_h_t, a.pad_h_b = pad_h_b, a.pad_w_l = pad_w_l, a.pad_w_r = pad_w_r;
  a.kernel_is_const = kernel_is_const, a.bias_is_const = bias_is_const;
  a.pad_ins_is_const = 1, a.kernel_rotate = kernel_rotate;
  a.do_relu = do_relu, a.rshift_num = rshift_num;
  a.input_sign = input_sign, a.weight_sign = weight_sign, a.bias_sign = bias_sign;
  a.input_stride = input_stride, a.input_prec = INT8, a.output_prec = output_prec;
  a.pad_mode = pad_mode;
  return conv_encode(a, node);
}

extern "C" void* atomic_conv_quant_asym_gen_cmd(
    uint32_t input_addr, uint32_t weight_addr, uint32_t kzp_addr, uint32_t pad_ins_addr,
    uint32_t output_addr, int input_n, int input_c, int input_h, int input_w, int output_c, int kh,
    int kw, int stride_h, int stride_w, int ins_h, int ins_w, int dilation_h, int dilation_w,
    int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int kernel_is_const, int kzp_is_const,
    int pad_ins_is_const, int kernel_rotate, int result_add, uint32_t ins_const_val, int input_sign,
    int weight_sign, int kzp_sign, const uint32_t* input_stride, int output_prec, int pad_mode,
    cmd_id_node* node) {
  conv_args a{};
  a.form = FORM_ASYM;
  a.input_addr = input_addr, a.weight_addr = weight_addr, a.bias_addr = kzp_addr;
  a.pad_ins_addr = pad_ins_addr, a.output_addr = output_addr;
  a.input_n = input_n, a.input_c = input_c, a.input_h = input_h, a.input_w = input_w;
  a.output_c = output_c, a.kh = kh, a.kw = kw, a.stride_h = stride_h, a.stride_w = stride_w;
  a.ins_h = ins_h, a.ins_w = ins_w, a.dilation_h = dilation_h, a.dilation_w = dilation_w;
  a.pad_h_t = pad_h_t, a.pad_h_b = pad_h_b, a.pad_w_l = pad_w_l, a.pad_w_r = pad_w_r;
  a.kernel_is_const = kernel_is_const, a.bias_is_const = kzp_is_const;
  a.pad_ins_is_const = pad_ins_is_const, a.kernel_rotate = kernel_rotate;
  a.result_add = result_add, a.ins_const_val = ins_const_val;
  a.input_sign = input_sign, a.weight_sign = weight_sign, a.bias_sign = kzp_sign;
  a.input_stride = input_stride, a.input_prec = INT8, a.output_prec = output_prec;
  a.pad_mode = pad_mode;
  return conv_encode(a, node);
}
