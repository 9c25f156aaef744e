// Best-fit pool over a device's global memory: 4 KiB granules, a free list
// in the order slots were made, merges with both neighbours on free.
#include <cstdio>

#include "backend_assert.h"
#include "qylib_device.h"

namespace {

constexpr uint64_t kPoolGranule = 4096;

struct pool_lock {
  explicit pool_lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~pool_lock() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

}  // namespace

qy_mem_pool::qy_mem_pool(uint64_t total) : _total_size(total) {
  // Recursive: a failed check ends the process while the lock is held, and
  // the library's unload hook then gives the reserved areas back.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&heap_.lock, &attr);
  pthread_mutexattr_destroy(&attr);
  heap_.num_slots_in_use = 0;
  heap_.mem_in_use = 0;
  heap_.slot_avail.emplace_back(0, total);
}

qy_mem_pool::~qy_mem_pool() {
  heap* P = &heap_;
  // An empty free list (everything still allocated) fails the first test
  // instead of reading a slot that does not exist.
  const bool any = !P->slot_avail.empty();
  QY_ASSERT_AS(__func__, "P->slot_avail[0].first == 0", any && P->slot_avail[0].first == 0);
  QY_ASSERT_AS(__func__, "P->slot_avail[0].second == _total_size",
               any && P->slot_avail[0].second == _total_size);
  QY_ASSERT(P->slot_in_use.empty());
  QY_ASSERT(P->num_slots_in_use == 0);
  QY_ASSERT(P->mem_in_use == 0);
  pthread_mutex_destroy(&heap_.lock);
}

uint64_t qy_mem_pool::qy_mem_pool_alloc(uint64_t size) {
  heap* P = &heap_;
  pool_lock lock(&P->lock);
  QY_ASSERT(P->num_slots_in_use < (256 * 256));
  const uint64_t aligned = (size + kPoolGranule - 1) / kPoolGranule * kPoolGranule;
  size_t best = P->slot_avail.size();
  for (size_t i = 0; i < P->slot_avail.size(); ++i) {
    const uint64_t s = P->slot_avail[i].second;
    if (s >= aligned && (best == P->slot_avail.size() || s < P->slot_avail[best].second)) best = i;
  }
  if (best == P->slot_avail.size() || P->slot_avail[best].second == 0) {
    std::printf("Memory exhausted: cannot find a slot.\n");
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return QYLIB_POOL_NO_MEMORY;
  }
  const uint64_t offset = P->slot_avail[best].first;
  if (P->slot_avail[best].second == aligned) {
    P->slot_avail.erase(P->slot_avail.begin() + static_cast<std::ptrdiff_t>(best));
  } else {
    P->slot_avail[best].first += aligned;
    P->slot_avail[best].second -= aligned;
  }
  P->slot_in_use[offset] = aligned;
  if (offset + aligned > _total_size) {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return QYLIB_POOL_NO_MEMORY;
  }
  ++P->num_slots_in_use;
  P->mem_in_use += aligned;
  QY_ASSERT(P->mem_in_use <= _total_size);
  return QYLIB_GLOBAL_MEM_START + offset;
}

void qy_mem_pool::qy_mem_pool_free(uint64_t addr) {
  heap* P = &heap_;
  pool_lock lock(&P->lock);
  const uint64_t offset = addr - QYLIB_GLOBAL_MEM_START;
  auto it = P->slot_in_use.find(offset);
  QY_ASSERT(it != P->slot_in_use.end());
  // With the switch off an address the pool never handed out changes nothing.
  if (it == P->slot_in_use.end()) return;
  const uint64_t size_to_free = it->second;
  QY_ASSERT(size_to_free % (4 * 1024) == 0);
  P->slot_in_use.erase(it);
  --P->num_slots_in_use;
  QY_ASSERT(P->mem_in_use >= size_to_free);
  P->mem_in_use -= size_to_free;
  auto offset_prev_finder = [offset](const std::pair<uint64_t, uint64_t>& s) {
    return s.first + s.second == offset;
  };
  auto prev = P->slot_avail.end();
  auto next = P->slot_avail.end();
  for (auto s = P->slot_avail.begin(); s != P->slot_avail.end(); ++s) {
    if (prev == P->slot_avail.end() && offset_prev_finder(*s)) prev = s;
    if (next == P->slot_avail.end() && s->first == offset + size_to_free) next = s;
  }
  if (prev == P->slot_avail.end() && next == P->slot_avail.end()) {
    P->slot_avail.emplace_back(offset, size_to_free);
  } else if (prev == P->slot_avail.end()) {
    next->first = offset;
    next->second += size_to_free;
  } else if (next == P->slot_avail.end()) {
    prev->second += size_to_free;
  } else {
    prev->second += size_to_free + next->second;
    P->slot_avail.erase(next);
  }
}

std::vector<std::pair<uint64_t, uint64_t>> qy_mem_pool::free_slots() {
  pool_lock lock(&heap_.lock);
  return heap_.slot_avail;
}
