#include "cmodel_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "backend_assert.h"
#include "wq_stas_gen_util.h"

namespace {

enum { SLOT_GLOBAL = 0, SLOT_STATIC = 1, SLOT_L2 = 2, SLOT_LOCAL = 3, SLOT_NUM = 4 };

int cmodel_initialized[MAX_NODECHIP_NUM];
CONTINUOUS_MEM continuous_mem[MAX_NODECHIP_NUM][SLOT_NUM];
uint8_t* global_mem_base[MAX_NODECHIP_NUM];
uint8_t* l2_sram_base[MAX_NODECHIP_NUM];
uint8_t* static_mem_base[MAX_NODECHIP_NUM];
local_mem nodechip_local_mem[MAX_NODECHIP_NUM];
uint8_t* arrange_reg[MAX_NODECHIP_NUM];

thread_local int g_node_idx = 0;

// The local memory takes its start pattern when the first pointer into it is
// handed out, not at init: a compile that never runs a command (16 MiB of
// fresh pages, each zeroed by the system first) never pays for it.
std::atomic<bool> local_mem_ready[MAX_NODECHIP_NUM];
std::mutex local_mem_ready_lock;

void write_local_pattern(local_mem& lm);

void ready_local_mem(int node_idx) {
  if (local_mem_ready[node_idx].load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(local_mem_ready_lock);
  if (local_mem_ready[node_idx].load(std::memory_order_relaxed)) return;
  write_local_pattern(nodechip_local_mem[node_idx]);
  local_mem_ready[node_idx].store(true, std::memory_order_release);
}

// A memory found by address, type or pointer; the local one ready first.
CONTINUOUS_MEM* handed_out(int node_idx, CONTINUOUS_MEM* m) {
  if (m != nullptr && m->type == MEM_TYPE_LOCAL) ready_local_mem(node_idx);
  return m;
}

// The tables have one entry per node chip; any other index would read past them.
int checked_node(int node_idx) {
  QY_CHECK_ALWAYS(node_idx >= 0 && node_idx < MAX_NODECHIP_NUM,
                  "node chip %d does not exist (only 0 .. %d)", node_idx, MAX_NODECHIP_NUM - 1);
  return node_idx;
}

// The global memory (4 GB unless the compiler asks for another size) is
// mapped, not taken from the heap: the system hands its pages out zeroed as
// they are first touched, as it does for a heap block of that size, and an
// AddressSanitizer build does not write the block's shadow (an eighth of
// its size) at every release, which made each C-model start and end cost
// about a second there. An inaccessible page on either side stops an access
// that runs off the memory, as the heap block's redzones did.
uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

uint64_t mapped_span(uint64_t size) {
  const uint64_t page = page_size();
  return ((size ? size : 1) + page - 1) / page * page + 2 * page;
}

// The memories take the system's own page policy and ask for no huge pages
// (MADV_HUGEPAGE): on a KVM guest each fresh 2 MiB page the kernel had not
// just freed cost several milliseconds, more than its 512 small pages, and
// a weight-heavy checked compile took twice as long. Where the system gives
// huge pages to every program, these get them too.

uint8_t* map_guarded(uint64_t size) {
  const uint64_t span = mapped_span(size);
  void* base = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t* inside = static_cast<uint8_t*>(base) + page_size();
  if (mprotect(inside, span - 2 * page_size(), PROT_READ | PROT_WRITE) != 0) {
    munmap(base, span);
    return nullptr;
  }
  return inside;
}

void alloc_mem(int node_idx, int slot, uint64_t start, uint64_t size, int type) {
  CONTINUOUS_MEM& m = continuous_mem[node_idx][slot];
  m.raw_ptr =
      slot == SLOT_GLOBAL ? map_guarded(size) : static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (m.raw_ptr == nullptr) {
    // The machine's limit, not a fault of the compiler: one line that says
    // what to change (the global size is the one the user sets).
    const int reason = errno;
    static const char* const kNames[SLOT_NUM] = {"global", "static", "L2", "local"};
    std::printf("C model: cannot reserve %llu bytes of %s memory for node %d (%s): %s\n",
                static_cast<unsigned long long>(size), kNames[slot], node_idx,
                std::strerror(reason),
                slot == SLOT_GLOBAL ? "set CMODEL_GLOBAL_MEM_SIZE to a smaller size"
                                    : "free memory on this machine");
    std::fflush(stdout);
    std::exit(-1);
  }
  m.start_addr = start;
  m.size = size;
  m.type = type;
  m.lmem = nullptr;
}

void free_mem(CONTINUOUS_MEM& m, int slot) {
  if (slot == SLOT_GLOBAL) {
    if (m.raw_ptr != nullptr) munmap(m.raw_ptr - page_size(), mapped_span(m.size));
  } else {
    std::free(m.raw_ptr);
  }
  m.raw_ptr = nullptr;
  m.size = 0;
  m.lmem = nullptr;
}

bool in_mem(const CONTINUOUS_MEM& m, uint64_t addr) {
  return m.raw_ptr != nullptr && addr >= m.start_addr && addr - m.start_addr < m.size;
}

constexpr std::array<uint8_t, 56> make_three_bit_table() {
  std::array<uint8_t, 56> t{};
  int n = 0;
  for (int v = 0; v < 256; ++v) {
    int bits = 0;
    for (int b = 0; b < 8; ++b) bits += (v >> b) & 1;
    if (bits == 3) t[n++] = static_cast<uint8_t>(v);
  }
  return t;
}
constexpr std::array<uint8_t, 56> kThreeBitValues = make_three_bit_table();
static_assert(kThreeBitValues[0] == 7 && kThreeBitValues[4] == 19 && kThreeBitValues[55] == 224,
              "eight-bit values with three one bits, increasing");

// Which of the three candidate starts each buffer takes.
constexpr int kBankPermutation[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                        {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};

}  // namespace

cmodel_fp_mode_guard::cmodel_fp_mode_guard() : saved_(0) {
#if defined(__x86_64__) || defined(__i386__)
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
#endif
}

cmodel_fp_mode_guard::~cmodel_fp_mode_guard() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(saved_);
#endif
}

extern "C" int cmodel_init(int node_idx, uint64_t global_mem_size) {
  return cmodel_init_without_smem_fill(node_idx, global_mem_size) == 0 ? 0 : -1;
}

// The denormal mode is applied around each command execution
// (cmodel_fp_mode_guard) instead of being left on the initialising thread.
extern "C" int cmodel_init_without_smem_fill(int node_idx, uint64_t global_mem_size) {
  checked_node(node_idx);
  if (cmodel_initialized[node_idx]) {
    std::printf("Initialized already\n");
    return 0;
  }
  cmodel_initialized[node_idx] = 1;
  alloc_mem(node_idx, SLOT_GLOBAL, GLOBAL_MEM_START_ADDR, global_mem_size, MEM_TYPE_GLOBAL);
  alloc_mem(node_idx, SLOT_L2, L2_SRAM_START_ADDR, L2_SRAM_SIZE, MEM_TYPE_L2);
  alloc_mem(node_idx, SLOT_STATIC, STATIC_MEM_START_ADDR, STATIC_MEM_SIZE, MEM_TYPE_STATIC);
  alloc_mem(node_idx, SLOT_LOCAL, LOCAL_MEM_START_ADDR, LOCAL_MEM_TOTAL_SIZE, MEM_TYPE_LOCAL);
  global_mem_base[node_idx] = continuous_mem[node_idx][SLOT_GLOBAL].raw_ptr;
  l2_sram_base[node_idx] = continuous_mem[node_idx][SLOT_L2].raw_ptr;
  static_mem_base[node_idx] = continuous_mem[node_idx][SLOT_STATIC].raw_ptr;
  make_local_mem_from_continuous(&nodechip_local_mem[node_idx], NPU_NUM, LOCAL_MEM_SIZE,
                                 LOCAL_MEM_BANKS, &continuous_mem[node_idx][SLOT_LOCAL]);
  local_mem_ready[node_idx].store(false, std::memory_order_release);
  arrange_reg[node_idx] = static_cast<uint8_t*>(std::malloc(ARRANGE_REG_SIZE));
  QY_CHECK_ALWAYS(arrange_reg[node_idx] != nullptr, "cannot allocate the arrange registers");
  wq_stas_gen_init(node_idx);
  return 0;
}

extern "C" void cmodel_deinit(int node_idx) {
  checked_node(node_idx);
  if (!cmodel_initialized[node_idx]) return;
  wq_stas_gen_deinit(node_idx);
  free_local_mem(&nodechip_local_mem[node_idx]);
  for (int slot = 0; slot < SLOT_NUM; ++slot) free_mem(continuous_mem[node_idx][slot], slot);
  global_mem_base[node_idx] = l2_sram_base[node_idx] = static_mem_base[node_idx] = nullptr;
  std::free(arrange_reg[node_idx]);
  arrange_reg[node_idx] = nullptr;
  cmodel_initialized[node_idx] = 0;
}

extern "C" int get_nodechip_status(int node_idx) {
  return cmodel_initialized[checked_node(node_idx)] ? 1 : 0;
}

extern "C" void set_cur_nodechip_idx(int node_idx) { g_node_idx = checked_node(node_idx); }

extern "C" int get_cur_nodechip_idx(void) {
  QY_ASSERT(cmodel_initialized[g_node_idx]);
  return g_node_idx;
}

extern "C" local_mem* get_cur_local_mem(void) {
  QY_ASSERT(cmodel_initialized[get_cur_nodechip_idx()]);
  ready_local_mem(g_node_idx);
  return &nodechip_local_mem[g_node_idx];
}

#define QY_ASSERT_NODE_INITIALIZED(node_idx) \
  QY_ASSERT_AS(__func__, "cmodel_initialized[node_idx]", cmodel_initialized[checked_node(node_idx)])

extern "C" void* get_global_memaddr(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return global_mem_base[node_idx];
}

extern "C" void* get_l2_sram(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return l2_sram_base[node_idx];
}

extern "C" void* get_static_memaddr_by_node(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return static_mem_base[node_idx];
}

extern "C" void* get_share_memaddr(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return static_mem_base[node_idx] ? static_mem_base[node_idx] + SHARE_MEM_OFFSET : nullptr;
}

extern "C" void* get_arrange_reg(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return arrange_reg[node_idx];
}

extern "C" local_mem* get_local_mem(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  ready_local_mem(node_idx);
  return &nodechip_local_mem[node_idx];
}

extern "C" void* get_local_memaddr(local_mem* mem, int npu_idx) {
  QY_CHECK_ALWAYS(mem != nullptr && mem->mem_arr != nullptr, "local memory not set up");
  QY_CHECK_ALWAYS(npu_idx >= 0 && static_cast<uint32_t>(npu_idx) < mem->count,
                  "NPU %d outside 0 .. %u", npu_idx, mem->count - 1);
  return mem->mem_arr[npu_idx];
}

extern "C" void* get_local_memaddr_by_node(int node_idx, int npu_idx) {
  return get_local_memaddr(get_local_mem(node_idx), npu_idx);
}

extern "C" uint64_t cmodel_get_global_mem_size(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  return continuous_mem[node_idx][SLOT_GLOBAL].size;
}

extern "C" CONTINUOUS_MEM* get_continuous_mem(int node_idx, uint64_t addr) {
  for (auto& m : continuous_mem[checked_node(node_idx)])
    if (in_mem(m, addr)) return handed_out(node_idx, &m);
  return nullptr;
}

extern "C" void* get_continuous_mem_ptr(int node_idx, uint64_t addr) {
  return get_continuous_mem_range_ptr(node_idx, addr, 1);
}

void* get_continuous_mem_range_ptr(int node_idx, uint64_t addr, uint64_t size) {
  CONTINUOUS_MEM* m = get_continuous_mem(node_idx, addr);
  QY_CHECK_ALWAYS(m != nullptr, "chip address 0x%llx lies in no memory of node chip %d",
                  static_cast<unsigned long long>(addr), node_idx);
  const uint64_t offset = addr - m->start_addr;
  QY_CHECK_ALWAYS(
      size <= m->size - offset,
      "%llu bytes at chip address 0x%llx run past the end of the memory at 0x%llx (0x%llx bytes)",
      static_cast<unsigned long long>(size), static_cast<unsigned long long>(addr),
      static_cast<unsigned long long>(m->start_addr), static_cast<unsigned long long>(m->size));
  return m->raw_ptr + offset;
}

extern "C" CONTINUOUS_MEM* get_continuous_mem_by_type(int node_idx, int type) {
  for (auto& m : continuous_mem[checked_node(node_idx)])
    if (m.raw_ptr != nullptr && m.type == type) return handed_out(node_idx, &m);
  return nullptr;
}

extern "C" CONTINUOUS_MEM* get_continuous_mem_by_ptr(int node_idx, const void* ptr) {
  const uint8_t* p = static_cast<const uint8_t*>(ptr);
  for (auto& m : continuous_mem[checked_node(node_idx)])
    if (m.raw_ptr != nullptr && p >= m.raw_ptr && static_cast<uint64_t>(p - m.raw_ptr) < m.size)
      return handed_out(node_idx, &m);
  return nullptr;
}

extern "C" local_mem* get_local_mem_from_continuous(CONTINUOUS_MEM* mem) {
  QY_ASSERT_INFO(mem->type == MEM_TYPE_LOCAL, "mem_type=%d\n", mem->type);
  return mem->lmem;
}

namespace {

// The host address of `size` bytes at chip address `addr` of the global
// memory, for a host copy `to` or from it; a range that leaves the memory is
// fatal, reported as the calling entry's own check.
uint8_t* global_range(const char* func, int node_idx, uint64_t addr, uint64_t size, bool to) {
  CONTINUOUS_MEM& g = continuous_mem[checked_node(node_idx)][SLOT_GLOBAL];
  if (!(in_mem(g, addr) && size <= g.size - (addr - g.start_addr))) {
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, __LINE__,
                        to ? "in_mem(g, dst_addr) && size <= g.size - (dst_addr - g.start_addr)"
                           : "in_mem(g, src_addr) && size <= g.size - (src_addr - g.start_addr)",
                        "host copy of %llu bytes %s 0x%llx leaves global memory",
                        static_cast<unsigned long long>(size), to ? "to" : "from",
                        static_cast<unsigned long long>(addr));
  }
  return g.raw_ptr + (addr - g.start_addr);
}

}  // namespace

