// Requantise and dequantise simulator: integer to integer through a binary32
// scale or a multiplier and shift, with constant or per-channel parameters.
#include <cstring>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_core.h"

namespace {

// Rescales integer tensors, one channel's parameters at a time. atomic_rqdq decodes the command
// into this record, refuses EU types other than 0, 1, 3 and 4, and calls run. There each channel's
// parameters become the words w, taken from a table in local memory or built from the command's
// constants, and the element loop uses them without knowing their source. Types 0 and 3 go through
// binary32 arithmetic, 1 and 4 through a 64-bit product and a shift. Types 0 and 1 add an offset
// or zero point after scaling, while 3 and 4 subtract the zero point first.
struct RQDQ_PARAM {
  int N, C, H, W;
  int B_is_const, A_sign, R_sign, A_prec, R_prec;
  uint32_t A_addr, B_addr, R_addr, B_const;
  uint32_t round_modes;
  uint64_t lane_mask;
};

int elem_bytes(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int64_t clamp_i32(int64_t v) { return clamp64(v, INT32_MIN, INT32_MAX); }

// Saturation to an 8- or 16-bit result; four-byte results take the 16-bit
// limits too.
int64_t saturate(int64_t v, int prec, int is_signed) {
  // With INT8, 200 becomes 127 signed and stays 200 unsigned, while -5 unsigned becomes 0.
  if (prec == INT8) return is_signed ? clamp64(v, -128, 127) : clamp64(v, 0, 255);
  return is_signed ? clamp64(v, -32768, 32767) : clamp64(v, 0, 65535);
}

// The flag decides whether the low 16 bits are sign-extended: 0xFFFF is -1 signed and 65535
// unsigned.
int64_t zero_point(uint32_t bits16, int is_signed) {
  return is_signed ? static_cast<int16_t>(bits16 & 0xFFFFu)
                   : static_cast<int64_t>(bits16 & 0xFFFFu);
}

// A negative shift divides with rounding, a positive one multiplies: p = 40 gives 10 at -2 and 160
// at 2. The left shift goes through uint64_t, so bits pushed out at the top are dropped without
// signed overflow, and its count is taken modulo 64.
int64_t shift_product(int64_t p, int shift, ROUND_MODE rd) {
  if (shift < 0) return RightShiftRound(p, -shift, rd);
  return static_cast<int64_t>(static_cast<uint64_t>(p) << (shift % 64));
}

// Input element widened to 64 bits by its own signedness; INT32 is signed.
int64_t input_value(const void* a, uint64_t i, int prec, int is_signed) {
  const uint32_t bits = ar_load(a, i, elem_bytes(prec));
  if (prec == INT8)
    return is_signed ? static_cast<int8_t>(bits) : static_cast<int64_t>(bits & 0xFF);
  if (prec == INT16)
    return is_signed ? static_cast<int16_t>(bits) : static_cast<int64_t>(bits & 0xFFFF);
  return static_cast<int32_t>(bits);
}

float f32(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Per-channel quantisation values of one command.
struct quant {
  uint32_t w0, w1, w2;  // table words, or the constants placed as the table would hold them
};

uint32_t read_field(const uint32_t* cmd, rqdq_f::id f) {
  return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(rqdq_f::kFields[f])));
}

void run(int node_idx, const RQDQ_PARAM& p, int eu_type) {
  // Words per channel: a scale with an offset or zero point takes two, a multiplier with its shift
  // and zero point three.
  const int k = (eu_type == 0 || eu_type == 3) ? 2 : 3;
  const uint64_t chw = static_cast<uint64_t>(p.C) * p.H * p.W;
  const uint64_t hw = static_cast<uint64_t>(p.H) * p.W;
  host_array a(static_cast<uint64_t>(p.N) * chw);
  host_array r(static_cast<uint64_t>(p.N) * chw);
  host_array table(static_cast<uint64_t>(p.C) * k);
  get_local_mem_tensor_data(a.data, node_idx, p.N, p.C, p.H, p.W, p.A_addr, 0, nullptr, p.A_prec,
                            false);
  if (p.B_is_const == 0)
    get_local_mem_tensor_data(table.data, node_idx, 1, p.C, 1, k, p.B_addr, 0, nullptr, INT32,
                              false);
  // One field packs two rounding modes: 17 gives 17 & 7 = 1 for the first and 17 >> 3 = 2 for
  // float-to-integer.
  const ROUND_MODE mode0 = static_cast<ROUND_MODE>(p.round_modes & 7u);
  const ROUND_MODE f2i_mode = static_cast<ROUND_MODE>(p.round_modes >> 3);
  const bool dq_prec_ok = p.A_prec == INT8 || p.A_prec == INT16;
  if ((eu_type == 3 || eu_type == 4) && !dq_prec_ok)
    QY_ASSERT_FAIL_AS(eu_type == 3 ? "atomic_dq0" : "atomic_dq1", nullptr);
  const int rbytes = elem_bytes(p.R_prec);

  for (int c = 0; c < p.C; ++c) {
    // The constants sit where the table's words would.
    const uint32_t* t = table.as<uint32_t>() + static_cast<uint64_t>(c) * k;
    // The third word is read just when the table has one; for the last channel of a two-word table
    // it would lie past the end.
    uint32_t w[3] = {t[0], t[1], k == 3 ? t[2] : 0};
    if (p.B_is_const != 0) {
      switch (eu_type) {
        case 0:
        case 3:
          w[0] = p.B_addr, w[1] = p.B_const;
          break;
        case 1:
          // B_const holds the zero point in its upper half and a signed shift in its lowest byte:
          // 0x000500FE means zero point 5 and shift -2.
          w[0] = p.B_addr, w[2] = p.B_const >> 16;
          w[1] =
              static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p.B_const & 0xFFu)));
          break;
        default:  // 4: the shift is a 16-bit field of its own here
          w[0] = p.B_addr & 0xFFFFu, w[1] = p.B_const;
          w[2] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(p.B_addr >> 16)));
          break;
      }
    } else if (eu_type == 1 || eu_type == 4) {
      // The table's shift is a signed byte.
      uint32_t& s = eu_type == 1 ? w[1] : w[2];
      // Sign extension turns 0xF8 into -8, which shift_product takes as a right shift; without it
      // the value would count as 248 to the left.
      s = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(s & 0xFFu)));
    }
    for (int n = 0; n < p.N; ++n) {
      for (uint64_t e = 0; e < hw; ++e) {
        const uint64_t i = (static_cast<uint64_t>(n) * p.C + c) * hw + e;
        uint32_t out = 0;
        if (eu_type == 0) {
          const int64_t av = input_value(a.data, i, p.A_prec, p.A_sign);
          float x = 0.0f;
          if (p.A_prec == INT32)
            x = int32_to_fp32(av, mode0).fval;
          else if (p.A_prec == INT16)
            x = static_cast<float>(av);  // exact
          const float y = x * f32(w[0]);
          fp32 z;
          z.fval = y + f32(w[1]);
          out = static_cast<uint32_t>(saturate(fp32_to_int(z, f2i_mode), p.R_prec, p.R_sign));
        } else if (eu_type == 1) {
          const int64_t av = (p.A_prec == INT32 || p.A_prec == INT16)
                                 ? input_value(a.data, i, p.A_prec, p.A_sign)
                                 : 0;
          // Both factors fit in 32 bits, so the 64-bit product can't overflow.
          int64_t prod = av * static_cast<int64_t>(static_cast<int32_t>(w[0]));
          prod = shift_product(prod, static_cast<int32_t>(w[1]), mode0);
          // Clamping before and after the addition saturates at each step: a product past
          // INT32_MAX with a zero point of -1 gives 2147483646 ahead of the final saturation.
          const int64_t s = clamp_i32(clamp_i32(prod) + zero_point(w[2], p.R_sign));
          out = static_cast<uint32_t>(saturate(s, p.R_prec, p.R_sign));
        } else if (eu_type == 3) {
          const int64_t av = dq_prec_ok ? input_value(a.data, i, p.A_prec, p.A_sign) : 0;
          // The zero point shares the input's signedness. Both are at most 16 bits wide, so the
          // difference fits an int32_t.
          const int32_t d = static_cast<int32_t>(av - zero_point(w[0], p.A_sign));
          fp32 res;
          res.fval = int32_to_fp32(d, mode0).fval * f32(w[1]);
          out = res.bits;
        } else {
          const int64_t av = dq_prec_ok ? input_value(a.data, i, p.A_prec, p.A_sign) : 0;
          int64_t prod =
              static_cast<int64_t>(static_cast<int32_t>(w[1])) * (av - zero_point(w[0], p.A_sign));
          const int64_t q = clamp_i32(shift_product(prod, static_cast<int32_t>(w[2]), mode0));
          // INT32 skips saturate because that would cut a four-byte result down to the 16-bit
          // range.
          out = static_cast<uint32_t>(p.R_prec == INT32 ? q : saturate(q, p.R_prec, p.R_sign));
        }
        ar_store(r.data, i, rbytes, out);
      }
    }
  }
  set_local_mem_tensor_data(r.data, node_idx, p.N, p.C, p.H, p.W, p.R_addr, 0, nullptr, p.R_prec,
                            p.lane_mask, true, false);
}

}  // namespace

