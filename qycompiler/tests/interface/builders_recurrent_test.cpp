// Recurrent builders: the sequence LSTM's tensors, and the packed GRU and
// LSTM weights, whose sizes must hold exactly the parameters of the
// PyTorch modules of the same sizes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

using RecurrentBuilders = qytest::BuilderTest;

// Covers both sources of the continuation: with the user flag at 0 the builder makes one, with 1
// it takes the caller's inputs as they are. Layers are found through an output's name, so the two
// layers need the distinct names h and h2.
TEST_F(RecurrentBuilders, LstmWithContinuation) {
  const int in_shape[3] = {3, 2, 5};
  const int out_shape[3] = {3, 2, 4};
  const int* ins[1] = {in_shape};
  const int* outs[1] = {out_shape};
  const int in_dims[1] = {3};
  const int out_dims[1] = {3};
  const char* in_names[1] = {"seq"};
  const char* out_names[1] = {"h"};
  // Four gates of output_dim 4 give 4 * 4 = 16 columns, for each of the 5 input values in wx and
  // wxs and each of the 4 fed-back outputs in wh. wxs stays all zero, so storing it in place of
  // the equally shaped wx would show in the data comparison.
  std::vector<float> wx(5 * 16), bx(16), wh(4 * 16), wxs(5 * 16);
  for (size_t i = 0; i < wx.size(); ++i) wx[i] = 0.25f * static_cast<float>(i);
  for (size_t i = 0; i < wh.size(); ++i) wh[i] = -0.5f * static_cast<float>(i);
  for (size_t i = 0; i < bx.size(); ++i) bx[i] = static_cast<float>(i);
  // After the layer name come batch 2, sequence length 3, input 5 and output 4, then user
  // continuation 0, static input 1 and expose hidden 1.
  add_lstm_layer(handle_, 1, ins, in_dims, in_names, 1, outs, out_dims, out_names, "L", 2, 3, 5, 4,
                 0, 1, 1, wx.data(), bx.data(), wh.data(), wxs.data());
  GraphNode* l = producer("h");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_LSTM);
  EXPECT_EQ(names_of(l->get_input_tensors()),
            (strings{"seq", "cont", "L_wx", "L_bx", "L_wh", "L_wx_static"}));
  const lstm_layer_param& r = l->get_param().layer_param_u.lstm_param;
  EXPECT_EQ(ints({r.input_n, r.seq_len, r.input_dim, r.input_static_dim, r.output_dim,
                  r.user_define_cont, r.with_input_static, r.expose_hidden}),
            (ints{2, 3, 5, 0, 4, 0, 1, 1}));
  EXPECT_EQ(shape_of(tensor("cont")), (ints{3, 2}));
  // One value for each pair of time step and sequence: both sequences are 0 at step 0, where there
  // is no earlier state to carry on, and 1 at steps 1 and 2.
  EXPECT_EQ(data_of<float>(tensor("cont")), (std::vector<float>{0, 0, 1, 1, 1, 1}));
  const struct {
    const char* name;
    ints shape;
    const std::vector<float>* data;
  } coeffs[] = {{"L_wx", {5, 1, 1, 16}, &wx},
                {"L_bx", {1, 1, 1, 16}, &bx},
                {"L_wh", {4, 1, 1, 16}, &wh},
                {"L_wx_static", {5, 1, 1, 16}, &wxs}};
  for (const auto& c : coeffs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tensor(c.name)->get_type(), QYNET_COEFF);
    EXPECT_EQ(shape_of(tensor(c.name)), c.shape);
    EXPECT_EQ(data_of<float>(tensor(c.name)), *c.data);
  }

  // A user continuation takes any inputs and makes no "cont"; a static flag
  // other than 1 adds no static weights.
  const int* two[2] = {in_shape, in_shape};
  const int two_dims[2] = {3, 3};
  const char* two_names[2] = {"s0", "s1"};
  const char* out2[1] = {"h2"};
  // wxs is still passed here, so it is the static flag and not the pointer that decides whether a
  // static weight tensor is made.
  add_lstm_layer(handle_, 2, two, two_dims, two_names, 1, outs, out_dims, out2, "M", 2, 3, 5, 4, 1,
                 2, 0, wx.data(), bx.data(), wh.data(), wxs.data());
  EXPECT_EQ(names_of(producer("h2")->get_input_tensors()),
            (strings{"s0", "s1", "M_wx", "M_bx", "M_wh"}));
}

