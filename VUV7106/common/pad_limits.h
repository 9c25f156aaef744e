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
enum mode { kConstant = 0, kReflect = 1, kSymmetric = 2, kEdge = 3, kCircular = 4 };

// The modes the kernels know (nodechip_pad, nodechip_pad_local): any other
// stops them.
inline constexpr bool mode_known(int pad_mode) {
  return pad_mode >= kConstant && pad_mode <= kCircular;
}

// The modes the global and the local kernel compute alike. Mode 4 wraps
// around in the local kernel but repeats the edge in the global one, so a
// layer's result would hang on whether it was grouped: the pad layers take
// modes 0 to 3 only.
inline constexpr bool mode_alike(int pad_mode) {
  return pad_mode >= kConstant && pad_mode <= kEdge;
}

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
