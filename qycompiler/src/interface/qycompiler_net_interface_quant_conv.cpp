// Convolutions and deconvolutions of asymmetrically quantised integers: the
// weight zero points and the input pad value come either as one constant in
// the record or as one value per input channel in a tensor after the bias.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_kzp_fold.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// What the caller passed beside the geometry, shared by the four builders.
struct quant_io {
  const char* input_name;
  const int* input_shape;
  int input_dim;
  DATA_TYPE_T input_dtype;
  const void* weight;
  DATA_TYPE_T weight_dtype;
  const void* bias;
  DATA_TYPE_T bias_dtype;
  const char* output_name;
  const int* output_shape;
  int output_dim;
  DATA_TYPE_T output_dtype;
  const void* kzp_val;
  int kzp_len;
  const void* ipad_val;
  int ipad_len;
};

// The record's constants when one value stands for the whole tensor.
struct quant_consts {
  bool kzp_is_const = false;
  int kzp_value = 0;
  bool ipad_is_const = false;
  int ipad_value = 0;
};

// One value of an 8-bit type from its first byte; other types record none.
bool first_byte_value(const void* values, DATA_TYPE_T dtype, int* out) {
  if (dtype == DTYPE_INT8) {
    *out = *static_cast<const int8_t*>(values);
    return true;
  }
  if (dtype == DTYPE_UINT8) {
    *out = *static_cast<const uint8_t*>(values);
    return true;
  }
  return false;
}

// `dims` axes of 1 with `count` on axis 1.
std::vector<int> channel_shape(int dims, int count) {
  std::vector<int> shape(static_cast<size_t>(dims), 1);
  shape[1] = count;
  return shape;
}

// Checks after the dimension counts and the batch: the shapes are read
// below and the channel counts divided by the group count.
void check_quant_args(const quant_io& io, int groups, std::initializer_list<named_size> kernel) {
  flat_string(io.output_name, "output name", "quantized convolution");
  flat_string(io.input_name, "input name", "quantized convolution");
  const std::string layer = std::string("quantized convolution '") + io.output_name + "'";
  QY_ASSERT(groups > 0, "%s: groups:%d should be positive", layer.c_str(), groups);
  check_extents(std::vector<int>(io.input_shape, io.input_shape + io.input_dim), "input shape",
                layer);
  check_extents(std::vector<int>(io.output_shape, io.output_shape + io.output_dim), "output shape",
                layer);
  check_sizes(kernel, layer);
}

void check_batch(const quant_io& io) {
  QY_ASSERT(io.input_shape != nullptr && io.output_shape != nullptr,
            "quantized convolution: a shape array is null");
  const int* input_shape = io.input_shape;
  const int* output_shape = io.output_shape;
  QY_ASSERT((output_shape[0]) == (input_shape[0]), "output_shape[0]=%d vs input_shape[0]=%d",
            output_shape[0], input_shape[0]);
}

// Input neuron, weight and optional bias, in that order.
void insert_weight_bias(tensor_list_t& ins, const quant_io& io, const std::string& prefix,
                        const std::vector<int>& weight_shape, const void* weight_data) {
  insert_neuron_tensor_c(ins, io.input_name, io.input_shape, io.input_dim, io.input_dtype, 0);
  insert_coeff_tensor(ins, weight_shape, prefix + "_weight", io.weight_dtype, weight_data);
  if (io.bias != nullptr) {
    insert_coeff_tensor(ins, channel_shape(io.output_dim, io.output_shape[1]), prefix + "_bias",
                        io.bias_dtype, io.bias);
  }
}

// Pad values as the engines read them: one (pad, insert) pair per channel.
// The convolutions' pairs are 16-bit elements, so that a channel's pair lands
// on that channel's lane when loaded into local memory; the deconvolutions'
// tensor holds the 2 * count bytes in elements of the input type, padded to
// whole elements so that the tensor never reads past the buffer.
void insert_pad_pairs(tensor_list_t& ins, const quant_io& io, const std::string& name,
                      const uint8_t* pads, int count, bool deconv) {
  const int elem = deconv ? std::max(get_type_len(io.input_dtype), 1) : 2;
  const int elems = (2 * count + elem - 1) / elem;
  std::vector<uint8_t> doubled(static_cast<size_t>(elems) * elem, 0);
  for (int i = 0; i < 2 * count; ++i) doubled[i] = pads[i / 2];
  const DATA_TYPE_T dtype =
      deconv ? io.input_dtype : (io.input_dtype == DTYPE_INT8 ? DTYPE_INT16 : DTYPE_UINT16);
  insert_coeff_tensor(ins, channel_shape(io.input_dim, elems), name, dtype, doubled.data());
}

