// Entries of 3-D convolution and of 2-D and 3-D deconvolution: their
// records carry every tensor's address, shape and type, and the entry picks
// the float or 8-bit kernel by the input's data type.
#include <cstdint>

#include "backend_api_entry.h"
#include "conv_param_records.h"

// clang-format off
BACKEND_API_STRUCT_ENTRY(conv3d_global, conv3d_global_param_t,
  const int32_t kernel[3] = {p.kt, p.kh, p.kw};
  const int32_t stride[3] = {p.stride_t, p.stride_h, p.stride_w};
  const int32_t dilation[3] = {p.dt, p.dh, p.dw};
  if (wq_dtype_is_float(p.input_dtype)) {
    // The float kernel learns the input and output types alone; no weight or bias type goes with
    // the call. nonzero reduces both flags, so a has_bias of 4 arrives as 1.
    nodechip_conv3d_float_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.output_addr, p.input_shape, p.groups, p.relu_limit, p.output_c, kernel, stride, dilation, p.pads, nonzero(p.has_bias), nonzero(p.if_relu), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype));
  } else if (wq_dtype_is_8bit(p.input_dtype)) {
    // Zero point and pad travel as an address, a constant flag and a value, and the two flags go
    // through as stored, without nonzero. The relu fields and the output type are read by the
    // float branch alone.
    nodechip_conv3d_quant_asym_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_addr, p.output_addr, p.input_shape, p.groups, p.output_c, kernel, stride, dilation, p.pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_is_const, p.kzp_val, p.pad_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.kzp_dtype));
  } else {
    // Reached by a type outside 0, 1, 8 and 2, 3. Type 6, for example, fails both group tests and
    // ends the process with "backend_api_conv3d_global has no kernel for data type 6".
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.input_dtype);
  })

BACKEND_API_STRUCT_ENTRY(conv3d_local, conv3d_local_param_t,
  const int32_t input_slice[5] = {p.input_d, p.input_n, p.input_c, p.input_h, p.input_w};
  const int32_t kernel[3] = {p.kt, p.kh, p.kw};
  const int32_t stride[3] = {p.stride_t, p.stride_h, p.stride_w};
  const int32_t dilation[3] = {p.dt, p.dh, p.dw};
  if (wq_dtype_is_float(p.input_dtype)) {
    // The slice puts depth first, {d, n, c, h, w}, while shape5 in deconv_global has it third.
    // relu_limit comes before groups here and after groups in the global call, so an argument list
    // cannot be copied from one to the other.
    nodechip_conv3d_float_local(p.input_addr, p.weight_addr, p.bias_addr, p.buffer_addr, p.output_addr, input_slice, p.relu_limit, p.groups, p.output_c, kernel, stride, dilation, p.pads, nonzero(p.has_bias), nonzero(p.if_relu), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype));
  } else if (wq_dtype_is_8bit(p.input_dtype)) {
    // The last two types are zero point, then bias; the global call passes bias, then zero point.
    // All of them have the type data_type_t, so the compiler would accept a swap silently.
    nodechip_conv3d_quant_local(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_addr, p.buffer_addr, p.output_addr, input_slice, p.groups, p.output_c, kernel, stride, dilation, p.pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_is_const, p.kzp_val, p.pad_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.kzp_dtype), tpu_type_convert(p.bias_dtype));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.input_dtype);
  })

// The asymmetric kernels take the border pad value before the insert value.
// The 2-D float deconvolution runs on the 3-D kernel with a depth of 1.
BACKEND_API_STRUCT_ENTRY(deconv_global, deconv_global_param_t,
  const int32_t kernel[2] = {p.kh, p.kw};
  const int32_t stride[2] = {p.stride_h, p.stride_w};
  const int32_t dilation[2] = {p.dh, p.dw};
  const int32_t pads[4] = {p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r};
  const int32_t output_pads[2] = {p.output_pad_h, p.output_pad_w};
  if (wq_dtype_is_float(p.input_dtype)) {
    // A depth of 1 goes between channels and height: an input of {2, 16, 32, 40} becomes {2, 16,
    // 1, 32, 40}, with the element count unchanged.
    const int32_t shape5[5] = {p.input_shape[0], p.input_shape[1], 1, p.input_shape[2], p.input_shape[3]};
    // Kernel, stride and dilation of 1 keep the added axis at size 1: with no padding the output
    // depth is (1 - 1) * 1 + 1 * (1 - 1) + 0 + 1 = 1.
    const int32_t kernel3[3] = {1, p.kh, p.kw};
    const int32_t stride3[3] = {1, p.stride_h, p.stride_w};
    const int32_t dilation3[3] = {1, p.dh, p.dw};
    // Pads run in pairs from the outermost axis inwards, so the zeros for depth have to lead.
    // Placed at the end they would shift the height pads onto depth.
    const int32_t pad6[6] = {0, 0, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r};
    const int32_t outpad3[3] = {0, p.output_pad_h, p.output_pad_w};
    // This branch uses the widened arrays; the two-element ones built at the top serve the 8-bit
    // branches.
    nodechip_deconv3d_float_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.output_addr, shape5, p.groups, p.relu_limit, p.output_c, kernel3, stride3, dilation3, pad6, outpad3, nonzero(p.has_bias), nonzero(p.if_relu), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype));
  } else if (wq_dtype_is_8bit(p.input_dtype) && p.is_asym != 0) {
    // The insert value can come from an address, but the border pad is passed as a plain value.
    // The relu limit goes in as an integer, so 6.7 becomes 6.
    nodechip_deconv_quant_asym_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_insert_addr, p.output_addr, p.input_shape, p.groups, p.output_c, kernel, stride, dilation, pads, output_pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_insert_is_const, p.kzp_val, p.pad_val, p.pad_insert_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.kzp_dtype), nonzero(p.if_relu), float_to_i32_trunc(p.relu_limit));
  } else if (wq_dtype_is_8bit(p.input_dtype)) {
    // Reached with is_asym equal to 0. This kernel takes a right shift and an output type in place
    // of the zero-point and pad arguments, and its relu arguments come before the types instead of
    // at the end.
    nodechip_deconv_quant_sym_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.output_addr, p.input_shape, p.groups, p.output_c, kernel, stride, dilation, pads, output_pads, nonzero(p.has_bias), nonzero(p.if_relu), float_to_i32_trunc(p.relu_limit), p.rshift, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.output_dtype));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.input_dtype);
  })

