// Select, where (non-zero coordinates) and masked fill through their entries
// on the C model, against numpy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "entry_only_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// The tests pass each entry a raw parameter record, its size in bytes and a zeroed command node,
// and expect 0 back on success. Afterwards the node's command ids tell how many commands the entry
// issued, which two of the tests check.
extern "C" int backend_api_where_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_masked_fill_global(const void* param, int param_size,
                                              cmd_id_node* node);
extern "C" int backend_api_select(const void* param, int param_size, cmd_id_node* node);

namespace {

constexpr uint64_t kBase = 0x100000000ull;
// The where regions must not overlap for the largest case. A 1000 x 1000 UINT8 input takes 0xF4240
// bytes from offset 0x10000 and ends at 0x104240, below kBuf. Its roughly 950000 non-zero elements
// give two 4-byte coordinates each, about 7.6 million bytes from kOut, which end below kCount.
// Check these sums again when adding a bigger case.
constexpr uint64_t kIn = kBase + 0x10000;
constexpr uint64_t kBuf = kBase + 0x120000;
constexpr uint64_t kOut = kBase + 0x540000;
// Both count addresses are multiples of 64, because the where entry asserts that alignment when it
// flushes the cache; FatalPaths adds 4 to this one to trip the assertion.
constexpr uint64_t kCount = kBase + 0xF00000;
constexpr uint64_t kL2Count = 0x10000040ull;
// Masked fill: input at kIn, output and mask past the largest input.
constexpr uint64_t kFillOut = kBase + 0x800000;
// kMask and kFillOut are the defaults of fill_record, used by the refusal test. The numpy
// comparisons compute their own addresses from the tensor sizes instead.
constexpr uint64_t kMask = kBase + 0xF80000;

// Fixture for the where tests and also for masked fill and select, which use the C model it sets
// up but not its record helper.
class GlobalWhere : public OnCmodel {
 protected:
  // Builds a where record for an input already placed at kIn. Input, output and scratch addresses
  // are fixed, so a caller varies just the shape, the type code and the place of the count.
  static where_param_t record(const std::vector<int>& shape, int dtype, uint64_t count_addr) {
    where_param_t r;
    std::memset(&r, 0, sizeof(r));
    r.addr[0] = kIn;
    r.addr[1] = kOut;
    r.addr[2] = count_addr;
    r.addr[3] = kBuf;
    // The field named param carries the number of dimensions, which tells how many entries of
    // shape are valid.
    r.param = static_cast<int>(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) r.shape[i] = shape[i];
    r.dtype = dtype;
    return r;
  }
};

// Numpy side of the where test. argwhere lists coordinates in row-major order, so the kernel's
// rows must match in order as well as in content. Since -0.0 != 0 is false, negative zeros must be
// left out. The count is compared first, as rows can be matched one to one only when both sides
// have the same number.
const char kWhereOracle[] = R"PY(
NP = {0: np.float32, 1: np.float16, 2: np.int8, 3: np.uint8, 6: np.int32}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    shape = [p['s%d' % i] for i in range(p['dims'])]
    x = rd(d, 'in.raw', NP[p['dtype']]).reshape(shape)
    want = np.argwhere(x != 0).astype(np.uint32)
    count = p['count']
    got = rd(d, 'got.raw', np.uint32).reshape(-1, len(shape))
    if count != len(want):
        fails.append('%s: count %d, numpy %d' % (d, count, len(want)))
    elif not np.array_equal(got, want):
        bad = np.nonzero((got != want).any(axis=1))[0]
        fails.append('%s: %d rows differ, first %d: got %s want %s' % (
            d, bad.size, bad[0], got[bad[0]], want[bad[0]]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct WhereCase {
  std::vector<int> shape;
  int dtype;      // compiler code: 0 FP32, 1 FP16, 2 INT8, 3 UINT8, 6 INT32
  // Compared with a draw from 0 to 99, so 0 gives a tensor without zeros and 70 makes about seven
  // elements in ten zero.
  int zero_pct;   // share of zero elements
  bool l2_count;  // count into L2 SRAM instead of global memory
};

// Fills an input for each case, runs the entry, and saves input, coordinates and parameters to a
// case directory. One numpy run after the loop then checks all the directories together.
TEST_F(GlobalWhere, CoordinatesMatchArgwhere) {
  REQUIRE_NUMPY();
  const WhereCase cases[] = {
      {{3, 5, 7}, 0, 50, false},        // -0.0 among the zeros
      {{10, 10}, 2, 70, true},          // 100 elements: chunks of 64 x 1 and 36 x 1
      {{2, 3, 4, 5, 6}, 1, 40, false},  // FP16 with -0.0
      {{3, 1000, 41}, 6, 50, true},
      {{1000, 1000}, 3, 5, false},      // coordinates in two chunks of 64 x 12288
      {{7}, 0, 0, false},
      {{1, 1, 1, 1, 1, 1, 1, 13}, 2, 30, false},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(17);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const WhereCase& c = cases[i];
    size_t count = 1;
    for (int s : c.shape) count *= s;
    // Element size in bytes: 4 for FP32 and INT32, 2 for FP16, 1 for both 8-bit types.
    const int esize = c.dtype == 0 || c.dtype == 6 ? 4 : c.dtype == 1 ? 2 : 1;
    std::vector<uint8_t> in(count * esize);
    std::uniform_int_distribution<int> pct(0, 99);
    for (size_t e = 0; e < count; ++e) {
      uint8_t* p = &in[e * esize];
      const bool zero = pct(rng) < c.zero_pct;
      if (c.dtype == 0) {
        // The non-zero values run from -99.5 to 99.5 in steps of 1; the added half keeps the
        // integer draw 0 from becoming a zero element. Zeros take either sign at random.
        const float v = zero ? (rng() & 1 ? -0.0f : 0.0f) : static_cast<float>(int(rng() % 200) - 100) + 0.5f;
        std::memcpy(p, &v, 4);
      } else if (c.dtype == 1) {
        // Works on FP16 bit patterns: 0x8000 is negative zero, and 0x3C00 plus at most 0x3FF
        // covers the values from 1 up to just below 2, so a non-zero draw cannot turn into zero.
        const uint16_t v = zero ? (rng() & 1 ? 0x8000 : 0) : static_cast<uint16_t>(0x3C00 + rng() % 0x400);
        std::memcpy(p, &v, 2);
      } else {
        for (int b = 0; b < esize; ++b) p[b] = zero ? 0 : static_cast<uint8_t>(rng());
        // Random bytes may all come out as 0, which would spoil the intended share of zeros.
        // Setting the first byte to 1 guarantees a non-zero element at 1 and at 4 bytes.
        if (!zero && p[0] == 0) p[0] = 1;
      }
    }
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), in.size());
    const uint64_t count_addr = c.l2_count ? kL2Count : kCount;
    // The count is read back through the same host pointer that is primed here, whichever of the
    // two memories holds it.
    uint32_t* count_p = static_cast<uint32_t*>(c.l2_count ? tpu_l2_sram_addr(count_addr)
                                                          : tpu_global_mem_addr(count_addr));
    *count_p = 0xDEADBEEF;
    const where_param_t rec = record(c.shape, c.dtype, count_addr);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_where_global(&rec, sizeof(rec), &node));
    // The kernel leaves the count word alone when it finds no non-zero element, so a surviving
    // marker is read as 0.
    const uint32_t n = *count_p == 0xDEADBEEF ? 0 : *count_p;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The directory has to exist before the writes below. The name from oracle_case_dir is also
    // used directly as a prefix for the file names in it.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    // Each found element has one 32-bit coordinate per dimension. For example, 30 hits in a 10 x
    // 10 input give 30 * 2 * 4 = 240 bytes.
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + size_t(n) * c.shape.size() * 4));
    // One name and value per line, which the script reads back as p['dims'], p['dtype'],
    // p['count'] and p['s0'] onwards.
    std::string params = "dims " + std::to_string(c.shape.size()) + "\ndtype " +
                         std::to_string(c.dtype) + "\ncount " + std::to_string(n) + "\n";
    for (size_t k = 0; k < c.shape.size(); ++k)
      params += "s" + std::to_string(k) + " " + std::to_string(c.shape[k]) + "\n";
    dir.write_text(cd + "params.txt", params);
  }
  ASSERT_TRUE(dir.run(kWhereOracle));
  // The script writes one line per failing case, so an empty file means that all cases agree, and
  // otherwise the test output shows the differences themselves.
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// An input of 64 FP32 zeros, with element 2 (byte offset 8) set to -0.0. A negative zero has a
// non-zero bit pattern, so this also fails if the kernel tests raw bits instead of values.
TEST_F(GlobalWhere, NoNonZeroWritesNoCount) {
  std::memset(tpu_global_mem_addr(kIn), 0, 64 * 4);
  const float minus_zero = -0.0f;
  std::memcpy(tpu_global_mem_addr(kIn + 8), &minus_zero, 4);
  auto* count_p = static_cast<uint32_t*>(tpu_global_mem_addr(kCount));
  *count_p = 0xDEADBEEF;
  const where_param_t rec = record({8, 8}, 0, kCount);
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_where_global(&rec, sizeof(rec), &node));
  // The marker must survive: a caller of the entry learns that nothing was found from the word
  // being unchanged, not from a written 0.
  EXPECT_EQ(0xDEADBEEFu, *count_p);
  EXPECT_EQ(1u, node.bd_cmd_id);  // the sign mask only: no coordinate stage
}

