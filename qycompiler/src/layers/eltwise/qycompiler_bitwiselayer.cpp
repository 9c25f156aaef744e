#include "layers/eltwise/qycompiler_bitwiselayer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

enum { BITWISE_AND = 7, BITWISE_OR = 8, BITWISE_XOR = 9 };

}  // namespace

int qycompiler_bitwiselayer::get_dtype_code(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 2;
    case DTYPE_INT32:
      return 3;
    default:
      return 1;
  }
}

std::string qycompiler_bitwiselayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.bitwise_param.bitwise_op;
  const char* text = op == BITWISE_AND   ? "(AND)"
                     : op == BITWISE_OR  ? "(OR)"
                     : op == BITWISE_XOR ? "(XOR)"
                                         : "";
  return text + qycompiler_layer::get_specific_op(id);
}

int qycompiler_bitwiselayer::get_local_buffer_size(int id, const int** shapes) {
  if (net_graph->get_layer_param(id).layer_param_u.bitwise_param.if_const == 1) return 0;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  QY_ASSERT(ins.size() >= 2, "layer_id:%d, a tensor operand needs input 1", id);
  int s0[4], s1[4];
  net_graph->get_tensor_dim(ins[0], s0, 4, false);
  net_graph->get_tensor_dim(ins[1], s1, 4, false);
  if (s0[1] == s1[1]) return 0;
  const DATA_TYPE_T t = net_graph->get_tensor_data_type(ins[0]);
  const int k = (t == DTYPE_INT8 || t == DTYPE_UINT8)     ? 4
                : (t == DTYPE_INT16 || t == DTYPE_UINT16) ? 2
                                                          : 1;
  const int eu = chip().get_eu_num(DTYPE_FP32);
  return 4 * ceiling_func(shapes[0][0], k) * ceiling_func(shapes[0][1], chip().get_npu_num()) *
         ceiling_func(shapes[0][2] * shapes[0][3], eu) * eu;
}

void qycompiler_bitwiselayer::local_layer_proc() {
  const int in0 = in_tensors.at(0), out = out_tensors.at(0);
  const bool two = in_tensors.size() > 1;
  const DATA_TYPE_T input_dtype = net_graph->get_tensor_data_type(in0);
  const int dtype_code = get_dtype_code(input_dtype);
  const int imm_offset = std::max(get_local_buffer_addr(), 0);
  int input0_shape[4], input1_shape[4] = {0, 0, 0, 0};
  get_tensor_slice_shape(net_graph, in0, input0_shape);
  if (two) get_tensor_slice_shape(net_graph, in_tensors[1], input1_shape);
  const int output_offset = get_local_offset(time_step, out, ts_idx);
  const int input1_offset = two ? get_local_offset(time_step, in_tensors[1], ts_idx) : 0;
  const int input0_offset = get_local_offset(time_step, in0, ts_idx);
  qytpu_forward_local(input_dtype, param, input0_offset, input1_offset, output_offset, imm_offset,
                      input0_shape, input1_shape, 4, dtype_code, bdc_id_node);
}

void qycompiler_bitwiselayer::qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp,
                                                  int input0_offset, int input1_offset,
                                                  int output_offset, int imm_offset,
                                                  int* input0_shape, int* input1_shape, int dims,
                                                  int dtype_code, void* command_buffer) const {
  QY_FATAL_NO_TRACE("unknown QY TPU");
}

// The chips with a generator have classes of their own.
void qycompiler_bitwiselayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_bitwiseLayer() {
  return std::make_shared<qycompiler_bitwiselayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_BITWISE, Creator_qycompiler_bitwiseLayer);

}  // namespace qycompiler