// clang-format off
// Zero points and pad values; per-channel kernel zero points are inserted as
// the engines read them, one per output channel (`per_output_kzp`, the
// caller's per-input-channel list moved into the weights), per-channel pad values of the 2-D convolutions and the
// deconvolutions as (pad, insert) pairs (the count is checked before the
// caller's bytes are read). The 2-D convolution's and the deconvolutions'
// engines take the zero points and the pads both as constants or both as
// tensors: a constant (or missing, i.e. 0) one beside a per-channel other
// becomes a tensor of its value. The two families word their null-pointer
// conditions differently.
quant_consts zero_points(tensor_list_t& ins, const quant_io& io, const std::string& prefix,
                         bool deconv, bool conv2d = false,
                         const std::vector<uint8_t>* per_output_kzp = nullptr) {
  const int input_c = io.input_shape[1];
  const int kzp_len = io.kzp_len;
  const int ipad_len = io.ipad_len;
  const void* kzp_val = io.kzp_val;
  const void* ipad_val = io.ipad_val;
  quant_consts c;
  if (deconv) {
    QY_ASSERT(kzp_len == 0 || kzp_val);
  } else {
    QY_ASSERT(kzp_len==0 || kzp_val);
  }
  const bool mixed = (conv2d || deconv) && (kzp_len >= 2) != (ipad_len >= 2) &&
                     get_type_len(io.weight_dtype) == 1 && get_type_len(io.input_dtype) == 1;
  if (kzp_len >= 2) {
    QY_ASSERT(kzp_len == input_c);
    QY_ASSERT(per_output_kzp != nullptr &&
                  per_output_kzp->size() == static_cast<size_t>(io.output_shape[1]),
              "quantized convolution '%s': per-channel kernel zero points were not moved into "
              "the weights",
              io.output_name);
    insert_coeff_tensor(ins, channel_shape(io.input_dim, io.output_shape[1]), prefix + "_kzp",
                        io.weight_dtype, per_output_kzp->data());
  } else if (mixed) {
    // One per output channel, as the engine reads them.
    const int output_c = io.output_shape[1];
    const uint8_t k = kzp_len == 1 ? *static_cast<const uint8_t*>(kzp_val) : 0;
    const std::vector<uint8_t> kzps(static_cast<size_t>(output_c), k);
    insert_coeff_tensor(ins, channel_shape(io.input_dim, output_c), prefix + "_kzp",
                        io.weight_dtype, kzps.data());
  } else if (kzp_len == 1) {
    // The constant is read as the weight's own 8-bit type: a wider weight
    // would leave the layer with neither a constant nor a tensor.
    QY_ASSERT(get_type_len(io.weight_dtype) == 1,
              "quantized convolution '%s': one weight zero point needs an 8-bit weight, not %s",
              io.output_name, get_data_type_string(io.weight_dtype).c_str());
    c.kzp_is_const = first_byte_value(kzp_val, io.weight_dtype, &c.kzp_value);
  } else if (conv2d && ipad_len == 1) {
    // A pad value alone: the kernel's zero point is 0.
    c.kzp_is_const = true;
  }
  if (deconv) {
    QY_ASSERT(ipad_len == 0 || ipad_val);
  } else {
    QY_ASSERT(ipad_len==0 || ipad_val);
  }
  if (ipad_len >= 2) {
    QY_ASSERT(ipad_len == input_c);
    if (!deconv && !conv2d) {
      insert_coeff_tensor(ins, channel_shape(io.input_dim, input_c), prefix + "_ipad",
                          io.input_dtype, ipad_val);
    } else {
      insert_pad_pairs(ins, io, prefix + "_ipad", static_cast<const uint8_t*>(ipad_val),
                       input_c, deconv);
    }
  } else if (mixed) {
    const uint8_t p = ipad_len == 1 ? *static_cast<const uint8_t*>(ipad_val) : 0;
    const std::vector<uint8_t> pads(static_cast<size_t>(input_c), p);
    insert_pad_pairs(ins, io, prefix + "_ipad", pads.data(), input_c, deconv);
  } else if (ipad_len == 1) {
    c.ipad_is_const = first_byte_value(ipad_val, io.input_dtype, &c.ipad_value);
  } else if (conv2d && c.kzp_is_const) {
    // A zero point alone: the input pads with 0.
    c.ipad_is_const = true;
  }
  return c;
}

