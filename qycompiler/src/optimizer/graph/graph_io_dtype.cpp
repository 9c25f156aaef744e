// Small conversion layers: the data types the user asked for at the net's
// inputs and outputs, FP32 operands of integer operations, and transfers
// between device tensors, host-side tensors and coefficients. Every
// inserted tensor is named after the tensor it serves plus a fixed suffix,
// so a second request finds and reuses it.
#include <algorithm>
#include <utility>

#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Everything but these two tensor types, coefficients included, counts as device side; both
// transfer directions below return early on this answer.
bool is_host_side(const GraphEdge* t) {
  return t->is(QYNET_NEURON_SHAPE) || t->is(QYNET_NEURON_ARRAY);
}

bool is_int32_kind(const GraphEdge* t) { return t->is(DTYPE_INT32) || t->is(DTYPE_UINT32); }

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

GraphNode* add_transfer_layer(Graph* graph, layer_type type, GraphEdge* from, GraphEdge* to) {
  layer_param p(type);
  return graph->add_layer(p, std::vector<GraphEdge*>{from}, std::vector<GraphEdge*>{to});
}

// Infers the output at once, so the input must already have its final shape. Both types are passed
// explicitly because the output tensor may still carry the input's type, as the @in_fp32 tensor
// does when it is created.
GraphNode* add_convert_layer(Graph* graph, GraphEdge* from, GraphEdge* to, DATA_TYPE_T dtype_i,
                             DATA_TYPE_T dtype_o, ROUND_MODE_T round_mode) {
  layer_param p(QYNET_DTYPE_CONVERT);
  p.layer_param_u.dtype_convert_param.dtype_i = dtype_i;
  p.layer_param_u.dtype_convert_param.dtype_o = dtype_o;
  p.layer_param_u.dtype_convert_param.round_mode = round_mode;
  GraphNode* layer =
      graph->add_layer(p, std::vector<GraphEdge*>{from}, std::vector<GraphEdge*>{to});
  layer->shape_infer();
  return layer;
}

// Integer division rounds towards zero; every other result to nearest.
bool is_division(const GraphNode* layer) {
  const layer_param_u_t& u = layer->param.layer_param_u;
  if (layer->is(QYNET_BROADCAST_BINARY) || layer->is(QYNET_ELTWISE_BINARY)) {
    return u.eltwise_binary_param.binary_op == BINARY_DIV;
  }
  return layer->is(QYNET_CONST_BINARY) && u.const_binary_param.binary_op == BINARY_DIV;
}

// Whether the layer's class computes this integer layer in FP32.
bool need_dtype_convert(GraphNode* layer) {
  // An INT32 or UINT32 output decides at once, even if an input has host values. Otherwise an
  // input with host values keeps the layer as it is, and after that the input types count: INT8 in
  // and FP32 out converts, INT32 in and INT8 out converts, INT8 in and INT8 out does not.
  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(layer->get_type());
  if (!obj || !obj->if_convert_intop_to_fp32op(layer->id)) return false;
  bool fp32_output = false;
  for (const GraphEdge* out : layer->outs) {
    if (is_int32_kind(out)) return true;
    fp32_output = fp32_output || out->is(DTYPE_FP32);
  }
  for (const GraphEdge* in : layer->ins) {
    if (in->has_host_data()) return false;
  }
  for (const GraphEdge* in : layer->ins) {
    if (is_int32_kind(in) || (fp32_output && !in->is(DTYPE_FP32))) return true;
  }
  return false;
}

}  // namespace

// A second call for the same name overwrites all three settings. The net type given here is
// provisional: __assign_io_dtype replaces it with the type the tensor really has.
NetGraph::io_dtype_info_t& NetGraph::set_io_dtype(const char* name, DATA_TYPE_T io_dtype,
                                                  float scale, DATA_TYPE_T net_dtype) {
  io_dtype_info_t& info = io_dtype_infos[name];
  info.io_dtype = io_dtype;
  info.scale = scale;
  info.net_dtype = net_dtype;
  return info;
}

