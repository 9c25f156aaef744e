// The result check of dynamic runs: comparison lines and counts, the
// statistics lines against numpy, the global and local output hooks on the
// C model, and the replacement of layer inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "dynamic_layer_check.h"
#include "fw_layer_types.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

// The compiler's count of a tensor's reference, as the tests set it
// (-1: not known, as in a run without the compiler).
int64_t test_reference_count = -1;
extern "C" int64_t qycompiler_dynamic_reference_count(uint32_t) { return test_reference_count; }
// The units of a float-to-integer conversion the compiler says a tensor
// carries (0: none, as in a run without the compiler).
int test_integer_units = 0;
extern "C" int qycompiler_dynamic_integer_units(uint32_t) { return test_integer_units; }

namespace {

using dyn_check::compare;

// Sets QYCOMPILER_STAT_ERR for a scope (null: unset).
class StatEnv {
 public:
  explicit StatEnv(const char* v) {
    if (v != nullptr)
      setenv("QYCOMPILER_STAT_ERR", v, 1);
    else
      unsetenv("QYCOMPILER_STAT_ERR");
  }
  ~StatEnv() { unsetenv("QYCOMPILER_STAT_ERR"); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int count_prefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines_of(text)) n += l.rfind(prefix, 0) == 0;
  return n;
}

std::string py_list(const std::vector<float>& v) {
  std::string s = "[";
  for (float x : v) {
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(x));
    s += std::isnan(x) ? "float('nan')" : std::isinf(x) ? (x > 0 ? "float('inf')" : "float('-inf')") : buf;
    s += ",";
  }
  return s + "]";
}

class DynamicLayerCheck : public OnCmodel {
 protected:
  void SetUp() override {
    OnCmodel::SetUp();
    std::memset(&ctx_, 0, sizeof(ctx_));
    dynamic_layer_check_run_begin();
  }
  uint64_t gaddr(uint64_t offset) const { return tpu_global_mem_get_start_addr() + offset; }
  template <typename T>
  void put_global(uint64_t offset, const std::vector<T>& v) {
    std::memcpy(tpu_global_mem_addr(gaddr(offset)), v.data(), v.size() * sizeof(T));
  }
  // Runs the global hook on tensor `id` of `count` elements at offset 0
  // holding got, with expected as its reference.
  template <typename T>
  std::string run_global(uint32_t layer_type, int dtype, const std::vector<T>& got,
                         std::vector<T> expected, uint32_t id = 5) {
    put_global(0, got);
    refs_.assign(16, nullptr);
    expected_ = std::vector<uint8_t>(expected.size() * sizeof(T));
    std::memcpy(expected_.data(), expected.data(), expected_.size());
    refs_[id] = expected_.data();
    ctx_.ref_output_data = refs_.data();
    ctx_.layer_type = layer_type;
    shape_ = {1, static_cast<int32_t>(got.size())};
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = id;
    info.addr = gaddr(0);
    info.dtype = dtype;
    info.dims = 2;
    info.shape = shape_.data();
    testing::internal::CaptureStdout();
    global_output_hook(&ctx_, &info);
    return testing::internal::GetCapturedStdout();
  }

  dynamic_context_t ctx_;
  std::vector<void*> refs_;
  std::vector<uint8_t> expected_;
  std::vector<int32_t> shape_;
};

