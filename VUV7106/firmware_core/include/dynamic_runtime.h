// The interpreter of dynamic-run IR: its run state, the global and local
// tensor tables, the per-layer tensor lists handed to the controls, and the
// entries of the walker. One thread runs one stream at a time.
#ifndef DYNAMIC_RUNTIME_H_
#define DYNAMIC_RUNTIME_H_

#include <stddef.h>
#include <stdint.h>

#include "cmd_id_node.h"
#include "dynamic_ir_stream.h"
#include "dynamic_layer_ir.h"
#include "fw_fullnet_tensor_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DYNAMIC_TABLE_BUCKETS 64
#define DYNAMIC_GLOBAL_LIST_MAX 30
#define DYNAMIC_LOCAL_LIST_MAX 20
#define DYNAMIC_MAX_DIMS 8
// Consumer counts of the global table with a meaning of their own.
#define DYNAMIC_CONSUMER_NET_IO 0xFFFFu
#define DYNAMIC_CONSUMER_UNCOUNTED 0xFFFEu

typedef struct {
  uint64_t word[4];
  void* buffer;  // owned
} tensor_array_info_t;

typedef struct {
  uint32_t tensor_id;
  uint32_t reserved;  // cleared before use
  uint64_t addr;
  int32_t dtype;  // wq_data_type_t
  int32_t dims;
  int32_t* shape;  // borrowed
  void* host_data;
  tensor_array_info_t* tensor_array_info;
  int32_t elem_num;
} tensor_basic_info_t;

typedef struct global_tensor_node_t {
  uint16_t consumer_num;
  uint16_t tensor_id;
  uint32_t dtype;
  uint64_t addr;
  int32_t dims;
  int32_t shape[DYNAMIC_MAX_DIMS];
  void* host_data;
  tensor_array_info_t* tensor_array_info;
  int32_t elem_num;
  struct global_tensor_node_t* next;
} global_tensor_node_t;

typedef struct {
  global_tensor_node_t* bucket[DYNAMIC_TABLE_BUCKETS];
} global_tensor_head_t;

typedef struct {
  global_tensor_node_t* head;
  int32_t count;
} global_tensor_pool_t;

// The part of a local output that becomes a node of a stage's table.
typedef struct {
  uint32_t tensor_id;
  int32_t pad_h_top;
  int32_t h_idx;
  int32_t h_slice;
  int32_t reserved[3];
  int32_t dims;
  int32_t shape[DYNAMIC_MAX_DIMS];
  uint8_t consumer_num;
  uint8_t flag;
  int32_t elem_num;
  int32_t dtype;
} local_tensor_data_t;

typedef struct {
  int32_t refer_id;
  uint32_t local_offset;
  int32_t real_h_slice;
  int32_t real_c_slice;
  local_tensor_data_t node;
  // Read by the output hook only: an output written straight into a wider
  // local buffer (a convolution into its concatenation) starts at channel
  // `c_idx` of that buffer's `buffer_c` channels; 0 and 0 for its own buffer.
  int32_t c_idx;
  int32_t buffer_c;
} local_output_info_t;

typedef struct local_tensor_node_t {
  local_tensor_data_t data;
  struct local_tensor_node_t* next;
} local_tensor_node_t;

typedef struct {
  local_tensor_node_t* bucket[DYNAMIC_TABLE_BUCKETS];
} local_tensor_head_t;

typedef struct {
  local_tensor_head_t* local_tensors;
  int32_t n_idx;
  int32_t h_idx;
  int32_t n_slice;
} swpipe_info_t;

typedef struct {
  uint32_t type;  // dynamic_ir_tensor_kind
  int32_t tensor_id;
  uint32_t net_io;
  local_tensor_spec* spec;
} global_tensor_ref_t;

typedef struct {
  uint32_t type;
  int32_t tensor_id;
  int32_t pad_h_top;
  int32_t h_idx;
  int32_t h_slice;
  int32_t reserved[3];
  uint32_t consumer_num;
  uint32_t flag;
  local_tensor_spec* spec;
} local_tensor_ref_t;

