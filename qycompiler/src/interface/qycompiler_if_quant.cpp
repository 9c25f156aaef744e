// Builders of asymmetrically quantised integer layers. Each hands its
// tensor descriptions to one record builder, or to a short fixed chain of
// them; the data types of 8-bit operands and 32-bit results follow the
// caller's sign flags and zero points.
#include "qycompiler_if_quant.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if_unified_datatype.h"
#include "quant_div_limits.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"

namespace qycompiler {

namespace {

// With `sign` false the operand counts as unsigned, so the same byte 0xFD reads as 253 instead of
// -3. Zero points are later range-checked against the type chosen here.
DATA_TYPE_T int8_type(bool sign) { return sign ? DTYPE_INT8 : DTYPE_UINT8; }
// Used for bias types as well as for result types, so a signed bias and a signed sum are described
// in the same way.
DATA_TYPE_T int32_type(bool sign) { return sign ? DTYPE_INT32 : DTYPE_UINT32; }

// One tensor description as the caller passed it, checked before use.
struct quant_tensor {
  // Name and shape are borrowed pointers, not copies. They stay valid only as long as the caller's
  // own arrays, which is enough for use inside one entry call.
  const char* name;
  // Kept non-const because `set_tensor_param` takes a plain `int*`.
  int* shape;
  int dims;
};

// Runs the name and shape checks before the fields are used, so code after it can index `shape`
// within `dims`. `what` says which operand is meant and `entry` which public function was called.
// Callers still have to check for the number of axes they index.
quant_tensor described(int* shape, int dims, const char* name, const char* what,
                       const char* entry) {
  flat_string(name, what, entry);
  flat_shape(shape, dims, what, entry);
  return {name, shape, dims};
}

// Channels of axis 1; a one-axis tensor has one.
int channels_of(const quant_tensor& t) { return t.dims > 1 ? t.shape[1] : 1; }

// The caller's int32 zero points as elements of the operand's 8-bit type,
// which the layer records and coefficient tensors hold. A value outside
// that range has no 8-bit form: it would silently wrap.
std::vector<uint8_t> zero_point_bytes(const int* zps, int count, DATA_TYPE_T dtype,
                                      const char* what, const char* layer, const char* entry) {
  // The null check comes first because the loop reads the array, and because the conv builders
  // read `kzp[0]` themselves right after this function has accepted it.
  QY_ASSERT(zps != nullptr, "%s: layer '%s': the %s zero points are null", entry, layer, what);
  // Any type other than DTYPE_INT8 gets the range 0..255, so callers must pass one of the two
  // 8-bit types for the bounds to mean anything.
  const int lo = dtype == DTYPE_INT8 ? -128 : 0;
  const int hi = dtype == DTYPE_INT8 ? 127 : 255;
  // `count` must not be negative, since it is cast to an unsigned size, and `zps` must hold at
  // least `count` values. A count of zero gives an empty vector, so a caller that reads element 0
  // has to rule that out beforehand.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    QY_ASSERT(zps[i] >= lo && zps[i] <= hi,
              "%s: layer '%s': %s zero point [%d] = %d is outside %d..%d of its %s operand", entry,
              layer, what, i, zps[i], lo, hi, dtype == DTYPE_INT8 ? "INT8" : "UINT8");
    // The cast keeps the bit pattern: for INT8, -3 is stored as 253 (0xFD), which reads back as -3
    // when the byte is taken as signed. For UINT8 the value is stored unchanged.
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(zps[i]);
  }
  // The caller owns the returned vector and must keep it alive while a layer builder uses its
  // `data()` pointer.
  return bytes;
}

// Both kinds of zero point come one per input channel (the layer builders
// move the kernel's into the weights, for any output channel count).
struct conv_zero_points {
  // Kernel zero points, range-checked against the weight type.
  std::vector<uint8_t> kzp;
  // Input zero points, range-checked against the input type, which may differ in sign from the
  // weight type.
  std::vector<uint8_t> izp;
};

// Turns both zero point arrays into bytes and derives their lengths from the input shape. `out`
// supplies only the layer name for messages. Once this returns, `kzp` and `izp` are known to be
// non-null.
conv_zero_points conv_zps(const quant_tensor& in, const quant_tensor& out, const int* kzp,
                          bool kzp_per_channel, const int* izp, bool izp_per_channel,
                          DATA_TYPE_T weight_dtype, DATA_TYPE_T input_dtype, const char* entry) {
  conv_zero_points z;
  // Without the per-channel flag one value serves the whole layer. For an input of {1, 3, 224,
  // 224}, the per-channel form reads 3 values from `kzp` and the other form reads 1.
  const int kzp_count = kzp_per_channel && in.dims > 1 ? channels_of(in) : 1;
  // Counted apart from the kernel's, so one side may be per channel while the other has a single
  // value.
  const int izp_count = izp_per_channel ? channels_of(in) : 1;
  z.kzp = zero_point_bytes(kzp, kzp_count, weight_dtype, "kernel", out.name, entry);
  z.izp = zero_point_bytes(izp, izp_count, input_dtype, "input", out.name, entry);
  return z;
}

