// FP32 LSTM over global memory with PyTorch's semantics: layers, then
// directions, then time steps; one pair of matrix products per step gives
// all four gates (columns i, f, o, g), and the g block and the activated
// i, f, o blocks pass through the global scratch to reach the lane layout
// of the H-wide element-wise steps. A plan whose weights stay resident
// pipelines the steps; a larger one cuts the gate columns into slices.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "lstm_plan.h"
#include "tpu_kernel.h"

namespace {

using namespace lstm_plan;

// Reached when make_fp32_plan finds no plan that fits local memory, sliced or not.
void fail_serial() {
  backend_assert_fail("ASSERT", __FILE__, "nodechip_pytorch_lstm_serial", 118, "false",
                      "LSTM scale is too great to split satisfying Local Memory size!");
}

// Runs one job under one plan. The slots of p_.addr are a fixed map: 0 and 1 hold the exp
// coefficients and table, 2 and 3 x, 4 and 5 h, 6 the cell state c, 7 and 8 the input and
// recurrent weights, 9 and 10 their biases, 11 the gate tile. Slots 12 to 15 end up as i, f, o and
// activated g, but serve as work space before that. Slots 3 and 5 are used by the fast plan only.
class lstm_fp32 {
 public:
  lstm_fp32(const lstm_job& j, const plan& p) : j_(j), p_(p) {}

  void run() {
    // Loaded once for the whole run: each sigmoid and tanh reads slots 0 and 1, so no step may
    // overwrite them.
    tpu_bdc_load_fp32_exp_coeff(p_.addr[0]);
    tpu_bdc_load_fp32_exp_table(p_.addr[1]);
    const int D = j_.D();
    seq_view bufs[2];
    layer_outputs(j_, 4, bufs);
    uint64_t w = j_.w, b = j_.b;
    for (int l = 0; l < j_.L; ++l) {
      // Two buffers alternate: layer 1 reads bufs[0] and writes bufs[1], layer 2 the reverse. Both
      // directions of a layer read the same input and write to different columns.
      const seq_view in =
          l == 0 ? seq_view{j_.x, j_.I, j_.T, j_.B, j_.batch_first, 4} : bufs[(l + 1) % 2];
      const seq_view& out = bufs[l % 2];
      const int rows = j_.in_of(l);
      for (int d = 0; d < D; ++d) {
        const uint64_t blk = static_cast<uint64_t>(l * D + d) * j_.B * j_.H * 4;
        if (p_.slices == 1) {
          fast_or_single(l, d, in, out, w, b, blk);
        } else {
          sliced(l, d, in, out, w, b, blk);
        }
        // Weights lie packed by layer, then direction: `rows` input rows followed by H recurrent
        // rows, each G wide. With rows = 8, H = 4, G = 16 one direction takes 12 * 16 * 4 = 768
        // bytes.
        w += static_cast<uint64_t>(rows + j_.H) * j_.G() * 4;
        if (j_.bias) b += static_cast<uint64_t>(2) * j_.G() * 4;
      }
    }
  }

 private:
  // Direction 1 walks backwards: with T = 5, step 0 handles time 4 and step 4 handles time 0.
  int t_of(int d, int s) const { return d == 0 ? s : j_.T - 1 - s; }
  dim4 hshape() const { return {j_.B, ceil_div(j_.H, p_.cH), 1, p_.cH}; }
  dim4 gshape() const { return {j_.B, ceil_div(j_.G(), p_.wg), 1, p_.wg}; }
  int gate_groups() const { return ceil_div(ceil_div(j_.G(), p_.wg), 64); }

