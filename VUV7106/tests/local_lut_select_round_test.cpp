// Local rounding, select and table-lookup kernels on the C model: operands
// moved in and out of local memory by DMA, results against numpy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"

namespace {

constexpr uint64_t kG = 0x100000000ull;
// The staging areas lie almost 2 MiB or more apart. The largest operand in these tests is the 1 x
// 3 x 300 x 300 byte tensor, 270000 bytes, so a case can hold its operands and its result here
// without overlap.
constexpr uint64_t kGA = kG + 0x10000, kGB = kG + 0x200000, kGC = kG + 0x400000,
                   kGOut = kG + 0x600000;

class LocalMisc : public OnCmodel {
 protected:
  // Stages the host bytes in global memory, then lets the DMA spread them over the NPUs. The byte
  // count must match the shape times the element size, since the DMA reads by shape and not by the
  // number of bytes copied.
  static void to_local(uint32_t local, uint64_t global, const void* data, size_t bytes,
                       const dim4& shape, data_type_t dtype) {
    std::memcpy(tpu_global_mem_addr(global), data, bytes);
    tpu_gdma_cpy_S2L(local, global, &shape, nullptr, nullptr, dtype);
  }
  // Reads a local tensor back through global memory in n, c, h, w order. The bytes are returned as
  // a copy because the next call reuses the same output area.
  static std::vector<uint8_t> from_local(uint32_t local, const dim4& shape, data_type_t dtype) {
    const size_t bytes = size_t(shape.n) * shape.c * shape.h * shape.w * tpu_data_type_size(dtype);
    // Filling the target first keeps the result of an earlier case from passing for this one: an
    // element the DMA does not write reads back as 0xEE bytes.
    std::memset(tpu_global_mem_addr(kGOut), 0xEE, bytes);
    tpu_gdma_cpy_L2S(kGOut, local, &shape, nullptr, nullptr, dtype);
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kGOut));
    return std::vector<uint8_t>(p, p + bytes);
  }
};

// The scripts write one line per failing case into fails.txt, so an empty string means that the
// whole batch agreed. Comparing with "" makes the test print the failing cases themselves.
std::string run_oracle(const OracleDir& dir, const char* script) {
  if (!dir.run(script)) return "the oracle failed";
  const std::vector<char> t = dir.read<char>("fails.txt");
  return std::string(t.begin(), t.end());
}

