// The interface of the host CPU-operator library: the parameter records that
// the compiler writes into QYNET_CPU layers, and the signatures of the five
// entry points bound by name. Included by the compiler and by the library;
// the records are stored byte for byte in compiled models.
#ifndef QYCPU_PARAMS_H_
#define QYCPU_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qycompiler_defs.h"

// GATHER: the gathered axis (negative counts from the end).
struct cpu_gather {
  int32_t axis;
};
static_assert(sizeof(cpu_gather) == 4, "cpu_gather is 4 bytes");

// TOPK: k largest (or smallest) values along `dim` and their int32 indices.
struct cpu_topk_param {
  cpu_topk_param() : k(-1), dim(-1), flag(1), descending(1), pad{0, 0} {}
  int32_t k;
  int32_t dim;         // negative counts from the end
  uint8_t flag;        // always 1 from the compiler
  uint8_t descending;  // 0: the k smallest, ascending
  uint8_t pad[2];
};
static_assert(sizeof(cpu_topk_param) == 12 && offsetof(cpu_topk_param, flag) == 8 &&
                  offsetof(cpu_topk_param, descending) == 9,
              "cpu_topk_param layout");

// WHERE_SQUEEZE_GATHER: one gathered axis per index input.
struct cpu_where_squeeze_gather {
  int32_t axes[8];
};
static_assert(sizeof(cpu_where_squeeze_gather) == 32, "eight int32 axes");

// NMS: boxes above the score threshold, suppressed above the IoU threshold.
struct cpu_nms {
  float iou_threshold;
  float score_threshold;
  int32_t max_output;
};
static_assert(sizeof(cpu_nms) == 12 && offsetof(cpu_nms, max_output) == 8, "cpu_nms layout");

// ONNX_NMS: two words, zero when written; nothing reads them.
struct cpu_onnx_nms_param {
  int32_t words[2] = {0, 0};
};
static_assert(sizeof(cpu_onnx_nms_param) == 8, "cpu_onnx_nms_param is 8 bytes");

// DEFORM_GATHER: the bilinearly sampled kh x kw block of every output
// position of a deformable convolution (times the mask when modulated),
// output [N, C, Ho * kh, Wo * kw]; a convolution with stride = kernel
// follows. `trailing` is carried, not read.
struct cpu_deform_gather_param {
  uint8_t modulated;
  uint8_t pad[3];
  int32_t deform_groups;
  int32_t kh;
  int32_t kw;
  int32_t pad_t;
  int32_t pad_b;
  int32_t pad_l;
  int32_t pad_r;
  int32_t stride_h;
  int32_t stride_w;
  int32_t dh;
  int32_t dw;
  int32_t trailing;
};
static_assert(sizeof(cpu_deform_gather_param) == 52 &&
                  offsetof(cpu_deform_gather_param, deform_groups) == 4 &&
                  offsetof(cpu_deform_gather_param, pad_t) == 16 &&
                  offsetof(cpu_deform_gather_param, stride_h) == 32 &&
                  offsetof(cpu_deform_gather_param, trailing) == 48,
              "cpu_deform_gather_param layout");

// UNARY: the element-wise rounding operations.
enum cpu_unary_op_t : int32_t { CPU_UNARY_CEIL = 3, CPU_UNARY_FLOOR = 4, CPU_UNARY_ROUND = 5 };
struct cpu_unary_param_t {
  int32_t op;  // cpu_unary_op_t
};
static_assert(sizeof(cpu_unary_param_t) == 4, "one int32");

// BINARY: the floor-rounded division family.
enum cpu_binary_op_t : int32_t { CPU_BINARY_FLOOR_MOD = 0, CPU_BINARY_FLOOR_DIV = 1 };
struct cpu_binary_param_t {
  int32_t op;     // cpu_binary_op_t
  int32_t dtype;  // DATA_TYPE_T of input 0
};
static_assert(sizeof(cpu_binary_param_t) == 8, "two int32");

