/*
 * Infers the output of a fully connected layer, computes it at compile time when both operands are
 * known, and gathers the local addresses and options for code generation. Inference flattens the
 * input to m rows of k elements and reads the weight as k rows of n, so the output holds m * n
 * elements. The local path passes its results as arguments to qytpu_forward_local, whose version
 * here logs and ends the process.
 */
#include "layers/conv/qycompiler_fclayer.h"

#include <cstdlib>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// out[i][j] = sum over l of a[i][l] * b[l][j], accumulated in float in
// increasing l from 0.
void matrix_mul(const float* a, const float* b, int m, int k, int n, float* out) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      // Float rounding depends on the order of the additions, so reordering this loop can change
      // the folded values.
      float sum = 0.f;
      for (int l = 0; l < k; ++l)
        sum += a[static_cast<int64_t>(i) * k + l] * b[static_cast<int64_t>(l) * n + j];
      // The index is widened before the multiplication: row 50000 of 50000 columns already lies
      // beyond the range of a 32-bit int.
      out[static_cast<int64_t>(i) * n + j] = sum;
    }
  }
}

bool is_neuron_kind(const GraphEdge* t) {
  return t->is(QYNET_NEURON) || t->is(QYNET_NEURON_FC) || t->is(QYNET_NEURON_CPU) ||
         t->is(QYNET_NEURON_3IC);
}

}  // namespace

bool qycompiler_fclayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() >= 2 && !outs.empty(), "layer_id:%d, an FC needs data, weight and output",
            id);
  const fc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.fc_param;
  // Data computed on the host (positions made from a size) is read from
  // device memory: it is copied there first.
  GraphEdge* in = net_graph->insert_host2device_layer_for_input(ins[0], id);
  GraphEdge* out = outs[0];
  // A shape that is already set is kept; the steps below run only for an output without one.
  if (!out->is_valid()) {
    const int dims = in->get_shape_size();
    QY_ASSERT(dims >= 1, "layer_id:%d, input 0 has no dimensions", id);
    // A 1-D input still gives a 2-D output: the product's columns need a place.
    const int out_dims = dims < 2 ? 2 : dims;
    int shape[8];
    for (int i = 0; i < out_dims; ++i) shape[i] = 1;
    // The product's columns go to the first dimension after the batch that is larger than 1, or to
    // dimension 1 if there is none. The others stay 1: input [2, 1, 1, 512] with a 512 x 10 weight
    // gives [2, 1, 1, 10], and [2, 3, 4] with 12 x 5 gives [2, 5, 1].
    int axis = 1;
    for (int i = 1; i < dims; ++i) {
      if (in->param.shape[i] > 1) {
        axis = i;
        break;
      }
    }
    shape[0] = in->param.shape[0];
    // This check and the next keep the two divisions below them from dividing by zero.
    QY_ASSERT(shape[0] > 0, "layer_id:%d, input 0 batch:%d should be positive", id, shape[0]);
    const int k = in->get_elem_num() / shape[0];
    QY_ASSERT(k > 0, "layer_id:%d, input 0 holds no elements per row", id);
    // Columns are derived from the element count, not from the weight's shape: 5120 elements with
    // k = 512 give 10.
    shape[axis] = ins[1]->get_elem_num() / k;
    out->set_shape(shape, out_dims);
    out->set_type(QYNET_NEURON_FC);
    out->set_data_type(in->get_data_type());
  }
  // Constant fold; a fused ReLU requested through if_relu is not computed
  // here, so such a layer stays as it is.
  const layer_param& p = net_graph->get_layer_param(id);
  // matrix_mul forms the bare product, so a transposed, biased or activated layer is left for the
  // device.
  if (lp.transpose != 1 && lp.have_bias != 1 && lp.if_activated != 1 && !p.if_relu &&
      ins.size() == 2 && in->has_host_data() && ins[1]->has_host_data() && in->is(DTYPE_FP32)) {
    // The sizes are taken from the output, whose shape may have been set before this call, so m is
    // tested again before it divides.
    const int m = out->param.shape[0];
    const int k = m > 0 ? in->get_elem_num() / m : 0;
    const int n = m > 0 ? out->get_elem_num() / m : 0;
    // The weight is read as k x n floats: only an FP32 weight of that size
    // can be folded without reading past its data.
    if (m > 0 && k > 0 && ins[1]->is(DTYPE_FP32) &&
        static_cast<int64_t>(ins[1]->param.host_mem.size()) >= static_cast<int64_t>(k) * n &&
        static_cast<int64_t>(in->param.host_mem.size()) >= static_cast<int64_t>(m) * k) {
      // The output's host memory is given room for m * n floats first, because matrix_mul writes
      // straight through its pointer.
      out->param.host_mem.raw_assign(nullptr, static_cast<int64_t>(m) * n, DTYPE_FP32);
      matrix_mul(in->param.host_mem.float_data(), ins[1]->param.host_mem.float_data(), m, k, n,
                 out->param.host_mem.float_data());
    }
  }
  return true;
}

