/*
 * Holds one partition of a net and carries it through layer-group optimization, code generation
 * for control flow, output capture and graph dumping. The constructor records the layers and
 * border tensors and seeds a pass IR. compile_optimize hands that IR to the pass manager, and the
 * logging and the cluster writer then read the groups, sections and time-step tables left in it.
 * codegen_and_compare accepts MERGE and SWITCH subnets, registers them in the context and fills
 * MERGE outputs in global memory. The IR and the saved output copies belong to the subnet, while
 * layers and tensors are only pointed to.
 */
#include "subnets/qycompiler_subnet.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// One counter serves all subnets of the process and is not reset between nets: if a first net
// takes ids 0 to 2, the next net's first subnet gets 3.
int qycompiler_subnet::__next_id = 0;

// The table is indexed by the enum value, so its order must follow SUBNET_TYPE_T. A negative value
// or one past SUBNET_UNKNOWN falls back to the last name instead of reading outside the table.
const char* get_subnet_type_name(SUBNET_TYPE_T type) {
  static const char* const names[] = {"CMD", "IR", "CPU", "MERGE", "SWITCH", "UNKNOW"};
  const int t = static_cast<int>(type);
  return (t >= 0 && t <= SUBNET_UNKNOWN) ? names[t] : names[SUBNET_UNKNOWN];
}

// A null net is accepted and leaves both graph pointers of the pass IR null. The layer ids are
// copied into the IR in list order, so a layer added to the subnet afterwards does not reach the
// passes through layer_ids.
qycompiler_subnet::qycompiler_subnet(qycompiler_net* net_, SUBNET_TYPE_T type,
                                     const std::vector<GraphNode*>& layers_,
                                     const std::vector<GraphEdge*>& inputs,
                                     const std::vector<GraphEdge*>& outputs)
    : subnet_id(__next_id++),
      next_subnet_ids{-1},
      net(net_),
      subnet_type(type),
      layers(layers_),
      input_tensors(inputs),
      output_tensors(outputs),
      pass_ir(new LgPassIR()) {
  for (GraphEdge* t : input_tensors) input_names.push_back(t->name);
  for (GraphEdge* t : output_tensors) output_names.push_back(t->name);
  NetGraph* ng = net != nullptr ? net->get_net_graph() : nullptr;
  pass_ir->net_graph = ng;
  pass_ir->graph = ng != nullptr ? ng->get_basic_graph() : nullptr;
  for (GraphNode* l : layers) pass_ir->layer_ids.push_back(l->get_id());
}

// The copies were made with new[] by save_output_data and need delete[]. An entry may hold null
// after an empty tensor was saved, which delete[] ignores. Layers and tensors are left alone.
qycompiler_subnet::~qycompiler_subnet() {
  delete pass_ir;
  for (auto& kv : output_data) delete[] kv.second;
}

std::vector<int> qycompiler_subnet::get_layer_ids() const {
  std::vector<int> ids;
  for (const GraphNode* l : layers) ids.push_back(l->get_id());
  return ids;
}

// Drops the optimizer's state and the border names only; the layer and tensor lists and the saved
// output data stay usable.
void qycompiler_subnet::clear() {
  pass_ir->clear();
  input_names.clear();
  output_names.clear();
}

// The cast is unchecked, so whatever a pass stores in time_steps must really be a NetTimeStep. The
// returned pointers are still those of the pass IR and must not be deleted by the caller.
std::vector<NetTimeStep*> qycompiler_subnet::get_time_steps() const {
  std::vector<NetTimeStep*> r;
  for (BasicTimeStep* t : pass_ir->time_steps) r.push_back(static_cast<NetTimeStep*>(t));
  return r;
}

// Control-flow tensors link subnets but are left out of the input and output lists given to
// callers. The order of the remaining tensors is kept.
static std::vector<GraphEdge*> without_flow(const std::vector<GraphEdge*>& v) {
  std::vector<GraphEdge*> r;
  for (GraphEdge* t : v) {
    if (!t->is(QYNET_NEURON_FLOW)) r.push_back(t);
  }
  return r;
}

