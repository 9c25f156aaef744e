// Every API id of the firmware dispatch against recording kernels: a record
// filled with offset-tagged words goes in through fw_dispatch_api, and the
// kernel, each argument, the tpu_initialize/tpu_poll bracket, the zero-work
// skip and the size check's report are compared with the row of the id,
// written from the dispatch and adapter tables in the tables' notation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "call_notation.h"
#include "column_hash_kernels.h"
#include "firmware_api_records.h"
#include "firmware_runtime.h"
#include "global_elementwise_kernels.h"
#include "masked_select_kernels.h"
#include "nodechip_nms.h"
#include "nodechip_proposal.h"
#include "recording_kernels.h"
#include "tpu_kernel.h"
#include "yolov3_detect_out.h"
#include "atomic_hau_gen_cmd.h"
#include "backend_kernels.h"


// Kernels and kernel-interface calls the generated recorders do not cover.
extern "C" {
// The two bracket calls are recorded in the same list as the kernels, so a test can check their
// order around the kernel: first entry, kernel, last entry.
void tpu_initialize(void) { record_kernel_call("tpu_initialize"); }
void tpu_poll(void) { record_kernel_call("tpu_poll"); }
// These definitions take the place of the real kernels at link time, so a dispatched record
// computes nothing. With C linkage the name alone ties a call to its definition, so the parameter
// list has to agree with the declaration the handlers are built against.
void tpu_gdma_cpy_S2S(uint64_t dst, uint64_t src, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype) {
  // Arguments are passed in parameter order, because the tables compare them by position. Both
  // strides may be null: ids 2 and 136 expect NULL there, while id 137 expects four words for
  // each.
  record_kernel_call("tpu_gdma_cpy_S2S", dst, src, shape, dst_stride, src_stride, dtype);
}
void tpu_gdma_set_C_system(uint64_t dst, scalar32_t C, const dim4* shape, const dim4* dst_stride,
                           data_type_t dtype) {
  // The fill value is recorded through its 32-bit word and not as a typed number, so MemsetPieces
  // can compare the exact bits, such as 0xCDEF for a two-byte element.
  record_kernel_call("tpu_gdma_set_C_system", dst, C.u32, shape, dst_stride, dtype);
}
void nodechip_relu_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w,
                            float upper_limit, data_type_t dtype) {
  record_kernel_call("nodechip_relu_parallel", input_addr, output_addr, n, c, h, w, upper_limit,
                     dtype);
}
// input_addrs, coeff and mask_index arrive as bare pointers with no length the recorder could use.
// How many words are read behind them comes from g_peek_counts, which has to be set before the
// dispatch.
void nodechip_eltwise(const uint64_t* input_addrs, uint64_t output_addr, uint64_t mask_addr,
                      int input_num, int n, int c, int h, int w, int op_code,
                      const uint32_t* coeff, int need_mask, const int32_t* mask_index,
                      int if_relu, data_type_t dtype) {
  record_kernel_call("nodechip_eltwise", input_addrs, output_addr, mask_addr, input_num, n, c, h,
                     w, op_code, coeff, need_mask, mask_index, if_relu, dtype);
}
void nodechip_eltwise_fix8b(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, int n, int c,
                            int h, int w, int op_code, int scale_A, int scale_B, int sign_A,
                            int sign_B, int rshift_A, int rshift_B, int if_relu,
                            ROUND_MODE round_mode) {
  // Both scales are passed before both signs and both shifts, as the kernel takes them. Row 12
  // matches them in that order to offsets 48 to 68, so two arguments swapped here would show up as
  // mismatched offsets.
  record_kernel_call("nodechip_eltwise_fix8b", a_addr, b_addr, out_addr, n, c, h, w, op_code,
                     scale_A, scale_B, sign_A, sign_B, rshift_A, rshift_B, if_relu, round_mode);
}
// Row 30 expects the fixed type 5 for dtype whatever the record holds, takes active_type from
// offset 52, and leaves coef unchecked.
void nodechip_active(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims,
                     data_type_t dtype, int32_t active_type, const float* coef) {
  record_kernel_call("nodechip_active", input_addr, output_addr, shape, dims, dtype, active_type,
                     coef);
}
// The record of id 60 starts with a 32-bit word, so its 64-bit addresses lie at offsets 4, 12, 20
// and 28 and are not aligned to eight bytes. Both shapes are expected as eight words padded with
// ones.
void nodechip_masked_select(int* selected_num, uint64_t input, uint64_t mask, uint64_t buffer,
                            uint64_t output, const int* input_shape, const int* mask_shape,
                            int input_dims, int mask_dims, bool bcast_from_begin,
                            data_type_t input_dtype, data_type_t mask_dtype) {
  record_kernel_call("nodechip_masked_select", selected_num, input, mask, buffer, output,
                     input_shape, mask_shape, input_dims, mask_dims, bcast_from_begin,
                     input_dtype, mask_dtype);
}
// The kernel's order differs from the record's: reserved_value comes from offset 56 and
// weighting_method from offset 52, so row 49 lists f[56] before [52].
void nodechip_nms(uint64_t in, uint64_t out, uint64_t mask_buf, uint64_t reserved, int nms_type,
                  int proposal_size, float nms_threshold, float score_threshold, float sigma,
                  float reserved_value, int weighting_method, int* output_num, int is_v2,
                  int max_output_num) {
  record_kernel_call("nodechip_nms", in, out, mask_buf, reserved, nms_type, proposal_size,
                     nms_threshold, score_threshold, sigma, reserved_value, weighting_method,
                     output_num, is_v2, max_output_num);
}
// The [3] on input_addrs has no effect in C++: the parameter is a plain pointer. The length
// compared is the one written between the braces of row 75.
void nodechip_proposal_layer(const uint64_t input_addrs[3], int feat_stride, int min_size,
                             int pre_nms_topN, int post_nms_topN, int base_size, float nms_thresh,
                             float score_thresh, int scales_num, int ratios_num,
                             const int* anchor_scales, const float* ratios, int batch_num,
                             int height, int width, int* proposal_num, int score_out_flag,
                             uint64_t output_addr, uint64_t score_output_addr,
                             int distribute_fpn_proposals_flag) {
  // The last argument, the distribute flag, comes from offset 112, which lies before the two
  // output addresses at 120 and 128. Row 75 therefore ends with q[120], q[128], [112].
  record_kernel_call("nodechip_proposal_layer", input_addrs, feat_stride, min_size, pre_nms_topN,
                     post_nms_topN, base_size, nms_thresh, score_thresh, scales_num, ratios_num,
                     anchor_scales, ratios, batch_num, height, width, proposal_num,
                     score_out_flag, output_addr, score_output_addr,
                     distribute_fpn_proposals_flag);
}
// Row 59 expects three inputs, and for hw six words, two per input. For image_sizes it expects the
// six words from offsets 228 to 248 followed by a zero, with the batch number set to 3.
void nodechip_yolov3_detect_out(const uint64_t* bottom_addrs, uint64_t top_addr,
                                uint64_t reserved_addr, int input_num, int batch_num, const int* hw,
                                float nms_threshold, float confidence_threshold, int num_classes,
                                int num_boxes, int mask_group_size, int keep_top_k,
                                const float* biases, const float* anchors_scale, const float* mask,
                                int* out_count, int pixel_coords, int clip_boxes, int image_height,
                                int image_width, int mode, int elems_per_image, int rescale,
                                const int* image_sizes, int net_height, int net_width) {
  // All 26 arguments are recorded, also the four pointers that the row marks ANY, since the test
  // compares the number of arguments before it looks at their values.
  record_kernel_call("nodechip_yolov3_detect_out", bottom_addrs, top_addr, reserved_addr,
                     input_num, batch_num, hw, nms_threshold, confidence_threshold, num_classes,
                     num_boxes, mask_group_size, keep_top_k, biases, anchors_scale, mask,
                     out_count, pixel_coords, clip_boxes, image_height, image_width, mode,
                     elems_per_image, rescale, image_sizes, net_height, net_width);
}
// Row 5 expects this call without the tpu_initialize and tpu_poll bracket, so it must be the
// single entry in the list.
int atomic_sort_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr, uint64_t dst_data_addr,
                        uint64_t dst_idx_addr, int data_type, int len, int is_descend,
                        int idx_enable, int idx_auto, int topk) {
  record_kernel_call("atomic_sort_gen_cmd", src_data_addr, src_idx_addr, dst_data_addr,
                     dst_idx_addr, data_type, len, is_descend, idx_enable, idx_auto, topk);
  // The recorder has no result of its own to report; the tables compare arguments, not what a
  // kernel returns.
  return 0;
}
// input_shapes points to rows of eight ints, which lie one after another in memory. Row 32 can
// thus write three inputs as one flat list of 24 words: four dimensions and four zeros for each
// input.
void nodechip_concat_md(int concat_axis, int shape_size, int input_num, const uint64_t* input_addrs,
                        uint64_t output_addr, const int (*input_shapes)[8], const int* output_shape,
                        const int* is_st_concat_way, data_type_t dtype) {
  record_kernel_call("nodechip_concat_md", concat_axis, shape_size, input_num, input_addrs,
                     output_addr, input_shapes, output_shape, is_st_concat_way, dtype);
}
// The type is the third argument here, ahead of the sizes, whereas most recorders in this block
// take it near the end. Row 70 keeps that place with DT[64].
int nodechip_adaptive_pool(uint64_t input_addr, uint64_t output_addr, data_type_t dtype,
                           uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t oh,
                           uint32_t ow, uint32_t pooling_mode) {
  record_kernel_call("nodechip_adaptive_pool", input_addr, output_addr, dtype, n, c, h, w, oh, ow,
                     pooling_mode);
  return 0;
}
// The output type comes before the input type. Row 9 takes them from offsets 84 and 88, and
// expects zero for the two trailing arguments, avg_scale and avg_rshift.
int nodechip_pooling_fix8b_parallel_with_data_split(
    uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int kh, int kw,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
    int dw, data_type_t output_dtype, data_type_t input_dtype, int is_avg_pool,
    int avg_pooling_mode, int out_ceil_mode, int avg_scale, int avg_rshift) {
  record_kernel_call("nodechip_pooling_fix8b_parallel_with_data_split", input_addr, output_addr,
                     n, c, h, w, kh, kw, pad_h, pad_h_after, pad_w, pad_w_after, stride_h,
                     stride_w, dh, dw, output_dtype, input_dtype, is_avg_pool, avg_pooling_mode,
                     out_ceil_mode, avg_scale, avg_rshift);
  return 0;
}
// The kernel takes shifts before scales, while the record of id 25 stores the scales first:
// rshift_A and rshift_B come from offsets 64 and 68, scale_A and scale_B from 56 and 60. Swapping
// the pairs would still compile, since all four are ints.
void nodechip_bcbinary_fix8b(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr,
                             const int32_t* A_shape, const int32_t* B_shape, int A_dims,
                             int B_dims, int rshift_A, int rshift_B, int scale_A, int scale_B,
                             int binary_type, data_type_t A_dtype, data_type_t B_dtype,
                             data_type_t res_dtype, int if_relu, int relu_upper_limit) {
  record_kernel_call("nodechip_bcbinary_fix8b", A_addr, B_addr, res_addr, A_shape, B_shape,
                     A_dims, B_dims, rshift_A, rshift_B, scale_A, scale_B, binary_type, A_dtype,
                     B_dtype, res_dtype, if_relu, relu_upper_limit);
}
// Row 71 expects four dimensions for each shape and no relu: if_relu is 0 and the limit 0.0,
// neither of them read from the record.
void nodechip_bcbinary_fp(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr,
                          const int32_t* A_shape, const int32_t* B_shape, int A_dims, int B_dims,
                          int binary_type, data_type_t dtype, int if_relu, float relu_upper_limit) {
  record_kernel_call("nodechip_bcbinary_fp", A_addr, B_addr, res_addr, A_shape, B_shape, A_dims,
                     B_dims, binary_type, dtype, if_relu, relu_upper_limit);
}
// The shift comes before the scale here too, so row 27 lists offset 36 ahead of offset 32, and
// binary_type from offset 60 comes before the three types at 48, 52 and 56.
void nodechip_const_binary_fix8b(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                                 int32_t dims, int32_t rshift_A, int32_t scale_A,
                                 int32_t B_const_val, int32_t inversed, int32_t binary_type,
                                 data_type_t input_dtype, data_type_t B_dtype,
                                 data_type_t output_dtype, int32_t if_relu,
                                 int32_t relu_upper_limit) {
  record_kernel_call("nodechip_const_binary_fix8b", input_addr, output_addr, shape, dims,
                     rshift_A, scale_A, B_const_val, inversed, binary_type, input_dtype, B_dtype,
                     output_dtype, if_relu, relu_upper_limit);
}
// The descriptor is compared as the 22 words at offsets 0 to 84 of the record, then the two
// addresses and the two ints that follow. Like the sort of id 5, this call is expected without the
// bracket.
void nodechip_column_hash_global_v5(const column_hash_desc_t* desc, uint64_t output,
                                    uint64_t extra, int len, int init) {
  record_kernel_call("nodechip_column_hash_global_v5", desc, output, extra, len, init);
}
}

