// PAD: pads up to four dims in front and behind, by a constant or a mode;
// the paddings may come from a second input. The chip classes supply the
// hook and the global commands.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_PADLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_PADLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_padlayer : public virtual qycompiler_layer {
 public:
  qycompiler_padlayer() = default;
  ~qycompiler_padlayer() override = default;

  virtual void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int in_offset,
                                   int out_offset, int n, int c, int h, int w, int (*paddings)[2],
                                   int pad_mode, float pad_val, void* cmd_buf) = 0;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_PAD"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool tensor_inference(int layer_id) override;
  bool may_support_reorder(int layer_id) override { return true; }
  bool allow_data_split(int layer_id, int dim) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_PADLAYER_H_
