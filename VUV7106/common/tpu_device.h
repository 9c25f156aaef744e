// The node chip as the kernels and encoders reach it: its memory map, the host
// storage of its memories, the node chip in use, and the running of a finished
// command. The C model implements these calls (cmodel_memory.cpp,
// cmodel_common.cpp); a kernel includes this header and none of the C model's.
// Whether a finished command is stored and whether it runs on the model are
// asked through get_store_cmd_enable() and get_atomic_cmodel_enable().
#ifndef TPU_DEVICE_H_
#define TPU_DEVICE_H_

#include <stdint.h>

#include "backend_7104x_api.h"  // the switches, get_global_memaddr, store_cmd
#include "backend_prec.h"

#define MAX_NODECHIP_NUM 1
#define NPU_NUM 64
#define NPU_SHIFT 6
#define LOCAL_MEM_ADDRWIDTH 18
#define LOCAL_MEM_SIZE (1u << LOCAL_MEM_ADDRWIDTH)  // bytes per NPU
#define LOCAL_MEM_BANKS 16
#define LOCAL_BANK_SIZE (LOCAL_MEM_SIZE / LOCAL_MEM_BANKS)

#define GLOBAL_MEM_START_ADDR 0x100000000ull
#define STATIC_MEM_START_ADDR 0x9000000ull
#define STATIC_MEM_SIZE 0x10000ull
#define SHARE_MEM_OFFSET 0xC000ull
#define SHARE_MEM_START_ADDR (STATIC_MEM_START_ADDR + SHARE_MEM_OFFSET)
#define L2_SRAM_START_ADDR 0x10000000ull
#define L2_SRAM_SIZE 0x1FB000ull
#define LOCAL_MEM_START_ADDR 0x8000000ull
#define LOCAL_MEM_TOTAL_SIZE ((uint64_t)NPU_NUM * LOCAL_MEM_SIZE)
#define ARRANGE_REG_SIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

BACKEND_EXPORT void set_cur_nodechip_idx(int node_idx);
int get_cur_nodechip_idx(void);

// Host storage of a node chip's memories (the global memory's is
// get_global_memaddr).
void* get_l2_sram(int node_idx);
void* get_static_memaddr_by_node(int node_idx);
void* get_local_memaddr_by_node(int node_idx, int npu_idx);

// 64 for INT8, 32 for 16-bit and 16 for 32-bit precisions.
int get_eu_num(PREC prec);
// The same, 0 for a code that is no precision (the cost estimators decide
// themselves what an unknown code means).
int eu_num_or_zero(int prec);

// Runs a finished command of the engine on the node chip's model.
void cmodel_call_atomic(int node_idx, const uint32_t* cmd, int engine);

#ifdef __cplusplus
}
#endif

#endif  // TPU_DEVICE_H_