namespace {

// The form decides what a wrong size must report: which header is named, how the line is laid out
// and which status the process ends with. kInline names the handlers header, the two adapter forms
// name the adapters header, and kUnchecked rows are left out of that test.
enum Form { kInline, kAdapter, kAdapterAssertForm, kUnchecked };

// An id may have several rows, one for each path its fields can select: id 3 with 96=1 goes to the
// masked pooling kernel, and id 39 with 48=0 goes to nodechip_fc in place of
// nodechip_fc_quant_sym. Rows of one id must stay next to each other, because the size test
// recognises a repeated id by the row before it.
struct ApiRow {
  uint32_t id;
  // This also goes into the pattern of the size report, so it has to be the exact function name
  // that the assertion prints.
  const char* handler;
  // The name is placed inside the sizeof expression of the expected report. It is empty for
  // kUnchecked rows, which have no such expression to compare.
  const char* record;  // record type; its size is `bytes`
  // The value serves both as the number of bytes copied into the message buffer and as the size
  // passed to the dispatch. It must not exceed FW_MSG_BUFFER_BYTES, since the copy has no bound of
  // its own; the largest row has 636.
  int bytes;
  Form form;
  // The offset is that of a 32-bit field. Writing zero there must make the handler return success
  // without a single call. Id 64 has a 64-bit field and needs a second write.
  int skip;          // offset of the zero-work field, -1 none
  // Counts and selectors need real values here, because they decide how many words are read or
  // which branch is taken. In row 44, 56=3 gives the first shape three entries and 92=2 gives the
  // second one two.
  const char* set;   // "n=v" writes after the tags
  // Values the handler derives are written as plain numbers: row 61 sets 32=3, 36=5 and 40=2 and
  // expects 6 and 10, the two sizes times the factor. Padding is written out as well, since it
  // differs between ids: ones up to eight words for id 29, zeros for id 30.
  const char* call;  // kernel(arguments), in the kernel's order
  // It is false for ids 5 and 55, where the kernel call must be the only one recorded.
  bool bracket;      // between tpu_initialize and tpu_poll
};

// clang-format off
const ApiRow kRows[] = {
  {2, "wq_api_memcpy", "wq_api_memcpy_t", 32, kInline, -1, "", "tpu_gdma_cpy_S2S(q[8], q[0], {1, 1, 1, [28]}, NULL, NULL, e:8)", true},
  {136, "wq_api_memcpy_byte", "wq_api_memcpy_byte_t", 24, kInline, -1, "", "tpu_gdma_cpy_S2S(q[8], q[0], {1, 1, 1, [16]}, NULL, NULL, e:0)", true},
  {137, "wq_api_memcpy_wstride", "wq_api_memcpy_wstride_t", 32, kInline, -1, "28=2", "tpu_gdma_cpy_S2S(q[8], q[0], {1, 1, 1, [24]}, {1, 1, 1, [20]}, {1, 1, 1, [16]}, e:6)", true},
  {137, "wq_api_memcpy_wstride", "wq_api_memcpy_wstride_t", 32, kInline, -1, "28=3", "tpu_gdma_cpy_S2S(q[8], q[0], {1, 1, 1, [24]}, {1, 1, 1, [20]}, {1, 1, 1, [16]}, e:0)", true},
  {3, "wq_api_pooling", "wq_api_pooling_parallel_t", 112, kAdapter, 24, "", "nodechip_pooling_parallel_with_data_split(q[0], q[8], [24], [28], [32], [36], f[104], [40], [44], [48], [52], [56], [60], [64], [68], [72], [76], [80], [84], [88], [92], [100], DT[108])", true},
  {3, "wq_api_pooling", "wq_api_pooling_parallel_t", 112, kAdapter, 24, "96=1", "nodechip_max_pooling_with_mask_forward(q[0], q[8], q[16], [24], [28], [32], [36], f[104], [40], [44], [48], [52], [56], [60], [64], [68], [72], [76], [80], [84], [88], [92], [100], DT[108])", true},
  {4, "wq_api_arithmetic", "wq_api_arithmetic_t", 44, kInline, -1, "", "nodechip_arithmetic(q[0], q[8], q[16], [24], [28], [32], [36], [40])", true},
  {5, "wq_api_sort", "wq_api_sort_t", 56, kInline, -1, "", "atomic_sort_gen_cmd(q[0], q[8], q[16], q[24], [52], [32], [40], [44], [48], [36])", false},
  {6, "wq_api_scale_forward", "wq_api_scale_forward_t", 72, kInline, 32, "", "nodechip_scale_forward(q[0], q[8], q[16], q[24], [32], [36], f[64], [40], [44], [48], [52], [56], [60], 0, DT[68])", true},
  {7, "wq_api_fc", "wq_api_fc_t", 80, kInline, -1, "", "nodechip_fc(q[0], q[8], q[16], q[24], [32], [36], [40], nz[44], nz[48], DT[52], DT[56], DT[60], nz[68], f[72])", true},
  {8, "wq_api_batch_matmul", "wq_api_batch_matmul_t", 60, kAdapter, -1, "", "nodechip_batch_matmul_float(q[0], q[8], 0, q[16], DT[40], DT[48], {[24], [28], [32]}, {[24], [32], [36]}, 3, 3, NULL, NULL, 0, 0, 0, 0)", true},
  {9, "wq_api_pooling_fix8b", "wq_api_pooling_fix8b_parallel_t", 92, kAdapter, 16, "", "nodechip_pooling_fix8b_parallel_with_data_split(q[0], q[8], [16], [20], [24], [28], [32], [36], [40], [44], [48], [52], [56], [60], [64], [68], DT[84], DT[88], [72], [76], [80], 0, 0)", true},
  {10, "wq_api_bnscale_fix8b_forward", "wq_api_bnscale_fix8b_forward_t", 80, kAdapter, 40, "", "nodechip_bnscale_fix8b_forward_with_split_c(q[0], q[8], q[16], q[24], q[32], [40], [44], [48], [52], [56], [60], [64], [68], [72], 0, RM[76], 0)", true},
  {11, "wq_api_eltwise", "", 84, kUnchecked, -1, "", "nodechip_eltwise({[0], [8]}, q[16], q[24], 2, [36], [40], [44], [48], [52], {[56], [60]}, [64], {[68], [72]}, [76], DT[80])", true},
  {12, "wq_api_eltwise_fix8b", "wq_api_eltwise_fix8b_t", 76, kInline, -1, "", "nodechip_eltwise_fix8b(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], [56], [60], [64], [68], e[72])", true},
  {13, "wq_api_prelu", "wq_api_prelu_t", 56, kInline, 24, "", "nodechip_prelu(q[0], q[8], q[16], [24], [28], [32], f[44], f[48], [36], [40], DT[52])", true},
  {14, "wq_api_prelu_fix8b", "wq_api_prelu_fix8b_t", 60, kInline, 24, "", "nodechip_prelu_fix8b(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], DTI[56])", true},
  {15, "wq_api_relu", "wq_api_relu_t", 40, kInline, 16, "", "nodechip_relu_parallel(q[0], q[8], [16], [20], [24], [28], f[32], DT[36])", true},
  {16, "wq_api_depthwise_normal", "wq_api_depthwise_normal_t", 104, kAdapter, 32, "", "nodechip_depthwise_normal(q[0], q[8], q[16], q[24], [32], [36], [40], [44], [48], [52], [56], [60], [64], [68], [72], [76], [80], [84], [88], [92], DT[100], f[96])", true},
  {17, "wq_api_conv_quant_sym", "wq_api_conv_quant_sym_t", 128, kAdapter, -1, "", "nodechip_conv_quant_sym_parallel(q[0], q[8], q[16], q[24], {[32], [36], [40], [44]}, [48], [52], {[56], [60]}, {[64], [68]}, {[72], [76]}, {[80], [84], [88], [92]}, nz[96], nz[100], [104], b[108], DT[112], DT[116], DT[120], DT[124], 0, 0)", true},
  {18, "wq_api_conv_float", "wq_api_conv_float_t", 120, kAdapter, -1, "", "nodechip_conv_float_parallel(q[0], q[8], q[16], q[24], {[32], [36], [40], [44]}, [48], [52], {[56], [60]}, {[64], [68]}, {[72], [76]}, {[80], [84], [88], [92]}, nz[96], nz[100], nz[108], DT[112], DT[116], 0, f[104])", true},
  {19, "wq_api_depthwise_fix8b_normal", "wq_api_depthwise_fix8b_normal_t", 124, kAdapter, 32, "", "nodechip_depthwise_fix8b_normal(q[0], q[8], q[16], q[24], [32], [36], [40], [44], [48], [52], [56], [60], [64], [68], [72], [76], [80], [84], [88], [92], [96], [100], 0, [104], [108], [112], DT[116], RM[120])", true},
  {20, "wq_api_softmax", "wq_api_softmax_t", 40, kInline, 16, "", "nodechip_softmax(q[0], q[8], [16], [20], [24], [28], f[32], 0, DT[36])", true},
  {21, "wq_api_fc_quant_sym", "wq_api_fc_t", 80, kAdapter, -1, "52=2 56=3 64=4 60=4", "nodechip_fc_quant_sym(q[0], q[8], q[16], q[24], [32], [36], [40], nz[44], nz[48], 1, 0, 1, [76], 1, nz[68])", true},
  {21, "wq_api_fc_quant_sym", "wq_api_fc_t", 80, kAdapter, -1, "52=3 56=2 64=5 60=2", "nodechip_fc_quant_sym(q[0], q[8], q[16], q[24], [32], [36], [40], nz[44], nz[48], 0, 1, 0, [76], 0, nz[68])", true},
  {22, "wq_api_softmax_tflite_fix8b", "wq_api_softmax_tflite_fix8b_t", 52, kInline, 24, "", "nodechip_softmax_tflite_fix8b(q[0], q[8], q[16], [24], [28], [32], [36], [40], f[44], DT[48])", true},
  {23, "wq_api_batch_matmul_fix8b", "wq_api_batch_matmul_fix8b_t", 64, kAdapter, -1, "", "nodechip_batch_matmul_fix8b(q[0], q[8], 0, q[16], q[24], DT[48], DT[52], e:9, e:9, {[32], [36], [40]}, {[32], [40], [44]}, 3, 3, NULL, NULL, 0, 0, 0, 0, [56], [60], -1, 0, 0, 0, e:1)", true},
  {24, "wq_api_reduce", "wq_api_reduce_t", 104, kAdapter, 24, "", "nodechip_reduce_full(q[0], q[8], q[16], {[24], [28], [32], [36], [40], [44], [48], [52]}, {[56], [60], [64], [68], [72], [76], [80], [84]}, [88], [92], [96], NULL, DT[100])", true},
  {25, "wq_api_bcbinary_fix8b", "", 88, kUnchecked, -1, "", "nodechip_bcbinary_fix8b(q[0], q[8], q[16], {[24], [28], [32], [36]}, {[40], [44], [48], [52]}, 4, 4, [64], [68], [56], [60], [84], DT[72], DT[76], DT[80], 0, 0)", true},
  {26, "wq_api_batchnorm_forward", "wq_api_batchnorm_forward_inference_parallel_t", 60, kInline, 32, "", "nodechip_batchnorm_forward(q[0], q[8], q[16], q[24], [32], [36], f[52], [40], [44], [48], DT[56])", true},
  {27, "wq_api_const_binary_fix8b", "wq_api_const_binary_fix8b_t", 64, kInline, -1, "", "nodechip_const_binary_fix8b(q[0], q[8], {[16], [20], [24], [28]}, 4, [36], [32], [40], [44], [60], DT[48], DT[52], DT[56], 0, 0)", true},
  {28, "wq_api_reduce_fix8b", "wq_api_reduce_fix8b_t", 116, kAdapter, 24, "", "nodechip_reduce_fix8b_full(q[0], q[8], q[16], {[24], [28], [32], [36], [40], [44], [48], [52]}, {[56], [60], [64], [68], [72], [76], [80], [84]}, [88], f[100], f[104], [92], [96], NULL, DT[108], DT[112])", true},
  {29, "wq_api_index_select", "", 76, kUnchecked, -1, "56=3", "nodechip_index_select(q[0], q[8], q[16], {[24], [28], [32], 1, 1, 1, 1, 1}, [56], [60], [64], [68], DT[72])", true},
  {30, "wq_api_active", "wq_api_active_t", 88, kInline, -1, "48=3", "nodechip_active(q[0], q[8], {[16], [20], [24], 0, 0, 0, 0, 0}, [48], e:5, [52], ANY)", true},
  {31, "wq_api_transpose", "wq_api_transpose_t", 96, kAdapter, -1, "", "nodechip_transpose(q[0], q[8], {[16], [20], [24], [28], [32], [36], [40], [44]}, {[48], [52], [56], [60], [64], [68], [72], [76]}, [80], q[84], NULL, DT[92])", true},
  {32, "wq_api_concat", "wq_api_concat_t", 316, kAdapter, -1, "304=3", "nodechip_concat_md([308], 4, [304], {[0], [8], [16]}, q[80], {[88], [92], [96], [100], 0, 0, 0, 0, [104], [108], [112], [116], 0, 0, 0, 0, [120], [124], [128], [132], 0, 0, 0, 0}, {[248], [252], [256], [260], 0, 0, 0, 0}, {[264], [268], [272]}, DT[312])", true},
  {33, "wq_api_upsample", "wq_api_upsample_t", 44, kInline, 16, "", "nodechip_upsample(q[0], q[8], [16], [20], [24], [28], [32], [36], DT[40])", true},
  {34, "wq_api_depth2space", "wq_api_depth2space_t", 80, kInline, -1, "48=3", "nodechip_depth2space(q[0], q[8], {[16], [20], [24]}, [48], {[52], [56]}, [60], [64], [68], [72], DT[76])", true},
  {35, "wq_api_requant_int", "wq_api_requant_int_t", 68, kAdapter, -1, "64=1 60=4", "nodechip_requant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[48], zh[52], DT[56], DT[60], [64], 0, e:1)", true},
  {35, "wq_api_requant_int", "wq_api_requant_int_t", 68, kAdapter, -1, "64=1 60=3", "nodechip_requant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[48], zb[52], DT[56], DT[60], [64], 0, e:1)", true},
  {35, "wq_api_requant_int", "wq_api_requant_int_t", 68, kAdapter, -1, "64=1 60=6", "nodechip_requant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[48], zw[52], DT[56], DT[60], [64], 0, e:1)", true},
  {35, "wq_api_requant_int", "wq_api_requant_int_t", 68, kAdapter, -1, "64=2 60=2", "nodechip_requant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[48], zh[52], DT[56], DT[60], [64], 0, e:5)", true},
  {35, "wq_api_requant_int", "wq_api_requant_int_t", 68, kAdapter, -1, "64=2 60=0 40=1", "nodechip_requant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[48], 0, DT[56], DT[60], [64], 0, e:5)", true},
  {36, "wq_api_requant_float", "wq_api_requant_float_t", 64, kInline, -1, "60=1 40=1", "nodechip_requant_float(q[0], q[8], q[16], [24], [28], [32], f[44], [36], eq1[40], [48], DT[52], DT[56], [60], e:0)", true},
  {36, "wq_api_requant_float", "wq_api_requant_float_t", 64, kInline, -1, "60=0", "nodechip_requant_float(q[0], q[8], q[16], [24], [28], [32], f[44], [36], eq1[40], i(f[48]), DT[52], DT[56], [60], e:1)", true},
  {36, "wq_api_requant_float", "wq_api_requant_float_t", 64, kInline, -1, "60=3", "nodechip_requant_float(q[0], q[8], q[16], [24], [28], [32], f[44], [36], eq1[40], 0, DT[52], DT[56], [60], e:0)", true},
  {37, "wq_api_topk", "wq_api_topk_t", 68, kInline, -1, "52=3 40=1", "nodechip_batch_topk(q[0], q[8], q[16], q[24], eq1[40], [44], [48], [52], 1, {[56], [56], [56]}, [60], DT[64])", true},
  {38, "wq_api_interp", "wq_api_interp_parallel_t", 64, kInline, 16, "", "nodechip_interp_parallel(q[0], q[8], [16], [20], [24], [28], [32], [36], [40], [44], nz[48], nz[52], [56], DT[60])", true},
  {39, "wq_api_gemm", "wq_api_gemm_t", 52, kAdapter, -1, "40=2 44=2 48=4", "nodechip_fc_quant_sym(q[0], q[8], 0, q[16], [24], [28], [32], nz[36], 0, 1, 1, 0, 0, 1, 0)", true},
  {39, "wq_api_gemm", "wq_api_gemm_t", 52, kAdapter, -1, "40=3 44=3 48=3", "nodechip_fc_quant_sym(q[0], q[8], 0, q[16], [24], [28], [32], nz[36], 0, 0, 0, 0, 0, 0, 0)", true},
  {39, "wq_api_gemm", "wq_api_gemm_t", 52, kAdapter, -1, "40=2 44=2 48=0", "nodechip_fc(q[0], q[8], 0, q[16], [24], [28], [32], nz[36], 0, e:1, e:1, e:5, 0, 0.0)", true},
  {40, "wq_api_dequant_int", "wq_api_dequant_int_t", 64, kInline, -1, "40=1", "nodechip_dequant_int(q[0], q[8], q[16], [24], [28], [32], [36], eq1[40], [44], sb[52], h[48], 0, 0, DT[56], DT[60], e:1)", true},
  {41, "wq_api_dequant_float", "wq_api_dequant_float_t", 56, kInline, -1, "", "nodechip_dequant_float(q[0], q[8], q[16], [24], [28], [32], f[44], [36], eq1[40], h[48], DT[52])", true},
  {42, "wq_api_round_fp", "wq_api_round_fp_t", 56, kInline, -1, "48=3", "nodechip_round_fp(q[0], q[8], {[16], [20], [24], 0, 0, 0, 0, 0}, [48], e:5, [52])", true},
  {43, "wq_api_arg", "wq_api_arg_t", 60, kInline, -1, "", "nodechip_arg_parallel(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], DT[56])", true},
  {44, "wq_api_gather_nd", "", 104, kUnchecked, -1, "56=3 92=2", "nodechip_gather_nd_tf(q[0], q[8], q[16], {[24], [28], [32]}, [56], {[60], [64]}, [92], [96], DT[100])", true},
  {45, "wq_api_yolo", "wq_api_yolo_t", 68, kAdapter, -1, "64=1", "nodechip_yolo_parallel(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], [56], DT[60])", true},
  {46, "wq_api_sort_per_dim", "wq_api_sort_per_dim_t", 88, kInline, -1, "64=3", "nodechip_sort_per_dim(q[0], q[8], q[16], q[24], ANYI, [64], [68], [72], [76], [80], DT[84])", true},
  {47, "wq_api_constant_fill", "wq_api_constant_fill_t", 52, kInline, -1, "40=3", "nodechip_constant_fill(q[0], {[8], [12], [16], 0, 0, 0, 0, 0}, [40], [44], DT[48])", true},
  {48, "wq_api_roi_pooling", "wq_api_roi_pooling_t", 68, kInline, 24, "", "nodechip_roi_pooling(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], f[56], [60], DTI[64])", true},
  {49, "wq_api_nms", "wq_api_nms_t", 68, kInline, -1, "", "nodechip_nms(q[0], q[8], q[16], q[24], [32], [36], f[40], f[44], f[48], f[56], [52], ANY, [60], [64])", true},
  {50, "wq_api_ssd_detect_out", "wq_api_ssd_detect_out_t", 88, kInline, -1, "", "nodechip_ssd_detect_out(q[0], q[8], q[16], q[24], [32], [36], f[72], f[76], f[80], [40], [44], [48], [52], [56], [60], [64], [68], [84], ANY)", true},
  {51, "wq_api_arithmetic_shift", "wq_api_arithmetic_shift_t", 84, kInline, -1, "56=3", "nodechip_arithmetic_shift(q[0], q[8], q[16], {[24], [28], [32], 0, 0, 0, 0, 0}, [56], [60], [64], DT[68], DT[72], DT[76], [80])", true},
  {52, "wq_api_roi_align", "wq_api_roi_align_t", 80, kInline, -1, "", "nodechip_roi_align_parallel(q[0], q[8], q[16], [24], [28], [32], f[56], [36], [40], [44], [48], [52], [60], nz[64], nz[68], [72], DT[76])", true},
  {53, "wq_api_where", "wq_api_where_t", 72, kInline, -1, "32=3", "nodechip_where(q[0], q[8], q[16], q[24], {[36], [40], [44]}, [32], DT[68])", true},
  {54, "wq_api_psroi_pooling", "wq_api_psroi_pooling_t", 68, kInline, 32, "", "nodechip_psroi_pooling(q[0], q[8], q[16], q[24], [32], [36], [40], [44], [48], [52], [56], f[60], DTI[64])", true},
  {55, "wq_api_column_hash", "wq_api_column_hash_t", 116, kAdapter, -1, "112=4", "nodechip_column_hash_global_v5({[0], [4], [8], [12], [16], [20], [24], [28], [32], [36], [40], [44], [48], [52], [56], [60], [64], [68], [72], [76], [80], [84]}, q[88], q[96], [104], [108])", false},
  {56, "wq_api_shift", "wq_api_shift_t", 68, kInline, -1, "48=3", "nodechip_shift(q[0], q[8], {[16], [20], [24], 0, 0, 0, 0, 0}, [48], [52], [56], [60], DT[64])", true},
  {57, "wq_api_tile", "wq_api_tile_t", 104, kAdapter, -1, "100=1", "nodechip_tile(q[0], q[8], q[16], {[24], [28], [32], [36], [40], [44], [48], [52]}, {[56], [60], [64], [68], [72], [76], [80], [84]}, [88], [92], DT[96])", true},
  {58, "wq_api_split", "wq_api_split_t", 76, kAdapter, -1, "72=1 56=2 8=4096 12=1 60=8192 64=1", "nodechip_split(q[0], G[8], {[16], [20], [24], [28], [32], [36], [40], [44]}, [48], [52], G[60], [56], DT[68])", true},
  {59, "wq_api_yolov3_detect_out", "wq_api_yolov3_detect_out_t", 636, kAdapterAssertForm, -1, "40=3 216=2 44=3", "nodechip_yolov3_detect_out({[0], [8], [16]}, q[24], q[32], [40], [44], {[48], [52], [56], [60], [64], [68]}, f[88], f[92], [72], [76], [80], [84], ANY, ANY, ANY, ANY, 0, 0, 0, 0, [216], [220], [224], {[228], [232], [236], [240], [244], [248], 0}, [628], [632])", true},
  {60, "wq_api_masked_select", "", 120, kUnchecked, -1, "100=3 104=2", "nodechip_masked_select(&[0], q[4], q[12], q[20], q[28], {[36], [40], [44], 1, 1, 1, 1, 1}, {[68], [72], 1, 1, 1, 1, 1, 1}, [100], [104], nz[108], DT[112], DT[116])", true},
  {61, "wq_api_upsample_mask_forward", "wq_api_upsample_mask_forward_parallel_t", 44, kInline, 24, "32=3 36=5 40=2", "nodechip_upsample_mask_forward(q[0], q[8], q[16], [24], [28], [32], [36], [28], 6, 10)", true},
  {62, "wq_api_binary_shift", "", 132, kUnchecked, -1, "88=3", "nodechip_binary_shift(q[0], q[8], q[16], {[24], [28], [32], [36], [40], [44], [48], [52]}, {[56], [60], [64], [68], [72], [76], [80], [84]}, [88], [92], [96], [100], [104], [108], [112], [116], DT[120], DT[124], DT[128])", true},
  {63, "wq_api_prior_box", "wq_api_prior_box_t", 204, kAdapter, -1, "144=3 148=2 152=1 156=4", "nodechip_prior_box(q[0], q[8], ANY, ANY, ANY, ANY, f[160], f[164], f[188], f[196], [144], [148], [152], [156], [168], [172], [176], [180], [184], nz[192], 0, DT[200])", true},
  {64, "wq_api_quant_div", "wq_api_quant_div_t", 40, kInline, 16, "", "nodechip_quant_div(q[0], q[8], [24], q[16], [28], DT[32], DT[36])", true},
  {65, "wq_api_strideslice", "wq_api_strideslice_t", 160, kAdapter, -1, "48=3", "nodechip_stride_slice(q[0], q[8], {[16], [20], [24]}, [48], [52], [56], ANYI, ANYI, ANYI, DT[156])", true},
  {66, "wq_api_masked_fill", "wq_api_masked_fill_t", 104, kInline, -1, "88=3 92=2", "nodechip_masked_fill(q[0], q[8], q[16], {[24], [28], [32]}, {[56], [60]}, [88], f[96], [92], DT[100])", true},
  {67, "wq_api_batch2space", "wq_api_batch2space_t", 80, kInline, -1, "48=3", "nodechip_batch2space(q[0], q[8], DT[76], {[16], [20], [24]}, {[52], [56]}, {[60], [64], [68], [72]})", true},
  {68, "wq_api_grid_sample", "wq_api_grid_sample_t", 64, kInline, -1, "", "nodechip_grid_sample(q[0], q[8], q[16], [24], [28], [32], [36], [40], [44], [48], [52], [56], DT[60])", true},
  {69, "wq_api_shuffle_channel", "wq_api_shuffle_channel_t", 60, kInline, -1, "48=3", "nodechip_shuffle_channel(q[0], q[8], {[16], [20], [24], 0, 0, 0, 0, 0}, [48], [52], DT[56])", true},
  {70, "wq_api_adaptive_pool", "wq_api_adaptive_pool_t", 68, kAdapter, -1, "48=4", "nodechip_adaptive_pool(q[0], q[8], DT[64], [16], [20], [24], [28], [52], [56], [60])", true},
  {71, "wq_api_bcbinary_fp", "", 64, kUnchecked, -1, "", "nodechip_bcbinary_fp(q[0], q[8], q[16], {[24], [28], [32], [36]}, {[40], [44], [48], [52]}, 4, 4, [60], DT[56], 0, 0.0)", true},
  {72, "wq_api_embedding_bag", "wq_api_embedding_bag_t", 64, kInline, -1, "", "nodechip_embeddingbag_parallel_float(q[0], q[44], q[52], q[8], q[16], [24], [28], [36], [40], [32], DT[60])", true},
  {73, "wq_api_triangularize", "wq_api_triangularize_t", 64, kInline, -1, "48=3", "nodechip_triangularize(q[0], q[8], {[16], [20], [24]}, [48], [52], [56], DT[60])", true},
  {74, "wq_api_embedding_bag_fix8b", "wq_api_embedding_bag_fix8b_t", 80, kInline, -1, "", "nodechip_embeddingbag_parallel_fix8b(q[0], q[44], q[52], q[8], q[16], [24], [28], [36], [40], [32], q[60], q[68], DT[76])", true},
  {75, "wq_api_proposal_layer", "wq_api_proposal_t", 136, kAdapterAssertForm, -1, "52=3 56=2", "nodechip_proposal_layer({[0], [8], [16]}, [24], [28], [32], [36], [48], f[40], f[44], [52], [56], {[60], [64], [68]}, ANY, [100], [104], [108], ANY, [116], q[120], q[128], [112])", true},
  {76, "wq_api_index_put", "", 92, kUnchecked, -1, "72=3", "nodechip_index_put(q[0], q[8], q[16], q[24], q[32], {[40], [44], [48], 1, 1, 1, 1, 1}, [72], [76], [80], [84], DT[88])", true},
};
// clang-format on

std::string row_name(const ApiRow& r) { return std::to_string(r.id) + " " + r.handler + " [" + r.set + "]"; }

// Dispatches the record from a zero-filled message buffer, as the ring does.
int dispatch(const ApiRow& r, const tagged_record& rec, int size) {
  // The buffer has the full message size, not the record's, so a handler that reads beyond the
  // record finds zeros inside valid memory.
  std::vector<uint8_t> buf(FW_MSG_BUFFER_BYTES, 0);
  std::memcpy(buf.data(), rec.data(), static_cast<size_t>(r.bytes));
  // g_calls is shared by every recorder, so it is emptied before each dispatch; otherwise the
  // counts would include the calls of the previous row.
  g_calls.clear();
  // This must come before the dispatch, because the recorders read pointed-to words while the
  // kernel call is running. The counts come from the braces of the row: {1, 1, 1, [28]} asks for
  // four words behind that argument.
  g_peek_counts = peek_counts(parse_call(r.call));
  // Some handlers print, as the gemm one does with its time, and that text is dropped here.
  // Googletest allows one stdout capture at a time, so this function must not be called while
  // another capture is open.
  testing::internal::CaptureStdout();
  // The size is passed apart from the record, as the dispatch receives it, and the row's bytes in
  // the buffer stay the same whatever size the caller gives.
  const int rc = fw_dispatch_api(r.id, buf.data(), static_cast<uint32_t>(size));
  (void)testing::internal::GetCapturedStdout();
  return rc;
}

// The tests share the global call list and peek counts but keep no state in the fixture. Each
// test, or the dispatch helper for it, resets what it reads.
class FirmwareApiTable : public testing::Test {
 protected:
  // Googletest runs this before each test, so every test starts on chip index 0 whatever index an
  // earlier one left behind.
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
  }
};

