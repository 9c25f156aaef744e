// 8- and 16-bit comparisons of a tensor with a constant compile for the QY7104X in
// every form a front end can give them (a constant that is non-integral,
// NaN or outside the operand's type, a scaled or shifted operand, the
// constant on the left) and agree, on the C model, with an int64 model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_utils.h"
#include "test_util.h"

namespace {

using qytest::checked_compile_in_child;
using qytest::ChildCompile;
using qytest::log_tail;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The operand times the scale (saturated to 16 bits), divided by 2^rshift
// and rounded half up; then compared in float with the constant.
int8_t modelled(int op, int64_t x, float b, bool inversed, int scale, int rshift) {
  int64_t p = x * scale;
  if (p > 32767) p = 32767;
  if (p < -32768) p = -32768;
  const double v = std::floor(static_cast<double>(p) / std::ldexp(1.0, rshift) + 0.5);
  const double l = inversed ? b : v, r = inversed ? v : b;
  switch (op) {
    case BINARY_GT:
      return l > r;
    case BINARY_GE:
      return l >= r;
    case BINARY_LT:
      return l < r;
    case BINARY_LE:
      return l <= r;
    case BINARY_EQ:
      return l == r;
    case BINARY_NE:
      return l != r;
  }
  ADD_FAILURE() << "no model of op " << op;
  return 0;
}

struct Form {
  int op;
  float b;
  bool inversed;
};

// x (float codes) converted to the 8-bit type, then one comparison layer per
// form, each checked exactly against the model.
ChildCompile compile_forms(bool is_signed, const std::vector<int>& shape,
                           const std::vector<Form>& forms, int scale, int rshift,
                           bool wide = false) {
  int n = 1;
  for (int d : shape) n *= d;
  const int lo = wide ? -32768 : is_signed ? -128 : 0, span = wide ? 65536 : 256;
  std::vector<float> x(n);
  // Every code of the type in turn (with a single element, the type's edge).
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(lo + (i * 37 + span - 1) % span);
  std::vector<std::vector<int8_t>> want(forms.size(), std::vector<int8_t>(n));
  for (size_t k = 0; k < forms.size(); ++k)
    for (int i = 0; i < n; ++i)
      want[k][i] = modelled(forms[k].op, static_cast<int64_t>(x[i]), forms[k].b, forms[k].inversed,
                            scale, rshift);
  return checked_compile_in_child([&](void* h) {
    __qycompile_set_fixpoint_cmp_margin(0);
    add_dtype_convert_layer_v2(h, shape.data(), 4, "x", "q", DTYPE_FP32,
                               wide        ? DTYPE_INT16
                               : is_signed ? DTYPE_INT8
                                           : DTYPE_UINT8,
                               ROUND_INF);
    const int sign = wide ? 2 : is_signed ? 1 : 0, signs[2] = {sign, sign};
    const int scales[2] = {scale, 1}, shifts[2] = {rshift, 0};
    std::vector<std::string> names;
    for (size_t k = 0; k < forms.size(); ++k) names.push_back("y" + std::to_string(k));
    std::vector<const char*> out_names;
    std::vector<const void*> out_data;
    for (size_t k = 0; k < forms.size(); ++k) {
      add_const_binary_layer_fix8b(h, "q", shape.data(), 4, names[k].c_str(), forms[k].op,
                                   forms[k].b, forms[k].inversed ? 1 : 0, signs, 1, scales, shifts);
      out_names.push_back(names[k].c_str());
      out_data.push_back(want[k].data());
    }
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                              static_cast<int>(forms.size()), "compare_net");
  });
}

const int kOps[] = {BINARY_GT, BINARY_GE, BINARY_LT, BINARY_LE, BINARY_EQ, BINARY_NE};

// The edges of both 8-bit types, between two codes, far outside and NaN.
const float kEdges[] = {-128.5f, -128.0f, -3.5f,  0.0f, 2.5f,  127.0f, 127.5f,
                        255.0f,  255.5f,  256.0f, 1e9f, -1e9f, kNaN};

