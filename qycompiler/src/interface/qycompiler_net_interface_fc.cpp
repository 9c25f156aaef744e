// Fully connected, batch matmul and multiply-shift layers.
#include <algorithm>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include "coeff_arrange/coeff_weight_transform.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

int64_t shape_product(const std::vector<int>& shape, size_t begin, size_t end) {
  int64_t n = 1;
  for (size_t i = begin; i < end; ++i) n *= shape[i];
  return n;
}

// From the last dimension towards the first: the first index whose suffix
// product equals num_input, or -1.
int find_fc_axis(const std::vector<int>& shape, int num_input) {
  int64_t product = 1;
  for (int i = static_cast<int>(shape.size()) - 1; i >= 0; --i) {
    product *= shape[i];
    if (product == num_input) return i;
  }
  return -1;
}

// An fc reads its input as rows of num_input: the product of its last dims.
// When no such product matches, says which ones would.
void refuse_fc_without_axis(const std::vector<int>& shape, int num_input, int axis,
                            const std::string& output_name) {
  if (axis >= 0) return;
  std::string dims, products;
  std::vector<int64_t> seen;
  for (size_t i = 0; i < shape.size(); ++i) {
    dims += (i == 0 ? "" : ",") + std::to_string(shape[i]);
    int64_t product = 1;
    for (size_t k = i; k < shape.size(); ++k) product *= shape[k];
    if (seen.empty() || seen.back() != product) seen.push_back(product);
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    products += (i == 0 ? "" : i + 1 == seen.size() ? " or " : ", ") + std::to_string(seen[i]);
  }
  QY_FATAL_NO_TRACE("fc '%s': num_input %d is no product of the last dims of its input [%s] (%s)",
                    output_name.c_str(), num_input, dims.c_str(), products.c_str());
}

// Room for count elements of dtype, rounded up to whole 32-bit words.
std::vector<uint32_t> word_buffer(int64_t count, DATA_TYPE_T dtype) {
  const int per_word = get_data_num_in_32bit(dtype);
  return std::vector<uint32_t>(static_cast<size_t>((count + per_word - 1) / per_word));
}

// The element types fc_weight_transpose moves (it refuses the others).
bool transposable(DATA_TYPE_T t) {
  return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_INT16 || t == DTYPE_UINT16 ||
         t == DTYPE_INT8 || t == DTYPE_UINT8;
}

DATA_TYPE_T matmul_dtype(int code) {
  return code == 0 ? DTYPE_FP32 : code == 1 ? DTYPE_FP16 : DTYPE_BFP16;
}

void check_operand(const char* name, const int* shape, int dims, const char* what) {
  QY_ASSERT(name != nullptr, "batch matmul: %s name is null", what);
  QY_ASSERT(dims <= MAX_SHAPE_DIMS && shape != nullptr,
            "batch matmul: %s '%s' has %d dims at %p, expected at most MAX_SHAPE_DIMS:8", what,
            name, dims, static_cast<const void*>(shape));
  // The output shape derives from the operands' extents.
  check_extents(std::vector<int>(shape, shape + std::max(dims, 0)),
                (std::string(what) + " shape").c_str(), std::string("batch matmul '") + name + "'");
}

// The weight and bias shapes derive from these: checked under the caller's names.
void check_fc_sizes(const std::vector<int>& input_shape, const std::vector<int>& output_shape,
                    const std::string& output_name, std::initializer_list<named_size> sizes) {
  const std::string layer = "fc '" + output_name + "'";
  check_extents(input_shape, "input shape", layer);
  check_extents(output_shape, "output shape", layer);
  check_sizes(sizes, layer);
}

}  // namespace

void qycompiler_net_inf_fc(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                           const std::string& input_name, const std::string& output_name,
                           const std::string& layer_name, int num_input, int num_output,
                           const void* weight, const void* bias, bool have_bias, bool transpose,
                           qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                           DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num) {
  check_fc_sizes(input_shape, output_shape, output_name,
                 {{"num_input", num_input}, {"num_output", num_output}});
  int axis = find_fc_axis(input_shape, num_input);
  refuse_fc_without_axis(input_shape, num_input, axis, output_name);
  const name_list_t names = {input_name, layer_name + "_weight", layer_name + "_bias"};
  qycompiler_net_inf_fc_v2({input_shape}, output_shape, names, output_name,
                           {input_dtype, weight_dtype, bias_dtype}, output_dtype, 0.0f, true,
                           weight, transpose, have_bias, bias, net, rshift_num, nullptr, axis);
}

