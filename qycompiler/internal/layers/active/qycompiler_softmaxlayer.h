// SOFTMAX: a softmax (or log-softmax) over a range of axes of one input,
// always producing FP32. The chip classes generate the commands; this class
// gives the shape rule, the slicing and store-mode answers, the global
// scratch of 4N input and the members of a local execution.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SOFTMAXLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SOFTMAXLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_softmaxlayer : public virtual qycompiler_layer {
 public:
  qycompiler_softmaxlayer() = default;
  ~qycompiler_softmaxlayer() override = default;

  virtual void qytpu_forward_local() = 0;
  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SOFTMAX"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // The reduced range is never cut into sections.
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;
  bool may_support_reorder(int layer_id) override;

  // Filled by local_layer_proc for the hook.
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t buffer_offset = 0;  // 0 when there is none
  int32_t n = 0;              // slice of input 0
  int32_t c = 0;              // whole channel extent
  int32_t h = 0;
  int32_t w = 0;
  DATA_TYPE_T dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SOFTMAXLAYER_H_
