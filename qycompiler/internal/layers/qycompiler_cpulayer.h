// The layer class of QYNET_CPU layers: operators that the host CPU runs
// through the CPU-operator library. At compile time the library infers the
// outputs (and their values, when every input is known); the layer is
// global-only and generates no chip commands.
#ifndef QYCOMPILER_CPULAYER_H_
#define QYCOMPILER_CPULAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class Graph;
class GraphNode;

class qycompiler_cpulayer : public qycompiler_layer {
 public:
  qycompiler_cpulayer() = default;
  ~qycompiler_cpulayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CPU"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override;
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // Folds constant inputs into the parameter block; false: the library must
  // not be asked for the output shapes.
  bool pre_infer(GraphNode* layer);
};

// A GATHER of one element of a one-dimensional shape tensor by a constant
// index becomes a SHAPE_SLICE layer, which the chip runs itself. False when
// the layer does not qualify; it is then left as it was.
bool infer_cpu_gather(GraphNode* layer, Graph* graph);

}  // namespace qycompiler

#endif  // QYCOMPILER_CPULAYER_H_
