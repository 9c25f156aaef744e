// Allocator of the C model's device memory.
//
// Blocks are bumped off the top of one address window and aligned to whole
// pages; freed blocks are merged and, once they reach the top, handed back to
// the bump pointer. Free space below the top is not reused until everything
// above it is free as well, which keeps placement reproducible.
#ifndef QYCOMPILER_MEMORY_MANAGER_INTERNAL_H_
#define QYCOMPILER_MEMORY_MANAGER_INTERNAL_H_

#include <map>
#include <memory>
#include <mutex>

#include "qycompiler_defs.h"

namespace qycompiler {

struct qycompiler_mem_info;
class TPUInfo;

template <typename AddrT, typename SizeT>
class MemoryManager {
 public:
  virtual AddrT alloc(SizeT size) = 0;
  virtual void free(AddrT addr) = 0;
  virtual AddrT next() const = 0;
  // After the operations so that they keep the first slots.
  virtual ~MemoryManager() = default;
};

template <typename AddrT, typename SizeT, SizeT Align>
class BasicMemoryManager : public MemoryManager<AddrT, SizeT> {
 public:
  // The window starts at `start_addr` rounded up to `Align`; no block may end
  // past the window's end.
  BasicMemoryManager(SizeT total_size, AddrT start_addr);
  // The same, but blocks must also end at or below `end_addr`: the end of the
  // memory that really backs the window, which may stop short of it.
  BasicMemoryManager(SizeT total_size, AddrT start_addr, AddrT end_addr);

  AddrT alloc(SizeT size) override;
  // An address that does not start a live block is logged and ignored.
  void free(AddrT addr) override;
  AddrT next() const override;

 protected:
  mutable std::mutex mutex_;
  std::map<AddrT, SizeT> used_blocks_;  // live blocks, aligned sizes
  std::map<AddrT, SizeT> free_blocks_;  // freed below the bump pointer, merged
  AddrT starting_addr_;
  AddrT current_addr_;
  SizeT total_size_;
  AddrT end_addr_;  // exclusive upper bound of every block's end

 private:
  void coalesce();
};

extern template class BasicMemoryManager<unsigned long long, unsigned long long, 4096>;

// The one allocator of device memory in the process.
class DeviceMemoryContext {
 public:
  // The process's context, made by the first call for the chip that call
  // names; later calls get it as it was made (one context serves every
  // checked compile: only the QY7104X has a C model).
  static DeviceMemoryContext& instance(const TPUInfo& chip);
  // The context an earlier call made, for its frees and its size: fatal
  // when none was made.
  static DeviceMemoryContext& instance();

  // A context whose blocks start at `chip`'s context start.
  explicit DeviceMemoryContext(const TPUInfo& chip);

  // Places a block of `size` bytes; the record keeps the requested size.
  void alloc_device(qycompiler_mem_info* mem, unsigned long long size);
  void alloc_device(qycompiler_mem_info* mem, unsigned long long count, DATA_TYPE_T dtype);
  void free_device(const qycompiler_mem_info* mem);

  std::unique_ptr<MemoryManager<unsigned long long, unsigned long long>> manager_;
  // Also the size of the C model's global memory; the compile context reads it.
  unsigned long long mem_size_;
  // The start of the chip's global memory: a block's offset is counted from it.
  unsigned long long gmem_start_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_MEMORY_MANAGER_INTERNAL_H_
