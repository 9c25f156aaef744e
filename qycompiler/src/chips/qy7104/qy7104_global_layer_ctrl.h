// QY7104 global-layer command generators.
#ifndef QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_

#include <cstdint>
#include <vector>

#include "cmd_id_node.h"
#include "qycompiler_core.h"

namespace qycompiler {

class NetGraph;
class Context;
struct layer_param;

// Copies an 8-bit reshaped tensor between store modes (1N, 4N) or 4N batch
// sizes in global memory; nothing when input and output share memory.
void qy7104_global_reshape_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors,
                                      const layer_param* param);

// The 8-bit 4N to 1N movement of a squeeze; nothing when input and output
// share memory.
void qy7104_global_squeeze_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors,
                                      const layer_param* param);

// Whole-tensor generators: convolution (plain, depthwise, Winograd; float,
// 8-bit, 16-bit), deconvolution, fully connected, the pooling family, and the
// element-wise, normalisation and activation kinds.
#define QY7104_WEIGHT_GLOBAL_CTRLS(X) \
  X(qy7104_global_conv_ctrl)          \
  X(qy7104_global_deconv_ctrl)        \
  X(qy7104_global_fc_ctrl)            \
  X(qy7104_global_pooling_ctrl)       \
  X(qy7104_global_roipooling_ctrl)    \
  X(qy7104_global_psroipooling_ctrl)  \
  X(qy7104_global_scale_ctrl)         \
  X(qy7104_global_batchnorm_ctrl)     \
  X(qy7104_global_eltwise_ctrl)       \
  X(qy7104_global_mulshift_ctrl)      \
  X(qy7104_global_prelu_ctrl)         \
  X(qy7104_global_relu_ctrl)          \
  X(qy7104_global_active_ctrl)        \
  X(qy7104_global_normalize_ctrl)     \
  X(qy7104_global_lrn_ctrl)
#define QY_DECLARE_PLAIN_GLOBAL_CTRL(NAME)                                     \
  void NAME(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors, \
            const std::vector<int>& out_tensors, const layer_param* param);
QY7104_WEIGHT_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// A float handed to a kernel's int parameter: truncated toward zero,
// saturated at the int range; NaN gives 0.
int qy7104_kernel_int(float value);

// TF pooling (8-bit data) and adaptive pooling (FP32) over whole tensors.
void qy7104_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx,
                                        const std::vector<int>& in_tensors,
                                        const std::vector<int>& out_tensors,
                                        const layer_param* param);

// Whole-tensor sort, unfold, reverse, channel shift and interleave of the
// generic every-chip layer classes.
#define QY7104_GENERIC_GLOBAL_CTRLS(X)             \
  X(qy7104_global_sort_ctrl, "QYNET_SORT_PER_DIM") \
  X(qy7104_global_unfold_ctrl, "QYNET_UNFOLD")     \
  X(qy7104_global_reverse_ctrl, "QYNET_REVERSE")   \
  X(qy7104_global_chshift_ctrl, "QYNET_CHSHIFT")   \
  X(qy7104_global_interleave_ctrl, "QYNET_INTERLEAVE")

#define QY_DECLARE_GLOBAL_CTRL(NAME, TYPE)                                     \
  void NAME(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors, \
            const std::vector<int>& out_tensors, const layer_param* param);
QY7104_GENERIC_GLOBAL_CTRLS(QY_DECLARE_GLOBAL_CTRL)

// The whole-tensor channel-shuffle generator.
#define QY7104_SLICE_FAMILY_GLOBAL_CTRLS(X) \
  X(qy7104_global_shufflechannel_ctrl, "QYNET_SHUFFLECHANNEL")
QY7104_SLICE_FAMILY_GLOBAL_CTRLS(QY_DECLARE_GLOBAL_CTRL)

// The serial numbers 0, 1, 2, ... of output 0; exactly one (shape) input.
void qy7104_global_sequence_gen_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors);

// Local stride-calculate: C = op(A[offset + i * a_stride], B[offset + i * b_stride])
// on n, c, h, w slices (shapes and steps of four entries).
void qy7104_stride_calculate_forward_local(DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype,
                                           DATA_TYPE_T out_dtype, const layer_param* param,
                                           uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                           uint32_t buffer_addr, int* a_shape, int* b_shape,
                                           int* out_shape, uint32_t* offset, uint32_t* a_stride,
                                           uint32_t* b_stride, void* cmd_buf);

// Local (in-group) forms reached from the generic classes' own hooks.
void qy7104_fc_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                             int weight_offset, int bias_offset, int output_offset,
                             int slope_offset, int buffer_offset, int* shape4, int weight_columns,
                             int have_bias, int active_kind, int channel_shared, float slope,
                             void* cmd_buf);
