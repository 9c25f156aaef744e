// The gather, SORT and NMS engine simulators, run through their encoders on
// node chip 0, against numpy, Python models of the engines' loops and
// libstdc++'s heap partial sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_hau_gen_cmd.h"
#include "backend_test_util.h"
#include "cmodel_memory.h"
#include "hau_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Inputs go through put into the simulated memory, one encoder call builds and starts a command,
// and get copies the results back to be compared as raw bytes or 32-bit patterns, so the sign of a
// zero or a NaN payload counts. The fixed addresses are reused from case to case, so an output
// address can still hold the results of an earlier run. Python oracles get the same operands as
// one packed byte string whose header order must match the script's unpacking. run_watched
// replaces the plain encoder call where the start and the idle flag are checked as well.
constexpr uint64_t G = 0x100000000ull;
constexpr uint64_t L2 = 0x10000000ull;
// The regions start at least 0x70000 bytes apart. The largest operand used here, the 40 x 40 float
// matrix of soft NMS, takes 6400 bytes, so operands do not overlap.
constexpr uint64_t SRC = G + 0x10000, IDX = G + 0x80000, DST = G + 0x100000, DST_IDX = G + 0x180000,
                   CNT = G + 0x200000, SCORE = G + 0x280000;

// Resolves the whole range to one host pointer before copying, so the range has to lie inside a
// single memory of the chip; one that runs past the end stops the process with an assert.
void put(uint64_t addr, const void* data, size_t bytes) {
  ensure_cmodel();
  // An empty vector may return a null data(), and the gather case without indices passes one.
  if (bytes == 0) return;
  std::memcpy(get_continuous_mem_range_ptr(0, addr, bytes), data, bytes);
}
// Copies the elements as they lie in host memory, so T must be trivially copyable.
template <typename T>
void put(uint64_t addr, const std::vector<T>& v) {
  put(addr, v.data(), v.size() * sizeof(T));
}
// T cannot be deduced and has to be named by the caller. Unlike put, this does not bring the model
// up, so a put or an encoder run must come first. The result is a host copy that later runs do not
// change.
template <typename T>
std::vector<T> get(uint64_t addr, size_t count) {
  std::vector<T> v(count);
  if (count == 0) return v;
  std::memcpy(v.data(), get_continuous_mem_range_ptr(0, addr, count * sizeof(T)),
              count * sizeof(T));
  return v;
}

// Both bounds are inclusive: a range of 0 to 3 gives four distinct values, and 0 to ~0u gives
// arbitrary bit patterns.
Words random_words(size_t n, uint32_t seed, uint32_t lo, uint32_t hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> d(lo, hi);
  Words w(n);
  for (auto& x : w) x = d(rng);
  return w;
}

// Keeps host byte order, which has to be little-endian because the Python scripts read '<u4'. The
// length is a multiple of 4, so callers with narrower elements trim the tail themselves.
Bytes to_bytes(const Words& w) {
  Bytes b(w.size() * 4);
  if (!b.empty()) std::memcpy(b.data(), w.data(), b.size());
  return b;
}

// A tail shorter than a word is dropped: 10 bytes give 2 words.
Words to_words(const Bytes& b) {
  Words w(b.size() / 4);
  if (!w.empty()) std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

// Runs the encoder with its engine's idle flag watched: cleared by the start,
// set by the run.
void run_watched(gen_cmd_t* g, const std::atomic<unsigned char>& flag,
                 const std::function<void()>& encode) {
  ensure_cmodel();
  StartCapture cap(g);
  // Has to be set before encode(), because the hooked start samples the flag as soon as the real
  // start returns.
  g_flag_seen = &flag;
  encode();
  // Unhooks the flag, so that a later captured start does not sample this engine's state.
  g_flag_seen = nullptr;
  // The counter was reset by StartCapture, so 1 means that encode() started exactly one command.
  EXPECT_EQ(1, g_started);
  EXPECT_EQ(0, g_done_after_start) << "the start clears the idle flag";
  // Read without waiting: the run has to be finished by the time the encoder returns.
  EXPECT_EQ(1, flag.load()) << "the run sets the idle flag";
}

// ---------------------------------------------------------------- gather

const char kGatherPy[] = R"PY(
import numpy as np
raw = open('in.bin', 'rb').read()
ts, rows, w, n, start, end, fill, const = np.frombuffer(raw[:32], '<u4').tolist()
dt = {1: '<u1', 2: '<u2', 4: '<u4'}[ts]
off = 32
table = np.frombuffer(raw[off:off + rows * w * ts], dt).reshape(rows, w); off += rows * w * ts
idx = np.frombuffer(raw[off:off + 4 * n], '<u4').astype(np.int64); off += 4 * n
dst = np.frombuffer(raw[off:off + n * w * ts], dt).reshape(n, w).copy()
ok = (idx >= start) & (idx <= end)
dst[ok] = np.take(table, idx[ok] - start, axis=0)
if fill:
    dst[~ok] = np.array(const & ((1 << (8 * ts)) - 1)).astype(dt)
open('out.bin', 'wb').write(dst.tobytes())
)PY";

