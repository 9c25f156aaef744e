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

// FW_QYNET_CONCAT (7), local record; its inputs are the extra block.
#define IR_V1_CONCAT_LOCAL_BLOCK(F, A) \
  F(uint32_t, output_c)                \
  F(uint32_t, output_h)                \
  F(uint32_t, output_w)                \
  F(uint32_t, two)                     \
  F(uint8_t, concat_axis)              \
  A(uint8_t, reserved0, 3)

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

// FW_QYNET_PRIORBOX (16); min_sizes..var_num and num_priors..dim are the
// layer record's words as they are.
#define IR_V1_PRIORBOX_BLOCK(F, A) \
  F(uint32_t, dims)                \
  A(int32_t, shape, 4)             \
  A(uint8_t, reserved0, 16)        \
  A(float, min_sizes, 8)           \
  F(int32_t, min_num)              \
  A(float, max_sizes, 8)           \
  F(int32_t, max_num)              \
  A(float, aspect_ratios, 8)       \
  F(int32_t, ar_num)               \
  A(float, variance, 8)            \
  F(int32_t, var_num)              \
  F(int32_t, num_priors)           \
  F(int32_t, img_w)                \
  F(int32_t, img_h)                \
  F(float, step_w)                 \
  F(float, step_h)                 \
  F(float, offset)                 \
  F(float, th_top)                 \
  F(int32_t, bottom_0_width)       \
  F(int32_t, bottom_0_height)      \
  F(int32_t, bottom_1_width)       \
  F(int32_t, bottom_1_height)      \
  F(int32_t, dim)                  \
  F(uint8_t, has_dim)              \
  F(uint8_t, flip)                 \
  F(uint8_t, clip)                 \
  A(uint8_t, reserved1, 1)         \
  F(uint32_t, one)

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
#define IR_V1_LSTM_BLOCK(F, A)  \
  F(int32_t, input_n)           \
  F(int32_t, seq_len)           \
  F(int32_t, input_dim)         \
  F(int32_t, input_static_dim)  \
  F(int32_t, output_dim)        \
  F(int32_t, user_define_cont)  \
  F(int32_t, with_input_static) \
  F(int32_t, expose_hidden)     \
  F(uint64_t, work_addr)        \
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

// FW_QYNET_REORG (15); stride..out_merge_c are the layer record's words.
#define IR_V1_REORG_BLOCK(F, A) \
  F(int32_t, stride)            \
  F(int32_t, reverse)           \
  F(int32_t, out_split_c)       \
  F(int32_t, out_merge_c)       \
  F(uint64_t, work_addr)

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

// FW_QYNET_RPN (21); feat_stride..scale_val are the layer record's words
// as they are.
#define IR_V1_RPN_BLOCK(F, A) \
  F(uint32_t, ic_pair)        \
  F(int32_t, feat_stride)     \
  F(int32_t, base_size)       \
  F(int32_t, min_size)        \
  F(int32_t, pre_nms_top_n)   \
  F(int32_t, post_nms_top_n)  \
  F(float, nms_thresh)        \
  F(float, score_thresh)      \
  F(float, scale_val)         \
  A(uint8_t, reserved0, 4)    \
  F(uint64_t, work_addr)      \
  F(uint64_t, arm_reserved_addr)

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

// FW_QYNET_TILE (28); the local record fills the data type the global one
// leaves 0.
#define IR_V1_TILE_BLOCK(F, A) \
  F(uint8_t, coeff_is_fixed)   \
  F(uint8_t, input_is_coeff)   \
  F(uint8_t, type)             \
  F(uint8_t, input_dims)       \
  A(int32_t, input_shape, 8)   \
  A(int32_t, tile_coeff, 8)    \
  A(uint8_t, reserved0, 4)     \
  F(uint64_t, work_addr)       \
  F(uint32_t, dtype)           \
  A(uint8_t, reserved1, 4)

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

// The axis and part sizes of a split, the head of FW_QYNET_SPLIT_TF's
// block and the whole of FW_QYNET_SHAPE_SPLIT's.
#define IR_V1_SPLIT_HEAD(F, A) \
  F(int32_t, axis)             \
  A(int32_t, split_size, 8)    \
  F(int32_t, split_num)

// FW_QYNET_SPLIT_TF (37)
#define IR_V1_SPLIT_TF_BLOCK(F, A) \
  IR_V1_SPLIT_HEAD(F, A)           \
  F(uint64_t, work_addr)           \
  F(uint32_t, input_num)           \
  A(uint8_t, reserved0, 4)

