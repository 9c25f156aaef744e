// Records of the detection and region layers: prior boxes, proposals, SSD
// and YOLOv3 detection output (IR parameter blocks only), the YOLO region
// layer, ROI pooling, position-sensitive ROI pooling and ROI align.
// Little-endian, natural alignment; counted arrays are zero past their
// counts; data types are DATA_TYPE_T values.
#ifndef DETECTION_RECORDS_H_
#define DETECTION_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

typedef struct {
  int32_t output_dims;
  int32_t output_shape[8];
  float min_sizes[8];
  int32_t min_sizes_num;
  float max_sizes[8];
  int32_t max_sizes_num;
  float aspect_ratios[8];
  int32_t aspect_ratios_num;
  float variance[8];
  int32_t variance_num;
  int32_t num_priors;
  int32_t img_w;  // used only when img_w and img_h are both nonzero
  int32_t img_h;
  float step_w;  // 0: computed from the image and feature sizes
  float step_h;
  float offset;
  float thTop;
  int32_t bottom_0_width;
  int32_t bottom_0_height;
  int32_t bottom_1_width;
  int32_t bottom_1_height;
  int32_t dim;
  uint8_t has_dim;  // 0 or 1
  uint8_t flip;     // 0 or 1
  uint8_t clip;     // 0 or 1
  uint8_t reserved[5];
} prior_box_spec_t;

typedef struct {
  int32_t feat_stride;
  int32_t min_size;
  int32_t pre_nms_topN;
  int32_t post_nms_topN;
  float nms_thresh;
  float score_thresh;
  int32_t base_size;
  int32_t scales_num;  // at most 5
  int32_t ratios_num;  // at most 5
  int32_t anchor_scales[5];
  float ratios[5];
  int32_t distribute_fpn_proposals_flag;
  int32_t score_out_flag;
} proposal_layer_spec_t;

typedef struct {
  int32_t num_classes;
  int32_t share_location;
  int32_t background_label_id;
  int32_t code_type;
  int32_t variance_encoded_in_target;
  int32_t keep_top_k;
  float confidence_threshold;
  float nms_threshold;
  float eta;
  int32_t top_k;
  int32_t no_prior_input;
} ssd_detect_out_spec_t;

#define YOLO_GLOBAL_PARAM_FIELDS(F, A)           \
  F(uint64_t, input_addr)                        \
  F(uint64_t, output_addr)                       \
  F(uint64_t, buffer_addr) /* softmax scratch */ \
  F(int32_t, n)                                  \
  F(int32_t, c)                                  \
  F(int32_t, h)                                  \
  F(int32_t, w)                                  \
  F(int32_t, num)                                \
  F(int32_t, classes)                            \
  F(int32_t, coords)                             \
  F(int32_t, background)                         \
  F(int32_t, softmax)                            \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(YOLO_GLOBAL_PARAM_FIELDS)
} yolo_global_param_t;
RECORD_CHECK_PACKED(YOLO_GLOBAL_PARAM_FIELDS, yolo_global_param_t);

#define YOLO_LOCAL_PARAM_FIELDS(F, A)                   \
  F(int32_t, input_local_addr)                          \
  F(int32_t, output_local_addr)                         \
  F(int32_t, buffer_local_addr) /* 0: no work buffer */ \
  F(int32_t, n)                                         \
  F(int32_t, c)                                         \
  F(int32_t, h)                                         \
  F(int32_t, w)                                         \
  F(int32_t, num)                                       \
  F(int32_t, classes)                                   \
  F(int32_t, coords)                                    \
  F(int32_t, background)                                \
  F(int32_t, softmax)                                   \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(YOLO_LOCAL_PARAM_FIELDS)
} yolo_local_param_t;
RECORD_CHECK_PACKED(YOLO_LOCAL_PARAM_FIELDS, yolo_local_param_t);

