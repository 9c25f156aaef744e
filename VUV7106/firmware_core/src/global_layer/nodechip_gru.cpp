// FP32 GRU over global memory with PyTorch's semantics: layers, then
// directions, then time steps, all weights of one layer and direction
// resident. The fast plan computes r and z with one product pair over
// side-by-side gate columns (each lane holds its cH columns of r, then its
// cH columns of z); that placement is exact only when the pair's piece
// width is 2 cH, so other hidden sizes, and plans too large for local
// memory, run the normal plan with one product pair per gate.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gru_limits.h"
#include "tpu_kernel.h"

namespace {

using namespace gru_limits;

int ceil_div(int a, int b) { return static_cast<int>(gru_limits::ceil_div(a, b)); }
int align16(int v) { return static_cast<int>(gru_limits::align16(v)); }

struct gru_job {
  uint64_t x, h0, y, hn, w, b, buf;
  bool bias, batch_first, bidir;
  int T, B, I, H, L;
  int D() const { return bidir ? 2 : 1; }
  // Layers above the first read the previous layer's output, whose rows hold the directions side
  // by side, so their width is D * H rather than I.
  int in_of(int l) const { return l == 0 ? I : D() * H; }
};

// A sequence in global memory addressed by time step and column. Time first, steps lie B rows
// apart; batch first, they lie one row apart and the batch items T rows apart. With T 5, B 3 and
// width 8, at(2, 0) is 192 bytes in and row_stride is 8 time first, against 64 bytes and 40 batch
// first.
struct seq_view {
  uint64_t addr;
  int width, T, B;
  bool batch_first;
  int row_stride() const { return batch_first ? T * width : width; }
  uint64_t at(int t, int col) const {
    const uint64_t row = batch_first ? static_cast<uint64_t>(t) : static_cast<uint64_t>(t) * B;
    return addr + (row * width + col) * 4;
  }
};

class gru_kernel {
 public:
  gru_kernel(const gru_job& j, bool fast) : j_(j), fast_(fast) {}

  // Places the buffers; false when one ends beyond local memory.
  bool plan() {
    const int B = j_.B, H = j_.H, D = j_.D();
    // cH_ is the hidden columns per lane and chunks_ the lanes in use. H 100 gives cH_ 2, c2H_ 4
    // and 50 lanes, so a pair is exactly r then z; H 65 gives cH_ 2 but c2H_ 3, which is no longer
    // 2 cH_.
    cH_ = ceil_div(H, 64);
    c2H_ = ceil_div(2 * H, 64);
    chunks_ = ceil_div(H, cH_);
    int64_t s[kBufNum];
    buffer_sizes(B, j_.I, H, j_.L, D, j_.bias, fast_, s);
    int64_t at = 0;
    bool fits = true;
    for (int i = 0; i < kBufNum; ++i) {
      // The clamp keeps the cast in range once the sum runs past local memory. Such addresses are
      // not usable, so run may follow only a plan that returned true.
      a_[i] = static_cast<uint32_t>(std::min(at, kLocalBytes));
      at += s[i];
      if (at > kLocalBytes) fits = false;
    }
    return fits;
  }

  void run() {
    tpu_bdc_load_fp32_exp_coeff(a_[kCoeff]);
    tpu_bdc_load_fp32_exp_table(a_[kTable]);
    const int D = j_.D();
    // Layer l writes bufs[l % 2] and reads the other view. With one direction both views are y: a
    // layer overwrites its own input, which works because step s is loaded before the output of
    // step s - 1 is stored. Two directions need a second buffer, since the backward pass reads the
    // whole input again after the forward pass has stored its half.
    seq_view bufs[2] = {{j_.y, D * j_.H, j_.T, j_.B, j_.batch_first},
                        {j_.y, D * j_.H, j_.T, j_.B, j_.batch_first}};
    if (j_.L > 1 && D == 2)
      bufs[1].addr = j_.buf + static_cast<uint64_t>(fast_ ? 2 : 0) * j_.B * j_.H * 4;
    // The last layer must write y. It uses view (L - 1) % 2, which is 1 for an even L, so the
    // views trade places then: with L 2, layer 0 writes y's partner and layer 1 writes y.
    if (j_.L % 2 == 0) std::swap(bufs[0], bufs[1]);
    uint64_t w = j_.w, b = j_.b;
    const int H = j_.H;
    for (int l = 0; l < j_.L; ++l) {
      const seq_view in =
          l == 0 ? seq_view{j_.x, j_.I, j_.T, j_.B, j_.batch_first} : bufs[(l + 1) % 2];
      const int rows = j_.in_of(l);
      for (int d = 0; d < D; ++d) {
        load_weights(w, b, rows);
        layer_direction(l, d, in, bufs[l % 2], rows);
        // Steps over three rows x H blocks and three H x H blocks: rows 10 and H 4 give 3 * 14 * 4
        // * 4 = 672 bytes.
        w += static_cast<uint64_t>(3) * (rows + H) * H * 4;
        if (j_.bias) b += static_cast<uint64_t>(6) * H * 4;
      }
    }
  }

