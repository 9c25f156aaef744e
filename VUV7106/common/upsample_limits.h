// The global nearest upsample's limit a layer can break, one definition for
// the kernel's assertion (nodechip_upsample.cpp) and for the compiler's
// upsample layer, which refuses a larger factor naming the node.
#ifndef UPSAMPLE_LIMITS_H_
#define UPSAMPLE_LIMITS_H_

#include <cstdint>

namespace upsample_limits {

inline constexpr int64_t kLocalBytes = 262144;
inline constexpr int64_t kBankBytes = 16384;

inline constexpr int64_t bank_up(int64_t x) {
  return (x + kBankBytes - 1) / kBankBytes * kBankBytes;
}

// The smallest section, one input element and its size x size outputs of
// `bytes` each, must fit two input and two output buffers of whole banks.
inline constexpr bool size_fits(int64_t size, int bytes) {
  const int64_t eu = 64 / bytes;
  const int64_t out = (size * size + eu - 1) / eu * eu * bytes;
  return 2 * (bank_up(eu * bytes) + bank_up(out)) <= kLocalBytes;
}

}  // namespace upsample_limits

#endif  // UPSAMPLE_LIMITS_H_