void qy7104_permute_forward_local(DATA_TYPE_T dtype, const layer_param* param, int in_offset,
                                  int out_offset, int* in_shape, int* out_shape, void* cmd_buf);
void qy7104_interleave_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                                     unsigned in0_offset, unsigned in1_offset, unsigned out_offset,
                                     unsigned* shape, void* cmd_buf);

// 8-bit tensor times a 16-bit coefficient in two 8-bit halves, shifted.
// shape_nchw: n, c, h, w.
void qy7104_eltwise_binary_ex_forward_local(uint32_t a_offset, uint32_t b_high_offset,
                                            uint32_t b_low_offset, uint32_t output_offset,
                                            uint32_t work_offset, uint32_t* shape_nchw,
                                            int a_signed, int b_signed, int rshift,
                                            void* command_buffer);
void qy7104_global_eltwise_binary_ex_ctrl(NetGraph* graph, Context* ctx,
                                          const std::vector<int>& in_tensors,
                                          const std::vector<int>& out_tensors,
                                          const layer_param* param);

// Arithmetic shift; width codes: input, shift amount, 0, output.
void qy7104_arithshift_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input0_offset,
                                     int input1_offset, int imm_offset, int output_offset,
                                     int* input0_shape, int* input1_shape, int input0_dims,
                                     int input1_dims, int depth0, int depth1, int* width_codes,
                                     int input_sign, int output_sign, void* command_buffer);
void qy7104_global_arithshift_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param);

// Bitwise AND, OR, XOR.
void qy7104_bitwise_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input0_offset,
                                  int input1_offset, int output_offset, int imm_offset,
                                  int* input0_shape, int* input1_shape, int depth0, int depth1,
                                  int dims, int dtype_code, void* command_buffer);
void qy7104_global_bitwise_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param);

// LSTM with a continuation input, GRU and PyTorch LSTM over whole
// sequences (FP32); the region-proposal and multiregion (FP32) layers.
void qy7104_global_lstm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_gru_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_pytorch_lstm_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_rpn_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_multiregion_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param);

// Local convolution of one slice; `dtype` is the output's. With the
// three-input-channel form the caller's input_shape becomes
// {n, c * kh, output height, w}.
void qy7104_conv_forward_local(
    DATA_TYPE_T dtype, const layer_param* p_layer_param, int input_local_addr,
    int weight_local_addr, uint64_t weight_global_addr, int bias_local_addr, int output_local_addr,
    int imm_buffer_local_addr, int weight_double_buffer, int weight_reload_local_addr,
    int* input_shape, int* output_shape, int pad_top, int pad_bottom, int pad_left, int pad_right,
    int bias_mode, int unused_ht_for_input_tensor, int unused_hb_for_input_tensor,
    int unused_wl_for_input_tensor, int unused_wr_for_input_tensor, int input_sign, int weight_sign,
    int bias_sign, int output_sign, void* compute_node, void* dma_node);
// Local deconvolution of one slice; ins_h and ins_w are the zeros inserted
// between input rows and columns.
void qy7104_deconv_forward_local(DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                 const layer_param* p_layer_param, int input_local_addr,
                                 int weight_local_addr, int bias_local_addr, int output_local_addr,
                                 int imm_buffer_local_addr, int* input_shape, int* output_shape,
                                 int pad_top, int pad_bottom, int pad_left, int pad_right,
                                 int ins_h, int ins_w, int has_bias, int input_sign,
                                 int weight_sign, int bias_sign, void* compute_node);

// Local max or average pooling and nearest upsampling of one slice; the
// data type is the input's.
void qy7104_pooling_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                  int input_local_addr, int output_local_addr, int* input_shape,
                                  int* output_shape, int pad_top, int pad_bottom, int pad_left,
                                  int pad_right, int input_sign, void* compute_node);
void qy7104_upsample_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int output_local_addr, int* input_shape,
                                   int* output_shape, int input_sign, void* compute_node);

// Local element-wise and normalisation forms of one slice. `depth` (1
// outside 3-D groups) is folded into n for the float forms and into c for
// the 8-bit ones; scale, PReLU and ReLU write the folded shape back into
// the caller's array.
void qy7104_batchnorm_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int coeff0_local_addr,
                                    int coeff1_local_addr, int output_local_addr,
                                    int imm_buffer_local_addr, int coeff2_local_addr,
                                    const int* shape, int depth, int sign0, int sign1, int sign2,
                                    void* compute_node);
void qy7104_scale_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                int input_local_addr, int scale_local_addr, int bias_local_addr,
                                int output_local_addr, int imm_buffer_local_addr,
                                int shift_local_addr, int* shape, int* coeff_shape, int depth,
                                int val0, int input_sign, int val2, int bias_sign,
                                void* compute_node);