typedef struct {
  int32_t input_num;
  void* in_refs;  // global_tensor_ref_t or local_tensor_ref_t
  local_tensor_spec* in_specs;
  int32_t output_num;
  void* out_refs;
  local_tensor_spec* out_specs;
} layer_tensor_info_t;

typedef struct {
  const uint8_t* ir_ptr;
  uint64_t ctx_limit;
  int32_t apd_ctx_num;
  const uint64_t* apd_ctx_limits;
  const uint64_t* apd_ctx_offsets;
  uint64_t ctx_base;
  int32_t input_num;
  int32_t* input_ids;
  const fw_fullnet_tensor_info_t* input_infos;
  int32_t output_num;
  int32_t* output_ids;
  fw_fullnet_tensor_info_t* output_infos;
  int32_t group_num;
  int32_t group_idx;
  uint32_t layer_type;
  uint32_t gdma_type;
  int32_t timestep_num;
  uint32_t nslice;
  int32_t group_out_num;
  int32_t h_split;
  uint32_t swpipl_stage_num;
  int32_t group_in_num;
  const uint32_t* group_in_ids;
  uint32_t group_in_id_cap;
  uint32_t* group_in_id_buf;
  const uint8_t* group_in_records;
  uint32_t group_type;
  uint32_t splited_tensor_num;
  global_tensor_head_t* global_tensors;
  global_tensor_pool_t* recycle_pool;
  int32_t out_dtype;
  uint32_t layer_param_size;
  uint32_t ir_version;
  void** ref_output_data;
  void** ref_input_data;
  void* profile_record;
  // End of the memory that holds the stream (a message's stream lies in
  // global memory); null when the caller hands over a buffer of its own.
  const uint8_t* ir_end;
} dynamic_context_t;

typedef void (*dynamic_tensor_hook_t)(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                      int is_output);
typedef void (*dynamic_local_output_hook_t)(dynamic_context_t* ctx, swpipe_info_t* stage,
                                            local_output_info_t* out_info);
typedef void (*dynamic_global_output_hook_t)(dynamic_context_t* ctx, tensor_basic_info_t* info);
typedef struct {
  dynamic_tensor_hook_t neuron_unpack;
  dynamic_tensor_hook_t shape_unpack;
  dynamic_local_output_hook_t local_output;
  dynamic_global_output_hook_t global_output;
} dynamic_hook_table_t;
extern dynamic_hook_table_t dynamic_hook_table;

// Stops the run on malformed outside input whatever the assertion switch
// says: prints "[FW ERR] " and the text, then exits -1.
[[noreturn]] void dynamic_fw_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- context
void dynamic_context_init(dynamic_context_t* ctx, const void* ir, uint64_t ctx_limit,
                          int32_t apd_ctx_num, const uint64_t* limits, const uint64_t* offsets,
                          uint64_t ctx_base);
void dynamic_context_set_io_tensors(dynamic_context_t* ctx, int32_t input_num,
                                    const fw_fullnet_tensor_info_t* input_infos,
                                    int32_t output_num, fw_fullnet_tensor_info_t* output_infos);
int dynamic_context_next_group(dynamic_context_t* ctx);
void dynamic_context_group_begin(dynamic_context_t* ctx);
void dynamic_context_group_end(dynamic_context_t* ctx);
void dynamic_context_unpack_group_info(dynamic_context_t* ctx);
void dynamic_context_unpack_group_io_tensors(dynamic_context_t* ctx);
int dynamic_context_is_global(const dynamic_context_t* ctx);
void dynamic_context_tensor_push_front(dynamic_context_t* ctx, uint32_t key,
                                       tensor_basic_info_t* info);
void dynamic_context_tensor_find_info(dynamic_context_t* ctx, tensor_basic_info_t* info);
void dynamic_context_tensor_set_info(dynamic_context_t* ctx, tensor_basic_info_t* info);
global_tensor_node_t* dynamic_context_tensor_try_set_info(dynamic_context_t* ctx,
                                                          tensor_basic_info_t* info);
void dynamic_context_tensor_set_nchw(dynamic_context_t* ctx, uint32_t id, int n, int c, int h,
                                     int w);
