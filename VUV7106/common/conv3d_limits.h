// The 3-D convolution kernels' limits a layer can break, one definition for
// the local kernels' assertions (nodechip_conv3d_local.cpp,
// nodechip_deconv3d_quant_local.cpp) and for the compiler's layers, which
// run a layer the local kernels cannot take on its global kernel instead.
#ifndef CONV3D_LIMITS_H_
#define CONV3D_LIMITS_H_

namespace conv3d_limits {

// The local kernels step their depth taps over consecutive planes: they
// take no depth dilation (the global kernels fold the taps into channels
// and take any).
inline constexpr bool local_depth_dilation_fits(int dilation_t) { return dilation_t == 1; }

}  // namespace conv3d_limits

#endif  // CONV3D_LIMITS_H_
