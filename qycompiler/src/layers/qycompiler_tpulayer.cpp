#include "layers/qycompiler_tpulayer.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

// TPU layers keep their operator record in the CPU-layer layout.
const cpu_layer_param& tpu_param(const GraphNode* l) { return l->param.layer_param_u.cpu_param; }

// Offsets are 32-bit values; the records widen them without sign.
uint64_t widen(int value) { return static_cast<uint64_t>(static_cast<uint32_t>(value)); }

}  // namespace

tpu_layer_def_t* qycompiler_tpulayer::def(int id) const {
  GraphNode* l = net_graph->get_layer_by_id(id);
  QY_ASSERT(l != nullptr, "layer_id=%d does not exist", id);
  const int32_t op_type = tpu_param(l).op_type;
  QY_ASSERT(_def_map.count(op_type), "TPU layer op_type=%d is not registered, layer_id=%d", op_type,
            id);
  tpu_layer_def_t* d = _def_map.at(op_type);
  QY_ASSERT(d->descriptor != nullptr, "TPU layer op_type=%d has no descriptor", op_type);
  d->descriptor->set_layer(l);
  return d;
}

void qycompiler_tpulayer::load_sub_layers(void* handle) {
  auto reg = reinterpret_cast<register_tpu_layers_fn_t>(dlsym(handle, "register_tpu_layers"));
  if (reg == nullptr) return;
  int32_t count = 0;
  tpu_layer_def_t* defs = reg(&count);
  QY_ASSERT(count >= 0 && (count == 0 || defs != nullptr),
            "register_tpu_layers returned %d definitions at %p", count, static_cast<void*>(defs));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t op = defs[i].op_type;
    if (_def_map.count(op) != 0) {
      QYLOG(2) << "duplicated op_type=" << op << " the new one will be ignored";
      continue;
    }
    QYLOG(3) << "TPU layer op_type=" << op << " is registered";
    _def_map[op] = &defs[i];
  }
  set_id_node_fn = reinterpret_cast<qy_id_node_fn_t>(dlsym(handle, "qy_set_id_node"));
  if (set_id_node_fn == nullptr) {
    QYLOG(0) << "cannot find qy_set_id_node function!"
             << "\n";
    exit(-1);
  }
  get_id_node_fn = reinterpret_cast<qy_id_node_fn_t>(dlsym(handle, "qy_get_id_node"));
  if (get_id_node_fn == nullptr) {
    QYLOG(0) << "cannot find qy_get_id_node function!"
             << "\n";
    exit(-1);
  }
}

// ---- questions forwarded to the plug-in

bool qycompiler_tpulayer::has_local_layer(int id) const { return def(id)->local_fn != nullptr; }
bool qycompiler_tpulayer::has_global_layer(int id) const { return def(id)->global_fn != nullptr; }

std::string qycompiler_tpulayer::get_specific_op(int id) {
  return "(" + def(id)->descriptor->op_name() + ")";
}

bool qycompiler_tpulayer::need_alloc_global_memory(int tensor_id) {
  const GraphEdge* t = net_graph->get_tensor_by_id(tensor_id);
  return t != nullptr && (t->is_neuron() || t->is_coeff());
}

void qycompiler_tpulayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info.size = def(id)->descriptor->global_buffer_size();
  info.size2 = 0;
  info.use_arm_reserved = false;
}

int qycompiler_tpulayer::get_local_buffer_size(int id, const int** input_slice_shapes) {
  LayerDescriptor* d = def(id)->descriptor;
  return d->local_buffer_size(input_slice_shapes,
                              static_cast<int32_t>(net_graph->get_layer_input_tensors(id).size()));
}

