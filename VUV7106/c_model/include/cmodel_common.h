// Command field access, command sizes, short-to-long expansion, dispatch to
// the simulators, system registers, and local-memory tensor access.
#ifndef CMODEL_COMMON_H_
#define CMODEL_COMMON_H_

#include <stdbool.h>
#include <stdint.h>

#include "cmd_id_node.h"
#include "cmodel_memory.h"
#include "chip_number.h"

#ifdef __cplusplus
extern "C" {
#endif

// reg_id = (length << 16) | first bit.
uint64_t get_reg_id_val(const uint32_t* cmd, uint32_t reg_id);
void set_reg_id_val(uint32_t* cmd, uint32_t reg_id, uint64_t value);

uint32_t get_cmd_bytesize(const uint32_t* cmd, int engine);
uint32_t get_long_cmd_bytesize(int engine);
// The long form: cmd itself when it already is one, else a new zero-filled
// array (new[]) that the caller deletes.
uint32_t* cmd_mapping(int node_idx, const uint32_t* cmd, int engine);
uint32_t get_cur_atomic_id(const uint32_t* cmd, int engine);
void execute_command(int node_idx, const uint32_t* cmd, int engine);
// Name of the simulator execute_command hands the command to; null when the
// command runs nothing.
const char* cmodel_simulator_name(const uint32_t* cmd, int engine);

uint64_t get_lane_mask(const uint32_t* bdc_cmd);
void set_lane_mask(uint64_t mask);
void set_lterm_valid(int valid);
int get_lterm_valid(void);
void set_sterm_valid(int valid);
int get_sterm_valid(void);
void reset_sys_reg(void);
// True while the running BDC command is the one DUMP_BDCID_DATA names.
bool get_bdc_data_dump_enable(void);
// True when QYCOMPILER_SAVE_ATOMIC_IO is set (read once): simulators dump
// their inputs and outputs.
bool get_save_atomic_io_enable(void);

// Local-memory tensors.
typedef struct {
  uint32_t n, c, h, w;
  uint32_t n_stride, c_stride, h_stride, w_stride;  // elements; c_stride per channel group
  uint32_t address;                                 // local address of element 0
  uint32_t prec;
  uint32_t is_matrix;
  uint32_t matrix_remainder;  // columns of the last channel of a matrix view; 0 = full
} tensor_info;

void tensor_info_generate(int n, int c, int h, int w, uint32_t local_addr, int layout,
                          const uint32_t* stride, PREC prec, tensor_info* info);
// A rows x cols matrix with cols_per_channel columns per channel; gives
// cols / cols_per_channel and cols % cols_per_channel.
void matrix_tensor_info_generate(int rows, int cols, int cols_per_channel, uint32_t local_addr,
                                 PREC prec, tensor_info* info, int* full_channels, int* remainder);
void scatter_data_to_lmem(local_mem* mem, const tensor_info* info, const void* data,
                          uint64_t lane_mask, bool use_lane_mask, bool channel_major);
void gather_data_from_lmem(local_mem* mem, const tensor_info* info, void* data, bool channel_major);
uint32_t get_local_addr(uint32_t start_addr, int c, int h, int w, int n_idx, int c_idx, int h_idx,
                        int w_idx, PREC prec, int layout, const uint32_t* stride);

void save_data_to_file(const char* path, const void* data, int count, PREC prec, bool is_signed);
int get_dtype(PREC prec, int is_signed);

#ifdef __cplusplus
}

// gather_data_from_lmem (element order, not channel-major) into a buffer
// that need not be zero-filled: an element that lies outside its NPU,
// skipped with the assertion switch off, is written as zero, so all of the
// gathered elements' bytes are what a zero-filled buffer would hold.
void gather_data_from_lmem_zeroing(local_mem* mem, const tensor_info* info, void* data);
#endif

#include "backend_7104x_api.h"  // set/get_local_mem_tensor_data and the array_cmp family

#endif  // CMODEL_COMMON_H_
