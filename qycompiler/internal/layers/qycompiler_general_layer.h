// The table-driven layer class. A layer type served by it has no code of its
// own: a row of its unit gives the display name, the symbols of its local and
// global backend kernels and an attribute function that answers every
// per-layer question (inference, placement, op string, ...). The kernels are
// looked up by name in the chip's backend library at backend_init.
#ifndef QYCOMPILER_GENERAL_LAYER_H_
#define QYCOMPILER_GENERAL_LAYER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/qycompiler_layer.h"
#include "layers/qycompiler_general_buffer_info.h"

namespace qycompiler {

struct tensor_param;

// Answer record of one query to an attribute function; a fresh one, with
// these defaults, is made for every query.
struct layer_attr_t {
  std::string op_string;
  int32_t can_merge_relu = 0;
  int32_t keep_input_name = 0;
  int32_t force_global_layer = 0;
  int32_t allow_data_split = 1;
  int32_t convert_intop_to_fp32op = 0;
  int32_t may_support_reorder = 0;
  fix8b_store_mode_layer_info_t* fix8b_info = nullptr;  // "fix8b_store_mode_info": record to fill
  uint8_t infer_ok = 0;
};

// (net graph, layer id, int argument, answer record, query name)
using general_attr_func_t = std::function<void(NetGraph*, int, int, layer_attr_t*, const char*)>;

class qycompiler_general_layer : public qycompiler_layer {
 public:
  // Kernel signatures as the backends export them.
  typedef int (*kernel_func_t)(const tensor_param* ins, int in_num, const tensor_param* outs,
                               int out_num, const layer_param* param, buffer_info_t* buffer,
                               void* id_node);
  typedef int (*info_func_t)(int mode, buffer_info_t* buffer, const tensor_param* ins, int in_num,
                             const tensor_param* outs, int out_num, const layer_param* param);

  // Lookup state of one side's kernel.
  enum { FUNC_UNRESOLVED = 0, FUNC_FOUND = 1, FUNC_NOT_IMPLEMENTED = 2 };

  qycompiler_general_layer(const char* layer_name, const char* local_name, const char* global_name,
                           general_attr_func_t attr_func);
  ~qycompiler_general_layer() override;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override;
  bool has_local_layer(int layer_id) const override;
  bool has_global_layer(int layer_id) const override;
  bool is_general_layer() const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool if_convert_intop_to_fp32op(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override;
  std::string get_specific_op(int layer_id) override;
  bool may_support_reorder(int layer_id) override;
  void backend_init() override;
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;
  bool tensor_inference(int layer_id) override;

  // Resolves the kernels and their "_info" companions once.
  void init_func();
  [[noreturn]] void not_implemented(const std::string& kernel_name) const;
  // The tensor records of the bound layer's inputs and outputs, in list order.
  void __gen_global_params(std::vector<tensor_param>& ins, std::vector<tensor_param>& outs);
  void __get_global_buffer_info(buffer_info_t* info);

  const std::string& get_local_func_name() const { return local_func_name; }
  const std::string& get_global_func_name() const { return global_func_name; }
  uint32_t get_local_state() const { return local_state; }
  uint32_t get_global_state() const { return global_state; }

 private:
  layer_attr_t query(int layer_id, const char* name, int arg = 0,
                     fix8b_store_mode_layer_info_t* fix8b = nullptr);
  void fill_global_buffer_info(buffer_info_t* info, std::vector<tensor_param>& ins,
                               std::vector<tensor_param>& outs);

  std::string layer_name;
  std::string local_func_name;
  uint32_t local_state = FUNC_UNRESOLVED;
  kernel_func_t local_kernel = nullptr;
  info_func_t local_info_func = nullptr;
  std::string global_func_name;
  uint32_t global_state = FUNC_UNRESOLVED;
  kernel_func_t global_kernel = nullptr;
  info_func_t global_info_func = nullptr;
  general_attr_func_t attr_func;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_GENERAL_LAYER_H_
