// The element rule of the result check on the real QY7104X binding: one
// wrong element anywhere, a whole tensor scaled by 1.01, a NaN against a
// number or an integer off by more than its unit fails; values within the
// element type's rounding pass. No similarity measure forgives a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "qyfunc/qyfunc.h"
#include "qylog.h"
#include "result_cmp_rule.h"
#include "test_util.h"
#include "tpu_numeric.h"

using namespace qycompiler;

namespace {

const int kLen = 1000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A reference with values of both signs, several binades and a few zeros.
std::vector<float> reference() {
  std::vector<float> v(kLen);
  for (int i = 0; i < kLen; ++i)
    v[i] = i % 97 == 0 ? 0.0f : 3.0f * std::sin(0.37f * i) * (1 + i % 5);
  return v;
}

float max_abs(const std::vector<float>& v) {
  float m = 0;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

using Edit = std::function<void(std::vector<float>&)>;

Edit bump(int at, float by_range) {
  return [=](std::vector<float>& g) { g[at] += by_range * max_abs(reference()); };
}
Edit set(int at, float value) {
  return [=](std::vector<float>& g) { g[at] = value; };
}
Edit scale(float by) {
  return [=](std::vector<float>& g) {
    for (float& x : g) x *= by;
  };
}
// Each element moved by `ulps` units in the last place of FP32.
Edit nudge(int ulps) {
  return [=](std::vector<float>& g) {
    for (float& x : g)
      for (int k = 0; k < ulps; ++k) x = std::nextafter(x, kInf);
  };
}

// Narrowing to the element type under test, as the chip stores it.
std::vector<uint16_t> narrow(const std::vector<float>& v, DATA_TYPE_T t) {
  std::vector<uint16_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    tpu::fp32 f;
    f.fval = v[i];
    out[i] = t == DTYPE_FP16 ? tpu::fp32_to_fp16(f).bits : tpu::fp32_to_bf16(f).bits;
  }
  return out;
}

}  // namespace

