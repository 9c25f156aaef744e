// Device memory of the device runtime: descriptors, allocation from the
// device's pool, host<->device copies done in the calling thread, and the
// fills and device copies the firmware runs as API messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_memory.h"
#include "firmware_api_records.h"
#include "qylib_device.h"

namespace {

constexpr uint32_t kMemTypeMask = 0x7u;
constexpr uint32_t kHeapIdShift = 3;
constexpr uint64_t kCopyChunk = 1ull << 20;
constexpr uint64_t kStaticEnd = STATIC_MEM_START_ADDR + STATIC_MEM_SIZE;
constexpr uint64_t kL2End = L2_SRAM_START_ADDR + L2_SRAM_SIZE;

#define QYLIB_MEM_WARN(fmt, ...) \
  qylib_log("qylib_memory", QYLIB_LOG_WARNING, fmt, ##__VA_ARGS__, __FILE__, __func__, __LINE__)
#define QYLIB_MEM_ERR(fmt, ...) \
  qylib_log("qylib_memory", QYLIB_LOG_ERROR, fmt, ##__VA_ARGS__, __FILE__, __func__, __LINE__)
#define QYLIB_NULL_HANDLE_RETURN(h, ...)                                                      \
  do {                                                                                        \
    if ((h) == nullptr) {                                                                     \
      qylib_log("qylib_runtime", QYLIB_LOG_ERROR, "handle is nullptr %s: %s: %d\n", __FILE__, \
                __func__, __LINE__);                                                          \
      return __VA_ARGS__;                                                                     \
    }                                                                                         \
  } while (0)

uint32_t mem_type(const qy_mem_desc& m) { return m.flags & kMemTypeMask; }

void set_device_type(qy_mem_desc* m) { m->flags &= ~kMemTypeMask; }

// Exhaustion ends the process: the pool answered with no address.
void qylib_no_device_memory() {
  qylib_log("qylib_memory", QYLIB_LOG_ERROR, "No memory in device mem\n");
  qylib_log("QY_CHECK", QYLIB_LOG_ERROR, "QY_CHECK_RET failed %d\n", 5);
  QY_ASSERT_FAIL_AS("qy_device_alloc_mem", nullptr);
  std::exit(-5);
}

qy_status_t alloc_into(qy_handle_t handle, qy_mem_desc* pmem, uint32_t size) {
  const uint64_t addr = handle->qy_dev->qy_device_alloc_mem(size);
  set_device_type(pmem);
  pmem->size = size;
  pmem->addr = addr;
  return 0;
}

// Host storage of one copy chunk, or null when it lies in no window.
uint8_t* resolve_chunk(int node, uint64_t a, uint64_t len, bool dst) {
  if (a >= GLOBAL_MEM_START_ADDR) {
    const uint64_t gsize = cmodel_get_global_mem_size(node);
    // Never a host access past the model's global memory.
    if (a - GLOBAL_MEM_START_ADDR > gsize || len > gsize - (a - GLOBAL_MEM_START_ADDR)) {
      std::printf(dst ? "The dst address of cdma is invalid\n"
                      : "The src address of cdma is invalid\n");
      QY_ASSERT_FAIL_AS(dst ? "qy_device_memcpy_s2d" : "qy_device_memcpy_d2s", nullptr);
      return nullptr;
    }
    return static_cast<uint8_t*>(get_global_memaddr(node)) + (a - GLOBAL_MEM_START_ADDR);
  }
  if (a >= L2_SRAM_START_ADDR && a < kL2End) {
    if (len > kL2End - a) {
      std::printf(dst ? "The dst address of cdma is invalid\n"
                      : "The src address of cdma is invalid\n");
      QY_ASSERT_FAIL_AS(dst ? "qy_device_memcpy_s2d" : "qy_device_memcpy_d2s", nullptr);
      return nullptr;
    }
    return static_cast<uint8_t*>(get_l2_sram(node)) + (a - L2_SRAM_START_ADDR);
  }
  if (a >= STATIC_MEM_START_ADDR && a < kStaticEnd) {
    // The last byte of static memory is usable: a chunk may end at its end.
    if (dst) {
      QY_ASSERT_AS("qy_device_memcpy_s2d",
                   "(cur_dst_addr + size_step) <= (0x09000000UL + (0x10000))",
                   a + len <= kStaticEnd);
    } else {
      QY_ASSERT_AS("qy_device_memcpy_d2s",
                   "(cur_src_addr + size_step) <= (0x09000000UL + (0x10000))",
                   a + len <= kStaticEnd);
    }
    if (len > kStaticEnd - a) return nullptr;
    return static_cast<uint8_t*>(get_static_memaddr_by_node(node)) + (a - STATIC_MEM_START_ADDR);
  }
  std::printf(dst ? "The dst address of cdma is invalid\n"
                  : "The src address of cdma is invalid\n");
  QY_ASSERT_FAIL_AS(dst ? "qy_device_memcpy_s2d" : "qy_device_memcpy_d2s", nullptr);
  return nullptr;
}

// Sends one firmware message and waits for this thread's messages.
qy_status_t send_and_sync(qy_handle_t handle, wq_api_id_t id, const void* payload, uint32_t size,
                          bool return_send_status) {
  const qy_status_t st = qy_send_api(handle, id, static_cast<const uint8_t*>(payload), size);
  if (return_send_status && st != 0) return st;
  return qy_sync_api(handle);
}

}  // namespace

// ---- Descriptors ----

uint32_t qy_mem_get_size(qy_mem_desc mem) { return mem.size; }

extern "C" uint32_t qy_mem_get_type(qy_mem_desc mem) { return mem_type(mem); }

extern "C" qy_mem_desc qy_mem_from_device(uint64_t device_addr, uint32_t len) {
  qy_mem_desc m{};
  m.addr = device_addr;
  m.flags = QY_MEM_TYPE_DEVICE;
  m.size = len;
  return m;
}

extern "C" qy_mem_desc qy_mem_from_system(void* system_addr) {
  qy_mem_desc m{};
  m.addr = reinterpret_cast<uint64_t>(system_addr);
  m.flags = QY_MEM_TYPE_SYSTEM;
  return m;
}

extern "C" qy_mem_desc qy_mem_null(void) {
  qy_mem_desc m{};
  m.flags = QY_MEM_TYPE_NULL;
  return m;
}

extern "C" uint32_t qy_mem_get_device_size(qy_mem_desc mem) {
  if (mem_type(mem) != QY_MEM_TYPE_DEVICE) QYLIB_MEM_WARN("mem type is illegal %s: %s: %d\n");
  return mem.size;
}

extern "C" uint64_t qy_mem_get_device_addr(qy_mem_desc mem) {
  if (mem_type(mem) != QY_MEM_TYPE_DEVICE) QYLIB_MEM_WARN("mem type is illegal %s: %s: %d\n");
  return mem.addr;
}

extern "C" void* qy_mem_get_system_addr(qy_mem_desc mem) {
  if (mem_type(mem) != QY_MEM_TYPE_SYSTEM) QYLIB_MEM_WARN("mem type is illegal %s: %s: %d\n");
  return reinterpret_cast<void*>(mem.addr);
}

extern "C" void qy_mem_set_device_size(qy_mem_desc* pmem, uint32_t size) {
  if (pmem == nullptr) return;
  if (size % 4 != 0) QYLIB_MEM_WARN("size = 0x%x is illegal %s: %s: %d\n", size);
  pmem->size = size;
}

extern "C" void qy_mem_set_device_addr(qy_mem_desc* pmem, uint64_t addr) {
  if (pmem == nullptr) return;
  if (addr % 4 != 0)
    QYLIB_MEM_WARN("addr = 0x%llx  is illegal %s: %s: %d\n", static_cast<unsigned long long>(addr));
  pmem->addr = addr;
}

extern "C" void qy_mem_set_system_addr(qy_mem_desc* pmem, void* addr) {
  qy_mem_set_device_addr(pmem, reinterpret_cast<uint64_t>(addr));
}

extern "C" void qy_set_device_mem(qy_mem_desc* pmem, uint32_t size, uint64_t addr) {
  if (pmem == nullptr) return;
  pmem->addr = addr;
  pmem->size = size;
  set_device_type(pmem);
}

// ---- Allocation ----

#define QYLIB_ALLOC_ARGS_CHECK(handle, pmem)                                       \
  do {                                                                             \
    if ((handle) == nullptr || (pmem) == nullptr || (handle)->qy_dev == nullptr) { \
      QYLIB_MEM_ERR("handle = 0x%p, or pmem = 0x%p is nullptr %s: %s: %d\n",       \
                    static_cast<void*>(handle), static_cast<void*>(pmem));         \
      return 1;                                                                    \
    }                                                                              \
  } while (0)

uint64_t qy_device::qy_device_alloc_mem(uint32_t size) {
  const uint64_t addr = mem_pool->qy_mem_pool_alloc(size);
  if (addr == QYLIB_POOL_NO_MEMORY) qylib_no_device_memory();
  return addr;
}

void qy_device::qy_device_free_mem(uint64_t addr) { mem_pool->qy_mem_pool_free(addr); }

qy_status_t qy_device::qy_malloc_device_dword(qy_mem_desc* pmem, int count) {
  const uint32_t size = static_cast<uint32_t>(count) * 4u;
  pmem->addr = qy_device_alloc_mem(size);
  set_device_type(pmem);
  pmem->size = size;
  return 0;
}

void qy_device::qy_free_device(qy_mem_desc mem) { qy_device_free_mem(mem.addr); }

extern "C" qy_status_t qy_malloc_neuron_device(qy_handle_t handle, qy_mem_desc* pmem, int n, int c,
                                               int h, int w) {
  QYLIB_ALLOC_ARGS_CHECK(handle, pmem);
  const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(n) * c * h * w) * 4u;
  if (size > 0x3FFFFFFFFull) {
    qylib_log("qylib_memory", QYLIB_LOG_WARNING, "tensor_dim = 0x%llx is illegal %s: %s: %d\n",
              static_cast<unsigned long long>(size), __FILE__, "qy_get_neuron_size", __LINE__);
  }
  if (size > 0xFFFFFFFFull) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR, "%s, malloc device size >= 4G\n", __func__);
    return 9;
  }
  return alloc_into(handle, pmem, static_cast<uint32_t>(size));
}

