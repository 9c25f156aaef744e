// The integer requantisation and dequantisation operators on the host
// against a Python big-integer model (fixed_point_oracle.py), the layers
// they hand to the core compiler (traced), and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;

namespace {

// Runs the oracle script through run_cached and returns the directory of its tables, or an empty
// string when that failed. Both statics are initialised once per process, so later calls repeat
// the first outcome. failure has to be declared ahead of dir, because the call that initialises
// dir writes its reason there. A caller that does not want the reason can pass a null why.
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

// Turns one comma-separated field into integers by swapping commas for spaces, so "1,-2,3" is read
// as "1 -2 3". A field that is just "-" stands for the empty list. That test is on the whole
// field, so the minus sign of a number is left alone.
std::vector<long long> list_of(const std::string& field) {
  std::string spaced;
  for (const char ch : field) spaced += ch == ',' ? ' ' : ch;
  return field == "-" ? std::vector<long long>{} : numtest::ints_of(spaced);
}

// One line of the oracle's tables.
struct Row {
  // The float tables reuse this layout; float_param_of reads the same head positions but leaves
  // lshift alone. A per-tensor row still carries its values as lists, and the first element is the
  // one used.
  std::vector<long long> head;  // in, out, mode, round, pc_ms, pc_off, lshift
  std::vector<int> shape;
  std::vector<int> mults, shifts, offsets;
  std::vector<long long> inputs, expected;
  std::string text;
};

// Splits each non-empty line of a table at " ; " into seven fields. A line with another number of
// fields is reported as a failure and left out, so one bad line does not stop the rest from being
// checked. EXPECT is used because an ASSERT cannot return from a function that has a result.
std::vector<Row> rows_of(const std::string& path) {
  std::vector<Row> rows;
  for (const std::string& line : numtest::read_lines(path)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t at; (at = line.find(" ; ", start)) != std::string::npos; start = at + 3) {
      f.push_back(line.substr(start, at - start));
    }
    // The last field has no separator after it, so the loop ends before storing it and it is added
    // here.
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
    // The first 160 characters are enough to find the row in the table and keep a failure message
    // short when the row has many elements.
    r.text = line.substr(0, 160);
    rows.push_back(r);
  }
  return rows;
}

// Writes straight into the tensor's storage, converting each value to the tensor's integer type.
// The loop is bounded by v and not by the tensor, so v must not be longer than t.count(). A
// shorter v leaves the remaining elements as they were.
void set_elements(Tensor& t, const std::vector<long long>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    write_integer_element(t.get_dtype(), t.get_memdata()->data(), static_cast<int64>(i), v[i]);
  }
}

// The counterpart of set_elements: it widens each integer element to long long, so tensors of
// different integer types compare against the same kind of list. FLOAT32 results go through
// any_elements or a bit-pattern comparison instead.
std::vector<long long> elements(const Tensor& t) {
  std::vector<long long> out;
  for (int64 i = 0; i < t.count(); ++i) {
    out.push_back(read_integer_element(t.get_dtype(), t.get_memdata()->data(), i));
  }
  return out;
}

// Builds the parameter record of an integer row. The scalar fields are filled for per-tensor
// values and the vectors for per-channel ones, so the two flags decide which list fields may be
// empty: a per-tensor row needs at least one multiplier, shift and offset. The mode in head[2] is
// not part of the record; check_table passes it as a separate argument.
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
  // Offsets have their own flag, so a row can combine per-channel multipliers with one offset for
  // the whole tensor, or the reverse.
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
  // GTEST_SKIP and ASSERT_GT return from this helper and not from the test that called it. That is
  // enough here because the calling tests do nothing after it. Without a table directory the test
  // is skipped, and the reason is the one kept by fixed_point_dir.
  std::string why;
  const std::string& dir = fixed_point_dir(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<Row> rows = rows_of(dir + "/" + table);
  // A table that came out empty or cut short would otherwise pass with hardly any rows compared.
  ASSERT_GT(rows.size(), 200u);
  for (const Row& r : rows) {
    IRBuilder::clear_built_tensors();
    Tensor x(static_cast<DataType>(r.head[0]), r.shape);
    // The output gets a type and no shape. The operator has to set the shape itself, which is why
    // it is compared below along with the elements.
    Tensor y(static_cast<DataType>(r.head[1]));
    set_elements(x, r.inputs);
    op(x, y, param_of(r), static_cast<int>(r.head[2]));
    EXPECT_EQ(y.shape(), r.shape) << r.text;
    EXPECT_EQ(elements(y), r.expected) << r.text;
  }
}

// Reinterprets the low 32 bits of b as a float, so 1056964608 (0x3F000000) gives 0.5. A negative b
// works as well, since the cast to uint32 wraps: -1082130432 becomes 0xBF800000, which is -1.
// Copying the bytes with memcpy avoids reading an integer object through a float pointer.
float float_of(long long b) {
  const uint32 u = static_cast<uint32>(b);
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// Takes ints because Row stores multipliers and shifts that way. A pattern with its top bit set is
// a negative int there, and float_of restores the same 32 bits.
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
  // One flag governs both offsets, so the float list and the integer list are filled together and
  // must each have one entry per channel.
  if (p.is_offset_pc) {
    p.offset_fp_vec = floats_of(r.shifts);
    p.offset_vec = r.offsets;
  } else {
    p.offset_fp_val = float_of(r.shifts[0]);
    p.offset_val = r.offsets[0];
  }
  return p;
}

// The float counterpart of check_table. It differs in two ways: the mode travels inside the record
// instead of as an argument, and a FLOAT32 input or output is exchanged as bit patterns.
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
    // Declared outside the branch so that the bytes handed to set_data stay valid until the
    // operator has run, whether or not the tensor keeps a copy. For an integer input the patterns
    // go unused.
    const std::vector<uint32> patterns = opstest::as<uint32>(r.inputs);
    if (x.get_dtype() == FLOAT32) {
      x.set_data(reinterpret_cast<const char*>(patterns.data()));
    } else {
      set_elements(x, r.inputs);
    }
    op(x, y, float_param_of(r));
    EXPECT_EQ(y.shape(), r.shape) << r.text;
    if (y.get_dtype() == FLOAT32) {
      // Comparing bits and not floats tells 0 from -0 and lets a NaN match itself. The patterns
      // are widened from uint32, so the bits of -0 compare as 2147483648 and the table has to list
      // them unsigned.
      const std::vector<uint32> got = opstest::values<uint32>(y);
      EXPECT_EQ(std::vector<long long>(got.begin(), got.end()), r.expected) << r.text;
    } else {
      EXPECT_EQ(elements(y), r.expected) << r.text;
    }
  }
}

// Fixture for the tests that compute in this process. The emission and refusal tests further down
// use plain TEST, because they set up their mode inside a child process.
class FixedPointOps : public opstest::HostOps {};

