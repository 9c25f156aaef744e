/*
 * Computes one step of the simple, GRU and LSTM recurrent cells on the CPU for float, fp16 and
 * bf16. Each calc has gate_products fill P and Q from the input and states_in[0], then combines
 * them element by element into out and states_out. The products sit in local buffers and a state
 * element is read before it is written, so states_out may share storage with states_in.
 */
#include "rnn_cell_base.h"

#include <cmath>
#include <vector>

#include "half_types.h"
#include "matrixmul_builder.h"

namespace qylang {

namespace {

// Activations widen to single precision, evaluate there and round once.
template <typename E>
E sigmoid_of(E in) {
  // A large negative v makes expf overflow to infinity, which gives 0 rather than NaN; v = 0 gives
  // 0.5.
  const float v = static_cast<float>(in);
  return E(1.0f / (1.0f + expf(-v)));
}

template <typename E>
E tanh_of(E in) {
  return E(tanhf(static_cast<float>(in)));
}

// P_k = x · W_x[k] (+ b_x[k]) and Q_k = h · W_h[k] (+ b_h[k]) for every
// gate, all complete before any state is written.
template <typename E>
void gate_products(const E* x, const E* h, const E* const* gates, int G, int B, int K, int H,
                   std::vector<std::vector<E>>* P, std::vector<std::vector<E>>* Q) {
  const size_t n = static_cast<size_t>(B) * static_cast<size_t>(H);
  P->assign(static_cast<size_t>(G), std::vector<E>(n));
  Q->assign(static_cast<size_t>(G), std::vector<E>(n));
  for (int k = 0; k < G; ++k) {
    // gates holds four runs of G pointers: W_x, W_h, b_x, b_h. With G = 3, gate 1 uses entries 1,
    // 4, 7 and 10; a null bias pointer drops that bias.
    const E* bx = gates[2 * G + k];
    const E* bh = gates[3 * G + k];
    compute_matrixmul_core<E>(x, gates[k], bx, (*P)[static_cast<size_t>(k)].data(), bx != nullptr,
                              B, H, K);
    compute_matrixmul_core<E>(h, gates[G + k], bh, (*Q)[static_cast<size_t>(k)].data(),
                              bh != nullptr, B, H, H);
  }
}

}  // namespace

template <typename E>
E SimpleRnnCell<E>::f_act(E in) const {
  // Any name other than "tanh" selects ReLU.
  const float v = static_cast<float>(in);
  return E(this->act_ == "tanh" ? tanhf(v) : (v > 0.0f ? v : 0.0f));
}

template <typename E>
void SimpleRnnCell<E>::calc(const E* x, const E* const* gates, E* const* states_in, E* out,
                            E* const* states_out) {
  std::vector<std::vector<E>> P, Q;
  gate_products(x, states_in[0], gates, 1, this->batch_size, this->input_size, this->hidden_size,
                &P, &Q);
  const size_t n = P[0].size();
  for (size_t j = 0; j < n; ++j) {
    out[j] = f_act(P[0][j] + Q[0][j]);
    states_out[0][j] = out[j];
  }
}

template <typename E>
E GruCell<E>::f_sigmoid(E in) {
  return sigmoid_of(in);
}

template <typename E>
E GruCell<E>::f_tanh(E in) {
  return tanh_of(in);
}

template <typename E>
void GruCell<E>::calc(const E* x, const E* const* gates, E* const* states_in, E* out,
                      E* const* states_out) {
  std::vector<std::vector<E>> P, Q;
  gate_products(x, states_in[0], gates, 3, this->batch_size, this->input_size, this->hidden_size,
                &P, &Q);
  const size_t n = P[0].size();
  for (size_t j = 0; j < n; ++j) {
    const E r = f_sigmoid(Q[0][j] + P[0][j]);
    const E z = f_sigmoid(Q[1][j] + P[1][j]);
    // The gate r scales the finished h product, bias included, so no second matrix product on r *
    // h is needed.
    const E rq = Q[2][j] * r;
    const E nn = f_tanh(P[2][j] + rq);
    // Same as z * h + (1 - z) * nn with one multiplication: h = 1, nn = 0.5, z = 0.25 gives 0.125
    // + 0.5 = 0.625. Storing each step as E fixes where half types round.
    const E d = states_in[0][j] - nn;
    const E dz = d * z;
    out[j] = dz + nn;
    states_out[0][j] = out[j];
  }
}

template <typename E>
E LstmCell<E>::f_sigmoid(E in) {
  return sigmoid_of(in);
}

template <typename E>
E LstmCell<E>::f_tanh(E in) {
  return tanh_of(in);
}

template <typename E>
void LstmCell<E>::calc(const E* x, const E* const* gates, E* const* states_in, E* out,
                       E* const* states_out) {
  std::vector<std::vector<E>> P, Q;
  gate_products(x, states_in[0], gates, 4, this->batch_size, this->input_size, this->hidden_size,
                &P, &Q);
  const size_t n = P[0].size();
  for (size_t j = 0; j < n; ++j) {
    // The gates are stored in the order i, f, g, o, so o takes index 3 and g index 2.
    const E i = f_sigmoid(Q[0][j] + P[0][j]);
    const E f = f_sigmoid(Q[1][j] + P[1][j]);
    const E o = f_sigmoid(Q[3][j] + P[3][j]);
    const E g = f_tanh(Q[2][j] + P[2][j]);
    const E ig = i * g;
    const E cf = states_in[1][j] * f;
    const E c = cf + ig;
    const E h = f_tanh(c) * o;
    states_out[1][j] = c;
    states_out[0][j] = h;
    out[j] = h;
  }
}

// The member templates are defined only in this source, so a further element type needs its own
// line here to link.
template class SimpleRnnCell<float>;
template class SimpleRnnCell<fp16>;
template class SimpleRnnCell<bf16>;
template class GruCell<float>;
template class GruCell<fp16>;
template class GruCell<bf16>;
template class LstmCell<float>;
template class LstmCell<fp16>;
template class LstmCell<bf16>;

}  // namespace qylang