// Each row is dispatched once with its exact size. The number of calls is checked first, then the
// bracket, the kernel's name, the number of arguments, and at last each argument against the
// notation.
TEST_F(FirmwareApiTable, EveryIdCallsItsKernelWithTheTablesArguments) {
  for (const ApiRow& r : kRows) {
    // The trace adds the id, handler and field writes to every failure. The writes matter, since
    // id 35 alone has five rows with the same handler name.
    SCOPED_TRACE(row_name(r));
    // The record is built from the same row that states the expectation, and check_arg later looks
    // up the expected values in it, so the offsets in the notation refer to exactly the bytes that
    // were dispatched.
    const tagged_record rec(r.bytes, r.set, r.call);
    EXPECT_EQ(0, dispatch(r, rec, r.bytes));
    const parsed_call want = parse_call(r.call);
    // A bracketed row makes three calls: tpu_initialize, the kernel, tpu_poll. Comparing the exact
    // number also catches a handler that calls a second kernel.
    const size_t n = r.bracket ? 3u : 1u;
    // This has to be fatal, because the next lines index into the list. A failure here ends the
    // whole test, so the rows after it are not run.
    ASSERT_EQ(n, g_calls.size());
    if (r.bracket) {
      EXPECT_EQ("tpu_initialize", g_calls.front().kernel);
      EXPECT_EQ("tpu_poll", g_calls.back().kernel);
    }
    // The kernel is at index 1 behind tpu_initialize, or at index 0 when there is no bracket.
    const recorded_call& got = g_calls[r.bracket ? 1 : 0];
    EXPECT_EQ(want.kernel, got.kernel);
    // The loop below runs over the expected arguments and indexes the recorded ones with the same
    // i, so different lengths have to stop the test before it.
    ASSERT_EQ(want.args.size(), got.args.size()) << got.kernel;
    // check_arg gives an empty string for a match and a description otherwise. A mismatch does not
    // end the loop, so one run shows all wrong arguments of the row.
    for (size_t i = 0; i < want.args.size(); ++i)
      EXPECT_EQ("", check_arg(rec, want.args[i], got.args[i])) << "argument " << i << " " << want.args[i];
  }
}