  void load_state(uint32_t h, uint64_t blk) {
    tpu_gdma_matrix_S2L(h, j_.h0 + blk, j_.B, j_.H, p_.cH, j_.H, DT_FP32);
    tpu_gdma_matrix_S2L(p_.addr[6], j_.c0 + blk, j_.B, j_.H, p_.cH, j_.H, DT_FP32);
  }
  void load_x(uint32_t dst, const seq_view& in, int rows, int t) {
    tpu_gdma_matrix_S2L(dst, in.at(t, 0), j_.B, rows, p_.wx(rows), in.row_stride(), DT_FP32);
  }
  // Direction d fills the H columns from d * H on, so the two directions lie side by side in each
  // output row.
  void store_h(uint32_t h, const seq_view& out, int d, int t) {
    tpu_gdma_matrix_L2S(out.at(t, d * j_.H), h, j_.B, j_.H, p_.cH, out.row_stride(), DT_FP32);
  }

  // Steps 3 to 7 on a complete gate tile: the g block and the activated
  // i, f, o reach the H-wide tiles through the scratch. `g_tmp` receives the
  // raw g block and `h_new` the new h. The last section is left open when
  // `open_end`.
  void gate_step(uint32_t g_tmp, uint32_t h_new, bool sections) {
    const int B = j_.B, H = j_.H, wg = p_.wg, groups = gate_groups();
    // Column 3H may fall inside a piece of width wg, so scratch rows are H + r wide and g starts r
    // elements in. For H = 10, wg = 16: r = 30 % 16 = 14, rows of 24, g at element 14. The i, f, o
    // area follows these B rows.
    const int r = (3 * H) % wg;
    const uint64_t g_area = j_.buf;
    const uint64_t ifo_area = j_.buf + static_cast<uint64_t>(B) * (H + r) * 4;
    const dim4 gs = gshape(), hs = hshape();
    const uint32_t* a = p_.addr;
    // Must precede the sigmoid, which works in place on the whole gate tile and would destroy the
    // raw g values that tanh needs.
    store_gate_columns(g_area, a[11], B, 3 * H, H, wg, groups, H + r, DT_FP32);
    if (sections) tpu_parallel_start();
    tpu_bdc_fp32_sigmoid(a[11], a[11], a[12], a[12] + p_.gate_tile, a[0], a[1], &gs);
    tpu_gdma_matrix_S2L(g_tmp, g_area + static_cast<uint64_t>(r) * 4, B, H, p_.cH, H + r, DT_FP32);
    if (sections) {
      tpu_parallel_end();
      tpu_parallel_start();
    }
    // Slots 12 and 13 are work space here, so i, f and o may be loaded into 12 to 14 only after
    // this tanh has ended.
    tpu_bdc_fp32_tanh(a[15], g_tmp, a[12], a[13], a[0], a[1], &hs);
    store_gate_columns(ifo_area, a[11], B, 0, 3 * H, wg, groups, 3 * H, DT_FP32);
    if (sections) tpu_parallel_end();
    for (int k = 0; k < 3; ++k)
      tpu_gdma_matrix_S2L(a[12 + k], ifo_area + static_cast<uint64_t>(k) * H * 4, B, H, p_.cH,
                          3 * H, DT_FP32);
    // c = f * c + i * g, in place: the old c must be scaled by f before the product is added.
    tpu_bdc_fp_mul(a[6], a[6], a[13], &hs, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_mac(a[6], a[12], a[15], &hs, nullptr, nullptr, nullptr);
    if (sections) tpu_parallel_start();
    // h = o * tanh(c). Slots 13 and 15 are free as work space now that f and g are consumed; slot
    // 14 still holds o.
    tpu_bdc_fp32_tanh(a[12], a[6], a[13], a[15], a[0], a[1], &hs);
    tpu_bdc_fp_mul(h_new, a[12], a[14], &hs, nullptr, nullptr, nullptr, DT_FP32);
  }

  // Stores the last step's h as output, which the fast plan has not done yet, then the final h and
  // c of this layer and direction.
  void finish(uint32_t h, const seq_view& out, int d, uint64_t blk) {
    store_h(h, out, d, t_of(d, j_.T - 1));
    tpu_gdma_matrix_L2S(j_.hn + blk, h, j_.B, j_.H, p_.cH, j_.H, DT_FP32);
    tpu_gdma_matrix_L2S(j_.cn + blk, p_.addr[6], j_.B, j_.H, p_.cH, j_.H, DT_FP32);
  }

  // The whole gate tile in one slice: the pipelined fast plan, or the
  // single-slice serial plan (one x and one h buffer, no sections).
  void fast_or_single(int l, int d, const seq_view& in, const seq_view& out, uint64_t w, uint64_t b,
                      uint64_t blk) {
    const int rows = j_.in_of(l), H = j_.H, G = j_.G(), B = j_.B;
    const uint32_t* a = p_.addr;
    const int wx = p_.wx(rows);
    tpu_gdma_matrix_S2L(a[7], w, rows, G, p_.wg, G, DT_FP32);
    tpu_gdma_matrix_S2L(a[8], w + static_cast<uint64_t>(rows) * G * 4, H, G, p_.wg, G, DT_FP32);
    if (j_.bias) {
      tpu_gdma_matrix_S2L(a[9], b, 1, G, p_.wg, G, DT_FP32);
      tpu_gdma_matrix_S2L(a[10], b + static_cast<uint64_t>(G) * 4, 1, G, p_.wg, G, DT_FP32);
    }
    const bool fast = p_.fast;
    load_state(a[4], blk);
    for (int s = 0; s < j_.T; ++s) {
      const int t = t_of(d, s);
      // The fast plan swaps two x and two h buffers, so the next x can load while the previous
      // step's last section still computes, and the old h stays intact while the new one is built.
      const int cur = fast ? s % 2 : 0, nxt = fast ? (s + 1) % 2 : 0;
      const uint32_t x = a[2 + cur], h = a[4 + cur], h_new = a[4 + nxt];
      load_x(x, in, rows, t);
      if (fast) {
        // Ends the section gate_step left open, so that the previous h is complete before it is
        // stored and multiplied below. At s = 0 none is open.
        if (tpu_is_parallel_state()) tpu_parallel_end();
        tpu_parallel_start();
        // At s = 0 the buffer holds the initial state, which is not an output.
        if (s > 0) store_h(h, out, d, t_of(d, s - 1));
      }
      tpu_bdc_fp32_mm(a[11], h, a[8], a[10], B, H, G, p_.cH, p_.wg, j_.bias, false);
      // The final `true` adds this product to the recurrent one already in the gate tile, so the
      // order of the two calls matters.
      tpu_bdc_fp32_mm(a[11], x, a[7], a[9], B, rows, G, wx, p_.wg, j_.bias, true);
      if (fast) tpu_parallel_end();
      // The h_new buffer also takes the raw g block; without the fast plan that is h itself,
      // already consumed by the products.
      gate_step(h_new, h_new, fast);
      if (!fast) store_h(h_new, out, d, t);
    }
    if (fast) {
      // The last gate_step leaves its section open; it must close before finish reads the h
      // computed in it.
      QY_API_ASSERT(tpu_is_parallel_state());
      tpu_parallel_end();
    }
    // Step T - 1 wrote buffer T % 2: for T = 5, step 4 wrote a[5].
    finish(a[4 + (fast ? j_.T % 2 : 0)], out, d, blk);
  }

  // Gate columns in slices of 1024 with piece width 16: every step reloads
  // the weight slices. Slice k of row b lands at group b * groups + k of the
  // (B, ceil(G/16), 1, 16) gate tile.
  void sliced(int l, int d, const seq_view& in, const seq_view& out, uint64_t w, uint64_t b,
              uint64_t blk) {
    const int rows = j_.in_of(l), H = j_.H, G = j_.G(), B = j_.B;
    const uint32_t* a = p_.addr;
    const int wx = p_.wx(rows), groups = gate_groups();
    const uint32_t row_bytes = static_cast<uint32_t>(groups * 16 * 4);
    const uint32_t x_row = static_cast<uint32_t>(align16(wx) * 4);
    const uint32_t h_row = static_cast<uint32_t>(align16(p_.cH) * 4);
    load_state(a[4], blk);
    for (int s = 0; s < j_.T; ++s) {
      const int t = t_of(d, s);
      load_x(a[2], in, rows, t);
      for (int k = 0; k < p_.slices; ++k) {
        const int c0 = k * kSliceCols, cols = std::min(kSliceCols, G - c0);
        // A last slice under 16 columns narrows its pieces: G = 1028 leaves 4 columns, so sw = 4.
        const int sw = std::min(16, cols);
        tpu_gdma_matrix_S2L(a[7], w + static_cast<uint64_t>(c0) * 4, rows, cols, sw, G, DT_FP32);
        tpu_gdma_matrix_S2L(a[8], w + (static_cast<uint64_t>(rows) * G + c0) * 4, H, cols, sw, G,
                            DT_FP32);
        if (j_.bias) {
          tpu_gdma_matrix_S2L(a[9], b + static_cast<uint64_t>(c0) * 4, 1, cols, sw, G, DT_FP32);
          tpu_gdma_matrix_S2L(a[10], b + static_cast<uint64_t>(G + c0) * 4, 1, cols, sw, G,
                              DT_FP32);
        }
        for (int r = 0; r < B; ++r) {
          // A slice of 64 lanes by 16 floats fills one group of 64 bytes per lane. With G = 1200,
          // groups = 2 and row_bytes = 128, so row 3, slice 1 lands at 3 * 128 + 64 = 448.
          const uint32_t y = a[11] + r * row_bytes + static_cast<uint32_t>(k) * 64;
          tpu_bdc_fp32_mm(y, a[4] + r * h_row, a[8], a[10], 1, H, cols, p_.cH, sw, j_.bias, false);
          tpu_bdc_fp32_mm(y, a[2] + r * x_row, a[7], a[9], 1, rows, cols, wx, sw, j_.bias, true);
        }
      }
      gate_step(a[4], a[4], false);
      store_h(a[4], out, d, t);
    }
    finish(a[4], out, d, blk);
  }

  const lstm_job& j_;
  const plan& p_;
};

}  // namespace

extern "C" void nodechip_pytorch_lstm(uint64_t x_addr, uint64_t h0_addr, uint64_t c0_addr,
                                      uint64_t y_addr, uint64_t hn_addr, uint64_t cn_addr,
                                      uint64_t weight_addr, uint64_t bias_addr,
                                      uint64_t buffer_addr, uint8_t bias, int32_t seq_len,
                                      int32_t batch_size, int32_t input_size, int32_t hidden_size,
                                      uint8_t batch_first, uint8_t bidirection,
                                      int32_t num_layers) {
  QY_API_ASSERT_AS("move_out", "move_out", seq_len >= 1);
  const lstm_job j{x_addr,           h0_addr,          c0_addr,   y_addr,      hn_addr,
                   cn_addr,          weight_addr,      bias_addr, buffer_addr, bias != 0,
                   batch_first != 0, bidirection != 0, seq_len,   batch_size,  input_size,
                   hidden_size,      num_layers};
  // Empty jobs return without writing any output, but the sequence length is checked even for
  // them.
  if (num_layers <= 0 || batch_size <= 0 || hidden_size <= 0 || input_size <= 0) return;
  plan p{};
  if (!make_fp32_plan(seq_len, batch_size, input_size, hidden_size, bidirection != 0, num_layers,
                      bias != 0, &p))
    fail_serial();
  // The object keeps references to j and p, which outlive this call.
  lstm_fp32(j, p).run();
}

extern "C" void api_pytorch_lstm_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                        void* param) {
  pytorch_lstm_param_t p;
  std::memcpy(&p, param, sizeof(p));
  // The weights come as the fourth input tensor, the bias address from the parameter record; input
  // and hidden sizes are the last dimensions of x and h0.
  nodechip_pytorch_lstm(in[0].addr, in[1].addr, in[2].addr, out[0].addr, out[1].addr, out[2].addr,
                        in[3].addr, p.bias_addr, p.buffer_addr, p.has_bias, p.seq_len, p.batch,
                        in[0].shape[2], in[1].shape[2], p.batch_first, p.bidirectional,
                        p.num_layers);
}
