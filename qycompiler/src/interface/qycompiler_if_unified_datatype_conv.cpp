// Convolution, fully connected and deconvolution builders of the unified
// family. A float input gives one float layer. An 8-bit input gives an
// integer layer with a right shift r, followed by the layers that apply the
// rest of the output scale s: a multiply-shift (low precision), a float
// multiply (high precision and asymmetric), or weights divided beforehand
// (weight approximation). Zero points of 128 are moved in and out with
// constant additions so that the integer layer sees signed operands.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "conv_predicates.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_unified_records.h"
#include "qycompiler_unified_rescale.h"

namespace qycompiler {

namespace {

// These types take the single float layer in the unified entries; other input types go on to the
// 8-bit constructions, which do their own type checks.
bool is_float_input(DATA_TYPE_T t) {
  return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16;
}

// "add_conv_layer_Asym 'y'": the entry and the output it writes.
std::string conv_label(const char* entry, const DataInfo& output) {
  return std::string(entry) + " '" + (output.name != nullptr ? output.name : "") + "'";
}

// The records every 8-bit construction reads: 4-D input, output and weight
// with data, a bias with data for each output channel when there is one.
void check_conv_records(const DataInfo& in, const DataInfo& out, const DataInfo& w,
                        const DataInfo& b, bool have_bias, const char* entry) {
  check_unified_record(in, "input", entry);
  check_unified_record(out, "output", entry);
  check_unified_record(w, "weight", entry);
  const std::string label = conv_label(entry, out);
  // Later steps index shape[1] of the output and all four weight dimensions without looking at dim
  // again, so this check has to come before them.
  QY_ASSERT(in.dim == 4 && out.dim == 4 && w.dim == 4,
            "%s: input, output and weight must be 4-D, got %d, %d and %d dims", label.c_str(),
            in.dim, out.dim, w.dim);
  QY_ASSERT(w.data != nullptr, "%s: the weight '%s' has no data", label.c_str(), w.name);
  if (have_bias) {
    QY_ASSERT(b.data != nullptr && b.name != nullptr, "%s: the bias has no name or no data",
              label.c_str());
  }
}

void check_8bit_input(const DataInfo& in, const DataInfo& w, const std::string& label) {
  QY_ASSERT(in.data_type == DTYPE_INT8 || in.data_type == DTYPE_UINT8,
            "%s: input data type %d, the 8-bit constructions take INT8 or UINT8", label.c_str(),
            in.data_type);
  QY_ASSERT(w.data_type == DTYPE_INT8 || w.data_type == DTYPE_UINT8,
            "%s: weight data type %d, the 8-bit constructions take INT8 or UINT8 weights",
            label.c_str(), w.data_type);
}

// A zero point must be a value its operand can hold: 0..255 for UINT8, -128..127 otherwise. So 128
// passes for UINT8 and is refused for INT8.
void check_zp_range(int zp, DATA_TYPE_T dtype, const char* what, const std::string& label) {
  const int lo = dtype == DTYPE_UINT8 ? 0 : -128;
  const int hi = dtype == DTYPE_UINT8 ? 255 : 127;
  QY_ASSERT(zp >= lo && zp <= hi, "%s: %s zero point %d is outside %d..%d of its %s operand",
            label.c_str(), what, zp, lo, hi, dtype == DTYPE_UINT8 ? "UINT8" : "INT8");
}

// The zero points of the input, the weight (one per output channel) and the
// output; the input's is checked against `izp_type`.
struct unified_zero_points {
  int izp;
  // Has one entry per output channel, even when the caller gave a single value for the layer.
  std::vector<int> wzp;
  int ozp;
};

// The three arrays are read by position: input, weight, output. Of the input and output arrays
// just the first value counts. The output must already be known to be 4-D, as the channel count is
// its dimension 1.
unified_zero_points read_conv_zps(const QyConvParam& p, const DataInfo& out, const DataInfo& w,
                                  DATA_TYPE_T izp_type, const std::string& label) {
  const qycompiler::QyQuantizeInfo& q = p.quantize_info;
  QY_ASSERT(q.zero_point_num >= 3 && q.zero_point != nullptr,
            "%s: %d zero-point arrays given, 3 needed (input, weight, output)", label.c_str(),
            q.zero_point_num);
  for (int i = 0; i < 3; ++i) {
    QY_ASSERT(q.zero_point[i].size >= 1 && q.zero_point[i].data != nullptr,
              "%s: zero-point array %d is empty", label.c_str(), i);
  }
  const int oc = out.shape[1];
  const QyIntArray& wz = q.zero_point[1];
  QY_ASSERT(wz.size == 1 || wz.size == oc,
            "%s: %d weight zero points, 1 or one per output channel (%d) expected", label.c_str(),
            wz.size, oc);
  unified_zero_points z;
  z.izp = q.zero_point[0].data[0];
  z.ozp = q.zero_point[2].data[0];
  check_zp_range(z.izp, izp_type, "input", label);
  z.wzp.resize(static_cast<size_t>(oc));
  for (int c = 0; c < oc; ++c) {
    // A single weight zero point is repeated for each channel, so later code can index by channel
    // without asking which form was given: one value 128 with 3 channels gives 128, 128, 128.
    z.wzp[static_cast<size_t>(c)] = wz.data[wz.size == 1 ? 0 : c];
    check_zp_range(z.wzp[static_cast<size_t>(c)], w.data_type, "weight", label);
  }
  return z;
}

// A constant binary with the scalar as the right operand.
void scalar_op(qycompiler_net* net, const std::string& in, const std::string& out,
               const std::vector<int>& shape, float value, int op, DATA_TYPE_T in_type,
               DATA_TYPE_T const_type, DATA_TYPE_T out_type, bool requant_lists) {
  // Scale 1 and shift 0 for each of the two operands leave the integer values unscaled. The float
  // operations pass empty lists instead.
  const std::vector<int> scales = requant_lists ? std::vector<int>{1, 1} : std::vector<int>{};
  const std::vector<int> shifts = requant_lists ? std::vector<int>{0, 0} : std::vector<int>{};
  qycompiler_net_inf_const_binary(in.c_str(), out.c_str(), shape.data(),
                                  static_cast<int>(shape.size()), value, op, 0, net,
                                  {in_type, const_type}, out_type, scales, shifts);
}

// Writes back to the tensor it reads, so the order of float_op calls on one name is the order of
// the arithmetic.
void float_op(qycompiler_net* net, const std::string& name, const std::vector<int>& shape,
              float value, int op) {
  scalar_op(net, name, name, shape, value, op, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, false);
}

void relu_in_place(void* handle, const DataInfo& like, const std::string& name, DATA_TYPE_T dtype) {
  // The record holds only a pointer to its name, so a local string keeps the characters alive
  // through the call. The shape comes from `like`; name and type are replaced because the tensor
  // may be an intermediate one.
  std::string storage = name;
  DataInfo r = like;
  r.name = &storage[0];
  r.data_type = dtype;
  add_relu_layer_unified(handle, 0.0f, 0.0f, r, r);
}

void float_relu_in_place(qycompiler_net* net, const std::string& name,
                         const std::vector<int>& shape) {
  std::vector<int> out_shape = shape;
  qycompiler_net_inf_relu(shape, out_shape, name, name, 0.0f, 0.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
}

void convert_to(qycompiler_net* net, const std::vector<int>& shape, const std::string& in,
                const std::string& out, DATA_TYPE_T from, DATA_TYPE_T to) {
  qycompiler_net_inf_dtype_convert(shape, shape, in, out, net, from, to, ROUND_INF);
}

// The input the symmetric and asymmetric integer convolutions read: a
// UINT8 input moved down by 128 into INT8 when `shift` holds.
struct conv_source {
  std::string name;
  DATA_TYPE_T dtype;
};

// Without the shift no layer is added and the input is read under its own name and type. With it,
// a UINT8 tensor "x" becomes an INT8 tensor "x@minus128": 0 turns into -128, 128 into 0 and 255
// into 127, so the full range fits.
conv_source shifted_input(qycompiler_net* net, const DataInfo& in, bool shift) {
  const unified_tensor t = unified_info(in);
  if (!shift) return {t.name, in.data_type};
  const std::string shifted = t.name + "@minus128";
  scalar_op(net, t.name, shifted, t.shape, 128.0f, BINARY_SUB, DTYPE_UINT8, DTYPE_INT8, DTYPE_INT8,
            true);
  return {shifted, DTYPE_INT8};
}

// The first factor is widened so that the product is formed in 64 bits and not in int. The weight
// must be 4-D.
int64_t conv_weight_count(const DataInfo& w) {
  return static_cast<int64_t>(w.shape[0]) * w.shape[1] * w.shape[2] * w.shape[3];
}

// Weight bytes of the symmetric constructions: UINT8 weights around 128
// become INT8 weights around 0.
struct sym_weights {
  std::vector<uint8_t> bytes;
  DATA_TYPE_T dtype;
};

// INT8 weights are copied unchanged. UINT8 weights need one zero point for all channels; when it
// is 128 they are moved to INT8, and with another common value they stay UINT8. The caller's array
// is only read.
sym_weights symmetric_weights(const DataInfo& w, const unified_zero_points& z,
                              const std::string& label) {
  sym_weights s;
  const int64_t n = conv_weight_count(w);
  const uint8_t* src = static_cast<const uint8_t*>(w.data);
  s.bytes.assign(src, src + n);
  s.dtype = w.data_type;
  if (w.data_type != DTYPE_UINT8) return s;
  // One weight type serves the whole layer: the channels must agree.
  for (int v : z.wzp) {
    QY_ASSERT(v == z.wzp[0], "%s: UINT8 weight zero points %d and %d differ between channels",
              label.c_str(), z.wzp[0], v);
  }
  if (z.wzp[0] != 128) return s;
  // The subtraction wraps in 8 bits and gives the two's complement byte of the INT8 value: 200
  // becomes 72, and 0 becomes 0x80, which reads as -128.
  for (uint8_t& b : s.bytes) b = static_cast<uint8_t>(b - 128);
  s.dtype = DTYPE_INT8;
  return s;
}

// Shapes come from the records, while names and types are passed apart from them, because a
// construction may read a shifted input and write an intermediate tensor of another type. r is the
// right shift that carries the power-of-two part of the scale.
void integer_conv(void* handle, const DataInfo& in, const conv_source& cin, const DataInfo& out,
                  const std::string& out_name, DATA_TYPE_T out_type, const char* weight_name,
                  const void* weight, DATA_TYPE_T weight_type, const char* bias_name,
                  const void* bias, DATA_TYPE_T bias_type, bool have_bias, const QyConvParam& p,
                  int r) {
  add_conv_layer_fix8b_v2(handle, in.shape, in.dim, cin.name.c_str(), out.shape, out.dim,
                          out_name.c_str(), weight_name, weight, bias_name, bias, p.kh, p.kw,
                          p.groups, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r, p.stride_h,
                          p.stride_w, p.dh, p.dw, have_bias ? 1 : 0, cin.dtype, out_type,
                          weight_type, bias_type, r, p.use_winograd);
}

// The integer element types a bias may have, read and written by size and
// signedness (little-endian two's complement).
struct integer_type {
  DATA_TYPE_T dtype;
  size_t size;
  bool is_signed;
  double lo, hi;
  int64_t load(const uint8_t* p) const {
    uint64_t u = 0;
    memcpy(&u, p, size);
    const int bits = static_cast<int>(size * 8);
    // Sign extension: a one-byte 0xFE loads as 254, its top bit is set, and filling the upper bits
    // gives -2. The test on bits keeps the shift count below 64, since a shift by the full width
    // is undefined.
    if (is_signed && bits < 64 && (u >> (bits - 1)) != 0) u |= ~uint64_t{0} << bits;
    return static_cast<int64_t>(u);
  }
  // Keeps the low `size` bytes only, so the value must already be rounded and inside lo..hi;
  // weight_approximation clamps before calling.
  void store(uint8_t* p, double v) const {
    const int64_t i = static_cast<int64_t>(v);
    memcpy(p, &i, size);
  }
};

constexpr integer_type kIntegerTypes[] = {
    {DTYPE_INT8, 1, true, INT8_MIN, INT8_MAX},    {DTYPE_UINT8, 1, false, 0, UINT8_MAX},
    {DTYPE_INT16, 2, true, INT16_MIN, INT16_MAX}, {DTYPE_UINT16, 2, false, 0, UINT16_MAX},
    {DTYPE_INT32, 4, true, INT32_MIN, INT32_MAX},
};

const integer_type* integer_type_of(DATA_TYPE_T t) {
  for (const integer_type& it : kIntegerTypes) {
    if (it.dtype == t) return &it;
  }
  return nullptr;
}

// Weight approximation: the part of the scale a right shift cannot express
// is divided out of copies of the weights and the bias (the caller's arrays
// are reused by callers for their own reference).
void weight_approximation(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                          DataInfo bias, QyConvParam param) {
  const char* e = "add_conv_layer_unified";
  check_conv_records(input, output, weight, bias, param.have_bias, e);
  const std::string label = conv_label(e, output);
  QY_ASSERT(input.data_type == DTYPE_INT8 || input.data_type == DTYPE_UINT8,
            "%s: input data type %d, the 8-bit constructions take INT8 or UINT8", label.c_str(),
            input.data_type);
  const std::string layer = flat_string(param.layer_name, "layer name", e);
  const int weight_sign = weight.data_type == DTYPE_INT8 ? 1 : 0;
  // After the copies are divided by n.m, the layer's right shift n.r is the only rescale left, so
  // no layer follows the convolution here.
  const rescale_numbers n = derive_rescale(param.scale, shift_rounding::floor, label);
  QY_ASSERT(weight_sign == 1, "weight sign must be sign for weight approximation methods");
  int64_t count = 1;
  for (int i = 0; i < weight.dim; ++i) count *= weight.shape[i];
  const int8_t* w = static_cast<const int8_t*>(weight.data);
  std::vector<int8_t> wq(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // std::round takes halves away from zero: with n.m at 1.5, a weight of 100 becomes 67 and -100
    // becomes -67. The result fits the cast as long as n.m is at least 1, which keeps the
    // magnitude from growing.
    wq[static_cast<size_t>(i)] =
        static_cast<int8_t>(std::round(static_cast<double>(w[i]) / static_cast<double>(n.m)));
  }
  std::vector<uint8_t> bq;
  if (param.have_bias) {
    // The type is looked up before any layer is added, since the element size drives both the
    // buffer size and the loads and stores below.
    const integer_type* bt = integer_type_of(bias.data_type);
    if (bt == nullptr) {
      QY_FATAL_NO_TRACE("%s: bias data type %d, an integer type of 8, 16 or 32 bits expected",
                        label.c_str(), bias.data_type);
    }
    const size_t oc = static_cast<size_t>(output.shape[1]);
    bq.resize(oc * bt->size);
    const uint8_t* src = static_cast<const uint8_t*>(bias.data);
    for (size_t c = 0; c < oc; ++c) {
      const int64_t b = bt->load(src + c * bt->size);
      const double q = std::round(static_cast<double>(static_cast<float>(b) / n.m));
      // The quotient is clamped to the limits of the bias type before it is stored, as store()
      // would otherwise cut off upper bytes: for INT16, a quotient of 40000 would be held at
      // 32767.
      bt->store(bq.data() + c * bt->size, q < bt->lo ? bt->lo : q > bt->hi ? bt->hi : q);
    }
  }
  // The divided copies get names built from the layer name, not those of the caller's records,
  // whose data they no longer match: layer "conv1" gives "conv1_weight" and "conv1_bias".
  const std::string weight_name = layer + "_weight";
  const std::string bias_name = layer + "_bias";
  const conv_source cin{unified_info(input).name, input.data_type};
  integer_conv(handle, input, cin, output, unified_info(output).name, output.data_type,
               weight_name.c_str(), wq.data(), DTYPE_INT8, bias_name.c_str(),
               param.have_bias ? bq.data() : nullptr, bias.data_type, param.have_bias, param, n.r);
}

}  // namespace

// The steps are an optional move of the input to INT8, the shifting convolution, a clamp at zero
// for UINT8 output with zero point 0, the multiply-shift for the rest of the scale, and the
// addition of 128 when the output zero point asks for it.
void add_conv_layer_LowPrecSym(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                               DataInfo bias, QyConvParam param) {
  const char* e = "add_conv_layer_LowPrecSym";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_conv_records(input, output, weight, bias, param.have_bias, e);
    const std::string label = conv_label(e, output);
    check_8bit_input(input, weight, label);
    const rescale_numbers n = derive_rescale(param.scale, shift_rounding::ceil, label);
    const unified_zero_points z = read_conv_zps(param, output, weight, input.data_type, label);
    const DATA_TYPE_T dtype_o = output.data_type;
    // The offset by 128 goes from INT8 into UINT8: a 16-bit result has no
    // such form. Refused before any layer is added.
    if (z.ozp == 128) {
      QY_ASSERT(dtype_o != DTYPE_INT16 && dtype_o != DTYPE_UINT16,
                "output_zero_point can not be 128 when output dtype is 16bit!");
    }
    const sym_weights w = symmetric_weights(weight, z, label);
    const conv_source cin =
        shifted_input(net, input, input.data_type == DTYPE_UINT8 && z.izp == 128);
    // INT8 is the default, also for a UINT8 output around 128, whose offset is added at the end. A
    // 16-bit output keeps its own type, and a UINT8 output with zero point 0 is written unsigned
    // straight away.
    DATA_TYPE_T conv_type = DTYPE_INT8;
    if (dtype_o == DTYPE_INT16 || dtype_o == DTYPE_UINT16) conv_type = dtype_o;
    if (dtype_o == DTYPE_UINT8 && z.ozp == 0) conv_type = DTYPE_UINT8;
    const unified_tensor out = unified_info(output);
    // With an output zero point of 128 an output "y" is first built as "y@offset" and the last
    // addition writes "y". Otherwise the convolution writes "y" itself and the later steps work on
    // it in place.
    const std::string conv_name = z.ozp == 128 ? out.name + "@offset" : out.name;
    integer_conv(handle, input, cin, output, conv_name, conv_type, weight.name, w.bytes.data(),
                 w.dtype, bias.name, bias.data, bias.data_type, param.have_bias, param, n.r);
    if (dtype_o == DTYPE_UINT8 && z.ozp == 0) relu_in_place(handle, output, conv_name, dtype_o);
    // A multiplier of 1 needs no layer. The rescale has to come before the offset: a sum of 20
    // with a rest of 1.5 gives 30 and then 158, while scaling after the addition would give 222.
    if (n.mul != 1) {
      qycompiler_net_inf_mulshift(out.shape, out.shape, conv_name, conv_name, n.mul, n.mshift, net,
                                  conv_type, conv_type);
    }
    if (z.ozp == 128) {
      // INT8 -128..127 plus 128 fills exactly the 0..255 of UINT8.
      scalar_op(net, conv_name, out.name, out.shape, 128.0f, BINARY_ADD, DTYPE_INT8, DTYPE_UINT8,
                DTYPE_UINT8, true);
    }
  });
}

