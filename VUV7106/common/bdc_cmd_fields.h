// Field tables of the convolution and matrix-multiply commands: where each
// field lies in the short form the encoders write and in the long form the
// simulators read. One row per field; the encoders and simulators both walk
// these rows, so a wrong position is one line to fix.
#ifndef BDC_CMD_FIELDS_H_
#define BDC_CMD_FIELDS_H_

#include <stdint.h>

#include "cmd_field_bits.h"

struct bdc_field {
  uint16_t short_bit;
  uint16_t long_bit;
  uint16_t len;
};

// Register id of the field in the long form.
constexpr uint32_t bdc_long_reg(const bdc_field& f) { return REG_ID_VAL(f.len, f.long_bit); }

// ORs a value into the short form held as 64-bit word pairs, unmasked: only
// the encoder's checks keep a value inside its field. No field of these
// families crosses a pair boundary.
inline void bdc_field_or(uint64_t* pairs, const bdc_field& f, uint64_t value) {
  pairs[f.short_bit / 64] |= value << (f.short_bit % 64);
}

// The same into the long form (16 pairs), for encoders that emit it.
inline void bdc_long_field_or(uint64_t* pairs, const bdc_field& f, uint64_t value) {
  pairs[f.long_bit / 64] |= value << (f.long_bit % 64);
}

// X(name, short bit, long bit, length)
#define BDC_HEADER_FIELDS(X) \
  X(SHORT_FLAG, 0, 0, 1)     \
  X(OWN_ID, 1, 1, 20)        \
  X(WAIT_ID, 21, 21, 20)     \
  X(TASK, 41, 41, 4)         \
  X(EU_TYPE, 45, 45, 5)      \
  X(WAIT_ENABLE, 55, 55, 4)

#define CONV_FIELDS(X)            \
  X(INPUT_SIGN, 50, 69, 1)        \
  X(WEIGHT_SIGN, 51, 70, 1)       \
  X(BIAS_SIGN, 52, 71, 1)         \
  X(PAD_MODE_F, 53, 53, 2)        \
  X(RESULT_ADD, 63, 64, 1)        \
  X(KERNEL_ROTATE, 64, 68, 1)     \
  X(OUTPUT_PREC, 65, 72, 3)       \
  X(INPUT_PREC, 68, 75, 3)        \
  X(KERNEL_IS_CONST, 71, 85, 1)   \
  X(BIAS_IS_CONST, 72, 86, 1)     \
  X(PAD_H_T, 73, 144, 4)          \
  X(PAD_H_B, 77, 148, 4)          \
  X(PAD_W_L, 81, 152, 4)          \
  X(PAD_W_R, 85, 156, 4)          \
  X(STRIDE_W, 89, 160, 4)         \
  X(STRIDE_H, 93, 164, 4)         \
  X(PAD_INS_IS_CONST, 97, 126, 1) \
  X(INPUT_LAYOUT, 98, 90, 3)      \
  X(OUTPUT_ADDR, 101, 576, 26)    \
  X(INS_W, 128, 128, 4)           \
  X(INS_H, 132, 132, 4)           \
  X(DILATION_W_M1, 136, 136, 4)   \
  X(DILATION_H_M1, 140, 140, 4)   \
  X(IN_STRIDE_N, 144, 480, 16)    \
  X(INPUT_N, 160, 256, 16)        \
  X(OUTPUT_C, 176, 272, 16)       \
  X(OUTPUT_H, 192, 288, 16)       \
  X(OUTPUT_W, 208, 304, 16)       \
  X(INPUT_C, 224, 336, 16)        \
  X(INPUT_H, 240, 352, 16)        \
  X(INPUT_W, 256, 368, 16)        \
  X(KH, 272, 416, 16)             \
  X(KW, 288, 432, 16)             \
  X(IN_STRIDE_C, 304, 496, 16)    \
  X(INPUT_ADDR, 320, 608, 32)     \
  X(WEIGHT_ADDR, 352, 640, 32)    \
  X(BIAS_ADDR, 384, 672, 32)      \
  X(INS_CONST_VAL, 416, 960, 32)  \
  X(PAD_INS_ADDR, 448, 992, 32)   \
  X(IN_STRIDE_H, 480, 768, 16)    \
  X(IN_STRIDE_W, 496, 800, 16)

