// The coefficient kinds: COEFF, COEFF_FC, COEFF_ALIGN, COEFF_NEURON and
// COEFF_WINOGRAD.
#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_log.h"
#include "tensors/qycompiler_tensor_internal.h"

namespace qycompiler {

using namespace tensor_size;

// ---- coefficient base: COEFF, COEFF_FC, COEFF_ALIGN

int64_t qycompiler_coeff_basetensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                               bool double_buffer, group_type_t g) {
  // Works from the full dimensions, not a slice. The start lane counts as extra channels, because
  // a tensor that begins at a later lane may spill into one more row: with 64 NPUs, 60 channels
  // from lane 70 give 60 + 6 = 66, hence two rows instead of one.
  NetGraph* ng = net_graph_;
  int dims[4];
  ng->get_tensor_dim(tensor_id, dims, 4, false);
  const DATA_TYPE_T type = ng->get_tensor_data_type(tensor_id);
  int c = dims[1];
  const GraphNode* consumer = first_consumer(ng, tensor_id);
  // 8-bit 3-D convolution weights may be laid out with depth folded into channels.
  if (ng->chip().folds_depth_into_channels() && consumer != nullptr && consumer->is(QYNET_CONV3D) &&
      bytes(type) == 1) {
    // Each depth slice of the convolution's output adds a full set of channels: 16 channels at
    // depth 4 are counted as 64.
    c *= consumer->get_output_tensors()[0]->get_depth(g);
  }
  c += start_lane % ng->chip().get_npu_num();
  return get_tensor_local_mem_size(dims[0], c, ng->get_tensor_depth(tensor_id, g),
                                   ng->get_tensor_height(tensor_id, g),
                                   ng->get_tensor_width(tensor_id, g), type, STORE_MODE_1N);
}

// Size in bytes on one NPU, which holds ceil(c / NPUs) of the channels. Starting from int64_t{n}
// makes the whole product 64-bit, so large weights do not overflow int.
int64_t qycompiler_coeff_basetensor::get_tensor_local_mem_size(int n, int c, int d, int h, int w,
                                                               DATA_TYPE_T type,
                                                               STORE_MODE_T mode) {
  return int64_t{n} * ceil_div(c, chip().get_npu_num()) * d * h * w * bytes(type);
}

// Like the base size, but each channel's h * w plane is rounded up to whole EU rows: a 3 x 5 plane
// with 16 EUs takes 16 elements, not 15.
int64_t qycompiler_coeff_aligntensor::get_tensor_local_mem_size(int n, int c, int d, int h, int w,
                                                                DATA_TYPE_T type,
                                                                STORE_MODE_T mode) {
  return int64_t{n} * ceil_div(c, chip().get_npu_num()) * d *
         align(int64_t{h} * w, chip().get_eu_num(type)) * bytes(type);
}

// ---- COEFF_NEURON

int64_t qycompiler_coeff_neurontensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                                 bool double_buffer,
                                                                 group_type_t g) {
  // Batch, depth, height and width come from the slice now set in the tensor parameters, so the
  // result changes with the section; the channel count is the full one.
  NetGraph* ng = net_graph_;
  const tensor_param& p = ng->get_tensor_param(tensor_id);
  int c = ng->get_tensor_channels(tensor_id) + start_lane;
  const GraphNode* consumer = first_consumer(ng, tensor_id);
  if (g == GROUP_3D && ng->chip().folds_depth_into_channels() && consumer != nullptr &&
      !consumer->get_input_tensors().empty() &&
      (consumer->is(QYNET_SCALE) || consumer->is(QYNET_BIASADD) || consumer->is(QYNET_BATCHNORM))) {
    const GraphEdge* in = consumer->get_input_tensors()[0];
    // Replaces the coefficient's own channel count by that of the data it is applied to, with
    // depth folded in: an input of 32 channels and depth 4 from lane 2 gives 2 + 128 = 130.
    if (bytes(in->get_data_type()) == 1) c = start_lane + in->get_channels() * in->get_depth(g);
  }
  return get_tensor_local_mem_size(p.n_slice, c, p.d_slice, p.h_slice, p.w_slice, p.data_type,
                                   static_cast<STORE_MODE_T>(p.global_store_mode));
}

