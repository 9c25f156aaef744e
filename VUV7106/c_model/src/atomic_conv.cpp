// Convolution simulator: decodes a CONV command, stages its operands from
// local memory, runs window extraction and the multiply-accumulate core
// batch by batch and writes the result back under the lane mask.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "atomic_utils.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

// Simulates a convolution command. The registers are decoded into one parameter record, and the
// input precision selects an 8-, 16- or 32-bit path. Each path checks the geometry, reads input,
// old output, kernel, bias and padding values from local memory, and brings the kernel into the
// order its core expects. A shared batch loop then unfolds the input into windows and calls the
// core through a function pointer with a small context of operands. The finished output is written
// back in one piece and dumped if dumping is on.
typedef struct {
  int pad_mode;
  int eu_type;
  bool kernel_rotate, input_sign, weight_sign, bias_sign;
  int input_prec, output_prec;
  bool kernel_is_const, bias_is_const, pad_ins_is_const;
  int ins_w, ins_h;
  int dilation_w, dilation_h;
  int pad_w_l, pad_w_r, pad_h_t, pad_h_b, stride_w, stride_h;
  int input_n, input_c, input_h, input_w, output_c, output_h, output_w, kw, kh;
  uint32_t output_addr, input_addr;
  int input_layout;
  int input_stride[4];
  uint32_t weight_addr, bias_addr;
  uint32_t pad_ins_addr;
  uint32_t ins_const_val;
  uint32_t rshift_num;
  bool result_add;
  bool do_relu;
  uint64_t lane_mask;
  uint32_t atomic_id;
} CONV_PARAM;

// Fills the record from the command's registers; fields are copied raw apart from the dilations,
// which are stored minus one, and the values derived at the end.
void read_conv_reg(const uint32_t* cmd, CONV_PARAM* p) {
  using namespace conv_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  std::memset(p, 0, sizeof(*p));
  p->pad_mode = static_cast<int>(f(PAD_MODE_F));
  p->eu_type =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  p->kernel_rotate = f(KERNEL_ROTATE);
  p->input_sign = f(INPUT_SIGN);
  p->weight_sign = f(WEIGHT_SIGN);
  p->bias_sign = f(BIAS_SIGN);
  p->input_prec = static_cast<int>(f(INPUT_PREC));
  p->output_prec = static_cast<int>(f(OUTPUT_PREC));
  p->kernel_is_const = f(KERNEL_IS_CONST);
  p->bias_is_const = f(BIAS_IS_CONST);
  p->pad_ins_is_const = f(PAD_INS_IS_CONST);
  p->ins_w = static_cast<int>(f(INS_W));
  p->ins_h = static_cast<int>(f(INS_H));
  // The register holds dilation minus one, so a field of 0 means adjacent kernel elements,
  // dilation 1.
  p->dilation_w = static_cast<int>(f(DILATION_W_M1)) + 1;
  p->dilation_h = static_cast<int>(f(DILATION_H_M1)) + 1;
  p->pad_w_l = static_cast<int>(f(PAD_W_L));
  p->pad_w_r = static_cast<int>(f(PAD_W_R));
  p->pad_h_t = static_cast<int>(f(PAD_H_T));
  p->pad_h_b = static_cast<int>(f(PAD_H_B));
  p->stride_w = static_cast<int>(f(STRIDE_W));
  p->stride_h = static_cast<int>(f(STRIDE_H));
  p->input_n = static_cast<int>(f(INPUT_N));
  p->input_c = static_cast<int>(f(INPUT_C));
  p->input_h = static_cast<int>(f(INPUT_H));
  p->input_w = static_cast<int>(f(INPUT_W));
  p->output_c = static_cast<int>(f(OUTPUT_C));
  p->output_h = static_cast<int>(f(OUTPUT_H));
  p->output_w = static_cast<int>(f(OUTPUT_W));
  p->kw = static_cast<int>(f(KW));
  p->kh = static_cast<int>(f(KH));
  p->output_addr = f(OUTPUT_ADDR);
  p->input_addr = f(INPUT_ADDR);
  p->input_layout = static_cast<int>(f(INPUT_LAYOUT));
  p->input_stride[0] = static_cast<int>(f(IN_STRIDE_N));
  p->input_stride[1] = static_cast<int>(f(IN_STRIDE_C));
  p->input_stride[2] = static_cast<int>(f(IN_STRIDE_H));
  p->input_stride[3] = static_cast<int>(f(IN_STRIDE_W));
  p->weight_addr = f(WEIGHT_ADDR);
  p->bias_addr = f(BIAS_ADDR);
  p->pad_ins_addr = f(PAD_INS_ADDR);
  p->ins_const_val = f(INS_CONST_VAL);
  // The same register serves two purposes. The 8-bit path reads it as a padding value or address
  // when eu_type is 0, and as the right shift for other types.
  p->rshift_num = f(PAD_INS_ADDR);
  p->result_add = f(RESULT_ADD);
  p->do_relu = p->eu_type == 2;
  p->lane_mask = get_lane_mask(cmd);
  p->atomic_id = get_cur_atomic_id(cmd, ENGINE_BD);
}

