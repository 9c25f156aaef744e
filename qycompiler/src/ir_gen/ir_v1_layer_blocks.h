// The parameter blocks of the version-1 layer records, one field list per
// firmware kind. Each list gives the block's fields in byte order, every
// byte named (reserved runs included); from it come the block's struct, the
// check that the struct has no byte the list does not name, the record
// builders' offsets and the readable dump's field names.
#ifndef QYCOMPILER_IR_GEN_IR_V1_LAYER_BLOCKS_H_
#define QYCOMPILER_IR_GEN_IR_V1_LAYER_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "record_fields.h"

// The lists follow record_fields.h.

// The window bytes of the 2-D convolution and deconvolution blocks, and the
// two flags after them.
#define IR_V1_CONV_WINDOW(F, A) \
  F(uint8_t, dh)                \
  F(uint8_t, dw)                \
  F(uint8_t, pad_h)             \
  F(uint8_t, pad_h_after)       \
  F(uint8_t, pad_w)             \
  F(uint8_t, pad_w_after)       \
  F(uint8_t, stride_h)          \
  F(uint8_t, stride_w)          \
  F(uint8_t, using_bias)        \
  F(uint8_t, if_relu)

// FW_QYNET_CONV (0); the local record fills the fields the global one leaves 0.
#define IR_V1_CONV_BLOCK(F, A) \
  F(uint32_t, ic_oc)           \
  F(int32_t, concat_c)         \
  F(int32_t, groups)           \
  F(uint32_t, kh_kw)           \
  IR_V1_CONV_WINDOW(F, A)      \
  A(uint8_t, reserved0, 2)     \
  F(float, relu_upper_limit)   \
  F(uint8_t, use_winograd)     \
  A(uint8_t, reserved1, 3)     \
  F(int32_t, c_offset)         \
  F(int32_t, output_id)        \
  F(uint8_t, rshift_num)       \
  F(uint8_t, input_sign)       \
  F(uint8_t, weight_sign)      \
  F(uint8_t, bias_sign)        \
  F(uint8_t, output_sign)      \
  F(uint8_t, if_mulshift)      \
  A(uint8_t, reserved2, 2)     \
  F(int32_t, mul_val)          \
  F(int32_t, mul_rshift_num)   \
  F(int32_t, weight_is_tensor) \
  A(uint8_t, reserved3, 16)    \
  F(int32_t, scale_axis)       \
  F(int32_t, scale_axis_num)   \
  F(int32_t, if_scale_bias)    \
  F(int32_t, if_batchnorm)     \
  F(int32_t, if_scale)         \
  F(int32_t, weight_dbuf)      \
  F(uint64_t, weight_addr)     \
  F(int32_t, dbuf_work)        \
  F(uint8_t, is_tf_same_pad)   \
  A(uint8_t, reserved4, 3)

// FW_QYNET_POOL (1)
#define IR_V1_POOL_BLOCK(F, A) \
  F(int32_t, ic)               \
  F(uint32_t, kh_kw)           \
  F(uint8_t, up_pad_h)         \
  F(uint8_t, down_pad_h)       \
  F(uint8_t, left_pad_w)       \
  F(uint8_t, right_pad_w)      \
  F(uint8_t, stride_h)         \
  F(uint8_t, stride_w)         \
  F(uint8_t, is_avg_pool)      \
  F(uint8_t, avg_pooling_mode) \
  F(int32_t, if_relu)          \
  F(float, relu_upper_limit)   \
  F(uint8_t, input_sign)       \
  F(uint8_t, output_sign)      \
  F(uint8_t, is_global_pool)   \
  F(uint8_t, out_ceil_mode)

