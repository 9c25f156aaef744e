// TRANSPOSE: permutes the axes by an order fixed in the record or read from
// a second input at compile time; constants are permuted on the host and
// folded. The chip class generates the code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TRANSPOSELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TRANSPOSELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class NetGraph;

// Shape inference of a transpose, shared with the general layer: the order
// from the record or from input 1 (then written to the record), the
// permuted output and, for input host data, the permuted values (of 32-bit
// data only with words_only), folded into a constant when input 0 is one.
void infer_transpose(NetGraph* net, int layer_id, bool words_only);

class qycompiler_transposelayer : public virtual qycompiler_layer {
 public:
  qycompiler_transposelayer() = default;
  ~qycompiler_transposelayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_TRANSPOSE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TRANSPOSELAYER_H_
