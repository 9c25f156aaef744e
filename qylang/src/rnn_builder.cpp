/*
 * Runs simple, GRU and LSTM recurrent networks on the host, or passes the latter two to the chip
 * compiler. pre_build() derives the sizes on which all later steps depend. On the host, compute()
 * picks the element type, calc() chains the layers, calc_single() cuts out the states and weights
 * of one direction, and calc_single_one_stage() steps a cell through time. The free functions at
 * the end wrap a short-lived builder around the caller's tensors.
 */
#include "rnn_builder.h"

#include <algorithm>
#include <memory>

#include "half_types.h"
#include "ops_elementwise.h"
#include "permute_core.h"
#include "qycompiler_if.h"
#include "rnn_cell_base.h"
#include "session.h"

namespace qylang {

// The reverse flag is dropped: a backward pass runs only as the second direction of a
// bidirectional network.
RnnBuilder::RnnBuilder(const std::vector<const Tensor*>& inputs, const std::vector<Tensor*>& params,
                       std::vector<Tensor*>& outputs, const std::string& rnn_type,
                       const std::string& act, bool /*is_reverse*/, bool batch_first,
                       bool bidirection, int num_layer)
    : IRBuilder(inputs, outputs),
      params_(params),
      rnn_type_(rnn_type),
      act_(act),
      batch_first_(batch_first),
      bidirection_(bidirection),
      num_layer_(num_layer) {}

void RnnBuilder::pre_build() {
  if (!(rnn_type_ == "simple_rnn" || rnn_type_ == "gru" || rnn_type_ == "lstm")) {
    QYLANG_FATAL("%s\n",
                 "rnn_type_ == \"simple_rnn\" || rnn_type_ == \"gru\" || rnn_type_ == \"lstm\"");
  }
  QYLANG_CHECK_EQ(this->inputs_.size(), this->outputs_.size());
  QYLANG_CHECK_EQ(this->inputs_[0]->num_axes(), 3);
  const Tensor& x = *inputs_[0];
  // Batch and time are the first two axes, in the order batch_first_ selects. The input size is
  // the last axis either way.
  batch_size = batch_first_ ? x.legacy_shape(0) : x.legacy_shape(1);
  time_steps = batch_first_ ? x.legacy_shape(1) : x.legacy_shape(0);
  input_size = x.legacy_shape(2);
  const int state_num = rnn_type_ == "lstm" ? 2 : 1;
  // This is the number of weight blocks in a cell: one for the simple network, three for GRU and
  // four for LSTM. Every weight and bias offset further down is built from it.
  fc_num = rnn_type_ == "simple_rnn" ? 1 : rnn_type_ == "gru" ? 3 : 4;
  direction_num = bidirection_ ? 2 : 1;
  QYLANG_CHECK_EQ(this->inputs_.size(), state_num + 1);
  if (!(this->params_.size() == 2 || this->params_.size() == 1)) {
    QYLANG_FATAL("%s\n", "this->params_.size() == 2 || this->params_.size() == 1");
  }
  // The hidden size is taken from the first initial state. A state with too few axes gives 0 here,
  // so the axis check in the loop reports it instead of a read past its shape.
  hidden_size = inputs_[1]->num_axes() > 2 ? inputs_[1]->shape(2) : 0;
  for (int i = 0; i < state_num; ++i) {
    const Tensor& st = *inputs_[i + 1];
    QYLANG_CHECK_OP_TEXT(st.num_axes(), "this->inputs_[i+1]->num_axes()", ==, 3, "3");
    QYLANG_CHECK_OP_TEXT(st.legacy_shape(0), "this->inputs_[i+1]->legacy_shape(0)", ==,
                         direction_num * num_layer_, "direction_num * num_layer_");
    QYLANG_CHECK_OP_TEXT(st.legacy_shape(1), "this->inputs_[i+1]->legacy_shape(1)", ==, batch_size,
                         "batch_size");
    QYLANG_CHECK_OP_TEXT(st.legacy_shape(2), "this->inputs_[i+1]->legacy_shape(2)", ==, hidden_size,
                         "hidden_size");
  }
  if (!(this->params_[0] != nullptr)) QYLANG_FATAL("%s\n", "this->params_[0] != nullptr");
  // The first layer reads input_size values per step and later layers read the joined directions
  // of the layer before. For a bidirectional LSTM of two layers with input 10 and hidden 20, the
  // layers need 8 * 30 * 20 = 4800 and 8 * 60 * 20 = 9600 weights, 14400 in total.
  const int weights = direction_num * fc_num *
                      ((input_size + hidden_size) +
                       (num_layer_ - 1) * (direction_num * hidden_size + hidden_size)) *
                      hidden_size;
  QYLANG_CHECK_OP_TEXT(this->params_[0]->count(), "this->params_[0]->count()", ==, weights,
                       "direction_num * fc_num * ((input_size + hidden_size)+(num_layer_-1)*"
                       "(direction_num*hidden_size+hidden_size)) * hidden_size");
  // Biases are optional. When present, each gate has two vectors of hidden_size, one for the input
  // and one for the recurrent part.
  if (this->params_.size() == 2) {
    if (!(this->params_[1] != nullptr)) QYLANG_FATAL("%s\n", "this->params_[1] != nullptr");
    QYLANG_CHECK_EQ(this->params_[1]->count(),
                    2 * num_layer_ * direction_num * fc_num * hidden_size);
  }
  // The reference reads every tensor as arrays of y's element type.
  if (num_layer_ < 1) {
    QYLANG_FATAL("%s: %d layers; at least 1 is needed\n", rnn_type_.c_str(), num_layer_);
  }
  const DataType t = outputs_[0]->get_dtype();
  auto same = [&](const Tensor* u, const char* what) {
    if (u->get_dtype() != t) {
      QYLANG_FATAL("%s: the %s is %s while the output is %s; all tensors share one type\n",
                   rnn_type_.c_str(), what, dtype_name(u->get_dtype()), dtype_name(t));
    }
  };
  for (const Tensor* u : inputs_) same(u, u == inputs_[0] ? "input" : "initial state");
  for (const Tensor* u : outputs_) same(u, "final state");
  for (const Tensor* u : params_) same(u, u == params_[0] ? "weight tensor" : "bias tensor");
}

// The sequence output keeps the input's batch and time order and holds the directions side by side
// on its last axis. Final states take the shapes of the initial ones.
void RnnBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  shape[2] = hidden_size * direction_num;
  outputs_[0]->reshape(shape);
  for (size_t i = 1; i < outputs_.size(); ++i) outputs_[i]->reshape(inputs_[i]->shape());
}