// FW_QYNET_SHAPE_REF (38) and FW_QYNET_RANK (91)
#define IR_V1_SHAPE_REF_BLOCK(F, A) F(uint32_t, input_is_shape)

// FW_QYNET_SHAPE_CONST (39); the shape's values are the extra block.
#define IR_V1_SHAPE_CONST_BLOCK(F, A) \
  F(uint32_t, dims)                   \
  A(int32_t, shape, 8)                \
  F(uint32_t, one)                    \
  F(uint32_t, data_size)

// FW_QYNET_SHAPE_OP (40)
#define IR_V1_SHAPE_OP_BLOCK(F, A) F(uint32_t, binary_op)

// FW_QYNET_SHAPE_SLICE (41); begin, end and step stay 0.
#define IR_V1_SHAPE_SLICE_BLOCK(F, A) \
  F(int8_t, begin)                    \
  F(int8_t, end)                      \
  F(int8_t, step)                     \
  A(uint8_t, reserved0, 1)            \
  A(int32_t, begin_index, 8)          \
  A(int32_t, end_index, 8)            \
  A(int32_t, stride, 8)               \
  F(uint32_t, shape_size)             \
  F(uint32_t, begin_mask)             \
  F(uint32_t, end_mask)               \
  F(uint32_t, shrink_axis_mask)       \
  F(uint32_t, new_axis_mask)          \
  F(uint32_t, ellipsis_mask)          \
  F(uint32_t, index_is_tensor)

// FW_QYNET_SHAPE_PACK (42)
#define IR_V1_SHAPE_PACK_BLOCK(F, A) \
  F(uint32_t, input_num)             \
  F(int32_t, axis)

// FW_QYNET_SHAPE_REORDER (44)
#define IR_V1_SHAPE_REORDER_BLOCK(F, A) A(uint8_t, order, 8)

// The axis and rank of an inserted dimension, the head of
// FW_QYNET_EXPAND_DIM's block and the whole of FW_QYNET_SHAPE_EXPAND_NDIMS's.
#define IR_V1_EXPAND_DIM_HEAD(F, A) \
  F(int32_t, axis)                  \
  F(int32_t, ndims)

// FW_QYNET_EXPAND_DIM (45)
#define IR_V1_EXPAND_DIM_BLOCK(F, A) \
  IR_V1_EXPAND_DIM_HEAD(F, A)        \
  F(uint32_t, is_coeff)              \
  A(int32_t, input_shape, 8)         \
  F(uint32_t, input_dims)

// FW_QYNET_SQUEEZE_DIM (46) and FW_QYNET_SHAPE_SQUEEZE (90)
#define IR_V1_SQUEEZE_BLOCK(F, A) \
  A(uint8_t, axis_list, 8)        \
  F(uint32_t, axis_num)

// FW_QYNET_REF_PAD (47)
#define IR_V1_REF_PAD_BLOCK(F, A) \
  F(uint32_t, pad_mode)           \
  F(float, pad_val)               \
  F(uint64_t, work_addr)

// FW_QYNET_TRANSPOSE (49)
#define IR_V1_TRANSPOSE_BLOCK(F, A) \
  A(uint8_t, order, 8)              \
  F(uint64_t, work_addr)            \
  F(uint8_t, order_is_tensor)       \
  A(uint8_t, reserved0, 7)

// FW_QYNET_STRIDESLICE (51)
#define IR_V1_STRIDESLICE_BLOCK(F, A) \
  F(uint32_t, begin_mask)             \
  F(uint32_t, end_mask)               \
  A(int32_t, begin_index, 8)          \
  A(int32_t, end_index, 8)            \
  A(int32_t, stride, 8)               \
  F(uint32_t, shape_size)             \
  F(uint32_t, shrink_axis_mask)       \
  F(uint32_t, new_axis_mask)          \
  F(uint32_t, ellipsis_mask)          \
  F(uint64_t, work_addr)              \
  F(uint64_t, work_addr2)             \
  F(uint8_t, index_is_tensor)         \
  A(uint8_t, reserved0, 7)