std::vector<Form> forms_of(int op) {
  std::vector<Form> forms;
  for (float b : kEdges)
    for (bool inversed : {false, true}) forms.push_back({op, b, inversed});
  return forms;
}

TEST(Compare8bitConst, EveryConstantAndSideAgreesWithAnInt64Model) {
  // A single element, primes, a batch of two, more channels than lanes.
  const std::vector<std::vector<int>> shapes = {{1, 1, 1, 1}, {2, 3, 5, 7}, {1, 67, 1, 3}};
  size_t k = 0;
  for (bool is_signed : {true, false})
    for (int op : kOps) {
      const std::vector<int>& shape = shapes[k++ % shapes.size()];
      SCOPED_TRACE(std::string(is_signed ? "int8" : "uint8") + " op " + std::to_string(op) +
                   " shape n=" + std::to_string(shape[0]) + " c=" + std::to_string(shape[1]));
      const ChildCompile r = compile_forms(is_signed, shape, forms_of(op), 1, 0);
      EXPECT_EQ(r.status, 0) << log_tail(r.log);
    }
}

// A scaled or shifted operand compares after its rescaling into 16 bits,
// saturation included (200 x 255 passes 32767).
TEST(Compare8bitConst, ScaledAndShiftedOperandsAgreeWithAnInt64Model) {
  const struct {
    int scale, rshift;
    std::vector<int> ops;
  } cases[] = {
      {3, 1, {BINARY_GT, BINARY_GE, BINARY_LT, BINARY_LE, BINARY_EQ, BINARY_NE}},
      {1, 2, {BINARY_GT, BINARY_LE}},
      {200, 4, {BINARY_GE, BINARY_LT}},
  };
  const std::vector<int> shape = {2, 3, 5, 7};
  for (const auto& c : cases)
    for (bool is_signed : {true, false}) {
      std::vector<Form> forms;
      for (int op : c.ops)
        for (float b : {-7.5f, 2.0f, 40.5f, 127.0f, 1000.0f, 2000.0f})
          for (bool inversed : {false, true}) forms.push_back({op, b, inversed});
      SCOPED_TRACE(std::string(is_signed ? "int8" : "uint8") + " scale " + std::to_string(c.scale) +
                   " shift " + std::to_string(c.rshift));
      const ChildCompile r = compile_forms(is_signed, shape, forms, c.scale, c.rshift);
      EXPECT_EQ(r.status, 0) << log_tail(r.log);
    }
}