bool qycompiler_tpulayer::allow_data_split(int id, int dim) {
  return def(id)->descriptor->allow_data_split(id, dim);
}
int qycompiler_tpulayer::backward_hslice(int id, int out_slice, int) {
  return def(id)->descriptor->backward_hslice(out_slice);
}
int qycompiler_tpulayer::backward_wslice(int id, int out_slice, int) {
  return def(id)->descriptor->backward_wslice(out_slice);
}
int qycompiler_tpulayer::backward_hidx(int id, int v) {
  return def(id)->descriptor->backward_hidx(v);
}
int qycompiler_tpulayer::backward_widx(int id, int v) {
  return def(id)->descriptor->backward_widx(v);
}
int qycompiler_tpulayer::backward_kh(int id, int v) { return def(id)->descriptor->backward_kh(v); }
int qycompiler_tpulayer::backward_stride_h(int id, int v) {
  return def(id)->descriptor->backward_stride_h(v);
}
int qycompiler_tpulayer::backward_up_pad_h(int id, int v) {
  return def(id)->descriptor->backward_up_pad_h(v);
}
int qycompiler_tpulayer::backward_down_pad_h(int id, int v) {
  return def(id)->descriptor->backward_down_pad_h(v);
}
int qycompiler_tpulayer::forward_height(int id, int v) {
  return def(id)->descriptor->forward_height(v);
}
bool qycompiler_tpulayer::get_layer_inplace(int id, DATA_TYPE_T dtype) {
  return def(id)->descriptor->get_layer_inplace(dtype);
}
bool qycompiler_tpulayer::can_merge_relu(int id, float limit) {
  return def(id)->descriptor->can_merge_relu(limit);
}
bool qycompiler_tpulayer::local_layer_input_l2mem(int id, int input_index) const {
  return def(id)->descriptor->local_input_l2mem(input_index);
}
bool qycompiler_tpulayer::if_set_to_global_layer(int id) {
  return def(id)->descriptor->if_set_to_global_layer();
}
bool qycompiler_tpulayer::must_dynamic_run(int id) const {
  return def(id)->descriptor->must_dynamic_run();
}
bool qycompiler_tpulayer::output_shape_is_dynamic(int id) const {
  return def(id)->descriptor->output_shape_is_dynamic();
}
bool qycompiler_tpulayer::can_merge_mulshift(int id) {
  return def(id)->descriptor->can_merge_mulshift();
}
bool qycompiler_tpulayer::get_h_w_dynamic(int id) { return def(id)->descriptor->get_h_w_dynamic(); }
bool qycompiler_tpulayer::is_reshape_layer(int id) {
  return def(id)->descriptor->is_reshape_layer();
}
bool qycompiler_tpulayer::is_share_mem_layer(int id) {
  return def(id)->descriptor->is_share_mem_layer();
}
bool qycompiler_tpulayer::is_backslice_optimize_support_layer(int id) {
  return def(id)->descriptor->is_backslice_optimize_support_layer();
}

// ---- tensor records

void qycompiler_tpulayer::fill_tpu_tensor(std::vector<tpu_tensor_t>& inputs,
                                          std::vector<tpu_tensor_t>& outputs, GraphNode* layer,
                                          bool use_dynamic_shape, bool local) {
  auto fill = [&](const GraphEdge* t, bool is_input, int index) {
    tpu_tensor_t r;
    memset(&r, 0, sizeof(r));
    const TENSOR_TYPE_T type = t->get_type();
    r.tensor_type = static_cast<uint8_t>(type);
    r.dtype = static_cast<uint8_t>(t->get_data_type());
    if (!t->is_valid()) return r;
    if (is_NEURON(type) || is_COEFF(type)) {
      if (!local) {
        r.addr = t->get_globalmem_addr(nullptr);
      } else if (is_input && local_layer_input_l2mem(layer->get_id(), index)) {
        r.addr = widen(time_step->get_l2_buffer_locate(t->get_id(), ts_idx).first);
      } else {
        r.addr = widen(time_step->get_mem_buffer_offset(t->get_id(), ts_idx));
      }
    } else if (type == QYNET_NEURON_SHAPE) {
      r.host_data = t->get_hostmem_addr(true);
    }
    const int dims = t->get_dim(r.shape, 0, use_dynamic_shape);
    r.dims = dims > 0 ? static_cast<uint32_t>(dims) : 0;
    memcpy(r.slice_shape, r.shape, sizeof(int32_t) * r.dims);
    r.store_mode = static_cast<uint8_t>(t->param.global_store_mode);
    r.elem_num = use_dynamic_shape ? t->param.elem_num_dyn : t->param.reshape_elem_num;
    r.slice_offset[0] = t->param.n_idx;
    r.slice_shape[0] = t->param.n_slice;
    r.slice_offset[2] = t->param.h_idx;
    r.slice_shape[2] = t->param.h_slice;
    r.slice_offset[3] = t->param.w_idx;
    r.slice_shape[3] = t->param.w_slice;
    return r;
  };
  inputs.clear();
  outputs.clear();
  for (size_t i = 0; i < layer->ins.size(); ++i) {
    inputs.push_back(fill(layer->ins[i], true, static_cast<int>(i)));
  }
  for (size_t i = 0; i < layer->outs.size(); ++i) {
    outputs.push_back(fill(layer->outs[i], false, static_cast<int>(i)));
  }
}

// ---- inference and code

