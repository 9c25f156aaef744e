// Device memory of the C model: the page-aligned bump allocator and the
// process-wide context that places tensors through it.
#include <atomic>
#include <iterator>
#include <limits>

#include "memory_manager_internal.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

template <typename T>
T saturating_add(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

template <typename T>
T align_up_saturating(T v, T align) {
  const T rem = v % align;
  return rem == 0 ? v : saturating_add<T>(v, align - rem);
}

}  // namespace

template <typename AddrT, typename SizeT, SizeT Align>
BasicMemoryManager<AddrT, SizeT, Align>::BasicMemoryManager(SizeT total_size, AddrT start_addr)
    : BasicMemoryManager(
          total_size, start_addr,
          saturating_add<AddrT>(align_up_saturating<AddrT>(start_addr, Align), total_size)) {}

template <typename AddrT, typename SizeT, SizeT Align>
BasicMemoryManager<AddrT, SizeT, Align>::BasicMemoryManager(SizeT total_size, AddrT start_addr,
                                                            AddrT end_addr)
    : starting_addr_(align_up_saturating<AddrT>(start_addr, Align)),
      current_addr_(starting_addr_),
      total_size_(total_size),
      end_addr_(end_addr) {}

template <typename AddrT, typename SizeT, SizeT Align>
AddrT BasicMemoryManager<AddrT, SizeT, Align>::alloc(SizeT size) {
  QY_ASSERT(size > 0, "zero allocation");
  std::lock_guard<std::mutex> lock(mutex_);
  QY_ASSERT(current_addr_ - starting_addr_ + size <= total_size_, "alloc %llu failed, %llu/%llu",
            static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(current_addr_ - starting_addr_),
            static_cast<unsigned long long>(total_size_));
  // The test above lets the page padding run past the capacity and wraps for
  // huge sizes; the padded block must still end inside the backing memory.
  const SizeT room_before_end =
      current_addr_ <= end_addr_ ? (end_addr_ - current_addr_) / Align * Align : 0;
  QY_ASSERT(size <= room_before_end,
            "alloc %llu failed, a block at 0x%llx would end past the device memory end 0x%llx",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(current_addr_),
            static_cast<unsigned long long>(end_addr_));
  const AddrT addr = current_addr_;
  current_addr_ = (current_addr_ + size + (Align - 1)) / Align * Align;
  used_blocks_[addr] = current_addr_ - addr;
  return addr;
}

template <typename AddrT, typename SizeT, SizeT Align>
void BasicMemoryManager<AddrT, SizeT, Align>::free(AddrT addr) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto used = used_blocks_.find(addr);
  if (used == used_blocks_.end()) {
    // A double free or a stray address: touching the maps would corrupt them.
    QYLOG(0) << "free of device address 0x" << std::hex << static_cast<unsigned long long>(addr)
             << std::dec << " ignored: no live block starts there";
    return;
  }
  free_blocks_[addr] = used->second;
  used_blocks_.erase(used);
  coalesce();
}

template <typename AddrT, typename SizeT, SizeT Align>
void BasicMemoryManager<AddrT, SizeT, Align>::coalesce() {
  bool merged;
  do {
    merged = false;
    for (auto b = free_blocks_.begin(); b != free_blocks_.end(); ++b) {
      for (auto n = std::next(b); n != free_blocks_.end() && n->first == b->first + b->second;
           n = std::next(b)) {
        b->second += n->second;
        free_blocks_.erase(n);
        merged = true;
      }
    }
    if (free_blocks_.empty()) return;
    auto top = std::prev(free_blocks_.end());
    if (top->first + top->second == current_addr_) {
      current_addr_ -= top->second;
      free_blocks_.erase(top);
    }
  } while (merged);
}

template <typename AddrT, typename SizeT, SizeT Align>
AddrT BasicMemoryManager<AddrT, SizeT, Align>::next() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_addr_;
}

template class BasicMemoryManager<unsigned long long, unsigned long long, 4096>;

// ---------------------------------------------------------------------------

namespace {
std::atomic<DeviceMemoryContext*> made_context{nullptr};
}  // namespace

DeviceMemoryContext& DeviceMemoryContext::instance(const TPUInfo& chip) {
  static DeviceMemoryContext context(chip);
  made_context = &context;
  return context;
}

DeviceMemoryContext& DeviceMemoryContext::instance() {
  DeviceMemoryContext* context = made_context.load();
  QY_ASSERT(context != nullptr, "no device memory context was made for a chip");
  return *context;
}

DeviceMemoryContext::DeviceMemoryContext(const TPUInfo& chip)
    : mem_size_(getenv_value<unsigned long long>("CMODEL_GLOBAL_MEM_SIZE", 0x100000000ULL)),
      gmem_start_(chip.get_gmem_start()) {
  // The C model's global memory starts at the global-memory start, which can
  // lie below the window's start: its end, not the window's, bounds blocks.
  const unsigned long long model_end = saturating_add<unsigned long long>(gmem_start_, mem_size_);
  manager_.reset(new BasicMemoryManager<unsigned long long, unsigned long long, 4096>(
      mem_size_, chip.get_ctx_start_addr(), model_end));
}

void DeviceMemoryContext::alloc_device(qycompiler_mem_info* mem, unsigned long long size) {
  QY_ASSERT(mem != nullptr, "no record for a device block");
  const unsigned long long addr = manager_->alloc(size);
  mem->address = addr;
  mem->size = size;
  mem->offset = addr - gmem_start_;
}

void DeviceMemoryContext::alloc_device(qycompiler_mem_info* mem, unsigned long long count,
                                       DATA_TYPE_T dtype) {
  unsigned long long width = 0;  // unknown types fail below as zero allocations
  switch (dtype) {
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      width = 4;
      break;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      width = 2;
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      width = 1;
      break;
    default:
      break;
  }
  // A wrapped product would place a block smaller than the tensor.
  QY_ASSERT(width == 0 || count <= std::numeric_limits<unsigned long long>::max() / width,
            "alloc of %llu elements of %llu bytes overflows", count, width);
  alloc_device(mem, count * width);
}

void DeviceMemoryContext::free_device(const qycompiler_mem_info* mem) {
  QY_ASSERT(mem != nullptr, "no record for a device block");
  manager_->free(mem->address);
}

}  // namespace qycompiler
