// The recurrent layers: simple_rnn, gru and lstm on the host against
// torch.nn.RNN/GRU/LSTM, and in float16 and bfloat16 against a numpy model
// rounding every operation (rnn_oracle.py); the layers they hand the core compiler; the
// operands they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "numerics_oracle.h"
#include "ops_cmodel_util.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;

namespace {

// Hands back the directory of the oracle's files, or an empty string when it could not be made,
// with the reason copied to why if the caller passed a pointer. Both statics are initialised on
// the first call only, so later calls reuse that result, a failure included.
const std::string& rnn_dir(std::string* why) {
  // Must stay above dir: the initialiser of dir is given the address of this string, so the string
  // has to be constructed first.
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/rnn_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_rnn_", "numpy, torch",
       "the recurrent oracle wrote no \"ok\""},
      &failure);
  if (why) *why = failure;
  return dir;
}

std::unique_ptr<Tensor> tensor_of(DataType t, const std::vector<int>& shape,
                                  const std::string& line) {
  auto x = std::make_unique<Tensor>(t, shape);
  // The line holds bit patterns as integers, not decimal values, so inputs reach the tensor
  // without a parsing or rounding step.
  opstest::set_bits(*x, numtest::ints_of(line));
  return x;
}

float as_float(long long bits) { return numtest::float_of_bits(static_cast<uint32_t>(bits)); }

class RnnOps : public opstest::HostOps {};