// Output of an 8-bit product: signed when any operand can be negative.
DATA_TYPE_T product_type(bool any_signed, int first_kzp) {
  // Subtracting a non-zero kernel zero point can turn an unsigned weight negative: weight 2 with
  // zero point 5 gives -3. So unsigned operands with zero point 5 yield INT32, and with zero point
  // 0 UINT32. Just the first zero point is looked at, which is why callers with per-channel kernel
  // zero points put that flag into `any_signed`.
  return int32_type(any_signed || first_kzp != 0);
}

using conv3d_call = void (*)(qycompiler_net*, const char*, const int*, int, DATA_TYPE_T,
                             const void*, DATA_TYPE_T, const void*, DATA_TYPE_T, const char*,
                             const int*, int, DATA_TYPE_T, int, int, int, int, int, int, int, int,
                             int, int, int, int, int, int, int, int, const void*, int, const void*,
                             int);

// `conv`: the 3-D convolution (zero points per input channel), else the
// 3-D transposed convolution (per output channel).
void add_asym_conv3d(const char* entry, conv3d_call layer, void* handle, int* in_shape, int in_dims,
                     const char* in_name, int* out_shape, int out_dims, const char* out_name,
                     const void* weight, const void* bias, const int g[16], bool has_bias,
                     const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
                     bool input_sign, bool weight_sign, bool bias_sign, bool conv) {
  // The lambda captures by reference and holds all the work, from the handle check to the layer
  // call, so the tensor descriptions and zero point vectors exist only while it runs.
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", entry);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", entry);
    // These types must be fixed before the zero points are converted, since they set the permitted
    // range: 200 is accepted for an unsigned operand and refused for a signed one.
    const DATA_TYPE_T in_t = int8_type(input_sign), w_t = int8_type(weight_sign);
    const conv_zero_points z =
        conv_zps(in, out, kzp, kzp_per_channel, izp, izp_per_channel, w_t, in_t, entry);
    // The convolution's per-channel form always sums into a signed result.
    const DATA_TYPE_T out_t = product_type(input_sign || weight_sign || (has_bias && bias_sign) ||
                                               kzp_per_channel || (conv && izp_per_channel),
                                           kzp[0]);
    // The order of `g` is a contract with the two callers: 0 to 2 kernel, 3 groups, 4 to 9 the
    // padding pairs, 10 to 12 strides, 13 to 15 `dt`, `dh`, `dw`. Swapping two entries would still
    // compile, as all are plain ints. The bias pointer is replaced by null when `has_bias` is
    // false, whatever the caller passed.
    layer(net, in.name, in.shape, in.dims, in_t, weight, w_t, has_bias ? bias : nullptr,
          int32_type(bias_sign), out.name, out.shape, out.dims, out_t, g[0], g[1], g[2], g[3], g[4],
          g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15], z.kzp.data(),
          static_cast<int>(z.kzp.size()), z.izp.data(), static_cast<int>(z.izp.size()));
  });
}

// A ReLU (capped when `limit` > 0) from `sums` into `output`, the layer a
// kernel without one leaves.
void relu_after(void* handle, const std::string& sums, const char* output, std::vector<int> shape,
                DATA_TYPE_T dtype, float limit) {
  // Local copies give writable character storage for the descriptions below, which a const string
  // could not. They live until the function returns, so the pointers hold through the
  // `add_relu_layer_unified` call.
  std::string in = sums, out = output;
  const int dims = static_cast<int>(shape.size());
  // Input and output share one shape array and one type, because a ReLU works element by element
  // and changes neither.
  const DataInfo in_info{&in[0], shape.data(), dims, 0, nullptr, 1, 0, dtype};
  const DataInfo out_info{&out[0], shape.data(), dims, 0, nullptr, 1, 0, dtype};
  // The slope for negative inputs is 0, so negative sums become 0. `limit` goes on as given, and
  // callers pass the cap the user asked for.
  add_relu_layer_unified(handle, 0.0f, limit, in_info, out_info);
}

}  // namespace

// Attaches a shape and a type to a tensor by name. The entry functions below call it after
// building their layers.
void set_tensor_param(void* handle, const char* name, int* shape, int dims, DATA_TYPE_T dtype) {
  // Value initialisation zeroes the members that are not assigned below, so no stray stack
  // contents reach the call.
  qy_user_tensor_t t{};
  t.tensor_type = 0;  // QYNET_NEURON
  t.data_type = dtype;
  t.shape = shape;
  t.dims = dims;
  // Passes the address of a local description whose `shape` still points into the caller's array.
  qy_set_input_param(handle, name, &t);
}

