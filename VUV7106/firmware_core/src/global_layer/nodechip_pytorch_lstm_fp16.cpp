// FP16 and BF16 LSTM: the steps of the FP32 kernel with the 16-bit matrix
// command (one operand row per lane). Each product result reaches the lane
// layout of the element-wise steps through the global scratch; sigmoid and
// tanh run in FP32 between two conversions, the cell update in the 16-bit
// type. The product form (x W, or its transpose) is chosen once per call
// by the cheaper estimate.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "lstm_plan.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

using namespace lstm_plan;

int align32(int v) { return (v + 31) / 32 * 32; }
// 16-bit matrix-command tile: one row per lane.
int64_t mm2(int64_t r, int c) { return ceil_div(static_cast<int>(r), 64) * align32(c) * 2LL; }
// Lane-piece tiles of r x c with piece width w, 16-bit and FP32.
int64_t mmt16(int64_t r, int c, int w) { return ceil_div(ceil_div(c, w), 64) * r * align32(w) * 2; }
int64_t mmt32(int64_t r, int c, int w) { return tile(r, c, w); }

constexpr int kSlice16 = 2048;

void fail_serial() {
  backend_assert_fail("ASSERT", __FILE__, "nodechip_pytorch_lstm_serial_fp16", 181, "false",
                      "LSTM scale is too great to split satisfying Local Memory size!");
}

class lstm_16 {
 public:
  lstm_16(const lstm_job& j, data_type_t t) : j_(j), t_(t) {}

  // Buffers for the fast plan (ping-pong x and h) or the single-buffer
  // plan; every buffer holds the largest layout it receives.
  // mode 0: fast plan; 1: one buffer each, all columns; 2: gate columns
  // in slices of 2048 with piece width 32, weight slices reloaded per step.
  bool plan(int mode) {
    const bool fast = mode == 0;
    fast_ = fast;
    slice_cols_ = mode == 2 ? std::min(kSlice16, j_.G()) : j_.G();
    slices_ = ceil_div(j_.G(), slice_cols_);
    const int B = j_.B, I = j_.I, H = j_.H, G = j_.G(), D = j_.D(), DH = D * H;
    cH_ = ceil_div(H, 64);
    cG_ = mode == 2 ? 32 : ceil_div(G, 64);
    const int SC = slice_cols_;
    const int in_rows = j_.L == 1 ? I : std::max(I, DH);
    tt_ = use_tt();
    const int64_t hT16 = mmt16(B, H, cH_), hT32 = mmt32(B, H, cH_);
    const int64_t gT16 = mmt16(B, G, cG_), gT32 = mmt32(B, G, cG_);
    const int64_t prod = tt_ ? mm2(SC, B) : mm2(B, SC);
    int64_t s[20] = {0};
    s[0] = 128;
    s[1] = 768;
    s[2] = tt_ ? std::max(mm2(I, B), j_.L > 1 ? mm2(DH, B) : 0)
               : std::max(mm2(B, I), j_.L > 1 ? mm2(B, DH) : 0);
    s[3] = fast ? s[2] : 0;
    s[4] = std::max({mm2(B, H), tt_ ? mm2(H, B) : 0, hT16});
    s[5] = fast ? s[4] : 0;
    s[6] = hT16;
    s[7] = tt_ ? mm2(SC, in_rows) : mm2(in_rows, SC);
    s[8] = tt_ ? mm2(SC, H) : mm2(H, SC);
    s[9] = s[10] = j_.bias ? mmt16(1, G, cG_) : 0;
    s[11] = std::max({prod, gT16, hT16});
    s[12] = s[13] = s[14] = hT16;
    // The FP32 gate tile and the two sigmoid work areas start at buffer
    // 11; tanh(g) and its work areas fill buffer 15.
    s[15] = std::max(3 * hT32, 3 * gT32 - (s[11] + 3 * hT16));
    s[16] = std::max({prod, gT16, 3 * hT32});
    int64_t at = 0;
    for (int i = 0; i < 20; ++i) {
      a_[i] = static_cast<uint32_t>(std::min(at, kLocalBytes));
      at += s[i];
    }
    hT32_ = hT32;
    gT32_ = gT32;
    return at <= kLocalBytes;
  }

