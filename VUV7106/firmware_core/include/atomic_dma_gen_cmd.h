// GDMA command encoders. Each checks its operands, records its cost and
// statistics in the node, builds one command, stores it and runs it on the C
// model. Sizes and strides are in elements; local-memory operands are given
// as (byte offset inside an NPU, NPU index). All return the time-profile
// record of the command (callers ignore it).
#ifndef ATOMIC_DMA_GEN_CMD_H_
#define ATOMIC_DMA_GEN_CMD_H_

#include <stdint.h>

#include "backend_7104x_api.h"
#include "cmd_id_node.h"
#include "gdma_cmd_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tensor moves: the five that libqycompiler binds by name, and the general
// C/W transposed move, are declared in
// backend_7104x_api.h, the one declaration both libraries share.
void* tensor_4bank_broadcast_gen_cmd(uint64_t src_addr, int src_local_idx,
                                     int dst_local_bank_offset, int dst_local_idx, int src_N,
                                     int src_H, int src_W, int dst_C, int src_N_stride,
                                     int src_H_stride, int dst_N_stride, int dst_H_stride,
                                     int data_type, int stride_enable, int direction,
                                     cmd_id_node* node);
void* tensor_4bank_copy_gen_cmd(uint64_t src_addr, int src_local_idx, int dst_local_bank_offset,
                                int dst_local_idx, int src_N, int src_C, int src_H, int src_W,
                                int src_N_stride, int src_C_stride, int src_H_stride,
                                int dst_N_stride, int dst_C_stride, int dst_H_stride, int data_type,
                                int stride_enable, int direction, cmd_id_node* node);
void* tensor_cwtrans_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t dst_lmem_start_addr,
                             int dst_local_idx, int src_N, int src_C, int src_H, int src_W,
                             int data_type, int src_N_stride, int src_C_stride, int src_H_stride,
                             int dst_N_stride, int dst_C_stride, int dst_H_stride,
                             int stride_enable, int direction, cmd_id_node* node);

// Matrix moves: a row_num x col_num system matrix to or from local rows cut
// into sections of sec_size elements on consecutive NPUs.
void* matrix_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                          uint64_t sys_mem_start_addr, int sec_size, int row_num, int col_num,
                          int data_type, int direction, int transpose, cmd_id_node* node);
void* matrix_stride_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                 uint64_t sys_mem_start_addr, int sec_size, int row_num,
                                 int col_num, uint32_t global_row_stride, uint32_t local_row_stride,
                                 uint32_t local_sec_stride, int data_type, int direction,
                                 int transpose, cmd_id_node* node);

// Constant fills; the constant is the first type-length bytes at const_val.
void* fill_constant_gen_local_cmd_stride(uint32_t local_mem_start_addr, int local_mem_idx,
                                         const void* const_val, int data_format, int dst_N,
                                         int dst_C, int dst_H, int dst_W, int dst_N_stride,
                                         int dst_C_stride, int dst_H_stride, int dst_W_stride,
                                         int stride_enable, int use_broadcast, cmd_id_node* node);
void* fill_constant_gen_global_cmd_stride(uint64_t sys_mem_start_addr, const void* const_val,
                                          int data_format, int dst_N, int dst_C, int dst_H,
                                          int dst_W, int dst_N_stride, int dst_C_stride,
                                          int dst_H_stride, int dst_W_stride, int stride_enable,
                                          cmd_id_node* node);

// Flat copies between chip addresses, and their repetition on dst_c NPUs.
void* general_gdma_gen_cmd(uint64_t src_addr, uint64_t dst_addr, int data_type, int src_count,
                           cmd_id_node* node);
void* general_broadcast_gen_cmd(uint64_t src_addr, uint32_t local_mem_start_addr, int local_mem_idx,
                                int data_type, int src_count, int dst_c, int is_const,
                                cmd_id_node* node);

// Masked select and nonzero listing; get_gdma_filter_res_num_gen_cmd fetches
// the number of elements the last one wrote.
void* tensor_general_move_with_mask_gen_cmd(uint64_t src_addr, int src_local_idx,
                                            uint64_t mask_addr, int mask_local_idx,
                                            int mask_in_lmem, uint64_t dst_addr, int src_format,
                                            int mask_format, int N, int C, int H, int W,
                                            int direction, cmd_id_node* node);
void* tensor_move_nonzero_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t dst_addr,
                                  int src_format, int dst_format, int N, int C, int H, int W,
                                  uint32_t base_idx, int direction, cmd_id_node* node);
uint32_t get_gdma_filter_res_num_gen_cmd(cmd_id_node* node);

// Gather and scatter of W-element rows along H by a u32 index tensor.
void* tensor_gdma_gather_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t index_addr,
                                 int index_local_idx, int index_in_lmem, uint64_t dst_addr,
                                 int dst_local_idx, uint32_t const_val, int C, int src_H, int src_W,
                                 int dst_H, int src_C_stride, int src_H_stride, int index_C_stride,
                                 int index_H_stride, int dst_C_stride, int dst_H_stride,
                                 int data_type, int src_C_is1, int index_C_is1, int stride_enable,
                                 int direction, cmd_id_node* node);
void* tensor_gdma_scatter_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t index_addr,
                                  int index_local_idx, int index_in_lmem, uint64_t dst_addr,
                                  int dst_local_idx, int C, int src_H, int src_W, int dst_H,
                                  int src_C_stride, int src_H_stride, int index_C_stride,
                                  int index_H_stride, int dst_C_stride, int dst_H_stride,
                                  int data_type, int src_C_is1, int index_C_is1, int stride_enable,
                                  int direction, cmd_id_node* node);

void* tensor_dma_sys_gen_cmd(int sys_type, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

// Waits until every engine is idle before a result is read back; commands
// run when issued in this build, so there is nothing to wait for.
void poll_all_engine_done_internal(cmd_id_node* node);

#endif  // ATOMIC_DMA_GEN_CMD_H_