// CUMSUM: the running sum of integers along one axis, which no chip's sum
// computes exactly (theirs add in floating point).
struct cpu_cumsum_param_t {
  int32_t axis;   // counted from the front
  int32_t dtype;  // DATA_TYPE_T of the input and the output: DTYPE_INT32
};
static_assert(sizeof(cpu_cumsum_param_t) == 8, "two int32");

// MASKED_SELECT: the mask broadcasts from the leading dimensions.
struct cpu_masked_select_param_t {
  uint8_t bcast_from_begin;
};
static_assert(sizeof(cpu_masked_select_param_t) == 1, "one byte");

struct cpu_ssd_detect_out_param {
  int32_t num_classes;
  uint8_t share_location;
  uint8_t pad0[3];
  int32_t background_label_id;
  float nms_threshold;
  int32_t top_k;
  int32_t code_type;
  int32_t keep_top_k;
  float confidence_threshold;
  int32_t num_priors;       // not read by the compiler
  int32_t num_loc_classes;  // not read by the compiler
  uint8_t variance_encoded_in_target;
  uint8_t pad1[3];
  float eta;
  int32_t tail;  // the CPU operation's own; the front ends write 0
};
static_assert(sizeof(cpu_ssd_detect_out_param) == 52 &&
                  offsetof(cpu_ssd_detect_out_param, nms_threshold) == 12 &&
                  offsetof(cpu_ssd_detect_out_param, confidence_threshold) == 28 &&
                  offsetof(cpu_ssd_detect_out_param, variance_encoded_in_target) == 40 &&
                  offsetof(cpu_ssd_detect_out_param, eta) == 44,
              "cpu_ssd_detect_out_param layout");

struct cpu_yolov3_detect_out_param {
  int32_t input_num;
  int32_t num_classes;
  int32_t num_boxes;
  float confidence_threshold;
  float nms_threshold;
  int32_t mask_group_size;
  float biases[18];
  float anchor_scale[3];
  float mask[9];
};
static_assert(sizeof(cpu_yolov3_detect_out_param) == 144 &&
                  offsetof(cpu_yolov3_detect_out_param, mask_group_size) == 20 &&
                  offsetof(cpu_yolov3_detect_out_param, biases) == 24 &&
                  offsetof(cpu_yolov3_detect_out_param, anchor_scale) == 96 &&
                  offsetof(cpu_yolov3_detect_out_param, mask) == 108,
              "cpu_yolov3_detect_out_param layout");

struct cpu_embedding_bag_param_t {
  int32_t values[3];  // handed to the chip layer's first three fields
};
static_assert(sizeof(cpu_embedding_bag_param_t) == 12, "three int32");

// EMBEDDING: out[..., :] = table[ids[...], :]; the row of the padding index
// (-1 for none) and rows of ids outside the table are zeros.
struct cpu_embedding_param_t {
  int32_t padding_idx;
  int32_t reserved;  // zero
};
static_assert(sizeof(cpu_embedding_param_t) == 8 &&
                  offsetof(cpu_embedding_param_t, padding_idx) == 0,
              "cpu_embedding_param_t layout");

struct cpu_roi_align_param_t {
  int32_t pooled_height;
  int32_t pooled_width;
  float spatial_scale;
  int32_t sampling_ratio;
  int32_t position_sensitive;
};
static_assert(sizeof(cpu_roi_align_param_t) == 20, "cpu_roi_align_param_t layout");

struct cpu_pytorch_roi_align_param {
  int32_t pooled_height;
  int32_t pooled_width;
  float spatial_scale;
  int32_t sampling_ratio;
  uint8_t aligned;
  uint8_t pad[3];
};
static_assert(sizeof(cpu_pytorch_roi_align_param) == 20 &&
                  offsetof(cpu_pytorch_roi_align_param, aligned) == 16,
              "cpu_pytorch_roi_align_param layout");

