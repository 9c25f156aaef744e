// Fully connected layers through backend_api_fc_global on the C model
// against a float64 numpy product, and the entry's fatal paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// Checks fully connected, batched and general matrix products on the C model, along with the slice
// planners behind them. Most tests follow one path: random operands go into global memory at
// 256-byte aligned addresses, the kernel runs, raw data and shapes go into one directory per case,
// and a Python oracle run once at the end writes mismatches to fails.txt. Floating-point results
// are compared within a bound scaled by the operands' magnitudes, integer results exactly. The
// planner tests hand over one text file of inputs and plans instead, and the fatal-path tests
// expect a child process to exit with a given status and message.
extern "C" int backend_api_batch_matmul_global(const void* param, int param_size,
                                               const local_tensor_spec* in,
                                               const local_tensor_spec* out, cmd_id_node* node);
extern "C" int backend_api_fc_global(const void* param, int param_size, const local_tensor_spec* in,
                                     const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// limit works apart from relu: a positive limit clamps from above even when relu is 0, and 0 means
// no clamp. The bias has no type of its own, since it is stored in L_type.
struct FcCase {
  const char* name;
  int M, K, N, transpose, has_bias, relu;
  float limit;
  int L_type, R_type, Y_type;
  bool stored_shape = false;  // a transposed weight described as stored, (N, K)
};

// Clearing the record first leaves the quantisation fields at zero, which selects the
// floating-point path. The fatal-path test sets is_asym on top of this.
fc_global_spec_t fc_record(const FcCase& c) {
  fc_global_spec_t r;
  std::memset(&r, 0, sizeof(r));
  r.transpose = c.transpose;
  r.has_bias = c.has_bias;
  r.if_relu = c.relu;
  r.relu_limit = c.limit;
  return r;
}

// The error bound scales with |L| x |R| + |b| instead of the result, so a sum that cancels to
// nearly zero is not held to an impossible precision. With a magnitude of 100 the bound is about
// 0.0002 for FP32 output, 0.098 for FP16 and 0.78 for BF16. ReLU comes before the clamp, and R is
// read in its logical (K, N) order even when the kernel got it transposed.
const char kOracle[] = R"PY(
def widen_raw(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    M, K, N = p['M'], p['K'], p['N']
    L = rd(d, 'L.f32', np.float32).astype(np.float64).reshape(M, K)
    R = rd(d, 'R.f32', np.float32).astype(np.float64).reshape(K, N)
    b = rd(d, 'b.f32', np.float32).astype(np.float64) if p['has_bias'] else np.zeros(N)
    want = L @ R + b
    mag = abs(L) @ abs(R) + abs(b)
    if p['relu']:
        want = np.maximum(want, 0)
    if p['limit_x1000'] > 0:
        want = np.minimum(want, p['limit_x1000'] / 1000.0)
    yt = p['Y_type']
    got = widen_raw(rd(d, 'got.raw', np.uint32 if yt == 0 else np.uint16), yt).reshape(M, N)
    rtol = 2.0 ** -19 + (0 if yt == 0 else (2.0 ** -10 if yt == 1 else 2.0 ** -7))
    bad = np.abs(got - want) > rtol * mag + 1e-30
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalFc : public OnCmodel {
 protected:
  void run_case(const OracleDir& dir, int index, const FcCase& c, std::mt19937& rng) {
    // The oracle reads these float32 values while the kernel reads them converted to the case's
    // types. The values therefore have to survive the conversion unchanged, or the rounding of the
    // inputs would count as kernel error.
    const std::vector<float> L = exact_values(rng, size_t(c.M) * c.K);
    const std::vector<float> R = exact_values(rng, size_t(c.K) * c.N);
    const std::vector<float> b = exact_values(rng, c.N);
    // The device copy of the weight: element (k, n) moves from k * N + n to n * K + k. With K = 33
    // and N = 17, element (1, 2) goes from 19 to 67. R itself stays in logical order for the
    // oracle.
    std::vector<float> Rdev = R;
    if (c.transpose)
      for (int k = 0; k < c.K; ++k)
        for (int n = 0; n < c.N; ++n) Rdev[size_t(n) * c.K + k] = R[size_t(k) * c.N + n];
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t la = tpu_global_mem_get_start_addr();
    const uint64_t ra = align(la + L.size() * esize(c.L_type));
    const uint64_t ba = align(ra + R.size() * esize(c.R_type));
    // Four bytes are reserved per bias value, enough for each of the types used, although a 16-bit
    // L_type fills only half of them.
    const uint64_t ya = align(ba + b.size() * 4);
    const size_t ycount = size_t(c.M) * c.N;
    // Checked before anything is written, because the largest shapes take megabytes and a write
    // past the modelled memory would damage the test process itself.
    ASSERT_LE(ya + ycount * esize(c.Y_type) - la, cmodel_get_global_mem_size(0));
    put_raw(la, L, c.L_type);
    put_raw(ra, Rdev, c.R_type);
    put_raw(ba, b, c.L_type);  // the bias is read in L's type
    // Output elements the kernel skips keep this pattern and fail the comparison, instead of
    // passing with results left by an earlier case.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * esize(c.Y_type));
    const fc_global_spec_t rec = fc_record(c);
    // The weight's shape is recorded as (K, N) whether or not it is stored
    // transposed, unless the case describes it as stored.
    const bool nk = c.transpose && c.stored_shape;
    const local_tensor_spec in[3] = {tensor(la, c.L_type, {c.M, c.K}),
                                     tensor(ra, c.R_type, {nk ? c.N : c.K, nk ? c.K : c.N}),
                                     tensor(ba, c.L_type)};
    // The output shape is (M, N) whichever way the weight is stored.
    const local_tensor_spec out[1] = {tensor(ya, c.Y_type, {c.M, c.N})};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_fc_global(&rec, sizeof(rec), in, out, &node)) << c.name;

    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "L.f32", L);
    dir.write(cd + "R.f32", R);
    dir.write(cd + "b.f32", b);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * esize(c.Y_type)));
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The parameter file holds integers, so the limit travels in thousandths: 0.25 is written as
    // 250 and divided by 1000 in the script. A limit finer than 0.001 would be cut off here.
    const std::pair<const char*, int> kv[] = {
        {"M", c.M},          {"K", c.K},
        {"N", c.N},          {"has_bias", c.has_bias},
        {"relu", c.relu},    {"limit_x1000", int(c.limit * 1000)},
        {"Y_type", c.Y_type}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
};

