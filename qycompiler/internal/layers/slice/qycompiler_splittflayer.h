// SPLIT_TF: the input cut along one axis into consecutive parts, one per
// output, sized by the record or by a second (host) input. The chip classes
// supply the local hook, the global command generation and whether the
// layer may run inside a group.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SPLITTFLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SPLITTFLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

// split_num stays below it.
constexpr int MAX_SPLIT_OUTPUT_NUM = 8;

class qycompiler_splittflayer : public qycompiler_layer {
 public:
  qycompiler_splittflayer() = default;
  ~qycompiler_splittflayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SPLITTF"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // The split axis itself is never cut into sections.
  bool allow_data_split(int layer_id, int dim) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
  bool may_support_reorder(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;

  virtual void qytpu_forward_local() = 0;

  // Filled by local_layer_proc for the hook.
  int32_t input_offset = 0;
  int32_t* output_offsets = nullptr;  // one per output, valid during the hook only
  int32_t shape[4] = {0};             // n, c, h, w of the input's slice
  DATA_TYPE_T dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SPLITTFLAYER_H_
