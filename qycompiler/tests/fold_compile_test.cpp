// A net built through the flat builders that holds identity layers and a
// constant chain compiles for the QY7104X through the checked entry; the
// exported graph shows the rewrites, and with the identity transpose rule
// disabled the same compile ends well with the transpose kept; a hard-swish
// and a PReLU spelled as chains of primitive layers compile as one layer each.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

// x -> identity TRANSPOSE -> (x - 2) -> 5 - (...) -> identity RESHAPE -> "y",
// and x / 4 -> "w".
void build_fold(void* h) {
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

// A net after its input "x", the input's values and the references of the
// outputs.
struct Net {
  void (*build)(void*);
  std::vector<float> x;
  std::vector<std::string> outs;
  std::vector<std::vector<float>> refs;
};

// x -> ... -> "y" and "w"; with `wrong`, y's reference is negated.
Net fold_net(bool wrong) {
  Net n{build_fold, std::vector<float>(4 * 6 * 6), {"y", "w"}, {}};
  std::vector<float> y(n.x.size()), w(n.x.size());
  for (size_t i = 0; i < n.x.size(); ++i) {
    n.x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.25f;
    // The references follow the net as written: 5 - (x - 2) and x / 4.
    y[i] = (wrong ? -1.0f : 1.0f) * (5.0f - (n.x[i] - 2.0f));
    w[i] = n.x[i] / 4.0f;
  }
  n.refs = {y, w};
  return n;
}

struct Result {
  int status = -1;
  std::string log;
  std::string dot;
};

[[noreturn]] void run_child(const std::string& dir, bool keep_transpose, const Net& n) {
  if (chdir(dir.c_str()) != 0) std::_Exit(3);
  if (freopen((dir + "/compile.log").c_str(), "w", stderr) == nullptr) std::_Exit(3);
  dup2(2, 1);
  setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
  add_input(h, "x");
  n.build(h);

  if (keep_transpose) disable_graph_filter(h, 200, QYNET_TRANSPOSE, "qy_filter_identity_transpose");
  const char* in_names[1] = {"x"};
  const void* in_data[1] = {n.x.data()};
  std::vector<const char*> out_names;
  std::vector<const void*> out_data;
  for (size_t i = 0; i < n.outs.size(); ++i) {
    out_names.push_back(n.outs[i].c_str());
    out_data.push_back(n.refs[i].data());
  }
  compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                            static_cast<int>(out_names.size()), "fold_net");
  fflush(stdout);
  fflush(stderr);
  std::_Exit(0);
}

Result compile_in_child(const Net& n, bool keep_transpose = false) {
  const std::string dir = qytest::make_temp_dir();
  // Forked without re-running the test: the child writes into this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  static int status = -1;
  EXPECT_EXIT(
      run_child(dir, keep_transpose, n),
      [](int s) {
        status = s;
        return true;
      },
      "");
  Result r;
  std::ifstream log(dir + "/compile.log");
  r.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  std::ifstream dot(dir + "/after.dot");
  r.dot.assign(std::istreambuf_iterator<char>(dot), std::istreambuf_iterator<char>());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FoldCompile, IdentityLayersAndConstantChainsFoldAndCompile) {
  const Result r = compile_in_child(fold_net(false));
  const std::string tail = r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  ASSERT_FALSE(r.dot.empty()) << tail;
  EXPECT_EQ(count(r.dot, ":TRANSPOSE"), 0u) << r.dot;
  EXPECT_EQ(count(r.dot, ":RESHAPE"), 0u) << r.dot;
  EXPECT_EQ(count(r.dot, ":CONST_BINARY(SUB)R7.000000"), 1u) << r.dot;
  EXPECT_EQ(count(r.dot, ":CONST_BINARY(MUL)0.250000"), 1u) << r.dot;

  const Result kept = compile_in_child(fold_net(false), true);
  const std::string kept_tail =
      kept.log.substr(kept.log.size() > 4000 ? kept.log.size() - 4000 : 0);
  ASSERT_EQ(kept.status, 0) << kept_tail;
  EXPECT_EQ(count(kept.dot, ":TRANSPOSE"), 1u) << kept.dot;

  // The folded layer is still checked against the reference it replaces.
  const Result wrong = compile_in_child(fold_net(true));
  EXPECT_EQ(wrong.status, 255) << wrong.log;
  EXPECT_NE(wrong.log.find("result check failed in layer_id="), std::string::npos) << wrong.log;
}

// A hard-swish and a PReLU written as the chains of primitive layers that
// spell them each become one layer, and the compile checks the one layers
// against the values of the chains.
TEST(FoldCompile, ActivationChainsBecomeOneLayerEachAndCompile) {
  Net n{build_activations, std::vector<float>(4 * 6 * 6), {"q"}, {}};
  std::vector<float> q(n.x.size());
  for (size_t i = 0; i < n.x.size(); ++i) {
    // -5.5 to 5.5: below -3, between, and above 3 where the clip holds.
    const float x = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) * 0.5f;
    n.x[i] = x;
    const float h = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
    q[i] = std::max(h, 0.0f) + std::min(h, 0.0f) * 2.0f;
  }
  n.refs = {q};
  const Result r = compile_in_child(n);
  const std::string tail = r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  ASSERT_FALSE(r.dot.empty()) << tail;
  EXPECT_EQ(count(r.dot, ":ACTIVE(HSWISH)"), 1u) << r.dot;
  EXPECT_EQ(count(r.dot, ":PRELU"), 1u) << r.dot;
  for (const char* gone : {":RELU", ":CONST_BINARY", ":ELTWISE_BINARY", ":BINARY_SHIFT"})
    EXPECT_EQ(count(r.dot, gone), 0u) << gone << "\n" << r.dot;
}

}  // namespace
