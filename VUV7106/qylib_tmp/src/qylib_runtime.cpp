// Firmware messages of the device runtime: the host side of the share-memory
// ring, per-thread completion counts kept by a poll thread, the two waits and
// the launch of a registered kernel by name.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "backend_assert.h"
#include "cmodel_multi_thread.h"
#include "firmware_api_records.h"
#include "firmware_runtime.h"
#include "qylib_device.h"

namespace {

// Returns 1 from the function that uses it, so it fits only functions that return a status. The
// handle is tested before its qy_dev is read, since the or stops at a null handle.
#define QYLIB_RT_NULL_HANDLE(h)                                                               \
  do {                                                                                        \
    if ((h) == nullptr || (h)->qy_dev == nullptr) {                                           \
      qylib_log("qylib_runtime", QYLIB_LOG_ERROR, "handle is nullptr %s: %s: %d\n", __FILE__, \
                __func__, __LINE__);                                                          \
      return 1;                                                                               \
    }                                                                                         \
  } while (0)

// Holds the mutex until the end of the scope, on early returns too. In this code send_lock covers
// api_queue, thread_api_table, device_seq and the writing of ring messages.
struct send_guard {
  explicit send_guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~send_guard() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

uint64_t self_tid() { return static_cast<uint64_t>(pthread_self()); }

}  // namespace

// Free words of the ring, from the write index in register 0 and the read index in register 1.
// Equal indices mean an empty ring and give the full QYLIB_RING_WORDS; with w = 10 and r = 4, six
// words are taken off.
uint32_t qy_device::_poll_message_fifo_cnt() {
  const uint32_t w = _read_share_reg(0);
  const uint32_t r = _read_share_reg(1);
  return QYLIB_RING_WORDS - ((w - r) % QYLIB_RING_WORDS);
}

// Lays out one message from the current write index: the id, the payload word count, then the
// payload, each index wrapped on its own so a message may run over the ring's end. It leaves
// register 0 alone; the caller moves it, using the start index returned in wp.
void qy_device::copy_message_to_sharemem(const uint32_t* msg, uint32_t* wp, uint32_t word_count,
                                         wq_api_id_t api_id) {
  const uint32_t w = _read_share_reg(0) % QYLIB_RING_WORDS;
  *wp = w;
  _write_share_mem(w, api_id);
  _write_share_mem((w + 1) % QYLIB_RING_WORDS, word_count);
  // Such a message is its two header words only, and msg may then be null, as it is for quit.
  if (api_id == QYLIB_API_QUIT || word_count == 0) return;
  for (uint32_t i = 0; i < word_count; ++i)
    _write_share_mem((w + 2 + i) % QYLIB_RING_WORDS, msg[i]);
}

// Queues an entry and writes the message under one hold of send_lock, so api_queue has the same
// order as the ring. The poll thread depends on that: it credits each completion to the entry at
// the front.
qy_status_t qy_device::qy_device_send_api(wq_api_id_t api_id, const uint8_t* api, uint32_t size) {
  const uint32_t n = size / 4;
  std::vector<uint32_t> words(n);
  if (n != 0) std::memcpy(words.data(), api, static_cast<size_t>(n) * 4);
  send_guard lock(&send_lock);
  const uint64_t tid = self_tid();
  qy_add_thread_api_info(tid);
  thread_api_info* info = qy_get_thread_api_info(tid);
  // The count after this step is the message's sequence number. The sender's wait ends when
  // completed_count reaches the same number.
  ++info->sent_count;
  api_queue.push_back(api_queue_entry{tid, info->sent_count, 0});
  // The margin is twice the payload plus four words; waiting readers of the
  // ring get the processor between reads.
  unsigned spins = 0;
  while (2 * n + 4 >= _poll_message_fifo_cnt()) qylib_wait_pause(&spins);
  uint32_t w = 0;
  copy_message_to_sharemem(words.data(), &w, n, api_id);
  // Moved only after all words are in place, so the new index never covers a half-written message.
  // The step is the payload plus two header words: n = 3 advances it by 5.
  _write_share_reg(0, (w + n + 2) % QYLIB_RING_WORDS);
  return 0;
}

// Quit gets no api_queue entry and no sequence number, so neither of the two waits covers it. The
// one-second sleep comes after the lock is released, so other senders are not held up by it.
qy_status_t qy_device::qy_send_quit_message() {
  std::printf("QYLIB Send Quit Message\n");
  std::fflush(stdout);
  {
    send_guard lock(&send_lock);
    uint32_t w = 0;
    copy_message_to_sharemem(nullptr, &w, 0, QYLIB_API_QUIT);
    _write_share_reg(0, (w + 2) % QYLIB_RING_WORDS);
  }
  sleep(1);
  return 0;
}

// Call with send_lock held, as other threads may be inserting into the table. The table holds
// pointers, so the record found stays where it is when the table grows.
thread_api_info* qy_device::qy_get_thread_api_info(uint64_t thread_id) {
  auto it = thread_api_table.find(thread_id);
  return it == thread_api_table.end() ? nullptr : it->second;
}

// Does nothing for a thread that already has a record, so every send can call it without resetting
// the counts. Needs send_lock held.
qy_status_t qy_device::qy_add_thread_api_info(uint64_t thread_id) {
  if (thread_api_table.count(thread_id) == 0) {
    auto* info = new thread_api_info();
    info->thread_id = thread_id;
    info->sent_count = 0;
    info->completed_count.store(0);
    thread_api_table[thread_id] = info;
  }
  return 0;
}

// Frees the record, so a pointer fetched earlier by qy_get_thread_api_info must not be used
// afterwards. An unknown thread is no error.
qy_status_t qy_device::qy_remove_thread_api_info(uint64_t thread_id) {
  auto it = thread_api_table.find(thread_id);
  if (it != thread_api_table.end()) {
    delete it->second;
    thread_api_table.erase(it);
  }
  return 0;
}

// Waits for the calling thread's own messages only. The lock covers just the table lookup: the
// poll thread needs send_lock to store completed_count, so waiting with the lock held would never
// end.
qy_status_t qy_device::qy_device_thread_sync() {
  const uint64_t tid = self_tid();
  thread_api_info* info;
  {
    send_guard lock(&send_lock);
    info = qy_get_thread_api_info(tid);
  }
  // A thread that has not sent anything has no record, and takes this path.
  if (info == nullptr) {
    std::printf("Error: thread api info %lu is not found!\n", static_cast<unsigned long>(tid));
    std::fflush(stdout);
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return 2;
  }
  // Entries live until the device goes, and only this thread adds to its
  // sent count.
  unsigned spins = 0;
  while (info->completed_count.load() != info->sent_count) qylib_wait_pause(&spins);
  return 0;
}

// Puts a marker in api_queue without sending a ring message. The poll thread works through the
// queue in order, so it reaches the marker only after every message queued before it, from any
// thread, has completed.
qy_status_t qy_device::qy_device_sync() {
  uint32_t n;
  {
    send_guard lock(&send_lock);
    n = ++device_seq;
    api_queue.push_back(api_queue_entry{QYLIB_DEVICE_SYNC_TID, n, 0});
  }
  std::printf("SYNC DEVICE API: device last seq %d\n", static_cast<int>(n));
  std::fflush(stdout);
  unsigned spins = 0;
  while (device_done_seq.load() != n) qylib_wait_pause(&spins);
  return 0;
}

// One completion of the node chip, or false once the device stops the poll
// thread: the wait is a stop point, so a firmware that never answers (it
// ended the process from its own thread) cannot hold the destructor.
bool qy_device::take_one_completion() {
  pthread_mutex_lock(&msg_done_mutex);
  // Tested again after every wakeup, since a condition wait can return without a signal. The 10 ms
  // limit bounds how long a set stop_poll_ goes unnoticed.
  while (msg_done == 0 && !stop_poll_.load()) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 10 * 1000 * 1000;
    // The nanoseconds must stay below one second or the timed wait rejects the time. For example
    // 995000000 + 10000000 becomes one more second and 5000000 ns.
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&msg_done_cond, &msg_done_mutex, &until);
  }
  // Judged by the count and not by the stop flag, so a completion that is already there is still
  // taken during a stop.
  const bool got = msg_done > 0;
  if (got) --msg_done;
  pthread_mutex_unlock(&msg_done_mutex);
  return got;
}

