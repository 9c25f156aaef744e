// Common base of the shape-tensor layers: they run on the host, as global
// layers, and their shape tensors get no device memory.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_BASE_LAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_BASE_LAYER_H_

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_shape_base_layer : public virtual qycompiler_layer {
 public:
  qycompiler_shape_base_layer() = default;
  ~qycompiler_shape_base_layer() override = default;

  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool is_reshape_layer(int layer_id) override { return false; }
  bool need_alloc_global_memory(int tensor_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_BASE_LAYER_H_
