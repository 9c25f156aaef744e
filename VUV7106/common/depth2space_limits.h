// The depth-to-space kernel's limit a layer can break, one definition for
// the kernel's assertion (nodechip_depth2space.cpp) and for the compiler's
// layer, which refuses a row past it naming the node.
#ifndef DEPTH2SPACE_LIMITS_H_
#define DEPTH2SPACE_LIMITS_H_

#include <cstdint>

namespace depth2space_limits {

// A third of a lane's 262144 bytes, on a 64-byte boundary: one of the three
// buffers the NCHW column-row-depth form rotates.
inline constexpr int64_t kBufferBytes = 262144 / 3 / 64 * 64;

// That form loads the input rows of the bw channels of an output channel
// side by side: one such row of bw x w elements of `bytes` each must fit a
// buffer.
inline constexpr bool crd_row_fits(int64_t bw, int64_t w, int bytes) {
  const int64_t eu = 64 / bytes;
  return kBufferBytes / ((bw * w + eu - 1) / eu * eu) / bytes > 0;
}

}  // namespace depth2space_limits

#endif  // DEPTH2SPACE_LIMITS_H_
