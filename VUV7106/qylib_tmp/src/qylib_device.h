// The emulated device behind the device runtime: one node chip of the C
// model with its firmware thread, a best-fit pool over its global memory,
// and the host side of the firmware message ring.
#ifndef QYLIB_DEVICE_H_
#define QYLIB_DEVICE_H_

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "qylib.h"

#define QYLIB_GLOBAL_MEM_START 0x100000000ull
// The pool's answer when no slot fits (with the assertion switch off).
#define QYLIB_POOL_NO_MEMORY 0xFFFFFFFFFull
// Device-wide sync entries of the pending queue carry this thread id.
#define QYLIB_DEVICE_SYNC_TID 0xFFFFull
#define QYLIB_API_LAUNCH_BY_NAME 0xFFFFFFEu
#define QYLIB_API_QUIT 0xFFFFFFFFu
#define QYLIB_RING_WORDS 2048u
#define QYLIB_MAX_PAYLOAD_WORDS 1021u

class qy_mem_pool {
 public:
  struct heap {
    pthread_mutex_t lock;
    int num_slots_in_use;
    uint64_t mem_in_use;
    std::vector<std::pair<uint64_t, uint64_t>> slot_avail;  // (offset, size), unsorted
    std::map<uint64_t, uint64_t> slot_in_use;               // offset -> size
  };

  explicit qy_mem_pool(uint64_t total);
  ~qy_mem_pool();
  qy_mem_pool(const qy_mem_pool&) = delete;
  qy_mem_pool& operator=(const qy_mem_pool&) = delete;

  uint64_t qy_mem_pool_alloc(uint64_t size);
  void qy_mem_pool_free(uint64_t addr);
  // A copy of the free list, taken under the heap lock.
  std::vector<std::pair<uint64_t, uint64_t>> free_slots();
  uint64_t total_size() const { return _total_size; }

 private:
  uint64_t _total_size;
  heap heap_;
};

struct thread_api_info {
  uint64_t thread_id;
  uint32_t sent_count;
  std::atomic<uint32_t> completed_count;
};

struct api_queue_entry {
  uint64_t thread_id;
  uint32_t seq;
  uint32_t reserved;  // always 0
};

struct qy_device {
 public:
  explicit qy_device(int dev_id);
  ~qy_device();
  qy_device(const qy_device&) = delete;
  qy_device& operator=(const qy_device&) = delete;

  uint32_t qy_wait_fwinit_done();
  qy_status_t qy_alloc_instr_reserved();
  qy_status_t qy_alloc_iommu_reserved();
  void qy_free_instr_reserved();
  void qy_free_iommu_reserved();
  qy_status_t qy_alloc_arm_reserved();
  qy_status_t qy_free_arm_reserved();

  // Memory.
  uint64_t qy_device_alloc_mem(uint32_t size);
  void qy_device_free_mem(uint64_t addr);
  qy_status_t qy_malloc_device_dword(qy_mem_desc* pmem, int count);
  void qy_free_device(qy_mem_desc mem);
  qy_status_t qy_device_memcpy_s2d(qy_mem_desc dst, const void* src);
  qy_status_t qy_device_memcpy_d2s(void* dst, qy_mem_desc src);

  // Messages.
  qy_status_t qy_device_send_api(wq_api_id_t api_id, const uint8_t* api, uint32_t size);
  uint32_t _poll_message_fifo_cnt();
  void copy_message_to_sharemem(const uint32_t* msg, uint32_t* wp, uint32_t word_count,
                                wq_api_id_t api_id);
  qy_status_t qy_send_quit_message();
  qy_status_t qy_device_sync();
  qy_status_t qy_device_thread_sync();
  static void* qy_msg_done_poll(void* device);
  bool take_one_completion();
  thread_api_info* qy_get_thread_api_info(uint64_t thread_id);
  qy_status_t qy_add_thread_api_info(uint64_t thread_id);
  qy_status_t qy_remove_thread_api_info(uint64_t thread_id);

  uint32_t _read_share_reg(uint32_t index);
  void _write_share_reg(uint32_t index, uint32_t value);
  void _write_share_mem(uint32_t word_index, uint32_t value);

  int dev_id;
  qy_mem_pool* mem_pool;
  qy_mem_desc instr_reserved_mem;
  qy_mem_desc iommu_reserved_mem;
  pthread_mutex_t send_lock;
  pthread_t poll_thread;
  std::map<uint64_t, thread_api_info*> thread_api_table;
  std::deque<api_queue_entry> api_queue;
  uint32_t device_seq;
  std::atomic<uint32_t> device_done_seq;

 private:
  // The poll thread's stop point: checked where the thread would sleep.
  std::atomic<bool> stop_poll_;
};

class qy_device_manager {
 public:
  explicit qy_device_manager(int max_dev_cnt);
  ~qy_device_manager();
  qy_device_manager(const qy_device_manager&) = delete;
  qy_device_manager& operator=(const qy_device_manager&) = delete;

  static qy_device_manager* get_dev_mgr();
  static void destroy_dev_mgr();
  // Null for an index outside the manager while the assertion switch is off.
  qy_device* get_qy_device(int dev_id);
  void free_qy_device(int dev_id);

  int max_dev_cnt;
  qy_device** qy_dev_list;
  int* dev_user;

  static qy_device_manager* qy_dev_mgr;
  static pthread_mutex_t init_lock;
};

// Between two reads of a value another thread changes: the processor is
// given away, at first by yielding, then in short sleeps, so a long wait does
// not keep a core busy.
inline void qylib_wait_pause(unsigned* spins) {
  if (++*spins < 256)
    sched_yield();
  else
    usleep(100);
}

// Log tags and levels of the library.
#define QYLIB_LOG_ERROR 16
#define QYLIB_LOG_WARNING 24

#endif  // QYLIB_DEVICE_H_
