// Two- and three-dimensional convolutions, deconvolutions and deformable
// convolution.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Builds convolution, deconvolution and deformable convolution layers and adds them to the net
// graph. The C entry points convert raw arguments, refuse or rewrite some of them (strides, pads,
// large dilations) and call a qycompiler_net_inf_* builder, which checks the shapes, lists the
// tensors, fills the layer parameters and adds the layer. The plain 2-D builders form a chain that
// ends in qycompiler_net_inf_conv_v3, where the work is done. Builders list data inputs first,
// then the weight, then the bias if there is one. The only state kept here between calls is the
// counter that numbers inserted pad layers.
int dilated_extent(int k, int d) { return d * (k - 1) + 1; }

// Channel counts are divided by the group count below.
// The weight and bias shapes derive from the channels and the kernel sizes:
// those are checked under the caller's names first.
void check_conv_shapes(const std::vector<int>& input_shape, const std::vector<int>& output_shape,
                       size_t dims, int groups, const std::string& output_name,
                       std::initializer_list<named_size> kernel = {}) {
  // The rank comes first because callers index the shapes right after this check. dims is a
  // minimum, so longer shapes pass: the 2-D builders ask for 4, the 3-D ones for 5, and the
  // deformable one for 2 because it reads only the channel entry.
  QY_ASSERT(input_shape.size() >= dims && output_shape.size() >= dims,
            "convolution '%s': input dims %zu and output dims %zu, expected %zu",
            output_name.c_str(), input_shape.size(), output_shape.size(), dims);
  // Builders compute in_c / groups straight after this check, so a zero here would become a
  // division by zero there.
  QY_ASSERT(groups > 0, "convolution '%s': groups:%d should be positive", output_name.c_str(),
            groups);
  const std::string layer = "convolution '" + output_name + "'";
  check_extents(input_shape, "input shape", layer);
  check_extents(output_shape, "output shape", layer);
  check_sizes(kernel, layer);
}

// Builders read names by fixed position, so a short list has to stop here. A longer list is
// accepted and its extra entries are ignored.
void check_names(const name_list_t& names, size_t needed, const std::string& output_name) {
  QY_ASSERT(names.size() >= needed, "convolution '%s': %zu tensor names, expected %zu",
            output_name.c_str(), names.size(), needed);
}

// Decides whether the weight is stored as 4x4 Winograd tiles. Every condition must hold, and
// use_winograd is only a permission: it cannot force the choice when the kernel, the dtype or the
// chip does not fit.
bool choose_winograd(const std::vector<int>& input_shape, const std::vector<int>& output_shape,
                     int kh, int kw, int groups, int stride_h, int stride_w, int dh, int dw,
                     DATA_TYPE_T weight_dtype, bool use_winograd, const TPUInfo& chip) {
  const int in_c = input_shape[1];
  const int out_c = output_shape[1];
  // Four elements per 32-bit word means one-byte weights, so float convolutions leave at this
  // line. The global winograd_method must also be 0.
  if (winograd_method != 0 || get_data_num_in_32bit(weight_dtype) != 4) return false;
  if (kh != 3 || kw != 3 || dh != 1 || dw != 1 || stride_h != 1 || stride_w != 1) return false;
  // Small outputs keep the ordinary kernel. A 10x10 output has 100 positions and goes on, while
  // 9x11 has 99 and stops here. The product is taken in 64 bits so that large extents do not
  // overflow.
  if (static_cast<int64_t>(output_shape[2]) * output_shape[3] < 100) return false;
  if (is_depthwise(groups, in_c, out_c)) return false;
  if (!group_outputs_fill_lanes(groups, out_c, chip.get_npu_num())) return false;
  return chip.support_winograd() && use_winograd;
}

// Pad layers inserted ahead of narrow QY7102 convolutions; never reset.
int conv_pad_count = 0;

// Channel count per group above which a 3-D convolution changes method. The environment is read at
// each call, so a change takes effect for the next layer added. Text that does not start with a
// number gives 0 through atoi.
int conv3d_ic_threshold() {
  const char* value = getenv("QY_CONV3D_IC_THRESHOLD");
  return value != nullptr ? atoi(value) : 10;
}

// The smallest factor 2..15 that brings an oversized dilation to 15 or less;
// the refusal names the layer.
int dilation_factor(int d, const char* axis, const std::string& layer) {
  // Factors are tried in rising order, so the kernel grows as little as possible. A dilation of 18
  // returns 2 (leaving 9) and 45 returns 3 (leaving 15). 17 has no divisor in the range, and 34
  // only reaches 17, so both end in the refusal. The largest dilation that can pass is 225, as 15
  // times 15.
  for (int f = 2; f <= 15; ++f) {
    if (d % f == 0 && d / f <= 15) return f;
  }
  QY_FATAL_NO_TRACE("Un-supported %s by conv layer: %d (layer '%s')", axis, d, layer.c_str());
}

}  // namespace

// Reorders whole kernels and leaves the values inside each kernel in place. dst needs room for
// groups * ic_g * oc_g * kernel elements and must not overlap weight, since the blocks are moved
// with memcpy.
void deconv_weight_by_group_into(void* dst, const void* weight, size_t elem_bytes, int groups,
                                 int ic_g, int oc_g, int64_t kernel) {
  // (in_c, out_c / groups, kh, kw) per group becomes the convolution's
  // (out_c, in_c / groups, kh, kw): swap the two channel indices in a group.
  const size_t block = static_cast<size_t>(kernel) * elem_bytes;
  const uint8_t* src = static_cast<const uint8_t*>(weight);
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (int g = 0; g < groups; ++g) {
    for (int o = 0; o < oc_g; ++o) {
      for (int j = 0; j < ic_g; ++j) {
        // With groups 2, ic_g 2 and oc_g 3, the block for g 1, j 0, o 2 is read from (2 + 0) * 3 +
        // 2 = 8 and written to (3 + 2) * 2 + 0 = 10. The indices are 64-bit because large weights
        // can exceed the range of int.
        const int64_t from = (static_cast<int64_t>(g) * ic_g + j) * oc_g + o;
        const int64_t to = (static_cast<int64_t>(g) * oc_g + o) * ic_g + j;
        memcpy(out + to * block, src + from * block, block);
      }
    }
  }
}

