// Tensor-arithmetic (AR) commands of the BDC engine, task 3: op codes, which
// precision classes compute each op, and where every field lies in the
// 64-byte short form the encoders write and the 128-byte long form the
// C model reads. Encoders and simulator both work from these tables.
#ifndef TENSOR_ARITHMETIC_FORMAT_H_
#define TENSOR_ARITHMETIC_FORMAT_H_

#include <stdint.h>

typedef enum {
  AR_MUL = 0,
  AR_NOT = 1,
  AR_ADD = 2,
  AR_SUB = 3,
  AR_MAX = 4,
  AR_MIN = 5,
  AR_LOGICAL_SHIFT = 6,
  AR_AND = 7,
  AR_OR = 8,
  AR_XOR = 9,
  AR_SG = 10,
  AR_SE = 11,
  AR_DIV = 12,
  AR_SL = 13,
  AR_DATA_CONVERT = 14,
  AR_ADD_SAT = 15,
  AR_SUB_SAT = 16,
  AR_CLAMP = 17,
  AR_MAC = 18,
  AR_COPY = 19,
  AR_MUL_SAT = 20,
  AR_ARITHMETIC_SHIFT = 21,
  AR_ROTATE = 22,
  AR_MUL_HIGH = 23,
  AR_EU_IDX_GEN = 24,
  AR_NPU_IDX_GEN = 25,
  AR_ABS = 26,
  AR_DIFF_ABS = 27,
  AR_COPY_MB = 28,
  AR_GET_FIRST_ONE = 29,
  AR_GET_FIRST_ZERO = 30,
} AR_OP;

#define AR_TASK_TYPE 3
#define AR_SHORT_CMD_WORDS 16

#ifdef __cplusplus

// Precision classes of operand A: which element loop computes an op.
enum : uint8_t {
  AR_CLS_FP32 = 1,
  AR_CLS_FP16 = 2,
  AR_CLS_BF16 = 4,
  AR_CLS_INT = 8,
  AR_CLS_FLOAT = AR_CLS_FP32 | AR_CLS_FP16 | AR_CLS_BF16,
  AR_CLS_ALL = AR_CLS_FLOAT | AR_CLS_INT,
};

struct ar_op_info {
  const char* name;
  uint8_t classes;  // classes of A for which the op computes a result; 0 = not an AR op
};

// Indexed by op code; codes 24 and 25 belong to the sequence generator.
constexpr ar_op_info kArOps[] = {
    {"AR_MUL", AR_CLS_ALL},
    {"AR_NOT", AR_CLS_INT},
    {"AR_ADD", AR_CLS_ALL},
    {"AR_SUB", AR_CLS_ALL},
    {"AR_MAX", AR_CLS_ALL},
    {"AR_MIN", AR_CLS_ALL},
    {"AR_LOGICAL_SHIFT", AR_CLS_INT},
    {"AR_AND", AR_CLS_INT},
    {"AR_OR", AR_CLS_INT},
    {"AR_XOR", AR_CLS_INT},
    {"AR_SG", AR_CLS_ALL},
    {"AR_SE", AR_CLS_ALL},
    {"AR_DIV", AR_CLS_FP32},
    {"AR_SL", AR_CLS_ALL},
    {"AR_DATA_CONVERT", AR_CLS_ALL},
    {"AR_ADD_SAT", AR_CLS_INT},
    {"AR_SUB_SAT", AR_CLS_INT},
    {"AR_CLAMP", AR_CLS_INT},
    {"AR_MAC", AR_CLS_ALL},
    {"AR_COPY", AR_CLS_ALL},
    {"AR_MUL_SAT", AR_CLS_INT},
    {"AR_ARITHMETIC_SHIFT", AR_CLS_INT},
    {"AR_ROTATE", AR_CLS_INT},
    {"AR_MUL_HIGH", AR_CLS_INT},
    {"AR_EU_IDX_GEN", 0},
    {"AR_NPU_IDX_GEN", 0},
    {"AR_ABS", AR_CLS_ALL},
    {"AR_DIFF_ABS", AR_CLS_FLOAT},
    {"AR_COPY_MB", AR_CLS_ALL},
    {"AR_GET_FIRST_ONE", AR_CLS_INT},
    {"AR_GET_FIRST_ZERO", AR_CLS_INT},
};
constexpr int kArOpNum = static_cast<int>(sizeof(kArOps) / sizeof(kArOps[0]));
static_assert(kArOpNum == 31, "AR op codes 0..30");