bool qycompiler_tpulayer::tensor_inference(int id) {
  tpu_layer_def_t* d = def(id);
  GraphNode* l = net_graph->get_layer_by_id(id);
  for (size_t i = 0; i < l->ins.size(); ++i) {
    const TENSOR_TYPE_T want = d->descriptor->input_tensor_type(static_cast<int32_t>(i));
    GraphEdge* in = l->ins[i];
    if (in->get_type() == want) continue;
    if (want == QYNET_NEURON_SHAPE) {
      net_graph->insert_device2host_layer_for_input(in, id);
    } else if (is_NEURON(want) || is_COEFF(want)) {
      net_graph->insert_host2device_layer_for_input(in, id);
    } else {
      QYLOG(0) << "input_type=" << want << " is not supported!";
      QY_ASSERT(0);
    }
  }
  const int32_t op = tpu_param(l).op_type;
  if (d->shape_infer_fn == nullptr) {
    QYLOG(2) << "no shape infer func found:"
             << " layer_id=" << id << " op_type=" << op;
    return false;
  }
  std::vector<tpu_tensor_t> ins, outs;
  fill_tpu_tensor(ins, outs, l, false, false);
  const int32_t r = d->shape_infer_fn(tpu_param(l).param, tpu_param(l).param_size, ins.data(),
                                      static_cast<int32_t>(ins.size()), outs.data(),
                                      static_cast<int32_t>(outs.size()));
  if (r < 0) {
    QYLOG(2) << "call shape infer func failed:"
             << " layer_id=" << id << " op_type=" << op << " result=" << r;
    return false;
  }
  for (size_t j = 0; j < outs.size(); ++j) {
    GraphEdge* out = l->outs[j];
    out->set_type(static_cast<TENSOR_TYPE_T>(outs[j].tensor_type));
    out->set_data_type(static_cast<DATA_TYPE_T>(outs[j].dtype));
    // More than seven dimensions is refused by set_shape before it reads.
    out->set_shape(outs[j].shape, static_cast<int>(outs[j].dims));
  }
  return true;
}

void qycompiler_tpulayer::global_layer_proc() {
  tpu_layer_def_t* d = def(layer_id);
  GraphNode* l = net_graph->get_layer_by_id(layer_id);
  const int32_t op = tpu_param(l).op_type;
  if (d->global_fn == nullptr) {
    // Compiling on without the operator would make a model that lacks it.
    QY_FATAL_NO_TRACE("no global func found: layer_id=%d op_type=%d layer=%s", layer_id, op,
                      l->name.c_str());
  }
  std::vector<tpu_tensor_t> ins, outs;
  fill_tpu_tensor(ins, outs, l, true, false);
  void* node = ctx != nullptr ? static_cast<void*>(ctx->get_cmd_id_node()) : nullptr;
  set_id_node_fn(node);
  const int32_t r =
      d->global_fn(tpu_param(l).param, tpu_param(l).param_size, ins.data(),
                   static_cast<int32_t>(ins.size()), param->global_buffer_addr,
                   param->global_buffer_size, outs.data(), static_cast<int32_t>(outs.size()));
  get_id_node_fn(node);
  if (r < 0) {
    QYLOG(0) << "call global func failed:"
             << " layer_id=" << layer_id << " op_type=" << op << " result=" << r;
    exit(-1);
  }
}

void qycompiler_tpulayer::local_layer_proc() {
  tpu_layer_def_t* d = def(layer_id);
  GraphNode* l = net_graph->get_layer_by_id(layer_id);
  const int32_t op = tpu_param(l).op_type;
  if (d->local_fn == nullptr) {
    QY_FATAL_NO_TRACE("no local func found: layer_id=%d op_type=%d layer=%s", layer_id, op,
                      l->name.c_str());
  }
  std::vector<tpu_tensor_t> ins, outs;
  fill_tpu_tensor(ins, outs, l, !count_only, true);
  int buffer_offset = -1, buffer_size = 0;
  if (!count_only && param->imm_buffer_flag != 0) {
    mem_buffer_key key;
    key.start_ts = ts_idx;
    key.id = layer_id;
    key.is_layer_imm = 1;
    const mem_buffer_value& v = time_step->get_mem_buffer_value(&key);
    buffer_offset = v.local_mem_offset;
    buffer_size = v.local_mem_size;
  }
  void* node = bdc_id_node;
  set_id_node_fn(node);
  const int32_t r = d->local_fn(tpu_param(l).param, tpu_param(l).param_size, ins.data(),
                                static_cast<int32_t>(ins.size()), widen(buffer_offset),
                                widen(buffer_size), outs.data(), static_cast<int32_t>(outs.size()));
  get_id_node_fn(node);
  if (r < 0) {
    QYLOG(0) << "call local func failed:"
             << " layer_id=" << layer_id << " op_type=" << op << " result=" << r;
    exit(-1);
  }
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_tpuLayer() {
  return std::make_shared<qycompiler_tpulayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_TPU, Creator_qycompiler_tpuLayer);

}  // namespace qycompiler
