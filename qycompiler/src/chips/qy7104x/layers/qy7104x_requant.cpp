// QY7104XFpRequant, QY7104XIntRequant, QY7104XFpDequant, QY7104XIntDequant:
// asymmetric requantisation and dequantisation. Static-only: one record
// per class serves both forms, with global addresses or local offsets. A
// per-channel layer takes its factors from input 1; its local record then
// carries zeros for the scalar factors.
#include <algorithm>
#include <cstdint>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "chips/qy7104x/qy7104x_coeff_arranger.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/quant/qycompiler_dequantfp32layer.h"
#include "layers/quant/qycompiler_dequantint32layer.h"
#include "layers/quant/qycompiler_fp32requantlayer.h"
#include "layers/quant/qycompiler_int32requantlayer.h"
#include "qycompiler_core.h"
#include "qyfunc/qytpu_arch_info.h"
#include "shift_slice_limits.h"

namespace qycompiler {

namespace {

// Where a record's tensors are and the shape it names.
struct quant_io {
  uint64_t input = 0, output = 0, coeff = 0;
  int32_t n = 0, c = 0, h = 0, w = 0;
};

quant_io global_io(const qycompiler_layer& l, bool per_channel) {
  const NetGraph* g = l.net_graph;
  const int in = l.in_tensors.at(0);
  quant_io io;
  io.input = g->get_tensor_global_mem(in)->address;
  io.output = g->get_tensor_global_mem(l.out_tensors.at(0))->address;
  if (per_channel) io.coeff = g->get_tensor_global_mem(l.in_tensors.at(1))->address;
  io.n = g->get_tensor_nums(in);
  io.c = g->get_tensor_channels(in);
  io.h = g->get_tensor_height(in, GROUP_NORMAL);
  io.w = g->get_tensor_width(in, GROUP_NORMAL);
  return io;
}

// From the generic class's values; a 3-D group's depth slice folds into n.
quant_io local_io(const qycompiler_layer& l, int input, int output, int coeff, bool per_channel,
                  const int* shape) {
  quant_io io;
  io.input = static_cast<uint32_t>(input);
  io.output = static_cast<uint32_t>(output);
  if (per_channel) io.coeff = static_cast<uint32_t>(coeff);
  io.n = shape[0] * l.net_graph->get_tensor_param(l.in_tensors.at(0)).d_slice;
  io.c = shape[1];
  io.h = shape[2];
  io.w = shape[3];
  return io;
}

template <typename Record>
void io_assign(Record& p, const quant_io& io) {
  p.input_addr = io.input;
  p.output_addr = io.output;
  p.input_n = io.n;
  p.input_c = io.c;
  p.input_h = io.h;
  p.input_w = io.w;
}

// The integer requantisation and dequantisation kernels take a per-tensor
// shift as a signed byte: a wider one, which they would read by its low
// byte, is refused naming the layer (asked when the layers are grouped and
// when the memory is planned, before any code).
void refuse_wide_shift(const qycompiler_layer& l, int32_t shift, bool per_channel,
                       const char* what) {
  if (per_channel || (shift >= INT8_MIN && shift <= INT8_MAX)) return;
  QY_FATAL_NO_TRACE("%s: a %s shift of %d has no QY7104X kernel; the chip takes a shift of -128 "
                    "to 127",
                    layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(),
                    what, static_cast<int>(shift));
}

// The integer factors; a per-channel local record leaves them 0, its
// coefficient holds them.
template <typename Record>
void factor_assign(Record& p, int multiplier, int shift, int offset, bool zero) {
  p.multiplier = zero ? 0 : multiplier;
  p.shift = zero ? 0 : shift;
  p.offset = zero ? 0 : offset;
}

int slice_bytes(const TPUInfo& chip, const int* shape, int type_len) {
  return get_tensor_local_size(chip, shape, type_len, STORE_MODE_1N, true);
}

bool is_eight_bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

int input_type_len(const qycompiler_layer& l) {
  return get_type_len(l.net_graph->get_tensor_data_type(l.in_tensors.at(0)));
}

}  // namespace

class QY7104XFpRequant : public qycompiler_fp32requantlayer {
 public:
  const fp32_requant_layer_param& lp() const { return param->layer_param_u.fp32_requant_param; }
  void global_assign(requant_fp_param_t& p) const {
    const quant_io io = global_io(*this, lp().is_perchannel != 0);
    io_assign(p, io);
    p.requant_addr = io.coeff;
    p.is_perchannel = lp().is_perchannel;
    p.scale_val = lp().scale_value;
    p.offset_val = lp().offset_value;
    p.input_dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
    p.output_dtype = net_graph->get_tensor_data_type(out_tensors.at(0));
    p.mode = lp().mode;
    p.round_mode = lp().round_mode;
  }
  void local_assign(requant_fp_param_t& p) const {
    const quant_io io =
        local_io(*this, input_offset, output_offset, coeff_offset, is_perchannel, input_shape);
    io_assign(p, io);
    p.requant_addr = io.coeff;
    p.buffer_addr = imm_offset;
    p.is_perchannel = is_perchannel;
    p.scale_val = is_perchannel ? 0.0f : scale_value;
    p.offset_val = is_perchannel ? 0.0f : offset_value;
    p.input_dtype = input_dtype;
    p.output_dtype = output_dtype;
    p.mode = mode;
    p.round_mode = round_mode;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<requant_fp_param_t>(*this, backend_entry::requant_float_global, false,
                                           [&](requant_fp_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<requant_fp_param_t>(*this, backend_entry::requant_float_local, true,
                                           [&](requant_fp_param_t& p) { local_assign(p); });
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    if (lp().is_perchannel == 0 && lp().mode != 0) return 0;
    return slice_bytes(chip(), shapes[0], input_type_len(*this));
  }
};

class QY7104XFpDequant : public qycompiler_dequantfp32layer {
 public:
  const dequant_fp32_layer_param& lp() const { return param->layer_param_u.dequant_fp32_param; }
  void global_assign(dequant_fp_param_t& p) const {
    const quant_io io = global_io(*this, lp().is_perchannel != 0);
    io_assign(p, io);
    p.dequant_addr = io.coeff;
    p.is_perchannel = lp().is_perchannel;
    p.scale_val = lp().scale_value;
    p.offset_val = lp().offset_value;
    p.input_dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
  }
  void local_assign(dequant_fp_param_t& p) const {
    const quant_io io =
        local_io(*this, input_offset, output_offset, coeff_offset, is_perchannel, input_shape);
    io_assign(p, io);
    p.dequant_addr = io.coeff;
    p.is_perchannel = is_perchannel;
    p.scale_val = is_perchannel ? 0.0f : scale_value;
    p.offset_val = is_perchannel ? 0 : offset_value;
    p.input_dtype = input_dtype;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<dequant_fp_param_t>(*this, backend_entry::dequant_float_global, false,
                                           [&](dequant_fp_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<dequant_fp_param_t>(*this, backend_entry::dequant_float_local, true,
                                           [&](dequant_fp_param_t& p) { local_assign(p); });
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    return lp().is_perchannel != 0 ? slice_bytes(chip(), shapes[0], input_type_len(*this)) : 0;
  }
};

// The integer requantisation and dequantisation fill their records alike:
// places, shape, factors, mode, round mode and data types. What differs is
// named by the form: the layer and its parameters, the record and its
// coefficient field, the entries, the dequantisation's left shift, the
// requantisation's channel-broadcast flag (global record only) and the
// working buffer.
template <typename Form>
class QY7104XIntQuant : public Form::layer {
 public:
  using Record = typename Form::record;
  const typename Form::param& lp() const { return Form::param_of(*this); }
  void global_assign(Record& p) const {
    const bool per_channel = lp().is_perchannel != 0;
    const quant_io io = global_io(*this, per_channel);
    io_assign(p, io);
    Form::coeff(p) = io.coeff;
    p.is_perchannel = lp().is_perchannel;
    factor_assign(p, lp().mul_value, lp().shift_value, lp().offset_value, false);
    p.mode = lp().mode;
    p.input_dtype = this->net_graph->get_tensor_data_type(this->in_tensors.at(0));
    p.output_dtype = this->net_graph->get_tensor_data_type(this->out_tensors.at(0));
    p.round_mode = lp().round_mode;
    Form::global_extra(*this, per_channel, p);
  }
  void local_assign(Record& p) const {
    const quant_io io = local_io(*this, this->input_offset, this->output_offset, this->coeff_offset,
                                 this->is_perchannel, this->input_shape);
    io_assign(p, io);
    Form::coeff(p) = io.coeff;
    p.buffer_addr = this->imm_offset;
    p.is_perchannel = this->is_perchannel;
    factor_assign(p, this->mul_value, this->shift_value, this->offset_value,
                  this->is_perchannel != 0);
    p.mode = this->mode;
    p.input_dtype = this->input_dtype;
    p.output_dtype = this->output_dtype;
    p.round_mode = this->round_mode;
    Form::local_extra(*this, p);
  }
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code.
  void get_global_buffer_size(int id, qycompiler_layer::intermedia_buf_info_st& info) override {
    this->set_layer_id(id);
    Form::refuse_past_limits(*this, this->net_graph->get_tensor_data_type(this->in_tensors.at(0)),
                             lp().mode, lp().is_perchannel != 0);
    Form::layer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    Form::check(*this, this->net_graph->get_tensor_data_type(this->in_tensors.at(0)), lp().mode,
                lp().is_perchannel != 0);
    qy7104x_call_entry<Record>(*this, Form::global_entry, false,
                               [&](Record& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    Form::check(*this, static_cast<DATA_TYPE_T>(this->input_dtype), this->mode,
                this->is_perchannel != 0);
    qy7104x_call_entry<Record>(*this, Form::local_entry, true, [&](Record& p) { local_assign(p); });
  }
  // Asked when the layers are grouped, before any code.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    this->set_layer_id(layer_id);
    Form::refuse_mode(*this, this->net_graph->get_tensor_data_type(this->in_tensors.at(0)),
                      lp().mode);
    refuse_wide_shift(*this, lp().shift_value, lp().is_perchannel != 0, Form::kind);
    return Form::buffer_size(*this, shapes);
  }
};

struct int_requant_form {
  using layer = qycompiler_int32requantlayer;
  static constexpr const char* kind = "requantisation";
  using param = int32_requant_layer_param;
  using record = requant_int_param_t;
  static constexpr auto global_entry = backend_entry::requant_int_global;
  static constexpr auto local_entry = backend_entry::requant_int_local;
  static const param& param_of(const layer& l) {
    return l.param->layer_param_u.int32_requant_param;
  }
  static uint64_t& coeff(record& p) { return p.requant_addr; }
  static void global_extra(const layer& l, bool per_channel, record& p) {
    // Set when the coefficient arrangement shaped the factors for channel
    // broadcast.
    p.table_param =
        per_channel ? l.net_graph->get_tensor_param(l.in_tensors.at(1)).broadcast_channel_flag : 0;
  }
  static void local_extra(const layer&, record&) {}
  // The chip's 8-bit per-channel form reads each lane's rows with their 16-bit zero
  // points after them, as the coefficient arrangement lays 8-bit tables out;
  // a table in any other layout would be read past its rows.
  static void check(const layer& l, DATA_TYPE_T input_dtype, int mode, bool per_channel) {
    const bool eight_bit = is_eight_bit(input_dtype);
    refuse_past_limits(l, input_dtype, mode, per_channel);
    if (eight_bit && per_channel) {
      const tensor_param& t = l.net_graph->get_tensor_param(l.in_tensors.at(1));
      const int64_t lane = requant_zero_point_lane_bytes(
          l.chip(), l.net_graph->get_tensor_channels(l.in_tensors.at(0)));
      QY_ASSERT(t.broadcast_channel_flag == 1 && t.data_type == DTYPE_INT8 &&
                    t.W(GROUP_NORMAL) == lane && t.C() == l.chip().get_npu_num(),
                "layer %s (layer_id=%d, output %s): the per-channel table of an 8-bit "
                "requantisation is not laid out in the lanes' rows with their zero points",
                l.net_graph->get_layer_by_id(l.layer_id)->get_name().c_str(), l.layer_id,
                l.net_graph->get_tensor_name(l.out_tensors.at(0)).c_str());
    }
  }
  // The chip requantises an 8-bit input through its zero-point kernel, which
  // multiplies, shifts and adds as mode 2 does: modes 0 and 1 (a high
  // multiply first) would compute other values. Asked also when the layers
  // are grouped.
  static void refuse_mode(const layer& l, DATA_TYPE_T input_dtype, int mode) {
    if (!is_eight_bit(input_dtype) || mode == 2) return;
    QY_FATAL_NO_TRACE(
        "%s: requantisation mode %d of an 8-bit input has no QY7104X kernel (8-bit inputs are "
        "requantised in mode 2 only)",
        layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(), mode);
  }
  // What the layer's attributes and final types break, asked also when the
  // memory is planned, before any code.
  static void refuse_past_limits(const layer& l, DATA_TYPE_T input_dtype, int mode,
                                 bool per_channel) {
    const bool eight_bit = is_eight_bit(input_dtype);
    refuse_mode(l, input_dtype, mode);
    // A per-tensor mode 0 or 1 shifts by its constant with the arithmetic
    // shift: left before the multiply (mode 0), or either way after it into
    // an INT32 output; past the shift's range it stopped in the kernel.
    const DATA_TYPE_T out = l.net_graph->get_tensor_data_type(l.out_tensors.at(0));
    refuse_wide_shift(l, param_of(l).shift_value, per_channel, kind);
    const int shift = static_cast<int8_t>(param_of(l).shift_value);
    const int after = mode == 0 ? std::min(shift, 0) : shift;
    if (!eight_bit && (mode == 0 || mode == 1) && !per_channel &&
        ((mode == 0 && !shift_slice_limits::constant_shift_fits(std::max(shift, 0))) ||
         (out == DTYPE_INT32 && !shift_slice_limits::constant_shift_fits(after)))) {
      QY_FATAL_NO_TRACE(
          "%s: a requantisation shift of %d (mode %d, per tensor, into %s) has no QY7104X "
          "kernel; the chip shifts by a constant of -32 (right) to 31 (left)",
          layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(), shift, mode,
          get_data_type_string(out).c_str());
    }
    // Modes 0 and 1 multiply 32-bit values: the kernel takes INT32 data only.
    if (!eight_bit && mode != 2 && input_dtype != DTYPE_INT32) {
      QY_FATAL_NO_TRACE(
          "%s: requantisation mode %d of the %s input %s has no QY7104X kernel (modes 0 and 1 "
          "take INT32 inputs: convert the input to INT32 first, or requantise in mode 2)",
          layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(), mode,
          get_data_type_string(input_dtype).c_str(),
          l.net_graph->get_tensor_name(l.in_tensors.at(0)).c_str());
    }
  }
  static int buffer_size(const layer& l, const int** shapes) {
    const param& lp = param_of(l);
    // An 8-bit input is requantised from its 16-bit difference to the zero
    // point, which the kernel keeps in the work buffer.
    if (is_eight_bit(l.net_graph->get_tensor_data_type(l.in_tensors.at(0))))
      return slice_bytes(l.chip(), shapes[0], 2);
    if (lp.mode != 0 && lp.mode != 1) return 0;
    int bytes = slice_bytes(l.chip(), shapes[0], input_type_len(l));
    if (lp.mode == 0 && lp.is_perchannel != 0) {
      bytes +=
          l.chip().get_eu_num(DTYPE_FP32) * ceiling_func(shapes[0][1], l.chip().get_npu_num()) * 4;
    }
    return bytes;
  }
};

struct int_dequant_form {
  using layer = qycompiler_dequantint32layer;
  static constexpr const char* kind = "dequantisation";
  using param = dequant_int_layer_param;
  using record = dequant_int_param_t;
  static constexpr auto global_entry = backend_entry::dequant_int_global;
  static constexpr auto local_entry = backend_entry::dequant_int_local;
  static const param& param_of(const layer& l) { return l.param->layer_param_u.dequant_int_param; }
  static uint64_t& coeff(record& p) { return p.dequant_addr; }
  static void global_extra(const layer& l, bool, record& p) { p.lshift = param_of(l).lshift; }
  static void local_extra(const layer& l, record& p) { p.lshift = l.lshift; }
  static void check(const layer&, DATA_TYPE_T, int, bool) {}
  static void refuse_past_limits(const layer& l, DATA_TYPE_T, int, bool per_channel) {
    refuse_wide_shift(l, param_of(l).shift_value, per_channel, kind);
  }
  static void refuse_mode(const layer&, DATA_TYPE_T, int) {}
  static int buffer_size(const layer& l, const int** shapes) {
    return param_of(l).mode == 1 ? slice_bytes(l.chip(), shapes[0], 4) : 0;
  }
};

using QY7104XIntRequant = QY7104XIntQuant<int_requant_form>;
using QY7104XIntDequant = QY7104XIntQuant<int_dequant_form>;

REGISTER_QY7104X_LAYER(FpRequant, QYNET_FP32_REQUANT);
REGISTER_QY7104X_LAYER(IntRequant, QYNET_INT32_REQUANT);
REGISTER_QY7104X_LAYER(FpDequant, QYNET_DEQUANT_FP32);
REGISTER_QY7104X_LAYER(IntDequant, QYNET_DEQUANT_INT);

}  // namespace qycompiler