// Adds one convolution, or a convolution followed by a ReLU layer. In either case the final values
// appear under `output_name`, so later layers need not know which form was chosen.
void add_quant_conv_layer(void* handle, const char* input_name, const int* input_shape,
                          int input_dim, DATA_TYPE_T input_dtype, const void* weight,
                          DATA_TYPE_T weight_dtype, const void* bias, DATA_TYPE_T bias_dtype,
                          const char* output_name, const int* output_shape, int output_dim,
                          DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h_t,
                          int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh,
                          int dw, bool if_relu, float relu_upper_limit, int rshift_num,
                          const void* kzp, int kzp_len, const void* izp, int izp_len) {
  qycompiler_net* net = flat_net(handle, "add_quant_conv_layer");
  // The QY7104X asymmetric 8-bit convolution engines apply no ReLU to their
  // sums (the depthwise one's flag gives other values): it is a layer of its
  // own after the convolution.
  const bool asym_8bit = (kzp_len > 0 || izp_len > 0) && get_type_len(input_dtype) == 1;
  const bool split_relu = if_relu && asym_8bit;
  // The plain path forwards each argument unchanged, including `if_relu`, which may be true here.
  if (!split_relu) {
    qycompiler_net_inf_quant_conv(net, input_name, input_shape, input_dim, input_dtype, weight,
                                  weight_dtype, bias, bias_dtype, output_name, output_shape,
                                  output_dim, output_dtype, kh, kw, groups, pad_h_t, pad_h_b,
                                  pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, if_relu,
                                  relu_upper_limit, rshift_num, kzp, kzp_len, izp, izp_len);
    return;
  }
  // The name is checked before it is used to build a `std::string`, because constructing one from
  // a null pointer is undefined.
  flat_string(output_name, "output name", "add_quant_conv_layer");
  // The intermediate tensor's name is derived from the output name, so two convolutions with
  // different outputs get different sums. For output `c1` it is `c1$qycompiler_conv_sums`.
  const std::string sums = std::string(output_name) + "$qycompiler_conv_sums";
  // Same convolution as above but with two changes: it writes to `sums`, and `if_relu` is false so
  // that the activation is not applied twice.
  qycompiler_net_inf_quant_conv(net, input_name, input_shape, input_dim, input_dtype, weight,
                                weight_dtype, bias, bias_dtype, sums.c_str(), output_shape,
                                output_dim, output_dtype, kh, kw, groups, pad_h_t, pad_h_b, pad_w_l,
                                pad_w_r, stride_h, stride_w, dh, dw, false, relu_upper_limit,
                                rshift_num, kzp, kzp_len, izp, izp_len);
  // The ReLU reads the convolution's output shape and type and writes under the caller's name. It
  // has to be added after the convolution, which produces the tensor it reads.
  relu_after(handle, sums, output_name, std::vector<int>(output_shape, output_shape + output_dim),
             output_dtype, relu_upper_limit);
}

// Follows the same scheme as `add_quant_conv_layer`, but there is no output shape argument, so the
// shape for a separate ReLU has to be worked out from the input.
void add_quant_fc_layer(void* handle, const char* input_name, const int* input_shape, int input_dim,
                        DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype,
                        bool weight_transposed, const void* bias, DATA_TYPE_T bias_dtype,
                        const char* output_name, DATA_TYPE_T output_dtype, int in_neuron_num,
                        int out_neuron_num, bool if_relu, float relu_upper_limit, int rshift_num,
                        const void* kzp, int kzp_len) {
  qycompiler_net* net = flat_net(handle, "add_quant_fc_layer");
  // The asymmetric 8-bit kernel (zero points, or 32-bit sums) applies no
  // ReLU: it is a layer of its own after the layer.
  const bool wide = output_dtype == DTYPE_INT32 || output_dtype == DTYPE_UINT32;
  // `in_neuron_num > 0` is part of the condition because the split path divides by it. A zero or
  // negative count therefore goes to the layer builder unchanged. Note that zero points alone are
  // enough to split, even when the output is not 32-bit.
  const bool split_relu =
      if_relu && get_type_len(input_dtype) == 1 && (kzp_len > 0 || wide) && in_neuron_num > 0;
  // Without the split, a requested ReLU stays with the fully connected record itself.
  if (!split_relu) {
    qycompiler_net_inf_quant_fc(net, input_name, input_shape, input_dim, input_dtype, weight,
                                weight_dtype, weight_transposed, bias, bias_dtype, output_name,
                                output_dtype, in_neuron_num, out_neuron_num, if_relu,
                                relu_upper_limit, rshift_num, kzp, kzp_len);
    return;
  }
  flat_string(output_name, "output name", "add_quant_fc_layer");
  // The shape is checked here because the loop below reads `input_dim` entries from it. The plain
  // path does not read the shape in this function.
  flat_shape(input_shape, input_dim, "input", "add_quant_fc_layer");
  const std::string sums = std::string(output_name) + "$qycompiler_fc_sums";
  // The layer writes its raw results to `sums` with its own ReLU switched off. `relu_upper_limit`
  // is still passed but the cap is applied by the ReLU layer below.
  qycompiler_net_inf_quant_fc(net, input_name, input_shape, input_dim, input_dtype, weight,
                              weight_dtype, weight_transposed, bias, bias_dtype, sums.c_str(),
                              output_dtype, in_neuron_num, out_neuron_num, false, relu_upper_limit,
                              rshift_num, kzp, kzp_len);
  // The product is accumulated in 64 bits, so a large input with several axes does not overflow an
  // int before the division.
  int64_t elements = 1;
  for (int i = 0; i < input_dim; ++i) elements *= input_shape[i];
  // All axes that do not make up the input neurons are folded into one row count. An input of {2,
  // 3, 4} has 24 elements; with 12 input neurons and 5 output neurons the ReLU gets the shape {2,
  // 5}. The division truncates, so the element count is expected to be a multiple of
  // `in_neuron_num`.
  relu_after(handle, sums, output_name,
             {static_cast<int>(elements / in_neuron_num), out_neuron_num}, output_dtype,
             relu_upper_limit);
}

