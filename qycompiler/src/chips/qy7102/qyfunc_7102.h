// Backend binding of the QY7102 ("libbackend_7102.so", an outside library
// with the older argument lists).
#ifndef QYCOMPILER_QYFUNC_7102_H_
#define QYCOMPILER_QYFUNC_7102_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// Called when an issued command completes: (int, context).
typedef void (*qyfunc_issue_callback)(int, void*);

// X(result, wrapper, symbol, count, parameter types...). The global kernels
// take a leading int and the local ones a trailing int that every caller
// gives as 0; the rows of the *_SHORT lists also get an overload without it.
#define QYFUNC_7102_ENTRIES(X)                                                                  \
  X(void, dl_nodechip_memset, nodechip_memset, 10, uint64_t, int, int, int, int, int, int, int, \
    float, cmd_id_node*)                                                                        \
  QYFUNC_7102_GLOBAL_ENTRIES(X)                                                                 \
  QYFUNC_7102_GLOBAL_SHORT_ENTRIES(X)                                                           \
  QYFUNC_7102_LOCAL_ENTRIES(X)                                                                  \
  QYFUNC_7102_LOCAL_SHORT_ENTRIES(X)                                                            \
  QYFUNC_7102_COMMAND_ENTRIES(X)

// Global-layer kernels (whole layers in global memory).
#define QYFUNC_7102_GLOBAL_ENTRIES(X)                                                              \
  X(void, dl_nodechip_crop, nodechip_crop, 15, int, int, int, uint64_t, int, int, int, int, int,   \
    int, int, int, uint64_t, int, cmd_id_node*)                                                    \
  X(void, dl_nodechip_normalize_forward_new, nodechip_normalize_forward_new, 15, int, int,         \
    uint64_t, int, int, int, float, float, int, int, float, bool, uint64_t, uint64_t,              \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_lrn_forward_parallel, nodechip_lrn_forward_parallel, 12, int, uint64_t,      \
    uint64_t, int, int, int, int, float, int, float, float, cmd_id_node*)                          \
  X(void, dl_nodechip_prelu_forward, nodechip_prelu_forward, 11, int, uint64_t, uint64_t,          \
    uint64_t, float, int, int, int, int, int, cmd_id_node*)                                        \
  X(void, dl_nodechip_active_forward, nodechip_active_forward, 8, int, uint64_t, uint64_t, int,    \
    int, int, float, cmd_id_node*)                                                                 \
  X(void, dl_nodechip_reverse_forward_v2, nodechip_reverse_forward_v2, 6, uint64_t, uint64_t,      \
    const int*, int, int, cmd_id_node*)                                                            \
  X(void, dl_nodechip_roi_pooling_forward, nodechip_roi_pooling_forward, 14, int, uint64_t,        \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, float, cmd_id_node*)          \
  X(void, dl_nodechip_psroipooling_forward_with_datasplit,                                         \
    nodechip_psroipooling_forward_with_datasplit, 14, int, uint64_t, uint64_t, uint64_t, uint64_t, \
    int, int, int, int, int, int, int, float, cmd_id_node*)                                        \
  X(void, dl_nodechip_adaptive_pooling_forward, nodechip_adaptive_pooling_forward, 10, int,        \
    uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)                                \
  X(void, dl_nodechip_stride_calculate_forward, nodechip_stride_calculate_forward, 31, int,        \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, uint32_t, uint32_t, float, float, uint32_t, uint32_t, uint32_t,       \
    uint32_t, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_channel_shift, nodechip_channel_shift, 10, int, uint64_t, uint64_t, int,     \
    int, int, int, uint32_t, uint32_t, cmd_id_node*)                                               \
  X(void, dl_nodechip_interleave, nodechip_interleave, 11, int, uint64_t, uint64_t, uint64_t, int, \
    int, int, int, int, int, cmd_id_node*)

