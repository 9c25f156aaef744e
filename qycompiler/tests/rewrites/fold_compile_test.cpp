// A net built through the flat builders that holds identity layers and a
// constant chain compiles for the QY7104X through the checked entry; the
// exported graph shows the rewrites, and with the identity transpose rule
// disabled the same compile ends well with the transpose kept; a hard-swish
// and a PReLU spelled as chains of primitive layers compile as one layer each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

// x -> identity TRANSPOSE -> (x - 2) -> 5 - (...) -> identity RESHAPE -> "y",
// and x / 4 -> "w".
void build(void* h) {
  qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
  const int shape[4] = {1, 4, 6, 6};
  const int order[4] = {0, 1, 2, 3};
  qycompiler_net_inf_transpose("x", shape, 4, DTYPE_FP32, "t", nullptr, order, net);
  qycompiler_net_inf_const_binary("t", "a", shape, 4, 2.0f, BINARY_SUB, 0, net, {DTYPE_FP32},
                                  DTYPE_FP32, {}, {});
  qycompiler_net_inf_const_binary("a", "b", shape, 4, 5.0f, BINARY_SUB, 1, net, {DTYPE_FP32},
                                  DTYPE_FP32, {}, {});
  qycompiler_net_inf_reshape("b", shape, 4, "y", shape, 4, DTYPE_FP32, net);
  qycompiler_net_inf_const_binary("x", "w", shape, 4, 4.0f, BINARY_DIV, 0, net, {DTYPE_FP32},
                                  DTYPE_FP32, {}, {});
}

