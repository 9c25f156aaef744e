// Active layers' host values and 8-bit tables against a model built on
// glibc's math functions (active_oracle.py), and the layers' forwards.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/active_table.hpp"
#include "jfw/layers.hpp"
#include "jfw_test_support.hpp"
#include "oracle_cache.h"

namespace {

// The oracle's files carry floats as the integer value of their bits, which loses nothing to
// decimal rounding: 1065353216 is 0x3F800000, that is 1.0f.
float from_bits(int64_t b) {
  const uint32_t u = static_cast<uint32_t>(b);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Comparing bits instead of floats tells -0 from +0, which == takes for equal.
uint32_t to_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Lines of whitespace-separated integers of one oracle file.
std::vector<std::vector<int64_t>> rows_of(const std::string& path) {
  std::vector<std::vector<int64_t>> rows;
  // A file that cannot be opened gives no rows, which the callers' checks on the row count then
  // report.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<int64_t> row;
    int64_t v;
    while (words >> v) row.push_back(v);
    // A blank line still adds an empty row, so row counts are line counts.
    rows.push_back(row);
  }
  return rows;
}

std::string active_oracle(std::string* why) {
  return qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/active_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "active_", "numpy, glibc through ctypes",
       "the Active oracle wrote no results"},
      why);
}

// A macro and not a function because FAIL() returns from the function it stands in, which has to
// be the test itself. It declares why_, so it can be used once per scope.
#define NEED_ACTIVE_ORACLE(dir)                 \
  std::string why_;                             \
  const std::string dir = active_oracle(&why_); \
  if (dir.empty()) FAIL() << why_;

// A row holds the kind, the bits of three parameters, the number n of samples and then n pairs of
// input and expected bits.
TEST(JfwActive, HostValuesOfEveryKindMatchGlibc) {
  NEED_ACTIVE_ORACLE(dir);
  const auto rows = rows_of(dir + "/values.txt");
  ASSERT_EQ(rows.size(), static_cast<size_t>(jfw::kActiveKinds));
  for (const auto& row : rows) {
    const int kind = static_cast<int>(row[0]);
    const float p[3] = {from_bits(row[1]), from_bits(row[2]), from_bits(row[3])};
    const int64_t n = row[4];
    // For n = 3 a row has 11 numbers, with the pairs at 5/6, 7/8 and 9/10; the check keeps the
    // loop inside the row.
    ASSERT_EQ(row.size(), static_cast<size_t>(5 + 2 * n));
    for (int64_t i = 0; i < n; ++i) {
      const float x = from_bits(row[5 + 2 * i]);
      const float want = from_bits(row[6 + 2 * i]);
      const float got = jfw::active_host_value(x, kind, p);
      // Any NaN will do, since sign and payload are not compared; all other results must agree to
      // the last bit.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << jfw::active_type_name(kind) << " x=" << x;
      } else {
        EXPECT_EQ(to_bits(got), to_bits(want))
            << jfw::active_type_name(kind) << " x=" << x << " got " << got << " want " << want;
      }
    }
  }
}

// A row starts with ten numbers: kind, the two sign flags, input scale and zero point, output
// scale and zero point, and three parameters. The 256 table entries follow.
TEST(JfwActive, TablesOfEveryKindAndSignTypeMatchTheModel) {
  NEED_ACTIVE_ORACLE(dir);
  const auto rows = rows_of(dir + "/tables.txt");
  ASSERT_GE(rows.size(), static_cast<size_t>(2 * jfw::kActiveKinds));
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 10u + 256u);
    const int kind = static_cast<int>(r[0]);
    const bool in_signed = r[1] != 0, out_signed = r[2] != 0;
    const float s_in = from_bits(r[3]), s_out = from_bits(r[5]);
    const int z_in = static_cast<int>(r[4]), z_out = static_cast<int>(r[6]);
    const float p[3] = {from_bits(r[7]), from_bits(r[8]), from_bits(r[9])};
    // The filler lies outside both 8-bit ranges, so an entry that was never written shows up as a
    // difference.
    std::vector<int> table(256, 99999);
    jfw::populate_active_table(in_signed, out_signed, s_in, z_in, s_out, z_out, kind, p,
                               table.data());
    const std::vector<int> want(r.begin() + 10, r.end());
    EXPECT_EQ(table, want) << jfw::active_type_name(kind) << " in_signed " << in_signed
                           << " out_signed " << out_signed << " s_in " << s_in << " z_in " << z_in;
  }
}

