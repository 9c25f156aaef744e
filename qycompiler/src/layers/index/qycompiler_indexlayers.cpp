#include "layers/index/qycompiler_indexlayers.h"

#include <vector>

#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "index_put_limits.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

constexpr int kMaxDims = 8;  // extents a tensor description holds

void set_neuron_output(GraphEdge* out, DATA_TYPE_T dtype, const int* shape, int dims) {
  out->set_type(QYNET_NEURON);
  out->set_data_type(dtype);
  out->set_shape(shape, dims);
}

}  // namespace

bool qycompiler_indexselectlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d, an index select needs data and index", id,
            static_cast<int>(ins.size()));
  for (GraphEdge*& in : ins) in = net_graph->insert_host2device_layer_for_input(in, id);
  const GraphEdge* in = ins[0];
  const GraphEdge* idx = ins[1];
  const int in_dims = in->param.dims;
  int& dim = net_graph->get_layer_param(id).layer_param_u.index_select_param.dim;
  int axis = dim;
  if (axis < 0) axis += in_dims;
  // clang-format off
  QY_ASSERT(axis>=0 && axis<in_dims, "0 <= axis:%d < in_dims:%d", axis, in_dims);
  // clang-format on
  // The kernels and the firmware record take the axis counted from the front.
  dim = axis;
  const int out_dims = in_dims - 1 + idx->param.dims;
  QY_ASSERT(out_dims <= kMaxDims, "layer_id:%d, an index select output of %d dims exceeds %d", id,
            out_dims, kMaxDims);
  int shape[kMaxDims] = {};
  int n = 0;
  for (int i = 0; i < axis; ++i) shape[n++] = in->param.shape[i];
  for (int i = 0; i < idx->param.dims; ++i) shape[n++] = idx->param.shape[i];
  for (int i = axis + 1; i < in_dims; ++i) shape[n++] = in->param.shape[i];
  set_neuron_output(net_graph->get_layer_output_edges(id).at(0), in->get_data_type(), shape,
                    out_dims);
  return true;
}

void qycompiler_indexselectlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

bool qycompiler_indexputlayer::tensor_inference(int id) {
  const GraphNode* layer = net_graph->get_layer_by_id(id);
  // The conditions are reported as written.
  // clang-format off
  QY_ASSERT((layer->ins.size()) == (3), "layer->ins.size()=%d vs 3=%d",
            static_cast<int>(layer->ins.size()), 3);
  QY_ASSERT((layer->outs.size()) == (1), "layer->outs.size()=%d vs 1=%d",
            static_cast<int>(layer->outs.size()), 1);
  GraphEdge* idx_tensor = net_graph->insert_coeff2neuron_for_input(layer->ins[1], id);
  idx_tensor = net_graph->insert_host2device_layer_for_input(idx_tensor, id);
  const GraphEdge* in_tensor = layer->ins[0];
  const GraphEdge* val_tensor = layer->ins[2];
  QY_ASSERT((idx_tensor->param.dims) == (1), "idx_tensor->param.dims=%d vs 1=%d",
            idx_tensor->param.dims, 1);
  QY_ASSERT((in_tensor->param.dims) == (val_tensor->param.dims),
            "in_tensor->param.dims=%d vs val_tensor->param.dims=%d", in_tensor->param.dims,
            val_tensor->param.dims);
  const int indice_len = idx_tensor->param.shape[0];
  QY_ASSERT((indice_len) >= (0), "indice_len=%d vs 0=%d", indice_len, 0);
  // clang-format on
  // The chip's kernel puts at most one value row on each row: more indices
  // than rows are refused here, naming the layer.
  if (!index_put_limits::indices_fit(in_tensor->param.shape[0], indice_len))
    QY_FATAL_NO_TRACE(
        "%s: an index put of %d indices into %d rows has no plan: the chip's kernel takes at most "
        "one index a row of the first axis",
        layer_label(net_graph, layer).c_str(), indice_len, in_tensor->param.shape[0]);
  // clang-format off
  QY_ASSERT((indice_len) == (val_tensor->param.shape[0]), "indice_len=%d vs val_tensor->param.shape[0]=%d",
            indice_len, val_tensor->param.shape[0]);
  for (int i = 1; i < in_tensor->param.dims; ++i) {
    QY_ASSERT((in_tensor->param.shape[i]) == (val_tensor->param.shape[i]),
              "in_tensor->param.shape[i]=%d vs val_tensor->param.shape[i]=%d",
              in_tensor->param.shape[i], val_tensor->param.shape[i]);
  }
  QY_ASSERT((idx_tensor->param.data_type) == (DTYPE_INT32), "idx_tensor->param.data_type=%d vs DTYPE_INT32=%d",
            idx_tensor->param.data_type, DTYPE_INT32);
  QY_ASSERT((in_tensor->param.data_type) == (val_tensor->param.data_type),
            "in_tensor->param.data_type=%d vs val_tensor->param.data_type=%d",
            in_tensor->param.data_type, val_tensor->param.data_type);
  // clang-format on
  set_neuron_output(layer->outs[0], in_tensor->get_data_type(), in_tensor->param.shape,
                    in_tensor->param.dims);
  return true;
}

bool qycompiler_gatherndtflayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(!ins.empty(), "layer_id:%d, a gather needs its data input", id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  return true;
}

void qycompiler_gatherndtflayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

bool qycompiler_embeddingbaglayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  // clang-format off
  QY_ASSERT((ins.size()) == (3), "ins.size()=%d vs 3=%d", static_cast<int>(ins.size()), 3);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  out->param.dims = ins[0]->param.dims;
  QY_ASSERT((out->param.dims) == (2), "out->param.dims=%d vs 2=%d", out->param.dims, 2);
  // clang-format on
  const int shape[2] = {ins[2]->param.shape[0], ins[0]->param.shape[1]};
  out->set_shape(shape, 2);
  return true;
}

bool qycompiler_gridsamplelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  // clang-format off
  QY_ASSERT(ins.size() == 2 && outs.size() == 1);
  const GraphEdge* in = ins[0];
  const GraphEdge* gd = ins[1];
  QY_ASSERT(in->param.dims == 4 && gd->param.dims == 4);
  QY_ASSERT(in->param.shape[0] == gd->param.shape[0]);
  QY_ASSERT(gd->param.shape[3] == 2);
  QY_ASSERT(gd->get_data_type() == DTYPE_FP32);
  // clang-format on
  const int shape[4] = {in->param.shape[0], in->param.shape[1], gd->param.shape[1],
                        gd->param.shape[2]};
  set_neuron_output(outs[0], in->get_data_type(), shape, 4);
  return true;
}

void qycompiler_gridsamplelayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unknown local layer process!", layer_id);
}

void qycompiler_gridsamplelayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unknown global layer process!", layer_id);
}

}  // namespace qycompiler
