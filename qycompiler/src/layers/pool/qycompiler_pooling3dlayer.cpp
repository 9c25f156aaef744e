#include "layers/pool/qycompiler_pooling3dlayer.h"

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "pooling_window.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

const pool3d_layer_param& pool3d_of(const NetGraph* graph, int id) {
  return graph->get_layer_param(id).layer_param_u.pool3d_param;
}

pooling_axis d_axis(const pool3d_layer_param& p) {
  return {p.kt, p.stride_t, p.pad_t, p.pad_t_after};
}
pooling_axis h_axis(const pool3d_layer_param& p) {
  return {p.kh, p.stride_h, p.pad_h, p.pad_h_after};
}
pooling_axis w_axis(const pool3d_layer_param& p) {
  return {p.kw, p.stride_w, p.pad_w, p.pad_w_after};
}

}  // namespace

int qycompiler_pooling3dlayer::backward_dslice(int id, int out_slice, int) {
  return d_axis(pool3d_of(net_graph, id)).slice(out_slice);
}
int qycompiler_pooling3dlayer::backward_hslice(int id, int out_slice, int) {
  return h_axis(pool3d_of(net_graph, id)).slice(out_slice);
}
int qycompiler_pooling3dlayer::backward_wslice(int id, int out_slice, int) {
  return w_axis(pool3d_of(net_graph, id)).slice(out_slice);
}
int qycompiler_pooling3dlayer::backward_didx(int id, int out_idx) {
  return d_axis(pool3d_of(net_graph, id)).index(out_idx);
}
int qycompiler_pooling3dlayer::backward_hidx(int id, int out_idx) {
  return h_axis(pool3d_of(net_graph, id)).index(out_idx);
}
int qycompiler_pooling3dlayer::backward_widx(int id, int out_idx) {
  return w_axis(pool3d_of(net_graph, id)).index(out_idx);
}
int qycompiler_pooling3dlayer::backward_kh(int id, int kh) {
  return h_axis(pool3d_of(net_graph, id)).kernel(kh);
}
int qycompiler_pooling3dlayer::backward_stride_h(int id, int stride_h) {
  return h_axis(pool3d_of(net_graph, id)).stride_of(stride_h);
}
int qycompiler_pooling3dlayer::backward_up_pad_h(int id, int up_pad_h) {
  return h_axis(pool3d_of(net_graph, id)).up_pad(up_pad_h);
}
int qycompiler_pooling3dlayer::backward_down_pad_h(int id, int down_pad_h) {
  return h_axis(pool3d_of(net_graph, id)).down_pad(down_pad_h);
}
int qycompiler_pooling3dlayer::forward_height(int id, int in_h) {
  return h_axis(pool3d_of(net_graph, id)).forward(in_h);
}

void qycompiler_pooling3dlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  param = &net_graph->get_layer_param(layer_id);
  const pool3d_layer_param& p = param->layer_param_u.pool3d_param;
  const int record_pads[6] = {p.pad_t,       p.pad_t_after, p.pad_h,
                              p.pad_h_after, p.pad_w,       p.pad_w_after};
  // Split axes are clipped to the tensor; the slice outside becomes padding.
  const bool split[3] = {is_d_split, is_h_split, is_w_split};
  slice_geometry_3d(net_graph, in, out, group_type, split, record_pads, input_shape, output_shape,
                    pad);

  input_local_addr = get_local_offset(time_step, in, ts_idx);
  output_local_addr = get_local_offset(time_step, out, ts_idx);
  // No table lookup while only counting cycles.
  const int buffer = get_local_buffer_addr();
  imm_buffer_local_addr = buffer < 0 ? 0 : buffer;
  input_dtype = net_graph->get_tensor_data_type(in);
  output_dtype = net_graph->get_tensor_data_type(out);
  qytpu_forward_local();
}

}  // namespace qycompiler