// A 16-bit operand takes the same forms over its 65536 codes.
TEST(Compare16bitConst, EveryConstantAndSideAgreesWithAnInt64Model) {
  for (int op : kOps) {
    std::vector<Form> forms;
    for (float b : {2.5f, -2.5f, 32767.0f, 32767.5f, -32768.5f, 40000.0f, -40000.0f, 1e9f, kNaN})
      for (bool inversed : {false, true}) forms.push_back({op, b, inversed});
    SCOPED_TRACE(op);
    const ChildCompile r = compile_forms(true, {2, 3, 5, 7}, forms, 1, 0, true);
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

// Equality with a shifted operand holds on a run of several codes, which
// one comparison with a constant cannot select: it compiles as the two
// comparisons that bound the run, joined by a minimum (a maximum of the two
// outside it for "not equal"), and agrees with the int64 model.
TEST(Compare8bitConst, EqualityOnARunOfCodesAgreesWithAnInt64Model) {
  const struct {
    const char* type;
    int scale, rshift;
    std::vector<float> consts;
  } cases[] = {
      {"int8", 1, 2, {3.0f, -2.0f, 0.0f, 31.0f, -32.0f, 2.5f, 40.0f}},
      {"uint8", 1, 2, {3.0f, 0.0f, 63.0f, 64.0f}},
      {"int8", 3, 5, {1.0f, -1.0f, 12.0f}},
      {"uint8", 200, 9, {7.0f, 63.0f, 64.0f}},
      {"int16", 1, 4, {3.0f, -2048.0f, 2047.0f, 100.5f}},
  };
  for (const auto& c : cases) {
    const std::string type = c.type;
    SCOPED_TRACE(type + " scale " + std::to_string(c.scale) + " shift " + std::to_string(c.rshift));
    std::vector<Form> forms;
    for (int op : {BINARY_EQ, BINARY_NE})
      for (float b : c.consts)
        for (bool inversed : {false, true}) forms.push_back({op, b, inversed});
    // 256 elements meet every 8-bit code.
    const ChildCompile r =
        compile_forms(type != "uint8", {1, 4, 8, 8}, forms, c.scale, c.rshift, type == "int16");
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

// Two 8-bit tensors that the kernel would read in two types (a scaled or
// shifted one in 16 bits, a signed and an unsigned one) are compared after
// each is rescaled alone into INT16; the result agrees with an int64 model
// of the rescaling, also where one operand is a constant tensor. Where a
// rescaled code passes INT16 both are rescaled into INT32 instead; a scale
// outside the 8-bit multiplier's range is still refused.
TEST(Compare8bitTensors, OperandsOfDifferentKernelTypesAgreeWithAnInt64Model) {
  const struct {
    const char* what;
    bool broadcast, refused;
    int op, signs[2], scales[2], shifts[2];
    bool coeff = false;  // b is a constant tensor
  } cases[] = {
      {"int8 > uint8", false, false, BINARY_GT, {1, 0}, {1, 1}, {0, 0}},
      {"uint8 <= int8", false, false, BINARY_LE, {0, 1}, {1, 1}, {0, 0}},
      {"3 x int8 > int8", false, false, BINARY_GT, {1, 1}, {3, 1}, {0, 0}},
      {"int8 >> 1 == int8, broadcast", true, false, BINARY_EQ, {1, 1}, {1, 1}, {1, 0}},
      {"2 x int8 > 2 x uint8, broadcast", true, false, BINARY_GT, {1, 0}, {2, 2}, {0, 0}},
      {"uint8 != 5 x int8 >> 2", false, false, BINARY_NE, {0, 1}, {1, 5}, {0, 2}},
      {"-3 x int8 < uint8", false, false, BINARY_LT, {1, 0}, {-3, 1}, {0, 0}},
      // An unsigned operand times a negative scale is negated after its
      // unsigned step, the shift rounding the negated codes.
      {"-3 x uint8 < int8", false, false, BINARY_LT, {0, 1}, {-3, 1}, {0, 0}},
      {"-5 x uint8 >> 1 >= int8, broadcast", true, false, BINARY_GE, {0, 1}, {-5, 1}, {1, 0}},
      {"int8 == -1 x uint8 >> 3", false, false, BINARY_EQ, {1, 0}, {1, -1}, {0, 3}},
      {"-128 x uint8 > uint8", false, false, BINARY_GT, {0, 0}, {-128, 1}, {0, 0}},
      {"-129 x uint8 > uint8 (past INT16)", false, true, BINARY_GT, {0, 0}, {-129, 1}, {0, 0}},
      // Codes past INT16 are compared in INT32 (they were refused).
      {"200 x uint8 >= int8 (past INT16)", false, false, BINARY_GE, {0, 1}, {200, 1}, {0, 0}},
      {"int8 < 255 x uint8 >> 3, broadcast", true, false, BINARY_LT, {1, 0}, {1, 255}, {0, 3}},
      {"uint8 >> 20 == int8 >> 17", false, false, BINARY_EQ, {0, 1}, {1, 1}, {20, 17}},
      {"int8 != 129 x uint8 >> 1 constant",
       false,
       false,
       BINARY_NE,
       {1, 0},
       {1, 129},
       {0, 1},
       true},
      // A constant tensor operand is rescaled at compile time (it was
      // refused).
      {"int8 > uint8 constant", false, false, BINARY_GT, {1, 0}, {1, 1}, {0, 0}, true},
      {"uint8 == 3 x int8 >> 1 constant", false, false, BINARY_EQ, {0, 1}, {1, 3}, {0, 1}, true},
      {"-3 x uint8 < int8 constant, broadcast",
       true,
       false,
       BINARY_LT,
       {0, 1},
       {-3, 1},
       {0, 0},
       true},
      {"2 x int8 >= -5 x uint8 >> 2 constant, broadcast",
       true,
       false,
       BINARY_GE,
       {1, 0},
       {2, -5},
       {0, 2},
       true},
  };
  const auto rescaled = [](int64_t x, bool is_signed, int scale, int rshift) {
    int64_t v = x;
    if (scale != 1) {
      const bool wide_signed = is_signed || scale < 0;
      v = std::min<int64_t>(wide_signed ? 32767 : 65535,
                            std::max<int64_t>(wide_signed ? -32768 : 0, x * scale));
    }
    if (rshift > 0) v = (v + (int64_t{1} << (rshift - 1))) >> rshift;
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> a_shape = {2, 3, 5, 7}, b_shape = {2, c.broadcast ? 1 : 3, 5, 7};
    const int na = 210, nb = c.broadcast ? 70 : 210;
    // Codes over each type, both operands meeting often enough for equality.
    std::vector<float> xa(na), xb(nb);
    const int lo[2] = {c.signs[0] ? -128 : 0, c.signs[1] ? -128 : 0};
    for (int i = 0; i < na; ++i) xa[i] = static_cast<float>(lo[0] + (i * 37 + 11) % 256);
    for (int i = 0; i < nb; ++i) xb[i] = static_cast<float>(lo[1] + (i * 53 + 3) % 256);
    for (int i = 0; i < nb; i += 3) xb[i] = std::min(std::max(xa[i], 1.0f * lo[1]), lo[1] + 255.0f);
    std::vector<int8_t> y(na);
    for (int i = 0; i < na; ++i) {
      const int bi = c.broadcast ? (i / 105) * 35 + i % 35 : i;
      const int64_t va =
          rescaled(static_cast<int64_t>(xa[i]), c.signs[0], c.scales[0], c.shifts[0]);
      const int64_t vb =
          rescaled(static_cast<int64_t>(xb[bi]), c.signs[1], c.scales[1], c.shifts[1]);
      y[i] = c.op == BINARY_GT   ? va > vb
             : c.op == BINARY_LE ? va <= vb
             : c.op == BINARY_LT ? va < vb
             : c.op == BINARY_GE ? va >= vb
             : c.op == BINARY_EQ ? va == vb
                                 : va != vb;
    }
    std::vector<int8_t> b_codes(nb);
    for (int i = 0; i < nb; ++i) b_codes[i] = static_cast<int8_t>(static_cast<int>(xb[i]));
    const void* b_data = c.coeff ? b_codes.data() : nullptr;
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      __qycompile_set_fixpoint_cmp_margin(0);
      add_dtype_convert_layer_v2(h, a_shape.data(), 4, "x", "a", DTYPE_FP32,
                                 c.signs[0] ? DTYPE_INT8 : DTYPE_UINT8, ROUND_INF);
      if (!c.coeff) {
        add_input(h, "x2");
        add_dtype_convert_layer_v2(h, b_shape.data(), 4, "x2", "b", DTYPE_FP32,
                                   c.signs[1] ? DTYPE_INT8 : DTYPE_UINT8, ROUND_INF);
      }
      if (c.broadcast)
        add_broadcast_binary_layer_fix8b(h, "a", a_shape.data(), 4, 0, nullptr, "b", b_shape.data(),
                                         4, c.coeff, b_data, "y", c.op, c.signs, 1, c.scales,
                                         c.shifts);
      else
        add_eltwise_binary_layer_fix8b(h, "a", 0, nullptr, "b", c.coeff, b_data, a_shape.data(), 4,
                                       "y", c.op, c.signs, 1, c.scales, c.shifts);
      const char* in_names[2] = {"x", "x2"};
      const void* in_data[2] = {xa.data(), xb.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, c.coeff ? 1 : 2, out_names, out_data, 1,
                                "pair_net");
    });
    if (c.refused) {
      EXPECT_EQ(r.status, 255) << log_tail(r.log);
      EXPECT_NE(r.log.find("name=y: an 8-bit comparison of operands the kernel reads as "),
                std::string::npos)
          << log_tail(r.log);
    } else {
      EXPECT_EQ(r.status, 0) << log_tail(r.log);
    }
  }
}

}  // namespace
