// Cycle estimators of the convolution and matrix-multiply commands, the cost
// model the compiler reads back through the command-id node.
#ifndef ATOMIC_PROFILE_CONV_MM_H_
#define ATOMIC_PROFILE_CONV_MM_H_

#include "atomic_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

atomic_profile_t atomic_conv_get_profile(int n, int oc, int oh, int ow, int ic, int kh, int kw,
                                         int prec);
atomic_profile_t atomic_mm_get_profile(int rows, int R_tensor_C, int R_tensor_W, int L_last_W,
                                       int L_tensor_C, int L_tensor_W, int K_given, int prec,
                                       uint32_t Y_addr, int has_bias_tensor, int is_L_trans,
                                       int add_result);
atomic_profile_t atomic_mm2_get_profile(int a, int b, int c, int d, int op, int prec,
                                        int add_result);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_PROFILE_CONV_MM_H_
