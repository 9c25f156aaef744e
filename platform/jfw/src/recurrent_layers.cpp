// Float forwards of the recurrent layers. They have no fixed-point form:
// the calibration leaves them in float and the hybrid forward dequantises
// their bottoms.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "jfw/layers.hpp"

namespace jfw {

namespace {

// Computes GRU and LSTM outputs in float, with two separate paths. The GRU and PyTorch-style LSTM
// layers share check_packed, reshape_packed and forward_packed, and the gate count they pass
// selects the cell. LSTMLayer uses check_sequence and forward_sequence, where a continuation input
// can reset the state inside a sequence and a static input can be added to the gates. Reshape and
// Forward_cpu each rerun the check and take the geometry from its result, so no geometry is stored
// in the layer between calls.
std::string rec_where(const LayerParameter& p) { return describe_layer(p.name(), p.type()); }

std::string rec_shape(const std::vector<int>& s) {
  std::string t = "[";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

// A very negative v makes exp infinite, and the quotient is then 0 rather than NaN.
double rec_sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// out[r] = b[r] + sum_k w[r][k] * v[k] for the `rows` rows of w (b may be
// null); accumulated in double.
void rec_affine(const float* w, const float* b, const float* v, int rows, int cols, double* out) {
  for (int r = 0; r < rows; ++r) {
    double s = b != nullptr ? b[r] : 0.0;
    // The row offset is widened before the multiplication, so a large weight matrix can't overflow
    // int.
    const float* row = w + static_cast<int64_t>(r) * cols;
    for (int k = 0; k < cols; ++k) s += static_cast<double>(row[k]) * v[k];
    out[r] = s;
  }
}

// The geometry of a PyTorch-style recurrent layer, checked against its
// bottoms and blobs.
struct Packed {
  // Each weight blob stacks `gates` blocks of `hidden` rows, one block per gate.
  int gates = 0, hidden = 0, input = 0, layers = 0, directions = 0;
  int steps = 0, batch = 0;
  bool bias = false, batch_first = false;
};

// Reads the sizes from the parameters and the input, then refuses a state or blob whose shape
// disagrees, because forward_packed indexes raw pointers by these sizes without further tests.
Packed check_packed(const LayerParameter& lp, int gates, const std::vector<Blob<float>*>& bottom,
                    const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  const RecurrentParameter& rp = lp.recurrent_param();
  Packed g;
  g.gates = gates;
  g.hidden = static_cast<int>(rp.num_output());
  g.layers = static_cast<int>(rp.num_layers());
  g.directions = rp.bidirection() ? 2 : 1;
  g.bias = rp.bias();
  g.batch_first = rp.batch_first();
  JFW_REFUSE_UNLESS(g.hidden > 0 && g.layers > 0)
      << rec_where(lp) << ": num_output " << rp.num_output() << " and num_layers "
      << rp.num_layers() << " must be positive";
  const Blob<float>& x = *bottom[0];
  JFW_REFUSE_UNLESS(x.num_axes() == 3)
      << rec_where(lp) << ": the input " << rec_shape(x.shape()) << " is not of rank 3";
  g.steps = g.batch_first ? x.shape(1) : x.shape(0);
  g.batch = g.batch_first ? x.shape(0) : x.shape(1);
  g.input = x.shape(2);
  // States keep this axis order even with batch_first, which affects the sequence input and output
  // alone.
  const std::vector<int> state = {g.layers * g.directions, g.batch, g.hidden};
  for (size_t b = 1; b < bottom.size(); ++b) {
    JFW_REFUSE_UNLESS(bottom[b]->shape() == state)
        << rec_where(lp) << ": initial state " << b << " is " << rec_shape(bottom[b]->shape())
        << ", expected " << rec_shape(state);
  }
  // The blobs of one direction are input weight, input bias, hidden weight, hidden bias; without
  // bias, just the two weights. A two-layer bidirectional LSTM with bias has 4 * 4 = 16 blobs, and
  // its layer 1, direction 0 starts at blob 4 * (1 * 2 + 0) = 8.
  const size_t per = g.bias ? 4 : 2;
  const size_t count = per * static_cast<size_t>(g.layers * g.directions);
  JFW_REFUSE_UNLESS(blobs.size() == count)
      << rec_where(lp) << ": " << blobs.size() << " blobs, expected " << count;
  for (int l = 0; l < g.layers; ++l) {
    // Layers after the first read the joined outputs of all directions of the layer below.
    const int in = l == 0 ? g.input : g.directions * g.hidden;
    for (int d = 0; d < g.directions; ++d) {
      const size_t k = per * static_cast<size_t>(l * g.directions + d);
      std::vector<std::vector<int>> want = {{gates * g.hidden, in}, {gates * g.hidden, g.hidden}};
      // `at` and `want` are matched by position: both weights first, then both biases, so with
      // bias the blobs are tested in the order k, k + 2, k + 1, k + 3.
      std::vector<size_t> at = {k, k + (g.bias ? 2 : 1)};
      if (g.bias) {
        want.push_back({gates * g.hidden});
        want.push_back({gates * g.hidden});
        at.push_back(k + 1);
        at.push_back(k + 3);
      }
      for (size_t j = 0; j < at.size(); ++j) {
        JFW_REFUSE_UNLESS(blobs[at[j]]->shape() == want[j])
            << rec_where(lp) << ": blob " << at[j] << " is " << rec_shape(blobs[at[j]]->shape())
            << ", expected " << rec_shape(want[j]);
      }
    }
  }
  return g;
}

// Only the last axis of the input shape changes, so the output keeps the input's time and batch
// order. The state tops can all take the shape of bottom 1, since the hidden and cell states have
// the same shape.
void reshape_packed(const Packed& g, const std::vector<Blob<float>*>& bottom,
                    const std::vector<Blob<float>*>& top) {
  std::vector<int> y = bottom[0]->shape();
  y[2] = g.directions * g.hidden;
  top[0]->Reshape(y);
  for (size_t t = 1; t < top.size(); ++t) top[t]->Reshape(bottom[1]->shape());
}

// Runs the layers one after the other, each direction over the whole
// sequence; GRU with 3 gates (r, z, n), LSTM with 4 (i, f, g, o).
void forward_packed(const Packed& g, const std::vector<Blob<float>*>& bottom,
                    const std::vector<Blob<float>*>& top,
                    const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  const int T = g.steps, N = g.batch, H = g.hidden, G = g.gates, D = g.directions;
  const bool lstm = G == 4;
  // Time-major copies: seq[(t * N + n) * width + k].
  auto at = [&](int t, int n) { return g.batch_first ? n * T + t : t * N + n; };
  // The feature size of `seq`: the input size at first, then D * H once a layer has run.
  int width = g.input;
  std::vector<float> seq(static_cast<size_t>(T) * N * width);
  const float* x = bottom[0]->cpu_data<float>();
  // Bringing the input to time-major order here lets the layer loop ignore batch_first; the last
  // loop of the function turns the result back.
  for (int t = 0; t < T; ++t)
    for (int n = 0; n < N; ++n)
      for (int k = 0; k < width; ++k)
        seq[(static_cast<size_t>(t) * N + n) * width + k] =
            x[static_cast<size_t>(at(t, n)) * width + k];
  const float* h0 = bottom[1]->cpu_data<float>();
  const float* c0 = lstm ? bottom[2]->cpu_data<float>() : nullptr;
  float* hn = top[1]->mutable_cpu_data<float>();
  float* cn = lstm ? top[2]->mutable_cpu_data<float>() : nullptr;
  const size_t per = g.bias ? 4 : 2;
  // Scratch for the input and hidden parts of all gates, overwritten at each step.
  std::vector<double> gx(static_cast<size_t>(G) * H), gh(static_cast<size_t>(G) * H);
  for (int l = 0; l < g.layers; ++l) {
    // Results go to a separate buffer because every direction must read the unchanged output of
    // the layer below.
    std::vector<float> out(static_cast<size_t>(T) * N * D * H);
    for (int d = 0; d < D; ++d) {
      const size_t k = per * static_cast<size_t>(l * D + d);
      const float* w_ih = blobs[k]->cpu_data<float>();
      const float* b_ih = g.bias ? blobs[k + 1]->cpu_data<float>() : nullptr;
      const float* w_hh = blobs[k + (g.bias ? 2 : 1)]->cpu_data<float>();
      const float* b_hh = g.bias ? blobs[k + 3]->cpu_data<float>() : nullptr;
      // Start of this layer and direction in the state blobs. For l = 1, d = 0, D = 2, N = 3 and H
      // = 5 it is 2 * 3 * 5 = 30.
      const size_t s = static_cast<size_t>(l * D + d) * N * H;
      for (int n = 0; n < N; ++n) {
        // The running state is a local copy for one sequence, so the initial state bottoms aren't
        // written through it.
        std::vector<float> h(h0 + s + static_cast<size_t>(n) * H,
                             h0 + s + static_cast<size_t>(n + 1) * H);
        std::vector<float> c;
        if (lstm)
          c.assign(c0 + s + static_cast<size_t>(n) * H, c0 + s + static_cast<size_t>(n + 1) * H);
        for (int step = 0; step < T; ++step) {
          // The second direction walks backwards, 3, 2, 1, 0 for T = 4. The same t places the
          // result, so both directions of a step end up side by side in the output.
          const int t = d == 0 ? step : T - 1 - step;
          rec_affine(w_ih, b_ih, &seq[(static_cast<size_t>(t) * N + n) * width], G * H, width,
                     gx.data());
          // Computed for all units before the loop below overwrites h, so each unit sees the
          // hidden state of the previous step. It is kept apart from gx because the GRU scales
          // only this part by its reset gate.
          rec_affine(w_hh, b_hh, h.data(), G * H, H, gh.data());
          for (int j = 0; j < H; ++j) {
            if (lstm) {
              const double i = rec_sigmoid(gx[j] + gh[j]);
              // Gate blocks follow one another, H rows each: with H = 8, the forget gate of unit 2
              // is row 10.
              const double f = rec_sigmoid(gx[H + j] + gh[H + j]);
              const double cg = std::tanh(gx[2 * H + j] + gh[2 * H + j]);
              const double o = rec_sigmoid(gx[3 * H + j] + gh[3 * H + j]);
              const double cell = f * c[j] + i * cg;
              c[j] = static_cast<float>(cell);
              // Uses the cell value in double, before the rounding to float that the stored state
              // gets.
              h[j] = static_cast<float>(o * std::tanh(cell));
            } else {
              const double r = rec_sigmoid(gx[j] + gh[j]);
              const double z = rec_sigmoid(gx[H + j] + gh[H + j]);
              // The reset gate multiplies the finished hidden product, bias included, not the
              // hidden state before the product. Applying it earlier would give other results with
              // the same weights.
              const double nn = std::tanh(gx[2 * H + j] + r * gh[2 * H + j]);
              // z weighs the old state: 1 keeps h[j] as it was, 0 replaces it with the candidate.
              h[j] = static_cast<float>((1.0 - z) * nn + z * h[j]);
            }
          }
          // Each direction fills its own H values of the step: with H = 5, the forward one writes
          // 0 to 4 and the backward one 5 to 9.
          std::copy(h.begin(), h.end(),
                    &out[(static_cast<size_t>(t) * N + n) * D * H + static_cast<size_t>(d) * H]);
        }
        // The state after the last step taken, which for the backward direction is the one at time
        // 0.
        std::copy(h.begin(), h.end(), hn + s + static_cast<size_t>(n) * H);
        if (lstm) std::copy(c.begin(), c.end(), cn + s + static_cast<size_t>(n) * H);
      }
    }
    // This layer's output becomes the next layer's input without a copy; width must change with
    // it, or the indexing of `seq` would be wrong.
    seq.swap(out);
    width = D * H;
  }
  float* y = top[0]->mutable_cpu_data<float>();
  for (int t = 0; t < T; ++t)
    for (int n = 0; n < N; ++n)
      for (int k = 0; k < width; ++k)
        y[static_cast<size_t>(at(t, n)) * width + k] =
            seq[(static_cast<size_t>(t) * N + n) * width + k];
}

}  // namespace

template <typename Dtype>
void GRULayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  reshape_packed(check_packed(this->layer_param_, 3, bottom, this->blobs_), bottom, top);
}

template <typename Dtype>
void GRULayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  forward_packed(check_packed(this->layer_param_, 3, bottom, this->blobs_), bottom, top,
                 this->blobs_);
}

