// Result comparison: the core library's element rule for every type (a
// stand-in backend's answer does not count), the similarity measures as the
// report of a failure and as the gate only when asked for, and the measures
// themselves (numpy as the oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/vector_similiarity.h"
#include "qylog.h"
#include "test_util.h"

using namespace qycompiler;
using qytest::args_of;
using qytest::StubLog;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Metrics left over from "no similarity check ran".
void mark_metrics(VectorSimiliarity& s) { s.max_error = s.avg_error = s.cos_sim = s.L2_sim = -7; }
bool metrics_untouched(const VectorSimiliarity& s) {
  return s.max_error == -7 && s.avg_error == -7 && s.cos_sim == -7 && s.L2_sim == -7;
}

int count_lines_with(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::vector<float> ones_with_one_two() {
  std::vector<float> v(1000, 1.0f);
  v[500] = 2.0f;
  return v;
}

std::vector<float> with_first(std::vector<float> v, float first) {
  v[0] = first;
  return v;
}

}  // namespace

// The element rule decides, not a stand-in backend's scripted answer; the
// similarity measures are computed only as the report of a failure.
TEST(ResultCompare, FloatElementRuleDecidesSimilarityOnlyReports) {
  struct Case {
    const char* name;
    std::vector<float> exp, got;
    int backend;  // the stand-in's scripted answer, never asked
    int result;
    bool similarity;  // whether the similarity report was computed
  };
  const std::vector<Case> cases = {
      {"identical, stand-in says no", {1, 2}, {1, 2}, -1, 0, false},
      {"far apart, stand-in says yes", {1, 2}, {5, 6}, 0, -1, true},
      {"one element off, still similar", std::vector<float>(1000, 1.0f), ones_with_one_two(), 0, -1,
       true},
      {"reversed order", {1, 2, 3, 4}, {4, 3, 2, 1}, -1, -1, true},
      {"NaN where the reference is finite", {1, 1, 1, 1}, {1, kNaN, 1, 1}, 0, -1, true},
      {"infinity where the reference is finite", {1, 1, 1, 1}, {1, 1, kInf, 1}, 0, -1, true},
      {"the same infinity in both, the rest equal",
       with_first(std::vector<float>(1000, 1.0f), kInf),
       with_first(std::vector<float>(1000, 1.0f), kInf), -1, 0, false},
      {"the same infinity in both, one other off", with_first(ones_with_one_two(), kInf),
       with_first(std::vector<float>(1000, 1.0f), kInf), 0, -1, true},
      {"minus infinity in the reference, a number in the result",
       {-kInf, 1, 1, 1},
       {-1, 1, 1, 1},
       0,
       -1,
       true},
      {"opposite infinities", {kInf, 1, 1, 1}, {-kInf, 1, 1, 1}, 0, -1, true},
      {"NaN in both, the rest equal", with_first(std::vector<float>(1000, 1.0f), kNaN),
       with_first(std::vector<float>(1000, 1.0f), kNaN), -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(true, {
      QYFunc* f = QYFunc::init(Corvid2);
      std::vector<float> exp = c.exp, got = c.got;
      mark_metrics(*f->similiarity);
      StubLog::reset();
      StubLog::set_result(c.backend);
      const char* label = "global fp32 tensor result compare";
      EXPECT_EQ(f->array_cmp(exp.data(), got.data(), static_cast<int>(exp.size()), label, 0.01f),
                c.result);
      EXPECT_EQ(StubLog::count(), 0);
      EXPECT_EQ(!metrics_untouched(*f->similiarity), c.similarity);
    });
  }
}

TEST(ResultCompare, HalfPrecisionIsWidenedBeforeComparing) {
  struct Case {
    const char* name;
    DATA_TYPE_T dtype;
    std::vector<uint16_t> exp, got;  // 1, 2, 3, 4 against 1, 2, 3, 5
  };
  const std::vector<Case> cases = {
      {"fp16", DTYPE_FP16, {0x3C00, 0x4000, 0x4200, 0x4400}, {0x3C00, 0x4000, 0x4200, 0x4500}},
      {"bf16", DTYPE_BFP16, {0x3F80, 0x4000, 0x4040, 0x4080}, {0x3F80, 0x4000, 0x4040, 0x40A0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(true, {
      QYFunc* f = QYFunc::init(Corvid2);
      std::vector<uint16_t> exp = c.exp, got = c.got;
      // 5 against 4 fails; the widened values are what the report measures.
      EXPECT_EQ(f->array_cmp_all_float(exp.data(), got.data(), c.dtype, 4, "half", 0.5f), -1);
      EXPECT_FLOAT_EQ(f->similiarity->max_error, 1.0f);
      EXPECT_FLOAT_EQ(f->similiarity->avg_error, 0.25f);
      EXPECT_NEAR(f->similiarity->cos_sim, 34.0 / std::sqrt(30.0 * 39.0), 1e-6);
    });
  }
  QY_IN_CHILD(true, {
    QYFunc* f = QYFunc::init(Corvid2);
    float exp[2] = {1, 2}, got[2] = {1, 2};
    EXPECT_EQ(f->array_cmp_all_float(exp, got, DTYPE_FP32, 2, "fp32", 0.01f), 0);
  });
}

// Below the smallest normal a 16-bit type's step no longer shrinks with
// the value: the reference rounded to the type and the chip's rounded
// result part by up to one step (2^-24 in FP16, 2^-133 in BF16) whatever
// |exp| is. One step passes, two fail; FP32 keeps its rule (no floor).
TEST(ResultCompare, SixteenBitSubnormalsPassOneStepOfTheirType) {
  struct Case {
    const char* name;
    DATA_TYPE_T dtype;
    std::vector<uint16_t> exp, got;
    int want;
  };
  const std::vector<Case> cases = {
      // -0, 3 and 1 steps against -1, 2 and 2 steps (convnext's layer scale).
      {"fp16 one step", DTYPE_FP16, {0x8000, 0x0003, 0x0001}, {0x8001, 0x0002, 0x0002}, 0},
      {"fp16 two steps", DTYPE_FP16, {0x0000, 0x0003}, {0x0002, 0x0003}, -1},
      {"fp16 two steps below", DTYPE_FP16, {0x0003, 0x0003}, {0x0001, 0x0003}, -1},
      {"bf16 one step", DTYPE_BFP16, {0x0000, 0x0003}, {0x0001, 0x0003}, 0},
      {"bf16 two steps", DTYPE_BFP16, {0x0000, 0x0003}, {0x0002, 0x0003}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(true, {
      QYFunc* f = QYFunc::init(Corvid2);
      std::vector<uint16_t> exp = c.exp, got = c.got;
      EXPECT_EQ(f->array_cmp_all_float(exp.data(), got.data(), c.dtype,
                                       static_cast<int>(exp.size()), "subnormal", 0.5f),
                c.want);
    });
  }
  QY_IN_CHILD(true, {
    QYFunc* f = QYFunc::init(Corvid2);
    float exp[2] = {0, 0}, got[2] = {std::ldexp(1.0f, -149), 0};
    EXPECT_EQ(f->array_cmp_all_float(exp, got, DTYPE_FP32, 2, "fp32", 0.5f), -1);
  });
}

TEST(ResultCompareDeath, OnlyFloatTypesAndNoNegativeTolerance) {
  QY_CHILD_DIES(true, 255, "0.*\n.*ASSERT info: only support float dtype, but got dtype=2", {
    char a[4] = {}, b[4] = {};
    QYFunc::init(Corvid2)->array_cmp_all_float(a, b, DTYPE_INT8, 4, "int8", 0.01f);
  });
  QY_CHILD_DIES(true, 255, "delta >= 0.*\n.*ASSERT info: fix32: the tolerance must not be negative",
                {
                  int a[1] = {1}, b[1] = {1 << 20};
                  QYFunc().array_cmp_fix32b(a, b, 0, 1, "fix32", -1);
                });
  QY_CHILD_DIES(true, 255, "ASSERT info: fix8: the tolerance must not be negative", {
    char a[1] = {1}, b[1] = {2};
    QYFunc::init(Corvid2)->array_cmp_fix8b(a, b, 1, 1, "fix8", -3);
  });
}

// One element off by one (255 against 254, or -1 against -2 as signed
// data): within a margin of 2 it passes, at margin 0 it fails, whatever the
// stand-in answers; the backend's mismatch lines and the similarity measures
// only report the failure.
TEST(ResultCompare, FixedPointElementRuleDecides) {
  struct Case {
    const char* name;
    bool sixteen;
    int is_signed;
    int backend;
    int result;
    int delta;
  };
  const std::vector<Case> cases = {
      {"u8 within 2", false, 0, -1, 0, 2},
      {"s8 within 2", false, 1, -1, 0, 2},
      {"u16 within 2", true, 0, -1, 0, 2},
      {"s16 within 2", true, 1, -1, 0, 2},
      {"s8 at margin 0, stand-in says yes", false, 1, 0, -1, 0},
      {"u8 at margin 0", false, 0, -1, -1, 0},
      {"u16 at margin 0", true, 0, -1, -1, 0},
      {"s16 at margin 0, stand-in says yes", true, 1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QY_IN_CHILD(true, {
      QYFunc* f = QYFunc::init(Corvid2);
      uint8_t e8[4] = {0xFF, 1, 2, 3}, g8[4] = {0xFE, 1, 2, 3};
      uint16_t e16[4] = {0xFFFF, 1, 2, 3}, g16[4] = {0xFFFE, 1, 2, 3};
      void* exp = c.sixteen ? static_cast<void*>(e16) : static_cast<void*>(e8);
      void* got = c.sixteen ? static_cast<void*>(g16) : static_cast<void*>(g8);
      mark_metrics(*f->similiarity);
      StubLog::reset();
      StubLog::set_result(c.backend);
      int r = c.sixteen ? f->array_cmp_fix16b(exp, got, c.is_signed, 4, "fix", c.delta)
                        : f->array_cmp_fix8b(exp, got, c.is_signed, 4, "fix", c.delta);
      EXPECT_EQ(r, c.result);
      // The backend is asked only for its mismatch report of a failure.
      EXPECT_EQ(StubLog::count(), c.result == 0 ? 0 : 1);
      EXPECT_EQ(metrics_untouched(*f->similiarity), c.result == 0);
    });
  }
}

TEST(ResultCompare, Fix32bChecksEveryElementHere) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* name;
    int is_signed;
    std::vector<int32_t> exp, got;
    int delta;
    int result;
    int lines;
    const char* first_line;  // nullptr: not checked
  };
  std::vector<Case> cases = {
      {"identical", 1, {1, -2, 3}, {1, -2, 3}, 0, 0, 0, nullptr},
      {"signed 5 vs -5 beyond 9", 1, {5}, {-5}, 9, -1, 1, "lbl at index 0 exp 5 got -5"},
      {"signed 5 vs -5 within 10", 1, {5}, {-5}, 10, 0, 0, nullptr},
      {"signed difference beyond 32 bits", 1, {kMax}, {-1}, 5, -1, 1, nullptr},
      {"signed extremes", 1, {kMin}, {kMax}, kMax, -1, 1, nullptr},
      {"unsigned wrap", 0, {0}, {-1}, 5, -1, 1, "lbl at index 0 exp 0 got4294967295"},
      {"unsigned within", 0, {7}, {3}, 4, 0, 0, nullptr},
      {"127 mismatches", 1, std::vector<int32_t>(127, 0), std::vector<int32_t>(127, 9), 1, -1, 127,
       nullptr},
      {"200 mismatches stop at 128", 1, std::vector<int32_t>(200, 0), std::vector<int32_t>(200, 9),
       1, -1, 128, nullptr},
  };
  QYFunc f;  // the 32-bit check needs no backend
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> exp = c.exp, got = c.got;
    mark_metrics(*f.similiarity);
    qylog::set_v(2);
    testing::internal::CaptureStderr();
    int r = f.array_cmp_fix32b(exp.data(), got.data(), c.is_signed, static_cast<int>(exp.size()),
                               "lbl", c.delta);
    std::string log = testing::internal::GetCapturedStderr();
    qylog::set_v(0);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(count_lines_with(log, "lbl at index "), c.lines) << log;
    if (c.first_line) {
      EXPECT_NE(log.find(c.first_line), std::string::npos) << log;
    }
    EXPECT_TRUE(metrics_untouched(*f.similiarity));
  }
}

// The similarity measures against numpy, for every element type.
TEST(ResultCompare, SimilarityMeasuresMatchNumpy) {
  QY_REQUIRE_NUMPY();
  std::string dir = qytest::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(qytest::run_python(dir, R"PY(
import numpy as np
rng = np.random.default_rng(7)
cases = [
    ('f32', np.float32, rng.normal(0, 3, 300).astype(np.float32)),
    ('i8', np.int8, rng.integers(-128, 128, 300).astype(np.int8)),
    ('u8', np.uint8, rng.integers(0, 256, 300).astype(np.uint8)),
    ('i16', np.int16, rng.integers(-30000, 30000, 300).astype(np.int16)),
    ('u16', np.uint16, rng.integers(0, 65536, 300).astype(np.uint16)),
]
with open('metrics.txt', 'w') as out:
    for name, t, a in cases:
        # Half the signal, half fresh data: similar, but far from identical.
        if t == np.float32:
            b = (0.5 * a + rng.normal(0, 3, 300)).astype(np.float32)
        else:
            info = np.iinfo(t)
            fresh = rng.integers(info.min, info.max + 1, 300)
            b = ((a.astype(np.int64) + fresh) // 2).astype(t)
        a.tofile(name + '_a.bin'); b.tofile(name + '_b.bin')
        x = a.astype(np.float64); y = b.astype(np.float64)
        d = np.abs(x - y)
        cos = x.dot(y) / max(np.linalg.norm(x) * np.linalg.norm(y), 1e-8)
        l2 = 1 - np.linalg.norm(x - y) / np.linalg.norm((x + y) / 2)
        out.write('%s %.9g %.9g %.9g %.9g\n' % (name, d.max(), d.mean(), cos, l2))
)PY"),
            0);
  std::ifstream in(dir + "/metrics.txt");
  std::string name;
  double max_err, avg_err, cos, l2;
  int checked = 0;
  while (in >> name >> max_err >> avg_err >> cos >> l2) {
    SCOPED_TRACE(name);
    VectorSimiliarity s;
    auto run = [&](auto tag) {
      using T = decltype(tag);
      auto a = qytest::read_binary<T>(dir + "/" + name + "_a.bin");
      auto b = qytest::read_binary<T>(dir + "/" + name + "_b.bin");
      ASSERT_EQ(a.size(), 300u);
      s.do_similiarity_cmp(a.data(), b.data(), 300);
    };
    if (name == "f32") run(float());
    if (name == "i8") run(char());
    if (name == "u8") run(static_cast<unsigned char>(0));
    if (name == "i16") run(short());
    if (name == "u16") run(static_cast<unsigned short>(0));
    EXPECT_NEAR(s.max_error, max_err, 1e-5 * (1 + max_err));
    EXPECT_NEAR(s.avg_error, avg_err, 1e-4 * (1 + avg_err));
    EXPECT_NEAR(s.cos_sim, cos, 1e-5);
    EXPECT_NEAR(s.L2_sim, l2, 1e-5);
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

TEST(ResultCompare, SimilarityEdgeCases) {
  struct Case {
    const char* name;
    std::vector<float> exp, got;
    int result;
  };
  const std::vector<Case> cases = {
      {"identical", {1, -2, 3}, {1, -2, 3}, 0},
      {"negated: means all zero", {1, -2, 3}, {-1, 2, -3}, -1},
      {"all zero against data", {0, 0, 0}, {1, 2, 3}, -1},
      {"all zero on both sides", {0, 0, 0}, {0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorSimiliarity s;
    std::vector<float> exp = c.exp, got = c.got;
    EXPECT_EQ(s.do_similiarity_cmp(exp.data(), got.data(), 3), c.result);
    EXPECT_FALSE(std::isnan(s.L2_sim));
  }
}

TEST(ResultCompare, ToleranceFromTheEnvironment) {
  struct Case {
    const char* value;
    float cos, l2;
  };
  const std::vector<Case> cases = {
      {"0.99,0.95", 0.99f, 0.95f}, {"0.95 0.99", 0.99f, 0.95f},  {"0.5", 0.98f, 0.9f},
      {"0.9,0.9", 0.98f, 0.9f},    {"0.1 0.2 0.3", 0.98f, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    QY_IN_CHILD(false, {
      setenv("QYCOMPILER_CMP_TOLERANCE", c.value, 1);
      VectorSimiliarity::get_env_tolerance();
      EXPECT_FLOAT_EQ(VectorSimiliarity::cos_tolerance, c.cos);
      EXPECT_FLOAT_EQ(VectorSimiliarity::L2_tolerance, c.l2);
    });
  }
}

TEST(ResultCompare, ShowResultPrintsBothVerdicts) {
  VectorSimiliarity s;
  s.max_error = 1;
  s.avg_error = 0.001f;
  s.cos_sim = 0.99950f;
  s.L2_sim = 0.5f;
  qylog::set_v(3);
  testing::internal::CaptureStderr();
  s.show_result("my label");
  std::string log = testing::internal::GetCapturedStderr();
  qylog::set_v(0);
  EXPECT_NE(log.find(" my label: \nmax_err=1\navg_err=0.001\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(cos_similiarity=0.9995) >= (cos_similiarity_tolerance=0.98)   OK\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(L2_similiarity=0.5) < (L2_similiarity_tolerance=0.9)   Failure"),
            std::string::npos)
      << log;
}

// On the real QY7104X binding one element off fails though the rest is
// similar; the similarity is still measured for the report. The old gate
// comes back only when QYCOMPILER_CMP_TOLERANCE asks for it.
TEST(ResultCompare, RealBackendFailsOneElementThoughSimilar) {
  QY_IN_CHILD(false, {
    QYFunc* f = QYFunc::init(QY7104X);
    std::vector<float> exp(1000, 1.0f), got = ones_with_one_two();
    mark_metrics(*f->similiarity);
    EXPECT_EQ(f->array_cmp(exp.data(), exp.data(), 1000, "same", 0.01f), 0);
    EXPECT_TRUE(metrics_untouched(*f->similiarity));
    EXPECT_EQ(f->array_cmp(exp.data(), got.data(), 1000, "one off", 0.01f), -1);
    EXPECT_NEAR(f->similiarity->cos_sim, 1001.0 / std::sqrt(1000.0 * 1003.0), 1e-5);
    EXPECT_NEAR(f->similiarity->L2_sim, 1.0 - 1.0 / std::sqrt(999.0 + 2.25), 1e-5);
    // A NaN result is never forgiven.
    got[3] = kNaN;
    EXPECT_EQ(f->array_cmp(exp.data(), got.data(), 1000, "nan", 0.01f), -1);
  });
}

TEST(ResultCompare, ExplicitToleranceRestoresTheSimilarityGate) {
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_CMP_TOLERANCE", "0.9 0.98", 1);
    QYFunc* f = QYFunc::init(QY7104X);
    std::vector<float> exp(1000, 1.0f), got = ones_with_one_two();
    EXPECT_EQ(f->array_cmp(exp.data(), got.data(), 1000, "one off", 0.01f), 0);
    got[3] = kNaN;
    EXPECT_EQ(f->array_cmp(exp.data(), got.data(), 1000, "nan", 0.01f), -1);
    uint8_t e8[4] = {200, 1, 2, 3}, g8[4] = {190, 1, 2, 3};
    EXPECT_EQ(f->array_cmp_fix8b(e8, g8, 0, 4, "u8", 0), 0);
  });
}

// QYCOMPILER_CMP_MEASURE is read when a comparison is recorded, not once:
// a process that compared before the variable was set (one gtest process
// running these tests before a checked compile's child) still records.
TEST(ResultCompare, MeasureFileIsReadWhenAComparisonIsRecorded) {
  // The child re-runs this test from its start: the file's name is fixed.
  const std::string file = testing::TempDir() + "result_compare_measure_read_at_record.tsv";
  std::remove(file.c_str());
  QY_IN_CHILD(false, {
    unsetenv("QYCOMPILER_CMP_MEASURE");
    QYFunc* f = QYFunc::init(QY7104X);
    float a[2] = {1, 2};
    uint8_t b[2] = {1, 2};
    EXPECT_EQ(f->array_cmp(a, a, 2, "before", 0.01f), 0);
    setenv("QYCOMPILER_CMP_MEASURE", file.c_str(), 1);
    EXPECT_EQ(f->array_cmp(a, a, 2, "after", 0.01f), 0);
    EXPECT_EQ(f->array_cmp_fix8b(b, b, 0, 2, "after8", 0), 0);
  });
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(count_lines_with(text.str(), "\tafter\t"), 1) << text.str();
  EXPECT_EQ(count_lines_with(text.str(), "\tafter8\t"), 1) << text.str();
  EXPECT_EQ(count_lines_with(text.str(), "before"), 0) << text.str();
  std::remove(file.c_str());
}

// The measures a recorded comparison writes: the range, the largest
// difference and the largest ratio to the bound of the finite pairs.
TEST(ResultCompare, MeasuresOfARecordedComparison) {
  const std::string file = testing::TempDir() + "result_compare_measures.tsv";
  std::remove(file.c_str());
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_CMP_MEASURE", file.c_str(), 1);
    QYFunc* f = QYFunc::init(QY7104X);
    float exp[6] = {1, -6, 4, kNaN, kInf, 3};
    float got[6] = {1, -6.25f, 4, kNaN, kInf, 3.125f};
    f->array_cmp(exp, got, 6, "measured", 0.01f);
  });
  std::ifstream in(file);
  std::string type, label;
  long long len = 0, failing = -1;
  double range = 0, max_abs = 0, ratio = 0;
  std::getline(in, type, '\t');
  std::getline(in, label, '\t');
  in >> len >> range >> max_abs >> ratio >> failing;
  EXPECT_EQ("measured", label);
  EXPECT_EQ(6, len);
  EXPECT_EQ(6.0, range);
  EXPECT_EQ(0.25, max_abs);
  EXPECT_GT(ratio, 0.0);
  EXPECT_EQ(ratio > 1, failing > 0) << "a ratio beyond 1 is a failing pair";
  std::remove(file.c_str());
}

// The largest ratio to the bound is that of the worst pair wherever it
// lies: among many pairs a hair below it (the ratios climbing, falling and
// equal), behind a zero difference and a non-finite pair. The oracle is the
// FP32 plain row's bound, 1e-5 * (range + |exp|), in long double.
TEST(ResultCompare, LargestRatioIsTheWorstPairsAmongNearlyEqualOnes) {
  const int n = 4096;
  std::vector<float> exp(n), got(n);
  for (int i = 0; i < n; ++i) {
    exp[i] = 1.0f + static_cast<float>(i % 97) / 64;
    // Differences of 0.2 to 0.8 of the bound, nearly equal ratios in runs.
    const double bound = 1e-5 * (2.5 + exp[i]);
    got[i] = static_cast<float>(exp[i] + bound * (0.8 - 1e-7 * ((i * 37) % 11)) *
                                               (i % 5 == 0 ? 0.25 : 1.0));
  }
  got[3] = exp[3];
  exp[9] = got[9] = kInf;
  const int kWorst[] = {1, 700, n - 1};
  std::vector<std::vector<float>> gots;
  for (const int worst : kWorst) {
    gots.push_back(got);
    gots.back()[worst] = exp[worst] + static_cast<float>(0.9 * 1e-5 * (2.5 + exp[worst]));
  }
  // One child for all (it re-runs the test from its start).
  const std::string file = testing::TempDir() + "result_compare_worst_ratio.tsv";
  std::remove(file.c_str());
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_CMP_MEASURE", file.c_str(), 1);
    QYFunc* f = QYFunc::init(QY7104X);
    for (std::vector<float>& g : gots) f->array_cmp(exp.data(), g.data(), n, "worst", 0.01f);
  });
  long double range = 0;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(exp[i])) range = std::max(range, std::fabs((long double)exp[i]));
  std::ifstream in(file);
  for (size_t w = 0; w < gots.size(); ++w) {
    SCOPED_TRACE("worst pair at " + std::to_string(kWorst[w]));
    const std::vector<float>& g = gots[w];
    long double want = 0;
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(exp[i])) continue;
      const long double d = std::fabs((long double)g[i] - exp[i]);
      want = std::max(want, d / (1e-5L * range + 1e-5L * std::fabs((long double)exp[i])));
    }
    std::string type, label, rest;
    long long len = 0, failing = -1;
    double got_range = 0, max_abs = 0, ratio = 0;
    std::getline(in, type, '\t');
    std::getline(in, label, '\t');
    in >> len >> got_range >> max_abs >> ratio >> failing;
    std::getline(in, rest);
    EXPECT_EQ("worst", label);
    EXPECT_EQ(0, failing);
    EXPECT_NEAR(static_cast<double>(want), ratio, 1e-7 * ratio);
    EXPECT_GT(want, 0.85L) << "the worst pair stands out";
  }
  std::remove(file.c_str());
}