void qy7104_eltwise_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                  int* input_local_addrs, int output_local_addr,
                                  int imm_buffer_local_addr, const int* shape, int input_count,
                                  int depth, int* input_signs, int* strides, uint8_t stride_flag,
                                  void* compute_node);
void qy7104_prelu_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                int input_local_addr, int output_local_addr, int slope_local_addr,
                                int imm_buffer_local_addr, int* shape, int depth,
                                void* compute_node);
void qy7104_relu_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                               int input_local_addr, int output_local_addr, int* shape, int depth,
                               int input_sign, int output_sign, void* compute_node);
void qy7104_active_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                 int input_local_addr, int output_local_addr,
                                 int imm_buffer_local_addr, const int* shape, int depth,
                                 void* compute_node);
void qy7104_mulshift_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int output_local_addr,
                                   int imm_buffer_local_addr, const int* shape, int depth,
                                   int input_sign, int output_sign, void* compute_node);
void qy7104_normalize_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int output_local_addr,
                                    int imm_buffer_local_addr, int scale_local_addr, int* shape,
                                    int input_sign, int output_sign, void* compute_node);

// Local group normalisation (FP32 only); depth is passed on unfolded.
void qy7104_groupnorm_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int weight_local_addr,
                                    int bias_local_addr, int imm_buffer_local_addr,
                                    int output_local_addr, int depth, const int* shape,
                                    void* compute_node);

void qy7104_lrn_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                              int output_offset, int buffer_offset, const int* shape,
                              int input_sign, bool count_only, void* bdc_cmd_buf,
                              void* gdma_cmd_buf);

// Whole-tensor concatenation along `concat_axis` (also of the tensor-array
// gather and concat): the 32-bit kernel for FP32 and INT32, else the 8-bit
// one with the store modes of the first input and of the output.
void qy7104_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param);

// Whole-tensor data movement: crop, nearest upsampling (plain and by mask),
// permute, the size slice (starts and sizes from inputs 1 and 2), pad, the
// cut to another tensor's shape, and the split along one axis. The 8-bit
// forms pass scratch inside the layer's global buffer where a 4N tensor
// changes its batch or its store mode.
#define QY7104_DATA_MOVE_GLOBAL_CTRLS(X) \
  X(qy7104_global_crop_ctrl)             \
  X(qy7104_global_upsample_ctrl)         \
  X(qy7104_global_upsamplemask_ctrl)     \
  X(qy7104_global_permute_ctrl)          \
  X(qy7104_global_slice_v2_ctrl)         \
  X(qy7104_global_pad_ctrl)              \
  X(qy7104_global_slicelike_ctrl)        \
  X(qy7104_global_splittf_ctrl)
QY7104_DATA_MOVE_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// Strided slice already resolved by the caller: `dims` (1 to 8) entries of
// shape, begin, end and stride, negative indices made positive; bit i of
// `shrink_axis_mask` reduces dim i to one element.
void qy7104_global_strideslice_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param,
                                    const int* shape, int dims, const int* begin, const int* end,
                                    const int* stride, int shrink_axis_mask);

// The bounds the size slice passes its kernel: the input shape and begin,
// end and stride, 8 entries each (shape 1, begin 0, end 1, stride 1 past
// the dims); *size0 (when not null) gets the batch extent taken. Returns
// the dims.
int qy7104_slice_v2_arrays(NetGraph* graph, const std::vector<int>& in_tensors,
                           const std::vector<int>& out_tensors, const layer_param* param,
                           int shape[8], int begin[8], int end[8], int stride[8], int* size0);

// Local pad of one slice: the float kernel for FP32 and INT32, the 8-bit one
// with the value's low byte.
void qy7104_pad_forward_local(DATA_TYPE_T dtype, const layer_param* param, int in_offset,
                              int out_offset, int n, int c, int h, int w, int (*paddings)[2],
                              int pad_mode, float pad_val, void* compute_node);

// Local strided slice of one slice; m1 and m2 are the layer class's begin
// and end masks.
void qy7104_stride_slice_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                                       int input_local_addr, int output_local_addr, int* shape,
                                       int dims, int* begin, int* end, int* stride, int m1, int m2,
                                       void* compute_node);

// Softmax over the axes begin_axis..end_axis (FP32 and 8-bit data), top-k
// along one axis (values and indices) and the FP32 cumulative sum.
#define QY7104_REDUCE_SELECT_GLOBAL_CTRLS(X) \
  X(qy7104_global_softmax_ctrl)              \
  X(qy7104_global_topk_ctrl)                 \
  X(qy7104_global_cumsum_ctrl)
