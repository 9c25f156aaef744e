#include "layers/slice/qycompiler_axesslicelayer.h"

#include <cstring>

#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

void qycompiler_axesslicelayer::calc_slice_param(std::vector<GraphEdge*>& ins,
                                                 const axes_slice_layer_param_t& lp,
                                                 std::vector<int>& begin, std::vector<int>& end,
                                                 std::vector<int>& stride, int& begin_mask,
                                                 int& end_mask) {
  QY_ASSERT((ins[1]->get_elem_num()) == (lp.axis_num),
            "ins[1]->get_elem_num()=%d vs lp.axis_num=%d", ins[1]->get_elem_num(), lp.axis_num);
  QY_ASSERT((ins[2]->get_elem_num()) == (lp.axis_num),
            "ins[2]->get_elem_num()=%d vs lp.axis_num=%d", ins[2]->get_elem_num(), lp.axis_num);
  QY_ASSERT(ins[1]->has_host_data());
  QY_ASSERT(ins[2]->has_host_data());
  // The axis list is read from the record: it must stay inside its array.
  QY_ASSERT(lp.axis_num >= 0 && lp.axis_num <= 8, "axis_num=%d is out of [0, 8]", lp.axis_num);
  const int dims = ins[0]->get_shape_size();
  begin.assign(dims, 0);
  end.assign(dims, 0);
  stride.assign(dims, 1);
  begin_mask = -1;
  end_mask = -1;
  const int32_t* starts = ins[1]->param.host_mem.int_data();
  const int32_t* ends = ins[2]->param.host_mem.int_data();
  for (int p = 0; p < lp.axis_num; ++p) {
    int axis = lp.axes[p];
    if (axis < 0) axis += dims;
    QY_ASSERT(axis >= 0 && axis < dims, "axes[%d]=%d is outside the %d dimensions", p, lp.axes[p],
              dims);
    begin_mask &= ~(1 << axis);
    end_mask &= ~(1 << axis);
    begin[axis] = starts[p];
    end[axis] = ends[p];
  }
}

bool qycompiler_axesslicelayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT((ins.size()) == (3), "ins.size()=%d vs 3=%d", static_cast<int>(ins.size()), 3);
  const axes_slice_layer_param_t lp = layer->param.layer_param_u.axes_slice_param;
  // The output's shape follows from the starts and ends: values computed on
  // the device leave it unknown when the net is compiled.
  for (int i = 1; i <= 2; ++i) {
    if (ins[i]->has_host_data()) continue;
    QY_FATAL_NO_TRACE("%s: an axes slice whose %s (%s) are computed on the device has no static "
                      "output shape",
                      layer_label(net_graph, layer).c_str(), i == 1 ? "starts" : "ends",
                      ins[i]->get_name().c_str());
  }
  std::vector<int> begin, end, stride;
  int begin_mask = 0, end_mask = 0;
  calc_slice_param(ins, lp, begin, end, stride, begin_mask, end_mask);
  const GraphNode* starts_src = ins[1]->get_src_layer();
  const GraphNode* ends_src = ins[2]->get_src_layer();
  if (starts_src != nullptr && starts_src->is(QYNET_SHAPE_CONST) && ends_src != nullptr &&
      ends_src->is(QYNET_SHAPE_CONST)) {
    const int dims = ins[0]->get_shape_size();
    layer->param.layer_type = QYNET_STRIDESLICE;
    stride_slice_layer_param& sp = layer->param.layer_param_u.stride_slice_param;
    memset(&sp, 0, sizeof(sp));
    sp.shape_size = dims;
    sp.begin_mask = begin_mask;
    sp.end_mask = end_mask;
    for (int i = 0; i < dims && i < 8; ++i) {
      sp.begin_index[i] = begin[i];
      sp.end_index[i] = end[i];
      sp.stride[i] = 1;
    }
    const std::string starts_name = ins[1]->get_name();
    const std::string ends_name = ins[2]->get_name();
    layer->remove_input(2);
    layer->remove_input(1);
    net_graph->disable_output(starts_name.c_str());
    net_graph->disable_output(ends_name.c_str());
    return layer->shape_infer();
  }
  ins[0] = net_graph->insert_host2device_layer_for_input(ins[0], id);
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  ins[2] = net_graph->insert_device2host_layer_for_input(ins[2], id);
  GraphEdge* out = outs.at(0);
  int shape[8];
  const int dims = slice_data<int>(nullptr, ins[0]->param.shape, ins[0]->param.dims, begin.data(),
                                   stride.data(), end.data(), static_cast<int>(begin.size()),
                                   begin_mask, end_mask, 0, 0, 0, nullptr, shape);
  out->set_shape(shape, dims);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  return true;
}

}  // namespace qycompiler