// The element rule (|got - exp| <= atol + rtol * |exp|; NaN and infinities
// only against themselves), sign and cap of the float comparison; the
// printed values are checked against Python's own "%.20f".
TEST_F(DynamicLayerCheck, CompareCountsAndPrintsMismatches) {
  REQUIRE_NUMPY();
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    std::vector<float> exp, got;
    int fails;
    std::vector<std::string> kinds;  // one per printed line
  };
  const std::vector<Case> cases = {
      {{100.0f}, {100.05f}, 0, {}},
      {{-100.0f}, {-100.05f}, 0, {}},  // both signs alike
      {{0.5f}, {0.52f}, 1, {"absolute"}},
      {{2.0f}, {2.011f}, 0, {}},  // 0.01 + 0.002
      {{2.0f}, {2.013f}, 1, {"absolute"}},
      {{20.0f}, {20.031f}, 1, {"relative"}},  // 0.01 + 0.02
      {{-20.0f}, {-20.031f}, 1, {"relative"}},
      {{nan}, {1.0f}, 1, {"absolute"}},
      {{0.0f}, {inf}, 1, {"absolute"}},
      {{inf}, {inf}, 0, {}},
      {{nan}, {nan}, 0, {}},
      {{-inf}, {inf}, 1, {"absolute"}},
      {{3.0f, 1.0f, 1.0f, 1.0f}, {0.5f, nan, 1.0f, nan}, 3, {"absolute", "absolute", "absolute"}},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::string script = "import numpy as np\nrows = []\n";
  std::vector<std::string> printed;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    testing::internal::CaptureStdout();
    const int fails = compare(c.got.data(), c.exp.data(), static_cast<int>(c.got.size()),
                              k % 2 ? "N0C1" : "", 0.01f, 0.001);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fails, c.fails) << "case " << k;
    const std::vector<std::string> ls = lines_of(out);
    ASSERT_EQ(ls.size(), c.kinds.size()) << "case " << k << "\n" << out;
    for (const std::string& l : ls) printed.push_back(l);
    script += "exp = np.array(" + py_list(c.exp) + ", dtype=np.float32)\n";
    script += "got = np.array(" + py_list(c.got) + ", dtype=np.float32)\n";
    script += "kinds = " + std::string("[");
    for (const auto& kd : c.kinds) script += "'" + kd + "',";
    script += "]\n";
    script += "def ok(e, g):\n"
              "    e, g = float(e), float(g)\n"
              "    if np.isfinite(e) and np.isfinite(g):\n"
              "        return abs(e - g) <= float(np.float32(0.01)) + 0.001 * abs(e)\n"
              "    return bool((np.isnan(e) and np.isnan(g)) or e == g)\n";
    script += "bad = [i for i in range(len(got)) if not ok(exp[i], got[i])]\n";
    script += "label = '" + std::string(k % 2 ? "N0C1 " : "") + "'\n";
    script += "for i, kd in zip(bad, kinds):\n"
              "    rows.append('[FATAL] %s%s error at index %d exp %.20f got %.20f' % "
              "(label, kd, i, float(exp[i]), float(got[i])))\n";
  }
  script += "open('lines.txt', 'w').write('\\n'.join(rows) + '\\n')\n";
  ASSERT_TRUE(dir.run(script.c_str()));
  const std::vector<std::string> want =
      lines_of(qyoracle::read_text(dir.path("lines.txt")));
  EXPECT_EQ(printed, want);

  // The report stops after the 129th failure, NaN values included.
  std::vector<float> e(300, 0.0f), g(300, 1.0f), gn(300, nan);
  testing::internal::CaptureStdout();
  EXPECT_EQ(compare(g.data(), e.data(), 300, "", 0.01f, 0.001), 129);
  EXPECT_EQ(count_prefix(testing::internal::GetCapturedStdout(), "[FATAL] absolute"), 129);
  testing::internal::CaptureStdout();
  EXPECT_EQ(compare(gn.data(), e.data(), 300, "", 0.01f, 0.001), 129);
  EXPECT_EQ(count_prefix(testing::internal::GetCapturedStdout(), "[FATAL] absolute"), 129);
}

TEST(DynamicLayerCheckRules, ModeSwitchAndStatisticsWidening) {
  const struct {
    const char* value;
    bool stat;
  } modes[] = {{"1", true}, {"10", false}, {"true", false}, {"", false}, {nullptr, false}};
  for (const auto& m : modes) {
    StatEnv env(m.value);
    EXPECT_EQ(dyn_check::stat_mode(), m.stat) << (m.value ? m.value : "(unset)");
  }
  // Exponent 31 is an ordinary exponent here; subnormals are exact.
  const struct {
    uint16_t raw;
    float want;
  } widen[] = {{0x3c00, 1.0f}, {0xc000, -2.0f}, {0x7bff, 65504.0f}, {0x7c00, 65536.0f},
               {0x7fff, 131008.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x8200, -std::ldexp(1.0f, -15)}};
  for (const auto& w : widen) EXPECT_EQ(dyn_check::stat_widen_fp16(w.raw), w.want) << w.raw;
}

