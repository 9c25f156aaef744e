// SLICELIKE: the first input cut from index 0 to the extents a reference
// input has on the listed axes. Global only, on every chip.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SLICELIKELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SLICELIKELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class GraphEdge;

class qycompiler_slicelikelayer : public qycompiler_layer {
 public:
  qycompiler_slicelikelayer() = default;
  ~qycompiler_slicelikelayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SLICELIKE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // The 8- and 16-bit kernel of the QY7104 is asked for its scratch size;
  // the request itself stays zero.
  // The extents the slice reads of input 0 (the reference's extents on the
  // listed axes), in 8 dims; returns input 0's dims.
  int slice_window(int layer_id, int* in_shape, int* begin, int* end, int* stride) const;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SLICELIKELAYER_H_
