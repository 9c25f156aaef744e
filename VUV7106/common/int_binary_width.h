// The width in which the integer binary kernels compute a result that they
// cast into the output afterwards (a signed result into an unsigned output,
// a rectified one): one definition for the kernels and for the layers that
// reserve their work buffers.
#ifndef INT_BINARY_WIDTH_H_
#define INT_BINARY_WIDTH_H_

// 16 bits into 8-bit outputs and INT16, whose saturation the 16-bit one
// composes with; 32 bits into UINT16 and the 32-bit outputs, whose range
// 16 bits would clip.
inline int int_binary_wide_bytes(int out_bytes, bool out_signed) {
  return out_bytes == 1 || (out_bytes == 2 && out_signed) ? 2 : 4;
}

#endif  // INT_BINARY_WIDTH_H_