#define MM_FIELDS(X)            \
  X(ADD_RESULT, 50, 64, 1)      \
  X(IS_L_TRANS, 51, 66, 1)      \
  X(IS_L_CONST, 52, 84, 1)      \
  X(OPD2_IS_CONST, 53, 86, 1)   \
  X(L_SIGN, 64, 69, 1)          \
  X(R_SIGN, 65, 70, 1)          \
  X(OPD2_SIGN, 66, 71, 1)       \
  X(Y_PREC, 67, 72, 3)          \
  X(LR_PREC, 70, 75, 3)         \
  X(OPD2_N_STRIDE, 73, 544, 3)  \
  X(R_TENSOR_C, 112, 272, 16)   \
  X(R_TENSOR_W, 128, 304, 16)   \
  X(L_ROW_OR_COL, 144, 320, 16) \
  X(L_TENSOR_C, 160, 336, 16)   \
  X(L_TENSOR_W, 176, 368, 16)   \
  X(L_LAST_W, 208, 432, 16)     \
  X(Y_ADDR, 224, 576, 32)       \
  X(L_ADDR, 256, 608, 32)       \
  X(R_ADDR, 288, 640, 32)       \
  X(OPD2_ADDR, 320, 672, 32)    \
  X(SHIFTS, 352, 992, 32)

#define MM2_FIELDS(X)       \
  X(L_SIGN, 50, 69, 1)      \
  X(R_SIGN, 51, 70, 1)      \
  X(Y_PREC, 52, 72, 3)      \
  X(IS_ZP_CONST, 63, 86, 1) \
  X(DIM_A, 64, 272, 16)     \
  X(DIM_B, 80, 304, 16)     \
  X(DIM_C, 96, 400, 16)     \
  X(DIM_D, 112, 432, 16)    \
  X(LR_PREC, 128, 75, 3)    \
  X(IS_L_CONST, 131, 84, 1) \
  X(IS_R_CONST, 132, 85, 1) \
  X(ADD_RESULT, 133, 64, 1) \
  X(Y_ADDR, 134, 576, 25)   \
  X(L_ADDR, 160, 608, 32)   \
  X(R_ADDR, 192, 640, 32)   \
  X(ZP_ADDR, 224, 672, 32)

// Requantise and dequantise (task 4). The addresses hold 27 bits in the short
// form and 32 in the long form, which is where the simulator reads them.
#define RQDQ_FIELDS(X)      \
  X(A_SIGN, 50, 69, 1)      \
  X(R_SIGN, 51, 71, 1)      \
  X(R_PREC, 52, 72, 3)      \
  X(B_IS_CONST, 63, 85, 1)  \
  X(A_PREC, 64, 75, 3)      \
  X(ROUND_MODES, 67, 544, 6) \
  X(R_ADDR, 73, 576, 32)    \
  X(A_ADDR, 100, 608, 32)   \
  X(N, 128, 256, 16)        \
  X(C, 144, 272, 16)        \
  X(H, 160, 288, 16)        \
  X(W, 176, 304, 16)        \
  X(B_ADDR, 192, 640, 32)   \
  X(B_CONST, 224, 672, 32)

// Sequence generation (task 3, EU types 24 and 25).
#define SEG_FIELDS(X)      \
  X(DTYPE, 52, 72, 3)      \
  X(OUTPUT_C, 64, 272, 16) \
  X(OUTPUT_W, 80, 304, 16) \
  X(Y_ADDR, 96, 576, 32)

// Fused compare-select (task 13).
#define CMP_FIELDS(X)         \
  X(A_IS_CONST, 50, 84, 1)    \
  X(B_IS_CONST, 51, 85, 1)    \
  X(C_IS_CONST, 52, 86, 1)    \
  X(D_IS_CONST, 53, 126, 1)   \
  X(AB_DTYPE, 64, 75, 3)      \
  X(CD_DTYPE, 67, 81, 3)      \
  X(A_SHORT_STR, 70, 90, 3)   \
  X(B_SHORT_STR, 73, 93, 3)   \
  X(SIGN, 127, 69, 1)         \
  X(N, 128, 256, 16)          \
  X(C, 144, 272, 16)          \
  X(H, 160, 288, 16)          \
  X(W, 176, 304, 16)          \
  X(R0_ADDR, 192, 576, 32)    \
  X(R1_ADDR, 224, 960, 32)    \
  X(A_ADDR, 256, 608, 32)     \
  X(B_ADDR, 288, 640, 32)     \
  X(C_ADDR, 320, 672, 32)     \
  X(D_ADDR, 352, 992, 32)