// The 3-D convolution's per-channel form as its kernels read it: one kernel
// zero point per output channel (the caller's, per input channel, moved into
// the weights) and one INT16 pad value per input channel (its low byte pads
// rows and columns, the whole value is cast into the depth padding).
struct conv3d_per_channel {
  std::vector<uint8_t> weight;
  std::vector<uint8_t> kzp;
  std::vector<int16_t> pads;
};

int value_of(const void* values, int index, DATA_TYPE_T dtype) {
  return dtype == DTYPE_INT8 ? static_cast<const int8_t*>(values)[index]
                             : static_cast<const uint8_t*>(values)[index];
}

// The caller's kernel zero points (none, one, or one per input channel), by
// input channel. The list is checked here first, as zero_points() checks it
// (the deconvolutions word the null test with spaces).
std::function<int(int)> caller_kzp_of(const quant_io& io, bool transposed) {
  const int kzp_len = io.kzp_len, input_c = io.input_shape[1];
  const void* kzp_val = io.kzp_val;
  // clang-format off
  if (transposed) {
    QY_ASSERT(kzp_len == 0 || kzp_val);
  } else {
    QY_ASSERT(kzp_len==0 || kzp_val);
  }
  // clang-format on
  if (kzp_len >= 2) QY_ASSERT(kzp_len == input_c);
  return [&io](int c) {
    if (io.kzp_len == 0) return 0;
    return value_of(io.kzp_val, io.kzp_len >= 2 ? c : 0, io.weight_dtype);
  };
}

// The caller's kernel zero points moved into the weights, in the caller's
// layout ([ic][oc / groups][taps] when `transposed`).
folded_kzp fold_caller_kzp(const quant_io& io, int groups, int64_t taps, bool transposed) {
  return fold_input_channel_kzp(io.weight, io.weight_dtype, io.output_shape[1], io.input_shape[1],
                                groups, taps, caller_kzp_of(io, transposed), io.output_name,
                                transposed);
}

// One half of a layer: its weights, its kernel zero points (one per input
// channel, in the weight type), its bias (or null) and its output name.
using half_layer = std::function<void(const void*, const void*, const void*, const char*)>;

// Kernel zero points one per input channel that leave an output channel's
// weights spanning more than 255 codes: the layer runs as two layers of the
// two halves of its weights into exact INT32 sums, the bias in the first,
// and their INT32 sum. Only plain sums split so: `plain` is false where the
// layer also shifts or clamps them. Returns false where one layer does.
bool add_as_halves(qycompiler_net* net, const quant_io& io, int groups, int64_t taps,
                   bool transposed, bool plain, const half_layer& build) {
  if (io.kzp_len < 2) return false;
  kzp_halves halves;
  if (!halve_input_channel_kzp(io.weight, io.weight_dtype, io.output_shape[1], io.input_shape[1],
                               groups, taps, caller_kzp_of(io, transposed), transposed, &halves))
    return false;
  QY_ASSERT(plain && io.output_dtype == DTYPE_INT32,
            "quantized convolution '%s': weights less their per-input-channel zero points span "
            "more than 255 codes in an output channel; the QY7104X computes such a layer as two "
            "layers of exact I32 sums added, and this one gives %s%s",
            io.output_name, get_data_type_string(io.output_dtype).c_str(),
            plain ? "" : " after a ReLU or a right shift");
  const std::string names[2] = {std::string(io.output_name) + "$kzp_half0",
                                std::string(io.output_name) + "$kzp_half1"};
  for (int h = 0; h < 2; ++h) {
    const std::vector<uint8_t> kzp(static_cast<size_t>(io.input_shape[1]), halves.kzp[h]);
    build(halves.weight[h].data(), kzp.data(), h == 0 ? io.bias : nullptr, names[h].c_str());
  }
  qycompiler_net_inf_eltwise_binary(names[0].c_str(), 0, nullptr, names[1].c_str(), 0, nullptr,
                                    io.output_name, io.output_shape, io.output_dim, BINARY_ADD,
                                    net, {DTYPE_INT32, DTYPE_INT32}, DTYPE_INT32, {1, 1}, {0, 0});
  return true;
}

