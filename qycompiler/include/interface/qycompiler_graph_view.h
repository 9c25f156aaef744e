// A read-only picture of a compiled net graph, for the code outside the core
// that reads it (the unified-model export): plain records of the layers in
// dataflow order and of their tensors, filled by the core from its graph.
// The records point into the view and into the graph's host data, so a view
// is read only while the graph it was made from lives unchanged.
#ifndef QYCOMPILER_GRAPH_VIEW_H_
#define QYCOMPILER_GRAPH_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_layer_params.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_defs.h"
#include "qycompiler_shape_limits.h"

namespace qycompiler {

struct LayerView;

// One tensor.
struct TensorView {
  std::string name;
  int dims = 0;                      // negative: the shape is unknown
  int shape[MAX_SHAPE_DIMS] = {};    // static (maximum) shape, outermost first
  DATA_TYPE_T data_type = DTYPE_FP32;
  bool is_const = false;             // a coefficient or a constant of the net
  bool has_host_data = false;        // values held on the host
  const void* host_data = nullptr;   // those values, elements of data_type
  uint64_t host_data_size = 0;       // their bytes
  int elem_num = 0;                  // product of the shape; set where has_host_data
  const LayerView* in = nullptr;     // producer; null for net inputs and constants
  std::vector<const LayerView*> outs;  // consumers, each once, in link order
};

// One layer.
struct LayerView {
  std::string name;
  std::string display_name;  // the kind's name without "QYNET_", then its specific op
  layer_param param;         // the layer's description and its kind's record
  std::vector<const TensorView*> ins;
  std::vector<const TensorView*> outs;

  bool is(layer_type t) const { return param.layer_type == t; }
  bool is(CPU_LAYER_TYPE_T op) const {
    return is(QYNET_CPU) && param.layer_param_u.cpu_param.op_type == op;
  }
};

// The graph: its layers in dataflow order, its tensors (each once) and the
// net's input and output tensors. Moves keep every pointer valid; a copy
// would point into the original, so there is none.
struct GraphView {
  GraphView() = default;
  GraphView(GraphView&&) = default;
  GraphView& operator=(GraphView&&) = default;
  GraphView(const GraphView&) = delete;
  GraphView& operator=(const GraphView&) = delete;

  std::vector<LayerView> layers;
  std::vector<TensorView> tensors;
  std::vector<const TensorView*> inputs;
  std::vector<const TensorView*> outputs;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_VIEW_H_