// The table address holds row `start`, not row 0, so index i selects stored row i - start: with
// start 3, index 5 reads the third stored row. Indices outside [start, end] either fill their
// output row with the constant or leave it alone.
TEST(HauSimulator, GatherEqualsNumpyTake) {
  AR_REQUIRE_NUMPY();
  struct Case {
    uint32_t data_type, src_h, w, start, end, n;
    int fill, const_value;
    uint64_t table;
  };
  const Case cases[] = {
      {0, 40, 7, 3, 30, 50, 1, -128, SRC},  // 0xFFFFFF80 fills bytes 0x80
      {0, 40, 7, 3, 30, 50, 0, 5, SRC},     // out-of-range rows keep their bytes
      {1, 16, 33, 0, 15, 21, 1, 0x7FFF, SRC},
      {2, 9, 5, 4, 4, 12, 1, -7, SRC},  // one valid row
      {2, 64, 16, 10, 63, 40, 0, 0, L2 + 0x1000},
      {1, 8, 3, 0, 7, 0, 1, 1, SRC},  // no index: nothing written
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "data_type " << c.data_type << " fill " << c.fill << " index_size " << c.n);
    const uint32_t ts = c.data_type == 0 ? 1 : c.data_type == 1 ? 2 : 4;
    // Only the rows from start to end are stored, both included: 3 to 30 makes 28 rows.
    const uint32_t rows = c.end - c.start + 1;
    const Bytes table = to_bytes(random_words((rows * c.w * ts + 3) / 4, seed++, 0, ~0u));
    // Draws up to src_h + 4, so some indices can fall past the end and, where start is above 0,
    // some before the start.
    Words idx = random_words(c.n, seed++, 0, c.src_h + 4);
    // Random draws may miss the borders, so the last valid index, the first one past it and the
    // largest 32-bit index are forced. The guard keeps the empty case from being written to.
    if (c.n > 2) {
      idx[0] = c.end;
      idx[1] = c.end + 1;
      idx[2] = 0xFFFFFFFFu;
    }
    // One word more than the rounded-up output is prepared, to catch writes past the end. 50 rows
    // of 7 bytes are 350 bytes; the buffer gets 89 words, or 356 bytes, leaving 6 to watch.
    const Bytes old = to_bytes(random_words((c.n * c.w * ts + 3) / 4 + 1, seed++, 0, ~0u));
    put(c.table, table.data(), rows * c.w * ts);
    put(IDX, idx);
    put(DST, old.data(), old.size());
    run_watched(gde_gen_cmd(), g_gde_engine_done, [&] {
      atomic_gde_gen_cmd(c.table, IDX, DST, c.data_type, c.src_h, c.w, c.n, c.start, c.end, c.fill,
                         c.const_value);
    });
    // Eight header words make the 32 bytes the script skips before the table. The constant travels
    // as its 32-bit pattern, and the script masks it down to the element width.
    Bytes in;
    for (uint32_t v :
         {ts, rows, c.w, c.n, c.start, c.end, uint32_t(c.fill), uint32_t(c.const_value)})
      ar_put_u32(&in, v);
    in.insert(in.end(), table.begin(), table.begin() + rows * c.w * ts);
    const Bytes idx_bytes = to_bytes(idx);
    in.insert(in.end(), idx_bytes.begin(), idx_bytes.end());
    in.insert(in.end(), old.begin(), old.begin() + c.n * c.w * ts);
    Bytes want;
    ASSERT_TRUE(ar_run_oracle(kGatherPy, in, &want));
    want.insert(want.end(), old.begin() + c.n * c.w * ts, old.end());  // past the output
    // Compares the whole prepared buffer. With no index the buffer is a single word, which must
    // come back unchanged.
    EXPECT_EQ(want, get<uint8_t>(DST, old.size()));
  }
}