std::vector<GraphEdge*> qycompiler_subnet::get_input_tensors() const {
  return without_flow(input_tensors);
}

std::vector<GraphEdge*> qycompiler_subnet::get_output_tensors() const {
  return without_flow(output_tensors);
}

// Builds one pass list, runs it over the pass IR and logs the outcome. The result lives in
// pass_ir, not in the return value, which is 0 on each path.
int qycompiler_subnet::compile_optimize(Context* ctx) {
  LgOptions options;
  options.dynamic = (subnet_type == SUBNET_IR);
  auto manager = std::make_shared<LgPassManager>();
  std::unique_ptr<InternalLgOptimizer> internal(new InternalLgOptimizer());
  QYLOG(3) << "Internal optimizer is used: ";
  QYLOG(3) << internal->brief();
  internal->manage_passes(manager, options);
  for (auto& kv : get_registered_optimizers()) {
    QYLOG(3) << kv.first << " optimizer is used: ";
    QYLOG(3) << kv.second->brief();
    kv.second->manage_passes(manager, options);
  }
  // Post passes go in last so that they follow the passes of the registered optimizers as well as
  // the internal ones.
  internal->manage_post_passes(manager, options);

  ctx->profile_log("[qyprofile] subnet_id %d start\n", subnet_id);
  NetGraph* ng = pass_ir->net_graph;
  // Set before the passes run, so that they see the graph in the same mode as options.dynamic.
  if (ng != nullptr) ng->set_dynamic(subnet_type == SUBNET_IR);
  // The passes run layers only to estimate costs: nothing is stored or run.
  ctx->set_command_issue_flag(false);

  const std::string rule(60, '=');
  std::cout << "\n"
            << rule << "\n*** Backend optimizatons for subnet " << subnet_id << "\n"
            << rule << std::endl;
  manager->run(pass_ir, ctx);

  const std::vector<LgInfo>& groups = pass_ir->layer_groups;
  const std::vector<shape_secs>& secs = pass_ir->group_secs;
  // The section list may be shorter than the group list; a group without an entry gets a default
  // shape_secs instead of an out-of-range read.
  auto sec_of = [&](size_t i) { return i < secs.size() ? secs[i] : shape_secs(); };
  // A group that has no table yet (its passes are not part of the pass
  // list) shows only its sections.
  auto table_of = [&](size_t i) -> NetTimeStep* {
    return i < pass_ir->time_steps.size() ? static_cast<NetTimeStep*>(pass_ir->time_steps[i])
                                          : nullptr;
  };
  FILE* profile = ctx->get_enable_profile() && ng != nullptr ? ctx->get_fp_profile() : nullptr;
  for (size_t i = 0; profile != nullptr && i < groups.size(); ++i) {
    // Memory usage per step is shown for real groups only: a group with a single layer, or one
    // without a table, is passed over.
    if (groups[i].ids.size() <= 1 || table_of(i) == nullptr) continue;
    ctx->profile_log("**** start local memory usage of group %d subnet_id %d\n",
                     static_cast<int>(i), subnet_id);
    table_of(i)->show_per_step_mem_usage(ng, profile);
    ctx->profile_log("*** end local memory usage of group %d\n", static_cast<int>(i));
  }
  for (size_t j = 0; j < groups.size(); ++j) {
    const shape_secs s = sec_of(j);
    // Group 0 cut into four along h, holding layers 5 and 6, starts with "[group][0][n:1, d:1,
    // h:4, w:1]" and goes on with each id and its type name in brackets.
    std::string line = "[group][" + std::to_string(j) + "][n:" + std::to_string(s.nsecs) +
                       ", d:" + std::to_string(s.dsecs) + ", h:" + std::to_string(s.hsecs) +
                       ", w:" + std::to_string(s.wsecs) + "]";
    for (int id : groups[j].ids) {
      const std::string type_name =
          ng != nullptr ? ng->get_layer_name(ng->get_layer_type(id)) : std::string();
      line += " " + std::to_string(id) + "(" + type_name + ")";
    }
    QYLOG(3) << line;
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    if (groups[k].ids.size() <= 1) continue;
    const shape_secs s = sec_of(k);
    NetTimeStep* table = table_of(k);
    QYLOG(3) << "**** Group idx " << k;
    if (table != nullptr) {
      table->show_timestep();
      table->show_mem_buffer();
      QYLOG(3) << "**** lmem occupy " << table->get_lmem_occupation() << ", remainning lmem space "
               << (chip_of(ng).get_lmem_size() - table->get_lmem_occupation());
    }
    QYLOG(3) << "**** nsecs " << s.nsecs << ", dsecs " << s.dsecs << ", hsecs " << s.hsecs
             << ", wsecs " << s.wsecs;
    if (table != nullptr) table->show_overlap();
  }
  ctx->profile_log("[qyprofile] subnet_id %d end\n", subnet_id);
  return 0;
}

