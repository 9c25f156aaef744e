// Small helper layers added by tensor name, and constant folding.
#include <algorithm>
#include <climits>

#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// The output name given, or the invented one (which advances the builder's
// counter).
std::string output_or(const std::string& output, int& count, const std::string& base) {
  if (!output.empty()) return output;
  return base + std::to_string(count++);
}

}  // namespace

GraphNode* Graph::__add_empty_layer(std::vector<std::string> in_names,
                                    std::vector<std::string> out_names, layer_param& param) {
  tensor_param unknown;
  unknown.dims = -1;
  std::vector<std::pair<std::string, tensor_param>> ins, outs;
  for (const std::string& n : in_names) ins.emplace_back(n, unknown);
  for (const std::string& n : out_names) outs.emplace_back(n, unknown);
  GraphNode* layer = add_layer(param, ins, outs);
  layer->shape_infer();
  return layer;
}

std::string Graph::add_active_layer(const std::string& input, int active_type,
                                    const std::string& output) {
  static int count = 0;
  const std::string out = output_or(output, count, input + get_active_op_string(active_type) + "_");
  layer_param p(QYNET_ACTIVE);
  p.layer_param_u.active_param.active_type = active_type;
  __add_empty_layer({input}, {out}, p);
  return out;
}

std::string Graph::add_eltwise_select_layer(const std::string& cond, const std::string& sel0,
                                            const std::string& sel1, const std::string& output) {
  static int count = 0;
  const std::string out = output_or(output, count, cond + "$select_");
  layer_param p(QYNET_SELECT);
  p.layer_param_u.select_param.s0_is_const = 0;
  p.layer_param_u.select_param.s1_is_const = 0;
  __add_empty_layer({cond, sel0, sel1}, {out}, p);
  return out;
}

std::string Graph::add_const_binary_layer(const std::string& input, int binary_op, float b_value,
                                          int inversed, const std::string& output) {
  static int count = 0;
  const std::string out = output_or(output, count, input + get_binary_op_string(binary_op) + "_");
  layer_param p(QYNET_CONST_BINARY);
  p.layer_param_u.const_binary_param.b_value = b_value;
  p.layer_param_u.const_binary_param.binary_op = binary_op;
  p.layer_param_u.const_binary_param.inversed = inversed;
  p.layer_param_u.const_binary_param.bottom_scale[0] = 1;  // an integer input is scaled by it
  __add_empty_layer({input}, {out}, p);
  return out;
}

std::string Graph::add_eltwise_binary_layer(const std::string& input0, int binary_op,
                                            const std::string& input1, const std::string& output) {
  static int count = 0;
  const std::string out = output_or(output, count, input0 + get_binary_op_string(binary_op) + "_");
  layer_param p(QYNET_ELTWISE_BINARY);
  eltwise_binary_layer_param& b = p.layer_param_u.eltwise_binary_param;
  b.binary_op = binary_op;
  // Integer operands are scaled by these: zero scales would sum zeros.
  b.bottom_scale[0] = b.bottom_scale[1] = 1;
  __add_empty_layer({input0, input1}, {out}, p);
  return out;
}

std::string Graph::add_dtype_convert_layer(const std::string& input, DATA_TYPE_T dtype,
                                           ROUND_MODE_T round_mode, const std::string& output) {
  static int count = 0;
  const std::string out = output_or(output, count, input + "_" + get_data_type_string(dtype) + "_");
  layer_param p(QYNET_DTYPE_CONVERT);
  const GraphEdge* in = get_tensor_by_name(input);
  p.layer_param_u.dtype_convert_param.dtype_i = in != nullptr ? in->param.data_type : -1;
  p.layer_param_u.dtype_convert_param.dtype_o = dtype;
  p.layer_param_u.dtype_convert_param.round_mode = round_mode;
  __add_empty_layer({input}, {out}, p);
  return out;
}

