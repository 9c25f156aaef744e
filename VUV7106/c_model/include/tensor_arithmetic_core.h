// Element loops of the tensor-arithmetic simulator, shared with the
// vector-correlation simulator: the decoded command record and the three
// loops over dense host arrays (N, C, H, W order).
#ifndef TENSOR_ARITHMETIC_CORE_H_
#define TENSOR_ARITHMETIC_CORE_H_

#include <stdint.h>

typedef struct {
  uint32_t A_addr, B_addr, C_addr, R_addr;  // local addresses, or a constant's bits
  int32_t N, C, H, W;
  int32_t A_is_const, B_is_const, C_is_const;
  int32_t A_sign, B_sign, C_sign;  // data conversion: C_sign is R's signedness
  int32_t A_prec, B_prec, C_prec, R_prec;
  int32_t A_short_str, B_short_str, R_short_str;
  int32_t B_n_bcast, B_h_bcast, B_w_bcast;  // B has extent 1 along these
  int32_t opd_num;
  int32_t iter;  // AR_DIV Newton iterations
  int32_t op;
  int32_t round_mode;
} tensor_arithmetic_param;

#ifdef __cplusplus
static_assert(sizeof(tensor_arithmetic_param) == 28 * 4, "28 members of 32 bits");
extern "C" {
#endif

// Each returns 1 when it wrote R's elements, 0 when the op is not computed
// for these operands (R then stays as it was). Arrays hold at least 4 bytes
// per element of their tensor.
int data_convert(const void* A, void* R, const tensor_arithmetic_param* p_param);
int tensor_calculate_core(const void* A, const void* B, void* R,
                          const tensor_arithmetic_param* p_param);
int tensor_calculate_core_fixed_point(const void* A, const void* B, const void* C, void* R,
                                      const tensor_arithmetic_param* p_param);

#ifdef __cplusplus
}

// Dense index of element (n, c, h, w) of B, whose broadcast dimensions have
// extent 1. The indexes lie in R's shape (0 <= n < N, ...), so a broadcast
// dimension's index is 0 and any other keeps its value (no division per
// element).
inline uint64_t ar_b_index(const tensor_arithmetic_param* p, int n, int c, int h, int w) {
  const uint64_t hb = p->B_h_bcast ? 1 : p->H, wb = p->B_w_bcast ? 1 : p->W;
  const uint64_t nb_i = p->B_n_bcast ? 0 : static_cast<uint64_t>(n),
                 hb_i = p->B_h_bcast ? 0 : static_cast<uint64_t>(h),
                 wb_i = p->B_w_bcast ? 0 : static_cast<uint64_t>(w);
  return ((nb_i * p->C + c) * hb + hb_i) * wb + wb_i;
}

inline uint64_t ar_index(const tensor_arithmetic_param* p, int n, int c, int h, int w) {
  return ((static_cast<uint64_t>(n) * p->C + c) * p->H + h) * p->W + w;
}

// Raw element access at a width of 1, 2 or 4 bytes.
inline uint32_t ar_load(const void* base, uint64_t index, int bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(base) + index * bytes;
  if (bytes == 1) return b[0];
  if (bytes == 2) return static_cast<uint32_t>(b[0] | (b[1] << 8));
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void ar_store(void* base, uint64_t index, int bytes, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(base) + index * bytes;
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
#endif

#endif  // TENSOR_ARITHMETIC_CORE_H_
