// Names and registrations of the shape-tensor layers, and the simplest
// members: rank, shape reference, assign, reshape, expand and squeeze.
#include "layers/shape/qycompiler_shape_layers.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

using namespace shape_layers;

// One creator, one registration and the display name (the type's
// enumerator) per class, from the family table.
#define QY_SHAPE_LAYER_DEFINE(type, cls)                                                       \
  std::string cls::get_layer_name(int) const { return #type; }                                 \
  static std::shared_ptr<qycompiler_layer> Creator_##cls() { return std::make_shared<cls>(); } \
  REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, type, Creator_##cls);
QY_SHAPE_LAYER_CLASSES(QY_SHAPE_LAYER_DEFINE)
#undef QY_SHAPE_LAYER_DEFINE

namespace {

int64_t known_count(const int* shape, int dims) {
  if (dims < 0) return -1;
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) {
    if (shape[i] <= 0) return -1;
    n *= shape[i];
  }
  return n;
}

// A reshape keeps the element count. In a static compile a target read from
// a device tensor without host values is only a placeholder, so a count that
// does not match means the shape cannot be known here: refuse it rather than
// compile a wrong shape. A dynamic compile resolves such shapes when it runs.
void check_reshape_count(NetGraph* net, int id, const GraphEdge* in, const int* shape, int dims) {
  if (net->dynamic()) return;
  const int64_t from = known_count(in->param.shape, in->param.dims);
  const int64_t to = known_count(shape, dims);
  if (from < 0 || to < 0 || from == to) return;
  const GraphNode* layer = net->get_basic_graph()->must_get_layer_by_id(id);
  QY_FATAL_NO_TRACE("layer_id=%d %s: reshape of %s with %lld elements to a shape of %lld elements",
                    id, layer->get_name().c_str(), in->name.c_str(), static_cast<long long>(from),
                    static_cast<long long>(to));
}

}  // namespace

// Only the input's description is read, so the rank is known whatever it is.
bool qycompiler_ranklayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const int rank = ins[0]->param.dims;
  describe(out, QYNET_NEURON_SHAPE, DTYPE_INT32, nullptr, 0);
  out->param.host_mem.raw_assign(&rank, 1, DTYPE_INT32);
  return true;
}

bool qycompiler_shapereflayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const int dims = ins[0]->param.dims > 0 ? ins[0]->param.dims : 0;
  const std::vector<int> values(ins[0]->param.shape, ins[0]->param.shape + dims);
  describe(out, QYNET_NEURON_SHAPE, DTYPE_INT32, &dims, 1);
  out->param.host_mem.raw_assign(values.data(), dims, DTYPE_INT32);
  return true;
}

bool qycompiler_shapeassignlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  if (ins[0]->is(QYNET_NEURON_SHAPE)) {
    net_graph->get_layer_param(id).layer_type = QYNET_SHAPE_RESHAPE;
    return net_graph->layer_inference(id);
  }
  QY_ASSERT(ins.size() >= 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  ins[0] = net_graph->insert_coeff2neuron_for_input(ins[0], id);
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  const int64_t n = ins[1]->param.host_mem.mem_size() / 4;
  check_record_count(static_cast<int>(n), "target shape entries", id);
  const std::vector<int> target = int_values(ins[1], n, id);
  out->param = ins[0]->param;
  int shape[MAX_SHAPE_DIMS] = {0};
  const int dims = reshape_helper(ins[0]->param.shape, ins[0]->param.dims, target.data(),
                                  static_cast<int>(n), shape, 0);
  check_reshape_count(net_graph, id, ins[0], shape, dims);
  out->set_shape(shape, dims);
  return true;
}

bool qycompiler_shapereshapelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  // clang-format off
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  QY_ASSERT(ins[1]->param.data_type == DTYPE_INT32,
            "layer_id:%d, ins[1] data_type:%d should be DTYPE_INT32:6", id,
            ins[1]->param.data_type);
  QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
            ins[1]->param.dims);
  // clang-format on
  const int n = ins[1]->param.shape[0];
  check_record_count(n, "target shape entries", id);
  const std::vector<int> target = int_values(ins[1], n, id);
  int shape[MAX_SHAPE_DIMS] = {0};
  const int dims =
      reshape_helper(ins[0]->param.shape, ins[0]->param.dims, target.data(), n, shape, 0);
  check_reshape_count(net_graph, id, ins[0], shape, dims);
  // The row-major values stay as they are; only their shape changes.
  const HostMem values = ins[0]->param.host_mem;
  describe(out, ins[0]->get_type(), ins[0]->get_data_type(), shape, dims);
  out->param.host_mem = values;
  return true;
}

bool qycompiler_shapeexpandndimslayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const expand_dim_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.expand_dim_param;
  in = net_graph->insert_device2host_layer_for_input(in, id);
  int shape[MAX_SHAPE_DIMS] = {0};
  const int dims = expand_shape(in->param.shape, in->param.dims, lp.axis, lp.ndims, shape);
  const HostMem values = in->param.host_mem;
  describe(out, in->get_type(), in->get_data_type(), shape, dims);
  out->param.host_mem = values;
  return true;
}

bool qycompiler_shapesqueezelayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  layer_param& p = net_graph->get_layer_param(id);
  if (!in->is(QYNET_NEURON_SHAPE)) {
    // The squeeze record is the SQUEEZE_DIM record.
    p.layer_type = QYNET_SQUEEZE_DIM;
    net_graph->layer_inference(id);
    return true;
  }
  const squeeze_dim_layer_param& lp = p.layer_param_u.squeeze_dim_param;
  check_record_count(lp.axis_num, "axis_num", id);
  int shape[MAX_SHAPE_DIMS] = {0};
  const int dims = squeeze_shape(in->param.shape, in->param.dims, lp.axis_list, lp.axis_num, shape);
  const HostMem values = in->param.host_mem;
  describe(out, in->get_type(), in->get_data_type(), shape, dims);
  out->param.host_mem = values;
  return true;
}

}  // namespace qycompiler
