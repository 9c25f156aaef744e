// The YOLOv3 detection output: the kernel (called by the firmware message
// handler) and its dynamic entry (called by the dynamic runtime's control
// function). Neither sits behind a static backend entry.
#ifndef YOLOV3_DETECT_OUT_H_
#define YOLOV3_DETECT_OUT_H_

#include <stdint.h>

#include "detection_records.h"
#include "dynamic_layer_ir.h"
#include "tpu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Decodes one or three YOLOv3 heads (mode 0), decoded boxes without
// objectness (mode 1) or YOLOv7-style heads (mode 2) of batch_num images,
// keeps the boxes scoring above confidence_threshold, suppresses overlaps
// per image regardless of class and writes at most keep_top_k rows of
// (image, class, score, x, y, w, h) per image from top_addr. hw holds the
// (height, width) of each head's grid; out_count (may be null) receives the
// number of rows written.
void nodechip_yolov3_detect_out(const uint64_t* bottom_addrs, uint64_t top_addr,
                                uint64_t reserved_addr, int input_num, int batch_num, const int* hw,
                                float nms_threshold, float confidence_threshold, int num_classes,
                                int num_boxes, int mask_group_size, int keep_top_k,
                                const float* biases, const float* anchors_scale, const float* mask,
                                int* out_count, int pixel_coords, int clip_boxes, int image_height,
                                int image_width, int mode, int elems_per_image, int rescale,
                                const int* image_sizes, int net_height, int net_width);

// spec points at the dynamic runtime's 176-byte buffer: the record, then
// the count slot (offset 172) that receives the number of rows.
void api_yolov3_detect_out(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                           const yolov3_detect_out_spec_t* spec);

// Loads `count` boxes given as four planes (x, y, w, h; plane_stride
// elements apart, consecutive boxes line_stride elements apart) from element
// `offset` of src into local memory at dst as [4, ceil(count / g), 1, g],
// g = min(count, 16), as corners (x1, y1, x2, y2); the shape goes to
// out_shape. Its temporary buffer is aligned to `align`.
void move_data_l2_to_local(uint64_t src, int plane_stride, int offset, int count, int line_stride,
                           int dst, dim4* out_shape, int align, int dtype);

// A tensor [1, channels, 1, len] in local memory at dst whose element p of
// every channel is p.
void _yolov3_gen_bbox_center(int dst, int channels, int len);

#ifdef __cplusplus
}
#endif

#endif  // YOLOV3_DETECT_OUT_H_