// The kernel answers the count it writes; a tensor without a non-zero
// element answers 0. The expected counts are tallied here element by element.
TEST_F(GlobalWhere, KernelReturnsTheCount) {
  struct Case {
    std::vector<int32_t> shape;
    // Elements 0, k, 2k and so on are set. With k = 3 and 100 elements that is 0 to 99 in steps of
    // 3, so 34 hits; with k = 7 and 1050 elements it is 150.
    int every;  // every k-th INT8 element is non-zero; 0: none
  };
  const Case cases[] = {{{10, 10}, 3}, {{3, 70, 5}, 7}, {{4, 4}, 0}};
  for (const Case& c : cases) {
    int64_t count = 1;
    for (int32_t s : c.shape) count *= s;
    std::vector<int8_t> in(static_cast<size_t>(count), 0);
    uint32_t want = 0;
    for (int64_t e = 0; e < count; ++e)
      if (c.every != 0 && e % c.every == 0) in[e] = static_cast<int8_t>(1 + e % 100), ++want;
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), in.size());
    auto* count_p = static_cast<uint32_t*>(tpu_global_mem_addr(kCount));
    *count_p = 0xDEADBEEF;
    // Calls the kernel directly rather than through the entry, because the returned count is what
    // is under test here.
    const uint32_t got = nodechip_where(kIn, kOut, kCount, kBuf, c.shape.data(),
                                        static_cast<int32_t>(c.shape.size()), DT_INT8);
    // The two results differ for an empty find: the return value is 0 while the word in memory
    // keeps its marker. Otherwise both hold the same count.
    EXPECT_EQ(want, got) << "every " << c.every;
    EXPECT_EQ(want == 0 ? 0xDEADBEEFu : want, *count_p) << "every " << c.every;
  }
}

