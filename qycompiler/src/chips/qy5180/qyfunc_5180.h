// Backend binding of the QY5180 ("libbackend_5180.so", an outside library).
// Every virtual operation keeps the common behaviour; the chip computes on
// 8-bit tensors, so its kernels are the fixed-point ones.
#ifndef QYCOMPILER_QYFUNC_5180_H_
#define QYCOMPILER_QYFUNC_5180_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// X(result, wrapper, symbol, count, parameter types...)
#define QYFUNC_5180_ENTRIES(X)  \
  QYFUNC_5180_GLOBAL_ENTRIES(X) \
  QYFUNC_5180_LOCAL_ENTRIES(X)

// Global-layer kernels (whole layers in global memory).
#define QYFUNC_5180_GLOBAL_ENTRIES(X)                                                              \
  X(void, dl_nodechip_fc_fix8b_forward_parallel, nodechip_fc_fix8b_forward_parallel, 18, uint64_t, \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_pooling_fix8b_forward_parallel_with_data_split,                              \
    nodechip_pooling_fix8b_forward_parallel_with_data_split, 27, uint64_t, uint64_t, int, int,     \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_pooling_tf_fix8b_forward_parallel_with_data_split,                           \
    nodechip_pooling_tf_fix8b_forward_parallel_with_data_split, 26, uint64_t, uint64_t, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_psroipooling_fix8b_forward_with_datasplit,                                   \
    nodechip_psroipooling_fix8b_forward_with_datasplit, 16, int, uint64_t, uint64_t, uint64_t,     \
    uint64_t, int, int, int, int, int, int, int, float, int, int, cmd_id_node*)                    \
  X(void, dl_nodechip_crop_fix8b, nodechip_crop_fix8b, 6, uint64_t, uint64_t, int*, int*, int*,    \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_upsample_forward_parallel_fix8b, nodechip_upsample_forward_parallel_fix8b,   \
    9, uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)                             \
  X(void, dl_nodechip_deconv_fix8b_forward_parallel, nodechip_deconv_fix8b_forward_parallel, 28,   \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                      \
  X(void, dl_nodechip_winograd_forward_parallel_fix8b_with_data_split,                             \
    nodechip_winograd_forward_parallel_fix8b_with_data_split, 30, uint64_t, uint64_t, uint64_t,    \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, cmd_id_node*)                                          \
  X(void, dl_nodechip_eltwise_fix8b_forward_parallel, nodechip_eltwise_fix8b_forward_parallel, 16, \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int,      \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_prelu_forward_fix8b, nodechip_prelu_forward_fix8b, 15, uint64_t, uint64_t,   \
    uint64_t, float, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)               \
  X(void, dl_nodechip_permute_fix8b_forward, nodechip_permute_fix8b_forward, 8, uint64_t,          \
    uint64_t, int, int, int, int, int*, cmd_id_node*)                                              \
  X(void, dl_nodechip_normalize_fix8b_forward, nodechip_normalize_fix8b_forward, 15, uint64_t,     \
    uint64_t, uint64_t, bool, bool, int, int, int, int, float, float, int, int, int, cmd_id_node*) \
  X(void, dl_nodechip_active_forward_parallel_fix8b, nodechip_active_forward_parallel_fix8b, 10,   \
    uint64_t, uint64_t, uint64_t, int, float, float, int, int, void*, cmd_id_node*)                \
  X(void, dl_nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode,                        \
    nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode, 16, uint64_t, uint64_t,         \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)  \
  X(void, dl_nodechip_lrn_fix8b_forward_parallel, nodechip_lrn_fix8b_forward_parallel, 14,         \
    uint64_t, uint64_t, int, int, int, int, int, float, int, float, float, float, float,           \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_depthwise_fix8b_forward_parallel, nodechip_depthwise_fix8b_forward_parallel, \
    28, uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                 \
  X(void, dl_nodechip_conv_forward_parallel_fix8b_with_data_split,                                 \
    nodechip_conv_forward_parallel_fix8b_with_data_split, 37, uint64_t, uint64_t, uint64_t,        \
    uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)       \
  X(void, dl_nodechip_mulshift_fix8b_forward, nodechip_mulshift_fix8b_forward, 12, uint64_t,       \
    uint64_t, int, int, int, int, int, int, int, int, int, cmd_id_node*)                           \
  X(void, dl_nodechip_shuffle_channel_fix8b_forward, nodechip_shuffle_channel_fix8b_forward, 8,    \
    uint64_t, uint64_t, int, int, int, int, int, cmd_id_node*)                                     \
  X(void, dl_nodechip_arg_fix8b, nodechip_arg_fix8b, 13, uint64_t, uint64_t, uint64_t, uint64_t,   \
    uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)                                \
  X(void, dl_nodechip_stride_slice_fix8b, nodechip_stride_slice_fix8b, 15, uint64_t, uint64_t,     \
    uint64_t, uint64_t, uint64_t*, int*, int, int, int, int, int, int*, int*, int*, cmd_id_node*)  \
  X(void, dl_nodechip_split_tf_fix8b, nodechip_split_tf_fix8b, 13, uint64_t, uint64_t, uint64_t,   \
    uint64_t*, int*, int, int, int, int, int*, int, uint64_t*, cmd_id_node*)                       \
  X(void, dl_nodechip_reorg_forward_fix8b, nodechip_reorg_forward_fix8b, 6, uint64_t, uint64_t,    \
    int*, int*, int, cmd_id_node*)

// Local-layer kernels (one slice in local memory, under the layer's
// command handle).
#define QYFUNC_5180_LOCAL_ENTRIES(X)                                                               \
  X(void, dl_nodechip_pooling_fix8b_forward_local, nodechip_pooling_fix8b_forward_local, 27, int,  \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, void*)                                                      \
  X(void, dl_nodechip_conv_forward_local_fix8b, nodechip_conv_forward_local_fix8b, 36, int, int,   \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, bool, int, int, int, int, void*)             \
  X(void, dl_nodechip_winograd_forward_local_fix8b, nodechip_winograd_forward_local_fix8b, 29,     \
    int, int, int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, int, int, int, int, int, int, void*)                                       \
  X(void, dl_nodechip_deconv_fix8b_forward_local, nodechip_deconv_fix8b_forward_local, 24, int,    \
    int, int, int, int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int,    \
    int, int, int, int, void*)                                                                     \
  X(void, dl_nodechip_upsample_fix8b_forward_local, nodechip_upsample_fix8b_forward_local, 12,     \
    uint32_t, int, int*, int*, int, int, int, int, int, int, void*, int)                           \
  X(void, dl_nodechip_lrn_fix8b_forward_local, nodechip_lrn_fix8b_forward_local, 15, int, int,     \
    int, int*, float, int, float, float, int, int, void*, void*, int, float, float)                \
  X(void, dl_nodechip_bnscale_fix8b_forward_local, nodechip_bnscale_fix8b_forward_local, 19, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, void*)    \
  X(void, dl_nodechip_eltwise_fix8b_forward_local, nodechip_eltwise_fix8b_forward_local, 16, int*, \
    int, int, int, int, int, int, int*, int, int, int*, int*, int*, int, int, void*)               \
  X(void, dl_nodechip_prelu_forward_local_fix8b, nodechip_prelu_forward_local_fix8b, 11, int, int, \
    int, int, int, uint32_t*, int, int, int, int, void*)                                           \
  X(void, dl_nodechip_reorg_forward_fix8b_local, nodechip_reorg_forward_fix8b_local, 8, int, int,  \
    int, int*, int*, int, void*, void*)                                                            \
  X(void, dl_nodechip_permute_fix8b_forward_local, nodechip_permute_fix8b_forward_local, 5,        \
    uint32_t, int, int*, int*, void*)                                                              \
  X(void, dl_nodechip_normalize_fix8b_forward_local, nodechip_normalize_fix8b_forward_local, 13,   \
    int, int, int, int, int*, int, int, float, float, int, int, int, cmd_id_node*)                 \
  X(void, dl_nodechip_mulshift_fix8b_forward_local, nodechip_mulshift_fix8b_forward_local, 13,     \
    int, int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                      \
  X(void, dl_nodechip_stride_slice_forward_local_fix8b, nodechip_stride_slice_forward_local_fix8b, \
    10, int, int, int*, int, int, int, int*, int*, int*, cmd_id_node*)                             \
  X(void, dl_nodechip_fc_fix8b_forward_local, nodechip_fc_fix8b_forward_local, 18, int, int, int,  \
    int, int, int, int*, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)

class QYFunc5180 : public QYFunc {
 public:
  ~QYFunc5180() override;

  QYFUNC_5180_ENTRIES(QYFUNC_DEFINE_ENTRY)

  // Operations the chip does not have: each ends the process with
  // "<name> not implemented" and calls nothing in the backend.
  [[noreturn]] void nodechip_concat_fix8b(int axis, int out_dims, int in_num, uint64_t* in_addrs,
                                          uint64_t out_addr, int (*in_shapes)[8], int* out_shape,
                                          int* in_flags, cmd_id_node* node);
  [[noreturn]] void nodechip_pad_fix8b(uint64_t in, uint64_t out, bool in_flag, uint64_t in_buf,
                                       bool out_flag, uint64_t out_buf, int n, int c, int h, int w,
                                       int (*pads)[2], char pad_value, int mode, cmd_id_node* node);
  [[noreturn]] void nodechip_concat_fix8b_local(int a, int b, uint32_t* in_offsets,
                                                uint32_t out_offset, int** in_shapes,
                                                int* out_shape, void* cmd);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_5180_H_
