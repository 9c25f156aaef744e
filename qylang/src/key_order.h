// The key order of the sort and top-k references: ascending or descending,
// with NaN keys after every number in both directions.
#ifndef QYLANG_SRC_KEY_ORDER_H_
#define QYLANG_SRC_KEY_ORDER_H_

#include <cmath>

namespace qylang {

// True when key a goes strictly before key b.
template <typename T>
bool key_before(T a, T b, bool descending) {
  if (std::isnan(static_cast<float>(a))) return false;
  if (std::isnan(static_cast<float>(b))) return true;
  return descending ? b < a : a < b;
}

}  // namespace qylang

#endif  // QYLANG_SRC_KEY_ORDER_H_