// The rows that name a zero-work field are dispatched again with that field set to zero. Rows that
// differ in other fields are repeated too, so both kernels of id 3 are covered.
TEST_F(FirmwareApiTable, ZeroWorkFieldSkipsEverything) {
  for (const ApiRow& r : kRows) {
    if (r.skip < 0) continue;
    SCOPED_TRACE(row_name(r));
    // The zero is added after the row's own writes, which keeps the chosen branch: the second row
    // of id 3 becomes "96=1 24=0".
    std::string set = std::string(r.set) + " " + std::to_string(r.skip) + "=0";
    // The field at offset 16 is read as q[16] and spans bytes 16 to 23. Clearing 16 alone would
    // leave the upper half tagged and the value nonzero, so the kernel would still be called.
    if (r.id == 64) set += " 20=0";  // a 64-bit field
    const tagged_record rec(r.bytes, set.c_str(), r.call);
    // Skipping counts as success: the status is 0, the same as after a real kernel call.
    EXPECT_EQ(0, dispatch(r, rec, r.bytes));
    // Even the bracket must be missing, so the handler has to test the field before
    // tpu_initialize. g_calls[0] is read only when the check fails, and then the list has at least
    // one entry.
    EXPECT_TRUE(g_calls.empty()) << g_calls.size() << " calls, first " << g_calls[0].kernel;
  }
}

