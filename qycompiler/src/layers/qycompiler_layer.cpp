#include "graph/qycompiler_layer.h"

#include <algorithm>
#include <utility>

#include "backend_entry_shapes.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// ---- binding

const TPUInfo& qycompiler_layer::chip() const {
  QY_ASSERT(net_graph != nullptr, "a layer object is bound to no graph");
  return net_graph->chip();
}

void qycompiler_layer::set_layer_id(int id) {
  ctx = nullptr;
  layer_id = id;
  param = &net_graph->get_layer_param(id);
  net_graph->get_layer_tensor_ids(id, in_tensors, out_tensors);
}

void qycompiler_layer::global_layer_setParam(Context* context, int id) {
  set_layer_id(id);
  ctx = context;
  group_type = GROUP_NORMAL;
}

void qycompiler_layer::local_layer_setParam(void* bdc_node, void* gdma_node, int id,
                                            NetTimeStep* ts, int ts_index, bool d_split,
                                            bool h_split, bool w_split, int* h_top, int* h_bottom,
                                            int* w_left, int* w_right, group_type_t group) {
  bdc_id_node = bdc_node;
  gdma_id_node = gdma_node;
  set_layer_id(id);
  time_step = ts;
  ts_idx = ts_index;
  is_d_split = d_split;
  is_h_split = h_split;
  is_w_split = w_split;
  h_top_ext = h_top;
  h_bottom_ext = h_bottom;
  w_left_ext = w_left;
  w_right_ext = w_right;
  group_type = group;
}

void qycompiler_layer::global_layer_proc_with_param(Context* context, int id) {
  global_layer_setParam(context, id);
  global_layer_proc();
}

void qycompiler_layer::local_layer_proc_with_param(void* bdc_node, void* gdma_node, int id,
                                                   NetTimeStep* ts, int ts_index, bool d_split,
                                                   bool h_split, bool w_split, int* h_top,
                                                   int* h_bottom, int* w_left, int* w_right,
                                                   group_type_t group) {
  local_layer_setParam(bdc_node, gdma_node, id, ts, ts_index, d_split, h_split, w_split, h_top,
                       h_bottom, w_left, w_right, group);
  count_only = false;
  local_layer_proc();
}

// Runs the layer's local code into two scratch command-id nodes and reads
// their cycle counts, without touching the net's own command streams.
int qycompiler_layer::get_local_cycle_count(int id, bool d_split, bool h_split, bool w_split,
                                            int* h_top, int* h_bottom, int* w_left, int* w_right,
                                            NetTimeStep* ts, int ts_index, bool as_difference,
                                            group_type_t group) {
  if (if_set_to_global_layer(id)) return 0;
  QYFunc* func = QYFunc::instance();
  QY_ASSERT(func != nullptr, "no backend is bound");
  cmd_id_node* bdc_node = func->dl_create_cmd_id_node();
  cmd_id_node* gdma_node = func->dl_create_cmd_id_node();
  func->dl_reset_cmd_id(bdc_node);
  func->dl_reset_cmd_id(gdma_node);
  local_layer_setParam(bdc_node, gdma_node, id, ts, ts_index, d_split, h_split, w_split, h_top,
                       h_bottom, w_left, w_right, group);
  count_only = true;
  local_layer_proc();
  const int64_t c1 = static_cast<int64_t>(func->dl_get_cmd_id_cycle(bdc_node));
  const int64_t c2 = static_cast<int64_t>(func->dl_get_cmd_id_cycle(gdma_node));
  const int64_t cycles = as_difference ? c1 - c2 : std::max(c1, c2);
  func->dl_destroy_cmd_id_node(bdc_node);
  func->dl_destroy_cmd_id_node(gdma_node);
  func->dl_qy_stas_reset();
  // The layer object is shared: it keeps nothing of this count, whose
  // nodes are gone and whose slice extents are the caller's scratch arrays.
  bdc_id_node = gdma_id_node = nullptr;
  h_top_ext = h_bottom_ext = w_left_ext = w_right_ext = nullptr;
  return static_cast<int>(cycles);
}

// ---- defaults that read the bound graph

std::string qycompiler_layer::get_specific_op(int id) {
  return net_graph->get_layer_param(id).qylang_flag != 0 ? "{QYLANG}" : "";
}

void qycompiler_layer::get_fix8b_store_mode_info(int id, fix8b_store_mode_layer_info_t* info) {
  if (!chip().has_store_modes()) {
    QYLOG(2) << "It's not for QY7104 chip, why am I called?";
  }
  info->info0 = 0;
  info->info1 = 0;
  info->info2 = 0;
}

// ---- backend entry points by name

void qycompiler_layer::call_global_func(const char* entry_name, void* param_ptr, int param_size) {
  global_func = QYFunc::get_func_ptr(entry_name);
  QY_ASSERT(global_func, "cannot find '%s' in backend", entry_name);
  QY_ASSERT(ctx != nullptr, "layer_id=%d is not bound for global code", layer_id);
  reinterpret_cast<backend_record_entry_fn*>(global_func)(param_ptr, param_size,
                                                          ctx->get_cmd_id_node());
}