std::string Graph::add_arg_layer(const std::string& input, int method, int axis, int is_index_int32,
                                 const std::string& output) {
  static int count = 0;
  const std::string out = output_or(
      output, count, input + "_" + std::to_string(method) + "_" + std::to_string(axis) + "_");
  layer_param p(QYNET_ARG);
  p.layer_param_u.arg_param.method = method;
  p.layer_param_u.arg_param.axis = axis;
  p.layer_param_u.arg_param.is_index_int32 = is_index_int32;
  __add_empty_layer({input}, {out}, p);
  return out;
}

GraphEdge* Graph::add_shape_const_layer(const std::string& name, const int* shape, int dims,
                                        DATA_TYPE_T dtype, const void* data,
                                        int consumer_layer_id) {
  GraphEdge* out_tensor = get_tensor_by_name(name);
  if (out_tensor == nullptr) {
    QY_ASSERT(dims >= 0 && dims < 8, "shape constant %s of %d dims", name.c_str(), dims);
    tensor_param desc(QYNET_NEURON_SHAPE, dtype);
    desc.dims = dims;
    int64_t count = 1;
    for (int i = 0; i < dims; ++i) {
      QY_ASSERT(shape[i] >= 0, "shape constant %s: dimension %d is %d", name.c_str(), i, shape[i]);
      desc.shape[i] = shape[i];
      count *= shape[i];
      QY_ASSERT(count <= INT_MAX, "shape constant %s is too large", name.c_str());
    }
    desc.host_mem.raw_assign(data, count, dtype);
    tensor_param in_desc = desc;
    in_desc.const_flag = 1;
    desc.const_flag = 0;
    layer_param p(QYNET_SHAPE_CONST);
    GraphNode* layer = add_layer(p, {{name + "_in", in_desc}}, {{name, desc}});
    out_tensor = layer->outs[0];
  }
  QY_ASSERT(out_tensor->is(QYNET_NEURON_SHAPE));
  QY_ASSERT(out_tensor->param.dims == dims);
  QY_ASSERT(out_tensor->param.data_type == dtype);
  if (consumer_layer_id >= 0) {
    GraphNode* consumer = must_get_layer_by_id(consumer_layer_id);
    const auto& ins = consumer->ins;
    if (std::find(ins.begin(), ins.end(), out_tensor) == ins.end()) {
      consumer->add_input(out_tensor, -1);
    }
  }
  return out_tensor;
}

bool Graph::try_to_make_shape_const_layer(GraphNode* layer) {
  if (layer->is(QYNET_SHAPE_CONST) || layer->outs.size() != 1 ||
      !layer->outs[0]->is(QYNET_NEURON_SHAPE)) {
    return false;
  }
  if (!layer->is(QYNET_RANK)) {
    for (const GraphEdge* t : layer->ins) {
      if (t->in == nullptr || !t->in->is(QYNET_SHAPE_CONST)) return false;
    }
  }
  for (GraphEdge* t : distinct(layer->ins)) layer->remove_input(t);
  QYLOG(4) << "make layer_id=" << layer->id << " type=" << layer->get_name() << " into SHAPE_CONST";
  layer->param.layer_type = QYNET_SHAPE_CONST;
  GraphEdge* out = layer->outs[0];
  tensor_param p = out->param;
  p.const_flag = 1;
  layer->add_input(create_edge(out->name + "_in", p), -1);
  return true;
}

