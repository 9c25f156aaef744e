// Device memory of the C model: the page-aligned bump allocator, checked
// against scripted sequences and a much simpler model of the same rules, and
// the process-wide context with its environment-sized window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_basics.h"
#include "memory_manager_internal.h"
#include "qyfunc/qytpu_arch_info.h"

namespace {

using qycompiler::BasicMemoryManager;
using qycompiler::DeviceMemoryContext;
using qycompiler::qycompiler_mem_info;
using qycompiler::TPUInfo;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

using ull = unsigned long long;
using Manager = BasicMemoryManager<ull, ull, 4096>;
// Must equal the page size given to Manager, since the model and the expected values round with
// this constant.
constexpr ull kPage = 4096;
// Address at which the device memory begins; a record's offset is its address minus this. It needs
// more than 32 bits, so a truncated address would show up in the comparisons.
constexpr ull kGmem = 0x100000000ULL;

// Reads the allocator's maps so that tests can check its invariants.
struct PeekManager : Manager {
  using Manager::Manager;
  // Both maps go from a block's start to its padded size. They are returned by value, so a
  // snapshot taken before a call can be compared with the state after it.
  std::map<ull, ull> used() const { return used_blocks_; }
  std::map<ull, ull> freed() const { return free_blocks_; }
  // The start after rounding up to a page, which can differ from the constructor's argument.
  ull start() const { return starting_addr_; }
};

// ---------------------------------------------------------------------------
// Scripted sequences with hand-computed addresses.

struct Step {
  // For kFree, want_addr is not looked at; the scripts put 0 there.
  enum Op { kAlloc, kFree } op;
  ull arg;        // alloc: size; free: address relative to the window start
  ull want_addr;  // alloc: returned address relative to the window start
  ull want_next;  // next() afterwards, relative to the window start
};

// Addresses in the steps are relative to want_start, so the same numbers work for a window at 0
// and for one at kGmem.
struct Script {
  const char* name;
  ull capacity;
  ull start;       // given to the constructor
  ull want_start;  // first address of the window
  std::vector<Step> steps;
};

// In the first script the blocks take 1, 2 and 1 pages, so next ends at 16384. Freeing 0 leaves
// next alone because live blocks lie above. Freeing 12288 removes the top block and next drops to
// 12288. Freeing 4096 then joins the free page at 0, and next falls straight to 0.
TEST(DeviceMemoryManager, ScriptedSequences) {
  const Step::Op A = Step::kAlloc, F = Step::kFree;
  const std::vector<Script> scripts = {
      {"merge below the top, then give back",
       1ULL << 32,
       kGmem,
       kGmem,
       {{A, 100, 0, 4096},
        {A, 5000, 4096, 12288},
        {A, 1, 12288, 16384},
        {F, 0, 0, 16384},
        {F, 12288, 0, 12288},
        {F, 4096, 0, 0}}},
      {"sizes round up to whole pages",
       1 << 20,
       0,
       0,
       {{A, 1, 0, 4096},
        {A, 1, 4096, 8192},
        {A, 4096, 8192, 12288},
        {A, 4097, 12288, 20480},
        {A, 4095, 20480, 24576}}},
      {"unaligned start rounds up",
       1 << 20,
       kGmem + 1,
       kGmem + kPage,
       {{A, 1, 0, 4096}, {F, 0, 0, 0}}},
      {"start one below a page", 1 << 20, 4095, 4096, {{A, 8192, 0, 8192}}},
      {"older block waits for everything above it",
       1 << 20,
       kGmem,
       kGmem,
       {{A, 10, 0, 4096},
        {A, 8192, 4096, 12288},
        {A, 5000, 12288, 20480},
        {F, 4096, 0, 20480},
        {F, 12288, 0, 4096},
        {A, 1, 4096, 8192}}},
      {"free blocks merge from both sides",
       1 << 20,
       kGmem,
       kGmem,
       {{A, 1, 0, 4096},
        {A, 1, 4096, 8192},
        {A, 1, 8192, 12288},
        {A, 1, 12288, 16384},
        {A, 1, 16384, 20480},
        {F, 4096, 0, 20480},
        {F, 12288, 0, 20480},
        {F, 8192, 0, 20480},  // [4096, 16384) is now one free block below a live one
        {F, 16384, 0, 4096},
        {F, 0, 0, 0}}},
      {"capacity filled exactly and reused",
       8192,
       kGmem,
       kGmem,
       {{A, 4096, 0, 4096}, {A, 4096, 4096, 8192}, {F, 4096, 0, 4096}, {A, 4096, 4096, 8192}}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // A new manager for each script, so no block carries over from the one before.
    PeekManager m(s.capacity, s.start);
    EXPECT_EQ(m.next(), s.want_start);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& st = s.steps[i];
      if (st.op == Step::kAlloc) {
        EXPECT_EQ(m.alloc(st.arg), s.want_start + st.want_addr);
      } else {
        m.free(s.want_start + st.arg);
      }
      // Checked after frees as well, which shows when space is given back and when it only becomes
      // a free block.
      EXPECT_EQ(m.next(), s.want_start + st.want_next);
    }
  }
}

// The pages of a[1] and a[2] become one entry of two pages under the lower address. a[3] is still
// live above them, so they stay in the free map instead of lowering the bump pointer.
TEST(DeviceMemoryManager, MergedBlockBelowLiveOne) {
  PeekManager m(1 << 20, kGmem);
  std::vector<ull> a;
  for (int i = 0; i < 4; ++i) a.push_back(m.alloc(1));
  m.free(a[1]);
  m.free(a[2]);
  EXPECT_EQ(m.freed(), (std::map<ull, ull>{{a[1], 2 * kPage}}));
  EXPECT_EQ(m.used(), (std::map<ull, ull>{{a[0], kPage}, {a[3], kPage}}));
}

// ---------------------------------------------------------------------------
// Randomised comparison with a model that only knows the live blocks: the
// bump pointer is the end of the highest live block, every gap below it is
// exactly one free block, and a request fits when its padded end stays in
// the window.

class ModelAllocator {
 public:
  // start must already be page-aligned: alloc() only adds whole pages to it and does no rounding
  // of its own.
  ModelAllocator(ull start, ull capacity) : start_(start), capacity_(capacity) {}