struct cpu_grid_sampler_param {
  int32_t interpolation_mode;
  int32_t padding_mode;
  uint8_t align_corners;
  uint8_t pad[3];
};
static_assert(sizeof(cpu_grid_sampler_param) == 12 &&
                  offsetof(cpu_grid_sampler_param, align_corners) == 8,
              "cpu_grid_sampler_param layout");

// AFFINE_GRID_GENERATOR: the grid's batch, height and width.
struct cpu_affine_grid_generator_param {
  uint8_t align_corners;
  uint8_t pad[3];
  int32_t batch;
  int32_t height;
  int32_t width;
};
static_assert(sizeof(cpu_affine_grid_generator_param) == 16 &&
                  offsetof(cpu_affine_grid_generator_param, batch) == 4 &&
                  offsetof(cpu_affine_grid_generator_param, width) == 12,
              "cpu_affine_grid_generator_param layout");

// GENERATE_PROPOSALS: anchors moved by box deltas, scored, suppressed.
struct cpu_generate_proposals_param {
  float spatial_scale;
  int32_t pre_nms_top_n;
  int32_t post_nms_top_n;
  float nms_threshold;
  float min_size;
  uint8_t angle_bound_on;
  uint8_t pad0[3];
  int32_t angle_bound_lo;
  int32_t angle_bound_hi;
  float clip_angle_threshold;
  uint8_t legacy_plus_one;
  uint8_t pad1[3];
};
static_assert(sizeof(cpu_generate_proposals_param) == 40 &&
                  offsetof(cpu_generate_proposals_param, angle_bound_on) == 20 &&
                  offsetof(cpu_generate_proposals_param, angle_bound_lo) == 24 &&
                  offsetof(cpu_generate_proposals_param, clip_angle_threshold) == 32 &&
                  offsetof(cpu_generate_proposals_param, legacy_plus_one) == 36,
              "cpu_generate_proposals_param layout");

// BBOX_TRANSFORM: regions decoded by per-class deltas.
struct cpu_bbox_transform_param {
  float weights[4];
  uint8_t apply_scale;
  uint8_t rotated;
  uint8_t angle_bound_on;
  uint8_t pad0;
  int32_t angle_bound_lo;
  int32_t angle_bound_hi;
  float clip_angle_threshold;
  uint8_t legacy_plus_one;
  uint8_t pad1[3];
};
static_assert(sizeof(cpu_bbox_transform_param) == 36 &&
                  offsetof(cpu_bbox_transform_param, apply_scale) == 16 &&
                  offsetof(cpu_bbox_transform_param, angle_bound_on) == 18 &&
                  offsetof(cpu_bbox_transform_param, angle_bound_lo) == 20 &&
                  offsetof(cpu_bbox_transform_param, clip_angle_threshold) == 28 &&
                  offsetof(cpu_bbox_transform_param, legacy_plus_one) == 32,
              "cpu_bbox_transform_param layout");

// BOX_WITH_NMS_LIMIT: per-class thresholding and suppression, a per-image
// detection limit.
struct cpu_box_with_nms_limit_param {
  float score_threshold;
  float nms_threshold;
  int32_t detections_per_image;
  uint8_t soft_nms_enabled;
  uint8_t pad0[3];
  int32_t soft_nms_method;  // 0 linear, 1 otherwise
  float soft_nms_sigma;
  float soft_nms_min_score;
  uint8_t rotated;
  uint8_t class_agnostic_boxes;
  uint8_t input_boxes_include_background;
  uint8_t output_classes_include_background;
  uint8_t legacy_plus_one;
  uint8_t pad1[3];
};
static_assert(sizeof(cpu_box_with_nms_limit_param) == 36 &&
                  offsetof(cpu_box_with_nms_limit_param, soft_nms_enabled) == 12 &&
                  offsetof(cpu_box_with_nms_limit_param, soft_nms_method) == 16 &&
                  offsetof(cpu_box_with_nms_limit_param, soft_nms_min_score) == 24 &&
                  offsetof(cpu_box_with_nms_limit_param, rotated) == 28 &&
                  offsetof(cpu_box_with_nms_limit_param, legacy_plus_one) == 32,
              "cpu_box_with_nms_limit_param layout");

