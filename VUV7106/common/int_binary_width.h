// The width in which the integer binary kernels compute a result that they
// cast into the output afterwards (a signed result into an unsigned output,
// a rectified one): one definition for the kernels and for the layers that
// reserve their work buffers.
#ifndef INT_BINARY_WIDTH_H_
#define INT_BINARY_WIDTH_H_

#include <cstdint>

// 16 bits into 8-bit outputs and INT16, whose saturation the 16-bit one
// composes with; 32 bits into UINT16 and the 32-bit outputs, whose range
// 16 bits would clip.
inline int int_binary_wide_bytes(int out_bytes, bool out_signed) {
  return out_bytes == 1 || (out_bytes == 2 && out_signed) ? 2 : 4;
}

// A minimum (maximum) of an operand of `bytes` bytes with a constant below
// (above) its type's range is the constant everywhere: sets *v to it,
// shifted right by `rshift` rounding half up, and returns true. The chip's
// cast of such a constant into the operand's type saturates it.
inline bool int_select_is_constant(bool is_min, int64_t c, int bytes, bool is_signed, int rshift,
                                   int64_t* v) {
  const int bits = 8 * bytes;
  const int64_t lo = is_signed ? -(int64_t{1} << (bits - 1)) : 0,
                hi = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  if (is_min ? c >= lo : c <= hi) return false;
  *v = rshift > 0 ? (c + (int64_t{1} << (rshift - 1))) >> rshift : c;
  return true;
}

#endif  // INT_BINARY_WIDTH_H_
