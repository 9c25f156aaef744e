// The per-thread kept blocks behind host_array (see cmodel_host_array.h).
#include "cmodel_host_array.h"

#include <cstdint>
#include <cstdlib>

extern "C" void __asan_init() __attribute__((weak));

namespace {

// A command holds a handful of operands at once; a few more blocks than
// that are kept, each the largest a slot has needed so far.
constexpr int kKept = 8;

struct kept_block {
  void* data = nullptr;
  uint64_t capacity = 0;
  bool in_use = false;
};

struct kept_blocks {
  kept_block slot[kKept];
  ~kept_blocks() {
    for (kept_block& b : slot) std::free(b.data);
  }
};

thread_local kept_blocks t_blocks;

// One answer for the whole process, from the runtime rather than from a
// unit's compile flags: units built with and without the sanitizer share
// these blocks.
bool exact_blocks() {
  static void (*volatile const probe)() = &__asan_init;
  static const bool asan = probe != nullptr;
  return asan;
}

}  // namespace

void* cmodel_scratch_take(uint64_t bytes) {
  if (exact_blocks()) return std::malloc(bytes);
  kept_blocks& k = t_blocks;
  // The smallest free block that is large enough; else the largest free one
  // grows (its old contents are not kept).
  kept_block* fit = nullptr;
  kept_block* largest = nullptr;
  for (kept_block& b : k.slot) {
    if (b.in_use) continue;
    if (b.capacity >= bytes && (fit == nullptr || b.capacity < fit->capacity)) fit = &b;
    if (largest == nullptr || b.capacity > largest->capacity) largest = &b;
  }
  if (fit == nullptr && largest != nullptr) {
    std::free(largest->data);
    largest->data = std::malloc(bytes);
    largest->capacity = largest->data != nullptr ? bytes : 0;
    if (largest->data != nullptr) fit = largest;
  }
  if (fit == nullptr) return std::malloc(bytes);  // every slot is held: a block of its own
  fit->in_use = true;
  return fit->data;
}

void cmodel_scratch_give(void* block) {
  if (exact_blocks()) {
    std::free(block);
    return;
  }
  for (kept_block& b : t_blocks.slot)
    if (b.in_use && b.data == block) {
      b.in_use = false;
      return;
    }
  std::free(block);
}
