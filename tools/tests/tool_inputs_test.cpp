// Flag texts of the command-line programs (names, shapes, input descriptions)
// and the seeded input data generated from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/parser.h"
#include "tool_test_util.h"

namespace {

using Shapes = std::vector<std::vector<int>>;

// Commas and blanks are both separators and a run of them counts as one, so "a,,b" gives two names
// and no empty one between them. Empty text gives an empty list, not a list with one empty name.
TEST(ToolParsers, NamesSplitOnCommasAndBlanks) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"a,b c", {"a", "b", "c"}},
      {"a,,b", {"a", "b"}},
      {"", {}},
      {"  x.1 ,\ty  ", {"x.1", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qy::parseNames(c.text), c.names) << c.text;
}

// An empty group and empty text differ: "[]" is one shape with no dimensions (a scalar), while ""
// is no shape at all. Text before the first opening bracket is skipped, even a stray closing
// bracket, so "x ] [2, 3]" gives just {2, 3}. A zero extent and a plus sign are both accepted at
// this level.
TEST(ToolParsers, ShapesAndGroups) {
  const struct {
    const char* text;
    Shapes shapes;
  } cases[] = {
      {"[1, 3, 64, 64], [2, 100]", {{1, 3, 64, 64}, {2, 100}}},
      {"x ] [2, 3]", {{2, 3}}},
      {"[]", {{}}},
      {"", {}},
      {"[ 1 3 224 224 ]", {{1, 3, 224, 224}}},
      {"[0,+4]", {{0, 4}}},
  };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  for (const auto& c : cases) EXPECT_EQ((qy::parseShapes<'[', ']'>(c.text)), c.shapes) << c.text;
  EXPECT_EQ((qy::parseBrace<'(', ')'>("a(1)b(2, 3)c")), std::vector<std::string>({"1", "2, 3"}))
      << "text outside the groups is ignored";
}

// The messages are patterns, hence the escaped brackets. An item has to be a number to its last
// character, so 3x is refused and not read as 3, and it has to fit an int, which 99999999999 does
// not.
TEST(ToolParsers, BadShapesNameTheItem) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[1, x, 3]", "Invalid dimension x in \\[1, x, 3\\]"},
      {"[1, 3x]", "Invalid dimension 3x in \\[1, 3x\\]"},
      {"[1, -2]", "Negative dimension -2 in shape \\[1, -2\\]"},
      {"[1, 2], [3, 4", "Unclosed bracket in \"\\[3, 4\""},
      {"[99999999999]", "Invalid dimension 99999999999"},
  };
  for (const auto& c : cases)
    EXPECT_TOOL_FAILS((qy::parseShapes<'[', ']'>(c.text)), c.message) << c.text;
}

