// Tiling, upsampling, the space/batch moves, sorts and top-k on the host,
// against numpy and torch on seeded tables (resample_oracle.py) and the
// cases settled by hand; the layers they hand the core compiler; and the
// operands they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "numerics_oracle.h"
#include "ops_cmodel_util.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::fill;
using opstest::trace_of;
using opstest::Traced;
using opstest::values;

namespace {

const std::string& resample_dir(std::string* why) {
  // The order of these two statics matters: the oracle's run writes its reason into failure while
  // dir is being initialised, so failure must exist first. The run happens once per process, and
  // later calls return the same folder and reason. The caller takes an empty folder as a cause to
  // skip.
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/resample_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_resample_", "numpy, torch",
       "the resample oracle wrote no \"ok\""},
      &failure);
  if (why) *why = failure;
  return dir;
}

DataType kind(const std::string& k) {
  // An unknown type name makes at() throw instead of quietly testing some default type.
  static const std::map<std::string, DataType> kinds = {
      {"f32", FLOAT32}, {"f16", FLOAT16}, {"i8", INT8},   {"u8", UINT8},
      {"i16", INT16},   {"u16", UINT16},  {"i32", INT32}, {"u32", UINT32}};
  return kinds.at(k);
}

std::vector<int> list_of(const std::string& s) {
  // The table writes an empty list as "-". Otherwise commas turn into spaces for the number
  // reader, so "2,1,3" gives {2, 1, 3}; text() below goes the other way.
  if (s == "-") return {};
  std::string spaced = s;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  return opstest::as<int>(numtest::ints_of(spaced));
}

// Runs one table case; its outputs in the table's order.
std::vector<std::unique_ptr<Tensor>> run_case(const std::vector<std::string>& w, const Tensor& x,
                                              bool tensor_form) {
  // The words of a case line are the operator, the input type, the input shape and, from w[3] on,
  // the operator's own arguments.
  const std::string& op = w[0];
  const DataType t = x.get_dtype();
  // Holding the tensors by unique_ptr keeps the pointers from make() valid when a second output
  // makes the vector grow.
  std::vector<std::unique_ptr<Tensor>> out;
  auto make = [&out](DataType dt) {
    out.push_back(std::make_unique<Tensor>(dt));
    return out.back().get();
  };
  auto flag = [&w](size_t i) { return std::atoi(w[i].c_str()) != 0; };
  if (op == "tile" || op == "repeat") {
    std::vector<int> reps = list_of(w[3]);
    Tensor* y = make(t);
    if (tensor_form) {
      // The counts travel as a one-axis INT32 tensor, one value per input axis, filled before the
      // call because the output shape depends on them.
      Tensor r(INT32, static_cast<int>(reps.size()));
      fill(r, reps);
      op == "tile" ? tile_v2(x, *y, r) : repeat_v2(x, *y, r);
    } else {
      op == "tile" ? tile(x, *y, reps) : repeat(x, *y, reps);
    }
  } else if (op == "upsample") {
    upsample(x, *make(t), std::atoi(w[3].c_str()));
  } else if (op == "space_to_batch") {
    space_to_batch(x, *make(t), list_of(w[3]), list_of(w[4]));
  } else if (op == "batch_to_space") {
    batch_to_space(x, *make(t), list_of(w[3]), list_of(w[4]));
  } else if (op == "sort") {
    // The index is made in its own statement, so it comes first among the outputs as the table
    // lists them. Top-k below does the reverse, values before indices. Swapping either would
    // compare shapes and bits with the wrong output.
    Tensor* index = make(INT32);
    // Stable is always true for the table cases: ties then have one right order and the indices
    // can be compared exactly.
    sort(x, *index, *make(FLOAT32), std::atoi(w[3].c_str()), true, flag(4));
  } else if (op == "argsort") {
    argsort(x, *make(INT32), std::atoi(w[3].c_str()), true, flag(4));
  } else if (op == "topk") {
    Tensor* v = make(FLOAT32);
    topk(x, *v, *make(INT32), TopkParam{std::atoi(w[3].c_str()), std::atoi(w[4].c_str()), flag(5)});
  } else if (op == "interleave") {
    // The table stacks the two inputs on a leading axis.
    const std::vector<int> whole = x.shape();
    // Dropping the leading axis gives the shape of one input. That axis is the outermost, so the
    // first half of the bits is a and the second half is b.
    const std::vector<int> shape(whole.begin() + 1, whole.end());
    const std::vector<long long> bits = opstest::bits_of(x);
    const size_t half = bits.size() / 2;
    Tensor a(t, shape), b(t, shape);
    opstest::set_bits(a, std::vector<long long>(bits.begin(), bits.begin() + half));
    opstest::set_bits(b, std::vector<long long>(bits.begin() + half, bits.end()));
    interleave(a, b, *make(t), std::atoi(w[3].c_str()), std::atoi(w[4].c_str()));
  } else if (op == "interpolate") {
    // w[7] is the platform as its enum number, so the table depends on the values of PlatForm.
    // w[4] selects bilinear, w[5] aligned corners and w[6] half-pixel centres; w[8] is read by the
    // test itself.
    const InterpolateParam param(static_cast<PlatForm>(std::atoi(w[7].c_str())),
                                 flag(4) ? BILINEAR : NEAREST, flag(5), flag(6));
    interpolate(x, *make(t), list_of(w[3]), {}, param);
  } else {
    // This failure does not end the test by itself. The empty result returned after it then fails
    // the caller's ASSERT on the number of outputs.
    ADD_FAILURE() << "unknown op " << op;
  }
  return out;
}