// The table's last row crossing the end of L2 SRAM passes the encoder's
// check, which counts one row fewer; the simulator refuses it.
TEST(HauSimulatorDeath, GatherTableBeyondItsMemory) {
  ensure_cmodel();
  const uint64_t l2_end = L2 + 0x1FB000ull;
  put(IDX, Words{0, 1});
  // Two rows of 32 four-byte elements need 256 bytes, but 0xC0 = 192 remain before the end. The
  // encoder counts one row, 128 bytes, and lets it through; the simulator asks for both rows and
  // stops.
  EXPECT_EXIT(IN_CHILD(atomic_gde_gen_cmd(l2_end - 0xC0, IDX, DST, 2, 8, 32, 2, 0, 1, 0, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/cmodel_memory: get_continuous_mem_range_ptr: [0-9]+: .*\n"
              "ASSERT info: 256 bytes at chip address 0x101faf40 run past the end");
  // Here the output crosses the end: one row of 0x80 bytes starts 0x40 bytes before it. The table
  // has two such rows, 256 bytes, so the 128 in the message identifies the output range.
  EXPECT_EXIT(IN_CHILD({
                AssertSwitchOff off;
                atomic_gde_gen_cmd(SRC, IDX, G + (1ull << 24) - 0x40, 0, 8, 0x80, 1, 0, 1, 0, 0);
              }),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: 128 bytes at chip address");
}

// ------------------------------------------------------------------ sort

float f32(uint32_t bits) { return ar_f(bits); }

// x before y in the element order of a data type, strict or not.
std::function<bool(uint32_t, uint32_t)> before(int data_type, bool descend, bool strict) {
  return [=](uint32_t x, uint32_t y) {
    // Swapping the operands turns x <= y into y <= x and keeps ties and NaN as they were. Negating
    // the result would not: !(x < y) is true for equal values and for a NaN.
    if (descend) std::swap(x, y);
    switch (data_type) {
      case 0:
        // Float comparison makes both zeros equal although their patterns differ, and is false
        // whenever a NaN takes part.
        return strict ? f32(x) < f32(y) : f32(x) <= f32(y);
      case 1:
        return strict ? int32_t(x) < int32_t(y) : int32_t(x) <= int32_t(y);
      default:
        return strict ? x < y : x <= y;
    }
  };
}

// Values with many repeats; binary32 data includes both zeros and a NaN.
Words sort_input(int data_type, size_t n, uint32_t seed) {
  Words w = random_words(n, seed, 0, 9);
  for (auto& x : w) {
    // The values run from -4.5 to 4.5 in whole steps and so miss zero; the zeros in the data are
    // the ones placed below.
    if (data_type == 0) x = ar_bits(static_cast<float>(x) - 4.5f);
    if (data_type == 1) x = static_cast<uint32_t>(static_cast<int32_t>(x) - 5);
    // The largest product, 9 * 0x1C000000 = 0xFC000000, still fits. Factors from 5 up set the top
    // bit, so a signed comparison would order them wrongly.
    if (data_type == 2) x = x * 0x1C000000u;
  }
  // From five elements on, positions 1, 3 and n - 1 are distinct, so none of the three patterns
  // overwrites another.
  if (data_type == 0 && n > 4) {
    w[1] = 0x80000000u;
    w[3] = 0x00000000u;
    w[n - 1] = 0x7FC00000u;
  }
  return w;
}

// The first pass also exchanges equal keys, which scrambles their indices; the second puts each
// run of equal patterns back into ascending index order. A run that starts before topk is ordered
// to its real end, even past topk, because the smallest index may lie beyond the cut. Runs compare
// patterns, not keys, so +0 and -0 form separate runs.
const char kSortPy[] = R"PY(
import struct
raw = open('in.bin', 'rb').read()
dtype, desc, topk, n = struct.unpack('<4I', raw[:16])
vals = list(struct.unpack('<%dI' % n, raw[16:16 + 4 * n]))
idx = list(struct.unpack('<%dI' % n, raw[16 + 4 * n:16 + 8 * n]))
def key(v):
    if dtype == 0: return struct.unpack('<f', struct.pack('<I', v))[0]
    if dtype == 1: return v - (1 << 32) if v >= (1 << 31) else v
    return v
for p in range(n - 1):
    for q in range(p + 1, n):
        a, b = key(vals[p]), key(vals[q])
        if (a <= b) if desc else (a >= b):
            vals[p], vals[q] = vals[q], vals[p]
            idx[p], idx[q] = idx[q], idx[p]
s = 0
while s < topk and s < n:
    if s + 1 < n and vals[s + 1] == vals[s]:
        e = s
        while e + 1 < n and vals[e + 1] == vals[s]:
            e += 1
        for p in range(s, e):
            for q in range(p + 1, e + 1):
                if idx[p] >= idx[q]:
                    vals[p], vals[q] = vals[q], vals[p]
                    idx[p], idx[q] = idx[q], idx[p]
        s = e + 1
    else:
        s += 1
open('out.bin', 'wb').write(struct.pack('<%dI' % (2 * topk), *(vals[:topk] + idx[:topk])))
)PY";

TEST(HauSimulator, SortWithIndicesEqualsExchangeSortModel) {
  struct Case {
    int data_type, descend, idx_auto, len, topk;
  };
  const Case cases[] = {
      {0, 1, 1, 60, 60}, {0, 0, 0, 45, 7},  {1, 1, 0, 50, 50},
      {1, 0, 1, 33, 1},  {2, 1, 1, 40, 17}, {2, 0, 0, 64, 64},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "data_type " << c.data_type << " descend " << c.descend << " topk " << c.topk);
    const Words v = sort_input(c.data_type, c.len, seed++);
    Words idx = random_words(c.len, seed++, 0, 1000);
    // With generated indices the engine gets address 0 and numbers the entries itself; the model
    // needs the same 0, 1, 2... spelled out.
    if (c.idx_auto)
      for (int i = 0; i < c.len; ++i) idx[i] = i;
    put(SRC, v);
    put(IDX, idx);
    run_watched(sort_gen_cmd(), g_sort_engine_done, [&] {
      atomic_sort_gen_cmd(SRC, c.idx_auto ? 0 : IDX, DST, DST_IDX, c.data_type, c.len, c.descend, 1,
                          c.idx_auto, c.topk);
    });
    Bytes in;
    for (int x : {c.data_type, c.descend, c.topk, c.len}) ar_put_u32(&in, uint32_t(x));
    // The casts give both list elements one pointer type; v is const and idx is not, so the list
    // would not deduce without them.
    for (const Words* w : {static_cast<const Words*>(&v), static_cast<const Words*>(&idx)})
      for (uint32_t x : *w) ar_put_u32(&in, x);
    Bytes out;
    ASSERT_TRUE(ar_run_oracle(kSortPy, in, &out));
    const Words want = to_words(out);
    // The script returns topk values followed by topk indices.
    EXPECT_EQ(Words(want.begin(), want.begin() + c.topk), get<uint32_t>(DST, c.topk));
    EXPECT_EQ(Words(want.begin() + c.topk, want.end()), get<uint32_t>(DST_IDX, c.topk));
  }
}

TEST(HauSimulator, SortEdgeCases) {
  ensure_cmodel();
  // An empty idx selects generated indices: the address becomes 0 and the automatic flag 1.
  auto sort = [](const Words& v, const Words& idx, int data_type, int descend, int idx_enable,
                 int topk) {
    put(SRC, v);
    put(IDX, idx);
    atomic_sort_gen_cmd(SRC, idx.empty() ? 0 : IDX, DST, DST_IDX, data_type,
                        static_cast<int>(v.size()), descend, idx_enable, idx.empty() ? 1 : 0, topk);
  };
  // The exchange pass leaves 3, 3, 2, 1 with indices 2, 0, 3, 1, because the equal 3s were swapped
  // on the way. Ordering the run of 3s by index then gives 0, 2, 3, 1.
  sort({3, 1, 3, 2}, {}, 1, 1, 1, 4);
  EXPECT_EQ((Words{3, 3, 2, 1}), get<uint32_t>(DST, 4));
  EXPECT_EQ((Words{0, 2, 3, 1}), get<uint32_t>(DST_IDX, 4));
  // The run of 3s reaches past topk = 1 and is still ordered as a whole. Cutting first would
  // report index 2 instead of 0.
  sort({3, 1, 3, 2}, {}, 1, 1, 1, 1);
  EXPECT_EQ(3u, get<uint32_t>(DST, 1)[0]);
  EXPECT_EQ(0u, get<uint32_t>(DST_IDX, 1)[0]);
  // Index 9 comes first in the input but is the largest of the tied run, so it drops out when two
  // entries are kept.
  sort({5, 5, 5}, {9, 4, 7}, 1, 0, 1, 2);
  EXPECT_EQ((Words{5, 5}), get<uint32_t>(DST, 2));
  EXPECT_EQ((Words{4, 7}), get<uint32_t>(DST_IDX, 2));
  // A run of equals at the very end: the last entry has no successor.
  sort({1, 2, 2}, {}, 1, 0, 1, 3);
  EXPECT_EQ((Words{1, 2, 2}), get<uint32_t>(DST, 3));
  EXPECT_EQ((Words{0, 1, 2}), get<uint32_t>(DST_IDX, 3));
  // Without indices nothing is written at the index address.
  put(DST_IDX, Words{0xDEADBEEFu, 0xDEADBEEFu});
  // 0xFFFFFFFF is the largest unsigned value but -1 as a signed one, so the same descending input
  // comes out in opposite orders for types 2 and 1.
  sort({0xFFFFFFFFu, 1}, {}, 2, 1, 0, 2);
  EXPECT_EQ((Words{0xFFFFFFFFu, 1}), get<uint32_t>(DST, 2)) << "unsigned";
  EXPECT_EQ((Words{0xDEADBEEFu, 0xDEADBEEFu}), get<uint32_t>(DST_IDX, 2));
  sort({0xFFFFFFFFu, 1}, {}, 1, 1, 0, 2);
  EXPECT_EQ((Words{1, 0xFFFFFFFFu}), get<uint32_t>(DST, 2)) << "signed";
}

// The engine's order as it was first modelled: exchange passes over values
// and indices, then each run of equal patterns (from one starting before topk)
// exchanged into ascending index order. Kept here only as the reference the
// simulator's sort must match bit for bit.
void exchange_sort_reference(int data_type, bool descend, uint32_t topk, Words* v, Words* idx) {
  // Here hi is inclusive. Values and indices move together, so each pair stays intact.
  auto exchange = [&](size_t lo, size_t hi, const std::function<bool(size_t, size_t)>& swap_if) {
    for (size_t p = lo; p < hi; ++p)
      for (size_t q = p + 1; q <= hi; ++q)
        if (swap_if(p, q)) {
          std::swap((*v)[p], (*v)[q]);
          std::swap((*idx)[p], (*idx)[q]);
        }
  };
  const size_t n = v->size();
  const auto le = before(data_type, false, false);  // x <= y in the type's order
  // Besides skipping trivial input, the test keeps n - 1 from wrapping around when n is 0.
  if (n > 1)
    exchange(0, n - 1, [&](size_t a, size_t b) {
      // Equal keys are exchanged too. That decides the final order of keys that tie with different
      // patterns, such as the two zeros, which the index pass does not touch. A NaN compares false
      // and causes no exchange.
      return descend ? le((*v)[a], (*v)[b]) : le((*v)[b], (*v)[a]);
    });
  // s jumps from run to run, and topk bounds only where a run may start. Callers keep topk within
  // the length, so (*v)[s] exists.
  for (size_t s = 0; s < topk;) {
    size_t e = s;
    while (e + 1 < n && (*v)[e + 1] == (*v)[s]) ++e;
    if (e > s) exchange(s, e, [&](size_t a, size_t b) { return (*idx)[a] >= (*idx)[b]; });
    s = e + 1;
  }
}

// Random inputs drawn from a few values per type, so that ties, both zeros,
// NaNs of several payloads, infinities, subnormals (equal to the zeros in the
// engine's denormal mode) and the integer extremes meet often; given indices
// repeat.
TEST(HauSimulator, SortWithIndicesEqualsExchangeSortOnRandomInputs) {
  ensure_cmodel();
  const Words pools[3] = {
      {0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u,
       0x3F800000u, 0xBF800000u, 0x00000001u, 0x80000001u, 0x40000000u},
      {0x80000000u, 0xFFFFFFFFu, 0u, 1u, 0x7FFFFFFFu, 5u, 0xFFFFFFFBu},
      {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 5u},
  };
  std::mt19937 rng(93);
  for (int iter = 0; iter < 600; ++iter) {
    // Type, direction and index source repeat with period 12, so twelve consecutive iterations
    // meet each of the 3 * 2 * 2 combinations once.
    const int data_type = iter % 3;
    const bool descend = (iter / 3) % 2 != 0;
    const bool idx_auto = (iter / 6) % 2 != 0;
    // The first twelve inputs have 300 to 311 entries, one long input for each combination; the
    // later ones have 1 to 48.
    const uint32_t len = iter < 12 ? 300 + iter : 1 + rng() % 48;
    const uint32_t topk = 1 + rng() % len;
    // Some inputs use only part of the pool: long runs of one key.
    const Words& pool = pools[data_type];
    // Draws come from the first `kinds` pool entries. For floats the pool starts with three NaNs,
    // so kinds of 1 to 3 give inputs made of NaNs alone.
    const uint32_t kinds = 1 + rng() % pool.size();
    Words v(len), idx(len);
    for (uint32_t i = 0; i < len; ++i) {
      v[i] = pool[rng() % kinds];
      // Given indices lie in 0 to len / 2, fewer values than entries once len is 3, so at least
      // two entries then share an index.
      idx[i] = idx_auto ? i : rng() % (len / 2 + 1);
    }
    SCOPED_TRACE(testing::Message() << "case " << iter << " data_type " << data_type << " descend "
                                    << descend << " len " << len << " topk " << topk);
    put(SRC, v);
    put(IDX, idx);
    atomic_sort_gen_cmd(SRC, idx_auto ? 0 : IDX, DST, DST_IDX, data_type, static_cast<int>(len),
                        descend, 1, idx_auto, static_cast<int>(topk));
    {
      cmodel_fp_mode_guard daz;  // the engine compares subnormals as zeros
      // Sorts v and idx in place, so it has to follow the puts that hand the unsorted input to the
      // engine.
      exchange_sort_reference(data_type, descend, topk, &v, &idx);
    }
    // ASSERT ends the test at the first mismatch instead of reporting up to 600 cases.
    ASSERT_EQ(Words(v.begin(), v.begin() + topk), get<uint32_t>(DST, topk));
    ASSERT_EQ(Words(idx.begin(), idx.begin() + topk), get<uint32_t>(DST_IDX, topk));
  }
}

// Without indices nothing settles ties, so zeros of different sign land where the heap algorithm
// leaves them. The expected order therefore comes from running std::partial_sort itself, with topk
// = 57 covering the full length.
TEST(HauSimulator, SortWithoutIndicesAndKthValueEqualHeapPartialSort) {
  uint32_t seed = 80;
  for (int data_type = 0; data_type < 3; ++data_type)
    for (int descend = 0; descend < 2; ++descend)
      for (int topk : {1, 6, 31, 57}) {
        SCOPED_TRACE(testing::Message()
                     << "data_type " << data_type << " descend " << descend << " k " << topk);
        const int len = 57;
        const Words v = sort_input(data_type, len, seed++);
        put(SRC, v);
        run_watched(sort_gen_cmd(), g_sort_engine_done, [&] {
          atomic_sort_gen_cmd(SRC, 0, DST, 0, data_type, len, descend, 0, 0, topk);
        });
        Words want = v;
        // Uses the non-strict order, while the k-th value below uses the strict one. The two can
        // place tied keys with different patterns differently, so they are not interchangeable.
        std::partial_sort(want.begin(), want.begin() + topk, want.end(),
                          before(data_type, descend, false));
        EXPECT_EQ(Words(want.begin(), want.begin() + topk), get<uint32_t>(DST, topk));
        // The k-th value encoder takes no direction, so one run per type and k is enough.
        if (descend) continue;
        // k-th smallest with the strict order; its index is the first
        // position holding the same pattern.
        Words idx = random_words(len, seed++, 100, 200);
        // Index values of 100 to 200 cannot be mistaken for positions, which end at 56.
        put(IDX, idx);
        put(DST_IDX, Words{0xDEADBEEFu});
        run_watched(sort_gen_cmd(), g_sort_engine_done, [&] {
          atomic_kthvalue_gen_cmd(SRC, IDX, DST, DST_IDX, data_type, len, 1, 0, topk);
        });
        Words kth = v;
        std::partial_sort(kth.begin(), kth.begin() + topk, kth.end(),
                          before(data_type, false, true));
        // k counts from 1, so the k-th smallest sits at topk - 1.
        const uint32_t result = kth[topk - 1];
        EXPECT_EQ(result, get<uint32_t>(DST, 1)[0]);
        // The search compares patterns as integers: it finds a NaN and tells +0 from -0. The value
        // came out of v, so a match exists.
        const size_t pos = std::find(v.begin(), v.end(), result) - v.begin();
        EXPECT_EQ(idx[pos], get<uint32_t>(DST_IDX, 1)[0]);
      }
}

TEST(HauSimulator, KthValueEdgeCases) {
  ensure_cmodel();
  put(SRC, Words{4, 1, 3});
  put(IDX, Words{10, 11, 12});
  // Sorted, the values are 1, 3, 4. The second is 3, stored at position 2, so index 12 is
  // reported.
  atomic_kthvalue_gen_cmd(SRC, IDX, DST, DST_IDX, 1, 3, 1, 0, 2);
  EXPECT_EQ(3u, get<uint32_t>(DST, 1)[0]);
  EXPECT_EQ(12u, get<uint32_t>(DST_IDX, 1)[0]);
  // Generated indices report the position.
  atomic_kthvalue_gen_cmd(SRC, 0, DST, DST_IDX, 1, 3, 1, 1, 3);
  EXPECT_EQ(4u, get<uint32_t>(DST, 1)[0]);
  EXPECT_EQ(0u, get<uint32_t>(DST_IDX, 1)[0]);
}

// ------------------------------------------------------------ unique, mode

const char kUniquePy[] = R"PY(
import numpy as np
raw = open('in.bin', 'rb').read()
dtype = int(np.frombuffer(raw[:4], '<u4')[0])
v = np.frombuffer(raw[4:], ['<f4', '<i4', '<u4'][dtype])
u, counts = np.unique(v, return_counts=True)
open('out.bin', 'wb').write(u.tobytes() + counts.astype('<i4').tobytes())
)PY";

