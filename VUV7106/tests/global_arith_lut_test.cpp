// Arithmetic, GLU and lookup kernels on the C model against numpy.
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
#include "global_kernel_test_util.h"
#include "layer_param_records.h"

// The two entry points have C linkage and take a raw parameter record with its size; the tests
// below expect 0 on success. Other kernels in the file are called directly.
extern "C" int backend_api_glu(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_lut(const void* param, int param_size, cmd_id_node* node);

namespace {

// Fixed addresses shared by all tests here. kA has 0x2F0000 bytes before kB begins. The largest
// GLU input, 7 x 130 x 200 x 9 floats or 6552000 bytes, runs past kB but ends below kOut; that
// works because the GLU test does not use kB.
constexpr uint64_t kA = 0x100000000ull + 0x10000;
constexpr uint64_t kB = 0x100000000ull + 0x300000;
constexpr uint64_t kOut = 0x100000000ull + 0xA00000;

// Uniform values from -8 up to 8. The caller's generator is advanced, so the order of calls
// decides the data.
std::vector<float> random_floats(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> d(-8.f, 8.f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

class GlobalArith : public OnCmodel {};

// Op 0 adds, 1 subtracts and any other code multiplies, so the cases with 2 and 7 both expect a
// product. Results are compared as bit patterns in FP32, which also tells -0 from +0 and leaves no
// tolerance for rounding.
const char kArithOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    a = rd(d, 'a.f32', np.float32)
    b = rd(d, 'b.f32', np.float32)
    got = rd(d, 'got.f32', np.float32)
    op = p['op']
    want = a + b if op == 0 else a - b if op == 1 else a * b
    if not np.array_equal(got.view(np.uint32), want.view(np.uint32)):
        fails.append('%s: %d of %d differ' % (d, (got != want).sum(), got.size))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Each case runs the kernel on two random tensors and saves operands and result for the script,
// which computes the expected values itself.
TEST_F(GlobalArith, ElementwiseOpsAreExactFp32) {
  REQUIRE_NUMPY();
  struct Case {
    int op, n, c, h, w;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1}, {1, 2, 3, 5, 7}, {2, 3, 65, 3, 5}, {7, 1, 130, 1, 33},  // 7: multiply
      {0, 2, 64, 17, 3},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The cast comes first so that the whole product is computed in size_t and not in int.
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    // The two initialisers run in order, a before b, so the operands are repeatable and differ
    // from each other.
    const auto a = random_floats(rng, count), b = random_floats(rng, count);
    std::memcpy(tpu_global_mem_addr(kA), a.data(), count * 4);
    std::memcpy(tpu_global_mem_addr(kB), b.data(), count * 4);
    // Elements the kernel does not write keep this pattern, about -3.7e28 as a float, which no
    // operation on inputs within 8 of zero can produce.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, count * 4);
    nodechip_arithmetic(kA, kB, kOut, c.op, c.n, c.c, c.h, c.w);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "a.f32", a);
    dir.write(cd + "b.f32", b);
    const auto* p = static_cast<const float*>(tpu_global_mem_addr(kOut));
    dir.write(cd + "got.f32", std::vector<float>(p, p + count));
    dir.write_text(cd + "params.txt", "op " + std::to_string(c.op) + "\n");
  }
  ASSERT_TRUE(dir.run(kArithOracle));
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Covers both ends of the size range: a tensor too big for local memory and one without elements.
// In the first, a single 512 x 512 channel in FP32 already takes 1 MiB, and the check asks for
// three times the tensor size.
TEST_F(GlobalArith, TooLargeForLocalMemoryIsFatal) {
  EXPECT_EXIT(IN_CHILD(nodechip_arithmetic(kA, kB, kOut, 0, 1, 64, 512, 512)),
              testing::ExitedWithCode(233),
              "nodechip_arithmetic: Assertion \"tensor_sz \\* 3 <= LOCAL_MEM_SIZE\" failed.");
  // The counters start at zero, are installed before the call and are read back after it. Their
  // sum stays zero if the kernel issued neither a GDMA nor a BD command.
  cmd_id_node node{};
  tpu_set_id_node(&node);
  nodechip_arithmetic(kA, kB, kOut, 0, 2, 0, 3, 3);  // no channel: nothing to do
  tpu_get_id_node(&node);
  EXPECT_EQ(0u, node.gdma_cmd_id + node.bd_cmd_id);
}

// The first half of the axis is multiplied by the sigmoid of the last half, in float64. The bound
// scales with the gate's input a, not with the result: for b near -8 the sigmoid is about 3.4e-4,
// so an error of 2e-6 * |a| is up to roughly 0.6 % of the product. The 1e-30 keeps the bound above
// zero when a is 0.
const char kGluOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    shape = [p['n'], p['c'], p['h'], p['w']]
    ax = p['axis']
    x = rd(d, 'in.f32', np.float32).astype(np.float64).reshape(shape)
    L = shape[ax]
    half = L // 2
    a = np.take(x, range(0, half), axis=ax)
    b = np.take(x, range(L - half, L), axis=ax)
    want = a / (1 + np.exp(-b))
    got = rd(d, 'got.f32', np.float32).astype(np.float64).reshape(want.shape)
    bad = np.abs(got - want) > 2e-6 * np.abs(a) + 1e-30
    if bad.any():
        i = np.argwhere(bad)[0]
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            d, bad.sum(), bad.size, i, got[tuple(i)], want[tuple(i)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(GlobalArith, GluMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    int n, c, h, w, axis;
  };
  // Each axis is halved at least once, and three cases besides the odd C have an odd split axis,
  // where the middle slice must be left out.
  const Case cases[] = {
      {1, 6, 4, 4, 1},      // first three channels times the sigmoid of the last three
      {1, 7, 4, 4, 1},      // odd axis: channel 3 is not used
      {5, 3, 2, 3, 0},      // halving N
      {2, 65, 9, 3, 2},     // odd H, channels over two lane groups
      {3, 2, 5, 11, 3},     // odd W
      {7, 130, 200, 9, 1},  // blocks over n and h
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(5);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const auto x = random_floats(rng, count);
    std::memcpy(tpu_global_mem_addr(kA), x.data(), count * 4);
    // The output has at most count / 2 elements, so the fill covers it and at least one word
    // behind it for the overrun check. For 1 x 7 x 4 x 4 that is 57 words against 48 of output.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, (count / 2 + 1) * 4);
    glu_param_t rec;
    // Fields of the record that are not set below reach the kernel as zero.
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kA;
    rec.output_addr = kOut;
    rec.input_shape[0] = c.n, rec.input_shape[1] = c.c, rec.input_shape[2] = c.h;
    rec.input_shape[3] = c.w;
    rec.split_dim = c.axis;
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_glu(&rec, sizeof(rec), &node));
    int dims[4] = {c.n, c.c, c.h, c.w};
    // Integer division rounds down as the script's L // 2 does: an extent of 7 gives 3.
    dims[c.axis] /= 2;
    const size_t out_count = size_t(dims[0]) * dims[1] * dims[2] * dims[3];
    const auto* p = static_cast<const float*>(tpu_global_mem_addr(kOut));
    uint32_t after;
    // Reads the word right behind the output. It goes through memcpy because the marker is
    // compared as an integer while p points to float.
    std::memcpy(&after, p + out_count, 4);
    EXPECT_EQ(0xEEEEEEEEu, after) << "written past the output, case " << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.f32", x);
    dir.write(cd + "got.f32", std::vector<float>(p, p + out_count));
    dir.write_text(cd + "params.txt", "n " + std::to_string(c.n) + "\nc " + std::to_string(c.c) +
                                          "\nh " + std::to_string(c.h) + "\nw " +
                                          std::to_string(c.w) + "\naxis " +
                                          std::to_string(c.axis) + "\n");
  }
  ASSERT_TRUE(dir.run(kGluOracle));
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalArith, GluRefusals) {
  glu_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kA;
  rec.output_addr = kOut;
  // Every extent is 2 and so can be halved, which leaves the split axis of 4, one past the last,
  // as the reason for the refusal.
  rec.input_shape[0] = rec.input_shape[1] = rec.input_shape[2] = rec.input_shape[3] = 2;
  rec.split_dim = 4;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_glu(&rec, sizeof(rec), &node)), testing::ExitedWithCode(233),
              "nodechip_glu: Assertion \"split_dim >= 0 && split_dim <= 3\" failed");
  // One n and one h row that still do not fit.
  EXPECT_EXIT(IN_CHILD(nodechip_glu(kA, kOut, 1, 64, 1, 70000, 1, DT_FP32)),
              testing::ExitedWithCode(233),
              "tensor is too large for glu\n.*nodechip_glu: Assertion \"false\" failed");
}