// h = x * relu6(x + 3) * 0.16666667, then "q" = relu(h) + shift(min(h, 0) * 2):
// a hard-swish and a PReLU spelled as the primitive layers of their chains.
void build_activations(void* h) {
  qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
  const int shape[4] = {1, 4, 6, 6};
  std::vector<int> dims(shape, shape + 4), out;
  qycompiler_net_inf_const_binary("x", "p", shape, 4, 3.0f, BINARY_ADD, 0, net, {DTYPE_FP32},
                                  DTYPE_FP32, {}, {});
  qycompiler_net_inf_relu(dims, out, "p", "c", 0.0f, 6.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
  qycompiler_net_inf_eltwise_binary("x", 0, nullptr, "c", 0, nullptr, "m", shape, 4, BINARY_MUL,
                                    net, {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, {}, {});
  qycompiler_net_inf_const_binary("m", "h", shape, 4, 1.0f / 6.0f, BINARY_MUL, 0, net,
                                  {DTYPE_FP32}, DTYPE_FP32, {}, {});
  qycompiler_net_inf_relu(dims, out, "h", "r", 0.0f, 0.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
  qycompiler_net_inf_const_binary("h", "n", shape, 4, 0.0f, BINARY_MIN, 0, net, {DTYPE_FP32},
                                  DTYPE_FP32, {}, {});
  qycompiler_net_inf_binary_shift(dims, {1}, dims, "n", "", "s", 0, 0, nullptr, nullptr,
                                  BINARY_MUL, 0, 1, 2, 0, ROUND_INF, false, net,
                                  {DTYPE_FP32, DTYPE_INT32}, DTYPE_FP32);
  qycompiler_net_inf_eltwise_binary("r", 0, nullptr, "s", 0, nullptr, "q", shape, 4, BINARY_ADD,
                                    net, {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, {}, {});
}

// With `wrong`, y's reference is negated: the checked compile must stop.
qytest::ChildCompile compile_in_child(bool keep_transpose, bool wrong = false) {
  std::vector<float> x(4 * 6 * 6), y(x.size()), w(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.25f;
    // The references follow the net as written: 5 - (x - 2) and x / 4.
    y[i] = (wrong ? -1.0f : 1.0f) * (5.0f - (x[i] - 2.0f));
    w[i] = x[i] / 4.0f;
  }
  return qytest::checked_compile_in_child([&](void* h) {
    build(h);
    if (keep_transpose) {
      disable_graph_filter(h, 200, QYNET_TRANSPOSE, "qy_filter_identity_transpose");
      // An identity order also keeps the element order: no reshape either.
      disable_graph_filter(h, 300, QYNET_TRANSPOSE, "qy_filter_transpose_to_reshape");
    }
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[2] = {"y", "w"};
    const void* out_data[2] = {y.data(), w.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 2, "fold_net");
  });
}

using qytest::count_in;
using qytest::log_tail;

TEST(FoldCompile, IdentityLayersAndConstantChainsFoldAndCompile) {
  const qytest::ChildCompile r = compile_in_child(false);
  const std::string tail = log_tail(r.log);
  ASSERT_EQ(r.status, 0) << tail;
  ASSERT_FALSE(r.dot.empty()) << tail;
  EXPECT_EQ(count_in(r.dot, ":TRANSPOSE"), 0u) << r.dot;
  EXPECT_EQ(count_in(r.dot, ":RESHAPE"), 0u) << r.dot;
  EXPECT_EQ(count_in(r.dot, ":CONST_BINARY(SUB)R7.000000"), 1u) << r.dot;
  EXPECT_EQ(count_in(r.dot, ":CONST_BINARY(MUL)0.250000"), 1u) << r.dot;

  const qytest::ChildCompile kept = compile_in_child(true);
  const std::string kept_tail = log_tail(kept.log);
  ASSERT_EQ(kept.status, 0) << kept_tail;
  EXPECT_EQ(count_in(kept.dot, ":TRANSPOSE"), 1u) << kept.dot;

  // The folded layer is still checked against the reference it replaces.
  const qytest::ChildCompile wrong = compile_in_child(false, true);
  EXPECT_EQ(wrong.status, 255) << wrong.log;
  EXPECT_NE(wrong.log.find("result check failed in layer_id="), std::string::npos) << wrong.log;
}

// A hard-swish and a PReLU written as the chains of primitive layers that
// spell them each become one layer, and the compile checks the one layers
// against the values of the chains.
TEST(FoldCompile, ActivationChainsBecomeOneLayerEachAndCompile) {
  std::vector<float> x(4 * 6 * 6), q(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // -5.5 to 5.5: below -3, between, and above 3 where the clip holds.
    x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.5f;
    const float h = x[i] * std::min(std::max(x[i] + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
    q[i] = std::max(h, 0.0f) + std::min(h, 0.0f) * 2.0f;
  }
  const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
    build_activations(h);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"q"};
    const void* out_data[1] = {q.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "fold_net");
  });
  const std::string tail = log_tail(r.log);
  ASSERT_EQ(r.status, 0) << tail;
  ASSERT_FALSE(r.dot.empty()) << tail;
  EXPECT_EQ(count_in(r.dot, ":ACTIVE(HSWISH)"), 1u) << r.dot;
  EXPECT_EQ(count_in(r.dot, ":PRELU"), 1u) << r.dot;
  for (const char* gone : {":RELU", ":CONST_BINARY", ":ELTWISE_BINARY", ":BINARY_SHIFT"})
    EXPECT_EQ(count_in(r.dot, gone), 0u) << gone << "\n" << r.dot;
}

}  // namespace

namespace {

// A clip after an addition that spells no hard-swish: relu(x + 3) with an
// upper limit, alone and read by a product that is not x * clip / 6.
TEST(FoldCompile, ClipsAfterAnAdditionKeepTheirUpperLimit) {
  struct Case {
    float limit;
    bool times_x;
  };
  for (const Case c : {Case{5.0f, false}, Case{6.0f, false}, Case{2.5f, true}}) {
    std::vector<float> x(4 * 6 * 6), y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.5f;
      const float r = std::min(std::max(x[i] + 3.0f, 0.0f), c.limit);
      y[i] = c.times_x ? x[i] * r : r;
    }
    const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {1, 4, 6, 6};
      std::vector<int> dims(shape, shape + 4), out;
      qycompiler_net_inf_const_binary("x", "p", shape, 4, 3.0f, BINARY_ADD, 0, net, {DTYPE_FP32},
                                      DTYPE_FP32, {}, {});
      qycompiler_net_inf_relu(dims, out, "p", c.times_x ? "c" : "y", 0.0f, c.limit, net, 0,
                              DTYPE_FP32, DTYPE_FP32);
      if (c.times_x) {
        qycompiler_net_inf_eltwise_binary("x", 0, nullptr, "c", 0, nullptr, "y", shape, 4,
                                          BINARY_MUL, net, {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32,
                                          {}, {});
      }
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "clip_net");
    });
    EXPECT_EQ(r.status, 0) << "limit " << c.limit << "\n" << log_tail(r.log);
  }
}

}  // namespace

