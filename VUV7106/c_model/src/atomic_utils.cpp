// Multiply-accumulate cores of the convolution unit. Their order of
// operations is the chip's: integer sums wrap at 32 bits, float sums use two
// interleaved accumulators (FP32) or the adder tree per 32 channels (16-bit).
#include "atomic_utils.h"

#include <cstring>
#include <vector>

#include "cmodel_addtree.h"
#include "mac_kernels.h"

namespace {

// Rounding half up of acc / 2^rshift; the shift count wraps at 32 as the
// chip's shifter does.
int64_t quant_shift(uint32_t acc, int rshift, bool is_signed) {
  // A shift of zero or less returns acc unrounded, and is_signed only decides how its 32 bits are
  // read: 0xFFFFFFFF becomes -1 or 4294967295.
  if (rshift <= 0) return is_signed ? static_cast<int32_t>(acc) : static_cast<int64_t>(acc);
  // Shifting by one less than rshift keeps one fraction bit; adding 1 and shifting once more then
  // rounds half up. With acc = 11 and rshift = 2, 11 >> 1 = 5, 5 + 1 = 6, 6 >> 1 = 3 for 2.75;
  // signed -6 goes -3, -2, -1 for -1.5. An rshift of 33 masks to s = 0 and so acts like 1.
  const unsigned s = static_cast<unsigned>(rshift - 1) & 31u;
  if (is_signed) {
    // Two's complement throughout: the +1 wraps like the chip's adder.
    const uint32_t shifted = static_cast<uint32_t>(static_cast<int32_t>(acc) >> s);
    return static_cast<int64_t>(static_cast<int32_t>(shifted + 1u) >> 1);
  }
  const uint32_t v = (acc >> s) + 1u;
  return static_cast<int64_t>(v >> 1);
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Every precision other than FP16 is decoded as BFP16, so callers must have ruled out the 4-byte
// types first.
float widen16(uint16_t bits, PREC prec) {
  return prec == FP16 ? fp16_to_fp32(fp16{bits}).fval : bf16_to_fp32(bf16{bits}).fval;
}

// idx counts elements, not bytes. Any precision but the two 16-bit ones is read as a 4-byte float,
// through memcpy so that out needs no float alignment.
float load_out(const void* out, int64_t idx, PREC prec) {
  if (prec == FP16 || prec == BFP16) return widen16(static_cast<const uint16_t*>(out)[idx], prec);
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(out) + idx * 4, 4);
  return v;
}

// Counterpart of load_out with the same indexing. Narrowing to 16 bits happens only here, on the
// finished sum, so the accumulation before it stays in FP32.
void store_out(void* out, int64_t idx, PREC prec, float v) {
  fp32 x;
  x.fval = v;
  if (prec == FP16) {
    static_cast<uint16_t*>(out)[idx] = fp32_to_fp16(x).bits;
  } else if (prec == BFP16) {
    static_cast<uint16_t*>(out)[idx] = fp32_to_bf16(x).bits;
  } else {
    std::memcpy(static_cast<uint8_t*>(out) + idx * 4, &x.bits, 4);
  }
}

}  // namespace

