// QY7102 global-layer command generators.
#ifndef QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_

#include <cstdint>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

class NetGraph;
class Context;
struct layer_param;

// TF pooling and adaptive pooling over whole tensors.
void qy7102_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param);
void qy7102_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx,
                                        const std::vector<int>& in_tensors,
                                        const std::vector<int>& out_tensors,
                                        const layer_param* param);

// Whole-tensor crop, permute, reverse, channel shift and interleave of the
// generic every-chip layer classes.
#define QY7102_GENERIC_GLOBAL_CTRLS(X)                                \
  X(qy7102_global_crop_ctrl, "QYNET_CROP")                          \
  X(qy7102_global_permute_ctrl, "QYNET_PERMUTE")                    \
  X(qy7102_global_reverse_ctrl, "QYNET_REVERSE")                    \
  X(qy7102_global_chshift_ctrl, "QYNET_CHSHIFT")                    \
  X(qy7102_global_interleave_ctrl, "QYNET_INTERLEAVE")

#define QY7102_DECLARE_GLOBAL_CTRL(NAME, TYPE)                                                  \
  void NAME(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,                  \
            const std::vector<int>& out_tensors, const layer_param* param);
QY7102_GENERIC_GLOBAL_CTRLS(QY7102_DECLARE_GLOBAL_CTRL)

// Whole-tensor slice-like, stride-calculate and channel-shuffle generators.
#define QY7102_SLICE_FAMILY_GLOBAL_CTRLS(X)            \
  X(qy7102_global_slicelike_ctrl, "QYNET_SLICELIKE")   \
  X(qy7102_global_stridecalc_ctrl, "QYNET_STRIDECALC") \
  X(qy7102_global_shufflechannel_ctrl, "QYNET_SHUFFLECHANNEL")
QY7102_SLICE_FAMILY_GLOBAL_CTRLS(QY7102_DECLARE_GLOBAL_CTRL)

// Local stride-calculate of an FP32 operand A (n, c, h, w shapes and steps).
void qy7102_stride_calculate_forward_local(DATA_TYPE_T a_dtype, const layer_param* param,
                                           uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                           int* a_shape, int* out_shape, uint32_t* a_stride,
                                           void* cmd_buf);

void qy7102_crop_forward_local(int in_offset, int out_offset, int* in_shape, int* out_shape,
                               int off_n, int off_c, int off_h, int off_w, void* cmd_buf);
// Generators of the normalisation, selection and recurrent classes.
#define QY7102_NORM_SELECT_GLOBAL_CTRLS(X)     \
  X(qy7102_global_lrn_ctrl, "QYNET_LRN")       \
  X(qy7102_global_cumsum_ctrl, "QYNET_CUMSUM") \
  X(qy7102_global_lstm_ctrl, "QYNET_LSTM")
QY7102_NORM_SELECT_GLOBAL_CTRLS(QY7102_DECLARE_GLOBAL_CTRL)
// Region-of-interest pooling of the chip classes.
#define QY7102_ROI_GLOBAL_CTRLS(X)                     \
  X(qy7102_global_roipooling_ctrl, "QYNET_ROIPOOLING") \
  X(qy7102_global_psroipooling_ctrl, "QYNET_PSROIPOOLING")
QY7102_ROI_GLOBAL_CTRLS(QY7102_DECLARE_GLOBAL_CTRL)

void qy7102_lrn_forward_local(const layer_param* param, int input_offset, int output_offset,
                              int buffer_offset, const int* shape, bool count_only,
                              void* bdc_cmd_buf, void* gdma_cmd_buf);

// Whole-tensor concatenation along `concat_axis` (also of the tensor-array
// gather and concat); the QY7102 computes in FP32 only.
void qy7102_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param);