typedef struct {
  int32_t input_num;  // 1 or 3 heads
  int32_t batch_num;  // images of the batch
  int32_t num_classes;
  int32_t num_boxes;
  int32_t mask_group_size;
  int32_t keep_top_k;
  float nms_threshold;  // before the confidence threshold, unlike the layer
  float confidence_threshold;
  float bias[18];
  int32_t anchor_scale[3];
  int32_t mask[9];
  int32_t box_mode;
  int32_t clip_bbox;
  float scale_x_y;
  int32_t reserved[2];
} yolov3_detect_out_spec_t;

typedef struct {
  int32_t pooled_h;
  int32_t pooled_w;
  float spatial_scale;
  int32_t position_sensitive;  // 0: plain ROI max pooling
  int32_t dtype;
} roipooling_global_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t rois_addr;
  uint64_t output_addr;
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  int32_t roi_num;
  int32_t roi_len;
  int32_t pooled_h;
  int32_t pooled_w;
  float spatial_scale;
  int32_t position_sensitive;  // 1
  int32_t dtype;
  int32_t reserved;
} psroi_pooling_global_param_t;

typedef struct {
  int32_t pooled_height;
  int32_t pooled_width;
  float spatial_scale;
  int32_t sampling_ratio;
  int32_t position_sensitive;
  int32_t align_corners;
  int32_t plat_sp;
} roi_align_spec_t;

#ifdef __cplusplus
#define DETECT_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(prior_box_spec_t) == 236, "prior_box_spec_t: 236 bytes");
DETECT_RECORD_AT(prior_box_spec_t, min_sizes, 36);
DETECT_RECORD_AT(prior_box_spec_t, max_sizes_num, 104);
DETECT_RECORD_AT(prior_box_spec_t, variance_num, 176);
DETECT_RECORD_AT(prior_box_spec_t, thTop, 204);
DETECT_RECORD_AT(prior_box_spec_t, dim, 224);
DETECT_RECORD_AT(prior_box_spec_t, has_dim, 228);
DETECT_RECORD_AT(prior_box_spec_t, clip, 230);
static_assert(sizeof(proposal_layer_spec_t) == 84, "proposal_layer_spec_t: 84 bytes");
DETECT_RECORD_AT(proposal_layer_spec_t, base_size, 24);
DETECT_RECORD_AT(proposal_layer_spec_t, anchor_scales, 36);
DETECT_RECORD_AT(proposal_layer_spec_t, ratios, 56);
DETECT_RECORD_AT(proposal_layer_spec_t, score_out_flag, 80);
static_assert(sizeof(ssd_detect_out_spec_t) == 44, "ssd_detect_out_spec_t: 44 bytes");
DETECT_RECORD_AT(ssd_detect_out_spec_t, no_prior_input, 40);
static_assert(sizeof(yolov3_detect_out_spec_t) == 172, "yolov3_detect_out_spec_t: 172 bytes");
DETECT_RECORD_AT(yolov3_detect_out_spec_t, nms_threshold, 24);
DETECT_RECORD_AT(yolov3_detect_out_spec_t, bias, 32);
DETECT_RECORD_AT(yolov3_detect_out_spec_t, anchor_scale, 104);
DETECT_RECORD_AT(yolov3_detect_out_spec_t, mask, 116);
DETECT_RECORD_AT(yolov3_detect_out_spec_t, box_mode, 152);
DETECT_RECORD_AT(yolov3_detect_out_spec_t, scale_x_y, 160);
static_assert(sizeof(roipooling_global_param_t) == 20, "roipooling_global_param_t: 20 bytes");
static_assert(sizeof(psroi_pooling_global_param_t) == 72, "psroi_pooling_global_param_t: 72 bytes");
DETECT_RECORD_AT(psroi_pooling_global_param_t, n, 24);
DETECT_RECORD_AT(psroi_pooling_global_param_t, roi_num, 40);
DETECT_RECORD_AT(psroi_pooling_global_param_t, spatial_scale, 56);
DETECT_RECORD_AT(psroi_pooling_global_param_t, dtype, 64);
static_assert(sizeof(roi_align_spec_t) == 28, "roi_align_spec_t: 28 bytes");
DETECT_RECORD_AT(roi_align_spec_t, plat_sp, 24);
#undef DETECT_RECORD_AT
#endif

#endif  // DETECTION_RECORDS_H_