namespace {

// Bias, relu, shift, saturation and store of the integer core, from the
// wrapping sums sums[o * pixels + p].
void quant_finish(const uint32_t* sums, uint8_t* out, const int16_t* bias, PREC output_prec, int oc,
                  int64_t pixels, int has_bias, int result_add, int relu, int rshift, int bias_sign,
                  int result_sign) {
  // Relu leaves no negative values, so the output takes the unsigned range even for a signed
  // result: with relu, an INT8 result of 200 is stored as 200 and not clamped to 127.
  const bool signed_out = result_sign && !relu;
  // These bounds serve INT8 and INT16 only; the INT32 branch below stores without clamping.
  const int64_t lo = signed_out ? (output_prec == INT8 ? -128 : -32768) : 0;
  const int64_t hi =
      signed_out ? (output_prec == INT8 ? 127 : 32767) : (output_prec == INT8 ? 255 : 65535);
  for (int o = 0; o < oc; ++o) {
    for (int64_t p = 0; p < pixels; ++p) {
      const int64_t idx = o * pixels + p;
      uint32_t acc = sums[idx];
      if (has_bias) {
        // The same 16 bias bits are sign- or zero-extended: 0xFFFF adds -1 or 65535.
        const int32_t b = bias_sign ? bias[o] : static_cast<uint16_t>(bias[o]);
        acc += static_cast<uint32_t>(b);
      }
      // This must come before the shift: under relu quant_shift treats acc as unsigned, and a
      // negative sum would turn into a huge positive one. When result_sign is 0 the top bit is
      // magnitude, so nothing is zeroed.
      if (relu && result_sign && static_cast<int32_t>(acc) < 0) acc = 0;
      const int64_t v = quant_shift(acc, rshift, signed_out);
      if (output_prec == INT8) {
        out[idx] = static_cast<uint8_t>(clamp64(v, lo, hi));
      } else if (output_prec == INT16) {
        const uint16_t h = static_cast<uint16_t>(clamp64(v, lo, hi));
        std::memcpy(out + idx * 2, &h, 2);
      } else {
        // Accumulation onto the old output exists for INT32 alone, and the addition wraps at 32
        // bits. result_add has no effect on INT8 and INT16 outputs.
        uint32_t old = 0;
        if (result_add) std::memcpy(&old, out + idx * 4, 4);
        const uint32_t r = old + static_cast<uint32_t>(v);
        std::memcpy(out + idx * 4, &r, 4);
      }
    }
  }
}

bool quant_prec_ok(PREC output_prec) {
  if (output_prec == INT8 || output_prec == INT16 || output_prec == INT32) return true;
  // The failure is reported only while asserts are enabled; either way the false return makes both
  // integer cores leave before they touch out.
  if (get_atomic_cmodel_assert_enable())
    backend_assert_fail("ASSERT", "VUV7106/c_model/src/atomic_utils.cpp", "conv_core_quant", 267,
                        "0", nullptr);
  return false;
}

// Scratch of the integer sums, reused by the calls of one thread.
thread_local std::vector<uint32_t> t_sums;
// Widened 16-bit operands and the accumulators of the float core.
thread_local std::vector<float> t_wide_win, t_wide_ker, t_acc;

}  // namespace

// Plain-loop form of the integer core, also the fallback of conv_core_quant. The window holds one
// row of K values per pixel, the kernel one row of K per output channel, and the sums and output
// are ordered channel first, then pixel.
void conv_core_quant_scalar(const uint8_t* window, const int32_t* kernel, uint8_t* out,
                            const int16_t* bias, PREC output_prec, int ic, int oc, int oh, int ow,
                            int kh, int kw, int has_bias, int result_add, int relu, int rshift,
                            int input_sign, int bias_sign, int result_sign) {
  if (!quant_prec_ok(output_prec)) return;
  const int64_t K = static_cast<int64_t>(ic) * kh * kw;
  const int64_t pixels = static_cast<int64_t>(oh) * ow;
  // Values left from an earlier call need no clearing, because every element up to oc * pixels is
  // assigned below.
  t_sums.resize(static_cast<size_t>(oc * pixels));
  for (int o = 0; o < oc; ++o) {
    const int32_t* ker = kernel + o * K;
    for (int64_t p = 0; p < pixels; ++p) {
      const uint8_t* win = window + p * K;
      uint32_t acc = 0;
      for (int64_t k = 0; k < K; ++k) {
        const int32_t e = input_sign ? static_cast<int8_t>(win[k]) : win[k];
        // Multiplying as unsigned gives the wrapping low 32 bits without signed overflow: 5 times
        // -3 yields 0xFFFFFFF1, which reads back as -15.
        acc += static_cast<uint32_t>(e) * static_cast<uint32_t>(ker[k]);
      }
      t_sums[o * pixels + p] = acc;
    }
  }
  quant_finish(t_sums.data(), out, bias, output_prec, oc, pixels, has_bias, result_add, relu,
               rshift, bias_sign, result_sign);
}