// Bytes per element when weights are copied: 4 and 1 stay as they are and every other length
// counts as 2. The 2-D deconvolution compares the result with the type's real length before it
// lets the weights be written straight into the tensor.
size_t weight_elem_bytes(DATA_TYPE_T dtype) {
  // A 4-byte integer weight moved as 2 bytes would lose half of every
  // element.
  const int len = get_type_len(dtype);
  return len == 4 ? 4 : len == 1 ? 1 : 2;
}

// Returns the regrouped weights in a buffer of whole 32-bit words. The element count is rounded
// up, so 10 elements at four per word take 3 words and the tail stays zero. A null weight gives a
// zero-filled buffer of the same size.
std::vector<uint32_t> deconv_weight_by_group(const void* weight, size_t elem_bytes,
                                             DATA_TYPE_T weight_dtype, int groups, int ic_g,
                                             int oc_g, int64_t kernel) {
  const int64_t count = static_cast<int64_t>(groups) * ic_g * oc_g * kernel;
  const int per_word = get_data_num_in_32bit(weight_dtype);
  std::vector<uint32_t> buffer(static_cast<size_t>((count + per_word - 1) / per_word), 0);
  if (weight == nullptr) return buffer;
  deconv_weight_by_group_into(buffer.data(), weight, elem_bytes, groups, ic_g, oc_g, kernel);
  return buffer;
}

void qycompiler_net_inf_conv(const std::vector<int>& input_shape,
                             const std::vector<int>& output_shape, const std::string& input_name,
                             const std::string& output_name, const std::string& layer_name,
                             const float* weight, const float* bias, int kh, int kw, int groups,
                             int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                             int stride_w, int dh, int dw, bool have_bias, qycompiler_net* net,
                             DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                             DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                             bool use_winograd) {
  // Tensor names are positional from here on: input, weight, then bias. The last two are derived
  // from the layer name, so a layer called "c1" gets "c1_weight" and "c1_bias".
  name_list_t names = {input_name, layer_name + "_weight"};
  if (have_bias) names.push_back(layer_name + "_bias");
  qycompiler_net_inf_conv_v2(input_shape, output_shape, names, output_name, weight, bias, kh, kw,
                             groups, pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w, dh,
                             dw, have_bias, net, input_dtype, output_dtype, weight_dtype,
                             bias_dtype, rshift_num, use_winograd);
}

void qycompiler_net_inf_conv_v2(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const name_list_t& names,
                                const std::string& output_name, const float* weight,
                                const float* bias, int kh, int kw, int groups, int pad_h,
                                int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                int stride_w, int dh, int dw, bool have_bias, qycompiler_net* net,
                                DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                                bool use_winograd) {
  // Passes false for is_tf_same_pad, which means the declared output size is checked against the
  // computed one for all callers of this version.
  qycompiler_net_inf_conv_v3(input_shape, output_shape, names, output_name, weight, bias, kh, kw,
                             groups, pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w, dh,
                             dw, have_bias, false, net, input_dtype, output_dtype, weight_dtype,
                             bias_dtype, rshift_num, use_winograd);
}

