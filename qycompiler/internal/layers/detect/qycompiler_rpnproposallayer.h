// RPN: region-proposal generation, a QY7104 global kernel. The proposal
// count is known only at run time; the chip classes register the layer.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RPNPROPOSALLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RPNPROPOSALLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_rpnproposallayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_RPN"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
  bool get_h_w_dynamic(int layer_id) override { return false; }
  // Static placeholder outputs [N, 5, 1, 1].
  bool tensor_inference(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RPNPROPOSALLAYER_H_
