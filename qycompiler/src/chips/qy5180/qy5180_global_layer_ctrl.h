// QY5180 command generators: whole layers in global memory
// (qy5180_global_<op>_ctrl) and layer slices in local memory
// (qy5180_<op>_forward_local), all on the chip's 8-bit kernels.
#ifndef QYCOMPILER_CMD_GEN_QY5180_GLOBAL_LAYER_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY5180_GLOBAL_LAYER_CTRL_H_

#include <cstdint>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

// These types appear here only behind pointers and references, so forward declarations are enough.
// A source file that reads a field of layer_param or stride_slice_layer_param must include the
// header that defines them, as the local generators do with graph/qycompiler_layer_params.h.
class NetGraph;
class Context;
struct layer_param;
struct stride_slice_layer_param;

// The list takes a macro X and applies it to each generator name, so one edit here adds or removes
// a whole-layer generator wherever the list is expanded. Every entry must fit the one signature
// used below. An entry without a definition still compiles and shows up only at link time, once
// something refers to it.
#define QY5180_GLOBAL_CTRLS(X)          \
  X(qy5180_global_conv_ctrl)            \
  X(qy5180_global_deconv_ctrl)          \
  X(qy5180_global_fc_ctrl)              \
  X(qy5180_global_pooling_ctrl)         \
  X(qy5180_global_pooling_tf_ctrl)      \
  X(qy5180_global_psroipooling_ctrl)    \
  X(qy5180_global_eltwise_ctrl)         \
  X(qy5180_global_scale_ctrl)           \
  X(qy5180_global_batchnorm_ctrl)       \
  X(qy5180_global_active_ctrl)          \
  X(qy5180_global_relu_ctrl)            \
  X(qy5180_global_prelu_ctrl)           \
  X(qy5180_global_lrn_ctrl)             \
  X(qy5180_global_normalize_ctrl)       \
  X(qy5180_global_mulshift_ctrl)        \
  X(qy5180_global_concat_ctrl)          \
  X(qy5180_global_crop_ctrl)            \
  X(qy5180_global_pad_ctrl)             \
  X(qy5180_global_permute_ctrl)         \
  X(qy5180_global_reorg_ctrl)           \
  X(qy5180_global_shufflechannel_ctrl)  \
  X(qy5180_global_upsample_ctrl)        \
  X(qy5180_global_arg_ctrl)             \
  X(qy5180_global_strideslice_ctrl)     \
  X(qy5180_global_splittf_ctrl)         \
  X(qy5180_global_roipooling_ctrl)      \
  X(qy5180_global_multiregion_ctrl)     \
  X(qy5180_global_lstm_ctrl)            \
  X(qy5180_global_slice_ctrl)           \
  X(qy5180_global_interp_ctrl)          \
  X(qy5180_global_adaptivepooling_ctrl) \
  X(qy5180_global_yolo_ctrl)            \
  X(qy5180_global_topk_ctrl)            \
  X(qy5180_global_cumsum_ctrl)          \
  X(qy5180_global_softmax_ctrl)         \
  X(qy5180_global_rpn_ctrl)             \
  X(qy5180_global_slicelike_ctrl)

// The semicolon belongs to this macro because the list puts nothing but spaces between its
// entries. Without it the expanded prototypes would run together.
#define QY5180_DECLARE_GLOBAL_CTRL(NAME)                                       \
  void NAME(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors, \
            const std::vector<int>& out_tensors, const layer_param* param);
// Expands to one prototype per entry, for example void qy5180_global_conv_ctrl(NetGraph* graph,
// Context* ctx, ...). The helper macro is dropped straight afterwards, while QY5180_GLOBAL_CTRLS
// stays defined, so an including file can expand the list again with an X of its own.
QY5180_GLOBAL_CTRLS(QY5180_DECLARE_GLOBAL_CTRL)
#undef QY5180_DECLARE_GLOBAL_CTRL

// Local forms: byte offsets in local memory, slice shapes (n, c, h, w),
// slice pads (top, bottom, left, right), signs (1 signed) and the
// command-id node of the time step.
void qy5180_conv_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                               int weight_offset, int bias_offset, int output_offset,
                               int buffer_offset, int* input_shape, int* output_shape, int pad_top,
                               int pad_bottom, int pad_left, int pad_right, int bias_mode,
                               int unused_ht_for_input_tensor, int unused_hb_for_input_tensor,
                               int input_sign, int weight_sign, int bias_sign, int output_sign,
                               void* node);
// Takes no stride: insert_h and insert_w come from the caller and go to the kernel unchanged.
// There is no output sign either, and the depthwise route passes 0 in that position.
void qy5180_deconv_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                 int weight_offset, int bias_offset, int output_offset,
                                 int* input_shape, int* output_shape, int pad_top, int pad_bottom,
                                 int pad_left, int pad_right, int insert_h, int insert_w,
                                 int bias_mode, int input_sign, int weight_sign, int bias_sign,
                                 void* node);