void RnnBuilder::compute() {
  switch (outputs_[0]->get_dtype()) {
    case FLOAT32:
      calc<float>();
      break;
    case FLOAT16:
      calc<fp16>();
      break;
    case BF16:
      calc<bf16>();
      break;
    default:
      QYLANG_FATAL("%s: no host reference for %s data\n", rnn_type_.c_str(),
                   dtype_name(outputs_[0]->get_dtype()));
  }
}

// Runs the layers in order, each reading what the previous one wrote. The intermediate buffers
// keep the batch and time order of the network's input, so every layer can be handled alike.
template <typename E>
void RnnBuilder::calc() {
  const int S = static_cast<int>(inputs_.size()) - 1;
  const int D = direction_num, G = fc_num, H = hidden_size, I = input_size, B = batch_size;
  const size_t layer_elems = static_cast<size_t>(time_steps) * B * H * D;
  // pre_build() has ensured at least one layer; with none, this size would wrap to a huge value. A
  // single layer needs no buffer and goes straight from the input to the output.
  std::vector<std::vector<E>> buffers(static_cast<size_t>(num_layer_ - 1),
                                      std::vector<E>(layer_elems));
  const E* weights = static_cast<const E*>(params_[0]->get_memdata()->data());
  const E* biases =
      params_.size() > 1 ? static_cast<const E*>(params_[1]->get_memdata()->data()) : nullptr;
  for (int l = 0; l < num_layer_; ++l) {
    const E* in = l == 0 ? static_cast<const E*>(inputs_[0]->get_memdata()->data())
                         : buffers[static_cast<size_t>(l - 1)].data();
    E* out = l == num_layer_ - 1 ? static_cast<E*>(outputs_[0]->get_memdata()->data())
                                 : buffers[static_cast<size_t>(l)].data();
    std::vector<E*> sin(static_cast<size_t>(S)), sout(static_cast<size_t>(S));
    // States are stacked by layer, then by direction, then by batch, so a layer starts after l * D
    // blocks of B * H elements.
    const int64 state_at = static_cast<int64>(l) * D * B * H;
    for (int s = 0; s < S; ++s) {
      // The const is cast away only to fit the pointer type: calc_single() copies from these
      // arrays and does not write to them.
      sin[static_cast<size_t>(s)] =
          static_cast<E*>(const_cast<void*>(inputs_[s + 1]->get_memdata()->data())) + state_at;
      sout[static_cast<size_t>(s)] =
          static_cast<E*>(outputs_[s + 1]->get_memdata()->data()) + state_at;
    }
    // Layer 0 takes D * G * H * (I + H) weights and each later one D * G * H * (D + 1) * H. With D
    // = 2, G = 4, I = 10 and H = 20, layer 1 starts at 4800 and layer 2 at 14400.
    const int64 w_at =
        l == 0 ? 0 : static_cast<int64>(D) * G * H * (I + H * ((D + 1) * (l - 1) + 1));
    const E* lw = weights + w_at;
    const E* lb = biases ? biases + static_cast<int64>(l) * 2 * D * G * H : nullptr;
    // Both directions read the same layer input and write to separate parts of each output row, so
    // neither overwrites the other.
    calc_single<E>(true, in, out, sin.data(), sout.data(), lw, lb, l == 0);
    if (bidirection_) calc_single<E>(false, in, out, sin.data(), sout.data(), lw, lb, l == 0);
  }
}