#define QYFUNC_7102_GLOBAL_SHORT_ENTRIES(X)                                                        \
  X(void, dl_nodechip_fc_forward_parallel, nodechip_fc_forward_parallel, 18, int, uint64_t,        \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, float,    \
    int, cmd_id_node*)                                                                             \
  X(void, dl_nodechip_softmax_forward_parallel, nodechip_softmax_forward_parallel, 9, int,         \
    uint64_t, uint64_t, int, int, int, int, bool, cmd_id_node*)                                    \
  X(void, dl_nodechip_depthwise_forward_parallel, nodechip_depthwise_forward_parallel, 30, int,    \
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, int*, int,     \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,      \
    cmd_id_node*)                                                                                  \
  X(void, dl_nodechip_conv_forward_par_with_splitting, nodechip_conv_forward_par_with_splitting,   \
    34, int, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, int,  \
    int, int, int, int, int, int*, int, int, int, int, int, int, int, int, int, int, int, int,     \
    int, float, int, int, int, cmd_id_node*)                                                       \
  X(void, dl_nodechip_shuffle_channel_forward, nodechip_shuffle_channel_forward, 9, int, uint64_t, \
    uint64_t, int, int, int, int, int, cmd_id_node*)                                               \
  X(void, dl_nodechip_upsample_forward_parallel_with_datasplit,                                    \
    nodechip_upsample_forward_parallel_with_datasplit, 9, int, uint64_t, uint64_t, int, int, int,  \
    int, int, cmd_id_node*)                                                                        \
  X(void, dl_nodechip_interp_forward_parallel, nodechip_interp_forward_parallel, 15, int,          \
    uint64_t, uint64_t, int, int, int, int, int, int, int, int, bool, bool, int, cmd_id_node*)     \
  X(void, dl_nodechip_sigmoid_forward_parallel, nodechip_sigmoid_forward_parallel, 6, int,         \
    uint64_t, uint64_t, int, int, cmd_id_node*)                                                    \
  X(void, dl_nodechip_relu_forward_parallel, nodechip_relu_forward_parallel, 7, int, uint64_t,     \
    uint64_t, float, float, uint64_t, cmd_id_node*)                                                \
  X(void, dl_nodechip_permute_forward, nodechip_permute_forward, 9, int, uint64_t, uint64_t, int,  \
    int, int, int, int*, cmd_id_node*)                                                             \
  X(void, dl_nodechip_batchnorm_inference_qyc, nodechip_batchnorm_inference_qyc, 20, int,          \
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int,      \
    int*, float, float, int, int, int, float, cmd_id_node*)                                        \
  X(void, dl_nodechip_scale_inference_qyc, nodechip_scale_inference_qyc, 15, int, uint64_t,        \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, float, cmd_id_node*)     \
  X(void, dl_nodechip_eltwise_inference_qyc, nodechip_eltwise_inference_qyc, 14, int, uint64_t*,   \
    uint64_t, int, int*, int, int, int, int, float*, int, int, float, cmd_id_node*)                \
  X(void, dl_nodechip_lstm_forward_parallel, nodechip_lstm_forward_parallel, 22, int, uint64_t,    \
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,      \
    uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, cmd_id_node*)            \
  X(void, dl_nodechip_pooling_forward_parallel_inference,                                          \
    nodechip_pooling_forward_parallel_inference, 25, int, uint64_t, uint64_t, uint64_t, uint64_t,  \
    int, int, int, int, int, int, int, int, int, int, int, int, int, float, int, int, int, int,    \
    int, cmd_id_node*)                                                                             \
  X(void, dl_nodechip_arg, nodechip_arg, 11, int, uint64_t, uint64_t, uint64_t, int, int, int,     \
    int, int, int, cmd_id_node*)                                                                   \
  X(void, dl_nodechip_upsamplemask_forward_inference, nodechip_upsamplemask_forward_inference, 13, \
    int, uint64_t, uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, cmd_id_node*)  \
  X(void, dl_nodechip_deconv_forward_qyc, nodechip_deconv_forward_qyc, 28, int, uint64_t,          \
    uint64_t, uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, int, int, int, int, int, int, int, cmd_id_node*)                                     \
  X(void, dl_nodechip_yolo, nodechip_yolo, 13, int, uint64_t, uint64_t, int, int, int, int, int,   \
    int, int, int, int, cmd_id_node*)                                                              \
  X(void, dl_nodechip_concat, nodechip_concat_md, 10, int, int, int, int, uint64_t*, uint64_t,     \
    int(*)[8], int*, int*, cmd_id_node*)                                                           \
  X(void, dl_nodechip_pad, nodechip_pad, 11, int, uint64_t, uint64_t, int, int, int, int,          \
    int(*)[2], float, int, void*)

