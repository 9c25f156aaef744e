// rnn: a stack of LSTM or GRU layers, optionally bidirectional, as one
// PYTORCH_LSTM or GRU layer. The operator's separate weight and bias tensors
// are packed into one weight array (each matrix stored gate block by gate
// block, transposed) and one bias array.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// One operand variable of the operator.
struct Tensor_Info_QY {
  std::string name;
  // Points into the variable found in a scope and is not owned, so a record must not outlive that
  // variable.
  const pd::LoDTensor* tensor = nullptr;
  // The same number as shape.size(), kept as the int the layer calls take.
  int dims = 0;
  std::vector<int> shape;
};

// Refusals that need only attributes and parameters come first, then the reference run, then the
// checks on input and states, and packing last. The packing loops do no bounds checks, so they
// rely on the shapes verified before them.
class rnn_op : public QYOp {
 public:
  rnn_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string mode = op.Attr<std::string>("mode");
    // The core has no layer for the plain recurrent modes.
    if (mode != "LSTM" && mode != "GRU") ops::refuse(op, "mode \"" + mode + "\" is not supported");
    // The layers run every sequence to its full length.
    if (op.HasInputs("SequenceLength") && !op.Inputs().at("SequenceLength").empty())
      ops::refuse(op, "\"SequenceLength\" is not supported");
    // Everything is checked against the attributes before the operator runs
    // and before anything is packed.
    const std::vector<Tensor_Info_QY> weights =
        get_tensor_info(0, op, getConstScope(), "WeightList");
    const int hidden_size = op.Attr<int>("hidden_size");
    const int input_size = op.Attr<int>("input_size");
    const int num_layers = op.Attr<int>("num_layers");
    const bool is_bidirec = op.Attr<bool>("is_bidirec");
    const int64_t D = is_bidirec ? 2 : 1;
    const int64_t G = mode == "LSTM" ? 4 : 3;
    const int64_t H = hidden_size, I = input_size, L = num_layers;
    if (H <= 0 || I <= 0 || L <= 0)
      ops::refuse(op, "hidden_size " + std::to_string(H) + ", input_size " + std::to_string(I) +
                          " and num_layers " + std::to_string(L) + " must be positive");
    const bool has_bias = true;
    const size_t weight_len = weights.size();
    // Two matrices and two biases are expected per layer and direction. Two bidirectional layers
    // need 2 * 2 * 2 * 2 = 16 entries.
    QYPD_CHECK_AT(
        Stop::rnn_op_weight_count,
        static_cast<int>(weight_len) == (has_bias ? 2 : 1) * (is_bidirec ? 2 : 1) * 2 * num_layers,
        "static_cast<int>(weight_len) == (has_bias ? 2 : 1) * (is_bidirec ? 2 : 1) * 2 "
        "* num_layers")
        << "(rnn " << outputName("Out") << ")";

    // The list holds all matrices first and the biases after them; k below this count is a matrix.
    const int64_t matrices = 2 * D * L;
    for (int64_t k = 0; k < static_cast<int64_t>(weight_len); ++k) {
      const Tensor_Info_QY& w = weights[k];
      int64_t rows = G * H, cols = 1;
      if (k < matrices) {
        // Within a layer the entries go direction by direction, input matrix then hidden matrix.
        // With D = 2, entry 5 belongs to layer 1 and, being odd, is a hidden matrix.
        const int64_t layer = k / (2 * D);
        const bool hidden = k % 2 == 1;
        // Above the first layer the input is the output of the layer below, with both directions
        // side by side when bidirectional, hence D * H columns.
        cols = hidden ? H : (layer == 0 ? I : D * H);
      }
      // A bias is judged by its element count alone, whatever its rank.
      const bool shape_ok = k < matrices ? (w.dims == 2 && w.shape[0] == rows && w.shape[1] == cols)
                                         : w.tensor->numel() == rows;
      if (!shape_ok) {
        std::string dims;
        for (int d : w.shape) dims += (dims.empty() ? "" : ",") + std::to_string(d);
        ops::refuse(
            op, "\"WeightList\" entry " + std::to_string(k) + " (" + w.name + ") is [" + dims +
                    "], expected " +
                    (k < matrices ? "[" + std::to_string(rows) + "," + std::to_string(cols) + "]"
                                  : std::to_string(rows) + " values"));
      }
    }

    runReference();
    const std::string& input_name = inputName("Input");
    std::vector<int> input_shape = shapeOf(findInput(input_name));
    if (input_shape.size() != 3 || input_shape[2] != I)
      ops::refuse(op, "\"Input\" must be [time, batch, " + std::to_string(I) + "]");
    // Read after the run, whose scope holds the states and outputs. The parameters came from the
    // constant scope and could be checked earlier.
    const std::vector<Tensor_Info_QY> pre_state = get_tensor_info(0, op, getScope(), "PreState");
    const std::vector<Tensor_Info_QY> out = get_tensor_info(1, op, getScope(), "Out");
    const std::vector<Tensor_Info_QY> state = get_tensor_info(1, op, getScope(), "State");
    // LSTM carries a hidden and a cell state, GRU the hidden state only. This guards the indexing
    // of pre_state and state below.
    const size_t states = mode == "LSTM" ? 2 : 1;
    if (pre_state.size() < states || state.size() < states || out.empty())
      ops::refuse(op, "\"PreState\" and \"State\" must carry " + std::to_string(states) +
                          " states and \"Out\" the output");