// Prepares one direction of one layer: copies its initial states, finds its weights and biases,
// runs the sequence and stores the final states.
template <typename E>
void RnnBuilder::calc_single(bool forward, const E* layer_in, E* layer_out, E* const* states_in,
                             E* const* states_out, const E* weights, const E* biases,
                             bool first_layer) {
  const int d = forward ? 0 : 1;
  const int G = fc_num, H = hidden_size, B = batch_size;
  const int in_l = first_layer ? input_size : direction_num * hidden_size;
  const int S = static_cast<int>(inputs_.size()) - 1;
  const size_t bh = static_cast<size_t>(B) * H;
  // The cell updates its states in place at every step, so it works on copies and the caller's
  // initial states stay unchanged.
  std::vector<std::vector<E>> work(static_cast<size_t>(S));
  std::vector<E*> states(static_cast<size_t>(S));
  for (int s = 0; s < S; ++s) {
    const E* from = states_in[s] + d * bh;
    work[static_cast<size_t>(s)].assign(from, from + bh);
    states[static_cast<size_t>(s)] = work[static_cast<size_t>(s)].data();
  }
  // The table holds four groups of G pointers: input weights, recurrent weights, input biases and
  // recurrent biases. The last two groups stay null when there are no biases.
  std::vector<const E*> gates(static_cast<size_t>(4 * G), nullptr);
  const E* dw = weights + static_cast<int64>(d) * G * (in_l + H) * H;
  for (int j = 0; j < G; ++j) {
    // All input matrices of a direction come before its recurrent ones. For an LSTM with in_l = 10
    // and H = 20, the input blocks start at 0, 200, 400 and 600, the recurrent ones at 800, 1200,
    // 1600 and 2000, and the other direction at 2400.
    gates[static_cast<size_t>(j)] = dw + static_cast<int64>(j) * in_l * H;
    gates[static_cast<size_t>(G + j)] =
        dw + static_cast<int64>(G) * in_l * H + static_cast<int64>(j) * H * H;
    if (biases) {
      const E* db = biases + static_cast<int64>(d) * 2 * G * H;
      gates[static_cast<size_t>(2 * G + j)] = db + static_cast<int64>(j) * H;
      gates[static_cast<size_t>(3 * G + j)] = db + static_cast<int64>(G + j) * H;
    }
  }
  calc_single_one_stage<E>(layer_in, layer_out, states.data(), gates.data(), forward, first_layer);
  for (int s = 0; s < S; ++s) {
    std::copy(states[static_cast<size_t>(s)], states[static_cast<size_t>(s)] + bh,
              states_out[s] + d * bh);
  }
}