// The range of a tensor: the largest |v| of its finite elements, whatever
// the NaN payloads, infinities, signed zeros and subnormals around them, at
// every position of arrays of 0 to 37 elements (past two blocks of 16).
TEST(ResultCompare, RangeIsTheLargestFiniteMagnitude) {
  auto of_bits = [](uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  const float kSpecial[] = {kNaN,
                            -kNaN,
                            of_bits(0x7F800001u),  // signalling NaN
                            of_bits(0xFFFFFFFFu),
                            kInf,
                            -kInf,
                            -0.0f,
                            0.0f,
                            of_bits(0x00000001u),  // smallest subnormal
                            of_bits(0x807FFFFFu),  // largest subnormal, negative
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            -3.5f,
                            1.25f};
  for (int len = 0; len <= 37; ++len)
    for (int at = 0; at < std::max(len, 1); ++at)
      for (float special : kSpecial) {
        std::vector<float> v(len);
        for (int i = 0; i < len; ++i) v[i] = (i % 3 == 1 ? -0.5f : 0.25f) * static_cast<float>(i);
        if (len > 0) v[at] = special;
        double want = 0;
        for (float x : v)
          if (!std::isnan(x) && !std::isinf(x)) want = std::max(want, std::fabs(double(x)));
        const double got = float_array_range(v.data(), DTYPE_FP32, len);
        ASSERT_EQ(want, got) << "length " << len << " at " << at << " value " << special;
        ASSERT_FALSE(std::signbit(got));
      }
}

// Each pair is judged wherever it lies (every position of arrays of 1 to
// 13, around groups of four): one pair beyond its bound, a NaN against a
// number or an infinity against one fails the array, once, with the
// measures of the finite pairs; the arrays of pairs within it pass, with
// and without measures. The oracle is the FP32 plain row's bound,
// 1e-5 * (range + |exp|), in long double.
TEST(ResultCompare, EachPairIsJudgedWhereverItLies) {
  struct Case {
    std::vector<float> exp, got;
    int failing;
  };
  std::vector<Case> cases;
  for (int n : {1, 3, 4, 5, 8, 13}) {
    std::vector<float> exp(n), got(n);
    for (int i = 0; i < n; ++i) {
      exp[i] = (i % 2 ? -1.0f : 1.0f) * (1.0f + static_cast<float>(i) / 8);
      // Differences of 0.1 to 0.7 of the bound, the largest at a varying place.
      const double bound = 1e-5 * (1.0 + (n - 1) / 8.0 + std::fabs(exp[i]));
      got[i] = static_cast<float>(exp[i] + bound * (0.1 + 0.6 * ((i * 5 + n) % 7) / 6));
    }
    cases.push_back({exp, got, 0});
    for (int at = 0; at < n; ++at) {
      Case beyond{exp, got, 1}, nan_got{exp, got, 1}, inf_exp{exp, got, 1};
      beyond.got[at] = exp[at] + 3e-5f * (2.5f + std::fabs(exp[at]));
      nan_got.got[at] = kNaN;
      inf_exp.exp[at] = -kInf;
      for (Case* c : {&beyond, &nan_got, &inf_exp}) cases.push_back(*c);
    }
  }
  const std::string dir = testing::TempDir();
  const std::string measures = dir + "result_compare_each_pair.tsv";
  const std::string answers[2] = {dir + "result_compare_each_pair.plain",
                                  dir + "result_compare_each_pair.measured"};
  // Each child re-runs the test from its start: the answers of the first
  // must outlive the second's start (each child writes its file afresh).
  std::remove(measures.c_str());
  for (int measured = 0; measured < 2; ++measured)
    QY_IN_CHILD(false, {
      if (measured) setenv("QYCOMPILER_CMP_MEASURE", measures.c_str(), 1);
      QYFunc* f = QYFunc::init(QY7104X);
      std::ofstream out(answers[measured]);
      for (Case& c : cases)
        out << f->array_cmp(c.exp.data(), c.got.data(), static_cast<int>(c.exp.size()), "pair",
                            0.01f)
            << "\n";
      out.close();  // the child ends by exit(), which flushes no stream of C++
    });
  std::ifstream plain(answers[0]), measured(answers[1]), in(measures);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE("case " + std::to_string(k) + " of length " + std::to_string(c.exp.size()));
    long double range = 0;
    for (float e : c.exp)
      if (std::isfinite(e)) range = std::max(range, std::fabs((long double)e));
    long double max_abs = 0, ratio = 0;
    for (size_t i = 0; i < c.exp.size(); ++i) {
      if (!std::isfinite(c.exp[i]) || !std::isfinite(c.got[i])) continue;
      const long double d = std::fabs((long double)c.got[i] - c.exp[i]);
      max_abs = std::max(max_abs, d);
      ratio = std::max(ratio, d / (1e-5L * range + 1e-5L * std::fabs((long double)c.exp[i])));
    }
    int answer_plain = -99, answer_measured = -99;
    plain >> answer_plain;
    measured >> answer_measured;
    EXPECT_EQ(c.failing == 0, answer_plain == 0);
    EXPECT_EQ(c.failing == 0, answer_measured == 0);
    std::string type, label, rest;
    long long len = 0, failing = -1;
    double got_range = 0, got_abs = -1, got_ratio = -1;
    std::getline(in, type, '\t');
    std::getline(in, label, '\t');
    in >> len >> got_range >> got_abs >> got_ratio >> failing;
    std::getline(in, rest);
    EXPECT_EQ(c.failing, failing);
    EXPECT_NEAR(static_cast<double>(max_abs), got_abs, 1e-6 * got_abs);
    EXPECT_NEAR(static_cast<double>(ratio), got_ratio, 1e-6 * got_ratio);
  }
  for (const std::string& f : {measures, answers[0], answers[1]}) std::remove(f.c_str());
}