// COLLECT_RPN_PROPOSALS: the proposals of the pyramid levels joined.
struct cpu_collect_rpn_proposals_param {
  int32_t rpn_max_level;
  int32_t rpn_min_level;
  int32_t rpn_post_nms_top_n;
};
static_assert(sizeof(cpu_collect_rpn_proposals_param) == 12, "three int32");

// DISTRIBUTE_FPN_PROPOSALS: one proposal set split over the pyramid levels.
struct cpu_distribute_fpn_proposals_param {
  int32_t roi_canonical_scale;
  int32_t roi_canonical_level;
  int32_t roi_max_level;
  int32_t roi_min_level;
  uint8_t legacy_plus_one;
  uint8_t pad[3];
};
static_assert(sizeof(cpu_distribute_fpn_proposals_param) == 20 &&
                  offsetof(cpu_distribute_fpn_proposals_param, legacy_plus_one) == 16,
              "cpu_distribute_fpn_proposals_param layout");

// RESIZE_INTERPOLATION: bilinear or nearest resizing, with the transposes
// around it folded into the layout flags.
struct cpu_resize_interpolation_param {
  int32_t align_corners;
  int32_t half_pixel_centers;
  int32_t nearest;      // 0 bilinear, 1 nearest neighbour
  int32_t input_nhwc;   // 0: NCHW
  int32_t output_nhwc;  // 0: NCHW
  int32_t output_h;
  int32_t output_w;
};
static_assert(sizeof(cpu_resize_interpolation_param) == 28 &&
                  offsetof(cpu_resize_interpolation_param, input_nhwc) == 12 &&
                  offsetof(cpu_resize_interpolation_param, output_w) == 24,
              "cpu_resize_interpolation_param layout");

// AFFINE_GRID_SAMPLER: the grid generated from the affine matrices, then
// sampled from the image.
struct cpu_affine_grid_sampler_param {
  cpu_affine_grid_generator_param generator;
  cpu_grid_sampler_param sampler;
};
static_assert(sizeof(cpu_affine_grid_sampler_param) == 28 &&
                  offsetof(cpu_affine_grid_sampler_param, sampler) == 16,
              "cpu_affine_grid_sampler_param layout");

// DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT: the proposals distributed over
// four pyramid levels, aligned per level (in the distributing outputs'
// order) and concatenated.
struct cpu_distribute_fpn_proposals_roi_align_concat_param {
  cpu_distribute_fpn_proposals_param distribute;
  cpu_pytorch_roi_align_param roi_align[4];
};
static_assert(sizeof(cpu_distribute_fpn_proposals_roi_align_concat_param) == 100 &&
                  offsetof(cpu_distribute_fpn_proposals_roi_align_concat_param, roi_align) == 20,
              "cpu_distribute_fpn_proposals_roi_align_concat_param layout");

struct cpu_rpnproposal_param {
  int32_t feat_stride;
  int32_t min_size;
  int32_t pre_nms_topN;
  int32_t post_nms_topN;
  float nms_thresh;
  float score_thresh;
  int32_t base_size;
  int32_t scales_num;
  int32_t ratios_num;
  float scales[5];
  float ratios[5];
};
static_assert(sizeof(cpu_rpnproposal_param) == 76 &&
                  offsetof(cpu_rpnproposal_param, scales) == 36 &&
                  offsetof(cpu_rpnproposal_param, ratios) == 56,
              "cpu_rpnproposal_param layout");

// INDEX_PUT: values written (or added) at the positions of one index.
struct cpu_index_put_param {
  int32_t mode;  // 1: an INT32 index of positions; 0: a 0/1 mask
  int32_t accumulate;
};
static_assert(sizeof(cpu_index_put_param) == 8, "two int32");

