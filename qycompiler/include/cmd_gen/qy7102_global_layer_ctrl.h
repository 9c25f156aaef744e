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

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_