// Like the low-precision form, but the rest of the scale is a float multiplication: the
// convolution writes 16 bits, which are converted to FP32, multiplied by n.t and converted to the
// output type. When n.t is 1 these three layers are left out.
void add_conv_layer_HighPrecSym(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                                DataInfo bias, QyConvParam param) {
  const char* e = "add_conv_layer_HighPrecSym";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_conv_records(input, output, weight, bias, param.have_bias, e);
    const std::string label = conv_label(e, output);
    check_8bit_input(input, weight, label);
    const rescale_numbers n = derive_rescale(param.scale, shift_rounding::ceil, label);
    const unified_zero_points z = read_conv_zps(param, output, weight, input.data_type, label);
    const DATA_TYPE_T dtype_o = output.data_type;
    // Refused before any layer is added.
    if (z.ozp == 128) {
      QY_ASSERT(dtype_o != DTYPE_INT16 && dtype_o != DTYPE_UINT16,
                "output_zero_point can not be 128 when output dtype is 16bit!");
    }
    const sym_weights w = symmetric_weights(weight, z, label);
    const conv_source cin =
        shifted_input(net, input, input.data_type == DTYPE_UINT8 && z.izp == 128);
    const bool is8 = dtype_o == DTYPE_INT8 || dtype_o == DTYPE_UINT8;
    DATA_TYPE_T conv_type;
    // With nothing left to multiply, the convolution can write an integer output's own width.
    // Otherwise it writes 16 bits, so that the rounding to 8 bits happens after the
    // multiplication. An unsigned type is chosen just for an unsigned output with zero point 0.
    if (n.t == 1.0f) {
      conv_type = z.ozp == 0 ? dtype_o : (is8 ? DTYPE_INT8 : DTYPE_INT16);
    } else {
      conv_type = z.ozp == 0 && (dtype_o == DTYPE_UINT8 || dtype_o == DTYPE_UINT16) ? DTYPE_UINT16
                                                                                    : DTYPE_INT16;
    }
    const unified_tensor out = unified_info(output);
    const std::string conv_name = z.ozp == 128 ? out.name + "@offset" : out.name;
    integer_conv(handle, input, cin, output, conv_name, conv_type, weight.name, w.bytes.data(),
                 w.dtype, bias.name, bias.data, bias.data_type, param.have_bias, param, n.r);
    if ((dtype_o == DTYPE_UINT8 || dtype_o == DTYPE_UINT16) && z.ozp == 0) {
      relu_in_place(handle, output, conv_name, conv_type);
    }
    std::string last = conv_name;
    if (n.t != 1.0f) {
      const std::string fp = conv_name + "_dtype_convert";
      convert_to(net, out.shape, conv_name, fp, conv_type, DTYPE_FP32);
      float_op(net, fp, out.shape, n.t, BINARY_MUL);
      DATA_TYPE_T to = dtype_o;
      // The offset still has to be added, so the conversion stops at INT8: the output name first
      // holds INT8 values, and the addition below reads them and writes the UINT8 result to the
      // same name.
      if (dtype_o != DTYPE_INT16 && dtype_o != DTYPE_UINT16 && z.ozp == 128) to = DTYPE_INT8;
      convert_to(net, out.shape, fp, out.name, DTYPE_FP32, to);
      last = out.name;
    }
    if (z.ozp == 128) {
      scalar_op(net, last, out.name, out.shape, 128.0f, BINARY_ADD, DTYPE_INT8, DTYPE_UINT8,
                DTYPE_UINT8, true);
    }
  });
}