// np.unique returns ascending values. The engine's unsorted mode may use another order, so its
// pairs are sorted here before the comparison.
TEST(HauSimulator, UniqueEqualsNumpy) {
  AR_REQUIRE_NUMPY();
  uint32_t seed = 200;
  for (int data_type = 0; data_type < 3; ++data_type)
    for (int sorted = 0; sorted < 2; ++sorted) {
      SCOPED_TRACE(testing::Message() << "data_type " << data_type << " sorted " << sorted);
      Words v = sort_input(data_type, 70, seed++);
      if (data_type == 0) {  // numpy keeps either zero, and NaN apart: both tested by hand
        // Dropping the last ten entries removes the NaN at the end, and overwriting entry 1
        // removes the negative zero, leaving a single zero pattern.
        v.resize(60);
        v[1] = 0;
      }
      put(SRC, v);
      run_watched(sort_gen_cmd(), g_sort_engine_done, [&] {
        atomic_unique_gen_cmd(SRC, DST, CNT, data_type, static_cast<int>(v.size()), sorted, 1);
      });
      Bytes in;
      ar_put_u32(&in, uint32_t(data_type));
      for (uint32_t x : v) ar_put_u32(&in, x);
      Bytes out;
      ASSERT_TRUE(ar_run_oracle(kUniquePy, in, &out));
      const Words want = to_words(out);
      // The script writes k values and then k counts, so half the words give the number of
      // distinct values.
      const size_t k = want.size() / 2;
      Words values = get<uint32_t>(DST, k), counts = get<uint32_t>(CNT, k);
      if (!sorted) {  // any order, each value once with its count beside it
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (size_t i = 0; i < k; ++i) pairs.push_back({values[i], counts[i]});
        // std::sort needs the strict order. Pairing first keeps each count with its value, and a
        // value reported twice would still show up as a mismatch.
        std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
          return before(data_type, false, true)(a.first, b.first);
        });
        for (size_t i = 0; i < k; ++i) std::tie(values[i], counts[i]) = pairs[i];
      }
      EXPECT_EQ(Words(want.begin(), want.begin() + k), values);
      EXPECT_EQ(Words(want.begin() + k, want.end()), counts);
    }
}

