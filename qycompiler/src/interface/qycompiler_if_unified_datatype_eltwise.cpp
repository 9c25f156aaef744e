// Element-wise builders of the unified family: two-operand arithmetic (a
// constant, element-wise or broadcast binary chosen from the operands),
// activations and RELU, bitwise operations, shifts, strided calculations,
// selection and table look-up. Each adds one layer of the record builders
// (the look-up of a constant input two).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"
#include "qycompiler_unified_records.h"
#include "qycompiler_utils.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// The strided copy reads one operand.
constexpr int kStrideCopyOp = 5;

// A constant shift tensor is recorded in its input's type: its values, given
// in the shift's own type, are written in that one (the layer read as many
// bytes an element as the input's type has, past a narrower shift's end).
std::vector<uint8_t> shift_in_input_type(const DataInfo& shift, DATA_TYPE_T input_t,
                                         const char* output) {
  int64_t lo = 0, hi = 0;
  const bool ints = is_int_data_type(shift.data_type) && get_int_type_range(input_t, &lo, &hi);
  QY_ASSERT(ints,
            "add_elementwise_shift_layer_unified '%s': a constant shift of type %d on an input "
            "of type %d: both must be integers of 8, 16 or 32 bits",
            output, static_cast<int>(shift.data_type), static_cast<int>(input_t));
  const int64_t n = unified_count(shift);
  const int to = get_type_len(input_t);
  std::vector<uint8_t> out(static_cast<size_t>(n) * to);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t v = int_code_at(shift.data, shift.data_type, i);
    QY_ASSERT(v >= lo && v <= hi,
              "add_elementwise_shift_layer_unified '%s': shift %lld at %lld is outside the "
              "input's type %d",
              output, static_cast<long long>(v), static_cast<long long>(i),
              static_cast<int>(input_t));
    const uint32_t u = static_cast<uint32_t>(v);
    memcpy(out.data() + i * to, &u, to);  // little-endian: the low bytes
  }
  return out;
}

// The first element of a constant operand as a float, read by its type. The
// data must be present: a missing pointer would be read blindly.
float unified_scalar(const DataInfo& d, const char* what, const char* entry) {
  QY_ASSERT(d.data != nullptr, "%s: the %s '%s' is constant but has no data", entry, what,
            d.name != nullptr ? d.name : "");
  const void* p = d.data;
  switch (d.data_type) {
    case DTYPE_FP32:
      return *static_cast<const float*>(p);
    case DTYPE_INT32:
      return static_cast<float>(*static_cast<const int32_t*>(p));
    case DTYPE_UINT32:
      return static_cast<float>(*static_cast<const uint32_t*>(p));
    case DTYPE_INT16:
      return static_cast<float>(*static_cast<const int16_t*>(p));
    case DTYPE_UINT16:
      return static_cast<float>(*static_cast<const uint16_t*>(p));
    case DTYPE_INT8:
      return static_cast<float>(*static_cast<const int8_t*>(p));
    case DTYPE_UINT8:
      return static_cast<float>(*static_cast<const uint8_t*>(p));
    case DTYPE_FP16:
      return tpu::fp16_to_fp32(*static_cast<const tpu::fp16*>(p)).fval;
    case DTYPE_BFP16:
      return tpu::bf16_to_fp32(*static_cast<const tpu::bf16*>(p)).fval;
    default:
      return 0.0f;
  }
}