  // live_ is ordered by start and its blocks do not overlap, so the last entry also has the
  // highest end.
  ull top() const { return live_.empty() ? start_ : live_.rbegin()->second; }
  // The padded size may wrap for a huge request, but size <= capacity_ then fails first. The
  // subtraction cannot go below zero, since accepted blocks end within the window. With 95 pages
  // used of 96 pages and 123 bytes, 4219 bytes remain: 4096 fits, while 4097 pads to 8192 and does
  // not.
  bool fits(ull size) const {
    ull padded = (size + kPage - 1) / kPage * kPage;
    return size <= capacity_ && padded <= capacity_ - (top() - start_);
  }
  // Blocks go on top and gaps below are not reused, as in the real allocator. Callers must ask
  // fits() first; nothing is checked here.
  ull alloc(ull size) {
    ull addr = top();
    live_[addr] = addr + (size + kPage - 1) / kPage * kPage;
    return addr;
  }
  void free(ull addr) { live_.erase(addr); }
  bool is_live(ull addr) const { return live_.count(addr) != 0; }

  std::map<ull, ull> used() const {
    std::map<ull, ull> out;
    for (auto& b : live_) out[b.first] = b.second - b.first;
    return out;
  }
  // Walks the live blocks upwards and reports the space between the end of one and the start of
  // the next. Neighbouring freed blocks thus show up as one gap, and space above the highest live
  // block is not reported, because it belongs to the bump pointer.
  std::map<ull, ull> freed() const {
    std::map<ull, ull> out;
    ull at = start_;
    for (auto& b : live_) {
      if (b.first > at) out[at] = b.first - at;
      at = b.second;
    }
    return out;
  }
  // A copy of the starts, so callers may free blocks while they go through the list.
  std::vector<ull> live_starts() const {
    std::vector<ull> out;
    for (auto& b : live_) out.push_back(b.first);
    return out;
  }

