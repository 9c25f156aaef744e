// The slices of the global integer shift kernels (arithmetic shift, binary
// operation with shift): every slice goes through one local call, whose
// commands take N, C, H and W of 1..65535, and its buffers fit one lane.
// One definition for the kernels (nodechip_arithmetic_shift.cpp and
// nodechip_binary_shift.cpp plan and assert with it) and for the tests that
// hold the kernels to it.
//
// N and H are cut first, as the kernels always did; a row that still does not
// fit is cut along W, and more channels than a command takes, or than fit a
// lane at one element each, go in blocks of whole lane rounds. A slice of one
// element always fits, so no shape a layer can make breaks these kernels;
// a constant shift amount (constant_shift_fits) and the binary shift's
// operation (binary_shift_op_has_kernel) can.
#ifndef SHIFT_SLICE_LIMITS_H_
#define SHIFT_SLICE_LIMITS_H_

#include <cstdint>

#include "cmd_extent_limits.h"

namespace shift_slice_limits {

inline constexpr int kLanes = 64;
// The most channels of whole lane rounds one command takes.
inline constexpr int64_t kMaxBlockChannels = cmd_extent_limits::kMaxExtent / kLanes * kLanes;

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The extents of the largest slice; ok is false only where one element per
// slice does not fit.
struct plan {
  int n, c, h, w;
  bool ok;
};

// The channels a block starts with: all of them where a command takes them,
// else whole lane rounds.
inline int64_t first_channels(int64_t c) {
  return cmd_extent_limits::extent_fits(c) ? c : kMaxBlockChannels;
}

// fits(n, c, h, w) says whether a slice of those extents fits the kernel's
// buffers.
template <typename Fits>
plan plan_slices(int n, int c, int h, int w, Fits&& fits) {
  const int64_t max = cmd_extent_limits::kMaxExtent;
  int64_t cs = first_channels(c);
  int64_t split_n = ceil_div(n, max), split_h = ceil_div(h, max), split_w = ceil_div(w, max);
  auto extent = [](int64_t whole, int64_t parts) { return ceil_div(whole, parts); };
  for (;;) {
    const int64_t ns = extent(n, split_n), hs = extent(h, split_h), ws = extent(w, split_w);
    if (fits(ns, cs, hs, ws))
      return {static_cast<int>(ns), static_cast<int>(cs), static_cast<int>(hs),
              static_cast<int>(ws), true};
    if (ns > 1) {
      ++split_n;
    } else if (hs > 1) {
      ++split_h;
    } else if (ws > 1) {
      ++split_w;
    } else if (cs > kLanes) {
      cs = (cs - 1) / kLanes * kLanes;
    } else if (cs > 1) {
      --cs;
    } else {
      return {1, 1, 1, 1, false};
    }
  }
}

// A constant arithmetic shift: right by up to 32, left by up to 31 (the
// command takes a left shift of 32 too, but its 32-bit result is not the
// shifted value).
inline constexpr bool constant_shift_fits(int shift) { return shift >= -32 && shift <= 31; }

// The binary shift adds (0), subtracts (1) or multiplies (2); other codes
// (a minimum or maximum) have no command sequence.
inline constexpr bool binary_shift_op_has_kernel(int op) { return op >= 0 && op <= 2; }

// A constant operand B is read in the narrowest type that holds its value
// (UINT8 or UINT16 when not negative, INT8 or INT16 otherwise): a value
// outside [-32768, 65535] has no such type and would be cut to 16 bits.
inline constexpr bool binary_shift_constant_fits(int64_t v) { return v >= -32768 && v <= 65535; }

}  // namespace shift_slice_limits

#endif  // SHIFT_SLICE_LIMITS_H_