void qycompiler_layer::call_local_func(const char* entry_name, void* param_ptr, int param_size) {
  local_func = QYFunc::get_func_ptr(entry_name);
  QY_ASSERT(local_func, "cannot find '%s' in backend", entry_name);
  reinterpret_cast<backend_record_entry_fn*>(local_func)(param_ptr, param_size,
                                                         static_cast<cmd_id_node*>(bdc_id_node));
}

// ---- inference

bool qycompiler_layer::tensor_inference(int id) {
  QYLOG(2) << "layer_id=" << id << " does not support shape inference";
  return false;
}

// Checks the inputs, then runs the class's inference. When the layer reads
// narrow (8- or 16-bit) data, the narrow output types already assigned are
// put back afterwards, so a class's inference cannot widen them.
bool qycompiler_layer::tensor_info_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  int valid = 0;
  bool narrow = false;
  for (const GraphEdge* t : ins) {
    if (t->is_valid()) ++valid;
    // A tensor array's flow orders its operations and holds no data: its
    // type says nothing about the layer's width.
    if (t->is(QYNET_NEURON_FLOW)) continue;
    if (get_type_len(t->get_data_type()) <= 3) narrow = true;
  }
  const layer_type type = net_graph->get_layer_type(id);
  if (type == QYNET_COEFF_LAYER) return true;
  const bool ready =
      type == QYNET_MERGE ? valid > 0 : (!ins.empty() && valid == static_cast<int>(ins.size()));
  if (!ready) {
    QYLOG(4) << "layer_id=" << id << " cannot be inferred currently.\n";
    return false;
  }
  if (type == QYNET_DTYPE_CONVERT) narrow = false;

  std::vector<std::pair<int, DATA_TYPE_T>> kept;
  if (narrow) {
    const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
    for (int i = 0; i < static_cast<int>(outs.size()); ++i) {
      const DATA_TYPE_T dt = outs[i]->get_data_type();
      if (outs[i]->is_neuron() && dt != DTYPE_UNKNOWN && dt != DTYPE_FP32 && dt != DTYPE_INT32) {
        kept.emplace_back(i, dt);
      }
    }
  }
  const bool ok = tensor_inference(id);
  if (!kept.empty()) {
    // The class's inference may have replaced outputs; look them up again.
    const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
    for (const auto& k : kept) {
      if (k.first < static_cast<int>(outs.size()) && outs[k.first]->is_neuron()) {
        outs[k.first]->set_data_type(k.second);
      }
    }
  }
  return ok;
}

bool qycompiler_layer::__assign_all_dtype(GraphNode* node, DATA_TYPE_T dtype) {
  if (!chip().takes_half_floats()) return false;
  if (dtype == DTYPE_UNKNOWN) {
    for (GraphEdge* t : node->get_output_tensors()) t->set_data_type(DTYPE_UNKNOWN);
    return node->shape_infer();
  }
  if (dtype != DTYPE_FP32 && dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return false;
  for (GraphEdge* t : node->get_input_tensors()) t->set_data_type(dtype);
  for (GraphEdge* t : node->get_output_tensors()) t->set_data_type(dtype);
  return true;
}

// ---- helpers

bool qycompiler_layer::is_net_input(int tensor_id) {
  if (net_graph->get_tensor_source_layer(tensor_id) != -1) return false;
  std::shared_ptr<qycompiler_tensor> t = net_graph->get_qycompiler_tensor(tensor_id);
  return t != nullptr && t->is_neuron();
}

bool qycompiler_layer::is_net_output(int tensor_id) {
  return net_graph->is_output_tensor(tensor_id);
}

int qycompiler_layer::get_local_buffer_addr() {
  if (count_only || param->imm_buffer_flag == 0) return -1;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = layer_id;
  key.is_layer_imm = 1;
  return time_step->get_mem_buffer_value(&key).local_mem_offset;
}

int get_tensor_local_size(const TPUInfo& chip, const int* nchw, int type_len, STORE_MODE_T mode,
                          bool align) {
  int n = nchw[0];
  if (mode == STORE_MODE_4N && type_len == 1) n = ceiling_func(n, 4) * 4;
  if (mode == STORE_MODE_2N && type_len == 2) n = ceiling_func(n, 2) * 2;
  const int c_per_lane = ceiling_func(nchw[1], chip.get_npu_num());
  int hw = nchw[2] * nchw[3];
  if (align) {
    const int line = chip.get_eu_num(DTYPE_FP32) * 4 / type_len;
    hw = ceiling_func(hw, line) * line;
  }
  return n * c_per_lane * hw * type_len;
}

int get_real_slice(int full, int index, int slice) {
  if (index < 0) return std::min(full, index + slice);
  if (index + slice > full) return full - index;
  return slice;
}

int64_t global_tensor_length(const local_tensor_spec* spec) {
  // The descriptor holds eight entries: a larger count is not a shape.
  QY_ASSERT(spec->dims <= 8, "tensor descriptor with %d dims", spec->dims);
  int64_t length = 1;
  for (int i = 0; i < spec->dims; ++i) length *= spec->shape[i];
  return length;
}

}  // namespace qycompiler