// PADDLE_YOLO_BOX: one detection head; the anchors are raw 4-byte entries.
struct cpu_paddle_yolo_box_param {
  int32_t anchors[100];
  float conf_thresh;
  int32_t class_num;
  int32_t downsample_ratio;
  int32_t anchor_num;  // entries used in anchors (two per anchor)
  uint8_t reserved0;
  uint8_t clip_bbox;
  uint8_t pad[6];
  float scale_x_y;
};
static_assert(sizeof(cpu_paddle_yolo_box_param) == 428 &&
                  offsetof(cpu_paddle_yolo_box_param, conf_thresh) == 400 &&
                  offsetof(cpu_paddle_yolo_box_param, anchor_num) == 412 &&
                  offsetof(cpu_paddle_yolo_box_param, clip_bbox) == 417 &&
                  offsetof(cpu_paddle_yolo_box_param, scale_x_y) == 424,
              "cpu_paddle_yolo_box_param layout");

// PADDLE_MULTICLASS_NMS: per-class suppression of one detector's boxes;
// the output rows are (label, score, x1, y1, x2, y2).
struct cpu_multiclass_nms_param {
  float score_threshold;
  float nms_threshold;
  float nms_eta;
  int32_t keep_top_k;  // -1: all
  int32_t nms_top_k;   // -1: all
  int32_t background_label;
  uint8_t normalized;
  uint8_t has_rois_num;  // the operator gives per-image counts
  uint8_t flag;          // always 1
  uint8_t pad;
};
static_assert(sizeof(cpu_multiclass_nms_param) == 28 &&
                  offsetof(cpu_multiclass_nms_param, nms_threshold) == 4 &&
                  offsetof(cpu_multiclass_nms_param, nms_eta) == 8 &&
                  offsetof(cpu_multiclass_nms_param, keep_top_k) == 12 &&
                  offsetof(cpu_multiclass_nms_param, nms_top_k) == 16 &&
                  offsetof(cpu_multiclass_nms_param, background_label) == 20 &&
                  offsetof(cpu_multiclass_nms_param, normalized) == 24 &&
                  offsetof(cpu_multiclass_nms_param, flag) == 26,
              "cpu_multiclass_nms_param layout");

// PADDLE_MATRIX_NMS: scores decayed by the overlaps with higher-scored boxes.
struct cpu_paddle_matrix_nms_param {
  float score_threshold;
  int32_t nms_top_k;
  int32_t keep_top_k;
  uint8_t normalized;
  uint8_t pad0[3];
  int32_t background_label;
  float post_threshold;
  uint8_t use_gaussian;
  uint8_t pad1[3];
  float gaussian_sigma;
  uint8_t has_rois_num;
  uint8_t pad2[3];
};
static_assert(sizeof(cpu_paddle_matrix_nms_param) == 36 &&
                  offsetof(cpu_paddle_matrix_nms_param, normalized) == 12 &&
                  offsetof(cpu_paddle_matrix_nms_param, background_label) == 16 &&
                  offsetof(cpu_paddle_matrix_nms_param, use_gaussian) == 24 &&
                  offsetof(cpu_paddle_matrix_nms_param, gaussian_sigma) == 28 &&
                  offsetof(cpu_paddle_matrix_nms_param, has_rois_num) == 32,
              "cpu_paddle_matrix_nms_param layout");

// PADDLE_BOX_CODER: boxes encoded against or decoded from prior boxes;
// code_type holds code_type_len characters without a terminator.
struct cpu_paddle_box_coder_param {
  int32_t axis;
  uint8_t box_normalized;
  uint8_t pad[3];
  int32_t code_type_len;
  char code_type[32];
};
static_assert(sizeof(cpu_paddle_box_coder_param) == 44 &&
                  offsetof(cpu_paddle_box_coder_param, box_normalized) == 4 &&
                  offsetof(cpu_paddle_box_coder_param, code_type_len) == 8 &&
                  offsetof(cpu_paddle_box_coder_param, code_type) == 12,
              "cpu_paddle_box_coder_param layout");

