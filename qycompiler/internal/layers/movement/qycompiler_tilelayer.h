// TILE: repeats the input along each axis by a per-axis count, fixed in the
// record or read from a second input at compile time. Small tiles of shape
// tensors become shape tiles and tiles of constants are folded. The chip
// class generates the code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TILELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TILELAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class NetGraph;

// Shape inference of a tile, shared with the general layer: the counts from
// the record or from input 1 (the record keeps its own), a small tile of a
// shape tensor turned into a shape tile, the tiled output and its host
// values, folded into a constant when input 0 is one. The general layer
// makes shape tiles in block order only and tiles host values of FP32 and
// INT32 data only.
void infer_tile(NetGraph* net, int layer_id, bool general_layer);

class qycompiler_tilelayer : public qycompiler_layer {
 public:
  qycompiler_tilelayer() = default;
  ~qycompiler_tilelayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_TILE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // A group holding a tile is never split in d, h or w.
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;
  virtual void qytpu_forward_local() = 0;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t input_shape[8] = {};  // entries 0, 2 and 3: the n, h and w slices
  int32_t input_dims = 0;
  int32_t input_dtype = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TILELAYER_H_
