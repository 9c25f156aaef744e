/*
 * Runs the message loop of one node: it loads the lookup tables, publishes the ready marker, then
 * hands a message to fw_handle_api_msg whenever share registers 0 and 1 differ, until stop_flag is
 * set.
 */
#include "firmware_main.h"

#include <unistd.h>

#include "firmware_runtime.h"
#include "lookup_tables.h"
#include "tpu_device.h"

extern "C" int firmware_main(cmodel_nodechip_t* arg) {
  set_cur_nodechip_idx(arg->nodechip_idx);
  const int node_idx = get_cur_nodechip_idx();
  pthread_mutex_lock(&msg_done_mutex);
  msg_done = 0;
  pthread_mutex_unlock(&msg_done_mutex);
  load_lookup_tables();
  (void)cmodel_read_share_reg(9, node_idx);
  cmodel_write_share_reg(9, FW_READY_MARKER, node_idx);
  while (arg->stop_flag == 0) {
    if (cmodel_read_share_reg(0, node_idx) == cmodel_read_share_reg(1, node_idx)) {
      usleep(200000);
      continue;
    }
    const uint32_t r = cmodel_read_share_reg(1, node_idx);
    // Quit is still handled below, which moves the read index past it.
    if (*cmodel_get_share_memory_addr(r & (FW_MSG_RING_WORDS - 1), node_idx) == FW_API_QUIT)
      arg->stop_flag = 1;
    (void)fw_handle_api_msg(arg);
    usleep(200000);
  }
  return 0;
}