extern "C" void host_dma_copy_s2d_cmodel(uint64_t dst_addr, const void* src, uint64_t size,
                                         int node_idx) {
  if (size == 0) return;
  std::memcpy(global_range(__func__, node_idx, dst_addr, size, true), src, size);
}

// Large coefficients go to the global memory once, before the compile's
// commands run: handing their pages over saves a copy and a fresh page for
// each of them. A short run is not worth the mapping it splits off.
extern "C" void host_dma_move_s2d_cmodel(uint64_t dst_addr, void* src, uint64_t size,
                                         int node_idx) {
  if (size == 0) return;
  uint8_t* const dst = global_range(__func__, node_idx, dst_addr, size, true);
  uint8_t* const from = static_cast<uint8_t*>(src);
  const uint64_t page = page_size();
  constexpr uint64_t kMinMove = uint64_t(1) << 20;
  // Bytes before the first whole page of the destination; the source must
  // reach a page boundary at the same byte.
  const uint64_t head = (page - reinterpret_cast<uintptr_t>(dst) % page) % page;
  const uint64_t whole = size > head ? (size - head) / page * page : 0;
  if (whole >= kMinMove && reinterpret_cast<uintptr_t>(from + head) % page == 0) {
    void* moved = mremap(from + head, whole, whole,
                         MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, dst + head);
    if (moved == dst + head) {
      std::memcpy(dst, from, head);
      std::memcpy(dst + head + whole, from + head + whole, size - head - whole);
      return;
    }
    // Refused (an older system, a source that is not private memory): the
    // destination may have been unmapped already; map it again and copy.
    void* again = mmap(dst + head, whole, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    QY_CHECK_ALWAYS(again == dst + head, "cannot map global memory at 0x%llx again: %s",
                    static_cast<unsigned long long>(dst_addr + head), std::strerror(errno));
  }
  std::memcpy(dst, from, size);
}

extern "C" void host_dma_copy_d2s_cmodel(void* dst, uint64_t src_addr, uint64_t size,
                                         int node_idx) {
  if (size == 0) return;
  std::memcpy(dst, global_range(__func__, node_idx, src_addr, size, false), size);
}

extern "C" void host_dma_copy_cmodel(void* dst, const void* src, uint64_t size) {
  if (size) std::memcpy(dst, src, size);
}

extern "C" void make_local_mem_from_continuous(local_mem* mem, int count, uint32_t size_per_mem,
                                               uint32_t bank_num, CONTINUOUS_MEM* con_mem) {
  QY_ASSERT(mem);
  QY_CHECK_ALWAYS(mem != nullptr, "no local_mem record given");
  QY_CHECK_ALWAYS(count >= 0, "negative part count %d", count);
  const uint64_t total = static_cast<uint64_t>(count) * size_per_mem;
  if (con_mem != nullptr) {
    QY_ASSERT_AS(__func__, "(u64)(count * size_per_mem) <= con_mem->size", total <= con_mem->size);
    // Parts past the backing storage would point outside it.
    QY_CHECK_ALWAYS(total <= con_mem->size, "%d parts of %u bytes exceed the %llu-byte memory",
                    count, size_per_mem, static_cast<unsigned long long>(con_mem->size));
    con_mem->type = MEM_TYPE_LOCAL;
    con_mem->lmem = mem;
    mem->raw_ptr = con_mem->raw_ptr;
    mem->self_alloc = 0;
  } else {
    mem->raw_ptr = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    mem->self_alloc = 1;
  }
  mem->mem_arr = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * (count ? count : 1)));
  QY_ASSERT_INFO(mem->raw_ptr && mem->mem_arr, "alloc_local_mem failed!");
  QY_CHECK_ALWAYS(mem->raw_ptr && mem->mem_arr, "alloc_local_mem failed!");
  for (int i = 0; i < count; ++i)
    mem->mem_arr[i] = mem->raw_ptr + static_cast<uint64_t>(i) * size_per_mem;
  mem->size_per_mem = size_per_mem;
  mem->count = static_cast<uint32_t>(count);
  mem->bank_num = bank_num;
}