// Does the work for the plain 2-D convolution: checks the arguments, picks the weight storage,
// fills the parameters and adds the layer. A null weight or bias is passed on as null, so the
// tensor is declared without host data from the caller.
void qycompiler_net_inf_conv_v3(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const name_list_t& names,
                                const std::string& output_name, const float* weight,
                                const float* bias, int kh, int kw, int groups, int pad_h,
                                int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                int stride_w, int dh, int dw, bool have_bias, bool is_tf_same_pad,
                                qycompiler_net* net, DATA_TYPE_T input_dtype,
                                DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                                DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd) {
  // These two checks come before any indexing: the code below reads four entries of both shapes,
  // divides by groups, and uses names[2] when there is a bias.
  check_conv_shapes(input_shape, output_shape, 4, groups, output_name, {{"kh", kh}, {"kw", kw}});
  check_names(names, have_bias ? 3 : 2, output_name);
  const int in_c = input_shape[1];
  const int out_c = output_shape[1];
  // With TF-style same padding the declared output size is taken as given, since the explicit pads
  // need not produce it. The stride conditions also keep the formula below from dividing by zero.
  if (!is_tf_same_pad && stride_h > 0 && stride_w > 0) {
    // A declared extent other than the convolution's would be written as
    // the net's shape while the chip computes the other one.
    auto extent = [](int in, int k, int d, int before, int after, int stride) {
      // The usual output size formula, with a dilation of 0 counted as 1. For input 224, kernel 3,
      // dilation 1, pads 1 and 1 and stride 2 it gives (224 + 2 - 2 - 1) / 2 + 1 = 112, where the
      // division drops the remainder.
      return (in + before + after - std::max(d, 1) * (k - 1) - 1) / stride + 1;
    };
    const int oh = extent(input_shape[2], kh, dh, pad_h, pad_h_after, stride_h);
    const int ow = extent(input_shape[3], kw, dw, pad_w, pad_w_after, stride_w);
    // Names the C entry point the caller used, if there is one. Builders can also be called
    // directly, and the message then falls back to a generic word.
    const char* entry = current_flat_entry() != nullptr ? current_flat_entry() : "convolution";
    QY_ASSERT(output_shape[2] == oh && output_shape[3] == ow,
              "%s: layer '%s': output shape [%d,%d,%d,%d], but the convolution gives %dx%d", entry,
              output_name.c_str(), output_shape[0], output_shape[1], output_shape[2],
              output_shape[3], oh, ow);
  }

  layer_param param(QYNET_CONV);
  conv_layer_param& conv = param.layer_param_u.conv_param;
  if (output_dtype == DTYPE_INT16 || output_dtype == DTYPE_UINT16) param.imm_buffer_flag = 1;
  // Starting values. use_winograd and have_bias are raised further down once the weight storage
  // and the bias are settled, and the kernel fields depend on the final use_winograd.
  conv.use_winograd = 0;
  conv.weight_is_tensor = 0;
  conv.have_bias = 0;
  conv.requant_merged = 0;
  conv.is_tf_same_pad = is_tf_same_pad ? 1 : 0;
  conv.requant_round_mode = 1;

  tensor_list_t ins;
  tensor_list_t outs;
  // The data input goes in first, and the weight and bias are appended after it in that order.
  insert_neuron_tensor(ins, input_shape, names[0], input_dtype, 0);

  // Input channels seen by one group: 64 channels in 4 groups give 16. This is an integer
  // division, so groups should divide in_c. add_conv_layer_v3 refuses other group counts before it
  // gets here.
  const int ic_g = in_c / groups;
  if (choose_winograd(input_shape, output_shape, kh, kw, groups, stride_h, stride_w, dh, dw,
                      weight_dtype, use_winograd, net->get_net_graph()->chip())) {
    conv.use_winograd = 2;
    // The stored tensor has room for 4x4 tiles; the caller's array holds
    // only its kh x kw kernels, so only those are copied and the rest is 0.
    const int64_t kernels = static_cast<int64_t>(ic_g) * out_c;
    const size_t width = weight_elem_bytes(weight_dtype);
    // With ic_g 16 and out_c 32 there are 512 kernels, so the buffer has 512 * 16 = 8192 elements.
    // The copy below fills the first 512 * 9 = 4608 of them. Copying the full tile size instead
    // would read past the end of the caller's array.
    std::vector<uint8_t> tiles(static_cast<size_t>(kernels * 16) * width, 0);
    if (weight != nullptr)
      memcpy(tiles.data(), weight, static_cast<size_t>(kernels * kh * kw) * width);
    // The buffer exists even without a weight, so null is passed explicitly. Otherwise a missing
    // weight would look like a weight of zeros.
    insert_coeff_winograd_tensor(ins, {ic_g, out_c, 4, 4}, names[1], weight_dtype,
                                 weight != nullptr ? tiles.data() : nullptr);
  } else {
    // The declared shape puts the input channels of a group before the output channels, while the
    // data itself runs by output channel first. The element count is the same either way, so the
    // caller's array is not rearranged.
    insert_coeff_tensor(ins, {ic_g, out_c, kh, kw}, names[1], weight_dtype, weight);
  }
  if (have_bias) {
    conv.have_bias = 1;
    insert_coeff_tensor(ins, {1, out_c, 1, 1}, names[2], bias_dtype, bias);
  }

  param.result_add = 0;
  param.relu_upper_limit = -1.0f;
  conv.groups = groups;
  // The kernel fields describe the stored weight. A 3x3 kernel kept as Winograd tiles is therefore
  // recorded as 4x4, which must agree with the tensor shape inserted above.
  conv.kh = conv.use_winograd > 0 ? 4 : kh;
  conv.kw = conv.use_winograd > 0 ? 4 : kw;
  conv.dh = dh;
  conv.dw = dw;
  conv.pad_h = pad_h;
  conv.pad_h_after = pad_h_after;
  conv.pad_w = pad_w;
  conv.pad_w_after = pad_w_after;
  conv.stride_h = stride_h;
  conv.stride_w = stride_w;
  conv.rshift_num = rshift_num;
  conv.merge_weight_bias = 0;
  conv.use_3ic_optimize = 0;

  // The batch size comes from the input and the channels and spatial sizes from the declared
  // output. A different batch in output_shape[0] has no effect on the tensor.
  insert_neuron_tensor(outs, {input_shape[0], out_c, output_shape[2], output_shape[3]}, output_name,
                       output_dtype, 0);
  // Moved: the weights go into the graph without a second copy.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Variant in which the weight is an output of another layer or a net input instead of constant
// data. It is inserted as a neuron tensor, its shape supplies the kernel size, and Winograd
// storage is not considered. The declared output size is used without being compared with the
// computed one.
void qycompiler_net_inf_conv_weight(const shape_list_t& input_shapes,
                                    const std::vector<int>& output_shape, const name_list_t& names,
                                    const std::string& output_name, const std::string& layer_name,
                                    const float* bias, int groups, int pad_h, int pad_h_after,
                                    int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
                                    int dw, bool have_bias, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                    DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                    int rshift_num, bool unused) {
  // Entry 0 is the data shape and entry 1 the weight shape. The weight needs four dims because its
  // last two are read as kh and kw.
  QY_ASSERT(input_shapes.size() >= 2 && input_shapes[1].size() >= 4,
            "convolution '%s' needs the input shape and a 4-dims weight shape",
            output_name.c_str());
  check_conv_shapes(input_shapes[0], output_shape, 4, groups, output_name);
  check_extents(input_shapes[1], "weight shape", "convolution '" + output_name + "'");
  // Only the input and weight names come from the list. The bias name is built from layer_name, so
  // two names are enough even with a bias.
  check_names(names, 2, output_name);
  const int out_c = output_shape[1];

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shapes[0], names[0], input_dtype, 0);
  insert_neuron_tensor(ins, input_shapes[1], names[1], weight_dtype, 0);
  if (have_bias) insert_coeff_tensor(ins, {1, out_c, 1, 1}, layer_name + "_bias", bias_dtype, bias);

  layer_param param(QYNET_CONV);
  param.result_add = 0;
  conv_layer_param& conv = param.layer_param_u.conv_param;
  conv.groups = groups;
  // A weight of shape [32, 16, 5, 3] gives kh 5 and kw 3. There is no separate kernel argument
  // that could disagree with the tensor.
  conv.kh = input_shapes[1][2];
  conv.kw = input_shapes[1][3];
  conv.dh = dh;
  conv.dw = dw;
  conv.pad_h = pad_h;
  conv.pad_h_after = pad_h_after;
  conv.pad_w = pad_w;
  conv.pad_w_after = pad_w_after;
  conv.stride_h = stride_h;
  conv.stride_w = stride_w;
  conv.use_winograd = 0;
  conv.rshift_num = rshift_num;
  conv.merge_weight_bias = 0;
  conv.weight_is_tensor = 1;

  insert_neuron_tensor(outs, {input_shapes[0][0], out_c, output_shape[2], output_shape[3]},
                       output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_deconv(std::string layer_name, const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               std::string output_name, int kh, int kw, int dh, int dw, int pad_h,
                               int pad_h_after, int pad_w, int pad_w_after, int groups,
                               int stride_h, int stride_w, const void* weight, const void* bias,
                               bool have_bias, qycompiler_net* net, DATA_TYPE_T input_dtype,
                               DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                               DATA_TYPE_T bias_dtype, int rshift_num) {
  // Uses the same positional naming as the convolution builder, so that the _v2 function can read
  // names[1] as the weight and names[2] as the bias.
  name_list_t names = {input_name, layer_name + "_weight"};
  if (have_bias) names.push_back(layer_name + "_bias");
  qycompiler_net_inf_deconv_v2(input_shape, output_shape, names, output_name, kh, kw, dh, dw, pad_h,
                               pad_h_after, pad_w, pad_w_after, groups, stride_h, stride_w, weight,
                               bias, have_bias, net, input_dtype, output_dtype, weight_dtype,
                               bias_dtype, rshift_num);
}

// Adds a 2-D deconvolution. Its weights arrive grouped by input channel and are reordered to the
// convolution layout on the way into the graph, so the stored tensor has the same shape order as a
// convolution weight.
void qycompiler_net_inf_deconv_v2(const std::vector<int>& input_shape,
                                  const std::vector<int>& output_shape, const name_list_t& names,
                                  std::string output_name, int kh, int kw, int dh, int dw,
                                  int pad_h, int pad_h_after, int pad_w, int pad_w_after,
                                  int groups, int stride_h, int stride_w, const void* weight,
                                  const void* bias, bool have_bias, qycompiler_net* net,
                                  DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                  DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                  int rshift_num) {
  check_conv_shapes(input_shape, output_shape, 4, groups, output_name, {{"kh", kh}, {"kw", kw}});
  check_names(names, have_bias ? 3 : 2, output_name);
  const int in_c = input_shape[1];
  const int out_c = output_shape[1];

  layer_param param(QYNET_DECONV);
  param.result_add = 0;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, names[0], input_dtype, 0);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);

  const int ic_g = in_c / groups;
  const size_t elem_bytes = weight_elem_bytes(weight_dtype);
  const int64_t kernel = static_cast<int64_t>(kh) * kw;
  // The direct route needs a real weight and an element length that weight_elem_bytes reproduces
  // exactly, that is 1, 2 or 4 bytes. Everything else, including a null weight, goes through the
  // temporary buffer below.
  if (weight != nullptr && elem_bytes == static_cast<size_t>(get_type_len(weight_dtype))) {
    // Laid out straight into the tensor's host data, which the layout
    // writes whole: no second buffer of the weight's size.
    insert_coefficient_tensor(ins, {ic_g, out_c, kh, kw}, names[1], weight_dtype, 0,
                              [&](void* dst) {
                                deconv_weight_by_group_into(dst, weight, elem_bytes, groups, ic_g,
                                                            out_c / groups, kernel);
                              });
  } else {
    const std::vector<uint32_t> buffer = deconv_weight_by_group(
        weight, elem_bytes, weight_dtype, groups, ic_g, out_c / groups, kernel);
    // For a missing weight the buffer holds only zeros. Null is passed in its place so that the
    // tensor is not taken for one with real data.
    insert_coeff_tensor(ins, {ic_g, out_c, kh, kw}, names[1], weight_dtype,
                        weight != nullptr ? buffer.data() : nullptr);
  }
  if (have_bias) insert_coeff_tensor(ins, {1, out_c, 1, 1}, names[2], bias_dtype, bias);

  deconv_layer_param& dp = param.layer_param_u.deconv_param;
  dp.groups = groups;
  dp.kh = kh;
  dp.kw = kw;
  dp.dh = dh;
  dp.dw = dw;
  dp.pad_h = pad_h;
  dp.pad_h_after = pad_h_after;
  dp.pad_w = pad_w;
  dp.pad_w_after = pad_w_after;
  dp.stride_h = stride_h;
  dp.stride_w = stride_w;
  dp.rshift_num = rshift_num;
  dp.have_bias = have_bias ? 1 : 0;
  dp.output_dtype = output_dtype;
  // The extra rows needed at the end to reach the declared height. With input 4, stride 2, kernel
  // 3, dilation 1 and pads 1 and 1, an output of 8 gives 8 + 2 - 2 * 3 - 3 = 1, and an output of 7
  // gives 0. The dilated kernel spans dh * (kh - 1) + 1 rows.
  dp.output_padding_h = output_shape[2] + pad_h + pad_h_after - stride_h * (input_shape[2] - 1) -
                        dilated_extent(kh, dh);
  dp.output_padding_w = output_shape[3] + pad_w + pad_w_after - stride_w * (input_shape[3] - 1) -
                        dilated_extent(kw, dw);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Adds a 3-D convolution. The kernel and its dilations are stored as passed, so the folding of
// large dilations done by add_conv3d_layer has to happen before this call.
void qycompiler_net_inf_conv3d(const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               const std::string& output_name, const std::string& layer_name,
                               const float* weight, const float* bias, int kt, int kh, int kw,
                               int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                               int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
                               int dt, int dh, int dw, bool have_bias, qycompiler_net* net,
                               DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                               DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                               bool unused) {
  check_conv_shapes(input_shape, output_shape, 5, groups, output_name,
                    {{"kt", kt}, {"kh", kh}, {"kw", kw}});
  const int in_c = input_shape[1];
  const int out_c = output_shape[1];
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  // Same channel order as the 2-D weight, with the depth kt placed before kh and kw. The bias
  // shape below has five dims to match.
  insert_coeff_tensor(ins, {in_c / groups, out_c, kt, kh, kw}, layer_name + "_weight", weight_dtype,
                      weight);
  if (have_bias) {
    insert_coeff_tensor(ins, {1, out_c, 1, 1, 1}, layer_name + "_bias", bias_dtype, bias);
  }

  layer_param param(QYNET_CONV3D);
  param.result_add = 0;
  param.relu_upper_limit = -1.0f;
  conv3d_layer_param& r = param.layer_param_u.conv3d_param;
  fill_conv3d_geometry(r, kt, kh, kw, groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w,
                       pad_w_after, stride_t, stride_h, stride_w, dt, dh, dw);
  // The order of the tests matters: a depth dilation above 1 selects method 2 whatever the channel
  // count is. Otherwise, with the default threshold of 10, 16 channels per group select method 1
  // and 8 select method 0, unless dh is above 1.
  if (dt > 1) {
    r.method = 2;
  } else if (in_c / groups > conv3d_ic_threshold() || dh > 1) {
    r.method = 1;
  } else {
    r.method = 0;
  }
  r.rshift_num = rshift_num;
  r.have_bias = have_bias ? 1 : 0;

  insert_neuron_tensor(outs,
                       {input_shape[0], out_c, output_shape[2], output_shape[3], output_shape[4]},
                       output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_deconv3d(
    const std::vector<int>& input_shape, const std::vector<int>& output_shape,
    const std::string& input_name, const std::string& output_name, const std::string& layer_name,
    const float* weight, const float* bias, int kt, int kh, int kw, int groups, int pad_t,
    int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t,
    int stride_h, int stride_w, int dt, int dh, int dw, bool have_bias, qycompiler_net* net,
    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
    DATA_TYPE_T bias_dtype, int rshift_num, bool unused) {
  check_conv_shapes(input_shape, output_shape, 5, groups, output_name,
                    {{"kt", kt}, {"kh", kh}, {"kw", kw}});
  const int in_c = input_shape[1];
  const int out_c = output_shape[1];
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  // The channel order differs from the 3-D convolution: all input channels come first, then the
  // output channels of one group. The weights are passed on without the reordering that the 2-D
  // deconvolution applies.
  insert_coeff_tensor(ins, {in_c, out_c / groups, kt, kh, kw}, layer_name + "_weight", weight_dtype,
                      weight);
  if (have_bias) {
    insert_coeff_tensor(ins, {1, out_c, 1, 1, 1}, layer_name + "_bias", bias_dtype, bias);
  }

  layer_param param(QYNET_DECONV3D);
  param.result_add = 0;
  param.relu_upper_limit = -1.0f;
  deconv3d_layer_param& r = param.layer_param_u.deconv3d_param;
  fill_conv3d_geometry(r, kt, kh, kw, groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w,
                       pad_w_after, stride_t, stride_h, stride_w, dt, dh, dw);
  // The same remainder as in the 2-D deconvolution, taken for depth, height and width. For input
  // 8, stride 2, kernel 4, dilation 1 and pads 1 and 1, an output of 16 gives 16 + 2 - 14 - 4 = 0.
  r.output_pad_t = output_shape[2] + pad_t + pad_t_after - stride_t * (input_shape[2] - 1) -
                   dilated_extent(kt, dt);
  r.output_pad_h = output_shape[3] + pad_h + pad_h_after - stride_h * (input_shape[3] - 1) -
                   dilated_extent(kh, dh);
  r.output_pad_w = output_shape[4] + pad_w + pad_w_after - stride_w * (input_shape[4] - 1) -
                   dilated_extent(kw, dw);
  r.scale_axis = 0;
  r.scale_axis_num = 0;
  r.rshift_num = rshift_num;
  r.have_bias = have_bias ? 1 : 0;

  insert_neuron_tensor(outs,
                       {input_shape[0], out_c, output_shape[2], output_shape[3], output_shape[4]},
                       output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_deform_conv(const shape_list_t& input_shapes,
                                    const std::vector<int>& output_shape, const name_list_t& names,
                                    const std::string& output_name, bool modulated, int kh, int kw,
                                    int groups, int deform_groups, int pad_t, int pad_b, int pad_l,
                                    int pad_r, int stride_h, int stride_w, int dh, int dw,
                                    const float* weight, const float* bias, bool have_bias,
                                    qycompiler_net* net, int trailing) {
  // A modulated layer has a mask as its third data input after the input and the offsets. This
  // count also fixes where the weight and bias names sit in the list: at 2 and 3 without a mask,
  // at 3 and 4 with one.
  const size_t data_inputs = modulated ? 3 : 2;
  QY_ASSERT(input_shapes.size() >= data_inputs,
            "deformable convolution '%s': %zu input shapes, expected %zu", output_name.c_str(),
            input_shapes.size(), data_inputs);
  check_conv_shapes(input_shapes[0], output_shape, 2, groups, output_name,
                    {{"kh", kh}, {"kw", kw}});
  // One name for each data input, one for the weight and one more for a bias: a modulated layer
  // with a bias needs five.
  check_names(names, data_inputs + 1 + (have_bias ? 1 : 0), output_name);
  const int in_c = input_shapes[0][1];
  const int out_c = output_shape[1];

  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t i = 0; i < data_inputs; ++i) {
    insert_neuron_tensor(ins, input_shapes[i], names[i], DTYPE_FP32, 0);
  }
  // All tensors of this layer are FP32, so the builder takes no dtype arguments.
  insert_coeff_tensor(ins, {in_c / groups, out_c, kh, kw}, names[data_inputs], DTYPE_FP32, weight);
  if (have_bias) {
    insert_coeff_tensor(ins, {1, out_c, 1, 1}, names[data_inputs + 1], DTYPE_FP32, bias);
  }
  insert_neuron_tensor(outs, output_shape, output_name, DTYPE_FP32, 0);

  layer_param param(QYNET_DEFORM_CONV);
  param.result_add = 0;
  deform_conv_layer_param& r = param.layer_param_u.deform_conv_param;
  r.modulated = modulated ? 1 : 0;
  r.groups = groups;
  r.deform_groups = deform_groups;
  r.kh = kh;
  r.kw = kw;
  r.pad_t = pad_t;
  r.pad_b = pad_b;
  r.pad_l = pad_l;
  r.pad_r = pad_r;
  r.stride_h = stride_h;
  r.stride_w = stride_w;
  r.dh = dh;
  r.dw = dw;
  r.trailing = trailing;
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// Values no convolution runs with, refused when it is added: they would
// pass until code generation and stop there with a line naming no layer.
void refuse_unrunnable_conv(const char* entry, const std::string& output_name, int in_c,
                            int out_c, int kh, int kw, int groups, const float* weight,
                            const float* bias, int have_bias) {
  const char* name = output_name.c_str();
  // A negative size is the shape check's to name.
  if ((kh == 0 || kw == 0) && kh >= 0 && kw >= 0)
    QY_FATAL_NO_TRACE("%s: convolution '%s' has the kernel %dx%d: kh and kw must be at least 1",
                      entry, name, kh, kw);
  // Both channel counts are divided by groups later, and a remainder would silently drop channels.
  // With 64 input and 96 output channels, 32 groups pass, while 48 are refused because they divide
  // only the 96. Group counts of zero or less are left to check_conv_shapes, and the first
  // condition keeps the modulo from dividing by zero.
  if (groups > 0 && (in_c % groups != 0 || out_c % groups != 0))
    QY_FATAL_NO_TRACE(
        "%s: convolution '%s' has groups %d, which do not divide its %d input and %d output "
        "channels: give a group count that divides both",
        entry, name, groups, in_c, out_c);
  // The message itself divides by groups, hence the second condition.
  if (weight == nullptr && groups > 0)
    QY_FATAL_NO_TRACE(
        "%s: convolution '%s' has no weight (a null pointer): pass its %dx%dx%dx%d weights", entry,
        name, out_c, in_c / groups, kh, kw);
  // Only the value 1 requires bias data, the same test the caller uses when it turns have_bias
  // into a bool.
  if (bias == nullptr && have_bias == 1)
    QY_FATAL_NO_TRACE(
        "%s: convolution '%s' has no bias (a null pointer) while have_bias is 1: pass its %d "
        "biases or set have_bias to 0",
        entry, name, out_c);
}

// Accepts strides from 1 to 15. The 3-D convolution and the deformable entry call it before they
// convert any shape.
void check_stride_hw(int stride_h, int stride_w) {
  QY_ASSERT(stride_h > 0 && stride_h < 16, "0 < stride_h:%d < 16", stride_h);
  QY_ASSERT(stride_w > 0 && stride_w < 16, "0 < stride_w:%d < 16", stride_w);
}

}  // namespace

extern "C" {

void add_conv_layer(void* handle, const int* input_shape, int input_shape_dim,
                    const char* input_name, const int* output_shape, int output_shape_dim,
                    const char* output_name, const char* layer_name, const float* weight,
                    const float* bias, int kh, int kw, int groups, int pad_h_t, int pad_h_b,
                    int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh, int dw,
                    int have_bias) {
  const char* entry = "add_conv_layer";
  flat_call(entry, [&] {
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    // Both names are built even without a bias, since the next entry reads the bias name only when
    // have_bias is nonzero. The temporary strings behind the c_str() pointers live until this call
    // returns.
    add_conv_layer_v2(handle, input_shape, input_shape_dim, input_name, output_shape,
                      output_shape_dim, output_name, (layer + "_weight").c_str(), weight,
                      (layer + "_bias").c_str(), bias, kh, kw, groups, pad_h_t, pad_h_b, pad_w_l,
                      pad_w_r, stride_h, stride_w, dh, dw, have_bias);
  });
}

void add_conv_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, const char* weight_name, const float* weight,
                       const char* bias_name, const float* bias, int kh, int kw, int groups,
                       int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                       int stride_w, int dh, int dw, int have_bias) {
  // Selects explicit padding and FP32 for the input, output, weight and bias.
  add_conv_layer_v3(handle, input_shape, input_shape_dim, input_name, output_shape,
                    output_shape_dim, output_name, weight_name, weight, bias_name, bias, kh, kw,
                    groups, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw,
                    have_bias, 0, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
}

// The entry where the flat 2-D convolution calls meet. It may rewrite the strides, then gathers
// the names, refuses arguments that cannot run and calls the builder.
void add_conv_layer_v3(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, const char* weight_name, const float* weight,
                       const char* bias_name, const float* bias, int kh, int kw, int groups,
                       int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                       int stride_w, int dh, int dw, int have_bias, int is_tf_same_pad,
                       DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                       DATA_TYPE_T bias_dtype) {
  const char* entry = "add_conv_layer_v3";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    QY_ASSERT(input_shape_dim == 4, "input_shape dims:%d should be 4", input_shape_dim);
    std::vector<int> in_shape = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> out_shape = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    QY_ASSERT(output_shape_dim >= 4, "%s: output_shape dims:%d should be 4", entry,
              output_shape_dim);
    // A single output position: the stride spans the whole padded extent.
    if (!is_tf_same_pad) {
      // The stride pointers refer to this function's own parameters, which the lambda captured by
      // reference. A change made through them therefore reaches the builder call below and not the
      // caller.
      struct Axis {
        const char* name;
        int in, out, pad, pad_after, k, d;
        int* stride;
      } axes[2] = {{"height", in_shape[2], out_shape[2], pad_h_t, pad_h_b, kh, dh, &stride_h},
                   {"width", in_shape[3], out_shape[3], pad_w_l, pad_w_r, kw, dw, &stride_w}};
      for (Axis& a : axes) {
        if (a.out != 1) continue;
        // With one output position the stride never takes a step, so it can be set to any value
        // that leaves room for just one. Input 9, no pads and kernel 3 give 9 - 3 + 1 = 7, and the
        // builder's check then finds (9 - 3) / 7 + 1 = 1. The assertion keeps the result at 1 or
        // more.
        const int padded = a.in + a.pad + a.pad_after;
        const int extent = dilated_extent(a.k, a.d);
        QY_ASSERT(padded >= extent,
                  "%s: padded %s %d is smaller than the dilated kernel %d: no output position",
                  entry, a.name, padded, extent);
        *a.stride = padded - extent + 1;
      }
    }
    name_list_t names = {flat_string(input_name, "input name", entry),
                         flat_string(weight_name, "weight name", entry)};
    // The bias name is looked at only when have_bias is nonzero, so a caller without a bias may
    // leave it null. A value other than 0 or 1 adds a name but no bias, and the builder accepts
    // the longer list.
    if (have_bias != 0) names.push_back(flat_string(bias_name, "bias name", entry));
    // Runs before the builder, so a refused convolution leaves no tensor or layer in the graph.
    refuse_unrunnable_conv(entry, flat_string(output_name, "output name", entry), in_shape[1],
                           out_shape[1], kh, kw, groups, weight, bias, have_bias);
    // The last argument turns Winograd storage off, so layers added through the flat interface
    // keep their plain kernels whatever the weight dtype is.
    qycompiler_net_inf_conv_v3(in_shape, out_shape, names,
                               flat_string(output_name, "output name", entry), weight, bias, kh, kw,
                               groups, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh,
                               dw, have_bias == 1, is_tf_same_pad != 0, net, input_dtype,
                               output_dtype, weight_dtype, bias_dtype, 0, false);
  });
}

void add_deconv_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, const char* layer_name, const float* weight,
                      const float* bias, int kh, int kw, int groups, int pad_h_t, int pad_h_b,
                      int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh, int dw,
                      int have_bias) {
  const char* entry = "add_deconv_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // The weight must be in the deconvolution order, with the input channels of a group before its
    // output channels, because the builder reorders it. All types are FP32 and the right shift is
    // 0.
    qycompiler_net_inf_deconv(flat_layer_name(handle, layer_name, entry),
                              flat_shape(input_shape, input_shape_dim, "input shape", entry),
                              flat_shape(output_shape, output_shape_dim, "output shape", entry),
                              flat_string(input_name, "input name", entry),
                              flat_string(output_name, "output name", entry), kh, kw, dh, dw,
                              pad_h_t, pad_h_b, pad_w_l, pad_w_r, groups, stride_h, stride_w,
                              weight, bias, have_bias == 1, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                              DTYPE_FP32, 0);
  });
}