template <typename Dtype>
void PytorchLSTMLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // The 4 sets the expected weight rows here, and in Forward_cpu it also makes forward_packed run
  // the LSTM cell instead of the GRU one.
  reshape_packed(check_packed(this->layer_param_, 4, bottom, this->blobs_), bottom, top);
}

template <typename Dtype>
void PytorchLSTMLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  forward_packed(check_packed(this->layer_param_, 4, bottom, this->blobs_), bottom, top,
                 this->blobs_);
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiations made here.
template class GRULayer<float>;
template class PytorchLSTMLayer<float>;

namespace {

// The sequence LSTM's geometry and the positions of its optional bottoms
// (-1 when absent).
struct Sequence {
  int steps = 0, batch = 0, input = 0, hidden = 0, static_size = 0;
  // h0 is the bottom of the hidden state; the cell state is the bottom right after it.
  int cont = -1, static_input = -1, h0 = -1;
};

// Assigns bottoms in a fixed order: input, continuation, static input, then hidden and cell state,
// with absent ones closing the gap. With all of them present the indices are 0, 1, 2, 3 and 4;
// with only the states added, h0 is 1 and three bottoms are expected.
Sequence check_sequence(const LayerParameter& lp, const std::vector<Blob<float>*>& bottom,
                        size_t tops, const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  const RecurrentParameter& rp = lp.recurrent_param();
  Sequence q;
  const Blob<float>& x = *bottom[0];
  JFW_REFUSE_UNLESS(x.num_axes() >= 2) << rec_where(lp) << ": the input " << rec_shape(x.shape())
                                       << " needs a time and a batch axis";
  q.steps = x.shape(0);
  q.batch = x.shape(1);
  // A two-axis input has one feature per step; further axes are flattened into one feature vector.
  q.input = x.num_axes() > 2 ? static_cast<int>(x.count(2)) : 1;
  q.hidden = static_cast<int>(rp.num_output());
  JFW_REFUSE_UNLESS(q.hidden > 0) << rec_where(lp) << ": num_output must be positive";
  const bool cont = rp.user_define_cont();
  // A fourth blob weighs the static input; it has a bottom only beside a
  // given continuation input.
  JFW_REFUSE_UNLESS(blobs.size() == 3 || (blobs.size() == 4 && cont))
      << rec_where(lp) << ": " << blobs.size() << " blobs; 3, or 4 with user_define_cont, expected";
  int next = 1;
  if (cont) q.cont = next++;
  if (blobs.size() == 4) q.static_input = next++;
  if (rp.expose_hidden()) {
    q.h0 = next;
    next += 2;
  }
  JFW_REFUSE_UNLESS(bottom.size() == static_cast<size_t>(next))
      << rec_where(lp) << ": " << bottom.size() << " bottoms, expected " << next;
  JFW_REFUSE_UNLESS(tops == (rp.expose_hidden() ? 3u : 1u))
      << rec_where(lp) << ": " << tops << " tops, expected " << (rp.expose_hidden() ? 3 : 1);
  // Only the number of values is compared, so a continuation input of {T, N} or {T, N, 1} is
  // accepted.
  if (q.cont >= 0) {
    JFW_REFUSE_UNLESS(bottom[q.cont]->count() == static_cast<int64_t>(q.steps) * q.batch)
        << rec_where(lp) << ": the continuation input " << rec_shape(bottom[q.cont]->shape())
        << " does not hold " << q.steps << " x " << q.batch << " values";
  }
  if (q.static_input >= 0) {
    const Blob<float>& s = *bottom[q.static_input];
    JFW_REFUSE_UNLESS(s.num_axes() >= 1 && s.shape(0) == q.batch)
        << rec_where(lp) << ": the static input " << rec_shape(s.shape()) << " is not of batch "
        << q.batch;
    q.static_size = static_cast<int>(s.count(1));
  }
  if (q.h0 >= 0) {
    const std::vector<int> state = {1, q.batch, q.hidden};
    for (int b = q.h0; b < q.h0 + 2; ++b) {
      JFW_REFUSE_UNLESS(bottom[b]->shape() == state)
          << rec_where(lp) << ": initial state " << rec_shape(bottom[b]->shape()) << ", expected "
          << rec_shape(state);
    }
  }
  const int rows = 4 * q.hidden;
  // Blob order: input weight, bias, hidden weight, static weight. The loop stops at blobs.size(),
  // so the last entry is unused when there are three blobs.
  const std::vector<std::vector<int>> want = {
      {rows, q.input}, {rows}, {rows, q.hidden}, {rows, q.static_size}};
  for (size_t k = 0; k < blobs.size(); ++k) {
    // Compares element counts, not shapes, so a weight stored with extra or merged axes passes if
    // its total is right.
    JFW_REFUSE_UNLESS(blobs[k]->count() ==
                      static_cast<int64_t>(want[k][0]) * (want[k].size() > 1 ? want[k][1] : 1))
        << rec_where(lp) << ": blob " << k << " is " << rec_shape(blobs[k]->shape())
        << ", expected " << rec_shape(want[k]);
  }
  return q;
}

}  // namespace