std::string text(const std::vector<int>& v) {
  // An empty shape is written "-" and {1, 2} is written "1,2", the table's own notation, so shapes
  // can be compared as words.
  std::string s;
  for (int d : v) s += (s.empty() ? "" : ",") + std::to_string(d);
  return s.empty() ? "-" : s;
}

class ResampleOps : public opstest::HostOps {};

TEST_F(ResampleOps, EveryOperatorMatchesNumpyAndTorchOnSeededTables) {
  std::string why;
  const std::string& dir = resample_dir(&why);
  // Without the oracle's Python packages there is nothing to compare with, so the test is skipped
  // with the reason, not failed.
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> lines = numtest::read_lines(dir + "/resample.txt");
  std::map<std::string, int> per_op;
  // A case takes four lines: the operator with its arguments, the input bits, the output shapes
  // and the expected bits of the outputs joined together. The bound i + 3 keeps an incomplete last
  // group from being read.
  for (size_t i = 0; i + 3 < lines.size(); i += 4) {
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    Tensor x(kind(w[1]), list_of(w[2]));
    opstest::set_bits(x, numtest::ints_of(lines[i + 1]));
    const std::vector<std::string> shapes = numtest::words_of(lines[i + 2]);
    // The counts also come as an INT32 tensor: the same result.
    const bool has_tensor_form = w[0] == "tile" || w[0] == "repeat";
    for (int form = 0; form < (has_tensor_form ? 2 : 1); ++form) {
      // The fixture is set up again before each run, since one test body runs many operators and
      // both forms.
      SetUp();
      const std::vector<std::unique_ptr<Tensor>> out = run_case(w, x, form == 1);
      ASSERT_EQ(out.size(), shapes.size()) << lines[i];
      // The outputs are joined in order to match the single expected line. Bits are compared
      // instead of values, so NaN results can match, which they would never do as floats.
      std::vector<long long> got;
      for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(text(out[k]->shape()), shapes[k]) << lines[i];
        const std::vector<long long> v = opstest::bits_of(*out[k]);
        got.insert(got.end(), v.begin(), v.end());
      }
      const std::vector<long long> expected = numtest::ints_of(lines[i + 3]);
      if (w[0] == "interpolate") {
        // Torch's float sums: within 1e-5 (in the interior only, where the
        // table says so).
        ASSERT_EQ(got.size(), expected.size()) << lines[i];
        // Where the table marks a case interior, the outermost rows and columns of the output are
        // left out of the comparison below.
        const bool interior = w[8] == "1";
        const int OH = out[0]->shape(2), OW = out[0]->shape(3);
        for (size_t e = 0; e < got.size(); ++e) {
          // Taking the row modulo OH restarts it for each plane. With a 5 x 7 output, element 40
          // has 40 / 7 = 5, so it is row 0, column 5 of the second plane.
          const int r = static_cast<int>(e / OW) % OH, c = static_cast<int>(e % OW);
          if (interior && (r == 0 || c == 0 || r == OH - 1 || c == OW - 1)) continue;
          // Both sides hold raw float bits widened to long long, so they are narrowed to 32 bits
          // before being read as floats.
          EXPECT_NEAR(numtest::float_of_bits(static_cast<uint32_t>(got[e])),
                      numtest::float_of_bits(static_cast<uint32_t>(expected[e])), 1e-5)
              << lines[i] << " element " << e;
        }
        // This continues the loop over forms, of which interpolate has one, so the case is still
        // counted below.
        continue;
      }
      EXPECT_EQ(got, expected) << lines[i] << (form ? " (tensor form)" : "");
    }
    ++per_op[w[0]];
  }
  // A floor on the number of cases: a shortened table, or an operator that vanished from it, fails
  // here instead of passing with nothing tested. A missing operator reads as 0.
  for (const char* op : {"tile", "repeat", "upsample", "space_to_batch", "batch_to_space", "sort",
                         "argsort", "topk", "interpolate", "interleave"}) {
    EXPECT_GE(per_op[op], 5) << op;
  }
}

