// What the generic layer classes read of a tensor inside a layer group: its
// slice shape and its local-memory offset at a time step.
#ifndef QYCOMPILER_LAYERS_LAYER_LOCAL_SLICE_H_
#define QYCOMPILER_LAYERS_LAYER_LOCAL_SLICE_H_

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

// n, c, h, w of a tensor with n, h and w replaced by the group's slices; c
// stays whole.
inline void get_tensor_slice_shape(const NetGraph* graph, int tensor_id, int* shape) {
  graph->get_tensor_dim(tensor_id, shape, 4, false);
  const tensor_param& p = graph->get_tensor_param(tensor_id);
  shape[0] = p.n_slice;
  shape[2] = p.h_slice;
  shape[3] = p.w_slice;
}

// n, c, d, h, w of a 5-D tensor with all but c replaced by the slices.
inline void get_tensor_slice_shape_3d(const NetGraph* graph, int tensor_id, int* shape) {
  graph->get_tensor_dim(tensor_id, shape, 5, false);
  const tensor_param& p = graph->get_tensor_param(tensor_id);
  shape[0] = p.n_slice;
  shape[2] = p.d_slice;
  shape[3] = p.h_slice;
  shape[4] = p.w_slice;
}

// Local offset of the tensor's buffer at the step; 0 outside a group.
inline int get_local_offset(const NetTimeStep* time_step, int tensor_id, int ts_idx) {
  return time_step != nullptr ? time_step->get_mem_buffer_offset(tensor_id, ts_idx) : 0;
}

// Clips the held slice (index s, length l) of an axis of extent `full` to
// the tensor: the rows outside it become padding.
inline void clip_slice_to_tensor(int full, int s, int l, int* pad_before, int* pad_after,
                                 int* len) {
  *pad_before = s <= 0 ? -s : 0;
  *pad_after = s + l > full ? s + l - full : 0;
  *len = get_real_slice(full, s, l);
}

// Slice geometry of a layer in a 3-D group: the {n, c, d, h, w} slices of
// its input and output and the six pads (front, back, top, bottom, left,
// right) starting from the layer's own; on a split axis the held input
// slice is clipped to the tensor and the overhang becomes the pads.
inline void slice_geometry_3d(const NetGraph* graph, int in, int out, group_type_t group,
                              const bool split[3], const int layer_pads[6], int* input_shape,
                              int* output_shape, int* pad) {
  get_tensor_slice_shape_3d(graph, in, input_shape);
  get_tensor_slice_shape_3d(graph, out, output_shape);
  for (int i = 0; i < 6; ++i) pad[i] = layer_pads[i];
  const tensor_param& ip = graph->get_tensor_param(in);
  const tensor_param& op = graph->get_tensor_param(out);
  struct Axis {
    bool split;
    int dim, pad_slot;
    int in_extent, in_idx, in_slice, out_extent, out_idx, out_slice;
  };
  // split[]: d, h, w
  const Axis axes[3] = {
      {split[1], 3, 2, graph->get_tensor_height(in, group), ip.h_idx, ip.h_slice,
       graph->get_tensor_height(out, group), op.h_idx, op.h_slice},
      {split[2], 4, 4, graph->get_tensor_width(in, group), ip.w_idx, ip.w_slice,
       graph->get_tensor_width(out, group), op.w_idx, op.w_slice},
      {split[0], 2, 0, graph->get_tensor_depth(in, group), ip.d_idx, ip.d_slice,
       graph->get_tensor_depth(out, group), op.d_idx, op.d_slice},
  };
  for (const Axis& a : axes) {
    if (!a.split) continue;
    clip_slice_to_tensor(a.in_extent, a.in_idx, a.in_slice, &pad[a.pad_slot], &pad[a.pad_slot + 1],
                         &input_shape[a.dim]);
    output_shape[a.dim] = get_real_slice(a.out_extent, a.out_idx, a.out_slice);
  }
}

// Local offset of the layer's own work buffer at the step, asked without
// the need-buffer flag (a missing buffer is fatal in the table).
inline int get_layer_buffer_offset(NetTimeStep* time_step, int layer_id, int ts_idx) {
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = layer_id;
  key.is_layer_imm = 1;
  return time_step->get_mem_buffer_value(&key).local_mem_offset;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_LAYER_LOCAL_SLICE_H_