// FW_QYNET_FC (3)
#define IR_V1_FC_BLOCK(F, A)         \
  F(int32_t, input_neuron_num)       \
  F(int32_t, output_neuron_num)      \
  F(uint8_t, transpose)              \
  F(uint8_t, using_bias)             \
  F(uint8_t, if_activated)           \
  A(uint8_t, reserved0, 1)           \
  F(int32_t, active_type)            \
  F(uint8_t, channel_shared)         \
  A(uint8_t, reserved1, 3)           \
  F(float, shared_slope)             \
  F(uint8_t, rshift_num)             \
  F(uint8_t, input_sign)             \
  F(uint8_t, weight_sign)            \
  F(uint8_t, bias_sign)              \
  A(uint8_t, reserved2, 4)           \
  F(float, relu_upper_limit)         \
  F(int32_t, output_dims)            \
  F(uint8_t, has_scale)              \
  F(uint8_t, asymmetric)             \
  F(uint8_t, bias_is_float)          \
  A(uint8_t, reserved3, 1)           \
  F(float, scale)                    \
  F(uint16_t, neg_weight_zero_point) \
  F(uint16_t, out_zero_point)        \
  F(int32_t, weight_is_datatensor)   \
  F(uint8_t, has_output_form)        \
  F(uint8_t, output_form)            \
  F(uint8_t, output_sign)            \
  A(uint8_t, reserved4, 1)           \
  F(float, fp_scale)

// FW_QYNET_CONCAT (7), global record; its inputs are the extra block.
#define IR_V1_CONCAT_BLOCK(F, A) \
  F(uint8_t, input_num)          \
  F(uint8_t, base_dims)          \
  F(uint8_t, concat_axis)        \
  A(uint8_t, reserved0, 1)       \
  A(int32_t, base_shape, 8)

// FW_QYNET_BATCHNORM (8)
#define IR_V1_BATCHNORM_BLOCK(F, A) \
  F(int32_t, ic)                    \
  F(float, scale_ma)                \
  F(float, eps)                     \
  F(uint8_t, input_sign)            \
  F(uint8_t, mean_sign)             \
  F(uint8_t, variance_sign)         \
  F(uint8_t, if_relu)               \
  F(float, relu_upper_limit)        \
  A(uint8_t, reserved0, 16)         \
  F(int32_t, scale_axis)            \
  F(int32_t, scale_axis_num)        \
  F(int32_t, if_scale)              \
  F(int32_t, scale_bias)

// FW_QYNET_SCALE (9)
#define IR_V1_SCALE_BLOCK(F, A) \
  F(int32_t, ic)                \
  F(int32_t, shape_axis)        \
  F(int32_t, shape_axis_num)    \
  F(uint8_t, using_bias)        \
  F(uint8_t, if_relu)           \
  A(uint8_t, reserved0, 2)      \
  F(float, relu_upper_limit)    \
  F(uint8_t, input_sign)        \
  F(uint8_t, scale_sign)        \
  F(uint8_t, bias_sign)         \
  A(uint8_t, reserved1, 1)      \
  A(int32_t, scale_is_neuron, 2)

// FW_QYNET_ELTWISE (10)
#define IR_V1_ELTWISE_BLOCK(F, A) \
  F(int32_t, ic)                  \
  F(uint8_t, op_code)             \
  F(uint8_t, in_num)              \
  F(uint8_t, if_relu)             \
  A(uint8_t, input_sign, 8)       \
  A(uint8_t, reserved0, 2)        \
  A(uint8_t, in_rshift_num, 8)    \
  A(uint8_t, reserved1, 3)        \
  F(float, relu_upper_limit)

// FW_QYNET_RESHAPE (18)
#define IR_V1_RESHAPE_BLOCK(F, A) \
  F(uint8_t, new_shape_size)      \
  A(uint8_t, reserved0, 3)        \
  A(int32_t, new_shape, 8)        \
  F(int32_t, bottom_n)            \
  F(int32_t, bottom_c)            \
  F(int32_t, bottom_tensor_id)    \
  F(uint64_t, work_addr)

// FW_QYNET_SOFTMAX (19)
#define IR_V1_SOFTMAX_BLOCK(F, A) \
  F(int32_t, softmax_dim)         \
  F(float, scale_val)             \
  F(uint64_t, work_addr)          \
  F(uint8_t, log)                 \
  A(uint8_t, reserved0, 7)

// FW_QYNET_ACTIVE (35)
#define IR_V1_ACTIVE_BLOCK(F, A)    \
  F(int32_t, ic)                    \
  F(int32_t, active_type)           \
  F(int32_t, if_relu)               \
  F(float, relu_upper_limit)        \
  F(float, input_scale_back2float)  \
  F(float, output_scale_back2float) \
  F(uint8_t, input_sign)            \
  F(uint8_t, output_sign)           \
  A(uint8_t, reserved0, 2)

