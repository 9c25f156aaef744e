// WHERE_SQUEEZE_GATHER: gathers from one or more data tensors the elements
// a mask selects and packs them. With O outputs, inputs 0 .. O - 1 are the
// data (input i feeds output i) and input O is the mask. The output sizes
// depend on the data: the layer runs only through the dynamic-run IR.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_WHERE_SQUEEZE_GATHERLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_WHERE_SQUEEZE_GATHERLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_where_squeeze_gatherlayer : public virtual qycompiler_layer {
 public:
  qycompiler_where_squeeze_gatherlayer() = default;
  ~qycompiler_where_squeeze_gatherlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_WHERE_SQUEEZE_GATHER"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_WHERE_SQUEEZE_GATHERLAYER_H_
