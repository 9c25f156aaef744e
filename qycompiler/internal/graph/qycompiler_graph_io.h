// The export of a net graph as a unified model (jmodel). The work is done by
// the unified-framework library libjfw, opened at run time and bound by its
// entry names; the entries take objects of the standard library by
// reference, so both libraries must use the same run-time library.
#ifndef QYCOMPILER_GRAPH_IO_H_
#define QYCOMPILER_GRAPH_IO_H_

#include "qycompiler_export.h"

#include <map>
#include <set>
#include <string>

namespace qycompiler {

class Graph;
struct GraphView;

// Entry signatures of libjfw's export tool.
using jfw_tool_init_fn = void (*)();
using jfw_tool_convert_fn = void (*)(const GraphView&);
using jfw_tool_setbwlist_fn = void (*)(const std::set<std::string>&, const std::set<std::string>&);
using jfw_tool_save_fn = void (*)(const std::string&);
using jfw_tool_compare_fn = void (*)(const std::map<std::string, const void*>&,
                                     const std::map<std::string, const void*>&);

class QYCOMPILER_API GraphIO {
 public:
  // The key of a rewrite rule wanted for the export.
  struct LayerFilterInfo {
    int priority;
    int layer_type;  // a layer_type value, LAYER_FIRST or LAYER_LAST
    std::string name;
    bool operator<(const LayerFilterInfo& o) const {
      if (priority != o.priority) return priority < o.priority;
      if (layer_type != o.layer_type) return layer_type < o.layer_type;
      return name < o.name;
    }
  };

  // Binds libjfw (beside libqycompiler, else among the symbols already
  // loaded) and hands it a view of the graph. A missing entry ends the
  // process.
  explicit GraphIO(const Graph& graph);
  ~GraphIO();
  GraphIO(const GraphIO&) = delete;
  GraphIO& operator=(const GraphIO&) = delete;

  void save(const char* name);
  void save(const std::string& name);
  void set_output_tensors(const std::set<std::string>& blacklist,
                          const std::set<std::string>& whitelist);
  void compare(const std::map<std::string, const void*>& input_ref,
               const std::map<std::string, const void*>& output_ref);

  // The export rule table, built anew on every call; defined beside the
  // export, which names the rewrite rules.
  static std::set<LayerFilterInfo> filter_jmodel();

 private:
  void* handle = nullptr;  // never assigned: an opened libjfw stays loaded
  jfw_tool_save_fn save_fn = nullptr;
  jfw_tool_compare_fn compare_fn = nullptr;
  jfw_tool_setbwlist_fn setbwlist_fn = nullptr;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_IO_H_