 private:
  ull start_, capacity_;
  std::map<ull, ull> live_;  // start -> end
};

// Runs the same operations on both allocators and compares the bump pointer and both maps after
// each one that is carried out. The seeds are fixed, so a failure can be repeated from the seed
// and operation number in its message.
TEST(DeviceMemoryManager, RandomisedAgainstModel) {
  const ull capacity = 96 * kPage + 123;  // not a page multiple: the last page cannot be padded
  for (uint64_t seed : {1u, 2u, 3u, 42u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // The start is 77 bytes past a page boundary and is rounded up to kGmem + kPage. The model
    // takes its start from m.start(), so both work from the same base.
    PeekManager m(capacity, kGmem + 77);
    ModelAllocator model(m.start(), capacity);
    int allocs = 0, frees = 0, bad_frees = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
      // Of ten values, five allocate, four free a live block and one tries a stray free.
      const unsigned pick = rng() % 10;
      if (pick < 5) {
        ull size;
        // Mixes tiny sizes, exact multiples of a page, sizes up to 3 pages and sizes up to 24
        // pages. The last kind can take a quarter of the window at once, which is what fills it
        // and leads to refusals.
        switch (rng() % 4) {
          case 0:
            size = 1 + rng() % 16;
            break;
          case 1:
            size = kPage * (1 + rng() % 4);
            break;
          case 2:
            size = 1 + rng() % (3 * kPage);
            break;
          default:
            size = 1 + rng() % (24 * kPage);
            break;
        }
        if (!model.fits(size)) {  // the fatal path is tested in a child process
          ++refused;
          continue;
        }
        // ASSERT rather than EXPECT: once the two differ, every later comparison would fail as
        // well and bury the first cause.
        ASSERT_EQ(m.alloc(size), model.alloc(size)) << "op " << i << " size " << size;
        ++allocs;
      } else if (pick < 9) {
        std::vector<ull> live = model.live_starts();
        if (live.empty()) continue;
        ull addr = live[rng() % live.size()];
        m.free(addr);
        model.free(addr);
        ++frees;
      } else {
        // Stray addresses: inside a block, above the top, or no longer live.
        ull addr = m.start() + (rng() % 100) * kPage;
        // Half of the addresses are moved 1 to 100 bytes off the page boundary, where no block can
        // start.
        if (rng() % 2) addr += 1 + rng() % 100;
        // The random address may happen to be the start of a live block. Freeing it would be a
        // valid free that the model is not told about, so it is skipped.
        if (model.is_live(addr)) continue;
        m.free(addr);
        ++bad_frees;
      }
      ASSERT_EQ(m.next(), model.top()) << "op " << i;
      ASSERT_EQ(m.used(), model.used()) << "op " << i;
      ASSERT_EQ(m.freed(), model.freed()) << "op " << i;
    }
    // The run must have exercised every path, including a full window.
    EXPECT_GT(allocs, 500);
    EXPECT_GT(frees, 500);
    EXPECT_GT(bad_frees, 50);
    EXPECT_GT(refused, 10);
    // With the last live block gone, all free space must have merged and been given back, leaving
    // no entry in the free map.
    for (ull addr : model.live_starts()) m.free(addr);
    EXPECT_EQ(m.next(), m.start());
    EXPECT_TRUE(m.freed().empty());
  }
}

// The blocks lie at page 0 (a), pages 1 and 2 (b), page 3 (c) and page 4, so next is at page 5. A
// free must match the start of a live block exactly; otherwise it is logged and changes nothing.
TEST(DeviceMemoryManager, StrayFreesLeaveEverythingAlone) {
  PeekManager m(1 << 20, kGmem);
  const ull a = m.alloc(1), b = m.alloc(8192), c = m.alloc(1);
  // Stays live so that c is not the top block. Without it, freeing c would lower the bump pointer
  // and leave no free block there to free twice.
  m.alloc(1);
  m.free(a);
  m.free(c);
  const auto used = m.used(), freed = m.freed();
  const ull next = m.next();
  struct Case {
    const char* what;
    ull addr;
  } cases[] = {{"inside a live block", b + kPage},
               {"unaligned inside a live block", b + 5},
               {"already freed, kept below the top", a},
               {"already freed, merged", c},
               {"the bump pointer", next},
               {"above the window", next + 16 * kPage},
               {"below the window", kGmem - kPage},
               {"zero", 0}};
  // The cases share one manager: as each must leave it untouched, the snapshots taken above hold
  // for all of them.
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    ::testing::internal::CaptureStderr();
    m.free(cs.addr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("ignored: no live block starts there"));
    EXPECT_EQ(m.used(), used);
    EXPECT_EQ(m.freed(), freed);
    EXPECT_EQ(m.next(), next);
  }
}

