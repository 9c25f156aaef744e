// Mixed-precision data-type assignment: which layers switch to another float
// type is chosen by environment variables; the layer classes decide whether
// they take it, and the pass repairs the borders with conversion layers.
#ifndef QYCOMPILER_GRAPH_DTYPE_H_
#define QYCOMPILER_GRAPH_DTYPE_H_

#include <map>
#include <string>
#include <utility>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class NetGraph;

// Layer id -> (requested type, per-tensor types). DTYPE_UNKNOWN asks the
// layer to re-derive its output types from its inputs.
using layer_dtype_table = std::map<int, std::pair<DATA_TYPE_T, std::map<std::string, DATA_TYPE_T>>>;

// True when one of the selecting variables is present, even empty.
bool should_assign_dtypes();
// The type of a name such as "fp16" or "BF16"; -1 (and a log line) otherwise.
DATA_TYPE_T string_to_dtype(const std::string& name);
std::string lower(const std::string& text);
// CONV matches conv and every CONV(...); ACTIVE(SQUARE) only itself.
bool layer_type_name_match(std::string a, std::string b);
// Builds the table from the environment; also refreshes the keep flags.
layer_dtype_table load_dtype_info_from_env(Graph* graph);
// Host data between FP32, FP16 and BFP16; the data-type field is left alone.
void convert_tensor_host_data(GraphEdge* t, DATA_TYPE_T from, DATA_TYPE_T to, ROUND_MODE_T mode);
void __assign_dtypes(NetGraph* net);

// Whether net inputs and outputs keep their types (through conversions).
bool keep_graph_input_dtype();
bool keep_graph_output_dtype();

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_DTYPE_H_
