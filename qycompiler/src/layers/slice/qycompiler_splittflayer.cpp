#include "layers/slice/qycompiler_splittflayer.h"

#include <string>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

bool qycompiler_splittflayer::allow_data_split(int id, int dim) {
  int axis = net_graph->get_layer_param(id).layer_param_u.split_tf_layer_param.axis;
  if (axis < 0)
    axis += net_graph->get_tensor_param(net_graph->get_layer_input_tensors(id).at(0)).dims;
  return dim != axis;
}

bool qycompiler_splittflayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  qycompiler::layer_param* layer_param = &layer->param;
  split_tf_layer_param_t& lp = layer_param->layer_param_u.split_tf_layer_param;
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  if (ins.size() > 1) {
    GraphEdge* split_tensor = net_graph->insert_device2host_layer_for_input(ins[1], id);
    // The condition text is logged as written.
    // clang-format off
    QY_ASSERT(split_tensor->param.host_mem.mem_size()>0,
              "split_tensor host mem size:%d should larger than 0",
              static_cast<int>(split_tensor->param.host_mem.mem_size()));
    // clang-format on
    lp.split_num = static_cast<int>(shape_layers::elem_count(split_tensor));
    QY_ASSERT(layer_param->layer_param_u.split_tf_layer_param.split_num < MAX_SPLIT_OUTPUT_NUM,
              "layer_id:%d split_tf_layer split_num:%d should less than MAX_SPLIT_OUTPUT_NUM: 8",
              id, lp.split_num);
    const std::vector<int> sizes = shape_layers::int_values(split_tensor, lp.split_num, id);
    for (int k = 0; k < lp.split_num; ++k) lp.split_size[k] = sizes[k];
  }
  GraphEdge* in = ins[0];
  if (in->is(QYNET_NEURON_SHAPE)) {
    layer->param.layer_type = QYNET_SHAPE_SPLIT;
    net_graph->layer_inference(id);
    return true;
  }
  const tensor_param* bottom_param = &in->param;
  lp.shape_dim = bottom_param->dims;
  int split_axis = lp.axis < 0 ? lp.axis + bottom_param->dims : lp.axis;
  QY_ASSERT(split_axis >= 0 && split_axis < bottom_param->dims,
            "0 <= split_axis:%d < bottom_param dims:%d", split_axis, bottom_param->dims);
  // The part sizes are read from the record's eight slots.
  shape_layers::check_record_count(lp.split_num, "split_num", id);
  const std::vector<int> split_vec =
      get_split_vector(lp.split_num, lp.split_size, bottom_param->shape[split_axis]);
  // Parts that do not tile the axis would be cut past the input's end.
  int64_t parts_total = 0;
  std::string parts;
  for (int v : split_vec) {
    parts_total += v;
    parts += (parts.empty() ? "" : ",") + std::to_string(v);
  }
  QY_ASSERT(parts_total == bottom_param->shape[split_axis],
            "%s: the part sizes [%s] sum to %lld where axis %d of input %s holds %d",
            qycompiler::layer_label(net_graph, layer).c_str(), parts.c_str(),
            static_cast<long long>(parts_total), split_axis, in->get_name().c_str(),
            bottom_param->shape[split_axis]);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(split_vec.size() == outs.size(), "split_vec.size():%d , outs.size():%d",
            static_cast<int>(split_vec.size()), static_cast<int>(outs.size()));
  const DATA_TYPE_T dtype = bottom_param->data_type;
  for (size_t k = 0; k < outs.size(); ++k) {
    int shape[MAX_SHAPE_DIMS];
    for (int d = 0; d < bottom_param->dims; ++d) shape[d] = bottom_param->shape[d];
    shape[split_axis] = split_vec[k];
    outs[k]->set_shape(shape, bottom_param->dims);
    outs[k]->set_type(QYNET_NEURON);
    outs[k]->set_data_type(dtype);
  }
  if (in->has_host_data() && (dtype == DTYPE_FP32 || dtype == DTYPE_INT32)) {
    // Both types move as 32-bit words.
    std::vector<int32_t*> parts(outs.size());
    for (size_t k = 0; k < outs.size(); ++k) {
      outs[k]->param.host_mem.raw_assign(
          nullptr, static_cast<int>(shape_layers::elem_count(outs[k])), dtype);
      parts[k] = outs[k]->param.host_mem.int_data();
    }
    split_data<int>(shape_layers::words(in, shape_layers::elem_count(in), id), bottom_param->shape,
                    bottom_param->dims, split_axis, split_vec.data(),
                    static_cast<int>(split_vec.size()), parts.data());
  }
  return true;
}

void qycompiler_splittflayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  dtype = net_graph->get_tensor_data_type(in);
  get_tensor_slice_shape(net_graph, in, shape);
  input_offset = get_local_offset(time_step, in, ts_idx);
  std::vector<int32_t> offsets;
  for (int out : out_tensors) offsets.push_back(get_local_offset(time_step, out, ts_idx));
  output_offsets = offsets.data();
  qytpu_forward_local();
  output_offsets = nullptr;
}

}  // namespace qycompiler