// Four threads allocate and free at random and enter their blocks in a common map, where two live
// blocks that overlap are noticed. alloc() and free() are called without holding seen_mutex, so
// the calls really do compete and depend on the manager's own locking.
TEST(DeviceMemoryManager, ConcurrentCallersGetDisjointBlocks) {
  // The window must outlast the worst case, as a refused request ends the process. At most 4 * 400
  // blocks of 3 pages are requested, about 20 MB even if no space is ever reused, against 4 GiB.
  PeekManager m(1ULL << 32, kGmem);
  std::mutex seen_mutex;
  // Goes from start to end of the requested bytes, without padding. Both this map and overlap are
  // guarded by seen_mutex.
  std::map<ull, ull> seen;  // live blocks as the callers see them
  bool overlap = false;
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<ull> mine;
    for (int i = 0; i < 400; ++i) {
      // Allocates about twice as often as it frees, so each thread keeps a growing set of blocks;
      // an empty set forces an allocation.
      if (mine.empty() || rng() % 3 != 0) {
        ull size = 1 + rng() % (3 * kPage);
        ull addr = m.alloc(size);
        std::lock_guard<std::mutex> lock(seen_mutex);
        auto it = seen.lower_bound(addr);
        // The map held no overlap before, so only two neighbours matter: the first block starting
        // at or after addr must not start before the new end, and the one before it must not end
        // past addr.
        if (it != seen.end() && it->first < addr + size) overlap = true;
        if (it != seen.begin() && std::prev(it)->second > addr) overlap = true;
        seen[addr] = addr + size;
        mine.push_back(addr);
      } else {
        size_t k = rng() % mine.size();
        {
          std::lock_guard<std::mutex> lock(seen_mutex);
          // The entry must go before the block is freed. In the other order another thread could
          // be given the same address while the old entry is still there, and a false overlap
          // would be reported.
          seen.erase(mine[k]);
        }
        m.free(mine[k]);
        mine.erase(mine.begin() + k);
      }
    }
    // Each thread returns what it still holds, in the same order of entry first and block second,
    // so that the final checks can expect an empty manager.
    for (ull addr : mine) {
      {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.erase(addr);
      }
      m.free(addr);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 100 + t);
  // After the joins no other thread touches overlap or the manager, so the checks below need no
  // lock.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(m.next(), kGmem);
  EXPECT_TRUE(m.used().empty());
  EXPECT_TRUE(m.freed().empty());
}

// ---------------------------------------------------------------------------
// Requests that cannot be met end the process.

struct FatalCase {
  const char* name;
  ull capacity;
  ull start;
  // Passed to the constructor as the end of the backing memory, which may lie before the end of
  // the window or even before its start.
  ull end;  // 0: the window's own end
  // Allocated first; these requests must succeed, or the child would stop on the wrong one.
  std::vector<ull> before;
  ull size;
  // Only the first and last entries are looked for; with a single entry they are the same text.
  std::vector<std::string> want;
};