// A record of the wrong size: the handler's header, line and name, and the
// expression naming its record; status 233 (255 for the "ASSERT" form).
TEST_F(FirmwareApiTable, SizeChecksReportTheirRecord) {
  // Zero works as the start value because no row has id 0.
  uint32_t last = 0;
  for (const ApiRow& r : kRows) {
    // The rows of one id share one handler and so one size check, which is tried once. Each try
    // starts a child process, so the repeats would cost time and show nothing new.
    if (r.form == kUnchecked || r.id == last) continue;
    last = r.id;
    SCOPED_TRACE(row_name(r));
    const tagged_record rec(r.bytes, r.set, r.call);
    // The expected report is a regular expression, so the parentheses of sizeof are escaped to
    // match as plain characters.
    const std::string expr = std::string("size == sizeof\\(") + r.record + "\\)";
    const std::string header = r.form == kInline ? "firmware_core/include/firmware_api_handlers"
                                                 : "firmware_core/include/firmware_api_adapters";
    std::string want;
    int status = 233;
    // This form puts the handler name ahead of the line number, separates the parts with a colon
    // and a space, and adds a second line with the assert info. Its exit status also differs from
    // the other forms.
    if (r.form == kAdapterAssertForm) {
      want = "ASSERT " + header + ": " + r.handler + ": [0-9]+: " + expr + "\nASSERT info: none.";
      status = kAssertStatus;
    } else if (r.id == 66) {
      // The handler of id 66 writes the comparison the other way round, with sizeof on the left,
      // so the shared expression would not match and the text is spelled out.
      want = header + ":[0-9]+: wq_api_masked_fill: Assertion \"sizeof\\(wq_api_masked_fill_t\\) == size\" failed";
    } else {
      // The line number is matched as any digits, so handlers can move within their header without
      // a change here. EXPECT_EXIT searches for the pattern within the error output, so text
      // before the header path does no harm.
      want = header + ":[0-9]+: " + r.handler + ": Assertion \"" + expr + "\" failed";
    }
    // The dispatch helper is not used here, because the handler ends the process and the helper
    // would not get to close its stdout capture.
    std::vector<uint8_t> buf(FW_MSG_BUFFER_BYTES, 0);
    std::memcpy(buf.data(), rec.data(), static_cast<size_t>(r.bytes));
    // The buffer still holds the complete record and the size alone is four bytes short, so
    // nothing but the size check can be the cause of the exit. The call runs in a child process,
    // which lets the test program go on to the next row.
    EXPECT_EXIT(IN_CHILD(fw_dispatch_api(r.id, buf.data(), static_cast<uint32_t>(r.bytes - 4))),
                testing::ExitedWithCode(status), want);
  }
}