// FW_QYNET_LRN (2)
#define IR_V1_LRN_BLOCK(F, A) \
  F(uint32_t, ic)             \
  F(float, alpha)             \
  F(float, beta)              \
  F(float, k)                 \
  F(uint8_t, size)            \
  F(uint8_t, input_sign)      \
  A(uint8_t, reserved0, 2)    \
  F(float, scale_in)          \
  F(float, scale_out)

// FW_QYNET_PRELU (11), also the ReLU as a zero slope.
#define IR_V1_PRELU_BLOCK(F, A) \
  F(uint32_t, ic)               \
  F(float, shared_slope)        \
  F(uint8_t, channel_shared)    \
  F(uint8_t, rshift_bit)        \
  A(uint8_t, reserved0, 2)      \
  F(float, relu_upper_limit)    \
  F(uint8_t, input_sign)        \
  F(uint8_t, output_sign)       \
  F(uint8_t, slope_sign)        \
  A(uint8_t, reserved1, 1)

// FW_QYNET_LSTM (12); the first eight words are the layer's LSTM record.
#define IR_V1_LSTM_BLOCK(F, A) \
  F(int32_t, input_n)          \
  F(int32_t, seq_len)          \
  F(int32_t, input_dim)        \
  F(int32_t, input_static_dim) \
  F(int32_t, output_dim)       \
  F(int32_t, user_define_cont) \
  F(int32_t, with_input_static) \
  F(int32_t, expose_hidden)    \
  F(uint64_t, work_addr)       \
  F(uint64_t, work_addr2)

// FW_QYNET_PERMUTE (13)
#define IR_V1_PERMUTE_BLOCK(F, A) \
  A(uint8_t, order, 4)            \
  A(uint8_t, reserved0, 12)

// FW_QYNET_NORMALIZE (14)
#define IR_V1_NORMALIZE_BLOCK(F, A) \
  F(uint32_t, ic)                   \
  F(float, eps)                     \
  F(float, scale_val)               \
  F(uint8_t, across_spatial)        \
  F(uint8_t, channel_shared)        \
  F(uint8_t, if_relu)               \
  A(uint8_t, reserved0, 1)          \
  F(float, relu_upper_limit)        \
  F(uint8_t, input_sign)            \
  F(uint8_t, output_sign)           \
  A(uint8_t, reserved1, 2)

// FW_QYNET_INTERP (20)
#define IR_V1_INTERP_BLOCK(F, A) \
  F(uint8_t, shape_is_fixed)     \
  F(uint8_t, shape_dims)         \
  F(uint8_t, platform_sp)        \
  A(uint8_t, reserved0, 1)       \
  A(int32_t, shape, 8)           \
  F(uint32_t, pad_bag)           \
  F(uint32_t, pad_end)           \
  F(uint32_t, input_sign)        \
  F(uint32_t, align_corners)     \
  F(uint32_t, half_pixel_centers)

// FW_QYNET_DECONV (22); the local record fills work_offset.
#define IR_V1_DECONV_BLOCK(F, A) \
  F(uint32_t, ic_oc)             \
  F(uint32_t, groups)            \
  F(uint32_t, kh_kw)             \
  IR_V1_CONV_WINDOW(F, A)        \
  F(uint8_t, rshift_num)         \
  F(uint8_t, input_sign)         \
  F(uint8_t, weight_sign)        \
  F(uint8_t, bias_sign)          \
  A(uint8_t, reserved0, 2)       \
  F(float, relu_upper_limit)     \
  F(uint8_t, output_padding_h)   \
  F(uint8_t, output_padding_w)   \
  A(uint8_t, reserved1, 2)       \
  F(uint32_t, output_dtype)      \
  F(uint32_t, work_offset)       \
  F(uint32_t, one)

// FW_QYNET_CROP (23)
#define IR_V1_CROP_BLOCK(F, A) \
  F(uint32_t, reserved)        \
  F(uint32_t, input_n)         \
  F(uint32_t, input_c)         \
  F(uint32_t, output_n)        \
  F(uint32_t, output_c)        \
  F(uint32_t, output_h)        \
  F(uint32_t, output_w)        \
  A(int32_t, offsets, 4)