TEST_F(ResampleOps, SpaceToBatchMovesBlockPositionsIntoTheBatchAndBackWithCrops) {
  std::vector<int8> v(16);
  // The values run from -8 to 7 in row order, so a value plus 8 is its source position.
  for (int i = 0; i < 16; ++i) v[static_cast<size_t>(i)] = static_cast<int8>(i - 8);
  Tensor x(INT8, {1, 1, 4, 4}), y(INT8), back(INT8);
  fill(x, v);
  space_to_batch(x, y, {2, 2}, {0, 0, 0, 0});
  EXPECT_EQ(y.shape(), (std::vector<int>{4, 1, 2, 2}));
  const std::vector<int8> got = values<int8>(y);
  // Batch 0 takes rows 0 and 2 at columns 0 and 2, positions 0, 2, 8 and 10. Batch 3, checked
  // next, takes the odd rows and columns, positions 5, 7, 13 and 15.
  EXPECT_EQ(std::vector<int8>(got.begin(), got.begin() + 4), (std::vector<int8>{-8, -6, 0, 2}));
  EXPECT_EQ(std::vector<int8>(got.begin() + 12, got.end()), (std::vector<int8>{-3, -1, 5, 7}));
  batch_to_space(y, back, {2, 2}, {0, 0, 0, 0});
  EXPECT_EQ(values<int8>(back), v);
  // Pads on the way in, the same crops on the way out.
  Tensor padded(INT8), cropped(INT8);
  // Pads are given in pairs, rows then columns. Rows: 4 + 1 + 1 = 6, by blocks of 2 gives 3.
  // Columns: 4 + 2 + 0 = 6, by blocks of 3 gives 2. The 2 * 3 block positions make the batch 6.
  space_to_batch(x, padded, {2, 3}, {1, 1, 2, 0});
  EXPECT_EQ(padded.shape(), (std::vector<int>{6, 1, 3, 2}));
  batch_to_space(padded, cropped, {2, 3}, {1, 1, 2, 0});
  EXPECT_EQ(values<int8>(cropped), v);
  // Halves of a FLOAT16 input go away from zero through the int32 path.
  Tensor h(FLOAT16, {4, 1, 1, 1}), hy(FLOAT16);
  fill(h, std::vector<uint16>{0x4100, 0xC100, 0x3400, 0x4700});  // 2.5, -2.5, 0.25, 7
  batch_to_space(h, hy, {2, 2}, {0, 0, 0, 0});
  // The results are 3, -3, 0 and 7. The blocks are single elements, so the four batches land in
  // the 2 x 2 plane in their own order and just the rounding changes the bits.
  EXPECT_EQ(values<uint16>(hy), (std::vector<uint16>{0x4200, 0xC200, 0x0000, 0x4700}));
}

TEST_F(ResampleOps, SortAndTopkOrderTiesNanAndLargeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Tensor x(FLOAT32, 5), idx(INT32), val(FLOAT32);
  // Two equal values and a NaN in the middle. A descending sort is not the ascending one reversed:
  // in both directions the tie keeps index 0 before 3 and the NaN goes to the end.
  fill(x, std::vector<float>{2.0f, nan, 1.0f, 2.0f, -1.0f});
  for (bool descending : {false, true}) {
    SetUp();  // the outputs are taken afresh
    sort(x, idx, val, -1, true, descending);
    EXPECT_EQ(values<int32>(idx), descending ? (std::vector<int32>{0, 3, 2, 4, 1})
                                             : (std::vector<int32>{4, 2, 0, 3, 1}));
    // Checked with isnan because NaN compares unequal to itself, so an equality check on the
    // values could not succeed.
    EXPECT_TRUE(std::isnan(values<float>(val)[4]));
  }
  // Values beyond +-2^31 order as numbers; NaN comes last.
  Tensor big(FLOAT32, 4), tv(FLOAT32), ti(INT32);
  // 3e9 is above 2^31 = 2147483648, so comparing keys after a conversion to int32 would lose their
  // order. The two equal values also test the tie rule.
  fill(big, std::vector<float>{3e9f, nan, -3e9f, 3e9f});
  topk(big, tv, ti, TopkParam{3, 0, true});
  EXPECT_EQ(values<int32>(ti), (std::vector<int32>{0, 3, 2}));
  SetUp();
  // With k equal to the axis length the NaN has to appear, and it is still last in ascending
  // order.
  topk(big, tv, ti, TopkParam{4, 0, false});
  EXPECT_EQ(values<int32>(ti), (std::vector<int32>{2, 0, 3, 1}));
  // UINT8 keys order as signed bytes; the values output holds the bytes' own values.
  Tensor u(UINT8, 4), ui(INT32), uv(FLOAT32);
  // Read as signed bytes the keys are 5, -56, 0 and -128, hence the order 128, 200, 0, 5.
  fill(u, std::vector<uint8>{5, 200, 0, 128});
  sort(u, ui, uv, 0, true, false);
  EXPECT_EQ(values<int32>(ui), (std::vector<int32>{3, 1, 2, 0}));
  EXPECT_EQ(values<float>(uv), (std::vector<float>{128.0f, 200.0f, 0.0f, 5.0f}));
}

