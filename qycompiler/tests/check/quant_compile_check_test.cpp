// Quantised layers built by the net-interface builders and compiled for the
// QY7104X with the result check on the C model, against an int64 numpy
// model of the 8-bit rule: accumulate in integers, add the bias, rectify
// when the layer fuses a ReLU, shift right rounding half up, saturate to
// the output type; and an 8-bit ReLU with a space-to-depth reorg, which
// runs on local memory, against a numpy model of darknet's reorg. A
// backend that lacks one of the kernels stops the compile naming it: the
// case is then skipped with that line, and runs as soon as the kernel is
// there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer_params.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

namespace qytest {
namespace {

using namespace qycompiler;

// Inputs, weights and biases are fixed functions of the index so that
// both sides build them; the oracle writes the expected outputs.
const char kOracle[] = R"PY(
import numpy as np
def vals(n, m, off):
    return ((np.arange(n, dtype=np.int64) * m + off) % 9) - 4
def conv(x, w, b, relu, shift, lo, hi, limit=0):
    n, c, h, ww = x.shape
    oc, _, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (kh // 2, kh // 2), (kw // 2, kw // 2)))
    acc = np.zeros((n, oc, h, ww), np.int64)
    for i in range(kh):
        for j in range(kw):
            acc += np.einsum('nchw,oc->nohw', xp[:, :, i:i + h, j:j + ww], w[:, :, i, j])
    acc += b.reshape(1, oc, 1, 1)
    if relu:
        acc = np.maximum(acc, 0)
    if shift > 0:
        acc = (acc + (1 << (shift - 1))) >> shift
    out = np.clip(acc, lo, hi)
    return np.minimum(out, limit) if limit > 0 else out
x = vals(1 * 4 * 5 * 5, 5, 1).reshape(1, 4, 5, 5)
w = (vals(6 * 4 * 9, 7, 3) // 2).reshape(6, 4, 3, 3)
b = vals(6, 11, 2) * 3
conv(x, w, b, True, 2, -128, 127).astype(np.int8).tofile('conv_relu.bin')
conv(x, w, b + 40, False, 2, 0, 255).astype(np.uint8).tofile('conv_u8.bin')
conv(x * 30, w, b, True, 2, -128, 127).astype(np.int8).tofile('conv_relu_sat.bin')
conv(x * 30, w, b, True, 2, -128, 127, 100).astype(np.int8).tofile('conv_relu_limit.bin')
conv(x * 30, w, b + 40, False, 2, 0, 255).astype(np.uint8).tofile('conv_u8_sat.bin')
conv(x * 30, w, b, False, 2, -128, 127).astype(np.int8).tofile('conv_i8_sat.bin')
w1 = (vals(6 * 4, 7, 3) // 2).reshape(6, 4, 1, 1)
conv(x * 30, w1, b, True, 1, -128, 127).astype(np.int8).tofile('conv1x1_relu_sat.bin')
conv(x * 30, w1, b + 40, False, 1, 0, 255).astype(np.uint8).tofile('conv1x1_u8_sat.bin')
y1 = conv(x * 30, w, b, True, 2, -128, 127)
w2 = (vals(6 * 6, 5, 2) // 2).reshape(6, 6, 1, 1)
conv(y1, w2, b + 40, False, 1, 0, 255).astype(np.uint8).tofile('conv_chain.bin')
def depthwise(x, w, b, relu, shift, lo, hi):
    n, c, h, ww = x.shape
    xp = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    acc = np.zeros((n, c, h, ww), np.int64)
    for i in range(3):
        for j in range(3):
            acc += xp[:, :, i:i + h, j:j + ww] * w[:, 0, i, j].reshape(1, c, 1, 1)
    acc += b.reshape(1, c, 1, 1)
    if relu:
        acc = np.maximum(acc, 0)
    if shift > 0:
        acc = (acc + (1 << (shift - 1))) >> shift
    return np.clip(acc, lo, hi)
wd = (vals(4 * 9, 7, 3) // 2).reshape(4, 1, 3, 3)
bd = vals(4, 11, 2) * 3
depthwise(x * 30, wd, bd, False, 1, -128, 127).astype(np.int8).tofile('dw_i8.bin')
depthwise(x * 30, wd, bd, True, 1, -128, 127).astype(np.int8).tofile('dw_relu.bin')
depthwise(x * 30, wd, bd + 40, False, 1, 0, 255).astype(np.uint8).tofile('dw_u8.bin')
depthwise(x * 30, wd, bd, True, 1, 0, 255).astype(np.uint8).tofile('dw_u8_relu.bin')
# Unsigned input, weight and bias into INT8: the input's bytes read unsigned.
depthwise((x * 30) % 256, (np.arange(36) % 3).reshape(4, 1, 3, 3), np.array([5, 60, 300, 1000]),
          False, 8, -128, 127).astype(np.int8).tofile('dw_unsigned_i8.bin')
# 16- and 32-bit results: unsigned ones of signed operands saturate at 0
# with or without a ReLU; a ReLU after a signed 16-bit result.
dw_u16 = depthwise(x * 30, wd, bd, False, 1, 0, 65535)
assert 0.2 < (dw_u16 == 0).mean() < 0.8
dw_u16.astype(np.uint16).tofile('dw_u16.bin')
depthwise(x * 30, wd, bd, False, 1, 0, 2**32 - 1).astype(np.uint32).tofile('dw_u32.bin')
depthwise(x * 30, wd, bd, True, 1, -32768, 32767).astype(np.int16).tofile('dw_i16_relu.bin')
depthwise(np.maximum(x * 30, 0), wd, bd, False, 1, 0, 65535).astype(np.uint16).tofile('dw_u16_grouped.bin')
xf = vals(2 * 16, 5, 1).reshape(2, 16)
wf = (vals(3 * 16, 7, 3) // 2).reshape(3, 16)
acc = xf @ wf.T
acc = np.maximum(acc, 0)
np.clip((acc + 1) >> 1, -128, 127).astype(np.int8).tofile('fc_relu.bin')
for name, scale, relu, lo, hi, k in (('fc_relu_pos', -8, True, -128, 127, 16),
                                     ('fc_relu_sat', -30, True, -128, 127, 16),
                                     ('fc_u8_neg', 8, False, 0, 255, 16),
                                     ('fc_u8_sat', -30, False, 0, 255, 16),
                                     ('fc_relu_ksplit', 1, True, -128, 127, 1000),
                                     ('fc_u8_ksplit', 1, False, 0, 255, 1000)):
    xf = vals(2 * k, 5, 1).reshape(2, k)
    wf = (vals(3 * k, 7, 3) // 2).reshape(3, k)
    acc = (xf * scale) @ wf.T
    if relu:
        acc = np.maximum(acc, 0)
    np.clip((acc + 1) >> 1, lo, hi).astype(np.int8 if lo < 0 else np.uint8).tofile(name + '.bin')
# Symmetric depthwise layers with a fused ReLU into signed 16 and 32 bits,
# kernel k, stride s, pad k // 2, shift 1; an 8-bit ReLU before some.
def dw_sums(n, c, h, k, s, relu_before, bias_scale=3):
    x = vals(n * c * h * h, 5, 1).reshape(n, c, h, h) * 30
    if relu_before:
        x = np.maximum(x, 0)
    w = (vals(c * k * k, 7, 3) // 2).reshape(c, k, k)
    p = k // 2
    xp = np.pad(x, ((0, 0), (0, 0), (p, p), (p, p)))
    o = (h + 2 * p - k) // s + 1
    acc = np.zeros((n, c, o, o), np.int64)
    for i in range(k):
        for j in range(k):
            win = xp[:, :, i:i + s * (o - 1) + 1:s, j:j + s * (o - 1) + 1:s]
            acc += win * w[:, i, j].reshape(1, c, 1, 1)
    return acc + (vals(c, 11, 2) * bias_scale).reshape(1, c, 1, 1)
for name, n, c, h, k, s, before, bits, limit in (
        ('dwr_c1_k3_s1', 2, 1, 9, 3, 1, False, 16, 0),
        ('dwr_c7_k5_s2', 2, 7, 9, 5, 2, False, 32, 0),
        ('dwr_c65_k3_s2', 2, 65, 9, 3, 2, True, 16, 0),
        ('dwr_c7_k5_s1', 2, 7, 9, 5, 1, True, 32, 100),
        ('dwr_c65_k5_s1', 2, 65, 9, 5, 1, False, 32, 0),
        ('dwr_c1_k5_s2', 2, 1, 9, 5, 2, True, 16, 100)):
    acc = dw_sums(n, c, h, k, s, before)
    assert (acc < 0).any() and (acc > 0).any()
    acc = (np.maximum(acc, 0) + 1) >> 1
    if limit > 0:
        assert (acc > limit).any()
        acc = np.minimum(acc, limit)
    hi = 2 ** (bits - 1) - 1
    np.clip(acc, -hi - 1, hi).astype(np.int16 if bits == 16 else np.int32).tofile(name + '.bin')
# 8-bit depthwise layers of a stride above 15 (the engine's limit), INT8
# out: run at a stride dividing it and picked. Even sums: no halves to
# round.
for name, n, c, h, k, s in (('dws_c7_k3_s17', 2, 7, 40, 3, 17),
                            ('dws_c65_k5_s32', 1, 65, 70, 5, 32)):
    acc = dw_sums(n, c, h, k, s, False, 4)
    assert (acc % 2 == 0).all()
    acc = (acc + 1) >> 1
    np.clip(acc, -128, 127).astype(np.int8).tofile(name + '.bin')
# Unsigned input, weight and bias into signed 16 and 32 bits: the sums
# saturate at the signed type's top.
xu, wu = (x * 30) % 256, (np.arange(36) % 3).reshape(4, 1, 3, 3)
depthwise(xu, wu, np.array([5, 60, 300, 70000]), False, 1, -2**15, 2**15 - 1).astype(
    np.int16).tofile('dwu_i16.bin')
xu2 = (vals(2 * 7 * 9 * 9, 5, 1).reshape(2, 7, 9, 9) * 30) % 256
wu2 = (np.arange(7 * 9) % 5).reshape(7, 1, 3, 3)
acc = depthwise(xu2, wu2, np.arange(7) * 12000, False, 1, -2**15, 2**15 - 1)
assert (acc == 2**15 - 1).any() and (acc < 2**15 - 1).any()
acc.astype(np.int16).tofile('dwu_i16_7ch.bin')
depthwise(xu, wu, np.array([5, 60, 300, 70000]), False, 1, -2**31, 2**31 - 1).astype(
    np.int32).tofile('dwu_i32.bin')
# sums past 2^31 (unsigned) shifted back into the signed range
acc = depthwise(xu, wu, np.array([5, 2**31 - 200, 2**32 - 2**28, 3 * 10**9]), False, 1, -2**31,
                2**31 - 1)
assert (acc > 2**30).any()
acc.astype(np.int32).tofile('dwu_i32_top.bin')
def reorg(x, st):
    # darknet's reorg with reverse 0: the flat (C, H, W) data read as
    # (C / st^2, H * st, W * st), space to depth with the block offset
    # outermost, read back as (C * st^2, H / st, W / st)
    c, h, w = x.shape
    y = x.reshape(c // (st * st), h, st, w, st).transpose(2, 4, 0, 1, 3)
    return y.reshape(c * st * st, h // st, w // st)
for h, w in ((4, 4), (6, 6)):
    x = vals(64 * h * w, 5, 1).reshape(64, h, w)
    reorg(np.maximum(x, 0), 2).astype(np.int8).tofile('reorg_%dx%d.bin' % (h, w))
)PY";

std::vector<int8_t> vals(int n, int m, int off, int div = 1) {
  std::vector<int8_t> v(n);
  for (int i = 0; i < n; ++i) {
    const int64_t a = (static_cast<int64_t>(i) * m + off) % 9 - 4;
    // numpy's floor division
    v[i] = static_cast<int8_t>(a >= 0 ? a / div : -((-a + div - 1) / div));
  }
  return v;
}

// The oracle's folder: the parent makes it and hands it on to the child
// processes, which then need no Python run of their own.
const char kOracleDirVar[] = "QY_QUANT_CHECK_ORACLE_DIR";

class QuantCompileCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* inherited = getenv(kOracleDirVar)) {
      dir_ = new std::string(inherited);
      ok_ = true;
      return;
    }
    if (!python_has_numpy()) return;
    dir_ = new std::string(make_temp_dir());
    ok_ = run_python(*dir_, kOracle) == 0;
    setenv(kOracleDirVar, dir_->c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
    ASSERT_TRUE(ok_);
  }
  static std::vector<uint8_t> want(const char* name) {
    return read_binary<uint8_t>(*dir_ + "/" + name + ".bin");
  }

  // Runs the compile in a fresh child process. Passes when it finishes, or
  // while the backend lacks one of the layer's kernels, when the compile
  // stops naming that kernel (no model is then written); fails otherwise.
  // `key` names the run's files in the oracle's folder, which parent and
  // child share.
  void compile_in_child(const std::string& key, const std::string& what,
                        const std::function<void()>& body) {
    const std::string log = *dir_ + "/" + key + ".stderr", done = *dir_ + "/" + key + ".done";
    remove(done.c_str());
    {
      ChildProcessScope scope(false);
      EXPECT_EXIT(
          {
            // The backend's assertions write to standard output.
            if (freopen(log.c_str(), "w", stderr) == nullptr) exit(3);
            dup2(2, 1);
            setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
            body();
            std::ofstream(done) << "done";
            exit(0);
          },
          [](int) { return true; }, "");
    }
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (std::ifstream(done).good()) return;
    const size_t missing = text.find(" is not built in this backend");
    if (missing != std::string::npos) {
      const size_t start = text.rfind('\n', missing);
      std::cout << "[   NOTE   ] " << what << ": the backend lacks a kernel: "
                << text.substr(start == std::string::npos ? 0 : start + 1,
                               missing - (start == std::string::npos ? 0 : start + 1))
                << " is not built in this backend\n";
      return;
    }
    ADD_FAILURE() << what << ": the checked compile failed:\n"
                  << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  // A form the chip has no kernel for: the compile in a child ends with a
  // non-zero status and `line`, with no assertion or code-generation stop
  // besides it, and leaves no model in its output folder.
  void expect_refused(const std::string& key, const std::string& line,
                      const std::function<void(const char* outdir)>& body) {
    const std::string log = *dir_ + "/" + key + ".stderr", out = *dir_ + "/" + key + ".out";
    {
      ChildProcessScope scope(false);
      EXPECT_EXIT(
          {
            if (freopen(log.c_str(), "w", stderr) == nullptr) exit(3);
            dup2(2, 1);
            setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
            body(out.c_str());
            exit(0);
          },
          [](int status) { return status != 0; }, "");
    }
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(line), std::string::npos) << key << ":\n" << text;
    EXPECT_EQ(text.find("ASSERT"), std::string::npos) << key << ":\n" << text;
    EXPECT_EQ(text.find("code generation stopped"), std::string::npos) << key << ":\n" << text;
    EXPECT_FALSE(std::ifstream(out + "/compilation.qymodel").good()) << key;
  }

  static std::string* dir_;
  static bool ok_;
};
std::string* QuantCompileCheck::dir_ = nullptr;
bool QuantCompileCheck::ok_ = false;

struct ConvCase {
  const char* what;
  const char* ref;
  DATA_TYPE_T out_t;
  bool relu;
  int bias_add;
  int rshift;
  float relu_upper_limit;
  int x_scale;
  int k;  // kernel height and width, padded to keep 5x5
};

void checked_compile(void* h, const void* input, const void* reference, const char* net) {
  const char* in_names[1] = {"x"};
  const void* in_data[1] = {input};
  const char* out_names[1] = {"y"};
  const void* out_data[1] = {reference};
  compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, net);
}

// An INT8-input symmetric convolution over a 5x5 map with INT8 weights and
// an INT16 bias, k x k kernel padded to keep the size.
void add_quant_conv(qycompiler_net* net, const char* in_name, int ic, const char* out_name, int oc,
                    int k, const std::vector<int8_t>& w, const std::vector<int16_t>& bias,
                    DATA_TYPE_T out_t, bool relu, float relu_upper_limit, int rshift) {
  const int in[4] = {1, ic, 5, 5}, out[4] = {1, oc, 5, 5};
  const int p = k / 2;
  qycompiler_net_inf_quant_conv(net, in_name, in, 4, DTYPE_INT8, w.data(), DTYPE_INT8, bias.data(),
                                DTYPE_INT16, out_name, out, 4, out_t, k, k, 1, p, p, p, p, 1, 1, 1,
                                1, relu, relu_upper_limit, rshift, nullptr, 0, nullptr, 0);
}

std::vector<int16_t> conv_bias(int bias_add) {
  const std::vector<int8_t> b8 = vals(6, 11, 2);
  std::vector<int16_t> bias(6);
  for (int i = 0; i < 6; ++i) bias[i] = static_cast<int16_t>(b8[i] * 3 + bias_add);
  return bias;
}

std::vector<int8_t> conv_input(int scale) {
  std::vector<int8_t> x = vals(100, 5, 1);
  for (int8_t& v : x) v = static_cast<int8_t>(v * scale);
  return x;
}

// The symmetric 8-bit convolution command writes an unsigned result with
// ReLU and one signed like its operands without: the declared output type
// is reached all the same. With the input scaled up the results leave the
// 8-bit range, so the saturation at the declared type's bounds (127 for
// INT8 with ReLU, 0 and 255 for UINT8) and the upper limit are seen. The
// 3x3 layers run the three-input-channel form, the 1x1 ones the general one.
TEST_F(QuantCompileCheck, ConvolutionsPassTheCheckBitExact) {
  const ConvCase cases[] = {
      {"int8 with fused ReLU", "conv_relu", DTYPE_INT8, true, 0, 2, 0.0f, 1, 3},
      {"uint8 without ReLU", "conv_u8", DTYPE_UINT8, false, 40, 2, 0.0f, 1, 3},
      {"int8 with fused ReLU, saturated", "conv_relu_sat", DTYPE_INT8, true, 0, 2, 0.0f, 30, 3},
      {"int8 with fused ReLU and upper limit", "conv_relu_limit", DTYPE_INT8, true, 0, 2, 100.0f,
       30, 3},
      {"uint8 without ReLU, saturated", "conv_u8_sat", DTYPE_UINT8, false, 40, 2, 0.0f, 30, 3},
      {"int8 without ReLU, saturated", "conv_i8_sat", DTYPE_INT8, false, 0, 2, 0.0f, 30, 3},
      {"1x1 int8 with fused ReLU, saturated", "conv1x1_relu_sat", DTYPE_INT8, true, 0, 1, 0.0f, 30,
       1},
      {"1x1 uint8 without ReLU, saturated", "conv1x1_u8_sat", DTYPE_UINT8, false, 40, 1, 0.0f, 30,
       1}};
  for (const ConvCase& c : cases) {
    const std::vector<int8_t> x = conv_input(c.x_scale);
    const std::vector<int8_t> w = vals(6 * 4 * c.k * c.k, 7, 3, 2);
    const std::vector<int16_t> bias = conv_bias(c.bias_add);
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), 150u);
    compile_in_child(c.ref, c.what, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      add_quant_conv(net, "x", 4, "y", 6, c.k, w, bias, c.out_t, c.relu, c.relu_upper_limit,
                     c.rshift);
      checked_compile(h, x.data(), ref.data(), "qconv");
    });
  }
}

// Two convolutions in a row, INT8 with ReLU into UINT8 without, so that
// the pair can run on local memory.
TEST_F(QuantCompileCheck, ChainedConvolutionsPassTheCheckBitExact) {
  const std::vector<uint8_t> ref = want("conv_chain");
  ASSERT_EQ(ref.size(), 150u);
  const std::vector<int8_t> x = conv_input(30);
  const std::vector<int8_t> w = vals(6 * 4 * 9, 7, 3, 2), w2 = vals(6 * 6, 5, 2, 2);
  compile_in_child("conv_chain", "int8 with ReLU into uint8 without", [&] {
    const std::string dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    add_quant_conv(net, "x", 4, "y1", 6, 3, w, conv_bias(0), DTYPE_INT8, true, 0.0f, 2);
    add_quant_conv(net, "y1", 6, "y", 6, 1, w2, conv_bias(40), DTYPE_UINT8, false, 0.0f, 1);
    checked_compile(h, x.data(), ref.data(), "qconv_chain");
  });
}

// Depthwise layers (groups = channels) take the 8-bit depthwise kernel,
// whose engine command has the convolution's sign rule.
TEST_F(QuantCompileCheck, DepthwiseConvolutionsPassTheCheckBitExact) {
  const struct {
    const char* what;
    const char* ref;
    DATA_TYPE_T out_t;
    bool relu;
    int bias_add;
    bool unsigned_operands = false;  // input, weight and bias (shift 8)
  } cases[] = {
      {"depthwise int8 without ReLU", "dw_i8", DTYPE_INT8, false, 0},
      {"depthwise int8 with fused ReLU", "dw_relu", DTYPE_INT8, true, 0},
      {"depthwise uint8 without ReLU", "dw_u8", DTYPE_UINT8, false, 40},
      {"depthwise uint8 with fused ReLU", "dw_u8_relu", DTYPE_UINT8, true, 0},
      {"depthwise of unsigned operands into int8", "dw_unsigned_i8", DTYPE_INT8, false, 0, true}};
  const std::vector<int8_t> x = conv_input(30), w = vals(4 * 9, 7, 3, 2), b8 = vals(4, 11, 2);
  std::vector<uint8_t> w_unsigned(36);
  for (int i = 0; i < 36; ++i) w_unsigned[i] = static_cast<uint8_t>(i % 3);
  const std::vector<uint32_t> b_unsigned = {5, 60, 300, 1000};
  for (const auto& c : cases) {
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), 100u);
    std::vector<int32_t> bias(4);
    for (int i = 0; i < 4; ++i) bias[i] = b8[i] * 3 + c.bias_add;
    const DATA_TYPE_T in_t = c.unsigned_operands ? DTYPE_UINT8 : DTYPE_INT8;
    const void* wd = c.unsigned_operands ? static_cast<const void*>(w_unsigned.data()) : w.data();
    const void* bd =
        c.unsigned_operands ? static_cast<const void*>(b_unsigned.data()) : bias.data();
    compile_in_child(c.ref, c.what, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {1, 4, 5, 5};
      qycompiler_net_inf_quant_conv(net, "x", shape, 4, in_t, wd, in_t, bd,
                                    c.unsigned_operands ? DTYPE_UINT32 : DTYPE_INT32, "y", shape, 4,
                                    c.out_t, 3, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, c.relu, 0.0f,
                                    c.unsigned_operands ? 8 : 1, nullptr, 0, nullptr, 0);
      checked_compile(h, x.data(), ref.data(), "qdw");
    });
  }
}

// Symmetric depthwise layers into 16 and 32 bits. The depthwise command
// writes an unsigned result of signed operands only with its ReLU, and a
// signed one only without it; an unsigned result without a ReLU saturates
// at 0 all the same, so it is computed with the ReLU, alone and in a group
// after an 8-bit ReLU. A ReLU layer after a signed result is not fused
// into it.
TEST_F(QuantCompileCheck, WideDepthwiseResultsPassTheCheckBitExact) {
  const struct {
    const char* what;
    const char* ref;
    DATA_TYPE_T out_t;
    bool relu_layer;
    size_t bytes;
    bool relu_before = false;  // an 8-bit ReLU layer to group the layer with
  } cases[] = {{"depthwise uint16 without ReLU", "dw_u16", DTYPE_UINT16, false, 200},
               {"depthwise uint32 without ReLU", "dw_u32", DTYPE_UINT32, false, 400},
               {"depthwise int16, then a ReLU layer", "dw_i16_relu", DTYPE_INT16, true, 200},
               {"depthwise uint16 without ReLU, after a ReLU layer", "dw_u16_grouped", DTYPE_UINT16,
                false, 200, true}};
  const std::vector<int8_t> x = conv_input(30), w = vals(4 * 9, 7, 3, 2), b8 = vals(4, 11, 2);
  std::vector<int32_t> bias(4);
  for (int i = 0; i < 4; ++i) bias[i] = b8[i] * 3;
  for (const auto& c : cases) {
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), c.bytes);
    compile_in_child(c.ref, c.what, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {1, 4, 5, 5};
      if (c.relu_before) {
        std::vector<int> relu_shape;
        qycompiler_net_inf_relu({1, 4, 5, 5}, relu_shape, "x", "r", 0.0f, 0.0f, net, 0, DTYPE_INT8,
                                DTYPE_INT8);
      }
      qycompiler_net_inf_quant_conv(net, c.relu_before ? "r" : "x", shape, 4, DTYPE_INT8, w.data(),
                                    DTYPE_INT8, bias.data(), DTYPE_INT32, c.relu_layer ? "c" : "y",
                                    shape, 4, c.out_t, 3, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, false, 0.0f,
                                    1, nullptr, 0, nullptr, 0);
      if (c.relu_layer) {
        std::vector<int> relu_shape;
        qycompiler_net_inf_relu({1, 4, 5, 5}, relu_shape, "c", "y", 0.0f, 0.0f, net, 0, c.out_t,
                                c.out_t);
      }
      checked_compile(h, x.data(), ref.data(), "qdw_wide");
    });
  }
}

