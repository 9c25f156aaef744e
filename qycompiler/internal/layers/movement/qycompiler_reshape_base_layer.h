// Common base of the reshape-like layers (RESHAPE, EXPAND_DIM, SQUEEZE_DIM,
// SHAPE_ASSIGN): always global, and normally their output shares the
// input's memory, so they move no data.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RESHAPE_BASE_LAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RESHAPE_BASE_LAYER_H_

#include <functional>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_reshape_base_layer : public virtual qycompiler_layer {
 public:
  qycompiler_reshape_base_layer() = default;
  ~qycompiler_reshape_base_layer() override = default;

  bool is_reshape_layer(int layer_id) override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_share_mem_layer(int layer_id) override;
  void global_layer_proc() override;
  // A scratch buffer of input 0's size, for the QY7104 store-mode copies.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  // QY7104 store modes: a changed element count frees both sides, an equal
  // batch lets the output follow the input.
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;

 protected:
  // Inference of the layers that add or remove unit dimensions: a shape
  // tensor is handed to the host form `shape_type`; otherwise the output
  // copies the input's record with the dimensions `regroup` gives (it
  // returns their count), and a coefficient input (any compile-time
  // constant with `any_constant`) makes the layer a constant of its own.
  bool infer_unit_dims(int layer_id, layer_type shape_type, const char* what,
                       const std::function<int(const int* shape, int dims, int* out)>& regroup,
                       bool any_constant = false);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RESHAPE_BASE_LAYER_H_