template <typename Dtype>
void LSTMLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const Sequence q = check_sequence(this->layer_param_, bottom, top.size(), this->blobs_);
  top[0]->Reshape({q.steps, q.batch, q.hidden});
  for (size_t t = 1; t < top.size(); ++t) top[t]->Reshape({1, q.batch, q.hidden});
}

namespace {

void forward_sequence(const Sequence& q, const std::vector<Blob<float>*>& bottom,
                      const std::vector<Blob<float>*>& top,
                      const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  const int H = q.hidden, N = q.batch;
  const float* x = bottom[0]->cpu_data<float>();
  const float* w_x = blobs[0]->cpu_data<float>();
  const float* b = blobs[1]->cpu_data<float>();
  const float* w_h = blobs[2]->cpu_data<float>();
  float* y = top[0]->mutable_cpu_data<float>();
  const size_t rows = 4 * static_cast<size_t>(H);
  // gs starts at zero and stays so without a static input, which lets the gate sum add it
  // unconditionally.
  std::vector<double> gx(rows), gh(rows), gs(rows, 0.0);
  for (int n = 0; n < N; ++n) {
    std::vector<float> h(static_cast<size_t>(H), 0.0f), c(h);
    if (q.h0 >= 0) {
      const float* h0 = bottom[q.h0]->cpu_data<float>() + static_cast<size_t>(n) * H;
      const float* c0 = bottom[q.h0 + 1]->cpu_data<float>() + static_cast<size_t>(n) * H;
      h.assign(h0, h0 + H);
      c.assign(c0, c0 + H);
    }
    // The static input doesn't vary with time, so its share of the gates is computed once per
    // sequence and reused at every step. It takes no bias, as gx already includes it.
    if (q.static_input >= 0) {
      rec_affine(blobs[3]->cpu_data<float>(), nullptr,
                 bottom[q.static_input]->cpu_data<float>() + static_cast<size_t>(n) * q.static_size,
                 4 * H, q.static_size, gs.data());
    }
    for (int t = 0; t < q.steps; ++t) {
      // Factor applied to both states before the step: 0 starts afresh, 1 carries them on. Without
      // a continuation input, step 0 gets 0 and later steps get 1.
      const float keep = q.cont >= 0
                             ? bottom[q.cont]->cpu_data<float>()[static_cast<size_t>(t) * N + n]
                             : (t > 0 ? 1.0f : 0.0f);
      // Has to precede the hidden product below, or a cleared state would still reach the gates.
      for (int j = 0; j < H; ++j) {
        h[j] *= keep;
        c[j] *= keep;
      }
      rec_affine(w_x, b, x + (static_cast<size_t>(t) * N + n) * q.input, 4 * H, q.input, gx.data());
      rec_affine(w_h, nullptr, h.data(), 4 * H, H, gh.data());
      for (int j = 0; j < H; ++j) {
        // Sums the parts of gate k for unit j: 0 is input, 1 forget, 2 candidate, 3 output. With H
        // = 8, gate(3) of unit 2 reads row 26. It reads none of h or c, so both can be updated in
        // place in this loop.
        auto gate = [&](int k) { return gx[k * H + j] + gh[k * H + j] + gs[k * H + j]; };
        const double cell = rec_sigmoid(gate(1)) * c[j] + rec_sigmoid(gate(0)) * std::tanh(gate(2));
        c[j] = static_cast<float>(cell);
        h[j] = static_cast<float>(rec_sigmoid(gate(3)) * std::tanh(cell));
      }
      std::copy(h.begin(), h.end(), y + (static_cast<size_t>(t) * N + n) * H);
    }
    // Three tops occur only with expose_hidden, as check_sequence enforces; they receive each
    // sequence's state after the last step.
    if (top.size() == 3) {
      std::copy(h.begin(), h.end(), top[1]->mutable_cpu_data<float>() + static_cast<size_t>(n) * H);
      std::copy(c.begin(), c.end(), top[2]->mutable_cpu_data<float>() + static_cast<size_t>(n) * H);
    }
  }
}

}  // namespace

template <typename Dtype>
void LSTMLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  forward_sequence(check_sequence(this->layer_param_, bottom, top.size(), this->blobs_), bottom,
                   top, this->blobs_);
}

template class LSTMLayer<float>;

}  // namespace jfw