extern "C" qy_status_t qy_malloc_device_dword(qy_handle_t handle, qy_mem_desc* pmem, int count) {
  QYLIB_ALLOC_ARGS_CHECK(handle, pmem);
  return alloc_into(handle, pmem, static_cast<uint32_t>(count) * 4u);
}

extern "C" qy_status_t qy_malloc_device_byte(qy_handle_t handle, qy_mem_desc* pmem, uint32_t size) {
  QYLIB_ALLOC_ARGS_CHECK(handle, pmem);
  return alloc_into(handle, pmem, size);
}

extern "C" qy_status_t qy_malloc_device_byte_heap(qy_handle_t handle, qy_mem_desc* pmem,
                                                  int heap_id, uint32_t size) {
  (void)heap_id;
  return qy_malloc_device_byte(handle, pmem, size);
}

extern "C" qy_status_t qy_malloc_device_byte_heap_mask(qy_handle_t handle, qy_mem_desc* pmem,
                                                       int heap_id_mask, uint32_t size) {
  if (handle == nullptr || pmem == nullptr || heap_id_mask == 0 || handle->qy_dev == nullptr) {
    QYLIB_MEM_ERR("handle = 0x%p, or pmem = 0x%p is nullptr, or heap_id_mask = 0x%x, %s: %s: %d\n",
                  static_cast<void*>(handle), static_cast<void*>(pmem), heap_id_mask);
    return 1;
  }
  return alloc_into(handle, pmem, size);
}