// The whole computation runs in FP32: (input - izp) is convolved with (weight - wzp), the bias is
// added, the sum is multiplied by s, ozp is added, and the final conversion rounds to the output
// type. The bias is thus in units of the raw product and gets scaled with it.
void add_depthwiseconv_layer_Asym(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                                  DataInfo bias, QyConvParam param) {
  const char* e = "add_depthwiseconv_layer_Asym";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_conv_records(input, output, weight, bias, param.have_bias, e);
    const std::string label = conv_label(e, output);
    check_8bit_input(input, weight, label);
    const float s = param.scale;
    QY_ASSERT(std::isfinite(s) && s > 0.0f, "%s: output scale %g must be finite and > 0",
              label.c_str(), static_cast<double>(s));
    const unified_zero_points z = read_conv_zps(param, output, weight, input.data_type, label);
    // Checked before any layer is added.
    if (param.have_bias && bias.data_type != DTYPE_INT16 && bias.data_type != DTYPE_INT32) {
      QY_FATAL_NO_TRACE("[add_depthwiseconv_layer_Asym]:not support bias data_type");
    }
    const unified_tensor in = unified_info(input);
    const unified_tensor out = unified_info(output);
    const std::string fin = in.name + "@fp32", fout = out.name + "@fp32";
    convert_to(net, in.shape, in.name, fin, input.data_type, DTYPE_FP32);
    float_op(net, fin, in.shape, static_cast<float>(z.izp), BINARY_SUB);
    const int64_t count = conv_weight_count(weight);
    const int oc = output.shape[1];
    // The weights lie output channel by output channel, so dividing the index gives the channel:
    // 27 elements and 3 channels make 9 each, and element 10 belongs to channel 1. The tests
    // against 0 avoid a division by zero.
    const int64_t per_channel = oc > 0 ? count / oc : 0;
    std::vector<float> fw(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const int v = weight.data_type == DTYPE_UINT8 ? static_cast<const uint8_t*>(weight.data)[i]
                                                    : static_cast<const int8_t*>(weight.data)[i];
      const int c = per_channel > 0 ? static_cast<int>(i / per_channel) : 0;
      fw[static_cast<size_t>(i)] = static_cast<float>(v - z.wzp[static_cast<size_t>(c)]);
    }
    std::vector<float> fb(static_cast<size_t>(oc), 0.0f);
    if (param.have_bias) {
      for (int c = 0; c < oc; ++c) {
        fb[c] = bias.data_type == DTYPE_INT16
                    ? static_cast<float>(static_cast<const int16_t*>(bias.data)[c])
                    : static_cast<float>(static_cast<const int32_t*>(bias.data)[c]);
      }
    }
    add_conv_layer_v2(handle, input.shape, input.dim, fin.c_str(), output.shape, output.dim,
                      fout.c_str(), weight.name, fw.data(), bias.name, fb.data(), param.kh,
                      param.kw, param.groups, param.pad_h_t, param.pad_h_b, param.pad_w_l,
                      param.pad_w_r, param.stride_h, param.stride_w, param.dh, param.dw,
                      param.have_bias ? 1 : 0);
    // Scale first, then offset: a sum of 40 with s at 0.5 and ozp at 10 gives 30; the other order
    // would give 25.
    float_op(net, fout, out.shape, s, BINARY_MUL);
    float_op(net, fout, out.shape, static_cast<float>(z.ozp), BINARY_ADD);
    if (output.data_type == DTYPE_UINT8 && z.ozp == 0) float_relu_in_place(net, fout, out.shape);
    convert_to(net, out.shape, fout, out.name, DTYPE_FP32, output.data_type);
  });
}