// FW_QYNET_MULSHIFT (24)
#define IR_V1_MULSHIFT_BLOCK(F, A) \
  F(uint32_t, ic)                  \
  F(uint32_t, mul_val)             \
  F(uint32_t, rshift_num)          \
  F(uint8_t, input_sign)           \
  F(uint8_t, output_sign)          \
  A(uint8_t, reserved0, 2)

// The bytes of the TF pooling blocks after the kernel size; the local
// record fills is_global_pool, the global one output_sign.
#define IR_V1_POOLTF_WINDOW(F, A) \
  F(uint8_t, up_pad_h)            \
  F(uint8_t, down_pad_h)          \
  F(uint8_t, left_pad_w)          \
  F(uint8_t, right_pad_w)         \
  F(uint8_t, stride_h)            \
  F(uint8_t, stride_w)            \
  F(uint8_t, is_avg_pool)         \
  F(uint8_t, if_relu)             \
  F(uint8_t, input_sign)          \
  F(uint8_t, output_sign)         \
  F(uint8_t, is_global_pool)      \
  A(uint8_t, reserved2, 1)        \
  F(float, relu_upper_limit)

// FW_QYNET_POOLTF (25), global record: a 16-bit kernel size.
#define IR_V1_POOLTF_BLOCK(F, A) \
  F(uint32_t, ic)                \
  F(uint16_t, kh)                \
  A(uint8_t, reserved0, 2)       \
  F(uint16_t, kw)                \
  A(uint8_t, reserved1, 2)       \
  IR_V1_POOLTF_WINDOW(F, A)

// FW_QYNET_POOLTF (25), local record: a 32-bit kernel size.
#define IR_V1_POOLTF_LOCAL_BLOCK(F, A) \
  F(uint32_t, ic)                      \
  F(uint32_t, kh)                      \
  F(uint32_t, kw)                      \
  IR_V1_POOLTF_WINDOW(F, A)

// FW_QYNET_PAD (26)
#define IR_V1_PAD_BLOCK(F, A) \
  F(uint32_t, ic)             \
  F(float, pad_val)           \
  F(uint32_t, mode)           \
  A(int32_t, paddings, 8)     \
  A(uint8_t, reserved0, 4)    \
  F(uint64_t, work_addr)      \
  F(uint64_t, work_addr2)     \
  F(uint8_t, pad_is_tensor)   \
  A(uint8_t, reserved1, 7)

// FW_QYNET_ARG (27); the global record writes only the sign's low byte.
#define IR_V1_ARG_BLOCK(F, A) \
  F(uint32_t, ic)             \
  F(uint32_t, axis)           \
  F(uint32_t, method)         \
  F(uint32_t, input_sign)     \
  F(uint64_t, work_addr)      \
  F(uint64_t, work_addr2)     \
  F(uint32_t, is_index_int32) \
  A(uint8_t, reserved0, 4)

// FW_QYNET_SELECT (29); the local record adds the operands' signs.
#define IR_V1_SELECT_BLOCK(F, A) \
  F(float, s0_value)             \
  F(float, s1_value)             \
  F(uint8_t, s0_is_const)        \
  F(uint8_t, s1_is_const)        \
  F(uint8_t, if_relu)            \
  A(uint8_t, reserved0, 1)       \
  F(float, relu_upper_limit)     \
  F(uint8_t, scalea)             \
  F(uint8_t, nshifta)            \
  F(uint8_t, scaleb)             \
  F(uint8_t, nshiftb)            \
  F(uint8_t, cond_sign)          \
  F(uint8_t, s0_sign)            \
  F(uint8_t, s1_sign)            \
  A(uint8_t, reserved1, 1)

// FW_QYNET_REDUCE (30)
#define IR_V1_REDUCE_BLOCK(F, A) \
  F(uint32_t, reduce_method)     \
  F(uint32_t, reduce_w)