extern "C" void qy_free_device(qy_handle_t handle, qy_mem_desc mem) {
  QYLIB_NULL_HANDLE_RETURN(handle);
  if (handle->qy_dev == nullptr) return;
  if (mem_type(mem) != QY_MEM_TYPE_DEVICE) QYLIB_MEM_WARN("mem type is illegal %s: %s: %d\n");
  handle->qy_dev->qy_device_free_mem(mem.addr);
}

extern "C" qy_status_t qy_get_gmem_heap_id(qy_handle_t handle, qy_mem_desc* pmem,
                                           unsigned int* heap_id) {
  if (handle == nullptr || pmem == nullptr || heap_id == nullptr) {
    QYLIB_MEM_ERR("nullptr %s: %s: %d\n");
    return 4;
  }
  if (mem_type(*pmem) != QY_MEM_TYPE_DEVICE) {
    QYLIB_MEM_ERR("mem type is illegal %s: %s: %d\n");
    return 2;
  }
  const unsigned id = (pmem->flags >> kHeapIdShift) & 0x7u;
  if (id > 3) {
    QYLIB_MEM_ERR("heap id is illegal %s: %s: %d\n");
    return 2;
  }
  *heap_id = id;
  return 0;
}

extern "C" qy_status_t qy_get_gmem_total_heap_num(qy_handle_t, unsigned int*) { return 0; }
extern "C" qy_status_t qy_get_gmem_heap_stat_byte_by_id(qy_handle_t, int, uint64_t*, uint64_t*,
                                                        uint64_t*) {
  return 0;
}
extern "C" qy_status_t qy_mem_unmap_device_mem(qy_handle_t, void*, uint64_t) { return 0; }
extern "C" qy_status_t qy_mem_vir_to_phy(qy_handle_t, uint64_t, uint64_t*) { return 0; }
extern "C" qy_status_t qy_mem_invalidate_partial_device_mem(qy_handle_t, qy_mem_desc*, uint32_t,
                                                            uint32_t) {
  return 0;
}
extern "C" qy_status_t qy_mem_flush_partial_device_mem(qy_handle_t, qy_mem_desc*, uint32_t,
                                                       uint32_t) {
  return 0;
}
extern "C" qy_status_t qy_mem_invalidate_device_mem(qy_handle_t handle, qy_mem_desc* pmem) {
  return qy_mem_invalidate_partial_device_mem(handle, pmem, 0, pmem != nullptr ? pmem->size : 0);
}
extern "C" qy_status_t qy_mem_flush_device_mem(qy_handle_t handle, qy_mem_desc* pmem) {
  return qy_mem_flush_partial_device_mem(handle, pmem, 0, pmem != nullptr ? pmem->size : 0);
}