// The weights have their zero points subtracted and are convolved into INT16 with a right shift
// n.r, in two parts when 8 bits are too few. The sums then move to FP32, where n.t, the border
// compensation, an oversized bias and ozp are applied in that order.
void add_conv_layer_Asym(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                         DataInfo bias, QyConvParam param) {
  const char* e = "add_conv_layer_Asym";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_conv_records(input, output, weight, bias, param.have_bias, e);
    // The depthwise form runs its own type, scale and zero-point checks, so it is entered before
    // the ones below.
    if (has_one_channel_per_group(param.groups, input.shape[1], output.shape[1])) {
      add_depthwiseconv_layer_Asym(handle, input, output, weight, bias, param);
      return;
    }
    const std::string label = conv_label(e, output);
    check_8bit_input(input, weight, label);
    const float s = param.scale;
    const rescale_numbers n = derive_rescale(s, shift_rounding::floor, label);
    // izp is relative to the INT8 input the convolutions read.
    const unified_zero_points z = read_conv_zps(param, output, weight, DTYPE_INT8, label);
    const unified_tensor out = unified_info(output);
    const int oc = output.shape[1];
    // The border term is needed just when both hold: a nonzero izp and padding on some side. With
    // only one of them the output's data pointer is not read.
    const bool compensate =
        z.izp != 0 && param.pad_h_t + param.pad_h_b + param.pad_w_l + param.pad_w_r != 0;
    // The input zero point's share of the padded border, in output units.
    QY_ASSERT(!compensate || output.data != nullptr,
              "%s: input zero point %d with padding needs the compensation map as the output's "
              "data",
              label.c_str(), z.izp);

    std::vector<float> fbias(static_cast<size_t>(oc), 0.0f);
    // One bias outside INT16 switches the bias of all channels: the integer layer then runs
    // without it and fbias is added in FP32. Multiplying by s puts it into output units, so 40000
    // at s 0.01 becomes 400.
    bool overflow = false;
    if (param.have_bias && bias.data_type == DTYPE_INT32) {
      const int32_t* b = static_cast<const int32_t*>(bias.data);
      for (int c = 0; c < oc; ++c) {
        fbias[c] = static_cast<float>(b[c]) * s;
        overflow |= b[c] < -32768 || b[c] > 32767;
      }
    }

    const int64_t count = conv_weight_count(weight);
    const int64_t per_channel = oc > 0 ? count / oc : 0;
    std::vector<int8_t> main_w(static_cast<size_t>(count)), res_w(static_cast<size_t>(count));
    bool split = false;
    for (int64_t i = 0; i < count; ++i) {
      const int v = weight.data_type == DTYPE_UINT8 ? static_cast<const uint8_t*>(weight.data)[i]
                                                    : static_cast<const int8_t*>(weight.data)[i];
      const int c = per_channel > 0 ? static_cast<int>(i / per_channel) : 0;
      const int d = v - z.wzp[static_cast<size_t>(c)];
      // A difference too large for INT8 is split into two parts that add up to it: 250 gives 127
      // and 123, -200 gives -128 and -72.
      int m = d, res = 0;
      if (d > 127) {
        m = 127;
        res = d - 127;
      } else if (d < -128) {
        m = -128;
        res = d + 128;
      }
      // The largest split that fits is 127 + 127 = 254, so a UINT8 weight of 255 with zero point 0
      // is refused; at the low end -255 still fits as -128 and -127.
      QY_ASSERT(res >= -128 && res <= 127,
                "%s: weight element %lld minus its zero point is %d, beyond two 8-bit parts",
                label.c_str(), static_cast<long long>(i), d);
      split |= res != 0;
      main_w[static_cast<size_t>(i)] = static_cast<int8_t>(m);
      res_w[static_cast<size_t>(i)] = static_cast<int8_t>(res);
    }

    const conv_source cin = shifted_input(net, input, input.data_type == DTYPE_UINT8);
    const std::string main_name = out.name + "@weight";
    integer_conv(handle, input, {cin.name, DTYPE_INT8}, output, main_name, DTYPE_INT16, weight.name,
                 main_w.data(), DTYPE_INT8, bias.name, bias.data, bias.data_type,
                 param.have_bias && !overflow, param, n.r);
    // The second convolution is added only when some element has a second part. It has no bias, or
    // the bias would count twice, and it uses the same shift, so the two INT16 results can be
    // added unscaled.
    if (split) {
      const std::string res_name = out.name + "@rzp";
      const std::string res_weight = std::string(weight.name) + "@rzp";
      integer_conv(handle, input, {cin.name, DTYPE_INT8}, output, res_name, DTYPE_INT16,
                   res_weight.c_str(), res_w.data(), DTYPE_INT8, "", nullptr, bias.data_type, false,
                   param, n.r);
      qycompiler_net_inf_eltwise_binary(main_name.c_str(), 0, nullptr, res_name.c_str(), 0, nullptr,
                                        main_name.c_str(), output.shape, output.dim, BINARY_ADD,
                                        net, {DTYPE_INT16, DTYPE_INT16}, DTYPE_INT16, {1, 1},
                                        {0, 0});
    }
    const std::string fp = main_name + "@fp32";
    convert_to(net, out.shape, main_name, fp, DTYPE_INT16, DTYPE_FP32);
    // From here on the values are in output units, so the compensation map and fbias, which are in
    // those units already, may be added only after this multiplication.
    float_op(net, fp, out.shape, n.t, BINARY_MUL);
    if (compensate) {
      std::vector<int> cshape = out.shape;
      // The map has batch size 1 and is broadcast over the batch: an output of 4x16x8x8 takes
      // 1x16x8x8 FP32 values.
      cshape[0] = 1;
      const std::string coeff = fp + "@coeff";
      qycompiler_net_inf_broadcast_binary(fp.c_str(), out.shape.data(), output.dim, 0, nullptr,
                                          coeff.c_str(), cshape.data(), output.dim, 1, output.data,
                                          fp.c_str(), BINARY_ADD, net, {DTYPE_FP32, DTYPE_FP32},
                                          DTYPE_FP32, {}, {});
    }
    if (overflow) {
      std::vector<int> shape = out.shape;
      qycompiler_net_inf_biasadd(out.shape, shape, fp, fp, fp, fbias.data(), net, DTYPE_FP32,
                                 DTYPE_FP32, DTYPE_FP32, 1, 0);
    }
    if (output.data_type == DTYPE_UINT8 && z.ozp == 0) float_relu_in_place(net, fp, out.shape);
    float_op(net, fp, out.shape, static_cast<float>(z.ozp), BINARY_ADD);
    convert_to(net, out.shape, fp, out.name, DTYPE_FP32, output.data_type);
  });
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// The input type is looked at first: a float input gives one layer and param.mode is ignored.
// Otherwise mode 0 is low precision, 1 high precision, 2 asymmetric, and any other value falls to
// weight approximation.
void add_conv_layer_unified(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                            DataInfo bias, QyConvParam param) {
  const char* e = "add_conv_layer_unified";
  flat_call(e, [&] {
    check_unified_record(input, "input", e);
    if (is_float_input(input.data_type)) {
      check_unified_record(output, "output", e);
      check_unified_record(weight, "weight", e);
      // Without a bias its record may be unset, so its type is replaced by the input's and its
      // data by null.
      const DATA_TYPE_T bias_type = param.have_bias ? bias.data_type : input.data_type;
      add_conv_layer_v3(handle, input.shape, input.dim, input.name, output.shape, output.dim,
                        output.name, weight.name, static_cast<const float*>(weight.data), bias.name,
                        param.have_bias ? static_cast<const float*>(bias.data) : nullptr, param.kh,
                        param.kw, param.groups, param.pad_h_t, param.pad_h_b, param.pad_w_l,
                        param.pad_w_r, param.stride_h, param.stride_w, param.dh, param.dw,
                        param.have_bias ? 1 : 0, 0, input.data_type, output.data_type,
                        weight.data_type, bias_type);
      return;
    }
    switch (param.mode) {
      case 0:
        add_conv_layer_LowPrecSym(handle, input, output, weight, bias, param);
        break;
      case 1:
        add_conv_layer_HighPrecSym(handle, input, output, weight, bias, param);
        break;
      case 2:
        add_conv_layer_Asym(handle, input, output, weight, bias, param);
        break;
      default:
        weight_approximation(handle, input, output, weight, bias, param);
        break;
    }
  });
}

