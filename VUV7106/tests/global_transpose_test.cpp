// The global permutation on the C model: every order of a 4-D tensor, random
// orders of 5 to 8 dims and each swap method (DMA only, n-w and h-w swaps,
// the strided copy of the first three axes) against numpy, a tensor larger
// than local memory, the scratch-size query against a transcription of the
// plan in Python, the command counts of a one-swap plan and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "data_move_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

extern "C" int backend_api_transpose(const void* param, int param_size,
                                     const local_tensor_spec* in, const local_tensor_spec* out,
                                     cmd_id_node* node);

namespace {

using namespace global_kernel_test;

constexpr int kI8 = 2;
constexpr uint64_t kBigMemory = 1ull << 26;

// Elements are compared as raw integers of their size: a permutation moves
// bits and never computes. The size query is checked against the plan's
// rules written out again here.
const char kTransposeOracle[] = R"PY(
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}


def plan_size(shape, order, tsize):
    dims = len(shape)
    cur = list(range(dims))
    steps = 0
    for i in range(dims):
        if cur[i] != order[i]:
            k = cur.index(order[i])
            y = int(np.prod([shape[c] for c in cur[i:k]]))
            z = int(np.prod([shape[c] for c in cur[k:]]))
            cur = cur[:i] + cur[k:] + cur[i:k]
            if y != 1 and z != 1:
                steps += 1
    return 0 if steps < 2 else tsize * int(np.prod(shape))


fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shape = [p['s%d' % i] for i in range(p['dims'])]
    order = [p['o%d' % i] for i in range(p['dims'])]
    es = p['esize']
    group = p['group']
    if not group and p['query'] != plan_size(shape, order, es):
        fails.append('%s: query %d, plan %d' % (name, p['query'], plan_size(shape, order, es)))
    if not os.path.exists(os.path.join(d, 'got.raw')):
        continue
    x = rd(d, 'x.raw', RAW[es]).reshape(shape)
    if group:
        full = shape + [1] * (3 - len(shape))
        want = x.reshape(full[0], group, full[1] // group, -1).transpose(0, 2, 1, 3).reshape(-1)
    else:
        want = np.transpose(x, order).reshape(-1)
    got = rd(d, 'got.raw', RAW[es])
    if got.size != want.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, want.size))
        continue
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d' % (name, bad.sum(), bad.size, i))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct TransposeCase {
  std::string name;
  std::vector<int> shape, order;
  int dtype;      // compiler code
  bool run;       // false: only the size query
  int group = 0;  // nonzero: a channel shuffle of that many groups (order unused)
};

size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int x : s) v *= static_cast<size_t>(x);
  return v;
}

int elem_size(int code) { return code == kI8 ? 1 : esize(code); }

