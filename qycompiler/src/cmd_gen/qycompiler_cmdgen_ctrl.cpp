#include "cmd_gen/qycompiler_cmdgen_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_export.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

namespace {

// The layer whose code is being generated. Plain pointers: the report runs
// from exit(), and the label is only formatted then, since the planning
// passes enter a layer's generation many times per candidate group.
const NetGraph* g_graph_in_progress = nullptr;
const GraphNode* g_layer_in_progress = nullptr;
bool g_layer_costed = false;

// The tensor move whose commands are being generated (its command-id
// prefix), when no layer is.
const NetGraph* g_move_graph = nullptr;
char g_move_in_progress[64] = "";

std::string cmd_emitter_label_of(const NetGraph* graph, const char* prefix);

void report_layer_in_progress() {
  if (g_layer_in_progress == nullptr && g_move_in_progress[0] == 0) return;
  fflush(stdout);
  fprintf(stderr, "%s %s\n",
          g_layer_in_progress != nullptr && g_layer_costed
              ? "layer grouping stopped while costing"
              : "code generation stopped in",
          g_layer_in_progress != nullptr
              ? layer_label(g_graph_in_progress, g_layer_in_progress).c_str()
              : cmd_emitter_label_of(g_move_graph, g_move_in_progress).c_str());
  fflush(stderr);
}

// Registered once for both kinds of work in progress, so the note is
// written once.
void register_report() {
  static const bool registered = atexit(report_layer_in_progress) == 0;
  (void)registered;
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
  register_report();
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

LayerInProgress::LayerInProgress(const NetGraph* graph, const GraphNode* layer, bool costing) {
  register_report();
  if (g_layer_in_progress != nullptr || layer == nullptr) return;
  owner_ = true;
  // The level may have changed since the backend was bound.
  QYFunc::follow_log_level_in_backend();
  g_graph_in_progress = graph;
  g_layer_in_progress = layer;
  g_layer_costed = costing;
}

LayerInProgress::~LayerInProgress() {
  if (owner_) {
    g_layer_in_progress = nullptr;
    g_graph_in_progress = nullptr;
    g_layer_costed = false;
  }
}

}  // namespace qycompiler

// Asked by the backend's engine-order check (a weak reference) for the name
// of a command's emitter.
extern "C" QYCOMPILER_API const char* qycompiler_cmd_emitter_label(const char* prefix) {
  static std::string label;
  label = qycompiler::cmd_emitter_label(prefix);
  return label.c_str();
}
