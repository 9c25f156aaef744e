// Message handling of the firmware thread: one message taken off the share
// memory ring, dispatched by its API id, and acknowledged through a
// completion counter that a host in the same process can wait on.
#ifndef FIRMWARE_RUNTIME_H_
#define FIRMWARE_RUNTIME_H_

#include <pthread.h>
#include <stdint.h>

#include "nodechip_thread.h"
#include "tpu_device.h"

// Largest message (id, count, payload) in words, and the message buffer.
#define FW_MSG_MAX_WORDS 1023u
#define FW_MSG_BUFFER_BYTES 4096u

// Results of fw_handle_api_msg besides 0 and a handler's own result.
#define FW_RESULT_KERNEL_NOT_FOUND 1004
#define FW_RESULT_MSG_TOO_LARGE 1006
#define FW_RESULT_API_NOT_SUPPORTED 1008

// Source named by the firmware assertion reports of message handling.
#define FW_RUNTIME_SOURCE "VUV7106/firmware_core/src/main_control/firmware_runtime"

#ifdef __cplusplus
extern "C" {
#endif

// Handled messages nobody has waited for yet; changed under msg_done_mutex.
extern int msg_done;
extern pthread_mutex_t msg_done_mutex;
extern pthread_cond_t msg_done_cond;

// Handles the message at the read index (share register 1) and moves the
// index past it; 0, 1004, 1006, 1008 or the handler's result.
BACKEND_EXPORT int fw_handle_api_msg(cmodel_nodechip_t* arg);
// Waits for one completion and takes it; returns 0.
int api_poll(int node_idx);
// Hook for the chip's automatic clock gating; nothing to switch here.
void fw_enable_tpu_auto_clk(void);
// Runs the handler of one API id on the message buffer; size in bytes.
int fw_dispatch_api(uint32_t api_id, void* record, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif  // FIRMWARE_RUNTIME_H_
