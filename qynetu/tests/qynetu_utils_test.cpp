// Names of types, option parsers, blob dumps and seeded random data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using namespace qynetu;
using ::testing::ExitedWithCode;

// Each enum value is cast from the table index, so the order of `words` and `widths` is the
// numeric order of the data types: 0 is "fp32", 1 is "fp16", 7 is "u32". Reordering a table row
// without the enum breaks the test. The refusals run in child processes, since the function under
// test ends its process.
TEST(QynetuNames, TypeWordsRolesOpsAndWidths) {
  const char* words[] = {"fp32", "fp16", "i8", "u8", "i16", "u16", "i32", "u32"};
  // A width of 0 marks fp16, for which get_blob_type_len has no answer and exits; the loop skips
  // it and the exit is checked further down.
  const int widths[] = {4, 0, 1, 1, 2, 2, 4, 4};
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(get_dtype_string(static_cast<jfw::blob_data_type>(t)), words[t]);
    if (widths[t]) {
      EXPECT_EQ(get_blob_type_len(static_cast<jfw::blob_data_type>(t)), widths[t]) << t;
    }
  }
  EXPECT_EQ(get_blob_type_string(jfw::BLOB_NEURON_FLOW), "BLOB_NEURON_FLOW");
  EXPECT_EQ(get_blob_type_string(jfw::BLOB_UNKNOWN), "BLOB_UNKNOWN");
  EXPECT_EQ(get_binary_op_string(qycompiler::MIN), "MIN");
  EXPECT_EQ(get_binary_op_string(qycompiler::FLOOR_DIV), "FLOOR_DIV");
  EXPECT_EQ(int2hex_string(255), "ff");
  // Negative numbers are printed as their 32-bit two's complement pattern, without a minus sign or
  // a "0x" prefix.
  EXPECT_EQ(int2hex_string(-1), "ffffffff");
  EXPECT_EQ(int2hex_string(0), "0");
  EXPECT_EQ(get_shape_string({1, 3, 224, 224}, "[", "]"), "[1,3,224,224]");
  EXPECT_EQ(get_shape_string({}, "(", ")"), "()");
  EXPECT_EXIT(get_binary_op_string(static_cast<qycompiler::QyBinaryType>(5)), ExitedWithCode(255),
              "not supported op5");
  EXPECT_EXIT(get_blob_type_len(jfw::DTYPE_FP16), ExitedWithCode(255), "Not supported data type 1");
  EXPECT_EXIT(get_dtype_string(static_cast<jfw::blob_data_type>(8)), ExitedWithCode(255),
              "Unsupported dtype: 8");
  EXPECT_EXIT(get_blob_type_string(static_cast<jfw::blob_type>(12)), ExitedWithCode(255),
              "Unsupported blob type: 12");
}