// A float input gives one layer without a shift. For an 8-bit input, mode 0 adds a multiply-shift
// layer for the rest of the scale, while the other modes hand the scale to the layer itself in a
// copy of the quantisation parameters.
void add_fc_layer_unified(void* handle, QyFcParam* param, int axis, DataInfo input, DataInfo weight,
                          DataInfo output, DataInfo bias) {
  const char* e = "add_fc_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(param != nullptr, "%s: the parameters are null", e);
    check_unified_record(input, "input", e);
    check_unified_record(weight, "weight", e);
    check_unified_record(output, "output", e);
    shape_list_t shapes = {unified_info(input).shape, unified_info(weight).shape};
    name_list_t names = {input.name, weight.name};
    if (param->has_bias != 0) {
      check_unified_record(bias, "bias", e);
      shapes.push_back(unified_info(bias).shape);
      names.push_back(bias.name);
    }
    const unified_tensor out = unified_info(output);
    std::vector<int> out_shape = out.shape;
    const std::vector<DATA_TYPE_T> dtypes = {input.data_type, weight.data_type, bias.data_type};
    const bool w_const = weight.is_coeff != 0;
    const bool transposed = param->weight_col_is_in_neruon_num != 0;
    const bool has_bias = param->has_bias != 0;
    if (is_float_input(input.data_type)) {
      qycompiler_net_inf_fc_v2(shapes, out_shape, names, out.name, dtypes, output.data_type, 0.0f,
                               w_const, weight.data, transposed, has_bias, bias.data, net, 0,
                               nullptr, axis);
      return;
    }
    const std::string label = conv_label(e, output);
    QY_ASSERT(input.data_type == DTYPE_INT8 || input.data_type == DTYPE_UINT8,
              "%s: input data type %d, the 8-bit constructions take INT8 or UINT8", label.c_str(),
              input.data_type);
    const qycompiler::QyQuantizeInfo& q = param->quantize_info;
    QY_ASSERT(q.scale_num >= 1 && q.scale != nullptr && q.scale[0].size >= 1 &&
                  q.scale[0].data != nullptr,
              "%s: the quantisation parameters hold no output scale", label.c_str());
    const float s = q.scale[0].data[0];
    if (param->mode == 0) {
      // The logarithm is taken just for a positive finite scale; other values are left to
      // derive_rescale. The shift for 0.3 is ceil(1.74) = 2, for 1.5 it is 0, and for 2 it is -1,
      // which is refused.
      if (std::isfinite(s) && s > 0.0f) {
        const int right_shift =
            static_cast<int>(std::ceil(std::log2(static_cast<double>(1.0f / s))));
        QY_ASSERT(right_shift >= 0, "right_shift:%d shouldn't less than 0", right_shift);
      }
      const rescale_numbers n = derive_rescale(s, shift_rounding::ceil, label);
      const float perlayer = weight.data_type == DTYPE_FP32 ? param->perlayer_bias : 0.0f;
      qycompiler_net_inf_fc_v2(shapes, out_shape, names, out.name, dtypes, output.data_type,
                               perlayer, w_const, weight.data, transposed, has_bias, bias.data, net,
                               n.r, nullptr, axis);
      if (output.data_type == DTYPE_UINT8)
        add_relu_layer_unified(handle, 0.0f, 0.0f, output, output);
      if (n.mul != 1) {
        qycompiler_net_inf_mulshift(out.shape, out.shape, out.name, out.name, n.mul, n.mshift, net,
                                    output.data_type, output.data_type);
      }
      return;
    }
    // The layer takes the rescale from its own copy of the parameters.
    QY_ASSERT(q.scale_num >= 0 && q.zero_point_num >= 0 &&
                  (q.zero_point_num == 0 || q.zero_point != nullptr),
              "%s: quantisation counts %d and %d, or their arrays, are invalid", label.c_str(),
              q.scale_num, q.zero_point_num);
    // Two levels are copied: the values and the array headers that point to them. The outer
    // vectors get their size here and are not resized later, so the pointers stored in the headers
    // stay valid through the layer call.
    std::vector<std::vector<float>> scale_data(static_cast<size_t>(q.scale_num));
    std::vector<std::vector<int>> zp_data(static_cast<size_t>(q.zero_point_num));
    std::vector<QyFloatArray> scales(static_cast<size_t>(q.scale_num));
    std::vector<QyIntArray> zps(static_cast<size_t>(q.zero_point_num));
    for (int i = 0; i < q.scale_num; ++i) {
      const qycompiler::QyFloatArray& a = q.scale[i];
      QY_ASSERT(a.size >= 0 && (a.size == 0 || a.data != nullptr),
                "%s: scale array %d holds %d values at %p", label.c_str(), i, a.size,
                static_cast<const void*>(a.data));
      scale_data[i].assign(a.data, a.data + a.size);
      scales[i] = {a.size, scale_data[i].data()};
    }
    for (int i = 0; i < q.zero_point_num; ++i) {
      const qycompiler::QyIntArray& a = q.zero_point[i];
      QY_ASSERT(a.size >= 0 && (a.size == 0 || a.data != nullptr),
                "%s: zero-point array %d holds %d values at %p", label.c_str(), i, a.size,
                static_cast<const void*>(a.data));
      zp_data[i].assign(a.data, a.data + a.size);
      zps[i] = {a.size, zp_data[i].data()};
    }
    QyQuantizeInfo copy{q.scale_num, scales.data(), q.zero_point_num, zps.data()};
    const rescale_numbers n = derive_rescale(s, shift_rounding::ceil, label);
    // The layer is also given the shift n.r, so its scale is the rest n.t; a FP32 output or mode 3
    // gets the whole scale s instead. Writing to the copy leaves the caller's array unchanged.
    scales[0].data[0] = output.data_type == DTYPE_FP32 || param->mode == 3 ? s : n.t;
    const float perlayer = output.data_type == DTYPE_FP32 ? param->perlayer_bias : 0.0f;
    qycompiler_net_inf_fc_v2(shapes, out_shape, names, out.name, dtypes, output.data_type, perlayer,
                             w_const, weight.data, transposed, has_bias, bias.data, net, n.r, &copy,
                             axis);
    if (output.data_type == DTYPE_UINT8) add_relu_layer_unified(handle, 0.0f, 0.0f, output, output);
  });
}

