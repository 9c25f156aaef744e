// Normalisation layers: batch normalisation (folded on the host), scale,
// L2 normalize, LRN, group normalisation, bias add, GLU and softmax.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// The input's rank, every dimension 1 but dimension 1 (the channels).
std::vector<int> channel_shape(const std::vector<int>& input_shape, const char* what,
                               const std::string& layer_name) {
  QY_ASSERT(input_shape.size() >= 2,
            "%s '%s': per-channel coefficients need 2 or more dims, got %zu", what,
            layer_name.c_str(), input_shape.size());
  std::vector<int> shape(input_shape.size(), 1);
  shape[1] = input_shape[1];
  return shape;
}

std::string shape_text(const int* shape, int dims) {
  std::string text = "[";
  for (int i = 0; i < dims; ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

void qycompiler_net_inf_batchnorm(const std::vector<int>& input_shape,
                                  std::vector<int>& output_shape, const std::string& input_name,
                                  const std::string& output_name, const std::string& layer_name,
                                  const void* mean, const void* variance, float scale_ma, float eps,
                                  int sqrt_form, qycompiler_net* net, int fold, DATA_TYPE_T dtype_i,
                                  DATA_TYPE_T output_dtype, DATA_TYPE_T mean_dtype,
                                  DATA_TYPE_T variance_dtype, int* rshift) {
  if (mean_dtype == DTYPE_FP16 || variance_dtype == DTYPE_FP16) {
    QY_FATAL_NO_TRACE("batchnorm does not support FP16 yet.");
  }
  if (rshift != nullptr) {
    QY_ASSERT(dtype_i == DTYPE_INT8 || dtype_i == DTYPE_UINT8,
              "dtype_i:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", dtype_i);
  }
  QY_ASSERT(mean != nullptr && variance != nullptr, "batchnorm '%s': mean or variance is null",
            layer_name.c_str());
  const std::vector<int> cshape = channel_shape(input_shape, "batchnorm", layer_name);
  const int channels = cshape[1];

  layer_param param(QYNET_BATCHNORM);
  param.inplace_flag = 1;
  param.layer_param_u.batchnorm_param.scale_ma = scale_ma;
  param.layer_param_u.batchnorm_param.eps = eps;

  float s = fold ? 1.0f / scale_ma : -1.0f;
  if (scale_ma == 0.0f) s = 0.0f;

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, dtype_i, 0);
  if (mean_dtype == DTYPE_FP32) {
    const float* m = static_cast<const float*>(mean);
    std::vector<float> folded(channels);
    for (int c = 0; c < channels; ++c) folded[c] = (0.0f - s) * m[c];
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_mean_param", DTYPE_FP32, folded.data());
  } else {
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_mean_param", mean_dtype, mean);
  }
  if (variance_dtype == DTYPE_FP32) {
    const float* v = static_cast<const float*>(variance);
    std::vector<float> folded(channels);
    for (int c = 0; c < channels; ++c) {
      if (!fold) {
        folded[c] = v[c];
      } else if (sqrt_form == 0) {
        folded[c] = 1.0f / std::sqrt(v[c] * s + eps);
      } else {
        folded[c] = 1.0f / (std::sqrt(v[c]) * s + eps);
      }
    }
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_variance_param", DTYPE_FP32,
                               folded.data());
  } else {
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_variance_param", variance_dtype,
                               variance);
  }
  if (rshift != nullptr) {
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_rshift", DTYPE_INT8, rshift);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_lrn(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name,
                            float alpha, int size, float beta, float k, qycompiler_net* net,
                            DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, float scale_in,
                            float scale_out) {
  layer_param param(QYNET_LRN);
  lrn_layer_param& l = param.layer_param_u.lrn_param;
  l.alpha = alpha;
  l.size = size;
  l.beta = beta;
  l.k = k;
  l.scale_in = scale_in;
  l.scale_out = scale_out;
  l.shift_fix8b = 1;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

void qycompiler_net_inf_group_norm(const std::vector<int>& input_shape,
                                   const std::vector<int>& output_shape,
                                   const std::string& input_name, const std::string& output_name,
                                   const std::string& layer_name, const void* weight,
                                   const void* bias, int group_num, float eps,
                                   DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                   DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                   qycompiler_net* net) {
  QY_ASSERT(input_dtype != DTYPE_INT8 && input_dtype != DTYPE_UINT8,
            "GroupNorm does not support input_dtype DTYPE_INT8/DTYPE_UINT8 yet.");
  const int affine = (weight != nullptr ? 1 : 0) | (bias != nullptr ? 2 : 0);
  layer_param param(QYNET_GROUP_NORM);
  param.inplace_flag = 0;
  group_norm_layer_param& g = param.layer_param_u.group_norm_param;
  g.group_num = group_num;
  g.affine = affine;
  g.eps = eps;

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  if (affine != 0) {
    // Rows are copied as 4-byte elements: a narrower type would be read past
    // the caller's array.
    QY_ASSERT(weight == nullptr || get_data_num_in_32bit(weight_dtype) == 1,
              "group norm '%s': weight data type %d is not 4 bytes wide", layer_name.c_str(),
              weight_dtype);
    QY_ASSERT(bias == nullptr || get_data_num_in_32bit(bias_dtype) == 1,
              "group norm '%s': bias data type %d is not 4 bytes wide", layer_name.c_str(),
              bias_dtype);
    QY_ASSERT(input_shape.size() >= 2, "group norm '%s': the input needs 2 or more dims, got %zu",
              layer_name.c_str(), input_shape.size());
    const int n = input_shape[0];
    const int c = input_shape[1];
    std::vector<int> cshape(input_shape.size(), 1);
    cshape[0] = n;
    cshape[1] = c;
    const size_t rows = static_cast<size_t>(n > 0 ? n : 0);
    const size_t cols = static_cast<size_t>(c > 0 ? c : 0);
    std::vector<float> w(rows * cols, 1.0f);
    std::vector<float> b(rows * cols, 0.0f);
    for (size_t r = 0; r < rows; ++r) {
      if (weight != nullptr) std::memcpy(&w[r * cols], weight, cols * 4);
      if (bias != nullptr) std::memcpy(&b[r * cols], bias, cols * 4);
    }
    if (affine & 1) {
      insert_coeff_neuron_tensor(ins, cshape, layer_name + "_weight_param", weight_dtype, w.data());
    }
    if (affine & 2) {
      insert_coeff_neuron_tensor(ins, cshape, layer_name + "_bias_param", bias_dtype, b.data());
    }
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_biasadd(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                                const std::string& input_name, const std::string& output_name,
                                const std::string& layer_name, const void* bias,
                                qycompiler_net* net, DATA_TYPE_T input_dtype,
                                DATA_TYPE_T output_dtype, DATA_TYPE_T bias_dtype, int bottom_coeff,
                                int in_rshift_num) {
  layer_param param(QYNET_BIASADD);
  param.relu_upper_limit = -1.0f;
  if (input_dtype == DTYPE_INT8 || input_dtype == DTYPE_UINT8) {
    param.layer_param_u.biasadd_param.in_rshift_num = in_rshift_num;
    param.layer_param_u.biasadd_param.bottom_coeff = bottom_coeff;
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  insert_coeff_neuron_tensor(ins, channel_shape(input_shape, "biasadd", layer_name),
                             layer_name + "_bias", bias_dtype, bias);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_glu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name, int axis,
                            qycompiler_net* net, int /*unused*/, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_GLU);
  param.layer_param_u.glu_param.split_dim = axis;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

void qycompiler_net_inf_softmax_v2(qycompiler_net* net, const char* input_name, const int* shape,
                                   int dims, const char* output_name, int axis, int end_axis,
                                   bool log, float scale, int caller_value, DATA_TYPE_T input_dtype,
                                   const float* exp_table, int table_len) {
  QY_ASSERT(input_name != nullptr && output_name != nullptr, "softmax: a tensor name is null");
  QY_ASSERT(dims >= 1 && dims <= MAX_SHAPE_DIMS && shape != nullptr,
            "softmax '%s': input shape of %d dims", output_name, dims);
  QY_ASSERT(axis >= 0 && axis < dims, "softmax '%s': axis %d outside the input's %d dims",
            output_name, axis, dims);
  layer_param param(QYNET_SOFTMAX);
  softmax_layer_param& s = param.layer_param_u.softmax_param;
  s.softmax_dim = static_cast<int32_t>((static_cast<uint32_t>(axis) << 28) |
                                       static_cast<uint32_t>(shape[axis]));
  s.begin_axis = axis;
  s.end_axis = end_axis;
  s.log = log ? 1 : 0;
  s.scale_val = scale;
  s.caller_value = caller_value;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, shape, dims, input_dtype, 0);
  if (exp_table != nullptr && table_len > 0) {
    const int table_shape[1] = {table_len};
    insert_coeff_neuron_tensor_c(ins, (std::string(output_name) + "$softmax_exp_table").c_str(),
                                 table_shape, 1, DTYPE_FP32, exp_table);
  }
  insert_neuron_tensor_c(outs, output_name, shape, dims, DTYPE_FP32, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_softmax(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                                const std::string& input_name, const std::string& output_name,
                                int inner_num, int outer_num, int axis_size, bool log,
                                qycompiler_net* net, DATA_TYPE_T dtype, float scale) {
  int axis = -1;
  for (size_t i = 0; i < input_shape.size() && axis < 0; ++i) {
    int64_t outer = 1;
    int64_t inner = 1;
    for (size_t j = 0; j < i; ++j) outer *= input_shape[j];
    for (size_t j = i + 1; j < input_shape.size(); ++j) inner *= input_shape[j];
    if (inner == inner_num && outer == outer_num && input_shape[i] == axis_size) {
      axis = static_cast<int>(i);
    }
  }
  const std::vector<int>& bottom_shape_ = input_shape;
  const std::vector<int>& top_shape_ = output_shape;
  QY_ASSERT(bottom_shape_ == top_shape_);
  QY_ASSERT(axis >= 0, "softmax '%s': no axis of input shape %s has inner %d, outer %d, size %d",
            output_name.c_str(),
            shape_text(input_shape.data(), static_cast<int>(input_shape.size())).c_str(), inner_num,
            outer_num, axis_size);
  qycompiler_net_inf_softmax_v2(net, input_name.c_str(), input_shape.data(),
                                static_cast<int>(input_shape.size()), output_name.c_str(), axis,
                                axis, log, scale, 0, dtype, nullptr, 0);
}

void qycompiler_net_inf_scale(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                              const name_list_t& input_names, const std::string& output_name,
                              const std::string& layer_name, const void* scale_data,
                              const void* bias_data, int axis_num, int axis, bool bias_flag,
                              qycompiler_net* net, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T output_dtype, void* rshift_data, int caller_value) {
  const std::vector<std::vector<int>>& bottom_shape_ = input_shapes;
  QY_ASSERT(!input_names.empty() && input_shapes.size() == input_names.size(),
            "scale '%s': %zu input shapes for %zu input names", layer_name.c_str(),
            input_shapes.size(), input_names.size());
  layer_param param(QYNET_SCALE);
  param.inplace_flag = 1;
  scale_layer_param& r = param.layer_param_u.scale_param;
  r.shape_axis = axis;
  r.shape_axis_num = axis_num;
  r.caller_value = caller_value;

  // Only the scaled axes keep their size; the record keeps the caller's axis.
  const std::vector<int>& in0 = input_shapes[0];
  const int first = axis < 0 ? axis + static_cast<int>(in0.size()) : axis;
  std::vector<int> cshape(in0.size(), 1);
  for (int i = 0; i < static_cast<int>(in0.size()); ++i) {
    if (i >= first && i - first < axis_num) cshape[i] = in0[i];
  }

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, in0, input_names[0], input_dtype, 0);
  size_t next = 1;
  // A coefficient given by name is the next named input, which must exist.
  auto next_input = [&](const char* what, DATA_TYPE_T dtype) {
    QY_ASSERT(next < input_names.size(), "scale '%s': no %s data and no input %zu for it",
              layer_name.c_str(), what, next);
    insert_neuron_tensor(ins, input_shapes[next], input_names[next], dtype, 0);
    ++next;
  };
  if (input_dtype == DTYPE_FP32) {
    r.scale_dtype = 0;
    r.bias_dtype = 0;
    if (scale_data != nullptr) {
      insert_coeff_neuron_tensor(ins, cshape, layer_name + "_scale_factor", DTYPE_FP32, scale_data);
      r.scale_is_coeff = 1;
    } else {
      next_input("scale", DTYPE_FP32);
    }
    if (bias_flag) {
      if (bias_data != nullptr) {
        insert_coeff_neuron_tensor(ins, cshape, layer_name + "_bias_factor", DTYPE_FP32, bias_data);
        r.bias_is_coeff = 1;
      } else {
        next_input("bias", DTYPE_FP32);
      }
    }
  } else if (input_dtype == DTYPE_INT8 || input_dtype == DTYPE_UINT8) {
    QY_ASSERT(bottom_shape_.size() == 1 || bottom_shape_.size() == 2,
              "bottom_shape_.size():%lu only support 1 or 2",
              static_cast<unsigned long>(bottom_shape_.size()));
    r.scale_dtype = DTYPE_INT8;
    r.bias_dtype = DTYPE_INT16;
    r.third_dtype = 9;
    if (bottom_shape_.size() == 1) {
      const void* scale_factor = scale_data;
      QY_ASSERT(scale_factor);
      insert_coeff_neuron_tensor(ins, cshape, layer_name + "_scale_factor", DTYPE_INT8,
                                 scale_factor);
    } else {
      next_input("scale", DTYPE_INT8);
    }
    int64_t count = 1;
    for (int d : cshape) count *= d > 0 ? d : 0;
    std::vector<int32_t> zeros;
    const void* bias_ = bias_data;
    if (bias_flag) {
      QY_ASSERT(bias_);
    } else {
      zeros.assign(static_cast<size_t>(count), 0);
      bias_ = zeros.data();
    }
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_bias_factor", DTYPE_INT16, bias_);
    insert_coeff_neuron_tensor(ins, cshape, layer_name + "_rshift", DTYPE_INT8, rshift_data);
  } else {
    QY_ASSERT(0, "not supported data type");
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_normalize(std::string layer_name, const std::vector<int>& input_shape,
                                  std::vector<int>& output_shape, const std::string& input_name,
                                  const std::string& output_name, bool across_spatial,
                                  bool channel_shared, const void* scale_data, float eps,
                                  qycompiler_net* net, DATA_TYPE_T input_dtype,
                                  DATA_TYPE_T output_dtype, DATA_TYPE_T scale_dtype) {
  QY_ASSERT(scale_data != nullptr, "normalize '%s': the scale data is null", layer_name.c_str());
  layer_param param(QYNET_NORMALIZE);
  normalize_layer_param& r = param.layer_param_u.normalize_param;
  r.eps = eps;
  r.across_spatial = across_spatial;
  r.channel_shared = channel_shared;
  qy_prompt_int_to_float(&r.scale_val, scale_data, scale_dtype);

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  if (!channel_shared) {
    const int channels = output_shape.size() >= 2 ? output_shape[1] : 1;
    QY_ASSERT(channels >= 0, "normalize '%s': %d channels", layer_name.c_str(), channels);
    std::vector<uint32_t> packed;
    const void* data = scale_data;
    if (scale_dtype != DTYPE_FP32) {
      packed.assign(static_cast<size_t>(ceiling_func(channels, get_data_num_in_32bit(scale_dtype))),
                    0u);
      qy_memcpy(packed.data(), scale_data, channels, scale_dtype);
      data = packed.data();
    }
    insert_coeff_tensor(ins, {1, channels, 1, 1}, layer_name + "_scale", scale_dtype, data);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// The io arguments of a single-input entry as vectors and strings.
struct FlatIo {
  std::vector<int> in_shape, out_shape;
  std::string in_name, out_name;
  FlatIo(const int* input_shape, int input_shape_dim, const char* input_name,
         const int* output_shape, int output_shape_dim, const char* output_name) {
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
  }
};

}  // namespace

extern "C" {

void add_batchnorm_layer(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         const char* output_name, const char* layer_name, const float* mean,
                         const float* variance, float scale_ma, float eps, int sqrt_form,
                         int fold) {
  const char* entry = "add_batchnorm_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    qycompiler_net_inf_batchnorm(io.in_shape, io.out_shape, io.in_name, io.out_name, layer, mean,
                                 variance, scale_ma, eps, sqrt_form, net, fold, DTYPE_FP32,
                                 DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, nullptr);
  });
}

void add_lrn_layer(void* handle, const int* input_shape, int input_shape_dim,
                   const char* input_name, const int* output_shape, int output_shape_dim,
                   const char* output_name, float alpha, int size, float beta, float k) {
  const char* entry = "add_lrn_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    qycompiler_net_inf_lrn(io.in_shape, io.out_shape, io.in_name, io.out_name, alpha, size, beta, k,
                           net, DTYPE_FP32, DTYPE_FP32, 0.0f, 0.0f);
  });
}

void add_group_norm_layer(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const int* output_shape, int output_shape_dim,
                          const char* output_name, const char* layer_name, const float* weight,
                          const float* bias, int group_num, float eps) {
  const char* entry = "add_group_norm_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    qycompiler_net_inf_group_norm(io.in_shape, io.out_shape, io.in_name, io.out_name, layer, weight,
                                  bias, group_num, eps, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                                  DTYPE_FP32, net);
  });
}

