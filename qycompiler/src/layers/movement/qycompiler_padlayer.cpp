#include "layers/movement/qycompiler_padlayer.h"

#include <cstring>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool qycompiler_padlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() >= 1, "layer_id:%d, ins.size():%d shouldn't less than 1", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(outs.size() == 1, "layer_id:%d, outs.size():%d should be 1", id,
            static_cast<int>(outs.size()));
  pad_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.pad_param;
  const int dims = ins[0]->get_shape_size();
  // The record carries four padding pairs.
  if (dims > 4) {
    QY_FATAL_NO_TRACE(
        "%s: a pad of %d dims exceeds the 4 padded dims (input %s); reshape the input to at "
        "most 4 dims around the pad",
        layer_label(net_graph, net_graph->get_layer_by_id(id)).c_str(), dims,
        ins[0]->get_name().c_str());
  }
  if (ins.size() == 2) {
    ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
    const int k = ins[1]->get_elem_num();
    // Pairs go to the last k/2 dims: a pair index below 0 would lie outside the record.
    QY_ASSERT(k % 2 == 0, "layer_id:%d, %d padding values do not form (before, after) pairs", id,
              k);
    QY_ASSERT(k <= 2 * dims, "layer_id:%d, %d padding values exceed 2 x %d dims", id, k, dims);
    QY_ASSERT(k == 0 || ins[1]->has_host_data(), "layer_id:%d, the paddings have no host values",
              id);
    if (k <= 8) {
      memset(lp.paddings, 0, sizeof(lp.paddings));
      const int32_t* v = ins[1]->param.host_mem.int_data();
      const int first = dims - k / 2;
      for (int i = 0; i < k / 2; ++i) {
        lp.paddings[first + i][0] = v[2 * i];
        lp.paddings[first + i][1] = v[2 * i + 1];
      }
    }
  }
  // The pad runs on the device: a host input (values the sizes alone give)
  // is moved there, else the output would be a host tensor without values.
  ins[0] = net_graph->insert_host2device_layer_for_input(ins[0], id);
  const GraphEdge* in = ins[0];
  GraphEdge* out = outs[0];
  out->set_type(in->get_type());
  out->set_data_type(in->get_data_type());
  int shape[8];
  for (int i = 0; i < dims; ++i)
    shape[i] = in->param.shape[i] + lp.paddings[i][0] + lp.paddings[i][1];
  out->set_shape(shape, dims);
  return true;
}

bool qycompiler_padlayer::if_set_to_global_layer(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  const pad_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.pad_param;
  const DATA_TYPE_T dtype = ins.at(0)->get_data_type();
  bool local =
      dtype == DTYPE_FP32 || dtype == DTYPE_INT32 || dtype == DTYPE_UINT8 || dtype == DTYPE_INT8;
  local &= lp.paddings[0][0] <= 0 && lp.paddings[0][1] <= 0 && lp.paddings[1][0] <= 0 &&
           lp.paddings[1][1] <= 0;
  local &= ins[0]->get_shape_size() <= 4;
  int out_shape[4];
  net_graph->get_tensor_dim(outs.at(0)->get_id(), out_shape, 4, false);
  for (int i = 0; i < 4; ++i) local &= out_shape[i] <= 4096;
  local &= ins.size() == 1;
  local &= chip().has_local_pad();
  return local ? !has_local_layer(id) : true;
}

bool qycompiler_padlayer::allow_data_split(int id, int dim) {
  const pad_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.pad_param;
  if (dim < 0 || dim >= 4) return true;  // no padding is held for such a dim
  return lp.paddings[dim][0] == 0 && lp.paddings[dim][1] == 0;
}

void qycompiler_padlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  const GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  if (!in->is(DTYPE_INT8) && !in->is(DTYPE_UINT8)) return;
  const pad_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.pad_param;
  const bool in4N = in->param.global_store_mode == STORE_MODE_4N;
  const bool out4N = out->param.global_store_mode == STORE_MODE_4N;
  const int npad = lp.paddings[0][0] + lp.paddings[0][1];
  if (in4N && out4N && npad == 0) return;
  if (in4N) info.size = static_cast<uint64_t>(in->get_elem_num());
  if (out4N) info.size2 = static_cast<uint64_t>(out->get_elem_num());
}

void qycompiler_padlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  int shape[4];
  get_tensor_slice_shape(net_graph, in, shape);
  pad_layer_param& lp = param->layer_param_u.pad_param;
  qytpu_forward_local(net_graph->get_tensor_data_type(out), param,
                      get_local_offset(time_step, in, ts_idx),
                      get_local_offset(time_step, out, ts_idx), shape[0], shape[1], shape[2],
                      shape[3], lp.paddings, lp.pad_mode, lp.pad_val, bdc_id_node);
}

}  // namespace qycompiler