// Class of a PREC code of A (FP32 2, FP16 1, BFP16 5; everything else integer).
constexpr uint8_t ar_prec_class(int prec) {
  return prec == 2 ? AR_CLS_FP32 : prec == 1 ? AR_CLS_FP16 : prec == 5 ? AR_CLS_BF16 : AR_CLS_INT;
}

// True when the element loop for A's precision computes op.
constexpr bool ar_op_defined(int op, int a_prec) {
  return op >= 0 && op < kArOpNum && (kArOps[op].classes & ar_prec_class(a_prec)) != 0;
}

#endif  // __cplusplus

// X(field, short first bit, long first bit, width). The long-form round-mode
// field is 16 bits wide; only its low 3 bits travel in the short form.
#define AR_FIELD_LIST(X)         \
  X(op, 45, 45, 5)               \
  X(A_is_const, 50, 84, 1)       \
  X(B_is_const, 51, 85, 1)       \
  X(C_is_const, 52, 86, 1)       \
  X(opd_num, 53, 51, 2)          \
  X(R_prec, 64, 72, 3)           \
  X(A_prec, 67, 75, 3)           \
  X(B_prec, 70, 78, 3)           \
  X(C_prec, 73, 81, 3)           \
  X(A_sign, 76, 69, 1)           \
  X(B_sign, 77, 70, 1)           \
  X(R_short_str, 78, 87, 3)      \
  X(A_short_str, 81, 90, 3)      \
  X(B_short_str, 84, 93, 3)      \
  X(round_mode, 87, 544, 3)      \
  X(N, 96, 256, 16)              \
  X(C, 112, 272, 16)             \
  X(H, 128, 288, 16)             \
  X(W, 144, 304, 16)             \
  X(R_addr, 160, 576, 32)        \
  X(A_addr, 192, 608, 32)        \
  X(B_addr, 224, 640, 32)        \
  X(C_addr, 256, 672, 32)        \
  X(R_n_stride_lo, 288, 448, 16) \
  X(R_c_stride_lo, 304, 464, 16) \
  X(A_n_stride_lo, 320, 480, 16) \
  X(A_c_stride_lo, 336, 496, 16) \
  X(B_n_stride_lo, 352, 512, 16) \
  X(B_c_stride_lo, 368, 528, 16) \
  X(R_h_stride, 384, 704, 20)    \
  X(R_w_stride, 404, 736, 20)    \
  X(A_h_stride, 424, 768, 20)    \
  X(C_sign, 444, 71, 1)          \
  X(A_w_stride, 448, 800, 20)    \
  X(B_h_stride, 468, 832, 20)    \
  X(B_w_stride, 488, 864, 20)

typedef enum {
#define AR_FIELD_ID(name, s, l, w) AR_FIELD_##name,
  AR_FIELD_LIST(AR_FIELD_ID)
#undef AR_FIELD_ID
      AR_FIELD_NUM
} AR_FIELD;

#define AR_LONG_ROUND_MODE_LEN 16

#ifdef __cplusplus
struct ar_field_info {
  const char* name;
  uint16_t short_bit, long_bit, len;
};

constexpr ar_field_info kArFields[AR_FIELD_NUM] = {
#define AR_FIELD_ROW(name, s, l, w) {#name, s, l, w},
    AR_FIELD_LIST(AR_FIELD_ROW)
#undef AR_FIELD_ROW
};

// The 18-bit strides of one operand travel as a 16-bit low part of N and C
// and two 20-bit fields that carry H and W plus the top two bits of N and C.
struct ar_stride_fields {
  uint32_t n_lo, c_lo, h_field, w_field;
};

constexpr ar_stride_fields ar_pack_strides(uint32_t n, uint32_t c, uint32_t h, uint32_t w) {
  return {n & 0xFFFFu, c & 0xFFFFu, (h & 0x3FFFFu) | (((n >> 16) & 3u) << 18),
          (w & 0x3FFFFu) | (((c >> 16) & 3u) << 18)};
}

// Strides {n, c, h, w} back from the four fields.
inline void ar_unpack_strides(const ar_stride_fields& f, uint32_t out[4]) {
  out[0] = (f.n_lo & 0xFFFFu) | (((f.h_field >> 18) & 3u) << 16);
  out[1] = (f.c_lo & 0xFFFFu) | (((f.w_field >> 18) & 3u) << 16);
  out[2] = f.h_field & 0x3FFFFu;
  out[3] = f.w_field & 0x3FFFFu;
}
#endif  // __cplusplus

#endif  // TENSOR_ARITHMETIC_FORMAT_H_
