#include "cmd_gen/qycompiler_cmdgen_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "interface/qycompiler_export.h"
#include "optimizer/qycompiler_net_func.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

namespace {

// The layer whose code is being generated. Plain pointers: the report runs
// from exit(), and the label is only formatted then, since the planning
// passes enter a layer's generation many times per candidate group.
const NetGraph* g_graph_in_progress = nullptr;
const GraphNode* g_layer_in_progress = nullptr;

// The tensor move whose commands are being generated (its command-id
// prefix), when no layer is.
const NetGraph* g_move_graph = nullptr;
char g_move_in_progress[64] = "";

std::string cmd_emitter_label_of(const NetGraph* graph, const char* prefix);

void report_layer_in_progress() {
  if (g_layer_in_progress == nullptr && g_move_in_progress[0] == 0) return;
  fflush(stdout);
  fprintf(stderr, "code generation stopped in %s\n",
          g_layer_in_progress != nullptr
              ? layer_label(g_graph_in_progress, g_layer_in_progress).c_str()
              : cmd_emitter_label_of(g_move_graph, g_move_in_progress).c_str());
  fflush(stderr);
}

}  // namespace

namespace {

const NetGraph* g_codegen_graph = nullptr;

// "<what> of tensor '<name>' (tensor_id=<id>)" for a tensor move's prefix.
std::string move_label(const NetGraph* graph, const char* what, int id) {
  std::string name;
  if (graph != nullptr) {
    if (const GraphEdge* t = graph->get_tensor_by_id(id)) name = t->get_name();
  }
  return std::string(what) + " of tensor '" + name + "' (tensor_id=" + std::to_string(id) + ")";
}

// The emitter of a command by its command-id prefix, as this compiler sets
// them: a layer's commands, a layer group's tensor moves.
std::string cmd_emitter_label_of(const NetGraph* graph, const char* prefix) {
  int id = -1, end = 0;
  const std::string p = prefix != nullptr ? prefix : "";
  if (std::sscanf(p.c_str(), "LAYER_%d%n", &id, &end) == 1 && p[end] == 0) {
    const GraphNode* layer = graph != nullptr ? graph->get_layer_by_id(id) : nullptr;
    return layer != nullptr ? layer_label(graph, layer) : "layer_id=" + std::to_string(id);
  }
  struct move_kind {
    const char* pattern;
    const char* what;
  };
  static const move_kind kMoves[] = {
      {"LD_%d_C%n", "the coefficient load"},
      {"LD_%d_CA%n", "the coefficient load"},
      {"LD_%d_C_N%n", "the coefficient load"},
      {"LD_%d_N%n", "the load"},
      {"ST_%d_N%n", "the store"},
      {"G2G_%d_N%n", "the global move"},
      {"G2L2_%d_N%n", "the load into L2"},
  };
  for (const move_kind& k : kMoves) {
    end = 0;
    if (std::sscanf(p.c_str(), k.pattern, &id, &end) == 1 && end > 0 && p[end] == 0)
      return move_label(graph, k.what, id);
  }
  return p.empty() ? "a command of no layer" : p;
}

}  // namespace

CodegenGraphScope::CodegenGraphScope(const NetGraph* graph) : saved_(g_codegen_graph) {
  g_codegen_graph = graph;
}

CodegenGraphScope::~CodegenGraphScope() { g_codegen_graph = saved_; }

std::string cmd_emitter_label(const char* prefix) {
  return cmd_emitter_label_of(g_codegen_graph, prefix);
}

MoveInProgress::MoveInProgress(const NetGraph* graph, const char* prefix) {
  static const bool registered = atexit(report_layer_in_progress) == 0;
  (void)registered;
  if (g_move_in_progress[0] != 0 || prefix == nullptr) return;
  owner_ = true;
  g_move_graph = graph;
  snprintf(g_move_in_progress, sizeof(g_move_in_progress), "%s", prefix);
}

MoveInProgress::~MoveInProgress() {
  if (owner_) {
    g_move_in_progress[0] = 0;
    g_move_graph = nullptr;
  }
}

LayerInProgress::LayerInProgress(const NetGraph* graph, const GraphNode* layer) {
  static const bool registered = atexit(report_layer_in_progress) == 0;
  (void)registered;
  if (g_layer_in_progress != nullptr || layer == nullptr) return;
  owner_ = true;
  // The level may have changed since the backend was bound.
  QYFunc::follow_log_level_in_backend();
  g_graph_in_progress = graph;
  g_layer_in_progress = layer;
}

LayerInProgress::~LayerInProgress() {
  if (owner_) {
    g_layer_in_progress = nullptr;
    g_graph_in_progress = nullptr;
  }
}