// Memset: pieces of at most 32,768 elements, each where the last ended.
TEST_F(FirmwareApiTable, MemsetPieces) {
  // Each case gives the mode and length of the message and what must come out: the element count
  // of each piece, the element size in bytes, the type and the fill value.
  struct Case {
    // The length is in bytes, while the pieces count elements. 262148 bytes in mode 4 are 65537
    // elements, so 32768 + 32768 + 1; 100000 bytes in mode 1 are three full pieces and 1696 more.
    int mode, len;
    std::vector<int> pieces;
    int esize, dtype;
    // The message carries the same 32-bit pattern in every case, and the expected value keeps the
    // low bytes that fit one element: 0xEF for one byte, 0xCDEF for two, the whole word for four.
    uint32_t value;
  };
  const Case cases[] = {
      {4, 262148, {32768, 32768, 1}, 4, 8, 0x89ABCDEFu},
      {1, 100000, {32768, 32768, 32768, 1696}, 1, 0, 0xEFu},
      {2, 10, {5}, 2, 6, 0xCDEFu},
      {3, 10, {5}, 2, 6, 0xCDEFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The start address lies above 4 GiB, at 0x100000040, so a handler that cut it to 32 bits
    // would give a different destination.
    const wq_api_memset_t m = {0x100000000ull + 0x40, 1, c.len, c.mode, 0x89ABCDEFu};
    std::vector<uint8_t> buf(FW_MSG_BUFFER_BYTES, 0);
    std::memcpy(buf.data(), &m, sizeof(m));
    // This test calls the dispatch directly and not through the helper, so it has to reset the
    // call list and the peek counts itself.
    g_calls.clear();
    // There is one count for each of the five arguments of tpu_gdma_set_C_system. Only the third,
    // the shape, is read behind its pointer, and it has four words.
    g_peek_counts = {0, 0, 4, 0, 0};
    EXPECT_EQ(0, fw_dispatch_api(1, buf.data(), sizeof(m)));
    // Two is added for tpu_initialize and tpu_poll, which enclose all pieces together and not each
    // piece. The check is fatal because the loop indexes into the list.
    ASSERT_EQ(c.pieces.size() + 2, g_calls.size());
    uint64_t at = m.global_offset;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      // Entry 0 is tpu_initialize, so piece i is found at i + 1.
      const recorded_call& call = g_calls[i + 1];
      EXPECT_EQ("tpu_gdma_set_C_system", call.kernel);
      EXPECT_EQ(static_cast<int64_t>(at), call.args[0].value) << i;
      EXPECT_EQ(static_cast<int64_t>(c.value), call.args[1].value) << i;
      // All elements of a piece lie in the last dimension. The extra parentheses keep the macro
      // from splitting its arguments at the commas inside the braces.
      EXPECT_EQ((std::vector<int32_t>{1, 1, 1, c.pieces[i]}), call.args[2].peek) << i;
      // The type is argument 4. Argument 3, the destination stride, is recorded but not compared.
      EXPECT_EQ(c.dtype, call.args[4].value) << i;
      // The address moves on in bytes, so the element count is multiplied by the element size. In
      // mode 4 each full piece adds 131072, which puts the third one at 0x100040040.
      at += static_cast<uint64_t>(c.pieces[i]) * c.esize;
    }
  }
}