// Each statement runs in a child process, so an abort there does not end the test and the record
// can be reused. The exit status separates the two kinds of check: 233 for the model's own
// assertions and kAssertStatus for the kernel assertions.
TEST_F(GlobalWhere, FatalPaths) {
  // The small inputs must contain non-zero elements, since the count is not written otherwise and
  // the checks on its address would not be reached.
  std::memset(tpu_global_mem_addr(kIn), 1, 16);
  // 4096 x 4096 is 2^24 elements, which the element limit must reject.
  const where_param_t big = record({4096, 4096}, 2, kCount);
  const where_param_t unaligned = record({4}, 2, kCount + 4);
  // The 4-byte count word starts two bytes before the end of global memory, so its last two bytes
  // lie outside.
  const where_param_t outside = record({4}, 2, kBase + cmodel_get_global_mem_size(0) - 2);
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_where_global(&big, sizeof(big), &node)),
              testing::ExitedWithCode(233), "Assertion \"E < kMaxWhereElements\" failed");
  EXPECT_EXIT(IN_CHILD(backend_api_where_global(&unaligned, sizeof(unaligned), &node)),
              testing::ExitedWithCode(kAssertStatus),
              "flush_cache: [0-9]+: address % 64 == 0\nASSERT info: none.");
  {
    AssertSwitchOff off;  // the count's word is checked whatever the switch says
    EXPECT_EXIT(IN_CHILD(backend_api_where_global(&outside, sizeof(outside), &node)),
                testing::ExitedWithCode(233), "tpu_global_mem_addr: Assertion");
  }
}