void add_conv_weight_layer(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, const char* layer_name, const int* weight_shape,
                           int weight_shape_dim, const char* weight_name, const float* bias,
                           int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                           int stride_h, int stride_w, int dh, int dw, int have_bias) {
  const char* entry = "add_conv_weight_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> out_shape = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    std::vector<int> w_shape = flat_shape(weight_shape, weight_shape_dim, "weight shape", entry);
    // Needed before the chip-specific part, which reads entries 1 to 3 of the input and output
    // shapes.
    QY_ASSERT(input_shape_dim >= 4 && output_shape_dim >= 4 && weight_shape_dim >= 4,
              "%s: input, output and weight shapes need 4 dims, got %d, %d and %d", entry,
              input_shape_dim, output_shape_dim, weight_shape_dim);
    std::string conv_input = fitting_name(flat_string(input_name, "input name", entry), entry);
    // The rewriting below applies only on chips that ask for it, and not to depthwise
    // convolutions. In all other cases the pads and strides reach the builder unchanged.
    if (net->get_net_graph()->chip().conv_pads_narrow_inputs_apart() &&
        !is_depthwise(groups, in_shape[1], out_shape[1])) {
      // Narrow inputs are padded by a layer of their own on this chip.
      if (in_shape[3] <= 3 && (pad_h_t != 0 || pad_h_b != 0 || pad_w_l != 0 || pad_w_r != 0)) {
        // The shape after padding. An 8x3 input with pads of 1 on all sides becomes 10x5, and
        // these sizes are used for the convolution from here on.
        std::vector<int> grown = in_shape;
        grown[2] += pad_h_t + pad_h_b;
        grown[3] += pad_w_l + pad_w_r;
        // The counter keeps the names apart when the same input feeds several padded convolutions:
        // the first may get "x@P0" and a later one "x@P1". It counts over all nets in the process,
        // so the number depends on what was added before.
        const std::string pad_name =
            fitting_name(conv_input + "@P" + std::to_string(conv_pad_count), entry);
        ++conv_pad_count;
        // Before and after pairs for the four dims in order. Batch and channels get none, and only
        // height and width grow.
        const int paddings[8] = {0, 0, 0, 0, pad_h_t, pad_h_b, pad_w_l, pad_w_r};
        add_pad_layer(handle, in_shape.data(), input_shape_dim, conv_input.c_str(), grown.data(),
                      input_shape_dim, 0.0f, pad_name.c_str(), paddings, 4, 0);
        // The pads are now part of the input. Leaving them set would apply them a second time in
        // the convolution.
        pad_h_t = pad_h_b = pad_w_l = pad_w_r = 0;
        in_shape = grown;
        // The convolution must read the padded tensor, so its input name changes together with the
        // shape.
        conv_input = pad_name;
      }
      // For a single output position the stride is set to the full input extent, including any
      // padding just added, so the kernel has no second place to stand. After the example above
      // the strides would be 10 and 5.
      if (static_cast<int64_t>(out_shape[2]) * out_shape[3] == 1) {
        stride_h = in_shape[2];
        stride_w = in_shape[3];
      }
    }
    qycompiler_net_inf_conv_weight(
        {in_shape, w_shape}, out_shape,
        {conv_input, flat_string(weight_name, "weight name", entry)},
        flat_string(output_name, "output name", entry), flat_layer_name(handle, layer_name, entry),
        bias, groups, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw,
        have_bias == 1, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0, false);
  });
}

