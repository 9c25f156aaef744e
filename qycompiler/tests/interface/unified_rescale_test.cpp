// The derived rescale numbers of the 8-bit convolution, fully connected and
// deconvolution builders, against a Python transcription of their
// definition (float32 1/s, double log2 and rounding, float32 results).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "interface/qycompiler_unified_rescale.h"
#include "test_util.h"

namespace {

using qycompiler::derive_rescale;
using qycompiler::rescale_numbers;
using qycompiler::shift_rounding;

// Writes the scales (explicit ones first, then 10^4 log-uniform float32
// scales in [2^-30, 1]) and, for both roundings, r, t, mul, mshift and m.
const char kOracle[] = R"PY(
import math, sys
import numpy as np
out = sys.argv[1]
fixed = [0.25, 0.3, 1.0, 0.5, 0.75, 2.0 ** -30, 2.0 ** -31, 1.0 / 3, 0.1, 0.999]
rng = np.random.default_rng(104)
rand = np.float32(2.0) ** rng.uniform(-30.0, 0.0, 10000).astype(np.float32)
scales = np.concatenate([np.array(fixed, dtype=np.float32), rand.astype(np.float32)])
scales = np.minimum(scales, np.float32(1.0)).astype(np.float32)
scales.tofile(out + '/scales.f32')
for form, rnd in (('ceil', math.ceil), ('floor', math.floor)):
    rs, ts, muls, mshifts, ms = [], [], [], [], []
    for s in scales:
        inv = np.float32(1.0) / np.float32(s)
        r = int(rnd(math.log2(float(inv))))
        t = np.float32((2.0 ** r) * float(s))
        if t == np.float32(1.0):
            mul, mshift = 1, 0
        else:
            mul, mshift = int(float(t) * 128.0), 7
        m = np.float32(1.0 / (2.0 ** r) / float(s))
        rs.append(r); ts.append(t); muls.append(mul); mshifts.append(mshift); ms.append(m)
    np.array(rs, dtype=np.int32).tofile(out + '/%s_r.i32' % form)
    np.array(ts, dtype=np.float32).tofile(out + '/%s_t.f32' % form)
    np.array(muls, dtype=np.int32).tofile(out + '/%s_mul.i32' % form)
    np.array(mshifts, dtype=np.int32).tofile(out + '/%s_mshift.i32' % form)
    np.array(ms, dtype=np.float32).tofile(out + '/%s_m.f32' % form)
)PY";

// One rounding's answers from the script. The script appends to all five lists once per scale, so
// element i of each vector belongs to scales_[i].
struct OracleForm {
  std::vector<int32_t> r, mul, mshift;
  std::vector<float> t, m;
};

class UnifiedRescale : public ::testing::Test {
 protected:
  // The scales are read from the script's own file instead of being generated again here, so both
  // sides start from the same float32 bits. The expected 10010 is the script's 10 fixed scales
  // plus 10000 random ones. A fatal failure in here keeps the test body from running on missing
  // data.
  void SetUp() override {
    QY_REQUIRE_NUMPY();
    dir_ = qytest::cached_python_dir(kOracle);
    ASSERT_FALSE(dir_.empty());
    scales_ = qytest::read_binary<float>(dir_ + "/scales.f32");
    ASSERT_EQ(scales_.size(), 10010u);
  }
  // `name` is the file prefix the script writes, "ceil" or "floor". The element types must stay in
  // step with the script's dtypes, because the files are raw values without a header.
  OracleForm form(const std::string& name) const {
    OracleForm f;
    f.r = qytest::read_binary<int32_t>(dir_ + "/" + name + "_r.i32");
    f.t = qytest::read_binary<float>(dir_ + "/" + name + "_t.f32");
    f.mul = qytest::read_binary<int32_t>(dir_ + "/" + name + "_mul.i32");
    f.mshift = qytest::read_binary<int32_t>(dir_ + "/" + name + "_mshift.i32");
    f.m = qytest::read_binary<float>(dir_ + "/" + name + "_m.f32");
    return f;
  }
  std::string dir_;
  std::vector<float> scales_;
};

