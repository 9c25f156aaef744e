// Base of the layer classes: one shared object per layer kind answers the
// per-type questions of any layer of that kind, asked by layer id.
//
// Only the questions the graph itself asks are declared so far; the binding
// to the net graph, code generation and slicing rules join this class with
// the net graph facade.
#ifndef QYCOMPILER_LAYER_H_
#define QYCOMPILER_LAYER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layers/qycompiler_layer_type.h"
#include "qycompiler_defs.h"

namespace qycompiler {

class GraphNode;

class qycompiler_layer {
 public:
  qycompiler_layer() = default;
  virtual ~qycompiler_layer() = default;

  virtual std::string get_layer_name(int layer_id) const { return "qycompiler_layer"; }
  // True: the layer must run as a global layer.
  virtual bool if_set_to_global_layer(int layer_id) = 0;
  virtual bool must_dynamic_run(int layer_id) const { return false; }
  virtual bool output_shape_is_dynamic(int layer_id) const { return false; }
  // Bytes of local scratch memory.
  virtual int get_local_buffer_size(int layer_id, const int** input_slice_shapes) { return 0; }
  virtual bool local_layer_input_l2mem(int layer_id, int input_index) const { return false; }
  virtual bool can_merge_relu(int layer_id, float relu_upper_limit) { return false; }
  // Suffix of display names.
  virtual std::string get_specific_op(int layer_id) { return ""; }
  virtual bool can_merge_mulshift(int layer_id) { return false; }
  virtual bool may_support_reorder(int layer_id) { return false; }
  virtual bool is_reshape_layer(int layer_id) { return false; }
  virtual bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                            const std::map<std::string, DATA_TYPE_T>& dtypes) {
    return __assign_all_dtype(node, dtype);
  }
  // True when the output shapes and types were inferred.
  virtual bool tensor_inference(int layer_id);

  // The gate through which every shape inference of a layer runs.
  bool tensor_info_inference(int layer_id);
  bool __assign_all_dtype(GraphNode* node, DATA_TYPE_T dtype);

  // The object serving a layer kind; empty for a value outside the table.
  static std::shared_ptr<qycompiler_layer> get_qycompiler_layer(int type);

  // One object per layer_type value, indexed by the value.
  static std::vector<std::shared_ptr<qycompiler_layer>> qycompiler_layers_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_H_