TEST_F(RecurrentBuilders, LstmContinuationNeedsOneInput) {
  const int s[3] = {3, 2, 5};
  const int* two[2] = {s, s};
  const int dims[2] = {3, 3};
  const char* names[2] = {"a", "b"};
  const char* out[1] = {"h"};
  // The weight pointers are null, so the input count must be refused before any weight is read.
  // The tail of the pattern pins the count that was found, 2.
  check_fatal_cases({{"two inputs without a user continuation",
                      [&](void* h) {
                        add_lstm_layer(h, 2, two, dims, names, 1, two, dims, out, "L", 2, 3, 5, 4,
                                       0, 0, 0, nullptr, nullptr, nullptr, nullptr);
                      },
                      "bottom_shape_.size\\(\\) == 1.*ASSERT info: bottom_shape_.size\\(\\):2"}});
}

// GRU and PyTorch-style LSTM of several sizes; the packed weight and bias
// element counts are checked against torch.nn's parameters.
TEST_F(RecurrentBuilders, PackedWeightsHoldTheTorchParameters) {
  struct Case {
    bool lstm;
    int feature, hidden, layers;
    bool bidirectional;
    bool bias;
    ints weight, bias_shape;  // hand-computed
  };
  // The weight's middle size is gates * the sum over layers of (layer input + hidden), with 3
  // gates for GRU and 4 for LSTM. Row two: layer 1 gives 10 + 20, layer 2 reads both directions
  // and gives 2 * 20 + 20, so 3 * 90 = 270. The bias shape is layers, directions, 2 * gates,
  // hidden, as PyTorch keeps two bias vectors for each gate.
  const std::vector<Case> cases = {
      {false, 10, 20, 1, false, true, {1, 90, 20}, {1, 1, 6, 20}},
      {false, 10, 20, 2, true, true, {2, 270, 20}, {2, 2, 6, 20}},
      {true, 10, 20, 1, false, false, {1, 120, 20}, {}},
      {true, 7, 3, 3, true, true, {2, 4 * (7 + 3 + 2 * 9), 3}, {3, 2, 8, 3}},
      {false, 6, 5, 3, false, true, {1, 3 * (6 + 5 + 2 * 10), 5}, {3, 1, 6, 5}},
  };
  std::ostringstream py;
  py << "import sys, torch\nbad = 0\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const int d = c.bidirectional ? 2 : 1;
    const int x[3] = {5, 1, c.feature};
    // One initial state for each layer and direction: row four has 3 layers in 2 directions, so 6.
    // The output instead joins the directions in its last size, 2 * 3 = 6.
    const int hs[3] = {c.layers * d, 1, c.hidden};
    const int y[3] = {5, 1, d * c.hidden};
    const std::string L = "rnn" + std::to_string(i);
    const std::string o = L + "_y", hy = L + "_hy", cy = L + "_cy";
    // The builder copies every bias value: room for the largest case.
    const std::vector<float> w(4096, 0.0f);
    // A null pointer tells the builder that there is no bias. The largest bias here is row two
    // with 2 * 2 * 6 * 20 = 480 values; a bigger case must still fit in the 4096.
    const float* bias = c.bias ? w.data() : nullptr;
    if (c.lstm) {
      add_pytorch_lstm_layer(handle_, x, 3, (L + "_x").c_str(), hs, 3, (L + "_h0").c_str(), hs, 3,
                             (L + "_c0").c_str(), y, 3, o.c_str(), hs, 3, hy.c_str(), hs, 3,
                             cy.c_str(), nullptr, bias, c.bidirectional, true, c.layers, L.c_str());
    } else {
      add_gru_layer(handle_, x, 3, (L + "_x").c_str(), hs, 3, (L + "_h0").c_str(), y, 3, o.c_str(),
                    hs, 3, hy.c_str(), nullptr, bias, c.bidirectional, false, c.layers, L.c_str());
    }
    GraphNode* l = producer(o);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), c.lstm ? QYNET_PYTORCH_LSTM : QYNET_GRU);
    strings want = {L + "_x", L + "_h0"};
    if (c.lstm) want.push_back(L + "_c0");
    want.push_back(L + "_weight");
    if (c.bias) want.push_back(L + "_bias");
    EXPECT_EQ(names_of(l->get_input_tensors()), want);
    strings want_out = {o, hy};
    if (c.lstm) want_out.push_back(cy);
    EXPECT_EQ(names_of(l->get_output_tensors()), want_out);
    const pytorch_lstm_layer_param& r = l->get_param().layer_param_u.pytorch_lstm_param;
    // The GRU's settings are read through the LSTM record too. batch_first is compared with c.lstm
    // because the LSTM call passes true for it and the GRU call false.
    EXPECT_EQ(ints({r.bias, r.bidirection, r.batch_first, r.num_layers}),
              (ints{c.bias, c.bidirectional, c.lstm, c.layers}));
    const ints wshape = shape_of(tensor(L + "_weight"));
    EXPECT_EQ(wshape, c.weight);
    EXPECT_EQ(tensor(L + "_weight")->get_type(), QYNET_COEFF);
    // bcount stays 0 without a bias, which equals PyTorch's sum over no parameters. Row one gives
    // 1 * 90 * 20 = 1800 weights, the same as 3 * 20 * 10 input weights plus 3 * 20 * 20 recurrent
    // ones.
    long wcount = 1, bcount = 0;
    for (int v : wshape) wcount *= v;
    if (c.bias) {
      EXPECT_EQ(shape_of(tensor(L + "_bias")), c.bias_shape);
      bcount = 1;
      for (int v : shape_of(tensor(L + "_bias"))) bcount *= v;
    } else {
      EXPECT_EQ(tensor(L + "_bias"), nullptr);
    }
    py << "m = torch.nn." << (c.lstm ? "LSTM" : "GRU") << "(" << c.feature << ", " << c.hidden
       << ", " << c.layers << ", bias=" << (c.bias ? "True" : "False")
       << ", bidirectional=" << (c.bidirectional ? "True" : "False") << ")\n"
       << "w = sum(p.numel() for n, p in m.named_parameters() if n.startswith('weight'))\n"
       << "b = sum(p.numel() for n, p in m.named_parameters() if n.startswith('bias'))\n"
       << "if (w, b) != (" << wcount << ", " << bcount << "):\n"
       << "    print('case " << i << "', (w, b), '!=', (" << wcount << ", " << bcount << "))\n"
       << "    bad += 1\n";
  }
  // The exit code is the number of rows that disagree, so 0 means that all of them match.
  py << "sys.exit(bad)\n";
  // The skip comes after the loop so that the hand-computed shapes are still checked where PyTorch
  // is not installed.
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available for the oracle";
  EXPECT_EQ(qytest::run_python(dir_, py.str()), 0) << py.str();
}

// All pointer arguments share the address of one int, and the outcome is judged by the layer count
// alone.
TEST_F(RecurrentBuilders, DynamicGruAddsNothing) {
  const int before = graph_->get_basic_graph()->layer_num();
  int dummy = 0;
  add_dynamic_gru_layer(&dummy, &dummy, &dummy, 1, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy,
                        &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy,
                        &dummy, &dummy, &dummy, &dummy, &dummy, true, false);
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before);
}

}  // namespace