const char kMaskedFillOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    ishape = [p['i%d' % k] for k in range(p['idims'])]
    mshape = [p['m%d' % k] for k in range(p['mdims'])]
    x = rd(d, 'in.f32', np.float32).reshape(ishape)
    m = rd(d, 'mask.f32', np.float32).reshape(mshape)
    value = np.float32(rd(d, 'value.f32', np.float32)[0])
    want = np.where(np.broadcast_to(m, ishape) != 0, value, x).astype(np.float32)
    got = rd(d, 'got.f32', np.float32).reshape(ishape)
    if not np.array_equal(got.view(np.uint32), want.view(np.uint32)):
        bad = np.argwhere(got.view(np.uint32) != want.view(np.uint32))
        i = tuple(bad[0])
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            d, len(bad), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct MaskedFillCase {
  std::vector<int> input, mask;
  // Cases that list just the two shapes get this value.
  float value = -1.25f;
};

// The fill value is passed separately and c.value is not read here, so a caller has to hand it
// over explicitly. The type is set to FP32; the refusal test overwrites it afterwards.
masked_fill_global_param_t fill_record(const MaskedFillCase& c, float value, uint64_t input = kIn,
                                       uint64_t mask = kMask, uint64_t output = kFillOut) {
  masked_fill_global_param_t r;
  std::memset(&r, 0, sizeof(r));
  r.input_addr = input;
  r.mask_addr = mask;
  r.output_addr = output;
  for (size_t k = 0; k < c.input.size(); ++k) r.input_shape[k] = c.input[k];
  for (size_t k = 0; k < c.mask.size(); ++k) r.mask_shape[k] = c.mask[k];
  r.input_dims = static_cast<int>(c.input.size());
  r.mask_dims = static_cast<int>(c.mask.size());
  r.value = value;
  r.dtype = 0;
  return r;
}

