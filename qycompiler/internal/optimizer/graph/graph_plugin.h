// Plug-in libraries of a compiler object: rewrite rules, graph callbacks and
// TPU layers that users add without rebuilding the compiler.
#ifndef QYCOMPILER_OPTIMIZER_GRAPH_PLUGIN_H_
#define QYCOMPILER_OPTIMIZER_GRAPH_PLUGIN_H_

#include <set>
#include <string>

namespace qycompiler {

class NetGraph;

// Opens each library once and keeps it open until destroyed. Libraries are
// looked for only where the user points: the ':'-separated entries of
// QYCOMPILER_PLUGIN_PATH (directories, one level deep, or library files).
class PluginLibraries {
 public:
  explicit PluginLibraries(NetGraph* graph) : graph_(graph) {}
  ~PluginLibraries();
  PluginLibraries(const PluginLibraries&) = delete;
  PluginLibraries& operator=(const PluginLibraries&) = delete;

  // Loads every library on QYCOMPILER_PLUGIN_PATH; nothing when it is unset.
  void init_plugin();
  // Opens one "*.so" file and, the first time, registers what it exports
  // with the net graph.
  void load_plugin(const std::string& path);
  const std::set<void*>& handles() const { return handles_; }

 private:
  NetGraph* graph_;
  std::set<void*> handles_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_GRAPH_PLUGIN_H_
