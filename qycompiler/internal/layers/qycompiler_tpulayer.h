// Layers of type QYNET_TPU: operators whose inference, code and slicing
// rules come from plug-in libraries. The object keeps the plug-ins'
// definitions by operator number and forwards every question about a TPU
// layer to the definition of the layer's op_type.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TPULAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TPULAYER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graph/qycompiler_layer.h"
#include "layers/tpu_layer_interface.h"

namespace qycompiler {

class GraphNode;

class qycompiler_tpulayer : public qycompiler_layer {
 public:
  qycompiler_tpulayer() = default;
  ~qycompiler_tpulayer() override = default;

  // The definition of the layer's op_type, its descriptor pointed at the
  // layer; an operator no plug-in registered is fatal.
  tpu_layer_def_t* def(int layer_id) const;
  // Registers the operators of one newly loaded plug-in library.
  void load_sub_layers(void* library_handle) override;

  std::string get_layer_name(int layer_id) const override { return "QYNET_TPU"; }
  bool is_general_layer() const override { return false; }
  bool may_support_reorder(int layer_id) override { return false; }
  bool has_local_layer(int layer_id) const override;
  bool has_global_layer(int layer_id) const override;
  std::string get_specific_op(int layer_id) override;
  bool need_alloc_global_memory(int tensor_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool allow_data_split(int layer_id, int dim) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  int backward_kh(int layer_id, int kh) override;
  int backward_stride_h(int layer_id, int stride_h) override;
  int backward_up_pad_h(int layer_id, int up_pad_h) override;
  int backward_down_pad_h(int layer_id, int down_pad_h) override;
  int forward_height(int layer_id, int in_h) override;
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override;
  bool local_layer_input_l2mem(int layer_id, int input_index) const override;
  bool if_set_to_global_layer(int layer_id) override;
  bool must_dynamic_run(int layer_id) const override;
  bool output_shape_is_dynamic(int layer_id) const override;
  bool can_merge_mulshift(int layer_id) override;
  bool get_h_w_dynamic(int layer_id) override;
  bool is_reshape_layer(int layer_id) override;
  bool is_share_mem_layer(int layer_id) override;
  bool is_backslice_optimize_support_layer(int layer_id) override;

  bool tensor_inference(int layer_id) override;
  void local_layer_proc() override;
  void global_layer_proc() override;

  // One record per input and per output tensor of `layer`, in tensor order.
  void fill_tpu_tensor(std::vector<tpu_tensor_t>& inputs, std::vector<tpu_tensor_t>& outputs,
                       GraphNode* layer, bool use_dynamic_shape, bool local);

  std::map<int32_t, tpu_layer_def_t*> _def_map;  // definitions owned by the plug-ins
  qy_id_node_fn_t set_id_node_fn = nullptr;
  qy_id_node_fn_t get_id_node_fn = nullptr;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TPULAYER_H_