// Adapts the argument order: the underlying builder takes the net near the end and `scale` last.
// `axes` must hold `axis_num` entries.
void add_shape_reduce_layer_v2(void* handle, const char* input_name, const int* axes, int axis_num,
                               int keep_dims, int reduce_method, float scale,
                               const char* output_name) {
  qycompiler_net_inf_shape_reduce(input_name, axes, axis_num, keep_dims, reduce_method, output_name,
                                  flat_net(handle, "add_shape_reduce_layer_v2"), scale);
}

// The chip's divide leaves the FP32 quotient (mode 0) or rounds it into a
// 32-bit integer (modes 1 and 2): another pair is refused before a layer is
// made.
namespace {
// Looks only at the mode and the output type, so callers can run it before anything is added to
// the net. It accepts a null `output` because it runs ahead of the name check in
// `add_quant_div_layer`.
void refuse_quant_div_form(const char* output, DATA_TYPE_T output_dtype, int quant_mode) {
  QY_ASSERT(
      quant_div_limits::mode_fits(quant_mode, output_dtype == DTYPE_FP32,
                                  output_dtype == DTYPE_INT32 || output_dtype == DTYPE_UINT32),
      "%s: a quantised divide of mode %d into type %d has no kernel: the divide gives FP32 "
      "(mode 0) or INT32 or UINT32 (modes 1 and 2)",
      output != nullptr ? output : "(null)", quant_mode, static_cast<int>(output_dtype));
}
}  // namespace

void add_quant_div_layer(void* handle, const char* dividend, const char* divisor,
                         const char* output, DATA_TYPE_T output_dtype, int quant_mode) {
  const char* e = "add_quant_div_layer";
  // Must stay ahead of the layer call below: a refused pair then leaves the net as it was.
  refuse_quant_div_form(output, output_dtype, quant_mode);
  layer_param param(QYNET_QUANT_DIV);
  // The mode and the output type are stored together in the record, and the check above has
  // already established that they fit each other.
  param.layer_param_u.quant_div_param.quant_mode = quant_mode;
  param.layer_param_u.quant_div_param.out_dtype = output_dtype;
  // The input order matters: dividend first, divisor second. The initialiser lists are evaluated
  // left to right, so of two bad input names the dividend is reported first.
  qycompiler_net_inf_common<std::string>(
      QYNET_QUANT_DIV, {flat_string(dividend, "dividend", e), flat_string(divisor, "divisor", e)},
      {flat_string(output, "output", e)}, flat_net(handle, e), &param);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// Converts the zero points, derives the 32-bit types from the sign flags and passes everything to
// `add_quant_conv_layer`. The result is always a 32-bit sum with no activation, and scaling it
// back to 8 bits is left to a separate layer.
void add_int8_asym_quant_conv_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                                    int* out_shape, int out_dims, const char* out_name,
                                    const char* /*unused_name*/, const void* weight,
                                    const void* bias, int kh, int kw, int groups, int pad_h_t,
                                    int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                                    int stride_w, int dh, int dw, bool has_bias, const int* kzp,
                                    bool kzp_per_channel, const int* izp, bool izp_per_channel,
                                    bool input_sign, bool weight_sign, bool bias_sign) {
  const char* e = "add_int8_asym_quant_conv_layer";
  flat_call(e, [&] {
    // Called for its check under this entry's name, and the returned net is dropped.
    // `add_quant_conv_layer` takes the raw handle and obtains the net again.
    flat_net(handle, e);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    const DATA_TYPE_T in_t = int8_type(input_sign), w_t = int8_type(weight_sign);
    const conv_zero_points z =
        conv_zps(in, out, kzp, kzp_per_channel, izp, izp_per_channel, w_t, in_t, e);
    // Reading `kzp[0]` relies on `conv_zps` having run first, as that is where a null pointer is
    // caught. A bias counts only when there is one: with `has_bias` false, unsigned operands and a
    // single zero point of 0, the result stays UINT32 even if `bias_sign` is true.
    const DATA_TYPE_T out_t = product_type(
        input_sign || weight_sign || (has_bias && bias_sign) || kzp_per_channel, kzp[0]);
    // `if_relu` is false, so the callee takes its direct path although zero points are present,
    // and no extra sums tensor is made. The right shift is 0, which leaves the sums unshifted.
    add_quant_conv_layer(
        handle, in.name, in.shape, in.dims, in_t, weight, w_t, has_bias ? bias : nullptr,
        int32_type(bias_sign), out.name, out.shape, out.dims, out_t, kh, kw, groups, pad_h_t,
        pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, false, -1.0f, 0, z.kzp.data(),
        static_cast<int>(z.kzp.size()), z.izp.data(), static_cast<int>(z.izp.size()));
  });
}

