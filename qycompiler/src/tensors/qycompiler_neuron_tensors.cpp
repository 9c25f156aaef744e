// The neuron kinds: NEURON, NEURON_FC, NEURON_CPU, NEURON_3IC and
// NEURON_CONST.
#include <cstring>

#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_log.h"
#include "tensors/qycompiler_tensor_internal.h"

namespace qycompiler {

using namespace tensor_size;

// ---- neuron base: NEURON, NEURON_FC, NEURON_CPU

int64_t qycompiler_neuron_basetensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                                bool double_buffer,
                                                                group_type_t g) {
  NetGraph* ng = net_graph_;
  const tensor_param& p = ng->get_tensor_param(tensor_id);
  int dims[4];
  ng->get_tensor_dim(tensor_id, dims, 4, false);
  int n = dims[0], c = dims[1], h = dims[2], w = dims[3];
  const int src_id = ng->get_tensor_source_layer(tensor_id);
  const GraphNode* src = src_id >= 0 ? ng->get_layer_by_id(src_id) : nullptr;
  if (src != nullptr && src->is(QYNET_REORG)) {
    // The reorg's channel factor and height factor: its third and fourth int.
    int32_t factors[4];
    memcpy(factors, src->get_param().layer_param_u.raw, sizeof(factors));
    const int fc = factors[2], fh = factors[3];
    QY_ASSERT(fc > 0, "reorg layer_id=%d has channel factor %d", src_id, fc);
    n = p.n_slice * fc;
    c = c / fc;
    h = h * fh;
  } else if (src != nullptr && ng->chip().reduce_full_halves_plane() &&
             src->is(QYNET_REDUCE_FULL) && src->can_be_local() &&
             !src->get_input_tensors().empty()) {
    const GraphEdge* in = src->get_input_tensors()[0];
    n = p.n_slice;
    h = (in->get_height() * in->get_width() + 1) / 2;
    w = 1;
  } else {
    n = p.n_slice;
    h = p.h_slice;
    w = p.w_slice;
  }
  c += start_lane;
  DATA_TYPE_T type = p.data_type;
  STORE_MODE_T mode = static_cast<STORE_MODE_T>(p.global_store_mode);
  if (ng->chip().stridecalc_widens_8bit() && src != nullptr && src->is(QYNET_STRIDECALC) &&
      !src->get_input_tensors().empty()) {
    const DATA_TYPE_T t0 = src->get_input_tensors()[0]->get_data_type();
    if (type == DTYPE_UINT8 || (type == DTYPE_INT8 && (t0 == DTYPE_INT16 || t0 == DTYPE_UINT16))) {
      type = DTYPE_INT16;
      mode = STORE_MODE_2N;
    }
  }
  return get_tensor_local_mem_size(n, c, p.d_slice, h, w, type, mode);
}

int64_t qycompiler_neuron_basetensor::get_tensor_local_mem_size(int n, int c, int d, int h, int w,
                                                                DATA_TYPE_T type,
                                                                STORE_MODE_T mode) {
  const int npu = chip().get_npu_num();
  const int64_t cs = ceil_div(c, npu);
  const int64_t hw = int64_t{h} * w;
  switch (type) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      if (chip().folds_depth_into_channels()) {
        const int64_t cs1 = ceil_div(int64_t{c} * d, npu);
        if (mode == STORE_MODE_4N)
          return ceil_div(n, 4) * cs1 * align(hw, chip().get_eu_num(type)) * 4;
        // One byte per element, the plane aligned to four times the units.
        return n * cs1 * align(hw, 4 * chip().get_eu_num(type));
      }
      if (chip().plain_8bit_local())
        return int64_t{n} * d * cs * align(hw, chip().get_eu_num(type));
      return 0;
    case DTYPE_FP16:
    case DTYPE_BFP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      if (mode == STORE_MODE_2N)
        return ceil_div(n, 2) * cs * d * align(hw, chip().get_eu_num(type)) * 4;
      return int64_t{n} * d * cs * align(hw, chip().get_eu_num(type)) * 2;
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      return int64_t{n} * d * cs * align(hw, chip().get_eu_num(type)) * 4;
    default:
      QY_FATAL_NO_TRACE("Unknown data type");
  }
}

