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

}  // namespace pad_limits

#endif  // PAD_LIMITS_H_
