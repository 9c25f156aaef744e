// Running a node chip the way the chip runs: one thread per engine taking
// commands from its FIFO in command-id order, a feeder for stored BDC and
// GDMA streams, the firmware thread and the share registers.
#ifndef CMODEL_MULTI_THREAD_H_
#define CMODEL_MULTI_THREAD_H_

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include "backend_export.h"

#define CMODEL_SHARE_REG_NUM 14

// Argument of a node chip's firmware thread.
typedef struct {
  int nodechip_idx;
  int rand_num;   // set by the starter, read by nobody
  int stop_flag;  // set by the firmware thread when it sees the stop message
  pthread_t thread;
} cmodel_nodechip_t;

#ifdef __cplusplus
extern "C" {
#endif

// The engine threads, the share registers and the firmware thread of the
// multi-node run are bound by name by the compiler's multi-net tests.
BACKEND_EXPORT void cmodel_multi_thread_cxt_init(int node_idx);
BACKEND_EXPORT void cmodel_multi_thread_cxt_deinit(int node_idx);
void send_command_to_fifo(int node_idx, const uint32_t* cmd, int engine, bool* accepted);
int cmodel_multi_engine(const uint64_t start_addr[2], const bool has_cmd[2], int node_idx);
uint32_t get_sync_id(int node_idx, int engine);
void set_sync_id(int node_idx, int engine, uint32_t id);
void reset_all_engine_cmd_id(int node_idx);
bool check_all_engine_done(int node_idx, const uint32_t ids[2]);
void show_sync_id(int node_idx, const uint32_t* cmd, int engine, bool reading);

void cmodel_nodechip_runtime_init(int node_idx);
void cmodel_nodechip_runtime_exit(int node_idx);
BACKEND_EXPORT void cmodel_write_share_reg(uint32_t index, uint32_t value, int node_idx);
BACKEND_EXPORT uint32_t cmodel_read_share_reg(uint32_t index, int node_idx);
BACKEND_EXPORT uint32_t* cmodel_get_share_memory_addr(uint32_t word_index, int node_idx);
// True between cmodel_multi_thread_cxt_init and _deinit: stored streams fed
// by cmodel_multi_engine only run while the engine threads do.
bool cmodel_engine_threads_running(int node_idx);

// The firmware a node chip's firmware thread runs (defined by the firmware,
// firmware_main.h); returns 0 when the stop message has been seen.
int firmware_main(cmodel_nodechip_t* arg);

#ifdef __cplusplus
}
#endif

#endif  // CMODEL_MULTI_THREAD_H_
