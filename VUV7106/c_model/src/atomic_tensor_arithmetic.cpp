// Tensor-arithmetic simulator: decodes an AR command, copies its operands out
// of local memory, runs the element loop of the op and A's precision, and
// copies R back under the lane mask. Also the data-conversion loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_core.h"
#include "tensor_arithmetic_format.h"

namespace {

// Every field of the table is 1 to 32 bits long, the lengths get_reg_id_val
// reads without complaint, so the fields are read here directly: about forty
// reads per command.
constexpr bool fields_read_directly() {
  for (const ar_field_info& f : kArFields)
    if (f.len == 0 || f.len > 32) return false;
  return AR_LONG_ROUND_MODE_LEN > 0 && AR_LONG_ROUND_MODE_LEN <= 32;
}
static_assert(fields_read_directly(), "an AR field the direct read cannot take");

uint32_t long_field(const uint32_t* cmd, AR_FIELD f) {
  const ar_field_info& info = kArFields[f];
  const uint32_t len = f == AR_FIELD_round_mode ? AR_LONG_ROUND_MODE_LEN : info.len;
  return static_cast<uint32_t>(
      cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, info.long_bit, len));
}

void copy_out(local_mem* mem, void* dst, int n, int c, int h, int w, uint32_t addr, int layout,
              const uint32_t* stride, int prec) {
  tensor_info info;
  tensor_info_generate(n, c, h, w, addr, layout, stride, static_cast<PREC>(prec), &info);
  gather_data_from_lmem_zeroing(mem, &info, dst);
}

// Whether an operand's host array is written whole by copy_out: its
// elements fill the 4 bytes each that the array holds.
bool copied_whole(bool read, int prec) {
  return read && get_bytesize(static_cast<PREC>(prec)) == 4;
}

int64_t extend(uint32_t bits, int width, bool is_signed) {
  if (width == 32) return is_signed ? static_cast<int32_t>(bits) : static_cast<int64_t>(bits);
  const uint32_t m = (1u << width) - 1u;
  bits &= m;
  if (is_signed && (bits >> (width - 1))) return static_cast<int64_t>(bits) - (int64_t(1) << width);
  return bits;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

fp32 F32(uint32_t b) {
  fp32 r;
  r.bits = b;
  return r;
}

// One conversion; false when the pair has no conversion on the chip.
bool convert_one(uint32_t x_bits, int src, int dst, bool a_signed, bool r_signed, ROUND_MODE mode,
                 uint32_t* out) {
  if (dst < INT8 || dst > BFP16) dst = INT32;
  const bool dst_int = dst == INT8 || dst == INT16 || dst == INT32;
  // Saturation of an integer to the destination's range.
  auto saturate = [&](int64_t v) -> uint32_t {
    if (r_signed) {
      if (dst == INT8) return static_cast<uint32_t>(clamp64(v, -128, 127));
      if (dst == INT16) return static_cast<uint32_t>(clamp64(v, -32768, 32767));
      return static_cast<uint32_t>(clamp64(v, INT32_MIN, INT32_MAX));
    }
    if (dst == INT8) return static_cast<uint32_t>(clamp64(v, 0, 255));
    if (dst == INT16) return static_cast<uint32_t>(clamp64(v, 0, 65535));
    return static_cast<uint32_t>(clamp64(v, 0, UINT32_MAX));
  };
  if (src == INT8 || src == INT16 || src == INT32) {
    const int64_t x = extend(x_bits, src == INT8 ? 8 : src == INT16 ? 16 : 32, a_signed);
    if (dst_int) {
      *out = saturate(x);
      return true;
    }
    if (src == INT8) {
      *out = dst == FP32   ? int8_to_fp32(x).bits
             : dst == FP16 ? int8_to_fp16(x).bits
                           : int8_to_bf16(x).bits;
    } else if (src == INT16) {
      *out = dst == FP32   ? int16_to_fp32(x).bits
             : dst == FP16 ? int16_to_fp16(x, mode).bits
                           : int16_to_bf16(x, mode).bits;
    } else {
      *out = dst == FP32   ? int32_to_fp32(x, mode).bits
             : dst == FP16 ? int32_to_fp16(x, mode).bits
                           : int32_to_bf16(x, mode).bits;
    }
    return true;
  }
  if (src == FP32) {
    const fp32 x = F32(x_bits);
    if (dst == FP32)
      *out = fp32_to_fp32(x, mode).bits;
    else if (dst == FP16)
      *out = fp32_to_fp16_all(x, mode).bits;
    else if (dst == BFP16)
      *out = fp32_to_bf16_all(x, mode).bits;
    else
      *out = r_signed ? saturate(fp32_to_int(x, mode)) : saturate(fp32_to_u32(x, mode));
    return true;
  }
  if (src == FP16) {
    const fp16 x{static_cast<uint16_t>(x_bits)};
    if (dst == BFP16) return false;
    if (dst == FP32)
      *out = fp16_to_fp32(x).bits;
    else if (dst == FP16)
      *out = fp16_to_fp16(x, mode).bits;
    else
      *out = r_signed ? saturate(fp16_to_int(x, mode)) : saturate(fp16_to_u32(x, mode));
    return true;
  }
  if (src == BFP16) {
    const bf16 x{static_cast<uint16_t>(x_bits)};
    if (dst == FP16) return false;
    if (dst == FP32)
      *out = x_bits << 16;
    else if (dst == BFP16)
      *out = bf16_to_bf16(x, mode).bits;
    else
      *out = r_signed ? saturate(bf16_to_int(x, mode)) : saturate(bf16_to_u32(x, mode));
    return true;
  }
  return false;
}

}  // namespace