// Fused linear (task 10).
#define LIN_FIELDS(X)        \
  X(B_IS_CONST, 50, 85, 1)   \
  X(C_IS_CONST, 51, 86, 1)   \
  X(DATA_PREC, 52, 72, 3)    \
  X(INPUT_N, 64, 256, 16)    \
  X(INPUT_C, 80, 272, 16)    \
  X(INPUT_H, 96, 288, 16)    \
  X(INPUT_W, 112, 304, 16)   \
  X(R_ADDR, 128, 576, 32)    \
  X(A_ADDR, 160, 608, 32)    \
  X(B_ADDR, 192, 640, 32)    \
  X(C_ADDR, 224, 672, 32)

// Special function (task 9).
#define SFU_FIELDS(X)          \
  X(RES0_PREC, 64, 72, 3)      \
  X(OPD0_PREC, 67, 75, 3)      \
  X(ITER_M1, 70, 544, 2)       \
  X(INPUT_N, 80, 256, 16)      \
  X(INPUT_C, 96, 272, 16)      \
  X(INPUT_H, 112, 288, 16)     \
  X(INPUT_W, 128, 304, 16)     \
  X(TABLE_LEN, 144, 384, 16)   \
  X(Y_ADDR, 160, 576, 32)      \
  X(A_ADDR, 192, 608, 32)      \
  X(TABLE_ADDR, 224, 640, 32)

// Vector correlation (task 14).
#define VC_FIELDS(X)           \
  X(A_SIGN, 50, 69, 1)         \
  X(B_SIGN, 51, 70, 1)         \
  X(ROUND_MODE, 52, 544, 3)    \
  X(R_PREC, 64, 72, 3)         \
  X(A_PREC, 67, 75, 3)         \
  X(B_PREC, 70, 78, 3)         \
  X(R_ADDR, 73, 576, 32)       \
  X(A_ADDR, 128, 608, 32)      \
  X(B_C, 176, 272, 16)         \
  X(B_W, 192, 304, 16)         \
  X(A_C, 208, 336, 16)         \
  X(A_W, 224, 368, 16)         \
  X(A_LAST_W, 240, 432, 16)    \
  X(B_ADDR, 256, 640, 32)      \
  X(SELECT_VAL, 288, 672, 32)

// Element-wise gather/scatter (task 6, ops 0-16). Addresses are 29 bits in
// the short form, next to their precision, and 32 bits in the long form.
#define SG_FIELDS(X)          \
  X(LIMIT_ENABLE, 50, 126, 1) \
  X(A_SHORT_STR, 52, 90, 3)   \
  X(IF_FILL_CONST, 63, 86, 1) \
  X(R_N, 64, 256, 16)         \
  X(R_C, 80, 272, 16)         \
  X(R_H, 96, 288, 16)         \
  X(R_W, 112, 304, 16)        \
  X(A_H, 128, 352, 16)        \
  X(A_W, 144, 368, 16)        \
  X(B_C, 160, 400, 16)        \
  X(B_W, 176, 432, 16)        \
  X(R_PREC, 192, 72, 3)       \
  X(R_ADDR, 195, 576, 29)     \
  X(A_PREC, 224, 75, 3)       \
  X(A_ADDR, 227, 608, 29)     \
  X(B_PREC, 256, 78, 3)       \
  X(B_ADDR, 259, 640, 29)     \
  X(FILL_VALUE, 288, 672, 32) \
  X(MASK_NUM_ADDR, 320, 960, 32)

