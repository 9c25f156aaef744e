// Host transpose: numpy.transpose for every element width and random axis
// orders of up to 8 axes, bit-exact moves of 16-bit floats, and refusal of
// orders that are not permutations.
#include "permute_core.h"

#include <gtest/gtest.h>

#include <cstring>

#include "half_types.h"
#include "numerics_oracle.h"
#include "qylang_test_util.h"

using namespace qylang;

namespace {

// Both sides are narrowed from 64 bits to W in the same way, so the comparison covers just the
// bits of that width. A failed ASSERT here leaves this helper alone: the caller goes on to check
// the tensor form of the same record.
template <typename W>
void check_typed(const std::vector<long long>& in, const std::vector<long long>& out,
                 std::vector<int>& order, const std::vector<int>& in_shape,
                 const std::vector<int>& out_shape) {
  std::vector<W> src(in.begin(), in.end()), dst(in.size(), 0);
  compute_permute<W>(src.data(), dst.data(), static_cast<int64>(src.size()), order, in_shape.data(),
                     out_shape.data());
  ASSERT_EQ(std::vector<W>(out.begin(), out.end()), dst);
}

// Each record is run twice, through the raw pointer form and through the tensor form once per data
// type of its width, against the same expected output.
TEST(PermuteCore, MatchesNumpyTransposeForEveryWidth) {
  NUMTEST_TABLE(table, "permute.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  // The tensor form by the data types that share each width.
  const std::vector<DataType> types_of_width[9] = {
      {}, {INT8, UINT8}, {FLOAT16, BF16, INT16, UINT16}, {}, {FLOAT32, INT32, UINT32}, {}, {},
      {}, {DOUBLE}};
  int cases = 0;
  // A record takes three lines: header, input elements, output elements. The bound on i + 2 keeps
  // a cut-off last record from being read past the end.
  for (size_t i = 0; i + 2 < lines.size(); i += 3) {
    // After a two-character tag the header holds width, axis count n, n input extents and n order
    // entries.
    const std::vector<long long> head = numtest::ints_of(lines[i].substr(2));
    const int width = static_cast<int>(head[0]);
    const int n = static_cast<int>(head[1]);
    std::vector<int> in_shape(head.begin() + 2, head.begin() + 2 + n);
    std::vector<int> order(head.begin() + 2 + n, head.begin() + 2 + 2 * n);
    std::vector<int> out_shape(n);
    // Output axis k is input axis order[k], so shape {2,3,4} with order {2,0,1} gives {4,2,3}.
    for (int k = 0; k < n; ++k) out_shape[k] = in_shape[order[k]];
    const std::vector<long long> in = numtest::ints_of(lines[i + 1]);
    const std::vector<long long> out = numtest::ints_of(lines[i + 2]);
    SCOPED_TRACE(lines[i]);
    // An integer type of the right size serves for each width, since a transpose moves elements
    // without interpreting them.
    switch (width) {
      case 1:
        check_typed<char>(in, out, order, in_shape, out_shape);
        break;
      case 2:
        check_typed<short>(in, out, order, in_shape, out_shape);
        break;
      case 4:
        check_typed<int>(in, out, order, in_shape, out_shape);
        break;
      default:
        check_typed<uint64_t>(in, out, order, in_shape, out_shape);
        break;
    }
    for (DataType type : types_of_width[width]) {
      Tensor ti(type, in_shape), to(type, out_shape);
      char* src = static_cast<char*>(ti.get_memdata()->data());
      // Copies the low width bytes of each 64-bit value, which come first on a little-endian host.
      // Floating types thus receive raw bit patterns, with no conversion.
      for (size_t e = 0; e < in.size(); ++e) std::memcpy(src + e * width, &in[e], width);
      compute_permute(ti, to, order);
      const char* dst = static_cast<const char*>(to.get_memdata()->data());
      for (size_t e = 0; e < out.size(); ++e) {
        long long got = 0;
        std::memcpy(&got, dst + e * width, width);
        // got is zero-extended, so a negative expectation must lose its upper bits: -1 at width 1
        // becomes 255. Width 8 has its own mask because shifting by 64 is undefined.
        const long long mask = width == 8 ? -1LL : (1LL << (8 * width)) - 1;
        ASSERT_EQ(got, out[e] & mask) << "type " << type << " at " << e;
      }
    }
    ++cases;
  }
  // Without the count of 64 records, an empty or shortened table would pass unnoticed.
  EXPECT_EQ(cases, 4 * 8 * 2);
}

// For order {2,0,1}, output [a][b][c] is input [b][c][a] at offset 12b + 4c + a, so a = 0 yields
// 0, 4, 8, 12, 16, 20.
TEST(PermuteCore, HandExamplesAndHalfTypes) {
  std::vector<int> in_shape{2, 3, 4};
  std::vector<float> data(24);
  for (int i = 0; i < 24; ++i) data[i] = static_cast<float>(i);
  const struct {
    std::vector<int> order;
    std::vector<float> out;
  } cases[] = {
      {{2, 0, 1},
       {0, 4, 8, 12, 16, 20, 1, 5, 9, 13, 17, 21, 2, 6, 10, 14, 18, 22, 3, 7, 11, 15, 19, 23}},
      {{0, 2, 1},
       {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 16, 20, 13, 17, 21, 14, 18, 22, 15, 19, 23}},
      {{0, 1, 2}, data},
  };
  // Taken by value so that c.order is a non-const vector while the table stays const.
  for (auto c : cases) {
    std::vector<int> out_shape{in_shape[c.order[0]], in_shape[c.order[1]], in_shape[c.order[2]]};
    // -1 does not occur in the input, so an element left unwritten shows up.
    std::vector<float> out(24, -1);
    compute_permute<float>(data.data(), out.data(), 24, c.order, in_shape.data(), out_shape.data());
    EXPECT_EQ(out, c.out);
  }
  // fp16 and bf16 NaN payloads and signed zeros move unchanged.
  std::vector<fp16> h{fp16_from_bits(0x7E01), fp16_from_bits(0x8000), fp16_from_bits(0xFC03),
                      fp16_from_bits(0x0001), fp16_from_bits(0x7D00), fp16_from_bits(0x3C00)};
  std::vector<fp16> ht(6);
  std::vector<int> order{1, 0};
  const int s23[2] = {2, 3}, s32[2] = {3, 2};
  compute_permute<fp16>(h.data(), ht.data(), 6, order, s23, s32);
  // Entry i comes from h[(i % 2) * 3 + i / 2]. Bits are compared because a NaN never equals
  // itself; 0x7D00 and 0xFC03 are signalling NaNs, which a detour through float arithmetic could
  // alter.
  const uint16_t want[6] = {0x7E01, 0x0001, 0x8000, 0x7D00, 0xFC03, 0x3C00};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ht[i].get_bits(), want[i]) << i;
  std::vector<bf16> b{bf16_from_bits(0xFFC1), bf16_from_bits(0x8000)};
  std::vector<bf16> bt(2);
  std::vector<int> swap{1, 0};
  const int s12[2] = {1, 2}, s21[2] = {2, 1};
  compute_permute<bf16>(b.data(), bt.data(), 2, swap, s12, s21);
  EXPECT_EQ(bt[0].get_bits(), 0xFFC1);
  EXPECT_EQ(bt[1].get_bits(), 0x8000);
}

// A refusal ends the process with status 255, so each body runs in a child. The cases are a
// repeated axis, an axis beyond the last, an order shorter than the tensor's axis count, and a
// negative axis.
TEST(PermuteCore, RefusesOrdersThatAreNotPermutations) {
  struct Case {
    std::function<void()> body;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[] {
         std::vector<int> order{0, 0};
         int in[2] = {1, 2}, shape[2] = {2, 2};
         int a[4] = {0}, b[4] = {0};
         compute_permute<int>(a, b, 4, order, shape, in);
       },
       "Permute order [0,0] is not a permutation of its 2 axes\n"},
      {[] {
         Tensor x(FLOAT32, 2, 3, 4), y(FLOAT32, 3, 4, 2);
         std::vector<int> wrong{0, 3, 1};
         compute_permute(x, y, wrong);
       },
       "Permute order [0,3,1] is not a permutation of its 3 axes\n"},
      {[] {
         Tensor x(INT8, 2, 3, 4), y(INT8, 3, 4, 2);
         std::vector<int> short_order{1, 0};
         compute_permute(x, y, short_order);
       },
       "Check static_cast<int>(order.size()) == tensor_i.num_axes(), but (2 vs. 3)\n"},
      {[] {
         std::vector<int> order{-1};
         short a = 0, b = 0;
         int shape = 1;
         compute_permute<short>(&a, &b, 1, order, &shape, &shape);
       },
       "Permute order [-1] is not a permutation of its 1 axes\n"},
  };
  for (const Case& c : cases) {
    const qytest::ChildRun run = qytest::run_child(c.body);
    EXPECT_EQ(run.status, 255) << c.line;
    EXPECT_EQ(qytest::report_line(run.out), qytest::error_prefix() + c.line);
  }
  // The order is valid here, so the failure comes from the data type. Standard error is joined to
  // the capture, and the message is searched for as a substring, in its exact spelling.
  const qytest::ChildRun unknown = qytest::run_child(
      [] {
        Tensor x(UNKNOW_TYPE, 2), y(UNKNOW_TYPE, 2);
        std::vector<int> order{0};
        compute_permute(x, y, order);
      },
      true);
  EXPECT_EQ(unknown.status, 255);
  EXPECT_NE(unknown.out.find("Unknwon dtype in permute."), std::string::npos) << unknown.out;
}

}  // namespace
