// Per-element activation layers: ReLU, leaky ReLU, PReLU, the generic
// activation and dropout.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// Turns activation requests into graph layers on two levels. The C entry points work inside
// flat_call, directly or through the entry they forward to: they get the net from the handle,
// convert raw arrays and C strings, and call a qycompiler_net_inf_* builder. The builder fills a
// layer_param, names the input and output tensors and adds the layer to the net. The generic
// activation has a chain of entries in which each one supplies the arguments its own caller cannot
// give. Nothing is remembered here between calls.
constexpr int kMaxActiveCoeffs = 8;

// Coefficients an activation gets when the caller passes none.
struct ActiveDefaults {
  int active_type;
  // How many leading entries of coeffs are copied into the layer. The remaining entries are
  // zero-filled by the initializer and stay behind, so count has to match the number of values
  // written in the row.
  int count;
  float coeffs[3];
};
// Searched by active_type when the caller gives no coefficients. A type without a row is not an
// error: its layer keeps the coefficients that layer_param started with. A row can hold at most
// three values.
constexpr ActiveDefaults kActiveDefaults[] = {
    {4, 1, {1.0f}},                // ELU alpha
    {17, 1, {1.0f}},               // SWISH beta
    {18, 3, {3.0f, 6.0f, 6.0f}},   // HSWISH
    {31, 2, {0.5f, 1.0f / 6.0f}},  // HSIGMOID
};
// This type has no row in the defaults table, because its two coefficients must come from the
// caller.
constexpr int kActiveSoftPlus = 33;

}  // namespace