extern "C" void alloc_local_mem(local_mem* mem, int count, uint32_t size_per_mem,
                                uint32_t bank_num) {
  make_local_mem_from_continuous(mem, count, size_per_mem, bank_num, nullptr);
}

extern "C" void free_local_mem(local_mem* mem) {
  if (mem->self_alloc) std::free(mem->raw_ptr);
  std::free(mem->mem_arr);
  mem->raw_ptr = nullptr;
  mem->mem_arr = nullptr;
  mem->count = 0;
}

namespace {

void write_local_pattern(local_mem& lm) {
  // One block of the pattern, copied over each memory (a word at a time
  // took a quarter of a C-model start in an instrumented build).
  const uint32_t pattern = 0xDEADBEEFu;
  uint8_t block[4096];
  for (size_t off = 0; off < sizeof(block); off += 4) std::memcpy(block + off, &pattern, 4);
  const uint32_t words = lm.size_per_mem / 4 * 4;
  for (uint32_t i = 0; i < lm.count; ++i)
    for (uint32_t off = 0; off < words; off += static_cast<uint32_t>(sizeof(block)))
      std::memcpy(lm.mem_arr[i] + off, block, std::min<size_t>(sizeof(block), words - off));
}

}  // namespace

// Both write the whole memory: a later first hand-out must not put the start
// pattern back over it.
extern "C" void clear_local_mem(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  if (!cmodel_initialized[node_idx]) return;
  std::lock_guard<std::mutex> lock(local_mem_ready_lock);
  local_mem& lm = nodechip_local_mem[node_idx];
  for (uint32_t i = 0; i < lm.count; ++i) std::memset(lm.mem_arr[i], 0, lm.size_per_mem);
  local_mem_ready[node_idx].store(true, std::memory_order_release);
}

