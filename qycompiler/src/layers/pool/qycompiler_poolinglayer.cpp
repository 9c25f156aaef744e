#include "layers/pool/qycompiler_poolinglayer.h"

#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "pooling_window.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

const pool_layer_param& pool_of(const NetGraph* graph, int id) {
  return graph->get_layer_param(id).layer_param_u.pool_param;
}

pooling_axis h_axis(const pool_layer_param& p) {
  return {p.kh, p.stride_h, p.pad_h, p.pad_h_after};
}

pooling_axis w_axis(const pool_layer_param& p) {
  return {p.kw, p.stride_w, p.pad_w, p.pad_w_after};
}

// Output extent of one axis under the record's out_ceil_mode (3 has had its
// paddings recomputed by the caller and floors).
int pooled_size(int in, int k, int stride, int pad, int pad_after, int ceil_mode) {
  const int total = in + pad + pad_after;
  if (total < k) return 1;
  int out = (total - k) / stride + 1;
  const bool rest = (total - k) % stride != 0;
  if (ceil_mode == 1 && rest) ++out;
  if (ceil_mode == 2 && rest && stride * out < in + pad) ++out;
  return out;
}

}  // namespace

// ---- slicing

int qycompiler_poolinglayer::backward_hslice(int id, int out_slice, int) {
  return h_axis(pool_of(net_graph, id)).slice(out_slice);
}
int qycompiler_poolinglayer::backward_wslice(int id, int out_slice, int) {
  return w_axis(pool_of(net_graph, id)).slice(out_slice);
}
int qycompiler_poolinglayer::backward_hidx(int id, int out_idx) {
  return h_axis(pool_of(net_graph, id)).index(out_idx);
}
int qycompiler_poolinglayer::backward_widx(int id, int out_idx) {
  return w_axis(pool_of(net_graph, id)).index(out_idx);
}
int qycompiler_poolinglayer::backward_kh(int id, int kh) {
  return h_axis(pool_of(net_graph, id)).kernel(kh);
}
int qycompiler_poolinglayer::backward_stride_h(int id, int stride_h) {
  return h_axis(pool_of(net_graph, id)).stride_of(stride_h);
}
int qycompiler_poolinglayer::backward_up_pad_h(int id, int up_pad_h) {
  return h_axis(pool_of(net_graph, id)).up_pad(up_pad_h);
}
int qycompiler_poolinglayer::backward_down_pad_h(int id, int down_pad_h) {
  return h_axis(pool_of(net_graph, id)).down_pad(down_pad_h);
}
int qycompiler_poolinglayer::forward_height(int id, int in_h) {
  return h_axis(pool_of(net_graph, id)).forward(in_h);
}

// ---- inference

bool qycompiler_poolinglayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() == 1 || (ins.size() == 2 && outs.size() == 2));
  // Host values (of the sizes alone) are moved to the device it runs on.
  if (!ins.empty()) ins[0] = net_graph->insert_host2device_layer_for_input(ins[0], id);
  QY_ASSERT(ins[0]->is_neuron());
  QY_ASSERT(ins[0]->param.dims == 4);
  const pool_layer_param& p = pool_of(net_graph, id);
  // The kernels hold strides in 8 bits.
  QY_ASSERT(p.stride_h >= 1 && p.stride_h <= 255 && p.stride_w >= 1 && p.stride_w <= 255,
            "layer_id=%d: stride_h:%d stride_w:%d should be within [1, 255]", id, p.stride_h,
            p.stride_w);
  const int H = ins[0]->param.shape[2];
  const int W = ins[0]->param.shape[3];
  // TF SAME works on copies: the record keeps its own paddings.
  int pad_h = p.pad_h, pad_h_after = p.pad_h_after, pad_w = p.pad_w, pad_w_after = p.pad_w_after;
  if (p.out_ceil_mode == 3) {
    same_pad_calc(H, p.stride_h, p.kh, 1, pad_h, pad_h_after);
    same_pad_calc(W, p.stride_w, p.kw, 1, pad_w, pad_w_after);
  }
  // No window fits a padded input smaller than itself; there is no output to
  // give (PyTorch refuses these too).
  const int padded_h = H + pad_h + pad_h_after, padded_w = W + pad_w + pad_w_after;
  if (padded_h < p.kh || padded_w < p.kw) {
    QY_FATAL_NO_TRACE("%s: the pooling window %dx%d is larger than the padded input %dx%d (%s)",
                      layer_label(net_graph, net_graph->get_layer_by_id(id)).c_str(), p.kh, p.kw,
                      padded_h, padded_w, padded_h < p.kh ? "height" : "width");
  }
  const int shape[4] = {ins[0]->param.shape[0], ins[0]->param.shape[1],
                        pooled_size(H, p.kh, p.stride_h, pad_h, pad_h_after, p.out_ceil_mode),
                        pooled_size(W, p.kw, p.stride_w, pad_w, pad_w_after, p.out_ceil_mode)};
  for (GraphEdge* o : outs) {
    o->set_type(QYNET_NEURON);
    o->set_data_type(static_cast<DATA_TYPE_T>(p.out_dtype));
    o->set_shape(shape, 4);
  }
  return true;
}