// Steps one cell over the whole sequence in time-major order and then writes the results into this
// direction's part of the layer output.
template <typename E>
void RnnBuilder::calc_single_one_stage(const E* layer_in, E* layer_out, E* const* states,
                                       const E* const* gates, bool forward, bool first_layer) {
  const int T = time_steps, B = batch_size, H = hidden_size, D = direction_num;
  const int in_l = first_layer ? input_size : D * H;
  const int d = forward ? 0 : 1;
  std::unique_ptr<CellBase<E>> cell;
  if (rnn_type_ == "simple_rnn") {
    cell = std::make_unique<SimpleRnnCell<E>>(B, in_l, H, act_);
  } else if (rnn_type_ == "gru") {
    cell = std::make_unique<GruCell<E>>(B, in_l, H, act_);
  } else {
    cell = std::make_unique<LstmCell<E>>(B, in_l, H, act_);
  }
  // Results are collected with time first, whatever the layout of the output, because the cell
  // produces one whole batch per step.
  std::vector<E> stage(static_cast<size_t>(T) * B * H);
  std::vector<E> time_major;
  const E* seq = layer_in;
  const int64 count = static_cast<int64>(T) * B * in_l;
  // The cell needs the batch rows of a step next to each other, so batch-first data is permuted
  // into a copy. Time-major data is read in place.
  if (batch_first_ && count > 0) {
    time_major.resize(static_cast<size_t>(count));
    std::vector<int> order = {1, 0, 2};
    const int in_shape[3] = {B, T, in_l};
    const int out_shape[3] = {T, B, in_l};
    compute_permute(const_cast<E*>(layer_in), time_major.data(), count, order, in_shape, out_shape);
    seq = time_major.data();
  }
  for (int i = 0; i < T; ++i) {
    // The backward direction visits the steps from last to first (2, 1, 0 for T = 3) but stores
    // each result at its own step, so both directions line up in time.
    const int t = forward ? i : T - 1 - i;
    // The same arrays serve as old and new states, which carries them from one step to the next
    // and leaves the final states in them after the loop.
    cell->calc(seq + static_cast<int64>(t) * B * in_l, gates, states,
               stage.data() + static_cast<int64>(t) * B * H, states);
  }
  for (int t = 0; t < T; ++t) {
    for (int b = 0; b < B; ++b) {
      // Each output row holds D * H values, of which this direction fills H. In batch-first order
      // with T = 3, D = 2 and H = 4, batch 1 at step 2 is row 5, and its backward half starts at
      // (5 * 2 + 1) * 4 = 44.
      const int64 row =
          batch_first_ ? static_cast<int64>(b) * T + t : static_cast<int64>(t) * B + b;
      std::copy(stage.data() + (static_cast<int64>(t) * B + b) * H,
                stage.data() + (static_cast<int64>(t) * B + b + 1) * H,
                layer_out + (row * D + d) * H);
    }
  }
}

void RnnBuilder::build_for_npu() {
  const DataType dtype = inputs_[0]->get_dtype();
  // build_npu() reads the weights and biases as float arrays, so another element type must not get
  // past this point.
  QYLANG_CHECK_OP_TEXT(dtype, "dtype", ==, FLOAT32, "FLOAT32");
  // Without a compiled form the net would silently lack y's producer.
  if (rnn_type_ == "simple_rnn") {
    QYLANG_FATAL("simple_rnn: there is no compiled form of the simple recurrent layer\n");
  }
  build_npu();
}