extern "C" void fill_local_mem(int node_idx) {
  QY_ASSERT_NODE_INITIALIZED(node_idx);
  if (!cmodel_initialized[node_idx]) return;
  std::lock_guard<std::mutex> lock(local_mem_ready_lock);
  write_local_pattern(nodechip_local_mem[node_idx]);
  local_mem_ready[node_idx].store(true, std::memory_order_release);
}

extern "C" int rand_alloc_bank(const int used_banks[3], int start_banks[3]) {
  QY_ASSERT_AS(__func__, "used_banks[0]+used_banks[1]+used_banks[2]<=(16)",
               used_banks[0] + used_banks[1] + used_banks[2] <= LOCAL_MEM_BANKS);
  for (int attempt = 0; attempt < 101; ++attempt) {
    const uint8_t bits = kThreeBitValues[std::rand() % 56];
    int pos[3], n = 0;
    for (int b = 0; b < 8; ++b)
      if (bits & (1 << b)) pos[n++] = b;
    const int* perm = kBankPermutation[std::rand() % 6];
    for (int i = 0; i < 3; ++i) start_banks[i] = pos[perm[i]];
    // Check the buffers in increasing order of start bank.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j)
        if (start_banks[order[j]] < start_banks[order[i]]) std::swap(order[i], order[j]);
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const int end = start_banks[order[i]] + used_banks[order[i]];
      const int limit = i < 2 ? start_banks[order[i + 1]] : LOCAL_MEM_BANKS;
      ok = end <= limit;
    }
    if (ok) return 1;
  }
  return 0;
}

int eu_num_or_zero(int prec) {
  switch (prec) {
    case INT8:
      return 64;
    case FP16:
    case INT16:
    case BFP16:
      return 32;
    case FP32:
    case INT32:
      return 16;
    default:
      return 0;
  }
}

extern "C" int get_eu_num(PREC prec) {
  const int eu = eu_num_or_zero(prec);
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "ERROR PREC!");
  return eu;
}
