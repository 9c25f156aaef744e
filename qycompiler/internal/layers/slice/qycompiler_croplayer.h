// CROP: removes rows at the front and at the back of n, c, h and w.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CROPLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CROPLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_croplayer : public qycompiler_layer {
 public:
  qycompiler_croplayer() = default;
  ~qycompiler_croplayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CROP"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T dtype, int in_offset, int out_offset, int* in_shape,
                                   int* out_shape, int off_n, int off_c, int off_h, int off_w,
                                   void* cmd_buf) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CROPLAYER_H_