// clang-format off
TEST_F(GlobalFc, FloatProductsMatchNumpy) {
  REQUIRE_NUMPY();
  // The shapes are picked around the slicing: K = 3000, N = 2100 or M = 300 go beyond one slice,
  // while the small 16-bit products fit the batch-matmul route. Changing an extent can move a case
  // onto another route and leave its name untrue.
  const FcCase cases[] = {
      // name                                   M     K    N  tr bias relu limit  L     R     Y
      {"bias and relu",                         3,   20,  40, 0, 1, 1, 0.f,  kF32, kF32, kF32},
      {"transposed weight, clamp, no bias",     5,   33,  17, 1, 0, 0, 2.f,  kF32, kF32, kF32},
      {"K over several slices",                 5, 3000,  70, 0, 1, 0, 0.f,  kF32, kF32, kF32},
      {"K over several slices, transposed",     2, 2500,  90, 1, 1, 1, 0.f,  kF32, kF32, kF32},
      {"N and K over several slices",         200,  300, 2100, 0, 1, 0, 0.f, kF32, kF32, kF32},
      {"M over two slices",                   300,   64, 600, 0, 1, 0, 0.f,  kF32, kF32, kF32},
      {"FP16 through FP32 into FP16",           1,   40, 600, 0, 1, 1, 3.f,  kF16, kF16, kF16},
      {"BF16 into FP32, transposed",            5,   70,  33, 1, 1, 0, 0.f,  kBF16, kBF16, kF32},
      {"FP16 through batch matmul, bias",       3,   40,  50, 0, 1, 0, 0.f,  kF16, kF16, kF16},
      {"BF16 through batch matmul, transposed", 3,   40,  50, 1, 1, 0, 0.f,  kBF16, kBF16, kBF16},
      // Shapes the batch-matmul kernel would take, but it has no ReLU or clamp.
      {"FP16 with ReLU where batch matmul is cheaper", 3, 40, 50, 0, 1, 1, 0.f, kF16, kF16, kF16},
      {"BF16 with a clamp where batch matmul is cheaper", 3, 40, 50, 1, 0, 0, 0.25f, kBF16, kBF16,
       kBF16},
      // K comes from the input rows, not from the weight's leading extent.
      {"transposed weight described as stored",  5,   33,  17, 1, 1, 1, 0.f,  kF32, kF32, kF32, true},
      {"FP16 transposed weight described as stored", 3, 40, 50, 1, 1, 0, 0.f, kF16, kF16, kF16,
       true},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The engine runs on from case to case, so a new case at the end of the table leaves the data of
  // the earlier ones as it was.
  std::mt19937 rng(109);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    run_case(dir, static_cast<int>(i), cases[i], rng);
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalFc, FatalPathsNameTheirCause) {
  // message is a regular expression matched against the child's error output, so its special
  // characters have meaning. The name inside fc stays empty; failures are reported with the outer
  // name.
  struct Fatal {
    const char* name;
    FcCase fc;
    int is_asym, status;
    const char* message;
  };
  const Fatal cases[] = {
      {"INT8 weight of 41 rows for 40 input columns", {"", 3, 40, 50, 0, 0, 0, 0.f, 2, 2, 6}, 0, 233,
       "input columns 40 do not match the weight's first dimension 41.*api_fc_global: Assertion \"the input's columns equal the weight's K\" failed"},
      {"FP32 input with an FP16 weight", {"", 3, 40, 50, 0, 0, 0, 0.f, kF32, kF16, kF32}, 0, 233,
       "general_matmul: Assertion \"R_dtype == DT_FP32 && Y_dtype == DT_FP32\" failed"},
      {"FP16 input with a BF16 weight", {"", 1, 40, 600, 0, 0, 0, 0.f, kF16, kBF16, kF32}, 0, 233,
       "general_matmul: Assertion \"R_dtype == L_dtype\" failed"},
  };
  // No operand data is prepared and all tensors share one address, because these calls are
  // expected to end in a failed check and no product is compared. The second shape adds one row
  // for an INT8 input: K = 40 is declared as 41 rows, which is the mismatch the first case wants.
  // The two floating-point cases keep 40 rows and fail on their types.
  for (const Fatal& f : cases) {
    fc_global_spec_t rec = fc_record(f.fc);
    rec.is_asym = f.is_asym;
    const uint64_t base = tpu_global_mem_get_start_addr();
    // The third input is the weight zero points of the asymmetric case.
    const local_tensor_spec in[3] = {tensor(base, f.fc.L_type, {f.fc.M, f.fc.K}),
                                     tensor(base, f.fc.R_type, {f.fc.K + (f.fc.L_type == 2), f.fc.N}),
                                     tensor(base, 2, {f.fc.N})};
    const local_tensor_spec out[1] = {tensor(base, f.fc.Y_type)};
    cmd_id_node node{};
    // The call runs in a child process, since a failed check ends the process. The parent survives
    // to look at the exit status and message and to go on with the next case.
    EXPECT_EXIT(IN_CHILD(backend_api_fc_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}
// clang-format on

// FP32 batch matmul: broadcast batches, a transposed right operand, the bias
// added to every product, against numpy's broadcasting matmul.
const char kBatchOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    name = open(os.path.join(d, 'name.txt')).read()
    sh = [list(map(int, l.split())) for l in open(os.path.join(d, 'shapes.txt'))]
    L = rd(d, 'L.f32', np.float32).astype(np.float64).reshape(sh[0])
    R = rd(d, 'R.f32', np.float32).astype(np.float64).reshape(sh[1])
    b = rd(d, 'b.f32', np.float32).astype(np.float64)
    if sh[2][0]:
        R = np.swapaxes(R, -1, -2)
    want = np.matmul(L, R)
    mag = np.matmul(abs(L), abs(R))
    if sh[2][1]:
        want = want + b
        mag = mag + abs(b)
    got = rd(d, 'got.f32', np.float32).astype(np.float64)
    if got.size != want.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, want.size))
        continue
    got = got.reshape(want.shape)
    bad = np.abs(got - want) > 2.0 ** -19 * mag + 1e-30
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s' % (name, bad.sum(), bad.size, np.argwhere(bad)[0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct BmmCase {
  const char* name;
  std::vector<int> L, R;  // shapes as stored (R transposed when R_trans)
  int R_trans, has_bias;
};

// The number of elements of a shape; an empty shape counts as one. For {3, 1, 4, 5} it is 60.
size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int d : s) v *= static_cast<size_t>(d);
  return v;
}

// An 8-bit product without bias and with a constant zero point hands the
// entry its two operands only: nothing past them is read (the sanitized
// suite sees any such read), and the 32-bit sums are L x (R - zp).
TEST_F(GlobalFc, Int8BatchMatmulWithoutBiasReadsOnlyItsOperands) {
  constexpr int kI8 = 2, kI32 = 6;
  const int M = 3, K = 5, N = 4, zp = 3;
  std::mt19937 rng(112);
  std::uniform_int_distribution<int> v(-128, 127);
  std::vector<int8_t> L(M * K), R(K * N);
  for (auto& x : L) x = static_cast<int8_t>(v(rng));
  for (auto& x : R) x = static_cast<int8_t>(v(rng));
  // L takes 15 bytes and R 20, so a fixed step of 256 keeps the three areas apart. Larger extents
  // would need the rounding the other tests use.
  const uint64_t la = tpu_global_mem_get_start_addr(), ra = la + 256, ya = ra + 256;
  std::memcpy(tpu_global_mem_addr(la), L.data(), L.size());
  std::memcpy(tpu_global_mem_addr(ra), R.data(), R.size());
  std::memset(tpu_global_mem_addr(ya), 0xEE, M * N * 4);
  batch_matmul_common_spec_t rec;
  std::memset(&rec, 0, sizeof(rec));
  // The output type has to be set: left at zero it would ask for FP32.
  rec.output_dtype = kI32;
  rec.R_zp_is_const = 1;
  rec.R_zp_const_val = zp;
  rec.requant_mode = -1;  // the 32-bit sums themselves
  // Exactly the two operands, on the heap.
  std::unique_ptr<local_tensor_spec[]> in(
      new local_tensor_spec[2]{tensor(la, kI8, {M, K}), tensor(ra, kI8, {K, N})});
  const local_tensor_spec out[1] = {tensor(ya, kI32, {M, N})};
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_batch_matmul_global(&rec, sizeof(rec), in.get(), out, &node));
  const auto* y = static_cast<const int32_t*>(tpu_global_mem_addr(ya));
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      int64_t want = 0;
      // The zero point is subtracted from R before the product, in 64 bits. The largest magnitude
      // is 5 x 128 x 131 = 83840, so the expected value always fits the INT32 output and can be
      // compared directly.
      for (int k = 0; k < K; ++k) want += int64_t{L[m * K + k]} * (int64_t{R[k * N + n]} - zp);
      EXPECT_EQ(y[m * N + n], want) << m << "," << n;
    }
  }
}

