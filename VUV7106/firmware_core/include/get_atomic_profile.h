// Cycle estimators of the QY7104X commands: one per command family, each a
// pure function of the encoder's operands. Their numbers are the compiler's
// cost model for this chip (read back through the command-id node) and feed
// the per-engine statistics. Arguments marked "not read" keep the encoders'
// call shapes.
#ifndef GET_ATOMIC_PROFILE_H_
#define GET_ATOMIC_PROFILE_H_

#include <stdint.h>

#include "atomic_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tensor engine (BDC).
atomic_profile_t atomic_conv_get_profile(int n, int oc, int oh, int ow, int ic, int kh, int kw,
                                         int prec);
// Extents oh and ow are of the output, while the window comes as kernel and stride, so input rows
// have to be derived. out_addr stands before prec here; the fused, sfu and sgl estimators take
// them the other way round, and a swap still compiles because both are integers.
atomic_profile_t atomic_pool_depthwise_get_profile(int n, int c, int oh, int ow, int kh, int kw,
                                                   int stride_h, int stride_w, int kind,
                                                   uint32_t out_addr, int prec);
// The left matrix is described by its lane split (L_tensor_C, L_tensor_W, L_last_W), the right one
// by R_tensor_C and R_tensor_W alone. L_last_W precedes the other two left extents, so pass by
// position with care: the neighbours are plain ints.
atomic_profile_t atomic_mm_get_profile(int rows, int R_tensor_C, int R_tensor_W, int L_last_W,
                                       int L_tensor_C, int L_tensor_W, int K_given, int prec,
                                       uint32_t Y_addr, int has_bias_tensor, int is_L_trans,
                                       int add_result);
// Takes op before prec; atomic_cw_trans_get_profile has prec before op. Both are ints, so copying
// a call from one to the other swaps them without a diagnostic.
atomic_profile_t atomic_mm2_get_profile(int a, int b, int c, int d, int op, int prec,
                                        int add_result);
// Same parameter list as atomic_fused_cmp_get_profile: a call to the wrong one of the two compiles
// and charges the other family's cost.
atomic_profile_t atomic_fused_linear_get_profile(int n, int c, int h, int w, int prec,
                                                 uint32_t addr);
atomic_profile_t atomic_fused_cmp_get_profile(int n, int c, int h, int w, int prec, uint32_t addr);
// table_len sits between prec and addr, so the tail differs from the fused estimators by one
// argument.
atomic_profile_t atomic_sfu_get_profile(int n, int c, int h, int w, int sfu_op, int prec,
                                        int table_len, uint32_t addr);
// One address but three precisions, and the address comes first; the precisions follow in the
// order A, B, R.
atomic_profile_t atomic_vec_corr_get_profile(int a, int b, int c, int d, uint32_t addr, int prec_A,
                                             int prec_B, int prec_R);
// Operand order changes within the list: strides and stride modes run R, A, B, while the addresses
// run A, B, R. Each stride group is h, w, then mode. The last two ints are iter and op, in that
// order.
atomic_profile_t atomic_ar_get_profile(int N, int C, int H, int W, int R_h_stride, int R_w_stride,
                                       int R_str_mode, int A_h_stride, int A_w_stride,
                                       int A_str_mode, int B_h_stride, int B_w_stride,
                                       int B_str_mode, uint32_t A_addr, uint32_t B_addr,
                                       uint32_t R_addr, int prec0, int prec1, int prec2, int iter,
                                       int op);
// Addresses lead and extents follow, the reverse of the other tensor-engine estimators. There is
// no precision argument, so data types can influence the result solely through mode.
atomic_profile_t atomic_rqdq_get_profile(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int n,
                                         int c, int h, int w, int mode);
atomic_profile_t atomic_cw_trans_get_profile(int n, int c, int h, int w, int prec, int op);
// The sixth argument is a placeholder that keeps sg_op and addr in their positions; removing it
// would shift addr in each call.
atomic_profile_t atomic_sg_get_profile(int a, int b, int c, int d, int sg_op, int unused,
                                       uint32_t addr);
// The row extent is given as lines and comes after w, not between c and w as h does elsewhere.
atomic_profile_t atomic_sgl_get_profile(int n, int c, int w, int lines, int op, int prec,
                                        uint32_t addr);
