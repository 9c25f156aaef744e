// QY7104XConstbinary: a binary operation of a tensor and a scalar constant.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "int_binary_width.h"
#include "layer_param_records.h"
#include "layers/eltwise/const_compare_codes.h"
#include "layers/eltwise/qycompiler_constbinarylayer.h"
#include "qy7104x_bcbinary_calls.h"
#include "qy7104x_binary_buffers.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XConstbinary : public qycompiler_constbinarylayer, public dynamic_layer {
 public:
  void common_assign(constbinary_common_spec_t& p) const {
    const const_binary_layer_param& c = param->layer_param_u.const_binary_param;
    DATA_TYPE_T dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
    // An 8-bit operand meets an arithmetic constant in 16 bits, signed only
    // when needed (the kernel's sums and products are signed when an operand
    // is, so an unsigned operand into a signed output takes a signed
    // constant); the chip compares it with a constant of its own type.
    if (qy7104x_is_8bit(dtype) && !is_compare(c.binary_op))
      dtype =
          c.b_value < 0 || (dtype == DTYPE_UINT8 && signed_output()) ? DTYPE_INT16 : DTYPE_UINT16;
    // A negative constant beside a UINT16 operand is signed: as UINT16 the
    // chip's cast saturated it to 0.
    else if (dtype == DTYPE_UINT16 && c.b_value < 0 && !is_compare(c.binary_op))
      dtype = DTYPE_INT16;
    // A constant past the 16-bit type of a sum or product into 32 bits is
    // met in INT32: the chip's cast of it into 16 bits saturated it.
    const bool sum_or_product =
        c.binary_op == BINARY_ADD || c.binary_op == BINARY_SUB || c.binary_op == BINARY_MUL;
    if (sum_or_product && (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16)) {
      const bool s = dtype == DTYPE_INT16;
      if (c.b_value < (s ? -32768.0f : 0.0f) || c.b_value > (s ? 32767.0f : 65535.0f))
        dtype = DTYPE_INT32;
    }
    p.B_const_val = c.b_value;
    p.B_dtype = dtype;
    p.inversed = c.inversed;
    p.binary_type = c.binary_op;
    p.if_relu = param->if_relu;
    p.relu_upper_limit = param->relu_upper_limit;
    p.scale_A = c.bottom_scale[0];
    p.rshift_A = c.rshift_num[0];
    compare_form f;
    if (is_compare(c.binary_op) && kernel_compare_form(&f)) {
      p.B_const_val = static_cast<float>(f.value);
      p.inversed = 0;
      p.binary_type = f.op;
      p.scale_A = 1;
      p.rshift_A = 0;
    }
    qy7104x_refuse_wide_scale(*this, &p.scale_A, 1);
  }
  void common_assign(constbinary_local_param_t& p) {
    common_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
  }
  static bool is_compare(int op) { return op >= BINARY_GT && op <= BINARY_NE; }
  bool signed_output() const {
    const DATA_TYPE_T out = net_graph->get_tensor_data_type(out_tensors.at(0));
    return out == DTYPE_INT8 || out == DTYPE_INT16 || out == DTYPE_INT32;
  }
  // Any form (a non-integral, NaN or out-of-range constant, a scaled or
  // shifted operand, an inversed comparison) selects a set of the operand's
  // codes; when one comparison with a constant of the operand's type selects
  // the same set, the kernel computes that one exactly.
  bool kernel_compare_form(compare_form* f) const {
    const const_binary_layer_param& c = param->layer_param_u.const_binary_param;
    return single_compare_form(net_graph->get_tensor_data_type(in_tensors.at(0)), c.binary_op,
                               c.b_value, c.inversed, c.bottom_scale[0], c.rshift_num[0], f);
  }
  void refuse_integer_compare() const {
    const const_binary_layer_param& c = param->layer_param_u.const_binary_param;
    const DATA_TYPE_T in = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (get_type_len(in) > 2 || !is_int_data_type(in) || !is_compare(c.binary_op)) return;
    compare_form f;
    if (kernel_compare_form(&f)) return;
    QY_FATAL_NO_TRACE(
        "%s: an %d-bit comparison with the constant %g (operand scale %d, right shift %d%s) "
        "holds on operand values that no single QY7104X comparison with a constant of the "
        "operand's type selects",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), 8 * get_type_len(in),
        c.b_value, static_cast<int>(c.bottom_scale[0]), static_cast<int>(c.rshift_num[0]),
        c.inversed ? ", inversed" : "");
  }
  void global_layer_proc() override {
    refuse_integer_compare();
    qy7104x_call_entry<constbinary_common_spec_t>(
        *this, backend_entry::constbinary_global, false,
        [&](constbinary_common_spec_t& p) { common_assign(p); });
  }
  void qytpu_forward_local() override {
    refuse_integer_compare();
    qy7104x_call_entry<constbinary_local_param_t>(
        *this, backend_entry::constbinary_local, true,
        [&](constbinary_local_param_t& p) { common_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_integer_compare();
    return qy7104x_write_ir_param<constbinary_common_spec_t>(
        buffer, [&](constbinary_common_spec_t& p) { common_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    refuse_integer_compare();
    return qy7104x_write_ir_param<constbinary_local_param_t>(
        buffer, [&](constbinary_local_param_t& p) { common_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_CONST_BINARY); }
  bool can_merge_relu(int, float) override { return true; }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    return qy7104x_binary_takes_dtype(node->param.layer_param_u.const_binary_param.binary_op,
                                      dtype) &&
           __assign_all_dtype(node, dtype);
  }
  bool if_convert_intop_to_fp32op(int layer_id) override {
    return net_graph->get_layer_param(layer_id).layer_param_u.const_binary_param.binary_op == 3;
  }

  // The integer kernel uses a 16-bit work buffer for a scaled operand and
  // for a minimum or maximum whose operand (as the kernel reads it: 16 bits
  // once scaled) and output widths differ; an arithmetic result that is
  // rectified or goes from a signed operand or constant to an unsigned
  // output is computed wider (int_binary_wide_bytes) and cast, in the
  // buffer unless the output has that type (an INT32 copy goes behind a
  // scaled operand's). A shift alone needs none.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int* s = shapes[0];
    const DATA_TYPE_T in = net_graph->get_tensor_data_type(in_tensors.at(0));
    const DATA_TYPE_T out = net_graph->get_tensor_data_type(out_tensors.at(0));
    const const_binary_layer_param& c = param->layer_param_u.const_binary_param;
    const auto is_int = [](DATA_TYPE_T t) {
      return qy7104x_is_8bit(t) || t == DTYPE_INT16 || t == DTYPE_UINT16 || t == DTYPE_INT32 ||
             t == DTYPE_UINT32;
    };
    if (!is_int(in)) return 0;
    const auto is_signed = [](DATA_TYPE_T t) {
      return t == DTYPE_INT8 || t == DTYPE_INT16 || t == DTYPE_INT32;
    };
    const bool scaled = c.bottom_scale[0] != 1;
    const int out_bytes = TPUInfo::get_data_byte_size(out);
    const int read_bytes = scaled ? 2 : TPUInfo::get_data_byte_size(in);
    const bool arith =
        c.binary_op == BINARY_ADD || c.binary_op == BINARY_SUB || c.binary_op == BINARY_MUL;
    const int wide_bytes = int_binary_wide_bytes(out_bytes, is_signed(out));
    const bool out_is_wide = is_signed(out) && out_bytes == wide_bytes;
    const bool widened =
        arith && is_int(out) && !out_is_wide &&
        (param->if_relu != 0 || ((is_signed(in) || c.b_value < 0) && !is_signed(out)));
    const bool min_max =
        (c.binary_op == BINARY_MIN || c.binary_op == BINARY_MAX) && read_bytes != out_bytes;
    const int lanes = s[0] * ceiling_func(s[1], chip().get_npu_num());
    const int bytes16 = lanes * qy7104x_cstride_local(chip(), s[2], s[3], DTYPE_INT16) * 2;
    const int bytes32 = lanes * qy7104x_cstride_local(chip(), s[2], s[3], DTYPE_INT32) * 4;
    int bytes = scaled ? bytes16 : 0;
    if (min_max) bytes = std::max(bytes, read_bytes == 4 ? bytes32 : bytes16);
    if (widened)
      bytes = wide_bytes == 2 ? std::max(bytes, bytes16) : (scaled ? bytes16 : 0) + bytes32;
    return bytes;
  }
};

REGISTER_QY7104X_LAYER(Constbinary, QYNET_CONST_BINARY);

}  // namespace qycompiler