extern "C" int data_convert(const void* A, void* R, const tensor_arithmetic_param* p) {
  const int src = p->A_prec;
  int dst = p->R_prec;
  if (dst < INT8 || dst > BFP16) dst = INT32;
  const int src_bytes =
      get_bytesize(static_cast<PREC>(src)) ? get_bytesize(static_cast<PREC>(src)) : 4;
  const int dst_bytes = get_bytesize(static_cast<PREC>(dst));
  const uint32_t const_mask = src_bytes == 1 ? 0xFFu : src_bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint64_t count = static_cast<uint64_t>(p->N) * p->C * p->H * p->W;
  // FP32 to FP32, a rounding within the type that long kernel streams run
  // on whole tensors, goes straight to its one rule.
  if (src == FP32 && dst == FP32 && !p->A_is_const) {
    const ROUND_MODE mode = static_cast<ROUND_MODE>(p->round_mode);
    if (mode == RM_HALF_AWAY_FROM_ZERO) {
      // The kernels' common mode, inline: values the rule keeps (integral,
      // infinite, NaN: exponent field 150 and up) stay, zero and denormals
      // become a zero of their sign, and any other |x| < 2^23 rounds as
      // floor(|x| + 1/2), exact in double, with its sign put back.
      uint64_t i = 0;
#if defined(__SSE2__)
      // Four at a time, the same steps; lanes of the other classes convert
      // a zero instead (no spurious flag) and take their own value after.
      const __m128i exp_mask = _mm_set1_epi32(0xff), sign_mask = _mm_set1_epi32(INT32_MIN);
      const __m128i last_fraction_exp = _mm_set1_epi32(149);
      const __m128d half = _mm_set1_pd(0.5);
      for (; i + 4 <= count; i += 4) {
        __m128i x;
        std::memcpy(&x, static_cast<const uint8_t*>(A) + 4 * i, sizeof(x));
        const __m128i e = _mm_and_si128(_mm_srli_epi32(x, 23), exp_mask);
        const __m128i sign = _mm_and_si128(x, sign_mask);
        const __m128i keep = _mm_cmpgt_epi32(e, last_fraction_exp);
        const __m128i zero = _mm_cmpeq_epi32(e, _mm_setzero_si128());
        const __m128i other = _mm_or_si128(keep, zero);
        const __m128 mag =
            _mm_castsi128_ps(_mm_andnot_si128(other, _mm_andnot_si128(sign_mask, x)));
        const __m128i q_lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(mag), half));
        const __m128i q_hi =
            _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(mag, mag)), half));
        const __m128i rounded =
            _mm_or_si128(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi64(q_lo, q_hi))), sign);
        __m128i r = _mm_or_si128(_mm_and_si128(keep, x), _mm_andnot_si128(other, rounded));
        r = _mm_or_si128(r, _mm_and_si128(zero, sign));
        std::memcpy(static_cast<uint8_t*>(R) + 4 * i, &r, sizeof(r));
      }
#endif
      for (; i < count; ++i) {
        const uint32_t x = ar_load(A, i, 4);
        const uint32_t e = (x >> 23) & 0xff, sign = x & 0x80000000u;
        uint32_t r = x;
        if (e == 0) {
          r = sign;
        } else if (e < 150) {
          float a;
          const uint32_t mag = x & 0x7fffffffu;
          std::memcpy(&a, &mag, sizeof(a));
          const float q = static_cast<float>(static_cast<int64_t>(static_cast<double>(a) + 0.5));
          std::memcpy(&r, &q, sizeof(r));
          r |= sign;
        }
        ar_store(R, i, 4, r);
      }
      return 1;
    }
    for (uint64_t i = 0; i < count; ++i)
      ar_store(R, i, 4, fp32_to_fp32(F32(ar_load(A, i, 4)), mode).bits);
    return 1;
  }