void add_conv3d_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, const char* layer_name, const float* weight,
                      const float* bias, int kt, int kh, int kw, int groups, int pad_t,
                      int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after,
                      int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
                      int have_bias) {
  const char* entry = "add_conv3d_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // The rank and the strides are checked on the raw arguments first. The depth stride has only a
    // lower bound, while height and width must also stay below 16.
    QY_ASSERT(input_shape_dim == 5, "input_shape dims:%d should be 5", input_shape_dim);
    QY_ASSERT(stride_t > 0, "0 < stride_t:%d", stride_t);
    check_stride_hw(stride_h, stride_w);
    std::vector<int> in_shape = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> out_shape = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    QY_ASSERT(output_shape_dim >= 5, "%s: output_shape dims:%d should be 5", entry,
              output_shape_dim);
    const int in_c = in_shape[1];
    const int out_c = out_shape[1];
    // Only the height and width pads count here. They are compared with the chip's limit further
    // down, and the depth pads are not part of that test.
    const int max_pad = std::max(std::max(pad_h, pad_h_after), std::max(pad_w, pad_w_after));

    // The chip runs dilations up to 15: a larger one is folded into a
    // sparser kernel of the same reach.
    std::vector<float> folded;
    if (dh > 15 || dw > 15) {
      const std::string layer = flat_string(layer_name, "layer name", entry);
      // The copy below walks every pair of input and output channels, which describes the weight
      // only when there is a single group.
      if (groups != 1) {
        QY_FATAL_NO_TRACE(
            "Cannot shrink oversized dilation when groups != 1, [dh dw groups]: [%d %d %d]. "
            "(layer '%s')",
            dh, dw, groups, layer.c_str());
      }
      // Each axis is folded on its own. An axis already at 15 or less gets the factor 1, which
      // leaves its kernel and dilation as they are.
      const int fh = dh > 15 ? dilation_factor(dh, "dh", layer) : 1;
      const int fw = dw > 15 ? dilation_factor(dw, "dw", layer) : 1;
      // Kernel 3 with dilation 18 has factor 2 and becomes kernel 5 with dilation 9. The reach is
      // the same: 18 * 2 + 1 = 37 and 9 * 4 + 1 = 37.
      const int new_kh = (kh - 1) * fh + 1;
      const int new_kw = (kw - 1) * fw + 1;
      if (weight != nullptr) {
        // One plane for each output channel, input channel and depth step. The folding changes
        // only height and width, so planes keep their order.
        const int64_t planes = static_cast<int64_t>(out_c) * in_c * kt;
        folded.assign(static_cast<size_t>(planes * new_kh * new_kw), 0.0f);
        for (int64_t p = 0; p < planes; ++p) {
          for (int y = 0; y < kh; ++y) {
            for (int x = 0; x < kw; ++x) {
              // Each original value lands fh rows and fw columns from its neighbour, and the gaps
              // keep the zeros from assign. With factor 2, rows 0, 1 and 2 go to rows 0, 2 and 4.
              folded[static_cast<size_t>((p * new_kh + y * fh) * new_kw + x * fw)] =
                  weight[(p * kh + y) * kw + x];
            }
          }
        }
        weight = folded.data();
      }
      // The division is exact because dilation_factor returns only divisors. The sizes change even
      // when weight is null, so the declared shape stays in step with the new dilation.
      dh /= fh;
      dw /= fw;
      kh = new_kh;
      kw = new_kw;
    }
    // This test uses the channel counts of the whole layer, which the folding above does not
    // touch.
    if (net->get_net_graph()->chip().conv3d_depthwise_only() &&
        !is_depthwise(groups, in_c, out_c)) {
      QY_ASSERT(0,
                "qytpu_arch is QY7102 , groups:%d <= 1 or groups be equal to "
                "new_input_shape[1]:%d or  be equal to  output_shape[1]:%d",
                groups, in_c, out_c);
    }
    // The planes run as 2-D convolution commands, whose pads are 4-bit
    // fields: one line naming the layer, before anything is added.
    const int pad_limit = net->get_net_graph()->chip().get_conv_pad_limit();
    // A negative limit means that the chip sets none. The test comes after the folding, but pads
    // are not affected by it, so the caller's own values are reported.
    if (pad_limit >= 0 && max_pad > pad_limit)
      QY_FATAL_NO_TRACE(
          "%s: a 3-D convolution pad of %d on H or W has no plan on this chip: its convolution "
          "command takes pads up to %d (layer '%s')",
          entry, max_pad, pad_limit, flat_string(layer_name, "layer name", entry));
    // kh, kw, dh, dw and weight may be the folded versions by now, and the builder cannot tell
    // them from values the caller gave.
    qycompiler_net_inf_conv3d(in_shape, out_shape, flat_string(input_name, "input name", entry),
                              flat_string(output_name, "output name", entry),
                              flat_layer_name(handle, layer_name, entry), weight, bias, kt, kh, kw,
                              groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w, pad_w_after,
                              stride_t, stride_h, stride_w, dt, dh, dw, have_bias == 1, net,
                              DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0, false);
  });
}

