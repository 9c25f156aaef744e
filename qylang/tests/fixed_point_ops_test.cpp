// The integer requantisation and dequantisation operators on the host
// against a Python big-integer model (fixed_point_oracle.py), the layers
// they hand to the core compiler (traced), and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;

namespace {

const std::string& fixed_point_dir(std::string* why) {
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/fixed_point_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_fixed_point_",
       "Python big integers", "the fixed-point oracle wrote no \"ok\""},
      &failure);
  if (why) *why = failure;
  return dir;
}

std::vector<long long> list_of(const std::string& field) {
  std::string spaced;
  for (const char ch : field) spaced += ch == ',' ? ' ' : ch;
  return field == "-" ? std::vector<long long>{} : numtest::ints_of(spaced);
}

// One line of the oracle's tables.
struct Row {
  std::vector<long long> head;  // in, out, mode, round, pc_ms, pc_off, lshift
  std::vector<int> shape;
  std::vector<int> mults, shifts, offsets;
  std::vector<long long> inputs, expected;
  std::string text;
};

std::vector<Row> rows_of(const std::string& path) {
  std::vector<Row> rows;
  for (const std::string& line : numtest::read_lines(path)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t at; (at = line.find(" ; ", start)) != std::string::npos; start = at + 3) {
      f.push_back(line.substr(start, at - start));
    }
    f.push_back(line.substr(start));
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7) continue;
    Row r;
    r.head = numtest::ints_of(f[0]);
    r.shape = opstest::as<int>(list_of(f[1]));
    r.mults = opstest::as<int>(list_of(f[2]));
    r.shifts = opstest::as<int>(list_of(f[3]));
    r.offsets = opstest::as<int>(list_of(f[4]));
    r.inputs = list_of(f[5]);
    r.expected = list_of(f[6]);
    r.text = line.substr(0, 160);
    rows.push_back(r);
  }
  return rows;
}

void set_elements(Tensor& t, const std::vector<long long>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    write_integer_element(t.get_dtype(), t.get_memdata()->data(), static_cast<int64>(i), v[i]);
  }
}

std::vector<long long> elements(const Tensor& t) {
  std::vector<long long> out;
  for (int64 i = 0; i < t.count(); ++i) {
    out.push_back(read_integer_element(t.get_dtype(), t.get_memdata()->data(), i));
  }
  return out;
}

RequantInt32Param param_of(const Row& r) {
  RequantInt32Param p;
  p.is_mul_shift_pc = r.head[4] != 0;
  p.is_offset_pc = r.head[5] != 0;
  p.lshift = static_cast<int>(r.head[6]);
  p.round_mode = static_cast<RoundingMode>(r.head[3]);
  if (p.is_mul_shift_pc) {
    p.multiplier_vec = r.mults;
    p.shift_vec = r.shifts;
  } else {
    p.multiplier_val = r.mults[0];
    p.shift_val = static_cast<int8>(r.shifts[0]);
  }
  if (p.is_offset_pc) {
    p.offset_vec = r.offsets;
  } else {
    p.offset_val = r.offsets[0];
  }
  return p;
}

using FixedOp = void (*)(const Tensor&, Tensor&, const RequantInt32Param&, int);