// A fused ReLU on a symmetric depthwise layer into signed 16 or 32 bits:
// the depthwise command's ReLU writes unsigned results, so the compiler
// computes the signed sums and rectifies them in a ReLU layer of its own
// (with the layer's upper limit). Kernels 3 and 5, strides 1 and 2, 7 and
// 65 channels (and 1: an ordinary convolution, which keeps its ReLU), two
// items; alone (global) and after an 8-bit ReLU (in a layer group).
TEST_F(QuantCompileCheck, WideDepthwiseLayersWithAFusedReluPassTheCheckBitExact) {
  const struct {
    const char* ref;
    int n, c, h, k, s;
    bool relu_before;
    DATA_TYPE_T out_t;
    float limit;
  } cases[] = {{"dwr_c1_k3_s1", 2, 1, 9, 3, 1, false, DTYPE_INT16, 0.0f},
               {"dwr_c7_k5_s2", 2, 7, 9, 5, 2, false, DTYPE_INT32, 0.0f},
               {"dwr_c65_k3_s2", 2, 65, 9, 3, 2, true, DTYPE_INT16, 0.0f},
               {"dwr_c7_k5_s1", 2, 7, 9, 5, 1, true, DTYPE_INT32, 100.0f},
               {"dwr_c65_k5_s1", 2, 65, 9, 5, 1, false, DTYPE_INT32, 0.0f},
               {"dwr_c1_k5_s2", 2, 1, 9, 5, 2, true, DTYPE_INT16, 100.0f}};
  for (const auto& c : cases) {
    const int o = (c.h + 2 * (c.k / 2) - c.k) / c.s + 1;
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), static_cast<size_t>(c.n * c.c * o * o) * (c.out_t == DTYPE_INT16 ? 2 : 4))
        << c.ref;
    std::vector<int8_t> x = vals(c.n * c.c * c.h * c.h, 5, 1);
    for (int8_t& v : x) v = static_cast<int8_t>(v * 30);
    const std::vector<int8_t> w = vals(c.c * c.k * c.k, 7, 3, 2), b8 = vals(c.c, 11, 2);
    // One channel is one group, an ordinary convolution: its symmetric
    // kernel reads a 16-bit bias.
    std::vector<int32_t> bias(c.c);
    std::vector<int16_t> bias16(c.c);
    for (int i = 0; i < c.c; ++i) bias16[i] = static_cast<int16_t>(bias[i] = b8[i] * 3);
    const bool one = c.c == 1;
    compile_in_child(c.ref, c.ref, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int in[4] = {c.n, c.c, c.h, c.h}, out[4] = {c.n, c.c, o, o};
      if (c.relu_before) {
        std::vector<int> relu_shape;
        qycompiler_net_inf_relu({c.n, c.c, c.h, c.h}, relu_shape, "x", "r", 0.0f, 0.0f, net, 0,
                                DTYPE_INT8, DTYPE_INT8);
      }
      const int p = c.k / 2;
      qycompiler_net_inf_quant_conv(net, c.relu_before ? "r" : "x", in, 4, DTYPE_INT8, w.data(),
                                    DTYPE_INT8, one ? static_cast<const void*>(bias16.data())
                                                    : static_cast<const void*>(bias.data()),
                                    one ? DTYPE_INT16 : DTYPE_INT32, "y", out, 4, c.out_t, c.k,
                                    c.k, c.c, p, p, p, p, c.s, c.s, 1, 1, true, c.limit, 1, nullptr,
                                    0, nullptr, 0);
      checked_compile(h, x.data(), ref.data(), "qdw_relu");
    });
  }
}

