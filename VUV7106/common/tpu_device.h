// The node chip as the kernels and encoders reach it: its memory map, the host
// storage of its memories, the node chip in use, and the running of a finished
// command, the engine threads and share registers, the count fetch and the
// command statistics. The C model implements these calls (cmodel_memory.cpp,
// cmodel_common.cpp, cmodel_multi_thread.cpp, atomic_dma.cpp,
// wq_stas_gen_util.cpp); a kernel includes this header and none of the C
// model's.
// Whether a finished command is stored and whether it runs on the model are
// asked through get_store_cmd_enable() and get_atomic_cmodel_enable().
#ifndef TPU_DEVICE_H_
#define TPU_DEVICE_H_

#include <stdbool.h>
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
// Who emits the next command run through cmodel_call_atomic (the command-id
// prefix of its node), for the engine-order check's report.
BACKEND_EXPORT void engine_order_label(const char* emitter);
// Every command run so far has finished (the ids restart).
BACKEND_EXPORT void engine_order_barrier(void);
// The host has waited for an engine to finish what it was given: ENGINE_BD
// or ENGINE_GDMA for both of them (the end of a kernel run), an HAU engine
// for itself (its poll).
BACKEND_EXPORT void engine_order_polled(int engine);
// Who emits the commands whose node carries no prefix (a kernel of a
// dynamic run), until the next call; copied, at most 95 characters.
BACKEND_EXPORT void engine_order_context(const char* emitter);

// The share registers and share memory the firmware thread serves its
// message ring through.
BACKEND_EXPORT void cmodel_write_share_reg(uint32_t index, uint32_t value, int node_idx);
BACKEND_EXPORT uint32_t cmodel_read_share_reg(uint32_t index, int node_idx);
BACKEND_EXPORT uint32_t* cmodel_get_share_memory_addr(uint32_t word_index, int node_idx);

// The engine threads running stored BDC and GDMA streams: the streams at
// start_addr (those with has_cmd set) are fed to the engines, which run while
// cmodel_engine_threads_running is true; check_all_engine_done tells when
// both engines have reached the command ids.
int cmodel_multi_engine(const uint64_t start_addr[2], const bool has_cmd[2], int node_idx);
void reset_all_engine_cmd_id(int node_idx);
bool check_all_engine_done(int node_idx, const uint32_t ids[2]);
bool cmodel_engine_threads_running(int node_idx);

// Statistics of the emitted commands, written to the profile file while
// profile dump is on: an entry per command, the summary of a command group
// at a sync point (up to the BD and GDMA ids), and the API a message runs.
void wq_stas_add_node(cmd_id_node* node, int engine);
void wq_stas_show(int bd_id, int gdma_id, int64_t total_cycle);
void wq_stas_info_insert(int api_id);

// The count fetch registers the host word a count report may write; a report
// naming any other address is refused. Null withdraws the registration.
void gdma_register_count_result(uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif  // TPU_DEVICE_H_