// Adds an FP32 3-D deconvolution. Only the input rank is tested here; the builder checks that the
// output has at least five dims before it reads them. Large dilations are passed on without
// folding.
void add_deconv3d_layer(void* handle, const int* input_shape, int input_shape_dim,
                        const char* input_name, const int* output_shape, int output_shape_dim,
                        const char* output_name, const char* layer_name, const float* weight,
                        const float* bias, int kt, int kh, int kw, int groups, int pad_t,
                        int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after,
                        int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
                        int have_bias) {
  const char* entry = "add_deconv3d_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    QY_ASSERT(input_shape_dim == 5, "input_shape dims:%d should be 5", input_shape_dim);
    qycompiler_net_inf_deconv3d(
        flat_shape(input_shape, input_shape_dim, "input shape", entry),
        flat_shape(output_shape, output_shape_dim, "output shape", entry),
        flat_string(input_name, "input name", entry),
        flat_string(output_name, "output name", entry), flat_layer_name(handle, layer_name, entry),
        weight, bias, kt, kh, kw, groups, pad_t, pad_t_after, pad_h, pad_h_after, pad_w,
        pad_w_after, stride_t, stride_h, stride_w, dt, dh, dw, have_bias == 1, net, DTYPE_FP32,
        DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0, false);
  });
}

