// Plain C entry points of libbackend_7104x that libqycompiler binds by name
// (dlsym). Both libraries include this header, so a signature changes in one
// place: the compiler library takes every bound entry's type from here.
// Precision arguments are the backend's own PREC codes (backend_prec.h);
// callers map their element types to them explicitly.
#ifndef BACKEND_7104X_API_H_
#define BACKEND_7104X_API_H_

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "backend_export.h"
#include "backend_prec.h"
#include "cmd_id_node.h"
#include "fw_fullnet_tensor_info.h"

#ifdef __cplusplus
extern "C" {
#endif
BACKEND_EXPORT_BEGIN

// Assertion switch of the whole backend (initially on).
int get_atomic_cmodel_assert_enable(void);
void allow_atomic_cmodel_assert(void);
void forbid_atomic_cmodel_assert(void);

// Whether a failed check prints the call stack after its lines (initially
// on); the compiler turns it off unless its log level is debug.
void set_print_trace_enable(int enable);
int get_print_trace_enable(void);

// Command store. The vector arguments are std::vector<uint32_t>* owned by
// the caller; they must stay valid while storing is on.
void enable_profile(int enable, FILE* profile_file);
int get_enable_profile(void);
FILE* get_profile_file(void);
void allow_store_cmd(void);
void forbid_store_cmd(void);
int get_store_cmd_enable(void);
void use_atomic_cmodel(void);
void forbid_atomic_cmodel(void);
int get_atomic_cmodel_enable(void);
// The engine-order check of the commands run on the model (initially off;
// c_model/include/cmodel_engine_order.h): on clears its record.
void set_engine_order_check(int on);
int get_engine_order_check(void);
void set_total_id_ptr(uint32_t* gdma_total_id, uint32_t* bdc_total_id, cmd_id_node* store_node,
                      void* gdma_group_id, void* bdc_group_id, int* cmdid_groupnum);
void set_cmd_len_ptr(void* gdma_cmd_len, void* bdc_cmd_len);
void set_cmd_buffer_ptr(void* gdma_cmd_buffer, void* bdc_cmd_buffer);
void set_cmd_file_ptr(FILE* gdma_file, FILE* bdc_file);
void store_cmd(const uint32_t* cmd, ENGINE_ID engine);
void store_cmd_inst(const uint32_t* cmd, ENGINE_ID engine);
void store_cmd_end(void);
void cmdid_overflow_reset(cmd_id_node* node);

// C-model node chips and host copies.
int cmodel_init(int node_idx, uint64_t global_mem_size);
void cmodel_deinit(int node_idx);
void* get_global_memaddr(int node_idx);
uint64_t cmodel_get_global_mem_size(int node_idx);
void host_dma_copy_s2d_cmodel(uint64_t dst_addr, const void* src, uint64_t size, int node_idx);
// The same copy from a buffer whose bytes the caller no longer needs: the
// whole pages that lie at the same place within a page on both sides are
// handed over to the global memory instead of copied (src reads zero there
// afterwards); the rest is copied.
void host_dma_move_s2d_cmodel(uint64_t dst_addr, void* src, uint64_t size, int node_idx);
void host_dma_copy_d2s_cmodel(void* dst, uint64_t src_addr, uint64_t size, int node_idx);
void host_dma_copy_cmodel(void* dst, const void* src, uint64_t size);

// Local-memory tensors (layout: 0 aligned, 1 compact, 2 channel scalar,
// 3 strided with stride = {n, channel group, h, w} in elements).
void set_local_mem_tensor_data(const void* data, int node_idx, int n, int c, int h, int w,
                               uint32_t local_addr, int layout, const uint32_t* stride, int prec,
                               uint64_t lane_mask, bool use_lane_mask, bool channel_major);
void get_local_mem_tensor_data(void* data, int node_idx, int n, int c, int h, int w,
                               uint32_t local_addr, int layout, const uint32_t* stride, int prec,
                               bool channel_major);

// GDMA encoders and simulator bound by name (the other encoders are in
// atomic_dma_gen_cmd.h, the simulators in cmodel_simulators.h).
void* tensor_align_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                uint64_t sys_mem_start_addr, int src_N, int src_C, int src_H,
                                int src_W, int data_type, int direction, int transpose,
                                cmd_id_node* node);
void* tensor_stride_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                 uint64_t sys_mem_start_addr, int src_N, int src_C, int src_H,
                                 int src_W, int src_N_stride, int src_C_stride, int src_H_stride,
                                 int src_W_stride, int dst_N_stride, int dst_C_stride,
                                 int dst_H_stride, int dst_W_stride, int data_type, int direction,
                                 int transpose, cmd_id_node* node);