// FW_QYNET_BROADCAST_BINARY (31)
#define IR_V1_BROADCAST_BINARY_BLOCK(F, A) \
  F(uint8_t, a_dims)                       \
  F(uint8_t, a_is_coeff)                   \
  F(uint8_t, b_dims)                       \
  F(uint8_t, b_is_coeff)                   \
  F(uint32_t, binary_op)                   \
  F(uint8_t, if_relu)                      \
  A(uint8_t, reserved0, 3)                 \
  A(int32_t, a_shape, 8)                   \
  A(int32_t, b_shape, 8)                   \
  F(float, relu_upper_limit)               \
  F(uint64_t, work_addr)                   \
  A(uint8_t, scale, 2)                     \
  A(uint8_t, rshift_num, 2)                \
  A(uint8_t, operand_code, 2)              \
  A(uint8_t, reserved1, 2)

// FW_QYNET_CONST_BINARY (32)
#define IR_V1_CONST_BINARY_BLOCK(F, A) \
  F(float, b_value)                    \
  F(uint32_t, binary_op)               \
  F(uint8_t, inversed)                 \
  F(uint8_t, if_relu)                  \
  A(uint8_t, reserved0, 2)             \
  F(float, relu_upper_limit)           \
  A(uint8_t, scale, 2)                 \
  A(uint8_t, rshift_num, 2)            \
  F(uint8_t, input_sign)               \
  A(uint8_t, reserved1, 3)

// FW_QYNET_ELTWISE_BINARY (33)
#define IR_V1_ELTWISE_BINARY_BLOCK(F, A) \
  F(uint32_t, binary_op)                 \
  F(uint8_t, a_is_coeff)                 \
  F(uint8_t, b_is_coeff)                 \
  F(uint8_t, if_relu)                    \
  A(uint8_t, reserved0, 1)               \
  F(float, relu_upper_limit)             \
  A(uint8_t, scale, 2)                   \
  A(uint8_t, rshift_num, 2)              \
  A(uint8_t, operand_code, 2)            \
  A(uint8_t, reserved1, 2)

// FW_QYNET_BIASADD (34)
#define IR_V1_BIASADD_BLOCK(F, A) \
  F(uint8_t, if_relu)             \
  A(uint8_t, reserved0, 3)        \
  F(float, relu_upper_limit)      \
  F(uint32_t, in_rshift_num)      \
  F(uint32_t, bottom_coeff)       \
  F(uint8_t, input_sign)          \
  F(uint8_t, bias_sign)           \
  A(uint8_t, reserved1, 2)

// FW_QYNET_REDUCE_FULL (50)
#define IR_V1_REDUCE_FULL_BLOCK(F, A) \
  F(uint8_t, keep_dims)               \
  F(uint8_t, one)                     \
  F(uint16_t, axis_num)               \
  F(uint32_t, reduce_method)          \
  A(uint8_t, axis_list, 8)            \
  F(uint64_t, work_addr)              \
  F(uint32_t, input_sign)             \
  F(float, bottom_scale)              \
  F(float, top_scale)                 \
  A(uint8_t, reserved0, 4)

// FW_QYNET_EMBEDDING (56)
#define IR_V1_EMBEDDING_BLOCK(F, A) F(int32_t, padding_idx)

// FW_QYNET_TOPK (57)
#define IR_V1_TOPK_BLOCK(F, A) \
  F(uint32_t, k)               \
  F(uint8_t, dim)              \
  F(uint8_t, has_k_input)      \
  F(uint8_t, descending)       \
  A(uint8_t, reserved0, 1)     \
  F(uint64_t, work_addr)

// FW_QYNET_CUMSUM (58)
#define IR_V1_CUMSUM_BLOCK(F, A) F(uint8_t, dim)

// FW_QYNET_ADAPTIVEPOOLING (64)
#define IR_V1_ADAPTIVE_POOL_BLOCK(F, A) \
  F(uint32_t, pooled_h)                 \
  F(uint32_t, pooled_w)

// FW_QYNET_BATCH_MATMUL (65)
#define IR_V1_BATCH_MATMUL_BLOCK(F, A) \
  F(uint32_t, in0_is_coeff)            \
  A(int32_t, in0_shape, 8)             \
  F(uint32_t, in0_dims)                \
  F(uint32_t, in1_is_coeff)            \
  A(int32_t, in1_shape, 8)             \
  F(uint32_t, in1_dims)                \
  F(uint32_t, if_relu)                 \
  F(float, relu_upper_limit)