// Shares all its logic with the transposed form through `add_asym_conv3d`. The two differ in the
// builder function, the entry name and the final flag.
void add_int8_asym_quant_conv3d_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* /*unused_name*/, const void* weight, const void* bias, int kt,
    int kh, int kw, int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
    bool has_bias, const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
    bool input_sign, bool weight_sign, bool bias_sign) {
  // Packs the geometry in the order in which `add_asym_conv3d` unpacks it by index. Each axis has
  // its leading padding directly followed by its trailing one, so `pad_t` and `pad_t_after` are
  // entries 4 and 5.
  const int g[16] = {kt,       kh,          kw,    groups,      pad_t,    pad_t_after,
                     pad_h,    pad_h_after, pad_w, pad_w_after, stride_t, stride_h,
                     stride_w, dt,          dh,    dw};
  // The final `true` makes per-channel input zero points enough to give a signed result, even when
  // both operands are unsigned.
  add_asym_conv3d("add_int8_asym_quant_conv3d_layer", qycompiler_net_inf_quant_conv3d, handle,
                  in_shape, in_dims, in_name, out_shape, out_dims, out_name, weight, bias, g,
                  has_bias, kzp, kzp_per_channel, izp, izp_per_channel, input_sign, weight_sign,
                  bias_sign, true);
}

void add_int8_asym_quant_deconv3d_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* /*unused_name*/, const void* weight, const void* bias, int kt,
    int kh, int kw, int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
    bool has_bias, const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
    bool input_sign, bool weight_sign, bool bias_sign) {
  // Must keep the same order as the array in the convolution above, as both are read by the same
  // indices.
  const int g[16] = {kt,       kh,          kw,    groups,      pad_t,    pad_t_after,
                     pad_h,    pad_h_after, pad_w, pad_w_after, stride_t, stride_h,
                     stride_w, dt,          dh,    dw};
  // The final `false` means that per-channel input zero points do not by themselves make the
  // result signed. The sign flags, a signed bias and the kernel zero points still do.
  add_asym_conv3d("add_int8_asym_quant_deconv3d_layer", qycompiler_net_inf_quant_deconv3d, handle,
                  in_shape, in_dims, in_name, out_shape, out_dims, out_name, weight, bias, g,
                  has_bias, kzp, kzp_per_channel, izp, izp_per_channel, input_sign, weight_sign,
                  bias_sign, false);
}

// Unlike its neighbours this entry takes complete data types in place of sign flags, so nothing is
// derived here: the caller picks the output type to match its operands. There is no `has_bias`
// either, and the bias pointer is passed on as it is.
void add_int8_asym_quant_deconv_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                                      int* out_shape, int out_dims, const char* out_name,
                                      const void* weight, const void* bias, int kh, int kw,
                                      int groups, int pad_h_t, int pad_h_b, int pad_w_l,
                                      int pad_w_r, int stride_h, int stride_w, int dh, int dw,
                                      const int* kzp, bool kzp_per_channel, const int* izp,
                                      bool izp_per_channel, DATA_TYPE_T input_dtype,
                                      DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                      DATA_TYPE_T output_dtype) {
  const char* e = "add_int8_asym_quant_deconv_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    // The range check follows the given types, and a type other than INT8 is held to 0..255. The
    // counts come from the input's channels, as in the other convolutions.
    const conv_zero_points z =
        conv_zps(in, out, kzp, kzp_per_channel, izp, izp_per_channel, weight_dtype, input_dtype, e);
    qycompiler_net_inf_quant_deconv(
        net, in.name, in.shape, in.dims, input_dtype, weight, weight_dtype, bias, bias_dtype,
        out.name, out.shape, out.dims, output_dtype, kh, kw, groups, pad_h_t, pad_h_b, pad_w_l,
        pad_w_r, stride_h, stride_w, dh, dw, z.kzp.data(), static_cast<int>(z.kzp.size()),
        z.izp.data(), static_cast<int>(z.izp.size()));
  });
}

// Computes in_neurons to out_neurons sums from axis 1 of the two shapes and hands them to
// `add_quant_fc_layer` without a ReLU.
void add_int8_asym_quant_fc_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                                  int* out_shape, int out_dims, const char* out_name,
                                  const char* /*unused_name*/, const void* weight, const void* bias,
                                  bool has_bias, const int* kzp, bool kzp_per_channel,
                                  bool input_sign, bool weight_sign, bool bias_sign,
                                  bool weight_transposed) {
  const char* e = "add_int8_asym_quant_fc_layer";
  flat_call(e, [&] {
    flat_net(handle, e);
    const int input_dim = in_dims;
    const int output_dim = out_dims;
    // Two axes are required because axis 1 of the input and of the output is read below as the
    // neuron counts.
    QY_ASSERT(input_dim >= 2, "input_dim=%d", input_dim);
    QY_ASSERT(output_dim >= 2, "output_dim=%d", output_dim);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    const DATA_TYPE_T w_t = int8_type(weight_sign);
    // Here the kernel zero points are counted per output channel, in contrast to the convolutions,
    // which count input channels. An output of {4, 10} needs 10 values in `kzp`.
    const int kzp_count = kzp_per_channel ? out.shape[1] : 1;
    // Guarantees a non-empty vector, so reading `kzp_bytes[0]` below is valid even if the output
    // shape has a zero on axis 1.
    QY_ASSERT(kzp_count >= 1, "%s: layer '%s': %d kernel zero points", e, out.name, kzp_count);
    // Kept at this scope on purpose, since `zps` may point into it and must stay valid until the
    // layer has been added. The conversion also runs for a single value, to check its range and to
    // reject null.
    const std::vector<uint8_t> kzp_bytes =
        zero_point_bytes(kzp, kzp_count, w_t, "kernel", out.name, e);
    // The byte serves as well as the int32 here: within the checked range a value is zero exactly
    // when its byte is zero, for example -128 becomes 128.
    const DATA_TYPE_T out_t =
        product_type(input_sign || weight_sign || bias_sign || kzp_per_channel, kzp_bytes[0]);
    // One zero point travels as the int32 itself, several as weight elements.
    const void* zps =
        kzp_count == 1 ? static_cast<const void*>(kzp) : static_cast<const void*>(kzp_bytes.data());
    // The output shape itself is not passed on, only its axis 1 as the output neuron count.
    // `if_relu` is false, so the ReLU split in the callee does not occur.
    add_quant_fc_layer(handle, in.name, in.shape, in.dims, int8_type(input_sign), weight, w_t,
                       weight_transposed, has_bias ? bias : nullptr, int32_type(bias_sign),
                       out.name, out_t, in.shape[1], out.shape[1], false, -1.0f, 0, zps, kzp_count);
  });
}

