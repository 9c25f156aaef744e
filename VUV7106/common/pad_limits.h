// The pad kernels' limit along H and W (and D for the 5-D pad), one
// definition for their assertions (nodechip_pad.cpp, nodechip_pad_local.cpp,
// nodechip_pad3d.cpp) and for the compiler's pad layers, which refuse a pad
// past it before any code: the kernels fill each border from planes of at
// most the input's extent.
#ifndef PAD_LIMITS_H_
#define PAD_LIMITS_H_

namespace pad_limits {

// A pad on one side of an axis of `size` elements.
inline constexpr bool side_fits(int pad, int size) { return pad <= size; }

// The pad modes as the kernels number them.
enum mode { kConstant = 0, kReflect = 1, kSymmetric = 2, kEdge = 3 };

// The mirrors read their border from the data, on every axis the global
// kernel pads: a reflection (the edge not repeated) pad + 1 planes, a
// symmetric pad (the edge repeated) pad planes. An empty axis reads none.
// The kernels check the same bounds side by side (nodechip_pad.cpp,
// nodechip_pad_local.cpp), each side in a line of its own.
inline constexpr bool mirror_fits(int pad_mode, int pad, int size) {
  return size == 0 || (pad_mode == kReflect ? pad < size : pad_mode == kSymmetric ? pad <= size
                                                                                  : true);
}

}  // namespace pad_limits

#endif  // PAD_LIMITS_H_