// Every row of a table through one operator on the host.
void check_table(const std::string& table, FixedOp op) {
  std::string why;
  const std::string& dir = fixed_point_dir(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<Row> rows = rows_of(dir + "/" + table);
  ASSERT_GT(rows.size(), 200u);
  for (const Row& r : rows) {
    IRBuilder::clear_built_tensors();
    Tensor x(static_cast<DataType>(r.head[0]), r.shape);
    Tensor y(static_cast<DataType>(r.head[1]));
    set_elements(x, r.inputs);
    op(x, y, param_of(r), static_cast<int>(r.head[2]));
    EXPECT_EQ(y.shape(), r.shape) << r.text;
    EXPECT_EQ(elements(y), r.expected) << r.text;
  }
}

float float_of(long long b) {
  const uint32 u = static_cast<uint32>(b);
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

std::vector<float> floats_of(const std::vector<int>& b) {
  std::vector<float> out;
  for (const int v : b) out.push_back(float_of(v));
  return out;
}

// The float tables: scales in the multiplier field, float offsets in the
// shift field, float elements as their bit patterns.
RequantFp32toIntParam float_param_of(const Row& r) {
  RequantFp32toIntParam p;
  p.is_scale_pc = r.head[4] != 0;
  p.is_offset_pc = r.head[5] != 0;
  p.mode = static_cast<int>(r.head[2]);
  p.round_mode = static_cast<RoundingMode>(r.head[3]);
  if (p.is_scale_pc) {
    p.scale_vec = floats_of(r.mults);
  } else {
    p.scale_val = float_of(r.mults[0]);
  }
  if (p.is_offset_pc) {
    p.offset_fp_vec = floats_of(r.shifts);
    p.offset_vec = r.offsets;
  } else {
    p.offset_fp_val = float_of(r.shifts[0]);
    p.offset_val = r.offsets[0];
  }
  return p;
}

void check_float_table(const std::string& table,
                       void (*op)(const Tensor&, Tensor&, const RequantFp32toIntParam&)) {
  std::string why;
  const std::string& dir = fixed_point_dir(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<Row> rows = rows_of(dir + "/" + table);
  ASSERT_GT(rows.size(), 100u);
  for (const Row& r : rows) {
    IRBuilder::clear_built_tensors();
    Tensor x(static_cast<DataType>(r.head[0]), r.shape);
    Tensor y(static_cast<DataType>(r.head[1]));
    const std::vector<uint32> patterns = opstest::as<uint32>(r.inputs);
    if (x.get_dtype() == FLOAT32) {
      x.set_data(reinterpret_cast<const char*>(patterns.data()));
    } else {
      set_elements(x, r.inputs);
    }
    op(x, y, float_param_of(r));
    EXPECT_EQ(y.shape(), r.shape) << r.text;
    if (y.get_dtype() == FLOAT32) {
      const std::vector<uint32> got = opstest::values<uint32>(y);
      EXPECT_EQ(std::vector<long long>(got.begin(), got.end()), r.expected) << r.text;
    } else {
      EXPECT_EQ(elements(y), r.expected) << r.text;
    }
  }
}

class FixedPointOps : public opstest::HostOps {};

TEST_F(FixedPointOps, RequantMatchesTheBigIntegerModel) {
  check_table("requant_int.txt", &requant_int32);
}

TEST_F(FixedPointOps, DequantMatchesTheBigIntegerModel) {
  check_table("dequant_int.txt", &dequant_int);
}

TEST_F(FixedPointOps, FloatScaleRequantMatchesTheFloat32Model) {
  check_float_table("requant_fp.txt", &requant_fp32_to_int);
}

TEST_F(FixedPointOps, FloatDequantMatchesTheFloat32Model) {
  check_float_table("dequant_fp.txt", &dequant_int_to_fp32);
}

// The caller's record is not changed by the expansion into channels.
TEST_F(FixedPointOps, ThePerTensorRecordStaysPerTensor) {
  Tensor x(INT32, 1, 3), y(INT8);
  set_elements(x, {10, 20, 30});
  RequantInt32Param p;
  p.multiplier_val = 1073741824;
  p.shift_val = -1;
  p.offset_val = 1;
  requant_int32(x, y, p, 1);
  EXPECT_EQ(elements(y), (std::vector<long long>{4, 6, 9}));
  EXPECT_TRUE(p.multiplier_vec.empty() && p.shift_vec.empty() && p.offset_vec.empty());
}

// ---- the layers handed to the core compiler

struct Emitted {
  std::vector<std::string> calls;
  std::vector<long long> host;
};

Emitted run_traced(QyLangMode mode, const std::function<void(Tensor&)>& body,
                   const std::string& entry) {
  opstest::TracedChild child;
  const std::string host_file = child.dir + "/host";
  const qytest::ChildRun run = child.run([&] {
    init(mode, "QY7104X", "o");
    Tensor y("y", INT8);
    body(y);
    if (mode == BOTH) {
      FILE* f = fopen(host_file.c_str(), "w");
      for (const long long v : elements(y)) fprintf(f, "%lld ", v);
      fclose(f);
    }
  });
  EXPECT_EQ(run.status, 0) << run.out;
  Emitted e;
  e.calls = child.calls(entry);
  if (mode == BOTH) e.host = numtest::ints_of(qyoracle::read_text(host_file));
  return e;
}

TEST(FixedPointEmission, RequantLayerPerTensorAndPerChannel) {
  const auto per_tensor = [](Tensor& y) {
    Tensor x("x", INT32, 2, 3, 2);
    RequantInt32Param p;
    p.multiplier_val = 1518500250;
    p.shift_val = -3;
    p.offset_val = -7;
    p.round_mode = ROUNDING_HALF_TO_EVEN;
    requant_int32(x, y, p, 0);
  };
  EXPECT_EQ(
      run_traced(COMPILE_TPU, per_tensor, "add_int32_requant_layer").calls,
      std::vector<std::string>{
          R"({"entry":"add_int32_requant_layer","args":[[2,3,2],"x",[2,3,2],"y",0,)"
          R"([1518500250,1518500250,1518500250],[-3,-3,-3],0,[-7,-7,-7],6,2,0,)" +
          std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_TO_EVEN))) + "]}"});
  const auto per_channel = [](Tensor& y) {
    Tensor x("x", INT16, 1, 2);
    std::vector<int16> v{100, -100};
    x.set_data(reinterpret_cast<const char*>(v.data()));
    RequantInt32Param p;
    p.is_mul_shift_pc = true;
    p.multiplier_vec = {1073741824, 2147483647};
    p.shift_vec = {-1, 0};
    p.is_offset_pc = true;
    p.offset_vec = {3, -4};
    requant_int32(x, y, p, 1);
  };
  // BOTH mode runs the checks twice and emits one layer; the host result
  // is the compute-only one.
  const Emitted both = run_traced(BOTH, per_channel, "add_int32_requant_layer");
  EXPECT_EQ(both.calls,
            std::vector<std::string>{
                R"({"entry":"add_int32_requant_layer","args":[[1,2],"x",[1,2],"y",1,)"
                R"([1073741824,2147483647],[-1,0],1,[3,-4],4,2,1,)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_UP))) + "]}"});
  EXPECT_EQ(both.host, (std::vector<long long>{28, -104}));
}