void add_biasadd_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, const char* layer_name, int num_output_neuron,
                       const float* bias, bool int8_input) {
  const char* entry = "add_biasadd_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    QY_ASSERT(io.in_shape.size() >= 2, "%s: the input needs 2 or more dims, got %zu", entry,
              io.in_shape.size());
    const std::vector<int>& bottom_shape = io.in_shape;
    QY_ASSERT(num_output_neuron == bottom_shape[1], "num_output_neuron:%d, bottom_shape[1]:%d",
              num_output_neuron, bottom_shape[1]);
    qycompiler_net_inf_biasadd(io.in_shape, io.out_shape, io.in_name, io.out_name, layer, bias, net,
                               int8_input ? DTYPE_INT8 : DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 1, 0);
  });
}

void add_glu_layer(void* handle, const int* input_shape, int input_shape_dim,
                   const char* input_name, const int* output_shape, int output_shape_dim,
                   const char* output_name, int axis) {
  const char* entry = "add_glu_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    QY_ASSERT((input_shape_dim) == (output_shape_dim), "input_shape_dim=%d vs output_shape_dim=%d",
              input_shape_dim, output_shape_dim);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    qycompiler_net_inf_glu(io.in_shape, io.out_shape, io.in_name, io.out_name,
                           axis < 0 ? axis + input_shape_dim : axis, net, 0, DTYPE_FP32,
                           DTYPE_FP32);
  });
}

