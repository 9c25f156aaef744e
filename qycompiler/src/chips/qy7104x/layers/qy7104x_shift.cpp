// QY7104XShift, QY7104XCHShift and QY7104XMulshift: element-wise arithmetic
// shift, shift along the channel axis, multiply-then-shift. Static-only: the
// records carry the tensors' addresses (or local offsets) and shapes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_mulshiftlayer.h"
#include "layers/eltwise/qycompiler_shiftlayer.h"
#include "layers/movement/qycompiler_chshiftlayer.h"
#include "qycompiler_core.h"
#include "shift_axis_limits.h"
#include "shift_slice_limits.h"

namespace qycompiler {

class QY7104XShift : public qycompiler_shiftlayer {
 public:
  bool per_channel() const {
    return static_cast<uint8_t>(param->layer_param_u.shift_param.is_shift_pc) != 0;
  }
  // The shift tensor takes part only for a per-channel shift that has one.
  bool has_shift_tensor() const { return per_channel() && in_tensors.size() >= 2; }
  void tail_assign(arithmetic_shift_param_t& p) const {
    const shift_layer_param& s = param->layer_param_u.shift_param;
    p.is_per_channel = static_cast<uint8_t>(s.is_shift_pc);
    p.shift_value = s.shift_value;
    p.output_dtype = s.out_dtype;
    p.round_mode = s.round_mode;
  }
  void global_assign(arithmetic_shift_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    if (has_shift_tensor()) {
      p.shift_addr = net_graph->get_tensor_global_mem(in_tensors[1])->address;
      p.shift_dtype = net_graph->get_tensor_data_type(in_tensors[1]);
    }
    p.dims = net_graph->get_tensor_dim(in, p.shape, 0, false);
    p.input_dtype = net_graph->get_tensor_data_type(in);
    tail_assign(p);
  }
  // A 3-D group's depth slice is folded into n, so the kernel stays inside
  // the slice when the group cuts along depth.
  void local_assign(arithmetic_shift_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = static_cast<uint32_t>(input0_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    p.buffer_addr = static_cast<uint32_t>(imm_offset);
    if (has_shift_tensor()) {
      p.shift_addr = static_cast<uint32_t>(input1_offset);
      p.shift_dtype = net_graph->get_tensor_data_type(in_tensors[1]);
    }
    p.shape[0] = shape[0] * net_graph->get_tensor_param(in).d_slice;
    p.shape[1] = shape[1];
    p.shape[2] = shape[2];
    p.shape[3] = shape[3];
    p.dims = 4;
    p.input_dtype = dtype;
    tail_assign(p);
  }
  // The value is one signed byte of the record; past the kernel's range it
  // stopped in the backend's assertion or gave wrong values.
  void refuse_shift_value() const {
    const shift_layer_param& s = param->layer_param_u.shift_param;
    const int value = static_cast<int8_t>(s.shift_value);
    if (per_channel() || shift_slice_limits::constant_shift_fits(value)) return;
    QY_FATAL_NO_TRACE(
        "%s: an arithmetic shift by %d has no QY7104X kernel; the chip shifts by a constant of "
        "-32 (right) to 31 (left)",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), value);
  }
  // Before the layers are grouped.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_shift_value();
    return qycompiler_shiftlayer::if_set_to_global_layer(id);
  }
  void global_layer_proc() override {
    refuse_shift_value();
    qy7104x_call_entry<arithmetic_shift_param_t>(
        *this, backend_entry::arithmetic_shift_global, false,
        [&](arithmetic_shift_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<arithmetic_shift_param_t>(
        *this, backend_entry::arithmetic_shift_local, true,
        [&](arithmetic_shift_param_t& p) { local_assign(p); });
  }
  // One 32-bit intermediate per element of the slice.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    return get_tensor_local_size(chip(), shapes[0], 4, STORE_MODE_1N, true);
  }
};

class QY7104XCHShift : public qycompiler_chshiftlayer {
 public:
  void global_assign(shift_param_t& p) const {
    const int in = in_tensors.at(0);
    const chshift_layer_param& s = param->layer_param_u.chshift_param;
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.dims = net_graph->get_tensor_dim(in, p.shape, 0, false);
    p.axis = 1;
    p.shift_dir = s.shift_dir;
    p.shift_num = s.shift_num;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<shift_param_t>(*this, backend_entry::shift_global, false,
                                      [&](shift_param_t& p) {
                                        global_assign(p);
                                        refuse_past_limits(p);
                                      });
  }
  // The kernel shifts one of the four view axes of at most 8, in zeros or
  // around, by a count of at least 0, with 32-bit strides: the rest is
  // refused naming the node.
  void refuse_past_limits(const shift_param_t& p) const {
    int64_t elements = 1;
    for (int i = 0; i < p.dims && i < 8; ++i)
      elements = std::min<int64_t>(elements * p.shape[i], int64_t{INT32_MAX} + 1);
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!shift_axis_limits::call_fits(p.dims, p.axis, p.shift_dir, p.shift_num))
      QY_FATAL_NO_TRACE(
          "%s: a channel shift of direction %d by %d over %d axes has no QY7104X kernel: the "
          "chip's shift takes directions 0 to 3, counts of at least 0 and at most %d axes",
          node.c_str(), p.shift_dir, p.shift_num, p.dims, shift_axis_limits::kMaxDims);
    if (!shift_axis_limits::elements_fit(elements))
      QY_FATAL_NO_TRACE(
          "%s: a channel shift of more than %d elements has no QY7104X kernel: the chip's shift "
          "counts elements in 32-bit strides",
          node.c_str(), INT32_MAX);
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override { return 0; }
};

class QY7104XMulshift : public qycompiler_mulshiftlayer {
 public:
  // The kernel multiplies and shifts 8-bit data only; a 16-bit rescale (a
  // low-precision convolution into 16 bits) stopped in its assertions.
  void refuse_types(int id) const {
    const DATA_TYPE_T in =
        net_graph->get_tensor_data_type(net_graph->get_layer_input_tensors(id).at(0));
    const DATA_TYPE_T out =
        net_graph->get_tensor_data_type(net_graph->get_layer_output_tensors(id).at(0));
    if (get_type_len(in) == 1 && get_type_len(out) == 1) return;
    QY_FATAL_NO_TRACE(
        "%s: a multiply-shift of %s into %s has no QY7104X kernel; the chip multiplies and shifts "
        "8-bit data only",
        layer_label(net_graph, net_graph->get_layer_by_id(id)).c_str(),
        get_data_type_string(in).c_str(), get_data_type_string(out).c_str());
  }
  // The chip multiplies by an unsigned 8-bit value (the command's constant
  // keeps its low byte). An even multiplier past it is halved with its right
  // shift, which gives the same rounded result; any other is refused naming
  // the node (300 >> 8 was computed as 44 >> 8).
  struct Factor {
    int mul, rshift;
  };
  static Factor chip_factor(const layer_param& lp) {
    Factor f{lp.mul_val, lp.rshift_num};
    while (f.mul > 255 && f.mul % 2 == 0 && f.rshift > 0) {
      f.mul /= 2;
      --f.rshift;
    }
    return f;
  }
  void refuse_multiplier(int id) const {
    const layer_param& lp = net_graph->get_layer_param(id);
    const Factor f = chip_factor(lp);
    if (f.mul >= 0 && f.mul <= 255) return;
    QY_FATAL_NO_TRACE(
        "%s: a multiply-shift by %d >> %d has no QY7104X kernel; the chip multiplies by an "
        "unsigned 8-bit value (an even multiplier past 255 is halved with its right shift)",
        layer_label(net_graph, net_graph->get_layer_by_id(id)).c_str(), lp.mul_val, lp.rshift_num);
  }
  // Before the layers are grouped.
  bool if_set_to_global_layer(int id) override {
    refuse_types(id);
    refuse_multiplier(id);
    return qycompiler_mulshiftlayer::if_set_to_global_layer(id);
  }
  // The multiplier is an unsigned 8-bit value, rounded half up.
  void tail_assign(mulshift_param_t& p) const {
    const Factor f = chip_factor(*param);
    p.mul_val = f.mul;
    p.rshift_num = f.rshift;
    p.input_dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
    p.mul_dtype = DTYPE_UINT8;
    p.output_dtype = net_graph->get_tensor_data_type(out_tensors.at(0));
    p.round_mode = 1;
  }
  void global_assign(mulshift_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.input_n = net_graph->get_tensor_nums(in);
    p.input_c = net_graph->get_tensor_channels(in);
    p.input_h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.input_w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    tail_assign(p);
  }
  void local_assign(mulshift_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    p.buffer_addr = imm_offset;
    p.input_n = input_shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.input_c = input_shape[1];
    p.input_h = input_shape[2];
    p.input_w = input_shape[3];
    tail_assign(p);
  }
  void global_layer_proc() override {
    refuse_types(layer_id);
    refuse_multiplier(layer_id);
    qy7104x_call_entry<mulshift_param_t>(*this, backend_entry::mulshift_global, false,
                                         [&](mulshift_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<mulshift_param_t>(*this, backend_entry::mulshift_local, true,
                                         [&](mulshift_param_t& p) { local_assign(p); });
  }
};

REGISTER_QY7104X_LAYER(Shift, QYNET_SHIFT);
REGISTER_QY7104X_LAYER(CHShift, QYNET_CHSHIFT);
REGISTER_QY7104X_LAYER(Mulshift, QYNET_MULSHIFT);

}  // namespace qycompiler
