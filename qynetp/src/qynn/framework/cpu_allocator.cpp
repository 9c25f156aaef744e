#include "qynn/framework/cpu_allocator.h"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/alignment.h>
#include <c10/util/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qy {

namespace {

// libtorch's own CPU allocator takes its blocks from posix_memalign. The C
// library serves a large aligned request from its heap by asking for the
// size plus the alignment and splitting the rest off, so the block one
// value frees is a little short of the next value of the same size: a walk
// that drops each value after its last reader still grew by a whole value
// a step (a transformer's attention scores, layer after layer). A block of
// plain malloc is handed back whole for the same size; the aligned bytes
// start inside it, with the address malloc gave just before them.
constexpr size_t kAlignment = c10::gAlignment;
constexpr size_t kHeader = sizeof(void*);

void release(void* data) {
  if (data == nullptr) return;
  void* block = nullptr;
  std::memcpy(&block, static_cast<char*>(data) - kHeader, sizeof block);
  std::free(block);
}

struct ReusingCPUAllocator final : c10::Allocator {
  c10::DataPtr allocate(size_t bytes) const override {
    const c10::Device cpu(c10::DeviceType::CPU);
    if (bytes == 0) return {nullptr, nullptr, &release, cpu};
    TORCH_CHECK(bytes <= SIZE_MAX - kAlignment - kHeader,
                "not enough memory: you tried to allocate ", bytes, " bytes.");
    void* block = std::malloc(bytes + kAlignment + kHeader);
    TORCH_CHECK(block != nullptr, "not enough memory: you tried to allocate ", bytes, " bytes.");
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + kHeader;
    void* data = reinterpret_cast<void*>((first + kAlignment - 1) & ~uintptr_t{kAlignment - 1});
    std::memcpy(static_cast<char*>(data) - kHeader, &block, sizeof block);
    return {data, data, &release, cpu};
  }
  c10::DeleterFnPtr raw_deleter() const override { return &release; }
};

}  // namespace

void useReusingCPUAllocator() {
  static const bool installed = [] {
    // Above libtorch's own, which registered itself at priority 0. Tensors
    // made before keep their own deleter.
    static ReusingCPUAllocator allocator;
    c10::SetCPUAllocator(&allocator, 1);
    return true;
  }();
  (void)installed;
}

}  // namespace qy
