// Record builders of the shape-tensor layers (shapes as small INT32 tensors
// that layers read and transform at run time), the detection layers, the
// host-CPU and plug-in TPU layers and the output layer. Name-only entries
// bind to existing tensors; shape inference fills in the rest.
#ifndef QYCOMPILER_NET_INTERFACE_SHAPE_H_
#define QYCOMPILER_NET_INTERFACE_SHAPE_H_

#include <string>
#include <vector>

#include "qycompiler_net_interface.h"

namespace qycompiler {

// ---- shape tensors

// A coefficient input has a known rank: a constant scalar shape tensor.
void qycompiler_net_inf_rank(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                             const char* out, qycompiler_net* net);
// The shape, dims and dtype describe in alone, and the shape array must hold dims entries.
// shape_name and out are name-only, so the new shape comes from the contents of a tensor, not from
// an argument.
void qycompiler_net_inf_shape_assign(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                     const char* shape_name, const char* out, qycompiler_net* net);
// in_names must hold in_num entries, because the pointer carries no length. No shape or data type
// is passed for any operand.
void qycompiler_net_inf_shape_addn(const char* const* in_names, int in_num, const char* out,
                                   qycompiler_net* net);
// order must hold order_num entries. It is a plain array and not a tensor name, so the permutation
// is fixed when the record is built, even though the values being reordered are not.
void qycompiler_net_inf_shape_reorder(const char* in, const int* order, int order_num,
                                      const char* out, qycompiler_net* net);
// Both operands are tensor names. For an operation that does not commute, such as a subtraction,
// exchanging in0 and in1 still compiles but gives a different record. binary_op is a plain int, so
// the compiler checks no enum type here.
void qycompiler_net_inf_shape_op(const char* in0, const char* in1, int binary_op, const char* out,
                                 qycompiler_net* net);
// in_num counts the entries of in_names and axis follows it directly. Both are int, so packing 3
// tensors on axis 0 is passed as 3, 0 and the reverse order would compile too.
void qycompiler_net_inf_shape_pack(const char* const* in_names, int in_num, int axis,
                                   const char* out, qycompiler_net* net);
// The step comes before the end: start, delta, limit. For a range from 2 up to 10 in steps of 3,
// pass the names of the tensors holding 2, 3 and 10 in that order. All three are strings, so the
// compiler cannot catch a start, limit, delta call.
void qycompiler_net_inf_shape_range(const char* start, const char* delta, const char* limit,
                                    const char* out, qycompiler_net* net);
// tile_coeff must hold num entries. The repeat counts are build-time constants, unlike the bounds
// of a range, which are read from tensors.
void qycompiler_net_inf_shape_tile(const char* in, const int* tile_coeff, int num, const char* out,
                                   qycompiler_net* net);
// Takes a single axis, so reversing several axes needs one record per axis, chained through the
// out names.
void qycompiler_net_inf_shape_reverse(const char* in, int axis, const char* out,
                                      qycompiler_net* net);
// axis is the position and ndims the number of dimensions, in that order. Both are int, so 1, 2
// and 2, 1 are equally valid calls with different meanings.
void qycompiler_net_inf_shape_expand_ndims(const char* in, int axis, int ndims, const char* out,
                                           qycompiler_net* net);
// dtype is the type of out. The type of in is not an argument, since in is bound by name to a
// tensor that already has one.
void qycompiler_net_inf_shape_cast(const char* in, const char* out, DATA_TYPE_T dtype,
                                   qycompiler_net* net);
// Unlike shape_assign, in is also name-only here, so it must name a tensor the net already knows;
// there is no shape or dtype argument to describe a new one.
void qycompiler_net_inf_shape_reshape(const char* in, const char* shape_name, const char* out,
                                      qycompiler_net* net);
// axis_list must hold axis_num entries, so several axes can be reduced by one record. scale comes
// after net and has no default, so each caller has to pass it whatever reduce_method is.
void qycompiler_net_inf_shape_reduce(const char* in, const int* axis_list, int axis_num,
                                     int keep_dims, int reduce_method, const char* out,
                                     qycompiler_net* net, float scale);
// out comes before method here, while the binary and reduce builders take their operation code
// before out.
void qycompiler_net_inf_shape_active(const char* in, const char* out, int method,
                                     qycompiler_net* net);
// shape, dims and dtype belong to in. The crop itself is given only by the name crop_name, so its
// extent can differ between runs while the record stays the same.
void qycompiler_net_inf_ref_crop(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                 const char* crop_name, const char* out, qycompiler_net* net);
// The pad amounts come from the tensor pad_name, but pad_mode and pad_value are fixed in the
// record. pad_value is a float whatever dtype in has. Keep the mode before the value: C++ converts
// silently between them, so a value of 0.5 passed as pad_mode would become 0.
void qycompiler_net_inf_ref_pad(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                const char* pad_name, int pad_mode, float pad_value,
                                const char* out, qycompiler_net* net);
// type_len bytes of *value (at most 4) are the fill element.
void qycompiler_net_inf_constant_fill(const char* shape_name, const char* out, const void* value,
                                      int type_len, DATA_TYPE_T dtype, qycompiler_net* net);
// A SPLIT_TF whose part sizes come from the size tensor.
void qycompiler_net_inf_split_dyn(const char* in, const char* size_name,
                                  const char* const* out_names, int out_num, int axis,
                                  qycompiler_net* net);

// ---- detection

void qycompiler_net_inf_priorbox(const std::vector<int>& in_shape,
                                 const std::vector<int>& out_shape, const std::string& in_name,
                                 const std::string& out_name, const void* out_data,
                                 qycompiler_net* net, DATA_TYPE_T in_dtype, DATA_TYPE_T out_dtype,
                                 int min_num, const float* min_sizes, int max_num,
                                 const float* max_sizes, int ar_num, const float* aspect_ratios,
                                 int flip, int clip, int var_num, const float* variance, int img_h,
                                 int img_w, float step_h, float step_w, float offset);
// The argument order differs from qycompiler_net_inf_priorbox. Each array comes before its count,
// and width comes before height in img_w, img_h and step_w, step_h. For an image 300 high and 500
// wide, pass 500, 300 here but 300, 500 there. The arrays are non-const pointers, so const tables
// cannot be passed directly. dim is paired with the flag has_dim.
void qycompiler_net_inf_priorbox_cpu(
    const std::vector<int>& in_shape, const std::vector<int>& out_shape, const std::string& in_name,
    const std::string& out_name, const void* out_data, float* min_sizes, int min_num,
    float* max_sizes, int max_num, float* aspect_ratios, int ar_num, float* variance, int var_num,
    int num_priors, int img_w, int img_h, float step_w, float step_h, float offset, float thTop,
    int bottom_0_width, int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim,
    bool has_dim, bool flip, bool clip, qycompiler_net* net, DATA_TYPE_T in_dtype,
    DATA_TYPE_T out_dtype);
// Takes the shape and name of two inputs; from out_name on, the arguments are in the same order as
// in qycompiler_net_inf_priorbox_cpu. There is one in_dtype for both inputs, so they cannot be
// given different types through this call.
void qycompiler_net_inf_priorbox_cpu_v2(
    const std::vector<int>& in0_shape, const std::vector<int>& in1_shape,
    const std::vector<int>& out_shape, const std::string& in0_name, const std::string& in1_name,
    const std::string& out_name, const void* out_data, float* min_sizes, int min_num,
    float* max_sizes, int max_num, float* aspect_ratios, int ar_num, float* variance, int var_num,
    int num_priors, int img_w, int img_h, float step_w, float step_h, float offset, float thTop,
    int bottom_0_width, int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim,
    bool has_dim, bool flip, bool clip, qycompiler_net* net, DATA_TYPE_T in_dtype,
    DATA_TYPE_T out_dtype);
// At most 4 inputs; activate_parm holds exactly four values.
void qycompiler_net_inf_multiregion(const std::vector<std::vector<int>>& in_shapes,
                                    std::vector<int>& out_shape,
                                    const std::vector<std::string>& in_names,
                                    const std::string& out_name, int input_num, int classes,
                                    int coords, int nums, const int* activate_parm,
                                    qycompiler_net* net, DATA_TYPE_T in_dtype,
                                    DATA_TYPE_T out_dtype);
// out_shape is a non-const reference, so the caller must pass a named vector, not a temporary, and
// should not count on it being unchanged afterwards. Unlike the multiregion builder, no data type
// is passed.
void qycompiler_net_inf_yolo(const std::vector<int>& in_shape, std::vector<int>& out_shape,
                             const std::string& in_name, const std::string& out_name, int n,
                             int classes, int coords, int background, int softmax,
                             qycompiler_net* net);
// Inputs go in the order location, confidence, prior, each as a shape followed by its name. The
// three pairs have identical types, so only position tells them apart. keep_top_k and top_k are
// separate limits, one before the thresholds and one after eta.
void qycompiler_net_inf_ssd_detect_out(
    const std::vector<int>& loc_shape, const std::string& loc_name,
    const std::vector<int>& conf_shape, const std::string& conf_name,
    const std::vector<int>& prior_shape, const std::string& prior_name,
    const std::vector<int>& out_shape, const std::string& out_name, int num_classes,
    bool share_location, int background_label_id, int code_type, bool variance_encoded_in_target,
    int keep_top_k, float confidence_threshold, float nms_threshold, float eta, int top_k,
    qycompiler_net* net);
// Copies 18 bias, 3 anchor-scale and 9 mask values.
void qycompiler_net_inf_yolov3_detect_out(
    const std::vector<int>& in0_shape, const std::string& in0_name,
    const std::vector<int>& in1_shape, const std::string& in1_name,
    const std::vector<int>& in2_shape, const std::string& in2_name,
    const std::vector<int>& out_shape, const std::string& out_name, int num_classes, int num_boxes,
    int mask_group_size, int keep_top_k, float confidence_threshold, float nms_threshold,
    float* bias, float* anchor_scale, float* mask, qycompiler_net* net);
// mask_group_size * input_num * 2 bias values (at most 18), input_num anchor
// scales (at most 3), input_num * mask_group_size mask values (at most 9).
void qycompiler_net_inf_yolov3_detect_out_v2(
    int input_num, const char* const* in_names, const int* const* in_shapes, const int* in_dims,
    const char* out_name, const int* out_shape, int out_dims, int num_classes, int num_boxes,
    int mask_group_size, int keep_top_k, float confidence_threshold, float nms_threshold,
    float* bias, float* anchor_scale, float* mask, qycompiler_net* net);
// Input 0 in in_dtype, input 1 FP32.
void qycompiler_net_inf_nms(const std::vector<std::vector<int>>& in_shapes,
                            const std::vector<int>& out_shape,
                            const std::vector<std::string>& in_names, const std::string& out_name,
                            float iou_threshold, qycompiler_net* net, DATA_TYPE_T in_dtype,
                            DATA_TYPE_T out_dtype, float score_threshold);

// ---- host-CPU and plug-in layers: the layer keeps its own copy of the
// parameter block. dims < 0 or data type -1: a name-only entry.

void qycompiler_net_inf_cpu(int in_num, const char* const* in_names, const int* const* in_shapes,
                            const int* in_dims, const int* in_dtypes, int out_num,
                            const char* const* out_names, const int* const* out_shapes,
                            const int* out_dims, const int* out_dtypes, int op_type,
                            const void* param, int param_size, qycompiler_net* net);
// A side whose shapes, dims or data types are missing is all name-only.
void qycompiler_net_inf_tpu(int in_num, const char* const* in_names, const int* const* in_shapes,
                            const int* in_dims, const int* in_dtypes, int out_num,
                            const char* const* out_names, const int* const* out_shapes,
                            const int* out_dims, const int* out_dtypes, int op_type,
                            const void* param, int param_size, qycompiler_net* net);

// ---- constants to neurons and outputs

void qycompiler_net_inf_coeff2neuron(const std::vector<int>& shape, const std::string& in_name,
                                     const std::string& out_name, const void* data,
                                     qycompiler_net* net, DATA_TYPE_T dtype);
// Input and output shapes are given separately, but a single dtype serves both, so a type
// conversion has to happen in an earlier layer.
void qycompiler_net_inf_output(const std::vector<int>& in_shape, const std::vector<int>& out_shape,
                               const std::string& in_name, const std::string& out_name,
                               qycompiler_net* net, DATA_TYPE_T dtype);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_INTERFACE_SHAPE_H_