namespace {

// An 8-bit 1x1 convolution, a multiply-shift and a ReLU on signed results:
// y = max(0, sat8((sat8(w . x) * 4) >> 1)) (weights [out][in]), held against
// that integer model.
TEST(FoldCompile, EightBitConvolutionMulShiftAndReluKeepTheRelu) {
  const int c = 2, hw = 16;
  std::vector<int8_t> x(c * hw), w(c * c), y(c * hw);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int8_t>(static_cast<int>(i * 7 % 11) - 5);
  }
  const int8_t wv[4] = {3, -2, -1, 2};
  std::copy(wv, wv + 4, w.begin());
  auto sat8 = [](long long v) { return std::min<long long>(127, std::max<long long>(-128, v)); };
  for (int o = 0; o < c; ++o) {
    for (int p = 0; p < hw; ++p) {
      long long s = 0;
      for (int i = 0; i < c; ++i) s += static_cast<long long>(w[o * c + i]) * x[i * hw + p];
      y[o * hw + p] = static_cast<int8_t>(std::max<long long>(0, sat8((sat8(s) * 4) >> 1)));
    }
  }
  const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
    qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    const std::vector<int> shape = {1, c, 4, 4};
    std::vector<int> out;
    qycompiler_net_inf_conv(shape, shape, "x", "cv", "cv", reinterpret_cast<const float*>(w.data()),
                            nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, false, net, DTYPE_INT8,
                            DTYPE_INT8, DTYPE_INT8, DTYPE_INT16, 0, false);
    qycompiler_net_inf_mulshift(shape, shape, "cv", "ms", 4, 1, net, DTYPE_INT8, DTYPE_INT8);
    qycompiler_net_inf_relu(shape, out, "ms", "y", 0.0f, 0.0f, net, 0, DTYPE_INT8, DTYPE_INT8);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "relu_net");
  });
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

}  // namespace

namespace {

// 32-bit integer layers built by the graph's own helpers (as the rewrites
// build theirs): y = (x1 + x1) + 3 with x1 = x + 0.
TEST(FoldCompile, IntegerSumOfTheGraphHelperAddsItsOperands) {
  std::vector<int32_t> x(2 * 16), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int32_t>(i * 37 % 101) - 50;
    y[i] = 2 * x[i] + 3;
  }
  const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
    qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    const int shape[4] = {1, 2, 4, 4};
    qycompiler_net_inf_const_binary("x", "x1", shape, 4, 0.0f, BINARY_ADD, 0, net, {DTYPE_INT32},
                                    DTYPE_INT32, {1}, {0});
    Graph* g = net->get_net_graph()->get_basic_graph();
    g->add_eltwise_binary_layer("x1", BINARY_ADD, "x1", "s");
    g->add_const_binary_layer("s", BINARY_ADD, 3.0f, 0, "y");
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "sum_net");
  });
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