TEST_F(FixedPointOps, RequantMatchesTheBigIntegerModel) {
  check_table("requant_int.txt", &requant_int32);
}

// dequant_int takes the same parameter record as requant_int32, so one function pointer type and
// one table format serve both.
TEST_F(FixedPointOps, DequantMatchesTheBigIntegerModel) {
  check_table("dequant_int.txt", &dequant_int);
}

TEST_F(FixedPointOps, FloatScaleRequantMatchesTheFloat32Model) {
  check_float_table("requant_fp.txt", &requant_fp32_to_int);
}

TEST_F(FixedPointOps, FloatDequantMatchesTheFloat32Model) {
  check_float_table("dequant_fp.txt", &dequant_int_to_fp32);
}

// The lines of a table, each as its " ; "-separated integer lists.
std::vector<std::vector<std::vector<long long>>> table_of(const std::string& name) {
  // Unlike check_table this cannot skip, because it returns a value: a missing directory is
  // recorded as a failure and gives an empty table, and the size assertion in the caller then
  // stops the test. The number of fields in a line is not checked here, so each caller's indices
  // have to agree with what the oracle writes to that table.
  std::string why;
  const std::string& dir = fixed_point_dir(&why);
  std::vector<std::vector<std::vector<long long>>> out;
  if (dir.empty()) {
    ADD_FAILURE() << why;
    return out;
  }
  for (const std::string& line : numtest::read_lines(dir + "/" + name)) {
    if (line.empty()) continue;
    std::vector<std::vector<long long>> fields;
    size_t start = 0;
    // The step of 3 is the length of " ; ". An empty list must be written as "-", which list_of
    // turns into no values while the field keeps its position.
    for (size_t at; (at = line.find(" ; ", start)) != std::string::npos; start = at + 3) {
      fields.push_back(list_of(line.substr(start, at - start)));
    }
    fields.push_back(list_of(line.substr(start)));
    out.push_back(fields);
  }
  return out;
}

TEST_F(FixedPointOps, IntegerShiftsMatchTheBigIntegerModel) {
  const auto rows = table_of("shift_int.txt");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    IRBuilder::clear_built_tensors();
    // The head holds the input type, output type, rounding mode, logical flag, per-channel flag
    // and the type of the shift list. The other fields are the shape, the shifts, the inputs and
    // the expected outputs.
    const std::vector<long long>& h = r[0];
    const std::vector<int> shape = opstest::as<int>(r[1]);
    Tensor x(static_cast<DataType>(h[0]), shape), y(static_cast<DataType>(h[1]));
    set_elements(x, r[3]);
    const RoundingMode mode = static_cast<RoundingMode>(h[2]);
    const bool logical = h[3] != 0;
    // The per-channel form takes its shifts as a one-axis tensor, with as many entries as the row
    // lists. The other form takes one int, so just the first entry of the list is used.
    if (h[4]) {
      Tensor s(static_cast<DataType>(h[5]), static_cast<int>(r[2].size()));
      set_elements(s, r[2]);
      (logical ? logical_pc_shift : arithmetic_pc_shift)(x, s, mode, y);
    } else {
      (logical ? logical_shift : arithmetic_shift)(x, static_cast<int>(r[2][0]), mode, y);
    }
    EXPECT_EQ(elements(y), r[4]) << ::testing::PrintToString(r);
  }
}

TEST_F(FixedPointOps, RectifiersMatchTheInt32Model) {
  const auto relu_rows = table_of("relu_int.txt");
  ASSERT_GT(relu_rows.size(), 100u);
  for (const auto& r : relu_rows) {
    IRBuilder::clear_built_tensors();
    // The head runs in the order of the assignments below: the two types, the zero points, the
    // clamp window, the slope flag, its multiplier and shift, and the mode.
    const std::vector<long long>& h = r[0];
    Tensor x(static_cast<DataType>(h[0]), opstest::as<int>(r[1])), y(static_cast<DataType>(h[1]));
    set_elements(x, r[2]);
    ReluIntParam p;
    p.input_zero_point = static_cast<int>(h[2]);
    p.output_zero_point = static_cast<int>(h[3]);
    p.relu_min = static_cast<int>(h[4]);
    p.relu_max = static_cast<int>(h[5]);
    p.has_slope = h[6] != 0;
    p.slope_multipler = static_cast<int>(h[7]);
    p.slope_shift = static_cast<int>(h[8]);
    p.mode = static_cast<int>(h[9]);
    relu_int(x, y, p);
    EXPECT_EQ(elements(y), r[3]) << ::testing::PrintToString(r);
  }
  const auto prelu_rows = table_of("prelu_int.txt");
  ASSERT_GT(prelu_rows.size(), 50u);
  for (const auto& r : prelu_rows) {
    IRBuilder::clear_built_tensors();
    const std::vector<long long>& h = r[0];
    const DataType t = static_cast<DataType>(h[0]);
    // Input and slope are created with the same type t, since prelu_int refuses a slope of another
    // type. Their shapes are separate fields, so a row can have a slope that broadcasts.
    Tensor x(t, opstest::as<int>(r[1])), s(t, opstest::as<int>(r[2]));
    Tensor y(static_cast<DataType>(h[1]));
    set_elements(x, r[3]);
    set_elements(s, r[4]);
    PreluIntParam p;
    p.input_zero_point = static_cast<int>(h[2]);
    p.slope_zerp_point = static_cast<int>(h[3]);
    p.output_zero_point = static_cast<int>(h[4]);
    p.output_multipler1 = static_cast<int>(h[5]);
    p.output_shift1 = static_cast<int>(h[6]);
    p.output_multipler2 = static_cast<int>(h[7]);
    p.output_shift2 = static_cast<int>(h[8]);
    // The inputs go in as pointers in a fixed order, the data first and the slope second. The
    // output must have the shape of the data, whatever the shape of the slope.
    prelu_int({&x, &s}, y, p);
    EXPECT_EQ(y.shape(), opstest::as<int>(r[1]));
    EXPECT_EQ(elements(y), r[5]) << ::testing::PrintToString(r);
  }
}

