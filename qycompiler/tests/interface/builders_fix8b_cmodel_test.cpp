// A net built only through the 8-bit fixed-point builders, compiled for the
// QY7104X with the result check on the C model at margin 0, against an
// int64 numpy model of the 8-bit rules: accumulate in integers, add the
// bias, shift right rounding half up, saturate to the output type.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycpu_params.h"
#include "test_util.h"

namespace {

// Values are fixed functions of the index, so both sides build them.
const char kOracle[] = R"PY(
import numpy as np
def vals(n, m, off):
    return ((np.arange(n, dtype=np.int64) * m + off) % 9) - 4
def conv(x, w, b, shift, pad, dil, lo, hi):
    n, c, h, ww = x.shape
    oc, _, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    oh = h + 2 * pad - (kh - 1) * dil[0]
    ow = ww + 2 * pad - (kw - 1) * dil[1]
    acc = np.zeros((n, oc, oh, ow), np.int64)
    for i in range(kh):
        for j in range(kw):
            win = xp[:, :, i * dil[0]:i * dil[0] + oh, j * dil[1]:j * dil[1] + ow]
            acc += np.einsum('nchw,oc->nohw', win, w[:, :, i, j])
    acc += b.reshape(1, oc, 1, 1)
    if shift > 0:
        acc = (acc + (1 << (shift - 1))) >> shift
    return np.clip(acc, lo, hi)
x = (vals(4 * 18 * 18, 5, 1) * 20).reshape(1, 4, 18, 18)
w = vals(4 * 4 * 9, 7, 3).reshape(4, 4, 3, 3)
b = vals(4, 11, 2) * 30
c1 = conv(x, w, b, 3, 1, (1, 1), -128, 127)
r = np.maximum(c1, 0)
m = r.reshape(1, 4, 9, 2, 9, 2).max(axis=(3, 5))
a = (r.reshape(1, 4, 9, 2, 9, 2).sum(axis=(3, 5)) + 2) >> 2
def rround(v, sh):
    return (v + (1 << (sh - 1))) >> sh if sh > 0 else v
e = np.clip(np.clip(rround(m * 3, 1) + rround(a * 2, 2), -32768, 32767), -128, 127)
e.astype(np.int8).tofile('e.bin')
(m >> 1).astype(np.int8).tofile('f.bin')
def save(name, v, lo=-128):
    v.astype(np.int8 if lo < 0 else np.uint8).tofile(name + '.bin')
def shifted(acc, shift):
    return np.clip((acc + (1 << (shift - 1))) >> shift, -128, 127)
def xs(n):
    return vals(n, 5, 1) * 10
b2 = vals(2, 11, 2) * 30
x2 = xs(32).reshape(1, 2, 4, 4)
# padding 16 above and below: a pad layer, then the convolution
w1 = vals(4, 7, 3).reshape(2, 2, 1, 1)
xp = np.pad(xs(128).reshape(1, 2, 16, 4), ((0, 0), (0, 0), (16, 16), (0, 0)))
save('padsplit', conv(xp, w1, b2, 1, 0, (1, 1), -128, 127))
save('concat', np.concatenate([x2, np.maximum(x2, 0)], axis=1))
# an input rescaled by a multiplier past the chip's 8 bits (300 / 2^8, 508 / 2^9)
for name, mul, sh in (('concat_m300', 300, 8), ('concat_m508', 508, 9), ('concat_m254', 254, 7)):
    save(name, np.concatenate([np.clip(rround(x2 * mul, sh), -128, 127),
                               np.maximum(x2, 0)], axis=1))
wdc = vals(2 * 2 * 9, 5, 2).reshape(2, 2, 3, 3)
full = np.zeros((1, 2, 9, 9), np.int64)
for a in range(4):
    for c in range(4):
        for ky in range(3):
            for kx in range(3):
                full[:, :, a * 2 + ky, c * 2 + kx] += x2[:, :, a, c] @ wdc[:, :, ky, kx]
save('deconv', shifted(full[:, :, 1:8, 1:8] + b2.reshape(1, 2, 1, 1), 1))
xf = xs(16).reshape(1, 16)
wf = vals(48, 7, 3).reshape(3, 16)
save('fc', shifted(xf @ wf.T + vals(3, 11, 2) * 30, 2))
xsm = xs(8).astype(np.float32) * np.float32(0.05)
ex = np.exp(xsm - xsm.max())
(ex / ex.sum()).astype(np.float32).tofile('softmax.bin')
x3 = np.pad(xs(96).reshape(1, 2, 3, 4, 4), ((0, 0), (0, 0), (1, 1), (1, 1), (1, 1)))
w3 = vals(2 * 2 * 18, 5, 4).reshape(2, 2, 2, 3, 3)
acc3 = np.zeros((1, 2, 4, 4, 4), np.int64)
for t in range(2):
    for i in range(3):
        for j in range(3):
            acc3 += np.einsum('ncdhw,oc->nodhw', x3[:, :, t:t + 4, i:i + 4, j:j + 4], w3[:, :, t, i, j])
save('conv3d', shifted(acc3 + b2.reshape(1, 2, 1, 1, 1), 2))
# Depthwise (one group a channel, 3x3, pad 1): signed operands with a
# signed bias; unsigned input, weight and bias into a signed output.
def dwconv(x, w, b, shift):
    return np.concatenate([conv(x[:, c:c + 1], w[c:c + 1], b[c:c + 1], shift, 1, (1, 1),
                                -128, 127) for c in range(x.shape[1])], axis=1)
dw = dwconv(xs(144).reshape(1, 4, 6, 6), vals(36, 7, 3).reshape(4, 1, 3, 3), vals(4, 11, 2) * 30, 2)
save('dw', dw)
save('dwm', dw.reshape(1, 4, 3, 2, 3, 2).max(axis=(3, 5)))
dwu = dwconv((xs(144) % 256).reshape(1, 4, 6, 6), (np.arange(36) % 5).reshape(4, 1, 3, 3),
             np.array([5, 60, 300, 1000]), 6)
save('dwu', dwu)
save('dwum', dwu.reshape(1, 4, 3, 2, 3, 2).max(axis=(3, 5)))
# Shift 1 with an odd bias: half the sums are odd, negative ones among them
# (-159 >> 1 rounds half up to -79).
dwo = dwconv(xs(144).reshape(1, 4, 6, 6), vals(36, 7, 3).reshape(4, 1, 3, 3),
             vals(4, 11, 2) * 30 + 1, 1)
save('dwo', dwo)
save('dwom', dwo.reshape(1, 4, 3, 2, 3, 2).max(axis=(3, 5)))
# 8-bit convolutions of a 32-bit bias: one input channel (not depthwise on
# the chip), two, and a depthwise one of four.
for name, c, g, sc in (('b32c1', 1, 1, 300), ('b32c2', 2, 1, 300), ('b32dw', 4, 4, 300)):
    xb = xs(c * 36).reshape(1, c, 6, 6)
    wb = vals(c * (c // g) * 9, 7, 3).reshape(c, c // g, 3, 3)
    bb = vals(c, 11, 2) * sc
    if g == 1:
        save(name, conv(xb, wb, bb, 3, 1, (1, 1), -128, 127))
    else:
        save(name, dwconv(xb, wb, bb, 3))
wd = vals(4 * 4 * 4, 5, 2).reshape(4, 4, 2, 2)
d = conv(x, wd, b, 7, 0, (16, 16), -128, 127)
d.astype(np.int8).tofile('d.bin')
)PY";

std::vector<int8_t> vals(int n, int m, int off, int scale = 1) {
  std::vector<int8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int8_t>(((i * m + off) % 9 - 4) * scale);
  return v;
}

const char kOracleDirVar[] = "QY_FIX8B_CMODEL_ORACLE_DIR";

class Fix8bCModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* inherited = getenv(kOracleDirVar)) {
      dir_ = inherited;
      ok_ = true;
      return;
    }
    dir_ = qytest::make_temp_dir();
    ok_ = qytest::run_python(dir_, kOracle) == 0;
    setenv(kOracleDirVar, dir_.c_str(), 1);
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  }
  static std::vector<int8_t> want(const char* name) {
    return qytest::read_binary<int8_t>(dir_ + "/" + name + ".bin");
  }

  // The net: conv 3x3 (INT16 bias, shift 3), ReLU, max pooling; beside it
  // a convolution of dilation 16, shrunk by the builder.
  static void build(void* h) {
    const int xs[4] = {1, 4, 18, 18}, ms[4] = {1, 4, 9, 9}, ds[4] = {1, 4, 2, 2};
    static const std::vector<int8_t> w = vals(4 * 4 * 9, 7, 3);
    static const std::vector<int8_t> wd = vals(4 * 4 * 4, 5, 2);
    static const std::vector<int16_t> b = [] {
      std::vector<int16_t> v(4);
      for (int i = 0; i < 4; ++i) v[i] = static_cast<int16_t>(((i * 11 + 2) % 9 - 4) * 30);
      return v;
    }();
    add_conv_layer_fix8b(h, xs, 4, "x", xs, 4, "c1", "conv1", w.data(), b.data(), 3, 3, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, false);
    add_relu_layer_fix8b(h, xs, 4, "c1", xs, 4, "r", 0, 0, 0, 1, 1);
    add_pooling_layer_fix8b(h, xs, 4, "r", ms, 4, "m", 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1, 0, 0);
    add_pooling_layer_fix8b(h, xs, 4, "r", ms, 4, "a", 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 1, 1, 0, 0);
    const int* pair[2] = {ms, ms};
    const int dims[2] = {4, 4};
    const char* names[2] = {"m", "a"};
    // The 8-bit weighted sum reads each coefficient's bits as its integer
    // multiplier.
    const int32_t multipliers[2] = {3, 2};
    float coeffs[2];
    std::memcpy(coeffs, multipliers, sizeof(coeffs));
    const int signs[2] = {1, 1}, shifts[2] = {1, 2};
    add_eltwise_layer_fix8b(h, 2, pair, dims, names, ms, 4, "e", 1, coeffs, signs, 1, shifts);
    // floor(m / 2) on the host: m is converted and halved, floored, and
    // converted back.
    const int* one[1] = {ms};
    const int one_dim[1] = {4};
    const char* cin[1] = {"m"};
    const char* cout[1] = {"f"};
    const int int8[1] = {DTYPE_INT8};
    const float half[1] = {0.5f}, unit[1] = {1.0f};
    const cpu_unary_param_t floor_op = {CPU_UNARY_FLOOR};
    add_cpu_layer_fix8b(h, 1, one, one_dim, cin, 1, one, one_dim, cout, int8, int8, half, unit,
                        CPU_UNARY, &floor_op, sizeof(floor_op));
    add_conv_layer_fix8b(h, xs, 4, "x", ds, 4, "d", "dil16", wd.data(), b.data(), 2, 2, 1, 0, 0, 0,
                         0, 1, 1, 16, 16, 1, 1, 1, 1, 1, 7, false);
  }

  using refs_t = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

  // Compiles in a fresh process (the backend and the margin are
  // process-wide); returns the child's exit status and its log.
  int compile_in_child(const std::function<void(void*)>& net, const std::vector<uint8_t>& x,
                       const refs_t& refs, std::string& log) {
    const std::string path = dir_ + "/compile.log";
    const std::string status_path = dir_ + "/status";
    remove(status_path.c_str());
    EXPECT_EXIT(
        {
          if (freopen(path.c_str(), "w", stderr) == nullptr) std::_Exit(3);
          dup2(2, 1);
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          // The host CPU operators: the compile uses entry points the
          // program already has.
          const std::string cpu_lib = qytest::stub_lib_dir() + "/libqycpu.so";
          if (dlopen(cpu_lib.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) std::_Exit(4);
          __qycompile_set_fixpoint_cmp_margin(0);
          const std::string out = qytest::make_temp_dir();
          void* h = create_qycompiler_dir("QY7104X", out.c_str());
          add_input(h, "x");
          net(h);
          const char* in_names[1] = {"x"};
          const void* in_data[1] = {x.data()};
          std::vector<const char*> out_names;
          std::vector<const void*> out_data;
          for (const auto& r : refs) {
            out_names.push_back(r.first.c_str());
            out_data.push_back(r.second.data());
          }
          compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                                    static_cast<int>(refs.size()), "fix8b_net");
          std::_Exit(0);
        },
        [&](int status) {
          std::ofstream(status_path) << status;
          return true;
        },
        "");
    std::ifstream f(path);
    log.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int status = -1;
    std::ifstream(status_path) >> status;
    return status;
  }

  static std::vector<uint8_t> bytes_of(const std::vector<int8_t>& v) {
    return std::vector<uint8_t>(v.begin(), v.end());
  }
  static std::vector<uint8_t> want_bytes(const std::string& name) {
    return qytest::read_binary<uint8_t>(dir_ + "/" + name + ".bin");
  }

  // A compile that computes (status 0) or, given its line, refuses with
  // status 255 and that line.
  static void expect_computed_or_refused(int status, const std::string& log,
                                         const char* refusal) {
    const std::string tail = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    if (refusal == nullptr) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << tail;
      EXPECT_NE(log.find(refusal), std::string::npos) << tail;
    }
  }

  static std::string dir_;
  static bool ok_;
};
std::string Fix8bCModel::dir_;
bool Fix8bCModel::ok_ = false;