conv3d_per_channel conv3d_channel_form(const quant_io& io, int groups, int64_t taps) {
  QY_ASSERT(get_type_len(io.weight_dtype) == 1 && get_type_len(io.input_dtype) == 1,
            "quantized convolution '%s': per-channel zero points or pad values need 8-bit input "
            "and weight",
            io.output_name);
  const int input_c = io.input_shape[1], kzp_len = io.kzp_len, ipad_len = io.ipad_len;
  const void* kzp_val = io.kzp_val;
  const void* ipad_val = io.ipad_val;
  // clang-format off
  QY_ASSERT(kzp_len==0 || kzp_val);
  if (kzp_len >= 2) QY_ASSERT(kzp_len == input_c);
  QY_ASSERT(ipad_len==0 || ipad_val);
  if (ipad_len >= 2) QY_ASSERT(ipad_len == input_c);
  // clang-format on
  const int ic = input_c;
  folded_kzp k = fold_caller_kzp(io, groups, taps, false);
  conv3d_per_channel f;
  f.weight = std::move(k.weight);
  f.kzp = std::move(k.kzp);
  f.pads.resize(static_cast<size_t>(ic));
  for (int c = 0; c < ic; ++c) {
    const int v =
        io.ipad_len == 0 ? 0 : value_of(io.ipad_val, io.ipad_len >= 2 ? c : 0, io.input_dtype);
    f.pads[static_cast<size_t>(c)] = static_cast<int16_t>(v);
  }
  return f;
}

void check_3d_dims(const quant_io& io) {
  const int input_dim = io.input_dim;
  const int output_dim = io.output_dim;
  QY_ASSERT((input_dim) == (5), "input_dim=%d vs 5=%d", input_dim, 5);
  QY_ASSERT((output_dim) == (5), "output_dim=%d vs 5=%d", output_dim, 5);
  check_batch(io);
}
// clang-format on