void conv_core_quant(const uint8_t* window, const int32_t* kernel, uint8_t* out,
                     const int16_t* bias, PREC output_prec, int ic, int oc, int oh, int ow, int kh,
                     int kw, int has_bias, int result_add, int relu, int rshift, int input_sign,
                     int bias_sign, int result_sign) {
  if (!quant_prec_ok(output_prec)) return;
  const int64_t K = static_cast<int64_t>(ic) * kh * kw;
  const int64_t pixels = static_cast<int64_t>(oh) * ow;
  t_sums.resize(static_cast<size_t>(oc * pixels));
  // When int8_mac declines by returning false, the scalar core recomputes every sum from the
  // start, so anything already written to t_sums is harmless. Both routes end in quant_finish and
  // share its rounding and saturation.
  if (cmodel_scalar_cores() || !int8_mac(window, pixels, input_sign, kernel, oc, K, t_sums.data()))
    return conv_core_quant_scalar(window, kernel, out, bias, output_prec, ic, oc, oh, ow, kh, kw,
                                  has_bias, result_add, relu, rshift, input_sign, bias_sign,
                                  result_sign);
  quant_finish(t_sums.data(), out, bias, output_prec, oc, pixels, has_bias, result_add, relu,
               rshift, bias_sign, result_sign);
}

void conv_core_float_scalar(const void* window, const void* kernel, void* out, const float* bias,
                            int ic, int oc, int oh, int ow, int kh, int kw, int result_add,
                            PREC input_prec, PREC output_prec) {
  const int64_t khw = static_cast<int64_t>(kh) * kw;
  const int64_t K = ic * khw;
  const int64_t pixels = static_cast<int64_t>(oh) * ow;
  if (input_prec == FP32) {
    const float* win_all = static_cast<const float*>(window);
    const float* ker_all = static_cast<const float*>(kernel);
    for (int o = 0; o < oc; ++o) {
      const float* ker = ker_all + o * K;
      for (int64_t p = 0; p < pixels; ++p) {
        const float* win = win_all + p * K;
        const int64_t idx = o * pixels + p;
        // Products alternate between two running sums that meet only at the end. Float addition is
        // not associative, so changing the starting values or the alternation can change the
        // result bits.
        float a = bias[o];
        float b = result_add ? load_out(out, idx, output_prec) : 0.0f;
        // With accumulation the old output occupies B, so the products start on A.
        const int64_t first_on_a = result_add ? 0 : 1;
        // For K = 4 without accumulation, products 0 and 2 go to b, 1 and 3 to a; with
        // accumulation the two sets swap.
        for (int64_t k = 0; k < K; ++k) {
          const float prod = fp32_mul_ordered(win[k], ker[k]);
          if ((k + first_on_a) % 2 == 0)
            a = fp32_add_ordered(a, prod);
          else
            b = fp32_add_ordered(b, prod);
        }
        store_out(out, idx, output_prec, fp32_add_ordered(a, b));
      }
    }
    return;
  }
  const uint16_t* win_all = static_cast<const uint16_t*>(window);
  const uint16_t* ker_all = static_cast<const uint16_t*>(kernel);
  // Rounded up, so 40 input channels make two groups, of 32 and 8 channels.
  const int groups = (ic + 31) / 32;
  float prods[FLOAT_ADDTREE_MAX_NUM];
  for (int o = 0; o < oc; ++o) {
    for (int64_t p = 0; p < pixels; ++p) {
      const uint16_t* win = win_all + p * K;
      const int64_t idx = o * pixels + p;
      // Bias and old output are added first, before any tree sum, and the fast path starts its
      // accumulators the same way.
      float acc = fp32_add_ordered(bias[o], result_add ? load_out(out, idx, output_prec) : 0.0f);
      for (int g = 0; g < groups; ++g) {
        const int n = ic - 32 * g < 32 ? ic - 32 * g : 32;
        // Kernel groups are padded to 32 channels, with the channel index running fastest, while
        // the window keeps all positions of a channel together. With ic = 40 and khw = 9, channel
        // o = 1, group g = 1 starts at (1 * 2 + 1) * 9 * 32 = 864.
        const uint16_t* ker_g = ker_all + (static_cast<int64_t>(o) * groups + g) * khw * 32;
        for (int64_t pos = 0; pos < khw; ++pos) {
          for (int t = 0; t < n; ++t) {
            const float w = widen16(win[(32 * g + t) * khw + pos], input_prec);
            const float k = widen16(ker_g[pos * 32 + t], input_prec);
            prods[t] = fp32_mul_ordered(w, k);
          }
          // Each group at each kernel position adds one tree sum, so ic = 40 with khw = 9 makes 18
          // ordered additions.
          acc = fp32_add_ordered(acc, float_addtree(prods, n));
        }
      }
      store_out(out, idx, output_prec, acc);
    }
  }
}

