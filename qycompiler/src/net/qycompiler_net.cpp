#include "qycompiler_net.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "interface/qycompiler_if_guard.h"
#include "ir_gen/static_gdma_irgen_ctrl.h"
#include "nonfinite_values.h"
#include "optimizer/memory/qycompiler_cpu_mem_alloc.h"
#include "optimizer/memory/qycompiler_gmem_alloc.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_store_mode.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qyfunc.h"
#include "subnets/qycompiler_subnet.h"
#include "subnets/qycompiler_subnet_cpu.h"
#include "subnets/qycompiler_subnet_split.h"

namespace qycompiler {

namespace {

const std::string kStageRule = "====================================";

tensor_max_shape max_shape_of(const NetGraph* graph, int tensor_id) {
  tensor_max_shape s;
  int shape[8] = {0};
  s.dims = graph->get_tensor_dim(tensor_id, shape, -1, false);
  for (int i = 0; i < s.dims && i < 8; ++i) s.shape[i] = shape[i];
  return s;
}

// The per-type layer and tensor objects are process-wide and follow the
// graph created last; another compiler object may have been created (and
// deleted) since this net's graph was, so they are pointed at it again.
void bind_type_objects(NetGraph* graph) {
  for (int type = 0; type <= LAYER_UNKNOWN; ++type) {
    auto layer = qycompiler_layer::get_qycompiler_layer(type);
    if (layer) layer->setParam(graph);
  }
  for (int type = QYNET_NEURON; type <= QYNET_COEFF_ALIGN; ++type) {
    auto tensor = qycompiler_tensor::get_qycompiler_tensor(static_cast<TENSOR_TYPE_T>(type));
    if (tensor) tensor->setParam(graph);
  }
}

}  // namespace

qycompiler_net::qycompiler_net() : m_net_graph(new NetGraph()) { m_net_graph->set_dynamic(false); }

qycompiler_net::qycompiler_net(const TPUInfo& chip) : m_net_graph(new NetGraph(chip)) {
  m_net_graph->set_dynamic(false);
}

qycompiler_net::~qycompiler_net() {
  clear();
  delete m_net_graph;
}

void qycompiler_net::clear() {
  m_net_graph->clear();
  m_subnets.clear();
  m_input_names.clear();
  m_output_names.clear();
}

namespace {

std::string shape_text(const tensor_param& p) {
  std::string text = "[";
  for (int i = 0; i < p.dims; ++i) text += (i > 0 ? "," : "") + std::to_string(p.shape[i]);
  return text + "]";
}

// A builder's layer as the caller described it, checked where it is added:
// a fault found here names the call, the layer and the value, where later
// it would surface as an internal message of another stage or not at all.
void check_builder_layer(Graph* graph, const layer_param& param,
                         const std::vector<std::pair<std::string, tensor_param>>& ins,
                         const std::vector<std::pair<std::string, tensor_param>>& outs) {
  const char* entry =
      current_flat_entry() != nullptr ? current_flat_entry() : "net_graph_add_layer";
  const std::string layer = !outs.empty() ? outs[0].first : std::string();
  const char* name = layer.c_str();
  for (size_t i = 0; i < ins.size(); ++i) {
    QY_ASSERT(!ins[i].first.empty(), "%s: layer '%s': input %d has no name (null or empty)", entry,
              name, static_cast<int>(i));
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    QY_ASSERT(!outs[i].first.empty(), "%s: layer '%s': output %d has no name (null or empty)",
              entry, name, static_cast<int>(i));
  }
  // A shape no tensor can have: every later stage would count, allocate and
  // read by it (a negative extent reads far past the caller's data).
  for (const auto* list : {&ins, &outs}) {
    for (const auto& t : *list) {
      // dims < 0: not given, the tensor the graph has.
      if (t.second.dims >= 0)
        flat_check_shape(t.second.shape, t.second.dims, entry, name,
                         list == &ins ? "input" : "output", t.first);
    }
  }
  const int type = param.layer_type;
  // A layer that writes a tensor another layer wrote before, without reading
  // it, hides that result from every later reader: unread so far, it would
  // be lost. A layer that reads the tensor it writes rewrites it in place,
  // as front ends do on purpose; one output layer per tensor is kept anyway.
  for (const auto& out : outs) {
    const GraphEdge* t = graph->get_tensor_by_name(out.first);
    if (type == QYNET_OUTPUT || t == nullptr || t->in == nullptr || !t->outs.empty()) continue;
    const bool rewritten_in_place =
        std::any_of(ins.begin(), ins.end(), [&](const auto& in) { return in.first == out.first; });
    QY_ASSERT(rewritten_in_place,
              "%s: layer '%s': tensor '%s' is already the result of layer '%s' (layer_id=%d), "
              "which no layer has read: a second layer writing it would lose that result",
              entry, name, out.first.c_str(), t->in->get_name().c_str(), t->in->get_id());
  }
  for (const auto& in : ins) {
    const GraphEdge* t = graph->get_tensor_by_name(in.first);
    if (t == nullptr) continue;
    const tensor_param& d = in.second;
    if (is_COEFF(d.tensor_type)) {
      // Coefficients are found by name: a second layer of one name (another
      // builder's) would silently compute with the first layer's values.
      QY_ASSERT(!t->is_coeff() || d.host_mem.mem_size() == 0 || t->param.host_mem.mem_size() == 0 ||
                    !tensor_param_has_same_shape(t->param, d) || t->param.host_mem == d.host_mem,
                "%s: layer '%s': coefficient '%s' is already another layer's, with other values",
                entry, name, in.first.c_str());
      continue;
    }
    // A layer's result read with another element count than it has would be
    // read past its end or in part. The reshaping layers take their input
    // as it is whatever shape the call gives.
    const bool reshaping = type == QYNET_RESHAPE || type == QYNET_FLATTEN ||
                           type == QYNET_SQUEEZE_DIM || type == QYNET_EXPAND_DIM;
    if (!reshaping && d.dims > 0 && t->param.dims > 0 && t->in != nullptr && !t->is_coeff()) {
      int64_t have = 1, read = 1;
      for (int k = 0; k < t->param.dims; ++k) have *= t->param.shape[k];
      for (int k = 0; k < d.dims; ++k) read *= d.shape[k];
      QY_ASSERT(have <= 0 || read <= 0 || have == read,
                "%s: layer '%s': input '%s' of shape %s is read as %s", entry, name,
                in.first.c_str(), shape_text(t->param).c_str(), shape_text(d).c_str());
    }
  }
  if (type == QYNET_OUTPUT && !ins.empty()) {
    QY_ASSERT(graph->get_tensor_by_name(ins[0].first) != nullptr,
              "%s: output layer on tensor '%s': no layer produces it and it is no net input", entry,
              ins[0].first.c_str());
  }
  if ((type == QYNET_CONV || type == QYNET_DECONV || type == QYNET_CONV3D ||
       type == QYNET_DECONV3D || type == QYNET_FC) &&
      !outs.empty()) {
    const tensor_param& o = outs[0].second;
    const int axis = type == QYNET_FC ? o.dims - 1 : 1;
    if (o.dims > axis && axis >= 0) {
      QY_ASSERT(o.shape[axis] > 0, "%s: layer '%s': %d output channels (output shape %s)", entry,
                name, o.shape[axis], shape_text(o).c_str());
    }
  }
  if ((type == QYNET_RELU || type == QYNET_PRELU) && !ins.empty() && !outs.empty()) {
    // Shape inference gives the output the input's shape whatever the call
    // declared: a caller that declared another one would read the result as
    // something it is not.
    const tensor_param* in = &ins[0].second;
    if (in->dims < 0) {
      const GraphEdge* t = graph->get_tensor_by_name(ins[0].first);
      in = t != nullptr ? &t->param : nullptr;
    }
    const tensor_param& out = outs[0].second;
    auto known = [](const tensor_param& p) {
      if (p.dims <= 0) return false;
      for (int k = 0; k < p.dims; ++k)
        if (p.shape[k] < 0) return false;
      return true;
    };
    if (in != nullptr && known(*in) && known(out)) {
      bool same = in->dims == out.dims;
      for (int k = 0; same && k < out.dims; ++k) same = in->shape[k] == out.shape[k];
      QY_ASSERT(same, "%s: layer '%s': output shape %s differs from the input shape %s", entry,
                name, shape_text(out).c_str(), shape_text(*in).c_str());
    }
  }
  if (type == QYNET_ELTWISE || type == QYNET_ELTWISE_BINARY || type == QYNET_BROADCAST_BINARY) {
    // numpy's rule: aligned from the last axis, extents equal or 1.
    const tensor_param* first = nullptr;
    std::vector<int> joint;
    for (const auto& in : ins) {
      const tensor_param* p = &in.second;
      if (p->dims < 0) {
        const GraphEdge* t = graph->get_tensor_by_name(in.first);
        if (t == nullptr || t->param.dims < 0) continue;
        p = &t->param;
      }
      if (first == nullptr) first = p;
      const int n = std::max<int>(static_cast<int>(joint.size()), p->dims);
      std::vector<int> merged(n, 1);
      for (int k = 0; k < n; ++k) {
        const int j = static_cast<int>(joint.size()) - n + k;
        const int d = p->dims - n + k;
        const int a = j >= 0 ? joint[j] : 1;
        const int b = d >= 0 ? p->shape[d] : 1;
        QY_ASSERT(a == b || a == 1 || b == 1,
                  "%s: layer '%s': input shapes %s and %s do not broadcast", entry, name,
                  shape_text(*first).c_str(), shape_text(*p).c_str());
        merged[k] = a == 1 ? b : a;
      }
      joint = merged;
    }
  }
}

}  // namespace

void qycompiler_net::net_graph_add_layer(
    layer_param& param, const std::vector<std::pair<std::string, tensor_param>>& inputs,
    const std::vector<std::pair<std::string, tensor_param>>& outputs) {
  check_builder_layer(m_net_graph->get_basic_graph(), param, inputs, outputs);
  m_net_graph->add_layer_proc(param, inputs, outputs);
}

void qycompiler_net::net_graph_add_layer(
    layer_param& param, std::vector<std::pair<std::string, tensor_param>>&& inputs,
    std::vector<std::pair<std::string, tensor_param>>&& outputs) {
  check_builder_layer(m_net_graph->get_basic_graph(), param, inputs, outputs);
  m_net_graph->add_layer_proc(param, std::move(inputs), std::move(outputs));
}

int qycompiler_net::compile_multi_subnet(Context* context, bool is_ir) {
  return compile_multi_subnet(context, is_ir, {}, {});
}

int qycompiler_net::compile_multi_subnet(Context* context, bool is_ir, const ref_map_t& inputs,
                                         const ref_map_t& refs) {
  bind_type_objects(m_net_graph);
  m_is_dynamic = is_ir;
  m_net_graph->set_dynamic(is_ir);
  turn_off_opt_for_qytpu(m_net_graph->chip().get_qytpu_arch());
  // Concat inputs moved by an earlier compilation say nothing about this one.
  reset_moved_concat_occurrences();

  QYLOG(3) << "before optimized";
  // The net's outputs as built, before inference marks constants.
  std::vector<GraphEdge*> net_ins, net_outs;
  const Graph* built = m_net_graph->get_basic_graph();
  built->get_subnet_input_output_tensors(built->all_layers(), net_ins, net_outs, false);
  std::vector<std::string> out_names;
  // A front end that names its outputs by output layers asks for those
  // alone; the other tensors no layer reads are by-products of its layers.
  const LayerSet built_layers = built->all_layers();
  const bool outputs_named = std::any_of(built_layers.begin(), built_layers.end(),
                                         [](const GraphNode* l) { return l->is(QYNET_OUTPUT); });
  for (GraphEdge* t : net_outs) {
    // An output layer's own tensor goes with the layer: the net output is
    // the tensor it reads.
    const GraphEdge* net_out = t;
    const bool by_output_layer =
        t->in != nullptr && t->in->is(QYNET_OUTPUT) && !t->in->ins.empty();
    if (by_output_layer) net_out = t->in->ins[0];
    if (outputs_named && !by_output_layer) continue;
    // A constant left unread is no result of the net; one that an output
    // layer reads is.
    const GraphNode* p = net_out->in;
    if (!by_output_layer && p != nullptr && (p->is(QYNET_SHAPE_CONST) || p->is(QYNET_COEFF_LAYER)))
      continue;
    out_names.push_back(net_out->get_name());
  }
  // An output that folds to a constant stays an output: the passes keep
  // the layer that writes it.
  for (const std::string& name : out_names) m_net_graph->get_basic_graph()->keep_output(name);
  m_net_graph->tensor_inference();
  // Before the passes fold constants into others: the front end's names.
  say_nonfinite_values(m_net_graph, inputs);
  m_net_graph->show();
  m_net_graph->optimize();
  QYLOG(3) << "after optimized";
  m_net_graph->show();

  // A name written twice that the passes left (the second producer shadows
  // the first, as a front end's in-place writes do until the passes remove
  // the first) would name two outputs: io_info and the reference check see
  // one of them.
  {
    std::vector<GraphEdge*> ins, outs;
    built->get_subnet_input_output_tensors(built->all_layers(), ins, outs, false);
    for (const GraphEdge* t : outs) {
      for (const GraphEdge* o : outs) {
        QY_ASSERT(o == t || o->get_name() != t->get_name(),
                  "net output '%s' is written by two layers, layer_id=%d and layer_id=%d",
                  t->get_name().c_str(), o->in != nullptr ? o->in->get_id() : -1,
                  t->in != nullptr ? t->in->get_id() : -1);
        if (o == t) break;
      }
    }
  }
  // A net output computed from constants only is a coefficient now: a
  // coefficient-to-neuron layer writes it into the output's own memory.
  std::vector<GraphEdge*> left_ins, left_outs;
  m_net_graph->get_subnet_input_output_tensors(left_ins, left_outs);
  for (const std::string& name : out_names) {
    // A net left without inputs stops below, naming that.
    if (left_ins.empty()) break;
    if (!m_net_graph->get_basic_graph()->write_constant_output(name)) {
      QY_FATAL_NO_TRACE("net output '%s' is a constant that the graph passes removed: the model "
                        "would lack that output",
                        name.c_str());
    }
    const GraphEdge* t = m_net_graph->get_basic_graph()->get_tensor_by_name(name);
    // A layer copying an input whole (a narrow of its whole axis) is gone:
    // the output is that input, and the model would lack it.
    if (t->in == nullptr && m_net_graph->is_input_tensor(t->get_id())) {
      QY_FATAL_NO_TRACE("net output '%s' is a net input unchanged after the graph passes: the net "
                        "computes nothing for it, so the model would lack that output",
                        name.c_str());
    }
    // The dynamic run's constant-to-neuron layer hands on the coefficient's
    // block, which the run's outputs do not read.
    if (t->in != nullptr && t->in->is(QYNET_COEFF2NEURON) && is_ir) {
      QY_FATAL_NO_TRACE("net output '%s' folds to a constant, which a dynamic-run net does not "
                        "write into its outputs: the model would lack it",
                        name.c_str());
    }
    if (t->in != nullptr && t->in->is(QYNET_COEFF2NEURON) &&
        !m_net_graph->chip().writes_const_outputs()) {
      QY_FATAL_NO_TRACE("net output '%s' folds to a constant, and no layer of this chip writes a "
                        "constant into an output: the model would lack it",
                        name.c_str());
    }
  }
  set_input_output_tensor(context);
  setup_subnet(context);
  // A checked compile runs its host layers on the way: one that cannot run
  // stops the compile here, before any code is generated.
  if (!refs.empty()) {
    for (const auto& subnet : m_subnets) {
      if (subnet->get_subnet_type() == SUBNET_CPU) {
        static_cast<const qycompiler_subnet_cpu*>(subnet.get())->require_host_run();
      }
    }
  }
  if (m_net_graph->chip().has_store_modes()) {
    set_tensor_store_mode(m_net_graph, m_subnets);
  }
  context->reset_net_shape_param();
  if (compile_optmize(context) == 1) return 1;
  m_net_graph->export_entire_graph("final.dot", m_net_graph->chip().has_store_modes(), m_subnets);
  m_net_graph->graph_init_tensor_dyn_shape();

  // The inputs' buffers stay with the caller whatever the comparison reads.
  std::set<const void*> input_buffers;
  for (const auto& entry : inputs) input_buffers.insert(entry.second);
  const ref_map_t output_map =
      m_net_graph->add_reshape_ref_data(m_net_graph->ref_data_fix(refs, false, &input_buffers));
  const ref_map_t input_map = m_net_graph->ref_data_fix(inputs, true);
  m_net_graph->set_dynamic(is_ir);

  alloc_all_global_memory(input_map, context);
  codegen_and_compare(input_map, output_map, context);
  dump_input_output_reference(input_map, output_map, context);
  context->set_device_mem_index_vector();
  set_io_tensor_param_context(is_ir, context);

  stage_param stage;
  // The IR streams of the net's subnets each start on a word: the words they
  // span, padding included, which the sum of their lengths may fall short of.
  const uint32_t ir_start = context->m_ir_start_vec[context->get_cur_net_idx()];
  stage.ir_info_len = std::max((static_cast<uint32_t>(context->get_cur_net_ir_len()) + 3u) / 4u,
                               static_cast<uint32_t>(context->get_binary_ir().size()) - ir_start);
  context->set_stage_param(stage);
  return 0;
}

// ---------------------------------------------------------------- inputs and outputs

void show_input_output_tensors(NetGraph* graph, const std::vector<GraphEdge*>& inputs,
                               const std::vector<GraphEdge*>& outputs) {
  (void)graph;
  const std::string rule(60, '=');
  std::ostringstream os;
  os << rule << "\n   Network IO: input_num=" << inputs.size() << ", output_num=" << outputs.size();
  QYLOG(3) << os.str();
  auto show_one = [](const char* kind, size_t i, GraphEdge* t) {
    std::ostringstream line;
    line << "     " << kind << " #" << i << ": tensor_id=" << t->get_id() << " name='"
         << t->get_name() << "' shape={ ";
    for (int d = 0; d < t->param.dims; ++d) line << t->param.shape[d] << " ";
    line << "}";
    QYLOG(3) << line.str();
  };
  for (size_t i = 0; i < inputs.size(); ++i) show_one("input", i, inputs[i]);
  for (size_t i = 0; i < outputs.size(); ++i) show_one("output", i, outputs[i]);
  QYLOG(3) << rule;
}

namespace {

// A cycle of layers as "t -> layer -> u -> layer -> t", or "" when the
// layers form none. The walk keeps its frames on a vector: nets are deep.
std::string describe_cycle(const NetGraph* net_graph, const Graph* graph) {
  struct Frame {
    const GraphNode* layer;
    size_t out = 0, user = 0;
  };
  std::map<const GraphNode*, int> state;  // 1 on the walk's path, 2 done
  for (const auto& kv : graph->get_layers()) {
    if (state[kv.second] != 0) continue;
    std::vector<Frame> path{{kv.second}};
    state[kv.second] = 1;
    while (!path.empty()) {
      Frame& f = path.back();
      const std::vector<GraphEdge*>& outs = f.layer->get_output_tensors();
      if (f.out >= outs.size()) {
        state[f.layer] = 2;
        path.pop_back();
        continue;
      }
      const std::vector<GraphNode*>& users = outs[f.out]->get_dst_layers();
      if (f.user >= users.size()) {
        ++f.out;
        f.user = 0;
        continue;
      }
      const GraphNode* next = users[f.user++];
      if (state[next] == 2) continue;
      if (state[next] == 0) {
        state[next] = 1;
        path.push_back({next});
        continue;
      }
      size_t p = 0;
      while (path[p].layer != next) ++p;
      const std::string start = outs[f.out]->get_name();
      std::string text = "tensor '" + start + "' is computed from itself (" + start;
      for (size_t i = p; i < path.size(); ++i) {
        text += " -> " + layer_label(net_graph, path[i].layer) + " -> " +
                path[i].layer->get_output_tensors()[path[i].out]->get_name();
      }
      return text + ")";
    }
  }
  return "";
}

}  // namespace

void qycompiler_net::set_input_output_tensor(Context* context) {
  std::vector<GraphEdge*> ins, outs;
  m_net_graph->get_subnet_input_output_tensors(ins, outs);
  for (GraphEdge* t : ins) m_input_names.push_back(t->get_name());
  for (GraphEdge* t : outs) m_output_names.push_back(t->get_name());
  if (ins.empty()) {
    const std::string cycle = describe_cycle(m_net_graph, m_net_graph->get_basic_graph());
    if (!cycle.empty())
      QY_FATAL_NO_TRACE("the net has a cycle: %s: no layer can run first; each tensor must be "
                        "written by a layer that does not read it through others",
                        cycle.c_str());
    QY_FATAL_NO_TRACE(
        "cannot find input tensor: no layer of the net reads the values of a net input (inputs "
        "read only for their shape or type are folded into constants); a net needs a layer "
        "that reads an input's values");
  }
  context->set_input_tensor(m_input_names);
  if (outs.empty()) QY_FATAL_NO_TRACE("cannot find output tensor");
  context->set_output_tensor(m_output_names);
  show_input_output_tensors(m_net_graph, ins, outs);
}

// ---------------------------------------------------------------- subnets

int qycompiler_net::setup_subnet(Context* context) {
  m_subnets = split_subnets(this, m_net_graph->all_layers(), m_is_dynamic);
  context->set_cur_subnet_num(static_cast<int>(m_subnets.size()));
  if (!m_subnets.empty()) {
    QYLOG(3) << kStageRule << "\n== subnet infos\n";
    for (const auto& subnet : m_subnets) subnet->show();
  }
  return 0;
}

namespace {

// The chip's kernels take no tensor without elements (their sizes must be
// above 0), so a static subnet's layer that reads or writes one stops the
// compile here, naming the layer, before any kernel is asked for its cost.
void refuse_empty_tensors(const NetGraph* graph, const qycompiler_subnet& subnet) {
  if (subnet.get_subnet_type() != SUBNET_CMD) return;
  for (const GraphNode* layer : subnet.get_layers()) {
    for (const std::vector<GraphEdge*>* side : {&layer->ins, &layer->outs}) {
      for (const GraphEdge* t : *side) {
        if (t->is(QYNET_NEURON_SHAPE) || t->is(QYNET_NEURON_ARRAY)) continue;
        if (t->get_elem_num() != 0) continue;
        QY_FATAL_NO_TRACE("%s: tensor '%s' of shape %s holds no element: the chip's kernels "
                          "take no empty tensor; not compiled",
                          layer_label(graph, layer).c_str(), t->get_name().c_str(),
                          t->param.toString().c_str());
      }
    }
  }
}

}  // namespace

int qycompiler_net::compile_optmize(Context* context) {
  for (const auto& subnet : m_subnets) refuse_empty_tensors(m_net_graph, *subnet);
  m_net_graph->set_layer_inplace_and_imm_buffer();
  for (const auto& subnet : m_subnets) {
    if (subnet->compile_optimize(context) == 1) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- global memory

namespace {

// A host buffer into device memory when its bytes are not needed any more:
// through the backend's move where it has one, else copied.
void move_to_global_mem(QYFunc* func, const qycompiler_mem_info& mem, void* host) {
  using move_fn = decltype(&::host_dma_move_s2d_cmodel);
  const auto move = reinterpret_cast<move_fn>(QYFunc::get_func_ptr("host_dma_move_s2d_cmodel"));
  if (move == nullptr) {
    func->qy_memcpy_s2d(mem, host);
  } else {
    move(mem.address, host, mem.size, 0);
  }
}

}  // namespace

void qycompiler_net::alloc_coeff_global_memory(Context* context) {
  QYFunc* func = QYFunc::instance();
  const int max_id = m_net_graph->get_tensor_max_id();
  // Neurons that share a coefficient's host values (a host layer's table),
  // by the values' address.
  std::unordered_map<const void*, std::vector<int>> views;
  for (int id = 0; id < max_id; ++id) {
    if (m_net_graph->get_tensor_by_id(id) == nullptr) continue;
    const TENSOR_TYPE_T type = m_net_graph->get_tensor_type(id);
    if (is_COEFF(type) || type == QYNET_NEURON_CONST) continue;
    HostMem& host = m_net_graph->get_tensor_param(id).host_mem;
    if (host.raw_data() != nullptr) views[host.raw_data()].push_back(id);
  }
  for (int id = 0; id < max_id; ++id) {
    if (m_net_graph->get_tensor_by_id(id) == nullptr) continue;
    const TENSOR_TYPE_T type = m_net_graph->get_tensor_type(id);
    if (!is_COEFF(type) && type != QYNET_NEURON_CONST) continue;
    QYLOG(4) << "alloc coeff tensor_id=" << id;
    HostMem& host = m_net_graph->get_tensor_param(id).host_mem;
    if (host.size() == 0) continue;
    qycompiler_mem_info mem;
    context->qycompiler_get_device_coeff(&mem, static_cast<int>(host.size()), host.data_type());
    const auto viewed = views.find(host.raw_data());
    if (viewed != views.end()) {
      const bool device_views =
          std::all_of(viewed->second.begin(), viewed->second.end(),
                      [this](int v) { return m_net_graph->get_tensor_type(v) == QYNET_NEURON; });
      if (m_is_dynamic || !device_views) {
        // A dynamic run's layers are handed a tensor's host values, and a
        // host tensor is read from them: they stay, the device gets a copy.
        func->qy_memcpy_s2d(mem, host.raw_data());
        m_net_graph->set_tensor_global_mem(&mem, id);
        host.free();
        continue;
      }
      // A device neuron's values are the coefficient's block from here on,
      // which it occupies; its host view ends with the coefficient's.
      for (int v : viewed->second) m_net_graph->get_tensor_param(v).host_mem.free();
      views.erase(viewed);
    }
    // From here on the coefficient lives only in device memory: the C model
    // takes over the host pages it can instead of copying them.
    move_to_global_mem(func, mem, host.raw_data());
    m_net_graph->set_tensor_global_mem(&mem, id);
    host.free();
  }
}

// A net input written over by a later layer of its name was renamed: its
// data is the one supplied under the name it had.
ref_map_t::const_iterator qycompiler_net::find_input_data(const ref_map_t& inputs,
                                                          const std::string& name) const {
  auto it = inputs.find(name);
  if (it != inputs.end()) return it;
  auto renamed = m_net_graph->renamed_inputs.find(name);
  if (renamed == m_net_graph->renamed_inputs.end()) return it;
  return inputs.find(renamed->second);
}

void qycompiler_net::set_input_tensor_mem_data(const ref_map_t& inputs, Context* context) {
  if (m_is_dynamic) return;
  // The host array of an input to a 3IC convolution of the row form holds its pad rows.
  const bool padded_3ic = m_net_graph->chip().three_ic_form() == THREE_IC_ROWS;
  for (const std::string& name : m_input_names) {
    GraphEdge* tensor = m_net_graph->get_tensor_by_name(name);
    const int id = tensor->get_id();
    const int n = m_net_graph->get_tensor_nums(id);
    const int c = m_net_graph->get_tensor_channels(id);
    int h = m_net_graph->get_tensor_height(id, GROUP_NORMAL);
    const int w = m_net_graph->get_tensor_width(id, GROUP_NORMAL);
    DATA_TYPE_T dtype = m_net_graph->get_tensor_data_type(id);
    const int elem_size = get_type_len(dtype);
    uint32_t pad = 0;
    std::vector<uint8_t> padded;
    if (padded_3ic && !tensor->outs.empty() && tensor->outs[0]->is(QYNET_CONV) &&
        tensor->outs[0]->param.layer_param_u.conv_param.use_3ic_optimize != 0) {
      const conv_layer_param& conv = tensor->outs[0]->param.layer_param_u.conv_param;
      const int padded_h = conv.pad_h + h + conv.pad_h_after;
      if (!inputs.empty()) {
        auto it = find_input_data(inputs, name);
        if (it != inputs.end() && it->second != nullptr) {
          const size_t plane = static_cast<size_t>(h) * w * elem_size;
          const size_t padded_plane = static_cast<size_t>(padded_h) * w * elem_size;
          const size_t top = static_cast<size_t>(conv.pad_h) * w * elem_size;
          padded.assign(static_cast<size_t>(n) * c * padded_plane, 0);
          const uint8_t* src = static_cast<const uint8_t*>(it->second);
          for (size_t i = 0; i < static_cast<size_t>(n) * c; ++i)
            memcpy(padded.data() + i * padded_plane + top, src + i * plane, plane);
        }
      }
      h = padded_h;
      pad = (static_cast<uint32_t>(conv.pad_h) << 16) |
            (static_cast<uint32_t>(conv.pad_h_after) & 0xFFFFu);
    }
    qycompiler_mem_info mem;
    if (name == "rois") {
      context->qycompiler_get_device_neuron(&mem, n, c, h, w, DTYPE_FP32, STORE_MODE_1N);
    } else {
      context->qycompiler_get_device_neuron(&mem, n, c, h, w, dtype,
                                            m_net_graph->get_tensor_global_store_mode(id));
    }
    m_net_graph->set_tensor_global_mem(&mem, id);
    if (!inputs.empty()) {
      auto it = find_input_data(inputs, name);
      if (it == inputs.end())
        QY_FATAL_NO_TRACE("cannot find input tensor name: %s from compile net inputs",
                          name.c_str());
      QY_ASSERT(it->second != nullptr, "input data of tensor %s is null", name.c_str());
      transfer_data_to_global_mem(id, padded.empty() ? it->second : padded.data(), &mem,
                                  m_net_graph);
    }
    context->insert_input_blob(name, mem, pad);
  }
}

void qycompiler_net::alloc_all_global_memory(const ref_map_t& inputs, Context* context) {
  alloc_coeff_global_memory(context);
  set_input_tensor_mem_data(inputs, context);
  context->reset_output_blob();

  std::map<int, bool> outputs;
  for (const std::string& name : m_output_names)
    outputs[m_net_graph->get_tensor_id_by_name(name)] = true;
  std::vector<std::vector<int>> groups;
  std::vector<NetTimeStep*> time_steps;
  std::set<int> not_reused;
  for (const auto& subnet : m_subnets) {
    LgPassIR* pass_ir = subnet->get_pass_ir();
    std::set<int> group_layers;
    if (pass_ir != nullptr) {
      for (const LgInfo& group : pass_ir->layer_groups) {
        groups.push_back(group.ids);
        group_layers.insert(group.ids.begin(), group.ids.end());
      }
      for (NetTimeStep* table : subnet->get_time_steps()) time_steps.push_back(table);
    }
    for (GraphEdge* out : subnet->get_output_tensors()) {
      if (!out->outs.empty()) not_reused.insert(out->get_id());
    }
    if (subnet->get_subnet_type() == SUBNET_IR) {
      for (auto& entry : outputs) {
        const int producer = m_net_graph->get_tensor_source_layer(entry.first);
        if (group_layers.count(producer) != 0) entry.second = false;
      }
    }
  }
  qycompiler_gmem_alloc gmem_alloc(m_net_graph);
  gmem_alloc.set_not_reused_tensors(not_reused);
  gmem_alloc.alloc_all_global_memory(time_steps, groups, context, outputs);
  qycompiler_cpu_mem_alloc cpu_alloc(m_net_graph);
  cpu_alloc.alloc_all_cpu_memory(groups, context);
}

// ---------------------------------------------------------------- code generation

int qycompiler_net::codegen_and_compare(const ref_map_t& inputs, const ref_map_t& refs,
                                        Context* context) {
  const check_inputs_scope check_inputs(inputs);
  for (const auto& subnet : m_subnets) {
    QYLOG(3) << kStageRule << "\n== compiling subnet_id=" << subnet->get_subnet_id()
             << " total=" << m_subnets.size();
    if (subnet->get_subnet_type() != SUBNET_CPU) {
      for (GraphEdge* in : subnet->get_input_tensors()) {
        if (!in->is_neuron()) continue;
        const std::string replace_name = in->get_name() + "@qyreplace";
        auto it = refs.find(replace_name);
        if (it == refs.end()) continue;
        const void* data_ptr = it->second;
        QY_ASSERT(data_ptr != nullptr, "layer_top_references at replace_name: %s data_ptr is null",
                  replace_name.c_str());
        const int id = in->get_id();
        qycompiler_mem_info* mem = m_net_graph->get_tensor_global_mem(id);
        if (mem == nullptr || mem->size == 0) {
          // Neuron blocks come from the global-memory allocation stage.
          QYLOG(2) << "subnet_id=" << subnet->get_subnet_id() << " tensor_id=" << id
                   << " has no device memory: its replacement data is not copied";
          continue;
        }
        int shape[8];
        const int dims = m_net_graph->get_tensor_dim(id, shape, -1, false);
        m_net_graph->set_tensor_dim_dyn(id, shape, dims);
        transfer_data_to_global_mem(id, data_ptr, mem, m_net_graph);
        QYLOG(4) << "subnet_id=" << subnet->get_subnet_id() << " tensor_id=" << id
                 << " data is replaced";
      }
    }
    if (subnet->codegen_and_compare(inputs, refs, context) == 1) return 1;
  }
  return 0;
}

const void* qycompiler_net::get_output_data(int tensor_id) const {
  for (const auto& subnet : m_subnets) {
    const void* data = subnet->get_output_data(tensor_id);
    if (data != nullptr) return data;
  }
  return nullptr;
}

// ---------------------------------------------------------------- reference dumps

void qycompiler_net::dump_input_output_reference(const ref_map_t& inputs, const ref_map_t& refs,
                                                 Context* context) {
  const bool with_data = !inputs.empty() && !refs.empty();
  for (const std::string& name : m_input_names) {
    const int id = m_net_graph->get_tensor_id_by_name(name);
    const DATA_TYPE_T dtype = m_net_graph->get_tensor_data_type(id);
    int shape[8];
    const int dims = m_net_graph->get_tensor_dim(id, shape, -1, false);
    const void* p_data = nullptr;
    if (with_data) {
      auto data_iter = find_input_data(inputs, name);
      QY_ASSERT(data_iter != inputs.end(),
                "can't find tensor_name:%s in net_inputs, tensor_id = %d", name.c_str(), id);
      p_data = data_iter->second;
      QY_ASSERT(p_data != nullptr, "tensor_id=%d, tensor_name:%s", id, name.c_str());
    }
    context->dump_input_data(name.c_str(), p_data, shape, dims, dtype);
  }
  for (const std::string& name : m_output_names) {
    const int id = m_net_graph->get_tensor_id_by_name(name);
    const DATA_TYPE_T dtype = m_net_graph->get_tensor_data_type(id);
    int shape[8];
    const int dims = m_net_graph->get_tensor_dim(id, shape, -1, false);
    const void* p_data = nullptr;
    if (with_data) {
      auto it = refs.find(name);
      if (it != refs.end()) {
        p_data = it->second;
      } else {
        QYLOG(2) << "Cannot find the output tensor reference for name " << name
                 << " tensor_id=" << id;
        p_data = get_output_data(id);
      }
      QY_ASSERT(p_data != nullptr, "tensor_id=%d, tensor_name:%s", id, name.c_str());
    }
    context->dump_output_data(name.c_str(), p_data, shape, dims, dtype);
  }
}

// ---------------------------------------------------------------- net IO parameters

void qycompiler_net::set_io_tensor_param_context(bool is_ir, Context* context) {
  int n_dynamic = 0;
  int h_w_dynamic = 0;
  if (is_ir) {
    n_dynamic = 1;
    h_w_dynamic = 1;
    const int max_id = m_net_graph->get_layer_max_id();
    for (int id = 0; id < max_id; ++id) {
      if (!qycompiler_layer::get_qycompiler_layer(m_net_graph->get_layer_type(id))
               ->get_h_w_dynamic(id)) {
        h_w_dynamic = 0;
        break;
      }
    }
  }
  std::vector<tensor_max_shape> in_shapes, out_shapes;
  std::vector<DATA_TYPE_T> in_dtypes, out_dtypes;
  std::vector<int> in_stmodes, out_stmodes;
  for (const std::string& name : m_input_names) {
    const int id = m_net_graph->get_tensor_id_by_name(name);
    in_shapes.push_back(max_shape_of(m_net_graph, id));
    in_dtypes.push_back(m_net_graph->get_tensor_data_type(id));
    in_stmodes.push_back(m_net_graph->get_tensor_global_store_mode(id));
  }
  for (const std::string& name : m_output_names) {
    const int id = m_net_graph->get_tensor_id_by_name(name);
    out_shapes.push_back(max_shape_of(m_net_graph, id));
    out_dtypes.push_back(m_net_graph->get_tensor_data_type(id));
    out_stmodes.push_back(m_net_graph->get_tensor_global_store_mode(id));
  }
  context->set_io_tensor_param(n_dynamic, h_w_dynamic, in_shapes, out_shapes, in_dtypes, out_dtypes,
                               in_stmodes, out_stmodes);
}

}  // namespace qycompiler
