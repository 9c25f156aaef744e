// CONCAT: joins its inputs along one axis. The chip classes supply the
// local hook and the global commands.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONCATLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONCATLAYER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_concatlayer : public virtual qycompiler_layer {
 public:
  qycompiler_concatlayer() = default;
  ~qycompiler_concatlayer() override = default;

  virtual void qytpu_forward_local() = 0;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CONCAT"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override;
  bool tensor_inference(int layer_id) override;
  bool may_support_reorder(int layer_id) override { return true; }
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;

  // Filled by local_layer_proc for the hook; the arrays hold data only
  // while the hook runs.
  int32_t input_num = 0;
  DATA_TYPE_T input_dtype = DTYPE_FP32;
  std::vector<int32_t> input_offsets;
  int32_t output_offset = 0;
  std::vector<std::array<int32_t, 4>> input_shapes;
  std::array<int32_t, 4> output_shape = {0, 0, 0, 0};
  std::vector<int32_t> input_concat_way;
  std::vector<int32_t> depth_slices;  // the output's at index input_num
  int32_t concat_axis = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONCATLAYER_H_
