// The YOLOv3 detection output: the kernel (called by the firmware message
// handler) and its dynamic entry (called by the dynamic runtime's control
// function). Neither sits behind a static backend entry.
#ifndef YOLOV3_DETECT_OUT_H_
#define YOLOV3_DETECT_OUT_H_

#include <stdint.h>

#include "detection_records.h"
#include "dynamic_layer_ir.h"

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
                                uint64_t reserved_addr, int input_num, int batch_num,
                                const int* hw, float nms_threshold, float confidence_threshold,
                                int num_classes, int num_boxes, int mask_group_size,
                                int keep_top_k, const float* biases, const float* anchors_scale,
                                const float* mask, int* out_count, int pixel_coords,
                                int clip_boxes, int image_height, int image_width, int mode,
                                int elems_per_image, int rescale, const int* image_sizes,
                                int net_height, int net_width);

// spec points at the dynamic runtime's 176-byte buffer: the record, then
// the count slot (offset 172) that receives the number of rows.
void api_yolov3_detect_out(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                           const yolov3_detect_out_spec_t* spec);

#ifdef __cplusplus
}
#endif

#endif  // YOLOV3_DETECT_OUT_H_