// FW_QYNET_UPSAMPLE (66)
#define IR_V1_UPSAMPLE_BLOCK(F, A) \
  F(uint32_t, size)                \
  A(uint8_t, reserved0, 8)

// FW_QYNET_DTYPE_CONVERT (74)
#define IR_V1_DTYPE_CONVERT_BLOCK(F, A) \
  F(uint32_t, src_type)                 \
  F(uint32_t, dst_type)                 \
  F(uint32_t, src_stmode)               \
  F(uint32_t, dst_stmode)               \
  F(uint32_t, round_mode)

// FW_QYNET_SORT_PER_DIM (95)
#define IR_V1_SORT_PER_DIM_BLOCK(F, A) \
  F(uint32_t, dim)                     \
  F(uint32_t, is_argsort)              \
  F(uint32_t, stable)                  \
  F(uint32_t, descending)              \
  F(uint64_t, work_addr)

// FW_QYNET_LUT (106)
#define IR_V1_LUT_BLOCK(F, A)  \
  F(uint8_t, index_dim)        \
  F(uint8_t, index_is_coeff)   \
  F(uint8_t, lut_is_coeff)     \
  F(uint8_t, stmode_dtype)     \
  A(int32_t, index_shape, 8)   \
  F(uint32_t, dtype)

// FW_QYNET_ARITH_SHIFT (108)
#define IR_V1_ARITH_SHIFT_BLOCK(F, A) \
  F(uint32_t, input_sign)             \
  F(uint32_t, shift_type)             \
  F(uint32_t, shift_num)              \
  F(uint32_t, shift_mode)             \
  F(uint32_t, shift_is_const)         \
  F(uint32_t, is_num_neuron)          \
  A(int32_t, shift_shape, 8)          \
  F(uint32_t, shift_dtype)            \
  F(uint32_t, ROUND_RSHIFT_OUTDTYPE)

// FW_QYNET_UPSAMPLEMASK (120)
#define IR_V1_UPSAMPLE_MASK_BLOCK(F, A) F(uint32_t, size)

// FW_QYNET_CONV3D (109); groups..scale_axis_num are the 3-D convolution
// record's first 19 words as they are.
#define IR_V1_CONV3D_BLOCK(F, A) \
  F(uint32_t, ic)                \
  F(uint32_t, oc)                \
  F(int32_t, groups)             \
  F(int32_t, kt)                 \
  F(int32_t, kh)                 \
  F(int32_t, kw)                 \
  F(int32_t, dt)                 \
  F(int32_t, dh)                 \
  F(int32_t, dw)                 \
  F(int32_t, pad_t)              \
  F(int32_t, pad_t_after)        \
  F(int32_t, pad_h)              \
  F(int32_t, pad_h_after)        \
  F(int32_t, pad_w)              \
  F(int32_t, pad_w_after)        \
  F(int32_t, stride_t)           \
  F(int32_t, stride_h)           \
  F(int32_t, stride_w)           \
  F(int32_t, method)             \
  F(int32_t, scale_axis)         \
  F(int32_t, scale_axis_num)     \
  F(uint8_t, using_bias)         \
  F(uint8_t, with_eltwise_add)   \
  F(uint8_t, if_relu)            \
  A(uint8_t, reserved0, 1)       \
  F(float, relu_upper_limit)     \
  F(uint8_t, input_sign)         \
  F(uint8_t, output_sign)        \
  F(uint8_t, weight_sign)        \
  F(uint8_t, bias_sign)          \
  F(uint32_t, rshift_num)