class GlobalTranspose : public testing::Test {
 protected:
  // The tensor larger than local memory needs room for input, output and
  // scratch: the shared C model gets more global memory for this suite,
  // and the other suites get back the memory they expect.
  static void SetUpTestSuite() {
    ensure_cmodel();
    saved_size_ = cmodel_get_global_mem_size(0);
    if (saved_size_ < kBigMemory) reinit(kBigMemory);
  }
  static void TearDownTestSuite() {
    if (saved_size_ < kBigMemory) reinit(saved_size_);
  }
  static void reinit(uint64_t bytes) {
    cmodel_deinit(0);
    cmodel_init(0, bytes);
    set_cur_nodechip_idx(0);
    load_lookup_tables();
  }
  static inline uint64_t saved_size_ = 0;
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

void run_transpose_cases(const std::vector<TransposeCase>& cases) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(102);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TransposeCase& c = cases[i];
    const int dims = static_cast<int>(c.shape.size());
    const int es = elem_size(c.dtype);
    const size_t bytes = volume(c.shape) * es;
    const data_type_t dt = tpu_type_convert(c.dtype);
    uint64_t need = 0;
    if (c.group == 0)
      nodechip_transpose(0, 0, c.shape.data(), c.order.data(), dims, 0, &need, dt);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write_text(cd + "name.txt", c.name);
    std::string p = "dims " + std::to_string(dims) + "\nesize " + std::to_string(es) +
                    "\nquery " + std::to_string(need) + "\ngroup " + std::to_string(c.group) +
                    "\n";
    for (int d = 0; d < dims; ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\no" +
           std::to_string(d) + " " + std::to_string(c.group ? d : c.order[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
    if (!c.run) continue;
    reset_kernel_node();
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + bytes + 4095) / 4096 * 4096;
    const uint64_t ba = (ya + bytes + 4095) / 4096 * 4096;
    ASSERT_LE(ba + need - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::vector<uint8_t> xraw(bytes);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : xraw) b = static_cast<uint8_t>(byte(rng));
    std::memcpy(tpu_global_mem_addr(xa), xraw.data(), bytes);
    std::memset(tpu_global_mem_addr(ya), 0xEE, bytes);
    if (c.group == 0)
      nodechip_transpose(xa, ya, c.shape.data(), c.order.data(), dims, ba, nullptr, dt);
    else
      nodechip_shuffle_channel(xa, ya, c.shape.data(), dims, c.group, dt);
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + bytes));
  }
  ASSERT_TRUE(dir.run(kTransposeOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

std::string join(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

TEST_F(GlobalTranspose, OrdersAndShufflesMatchNumpyQueriesMatchThePlan) {
  REQUIRE_NUMPY();
  std::vector<TransposeCase> cases;
  // Every order of an odd 4-D shape, the types taking turns.
  std::vector<int> order = {0, 1, 2, 3};
  const int codes[3] = {kF32, kF16, kI8};
  int turn = 0;
  do {
    const int code = codes[turn++ % 3];
    cases.push_back({"4-D order " + join(order) + " type " + std::to_string(code), {3, 5, 7, 11},
                     order, code, true});
  } while (std::next_permutation(order.begin(), order.end()));
  // Random orders of 5, 6 and 8 dims.
  std::mt19937 rng(23);
  const std::vector<std::vector<int>> shapes = {
      {2, 3, 5, 4, 3}, {3, 1, 4, 2, 5, 3}, {2, 3, 2, 1, 3, 2, 2, 3}, {5, 2, 3, 7, 2}};
  for (const auto& s : shapes) {
    for (int k = 0; k < 3; ++k) {
      std::vector<int> o(s.size());
      std::iota(o.begin(), o.end(), 0);
      std::shuffle(o.begin(), o.end(), rng);
      const int code = codes[(k + s.size()) % 3];
      cases.push_back({std::to_string(s.size()) + "-D order " + join(o) + " type " +
                           std::to_string(code),
                       s, o, code, true});
    }
  }
  // clang-format off
  const std::vector<TransposeCase> methods = {
      // x = 101 has no divisor in [32, 64]: the DMA-only swap.
      {"DMA-only swap, x 101",                     {101, 3, 5},        {0, 2, 1},          kF32, true},
      {"DMA-only swap, y and z beyond 64",         {1, 131, 1031},     {0, 2, 1},          kF16, true},
      {"h-w swap, no divisor, x on the NPUs",      {2, 130, 70},       {0, 2, 1},          kI8,  true},
      // z = 128 splits as 64 x 2 over the NPUs: the n-w swap.
      {"n-w swap, z split over the NPUs",          {1, 70, 128},       {0, 2, 1},          kF32, true},
      {"n-w swap, y split, x views",               {3, 192, 5},        {0, 2, 1},          kI8,  true},
      {"NCHW to NHWC 64 channels 56x56",           {1, 64, 56, 56},    {0, 2, 3, 1},       kF32, true},
      // x = 128 runs as 2 views of 64; one view fills half of local memory.
      {"h-w swap in two chunks",                   {128, 130, 130},    {0, 2, 1},          kF16, true},
      {"first three axes by one strided copy",     {2, 3, 4, 5},       {0, 2, 1, 3},       kF32, true},
      {"first three axes, 6-D",                    {3, 2, 4, 2, 3, 2}, {2, 0, 1, 3, 4, 5}, kI8,  true},
      {"identity",                                 {3, 4, 5},          {0, 1, 2},          kF16, true},
      {"swaps of size-1 sides only",               {1, 5, 1, 7},       {2, 0, 3, 1},       kF32, true},
      {"three dims reversed: two swaps",           {3, 5, 7},          {2, 1, 0},          kF32, true},
      // 16.8 MB of FP32: more than the local memory of all NPUs.
      {"larger than local memory",                 {1, 4100, 1025},    {0, 2, 1},          kF32, true},
      {"query only, 8-D reversed",                 {2, 3, 4, 5, 6, 7, 8, 9}, {7, 6, 5, 4, 3, 2, 1, 0}, kF16, false},
      {"query only, one step",                     {9, 8, 7, 6},       {0, 1, 3, 2},       kF32, false},
      {"shuffle C 6 in 2 groups",                  {1, 6, 1, 1},       {},                 kF32, true, 2},
      {"shuffle 5-D FP16, 3 groups of 5",          {2, 15, 3, 2, 3},   {},                 kF16, true, 3},
      {"shuffle INT8 2-D, 4 groups",               {3, 12},            {},                 kI8,  true, 4},
      {"shuffle, one group",                       {2, 7, 5, 3},       {},                 kF32, true, 1},
  };
  // clang-format on
  cases.insert(cases.end(), methods.begin(), methods.end());
  run_transpose_cases(cases);
}

// The method chosen per swap: the view spreads one dim over the NPUs only
// when a divisor in [32, 64] exists and one view fits half of local memory.
TEST_F(GlobalTranspose, SwapMethodChoice) {
  struct Choice {
    int x, y, z, tsize;
    transpose_info_t want;
  };
  // clang-format off
  const Choice choices[] = {
      {1,   64,   3136, 4, {1, 64, 64, 49, 1, 1}},    // NCHW to NHWC: z = 64 x 49
      {3,   192,  5,    1, {1, 1, 64, 3, 5, 3}},      // y > z, y = 64 x 3, y > x
      {2,   12,   5,    4, {3, 1, 2, 12, 5, 1}},      // small: one h-w view
      {128, 130,  130,  2, {3, 1, 64, 130, 130, 2}},  // x = 64 x 2
      {101, 3,    5,    4, {0, 0, 0, 0, 0, 0}},       // x without a divisor
      {1,   4100, 1025, 4, {0, 0, 0, 0, 0, 0}},       // a view beyond half of local memory
      {2,   130,  70,   2, {3, 1, 2, 130, 70, 1}},    // no divisor, but x fits the NPUs
      {1,   131,  1031, 2, {0, 0, 0, 0, 0, 0}},       // no divisor, one view too large
  };
  // clang-format on
  for (const Choice& c : choices) {
    const transpose_info_t got = get_transpose_info(c.x, c.y, c.z, c.tsize);
    EXPECT_EQ(0, std::memcmp(&got, &c.want, sizeof(got)))
        << c.x << " " << c.y << " " << c.z << ": method " << got.method << " view " << got.n
        << " " << got.c << " " << got.h << " " << got.w << " loop " << got.loop;
  }
}

// FP32 (2, 3, 4, 5) with order (0, 3, 1, 2) is one h-w swap: no scratch,
// one load, one tensor copy and one store, through the layer's entry.
TEST_F(GlobalTranspose, OneSwapThroughTheEntry) {
  const std::vector<int> shape = {2, 3, 4, 5};
  const uint64_t base = tpu_global_mem_get_start_addr();
  transpose_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  const uint32_t order[4] = {0, 3, 1, 2};
  std::memcpy(rec.order, order, sizeof(order));
  uint64_t need = 12345;
  rec.buffer_size_only = 1;
  rec.buffer_size = &need;
  const local_tensor_spec in[1] = {tensor(base, kF32, shape)};
  const local_tensor_spec out[1] = {tensor(base + 4096, kF32, {2, 5, 3, 4})};
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_transpose(&rec, sizeof(rec), in, out, &node));
  EXPECT_EQ(0u, need);
  EXPECT_EQ(0u, node.bd_cmd_id);
  EXPECT_EQ(0u, node.gdma_cmd_id);

  std::vector<float> x(120);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) + 0.5f;
  std::memcpy(tpu_global_mem_addr(base), x.data(), x.size() * 4);
  rec.buffer_size_only = 0;
  rec.buffer_size = nullptr;
  reset_kernel_node();
  cmd_id_node run{};
  ASSERT_EQ(0, backend_api_transpose(&rec, sizeof(rec), in, out, &run));
  EXPECT_EQ(1u, run.bd_cmd_id);
  EXPECT_EQ(2u, run.gdma_cmd_id);
  const auto* y = static_cast<const float*>(tpu_global_mem_addr(base + 4096));
  for (int n = 0; n < 2; ++n)
    for (int w = 0; w < 5; ++w)
      for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 4; ++h)
          ASSERT_EQ(x[((n * 3 + c) * 4 + h) * 5 + w], y[((n * 5 + w) * 3 + c) * 4 + h])
              << n << " " << w << " " << c << " " << h;
}

// An order that is not a permutation of the dims is refused before any
// shape look-up, whatever the assertion switch.
TEST_F(GlobalTranspose, OrderNotAPermutationIsRefused) {
  const std::vector<int> shape = {2, 3, 4, 5};
  const std::vector<std::vector<int>> orders = {{0, 1, 1, 3}, {0, 1, 2, 4}, {-1, 0, 1, 2}};
  const uint64_t base = tpu_global_mem_get_start_addr();
  for (const auto& o : orders) {
    EXPECT_EXIT(IN_CHILD({
                  AssertSwitchOff off;
                  nodechip_transpose(base, base + 4096, shape.data(), o.data(), 4, base + 8192,
                                     nullptr, DT_FP32);
                }),
                testing::ExitedWithCode(233), "nodechip_transpose: Assertion .*order\\[i\\]")
        << join(o);
  }
}

}  // namespace