void add_deconv_layer_unified(void* handle, DataInfo input, DataInfo output, DataInfo weight,
                              DataInfo bias, QyConvParam param) {
  const char* e = "add_deconv_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    check_unified_record(weight, "weight", e);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input.shape, input.dim, input.name,
                        output.shape, output.dim, output.name);
    name_list_t names = {in_name, weight.name};
    // The name is appended only when the record has one, as a std::string cannot be built from
    // null.
    if (bias.name != nullptr) names.push_back(bias.name);
    const QyConvParam& p = param;
    if (is_float_input(input.data_type)) {
      qycompiler_net_inf_deconv_v2(
          in_shape, out_shape, names, out_name, p.kh, p.kw, p.dh, p.dw, p.pad_h_t, p.pad_h_b,
          p.pad_w_l, p.pad_w_r, p.groups, p.stride_h, p.stride_w, weight.data, bias.data,
          p.have_bias, net, input.data_type, output.data_type, weight.data_type, bias.data_type, 0);
      return;
    }
    const std::string label = conv_label(e, output);
    QY_ASSERT(input.data_type == DTYPE_INT8 || input.data_type == DTYPE_UINT8,
              "%s: input data type %d, the 8-bit constructions take INT8 or UINT8", label.c_str(),
              input.data_type);
    const rescale_numbers n = derive_rescale(p.scale, shift_rounding::ceil, label);
    // When a multiply-shift follows, an output "y" is built first as "y@before_mulshift". The same
    // test on n.t guards the layer below and has to stay equal to this one: if only this one held,
    // nothing would write "y".
    const std::string layer_out = n.t != 1.0f ? out_name + "@before_mulshift" : out_name;
    qycompiler_net_inf_deconv_v2(
        in_shape, out_shape, names, layer_out, p.kh, p.kw, p.dh, p.dw, p.pad_h_t, p.pad_h_b,
        p.pad_w_l, p.pad_w_r, p.groups, p.stride_h, p.stride_w, weight.data, bias.data, p.have_bias,
        net, input.data_type, output.data_type, weight.data_type, bias.data_type, n.r);
    if (n.t != 1.0f) {
      qycompiler_net_inf_mulshift(out_shape, out_shape, layer_out, out_name, n.mul, n.mshift, net,
                                  output.data_type, output.data_type);
    }
  });
}

}  // extern "C"