// Finds the user's request by tensor name, builds the conversion with __add_scale_dtype_convert,
// then exchanges names so that the tensor in the user's type bears the name the user knows. In
// both directions info.name ends up naming the tensor that keeps the net's own type. A request the
// net already meets is erased.
void NetGraph::__assign_io_dtype(GraphEdge* tensor, bool is_output) {
  if (tensor == nullptr) return;
  // The conversion has to sit in front of an output layer, so the work moves to that layer's
  // input.
  if (tensor->in != nullptr && tensor->in->is(QYNET_OUTPUT)) {
    if (tensor->in->ins.empty()) return;
    tensor = tensor->in->ins[0];
  }
  const std::vector<GraphNode*> consumers = tensor->outs;
  auto it = io_dtype_infos.find(tensor->name);
  if (it == io_dtype_infos.end()) return;
  io_dtype_info_t& info = it->second;
  if (info.io_dtype == tensor->get_data_type()) {
    io_dtype_infos.erase(it);
    return;
  }
  info.net_dtype = tensor->get_data_type();

  if (is_output) {
    // For an FP32 output prob wanted as INT8, the new INT8 tensor is called prob after the swap
    // and the FP32 tensor has the generated name. Readers other than output layers stay on the
    // FP32 tensor.
    const std::string converted_name = __add_scale_dtype_convert(info, tensor->name, "");
    info.name = converted_name;
    GraphEdge* converted_tensor = graph->get_tensor_by_name(converted_name);
    QY_ASSERT(converted_tensor, "can't find converted_tensor name:%s", converted_name.c_str());
    // The user's output name moves to the converted tensor.
    std::swap(converted_tensor->name, tensor->name);
    for (GraphNode* c : consumers) {
      if (!c->is(QYNET_OUTPUT)) continue;
      c->replace_input(tensor, converted_tensor);
      c->shape_infer();
    }
    return;
  }

  const std::string io_name = tensor->name + "_" + get_data_type_string(info.io_dtype);
  info.name = io_name;
  tensor_param desc = tensor->param;
  desc.data_type = info.io_dtype;
  desc.host_mem.free();
  GraphEdge* io_tensor = graph->add_tensor(io_name, desc);
  // The helper converts from net_dtype to io_dtype, but an input flows the other way. For an FP32
  // input wanted as INT8, the swapped copy makes it convert INT8 to FP32 and then multiply by the
  // scale.
  io_dtype_info_t reversed = info;
  std::swap(reversed.net_dtype, reversed.io_dtype);
  // The chain's last layer writes the net's former input itself.
  __add_scale_dtype_convert(reversed, io_name, tensor->name);
  std::swap(io_tensor->name, tensor->name);
  // The chain above was built with the scale as given; the stored one becomes its reciprocal, so
  // 0.5 in the chain is kept as 2 here.
  info.scale = 1 / info.scale;
}

// Adds one or two layers behind input and returns the name of the last tensor. A name in output
// goes to the last layer alone. The pairs are not symmetric: INT32 to FP32 is supported, FP32 to
// INT32 ends at the assertion.
std::string NetGraph::__add_scale_dtype_convert(const io_dtype_info_t& info,
                                                const std::string& input,
                                                const std::string& output) {
  const float s = info.scale;
  const bool scaled = !(s == 1.0f);  // NaN scales too
  const DATA_TYPE_T origin = info.net_dtype;
  const DATA_TYPE_T target = info.io_dtype;
  // Scaling comes first, while the value still has its fraction: 0.37 with scale 100 becomes 37,
  // whereas converting first would give 0.
  if (origin == DTYPE_FP32 && (target == DTYPE_INT8 || target == DTYPE_UINT8)) {
    std::string x = input;
    if (scaled) x = graph->add_const_binary_layer(x, BINARY_MUL, s, 0, "");
    return graph->add_dtype_convert_layer(x, target, ROUND_INF, output);
  }
  if ((origin == DTYPE_INT8 || origin == DTYPE_UINT8 || origin == DTYPE_INT32) &&
      target == DTYPE_FP32) {
    std::string x =
        graph->add_dtype_convert_layer(input, DTYPE_FP32, ROUND_INF, scaled ? "" : output);
    if (scaled) x = graph->add_const_binary_layer(x, BINARY_MUL, s, 0, output);
    return x;
  }
  QY_ASSERT(0, "not support i/o dtype convert: tensor_name=%s, origin_dtype=%s, target_dtype=%s",
            input.c_str(), get_data_type_string(origin).c_str(),
            get_data_type_string(target).c_str());
  return "";
}

