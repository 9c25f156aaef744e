// Entries of 3-D convolution and of 2-D and 3-D deconvolution: their
// records carry every tensor's address, shape and type, and the entry picks
// the float or 8-bit kernel by the input's data type.
#include <cstdint>

#include "backend_api_entry.h"
#include "conv_param_records.h"

// clang-format off
BACKEND_API_RECORD_ENTRY(conv3d_global, conv3d_global_param_t, 184,
  if (wq_dtype_is_float(I(124))) {
    nodechip_conv3d_float_parallel(Q(0), Q(8), Q(16), Q(24), P(32), I(52), F(144), I(56), P(60), P(72), P(84), P(96), NZ(120), NZ(140), DT(124), DT(136));
  } else if (wq_dtype_is_8bit(I(124))) {
    nodechip_conv3d_quant_asym_parallel(Q(0), Q(8), Q(16), Q(152), Q(160), Q(24), P(32), I(52), I(56), P(60), P(72), P(84), P(96), NZ(120), B(168), B(169), I(172), I(176), DT(124), DT(128), DT(132), DT(180));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(124));
  })

BACKEND_API_RECORD_ENTRY(conv3d_local, conv3d_local_param_t, 160,
  if (wq_dtype_is_float(I(112))) {
    nodechip_conv3d_float_local(I(0), I(4), I(8), I(12), I(16), P(20), F(132), I(40), I(44), P(48), P(60), P(72), P(84), NZ(108), NZ(128), DT(112), DT(124));
  } else if (wq_dtype_is_8bit(I(112))) {
    nodechip_conv3d_quant_local(I(0), I(4), I(8), I(136), I(140), I(12), I(16), P(20), I(40), I(44), P(48), P(60), P(72), P(84), NZ(108), B(144), B(145), I(148), I(152), DT(112), DT(116), DT(156), DT(120));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(112));
  })

// The asymmetric kernels take the border pad value before the insert value.
// The 2-D float deconvolution runs on the 3-D kernel with a depth of 1.
BACKEND_API_RECORD_ENTRY(deconv_global, deconv_global_param_t, 176,
  if (wq_dtype_is_float(I(108))) {
    const int32_t shape5[5] = {I(32), I(36), 1, I(40), I(44)};
    const int32_t kernel3[3] = {1, I(56), I(60)};
    const int32_t stride3[3] = {1, I(64), I(68)};
    const int32_t dilation3[3] = {1, I(72), I(76)};
    const int32_t pad6[6] = {0, 0, I(80), I(84), I(88), I(92)};
    const int32_t outpad3[3] = {0, I(96), I(100)};
    nodechip_deconv3d_float_parallel(Q(0), Q(8), Q(16), Q(24), shape5, I(48), F(128), I(52), kernel3, stride3, dilation3, pad6, outpad3, NZ(104), NZ(124), DT(108), DT(120));
  } else if (wq_dtype_is_8bit(I(108)) && B(132) != 0) {
    nodechip_deconv_quant_asym_parallel(Q(0), Q(8), Q(16), Q(136), Q(144), Q(24), P(32), I(48), I(52), P(56), P(64), P(72), P(80), P(96), NZ(104), B(152), B(153), I(156), I(164), I(160), DT(108), DT(112), DT(116), DT(168), NZ(124), TI(128));
  } else if (wq_dtype_is_8bit(I(108))) {
    nodechip_deconv_quant_sym_parallel(Q(0), Q(8), Q(16), Q(24), P(32), I(48), I(52), P(56), P(64), P(72), P(80), P(96), NZ(104), NZ(124), TI(128), B(133), DT(108), DT(112), DT(116), DT(120));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(108));
  })

BACKEND_API_RECORD_ENTRY(deconv_local, deconv_local_param_t, 144,
  if (wq_dtype_is_float(I(88))) {
    nodechip_deconv_float_local(I(0), I(4), I(8), I(12), I(16), P(20), F(108), I(36), I(40), P(44), P(52), P(60), P(68), NZ(84), NZ(104), DT(88), DT(92), DT(96), DT(100));
  } else if (wq_dtype_is_8bit(I(88)) && B(112) != 0) {
    nodechip_deconv_quant_asym_local(I(0), I(4), I(8), I(116), I(120), I(12), I(16), P(20), I(36), I(40), P(44), P(52), P(60), P(68), NZ(84), B(124), B(125), I(128), I(136), I(132), DT(88), DT(92), DT(96), DT(140), NZ(104), TI(108));
  } else if (wq_dtype_is_8bit(I(88))) {
    nodechip_deconv_quant_sym_local(I(0), I(4), I(8), I(12), I(16), P(20), I(36), I(40), P(44), P(52), P(60), P(68), NZ(84), NZ(104), TI(108), B(113), DT(88), DT(92), DT(96), DT(100));
  } else if (get_atomic_cmodel_assert_enable()) {
    backend_api_assert_fail(QY_ASSERT_SOURCE, 174, kEntry, "0 && \"TODO\"");
  })

BACKEND_API_RECORD_ENTRY(deconv3d_global, deconv3d_global_param_t, 200,
  if (wq_dtype_is_float(I(136))) {
    nodechip_deconv3d_float_parallel(Q(0), Q(8), Q(16), Q(24), P(32), I(52), F(156), I(56), P(60), P(72), P(84), P(96), P(120), NZ(132), NZ(152), DT(136), DT(148));
  } else if (wq_dtype_is_8bit(I(136))) {
    nodechip_deconv3d_quant_asym_parallel(Q(0), Q(8), Q(16), Q(160), Q(168), Q(24), P(32), I(52), I(56), P(60), P(72), P(84), P(96), P(120), NZ(132), B(176), B(177), I(180), I(188), I(184), DT(136), DT(140), DT(144), DT(192));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(136));
  })

// No float kernel works on a local 3-D deconvolution slice.
BACKEND_API_RECORD_ENTRY(deconv3d_local, deconv3d_local_param_t, 164,
  if (wq_dtype_is_8bit(I(112))) {
    nodechip_deconv3d_quant_asym_local(I(0), I(4), I(8), I(136), I(140), I(12), I(16), P(20), I(40), I(44), P(48), P(60), P(72), P(84), NZ(108), B(144), B(145), I(148), I(156), I(152), DT(112), DT(116), DT(120), DT(160));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(112));
  })
// clang-format on
