// Sliding-window depthwise convolution: each channel's plane meets its own
// kh x kw kernel and bias; windows come from img2col as in pooling.
#include <algorithm>
#include <cstring>
#include <vector>

#include "atomic_pooling_depthwise.h"
#include "atomic_utils.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"

// Decodes a depthwise command into one parameter block and computes the convolution one channel
// plane at a time. The entry point reads the registers, splits the int8 shift from the insert
// value, and picks the template instantiation by input precision. The template stages input,
// kernel, bias and pad values in host vectors, gathers windows chunk by chunk through img2col, and
// passes them to the integer or float core. The finished tensor is stored once, after the last
// plane.
typedef struct {
  uint32_t input_addr, weight_addr, bias_addr, pad_ins_addr, output_addr;
  int input_n, input_c, input_h, input_w, output_h, output_w, kh, kw;
  int stride_h, stride_w, ins_h, ins_w;
  int dh, dw;
  int pad_h_t, pad_h_b, pad_w_l, pad_w_r;
  bool kernel_is_const, bias_is_const, pad_ins_is_const;
  // These share their registers with weight_addr, bias_addr and pad_ins_addr. The matching
  // is_const flag tells whether the bits are a value or an address.
  uint32_t kernel_val;
  uint32_t bias_val;
  uint32_t pad_val;
  uint32_t ins_val;
  bool kernel_rotate;
  // Stays zero from the decoder's memset unless the input is INT8, where atomic_depthwise fills it
  // from the upper part of ins_val.
  int rshift_num;
  bool input_sign, weight_sign, bias_sign;
  PREC input_prec, output_prec;
  PAD_MODE pad_mode;
  ROUND_MODE round_mode;
  bool relu;
  uint64_t lane_mask;
  bool has_bias;
} DEPTHWISE_PARAM;

void read_depthwise_reg(const uint32_t* cmd, DEPTHWISE_PARAM* p) {
  using namespace pd_f;
  auto f = [cmd](id i) { return pd_stage::pd_field(cmd, i); };
  const uint32_t eu =
      static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  atomic_encoder_check(__FILE__, __func__, 99,
                       "eu_type == PD_DEPTHWISE || eu_type == PD_DEPTHWISE_RELU",
                       eu == PD_DEPTHWISE || eu == PD_DEPTHWISE_RELU);
  // Clearing comes first because read_sliding_shape and the assignments below fill the block piece
  // by piece, and rshift_num is not set in this function at all.
  std::memset(p, 0, sizeof(*p));
  p->input_addr = f(INPUT_ADDR);
  p->weight_addr = f(WEIGHT_ADDR);
  p->bias_addr = f(BIAS_ADDR);
  p->pad_ins_addr = f(PAD_INS_ADDR);
  p->output_addr = f(OUTPUT_ADDR);
  pd_stage::read_sliding_shape(cmd, p);
  p->kernel_is_const = f(KERNEL_IS_CONST);
  p->bias_is_const = f(BIAS_IS_CONST);
  p->pad_ins_is_const = f(PAD_INS_IS_CONST);
  p->kernel_val = f(WEIGHT_ADDR);
  p->bias_val = f(BIAS_ADDR);
  p->pad_val = f(PAD_INS_ADDR);
  p->ins_val = f(INS_CONST_VAL);
  p->kernel_rotate = f(KERNEL_ROTATE);
  p->input_sign = f(INPUT_SIGN);
  p->weight_sign = f(WEIGHT_SIGN);
  p->bias_sign = f(BIAS_SIGN);
  p->input_prec = static_cast<PREC>(f(INPUT_PREC));
  p->output_prec = static_cast<PREC>(f(OUTPUT_PREC));
  p->pad_mode = static_cast<PAD_MODE>(f(PAD_MODE_F));
  // Sixteen bits from the round-mode position; the short form fills three.
  p->round_mode =
      static_cast<ROUND_MODE>(get_reg_id_val(cmd, REG_ID_VAL(16, kFields[ROUND_MODE_F].long_bit)));
  p->relu = eu == PD_DEPTHWISE_RELU;
  p->lane_mask = get_lane_mask(cmd);
  p->has_bias = true;
}