// One input_sign describes both sides, since the generator passes it as the output sign too. A
// caller cannot ask for a change of signedness here.
void qy5180_pooling_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                  int output_offset, int* input_shape, int* output_shape,
                                  int pad_top, int pad_bottom, int pad_left, int pad_right,
                                  int input_sign, void* node);
// As with pooling, input_sign also fills the output sign position. The factor comes from the
// layer's upsample_param.size, so output_shape has to agree with it.
void qy5180_upsample_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                   int output_offset, int* input_shape, int* output_shape,
                                   int input_sign, void* node);
// The kernel does not take the arguments in this order: e goes in ahead of the layer's shift, and
// d follows f and g.
void qy5180_lrn_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                              int* shape, int d, int e, void* f, void* g);
// The six leading integers are reordered on the way to the kernel, which receives them as a, e, b,
// c, f, d. Check that order before changing a call, because all six are plain int and a swap
// compiles silently.
void qy5180_batchnorm_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b,
                                    int c, int d, int e, int f, int* shape, int g, int h, int i,
                                    void* node);
// Must keep the same order for a to i as the batch-norm form, which it calls directly.
// unused_shape and unused are there for the signature only.
void qy5180_scale_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                                int d, int e, int f, int* shape, int* unused_shape, int unused,
                                int g, int h, int i, void* node);
// shape must hold four entries, as they are unpacked one by one. The arrays a, e and f are passed
// on as pointers, not copied by the generator.
void qy5180_eltwise_forward_local(DATA_TYPE_T dtype, const layer_param* param, int* a, int b, int c,
                                  int* shape, int d, int* e, int* f, int g, void* node);
// slope arrives as float but reaches the kernel as an integer. With active_kind 2 and a non-zero
// channel_shared, a fractional value ends the compile.
void qy5180_fc_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                             int weight_offset, int bias_offset, int output_offset,
                             int slope_offset, int buffer_offset, int* shape4, int weight_columns,
                             int have_bias, int active_kind, int channel_shared, float slope,
                             int input_sign, void* cmd_buf);
// The slope value, the shared flag and the shift are read from the layer's prelu_param; only the
// offsets and the shape come from the caller.
void qy5180_prelu_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                int output_offset, int slope_offset, int* input_shape, void* node);
// param is accepted but not read, so everything the kernel needs has to be in the other arguments.
// The same holds for the permute form below.
void qy5180_reorg_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                                int* d, int* e, int f, void* g, void* h);
void qy5180_permute_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int* c,
                                  int* d, void* node);
void qy5180_normalize_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b,
                                    int c, int d, int* shape, int e, int f, void* node);
// Has no kernel behind it: a call ends the compile whatever the offsets and shape are.
void qy5180_active_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                                 int* shape, void* node);
// Serves two layer types. A QYNET_RELU runs with slope 0, and any other type is taken as a PReLU
// whose shared slope and shift are read from prelu_param.
void qy5180_relu_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                               int output_offset, int* shape, int a, int b, void* node);
void qy5180_mulshift_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                   int buffer_offset, int output_offset, int* shape, int input_sign,
                                   int output_sign, void* node);
// Declared for a uniform interface, but a call ends the compile instead of emitting a command. The
// crop and stride_calculate forms behave the same way.
void qy5180_pooling_tf_forward_local(DATA_TYPE_T dtype, const layer_param* param, unsigned a,
                                     unsigned b, int c, int* d, int* e, int f, int g, int h, int i,
                                     int j, int k, int l, int m, int o, void* node);
void qy5180_concat_forward_local(DATA_TYPE_T dtype, int a, int* b, int c, int** d, int e, int* f,
                                 void* node);
void qy5180_crop_forward_local(DATA_TYPE_T dtype, int a, int b, int* c, int* d, int e, int f, int g,
                               int h, void* node);
void qy5180_stride_calculate_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a,
                                           int b, int c, int* d, int* e, unsigned* f, void* node);
// dims must lie in 1 to 8. A height_slice above 0 makes the slice begin at row 0 of the local
// data, whatever begin the layer asks for on that axis.
void qy5180_stride_slice_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                                       int input_offset, int output_offset, int* input_shape,
                                       int dims, int height_slice, void* node);

// The begin and end of each of the `dims` (at most 8) axes of a strided
// slice over `extents`, as the kernels read them; a zero or negative stride
// ends the compile (`where`: "global" or "local", `who` names the layer).
void qy5180_slice_bounds(const stride_slice_layer_param& p, const int* extents, int dims,
                         int* begin, int* end, const char* where, const char* who);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY5180_GLOBAL_LAYER_CTRL_H_