// Two limits apply in turn. The capacity test uses the unpadded size: with 8192 of 8193 bytes
// used, 1 more passes it, but the padded page would cross the end. The largest ull also passes,
// since 4096 plus it wraps to 4095, and is stopped by the second test. With the end at 0x5800 and
// the next block at 0x5000, 0x800 bytes are left, too few for one page.
TEST(DeviceMemoryManagerDeath, RequestsThatCannotBeMet) {
  const std::string kCapacity = "] current_addr_ - starting_addr_ + size <= total_size_\n";
  const std::string kEnd = "] size <= room_before_end\n";
  const std::vector<FatalCase> cases = {
      {"zero size", 8192, kGmem, 0, {}, 0, {"] size > 0\n", "] ASSERT info: zero allocation\n"}},
      {"window full",
       8192,
       kGmem,
       0,
       {4096, 4096},
       1,
       {kCapacity, "] ASSERT info: alloc 1 failed, 8192/8192\n"}},
      {"larger than the window",
       8192,
       kGmem,
       0,
       {},
       8193,
       {kCapacity, "alloc 8193 failed, 0/8192\n"}},
      {"padding would pass the window end",
       8193,
       kGmem,
       0,
       {8192},
       1,
       {kEnd,
        "] ASSERT info: alloc 1 failed, a block at 0x100002000 would end past the device "
        "memory end 0x100002001\n"}},
      {"size that wraps the capacity test",
       8192,
       kGmem,
       0,
       {1},
       std::numeric_limits<ull>::max(),
       {kEnd, "alloc 18446744073709551615 failed"}},
      {"backing memory ends below the window end",
       1 << 20,
       kGmem + 0x2000,
       kGmem + 0x5800,
       {0x3000},
       1,
       {kEnd, "a block at 0x100005000 would end past the device memory end 0x100005800\n"}},
      {"window starts above the backing memory",
       1 << 20,
       kGmem + 0x8000,
       kGmem + 0x5000,
       {},
       1,
       {kEnd, "would end past the device memory end 0x100005000\n"}},
  };
  for (const FatalCase& c : cases) {
    // The statement runs in a child process. If the last request were accepted, the child would
    // reach exit(0) and the test would fail, as 255 is expected.
    EXPECT_EXIT(
        {
          std::unique_ptr<Manager> m(c.end ? new Manager(c.capacity, c.start, c.end)
                                           : new Manager(c.capacity, c.start));
          for (ull size : c.before) m->alloc(size);
          m->alloc(c.size);
          exit(0);
        },
        ExitedWithCode(255), AllOf(HasSubstr(c.want[0]), HasSubstr(c.want.back())))
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// The context: records, element widths and the environment-sized window.
// Each test runs in a fresh process so that the cached environment and the
// single context are its own.

TEST(DeviceMemoryContext, RecordsOfEveryChip) {
  // The chips differ in where their first block lies. A record keeps the requested size of 1 while
  // the next block starts a whole page later. Freeing b before a lowers next by one page each
  // time. At the end, the first instance() call creates the single context; passing another chip
  // later returns that same one, still starting at the QY7102 address.
  QY_IN_CHILD(false, {
    unsetenv("CMODEL_GLOBAL_MEM_SIZE");
    struct Case {
      const char* chip;
      ull first;
    } cases[] = {{"QY7104", kGmem + 0x5100000},
                 {"QY7104X", kGmem},
                 {"QY7102", kGmem + 0x5184000},
                 {"QY5180", kGmem + 0x5100000}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.chip);
      TPUInfo info(c.chip);
      DeviceMemoryContext ctx(info);
      qycompiler_mem_info a, b;
      ctx.alloc_device(&a, 1);
      ctx.alloc_device(&b, 1);
      EXPECT_EQ(a.address, c.first);
      EXPECT_EQ(a.offset, c.first - kGmem);
      EXPECT_EQ(a.size, 1u);
      EXPECT_EQ(b.address, c.first + kPage);
      EXPECT_EQ(b.offset, c.first + kPage - kGmem);
      EXPECT_EQ(b.size, 1u);
      ctx.free_device(&b);
      EXPECT_EQ(ctx.manager_->next(), c.first + kPage);
      ctx.free_device(&a);
      EXPECT_EQ(ctx.manager_->next(), c.first);
    }
    // A context keeps the start of the chip it was made for when another
    // chip's description is the newest.
    TPUInfo made_for("QY7102");
    TPUInfo newest("QY7104X");
    DeviceMemoryContext ctx(made_for);
    qycompiler_mem_info a;
    ctx.alloc_device(&a, 1);
    EXPECT_EQ(a.address, kGmem + 0x5184000);
    EXPECT_EQ(a.offset, 0x5184000u);
    DeviceMemoryContext& made = DeviceMemoryContext::instance(made_for);
    EXPECT_EQ(&DeviceMemoryContext::instance(), &made);
    EXPECT_EQ(DeviceMemoryContext::instance(newest).manager_->next(), kGmem + 0x5184000);
  });
}

// 1025 elements take 4100 bytes at width 4 and so need two pages, while 2050 and 1025 bytes fit in
// one. The size in the record stays unpadded. The blocks are not freed, so each case measures from
// the value of next just before it.
TEST(DeviceMemoryContext, ElementWidths) {
  QY_IN_CHILD(false, {
    unsetenv("CMODEL_GLOBAL_MEM_SIZE");
    TPUInfo info("QY7104X");
    DeviceMemoryContext ctx(info);
    struct Case {
      DATA_TYPE_T dtype;
      ull width;
    } cases[] = {{DTYPE_FP32, 4},  {DTYPE_INT32, 4}, {DTYPE_UINT32, 4},
                 {DTYPE_FP16, 2},  {DTYPE_INT16, 2}, {DTYPE_UINT16, 2},
                 {DTYPE_BFP16, 2}, {DTYPE_INT8, 1},  {DTYPE_UINT8, 1}};
    const ull count = 1025;  // just past one page at width 4
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dtype);
      qycompiler_mem_info m;
      const ull before = ctx.manager_->next();
      ctx.alloc_device(&m, count, c.dtype);
      EXPECT_EQ(m.address, before);
      EXPECT_EQ(m.size, count * c.width);
      EXPECT_EQ(ctx.manager_->next() - before, (count * c.width + kPage - 1) / kPage * kPage);
    }
  });
}