// An 8-bit depthwise layer of a stride above 15 (the depthwise engine's
// window command takes up to 15) runs at the largest stride up to 15 that
// divides its own, and a strided pick keeps every (s / s1)-th result.
TEST_F(QuantCompileCheck, DepthwiseLayersOfAStrideAbove15PassTheCheckBitExact) {
  const struct {
    const char* ref;
    int n, c, h, k, s;
  } cases[] = {{"dws_c7_k3_s17", 2, 7, 40, 3, 17}, {"dws_c65_k5_s32", 1, 65, 70, 5, 32}};
  for (const auto& c : cases) {
    const int o = (c.h + 2 * (c.k / 2) - c.k) / c.s + 1;
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), static_cast<size_t>(c.n * c.c * o * o)) << c.ref;
    std::vector<int8_t> x = vals(c.n * c.c * c.h * c.h, 5, 1);
    for (int8_t& v : x) v = static_cast<int8_t>(v * 30);
    const std::vector<int8_t> w = vals(c.c * c.k * c.k, 7, 3, 2), b8 = vals(c.c, 11, 2);
    std::vector<int32_t> bias(c.c);
    for (int i = 0; i < c.c; ++i) bias[i] = b8[i] * 4;
    compile_in_child(c.ref, c.ref, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int in[4] = {c.n, c.c, c.h, c.h}, out[4] = {c.n, c.c, o, o};
      const int p = c.k / 2;
      qycompiler_net_inf_quant_conv(net, "x", in, 4, DTYPE_INT8, w.data(), DTYPE_INT8, bias.data(),
                                    DTYPE_INT32, "y", out, 4, DTYPE_INT8, c.k, c.k, c.c, p, p, p, p,
                                    c.s, c.s, 1, 1, false, 0.0f, 1, nullptr, 0, nullptr, 0);
      checked_compile(h, x.data(), ref.data(), "qdw_stride");
    });
  }
}