void add_quant_layer(qycompiler_net* net, layer_param& param, tensor_list_t&& ins,
                     const quant_io& io) {
  tensor_list_t outs;
  insert_neuron_tensor_c(outs, io.output_name, io.output_shape, io.output_dim, io.output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

int output_padding(int out, int pad, int pad_after, int stride, int in, int k, int d) {
  return out + pad + pad_after - stride * (in - 1) - (d * (k - 1) + 1);
}

// What the 2-D convolution and deconvolution records share.
template <typename Record>
void fill_conv2d_geometry(Record& r, int kh, int kw, int groups, int pad_h, int pad_h_after,
                          int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw) {
  r.groups = groups;
  r.kh = kh;
  r.kw = kw;
  r.dh = dh;
  r.dw = dw;
  r.pad_h = pad_h;
  r.pad_h_after = pad_h_after;
  r.pad_w = pad_w;
  r.pad_w_after = pad_w_after;
  r.stride_h = stride_h;
  r.stride_w = stride_w;
}

}  // namespace

void qycompiler_net_inf_quant_conv(qycompiler_net* net, const char* input_name,
                                   const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                   const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
                                   DATA_TYPE_T bias_dtype, const char* output_name,
                                   const int* output_shape, int output_dim,
                                   DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h,
                                   int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                   int stride_w, int dh, int dw, bool if_relu,
                                   float relu_upper_limit, int rshift_num, const void* kzp_val,
                                   int kzp_len, const void* ipad_val, int ipad_len) {
  const quant_io io{input_name, input_shape, input_dim,   input_dtype,  weight,     weight_dtype,
                    bias,       bias_dtype,  output_name, output_shape, output_dim, output_dtype,
                    kzp_val,    kzp_len,     ipad_val,    ipad_len};
  layer_param param(QYNET_CONV);
  conv_layer_param& r = param.layer_param_u.conv_param;
  memset(&r, 0, sizeof(r));
  fill_conv2d_geometry(r, kh, kw, groups, pad_h, pad_h_after, pad_w, pad_w_after, stride_h,
                       stride_w, dh, dw);
  r.rshift_num = rshift_num;
  r.out_dtype = output_dtype;
  param.if_relu = if_relu ? 1 : 0;
  param.relu_upper_limit = relu_upper_limit;

  // clang-format off
  QY_ASSERT((input_dim)>=(2) && (input_dim)<(5), "input_dim=%d should in range [%d,%d)", input_dim, 2, 5);
  QY_ASSERT((output_dim)>=(2) && (output_dim)<(5), "output_dim=%d should in range [%d,%d)", output_dim, 2, 5);
  QY_ASSERT((input_dim) == (output_dim), "input_dim=%d vs output_dim=%d", input_dim, output_dim);
  // clang-format on
  check_batch(io);
  check_quant_args(io, groups, {{"kh", kh}, {"kw", kw}});
  const int input_c = input_shape[1];
  const int output_c = output_shape[1];
  const std::string prefix = std::string(output_name) + "$qycompiler_conv";
  if (add_as_halves(net, io, groups, static_cast<int64_t>(kh) * kw, false,
                    !if_relu && rshift_num == 0,
                    [&](const void* w, const void* k, const void* b, const char* name) {
                      qycompiler_net_inf_quant_conv(
                          net, input_name, input_shape, input_dim, input_dtype, w, weight_dtype, b,
                          bias_dtype, name, output_shape, output_dim, DTYPE_INT32, kh, kw, groups,
                          pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w, dh, dw,
                          if_relu, relu_upper_limit, rshift_num, k, kzp_len, ipad_val, ipad_len);
                    }))
    return;

  // Per-input-channel kernel zero points: the engine subtracts one an
  // output channel, so they are moved into the weights.
  folded_kzp folded;
  if (kzp_len >= 2) folded = fold_caller_kzp(io, groups, static_cast<int64_t>(kh) * kw, false);
  tensor_list_t ins;
  insert_weight_bias(ins, io, prefix, {input_c / groups, output_c, kh, kw},
                     kzp_len >= 2 ? folded.weight.data() : weight);
  r.have_bias = bias != nullptr ? 1 : 0;
  r.is_asym = (kzp_len > 0 || ipad_len > 0) ? 1 : 0;
  const quant_consts c = zero_points(ins, io, prefix, false, true, &folded.kzp);
  r.kzp_is_const = c.kzp_is_const ? 1 : 0;
  r.kzp_value = c.kzp_value;
  r.ipad_is_const = c.ipad_is_const ? 1 : 0;
  r.ipad_value = c.ipad_value;
  add_quant_layer(net, param, std::move(ins), io);
}

void qycompiler_net_inf_quant_conv3d(qycompiler_net* net, const char* input_name,
                                     const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                     const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
                                     DATA_TYPE_T bias_dtype, const char* output_name,
                                     const int* output_shape, int output_dim,
                                     DATA_TYPE_T output_dtype, int kt, int kh, int kw, int groups,
                                     int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                                     int pad_w, int pad_w_after, int stride_t, int stride_h,
                                     int stride_w, int dt, int dh, int dw, const void* kzp_val,
                                     int kzp_len, const void* ipad_val, int ipad_len) {
  const quant_io io{input_name, input_shape, input_dim,   input_dtype,  weight,     weight_dtype,
                    bias,       bias_dtype,  output_name, output_shape, output_dim, output_dtype,
                    kzp_val,    kzp_len,     ipad_val,    ipad_len};
  layer_param param(QYNET_CONV3D);
  conv3d_layer_param& r = param.layer_param_u.conv3d_param;
  memset(&r, 0, sizeof(r));
  fill_conv3d_geometry(r, kt, kh, kw, groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w,
                       pad_w_after, stride_t, stride_h, stride_w, dt, dh, dw);
  check_3d_dims(io);
  check_quant_args(io, groups, {{"kt", kt}, {"kh", kh}, {"kw", kw}});
  const std::string prefix = std::string(output_name) + "$qycompiler_conv3d";
  if (add_as_halves(net, io, groups, static_cast<int64_t>(kt) * kh * kw, false, true,
                    [&](const void* w, const void* k, const void* b, const char* name) {
                      qycompiler_net_inf_quant_conv3d(
                          net, input_name, input_shape, input_dim, input_dtype, w, weight_dtype, b,
                          bias_dtype, name, output_shape, output_dim, DTYPE_INT32, kt, kh, kw,
                          groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w, pad_w_after,
                          stride_t, stride_h, stride_w, dt, dh, dw, k, kzp_len, ipad_val,
                          ipad_len);
                    }))
    return;

  tensor_list_t ins;
  const std::vector<int> weight_shape{input_shape[1] / groups, output_shape[1], kt, kh, kw};
  r.have_bias = bias != nullptr ? 1 : 0;
  if (kzp_len >= 2 || ipad_len >= 2) {
    // The kernels take both as tensors or both as constants.
    const conv3d_per_channel f =
        conv3d_channel_form(io, groups, static_cast<int64_t>(kt) * kh * kw);
    insert_weight_bias(ins, io, prefix, weight_shape, f.weight.data());
    insert_coeff_tensor(ins, channel_shape(input_dim, output_shape[1]), prefix + "_kzp",
                        weight_dtype, f.kzp.data());
    insert_coeff_tensor(ins, channel_shape(input_dim, input_shape[1]), prefix + "_ipad",
                        input_dtype == DTYPE_INT8 ? DTYPE_INT16 : DTYPE_UINT16, f.pads.data());
    r.kzp_is_const = 0;
    r.pad_is_const = 0;
    add_quant_layer(net, param, std::move(ins), io);
    return;
  }
  insert_weight_bias(ins, io, prefix, weight_shape, weight);
  const quant_consts c = zero_points(ins, io, prefix, false);
  r.kzp_is_const = c.kzp_is_const ? 1 : 0;
  r.kzp_value = c.kzp_value;
  r.pad_is_const = c.ipad_is_const ? 1 : 0;
  r.pad_value = c.ipad_value;
  add_quant_layer(net, param, std::move(ins), io);
}

void qycompiler_net_inf_quant_deconv(
    qycompiler_net* net, const char* input_name, const int* input_shape, int input_dim,
    DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
    DATA_TYPE_T bias_dtype, const char* output_name, const int* output_shape, int output_dim,
    DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_h, int stride_w, int dh, int dw, const void* kzp_val, int kzp_len,
    const void* ipad_val, int ipad_len) {
  const quant_io io{input_name, input_shape, input_dim,   input_dtype,  weight,     weight_dtype,
                    bias,       bias_dtype,  output_name, output_shape, output_dim, output_dtype,
                    kzp_val,    kzp_len,     ipad_val,    ipad_len};
  // clang-format off
  QY_ASSERT((input_dim) == (4), "input_dim=%d vs 4=%d", input_dim, 4);
  QY_ASSERT((output_dim) == (4), "output_dim=%d vs 4=%d", output_dim, 4);
  // clang-format on
  check_batch(io);
  check_quant_args(io, groups, {{"kh", kh}, {"kw", kw}});
  const int input_c = input_shape[1];
  const int output_c = output_shape[1];
  if (add_as_halves(net, io, groups, static_cast<int64_t>(kh) * kw, true, true,
                    [&](const void* w, const void* k, const void* b, const char* name) {
                      qycompiler_net_inf_quant_deconv(
                          net, input_name, input_shape, input_dim, input_dtype, w, weight_dtype, b,
                          bias_dtype, name, output_shape, output_dim, DTYPE_INT32, kh, kw, groups,
                          pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w, dh, dw, k,
                          kzp_len, ipad_val, ipad_len);
                    }))
    return;

  layer_param param(QYNET_DECONV);
  deconv_layer_param& r = param.layer_param_u.deconv_param;
  fill_conv2d_geometry(r, kh, kw, groups, pad_h, pad_h_after, pad_w, pad_w_after, stride_h,
                       stride_w, dh, dw);
  r.output_padding_h =
      output_padding(output_shape[2], pad_h, pad_h_after, stride_h, input_shape[2], kh, dh);
  r.output_padding_w =
      output_padding(output_shape[3], pad_w, pad_w_after, stride_w, input_shape[3], kw, dw);
  r.is_asym = 1;
  r.have_bias = bias != nullptr ? 1 : 0;
  r.output_dtype = output_dtype;

  const std::string prefix = std::string(output_name) + "$deconv";
  const int ic_g = input_c / groups;
  // Per-input-channel kernel zero points go into the weights (in their
  // [ic][oc / groups] layout) before the re-layout.
  folded_kzp folded;
  if (kzp_len >= 2) folded = fold_caller_kzp(io, groups, static_cast<int64_t>(kh) * kw, true);
  const void* source = kzp_len >= 2 ? folded.weight.data() : weight;
  const std::vector<uint32_t> laid =
      deconv_weight_by_group(source, weight_elem_bytes(weight_dtype), weight_dtype, groups, ic_g,
                             output_c / groups, static_cast<int64_t>(kh) * kw);
  tensor_list_t ins;
  insert_weight_bias(ins, io, prefix, {ic_g, output_c, kh, kw},
                     source != nullptr ? laid.data() : nullptr);
  const quant_consts c = zero_points(ins, io, prefix, true, false, &folded.kzp);
  r.kzp_is_const = c.kzp_is_const ? 1 : 0;
  r.kzp_value = c.kzp_value;
  r.pad_insert_is_const = c.ipad_is_const ? 1 : 0;
  r.insert_value = c.ipad_value;
  r.pad_value = c.ipad_value;
  add_quant_layer(net, param, std::move(ins), io);
}

void qycompiler_net_inf_quant_deconv3d(
    qycompiler_net* net, const char* input_name, const int* input_shape, int input_dim,
    DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
    DATA_TYPE_T bias_dtype, const char* output_name, const int* output_shape, int output_dim,
    DATA_TYPE_T output_dtype, int kt, int kh, int kw, int groups, int pad_t, int pad_t_after,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h,
    int stride_w, int dt, int dh, int dw, const void* kzp_val, int kzp_len, const void* ipad_val,
    int ipad_len) {
  const quant_io io{input_name, input_shape, input_dim,   input_dtype,  weight,     weight_dtype,
                    bias,       bias_dtype,  output_name, output_shape, output_dim, output_dtype,
                    kzp_val,    kzp_len,     ipad_val,    ipad_len};
  check_3d_dims(io);
  check_quant_args(io, groups, {{"kt", kt}, {"kh", kh}, {"kw", kw}});
  if (add_as_halves(net, io, groups, static_cast<int64_t>(kt) * kh * kw, true, true,
                    [&](const void* w, const void* k, const void* b, const char* name) {
                      qycompiler_net_inf_quant_deconv3d(
                          net, input_name, input_shape, input_dim, input_dtype, w, weight_dtype, b,
                          bias_dtype, name, output_shape, output_dim, DTYPE_INT32, kt, kh, kw,
                          groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w, pad_w_after,
                          stride_t, stride_h, stride_w, dt, dh, dw, k, kzp_len, ipad_val,
                          ipad_len);
                    }))
    return;

  layer_param param(QYNET_DECONV3D);
  deconv3d_layer_param& r = param.layer_param_u.deconv3d_param;
  memset(&r, 0, sizeof(r));
  fill_conv3d_geometry(r, kt, kh, kw, groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w,
                       pad_w_after, stride_t, stride_h, stride_w, dt, dh, dw);
  r.output_pad_t =
      output_padding(output_shape[2], pad_t, pad_t_after, stride_t, input_shape[2], kt, dt);
  r.output_pad_h =
      output_padding(output_shape[3], pad_h, pad_h_after, stride_h, input_shape[3], kh, dh);
  r.output_pad_w =
      output_padding(output_shape[4], pad_w, pad_w_after, stride_w, input_shape[4], kw, dw);
  const std::string prefix = std::string(output_name) + "$qycompiler_deconv3d";

  folded_kzp folded;
  if (kzp_len >= 2) folded = fold_caller_kzp(io, groups, static_cast<int64_t>(kt) * kh * kw, true);
  tensor_list_t ins;
  insert_weight_bias(ins, io, prefix, {input_shape[1] / groups, output_shape[1], kt, kh, kw},
                     kzp_len >= 2 ? folded.weight.data() : weight);
  r.have_bias = bias != nullptr ? 1 : 0;
  const quant_consts c = zero_points(ins, io, prefix, true, false, &folded.kzp);
  r.kzp_is_const = c.kzp_is_const ? 1 : 0;
  r.kzp_value = c.kzp_value;
  r.pad_insert_is_const = c.ipad_is_const ? 1 : 0;
  r.insert_value = c.ipad_value;
  r.pad_value = c.ipad_value;
  add_quant_layer(net, param, std::move(ins), io);
}

}  // namespace qycompiler
