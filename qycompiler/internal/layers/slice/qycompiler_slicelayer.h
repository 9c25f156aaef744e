// SLICE: a block of the data input whose start and size per axis come from
// two host-side inputs (begin, size); a mask bit keeps an axis whole. Global
// only; the chip classes supply the command generation and scratch size.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SLICELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SLICELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_slicelayer : public virtual qycompiler_layer {
 public:
  qycompiler_slicelayer() = default;
  ~qycompiler_slicelayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override = 0;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SLICE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool need_alloc_global_memory(int tensor_id) override { return true; }
  bool tensor_inference(int layer_id) override;
  bool may_support_reorder(int layer_id) override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SLICELAYER_H_