extern "C" qy_status_t qy_mem_mmap_device_mem(qy_handle_t handle, qy_mem_desc* dmem,
                                              uint64_t* vmem) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  if (dmem == nullptr || vmem == nullptr) return 4;
  *vmem = reinterpret_cast<uint64_t>(get_global_memaddr(handle->dev_id)) + dmem->addr -
          GLOBAL_MEM_START_ADDR;
  return 0;
}

// ---- Host <-> device copies ----

qy_status_t qy_device::qy_device_memcpy_s2d(qy_mem_desc dst, const void* src) {
  const uint64_t S = qy_mem_get_device_size(dst);
  const uint64_t A = qy_mem_get_device_addr(dst);
  const auto* host = static_cast<const uint8_t*>(src);
  for (uint64_t off = 0; off < S; off += kCopyChunk) {
    const uint64_t len = S - off < kCopyChunk ? S - off : kCopyChunk;
    uint8_t* to = resolve_chunk(dev_id, A + off, len, true);
    if (to != nullptr) host_dma_copy_cmodel(to, host + off, len);
  }
  return 0;
}

qy_status_t qy_device::qy_device_memcpy_d2s(void* dst, qy_mem_desc src) {
  const uint64_t S = qy_mem_get_device_size(src);
  const uint64_t A = qy_mem_get_device_addr(src);
  auto* host = static_cast<uint8_t*>(dst);
  for (uint64_t off = 0; off < S; off += kCopyChunk) {
    const uint64_t len = S - off < kCopyChunk ? S - off : kCopyChunk;
    const uint8_t* from = resolve_chunk(dev_id, A + off, len, false);
    if (from != nullptr) host_dma_copy_cmodel(host + off, from, len);
  }
  return 0;
}