extern "C" void atomic_rqdq(int node_idx, const uint32_t* cmd) {
  using namespace rqdq_f;
  RQDQ_PARAM p{};
  p.N = static_cast<int>(read_field(cmd, N));
  p.C = static_cast<int>(read_field(cmd, C));
  p.H = static_cast<int>(read_field(cmd, H));
  p.W = static_cast<int>(read_field(cmd, W));
  p.B_is_const = static_cast<int>(read_field(cmd, B_IS_CONST));
  p.A_sign = static_cast<int>(read_field(cmd, A_SIGN));
  p.R_sign = static_cast<int>(read_field(cmd, R_SIGN));
  p.A_prec = static_cast<int>(read_field(cmd, A_PREC));
  p.R_prec = static_cast<int>(read_field(cmd, R_PREC));
  p.A_addr = read_field(cmd, A_ADDR);
  p.B_addr = read_field(cmd, B_ADDR);
  p.R_addr = read_field(cmd, R_ADDR);
  p.B_const = read_field(cmd, B_CONST);
  p.round_modes = static_cast<uint32_t>(get_reg_id_val(cmd, REG_ID_VAL(16, 544)));
  p.lane_mask = get_lane_mask(cmd);
  const int eu_type =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  // Leaving here keeps an unknown type from reaching run, where the last else branch would treat
  // it as type 4.
  if (eu_type != 0 && eu_type != 1 && eu_type != 3 && eu_type != 4) {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return;
  }
  run(node_idx, p, eu_type);
}