void qycompiler_net_inf_fc_weight(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                                  const name_list_t& names, const std::string& output_name,
                                  const std::string& layer_name, int num_input, const void* bias,
                                  bool have_bias, bool transpose, qycompiler_net* net,
                                  DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                  DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                  int rshift_num) {
  QY_ASSERT(!input_shapes.empty(), "fc with a weight tensor needs the input shape");
  check_fc_sizes(input_shapes[0], output_shape, output_name, {{"num_input", num_input}});
  int axis = find_fc_axis(input_shapes[0], num_input);
  refuse_fc_without_axis(input_shapes[0], num_input, axis, output_name);
  name_list_t all_names = names;
  if (have_bias) all_names.push_back(layer_name + "_bias");
  // A runtime weight is used as it comes: the transpose request has no effect.
  qycompiler_net_inf_fc_v2(input_shapes, output_shape, all_names, output_name,
                           {input_dtype, weight_dtype, bias_dtype}, output_dtype, 0.0f, false,
                           nullptr, transpose, have_bias, bias, net, rshift_num, nullptr, axis);
}

void qycompiler_net_inf_fc_v2(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                              const name_list_t& names, const std::string& output_name,
                              std::vector<DATA_TYPE_T> dtypes, DATA_TYPE_T output_dtype,
                              float per_layer_bias, bool weight_is_coeff, const void* weight,
                              bool transpose, bool have_bias, const void* bias, qycompiler_net* net,
                              int rshift_num, const QyQuantizeInfo* quantize_info, int axis) {
  const name_list_t& bottom_names_ = names;
  // clang-format off
  QY_ASSERT(bottom_names_.size()>=2, "bottom_names_.size():%lu >= 2", bottom_names_.size());
  // clang-format on
  QY_ASSERT(!have_bias || names.size() >= 3, "fc '%s' has a bias but no bias name",
            output_name.c_str());
  QY_ASSERT(dtypes.size() >= (have_bias ? 3u : 2u), "fc '%s' has %zu data types, expected %d",
            output_name.c_str(), dtypes.size(), have_bias ? 3 : 2);
  QY_ASSERT(!input_shapes.empty(), "fc '%s' has no input shape", output_name.c_str());
  const std::vector<int>& input_shape = input_shapes[0];
  check_fc_sizes(input_shape, output_shape, output_name, {});
  QY_ASSERT(axis >= 0 && axis <= static_cast<int>(input_shape.size()),
            "fc '%s': axis %d outside the input's %zu dims", output_name.c_str(), axis,
            input_shape.size());

  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, names[0], dtypes[0], 0);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 1);

  const int64_t batch_num = shape_product(input_shape, 0, axis);
  const int64_t num_input = shape_product(input_shape, axis, input_shape.size());
  const int64_t total_output_num = shape_product(output_shape, 0, output_shape.size());
  // An empty batch has no output count to divide out.
  QY_ASSERT(batch_num > 0, "fc '%s': batch_num:%ld should be positive", output_name.c_str(),
            static_cast<long>(batch_num));
  QY_ASSERT(total_output_num % batch_num == 0,
            "remainder of total_output_num:%d and batch_num:%d should be 0",
            static_cast<int>(total_output_num), static_cast<int>(batch_num));
  const int64_t num_output = total_output_num / batch_num;

  std::vector<int> weight_shape;
  if (input_shapes.size() >= 2) {
    weight_shape = input_shapes[1];
  } else {
    // A weight shared by several layers keeps the shape it was first given.
    tensor_param* existed = try_to_get_existed_tensor_param(names[1].c_str(), net);
    if (existed != nullptr && existed->dims > 0) {
      weight_shape.assign(existed->shape, existed->shape + std::min(existed->dims, 8));
    } else {
      weight_shape = {static_cast<int>(num_input), 1, 1, static_cast<int>(num_output)};
    }
  }

  // A transposed coefficient is stored input-major: a shape given in the
  // caller's layout ([outputs, inputs]) becomes the stored one.
  if (weight_is_coeff && weight != nullptr && transpose && weight_shape.size() == 2 &&
      weight_shape[0] == num_output && weight_shape[1] == num_input) {
    std::swap(weight_shape[0], weight_shape[1]);
  }
  const DATA_TYPE_T weight_dtype = dtypes[1];
  if (weight_is_coeff) {
    const int64_t weight_count = num_input * num_output;
    // The caller's weight holds num_input x num_output elements; a shared
    // shape must not make the copy read past it.
    QY_ASSERT(
        weight == nullptr || shape_product(weight_shape, 0, weight_shape.size()) <= weight_count,
        "fc weight '%s' of %ld elements does not hold its shape's %ld", names[1].c_str(),
        static_cast<long>(weight_count),
        static_cast<long>(shape_product(weight_shape, 0, weight_shape.size())));
    if (weight != nullptr && transpose && transposable(weight_dtype) &&
        shape_product(weight_shape, 0, weight_shape.size()) == weight_count) {
      // Transposed straight into the tensor's host data: FC weights run to
      // hundreds of MB.
      insert_coefficient_tensor(ins, weight_shape, names[1], weight_dtype, 2, [&](void* dst) {
        fc_weight_transpose(dst, weight, static_cast<int>(num_output), static_cast<int>(num_input),
                            weight_dtype);
      });
    } else {
      std::vector<uint32_t> buffer;
      const void* data = weight;
      if (weight != nullptr && transpose) {
        buffer = word_buffer(weight_count, weight_dtype);
        fc_weight_transpose(buffer.data(), weight, static_cast<int>(num_output),
                            static_cast<int>(num_input), weight_dtype);
        data = buffer.data();
      } else if (weight != nullptr && weight_dtype != DTYPE_FP32) {
        buffer = word_buffer(weight_count, weight_dtype);
        qy_memcpy(buffer.data(), weight, static_cast<int>(weight_count), weight_dtype);
        data = buffer.data();
      }
      insert_coefficient_tensor(ins, weight_shape, names[1], weight_dtype, 2, data);
    }
  } else {
    insert_neuron_tensor(ins, weight_shape, names[1], weight_dtype, 0);
  }

  if (have_bias) {
    insert_coefficient_tensor(ins, {1, 1, 1, static_cast<int>(num_output)}, names[2], dtypes[2], 2,
                              bias);
  }
  if (quantize_info != nullptr && quantize_info->scale_num >= 1 &&
      quantize_info->scale != nullptr && quantize_info->scale[0].size > 0) {
    insert_coefficient_tensor(ins, {1, 1, 1, quantize_info->scale[0].size}, names[0] + "_scale",
                              DTYPE_FP32, 2, quantize_info->scale[0].data);
  }

  layer_param param(QYNET_FC);
  param.result_add = 0;
  param.if_relu = 0;
  fc_layer_param& fc = param.layer_param_u.fc_param;
  fc = fc_layer_param();
  fc.transpose = 0;
  fc.have_bias = have_bias ? 1 : 0;
  fc.if_activated = 0;
  fc.active_layer_type = 0;
  fc.rshift_num = rshift_num;
  fc.weight_is_datatensor = weight_is_coeff ? 0 : 1;
  fc.fp_scale = per_layer_bias;
  if (quantize_info != nullptr) {
    QY_ASSERT(quantize_info->scale_num == 1, "quantize scale:%d should be 1",
              quantize_info->scale_num);
    QY_ASSERT(quantize_info->scale != nullptr, "fc '%s': the quantize scale array is null",
              output_name.c_str());
    const QyFloatArray& scale = quantize_info->scale[0];
    QY_ASSERT(scale.size <= 0 || scale.data != nullptr, "fc '%s': the quantize scale data is null",
              output_name.c_str());
    fc.perchannel = scale.size > 0 ? 1 : 0;
    fc.asymmetric = (quantize_info->zero_point_num != 0 || output_dtype == DTYPE_INT32 ||
                     output_dtype == DTYPE_UINT32)
                        ? 1
                        : 0;
    fc.scale = scale.size > 0 ? scale.data[0] : 0.0f;
    if (quantize_info->zero_point_num != 0) {
      // Input, weight and output zero points: the first value of each.
      QY_ASSERT(quantize_info->zero_point_num >= 3 && quantize_info->zero_point != nullptr,
                "fc '%s': %d zero-point arrays, expected 3", output_name.c_str(),
                quantize_info->zero_point_num);
      int32_t* zp[3] = {&fc.left_zero_point, &fc.right_zero_point, &fc.out_zero_point};
      for (int i = 0; i < 3; ++i) {
        const QyIntArray& a = quantize_info->zero_point[i];
        QY_ASSERT(a.size > 0 && a.data != nullptr, "fc '%s': zero-point array %d is empty",
                  output_name.c_str(), i);
        *zp[i] = a.data[0];
      }
    }
  }
  fc.requant_mode = -1;
  // The weight's host data move into the graph rather than being copied.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_batch_matmul_v2(
    const char* input0_name, const int* input0_shape, int input0_shape_dim, int input0_is_const,
    const void* input0_data, const char* input1_name, const int* input1_shape, int input1_shape_dim,
    int input1_is_const, const void* input1_data, bool has_bias, const char* bias_name,
    const int* bias_shape, int bias_shape_dim, int bias_is_const, const void* bias_data,
    const char* output_name, qycompiler_net* net, DATA_TYPE_T dtype, DATA_TYPE_T bias_dtype,
    DATA_TYPE_T output_dtype) {
  // clang-format off
  QY_ASSERT(input0_shape_dim >=2 && input1_shape_dim >= 2,
            "input0:%d and input1:%d shape_dim should larger than 2", input0_shape_dim,
            input1_shape_dim);
  // clang-format on
  QY_ASSERT(output_name != nullptr, "batch matmul: the output name is null");
  check_operand(input0_name, input0_shape, input0_shape_dim, "input0");
  check_operand(input1_name, input1_shape, input1_shape_dim, "input1");
  // clang-format off
  QY_ASSERT(input0_shape[input0_shape_dim-1] == input1_shape[input1_shape_dim-2],
            "input0_shape[input0_shape_dim-1]:%d, input1_shape[input1_shape_dim-2]:%d",
            input0_shape[input0_shape_dim - 1], input1_shape[input1_shape_dim - 2]);
  // clang-format on
  if (has_bias) {
    check_operand(bias_name, bias_shape, bias_shape_dim, "bias");
    QY_ASSERT(bias_shape_dim >= 1, "batch matmul: bias '%s' has no dims", bias_name);
    // clang-format off
    QY_ASSERT(input1_shape[input1_shape_dim-1] == bias_shape[bias_shape_dim-1],
              "input1_shape[input1_shape_dim-1]:%d, bias_shape[bias_shape_dim-1]:%d",
              input1_shape[input1_shape_dim - 1], bias_shape[bias_shape_dim - 1]);
    // clang-format on
    QY_ASSERT(bias_is_const, "bias is const:%d", bias_is_const);
  }

  layer_param param(QYNET_BATCH_MATMUL);
  tensor_list_t ins;
  tensor_list_t outs;
  auto insert_operand = [&](const char* name, const int* shape, int dims, int is_const,
                            const void* data) {
    if (is_const) {
      insert_coeff_neuron_tensor_c(ins, name, shape, dims, dtype, data);
    } else {
      insert_neuron_tensor_c(ins, name, shape, dims, dtype, 0);
    }
  };
  insert_operand(input0_name, input0_shape, input0_shape_dim, input0_is_const, input0_data);
  insert_operand(input1_name, input1_shape, input1_shape_dim, input1_is_const, input1_data);
  if (has_bias) {
    insert_coeff_neuron_tensor_c(ins, bias_name, bias_shape, bias_shape_dim, bias_dtype, bias_data);
    param.layer_param_u.batch_matmul_param.has_bias = 1;
  }

  // Batch dimensions broadcast from the right; the last two are the product's.
  const int out_dims = std::max(input0_shape_dim, input1_shape_dim);
  int output_shape[MAX_SHAPE_DIMS];
  for (int k = 0; k < out_dims; ++k) {
    const int dim0 = k < input0_shape_dim ? input0_shape[input0_shape_dim - 1 - k] : 1;
    const int dim1 = k < input1_shape_dim ? input1_shape[input1_shape_dim - 1 - k] : 1;
    int out = 0;
    if (k == 0) {
      out = dim1;
    } else if (k == 1) {
      out = dim0;
    } else {
      // clang-format off
      QY_ASSERT(dim0==dim1 || dim0==1 || dim1==1,
                "dim0\xEF\xBC\x9A%d and dim1: %d should be equal or equal to 1", dim0, dim1);
      // clang-format on
      out = std::max(dim0, dim1);
    }
    output_shape[out_dims - 1 - k] = out;
  }
  insert_neuron_tensor_c(outs, output_name, output_shape, out_dims, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_batch_matmul(const char* input0_name, const int* input0_shape,
                                     int input0_shape_dim, int input0_is_const,
                                     const float* input0_data, const char* input1_name,
                                     const int* input1_shape, int input1_shape_dim,
                                     int input1_is_const, const float* input1_data,
                                     const char* output_name, qycompiler_net* net,
                                     DATA_TYPE_T dtype) {
  qycompiler_net_inf_batch_matmul_v2(input0_name, input0_shape, input0_shape_dim, input0_is_const,
                                     input0_data, input1_name, input1_shape, input1_shape_dim,
                                     input1_is_const, input1_data, false, nullptr, nullptr, 0, 0,
                                     nullptr, output_name, net, dtype, dtype, dtype);
}

void qycompiler_net_inf_mulshift(const std::vector<int>& input_shape,
                                 const std::vector<int>& output_shape,
                                 const std::string& input_name, const std::string& output_name,
                                 int multiplier, int rshift, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_MULSHIFT);
  param.result_add = 0;
  param.inplace_flag = 0;
  param.imm_buffer_flag = 0;
  param.mul_val = multiplier;
  param.rshift_num = rshift;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void add_fc_layer(void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
                  const int* output_shape, int output_shape_dim, const char* output_name,
                  const char* layer_name, int num_input, int num_output, const float* weight,
                  const float* bias, int have_bias, int transpose) {
  const char* entry = "add_fc_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_handle(handle, entry)->get_qycompiler_net();
    std::vector<int> in_shape = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> out_shape = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    qycompiler_net_inf_fc(in_shape, out_shape, flat_string(input_name, "input name", entry),
                          flat_string(output_name, "output name", entry),
                          flat_layer_name(handle, layer_name, entry), num_input, num_output, weight,
                          bias, have_bias == 1, transpose == 1, net, DTYPE_FP32, DTYPE_FP32,
                          DTYPE_FP32, DTYPE_FP32, 0);
  });
}