// Multiplies two 8-bit operands that each carry their own zero points. Either side may come with
// data, which is passed on together with its shape and type.
void add_int8_asym_quant_batch_matmul_layer(
    void* handle, int* left_shape, int left_dims, const char* left_name, const void* left_data,
    int* right_shape, int right_dims, const char* right_name, const void* right_data,
    const void* bias, int* out_shape, int out_dims, const char* out_name, const int* left_zp,
    const int* right_zp, bool zp_per_channel, bool left_transposed, bool right_transposed,
    bool left_sign, bool right_sign, bool bias_sign) {
  const char* e = "add_int8_asym_quant_batch_matmul_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const quant_tensor left = described(left_shape, left_dims, left_name, "left input", e);
    const quant_tensor right = described(right_shape, right_dims, right_name, "right input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    // At least one axis is needed on both sides because the last axis is read below.
    QY_ASSERT(left.dims >= 1 && right.dims >= 1, "%s: layer '%s': operands of %d and %d dims", e,
              out.name, left.dims, right.dims);
    const DATA_TYPE_T l_t = int8_type(left_sign), r_t = int8_type(right_sign);
    // Per-channel zero points are counted along the last axis of each operand as its shape was
    // passed, without regard to the transpose flags. A left operand of {2, 3, 4} needs 4 values
    // and a right one of {2, 4, 5} needs 5.
    const int l_count = zp_per_channel ? left.shape[left.dims - 1] : 1;
    const int r_count = zp_per_channel ? right.shape[right.dims - 1] : 1;
    // A zero-sized last axis would give an empty vector, and `lz[0]` and `rz[0]` are read below.
    QY_ASSERT(l_count >= 1 && r_count >= 1, "%s: layer '%s': %d and %d zero points", e, out.name,
              l_count, r_count);
    const std::vector<uint8_t> lz = zero_point_bytes(left_zp, l_count, l_t, "left", out.name, e);
    const std::vector<uint8_t> rz = zero_point_bytes(right_zp, r_count, r_t, "right", out.name, e);
    // Either operand's zero point can make a factor negative: an unsigned 3 with zero point 10
    // becomes -7. So both are tested, where `product_type` takes just the kernel's. The first
    // values suffice because the per-channel form is signed anyway. Without a bias, `bias_sign`
    // has no influence.
    const DATA_TYPE_T out_t =
        int32_type(left_sign || right_sign || (bias != nullptr && bias_sign) || zp_per_channel ||
                   lz[0] != 0 || rz[0] != 0);
    // The zero point pointers refer to the local vectors, and the counts beside them must be the
    // lengths used to build those vectors.
    qycompiler_net_inf_quant_batch_matmul(
        net, left.shape, left.dims, left.name, l_t, left_data, right.shape, right.dims, right.name,
        r_t, right_data, bias, int32_type(bias_sign), out.shape, out.dims, out.name, out_t,
        lz.data(), l_count, rz.data(), r_count, left_transposed, right_transposed);
  });
}

// Adds a table-driven softmax and then describes its output as an 8-bit tensor of the same
// signedness as `sign` selects.
void add_int8_hybrid_quant_softmax(void* handle, int* in_shape, int in_dims, const char* in_name,
                                   int* out_shape, int out_dims, float scale, const char* out_name,
                                   const float* exp_table, int axis, int zero_point, bool sign) {
  const char* e = "add_int8_hybrid_quant_softmax";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    // The table is passed on with a length of 256, so the caller has to supply at least that many
    // floats. An 8-bit value can take 256 different values.
    QY_ASSERT(exp_table != nullptr, "%s: layer '%s': the exp table is null", e, out.name);
    const DATA_TYPE_T dtype = int8_type(sign);
    // The same `axis` fills both axis arguments, so the softmax runs over a single axis and not
    // over a range of them.
    qycompiler_net_inf_softmax_v2(net, in.name, in.shape, in.dims, out.name, axis, axis, false,
                                  scale, zero_point, dtype, exp_table, 256);
    // Comes after the layer is added and fixes the output's shape and type from the caller's
    // description.
    set_tensor_param(handle, out.name, out.shape, out.dims, dtype);
  });
}

