// Free helpers of the net's tensor inference: the environment overrides of
// tensor shapes and data, and the re-inference of everything downstream of
// changed tensors.
#ifndef QYCOMPILER_OPTIMIZER_GRAPH_INFER_H_
#define QYCOMPILER_OPTIMIZER_GRAPH_INFER_H_

#include <map>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

// "name:[1,2,3];other:[4]" from the variable, by tensor name; a name may
// itself hold ':' (the last one separates the list).
std::map<std::string, std::vector<int>> parse_env_name_map(const char* variable);

// Re-infers, in data-flow order, every layer that depends on the tensors.
void infer_following_layers(TensorSet& tensors, Graph* graph);

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_GRAPH_INFER_H_