// Body of the poll thread, which matches completions to queue entries in order. It copies the
// front entry under the lock, waits without the lock, and pops only afterwards; senders only
// append, so the front is still the same entry then.
void* qy_device::qy_msg_done_poll(void* device) {
  auto* dev = static_cast<qy_device*>(device);
  // The 200 ms pause, cut short when the device goes away.
  auto pause = [dev]() {
    for (int i = 0; i < 20 && !dev->stop_poll_.load(); ++i) usleep(10000);
  };
  while (!dev->stop_poll_.load()) {
    api_queue_entry e{};
    bool have = false;
    {
      send_guard lock(&dev->send_lock);
      if (!dev->api_queue.empty()) {
        e = dev->api_queue.front();
        have = true;
      }
    }
    if (!have) {
      pause();
      continue;
    }
    // A marker has no ring message behind it, so it must not use up a completion; that would shift
    // every later match by one.
    if (e.thread_id == QYLIB_DEVICE_SYNC_TID) {
      dev->device_done_seq.store(e.seq, std::memory_order_seq_cst);
      {
        send_guard lock(&dev->send_lock);
        dev->api_queue.pop_front();
      }
      sched_yield();
      continue;
    }
    if (!dev->take_one_completion()) break;  // the device is going away
    if (e.thread_id == 0) QY_ASSERT_FAIL_AS("qy_msg_done_poll", nullptr);
    bool empty;
    {
      send_guard lock(&dev->send_lock);
      // Makes sure a record exists, so the lookup on the next line cannot return null.
      dev->qy_add_thread_api_info(e.thread_id);
      dev->qy_get_thread_api_info(e.thread_id)->completed_count.store(e.seq);
      dev->api_queue.pop_front();
      empty = dev->api_queue.empty();
    }
    // With the queue drained the thread rests, so the completion of a message sent just now may be
    // recorded only after the pause of about 200 ms.
    if (empty) pause();
  }
  return nullptr;
}

