// 8- and 16-bit additions and products of a tensor with a constant compile
// for the QY7104X into outputs of another sign than their operands' (an
// unsigned operand into a signed output, a negative constant into an
// unsigned one) and with a scaled 16-bit operand, and agree, on the C model,
// with an int64 model of the integer rule; so does a two-tensor sum of a
// scaled 16-bit operand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_utils.h"
#include "test_util.h"

namespace {

using qytest::checked_compile_in_child;
using qytest::ChildCompile;
using qytest::log_tail;

struct Type {
  DATA_TYPE_T dtype;
  int64_t lo, hi;
};
const Type kU8{DTYPE_UINT8, 0, 255}, kI8{DTYPE_INT8, -128, 127}, kI16{DTYPE_INT16, -32768, 32767},
    kU16{DTYPE_UINT16, 0, 65535}, kI32{DTYPE_INT32, INT32_MIN, INT32_MAX};

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(hi, std::max(lo, v)); }

// The result check of a net of inputs "x" (`a`) and `second` (`b`) whose
// output "y" must be `want`.
void check_pair_net(void* h, const char* second, const void* a, const void* b, const void* want) {
  const char* in_names[2] = {"x", second};
  const void* in_data[2] = {a, b};
  const char* out_names[1] = {"y"};
  const void* out_data[1] = {want};
  compile_with_result_check(h, in_names, in_data, 2, out_names, out_data, 1, "pair_net");
}

// The operand times the scale, saturated to 16 bits (signed when the operand
// or the scale is), then x op b, shifted right by rshift rounding half up
// and saturated to the output.
int64_t modelled(int op, int64_t x, const Type& in, int b, int scale, int rshift, const Type& out) {
  if (scale != 1) {
    const bool s = in.lo < 0 || scale < 0;
    x = clamp(x * scale, s ? -32768 : 0, s ? 32767 : 65535);
  }
  int64_t r = op == BINARY_ADD   ? x + b
              : op == BINARY_MUL ? x * b
              : op == BINARY_MIN ? std::min<int64_t>(x, b)
                                 : std::max<int64_t>(x, b);
  if (rshift > 0) r = (r + (int64_t{1} << (rshift - 1))) >> rshift;
  return clamp(r, out.lo, out.hi);
}

struct Case {
  const char* what;
  int op;
  Type in, out;
  int b, scale, rshift;
};

ChildCompile compile_case(const Case& c, const std::vector<int>& shape) {
  int n = 1;
  for (int d : shape) n *= d;
  const int64_t span = c.in.hi - c.in.lo + 1;
  std::vector<float> x(n);
  // Codes spread over the operand's type, both ends included.
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(c.in.lo + (static_cast<int64_t>(i) * 7919 + span - 1) % span);
  x[0] = static_cast<float>(c.in.lo);
  if (n > 1) x[1] = static_cast<float>(c.in.hi);
  std::vector<int8_t> want8(n);
  std::vector<int16_t> want16(n);
  std::vector<int32_t> want32(n);
  for (int i = 0; i < n; ++i) {
    const int64_t v =
        modelled(c.op, static_cast<int64_t>(x[i]), c.in, c.b, c.scale, c.rshift, c.out);
    want8[i] = static_cast<int8_t>(v);
    want16[i] = static_cast<int16_t>(v);
    want32[i] = static_cast<int32_t>(v);
  }
  return checked_compile_in_child([&](void* h) {
    __qycompile_set_fixpoint_cmp_margin(0);
    add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "q", DTYPE_FP32, c.in.dtype, ROUND_INF);
    std::string q = "q", y = "y", k = "k";
    std::vector<int> dims = shape;
    float b = static_cast<float>(c.b);
    const qycompiler::DataInfo tensor{&q[0],   dims.data(), 4,        0,
                                      nullptr, c.scale,     c.rshift, c.in.dtype};
    const qycompiler::DataInfo scalar{&k[0], nullptr, 0, 1, &b, 1, 0, DTYPE_FP32};
    const qycompiler::DataInfo output{&y[0], dims.data(), 4, 0, nullptr, 1, 0, c.out.dtype};
    add_const_binary_layer_unified(h, 0, c.op, tensor, scalar, output);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const bool wide = c.out.dtype == DTYPE_INT16 || c.out.dtype == DTYPE_UINT16;
    const void* out_data[1] = {c.out.dtype == DTYPE_INT32 ? static_cast<const void*>(want32.data())
                               : wide ? static_cast<const void*>(want16.data())
                                      : static_cast<const void*>(want8.data())};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "const_net");
  });
}