void conv_core_float(const void* window, const void* kernel, void* out, const float* bias, int ic,
                     int oc, int oh, int ow, int kh, int kw, int result_add, PREC input_prec,
                     PREC output_prec) {
  const int64_t K = static_cast<int64_t>(ic) * kh * kw;
  const int64_t pixels = static_cast<int64_t>(oh) * ow;
  if ((input_prec == FP16 || input_prec == BFP16) && !cmodel_scalar_cores()) {
    // Operands widened once, not once per product.
    const int khw = kh * kw;
    // Counts the padded kernel, where every group takes 32 channels even if ic fills only part of
    // the last one.
    const int64_t kernel_elems = static_cast<int64_t>(oc) * ((ic + 31) / 32) * khw * 32;
    // Plain pointers into the scratch: the loops call out of line, and each
    // access through the thread-local vectors would look them up again.
    t_wide_win.resize(static_cast<size_t>(pixels * K));
    t_wide_ker.resize(static_cast<size_t>(kernel_elems));
    t_acc.resize(static_cast<size_t>(oc * pixels));
    // The pointers are taken after all three resizes, since a resize may move the storage.
    float* const wide_win = t_wide_win.data();
    float* const wide_ker = t_wide_ker.data();
    float* const acc = t_acc.data();
    const uint16_t* win16 = static_cast<const uint16_t*>(window);
    const uint16_t* ker16 = static_cast<const uint16_t*>(kernel);
    widen_16bit(win16, pixels * K, input_prec == BFP16, wide_win);
    widen_16bit(ker16, kernel_elems, input_prec == BFP16, wide_ker);
    for (int o = 0; o < oc; ++o)
      for (int64_t p = 0; p < pixels; ++p) {
        const int64_t idx = o * pixels + p;
        // Old outputs must be read here, before the narrowing below overwrites out.
        acc[idx] = fp32_add_ordered(bias[o], result_add ? load_out(out, idx, output_prec) : 0.0f);
      }
    tree_mac(wide_win, pixels, wide_ker, oc, ic, khw, acc);
    if (output_prec == BFP16)
      narrow_bf16(acc, oc * pixels, static_cast<uint16_t*>(out));
    else if (output_prec == FP16)
      narrow_fp16(acc, oc * pixels, static_cast<uint16_t*>(out));
    else
      for (int64_t idx = 0; idx < oc * pixels; ++idx) store_out(out, idx, output_prec, acc[idx]);
    return;
  }
  // The job below handles only FP32 in and out; every other combination, and forced scalar mode,
  // takes the plain loops.
  if (input_prec != FP32 || output_prec != FP32 || cmodel_scalar_cores())
    return conv_core_float_scalar(window, kernel, out, bias, ic, oc, oh, ow, kh, kw, result_add,
                                  input_prec, output_prec);
  // Rows are the pixels' windows, columns the output channels' kernels.
  float_mac_job job{};
  job.rows = static_cast<const float*>(window);
  job.n_rows = pixels, job.row_stride = K, job.row_kstride = 1;
  job.cols = static_cast<const float*>(kernel);
  job.n_cols = oc, job.col_stride = K, job.col_kstride = 1;
  job.K = K;
  job.a_init = bias;
  job.out = static_cast<float*>(out);
  // These strides reproduce the scalar index o * pixels + p.
  job.out_col_stride = pixels, job.out_row_stride = 1;
  job.b_from_out = result_add != 0;
  // This is a flag, true when product 0 goes to the accumulator begun from the bias; the scalar
  // loop's variable of the same name is a parity offset with the opposite value.
  job.first_on_a = result_add != 0;
  float_mac(job);
}