// ---- Exported message functions ----

extern "C" qy_status_t qy_send_api(qy_handle_t handle, wq_api_id_t api_id, const uint8_t* api,
                                   uint32_t size) {
  QYLIB_RT_NULL_HANDLE(handle);
  // The ring carries 32-bit words and the send divides the size by 4, so a size of 10 would lose
  // its last two bytes.
  if (size % 4 != 0) {
    qylib_log("qylib_runtime", QYLIB_LOG_ERROR, "invalid size = 0x%x!\n", size);
    return 4;
  }
  // A payload that can never fit would wait for room forever, holding the
  // send lock.
  if (size / 4 > QYLIB_MAX_PAYLOAD_WORDS) {
    qylib_log("qylib_runtime", QYLIB_LOG_ERROR,
              "api size = 0x%x is larger than the ring holds (%u payload words)\n", size,
              QYLIB_MAX_PAYLOAD_WORDS);
    return 4;
  }
  // A null payload is accepted with size 0, which sends the header alone.
  if (api == nullptr && size != 0) return 4;
  return handle->qy_dev->qy_device_send_api(api_id, api, size);
}

extern "C" qy_status_t qy_sync_api(qy_handle_t handle) {
  QYLIB_RT_NULL_HANDLE(handle);
  return handle->qy_dev->qy_device_thread_sync();
}

extern "C" qy_status_t qy_thread_sync(qy_handle_t handle) { return qy_sync_api(handle); }

extern "C" qy_status_t qy_device_sync(qy_handle_t handle) {
  QYLIB_RT_NULL_HANDLE(handle);
  return handle->qy_dev->qy_device_sync();
}

// Waits for the whole device, including messages sent by other threads, unlike qy_sync_api.
extern "C" qy_status_t qy_handle_sync(qy_handle_t handle) { return qy_device_sync(handle); }
extern "C" qy_status_t qy_flush(qy_handle_t handle) { return qy_device_sync(handle); }

// Builds one message with the kernel name at the start and the parameters at
// WQ_API_KERNEL_PARAM_OFFSET, sends it and waits for the device. The size rules of qy_send_api
// apply to the sum of both parts.
extern "C" qy_status_t tpu_kernel_launch_sync(qy_handle_t handle, const char* func_name,
                                              const void* param, uint32_t size) {
  QYLIB_RT_NULL_HANDLE(handle);
  if (func_name == nullptr || (param == nullptr && size != 0)) return 4;
  // Looks at most one byte past the limit, enough to tell a name that is too long.
  const size_t len = strnlen(func_name, WQ_API_KERNEL_NAME_BYTES + 1);
  if (len > WQ_API_KERNEL_NAME_BYTES) {
    qylib_log("tpu_kernel", QYLIB_LOG_ERROR, "Length of the function name %s is greater than %d\n",
              func_name, WQ_API_KERNEL_NAME_BYTES);
    return 4;
  }
  // Keeps the offset plus size within 32 bits, because the total is cast to uint32_t for the send.
  if (size > 0xFFFFFFFFu - WQ_API_KERNEL_PARAM_OFFSET) return 4;
  // Zero-filled, so the bytes between the end of the name and the parameters have a fixed value.
  std::vector<uint8_t> buf(static_cast<size_t>(size) + WQ_API_KERNEL_PARAM_OFFSET, 0);
  std::memcpy(buf.data(), func_name, len + 1);
  if (size != 0) std::memcpy(buf.data() + WQ_API_KERNEL_PARAM_OFFSET, param, size);
  const qy_status_t st =
      qy_send_api(handle, QYLIB_API_LAUNCH_BY_NAME, buf.data(), static_cast<uint32_t>(buf.size()));
  // A message that was refused is not waited for.
  if (st != 0) return st;
  return qy_handle_sync(handle);
}
