// The shape and data-movement operators on the host: against numpy and
// torch on seeded tables (shape_oracle.py), and the cases settled by hand:
// the reshape codes, the shape fetch, the mirror paddings, the masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::fill;
using opstest::filled;
using opstest::values;

namespace {

const std::string& shape_dir(std::string* why) {
  // failure is declared before dir because the initialiser of dir writes to it. Both are static,
  // so the oracle runs on the first call and later calls get the same folder and reason.
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/shape_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_shape_", "numpy, torch",
       "the shape oracle wrote no \"ok\""},
      &failure);
  // An empty folder name means that the oracle could not run; the reason is for the skip message.
  if (why) *why = failure;
  return dir;
}

const std::map<std::string, DataType>& kinds() {
  // The type words of the table. A word that is not listed makes at() throw in read_cases, so it
  // cannot pass as another type.
  static const std::map<std::string, DataType> k = {
      {"f32", FLOAT32}, {"f16", FLOAT16}, {"bf16", BF16}, {"i8", INT8},   {"u8", UINT8},
      {"i16", INT16},   {"u16", UINT16},  {"i32", INT32}, {"u32", UINT32}};
  return k;
}

std::vector<int> list_of(const std::string& s) {
  // Both words stand for a list without entries. Other words are numbers with commas: "2,3"
  // becomes {2,3}.
  if (s == "-" || s == "s") return {};
  std::string spaced = s;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  return opstest::as<int>(numtest::ints_of(spaced));
}

std::string text(const std::vector<int>& v) {
  // Shapes are compared as text so that a failure prints them readably: {2,3} gives "[2,3]" and a
  // tensor without axes "[]".
  std::string s;
  for (int d : v) s += (s.empty() ? "" : ",") + std::to_string(d);
  return "[" + s + "]";
}

// One case of the table: its tensors and parameter words.
struct TableCase {
  // The header line is kept whole to name the case in failure messages. The case owns its input
  // tensors, and out_values holds the values of all outputs one after the other.
  std::string op, header;
  DataType type;
  std::vector<std::unique_ptr<Tensor>> in;
  std::vector<std::string> params;
  std::vector<std::vector<int>> out_shapes;
  std::vector<long long> out_values;
};

std::vector<TableCase> read_cases(const std::string& path) {
  const std::vector<std::string> lines = numtest::read_lines(path);
  std::vector<TableCase> cases;
  // A case takes four lines: header, input values, output shapes, output values. The bound i + 3
  // leaves out an incomplete group at the end.
  for (size_t i = 0; i + 3 < lines.size(); i += 4) {
    TableCase c;
    c.header = lines[i];
    // The header is op, type, number of inputs, one shape per input, then the parameters. With two
    // inputs the shapes are words 3 and 4 and the parameters start at word 3 + 2 = 5.
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    c.op = w[0];
    c.type = kinds().at(w[1]);
    const int n = std::atoi(w[2].c_str());
    const std::vector<long long> data = numtest::ints_of(lines[i + 1]);
    // The values of all inputs share one line. at moves on by the element count of each tensor, so
    // the line must hold as many values as the shapes ask for.
    size_t at = 0;
    for (int k = 0; k < n; ++k) {
      c.in.push_back(std::make_unique<Tensor>(c.type, list_of(w[3 + k])));
      const size_t n_k = static_cast<size_t>(c.in.back()->count());
      // Values travel as whole numbers for the float types too and are set as bits, so the
      // comparison with the outputs is exact.
      opstest::set_bits(*c.in.back(),
                        std::vector<long long>(data.begin() + at, data.begin() + at + n_k));
      at += n_k;
    }
    c.params.assign(w.begin() + 3 + n, w.end());
    const std::vector<std::string> o = numtest::words_of(lines[i + 2]);
    // Starts at 1 because the first word of this line is not a shape.
    for (size_t k = 1; k < o.size(); ++k) c.out_shapes.push_back(list_of(o[k]));
    c.out_values = numtest::ints_of(lines[i + 3]);
    // The case holds unique_ptr members and cannot be copied, so it is moved into the list.
    cases.push_back(std::move(c));
  }
  return cases;
}