// Kinds other than MERGE and SWITCH stop at the assertion. The flow record is added before the
// tensors are set, and only MERGE goes on to move data; the reference map is unused.
int qycompiler_subnet::codegen_and_compare(const std::map<std::string, const void*>& inputs,
                                           const std::map<std::string, const void*>&,
                                           Context* ctx) {
  int mode = 0;
  if (subnet_type == SUBNET_MERGE) {
    mode = 2;
  } else if (subnet_type == SUBNET_SWITCH) {
    mode = 3;
  } else {
    QY_ASSERT(0, "Not support subnet_type=%d", static_cast<int>(subnet_type));
  }
  ctx->subnet_add_flow(mode, subnet_id, next_subnet_ids);
  NetGraph* ng = pass_ir->net_graph;
  ctx->subnet_set_io_tensors(ng, get_input_tensors(), get_output_tensors());
  if (subnet_type != SUBNET_MERGE) return 0;
  // Later subnets find the MERGE output filled with its first input's value.
  for (GraphNode* layer : layers) {
    // Only a plain neuron output has a value to pass on, so layers without inputs or outputs and
    // those with another output type are skipped.
    if (layer->outs.empty() || layer->ins.empty() || !layer->outs[0]->is(QYNET_NEURON)) continue;
    GraphEdge* out = layer->outs[0];
    GraphEdge* in = layer->ins[0];
    const void* data_ptr = in->get_globalmem_ptr();
    // A dynamic net's inputs get their device blocks only for the run that
    // reads them: a MERGE fed by a net input takes the input's data.
    if (data_ptr == nullptr && ng->is_input_tensor(in->get_id())) {
      const auto it = inputs.find(in->name);
      if (it != inputs.end()) data_ptr = it->second;
    }
    QY_ASSERT(data_ptr != nullptr);
    transfer_data_to_global_mem(out->get_id(), data_ptr, ng->get_tensor_global_mem(out->get_id()),
                                ng);
    QYLOG(4) << "merge out subnet_id=" << subnet_id << " tensor_id=" << out->get_id()
             << " data is replaced by in tensor_id=" << in->get_id();
  }
  return 0;
}

// Keeps a private copy of an output, so the caller's buffer may change afterwards. Null data, or
// an id that is not among this subnet's outputs, stores nothing.
void qycompiler_subnet::save_output_data(int tensor_id, const void* data) {
  if (data == nullptr) {
    QYLOG(2) << "tensor_id=" << tensor_id << " has not data due to connect to CONCAT";
    return;
  }
  for (GraphEdge* t : output_tensors) {
    if (t->get_id() != tensor_id) continue;
    // Only a net output's copy is read (for the reference dumps): the
    // others, an embedding's table handed to a host layer among them, are
    // not kept once the net's outputs are known.
    if (net != nullptr && !net->get_output_names().empty()) {
      const std::vector<std::string>& names = net->get_output_names();
      if (std::find(names.begin(), names.end(), t->name) == names.end()) return;
    }
    auto it = output_data.find(tensor_id);
    // The old copy is freed and the entry set to null first. If the tensor's size is now zero, the
    // null remains and get_output_data reports no data rather than a freed pointer.
    if (it != output_data.end()) {
      delete[] it->second;
      it->second = nullptr;
    }
    const int64_t size = t->get_mem_size();
    if (size > 0) {
      uint8_t* copy = new uint8_t[size];
      memcpy(copy, data, static_cast<size_t>(size));
      output_data[tensor_id] = copy;
    }
    return;
  }
}