// Source and destination channels are separate because a broadcast changes that extent; n, h, w
// and prec are shared by both sides.
atomic_profile_t atomic_lane_bc_get_profile(int n, int src_c, int dst_c, int h, int w, int prec,
                                            uint32_t src_addr, uint32_t dst_addr);
// No address is passed, so as a pure function this gives the same estimate wherever the operands
// lie in local memory.
atomic_profile_t atomic_static_bc_get_profile(int c, int w, int prec);
atomic_profile_t atomic_dis_bc_get_profile(int c, int prec);

// DMA engine (GDMA).
atomic_profile_t atomic_gdma_tensor_get_profile(
    int n, int c, int h, int w, int src, int dst, int dtype, int direction, int sf, int layout,
    int src_w_stride, int dst_w_stride, int src_h_stride, int dst_h_stride, int src_c_stride,
    int dst_c_stride, int src_n_stride, int dst_n_stride, int stride_enable);
// Strides come as row, n, c here, but as w, h, c, n in the constant estimator below; stride_enable
// closes both lists.
atomic_profile_t atomic_gdma_matrix_get_profile(int rows, int cols, int sec_size, int src, int dst,
                                                int dtype, int direction, int transposed,
                                                int row_stride, int n_stride, int c_stride,
                                                int stride_enable);
// A fill has no source tensor to walk, so there is one set of strides rather than source and
// destination pairs, and no direction argument.
atomic_profile_t atomic_gdma_constant_get_profile(int n, int c, int h, int w, int src, int dst,
                                                  int dtype, int sf, int local, int w_stride,
                                                  int h_stride, int c_stride, int n_stride,
                                                  int stride_enable);
// Works from a flat element count with no shape or strides. is_const tells a fill from a copy.
atomic_profile_t atomic_gdma_general_get_profile(int count, int src, int dst, int dtype,
                                                 int is_const);
atomic_profile_t atomic_gdma_cw_trans_get_profile(int n, int c, int h, int w, int src, int dst,
                                                  int dtype, int direction, int r0, int r1, int r2,
                                                  int r3, int r4, int r5, int r6, int r7, int r8);
// The number of selected elements is not an argument, so two masks over the same shape get the
// same estimate however many elements they keep.
atomic_profile_t atomic_gdma_masked_sel_get_profile(int n, int c, int h, int w, int src, int dst,
                                                    int dtype, int direction);
// Source and destination types are separate, as positions are written in a type of their own. The
// count of nonzero elements is not passed, so the estimate cannot follow the data.
atomic_profile_t atomic_gdma_nonzero_get_profile(int n, int c, int h, int w, int src, int dst,
                                                 int src_dtype, int dst_dtype, int direction);
// dst_c follows w instead of n, and the source channel count is not passed.
atomic_profile_t atomic_gdma_broadcast_get_profile(int n, int h, int w, int dst_c, int src, int dst,
                                                   int dtype, int direction, int src_w_stride,
                                                   int dst_w_stride, int src_h_stride,
                                                   int dst_h_stride, int r0, int r1, int r2, int r3,
                                                   int r4);
// src_h is the height of the table read and rows the number of rows picked. In the scatter
// estimator rows comes second and the table height dst_h fourth, so the two calls are not
// interchangeable.
atomic_profile_t atomic_gdma_gather_get_profile(int c, int src_h, int w, int rows, int src, int dst,
                                                int dtype, int direction, int r0, int r1, int r2,
                                                int r3, int r4, int r5, int r6, int r7, int r8);
// Ends in eleven positional ints, r0 to r10, two more than gather; a call adapted from gather must
// add both.
atomic_profile_t atomic_gdma_scatter_get_profile(int c, int rows, int w, int dst_h, int src,
                                                 int dst, int dtype, int direction, int r0, int r1,
                                                 int r2, int r3, int r4, int r5, int r6, int r7,
                                                 int r8, int r9, int r10);
// The general tensor DMA, with both tensors' extents and strides and the
// 64-bit system-memory address; no encoder calls it.
atomic_profile_t atomic_gdma_get_profile(int n, int c, int h, int w, int unused0, int c2, int h2,
                                         int w2, uint64_t ddr, int f1, int f2, int m, int t, int o,
                                         int r, int k, int s1w, int s2w, int s1h, int s2h, int s1c,
                                         int s2c, int s1n, int unused1, int unused2, int dma_type);

#ifdef __cplusplus
}
#endif

#endif  // GET_ATOMIC_PROFILE_H_