// Bounds left out are filled in by type. An fp32 range starts as 0 to 1 and a single bound
// replaces only the low end, so -1 gives -1 to 1. For the other types a single bound stands for
// that one value: the high end is exclusive, so 5 becomes 5 to 6. Items after the high bound are
// ignored, and a later group for the same index replaces the earlier one.
TEST(ToolParsers, Descriptions) {
  const struct {
    const char* text;
    int index;
    qy::Dtype dtype;
    double low, high;  // floats for fp32, integers otherwise
  } cases[] = {
      {"[0, fp32]", 0, qy::kFP32, 0.0, 1.0},
      {"[0, fp32, -1]", 0, qy::kFP32, -1.0, 1.0},
      {"[2, fp32, 10, 20]", 2, qy::kFP32, 10.0, 20.0},
      {"[1, int32, 5]", 1, qy::kINT32, 5, 6},
      {"[0, uint8, 0, 256]", 0, qy::kUINT8, 0, 256},
      {"[0, bool, 1]", 0, qy::kBOOL, 1, 2},
      {"[3 int64 -7 9 extra]", 3, qy::kINT64, -7, 9},
      {"[0, int32, 1, 5] [0, fp32]", 0, qy::kFP32, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const qy::DescTable t = qy::parseDesc(c.text);
    ASSERT_EQ(t.size(), 1u) << c.text;
    ASSERT_EQ(t.count(c.index), 1u) << c.text;
    const qy::Desc& d = t.at(c.index);
    EXPECT_EQ(d.dtype, c.dtype) << c.text;
    // An fp32 description keeps its bounds in the f members and the other types parsed here keep
    // theirs in i, so the type decides which pair is compared.
    if (c.dtype == qy::kFP32) {
      EXPECT_EQ(d.low.f, static_cast<float>(c.low)) << c.text;
      EXPECT_EQ(d.high.f, static_cast<float>(c.high)) << c.text;
    } else {
      EXPECT_EQ(d.low.i, static_cast<int>(c.low)) << c.text;
      EXPECT_EQ(d.high.i, static_cast<int>(c.high)) << c.text;
    }
  }
  // Indices may leave gaps: here 0 and 2 are described and 1 is not. build_desc_list fills such a
  // gap with the default description.
  const qy::DescTable two = qy::parseDesc("[0, uint8, 0, 256], [2, fp32, 10, 20]");
  EXPECT_EQ(two.size(), 2u);
  EXPECT_TRUE(qy::parseDesc("").empty());
  EXPECT_EQ(qy::parseDesc(" [0, uint8, 0, 256],\n\t[1, fp32] ").size(), 2u);
}

// A bound must be a number to its end, so 1e is refused. The lone bound 2147483647 is refused
// although it fits an int itself: its high end would be 2147483648, one past the int range.
TEST(ToolParsers, BadDescriptionsEndTheProgram) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[0, int32]", "Lower and upper bounds not given\\."},
      {"[]", "No tensor index given\\."},
      {"[0]", "No data type given\\."},
      {"[0, fp16]", "Invalid data type fp16 in \\[0, fp16\\]: --descs takes fp32, bool, int32, int64 or uint8"},
      {"[a, fp32]", "Invalid tensor index a in \\[a, fp32\\]"},
      {"[0, fp32, 1e]", "Invalid bound 1e in \\[0, fp32, 1e\\]"},
      {"[0, int32, 1, two]", "Invalid bound two in"},
      {"[0, int32, 2147483647]", "Invalid bound 2147483647"},
      {"[0, fp32", "Unclosed bracket in \"\\[0, fp32\""},
      // Text outside the groups is no description the user meant to drop.
      {"no groups", "--descs=\"no groups\" holds \"no groups\" outside its bracketed groups"},
      {"[0, fp32]]", "--descs=\"\\[0, fp32\\]\\]\" holds \"\\]\" outside"},
      {"[0, fp32] [1, int32, 0, 4] x", "holds \"x\" outside its bracketed groups"},
  };
  for (const auto& c : cases) EXPECT_TOOL_FAILS(qy::parseDesc(c.text), c.message) << c.text;
}

// The --shapes flag: one shape per group, only blanks and commas between
// them; numbers without brackets read as no shape (the program names the
// expected form then).
TEST(ToolParsers, ShapesFlagTakesNothingBetweenItsGroups) {
  // Unlike parseShapes, which skips whatever stands outside the brackets, the flag's parser
  // refuses it. The trailing newline here counts as a blank and passes.
  EXPECT_EQ(qy::parseShapesFlag("[1,3,32,32], [2 4]\n"),
            (std::vector<std::vector<int>>{{1, 3, 32, 32}, {2, 4}}));
  EXPECT_TRUE(qy::parseShapesFlag("1,3,32,32").empty());
  EXPECT_TOOL_FAILS(qy::parseShapesFlag("[1,3,32,32]]"),
                    "--shapes=\"\\[1,3,32,32\\]\\]\" holds \"\\]\" outside its bracketed groups");
  // The quoted text runs up to the next bracket, so the blank after "then" is part of the message.
  EXPECT_TOOL_FAILS(qy::parseShapesFlag("[1,3] then [2]"), "holds \"then \" outside");
}