// PADDLE_DENSITY_PRIOR_BOX: dense prior boxes per feature-map cell; the
// fixed ratios, sizes and variances arrive as the inputs 2 to 4.
struct cpu_paddle_density_prior_box_param {
  uint8_t clip;
  uint8_t flatten_to_2d;
  uint8_t pad[2];
  float offset;
  float step_h;  // 0: image height / feature height
  float step_w;
  int32_t densities_num;
  int32_t densities[10];
};
static_assert(sizeof(cpu_paddle_density_prior_box_param) == 60 &&
                  offsetof(cpu_paddle_density_prior_box_param, offset) == 4 &&
                  offsetof(cpu_paddle_density_prior_box_param, densities_num) == 16 &&
                  offsetof(cpu_paddle_density_prior_box_param, densities) == 20,
              "cpu_paddle_density_prior_box_param layout");

// PADDLE_DEFORM_CONV: the sampled columns of a modulated deformable
// convolution. Inputs: data [N, C, H, W], offsets [N, 2 * dg * kh * kw, OH,
// OW], mask [N, dg * kh * kw, OH, OW], filter; the output holds, in
// storage order, [N][C * kh * kw][OH * OW] (the filter multiplies it as a
// batch of matrices), whatever shape it is declared with.
struct paddle_deform_conv_cpu_param_t {
  uint8_t flag;  // always 1
  uint8_t pad[3];
  int32_t groups;
  int32_t deformable_groups;
  int32_t kernel_h;
  int32_t kernel_w;
  int32_t pad_h;
  int32_t pad_w;
  int32_t stride_h;
  int32_t stride_w;
  int32_t dilation_h;
  int32_t dilation_w;
  int32_t im2col_step;
};
static_assert(sizeof(paddle_deform_conv_cpu_param_t) == 48 &&
                  offsetof(paddle_deform_conv_cpu_param_t, groups) == 4 &&
                  offsetof(paddle_deform_conv_cpu_param_t, pad_h) == 20 &&
                  offsetof(paddle_deform_conv_cpu_param_t, dilation_w) == 40 &&
                  offsetof(paddle_deform_conv_cpu_param_t, im2col_step) == 44,
              "paddle_deform_conv_cpu_param_t layout");

// Adaptive pooling: the output size of each spatial axis, 0 when not given.
struct cpu_adaptive_pool_param_t {
  int32_t output_size[3];
};
static_assert(sizeof(cpu_adaptive_pool_param_t) == 12, "three int32 output sizes");

// DEBUG: the tensor a debug layer passes through and dumps.
struct cpu_debug_param_t {
  int32_t tensor_id;
  int32_t data_type;       // DATA_TYPE_T
  int32_t src_layer_id;    // -1: no producer
  int32_t src_layer_type;  // layer_type of the producer, LAYER_UNKNOWN when none
};
static_assert(sizeof(cpu_debug_param_t) == 16, "four int32 fields");

// ---- Indexing records of the PyTorch front end.

// Index entries an INDEX record holds: one per indexed axis.
constexpr int CPU_MAX_SHAPE_DIMS = 8;

// GATHER_PT: PyTorch's gather along `axis` (negative counts from the end).
struct cpu_gather_pt_param {
  int32_t axis;
};
static_assert(sizeof(cpu_gather_pt_param) == 4, "one int32");

// REPEAT_INTERLEAVE: elements repeated by a counts tensor along `axis`.
struct cpu_repeat_interleave_param {
  int32_t axis;
};
static_assert(sizeof(cpu_repeat_interleave_param) == 4, "one int32");

// INDEX: PyTorch's advanced indexing. Entry i describes axis i of the data:
// a full slice, or an INT32 index tensor at input `input_pos` (input 0 is the
// data); axes past `count` are full slices.
enum cpu_index_kind_t : int32_t { CPU_INDEX_SLICE = 0, CPU_INDEX_TENSOR = 5 };
struct cpu_index_entry {
  int32_t kind;  // cpu_index_kind_t
  int32_t input_pos;
  int32_t reserved[3];
};
struct cpu_index_param {
  int32_t count;
  cpu_index_entry entries[CPU_MAX_SHAPE_DIMS];
  int32_t dtype;  // DATA_TYPE_T of the data
};
static_assert(sizeof(cpu_index_entry) == 20 && offsetof(cpu_index_entry, input_pos) == 4,
              "cpu_index_entry layout");
