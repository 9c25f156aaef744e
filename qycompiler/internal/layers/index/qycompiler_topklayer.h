// TOPK: the k largest (or smallest) values along one axis and their
// indices; k is fixed in the record or read from a second input at compile
// time. The chip classes generate the code and size the buffers.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TOPKLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TOPKLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_topklayer : public virtual qycompiler_layer {
 public:
  qycompiler_topklayer() = default;
  ~qycompiler_topklayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_TOPK"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
  bool must_dynamic_run(int layer_id) const override { return true; }

 protected:
  // What the chip classes size their global scratch from, for the layer they
  // are bound to here: the FP32 input's element count, the axis extent and k.
  // Other data types, and an axis outside the input, end the compile (`cls`
  // names the class in that line).
  struct topk_extents {
    int64_t count = 0;
    int64_t axis_len = 0;
    int64_t k = 0;
    bool last_axis = false;
  };
  topk_extents topk_global_extents(int layer_id, const char* cls);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TOPKLAYER_H_
