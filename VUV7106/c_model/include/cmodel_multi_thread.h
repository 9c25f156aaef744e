// Running a node chip the way the chip runs: one thread per engine taking
// commands from its FIFO in command-id order, a feeder for stored BDC and
// GDMA streams, the firmware thread and the share registers.
#ifndef CMODEL_MULTI_THREAD_H_
#define CMODEL_MULTI_THREAD_H_

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include "backend_export.h"
#include "nodechip_thread.h"  // cmodel_nodechip_t, firmware_main
#include "tpu_device.h"       // the engine and share-register calls of the kernels

#define CMODEL_SHARE_REG_NUM 14

#ifdef __cplusplus
extern "C" {
#endif

// The engine threads, the share registers and the firmware thread of the
// multi-node run are bound by name by the compiler's multi-net tests.
BACKEND_EXPORT void cmodel_multi_thread_cxt_init(int node_idx);
BACKEND_EXPORT void cmodel_multi_thread_cxt_deinit(int node_idx);
void send_command_to_fifo(int node_idx, const uint32_t* cmd, int engine, bool* accepted);
uint32_t get_sync_id(int node_idx, int engine);
void set_sync_id(int node_idx, int engine, uint32_t id);
void show_sync_id(int node_idx, const uint32_t* cmd, int engine, bool reading);

void cmodel_nodechip_runtime_init(int node_idx);
void cmodel_nodechip_runtime_exit(int node_idx);
// cmodel_engine_threads_running (tpu_device.h) is true between
// cmodel_multi_thread_cxt_init and _deinit.

#ifdef __cplusplus
}
#endif

#endif  // CMODEL_MULTI_THREAD_H_