// The network builders called by an integer family with no scales: an empty
// list scales each integer operand by 1, as a float caller's operands are
// taken as they stand. Each case is checked on the C model against int64 sums.
TEST(FoldCompile, IntegerBinaryBuildersWithoutScalesKeepTheirOperands) {
  struct Case {
    const char* name;
    bool const_form;  // tensor with a constant, else two tensors
    int op;
    int inversed;
    int64_t (*want)(int64_t a, int64_t b);
  };
  const Case cases[] = {
      {"eltwise_add", false, BINARY_ADD, 0, [](int64_t a, int64_t b) { return a + b; }},
      {"eltwise_sub", false, BINARY_SUB, 0, [](int64_t a, int64_t b) { return a - b; }},
      {"const_add", true, BINARY_ADD, 0, [](int64_t a, int64_t) { return a + 7; }},
      {"const_sub_inversed", true, BINARY_SUB, 1, [](int64_t a, int64_t) { return 7 - a; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> a(2 * 16), b(a.size()), y(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<int32_t>(i * 37 % 101) - 50;
      b[i] = static_cast<int32_t>(i * 11 % 23) - 9;
      y[i] = static_cast<int32_t>(c.want(a[i], b[i]));
    }
    const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {1, 2, 4, 4};
      if (c.const_form) {
        qycompiler_net_inf_const_binary("a", "y", shape, 4, 7.0f, c.op, c.inversed, net,
                                        {DTYPE_INT32}, DTYPE_INT32, {}, {});
      } else {
        qycompiler_net_inf_eltwise_binary("a", 0, nullptr, "b", 0, nullptr, "y", shape, 4, c.op,
                                          net, {DTYPE_INT32, DTYPE_INT32}, DTYPE_INT32, {}, {});
      }
      const char* in_names[2] = {"a", "b"};
      const void* in_data[2] = {a.data(), b.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, c.const_form ? 1 : 2, out_names, out_data, 1,
                                "binary_net");
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace

namespace {

// A net output computed from constants only (or a net input passed through)
// is an output of the model all the same: io_info.dat lists it, the chip
// writes it, and the check compares it with the values the net defines
// (written out here by hand), beside the data output y = x / 4.
// The data input's values: quarters from -2.75 to 2.75.
float x_value(size_t i) { return static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.25f; }

struct ConstOutputCase {
  const char* name;
  const char* out;  // the output that no layer computes from x
  std::function<void(void*)> build;
  std::vector<float> expected;  // raw 32-bit words of `out`
};

std::vector<float> words_of(const std::vector<int32_t>& v) {
  std::vector<float> w(v.size());
  std::memcpy(w.data(), v.data(), v.size() * sizeof(int32_t));
  return w;
}

std::vector<ConstOutputCase> const_output_cases() {
  static const int s4[1] = {4};
  static const float c[4] = {1, 2, 3, 4};
  static const int s6[1] = {6};
  static const float m[6] = {-1.5f, 0.25f, 7, -0.125f, 100, 3};
  std::vector<float> pass(2 * 4 * 4);
  for (size_t i = 0; i < pass.size(); ++i) pass[i] = x_value(i);
  return {
      // c + 1 folds into a coefficient that no layer reads.
      {"folded_sum", "k",
       [](void* h) {
         add_coeff_layer(h, "c", s4, c, 1);
         add_const_binary_layer(h, "c", s4, 1, "k", 1.0f, BINARY_ADD, 0);
       },
       {2, 3, 4, 5}},
      // A constant that an output layer reads as it is.
      {"output_of_a_constant", "m",
       [](void* h) {
         add_coeff_layer(h, "m", s6, m, 1);
         add_output_layer_v2(h, "m");
       },
       {-1.5f, 0.25f, 7, -0.125f, 100, 3}},
      // A folded chain of two layers over a constant: (c * 2) - 3.
      {"folded_chain", "q",
       [](void* h) {
         add_coeff_layer(h, "c", s4, c, 1);
         add_const_binary_layer(h, "c", s4, 1, "c2", 2.0f, BINARY_MUL, 0);
         add_const_binary_layer(h, "c2", s4, 1, "q", 3.0f, BINARY_SUB, 0);
       },
       {-1, 1, 3, 5}},
      // The net input itself, through an identity layer.
      {"pass_through", "p", [](void* h) { add_identity_layer(h, "x", nullptr, 0, "p"); }, pass},
  };
}

// Builds y = x / 4 and the case's output, then compiles: with the check on
// the references given (one of them spoiled when `spoil`), else without.
qytest::ChildCompile compile_const_output(const ConstOutputCase& k, bool check, bool spoil) {
  std::vector<float> x(2 * 4 * 4), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = x_value(i);
    y[i] = x[i] / 4.0f;
  }
  std::vector<float> out = k.expected;
  if (spoil) out[out.size() / 2] = out[out.size() / 2] + 1.0f;
  return qytest::checked_compile_in_child([&](void* h) {
    qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    const int shape[4] = {1, 2, 4, 4};
    qycompiler_net_inf_const_binary("x", "y", shape, 4, 4.0f, BINARY_DIV, 0, net, {DTYPE_FP32},
                                    DTYPE_FP32, {}, {});
    k.build(h);
    if (!check) {
      __qycompile(h, "const_output_net");
      finish_qycompiler(h);
      return;
    }
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[2] = {"y", k.out};
    const void* out_data[2] = {y.data(), out.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 2,
                              "const_output_net");
    // The model file and io_info.dat are complete once the object is done.
    finish_qycompiler(h);
  });
}

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(FoldCompile, AnOutputNoLayerComputesFromTheInputIsWrittenAndChecked) {
  for (const ConstOutputCase& k : const_output_cases()) {
    SCOPED_TRACE(k.name);
    const std::string listed = std::string("output:\n") + k.out + "\n";
    for (const bool check : {true, false}) {
      const qytest::ChildCompile r = compile_const_output(k, check, false);
      ASSERT_EQ(r.status, 0) << log_tail(r.log);
      EXPECT_EQ(r.log.find("folds to a constant"), std::string::npos) << log_tail(r.log);
      const std::string io = read_text(r.dir + "/out/io_info.dat");
      EXPECT_NE(io.find(listed), std::string::npos) << io;
      EXPECT_NE(io.find("output:\ny\n"), std::string::npos) << io;
      EXPECT_TRUE(std::ifstream(r.dir + "/out/compilation.qymodel").good());
    }
    // The check reads what the chip wrote: a wrong reference must stop it.
    const qytest::ChildCompile bad = compile_const_output(k, true, true);
    EXPECT_NE(bad.status, 0) << log_tail(bad.log);
    EXPECT_NE(bad.log.find(k.out), std::string::npos) << log_tail(bad.log);
  }
}

// A dynamic-run net does not write a constant into its outputs: the
// compile stops naming the output, with the check and without, and leaves
// no model.
TEST(FoldCompile, AFoldedOutputOfADynamicRunNetStopsTheCompile) {
  const ConstOutputCase k = const_output_cases()[0];
  for (const bool check : {true, false}) {
    std::vector<float> x(2 * 4 * 4), y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = x_value(i);
      y[i] = x[i] / 4.0f;
    }
    std::vector<float> out = k.expected;
    const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const int shape[4] = {1, 2, 4, 4};
      qycompiler_net_inf_const_binary("x", "y", shape, 4, 4.0f, BINARY_DIV, 0, net, {DTYPE_FP32},
                                      DTYPE_FP32, {}, {});
      k.build(h);
      if (check) {
        const char* in_names[1] = {"x"};
        float* in_data[1] = {x.data()};
        const char* out_names[2] = {"y", k.out};
        float* out_data[2] = {y.data(), out.data()};
        compile_ir_with_result_check(h, in_names, in_data, 1, out_names, out_data, 2,
                                     "const_output_net");
      } else {
        __qycompile_ir(h, "const_output_net");
      }
      finish_qycompiler(h);
    });
    SCOPED_TRACE(check ? "checked" : "unchecked");
    EXPECT_NE(r.status, 0) << log_tail(r.log);
    EXPECT_NE(r.log.find("net output 'k' folds to a constant, which a dynamic-run net does not "
                         "write into its outputs: the model would lack it"),
              std::string::npos)
        << log_tail(r.log);
    EXPECT_FALSE(std::ifstream(r.dir + "/out/compilation.qymodel").good());
  }
}

// The sizes of a shape constant that an output layer returns (a net
// returning x.shape) do not reach the passes' end: the compile stops naming
// the output, with the check and without, and leaves no model.
TEST(FoldCompile, AShapeConstantOutputThePassesRemoveStopsTheCompile) {
  const ConstOutputCase k{"shape_constant", "s",
                          [](void* h) {
                            static const int v[3] = {2, 4, 4};
                            add_shape_const_layer(h, v, 3, "s");
                            add_output_layer_v2(h, "s");
                          },
                          words_of({2, 4, 4})};
  for (const bool check : {true, false}) {
    const qytest::ChildCompile r = compile_const_output(k, check, false);
    EXPECT_NE(r.status, 0) << log_tail(r.log);
    EXPECT_NE(r.log.find("net output 's' is a constant that the graph passes removed: the model "
                         "would lack that output"),
              std::string::npos)
        << log_tail(r.log);
    EXPECT_FALSE(std::ifstream(r.dir + "/out/compilation.qymodel").good());
  }
}

}  // namespace

