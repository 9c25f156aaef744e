// PERMUTE: transposes a 4-D tensor by a fixed order; its output shape is
// set when the layer is built.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_PERMUTELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_PERMUTELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_permutelayer : public qycompiler_layer {
 public:
  qycompiler_permutelayer() = default;
  ~qycompiler_permutelayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_PERMUTE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int in_offset,
                                   int out_offset, int* in_shape, int* out_shape,
                                   void* cmd_buf) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_PERMUTELAYER_H_