const char kRoundOracle[] = R"PY(
import math
def rule(x, r):
    f = math.floor(x); frac = x - f
    if r == 1: return math.floor(x + 0.5)
    if r == 2: return math.ceil(x - 0.5)
    if r == 3: return round(x)
    if r == 4:
        if frac == 0.5: return f if f % 2 == 1 else f + 1
        return math.floor(x + 0.5)
    if r == 5:
        if frac == 0.5: return math.trunc(x)
        return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)
    if r == 6: return math.trunc(x)
    if r == 7: return math.ceil(x) if x > 0 else math.floor(x)
    if r == 8: return math.ceil(x)
    if r == 9: return math.floor(x)
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    dt = np.float32 if p['f16'] == 0 else np.float16
    x = rd(d, 'in.raw', dt).astype(np.float64)
    got = rd(d, 'got.raw', dt).astype(np.float64)
    want = np.array([rule(v, p['rule']) for v in x])
    bad = np.nonzero(got != want)[0]
    if bad.size:
        fails.append('%s rule %d: %d differ, first %r -> %r, want %r' % (
            d, p['rule'], bad.size, x[bad[0]], got[bad[0]], want[bad[0]]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(LocalMisc, RoundingRulesMatchExactArithmetic) {
  REQUIRE_NUMPY();
  std::vector<float> values;
  // Quarter steps from -10.25 to 10.25 put exact ties, whole numbers and values on both sides of a
  // tie next to odd and even integers of both signs.
  for (int k = -41; k <= 41; ++k) values.push_back(static_cast<float>(k) / 4.0f);
  // 1000.5 is still an exact tie in FP16, whose step between 512 and 1024 is 0.5. 2.4 and 2.6 are
  // inexact in both types, and the oracle rounds the value that was really stored.
  for (float v : {2.4f, 2.6f, -2.1f, 2.1f, 0.0f, -0.0f, 1000.5f, -7.75f}) values.push_back(v);
  // 83 quarter steps and 8 extra values. The count must stay a multiple of 7 to fill the 7 x 13
  // shape, which the assertion below checks.
  const int count = static_cast<int>(values.size());  // 91
  const dim4 shape{1, 7, 1, count / 7};
  ASSERT_EQ(count, shape.c * shape.w);
  const int32_t sh[4] = {shape.n, shape.c, shape.h, shape.w};
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  int index = 0;
  for (int f16 = 0; f16 < 2; ++f16) {
    const data_type_t dt = f16 ? DT_FP16 : DT_FP32;
    std::vector<uint8_t> raw(count * tpu_data_type_size(dt));
    for (int e = 0; e < count; ++e) {
      const uint32_t r = raw_of(values[e], f16 ? FP16 : FP32);
      // Copies the low bytes of the 32-bit word, two for FP16 and four for FP32, which relies on a
      // little-endian host.
      std::memcpy(&raw[e * tpu_data_type_size(dt)], &r, tpu_data_type_size(dt));
    }
    // The index runs on across both data types, so rule 0 in FP16 is case 11 and no directory is
    // made twice. The input is loaded again for each rule, so nothing a previous call left in
    // local memory can change it.
    for (int rule = 0; rule <= 10; ++rule, ++index) {
      to_local(0, kGA, raw.data(), raw.size(), shape, dt);
      nodechip_round_fp_local(0, 0x8000, 0x10000, sh, dt, rule, 0x4000);
      const std::string cd = oracle_case_dir(index);
      ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
      dir.write(cd + "in.raw", raw);
      dir.write(cd + "got.raw", from_local(0x8000, shape, dt));
      dir.write_text(cd + "params.txt",
                     "f16 " + std::to_string(f16) + "\nrule " + std::to_string(rule) + "\n");
    }
  }
  EXPECT_EQ("", run_oracle(dir, kRoundOracle));
}

// Any nonzero condition takes s0, and -0.0 counts as zero. Constants arrive as whole quarters
// because the parameters are integers: 5 / 4 = 1.25 and -14 / 4 = -3.5, which must agree with the
// values passed to the kernel. The results are compared as bit patterns, so here the sign of a
// zero matters.
const char kSelectOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    cond = rd(d, 'cond.raw', np.float32 if p['cond_f32'] else np.int8)
    s0 = rd(d, 's0.f32', np.float32)
    s1 = rd(d, 's1.f32', np.float32)
    if p['s0c']: s0 = np.full_like(cond, p['s0v'] / 4.0, dtype=np.float32)
    if p['s1c']: s1 = np.full_like(cond, p['s1v'] / 4.0, dtype=np.float32)
    want = np.where(cond != 0, s0, s1).astype(np.float32)
    got = rd(d, 'got.f32', np.float32)
    if not np.array_equal(got.view(np.uint32), want.view(np.uint32)):
        fails.append('%s: %d differ' % (d, (got != want).sum()))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(LocalMisc, SelectMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    int cond_f32, s0c, s1c;
  };
  const Case cases[] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 1}};
  // 70 channels are more than the 64 NPUs, so the last six wrap into a second channel group on the
  // first NPUs.
  const dim4 shape{2, 70, 3, 5};
  const int32_t sh[4] = {2, 70, 3, 5};
  const size_t n = 2 * 70 * 3 * 5;
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(29);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<float> condf(n), s0(n), s1(n);
    std::vector<int8_t> condi(n);
    for (size_t e = 0; e < n; ++e) {
      const int r = static_cast<int>(rng() % 4);
      // The four draws give 0.0, -0.0, -0.5 and 0.5. A test of the raw bits would take -0.0 for
      // true, and a test for greater than zero would take -0.5 for false.
      condf[e] = r == 0 ? 0.0f : r == 1 ? -0.0f : static_cast<float>(r) - 2.5f;
      condi[e] = static_cast<int8_t>(r == 0 ? 0 : static_cast<int>(rng() % 255) - 127);
      s0[e] = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 8.0f;
      s1[e] = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 8.0f;
    }
    const uint32_t lc = 0, l0 = 0x8000, l1 = 0x10000, lo = 0x18000;
    if (c.cond_f32)
      to_local(lc, kGA, condf.data(), n * 4, shape, DT_FP32);
    else
      to_local(lc, kGA, condi.data(), n, shape, DT_INT8);
    // Both tensors are loaded with random values even when a flag replaces them by a constant, so
    // a kernel that ignored the flag would give a visible mismatch.
    to_local(l0, kGB, s0.data(), n * 4, shape, DT_FP32);
    to_local(l1, kGC, s1.data(), n * 4, shape, DT_FP32);
    nodechip_select_local_fp(lc, lo, l0, c.s0c, l1, c.s1c, 1.25f, -3.5f, sh,
                             c.cond_f32 ? DT_FP32 : DT_INT8, DT_FP32);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    if (c.cond_f32)
      dir.write(cd + "cond.raw", condf);
    else
      dir.write(cd + "cond.raw", condi);
    dir.write(cd + "s0.f32", s0);
    dir.write(cd + "s1.f32", s1);
    dir.write(cd + "got.f32", from_local(lo, shape, DT_FP32));
    dir.write_text(cd + "params.txt", "cond_f32 " + std::to_string(c.cond_f32) + "\ns0c " +
                                          std::to_string(c.s0c) + "\ns1c " +
                                          std::to_string(c.s1c) + "\ns0v 5\ns1v -14\n");
  }
  EXPECT_EQ("", run_oracle(dir, kSelectOracle));
}

