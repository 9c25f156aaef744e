#include "layers/eltwise/qycompiler_arithshiftlayer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

enum { ARITH_LSHIFT = 0, ARITH_RSHIFT = 1, ROUND_RSHIFT = 2 };

bool is_16bit(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

// Only the QY7102 and QY7104 generate the element-wise shift.
bool has_generator(const NetGraph* graph) {
  const auto arch = graph->chip().get_qytpu_arch();
  return arch == QY7102 || arch == QY7104;
}

[[noreturn]] void refuse_chip(const NetGraph* graph, int layer_id) {
  QY_FATAL_NO_TRACE(
      "unkown QY TPU: %s: the element-wise shift has no %s kernel (it is generated for the "
      "QY7102 and QY7104 only)",
      layer_label(graph, graph->get_layer_by_id(layer_id)).c_str(),
      graph->chip().qytpu_name().c_str());
}

}  // namespace

void qycompiler_arithshiftlayer::get_width_codes(DATA_TYPE_T input0, int input_num,
                                                 DATA_TYPE_T input1, DATA_TYPE_T output,
                                                 int* codes) {
  codes[0] = is_16bit(input0) ? 1 : 2;
  codes[1] = input_num == 1 ? 3 : (is_16bit(input1) ? 1 : 2);
  codes[2] = 0;
  switch (output) {
    case DTYPE_INT16:
    case DTYPE_UINT16:
      codes[3] = 1;
      break;
    case DTYPE_INT32:
    case DTYPE_UINT32:
      codes[3] = 2;
      break;
    default:
      codes[3] = 0;
  }
}

bool qycompiler_arithshiftlayer::if_set_to_global_layer(int id) {
  return !has_generator(net_graph);
}

void qycompiler_arithshiftlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  if (!has_generator(net_graph)) refuse_chip(net_graph, id);
  qycompiler_layer::get_global_buffer_size(id, info);
}

// The output keeps the description it was built with.
bool qycompiler_arithshiftlayer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

bool qycompiler_arithshiftlayer::can_merge_relu(int id, float relu_upper_limit) {
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  const DATA_TYPE_T t = net_graph->get_tensor_data_type(outs.at(0));
  return relu_upper_limit <= 0 && (t == DTYPE_UINT8 || t == DTYPE_UINT16);
}

int qycompiler_arithshiftlayer::get_local_buffer_size(int id, const int** shapes) {
  const arith_shift_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.arith_shift_param;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const int eu = chip().get_eu_num(DTYPE_FP32);
  const int npu = chip().get_npu_num();
  auto plane = [&](const int* s) { return ceiling_func(s[2] * s[3], eu) * eu; };
  if (lp.shift_type == ARITH_RSHIFT && lp.shift_is_const == 0) {
    if (net_graph->get_tensor_data_type(ins.at(0)) == DTYPE_INT32) {
      return 12 * shapes[0][0] * ceiling_func(shapes[0][1], npu) * plane(shapes[0]);
    }
    QY_ASSERT(ins.size() >= 2, "layer_id:%d, the shift amounts need input 1", id);
    return 4 * ceiling_func(shapes[1][0], 2) * ceiling_func(shapes[1][1], npu) * plane(shapes[1]);
  }
  if (lp.shift_type == ROUND_RSHIFT && lp.shift_is_const == 0) {
    return 16 * ceiling_func(shapes[0][0], 2) * ceiling_func(shapes[0][1], npu) * plane(shapes[0]);
  }
  return 0;
}

void qycompiler_arithshiftlayer::local_layer_proc() {
  const int in0 = in_tensors.at(0), out = out_tensors.at(0);
  const bool two = in_tensors.size() > 1;
  const DATA_TYPE_T input_dtype = net_graph->get_tensor_data_type(in0);
  const DATA_TYPE_T output_dtype = net_graph->get_tensor_data_type(out);
  int width_codes[4];
  get_width_codes(input_dtype, static_cast<int>(in_tensors.size()),
                  two ? net_graph->get_tensor_data_type(in_tensors[1]) : DTYPE_UNKNOWN,
                  output_dtype, width_codes);
  const int imm_offset = std::max(get_local_buffer_addr(), 0);
  int input0_shape[4], input1_shape[4] = {0, 0, 0, 0};
  get_tensor_slice_shape(net_graph, in0, input0_shape);
  if (two) get_tensor_slice_shape(net_graph, in_tensors[1], input1_shape);
  const int output_sign = net_graph->get_tensor_sign(out);
  const int input_sign = net_graph->get_tensor_sign(in0);
  const int output_offset = get_local_offset(time_step, out, ts_idx);
  const int input1_offset = two ? get_local_offset(time_step, in_tensors[1], ts_idx) : 0;
  const int input0_offset = get_local_offset(time_step, in0, ts_idx);
  qytpu_forward_local(input_dtype, param, input0_offset, input1_offset, imm_offset, output_offset,
                      input0_shape, input1_shape, 4, 4, width_codes, input_sign, output_sign,
                      bdc_id_node);
}

void qycompiler_arithshiftlayer::qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp,
                                                     int input0_offset, int input1_offset,
                                                     int imm_offset, int output_offset,
                                                     int* input0_shape, int* input1_shape,
                                                     int input0_dims, int input1_dims,
                                                     int* width_codes, int input_sign,
                                                     int output_sign, void* command_buffer) const {
  refuse_chip(net_graph, layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_arithshiftlayer::global_layer_proc() { refuse_chip(net_graph, layer_id); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_arithshiftLayer() {
  return std::make_shared<qycompiler_arithshiftlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_ARITH_SHIFT, Creator_qycompiler_arithshiftLayer);

}  // namespace qycompiler