// The PyTorch program's syntax: no bool, and an integer range needs both bounds.
TEST(ToolParsers, TorchDescriptionSyntax) {
  // Group 1 gives only a low bound of 2, so its high end stays at the default 1. Parsing accepts
  // such a reversed range; it is genDataPairs that refuses an empty range when data is drawn.
  const qy::DescTable t =
      qy::parseDesc("[0, int64, -3, 9] [1, fp32, 2] [2, uint8, 0, 256]", qy::DescSyntax::kTorch);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.at(0).dtype, qy::kINT64);
  EXPECT_EQ(t.at(0).low.i, -3);
  EXPECT_EQ(t.at(0).high.i, 9);
  EXPECT_EQ(t.at(1).low.f, 2.0f);
  EXPECT_EQ(t.at(1).high.f, 1.0f);
  EXPECT_EQ(t.at(2).high.i, 256);
  // The default syntax would read this text as the range 3 to 4.
  EXPECT_TOOL_FAILS(qy::parseDesc("[0, int32, 3]", qy::DescSyntax::kTorch),
                    "Lower and upper bounds not given\\.");
  EXPECT_TOOL_FAILS(qy::parseDesc("[0, bool, 0, 2]", qy::DescSyntax::kTorch),
                    "Invalid data type bool");
  // The default syntax keeps both.
  EXPECT_EQ(qy::parseDesc("[0, bool, 1]").at(0).dtype, qy::kBOOL);
}

// With three inputs the valid indices are 0 to 2. parseDesc does not know the number of inputs and
// lets 3 and even -1 through, so the range check belongs to build_desc_list.
TEST(ToolParsers, DescriptorListDefaultsAndRejectsForeignIndices) {
  const std::vector<qy::Desc> list = qy::build_desc_list(qy::parseDesc("[1, int32, 3, 9]"), 3);
  ASSERT_EQ(list.size(), 3u);
  for (int i : {0, 2}) {
    EXPECT_EQ(list[i].dtype, qy::kFP32);
    EXPECT_EQ(list[i].low.f, 0.0f);
    EXPECT_EQ(list[i].high.f, 1.0f);
  }
  EXPECT_EQ(list[1].dtype, qy::kINT32);
  EXPECT_EQ(list[1].low.i, 3);
  EXPECT_EQ(list[1].high.i, 9);
  EXPECT_TOOL_FAILS(qy::build_desc_list(qy::parseDesc("[3, fp32]"), 3), "Tensor index 3 in descs");
  EXPECT_TOOL_FAILS(qy::build_desc_list(qy::parseDesc("[-1, fp32]"), 3),
                    "Tensor index -1 in descs");
}

std::string hex(const char* p, uint64_t n) {
  std::string s;
  // Two hex digits and the terminating null.
  char b[3];
  for (uint64_t i = 0; i < n; ++i) {
    // Without the cast a negative char would be sign-extended: byte 80 would print as ffffff80 and
    // be cut to ff by the three-byte buffer, so different bytes could compare equal.
    snprintf(b, sizeof(b), "%02x", static_cast<unsigned char>(p[i]));
    s += b;
  }
  return s;
}

// The shell's exit status is 0 only when the import succeeds. Each call starts a new Python.
bool has_numpy() { return system(QY_TEST_PYTHON " -c 'import numpy' >/dev/null 2>&1") == 0; }