void add_softmax_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, int inner_num, int outer_num, int axis_size) {
  const char* entry = "add_softmax_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    qycompiler_net_inf_softmax(io.in_shape, io.out_shape, io.in_name, io.out_name, inner_num,
                               outer_num, axis_size, false, net, DTYPE_FP32, 0.0f);
  });
}

void add_log_softmax_layer(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, int inner_num, int outer_num, int axis_size) {
  const char* entry = "add_log_softmax_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    qycompiler_net_inf_softmax(io.in_shape, io.out_shape, io.in_name, io.out_name, inner_num,
                               outer_num, axis_size, true, net, DTYPE_FP32, 0.0f);
  });
}

void add_scale_layer(void* handle, int input_num, const int* const* input_shape,
                     const int* input_shape_dim, const char* const* input_name,
                     const int* output_shape, int output_shape_dim, const char* output_name,
                     const char* layer_name, const float* scale_data, const float* bias_data,
                     int axis_num, int axis, int bias_flag) {
  const char* entry = "add_scale_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t in_shapes;
    name_list_t in_names;
    flat_tensor_list(input_num, input_shape, input_shape_dim, input_name, in_shapes, in_names,
                     "input", entry);
    std::vector<int> out_shape;
    std::string out_name;
    common_proc_tensor_info(out_shape, out_name, output_shape, output_shape_dim, output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    qycompiler_net_inf_scale(in_shapes, out_shape, in_names, out_name, layer, scale_data, bias_data,
                             axis_num, axis, bias_flag == 1, net, DTYPE_FP32, DTYPE_FP32, nullptr,
                             0);
  });
}

void add_normalize_layer(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         const char* output_name, const char* layer_name, int across_spatial,
                         int channel_shared, const float* scale, float eps) {
  const char* entry = "add_normalize_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    FlatIo io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
              output_name);
    const std::string layer = flat_layer_name(handle, layer_name, entry);
    qycompiler_net_inf_normalize(layer, io.in_shape, io.out_shape, io.in_name, io.out_name,
                                 across_spatial == 1, channel_shared == 1, scale, eps, net,
                                 DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
  });
}

}  // extern "C"