// A per-element term (the error a softmax's input explains) widens only its
// own element's bound, wherever it lies in and around groups of four, with
// and without measures; the deviation kept is the largest difference.
// The terms double from element to element, so a neighbour's term passes a
// pair beyond its own bound or fails one within it.
TEST(ResultCompare, EachPairTakesItsOwnTerm) {
  QY_IN_CHILD(false, {
    QYFunc* f = QYFunc::init(QY7104X);
    for (int n : {4, 8, 13}) {
      std::vector<float> exp(n);
      std::vector<double> extra(n);
      for (int i = 0; i < n; ++i) {
        exp[i] = (i % 2 ? -1.0f : 1.0f) * (1.0f + static_cast<float>(i) / 8);
        extra[i] = std::ldexp(1e-4, i);
      }
      for (int at = -1; at < n; ++at) {
        SCOPED_TRACE("length " + std::to_string(n) + ", beyond at " + std::to_string(at));
        // Within 0.9 of each term, one pair 1.1 of its term plus the bound.
        std::vector<float> got(n);
        for (int i = 0; i < n; ++i)
          got[i] = static_cast<float>(exp[i] + (i == at ? 1.1 * extra[i] + 1e-4 : 0.9 * extra[i]));
        double want_dev = 0;
        for (int i = 0; i < n; ++i)
          want_dev = std::max(want_dev, std::fabs(double(got[i]) - double(exp[i])));
        for (bool measured : {false, true}) {
          result_cmp_bound b;
          b.rtol = 1e-5;
          b.atol = 1e-5;
          b.extra = extra.data();
          double dev = 0;
          if (measured) b.deviation = &dev;
          const int answer = f->array_cmp_all_float(exp.data(), got.data(), DTYPE_FP32, n,
                                                    "term", b);
          EXPECT_EQ(answer == 0, at < 0) << (measured ? "measured" : "plain");
          if (measured) EXPECT_EQ(dev, want_dev);
        }
      }
    }
  });
}