// Generators of the QY7102 layer classes; each makes one kernel call.
#define QY7102_LAYER_GLOBAL_CTRLS(X)                       \
  X(qy7102_global_conv_ctrl, "QYNET_CONV")                 \
  X(qy7102_global_deconv_ctrl, "QYNET_DECONV")             \
  X(qy7102_global_fc_ctrl, "QYNET_FC")                     \
  X(qy7102_global_pooling_ctrl, "QYNET_POOL")              \
  X(qy7102_global_eltwise_ctrl, "QYNET_ELTWISE")           \
  X(qy7102_global_arg_ctrl, "QYNET_ARG")                   \
  X(qy7102_global_yolo_ctrl, "QYNET_YOLO")                 \
  X(qy7102_global_softmax_ctrl, "QYNET_SOFTMAX")           \
  X(qy7102_global_scale_ctrl, "QYNET_SCALE")               \
  X(qy7102_global_batchnorm_ctrl, "QYNET_BATCHNORM")       \
  X(qy7102_global_pad_ctrl, "QYNET_PAD")                   \
  X(qy7102_global_interp_ctrl, "QYNET_INTERP")             \
  X(qy7102_global_slice_ctrl, "QYNET_SLICE")               \
  X(qy7102_global_splittf_ctrl, "QYNET_SPLIT_TF")          \
  X(qy7102_global_active_ctrl, "QYNET_ACTIVE")             \
  X(qy7102_global_sigmoid_ctrl, "QYNET_ACTIVE")            \
  X(qy7102_global_relu_ctrl, "QYNET_RELU")                 \
  X(qy7102_prelu_forward_ctrl, "QYNET_PRELU")              \
  X(qy7102_global_normalize_ctrl, "QYNET_NORMALIZE")       \
  X(qy7102_global_reorg_ctrl, "QYNET_REORG")               \
  X(qy7102_global_upsample_ctrl, "QYNET_UPSAMPLE")         \
  X(qy7102_global_upsamplemask_ctrl, "QYNET_UPSAMPLEMASK") \
  X(qy7102_global_topk_ctrl, "QYNET_TOPK")
QY7102_LAYER_GLOBAL_CTRLS(QY7102_DECLARE_GLOBAL_CTRL)

// The strided slice with the begins, ends and strides its caller worked out.
void qy7102_global_strideslice_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param,
                                    int* shape, int dims, int* begin, int* end, int* stride);

// Local forms: one slice in local memory, offsets and shapes from the
// layer classes, the layer's parameters from its record.
void qy7102_conv_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int a5,
                               int a6, int a7, int a8, bool a9, int a10, int* a11, int* a12,
                               int* a13, int a14, int a15, int a16, int a17, int a18, void* buffer);
void qy7102_deconv_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                 int* a6, int a7, int a8, int a9, int a10, int a11, int a12,
                                 int a13, void* buffer);
void qy7102_pooling_forward_local(const layer_param* param, uint32_t a1, int a2, int* a3, int* a4,
                                  int a5, int a6, int a7, int a8, void* buffer);
void qy7102_pooling_tf_forward_local(DATA_TYPE_T dtype, const layer_param* param, uint32_t a1,
                                     uint32_t a2, int a3, int* a4, int* a5, int a6, int a7, int a8,
                                     int a9, int a10, int a11, int a12, int a13, int a14,
                                     void* buffer);
void qy7102_upsample_forward_local(const layer_param* param, uint32_t a1, int a2, int* a3,
                                   void* buffer);
void qy7102_batchnorm_forward_local(const layer_param* param, int a1, int a2, int a3, int a4,
                                    int a5, int a6, int* a7, int* a8, int a9, int a10,
                                    void* buffer);
void qy7102_scale_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                int* a6, int a7, void* buffer);
void qy7102_eltwise_forward_local(const layer_param* param, int* a1, int a2, int* a3, int a4,
                                  void* buffer);
void qy7102_prelu_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                void* buffer);
void qy7102_reorg_forward_local(const layer_param* param, int a1, int a2, int a3, int* a4, int* a5,
                                int a6, void* buffer, void* buffer2);
void qy7102_normalize_forward_local(const layer_param* param, uint32_t a1, int a2, int a3, int a4,
                                    int* a5, void* buffer);
void qy7102_active_forward_local(const layer_param* param, int a1, int a2, int* a3, void* buffer);
void qy7102_relu_forward_local(const layer_param* param, int a1, int a2, int* a3, void* buffer);
void qy7102_concat_forward_local(int a0, uint32_t* a1, int a2, int** a3, int a4, int* a5, int* a6,
                                 void* buffer, void* buffer2);
// The input must have 4 dims.
void qy7102_stride_slice_forward_local(const layer_param* param, int a1, int a2, int* a3,
                                       int input_dim, int* a5, int* a6, int* a7, void* buffer);
// Not available on the QY7102: these end the compile.
void qy7102_fc_forward_local();
void qy7102_permute_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a1, int a2,
                                  int* a3, int* a4, void* buffer);
void qy7102_mulshift_forward_local(const char* layer_name);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_
