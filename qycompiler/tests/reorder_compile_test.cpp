// A net built through the flat builders with a transpose pair around a ReLU
// compiles for the QY7104X through the checked entry against PyTorch's
// values: the pair vanishes from the exported graph, and with the sinking
// rule disabled the same compile passes with both transposes in place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Flat float arrays in NCHW order, weights as output, input, height, width. y is PyTorch's result,
// which the compile is checked against.
struct Data {
  std::vector<float> x, w1, b1, w2, b2, y;
};

// conv -> TRANSPOSE(0,2,3,1) -> ReLU -> TRANSPOSE(0,3,1,2) -> + conv -> conv.
void build(void* h, const Data& d) {
  qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
  // s is the shape of the net's input and output, m that of the tensors between the convolutions,
  // and t is m with its channels moved last.
  const std::vector<int> s{1, 4, 6, 6}, m{1, 8, 6, 6}, t{1, 6, 6, 8};
  qycompiler_net_inf_conv(s, m, "x", "c", "conv1", d.w1.data(), d.b1.data(), 3, 3, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, true, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0,
                          false);
  // The two orders are inverses: 1x8x6x6 becomes 1x6x6x8 and returns to 1x8x6x6. ReLU works
  // element by element, so dropping both leaves the values unchanged.
  const int to_nhwc[4] = {0, 2, 3, 1}, to_nchw[4] = {0, 3, 1, 2};
  qycompiler_net_inf_transpose("c", m.data(), 4, DTYPE_FP32, "t", nullptr, to_nhwc, net);
  std::vector<int> out;
  qycompiler_net_inf_relu(t, out, "t", "r", 0.0f, -1.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
  qycompiler_net_inf_transpose("r", t.data(), 4, DTYPE_FP32, "b", nullptr, to_nchw, net);
  // c is read a second time here, next to the transposed branch, so b must be back in c's layout
  // for the sum to be right.
  qycompiler_net_inf_eltwise_binary("b", 0, nullptr, "c", 0, nullptr, "a", m.data(), 4, BINARY_ADD,
                                    net, {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, {}, {});
  qycompiler_net_inf_conv(m, s, "a", "y", "conv2", d.w2.data(), d.b2.data(), 3, 3, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, true, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0,
                          false);
}

struct Result {
  int status = -1;
  std::string log;
  std::string dot;
};

// Runs in the death test's child and never returns. Exit code 3 means the folder or log could not
// be set up; 0 is reached only when the checked compile returns.
[[noreturn]] void run_child(const std::string& dir, bool keep, const Data& d) {
  if (chdir(dir.c_str()) != 0) std::_Exit(3);
  if (freopen((dir + "/compile.log").c_str(), "w", stderr) == nullptr) std::_Exit(3);
  // Sends stdout to the same log, so one file holds the output of both streams.
  dup2(2, 1);
  // Set in the child only, before the compiler is created, so the parent's environment stays as it
  // was.
  setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
  add_input(h, "x");
  build(h, d);
  // Has to come after the handle exists and before the compile that applies the rules.
  if (keep) disable_graph_filter(h, 300, QYNET_TRANSPOSE, "qy_filter_transpose_move_down");
  const char* in_names[1] = {"x"};
  const void* in_data[1] = {d.x.data()};
  const char* out_names[1] = {"y"};
  const void* out_data[1] = {d.y.data()};
  compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "reorder_net");
  // _Exit need not flush stdio buffers, so without these calls the end of the log could be lost.
  fflush(stdout);
  fflush(stderr);
  std::_Exit(0);
}

Result compile_in_child(bool keep, const Data& d) {
  const std::string dir = qytest::make_temp_dir();
  // Static so that the captureless predicate below can write to it. The predicate runs in the
  // parent, and each call overwrites the value.
  static int status = -1;
  // The predicate accepts every way of ending and the empty pattern matches any output, so judging
  // the result is left to the caller, which can then print the log.
  EXPECT_EXIT(
      run_child(dir, keep, d),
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
  // A child killed by a signal is reported as 128 plus its number, for example 134 for signal 6,
  // which keeps it apart from 0.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Keeps the last 4000 characters: a log of 4100 starts at 100, a shorter one is returned whole.
std::string tail(const std::string& log) {
  return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

TEST(ReorderCompile, TransposePairAroundReluVanishesAndBothFormsPass) {
  QY_REQUIRE_NUMPY();
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available for the oracle";
  Data d;
  d.x = qytest::random_floats(4 * 36, 11);
  d.w1 = qytest::random_floats(8 * 4 * 9, 12, -0.5f, 0.5f);
  d.b1 = qytest::random_floats(8, 13);
  d.w2 = qytest::random_floats(4 * 8 * 9, 14, -0.5f, 0.5f);
  d.b2 = qytest::random_floats(4, 15);
  const std::string dir = qytest::make_temp_dir();
  qytest::write_floats(dir + "/x", d.x);
  qytest::write_floats(dir + "/w1", d.w1);
  qytest::write_floats(dir + "/b1", d.b1);
  qytest::write_floats(dir + "/w2", d.w2);
  qytest::write_floats(dir + "/b2", d.b2);
  // The reference is computed in float64 and rounded to float32 only at the end, which keeps its
  // own rounding error small. Padding 1 with 3x3 kernels keeps every map at 6x6.
  ASSERT_EQ(qytest::run_python(dir, R"(import numpy as np, torch
F = torch.nn.functional
def load(n, *shape):
    return torch.from_numpy(np.fromfile(n, np.float32).astype(np.float64).reshape(shape))
x = load('x', 1, 4, 6, 6)
c = F.conv2d(x, load('w1', 8, 4, 3, 3), load('b1', 8), padding=1)
b = torch.relu(c.permute(0, 2, 3, 1)).permute(0, 3, 1, 2)
y = F.conv2d(b + c, load('w2', 4, 8, 3, 3), load('b2', 4), padding=1)
y.numpy().astype(np.float32).tofile('y')
)"),
            0);
  d.y = qytest::read_binary<float>(dir + "/y");
  ASSERT_EQ(d.y.size(), 4u * 36);

  const Result moved = compile_in_child(false, d);
  ASSERT_EQ(moved.status, 0) << tail(moved.log);
  EXPECT_EQ(count(moved.dot, ":TRANSPOSE"), 0u) << moved.dot;

  // Same data with the rule disabled: finding both transposes here shows that their absence above
  // comes from that rule.
  const Result kept = compile_in_child(true, d);
  ASSERT_EQ(kept.status, 0) << tail(kept.log);
  EXPECT_EQ(count(kept.dot, ":TRANSPOSE"), 2u) << kept.dot;
}

}  // namespace