TEST_F(ResampleOps, InterpolateCoordinateRulesOfEachPlatform) {
  // Sizes: an explicit size wins over the factors; 3 x 1.5 rounds to 5.
  Tensor x(FLOAT32, {1, 1, 3, 3}), a(FLOAT32), b(FLOAT32);
  fill(x, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8});
  // Factors of 2 would give 6 x 6, so the 5 x 7 result shows which argument decides.
  interpolate(x, a, {5, 7}, {2.0f, 2.0f}, InterpolateParam(PYTORCH, NEAREST, false, false));
  EXPECT_EQ(a.shape(), (std::vector<int>{1, 1, 5, 7}));
  interpolate(x, b, {}, {1.5f, 1.5f}, InterpolateParam(PYTORCH, NEAREST, false, false));
  EXPECT_EQ(b.shape(), (std::vector<int>{1, 1, 5, 5}));
  // align_corners, 3 rows to 5: rows 0, 0, 1, 1, 2.
  Tensor col(FLOAT32, {1, 1, 3, 1}), ac(FLOAT32);
  fill(col, std::vector<float>{10, 20, 30});
  // The step is (3 - 1) / (5 - 1) = 0.5, so the source rows are 0, 0.5, 1, 1.5 and 2. Expecting 10
  // and 20 for the halves fixes truncation as the rule, not rounding.
  interpolate(col, ac, {5, 1}, {}, InterpolateParam(TENSORFLOW, NEAREST, true, false));
  EXPECT_EQ(values<float>(ac), (std::vector<float>{10, 10, 20, 20, 30}));
  // Half-pixel bilinear keeps lambda at a negative source row; PyTorch's
  // form clamps the coordinate (and maps half-pixel centres even without
  // the flag), as the chip does.
  Tensor two(FLOAT32, {1, 1, 2, 1}), hp(FLOAT32), tf(FLOAT32), pt(FLOAT32);
  fill(two, std::vector<float>{4, 8});
  // The source rows are -0.25, 0.25, 0.75 and 1.25. The first has floor -1 and lambda 0.75; with
  // the row held at 0 it blends 0.25 * 4 + 0.75 * 8 = 7. The last lies past the end and stays 8.
  interpolate(two, tf, {4, 1}, {}, InterpolateParam(TENSORFLOW, BILINEAR, false, true));
  EXPECT_EQ(values<float>(tf), (std::vector<float>{7, 5, 7, 8}));
  // Here the -0.25 is clamped to 0 before lambda is taken, so the first value is 4 instead of 7.
  interpolate(two, hp, {4, 1}, {}, InterpolateParam(PYTORCH, BILINEAR, false, true));
  EXPECT_EQ(values<float>(hp), (std::vector<float>{4, 5, 7, 8}));
  interpolate(two, pt, {4, 1}, {}, InterpolateParam(PYTORCH, BILINEAR, false, false));
  EXPECT_EQ(values<float>(pt), (std::vector<float>{4, 5, 7, 8}));
  // BF16 resizes in float, the result rounded to bf16 (not to integers).
  Tensor b2(BF16, {1, 1, 2, 1}), by(BF16);
  fill(b2, std::vector<uint16>{0x3E80, 0x3F40});  // 0.25, 0.75
  // Aligned corners from 2 rows to 3 put the middle at 0.5, the mean of 0.25 and 0.75, which is
  // 0x3F00 in bf16. Rounding to integers would lose all three values.
  interpolate(b2, by, {3, 1}, {}, InterpolateParam(PYTORCH, BILINEAR, true, false));
  EXPECT_EQ(values<uint16>(by), (std::vector<uint16>{0x3E80, 0x3F00, 0x3F40}));
  // ONNX nearest with half-pixel centres, 4 rows to 2: rows 0 and 2.
  Tensor four(FLOAT32, {1, 1, 4, 1}), on(FLOAT32);
  fill(four, std::vector<float>{1, 2, 3, 4});
  // The source rows are 0.5 and 2.5, and both halves go down.
  interpolate(four, on, {2, 1}, {}, InterpolateParam(ONNX, NEAREST, false, true));
  EXPECT_EQ(values<float>(on), (std::vector<float>{1, 3}));
  // OpenCV 8-bit: 11-bit weights, truncation, then >> 22; columns at or
  // beyond IW - 1 take column IW - 2 with weight 1.
  for (const auto& c : std::vector<std::pair<std::vector<int8>, int8>>{
           {{-1, 0, 0, 0}, -1}, {{100, 101, 100, 101}, 100}}) {
    SetUp();
    // Each input pins one rounding effect. Blending -1 with zeros gives a fraction above -1, and
    // the right shift of a negative sum takes it back down to -1. Blending 100 with 101 gives a
    // fraction above 100, which is cut to 100 and not rounded up.
    Tensor q(INT8, {1, 1, 2, 2}), y(INT8);
    fill(q, c.first);
    interpolate(q, y, {4, 4}, {}, InterpolateParam(OPENCV, BILINEAR, false, false));
    const std::vector<int8> v = values<int8>(y);
    EXPECT_EQ(v[5], c.second);
    // The corner, and the third and fourth columns of the first row, must all equal the first
    // input value: by the shift for a blend, or by the full weight on column IW - 2 = 0.
    EXPECT_EQ(v[0], c.first[0]);
    EXPECT_EQ(v[2], c.first[0]);
    EXPECT_EQ(v[3], c.first[0]);
  }
}