// FW_QYNET_POOL3D (110); kt..stride_w are the 3-D pooling record's first
// 12 words as they are. The global record fills work_addr, the local one
// work_offset.
#define IR_V1_POOL3D_BLOCK(F, A) \
  F(int32_t, kt)                 \
  F(int32_t, kh)                 \
  F(int32_t, kw)                 \
  F(int32_t, pad_t)              \
  F(int32_t, pad_t_after)        \
  F(int32_t, pad_h)              \
  F(int32_t, pad_h_after)        \
  F(int32_t, pad_w)              \
  F(int32_t, pad_w_after)        \
  F(int32_t, stride_t)           \
  F(int32_t, stride_h)           \
  F(int32_t, stride_w)           \
  F(uint8_t, is_avg_pool)        \
  F(uint8_t, avg_pooling_mode)   \
  F(uint8_t, is_global_pool)     \
  F(uint8_t, out_ceil_mode)      \
  F(uint8_t, if_relu)            \
  A(uint8_t, reserved0, 3)       \
  F(float, relu_upper_limit)     \
  A(uint8_t, reserved1, 4)       \
  F(uint64_t, work_addr)         \
  F(uint32_t, using_bias)        \
  F(uint32_t, rshift_num)        \
  F(uint32_t, rshift_type)       \
  F(uint8_t, opd0_sign)          \
  F(uint8_t, opd1_sign)          \
  F(uint8_t, opd2_sign)          \
  F(uint8_t, res0_sign)          \
  F(uint32_t, work_offset)       \
  A(uint8_t, reserved3, 4)

// FW_QYNET_BITWISE (113)
#define IR_V1_BITWISE_BLOCK(F, A) \
  F(uint32_t, if_const)           \
  F(uint32_t, b_value)            \
  F(uint32_t, bitwise_op)

// FW_QYNET_BINARY_SHIFT (114); the local record fills work_offset.
#define IR_V1_BINARY_SHIFT_BLOCK(F, A) \
  F(uint8_t, b_is_const)               \
  F(uint8_t, a_is_coeff)               \
  F(uint8_t, b_is_coeff)               \
  F(int8_t, rshift_num)                \
  F(uint8_t, a_dtype)                  \
  F(uint8_t, b_dtype)                  \
  F(uint8_t, out_dtype)                \
  F(uint8_t, inversed)                 \
  F(uint32_t, binary_op)               \
  F(uint32_t, b_const_val)             \
  A(int32_t, shape_a, 8)               \
  A(int32_t, shape_b, 8)               \
  F(uint32_t, work_offset)

// FW_QYNET_GRU (115) and FW_QYNET_PYTORCH_LSTM (116)
#define IR_V1_RECURRENT_BLOCK(F, A) \
  F(uint32_t, bias)                 \
  F(uint32_t, bidirection)          \
  F(uint32_t, batch_first)          \
  F(uint32_t, num_layers)           \
  F(uint64_t, work_addr)

// FW_QYNET_TPU (118)
#define IR_V1_TPU_BLOCK(F, A) \
  F(uint32_t, in_num)         \
  F(uint32_t, out_num)        \
  F(uint32_t, param_size)     \
  A(uint8_t, reserved0, 4)    \
  F(uint64_t, work_addr)      \
  F(uint64_t, work_size)      \
  F(uint32_t, op_type)        \
  A(uint8_t, reserved1, 4)

// FW_QYNET_GROUP_NORM (122); the local record fills work_offset.
#define IR_V1_GROUP_NORM_BLOCK(F, A) \
  F(uint32_t, group_num)             \
  F(uint32_t, affine)                \
  F(float, eps)                      \
  F(uint32_t, work_offset)