// Row-wise gather/scatter (task 6, ops 17-19); no A precision of its own.
#define SGL_FIELDS(X)         \
  X(LIMIT_ENABLE, 53, 126, 1) \
  X(IF_FILL_CONST, 63, 86, 1) \
  X(R_PREC, 64, 72, 3)        \
  X(B_PREC, 67, 78, 3)        \
  X(A_SHORT_STR, 70, 90, 3)   \
  X(R_N, 80, 256, 16)         \
  X(R_C, 96, 272, 16)         \
  X(R_H, 112, 288, 16)        \
  X(R_W, 128, 304, 16)        \
  X(A_H, 144, 352, 16)        \
  X(R_ADDR, 160, 576, 32)     \
  X(A_ADDR, 192, 608, 32)     \
  X(B_ADDR, 224, 640, 32)     \
  X(FILL_VALUE, 256, 672, 32) \
  X(MASK_NUM_ADDR, 288, 960, 32)

#define BDC_FIELD_ENUM(name, s, l, n) name,
#define BDC_FIELD_ROW(name, s, l, n) {s, l, n},

namespace bdc_hdr {
enum id { BDC_HEADER_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {BDC_HEADER_FIELDS(BDC_FIELD_ROW)};
}  // namespace bdc_hdr

namespace conv_f {
enum id { CONV_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {CONV_FIELDS(BDC_FIELD_ROW)};
}  // namespace conv_f

namespace mm_f {
enum id { MM_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {MM_FIELDS(BDC_FIELD_ROW)};
}  // namespace mm_f

namespace mm2_f {
enum id { MM2_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {MM2_FIELDS(BDC_FIELD_ROW)};
}  // namespace mm2_f

namespace rqdq_f {
enum id { RQDQ_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {RQDQ_FIELDS(BDC_FIELD_ROW)};
}  // namespace rqdq_f

namespace seg_f {
enum id { SEG_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {SEG_FIELDS(BDC_FIELD_ROW)};
}  // namespace seg_f

namespace cmp_f {
enum id { CMP_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {CMP_FIELDS(BDC_FIELD_ROW)};
}  // namespace cmp_f

namespace lin_f {
enum id { LIN_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {LIN_FIELDS(BDC_FIELD_ROW)};
}  // namespace lin_f

namespace sfu_f {
enum id { SFU_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {SFU_FIELDS(BDC_FIELD_ROW)};
}  // namespace sfu_f

namespace vc_f {
enum id { VC_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {VC_FIELDS(BDC_FIELD_ROW)};
}  // namespace vc_f

namespace sg_f {
enum id { SG_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {SG_FIELDS(BDC_FIELD_ROW)};
// Fields of the long form only: window extents of PL_gather_rec, lane mask.
constexpr bdc_field kKw = {0, 992, 16};
constexpr bdc_field kKh = {0, 1008, 16};
constexpr bdc_field kLaneMask = {0, 192, 64};
constexpr uint16_t kLongAddrLen = 32;
}  // namespace sg_f

namespace sgl_f {
enum id { SGL_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {SGL_FIELDS(BDC_FIELD_ROW)};
}  // namespace sgl_f

#undef BDC_FIELD_ENUM
#undef BDC_FIELD_ROW

// Matrix-multiply modes of MM2 (its EU types).
typedef enum {
  MM_NN = 4,  // neither operand transposed
  MM_NT = 5,  // right operand stored transposed
  MM_TT = 6,  // both operands stored transposed
} MM_OP;

// Pooling and depthwise (task 1) and lane transfer (task 5).
// X(name, short bit, long bit, length)
#define PD_FIELDS(X)              \
  X(KERNEL_ROTATE, 50, 68, 1)     \
  X(INPUT_SIGN, 51, 69, 1)        \
  X(WEIGHT_SIGN, 52, 70, 1)       \
  X(PAD_MODE_F, 53, 53, 2)        \
  X(KERNEL_IS_CONST, 63, 85, 1)   \
  X(BIAS_IS_CONST, 64, 86, 1)     \
  X(PAD_INS_IS_CONST, 65, 126, 1) \
  X(OUTPUT_PREC, 66, 72, 3)       \
  X(INPUT_PREC, 69, 75, 3)        \
  X(INS_W, 72, 128, 4)            \
  X(INS_H, 76, 132, 4)            \
  X(DW_M1, 80, 136, 4)            \
  X(DH_M1, 84, 140, 4)            \
  X(PAD_H_T, 88, 144, 4)          \
  X(PAD_H_B, 92, 148, 4)          \
  X(PAD_W_L, 96, 152, 4)          \
  X(PAD_W_R, 100, 156, 4)         \
  X(STRIDE_W, 104, 160, 4)        \
  X(STRIDE_H, 108, 164, 4)        \
  X(ROUND_MODE_F, 112, 544, 3)    \
  X(BIAS_SIGN, 126, 71, 1)        \
  X(INPUT_N, 128, 256, 16)        \
  X(INPUT_C, 144, 272, 16)        \
  X(OUTPUT_H, 160, 288, 16)       \
  X(OUTPUT_W, 176, 304, 16)       \
  X(INPUT_H, 192, 352, 16)        \
  X(INPUT_W, 208, 368, 16)        \
  X(KH, 224, 416, 16)             \
  X(KW, 240, 432, 16)             \
  X(OUTPUT_ADDR, 256, 576, 32)    \
  X(INPUT_ADDR, 288, 608, 32)     \
  X(WEIGHT_ADDR, 320, 640, 32)    \
  X(BIAS_ADDR, 352, 672, 32)      \
  X(INS_CONST_VAL, 384, 960, 32)  \
  X(PAD_INS_ADDR, 416, 992, 32)

#define TRANS_BC_FIELDS(X)  \
  X(PREC_F, 50, 72, 3)      \
  X(N, 64, 256, 16)         \
  X(C, 80, 272, 16)         \
  X(H, 96, 288, 16)         \
  X(W, 112, 304, 16)        \
  X(SRC_C, 128, 336, 16)    \
  X(SRC_W, 144, 368, 16)    \
  X(DST_ADDR, 192, 576, 32) \
  X(SRC_ADDR, 224, 608, 32)

#define BDC_FIELD_ENUM(name, s, l, n) name,
#define BDC_FIELD_ROW(name, s, l, n) {s, l, n},

namespace pd_f {
enum id { PD_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {PD_FIELDS(BDC_FIELD_ROW)};
}  // namespace pd_f

namespace trans_bc_f {
enum id { TRANS_BC_FIELDS(BDC_FIELD_ENUM) NUM };
constexpr bdc_field kFields[NUM] = {TRANS_BC_FIELDS(BDC_FIELD_ROW)};
}  // namespace trans_bc_f

#undef BDC_FIELD_ENUM
#undef BDC_FIELD_ROW

// EU types of the pooling and depthwise command.
typedef enum {
  PD_DEPTHWISE = 0,
  PD_AVG = 1,
  PD_DEPTHWISE_RELU = 2,
  PD_MAX = 4,
  PD_ROI_DEPTHWISE = 5,
  PD_ROI_AVG = 6,
  PD_ROI_MAX = 7,
} PD_EU_TYPE;

// EU types of the lane-transfer command.
typedef enum {
  TRAN_C_W_TRANSPOSE = 0,
  TRAN_W_C_TRANSPOSE = 1,
  TRAN_LANE_COPY = 2,
  TRAN_LANE_BROAD = 3,
  TRAN_STATIC_BROAD = 4,
  TRAN_STATIC_DISTRIBUTE = 5,
} TRANS_BC_EU_TYPE;

// Ops of the gather-scatter task (its EU types); 11 and 12 are not used.
typedef enum {
  PL_gather_d1coor = 0,
  PL_gather_d2coor = 1,
  PL_gather_rec = 2,
  PL_scatter_d1coor = 3,
  PL_scatter_d2coor = 4,
  PE_S_gather_d1coor = 5,
  PE_S_scatter_d1coor = 6,
  PE_M_gather_d1coor = 7,
  PE_S_mask_select = 8,
  PE_S_nonzero = 9,
  PE_S_scatter_pp_d1coor = 10,
  PE_S_gather_hzd = 13,
  PE_S_scatter_hzd = 14,
  PE_S_mask_selhzd = 15,
  PE_S_nonzero_hzd = 16,
  PE_S_gather_line = 17,
  PE_S_scatter_line = 18,
  PE_S_mask_seline = 19,
} SG_OP;

#endif  // BDC_CMD_FIELDS_H_