TEST(HauSimulator, UniqueEdgeCases) {
  ensure_cmodel();
  put(SRC, Words{2, 7, 2, 2});
  atomic_unique_gen_cmd(SRC, DST, CNT, 1, 4, 1, 1);
  EXPECT_EQ((Words{2, 7}), get<uint32_t>(DST, 2));
  EXPECT_EQ((Words{3, 1}), get<uint32_t>(CNT, 2));
  // Both zeros are one value, kept with the pattern met first.
  put(SRC, Words{0x80000000u, 0x3F800000u, 0, 0x80000000u});
  // -0, 1.0, +0, -0 gives two values: the zeros count 3 together and keep 0x80000000, the first
  // pattern seen. The comparison of words checks that sign bit.
  atomic_unique_gen_cmd(SRC, DST, CNT, 0, 4, 1, 1);
  EXPECT_EQ((Words{0x80000000u, 0x3F800000u}), get<uint32_t>(DST, 2));
  EXPECT_EQ((Words{3, 1}), get<uint32_t>(CNT, 2));
}

TEST(HauSimulatorDeath, UniqueOfUnknownType) {
  ensure_cmodel();
  put(SRC, Words{1, 2});
  // The capture has to be in place before the encoder runs, since the hooked start fills
  // g_captured. Asserts are allowed again before the direct simulator call, so that its own check
  // ends the child. The switches change the child process and leave later tests alone.
  EXPECT_EXIT(IN_CHILD({
                // The encoder refuses type 3; a command built without checks
                // reaches the simulator's.
                forbid_atomic_cmodel_assert();
                allow_store_cmd();
                forbid_atomic_cmodel();
                StartCapture cap(sort_gen_cmd());
                atomic_unique_gen_cmd(SRC, DST, CNT, 3, 2, 1, 1);
                allow_atomic_cmodel_assert();
                cmodel_call_atomic(0, g_captured.data(), ENGINE_SORT);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_sort: cmodel_unique: [0-9]+: 0\nASSERT info: none\\.");
}

// The words are read as unsigned, so tied modes come out in ascending pattern order, each with the
// index found at its first occurrence.
const char kModePy[] = R"PY(
import numpy as np
raw = open('in.bin', 'rb').read()
n = int(np.frombuffer(raw[:4], '<u4')[0])
v = np.frombuffer(raw[4:4 + 4 * n], '<u4')
idx = np.frombuffer(raw[4 + 4 * n:], '<u4')
u, first, counts = np.unique(v, return_index=True, return_counts=True)
m = counts == counts.max()
open('out.bin', 'wb').write(u[m].tobytes() + idx[first[m]].tobytes())
)PY";

TEST(HauSimulator, ModeEqualsNumpy) {
  AR_REQUIRE_NUMPY();
  uint32_t seed = 300;
  for (int idx_auto = 0; idx_auto < 2; ++idx_auto)
    for (uint32_t range : {3u, 12u}) {
      SCOPED_TRACE(testing::Message() << "idx_auto " << idx_auto << " range " << range);
      const int len = 48;
      Words v = random_words(len, seed++, 0, range);
      // 12 * 0x11111111 = 0xCCCCCCCC does not wrap, so distinct inputs stay distinct, and factors
      // from 8 up set the top bit.
      for (auto& x : v) x *= 0x11111111u;  // spread over the 32-bit patterns
      Words idx = random_words(len, seed++, 0, 1u << 30);
      if (idx_auto)
        for (int i = 0; i < len; ++i) idx[i] = i;
      put(SRC, v);
      put(IDX, idx);
      run_watched(sort_gen_cmd(), g_sort_engine_done, [&] {
        atomic_mode_gen_cmd(SRC, idx_auto ? 0 : IDX, DST, DST_IDX, len, 1, idx_auto);
      });
      Bytes in;
      ar_put_u32(&in, len);
      for (const Words* w : {static_cast<const Words*>(&v), static_cast<const Words*>(&idx)})
        for (uint32_t x : *w) ar_put_u32(&in, x);
      Bytes out;
      ASSERT_TRUE(ar_run_oracle(kModePy, in, &out));
      const Words want = to_words(out);
      // k is the number of values tied for the highest count; the model decides how many entries
      // are compared.
      const size_t k = want.size() / 2;
      EXPECT_EQ(Words(want.begin(), want.begin() + k), get<uint32_t>(DST, k));
      EXPECT_EQ(Words(want.begin() + k, want.end()), get<uint32_t>(DST_IDX, k));
    }
}

TEST(HauSimulator, ModeEdgeCases) {
  ensure_cmodel();
  // 5 and 1 both occur twice and 2 once. The two modes come back in ascending order, 1 then 5,
  // with their first positions 1 and 0.
  put(SRC, Words{5, 1, 5, 1, 2});
  atomic_mode_gen_cmd(SRC, 0, DST, DST_IDX, 5, 1, 1);
  EXPECT_EQ((Words{1, 5}), get<uint32_t>(DST, 2));
  EXPECT_EQ((Words{1, 0}), get<uint32_t>(DST_IDX, 2));
  // Patterns, not values: 1.0 (0x3F800000) comes before -1.0 (0xBF800000).
  put(SRC, Words{0xBF800000u, 0x3F800000u, 0xBF800000u, 0x3F800000u});
  atomic_mode_gen_cmd(SRC, 0, DST, DST_IDX, 4, 0, 0);
  EXPECT_EQ((Words{0x3F800000u, 0xBF800000u}), get<uint32_t>(DST, 2));
}

// ------------------------------------------------------------------- NMS

const char kNmsPy[] = R"PY(
import numpy as np
raw = open('in.bin', 'rb').read()
soft, n, K, t = np.frombuffer(raw[:16], '<u4').tolist()
K = K if K else n
keep = np.zeros(n, np.uint8)
if not soft:
    mask = np.frombuffer(raw[16:16 + n * n], np.uint8).reshape(n, n)
    alive = np.ones(n, np.uint8)
    keep[0] = 1; c = 0; kept = 1
    while K != 1 and c + 1 < n:
        alive[c + 1:] &= mask[c, c + 1:]
        nxt = [j for j in range(c + 1, n) if alive[j] == 1]
        if not nxt: break
        c = nxt[0]; keep[c] = 1; kept += 1
        if kept == K: break
else:
    t = np.frombuffer(raw[12:16], '<f4')[0]
    s = np.frombuffer(raw[16:16 + 4 * n], '<f4').copy()
    coef = np.frombuffer(raw[16 + 4 * n:16 + 4 * n + 4 * n * n], '<f4').reshape(n, n)
    for _ in range(K):
        q = 0
        for j in range(1, n):
            if s[j] > s[q]: q = j
        if t >= s[q]: break
        s = (s * coef[q]).astype(np.float32)
        s[q] = -s[q]
        keep[q] = 1
open('out.bin', 'wb').write(np.packbits(keep, bitorder='little').tobytes())
)PY";

TEST(HauSimulator, NmsEqualsPythonModels) {
  AR_REQUIRE_NUMPY();
  // A keep of 0 means no limit: the model replaces it with n.
  struct Case {
    int soft;
    uint32_t n, keep;
    float threshold;
  };
  const Case cases[] = {{0, 37, 0, 0},    {0, 64, 5, 0},     {0, 9, 1, 0},
                        {1, 23, 0, 0.3f}, {1, 40, 6, 0.05f}, {1, 17, 0, 0.6f}};
  uint32_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "soft " << c.soft << " n " << c.n << " keep " << c.keep);
    Bytes in;
    for (uint32_t x : {uint32_t(c.soft), c.n, c.keep, ar_bits(c.threshold)}) ar_put_u32(&in, x);
    std::mt19937 rng(seed++);
    // Eight bytes hold the bitmap of the largest case, 64 boxes; smaller cases leave a tail that
    // must stay 0xEE.
    Bytes bitmap_old(8, 0xEE);
    put(DST, bitmap_old);
    if (!c.soft) {
      Bytes mask(c.n * c.n);
      // About a fifth of the entries are 0 and a few are 2. Both clear a box, because its alive
      // flag of 1 is ANDed with the entry and 2 has bit 0 clear.
      for (auto& b : mask) b = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : (rng() % 9 == 0 ? 2 : 1));
      put(SRC + 1, mask);  // the mask needs no alignment
      in.insert(in.end(), mask.begin(), mask.end());
      run_watched(nms_gen_cmd(), g_nms_engine_done,
                  [&] { atomic_hard_nms_gen_cmd(SRC + 1, DST, c.n, c.keep); });
    } else {
      // The decays are positive, so a score negated after its box is chosen stays negative and
      // cannot pass the positive thresholds again.
      std::uniform_real_distribution<float> score(0.1f, 1.0f), decay(0.3f, 1.0f);
      std::vector<float> s(c.n), coef(c.n * c.n);
      for (auto& x : s) x = score(rng);
      for (auto& x : coef) x = decay(rng);
      put(SCORE, s);
      put(SRC, coef);
      // The script expects the scores before the matrix.
      for (float x : s) ar_put_u32(&in, ar_bits(x));
      for (float x : coef) ar_put_u32(&in, ar_bits(x));
      run_watched(nms_gen_cmd(), g_nms_engine_done,
                  [&] { atomic_soft_nms_gen_cmd(SRC, SCORE, DST, c.n, c.keep, 0, c.threshold); });
    }
    Bytes want;
    ASSERT_TRUE(ar_run_oracle(kNmsPy, in, &want));
    // The bitmap takes one byte per eight boxes, rounded up: 37 boxes fill 5 bytes, and the 3
    // behind them must be untouched.
    want.insert(want.end(), bitmap_old.begin() + want.size(), bitmap_old.end());
    EXPECT_EQ(want, get<uint8_t>(DST, 8));
  }
}