namespace {

// T: element pattern of the input; K: kernel element (int32 for int8).
template <typename T, typename K>
void run_depthwise(int node_idx, const DEPTHWISE_PARAM& p) {
  // Geometry and limits are checked before the shape sizes a buffer or addresses local memory.
  pd_stage::check_sliding_geometry(p.input_h, p.input_w, p.output_h, p.output_w, p.kh, p.kw,
                                   p.stride_h, p.stride_w, p.ins_h, p.ins_w, p.dh, p.dw, p.pad_h_t,
                                   p.pad_h_b, p.pad_w_l, p.pad_w_r);
  pd_stage::check_command_limits(p.input_n, p.input_c, p.input_h, p.input_w, p.output_h, p.output_w,
                                 p.kh, p.kw, p.input_addr, p.input_prec, p.output_addr,
                                 p.output_prec);
  const bool int8 = sizeof(T) == 1;
  const int c = p.input_c;
  const int64_t khw = static_cast<int64_t>(p.kh) * p.kw;
  const int64_t plane_in = static_cast<int64_t>(p.input_h) * p.input_w;
  const int64_t plane_out = static_cast<int64_t>(p.output_h) * p.output_w;
  const int64_t planes = static_cast<int64_t>(p.input_n) * c;
  std::vector<T> in(static_cast<size_t>(planes * plane_in));
  get_local_mem_tensor_data(in.data(), node_idx, p.input_n, c, p.input_h, p.input_w, p.input_addr,
                            0, nullptr, p.input_prec, false);
  const std::vector<K> kernel =
      pd_stage::stage_kernel<K>(node_idx, c, p.kh, p.kw, p.kernel_is_const, p.weight_addr,
                                p.kernel_rotate, p.weight_sign, p.input_prec);
  // Bias is held as 32-bit patterns for every precision, so the loop below can index one vector. A
  // constant is repeated for all channels; a 16-bit constant keeps its low half, and 16-bit values
  // from memory are zero-extended as bit patterns, not converted.
  std::vector<uint32_t> bias(static_cast<size_t>(c));
  if (p.bias_is_const) {
    const uint32_t b = int8 || p.input_prec == FP32 ? p.bias_val : (p.bias_val & 0xffffu);
    for (uint32_t& v : bias) v = b;
  } else if (int8 || p.input_prec == FP32) {
    get_local_mem_tensor_data(bias.data(), node_idx, 1, c, 1, 1, p.bias_addr, 1, nullptr,
                              int8 ? INT32 : FP32, false);
  } else {
    std::vector<uint16_t> b16(static_cast<size_t>(c));
    get_local_mem_tensor_data(b16.data(), node_idx, 1, c, 1, 1, p.bias_addr, 1, nullptr,
                              p.input_prec, false);
    for (int i = 0; i < c; ++i) bias[i] = b16[i];
  }
  // Two values per channel, which is why the window step below starts at pad_ins.data() + 2 * ch.
  const std::vector<T> pad_ins = pd_stage::pad_ins_pairs<T>(
      node_idx, c, p.pad_ins_is_const, p.pad_ins_addr, p.pad_val, p.ins_val, p.input_prec);
  // Gathering a plane in chunks bounds the window buffer at chunk * khw elements instead of
  // plane_out * khw.
  const int64_t chunk = pd_stage::window_chunk(plane_out, khw);
  std::vector<T> window(static_cast<size_t>(chunk * khw));
  // Sized for the widest element, four bytes. Results are packed at out_size, so a 2-byte output
  // fills just the first half.
  std::vector<uint8_t> out(static_cast<size_t>(planes * plane_out * 4));
  const int out_size = int8 ? get_bytesize(p.output_prec) : static_cast<int>(sizeof(T));
  for (int64_t i = 0; i < planes; ++i) {
    // Planes run through the channels of one image before the next: with c=3, plane 7 is image 2,
    // channel 1. Kernel, bias and pad values depend on the channel alone and are reused across
    // images.
    const int ch = static_cast<int>(i % c);
    // The plane's windows in chunks of output positions.
    for (int64_t q = 0; q < plane_out; q += chunk) {
      // The last chunk may be short: plane_out=10 with chunk=4 runs 4, 4 and 2 positions.
      const int positions = static_cast<int>(std::min(chunk, plane_out - q));
      img2col<T>(in.data() + i * plane_in, 1, p.input_h, p.input_w, p.pad_h_t, p.pad_h_b, p.pad_w_l,
                 p.pad_w_r, p.ins_h, p.ins_w, pad_ins.data() + 2 * ch, p.stride_h, p.stride_w, p.dh,
                 p.dw, p.kh, p.kw, p.pad_mode, window.data(), q, q + positions);
      uint8_t* o = out.data() + (i * plane_out + q) * out_size;
      // The integer core takes the shift, rounding mode and signs, and writes output_prec
      // elements. The float core gets the input precision and writes elements as wide as T.
      if (int8) {
        depthwise_core_quant(reinterpret_cast<const uint8_t*>(window.data()),
                             reinterpret_cast<const int32_t*>(kernel.data()) + ch * khw, o, true,
                             static_cast<int>(bias[ch]), 1, positions, p.kh, p.kw, p.rshift_num,
                             p.round_mode, p.output_prec, p.input_sign, p.weight_sign, p.bias_sign,
                             p.relu, false);
      } else {
        // The 16-bit cores read the bias as a 16-bit pattern.
        const uint16_t b16 = static_cast<uint16_t>(bias[ch]);
        // The 16-bit value is copied to its own variable so the pointer addresses the right two
        // bytes on any host byte order.
        const void* b =
            sizeof(T) == 2 ? static_cast<const void*>(&b16) : static_cast<const void*>(&bias[ch]);
        depthwise_core_float(window.data(), kernel.data() + ch * khw, o, true, b, 1, positions,
                             p.kh, p.kw, p.input_prec);
      }
    }
  }
  set_local_mem_tensor_data(out.data(), node_idx, p.input_n, c, p.output_h, p.output_w,
                            p.output_addr, 0, nullptr, p.output_prec, p.lane_mask, true, false);
}

}  // namespace

