/*
 * Encodes sliding-window and ROI forms of max pooling, average pooling and depthwise convolution
 * into one shared command layout. Each extern "C" entry point fills a zeroed pd_args through
 * set_input and, for the sliding forms, set_sliding, then calls pd_encode. That function derives
 * the output size and bias type, runs the kChecks rows that apply to the form, builds the profile,
 * and ORs the field values into the command words. The form value indexes the name, EU type and
 * check line tables, so these must keep the order of pd_form.
 */
#include "atomic_pooling_depthwise_gen_cmd.h"

#include "atomic_bdc_emit.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "conv_cmd_limits.h"
#include "get_atomic_profile.h"
#include "window_out_dim.h"

namespace {

// The six encoders, in the order of the per-form line numbers below.
enum pd_form { F_MAX = 0, F_AVG, F_DW, F_ROI_MAX, F_ROI_AVG, F_ROI_DW, F_NUM };

// Indexed by pd_form. The checks run inside the shared pd_encode, where __func__ would not name
// the entry point that was called, so the name is looked up here.
const char* const kFuncName[F_NUM] = {
    "atomic_max_pooling_gen_cmd",     "atomic_avg_pooling_gen_cmd",
    "atomic_depthwise_gen_cmd",       "atomic_roi_max_pooling_gen_cmd",
    "atomic_roi_avg_pooling_gen_cmd", "atomic_roi_depthwise_gen_cmd"};

// Also indexed by pd_form. Depthwise with do_relu set does not use its entry; pd_encode
// substitutes PD_DEPTHWISE_RELU.
const uint32_t kEuType[F_NUM] = {PD_MAX,     PD_AVG,     PD_DEPTHWISE,
                                 PD_ROI_MAX, PD_ROI_AVG, PD_ROI_DEPTHWISE};

// Operands of all six forms, already set to what each form writes; the ROI
// forms keep their region list in pad_ins_addr and their fill value in
// bias_addr, the average forms their multiplier in weight_addr and their
// shift in bias_addr (word 11).
struct pd_args {
  // Selects the check lines, the EU type and the special cases in pd_encode, so it has to be set
  // before that call.
  int form;
  uint32_t input_addr, weight_addr, bias_addr, pad_ins_addr, output_addr;
  // output_h and output_w are inputs only for the ROI forms; for the sliding forms pd_encode
  // overwrites them with computed sizes.
  int input_n, input_c, input_h, input_w, output_h, output_w, kh, kw;
  // The ROI forms leave strides, inserts and pads at 0 and keep the dilations at the 1 that
  // set_input gives them.
  int stride_h, stride_w, ins_h, ins_w, dh, dw, pad_h_t, pad_h_b, pad_w_l, pad_w_r;
  int kernel_is_const, bias_is_const, pad_ins_is_const, kernel_rotate;
  uint32_t ins_const_val;
  // rshift_num is range-checked here but reaches the command by two routes: beside the insert
  // value for int8 depthwise, and through bias_addr for average pooling.
  int rshift_num, input_sign, weight_sign, bias_sign, do_relu;
  int input_prec, output_prec, bias_prec, pad_mode, round_mode;
};

// Span of one NPU's address range, 262144 bytes. Dividing an address by it gives an NPU index, so
// 0x40040 / kNpu is 1.
constexpr uint32_t kNpu = 1u << 18;

// Element size as these checks see it: unknown codes count as 4 bytes.
int bytesize(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}
uint32_t start_npu(const pd_args& a) { return a.input_addr / kNpu; }
// Accepts 1 to 65535. Zero and negative sizes fail as well as those too large for 16 bits.
bool in16(int v) { return v < (1 << 16) && v > 0; }
bool int8_in(const pd_args& a) { return a.input_prec == INT8; }

// One check shared by up to six encoders. A row runs for a form only if its line entry is nonzero
// and its condition, when present, holds. The lambdas capture nothing, which lets them convert to
// plain function pointers; everything they test must therefore come from pd_args.
struct pd_check {
  short line[F_NUM];  // per form; 0: that encoder does not make this check
  // Reported text only. It is not evaluated, so a change to the ok test needs the same change
  // here.
  const char* text;
  bool (*when)(const pd_args&);  // null: always
  bool (*ok)(const pd_args&);
};

// In line order for every form.
const pd_check kChecks[] = {
    {{0, 0, 551, 0, 0, 1108},
     "kernel_is_const || weight_addr / (1<<18) == start_npu_idx",
     nullptr,
     [](const pd_args& a) { return a.kernel_is_const || a.weight_addr / kNpu == start_npu(a); }},
    {{0, 0, 552, 0, 0, 0},
     "bias_is_const || bias_addr / (1<<18) == start_npu_idx",
     nullptr,
     [](const pd_args& a) { return a.bias_is_const || a.bias_addr / kNpu == start_npu(a); }},
    {{63, 285, 553, 0, 0, 0},
     "pad_ins_is_const || pad_ins_addr / (1<<18) == start_npu_idx",
     nullptr,
     [](const pd_args& a) { return a.pad_ins_is_const || a.pad_ins_addr / kNpu == start_npu(a); }},
    {{0, 0, 0, 780, 936, 1109},
     "roi_addr / (1<<18) == 0",
     nullptr,
     [](const pd_args& a) { return a.pad_ins_addr / kNpu == 0; }},
    {{64, 286, 554, 781, 937, 1110},
     "output_addr / (1<<18) == start_npu_idx",
     nullptr,
     [](const pd_args& a) { return a.output_addr / kNpu == start_npu(a); }},
    {{65, 287, 555, 782, 938, 1111},
     "input_addr % ((1<<(4)) * sizeof(float)) == 0",
     nullptr,
     [](const pd_args& a) { return addr_aligned(a.input_addr, 64); }},
    {{0, 0, 556, 0, 0, 1112},
     "kernel_is_const || weight_addr % get_bytesize(input_prec) == 0",
     [](const pd_args& a) { return !int8_in(a); },
     [](const pd_args& a) {
       // A constant kernel holds a value in weight_addr, not an address, so alignment does not
       // apply. For FP16 the address must be even, for FP32 a multiple of 4; int8 input skips the
       // row through its condition.
       return a.kernel_is_const || addr_aligned(a.weight_addr, bytesize(a.input_prec));
     }},
    {{0, 0, 557, 0, 0, 0},
     "bias_is_const || bias_addr % get_bytesize(bias_prec) == 0",
     nullptr,
     [](const pd_args& a) {
       // bias_prec is derived in pd_encode just before the checks. With int8 input it is INT32, so
       // the bias must be 4-byte aligned even though the data is bytes.
       return a.bias_is_const || addr_aligned(a.bias_addr, bytesize(a.bias_prec));
     }},
    {{66, 288, 558, 0, 0, 0},
     "pad_ins_is_const || pad_ins_addr % (2 * get_bytesize(input_prec)) == 0",
     nullptr,
     [](const pd_args& a) {
       // Alignment is twice the element size: 2 bytes for INT8, 4 for FP16 and 8 for FP32.
       return a.pad_ins_is_const || addr_aligned(a.pad_ins_addr, 2 * bytesize(a.input_prec));
     }},
    {{0, 0, 0, 783, 939, 1113},
     "roi_addr % (4 * get_bytesize(INT16)) == 0",
     nullptr,
     [](const pd_args& a) { return addr_aligned(a.pad_ins_addr, 8); }},
    {{67, 289, 0, 784, 940, 1114},
     "output_addr % ((1<<(4)) * sizeof(float)) == 0",
     nullptr,
     [](const pd_args& a) { return addr_aligned(a.output_addr, 64); }},
    {{68, 290, 559, 785, 941, 1115},
     "input_prec == INT8 || input_prec == FP16 || input_prec == FP32 || input_prec == BFP16",
     nullptr,
     [](const pd_args& a) {
       // INT16 is not accepted as an input type, although bytesize knows its width.
       return a.input_prec == INT8 || a.input_prec == FP16 || a.input_prec == FP32 ||
              a.input_prec == BFP16;
     }},
    {{0, 292, 561, 0, 0, 0},
     "output_prec == INT8 || output_prec == INT16 || output_prec == INT32",
     int8_in,
     [](const pd_args& a) {
       // Int8 input may widen to INT16 or INT32. Max pooling has no line here because its encoder
       // copies the input type to the output.
       return a.output_prec == INT8 || a.output_prec == INT16 || a.output_prec == INT32;
     }},
    {{0, 0, 0, 0, 943, 1117},
     "output_prec == INT16 || output_prec == INT32",
     int8_in,
     [](const pd_args& a) { return a.output_prec == INT16 || a.output_prec == INT32; }},
    {{0, 294, 563, 0, 945, 1119},
     "output_prec == input_prec",
     [](const pd_args& a) { return !int8_in(a); },
     [](const pd_args& a) { return a.output_prec == a.input_prec; }},
    {{0, 0, 566, 0, 0, 0},
     "input_prec == INT8 && output_prec == INT8",
     [](const pd_args& a) { return a.do_relu != 0; },
     [](const pd_args& a) { return a.input_prec == INT8 && a.output_prec == INT8; }},
    {{69, 296, 568, 786, 947, 1121},
     "input_n < (((int)1) << 16) && (input_n > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.input_n); }},
    {{70, 297, 569, 787, 948, 1122},
     "input_c < (((int)1) << 16) && (input_c > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.input_c); }},
    {{71, 298, 570, 788, 949, 1123},
     "input_h < (((int)1) << 16) && (input_h > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.input_h); }},
    {{72, 299, 571, 789, 950, 1124},
     "input_w < (((int)1) << 16) && (input_w > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.input_w); }},
    {{73, 300, 572, 0, 0, 0},
     "output_h < (((int)1) << 16) && (output_h > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.output_h); }},
    {{74, 301, 573, 790, 951, 1125},
     "output_w < (((int)1) << 16) && (output_w > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.output_w); }},
    {{75, 302, 574, 791, 952, 1126},
     "kh < (((int)1) << 16) && (kh > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.kh); }},
    {{76, 303, 575, 792, 953, 1127},
     "kw < (((int)1) << 16) && (kw > 0)",
     nullptr,
     [](const pd_args& a) { return in16(a.kw); }},
    {{77, 304, 576, 0, 0, 0},
     "stride_h > 0 && stride_h < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_stride_fits(a.stride_h); }},
    {{78, 305, 577, 0, 0, 0},
     "stride_w > 0 && stride_w < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_stride_fits(a.stride_w); }},
    {{79, 306, 578, 0, 0, 0},
     "ins_h >= 0 && ins_h < 8",
     nullptr,
     [](const pd_args& a) { return a.ins_h >= 0 && a.ins_h < 8; }},
    {{80, 307, 579, 0, 0, 0},
     "ins_w >= 0 && ins_w < 8",
     nullptr,
     [](const pd_args& a) { return a.ins_w >= 0 && a.ins_w < 8; }},
    {{81, 308, 580, 0, 0, 0},
     "dh > 0 && dh < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_dilation_fits(a.dh); }},
    {{82, 309, 581, 0, 0, 0},
     "dw > 0 && dw < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_dilation_fits(a.dw); }},
    {{83, 310, 582, 0, 0, 0},
     "pad_h_t >= 0 && pad_h_t < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_pad_fits(a.pad_h_t); }},
    {{84, 311, 583, 0, 0, 0},
     "pad_h_b >= 0 && pad_h_b < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_pad_fits(a.pad_h_b); }},
    {{85, 312, 584, 0, 0, 0},
     "pad_w_r >= 0 && pad_w_r < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_pad_fits(a.pad_w_r); }},
    {{86, 313, 585, 0, 0, 0},
     "pad_w_l >= 0 && pad_w_l < 16",
     nullptr,
     [](const pd_args& a) { return conv_cmd_pad_fits(a.pad_w_l); }},
    {{0, 314, 586, 0, 0, 0},
     "rshift_num >= 0 && rshift_num <= 32",
     nullptr,
     [](const pd_args& a) { return a.rshift_num >= 0 && a.rshift_num <= 32; }},
};

// A zero stride is reported by its own check, so the division uses 1
// instead of faulting.
int out_dim(int in, int ins, int pad0, int pad1, int d, int k, int stride) {
  // Sizes are computed before the checks run, and the output size rows come ahead of the stride
  // rows. A zero stride therefore has to get through this call before its own row can report it.
  return img2col_out_dim(in, ins, pad0, pad1, d, k, stride == 0 ? 1 : stride);
}

// Relies on the three ROI forms being last in pd_form; a sliding form added after F_ROI_MAX would
// be taken for an ROI form.
bool is_roi(int form) { return form >= F_ROI_MAX; }

// Common back end of all the entry points. It takes the record by non-const reference because it
// fills in output_h, output_w and bias_prec itself. The order matters: derived values first, then
// the checks that read them, then the profile and the packing.
void* pd_encode(pd_args& a, cmd_id_node* node) {
  const int form = a.form;
  // ROI encoders have already set their output size, which does not follow from strides and pads,
  // so it must not be recomputed.
  if (!is_roi(form)) {
    a.output_h = out_dim(a.input_h, a.ins_h, a.pad_h_t, a.pad_h_b, a.dh, a.kh, a.stride_h);
    a.output_w = out_dim(a.input_w, a.ins_w, a.pad_w_l, a.pad_w_r, a.dw, a.kw, a.stride_w);
  }
  // Read only by the bias alignment row; no command field carries it. Setting it after the loop
  // would leave that row testing against the zero from initialisation.
  a.bias_prec = a.input_prec == INT8 ? INT32 : a.input_prec;

  if (get_atomic_cmodel_assert_enable())
    for (const pd_check& c : kChecks)
      if (c.line[form] != 0 && (c.when == nullptr || c.when(a)))
        atomic_encoder_check(__FILE__, kFuncName[form], c.line[form], c.text, c.ok(a));

  // ReLU is not a field of its own: it is expressed by switching the EU type. Only F_DW looks at
  // do_relu.
  const uint32_t eu_type =
      form == F_DW && a.do_relu != 0 ? static_cast<uint32_t>(PD_DEPTHWISE_RELU) : kEuType[form];
  // Average and depthwise forms can write a wider type than they read, for example INT32 from
  // INT8, so they are profiled by output type.
  const int profile_prec = (form == F_MAX || form == F_ROI_MAX) ? a.input_prec : a.output_prec;
  // Uses the output size and EU type worked out above, so it cannot move ahead of them.
  const atomic_profile_t profile = atomic_pool_depthwise_get_profile(
      a.input_n, a.input_c, a.output_h, a.output_w, a.kh, a.kw, a.stride_h, a.stride_w,
      static_cast<int>(eu_type), a.output_addr, profile_prec);

  using namespace pd_f;
  // Goes through uint32_t so that a negative int does not sign-extend over 64 bits: -1 becomes
  // 0xFFFFFFFF, not 64 set bits.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Holds one value per field, indexed by the pd_f names in step with kFields. A field that gets
  // no assignment is written as 0.
  uint64_t v[NUM] = {};
  v[KERNEL_ROTATE] = u(a.kernel_rotate);
  v[INPUT_SIGN] = u(a.input_sign);
  v[WEIGHT_SIGN] = u(a.weight_sign);
  v[PAD_MODE_F] = u(a.pad_mode);
  v[KERNEL_IS_CONST] = u(a.kernel_is_const);
  v[BIAS_IS_CONST] = u(a.bias_is_const);
  v[PAD_INS_IS_CONST] = u(a.pad_ins_is_const);
  v[OUTPUT_PREC] = u(a.output_prec);
  v[INPUT_PREC] = u(a.input_prec);
  v[INS_W] = u(a.ins_w);
  v[INS_H] = u(a.ins_h);
  // Dilation is stored minus one, so the checked range 1 to 15 becomes 0 to 14. The ROI forms,
  // with dilation 1, write 0.
  v[DW_M1] = u(a.dw - 1);
  v[DH_M1] = u(a.dh - 1);
  v[PAD_H_T] = u(a.pad_h_t);
  v[PAD_H_B] = u(a.pad_h_b);
  v[PAD_W_L] = u(a.pad_w_l);
  v[PAD_W_R] = u(a.pad_w_r);
  // Strides are stored as given, with no minus one; the ROI forms write 0 here.
  v[STRIDE_W] = u(a.stride_w);
  v[STRIDE_H] = u(a.stride_h);
  v[ROUND_MODE_F] = u(a.round_mode);
  v[BIAS_SIGN] = u(a.bias_sign);
  v[INPUT_N] = u(a.input_n);
  v[INPUT_C] = u(a.input_c);
  v[OUTPUT_H] = u(a.output_h);
  v[OUTPUT_W] = u(a.output_w);
  v[INPUT_H] = u(a.input_h);
  v[INPUT_W] = u(a.input_w);
  v[KH] = u(a.kh);
  v[KW] = u(a.kw);
  v[OUTPUT_ADDR] = a.output_addr;
  v[INPUT_ADDR] = a.input_addr;
  // Holds an address or, when KERNEL_IS_CONST is 1, the constant itself. The same field serves
  // both.
  v[WEIGHT_ADDR] = a.weight_addr;
  v[BIAS_ADDR] = a.bias_addr;
  // Int8 depthwise carries its shift beside the insert value.
  v[INS_CONST_VAL] = form == F_DW && a.input_prec == INT8
                         ? ((a.ins_const_val & 0xffu) | u(a.rshift_num) << 8)
                         : a.ins_const_val;
  v[PAD_INS_ADDR] = a.pad_ins_addr;

  // Eight 64-bit pairs make up the 16 command words passed to the emitter. They must start at zero
  // because the fields are ORed in, and leftover bits would mix with them.
  uint64_t pairs[8] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  return atomic_bdc_emit(node, &profile, "PorD", 1, eu_type, pairs, 16);
}

// Fields common to the three sliding forms.
void set_sliding(pd_args& a, int kh, int kw, int stride_h, int stride_w, int ins_h, int ins_w,
                 int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                 int pad_ins_is_const, int pad_mode) {
  // Every parameter but the record is an int, so the compiler cannot notice two swapped arguments.
  // Callers must keep the order top, bottom, left, right for the pads and height before width
  // elsewhere.
  a.kh = kh, a.kw = kw, a.stride_h = stride_h, a.stride_w = stride_w;
  a.ins_h = ins_h, a.ins_w = ins_w, a.dh = dh, a.dw = dw;
  a.pad_h_t = pad_h_t, a.pad_h_b = pad_h_b, a.pad_w_l = pad_w_l, a.pad_w_r = pad_w_r;
  a.pad_ins_is_const = pad_ins_is_const, a.pad_mode = pad_mode;
}

void set_input(pd_args& a, int form, uint32_t input_addr, uint32_t output_addr, int n, int c, int h,
               int w, int input_sign, int input_prec) {
  // Has to run before set_sliding, because the dilations set at its end would otherwise replace
  // the caller's values with 1.
  a.form = form;
  a.input_addr = input_addr, a.output_addr = output_addr;
  a.input_n = n, a.input_c = c, a.input_h = h, a.input_w = w;
  a.input_sign = input_sign, a.input_prec = input_prec;
  a.dh = a.dw = 1;  // the ROI forms write a zero dilation field
}

}  // namespace

extern "C" void* atomic_max_pooling_gen_cmd(
    uint32_t input_addr, uint32_t pad_ins_addr, uint32_t output_addr, int input_n, int input_c,
    int input_h, int input_w, int kh, int kw, int stride_h, int stride_w, int ins_h, int ins_w,
    int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int pad_ins_is_const,
    uint32_t ins_const_val, int input_sign, int input_prec, int pad_mode, cmd_id_node* node) {
  // Value initialisation matters: the kernel, bias, shift and rounding members that max pooling
  // does not set must go into the command as 0.
  pd_args a{};
  set_input(a, F_MAX, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  set_sliding(a, kh, kw, stride_h, stride_w, ins_h, ins_w, dh, dw, pad_h_t, pad_h_b, pad_w_l,
              pad_w_r, pad_ins_is_const, pad_mode);
  a.pad_ins_addr = pad_ins_addr, a.ins_const_val = ins_const_val;
  // Max pooling picks existing elements, so the type is unchanged; the profile and the OUTPUT_PREC
  // field both rely on this.
  a.output_prec = input_prec;
  return pd_encode(a, node);
}

extern "C" void* atomic_avg_pooling_gen_cmd(
    uint32_t input_addr, uint32_t pad_ins_addr, uint32_t output_addr, int input_n, int input_c,
    int input_h, int input_w, int kh, int kw, int stride_h, int stride_w, int ins_h, int ins_w,
    int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int pad_ins_is_const,
    uint32_t kernel_const_val, uint32_t ins_const_val, int rshift_num, int input_sign,
    int input_prec, int output_prec, int pad_mode, cmd_id_node* node) {
  pd_args a{};
  set_input(a, F_AVG, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  set_sliding(a, kh, kw, stride_h, stride_w, ins_h, ins_w, dh, dw, pad_h_t, pad_h_b, pad_w_l,
              pad_w_r, pad_ins_is_const, pad_mode);
  a.pad_ins_addr = pad_ins_addr, a.ins_const_val = ins_const_val;
  // The multiplier travels in the weight field and is flagged as constant. The kernel address rows
  // have no line for this form, so its value is not tested as an address.
  a.weight_addr = kernel_const_val, a.kernel_is_const = 1;
  // Stored twice on purpose: rshift_num feeds the 0 to 32 range row, while bias_addr is what
  // carries the shift into the command. The packing beside the insert value applies to depthwise
  // only.
  a.rshift_num = rshift_num, a.bias_addr = static_cast<uint32_t>(rshift_num);
  // The rounding mode is fixed for average pooling, whereas depthwise takes it from the caller.
  a.output_prec = output_prec, a.round_mode = ROUND_HALF_UP;
  return pd_encode(a, node);
}

extern "C" void* atomic_depthwise_gen_cmd(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t pad_ins_addr,
    uint32_t output_addr, int input_n, int input_c, int input_h, int input_w, int kh, int kw,
    int stride_h, int stride_w, int ins_h, int ins_w, int dh, int dw, int pad_h_t, int pad_h_b,
    int pad_w_l, int pad_w_r, int kernel_is_const, int bias_is_const, int pad_ins_is_const,
    uint32_t ins_const_val, int kernel_rotate, int rshift_num, int input_sign, int weight_sign,
    int bias_sign, int has_bias, int do_relu, int input_prec, int output_prec, int pad_mode,
    int round_mode, cmd_id_node* node) {
  pd_args a{};
  set_input(a, F_DW, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  set_sliding(a, kh, kw, stride_h, stride_w, ins_h, ins_w, dh, dw, pad_h_t, pad_h_b, pad_w_l,
              pad_w_r, pad_ins_is_const, pad_mode);
  a.pad_ins_addr = pad_ins_addr, a.ins_const_val = ins_const_val;
  a.weight_addr = weight_addr, a.kernel_is_const = kernel_is_const;
  a.kernel_rotate = kernel_rotate, a.weight_sign = weight_sign;
  // Without a bias the command adds the constant 0.
  a.bias_addr = has_bias ? bias_addr : 0;
  // Marking the absent bias as constant also makes its NPU and alignment rows pass. As an address,
  // 0 would fail the NPU row whenever the input lies on any NPU but the first.
  a.bias_is_const = has_bias ? bias_is_const : 1;
  a.bias_sign = has_bias ? bias_sign : 0;
  // With int8 input, pd_encode joins this to the low byte of the insert value: insert value 5 and
  // shift 3 give 0x305. do_relu requires INT8 for both input and output.
  a.rshift_num = rshift_num, a.do_relu = do_relu;
  a.output_prec = output_prec, a.round_mode = round_mode;
  return pd_encode(a, node);
}

extern "C" void* atomic_roi_max_pooling_gen_cmd(uint32_t input_addr, uint32_t roi_addr,
                                                uint32_t output_addr, int input_n, int input_c,
                                                int input_h, int input_w, int output_w, int kh,
                                                int kw, uint32_t roi_fill_val, int input_sign,
                                                int input_prec, cmd_id_node* node) {
  pd_args a{};
  set_input(a, F_ROI_MAX, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  // Only the width comes from the caller. The height is always 1, and no ROI form has a check line
  // for output_h.
  a.output_h = 1, a.output_w = output_w, a.kh = kh, a.kw = kw;
  // The region list must be 8-byte aligned and lie below 1 << 18, that is on NPU 0, even when the
  // input starts on another NPU.
  a.pad_ins_addr = roi_addr, a.bias_addr = roi_fill_val;
  // Flags the fill value in bias_addr as a constant rather than an address.
  a.output_prec = input_prec, a.bias_is_const = 1;
  return pd_encode(a, node);
}

extern "C" void* atomic_roi_avg_pooling_gen_cmd(
    uint32_t input_addr, uint32_t roi_addr, uint32_t output_addr, int input_n, int input_c,
    int input_h, int input_w, int output_w, int kh, int kw, uint32_t kernel_const_val,
    uint32_t roi_fill_val, int input_sign, int input_prec, int output_prec, cmd_id_node* node) {
  pd_args a{};
  set_input(a, F_ROI_AVG, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  a.output_h = 1, a.output_w = output_w, a.kh = kh, a.kw = kw;
  a.pad_ins_addr = roi_addr, a.bias_addr = roi_fill_val;
  // Both operands are immediates here, so the region list is the only address besides input and
  // output.
  a.weight_addr = kernel_const_val, a.kernel_is_const = 1, a.bias_is_const = 1;
  // Int8 input needs INT16 or INT32 here; INT8 output, which sliding average pooling allows, is
  // rejected. Other inputs must keep their type.
  a.output_prec = output_prec;
  return pd_encode(a, node);
}

extern "C" void* atomic_roi_depthwise_gen_cmd(uint32_t input_addr, uint32_t weight_addr,
                                              uint32_t roi_addr, uint32_t output_addr, int input_n,
                                              int input_c, int input_h, int input_w, int output_w,
                                              int kh, int kw, uint32_t roi_fill_val,
                                              int kernel_is_const, int kernel_rotate,
                                              int input_sign, int weight_sign, int input_prec,
                                              int output_prec, cmd_id_node* node) {
  pd_args a{};
  set_input(a, F_ROI_DW, input_addr, output_addr, input_n, input_c, input_h, input_w, input_sign,
            input_prec);
  a.output_h = 1, a.output_w = output_w, a.kh = kh, a.kw = kw;
  a.pad_ins_addr = roi_addr, a.bias_addr = roi_fill_val;
  // weight_addr may be an address or a constant. When kernel_is_const is set, both the same-NPU
  // row and the alignment row pass without looking at it.
  a.weight_addr = weight_addr, a.kernel_is_const = kernel_is_const, a.bias_is_const = 1;
  a.kernel_rotate = kernel_rotate, a.weight_sign = weight_sign;
  // Follows the same output type rules as ROI average pooling. This form takes no shift, bias or
  // ReLU, and those members stay 0.
  a.output_prec = output_prec;
  return pd_encode(a, node);
}