// The edges, on tables the model has checked above.
TEST(JfwActive, TableEdges) {
  const float none[3] = {0, 0, 0};
  int t[256];
  // Signed: index 128 holds -128, index 255 holds -1 (ABSVAL at unit
  // scales shows the value itself).
  jfw::populate_active_table(true, true, 1.0f, 0, 1.0f, 0, 8, none, t);
  // The index is the input's byte pattern, so -128 sits at 128 and its magnitude 128 exceeds the
  // signed maximum.
  EXPECT_EQ(t[128], 127);  // |-128| clamped
  EXPECT_EQ(t[255], 1);
  // Index 129 is -127, whose magnitude just fits without clamping.
  EXPECT_EQ(t[129], 127);
  EXPECT_EQ(t[5], 5);
  // RSQRT at the zero point: the value for x = s_in, 1 / sqrt(0.25) = 2.
  jfw::populate_active_table(false, false, 0.25f, 40, 0.5f, 3, 7, none, t);
  // Divided by the output scale 0.5 the value 2 becomes 4, and the zero point 3 is added.
  EXPECT_EQ(t[40], 3 + 4);
  // (44 - 40) * 0.25 = 1, whose inverse root 1 is 2 output steps.
  EXPECT_EQ(t[44], 3 + 2);  // x = 1
  // LN and SQRT below the zero point: lo.
  for (int kind : {5, 9}) {
    jfw::populate_active_table(true, true, 0.1f, 10, 0.05f, 0, kind, none, t);
    // The mask turns a signed input into its index: -128 becomes 128, -1 becomes 255 and 9 stays
    // 9.
    for (int i = -128; i < 10; ++i) EXPECT_EQ(t[i & 0xff], -128) << kind << " " << i;
    jfw::populate_active_table(false, false, 0.1f, 10, 0.05f, 0, kind, none, t);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i], 0) << kind << " " << i;
  }
  // EXP overflowing to +inf: hi.
  jfw::populate_active_table(false, false, 1.0f, 0, 1.0f, 0, 3, none, t);
  // exp(200) is far above the largest float, about 3.4e38.
  EXPECT_EQ(t[200], 255);
  EXPECT_TRUE(std::isinf(jfw::active_host_value(200.0f, 3, none)));
}

TEST(JfwActive, NamesAndUnknownKinds) {
  EXPECT_EQ(jfw::active_type_name(0), "TANH");
  EXPECT_EQ(jfw::active_type_name(16), "MISH");
  EXPECT_EQ(jfw::active_type_name(28), "SIGN");
  // Kinds 29 and 34 come back as their number, as does a negative one, so asking for a name does
  // not stop the program.
  EXPECT_EQ(jfw::active_type_name(29), "29");
  EXPECT_EQ(jfw::active_type_name(34), "34");
  EXPECT_EQ(jfw::active_type_name(-3), "-3");
  const float none[3] = {0, 0, 0};
  int t[256];
  // The death checks run the call in a child process, so the test carries on after the fatal
  // check.
  EXPECT_DEATH(jfw::populate_active_table(true, true, 1.0f, 0, 1.0f, 0, 35, none, t),
               "Check failed: 0 unknown active_type");
  EXPECT_DEATH(jfw::active_host_value(1.0f, -1, none), "Check failed: 0 unknown active_type");
}

// The float forward reads each kind's parameters from the layer.
TEST(JfwActive, FloatForwardTakesTheLayersParameters) {
  struct Row {
    const char* text;  // active_param
    int kind;
    float p[3];
  };
  // Each p lists the values in the order active_host_value takes them, with 0 for the unused. The
  // rows with a bare type pin the defaults, such as beta 1 and threshold 20 for SOFT_PLUS.
  const Row rows[] = {
      {"type: ELU elu_param { alpha: 0.7 }", 4, {0.7f, 0, 0}},
      {"type: HSWISH hswish_param { offset: 2.5 scale: 5 threshold: 4 }", 18, {2.5f, 5, 4}},
      {"type: HSIGMOID hsigmoid_param { offset: 0.4 slope: 0.25 }", 31, {0.4f, 0.25f, 0}},
      {"type: SOFT_PLUS softplus_param { beta: 2 threshold: 3 }", 33, {2, 3, 0}},
      {"type: SOFT_PLUS", 33, {1, 20, 0}},
      {"type: HSWISH", 18, {3, 6, 6}},
      {"type: GELU", 29, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    jfw::LayerParameter lp;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        std::string("name: \"a\" type: \"Active\" active_param { ") + row.text + " }", &lp));
    jfw::ActiveLayer<float> layer(lp);
    jfw::Blob<float> in({2, 3, 5}), out;
    float* x = in.mutable_cpu_data<float>();
    // The inputs run from -4 to 4.41 and so cover both signs.
    for (int i = 0; i < 30; ++i) x[i] = -4.0f + 0.29f * static_cast<float>(i);
    layer.Reshape({&in}, {&out});
    ASSERT_EQ(out.shape(), in.shape());
    layer.Forward_cpu({&in}, {&out});
    // The comparison is exact: the layer has to give the very floats of active_host_value, with no
    // tolerance.
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(out.cpu_data<float>()[i], jfw::active_host_value(x[i], row.kind, row.p)) << i;
  }
}

}  // namespace