// True when the weight is itself a computed tensor and not a constant; a layer with fewer than two
// inputs gives false.
bool qycompiler_fclayer::get_h_w_dynamic(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  return ins.size() > 1 && is_neuron_kind(ins[1]) && !ins[1]->is_const();
}

void qycompiler_fclayer::get_fix8b_store_mode_info(int id, fix8b_store_mode_layer_info_t* info) {
  info->info0 = 2;
  info->info1 = 2;
  info->info2 = 0;
}

void qycompiler_fclayer::local_layer_proc() {
  const layer_param& p = *param;
  const fc_layer_param& lp = p.layer_param_u.fc_param;
  int active_type = -1;
  // A fused ReLU takes precedence over the layer's own activation type, which is read only if
  // if_relu is off.
  if (p.if_relu) {
    active_type = QYNET_RELU;
  } else if (lp.if_activated) {
    active_type = lp.active_layer_type;
  }
  // Code 1 is ReLU and 2 is PReLU; no activation, or a type other than these two, gives 0.
  const int active_kind = active_type == QYNET_RELU ? 1 : active_type == QYNET_PRELU ? 2 : 0;
  const int in = in_tensors.at(0);
  const int weight = in_tensors.at(1);
  // The optional inputs are packed without gaps after data and weight, so next tracks the
  // position: the PReLU slope is input 3 with a bias and input 2 without one. The bias must
  // therefore be taken first.
  int next = 2;
  int bias_offset = 0;
  if (lp.have_bias) bias_offset = get_local_offset(time_step, in_tensors.at(next++), ts_idx);
  int slope_offset = 0;
  int channel_shared = 0;
  float shared_slope = 0.f;
  if (active_kind == 2) {
    slope_offset = get_local_offset(time_step, in_tensors.at(next), ts_idx);
    channel_shared = lp.channel_shared;
    shared_slope = lp.shared_slope;
  }
  const int buffer = get_local_buffer_addr();
  int shape[4];
  net_graph->get_tensor_dim(in, shape, 4, false);
  // The batch is the number held in this slice, while the other dimensions stay those of the full
  // tensor.
  shape[0] = net_graph->get_tensor_param(in).n_slice;
  int w_shape[2];
  net_graph->get_tensor_dim(weight, w_shape, 2, false);
  // The weight's dimension 1 is passed as its column count, and a missing work buffer, marked by a
  // negative address, becomes 0.
  qytpu_forward_local(net_graph->get_tensor_data_type(in), param,
                      get_local_offset(time_step, in, ts_idx),
                      get_local_offset(time_step, weight, ts_idx), bias_offset,
                      get_local_offset(time_step, out_tensors.at(0), ts_idx), slope_offset,
                      buffer >= 0 ? buffer : 0, shape, w_shape[1], lp.have_bias, active_kind,
                      channel_shared, shared_slope, net_graph->get_tensor_sign(in), bdc_id_node);
}

void qycompiler_fclayer::qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp,
                                             int input_offset, int weight_offset, int bias_offset,
                                             int output_offset, int slope_offset, int buffer_offset,
                                             int* shape4, int weight_columns, int have_bias,
                                             int active_kind, int channel_shared, float slope,
                                             int input_sign, void* cmd_buf) const {
  // No code is generated in this version: the process ends, so local_layer_proc does not get
  // control back from it.
  QYLOG(0) << "unknow QY TPU";
  exit(-1);
}

}  // namespace qycompiler