TEST_F(FixedPointOps, BinaryShiftsMatchTheBigIntegerModelOnBothChips) {
  const auto rows = table_of("binary_shift.txt");
  ASSERT_GT(rows.size(), 100u);
  using TensorFn = void (*)(const Tensor&, const Tensor&, int, Tensor&, RoundingMode, bool);
  using ScalarFn = void (*)(const Tensor&, const Scalar&, int, Tensor&, RoundingMode, bool);
  // max_shift and min_shift have no saturation parameter, so small lambdas give them the common
  // signature and drop the flag. They capture nothing, which is what lets them convert to the
  // plain function pointers stored in the map.
  const std::map<int, TensorFn> tensor_ops = {
      {BINARY_ADD, add_shift},
      {BINARY_SUB, sub_shift},
      {BINARY_MUL, mul_shift},
      {BINARY_MAX, [](const Tensor& a, const Tensor& b, int s, Tensor& o, RoundingMode m,
                      bool) { max_shift(a, b, s, o, m); }},
      {BINARY_MIN, [](const Tensor& a, const Tensor& b, int s, Tensor& o, RoundingMode m, bool) {
         min_shift(a, b, s, o, m);
       }}};
  const std::map<int, ScalarFn> scalar_ops = {
      {BINARY_ADD, adds_shift},
      {BINARY_SUB, subs_shift},
      {BINARY_MUL, muls_shift},
      {BINARY_MAX, [](const Tensor& a, const Scalar& b, int s, Tensor& o, RoundingMode m,
                      bool) { maxs_shift(a, b, s, o, m); }},
      {BINARY_MIN, [](const Tensor& a, const Scalar& b, int s, Tensor& o, RoundingMode m, bool) {
         mins_shift(a, b, s, o, m);
       }}};
  for (const auto& r : rows) {
    IRBuilder::clear_built_tensors();
    // The head holds the chip, the operation, the scalar flag, the reversed flag, the saturation
    // flag, the shift, the rounding mode and the types of a, b and the output. The type of b is
    // read for the tensor form alone, because a scalar is always passed as INT32.
    const std::vector<long long>& h = r[0];
    // The chip is set for every row, because the rows cover both chips and the name stays in force
    // until the next call.
    IRBuilder::set_chip_name(h[0] ? "QY7104X" : "QY7104");
    const int op = static_cast<int>(h[1]);
    const int shift = static_cast<int>(h[5]);
    const RoundingMode mode = static_cast<RoundingMode>(h[6]);
    const bool sat = h[4] != 0;
    Tensor a(static_cast<DataType>(h[7]), opstest::as<int>(r[1]));
    Tensor y(static_cast<DataType>(h[9]));
    set_elements(a, r[3]);
    if (h[2]) {
      const Scalar b(static_cast<int>(r[4][0]), INT32);
      // The reversed flag matters for subtraction alone, because the other four operations give
      // the same result in either order. rsubs_shift takes the scalar first and computes scalar
      // minus tensor.
      if (h[3] && op == BINARY_SUB) {
        rsubs_shift(b, a, shift, y, mode, sat);
      } else {
        scalar_ops.at(op)(a, b, shift, y, mode, sat);
      }
    } else {
      Tensor b(static_cast<DataType>(h[8]), opstest::as<int>(r[2]));
      set_elements(b, r[4]);
      // at() throws for an operation that is not in the map, which the test framework reports as a
      // failure. Using operator[] would not even compile on a const map.
      tensor_ops.at(op)(a, b, shift, y, mode, sat);
    }
    EXPECT_EQ(elements(y), r[5]) << ::testing::PrintToString(r);
  }
  // The chip name outlives this test, so it is set to QY7104 here instead of being left at
  // whatever the last row chose.
  IRBuilder::set_chip_name("QY7104");
}

TEST_F(FixedPointOps, ElementShiftsMatchTheBigIntegerModel) {
  const auto rows = table_of("elementwise_shift.txt");
  ASSERT_GT(rows.size(), 100u);
  using TensorFn = void (*)(const Tensor&, const Tensor&, Tensor&);
  using ScalarFn = void (*)(const Tensor&, const Scalar&, Tensor&);
  // Both arrays share one order, which h[0] indexes directly: 0 shifts left, 1 shifts right and 2
  // shifts right with rounding. A new operation must get the same position in both arrays and in
  // the oracle.
  const TensorFn tensor_ops[] = {arith_lshift, arith_rshift, round_rshift};
  const ScalarFn scalar_ops[] = {arith_lshifts, arith_rshifts, round_rshifts};
  for (const auto& r : rows) {
    IRBuilder::clear_built_tensors();
    const std::vector<long long>& h = r[0];
    const DataType in_type = static_cast<DataType>(h[1]);
    Tensor x(in_type, opstest::as<int>(r[1])), y(static_cast<DataType>(h[2]));
    set_elements(x, r[3]);
    // An empty shape for the second operand selects the scalar form, whose count is in h[3].
    // Otherwise the counts form a tensor of the same type as the input.
    if (r[2].empty()) {
      scalar_ops[h[0]](x, Scalar(static_cast<int>(h[3]), INT32), y);
    } else {
      Tensor n(in_type, opstest::as<int>(r[2]));
      set_elements(n, r[4]);
      tensor_ops[h[0]](x, n, y);
    }
    EXPECT_EQ(elements(y), r[5]) << ::testing::PrintToString(r);
  }
}

// Fills a tensor of either kind: FLOAT32 from bit patterns, integer types from values. For FLOAT32
// the patterns are stored in the caller's vector, so that the pointer given to set_data does not
// refer to a local of this function. The caller must keep that vector alive for as long as the
// tensor is used.
void set_any(Tensor& t, const std::vector<long long>& v, std::vector<uint32>* keep) {
  if (t.get_dtype() == FLOAT32) {
    *keep = opstest::as<uint32>(v);
    t.set_data(reinterpret_cast<const char*>(keep->data()));
  } else {
    set_elements(t, v);
  }
}

// Reads a tensor in the form set_any writes it, so one expected list serves both kinds: bit
// patterns for FLOAT32, plain values otherwise.
std::vector<long long> any_elements(const Tensor& t) {
  if (t.get_dtype() != FLOAT32) return elements(t);
  const std::vector<uint32> got = opstest::values<uint32>(t);
  return std::vector<long long>(got.begin(), got.end());
}