uint64_t dynamic_context_get_input_addr(dynamic_context_t* ctx, uint32_t id);
uint64_t dynamic_context_get_output_addr(dynamic_context_t* ctx, uint32_t id);
void dynamic_context_try_get_input_addr(dynamic_context_t* ctx, uint32_t id, uint64_t* out);
void dynamic_context_try_get_output_addr(dynamic_context_t* ctx, uint32_t id, uint64_t* out);
void dynamic_context_new_neuron_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                       int is_output, int net_io);
void dynamic_context_new_shape_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                      int is_output);
void dynamic_context_unpack_tensorarray_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                               int is_new);
void dynamic_context_global_set_output_info(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                            int check);
void dynamic_context_local_set_output_info(dynamic_context_t* ctx, swpipe_info_t* stage,
                                           local_output_info_t* out_info);
void dynamic_context_assign_final_outputs(dynamic_context_t* ctx);
void dynamic_context_destroy(dynamic_context_t* ctx);
void unpack_global_tensors(dynamic_context_t* ctx, layer_tensor_info_t* tensor_info);
void unpack_local_tensors(dynamic_context_t* ctx, swpipe_info_t* stage,
                          layer_tensor_info_t* tensor_info);
// A control's parameter block into its zero-filled record (hold bytes, of
// which size are the record): never more than the record holds; the cursor
// moves past the whole block. A larger block fails the size check, reported
// for the control at source:line.
void dynamic_take_param_block(dynamic_context_t* ctx, void* rec, size_t hold, size_t size,
                              const char* source, const char* func, int line,
                              const char* type_name);
void get_sec_info(int h_split, int group_type, int n_idx, int n_slice,
                  const local_tensor_ref_t* ref, local_sec_info* sec);

// Address of the IR relocated to the running device: neuron rule (ctx_limit,
// then regions) and region rule (regions only). 0 stays 0.
uint64_t dynamic_context_relocate(const dynamic_context_t* ctx, uint64_t addr);
uint64_t dynamic_context_relocate_by_regions(const dynamic_context_t* ctx, uint64_t addr);

// Reads at the cursor, bounded by nothing but the caller's framing.
uint32_t dynamic_read_u32(dynamic_context_t* ctx);
// Stops the run when the next n bytes of the stream are not inside the
// memory that holds it.
void dynamic_ir_need(const dynamic_context_t* ctx, uint64_t n);

// ---- table primitives
global_tensor_head_t* global_tensor_head_create(void);
global_tensor_node_t* global_tensor_node_find(global_tensor_head_t* head, uint32_t id);
int global_tensor_node_find_info(global_tensor_head_t* head, tensor_basic_info_t* info);
global_tensor_node_t* global_tensor_node_pick(global_tensor_head_t* head, uint32_t id);
void global_tensor_node_push_front_info(global_tensor_head_t* head, uint32_t key,
                                        tensor_basic_info_t* info, global_tensor_pool_t* pool);
global_tensor_node_t* global_tensor_node_try_set_info(global_tensor_head_t* head,
                                                      tensor_basic_info_t* info);
void global_tensor_node_set_info(global_tensor_head_t* head, tensor_basic_info_t* info);
void global_tensor_list_recycle(global_tensor_head_t* head, const uint32_t* ids, int count,
                                global_tensor_pool_t* pool);
void global_tensor_list_destroy(global_tensor_head_t* head);
void global_tensor_node_destroy(global_tensor_node_t* node);
local_tensor_head_t* local_tensor_head_create(void);
int local_tensor_node_exists(local_tensor_head_t* head, uint32_t id);
void local_tensor_node_push_front(local_tensor_head_t* head, const local_tensor_data_t* data);
void local_tensor_node_find(local_tensor_head_t* head, uint32_t id, local_tensor_data_t* out);
void local_tensor_node_destroy(local_tensor_head_t* head);

int64_t get_tensor_element_num(const tensor_basic_info_t* info);
void assign_shape_by_dim(const tensor_basic_info_t* info, int32_t* dst, int dims);

