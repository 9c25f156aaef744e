// Tensor classes: one shared object per tensor kind (TENSOR_TYPE_T) answers,
// for a tensor id read through the bound net graph, the questions that depend
// on the kind: local-memory size of a slice, kind tests, coefficient holding,
// the dynamic-run IR kind, slice checks and the DMA moves of a time step.
//
// The kinds are registered by the units that define their classes:
//
//   REGISTER_QYCOMPILER_TENSOR(QYNET_COEFF, Creator_qycompiler_coeffTensor);
//
// defines g_Creator_f_QYNET_COEFF.
#ifndef QYCOMPILER_TENSOR_FACTORY_H_
#define QYCOMPILER_TENSOR_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

class NetGraph;
class NetTimeStep;
class TPUInfo;
class Context;

class qycompiler_tensor {
 public:
  explicit qycompiler_tensor(std::string type_name) : type_name_(std::move(type_name)) {}
  virtual ~qycompiler_tensor() = default;

  // Bytes of the tensor's current slice in local memory, starting at lane
  // `start_lane`.
  virtual int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                            group_type_t group_type);
  // Bytes of an n x c x d x h x w block of this kind in local memory.
  virtual int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                            STORE_MODE_T mode);
  virtual bool is_shape() { return false; }
  virtual bool is_neuron() { return false; }
  virtual bool is_coeff() { return false; }
  virtual bool is_tensorarray() { return false; }
  virtual bool is_flow() { return false; }
  // The step from which the tensor may stay resident, or -1.
  virtual int generate_hold_coeff_tensor(int tensor_id, int ts_idx) { return -1; }
  virtual int get_ir_tensor_type();
  virtual bool check_tensor_slice(int tensor_id, int h, int w, group_type_t group_type);
  virtual void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) {}
  virtual void store(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) {}
  virtual void move(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx);
  virtual void ld_g2l2(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx);

  // Hands one move of a time step to this kind's load, store, move or
  // load into L2, under the group type of its layer group.
  void gdma_operation(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx,
                      ld_st_type type, group_type_t group_type);
  // The same move, issued only to count its cycles: no log and no dot.
  void get_gdma_cycle_count(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx,
                            ld_st_type type, group_type_t group_type);

  void setParam(NetGraph* graph) { net_graph_ = graph; }
  NetGraph* net_graph() const { return net_graph_; }
  // The chip of the bound net graph; the current description while unbound.
  const TPUInfo& chip() const;
  std::string get_type_name() const { return type_name_; }

  // Replaces the objects of every kind with new ones bound to `graph`.
  static void create_qycompiler_tensors(NetGraph* graph);
  // The object of a kind; empty outside the table. A reference, so the
  // searches' many look-ups cost no reference-count traffic.
  static const std::shared_ptr<qycompiler_tensor>& get_qycompiler_tensor(TENSOR_TYPE_T type);
  // Unbinds every object bound to `graph`, which is being deleted.
  static void unbind_graph(const NetGraph* graph);

  static std::vector<std::shared_ptr<qycompiler_tensor>> qycompiler_tensors_;

 protected:
  // Level-2 report of a size asked of a kind that has no size rule.
  void report_no_size() const;

  NetGraph* net_graph_ = nullptr;
  std::string type_name_;

 public:
  uint8_t count_only = 0;  // 1 while a data move only counts its cycles
};

// ---- families

class qycompiler_coeff_basetensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::qycompiler_tensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T mode) override;
  bool is_coeff() override { return true; }
  int generate_hold_coeff_tensor(int tensor_id, int ts_idx) override { return ts_idx; }
  int get_ir_tensor_type() override { return 0; }
  bool check_tensor_slice(int tensor_id, int h, int w, group_type_t group_type) override {
    return true;
  }
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
};

class qycompiler_neuron_basetensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::qycompiler_tensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T mode) override;
  bool is_neuron() override { return true; }
  int get_ir_tensor_type() override { return 1; }
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
  void store(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
};

// ---- coefficient kinds

class qycompiler_coefftensor : public qycompiler_coeff_basetensor {
 public:
  using qycompiler_coeff_basetensor::qycompiler_coeff_basetensor;
};