// ---- table lookup ----

struct LutCase {
  const char* name;
  std::vector<int> shape;
  // In the script's reading 0 is FP32, 1 FP16, 2 INT8, 3 UINT8, 4 INT16 and 5 UINT16. These codes
  // go into the record, whereas nodechip_lut takes data_type_t values when called directly.
  int in_type, table_type, out_type;  // compiler codes
  int table_len;
};

// Besides the looked-up values, the script checks the number of GDMA commands: one for the table
// and two per section. For 143360 UINT8 indices, eu is 64 and m is 16, so cols is min(35, 15) * 64
// = 960; a section holds 64 * 960 = 61440 indices, which makes k = 3 and 7 commands. With 100
// indices the lower bound of 2 applies and one section gives 3 commands.
const char kLutOracle[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 2: np.uint8, 3: np.uint8, 4: np.uint16, 5: np.uint16}
EU = {2: 64, 3: 64, 4: 32, 5: 32}
def widen(raw, code):
    if code == 0: return raw.view(np.float32).astype(np.float64)
    if code == 1: return raw.view(np.float16).astype(np.float64)
    return raw.view({2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16}[code]).astype(np.float64)
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    idx = rd(d, 'in.raw', RAWT[p['in']]).astype(np.int64)   # indices read unsigned
    table = widen(rd(d, 'table.raw', RAWT[p['table']]), p['table'])
    want = table[idx]
    got = widen(rd(d, 'got.raw', RAWT[p['out']]), p['out'])
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d (index %d): got %r want %r' % (name, bad.sum(), bad.size, i, idx[i], got[i], want[i]))
    eu = EU[p['in']]
    m = 0x10000 // (64 * eu)
    cols = max(2, min(idx.size // (64 * eu), m - 1)) * eu
    k = -(-idx.size // (64 * cols))
    if p['gdma'] != 1 + 2 * k:
        fails.append('%s: %d GDMA commands, want %d for %d sections and the table' % (name, p['gdma'], 1 + 2 * k, k))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Bytes per element for a type code. Any code other than 0, 2 and 3 counts as two bytes wide.
int lut_raw_size(int code) { return code == 0 ? 4 : code == 2 || code == 3 ? 1 : 2; }

// clang-format off
TEST_F(GlobalArith, LutMatchesNumpy) {
  REQUIRE_NUMPY();
  const LutCase cases[] = {
      // name                                          shape              in  table out  len
      {"100 UINT8 indices: one section in one lane",   {100},              3,  0,    0,   256},
      {"INT8 indices read unsigned, INT8 table",       {3, 65, 17, 9},     2,  2,    2,   256},
      {"UINT8 into FP32 over many sections",           {2, 64, 16, 70},    3,  0,    0,   256},
      {"UINT16 indices, FP16 table of 3000",           {7, 999},           5,  1,    1,   3000},
      {"UINT8 indices, FP32 table cast to FP16",       {1, 2, 3, 4, 5},    3,  0,    1,   200},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1080);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const LutCase& c = cases[i];
    size_t count = 1;
    for (int e : c.shape) count *= static_cast<size_t>(e);
    const int is = lut_raw_size(c.in_type), ts = lut_raw_size(c.table_type), os = lut_raw_size(c.out_type);
    std::vector<uint8_t> in(count * is), table(size_t(c.table_len) * ts);
    for (size_t k = 0; k < count; ++k) {
      // Indices stay below table_len, and no 8-bit case has more than 256 entries, so each index
      // fits its type. For INT8 the byte 0xFF means entry 255, not -1.
      const uint32_t idx = static_cast<uint32_t>(rng() % c.table_len);
      std::memcpy(&in[k * is], &idx, is);
    }
    for (int k = 0; k < c.table_len; ++k) {
      uint32_t r = static_cast<uint32_t>(rng());
      // The values run from -2 to 2 in steps of 1 / 64, so the case that casts FP32 entries to
      // FP16 can also be compared exactly. Integer tables take the low bytes of r as they are.
      if (c.table_type == 0 || c.table_type == 1)  // k / 64: exact in FP16 and FP32
        r = raw_of(static_cast<float>(static_cast<int>(r % 257) - 128) / 64.f,
                   global_kernel_test::prec(c.table_type));
      std::memcpy(&table[k * ts], &r, ts);
    }
    const uint64_t table_addr = kB + 0x200000;
    std::memcpy(tpu_global_mem_addr(kA), in.data(), in.size());
    std::memcpy(tpu_global_mem_addr(table_addr), table.data(), table.size());
    // The 64 bytes beyond the output are a guard zone, checked after the call.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, count * os + 64);
    std::vector<uint8_t> rec(88, 0);
    // Writes as many bytes as the argument's type has, so the int32_t casts below matter: passing
    // a size_t would overwrite the field that follows.
    auto put = [&](size_t off, auto v) { std::memcpy(&rec[off], &v, sizeof(v)); };
    put(0, kA);
    put(8, table_addr);
    put(16, kOut);
    // The extents start at byte 28 and the rank is at byte 60, which leaves room for eight
    // dimensions of four bytes.
    for (size_t k = 0; k < c.shape.size(); ++k) put(28 + 4 * k, int32_t(c.shape[k]));
    put(60, int32_t(c.shape.size()));
    put(64, int32_t(c.table_len));
    put(68, int32_t(c.in_type));
    put(72, int32_t(c.table_type));
    put(76, int32_t(c.out_type));
    // Starts at zero so that the GDMA count handed to the script covers this call alone.
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_lut(rec.data(), 88, &node)) << c.name;
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[count * os + k]) << "written past the output: " << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    dir.write(cd + "table.raw", table);
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * os));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "in " + std::to_string(c.in_type) + "\ntable " + std::to_string(c.table_type) +
                   "\nout " + std::to_string(c.out_type) + "\ngdma " + std::to_string(node.gdma_cmd_id) + "\n");
  }
  ASSERT_TRUE(dir.run(kLutOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalArith, LutRefusals) {
  // A small valid shape for both refusals, so that the table length and the index type are what is
  // refused. At four bytes per entry, 8193 entries take 32772 bytes, four more than 32 KiB.
  const int32_t shape[2] = {3, 5};
  // A table past its two banks would overwrite the lookup's work area.
  EXPECT_EXIT(IN_CHILD(nodechip_lut(kA, kB, kOut, shape, 2, 8193, DT_UINT16, DT_FP32, DT_FP32)),
              testing::ExitedWithCode(233), "nodechip_lut: Assertion \"table_len > 0 &&");
  // The table length of 256 is acceptable here; the FP32 index type is what must be turned down.
  EXPECT_EXIT(IN_CHILD(nodechip_lut(kA, kB, kOut, shape, 2, 256, DT_FP32, DT_FP32, DT_FP32)),
              testing::ExitedWithCode(233), "not supported data type for lut");
}

}  // namespace