// Runs every case through the entry on the C model, the input at kIn and
// the output and the mask packed after it, and checks them against numpy.
void expect_fills_match_numpy(const std::vector<MaskedFillCase>& cases, unsigned seed) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> val(-5.f, 5.f);
  // The first 64-byte boundary past a tensor and the 64 bytes watched after it.
  auto past = [](uint64_t addr, size_t elements) {
    // Example with 24 elements at an aligned address: 96 data bytes plus 64 guard bytes make 160,
    // rounded up to 192. The next tensor therefore starts clear of the guard.
    return (addr + elements * 4 + 64 + 63) / 64 * 64;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const MaskedFillCase& c = cases[i];
    size_t n = 1, mn = 1;
    for (int s : c.input) n *= s;
    for (int s : c.mask) mn *= s;
    // The order is input, output, mask, each placed behind the guard of the one before. The output
    // has the input's element count, whatever the shape of the mask.
    const uint64_t out = past(kIn, n), mask = past(out, n);
    // Packed addresses grow with the case, so this stops a case that would not fit before anything
    // is copied into the model's memory.
    ASSERT_LE(past(mask, mn), kBase + cmodel_get_global_mem_size(0)) << "case " << i;
    std::vector<float> x(n), m(mn);
    for (auto& e : x) e = val(rng);
    // About a third of the mask is 0.0, two ninths -0.0 and the remaining four ninths a random
    // value, so both outcomes and both signs of zero are frequent.
    for (auto& e : m) e = rng() % 3 == 0 ? 0.0f : rng() % 3 == 0 ? -0.0f : val(rng);
    std::memcpy(tpu_global_mem_addr(kIn), x.data(), n * 4);
    std::memcpy(tpu_global_mem_addr(mask), m.data(), mn * 4);
    // Marks the output and 64 bytes behind it. An element the kernel fails to write shows up as a
    // wrong value, and the first word behind the output shows an overrun.
    std::memset(tpu_global_mem_addr(out), 0xEE, n * 4 + 64);
    const masked_fill_global_param_t rec = fill_record(c, c.value, kIn, mask, out);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_masked_fill_global(&rec, sizeof(rec), &node));
    const auto* p = static_cast<const float*>(tpu_global_mem_addr(out));
    uint32_t after;
    std::memcpy(&after, p + n, 4);
    EXPECT_EQ(0xEEEEEEEEu, after) << "written past the output, case " << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.f32", x);
    dir.write(cd + "mask.f32", m);
    dir.write(cd + "value.f32", std::vector<float>{c.value});
    // The result is copied out right away, because the next case reuses the same memory.
    dir.write(cd + "got.f32", std::vector<float>(p, p + n));
    std::string params = "idims " + std::to_string(c.input.size()) + "\nmdims " +
                         std::to_string(c.mask.size()) + "\n";
    for (size_t k = 0; k < c.input.size(); ++k)
      params += "i" + std::to_string(k) + " " + std::to_string(c.input[k]) + "\n";
    for (size_t k = 0; k < c.mask.size(); ++k)
      params += "m" + std::to_string(k) + " " + std::to_string(c.mask[k]) + "\n";
    dir.write_text(cd + "params.txt", params);
  }
  ASSERT_TRUE(dir.run(kMaskedFillOracle));
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Covers the supported ways a mask lines up with the input, each at sizes that fit at once and at
// sizes that have to be split into sections.
TEST_F(GlobalWhere, MaskedFillMatchesNumpy) {
  REQUIRE_NUMPY();
  expect_fills_match_numpy(
      {
          {{2, 3, 4}, {2, 3, 4}},     // same shape
          {{2, 3, 4}, {2, 1, 1}},     // one mask value per leading index
          {{2, 3, 4}, {3, 4}},        // one mask row for every leading index
          {{2, 3, 4}, {1}},           // one mask value for everything
          {{5, 7, 9, 3}, {5, 7, 1, 1}},
          {{70, 33}, {33}},           // rows over two lane groups
          {{3000, 40}, {3000, 1}},    // per-row mask in ping-pong sections
          {{900, 2, 500}, {2, 500}},  // one mask row, rows in sections
          {{7, 1000}, {7, 1000}},
          {{1800, 1000}, {1000}},     // one mask row, ping-pong sections
          {{1800, 1000}, {1800, 1}},  // per-row mask, ping-pong sections
      },
      23);
}

// Rows wider than the mask's local area (the trailing dimensions the mask
// shares with the input, or that it broadcasts over) are cut into slices,
// the mask read again for each slice. Fill values as attention masks use
// them.
TEST_F(GlobalWhere, MaskedFillSlicesRowsWiderThanTheMaskArea) {
  REQUIRE_NUMPY();
  // The fill values are the extremes of FP32 and 0. They pass through the entry as bit patterns to
  // be reproduced exactly, which the oracle checks.
  const float inf = std::numeric_limits<float>::infinity();
  const float lowest = std::numeric_limits<float>::lowest();
  expect_fills_match_numpy(
      {
          // Same shape behind a unit batch: one row of 16384.
          {{1, 4, 64, 64}, {1, 4, 64, 64}, -inf},
          // One row of exactly two mask banks.
          {{1, 1, 32, 256}, {1, 1, 32, 256}, 0.0f},
          // One mask plane for three heads; rows of 9801 (no multiple of 16).
          {{3, 99, 99}, {99, 99}, lowest},
          // Same shape, no unit dimension: all of it one row.
          {{2, 5, 4099}, {2, 5, 4099}, -inf},
          {{2, 300000}, {2, 300000}, lowest},  // sections of sliced rows
          {{2, 300000}, {1, 300000}, 0.0f},    // one mask row per input row
          // Many rows: cut into column slices, the mask slice broadcast.
          {{70, 9000}, {9000}, -inf},
          {{385, 4081}, {4081}, lowest},
          // Per-row mask over wide rows: column slices, or each row alone.
          {{140, 9000}, {140, 1}, -inf},
          {{3, 9000}, {3, 1}, 0.0f},
          // One mask value for a tensor wider than any row.
          {{2, 3, 5000}, {1}, lowest},
      },
      29);
}