// The time line goes to stdout, which the dispatch helper would drop, so this test dispatches the
// record itself and keeps the output.
TEST_F(FirmwareApiTable, GemmPrintsItsTime) {
  // The values 4, 8 and 16 are the three sizes behind "L: 4x8, R: 8x16", and the last three fields
  // give the types 2, 2 and 4. These are the types of the first row of id 39, so the record takes
  // the nodechip_fc_quant_sym path.
  wq_api_gemm_t g = {1, 2, 3, 4, 8, 16, 0, 2, 2, 4};
  std::vector<uint8_t> buf(FW_MSG_BUFFER_BYTES, 0);
  std::memcpy(buf.data(), &g, sizeof(g));
  // Counts left by an earlier test describe the arguments of a different kernel and must not be
  // applied to this one, whose addresses 1, 2 and 3 are mere numbers.
  g_peek_counts.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, fw_dispatch_api(39, buf.data(), sizeof(g)));
  // Fetching the text also ends the capture, so it comes before the check on it; a failure message
  // then reaches the real stdout.
  const std::string out = testing::internal::GetCapturedStdout();
  // The whole output must be this one line with its line break, so any further print from the
  // handler fails the test. The elapsed time changes from run to run and is matched as digits.
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      out, "gemm calc_time:\\(L: 4x8, R: 8x16, LR_dtype = 2,Y_dtype = 4\\) cost time [0-9]+ us\n"))
      << out;
}