extern "C" qy_status_t qy_memcpy_s2d(qy_handle_t handle, qy_mem_desc dst, void* src) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  if (src == nullptr && dst.size != 0) return 4;
  return handle->qy_dev->qy_device_memcpy_s2d(dst, src);
}

extern "C" qy_status_t qy_memcpy_d2s(qy_handle_t handle, void* dst, qy_mem_desc src) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  if (dst == nullptr && src.size != 0) return 4;
  return handle->qy_dev->qy_device_memcpy_d2s(dst, src);
}

extern "C" qy_status_t qy_memcpy_s2d_partial_offset(qy_handle_t handle, qy_mem_desc dst, void* src,
                                                    uint32_t size, uint32_t offset) {
  const uint64_t old_devmem_size = dst.size;
  QY_ASSERT(old_devmem_size >= offset + size);
  return qy_memcpy_s2d(handle, qy_mem_from_device(dst.addr + offset, size), src);
}

extern "C" qy_status_t qy_memcpy_s2d_partial(qy_handle_t handle, qy_mem_desc dst, void* src,
                                             uint32_t size) {
  return qy_memcpy_s2d_partial_offset(handle, dst, src, size, 0);
}

extern "C" qy_status_t qy_memcpy_d2s_partial_offset(qy_handle_t handle, void* dst, qy_mem_desc src,
                                                    uint32_t size, uint32_t offset) {
  const uint64_t old_devmem_size = src.size;
  QY_ASSERT(old_devmem_size >= offset + size);
  return qy_memcpy_d2s(handle, dst, qy_mem_from_device(src.addr + offset, size));
}

extern "C" qy_status_t qy_memcpy_d2s_partial(qy_handle_t handle, void* dst, qy_mem_desc src,
                                             uint32_t size) {
  return qy_memcpy_d2s_partial_offset(handle, dst, src, size, 0);
}

qy_status_t qy_memcpy_s2d_poll(qy_handle_t handle, qy_mem_desc dst, void* src) {
  return qy_memcpy_s2d(handle, dst, src);
}
qy_status_t qy_memcpy_d2s_poll(qy_handle_t handle, void* dst, qy_mem_desc src, unsigned size) {
  (void)size;
  return qy_memcpy_d2s(handle, dst, src);
}
// Real copies, not a success without data.
qy_status_t qy_memcpy_d2s_normal(qy_handle_t handle, void* dst, qy_mem_desc src) {
  return qy_memcpy_d2s(handle, dst, src);
}
qy_status_t qy_memcpy_d2s_fast(qy_handle_t handle, void* dst, qy_mem_desc src) {
  return qy_memcpy_d2s(handle, dst, src);
}

extern "C" qy_status_t qy_memcpy_c2c(void) { return 9; }

// ---- Fills and device copies through the firmware ----