  void run() {
    tpu_bdc_load_fp32_exp_coeff(a_[0]);
    tpu_bdc_load_fp32_exp_table(a_[1]);
    const int es = 2, G = j_.G(), H = j_.H;
    seq_view bufs[2];
    layer_outputs(j_, es, bufs);
    uint64_t w = j_.w, b = j_.b;
    for (int l = 0; l < j_.L; ++l) {
      const seq_view in =
          l == 0 ? seq_view{j_.x, j_.I, j_.T, j_.B, j_.batch_first, es} : bufs[(l + 1) % 2];
      const int rows = j_.in_of(l);
      for (int d = 0; d < j_.D(); ++d) {
        layer_direction(l, d, in, bufs[l % 2], rows, w, b);
        w += static_cast<uint64_t>(rows + H) * G * es;
        if (j_.bias) b += static_cast<uint64_t>(2) * G * es;
      }
    }
  }

 private:
  // The transposed form when its estimate is lower (never for L <= 0).
  bool use_tt() const {
    if (j_.L <= 0) return false;
    int64_t nn = 0, tt = 0;
    for (int l = 0; l < j_.L; ++l)
      for (int d = 0; d < j_.D(); ++d) {
        const int64_t k = static_cast<int64_t>(j_.T) * ceil_div(j_.in_of(l), 32);
        nn += k * j_.H * ceil_div(j_.B, 64);
        tt += k * ceil_div(j_.G(), 64) * ceil_div(j_.B, 4);
      }
    return nn > tt;
  }
  dim4 hshape() const { return {j_.B, ceil_div(j_.H, cH_), 1, cH_}; }
  dim4 gshape() const { return {j_.B, ceil_div(j_.G(), cG_), 1, cG_}; }

  // B rows of `cols` elements, `stride` apart in global memory, as the
  // product's operand (B x cols, or cols x B in the transposed form).
  void load_operand(uint32_t dst, uint64_t src, int cols, int stride) {
    const dim4 ss{j_.B * stride, stride, cols, 1};
    if (tt_) {
      const dim4 shape{1, cols, 1, j_.B};
      tpu_gdma_cpy_cw_trans_S2L(dst, src, &shape, nullptr, &ss, t_);
    } else {
      const dim4 shape{1, j_.B, 1, cols};
      tpu_gdma_cpy_S2L(dst, src, &shape, nullptr, &ss, t_);
    }
  }
  // Columns c0 .. c0 + cols - 1 of a rows x G weight block.
  void load_weight(uint32_t dst, uint64_t src, int rows, int c0, int cols) {
    const int G = j_.G();
    const dim4 ss{rows * G, G, cols, 1};
    src += static_cast<uint64_t>(c0) * 2;
    if (tt_) {
      const dim4 shape{1, cols, 1, rows};
      tpu_gdma_cpy_cw_trans_S2L(dst, src, &shape, nullptr, &ss, t_);
    } else {
      const dim4 shape{1, rows, 1, cols};
      tpu_gdma_cpy_S2L(dst, src, &shape, nullptr, &ss, t_);
    }
  }
  void product(uint32_t y, uint32_t x, uint32_t w, int rows, int cols) {
    if (tt_)
      tpu_bdc_fp_mm_all_trans(y, x, w, rows, j_.B, cols, t_, t_, false);
    else
      tpu_bdc_fp_mm(y, x, w, j_.B, rows, cols, t_, t_, false);
  }
  // Product result columns c0 .. c0 + cols - 1 to the scratch's B x G matrix.
  void result_to_scratch(uint32_t src, int c0, int cols) {
    const int G = j_.G();
    const dim4 shape{1, j_.B, 1, cols}, ds{j_.B * G, G, cols, 1};
    const uint64_t dst = j_.buf + static_cast<uint64_t>(c0) * 2;
    if (tt_)
      tpu_gdma_cpy_cw_trans_L2S(dst, src, &shape, &ds, nullptr, t_);
    else
      tpu_gdma_cpy_L2S(dst, src, &shape, &ds, nullptr, t_);
  }
  void scratch_to_tile(uint32_t dst) {
    tpu_gdma_matrix_S2L(dst, j_.buf, j_.B, j_.G(), cG_, j_.G(), t_);
  }