void* tensor_compact_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                  uint64_t sys_mem_start_addr, int N, int C, int H, int W,
                                  int data_type, int direction, int transpose, cmd_id_node* node);
void* tensor_general_move_gen_cmd(uint64_t src_addr, int src_local_idx, int src_N, int src_C,
                                  int src_H, int src_W, int src_N_stride, int src_C_stride,
                                  int src_H_stride, int src_W_stride, int data_type,
                                  uint64_t dst_addr, int dst_local_idx, int dst_N, int dst_C,
                                  int dst_H, int dst_W, int dst_N_stride, int dst_C_stride,
                                  int dst_H_stride, int dst_W_stride, int direction, int transpose,
                                  cmd_id_node* node);
void* tensor_broadcast_move_gen_cmd(uint64_t src_addr, int src_local_idx,
                                    uint32_t dst_lmem_start_addr, int dst_local_idx, int src_N,
                                    int src_H, int src_W, int dst_C, int src_N_stride,
                                    int src_H_stride, int dst_N_stride, int dst_H_stride,
                                    int data_type, int stride_enable, int direction,
                                    cmd_id_node* node);
// The C/W transposed move: the source (N, C, H, W) lands as (N, W, H, C).
void* general_cwtrans_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t dst_addr,
                              int dst_local_idx, int src_N, int src_C, int src_H, int src_W,
                              int data_type, int src_N_stride, int src_C_stride, int src_H_stride,
                              int dst_N_stride, int dst_C_stride, int dst_H_stride,
                              int stride_enable, int direction, cmd_id_node* node);
void* general_matrix_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                  uint64_t sys_mem_start_addr, int sec_size, int row_num,
                                  int col_num, uint32_t global_row_stride, int data_type,
                                  int direction, int transpose, cmd_id_node* node);
void atomic_global_dma(int node_idx, const uint32_t* cmd);

// Result comparison.
int array_cmp(const float* expected, const float* got, int count, const char* label,
              float tolerance);
int array_cmp_fix8b(const void* expected, const void* got, int is_signed, int count,
                    const char* label, int delta);
int array_cmp_fix16b(const void* expected, const void* got, int is_signed, int count,
                     const char* label, int delta);
int array_cmp_int32(const int32_t* expected, const int32_t* got, int count, const char* label,
                    int delta);

// Borders of a parallel section: split a node into its BDC and GDMA nodes,
// and merge them back (ids and cycle count as maxima).
void cmd_id_divide(cmd_id_node* node, cmd_id_node* bdc_node, cmd_id_node* gdma_node);
void cmd_id_merge(cmd_id_node* node, const cmd_id_node* bdc_node, const cmd_id_node* gdma_node);

// Statistics of emitted commands and the profile file of the current node chip.
void wq_set_profile_path(const char* path);
void wq_set_profile_dump(int dump);
void wq_stas_dump(cmd_id_node* node);
void wq_flops_dump(int64_t flops, cmd_id_node* node);
void wq_stas_reset(void);

// Writes the backend's constant tables into the current node chip's static memory.
void load_lookup_tables(void);

// Runs a dynamic-run IR on the C model: addresses below ctx_limit get ctx_base
// added, others the offset of the first of the apd_ctx_num regions whose limit
// exceeds them. The two tables (host pointers by tensor id, may be null) hold
// expected outputs and replacement inputs.
void nodechip_dynamic_fullnet_compile(const void* ir, uint64_t ctx_limit, int apd_ctx_num,
                                      const uint64_t* limits, const uint64_t* offsets,
                                      uint64_t ctx_base, int input_num,
                                      const fw_fullnet_tensor_info_t* input_infos, int output_num,
                                      fw_fullnet_tensor_info_t* output_infos, cmd_id_node* node,
                                      void** ref_output_data, void** ref_input_data);

// Fills a contiguous tensor in global memory with one constant; dtype is the
// kernels' data-type code.
void nodechip_memset(uint64_t dst_addr, uint32_t value, const int* shape, int dims, int dtype);

// 1 when the kernel named `kernel` ("api_index_select_global") has no body
// in this backend yet, so that an entry reaching it ends the compile; 0 for
// every other name. The compiler asks before it moves a host layer onto the
// chip.
int backend_kernel_not_built(const char* kernel);

BACKEND_EXPORT_END
#ifdef __cplusplus
}
#endif

#endif  // BACKEND_7104X_API_H_