extern "C" qy_status_t qy_memset_device_ext(qy_handle_t handle, void* value, int mode,
                                            qy_mem_desc mem) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  if (value == nullptr) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR, "input NULL pointer = %d\n", 0);
    return 4;
  }
  if (mode < 1 || mode > 4) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR, "input wrong memset mode = %d\n", mode);
    return 4;
  }
  const uint32_t size = qy_mem_get_device_size(mem);
  if (size % static_cast<uint32_t>(mode) != 0) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR, "memset mode %d is mismatch with size %d\n", mode,
              static_cast<int>(size));
    return 4;
  }
  uint32_t word = 0;
  std::memcpy(&word, value, static_cast<size_t>(mode));
  wq_api_memset_t api{};
  api.global_offset = qy_mem_get_device_addr(mem);
  api.height = 1;
  api.len = static_cast<int32_t>(size);
  api.mode = mode;
  api.value = word;
  return send_and_sync(handle, 1, &api, sizeof(api), false);
}

extern "C" qy_status_t qy_memset_device(qy_handle_t handle, int value, qy_mem_desc mem) {
  return qy_memset_device_ext(handle, &value, 4, mem);
}

extern "C" qy_status_t qy_memcpy_d2d(qy_handle_t handle, qy_mem_desc dst, int dst_offset,
                                     qy_mem_desc src, int src_offset, int len) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  wq_api_memcpy_t api{};
  api.src = src.addr + static_cast<uint64_t>(static_cast<int64_t>(src_offset));
  api.dst = dst.addr + static_cast<uint64_t>(static_cast<int64_t>(dst_offset));
  const uint32_t mid[3] = {1u, src.size / 4, dst.size / 4};
  std::memcpy(api.unused, mid, sizeof(mid));
  api.words = len;
  return send_and_sync(handle, 2, &api, sizeof(api), false);
}

extern "C" qy_status_t qy_memcpy_d2d_byte(qy_handle_t handle, qy_mem_desc dst, size_t dst_offset,
                                          qy_mem_desc src, size_t src_offset, size_t size) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  wq_api_memcpy_byte_t api{};
  api.src = src.addr + src_offset;
  api.dst = dst.addr + dst_offset;
  api.bytes = static_cast<uint32_t>(size);  // the upper word is sent as zero
  return send_and_sync(handle, 136, &api, sizeof(api), false);
}

extern "C" qy_status_t qy_memcpy_d2d_stride(qy_handle_t handle, qy_mem_desc dst, int dst_stride,
                                            qy_mem_desc src, int src_stride, int count,
                                            int format_size) {
  QYLIB_NULL_HANDLE_RETURN(handle, 1);
  if (src_stride < 1 ||
      !(dst_stride == 1 || (dst_stride == 4 && format_size == 1 && src_stride == 1))) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR,
              "stride not supported, dst_stride:%d, src_stride:%d\n", dst_stride, src_stride);
    return 4;
  }
  if (format_size != 1 && format_size != 2 && format_size != 4) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR, "format_size only support 1/2/4, not support %d\n",
              format_size);
    return 4;
  }
  const int64_t dst_need = static_cast<int64_t>(count) * format_size * dst_stride;
  const int64_t src_need = static_cast<int64_t>(count) * format_size * src_stride;
  if (static_cast<int64_t>(dst.size) < dst_need) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR,
              "dst mem size is not enough. dst size:%ld, dst_stride:%d, count:%d, format_size:%d\n",
              static_cast<long>(dst.size), dst_stride, count, format_size);
    return 4;
  }
  if (static_cast<int64_t>(src.size) < src_need) {
    qylib_log("qylib_memory", QYLIB_LOG_ERROR,
              "src mem size is not enough. src size:%ld, src_stride:%d, count:%d, format_size:%d\n",
              static_cast<long>(src.size), src_stride, count, format_size);
    return 4;
  }
  wq_api_memcpy_wstride_t api{};
  api.src = src.addr;
  api.dst = dst.addr;
  api.src_wstride = src_stride;
  api.dst_wstride = dst_stride;
  api.count = count;
  api.elem_bytes = format_size;
  return send_and_sync(handle, 137, &api, sizeof(api), true);
}

