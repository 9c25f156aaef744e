// Second base of the layer classes that run in dynamic (run-time shape)
// subnets on the QY7104X and Corvid2: writes a class's layer record of the
// dynamic-run IR, measuring it first with the same code, and calls the
// backend's dynamic kernels with tensor and slice descriptors.
//
// A concrete class derives from a generic operator layer and from this one;
// both inherit qycompiler_layer virtually, so they share one binding.
#ifndef QYCOMPILER_LAYERS_DYNAMIC_LAYER_H_
#define QYCOMPILER_LAYERS_DYNAMIC_LAYER_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "dynamic_layer_ir.h"
#include "graph/qycompiler_layer.h"

namespace qycompiler {

// Working record of one tensor of a global layer.
struct dynamic_global_tensor_spec {
  uint8_t kind = 0;  // dynamic_ir_tensor_kind
  int32_t id = -1;
  int32_t dtype = 0;
  uint64_t addr = 0;
  uint8_t dims = 0;
  int32_t shape[8] = {};
  uint8_t is_io = 0;  // net input (input specs) or net output (output specs)
  void* host_data = nullptr;
  int32_t elem_num = 0;
};

// Working record of one tensor of a local layer at one time step.
struct dynamic_local_tensor_spec {
  uint8_t kind = 0;
  int32_t id = -1;
  int32_t dtype = 0;
  int32_t local_offset = -1;
  uint8_t dims = 0;
  int32_t shape[8] = {};
  uint8_t consumers = 0;  // output specs: consumers at this time step
  void* host_data = nullptr;
  int32_t elem_num = 0;
};

// The IR kind of a tensor: coefficient, shape or (everything else) neuron.
uint8_t to_dynamic_tensor_type(TENSOR_TYPE_T type);
local_tensor_spec global_to_spec(const dynamic_global_tensor_spec& spec);
local_tensor_spec local_to_spec(const dynamic_local_tensor_spec& spec);

class dynamic_layer : public virtual qycompiler_layer {
 public:
  enum IOType { INPUT = 0, OUTPUT = 1 };
  // Output tensor id -> its consumers at the time step being written.
  using consumer_map = std::map<int, int>;

  dynamic_layer() = default;
  ~dynamic_layer() override = default;

  // Versions go into bits 28-31 of the marker: return them shifted.
  virtual int global_ir_version() { return 0; }
  virtual int local_ir_version() { return 0; }
  virtual int get_fw_layer_type() const = 0;
  // Parameter writers: with a null buffer they only return the block's length.
  virtual int write_global_ir_param(void* buffer) = 0;
  virtual int write_local_ir_param(void* buffer);
  // Whether the class writes that local block (it overrides the writer
  // above, which stops the compile): a layer without runs alone in a
  // dynamic subnet, whatever local control the interpreter has.
  virtual bool writes_local_ir() const { return false; }
  void call_global_func(const char* name, void* param, int param_size) override;
  // The same call on descriptors the class edited: a kernel call over a view
  // of its tensors (part of them, or another shape of the same bytes).
  void call_global_entry(const char* name, void* param, int param_size,
                         std::vector<local_tensor_spec>& ins, std::vector<local_tensor_spec>& outs);
  virtual void assign_sec_info(local_sec_info& info);
  void call_local_func(const char* name, void* param, int param_size) override;
  virtual int write_global_tensor_specs(void* buffer, bool measure);
  virtual int write_local_tensor_specs(void* buffer, const consumer_map& consumers, bool measure);

  // ---- the IR writer's calls: measure, then write into at least that much
  int get_global_ir_length(int layer_id, NetTimeStep* ts);
  int get_local_ir_length(int layer_id, NetTimeStep* ts, int ts_index);
  int write_global_ir(int layer_id, NetTimeStep* ts, void* buffer);
  int write_local_ir(int layer_id, NetTimeStep* ts, int ts_index, void* buffer,
                     const consumer_map& consumers);
  // The record body (specs, then parameters); return its length.
  int write_global_ir_impl(void* buffer, bool measure);
  int write_local_ir_impl(void* buffer, const consumer_map& consumers, bool measure);
  // The readable IR file carries no detail of these records.
  void write_ir_readable(int layer_id, NetTimeStep* ts, int ts_index, FILE* out) {}

  std::vector<dynamic_global_tensor_spec> get_input_global_tensor_specs();
  std::vector<dynamic_global_tensor_spec> get_output_global_tensor_specs();
  std::vector<dynamic_local_tensor_spec> get_input_local_tensor_specs();
  std::vector<dynamic_local_tensor_spec> get_output_local_tensor_specs();

  // int32 count, then the packed specs; returns the bytes.
  template <IOType io, typename Spec>
  static int copy_tensors_to_buffer(void* buffer, const Spec* specs, int n, bool measure);

  // One record copied byte for byte; returns its size.
  template <typename T>
  static int copy_to_buffer(void* buffer, const T& record) {
    if (buffer != nullptr) memcpy(buffer, &record, sizeof(T));
    return static_cast<int>(sizeof(T));
  }

  void* local_func_ = nullptr;
  void* global_func_ = nullptr;

 private:
  void bind_for_ir(int layer_id, NetTimeStep* ts, int ts_index);
};

// One packed spec of direction `io`; returns its size in bytes.
template <dynamic_layer::IOType io, typename Spec>
int copy_spec_to_buffer(void* buffer, const Spec& spec, bool measure);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_DYNAMIC_LAYER_H_
