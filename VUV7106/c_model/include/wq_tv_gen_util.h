// Test-vector files of the C model: register writes and polls of the host,
// engine commands, memory images before and after a step, host data, and a
// fixed-input mode that preloads the memories from the same files; plus the
// fill patterns and random data that test programs put into memory.
#ifndef WQ_TV_GEN_UTIL_H_
#define WQ_TV_GEN_UTIL_H_

#include <stdint.h>
#include <stdio.h>

#include "backend_export.h"
#include "cmodel_memory.h"

#define WQ_TV_PATH_BYTES 2048
#define WQ_TV_NO_INDEX 0x7FFFFFFF

// Part of the library's interface: exported for the test programs that
// record what they run on the C model (backend_exports.txt).
BACKEND_EXPORT_BEGIN

#ifdef __cplusplus
// Closes both files of the memory kind's six dump contexts.
void deinit_dump_context(int node_idx, int mem_type);

extern "C" {
#endif

// File-name prefix; a directory prefix ends with a separator.
extern char path_int[WQ_TV_PATH_BYTES];
extern const char* I_FILE_MODE_STR;
extern const char* DIFF_MODE_STR;
extern int g_bBIN_TXT_IND;
extern uint32_t localmem_engine_id_dump_num[1][12];
// [node][engine] -> 64 x 65536 words (lane i at word i * 65536), set by the caller.
extern uint32_t*** history_dump_buf_I;
extern uint32_t*** history_dump_buf_O;

int wq_tv_gen_init(int node_idx);
void wq_tv_gen_deinit(int node_idx);
void enable_fixed_i_tv_mode(void);
void disable_fixed_i_tv_mode(void);

void dump_cmd(int node_idx, const uint32_t* cmd, unsigned engine_id);
void wq_wr_tv_dump_reg(uint64_t addr, uint32_t value, int to_host);
void wq_wr_tv_dump_reg_pointer(uint64_t addr, uint32_t value, int to_host);
void wq_read32_wait_ge_tv(uint64_t addr, uint32_t value, uint32_t a, uint32_t b, int to_host);
void wq_read32_wait_eq_tv(uint64_t addr, uint32_t value, uint32_t a, uint32_t b, int to_host);
void wq_wr_tv_dump_sync(void);
void wq_tv_dump_blane_mask(int node_idx, uint64_t mask, int output);
void wq_tv_dump_host_data(const uint32_t* data, int output, int len);
FILE* wq_tv_dump_get_log_file(int node_idx);
FILE* wq_tv_dump_get_hau_i_file(int node_idx);
FILE* wq_tv_dump_get_hau_o_file(int node_idx);
void wq_dump_mem2file(const uint32_t* data, uint64_t len, FILE* file);
int wq_tv_io_mem(int node_idx, int engine_id, int mem_type, int output);
void wq_tv_io_localmem(local_mem* image, unsigned engine_id, unsigned output, local_mem* mask);
int wq_tv_io_localmem_idx(local_mem* image, int engine_id, int output, int node_idx, int index,
                          local_mem* mask);
local_mem* get_local_mem_mask(int node_idx, unsigned engine_id);
uint32_t get_localmem_cur_engine_dump_idx(unsigned engine_id, int node_idx, int output);
void wqdnn_log_occupy_space(FILE* file, int n);
void wqdnn_log_channel_remain(FILE* file, int count, int extra, int rows, int repeats);

// Fill patterns and random data.
void wq_tv_init_localmem(local_mem* image, int pattern, unsigned value);
void wq_tv_init_part_localmem(local_mem* image, int pattern, int column, int length, int first_lane,
                              int marked_lane, int end_lane);
void wq_tv_init_mem(uint32_t* buffer, int len, int pattern);
void wq_tv_init_mem_by_mask_index(void* buffer, int len, int type, unsigned modulus);
void wq_tv_init_lmem_by_mask_index(local_mem* image, int offset, int len, int type,
                                   unsigned modulus);

#ifdef __cplusplus
}
#endif

BACKEND_EXPORT_END

#endif  // WQ_TV_GEN_UTIL_H_
