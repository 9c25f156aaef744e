// Activations of int32 data that the frameworks keep in int32 and compute
// exactly: going through float would round past 2^24 and saturate where
// their integer arithmetic wraps (|INT32_MIN| and squares past the range
// wrap modulo 2^32; ceil, floor and round of an integer are the integer).
// Shared by the compiler's shape layers and the firmware's host functions.
#ifndef INT_ACTIVE_H_
#define INT_ACTIVE_H_

#include <cstdint>

namespace int_active {

// The codes of the activation records.
enum : int { kRelu = 2, kSquare = 6, kAbs = 8, kRound = 10, kCeil = 11, kFloor = 12, kSign = 28 };

// True, with *y set, when `code` has an exact int32 form.
inline bool exact(int code, int32_t x, int32_t* y) {
  const uint32_t u = static_cast<uint32_t>(x);
  switch (code) {
    case kRelu:
      *y = x > 0 ? x : 0;
      return true;
    case kSquare:
      *y = static_cast<int32_t>(u * u);
      return true;
    case kAbs:
      *y = x < 0 ? static_cast<int32_t>(0u - u) : x;
      return true;
    case kRound:
    case kCeil:
    case kFloor:
      *y = x;
      return true;
    case kSign:
      *y = x > 0 ? 1 : (x < 0 ? -1 : 0);
      return true;
    default:
      return false;
  }
}

}  // namespace int_active

#endif  // INT_ACTIVE_H_