  void layer_direction(int l, int d, const seq_view& in, const seq_view& out, int rows, uint64_t w,
                       uint64_t b) {
    const int B = j_.B, H = j_.H, G = j_.G(), T = j_.T, es = 2;
    const uint32_t* a = a_;
    const uint64_t blk = static_cast<uint64_t>(l * j_.D() + d) * B * H * es;
    auto t_of = [&](int s) { return d == 0 ? s : T - 1 - s; };
    const dim4 hs = hshape(), gs = gshape();
    const uint64_t w_hh = w + static_cast<uint64_t>(rows) * G * es;
    if (slices_ == 1) {
      load_weight(a[7], w, rows, 0, G);
      load_weight(a[8], w_hh, H, 0, G);
    }
    if (j_.bias) {
      tpu_gdma_matrix_S2L(a[9], b, 1, G, cG_, G, t_);
      tpu_gdma_matrix_S2L(a[10], b + static_cast<uint64_t>(G) * es, 1, G, cG_, G, t_);
    }
    load_operand(a[4], j_.h0 + blk, H, H);
    tpu_gdma_matrix_S2L(a[6], j_.c0 + blk, B, H, cH_, H, t_);
    dim4 bstride;
    {
      const dim4 bshape{1, gs.c, 1, gs.w};
      tpu_aligned_stride(&bstride, 0, &bshape, t_);
      bstride.n = 0;
    }
    const int r = (3 * H) % cG_;
    const uint64_t ifo_area = j_.buf + static_cast<uint64_t>(B) * (H + r) * es;
    const int groups = ceil_div(ceil_div(G, cG_), 64);
    for (int s = 0; s < T; ++s) {
      const int cur = fast_ ? s % 2 : 0, nxt = fast_ ? (s + 1) % 2 : 0;
      const uint32_t x = a[2 + cur], h = a[4 + cur], h_new = a[4 + nxt];
      load_operand(x, in.at(t_of(s), 0), rows, in.row_stride());
      if (tpu_is_parallel_state()) tpu_parallel_end();
      if (s > 0 && fast_) {
        // The previous h, an element-wise tile, returns as an operand.
        tpu_gdma_matrix_L2S(out.at(t_of(s - 1), d * H), h, B, H, cH_, out.row_stride(), t_);
        load_operand(h, out.at(t_of(s - 1), d * H), H, out.row_stride());
      }
      if (slices_ > 1) {
        // Per slice: both products, their sum (16-bit, the matrix tiles
        // share one layout) to the scratch at the slice's columns.
        for (int k = 0; k < slices_; ++k) {
          const int c0 = k * slice_cols_, cols = std::min(slice_cols_, G - c0);
          load_weight(a[7], w, rows, c0, cols);
          load_weight(a[8], w_hh, H, c0, cols);
          product(a[16], x, a[7], rows, cols);
          product(a[11], h, a[8], H, cols);
          const dim4 ps = tt_ ? dim4{1, cols, 1, B} : dim4{1, B, 1, cols};
          tpu_bdc_fp_add(a[16], a[16], a[11], &ps, nullptr, nullptr, nullptr, t_);
          result_to_scratch(a[16], c0, cols);
        }
        scratch_to_tile(a[16]);
        const dim4 zs{B, gs.c, 1, gs.w};
        scalar32_t zero;
        zero.u32 = 0;
        tpu_bdc_set_C(a[11], zero, &zs, nullptr, t_);
      } else {
        if (fast_) tpu_parallel_start();
        product(a[16], x, a[7], rows, G);
        product(a[11], h, a[8], H, G);
        if (fast_) tpu_parallel_end();
        result_to_scratch(a[16], 0, G);
        scratch_to_tile(a[16]);
      }
      if (fast_) tpu_parallel_start();
      if (slices_ == 1) {
        result_to_scratch(a[11], 0, G);
        scratch_to_tile(a[11]);
      }
      if (j_.bias) {
        tpu_bdc_fp_add(a[16], a[16], a[9], &gs, nullptr, nullptr, &bstride, t_);
        tpu_bdc_fp_add(a[16], a[16], a[10], &gs, nullptr, nullptr, &bstride, t_);
      }
      if (fast_) tpu_parallel_end();
      tpu_bdc_fp_add(a[16], a[16], a[11], &gs, nullptr, nullptr, nullptr, t_);
      // The raw g block, then sigmoid over the whole gate tile in FP32.
      store_gate_columns(j_.buf, a[16], B, 3 * H, H, cG_, groups, H + r, t_);
      if (fast_) tpu_parallel_start();
      tpu_bdc_cast(a[11], a[16], &gs, nullptr, nullptr, DT_FP32, t_, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_fp32_sigmoid(a[11], a[11], a[11] + gT32_, a[11] + 2 * gT32_, a[0], a[1], &gs);
      tpu_bdc_cast(a[16], a[11], &gs, nullptr, nullptr, t_, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      tpu_gdma_matrix_S2L(h_new, j_.buf + static_cast<uint64_t>(r) * es, B, H, cH_, H + r, t_);
      if (fast_) {
        tpu_parallel_end();
        tpu_parallel_start();
      }
      tpu_bdc_cast(a[15], h_new, &hs, nullptr, nullptr, DT_FP32, t_, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_fp32_tanh(a[15], a[15], a[15] + hT32_, a[15] + 2 * hT32_, a[0], a[1], &hs);
      tpu_bdc_cast(a[14], a[15], &hs, nullptr, nullptr, t_, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      store_gate_columns(ifo_area, a[16], B, 0, 3 * H, cG_, groups, 3 * H, t_);
      if (fast_) tpu_parallel_end();
      for (int k = 0; k < 3; ++k)
        tpu_gdma_matrix_S2L(a[11 + k], ifo_area + static_cast<uint64_t>(k) * H * es, B, H, cH_,
                            3 * H, t_);
      tpu_bdc_fp_mul(a[6], a[6], a[12], &hs, nullptr, nullptr, nullptr, t_);
      tpu_bdc_fp_mul(a[11], a[11], a[14], &hs, nullptr, nullptr, nullptr, t_);
      tpu_bdc_fp_add(a[6], a[6], a[11], &hs, nullptr, nullptr, nullptr, t_);
      if (fast_) tpu_parallel_start();
      tpu_bdc_cast(a[16], a[6], &hs, nullptr, nullptr, DT_FP32, t_, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_fp32_tanh(a[16], a[16], a[16] + hT32_, a[16] + 2 * hT32_, a[0], a[1], &hs);
      tpu_bdc_cast(a[11], a[16], &hs, nullptr, nullptr, t_, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_fp_mul(h_new, a[11], a[13], &hs, nullptr, nullptr, nullptr, t_);
      if (!fast_) {
        tpu_gdma_matrix_L2S(out.at(t_of(s), d * H), h_new, B, H, cH_, out.row_stride(), t_);
        if (s + 1 < T) load_operand(h_new, out.at(t_of(s), d * H), H, out.row_stride());
      }
    }
    if (fast_) {
      QY_API_ASSERT(tpu_is_parallel_state());
      tpu_parallel_end();
    }
    const uint32_t h = a[4 + (fast_ ? T % 2 : 0)];
    if (fast_) tpu_gdma_matrix_L2S(out.at(t_of(T - 1), d * H), h, B, H, cH_, out.row_stride(), t_);
    tpu_gdma_matrix_L2S(j_.hn + blk, h, B, H, cH_, H, t_);
    tpu_gdma_matrix_L2S(j_.cn + blk, a[6], B, H, cH_, H, t_);
  }

  const lstm_job& j_;
  data_type_t t_;
  bool fast_ = true, tt_ = false;
  int cH_ = 0, cG_ = 0, slice_cols_ = 0, slices_ = 1;
  int64_t hT32_ = 0, gT32_ = 0;
  uint32_t a_[20] = {0};
};

}  // namespace

extern "C" void nodechip_pytorch_lstm_fp16(
    uint64_t x_addr, uint64_t h0_addr, uint64_t c0_addr, uint64_t y_addr, uint64_t hn_addr,
    uint64_t cn_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t buffer_addr, uint8_t bias,
    int32_t seq_len, int32_t batch_size, int32_t input_size, int32_t hidden_size,
    uint8_t batch_first, uint8_t bidirection, int32_t num_layers, data_type_t dtype) {
  QY_API_ASSERT_AS("move_out", "move_out", seq_len >= 1);
  // Only the two 16-bit float types have this kernel's arithmetic.
  QY_API_CHECK_ALWAYS(dtype == DT_FP16 || dtype == DT_BFP16);
  if (num_layers <= 0 || batch_size <= 0 || hidden_size <= 0 || input_size <= 0 || seq_len < 1)
    return;
  const lstm_job j{x_addr,           h0_addr,          c0_addr,   y_addr,      hn_addr,
                   cn_addr,          weight_addr,      bias_addr, buffer_addr, bias != 0,
                   batch_first != 0, bidirection != 0, seq_len,   batch_size,  input_size,
                   hidden_size,      num_layers};
  lstm_16 k(j, dtype);
  const bool fits = k.plan(0) || k.plan(1) || (4 * hidden_size > kSlice16 && k.plan(2));
  if (!fits) fail_serial();
  k.run();
}

extern "C" void api_pytorch_lstm_fp16_global(const local_tensor_spec* in,
                                             const local_tensor_spec* out, void* param) {
  pytorch_lstm_param_t p;
  std::memcpy(&p, param, sizeof(p));
  nodechip_pytorch_lstm_fp16(in[0].addr, in[1].addr, in[2].addr, out[0].addr, out[1].addr,
                             out[2].addr, in[3].addr, p.bias_addr, p.buffer_addr, p.has_bias,
                             p.seq_len, p.batch, in[0].shape[2], in[1].shape[2], p.batch_first,
                             p.bidirectional, p.num_layers,
                             tpu_type_convert(static_cast<wq_data_type_t>(p.dtype)));
}