// Global kernels whose entry gets 0 as the leading int whatever is given.
#define QYFUNC_7102_ZERO_LEAD_ENTRIES(X)                                                         \
  X(void, dl_nodechip_pooling_tf_forward_parallel_with_datasplit,                                \
    nodechip_pooling_tf_forward_parallel_with_datasplit, 17, int, uint64_t, uint64_t, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, cmd_id_node*)                         \
  X(void, dl_nodechip_stride_slice, nodechip_stride_slice_md, 12, int, uint64_t, uint64_t,       \
    uint64_t, int*, int, int, int, int*, int*, int*, cmd_id_node*)                               \
  X(void, dl_nodechip_topk, nodechip_topk, 11, int, uint64_t, uint64_t, uint64_t, int, int, int, \
    int, int, int, cmd_id_node*)                                                                 \
  X(void, dl_nodechip_split_tf, nodechip_split_tf_md, 9, int, cmd_id_node*, uint64_t, int, int*, \
    int, int*, int, uint64_t*)                                                                   \
  X(void, dl_nodechip_cumsum, nodechip_cumsum, 9, int, uint64_t, uint64_t, int, int, int, int,   \
    int, cmd_id_node*)

// Local-layer kernels (one slice in local memory, under the layer's
// command handle).
#define QYFUNC_7102_LOCAL_ENTRIES(X)                                                               \
  X(void, dl_nodechip_active_forward_local, nodechip_active_forward_local, 10, uint32_t, uint32_t, \
    int, int, int, int, int, int, float, cmd_id_node*)                                             \
  X(void, dl_nodechip_stride_slice_local, nodechip_stride_slice_local, 9, uint32_t, uint32_t,      \
    int*, int, int, int*, int*, int*, cmd_id_node*)                                                \
  X(void, dl_nodechip_concat_local, nodechip_concat_local_v2, 9, uint32_t*, uint32_t, int**, int,  \
    int*, int*, int, void*, void*)

#define QYFUNC_7102_LOCAL_SHORT_ENTRIES(X)                                                         \
  X(void, dl_nodechip_conv_forward_local, nodechip_conv_forward_local, 33, int, int, int, int,     \
    int, int, int, int, bool, int, int*, int*, int*, int, int, int, int, int, int, int, int, int,  \
    int, int, int, int, int, int, int, int, float, void*, int)                                     \
  X(void, dl_nodechip_pooling_forward_local, nodechip_pooling_forward_local, 16, uint32_t, int,    \
    int*, int*, int, int, int, int, int, int, int, int, int, int, void*, int)                      \
  X(void, dl_nodechip_lrn_forward_local, nodechip_lrn_forward_local, 12, int, int, int, int*,      \
    float, int, float, float, int, void*, void*, int)                                              \
  X(void, dl_nodechip_batchnorm_layer_local, nodechip_batchnorm_layer_local, 19, int, int, int,    \
    int, int, int, int, int, int, int, int*, float, float, int, float, int, int, void*, int)       \
  X(void, dl_nodechip_scale_forward_local, nodechip_scale_forward_local, 13, int, int, int, int,   \
    int*, int*, int, int, float, int, int, void*, int)                                             \
  X(void, dl_nodechip_eltwise_forward_local, nodechip_eltwise_forward_local, 12, int*, int, int,   \
    int, int, int, int, float*, int, int, void*, int)                                              \
  X(void, dl_nodechip_prelu_forward_local, nodechip_prelu_forward_local_v2, 9, int, int, int, int, \
    int, float, int*, void*, int)                                                                  \
  X(void, dl_nodechip_relu_forward_local, nodechip_relu_forward_local, 6, int, int, int*, float,   \
    void*, int)                                                                                    \
  X(void, dl_nodechip_reorg_forward_local, nodechip_reorg_forward_local, 9, int, int, int, int*,   \
    int*, int, void*, void*, int)                                                                  \
  X(void, dl_nodechip_normalize_forward_local, nodechip_normalize_forward_local, 13, uint32_t,     \
    int, int, int, int*, bool, bool, float, float, int, float, void*, int)                         \
  X(void, dl_nodechip_deconv_forward_local, nodechip_deconv_forward_local, 23, int, int, int, int, \
    int*, int*, int, int, int, int, int, int, int, int, int, int, int, int, int, int, float,       \
    void*, int)                                                                                    \
  X(void, dl_nodechip_upsample_forward_local, nodechip_upsample_forward_local, 6, uint32_t, int,   \
    int*, int, void*, int)                                                                         \
  X(void, dl_nodechip_crop_forward_local, nodechip_crop_forward_local, 10, int, int, int*, int*,   \
    int, int, int, int, void*, int)                                                                \
  X(void, dl_nodechip_stride_calculate_forward_local, nodechip_stride_calculate_forward_local, 18, \
    int, int, int, int*, int*, int, int, int, int, int, int, uint32_t, uint32_t, float, float,     \
    uint32_t*, void*, int)

