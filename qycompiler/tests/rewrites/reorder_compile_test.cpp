// A net built through the flat builders with a transpose pair around a ReLU
// compiles for the QY7104X through the checked entry against PyTorch's
// values: the pair vanishes from the exported graph, and with the sinking
// rule disabled the same compile passes with both transposes in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

// One set of buffers serves three users: the PyTorch script reads x, w1, b1, w2 and b2 from files
// and writes y, build passes the weights and biases to the convolutions, and compile_in_child
// hands x and y to the checked compile. All shapes are fixed in build, so the sizes here have to
// follow them.
struct Data {
  std::vector<float> x, w1, b1, w2, b2, y;
};

// conv -> TRANSPOSE(0,2,3,1) -> ReLU -> TRANSPOSE(0,3,1,2) -> + conv -> conv.
void build(void* h, const Data& d) {
  qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
  // The shape t is m seen through (0,2,3,1): {1,8,6,6} becomes {1,6,6,8}. The 3x3 convolutions
  // with padding 1 keep the 6x6 extent, so s can serve as both the first input and the last
  // output.
  const std::vector<int> s{1, 4, 6, 6}, m{1, 8, 6, 6}, t{1, 6, 6, 8};
  qycompiler_net_inf_conv(s, m, "x", "c", "conv1", d.w1.data(), d.b1.data(), 3, 3, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, true, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0,
                          false);
  // The two orders are inverses, so b has the shape and layout of c again, and the pair can cancel
  // once the ReLU between them is crossed.
  const int to_nhwc[4] = {0, 2, 3, 1}, to_nchw[4] = {0, 3, 1, 2};
  qycompiler_net_inf_transpose("c", m.data(), 4, DTYPE_FP32, "t", nullptr, to_nhwc, net);
  std::vector<int> out;
  qycompiler_net_inf_relu(t, out, "t", "r", 0.0f, -1.0f, net, 0, DTYPE_FP32, DTYPE_FP32);
  qycompiler_net_inf_transpose("r", t.data(), 4, DTYPE_FP32, "b", nullptr, to_nchw, net);
  // The tensor c is read twice, by the first transpose and by this addition. The direct read needs
  // c in its unpermuted layout whether or not the pair is removed.
  qycompiler_net_inf_eltwise_binary("b", 0, nullptr, "c", 0, nullptr, "a", m.data(), 4, BINARY_ADD,
                                    net, {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, {}, {});
  qycompiler_net_inf_conv(m, s, "a", "y", "conv2", d.w2.data(), d.b2.data(), 3, 3, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, true, net, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 0,
                          false);
}

qytest::ChildCompile compile_in_child(bool keep, const Data& d) {
  return qytest::checked_compile_in_child([&](void* h) {
    build(h, d);
    // The rule is picked by priority, layer type and name together, and it has to be switched off
    // before the compile call below, which is where the rules take effect.
    if (keep) disable_graph_filter(h, 300, QYNET_TRANSPOSE, "qy_filter_transpose_move_down");
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d.x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {d.y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "reorder_net");
  });
}

using qytest::count_in;
using qytest::log_tail;

TEST(ReorderCompile, TransposePairAroundReluVanishesAndBothFormsPass) {
  QY_REQUIRE_NUMPY();
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available for the oracle";
  Data d;
  d.x = qytest::random_floats(4 * 36, 11);
  // Weights are laid out as outputs, inputs, 3x3 kernel: 8 * 4 * 9 = 288 floats, the same order in
  // which the script reshapes w1 to (8, 4, 3, 3).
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
  // own rounding error small. A failing script stops the test here, before y is read.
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
  // One batch of 4 channels of 6x6 gives 144 floats; a short file must not reach the checker
  // through a raw pointer.
  ASSERT_EQ(d.y.size(), 4u * 36);

  const qytest::ChildCompile moved = compile_in_child(false, d);
  ASSERT_EQ(moved.status, 0) << log_tail(moved.log);
  EXPECT_EQ(count_in(moved.dot, ":TRANSPOSE"), 0u) << moved.dot;

  // This second compile also guards the zero count above: finding 2 shows that the search text
  // does match transposes in the exported graph when they are present.
  const qytest::ChildCompile kept = compile_in_child(true, d);
  ASSERT_EQ(kept.status, 0) << log_tail(kept.log);
  EXPECT_EQ(count_in(kept.dot, ":TRANSPOSE"), 2u) << kept.dot;
}

}  // namespace
