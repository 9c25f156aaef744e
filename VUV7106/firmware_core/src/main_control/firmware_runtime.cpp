#include "firmware_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "firmware_main.h"
#include "tpu_device.h"

int msg_done = 0;
pthread_mutex_t msg_done_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t msg_done_cond = PTHREAD_COND_INITIALIZER;

namespace {

constexpr uint32_t kRingMask = FW_MSG_RING_WORDS - 1;

uint32_t ring_at(uint32_t index, int node_idx) {
  return *cmodel_get_share_memory_addr(index & kRingMask, node_idx);
}

// The ring arithmetic keeps the unreduced read index and folds it back once.
uint32_t fold(uint32_t index) { return index >= FW_MSG_RING_WORDS ? index - FW_MSG_RING_WORDS : index; }

void signal_done() {
  pthread_mutex_lock(&msg_done_mutex);
  ++msg_done;
  pthread_mutex_unlock(&msg_done_mutex);
  pthread_cond_signal(&msg_done_cond);
}

}  // namespace

extern "C" int fw_handle_api_msg(cmodel_nodechip_t* arg) {
  (void)arg;
  const int node = get_cur_nodechip_idx();
  auto* buf = static_cast<uint32_t*>(std::calloc(FW_MSG_BUFFER_BYTES / 4, 4));
  QY_CHECK_ALWAYS(buf != nullptr, "no host memory for a message buffer");
  const uint32_t r = cmodel_read_share_reg(1, node);
  const uint32_t id = ring_at(r, node);
  const uint32_t n = ring_at(fold(r + 1), node);
  int result = 0;
  if (id == FW_API_QUIT) {
    wq_stas_info_insert(static_cast<int>(id));
  } else if (n > FW_MSG_MAX_WORDS - 2) {
    // Counted in 64 bits: a count near 2^32 must not wrap to a small size.
    std::printf("[FW ERR] qyfw: api size  = 0x%llx is too large than max size!\n",
                static_cast<unsigned long long>(uint64_t{n} + 2));
    QY_ASSERT_FAIL_AS("copy_message_from_sharemem", nullptr);
    result = FW_RESULT_MSG_TOO_LARGE;
    std::printf("[FW ERR] qyfw: api = %d copy_message_from_sharemem fail\n", static_cast<int>(id));
    QY_ASSERT_FAIL_AS("fw_handle_api_msg", nullptr);
  } else {
    // Word by word modulo the ring: the same words as a copy split at the
    // ring's end, and never a read outside share memory.
    const uint32_t s = fold(r + 2);
    for (uint32_t i = 0; i < n; ++i) buf[i] = ring_at(s + i, node);
    wq_stas_info_insert(static_cast<int>(id));
    result = fw_dispatch_api(id, buf, n * 4);
  }
  // Reduced modulo the ring: a stop or refused message may carry any count,
  // and the read index must stay a ring word.
  const uint32_t next = static_cast<uint32_t>((uint64_t{r} + n + 2) % FW_MSG_RING_WORDS);
  cmodel_write_share_reg(1, next, node);
  if (id != FW_API_QUIT) signal_done();
  std::fflush(stdout);
  std::free(buf);
  return result;
}

extern "C" int api_poll(int node_idx) {
  (void)node_idx;  // one node chip is modelled: one counter
  pthread_mutex_lock(&msg_done_mutex);
  while (msg_done == 0) pthread_cond_wait(&msg_done_cond, &msg_done_mutex);
  --msg_done;
  pthread_mutex_unlock(&msg_done_mutex);
  return 0;
}

extern "C" void fw_enable_tpu_auto_clk(void) {}