// Reduces a one-axis tensor to a single value through a shape reduce layer over axis 0, with
// `value` passed as its scale. The shape arguments are optional: null leaves that tensor's
// description untouched, except for a zero-axis output.
void add_int32_hw_mul_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                            int* out_shape, int out_dims, const char* out_name,
                            const char* /*unused_name*/, int value) {
  const char* e = "add_int32_hw_mul_layer";
  flat_call(e, [&] {
    flat_net(handle, e);
    flat_string(in_name, "input name", e);
    flat_string(out_name, "output name", e);
    const int input_dim = in_dims;
    // Since axis 0 is the only one reduced, more axes would leave a result that is not a single
    // value.
    QY_ASSERT(input_dim == 1, "tensor '%s' must be 1 dim", in_name);
    // Checked before the layer is added, so a bad axis count is refused while the net is still
    // unchanged. Zero is allowed and describes a scalar.
    QY_ASSERT(out_dims >= 0 && out_dims <= MAX_SHAPE_DIMS, "%s: output '%s' has %d dims", e,
              out_name, out_dims);
    const int axis = 0;
    // The axis is not kept (`keep_dims` is 0), so the result has no axes. `value` travels as a
    // float, which is exact up to 16777216; beyond that some ints are rounded, for example
    // 16777217 becomes 16777216.
    add_shape_reduce_layer_v2(handle, in_name, &axis, 1, 0, 4, static_cast<float>(value), out_name);
    if (in_shape != nullptr) set_tensor_param(handle, in_name, in_shape, in_dims, DTYPE_INT32);
    // A null shape is acceptable with zero axes, since a scalar has no extents to read.
    // `add_int32_hw_avg_layer` relies on this when it passes `nullptr` and 0.
    if (out_shape != nullptr || out_dims == 0)
      set_tensor_param(handle, out_name, out_shape, out_dims, DTYPE_INT32);
  });
}

// Builds an average in two layers: the values in the `hw` tensor are reduced to one divisor, and
// the input is divided by it. The divisor is thus computed when the net runs and need not be known
// while it is built.
void add_int32_hw_avg_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                            int* hw_shape, int hw_dims, const char* hw_name, int* out_shape,
                            int out_dims, const char* out_name, const char* unused_name,
                            int quant_mode, bool sign) {
  const char* e = "add_int32_hw_avg_layer";
  flat_call(e, [&] {
    flat_net(handle, e);
    // The output name is checked before the string is built from it, and the suffix ties the
    // intermediate tensor to this layer. For output `avg` the divisor is `avg$hw_avg_divisor`.
    const std::string divisor =
        std::string(flat_string(out_name, "output name", e)) + "$hw_avg_divisor";
    flat_string(in_name, "input name", e);
    // quant_mode 0 divides into a float result.
    const DATA_TYPE_T out_t = quant_mode == 0 ? DTYPE_FP32 : int32_type(sign);
    // `add_quant_div_layer` makes the same check, but only after the multiply layer has been
    // added. Checking here refuses a bad mode before either layer exists.
    refuse_quant_div_form(out_name, out_t, quant_mode);
    // The scale of 1 leaves the reduced value as it is. The multiply layer accepts a one-axis
    // tensor only, so `hw_dims` must be 1. Null and 0 describe the divisor as an INT32 scalar.
    add_int32_hw_mul_layer(handle, hw_shape, hw_dims, hw_name, nullptr, 0, divisor.c_str(),
                           unused_name, 1);
    // Has to follow the multiply layer, which produces the divisor read here.
    add_quant_div_layer(handle, in_name, divisor.c_str(), out_name, out_t, quant_mode);
    if (in_shape != nullptr || in_dims == 0)
      set_tensor_param(handle, in_name, in_shape, in_dims, DTYPE_INT32);
    if (hw_shape != nullptr || hw_dims == 0)
      set_tensor_param(handle, hw_name, hw_shape, hw_dims, DTYPE_INT32);
    // Uses `out_t`, not a fixed INT32, so that the description agrees with the divide: FP32 in
    // mode 0, otherwise the 32-bit type chosen by `sign`.
    if (out_shape != nullptr || out_dims == 0)
      set_tensor_param(handle, out_name, out_shape, out_dims, out_t);
  });
}

// Multiplier and shift share one per-channel flag, while the offset has its own. So one offset can
// be combined with per-channel scaling, and the other way round.
void add_int32_requant_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                             int* out_shape, int out_dims, const char* out_name,
                             bool mul_shift_per_channel, const int* multiplier, const int* shift,
                             bool offset_per_channel, const int* offset, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T output_dtype, int mode, ROUND_MODE_T round_mode) {
  const char* e = "add_int32_requant_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_int32_requant(flat_net(handle, e), in_shape, in_dims, in_name, out_shape,
                                     out_dims, out_name, mul_shift_per_channel, multiplier, shift,
                                     offset_per_channel, offset, input_dtype, output_dtype, mode,
                                     round_mode);
  });
}