// Every block: its list and its struct's name.
#define IR_V1_LAYER_BLOCKS(X)                                   \
  X(IR_V1_CONV_BLOCK, ir_v1_conv_block)                         \
  X(IR_V1_POOL_BLOCK, ir_v1_pool_block)                         \
  X(IR_V1_FC_BLOCK, ir_v1_fc_block)                             \
  X(IR_V1_CONCAT_BLOCK, ir_v1_concat_block)                     \
  X(IR_V1_BATCHNORM_BLOCK, ir_v1_batchnorm_block)               \
  X(IR_V1_SCALE_BLOCK, ir_v1_scale_block)                       \
  X(IR_V1_ELTWISE_BLOCK, ir_v1_eltwise_block)                   \
  X(IR_V1_RESHAPE_BLOCK, ir_v1_reshape_block)                   \
  X(IR_V1_SOFTMAX_BLOCK, ir_v1_softmax_block)                   \
  X(IR_V1_ACTIVE_BLOCK, ir_v1_active_block)                     \
  X(IR_V1_LRN_BLOCK, ir_v1_lrn_block)                           \
  X(IR_V1_PRELU_BLOCK, ir_v1_prelu_block)                       \
  X(IR_V1_LSTM_BLOCK, ir_v1_lstm_block)                         \
  X(IR_V1_PERMUTE_BLOCK, ir_v1_permute_block)                   \
  X(IR_V1_NORMALIZE_BLOCK, ir_v1_normalize_block)               \
  X(IR_V1_INTERP_BLOCK, ir_v1_interp_block)                     \
  X(IR_V1_DECONV_BLOCK, ir_v1_deconv_block)                     \
  X(IR_V1_CROP_BLOCK, ir_v1_crop_block)                         \
  X(IR_V1_MULSHIFT_BLOCK, ir_v1_mulshift_block)                 \
  X(IR_V1_POOLTF_BLOCK, ir_v1_pooltf_block)                     \
  X(IR_V1_POOLTF_LOCAL_BLOCK, ir_v1_pooltf_local_block)         \
  X(IR_V1_PAD_BLOCK, ir_v1_pad_block)                           \
  X(IR_V1_ARG_BLOCK, ir_v1_arg_block)                           \
  X(IR_V1_SELECT_BLOCK, ir_v1_select_block)                     \
  X(IR_V1_REDUCE_BLOCK, ir_v1_reduce_block)                     \
  X(IR_V1_BROADCAST_BINARY_BLOCK, ir_v1_broadcast_binary_block) \
  X(IR_V1_CONST_BINARY_BLOCK, ir_v1_const_binary_block)         \
  X(IR_V1_ELTWISE_BINARY_BLOCK, ir_v1_eltwise_binary_block)     \
  X(IR_V1_BIASADD_BLOCK, ir_v1_biasadd_block)                   \
  X(IR_V1_REDUCE_FULL_BLOCK, ir_v1_reduce_full_block)           \
  X(IR_V1_EMBEDDING_BLOCK, ir_v1_embedding_block)               \
  X(IR_V1_TOPK_BLOCK, ir_v1_topk_block)                         \
  X(IR_V1_CUMSUM_BLOCK, ir_v1_cumsum_block)                     \
  X(IR_V1_ADAPTIVE_POOL_BLOCK, ir_v1_adaptive_pool_block)       \
  X(IR_V1_BATCH_MATMUL_BLOCK, ir_v1_batch_matmul_block)         \
  X(IR_V1_UPSAMPLE_BLOCK, ir_v1_upsample_block)                 \
  X(IR_V1_DTYPE_CONVERT_BLOCK, ir_v1_dtype_convert_block)       \
  X(IR_V1_SORT_PER_DIM_BLOCK, ir_v1_sort_per_dim_block)         \
  X(IR_V1_LUT_BLOCK, ir_v1_lut_block)                           \
  X(IR_V1_ARITH_SHIFT_BLOCK, ir_v1_arith_shift_block)           \
  X(IR_V1_UPSAMPLE_MASK_BLOCK, ir_v1_upsample_mask_block)       \
  X(IR_V1_CONV3D_BLOCK, ir_v1_conv3d_block)                     \
  X(IR_V1_POOL3D_BLOCK, ir_v1_pool3d_block)                     \
  X(IR_V1_BITWISE_BLOCK, ir_v1_bitwise_block)                   \
  X(IR_V1_BINARY_SHIFT_BLOCK, ir_v1_binary_shift_block)         \
  X(IR_V1_RECURRENT_BLOCK, ir_v1_recurrent_block)               \
  X(IR_V1_TPU_BLOCK, ir_v1_tpu_block)                           \
  X(IR_V1_GROUP_NORM_BLOCK, ir_v1_group_norm_block)

namespace qycompiler {
namespace ir_v1 {

#define IR_V1_STRUCT(LIST, block) \
  struct block {                  \
    RECORD_STRUCT(LIST)           \
  };                              \
  RECORD_CHECK_PACKED(LIST, block);
IR_V1_LAYER_BLOCKS(IR_V1_STRUCT)
#undef IR_V1_STRUCT

}  // namespace ir_v1
}  // namespace qycompiler

// The byte offset of one field of a block.
#define IR_V1_OFF(block, field) static_cast<int>(offsetof(::qycompiler::ir_v1::block, field))

#endif  // QYCOMPILER_IR_GEN_IR_V1_LAYER_BLOCKS_H_