    // Per direction, layer 0 holds G*H rows of I + H columns and a later layer G*H rows of D*H +
    // H. An LSTM with H = 2, I = 3, two layers and one direction needs 8 * (3 + 2 * 3) = 72
    // values, which matches its matrices of 24, 16, 16 and 16.
    std::vector<float> weight(static_cast<size_t>(D * G * H * (I + H * ((D + 1) * (L - 1) + 1))));
    // Two vectors of G*H values per layer and direction; the same example gives 32.
    std::vector<float> bias(static_cast<size_t>(D * G * H * 2 * L));
    float* dst = weight.data();
    // Matrices are packed back to back in list order, so dst must advance by the full size of the
    // one just written. The sizes add up to the length of weight.
    for (int64_t k = 0; k < matrices; ++k) {
      const int64_t c = weights[k].shape[1];
      trans(weights[k].tensor->data<float>(), dst, G, H, c);
      dst += G * H * c;
    }
    float* bdst = bias.data();
    for (size_t k = static_cast<size_t>(matrices); k < weight_len; ++k) {
      const float* src = weights[k].tensor->data<float>();
      // Biases are vectors and need no transposing; they are copied in list order.
      std::copy(src, src + G * H, bdst);
      bdst += G * H;
    }

    const std::string layer_name = "TAVRIN_" + mode + "_" + input_name + "_" + out[0].name;
    // Entry 0 of the state slots is the hidden state and entry 1, read for LSTM only, the cell
    // state.
    const Tensor_Info_QY& h0 = pre_state[0];
    const Tensor_Info_QY& y = out[0];
    const Tensor_Info_QY& hy = state[0];
    if (mode == "LSTM") {
      const Tensor_Info_QY& c0 = pre_state[1];
      const Tensor_Info_QY& cy = state[1];
      add_pytorch_lstm_layer(handle, input_shape.data(), static_cast<int>(input_shape.size()),
                             input_name.c_str(), h0.shape.data(), h0.dims, h0.name.c_str(),
                             c0.shape.data(), c0.dims, c0.name.c_str(), y.shape.data(), y.dims,
                             y.name.c_str(), hy.shape.data(), hy.dims, hy.name.c_str(),
                             cy.shape.data(), cy.dims, cy.name.c_str(), weight.data(), bias.data(),
                             is_bidirec, false, num_layers, layer_name.c_str());
    } else {
      add_gru_layer(handle, input_shape.data(), static_cast<int>(input_shape.size()),
                    input_name.c_str(), h0.shape.data(), h0.dims, h0.name.c_str(), y.shape.data(),
                    y.dims, y.name.c_str(), hy.shape.data(), hy.dims, hy.name.c_str(),
                    weight.data(), bias.data(), is_bidirec, false, num_layers, layer_name.c_str());
    }
    return done();
  }

 private:
  // The records of an input (kind 0) or output (kind 1) slot, the variables
  // taken from `scope`; a slot the operator lacks gives none.
  std::vector<Tensor_Info_QY> get_tensor_info(int kind, const pd::OperatorBase& op,
                                              pd::Scope* scope, const std::string& slot) {
    // The slot name is looked up on one side only, so kind has to match the slot asked for.
    const pd::VariableNameMap& slots = kind == 0 ? op.Inputs() : op.Outputs();
    std::vector<Tensor_Info_QY> records;
    const auto it = slots.find(slot);
    if (it == slots.end()) return records;
    for (const std::string& name : it->second) {
      pd::Variable* var = scope->FindVar(name);
      // Both a missing variable and one of another type are refused here, so callers can use the
      // tensor pointer without a null check.
      if (var == nullptr || !var->IsType<pd::LoDTensor>())
        ops::refuse(op, "\"" + slot + "\" variable " + name + " is not a tensor of " +
                            (scope == getConstScope() ? "the model's parameters" : "the run"));
      Tensor_Info_QY r;
      r.name = name;
      r.tensor = &var->Get<pd::LoDTensor>();
      r.shape = shapeOf(*r.tensor);
      r.dims = static_cast<int>(r.shape.size());
      records.push_back(std::move(r));
    }
    return records;
  }

  // Gate block g of a (G*H) x c matrix, transposed: c rows of H values.
  static void trans(const float* src, float* dst, int64_t G, int64_t H, int64_t c) {
    // With H = 2 and c = 3, a block with rows 1,2,3 and 4,5,6 is written as 1,4,2,5,3,6. Blocks
    // keep their order and size, so source and destination have the same length, but they must not
    // overlap.
    for (int64_t g = 0; g < G; ++g)
      for (int64_t j = 0; j < H; ++j)
        for (int64_t k = 0; k < c; ++k) dst[g * c * H + k * H + j] = src[(g * H + j) * c + k];
  }

  std::string op_name_;
};

class rnn : public rnn_op {
 public:
  explicit rnn(const std::unique_ptr<pd::OperatorBase>& op) : rnn_op(op, "rnn") {}
};

namespace {
// The registration key is the operator type; the mode attribute, not the type, selects LSTM or
// GRU.
OpReg qy_register_rnn("rnn", make_op<qy::rnn>);
}  // namespace

}  // namespace qy