TEST(HauSimulator, NmsEdgeCases) {
  ensure_cmodel();
  // Two prefilled bytes show how far the engine writes: up to eight boxes leave the second one at
  // 0xEE.
  auto hard = [](uint32_t n, uint32_t keep, const Bytes& mask) {
    put(SRC, mask);
    put(DST, Bytes{0xEE, 0xEE});
    atomic_hard_nms_gen_cmd(SRC, DST, n, keep);
    return get<uint8_t>(DST, 2);
  };
  // Box 0 is kept without looking at the mask, even when its own entry is 0.
  EXPECT_EQ((Bytes{0x01, 0xEE}), hard(1, 0, {0}));
  EXPECT_EQ((Bytes{0x01, 0xEE}), hard(3, 1, Bytes(9, 1))) << "K = 1";
  EXPECT_EQ((Bytes{0xFF, 0x03}), hard(10, 0, Bytes(100, 1))) << "all kept, two bytes";
  EXPECT_EQ((Bytes{0x07, 0xEE}), hard(8, 3, Bytes(64, 1)));
  Bytes mask(16, 1);
  mask[1] = 0;          // row 0 clears box 1
  mask[2 * 4 + 3] = 0;  // row 2 clears box 3
  // Box 0 removes box 1, box 2 survives and removes box 3: bits 0 and 2 make 0x05. Row 1 is not
  // applied, since box 1 was dropped.
  EXPECT_EQ((Bytes{0x05, 0xEE}), hard(4, 0, mask));
  mask.assign(16, 1);
  mask[1] = 2;  // alive 1 & 2 = 0
  mask[2] = 3;  // alive stays 1
  EXPECT_EQ((Bytes{0x0D, 0xEE}), hard(4, 0, mask));

  auto soft = [](const std::vector<float>& s, const std::vector<float>& coef, float t) {
    put(SCORE, s);
    put(SRC, coef);
    put(DST, Bytes{0xEE});
    atomic_soft_nms_gen_cmd(SRC, SCORE, DST, static_cast<uint32_t>(s.size()), 0, 0, t);
    return get<uint8_t>(DST, 1)[0];
  };
  const std::vector<float> coef = {1.0f, 0.5f, 0.5f, 1.0f};
  // Box 0 is chosen first. It decays box 1 to 0.8 * 0.5 = 0.4, still above 0.3, so both bits are
  // set. With the threshold at 0.5 in the next check, 0.4 stops the loop after box 0.
  EXPECT_EQ(0x03, soft({0.9f, 0.8f}, coef, 0.3f));
  EXPECT_EQ(0x01, soft({0.9f, 0.8f}, coef, 0.5f));
  EXPECT_EQ(0x00, soft({0.2f, 0.3f}, coef, 0.3f)) << "equality counts as below";
  // 0.8 > NaN is false, so box 1 does not replace box 0 as candidate, and 0.3 >= NaN is false, so
  // the loop does not stop there. Box 0 is picked again in the second round.
  EXPECT_EQ(0x01, soft({std::nanf(""), 0.8f}, coef, 0.3f)) << "a NaN stays the candidate";
}

}  // namespace
