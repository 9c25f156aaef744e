#include "layers/dynamic_layer.h"

#include <algorithm>
#include <type_traits>

#include "backend_entry_shapes.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

namespace {

// The write cursor of a record: in a measuring pass it only advances, so
// the measured length is the written one.
class ir_cursor {
 public:
  ir_cursor(void* buffer, bool measure)
      : base_(static_cast<uint8_t*>(buffer)), measure_(measure || buffer == nullptr) {}
  template <typename T>
  void put(T value) {
    if (!measure_) memcpy(base_ + pos_, &value, sizeof(T));
    pos_ += static_cast<int>(sizeof(T));
  }
  void put_shape(const int32_t* shape, uint8_t dims) {
    for (int i = 0; i < std::min<int>(dims, 8); ++i) put<int32_t>(shape[i]);
  }
  // Where the next byte goes; null while measuring.
  void* here() const { return measure_ ? nullptr : base_ + pos_; }
  void skip(int n) { pos_ += n; }
  int pos() const { return pos_; }

 private:
  uint8_t* base_;
  bool measure_;
  int pos_ = 0;
};

// Dimensions of a tensor for a spec: its own count, at most eight.
uint8_t spec_shape(const GraphEdge* t, int32_t* shape) {
  const int dims = std::min(std::max(t->get_shape_size(), 0), 8);
  for (int i = 0; i < dims; ++i) shape[i] = t->param.shape[i];
  return static_cast<uint8_t>(dims);
}

}  // namespace

uint8_t to_dynamic_tensor_type(TENSOR_TYPE_T type) {
  switch (type) {
    case QYNET_COEFF:
    case QYNET_COEFF_NEURON:
    case QYNET_COEFF_FC:
      return DYNAMIC_IR_COEFF;
    case QYNET_NEURON_SHAPE:
      return DYNAMIC_IR_SHAPE;
    default:
      return DYNAMIC_IR_NEURON;
  }
}

local_tensor_spec global_to_spec(const dynamic_global_tensor_spec& spec) {
  local_tensor_spec out{};
  out.addr = spec.addr;
  out.dtype = spec.dtype;
  out.dims = spec.dims;
  std::copy(spec.shape, spec.shape + std::min<int>(spec.dims, 8), out.shape);
  out.host_data = spec.host_data;
  return out;
}

local_tensor_spec local_to_spec(const dynamic_local_tensor_spec& spec) {
  local_tensor_spec out{};
  out.addr = static_cast<uint32_t>(spec.local_offset);
  out.dtype = spec.dtype;
  out.dims = spec.dims;
  std::copy(spec.shape, spec.shape + std::min<int>(spec.dims, 8), out.shape);
  out.host_data = spec.host_data;
  return out;
}

// ---- packed specs

template <dynamic_layer::IOType io, typename Spec>
int copy_spec_to_buffer(void* buffer, const Spec& s, bool measure) {
  ir_cursor c(buffer, measure);
  c.put<uint8_t>(s.kind);
  c.put<int32_t>(s.id);
  if constexpr (std::is_same<Spec, dynamic_global_tensor_spec>::value) {
    c.put<int32_t>(s.dtype);
    if constexpr (io == dynamic_layer::INPUT) {
      c.put<uint8_t>(s.dims);
      c.put_shape(s.shape, s.dims);
      if (s.kind == DYNAMIC_IR_NEURON) {
        c.put<uint8_t>(s.is_io);
      } else if (s.kind != DYNAMIC_IR_SHAPE) {
        c.put<uint64_t>(s.addr);
      }
    } else {
      c.put<uint64_t>(s.addr);
      if (s.kind == DYNAMIC_IR_NEURON) c.put<uint8_t>(s.is_io);
    }
  } else {
    c.put<int32_t>(s.local_offset);
    if constexpr (io == dynamic_layer::INPUT) {
      if (s.kind != DYNAMIC_IR_NEURON) {
        c.put<int32_t>(s.dtype);
        c.put<uint8_t>(s.dims);
        c.put_shape(s.shape, s.dims);
      }
    } else {
      c.put<int32_t>(s.dtype);
      c.put<uint8_t>(s.consumers);
    }
  }
  return c.pos();
}