TEST_F(RnnOps, LayersMatchTorchAndTheSixteenBitModel) {
  std::string why;
  const std::string& dir = rnn_dir(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> lines = numtest::read_lines(dir + "/rnn.txt");
  int cases = 0;
  // A record is nine lines: header, x, h0, c0, weights, biases, y, hn, cn, with "-" for an absent
  // c0 or bias. An incomplete record at the end is not run; the count after the loop then shows
  // the shortfall.
  for (size_t i = 0; i + 8 < lines.size(); i += 9, ++cases) {
    SetUp();
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    const std::string kind = w[0], act = w[1] == "-" ? "" : w[1];
    const bool batch_first = w[2] == "1", bidir = w[3] == "1";
    const int L = std::atoi(w[4].c_str()), T = std::atoi(w[5].c_str()), B = std::atoi(w[6].c_str()),
              I = std::atoi(w[7].c_str()), H = std::atoi(w[8].c_str()), D = bidir ? 2 : 1;
    const DataType t = w[10] == "f16" ? FLOAT16 : w[10] == "bf16" ? BF16 : FLOAT32;
    const std::vector<int> xs = batch_first ? std::vector<int>{B, T, I} : std::vector<int>{T, B, I};
    // The states put directions times layers first whatever batch_first says; only x and y swap
    // their first two dimensions.
    const std::vector<int> ss = {D * L, B, H};
    auto x = tensor_of(t, xs, lines[i + 1]);
    auto h0 = tensor_of(t, ss, lines[i + 2]);
    std::unique_ptr<Tensor> c0;
    // A null c0 stands for "no cell state" from here on: it decides the operand lists and whether
    // a third output is compared.
    if (lines[i + 3] != "-") c0 = tensor_of(t, ss, lines[i + 3]);
    const std::vector<long long> wv = numtest::ints_of(lines[i + 4]);
    auto weights = tensor_of(t, {static_cast<int>(wv.size())}, lines[i + 4]);
    std::unique_ptr<Tensor> biases;
    // The list borrows raw pointers, so weights and biases stay owned by the unique_ptrs, which
    // live until the end of the iteration.
    std::vector<Tensor*> params{weights.get()};
    if (lines[i + 5] != "-") {
      biases =
          tensor_of(t, {static_cast<int>(numtest::ints_of(lines[i + 5]).size())}, lines[i + 5]);
      params.push_back(biases.get());
    }
    Tensor y(t), hn(t), cn(t);
    // Order matters: the hidden state comes first and the cell state second, in the inputs and the
    // outputs alike.
    std::vector<Tensor*> in{h0.get()}, out{&hn};
    if (c0) {
      in.push_back(c0.get());
      out.push_back(&cn);
    }
    if (kind == "gru") {
      gru(*x, in, params, y, out, batch_first, bidir, L);
    } else if (kind == "lstm") {
      lstm(*x, in, params, y, out, batch_first, bidir, L);
    } else {
      simple_rnn(*x, in, params, y, out, act, batch_first, bidir, L);
    }
    // The two directions are joined along the last dimension, so a bidirectional layer with H = 5
    // gives 10 values per step.
    const std::vector<int> ys = {xs[0], xs[1], D * H};
    EXPECT_EQ(y.shape(), ys) << lines[i];
    EXPECT_EQ(hn.shape(), ss) << lines[i];
    for (int k = 0; k < (c0 ? 3 : 2); ++k) {
      const Tensor& got = k == 0 ? y : k == 1 ? hn : cn;
      const std::vector<long long> expected = numtest::ints_of(lines[i + 6 + k]);
      const std::vector<long long> bits = opstest::bits_of(got);
      // Fatal for the test, because the loop below indexes expected by the size of bits.
      ASSERT_EQ(bits.size(), expected.size()) << lines[i] << " output " << k;
      for (size_t e = 0; e < bits.size(); ++e) {
        if (t != FLOAT32) {
          // Every operation rounded as the model rounds it: the same patterns.
          EXPECT_EQ(bits[e], expected[e]) << lines[i] << " output " << k << " element " << e;
        } else {
          // Float32 is held to an absolute tolerance on the values instead of equal bit patterns,
          // so the two sides may differ in their last bits.
          EXPECT_NEAR(as_float(bits[e]), as_float(expected[e]), 1e-5)
              << lines[i] << " output " << k << " element " << e;
        }
      }
    }
  }
  // Without this count an empty or shortened table would pass with few or no comparisons.
  EXPECT_EQ(cases, 12);
}

// ---- emission

TEST(RnnOpsEmission, GruAndLstmEmitOneFloatLayerEach) {
  opstest::TracedChild child;
  // init and the layer calls run in the child, so the compile mode set there does not reach the
  // other tests of this process.
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    const int D = 2, L = 2, B = 2, T = 3, I = 4, H = 5;
    Tensor x("x", FLOAT32, {T, B, I}), h0("h0", FLOAT32, {D * L, B, H}),
        c0("c0", FLOAT32, {D * L, B, H}), y("y", FLOAT32), hn("hn", FLOAT32), cn("cn", FLOAT32);
    // Weights: 2 directions * 3 gates * ((4 + 5) + (2 - 1) * (2 * 5 + 5)) * 5 = 720. Biases: 2
    // directions * 2 layers * 3 gates * 2 vectors * 5 = 120.
    Tensor w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{720}),
        b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{120});
    // The same sum with the four gates of an LSTM: 2 * 4 * 24 * 5 = 960. No bias tensor goes with
    // it, which covers the layer without biases.
    Tensor lw("lw", FLOAT32, COEFF_TENSOR, std::vector<int>{960});
    std::vector<Tensor*> in{&h0}, out{&hn}, params{&w, &b};
    gru(x, in, params, y, out, false, true, L);
    // Batch-first input, so y2 is expected as [2,3,10] where the GRU gave [3,2,10]. h0 is reused
    // as it is, since the state layout does not change.
    Tensor xb("xb", FLOAT32, {B, T, I}), y2("y2", FLOAT32), hn2("hn2", FLOAT32);
    std::vector<Tensor*> lin{&h0, &c0}, lout{&hn2, &cn}, lparams{&lw};
    lstm(xb, lin, lparams, y2, lout, true, true, L);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  // One call is expected although the GRU has two layers and two directions: the stack is handed
  // over whole, not unrolled.
  const std::vector<std::string> g = child.calls("add_gru_layer");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NE(
      g[0].find(
          R"("args":[[3,2,4],"x",[4,2,5],"h0",[3,2,10],"y",[4,2,5],"hn",1,1,1,0,2,"gru_x_y"])"),
      std::string::npos)
      << g[0];
  const std::vector<std::string> l = child.calls("add_pytorch_lstm_layer");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find(R"("c0",[2,3,10],"y2",)"), std::string::npos) << l[0];
  // Against the GRU's 1,1,1,0,2 the second number drops to 0, as no biases were given, and the
  // fourth rises to 1 for batch_first.
  EXPECT_NE(l[0].find(R"(,1,0,1,1,2,"lstm_xb_y2"])"), std::string::npos) << l[0];
}

