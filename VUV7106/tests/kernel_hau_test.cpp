// Auxiliary-engine wrappers of the kernel interface on the C model: sort
// (plain, with natural and with given indices), hard and soft NMS and the
// line gather against numpy models after tpu_hau_poll, the pending counters,
// and the wrappers' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "conv_mm_test_util.h"
#include "kernel_data_util.h"

namespace {

constexpr uint64_t L2 = 0x10000000ull;
// The regions lie 0x8000 bytes apart, so a case may use up to 32 KiB of each before it runs into
// the next. The cases share them, and the result of one in DST lasts only until the next is
// issued.
constexpr uint64_t SRC = L2 + 0x1000, SRC_IDX = L2 + 0x9000, DST = L2 + 0x11000,
                   DST_IDX = L2 + 0x19000, AUX = L2 + 0x21000;

// L2 SRAM through the kernel interface's host view of it.
template <typename T>
void put(uint64_t addr, const std::vector<T>& v) {
  // The vector's length is in elements and memcpy's in bytes. Only that many bytes change, so
  // whatever an earlier case left behind them stays.
  std::memcpy(tpu_l2_sram_addr(addr), v.data(), v.size() * sizeof(T));
}
template <typename T>
std::vector<T> get(uint64_t addr, size_t n) {
  std::vector<T> v(n);
  std::memcpy(v.data(), tpu_l2_sram_addr(addr), n * sizeof(T));
  return v;
}

// Every case writes in.bin (u32 words: kind, then its fields and data); the
// model writes out.bin (u32 words).
const char kHauOracle[] = R"PY(
def words(d):
    return rd(d, 'in.bin', np.uint32)

def as_type(v, t):
    return v.view(np.float32) if t == 0 else (v.view(np.int32) if t == 1 else v)

def run(d):
    w = words(d)
    kind = int(w[0])
    if kind == 0:  # sort: type, descending, K, len, with given indices, values, indices
        t, desc, K, n, given = [int(x) for x in w[1:6]]
        vals = w[6:6 + n]
        idx = w[6 + n:6 + 2 * n] if given else np.arange(n, dtype=np.uint32)
        key = as_type(vals, t)
        order = np.argsort(-key.astype(np.float64) if desc else key, kind='stable')[:K]
        out = np.concatenate([vals[order], idx[order]])
    elif kind == 1:  # hard NMS: n, keep, n x n mask bytes in words
        n, K = int(w[1]), int(w[2])
        mask = w[3:3 + n * n].astype(np.uint8).reshape(n, n)
        K = K if K else n
        keep = np.zeros(n, np.uint8)
        alive = np.ones(n, bool)
        c, kept = 0, 1
        keep[0] = 1
        while kept < K:
            alive[c + 1:] &= mask[c, c + 1:] != 0
            nxt = np.nonzero(alive[c + 1:])[0]
            if len(nxt) == 0:
                break
            c = c + 1 + nxt[0]
            keep[c] = 1
            kept += 1
        out = np.frombuffer(np.packbits(keep, bitorder='little').tobytes().ljust(8, b'\0'), np.uint32)
    elif kind == 2:  # soft NMS: n, keep, threshold, scores, coefficients
        n, K = int(w[1]), int(w[2])
        t = w[3:4].view(np.float32)[0]
        s = w[4:4 + n].view(np.float32).copy()
        coef = w[4 + n:4 + n + n * n].view(np.float32).reshape(n, n)
        K = K if K else n
        keep = np.zeros(n, np.uint8)
        for _ in range(K):
            q = int(np.argmax(s))
            if t >= s[q]:
                break
            s = (s * coef[q]).astype(np.float32)
            s[q] = -s[q]
            keep[q] = 1
        out = np.frombuffer(np.packbits(keep, bitorder='little').tobytes().ljust(8, b'\0'), np.uint32)
    else:  # line gather: lines, width, count, start, end, fill, C, table, index, old
        L, W, n, s, e, fill, C = [int(x) for x in w[1:8]]
        table = w[8:8 + L * W].reshape(L, W)
        idx = w[8 + L * W:8 + L * W + n].astype(np.int64)
        out = w[8 + L * W + n:8 + L * W + n + n * W].reshape(n, W).copy()
        ok = (idx >= s) & (idx <= e)
        out[ok] = table[idx[ok] - s]
        if fill:
            out[~ok] = C
        out = out.reshape(-1)
    out.astype(np.uint32).tofile(os.path.join(d, 'out.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('case'):
        run(name)
)PY";

using Words32 = std::vector<uint32_t>;
// Gives the float's bit pattern, not its converted value, because in.bin holds plain u32 words
// that the model views as float32 again.
uint32_t fb(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// One case in two halves, with the poll between them: issue may return before the engine's output
// is there to read, so result must not be called until tpu_hau_poll has returned.
struct HauCase {
  const char* name;
  // Puts the data, calls the wrapper; returns the model's input words and
  // reads back, after the poll, what the model's output describes.
  std::function<Words32(std::mt19937&)> issue;
  std::function<Words32()> result;
};

// Draws n words with no two alike. Equal keys could be ordered in more than one way, and the index
// half would then depend on how ties are broken. The INT32 range has 20001 values, so a larger n
// would never finish.
Words32 distinct_words(size_t n, int type, std::mt19937& rng) {
  Words32 v;
  std::uniform_real_distribution<float> f(-1000.0f, 1000.0f);
  while (v.size() < n) {
    // The INT32 subtraction wraps on purpose: a draw of 3 gives 3 - 10000u = 0xFFFFD8F3, which
    // reads as -9997. The keys thus span -10000 to 10000 and test signed order.
    uint32_t x = type == 0   ? fb(f(rng))
                 : type == 1 ? static_cast<uint32_t>(rng() % 20001) - 10000u
                             : rng();
    bool seen = false;
    for (uint32_t y : v) seen = seen || y == x;
    if (!seen) v.push_back(x);
  }
  return v;
}

// The type code must agree with dtype: 0 for FP32, 1 for INT32, 2 for UINT32, as the model's
// as_type reads it. index_form picks the wrapper: 0 has no indices, 1 numbers the inputs from 0, 2
// takes them from SRC_IDX.
HauCase sort_case(const char* name, data_type_t dtype, int type, int len, int K, bool desc,
                  int index_form) {
  // Both lambdas capture by value, since they run long after this function's parameters are gone.
  return {name,
          [=](std::mt19937& rng) {
            const Words32 v = distinct_words(len, type, rng);
            Words32 idx(len);
            // Given indices range up to 99999, far past len, so an engine that returned positions
            // instead of the given values would not match.
            for (auto& x : idx) x = rng() % 100000;
            put(SRC, v);
            put(SRC_IDX, idx);
            if (index_form == 0)
              tpu_hau_sort(DST, SRC, len, K, desc, dtype);
            else if (index_form == 1)
              tpu_hau_sort_natural_index(DST, DST_IDX, SRC, len, K, desc, dtype);
            else
              tpu_hau_sort_specific_index(DST, DST_IDX, SRC, SRC_IDX, len, K, desc, dtype);
            // The order here is the one the model unpacks from w[1:6]: type, descending, K, len,
            // given. The values follow, then the indices if they are given.
            Words32 in{0,
                       static_cast<uint32_t>(type),
                       desc ? 1u : 0u,
                       static_cast<uint32_t>(K),
                       static_cast<uint32_t>(len),
                       index_form == 2 ? 1u : 0u};
            in.insert(in.end(), v.begin(), v.end());
            if (index_form == 2) in.insert(in.end(), idx.begin(), idx.end());
            return in;
          },
          [=] {
            // The values come first and the indices after them, as the model concatenates them, K
            // words each.
            Words32 r = get<uint32_t>(DST, K);
            // Without indices the model's index half is not compared.
            const Words32 i = index_form == 0 ? Words32() : get<uint32_t>(DST_IDX, K);
            r.insert(r.end(), i.begin(), i.end());
            return r;
          }};
}

TEST(HauData, SortNmsAndLineGatherMatchNumpyAfterThePoll) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  tpu_initialize();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<HauCase> cases = {
      sort_case("FP32 top 7 descending, no indices", DT_FP32, 0, 50, 7, true, 0),
      sort_case("INT32 whole vector ascending, natural indices", DT_INT32, 1, 40, 40, false, 1),
      sort_case("UINT32 top 9 descending, given indices", DT_UINT32, 2, 33, 9, true, 2),
      sort_case("FP32 smallest 5, given indices", DT_FP32, 0, 64, 5, false, 2),
  };
  // A keep of 0 sets no limit: the model then takes K as n and stops when no box is left.
  for (const uint32_t keep : {0u, 3u}) {
    cases.push_back({keep ? "hard NMS keeping 3" : "hard NMS keeping all",
                     [keep](std::mt19937& rng) {
                       const uint32_t n = 29;
                       std::vector<uint8_t> mask(n * n);
                       // A 0 in row i, column j drops the later box j once box i is kept. About a
                       // quarter of the bytes are 0.
                       for (auto& b : mask) b = rng() % 4 == 0 ? 0 : 1;
                       put(AUX, mask);
                       // The 29 keep bits need only four bytes, but two words are compared and the
                       // model pads its bits with zeros to eight bytes. Without the clearing,
                       // words of an earlier case in DST could show up in the second one.
                       put(DST, std::vector<uint8_t>(8, 0));
                       tpu_hau_hard_nms(DST, AUX, n, keep);
                       Words32 in{1, n, keep};
                       // Each mask byte widens to a word of its own here, while the engine reads
                       // the same mask as packed bytes.
                       in.insert(in.end(), mask.begin(), mask.end());
                       return in;
                     },
                     [] { return get<uint32_t>(DST, 2); }});
  }
  cases.push_back({"soft NMS keeping 6 above 0.05",
                   [](std::mt19937& rng) {
                     const uint32_t n = 21, keep = 6;
                     // Every score starts above the 0.05 threshold, and the decays pull them down
                     // round by round, so both the threshold and the count of 6 can end the loop.
                     // The decays are positive, so a picked score, which the model negates, stays
                     // negative and is not picked again.
                     std::uniform_real_distribution<float> score(0.1f, 1.0f), decay(0.3f, 1.0f);
                     std::vector<float> s(n), coef(n * n);
                     for (auto& x : s) x = score(rng);
                     for (auto& x : coef) x = decay(rng);
                     put(AUX, s);
                     put(SRC, coef);
                     put(DST, std::vector<uint8_t>(8, 0));
                     tpu_hau_soft_nms(DST, SRC, AUX, n, keep, 0.05f);
                     // The threshold travels as its bit pattern, since the model views this word
                     // as float32.
                     Words32 in{2, n, keep, fb(0.05f)};
                     for (float x : s) in.push_back(fb(x));
                     for (float x : coef) in.push_back(fb(x));
                     return in;
                   },
                   [] { return get<uint32_t>(DST, 2); }});
  for (const bool fill : {false, true}) {
    cases.push_back(
        {fill ? "line gather of lines 2..9, others filled" : "line gather of every line",
         [fill](std::mt19937& rng) {
           const int lines = 12, w = 16, n = 20, start = fill ? 2 : 0, end = fill ? 9 : lines - 1;
           // The table holds only the covered lines, 8 x 16 words with fill. Its row 0 is line
           // start, so index 5 reads row 3.
           Words32 table((end - start + 1) * w), idx(n), old(n * w);
           for (auto& x : table) x = rng();
           for (auto& x : idx) x = rng() % lines;
           // Random old contents make a row that the engine fails to write differ from the model's
           // row.
           for (auto& x : old) x = rng();
           put(SRC, table);
           put(SRC_IDX, idx);
           put(DST, old);
           tpu_hau_line_gather(DST, SRC, SRC_IDX, scalar32_t{0xC0FFEE00u}, lines, w, n, start, end,
                               DT_INT32, fill);
           // The model gets the table's own row count, end - start + 1, rather than the 12 lines
           // passed to the wrapper, because it reshapes the table by it.
           Words32 in{3,
                      static_cast<uint32_t>(end - start + 1),
                      static_cast<uint32_t>(w),
                      static_cast<uint32_t>(n),
                      static_cast<uint32_t>(start),
                      static_cast<uint32_t>(end),
                      fill ? 1u : 0u,
                      0xC0FFEE00u};
           in.insert(in.end(), table.begin(), table.end());
           for (uint32_t x : idx) in.push_back(x);
           in.insert(in.end(), old.begin(), old.end());
           return in;
         },
         [] { return get<uint32_t>(DST, 20 * 16); }});
  }
  // One generator with a fixed seed feeds the cases in turn, so runs repeat exactly, but adding or
  // moving a case changes the data of those after it.
  std::mt19937 rng(50117);
  std::vector<Words32> got;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Words32 in = cases[i].issue(rng);
    tpu_hau_poll();
    // Read at once, because the next case writes to the same DST.
    got.push_back(cases[i].result());
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    mkdir(dir.path(cd).c_str(), 0755);
    dir.write(cd + "in.bin", in);
  }
  // The model runs once over all the case directories, after the last case has been issued and
  // read back.
  ASSERT_TRUE(dir.run(kHauOracle));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Words32 want = dir.read<uint32_t>(oracle_case_dir(static_cast<int>(i)) + "out.bin");
    // Cuts the model's output to what was read back. The sort without indices reads 7 words where
    // the model wrote 14, and vectors of unequal length would never compare equal.
    want.resize(got[i].size());
    EXPECT_EQ(want, got[i]);
  }
}