// ---- NEURON_3IC

int64_t qycompiler_neuron_3ictensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                               bool double_buffer, group_type_t g) {
  NetGraph* ng = net_graph_;
  const tensor_param& p = ng->get_tensor_param(tensor_id);
  const int c = ng->get_tensor_channels(tensor_id) + start_lane;
  const STORE_MODE_T mode = static_cast<STORE_MODE_T>(p.global_store_mode);
  if (ng->chip().three_ic_form() == THREE_IC_LANES) {
    return qycompiler_neuron_basetensor::get_tensor_local_mem_size(p.n_slice, c, 1, p.h_slice,
                                                                   p.w_slice, p.data_type, mode);
  }
  if (ng->chip().three_ic_form() != THREE_IC_ROWS) return 0;
  // The kernel rows are unfolded into channels: the slice holds the output
  // rows the convolution computes from it, kh channels each.
  int kh = 1, pad_h = 0, pad_h_after = 0, stride_h = 1;
  const GraphNode* conv = first_consumer(ng, tensor_id);
  if (conv != nullptr) {
    const int32_t* geo = conv->get_param().layer_param_u.conv_param.geometry;
    kh = geo[1];
    pad_h = geo[5];
    pad_h_after = geo[6];
    stride_h = geo[9];
    QY_ASSERT(stride_h > 0, "conv layer_id=%d has stride_h %d", conv->get_id(), stride_h);
  }
  const int height = ng->get_tensor_height(tensor_id, g);
  const int e = p.h_idx + p.h_slice;
  const int rows = e > height ? height - p.h_idx : p.h_slice;
  const int oh =
      (rows - kh + (p.h_idx <= 0 ? pad_h : 0) + (e >= height ? pad_h_after : 0)) / stride_h + 1;
  return qycompiler_neuron_basetensor::get_tensor_local_mem_size(p.n_slice, c * kh, 1, oh,
                                                                 p.w_slice, p.data_type, mode);
}

// ---- NEURON_CONST

int64_t qycompiler_neuron_consttensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                                 bool double_buffer,
                                                                 group_type_t g) {
  NetGraph* ng = net_graph_;
  const tensor_param& p = ng->get_tensor_param(tensor_id);
  const int c = ng->get_tensor_channels(tensor_id) + start_lane % chip().get_npu_num();
  return qycompiler_neuron_basetensor::get_tensor_local_mem_size(
      p.n_slice, c, p.d_slice, p.h_slice, p.w_slice, p.data_type,
      static_cast<STORE_MODE_T>(p.global_store_mode));
}

int qycompiler_neuron_consttensor::generate_hold_coeff_tensor(int tensor_id, int ts_idx) {
  return hold_single_row(net_graph_, tensor_id, ts_idx);
}

// ---- registrations

QY_TENSOR_CREATOR(Creator_qycompiler_neuronTensor, qycompiler_neurontensor, "QYNET_NEURON")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_fcTensor, qycompiler_neuron_fctensor, "QYNET_NEURON_FC")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_constTensor, qycompiler_neuron_consttensor,
                  "QYNET_NEURON_CONST")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_cpuTensor, qycompiler_neuron_cputensor,
                  "QYNET_NEURON_CPU")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_3icTensor, qycompiler_neuron_3ictensor,
                  "QYNET_NEURON_3IC")

REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON, Creator_qycompiler_neuronTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_FC, Creator_qycompiler_neuron_fcTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_CONST, Creator_qycompiler_neuron_constTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_CPU, Creator_qycompiler_neuron_cpuTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_3IC, Creator_qycompiler_neuron_3icTensor);

}  // namespace qycompiler
