// Names of the tensors a pass adds.
#ifndef QYCOMPILER_GRAPH_TENSOR_NAMES_H
#define QYCOMPILER_GRAPH_TENSOR_NAMES_H

#include <string>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

// `name`, or `name` with the first _N suffix no tensor of the graph holds:
// the check finds a tensor's reference by name, so a pass's new tensor must
// not share one.
inline std::string free_tensor_name(const Graph& graph, const std::string& name) {
  std::string free = name;
  for (int again = 1; graph.get_tensor_by_name(free) != nullptr; ++again) {
    free = name + "_" + std::to_string(again);
  }
  return free;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_TENSOR_NAMES_H