// Statistics lines of the global hook against numpy on the same arrays;
// nothing fails and the notice comes once a run.
TEST_F(DynamicLayerCheck, StatisticsLinesEqualNumpy) {
  REQUIRE_NUMPY();
  StatEnv env("1");
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::vector<float> fa(37), fb(37);
  for (size_t i = 0; i < fa.size(); ++i) {
    fa[i] = u(rng);
    fb[i] = fa[i] + u(rng) * 0.1f;
  }
  std::vector<int32_t> ia(20), ib(20);
  std::vector<uint8_t> ua(20), ub(20);
  std::vector<uint16_t> ha(20), hb(20);
  for (int i = 0; i < 20; ++i) {
    ia[i] = static_cast<int32_t>(rng() % 2001) - 1000;
    ib[i] = static_cast<int32_t>(rng() % 2001) - 1000;
    ua[i] = static_cast<uint8_t>(rng());
    ub[i] = static_cast<uint8_t>(rng());
    fp32 x, y;
    x.fval = u(rng);
    y.fval = u(rng);
    ha[i] = fp32_to_fp16(x).bits;
    hb[i] = fp32_to_fp16(y).bits;
  }
  std::string out = run_global(FW_QYNET_CONV, 0, fa, fb);
  out += run_global(FW_QYNET_CONV, 6, ia, ib);
  out += run_global(FW_QYNET_CONV, 3, ua, ub);
  out += run_global(FW_QYNET_CONV, 1, ha, hb);
  out += run_global(FW_QYNET_CONV, 0, std::vector<float>{1, 2, 3, 4}, {1, 2, 3, 4});
  out += run_global(FW_QYNET_CONV, 0, std::vector<float>{0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(count_prefix(out, "QYCOMPILER_STAT_ERR=1: layer results are replaced"), 1) << out;
  EXPECT_EQ(count_prefix(out, "[FATAL]"), 0) << out;

  std::vector<std::vector<double>> got;
  for (const std::string& l : lines_of(out)) {
    double m, a, c, d;
    if (std::sscanf(l.c_str(),
                    "dynamic tensor result compare: max_err=%lf, avg_err=%lf, cos_dist=%lf, "
                    "l2_dist=%lf",
                    &m, &a, &c, &d) == 4)
      got.push_back({m, a, c, d});
  }
  ASSERT_EQ(got.size(), 6u) << out;

  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write("fa", fa);
  dir.write("fb", fb);
  dir.write("ia", ia);
  dir.write("ib", ib);
  dir.write("ua", ua);
  dir.write("ub", ub);
  dir.write("ha", ha);
  dir.write("hb", hb);
  ASSERT_TRUE(dir.run(R"PY(
import numpy as np
def st(a, b):
    a = a.astype(np.float64); b = b.astype(np.float64)
    d = a - b
    norm = max(np.sqrt((b * b).sum()) * np.sqrt((a * a).sum()), 1e-8)
    return [np.abs(d).max(), np.abs(d).mean(), (a * b).sum() / norm, np.sqrt((d * d).sum()) / len(a)]
r = lambda n, t: np.fromfile(n, dtype=t)
rows = [st(r('fa', np.float32), r('fb', np.float32)), st(r('ia', np.int32), r('ib', np.int32)),
        st(r('ua', np.uint8), r('ub', np.uint8)), st(r('ha', np.float16), r('hb', np.float16)),
        st(np.arange(1, 5), np.arange(1, 5)), st(np.zeros(3), np.zeros(3))]
np.savetxt('stats.txt', np.array(rows), fmt='%.10e')
)PY"));
  std::istringstream want(qyoracle::read_text(dir.path("stats.txt")));
  for (size_t r = 0; r < got.size(); ++r) {
    for (int k = 0; k < 4; ++k) {
      double w = 0;
      want >> w;
      EXPECT_NEAR(got[r][k], w, 1e-5 * std::max(1.0, std::fabs(w)) + 1e-8)
          << "row " << r << " value " << k;
    }
  }
}

TEST_F(DynamicLayerCheck, PerturbedGlobalOutputStopsTheRun) {
  const std::vector<float> exp = {0.25f, 1.0f, 3.0f, -7.0f};
  const std::vector<float> got = {0.5f, 1.0f, 3.5f, -7.0f};
  const auto in_child = [&] {
    std::fflush(stdout);
    dup2(2, 1);
    put_global(0, got);
    refs_.assign(16, nullptr);
    refs_[5] = const_cast<float*>(exp.data());
    ctx_.ref_output_data = refs_.data();
    shape_ = {4};
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = 5;
    info.addr = gaddr(0);
    info.dims = 1;
    info.shape = shape_.data();
    global_output_hook(&ctx_, &info);
  };
  EXPECT_EXIT(in_child(), testing::ExitedWithCode(kAssertStatus),
              "\\[FATAL\\] absolute error at index 0 exp 0\\.25000000000000000000 got "
              "0\\.50000000000000000000\n\\[FATAL\\] absolute error at index 2 exp "
              "3\\.00000000000000000000 got 3\\.50000000000000000000\n\\[FATAL\\] global layer "
              "cmp: layer type 0, tensor id 5\nASSERT .*global_output_hook");
  // "10" is not the statistics switch: the same output still fails.
  EXPECT_EXIT(([&] { StatEnv env("10"); in_child(); })(), testing::ExitedWithCode(kAssertStatus),
              "global layer cmp: layer type 0, tensor id 5");
}

// Integer tolerance by layer type, the 129-line stop, NaN output; the
// switch off lets the hook return after its report.
TEST_F(DynamicLayerCheck, GlobalHookToleranceByLayerType) {
  AssertSwitchOff off;
  std::vector<int32_t> e(200), g(200);
  for (int i = 0; i < 200; ++i) {
    e[i] = i - 100;
    g[i] = e[i] + 1;
  }
  // One unit only where the result rounds a float value; a product is exact.
  EXPECT_EQ(run_global(FW_QYNET_ACTIVE, 6, g, e), "");
  EXPECT_NE(run_global(FW_QYNET_FC, 6, g, e).find("global layer cmp: layer type 3,"),
            std::string::npos);
  const std::string conv = run_global(FW_QYNET_CONV, 6, g, e, 9);
  EXPECT_EQ(count_prefix(conv, "[FATAL] absolute error at index "), 129);
  EXPECT_NE(conv.find("[FATAL] absolute error at index 0 exp -100 got -99\n"), std::string::npos);
  EXPECT_NE(conv.find("[FATAL] global layer cmp: layer type 0, tensor id 9\n"), std::string::npos);

  const std::string nan_out =
      run_global(FW_QYNET_ACTIVE, 0, std::vector<float>{1, std::nanf(""), 2}, {1, 1, 2});
  EXPECT_EQ(nan_out,
            "[FATAL] absolute error at index 1 exp 1.00000000000000000000 got nan\n"
            "[FATAL] global layer cmp: layer type 35, tensor id 5\n");
  // Positions are right or wrong: an arg, top-k or sort index one off
  // fails, int32 or float; the rows an NMS keeps are compared alike.
  struct IndexCase {
    uint32_t layer_type;
    int dtype;
    bool fails;
  };
  for (const IndexCase& c : std::vector<IndexCase>{{FW_QYNET_ARG, 6, true},
                                                   {FW_QYNET_TOPK, 6, true},
                                                   {FW_QYNET_SORT_PER_DIM, 6, true},
                                                   {FW_QYNET_NMS, 6, true}}) {
    const std::string out = run_global(c.layer_type, c.dtype, std::vector<int32_t>{3, 1501, 7},
                                       {3, 1500, 7});
    EXPECT_EQ(out.find("global layer cmp") != std::string::npos, c.fails)
        << c.layer_type << "\n" << out;
  }
  const std::string arg_float = run_global(FW_QYNET_ARG, 0, std::vector<float>{3, 1501, 7},
                                           std::vector<float>{3, 1500, 7});
  EXPECT_NE(arg_float.find("global layer cmp: layer type 27, tensor id 5"), std::string::npos)
      << arg_float;
  // FP16 is compared after IEEE widening: an infinity fails.
  const std::string half =
      run_global(FW_QYNET_CONV, 1, std::vector<uint16_t>{0x3c00, 0x7c00}, {0x3c00, 0x3c00});
  EXPECT_EQ(count_prefix(half, "[FATAL] relative error at index 1"), 0) << half;
  EXPECT_EQ(count_prefix(half, "[FATAL] absolute error at index 1"), 1) << half;
  // Without a reference or an address nothing happens.
  ctx_.ref_output_data = nullptr;
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.addr = gaddr(0);
  testing::internal::CaptureStdout();
  global_output_hook(&ctx_, &info);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// An integer result that a float-to-integer conversion of the run reaches
// takes the units the compiler says it carries, and no more: one unit off
// an exact kind passes only then, two units fail, in every integer type.
TEST_F(DynamicLayerCheck, IntegerResultsTakeTheUnitsTheirConversionCarries) {
  AssertSwitchOff off;
  struct Case {
    int units, off;
    bool fails;
  };
  for (const Case& c :
       std::vector<Case>{{0, 1, true}, {1, 1, false}, {1, 2, true}, {2, 2, false}, {-1, 1, true}}) {
    test_integer_units = c.units;
    const std::string i32 =
        run_global(FW_QYNET_FC, 6, std::vector<int32_t>{4, -3 + c.off, 7}, {4, -3, 7});
    const std::string i8 = run_global(
        FW_QYNET_FC, 2, std::vector<int8_t>{4, static_cast<int8_t>(-3 - c.off)}, {4, -3});
    const std::string u16 =
        run_global(FW_QYNET_FC, 5, std::vector<uint16_t>{static_cast<uint16_t>(9 + c.off)}, {9});
    for (const std::string* out : {&i32, &i8, &u16})
      EXPECT_EQ(out->find("global layer cmp: layer type 3,") != std::string::npos, c.fails)
          << c.units << " " << c.off << "\n"
          << *out;
  }
  test_integer_units = 0;
}

// The hooks take the static check's element rule: one element off by 0.005
// (inside the 0.01 the hooks once allowed) fails, within the bound of its
// kind it passes; an infinity matches itself.
TEST_F(DynamicLayerCheck, GlobalHookTakesTheElementRuleOfTheStaticCheck) {
  AssertSwitchOff off;
  const std::vector<float> exp = {0.5f, -0.25f, 0.75f};
  const float inf = INFINITY;
  const struct {
    uint32_t layer_type;
    std::vector<float> got;
    bool fails;
  } cases[] = {
      {FW_QYNET_POOL, {0.5f, -0.25f, 0.755f}, true},
      {FW_QYNET_POOL, {0.5f, -0.25f, 0.750005f}, false},  // bound 1.6e-5 at 0.75
      {FW_QYNET_ACTIVE, {0.5f, -0.25f, 0.75002f}, false},  // bound 3e-5
      {FW_QYNET_RELU, {0.5f, -0.25f, 0.75002f}, true},     // bound 1.5e-5
      // A top-k's float output holds its values (copies of the chip's own
      // input): compared as values, not as positions.
      {FW_QYNET_TOPK, {0.5f, -0.25f, 0.750005f}, false},
  };
  for (const auto& c : cases) {
    const std::string out = run_global(c.layer_type, 0, c.got, exp);
    EXPECT_EQ(out.find("global layer cmp") != std::string::npos, c.fails)
        << c.layer_type << " " << c.got[2] << "\n" << out;
  }
  EXPECT_EQ(run_global(FW_QYNET_ACTIVE, 0, std::vector<float>{inf, 1}, {inf, 1}), "");
}

// A local slice of two channels, rows of 8 FP32 elements in lanes 0 and 1.
// A comparison leaves the chip's rows as computed; statistics mode replaces
// them with the reference.
TEST_F(DynamicLayerCheck, LocalSliceRowsAreComparedAndOnlyStatisticsReplaceThem) {
  AssertSwitchOff off;
  constexpr uint32_t kOffset = 0x200;
  std::vector<float> expected(16);
  for (int i = 0; i < 16; ++i) expected[i] = 0.5f * static_cast<float>(i) - 3.0f;
  struct Case {
    uint32_t layer_type;
    int elem_num;
    int bad;  // element of the slice perturbed (row * 8 + column), -1 none
    const char* stat;
    std::string report;  // the failure line, "" for a pass
    float by = 1.0f;     // what the perturbed element is moved by
  };
  const std::vector<Case> cases = {
      {FW_QYNET_POOL, 0, 3, nullptr, "[FW ERR] local layer cmp: layer type FW_QYNET_POOL, tensor id 7"},
      {121, 0, 12, nullptr, "[FW ERR] local layer cmp: layer type 121, tensor id 7"},
      {FW_QYNET_POOL, 10, 9, nullptr, "[FW ERR] local layer cmp: layer type FW_QYNET_POOL, tensor id 7"},
      {FW_QYNET_POOL, 10, 10, nullptr, ""},  // past the cap: not compared, kept
      {FW_QYNET_POOL, 0, -1, nullptr, ""},
      // Inside the 0.01 the hook once allowed, beyond the element bound.
      {FW_QYNET_POOL, 0, 5, nullptr, "[FW ERR] local layer cmp: layer type FW_QYNET_POOL, tensor id 7",
       0.005f},
      {FW_QYNET_POOL, 10, 3, "1", ""},  // statistics never fail
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    StatEnv env(c.stat);
    dynamic_layer_check_run_begin();
    for (int lane = 0; lane < 2; ++lane) {
      std::vector<float> row(expected.begin() + lane * 8, expected.begin() + lane * 8 + 8);
      if (c.bad / 8 == lane && c.bad >= 0) row[c.bad % 8] += c.by;
      std::memcpy(tpu_local_mem_addr(lane, kOffset), row.data(), 32);
    }
    std::vector<void*> refs(16, nullptr);
    refs[7] = expected.data();
    ctx_.ref_output_data = refs.data();
    ctx_.layer_type = c.layer_type;
    swpipe_info_t stage;
    std::memset(&stage, 0, sizeof(stage));
    stage.n_slice = 1;
    local_output_info_t out;
    std::memset(&out, 0, sizeof(out));
    out.refer_id = 3;
    out.local_offset = kOffset;
    out.real_c_slice = 2;
    out.real_h_slice = 2;
    out.node.tensor_id = 7;
    out.node.h_slice = 2;
    out.node.elem_num = c.elem_num;
    out.node.dims = 4;
    const int32_t shape[4] = {1, 2, 2, 4};
    std::memcpy(out.node.shape, shape, sizeof(shape));
    testing::internal::CaptureStdout();
    local_output_hook(&ctx_, &stage, &out);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("local_output_hook(): tensor_id=7, refer_id=3, local_offset=0x200, "
                         "real_c_slice=2, real_h_slice=2, \n  h_idx=0, h_slice=2, pad_h_top=0, "
                         "elem_num=" + std::to_string(c.elem_num) + ", dims=4 shape={ 1 2 2 4 }\n"
                         "c=0 len=8:  < -3 -2.5 -2 ",
                         0),
              0u)
        << "case " << k << "\n" << text;
    const bool failed = !c.report.empty();
    EXPECT_EQ(text.find(c.report.empty() ? "local layer cmp" : c.report) != std::string::npos,
              failed)
        << "case " << k << "\n" << text;
    if (c.stat != nullptr) {
      // One line per row; the second row holds the 2 elements left by the cap.
      EXPECT_EQ(count_prefix(text, "dynamic tensor result compare:"), 2) << text;
      EXPECT_NE(text.find("max_err=1.00000000, avg_err=0.12500000"), std::string::npos) << text;
    }
    if (!failed) {
      for (int lane = 0; lane < 2; ++lane) {
        std::vector<float> want(expected.begin() + lane * 8, expected.begin() + lane * 8 + 8);
        if (c.stat == nullptr && c.bad / 8 == lane && c.bad >= 0) want[c.bad % 8] += c.by;
        EXPECT_EQ(std::memcmp(tpu_local_mem_addr(lane, kOffset), want.data(), 32), 0)
            << "case " << k << " lane " << lane
            << (c.stat != nullptr ? " not replaced" : " not as the chip computed it");
      }
    }
  }
}

// A convolution stored straight into its concatenation: its 3 channels are
// channels 63..65 of a 70-channel buffer (lane 63, then lanes 0 and 1 of the
// second channel row), over two batch items of ceil(70 / 64) = 2 rows each.
// The hook reads them there, not at the buffer's first channels.
TEST_F(DynamicLayerCheck, ConvolutionStoredIntoItsConcatenationIsReadAtItsChannels) {
  AssertSwitchOff off;
  constexpr uint32_t kOffset = 0x400;
  constexpr int kRowBytes = 64;  // 4 FP32 elements rounded up to 16
  std::vector<float> expected(2 * 3 * 4);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = 0.25f * static_cast<float>(i) + 1;
  struct Case {
    int bad;  // element of the reference moved in local memory, -1 none
    std::string report;
  };
  const std::vector<Case> cases = {
      {-1, ""},
      {0 * 12 + 0 * 4 + 1, "N0C0"},  // lane 63, row 0
      {1 * 12 + 2 * 4 + 3, "N1C2"},  // lane 1, row 2 + 1
  };
  // The references by tensor id; the hook reads them until the test ends.
  std::vector<void*> refs(16, nullptr);
  refs[9] = expected.data();
  for (const Case& c : cases) {
    for (int lane = 0; lane < 64; ++lane)
      for (int row = 0; row < 4; ++row)
        std::memset(tpu_local_mem_addr(lane, kOffset + row * kRowBytes), 0x7f, kRowBytes);
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 3; ++k) {
        const int bc = 63 + k;
        std::vector<float> row(expected.begin() + (j * 3 + k) * 4,
                               expected.begin() + (j * 3 + k) * 4 + 4);
        if (c.bad >= 0 && c.bad / 4 == j * 3 + k) row[c.bad % 4] += 1.0f;
        std::memcpy(tpu_local_mem_addr(bc % 64, kOffset + (j * 2 + bc / 64) * kRowBytes),
                    row.data(), 16);
      }
    }
    ctx_.ref_output_data = refs.data();
    ctx_.layer_type = FW_QYNET_CONV;
    swpipe_info_t stage;
    std::memset(&stage, 0, sizeof(stage));
    stage.n_slice = 2;
    local_output_info_t out;
    std::memset(&out, 0, sizeof(out));
    out.refer_id = 9;
    out.local_offset = kOffset;
    out.real_c_slice = 3;
    out.real_h_slice = 1;
    out.c_idx = 63;
    out.buffer_c = 70;
    out.node.tensor_id = 9;
    out.node.h_slice = 1;
    out.node.dims = 4;
    const int32_t shape[4] = {2, 3, 1, 4};
    std::memcpy(out.node.shape, shape, sizeof(shape));
    testing::internal::CaptureStdout();
    local_output_hook(&ctx_, &stage, &out);
    const std::string text = testing::internal::GetCapturedStdout();
    if (c.report.empty()) {
      EXPECT_EQ(text.find("local layer cmp"), std::string::npos) << text;
      // The dump shows the slice's own first channel.
      EXPECT_NE(text.find("c=0 len=4:  < 1 1.25 1.5 1.75 >"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("[FW ERR] local layer cmp: layer type FW_QYNET_CONV, tensor id 9"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("[FATAL] " + c.report + " "), std::string::npos) << c.report << text;
    }
  }
  // A slice that would reach past its buffer is refused, not read.
  local_output_info_t out;
  std::memset(&out, 0, sizeof(out));
  out.refer_id = 9;
  out.real_c_slice = 3;
  out.real_h_slice = 1;
  out.c_idx = 68;
  out.buffer_c = 70;
  out.node.h_slice = 1;
  out.node.dims = 4;
  const int32_t shape[4] = {1, 3, 1, 4};
  std::memcpy(out.node.shape, shape, sizeof(shape));
  swpipe_info_t stage;
  std::memset(&stage, 0, sizeof(stage));
  stage.n_slice = 1;
  EXPECT_EXIT(IN_CHILD(local_output_hook(&ctx_, &stage, &out)),
              testing::ExitedWithCode(kAssertStatus), "channels 68..70 of a local buffer of 70");
}

// 33 elements laid out as a slice of 2 x 32: the walk reads and compares
// the reference's 33 only (a reference read past its end compares what
// lies beyond it), and a statistics run replaces no more of the row.
TEST_F(DynamicLayerCheck, SliceLaidOutPastItsCountReadsOnlyTheReferencesElements) {
  AssertSwitchOff off;
  constexpr uint32_t kOffset = 0x800;
  constexpr int kCount = 33;
  // The reference, and past its end what another buffer holds.
  std::vector<float> held(64, 1e30f);
  for (int i = 0; i < kCount; ++i) held[i] = 0.5f * static_cast<float>(i) - 7;
  std::vector<void*> refs(16, nullptr);
  refs[6] = held.data();
  struct Case {
    int bad;  // element of the chip's row moved, -1 none
    const char* stat;
    bool fails;
  };
  const Case cases[] = {{-1, nullptr, false}, {32, nullptr, true}, {0, nullptr, true},
                        {40, nullptr, false}, {-1, "1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    StatEnv env(c.stat);
    test_reference_count = kCount;
    std::vector<float> row(64, -2.0f);  // the layout's tail: not the tensor's
    std::copy(held.begin(), held.begin() + kCount, row.begin());
    if (c.bad >= 0) row[c.bad] += 1.0f;
    std::memcpy(tpu_local_mem_addr(0, kOffset), row.data(), row.size() * 4);
    ctx_.ref_output_data = refs.data();
    ctx_.layer_type = FW_QYNET_ACTIVE;
    swpipe_info_t stage;
    std::memset(&stage, 0, sizeof(stage));
    stage.n_slice = 1;
    local_output_info_t out;
    std::memset(&out, 0, sizeof(out));
    out.refer_id = -1;
    out.local_offset = kOffset;
    out.real_c_slice = 1;
    out.real_h_slice = 2;
    out.node.tensor_id = 6;
    out.node.h_slice = 2;
    out.node.dims = 4;
    const int32_t shape[4] = {1, 1, 2, 32};
    std::memcpy(out.node.shape, shape, sizeof(shape));
    testing::internal::CaptureStdout();
    local_output_hook(&ctx_, &stage, &out);
    const std::string text = testing::internal::GetCapturedStdout();
    test_reference_count = -1;
    EXPECT_EQ(text.find("local layer cmp") != std::string::npos, c.fails) << text;
    if (c.stat != nullptr) EXPECT_EQ(count_prefix(text, "dynamic tensor result compare:"), 1);
    const float* local = static_cast<const float*>(tpu_local_mem_addr(0, kOffset));
    EXPECT_EQ(std::vector<float>(local + kCount, local + 64), std::vector<float>(row.begin() + kCount, row.end()))
        << "the layout's tail is left as it was";
  }
}

// An id outside the 16-bit tensor ids (a convolution's refer id left at -1)
// has no reference: nothing is read from the caller's table for it.
TEST_F(DynamicLayerCheck, IdsBeyondTheTensorIdsHaveNoReference) {
  std::vector<float> expected(16, 1.0f);
  std::vector<void*> refs(16, expected.data());
  ctx_.ref_output_data = refs.data();
  ctx_.layer_type = FW_QYNET_CONV;
  swpipe_info_t stage;
  std::memset(&stage, 0, sizeof(stage));
  stage.n_slice = 1;
  local_output_info_t out;
  std::memset(&out, 0, sizeof(out));
  out.refer_id = -1;
  out.real_c_slice = 1;
  out.real_h_slice = 1;
  out.node.tensor_id = 7;
  out.node.h_slice = 1;
  out.node.dims = 4;
  const int32_t shape[4] = {1, 1, 1, 4};
  std::memcpy(out.node.shape, shape, sizeof(shape));
  std::memset(tpu_local_mem_addr(0, 0), 0, 16);
  testing::internal::CaptureStdout();
  local_output_hook(&ctx_, &stage, &out);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.find("local layer cmp"), std::string::npos) << text;
  const float* local = static_cast<const float*>(tpu_local_mem_addr(0, 0));
  EXPECT_EQ(std::vector<float>(local, local + 4), std::vector<float>(4, 0.0f))
      << "not compared, so not replaced";

  ctx_.layer_type = FW_QYNET_POOL;
  put_global(0, std::vector<float>(4, 5.0f));
  int32_t gshape[2] = {1, 4};
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = 0x10005u;
  info.addr = gaddr(0);
  info.dims = 2;
  info.shape = gshape;
  testing::internal::CaptureStdout();
  global_output_hook(&ctx_, &info);
  const std::string global = testing::internal::GetCapturedStdout();
  EXPECT_EQ(global.find("global layer cmp"), std::string::npos) << global;
}

// Replacement inputs reach device memory or host data before the layer
// reads them; outputs and tensors without a reference are left alone.
TEST_F(DynamicLayerCheck, ReplacementInputsAreInjected) {
  const std::vector<int32_t> ref = {4, 5, 6, 7, 8, 9};
  std::vector<void*> table(16, nullptr);
  table[2] = const_cast<int32_t*>(ref.data());
  int32_t shape[2] = {2, 3};
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = 2;
  info.addr = gaddr(0x100);
  info.dtype = 6;
  info.dims = 2;
  info.shape = shape;
  put_global(0x100, std::vector<int32_t>(6, -1));

  unpack_neuron_tensor_hook(&ctx_, &info, 0);  // no table
  ctx_.ref_input_data = table.data();
  unpack_neuron_tensor_hook(&ctx_, &info, 1);  // an output
  const int32_t* dev = static_cast<const int32_t*>(tpu_global_mem_addr(gaddr(0x100)));
  EXPECT_EQ(std::vector<int32_t>(dev, dev + 6), std::vector<int32_t>(6, -1));
  unpack_neuron_tensor_hook(&ctx_, &info, 0);
  EXPECT_EQ(std::vector<int32_t>(dev, dev + 6), ref);

  std::vector<int32_t> host(6, 0);
  info.host_data = host.data();
  unpack_shape_tensor_hook(&ctx_, &info, 0);
  EXPECT_EQ(host, ref);

  info.host_data = nullptr;
  info.dtype = 4;  // INT16
  EXPECT_EXIT(IN_CHILD(unpack_neuron_tensor_hook(&ctx_, &info, 0)),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT .*: unpack_neuron_tensor_hook: [0-9]+: data_size == 4");
  info.dtype = 1;  // FP16 device tensor: the summary check
  {
    AssertSwitchOff off;
    unpack_neuron_tensor_hook(&ctx_, &info, 0);  // copied whatever the type
  }
  info.host_data = host.data();
  EXPECT_EXIT(IN_CHILD(unpack_shape_tensor_hook(&ctx_, &info, 0)),
              testing::ExitedWithCode(kAssertStatus), "show_tensor_basic_info: [0-9]+: 0");
}

}  // namespace