namespace {

// 64-bit parameters widen the extents before they are multiplied, so large tensors do not overflow
// int.
int64_t elems(int64_t a, int64_t b, int64_t c, int64_t d) { return a * b * c * d; }

void read_lmem(int node_idx, void* data, int n, int c, int h, int w, uint32_t addr, int layout,
               const uint32_t* stride, int prec) {
  get_local_mem_tensor_data(data, node_idx, n, c, h, w, addr, layout, stride, prec, false);
}

// The windows and the core assume the output extent that the geometry gives;
// a command that disagrees would make them run past their buffers.
void check_geometry(const CONV_PARAM& p) {
  // Strides come first because the output extents below are derived from them.
  QY_CHECK_ALWAYS(p.stride_h > 0 && p.stride_w > 0, "convolution stride %d x %d", p.stride_h,
                  p.stride_w);
  const int oh =
      img2col_out_dim(p.input_h, p.ins_h, p.pad_h_t, p.pad_h_b, p.dilation_h, p.kh, p.stride_h);
  const int ow =
      img2col_out_dim(p.input_w, p.ins_w, p.pad_w_l, p.pad_w_r, p.dilation_w, p.kw, p.stride_w);
  QY_CHECK_ALWAYS(oh == p.output_h && ow == p.output_w,
                  "convolution output %d x %d does not match its geometry (%d x %d)", p.output_h,
                  p.output_w, oh, ow);
}

// Input of all batches in the command's layout.
template <typename T>
std::vector<T> read_input(int node_idx, const CONV_PARAM& p, int prec) {
  std::vector<T> in(elems(p.input_n, p.input_c, p.input_h, p.input_w));
  uint32_t stride[4];
  for (int i = 0; i < 4; ++i) stride[i] = static_cast<uint32_t>(p.input_stride[i]);
  // Strides are handed over for layout 3 alone; other layouts get a null pointer.
  read_lmem(node_idx, in.data(), p.input_n, p.input_c, p.input_h, p.input_w, p.input_addr,
            p.input_layout, p.input_layout == 3 ? stride : nullptr, prec);
  return in;
}

// Output buffer: 4 bytes reserved per element whatever the precision; with
// result_add it starts from the old output.
std::vector<uint8_t> start_output(int node_idx, const CONV_PARAM& p) {
  std::vector<uint8_t> out(elems(p.input_n, p.output_c, p.output_h, p.output_w) * 4, 0);
  // Without accumulation the buffer stays zero. With it, the old values are packed at the output
  // precision from the start of the buffer, which is where the batch loop places its results too.
  if (p.result_add)
    read_lmem(node_idx, out.data(), p.input_n, p.output_c, p.output_h, p.output_w, p.output_addr, 0,
              nullptr, p.output_prec);
  return out;
}

// Elements are taken packed at the output precision, so for narrower outputs the spare bytes at
// the buffer's end are not used.
void write_output(int node_idx, const CONV_PARAM& p, const std::vector<uint8_t>& out) {
  set_local_mem_tensor_data(out.data(), node_idx, p.input_n, p.output_c, p.output_h, p.output_w,
                            p.output_addr, 0, nullptr, p.output_prec, p.lane_mask, true, false);
}

void dump_io(const CONV_PARAM& p, const char* suffix, const void* in, int in_prec, bool in_signed,
             const void* out, int out_prec, bool out_signed) {
  // Callers invoke this after every convolution; the switch is tested here, before any name is
  // built.
  if (!get_save_atomic_io_enable()) return;
  char name[96];
  std::snprintf(name, sizeof(name), "BD_%u%s_i", p.atomic_id, suffix);
  save_data_to_file(name, in, static_cast<int>(elems(p.input_n, p.input_c, p.input_h, p.input_w)),
                    static_cast<PREC>(in_prec), in_signed);
  std::snprintf(name, sizeof(name), "BD_%u%s_o", p.atomic_id, suffix);
  save_data_to_file(name, out,
                    static_cast<int>(elems(p.input_n, p.output_c, p.output_h, p.output_w)),
                    static_cast<PREC>(out_prec), out_signed);
}

// Reverses each run of khw elements of `width` lanes: the kernel turned by
// 180 degrees.
template <typename T>
void rotate_kernel(std::vector<T>& k, int64_t runs, int64_t khw, int64_t width) {
  // Reversing the row-major list of positions flips height and width together. For a 3 x 3 kernel,
  // position 1 (row 0, column 1) trades places with 7 (row 2, column 1), and position 4 stays.
  // Elements inside a group of `width` move as a block, so channels keep their lanes.
  for (int64_t r = 0; r < runs; ++r) {
    T* base = k.data() + r * khw * width;
    for (int64_t a = 0, b = khw - 1; a < b; ++a, --b)
      for (int64_t t = 0; t < width; ++t) std::swap(base[a * width + t], base[b * width + t]);
  }
}

// Runs the part common to all precisions. The core is a plain function pointer and ctx an untyped
// one, so the lambdas passed in must capture nothing, and ctx must point to the type that this
// particular core casts it to.
template <typename T>
void run_batches(const CONV_PARAM& p, const std::vector<T>& in, const T* pad_ins,
                 std::vector<uint8_t>& out, int out_size,
                 void (*core)(const CONV_PARAM&, const T*, uint8_t*, const void*),
                 const void* ctx) {
  // Values in one window: every input channel over all kernel positions.
  const int64_t K = static_cast<int64_t>(p.input_c) * p.kh * p.kw;
  // The windows' buffer is kept for the thread's next command: taken fresh
  // each time, a large one cost a page fault per page and an unmap. img2col
  // writes every element of it (the geometry was checked), so what an
  // earlier command left is never read.
  thread_local std::vector<T> kept;
  const size_t count = static_cast<size_t>(K * p.output_h * p.output_w);
  // The buffer only grows, so it may be longer than this command needs; use count, not
  // kept.size(), for the valid part.
  if (kept.size() < count) {
    std::vector<T>().swap(kept);  // grown without copying the old windows
    kept.resize(count);
  }
  T* const windows = kept.data();
  const int64_t in_batch = elems(1, p.input_c, p.input_h, p.input_w);
  // In bytes, unlike in_batch, which counts elements of T: the output is a byte buffer whose
  // element size depends on the output precision.
  const int64_t out_batch = elems(1, p.output_c, p.output_h, p.output_w) * out_size;
  // The windows are overwritten for each batch, so the core has to finish with them before the
  // next round.
  for (int b = 0; b < p.input_n; ++b) {
    img2col<T>(in.data() + b * in_batch, p.input_c, p.input_h, p.input_w, p.pad_h_t, p.pad_h_b,
               p.pad_w_l, p.pad_w_r, p.ins_h, p.ins_w, pad_ins, p.stride_h, p.stride_w,
               p.dilation_h, p.dilation_w, p.kh, p.kw, static_cast<PAD_MODE>(p.pad_mode),
               windows);
    core(p, windows, out.data() + b * out_batch, ctx);
  }
}

// Operands for the 8-bit core. The pointers are borrowed from vectors local to
// atomic_conv_binary8, which outlive the batch loop.
struct quant_ctx {
  const int32_t* kernel;
  const int16_t* bias;
  int has_bias, relu, rshift, bias_sign, result_sign;
};

// The kernel is untyped because the 16-bit and 32-bit paths share this context; the core receives
// the input precision alongside it.
struct float_ctx {
  const void* kernel;
  const float* bias;
};

// 8-bit path with two modes. For eu_type 0 the bias fields hold a zero point that is subtracted
// from the weights, and no bias, relu or shift is applied. For other types they hold a 16-bit
// bias, and the shift and optional relu take effect.
void atomic_conv_binary8(int node_idx, CONV_PARAM p) {
  check_geometry(p);
  const std::vector<uint8_t> in = read_input<uint8_t>(node_idx, p, INT8);
  std::vector<uint8_t> out = start_output(node_idx, p);
  const int oc = p.output_c, ic = p.input_c, khw = p.kh * p.kw;

  std::vector<int32_t> kernel(static_cast<size_t>(oc) * ic * khw);
  // Weights are widened to 32 bits by their own sign flag: 0xFF becomes -1 or 255.
  auto widen = [&p](uint8_t v) { return p.weight_sign ? int32_t(int8_t(v)) : int32_t(v); };
  if (p.kernel_is_const) {
    // A constant kernel sits in the weight address field, of which the low byte is used.
    std::fill(kernel.begin(), kernel.end(), widen(static_cast<uint8_t>(p.weight_addr)));
  } else {
    // 64 input channels per row, one row per (channel group, kernel position).
    const int groups = (ic + 63) / 64;
    std::vector<uint8_t> raw(static_cast<size_t>(oc) * groups * khw * 64);
    read_lmem(node_idx, raw.data(), 1, oc, groups * khw, 64, p.weight_addr, 0, nullptr, INT8);
    // Unpacks the rows into output channel, input channel, position order. With 70 input channels
    // and 9 positions there are two groups; channel 65 at position 2 lies in row 1 * 9 + 2 = 11,
    // lane 1.
    for (int o = 0; o < oc; ++o)
      for (int c = 0; c < ic; ++c)
        for (int q = 0; q < khw; ++q)
          kernel[(static_cast<size_t>(o) * ic + c) * khw + q] =
              widen(raw[((static_cast<size_t>(o) * groups + c / 64) * khw + q) * 64 + c % 64]);
  }
  if (p.kernel_rotate) rotate_kernel(kernel, static_cast<int64_t>(oc) * ic, khw, 1);

  std::vector<int16_t> bias(oc, 0);
  // Two entries per input channel, the padding value and then the insertion value. They stay zero
  // when eu_type is not 0, because that mode uses the register as a shift.
  std::vector<uint8_t> pad_ins(static_cast<size_t>(ic) * 2, 0);
  // Zero-initialised, so the zero-point mode can leave has_bias, relu and rshift unset and have
  // them off.
  quant_ctx q{};
  if (p.eu_type == 0) {
    // Filled with the constant first; if the zero points live in memory, the read replaces the
    // whole vector.
    std::vector<uint8_t> kzp(oc, static_cast<uint8_t>(p.bias_addr));
    if (!p.bias_is_const)
      read_lmem(node_idx, kzp.data(), 1, oc, 1, 1, p.bias_addr, 1, nullptr, INT8);
    for (int o = 0; o < oc; ++o) {
      const int32_t zp = p.bias_sign ? int32_t(int8_t(kzp[o])) : int32_t(kzp[o]);
      // One zero point covers all weights of its output channel. The difference can leave the
      // 8-bit range, for instance 0 - 255 = -255, which is why the kernel is kept in 32 bits.
      for (int64_t k = 0; k < static_cast<int64_t>(ic) * khw; ++k)
        kernel[o * static_cast<int64_t>(ic) * khw + k] -= zp;
    }
    if (p.pad_ins_is_const) {
      for (int c = 0; c < ic; ++c) {
        pad_ins[2 * c] = static_cast<uint8_t>(p.pad_ins_addr);
        pad_ins[2 * c + 1] = static_cast<uint8_t>(p.ins_const_val);
      }
    } else {
      read_lmem(node_idx, pad_ins.data(), 1, ic, 1, 2, p.pad_ins_addr, 1, nullptr, INT8);
    }
    q.bias_sign = p.bias_sign;
    // Unsigned operands still give a signed result if a zero point may be nonzero: weight 3 minus
    // zero point 5 is -2. Zero points in memory are not inspected and count as possibly nonzero.
    q.result_sign =
        p.input_sign || p.weight_sign || p.bias_sign || !p.bias_is_const || p.bias_addr != 0;
  } else {
    if (p.bias_is_const)
      std::fill(bias.begin(), bias.end(), static_cast<int16_t>(p.bias_addr & 0xFFFF));
    else
      read_lmem(node_idx, bias.data(), 1, oc, 1, 1, p.bias_addr, 1, nullptr, INT16);
    // Only a constant zero switches the bias off; one read from memory is applied even if all its
    // values are 0.
    q.has_bias = !(p.bias_is_const && p.bias_addr == 0);
    q.relu = p.do_relu;
    q.rshift = static_cast<int>(p.rshift_num);
    q.bias_sign = p.bias_sign;
    q.result_sign = p.input_sign || p.weight_sign || p.bias_sign;
  }
  // Set after the vectors have been filled; resizing either of them between here and the batch
  // loop would leave these pointers dangling.
  q.kernel = kernel.data();
  q.bias = bias.data();

  run_batches<uint8_t>(
      p, in, pad_ins.data(), out, get_bytesize(static_cast<PREC>(p.output_prec)),
      [](const CONV_PARAM& pp, const uint8_t* win, uint8_t* o, const void* ctx) {
        const quant_ctx& c = *static_cast<const quant_ctx*>(ctx);
        conv_core_quant(win, c.kernel, o, c.bias, static_cast<PREC>(pp.output_prec), pp.input_c,
                        pp.output_c, pp.output_h, pp.output_w, pp.kh, pp.kw, c.has_bias,
                        pp.result_add, c.relu, c.rshift, pp.input_sign, c.bias_sign, c.result_sign);
      },
      &q);
  write_output(node_idx, p, out);
  dump_io(p, "_CONV8", in.data(), INT8, p.input_sign, out.data(), p.output_prec, q.result_sign);
}

// One float per output channel, used by both floating-point paths.
std::vector<float> read_float_bias(int node_idx, const CONV_PARAM& p) {
  std::vector<float> bias(p.output_c);
  if (p.bias_is_const) {
    float v;
    // The register holds the float's bit pattern, not an integer to convert: 0x3F800000 means 1.0.
    std::memcpy(&v, &p.bias_addr, 4);
    std::fill(bias.begin(), bias.end(), v);
  } else {
    read_lmem(node_idx, bias.data(), 1, p.output_c, 1, 1, p.bias_addr, 1, nullptr, FP32);
  }
  return bias;
}

// Adapter from the batch loop's signature to the core's. Windows arrive untyped, so input_prec has
// to describe the type they were built with.
void float_core(const CONV_PARAM& p, const void* win, uint8_t* out, const void* ctx) {
  const float_ctx& c = *static_cast<const float_ctx*>(ctx);
  conv_core_float(win, c.kernel, out, c.bias, p.input_c, p.output_c, p.output_h, p.output_w, p.kh,
                  p.kw, p.result_add, static_cast<PREC>(p.input_prec),
                  static_cast<PREC>(p.output_prec));
}

// Serves both FP16 and BFP16: elements travel as raw 16-bit patterns and p.input_prec tells the
// reads and the core how to take them.
void atomic_conv_binary16(int node_idx, CONV_PARAM p) {
  check_geometry(p);
  const std::vector<uint16_t> in = read_input<uint16_t>(node_idx, p, p.input_prec);
  std::vector<uint8_t> out = start_output(node_idx, p);
  // Input channels are rounded up to whole rows of 32, so 40 channels take two groups per kernel
  // position.
  const int oc = p.output_c, ic = p.input_c, khw = p.kh * p.kw, groups = (ic + 31) / 32;

  // Kept in the engine's layout: 32 input channels per row.
  std::vector<uint16_t> kernel(static_cast<size_t>(oc) * groups * khw * 32);
  if (p.kernel_is_const)
    std::fill(kernel.begin(), kernel.end(), static_cast<uint16_t>(p.weight_addr));
  else
    read_lmem(node_idx, kernel.data(), 1, oc, groups * khw, 32, p.weight_addr, 0, nullptr,
              p.input_prec);
  // Whole rows of 32 lanes are swapped within a channel group, so a weight changes position but
  // not its input channel.
  if (p.kernel_rotate) rotate_kernel(kernel, static_cast<int64_t>(oc) * groups, khw, 32);

  // The bias is 32-bit float even though input and kernel are 16-bit.
  const std::vector<float> bias = read_float_bias(node_idx, p);
  std::vector<uint16_t> pad_ins(static_cast<size_t>(ic) * 2);
  if (p.pad_ins_is_const) {
    for (int c = 0; c < ic; ++c) {
      pad_ins[2 * c] = static_cast<uint16_t>(p.pad_ins_addr);
      pad_ins[2 * c + 1] = static_cast<uint16_t>(p.ins_const_val);
    }
  } else {
    read_lmem(node_idx, pad_ins.data(), 1, ic, 1, 2, p.pad_ins_addr, 1, nullptr, p.input_prec);
  }
  // Both vectors must stay alive and unresized until the batch loop returns, as the context holds
  // bare pointers.
  const float_ctx ctx{kernel.data(), bias.data()};
  run_batches<uint16_t>(
      p, in, pad_ins.data(), out, get_bytesize(static_cast<PREC>(p.output_prec)),
      [](const CONV_PARAM& pp, const uint16_t* win, uint8_t* o, const void* c) {
        float_core(pp, win, o, c);
      },
      &ctx);
  write_output(node_idx, p, out);
  dump_io(p, "_CONV16", in.data(), p.input_prec, true, out.data(), p.output_prec, true);
}

// 32-bit path. Unlike the 16-bit one, its kernel is dense, with all positions of one input channel
// next to each other.
void atomic_conv_binary32(int node_idx, CONV_PARAM p) {
  check_geometry(p);
  const std::vector<float> in = read_input<float>(node_idx, p, FP32);
  std::vector<uint8_t> out = start_output(node_idx, p);
  const int oc = p.output_c, ic = p.input_c, khw = p.kh * p.kw;

  std::vector<float> kernel(static_cast<size_t>(oc) * ic * khw);
  if (p.kernel_is_const) {
    float v;
    std::memcpy(&v, &p.weight_addr, 4);
    std::fill(kernel.begin(), kernel.end(), v);
  } else {
    read_lmem(node_idx, kernel.data(), 1, oc, ic, khw, p.weight_addr, 1, nullptr, p.input_prec);
  }
  // With a dense kernel each input channel is its own run, so single elements are swapped, hence
  // width 1.
  if (p.kernel_rotate) rotate_kernel(kernel, static_cast<int64_t>(oc) * ic, khw, 1);

  const std::vector<float> bias = read_float_bias(node_idx, p);
  std::vector<float> pad_ins(static_cast<size_t>(ic) * 2);
  if (p.pad_ins_is_const) {
    float pad, ins;
    // As with the bias, the constants are bit patterns of floats and are copied, not converted.
    std::memcpy(&pad, &p.pad_ins_addr, 4);
    std::memcpy(&ins, &p.ins_const_val, 4);
    for (int c = 0; c < ic; ++c) pad_ins[2 * c] = pad, pad_ins[2 * c + 1] = ins;
  } else {
    read_lmem(node_idx, pad_ins.data(), 1, ic, 1, 2, p.pad_ins_addr, 1, nullptr, FP32);
  }
  const float_ctx ctx{kernel.data(), bias.data()};
  run_batches<float>(
      p, in, pad_ins.data(), out, get_bytesize(static_cast<PREC>(p.output_prec)),
      [](const CONV_PARAM& pp, const float* win, uint8_t* o, const void* c) {
        float_core(pp, win, o, c);
      },
      &ctx);
  write_output(node_idx, p, out);
  dump_io(p, "_CONV32", in.data(), FP32, true, out.data(), FP32, true);
}

}  // namespace

// Entry point: the input precision alone picks the path. Precisions outside the cases return
// without touching local memory.
extern "C" void atomic_conv(int node_idx, const uint32_t* cmd) {
  CONV_PARAM p;
  read_conv_reg(cmd, &p);
  switch (p.input_prec) {
    case INT8:
      atomic_conv_binary8(node_idx, p);
      break;
    case FP32:
      atomic_conv_binary32(node_idx, p);
      break;
    case FP16:
    case BFP16:
      atomic_conv_binary16(node_idx, p);
      break;
    default:
      break;
  }
}