// Local kernels whose entry gets 0 as the trailing int whatever is given.
#define QYFUNC_7102_ZERO_TRAIL_ENTRIES(X)                                                        \
  X(void, dl_nodechip_pooling_tf_forward_local, nodechip_pooling_tf_forward_local, 16, uint32_t, \
    uint32_t, int, int*, int*, int, int, int, int, int, int, int, int, int, void*, int)

// A GDMA command: fetched for an engine, filled by one of the three move
// encoders (which get the descriptor and the generator's node), issued. The
// QY7102 backend's move encoders have lists of their own, so these rows hide
// the common move wrappers of QYFunc in this class.
#define QYFUNC_7102_COMMAND_ENTRIES(X)                                                             \
  X(void*, dl_get_command, get_command, 1, ENGINE_ID)                                              \
  X(void, dl_qycompiler_issue_command, qycompiler_issue_command, 5, int, qyfunc_issue_callback,    \
    void*, ENGINE_ID, void*)                                                                       \
  X(void, dl_tensor_compact_move_gen_cmd, tensor_compact_move_gen_cmd, 11, int, uint64_t, int,     \
    int, int, int, int, int, void*, int, cmd_id_node*)                                             \
  X(void, dl_tensor_stride_move_gen_cmd, tensor_stride_move_gen_cmd, 18, int, uint64_t, int, int,  \
    int, int, int, int, int, int, int, int, int, int, int, int, void*, cmd_id_node*)               \
  X(void, dl_tensor_general_move_gen_cmd, tensor_general_move_gen_cmd, 25, int, int, uint64_t,     \
    int, int, int, int, int, int, uint64_t, int, int, int, int, int, int, int, int, int, int, int, \
    int, int, void*, cmd_id_node*)

class QYFunc7102 : public QYFunc {
 public:
  ~QYFunc7102() override;

  void cmodel_init(uint64_t size) override;
  void cmodel_deinit() override;
  void dl_allow_atomic_cmodel_assert() override;
  void dl_forbid_atomic_cmodel_assert() override;
  void dl_cmd_id_divide(void* node, void* out1, void* out2) override;
  void dl_cmd_id_merge(void* node, void* in1, void* in2) override;
  void dl_set_fw_profile(bool on, FILE* file) override;
  void nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset, int in_num,
                                           const fw_fullnet_tensor_info_t* in, int out_num,
                                           fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                           uint64_t reserved_addr, uint32_t flag, void volatile** p,
                                           void volatile** q) override;
  void fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node) override;

  QYFUNC_7102_ENTRIES(QYFUNC_DEFINE_ENTRY)
  QYFUNC_7102_GLOBAL_SHORT_ENTRIES(QYFUNC_DEFINE_SHORT_LEAD)
  QYFUNC_7102_LOCAL_SHORT_ENTRIES(QYFUNC_DEFINE_SHORT_TRAIL)
  QYFUNC_7102_ZERO_LEAD_ENTRIES(QYFUNC_DEFINE_ZERO_LEAD_ENTRY)
  QYFUNC_7102_ZERO_TRAIL_ENTRIES(QYFUNC_DEFINE_ZERO_TRAIL_ENTRY)

  // The backend takes the input and output addresses as 32-bit ints: their
  // low bits, which are the offsets from the start of global memory only
  // below 4 GiB beyond it. A farther address ends the process.
  void dl_nodechip_reorg_forward(int lead, uint64_t in, uint64_t out, int* in_shape, int* out_shape,
                                 int zero, cmd_id_node* node);

  // Issues a filled GDMA command with the backend's "atomic_global_dma" as
  // its callback, resolved once per bound library.
  void qycompiler_issue_atomic_global_dma(int a, void* command, ENGINE_ID engine, void* context);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_7102_H_
