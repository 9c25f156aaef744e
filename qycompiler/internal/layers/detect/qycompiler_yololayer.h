// YOLO: the region activation of one feature map (sigmoid and optionally a
// softmax per anchor). It prepares a local execution for the chip classes
// but runs globally unless a chip class says otherwise.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_YOLOLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_YOLOLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_yololayer : public qycompiler_layer {
 public:
  qycompiler_yololayer() = default;
  ~qycompiler_yololayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_YOLO"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  virtual void qytpu_forward_local() = 0;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int32_t input_dtype = 0;
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t buffer_offset = 0;           // 0: no work buffer, or counting only
  int32_t n = 0, c = 0, h = 0, w = 0;  // n, h, w: the slice; c whole
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_YOLOLAYER_H_
