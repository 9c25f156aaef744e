// SELECT: element-wise choice between two branches by a condition. Local
// code exists only through chip classes; shape conditions turn the layer
// into a SHAPE_SELECT.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SELECTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SELECTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class NetGraph;

// The inference of SELECT layers, shared with the general-layer rows that
// serve SELECT on some chips: retyping, transfers, output and host fold.
bool select_layer_inference(NetGraph* net, int layer_id);

class qycompiler_selectlayer : public qycompiler_layer {
 public:
  qycompiler_selectlayer() = default;
  ~qycompiler_selectlayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SELECT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int cond_offset = 0;
  int true_offset = 0;   // set only for a tensor true branch
  int false_offset = 0;  // set only for a tensor false branch
  int output_offset = 0;
  int cond_dtype = 0;
  int output_dtype = 0;
  int shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SELECTLAYER_H_