static_assert(sizeof(cpu_index_param) == 168 && offsetof(cpu_index_param, entries) == 4 &&
                  offsetof(cpu_index_param, dtype) == 164,
              "cpu_index_param layout");

// USER (kind 3): the record of a user operation, 12 bytes. op_type picks the
// operation; kUserCpuExp computes y = outer_scale_ * exp(inner_scale_ * x).
struct user_cpu_exp_param_t {
  float inner_scale_;
  float outer_scale_;
};
struct user_cpu_param_t {
  int32_t op_type;
  union {
    user_cpu_exp_param_t exp;
  } u;
};
static_assert(sizeof(user_cpu_param_t) == 12 && offsetof(user_cpu_param_t, u) == 4 &&
                  offsetof(user_cpu_param_t, u.exp.outer_scale_) == 8,
              "user_cpu_param_t layout");
constexpr int32_t kUserCpuExp = 0;

// Result of qycpu_reshape and qycpu_dtype for an operator kind the library
// does not compute; any other non-zero result refuses the record or the
// shapes of a kind it does compute.
constexpr int kQycpuUnknownKind = -1000;

// Entry points, looked up by these names. Shapes are one int list per
// tensor; data pointers point at dense host buffers of the tensors' types.
extern "C" {
typedef void* (*qycpu_init_t)();
typedef void (*qycpu_uninit_t)(void* handle);
// 0 on success; the output shape lists are then filled.
typedef int (*qycpu_reshape_t)(void* handle, int op_type, void* param, int param_size,
                               const std::vector<std::vector<int>>& input_shapes,
                               std::vector<std::vector<int>>& output_shapes);
// 0 on success; the output type list is then filled.
typedef int (*qycpu_dtype_t)(void* handle, int op_type, void* param, size_t param_size,
                             const std::vector<DATA_TYPE_T>& input_dtypes,
                             std::vector<DATA_TYPE_T>& output_dtypes);
// Writes the output values into buffers sized for the given output shapes.
typedef void (*qycpu_process_t)(void* handle, int op_type, void* param, int param_size,
                                const std::vector<float*>& inputs,
                                const std::vector<std::vector<int>>& input_shapes,
                                std::vector<float*>& outputs,
                                const std::vector<std::vector<int>>& output_shapes);
// The user operations of a graph-language program: the same as the kind-3
// forms of qycpu_reshape and qycpu_process, with the record given directly.
typedef int (*qycpu_user_reshape_t)(void* handle, void* param,
                                    const std::vector<std::vector<int>>& input_shapes,
                                    std::vector<std::vector<int>>& output_shapes);
typedef void (*qycpu_user_process_t)(void* handle, void* param,
                                     const std::vector<float*>& inputs,
                                     const std::vector<std::vector<int>>& input_shapes,
                                     std::vector<float*>& outputs,
                                     const std::vector<std::vector<int>>& output_shapes);
}

// RANDOM_UNIFORM (kind 28): rank dimensions of shape filled with uniform
// floats in [low, high), drawn from the seed.
struct cpu_random_uniform_param {
  int32_t rank;
  int32_t shape[8];  // entries from rank on are unused
  float low;
  float high;
  int32_t pad;
  int64_t seed;
};
static_assert(sizeof(cpu_random_uniform_param) == 56 &&
                  offsetof(cpu_random_uniform_param, low) == 36 &&
                  offsetof(cpu_random_uniform_param, seed) == 48,
              "cpu_random_uniform_param is the 56-byte block");