// ---- walker
void dynamic_init(dynamic_context_t* ctx, const void* ir, uint64_t ctx_limit, int32_t apd_ctx_num,
                  const uint64_t* limits, const uint64_t* offsets, uint64_t ctx_base);
void dynamic_fullnet_compile(dynamic_context_t* ctx, int32_t input_num,
                             const fw_fullnet_tensor_info_t* input_infos, int32_t output_num,
                             fw_fullnet_tensor_info_t* output_infos);
void nodechip_dynamic_fullnet_compile(const void* ir, uint64_t ctx_limit, int apd_ctx_num,
                                      const uint64_t* limits, const uint64_t* offsets,
                                      uint64_t ctx_base, int input_num,
                                      const fw_fullnet_tensor_info_t* input_infos, int output_num,
                                      fw_fullnet_tensor_info_t* output_infos,
                                      cmd_id_node* id_node, void** ref_output_data,
                                      void** ref_input_data);
BACKEND_EXPORT int wq_api_dynamic_fullnet(const uint32_t* payload);

// Sees every record the walker runs, in order: kind 0 global layer, 1 local
// layer, 2 tensor move; iteration, stage, first-slice flag (moves only).
// For tests and tracing; null by default.
typedef void (*dynamic_walk_observer_t)(int kind, uint32_t type, int iteration, int stage,
                                        int first_slice);
void dynamic_set_walk_observer(dynamic_walk_observer_t observer);

// Output rules of the global controls, each usable alone. The extents
// return 0 (and leave *out) for a stride, dilation or kernel that is not
// positive, or a padded input smaller than the dilated kernel.
int dynamic_conv_out_extent(int in, int pad_a, int pad_b, int k, int stride, int dilation,
                            int* out);
int dynamic_pool_out_extent(int in, int pad_a, int pad_b, int k, int stride, int ceil_mode,
                            int* out);
// The element count of a broadcast binary's output: the larger of its
// operands' counts, an operand of no set count (0: its whole shape) counting
// its shape's elements; 0 when neither has a count of its own. (The larger
// of the two counts alone gave a one-element slice over a whole tensor the
// slice's count.)
int32_t broadcast_elem_num(const local_tensor_spec* a, const local_tensor_spec* b);
void constant_shape_infer(layer_tensor_info_t* tensor_info);
void fc_shape_infer(layer_tensor_info_t* tensor_info);
int batch_matmul_out_dtype(int dtype0, int dtype1, int word24);
void batch_matmul_shape_infer(const local_tensor_spec* a, const local_tensor_spec* b, int l_trans,
                              int r_trans, int h_batch, local_tensor_spec* out);
void topk_shape_infer(const local_tensor_spec* in, int k, int axis, local_tensor_spec* values,
                      local_tensor_spec* indices);
void reduce_full_shape_infer(const local_tensor_spec* in, const int32_t* axes, int axis_num,
                             int keep_dims, local_tensor_spec* out);
// Output extents of a reshape from its target codes (0 copies, -1 infers,
// -2 the rest, -3 a product of two, -4 a split); returns the output dims.
int reshape_helper(const int32_t* in, int D, const int32_t* t, int T, int32_t* out,
                   int elem_num_override);

typedef void (*dynamic_global_ctrl_t)(dynamic_context_t* ctx, layer_tensor_info_t* tensor_info);
typedef void (*dynamic_local_ctrl_t)(dynamic_context_t* ctx, swpipe_info_t* stage,
                                     layer_tensor_info_t* tensor_info);
typedef void (*dynamic_gdma_ctrl_t)(dynamic_context_t* ctx, swpipe_info_t* stage,
                                    int first_slice);

#ifdef __cplusplus
}

#include <cstring>

// A 32-bit word of a kernel record at a byte offset (the controls read and
// patch the kernels' parameter records where they travel as raw blocks).
inline int32_t dynamic_record_word(const void* rec, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + offset, 4);
  return v;
}
inline void dynamic_set_record_word(void* rec, size_t offset, int32_t v) {
  std::memcpy(static_cast<uint8_t*>(rec) + offset, &v, 4);
}
#endif

#endif  // DYNAMIC_RUNTIME_H_