template <dynamic_layer::IOType io, typename Spec>
int dynamic_layer::copy_tensors_to_buffer(void* buffer, const Spec* specs, int n, bool measure) {
  ir_cursor c(buffer, measure);
  c.put<int32_t>(n);
  for (int i = 0; i < n; ++i) c.skip(copy_spec_to_buffer<io>(c.here(), specs[i], measure));
  return c.pos();
}

template int copy_spec_to_buffer<dynamic_layer::INPUT>(void*, const dynamic_global_tensor_spec&,
                                                       bool);
template int copy_spec_to_buffer<dynamic_layer::OUTPUT>(void*, const dynamic_global_tensor_spec&,
                                                        bool);
template int copy_spec_to_buffer<dynamic_layer::INPUT>(void*, const dynamic_local_tensor_spec&,
                                                       bool);
template int copy_spec_to_buffer<dynamic_layer::OUTPUT>(void*, const dynamic_local_tensor_spec&,
                                                        bool);
template int dynamic_layer::copy_tensors_to_buffer<dynamic_layer::INPUT>(
    void*, const dynamic_global_tensor_spec*, int, bool);
template int dynamic_layer::copy_tensors_to_buffer<dynamic_layer::OUTPUT>(
    void*, const dynamic_global_tensor_spec*, int, bool);
template int dynamic_layer::copy_tensors_to_buffer<dynamic_layer::INPUT>(
    void*, const dynamic_local_tensor_spec*, int, bool);
template int dynamic_layer::copy_tensors_to_buffer<dynamic_layer::OUTPUT>(
    void*, const dynamic_local_tensor_spec*, int, bool);

// ---- gathering the specs of the bound layer

namespace {

dynamic_global_tensor_spec gather_global(qycompiler_layer& l, int id, bool is_io) {
  const GraphEdge* t = l.net_graph->get_tensor_by_id(id);
  dynamic_global_tensor_spec s;
  s.kind = to_dynamic_tensor_type(t->get_type());
  s.id = id;
  s.is_io = is_io ? 1 : 0;
  s.dtype = t->get_data_type();
  s.addr = l.net_graph->get_tensor_global_mem(id)->address;
  s.dims = spec_shape(t, s.shape);
  s.host_data = t->get_hostmem_addr(true);
  s.elem_num = t->get_elem_num();
  return s;
}

dynamic_local_tensor_spec gather_local(qycompiler_layer& l, int id) {
  const GraphEdge* t = l.net_graph->get_tensor_by_id(id);
  dynamic_local_tensor_spec s;
  s.id = t->get_id();
  s.kind = to_dynamic_tensor_type(t->get_type());
  s.dtype = t->get_data_type();
  s.local_offset = l.time_step->get_mem_buffer_offset(id, l.ts_idx);
  s.dims = spec_shape(t, s.shape);
  s.host_data = t->get_hostmem_addr(true);
  s.elem_num = t->get_elem_num();
  return s;
}

}  // namespace

std::vector<dynamic_global_tensor_spec> dynamic_layer::get_input_global_tensor_specs() {
  std::vector<dynamic_global_tensor_spec> specs;
  for (int id : in_tensors) specs.push_back(gather_global(*this, id, is_net_input(id)));
  return specs;
}

std::vector<dynamic_global_tensor_spec> dynamic_layer::get_output_global_tensor_specs() {
  std::vector<dynamic_global_tensor_spec> specs;
  for (int id : out_tensors) specs.push_back(gather_global(*this, id, is_net_output(id)));
  return specs;
}

std::vector<dynamic_local_tensor_spec> dynamic_layer::get_input_local_tensor_specs() {
  std::vector<dynamic_local_tensor_spec> specs;
  for (int id : in_tensors) specs.push_back(gather_local(*this, id));
  return specs;
}