// The block of a move between space and batch, `edge` naming its pad
// (FW_QYNET_SPACE2BATCH, 52) or crop (FW_QYNET_BATCH2SPACE, 53) sizes.
#define IR_V1_SPACE_BATCH_BLOCK(F, A, edge) \
  F(uint8_t, block_is_dynamic)              \
  F(uint8_t, edge##_is_dynamic)             \
  A(uint8_t, reserved0, 2)                  \
  A(int32_t, block_sizes, 2)                \
  A(int32_t, edge##_sizes, 4)               \
  A(uint8_t, reserved1, 4)                  \
  F(uint64_t, work_addr)
// Binds edge to pad, so token pasting yields pad_is_dynamic and pad_sizes, and gives the list the
// two-parameter form that the entries of IR_V1_LAYER_BLOCKS share. The fields lie at these bytes:
// the two flags at 0 and 1, block_sizes at 4, pad_sizes at 12 and work_addr at 32, 40 bytes in
// all. The four reserved bytes at 28 put the 64-bit address on a multiple of 8; without them the
// compiler would insert unnamed padding there.
#define IR_V1_SPACE2BATCH_BLOCK(F, A) IR_V1_SPACE_BATCH_BLOCK(F, A, pad)
// The same layout with crop_is_dynamic at byte 1 and crop_sizes at byte 12. A change to the shared
// list moves fields in both blocks at once, while the two structs stay separate types whose edge
// fields have different names, so an offset taken with the wrong block name and the right field
// name does not compile.
#define IR_V1_BATCH2SPACE_BLOCK(F, A) IR_V1_SPACE_BATCH_BLOCK(F, A, crop)

// FW_QYNET_EXPAND (55)
#define IR_V1_EXPAND_BLOCK(F, A)     \
  F(uint8_t, input_is_coeff)         \
  F(uint8_t, input_dims)             \
  A(uint8_t, reserved0, 2)           \
  A(int32_t, input_shape, 8)         \
  F(uint32_t, output_shape_is_fixed) \
  A(int32_t, output_shape, 8)        \
  F(uint32_t, output_dim)            \
  A(uint8_t, reserved1, 4)           \
  F(uint64_t, work_addr)

// FW_QYNET_SHAPE_ADDN (59)
#define IR_V1_SHAPE_ADDN_BLOCK(F, A) F(uint32_t, input_num)

// FW_QYNET_ROIPOOLING (60)
#define IR_V1_ROIPOOLING_BLOCK(F, A) \
  F(uint32_t, pooled_h)              \
  F(uint32_t, pooled_w)              \
  F(float, spatial_scale)            \
  F(uint32_t, roi_num)               \
  F(uint32_t, input_sign)

// FW_QYNET_CONSTANT_FILL (61)
#define IR_V1_CONSTANT_FILL_BLOCK(F, A) \
  F(uint32_t, value)                    \
  F(int32_t, type_len)                  \
  F(uint32_t, data_size)

// FW_QYNET_SIMPLE_CROP (62)
#define IR_V1_SIMPLE_CROP_BLOCK(F, A) A(int32_t, crop_sizes, 8)

// FW_QYNET_SLICELIKE (63)
#define IR_V1_SLICELIKE_BLOCK(F, A) \
  A(int32_t, axis, 8)               \
  F(uint32_t, axis_num)             \
  F(uint32_t, input_is_coeff)       \
  F(uint32_t, input_dims)           \
  A(int32_t, input_shape, 8)

// FW_QYNET_UPSAMPLE (66); the local record fills the fields the global one
// leaves 0.
#define IR_V1_UPSAMPLE_BLOCK(F, A) \
  F(uint32_t, size)                \
  F(uint32_t, if_relu)             \
  F(uint32_t, input_sign)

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
#define IR_V1_LUT_BLOCK(F, A) \
  F(uint8_t, index_dim)       \
  F(uint8_t, index_is_coeff)  \
  F(uint8_t, lut_is_coeff)    \
  F(uint8_t, stmode_dtype)    \
  A(int32_t, index_shape, 8)  \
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

// FW_QYNET_SHAPE_TILE (68)
#define IR_V1_SHAPE_TILE_BLOCK(F, A) \
  A(int32_t, tile_coeff, 8)          \
  F(uint32_t, coeff_is_tensor)

// FW_QYNET_SHAPE_EXPAND_NDIMS (70)
#define IR_V1_SHAPE_EXPAND_NDIMS_BLOCK(F, A) IR_V1_EXPAND_DIM_HEAD(F, A)

// FW_QYNET_SHAPE_CAST (71)
#define IR_V1_SHAPE_CAST_BLOCK(F, A) \
  F(uint32_t, dst_type)              \
  F(uint32_t, one)

// FW_QYNET_SHAPE_REDUCE (73)
#define IR_V1_SHAPE_REDUCE_BLOCK(F, A) \
  F(uint32_t, keep_dims)               \
  F(uint32_t, reduce_method)           \
  F(uint32_t, axis_num)                \
  A(int32_t, axis_list, 8)

// FW_QYNET_YOLO (75), the layer record as it is.
#define IR_V1_YOLO_BLOCK(F, A) \
  F(int32_t, n)                \
  F(int32_t, classes)          \
  F(int32_t, coords)           \
  F(int32_t, background)       \
  F(int32_t, softmax)

// FW_QYNET_SSD_DETECT_OUT (76), the layer record as it is.
#define IR_V1_SSD_DETECT_OUT_BLOCK(F, A) \
  F(int32_t, num_classes)                \
  F(int32_t, share_location)             \
  F(int32_t, background_label_id)        \
  F(int32_t, code_type)                  \
  F(int32_t, variance_encoded_in_target) \
  F(int32_t, keep_top_k)                 \
  F(float, confidence_threshold)         \
  F(float, nms_threshold)                \
  F(float, eta)                          \
  F(int32_t, top_k)                      \
  F(int32_t, onnx_nms)

// FW_QYNET_TENSOR_ARRAY (79)
#define IR_V1_TENSOR_ARRAY_BLOCK(F, A) \
  F(uint32_t, dtype)                   \
  A(int32_t, elem_shape, 8)            \
  F(uint32_t, elem_dims)               \
  F(uint32_t, clear_after_read)        \
  F(uint32_t, dynamic_size)            \
  F(uint32_t, elem_identical)          \
  F(uint32_t, global_size)

// FW_QYNET_TA_WRITE (80), FW_QYNET_TA_SCATTER (83) and FW_QYNET_TA_SPLIT
// (85): the written value's form.
#define IR_V1_TA_WRITE_BLOCK(F, A) \
  F(uint32_t, writes)              \
  F(uint32_t, is_coeff)            \
  F(uint32_t, dims)                \
  A(int32_t, shape, 8)             \
  F(uint32_t, data_size)

// FW_QYNET_PSROIPOOLING (87)
#define IR_V1_PSROIPOOLING_BLOCK(F, A) \
  F(uint32_t, output_dim)              \
  F(uint32_t, group_size)              \
  F(float, spatial_scale)              \
  F(uint32_t, roi_num)                 \
  F(uint32_t, input_sign)

// FW_QYNET_SHAPE_UNARY (88)
#define IR_V1_SHAPE_UNARY_BLOCK(F, A) F(uint32_t, method)

// FW_QYNET_SHAPE_SPLIT (89)
#define IR_V1_SHAPE_SPLIT_BLOCK(F, A) IR_V1_SPLIT_HEAD(F, A)

// FW_QYNET_WHERE (92)
#define IR_V1_WHERE_BLOCK(F, A) \
  F(uint32_t, dims)             \
  A(uint8_t, reserved0, 4)      \
  F(uint64_t, work_addr)

// FW_QYNET_YOLOV3_DETECT_OUT (93), the layer record as it is.
#define IR_V1_YOLOV3_DETECT_OUT_BLOCK(F, A) \
  F(int32_t, input_num)                     \
  F(int32_t, num_classes)                   \
  F(int32_t, num_boxes)                     \
  F(int32_t, mask_group_size)               \
  F(int32_t, keep_top_k)                    \
  F(float, confidence_threshold)            \
  F(float, nms_threshold)                   \
  A(float, bias, 18)                        \
  A(float, anchor_scale, 3)                 \
  A(float, mask, 9)                         \
  F(int32_t, yolo_box_flag)                 \
  F(int32_t, clip_bbox)                     \
  F(float, scale)

// FW_QYNET_MASKED_SELECT (94)
#define IR_V1_MASKED_SELECT_BLOCK(F, A) \
  F(uint32_t, input_bytes)              \
  F(uint32_t, input_store_mode)         \
  F(uint32_t, mask_bytes)               \
  F(uint32_t, mask_store_mode)          \
  F(uint64_t, work_addr)                \
  F(uint64_t, work_addr2)               \
  F(uint8_t, bcast_from_begin)          \
  A(uint8_t, reserved0, 7)

// FW_QYNET_INDEX_SELECT (96)
#define IR_V1_INDEX_SELECT_BLOCK(F, A) \
  F(int32_t, dim)                      \
  A(uint8_t, reserved0, 4)             \
  F(uint64_t, work_addr)               \
  F(uint32_t, index_is_coeff)          \
  F(uint32_t, index_num)

// FW_QYNET_NMS (97)
#define IR_V1_NMS_BLOCK(F, A) \
  F(float, iou_threshold)     \
  F(float, score_threshold)   \
  F(uint32_t, input_num)      \
  A(uint8_t, reserved0, 4)    \
  F(uint64_t, work_addr)

// FW_QYNET_SLICE (98)
#define IR_V1_SLICE_BLOCK(F, A) \
  F(uint64_t, work_addr)        \
  F(uint32_t, slice_mask)       \
  A(uint8_t, reserved0, 4)

// FW_QYNET_SHAPE_SIZESLICE (99)
#define IR_V1_SHAPE_SIZESLICE_BLOCK(F, A) F(uint32_t, slice_mask)

// FW_QYNET_COEFF2NEURON (100)
#define IR_V1_COEFF2NEURON_BLOCK(F, A) \
  A(int32_t, shape, 8)                 \
  F(uint32_t, dims)                    \
  F(uint32_t, dtype)

// FW_QYNET_SHAPE_SELECT (101)
#define IR_V1_SHAPE_SELECT_BLOCK(F, A) \
  F(float, s0_value)                   \
  F(float, s1_value)                   \
  F(uint8_t, s0_is_const)              \
  F(uint8_t, s1_is_const)              \
  A(uint8_t, reserved0, 2)

// FW_QYNET_DEPTH2SPACE (102); layout bit 0 is out_is_nchw, bit 1 is_crd.
#define IR_V1_DEPTH2SPACE_BLOCK(F, A) \
  F(uint64_t, work_addr)              \
  A(int32_t, block_sizes, 2)          \
  F(uint8_t, in_is_nchw)              \
  F(uint8_t, is_inversed)             \
  F(uint8_t, layout)                  \
  A(uint8_t, reserved0, 5)

// The data inputs, the mask and the work areas of a masked gather, the head
// of FW_QYNET_MULTI_MASKED_SELECT's and FW_QYNET_WHERE_SQUEEZE_GATHER's blocks.
#define IR_V1_MASKED_GATHER_HEAD(F, A) \
  A(uint32_t, input_bytes, 8)          \
  A(uint32_t, input_store_mode, 8)     \
  F(uint32_t, mask_bytes)              \
  F(uint32_t, mask_store_mode)         \
  F(uint64_t, work_addr)               \
  F(uint64_t, work_addr2)              \
  F(uint8_t, bcast_from_begin)         \
  A(uint8_t, reserved0, 3)

// FW_QYNET_WHERE_SQUEEZE_GATHER (103)
#define IR_V1_WHERE_SQUEEZE_GATHER_BLOCK(F, A) \
  IR_V1_MASKED_GATHER_HEAD(F, A)               \
  F(uint32_t, input_num)                       \
  A(int32_t, axes, 8)

// FW_QYNET_REVERSE (104) and FW_QYNET_SHAPE_REVERSE (69)
#define IR_V1_REVERSE_BLOCK(F, A) F(int32_t, axis)

// FW_QYNET_BROADCAST_LIKE (105)
#define IR_V1_BROADCAST_LIKE_BLOCK(F, A) \
  F(uint32_t, axes_count)                \
  A(int8_t, lhs_axes, 8)                 \
  A(int8_t, rhs_axes, 8)                 \
  A(uint8_t, reserved0, 4)               \
  F(uint64_t, work_addr)

// FW_QYNET_MATRIX_BAND_PART (107)
#define IR_V1_MATRIX_BAND_PART_BLOCK(F, A) \
  F(int32_t, lower)                        \
  F(int32_t, upper)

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

// FW_QYNET_STRIDECALC (111)
#define IR_V1_STRIDECALC_BLOCK(F, A) \
  F(uint32_t, op_code)               \
  F(uint8_t, a_has_data)             \
  F(uint8_t, b_has_data)             \
  F(uint8_t, a_is_const)             \
  F(uint8_t, b_is_const)             \
  F(float, a_const_val)              \
  F(float, b_const_val)              \
  A(int32_t, offset, 8)              \
  A(int32_t, a_stride, 8)            \
  A(int32_t, a_shape, 8)             \
  A(int32_t, b_shape, 8)             \
  F(uint8_t, if_relu)                \
  F(uint8_t, a_dtype)                \
  F(uint8_t, b_dtype)                \
  F(uint8_t, out_dtype)              \
  A(int32_t, b_stride, 8)

// FW_QYNET_INTERLEAVE (112)
#define IR_V1_INTERLEAVE_BLOCK(F, A) \
  F(uint8_t, axis)                   \
  F(uint8_t, step)                   \
  F(uint8_t, a_is_coeff)             \
  F(uint8_t, b_is_coeff)

// FW_QYNET_MULTI_MASKED_SELECT (117)
#define IR_V1_MULTI_MASKED_SELECT_BLOCK(F, A) \
  IR_V1_MASKED_GATHER_HEAD(F, A)              \
  F(uint32_t, multi_num)

// Every block: its list and its struct's name.
#define IR_V1_LAYER_BLOCKS(X)                                           \
  X(IR_V1_CONV_BLOCK, ir_v1_conv_block)                                 \
  X(IR_V1_POOL_BLOCK, ir_v1_pool_block)                                 \
  X(IR_V1_FC_BLOCK, ir_v1_fc_block)                                     \
  X(IR_V1_CONCAT_BLOCK, ir_v1_concat_block)                             \
  X(IR_V1_BATCHNORM_BLOCK, ir_v1_batchnorm_block)                       \
  X(IR_V1_SCALE_BLOCK, ir_v1_scale_block)                               \
  X(IR_V1_ELTWISE_BLOCK, ir_v1_eltwise_block)                           \
  X(IR_V1_RESHAPE_BLOCK, ir_v1_reshape_block)                           \
  X(IR_V1_SOFTMAX_BLOCK, ir_v1_softmax_block)                           \
  X(IR_V1_ACTIVE_BLOCK, ir_v1_active_block)                             \
  X(IR_V1_LRN_BLOCK, ir_v1_lrn_block)                                   \
  X(IR_V1_PRELU_BLOCK, ir_v1_prelu_block)                               \
  X(IR_V1_LSTM_BLOCK, ir_v1_lstm_block)                                 \
  X(IR_V1_PERMUTE_BLOCK, ir_v1_permute_block)                           \
  X(IR_V1_NORMALIZE_BLOCK, ir_v1_normalize_block)                       \
  X(IR_V1_INTERP_BLOCK, ir_v1_interp_block)                             \
  X(IR_V1_DECONV_BLOCK, ir_v1_deconv_block)                             \
  X(IR_V1_CROP_BLOCK, ir_v1_crop_block)                                 \
  X(IR_V1_MULSHIFT_BLOCK, ir_v1_mulshift_block)                         \
  X(IR_V1_POOLTF_BLOCK, ir_v1_pooltf_block)                             \
  X(IR_V1_POOLTF_LOCAL_BLOCK, ir_v1_pooltf_local_block)                 \
  X(IR_V1_PAD_BLOCK, ir_v1_pad_block)                                   \
  X(IR_V1_ARG_BLOCK, ir_v1_arg_block)                                   \
  X(IR_V1_SELECT_BLOCK, ir_v1_select_block)                             \
  X(IR_V1_REDUCE_BLOCK, ir_v1_reduce_block)                             \
  X(IR_V1_BROADCAST_BINARY_BLOCK, ir_v1_broadcast_binary_block)         \
  X(IR_V1_CONST_BINARY_BLOCK, ir_v1_const_binary_block)                 \
  X(IR_V1_ELTWISE_BINARY_BLOCK, ir_v1_eltwise_binary_block)             \
  X(IR_V1_BIASADD_BLOCK, ir_v1_biasadd_block)                           \
  X(IR_V1_REDUCE_FULL_BLOCK, ir_v1_reduce_full_block)                   \
  X(IR_V1_EMBEDDING_BLOCK, ir_v1_embedding_block)                       \
  X(IR_V1_TOPK_BLOCK, ir_v1_topk_block)                                 \
  X(IR_V1_CUMSUM_BLOCK, ir_v1_cumsum_block)                             \
  X(IR_V1_ADAPTIVE_POOL_BLOCK, ir_v1_adaptive_pool_block)               \
  X(IR_V1_BATCH_MATMUL_BLOCK, ir_v1_batch_matmul_block)                 \
  X(IR_V1_UPSAMPLE_BLOCK, ir_v1_upsample_block)                         \
  X(IR_V1_DTYPE_CONVERT_BLOCK, ir_v1_dtype_convert_block)               \
  X(IR_V1_SORT_PER_DIM_BLOCK, ir_v1_sort_per_dim_block)                 \
  X(IR_V1_LUT_BLOCK, ir_v1_lut_block)                                   \
  X(IR_V1_ARITH_SHIFT_BLOCK, ir_v1_arith_shift_block)                   \
  X(IR_V1_UPSAMPLE_MASK_BLOCK, ir_v1_upsample_mask_block)               \
  X(IR_V1_CONV3D_BLOCK, ir_v1_conv3d_block)                             \
  X(IR_V1_POOL3D_BLOCK, ir_v1_pool3d_block)                             \
  X(IR_V1_BITWISE_BLOCK, ir_v1_bitwise_block)                           \
  X(IR_V1_BINARY_SHIFT_BLOCK, ir_v1_binary_shift_block)                 \
  X(IR_V1_RECURRENT_BLOCK, ir_v1_recurrent_block)                       \
  X(IR_V1_TPU_BLOCK, ir_v1_tpu_block)                                   \
  X(IR_V1_GROUP_NORM_BLOCK, ir_v1_group_norm_block)                     \
  X(IR_V1_CONCAT_LOCAL_BLOCK, ir_v1_concat_local_block)                 \
  X(IR_V1_REORG_BLOCK, ir_v1_reorg_block)                               \
  X(IR_V1_TILE_BLOCK, ir_v1_tile_block)                                 \
  X(IR_V1_SPLIT_TF_BLOCK, ir_v1_split_tf_block)                         \
  X(IR_V1_SHAPE_REF_BLOCK, ir_v1_shape_ref_block)                       \
  X(IR_V1_SHAPE_CONST_BLOCK, ir_v1_shape_const_block)                   \
  X(IR_V1_SHAPE_OP_BLOCK, ir_v1_shape_op_block)                         \
  X(IR_V1_SHAPE_SLICE_BLOCK, ir_v1_shape_slice_block)                   \
  X(IR_V1_SHAPE_PACK_BLOCK, ir_v1_shape_pack_block)                     \
  X(IR_V1_SHAPE_REORDER_BLOCK, ir_v1_shape_reorder_block)               \
  X(IR_V1_EXPAND_DIM_BLOCK, ir_v1_expand_dim_block)                     \
  X(IR_V1_SQUEEZE_BLOCK, ir_v1_squeeze_block)                           \
  X(IR_V1_REF_PAD_BLOCK, ir_v1_ref_pad_block)                           \
  X(IR_V1_TRANSPOSE_BLOCK, ir_v1_transpose_block)                       \
  X(IR_V1_STRIDESLICE_BLOCK, ir_v1_strideslice_block)                   \
  X(IR_V1_SPACE2BATCH_BLOCK, ir_v1_space2batch_block)                   \
  X(IR_V1_BATCH2SPACE_BLOCK, ir_v1_batch2space_block)                   \
  X(IR_V1_EXPAND_BLOCK, ir_v1_expand_block)                             \
  X(IR_V1_SHAPE_ADDN_BLOCK, ir_v1_shape_addn_block)                     \
  X(IR_V1_ROIPOOLING_BLOCK, ir_v1_roipooling_block)                     \
  X(IR_V1_CONSTANT_FILL_BLOCK, ir_v1_constant_fill_block)               \
  X(IR_V1_SIMPLE_CROP_BLOCK, ir_v1_simple_crop_block)                   \
  X(IR_V1_SLICELIKE_BLOCK, ir_v1_slicelike_block)                       \
  X(IR_V1_SHAPE_TILE_BLOCK, ir_v1_shape_tile_block)                     \
  X(IR_V1_SHAPE_EXPAND_NDIMS_BLOCK, ir_v1_shape_expand_ndims_block)     \
  X(IR_V1_SHAPE_CAST_BLOCK, ir_v1_shape_cast_block)                     \
  X(IR_V1_SHAPE_REDUCE_BLOCK, ir_v1_shape_reduce_block)                 \
  X(IR_V1_TENSOR_ARRAY_BLOCK, ir_v1_tensor_array_block)                 \
  X(IR_V1_TA_WRITE_BLOCK, ir_v1_ta_write_block)                         \
  X(IR_V1_PSROIPOOLING_BLOCK, ir_v1_psroipooling_block)                 \
  X(IR_V1_SHAPE_UNARY_BLOCK, ir_v1_shape_unary_block)                   \
  X(IR_V1_SHAPE_SPLIT_BLOCK, ir_v1_shape_split_block)                   \
  X(IR_V1_WHERE_BLOCK, ir_v1_where_block)                               \
  X(IR_V1_MASKED_SELECT_BLOCK, ir_v1_masked_select_block)               \
  X(IR_V1_INDEX_SELECT_BLOCK, ir_v1_index_select_block)                 \
  X(IR_V1_NMS_BLOCK, ir_v1_nms_block)                                   \
  X(IR_V1_SLICE_BLOCK, ir_v1_slice_block)                               \
  X(IR_V1_SHAPE_SIZESLICE_BLOCK, ir_v1_shape_sizeslice_block)           \
  X(IR_V1_COEFF2NEURON_BLOCK, ir_v1_coeff2neuron_block)                 \
  X(IR_V1_SHAPE_SELECT_BLOCK, ir_v1_shape_select_block)                 \
  X(IR_V1_DEPTH2SPACE_BLOCK, ir_v1_depth2space_block)                   \
  X(IR_V1_WHERE_SQUEEZE_GATHER_BLOCK, ir_v1_where_squeeze_gather_block) \
  X(IR_V1_REVERSE_BLOCK, ir_v1_reverse_block)                           \
  X(IR_V1_BROADCAST_LIKE_BLOCK, ir_v1_broadcast_like_block)             \
  X(IR_V1_MATRIX_BAND_PART_BLOCK, ir_v1_matrix_band_part_block)         \
  X(IR_V1_STRIDECALC_BLOCK, ir_v1_stridecalc_block)                     \
  X(IR_V1_INTERLEAVE_BLOCK, ir_v1_interleave_block)                     \
  X(IR_V1_MULTI_MASKED_SELECT_BLOCK, ir_v1_multi_masked_select_block)   \
  X(IR_V1_PRIORBOX_BLOCK, ir_v1_priorbox_block)                         \
  X(IR_V1_RPN_BLOCK, ir_v1_rpn_block)                                   \
  X(IR_V1_YOLO_BLOCK, ir_v1_yolo_block)                                 \
  X(IR_V1_SSD_DETECT_OUT_BLOCK, ir_v1_ssd_detect_out_block)             \
  X(IR_V1_YOLOV3_DETECT_OUT_BLOCK, ir_v1_yolov3_detect_out_block)

namespace qycompiler {
namespace ir_v1 {

// Turns one list into a struct and then checks that struct against the same list, so both come
// from a single source. In IR_V1_TOPK_BLOCK, for example, k takes bytes 0 to 3, three flags take 4
// to 6, reserved0 takes 7 and work_addr starts at 8. Without reserved0 the compiler would still
// place work_addr at 8 but leave byte 7 unnamed, which is the kind of gap the check is there to
// reject. A new field therefore needs its alignment gap spelled out as a reserved run.
#define IR_V1_STRUCT(LIST, block) \
  struct block {                  \
    RECORD_STRUCT(LIST)           \
  };                              \
  RECORD_CHECK_PACKED(LIST, block);
// Expands to one struct and one check for each entry, inside qycompiler::ir_v1, where IR_V1_OFF
// looks the struct up; IR_V1_OFF(ir_v1_topk_block, work_addr) is 8. A list that is not entered in
// IR_V1_LAYER_BLOCKS gets neither struct nor check. Shared pieces such as IR_V1_CONV_WINDOW and
// IR_V1_SPLIT_HEAD are not entered on their own, since their fields become part of the blocks that
// include them. The entries do not depend on each other, so their order has no effect on a layout.
IR_V1_LAYER_BLOCKS(IR_V1_STRUCT)
#undef IR_V1_STRUCT

}  // namespace ir_v1
}  // namespace qycompiler

// The byte offset of one field of a block.
#define IR_V1_OFF(block, field) static_cast<int>(offsetof(::qycompiler::ir_v1::block, field))

#endif  // QYCOMPILER_IR_GEN_IR_V1_LAYER_BLOCKS_H_