// Indices of every type read as unsigned; results bit-exact.
TEST_F(LocalMisc, LookupMatchesTable) {
  struct Case {
    dim4 shape;
    data_type_t in, table, out;
    int table_len;
  };
  // Each table has 256 entries, one for every value a byte can take, so no random index can reach
  // past its end.
  const Case cases[] = {
      {{1, 1, 10, 10}, DT_UINT8, DT_INT8, DT_INT8, 256},      // one lane: no table broadcast
      {{2, 70, 3, 7}, DT_INT8, DT_FP32, DT_FP32, 256},         // signed indices read as unsigned
      {{1, 65, 5, 5}, DT_UINT8, DT_INT16, DT_INT8, 256},       // wider table: through the buffer
      {{1, 3, 300, 300}, DT_UINT8, DT_UINT8, DT_UINT8, 256},   // planes over 65535 in runs
  };
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.h * c.shape.w);
    const size_t n = size_t(c.shape.n) * c.shape.c * c.shape.h * c.shape.w;
    std::vector<uint8_t> idx(n);
    // For the INT8 case the same raw bytes are used: 0xFF must select entry 255, not entry -1.
    for (auto& b : idx) b = static_cast<uint8_t>(rng());
    const int tsize = tpu_data_type_size(c.table);
    std::vector<uint8_t> table(c.table_len * tsize);
    for (int t = 0; t < c.table_len; ++t) {
      int32_t v = static_cast<int32_t>(rng() % 251) - 125;  // inside every output range here
      if (c.table == DT_UINT8) v = static_cast<int32_t>(rng() % 256);
      if (c.table == DT_FP32) {
        const float f = static_cast<float>(v) / 4.0f;
        std::memcpy(&table[t * 4], &f, 4);
      } else {
        // Keeps the low bytes of the two's complement value on a little-endian host: -3 becomes FD
        // for INT8 and FD FF for INT16.
        std::memcpy(&table[t * tsize], &v, tsize);
      }
    }
    // The offsets leave room for the largest case, where each of the three channels puts a plane
    // of 90000 bytes on its own NPU: the input ends before 0x18000 (98304) and the output before
    // 0x30000. An FP32 table of 1024 bytes still ends inside the 256 KiB of an NPU.
    const uint32_t l_in = 0, l_out = 0x18000, l_buf = 0x30000, l_table = 0x3F000;
    to_local(l_in, kGA, idx.data(), n, c.shape, c.in);
    // The table is loaded as a single channel, so one NPU holds it before the call. The cases with
    // more channels pass only if the kernel makes it available to the other lanes.
    const dim4 tshape{1, 1, 1, c.table_len};
    to_local(l_table, kGB, table.data(), table.size(), tshape, c.table);
    const int32_t sh[4] = {c.shape.n, c.shape.c, c.shape.h, c.shape.w};
    nodechip_lut_local(l_in, l_table, l_out, l_buf, sh, c.table_len, c.in, c.table, c.out);
    const std::vector<uint8_t> got = from_local(l_out, c.shape, c.out);
    const int osize = tpu_data_type_size(c.out);
    int bad = 0;
    // Stops after five mismatches, so a broken kernel does not print up to 270000 failures.
    for (size_t e = 0; e < n && bad < 5; ++e) {
      std::vector<uint8_t> want(osize);
      // With equal types the entry must arrive byte for byte, which for FP32 means no conversion
      // or rounding on the way.
      if (c.table == c.out) {
        std::memcpy(want.data(), &table[idx[e] * tsize], osize);
      } else {  // INT16 entries inside the INT8 range
        int16_t v;
        std::memcpy(&v, &table[idx[e] * 2], 2);
        want[0] = static_cast<uint8_t>(static_cast<int8_t>(v));
      }
      if (std::memcmp(want.data(), &got[e * osize], osize) != 0) {
        ++bad;
        ADD_FAILURE() << "element " << e << " index " << int(idx[e]);
      }
    }
  }
}

// The assertion ends the process, so the call runs in a child and its exit status and message are
// checked. The dots around the message text are regular expression wildcards that match the
// quotes.
TEST_F(LocalMisc, LookupRefusesWideIndices) {
  const int32_t sh[4] = {1, 1, 1, 4};
  EXPECT_EXIT(IN_CHILD(nodechip_lut_local(0, 0x1000, 0x2000, 0x3000, sh, 16, DT_INT32, DT_INT8,
                                          DT_INT8)),
              testing::ExitedWithCode(233),
              "nodechip_lut_local: Assertion \"0 && .not supported data type for lut.\" failed");
}

}  // namespace