int call_gdma_include_layer_compiler(const GraphNode* layer, Context* ctx) {
  const int id = layer->get_id();
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "LAYER_%d", id);
  QYFunc::instance()->dl_set_cmd_id_prefix(ctx->get_cmd_id_node(), prefix);

  const layer_type type = layer->get_type();
  const layer_param& param = layer->get_param();
  const bool winograd = type == QYNET_CONV && param.layer_param_u.conv_param.use_winograd > 0;
  QYLOG(4) << "Global layer id " << id << " layer type " << layer->get_name()
           << (winograd ? " winograd " : " ") << "compute";
  fputs("...", stdout);
  fflush(stdout);

  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(type);
  LayerInProgress in_progress(obj != nullptr ? obj->net_graph : nullptr, layer);
  QY_ASSERT(obj != nullptr, "layer_id=%d type=%d name=%s has no layer class", id,
            static_cast<int>(type), layer->get_name().c_str());
  // A generator that reads past its inputs or outputs throws: the compile
  // ends here, while the layer is still the one in progress.
  try {
    obj->global_layer_proc_with_param(ctx, id);
  } catch (const std::exception& e) {
    QY_FATAL_NO_TRACE("global code generation failed: %s", e.what());
  }
  return 0;
}

void call_local_compute_layer_compiler(NetGraph* graph, Context* ctx, void* bdc_node,
                                       void* gdma_node, int layer_id, NetTimeStep* ts, int ts_idx,
                                       bool d_split, bool h_split, bool w_split,
                                       group_type_t group_type) {
  (void)ctx;
  const layer_type type = graph->get_layer_type(layer_id);
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "LAYER_%d", layer_id);
  QYFunc* func = QYFunc::instance();
  func->dl_set_cmd_id_prefix(static_cast<cmd_id_node*>(bdc_node), prefix);
  func->dl_set_cmd_id_prefix(static_cast<cmd_id_node*>(gdma_node), prefix);

  const layer_param& param = graph->get_layer_param(layer_id);
  const std::vector<int> inputs = graph->get_layer_input_tensors(layer_id);
  GraphNode* layer = graph->get_layer_by_id(layer_id);
  QY_ASSERT(layer != nullptr, "layer_id=%d does not exist", layer_id);
  if (inputs.size() > 1) {
    const bool winograd = type == QYNET_CONV && param.layer_param_u.conv_param.use_winograd > 0;
    QYLOG(4) << "layer id " << layer_id << " layer type " << layer->get_name()
             << (winograd ? " winograd " : "")
             << (ts->get_use_double_buffer_flag(inputs[1]) ? " use double buffer " : "")
             << " compute";
    fputs(".", stdout);
    fflush(stdout);
  }
  // Rows and columns of each input slice the layer does not use.
  const int n = static_cast<int>(inputs.size());
  std::vector<int> top(n), bottom(n), left(n), right(n);
  backslice_optimize_relate_cal(layer, n, top.data(), bottom.data(), left.data(), right.data(),
                                true, group_type);
  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(type);
  LayerInProgress in_progress(graph, layer);
  QY_ASSERT(obj != nullptr, "layer_id=%d type=%d name=%s has no layer class", layer_id,
            static_cast<int>(type), layer->get_name().c_str());
  try {
    obj->local_layer_proc_with_param(bdc_node, gdma_node, layer_id, ts, ts_idx, d_split, h_split,
                                     w_split, top.data(), bottom.data(), left.data(), right.data(),
                                     group_type);
  } catch (const std::exception& e) {
    QY_FATAL_NO_TRACE("local code generation failed: %s", e.what());
  }
}

void call_tensor_gdma_operation(NetGraph* graph, Context* ctx, void* gdma_node,
                                std::pair<int, ld_st_type>& move, NetTimeStep* ts, int ts_idx,
                                group_type_t group_type) {
  // The tensor move names its own commands; no prefix here.
  std::shared_ptr<qycompiler_tensor> obj = graph->get_qycompiler_tensor(move.first);
  QY_ASSERT(obj != nullptr, "tensor_id=%d has no tensor class", move.first);
  obj->gdma_operation(ctx, gdma_node, move.first, ts, ts_idx, move.second, group_type);
}

}  // namespace qycompiler

// Asked by the backend's engine-order check (a weak reference) for the name
// of a command's emitter.
extern "C" QYCOMPILER_API const char* qycompiler_cmd_emitter_label(const char* prefix) {
  static std::string label;
  label = qycompiler::cmd_emitter_label(prefix);
  return label.c_str();
}