namespace {

// A strided slice taking one channel counted from the end, y = relu(x)[:, -1]
// (the channel axis shrunk), and the same channel without the shrink, over
// 65 channels: the begin lands on a channel row, so the slice may run inside
// a layer group; each result against the element rule.
TEST(FoldCompile, SliceOfTheLastChannelTakesThatChannel) {
  const int c = 65, hw = 64;
  for (const bool shrink : {true, false}) {
    std::vector<float> x(c * hw), y(hw);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.5f;
    }
    for (int p = 0; p < hw; ++p) y[p] = std::max(x[(c - 1) * hw + p], 0.0f);
    const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const std::vector<int> shape = {1, c, 8, 8};
      std::vector<int> out;
      qycompiler_net_inf_relu(shape, out, "x", "a", 0.0f, 0.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
      const int begin[4] = {0, -1, 0, 0};
      const int end[4] = {1, shrink ? 0 : 65, 8, 8};
      const int stride[4] = {1, 1, 1, 1};
      qycompiler_net_inf_stride_slice("a", shape.data(), 4, "y", begin, end, stride, 4, 0, 0,
                                      shrink ? 2 : 0, 0, 0, net, DTYPE_FP32, DTYPE_FP32);
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "slice_net");
    });
    EXPECT_EQ(r.status, 0) << (shrink ? "shrunk" : "kept") << "\n" << log_tail(r.log);
  }
}