// Two kinds of refusal are told apart. Masks {2, 1, 4} and {3, 1} can be broadcast to {2, 3, 4} by
// numpy's rules, but the kernel reports them as not implemented. {2, 4} cannot be broadcast at
// all, and the other cases fail on the number of dimensions, a zero extent or the type.
TEST_F(GlobalWhere, MaskedFillRefusals) {
  struct Bad {
    MaskedFillCase shapes;
    int dtype;
    // A regular expression matched against the child's error output, hence the escaped brackets
    // and the [0-9]+ in place of a source line number.
    const char* message;
  };
  const Bad cases[] = {
      {{{2, 3, 4}, {2, 1, 4}}, 0, "nodechip_masked_fill: [0-9]+: false\nASSERT info: not implement"},
      {{{2, 3, 4}, {3, 1}}, 0, "nodechip_masked_fill: [0-9]+: false\nASSERT info: not implement"},
      {{{2, 3, 4}, {2, 4}}, 0, "is_shape_broadcastable\\(mask_shape, mask_dims, input_shape, input_dims\\)"},
      {{{2, 3, 4, 5, 6}, {1}}, 0, "0 < input_dims && input_dims <= 4"},
      {{{2, 0, 4}, {1}}, 0, "input_shape\\[i\\] > 0"},
      {{{2, 3}, {2, 3}}, 1, "dtype == DT_FP32"},
  };
  for (const Bad& b : cases) {
    masked_fill_global_param_t rec = fill_record(b.shapes, 1.0f);
    rec.dtype = b.dtype;
    cmd_id_node node{};
    EXPECT_EXIT(IN_CHILD(backend_api_masked_fill_global(&rec, sizeof(rec), &node)),
                testing::ExitedWithCode(kAssertStatus), b.message);
  }
}

// Shapes are aligned at their last dimension, and a mask extent must be 1 or equal to the input's.
// So {3, 4} fits {2, 3, 4}, while {2, 4} fails because 2 meets 3. No C model is needed for this
// check.
TEST(MaskedFillShapes, Broadcastable) {
  const int in[3] = {2, 3, 4};
  const int ok1[2] = {3, 4}, ok2[3] = {1, 3, 1}, bad1[2] = {2, 4}, bad2[4] = {1, 2, 3, 4};
  EXPECT_EQ(1, is_shape_broadcastable(ok1, 2, in, 3));
  EXPECT_EQ(1, is_shape_broadcastable(ok2, 3, in, 3));
  EXPECT_EQ(0, is_shape_broadcastable(bad1, 2, in, 3));
  EXPECT_EQ(0, is_shape_broadcastable(bad2, 4, in, 3));  // more mask dims than input dims
}

// ---- select: cond ? s0 : s1 ----

// The entry's record as raw little-endian fields at their offsets.
struct RawRecord {
  // Starts zeroed, so fields a test does not set read as 0. The size must cover the highest offset
  // plus the width of its field, as put does not check bounds.
  std::vector<uint8_t> bytes;
  explicit RawRecord(size_t size) : bytes(size, 0) {}
  template <typename T>
  void put(size_t offset, T v) {
    // Copies bytes, so an offset need not suit the alignment of T. The type argument at the call
    // decides how many bytes are written, which is why callers spell it out.
    std::memcpy(&bytes[offset], &v, sizeof(v));
  }
};

struct SelectCase {
  const char* name;
  std::vector<int> shape;
  int cond_type, data_type;  // compiler codes
  // A non-zero flag makes the float s0 or s1 below the operand; with 0 the operand is read from a
  // tensor and the float is ignored.
  int s0_const, s1_const;
  float s0, s1;
};

