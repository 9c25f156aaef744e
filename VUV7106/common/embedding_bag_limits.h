// The float embedding bag's limit a layer can break, one definition for the
// kernel's column split (nodechip_embeddingbag_float_parallel.cpp) and for
// the compiler's layer, which refuses an index list past it naming the node.
#ifndef EMBEDDING_BAG_LIMITS_H_
#define EMBEDDING_BAG_LIMITS_H_

#include <cstdint>

namespace embedding_bag_limits {

inline constexpr int64_t kBankBytes = 16384;
inline constexpr int64_t kBanks = 16;
inline constexpr int64_t kLanes = 64;

inline constexpr int64_t bank_up(int64_t x) {
  return (x + kBankBytes - 1) / kBankBytes * kBankBytes;
}

// A column slice of w table columns over a bag of n rows (n rows a lane
// round, w elements each) and its transpose (w rows of n) fit beside the two
// result banks.
inline constexpr bool slice_fits(int64_t n, int64_t w, int bytes) {
  const int64_t eu = 64 / bytes;
  const int64_t in = (n + kLanes - 1) / kLanes * ((w + eu - 1) / eu * eu) * bytes;
  const int64_t tr = (w + kLanes - 1) / kLanes * ((n + eu - 1) / eu * eu) * bytes;
  return bank_up(in) + bank_up(tr) <= (kBanks - 2) * kBankBytes;
}

// A bag of n indices is pooled at all: one column of it fits. The layer
// asks with the whole index list, the largest bag the offsets can make.
inline constexpr bool bag_fits(int64_t n, int bytes) { return slice_fits(n, 1, bytes); }

// Sum, mean and max.
inline constexpr bool mode_fits(int mode) { return mode >= 0 && mode <= 2; }

}  // namespace embedding_bag_limits

#endif  // EMBEDDING_BAG_LIMITS_H_