TEST(QynetuParsers, ShapesExtractAndPieces) {
  using Shapes = std::vector<std::vector<int>>;
  EXPECT_EQ(parse_input_shapes("[1,3,224,224],[2,100]"), (Shapes{{1, 3, 224, 224}, {2, 100}}));
  // Only the text within brackets counts; "x" and " y" around the groups are passed over.
  EXPECT_EQ(parse_input_shapes("x[4] y[5,6]"), (Shapes{{4}, {5, 6}}));
  // Empty brackets give one shape holding a single 0, not a shape of rank 0, and an empty place
  // between commas reads as 0 too. Only a text without groups gives an empty list.
  EXPECT_EQ(parse_input_shapes("[]"), (Shapes{{0}}));
  EXPECT_EQ(parse_input_shapes("[1,,2]"), (Shapes{{1, 0, 2}}));
  EXPECT_EQ(parse_input_shapes("[2147483647]"), (Shapes{{2147483647}}));
  EXPECT_TRUE(parse_input_shapes("").empty());
  // Bad texts: one line each and status 255.
  const struct {
    const char* text;
    const char* line;
  } bad[] = {{"[1,3", "I can't breathe: invalid shapes \\[1,3"},
             {"[1,x]", "invalid shapes \\[1,x\\] \\(unexpected 'x'\\)"},
             // A minus sign is refused, not passed over ([1,-3] read as [1,3]).
             {"[1,-3]", "invalid shapes \\[1,-3\\] \\(unexpected '-'\\)"},
             {"[12345678901]", "dimension 12345678901 does not fit"},
             {"[2147483648]", "dimension 2147483648 does not fit"}};
  // The expected lines are regular expressions searched for in the child's error output, hence the
  // escaped brackets. 2147483648 is one more than the largest int, which the test above accepts.
  for (const auto& c : bad)
    EXPECT_EXIT(parse_input_shapes(c.text), ExitedWithCode(255), c.line) << c.text;

  int start = 0, stop = 0;
  parse_extract_string("5", start, stop);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(stop, 5);
  // A single number sets both ends; with two, -1 is taken as an ordinary second value. The empty
  // text must write -1 over the 2 left in `start` by this call.
  parse_extract_string("2,-1", start, stop);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(stop, -1);
  parse_extract_string("", start, stop);
  EXPECT_EQ(start, -1);
  std::string proto, weight;
  // The ".prototxt" ending is cut before the layer range is appended. A path with another ending
  // keeps it, so "m/a.txt" becomes "m/a.txt__extract_-1_2.prototxt".
  get_extract_model_paths("models/net.prototxt", 3, 7, proto, weight);
  EXPECT_EQ(proto, "models/net__extract_3_7.prototxt");
  EXPECT_EQ(weight, "models/net__extract_3_7.int8jmodel");
  get_extract_model_paths("m/a.txt", -1, 2, proto, weight);
  EXPECT_EQ(proto, "m/a.txt__extract_-1_2.prototxt");
  // Empty pieces are dropped here, unlike in parse_input_shapes, where they become 0. parseBrace
  // returns what stands in each pair of brackets and leaves the commas in it alone.
  EXPECT_EQ(parse_multiple_substrs("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_multiple_substrs("", ',').empty());
  EXPECT_EQ(parseBrace("x[a]y[b,c]z"), (std::vector<std::string>{"a", "b,c"}));
}

TEST(QynetuParsers, InputDescriptions) {
  // The result is keyed by the tensor index written in the group, not by its position. Bounds that
  // are not given stay NaN, which gen_random_data takes as a request for the type's whole range.
  const auto descs = parseDesc("[0,fp32,-1,1][1, uint8]");
  ASSERT_EQ(descs.size(), 2u);
  EXPECT_EQ(descs.at(0).dtype, jfw::DTYPE_FP32);
  EXPECT_EQ(descs.at(0).low, -1.0f);
  EXPECT_EQ(descs.at(0).high, 1.0f);
  EXPECT_EQ(descs.at(1).dtype, jfw::DTYPE_UINT8);
  EXPECT_TRUE(std::isnan(descs.at(1).low) && std::isnan(descs.at(1).high));
  // When two groups name the same tensor, the later one wins.
  EXPECT_EQ(parseDesc("[0,int8][0,int16,1]").at(0).dtype, jfw::DTYPE_INT16);
  // What the program's own check refuses before any work, this reading
  // takes as it reads it: a sign, an infinite or crossed bound, items past
  // the fourth, text between the groups.
  const auto loose = parseDesc("x[+3, int32, -inf, 2] y [1,uint16,9,1,7]");
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_EQ(loose.at(3).dtype, jfw::DTYPE_INT32);
  EXPECT_EQ(loose.at(3).low, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(loose.at(3).high, 2.0f);
  EXPECT_EQ(loose.at(1).low, 9.0f);
  EXPECT_EQ(loose.at(1).high, 1.0f);
  EXPECT_TRUE(std::isnan(parseDesc("[2,int8,0.5]").at(2).high));
  // In the last row the brackets are checked before the types: "[0,fp16][1" is reported as
  // unbalanced although its fp16 would be refused as well. 4294967296 is 2 to the power 32, which
  // would turn into index 0 if it were cut to 32 bits.
  const struct {
    const char* text;
    const char* line;
  } bad[] = {{"[0,fp16]", "Invalid data type fp16 in \\[0,fp16\\]: --descs takes fp32, int16, int32, int8, uint16, uint32 or uint8"},
             {"[]", "No tensor index given."},
             {"[3]", "No data type given."},
             {"[x,int8]", "Invalid tensor index x"},
             {"[-1,int8]", "Invalid tensor index -1"},
             {"[0,int8,a]", "Invalid bound a"},
             {"[0,int8,1,2b]", "Invalid bound 2b"},
             {"[4294967296,int8]", "Invalid tensor index"},
             {"[0,fp16][1", "Unbalanced brackets in \\[0,fp16\\]\\[1"}};
  // The messages go to standard output (sent to the checked stream here).
  for (const auto& c : bad) {
    EXPECT_EXIT(
        {
          dup2(2, 1);
          parseDesc(c.text);
        },
        ExitedWithCode(255), c.line)
        << c.text;
  }
}

TEST(QynetuDump, BlobTextLayoutAndNumbering) {
  // The first dump of a process is number 1 (a re-executed child starts afresh).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The counter of dumps lives as long as the process, so number 1 can be expected only in a
  // re-executed child; a forked one would inherit the count of earlier dumps. Status 2 means the
  // folder could not be entered, 1 that the file is missing or empty.
  EXPECT_EXIT(
      {
        const std::string fresh = qynetu_test::scratch_dir("dump_first");
        if (chdir(fresh.c_str()) != 0) std::exit(2);
        jfw::Blob<float> first({2, 3});
        first.set_blob_name("conv1/out");
        first.set_blob_dtype(jfw::DTYPE_INT8);
        dump_blob(&first, "./ref_dump");
        std::exit(qynetu_test::read_file("./ref_dump/1_i8_conv1_out.dat").empty() ? 1 : 0);
      },
      ExitedWithCode(0), "");
  // The flag outlasts this test, so the style is set back for the death tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");

  const std::string dir = qynetu_test::scratch_dir("dump");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  jfw::Blob<float> blob({2, 3});
  blob.set_blob_name("conv1/out");
  blob.set_blob_dtype(jfw::DTYPE_INT8);
  for (int i = 0; i < 6; ++i) blob.mutable_cpu_int8_data()[i] = static_cast<signed char>(i + 1);
  EXPECT_EQ(dump_blob(&blob, "./ref_dump"), 0);
  // The number is looked up instead of assumed, because dumps made earlier in this process have
  // already moved the counter.
  const int n = qynetu_test::dump_number("./ref_dump", "i8_conv1_out.dat");
  ASSERT_GT(n, 0);
  std::string text =
      qynetu_test::read_file("./ref_dump/" + std::to_string(n) + "_i8_conv1_out.dat");
  // The header line holds the address of the blob's data, so the expected text can only be built
  // at run time.
  std::ostringstream addr;
  addr << static_cast<const void*>(blob.cpu_data<char>());
  std::string expect = "i8, shape=[2,3], addr=" + addr.str() + "\n";
  // This `n` is the batch index and hides the file number, which is used again after the loop.
  // Values are 1 to 6 in memory order: n=1, c=2 expects 1*3+2+1 = 6. An extra blank line closes
  // each batch.
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 3; ++c)
      expect += "N=" + std::to_string(n) + ", C=" + std::to_string(c) + "\n   " +
                std::to_string(n * 3 + c + 1) + " \n\n";
    expect += "\n";
  }
  EXPECT_EQ(text, expect);
  struct stat st;
  ASSERT_EQ(stat("./ref_dump", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second blob of the same name gets the next number; rank 6 is viewed as NCHW.
  jfw::Blob<float> big({1, 2, 3, 4, 5, 6});
  big.set_blob_name("conv1/out");
  big.set_blob_dtype(jfw::DTYPE_UINT16);
  dump_blob(&big, "./ref_dump");
  EXPECT_EQ(qynetu_test::dump_number("./ref_dump", "u16_conv1_out.dat"), n + 1);
  text = qynetu_test::read_file("./ref_dump/" + std::to_string(n + 1) + "_u16_conv1_out.dat");
  EXPECT_NE(text.find("\nrank > 4, reshape to rank 4: NCHW=[1,2,3,120]\n"), std::string::npos);
  // A name with line breaks: they become "_" as "/" does, so that a listing
  // of the folder shows one name a file.
  jfw::Blob<float> broken({1});
  broken.set_blob_name("a\nb\rc/d");
  broken.set_blob_dtype(jfw::DTYPE_INT8);
  dump_blob(&broken, "./ref_dump");
  EXPECT_GT(qynetu_test::dump_number("./ref_dump", "i8_a_b_c_d.dat"), n + 1);
  jfw::Blob<float> half({1});
  half.set_blob_name("h");
  half.set_blob_dtype(jfw::DTYPE_FP16);
  EXPECT_EXIT(dump_blob(&half, "./ref_dump"), ExitedWithCode(255), "not supported data type!");
}

TEST(QynetuRandom, SeededDataRangesAndChecks) {
  const float nan = std::nanf("");
  std::vector<int8_t> a(1000), b(1000);
  // With the same seed the bytes must repeat exactly, and with another seed they must differ.
  gen_random_data(a.data(), 1000, jfw::DTYPE_INT8, 7, nan, nan);
  gen_random_data(b.data(), 1000, jfw::DTYPE_INT8, 7, nan, nan);
  EXPECT_EQ(a, b);
  gen_random_data(b.data(), 1000, jfw::DTYPE_INT8, 8, nan, nan);
  EXPECT_NE(a, b);
  // NaN in one bound gives the type's whole range.
  std::vector<uint8_t> u(4000);
  gen_random_data(u.data(), 4000, jfw::DTYPE_UINT8, 1, nan, 5);
  EXPECT_GT(*std::max_element(u.begin(), u.end()), 200);
  // A bound beyond the type is held at its end, never wrapped.
  gen_random_data(u.data(), 4000, jfw::DTYPE_UINT8, 1, 250, 256);
  EXPECT_EQ(*std::min_element(u.begin(), u.end()), 250);
  EXPECT_EQ(*std::max_element(u.begin(), u.end()), 255);
  std::vector<float> f(1000);
  gen_random_data(f.data(), 1000, jfw::DTYPE_FP32, 3, nan, nan);
  // Without bounds, floats lie in [-1, 1) with the upper end excluded; the integer range below
  // includes both ends.
  for (float v : f) ASSERT_TRUE(v >= -1.0f && v < 1.0f);
  std::vector<int32_t> i32(100);
  gen_random_data(i32.data(), 100, jfw::DTYPE_INT32, 3, 1, 16);
  for (int v : i32) ASSERT_TRUE(v >= 1 && v <= 16);
  // A count of zero is accepted together with a null pointer.
  gen_random_data(nullptr, 0, jfw::DTYPE_INT16, 3, nan, nan);
  // Bounds are converted to the integer type before they are compared, dropping the fraction: 10.7
  // becomes 10 and -3.2 becomes -3, as the message shows.
  EXPECT_EXIT(gen_random_data(a.data(), 10, jfw::DTYPE_INT8, 1, 10.7f, -3.2f), ExitedWithCode(255),
              "Check failed: i8_min <= i8_max \\(10 vs. -3\\)");
  EXPECT_EXIT(gen_random_data(a.data(), 10, jfw::DTYPE_FP16, 1, nan, nan), ExitedWithCode(255),
              "not supported data type:1");
}

TEST(QynetuRandom, ShapesFactorsAndSizes) {
  // A fixed seed for rand() keeps shapes drawn from it the same from run to run.
  srand(5);
  for (int k = 0; k < 50; ++k) {
    const auto s = gen_random_shape(4, 4, 32, 256, 4096, 2147483647u);
    ASSERT_EQ(s.size(), 4u);
    std::vector<int> copy = s;
    ASSERT_LT(get_tensor_size(copy), 2147483647u);
  }
  for (int k = 0; k < 20; ++k) {
    const auto pair = gen_broadcast_binary_shapes(1, 1, true);
    ASSERT_EQ(pair[0], std::vector<int>{1});
    ASSERT_EQ(pair[1].size(), 1u);
  }
  EXPECT_EXIT(gen_random_shape(3, 2, 1, 1, 1, 100), ExitedWithCode(255),
              "min_rank should <= max_rank");
  EXPECT_EXIT(gen_random_shape(1, 9, 1, 1, 1, 100), ExitedWithCode(255),
              "rank must be less than MAX_RANK=8");
  int e[7], cof = 0;
  // 360 = 2^3 * 3^2 * 5 gives the exponents 3, 2, 1 and a cofactor of 1. For -12 = -(2^2 * 3) the
  // sign goes to the cofactor, which becomes -1.
  simple_factorize(360, e, &cof);
  EXPECT_EQ(std::vector<int>(e, e + 7), (std::vector<int>{3, 2, 1, 0, 0, 0, 0}));
  EXPECT_EQ(cof, 1);
  simple_factorize(-12, e, &cof);
  EXPECT_EQ(std::vector<int>(e, e + 7), (std::vector<int>{2, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cof, -1);
  std::vector<int> empty, zero{2, 0, 3};
  // The empty product is 1, so a shape of rank 0 counts one element, while a single zero dimension
  // makes the size 0.
  EXPECT_EQ(get_tensor_size(empty), 1u);
  EXPECT_EQ(get_tensor_size(zero), 0u);
}

}  // namespace