#if defined(__SSE2__)
  // FP32 to a signed integer toward zero, the kernels' split of a value into
  // its integral part: truncation in SSE2 (a denormal truncates to zero with
  // or without denormals-are-zero), then the rule's saturation. NaN and
  // values below -2^31 already give INT32_MIN; only values from 2^31 up
  // to infinity are set to INT32_MAX.
  if (src == FP32 && (dst == INT8 || dst == INT16 || dst == INT32) && p->C_sign != 0 &&
      !p->A_is_const && p->round_mode == RM_TOWARDS_ZERO) {
    const __m128i two_31_below = _mm_set1_epi32(0x4effffff), inf_above = _mm_set1_epi32(0x7f800001);
    const __m128i int_max = _mm_set1_epi32(INT32_MAX);
    uint64_t i = 0;
    uint8_t* out = static_cast<uint8_t*>(R);
    for (; i + 8 <= count; i += 8) {
      __m128i x[2], q[2];
      std::memcpy(x, static_cast<const uint8_t*>(A) + 4 * i, sizeof(x));
      for (int h = 0; h < 2; ++h) {
        const __m128i big =
            _mm_and_si128(_mm_cmpgt_epi32(x[h], two_31_below), _mm_cmplt_epi32(x[h], inf_above));
        const __m128i t = _mm_cvttps_epi32(_mm_castsi128_ps(x[h]));
        q[h] = _mm_or_si128(_mm_and_si128(big, int_max), _mm_andnot_si128(big, t));
      }
      if (dst == INT32) {
        std::memcpy(out + 4 * i, q, sizeof(q));
      } else {
        const __m128i h16 = _mm_packs_epi32(q[0], q[1]);  // clamps to the INT16 range
        if (dst == INT16) {
          std::memcpy(out + 2 * i, &h16, sizeof(h16));
        } else {
          const __m128i b8 = _mm_packs_epi16(h16, h16);  // and on to the INT8 range
          std::memcpy(out + i, &b8, 8);
        }
      }
    }
    for (; i < count; ++i) {
      uint32_t r = 0;
      convert_one(ar_load(A, i, 4), src, dst, p->A_sign != 0, true, RM_TOWARDS_ZERO, &r);
      ar_store(R, i, dst_bytes, r);
    }
    return 1;
  }
#endif
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t x = p->A_is_const ? (p->A_addr & const_mask) : ar_load(A, i, src_bytes);
    uint32_t r = 0;
    if (!convert_one(x, src, dst, p->A_sign != 0, p->C_sign != 0,
                     static_cast<ROUND_MODE>(p->round_mode), &r)) {
      QY_ASSERT_FAIL_AS("data_convert", nullptr);
      return 0;  // the whole command shares the pair: nothing is converted
    }
    ar_store(R, i, dst_bytes, r);
  }
  return 1;
}