void qycompiler_net_inf_relu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                             const std::string& input_name, const std::string& output_name,
                             float negative_slope, float upper_limit, qycompiler_net* net,
                             int rshift_bit, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  // Starts as a plain ReLU and is switched to a PReLU below only when there is a slope. The upper
  // limit is stored before that choice, so both kinds of layer carry it.
  layer_param param(QYNET_RELU);
  param.relu_upper_limit = upper_limit;
  // -0.0 compares equal to 0; NaN does not and makes a leaky ReLU.
  if (!(negative_slope == 0.0f)) {
    param.layer_type = QYNET_PRELU;
    prelu_layer_param& p = param.layer_param_u.prelu_param;
    // One slope serves all channels, so it is stored in the parameters and the layer needs no
    // slope tensor. A negative_slope of 0.1 gives a shared PReLU with shared_slope 0.1.
    p.channel_shared = 1;
    p.shared_slope = negative_slope;
    p.rshift_bit = rshift_bit;
  }
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// Adds a PReLU whose slope is either one value in the layer parameters or a coefficient tensor
// with one value per channel. In the second case the slope tensor follows the data tensor in the
// input list.
void qycompiler_net_inf_prelu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                              const std::string& input_name, const std::string& output_name,
                              const std::string& layer_name, bool channel_shared, const void* slope,
                              qycompiler_net* net, int rshift_bit, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T output_dtype, DATA_TYPE_T slope_dtype) {
  QY_ASSERT(slope != nullptr, "prelu '%s': the slope data is null", layer_name.c_str());
  // The slope tensor's shape derives from the input's channels.
  check_extents(input_shape, "input shape", "prelu '" + layer_name + "'");
  layer_param param(QYNET_PRELU);
  prelu_layer_param& p = param.layer_param_u.prelu_param;
  p.rshift_bit = rshift_bit;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  if (channel_shared) {
    p.channel_shared = 1;
    // The shared slope is a float field whatever slope_dtype is, so the single value behind the
    // pointer is converted here. Only one element is needed in this mode.
    qy_prompt_int_to_float(&p.shared_slope, slope, slope_dtype);
  } else {
    QY_ASSERT(input_shape.size() >= 2,
              "prelu '%s': per-channel slopes need a channel dim, got %zu dims", layer_name.c_str(),
              input_shape.size());
    const int channels = input_shape[1];
    p.channel_shared = 0;
    p.shared_slope = 0.0f;
    std::vector<uint32_t> packed;
    const void* data = slope;
    // FP32 slopes are handed on from the caller's array as they are. Other types are first packed
    // into whole 32-bit words, rounded up: 10 channels at four elements per word take (10 + 3) / 4
    // = 3 words, and the unused tail stays zero.
    if (slope_dtype != DTYPE_FP32) {
      const int per_word = get_data_num_in_32bit(slope_dtype);
      packed.assign(static_cast<size_t>((channels + per_word - 1) / per_word), 0u);
      qy_memcpy(packed.data(), slope, channels, slope_dtype);
      data = packed.data();
    }
    insert_coeff_neuron_tensor(ins, {1, channels, 1, 1}, layer_name + "_slope_param", slope_dtype,
                               data);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Adds the generic activation layer. Input and output are declared with the same shape and dims,
// so callers that hold two shapes must compare them first. The two scales are stored in the layer
// unchanged.
void qycompiler_net_inf_active_v2(qycompiler_net* net, const char* input_name, const int* shape,
                                  int dims, const char* output_name, int active_type,
                                  const float* coeff_data, int coeff_len, DATA_TYPE_T input_dtype,
                                  DATA_TYPE_T output_dtype, float input_scale, float output_scale) {
  // clang-format off
  QY_ASSERT(coeff_len<=8);
  // clang-format on
  QY_ASSERT(coeff_len <= 0 || coeff_data != nullptr, "active '%s': %d coefficients at null",
            output_name != nullptr ? output_name : "", coeff_len);
  // Defaults cannot stand in for this type, so a call with no coefficients, or with any count
  // other than two, fails here before a layer is built.
  if (active_type == kActiveSoftPlus) {
    // clang-format off
    QY_ASSERT(coeff_len==2 && coeff_data, "coeff[0]=beta, coeff[1]=thresh");
    // clang-format on
  }
  layer_param param(QYNET_ACTIVE);
  param.relu_upper_limit = 0.0f;
  active_layer_param& a = param.layer_param_u.active_param;
  a.active_type = active_type;
  a.input_scale_back2float = input_scale;
  a.output_scale_back2float = output_scale;
  // Caller values replace the defaults as a whole and are never mixed with them. Passing one
  // coefficient for type 18 sets only the first entry; 6.0 and 6.0 from the table are not filled
  // in behind it. A zero or negative count selects the table.
  if (coeff_len > 0) {
    std::copy(coeff_data, coeff_data + std::min(coeff_len, kMaxActiveCoeffs), a.coeffs);
  } else {
    for (const ActiveDefaults& d : kActiveDefaults) {
      if (d.active_type == active_type) std::copy(d.coeffs, d.coeffs + d.count, a.coeffs);
    }
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, shape, dims, input_dtype, 0);
  insert_neuron_tensor_c(outs, output_name, shape, dims, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_dropout(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, qycompiler_net* net,
                                DATA_TYPE_T dtype) {
  layer_param param(QYNET_DROPOUT);
  // Marks the layer as in-place. Input and output also share one dtype, which is why this builder
  // takes a single type argument.
  param.inplace_flag = 1;
  add_neuron_io_layer(param, input_shape, input_name, dtype, output_shape, output_name, dtype, net);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void add_relu_layer(void* handle, const int* input_shape, int input_shape_dim,
                    const char* input_name, const int* output_shape, int output_shape_dim,
                    const char* output_name, float negative_slope, float upper_limit) {
  const char* entry = "add_relu_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    // The flat entry is float only, so the right shift, which matters only when a slope turns the
    // layer into a PReLU, is fixed at 0.
    qycompiler_net_inf_relu(in_shape, out_shape, in_name, out_name, negative_slope, upper_limit,
                            net, 0, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_prelu_layer(void* handle, const int* input_shape, int input_shape_dim,
                     const char* input_name, const int* output_shape, int output_shape_dim,
                     const char* output_name, const char* layer_name, int channel_shared,
                     const float* slope) {
  const char* entry = "add_prelu_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    // Only the exact value 1 selects a shared slope. With any other value, such as 0 or 2, slope
    // must point to in_shape[1] floats, one for each input channel.
    qycompiler_net_inf_prelu(in_shape, out_shape, in_name, out_name, layer, channel_shared == 1,
                             slope, net, 0, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_active_layer_v3(void* handle, const char* input_name, const int* shape, int dims,
                         const char* output_name, int active_type, const float* coeffs,
                         int coeff_len, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  const char* entry = "add_active_layer_v3";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // Both scales are 1.0 here, since this entry has no parameters for them even when the dtypes
    // are not float.
    qycompiler_net_inf_active_v2(net, flat_string(input_name, "input name", entry), shape, dims,
                                 flat_string(output_name, "output name", entry), active_type,
                                 coeffs, coeff_len, input_dtype, output_dtype, 1.0f, 1.0f);
  });
}

void add_active_layer_v2(void* handle, const char* input_name, const int* shape, int dims,
                         const char* output_name, int active_type, const float* coeffs,
                         int coeff_len) {
  add_active_layer_v3(handle, input_name, shape, dims, output_name, active_type, coeffs, coeff_len,
                      DTYPE_FP32, DTYPE_FP32);
}

void add_active_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, int active_type) {
  const char* entry = "add_active_layer";
  flat_call(entry, [&] {
    // The ranks are compared first because the loop below uses one index for both arrays. The
    // shapes must be identical, as only the input shape is passed on and it describes the output
    // too.
    QY_ASSERT(input_shape_dim == output_shape_dim, "dims0=%d, dims1=%d", input_shape_dim,
              output_shape_dim);
    flat_shape(input_shape, input_shape_dim, "input shape", entry);
    flat_shape(output_shape, output_shape_dim, "output shape", entry);
    for (int i = 0; i < input_shape_dim; ++i) {
      QY_ASSERT(input_shape[i] == output_shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
                input_shape[i], i, output_shape[i]);
    }
    // A null array with count 0 asks for the defaults table. Type 33 therefore cannot be added
    // through this entry, as it requires two explicit coefficients.
    add_active_layer_v2(handle, input_name, input_shape, input_shape_dim, output_name, active_type,
                        nullptr, 0);
  });
}

void add_dropout_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name) {
  const char* entry = "add_dropout_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_dropout(in_shape, out_shape, in_name, out_name, net, DTYPE_FP32);
  });
}

}  // extern "C"