TEST(ResultCheckRule, FloatElementsEachWithinTheBound) {
  struct Case {
    const char* name;
    DATA_TYPE_T dtype;
    Edit edit;
    int result;
  };
  const std::vector<Case> cases = {
      {"fp32 unchanged", DTYPE_FP32, [](std::vector<float>&) {}, 0},
      {"fp32 two units in the last place", DTYPE_FP32, nudge(2), 0},
      {"fp32 first element off by half the range", DTYPE_FP32, bump(0, 0.5f), -1},
      {"fp32 middle element off by half the range", DTYPE_FP32, bump(kLen / 2, 0.5f), -1},
      {"fp32 last element off by half the range", DTYPE_FP32, bump(kLen - 1, 0.5f), -1},
      {"fp32 one zero made 1e-3 of the range", DTYPE_FP32, bump(97, 1e-3f), -1},
      {"fp32 scaled by 1.01", DTYPE_FP32, scale(1.01f), -1},
      {"fp32 scaled by 1.001", DTYPE_FP32, scale(1.001f), -1},
      {"fp32 NaN for a number", DTYPE_FP32, set(10, kNaN), -1},
      {"fp32 infinity for a number", DTYPE_FP32, set(11, kInf), -1},
      {"fp16 unchanged", DTYPE_FP16, [](std::vector<float>&) {}, 0},
      {"fp16 scaled by 1.01", DTYPE_FP16, scale(1.01f), -1},
      {"fp16 last element off by a tenth of the range", DTYPE_FP16, bump(kLen - 1, 0.1f), -1},
      {"fp16 NaN for a number", DTYPE_FP16, set(0, kNaN), -1},
      {"bf16 unchanged", DTYPE_BFP16, [](std::vector<float>&) {}, 0},
      {"bf16 scaled by 1.01", DTYPE_BFP16, scale(1.01f), -1},
      {"bf16 first element off by a tenth of the range", DTYPE_BFP16, bump(0, 0.1f), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(false, {
      QYFunc* f = QYFunc::init(QY7104X);
      std::vector<float> exp = reference(), got = exp;
      c.edit(got);
      int r;
      if (c.dtype == DTYPE_FP32) {
        r = f->array_cmp_all_float(exp.data(), got.data(), DTYPE_FP32, kLen, "rule", 0.01f);
      } else {
        std::vector<uint16_t> e16 = narrow(exp, c.dtype), g16 = narrow(got, c.dtype);
        r = f->array_cmp_all_float(e16.data(), g16.data(), c.dtype, kLen, "rule", 0.01f);
      }
      EXPECT_EQ(r, c.result);
    });
  }
}

TEST(ResultCheckRule, NonFiniteValuesMatchOnlyThemselves) {
  struct Case {
    const char* name;
    float exp, got;
    int result;
  };
  const std::vector<Case> cases = {
      {"NaN and NaN", kNaN, kNaN, 0},       {"inf and inf", kInf, kInf, 0},
      {"inf and -inf", kInf, -kInf, -1},    {"-inf and a number", -kInf, -3.0f, -1},
      {"a number and NaN", 1.0f, kNaN, -1}, {"NaN and a number", kNaN, 1.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(false, {
      QYFunc* f = QYFunc::init(QY7104X);
      std::vector<float> exp = reference(), got = exp;
      exp[5] = c.exp;
      got[5] = c.got;
      EXPECT_EQ(f->array_cmp(exp.data(), got.data(), kLen, "nonfinite", 0.01f), c.result);
    });
  }
}

// One element off: exact data fails at once; data with a unit of slack
// fails beyond it, whatever the similarity of the rest.
TEST(ResultCheckRule, IntegerElementsExactOrWithinTheirUnit) {
  struct Case {
    const char* name;
    int bits, is_signed, units, at, by;
    int result;
  };
  const std::vector<Case> cases = {
      {"s8 exact, first off by one", 8, 1, 0, 0, 1, -1},
      {"u8 exact, last off by one", 8, 0, 0, kLen - 1, 1, -1},
      {"s8 one unit, middle off by one", 8, 1, 1, kLen / 2, 1, 0},
      {"s8 one unit, middle off by five", 8, 1, 1, kLen / 2, 5, -1},
      {"u8 one unit, last off by three", 8, 0, 1, kLen - 1, 3, -1},
      {"s16 one unit, first off by two", 16, 1, 1, 0, 2, -1},
      {"u16 exact, middle off by one", 16, 0, 0, kLen / 2, 1, -1},
      {"s32 exact, last off by one", 32, 1, 0, kLen - 1, 1, -1},
      {"u32 one unit, first off by one", 32, 0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(false, {
      QYFunc* f = QYFunc::init(QY7104X);
      const int b = c.bits / 8;
      std::vector<uint8_t> exp(kLen * b), got;
      for (int i = 0; i < kLen; ++i) {
        const int64_t v = 20 + i % 50;
        std::memcpy(&exp[i * b], &v, b);
      }
      got = exp;
      int64_t v = 0;
      std::memcpy(&v, &got[c.at * b], b);
      v += c.by;
      std::memcpy(&got[c.at * b], &v, b);
      int r = c.bits == 8
                  ? f->array_cmp_fix8b(exp.data(), got.data(), c.is_signed, kLen, "i", c.units)
              : c.bits == 16
                  ? f->array_cmp_fix16b(exp.data(), got.data(), c.is_signed, kLen, "i", c.units)
                  : f->array_cmp_fix32b(exp.data(), got.data(), c.is_signed, kLen, "i", c.units);
      EXPECT_EQ(r, c.result);
    });
  }
}

// The failure line names what failed: the label, the count, the first index,
// expected and got.
TEST(ResultCheckRule, FailureLineNamesIndexValuesAndCount) {
  QY_IN_CHILD(false, {
    QYFunc* f = QYFunc::init(QY7104X);
    std::vector<float> exp(kLen, 2.0f), got = exp;
    got[7] = 3.0f;
    got[900] = -1.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->array_cmp(exp.data(), got.data(), kLen, "tensor 't' of layer 'conv1'", 0.01f), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tensor 't' of layer 'conv1': 2 of 1000 elements beyond"), std::string::npos)
        << log;
    EXPECT_NE(log.find("first at index 7: exp 2 got 3"), std::string::npos) << log;
  });
}

// BF16 keeps 8 significant bits: the chip and the framework each round a
// single-precision value once, so their results differ by at most one unit
// in the last place of the element's binade. One unit anywhere passes; two
// units, or a whole tensor scaled by 1.01 (one to three units), fail.
TEST(ResultCheckRule, Bf16OneUnitInTheLastPlacePassesTwoOrAOnePercentScaleFail) {
  // A ramp over [-4, 4] (a cast of values up to 4), and one binade [1, 2).
  std::vector<float> ramp(kLen), binade(kLen);
  for (int i = 0; i < kLen; ++i) {
    ramp[i] = -4.0f + 8.0f * i / (kLen - 1);
    binade[i] = 1.0f + static_cast<float>(i) / kLen;
  }
  // Each element stepped `units` BF16 units away from zero.
  auto step = [](int units) {
    return [units](std::vector<uint16_t>& g) {
      for (uint16_t& b : g)
        if ((b & 0x7fff) != 0) b = static_cast<uint16_t>(b + units);
    };
  };
  auto scaled = [](float by) {
    return [by](std::vector<uint16_t>& g) {
      for (uint16_t& b : g) {
        tpu::bf16 h;
        h.bits = b;
        b = tpu::fp32_to_bf16(tpu::make_fp32(tpu::bf16_to_fp32(h).fval * by)).bits;
      }
    };
  };
  struct Case {
    const char* name;
    const std::vector<float>* ref;
    std::function<void(std::vector<uint16_t>&)> edit;
    int result;
  };
  const std::vector<float> sines = reference();
  const std::vector<Case> cases = {
      {"ramp, one unit everywhere", &ramp, step(1), 0},
      {"binade, one unit everywhere", &binade, step(1), 0},
      {"sines, one unit everywhere", &sines, step(1), 0},
      {"ramp, two units everywhere", &ramp, step(2), -1},
      {"binade, two units everywhere", &binade, step(2), -1},
      {"sines, two units everywhere", &sines, step(2), -1},
      {"ramp scaled by 1.01", &ramp, scaled(1.01f), -1},
      {"binade scaled by 1.01", &binade, scaled(1.01f), -1},
      {"sines scaled by 1.01", &sines, scaled(1.01f), -1},
      {"sines scaled by 0.99", &sines, scaled(0.99f), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(false, {
      QYFunc* f = QYFunc::init(QY7104X);
      std::vector<uint16_t> exp = narrow(*c.ref, DTYPE_BFP16), got = exp;
      c.edit(got);
      EXPECT_EQ(f->array_cmp_all_float(exp.data(), got.data(), DTYPE_BFP16, kLen, "bf16", 0.01f),
                c.result);
    });
  }
}

// A softmax's bound takes the error its input explains from the chip's own
// input, not from the logits' range: numpy's softmax of the chip's input
// (the reference's logits plus the chip's error on them) passes, while the
// probabilities scaled by 1.01 or one of them moved by 1e-3 fail, also for
// one-hot rows of logits spanning 6.5e5 (darknet53's seeded weights).
TEST(ResultCheckRule, SoftmaxBoundFollowsTheChipsInputErrorNotTheLogitsRange) {
  QY_REQUIRE_NUMPY();
  const std::string dir = qytest::make_temp_dir();
  ASSERT_EQ(qytest::run_python(dir, R"PY(
import numpy as np
rng = np.random.default_rng(177)
def softmax(x, log):
    z = x - x.max(axis=1, keepdims=True)
    s = np.log(np.exp(z).sum(axis=1, keepdims=True))
    return z - s if log else np.exp(z - s)
cases = []
# name, logits, the chip's error on them, log, whether a 1.01 scale must fail
big = rng.normal(0, 1.6e5, (2, 1000))
cases.append(('one-hot, logits spanning 6.5e5', big, rng.normal(0, 0.5, big.shape), 0, 1))
mid = rng.normal(0, 3, (4, 10))
cases.append(('moderate logits, rounding error', mid, mid * rng.normal(0, 1e-6, mid.shape), 0, 1))
cases.append(('moderate logits, error 0.05', mid, rng.normal(0, 0.05, mid.shape), 0, 0))
cases.append(('log-softmax, rounding error', mid, mid * rng.normal(0, 1e-6, mid.shape), 1, 1))
cases.append(('log-softmax, one-hot', big, rng.normal(0, 0.5, big.shape), 1, 0))
with open('cases.txt', 'w') as out:
    for k, (name, x, d, log, scale_fails) in enumerate(cases):
        x = x.astype(np.float32)
        xc = (x.astype(np.float64) + d).astype(np.float32)  # the chip's input
        p = softmax(x.astype(np.float64), log).astype(np.float32)
        q = softmax(xc.astype(np.float64), log).astype(np.float32)
        for n, a in [('x', x), ('xc', xc), ('p', p), ('q', q)]: a.tofile('%d_%s.bin' % (k, n))
        out.write('%d %d %d %d %d %s\n' % (k, x.shape[0], x.shape[1], log, scale_fails, name))
)PY"),
            0);
  double rtol = 0, atol = 0;
  ASSERT_TRUE(result_cmp_float_rule(0, RESULT_CMP_SFU, 1, &rtol, &atol));
  std::ifstream in(dir + "/cases.txt");
  int k, rows, n, log, scale_fails, seen = 0;
  std::string name;
  while (in >> k >> rows >> n >> log >> scale_fails && std::getline(in, name)) {
    SCOPED_TRACE(name);
    ++seen;
    auto load = [&](const char* what) {
      return qytest::read_binary<float>(dir + "/" + std::to_string(k) + "_" + what + ".bin");
    };
    const std::vector<float> x = load("x"), xc = load("xc"), p = load("p"), q = load("q");
    ASSERT_EQ(p.size(), static_cast<size_t>(rows) * n);
    std::vector<double> d(p.size());
    for (size_t i = 0; i < p.size(); ++i) d[i] = double(xc[i]) - double(x[i]);
    double range = 0;
    for (float v : p) range = std::max(range, std::fabs(double(v)));
    // How many elements of `got` are beyond the bound against reference `ref`.
    auto failing = [&](const std::vector<float>& got, const std::vector<float>& ref) {
      std::vector<double> pd(ref.begin(), ref.end()), gd(got.begin(), got.end()), e(p.size());
      for (int r = 0; r < rows; ++r)
        result_cmp_softmax_input_error(&pd[r * n], &gd[r * n], &d[r * n], n, 1, log != 0,
                                       &e[r * n]);
      int bad = 0;
      for (size_t i = 0; i < p.size(); ++i)
        bad += !result_cmp_float_ok(ref[i], got[i], atol * range + e[i], rtol);
      return bad;
    };
    EXPECT_EQ(failing(q, p), 0) << "numpy's softmax of the chip's input";
    auto scaled = [](std::vector<float> v) {
      for (float& x : v) x *= 1.01f;
      return v;
    };
    if (scale_fails) {
      EXPECT_GT(failing(scaled(q), p), 0) << "the result scaled by 1.01";
      EXPECT_GT(failing(q, scaled(p)), 0) << "the reference scaled by 1.01";
    }
    if (log || !scale_fails) continue;
    // One probability moved by 1e-3 (first, middle, last, the largest).
    for (int at : {0, n / 2, n - 1}) {
      std::vector<float> moved = q, spoiled = p;
      moved[at] += moved[at] > 0.5f ? -1e-3f : 1e-3f;
      spoiled[at] += spoiled[at] > 0.5f ? -1e-3f : 1e-3f;
      EXPECT_EQ(failing(moved, p), 1) << "element " << at;
      EXPECT_EQ(failing(q, spoiled), 1) << "element " << at << " of the reference";
    }
    int top = 0;
    for (int i = 1; i < n; ++i)
      if (q[i] > q[top]) top = i;
    std::vector<float> moved = q;
    moved[top] -= 1e-3f;
    EXPECT_EQ(failing(moved, p), 1) << "the top lowered";
  }
  EXPECT_EQ(seen, 5);
}

namespace {

// The softmax term written straight from its definition (three passes, the
// probability of a log-softmax taken where it is read): the oracle of the
// rule's every bit, strided rows and non-finite operands included.
void softmax_term_as_defined(const double* p, const double* got, const double* d, int64_t n,
                             int64_t stride, bool log, double* out) {
  auto prob = [log](double v) { return log ? std::exp(v) : v; };
  auto counts = [&](int64_t k) {
    const double pk = prob(p[k * stride]), dk = d[k * stride];
    return pk > 0 && std::isfinite(pk) && std::isfinite(dk);
  };
  double m = -HUGE_VAL, total = 0, s = 0;
  for (int64_t k = 0; k < n; ++k)
    if (counts(k)) {
      m = std::max(m, d[k * stride]);
      total += prob(p[k * stride]);
    }
  for (int64_t k = 0; k < n && std::isfinite(m); ++k)
    if (counts(k)) s += prob(p[k * stride]) / total * std::exp(d[k * stride] - m);
  const bool none = !(s > 0) || !std::isfinite(m);
  const double L = none ? 0 : m + std::log(s);
  for (int64_t k = 0; k < n; ++k) {
    const double dk = d[k * stride], least = std::min(p[k * stride], got[k * stride]);
    double e = 0;
    if (!none && std::isfinite(dk))
      e = log         ? std::fabs(dk - L)
          : least > 0 ? std::min(least * std::expm1(std::fabs(dk - L)), 1.0)
                      : 0;
    out[k * stride] = e;
  }
}

}  // namespace

TEST(ResultCheckRule, SoftmaxTermIsTheDefinitionsEveryBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  struct row_case {
    const char* name;
    int64_t n, stride;
    bool log;
    int spice;  // 0 plain; 1 zeros and non-finite values; 2 no usable element
  };
  const row_case cases[] = {
      {"attention row", 1500, 1, false, 0},   {"strided rows", 37, 3, false, 1},
      {"log rows, strided", 41, 4, true, 1},  {"log row", 300, 1, true, 0},
      {"one element", 1, 1, false, 0},        {"nothing usable", 9, 2, false, 2},
      {"log, nothing usable", 9, 1, true, 2}, {"empty", 0, 1, false, 0},
  };
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto uniform = [&state] {  // in [0, 1)
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    // `stride` interleaved rows, each checked against the definition.
    const size_t all = static_cast<size_t>(c.n * c.stride);
    std::vector<double> p(all), got(all), d(all), want(all, -1), e(all, -2);
    for (size_t i = 0; i < all; ++i) {
      const double logit = 8 * uniform() - 4;
      p[i] = c.log ? logit - 2 : std::exp(logit) / c.n;
      d[i] = (uniform() - 0.5) * 1e-4 * (1 + 1e3 * (i % 7 == 0));
      got[i] = c.log ? p[i] + d[i] : p[i] * (1 + d[i]);
      if (c.spice == 1 && i % 5 == 1) p[i] = c.log ? -inf : 0;
      if (c.spice == 1 && i % 11 == 2) d[i] = i % 2 ? nan : inf;
      if (c.spice == 1 && i % 13 == 3) got[i] = 0;
      if (c.spice == 1 && i % 17 == 4) p[i] = c.log ? nan : inf;
      if (c.spice == 2) d[i] = nan;
    }
    for (int64_t r = 0; r < c.stride; ++r) {
      softmax_term_as_defined(&p[r], &got[r], &d[r], c.n, c.stride, c.log, &want[r]);
      result_cmp_softmax_input_error(&p[r], &got[r], &d[r], c.n, c.stride, c.log, &e[r]);
    }
    int differ = 0, positive = 0;
    for (size_t i = 0; i < all; ++i) {
      differ += std::memcmp(&want[i], &e[i], sizeof(double)) != 0;
      positive += want[i] > 0;
    }
    EXPECT_EQ(differ, 0);
    // The cases with usable elements give terms to compare.
    if (c.spice != 2 && c.n > 1) EXPECT_GT(positive, 0);
  }
}