// The kernel is staged as int32 here although the input is bytes, because the integer core reads
// its weights through an int32 pointer.
void atomic_depthwise_binary8(int node_idx, DEPTHWISE_PARAM p) {
  run_depthwise<uint8_t, int32_t>(node_idx, p);
}
void atomic_depthwise_binary16(int node_idx, DEPTHWISE_PARAM p) {
  run_depthwise<uint16_t, uint16_t>(node_idx, p);
}
void atomic_depthwise_binary32(int node_idx, DEPTHWISE_PARAM p) {
  run_depthwise<uint32_t, uint32_t>(node_idx, p);
}

extern "C" void atomic_depthwise(int node_idx, const uint32_t* cmd) {
  DEPTHWISE_PARAM p;
  read_depthwise_reg(cmd, &p);
  switch (p.input_prec) {
    case INT8:
      // The int8 command carries its shift beside the insert value.
      p.rshift_num = static_cast<int>((p.ins_val >> 8) & 0xffu);
      p.ins_val &= 0xffu;
      atomic_depthwise_binary8(node_idx, p);
      break;
    case FP32:
      atomic_depthwise_binary32(node_idx, p);
      break;
    case FP16:
    case BFP16:
      atomic_depthwise_binary16(node_idx, p);
      break;
    default:
      // An unsupported precision fails the check, and no output is written.
      atomic_encoder_check(__FILE__, __func__, 561, "0", false);
      break;
  }
}