// Surrounds each selected layer with conversions: its inputs become FP32, its result goes to a new
// FP32 tensor, and a convert layer brings that back into the tensor the other layers already read.
void NetGraph::insert_dtype_convert_layers() {
  if (!chip().converts_int_ops_to_fp32()) return;
  for (GraphNode* layer : graph->all_layers()) {
    if (!need_dtype_convert(layer)) continue;
    // Copies, because replace_input and replace_output change the layer's own lists during the
    // loops.
    const std::vector<GraphEdge*> ins = layer->ins;
    const std::vector<GraphEdge*> outs = layer->outs;
    for (GraphEdge* in : ins) {
      if (in->is(DTYPE_FP32)) continue;
      if (in->is_coeff()) {
        if (in->has_host_data()) {
          // Selected for an integer output: its values are kept, in FP32.
          in->convert_to(DTYPE_FP32);
        } else {
          in->set_data_type(DTYPE_FP32);
          in->param.host_mem.free();
          in->param.host_mem.raw_assign(nullptr, 0, DTYPE_FP32);
        }
        continue;
      }
      const std::string name = in->name + "@in_fp32";
      GraphEdge* converted = graph->get_tensor_by_name(name);
      // The name alone is no proof: a tensor found counts when its producer reads this very input.
      // One conversion can then serve several layers.
      const bool reusable = converted != nullptr && converted->in != nullptr &&
                            !converted->in->ins.empty() && converted->in->ins[0] == in;
      if (!reusable) {
        converted = graph->add_tensor(name, in->param);
        add_convert_layer(graph, in, converted, in->get_data_type(), DTYPE_FP32, ROUND_INF);
      }
      layer->replace_input(in, converted);
    }
    for (GraphEdge* out : outs) {
      if (out->is(DTYPE_FP32)) continue;
      tensor_param desc = out->param;
      desc.data_type = DTYPE_FP32;
      // The former output keeps its name, type and readers and merely gets a new producer. The
      // layer infers fp32_out before the convert layer, whose own inference starts from it.
      GraphEdge* fp32_out = graph->add_tensor(out->name + "@out_fp32", desc);
      layer->replace_output(out, fp32_out);
      layer->shape_infer();
      // 7 / 2 is 3.5 in FP32 and must come back as 3, which truncation gives; rounding to nearest
      // would make it 4.
      add_convert_layer(graph, fp32_out, out, DTYPE_FP32, out->get_data_type(),
                        is_division(layer) ? TRIM_ZERO : ROUND_INF);
    }
  }
}

// Returns the tensor the consumer is to read and redirects that one consumer; other readers stay
// on the host tensor. A device tensor of the expected name is reused before a transfer is added.
GraphEdge* NetGraph::insert_host2device_layer_for_input(GraphEdge* tensor, GraphNode* consumer) {
  if (!is_host_side(tensor)) return tensor;
  const std::string d2h = "@d2h";
  std::string device_name = tensor->name + "@h2d";
  // A host copy goes back to the device tensor it was made from.
  if (tensor->name.size() > d2h.size() && ends_with(tensor->name, d2h)) {
    // conv1@d2h yields conv1; if that tensor still exists, the consumer reads it directly and no
    // round trip arises.
    device_name = tensor->name.substr(0, tensor->name.size() - d2h.size());
  }
  GraphEdge* device = graph->get_tensor_by_name(device_name);
  if (device == nullptr) {
    GraphNode* producer = tensor->in;
    if (producer != nullptr && producer->is(QYNET_SHAPE_CONST) && tensor->outs.size() == 1) {
      // The only reader: the constant itself becomes a device neuron.
      tensor->set_type(QYNET_NEURON);
      producer->param.layer_type = QYNET_COEFF2NEURON;
      if (!producer->ins.empty()) producer->ins[0]->set_type(QYNET_COEFF);
      return tensor;
    }
    // No shape_infer follows the transfer layer, so the shape is copied here, all eight slots
    // whatever dims says.
    tensor_param desc(QYNET_NEURON, tensor->get_data_type());
    desc.const_flag = 0;
    desc.dims = tensor->param.dims;
    std::copy(tensor->param.shape, tensor->param.shape + 8, desc.shape);
    desc.host_mem = tensor->param.host_mem;
    device = graph->add_tensor(device_name, desc);
    add_transfer_layer(graph, QYNET_HOST2DEVICE, tensor, device);
  }
  consumer->replace_input(tensor, device);
  return device;
}

