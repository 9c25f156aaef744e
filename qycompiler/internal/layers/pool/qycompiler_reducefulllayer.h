// REDUCE_FULL: reduction over a list of axes. Shape inference, host folds,
// retyping into a shape reduction; local code through the chip's hook.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_REDUCEFULLLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_REDUCEFULLLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_layer_params.h"

namespace qycompiler {

class NetGraph;

// A reduction whose kept and reduced axes alternate past what the chip
// reduces at once is built as reductions of groups of its axes; the tensors
// between them carry this mark in their names.
inline constexpr char kReducePartMark[] = "$reduce_part";
inline bool is_reduce_part(const std::string& tensor_name) {
  return tensor_name.find(kReducePartMark) != std::string::npos;
}

// The axis count of the record, 0 for "every axis"; more than 8 is fatal.
int reduce_full_axis_count(const reduce_full_layer_param& r, int layer_id);
// The inference of REDUCE_FULL layers, shared with the general-layer rows
// that serve them on some chips.
void reduce_full_layer_inference(NetGraph* net, int layer_id);

class qycompiler_reducefulllayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_REDUCE_FULL"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override;
  bool may_support_reorder(int layer_id) override;
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_dtype = 0;
  int input_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;  // 0: no work buffer
  int input_shape[4] = {0, 0, 0, 0};
};

// REDUCTION: the framework-style reduction; it answers the grouping
// questions but generates no code.
class qycompiler_reductionlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_REDUCTION"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_REDUCEFULLLAYER_H_