bool is_8bit_type(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

void check_operands(const char* entry,
                    std::initializer_list<std::pair<const DataInfo*, const char*>> records) {
  for (const auto& r : records) check_unified_record(*r.first, r.second, entry);
}

}  // namespace

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void add_binary_layer_unified(void* handle, int op, DataInfo A, DataInfo B, DataInfo output) {
  const char* e = "add_binary_layer_unified";
  flat_call(e, [&] {
    const int A_is_coeff = A.is_coeff;
    const void* A_data = A.data;
    QY_ASSERT(!A_is_coeff || (A_is_coeff && A_data != NULL),
              "A_is_coeff:%d should be false or A_data != NULL", A_is_coeff);
    const int B_is_coeff = B.is_coeff;
    const void* B_data = B.data;
    QY_ASSERT(!B_is_coeff || (B_is_coeff && B_data != NULL),
              "B_is_coeff:%d should be false or B_data != NULL", B_is_coeff);
    check_operands(e, {{&A, "operand A"}, {&B, "operand B"}, {&output, "output"}});
    if (A.dim != B.dim) {
      add_broadcast_binary_layer_unified(handle, op, A, B, output);
      return;
    }
    bool sizes_differ = false;
    for (int i = 0; i < A.dim; ++i) sizes_differ |= A.shape[i] != B.shape[i];
    const int64_t a_count = unified_count(A);
    const int64_t b_count = unified_count(B);
    if (a_count == 1 && A_is_coeff && !B_is_coeff) {
      add_const_binary_layer_unified(handle, 1, op, B, A, output);
    } else if (b_count == 1 && B_is_coeff && !A_is_coeff) {
      add_const_binary_layer_unified(handle, 0, op, A, B, output);
    } else if (!sizes_differ) {
      add_eltwise_binary_layer_unified(handle, op, A, B, output);
    } else {
      add_broadcast_binary_layer_unified(handle, op, A, B, output);
    }
  });
}

void add_eltwise_binary_layer_unified(void* handle, int op, DataInfo A, DataInfo B,
                                      DataInfo output) {
  const char* e = "add_eltwise_binary_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&A, "operand A"}, {&B, "operand B"}, {&output, "output"}});
    qycompiler_net_inf_eltwise_binary(A.name, A.is_coeff, A.data, B.name, B.is_coeff, B.data,
                                      output.name, A.shape, A.dim, op, net,
                                      {A.data_type, B.data_type}, output.data_type,
                                      {A.scale, B.scale}, {A.rshift_num, B.rshift_num});
  });
}

void add_broadcast_binary_layer_unified(void* handle, int op, DataInfo A, DataInfo B,
                                        DataInfo output) {
  const char* e = "add_broadcast_binary_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&A, "operand A"}, {&B, "operand B"}, {&output, "output"}});
    qycompiler_net_inf_broadcast_binary(A.name, A.shape, A.dim, A.is_coeff, A.data, B.name, B.shape,
                                        B.dim, B.is_coeff, B.data, output.name, op, net,
                                        {A.data_type, B.data_type}, output.data_type,
                                        {A.scale, B.scale}, {A.rshift_num, B.rshift_num});
  });
}

void add_const_binary_layer_unified(void* handle, int reverse, int op, DataInfo tensor,
                                    DataInfo scalar, DataInfo output) {
  const char* e = "add_const_binary_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&tensor, "tensor"}, {&output, "output"}});
    float v = unified_scalar(scalar, "scalar", e);
    int tensor_scale = tensor.scale;
    // An 8-bit multiply by a constant is carried by the requantisation of
    // the tensor operand, not by the constant.
    if (is_8bit_type(tensor.data_type) && is_8bit_type(scalar.data_type) && op == BINARY_MUL) {
      tensor_scale = static_cast<int>(v);
      v = 1.0f;
    }
    qycompiler_net_inf_const_binary(tensor.name, output.name, tensor.shape, tensor.dim, v, op,
                                    reverse, net, {tensor.data_type, scalar.data_type},
                                    output.data_type, {tensor_scale, scalar.scale},
                                    {tensor.rshift_num, scalar.rshift_num});
  });
}

void add_active_layer_unified(void* handle, int active_type, DataInfo input, DataInfo output) {
  const char* e = "add_active_layer_unified";
  flat_call(e, [&] {
    if (active_type == ACTIVE_RELU) {
      add_relu_layer_unified(handle, 0.0f, -1.0f, input, output);
      return;
    }
    check_operands(e, {{&input, "input"}, {&output, "output"}});
    add_active_layer_v3(handle, input.name, input.shape, input.dim, output.name, active_type,
                        nullptr, 0, input.data_type, output.data_type);
  });
}

void add_relu_layer_unified(void* handle, float negative_slope, float upper_limit, DataInfo input,
                            DataInfo output) {
  const char* e = "add_relu_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&input, "input"}, {&output, "output"}});
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input.shape, input.dim, input.name,
                        output.shape, output.dim, output.name);
    qycompiler_net_inf_relu(in_shape, out_shape, in_name, out_name, negative_slope, upper_limit,
                            net, input.rshift_num, input.data_type, output.data_type);
  });
}