// Bounds past the axis stop at its edge, as numpy and TensorFlow read them,
// also inside a layer group: relu(x)[:, -192:100, -20:3, 1:20:2] over 64
// channels (the channel begin counts to a channel row, so the slice may run
// in the group) and relu(x)[:, 64:1000] over 128; each against numpy.
TEST(FoldCompile, LocalSliceBoundsPastTheAxisStopAtItsEdge) {
  if (!qytest::python_has_numpy()) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  struct Case {
    const char* tag;
    int c;
    int begin[4], end[4], stride[4];
    const char* index;
    std::vector<int> sliced;
  };
  const Case cases[] = {{"far",
                         64,
                         {0, -192, -20, 1},
                         {1, 100, 3, 20},
                         {1, 1, 1, 2},
                         "[:, -192:100, -20:3, 1:20:2]",
                         {1, 64, 3, 2}},
                        {"long_end",
                         128,
                         {0, 64, 0, 0},
                         {1, 1000, 4, 4},
                         {1, 1, 1, 1},
                         "[:, 64:1000, 0:4, 0:4]",
                         {1, 64, 4, 4}}};
  const std::string dir = qytest::make_temp_dir();
  std::string script = "import numpy as np\n";
  for (const Case& c : cases) {
    script += "x = ((np.arange(" + std::to_string(c.c * 16) +
              ") * 7 % 23 - 11) * 0.5).astype(np.float32).reshape(1, " + std::to_string(c.c) +
              ", 4, 4)\nx.tofile('" + c.tag + ".x')\nnp.ascontiguousarray(np.maximum(x, 0)" +
              c.index + ").tofile('" + c.tag + ".y')\n";
  }
  ASSERT_EQ(qytest::run_python(dir, script), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::vector<float> x = qytest::read_binary<float>(dir + "/" + c.tag + ".x");
    const std::vector<float> y = qytest::read_binary<float>(dir + "/" + c.tag + ".y");
    ASSERT_EQ(x.size(), static_cast<size_t>(c.c) * 16);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.sliced[1] * c.sliced[2] * c.sliced[3]));
    const qytest::ChildCompile r = qytest::checked_compile_in_child([&](void* h) {
      qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      const std::vector<int> shape = {1, c.c, 4, 4};
      std::vector<int> out;
      qycompiler_net_inf_relu(shape, out, "x", "a", 0.0f, 0.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
      qycompiler_net_inf_stride_slice("a", shape.data(), 4, "s", c.begin, c.end, c.stride, 4, 0, 0,
                                      0, 0, 0, net, DTYPE_FP32, DTYPE_FP32);
      // A consumer in the group, so that the slice is not its last layer.
      std::vector<int> relu_out;
      qycompiler_net_inf_relu(c.sliced, relu_out, "s", "y", 0.0f, 0.0f, net, 0, DTYPE_FP32,
                              DTYPE_FP32);
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "slice_net");
    });
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
}

}  // namespace
