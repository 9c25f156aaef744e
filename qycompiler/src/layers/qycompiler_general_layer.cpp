#include "layers/qycompiler_general_layer.h"

#include <cstring>
#include <string>
#include <utility>

#include "graph/layer_label.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {
constexpr int QY_SUCCESS = 0;
constexpr uint64_t kNoAddress = ~static_cast<uint64_t>(0);
}  // namespace

qycompiler_general_layer::qycompiler_general_layer(const char* name, const char* local_name,
                                                   const char* global_name,
                                                   general_attr_func_t func)
    : layer_name(name),
      local_func_name(local_name),
      global_func_name(global_name),
      attr_func(std::move(func)) {}

qycompiler_general_layer::~qycompiler_general_layer() = default;

// ---- queries

layer_attr_t qycompiler_general_layer::query(int id, const char* name, int arg,
                                             fix8b_store_mode_layer_info_t* fix8b) {
  layer_attr_t attr;
  attr.fix8b_info = fix8b;
  if (attr_func) attr_func(net_graph, id, arg, &attr, name);
  return attr;
}

std::string qycompiler_general_layer::get_layer_name(int) const { return layer_name; }

bool qycompiler_general_layer::has_local_layer(int) const { return local_state == FUNC_FOUND; }

bool qycompiler_general_layer::has_global_layer(int) const { return global_state == FUNC_FOUND; }

bool qycompiler_general_layer::tensor_inference(int id) {
  QY_ASSERT(attr_func, "general layer %s has no attribute function", layer_name.c_str());
  return query(id, "infer").infer_ok != 0;
}

bool qycompiler_general_layer::can_merge_relu(int id, float limit) {
  // The attribute function reads the limit asked about from the record.
  layer_param& lp = net_graph->get_layer_param(id);
  const float old_limit = lp.relu_upper_limit;
  lp.relu_upper_limit = limit;
  const layer_attr_t attr = query(id, "can_merge_relu");
  net_graph->get_layer_param(id).relu_upper_limit = old_limit;
  return attr.can_merge_relu != 0;
}

bool qycompiler_general_layer::if_set_to_global_layer(int id) {
  if (!has_local_layer(id)) return true;
  return query(id, "force_global_layer").force_global_layer != 0;
}

bool qycompiler_general_layer::if_convert_intop_to_fp32op(int id) {
  return query(id, "convert_intop_to_fp32op").convert_intop_to_fp32op != 0;
}

bool qycompiler_general_layer::may_support_reorder(int id) {
  return query(id, "may_support_reorder").may_support_reorder != 0;
}

bool qycompiler_general_layer::allow_data_split(int id, int dim) {
  return query(id, "allow_data_split", dim).allow_data_split != 0;
}

std::string qycompiler_general_layer::get_specific_op(int id) {
  return query(id, "op_string").op_string + qycompiler_layer::get_specific_op(id);
}

void qycompiler_general_layer::get_fix8b_store_mode_info(int id,
                                                         fix8b_store_mode_layer_info_t* info) {
  qycompiler_layer::get_fix8b_store_mode_info(id, info);
  query(id, "fix8b_store_mode_info", 0, info);
}

// ---- backend binding

void qycompiler_general_layer::backend_init() { init_func(); }

void qycompiler_general_layer::init_func() {
  struct side {
    const std::string& name;
    uint32_t& state;
    kernel_func_t& kernel;
    info_func_t& info;
  };
  side sides[] = {{local_func_name, local_state, local_kernel, local_info_func},
                  {global_func_name, global_state, global_kernel, global_info_func}};
  for (side& s : sides) {
    if (s.state != FUNC_UNRESOLVED) continue;
    s.kernel = nullptr;
    s.info = nullptr;
    void* kernel = QYFunc::get_func_ptr(s.name);
    if (kernel == nullptr) {
      s.state = FUNC_NOT_IMPLEMENTED;
      continue;
    }
    s.kernel = reinterpret_cast<kernel_func_t>(kernel);
    s.info = reinterpret_cast<info_func_t>(QYFunc::get_func_ptr(s.name + "_info"));
    s.state = FUNC_FOUND;
  }
}

// The node goes first where the layer is bound to one: the type alone does
// not say which node of the net has no kernel.
void qycompiler_general_layer::not_implemented(const std::string& kernel_name) const {
  const GraphNode* node = net_graph != nullptr ? net_graph->get_layer_by_id(layer_id) : nullptr;
  const std::string where = node != nullptr ? layer_label(net_graph, node) + ": " : "";
  QY_FATAL_NO_TRACE("%s%s cannot support %s!", where.c_str(), layer_name.c_str(),
                    kernel_name.c_str());
}

// ---- parameters handed to the kernels

void qycompiler_general_layer::__gen_global_params(std::vector<tensor_param>& ins,
                                                   std::vector<tensor_param>& outs) {
  ins.clear();
  outs.clear();
  for (int id : in_tensors) ins.push_back(net_graph->get_tensor_param(id));
  for (int id : out_tensors) outs.push_back(net_graph->get_tensor_param(id));
}

void qycompiler_general_layer::fill_global_buffer_info(buffer_info_t* info,
                                                       std::vector<tensor_param>& ins,
                                                       std::vector<tensor_param>& outs) {
  info->global_buffer_size = 0;
  info->use_arm_reserved = 0;
  info->global_buffer_addr = kNoAddress;
  info->arm_reserved_addr = kNoAddress;
  if (global_info_func == nullptr) return;
  const int status = global_info_func(0, info, ins.data(), static_cast<int>(ins.size()),
                                      outs.data(), static_cast<int>(outs.size()), param);
  if (status == QY_SUCCESS && info->use_arm_reserved != 0) {
    info->arm_reserved_addr = chip().get_arm_reserved_addr();
  }
}