// ---- grouping

bool qycompiler_poolinglayer::if_set_to_global_layer(int id) {
  if (!has_local_layer(id)) return true;
  const pool_layer_param& p = pool_of(net_graph, id);
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  if (p.is_global_pool == 1 || p.stride_h > 15 || p.stride_w > 15 || outs.size() == 2) {
    QYLOG(3) << "set pooling layer as global if strde h w larger than 15";
    return true;
  }
  if (chip().pool_local_limits() && !ins.empty() && !outs.empty()) {
    if (net_graph->get_tensor_channels(ins[0]) > 4095) return true;
    if (p.out_ceil_mode == 2) {
      // A window that mode 2 added cannot be produced slice by slice there.
      const int H = net_graph->get_tensor_height(ins[0], GROUP_NORMAL);
      const int W = net_graph->get_tensor_width(ins[0], GROUP_NORMAL);
      const int floor_h = (H + p.pad_h + p.pad_h_after - p.kh) / p.stride_h + 1;
      const int floor_w = (W + p.pad_w + p.pad_w_after - p.kw) / p.stride_w + 1;
      if (floor_h < net_graph->get_tensor_height(outs[0], GROUP_NORMAL) ||
          floor_w < net_graph->get_tensor_width(outs[0], GROUP_NORMAL)) {
        return true;
      }
    }
  }
  return false;
}

// ---- local code

void qycompiler_poolinglayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  param = &net_graph->get_layer_param(layer_id);
  const pool_layer_param& p = param->layer_param_u.pool_param;
  get_tensor_slice_shape(net_graph, in, input_shape);
  get_tensor_slice_shape(net_graph, out, output_shape);
  pad[0] = p.pad_h;
  pad[1] = p.pad_h_after;
  pad[2] = p.pad_w;
  pad[3] = p.pad_w_after;

  // When the last window reaches past the padded slice, 8-bit kernels need
  // the missing rows as bottom (right) padding; they take at most 15.
  const DATA_TYPE_T in_dtype = net_graph->get_tensor_data_type(in);
  const bool fix8b = in_dtype == DTYPE_INT8 || in_dtype == DTYPE_UINT8;
  struct Axis {
    int dim, k, stride, pad_before, after_slot;
    const char* condition;
  };
  const Axis axes[2] = {
      {2, p.kh, p.stride_h, p.pad_h, 1,
       "stride_h * (top_dim[2] - 1) + kh - bottom_dim[2] - "
       "layer_param->layer_param_u.pool_param.pad_h < 16"},
      {3, p.kw, p.stride_w, p.pad_w, 3,
       "stride_w * (top_dim[3] - 1) + kw - bottom_dim[3] - "
       "layer_param->layer_param_u.pool_param.pad_w < 16"},
  };
  for (const Axis& a : axes) {
    const int reach = (output_shape[a.dim] - 1) * a.stride + a.k;
    if (pad[a.after_slot] + input_shape[a.dim] + a.pad_before >= reach) continue;
    const int need = reach - input_shape[a.dim] - a.pad_before;
    // A cycle count of a group whose slices are not yet set has no window
    // to judge (its input's slice extents are -1); code generation judges
    // the slices the group settles on.
    const bool unset = count_only && input_shape[a.dim] <= 0;
    if (!(need < 16) && !unset) assert_fail(a.condition, __FILE__, __LINE__, "");
    if (fix8b) pad[a.after_slot] = need;
  }

  const tensor_param& ip = net_graph->get_tensor_param(in);
  const tensor_param& op = net_graph->get_tensor_param(out);
  if (is_h_split) {
    clip_slice_to_tensor(net_graph->get_tensor_height(in, group_type), ip.h_idx, ip.h_slice,
                         &pad[0], &pad[1], &input_shape[2]);
    output_shape[2] =
        get_real_slice(net_graph->get_tensor_height(out, group_type), op.h_idx, op.h_slice);
  }
  if (is_w_split) {
    clip_slice_to_tensor(net_graph->get_tensor_width(in, group_type), ip.w_idx, ip.w_slice, &pad[2],
                         &pad[3], &input_shape[3]);
    output_shape[3] =
        get_real_slice(net_graph->get_tensor_width(out, group_type), op.w_idx, op.w_slice);
  }
  qytpu_forward_local();
}

}  // namespace qycompiler