// One hex line per input from the numpy transcription of libstdc++'s draws.
std::vector<std::string> oracle(unsigned seed, const std::vector<std::string>& specs) {
  // The specs reach the shell unquoted as separate words, so a spec must not hold blanks or
  // characters the shell treats specially.
  std::string cmd = std::string(QY_TEST_PYTHON " " QY_GEN_DATA_ORACLE " ") + std::to_string(seed);
  for (const std::string& s : specs) cmd += " " + s;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  // No lines come back when the pipe cannot be opened; the callers' check of the line count then
  // stops the test before it indexes the result.
  if (p == nullptr) return lines;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // pclose waits for the script and returns its exit status. A failure is recorded here, but the
  // lines read so far are still returned.
  EXPECT_EQ(pclose(p), 0) << cmd;
  size_t at = 0;
  // A final newline adds no empty line, because the position after it is already the end of the
  // text. If the last line has no newline, end is npos; substr then takes the rest and the loop
  // finishes.
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// The buffers of a NamedData are released by hand with delete[]. The pointers are left as they
// were, so the data must not be read afterwards.
void free_all(qy::NamedData& data) {
  for (auto& d : data) delete[] d.second.data;
}

// The whole run of a description text over shapes: the generator's state
// runs on from input to input, so every later input depends on the earlier.
TEST(ToolInputData, BytesMatchNumpyMt19937WithLibstdcxxDraws) {
  if (!has_numpy()) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  // The specs repeat descs and shapes by hand and must change with them. The count is the product
  // of the extents, so {2, 3, 5} gives 30 and the empty shape gives 1. In the second case input 0
  // has no description, so its spec is the default fp32 from 0 to 1.
  const struct {
    unsigned seed;
    const char* descs;
    Shapes shapes;
    std::vector<std::string> specs;  // oracle: type:low:high:count per input
  } cases[] = {
      {0,
       "[0, fp32, -1, 3], [1, int32, -100000, 7], [2, int64, -3, 2000000000], [3, uint8, 0, 256], "
       "[4, bool, 0, 2]",
       {{2, 3, 5}, {17}, {4, 4}, {3, 11}, {29}},
       {"fp32:-1:3:30", "int32:-100000:7:17", "int64:-3:2000000000:16", "uint8:0:256:33",
        "bool:0:2:29"}},
      {1234567,
       "[1, uint8, -6, 0], [2, int32, -2147483648, 2147483647]",
       {{64}, {40}, {50}},
       {"fp32:0:1:64", "uint8:-6:0:40", "int32:-2147483648:2147483647:50"}},
      {4294967295u,
       "[0, bool, 3, 9] [1, fp32, 10, 20]",
       {{5, 7}, {}},
       {"bool:3:9:35", "fp32:10:20:1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (size_t i = 0; i < c.shapes.size(); ++i) names.push_back("in" + std::to_string(i));
    const std::vector<qy::Desc> descs =
        qy::build_desc_list(qy::parseDesc(c.descs), c.shapes.size());
    qy::NamedData got = qy::genDataPairs(names, c.shapes, descs, c.seed);
    // One run of the script covers all inputs of a case, since its generator must also carry on
    // from one input to the next.
    const std::vector<std::string> want = oracle(c.seed, c.specs);
    ASSERT_EQ(got.size(), names.size());
    // Both sizes are checked with ASSERT because the loop below indexes got and want by the same
    // i.
    ASSERT_EQ(want.size(), names.size()) << c.descs;
    for (size_t i = 0; i < got.size(); ++i) {
      const qy::Data& d = got[i].second;
      EXPECT_EQ(got[i].first, names[i]);
      EXPECT_EQ(d.shape, c.shapes[i]);
      EXPECT_EQ(d.dtype, descs[i].dtype);
      // Comparing bytes leaves floats no tolerance: a single differing bit fails.
      EXPECT_EQ(hex(d.data, d.size), want[i]) << c.descs << " input " << i;
    }
    free_all(got);
  }
}

// A float64 input (a framework's double feed) draws doubles over the
// description's float bounds, in the stream's order with the other inputs.
TEST(ToolInputData, Float64InputsDrawDoublesLikeTheOthers) {
  if (!has_numpy()) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  // The last case has equal bounds: a float range of 10 to 10 is accepted and yields 10s, whereas
  // an integer range with equal bounds is refused as empty.
  const struct {
    unsigned seed;
    float low, high;
    Shapes shapes;
    std::vector<std::string> specs;
  } cases[] = {
      {0, 0.0f, 1.0f, {{2, 3}, {5}}, {"fp64:0:1:6", "fp32:0:1:5"}},
      {77, -2.5f, 7.0f, {{17}, {3}}, {"fp64:-2.5:7:17", "fp32:0:1:3"}},
      {4294967295u, 10.0f, 10.0f, {{4}, {1}}, {"fp64:10:10:4", "fp32:0:1:1"}},
  };
  for (const auto& c : cases) {
    // The descriptions are built directly because --descs has no name for float64. descs[1] stays
    // as constructed, which is fp32 from 0 to 1, as the second spec says.
    std::vector<qy::Desc> descs(2);
    descs[0].dtype = qy::kFP64;
    descs[0].low.f = c.low;
    descs[0].high.f = c.high;
    qy::NamedData got = qy::genDataPairs({"d", "f"}, c.shapes, descs, c.seed);
    const std::vector<std::string> want = oracle(c.seed, c.specs);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(got[0].second.dtype, qy::kFP64);
    // Eight bytes an element, for shapes of one or two dimensions: {2, 3} gives 48 and {17} gives
    // 136.
    EXPECT_EQ(got[0].second.size, 8u * c.shapes[0][0] * (c.shapes[0].size() > 1 ? c.shapes[0][1] : 1));
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(hex(got[i].second.data, got[i].second.size), want[i]) << c.seed << " input " << i;
    free_all(got);
  }
  // For floats a range is empty only when high lies below low, as 1 does below 2 here.
  qy::Desc empty;
  empty.dtype = qy::kFP64;
  empty.low.f = 2.0f;
  empty.high.f = 1.0f;
  EXPECT_TOOL_FAILS(qy::genDataPairs({"x"}, {{1}}, {empty}, 0), "Empty value range .* of input x");
  qy::Desc other;
  other.dtype = static_cast<qy::Dtype>(9);
  EXPECT_TOOL_FAILS(qy::genDataPairs({"x"}, {{1}}, {other}, 0),
                    "Invalid data type 9 of input x");
}

// Each integer or bool description has one bound, so its range holds a single value and the
// expected contents do not depend on the seed: [0, int32, 5] draws from 5 up to but not including
// 6.
TEST(ToolInputData, DegenerateRangesAndShapes) {
  const Shapes shapes = {{2, 3}, {0, 4}, {}, {6}};
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  const std::vector<qy::Desc> descs = qy::build_desc_list(
      qy::parseDesc("[0, int32, 5] [1, fp32] [2, uint8, 0] [3, bool, 1]"), shapes.size());
  qy::NamedData got = qy::genDataPairs(names, shapes, descs, 7);
  ASSERT_EQ(got.size(), 4u);
  const auto* i32 = reinterpret_cast<const int32_t*>(got[0].second.data);
  // 2 x 3 elements of 4 bytes each.
  EXPECT_EQ(got[0].second.size, 24u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(i32[k], 5);
  EXPECT_EQ(got[1].second.size, 0u) << "a zero extent gives a zero-byte buffer";
  EXPECT_EQ(got[2].second.size, 1u) << "an empty shape is one element";
  EXPECT_EQ(got[2].second.data[0], 0);
  EXPECT_EQ(got[3].second.size, 6u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(got[3].second.data[k], 1);
  free_all(got);
}

TEST(ToolInputData, SameInputsSameBytesAndEarlierInputsShiftLaterOnes) {
  const std::vector<std::string> names = {"a", "b"};
  // Default descriptions: both inputs are fp32 from 0 to 1.
  const std::vector<qy::Desc> descs(2);
  auto run = [&](const Shapes& shapes) {
    qy::NamedData d = qy::genDataPairs(names, shapes, descs, 42);
    // The text is taken before free_all releases the buffer it is made from.
    const std::string second = hex(d[1].second.data, d[1].second.size);
    free_all(d);
    return second;
  };
  // Equal results from two calls show that each call starts its generator from the seed and keeps
  // no state from the call before.
  EXPECT_EQ(run({{3}, {4}}), run({{3}, {4}}));
  // The second input has shape {4} both times. Only the first one's size changes, from 3 elements
  // to 2, so the second starts at another place in the stream.
  EXPECT_NE(run({{3}, {4}}), run({{2}, {4}}));
}

TEST(ToolInputData, RefusedDescriptionsAndShapes) {
  // Takes the same path as the programs' flag: text to table, table to a list for one input, list
  // to data. The texts below all parse, so the refusal comes from genDataPairs.
  auto gen = [](const char* text, std::vector<int> shape) {
    qy::genDataPairs({"x"}, {shape}, qy::build_desc_list(qy::parseDesc(text), 1), 0);
  };
  // The high bound is exclusive, so [5, 5) holds nothing. For uint8 it may be at most 256, which
  // is why 200 to 300 is refused though high is above low. The four extents of 65536 multiply to 2
  // to the power 64, which wraps to 0 in 64 bits, so the size has to be checked for overflow and
  // not just computed.
  const struct {
    const char* descs;
    std::vector<int> shape;
    const char* message;
  } cases[] = {
      {"[0, int32, 5, 5]", {2}, "Empty value range \\[5, 5\\) of input x"
       ": --descs gives \\[index, type, low, high\\] with high above low, within the type's values"},
      {"[0, int64, 3, -3]", {2}, "Empty value range \\[3, -3\\) of input x"
       ": --descs gives \\[index, type, low, high\\] with high above low, within the type's values"},
      {"[0, uint8, 200, 300]", {2}, "Empty value range \\[200, 300\\) of input x"
       ": --descs gives \\[index, type, low, high\\] with high above low, within the type's values"},
      {"[0, fp32, 2, 1]", {2}, "Empty value range .* of input x"
       ": --descs gives \\[index, type, low, high\\] with high above low, within the type's values"},
      {"[0, fp32]", {2, -1}, "Negative dimension -1 in the shape of input x"},
      {"[0, fp32]", {65536, 65536, 65536, 65536}, "Shape of input x is too large"},
  };
  for (const auto& c : cases) EXPECT_TOOL_FAILS(gen(c.descs, c.shape), c.message) << c.descs;

  // Two names but one shape: the lists are matched by position, so the second input would have no
  // shape to read.
  EXPECT_TOOL_FAILS(qy::genDataPairs({"x", "y"}, {{1}}, {qy::Desc(), qy::Desc()}, 0),
                    "Fewer shapes or descriptions than inputs");
}

// The compile programs' --shapes: no input dimension below 1, named by the
// input (or its index past the names) and the value.
TEST(ToolInputData, CompileShapesNeedEveryDimensionAtLeastOne) {
  // This call has to return normally. The empty shape has no dimension that could be below 1, and
  // a shape past the end of the names is no error in itself.
  qy::checkInputShapes({"x", "y"}, {{1, 3, 8, 8}, {}, {5}});  // a scalar and a nameless input
  // Shapes ahead of the bad one are valid, so the message must pick out the right input: in the
  // last case that is the third shape, which has no name and is reported by its index 2.
  const struct {
    std::vector<std::vector<int>> shapes;
    const char* message;
  } cases[] = {
      {{{1, 3, 0, 8}}, "The shape \\[1,3,0,8\\] of input x has the dimension 0: every "
                       "dimension of an input must be at least 1\\."},
      {{{1}, {2, -4}}, "The shape \\[2,-4\\] of input y has the dimension -4"},
      {{{1}, {1}, {0}}, "The shape \\[0\\] of input 2 has the dimension 0"},
  };
  for (const auto& c : cases)
    EXPECT_TOOL_FAILS(qy::checkInputShapes({"x", "y"}, c.shapes), c.message) << c.message;
}

}  // namespace
