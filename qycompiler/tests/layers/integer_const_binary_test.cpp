// A tensor-constant binary layer on an integer tensor (a converted int8
// input widened to int32) compiles for the QY7104X and agrees, on the C
// model, with an int64 model of the operation: results below zero, on
// either side of the constant, by every operation that can make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "test_util.h"

namespace {

using qytest::checked_compile_in_child;
using qytest::ChildCompile;
using qytest::log_tail;

// The int64 model of one operation of x and the constant c.
int64_t modelled(int op, int64_t x, int64_t c, bool inversed) {
  const int64_t a = inversed ? c : x, b = inversed ? x : c;
  switch (op) {
    case BINARY_ADD:
      return a + b;
    case BINARY_SUB:
      return a - b;
    case BINARY_MUL:
      return a * b;
    case BINARY_MAX:
      return a > b ? a : b;
    case BINARY_MIN:
      return a < b ? a : b;
  }
  ADD_FAILURE() << "no model of op " << op;
  return 0;
}

// Inputs of every sign, by a fixed rule.
std::vector<int8_t> spread_int8(size_t n) {
  std::vector<int8_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<int8_t>(static_cast<int>(i * 73 % 255) - 127);
  return x;
}

// x (int8) widened to int32 as w, then `layers` make "y" from w; the
// compile checks y against `want` on the C model.
void expect_net_gives(const int* shape, const std::vector<int8_t>& x,
                      const std::vector<int32_t>& want, const std::function<void(void*)>& layers) {
  const ChildCompile r = checked_compile_in_child([&](void* h) {
    add_dtype_convert_layer(h, shape, 4, "x", "w", DTYPE_INT8, DTYPE_INT32);
    layers(h);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {want.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "int_net");
  });
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

TEST(IntegerConstBinary, ResultsBelowZeroAgreeWithAnInt64Model) {
  const struct {
    const char* what;
    int op;
    int value;
    bool inversed;
  } cases[] = {
      {"0 - x", BINARY_SUB, 0, true},        {"x * -1", BINARY_MUL, -1, false},
      {"5 - x", BINARY_SUB, 5, true},        {"x - 5", BINARY_SUB, 5, false},
      {"x * -3", BINARY_MUL, -3, false},     {"x + -200", BINARY_ADD, -200, false},
      {"x * 7", BINARY_MUL, 7, false},       {"-1000 - x", BINARY_SUB, -1000, true},
      {"min(x, -2)", BINARY_MIN, -2, false}, {"max(x, -300)", BINARY_MAX, -300, false},
  };
  // Several lane and row fillings, a batch above one among them.
  const std::vector<std::vector<int>> shapes = {{1, 3, 4, 4}, {2, 3, 5, 7}, {1, 65, 1, 1}};
  for (const std::vector<int>& sh : shapes) {
    const std::vector<int8_t> x = spread_int8(static_cast<size_t>(sh[0]) * sh[1] * sh[2] * sh[3]);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(x.size()) + " elements");
      std::vector<int32_t> y(x.size());
      for (size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<int32_t>(modelled(c.op, x[i], c.value, c.inversed));
      expect_net_gives(sh.data(), x, y, [&](void* h) {
        add_const_binary_layer(h, "w", sh.data(), 4, "y", static_cast<float>(c.value), c.op,
                               c.inversed ? 1 : 0);
      });
    }
  }
}

// A ReLU (or a clipped one) after the operation fuses into the layer; its
// int32 results pass the 16-bit range on both sides, and the clip holds.
TEST(IntegerConstBinary, FusedReluOfResultsPastSixteenBitsAgreesWithAnInt64Model) {
  const struct {
    const char* what;
    int op;
    int value;
    bool inversed;
    float limit;
  } cases[] = {
      {"relu(x * 300)", BINARY_MUL, 300, false, 0.0f},
      {"relu(x - 70000)", BINARY_SUB, 70000, false, 0.0f},
      {"relu(40000 - x)", BINARY_SUB, 40000, true, 0.0f},
      {"relu6(x + 3)", BINARY_ADD, 3, false, 6.0f},
      {"clip(x * -1000, 0, 50000)", BINARY_MUL, -1000, false, 50000.0f},
  };
  const std::vector<std::vector<int>> shapes = {{1, 3, 4, 4}, {2, 67, 1, 3}};
  for (const std::vector<int>& sh : shapes) {
    const std::vector<int8_t> x = spread_int8(static_cast<size_t>(sh[0]) * sh[1] * sh[2] * sh[3]);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(x.size()) + " elements");
      std::vector<int32_t> y(x.size());
      for (size_t i = 0; i < x.size(); ++i) {
        int64_t v = std::max<int64_t>(0, modelled(c.op, x[i], c.value, c.inversed));
        if (c.limit > 0) v = std::min<int64_t>(v, static_cast<int64_t>(c.limit));
        y[i] = static_cast<int32_t>(v);
      }
      expect_net_gives(sh.data(), x, y, [&](void* h) {
        add_const_binary_layer(h, "w", sh.data(), 4, "r", static_cast<float>(c.value), c.op,
                               c.inversed ? 1 : 0);
        add_relu_layer(h, sh.data(), 4, "r", sh.data(), 4, "y", 0.0f, c.limit);
      });
    }
  }
}

// Two integer tensors of one shape through the flat builder, which knows
// no operand types: the same int64 model.
TEST(IntegerConstBinary, TensorPairsAgreeWithAnInt64Model) {
  const struct {
    const char* what;
    int op;
  } cases[] = {{"w + v", BINARY_ADD},
               {"w - v", BINARY_SUB},
               {"w * v", BINARY_MUL},
               {"min(w, v)", BINARY_MIN}};
  const int shape[4] = {1, 3, 4, 4};
  const std::vector<int8_t> x = spread_int8(48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> y(x.size());
    // The second operand is x - 3: a pair of different values.
    for (size_t i = 0; i < x.size(); ++i)
      y[i] = static_cast<int32_t>(modelled(c.op, x[i], int64_t{x[i]} - 3, false));
    expect_net_gives(shape, x, y, [&](void* h) {
      add_const_binary_layer(h, "w", shape, 4, "v", 3.0f, BINARY_SUB, 0);
      add_eltwise_binary_layer(h, "w", 0, nullptr, "v", 0, nullptr, shape, 4, "y", c.op);
    });
  }
}

}  // namespace
