// Host copy of one simulator operand: at least 4 bytes per element and
// zero-filled, so a loop that moves wider elements than the precision holds
// stays inside it. An impossible size is a clear fatal error, never a throw.
#ifndef CMODEL_HOST_ARRAY_H_
#define CMODEL_HOST_ARRAY_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
// GCC names AddressSanitizer by a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define CMODEL_HOST_ARRAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CMODEL_HOST_ARRAY_ASAN 1
#endif
#endif
#if defined(CMODEL_HOST_ARRAY_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "backend_assert.h"

// Blocks of a thread's finished host arrays, kept for its next commands: a
// fresh allocation of an operand's size would be new pages from the system,
// faulted in and cleared by it, on every command. Returns at least `bytes`
// usable bytes (contents unspecified), or nullptr; give back exactly what
// take returned, on the same thread. Under AddressSanitizer (its runtime in
// the process, whatever flags a unit was built with) every block is a heap
// block of its exact size, so that a read past the operand is seen.
void* cmodel_scratch_take(uint64_t bytes);
void cmodel_scratch_give(void* block);

// Operands of up to kInline elements (the narrow commands of long kernel
// streams) live inside the object, without a heap allocation per operand;
// larger ones come from the thread's kept blocks. Either way exactly
// max(count, 1) x 4 bytes are usable and zero-filled, unless zero_fill is
// false for an array the caller writes whole (under AddressSanitizer larger
// ones are allocated to their size and the rest of the inline storage is
// poisoned, as the end of a heap block would be).
struct host_array {
  void* data = nullptr;
  explicit host_array(uint64_t count, bool zero_fill = true) {
    const uint64_t n = count == 0 ? 1 : count;
    QY_CHECK_ALWAYS(n <= (~0ull >> 3), "tensor of %llu elements is too large",
                    static_cast<unsigned long long>(count));
    if (count == 0) zero_fill = true;  // the one element nobody writes
    if (n <= kInline) {
      if (zero_fill) std::memset(inline_, 0, n * 4);
      data = inline_;
#if defined(CMODEL_HOST_ARRAY_ASAN)
      __asan_poison_memory_region(inline_ + n * 4, sizeof(inline_) - n * 4);
#endif
      return;
    }
    data = cmodel_scratch_take(n * 4);
    if (data != nullptr && zero_fill) std::memset(data, 0, n * 4);
    QY_CHECK_ALWAYS(data != nullptr, "no host memory for a tensor of %llu elements",
                    static_cast<unsigned long long>(count));
  }
  ~host_array() {
    if (data != inline_) {
      cmodel_scratch_give(data);
      return;
    }
#if defined(CMODEL_HOST_ARRAY_ASAN)
    __asan_unpoison_memory_region(inline_, sizeof(inline_));
#endif
  }
  host_array(const host_array&) = delete;
  host_array& operator=(const host_array&) = delete;
  template <typename T>
  T* as() const {
    return static_cast<T*>(data);
  }

 private:
  static constexpr uint64_t kInline = 1024;
  alignas(16) unsigned char inline_[kInline * 4];
};

#endif  // CMODEL_HOST_ARRAY_H_