class qycompiler_coeff_fctensor : public qycompiler_coeff_basetensor {
 public:
  using qycompiler_coeff_basetensor::qycompiler_coeff_basetensor;
};

class qycompiler_coeff_aligntensor : public qycompiler_coeff_basetensor {
 public:
  using qycompiler_coeff_basetensor::get_tensor_local_mem_size;
  using qycompiler_coeff_basetensor::qycompiler_coeff_basetensor;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T mode) override;
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
};

class qycompiler_coeff_neurontensor : public qycompiler_coeff_basetensor {
 public:
  using qycompiler_coeff_basetensor::qycompiler_coeff_basetensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T mode) override;
  int generate_hold_coeff_tensor(int tensor_id, int ts_idx) override;
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
};

class qycompiler_coeff_winogradtensor : public qycompiler_coeff_basetensor {
 public:
  using qycompiler_coeff_basetensor::qycompiler_coeff_basetensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T mode) override;
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
};

// ---- neuron kinds

class qycompiler_neurontensor : public qycompiler_neuron_basetensor {
 public:
  using qycompiler_neuron_basetensor::qycompiler_neuron_basetensor;
};

class qycompiler_neuron_fctensor : public qycompiler_neuron_basetensor {
 public:
  using qycompiler_neuron_basetensor::qycompiler_neuron_basetensor;
};

class qycompiler_neuron_cputensor : public qycompiler_neuron_basetensor {
 public:
  using qycompiler_neuron_basetensor::qycompiler_neuron_basetensor;
};

// The input of a convolution whose kernel rows are unfolded into channels.
class qycompiler_neuron_3ictensor : public qycompiler_neuron_basetensor {
 public:
  using qycompiler_neuron_basetensor::get_tensor_local_mem_size;
  using qycompiler_neuron_basetensor::qycompiler_neuron_basetensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  void load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override;
  void store(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override {}
};

class qycompiler_neuron_consttensor : public qycompiler_neuron_basetensor {
 public:
  using qycompiler_neuron_basetensor::get_tensor_local_mem_size;
  using qycompiler_neuron_basetensor::qycompiler_neuron_basetensor;
  int64_t get_tensor_local_mem_size(int tensor_id, int start_lane, bool double_buffer,
                                    group_type_t group_type) override;
  int generate_hold_coeff_tensor(int tensor_id, int ts_idx) override;
  void store(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) override {}
};

// ---- host-side and bookkeeping kinds

class qycompiler_neuron_shapetensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::check_tensor_slice;
  using qycompiler_tensor::qycompiler_tensor;
  bool is_shape() override { return true; }
  virtual bool check_tensor_slice(int tensor_id) { return true; }
};

class qycompiler_neuron_arraytensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::qycompiler_tensor;
  bool is_tensorarray() override { return true; }
  int get_ir_tensor_type() override { return 3; }
};

class qycompiler_neuron_flowtensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::qycompiler_tensor;
  bool is_flow() override { return true; }
  int get_ir_tensor_type() override { return 4; }
};

class qycompiler_cpu_consttensor : public qycompiler_tensor {
 public:
  using qycompiler_tensor::qycompiler_tensor;
};

// ---- registry

class QycompilerTensorRegistry {
 public:
  typedef std::shared_ptr<qycompiler_tensor> (*Creator)();
  typedef std::map<int, Creator> CreatorRegistry;

  static CreatorRegistry& Registry();
  // The first registration of a kind wins.
  static void addCreator(int type, Creator creator);
  static std::shared_ptr<qycompiler_tensor> createtensor(int type);

 private:
  QycompilerTensorRegistry() = delete;
};

class QycompilerTensorRegistrar {
 public:
  QycompilerTensorRegistrar(const int& type, QycompilerTensorRegistry::Creator creator) {
    QycompilerTensorRegistry::addCreator(type, creator);
  }
};

#define REGISTER_QYCOMPILER_TENSOR(type, creator) \
  static ::qycompiler::QycompilerTensorRegistrar g_Creator_f_##type(type, creator)

}  // namespace qycompiler

#endif  // QYCOMPILER_TENSOR_FACTORY_H_