// ---- refusals

TEST(OpsRefusals, RecurrentOps) {
  // A one-layer forward GRU (I 4, H 5, B 2, T 3) with `weights` weights.
  auto gru_of = [](DataType t, int weights) {
    // With 135 = 3 * (4 + 5) * 5 the weight count is right for this layer, so a refusal comes from
    // the type and not from the size.
    Tensor x("x", t, {3, 2, 4}), h0("h0", t, {1, 2, 5}),
        w("w", t, COEFF_TENSOR, std::vector<int>{weights}), y("y", t), hn("hn", t);
    std::vector<Tensor*> in{&h0}, out{&hn}, params{&w};
    gru(x, in, params, y, out, false, false, 1);
  };
  opstest::expect_refused({
      {"gru with 719 weights for 720", COMPUTE_CPU,
       [&] {
         // One weight short for two bidirectional layers, whose count is 2 * 3 * ((4 + 5) + 1 *
         // 15) * 5 = 720.
         Tensor x("x", FLOAT32, {3, 2, 4}), h0("h0", FLOAT32, {4, 2, 5}),
             w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{719}), y("y", FLOAT32),
             hn("hn", FLOAT32);
         std::vector<Tensor*> in{&h0}, out{&hn}, params{&w};
         gru(x, in, params, y, out, false, true, 2);
       },
       "Check this->params_[0]->count() == direction_num * fc_num * ((input_size + "
       "hidden_size)+(num_layer_-1)*(direction_num*hidden_size+hidden_size)) * hidden_size, but "
       "(719 vs. 720)\n"},
      {"gru of FLOAT16 in a compile mode", BOTH, [&] { gru_of(FLOAT16, 135); },
       "Check dtype == FLOAT32, but (1 vs. 0)\n"},
      {"simple_rnn in a compile mode", BOTH,
       [] {
         // 45 = (4 + 5) * 5 weights fit this layer, so the operands are not what is refused.
         Tensor x("x", FLOAT32, {3, 2, 4}), h0("h0", FLOAT32, {1, 2, 5}),
             w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{45}), y("y", FLOAT32),
             hn("hn", FLOAT32);
         std::vector<Tensor*> in{&h0}, out{&hn}, params{&w};
         simple_rnn(x, in, params, y, out, "tanh", false, false, 1);
       },
       "simple_rnn: there is no compiled form of the simple recurrent layer\n"},
      {"lstm without its cell state", COMPUTE_CPU,
       [] {
         // x and h0 make two inputs where an LSTM needs three. The weights are the right 180 = 4 *
         // 9 * 5; the output list lacks its cell state too, but the inputs are what gets reported.
         Tensor x("x", FLOAT32, {3, 2, 4}), h0("h0", FLOAT32, {1, 2, 5}),
             w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{180}), y("y", FLOAT32),
             hn("hn", FLOAT32);
         std::vector<Tensor*> in{&h0}, out{&hn}, params{&w};
         lstm(x, in, params, y, out, false, false, 1);
       },
       "Check this->inputs_.size() == state_num + 1, but (2 vs. 3)\n"},
      {"gru with FLOAT16 weights for FLOAT32 data", COMPUTE_CPU,
       [] {
         // The count of 135 is right and only the weight type differs: mixed types are refused,
         // not converted.
         Tensor x("x", FLOAT32, {3, 2, 4}), h0("h0", FLOAT32, {1, 2, 5}),
             w("w", FLOAT16, COEFF_TENSOR, std::vector<int>{135}), y("y", FLOAT32),
             hn("hn", FLOAT32);
         std::vector<Tensor*> in{&h0}, out{&hn}, params{&w};
         gru(x, in, params, y, out, false, false, 1);
       },
       "gru: the weight tensor is FLOAT16 while the output is FLOAT32; all tensors share one "
       "type\n"},
  });
}

}  // namespace
