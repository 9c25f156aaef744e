// NMS: non-maximum suppression. The number of kept boxes is known only at
// run time, so the layer always lands in a dynamic subnet; no static chip
// form exists.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_NMSLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_NMSLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_nmslayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_NMS"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
  // The output is left for run time.
  bool tensor_inference(int layer_id) override { return false; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_NMSLAYER_H_
