// The region-proposal stage of two-stage detectors: anchors, box decoding,
// filtering, per-image top candidates and hard suppression, rows of
// (image index, x1, y1, x2, y2) with inclusive pixel extents (+1 widths).
#ifndef NODECHIP_PROPOSAL_H_
#define NODECHIP_PROPOSAL_H_

#include <stdint.h>

#include "detection_records.h"
#include "dynamic_layer_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

// Inputs: scores [N][2A][H][W] (foreground channels A .. 2A-1), deltas
// [N][4A][H][W], image info (height, width, scale). The int after the record
// receives the number of proposal rows.
void api_proposal_layer(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                        proposal_layer_spec_t* spec);
void nodechip_proposal_layer(const uint64_t input_addrs[3], int feat_stride, int min_size,
                             int pre_nms_topN, int post_nms_topN, int base_size, float nms_thresh,
                             float score_thresh, int scales_num, int ratios_num,
                             const int* anchor_scales, const float* ratios, int batch_num,
                             int height, int width, int* proposal_num, int score_out_flag,
                             uint64_t output_addr, uint64_t score_output_addr,
                             int distribute_fpn_proposals_flag);
// The A = scales_num x ratios_num anchors (ratio-major) as four planes x1,
// y1, x2, y2 at dst_local: anchor a in NPU a mod 64 at element 16 x (a / 64);
// a plane is ceil(A / 64) x 64 bytes. Scratch is taken after the current
// local watermark (alignment align, work_size bytes of work buffer) and
// released. batch_num is unused; dtype must be DT_FP32.
void generate_anchors(int dst_local, const int* anchor_scales, int scales_num, const float* ratios,
                      int ratios_num, int base_size, int align, int work_size, int batch_num,
                      int dtype);

#ifdef __cplusplus
}
#endif

#endif  // NODECHIP_PROPOSAL_H_
