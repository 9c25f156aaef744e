#include "layers/slice/qycompiler_slicelayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

void qycompiler_slicelayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

bool qycompiler_slicelayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 3, "layer_id:%d,layer_input_edges ins.size():%d should be 3", id,
            static_cast<int>(ins.size()));
  GraphEdge* begin_tensor = net_graph->insert_device2host_layer_for_input(ins[1], id);
  GraphEdge* size_tensor = net_graph->insert_device2host_layer_for_input(ins[2], id);
  GraphEdge* data = ins[0];
  if (data->is(QYNET_NEURON_SHAPE)) {
    layer->param.layer_type = QYNET_SHAPE_SIZESLICE;
    net_graph->layer_inference(id);
    return true;
  }
  const int in_dims = data->param.dims;
  const int* in_shape = data->param.shape;
  // One begin and one size per data axis, read on the host: a missing or
  // short value list is refused here rather than read past its end.
  const std::vector<int> begin = shape_layers::int_values(begin_tensor, in_dims, id);
  const std::vector<int> size = shape_layers::int_values(size_tensor, in_dims, id);
  const uint32_t slice_mask = layer->param.layer_param_u.slice_param.slice_mask;
  int out[MAX_SHAPE_DIMS] = {0};
  for (int i = 0; i < in_dims; ++i) {
    int b = begin[i];
    if (b < 0) b += in_shape[i];
    const int s = size[i];
    if ((slice_mask >> i) & 1) {
      out[i] = in_shape[i];
    } else if (s == -1) {
      out[i] = in_shape[i] - b;
    } else if (b + s > in_shape[i]) {
      out[i] = in_shape[i] - b;
    } else {
      out[i] = s;
    }
    QY_ASSERT(out[i] >= 0,
              "layer_id:%d, slice axis %d: begin %d and size %d leave the extent %d of an axis "
              "of %d",
              id, i, begin[i], s, out[i], in_shape[i]);
  }
  for (GraphEdge* o : net_graph->get_layer_output_edges(id)) {
    o->set_data_type(data->get_data_type());
    o->set_shape(out, in_dims);
    o->set_type(data->get_type());
  }
  return true;
}

}  // namespace qycompiler