GraphEdge* NetGraph::insert_host2device_layer_for_input(GraphEdge* tensor, int consumer_id) {
  return insert_host2device_layer_for_input(tensor, graph->must_get_layer_by_id(consumer_id));
}

// Looks first for a host copy made earlier, then for the host tensor a HOST2DEVICE layer made this
// one from, and adds something new last. A constant gets a QYNET_SHAPE_CONST layer with its values
// instead of a transfer.
GraphEdge* NetGraph::insert_device2host_layer_for_input(GraphEdge* tensor, GraphNode* consumer) {
  if (is_host_side(tensor)) return tensor;
  const std::string host_name = tensor->name + "@d2h";
  GraphEdge* host = graph->get_tensor_by_name(host_name);
  if (host == nullptr && tensor->in != nullptr && tensor->in->is(QYNET_HOST2DEVICE) &&
      !tensor->in->ins.empty()) {
    host = tensor->in->ins[0];
  }
  if (host == nullptr) {
    tensor_param desc = tensor->param;
    desc.tensor_type = QYNET_NEURON_SHAPE;
    desc.const_flag = 0;
    GraphNode* added = nullptr;
    if (tensor->is_const()) {
      tensor->param.const_flag = 0;
      tensor_param const_desc = desc;
      const_desc.const_flag = 1;
      if (tensor->outs.size() == 1) {
        // The only reader: the constant itself becomes a host tensor.
        if (tensor->in == nullptr) {
          // The rewrite below needs a producer to turn into the constant layer, so a bare constant
          // first gets one.
          layer_param p(QYNET_COEFF_LAYER);
          graph->add_layer(p, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{tensor});
        }
        GraphNode* producer = tensor->in;
        producer->param.layer_type = QYNET_SHAPE_CONST;
        tensor->set_type(QYNET_NEURON_SHAPE);
        producer->add_input(graph->add_tensor(tensor->name + "_in", const_desc));
        return tensor;
      }
      layer_param p(QYNET_SHAPE_CONST);
      GraphEdge* in = graph->add_tensor(host_name + "_in", const_desc);
      host = graph->add_tensor(host_name, const_desc);
      added = graph->add_layer(p, std::vector<GraphEdge*>{in}, std::vector<GraphEdge*>{host});
    } else {
      host = graph->add_tensor(host_name, desc);
      added = add_transfer_layer(graph, QYNET_DEVICE2HOST, tensor, host);
    }
    added->shape_infer();
  }
  consumer->replace_input(tensor, host);
  // A producer whose other outputs are still read stays.
  GraphNode* producer = tensor->in;
  // This applies when, for instance, the consumer was the last reader of a HOST2DEVICE result. A
  // DEVICE2HOST layer added above reads the tensor and so keeps its producer.
  if (tensor->outs.empty() && producer != nullptr &&
      std::all_of(producer->outs.begin(), producer->outs.end(),
                  [](const GraphEdge* o) { return o->outs.empty(); })) {
    graph->delete_layer_with_inout(producer);
  }
  return host;
}

GraphEdge* NetGraph::insert_device2host_layer_for_input(GraphEdge* tensor, int consumer_id) {
  return insert_device2host_layer_for_input(tensor, graph->must_get_layer_by_id(consumer_id));
}

