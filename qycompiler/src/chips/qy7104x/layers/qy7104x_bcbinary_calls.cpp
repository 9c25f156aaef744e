#include "chips/qy7104x/layers/qy7104x_bcbinary_calls.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bcbinary_limits.h"
#include "binary_op_codes.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/eltwise/const_compare_codes.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

bool is_float(int dtype) {
  return dtype == DTYPE_FP32 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
}

std::string text(const int32_t* s, int dims) {
  std::string r = "[";
  for (int i = 0; i < dims; ++i) r += (i ? "," : "") + std::to_string(s[i]);
  return r + "]";
}

// The kernel compares operands of one type, and selects a minimum or maximum
// of operands of the output's type.
void refuse_mixed_compare(const dynamic_layer& layer, const bcbinary_common_spec_t& p,
                          const int scales[2], const int shifts[2]) {
  const bool min_max = p.binary_type == BINARY_MIN || p.binary_type == BINARY_MAX;
  if (layer.in_tensors.size() < 2 || layer.out_tensors.empty() ||
      ((p.binary_type < BINARY_GT || p.binary_type > BINARY_NE) && !min_max))
    return;
  const int dtype[2] = {layer.net_graph->get_tensor_data_type(layer.in_tensors[0]),
                        layer.net_graph->get_tensor_data_type(layer.in_tensors[1])};
  if (is_float(dtype[0])) return;
  const DATA_TYPE_T types[2] = {static_cast<DATA_TYPE_T>(dtype[0]),
                                static_cast<DATA_TYPE_T>(dtype[1])};
  const int a = binary_operand_kernel_dtype(types, scales, shifts, 0),
            b = binary_operand_kernel_dtype(types, scales, shifts, 1);
  const int out = layer.net_graph->get_tensor_data_type(layer.out_tensors[0]);
  const std::string label =
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id));
  const auto name = [](int t) { return get_data_type_string(static_cast<DATA_TYPE_T>(t)); };
  if (min_max && (a != b || out != a))
    QY_FATAL_NO_TRACE(
        "%s: a %s of operands the kernel reads as %s and %s (scales %d, %d; right shifts %d, %d) "
        "into %s has no QY7104X kernel; the chip selects between operands of the output's type",
        label.c_str(), p.binary_type == BINARY_MIN ? "minimum" : "maximum", name(a).c_str(),
        name(b).c_str(), p.scale_A, p.scale_B, p.rshift_A, p.rshift_B, name(out).c_str());
  if (a == b || min_max) return;
  QY_FATAL_NO_TRACE(
      "%s: an 8-bit comparison of operands the kernel reads as %s and %s (scales %d, %d; right "
      "shifts %d, %d) has no QY7104X kernel; the chip compares operands of one type",
      label.c_str(), name(a).c_str(), name(b).c_str(), p.scale_A, p.scale_B, p.rshift_A,
      p.rshift_B);
}


}  // namespace

void qy7104x_refuse_wide_scale(const dynamic_layer& layer, const int* scales, int count) {
  for (int k = 0; k < count && k < static_cast<int>(layer.in_tensors.size()); ++k) {
    if (is_float(layer.net_graph->get_tensor_data_type(layer.in_tensors[k]))) continue;
    if (scales[k] >= kMinOperandScale && scales[k] <= kMaxOperandScale) continue;
    QY_FATAL_NO_TRACE(
        "%s: operand %d's scale %d has no QY7104X kernel; the chip multiplies an integer "
        "operand by a scale of %d..%d",
        layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id)).c_str(), k,
        scales[k], kMinOperandScale, kMaxOperandScale);
  }
}

void qy7104x_refuse_mixed_compare(const dynamic_layer& layer, const bcbinary_common_spec_t& p) {
  const int scales[2] = {p.scale_A, p.scale_B}, shifts[2] = {p.rshift_A, p.rshift_B};
  refuse_mixed_compare(layer, p, scales, shifts);
  qy7104x_refuse_wide_scale(layer, scales, 2);
}

bcbinary_limits::Form qy7104x_bcbinary_form(int a_dtype, int b_dtype, int out_dtype,
                                            const bcbinary_common_spec_t& p) {
  const auto bytes = [](int t) { return TPUInfo::get_data_byte_size(static_cast<DATA_TYPE_T>(t)); };
  if (is_float(a_dtype)) return {true, bytes(a_dtype)};
  const bool scaled = p.scale_A != 1 || p.rshift_A != 0 || p.scale_B != 1 || p.rshift_B != 0;
  const auto is_signed = [](int t) {
    return t == DTYPE_INT8 || t == DTYPE_INT16 || t == DTYPE_INT32;
  };
  const bool signed_in = is_signed(a_dtype) || is_signed(b_dtype) || p.scale_A < 0 || p.scale_B < 0;
  return {false, bcbinary_limits::fix8b_size_bytes(
                     bytes(a_dtype), bytes(b_dtype), bytes(out_dtype), scaled,
                     bcbinary_limits::fix8b_int32_result(p.binary_type, signed_in, bytes(out_dtype),
                                                         is_signed(out_dtype)))};
}

void qy7104x_call_bcbinary(dynamic_layer& layer, const char* entry, bcbinary_common_spec_t& p) {
  std::vector<local_tensor_spec> ins, outs;
  for (const dynamic_global_tensor_spec& s : layer.get_input_global_tensor_specs())
    ins.push_back(global_to_spec(s));
  for (const dynamic_global_tensor_spec& s : layer.get_output_global_tensor_specs())
    outs.push_back(global_to_spec(s));
  const std::string label =
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id));
  QY_ASSERT(ins.size() >= 2 && outs.size() >= 1, "%s: a binary operation needs 2 inputs",
            label.c_str());
  const local_tensor_spec A = ins[0], B = ins[1], C = outs[0];
  const std::vector<int32_t> a(A.shape, A.shape + A.dims), b(B.shape, B.shape + B.dims);
  const bcbinary_limits::Form form = qy7104x_bcbinary_form(A.dtype, B.dtype, C.dtype, p);
  std::string why;
  const std::vector<bcbinary_limits::Call> calls = bcbinary_limits::plan_calls(a, b, form, &why);
  QY_ASSERT(!calls.empty(), "%s: the broadcast binary kernel cannot take %s and %s: %s",
            label.c_str(), text(A.shape, A.dims).c_str(), text(B.shape, B.dims).c_str(),
            why.c_str());
  const auto size = [](int t) { return TPUInfo::get_data_byte_size(static_cast<DATA_TYPE_T>(t)); };
  const int bytes[3] = {size(A.dtype), size(B.dtype), size(C.dtype)};
  bcbinary_limits::for_each_view(
      calls, ins.data(), static_cast<int>(ins.size()), outs.data(), static_cast<int>(outs.size()),
      bytes, [&](std::vector<local_tensor_spec>& i, std::vector<local_tensor_spec>& o) {
        layer.call_global_entry(entry, &p, static_cast<int>(sizeof(p)), i, o);
      });
}

}  // namespace qycompiler
