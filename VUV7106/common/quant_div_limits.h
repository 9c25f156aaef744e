// The quantised divide's limits a layer can break, one definition for the
// kernels' assertions (nodechip_quant_div.cpp) and for the compiler's layer,
// which refuses the rest naming the node.
#ifndef QUANT_DIV_LIMITS_H_
#define QUANT_DIV_LIMITS_H_

namespace quant_div_limits {

// The dividend is a 32-bit integer (signed or not).
inline constexpr bool input_fits(bool int32_or_uint32) { return int32_or_uint32; }

// The quotient is FP32 or a 32-bit integer; mode 0 leaves the FP32
// quotient, modes 1 (round half up) and 2 (half away from zero) round it
// into the integer.
inline constexpr bool output_fits(bool out_fp32, bool out_int32_or_uint32) {
  return out_fp32 || out_int32_or_uint32;
}
inline constexpr bool mode_pairs(int mode, bool out_fp32) { return (mode == 0) == out_fp32; }
inline constexpr bool mode_has_rounding(int mode) { return mode >= 0 && mode <= 2; }
inline constexpr bool mode_fits(int mode, bool out_fp32, bool out_int32_or_uint32) {
  return output_fits(out_fp32, out_int32_or_uint32) && mode_pairs(mode, out_fp32) &&
         mode_has_rounding(mode);
}

}  // namespace quant_div_limits

#endif  // QUANT_DIV_LIMITS_H_