// ---- System memory to new device memory ----

namespace {

// alloc(handle, descriptor) allocates as the conversion's table says.
template <typename Alloc>
qy_status_t convert_to_device(qy_handle_t handle, qy_mem_desc* dev_mem, qy_mem_desc sys_mem,
                              bool need_copy, bool neuron_form, Alloc alloc) {
  if (mem_type(sys_mem) != QY_MEM_TYPE_SYSTEM) {
    QYLIB_MEM_ERR("mem type is illegal %s: %s: %d\n");
    return 4;
  }
  // Any failure after the allocation ends the process as exhaustion does,
  // except in the neuron form.
  auto fatal = [](qy_status_t st) {
    qylib_log("QY_CHECK", QYLIB_LOG_ERROR, "QY_CHECK_RET failed %d\n", st);
    QY_ASSERT_FAIL_AS("qy_mem_convert_system_to_device", nullptr);
    std::exit(-st);
  };
  qy_status_t st = alloc(handle, dev_mem);
  if (st != 0) {
    if (!neuron_form) fatal(st);
    QYLIB_MEM_ERR("qy_malloc_neuron_device error %s: %s: %d\n");
    return 2;
  }
  if (!need_copy) return 0;
  st = qy_memcpy_s2d(handle, *dev_mem, qy_mem_get_system_addr(sys_mem));
  if (st != 0) {
    if (!neuron_form) fatal(st);
    QYLIB_MEM_ERR("qy_memcpy_s2d error %s: %s: %d\n");
    qy_free_device(handle, *dev_mem);
    return 2;
  }
  return 0;
}

uint32_t nchw_bytes(int n, int c, int h, int w) {
  return static_cast<uint32_t>(static_cast<int64_t>(n) * c * h * w);
}

}  // namespace

extern "C" qy_status_t qy_mem_convert_system_to_device_neuron(qy_handle_t handle,
                                                              qy_mem_desc* dev_mem,
                                                              qy_mem_desc sys_mem, bool need_copy,
                                                              int n, int c, int h, int w) {
  return convert_to_device(
      handle, dev_mem, sys_mem, need_copy, true,
      [=](qy_handle_t hd, qy_mem_desc* m) { return qy_malloc_neuron_device(hd, m, n, c, h, w); });
}

extern "C" qy_status_t qy_mem_convert_system_to_device_neuron_byte(qy_handle_t handle,
                                                                   qy_mem_desc* dev_mem,
                                                                   qy_mem_desc sys_mem,
                                                                   bool need_copy, int n, int c,
                                                                   int h, int w) {
  return convert_to_device(handle, dev_mem, sys_mem, need_copy, false,
                           [=](qy_handle_t hd, qy_mem_desc* m) {
                             return qy_malloc_device_byte(hd, m, nchw_bytes(n, c, h, w));
                           });
}

extern "C" qy_status_t qy_mem_convert_system_to_device_coeff(qy_handle_t handle,
                                                             qy_mem_desc* dev_mem,
                                                             qy_mem_desc sys_mem, bool need_copy,
                                                             int coeff_count) {
  return convert_to_device(
      handle, dev_mem, sys_mem, need_copy, false,
      [=](qy_handle_t hd, qy_mem_desc* m) { return qy_malloc_device_dword(hd, m, coeff_count); });
}

extern "C" qy_status_t qy_mem_convert_system_to_device_coeff_byte(qy_handle_t handle,
                                                                  qy_mem_desc* dev_mem,
                                                                  qy_mem_desc sys_mem,
                                                                  bool need_copy,
                                                                  int coeff_byte_size) {
  return convert_to_device(
      handle, dev_mem, sys_mem, need_copy, false, [=](qy_handle_t hd, qy_mem_desc* m) {
        return qy_malloc_device_byte(hd, m, static_cast<uint32_t>(coeff_byte_size));
      });
}