bool Graph::constant_fold() {
  bool folded_any = false;
  for (bool folded = true; folded;) {
    folded = false;
    for (GraphNode* layer : all_layers()) {
      // Inference of an earlier layer may have removed this one.
      if (get_layer_by_id(layer->id) != layer) continue;
      if (layer->is(QYNET_COEFF_LAYER) || layer->is(QYNET_COEFF2NEURON) || layer->is(QYNET_MERGE) ||
          layer->is(QYNET_SWITCH) || layer->is(QYNET_SHAPE_CONST) ||
          layer->is(CPU_RANDOM_UNIFORM) || layer->is(CPU_RANDOM_UNIFORM_INT)) {
        continue;
      }
      bool candidate = std::all_of(layer->ins.begin(), layer->ins.end(), [](GraphEdge* t) {
        return t->is_coeff() || (t->in != nullptr &&
                                 (t->in->is(QYNET_COEFF2NEURON) || t->in->is(QYNET_SHAPE_CONST)));
      });
      if (!candidate) continue;
      layer->shape_infer();
      bool values = std::all_of(layer->outs.begin(), layer->outs.end(), [](GraphEdge* t) {
        return (t->is_neuron() || t->is(QYNET_NEURON_SHAPE)) && t->has_host_data();
      });
      if (!values) continue;

      for (GraphEdge* in : distinct(layer->ins)) {
        layer->remove_input(in);
        if (!in->outs.empty()) continue;
        GraphNode* producer = in->in;
        if (producer == nullptr) {
          release_edge(in);
        } else if (std::all_of(producer->outs.begin(), producer->outs.end(),
                               [](GraphEdge* o) { return o->outs.empty(); })) {
          // A producer with another output still in use stays.
          delete_layer_with_inout(producer);
        }
      }
      for (GraphEdge* out : distinct(layer->outs)) {
        layer->remove_output(out);
        tensor_param p = out->param;
        if (out->is_neuron()) {
          p.tensor_type = QYNET_COEFF;
          layer_param lp(QYNET_COEFF2NEURON);
          add_layer(lp, std::vector<GraphEdge*>{create_edge(out->name + "_coeff", p)}, {out});
        } else {
          p.const_flag = 1;
          layer_param lp(QYNET_SHAPE_CONST);
          add_layer(lp, std::vector<GraphEdge*>{create_edge(out->name + "_const", p)}, {out});
        }
      }
      release_node(layer);
      folded = folded_any = true;
      break;
    }
  }
  return folded_any;
}

bool Graph::write_constant_output(const std::string& name) {
  GraphEdge* t = get_tensor_by_name(name);
  if (t == nullptr) return false;
  if (t->in != nullptr && t->in->is(QYNET_COEFF2NEURON)) return true;
  // A device copy of a host-side constant (an output layer over a shape
  // constant) gave the copy's output the name the copy's input had: the
  // output takes its name back.
  if (t->is_coeff() && t->outs.size() == 1 && t->outs[0]->is(QYNET_COEFF2NEURON) &&
      t->outs[0]->outs.size() == 1 && t->outs[0]->outs[0]->outs.empty()) {
    GraphEdge* out = t->outs[0]->outs[0];
    const std::string device_name = out->name;
    out->name = name;
    t->name = device_name;
    return true;
  }
  // A constant layer's output is a constant whatever its description says
  // (an output layer over it copied the description before inference).
  const bool by_constant_layer =
      t->in != nullptr && (t->in->is(QYNET_COEFF_LAYER) || t->in->is(QYNET_SHAPE_CONST));
  if (!by_constant_layer && !t->is_const()) return true;
  tensor_param p = t->param;
  if (p.host_mem.size() == 0) return false;
  // The constant itself goes when nothing else reads it; a constant that
  // layers read keeps serving them under another name.
  if (t->outs.empty()) {
    GraphNode* producer = t->in;
    if (producer == nullptr) {
      release_edge(t);
    } else if (producer->outs.size() == 1) {
      delete_layer_with_inout(producer);
    } else {
      producer->remove_output(t);
      release_edge(t);
    }
  } else {
    t->name = name + "@folded";
  }
  tensor_param coeff = p;
  coeff.tensor_type = QYNET_COEFF;
  coeff.const_flag = 1;
  tensor_param neuron = p;
  neuron.tensor_type = QYNET_NEURON;
  neuron.const_flag = 0;
  layer_param lp(QYNET_COEFF2NEURON);
  add_layer(lp, std::vector<GraphEdge*>{create_edge(name + "@const", std::move(coeff))},
            std::vector<GraphEdge*>{create_edge(name, std::move(neuron))});
  return true;
}

}  // namespace qycompiler
