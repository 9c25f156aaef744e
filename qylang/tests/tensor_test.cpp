// Tensors, memory and scalars of the graph language.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "qylang.h"
#include "qylang_test_util.h"

using namespace qylang;
using qytest::ChildRun;
using qytest::error_prefix;
using qytest::report_line;
using qytest::run_child;

namespace {

// Checks how tensors and scalars name, shape, store, convert, print and move their values, and
// which calls they refuse. Results that a call returns are compared directly. Printed text, and
// calls that end the process, go through run_child, whose status and captured output are then
// compared. The name counter Tensor::id is shared by all tensors, so this first test sets it
// inside the child. Named tensors take no number, which makes b tensor1, and 4294967295 is
// skipped, so tensor0 follows tensor4294967294.
TEST(QylangTensor, AutomaticNamesCountAndWrapBefore4294967295) {
  ChildRun run = run_child([] {
    Tensor::id = 0;
    Tensor a;
    Tensor x("x", FLOAT32, 2);
    Tensor b(INT8, 3);
    Tensor::id = 4294967293u;
    Tensor c, d, e;
    printf("%s %s %s %s %s %s", a.name().c_str(), x.name().c_str(), b.name().c_str(),
           c.name().c_str(), d.name().c_str(), e.name().c_str());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tensor0 x tensor1 tensor4294967293 tensor4294967294 tensor0");
}

// Shapes given as separate integers end at the first value that is zero or negative, so (2, 0, 4)
// becomes {2} with 2 elements and (0, 5) becomes {} with 1. A vector or braced list keeps its
// zeros, so the same 2, 0, 4 gives three axes and a count of 0.
TEST(QylangTensor, EightIntegerShapeRule) {
  struct Case {
    Tensor tensor;
    std::vector<int> shape;
    long long count;
  };
  Case cases[] = {
      {Tensor(INT8, 2, 3), {2, 3}, 6},
      {Tensor(INT8), {}, 1},
      {Tensor(INT8, 0, 5), {}, 1},
      {Tensor(FLOAT32, 2, 0, 4), {2}, 2},
      {Tensor(FLOAT32, 2, -1, 4), {2}, 2},
      {Tensor(INT16, 1, 2, 3, 4, 5, 6, 7, 8), {1, 2, 3, 4, 5, 6, 7, 8}, 40320},
      {Tensor("n", UINT8, 4, 5), {4, 5}, 20},
      {Tensor(FLOAT32, std::vector<int>{2, 0, 4}), {2, 0, 4}, 0},
      // A braced list is a shape as it stands, zero extents included.
      {Tensor(FLOAT32, {0}), {0}, 0},
      {Tensor(INT8, {2, 0, 4}), {2, 0, 4}, 0},
      {Tensor("b", UINT8, {0}), {0}, 0},
      {Tensor("c", INT16, {3, 0}), {3, 0}, 0},
      {Tensor(FLOAT32, {5}), {5}, 5},
  };
  // Shape and count are both compared because a count alone can't tell an empty shape from {1}.
  for (const Case& c : cases) {
    EXPECT_EQ(c.tensor.shape(), c.shape) << c.tensor.shape_string();
    EXPECT_EQ(c.tensor.count(), c.count) << c.tensor.shape_string();
  }
  Tensor t;
  // A default tensor holds no elements until it gets a shape, whereas an explicitly empty shape,
  // set below, is a scalar with one element.
  EXPECT_EQ(t.count(), 0);
  // reshape ends separate integers the same way as the constructor: the 0 cuts the list, so the 7
  // is dropped.
  t.reshape(4, 5, 0, 7);
  EXPECT_EQ(t.shape(), (std::vector<int>{4, 5}));
  t.reshape(std::vector<int>{});
  EXPECT_EQ(t.count(), 1);
  EXPECT_TRUE(t.shape().empty());
  // With no axes to list, only the bracketed count is left.
  EXPECT_EQ(t.shape_string(), "(1)");
  // A braced list is a shape as it stands, zero extents included.
  t.reshape({0});
  EXPECT_EQ(t.shape(), std::vector<int>{0});
  EXPECT_EQ(t.count(), 0);
  t.reshape({3, 0});
  EXPECT_EQ(t.shape(), (std::vector<int>{3, 0}));
  EXPECT_EQ(t.count(), 0);
  t.reshape({5});
  EXPECT_EQ(t.shape(), std::vector<int>{5});
  EXPECT_EQ(t.count(), 5);
}

TEST(QylangTensor, CountLegacyShapeAndOffset) {
  Tensor t(FLOAT32, 2, 3, 4);
  struct CountCase {
    int start, end;
    long long expect;
  };
  // The range is half open: {1, 3} multiplies axes 1 and 2, 3 * 4 = 12. An empty range gives 1,
  // and start may equal the number of axes, as in {3, 3}.
  for (const CountCase& c :
       std::vector<CountCase>{{0, 3, 24}, {1, 1, 1}, {1, 3, 12}, {0, 1, 2}, {3, 3, 1}}) {
    EXPECT_EQ(t.count(c.start, c.end), c.expect) << c.start << ".." << c.end;
  }
  // Without an end the product runs through the last axis, again 3 * 4.
  EXPECT_EQ(t.count(1), 12);
  // Negative axes count back from the last one, so -1 reads the 4.
  EXPECT_EQ(t.shape(-1), 4);
  EXPECT_EQ(t.shape_string(), "2 3 4 (24)");
  // Axes past the tensor's own read as 1, up to the eighth.
  EXPECT_EQ((std::vector<int>{t.num(), t.channel(), t.height(), t.width(), t.legacy_shape(5),
                              t.legacy_shape(-3), t.legacy_shape(-4)}),
            (std::vector<int>{2, 3, 4, 1, 1, 2, 1}));
  Tensor m(FLOAT32, 2, 3);
  // Trailing indices left out count as 0: row 1 of a 2 by 3 tensor starts at 1 * 3 = 3.
  EXPECT_EQ(m.offset(std::vector<int>{1}), 3);
  EXPECT_EQ(m.offset(std::vector<int>{1, 2}), 5);
  EXPECT_EQ(m.offset(1, 2), 5);
  EXPECT_EQ(m.offset(1, -1, 2), 3);  // the first negative ends the list
  // Row-major order: (1 * 3 + 2) * 4 + 3 = 23, the last of the 24 elements.
  EXPECT_EQ(t.offset(1, 2, 3), 23);
}

// Memory grows only; a reshape within the capacity keeps the bytes, a growth
// starts from zeros.
TEST(QylangTensor, ReshapeKeepsDataOrZeroFills) {
  Tensor t(INT32, 2, 3);
  const int v[6] = {1, 2, 3, 4, 5, 6};
  // The result counts elements, 6, not the 24 bytes copied.
  EXPECT_EQ(t.set_data(reinterpret_cast<const char*>(v)), 6);
  t.reshape(6);
  // Sized for the largest shape read back below, 4 by 4.
  int back[16] = {0};
  EXPECT_EQ(t.get_data(reinterpret_cast<char*>(back)), 6);
  EXPECT_EQ(std::vector<int>(back, back + 6), std::vector<int>(v, v + 6));
  // Shrinking to 2 elements and returning to 6 must not lose the last four, since the memory stays
  // at its earlier size.
  t.reshape(2);
  t.reshape(3, 2);
  t.get_data(reinterpret_cast<char*>(back));
  EXPECT_EQ(std::vector<int>(back, back + 6), std::vector<int>(v, v + 6));
  // 16 elements need 64 bytes where 24 were needed before, so the memory has to grow and the old
  // values are gone.
  t.reshape(4, 4);
  // The pattern makes sure that the zeros compared below come from get_data and were not already
  // in the array.
  memset(back, 0x55, sizeof(back));
  EXPECT_EQ(t.get_data(reinterpret_cast<char*>(back)), 16);
  EXPECT_EQ(std::vector<int>(back, back + 16), std::vector<int>(16, 0));
}

TEST(QylangTensor, DataTypesSizesAndDoubleBuffers) {
  struct Case {
    DataType dtype;
    int size;
  };
  for (const Case& c : std::vector<Case>{{FLOAT32, 4},
                                         {FLOAT16, 2},
                                         {INT8, 1},
                                         {UINT8, 1},
                                         {INT16, 2},
                                         {UINT16, 2},
                                         {INT32, 4},
                                         {UINT32, 4},
                                         {BF16, 2},
                                         {DOUBLE, 8},
                                         {UNKNOW_TYPE, 4}}) {
    EXPECT_EQ(Tensor::get_dtype_size(c.dtype), c.size) << c.dtype;
    Tensor t(c.dtype, 3);
    // A lower bound is enough, as the memory may be larger than three elements need.
    EXPECT_GE(t.get_memdata()->size(), 3u * c.size) << c.dtype;
  }
  Tensor d;
  d.reshape(2);
  // The shape is set before the type, so the two elements must take 16 bytes from here on. The
  // dump below shows both values only if copying and printing use the new element size.
  d.set_dtype(DOUBLE);
  const double v[2] = {1.5, -2.25};
  d.set_data(reinterpret_cast<const char*>(v));
  ChildRun run = run_child([&] { d.dump(0, 2, "D"); });
  EXPECT_EQ(run.out, "D\nTensor shape: 2 (2)\nFrom 0 to 2\n1.5 -2.25 \n");
}

TEST(QylangTensor, DumpIsExact) {
  Tensor h(FLOAT16, 3);
  // 0x7BFF has the largest finite exponent and a full fraction: 2047 / 1024 * 32768 = 65504.
  const uint16_t bits[3] = {0x3C00, 0x3800, 0x7BFF};  // 1, 0.5, 65504
  h.set_data(reinterpret_cast<const char*>(bits));
  Tensor b(BF16, 2);
  // These are the upper 16 bits of a float32: 0x3FC0 stands for 0x3FC00000, which is 1.5.
  const uint16_t bbits[2] = {0x3FC0, 0xC2F7};  // 1.5, -123.5
  b.set_data(reinterpret_cast<const char*>(bbits));
  Tensor i8(INT8, 4);
  const int8_t iv[4] = {-128, -1, 0, 127};
  i8.set_data(reinterpret_cast<const char*>(iv));
  Tensor f(FLOAT32, 2, 2);
  // The values exercise six-digit printing: 123456789 becomes 1.23457e+08, and negative zero keeps
  // its sign.
  const float fv[4] = {3.14159274f, 1e-7f, 123456789.0f, -0.0f};
  f.set_data(reinterpret_cast<const char*>(fv));
  struct Case {
    std::function<void()> dump;
    std::string expect;
  };
  // The second argument of dump is a length, and the heading prints start and start plus length
  // unclamped. The values are clamped: start -5 with length 3 prints elements 0 to 2, start 10
  // prints an empty line, and length 9 stops after the 2 elements present. The lambdas hold
  // references, so the tensors must outlive this list.
  std::vector<Case> cases = {
      {[&] { h.dump(0, 3, "T"); }, "T\nTensor shape: 3 (3)\nFrom 0 to 3\n1 0.5 65504 \n"},
      {[&] { b.dump(0, 9, "B"); }, "B\nTensor shape: 2 (2)\nFrom 0 to 9\n1.5 -123.5 \n"},
      {[&] { i8.dump(-5, 3, "I"); }, "I\nTensor shape: 4 (4)\nFrom -5 to -2\n-128 -1 0 \n"},
      {[&] { i8.dump(10, 3, "I"); }, "I\nTensor shape: 4 (4)\nFrom 10 to 13\n\n"},
      {[&] { f.dump(1, 3, ""); }, "\nTensor shape: 2 2 (4)\nFrom 1 to 4\n1e-07 1.23457e+08 -0 \n"},
  };
  for (const Case& c : cases) {
    ChildRun run = run_child(c.dump);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expect);
  }
}

TEST(QylangTensor, ScalarValues) {
  struct Case {
    Scalar s;
    double expect;
  };
  // Integer types drop the fraction toward zero and then wrap to their width: 200 as INT8 is 200 -
  // 256 = -56, and -70000.7 as INT16 is -70000 + 65536 = -4464. BF16 keeps float precision here
  // instead of rounding to 16 bits, and an unknown type reads as 0.
  Case cases[] = {
      {Scalar(-1.0, UINT32), 4294967295.0},
      {Scalar(200, INT8), -56.0},
      {Scalar(-1.9, INT8), -1.0},
      {Scalar(70000, UINT16), 4464.0},
      {Scalar(-70000.7, INT16), -4464.0},
      {Scalar(300.5, UINT8), 44.0},
      {Scalar(-3.99, INT32), -3.0},
      {Scalar(0.1, FLOAT32), static_cast<double>(0.1f)},
      {Scalar(0.1, BF16), static_cast<double>(0.1f)},
      {Scalar(0.1, DOUBLE), 0.1},
      {Scalar(5, UNKNOW_TYPE), 0.0},
      {Scalar(), 0.0},
  };
  for (Case& c : cases) EXPECT_EQ(get_scalar_value(c.s), c.expect) << c.s.get_dtype();
  // A copy must carry the converted value together with its type.
  Scalar copy = cases[1].s;
  EXPECT_EQ(get_scalar_value(copy), -56.0);
  EXPECT_EQ(copy.get_dtype(), INT8);
}

TEST(QylangTensor, MoveTakesOverTheBuffer) {
  Tensor a("a", INT32, 2);
  const int v[2] = {7, 9};
  a.set_data(reinterpret_cast<const char*>(v));
  Memory* mem = a.get_memdata();
  Tensor b(std::move(a));
  // Equal pointers show that the buffer itself changed hands, with no new allocation and copy.
  EXPECT_EQ(b.get_memdata(), mem);
  // The source is read after the move on purpose: it must have let go of the memory, so that only
  // one tensor owns it.
  EXPECT_EQ(a.get_memdata(), nullptr);
  EXPECT_EQ(b.name(), "a");
  Tensor c;
  // Move assignment replaces what the default tensor c had, so type and data both come from b.
  c = std::move(b);
  int back[2];
  c.get_data(reinterpret_cast<char*>(back));
  EXPECT_EQ(back[1], 9);
  EXPECT_EQ(c.get_dtype(), INT32);
}

// Every refusal of a user call on a tensor: report line and status 255.
TEST(QylangTensor, RefusalsEndTheProcessWithTheirReport) {
  const std::string fixed_shape =
      "Shape of the tensor had been set to fixed, cannot reshape again\n\n";
  struct Case {
    std::string what;
    std::function<void()> body;
    std::string line;
  };
  // A failed check prints its condition and the two values compared, so the numbers in each
  // expected line follow from the call: count(2, 1) reports 2 vs. 1.
  std::vector<Case> cases = {
      {"count order", [] { Tensor(FLOAT32, 2, 3).count(2, 1); },
       "Check start_axis <= end_axis, but (2 vs. 1)\n"},
      {"count start", [] { Tensor(FLOAT32, 2, 3).count(-1, 1); },
       "Check start_axis >= 0, but (-1 vs. 0)\n"},
      {"count start past the axes", [] { Tensor(FLOAT32, 2, 3).count(3, 3); },
       "Check start_axis <= num_axes(), but (3 vs. 2)\n"},
      {"count end", [] { Tensor(FLOAT32, 2, 3).count(0, 3); },
       "Check end_axis <= num_axes(), but (3 vs. 2)\n"},
      {"axis high", [] { Tensor(FLOAT32, 2, 3).shape(2); },
       "Check axis_index < num_axes(), but (2 vs. 2)\n"},
      {"axis low", [] { Tensor(FLOAT32, 2, 3).shape(-3); },
       "Check axis_index >= -num_axes(), but (-3 vs. -2)\n"},
      {"legacy 8", [] { Tensor(FLOAT32, 2, 3).legacy_shape(8); },
       "Check index < 8, but (8 vs. 8)\n"},
      {"legacy -9", [] { Tensor(FLOAT32, 2, 3).legacy_shape(-9); },
       "Check index >= -8, but (-9 vs. -8)\n"},
      {"legacy 9 axes", [] { Tensor(FLOAT32, std::vector<int>(9, 1)).legacy_shape(0); },
       "Check num_axes() <= 8, but (9 vs. 8)\n"},
      {"offset high", [] { Tensor(FLOAT32, 2, 3).offset(std::vector<int>{2}); },
       "Check indices[i] < shape(i), but (2 vs. 2)\n"},
      {"offset negative",
       [] {
         // In a vector a negative index is refused, while in the separate-integer form of offset
         // it ends the list.
         Tensor(FLOAT32, 2, 3).offset(std::vector<int>{0, -1});
       },
       "Check indices[i] >= 0, but (-1 vs. 0)\n"},
      {"negative axis",
       [] {
         Tensor(FLOAT32, std::vector<int>{2, -1});
       },
       "Check shape[i] >= 0, but (-1 vs. 0)\n"},
      {"count overflow",
       [] {
         // The limit is divided by the running count before multiplying, so the product can't
         // overflow first. After two axes the count is 2147483647 squared, which fits into the
         // limit only 2 times, and the third axis exceeds that.
         Tensor(INT8, std::vector<int>{INT_MAX, INT_MAX, INT_MAX});
       },
       "Check shape[i] <= 0x7fffffffffffffffLL / count, but (2147483647 vs. 2)\n"},
      {"byte overflow",
       [] {
         // Here the element count still fits, since the last axis is exactly the 2 allowed. Only
         // the multiplication by 4 bytes per element goes past the limit.
         Tensor(FLOAT32, std::vector<int>{INT_MAX, INT_MAX, 2});
       },
       "Check count * dtype_size_ < 0x7fffffffffffffffLL, but (9223372036854775807 vs. "
       "9223372036854775807)\n"},
      {"set_data null", [] { Tensor(FLOAT32, 2).set_data(static_cast<const char*>(nullptr)); },
       "data_addr\n"},
      {"set_data 0", [] { Tensor(FLOAT32, 2).set_data(0LL); }, "data_addr_value\n"},
      {"get_data null", [] { Tensor(FLOAT32, 2).get_data(static_cast<char*>(nullptr)); },
       "data_addr\n"},
      {"get_data 0", [] { Tensor(FLOAT32, 2).get_data(0LL); }, "data_addr_value\n"},
      {"set_data twice",
       [] {
         Tensor t(FLOAT32, 2);
         const float v[2] = {1, 2};
         t.set_data(reinterpret_cast<const char*>(v));
         // Copying data in from a pointer closes the tensor at once, with no ops_using needed.
         t.set_data(reinterpret_cast<const char*>(v));
       },
       "Data of the tensor had been set, cannot set_data again\n\n"},
      {"set_data by address after use",
       [] {
         Tensor t(FLOAT32, 2);
         const float v[2] = {1, 2};
         t.set_data(reinterpret_cast<long long>(v));
         t.set_data(reinterpret_cast<long long>(v));  // still open
         // Data given by address stays replaceable until an operation uses the tensor, so the call
         // after this one is the one refused.
         t.ops_using();
         t.set_data(reinterpret_cast<long long>(v));
       },
       "Data of the tensor had been set, cannot set_data again\n\n"},
      {"set_name twice", [] { Tensor("a", FLOAT32, 2).set_name("b"); },
       "Name of the tensor had been set, cannot set_name again\n\n"},
      {"set_tensor_type twice",
       [] {
         Tensor t;
         t.set_tensor_type(COEFF_TENSOR);
         t.set_tensor_type(DATA_TENSOR);
       },
       "Type of the tensor is fixed after ops, cannot set_tensor_type again\n\n"},
      {"set_dtype typed", [] { Tensor(INT8, 2).set_dtype(INT16); },
       "Data type of the tensor is fixed after ops, cannot set_dtype again\n\n"},
      {"reshape fixed",
       [] {
         Tensor t(FLOAT32, 2);
         t.ops_using();
         t.reshape(3);
       },
       fixed_shape},
      {"reshape_like fixed",
       [] {
         Tensor t(FLOAT32, 2), o(FLOAT32, 3);
         t.ops_using();
         // Only the target was used by an operation, and that is enough to refuse, whatever the
         // state of the tensor it should match.
         t.reshape_like(o);
       },
       fixed_shape},
  };
  for (const Case& c : cases) {
    ChildRun run = run_child(c.body);
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_EQ(report_line(run.out), error_prefix() + c.line) << c.what;
    // The call trace must follow the report too, not just the exit status.
    EXPECT_NE(run.out.find("## Trace start"), std::string::npos) << c.what;
  }
}

TEST(QylangTensor, SetDtypeOnceOnDefaultTensor) {
  Tensor t;
  // A shape alone leaves the type open, so the set_dtype after it is still accepted.
  t.reshape(3);
  t.set_dtype(INT16);
  EXPECT_EQ(t.get_dtype(), INT16);
  EXPECT_EQ(t.get_dtype_size(), INT16_SIZE);
  EXPECT_EQ(t.status() & 2u, 2u);
  t.set_name("named");
  t.set_tensor_type(COEFF_TENSOR);
  EXPECT_EQ(t.get_tensor_type(), COEFF_TENSOR);
  t.ops_using();
  // 31 is 1 + 2 + 4 + 8 + 16: after ops_using all five low bits are set, even though this tensor
  // never got data.
  EXPECT_EQ(t.status(), 31u);
}

}  // namespace
