// Where (non-zero coordinates) through its entry on the C model, against
// numpy's argwhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "entry_only_records.h"
#include "kernel_test_util.h"

extern "C" int backend_api_where_global(const void* param, int param_size, cmd_id_node* node);

namespace {

constexpr uint64_t kBase = 0x100000000ull;
constexpr uint64_t kIn = kBase + 0x10000;
constexpr uint64_t kBuf = kBase + 0x120000;
constexpr uint64_t kOut = kBase + 0x540000;
constexpr uint64_t kCount = kBase + 0xF00000;
constexpr uint64_t kL2Count = 0x10000040ull;

class GlobalWhere : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }

  static where_param_t record(const std::vector<int>& shape, int dtype, uint64_t count_addr) {
    where_param_t r;
    std::memset(&r, 0, sizeof(r));
    r.addr[0] = kIn;
    r.addr[1] = kOut;
    r.addr[2] = count_addr;
    r.addr[3] = kBuf;
    r.param = static_cast<int>(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) r.shape[i] = shape[i];
    r.dtype = dtype;
    return r;
  }
};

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
  int zero_pct;   // share of zero elements
  bool l2_count;  // count into L2 SRAM instead of global memory
};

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
    const int esize = c.dtype == 0 || c.dtype == 6 ? 4 : c.dtype == 1 ? 2 : 1;
    std::vector<uint8_t> in(count * esize);
    std::uniform_int_distribution<int> pct(0, 99);
    for (size_t e = 0; e < count; ++e) {
      uint8_t* p = &in[e * esize];
      const bool zero = pct(rng) < c.zero_pct;
      if (c.dtype == 0) {
        const float v = zero ? (rng() & 1 ? -0.0f : 0.0f) : static_cast<float>(int(rng() % 200) - 100) + 0.5f;
        std::memcpy(p, &v, 4);
      } else if (c.dtype == 1) {
        const uint16_t v = zero ? (rng() & 1 ? 0x8000 : 0) : static_cast<uint16_t>(0x3C00 + rng() % 0x400);
        std::memcpy(p, &v, 2);
      } else {
        for (int b = 0; b < esize; ++b) p[b] = zero ? 0 : static_cast<uint8_t>(rng());
        if (!zero && p[0] == 0) p[0] = 1;
      }
    }
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), in.size());
    const uint64_t count_addr = c.l2_count ? kL2Count : kCount;
    uint32_t* count_p = static_cast<uint32_t*>(c.l2_count ? tpu_l2_sram_addr(count_addr)
                                                          : tpu_global_mem_addr(count_addr));
    *count_p = 0xDEADBEEF;
    const where_param_t rec = record(c.shape, c.dtype, count_addr);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_where_global(&rec, sizeof(rec), &node));
    const uint32_t n = *count_p == 0xDEADBEEF ? 0 : *count_p;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + size_t(n) * c.shape.size() * 4));
    std::string params = "dims " + std::to_string(c.shape.size()) + "\ndtype " +
                         std::to_string(c.dtype) + "\ncount " + std::to_string(n) + "\n";
    for (size_t k = 0; k < c.shape.size(); ++k)
      params += "s" + std::to_string(k) + " " + std::to_string(c.shape[k]) + "\n";
    dir.write_text(cd + "params.txt", params);
  }
  ASSERT_TRUE(dir.run(kWhereOracle));
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalWhere, NoNonZeroWritesNoCount) {
  std::memset(tpu_global_mem_addr(kIn), 0, 64 * 4);
  const float minus_zero = -0.0f;
  std::memcpy(tpu_global_mem_addr(kIn + 8), &minus_zero, 4);
  auto* count_p = static_cast<uint32_t*>(tpu_global_mem_addr(kCount));
  *count_p = 0xDEADBEEF;
  const where_param_t rec = record({8, 8}, 0, kCount);
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_where_global(&rec, sizeof(rec), &node));
  EXPECT_EQ(0xDEADBEEFu, *count_p);
  EXPECT_EQ(1u, node.bd_cmd_id);  // the sign mask only: no coordinate stage
}

TEST_F(GlobalWhere, FatalPaths) {
  std::memset(tpu_global_mem_addr(kIn), 1, 16);
  const where_param_t big = record({4096, 4096}, 2, kCount);
  const where_param_t unaligned = record({4}, 2, kCount + 4);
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

}  // namespace