void add_fc_weight_layer(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         const char* output_name, const char* layer_name, const int* weight_shape,
                         int weight_shape_dim, const char* weight_name, int num_input,
                         const float* bias, int have_bias, int transpose) {
  const char* entry = "add_fc_weight_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_handle(handle, entry)->get_qycompiler_net();
    shape_list_t shapes = {flat_shape(input_shape, input_shape_dim, "input shape", entry),
                           flat_shape(weight_shape, weight_shape_dim, "weight shape", entry)};
    std::vector<int> out_shape = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    name_list_t names = {flat_string(input_name, "input name", entry),
                         flat_string(weight_name, "weight name", entry)};
    qycompiler_net_inf_fc_weight(
        shapes, out_shape, names, flat_string(output_name, "output name", entry),
        flat_layer_name(handle, layer_name, entry), num_input, bias, have_bias == 1, transpose == 1,
        net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0);
  });
}

void add_batch_matmul_layer(void* handle, const char* input0_name, const int* input0_shape,
                            int input0_shape_dim, int input0_is_const, const float* input0_data,
                            const char* input1_name, const int* input1_shape, int input1_shape_dim,
                            int input1_is_const, const float* input1_data,
                            const char* output_name) {
  const int codes[3] = {0, 0, 0};
  const int output_code = 0;
  add_batch_matmul_layer_v2(handle, input0_name, input0_shape, input0_shape_dim, input0_is_const,
                            input0_data, input1_name, input1_shape, input1_shape_dim,
                            input1_is_const, input1_data, false, nullptr, nullptr, 0, 0, nullptr,
                            output_name, codes, &output_code);
}