void qycompiler_general_layer::__get_global_buffer_info(buffer_info_t* info) {
  std::vector<tensor_param> ins, outs;
  __gen_global_params(ins, outs);
  fill_global_buffer_info(info, ins, outs);
}

void qycompiler_general_layer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  // Only the records of the asked layer are bound; the rest of the binding stays.
  param = &net_graph->get_layer_param(id);
  in_tensors = net_graph->get_layer_input_tensors(id);
  out_tensors = net_graph->get_layer_output_tensors(id);
  buffer_info_t buffer;
  memset(&buffer, 0, sizeof(buffer));
  __get_global_buffer_info(&buffer);
  info.size = buffer.global_buffer_size;
  info.size2 = 0;
  info.use_arm_reserved = false;
}

int qycompiler_general_layer::get_local_buffer_size(int id, const int** input_slice_shapes) {
  if (local_info_func == nullptr) return 0;
  const std::vector<int> in_ids = net_graph->get_layer_input_tensors(id);
  const std::vector<int> out_ids = net_graph->get_layer_output_tensors(id);
  std::vector<tensor_param> ins, outs;
  for (size_t i = 0; i < in_ids.size(); ++i) {
    if (net_graph->get_tensor_type(in_ids[i]) == QYNET_NEURON_SHAPE) continue;
    tensor_param p = net_graph->get_tensor_param(in_ids[i]);
    const int* s = input_slice_shapes[i];
    p.dims = 4;
    for (int k = 0; k < 4; ++k) p.shape[k] = s[k];
    p.n_idx = 0;
    p.n_slice = s[0];
    p.h_idx = 0;
    p.h_slice = s[2];
    p.w_idx = 0;
    p.w_slice = s[3];
    ins.push_back(std::move(p));
  }
  for (int out_id : out_ids) outs.push_back(net_graph->get_tensor_param(out_id));
  buffer_info_t buffer;
  memset(&buffer, 0, sizeof(buffer));
  // The count is that of the records handed over, shape tensors left out.
  const int status =
      local_info_func(0, &buffer, ins.data(), static_cast<int>(ins.size()), outs.data(),
                      static_cast<int>(outs.size()), &net_graph->get_layer_param(id));
  if (status != QY_SUCCESS) {
    QYLOG(2) << "layer_id=" << id << ", layer_name=" << layer_name
             << " calls local_info_func failed!";
    return 0;
  }
  return static_cast<int>(buffer.local_buffer_size);
}

// ---- code generation

void qycompiler_general_layer::global_layer_proc() {
  if (global_state == FUNC_UNRESOLVED) init_func();
  if (global_state == FUNC_NOT_IMPLEMENTED) not_implemented(global_func_name);
  QY_ASSERT(ctx != nullptr, "layer_id=%d is not bound for global code", layer_id);
  std::vector<tensor_param> ins, outs;
  __gen_global_params(ins, outs);
  buffer_info_t buffer;
  memset(&buffer, 0, sizeof(buffer));
  fill_global_buffer_info(&buffer, ins, outs);
  buffer.global_buffer_addr = param->global_buffer_addr;
  const int status =
      global_kernel(ins.data(), static_cast<int>(ins.size()), outs.data(),
                    static_cast<int>(outs.size()), param, &buffer, ctx->get_cmd_id_node());
  // clang-format off
  QY_ASSERT(status==QY_SUCCESS, "call %s error, code=%d\n", global_func_name.c_str(), status);
  // clang-format on
}

void qycompiler_general_layer::local_layer_proc() {
  if (local_state == FUNC_UNRESOLVED) init_func();
  if (local_state == FUNC_NOT_IMPLEMENTED) not_implemented(local_func_name);
  QY_ASSERT(time_step != nullptr, "layer_id=%d has no time step for local code", layer_id);
  std::vector<tensor_param> ins, outs;
  __gen_global_params(ins, outs);
  for (size_t i = 0; i < ins.size(); ++i) {
    ins[i].local_mem_addr = time_step->get_mem_buffer_offset(in_tensors[i], ts_idx);
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    outs[i].local_mem_addr = time_step->get_mem_buffer_offset(out_tensors[i], ts_idx);
  }
  buffer_info_t buffer;
  memset(&buffer, 0, sizeof(buffer));
  if (count_only) {
    buffer.local_buffer_addr =
        static_cast<uint32_t>((ins.size() + outs.size()) * chip().get_lmem_bank_size());
  } else if (param->imm_buffer_flag != 0) {
    mem_buffer_key key;
    key.start_ts = ts_idx;
    key.id = layer_id;
    key.is_layer_imm = 1;
    buffer.local_buffer_addr =
        static_cast<uint32_t>(time_step->get_mem_buffer_value(&key).local_mem_offset);
  }
  buffer.gdma_id_node = gdma_id_node;
  buffer.group_type = static_cast<uint32_t>(group_type);
  const int status = local_kernel(ins.data(), static_cast<int>(ins.size()), outs.data(),
                                  static_cast<int>(outs.size()), param, &buffer, bdc_id_node);
  // clang-format off
  QY_ASSERT(status==QY_SUCCESS, "call %s error, code=%d\n", local_func_name.c_str(), status);
  // clang-format on
}

}  // namespace qycompiler