 private:
  dim4 hshape() const { return {j_.B, ceil_div(j_.H, cH_), 1, cH_}; }

  // Columns of an r x H block into a lane layout of piece width cH whose
  // rows are `row_elems` apart and whose lanes start `offset` bytes in.
  void load_block(uint32_t dst, uint64_t src, int rows, int row_elems) {
    // The first `full` lanes take cH columns each and one further lane takes the remainder: H 127
    // with cH 2 puts two columns in each of lanes 0 to 62 and one in lane 63. Lanes are 2^18 bytes
    // apart in the local address, hence the shift by 18.
    const int H = j_.H, full = H / cH_, rem = H % cH_;
    const dim4 ss{H, cH_, cH_, 1}, ds{row_elems, row_elems, cH_, 1};
    if (full > 0) {
      const dim4 shape{rows, full, 1, cH_};
      tpu_gdma_cpy_S2L(dst, src, &shape, &ds, &ss, DT_FP32);
    }
    if (rem > 0) {
      const dim4 shape{rows, 1, 1, rem};
      tpu_gdma_cpy_S2L(dst + (static_cast<uint32_t>(full % 64) << 18), src + full * cH_ * 4, &shape,
                       &ds, &ss, DT_FP32);
    }
  }

  void load_weights(uint64_t w, uint64_t b, int rows) {
    const int H = j_.H;
    const uint64_t blk_i = static_cast<uint64_t>(rows) * H * 4,
                   blk_h = static_cast<uint64_t>(H) * H * 4;
    // The three input blocks come first, then the three hidden ones, each group in the order r, z,
    // n. The biases follow the same order, and the normal plan relies on the buffer indices of r,
    // z and n being consecutive.
    const uint64_t wh = w + 3 * blk_i;
    if (fast_) {
      const int pair = align16(c2H_);
      load_block(a_[kWir], w, rows, pair);
      load_block(a_[kWir] + cH_ * 4, w + blk_i, rows, pair);
      load_block(a_[kWhr], wh, H, pair);
      load_block(a_[kWhr] + cH_ * 4, wh + blk_h, H, pair);
      tpu_gdma_matrix_S2L(a_[kWin], w + 2 * blk_i, rows, H, cH_, H, DT_FP32);
      tpu_gdma_matrix_S2L(a_[kWhn], wh + 2 * blk_h, H, H, cH_, H, DT_FP32);
      if (j_.bias) {
        const uint64_t hb = static_cast<uint64_t>(H) * 4;
        load_block(a_[kBir], b, 1, pair);
        load_block(a_[kBir] + cH_ * 4, b + hb, 1, pair);
        tpu_gdma_matrix_S2L(a_[kBin], b + 2 * hb, 1, H, cH_, H, DT_FP32);
        load_block(a_[kBhr], b + 3 * hb, 1, pair);
        load_block(a_[kBhr] + cH_ * 4, b + 4 * hb, 1, pair);
        tpu_gdma_matrix_S2L(a_[kBhn], b + 5 * hb, 1, H, cH_, H, DT_FP32);
      }
      return;
    }
    for (int g = 0; g < 3; ++g) {
      tpu_gdma_matrix_S2L(a_[kWir + g], w + g * blk_i, rows, H, cH_, H, DT_FP32);
      tpu_gdma_matrix_S2L(a_[kWhr + g], wh + g * blk_h, H, H, cH_, H, DT_FP32);
      if (j_.bias) {
        tpu_gdma_matrix_S2L(a_[kBir + g], b + g * H * 4ULL, 1, H, cH_, H, DT_FP32);
        tpu_gdma_matrix_S2L(a_[kBhr + g], b + (3 + g) * H * 4ULL, 1, H, cH_, H, DT_FP32);
      }
    }
  }

