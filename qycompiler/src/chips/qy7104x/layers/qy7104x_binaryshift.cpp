// QY7104XBinaryShift: a binary operation followed by a right shift.
#include <algorithm>

#include "binary_op_codes.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_binaryshiftlayer.h"
#include "qycompiler_core.h"
#include "shift_slice_limits.h"

namespace qycompiler {

class QY7104XBinaryShift : public qycompiler_binaryshiftlayer, public dynamic_layer {
 public:
  void spec_assign(binaryshift_spec& p) const {
    const binary_shift_layer_param& b = param->layer_param_u.binary_shift_param;
    p.binary_type = b.binary_op;
    p.rshift_num = b.rshift_num;
    p.b_is_const = b.b_is_const;
    p.b_const_val = b.b_const_val;
    p.inversed = b.inversed;
  }
  void spec_assign(binaryshift_local_spec_t& p) {
    spec_assign(p.spec);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, 0);
  }
  // A minimum or maximum stopped in the kernel's own check, naming no node:
  // refused before the layer's commands or records are made.
  // So is a constant operand the kernels would read cut to 16 bits.
  void refuse_operation() const {
    const binary_shift_layer_param& b = param->layer_param_u.binary_shift_param;
    const int op = b.binary_op;
    if (!shift_slice_limits::binary_shift_op_has_kernel(op))
      QY_FATAL_NO_TRACE(
          "%s: a binary shift of operation %d has no QY7104X kernel; the chip's binary shift "
          "adds (0), subtracts (1) or multiplies (2)",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), op);
    if (b.b_is_const && !shift_slice_limits::binary_shift_constant_fits(b.b_const_val))
      QY_FATAL_NO_TRACE(
          "%s: a binary shift by the constant %d has no QY7104X kernel; the chip reads a "
          "constant operand in 16 bits, -32768 to 65535",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), b.b_const_val);
  }
  void global_layer_proc() override {
    refuse_operation();
    const binary_shift_layer_param& b = param->layer_param_u.binary_shift_param;
    qy7104x_call_entry<binaryshift_global_param_t>(*this, backend_entry::binary_shift_global, false,
                                                   [&](binaryshift_global_param_t& p) {
                                                     spec_assign(p.spec);
                                                     p.a_is_coeff = b.a_is_coeff;
                                                     p.b_is_coeff = b.b_is_coeff;
                                                   });
  }
  void qytpu_forward_local() override {
    refuse_operation();
    const binary_shift_layer_param& b = param->layer_param_u.binary_shift_param;
    qy7104x_call_entry<binaryshift_local_param_t>(*this, backend_entry::binary_shift_local, true,
                                                  [&](binaryshift_local_param_t& p) {
                                                    spec_assign(p.spec);
                                                    p.a_is_coeff = b.a_is_coeff;
                                                    p.b_is_coeff = b.b_is_coeff;
                                                  });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_operation();
    return qy7104x_write_ir_param<binaryshift_spec>(buffer,
                                                    [&](binaryshift_spec& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    refuse_operation();
    return qy7104x_write_ir_param<binaryshift_local_spec_t>(
        buffer, [&](binaryshift_local_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_BINARY_SHIFT); }
  bool if_set_to_global_layer(int layer_id) override {
    return !qycompiler_binaryshiftlayer::has_local_layer(layer_id);
  }
  // Asked of every layer that runs alone when the memory is planned, before
  // any code (a layer in a group is refused while the groups are costed).
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_operation();
    qycompiler_binaryshiftlayer::get_global_buffer_size(layer_id, info);
  }

  // Signed operands, and any subtraction, going to an unsigned output are
  // computed wide first, as the kernel does: it takes a constant's sign from
  // its value.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    refuse_operation();
    const binary_shift_layer_param& b = param->layer_param_u.binary_shift_param;
    const bool b_tensor = !b.b_is_const && in_tensors.size() > 1;
    bool signed_in = net_graph->get_tensor_sign(in_tensors.at(0)) != 0 || b.binary_op == BINARY_SUB;
    if (b.b_is_const) {
      signed_in = signed_in || b.b_const_val < 0 || b.b_dtype == DTYPE_INT8 ||
                  b.b_dtype == DTYPE_INT16 || b.b_dtype == DTYPE_INT32;
    } else if (b_tensor) {
      signed_in = signed_in || net_graph->get_tensor_sign(in_tensors[1]) != 0;
    }
    const int out = out_tensors.at(0);
    if (!signed_in || net_graph->get_tensor_sign(out) != 0) return 0;
    int shape[4] = {1, shapes[0][1], shapes[0][2], shapes[0][3]};
    if (b_tensor) {
      for (int i = 1; i < 4; ++i) shape[i] = std::max(shapes[0][i], shapes[1][i]);
    }
    const int wide = get_type_len(net_graph->get_tensor_data_type(out)) == 1 ? 2 : 4;
    return get_tensor_local_size(chip(), shape, wide, STORE_MODE_1N, true);
  }
};

REGISTER_QY7104X_LAYER(BinaryShift, QYNET_BINARY_SHIFT);

}  // namespace qycompiler