// Unsigned input, weights and bias into INT16 or INT32: the depthwise command
// writes their sums unsigned, so the layer writes UINT32 sums, saturated
// into the signed result by a requantisation by 1 (INT16) or a conversion
// (INT32) (4 channels of 5 x 5, and 7 of 9 x 9 in two items, past the signed
// type's top in places).
TEST_F(QuantCompileCheck, UnsignedDepthwiseOperandsIntoInt16PassTheCheckBitExact) {
  const struct {
    const char* ref;
    int n, c, h;
    std::vector<uint32_t> bias;
    int w_mod;
    DATA_TYPE_T out_t = DTYPE_INT16;
  } cases[] = {{"dwu_i16", 1, 4, 5, {5, 60, 300, 70000}, 3},
               {"dwu_i16_7ch", 2, 7, 9, {0, 12000, 24000, 36000, 48000, 60000, 72000}, 5},
               {"dwu_i32", 1, 4, 5, {5, 60, 300, 70000}, 3, DTYPE_INT32},
               {"dwu_i32_top", 1, 4, 5, {5, 2147483448u, 4026531840u, 3000000000u}, 3, DTYPE_INT32}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(),
              static_cast<size_t>(c.n * c.c * c.h * c.h) * (c.out_t == DTYPE_INT32 ? 4 : 2))
        << c.ref;
    std::vector<int8_t> x = vals(c.n * c.c * c.h * c.h, 5, 1);
    for (int8_t& v : x) v = static_cast<int8_t>(v * 30);  // the bytes read unsigned
    std::vector<uint8_t> w(static_cast<size_t>(c.c) * 9);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i % c.w_mod);
    compile_in_child(c.ref, c.ref, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {c.n, c.c, c.h, c.h};
      qycompiler_net_inf_quant_conv(net, "x", shape, 4, DTYPE_UINT8, w.data(), DTYPE_UINT8,
                                    c.bias.data(), DTYPE_UINT32, "y", shape, 4, c.out_t, 3, 3,
                                    c.c, 1, 1, 1, 1, 1, 1, 1, 1, false, 0.0f, 1, nullptr, 0,
                                    nullptr, 0);
      checked_compile(h, x.data(), ref.data(), "qdw_unsigned");
    });
  }
}