TEST_F(GlobalFc, Fp32BatchMatmulMatchesNumpy) {
  REQUIRE_NUMPY();
  const BmmCase cases[] = {
      {"batches of L folded into rows, bias", {2, 3, 4, 5}, {5, 6}, 0, 1},
      {"one product per batch", {2, 4, 5}, {2, 5, 6}, 0, 0},
      {"broadcast batches, bias on every product", {3, 1, 4, 5}, {1, 2, 5, 6}, 0, 1},
      {"transposed right operand", {2, 4, 5}, {2, 6, 5}, 1, 1},
      {"K over several slices", {2, 3, 3000}, {2, 3000, 20}, 0, 0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(110);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const BmmCase& c = cases[i];
    // The output has as many dimensions as the longer operand; the shorter shape is lined up with
    // it from the right.
    const int D = static_cast<int>(std::max(c.L.size(), c.R.size()));
    std::vector<int> y(D);
    for (int k = 0; k < D - 2; ++k) {
      const int lk = k - (D - static_cast<int>(c.L.size()));
      const int rk = k - (D - static_cast<int>(c.R.size()));
      // A negative index means that the operand lacks this leading dimension, which then counts as
      // 1. Taking the larger extent is enough because the two are equal or one of them is 1. {3,
      // 1, 4, 5} with {1, 2, 5, 6} gives batches 3 x 2, and {2, 3, 4, 5} with {5, 6} gives 2 x 3.
      y[k] = std::max(lk >= 0 ? c.L[lk] : 1, rk >= 0 ? c.R[rk] : 1);
    }
    y[D - 2] = c.L[c.L.size() - 2];
    // A transposed right operand is stored as (N, K), so N is its second to last extent: {2, 6, 5}
    // gives 6 columns. The rows come straight from L, as this test has no transposed left operand.
    y[D - 1] = c.R_trans ? c.R[c.R.size() - 2] : c.R.back();
    // The bias has one value per output column, so its length follows from the output shape and
    // must be computed after it.
    const std::vector<float> L = exact_values(rng, volume(c.L)), R = exact_values(rng, volume(c.R)),
                             b = exact_values(rng, y[D - 1]);
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t la = tpu_global_mem_get_start_addr(), ra = align(la + L.size() * 4),
                   ba = align(ra + R.size() * 4), ya = align(ba + b.size() * 4);
    put_raw(la, L, kF32);
    put_raw(ra, R, kF32);
    put_raw(ba, b, kF32);
    std::memset(tpu_global_mem_addr(ya), 0xEE, volume(y) * 4);
    batch_matmul_common_spec_t rec;
    // output_dtype stays zero here, which is the code of FP32, the type both operands have.
    std::memset(&rec, 0, sizeof(rec));
    rec.R_trans = c.R_trans;
    rec.has_bias = static_cast<uint8_t>(c.has_bias);
    // The bias tensor is present in all cases, and has_bias tells the kernel and the oracle
    // whether to add it.
    const local_tensor_spec in[3] = {tensor(la, kF32, c.L), tensor(ra, kF32, c.R),
                                     tensor(ba, kF32)};
    const local_tensor_spec out[1] = {tensor(ya, kF32, y)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_batch_matmul_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "L.f32", L);
    dir.write(cd + "R.f32", R);
    dir.write(cd + "b.f32", b);
    const auto* yp = static_cast<const float*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.f32", std::vector<float>(yp, yp + volume(y)));
    auto line = [](const std::vector<int>& v) {
      std::string t;
      for (int d : v) t += std::to_string(d) + " ";
      return t + "\n";
    };
    // Three lines in a fixed order: the shape of L, the shape of R, then the two flags. The oracle
    // finds them by position.
    dir.write_text(cd + "shapes.txt", line(c.L) + line(c.R) + line({c.R_trans, c.has_bias}));
    dir.write_text(cd + "name.txt", c.name);
  }
  ASSERT_TRUE(dir.run(kBatchOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Operands are brought to logical (rows, K) and (K, columns) form before multiplying, and the
// result is brought back to its stored form afterwards. The bias has to be added in between, while
// the last axis still holds the N columns; added after the final swap it would run along the wrong
// axis. When both operands are transposed the product is stored as (N, M). The error bound depends
// on the output type only: 2^-19 for FP32, 2^-10 for FP16 and 2^-7 for BF16.
const char kBatch16Oracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    name = open(os.path.join(d, 'name.txt')).read()
    sh = [list(map(int, l.split())) for l in open(os.path.join(d, 'shapes.txt'))]
    Lt, Rt, hb, hasb, code, ycode = sh[2]
    L = widen16(rd(d, 'L.raw', np.uint16), code).reshape(sh[0])
    R = widen16(rd(d, 'R.raw', np.uint16), code).reshape(sh[1])
    if hb:
        # (..., rows, H, cols) -> (..., H, rows, cols)
        L = np.swapaxes(L, -2, -3)
        R = np.swapaxes(R, -2, -3)
    if Lt:
        L = np.swapaxes(L, -1, -2)
    if Rt:
        R = np.swapaxes(R, -1, -2)
    want = np.matmul(L, R)
    mag = np.matmul(abs(L), abs(R))
    if hasb:
        b = widen16(rd(d, 'b.raw', np.uint16 if ycode else np.uint32), ycode)
        # one value per column of the logical product (per stored row
        # when the product is stored transposed)
        want = want + b
        mag = mag + abs(b)
    if Lt and Rt:
        # both transposed: the product is stored transposed
        want = np.swapaxes(want, -1, -2)
        mag = np.swapaxes(mag, -1, -2)
    if hb:
        want = np.swapaxes(want, -2, -3)
        mag = np.swapaxes(mag, -2, -3)
    got = widen16(rd(d, 'got.raw', np.uint16 if ycode else np.uint32), ycode)
    if got.size != want.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, want.size))
        continue
    got = got.reshape(want.shape)
    eps = {0: 2.0 ** -19, 1: 2.0 ** -10, 8: 2.0 ** -7}[ycode]
    bad = np.abs(got - want) > eps * mag + 1e-30
    if bad.any():
        i = tuple(np.argwhere(bad)[0])
        fails.append('%s: %d of %d differ, first at %s: %r vs %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// FP16 and BF16 batch products through the tiled three-stage kernel.
TEST_F(GlobalFc, HalfBatchMatmulMatchesNumpy) {
  REQUIRE_NUMPY();
  // code is the type of both operands, ycode that of the output and of the bias. With hdim set the
  // shapes read (batch, rows, H, columns), and H acts as one more batch dimension.
  struct Case {
    const char* name;
    std::vector<int> L, R;  // as stored
    int L_trans, R_trans, hdim, has_bias, code, ycode;
  };
  // The table covers broadcasting, the supported transpositions and K long enough to be cut. A
  // left transpose appears only together with a right one, because the kernel refuses it alone, as
  // the refusal test below checks.
  const Case cases[] = {
      {"FP16, shared left operand over three batches",
       {1, 64, 32},
       {3, 32, 16},
       0,
       0,
       0,
       0,
       kF16,
       kF16},
      {"BF16 with bias", {2, 5, 7}, {2, 7, 9}, 0, 0, 0, 1, kBF16, kBF16},
      {"FP16 to FP32 with bias", {2, 70, 40}, {40, 33}, 0, 0, 0, 1, kF16, kF32},
      {"FP16 broadcast batches", {3, 1, 4, 6}, {1, 2, 6, 5}, 0, 0, 0, 0, kF16, kF16},
      {"FP16 right transposed with bias", {2, 9, 12}, {2, 10, 12}, 0, 1, 0, 1, kF16, kF16},
      {"BF16 both transposed with bias", {2, 12, 9}, {2, 10, 12}, 1, 1, 0, 1, kBF16, kBF16},
      {"FP16 both transposed, N past 64 lanes", {1, 16, 9}, {1, 70, 16}, 1, 1, 0, 1, kF16, kF32},
      {"FP16 h dimension as batch", {2, 5, 3, 6}, {2, 6, 3, 4}, 0, 0, 1, 0, kF16, kF16},
      {"FP16 long K in one slice", {1, 3, 3000}, {3000, 20}, 0, 0, 0, 1, kF16, kF32},
      {"FP16 K over several slices", {1, 2, 20000}, {20000, 8}, 0, 0, 0, 1, kF16, kF16},
      {"BF16 K over several slices into FP32", {2, 2, 20000}, {20000, 8}, 0, 0, 0, 1, kBF16, kF32},
      {"FP16 many rows and columns", {1, 200, 64}, {64, 600}, 0, 0, 0, 1, kF16, kF16},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1102);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const int D = static_cast<int>(std::max(c.L.size(), c.R.size()));
    const int Ld = static_cast<int>(c.L.size()), Rd = static_cast<int>(c.R.size());
    std::vector<int> y(D);
    // The number of trailing dimensions that take no part in broadcasting: rows and columns, plus
    // the H between them when it is treated as batch.
    const int mb = c.hdim ? 3 : 2;
    for (int k = 0; k < D - mb; ++k) {
      const int lk = k - (D - Ld), rk = k - (D - Rd);
      y[k] = std::max(lk >= 0 ? c.L[lk] : 1, rk >= 0 ? c.R[rk] : 1);
    }
    // M is the row count of the logical product. For {2, 5, 3, 6} with hdim set, Ld - mb = 1 picks
    // 5; for {2, 12, 9} stored transposed it is the last extent, 9.
    const int M = c.L_trans ? c.L[Ld - 1] : c.L[Ld - mb + (c.hdim ? 0 : 0)];
    const int N = c.R_trans ? c.R[Rd - mb] : c.R[Rd - 1];
    // H keeps its place between rows and columns in the output. {2, 5, 3, 6} with {2, 6, 3, 4}
    // gives {2, 5, 3, 4}.
    if (c.hdim) {
      y[D - 3] = M;
      y[D - 2] = c.L[Ld - 2];
      y[D - 1] = N;
    } else if (c.L_trans) {
      // With both operands transposed the product is stored as (N, M). {2, 12, 9} with {2, 10, 12}
      // has M = 9 and N = 10, so the output is {2, 10, 9}.
      y[D - 2] = N;
      y[D - 1] = M;
    } else {
      y[D - 2] = M;
      y[D - 1] = N;
    }
    const std::vector<float> L = exact_values(rng, volume(c.L)), R = exact_values(rng, volume(c.R)),
                             b = exact_values(rng, N);
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    // Operands take two bytes per value in each case here. The bias gets four, because it follows
    // the output type, which may be FP32.
    const uint64_t la = tpu_global_mem_get_start_addr(), ra = align(la + L.size() * 2),
                   ba = align(ra + R.size() * 2), ya = align(ba + b.size() * 4);
    put_raw(la, L, c.code);
    put_raw(ra, R, c.code);
    // The bias is stored in the output type here, unlike the fully connected entry, which reads it
    // in the type of L.
    put_raw(ba, b, c.ycode);
    const size_t ybytes = volume(y) * esize(c.ycode);
    std::memset(tpu_global_mem_addr(ya), 0xEE, ybytes);
    batch_matmul_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.output_dtype = c.ycode;
    rec.L_trans = c.L_trans;
    rec.R_trans = c.R_trans;
    rec.treat_h_as_batch = static_cast<uint8_t>(c.hdim);
    rec.has_bias = static_cast<uint8_t>(c.has_bias);
    const local_tensor_spec in[3] = {tensor(la, c.code, c.L), tensor(ra, c.code, c.R),
                                     tensor(ba, c.ycode)};
    const local_tensor_spec out[1] = {tensor(ya, c.ycode, y)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_batch_matmul_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Operands are saved as they lie in global memory, so the oracle widens the same 16-bit
    // patterns the kernel was given. This happens after the call and so counts on the kernel
    // leaving its inputs untouched.
    auto raw_file = [&](const std::string& f, uint64_t addr, size_t bytes) {
      const auto* p = static_cast<const char*>(tpu_global_mem_addr(addr));
      dir.write(cd + f, std::vector<char>(p, p + bytes));
    };
    raw_file("L.raw", la, L.size() * 2);
    raw_file("R.raw", ra, R.size() * 2);
    // Saved even when has_bias is 0; the oracle then does not open the file.
    raw_file("b.raw", ba, b.size() * esize(c.ycode));
    raw_file("got.raw", ya, ybytes);
    auto line = [](const std::vector<int>& v) {
      std::string t;
      for (int d : v) t += std::to_string(d) + " ";
      return t + "\n";
    };
    // The six flags are unpacked by position in the script, so their order must stay the same on
    // both sides.
    dir.write_text(
        cd + "shapes.txt",
        line(c.L) + line(c.R) + line({c.L_trans, c.R_trans, c.hdim, c.has_bias, c.code, c.ycode}));
    dir.write_text(cd + "name.txt", c.name);
  }
  // The script needs widen16, which the text put in front of it supplies. It turns raw values into
  // floating point according to the type code.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kBatch16Oracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The zero point is taken off R before the product, and it is one value per output column unless
// declared constant. Requantisation rounds the magnitude and puts the sign back, so positive and
// negative ties behave alike. A product of 10 shifted by 2 is 2.5: half away from zero gives 3,
// half to even gives 2; for -10 it is -3 and -2. The shift has to be negative, since half is 1 <<
// (s - 1). The offset is added after rounding and before the 8-bit saturation.
const char kBatch8Oracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    name = open(os.path.join(d, 'name.txt')).read()
    sh = [list(map(int, l.split())) for l in open(os.path.join(d, 'shapes.txt'))]
    Lt, Rt, hasb, lsigned, rsigned, zpc, zpv = sh[2]
    L = rd(d, 'L.raw', np.int8 if lsigned else np.uint8).astype(np.int64).reshape(sh[0])
    R = rd(d, 'R.raw', np.int8 if rsigned else np.uint8).astype(np.int64).reshape(sh[1])
    if Lt:
        L = np.swapaxes(L, -1, -2)
    if Rt:
        R = np.swapaxes(R, -1, -2)
    N = R.shape[-1]
    zp = np.full(N, zpv) if zpc else rd(d, 'zp.raw', np.int8 if rsigned else np.uint8).astype(np.int64)
    want = np.matmul(L, R - zp)
    if hasb:
        want = want + rd(d, 'b.raw', np.int32).astype(np.int64)
    if Lt and Rt:
        want = np.swapaxes(want, -1, -2)
    ytype = np.int32
    if len(sh) > 3:
        # Requantisation: the 64-bit product with the multiplier, shifted
        # right with rounding, saturated to 32 bits, plus the offset,
        # saturated to the 8-bit output.
        mode, mul, shift, offset, rm, ysigned = sh[3]
        v = want * mul
        s = -shift
        q = np.abs(v) >> s
        rem = np.abs(v) - (q << s)
        half = 1 << (s - 1)
        if rm == 0:    # half away from zero
            q = q + (rem >= half)
        else:          # half to even
            q = q + ((rem > half) | ((rem == half) & (q % 2 == 1)))
        v = np.sign(v) * q
        v = np.clip(np.clip(v, -2**31, 2**31 - 1) + offset, -2**31, 2**31 - 1)
        want = np.clip(v, -128, 127) if ysigned else np.clip(v, 0, 255)
        ytype = np.int8 if ysigned else np.uint8
    got = rd(d, 'got.raw', ytype).astype(np.int64)
    if got.size != want.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, want.size))
        continue
    got = got.reshape(want.shape)
    bad = got != want
    if bad.any():
        i = tuple(np.argwhere(bad)[0])
        fails.append('%s: %d of %d differ, first at %s: %d vs %d' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// 8-bit batch products with a right zero point, kept as 32-bit sums,
// against exact int64 numpy products.
TEST_F(GlobalFc, EightBitBatchMatmulMatchesInt64Numpy) {
  REQUIRE_NUMPY();
  // The defaults describe a case that keeps its 32-bit sums, so such rows can stop after zp_val. A
  // requantised row has to give all six trailing values, including an 8-bit Y_code.
  struct Case {
    const char* name;
    std::vector<int> L, R;  // as stored
    int L_trans, R_trans, has_bias, L_code, R_code, zp_const, zp_val;
    // Requantisation to an 8-bit output (mode -1: the 32-bit sums).
    int requant = -1, multiplier = 0, shift = 0, offset = 0, round = 0, Y_code = 6;
  };
  // clang-format off
  const Case cases[] = {
      {"INT8 by INT8, constant zero point, bias", {2, 5, 7}, {2, 7, 9}, 0, 0, 1, 2, 2, 1, 3},
      {"UINT8 by INT8, per-channel zero points", {1, 70, 40}, {3, 40, 33}, 0, 0, 1, 3, 2, 0, 0},
      {"INT8 by UINT8, right transposed", {2, 9, 12}, {2, 10, 12}, 0, 1, 1, 2, 3, 1, 100},
      {"both transposed, per-channel zero points", {2, 12, 9}, {2, 10, 12}, 1, 1, 1, 2, 2, 0, 0},
      {"K over several slices", {1, 2, 40000}, {40000, 8}, 0, 0, 1, 2, 2, 0, 0},
      {"batches broadcast dimension by dimension", {3, 1, 4, 6}, {1, 2, 6, 5}, 0, 0, 0, 2, 2, 1, -5},
      // ... then requant mode, multiplier, shift, offset, rounding code, Y type
      {"requantised to INT8, half away from zero", {2, 5, 40}, {2, 40, 9}, 0, 0, 1, 3, 2, 1, 7,
       2, 12345, -21, -3, 0, 2},
      {"requantised to UINT8, half to even, K over several slices", {1, 3, 40000}, {40000, 8},
       0, 0, 1, 2, 2, 0, 0, 2, 20000, -30, 100, 3, 3},
      // Single products shifted by 2: ties are frequent, each rounding shows.
      {"ties rounded half away from zero", {1, 30, 1}, {1, 1, 40}, 0, 0, 0, 2, 2, 1, 0,
       2, 1, -2, 0, 0, 2},
      {"ties rounded half to even", {1, 30, 1}, {1, 1, 40}, 0, 0, 0, 2, 2, 1, 0,
       2, 1, -2, 0, 3, 2},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1108);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const int Ld = static_cast<int>(c.L.size()), Rd = static_cast<int>(c.R.size());
    const int D = std::max(Ld, Rd);
    std::vector<int> y(D);
    for (int k = 0; k < D - 2; ++k) {
      // Both shapes are aligned at their last dimension: {40000, 8} beside {1, 2, 40000} gives rk
      // = -1 for the batch dimension, which then counts as 1.
      const int lk = k - (D - Ld), rk = k - (D - Rd);
      y[k] = std::max(lk >= 0 ? c.L[lk] : 1, rk >= 0 ? c.R[rk] : 1);
    }
    const int M = c.L_trans ? c.L[Ld - 1] : c.L[Ld - 2];
    const int N = c.R_trans ? c.R[Rd - 2] : c.R[Rd - 1];
    // The left flag alone decides the stored order, which holds because the rows that transpose L
    // transpose R as well. {2, 12, 9} with {2, 10, 12} is stored as {2, 10, 9}.
    y[D - 2] = c.L_trans ? N : M;
    y[D - 1] = c.L_trans ? M : N;
    // Zero points are drawn for each column even when the case uses a constant one. The oracle
    // then takes zp_val and ignores the file.
    std::vector<uint8_t> L(volume(c.L)), R(volume(c.R)), zp(N);
    std::vector<int32_t> b(N);
    // Raw bytes cover the full range of either 8-bit type; the codes in the tensor records decide
    // whether 200 is read as 200 or as -56.
    for (auto& v : L) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : R) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : zp) v = static_cast<uint8_t>(byte(rng));
    // The bias runs from -128000 to 127000 in steps of 1000, enough to shift the sums clearly
    // while staying far from the 32-bit limits.
    for (auto& v : b) v = byte(rng) * 1000 - 128000;
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t la = tpu_global_mem_get_start_addr(), ra = align(la + L.size()),
                   ba = align(ra + R.size()), za = align(ba + b.size() * 4),
                   ya = align(za + zp.size());
    std::memcpy(tpu_global_mem_addr(la), L.data(), L.size());
    std::memcpy(tpu_global_mem_addr(ra), R.data(), R.size());
    std::memcpy(tpu_global_mem_addr(ba), b.data(), b.size() * 4);
    std::memcpy(tpu_global_mem_addr(za), zp.data(), zp.size());
    const size_t ysize = c.Y_code == 6 ? 4 : 1;
    // The pattern covers the width of the declared output type: four bytes for the 32-bit sums,
    // one after requantisation.
    std::memset(tpu_global_mem_addr(ya), 0xEE, volume(y) * ysize);
    batch_matmul_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.output_dtype = c.Y_code;
    rec.L_trans = c.L_trans;
    rec.R_trans = c.R_trans;
    rec.has_bias = static_cast<uint8_t>(c.has_bias);
    // With a constant zero point the value comes from the record, otherwise the kernel takes one
    // per column from the fourth input.
    rec.R_zp_is_const = static_cast<uint8_t>(c.zp_const);
    rec.R_zp_const_val = c.zp_val;
    // For the multiplier 12345, shift -21 and offset -3, a sum of 10000 becomes 123450000, divided
    // by 2^21 is 58.87, rounds to 59 and ends as 56. The right shift is given as a negative number
    // here and the oracle turns the sign round.
    rec.requant_mode = c.requant;
    rec.mul_val = c.multiplier;
    rec.shift_val = c.shift;
    rec.offset_val = c.offset;
    rec.round_mode = c.round;
    // The order is fixed: operands, bias, zero points. The zero points carry the type of R, so
    // they are read with the same signedness as the weights they are subtracted from.
    const local_tensor_spec in[4] = {tensor(la, c.L_code, c.L), tensor(ra, c.R_code, c.R),
                                     tensor(ba, 6), tensor(za, c.R_code)};
    const local_tensor_spec out[1] = {tensor(ya, c.Y_code, y)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_batch_matmul_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    auto raw_file = [&](const std::string& f, uint64_t addr, size_t bytes) {
      const auto* p = static_cast<const char*>(tpu_global_mem_addr(addr));
      dir.write(cd + f, std::vector<char>(p, p + bytes));
    };
    raw_file("L.raw", la, L.size());
    raw_file("R.raw", ra, R.size());
    raw_file("b.raw", ba, b.size() * 4);
    raw_file("zp.raw", za, zp.size());
    raw_file("got.raw", ya, volume(y) * ysize);
    auto line = [](const std::vector<int>& v) {
      std::string t;
      for (int d : v) t += std::to_string(d) + " ";
      return t + "\n";
    };
    // The requantisation values form a fourth line that is written only when requantisation is on.
    // The oracle recognises such a case by the number of lines, so the line must not be written
    // for plain sums.
    dir.write_text(cd + "shapes.txt",
                   line(c.L) + line(c.R) +
                       line({c.L_trans, c.R_trans, c.has_bias, c.L_code == 2, c.R_code == 2,
                             c.zp_const, c.zp_val}) +
                       (c.requant < 0 ? std::string()
                                      : line({c.requant, c.multiplier, c.shift, c.offset, c.round,
                                              c.Y_code == 2})));
    dir.write_text(cd + "name.txt", c.name);
  }
  ASSERT_TRUE(dir.run(kBatch8Oracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The types arrive as data_type_t numbers, unlike the tensor record codes of the batch tests. The
// clamp comes after ReLU and is compared as a whole number, so a case needs an integral limit.
const char kIntMatmulOracle[] = R"PY(
kinds = {0: np.uint8, 1: np.int8, 6: np.uint16, 7: np.int16}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    name = open(os.path.join(d, 'name.txt')).read()
    M, K, N, Lt, Rt, Yt, trans, relu, limit = map(int, open(os.path.join(d, 'dims.txt')).read().split())
    L = rd(d, 'L.raw', kinds[Lt]).astype(np.int64).reshape(M, K)
    R = rd(d, 'R.raw', kinds[Rt]).astype(np.int64)
    R = R.reshape(N, K).T if trans else R.reshape(K, N)
    want = L @ R
    if relu:
        want = np.maximum(want, 0)
    if limit > 0:
        want = np.minimum(want, limit)
    got = rd(d, 'got.raw', np.int32 if Yt == 9 else np.uint32).astype(np.int64).reshape(M, N)
    bad = got != want
    if bad.any():
        i = tuple(np.argwhere(bad)[0])
        fails.append('%s: %d of %d differ, first at %s: %d vs %d' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Integer products of the matrix kernel keep exact 32-bit sums, also when
// K runs over several slices (each later slice multiplied apart and added).
TEST_F(GlobalFc, IntegerGeneralMatmulMatchesInt64Numpy) {
  REQUIRE_NUMPY();
  // trans says that R is stored as (N, K). A limit of 0 means no clamp.
  struct Case {
    const char* name;
    int M, K, N;
    data_type_t L, R, Y;
    bool trans, relu;
    float limit;
  };
  const Case cases[] = {
      {"INT8 by INT8", 3, 40, 50, DT_INT8, DT_INT8, DT_INT32, false, false, 0.f},
      {"UINT8 by UINT8 into UINT32", 5, 33, 70, DT_UINT8, DT_UINT8, DT_UINT32, false, false, 0.f},
      {"UINT8 by INT8, transposed, relu and clamp", 4, 70, 33, DT_UINT8, DT_INT8, DT_INT32, true,
       true, 20000.f},
      {"INT16 by INT16", 2, 30, 90, DT_INT16, DT_INT16, DT_INT32, false, false, 0.f},
      {"INT8, K over several slices", 40, 30000, 70, DT_INT8, DT_INT8, DT_INT32, false, false, 0.f},
      {"UINT16, K over several slices, transposed", 20, 20000, 40, DT_UINT16, DT_UINT16, DT_UINT32,
       true, false, 0.f},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1109);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const int lb = tpu_data_type_size(c.L), rb = tpu_data_type_size(c.R);
    // 16-bit values stay small enough that no sum leaves 32 bits.
    std::uniform_int_distribution<int> v(0, lb == 1 ? 255 : 511);
    // The size in bytes includes the element width. For the UINT16 case with K = 20000, a sum
    // averages about 255.5 x 255.5 x 20000 = 1.3e9, against a UINT32 range of 4.29e9.
    std::vector<uint8_t> L(size_t(c.M) * c.K * lb), R(size_t(c.K) * c.N * rb);
    auto fill = [&](std::vector<uint8_t>& buf, int bytes, bool sgn) {
      for (size_t k = 0; k < buf.size() / bytes; ++k) {
        // Signed 16-bit values are moved to -256 to 255 to get both signs. 8-bit values need no
        // shift, since the low byte of 0 to 255 already covers each bit pattern of either type.
        const int x = sgn && bytes == 2 ? v(rng) - 256 : v(rng);
        std::memcpy(&buf[k * bytes], &x, bytes);  // little-endian low bytes
      }
    };
    fill(L, lb, tpu_is_data_type_signed_int(c.L));
    fill(R, rb, tpu_is_data_type_signed_int(c.R));
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    // There is no bias area, because the call below passes address 0 for the bias and turns it
    // off.
    const uint64_t la = tpu_global_mem_get_start_addr(), ra = align(la + L.size()),
                   ya = align(ra + R.size());
    const size_t ybytes = size_t(c.M) * c.N * 4;
    ASSERT_LE(ya + ybytes - la, cmodel_get_global_mem_size(0));
    std::memcpy(tpu_global_mem_addr(la), L.data(), L.size());
    std::memcpy(tpu_global_mem_addr(ra), R.data(), R.size());
    std::memset(tpu_global_mem_addr(ya), 0xEE, ybytes);
    // The kernel is called directly, without a layer record, so shapes and types come as plain
    // arguments and nothing in between picks another route.
    general_matmul(la, ra, 0, ya, 1, c.M, c.K, c.N, c.trans, false, c.L, c.R, c.Y, c.relu, c.limit);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "L.raw", L);
    dir.write(cd + "R.raw", R);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ybytes));
    dir.write_text(cd + "name.txt", c.name);
    // Nine integers on one line, unpacked by position in the oracle: extents, types, then the
    // transpose, ReLU and clamp settings.
    dir.write_text(cd + "dims.txt", std::to_string(c.M) + " " + std::to_string(c.K) + " " +
                                        std::to_string(c.N) + " " + std::to_string(c.L) + " " +
                                        std::to_string(c.R) + " " + std::to_string(c.Y) + " " +
                                        std::to_string(c.trans) + " " + std::to_string(c.relu) +
                                        " " + std::to_string(int(c.limit)) + "\n");
  }
  ASSERT_TRUE(dir.run(kIntMatmulOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// What the FP32 road cannot compute ends with 233 instead of a wrong
// product; the tiled 16-bit product refuses a left operand transposed alone.
TEST_F(GlobalFc, BatchMatmulRefusalsNameTheirCause) {
  struct Fatal {
    const char* name;
    int L_type, R_type, Y_type, L_trans, R_trans, hdim_is_batch, status;
    const char* message;
  };
  // The record and tensors differ between rows only in the types and flags listed, so each row
  // aims at one condition. An earlier check that fires first would give another message and fail
  // the match.
  const Fatal cases[] = {
      {"transposed left operand", kF32, kF32, kF32, 1, 1, 0, 233, "Assertion \"!L_trans\" failed"},
      {"h dimension as batch", kF32, kF32, kF32, 0, 0, 1, 233,
       "Assertion \"!hdim_is_batch\" failed"},
      {"FP16 output of FP32 data", kF32, kF32, kF16, 0, 0, 0, 233,
       "Assertion \"Y_dtype == DT_FP32\" failed"},
      {"different operand types", kF32, kF16, kF32, 0, 0, 0, 233,
       "BatchMatmul input must have same dtype for fp\n.*Assertion \"L->dtype == R->dtype\" "
       "failed"},
      {"FP16 left transposed without the right", kF16, kF16, kF16, 1, 0, 0, 233,
       "Assertion \"param->R_trans\" failed"},
  };
  for (const Fatal& f : cases) {
    batch_matmul_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.output_dtype = f.Y_type;
    rec.L_trans = f.L_trans;
    rec.R_trans = f.R_trans;
    rec.treat_h_as_batch = static_cast<uint8_t>(f.hdim_is_batch);
    const uint64_t base = tpu_global_mem_get_start_addr();
    // The last two extents are equal, so the shapes fit whichever operand is transposed and the
    // refusal comes from the flags or types under test. Two tensors are enough, as the cleared
    // record asks for no bias.
    const local_tensor_spec in[2] = {tensor(base, f.L_type, {2, 4, 4, 4}),
                                     tensor(base, f.R_type, {2, 4, 4, 4})};
    const local_tensor_spec out[1] = {tensor(base, f.Y_type)};
    cmd_id_node node{};
    EXPECT_EXIT(IN_CHILD(backend_api_batch_matmul_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}

// The tile sizes of the tiled batch product against a Python transcription
// of the search, on a table of shapes.
const char kSplitOracle[] = R"PY(
BANK, NPU = 16384, 64
SIZE = {0: 1, 1: 1, 3: 2, 5: 4, 6: 2, 7: 2, 8: 4, 9: 4, 11: 2}  # by data_type_t
def eu(t): return 64 // SIZE[t]
def cd(a, b): return -(-a // b)
def ru(a, b): return cd(a, b) * b
def tb(n, r, c, t): return n * cd(r, NPU) * ru(c, eu(t)) * SIZE[t]

def split(batch, Lr, Lc, Rr, Rc, lb, rb, yb, lt, rt, hb, zp, lrt, yt):
    E2L, E2Y = 2 * eu(lrt), 2 * eu(yt)
    if lt:
        A = [Rr, Lc, Lr]
    elif rt:
        A = [Lr, Rr, Lc]
    else:
        A = [Lr, Rc, Lc]
    start = list(A)
    # tiles as index pairs (rows, cols) into A
    Lt = (2, 1) if lt else (0, 2)
    Rt = (0, 2) if lt else ((1, 2) if rt else (2, 1))
    c = cd(tb(batch, A[0], A[1], yt), yb * BANK)
    parts = batch
    if c <= batch:
        parts = c
    else:
        c1 = cd(tb(1, A[0], A[1], yt), yb * BANK)
        if c1 <= cd(A[1], E2Y):
            A[1] = ru(A[1] // c1, E2Y)
        else:
            c2 = cd(tb(1, A[0], E2Y, yt), yb * BANK)
            A[1] = E2Y
            A[0] = ru(cd(A[0], c2), NPU)
    n = max(1, batch // parts)
    while True:
        rr, rc = A[Rt[0]], A[Rt[1]]
        if lt:
            zsz = tb(1, rr, 1, lrt)
        elif rt:
            zsz = tb(1, NPU, rr, lrt)
        else:
            zsz = tb(1, NPU, rc, lrt)
        need = tb(n, rr, rc, lrt) + (ru(zsz, 64) if zp else 0)
        if need > rb * BANK:
            if n > 1:
                n -= 1
                continue
            if not (rt or lt):
                if rc > E2L:
                    A[Rt[1]] -= E2L
                    continue
                A[Rt[0]] = min(Rr, NPU)
            else:
                if rr > NPU:
                    A[Rt[0]] -= NPU
                    continue
                A[Rt[1]] = min(Rc, E2L)
        lr, lc = A[Lt[0]], A[Lt[1]]
        if tb(n, lr, lc, lrt) + (ru(A[1] * SIZE[yt], 64) if hb else 0) <= lb * BANK:
            break
        if n > 1:
            n -= 1
            continue
        if lr <= NPU:
            A[Lt[1]] = min(Lc, E2L)
            break
        A[Lt[0]] -= NPU
    rows = ru(A[0], NPU)
    k = ru(A[2], NPU)
    return [n, start[0] if rows > start[0] else rows, min(ru(A[1], E2Y), start[1]),
            start[2] if k > start[2] else k]

fails = []
for line in open('cases.txt'):
    v = list(map(int, line.split()))
    want = split(*v[:14])
    if want != v[14:]:
        fails.append('%s: got %s want %s' % (v[:14], v[14:], want))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The slice plan of the matrix kernel, written out again from its rules:
// widths grow while a load is estimated slower than the multiply.
const char kMatmulPlanOracle[] = R"PY(
BANK, NPU = 16384, 64
SIZE = {0: 1, 1: 1, 3: 2, 5: 4, 6: 2, 7: 2, 8: 4, 9: 4, 11: 2}
F = np.float32
def eu(t): return 64 // SIZE[t]
def cd(a, b): return -(-a // b)
def ru(a, b): return cd(a, b) * b
def size(r, c, w, t): return r * cd(cd(c, w), NPU) * ru(w, eu(t)) * SIZE[t]

def plan_widths(M, K, N, hb, op, acc, Y, oc, wL, wR):
    cR = cd(N, wR)
    nR = cd(size(K, N, wR, op), 2 * BANK)
    cN = min(ru(min(cd(cR, nR), 65535), NPU), max(NPU, 65535 // wR // NPU * NPU))
    cL = cd(K, wL)
    nL = cd(size(M, K, wL, op), 2 * BANK)
    mS = min(cd(M, nL), 65535)
    bsz = ru(size(1, cN * wR, wR, op), 64) if hb else 0
    ks = max(1, cd(cL, 65535 // wL))
    cK = cd(cL, ks)
    while True:
        if size(mS, cN * wR, wR, acc) > 2 * BANK or (oc and size(mS, cN * wR, wR, Y) > BANK):
            if nL < M:
                nL += 1; mS = cd(M, nL)
            elif nR < cR:
                nR += 1; cN = cd(cR, nR)
            else:
                return None
            continue
        if size(mS, cK * wL, wL, op) > 2 * BANK - bsz:
            if nL < M:
                nL += 1; mS = cd(M, nL)
            elif ks < cL:
                ks += 1; cK = cd(cL, ks)
            else:
                return None
            continue
        kS = min(wL * cK, K)
        if size(kS, cN * wR, wR, op) > 2 * BANK:
            if cN > NPU:
                cN -= NPU; nR = cd(cR, cN)
            elif ks < cL:
                ks += 1; cK = cd(cL, ks)
            else:
                return None
            continue
        return [wL, wR, min(mS, M), min(cN * wR, N), kS]

def plan(M, K, N, hb, L, R, Y):
    is_int = L in (0, 1, 6, 7, 8, 9)
    op = 5 if L in (3, 11) else L
    acc = 5 if not is_int else (9 if L in (1, 7, 9) or R in (1, 7, 9) else 8)
    oc = (not is_int) and op != Y
    wL, wR = 2 * eu(L), 2 * eu(R)
    best = None
    while True:
        p = plan_widths(M, K, N, hb, op, acc, Y, oc, wL, wR)
        if p is None:
            return best
        best = p
        _, _, Ms, Ns, Ks = p
        bL, bR = SIZE[L], SIZE[R]
        Tmm = F(Ks) * F(Ms) * F(cd(cd(Ns, wR), NPU)) * F(cd(wR, eu(R)))
        TL = F(Ms) * F(Ks) * F(bL) / (F(min(wL * bL, 256)) * F(58) / F(256))
        TR = F(Ns) * F(Ks) * F(bR) / (F(wR * bR) * F(58) / F(256))
        if wR * bR < 256 and TR > Tmm:
            wR += eu(R)
        elif TL > Tmm and wL * bL < 256:
            wL += eu(L)
        else:
            return best

fails = []
for line in open('cases.txt'):
    v = list(map(int, line.split()))
    want = plan(*v[:7])
    got = None if v[7] == 0 else v[8:13]
    if got != want:
        fails.append('%s: got %s want %s' % (v[:7], got, want))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Compares general_matmul_plan with a Python version of the same search. For M = 3, K = 20, N = 40
// in FP32 both widths start at 32 and all fits without cutting; the multiply is estimated at 120
// against about 110 for loading R and 8 for loading L, so the widths stay and the plan is 32, 32,
// 3, 40, 20. The load estimates use float32 arithmetic in the script, because a tie or near tie
// can decide whether a width grows.
TEST(GeneralMatmulPlan, SlicesMatchATranscription) {
  REQUIRE_NUMPY();
  // This test does not use the OnCmodel fixture, so it has to bring the C model up itself before
  // calling into the kernels.
  ensure_cmodel();
  // M, K, N, bias, L, R and Y types.
  const int32_t cases[][7] = {
      {3, 20, 40, 1, DT_FP32, DT_FP32, DT_FP32},
      {5, 3000, 70, 1, DT_FP32, DT_FP32, DT_FP32},
      {200, 300, 2100, 1, DT_FP32, DT_FP32, DT_FP32},
      {300, 64, 600, 0, DT_FP32, DT_FP32, DT_FP32},
      {4096, 4096, 4096, 1, DT_FP32, DT_FP32, DT_FP32},
      {1, 100000, 1000, 0, DT_FP32, DT_FP32, DT_FP32},
      {2, 65536, 64, 0, DT_FP32, DT_FP32, DT_FP32},
      {2, 131071, 64, 1, DT_FP32, DT_FP32, DT_FP32},
      {70000, 16, 16, 0, DT_FP32, DT_FP32, DT_FP32},
      {8, 5, 70001, 0, DT_FP32, DT_FP32, DT_FP32},
      {2, 3, 70001, 1, DT_FP32, DT_FP32, DT_FP32},
      {2, 70001, 3, 1, DT_FP32, DT_FP32, DT_FP32},
      {1, 7, 65536, 0, DT_FP16, DT_FP16, DT_FP16},
      {1, 40, 600, 1, DT_FP16, DT_FP16, DT_FP16},
      {5, 70, 33, 1, DT_BFP16, DT_BFP16, DT_FP32},
      {900, 900, 900, 1, DT_FP16, DT_FP16, DT_FP16},
      {40, 30000, 70, 0, DT_INT8, DT_INT8, DT_INT32},
      {20, 20000, 40, 0, DT_UINT16, DT_UINT16, DT_UINT32},
      {1000, 1000, 5000, 0, DT_UINT8, DT_INT8, DT_INT32},
  };
  std::string text;
  for (const auto& c : cases) {
    // Five values in order: the widths of L and R, then the slices of M, N and K. They start at
    // zero so that a refused shape still gives a complete line.
    int32_t plan[5] = {};
    const bool ok =
        general_matmul_plan(c[0], c[1], c[2], c[3] != 0, static_cast<data_type_t>(c[4]),
                            static_cast<data_type_t>(c[5]), static_cast<data_type_t>(c[6]), plan);
    // Every slice is the extent of one matrix DMA command (16-bit fields).
    if (ok) {
      EXPECT_LE(plan[2], 65535) << "M slice of " << c[0] << " x " << c[1] << " x " << c[2];
      EXPECT_LE(plan[3], 65535) << "N slice of " << c[0] << " x " << c[1] << " x " << c[2];
      EXPECT_LE(plan[4], 65535) << "K slice of " << c[0] << " x " << c[1] << " x " << c[2];
    }
    // Each line holds the seven inputs, a success flag and the five plan values. With the flag at
    // 0 the oracle ignores the plan and expects its own search to fail too.
    for (int v : c) text += std::to_string(v) + " ";
    text += ok ? "1" : "0";
    for (int v : plan) text += " " + std::to_string(v);
    text += "\n";
  }
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write_text("cases.txt", text);
  ASSERT_TRUE(dir.run(kMatmulPlanOracle)) << "the oracle failed";
  const std::vector<char> fails = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(fails.begin(), fails.end()));
}

// Compares the tile search of mmII_data_split with its Python version. For one 64 x 32 by 32 x 16
// product in FP16, all tiles fit at once: rounding gives 64 rows, 32 columns and K = 64, and
// cutting back to the real extents leaves batch 1, 64 rows, 16 columns and K = 32. The numbers in
// the table are also what the script reads, so the order of a row must match the parameters of
// split.
TEST(MmIIDataSplit, TileSizesMatchATranscription) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  // batch, L rows, L cols, R rows, R cols, banks of L, R, Y, L_trans,
  // R_trans, bias, per-channel zero points, operand type, Y type.
  const int32_t cases[][14] = {
      {1, 64, 32, 32, 16, 2, 2, 4, 0, 0, 0, 0, DT_FP16, DT_FP32},
      {3, 64, 32, 32, 16, 2, 2, 4, 0, 0, 1, 0, DT_FP16, DT_FP32},
      {8, 500, 700, 700, 900, 2, 2, 4, 0, 0, 1, 0, DT_FP16, DT_FP32},
      {1, 4000, 300, 300, 2000, 2, 2, 4, 0, 0, 0, 0, DT_BFP16, DT_FP32},
      {2, 300, 5000, 700, 5000, 2, 2, 4, 0, 1, 1, 0, DT_FP16, DT_FP32},
      {4, 5000, 300, 5000, 200, 2, 2, 4, 1, 1, 0, 0, DT_FP16, DT_FP32},
      {16, 128, 4096, 4096, 128, 2, 2, 4, 0, 0, 0, 1, DT_INT8, DT_FP32},
      {2, 1000, 3000, 1000, 3000, 2, 2, 4, 0, 1, 1, 1, DT_UINT8, DT_FP32},
      {1, 1, 100000, 100000, 64, 2, 2, 4, 0, 0, 0, 0, DT_FP16, DT_FP32},
      {64, 9, 17, 17, 33, 2, 2, 4, 0, 0, 1, 0, DT_BFP16, DT_FP32},
  };
  std::string text;
  for (const auto& c : cases) {
    // The function fills ten values, of which the test compares four: 0 is the batch count per
    // tile, 4 the rows, 6 the columns and 8 the K extent.
    int32_t slice[10] = {};
    mmII_data_split(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], static_cast<uint8_t>(c[8]),
                    static_cast<uint8_t>(c[9]), static_cast<uint8_t>(c[10]),
                    static_cast<uint8_t>(c[11]), static_cast<data_type_t>(c[12]),
                    static_cast<data_type_t>(c[13]), slice);
    // The fourteen inputs come first, because the script splits each line after the fourteenth
    // number and takes the rest as the result.
    for (int v : c) text += std::to_string(v) + " ";
    text += std::to_string(slice[0]) + " " + std::to_string(slice[4]) + " " +
            std::to_string(slice[6]) + " " + std::to_string(slice[8]) + "\n";
  }
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write_text("cases.txt", text);
  ASSERT_TRUE(dir.run(kSplitOracle)) << "the oracle failed";
  const std::vector<char> fails = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(fails.begin(), fails.end()));
}

}  // namespace