void add_batch_matmul_layer_v2(void* handle, const char* input0_name, const int* input0_shape,
                               int input0_shape_dim, int input0_is_const, const void* input0_data,
                               const char* input1_name, const int* input1_shape,
                               int input1_shape_dim, int input1_is_const, const void* input1_data,
                               bool has_bias, const char* bias_name, const int* bias_shape,
                               int bias_shape_dim, int bias_is_const, const void* bias_data,
                               const char* output_name, const int* dtypes,
                               const int* output_dtype) {
  const char* entry = "add_batch_matmul_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_handle(handle, entry)->get_qycompiler_net();
    QY_ASSERT(dtypes != nullptr && output_dtype != nullptr, "%s: the type codes are null", entry);
    const DATA_TYPE_T dtype = matmul_dtype(dtypes[0]);
    const DATA_TYPE_T bias_dtype = has_bias ? matmul_dtype(dtypes[2]) : DTYPE_FP32;
    qycompiler_net_inf_batch_matmul_v2(
        input0_name, input0_shape, input0_shape_dim, input0_is_const, input0_data, input1_name,
        input1_shape, input1_shape_dim, input1_is_const, input1_data, has_bias, bias_name,
        bias_shape, bias_shape_dim, bias_is_const, bias_data, output_name, net, dtype, bias_dtype,
        matmul_dtype(*output_dtype));
  });
}

}  // extern "C"