// The pointer stays owned by the subnet and is valid until the same tensor is saved again or the
// subnet is destroyed.
const void* qycompiler_subnet::get_output_data(int tensor_id) const {
  auto it = output_data.find(tensor_id);
  return it != output_data.end() ? it->second : nullptr;
}

void qycompiler_subnet::show() const {
  QYLOG(3) << "subnet_id=" << subnet_id << " subnet_type=" << subnet_type
           << " layer_num=" << layers.size() << " in_num=" << input_tensors.size()
           << " out_num=" << output_tensors.size()
           << " next_subnets=" << vector_to_string(next_subnet_ids, "[]", " ", 8);
  for (size_t i = 0; i < input_tensors.size(); ++i) {
    QYLOG(3) << "-->in[" << i << "]: tensor_id=" << input_tensors[i]->get_id() << " name='"
             << input_tensors[i]->name << "'";
  }
  for (size_t j = 0; j < output_tensors.size(); ++j) {
    QYLOG(3) << "-->out[" << j << "]: tensor_id=" << output_tensors[j]->get_id() << " name='"
             << output_tensors[j]->name << "'";
  }
  for (GraphNode* l : layers) l->print(0, 0);
  QYLOG(3) << std::string(29, '-') << "\n";
}

namespace {

// Writes a Graphviz subgraph only, so the caller must already have opened the enclosing graph. The
// "cluster" prefix makes Graphviz draw a box around the members.
void subnet_cluster(std::ostream& os, const qycompiler_subnet& subnet) {
  const int id = subnet.get_subnet_id();
  os << "subgraph cluster_subnet_" << id << "{\n";
  const char* tag = nullptr;
  const char* color = nullptr;
  switch (subnet.get_subnet_type()) {
    case SUBNET_CMD:
      tag = "(TPU_CMD)";
      color = "blue";
      break;
    case SUBNET_IR:
      tag = "(TPU_IR)";
      color = "green";
      break;
    case SUBNET_CPU:
      tag = "(CPU)";
      color = "red";
      break;
    // Other kinds, MERGE and SWITCH among them, get a box without label or color.
    default:
      break;
  }
  if (tag != nullptr) {
    os << "    label=\"subnet_" << id << tag << "\";\n";
    os << "    color=" << color << "\n";
  }
  // Layers are referred to by node name alone: layer 7 becomes "L7", which has to match the name
  // used where the node itself is described.
  for (int lid : subnet.get_layer_ids()) os << "    L" << lid << ";\n";
  // Groups exist only once the group search has run on the subnet.
  if (subnet.get_pass_ir() != nullptr) {
    int k = 0;
    for (const LgInfo& group : subnet.get_pass_ir()->layer_groups) {
      os << "    subgraph cluster_layer_group_" << k << "{\n";
      os << "        label=\"group_" << k << "\";\n";
      os << "        style=filled;\n";
      os << "        color=lightgrey;\n";
      for (int lid : group.ids) os << "        L" << lid << ";\n";
      os << "    }\n";
      ++k;
    }
  }
  os << "}\n";
}

}  // namespace

void write_subnet_clusters(std::ostream& os,
                           const std::vector<std::shared_ptr<qycompiler_subnet>>& subnets) {
  for (const auto& subnet : subnets) {
    if (subnet != nullptr) subnet_cluster(os, *subnet);
  }
}

}  // namespace qycompiler