TEST_F(ResampleOps, InterleaveFoldsAndInterpolateV2MapsByMultiplierOrScale) {
  // Five axes with the axis in the middle: the same interleave as on four.
  Tensor a(INT16, {2, 3, 4, 5, 6}), b(INT16, {2, 3, 4, 5, 6}), y(INT16);
  // 720 is 2 * 3 * 4 * 5 * 6, the size of one input. Values of a are never negative and those of b
  // always are, so the sign of an output element tells which input it came from and its size tells
  // the position.
  std::vector<int16> va(720), vb(720);
  for (int i = 0; i < 720; ++i) {
    va[static_cast<size_t>(i)] = static_cast<int16>(i);
    vb[static_cast<size_t>(i)] = static_cast<int16>(-1 - i);
  }
  fill(a, va);
  fill(b, vb);
  // Step 1 along axis 2 alternates single slices of a and b, so the extent 4 becomes 8. A step
  // along that axis is 5 * 6 = 30 elements, the stride behind the indices checked below.
  interleave(a, b, y, 2, 1);
  EXPECT_EQ(y.shape(), (std::vector<int>{2, 3, 8, 5, 6}));
  const std::vector<int16> vy = values<int16>(y);
  EXPECT_EQ(vy[30], -1);     // [0][0][1][0][0]: b[0][0][0][0][0]
  EXPECT_EQ(vy[60], 30);     // [0][0][2][0][0]: a[0][0][1][0][0]
  EXPECT_EQ(vy[479], -240);  // [0][1][7][4][5]: b[0][1][3][4][5]
  // Mode 0: (4 << 16) / 8 + 1 = 32769 picks rows 0, 0, 1, 1, 2, 2, 3, 3.
  SetUp();
  Tensor col(UINT8, {1, 1, 4, 1}), up(UINT8);
  fill(col, std::vector<uint8>{10, 20, 30, 40});
  // The multiplier list is empty, so the multipliers are derived from the sizes. Row 3, for
  // example, maps to 3 * 32769 >> 16 = 1.
  interpolate_v2(col, up, {8, 1}, {}, {16, 16}, InterpolateV2Param(0, NEAREST, false, false));
  EXPECT_EQ(values<uint8>(up), (std::vector<uint8>{10, 10, 20, 20, 30, 30, 40, 40}));
  // Mode 1: scale 1.5 picks rows 0 and 1.
  SetUp();
  Tensor three(UINT8, {1, 1, 3, 1}), down(UINT8);
  fill(three, std::vector<uint8>{7, 8, 9});
  // Row 1 maps to 1.5 and is cut to 1; rounding up would have given the value 9.
  interpolate_v2(three, down, {2, 1}, {}, {}, InterpolateV2Param(1, NEAREST, false, false));
  EXPECT_EQ(values<uint8>(down), (std::vector<uint8>{7, 8}));
}

// ---- emission

bool has(const std::string& line, const std::string& part) {
  // A plain substring search, so the expected pieces of trace text must match its spacing and key
  // order exactly.
  return line.find(part) != std::string::npos;
}

TEST(ResampleOpsEmission, EachOperatorEmitsItsLayerWithTheParameters) {
  Traced t;
  // The body runs in a child process that records the core calls. The assertions come after it, on
  // the recorded lines.
  trace_of(&t, [] {
    Tensor x("x", INT8, {2, 2}), reps("reps", INT32, 2), a("a", INT8), b("b", INT8), c("c", INT8);
    // tile_v2 needs the counts at the call, since y's shape is worked out from them: {2, 2} times
    // {2, 3} is {4, 6}.
    fill(reps, std::vector<int32>{2, 3});
    std::vector<int> counts{3, 1};
    tile(x, a, counts);
    tile_v2(x, b, reps);
    repeat(x, c, {1, 2});
    Tensor f("f", FLOAT32, {1, 1, 4, 4}), up("up", FLOAT32), sb("sb", FLOAT32), bs("bs", FLOAT32);
    upsample(f, up, 2);
    // Padding 4 x 4 by two rows below and two columns on the left gives 6 x 6, hence four batches
    // of 3 x 3. The same numbers as crops bring back 4 x 4.
    space_to_batch(f, sb, {2, 2}, {0, 2, 2, 0});
    batch_to_space(sb, bs, {2, 2}, {0, 2, 2, 0});
    Tensor k("k", FLOAT32, {4, 4, 1}), i("i", INT32), v("v", FLOAT32), ai("ai", INT32);
    fill(k, std::vector<float>{4, 4, 1, 9, 4, 4, 1, 9, 4, 4, 1, 9, 4, 4, 1, 9});
    sort(k, i, v, -1, true, true);
    argsort(k, ai, 0, false, false);
    Tensor tv("tv", FLOAT32), ti("ti", INT32);
    Tensor line("line", FLOAT32, 3);
    fill(line, std::vector<float>{4, 4, 1});
    // k is 5 on an axis of 3 elements, the out-of-range case whose values are checked inside the
    // child and whose layer is checked below.
    topk(line, tv, ti, TopkParam{5, 0, false});
    Tensor i0("i0", INT8, {2, 4}), i1("i1", INT8, {2, 4}), il("il", INT8);
    interleave(i0, i1, il, 1, 2);
    // k out of range: the whole axis, ascending, the lowest index first among ties.
    if (values<float>(tv) != std::vector<float>{1, 4, 4}) exit(3);
    // A failed gtest check in the child would not reach the parent, so a wrong result ends the
    // child with a code of its own, which the status assertion reports.
    if (values<int32>(ti) != std::vector<int32>{2, 0, 1}) exit(4);
  });
  ASSERT_EQ(t.status, 0) << t.out;
  // Tile, tile_v2 and repeat all emit this one layer kind, in call order. Fixed counts come as 1
  // and null, counts from a tensor as 0 and the tensor's name. The argument after the counts is 0
  // for tile and 1 for repeat.
  const std::vector<std::string> tiles = t.child.calls("add_tile_layer_unified");
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_TRUE(has(tiles[0], R"("args":[1,null,[3,1],0,{"name":"x")")) << tiles[0];
  EXPECT_TRUE(has(tiles[0], R"({"name":"a","shape":[6,2])")) << tiles[0];
  EXPECT_TRUE(has(tiles[1], R"("args":[0,"reps",[2,3],0,)")) << tiles[1];
  EXPECT_TRUE(has(tiles[1], R"({"name":"b","shape":[4,6])")) << tiles[1];
  EXPECT_TRUE(has(tiles[2], R"("args":[1,null,[1,2],1,)")) << tiles[2];
  const std::vector<std::string> up = t.child.calls("add_upsample_layer_unified");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_TRUE(has(up[0], R"("args":[2,{"name":"f")")) << up[0];
  EXPECT_TRUE(has(up[0], R"({"name":"up","shape":[1,1,8,8])")) << up[0];
  const std::vector<std::string> sb = t.child.calls("add_space_to_batch_layer_unified");
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_TRUE(has(sb[0], R"("args":[[2,2],[0,2,2,0],{"name":"f")")) << sb[0];
  EXPECT_TRUE(has(sb[0], R"({"name":"sb","shape":[4,1,3,3])")) << sb[0];
  const std::vector<std::string> bs = t.child.calls("add_batch_to_space_layer_unified");
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_TRUE(has(bs[0], R"({"name":"bs","shape":[1,1,4,4])")) << bs[0];
  const std::vector<std::string> so = t.child.calls("add_sort_layer_unified");
  ASSERT_EQ(so.size(), 1u);
  // The axis -1 reaches the layer as 2, already resolved against the three axes of k.
  EXPECT_TRUE(has(so[0], R"("args":[2,1,1,0,{"name":"k")")) << so[0];
  EXPECT_TRUE(has(so[0], R"({"name":"i","shape":[4,4,1])")) << so[0];
  EXPECT_TRUE(has(so[0], R"({"name":"v","shape":[4,4,1])")) << so[0];
  const std::vector<std::string> as = t.child.calls("add_argsort_layer_unified");
  ASSERT_EQ(as.size(), 1u);
  EXPECT_TRUE(has(as[0], R"("args":[0,0,0,{"name":"k")")) << as[0];
  const std::vector<std::string> tk = t.child.calls("add_topk_layer_unified");
  ASSERT_EQ(tk.size(), 1u);
  // The out-of-range k is passed on as -1, while the output shape is already the full 3 elements.
  EXPECT_TRUE(has(tk[0], R"("args":[-1,0,0,{"name":"line")")) << tk[0];
  EXPECT_TRUE(has(tk[0], R"({"name":"tv","shape":[3])")) << tk[0];
  const std::vector<std::string> il = t.child.calls("add_interleave_layer_unified");
  ASSERT_EQ(il.size(), 1u);
  EXPECT_TRUE(has(il[0], R"({"name":"i1","shape":[2,4],"dim":2,"is_coeff":0,"data":null,)"))
      << il[0];
  // Axis 1 and step 2 follow the list of inputs, and the output has both extents of 4 joined into
  // 8.
  EXPECT_TRUE(has(il[0], R"(],1,2,{"name":"il","shape":[2,8])")) << il[0];
}