TEST_F(Fix8bCModel, NetOfEightBitBuildersPassesTheCheckAtMarginZero) {
  const std::vector<int8_t> e = want("e"), d = want("d"), f = want("f");
  ASSERT_EQ(e.size(), 4u * 9 * 9);
  ASSERT_EQ(f.size(), 4u * 9 * 9);
  ASSERT_EQ(d.size(), 4u * 2 * 2);
  std::string log;
  const int status =
      compile_in_child(build, bytes_of(vals(4 * 18 * 18, 5, 1, 20)),
                       {{"e", bytes_of(e)}, {"d", bytes_of(d)}, {"f", bytes_of(f)}}, log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

TEST_F(Fix8bCModel, AReferenceOffByOneStopsTheCompileNamingTheLayer) {
  // The comparison accepts a few small differences in a large tensor by its
  // similarity measures; in the small values of the shrunk convolution one
  // unit is too much.
  const std::vector<int8_t> e = want("e");
  const std::vector<int8_t> f = want("f");
  std::vector<int8_t> d = want("d");
  d[3] = static_cast<int8_t>(d[3] + 1);
  std::string log;
  const int status =
      compile_in_child(build, bytes_of(vals(4 * 18 * 18, 5, 1, 20)),
                       {{"e", bytes_of(e)}, {"d", bytes_of(d)}, {"f", bytes_of(f)}}, log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << log;
  EXPECT_NE(log.find("result check failed in layer_id="), std::string::npos) << log;
  EXPECT_NE(log.find("type=QYNET_CONV"), std::string::npos) << log;
}
// The 8-bit sum of three inputs, "e3" = x*3 >> 1 + relu(x)*2 >> 2 + x*5 >> 1
// (each term rounded half up, the sum saturated to 16 and then 8 bits), on
// a tensor of `c` channels; past 65535 channels the layer runs global,
// whose kernel adds two inputs only.
struct SumFactors {
  int32_t mul[3];
  int shift[3];
};
constexpr SumFactors kSmallFactors = {{3, 2, 5}, {1, 2, 1}};

void three_input_sum(void* h, int c, const SumFactors& f = kSmallFactors) {
  const int s[4] = {1, c, 1, 2};
  add_relu_layer_fix8b(h, s, 4, "x", s, 4, "r", 0, 0, 0, 1, 1);
  const int* shapes[3] = {s, s, s};
  const int dims[3] = {4, 4, 4};
  const char* names[3] = {"x", "r", "x"};
  float coeffs[3];
  std::memcpy(coeffs, f.mul, sizeof(coeffs));
  const int signs[3] = {1, 1, 1};
  add_eltwise_layer_fix8b(h, 3, shapes, dims, names, s, 4, "e3", 1, coeffs, signs, 1, f.shift);
}

// An int64 model of the sum above.
std::vector<uint8_t> three_input_sum_model(const std::vector<int8_t>& x,
                                           const SumFactors& f = kSmallFactors) {
  auto term = [](int64_t v, int m, int sh) { return (v * m + (int64_t{1} << (sh - 1))) >> sh; };
  std::vector<uint8_t> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const int64_t r = std::max<int64_t>(x[i], 0);
    int64_t acc = 0;
    for (int64_t t : {term(x[i], f.mul[0], f.shift[0]), term(r, f.mul[1], f.shift[1]),
                      term(x[i], f.mul[2], f.shift[2])})
      acc = std::min<int64_t>(32767, std::max<int64_t>(-32768, acc + t));
    y[i] = static_cast<uint8_t>(
        static_cast<int8_t>(std::min<int64_t>(127, std::max<int64_t>(-128, acc))));
  }
  return y;
}

// Every input of an 8-bit sum counts: a local layer sums all three; the
// global kernel takes two, so a global layer of three is refused, naming
// the layer, instead of leaving the third out.
TEST_F(Fix8bCModel, ThreeInputEightBitSumsCountEveryInputOrAreRefused) {
  for (int c : {4, 65536}) {
    const std::vector<int8_t> x = vals(c * 2, 5, 1, 7);
    std::string log;
    const int status = compile_in_child([c](void* h) { three_input_sum(h, c); }, bytes_of(x),
                                        {{"e3", three_input_sum_model(x)}}, log);
    const std::string tail = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    if (c <= 65535) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c << tail;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << c << tail;
      EXPECT_NE(log.find("an 8-bit eltwise of 3 inputs has no global kernel"), std::string::npos)
          << tail;
      // Before any code is generated.
      EXPECT_EQ(log.find("*** Instruction generation"), std::string::npos) << tail;
    }
  }
}

// Multipliers past the chip's signed 8-bit one: an even one is halved with
// its shift (the same rounded term), others are refused naming the layer.
TEST_F(Fix8bCModel, EightBitSumMultipliersPastEightBitsComputeOrAreRefused) {
  const std::vector<int8_t> x = vals(8, 5, 1, 7);
  const struct {
    SumFactors f;
    const char* refusal;  // null: computed
  } cases[] = {
      {{{200, 2, -150}, {3, 2, 2}}, nullptr},
      {{{-256, 127, 3}, {4, 1, 1}}, nullptr},
      {{{201, 2, 5}, {3, 2, 1}}, "an 8-bit eltwise multiplier of 201 >> 3 has no QY7104X form"},
      {{{200, 2, 5}, {0, 2, 1}}, "an 8-bit eltwise multiplier of 200 >> 0 has no QY7104X form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f.mul[0]);
    std::string log;
    const SumFactors f = c.f;
    const int status = compile_in_child([f](void* h) { three_input_sum(h, 4, f); }, bytes_of(x),
                                        {{"e3", three_input_sum_model(x, f)}}, log);
    expect_computed_or_refused(status, log, c.refusal);
  }
}

std::vector<int16_t> bias16(int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(((i * 11 + 2) % 9 - 4) * 30);
  return v;
}

// A 3x3 depthwise convolution (pad 1) of x [1,4,6,6] into "dw": signed
// operands and bias, shift 2; or into "dwu": unsigned input, weights and
// bias into INT8, shift 6; or (`odd`) into "dwo": signed, the bias plus one
// and shift 1, so every sum is odd.
void depthwise_fix8b(void* h, bool is_signed, bool odd = false) {
  static const int s[4] = {1, 4, 6, 6};
  static const std::vector<int8_t> w = vals(36, 7, 3);
  static const std::vector<int16_t> b = bias16(4);
  static const std::vector<int16_t> bo = [] {
    std::vector<int16_t> v = bias16(4);
    for (int16_t& e : v) ++e;
    return v;
  }();
  static const std::vector<int8_t> wu = [] {
    std::vector<int8_t> v(36);
    for (int i = 0; i < 36; ++i) v[i] = static_cast<int8_t>(i % 5);
    return v;
  }();
  static const std::vector<int16_t> bu = {5, 60, 300, 1000};
  const int sign = is_signed ? 1 : 0;
  const char* out = odd ? "dwo" : is_signed ? "dw" : "dwu";
  const char* name = odd ? "dw3" : is_signed ? "dw1" : "dw2";
  const int16_t* bias = odd ? bo.data() : is_signed ? b.data() : bu.data();
  add_conv_layer_fix8b(h, s, 4, "x", s, 4, out, name, is_signed ? w.data() : wu.data(), bias, 3,
                       3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, sign, 1, sign, sign,
                       odd ? 1 : is_signed ? 2 : 6, false);
}

// A 2x2 max pooling of stride 2 of a [1,4,6,6] tensor.
void pool_2x2(void* h, const char* in, const char* out) {
  static const int s[4] = {1, 4, 6, 6}, m[4] = {1, 4, 3, 3};
  add_pooling_layer_fix8b(h, s, 4, in, m, 4, out, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1, 0, 0);
}

// The layers whose QY7104X kernels come with their own work items, each in
// a small net of its own: built through the 8-bit builders, compiled with
// the check at margin 0. The 8-bit LRN has no QY7104X kernel: its compile
// stops with the backend's line.
// A low-precision convolution into 16 bits whose scale is no power of two
// rescales through an 8-bit multiply-shift, whose kernel takes 8-bit data
// only: the layer refuses the 16-bit one, naming itself, before it emits.
TEST_F(Fix8bCModel, SixteenBitMultiplyShiftsAreRefusedNamingTheLayer) {
  using qycompiler::DataInfo;
  using qycompiler::QyConvParam;
  using qycompiler::QyIntArray;
  for (const DATA_TYPE_T out : {DTYPE_INT16, DTYPE_UINT16}) {
    auto build = [out](void* h) {
      int xs[4] = {1, 2, 5, 5}, ws[4] = {3, 2, 3, 3}, bs[1] = {3};
      static std::vector<int8_t> w(54);
      static std::vector<int8_t> b(3, 0);
      for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(int(i * 7 % 9) - 4);
      char xn[] = "x", yn[] = "y", wn[] = "w", bn[] = "b", ln[] = "L";
      const DataInfo x{xn, xs, 4, 0, nullptr, 1, 0, DTYPE_INT8};
      DataInfo y{yn, xs, 4, 0, nullptr, 1, 0, out};
      int ys[4] = {1, 3, 5, 5};
      y.shape = ys;
      const DataInfo wi{wn, ws, 4, 1, w.data(), 1, 0, DTYPE_INT8};
      const DataInfo bi{bn, bs, 1, 1, b.data(), 1, 0, DTYPE_INT8};
      static int zero = 0;
      static QyIntArray zps[3] = {{1, &zero}, {1, &zero}, {1, &zero}};
      QyConvParam p{};
      p.layer_name = ln;
      p.kh = p.kw = 3;
      p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
      p.stride_h = p.stride_w = p.dh = p.dw = 1;
      p.have_bias = false;
      p.groups = 1;
      p.scale = 0.3f;
      p.mode = 0;
      p.quantize_info = {0, nullptr, 3, zps};
      add_conv_layer_unified(h, x, y, wi, bi, p);
    };
    std::string log;
    const int status = compile_in_child(build, bytes_of(vals(2 * 25, 5, 1, 7)), {}, log);
    const std::string tail = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    const std::string t = out == DTYPE_INT16 ? "I16" : "U16";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << tail;
    EXPECT_NE(log.find("type=QYNET_MULSHIFT name=y: a multiply-shift of " + t + " into " + t +
                       " has no QY7104X kernel; the chip multiplies and shifts 8-bit data only"),
              std::string::npos)
        << tail;
  }
}

// x and relu(x) concatenated, x first rescaled by mul >> shift.
void rescaled_concat(void* h, int mul, int shift) {
  static const int x4[4] = {1, 2, 4, 4};
  add_relu_layer_fix8b(h, x4, 4, "x", x4, 4, "xr", 0, 0, 0, 1, 1);
  const int* shapes[2] = {x4, x4};
  const int dims[2] = {4, 4};
  const char* names[2] = {"x", "xr"};
  const int out[4] = {1, 4, 4, 4};
  const int signs[2] = {1, 1}, shifts[2] = {shift, 0}, mults[2] = {mul, 1};
  const std::string name = "concat_m" + std::to_string(mul);
  add_concat_layer_fix8b(h, 2, shapes, dims, names, out, 4, name.c_str(), 1, signs, 1, shifts,
                         mults);
}

TEST_F(Fix8bCModel, KernelLayersPassTheCheckAtMarginZero) {
  static const std::vector<int8_t> w1 = vals(4, 7, 3), wdc = vals(2 * 2 * 9, 5, 2),
                                   wf = vals(48, 7, 3), w3 = vals(2 * 2 * 18, 5, 4);
  static const std::vector<int16_t> b2 = bias16(2), b3 = bias16(3);
  static const int x4[4] = {1, 2, 4, 4};
  struct Case {
    const char* what;
    int x_size;
    std::function<void(void*)> net;
    const char* out;
    const char* not_built;  // the line of the stop, or null
    int status = 0;         // the stop's exit status, 0: any failure
  };
  const Case cases[] = {
      // The local pad kernel takes at most the input height above it.
      {"padding of 16 split into a pad layer", 128,
       [](void* h) {
         const int in[4] = {1, 2, 16, 4}, out[4] = {1, 2, 48, 4};
         add_conv_layer_fix8b(h, in, 4, "x", out, 4, "padsplit", "ps", w1.data(), b2.data(), 1, 1,
                              1, 16, 16, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, false);
       },
       "padsplit", nullptr},
      {"concat", 32,
       [](void* h) {
         add_relu_layer_fix8b(h, x4, 4, "x", x4, 4, "xr", 0, 0, 0, 1, 1);
         const int* shapes[2] = {x4, x4};
         const int dims[2] = {4, 4};
         const char* names[2] = {"x", "xr"};
         const int out[4] = {1, 4, 4, 4};
         const int signs[2] = {1, 1}, shifts[2] = {0, 0}, mults[2] = {1, 1};
         add_concat_layer_fix8b(h, 2, shapes, dims, names, out, 4, "concat", 1, signs, 1, shifts,
                                mults);
       },
       "concat", nullptr},
      // A multiplier past the chip's 8-bit one with an even factor is halved
      // with its shift (exact); an odd one past 255 has no form.
      {"concat, an input rescaled by 300 >> 8", 32, [](void* h) { rescaled_concat(h, 300, 8); },
       "concat_m300", nullptr},
      {"concat, an input rescaled by 508 >> 9", 32, [](void* h) { rescaled_concat(h, 508, 9); },
       "concat_m508", nullptr},
      {"concat, an input rescaled by 254 >> 7", 32, [](void* h) { rescaled_concat(h, 254, 7); },
       "concat_m254", nullptr},
      {"concat, an input rescaled by 301 >> 8", 32, [](void* h) { rescaled_concat(h, 301, 8); },
       "concat_m301", "a multiply-shift by 301 >> 8 has no QY7104X kernel", 255},
      {"deconvolution", 32,
       [](void* h) {
         const int out[4] = {1, 2, 7, 7};
         add_deconv_layer_fix8b(h, x4, 4, "x", out, 4, "deconv", "dc", wdc.data(), b2.data(), 3, 3,
                                1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1);
       },
       "deconv", nullptr},
      // Depth, height and width padded by one: output planes 0 and 3 see
      // one plane of padding. The chip's 8-bit 3-D kernels take zero points
      // and store 32-bit sums: the fixed-point form (no zero points, 8-bit
      // output, right shift) runs as sums and a requantisation.
      {"3-D convolution", 96,
       [](void* h) {
         const int in[5] = {1, 2, 3, 4, 4}, out[5] = {1, 2, 4, 4, 4};
         add_conv3d_layer_fix8b(h, in, 5, "x", out, 5, "conv3d", "c3", w3.data(), b2.data(), 2, 3,
                                3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2);
       },
       "conv3d", nullptr},
      {"fully connected", 16,
       [](void* h) {
         const int in[2] = {1, 16}, out[2] = {1, 3};
         add_fc_layer_fix8b(h, in, 2, "x", out, 2, "fc", "fc1", 16, 3, wf.data(), b3.data(), 1, 1,
                            1, 1, 1, 1, 2);
       },
       "fc", nullptr},
      {"softmax", 8,
       [](void* h) {
         const int in[4] = {1, 8, 1, 1};
         add_softmax_layer_fix8b(h, in, 4, "x", in, 4, 0.05f, "softmax", 1, 1, 8, 1);
       },
       "softmax", nullptr},
      // The symmetric depthwise kernels read the bias's sign from the layer
      // record (alone: global) or the bias tensor's type (in a layer group
      // with a pooling after it: local).
      {"depthwise, signed", 144, [](void* h) { depthwise_fix8b(h, true); }, "dw", nullptr},
      {"depthwise, signed, before a max pooling", 144,
       [](void* h) {
         depthwise_fix8b(h, true);
         pool_2x2(h, "dw", "dwm");
       },
       "dwm", nullptr},
      {"depthwise of unsigned operands into INT8", 144, [](void* h) { depthwise_fix8b(h, false); },
       "dwu", nullptr},
      {"depthwise of unsigned operands into INT8, before a max pooling", 144,
       [](void* h) {
         depthwise_fix8b(h, false);
         pool_2x2(h, "dwu", "dwum");
       },
       "dwum", nullptr},
      // Odd sums, negative ones among them, round half up.
      {"depthwise, signed, odd sums", 144, [](void* h) { depthwise_fix8b(h, true, true); }, "dwo",
       nullptr},
      {"depthwise, signed, odd sums, before a max pooling", 144,
       [](void* h) {
         depthwise_fix8b(h, true, true);
         pool_2x2(h, "dwo", "dwom");
       },
       "dwom", nullptr},
      {"LRN", 32,
       [](void* h) {
         add_lrn_layer_fix8b(h, x4, 4, "x", x4, 4, 1e-4f, 0.75f, 1.0f, 0.1f, 0.1f, "lrn", 3, 1, 1);
       },
       "lrn", "backend_api_lrn_global has no kernel for data type 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A layer without a model (LRN) gets a placeholder reference.
    const bool modelled = std::ifstream(dir_ + "/" + c.out + ".bin").good();
    std::vector<uint8_t> ref =
        modelled ? want_bytes(c.out) : std::vector<uint8_t>(static_cast<size_t>(c.x_size) * 4, 0);
    ASSERT_FALSE(ref.empty());
    std::string log;
    const int status =
        compile_in_child(c.net, bytes_of(vals(c.x_size, 5, 1, 10)), {{c.out, ref}}, log);
    const std::string tail = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    if (c.not_built != nullptr) {
      EXPECT_NE(log.find(c.not_built), std::string::npos) << tail;
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail;
      if (c.status != 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << tail;
      }
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail;
    }
  }
}

// An 8-bit convolution of a 32-bit bias (the index pattern times `scale`)
// into `out`: x [1,c,6,6], 3x3, pad 1, shift 3, groups g.
void conv_bias32(void* h, int c, int g, int scale, const char* out) {
  const int s[4] = {1, c, 6, 6};
  const std::vector<int8_t> w = vals(c * (c / g) * 9, 7, 3);
  std::vector<int32_t> b(c);
  for (int i = 0; i < c; ++i) b[i] = ((i * 11 + 2) % 9 - 4) * scale;
  const std::string wn = std::string(out) + "_w", bn = std::string(out) + "_b";
  add_conv_layer_fix8b_v2(h, s, 4, "x", s, 4, out, wn.c_str(), w.data(), bn.c_str(), b.data(), 3, 3,
                          g, 1, 1, 1, 1, 1, 1, 1, 1, 1, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                          DTYPE_INT32, 3, false);
}

// The 3x3, stride-2 transposed convolution of x [1,2,4,4] into "deconv"
// (shift 1) through the unified builder, its bias given as INT32.
void deconv_bias32(void* h) {
  using qycompiler::DataInfo;
  using qycompiler::QyConvParam;
  static int xs[4] = {1, 2, 4, 4}, ys[4] = {1, 2, 7, 7}, ws[4] = {2, 2, 3, 3}, bs[1] = {2};
  static std::vector<int8_t> w = vals(2 * 2 * 9, 5, 2);
  static std::vector<int32_t> b = {((2 % 9) - 4) * 30, ((13 % 9) - 4) * 30};
  static char xn[] = "x", yn[] = "deconv", wn[] = "dc_w", bn[] = "dc_b", ln[] = "dc";
  const DataInfo x{xn, xs, 4, 0, nullptr, 1, 0, DTYPE_INT8};
  const DataInfo y{yn, ys, 4, 0, nullptr, 1, 0, DTYPE_INT8};
  const DataInfo wi{wn, ws, 4, 1, w.data(), 1, 0, DTYPE_INT8};
  const DataInfo bi{bn, bs, 1, 1, b.data(), 1, 0, DTYPE_INT32};
  QyConvParam p{};
  p.layer_name = ln;
  p.kh = p.kw = 3;
  p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
  p.stride_h = p.stride_w = 2;
  p.dh = p.dw = 1;
  p.have_bias = true;
  p.groups = 1;
  p.scale = 0.5f;
  add_deconv_layer_unified(h, x, y, wi, bi, p);
}

// The fully connected layer "fc" (x [1,16], 3 outputs, shift 2) through
// the unified builder, its bias given as INT32.
void fc_bias32(void* h) {
  using qycompiler::DataInfo;
  static int xs[2] = {1, 16}, ys[2] = {1, 3}, ws[2] = {3, 16}, bs[1] = {3};
  static std::vector<int8_t> w = vals(48, 7, 3);
  static std::vector<int32_t> b = {-60, 0, 60};
  static char xn[] = "x", yn[] = "fc", wn[] = "fc_w", bn[] = "fc_b";
  static float quarter = 0.25f;
  static QyFloatArray sa = {1, &quarter};
  const DataInfo x{xn, xs, 2, 0, nullptr, 1, 0, DTYPE_INT8};
  const DataInfo y{yn, ys, 2, 0, nullptr, 1, 0, DTYPE_INT8};
  const DataInfo wi{wn, ws, 2, 1, w.data(), 1, 0, DTYPE_INT8};
  const DataInfo bi{bn, bs, 1, 1, b.data(), 1, 0, DTYPE_INT32};
  qycompiler::QyFcParam p{};
  p.has_bias = 1;
  p.weight_col_is_in_neruon_num = 1;
  p.mode = 0;
  p.quantize_info = {1, &sa, 0, nullptr};
  add_fc_layer_unified(h, &p, 1, x, wi, y, bi);
}

// The chip's symmetric 8-bit convolutions and fully connected layer add a
// 16-bit bias, its depthwise kernel a 32-bit one (one input channel is no
// depthwise layer there): another is refused naming the layer (a
// convolution stopped in the kernel naming none; a fully connected layer
// read an INT32 bias as pairs of 16-bit values).
TEST_F(Fix8bCModel, EightBitLayersOfA32BitBiasComputeOrAreRefused) {
  const char kConv[] = ": a symmetric 8-bit convolution of an I32 bias has no QY7104X kernel";
  const struct {
    const char* out;
    int x_size;
    std::function<void(void*)> net;
    std::string refusal;  // empty: computed
  } cases[] = {
      {"b32c1", 36, [](void* h) { conv_bias32(h, 1, 1, 300, "b32c1"); },
       std::string("name=b32c1") + kConv},
      {"b32c2", 72, [](void* h) { conv_bias32(h, 2, 1, 300, "b32c2"); },
       std::string("name=b32c2") + kConv},
      {"b32dw", 144, [](void* h) { conv_bias32(h, 4, 4, 300, "b32dw"); }, ""},
      {"deconv", 32, deconv_bias32,
       "name=deconv: a symmetric 8-bit transposed convolution of an I32 bias has no QY7104X "
       "kernel"},
      {"fc", 16, fc_bias32,
       "name=fc: a symmetric 8-bit fully connected layer of an I32 bias has no QY7104X kernel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string log;
    const int status = compile_in_child(c.net, bytes_of(vals(c.x_size, 5, 1, 10)),
                                        {{c.out, want_bytes(c.out)}}, log);
    expect_computed_or_refused(status, log, c.refusal.empty() ? nullptr : c.refusal.c_str());
  }
}

// An 8-bit PReLU of x [1,2,4,4]: negative values times the slope (shared,
// or one a channel), shifted right by 8 rounding half up.
void prelu_fix8b(void* h, bool shared, const uint8_t* slopes, int slope_sign) {
  static const int s[4] = {1, 2, 4, 4};
  add_prelu_layer_fix8b(h, s, 4, "x", s, 4, "pr", "pr1", shared ? 1 : 0, slopes, 1, 1, slope_sign,
                        8);
}

// An int64 model of it.
std::vector<uint8_t> prelu_model(const std::vector<int8_t>& x, bool shared, const int* slope) {
  std::vector<uint8_t> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const int64_t k = shared ? slope[0] : slope[i / 16];
    const int64_t v = x[i] >= 0 ? x[i] : (x[i] * k + 128) >> 8;
    y[i] = static_cast<uint8_t>(
        static_cast<int8_t>(std::min<int64_t>(127, std::max<int64_t>(-128, v))));
  }
  return y;
}

// The kernel reads per-channel slopes as signed bytes (200 as -56): an
// unsigned one past 127 is refused naming the layer.
TEST_F(Fix8bCModel, EightBitPreluSlopesComputeOrAreRefused) {
  const std::vector<int8_t> x = vals(32, 5, 1, 30);
  const struct {
    bool shared;
    uint8_t slope[2];
    int slope_sign;
    int value[2];
    const char* refusal;  // null: computed
  } cases[] = {
      {true, {200, 0}, 0, {200, 0}, nullptr},
      {false, {127, 60}, 0, {127, 60}, nullptr},
      {false, {0xb0, 60}, 1, {-80, 60}, nullptr},
      {false, {60, 200}, 0, {60, 200},
       "name=pr: an 8-bit PReLU slope of 200 >> 8 (channel 1) has no QY7104X form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shared) + " " + std::to_string(c.value[0]));
    std::string log;
    const int status =
        compile_in_child([&c](void* h) { prelu_fix8b(h, c.shared, c.slope, c.slope_sign); },
                         bytes_of(x), {{"pr", prelu_model(x, c.shared, c.value)}}, log);
    expect_computed_or_refused(status, log, c.refusal);
  }
}

}  // namespace
