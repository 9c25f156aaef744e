// Backend binding of the QY7104 ("libbackend_7104.so", an outside library).
#ifndef QYCOMPILER_QYFUNC_7104_H_
#define QYCOMPILER_QYFUNC_7104_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// Global-layer kernels: whole layers between global-memory tensors, float
// forms first, then their 8-bit and 16-bit forms. The command-id node is the
// current network's; a few entries take it as void*.
#define QYFUNC_7104_GLOBAL_ENTRIES(X)                                                              \
  X(void, dl_nodechip_conv_forward_parallel_with_data_split,                                       \
    nodechip_conv_forward_parallel_with_data_split, 25, uint64_t, uint64_t, uint64_t, uint64_t,    \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    float, cmd_id_node*)                                                                           \
  X(void, dl_nodechip_conv_forward_parallel_fix8b_with_data_split,                                 \
    nodechip_conv_forward_parallel_fix8b_with_data_split, 38, uint64_t, uint64_t, uint64_t,        \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)  \
  X(void, dl_nodechip_conv_forward_parallel_fix16b_with_data_split,                                \
    nodechip_conv_forward_parallel_fix16b_with_data_split, 33, uint64_t, uint64_t, uint64_t,       \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                           \
  X(void, dl_nodechip_depthwise_forward_parallel,                                                  \
    nodechip_depthwise_forward_parallel_with_dilation, 22, uint64_t, uint64_t, uint64_t, uint64_t, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, float,         \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_depthwise_fix8b_forward_parallel, nodechip_depthwise_fix8b_forward_parallel, \
    28, uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                 \
  X(void, dl_nodechip_winograd_forward_parallel_with_data_split,                                   \
    nodechip_winograd_forward_parallel_with_data_split, 20, uint64_t, uint64_t, uint64_t,          \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, float, int,         \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_winograd_forward_parallel_fix8b_with_data_split,                             \
    nodechip_winograd_forward_parallel_fix8b_with_data_split, 30, uint64_t, uint64_t, uint64_t,    \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, cmd_id_node*)                                          \
  X(void, dl_nodechip_deconv_forward_parallel_with_data_split_v2,                                  \
    nodechip_deconv_forward_parallel_with_data_split_v2, 28, uint64_t, uint64_t, uint64_t,         \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, cmd_id_node*)                                                    \
  X(void, dl_nodechip_deconv_fix8b_forward_parallel, nodechip_deconv_fix8b_forward_parallel, 30,   \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)            \
  X(void, dl_nodechip_deconv_fix16b_forward_parallel, nodechip_deconv_fix16b_forward_parallel, 30, \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)            \
  X(void, dl_nodechip_conv3d_parallel, nodechip_conv3d_parallel, 31, uint64_t, uint64_t, uint64_t, \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, float, int, cmd_id_node*)                                   \
  X(void, dl_nodechip_conv3d_fix8b_parallel, nodechip_conv3d_fix8b_parallel, 35, uint64_t,         \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,           \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_conv3d_add_parallel, nodechip_conv3d_add_parallel, 32, uint64_t, uint64_t,   \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, float, int, cmd_id_node*)               \
  X(void, dl_nodechip_deconv3d, nodechip_deconv3d, 33, uint64_t, uint64_t, uint64_t, uint64_t,     \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, float, cmd_id_node*)                                   \
  X(void, dl_nodechip_pooling_forward_parallel_with_data_split,                                    \
    nodechip_pooling_forward_parallel_with_data_split, 18, uint64_t, uint64_t, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                           \
  X(void, dl_nodechip_pooling_fix8b_forward_parallel_with_data_split,                              \
    nodechip_pooling_fix8b_forward_parallel_with_data_split, 27, uint64_t, uint64_t, int, int,     \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_pooling_tf_fix8b_forward_parallel_with_data_split,                           \
    nodechip_pooling_tf_fix8b_forward_parallel_with_data_split, 26, uint64_t, uint64_t, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_max_pooling_with_mask_forward, nodechip_max_pooling_with_mask_forward_v2,    \
    20, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int,       \
    float, int, int, int, int, cmd_id_node*)                                                       \
  X(void, dl_nodechip_pooling3d_forward_parallel, nodechip_pooling3d_forward_parallel, 28,         \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, float, cmd_id_node*)                         \
  X(void, dl_nodechip_pooling3d_fix8b_forward_parallel, nodechip_pooling3d_fix8b_forward_parallel, \
    32, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)  \
  X(void, dl_nodechip_adaptive_pooling_forward, nodechip_adaptive_pooling_forward, 10, uint64_t,   \
    uint64_t, int, int, int, int, int, int, int, cmd_id_node*)                                     \
  X(void, dl_nodechip_roi_pooling_forward, nodechip_roi_pooling_forward, 13, uint64_t, uint64_t,   \
    uint64_t, uint64_t, int, int, int, int, int, int, int, float, cmd_id_node*)                    \
  X(void, dl_nodechip_roi_pooling_forward_fix8b, nodechip_roi_pooling_forward_fix8b, 14, uint64_t, \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, float, int, cmd_id_node*)     \
  X(void, dl_nodechip_psroipooling_forward_with_datasplit,                                         \
    nodechip_psroipooling_forward_with_datasplit, 14, int, uint64_t, uint64_t, uint64_t, uint64_t, \
    int, int, int, int, int, int, int, float, cmd_id_node*)                                        \
  X(void, dl_nodechip_psroipooling_fix8b_forward_with_datasplit,                                   \
    nodechip_psroipooling_fix8b_forward_with_datasplit, 16, int, uint64_t, uint64_t, uint64_t,     \
    uint64_t, int, int, int, int, int, int, int, float, int, int, cmd_id_node*)                    \
  X(void, dl_nodechip_upsample_forward_parallel_with_data_split,                                   \
    nodechip_upsample_forward_parallel_with_data_split, 9, uint64_t, uint64_t, int, int, int, int, \
    int, int, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_upsample_forward_parallel_fix8b, nodechip_upsample_forward_parallel_fix8b,   \
    9, uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)                             \
  X(void, dl_nodechip_upsample_mask_forward, nodechip_upsample_mask_forward, 11, uint64_t,         \
    uint64_t, uint64_t, int, int, int, int, int, int, int, cmd_id_node*)                           \
  X(void, dl_nodechip_interp_forward_parallel, nodechip_interp_forward_parallel, 14, uint64_t,     \
    uint64_t, int, int, int, int, int, int, int, int, bool, bool, int, cmd_id_node*)               \
  X(void, dl_nodechip_interp_forward_fix8b_parallel, nodechip_interp_forward_fix8b_parallel, 13,   \
    uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)            \
  X(void, dl_nodechip_fc_forward_parallel, nodechip_fc_forward_parallel, 15, uint64_t, uint64_t,   \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, float, int, cmd_id_node*)     \
  X(void, dl_nodechip_fc_fix8b_forward_parallel, nodechip_fc_fix8b_forward_parallel, 23, uint64_t, \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, float, int, void*, cmd_id_node*)                                                \
  X(void, dl_nodechip_lstm_forward_parallel, nodechip_lstm_forward_parallel, 21, uint64_t,         \
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,      \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)            \
  X(void, dl_nodechip_gru, nodechip_gru, 16, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,     \
    uint64_t, uint64_t, bool, int, int, int, int, bool, bool, int, cmd_id_node*)                   \
  X(void, dl_nodechip_pytorch_lstm, nodechip_pytorch_lstm, 18, uint64_t, uint64_t, uint64_t,       \
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, bool, int, int, int, int, bool,    \
    bool, int, cmd_id_node*)                                                                       \
  X(void, dl_nodechip_batchnorm_forward_inference_parallel_v2,                                     \
    nodechip_batchnorm_forward_inference_parallel_v2, 16, uint64_t, uint64_t, uint64_t, float,     \
    uint64_t, uint64_t, float, int, int, int, int, int, int, int, float, cmd_id_node*)             \
  X(void, dl_nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode,                        \
    nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode, 16, uint64_t, uint64_t,         \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)  \
  X(void, dl_nodechip_scale_forward, nodechip_scale_forward, 13, uint64_t, uint64_t, uint64_t,     \
    uint64_t, int, int, int, int, int, int, int, int, cmd_id_node*)                                \
  X(void, dl_nodechip_lrn_forward_parallel, nodechip_lrn_forward_parallel, 11, uint64_t, uint64_t, \
    int, int, int, int, float, int, float, float, cmd_id_node*)                                    \
  X(void, dl_nodechip_lrn_fix8b_forward_parallel, nodechip_lrn_fix8b_forward_parallel, 14,         \
    uint64_t, uint64_t, int, int, int, int, int, float, int, float, float, float, float,           \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_normalize_forward, nodechip_normalize_forward, 13, uint64_t, uint64_t,       \
    uint64_t, bool, bool, int, int, int, int, float, float, int, cmd_id_node*)                     \
  X(void, dl_nodechip_normalize_fix8b_forward, nodechip_normalize_fix8b_forward, 15, uint64_t,     \
    uint64_t, uint64_t, bool, bool, int, int, int, int, float, float, int, int, int, cmd_id_node*) \
  X(void, dl_nodechip_softmax_forward_parallel, nodechip_softmax_forward_parallel, 16, uint64_t,   \
    uint64_t, int, int, int, int, int, int, int, int, int, uint64_t, int, float, bool,             \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_active_forward_parallel, nodechip_active_forward_parallel, 6, uint64_t,      \
    uint64_t, uint64_t, int, void*, cmd_id_node*)                                                  \
  X(void, dl_nodechip_active_forward_parallel_fix8b, nodechip_active_forward_parallel_fix8b, 10,   \
    uint64_t, uint64_t, uint64_t, int, float, float, int, int, void*, cmd_id_node*)                \
  X(void, dl_nodechip_prelu_forward, nodechip_prelu_forward, 10, uint64_t, uint64_t, uint64_t,     \
    float, int, int, int, int, int, cmd_id_node*)                                                  \
  X(void, dl_nodechip_prelu_forward_fix8b, nodechip_prelu_forward_fix8b, 15, uint64_t, uint64_t,   \
    uint64_t, float, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)               \
  X(void, dl_nodechip_relu_forward_fix16b, nodechip_relu_forward_fix16b, 10, uint64_t, uint64_t,   \
    int, int, int, int, int, int, int, cmd_id_node*)                                               \
  X(void, dl_nodechip_relu_forward_32bit_parallel, nodechip_relu_forward_32bit_parallel, 9,        \
    uint64_t, uint64_t, float, float, int, int, int, int, cmd_id_node*)                            \
  X(void, dl_nodechip_group_norm, nodechip_group_norm, 12, uint64_t, uint64_t, uint64_t, uint64_t, \
    int, int, int, int, int, float, int, cmd_id_node*)                                             \
  X(void, dl_nodechip_mulshift_fix8b_forward, nodechip_mulshift_fix8b_forward, 12, uint64_t,       \
    uint64_t, int, int, int, int, int, int, int, int, int, cmd_id_node*)                           \
  X(void, dl_nodechip_eltwise_forward, nodechip_eltwise_forward, 14, uint64_t*, uint64_t,          \
    uint64_t, uint64_t, int*, int*, int, int, int, float*, int, float*, int, cmd_id_node*)         \
  X(void, dl_nodechip_eltwise_fix8b_forward_parallel, nodechip_eltwise_fix8b_forward_parallel, 16, \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int,      \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_eltwise_binary_ex_forward, nodechip_eltwise_binary_ex_forward, 9, uint64_t,  \
    uint64_t, uint64_t, uint64_t, uint32_t*, int, int, int, void*)                                 \
  X(void, dl_nodechip_bitwise_forward_global, nodechip_bitwise_forward_global, 11, uint64_t,       \
    uint64_t, uint64_t, uint32_t*, uint32_t*, int, int, int, int, int, cmd_id_node*)               \
  X(void, dl_nodechip_arith_shift_forward, nodechip_arith_shift_forward, 14, uint64_t, uint64_t,   \
    uint64_t, int*, int*, int, int, bool, bool, int, int, int*, int, cmd_id_node*)                 \
  X(void, dl_nodechip_stridecalc_forward_global, nodechip_stridecalc_forward_global, 15, uint64_t, \
    uint64_t, uint64_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, int, int, bool,     \
    bool, bool, float, cmd_id_node*)                                                               \
  X(void, dl_nodechip_stridecalc_fix8b_forward_global, nodechip_stridecalc_fix8b_forward_global,   \
    18, uint64_t, uint64_t, uint64_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, int,  \
    int, bool, bool, int, int*, int*, bool, bool, cmd_id_node*)                                    \
  X(void, dl_nodechip_lut, nodechip_lut_v2, 11, uint64_t, uint64_t, uint64_t, int, int, int, int,  \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_masked_fill, nodechip_masked_fill, 9, uint64_t, uint64_t, uint64_t,          \
    const int*, const int*, int, int, float, cmd_id_node*)                                         \
  X(void, dl_nodechip_arg, nodechip_arg, 11, uint64_t, uint64_t, uint64_t, int, int, int, int,     \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_arg_fix8b_v2, nodechip_arg_fix8b_v2, 15, uint64_t, uint64_t, uint64_t,       \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, cmd_id_node*, bool)           \
  X(void, dl_nodechip_topk, nodechip_topk, 10, uint64_t, uint64_t, uint64_t, int, int, int, int,   \
    int, int, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_topk_fix8b, nodechip_topk_fix8b, 11, uint64_t, uint64_t, uint64_t, int, int, \
    int, int, int, int, int, cmd_id_node*)                                                         \
  X(void, dl_nodechip_sort_per_dim, nodechip_sort_per_dim, 12, uint64_t, uint64_t, uint64_t,       \
    uint64_t, uint64_t, int*, int, int, int, int, int, cmd_id_node*)                               \
  X(void, dl_nodechip_sort_per_dim_fix8b, nodechip_sort_per_dim_fix8b, 13, uint64_t, uint64_t,     \
    uint64_t, uint64_t, uint64_t, uint64_t, int*, int, int, int, int, int, cmd_id_node*)           \
  X(void, dl_nodechip_index_select, nodechip_index_select, 10, uint64_t, uint64_t, int, uint64_t,  \
    uint64_t, uint64_t, int*, int, int, cmd_id_node*)                                              \
  X(void, dl_nodechip_index_select_fix8b, nodechip_index_select_fix8b, 10, uint64_t, uint64_t,     \
    int, uint64_t, uint64_t, uint64_t, int*, int, int, cmd_id_node*)                               \
  X(void, dl_nodechip_cumsum, nodechip_cumsum, 8, uint64_t, uint64_t, int, int, int, int, int,     \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_serial_number_gen, nodechip_serial_number_gen, 8, uint64_t, uint32_t,        \
    uint32_t, int, int, int, int, void*)                                                           \
  X(void, dl_nodechip_concat, nodechip_concat_md, 9, int, int, int, uint64_t*, uint64_t,           \
    int(*)[8], int*, int*, cmd_id_node*)                                                           \
  X(void, dl_nodechip_concat_fix8b, nodechip_concat_md_fix8b, 11, int, int, int, uint64_t*,        \
    uint64_t, int(*)[8], int*, int*, int, int, cmd_id_node*)                                       \
  X(void, dl_nodechip_crop, nodechip_crop, 6, uint64_t, uint64_t, int*, int*, int*, cmd_id_node*)  \
  X(void, dl_nodechip_crop_fix8b, nodechip_crop_fix8b, 6, uint64_t, uint64_t, int*, int*, int*,    \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_permute_forward, nodechip_permute_forward, 8, uint64_t, uint64_t, int, int,  \
    int, int, int*, cmd_id_node*)                                                                  \
  X(void, dl_nodechip_permute_fix8b_forward, nodechip_permute_fix8b_forward, 8, uint64_t,          \
    uint64_t, int, int, int, int, int*, cmd_id_node*)                                              \
  X(void, dl_nodechip_reshape_fix8b, nodechip_reshape_fix8b, 13, uint64_t, uint64_t, int, int,     \
    int, int, int, int, int, int, int, int, cmd_id_node*)                                          \
  X(void, dl_nodechip_global_memcpy_ex, nodechip_global_memcpy_ex, 9, uint64_t, uint64_t, int,     \
    int, int, int, int, int, cmd_id_node*)                                                         \
  X(void, dl_nodechip_stride_slice, nodechip_stride_slice_md, 10, uint64_t, uint64_t, int*, int,   \
    int, int, int*, int*, int*, cmd_id_node*)                                                      \
  X(void, dl_nodechip_split_tf, nodechip_split_tf_md, 8, uint64_t, uint64_t*, int, int*, int,      \
    int*, int, cmd_id_node*)                                                                       \
  X(void, dl_nodechip_split_tf_fix8b, nodechip_split_tf_fix8b_md, 13, uint64_t, uint64_t,          \
    uint64_t, uint64_t*, int*, int, int, int, int, int*, int, uint64_t*, cmd_id_node*)             \
  X(void, dl_nodechip_reverse_forward_v2, nodechip_reverse_forward_v2, 6, uint64_t, uint64_t,      \
    const int*, int, int, cmd_id_node*)                                                            \
  X(void, dl_nodechip_reorg_forward, nodechip_reorg_forward_v2, 9, uint64_t, uint64_t, uint64_t,   \
    int*, int, int, int, int, cmd_id_node*)                                                        \
  X(void, dl_nodechip_reorg_forward_fix8b, nodechip_reorg_forward_fix8b, 6, uint64_t, uint64_t,    \
    int*, int*, int, cmd_id_node*)                                                                 \
  X(void, dl_nodechip_shuffle_channel_forward, nodechip_shuffle_channel_forward, 8, uint64_t,      \
    uint64_t, int, int, int, int, int, cmd_id_node*)                                               \
  X(void, dl_nodechip_shuffle_channel_fix8b_forward, nodechip_shuffle_channel_fix8b_forward, 8,    \
    uint64_t, uint64_t, int, int, int, int, int, cmd_id_node*)                                     \
  X(void, dl_nodechip_channel_shift_forward, nodechip_channel_shift_forward, 9, uint64_t,          \
    uint64_t, int, int, int, int, uint32_t, uint32_t, cmd_id_node*)                                \
  X(void, dl_nodechip_channel_shift_forward_fix8b, nodechip_channel_shift_forward_fix8b, 9,        \
    uint64_t, uint64_t, int, int, int, int, uint32_t, uint32_t, cmd_id_node*)                      \
  X(void, dl_nodechip_interleave, nodechip_interleave, 10, uint64_t, uint64_t, uint64_t, int, int, \
    int, int, int, int, cmd_id_node*)                                                              \
  X(void, dl_nodechip_interleave_fix8b, nodechip_interleave_fix8b, 10, uint64_t, uint64_t,         \
    uint64_t, int, int, int, int, int, int, cmd_id_node*)                                          \
  X(void, dl_nodechip_pad, nodechip_pad, 10, uint64_t, uint64_t, int, int, int, int, int(*)[2],    \
    int, float, void*)                                                                             \
  X(void, dl_nodechip_pad_fix8b, nodechip_pad_fix8b, 14, uint64_t, uint64_t, bool, uint64_t, bool, \
    uint64_t, int, int, int, int, int(*)[2], int, char, void*)                                     \
  X(void, dl_nodechip_pad3d, nodechip_pad3d, 11, uint64_t, uint64_t, int, int, int, int, int,      \
    int(*)[2], int, float, void*)                                                                  \
  X(void, dl_nodechip_matrix_band_part, nodechip_matrix_band_part, 7, uint64_t, uint64_t,          \
    const int*, int, int, int, cmd_id_node*)                                                       \
  X(void, dl_nodechip_multiregion_forward_parallel, nodechip_multiregion_forward_parallel, 12,     \
    uint64_t*, uint64_t*, int*, int*, int*, int*, int, int, int, int, int*, cmd_id_node*)          \
  X(void, dl_nodechip_yolo, nodechip_yolo, 12, uint64_t, uint64_t, int, int, int, int, int, int,   \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_rpnproposal_forward, nodechip_rpnproposal_forward, 19, uint64_t, uint64_t,   \
    uint64_t, uint64_t, uint32_t*, uint32_t*, int, int, int, int, int, float, float, int,          \
    uint64_t, uint64_t, int, float, cmd_id_node*)

// Local-layer kernels: one slice of a layer in local memory; addresses are
// local offsets, shapes the slice's (n, c, h, w), and the commands go to the
// local layer's command buffer (or through the node).
#define QYFUNC_7104_LOCAL_ENTRIES(X)                                                               \
  X(void, dl_nodechip_conv_forward_local, nodechip_conv_forward_local, 27, int, int, int, int,     \
    int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int, float,  \
    int, int, int, int, void*)                                                                     \
  X(void, dl_nodechip_conv_forward_local_fix8b, nodechip_conv_forward_local_fix8b, 38, int, int,   \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, int, int, bool, int, int, int, int, void*)   \
  X(void, dl_nodechip_conv_forward_local_fix16b, nodechip_conv_forward_local_fix16b, 32, int, int, \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, bool, void*)                                 \
  X(void, dl_nodechip_winograd_forward_local, nodechip_winograd_forward_local, 22, int, int, int,  \
    int, int, int*, int*, int, int, int, int, int, int, int, int, float, int, int, int, int, int,  \
    void*)                                                                                         \
  X(void, dl_nodechip_winograd_forward_local_fix8b, nodechip_winograd_forward_local_fix8b, 31,     \
    int, int, int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, int, int, void*)                             \
  X(void, dl_nodechip_winograd_double_buffer_forward_local_fix8b,                                  \
    nodechip_winograd_double_buffer_forward_local_fix8b, 34, int, uint64_t, int, int, int, int,    \
    int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, void*, void*)                                          \
  X(void, dl_nodechip_deconv_forward_local_v2, nodechip_deconv_forward_local_v2, 22, int, int,     \
    int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, void*)                                                                                    \
  X(void, dl_nodechip_deconv_fix8b_forward_local, nodechip_deconv_fix8b_forward_local, 24, int,    \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, void*)                                                                     \
  X(void, dl_nodechip_deconv_fix16b_forward_local, nodechip_deconv_fix16b_forward_local, 26, int,  \
    int, int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, float, int, int, int, int, void*)                                                         \
  X(void, dl_nodechip_conv3d_local, nodechip_conv3d_local, 26, uint32_t, uint32_t, uint32_t,       \
    uint32_t, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, float, cmd_id_node*)                                                       \
  X(void, dl_nodechip_conv3d_fix8b_local, nodechip_conv3d_fix8b_local, 29, uint32_t, uint32_t,     \
    uint32_t, uint32_t, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                                \
  X(void, dl_nodechip_deconv3d_local, nodechip_deconv3d_local, 26, uint32_t, uint32_t, uint32_t,   \
    uint32_t, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, float, cmd_id_node*)                                                       \
  X(void, dl_nodechip_pooling_forward_local, nodechip_pooling_forward_local, 16, uint32_t, int,    \
    int*, int*, int, int, int, int, int, int, int, int, int, int, void*, int)                      \
  X(void, dl_nodechip_pooling_fix8b_forward_local, nodechip_pooling_fix8b_forward_local, 27, int,  \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, void*)                                                      \
  X(void, dl_nodechip_pooling3d_local, nodechip_pooling3d_local, 28, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, float, cmd_id_node*)                                                                      \
  X(void, dl_nodechip_upsample_forward_local, nodechip_upsample_forward_local, 7, uint32_t, int,   \
    int*, int*, int, void*, int)                                                                   \
  X(void, dl_nodechip_upsample_fix8b_forward_local, nodechip_upsample_fix8b_forward_local, 12,     \
    uint32_t, int, int*, int*, int, int, int, int, int, int, void*, int)                           \
  X(void, dl_nodechip_lrn_forward_local, nodechip_lrn_forward_local, 11, int, int, int, int*,      \
    float, int, float, float, int, void*, void*)                                                   \
  X(void, dl_nodechip_lrn_fix8b_forward_local, nodechip_lrn_fix8b_forward_local, 15, int, int,     \
    int, int*, float, int, float, float, int, int, void*, void*, int, float, float)                \
  X(void, dl_nodechip_batchnorm_layer_local, nodechip_batchnorm_layer_local, 13, int, int, int,    \
    int, int, int, int, int, float, float, int, float, void*)                                      \
  X(void, dl_nodechip_bnscale_fix8b_forward_local, nodechip_bnscale_fix8b_forward_local, 19, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, void*)    \
  X(void, dl_nodechip_scale_forward_local, nodechip_scale_forward_local, 12, int, int, int, int,   \
    int*, int*, int, int, float, int, int, void*)                                                  \
  X(void, dl_nodechip_eltwise_forward_local, nodechip_eltwise_forward_local, 13, int*, int, int,   \
    int, int, int, int*, int, int, float*, int, int, void*)                                        \
  X(void, dl_nodechip_eltwise_fix8b_forward_local, nodechip_eltwise_fix8b_forward_local, 16, int*, \
    int, int, int, int, int, int, int*, int, int, int*, int*, int*, int, int, void*)               \
  X(void, dl_nodechip_fc_forward_local, nodechip_fc_forward_local, 13, int, int, int, int, int,    \
    int, int*, int, int, int, int, float, void*)                                                   \
  X(void, dl_nodechip_prelu_forward_local_v2, nodechip_prelu_forward_local_v2, 9, int, int, int,   \
    int, int, float, int*, int, void*)                                                             \
  X(void, dl_nodechip_prelu_forward_local_fix8b_v3, nodechip_prelu_forward_local_fix8b_v3, 14,     \
    int, int, int, int, int, int, uint32_t*, int, int, int, int, int, int, void*)                  \
  X(void, dl_nodechip_relu_forward_local, nodechip_relu_forward_local, 5, int, int, int*, float,   \
    void*)                                                                                         \
  X(void, dl_nodechip_relu_forward_local_fix16b, nodechip_relu_forward_local_fix16b, 6, int, int,  \
    uint32_t*, int, int, void*)                                                                    \
  X(void, dl_nodechip_reorg_forward_local, nodechip_reorg_forward_local, 8, int, int, int, int*,   \
    int*, int, void*, void*)                                                                       \
  X(void, dl_nodechip_reorg_forward_fix8b_local, nodechip_reorg_forward_fix8b_local, 8, int, int,  \
    int, int*, int*, int, void*, void*)                                                            \
  X(void, dl_nodechip_permute_forward_local, nodechip_permute_forward_local, 5, uint32_t, int,     \
    int*, int*, void*)                                                                             \
  X(void, dl_nodechip_permute_fix8b_forward_local, nodechip_permute_fix8b_forward_local, 5,        \
    uint32_t, int, int*, int*, void*)                                                              \
  X(void, dl_nodechip_normalize_forward_local, nodechip_normalize_forward_local, 11, int, int,     \
    int, int, int*, int, int, float, float, int, cmd_id_node*)                                     \
  X(void, dl_nodechip_normalize_fix8b_forward_local, nodechip_normalize_fix8b_forward_local, 13,   \
    int, int, int, int, int*, int, int, float, float, int, int, int, cmd_id_node*)                 \
  X(void, dl_nodechip_active_forward_local, nodechip_active_forward_local, 10, uint32_t, uint32_t, \
    uint32_t, int, int, int, int, int, void*, cmd_id_node*)                                        \
  X(void, dl_nodechip_mulshift_fix8b_forward_local, nodechip_mulshift_fix8b_forward_local, 13,     \
    int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                      \
  X(void, dl_nodechip_stride_slice_forward_local, nodechip_stride_slice_forward_local, 10, int,    \
    int, int*, int, int, int, int*, int*, int*, cmd_id_node*)                                      \
  X(void, dl_nodechip_stride_slice_forward_local_fix8b, nodechip_stride_slice_forward_local_fix8b, \
    10, int, int, int*, int, int, int, int*, int*, int*, cmd_id_node*)                             \
  X(void, dl_nodechip_stridecalc_forward_local, nodechip_stridecalc_forward_local, 18, uint32_t,   \
    uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,           \
    uint32_t*, int, bool, bool, bool, bool, bool, float, cmd_id_node*)                             \
  X(void, dl_nodechip_stridecalc_fix8b_forward_local, nodechip_stridecalc_fix8b_forward_local, 21, \
    uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, \
    uint32_t*, int, bool, bool, bool, bool, int, int*, int*, bool, bool, cmd_id_node*)             \
  X(void, dl_nodechip_bitwise_forward_local, nodechip_bitwise_forward_local, 12, int, int, int,    \
    int, uint32_t*, uint32_t*, int, int, int, int, int, cmd_id_node*)                              \
  X(void, dl_nodechip_arith_shift_forward_local_v2, nodechip_arith_shift_forward_local_v2, 16,     \
    uint32_t, uint32_t, uint32_t, uint32_t, int*, int*, int, int, bool, bool, int, int, int*, int, \
    int, cmd_id_node*)                                                                             \
  X(void, dl_nodechip_lut_local_v2, nodechip_lut_local_v2, 10, int, int, int, int, int*, int, int, \
    int, int, void*)                                                                               \
  X(void, dl_nodechip_eltwise_binary_ex_forward_local, nodechip_8bit_mul_16bit_local, 10,          \
    uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, int, int, int, void*)             \
  X(void, dl_nodechip_arg_local, nodechip_arg_local, 13, uint32_t, uint32_t, uint32_t, uint32_t,   \
    int, int, int, int, int, int, int, cmd_id_node*, cmd_id_node*)                                 \
  X(void, dl_nodechip_interleave_local, nodechip_interleave_local, 9, uint32_t, uint32_t,          \
    uint32_t, uint32_t*, bool, bool, int, int, cmd_id_node*)                                       \
  X(void, dl_nodechip_interleave_fixpoint_local, nodechip_interleave_fixpoint_local, 10, uint32_t, \
    uint32_t, uint32_t, uint32_t*, bool, bool, int, int, int, cmd_id_node*)                        \
  X(void, dl_nodechip_pad_local, nodechip_pad_local, 10, int, int, int, int, int, int, int(*)[2],  \
    int, float, void*)                                                                             \
  X(void, dl_nodechip_pad_fix8b_local, nodechip_pad_fix8b_local, 10, int, int, int, int, int, int, \
    int(*)[2], int, uint8_t, void*)                                                                \
  X(void, dl_nodechip_concat_local, nodechip_concat_local_v2, 9, uint32_t*, uint32_t, int**, int,  \
    int*, int*, int, void*, void*)                                                                 \
  X(void, dl_nodechip_concat_fix8b_local, nodechip_concat_fix8b_local_v2, 9, uint32_t*, uint32_t,  \
    int**, int, int*, int*, int, void*, void*)                                                     \
  X(void, dl_nodechip_group_norm_local, nodechip_group_norm_local, 14, uint32_t, uint32_t,         \
    uint32_t, uint32_t, uint32_t, int, int, int, int, int, int, float, int, void*)                 \
  X(void, dl_nodechip_split_tf_local, nodechip_split_tf_local, 8, int, int*, int*, int, int*, int, \
    void*, void*)

// X(result, wrapper, symbol, count, parameter types...)
// nodechip_global_conv_data_split_fix8b: (n, ic, ih, iw, oc, oh, ow, groups,
// kh, kw, dh, dw, stride_h, stride_w, bias mode, 0, 0, four results); the
// fourth result is the number of parts of one lane's output channels.
// nodechip_stride_slice_fix8b: (input, output, two more addresses, scratch
// size, shape[8], dims, input and output store modes, 0, 0, begin[8],
// end[8], stride[8], 0, node); with null addresses, a size pointer and no
// node it only writes the scratch bytes it would need.
#define QYFUNC_7104_ENTRIES(X)                                                                     \
  QYFUNC_7104_GLOBAL_ENTRIES(X)                                                                    \
  QYFUNC_7104_LOCAL_ENTRIES(X)                                                                     \
  X(void, dl_general_matrix_move_gen_cmd, general_matrix_move_gen_cmd, 12, int, int, uint64_t,     \
    int, int, int, uint32_t, int, int, int, int, cmd_id_node*)                                     \
  X(int, dl_nodechip_global_conv_data_split_fix8b, nodechip_global_conv_data_split_fix8b, 21, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int*, int*,    \
    int*, int*)                                                                                    \
  X(void, dl_nodechip_memset, nodechip_memset, 10, uint64_t, int, int, int, int, int, int, int,    \
    float, cmd_id_node*)                                                                           \
  X(void, dl_nodechip_stride_slice_fix8b, nodechip_stride_slice_fix8b, 16, uint64_t, uint64_t,     \
    uint64_t, uint64_t, uint64_t*, int*, int, int, int, int, int, int*, int*, int*, int,           \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_unfold, nodechip_unfold, 10, uint64_t, int, int*, int, int, int, uint64_t,   \
    uint64_t*, uint64_t, cmd_id_node*)

// Joins three layers of calls: overrides that let a caller work through a QYFunc pointer, one
// wrapper per table row carrying the kernel's full positional signature, and an inline adapter on
// top of one such wrapper. A new kernel normally needs only a row in the global, local or general
// list, since the class body expands all of them at once. Global rows carry addresses mostly as
// uint64_t, local rows mostly as int or uint32_t offsets. A 64-bit address handed to a uint32_t
// parameter therefore narrows silently: 0x100001000 would arrive as 0x1000.
class QYFunc7104 : public QYFunc {
 public:
  // The override compiles only because the base destructor is virtual, so deleting the object
  // through a QYFunc pointer runs this body first, then destroys the members, then the base.
  // Declaring a destructor also stops the compiler from generating move operations, so a move of
  // this object falls back to a copy wherever the base and the members allow one. Pass the object
  // by pointer or reference unless a second copy is really meant.
  ~QYFunc7104() override;

  // This call and its forbid counterpart take no node and return nothing, so the setting is not
  // tied to one command stream and the earlier setting is not handed back. Code that changes it
  // for a short stretch has to know by itself which state to return to: with two nested allow and
  // forbid pairs, the inner forbid already ends the outer stretch.
  void dl_allow_atomic_cmodel_assert() override;
  void dl_forbid_atomic_cmodel_assert() override;
  // All three parameters are void pointers, unlike the cmd_id_node pointers used in most table
  // rows, so the compiler checks neither their order nor their level of indirection. Passing the
  // address of a node pointer compiles just as well as passing the node pointer. The source node
  // comes first and the two result nodes follow. This entry has no row in the tables, so a change
  // of signature is made here and in the base, not in a list.
  void dl_cmd_id_divide(void* node, void* out1, void* out2) override;
  // Keeps the argument order of the divide call, with the combined node first and the two partial
  // nodes after it. The destination is thus the first argument here, while in the divide call the
  // destinations are the last two; because everything is a void pointer, mixing up the two
  // conventions gives no compile error.
  void dl_cmd_id_merge(void* node, void* in1, void* in2) override;
  void dl_set_fw_profile(bool on, FILE* file) override;
  // Each count stands before the array it measures: in_num goes with in and out_num with out, and
  // a bare pointer carries no length, so a wrong count cannot be detected from the arguments. The
  // input descriptors and the IR are const, while the output descriptors are not, so the caller
  // must provide writable storage for out_num elements and must not assume they are unchanged
  // afterwards. The name has no row in the entry tables, which means its parameter list is kept in
  // step by hand with the base; override turns a mismatch into a compile error.
  void nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset, int in_num,
                                           const fw_fullnet_tensor_info_t* in, int out_num,
                                           fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                           uint64_t reserved_addr, uint32_t flag, void volatile** p,
                                           void volatile** q) override;
  // The value travels as a 32-bit pattern, not as a number to convert. A float argument would be
  // converted implicitly by value: passing 1.0f delivers 0x00000001, whereas the pattern of 1.0f
  // is 0x3F800000. Callers with float data must therefore copy its bits into a uint32_t first. The
  // integer 1 needs no such step, as its pattern is already 0x00000001. The address is 64 bits
  // wide like those of the global kernels, not a local offset.
  void fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node) override;
  // The fifteen integers stand in the same order as the first fifteen parameters of the matching
  // table row, which then has two zeros and four int pointers: 15 + 2 + 4 = 21, the count in that
  // row. All fifteen have the same type, so swapping for example kh and dh compiles silently. The
  // parameter results[4] is really an int pointer, so the bound is not enforced and the caller
  // must own room for four ints. The row returns int but this method returns void, so callers get
  // no status value from it.
  void global_conv_data_split_fix8b(int n, int ic, int ih, int iw, int oc, int oh, int ow,
                                    int groups, int kh, int kw, int dh, int dw, int stride_h,
                                    int stride_w, int bias_mode, int results[4]) override;

  // Expands every row in list order: global kernels, local kernels, then the five general ones. No
  // semicolon or separator is added, so QYFUNC_DEFINE_ENTRY must yield a complete declaration per
  // row. The count must equal the number of types after it; the v2 PReLU row has five int, a
  // float, an int pointer, an int and a void pointer, hence 9. A type such as int(*)[8] is one
  // macro argument, but one with a bare comma would split in two. Wrapper and symbol may differ:
  // dl_nodechip_lut names nodechip_lut_v2. The node is not last in every row:
  // dl_nodechip_arg_fix8b_v2 ends with a bool.
  QYFUNC_7104_ENTRIES(QYFUNC_DEFINE_ENTRY)

  // The float local PReLU: the v2 entry with 0 before the command buffer.
  void nodechip_prelu_forward_local(int in, int out, int slope, int offset, int channel_shared,
                                    float shared_slope, int* in_shape, void* cmd_buf) {
    // Arguments are matched by position, and the first five are all int, so a swap here would
    // compile unnoticed. A call with (0, 4096, 8192, 12288, 1, 0.25f, shape, buf) reaches the
    // entry as (0, 4096, 8192, 12288, 1, 0.25f, shape, 0, buf), which makes the nine values its
    // row declares. Both the slope offset and shared_slope are forwarded whatever channel_shared
    // holds; this method does not choose between them. The shape pointer is passed on uncopied and
    // is not const, so it must stay valid and writable during the call. Without override on this
    // method, a signature that drifts from a base method draws no error.
    dl_nodechip_prelu_forward_local_v2(in, out, slope, offset, channel_shared, shared_slope,
                                       in_shape, 0, cmd_buf);
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_7104_H_