extern "C" void atomic_tensor_arithmetic(int node_idx, const uint32_t* cmd) {
  local_mem* mem = get_local_mem(node_idx);
  tensor_arithmetic_param prm;
  std::memset(&prm, 0, sizeof(prm));
  tensor_arithmetic_param* p = &prm;
  auto fi = [cmd](AR_FIELD f) { return static_cast<int32_t>(long_field(cmd, f)); };
  p->op = fi(AR_FIELD_op);
  p->opd_num = fi(AR_FIELD_opd_num);
  p->A_is_const = fi(AR_FIELD_A_is_const);
  p->B_is_const = fi(AR_FIELD_B_is_const);
  p->C_is_const = fi(AR_FIELD_C_is_const);
  p->N = fi(AR_FIELD_N);
  p->C = fi(AR_FIELD_C);
  p->H = fi(AR_FIELD_H);
  p->W = fi(AR_FIELD_W);
  p->A_addr = long_field(cmd, AR_FIELD_A_addr);
  p->B_addr = long_field(cmd, AR_FIELD_B_addr);
  p->C_addr = long_field(cmd, AR_FIELD_C_addr);
  p->R_addr = long_field(cmd, AR_FIELD_R_addr);
  p->A_prec = fi(AR_FIELD_A_prec);
  p->B_prec = fi(AR_FIELD_B_prec);
  p->C_prec = fi(AR_FIELD_C_prec);
  p->R_prec = fi(AR_FIELD_R_prec);
  p->A_sign = fi(AR_FIELD_A_sign);
  p->B_sign = fi(AR_FIELD_B_sign);
  p->C_sign = fi(AR_FIELD_C_sign);
  p->A_short_str = fi(AR_FIELD_A_short_str);
  p->B_short_str = fi(AR_FIELD_B_short_str);
  p->R_short_str = fi(AR_FIELD_R_short_str);
  auto strides = [&](AR_FIELD n, AR_FIELD c, AR_FIELD h, AR_FIELD w, uint32_t out[4]) {
    ar_unpack_strides(
        {long_field(cmd, n), long_field(cmd, c), long_field(cmd, h), long_field(cmd, w)}, out);
  };
  uint32_t a_stride[4], b_stride[4], r_stride[4];
  strides(AR_FIELD_A_n_stride_lo, AR_FIELD_A_c_stride_lo, AR_FIELD_A_h_stride, AR_FIELD_A_w_stride,
          a_stride);
  strides(AR_FIELD_B_n_stride_lo, AR_FIELD_B_c_stride_lo, AR_FIELD_B_h_stride, AR_FIELD_B_w_stride,
          b_stride);
  strides(AR_FIELD_R_n_stride_lo, AR_FIELD_R_c_stride_lo, AR_FIELD_R_h_stride, AR_FIELD_R_w_stride,
          r_stride);
  const uint64_t lane_mask = get_lane_mask(cmd);
  const uint32_t round_field = long_field(cmd, AR_FIELD_round_mode);
  if (p->op == AR_DIV)
    p->iter = static_cast<int32_t>((round_field & 3u) + 1u);
  else
    p->round_mode = static_cast<int32_t>(round_field & 7u);
  if (p->B_short_str == 3) {
    p->B_n_bcast = long_field(cmd, AR_FIELD_B_n_stride_lo) == 0;
    p->B_h_bcast = long_field(cmd, AR_FIELD_B_h_stride) == 0;
    p->B_w_bcast = long_field(cmd, AR_FIELD_B_w_stride) == 0;
  }

  const int n_a = p->op == AR_COPY_MB ? 1 : p->N;
  const int n_b = p->B_n_bcast ? 1 : p->N, h_b = p->B_h_bcast ? 1 : p->H,
            w_b = p->B_w_bcast ? 1 : p->W;
  const int k = p->op == AR_CLAMP ? 2 : 1;
  const uint64_t chw = static_cast<uint64_t>(p->C) * p->H * p->W;
  // The element loops read no operand that is a constant or absent: such an
  // operand keeps the one zeroed element of an empty array.
  const bool a_read = !p->A_is_const, b_read = p->opd_num > 1 && !p->B_is_const;
  host_array a_arr(a_read ? static_cast<uint64_t>(n_a) * chw : 0, !copied_whole(a_read, p->A_prec));
  host_array b_arr(b_read ? static_cast<uint64_t>(n_b) * p->C * h_b * w_b : 0,
                   !copied_whole(b_read, p->B_prec));
  host_array c_arr(static_cast<uint64_t>(k) * p->C);
  host_array r_arr(static_cast<uint64_t>(p->N) * chw);

  if (a_read)
    copy_out(mem, a_arr.data, n_a, p->C, p->H, p->W, p->A_addr, p->A_short_str, a_stride,
             p->A_prec);
  if (b_read)
    copy_out(mem, b_arr.data, n_b, p->C, h_b, w_b, p->B_addr, p->B_short_str, b_stride, p->B_prec);
  if (p->opd_num == 3 && !p->C_is_const)
    copy_out(mem, c_arr.data, 1, p->C, 1, k, p->C_addr, 1, nullptr, p->C_prec);
  if (p->op == AR_MAC)
    copy_out(mem, r_arr.data, p->N, p->C, p->H, p->W, p->R_addr, p->R_short_str, r_stride,
             p->R_prec);

  int written;
  if (p->op == AR_DATA_CONVERT)
    written = data_convert(a_arr.data, r_arr.data, p);
  else if (p->A_prec == FP16 || p->A_prec == FP32 || p->A_prec == BFP16)
    written = tensor_calculate_core(a_arr.data, b_arr.data, r_arr.data, p);
  else
    written = tensor_calculate_core_fixed_point(a_arr.data, b_arr.data, c_arr.data, r_arr.data, p);
  if (written == 0) return;  // nothing computed: R keeps its contents

  tensor_info info;
  tensor_info_generate(p->N, p->C, p->H, p->W, p->R_addr, p->R_short_str, r_stride,
                       static_cast<PREC>(p->R_prec), &info);
  scatter_data_to_lmem(mem, &info, r_arr.data, lane_mask, true, false);
}