// Types without a known width count as 0 bytes per element, so they end in the same assertion as a
// request for no elements. The overflow case needs a check of its own: 2^62 * 4 is 2^64, which
// wraps to 0 and would otherwise be reported as a zero allocation.
TEST(DeviceMemoryContextDeath, ElementRequestsWithoutBytes) {
  struct Case {
    const char* name;
    ull count;
    DATA_TYPE_T dtype;
    const char* want;
  } cases[] = {
      {"no elements", 0, DTYPE_FP32, "] ASSERT info: zero allocation\n"},
      {"unknown type", 16, DTYPE_UNKNOWN, "] ASSERT info: zero allocation\n"},
      {"type past the table", 16, static_cast<DATA_TYPE_T>(9), "] ASSERT info: zero allocation\n"},
      {"byte count overflows", 1ULL << 62, DTYPE_FP32,
       "] ASSERT info: alloc of 4611686018427387904 elements of 4 bytes overflows\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses a child for each case because the process ends on the first refusal; reaching exit(0)
    // means that the request was accepted.
    QY_CHILD_DIES(false, 255, HasSubstr(c.want), {
      unsetenv("CMODEL_GLOBAL_MEM_SIZE");
      TPUInfo info("QY7104X");
      qycompiler_mem_info m;
      DeviceMemoryContext::instance(info).alloc_device(&m, c.count, c.dtype);
      exit(0);
    });
  }
}

// The second setenv has no effect even on a newly built context, so the value is cached for the
// process and not for each context. On the QY7104X the window starts at kGmem, which lets a single
// block take all 0x20000000 bytes.
TEST(DeviceMemoryContext, SizeFromEnvironmentReadOnce) {
  QY_IN_CHILD(false, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    TPUInfo info("QY7104X");
    DeviceMemoryContext& ctx = DeviceMemoryContext::instance(info);
    EXPECT_EQ(&DeviceMemoryContext::instance(info), &ctx);
    EXPECT_EQ(ctx.mem_size_, 0x20000000ULL);
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x1000", 1);
    EXPECT_EQ(DeviceMemoryContext(info).mem_size_, 0x20000000ULL);
    qycompiler_mem_info m;
    ctx.alloc_device(&m, 0x20000000ULL);  // the whole model memory
    EXPECT_EQ(m.address, kGmem);
    EXPECT_EQ(ctx.manager_->next(), kGmem + 0x20000000ULL);
  });
  // Needs its own child, since the size read above would stay cached. Without the variable the
  // size is 4 GiB.
  QY_IN_CHILD(false, {
    unsetenv("CMODEL_GLOBAL_MEM_SIZE");
    TPUInfo info("QY7104X");
    EXPECT_EQ(DeviceMemoryContext::instance(info).mem_size_, 0x100000000ULL);
  });
}

// The two limits are reached on different chips. Where the window starts at the beginning of the
// model memory the capacity test refuses first; where it starts further in, the end of the memory
// comes first.
TEST(DeviceMemoryContextDeath, WindowLimits) {
  // Full window on the QY7104X: the capacity test refuses one more byte.
  QY_CHILD_DIES(false, 255, HasSubstr("] ASSERT info: alloc 1 failed, 536870912/536870912\n"), {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    TPUInfo info("QY7104X");
    qycompiler_mem_info m;
    DeviceMemoryContext::instance(info).alloc_device(&m, 0x20000000ULL);
    DeviceMemoryContext::instance(info).alloc_device(&m, 1);
    exit(0);
  });
  // On the QY7104 the window starts 0x5100000 into the model memory but is as
  // large as it: blocks must stop at the model memory's end.
  const ull fits = 0x20000000ULL - 0x5100000ULL;
  const auto past_end = HasSubstr("would end past the device memory end 0x120000000\n");
  // fits is 0x1AF00000, a whole number of pages, so the first block ends exactly at 0x120000000.
  // One more byte is still within the capacity of 0x20000000 and can only be refused by the end
  // test. exit(1) marks a first block in the wrong place, which must not pass for the expected
  // 255.
  QY_CHILD_DIES(false, 255, past_end, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    TPUInfo info("QY7104");
    qycompiler_mem_info m;
    DeviceMemoryContext::instance(info).alloc_device(&m, fits);
    if (m.address + fits != 0x120000000ULL) exit(1);
    DeviceMemoryContext::instance(info).alloc_device(&m, 1);
    exit(0);
  });
  // The same limit with a single request on an empty window: the block starts inside the memory,
  // and its size alone carries it past the end.
  QY_CHILD_DIES(false, 255, past_end, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    TPUInfo info("QY7104");
    qycompiler_mem_info m;
    DeviceMemoryContext::instance(info).alloc_device(&m, fits + 1);
    exit(0);
  });
}

}  // namespace