// The plain data rectifies every result to 0; the input negated and
// scaled up gives positive results, which pass 127 (INT8 with ReLU) or 255
// (UINT8 without) and saturate there. The matrix command has the sign rule
// of the convolution's. With K = 1000 the products are summed over slices
// of K and finished by separate commands.
TEST_F(QuantCompileCheck, FullyConnectedLayersPassTheCheckBitExact) {
  const struct {
    const char* what;
    const char* ref;
    int x_scale;
    bool relu;
    DATA_TYPE_T out_t;
    int k = 16;
  } cases[] = {
      {"int8 fully connected with fused ReLU", "fc_relu", 1, true, DTYPE_INT8},
      {"int8 fully connected with fused ReLU, positive", "fc_relu_pos", -8, true, DTYPE_INT8},
      {"int8 fully connected with fused ReLU, saturated", "fc_relu_sat", -30, true, DTYPE_INT8},
      {"uint8 fully connected without ReLU, negative", "fc_u8_neg", 8, false, DTYPE_UINT8},
      {"uint8 fully connected without ReLU, saturated", "fc_u8_sat", -30, false, DTYPE_UINT8},
      {"int8 fully connected with fused ReLU, K sliced", "fc_relu_ksplit", 1, true, DTYPE_INT8,
       1000},
      {"uint8 fully connected without ReLU, K sliced", "fc_u8_ksplit", 1, false, DTYPE_UINT8,
       1000}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> ref = want(c.ref);
    ASSERT_EQ(ref.size(), 6u);
    const std::vector<int8_t> w = vals(3 * c.k, 7, 3, 2);
    std::vector<int8_t> x = vals(2 * c.k, 5, 1);
    for (int8_t& v : x) v = static_cast<int8_t>(v * c.x_scale);
    compile_in_child(c.ref, c.what, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int in[2] = {2, c.k};
      // [out][in] as the caller holds it; the builder transposes.
      qycompiler_net_inf_quant_fc(net, "x", in, 2, DTYPE_INT8, w.data(), DTYPE_INT8, true, nullptr,
                                  DTYPE_INT16, "y", c.out_t, c.k, 3, c.relu, 0.0f, 1, nullptr, 0);
      checked_compile(h, x.data(), ref.data(), "qfc");
    });
  }
}