  // y = h * W_h + b_h + x * W_x + b_x.
  void gate(uint32_t y, uint32_t x, uint32_t h, int rows, uint32_t wx, uint32_t wh, uint32_t bx,
            uint32_t bh, int cols, int width) {
    // The first product overwrites y and the second adds to it, so the two calls cannot trade
    // places.
    tpu_bdc_fp32_mm(y, h, wh, bh, j_.B, j_.H, cols, cH_, width, j_.bias, false);
    tpu_bdc_fp32_mm(y, x, wx, bx, j_.B, rows, cols, ceil_div(rows, 64), width, j_.bias, true);
  }

  // One time step: h_new = (h - n) * z + n. h_new must not be the buffer of h, which is read again
  // for the subtraction and may still be on its way to global memory.
  void step_math(uint32_t x, uint32_t h, uint32_t h_new, int rows) {
    const int H = j_.H;
    const dim4 hs = hshape();
    const uint32_t* a = a_;
    if (fast_) {
      // rz tile: lane k holds r columns of chunk k, then z columns.
      const int pair = align16(c2H_);
      const dim4 rz_stride{pair, pair, cH_, 1};
      const dim4 rz_shape{j_.B, chunks_, 1, c2H_};
      gate(a[kT0], x, h, rows, a[kWir], a[kWhr], a[kBir], a[kBhr], chunks_ * c2H_, c2H_);
      tpu_bdc_fp32_sigmoid(a[kT0], a[kT0], a[kWork0], a[kWork1], a[kCoeff], a[kTable], &rz_shape);
      tpu_bdc_fp32_mm(a[kT1], h, a[kWhn], a[kBhn], j_.B, H, H, cH_, cH_, j_.bias, false);
      // r scales only the hidden product and its bias, so this has to come before the input
      // product is accumulated into T1.
      tpu_bdc_fp_mul(a[kT1], a[kT1], a[kT0], &hs, nullptr, nullptr, &rz_stride, DT_FP32);
      tpu_bdc_fp32_mm(a[kT1], x, a[kWin], a[kBin], j_.B, rows, H, ceil_div(rows, 64), cH_, j_.bias,
                      true);
      tpu_bdc_fp32_tanh(a[kT2], a[kT1], a[kWork0], a[kWork1], a[kCoeff], a[kTable], &hs);
      tpu_bdc_fp_sub(a[kT3], h, a[kT2], &hs, nullptr, nullptr, nullptr, DT_FP32);
      // z starts cH columns into each row of the pair. T0 must stay untouched from the sigmoid to
      // here, so the steps between use T1 to T3.
      tpu_bdc_fp_mul(a[kT3], a[kT3], a[kT0] + cH_ * 4, &hs, nullptr, nullptr, &rz_stride, DT_FP32);
      tpu_bdc_fp_add(h_new, a[kT3], a[kT2], &hs, nullptr, nullptr, nullptr, DT_FP32);
      return;
    }
    // T0 = r; T1 = r * (h W_hn + b_hn) + x W_in + b_in; T2 = n; T0 = z.
    gate(a[kT0], x, h, rows, a[kWir], a[kWhr], a[kBir], a[kBhr], H, cH_);
    tpu_bdc_fp32_sigmoid(a[kT0], a[kT0], a[kWork0], a[kWork1], a[kCoeff], a[kTable], &hs);
    tpu_bdc_fp32_mm(a[kT1], h, a[kWhn], a[kBhn], j_.B, H, H, cH_, cH_, j_.bias, false);
    tpu_bdc_fp_mul(a[kT1], a[kT1], a[kT0], &hs, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_mm(a[kT1], x, a[kWin], a[kBin], j_.B, rows, H, ceil_div(rows, 64), cH_, j_.bias,
                    true);
    tpu_bdc_fp32_tanh(a[kT2], a[kT1], a[kWork0], a[kWork1], a[kCoeff], a[kTable], &hs);
    gate(a[kT0], x, h, rows, a[kWiz], a[kWhz], a[kBiz], a[kBhz], H, cH_);
    tpu_bdc_fp32_sigmoid(a[kT0], a[kT0], a[kWork0], a[kWork1], a[kCoeff], a[kTable], &hs);
    tpu_bdc_fp_sub(a[kT3], h, a[kT2], &hs, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul(a[kT3], a[kT3], a[kT0], &hs, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_add(h_new, a[kT3], a[kT2], &hs, nullptr, nullptr, nullptr, DT_FP32);
  }

  void layer_direction(int l, int d, const seq_view& in, const seq_view& out, int rows) {
    const int B = j_.B, H = j_.H, T = j_.T;
    // h0 and hn hold one B x H block per layer and direction: layer 1 backward of a bidirectional
    // job is block 3.
    const uint64_t blk = static_cast<uint64_t>(l * j_.D() + d) * B * H * 4;
    auto t_of = [&](int s) { return d == 0 ? s : T - 1 - s; };
    auto store = [&](uint32_t h, int t) {
      tpu_gdma_matrix_L2S(out.at(t, d * H), h, B, H, cH_, out.row_stride(), DT_FP32);
    };
    tpu_gdma_matrix_S2L(a_[kHa], j_.h0 + blk, B, H, cH_, H, DT_FP32);
    for (int s = 0; s < T; ++s) {
      // Inputs and states alternate between two buffers each, so the next input can load while
      // this step computes, and the old state can be stored while the new one is written.
      const uint32_t x = a_[kXa + s % 2], h = a_[kHa + s % 2], h_new = a_[kHa + (s + 1) % 2];
      tpu_gdma_matrix_S2L(x, in.at(t_of(s), 0), B, rows, ceil_div(rows, 64), in.row_stride(),
                          DT_FP32);
      // The load above still belongs to the region opened by the previous step. Ending that region
      // completes the load and the previous step's math before either result is used.
      if (tpu_is_parallel_state()) tpu_parallel_end();
      tpu_parallel_start();
      if (s > 0) store(h, t_of(s - 1));
      step_math(x, h, h_new, rows);
    }
    QY_API_ASSERT(tpu_is_parallel_state());
    tpu_parallel_end();
    // The last step, s = T - 1, wrote its state to buffer T % 2. The loop stores each output one
    // step late, so this one is still due.
    const uint32_t h = a_[kHa + T % 2];
    store(h, t_of(T - 1));
    tpu_gdma_matrix_L2S(j_.hn + blk, h, B, H, cH_, H, DT_FP32);
  }

  // Held by reference: the job must outlive the kernel.
  const gru_job& j_;
  bool fast_;
  int cH_ = 0, c2H_ = 0, chunks_ = 0;
  uint32_t a_[kBufNum] = {0};
};

}  // namespace

extern "C" void nodechip_gru(uint64_t x_addr, uint64_t h0_addr, uint64_t y_addr, uint64_t hn_addr,
                             uint64_t weight_addr, uint64_t bias_addr, uint64_t buffer_addr,
                             uint8_t has_bias, int32_t seq_len, int32_t batch, int32_t input_size,
                             int32_t hidden_size, uint8_t batch_first, uint8_t bidirectional,
                             int32_t num_layers) {
  QY_API_ASSERT_AS(__func__, "tpu_is_parallel_state()", seq_len >= 1);
  if (num_layers <= 0 || batch <= 0 || hidden_size <= 0 || input_size <= 0) return;
  const gru_job j{x_addr,    h0_addr,     y_addr,        hn_addr,          weight_addr,
                  bias_addr, buffer_addr, has_bias != 0, batch_first != 0, bidirectional != 0,
                  seq_len,   batch,       input_size,    hidden_size,      num_layers};
  if (fast_exact(hidden_size)) {
    gru_kernel fast(j, true);
    if (fast.plan()) {
      fast.run();
      return;
    }
    std::printf("large tensor, use normal gru instead");
  }
  gru_kernel normal(j, false);
  // Without a plan the buffers overlap: never run it, whatever the switch.
  if (!normal.plan())
    backend_api_assert_fail(__FILE__, __LINE__, "nodechip_gru_normal",
                            "localAddr[i] <= (unsigned int)LOCAL_MEM_SIZE");
  normal.run();
}