std::vector<dynamic_local_tensor_spec> dynamic_layer::get_output_local_tensor_specs() {
  std::vector<dynamic_local_tensor_spec> specs;
  for (int id : out_tensors) {
    dynamic_local_tensor_spec s = gather_local(*this, id);
    if (s.local_offset == -1) {
      // Written straight into a local concatenation: use the buffer of the
      // tensor that holds the layer's first output.
      const int first = out_tensors[0];
      const int flag = time_step->get_st_by_localconcatway_flag(first) ? 1 : 0;
      int holder = first, c_offset = 0;
      time_step->get_out_tensor_stwithconcat_info(first, holder, c_offset, flag, net_graph);
      s.local_offset = time_step->get_mem_buffer_offset(holder, ts_idx);
    }
    specs.push_back(s);
  }
  return specs;
}

// ---- records

int dynamic_layer::write_global_tensor_specs(void* buffer, bool measure) {
  ir_cursor c(buffer, measure);
  const std::vector<dynamic_global_tensor_spec> ins = get_input_global_tensor_specs();
  const std::vector<dynamic_global_tensor_spec> outs = get_output_global_tensor_specs();
  c.skip(
      copy_tensors_to_buffer<INPUT>(c.here(), ins.data(), static_cast<int>(ins.size()), measure));
  c.skip(copy_tensors_to_buffer<OUTPUT>(c.here(), outs.data(), static_cast<int>(outs.size()),
                                        measure));
  return c.pos();
}

int dynamic_layer::write_local_tensor_specs(void* buffer, const consumer_map& consumers,
                                            bool measure) {
  ir_cursor c(buffer, measure);
  const std::vector<dynamic_local_tensor_spec> ins = get_input_local_tensor_specs();
  c.skip(
      copy_tensors_to_buffer<INPUT>(c.here(), ins.data(), static_cast<int>(ins.size()), measure));
  std::vector<dynamic_local_tensor_spec> outs = get_output_local_tensor_specs();
  if (!measure) {
    for (dynamic_local_tensor_spec& s : outs) {
      auto it = consumers.find(s.id);
      if (it == consumers.end()) {
        const bool cannot_find_out_tensor_in_consume_map = false;
        QY_ASSERT(cannot_find_out_tensor_in_consume_map);
      }
      // The record keeps one byte: a larger count would be read back wrong.
      QY_ASSERT(it->second >= 0 && it->second <= 255,
                "tensor_id=%d has %d consumers at one time step, the dynamic IR holds at most 255",
                s.id, it->second);
      s.consumers = static_cast<uint8_t>(it->second);
    }
  }
  c.skip(copy_tensors_to_buffer<OUTPUT>(c.here(), outs.data(), static_cast<int>(outs.size()),
                                        measure));
  return c.pos();
}

int dynamic_layer::write_global_ir_impl(void* buffer, bool measure) {
  ir_cursor c(buffer, measure);
  c.skip(write_global_tensor_specs(c.here(), measure));
  c.skip(write_global_ir_param(c.here()));
  return c.pos();
}

int dynamic_layer::write_local_ir_impl(void* buffer, const consumer_map& consumers, bool measure) {
  ir_cursor c(buffer, measure);
  c.skip(write_local_tensor_specs(c.here(), consumers, measure));
  c.skip(write_local_ir_param(c.here()));
  return c.pos();
}

void dynamic_layer::bind_for_ir(int id, NetTimeStep* ts, int ts_index) {
  count_only = false;
  set_layer_id(id);
  time_step = ts;
  ts_idx = ts_index;
}

int dynamic_layer::get_global_ir_length(int id, NetTimeStep* ts) {
  bind_for_ir(id, ts, 0);
  return 8 + write_global_ir_impl(nullptr, true);
}

int dynamic_layer::get_local_ir_length(int id, NetTimeStep* ts, int ts_index) {
  bind_for_ir(id, ts, ts_index);
  return 8 + write_local_ir_impl(nullptr, consumer_map(), true);
}

int dynamic_layer::write_global_ir(int id, NetTimeStep* ts, void* buffer) {
  bind_for_ir(id, ts, 0);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t marker = DYNAMIC_IR_MARKER | static_cast<uint32_t>(global_ir_version());
  memcpy(bytes, &marker, 4);
  const uint32_t length = static_cast<uint32_t>(write_global_ir_impl(bytes + 8, false));
  memcpy(bytes + 4, &length, 4);
  return static_cast<int>(length) + 8;
}