// A ReLU and a space-to-depth reorg (reverse 0) of one item over 64
// channels: the reorg runs on local memory and closes the group, its phase
// blocks stored as the output. Height 6 makes each output run span two
// input channels.
TEST_F(QuantCompileCheck, ReluAndSpaceToDepthReorgPassTheCheck) {
  for (const int hw : {4, 6}) {
    const std::string ref_name = "reorg_" + std::to_string(hw) + "x" + std::to_string(hw);
    const std::vector<uint8_t> ref = want(ref_name.c_str());
    ASSERT_EQ(ref.size(), 64u * hw * hw);
    const std::vector<int8_t> x = vals(64 * hw * hw, 5, 1);
    compile_in_child(ref_name, ref_name, [&] {
      const std::string dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const std::vector<int> in{1, 64, hw, hw}, out{1, 256, hw / 2, hw / 2};
      std::vector<int> relu_shape;
      qycompiler_net_inf_relu(in, relu_shape, "x", "r", 0.0f, 0.0f, net, 0, DTYPE_INT8,
                              DTYPE_INT8);
      qycompiler_net_inf_reorg(in, out, "r", "y", 2, false, net, DTYPE_INT8);
      checked_compile(h, x.data(), ref.data(), "reorg");
    });
  }
}

// A requantisation of 8-bit data (multiplier, shift and offset per channel,
// or one set for the tensor; rounding by the layer's mode, saturated to the
// output type), made as a graph rewrite would make it, against an int64
// numpy model. Channel counts of one lane row and of several (63, 65, 257),
// batch 2; behind an 8-bit ReLU the pair runs on local memory.
const char kRequant8Oracle[] = R"PY(
import sys
import numpy as np
def rshift(v, n, mode):
    if n <= 0:
        return v << -n
    q = v >> n
    r = v - (q << n)
    half = 1 << (n - 1)
    if mode == 1:   # half up
        return q + (r >= half)
    if mode == 3:   # half to even
        return q + ((r > half) | ((r == half) & ((q & 1) == 1)))
    return q + np.where(v >= 0, r >= half, r > half)   # half away from zero