void add_bitwise_layer_unified(void* handle, int bitwise_type, DataInfo a_data, DataInfo b_data,
                               DataInfo output) {
  const char* e = "add_bitwise_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(a_data.dim == b_data.dim, "a_data.dim:%d and b_data.dim:%d should be equal",
              a_data.dim, b_data.dim);
    check_operands(e, {{&a_data, "operand a"}, {&b_data, "operand b"}, {&output, "output"}});
    const unified_tensor a = unified_info(a_data);
    const unified_tensor b = unified_info(b_data);
    const unified_tensor o = unified_info(output);
    qycompiler_net_inf_bitwise(a.shape, a.name, b.shape, b.name, o.shape, o.name, bitwise_type,
                               a_data.data_type, net);
  });
}

void add_const_bitwise_layer_unified(void* handle, int bitwise_type, DataInfo a_data,
                                     DataInfo b_data, DataInfo output) {
  const char* e = "add_const_bitwise_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(b_data.data_type == DTYPE_INT32, "b_data data_type:%d should be DTYPE_INT32:6",
              b_data.data_type);
    check_operands(e, {{&a_data, "operand a"}, {&output, "output"}});
    QY_ASSERT(b_data.data != nullptr, "%s '%s': the constant '%s' has no data", e, output.name,
              b_data.name != nullptr ? b_data.name : "");
    int32_t value;
    memcpy(&value, b_data.data, sizeof(value));
    const unified_tensor a = unified_info(a_data);
    const unified_tensor o = unified_info(output);
    qycompiler_net_inf_const_bitwise(a.shape, a.name, value, o.shape, o.name, bitwise_type,
                                     a_data.data_type, net);
  });
}

void add_elementwise_shift_layer_unified(void* handle, int shift_type, int shift_num,
                                         int shift_mode, int shift_is_const, DataInfo input,
                                         DataInfo shift, DataInfo output) {
  const char* e = "add_elementwise_shift_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&input, "input"}, {&output, "output"}});
    const unified_tensor in = unified_info(input);
    shape_list_t shapes = {in.shape};
    name_list_t names = {in.name};
    if (shift_is_const == 0) {
      check_unified_record(shift, "shift", e);
      const unified_tensor s = unified_info(shift);
      QY_ASSERT(shift.is_coeff == 0 || shift.data != nullptr,
                "%s '%s': the shift '%s' is constant but has no data", e, output.name, shift.name);
      shapes.push_back(s.shape);
      names.push_back(s.name);
    }
    const unified_tensor o = unified_info(output);
    std::vector<uint8_t> converted;
    const void* shift_data = shift.data;
    if (shift_is_const == 0 && shift.is_coeff != 0 && shift.data != nullptr &&
        shift.data_type != input.data_type) {
      converted = shift_in_input_type(shift, input.data_type, output.name);
      shift_data = converted.data();
    }
    qycompiler_net_inf_shift(shapes, o.shape, names, o.name, shift.is_coeff == 0 ? 1 : 0,
                             shift_data, shift_num, shift_mode, shift_is_const, shift_type, net,
                             input.data_type, output.data_type);
  });
}

void add_binary_shift_layer_unified(void* handle, int shift_num, int binary_op, int b_is_const,
                                    int const_value, int inversed, DataInfo A, DataInfo B,
                                    DataInfo output, ROUND_MODE_T round_mode, bool saturate) {
  const char* e = "add_binary_shift_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&A, "operand A"}, {&output, "output"}});
    const unified_tensor a = unified_info(A);
    const unified_tensor o = unified_info(output);
    // With a constant B the layer reads A only and applies the value.
    std::vector<int> b_shape;
    std::string b_name = a.name;
    int b_is_coeff = 0;
    void* b_ptr = A.data;
    if (!b_is_const) {
      check_unified_record(B, "operand B", e);
      const unified_tensor b = unified_info(B);
      b_shape = b.shape;
      b_name = b.name;
      b_is_coeff = B.is_coeff;
      b_ptr = B.data;
    }
    qycompiler_net_inf_binary_shift(a.shape, b_shape, o.shape, a.name, b_name, o.name, A.is_coeff,
                                    b_is_coeff, A.data, b_ptr, binary_op, shift_num, b_is_const,
                                    const_value, inversed, round_mode, saturate, net,
                                    {A.data_type, B.data_type}, output.data_type);
  });
}