QY7104_REDUCE_SELECT_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// Integer element-wise kinds: each operand's width and signedness go to the
// kernel as small code arrays. The stride calculation reads its operands
// with their own offsets and strides; the lookup folds its input to 4 dims.
#define QY7104_INTEGER_GLOBAL_CTRLS(X) \
  X(qy7104_global_stridecalc_ctrl)     \
  X(qy7104_global_lut_ctrl)
QY7104_INTEGER_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// Interpolation (float, or 8-bit), and the FP32-only YOLO region output,
// group normalisation, masked fill and matrix band part.
#define QY7104_RESAMPLE_MASK_GLOBAL_CTRLS(X) \
  X(qy7104_global_interp_ctrl)               \
  X(qy7104_global_yolo_ctrl)                 \
  X(qy7104_global_groupnorm_ctrl)            \
  X(qy7104_global_maskedfill_ctrl)           \
  X(qy7104_global_matrix_band_part_ctrl)
QY7104_RESAMPLE_MASK_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// Whole-tensor arg-max/min (the 8-bit form allocates its own scratch
// blocks), index select and reorg of the QY7104 classes.
void qy7104_global_arg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_index_select_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors,
                                     const layer_param* param);
void qy7104_global_reorg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param);

// Local reorganisation of one slice: the float kernel for FP32, the 8-bit
// one otherwise; is_counting is 1 while cycles are only estimated.
void qy7104_reorg_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_local_addr,
                                int output_local_addr, int buffer_local_addr, int* input_shape,
                                int* output_shape, int is_counting, void* compute_node,
                                void* dma_node);
// Local arg-max/min of one FP32 slice; a layer with one output passes its
// output address twice.
void qy7104_arg_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                              uint32_t input_local_addr, uint32_t output_local_addr,
                              uint32_t second_output_local_addr, uint32_t imm_buffer_local_addr,
                              int n, int c, int h, int w, void* compute_node, void* dma_node);

// Local concatenation of one slice; the depths (one per input, then the
// output's) are folded into n for 32-bit data and into c otherwise, in the
// caller's shapes.
void qy7104_concat_forward_local(DATA_TYPE_T dtype, int concat_axis, uint32_t* input_addrs,
                                 uint32_t output_addr, int** input_shapes, int input_count,
                                 int* concat_way_flags, int* output_shape, const int* depths,
                                 void* compute_node, void* dma_node);
// Local table lookup (FP32 or INT32 tables, read from L2 memory).
void qy7104_lut_forward_local(DATA_TYPE_T table_dtype, const layer_param* param,
                              uint32_t input_local_addr, uint32_t table_l2_addr,
                              uint32_t imm_buffer_local_addr, uint32_t output_local_addr,
                              int* shape, int dims, int input_1n, int output_8bit, int output_4n,
                              void* compute_node);

// Whole-tensor 3-D pad of FP32 or INT32 data (n, c, d, h, w).
void qy7104_global_pad3d_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param);

// Whole-tensor 3-D convolution (FP32 or 8-bit), convolution with an added
// tensor and deconvolution (FP32), and pooling (FP32 or 8-bit) over
// n, c, d, h, w tensors.
#define QY7104_VOLUME_GLOBAL_CTRLS(X) \
  X(qy7104_global_conv3d_ctrl)        \
  X(qy7104_global_conv3d_add_ctrl)    \
  X(qy7104_global_deconv3d_ctrl)      \
  X(qy7104_global_pooling3d_ctrl)
QY7104_VOLUME_GLOBAL_CTRLS(QY_DECLARE_PLAIN_GLOBAL_CTRL)

// Local 3-D forms of one slice in a 3-D layer group. The shapes are the
// slice's n, c, d, h, w; the depth pads (and, but for the deconvolution,
// the strides) come from the record, the height and width pads of the
// slice as arguments; the deconvolution takes all six slice pads.
void qy7104_conv3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                 int input_local_addr, int weight_local_addr, int bias_local_addr,
                                 int output_local_addr, int* input_shape, int* output_shape,
                                 int has_bias, int pad_top, int pad_bottom, int pad_left,
                                 int pad_right, int input_sign, int weight_sign, int bias_sign,
                                 int output_sign, cmd_id_node* compute_node);
void qy7104_deconv3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int weight_local_addr, int bias_local_addr,
                                   int output_local_addr, int* input_shape, int* output_shape,
                                   int has_bias, int p0, int p1, int p2, int p3, int p4, int p5,
                                   int input_sign, int weight_sign, int bias_sign, int output_sign,
                                   cmd_id_node* compute_node);
void qy7104_pooling3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int output_local_addr,
                                    int buffer_local_addr, int input_n, int input_c, int input_d,
                                    int input_h, int input_w, int output_d, int output_h,
                                    int output_w, int pad_top, int pad_bottom, int pad_left,
                                    int pad_right, cmd_id_node* compute_node);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_
