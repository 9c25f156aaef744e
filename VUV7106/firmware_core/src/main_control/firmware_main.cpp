#include "firmware_main.h"

#include <unistd.h>

#include "cmodel_memory.h"
#include "lookup_tables.h"

namespace {

uint32_t ring_word(uint32_t index, int node_idx) {
  return *cmodel_get_share_memory_addr(index & (FW_MSG_RING_WORDS - 1), node_idx);
}

// Takes the message at the read index off the ring: [API id, N, N payload
// words]. No API handler is built in yet, so the payload is passed over.
void consume_message(int node_idx) {
  const uint32_t r = cmodel_read_share_reg(1, node_idx);
  const uint32_t n = ring_word(r + 1, node_idx);
  const uint32_t next = static_cast<uint32_t>((uint64_t{r} + n + 2) % FW_MSG_RING_WORDS);
  cmodel_write_share_reg(1, next, node_idx);
}

}  // namespace

extern "C" int firmware_main(cmodel_nodechip_t* arg) {
  const int node_idx = arg->nodechip_idx;
  set_cur_nodechip_idx(node_idx);
  load_lookup_tables();
  (void)cmodel_read_share_reg(9, node_idx);
  cmodel_write_share_reg(9, FW_READY_MARKER, node_idx);
  while (arg->stop_flag == 0) {
    const uint32_t write_index = cmodel_read_share_reg(0, node_idx);
    if (write_index != cmodel_read_share_reg(1, node_idx)) {
      if (ring_word(cmodel_read_share_reg(1, node_idx), node_idx) == FW_API_QUIT)
        arg->stop_flag = 1;
      consume_message(node_idx);
    }
    usleep(200000);
  }
  return 0;
}