// The line gather's table covers lines start..end only; the model above
// sees the same rows. Counters: one per command and engine, cleared by the poll.
TEST(HauData, CommandsCountPerEngineUntilThePoll) {
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  tpu_initialize();
  put(SRC, Words32{5, 1, 4, 2});
  put(SRC_IDX, Words32{0, 1});
  tpu_hau_sort(DST, SRC, 4, 2, true, DT_INT32);
  // Sorts the same four words again, in full and ascending. Its output starts 0x100 bytes on,
  // clear of the two words of the first sort, so both can be checked after one poll.
  tpu_hau_sort(DST + 0x100, SRC, 4, 4, false, DT_UINT32);
  // Issued for its count alone: its output is not compared.
  tpu_hau_line_gather(DST + 0x1000, SRC, SRC_IDX, scalar32_t{0}, 2, 16, 2, 0, 1, DT_INT8, false);
  // Read before the poll, while the commands still count: one gather, two sorts and no NMS.
  EXPECT_EQ(1, hau_count[HAU_GDE]);
  EXPECT_EQ(2, hau_count[HAU_SORT]);
  EXPECT_EQ(0, hau_count[HAU_NMS]);
  tpu_hau_poll();
  EXPECT_EQ(0, hau_count[HAU_GDE] + hau_count[HAU_SORT] + hau_count[HAU_NMS]);
  EXPECT_EQ((Words32{5, 4}), get<uint32_t>(DST, 2));
  EXPECT_EQ((Words32{1, 2, 4, 5}), get<uint32_t>(DST + 0x100, 4));
}