TEST(ResampleOpsEmission, OpenCvEightBitResizeIsAFloatChain) {
  Traced t;
  trace_of(&t, [] {
    Tensor x("x", UINT8, {1, 3, 3, 4}), y("y", UINT8);
    // The expected calls follow these three resizes in order: seven for 3 channels, five for 64
    // channels and a single layer for the FLOAT32 input, which needs no conversion.
    interpolate(x, y, {5, 7}, {}, InterpolateParam(OPENCV, BILINEAR, false, false));
    Tensor x64("x64", UINT8, {1, 64, 3, 4}), y64("y64", UINT8);
    interpolate(x64, y64, {5, 7}, {}, InterpolateParam(OPENCV, BILINEAR, false, false));
    Tensor f("f", FLOAT32, {1, 3, 3, 4}), g("g", FLOAT32);
    interpolate(f, g, {5, 7}, {}, InterpolateParam(PYTORCH, BILINEAR, true, false));
  });
  ASSERT_EQ(t.status, 0) << t.out;
  std::vector<std::string> calls;
  // Keeps the calls that add a layer, so other entries of the trace do not shift the positions
  // compared below.
  for (const std::string& line : qytest::trace_lines(t.child.trace())) {
    if (has(line, "{\"entry\":\"add_")) calls.push_back(line);
  }
  // Order is part of the check. The trace records shapes as they are at each call, so the
  // interpolation still shows [1,3,5,7] and the fold to [1,35,3,1] appears from the reshape on.
  // The conversions go from type 3 to 0 and back.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"add_dtype_convert_layer", R"("args":[[1,3,3,4],"x","x@fp32",3,0])"},
      {"add_interp_layer_unifined", R"({"name":"y@fp32","shape":[1,3,5,7])"},
      {"add_reshape_layer_unified", R"("args":[[1,35,3,1],1,{"name":"y@fp32","shape":[1,35,3,1])"},
      {"add_const_binary_layer_unified", R"("args":[0,3,{"name":"y@fp32")"},
      {"add_active_layer_unified", R"("args":[12,{"name":"y@fp32","shape":[1,35,3,1])"},
      {"add_dtype_convert_layer", R"("args":[[1,35,3,1],"y@fp32","y",0,3])"},
      {"add_reshape_layer_unified", R"("args":[[1,3,5,7],1,{"name":"y","shape":[1,35,3,1])"},
      {"add_dtype_convert_layer", R"("x64","x64@fp32")"},
      {"add_interp_layer_unifined", R"({"name":"y64@fp32","shape":[1,64,5,7])"},
      {"add_const_binary_layer_unified", R"({"name":"y64@fp32","shape":[1,64,5,7])"},
      {"add_active_layer_unified", R"({"name":"y64@fp32")"},
      {"add_dtype_convert_layer", R"("args":[[1,64,5,7],"y64@fp32","y64",0,3])"},
      {"add_interp_layer_unifined", R"("args":[0,0,2,1,1,{"name":"f")"},
  };
  // Must stop the test on a mismatch, because the loop indexes expected by the position in calls.
  ASSERT_EQ(calls.size(), expected.size()) << t.out;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(has(calls[i], std::string("{\"entry\":\"") + expected[i].first + "\""))
        << i << ": " << calls[i];
    EXPECT_TRUE(has(calls[i], expected[i].second)) << i << ": " << calls[i];
  }
  // The second operand of the constant operation has no name and is marked as a coefficient, so it
  // is a built-in constant and not a tensor of the graph.
  EXPECT_TRUE(has(calls[3], R"({"name":null,"shape":[],"dim":4,"is_coeff":1,)")) << calls[3];
}