TEST_F(FixedPointOps, StridedArithmeticMatchesNumpySlicing) {
  const auto rows = table_of("stride.txt");
  ASSERT_GT(rows.size(), 100u);
  using V1 = void (*)(const Tensor&, const Tensor&, Tensor&, std::vector<int>, std::vector<int>);
  using V2 = void (*)(const Tensor&, const Tensor&, Tensor&, std::vector<int>, std::vector<int>);
  // The two maps have the same function type, but the last vector differs in meaning: for the
  // first it holds offsets, for the second it holds the strides of operand b. Swapping them would
  // compile without a complaint.
  const std::map<int, V1> v1 = {{STRIDE_ADD, stride_add_offset}, {STRIDE_SUB, stride_sub_offset},
                                {STRIDE_MUL, stride_mul_offset}, {STRIDE_DIV, stride_div_offset},
                                {STRIDE_MAX, stride_max_offset}, {STRIDE_MIN, stride_min_offset}};
  const std::map<int, V2> v2 = {{STRIDE_ADD, stride_add_v2}, {STRIDE_SUB, stride_sub_v2},
                                {STRIDE_MUL, stride_mul_v2}, {STRIDE_DIV, stride_div_v2},
                                {STRIDE_MAX, stride_max_v2}, {STRIDE_MIN, stride_min_v2}};
  for (const auto& r : rows) {
    IRBuilder::clear_built_tensors();
    // The head holds the form (1 for offsets, otherwise separate strides), the operation, which
    // operand is a coefficient (1 for a, 2 for b) and the types of a, b and the output. The lists
    // are the shapes of a and b, the strides, the strides of b, the offsets, the values of a and
    // b, and the expected output.
    const std::vector<long long>& h = r[0];
    const int op = static_cast<int>(h[1]);
    const int is_const = static_cast<int>(h[2]);
    Tensor a("a", static_cast<DataType>(h[3]), is_const == 1 ? COEFF_TENSOR : DATA_TENSOR,
             opstest::as<int>(r[1]));
    Tensor y("y", static_cast<DataType>(h[5]));
    // Both vectors are declared at the level of the row so that they outlive the operator calls in
    // the branches below.
    std::vector<uint32> keep_a, keep_b;
    set_any(a, r[6], &keep_a);
    const std::vector<int> strides = opstest::as<int>(r[3]);
    // The copy has one operand and no entry in either map, so it is handled before the lookup.
    if (op == STRIDE_CPY) {
      stride_cpy_offset(a, y, strides, opstest::as<int>(r[5]));
    } else {
      Tensor b("b", static_cast<DataType>(h[4]), is_const == 2 ? COEFF_TENSOR : DATA_TENSOR,
               opstest::as<int>(r[2]));
      set_any(b, r[7], &keep_b);
      if (h[0] == 1) {
        v1.at(op)(a, b, y, strides, opstest::as<int>(r[5]));
      } else {
        v2.at(op)(a, b, y, strides, opstest::as<int>(r[4]));
      }
    }
    EXPECT_EQ(any_elements(y), r[8]) << ::testing::PrintToString(r);
  }
}

// h, w = (2, 3): halves of 6 rounded up in mode 1, away from zero in mode 2.
TEST_F(FixedPointOps, HeightWidthAverageAndProduct) {
  const std::vector<long long> xs{9, -7, -9, -3, 3, 2147483647, -2147483647 - 1, 0};
  struct Case {
    DataType type;
    int mode;
    std::vector<long long> want;
  };
  // The integer results come from adding half of 6 and dividing with truncation. In mode 1, 9
  // gives 12 / 6 = 2, and -7 gives -4 / 6 = 0. Mode 2 subtracts the half from a negative sum, so
  // -7 gives -10 / 6 = -1. 2147483647 + 3 wraps to -2147483646, which gives -357913941. Read as
  // UINT32, -7 is 4294967289 and gives 4294967292 / 6 = 715827882. No UINT32 sum is negative, so
  // both modes agree there.
  const std::vector<Case> cases = {
      // the sums at the ends of the range wrap in 32 bits
      {INT32, 1, {2, 0, -1, 0, 1, -357913941, -357913940, 0}},
      {INT32, 2, {2, -1, -2, -1, 1, -357913941, 357913940, 0}},
      {UINT32, 1, {2, 715827882, 715827881, 0, 1, 357913941, 357913941, 0}},
      {UINT32, 2, {2, 715827882, 715827881, 0, 1, 357913941, 357913941, 0}},
  };
  for (const Case& c : cases) {
    IRBuilder::clear_built_tensors();
    Tensor x(c.type, 1, 2, 2, 2), hw(INT32, 2), y(c.type);
    set_elements(x, xs);
    set_elements(hw, {2, 3});
    hw_avg(x, hw, y, c.mode);
    EXPECT_EQ(elements(y), c.want) << c.type << " mode " << c.mode;
  }
  IRBuilder::clear_built_tensors();
  Tensor x(INT32, 1, 1, 1, 3), hw(INT32, 2), y(FLOAT32);
  set_elements(x, {9, -7, 1});
  set_elements(hw, {2, 3});
  hw_avg(x, hw, y, 0);
  // The float output is the sum times a float reciprocal. The expected values are formed the same
  // way, because dividing by 6 directly can differ in the last bit and the comparison is exact.
  const float sixth = 1.0f / 6.0f;
  EXPECT_EQ(opstest::values<float>(y), (std::vector<float>{9 * sixth, -7 * sixth, sixth}));
  Tensor hw2(INT32, 2), prod(INT32);
  set_elements(hw2, {4, 5});
  // The product covers both extents and the scalar, 4 · 5 · 3 = 60, and is stored as a tensor with
  // one axis of extent 1.
  hw_mul(hw2, Scalar(3, INT32), prod);
  EXPECT_EQ(prod.shape(), std::vector<int>{1});
  EXPECT_EQ(elements(prod), std::vector<long long>{60});
}

// The caller's record is not changed by the expansion into channels.
TEST_F(FixedPointOps, ThePerTensorRecordStaysPerTensor) {
  Tensor x(INT32, 1, 3), y(INT8);
  set_elements(x, {10, 20, 30});
  RequantInt32Param p;
  p.multiplier_val = 1073741824;
  p.shift_val = -1;
  p.offset_val = 1;
  // The multiplier is 2^30, which mode 1 takes relative to 2^31, so it halves the input. For 10
  // that gives 5, the shift by -1 gives 2.5, which rounds up to 3, and the offset makes it 4. 30
  // goes through 15 and 7.5 to 8, then 9.
  requant_int32(x, y, p, 1);
  EXPECT_EQ(elements(y), (std::vector<long long>{4, 6, 9}));
  EXPECT_TRUE(p.multiplier_vec.empty() && p.shift_vec.empty() && p.offset_vec.empty());
}

// ---- the layers handed to the core compiler

struct Emitted {
  // What a traced run leaves behind: the recorded calls of one core entry as JSON lines, and the
  // host values of the output. host stays empty unless the mode is BOTH, because a compile-only
  // run gives no host result to compare.
  std::vector<std::string> calls;
  std::vector<long long> host;
};