void add_stridecalc_layer_unified(void* handle, int op, int* offset, int* stride0, int* stride1,
                                  int a_is_const, float const_value, DataInfo A, DataInfo B,
                                  DataInfo output, int b_is_const, DATA_TYPE_T const_type,
                                  int result_add) {
  const char* e = "add_stridecalc_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(output, "output", e);
    shape_list_t shapes;
    name_list_t names;
    std::vector<DATA_TYPE_T> dtypes;
    if (!a_is_const) {
      check_unified_record(A, "operand A", e);
      shapes.push_back(unified_info(A).shape);
      names.push_back(A.name);
      dtypes.push_back(A.data_type);
    }
    // A copy reads one operand.
    if (!b_is_const && op != kStrideCopyOp) {
      check_unified_record(B, "operand B", e);
      shapes.push_back(unified_info(B).shape);
      names.push_back(B.name);
      dtypes.push_back(B.data_type);
    }
    const std::vector<int> offsets = flat_ints(offset, output.dim, MAX_SHAPE_DIMS, "offset", e);
    const std::vector<int> strides0 = flat_ints(stride0, output.dim, MAX_SHAPE_DIMS, "stride0", e);
    const std::vector<int> strides1 = flat_ints(stride1, output.dim, MAX_SHAPE_DIMS, "stride1", e);
    const unified_tensor o = unified_info(output);
    qycompiler_net_inf_stride_calculate(shapes, o.shape, names, o.name, dtypes, output.data_type,
                                        offsets, strides0, strides1, op, a_is_const, b_is_const,
                                        const_value, const_type, A.is_coeff, B.is_coeff, A.data,
                                        B.data, result_add, net);
  });
}

void add_select_layer_unified(void* handle, DataInfo cond, DataInfo then_data, DataInfo else_data,
                              DataInfo output) {
  const char* e = "add_select_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&cond, "condition"}, {&output, "output"}});
    const float then_value =
        then_data.is_coeff ? unified_scalar(then_data, "then branch", e) : 0.0f;
    const float else_value =
        else_data.is_coeff ? unified_scalar(else_data, "else branch", e) : 0.0f;
    if (!then_data.is_coeff) check_unified_record(then_data, "then branch", e);
    if (!else_data.is_coeff) check_unified_record(else_data, "else branch", e);
    qycompiler_net_inf_select(cond.name, cond.shape, then_data.name, then_data.is_coeff, then_value,
                              else_data.name, else_data.is_coeff, else_value, output.name,
                              output.shape, output.dim, net, then_data.scale, then_data.rshift_num,
                              else_data.scale, else_data.rshift_num, cond.data_type,
                              then_data.data_type, else_data.data_type, output.data_type);
  });
}

void add_lut_layer_unified(void* handle, DataInfo input, DataInfo table, DataInfo output) {
  const char* e = "add_lut_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_operands(e, {{&input, "input"}, {&table, "table"}, {&output, "output"}});
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input.shape, input.dim, input.name,
                        output.shape, output.dim, output.name);
    const unified_tensor t = unified_info(table);
    QY_ASSERT(!table.is_coeff || table.data != nullptr,
              "%s '%s': the table '%s' is constant but has no data", e, output.name, table.name);
    if (input.is_coeff) {
      QY_ASSERT(input.data != nullptr, "%s '%s': the input '%s' is constant but has no data", e,
                output.name, input.name);
      const std::string neuron = in_name + "_coeff2neuron";
      qycompiler_net_inf_coeff2neuron(in_shape, in_name, neuron, input.data, net, input.data_type);
      in_name = neuron;
    }
    qycompiler_net_inf_lut(in_shape, out_shape, t.shape, in_name, out_name, t.name,
                           static_cast<const float*>(table.data), table.is_coeff != 0, net,
                           input.data_type, output.data_type, table.data_type);
  });
}

}  // extern "C"