// Runs the case's operator on fresh outputs (one by default).
std::vector<std::unique_ptr<Tensor>> run_case(const TableCase& c, bool tensor_form) {
  std::vector<std::unique_ptr<Tensor>> out;
  // split is the one operator here with several outputs; the table tells how many to create.
  const size_t outs = c.op == "split" ? c.out_shapes.size() : 1;
  for (size_t k = 0; k < outs; ++k) {
    // expand takes its target shape from the output.
    out.push_back(c.op == "expand" ? std::make_unique<Tensor>(c.type, list_of(c.params[0]))
                                   : std::make_unique<Tensor>(c.type));
  }
  const Tensor& x = *c.in[0];
  Tensor& y = *out[0];
  const std::vector<std::string>& p = c.params;
  if (c.op == "concat") {
    std::vector<Tensor*> xs;
    for (const auto& t : c.in) xs.push_back(t.get());
    concat(xs, y, std::atoi(p[0].c_str()));
  } else if (c.op == "permute") {
    permute(x, y, list_of(p[0]));
  } else if (c.op == "pad") {
    // The table writes the mode as the number of the PadType value.
    const PadType mode = static_cast<PadType>(std::atoi(p[0].c_str()));
    const Scalar value(std::atoll(p[1].c_str()), c.type);
    const std::vector<int> paddings = list_of(p[2]);
    if (tensor_form) {
      // The tensor form passes the same paddings as a one-axis INT32 tensor whose length is the
      // number of entries.
      Tensor pt(INT32, static_cast<int>(paddings.size()));
      fill(pt, paddings);
      pad_v2(x, pt, y, value, mode);
    } else {
      pad(x, y, value, paddings, mode);
    }
  } else if (c.op == "extract") {
    // extract_v2 takes no mask, so the caller asks for this form only where the mask word is "-".
    if (tensor_form) {
      const std::vector<int> s = list_of(p[0]), e = list_of(p[1]), st = list_of(p[2]);
      Tensor ts(INT32, static_cast<int>(s.size())), te(INT32, static_cast<int>(e.size())),
          tst(INT32, static_cast<int>(st.size()));
      fill(ts, s);
      fill(te, e);
      fill(tst, st);
      extract_v2(x, ts, te, tst, y);
    } else {
      extract(x, y, list_of(p[0]), list_of(p[1]), list_of(p[2]), list_of(p[3]));
    }
  } else if (c.op == "expand") {
    const std::vector<int> target = list_of(p[0]);
    // The target goes in twice, as the shape already given to y and as the contents of reps.
    Tensor reps(INT32, static_cast<int>(target.size()));
    fill(reps, target);
    expand(x, y, reps);
  } else if (c.op == "expand_dims") {
    ExpandDimsParam e;
    e.axis = std::atoi(p[0].c_str());
    e.ndims = std::atoi(p[1].c_str());
    expand_dims(x, y, e);
  } else if (c.op == "split") {
    std::vector<Tensor*> ys;
    for (const auto& t : out) ys.push_back(t.get());
    split(x, ys, std::atoi(p[0].c_str()), std::atoi(p[1].c_str()), list_of(p[2]));
  } else if (c.op == "squeeze") {
    squeeze(x, y, list_of(p[0]));
  } else if (c.op == "reshape") {
    reshape(x, y, list_of(p[0]));
  } else if (c.op == "shuffle_channel") {
    shuffle_channel(x, y, std::atoi(p[0].c_str()));
  } else {
    // Records a failure without leaving the function; the outputs are then returned as they were
    // created.
    ADD_FAILURE() << "unknown op " << c.op;
  }
  return out;
}

class ShapeOps : public opstest::HostOps {};

TEST_F(ShapeOps, EveryOperatorMatchesNumpyAndTorchOnSeededTables) {
  std::string why;
  const std::string& dir = shape_dir(&why);
  // A machine without the Python packages skips the test with the reason instead of failing it.
  if (dir.empty()) GTEST_SKIP() << why;
  std::map<std::string, int> per_op;
  for (const TableCase& c : read_cases(dir + "/shape.txt")) {
    // The slice and pad lists also come as INT32 tensors: the same result.
    const bool has_tensor_form = c.op == "pad" || (c.op == "extract" && c.params[3] == "-");
    for (int form = 0; form < (has_tensor_form ? 2 : 1); ++form) {
      // Called by hand so that each case and form starts from the fixture's initial state, not
      // just the first one.
      SetUp();
      const std::vector<std::unique_ptr<Tensor>> out = run_case(c, form == 1);
      // Stops here on a wrong count, since the loop below indexes out_shapes by output.
      ASSERT_EQ(out.size(), c.out_shapes.size()) << c.header;
      std::vector<long long> got;
      for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(text(out[k]->shape()), text(c.out_shapes[k])) << c.header;
        const std::vector<long long> v = opstest::bits_of(*out[k]);
        // Outputs are joined in order, the way the table stores them for split.
        got.insert(got.end(), v.begin(), v.end());
      }
      EXPECT_EQ(got, c.out_values) << c.header << (form ? " (tensor form)" : "");
    }
    ++per_op[c.op];
  }
  // Guards against a table that is short or lacks an operator, which the loop above would pass. A
  // missing name counts as 0 through operator[].
  for (const char* op : {"concat", "permute", "pad", "extract", "expand", "expand_dims", "split",
                         "squeeze", "reshape", "shuffle_channel"}) {
    EXPECT_GE(per_op[op], 10) << op;
  }
}

