// Non-maximum suppression of one list of scored boxes in global memory:
// hard NMS on the NMS engine, soft NMS (linear or Gaussian decay) and the
// vectorised hard NMS that returns the input indices of the kept boxes.
// Boxes are (x1, y1, x2, y2) with inclusive pixel extents (+1 widths).
#ifndef NODECHIP_NMS_H_
#define NODECHIP_NMS_H_

#include <stdint.h>

#include "tpu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// nms_type 0: hard NMS (is_v2 0: records x1, y1, x2, y2, score in, an int32
// count and the kept records out; is_v2 non-zero: boxes at
// input_proposal_addr, scores at all_mask_buf_addr, kept input indices out);
// 1, 2, 3: soft NMS; an unknown type or weighting method is refused.
void nodechip_nms(uint64_t input_proposal_addr, uint64_t output_proposal_addr,
                  uint64_t all_mask_buf_addr, uint64_t reserved_addr, int nms_type,
                  int proposal_size, float nms_threshold, float score_threshold, float sigma,
                  float reserved_value, int weighting_method, int* output_num, int is_v2,
                  int max_output_num);
// Adds the kept count to *output_num. The four trailing arguments (boxes and
// scores already apart, their addresses, a destination for the sorted
// indices) must be 0.
void nodechip_hard_nms(uint64_t input_proposal_addr, uint64_t output_proposal_addr,
                       uint64_t all_mask_buf_addr, int sort_num, int proposal_size,
                       float nms_threshold, int* output_num, int separate, uint64_t box_addr,
                       uint64_t score_addr, uint64_t sorted_index_addr);
// Stores the kept count in *output_num.
void nodechip_soft_nms(uint64_t input, uint64_t output, uint64_t mask_buf, int proposal_size,
                       int weighting_method, int* output_num, float sigma, float nms_threshold,
                       float score_threshold);
void nodechip_hard_nms_v2(uint64_t boxes, uint64_t scores, uint64_t output, int proposal_size,
                          int max_output_num, int* output_num, float nms_threshold);
void nodechip_nms_vec_common_v2(uint64_t boxes, uint64_t scores, uint64_t output, int box_num,
                                int sort_num, int max_output_num, float nms_threshold,
                                int* output_num);
// Leaves the boxes (16 bytes each) and scores sorted by descending score in
// L2 SRAM; only records in (separate false) are supported.
int nodechip_nms_sort(uint64_t input, int box_num, int sort_num, bool separate, uint64_t box_addr,
                      uint64_t score_addr, uint64_t* box_addr_out, uint64_t* score_addr_out,
                      uint64_t* index_addr_out, int double_score_buf);
// Element (r, k) of rows x row_len local positions (rows on lanes from
// NPU 0, 16-element aligned rows) = r * row_len + k, int32 unless keep_fp32.
void nodechip_serial_number_gen(uint64_t unused0, int seq_addr, int work_addr, int unused1,
                                int keep_fp32, int rows, int row_len);
// One local tensor (n, c, h, w), aligned, to global memory with n stride
// global_n_stride and the other strides compact.
void move_mask_merge_to_ddr_vec(uint32_t local_addr, int global_n_stride, uint64_t global_addr,
                                const dim4* shape, data_type_t dtype);
void pack_info_to_l2(uint64_t src_l2, uint64_t dst_global, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif  // NODECHIP_NMS_H_