// A later consumer finds the @c2n neuron by name and is redirected to it, without a second
// transfer and without touching its values.
GraphEdge* NetGraph::insert_coeff2neuron_for_input(GraphEdge* tensor, GraphNode* consumer) {
  if (!tensor->is_coeff()) return tensor;
  const std::string name = tensor->name + "@c2n";
  GraphEdge* neuron = graph->get_tensor_by_name(name);
  if (neuron == nullptr) {
    // The description without the host values, which are taken below.
    tensor_param desc = tensor_param_without_host_data(tensor->param);
    desc.tensor_type = QYNET_NEURON;
    desc.const_flag = 0;
    neuron = graph->create_edge(name, std::move(desc));
    add_transfer_layer(graph, QYNET_COEFF2NEURON, tensor, neuron);
    consumer->replace_input(tensor, neuron);
    // A host layer (an embedding's gather) only reads its inputs, and the
    // coefficient, read by host layers only (each reads it through this
    // neuron once inferred), is not rewritten: one buffer of values serves
    // both (a table can be most of the model).
    GraphNode* transfer = neuron->in;
    // The consumer has been redirected already, so this list holds the new transfer layer and the
    // coefficient's remaining direct readers. The transfer must be let through, or the test could
    // never succeed.
    const bool host_readers =
        std::all_of(tensor->outs.begin(), tensor->outs.end(),
                    [transfer](const GraphNode* r) { return r == transfer || r->is(QYNET_CPU); });
    if (consumer->is(QYNET_CPU) && host_readers) {
      neuron->param.host_mem.share(tensor->param.host_mem);
    } else {
      neuron->param.host_mem = tensor->param.host_mem;
    }
    return neuron;
  }
  consumer->replace_input(tensor, neuron);
  return neuron;
}

GraphEdge* NetGraph::insert_coeff2neuron_for_input(GraphEdge* tensor, int consumer_id) {
  return insert_coeff2neuron_for_input(tensor, graph->must_get_layer_by_id(consumer_id));
}

// Null has two meanings: the tensor was not host side, or an existing output layer was itself
// turned into the transfer. Otherwise the transfer's layer is returned, new or found by name; swap
// affects a new one only.
GraphNode* NetGraph::insert_host2device_layer_for_output(GraphEdge* tensor, bool swap) {
  if (!is_host_side(tensor)) return nullptr;
  QY_ASSERT(!tensor->is_const(), "data is immutable");
  GraphNode* producer = tensor->in;
  if (producer != nullptr && producer->is(QYNET_OUTPUT)) {
    producer->swap_io_name();
    producer->param.layer_type = QYNET_HOST2DEVICE;
    tensor->set_type(QYNET_NEURON);
    return nullptr;
  }
  const std::string device_name = tensor->name + "@h2d";
  if (GraphEdge* existing = graph->get_tensor_by_name(device_name)) return existing->in;
  tensor_param desc = tensor->param;
  desc.tensor_type = QYNET_NEURON;
  GraphEdge* device = graph->add_tensor(device_name, desc);
  GraphNode* layer = add_transfer_layer(graph, QYNET_HOST2DEVICE, tensor, device);
  // The device tensor then carries the name the net knows.
  if (swap) layer->swap_io_name();
  return layer;
}

// The index is part of the name, so one tensor can have several host copies, such as x@d2h0 and
// x@d2h1, apart from the x@d2h of the input side. Null means a host-side tensor or an index
// already served.
GraphNode* NetGraph::insert_device2host_layer_for_output(GraphEdge* tensor, int index,
                                                         TENSOR_TYPE_T type) {
  if (is_host_side(tensor)) return nullptr;
  QY_ASSERT(!tensor->is_const(), "tensor data is immutable");
  const std::string host_name = tensor->name + "@d2h" + std::to_string(index);
  if (graph->get_tensor_by_name(host_name) != nullptr) return nullptr;
  GraphEdge* host = graph->add_tensor(host_name, tensor->param);
  GraphNode* layer = add_transfer_layer(graph, QYNET_DEVICE2HOST, tensor, host);
  layer->shape_infer();
  // Set after shape_infer, so that the type the caller asked for is the one that stands.
  host->set_type(type);
  return layer;
}

}  // namespace qycompiler