// Runs body in a child process that traces its calls to the core, then collects the calls to one
// entry. The output tensor is always an INT8 tensor named "y", created after init has set the
// mode. That name is therefore the one the expected layers show.
Emitted run_traced(QyLangMode mode, const std::function<void(Tensor&)>& body,
                   const std::string& entry) {
  opstest::TracedChild child;
  const std::string host_file = child.dir + "/host";
  const qytest::ChildRun run = child.run([&] {
    init(mode, "QY7104X", "o");
    Tensor y("y", INT8);
    body(y);
    if (mode == BOTH) {
      // The child has its own memory, so the computed values go back through a file in the trace
      // directory. The parent reads it after the child has ended.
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
    // The record is per tensor, but the layer receives one value per channel: with shape [2,3,2]
    // the multiplier, shift and offset are each repeated three times, while both per-channel flags
    // stay 0. The 6 and 2 after the offsets are the input and output types, INT32 and INT8.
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
  // is the compute-only one. Mode 1 multiplies 32-bit words on the chip:
  // the INT16 data reach it converted to INT32 (type 6).
  const Emitted both = run_traced(BOTH, per_channel, "add_int32_requant_layer");
  EXPECT_EQ(both.calls,
            std::vector<std::string>{
                R"({"entry":"add_int32_requant_layer","args":[[1,2],"y@requant_int32",[1,2],"y",1,)"
                R"([1073741824,2147483647],[-1,0],1,[3,-4],6,2,1,)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_UP))) + "]}"});
  // Channel 0: 100 · 2^30 / 2^31 = 50, shifted right by one is 25, plus 3 is 28. Channel 1: -100
  // times almost 1 rounds to -100, is not shifted, and -4 makes it -104.
  EXPECT_EQ(both.host, (std::vector<long long>{28, -104}));
  const std::vector<std::string> widen =
      run_traced(COMPILE_TPU, per_channel, "add_dtype_convert_layer").calls;
  // The same body runs again because run_traced returns the calls of one entry at a time. Exactly
  // one conversion is expected, from "x" as INT16 (type 4) to the tensor "y@requant_int32" that
  // the requantisation layer above takes as its input.
  ASSERT_EQ(widen.size(), 1u);
  EXPECT_NE(widen[0].find(R"("x","y@requant_int32",4,6)"), std::string::npos) << widen[0];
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
    // This value shows up in the layer as the 4 after "y", but it plays no part in the mode 0
    // result: 128 · 3 / 32 is 12 without a further factor.
    p.lshift = 4;
    dequant_int(x, y, p, 0);
  };
  // BOTH goes through the checks twice. If the second pass expanded the lists again they would
  // hold more than three entries, so the exact list of arguments also proves that the expansion
  // happens once.
  const Emitted both = run_traced(BOTH, per_tensor, "add_int32_dequant_layer");
  EXPECT_EQ(both.calls,
            std::vector<std::string>{
                R"({"entry":"add_int32_dequant_layer","args":[[1,3],"x",[1,3],"y",4,0,)"
                R"([3,3,3],[-5,-5,-5],0,[-128,-128,-128],2,2,0,)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_UP))) + "]}"});
  // (x + 128)·3 / 32 rounded half up, clamped to INT8.
  EXPECT_EQ(both.host, (std::vector<long long>{0, 12, 24}));
}

TEST(FixedPointEmission, ShiftAndHeightWidthLayers) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", INT16, 1, 3, 2), s("s", INT8, 3), a("a", INT16), b("b", INT8);
    std::vector<int8> shifts{1, -1, -2};
    s.set_data(reinterpret_cast<const char*>(shifts.data()));
    arithmetic_pc_shift(x, s, ROUNDING_HALF_TO_EVEN, a);
    // x is INT16, so this call ends the child and the height-width calls after it are never
    // reached. They are repeated in the second child below.
    logical_shift(x, -3, ROUNDING_DOWN, b);
    Tensor sums("sums", INT32, 1, 2, 2, 2), hw("hw", INT32, 2), avg("avg", INT32),
        area("area", INT32);
    hw_avg(sums, hw, avg, 2);
    hw_mul(hw, Scalar(3, INT32), area);
  });
  // The logical form is refused for a signed input before anything is
  // emitted; the per-channel form goes through.
  EXPECT_EQ(run.status, 255) << run.out;
  EXPECT_EQ(child.calls("add_shift_int_layer"),
            std::vector<std::string>{
                R"({"entry":"add_shift_int_layer","args":[[1,3,2],"x",[1,3,2],"a",1,[1,-1,-2],)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_TO_EVEN))) +
                ",4,2,4]}"});
  // A fresh child is needed because the first one stopped early. Here x is UINT16, which the
  // logical shift accepts, and the run has to finish with status 0.
  opstest::TracedChild child2;
  const qytest::ChildRun run2 = child2.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", UINT16, 1, 2), b("b", UINT8);
    logical_shift(x, -3, ROUNDING_DOWN, b);
    Tensor sums("sums", INT32, 1, 2, 2, 2), hw("hw", INT32, 2), avg("avg", INT32),
        area("area", INT32);
    hw_avg(sums, hw, avg, 2);
    hw_mul(hw, Scalar(3, INT32), area);
  });
  ASSERT_EQ(run2.status, 0) << run2.out;
  // A single shift is also spread over the channels, [-3,-3] for two of them, with the per-channel
  // flag at 0. The three closing numbers are the types of the input, the shift and the output:
  // UINT16, INT32 and UINT8. In the per-channel call above the middle one was the INT8 of the
  // shift tensor.
  EXPECT_EQ(child2.calls("add_shift_int_layer"),
            std::vector<std::string>{
                R"({"entry":"add_shift_int_layer","args":[[1,2],"x",[1,2],"b",0,[-3,-3],)" +
                std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_DOWN))) + ",5,6,3]}"});
  EXPECT_EQ(child2.calls("add_int32_hw_avg_layer"),
            std::vector<std::string>{
                R"({"entry":"add_int32_hw_avg_layer","args":[[1,2,2,2],"sums",[2],"hw",)"
                R"([1,2,2,2],"avg","avg",2,1]})"});
  // The product has shape [1] whatever hw holds, and the scalar reaches the layer as the plain
  // integer 3.
  EXPECT_EQ(child2.calls("add_int32_hw_mul_layer"),
            std::vector<std::string>{
                R"({"entry":"add_int32_hw_mul_layer","args":[[2],"hw",[1],"area","area",3]})"});
}

// Builds the JSON text by which the trace describes a data tensor with scale 1 and no shift. shape
// is inserted as text and dim is not derived from it, so the two must be kept in step: "[1,2]"
// goes with 2. A coefficient tensor carries its bytes in the data field and is written out by hand
// in StridedLayers.
std::string described(const std::string& name, const std::string& shape, int dim, int type) {
  return R"({"name":")" + name + R"(","shape":)" + shape + R"(,"dim":)" + std::to_string(dim) +
         R"(,"is_coeff":0,"data":"present","scale":1,"rshift_num":0,"data_type":)" +
         std::to_string(type) + "}";
}