TEST(FixedPointEmission, DequantLayerExpandsPerTensorValuesOnce) {
  const auto per_tensor = [](Tensor& y) {
    Tensor x("x", INT8, 1, 3);
    std::vector<int8> v{-128, 0, 127};
    x.set_data(reinterpret_cast<const char*>(v.data()));
    DequantIntParam p;
    p.multiplier_val = 3;
    p.shift_val = -5;
    p.offset_val = -128;
    p.lshift = 4;
    dequant_int(x, y, p, 0);
  };
  const Emitted both = run_traced(BOTH, per_tensor, "add_int32_dequant_layer");
  EXPECT_EQ(both.calls,
            std::vector<std::string>{
                R"({"entry":"add_int32_dequant_layer","args":[[1,3],"x",[1,3],"y",4,0,)"
                R"([3,3,3],[-5,-5,-5],0,[-128,-128,-128],2,2,0,)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_UP))) + "]}"});
  // (x + 128)·3 / 32 rounded half up, clamped to INT8.
  EXPECT_EQ(both.host, (std::vector<long long>{0, 12, 24}));
}

// ---- refusals

TEST(FixedPointStops, RefusedArguments) {
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* text;
  };
  const auto requant = [](DataType in, DataType out, int mode, RequantInt32Param p) {
    Tensor x(in, 1, 2), y(out);
    requant_int32(x, y, p, mode);
  };
  const auto dequant = [](DataType in, DataType out, int mode, RequantInt32Param p) {
    Tensor x(in, 1, 2), y(out);
    dequant_int(x, y, p, mode);
  };
  RequantInt32Param base;
  RequantInt32Param pc = base;
  pc.is_mul_shift_pc = true;
  pc.multiplier_vec = {1, 1};
  pc.shift_vec = {0, 1};
  RequantInt32Param short_pc = pc;
  short_pc.shift_vec = {0};
  RequantInt32Param left = base;
  left.shift_val = 1;
  RequantInt32Param deep = base;
  deep.shift_val = -65;
  RequantInt32Param off200 = base;
  off200.offset_val = 200;
  RequantInt32Param off_pc = base;
  off_pc.is_offset_pc = true;
  off_pc.offset_vec = {0, 0, 0};
  RequantInt32Param lshift32 = base;
  lshift32.lshift = 32;
  const std::vector<Case> cases = {
      {"requant in place",
       [] {
         Tensor x(INT32, 1, 2);
         requant_int32(x, x, RequantInt32Param(), 1);
       },
       "!= inputs_[0]"},
      {"requant mode 3", [&] { requant(INT32, INT8, 3, base); }, "mode_ == 0"},
      {"requant mode 2 from INT8", [&] { requant(INT8, INT8, 2, base); }, "in == INT32"},
      {"requant mode 2 into INT32", [&] { requant(INT32, INT32, 2, base); }, "out == INT16"},
      {"requant mode 1 into UINT8", [&] { requant(INT32, UINT8, 1, base); }, "out == INT32"},
      {"requant mode 1 left shift", [&] { requant(INT32, INT8, 1, left); }, "<="},
      {"requant mode 1 per-channel left shift", [&] { requant(INT32, INT8, 1, pc); }, "<="},
      {"requant shift -65", [&] { requant(INT32, INT8, 0, deep); }, ">="},
      {"requant short shift list", [&] { requant(INT32, INT8, 0, short_pc); }, "shift_vec_.size()"},
      {"requant INT8 offset 200", [&] { requant(INT32, INT8, 0, off200); }, "<="},
      {"requant three offsets for two channels", [&] { requant(INT32, INT8, 0, off_pc); },
       "offset_vec_.size()"},
      {"dequant INT8 offset 200 into INT32", [&] { dequant(INT8, INT32, 0, off200); }, "<="},
      {"dequant from FLOAT32", [&] { dequant(FLOAT32, INT32, 0, base); }, "is_fixed_type(in)"},
      {"dequant mode 2", [&] { dequant(INT8, INT32, 2, base); }, "mode_ == 0"},
      {"dequant positive shift", [&] { dequant(INT8, INT32, 0, left); }, "<="},
      {"dequant lshift 32", [&] { dequant(INT8, INT32, 1, lshift32); }, "lshift_"},
  };
  for (const Case& c : cases) {
    const qytest::ChildRun run = qytest::run_child(
        [&] {
          set_mode(COMPUTE_CPU);
          c.body();
        },
        /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << c.what << run.out;
  }
}

}  // namespace
