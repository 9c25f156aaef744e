// MULTI_MASKED_SELECT: one mask applied to several data inputs at once
// (inputs 0 to k-1 data, input k the mask, output i of input i). The
// outputs are dynamic; the class sizes the chip kernel's global scratch
// memory; only chip classes generate code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MULTIMASKEDSELECTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MULTIMASKEDSELECTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_multimaskedselectlayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_MULTI_MASKED_SELECT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MULTIMASKEDSELECTLAYER_H_