key, signed, n, c, hw, mode, lo, hi, relu, pc = sys.argv[1:]
n, c, hw, mode, lo, hi = int(n), int(c), int(hw), int(mode), int(lo), int(hi)
i = np.arange(n * c * hw, dtype=np.int64)
x = (i * 37 + 11) % 256 - (128 if signed == '1' else 0)
if relu == '1':
    x = np.maximum(x, 0)
ch = np.arange(c, dtype=np.int64) if pc == '1' else np.full(c, 5, np.int64)
m = (ch * 7919 + 13) % 4093 + 1
s = -((ch * 5 + 3) % 14) - 1
s = np.where(ch % 11 == 4, 0, np.where(ch % 11 == 7, 2, s))
o = (ch * 29) % 201 - 100
x = x.reshape(n, c, hw)
y = np.stack([rshift(x[:, k] * m[k], -s[k], mode) + o[k] for k in range(c)], axis=1)
y = np.clip(y, lo, hi)
t = {(-128, 127): np.int8, (0, 255): np.uint8, (-32768, 32767): np.int16}[(lo, hi)]
y.astype(t).tofile(key + '.bin')
)PY";

TEST_F(QuantCompileCheck, EightBitPerChannelRequantisationsPassTheCheckBitExact) {
  const struct {
    DATA_TYPE_T in_t, out_t;
    int n, c;
    ROUND_MODE_T round;
    bool relu_before;
    bool per_channel = true;
  } cases[] = {
      {DTYPE_UINT8, DTYPE_INT8, 2, 1, ROUND_UP, false},
      {DTYPE_INT8, DTYPE_INT8, 2, 3, ROUND_UP, false},
      {DTYPE_INT8, DTYPE_UINT8, 1, 257, ROUND_EVEN, true},
      {DTYPE_UINT8, DTYPE_UINT8, 1, 7, ROUND_EVEN, false},
      {DTYPE_INT8, DTYPE_UINT8, 2, 65, ROUND_INF, false},
      {DTYPE_UINT8, DTYPE_INT16, 1, 129, ROUND_UP, false},
      {DTYPE_INT8, DTYPE_INT8, 2, 63, ROUND_EVEN, true},
      {DTYPE_INT8, DTYPE_INT16, 1, 131, ROUND_INF, true},
      {DTYPE_UINT8, DTYPE_INT8, 2, 67, ROUND_UP, true, false},
  };
  const int h = 3, w = 5;
  for (const auto& c : cases) {
    const bool in_signed = c.in_t == DTYPE_INT8;
    const int lo = c.out_t == DTYPE_INT8 ? -128 : c.out_t == DTYPE_UINT8 ? 0 : -32768;
    const int hi = c.out_t == DTYPE_INT8 ? 127 : c.out_t == DTYPE_UINT8 ? 255 : 32767;
    const std::string key = "requant8_" + std::to_string(c.c) + "_" + std::to_string(c.n) + "_" +
                            std::to_string(c.out_t) + (c.relu_before ? "_relu" : "") +
                            (c.per_channel ? "" : "_pt");
    SCOPED_TRACE(key);
    {
      std::ofstream(*dir_ + "/requant8.py") << kRequant8Oracle;
      const std::string cmd = "cd '" + *dir_ + "' && " QY_TEST_PYTHON " requant8.py " + key + " " +
                              (in_signed ? "1" : "0") + " " + std::to_string(c.n) + " " +
                              std::to_string(c.c) + " " + std::to_string(h * w) + " " +
                              std::to_string(static_cast<int>(c.round)) + " " + std::to_string(lo) +
                              " " + std::to_string(hi) + " " + (c.relu_before ? "1" : "0") + " " +
                              (c.per_channel ? "1" : "0");
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    const std::vector<uint8_t> ref = want(key.c_str());
    const size_t count = static_cast<size_t>(c.n) * c.c * h * w;
    ASSERT_EQ(ref.size(), count * (c.out_t == DTYPE_INT16 ? 2 : 1));
    std::vector<uint8_t> x(count);
    for (size_t i = 0; i < count; ++i)
      x[i] = static_cast<uint8_t>(static_cast<int>((i * 37 + 11) % 256) - (in_signed ? 128 : 0));
    std::vector<int32_t> table;
    for (int k = 0; k < c.c; ++k) {
      const int s = k % 11 == 4 ? 0 : k % 11 == 7 ? 2 : -((k * 5 + 3) % 14) - 1;
      table.insert(table.end(), {(k * 7919 + 13) % 4093 + 1, s, (k * 29) % 201 - 100});
    }
    compile_in_child(key, key, [&] {
      const std::string dir = make_temp_dir();
      void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
      qycompiler_net* net = static_cast<Qycompiler*>(handle)->get_qycompiler_net();
      const int shape[4] = {c.n, c.c, h, w};
      const char* in_name = "x";
      if (c.relu_before) {
        std::vector<int> relu_shape;
        qycompiler_net_inf_relu({c.n, c.c, h, w}, relu_shape, "x", "r", 0.0f, 0.0f, net, 0, c.in_t,
                                c.in_t);
        in_name = "r";
      }
      layer_param p(QYNET_INT32_REQUANT);
      int32_requant_layer_param& r = p.layer_param_u.int32_requant_param;
      r.is_perchannel = c.per_channel ? 1 : 0;
      if (!c.per_channel) {
        // One set for the tensor: channel 5's.
        r.mul_value = table[15];
        r.shift_value = table[16];
        r.offset_value = table[17];
      }
      r.out_dtype = c.out_t;
      r.mode = 2;
      r.round_mode = c.round;
      tensor_list_t ins, outs;
      insert_neuron_tensor_c(ins, in_name, shape, 4, c.in_t, 0);
      if (c.per_channel)
        insert_coeff_tensor(ins, {1, c.c, 1, 3}, "y$i32_requant_perchannel", DTYPE_INT32,
                            table.data());
      insert_neuron_tensor_c(outs, "y", shape, 4, c.out_t, 0);
      net->net_graph_add_layer(p, std::move(ins), std::move(outs));
      checked_compile(handle, x.data(), ref.data(), "requant8");
    });
  }
}

}  // namespace
}  // namespace qytest
