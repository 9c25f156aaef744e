// GRU and LSTM converters on traced and scripted fixtures: the packed
// weight and bias arrays against a numpy re-packing of the modules' named
// parameters, the layer's flags and tensors, constant initial states, a
// numpy evaluation of the layer against torch, and the fatal checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nn_converter_fixtures.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

class Recurrent : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

struct RnnCase {
  const char* fixture;
  layer_type type;
  bool bias, bidirectional, batch_first;
  int layers;
  std::vector<bool> constant_states;  // per state input of the layer (hx, or h0 and c0)
};

// The one recurrent layer of a conversion and its coefficient arrays.
TEST_F(Recurrent, PackedArraysFlagsAndStates) {
  const RnnCase cases[] = {
      {"gru_trace", QYNET_GRU, true, true, true, 2, {false}},
      {"gru_const_state", QYNET_GRU, false, true, false, 1, {true}},
      {"gru_script", QYNET_GRU, true, false, false, 1, {false}},
      {"lstm_trace", QYNET_PYTORCH_LSTM, true, true, false, 2, {false, false}},
      {"lstm_const_state", QYNET_PYTORCH_LSTM, false, false, true, 1, {true, true}},
  };
  for (const RnnCase& rc : cases) {
    SCOPED_TRACE(rc.fixture);
    QY_FRONT_END_CHILD({
      Converted c(rc.fixture);
      std::vector<const GraphNode*> recurrent;
      for (const GraphNode* l : c.layers()) {
        if (l->get_type() == rc.type) recurrent.push_back(l);
      }
      ASSERT_EQ(recurrent.size(), 1u);
      const GraphNode* l = recurrent[0];
      const pytorch_lstm_layer_param& p = l->get_param().layer_param_u.pytorch_lstm_param;
      EXPECT_EQ(p.bias, rc.bias ? 1 : 0);
      EXPECT_EQ(p.bidirection, rc.bidirectional ? 1 : 0);
      EXPECT_EQ(p.batch_first, rc.batch_first ? 1 : 0);
      EXPECT_EQ(p.num_layers, rc.layers);

      const auto ins = l->get_input_tensors();
      const size_t states = rc.constant_states.size();
      ASSERT_EQ(ins.size(), 1 + states + (rc.bias ? 2 : 1));
      for (size_t s = 0; s < states; ++s) {
        // A constant state is a constant tensor under its own name.
        EXPECT_EQ(ins[1 + s]->get_src_layer() != nullptr &&
                      ins[1 + s]->get_src_layer()->get_type() == QYNET_COEFF_LAYER,
                  rc.constant_states[s])
            << ins[1 + s]->get_name();
      }
      const torch::jit::Module values = qytest::nn_values(rc.fixture);
      const GraphEdge* weights = ins[1 + states];
      EXPECT_EQ(weights->get_name().substr(weights->get_name().size() - 7), "_weight");
      EXPECT_EQ(qytest::data_of<float>(weights),
                qytest::floats_of(values.attr("weights").toTensor()));
      if (rc.bias) {
        EXPECT_EQ(ins.back()->get_name().substr(ins.back()->get_name().size() - 5), "_bias");
        EXPECT_EQ(qytest::data_of<float>(ins.back()),
                  qytest::floats_of(values.attr("biases").toTensor()));
      } else {
        EXPECT_FALSE(values.hasattr("biases"));
      }
      ASSERT_EQ(l->get_output_tensors().size(), 1 + states);
      EXPECT_EQ(qytest::names_of(l->get_output_tensors()), c.outputs);
      if (std::string(rc.fixture) == "gru_script") {
        EXPECT_EQ(qytest::output_flags(c, "aten::gru"), std::vector<int>(2, 0x10));
      }
    });
  }
}

// The layer evaluated with PyTorch's recurrences over the packed arrays
// gives torch's output sequence and final states.
TEST_F(Recurrent, LayersEqualTorch) {
  qytest::expect_layers_equal_torch_each(
      {"gru_trace", "gru_const_state", "gru_script", "lstm_trace", "lstm_const_state"});
}

TEST_F(Recurrent, FatalChecks) {
  const at::Tensor x = qytest::nn_value("gru_script", "in0");
  const at::Tensor h = qytest::nn_value("gru_script", "in1");
  EXPECT_DEATH({ Converted c("gru_train"); }, "Check failed: !TO_BOOL\\(6\\) ");
  // The training flag is a net input here: not a constant.
  EXPECT_DEATH(
      {
        Converted c("gru_flag", {x, h, c10::IValue(false)});
      },
      "Check failed: IS_CONST\\(i\\) ");
  // Projections add a fifth weight per direction.
  EXPECT_DEATH({ Converted c("lstm_proj"); },
               "Check failed: INT\\(params.size\\(\\)\\) == \\(TO_BOOL\\(3\\) \\? 2 : 1\\) \\* "
               "\\(TO_BOOL\\(7\\) \\? 2 : 1\\) \\* 2 \\* TO_INT\\(4\\) ");
}

}  // namespace