// The bit pattern of a float, for exact comparison: == would accept 0.0 for -0.0 and would reject
// a NaN against the same NaN.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// The worked values: s = 0.25 and 0.3 in both forms.
TEST_F(UnifiedRescale, WorkedScales) {
  struct Case {
    float s;
    shift_rounding rounding;
    int r;
    float t;
    int mul, mshift;
    float m;  // approximate
  };
  // For s = 0.3, log2(1/s) is about 1.74. The ceiling gives r = 2, t = 4 * 0.3 = 1.2, mul = 153
  // (153.6 truncated) and m = 1 / 4 / 0.3 = 0.8333. The floor gives r = 1, t = 0.6, mul = 76 (76.8
  // truncated) and m = 1.6667. A t of exactly 1 takes mul 1 with mshift 0 instead of 128 with 7.
  const Case cases[] = {
      {0.25f, shift_rounding::ceil, 2, 1.0f, 1, 0, 1.0f},
      {0.3f, shift_rounding::ceil, 2, 1.2f, 153, 7, 0.8333333f},
      {0.25f, shift_rounding::floor, 2, 1.0f, 1, 0, 1.0f},
      {0.3f, shift_rounding::floor, 1, 0.6f, 76, 7, 1.6666666f},
      {1.0f, shift_rounding::floor, 0, 1.0f, 1, 0, 1.0f},
      // Above 1 only the ceiling keeps a shift of 0: t = s.
      {1.5f, shift_rounding::ceil, 0, 1.5f, 192, 7, 0.6666667f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + (c.rounding == shift_rounding::ceil ? " ceil" : " floor"));
    const rescale_numbers n = derive_rescale(c.s, c.rounding, "conv 'y'");
    EXPECT_EQ(n.r, c.r);
    // Exact equality works for t because scaling by a power of two leaves the float's mantissa as
    // it was; m comes from a division and is listed with few digits, so it gets a tolerance.
    EXPECT_EQ(n.t, c.t);
    EXPECT_EQ(n.mul, c.mul);
    EXPECT_EQ(n.mshift, c.mshift);
    EXPECT_NEAR(n.m, c.m, 1e-6);
  }
  // The weight approximation at s = 0.3 divides a weight of 100 into 60.
  EXPECT_EQ(std::round(100.0 / derive_rescale(0.3f, shift_rounding::floor, "c").m), 60.0);
}

TEST_F(UnifiedRescale, TenThousandScalesMatchTranscriptionBitForBit) {
  for (const char* name : {"ceil", "floor"}) {
    SCOPED_TRACE(name);
    const OracleForm want = form(name);
    // Fatal, because the loop below indexes the oracle by the position of the scale.
    ASSERT_EQ(want.r.size(), scales_.size());
    ASSERT_EQ(want.m.size(), scales_.size());
    const shift_rounding rounding =
        std::string(name) == "ceil" ? shift_rounding::ceil : shift_rounding::floor;
    // Stops after five mismatches per rounding, so that one wrong rule does not print thousands of
    // failures.
    int bad = 0;
    for (size_t i = 0; i < scales_.size() && bad < 5; ++i) {
      const rescale_numbers n = derive_rescale(scales_[i], rounding, "fc 'z'");
      // Integers are compared by value and floats by bits, so a difference in the last place of t
      // or m counts as a mismatch.
      const bool same = n.r == want.r[i] && bits(n.t) == bits(want.t[i]) && n.mul == want.mul[i] &&
                        n.mshift == want.mshift[i] && bits(n.m) == bits(want.m[i]);
      if (!same) {
        ++bad;
        ADD_FAILURE() << "s=" << scales_[i] << " got r=" << n.r << " t=" << n.t << " mul=" << n.mul
                      << "/" << n.mshift << " m=" << n.m << ", want r=" << want.r[i]
                      << " t=" << want.t[i] << " mul=" << want.mul[i] << "/" << want.mshift[i]
                      << " m=" << want.m[i];
      }
    }
  }
}

// No Python needed: the refusals.
TEST(UnifiedRescaleDeath, ScalesWithoutAValidShiftAreRefused) {
  struct Case {
    float s;
    shift_rounding rounding;
    const char* pattern;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The shifts in the messages follow from log2(1/s): 1e-12 gives 39.9, rounded up to 40; 1.5
  // gives -0.58, rounded down to -1; 2.5 gives -1.32, rounded up to -1. With the ceiling 1.5 would
  // give 0, which WorkedScales accepts.
  const Case cases[] = {
      {0.0f, shift_rounding::ceil, "conv 'y': output scale 0 must be finite and > 0"},
      {-0.5f, shift_rounding::floor, "conv 'y': output scale -0.5 must be finite and > 0"},
      {std::nanf(""), shift_rounding::ceil, "conv 'y': output scale nan must be finite"},
      {inf, shift_rounding::ceil, "conv 'y': output scale inf must be finite"},
      {1e-12f, shift_rounding::ceil, "conv 'y': output scale 1e-12 needs a right shift of 40"},
      {1.5f, shift_rounding::floor, "conv 'y': output scale 1.5 needs a right shift of -1"},
      {2.5f, shift_rounding::ceil, "conv 'y': output scale 2.5 needs a right shift of -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The call runs in a child process, so its exit does not end the test program. The pattern is
    // a regular expression searched for in the child's stderr, which is why a leading part of the
    // message is enough.
    EXPECT_EXIT(derive_rescale(c.s, c.rounding, "conv 'y'"), ::testing::ExitedWithCode(255),
                c.pattern);
  }
}

}  // namespace