// RANDOM_UNIFORM_INT (kind 42): int32 values in [minval, maxval), the bounds
// being the layer's scalar inputs 1 and 2.
struct cpu_random_uniform_int_param {
  int32_t rank;
  int32_t shape[8];
  int32_t pad;
  int64_t seed;
};
static_assert(sizeof(cpu_random_uniform_int_param) == 48 &&
                  offsetof(cpu_random_uniform_int_param, seed) == 40,
              "cpu_random_uniform_int_param is the 48-byte block");

// TENSORFLOW_NMS_V5 (kind 31): TensorFlow's NonMaxSuppressionV5 on boxes,
// scores and the maximum output size; outputs the selected indices and their
// (soft-NMS decayed) scores, zero-padded when pad_to_max_output_size is set.
struct cpu_tensorflow_nms_v5_param {
  float iou_threshold;
  float score_threshold;
  float soft_nms_sigma;
  uint8_t pad_to_max_output_size;
  uint8_t pad[3];
  int32_t max_output_size;
};
static_assert(sizeof(cpu_tensorflow_nms_v5_param) == 20 &&
                  offsetof(cpu_tensorflow_nms_v5_param, soft_nms_sigma) == 8 &&
                  offsetof(cpu_tensorflow_nms_v5_param, pad_to_max_output_size) == 12 &&
                  offsetof(cpu_tensorflow_nms_v5_param, max_output_size) == 16,
              "cpu_tensorflow_nms_v5_param is the 20-byte block");

// REVERSE_SEQUENCE (kind 53): each batch entry's first lengths[b] elements
// along seq_dim reversed; both dimensions as the model gives them (negative
// counts from the end).
struct cpu_reverse_sequence_param {
  int32_t seq_dim;
  int32_t batch_dim;
};
static_assert(sizeof(cpu_reverse_sequence_param) == 8 &&
                  offsetof(cpu_reverse_sequence_param, batch_dim) == 4,
              "cpu_reverse_sequence_param is the 8-byte block");

// CROP_RESIZE (kind 8): TensorFlow's CropAndResize on a channels-first
// image, normalised [y1, x1, y2, x2] boxes and int32 box indices; output
// [boxes, depth, crop_height, crop_width].
struct cpu_crop_resize_param {
  int32_t method;  // 0 bilinear, 1 nearest
  float extrapolation_value;
  int32_t crop_height;
  int32_t crop_width;
};
static_assert(sizeof(cpu_crop_resize_param) == 16 &&
                  offsetof(cpu_crop_resize_param, extrapolation_value) == 4 &&
                  offsetof(cpu_crop_resize_param, crop_height) == 8 &&
                  offsetof(cpu_crop_resize_param, crop_width) == 12,
              "cpu_crop_resize_param is the 16-byte block");

// SCATTER_ND (kind 27): int32 indices, float updates and the shape tensor
// give a zero tensor of the recorded shape with the updates summed in at
// their indices (duplicates add up).
struct cpu_scatter_nd_param {
  int32_t dims;
  int32_t shape[CPU_MAX_SHAPE_DIMS];  // entries from dims on are zero
};
static_assert(sizeof(cpu_scatter_nd_param) == 36 && offsetof(cpu_scatter_nd_param, shape) == 4,
              "cpu_scatter_nd_param is the 36-byte block");

// TENSOR_SCATTER_OP (kind 56): a copy of the tensor with the updates applied
// at the int32 indices, in the recorded element type.
enum CPU_SCATTER_OP_T : int32_t {
  CPU_SCATTER_UPDATE = 0,
  CPU_SCATTER_ADD = 1,
  CPU_SCATTER_SUB = 2,
  CPU_SCATTER_MAX = 3,
  CPU_SCATTER_MIN = 4,
};
struct cpu_tensor_scatter_param {
  int32_t dtype;  // DATA_TYPE_T of the tensor and the updates
  int32_t op;     // CPU_SCATTER_OP_T
};
static_assert(sizeof(cpu_tensor_scatter_param) == 8 &&
                  offsetof(cpu_tensor_scatter_param, op) == 4,
              "cpu_tensor_scatter_param is the 8-byte block");

#endif  // QYCPU_PARAMS_H_
