// Deformable convolution deployment: the chip has no deformable
// convolution, so the host CPU gathers the bilinearly sampled kh x kw block
// of every output position and an ordinary convolution whose stride equals
// its kernel computes each output value from its own block.
#include <cstring>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

void add_deform_gather_layer(const std::string& in, const std::string& out,
                             const std::string& offset, const std::string& mask,
                             const deform_conv_layer_param& p, Graph* graph) {
  // Clearing the whole struct first matters because the layer carries all sizeof(blob) bytes:
  // padding and unset fields would otherwise hold indeterminate values.
  cpu_deform_gather_param blob;
  std::memset(&blob, 0, sizeof(blob));
  blob.modulated = p.modulated ? 1 : 0;
  blob.deform_groups = p.deform_groups;
  blob.kh = p.kh;
  blob.kw = p.kw;
  blob.pad_t = p.pad_t;
  blob.pad_b = p.pad_b;
  blob.pad_l = p.pad_l;
  blob.pad_r = p.pad_r;
  blob.stride_h = p.stride_h;
  blob.stride_w = p.stride_w;
  blob.dh = p.dh;
  blob.dw = p.dw;
  blob.trailing = p.trailing;
  layer_param lp(QYNET_CPU);
  cpu_layer_param& cp = lp.layer_param_u.cpu_param;
  cp.op_type = CPU_DEFORM_GATHER;
  // The new layer keeps its own copy of the blob.
  cp.param = &blob;
  cp.param_size = sizeof(blob);
  // The mask is an input only of the modulated form. In the plain form its name is an empty
  // string, so it must stay out of the input list.
  if (p.modulated) {
    graph->__add_empty_layer({in, offset, mask}, {out}, lp);
  } else {
    graph->__add_empty_layer({in, offset}, {out}, lp);
  }
}

void add_conv_layer(const std::string& in, const std::string& out, const std::string& weight,
                    const std::string& bias, bool has_bias, const deform_conv_layer_param& p,
                    Graph* graph) {
  layer_param lp(QYNET_CONV);
  conv_layer_param& c = lp.layer_param_u.conv_param;
  c.groups = p.groups;
  c.kh = p.kh;
  c.kw = p.kw;
  // Dilation, padding and the layer's own stride were already spent on choosing the sample points,
  // so this convolution must not apply them again. With a 3 x 3 kernel and 10 x 10 output
  // positions the gathered map is 30 x 30, and stride 3 without padding gives (30 - 3) / 3 + 1 =
  // 10 again, no block overlapping another.
  c.dh = 1;
  c.dw = 1;
  c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 0;
  c.stride_h = p.kh;
  c.stride_w = p.kw;
  c.have_bias = has_bias ? 1 : 0;
  if (has_bias) {
    graph->__add_empty_layer({in, weight, bias}, {out}, lp);
  } else {
    graph->__add_empty_layer({in, weight}, {out}, lp);
  }
}

// Depth-first walk along outputs. The layer is recorded before the depth test, so a depth of 0
// still yields the layer itself, and the test on `seen` ends the walk on cycles and shared
// consumers.
void visit(GraphNode* layer, int depth, LayerSet& seen) {
  seen.insert(layer);
  if (depth <= 0) return;
  for (GraphEdge* out : layer->outs) {
    for (GraphNode* user : out->get_dst_layers()) {
      if (seen.count(user) == 0) visit(user, depth - 1, seen);
    }
  }
}

}  // namespace

// The result includes the starting layer; a depth of 1 adds its direct consumers.
LayerSet gather_layers(GraphNode* layer, int depth) {
  LayerSet seen;
  visit(layer, depth, seen);
  return seen;
}

bool deform_conv_layer_deploy(GraphNode* layer, Graph* graph) {
  // Never reset: gather outputs stay unique across compilations.
  static int gather_count = 0;
  // Taken by value, since the node is released before the two new layers are built from these
  // parameters.
  const deform_conv_layer_param p = layer->param.layer_param_u.deform_conv_param;
  const size_t n_in = layer->ins.size();
  // The input count alone tells whether there is a bias, and it depends on the form: four inputs
  // mean a bias in the plain form but none in the modulated one, which needs five.
  const bool has_bias = p.modulated ? n_in == 5 : n_in == 4;
  const size_t want = (p.modulated ? 4u : 3u) + (has_bias ? 1u : 0u);
  QY_ASSERT(n_in == want && layer->outs.size() == 1,
            "layer_id=%d: a deformable convolution with %zu inputs and %zu outputs", layer->id,
            n_in, layer->outs.size());
  // Each removal shifts the remaining inputs down, so index 0 yields input, offset, mask, weight
  // and bias in turn. Reordering these statements would swap the roles of the tensors.
  const std::string in = layer->remove_input(0)->get_name();
  const std::string offset = layer->remove_input(0)->get_name();
  const std::string mask = p.modulated ? layer->remove_input(0)->get_name() : "";
  const std::string weight = layer->remove_input(0)->get_name();
  const std::string bias = has_bias ? layer->remove_input(0)->get_name() : "";
  const std::string y = layer->remove_output(0)->get_name();
  const std::string gathered =
      layer->get_name() + "@deform_gather_" + std::to_string(gather_count++);
  // The layer's name and tensor names had to be read before this point. The convolution below then
  // writes under the old output name.
  graph->release_node(layer);
  add_deform_gather_layer(in, gathered, offset, mask, p, graph);
  add_conv_layer(gathered, y, weight, bias, has_bias, p, graph);
  return true;
}

bool deploy_deform_conv(deploy_ctx_t& ctx, GraphNode* layer) {
  // The node is released inside this call, so `layer` must not be used afterwards.
  deform_conv_layer_deploy(layer, ctx.graph);
  return false;
}

}  // namespace qycompiler