TEST(ConstArith8bit, SignChangesAndScaled16BitOperandsAgreeWithAnInt64Model) {
  const Case cases[] = {
      // The kernel's sign rule met an unsigned operand and constant with a
      // signed output.
      {"uint8 + 100 into int16", BINARY_ADD, kU8, kI16, 100, 1, 0},
      {"uint8 + 100 into int8", BINARY_ADD, kU8, kI8, 100, 1, 0},
      {"uint8 x 3 + 7 scaled into int16", BINARY_ADD, kU8, kI16, 7, 3, 1},
      {"uint8 * 200 into int16", BINARY_MUL, kU8, kI16, 200, 1, 0},
      // A negative constant with an unsigned operand and output.
      {"uint8 - 5 into uint8", BINARY_ADD, kU8, kU8, -5, 1, 0},
      // A scaled 16-bit operand had no work buffer of its own.
      {"int16 x 3 + 5 into int16", BINARY_ADD, kI16, kI16, 5, 3, 1},
      {"int16 x 2 - 9 into int16", BINARY_ADD, kI16, kI16, -9, 2, 0},
      {"int16 x 5 * 3 into int16", BINARY_MUL, kI16, kI16, 3, 5, 2},
      // An unscaled 16-bit operand into an 8-bit output is computed in 16
      // bits and cast, or its minimum (maximum) is cast, through a work
      // buffer the layer did not reserve.
      {"int16 + 5 into uint8", BINARY_ADD, kI16, kU8, 5, 1, 0},
      {"int16 * 3 into int8", BINARY_MUL, kI16, kI8, 3, 1, 0},
      {"int16 max -7 into int8", BINARY_MAX, kI16, kI8, -7, 1, 0},
      {"int16 min 100 into uint8", BINARY_MIN, kI16, kU8, 100, 1, 0},
      // Into UINT16 the exact result passes INT16, where it was clipped.
      {"int16 + 1000 into uint16", BINARY_ADD, kI16, kU16, 1000, 1, 0},
      {"int8 * -300 into uint16", BINARY_MUL, kI8, kU16, -300, 1, 0},
      {"uint8 x 3 - 20 scaled into uint16", BINARY_ADD, kU8, kU16, -20, 3, 1},
      // A negative constant beside a UINT16 operand.
      {"uint16 - 5 into uint16", BINARY_ADD, kU16, kU16, -5, 1, 0},
      {"uint16 * -3 into int16", BINARY_MUL, kU16, kI16, -3, 1, 0},
      {"uint16 max -7 into int16", BINARY_MAX, kU16, kI16, -7, 1, 0},
      {"uint16 min -7 into int16", BINARY_MIN, kU16, kI16, -7, 1, 0},
      {"uint8 min -7 into int8", BINARY_MIN, kU8, kI8, -7, 1, 0},
      {"int8 max 200 into int16", BINARY_MAX, kI8, kI16, 200, 1, 0},
      {"uint16 + -32768 into int16", BINARY_ADD, kU16, kI16, -32768, 1, 0},
      // Constants past the 16-bit type an 8- or 16-bit operand meets them in,
      // into 32-bit sums and products.
      {"int8 + 70000 into int32", BINARY_ADD, kI8, kI32, 70000, 1, 0},
      {"uint8 * -40000 into int32", BINARY_MUL, kU8, kI32, -40000, 1, 0},
      {"int16 + 40000 into int32", BINARY_ADD, kI16, kI32, 40000, 1, 0},
      {"uint16 - 70000 into int32", BINARY_ADD, kU16, kI32, -70000, 1, 0},
      {"int8 max 40000 into int32", BINARY_MAX, kI8, kI32, 40000, 1, 0},
      {"int8 * 70000 into int16", BINARY_MUL, kI8, kI16, 70000, 1, 0},
      {"int8 + 70000 into int8", BINARY_ADD, kI8, kI8, 70000, 1, 0},
      {"int16 * -40000 into int16", BINARY_MUL, kI16, kI16, -40000, 1, 0},
      {"uint8 - 70000 into int16", BINARY_ADD, kU8, kI16, -70000, 1, 0},
  };
  // Primes, a batch of two, more channels than lanes.
  const std::vector<std::vector<int>> shapes = {{2, 3, 5, 7}, {1, 67, 1, 3}, {1, 1, 1, 1}};
  size_t k = 0;
  for (const Case& c : cases) {
    const std::vector<int>& shape = shapes[k++ % shapes.size()];
    SCOPED_TRACE(std::string(c.what) + " shape n=" + std::to_string(shape[0]) +
                 " c=" + std::to_string(shape[1]));
    const ChildCompile r = compile_case(c, shape);
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// A scaled 16-bit operand of a two-tensor sum is rescaled into the work
// buffer as an 8-bit one is: a x scale, shifted right rounding half up and
// saturated to 16 bits, plus b, saturated.
TEST(TensorArith16bit, AScaledOperandAgreesWithAnInt64Model) {
  for (const std::vector<int>& shape : std::vector<std::vector<int>>{{2, 3, 5, 7}, {1, 67, 1, 3}}) {
    SCOPED_TRACE("c=" + std::to_string(shape[1]));
    int n = 1;
    for (int d : shape) n *= d;
    std::vector<float> a(n), b(n);
    std::vector<int16_t> want(n);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<float>(-32768 + (static_cast<int64_t>(i) * 7919 + 65535) % 65536);
      b[i] = static_cast<float>(-32768 + (static_cast<int64_t>(i) * 104729 + 3) % 65536);
      const int64_t s = clamp((static_cast<int64_t>(a[i]) * 3 + 1) >> 1, -32768, 32767);
      want[i] = static_cast<int16_t>(clamp(s + static_cast<int64_t>(b[i]), -32768, 32767));
    }
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "qa", DTYPE_FP32, DTYPE_INT16, ROUND_INF);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "z", "qb", DTYPE_FP32, DTYPE_INT16, ROUND_INF);
      std::string qa = "qa", qb = "qb", y = "y";
      std::vector<int> dims = shape;
      const qycompiler::DataInfo A{&qa[0], dims.data(), 4, 0, nullptr, 3, 1, DTYPE_INT16};
      const qycompiler::DataInfo B{&qb[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT16};
      const qycompiler::DataInfo Y{&y[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT16};
      add_eltwise_binary_layer_unified(h, BINARY_ADD, A, B, Y);
      check_pair_net(h, "z", a.data(), b.data(), want.data());
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// A signed sum, difference or product of two tensors into UINT16 is
// computed wider and cast: its exact value passes INT16, where it was
// clipped. Each operand x scale (saturated to 16 bits), shifted right
// rounding half up, then the operation saturated to UINT16.
TEST(TensorArith16bit, SignedResultsIntoUint16AgreeWithAnInt64Model) {
  const struct {
    const char* what;
    int op;
    Type a, b;
    int scales[2], shifts[2];
  } cases[] = {
      {"int16 + int16", BINARY_ADD, kI16, kI16, {1, 1}, {0, 0}},
      {"uint8 - int16", BINARY_SUB, kU8, kI16, {1, 1}, {0, 0}},
      {"3 x int8 * 2 x uint8", BINARY_MUL, kI8, kU8, {3, 2}, {0, 0}},
  };
  const std::vector<int> shape = {2, 67, 1, 3};
  const int n = 402;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> a(n), b(n);
    const int64_t span_a = c.a.hi - c.a.lo + 1, span_b = c.b.hi - c.b.lo + 1;
    for (int i = 0; i < n; ++i) a[i] = static_cast<float>(c.a.lo + (i * 7919LL + 5) % span_a);
    for (int i = 0; i < n; ++i) b[i] = static_cast<float>(c.b.lo + (i * 104729LL + 3) % span_b);
    a[0] = a[1] = static_cast<float>(c.a.hi);
    b[0] = static_cast<float>(c.b.hi);
    b[1] = static_cast<float>(c.b.lo);
    const auto rescaled = [](int64_t x, const Type& t, int scale, int shift) {
      if (scale != 1) x = clamp(x * scale, -32768, t.lo < 0 || scale < 0 ? 32767 : 65535);
      if (shift > 0) x = (x + (int64_t{1} << (shift - 1))) >> shift;
      return x;
    };
    std::vector<uint16_t> want(n);
    for (int i = 0; i < n; ++i) {
      const int64_t va = rescaled(static_cast<int64_t>(a[i]), c.a, c.scales[0], c.shifts[0]);
      const int64_t vb = rescaled(static_cast<int64_t>(b[i]), c.b, c.scales[1], c.shifts[1]);
      const int64_t v = c.op == BINARY_ADD ? va + vb : c.op == BINARY_SUB ? va - vb : va * vb;
      want[i] = static_cast<uint16_t>(clamp(v, 0, 65535));
    }
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "qa", DTYPE_FP32, c.a.dtype, ROUND_INF);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "z", "qb", DTYPE_FP32, c.b.dtype, ROUND_INF);
      std::string qa = "qa", qb = "qb", y = "y";
      std::vector<int> dims = shape;
      const qycompiler::DataInfo A{&qa[0],  dims.data(), 4,           0,
                                   nullptr, c.scales[0], c.shifts[0], c.a.dtype};
      const qycompiler::DataInfo B{&qb[0],  dims.data(), 4,           0,
                                   nullptr, c.scales[1], c.shifts[1], c.b.dtype};
      const qycompiler::DataInfo Y{&y[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_UINT16};
      add_eltwise_binary_layer_unified(h, c.op, A, B, Y);
      check_pair_net(h, "z", a.data(), b.data(), want.data());
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// A sum of a signed and an unsigned 8-bit operand into an unsigned output
// is computed in INT16 at the work buffer's start, over the operands'
// prescaled copies, then cast; with a broadcast operand the copies are laid
// out otherwise than the result. Each operand x scale, shifted right
// rounding half up, then the sum saturated to UINT8.
TEST(TensorArith8bit, ASignedIntoUnsignedSumOverBroadcastCopiesAgreesWithAnInt64Model) {
  const struct {
    std::vector<int> a_shape, b_shape;
    int scales[2], shifts[2];
  } cases[] = {
      {{2, 3, 5, 7}, {2, 3, 1, 1}, {3, 2}, {1, 0}},
      {{2, 1, 5, 7}, {2, 67, 5, 7}, {-2, 3}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("b c=" + std::to_string(c.b_shape[1]));
    std::vector<int> y_shape(4);
    int na = 1, nb = 1, ny = 1;
    for (int i = 0; i < 4; ++i) {
      y_shape[i] = std::max(c.a_shape[i], c.b_shape[i]);
      na *= c.a_shape[i];
      nb *= c.b_shape[i];
      ny *= y_shape[i];
    }
    std::vector<float> a(na), b(nb);
    for (int i = 0; i < na; ++i) a[i] = static_cast<float>(-128 + (i * 37 + 11) % 256);
    for (int i = 0; i < nb; ++i) b[i] = static_cast<float>((i * 53 + 3) % 256);
    const auto at = [](const std::vector<int>& s, const std::vector<int>& y, int i) {
      int idx = 0, rest = i;
      int pos[4];
      for (int d = 3; d >= 0; --d) {
        pos[d] = rest % y[d];
        rest /= y[d];
      }
      for (int d = 0; d < 4; ++d) idx = idx * s[d] + (s[d] == 1 ? 0 : pos[d]);
      return idx;
    };
    const auto rescaled = [](int64_t x, int scale, int shift) {
      int64_t v = clamp(x * scale, -32768, 32767);
      if (shift > 0) v = (v + (int64_t{1} << (shift - 1))) >> shift;
      return v;
    };
    std::vector<uint8_t> want(ny);
    for (int i = 0; i < ny; ++i) {
      const int64_t s =
          rescaled(static_cast<int64_t>(a[at(c.a_shape, y_shape, i)]), c.scales[0], c.shifts[0]) +
          rescaled(static_cast<int64_t>(b[at(c.b_shape, y_shape, i)]), c.scales[1], c.shifts[1]);
      want[i] = static_cast<uint8_t>(clamp(s, 0, 255));
    }
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_input(h, "x2");
      add_dtype_convert_layer_v2(h, c.a_shape.data(), 4, "x", "a", DTYPE_FP32, DTYPE_INT8,
                                 ROUND_INF);
      add_dtype_convert_layer_v2(h, c.b_shape.data(), 4, "x2", "b", DTYPE_FP32, DTYPE_UINT8,
                                 ROUND_INF);
      const int signs[2] = {1, 0};
      add_broadcast_binary_layer_fix8b(h, "a", c.a_shape.data(), 4, 0, nullptr, "b",
                                       c.b_shape.data(), 4, 0, nullptr, "y", BINARY_ADD, signs, 0,
                                       c.scales, c.shifts);
      check_pair_net(h, "x2", a.data(), b.data(), want.data());
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// The binary kernels take a maximum or minimum of operands of one type (as
// they read them: a scaled one widened to 16 bits) into that type only; into
// an output of another width the kernel stopped on an assertion. It is
// computed in the operands' type and cast, saturating: max(a x sa >> ra,
// b x sb >> rb) (rounding half up), clamped to the output.
TEST(TensorMinMax, OutputsOfAnotherWidthAgreeWithAnInt64Model) {
  const struct {
    const char* what;
    int op;
    Type a, b, out;
    int scales[2], shifts[2];
    bool broadcast;
  } cases[] = {
      {"int16 max int16 into int8", BINARY_MAX, kI16, kI16, kI8, {1, 1}, {0, 0}, false},
      {"int16 min int16 into uint8, broadcast", BINARY_MIN, kI16, kI16, kU8, {1, 1}, {0, 0}, true},
      {"3 x int8 max 2 x int8 >> 1 into int8", BINARY_MAX, kI8, kI8, kI8, {3, 2}, {0, 1}, false},
      {"uint8 min uint8 into int16, broadcast", BINARY_MIN, kU8, kU8, kI16, {1, 1}, {0, 0}, true},
      // An 8-bit operand beside a 16-bit one: its shift is its own, not
      // the result's (the kernel took it for a final shift it never applies).
      {"int8 >> 2 max int16 into int16", BINARY_MAX, kI8, kI16, kI16, {1, 1}, {2, 0}, false},
      {"3 x uint8 >> 1 min int16 to int8, bc", BINARY_MIN, kU8, kI16, kI8, {3, 1}, {1, 0}, true},
      {"int16 max -2 x int8 >> 3 into int16", BINARY_MAX, kI16, kI8, kI16, {1, -2}, {0, 3}, false},
      {"3 x int8 >> 1 min int16 into int16", BINARY_MIN, kI8, kI16, kI16, {3, 1}, {1, 0}, false},
      // Codes past INT16 select in INT32 ("bc": b broadcast).
      {"200 x uint8 max int8 into int16", BINARY_MAX, kU8, kI8, kI16, {200, 1}, {0, 0}, false},
      {"int8 min 255 x uint8 >> 2 to uint8, bc", BINARY_MIN, kI8, kU8, kU8, {1, 255}, {0, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> shape = {2, 3, 5, 7}, b_shape = {2, c.broadcast ? 1 : 3, 5, 7};
    const int n = 210, nb = c.broadcast ? 70 : 210;
    std::vector<float> a(n), b(nb);
    const int64_t span_a = c.a.hi - c.a.lo + 1, span_b = c.b.hi - c.b.lo + 1;
    for (int i = 0; i < n; ++i) a[i] = static_cast<float>(c.a.lo + (i * 7919LL + 5) % span_a);
    for (int i = 0; i < nb; ++i) b[i] = static_cast<float>(c.b.lo + (i * 104729LL + 3) % span_b);
    const auto rescaled = [](int64_t x, int scale, int shift) {
      int64_t v = x * scale;
      if (shift > 0) v = (v + (int64_t{1} << (shift - 1))) >> shift;
      return v;
    };
    std::vector<int8_t> want8(n);
    std::vector<int16_t> want16(n);
    for (int i = 0; i < n; ++i) {
      const int bi = c.broadcast ? (i / 105) * 35 + i % 35 : i;
      const int64_t va = rescaled(static_cast<int64_t>(a[i]), c.scales[0], c.shifts[0]);
      const int64_t vb = rescaled(static_cast<int64_t>(b[bi]), c.scales[1], c.shifts[1]);
      const int64_t v =
          clamp(c.op == BINARY_MAX ? std::max(va, vb) : std::min(va, vb), c.out.lo, c.out.hi);
      want8[i] = static_cast<int8_t>(v);
      want16[i] = static_cast<int16_t>(v);
    }
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_input(h, "z");
      add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "qa", DTYPE_FP32, c.a.dtype, ROUND_INF);
      add_dtype_convert_layer_v2(h, b_shape.data(), 4, "z", "qb", DTYPE_FP32, c.b.dtype, ROUND_INF);
      std::string qa = "qa", qb = "qb", y = "y";
      std::vector<int> dims = shape, b_dims = b_shape;
      const qycompiler::DataInfo A{&qa[0],  dims.data(), 4,           0,
                                   nullptr, c.scales[0], c.shifts[0], c.a.dtype};
      const qycompiler::DataInfo B{&qb[0],  b_dims.data(), 4,           0,
                                   nullptr, c.scales[1],   c.shifts[1], c.b.dtype};
      const qycompiler::DataInfo Y{&y[0], dims.data(), 4, 0, nullptr, 1, 0, c.out.dtype};
      if (c.broadcast)
        add_broadcast_binary_layer_unified(h, c.op, A, B, Y);
      else
        add_eltwise_binary_layer_unified(h, c.op, A, B, Y);
      check_pair_net(h, "z", a.data(), b.data(),
                     c.out.dtype == DTYPE_INT16 ? static_cast<const void*>(want16.data())
                                                : static_cast<const void*>(want8.data()));
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// The chip multiplies an integer operand by its scale in an 8-bit multiplier
// (-128..255); a scale past it was cast to 8 bits, a wrong value the result
// check met at the compare (with the check off, a model of wrong values).
// It is refused before code generation, naming the layer and the scale.
TEST(IntArithScale, ScalesPastTheEightBitMultiplierAreRefusedNamingTheLayer) {
  const Case consts[] = {
      {"int8 x -129 + 3 into int16", BINARY_ADD, kI8, kI16, 3, -129, 0},
      {"uint8 x 256 * 2 into int16", BINARY_MUL, kU8, kI16, 2, 256, 1},
  };
  for (const Case& c : consts) {
    SCOPED_TRACE(c.what);
    const ChildCompile r = compile_case(c, {1, 3, 5, 7});
    EXPECT_EQ(r.status, 255) << log_tail(r.log);
    EXPECT_NE(r.log.find("operand 0's scale " + std::to_string(c.scale) + " has no QY7104X"),
              std::string::npos)
        << log_tail(r.log);
  }
}

}  // namespace

namespace {

// A minimum or maximum whose operands the builder cannot rescale into one
// type (a negative shift; a scale past the multiplier) reached the kernel,
// which selects only between operands of the output's type, and stopped on
// its assertion; a scale past the multiplier gave a wrong sum. Both are
// refused before code generation, naming the layer.
TEST(TensorMinMax, OperandsThatCannotBeRescaledAreRefusedNamingTheLayer) {
  const struct {
    const char* what;
    int op;
    Type a, b;
    int scales[2], shifts[2];
    const char* line;
  } cases[] = {
      {"int8 << 1 max int16", BINARY_MAX, kI8, kI16, {1, 1}, {-1, 0}, "name=y: a maximum of "},
      {"int16 min uint8 << 2", BINARY_MIN, kI16, kU8, {1, 1}, {0, -2}, "name=y: a minimum of "},
      {"300 x uint8 max int8", BINARY_MAX, kU8, kI8, {300, 1}, {0, 0}, "name=y: a maximum of "},
      // A sum of two tensors whose second scale passes the multiplier.
      {"int8 + -200 x int8", BINARY_ADD, kI8, kI8, {1, -200}, {0, 0}, "operand 1's scale -200"},
  };
  const std::vector<int> shape = {1, 3, 5, 7};
  const std::vector<float> a(105, 1.0f), b(105, 2.0f), want(105, 0.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      add_input(h, "z");
      add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "qa", DTYPE_FP32, c.a.dtype, ROUND_INF);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "z", "qb", DTYPE_FP32, c.b.dtype, ROUND_INF);
      std::string qa = "qa", qb = "qb", y = "y";
      std::vector<int> dims = shape;
      const qycompiler::DataInfo A{&qa[0],  dims.data(), 4,           0,
                                   nullptr, c.scales[0], c.shifts[0], c.a.dtype};
      const qycompiler::DataInfo B{&qb[0],  dims.data(), 4,           0,
                                   nullptr, c.scales[1], c.shifts[1], c.b.dtype};
      const qycompiler::DataInfo Y{&y[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT16};
      add_eltwise_binary_layer_unified(h, c.op, A, B, Y);
      check_pair_net(h, "z", a.data(), b.data(), want.data());
    });
    EXPECT_EQ(r.status, 255) << log_tail(r.log);
    EXPECT_NE(r.log.find(c.line), std::string::npos) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// An 8-bit product by a channel constant, plus a channel bias, shifted right
// by a channel shift, is computed as one integer scale where the scale takes
// it: a 16-bit bias agrees with an int64 model (every lane saturates, so no
// rounding rule is assumed). The chip's 8-bit scale reads 16-bit biases, and
// a 32-bit one past them gave 17 for 127: now the chain stays, and the
// chip's missing element-wise shift is refused naming the layer.
TEST(ScaleChain8bit, SixteenBitBiasesComputeAndWiderOnesAreNotMisread) {
  const std::vector<int> shape = {1, 4, 2, 2}, ch = {1, 4, 1, 1};
  std::vector<float> x(16);
  std::vector<int8_t> b = {1, 2, 3, 4};
  std::vector<int16_t> shift = {7, 7, 7, 7}, bias16;
  std::vector<int32_t> bias32 = {70000, -70000, 40000, -40000}, shift32 = {7, 7, 7, 7};
  // The shift constant in its own type, 16 or 32 bits, whatever the type of
  // the sums it shifts.
  const struct {
    DATA_TYPE_T bias_t, shift_t;
  } forms[] = {{DTYPE_INT16, DTYPE_INT16}, {DTYPE_INT16, DTYPE_INT32}, {DTYPE_INT32, DTYPE_INT16}};
  for (const auto& form : forms) {
    const DATA_TYPE_T bias_t = form.bias_t;
    SCOPED_TRACE(std::to_string(bias_t) + " " + std::to_string(form.shift_t));
    const bool wide = bias_t == DTYPE_INT32;
    // A 32-bit shift's row computes exact quotients that saturate nowhere
    // (codes 0 and -128, biases of 128s): a shift misread shows.
    const bool exact = form.shift_t == DTYPE_INT32;
    for (int i = 0; i < 16; ++i)
      x[i] = exact ? (i % 2 == 0 ? 0.0f : -128.0f) : static_cast<float>(i % 7) - 3.0f;
    bias16 = exact ? std::vector<int16_t>{1280, 2560, -1280, 640}
                   : std::vector<int16_t>{32000, -32000, 31000, -31000};
    std::vector<int8_t> want(16);
    for (int i = 0; i < 16; ++i) {
      const int c = i / 4;
      const int64_t bv = wide ? bias32[c] : bias16[c];
      want[i] = static_cast<int8_t>(
          clamp((static_cast<int64_t>(x[i]) * b[c] + bv) >> shift[c], -128, 127));
    }
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      std::string q = "q", bn = "b", m = "m", bi = "bias", s = "s", sh = "sh", y = "y";
      std::vector<int> dims = shape, cdims = ch;
      void* bias = wide ? static_cast<void*>(bias32.data()) : static_cast<void*>(bias16.data());
      const qycompiler::DataInfo Q{&q[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT8};
      const qycompiler::DataInfo B{&bn[0], cdims.data(), 4, 1, b.data(), 1, 0, DTYPE_INT8};
      const qycompiler::DataInfo M{&m[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT32};
      const qycompiler::DataInfo BIAS{&bi[0], cdims.data(), 4, 1, bias, 1, 0, bias_t};
      const qycompiler::DataInfo S{&s[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT32};
      void* shift_data = form.shift_t == DTYPE_INT32 ? static_cast<void*>(shift32.data())
                                                     : static_cast<void*>(shift.data());
      const qycompiler::DataInfo SH{&sh[0], cdims.data(), 4, 1, shift_data, 1, 0, form.shift_t};
      const qycompiler::DataInfo Y{&y[0], dims.data(), 4, 0, nullptr, 1, 0, DTYPE_INT8};
      add_broadcast_binary_layer_unified(h, BINARY_MUL, Q, B, M);
      add_broadcast_binary_layer_unified(h, BINARY_ADD, M, BIAS, S);
      add_elementwise_shift_layer_unified(h, 0, 0, 0, 0, S, SH, Y);
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {want.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "scale_chain");
    });
    EXPECT_EQ(r.log.find("differs from its reference"), std::string::npos) << log_tail(r.log);
    if (!wide) {
      EXPECT_EQ(r.status, 0) << log_tail(r.log);
      continue;
    }
    EXPECT_EQ(r.status, 255) << log_tail(r.log);
    EXPECT_NE(r.log.find("name=y: the element-wise shift has no QY7104X kernel"),
              std::string::npos)
        << log_tail(r.log);
    EXPECT_EQ(r.log.find("*** Instruction generation"), std::string::npos) << log_tail(r.log);
    // Refused when the memory is planned: it runs alone, never costed.
    EXPECT_EQ(r.log.find("layer grouping stopped while costing"), std::string::npos)
        << log_tail(r.log);
  }
}

}  // namespace