// Takes the same scaling arguments as the requant entry above plus `lshift`, which sits before the
// per-channel flag. The argument order must match the builder's, as neighbouring ints would be
// swapped without a compile error.
void add_int32_dequant_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                             int* out_shape, int out_dims, const char* out_name, int lshift,
                             bool mul_shift_per_channel, const int* multiplier, const int* shift,
                             bool offset_per_channel, const int* offset, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T output_dtype, int mode, ROUND_MODE_T round_mode) {
  const char* e = "add_int32_dequant_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_int32_dequant(flat_net(handle, e), in_shape, in_dims, in_name, out_shape,
                                     out_dims, out_name, lshift, mul_shift_per_channel, multiplier,
                                     shift, offset_per_channel, offset, input_dtype, output_dtype,
                                     mode, round_mode);
  });
}

// `offset` is an untyped pointer here, unlike the `const int*` of the integer entries, so the
// signature does not fix the element type the caller must use.
void add_fp32_requant_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                            int* out_shape, int out_dims, const char* out_name,
                            bool scale_per_channel, const float* scale, bool offset_per_channel,
                            const void* offset, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                            int mode, ROUND_MODE_T round_mode) {
  const char* e = "add_fp32_requant_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_fp32_requant(flat_net(handle, e), in_shape, in_dims, in_name, out_shape,
                                    out_dims, out_name, scale_per_channel, scale,
                                    offset_per_channel, offset, input_dtype, output_dtype, mode,
                                    round_mode);
  });
}

// Has no mode or rounding argument, in contrast to the requant entries. Scale and offset can each
// be one value or one per channel, by separate flags.
void add_dequant_fp_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                          int* out_shape, int out_dims, const char* out_name,
                          bool scale_per_channel, const float* scale, bool offset_per_channel,
                          const int* offset, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  const char* e = "add_dequant_fp_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_dequant_fp(flat_net(handle, e), in_shape, in_dims, in_name, out_shape,
                                  out_dims, out_name, scale_per_channel, scale, offset_per_channel,
                                  offset, input_dtype, output_dtype);
  });
}

// Both sides are fixed to FP32: the values are rounded but stay floating point. The builder takes
// each name before its shape, the reverse of this entry's order.
void add_round_fp_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                        int* out_shape, int out_dims, const char* out_name,
                        ROUND_MODE_T round_mode) {
  const char* e = "add_round_fp_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_round(flat_net(handle, e), in_name, in_shape, in_dims, DTYPE_FP32, out_name,
                             out_shape, out_dims, DTYPE_FP32, round_mode);
  });
}

// `shift_data` is typed `int*` for the caller, while `shift_dtype` is what tells the builder the
// type of the shifts. Both have to describe the same data.
void add_shift_int_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                         int* out_shape, int out_dims, const char* out_name, bool shift_per_channel,
                         int* shift_data, ROUND_MODE_T round_mode, DATA_TYPE_T input_dtype,
                         DATA_TYPE_T shift_dtype, DATA_TYPE_T output_dtype) {
  const char* e = "add_shift_int_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_shift(flat_net(handle, e), in_shape, in_dims, in_name, out_shape, out_dims,
                             out_name, shift_per_channel, shift_data, round_mode, input_dtype,
                             shift_dtype, output_dtype);
  });
}

// Checks both tensors, detects the global case and hands the layer to the general pooling builder.
// The caller chooses both data types, so none is derived from a sign flag.
void add_int8_quant_avg_pool_layer(void* handle, int* in_shape, int in_dims, const char* in_name,
                                   int* out_shape, int out_dims, const char* out_name, int kh,
                                   int kw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                   int stride_h, int stride_w, int dh, int dw, int scale,
                                   int rshift, int avg_pool_mode, int out_ceil_mode,
                                   int rshift_mode, int quant_mode, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype) {
  const char* e = "add_int8_quant_avg_pool_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const quant_tensor in = described(in_shape, in_dims, in_name, "input", e);
    const quant_tensor out = described(out_shape, out_dims, out_name, "output", e);
    // Height and width are axes 2 and 3.
    QY_ASSERT(in.dims >= 4, "%s: layer '%s': the input '%s' has %d dims, at least 4 expected", e,
              out.name, in.name, in.dims);
    // The pooling counts as global when the kernel equals the input's height and width exactly: a
    // 7x7 kernel on {1, 64, 7, 7} does, on {1, 64, 14, 14} it does not. Padding and strides are
    // not consulted.
    const bool is_global = kh == in.shape[2] && kw == in.shape[3];
    // The shapes are copied into vectors, so the builder receives its own arrays and not the
    // caller's pointers. Any non-zero `avg_pool_mode` becomes true, so its different non-zero
    // values are not told apart beyond this point.
    qycompiler_net_inf_pooling(std::vector<int>(in.shape, in.shape + in.dims),
                               {std::vector<int>(out.shape, out.shape + out.dims)}, in.name,
                               {out.name}, kh, kw, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h,
                               stride_w, true, avg_pool_mode != 0, is_global, out_ceil_mode,
                               out.name, nullptr, net, input_dtype, output_dtype, scale, rshift,
                               rshift_mode, dh, dw, quant_mode);
  });
}

}  // extern "C"