namespace {

// Exact equality of the pair loop's findings, doubles bit for bit.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void expect_same_scan(const result_cmp_scan_fields& v, const result_cmp_scan_fields& s) {
  EXPECT_EQ(v.failing, s.failing);
  EXPECT_EQ(v.first, s.first);
  EXPECT_EQ(v.first_nonfinite, s.first_nonfinite);
  EXPECT_EQ(v.nonfinite_mismatch, s.nonfinite_mismatch);
  EXPECT_TRUE(same_bits(v.max_ref, s.max_ref)) << v.max_ref << " against " << s.max_ref;
  EXPECT_TRUE(same_bits(v.max_abs, s.max_abs)) << v.max_abs << " against " << s.max_abs;
  EXPECT_TRUE(same_bits(v.max_ratio, s.max_ratio)) << v.max_ratio << " against " << s.max_ratio;
}

// Restores the widest form however the test ends.
struct AllowAvx2Again {
  ~AllowAvx2Again() { set_result_cmp_avx2_allowed(true); }
};

}  // namespace

// The AVX2 forms of the pair loop and of the range pass find what the SSE2
// forms find, to the bit, on every length to 40 and long ones, with one
// special pair (NaN, infinities, -0, subnormals, one beyond its bound, one
// that raises the largest ratio) at every position, for each form of bound.
// On a host without AVX2 both runs take the SSE2 forms.
TEST(ResultCompare, VectorPairLoopFindsWhatTheScalarFormFinds) {
  AllowAvx2Again restore;
  const float kDen = std::numeric_limits<float>::denorm_min() * 3;
  // What the special pair holds ("none": no special pair).
  struct special {
    const char* name;
    float exp, got;
  };
  const special kinds[] = {
      {"none", 0, 0},      {"nan both", kNaN, kNaN},  {"nan exp", kNaN, 1.0f},
      {"nan got", 1.0f, kNaN},   {"inf both", kInf, kInf},  {"inf against -inf", kInf, -kInf},
      {"inf got", 2.0f, kInf},   {"-0 against 0", -0.0f, 0.0f},
      {"subnormals", kDen, -kDen}, {"beyond", 3.0f, 3.5f}, {"large ratio", 1.0f, 1.0000001f},
      {"large exp", 1e30f, 1e30f},
  };
  struct bound_form {
    const char* name;
    double rtol, atol, range, inherited;
    bool extra, binade;
  };
  const bound_form forms[] = {
      {"rtol and atol", 1e-5, 1e-6, -1, 0, false, false},
      {"given range", 1e-5, 1e-6, 4.0, 0, false, false},
      {"exact", 0, 0, -1, 0, false, false},
      {"extra and inherited", 1e-6, 0, -1, 1e-7, true, false},
      {"binade", 1e-3, 1e-5, -1, 0, false, true},
  };
  std::vector<int> lengths;
  for (int n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(1000);
  lengths.push_back(4099);
  for (int n : lengths) {
    std::vector<float> exp(n), got(n);
    std::vector<double> extra(n);
    uint32_t state = 12345u + static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      exp[i] = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2.0f;
      // Within 1e-7 relative plus a little: quiet under every form but exact.
      got[i] = exp[i] * (1.0f + ((state >> 4) & 3) * 1e-7f);
      extra[i] = 1e-6 * ((state >> 12) & 7);
    }
    // Long arrays: the special pair at a few positions, every lane among them.
    std::vector<int> at;
    for (int p = -1; p < n; ++p)
      if (n <= 40 || p < 20 || p >= n - 20 || p % 97 == 0) at.push_back(p);
    for (const special& k : kinds) {
      for (int p : at) {
        const bool plain = std::string(k.name) == "none";
        if ((p < 0) != plain) continue;
        std::vector<float> e = exp, g = got;
        if (!plain) {
          e[p] = k.exp;
          g[p] = k.got;
        }
        for (const bound_form& f : forms) {
          for (bool measure : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(p) + " of " +
                         std::to_string(n) + ", " + f.name + (measure ? ", measured" : ""));
            result_cmp_bound b;
            b.rtol = f.rtol;
            b.atol = f.atol;
            b.range = f.range;
            b.inherited = f.inherited;
            if (f.extra) b.extra = extra.data();
            set_result_cmp_avx2_allowed(false);
            ASSERT_FALSE(result_cmp_uses_avx2());
            const result_cmp_scan_fields s =
                result_cmp_scan_for_test(e.data(), g.data(), n, b, f.binade, measure);
            const double range_s = float_array_range(e.data(), DTYPE_FP32, n);
            set_result_cmp_avx2_allowed(true);
            const result_cmp_scan_fields v =
                result_cmp_scan_for_test(e.data(), g.data(), n, b, f.binade, measure);
            expect_same_scan(v, s);
            EXPECT_TRUE(same_bits(float_array_range(e.data(), DTYPE_FP32, n), range_s));
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

// The range pass in either form against a plain loop over the values.
TEST(ResultCompare, RangePassFormsAgreeWithAPlainLoop) {
  AllowAvx2Again restore;
  const float specials[] = {kNaN, -kNaN, kInf, -kInf, -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::max(), 7.5f};
  for (int n : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 100, 1027}) {
    for (float sp : specials) {
      for (int p = 0; p < n; p += (n > 70 ? 13 : 1)) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 11) - 5.0f;
        v[p] = sp;
        double want = 0;
        for (float x : v)
          if (std::isfinite(x)) want = std::max(want, std::fabs(static_cast<double>(x)));
        for (bool wide : {false, true}) {
          set_result_cmp_avx2_allowed(wide);
          EXPECT_EQ(float_array_range(v.data(), DTYPE_FP32, n), want)
              << n << " values, " << sp << " at " << p << (wide ? ", AVX2" : ", SSE2");
        }
      }
    }
  }
}

// The pairs float_pairs_within lists as beyond their bound, in either form,
// are those a plain loop over the rule finds, up to the cap.
TEST(ResultCompare, PairsBeyondAreListedAlikeInEitherForm) {
  AllowAvx2Again restore;
  for (int n : {5, 8, 17, 40, 1000}) {
    std::vector<float> exp(n), got(n);
    for (int i = 0; i < n; ++i) exp[i] = got[i] = 1.0f + static_cast<float>(i % 7) / 4;
    for (int step : {1, 3, 9, 64}) {
      std::vector<float> g = got;
      for (int i = step / 2; i < n; i += step) g[i] = (i % 5 == 0) ? kNaN : g[i] + 0.5f;
      result_cmp_bound b;
      b.rtol = 1e-5;
      b.atol = 1e-6;
      std::vector<int> want;
      for (int i = 0; i < n; ++i)
        if (!(std::fabs(double(g[i]) - double(exp[i])) <= 1e-6 * 2.5 + 1e-5 * exp[i]))
          want.push_back(i);
      for (size_t cap : {size_t(3), size_t(100000)}) {
        std::vector<int> w(want.begin(), want.begin() + std::min(cap, want.size()));
        for (bool wide : {false, true}) {
          set_result_cmp_avx2_allowed(wide);
          std::vector<int> at;
          EXPECT_EQ(float_pairs_within(exp.data(), g.data(), DTYPE_FP32, n, b, &at, cap),
                    want.empty());
          EXPECT_EQ(at, w) << n << " pairs, every " << step << "th beyond, cap " << cap
                           << (wide ? ", AVX2" : ", SSE2");
        }
      }
    }
  }
}