TEST(FixedPointEmission, BinaryAndElementShiftLayers) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor a("a", INT8, 1, 2), b("b", INT8, 1, 2), m("m", INT8), s("s", INT8), r("r", INT8);
    // Half up and saturating: the one form of the chip's kernel.
    mul_shift(a, b, 2, m, ROUNDING_HALF_UP, true);
    // The scalar is a DOUBLE with a fraction to show what happens to it on the way to an integer
    // layer: -3.7 arrives as -3. maxs_shift takes no saturation flag, and its layer ends in 0
    // where the mul_shift layer ends in 1.
    maxs_shift(a, Scalar(-3.7, DOUBLE), 1, s, ROUNDING_DOWN);
    Tensor x("x", INT16, 1, 2, 2), n("n", INT16, 1, 2), y("y", INT16), z("z", INT8);
    // The count tensor has two axes and the input three. Its description in the layer keeps its
    // own shape, [1,2].
    round_rshift(x, n, y);
    // INT16 into INT8 is what the child stops on, so this shift leaves no layer, and the list of
    // elementwise shift layers below holds the one from round_rshift.
    arith_rshifts(x, Scalar(3, INT32), z);
  });
  // The last call is refused (an arithmetic shift keeps the input's type)
  // after the others were emitted.
  EXPECT_EQ(run.status, 255) << run.out;
  const std::string a = described("a", "[1,2]", 2, 2);
  const std::string half_up =
      std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_HALF_UP)));
  const std::string down = std::to_string(static_cast<int>(round_to_qycompiler(ROUNDING_DOWN)));
  EXPECT_EQ(
      child.calls("add_binary_shift_layer_unified"),
      (std::vector<std::string>{R"({"entry":"add_binary_shift_layer_unified","args":[2,2,0,0,0,)" +
                                    a + "," + described("b", "[1,2]", 2, 2) + "," +
                                    described("m", "[1,2]", 2, 2) + "," + half_up + ",1]}",
                                // the scalar truncated toward zero, B described as A with the
                                // scalar's type
                                R"({"entry":"add_binary_shift_layer_unified","args":[1,4,1,-3,1,)" +
                                    a + "," + described("a", "[1,2]", 2, DOUBLE) + "," +
                                    described("s", "[1,2]", 2, 2) + "," + down + ",0]}"}));
  EXPECT_EQ(child.calls("add_elementwise_shift_layer_unified"),
            std::vector<std::string>{
                R"({"entry":"add_elementwise_shift_layer_unified","args":[2,0,1,0,)" +
                described("x", "[1,2,2]", 3, 4) + "," + described("n", "[1,2]", 2, 4) + "," +
                described("y", "[1,2,2]", 3, 4) + "]}"});
}

TEST(FixedPointEmission, StridedLayers) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", INT8, 1, 1, 5, 5), k("k", INT8, COEFF_TENSOR, std::vector<int>{1}), y("y", INT8),
        z("z", INT8);
    std::vector<int8> three{3};
    k.set_data(reinterpret_cast<const char*>(three.data()));
    // With offset 1 and stride 2 the last two axes of extent 5 contribute positions 1 and 3, which
    // gives the output shape [1,1,2,2]. The layer lists x as both operands, because a copy has no
    // second one.
    stride_cpy_offset(x, y, {1, 1, 2, 2}, {0, 0, 1, 1});
    // The last axis is read at positions 0, 2 and 4, so the output is [1,1,5,3]. k has a single
    // element, and its value shows up twice in the layer: as the constant 3 and as the byte "03"
    // in its description.
    stride_mul(x, k, z, {1, 1, 1, 2});
    Tensor a("a", FLOAT32, 8), b("b", FLOAT32, 4), s("s", FLOAT32);
    // Each operand has its own strides here: 8 elements in steps of 2 meet 4 elements in steps of
    // 1, giving 4 outputs.
    stride_add_v2(a, b, s, {2}, {1});
  });
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string x = described("x", "[1,1,5,5]", 4, 2);
  EXPECT_EQ(
      child.calls("add_stridecalc_layer_unified"),
      (std::vector<std::string>{
          R"({"entry":"add_stridecalc_layer_unified","args":[5,[0,0,1,1],[1,1,2,2],[1,1,2,2],0,0,)" +
              x + "," + x + "," + described("y", "[1,1,2,2]", 4, 2) + ",1,2,0]}",
          // the one-element coefficient is the constant 3 of its own type
          R"({"entry":"add_stridecalc_layer_unified","args":[2,[0,0,0,0],[1,1,1,2],[1,1,1,2],0,3,)" +
              x + "," +
              R"({"name":"k","shape":[1],"dim":1,"is_coeff":1,"data":"03","scale":1,)"
              R"("rshift_num":0,"data_type":2})" +
              "," + described("z", "[1,1,5,3]", 4, 2) + ",1,2,0]}",
          R"({"entry":"add_stridecalc_layer_unified","args":[0,[0],[2],[1],0,0,)" +
              described("a", "[8]", 1, 0) + "," + described("b", "[4]", 1, 0) + "," +
              described("s", "[4]", 1, 0) + ",0,0,0]}"}));
}

