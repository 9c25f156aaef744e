/*
 * Prepares the local multiplication of an 8-bit tensor by a coefficient that arrives as two 8-bit
 * tensors, a high and a low part. The local step checks the input count, operation, coefficient
 * flags and types, then passes offsets, shape, signs and shift to qytpu_forward_local. That method
 * is the hook for a chip class; the body here ends the process, as does the global step.
 */
#include "layers/eltwise/qycompiler_eltwise_binary_ex_layer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// The output keeps the description it was built with.
bool qycompiler_eltwise_binary_ex_layer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

// Reserves 4 bytes for each pair of batches, with every channel plane padded to whole groups of
// FP32 units. With 64 NPUs and 16 such units, a 3x100x5x7 slice needs 2 * 2 * 3 * 16 * 4 = 768
// bytes.
int qycompiler_eltwise_binary_ex_layer::get_local_buffer_size(int id, const int** shapes) {
  const int n = shapes[0][0], c = shapes[0][1], h = shapes[0][2], w = shapes[0][3];
  const int eu = chip().get_eu_num(DTYPE_FP32);
  return ceiling_func(c, chip().get_npu_num()) * ceiling_func(n, 2) * ceiling_func(h * w, eu) * eu *
         4;
}

void qycompiler_eltwise_binary_ex_layer::local_layer_proc() {
  // Not a capability: the layer has the QY7104's kernel only; the text names the chip.
  QY_ASSERT(chip().get_qytpu_arch() == QY7104, "only support QY7104!");
  QY_ASSERT(in_tensors.size() == 3 && out_tensors.size() == 1,
            "layer id:%d, in_tensors.size():%d should be 3 and out_tensors.size():%d should be 1",
            layer_id, static_cast<int>(in_tensors.size()), static_cast<int>(out_tensors.size()));
  const eltwise_binary_layer_param& binary_ex_param = param->layer_param_u.eltwise_binary_param;
  QY_ASSERT(binary_ex_param.binary_op == BINARY_MUL,
            "layer_id:%d , binary_ex_param.binary_op:%d should be BINARY_MUL:2", layer_id,
            binary_ex_param.binary_op);
  // The operand order is fixed: the first input is data and the next two are the halves of the
  // coefficient, so swapped flags are refused.
  QY_ASSERT(!binary_ex_param.a_is_coeff, "layer_id:%d ,binary_ex_param.a_is_coeff should be false",
            layer_id);
  QY_ASSERT(binary_ex_param.b_is_coeff, "layer_id:%d ,binary_ex_param.b_is_coeff should be true",
            layer_id);
  const int a = in_tensors[0], b_hi = in_tensors[1], b_lo = in_tensors[2], out = out_tensors[0];
  const DATA_TYPE_T input_A_dtype = net_graph->get_tensor_data_type(a);
  const DATA_TYPE_T input_B_hi8_dtype = net_graph->get_tensor_data_type(b_hi);
  const DATA_TYPE_T input_B_lo8_dtype = net_graph->get_tensor_data_type(b_lo);
  const DATA_TYPE_T output_dtype = net_graph->get_tensor_data_type(out);
  QY_ASSERT(input_A_dtype == DTYPE_INT8 || input_A_dtype == DTYPE_UINT8,
            "input_A_dtype:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", input_A_dtype);
  QY_ASSERT(input_B_hi8_dtype == DTYPE_INT8 || input_B_hi8_dtype == DTYPE_UINT8,
            "input_B_hi8_dtype:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", input_B_hi8_dtype);
  // The low part must be unsigned because the sign belongs to the high part; the forward call
  // therefore receives signs for A and the high part alone.
  QY_ASSERT(input_B_lo8_dtype == DTYPE_UINT8, "input_B_lo8_dtype:%d should be  DTYPE_UINT8: 3",
            input_B_lo8_dtype);
  QY_ASSERT(output_dtype == DTYPE_INT8 || output_dtype == DTYPE_UINT8,
            "output_dtype:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", output_dtype);
  int slice[4];
  get_tensor_slice_shape(net_graph, a, slice);
  // Batch, height and width come from the current slice, but the channel count is that of the
  // whole tensor.
  uint32_t shape[4] = {static_cast<uint32_t>(slice[0]),
                       static_cast<uint32_t>(net_graph->get_tensor_channels(a)),
                       static_cast<uint32_t>(slice[2]), static_cast<uint32_t>(slice[3])};
  auto offset = [&](int t) {
    return static_cast<uint32_t>(get_local_offset(time_step, t, ts_idx));
  };
  // A negative buffer address is raised to 0 first, since the cast to unsigned would turn it into
  // a huge offset. The single shift comes from entry 0 of the shift array.
  qytpu_forward_local(offset(a), offset(b_hi), offset(b_lo), offset(out),
                      static_cast<uint32_t>(std::max(get_local_buffer_addr(), 0)), shape,
                      input_A_dtype == DTYPE_INT8, input_B_hi8_dtype == DTYPE_INT8,
                      binary_ex_param.rshift_num[0]);
}

// The QY7104's class emits the kernel.
void qycompiler_eltwise_binary_ex_layer::qytpu_forward_local(uint32_t, uint32_t, uint32_t, uint32_t,
                                                             uint32_t, uint32_t*, bool, bool, int) {
  // Reached when the object's class does not override this method; the process ends here instead
  // of continuing without emitted code.
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_eltwise_binary_ex_layer::global_layer_proc() {
  // Not a capability: the layer has the QY7104's kernel only; the text names the chip.
  QY_ASSERT(chip().get_qytpu_arch() == QY7104, "only support QY7104!");
  // The QY7104's class emits the kernel.
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

// Builds the class whose forward method exits. It is registered under UNKNOWN_ARCH, so a chip that
// supports the operation needs its own class.
static std::shared_ptr<qycompiler_layer> Creator_qycompiler_eltwise_binary_ex_Layer() {
  return std::make_shared<qycompiler_eltwise_binary_ex_layer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_ELTWISE_BINARY_EX,
                          Creator_qycompiler_eltwise_binary_ex_Layer);

}  // namespace qycompiler