BACKEND_API_STRUCT_ENTRY(deconv_local, deconv_local_param_t,
  const int32_t kernel[2] = {p.kh, p.kw};
  const int32_t stride[2] = {p.stride_h, p.stride_w};
  const int32_t dilation[2] = {p.dh, p.dw};
  const int32_t pads[4] = {p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r};
  if (wq_dtype_is_float(p.input_dtype)) {
    // No output padding is passed to the local kernels. Unlike the global float path this one
    // stays 2-D, needs a buffer address and takes all four tensor types.
    nodechip_deconv_float_local(p.input_addr, p.weight_addr, p.bias_addr, p.buffer_addr, p.output_addr, p.input_slice, p.relu_limit, p.groups, p.output_c, kernel, stride, dilation, pads, nonzero(p.has_bias), nonzero(p.if_relu), tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.output_dtype));
  } else if (wq_dtype_is_8bit(p.input_dtype) && p.is_asym != 0) {
    // Has to be tested before the plain 8-bit branch below, whose condition is also true for
    // asymmetric records.
    nodechip_deconv_quant_asym_local(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_insert_addr, p.buffer_addr, p.output_addr, p.input_slice, p.groups, p.output_c, kernel, stride, dilation, pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_insert_is_const, p.kzp_val, p.pad_val, p.pad_insert_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.kzp_dtype), nonzero(p.if_relu), float_to_i32_trunc(p.relu_limit));
  } else if (wq_dtype_is_8bit(p.input_dtype)) {
    // The same arguments as the global symmetric call, less the output pads and with the buffer
    // address added before the output.
    nodechip_deconv_quant_sym_local(p.input_addr, p.weight_addr, p.bias_addr, p.buffer_addr, p.output_addr, p.input_slice, p.groups, p.output_c, kernel, stride, dilation, pads, nonzero(p.has_bias), nonzero(p.if_relu), float_to_i32_trunc(p.relu_limit), p.rshift, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.output_dtype));
  } else if (get_atomic_cmodel_assert_enable()) {
    backend_api_assert_fail(QY_ASSERT_SOURCE, 174, kEntry, "0 && \"TODO\"");
  })

BACKEND_API_STRUCT_ENTRY(deconv3d_global, deconv3d_global_param_t,
  const int32_t kernel[3] = {p.kt, p.kh, p.kw};
  const int32_t stride[3] = {p.stride_t, p.stride_h, p.stride_w};
  const int32_t dilation[3] = {p.dt, p.dh, p.dw};
  const int32_t output_pads[3] = {p.output_pad_t, p.output_pad_h, p.output_pad_w};
  if (wq_dtype_is_float(p.input_dtype)) {
    // The record's shape and pads already cover three axes, so they go through without the
    // widening that deconv_global does.
    nodechip_deconv3d_float_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.output_addr, p.input_shape, p.groups, p.relu_limit, p.output_c, kernel, stride, dilation, p.pads, output_pads, nonzero(p.has_bias), nonzero(p.if_relu), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype));
  } else if (wq_dtype_is_8bit(p.input_dtype)) {
    // Takes no relu arguments, although the 2-D asymmetric kernel does; there is also no is_asym
    // test, so 8-bit input has this one path.
    nodechip_deconv3d_quant_asym_parallel(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_insert_addr, p.output_addr, p.input_shape, p.groups, p.output_c, kernel, stride, dilation, p.pads, output_pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_insert_is_const, p.kzp_val, p.pad_val, p.pad_insert_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.kzp_dtype));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.input_dtype);
  })

// No float kernel works on a local 3-D deconvolution slice.
BACKEND_API_STRUCT_ENTRY(deconv3d_local, deconv3d_local_param_t,
  const int32_t input_slice[5] = {p.input_d, p.input_n, p.input_c, p.input_h, p.input_w};
  const int32_t kernel[3] = {p.kt, p.kh, p.kw};
  const int32_t stride[3] = {p.stride_t, p.stride_h, p.stride_w};
  const int32_t dilation[3] = {p.dt, p.dh, p.dw};
  if (wq_dtype_is_8bit(p.input_dtype)) {
    // The slice is depth first, as in conv3d_local. The buffer address sits between the insert
    // address and the output address.
    nodechip_deconv3d_quant_asym_local(p.input_addr, p.weight_addr, p.bias_addr, p.kzp_addr, p.pad_insert_addr, p.buffer_addr, p.output_addr, input_slice, p.groups, p.output_c, kernel, stride, dilation, p.pads, nonzero(p.has_bias), p.kzp_is_const, p.pad_insert_is_const, p.kzp_val, p.pad_val, p.pad_insert_val, tpu_type_convert(p.input_dtype), tpu_type_convert(p.weight_dtype), tpu_type_convert(p.bias_dtype), tpu_type_convert(p.kzp_dtype));
  } else {
    // Float types end here as well: input type 0 stops the process with "has no kernel for data
    // type 0".
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.input_dtype);
  })
// clang-format on
