// Memories of a node chip: set-up, address resolution, host copies, banks.
#include "cmodel_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "../../tools/tests/mapping_flags.h"
#include "backend_test_util.h"
#include "cmodel_host_array.h"

namespace {

class CmodelMemory : public testing::Test {
 protected:
  void SetUp() override { ensure_cmodel(); }
};

TEST_F(CmodelMemory, LocalMemoryStartsAsDeadBeef) {
  local_mem* lm = get_local_mem(0);
  ASSERT_EQ(64u, lm->count);
  ASSERT_EQ(0x40000u, lm->size_per_mem);
  EXPECT_EQ(16u, lm->bank_num);
  fill_local_mem(0);
  for (int npu = 0; npu < 64; ++npu) {
    const uint32_t* words = static_cast<const uint32_t*>(get_local_memaddr(lm, npu));
    EXPECT_EQ(lm->raw_ptr + npu * 0x40000u, reinterpret_cast<const uint8_t*>(words));
    for (uint32_t i = 0; i < 0x10000; ++i)
      if (words[i] != 0xDEADBEEFu) FAIL() << "NPU " << npu << " word " << i;
  }
  clear_local_mem(0);
  EXPECT_EQ(0u, *static_cast<uint32_t*>(get_local_memaddr_by_node(0, 63)));
  fill_local_mem(0);
}

// A fresh node's local memory reads the start pattern through whichever
// call hands out the first pointer into it, keeps what is written there, and
// stays cleared when cleared before anything reached it.
TEST(CmodelLocalMemory, FirstHandOutSeesTheStartPatternAndKeepsLaterWrites) {
  using Word = uint32_t* (*)();
  struct Case {
    const char* what;
    Word word;
  };
  const Case cases[] = {
      {"get_local_mem",
       [] { return reinterpret_cast<uint32_t*>(get_local_mem(0)->mem_arr[5] + 0x100); }},
      {"get_cur_local_mem",
       [] { return reinterpret_cast<uint32_t*>(get_cur_local_mem()->mem_arr[5] + 0x100); }},
      {"get_local_memaddr_by_node",
       [] { return static_cast<uint32_t*>(get_local_memaddr_by_node(0, 5)) + 0x40; }},
      {"get_continuous_mem_ptr",
       [] {
         return static_cast<uint32_t*>(
             get_continuous_mem_ptr(0, 0x8000000ull + 5 * 0x40000ull + 0x100));
       }},
      {"get_continuous_mem_range_ptr",
       [] {
         return static_cast<uint32_t*>(
             get_continuous_mem_range_ptr(0, 0x8000000ull + 5 * 0x40000ull + 0x100, 64));
       }},
      {"get_continuous_mem",
       [] {
         return reinterpret_cast<uint32_t*>(get_continuous_mem(0, 0x8000000ull)->raw_ptr +
                                            5 * 0x40000ull + 0x100);
       }},
      {"get_continuous_mem_by_type",
       [] {
         return reinterpret_cast<uint32_t*>(get_continuous_mem_by_type(0, MEM_TYPE_LOCAL)->raw_ptr +
                                            5 * 0x40000ull + 0x100);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh node in a child: the shared one has been handed out already.
    EXPECT_EXIT(
        IN_CHILD({
          if (get_nodechip_status(0)) cmodel_deinit(0);
          if (cmodel_init(0, 1ull << 20) != 0) std::exit(2);
          set_cur_nodechip_idx(0);
          uint32_t* w = c.word();
          if (w[0] != 0xDEADBEEFu || w[1] != 0xDEADBEEFu) std::exit(3);
          w[0] = 0x12345678u;
          // Any other hand-out afterwards keeps the written word.
          if (*static_cast<uint32_t*>(get_local_memaddr_by_node(0, 5)) != 0xDEADBEEFu ||
              get_local_mem(0)->mem_arr[5][0x100] != 0x78 ||
              *static_cast<uint32_t*>(get_continuous_mem_ptr(0, 0x8000000ull)) != 0xDEADBEEFu)
            std::exit(4);
          cmodel_deinit(0);
          // Cleared before the first hand-out: zero, not the pattern.
          if (cmodel_init(0, 1ull << 20) != 0) std::exit(2);
          clear_local_mem(0);
          if (c.word()[0] != 0u) std::exit(5);
          std::exit(0);
        }),
        testing::ExitedWithCode(0), "");
  }
}

TEST_F(CmodelMemory, ChipAddressesResolveToTheirMemory) {
  struct Case {
    uint64_t addr;
    int type;  // -1: no memory
    void* base;
    uint64_t start;
  };
  void* global = get_global_memaddr(0);
  void* l2 = get_l2_sram(0);
  void* stat = get_static_memaddr_by_node(0);
  void* local = get_local_mem(0)->raw_ptr;
  const uint64_t gsize = cmodel_get_global_mem_size(0);
  const Case cases[] = {
      {0x100000000ull, MEM_TYPE_GLOBAL, global, 0x100000000ull},
      {0x100000000ull + gsize - 1, MEM_TYPE_GLOBAL, global, 0x100000000ull},
      {0x100000000ull + gsize, -1, nullptr, 0},
      {0x900C000ull, MEM_TYPE_STATIC, stat, 0x9000000ull},
      {0x900FFFFull, MEM_TYPE_STATIC, stat, 0x9000000ull},
      {0x9010000ull, -1, nullptr, 0},
      {0x10000000ull, MEM_TYPE_L2, l2, 0x10000000ull},
      {0x10000000ull + 0x1FB000ull, -1, nullptr, 0},
      {0x8000000ull, MEM_TYPE_LOCAL, local, 0x8000000ull},
      {0x8FFFFFFull, MEM_TYPE_LOCAL, local, 0x8000000ull},
      {0x7FFFFFFull, -1, nullptr, 0},
  };
  for (const Case& c : cases) {
    CONTINUOUS_MEM* m = get_continuous_mem(0, c.addr);
    if (c.type < 0) {
      EXPECT_EQ(nullptr, m) << std::hex << c.addr;
      continue;
    }
    ASSERT_NE(nullptr, m) << std::hex << c.addr;
    EXPECT_EQ(c.type, m->type);
    EXPECT_EQ(static_cast<uint8_t*>(c.base) + (c.addr - c.start),
              get_continuous_mem_ptr(0, c.addr));
    EXPECT_EQ(m, get_continuous_mem_by_type(0, c.type));
    EXPECT_EQ(m, get_continuous_mem_by_ptr(0, get_continuous_mem_ptr(0, c.addr)));
  }
  EXPECT_EQ(static_cast<uint8_t*>(stat) + 0xC000, get_share_memaddr(0));
  EXPECT_EQ(get_local_mem(0), get_local_mem_from_continuous(get_continuous_mem(0, 0x8000000ull)));
  EXPECT_NE(nullptr, get_arrange_reg(0));
  EXPECT_EQ(get_local_mem(0), get_cur_local_mem());
}

TEST_F(CmodelMemory, HostCopiesRoundTrip) {
  std::vector<uint8_t> in(1000), out(1000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint64_t addr = 0x100000000ull + cmodel_get_global_mem_size(0) - in.size();
  host_dma_copy_s2d_cmodel(addr, in.data(), in.size(), 0);
  EXPECT_EQ(0, std::memcmp(in.data(), get_continuous_mem_ptr(0, addr), in.size()));
  host_dma_copy_d2s_cmodel(out.data(), addr, out.size(), 0);
  EXPECT_EQ(in, out);
}

// A move leaves the global memory as a copy would, whether it hands pages
// over (source and destination at the same place in a page, a run of 1 MiB
// or more) or copies; the bytes around it stay, and the memory stays usable.
TEST_F(CmodelMemory, HostMovesLeaveTheBytesACopyWould) {
  struct Case {
    const char* what;
    uint64_t dst_in_page, src_in_page, size;
    bool handed_over;  // then the source's whole pages read zero afterwards
    bool huge_source = false;  // the source asks for huge pages (a caller's memory may)
  };
  const Case cases[] = {
      {"whole pages and a partial last one", 0, 0, (3u << 20) + 123, true},
      {"a head before the first whole page", 100, 100, (2u << 20) + 5000, true},
      {"exactly whole pages", 0, 0, 1u << 20, true},
      {"source elsewhere in its page: copied", 0, 8, (2u << 20) + 1, false},
      {"too short to hand over", 0, 0, (1u << 20) - 4096, false},
      {"a few bytes", 7, 7, 10, false},
      {"a source on huge pages", 0, 0, (5u << 20) + 99, true, true},
      {"a source on huge pages, a head", 300, 300, (4u << 20) + 1, true, true},
  };
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t region = 0x100000000ull + (4u << 20);  // 4 MiB into the 16 MiB
  uint8_t* const global = static_cast<uint8_t*>(get_continuous_mem_ptr(0, region));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t span = c.dst_in_page + c.size + 2 * page;
    std::memset(global, 0xA5, span);  // the neighbours' bytes
    // A mapping of its own: the advice leaves with it, not in the heap.
    const size_t bytes = (c.size + 3 * page - 1) / page * page;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    if (c.huge_source) madvise(block, (c.size + page - 1) / page * page, MADV_HUGEPAGE);
    uint8_t* src = static_cast<uint8_t*>(block) + c.src_in_page;
    for (uint64_t i = 0; i < c.size; ++i) src[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    const std::vector<uint8_t> want(src, src + c.size);
    host_dma_move_s2d_cmodel(region + c.dst_in_page, src, c.size, 0);
    const uint64_t head = (page - c.src_in_page) % page;
    const uint64_t whole = (c.size - std::min(head, c.size)) / page * page;
    uint64_t zero = 0;
    for (uint64_t i = head; i < head + whole; ++i) zero += src[i] == 0;
    if (c.handed_over) {
      EXPECT_EQ(zero, whole);
    } else {
      EXPECT_LE(zero, whole / 128);  // one byte in 256 of the pattern is zero
    }
    munmap(block, bytes);
    EXPECT_EQ(0, std::memcmp(global + c.dst_in_page, want.data(), c.size));
    for (uint64_t i = 0; i < c.dst_in_page; ++i) ASSERT_EQ(global[i], 0xA5) << "byte " << i;
    for (uint64_t i = c.dst_in_page + c.size; i < span; ++i)
      ASSERT_EQ(global[i], 0xA5) << "byte " << i;
    // Written and read again through both paths.
    std::vector<uint8_t> back(c.size);
    host_dma_copy_d2s_cmodel(back.data(), region + c.dst_in_page, c.size, 0);
    EXPECT_EQ(back, want);
    std::memset(global, 0x3C, span);
    EXPECT_EQ(global[span - 1], 0x3C);
  }
  uint8_t buf[16] = {};
  const uint64_t gend = 0x100000000ull + cmodel_get_global_mem_size(0);
  EXPECT_EXIT(IN_CHILD(host_dma_move_s2d_cmodel(gend - 8, buf, 16, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "host copy of 16 bytes to 0x100fffff8 leaves global memory");
}

TEST_F(CmodelMemory, OutOfRangeAddressesDie) {
  const uint64_t gend = 0x100000000ull + cmodel_get_global_mem_size(0);
  uint8_t buf[16] = {};
  EXPECT_EXIT(IN_CHILD(get_continuous_mem_ptr(0, 0x10000000ull + 0x1FB000ull)),
              testing::ExitedWithCode(kAssertStatus),
              "chip address 0x101fb000 lies in no memory of node chip 0");
  EXPECT_EXIT(IN_CHILD(host_dma_copy_s2d_cmodel(gend - 8, buf, 16, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "host copy of 16 bytes to 0x100fffff8 leaves global memory");
  EXPECT_EXIT(IN_CHILD(host_dma_copy_d2s_cmodel(buf, 0x8000000ull, 4, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "host copy of 4 bytes from 0x8000000 leaves global memory");
  EXPECT_EXIT(IN_CHILD(get_continuous_mem_range_ptr(0, 0x900FFF0ull, 32)),
              testing::ExitedWithCode(kAssertStatus),
              "run past the end of the memory at 0x9000000");
  EXPECT_EXIT(IN_CHILD(get_local_memaddr(get_local_mem(0), 64)),
              testing::ExitedWithCode(kAssertStatus), "NPU 64 outside 0 .. 63");
  EXPECT_EXIT(IN_CHILD(get_global_memaddr(1)), testing::ExitedWithCode(kAssertStatus),
              "node chip 1 does not exist");
  {
    AssertSwitchOff off;  // the memory guards do not depend on the switch
    EXPECT_EXIT(IN_CHILD(get_continuous_mem_ptr(0, 0x7FFFFFFull)),
                testing::ExitedWithCode(kAssertStatus), "lies in no memory");
  }
}

// The global memory is a mapping with an inaccessible page on either side:
// its whole range reads and writes (zero before the first write), and a
// direct access just past either end stops the process.
TEST(CmodelGlobalMemory, WholeRangeIsUsableAndBothEndsAreGuarded) {
  const uint64_t sizes[] = {1ull << 20, (1ull << 20) + 100};
  for (const uint64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EXIT(IN_CHILD({
                  if (get_nodechip_status(0)) cmodel_deinit(0);
                  if (cmodel_init(0, size) != 0) std::exit(2);
                  uint8_t* g = static_cast<uint8_t*>(get_global_memaddr(0));
                  if (g[0] != 0 || g[size - 1] != 0) std::exit(3);
                  g[0] = 1;
                  g[size - 1] = 2;
                  if (get_continuous_mem_ptr(0, 0x100000000ull + size - 1) != g + size - 1)
                    std::exit(4);
                  cmodel_deinit(0);
                  if (cmodel_init(0, size) != 0) std::exit(5);
                  std::exit(0);
                }),
                testing::ExitedWithCode(0), "");
  }
  const auto touch = [](long long offset) {
    if (get_nodechip_status(0)) cmodel_deinit(0);
    cmodel_init(0, 1ull << 20);
    volatile uint8_t* g = static_cast<uint8_t*>(get_global_memaddr(0));
    g[offset] = 7;
    std::exit(0);
  };
  EXPECT_DEATH(IN_CHILD(touch(-1)), "");
  EXPECT_DEATH(IN_CHILD(touch(1ll << 20)), "");
}

// The memories take the system's own page policy: asked for huge pages,
// a KVM guest spent several milliseconds on each fresh 2 MiB page the
// kernel had not just freed (a weight-heavy checked compile twice as long).
// (In a child with fresh memories: a host move hands a source's pages over
// with the source's own advice.) Exits 0 when none asks for huge pages.
void exit_with_the_memories_page_advice() {
  if (get_nodechip_status(0)) cmodel_deinit(0);
  if (cmodel_init(0, 1ull << 24) != 0) std::exit(2);
  // A byte in the middle of each: a heap block's first page is not its own.
  const struct {
    const char* what;
    const uint8_t* at;
  } memories[] = {
      {"global", static_cast<const uint8_t*>(get_global_memaddr(0)) + (1u << 23)},
      {"L2", static_cast<const uint8_t*>(get_l2_sram(0)) + L2_SRAM_SIZE / 2},
      {"static", static_cast<const uint8_t*>(get_static_memaddr_by_node(0)) + STATIC_MEM_SIZE / 2},
      {"local", get_local_mem(0)->raw_ptr + LOCAL_MEM_TOTAL_SIZE / 2},
  };
  for (const auto& m : memories) {
    const std::string flags = qytest::mapping_flags(m.at);
    if (flags.empty() || qytest::asks_for_huge_pages(m.at)) {
      std::fprintf(stderr, "%s memory: flags \"%s\"\n", m.what, flags.c_str());
      std::exit(3);
    }
  }
  std::exit(0);
}

TEST(CmodelMemoryPages, MemoriesDoNotAskForHugePages) {
  EXPECT_EXIT(IN_CHILD(exit_with_the_memories_page_advice()), testing::ExitedWithCode(0), "");
}

TEST_F(CmodelMemory, SecondInitChangesNothingAndDeinitReleases) {
  void* global = get_global_memaddr(0);
  const unsigned mode = current_mxcsr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, cmodel_init(0, 1ull << 20));
  EXPECT_EQ("Initialized already\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(global, get_global_memaddr(0));
  EXPECT_EQ(mode, current_mxcsr()) << "the denormal mode stays inside command execution";
  EXPECT_EXIT(
      IN_CHILD({
        cmodel_deinit(0);
        cmodel_deinit(0);  // not initialised: nothing
        std::exit(
            get_nodechip_status(0) == 0 && get_continuous_mem(0, 0x8000000ull) == nullptr ? 0 : 1);
      }),
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(IN_CHILD({
                cmodel_deinit(0);
                get_global_memaddr(0);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/cmodel_memory: get_global_memaddr: [0-9]+: "
              "cmodel_initialized\\[node_idx\\]\n"
              "ASSERT info: none.");
}

// A global memory the machine cannot map stops the start in one line that
// says what to change, not in an assertion with a stack trace.
TEST_F(CmodelMemory, GlobalMemoryThatCannotBeMappedIsOneLine) {
  EXPECT_EXIT(IN_CHILD({
                cmodel_deinit(0);
                cmodel_init(0, 0x7fffffffffffull);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "^C model: cannot reserve 140737488355327 bytes of global memory for node 0 "
              "\\([^)]+\\): set CMODEL_GLOBAL_MEM_SIZE to a smaller size\n$");
}

TEST(CmodelMemoryStandalone, FreeStandingLocalMemory) {
  local_mem lm{};
  alloc_local_mem(&lm, 4, 256, 2);
  EXPECT_EQ(1u, lm.self_alloc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lm.raw_ptr + 256 * i, get_local_memaddr(&lm, i));
  free_local_mem(&lm);

  uint8_t storage[1024];
  CONTINUOUS_MEM backing{storage, 0, sizeof(storage), MEM_TYPE_L2, nullptr};
  local_mem view{};
  make_local_mem_from_continuous(&view, 4, 256, 2, &backing);
  EXPECT_EQ(0u, view.self_alloc);
  EXPECT_EQ(MEM_TYPE_LOCAL, backing.type);
  EXPECT_EQ(&view, backing.lmem);
  EXPECT_EQ(storage + 768, get_local_memaddr(&view, 3));
  free_local_mem(&view);

  local_mem big{};
  EXPECT_EXIT(IN_CHILD(make_local_mem_from_continuous(&big, 5, 256, 2, &backing)),
              testing::ExitedWithCode(kAssertStatus),
              "\\(u64\\)\\(count \\* size_per_mem\\) <= con_mem->size");
  AssertSwitchOff off;
  EXPECT_EXIT(IN_CHILD(make_local_mem_from_continuous(&big, 5, 256, 2, &backing)),
              testing::ExitedWithCode(kAssertStatus),
              "5 parts of 256 bytes exceed the 1024-byte memory");
}

// Independent check of a placement: the three bank ranges do not overlap and
// stay inside the 16 banks.
bool placement_ok(const int used[3], const int start[3]) {
  bool taken[16] = {};
  for (int b = 0; b < 3; ++b)
    for (int k = start[b]; k < start[b] + used[b]; ++k) {
      if (k >= 16 || taken[k]) return false;
      taken[k] = true;
    }
  return true;
}

TEST(BankPlacement, RandomPlacements) {
  std::srand(7);
  int start[3];
  const int none_fit[3] = {0, 0, 16};
  EXPECT_EQ(0, rand_alloc_bank(none_fit, start)) << "start banks are at most 7";
  const int small[3] = {1, 1, 1};
  EXPECT_EQ(1, rand_alloc_bank(small, start));
  std::mt19937 rng(3);
  for (int t = 0; t < 300; ++t) {
    int used[3] = {static_cast<int>(rng() % 7), static_cast<int>(rng() % 6),
                   static_cast<int>(rng() % 5)};
    if (rand_alloc_bank(used, start)) {
      EXPECT_TRUE(placement_ok(used, start)) << used[0] << " " << used[1] << " " << used[2];
      for (int b = 0; b < 3; ++b) EXPECT_TRUE(start[b] >= 0 && start[b] <= 7);
    }
  }
  const int too_many[3] = {16, 1, 0};
  EXPECT_EXIT(IN_CHILD(rand_alloc_bank(too_many, start)), testing::ExitedWithCode(kAssertStatus),
              "rand_alloc_bank: [0-9]+: "
              "used_banks\\[0\\]\\+used_banks\\[1\\]\\+used_banks\\[2\\]<=\\(16\\)");
}

TEST(EuNum, ByPrecision) {
  const struct {
    PREC prec;
    int eu;
  } cases[] = {{INT8, 64}, {FP16, 32}, {INT16, 32}, {BFP16, 32}, {FP32, 16}, {INT32, 16}};
  for (const auto& c : cases) EXPECT_EQ(c.eu, get_eu_num(c.prec)) << c.prec;
  EXPECT_EXIT(IN_CHILD(get_eu_num(static_cast<PREC>(6))), testing::ExitedWithCode(kAssertStatus),
              "get_eu_num: [0-9]+: 0\nASSERT info: ERROR PREC!\n");
}

// Operand copies reuse a thread's blocks from command to command: each must
// still start as zeros over its whole size, and copies held at once (more
// than the blocks kept) never share storage.
TEST(HostArray, KeptBlocksStartZeroedAndNeverOverlap) {
  auto zeros = [](const host_array& a, uint64_t count) {
    const uint8_t* b = a.as<uint8_t>();
    return std::all_of(b, b + count * 4, [](uint8_t v) { return v == 0; });
  };
  const uint64_t sizes[] = {5000, 5000, 3000, 70000, 1025, 200000};
  for (int round = 0; round < 3; ++round)
    for (uint64_t n : sizes) {
      {
        host_array dirty(n);
        std::memset(dirty.data, 0xA5, n * 4);
      }
      host_array a(n);
      EXPECT_TRUE(zeros(a, n)) << "round " << round << ", " << n << " elements";
      std::memset(a.data, 0x5A, n * 4);
    }
  std::vector<std::unique_ptr<host_array>> held;
  for (int k = 0; k < 12; ++k) {
    held.push_back(std::make_unique<host_array>(2000 + 500 * k));
    EXPECT_TRUE(zeros(*held.back(), 2000 + 500 * k)) << "array " << k;
    std::memset(held.back()->data, k + 1, (2000 + 500 * k) * 4);
  }
  for (int k = 0; k < 12; ++k) {
    const uint8_t* b = held[k]->as<uint8_t>();
    EXPECT_TRUE(std::all_of(b, b + (2000 + 500 * k) * 4, [&](uint8_t v) { return v == k + 1; }))
        << "array " << k << " was written through another";
  }
}

}  // namespace