// Values are widened to float64 before comparing, so 0.0 and -0.0 count as equal. The script also
// recomputes the number of sections k and expects, per section, one GDMA command for the
// condition, one for each operand that is a tensor and one for the result. Example: 143360 FP32
// elements give cols = 63 * 16 = 1008, so k = 143360 / 64512 rounded up = 3, and with one constant
// operand 3 * 3 = 9 commands.
const char kSelectOracle[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16, 4: np.int16, 6: np.int32}
EU = {0: 16, 1: 32, 8: 32, 4: 32, 6: 16}
def widen(raw, code):
    if code == 0: return raw.view(np.float32).astype(np.float64)
    if code == 1: return raw.view(np.float16).astype(np.float64)
    if code == 8: return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    return raw.astype(np.float64)
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    ct, dt = p['cond'], p['data']
    cond = widen(rd(d, 'cond.raw', RAWT[ct]), ct)
    s0 = p['s0_x64'] / 64.0 if p['s0c'] else widen(rd(d, 's0.raw', RAWT[dt]), dt)
    s1 = p['s1_x64'] / 64.0 if p['s1c'] else widen(rd(d, 's1.raw', RAWT[dt]), dt)
    want = np.where(cond == 0, s1, s0) * np.ones_like(cond)
    got = widen(rd(d, 'got.raw', RAWT[dt]), dt)
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d (cond %r): got %r want %r' % (name, bad.sum(), bad.size, i, cond[i], got[i], want[i]))
    eu = max(EU[ct], EU[dt])
    m = 0x10000 // (64 * eu)
    cols = max(2, min(cond.size // (64 * eu), m - 1)) * eu
    k = -(-cond.size // (64 * cols))
    loads = 1 + (0 if p['s0c'] else 1) + (0 if p['s1c'] else 1)
    if p['gdma'] != k * (loads + 1):
        fails.append('%s: %d GDMA commands, want %d for %d sections' % (name, p['gdma'], k * (loads + 1), k))
    if p['tail_kept'] != 1:
        fails.append('%s: bytes after the output were written' % name)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Codes other than 0 and 6 count as 2 bytes wide, which holds for the 16-bit types used here; a
// case with an 8-bit type would need its own branch.
int select_raw_size(int code) { return code == 0 || code == 6 ? 4 : 2; }

// Raw values of a type: floats k x 0.75 (zeros of both signs frequent), or
// small integers with many zeros.
std::vector<uint8_t> select_values(std::mt19937& rng, size_t count, int code) {
  std::vector<uint8_t> bytes(count * select_raw_size(code));
  for (size_t i = 0; i < count; ++i) {
    // Nine equally likely values from -4 to 4.
    const int k = static_cast<int>(rng() % 9) - 4;
    if (code == 4 || code == 6) {
      const int32_t v = k;
      // For INT16 this copies the low two bytes of the little-endian 32-bit value, which still
      // represent it exactly in this small range.
      std::memcpy(&bytes[i * select_raw_size(code)], &v, select_raw_size(code));
      continue;
    }
    float v = static_cast<float>(k) * 0.75f;
    // -4 would give -3.0 and is turned into negative zero instead, so two of the nine draws are
    // zeros and the rest lie between -2.25 and 2.25. These multiples of 0.75 are exact in FP16 and
    // BF16 too, so no rounding enters the comparison.
    if (k == -4) v = -0.0f;
    const uint32_t r = raw_of(v, global_kernel_test::prec(code));
    std::memcpy(&bytes[i * select_raw_size(code)], &r, select_raw_size(code));
  }
  return bytes;
}

// cond and data of one element size: the equal-select command compares and
// selects in one width.
// clang-format off
TEST_F(GlobalWhere, SelectMatchesNumpy) {
  REQUIRE_NUMPY();
  const SelectCase cases[] = {
      // name                                         shape              cond data s0c s1c s0     s1
      {"two tensors, odd shape",                      {3, 5, 7, 9},       0,   0,   0,  0,  0.f,   0.f},
      {"FP32 cond, s1 constant, many sections",       {2, 64, 16, 70},    0,   0,   0,  1,  0.f,   -1.5f},
      {"both constants: a two-valued map",            {1001},             0,   0,   1,  1,  2.25f, -0.5f},
      {"INT16 cond, FP16 data, s0 constant",          {5, 131},           4,   1,   1,  0,  0.75f, 0.f},
      {"FP16 cond, BF16 data over lanes",             {70001},            1,   8,   0,  0,  0.f,   0.f},
      {"INT32 cond, FP32 data, five dimensions",      {2, 3, 4, 5, 7},    6,   0,   0,  0,  0.f,   0.f},
      {"no dimensions: one element",                  {},                 0,   0,   1,  1,  1.f,   2.f},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1070);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SelectCase& c = cases[i];
    // Starting from 1 makes an empty shape count as one element, as the case without dimensions
    // needs.
    const size_t count = std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    const int ds = select_raw_size(c.data_type);
    const std::vector<uint8_t> cond = select_values(rng, count, c.cond_type);
    // Both operand tensors are generated and stored even when a constant replaces them. A kernel
    // that read the tensor in spite of the flag would then produce visibly different values.
    const std::vector<uint8_t> s0 = select_values(rng, count, c.data_type);
    const std::vector<uint8_t> s1 = select_values(rng, count, c.data_type);
    // The regions are 4 MiB apart, while the largest tensor, 143360 elements of 4 bytes, takes
    // 573440 bytes.
    const uint64_t s0_addr = kIn + 0x400000, s1_addr = kIn + 0x800000, out = kIn + 0xC00000;
    std::memcpy(tpu_global_mem_addr(kIn), cond.data(), cond.size());
    std::memcpy(tpu_global_mem_addr(s0_addr), s0.data(), s0.size());
    std::memcpy(tpu_global_mem_addr(s1_addr), s1.data(), s1.size());
    std::memset(tpu_global_mem_addr(out), 0xEE, count * ds + 64);
    RawRecord rec(96);
    rec.put<uint64_t>(0, kIn);
    rec.put<uint64_t>(8, out);
    rec.put<uint64_t>(16, s0_addr);
    rec.put<uint64_t>(24, s1_addr);
    rec.put<uint8_t>(32, static_cast<uint8_t>(c.s0_const));
    rec.put<uint8_t>(33, static_cast<uint8_t>(c.s1_const));
    rec.put<float>(36, c.s0);
    rec.put<float>(40, c.s1);
    // Eight dimension slots fill offsets 44 to 75, directly before the number of dimensions at 76.
    // A ninth extent would overwrite that number.
    for (size_t k = 0; k < c.shape.size(); ++k) rec.put<int32_t>(44 + 4 * k, c.shape[k]);
    rec.put<int32_t>(76, static_cast<int32_t>(c.shape.size()));
    rec.put<int32_t>(80, c.cond_type);
    rec.put<int32_t>(84, c.data_type);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_select(rec.bytes.data(), 96, &node)) << c.name;
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    int tail_kept = 1;
    // Becomes 0 as soon as one of the 64 bytes behind the output has changed, and stays 0.
    for (int k = 0; k < 64; ++k) tail_kept &= yp[count * ds + k] == 0xEE;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "cond.raw", cond);
    dir.write(cd + "s0.raw", s0);
    dir.write(cd + "s1.raw", s1);
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * ds));
    dir.write_text(cd + "name.txt", c.name);
    // The constants are written as integers scaled by 64 and divided again in the script. This is
    // exact for the values used, such as -1.5 as -96 and 2.25 as 144; a constant that is not a
    // multiple of 1/64 would be truncated.
    dir.write_text(cd + "params.txt", "cond " + std::to_string(c.cond_type) + "\ndata " + std::to_string(c.data_type) +
                   "\ns0c " + std::to_string(c.s0_const) + "\ns1c " + std::to_string(c.s1_const) +
                   "\ns0_x64 " + std::to_string(int(c.s0 * 64)) + "\ns1_x64 " + std::to_string(int(c.s1 * 64)) +
                   "\ngdma " + std::to_string(node.gdma_cmd_id) + "\ntail_kept " + std::to_string(tail_kept) + "\n");
  }
  ASSERT_TRUE(dir.run(kSelectOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalWhere, SelectRefusesMoreThanEightDimensions) {
  // Leaves the extents at 0, since the record has no slot for a ninth one, and marks both operands
  // as constants so that no operand address is needed. The number of dimensions is then the value
  // the entry has to reject.
  RawRecord rec(96);
  rec.put<uint64_t>(0, kIn);
  rec.put<uint64_t>(8, kOut);
  rec.put<uint8_t>(32, 1);
  rec.put<uint8_t>(33, 1);
  rec.put<int32_t>(76, 9);
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_select(rec.bytes.data(), 96, &node)), testing::ExitedWithCode(233),
              "Assertion \"dims <= 8\" failed");
}

}  // namespace