// The rectifiers compute on the host only: a compile mode stops instead of
// leaving the next layer an input that nothing produces.
TEST(FixedPointEmission, RectifiersHaveNoChipLayer) {
  for (const bool prelu : {false, true}) {
    opstest::TracedChild child;
    const qytest::ChildRun run = child.run([&] {
      // BOTH also computes on the host, so this shows that the stop does not depend on a
      // compile-only run.
      init(BOTH, "QY7104X", "o");
      Tensor x("x", INT8, 1, 2), s("s", INT8, 1, 2), y("y", INT8);
      if (prelu) {
        prelu_int({&x, &s}, y, PreluIntParam());
      } else {
        ReluIntParam p;
        // The explicit upper bound keeps this case apart from the refusals of the clamp window
        // tested further down, so that the stop comes from the missing layer.
        p.relu_max = 127;
        relu_int(x, y, p);
      }
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find(prelu ? "prelu_int has no chip layer; use COMPUTE_CPU"
                                 : "relu_int has no chip layer; use COMPUTE_CPU"),
              std::string::npos)
        << run.out;
  }
}

// ---- refusals

TEST(FixedPointStops, RefusedArguments) {
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* text;
  };
  // The tensors have shape [1, 2], so the operators see two channels. That is the number the
  // per-channel lists in the records below are measured against.
  const auto requant = [](DataType in, DataType out, int mode, RequantInt32Param p) {
    Tensor x(in, 1, 2), y(out);
    requant_int32(x, y, p, mode);
  };
  const auto dequant = [](DataType in, DataType out, int mode, RequantInt32Param p) {
    Tensor x(in, 1, 2), y(out);
    dequant_int(x, y, p, mode);
  };
  // The records below are copies of this default one, or of another variant, changed where a rule
  // is to be broken. The cases capture them by reference, which is fine because they outlive the
  // loop that runs the bodies.
  RequantInt32Param base;
  RequantInt32Param pc = base;
  pc.is_mul_shift_pc = true;
  // Both lists have the right length for two channels. What mode 1 refuses is the second shift, 1,
  // because it is a left shift; a check of the first entry alone would miss it.
  pc.multiplier_vec = {1, 1};
  pc.shift_vec = {0, 1};
  RequantInt32Param short_pc = pc;
  short_pc.shift_vec = {0};
  RequantInt32Param left = base;
  left.shift_val = 1;
  RequantInt32Param deep = base;
  deep.shift_val = -65;
  // 200 does not fit INT8. Requantisation meets it as the offset of the output, dequantisation as
  // the offset of the input, so an INT32 output does not make it acceptable.
  RequantInt32Param off200 = base;
  off200.offset_val = 200;
  RequantInt32Param off_pc = base;
  off_pc.is_offset_pc = true;
  off_pc.offset_vec = {0, 0, 0};
  RequantInt32Param lshift32 = base;
  lshift32.lshift = 32;
  // The expected text is a piece of the failed check, sometimes just its operator. Such a short
  // text matches many checks, so a body should break one rule and keep its other arguments valid.
  const std::vector<Case> cases = {
      {"requant in place",
       [] {
         Tensor x(INT32, 1, 2);
         requant_int32(x, x, RequantInt32Param(), 1);
       },
       "!= inputs_[0]"},
      {"requant mode 3", [&] { requant(INT32, INT8, 3, base); },
       "mode 3 is not a requantisation mode (0, 1 or 2)"},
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
      {"float requant from INT32 in mode 0",
       [] {
         Tensor x(INT32, 1, 2), y(INT8);
         requant_fp32_to_int(x, y, RequantFp32toIntParam());
       },
       "in == FLOAT32"},
      {"float requant with one float offset for two channels",
       [] {
         Tensor x(INT32, 1, 2), y(INT8);
         RequantFp32toIntParam p;
         p.mode = 1;
         p.is_offset_pc = true;
         // The integer offsets are complete, so the float list, with one entry for two channels,
         // is what gets refused.
         p.offset_vec = {0, 0};
         p.offset_fp_vec = {0.5f};
         requant_fp32_to_int(x, y, p);
       },
       "offset_fp_vec_.size()"},
      {"float requant of UINT32 on the host",
       [] {
         Tensor x(UINT32, 1, 2), y(INT8);
         RequantFp32toIntParam p;
         p.mode = 1;
         requant_fp32_to_int(x, y, p);
       },
       "in_type == INT32"},
      {"float dequant of INT32",
       [] {
         Tensor x(INT32, 2), y(FLOAT32);
         dequant_int_to_fp32(x, y, RequantFp32toIntParam());
       },
       "in == INT16"},
      {"float dequant UINT8 offset 256",
       [] {
         Tensor x(UINT8, 2), y(FLOAT32);
         RequantFp32toIntParam p;
         // 256 is one above the largest UINT8 value.
         p.offset_val = 256;
         dequant_int_to_fp32(x, y, p);
       },
       "<="},
      {"logical shift of a signed input",
       [] {
         Tensor x(INT8, 2), y(INT8);
         logical_shift(x, 1, ROUNDING_DOWN, y);
       },
       "in == UINT32"},
      {"left shift by 64",
       [] {
         Tensor x(INT32, 2), y(INT32);
         arithmetic_shift(x, 64, ROUNDING_DOWN, y);
       },
       "< 64"},
      {"per-channel left shift by 64",
       [] {
         Tensor x(INT32, 1, 2), s(INT32, 2), y(INT32);
         // The first shift is acceptable and the second is not, so the limit has to be applied to
         // the whole list.
         std::vector<int32> v{0, 64};
         s.set_data(reinterpret_cast<const char*>(v.data()));
         arithmetic_pc_shift(x, s, ROUNDING_DOWN, y);
       },
       "< 64"},
      {"INT16 shift list for an INT8 input",
       [] {
         Tensor x(INT8, 1, 2), s(INT16, 2), y(INT8);
         arithmetic_pc_shift(x, s, ROUNDING_DOWN, y);
       },
       "st == INT8"},
      {"shift list of three for two channels",
       [] {
         Tensor x(INT32, 1, 2), s(INT32, 3), y(INT32);
         arithmetic_pc_shift(x, s, ROUNDING_DOWN, y);
       },
       "channel()"},
      {"height-width average of zero positions",
       [] {
         // hw is given no values, and the case expects its product to be read as 0, which the
         // division has to refuse.
         Tensor x(INT32, 1, 1, 1, 2), hw(INT32, 2), y(INT32);
         hw_avg(x, hw, y, 1);
       },
       "a != 0"},
      {"height-width average of three axes",
       [] {
         Tensor x(INT32, 1, 1, 2), hw(INT32, 2), y(INT32);
         hw_avg(x, hw, y, 1);
       },
       "num_axes()"},
      {"height-width product by a float",
       [] {
         Tensor hw(INT32, 2), y(INT32);
         hw_mul(hw, Scalar(2.0f, FLOAT32), y);
       },
       "get_dtype()"},
      {"binary shift by 32",
       [] {
         Tensor a(INT8, 2), b(INT8, 2), y(INT8);
         // The check allows shifts below 1 << 5, so 32 is the first value refused. The next case
         // covers the lower end with -1.
         add_shift(a, b, 32, y, ROUNDING_HALF_UP, true);
       },
       "1 << 5"},
      {"binary shift by -1",
       [] {
         Tensor a(INT8, 2), b(INT8, 2), y(INT8);
         add_shift(a, b, -1, y, ROUNDING_HALF_UP, true);
       },
       ">= 0"},
      {"binary shift of different axis counts",
       [] {
         Tensor a(INT8, 2, 3), b(INT8, 3), y(INT8);
         add_shift(a, b, 0, y, ROUNDING_HALF_UP, true);
       },
       "num_axes()"},
      {"binary shift of extents 2 and 4",
       [] {
         Tensor a(INT8, 2, 3), b(INT8, 4, 3), y(INT8);
         add_shift(a, b, 0, y, ROUNDING_HALF_UP, true);
       },
       "a_dim == 1 || b_dim == 1"},
      {"binary shift broadcasting into its own input",
       [] {
         // The result would have shape [2, 3] while a, which is also the output, has [1, 3].
         // Writing it would reshape an operand that is still being read.
         Tensor a(INT8, 1, 3), b(INT8, 2, 3);
         add_shift(a, b, 0, a, ROUNDING_HALF_UP, true);
       },
       "binary_shift with broadcast op doesn't support inplace operation!"},
      {"binary shift of five axes",
       [] {
         Tensor a(INT8, 1, 1, 1, 1, 2), b(INT8, 1, 1, 1, 1, 2), y(INT8);
         add_shift(a, b, 0, y, ROUNDING_HALF_UP, true);
       },
       "<= 4"},
      {"binary shift of INT32 on the QY7104",
       [] {
         // The chip name is changed inside the child process, so the other cases do not see it.
         IRBuilder::set_chip_name("QY7104");
         Tensor a(INT32, 2), b(INT32, 2), y(INT8);
         add_shift(a, b, 0, y, ROUNDING_HALF_UP, true);
       },
       "get_dtype_size(input0_dtype) != 4"},
      {"binary shift rounding down on the QY7104",
       [] {
         IRBuilder::set_chip_name("QY7104");
         Tensor a(INT8, 2), b(INT8, 2), y(INT8);
         add_shift(a, b, 0, y, ROUNDING_DOWN, true);
       },
       "ROUNDING_HALF_UP"},
      {"binary division shift",
       [] {
         // The operation maps used above have no division, so this case constructs the builder
         // itself with BINARY_DIV. The operand and output vectors hold pointers to locals that
         // live until build() returns.
         std::vector<const Tensor*> in;
         Tensor a(INT8, 2), b(INT8, 2), y(INT8);
         in = {&a, &b};
         std::vector<Tensor*> out{&y};
         BinaryShiftBuilder builder(in, out, Scalar(), 0, ROUNDING_HALF_UP, BINARY_DIV, 0, 0, true);
         builder.build();
       },
       "only support add/sub/mul shift"},
      {"element shift by a tensor of three for a [2, 2] input",
       [] {
         Tensor x(INT32, 2, 2), n(INT32, 3), y(INT32);
         arith_lshift(x, n, y);
       },
       "fits neither one value"},
      {"rounding shift of INT32",
       [] {
         Tensor x(INT32, 2), n(INT32, 2), y(INT32);
         round_rshift(x, n, y);
       },
       "round_shift tensor_i is INT16 or UINT16"},
      {"rounding shift by a float scalar",
       [] {
         Tensor x(INT16, 2), y(INT16);
         round_rshifts(x, Scalar(1.0f, FLOAT32), y);
       },
       "INT32"},
      {"rounding shift of INT16 into UINT8",
       [] {
         Tensor x(INT16, 2), n(INT16, 2), y(UINT8);
         round_rshift(x, n, y);
       },
       "wrong flag"},
      {"stride 0",
       [] {
         Tensor x(INT8, 4), y(INT8);
         stride_cpy(x, y, {0});
       },
       "> 0"},
      {"nine strides",
       [] {
         Tensor x(INT8, 4), y(INT8);
         stride_cpy(x, y, std::vector<int>(9, 1));
       },
       "<= 8"},
      {"strided operands of five axes",
       [] {
         Tensor x(INT8, 1, 1, 1, 1, 2), y(INT8);
         stride_cpy(x, y, std::vector<int>(5, 1));
       },
       "<= 4"},
      {"strided float sum into INT8",
       [] {
         Tensor a(FLOAT32, 4), b(FLOAT32, 4), y(INT8);
         stride_add(a, b, y, {1});
       },
       "dout"},
      {"strided INT8 with INT16",
       [] {
         Tensor a(INT8, 4), b(INT16, 4), y(INT16);
         stride_add(a, b, y, {1});
       },
       "input0_dtype == FLOAT16 && input1_dtype == FLOAT16"},
      {"strided INT8 division",
       [] {
         Tensor a(INT8, 4), b(INT8, 4), y(INT8);
         stride_div(a, b, y, {1});
       },
       "just support float32/16 for div"},
      {"strided INT16 product",
       [] {
         Tensor a(INT16, 4), b(INT16, 4), y(INT16);
         stride_mul(a, b, y, {1});
       },
       "can't support fix16b for mul"},
      {"strided extents 2 and 3",
       [] {
         Tensor a(INT8, 2), b(INT8, 3), y(INT8);
         stride_add(a, b, y, {1});
       },
       "stride calc: shape of broadcast axis must be 1"},
      {"copy offset past the extent",
       [] {
         Tensor a(INT8, 5), y(INT8);
         // The last valid offset for an extent of 5 is 4.
         stride_cpy_offset(a, y, {1}, {5});
       },
       "offset_[i] < inputs_[0]->shape(i)"},
      {"v2 extents 3 by 2 against 4",
       [] {
         Tensor a(INT8, 3), b(INT8, 4), y(INT8);
         // Three elements in steps of 2 give positions 0 and 2, an extent of 2. That neither
         // equals 4 nor is 1, so it cannot broadcast.
         stride_add_v2(a, b, y, {2}, {1});
       },
       "stridecalc_v2: shape of broadcast axis must be 1"},
      {"v2 FLOAT16",
       [] {
         Tensor a(FLOAT16, 4), b(FLOAT16, 4), y(FLOAT16);
         stride_add_v2(a, b, y, {1}, {1});
       },
       "input0_dtype == FLOAT32 && input1_dtype == FLOAT32"},
      {"relu slope shift 32",
       [] {
         Tensor x(INT8, 2), y(INT8);
         ReluIntParam p;
         p.relu_max = 127;
         p.has_slope = true;
         // Together with the next case this fixes the accepted slope shifts at -31 to 31.
         p.slope_shift = 32;
         relu_int(x, y, p);
       },
       "<= 31"},
      {"relu left slope shift 32",
       [] {
         Tensor x(INT8, 2), y(INT8);
         ReluIntParam p;
         p.relu_max = 127;
         p.has_slope = true;
         p.slope_shift = -32;
         relu_int(x, y, p);
       },
       "> -32"},
      {"relu output zero point above the window",
       [] {
         Tensor x(INT8, 2), y(INT8);
         ReluIntParam p;
         p.relu_max = 6;
         p.output_zero_point = 7;
         relu_int(x, y, p);
       },
       "output_zero_point_ <= relu_max_"},
      // The window [200, 300] has no INT8 value: an empty clamp would
      // store 200 by its low bits (-56).
      {"relu window above the output type",
       [] {
         // The output is named because the message quotes the layer's name, and the expected text
         // contains it.
         Tensor x(INT8, 2), y("y", INT8);
         ReluIntParam p;
         p.relu_min = 200;
         p.relu_max = 300;
         relu_int(x, y, p);
       },
       "relu_int layer y: the clamp window [200, 300] holds no INT8 value\n"},
      {"prelu slope of another type",
       [] {
         Tensor x(INT8, 1, 2, 1, 1), s(INT16, 1, 2, 1, 1), y(INT8);
         prelu_int({&x, &s}, y, PreluIntParam());
       },
       "s.get_dtype()"},
      {"prelu slope that does not broadcast",
       [] {
         Tensor x(INT8, 1, 2, 1, 1), s(INT8, 1, 3, 1, 1), y(INT8);
         prelu_int({&x, &s}, y, PreluIntParam());
       },
       "x.shape(a) == s.shape(a)"},
  };
  for (const Case& c : cases) {
    // A refused call ends its process, so each case gets a child of its own and the loop can go
    // on. Standard error is joined to the output because some refusals are fatal log lines written
    // there and others are reports on standard output.
    const qytest::ChildRun run = qytest::run_child(
        [&] {
          // The mode is set to host computation before the body builds its tensors, and no chip is
          // initialised. The refusals here therefore come from the argument checks or the host
          // computation.
          set_mode(COMPUTE_CPU);
          c.body();
        },
        /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << c.what << run.out;
  }
}

}  // namespace