int64_t qycompiler_coeff_neurontensor::get_tensor_local_mem_size(int n, int c, int d, int h, int w,
                                                                 DATA_TYPE_T type,
                                                                 STORE_MODE_T mode) {
  const int64_t hw = int64_t{h} * w;
  const int npu = chip().get_npu_num();
  // Store-mode chips interleave batch items of narrow types and keep their
  // depth in the channel axis.
  if (!chip().has_store_modes()) return int64_t{d} * n * ceil_div(c, npu) * hw * bytes(type);
  // The data type alone selects the packing here; mode is not consulted. For 4-byte types each
  // batch item has its own words and depth multiplies whole rows.
  switch (type) {
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      return int64_t{d} * n * ceil_div(c, npu) * hw * bytes(type);
    case DTYPE_INT8:
    case DTYPE_UINT8:
      // Four batch items share one 4-byte word.
      return ceil_div(n, 4) * ceil_div(int64_t{c} * d, npu) * hw * 4;
    case DTYPE_INT16:
    case DTYPE_UINT16:
      // Two 16-bit items share a 4-byte word, so n = 3 takes two words per position. Depth is
      // multiplied into the channels before rounding: c = 10 and d = 3 on 64 NPUs fit in one row,
      // not three.
      return ceil_div(n, 2) * ceil_div(int64_t{c} * d, npu) * hw * 4;
    // Reached by every type not listed above, not only FP16.
    default:
      QY_FATAL_NO_TRACE("coeff neuron cannot be FP16");
  }
}

int qycompiler_coeff_neurontensor::generate_hold_coeff_tensor(int tensor_id, int ts_idx) {
  return hold_single_row(net_graph_, tensor_id, ts_idx);
}

// ---- COEFF_WINOGRAD

int64_t qycompiler_coeff_winogradtensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                                   bool double_buffer,
                                                                   group_type_t g) {
  // Three cases: a double buffer needs one row across all NPUs, a start at lane 0 uses the stored
  // dimensions, and a shifted start recomputes c and h from the consumer's output channels.
  NetGraph* ng = net_graph_;
  int dims[4];
  ng->get_tensor_dim(tensor_id, dims, 4, false);
  int n = dims[0], c = dims[1], h = dims[2], w = dims[3];
  const DATA_TYPE_T type = ng->get_tensor_data_type(tensor_id);
  const int npu = chip().get_npu_num();
  if (double_buffer) {
    n = 1;
    c = npu;
    h = 1;
  } else {
    const int r = start_lane % npu;
    const GraphNode* consumer = first_consumer(ng, tensor_id);
    if (r > 0 && consumer != nullptr && !consumer->get_output_tensors().empty()) {
      // Output channels of one convolution group, shifted by the start lane.
      const int groups = consumer->get_param().layer_param_u.conv_param.geometry[0];
      // A group count of 0 is taken as 1, which keeps the division valid.
      const int oc = consumer->get_output_tensors()[0]->get_channels() / (groups > 0 ? groups : 1);
      // Capping c at the NPU count makes the channel rounding in the size formula give 1, so that
      // h alone carries the rows. With 64 NPUs, oc = 60 and r = 10 make 70: c = 64, h = 2. With oc
      // = 20 they make 30: c = 30, h = 1.
      c = oc + r > npu ? npu : oc + r;
      h = static_cast<int>(ceil_div(oc + r, npu));
    }
  }
  return get_tensor_local_mem_size(n, c, 1, h, w, type, STORE_MODE_1N);
}

// Rounds one batch item up to a multiple of four FP32 EU rows, then multiplies by n. With 16 EUs
// the step is 64, so one channel row with h = 2 and w = 50 goes from 100 to 128.
int64_t qycompiler_coeff_winogradtensor::get_tensor_local_mem_size(int n, int c, int d, int h,
                                                                   int w, DATA_TYPE_T type,
                                                                   STORE_MODE_T mode) {
  // The product inside the alignment counts elements, not bytes.
  return int64_t{n} *
         align(ceil_div(c, chip().get_npu_num()) * h * w, 4 * chip().get_eu_num(DTYPE_FP32));
}

// ---- registrations

QY_TENSOR_CREATOR(Creator_qycompiler_coeffTensor, qycompiler_coefftensor, "QYNET_COEFF")
QY_TENSOR_CREATOR(Creator_qycompiler_coeff_neuronTensor, qycompiler_coeff_neurontensor,
                  "QYNET_COEFF_NEURON")
QY_TENSOR_CREATOR(Creator_qycompiler_coeff_fcTensor, qycompiler_coeff_fctensor, "QYNET_COEFF_FC")
QY_TENSOR_CREATOR(Creator_qycompiler_coeff_winogradTensor, qycompiler_coeff_winogradtensor,
                  "QYNET_COEFF_WINOGRAD")
QY_TENSOR_CREATOR(Creator_qycompiler_coeff_alignTensor, qycompiler_coeff_aligntensor,
                  "QYNET_COEFF_ALIGN")

REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF, Creator_qycompiler_coeffTensor);
// Each kind needs both a creator above and a registration here, under the same kind name.
REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF_NEURON, Creator_qycompiler_coeff_neuronTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF_FC, Creator_qycompiler_coeff_fcTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF_WINOGRAD, Creator_qycompiler_coeff_winogradTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF_ALIGN, Creator_qycompiler_coeff_alignTensor);

}  // namespace qycompiler