TEST_F(ShapeOps, MirrorPaddingsContinueIntoTheMirroredPart) {
  struct Case {
    std::vector<int> shape;
    std::vector<int32> x;
    std::vector<int> paddings;
    PadType mode;
    std::vector<int> out_shape;
    std::vector<int32> expected;
  };
  // REFLECT leaves the edge element out and SYMMETRIC repeats it: {1,2,3} with two on each side
  // gives 3,2,1,2,3,2,1 against 2,1,1,2,3,3,2. A padding longer than the axis goes on through the
  // mirrored part: with 4 after the end, REFLECT appends 2,1,2,3. The last case has no axes and
  // keeps its one value.
  const std::vector<Case> cases = {
      {{2, 3}, {1, 2, 3, 4, 5, 6}, {1, 1, 2, 0}, PAD_REFLECT, {4, 5}, {6, 5, 4, 5, 6, 3, 2,
                                                                       1, 2, 3, 6, 5, 4, 5,
                                                                       6, 3, 2, 1, 2, 3}},
      {{3}, {1, 2, 3}, {2, 2}, PAD_REFLECT, {7}, {3, 2, 1, 2, 3, 2, 1}},
      {{3}, {1, 2, 3}, {2, 2}, PAD_SYMMETRIC, {7}, {2, 1, 1, 2, 3, 3, 2}},
      {{3}, {1, 2, 3}, {2, 4}, PAD_REFLECT, {9}, {3, 2, 1, 2, 3, 2, 1, 2, 3}},
      {{2}, {1, 2}, {2, 3}, PAD_SYMMETRIC, {7}, {2, 1, 1, 2, 2, 1, 1}},
      {{3}, {1, 2, 3}, {3, 0}, PAD_SYMMETRIC, {6}, {3, 2, 1, 1, 2, 3}},
      {{2, 3},
       {1, 2, 3, 4, 5, 6},
       {1, 0, 0, 2},
       PAD_CONSTANT,
       {3, 5},
       {7, 7, 7, 7, 7, 1, 2, 3, 7, 7, 4, 5, 6, 7, 7}},
      // Five axes: rows [1, 2, 3] and [4, 5, 6].
      {{2, 1, 1, 1, 3},
       {1, 2, 3, 4, 5, 6},
       {1, 1, 0, 0, 0, 0, 0, 0, 2, 2},
       PAD_REFLECT,
       {4, 1, 1, 1, 7},
       {6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1}},
      {{}, {9}, {}, PAD_REFLECT, {}, {9}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor x = filled<int32>(INT32, c.shape, c.x), y(INT32);
    // The value 7 matters in the PAD_CONSTANT case alone; in the mirror cases a 7 in the output
    // would be an error.
    pad(x, y, Scalar(7, INT32), c.paddings, c.mode);
    EXPECT_EQ(text(y.shape()), text(c.out_shape)) << text(c.paddings);
    EXPECT_EQ(values<int32>(y), c.expected) << text(c.paddings);
  }
}

// Pad values of every type as the input's type reads them, BF16 included.
TEST_F(ShapeOps, ConstantPadValuesOfEveryType) {
  Tensor u = filled<uint8>(UINT8, {1}, {5}), yu(UINT8);
  // 200 would come out as a negative number if the value went through a signed byte.
  pad(u, yu, Scalar(200, UINT8), {1, 0}, PAD_CONSTANT);
  EXPECT_EQ(values<uint8>(yu), (std::vector<uint8>{200, 5}));
  SetUp();
  Tensor s = filled<int16>(INT16, {1}, {-5}), ys(INT16);
  pad(s, ys, Scalar(1000, INT16), {0, 1}, PAD_CONSTANT);
  EXPECT_EQ(values<int16>(ys), (std::vector<int16>{-5, 1000}));
  SetUp();
  // BF16 is the upper half of a FLOAT32, so 0x3F80 is 1.0 and -2.0, which is 0xC0000000, becomes
  // 0xC000.
  Tensor b = filled<uint16>(BF16, {1}, {0x3F80}), yb(BF16);
  pad(b, yb, Scalar(-2.0, BF16), {1, 1}, PAD_CONSTANT);
  EXPECT_EQ(values<uint16>(yb), (std::vector<uint16>{0xC000, 0x3F80, 0xC000}));
  SetUp();
  // A FLOAT32 scalar on an INT32 input: its bits, read as an integer.
  Tensor i = filled<int32>(INT32, {1}, {3}), yi(INT32);
  pad(i, yi, Scalar(1.0, FLOAT32), {1, 0}, PAD_CONSTANT);
  EXPECT_EQ(values<int32>(yi), (std::vector<int32>{1065353216, 3}));
}

TEST_F(ShapeOps, ExtractFoldsMasksAndCompletesTheLists) {
  struct Case {
    std::vector<int> shape, start, end, stride, mask, out_shape;
    std::vector<float> expected;
  };
  // In the first case the mask opens the start of axis 1 and the end of axis 0. Rows 1 and 3 and
  // columns 0 and 3 remain, which are the elements 6, 9, 18 and 21. Short or empty lists are
  // completed with the full range and step 1: start {1} alone on {4,6} gives rows 1 to 3 and all 6
  // columns.
  const std::vector<Case> cases = {
      {{4, 6}, {1, 1}, {3, 5}, {2, 3}, {0, 1, 1, 0}, {2, 2}, {6, 9, 18, 21}},
      {{5}, {1}, {4}, {1}, {}, {3}, {1, 2, 3}},
      {{10}, {0}, {10}, {3}, {}, {4}, {0, 3, 6, 9}},
      {{5}, {4}, {0}, {-2}, {}, {2}, {4, 2}},
      {{4, 6}, {2, 1}, {3, 5}, {}, {1, 1, 0, 0}, {4, 4}, {}},
      {{4, 6}, {1}, {}, {}, {}, {3, 6}, {}},
      {{4, 6}, {4, 0}, {4, 6}, {}, {}, {0, 6}, {}},
      // As numpy: x[:10] of 5 stops at the axis' end, x[5:2:-1] begins at
      // its last element, x[2:] with an end mask.
      {{5}, {0}, {10}, {1}, {1, 0}, {5}, {0, 1, 2, 3, 4}},
      {{5}, {5}, {2}, {-1}, {}, {2}, {4, 3}},
      {{5}, {2}, {10}, {1}, {0, 1}, {3}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor x(FLOAT32, c.shape), y(FLOAT32);
    std::vector<float> iota(static_cast<size_t>(x.count()));
    // An element's value is its flat position, so the expected lists can be read as the positions
    // picked.
    for (size_t k = 0; k < iota.size(); ++k) iota[k] = static_cast<float>(k);
    fill(x, iota);
    extract(x, y, c.start, c.end, c.stride, c.mask);
    EXPECT_EQ(text(y.shape()), text(c.out_shape)) << text(c.start);
    // An empty list means that the case checks the shape alone.
    if (!c.expected.empty()) {
      EXPECT_EQ(values<float>(y), c.expected) << text(c.start);
    }
  }
}

TEST(ReshapeCodes, ResolveByTheCodeTable) {
  struct Case {
    std::vector<int> in, codes, out;
  };
  // 0 keeps the input axis, -1 takes what is left, -2 copies the remaining axes, -3 merges two and
  // -4 splits one into the next two numbers. Of two -1 the first becomes 1: {2,3,4} by {-1,3,-1}
  // gives {1,3,8}. The rest is rounded up, so {5,3} by {2,-1} gives 8 for 15/2. The codes -9 and
  // -5 resolve to 1.
  const std::vector<Case> cases = {
      {{2, 3, 4}, {0, -1}, {2, 12}},
      {{2, 3, 4}, {-1}, {24}},
      {{2, 3, 4}, {-2}, {2, 3, 4}},
      {{2, 3, 4}, {0, -3}, {2, 12}},
      {{6, 3, 4}, {-4, 2, -1, 0, 0}, {2, 3, 3, 4}},
      {{6, 3, 4}, {-4, -1, 3, -2}, {2, 3, 3, 4}},
      {{2, 3, 4}, {-1, 3, -1}, {1, 3, 8}},
      {{5, 3}, {2, -1}, {2, 8}},
      {{7, 9}, {5, 0}, {5, 9}},
      {{1, 3, 4}, {-9, 0, 0}, {1, 3, 4}},
      {{2, 3, 4}, {4, -5, 6}, {4, 1, 6}},
  };
  for (const Case& c : cases) {
    // resolve works on plain lists, so this test needs neither a session nor the fixture.
    EXPECT_EQ(text(ReshapeBuilder::resolve(c.in, c.codes)), text(c.out)) << text(c.codes);
  }
}

TEST_F(ShapeOps, ReshapeCopiesTheDataUnderResolvedShapes) {
  Tensor x(INT32, 6, 3, 4), y(INT32);
  std::vector<int32> iota(72);
  for (size_t k = 0; k < iota.size(); ++k) iota[k] = static_cast<int32>(k * 3 + 1);
  fill(x, iota);
  // -4 splits the 6 into 2 and 6/2 = 3, and the two zeros keep 3 and 4.
  reshape(x, y, {-4, 2, -1, 0, 0});
  EXPECT_EQ(text(y.shape()), "[2,3,3,4]");
  EXPECT_EQ(values<int32>(y), iota);
  SetUp();
  Tensor s = filled<int32>(INT32, {2}, {6, 12}), z(INT32);
  // x keeps its 72 values across SetUp, and the shape now comes from the contents of s, 6 * 12 =
  // 72.
  reshape_v2(x, s, z);
  EXPECT_EQ(text(z.shape()), "[6,12]");
  EXPECT_EQ(values<int32>(z), iota);
}

TEST_F(ShapeOps, ShapeFetchGivesTheStridedShapeSlice) {
  struct Case {
    ShapeFetchParam p;
    std::vector<int32> expected;
  };
  // begin, end and step over the axes of {2,3,4,5}, with the end left out: {0,3,2} takes axes 0
  // and 2, which are 2 and 4. An equal begin and end gives an empty result.
  const std::vector<Case> cases = {{{0, 4, 1}, {2, 3, 4, 5}},
                                   {{1, 3, 1}, {3, 4}},
                                   {{0, 4, 2}, {2, 4}},
                                   {{0, 3, 2}, {2, 4}},
                                   {{2, 2, 1}, {}}};
  for (const Case& c : cases) {
    SetUp();
    // x gets no data, since the operator reads its shape and not its values.
    Tensor x(FLOAT32, 2, 3, 4, 5), y(INT32);
    shape_fetch(x, y, c.p);
    EXPECT_EQ(values<int32>(y), c.expected) << c.p.begin_axis << " " << c.p.end_axis;
  }
}

TEST_F(ShapeOps, PermuteCompletesAShortOrder) {
  Tensor x(INT8, 2, 3, 4), y(INT8), z(INT8);
  std::vector<int8> iota(24);
  for (size_t k = 0; k < iota.size(); ++k) iota[k] = static_cast<int8>(k);
  fill(x, iota);
  // The missing axes follow in their own order, so {1,0} on three axes works as {1,0,2}.
  permute(x, y, {1, 0});
  EXPECT_EQ(text(y.shape()), "[3,2,4]");
  EXPECT_EQ(values<int8>(y)[4], 12);  // (0, 1, 0) is input (1, 0, 0)
  SetUp();
  // An empty order completes to the identity, and the data comes out unchanged.
  permute(x, z, {});
  EXPECT_EQ(values<int8>(z), iota);
  SetUp();
  Tensor s = filled<float>(FLOAT32, {}, {2.5f}), t(FLOAT32);
  permute(s, t, {});
  EXPECT_EQ(values<float>(t), std::vector<float>{2.5f});
}

TEST_F(ShapeOps, SmallFormsSettledByHand) {
  // copy is a split into one part.
  Tensor x = filled<int16>(INT16, {2, 3}, {1, 2, 3, 4, 5, 6}), c(INT16);
  copy(x, c);
  EXPECT_EQ(text(c.shape()), "[2,3]");
  EXPECT_EQ(values<int16>(c), values<int16>(x));
  // Channel shuffle of a two-axis input: 6 channels in 2 groups.
  SetUp();
  Tensor ch = filled<float>(FLOAT32, {1, 6}, {0, 1, 2, 3, 4, 5}), sh(FLOAT32);
  // The groups are 0,1,2 and 3,4,5; taking one from each in turn gives 0,3,1,4,2,5.
  shuffle_channel(ch, sh, 2);
  EXPECT_EQ(values<float>(sh), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  // Squeeze of [1, 1]: a tensor without axes.
  SetUp();
  Tensor o = filled<int32>(INT32, {1, 1}, {7}), q(INT32);
  // An empty axis list removes all axes of size 1.
  squeeze(o, q, {});
  EXPECT_EQ(text(q.shape()), "[]");
  EXPECT_EQ(values<int32>(q), std::vector<int32>{7});
  // Expand-dims: ndims 2 at axis 1.
  SetUp();
  Tensor e = filled<int32>(INT32, {2, 3}, {1, 2, 3, 4, 5, 6}), d(INT32);
  ExpandDimsParam p;
  p.axis = 1;
  p.ndims = 2;
  // Two axes of size 1 go in before the old axis 1, which moves to position 3.
  expand_dims(e, d, p);
  EXPECT_EQ(text(d.shape()), "[2,1,1,3]");
  // Expand into more axes: the input stands for the last ones, as numpy
  // broadcasts.
  SetUp();
  Tensor r = filled<int32>(INT32, {3}, {5, 6, 7}), reps = filled<int32>(INT32, {2}, {2, 3}),
         b(INT32, 2, 3);
  // b already has the target shape {2,3}; the single row of r fills both rows.
  expand(r, b, reps);
  EXPECT_EQ(values<int32>(b), (std::vector<int32>{5, 6, 7, 5, 6, 7}));
  // The markers only check their argument on the host.
  SetUp();
  constdata(x);
  disable_output(x);
}

// Refusals reported as one fatal log line: the process ends with status
// 255 and the line carries the text.
TEST(ShapeOpsFatalLogs, EndTheProcessWithTheirLine) {
  struct Case {
    const char* what;
    QyLangMode mode;
    std::function<void()> body;
    std::string line;
  };
  // The messages are given without prefix and line end; the check at the end of the test adds
  // both.
  const std::vector<Case> cases = {
      {"edge pad on the host", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         pad(x, y, Scalar(0.0, FLOAT32), {1, 1, 1, 1}, PAD_EDGE);
       },
       "Unsupported Pad Mode!"},
      {"edge pad of 5 axes in BOTH", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 1, 1, 2, 3), y(FLOAT32);
         // Ten paddings for five axes go through the five-axis pad, which has its own host code
         // path to refuse the mode.
         pad(x, y, Scalar(0.0, FLOAT32), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, PAD_EDGE);
       },
       "Unsupported Pad Mode!"},
      {"permute by a negative axis", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3, 4), y(FLOAT32);
         permute(x, y, {-1, 0, 1});
       },
       "Order min value is 0!"},
      {"permute by axis 3 of 3", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3, 4), y(FLOAT32);
         // Axes count from 0, so 3 is one past the last axis of a three-axis tensor.
         permute(x, y, {0, 3});
       },
       "Order value must be little than input axes!"},
      {"pad in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3);
         // Refused even with zero paddings, where the shape would not change: it is the shared
         // tensor that counts.
         pad(x, x, Scalar(0.0, FLOAT32), {0, 0, 0, 0}, PAD_CONSTANT);
       },
       "pad op doesn't support inplace operation!"},
      {"pad of 5 axes in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 1, 1, 1, 2, 3);
         pad(x, x, Scalar(0.0, FLOAT32), std::vector<int>(10, 0), PAD_CONSTANT);
       },
       "pad3d op doesn't support inplace operation!"},
      {"concat in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3);
         concat({&x}, x, 0);
       },
       "concat op doesn't support inplace operation!"},
      {"split in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3);
         std::vector<Tensor*> parts{&x};
         split(x, parts, 0, 1, {});
       },
       "split op doesn't support inplace operation!"},
      {"permute in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3);
         permute(x, x, {1, 0});
       },
       "permute op doesn't support inplace operation!"},
      {"extract in place", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 2, 3);
         extract(x, x, {}, {}, {}, {});
       },
       "Extract op doesn't support inplace operation!"},
  };
  for (const Case& c : cases) {
    opstest::TracedChild child;
    // The refusal ends the process, so every case needs its own child. stderr is joined to the
    // output because the log line is searched for in run.out.
    const qytest::ChildRun run = child.run(
        [&] {
          init(c.mode, "QY7104X", "o");
          c.body();
        },
        /*forward=*/true, /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what;
    // The text must stand between the "] " of the log prefix and the line end, so a longer message
    // that merely contains it does not match.
    EXPECT_NE(run.out.find("] " + c.line + "\n"), std::string::npos) << c.what << "\n" << run.out;
  }
}

}  // namespace