int dynamic_layer::write_local_ir(int id, NetTimeStep* ts, int ts_index, void* buffer,
                                  const consumer_map& consumers) {
  bind_for_ir(id, ts, ts_index);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t marker = DYNAMIC_IR_MARKER | static_cast<uint32_t>(local_ir_version());
  memcpy(bytes, &marker, 4);
  const uint32_t length = static_cast<uint32_t>(write_local_ir_impl(bytes + 8, consumers, false));
  memcpy(bytes + 4, &length, 4);
  return static_cast<int>(length) + 8;
}

int dynamic_layer::write_local_ir_param(void* buffer) {
  QYLOG(0) << "write_local_ir_param"
           << " not implemented for " << get_layer_name(layer_id);
  const bool not_implemented = false;
  QY_ASSERT(not_implemented);
  return 0;
}

// ---- kernels

void dynamic_layer::call_global_func(const char* name, void* param_ptr, int param_size) {
  std::vector<local_tensor_spec> ins, outs;
  for (const dynamic_global_tensor_spec& s : get_input_global_tensor_specs()) {
    ins.push_back(global_to_spec(s));
  }
  for (const dynamic_global_tensor_spec& s : get_output_global_tensor_specs()) {
    outs.push_back(global_to_spec(s));
  }
  call_global_entry(name, param_ptr, param_size, ins, outs);
}

void dynamic_layer::call_global_entry(const char* name, void* param_ptr, int param_size,
                                      std::vector<local_tensor_spec>& ins,
                                      std::vector<local_tensor_spec>& outs) {
  global_func_ = QYFunc::get_func_ptr(name);
  QY_ASSERT(global_func_, "cannot find '%s' in backend", name);
  cmd_id_node* node = ctx != nullptr ? ctx->get_cmd_id_node() : nullptr;
  reinterpret_cast<backend_global_entry_fn*>(global_func_)(param_ptr, param_size, ins.data(),
                                                          outs.data(), node);
}

void dynamic_layer::call_local_func(const char* name, void* param_ptr, int param_size) {
  local_func_ = QYFunc::get_func_ptr(name);
  QY_ASSERT(local_func_, "cannot find '%s' in backend", name);
  local_sec_info sec{};
  if (!in_tensors.empty()) assign_sec_info(sec);
  std::vector<local_tensor_spec> ins, outs;
  for (const dynamic_local_tensor_spec& s : get_input_local_tensor_specs()) {
    ins.push_back(local_to_spec(s));
  }
  for (const dynamic_local_tensor_spec& s : get_output_local_tensor_specs()) {
    outs.push_back(local_to_spec(s));
  }
  reinterpret_cast<backend_local_entry_fn*>(local_func_)(param_ptr, param_size, &sec, ins.data(),
                                                        outs.data(),
                                                        static_cast<cmd_id_node*>(bdc_id_node));
}

void dynamic_layer::assign_sec_info(local_sec_info& info) {
  info.group_type = group_type;
  const tensor_param& a = net_graph->get_tensor_param(in_tensors[0]);
  const layer_type type = net_graph->get_layer_type(layer_id);
  const bool second =
      (type == QYNET_BROADCAST_BINARY || type == QYNET_BINARY_SHIFT) && in_tensors.size() > 1;
  const tensor_param& b = second ? net_graph->get_tensor_param(in_tensors[1]) : a;
  info.n_slice = std::max(a.n_slice, b.n_slice);
  info.d_slice = std::max(a.d_slice, b.d_slice);
  info.h_idx = std::max(a.h_idx, b.h_idx);
  info.h_slice = std::max(a.h_slice, b.h_slice);
  info.w_idx = std::max(a.w_idx, b.w_idx);
  info.w_slice = std::max(a.w_slice, b.w_slice);
  info.is_h_split = is_h_split ? 1 : 0;
  info.is_w_split = is_w_split ? 1 : 0;
  if (out_tensors.empty()) return;
  const tensor_param& o = net_graph->get_tensor_param(out_tensors[0]);
  info.out_n_slice = o.n_slice;
  info.out_h_idx = o.h_idx;
  info.out_h_slice = o.h_slice;
  info.out_w_idx = o.w_idx;
  info.out_w_slice = o.w_slice;
}

}  // namespace qycompiler