// ---- refusals

TEST(OpsRefusals, ResampleOps) {
  using opstest::Refusal;
  // An entry gives a description, the mode to run in, a body with one faulty operand and the
  // message expected. The other operands are kept valid so that the check under test is the one
  // that answers.
  opstest::expect_refused({
      {"tile with counts for one of two axes", COMPUTE_CPU,
       [] {
         Tensor x("x", INT8, {2, 2}), y("y", INT8);
         std::vector<int> reps{2};
         tile(x, y, reps);
       },
       "Check (int)this->tile_.size() == (int)this->inputs_[0]->num_axes(), but (1 vs. 2)\n"},
      {"tile_v2 with FLOAT32 counts", COMPUTE_CPU,
       [] {
         Tensor x("x", INT8, {2, 2}), r("r", FLOAT32, 2), y("y", INT8);
         tile_v2(x, y, r);
       },
       "tile: the reps tensor is FLOAT32; it must be INT32\n"},
      {"repeat_v2 with one count for two axes", COMPUTE_CPU,
       [] {
         Tensor x("x", INT8, {2, 2}), r("r", INT32, 1), y("y", INT8);
         repeat_v2(x, y, r);
       },
       "repeat: the reps tensor holds 1 values for 2 input axes\n"},
      {"repeat of five axes", COMPUTE_CPU,
       [] {
         Tensor x("x", INT8, {1, 1, 1, 1, 2}), y("y", INT8);
         repeat(x, y, {1, 1, 1, 1, 2});
       },
       "repeat: the input has 5 axes; at most 4 are supported\n"},
      {"upsample of three axes", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 2, 2}), y("y", FLOAT32);
         upsample(x, y, 2);
       },
       "upsample: the input has 3 axes; it must have 4\n"},
      {"space_to_batch of three axes", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 4, 4}), y("y", FLOAT32);
         space_to_batch(x, y, {2, 2}, {0, 0, 0, 0});
       },
       "space_to_batch: the input has 3 axes; it must have 4 [N, C, H, W]\n"},
      {"space_to_batch with a block of 0", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 1, 4, 4}), y("y", FLOAT32);
         space_to_batch(x, y, {2, 0}, {0, 0, 0, 0});
       },
       "space_to_batch: block size 0; block sizes must be at least 1\n"},
      {"space_to_batch with two pads", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 1, 4, 4}), y("y", FLOAT32);
         space_to_batch(x, y, {2, 2}, {0, 0});
       },
       "space_to_batch: 2 pads given; it needs two per spatial axis (4)\n"},
      {"space_to_batch of 5 rows by blocks of 2", COMPUTE_CPU,
       [] {
         // The message shows the remainder: 5 % 2 = 1 where 0 is needed. The 4 columns would
         // divide evenly.
         Tensor x("x", FLOAT32, {1, 1, 5, 4}), y("y", FLOAT32);
         space_to_batch(x, y, {2, 2}, {0, 0, 0, 0});
       },
       "Check top_shape[i] % block_size_[i - 2] == 0, but (1 vs. 0)\n"},
      {"batch_to_space with a negative crop", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {4, 1, 2, 2}), y("y", FLOAT32);
         batch_to_space(x, y, {2, 2}, {0, -1, 0, 0});
       },
       "batch_to_space: crops must not be negative (-1)\n"},
      {"batch_to_space of a batch of 6 by 2x2 blocks", COMPUTE_CPU,
       [] {
         // Blocks of 2 x 2 have 4 positions, and 6 batches leave 2 over.
         Tensor x("x", FLOAT32, {6, 1, 2, 2}), y("y", FLOAT32);
         batch_to_space(x, y, {2, 2}, {0, 0, 0, 0});
       },
       "batch_to_space: a batch of 6 is not a multiple of the 4 block positions\n"},
      {"interpolate of three axes", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 4, 4}), y("y", FLOAT32);
         interpolate(x, y, {2, 2}, {}, InterpolateParam(PYTORCH, NEAREST, false, false));
       },
       "interpolate: the input has 3 axes; it must have 4 [N, C, H, W]\n"},
      {"interpolate on the Caffe platform", COMPUTE_CPU,
       [] {
         // The default parameter supplies the platform that is refused here, so a caller has to
         // choose a platform explicitly.
         Tensor x("x", FLOAT32, {1, 1, 4, 4}), y("y", FLOAT32);
         interpolate(x, y, {2, 2}, {}, InterpolateParam());
       },
       "(pf == OPENCV && m == BILINEAR) || pf == TENSORFLOW || pf == PYTORCH || (pf == ONNX && m "
       "== NEAREST)\n"},
      {"interleave of [2, 4] and [2, 3]", COMPUTE_CPU,
       [] {
         Tensor a("a", INT8, {2, 4}), b("b", INT8, {2, 3}), y("y", INT8);
         interleave(a, b, y, 1, 1);
       },
       "interleave: the inputs and the output must share one shape and type\n"},
      {"interleave along axis 2 of two axes", COMPUTE_CPU,
       [] {
         Tensor a("a", INT8, {2, 4}), b("b", INT8, {2, 4}), y("y", INT8);
         interleave(a, b, y, 2, 1);
       },
       "interleave: axis 2 is outside the input's 2 axes\n"},
      {"interleave by steps of 3 on 4", COMPUTE_CPU,
       [] {
         Tensor a("a", INT8, {2, 4}), b("b", INT8, {2, 4}), y("y", INT8);
         interleave(a, b, y, 1, 3);
       },
       "interleave: step 3 is not a positive divisor of the axis extent 4\n"},
      {"interpolate_v2 of INT8", COMPUTE_CPU,
       [] {
         // The message prints the type codes: 2 is INT8 and 3 is UINT8.
         Tensor x("x", INT8, {1, 1, 2, 2}), y("y", INT8);
         interpolate_v2(x, y, {4, 4}, {}, {16, 16}, InterpolateV2Param());
       },
       "Check inputs_[0]->get_dtype() == UINT8, but (2 vs. 3)\n"},
      {"interpolate_v2 with one shift", COMPUTE_CPU,
       [] {
         Tensor x("x", UINT8, {1, 1, 2, 2}), y("y", UINT8);
         interpolate_v2(x, y, {4, 4}, {}, {16}, InterpolateV2Param());
       },
       "interpolate_v2: mode 0 needs two shifts, 1 given\n"},
      {"interpolate_v2 with products beyond 32 bits", COMPUTE_CPU,
       [] {
         // Four output rows make 3 the highest index, and 3 * 1073741824 = 3221225472 is above the
         // signed 32-bit limit of 2147483647. The check looks at the product before the shift,
         // which would have brought it back into range.
         Tensor x("x", UINT8, {1, 1, 2, 2}), y("y", UINT8);
         interpolate_v2(x, y, {4, 4}, {1 << 30, 1 << 30}, {16, 16}, InterpolateV2Param());
       },
       "interpolate_v2: multiplier 1073741824 times index 3 with shift 16 leaves 32 bits\n"},
      {"interpolate_v2 with a negative multiplier", COMPUTE_CPU,
       [] {
         Tensor x("x", UINT8, {1, 1, 2, 2}), y("y", UINT8);
         interpolate_v2(x, y, {4, 4}, {-5, 100}, {16, 16}, InterpolateV2Param());
       },
       "interpolate_v2: multiplier -5 is negative\n"},
      {"interpolate_v2 in a compile mode", BOTH,
       [] {
         // The operands are valid for the host, so the refusal here comes from the mode alone.
         Tensor x("x", UINT8, {1, 1, 2, 2}), y("y", UINT8);
         interpolate_v2(x, y, {4, 4}, {}, {16, 16}, InterpolateV2Param());
       },
       "interpolate_v2: there is no compiled form of this resize\n"},
      {"sort along axis 2 of two axes", COMPUTE_CPU,
       [] {
         // Two axes allow 0 and 1, so 2 is the first index past the end; the bracket in the
         // message is half-open.
         Tensor x("x", FLOAT32, {2, 3}), i("i", INT32), v("v", FLOAT32);
         sort(x, i, v, 2, true, false);
       },
       "sort: axis 2 is outside [0, 2)\n"},
      {"sort of INT32", COMPUTE_CPU,
       [] {
         Tensor x("x", INT32, 3), i("i", INT32), v("v", FLOAT32);
         sort(x, i, v, 0, true, false);
       },
       "sort: a INT32 input; FLOAT32, INT8 and UINT8 are sorted\n"},
      {"argsort into FLOAT32 indices", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, 3), i("i", FLOAT32);
         argsort(x, i, 0, true, false);
       },
       "index_dtype == INT32\n"},
      {"topk of five axes", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, {1, 1, 1, 1, 3}), v("v", FLOAT32), i("i", INT32);
         topk(x, v, i, TopkParam{1, 0, true});
       },
       "topk: the input has 5 axes; at most 4 are supported\n"},
      {"topk along axis 4", COMPUTE_CPU,
       [] {
         // 4 is the first axis number that the check against 4 turns down.
         Tensor x("x", FLOAT32, {1, 3}), v("v", FLOAT32), i("i", INT32);
         topk(x, v, i, TopkParam{1, 4, true});
       },
       "Check dim_ < (4), but (4 vs. 4)\n"},
  });
}

}  // namespace