// Passes the network on as a single layer covering all its layers and directions. The activation
// is not handed over; lstm() and gru() below set it to an empty string.
void RnnBuilder::build_npu() {
  const Tensor& x = *inputs_[0];
  const Tensor& y = *outputs_[0];
  const float* w = static_cast<const float*>(params_[0]->get_memdata()->data());
  const float* b =
      params_.size() > 1 ? static_cast<const float*>(params_[1]->get_memdata()->data()) : nullptr;
  const std::string name = rnn_type_ + "_" + x.name() + "_" + y.name();
  const Tensor& h0 = *inputs_[1];
  const Tensor& hn = *outputs_[1];
  // The second state pair exists only for LSTM. pre_build() has matched the number of inputs and
  // outputs to the network type, so these indices are valid.
  if (rnn_type_ == "lstm") {
    const Tensor& c0 = *inputs_[2];
    const Tensor& cn = *outputs_[2];
    add_pytorch_lstm_layer(p_qycompiler, x.shape().data(), x.num_axes(), x.name().c_str(),
                           h0.shape().data(), h0.num_axes(), h0.name().c_str(), c0.shape().data(),
                           c0.num_axes(), c0.name().c_str(), y.shape().data(), y.num_axes(),
                           y.name().c_str(), hn.shape().data(), hn.num_axes(), hn.name().c_str(),
                           cn.shape().data(), cn.num_axes(), cn.name().c_str(), w, b, bidirection_,
                           batch_first_, num_layer_, name.c_str());
  } else {
    add_gru_layer(p_qycompiler, x.shape().data(), x.num_axes(), x.name().c_str(), h0.shape().data(),
                  h0.num_axes(), h0.name().c_str(), y.shape().data(), y.num_axes(),
                  y.name().c_str(), hn.shape().data(), hn.num_axes(), hn.name().c_str(), w, b,
                  bidirection_, batch_first_, num_layer_, name.c_str());
  }
}

namespace {

// Puts the sequence first and the states after it in both lists, the order on which the builder's
// indexing depends. The state tensors must be supplied by the caller: the builder reshapes and
// fills the output ones but does not create them.
void run_rnn(const Tensor& tensor_i, const std::vector<Tensor*>& states_in,
             const std::vector<Tensor*>& params, Tensor& tensor_o, std::vector<Tensor*>& states_out,
             const std::string& type, const std::string& act, bool batch_first, bool bidirection,
             int num_layer) {
  std::vector<const Tensor*> inputs{&tensor_i};
  inputs.insert(inputs.end(), states_in.begin(), states_in.end());
  std::vector<Tensor*> outputs{&tensor_o};
  outputs.insert(outputs.end(), states_out.begin(), states_out.end());
  RnnBuilder builder(inputs, params, outputs, type, act, false, batch_first, bidirection,
                     num_layer);
  builder.build();
}

}  // namespace

// This is the one entry point that lets the caller choose the activation. It expects one initial
// and one final state.
void simple_rnn(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
                const std::vector<Tensor*>& params, Tensor& tensor_o,
                std::vector<Tensor*>& tensor_states_out, const std::string& act, bool batch_first,
                bool bidirection, int num_layer) {
  run_rnn(tensor_i, tensor_states_in, params, tensor_o, tensor_states_out, "simple_rnn", act,
          batch_first, bidirection, num_layer);
}

void gru(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
         const std::vector<Tensor*>& params, Tensor& tensor_o,
         std::vector<Tensor*>& tensor_states_out, bool batch_first, bool bidirection,
         int num_layer) {
  run_rnn(tensor_i, tensor_states_in, params, tensor_o, tensor_states_out, "gru", "", batch_first,
          bidirection, num_layer);
}

// Both state lists hold two tensors, the hidden state before the cell state, as build_npu() reads
// them. Any other number fails in pre_build().
void lstm(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
          const std::vector<Tensor*>& params, Tensor& tensor_o,
          std::vector<Tensor*>& tensor_states_out, bool batch_first, bool bidirection,
          int num_layer) {
  run_rnn(tensor_i, tensor_states_in, params, tensor_o, tensor_states_out, "lstm", "", batch_first,
          bidirection, num_layer);
}

}  // namespace qylang
