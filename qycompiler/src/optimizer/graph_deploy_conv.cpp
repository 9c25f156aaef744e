// Convolution rewrites of layer deployment: paddings the convolution kernels
// cannot take move into PAD layers in front, and a constant PAD layer in
// front folds into the convolution's own padding.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph_deploy.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// A constant PAD layer from `src` to a new tensor `dst` padding h and w only.
void add_hw_pad_layer(Graph* graph, const std::string& src, const std::string& dst,
                      const int (&hw)[4]) {
  layer_param p(QYNET_PAD);
  pad_layer_param& pad = p.layer_param_u.pad_param;
  pad.paddings[2][0] = hw[0];
  pad.paddings[2][1] = hw[1];
  pad.paddings[3][0] = hw[2];
  pad.paddings[3][1] = hw[3];
  pad.pad_val = 0.0f;
  pad.pad_mode = 0;
  graph->__add_empty_layer({src}, {dst}, p);
}

}  // namespace

bool fix_conv_small_input(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  if (!(cp.groups > 1 && x->param.shape[1] == cp.groups && !cp.is_tf_same_pad)) return false;
  if (x->param.shape[3] > 3 || cp.pad_h + cp.pad_h_after + cp.pad_w + cp.pad_w_after == 0)
    return false;
  const std::string padded = x->get_name() + "$pad";
  add_hw_pad_layer(graph, x->get_name(), padded,
                   {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after});
  GraphEdge* t = graph->get_tensor_by_name(padded);
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  layer->replace_input(x, t);
  return true;
}

bool fix_conv_big_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.is_tf_same_pad) return false;
  int rest[4] = {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  const int M = *std::max_element(rest, rest + 4);
  if (M <= 15) return false;
  GraphEdge* x = layer->ins[0];
  std::string source = x->get_name();
  for (int i = 0; i < M / 15; ++i) {
    int chunk[4];
    for (int s = 0; s < 4; ++s) {
      chunk[s] = std::min(rest[s], 15);
      rest[s] -= chunk[s];
    }
    const std::string next = source + "$pad" + std::to_string(i);
    add_hw_pad_layer(graph, source, next, chunk);
    source = next;
  }
  cp.pad_h = rest[0];
  cp.pad_h_after = rest[1];
  cp.pad_w = rest[2];
  cp.pad_w_after = rest[3];
  layer->replace_input(x, graph->get_tensor_by_name(source));
  return true;
}

bool fix_conv_nonzero_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphNode* pre_layer = layer->ins[0]->get_src_layer();
  if (pre_layer == nullptr || !pre_layer->is(QYNET_PAD)) return false;
  const pad_layer_param& pad = pre_layer->param.layer_param_u.pad_param;
  if (cp.pad_h || cp.pad_h_after || cp.pad_w || cp.pad_w_after || !cp.ipad_is_const ||
      pad.pad_mode != 0 || pad.paddings[0][0] || pad.paddings[0][1] || pad.paddings[1][0] ||
      pad.paddings[1][1])
    return false;
  for (const GraphNode* consumer : pre_layer->outs[0]->get_dst_layers()) {
    if (consumer != layer) return false;
  }
  if (!(pad.pad_val == static_cast<float>(cp.ipad_value))) return false;
  cp.pad_h = pad.paddings[2][0];
  cp.pad_h_after = pad.paddings[2][1];
  cp.pad_w = pad.paddings[3][0];
  cp.pad_w_after = pad.paddings[3][1];
  QY_ASSERT(graph->delete_layer_with_outs(pre_layer), "pre_layer is not deleted");
  return true;
}

namespace {

bool is_8bit(const GraphEdge* t) { return t->is(DTYPE_INT8) || t->is(DTYPE_UINT8); }

}  // namespace

bool fix_depthwise_dilation_for_int8(GraphNode* layer) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* w = layer->ins[1];
  if (!is_8bit(x) || !is_8bit(w)) return false;
  const int C = x->param.shape[1];
  if (!(cp.groups == C && cp.groups == layer->outs[0]->param.shape[1] && cp.groups > 1 &&
        (cp.dh != 1 || cp.dw != 1)))
    return false;
  const uint8_t* old_data = static_cast<const uint8_t*>(w->param.host_mem.data());
  QY_ASSERT(old_data);
  const int kh = (cp.kh - 1) * cp.dh + 1, kw = (cp.kw - 1) * cp.dw + 1;
  std::vector<uint8_t> expanded(static_cast<size_t>(C) * kh * kw, 0);
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < cp.kh; ++j) {
      for (int k = 0; k < cp.kw; ++k) {
        expanded[(static_cast<size_t>(i) * kh + j * cp.dh) * kw + k * cp.dw] =
            old_data[(static_cast<size_t>(i) * cp.kh + j) * cp.kw + k];
      }
    }
  }
  cp.dh = cp.dw = 1;
  cp.kh = kh;
  cp.kw = kw;
  w->param.shape[2] = kh;
  w->param.shape[3] = kw;
  w->param.host_mem.raw_assign(expanded.data(), static_cast<int64_t>(expanded.size()),
                               w->get_data_type());
  return true;
}

}  // namespace qycompiler