// Counts and lists read from a message end with one line, whatever the
// assertion switch says.
TEST_F(FirmwareApiTable, MalformedCountsStopWithOneLine) {
  // Each case names the fields to write as pairs of offset and 32-bit value, and the assertion
  // line that must end the process. The line is a pattern, hence the escaped parentheses.
  struct Case {
    uint32_t id;
    int bytes;
    std::vector<std::pair<int, int32_t>> set;
    std::string line;
  };
  // Several limits are tried just outside: a topk batch of 0 and 1048577 against 1 to 1048576, a
  // concat count of 0 and 11 against 1 to 10. For id 58 each 64-bit address is written as two
  // halves, so 60=0x7FFFFFF0 with 64=1 means 0x17FFFFFF0; the two cases put that value first in
  // the sizes address, then in the outputs address.
  const std::vector<Case> cases = {
      {34, 80, {{48, 9}}, "wq_api_depth2space: Assertion \"r.i\\(48\\) >= 0 && r.i\\(48\\) <= 8\" failed"},
      {29, 76, {{56, 9}}, "wq_api_index_select: Assertion \"r.i\\(56\\) <= 8\" failed"},
      {37, 68, {{52, 0}}, "wq_api_topk: Assertion \"batch >= 1 && batch <= 1048576\" failed"},
      {37, 68, {{52, 1048577}}, "wq_api_topk: Assertion \"batch >= 1 && batch <= 1048576\" failed"},
      {32, 316, {{304, 0}}, "wq_api_concat: Assertion \"n >= 1 && n <= 10\" failed"},
      {32, 316, {{304, 11}}, "wq_api_concat: Assertion \"n >= 1 && n <= 10\" failed"},
      {75, 136, {{52, 6}}, "wq_api_proposal_layer: Assertion \"r.i\\(52\\) >= 0 && r.i\\(52\\) <= 5\" failed"},
      {58, 76, {{56, 2}, {8, 0}, {12, 1}, {60, 0x7FFFFFF0}, {64, 1}}, "wq_api_split: Assertion \"in_global_memory\\(sizes_at, 4\\)\" failed"},
      {58, 76, {{56, 2}, {8, 0x7FFFFFF0}, {12, 1}, {60, 0}, {64, 1}}, "wq_api_split: Assertion \"in_global_memory\\(outs_at, 8ull \\* m\\)\" failed"},
  };
  // The object lives until the end of the test, so the setting holds for all cases. It is created
  // before the first child process starts, because the child has to run under it too.
  AssertSwitchOff off;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // All fields a case does not name stay zero, so the report must come from the named count or
    // address and does not depend on tagged values.
    std::vector<uint8_t> buf(FW_MSG_BUFFER_BYTES, 0);
    // The value is copied as bytes because the buffer is a byte array; the write covers exactly
    // the four bytes from the offset on.
    for (const auto& [at, v] : c.set) std::memcpy(buf.data() + at, &v, 4);
    // The size passed is the full record size, so a size check lets the message through and the
    // bad count is what ends the process. The status is the same 233 as for a failed size check,
    // which leaves the line to tell the two apart.
    EXPECT_EXIT(IN_CHILD(fw_dispatch_api(c.id, buf.data(), static_cast<uint32_t>(c.bytes))),
                testing::ExitedWithCode(233), c.line);
  }
}

}  // namespace