TEST(HauDeathTest, ChecksEndWith233) {
  // The text is matched as a regular expression, so a literal | in an assertion has to be escaped.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  // Each call breaks one rule. The line gather's end is inclusive, so with 8 lines the last valid
  // end is 7 and an end of 8 is refused.
  const std::vector<Case> cases = {
      {"K of 0", [] { tpu_hau_sort(DST, SRC, 8, 0, true, DT_FP32); },
       "tpu_hau_sort: Assertion \"K > 0 && K <= len\""},
      {"K above len", [] { tpu_hau_sort_natural_index(DST, DST_IDX, SRC, 8, 9, true, DT_FP32); },
       "tpu_hau_sort_natural_index: Assertion \"K > 0 && K <= len\""},
      {"FP16 sort",
       [] { tpu_hau_sort_specific_index(DST, DST_IDX, SRC, SRC_IDX, 8, 8, true, DT_FP16); },
       "Assertion \"dtype == DT_FP32 \\|\\| dtype == DT_INT32 \\|\\| dtype == DT_UINT32\""},
      {"line gather ending at line_num",
       [] {
         tpu_hau_line_gather(DST, SRC, SRC_IDX, scalar32_t{0}, 8, 16, 4, 0, 8, DT_INT32, false);
       },
       "tpu_hau_line_gather: Assertion \"start >= 0 && end >= start && end < line_num\""},
      {"line gather ending before its start",
       [] {
         tpu_hau_line_gather(DST, SRC, SRC_IDX, scalar32_t{0}, 8, 16, 4, 3, 2, DT_INT32, false);
       },
       "Assertion \"start >= 0 && end >= start && end < line_num\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each call ends its own child process, so the loop goes on to the next. The line number in
    // the message is matched as any digits, which keeps the test valid when the kernel source
    // shifts.
    EXPECT_EXIT(IN_CHILD(tc.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: .*") + tc.text);
  }
}

}  // namespace
