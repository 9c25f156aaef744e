// Kernel environment: constants, data-type classes, stride rules, banks and
// the translation of device addresses into the modelled memories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "backend_test_util.h"
#include "cmodel_memory.h"
#include "tpu_kernel.h"

namespace {

// The formulas as written down for kernel authors, transcribed on their own.
const char kEnvOracle[] = R"PY(
import struct
data = open('in.bin', 'rb').read()
vals = struct.unpack('<%di' % (len(data) // 4), data)
SIZE = {5: 4, 8: 4, 9: 4, 3: 2, 11: 2, 6: 2, 7: 2, 0: 1, 1: 1}
def eu(dt): return 64 // SIZE[dt]
def align(x, e): return -(-x // e) * e          # smallest multiple of e not below x
def slots(s, c): return 0 if s + c == 0 else -(-(s + c) // 64)
def bank(a): return (a & 0x3FFFF) >> 14
out = []
i = 0
kind = None
while i < len(vals):
    kind = vals[i]; i += 1
    if kind == 0:    # strides: n c h w start dtype
        n, c, h, w, s, dt = vals[i:i + 6]; i += 6
        sl = slots(s, c)
        ca = align(h * w, eu(dt))
        hl = align(w, eu(dt))
        out += [1, w, ca, ca * sl]
        out += [1, w, h * w, h * w * sl]
        out += [1, hl, hl * h, hl * h * sl]
        out += [1, w, h * w, c * h * w]
        out += [sl, ca * SIZE[dt]]
    elif kind == 1:  # banks: addr size
        a, size = vals[i:i + 2]; i += 2
        a &= 0xFFFFFFFF
        out += [a >> 18, bank(a), bank(a), bank((a + size - 1) & 0xFFFFFFFF)]
    elif kind == 2:  # data-type classes of a code
        code = vals[i]; i += 1
        low = code & ~8
        out += [int(low in (0, 1, 6, 7)), int(low in (1, 7)), int(low in (0, 6)),
                int(low in (3, 5)), code & 1, SIZE.get(code, 0), 64 // SIZE[code] if code in SIZE else 0]
    elif kind == 3:  # translations: memory (0 local, 1 global, 2 L2), address low, high
        mem, lo, hi = vals[i:i + 3]; i += 3
        a = (lo & 0xFFFFFFFF) | (hi & 0xFFFFFFFF) << 32
        if mem == 0:
            out += [(a >> 18) * 0x40000 + (a & 0x3FFFF)]   # lanes lie back to back
        else:
            out += [a - (0x100000000 if mem == 1 else 0x10000000)]
open('out.bin', 'wb').write(struct.pack('<%di' % len(out), *out))
)PY";

// These types feed the stride records, and the script looks their size up without a fallback
// there. A type added here that its SIZE table lacks would stop the script and fail the whole
// comparison.
const data_type_t kTypes[] = {DT_UINT8, DT_INT8,   DT_FP16,  DT_FP32, DT_UINT16,
                              DT_INT16, DT_UINT32, DT_INT32, DT_BFP16};

// Later cases lean on these numbers: 64 lanes of 0x40000 bytes end at 0x1000000, 16 banks make a
// bank 0x4000 bytes, and the L2 memory ends at 0x10000000 + 0x1FB000 = 0x101FB000.
TEST(TpuEnvironment, ConstantsOfTheChip) {
  EXPECT_EQ(64, tpu_npu_num());
  EXPECT_EQ(0x40000, tpu_local_mem_size_per_npu());
  EXPECT_EQ(16, tpu_bank_num());
  EXPECT_EQ(0x1FB000, tpu_l2_sram_size());
  EXPECT_EQ(0x10000000u, tpu_l2_sram_get_start_addr());
  EXPECT_EQ(0x100000000ull, tpu_global_mem_get_start_addr());
  EXPECT_EQ(0x8000000u, tpu_local_mem_get_start_addr());
}

// Builds two parallel streams: tagged input records for the script and the kernel's answers.
// Nothing but order ties an answer to its record, so every append to got must follow the order of
// the script's out list for that kind.
TEST(TpuEnvironment, TableAgreesWithTranscribedFormulas) {
  AR_REQUIRE_NUMPY();
  std::vector<uint8_t> in;
  std::vector<int32_t> got;
  // The row with 0 channels covers the empty case: from start 0 it takes no slot and the N stride
  // is 0, but from start 17 it still counts one slot, as ceil(17 / 64) = 1. The row with 65
  // channels needs two slots even from start 0.
  const int shapes[][4] = {{2, 64, 3, 5},  {1, 3, 4, 20},   {1, 0, 7, 7}, {3, 65, 1, 1},
                           {4, 1, 17, 33}, {1, 128, 2, 64}, {5, 63, 9, 3}};
  // Start 63 leaves one lane in the first slot, so 128 channels need ceil(191 / 64) = 3 slots
  // instead of 2.
  const int starts[] = {0, 1, 17, 63};
  AssertSwitchOff off;  // codes outside the table: size and EU count 0
  for (const auto& s : shapes)
    for (int start : starts)
      for (data_type_t dt : kTypes) {
        // Tag 0 and six values, in the order in which the script unpacks n, c, h, w, start and
        // dtype.
        for (int v : {0, s[0], s[1], s[2], s[3], start, static_cast<int>(dt)}) ar_put_u32(&in, v);
        const dim4 shape = {s[0], s[1], s[2], s[3]};
        dim4 st[4];
        tpu_aligned_stride(&st[0], start, &shape, dt);
        tpu_compact_stride(&st[1], start, &shape);
        tpu_line_aligned_stride(&st[2], start, &shape, dt);
        // Takes no start lane, since its N stride is the plain product c * h * w and does not
        // depend on how channels fall on lanes.
        tpu_continuous_stride(&st[3], &shape);
        // Strides go out from the innermost axis to the outermost. For {2, 64, 3, 5} as FP32 from
        // start 1, 15 elements round up to 16 and 65 lanes need two slots, which gives 1, 5, 16,
        // 32.
        for (const dim4& d : st) got.insert(got.end(), {d.w, d.h, d.c, d.n});
        got.push_back(tpu_channle_num_per_npu(start, s[1]));
        // This size is in bytes while the strides count elements: 17 x 33 FP32 is 561 elements,
        // rounded to 576, so 2304 bytes.
        got.push_back(tpu_aligned_feature_size(s[2], s[3], dt));
      }
  // The addresses sit on borders: the last byte of bank 0 and the first of bank 1, the start of
  // bank 15, the last byte of lane 0 and the first of lane 1. 0x7C123 is lane 1, bank 15.
  const uint32_t addrs[] = {0, 0x3FFF, 0x4000, 0x3C000, 0x3FFFF, 0x40000, 0x7C123, 0xFFFFFF};
  const int sizes[] = {1, 0x4000, 0x4001, 0x8000, 100};
  for (uint32_t a : addrs)
    for (int size : sizes) {
      ar_put_u32(&in, 1);
      ar_put_u32(&in, a);
      ar_put_u32(&in, static_cast<uint32_t>(size));
      const bank_range_t r = tpu_bank_range(a, size);
      // The script lists bank(a) twice, once for the index and once for the start of the range.
      // The end comes from the last byte, a + size - 1, so 0x4000 bytes from 0 stay in bank 0 and
      // 0x4001 reach bank 1.
      got.insert(got.end(), {tpu_npu_index(a), tpu_bank_index(a), r.start, r.end});
    }
  // Walks every four-bit code, including those without a size. The script drops bit 3 before it
  // picks a class but not before the size lookup: code 15 counts as a signed integer and still has
  // size 0.
  for (int code = 0; code < 16; ++code) {
    ar_put_u32(&in, 2);
    ar_put_u32(&in, static_cast<uint32_t>(code));
    const data_type_t dt = static_cast<data_type_t>(code);
    got.insert(got.end(), {tpu_is_data_type_int(dt), tpu_is_data_type_signed_int(dt),
                           tpu_is_data_type_unsigned_int(dt), tpu_is_data_type_fp(dt),
                           tpu_is_data_type_signed(dt), tpu_data_type_size(dt), tpu_eu_num(dt)});
  }
  // Host pointers, as offsets from the start of each modelled memory.
  ensure_cmodel();
  // Lane 0's pointer is the base for the offsets of every lane, so address 0x40000 must come out
  // as offset 0x40000.
  auto* local0 = static_cast<uint8_t*>(get_local_memaddr_by_node(0, 0));
  auto* global = static_cast<uint8_t*>(get_global_memaddr(0));
  auto* l2 = static_cast<uint8_t*>(get_l2_sram(0));
  // The first column picks the memory, the second is the device address. Masking 0x1234567 gives
  // 0x234567, inside the 64 lanes: lane 8, offset 0x34567.
  const uint64_t translations[][2] = {{0, 0},
                                      {0, 0x3FFFF},
                                      {0, 0x40000},
                                      {0, 0x1234567 & 0xFFFFFF},
                                      {0, 0xFFFFFF},
                                      {1, 0x100000000ull},
                                      {1, 0x100012340ull},
                                      {2, 0x10000000ull},
                                      {2, 0x101FAFFFull},
                                      {2, 0x10123456ull}};
  for (const auto& t : translations) {
    ar_put_u32(&in, 3);
    ar_put_u32(&in, static_cast<uint32_t>(t[0]));
    ar_put_u32(&in, static_cast<uint32_t>(t[1]));
    // Global addresses need more than 32 bits, so the address travels as two words: 0x100012340
    // goes out as 0x12340 and 1.
    ar_put_u32(&in, static_cast<uint32_t>(t[1] >> 32));
    // Dropping the high word is harmless because just the local branch uses this value, and its
    // addresses end at 0xFFFFFF.
    const uint32_t a = static_cast<uint32_t>(t[1]);
    if (t[0] == 0) {
      got.push_back(
          static_cast<int32_t>(static_cast<uint8_t*>(tpu_local_mem_addr_unified(a)) - local0));
      EXPECT_EQ(tpu_local_mem_addr_unified(a), tpu_local_mem_addr(a >> 18, a & 0x3FFFF));
    } else if (t[0] == 1) {
      got.push_back(
          static_cast<int32_t>(static_cast<uint8_t*>(tpu_global_mem_addr(t[1])) - global));
    } else {
      got.push_back(static_cast<int32_t>(static_cast<uint8_t*>(tpu_l2_sram_addr(t[1])) - l2));
    }
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kEnvOracle, in, &out));
  // Has to stop the test on a mismatch: the loop below indexes out by got's length, and a missing
  // answer would shift every later comparison.
  ASSERT_EQ(got.size() * 4, out.size());
  for (size_t i = 0; i < got.size(); ++i) {
    int32_t want;
    // The script packs little-endian words, which are copied here in the host's own byte order;
    // memcpy also avoids reading an int through a byte buffer.
    std::memcpy(&want, &out[i * 4], 4);
    EXPECT_EQ(want, got[i]) << "result " << i;
  }
}

// Hand-checked rows that show the start-NPU dependence and the bank wrap.
TEST(TpuEnvironment, StartLaneAndBankWrapExamples) {
  const dim4 shape = {2, 64, 3, 5};
  dim4 st;
  tpu_aligned_stride(&st, 0, &shape, DT_FP32);
  EXPECT_EQ(1, st.w);
  EXPECT_EQ(5, st.h);
  EXPECT_EQ(16, st.c);
  EXPECT_EQ(16, st.n);
  // The same shape one lane later: 1 + 64 channels spill into a second slot, so the N stride
  // doubles from 16 to 32 while the other strides stay.
  tpu_aligned_stride(&st, 1, &shape, DT_FP32);
  EXPECT_EQ(32, st.n);
  // A lane row holds 64 INT8 elements, so each line of 20 is padded to 64. Four lines make a
  // channel of 256, and three channels share one slot, leaving the N stride at 256 too.
  const dim4 line = {1, 3, 4, 20};
  tpu_line_aligned_stride(&st, 0, &line, DT_INT8);
  EXPECT_EQ(64, st.h);
  EXPECT_EQ(256, st.c);
  EXPECT_EQ(256, st.n);

  // The last byte is 0x3C000 + 0x4000 = 0x40000, whose offset within its lane is 0, so the end
  // bank is smaller than the start bank.
  const bank_range_t wrap = tpu_bank_range(0x3C000, 0x4001);
  EXPECT_EQ(15, wrap.start);
  EXPECT_EQ(0, wrap.end);
  const bank_range_t later = {1, 3};
  EXPECT_FALSE(tpu_range_overlapped(&wrap, &later)) << "{15, 0} overlaps nothing above 0";
  // Range ends are inclusive: {0, 3} and {3, 5} share bank 3, while {4, 5} begins just past it.
  const bank_range_t a = {0, 3}, b = {3, 5}, c = {4, 5};
  EXPECT_TRUE(tpu_range_overlapped(&a, &b));
  EXPECT_FALSE(tpu_range_overlapped(&a, &c));
  const bank_range_t three[] = {a, c, {6, 7}};
  EXPECT_FALSE(tpu_any_range_overlapped(three, 3));
  // The first range touches neither of the others; the clash is bank 5, shared by {4, 5} and {5,
  // 9}. Comparing against the first range alone would miss it.
  const bank_range_t clash[] = {a, c, {5, 9}};
  EXPECT_TRUE(tpu_any_range_overlapped(clash, 3)) << "the pair (1, 2) is compared too";
}

TEST(TpuEnvironment, AddressesTranslateIntoTheCurrentChip) {
  ensure_cmodel();
  auto* local3 = static_cast<uint8_t*>(get_local_memaddr_by_node(0, 3));
  EXPECT_EQ(local3 + 0x123, tpu_local_mem_addr(3, 0x123));
  EXPECT_EQ(local3 + 0x123, tpu_local_mem_addr_unified((3u << 18) | 0x123));
  auto* local63 = static_cast<uint8_t*>(get_local_memaddr_by_node(0, 63));
  // 0xFFFFFF splits into lane 63 and offset 0x3FFFF, the last local byte there is.
  EXPECT_EQ(local63 + 0x3FFFF, tpu_local_mem_addr_unified(0xFFFFFF));
  auto* global = static_cast<uint8_t*>(get_global_memaddr(0));
  EXPECT_EQ(global + 0x40, tpu_global_mem_addr(0x100000040ull));
  auto* l2 = static_cast<uint8_t*>(get_l2_sram(0));
  EXPECT_EQ(l2, tpu_l2_sram_addr(0x10000000ull));
  EXPECT_EQ(l2 + 0x1FAFFF, tpu_l2_sram_addr(0x101FAFFFull));
}

// The condition is pasted into a regular expression, so callers must escape characters such as *
// themselves. Both arguments have to be string literals because they are joined at compile time.
#define TPU_FAIL(func, cond)                                                 \
  "^firmware_core/src/atomic/tpu_kernel:[0-9]+: " func ": Assertion \"" cond \
  "\" failed.\nObtained [0-9]+ stack frames"

TEST(TpuEnvironmentDeath, ChecksDieInTheStandardForm) {
  ensure_cmodel();
  struct Case {
    void (*call)();
    const char* pattern;
  };
  // Codes 2 and 10 have no element size, and a single range leaves no pair to compare.
  const Case cases[] = {
      {[] { tpu_data_type_size(static_cast<data_type_t>(2)); },
       TPU_FAIL("tpu_data_type_size", "0")},
      {[] { tpu_eu_num(static_cast<data_type_t>(10)); }, TPU_FAIL("tpu_eu_num", "0")},
      {[] {
         const bank_range_t r = {0, 1};
         tpu_any_range_overlapped(&r, 1);
       },
       TPU_FAIL("tpu_any_range_overlapped", "num >= 2")},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(233), c.pattern);
  // With the switch off the same kinds of call return instead of dying: size 0, EU count 0, and no
  // overlap for a lone range.
  AssertSwitchOff off;
  EXPECT_EQ(0, tpu_data_type_size(static_cast<data_type_t>(2)));
  EXPECT_EQ(0, tpu_eu_num(static_cast<data_type_t>(4)));
  const bank_range_t r = {0, 1};
  EXPECT_FALSE(tpu_any_range_overlapped(&r, 1));
}

// Whatever the switch says: a bad address never becomes a host pointer.
TEST(TpuEnvironmentDeath, TranslationsRefuseAddressesOutsideTheModel) {
  ensure_cmodel();
  // Parentheses and plus signs are escaped to match literally. As a variable it cannot go through
  // TPU_FAIL, so the L2 patterns are joined at run time and the struct holds std::string.
  const char* kL2 =
      "\\(addr >= L2_SRAM_START_ADDR\\) && \\(addr < L2_SRAM_START_ADDR \\+ L2_SRAM_SIZE\\)";
  struct Case {
    void (*call)();
    std::string pattern;
  };
  // Most rows sit right on a limit: lane 64 and lane -1, offset 0x40000, unified address 64 *
  // 0x40000 = 0x1000000, the first byte past the L2 memory and the last before it, and the same
  // two borders for global memory.
  const Case cases[] = {
      {[] { tpu_local_mem_addr(64, 0); },
       TPU_FAIL("tpu_local_mem_addr", "start_idx >= 0 && start_idx < NPU_NUM")},
      {[] { tpu_local_mem_addr(-1, 0); },
       TPU_FAIL("tpu_local_mem_addr", "start_idx >= 0 && start_idx < NPU_NUM")},
      {[] { tpu_local_mem_addr(0, 0x40000); },
       TPU_FAIL("tpu_local_mem_addr", "addr < LOCAL_MEM_SIZE")},
      {[] { tpu_local_mem_addr_unified(0x1000000); },
       TPU_FAIL("tpu_local_mem_addr_unified", "addr < NPU_NUM \\* LOCAL_MEM_SIZE")},
      {[] { tpu_l2_sram_addr(0x101FB000ull); },
       std::string("^firmware_core/src/atomic/tpu_kernel:[0-9]+: tpu_l2_sram_addr: Assertion \"") +
           kL2 + "\" failed.\nObtained"},
      {[] { tpu_l2_sram_addr(0x0FFFFFFFull); },
       std::string("tpu_l2_sram_addr: Assertion \"") + kL2},
      {[] { tpu_global_mem_addr(0xFFFFFFFFull); }, "tpu_global_mem_addr: Assertion \"addr >= "},
      {[] { tpu_global_mem_addr(0x100000000ull + cmodel_get_global_mem_size(0)); },
       "tpu_global_mem_addr: Assertion \"addr >= GLOBAL_MEM_START_ADDR && "},
  };
  // The order matters: the first pass runs with the switch on, the second turns it off, and it
  // stays off until the loop is done.
  for (bool switch_on : {true, false}) {
    if (!switch_on) forbid_atomic_cmodel_assert();
    for (const Case& c : cases)
      EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(233), c.pattern) << switch_on;
  }
  // The switch outlives this test, so it is turned on again for whatever runs next in the process.
  allow_atomic_cmodel_assert();
}

}  // namespace