void add_deform_conv_layer(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* offset_shape, int offset_shape_dim,
                           const char* offset_name, const int* mask_shape, int mask_shape_dim,
                           const char* mask_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, const char* layer_name, const float* weight,
                           const float* bias, int modulated, int kh, int kw, int groups,
                           int deform_groups, int pad_t, int pad_b, int pad_l, int pad_r,
                           int stride_h, int stride_w, int dh, int dw, int have_bias,
                           int trailing) {
  const char* entry = "add_deform_conv_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    QY_ASSERT(input_shape_dim == 4 && offset_shape_dim == 4,
              "input_shape_dim:%d and offset_shape_dim:%d should be equal to 4", input_shape_dim,
              offset_shape_dim);
    check_stride_hw(stride_h, stride_w);
    // Shapes and names are filled in parallel: input, offsets, then the mask. The builder pairs
    // them by index, so the order of these pushes must not change.
    shape_list_t shapes = {flat_shape(input_shape, input_shape_dim, "input shape", entry),
                           flat_shape(offset_shape, offset_shape_dim, "offset shape", entry)};
    name_list_t names = {flat_string(input_name, "input name", entry),
                         flat_string(offset_name, "offset name", entry)};
    // The mask arguments are touched only for a modulated layer, so other callers may leave them
    // null.
    if (modulated != 0) {
      shapes.push_back(flat_shape(mask_shape, mask_shape_dim, "mask shape", entry));
      names.push_back(flat_string(mask_name, "mask name", entry));
    }
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    // The weight name has to follow the last data input, because the builder finds it at the index
    // equal to the number of data inputs. The weight has no entry in shapes, as its shape is
    // derived from the channels and the kernel size.
    names.push_back(layer + "_weight");
    if (have_bias != 0) names.push_back(layer + "_bias");
    qycompiler_net_inf_deform_conv(
        shapes, flat_shape(output_shape, output_shape_dim, "output shape", entry), names,
        flat_string(output_name, "output name", entry), modulated != 0, kh, kw, groups,
        deform_groups, pad_t, pad_b, pad_l, pad_r, stride_h, stride_w, dh, dw, weight, bias,
        have_bias == 1, net, trailing);
  });
}

}  // extern "C"
