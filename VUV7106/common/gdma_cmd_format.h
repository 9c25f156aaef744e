// Layout of the GDMA (DMA engine) command: type and special-function codes,
// directions, limits, and every field of the 96-byte long form as a register
// id ((length << 16) | first bit). Encoders and the simulator share it.
#ifndef GDMA_CMD_FORMAT_H_
#define GDMA_CMD_FORMAT_H_

#include <stdint.h>

#include "cmd_field_bits.h"

typedef enum {
  GDMA_TYPE_TENSOR = 0,
  GDMA_TYPE_MATRIX = 1,
  GDMA_TYPE_MASKED_SELECT = 2,
  GDMA_TYPE_GENERAL = 3,
  GDMA_TYPE_CW_TRANS = 4,
  GDMA_TYPE_NONZERO = 5,
  GDMA_TYPE_SYS = 6,
  GDMA_TYPE_GATHER = 7,
  GDMA_TYPE_SCATTER = 8,
} GDMA_TYPE;

// Special functions of GDMA_TYPE_TENSOR.
typedef enum {
  GDMA_SF_NONE = 0,
  GDMA_SF_NC_TRANS = 1,
  GDMA_SF_CW_TRANS_ALT = 2,  // runs exactly like GDMA_SF_CW_TRANS
  GDMA_SF_BROADCAST = 3,
  GDMA_SF_CW_TRANS = 4,
  GDMA_SF_4BANK_COPY = 5,
  GDMA_SF_4BANK_BROADCAST = 6,
} GDMA_TENSOR_SF;

// Direction of a transfer (S = system memory, L = local memory). Not a
// command field: the engine finds the memories from the addresses.
#define GDMA_VALUE_DIR_S2L 0
#define GDMA_VALUE_DIR_L2S 1
#define GDMA_VALUE_DIR_S2S 2
#define GDMA_VALUE_DIR_L2L 3

#define GDMA_MAX_N 65535
#define GDMA_MAX_C 65535
#define GDMA_MAX_H 65535
#define GDMA_MAX_W 65535
#define MAX_WSTRIDE_BYTE_LEN 128

#define GDMA_CMD_WORDS 24
#define GDMA_SYS_CMD_WORDS 4
// A long command whose word 19 holds this is a count report, whatever its type.
#define GDMA_COUNT_REPORT_WORD 19
#define GDMA_COUNT_REPORT_MARK 0xFFFFFFFFu
// The result word of a count report before the engine has written it.
#define GDMA_COUNT_NOT_READY 0xFFFFFFFFu

// Local-memory chip address of a byte offset inside NPU `npu`.
#define GDMA_LMEM_ADDR_BASE 0x8000000ull
#define GDMA_LMEM_NPU_SHIFT 18
#define GDMA_ADDR_MASK 0xFFFFFFFFFFull  // command addresses are 40 bits

// X(name, first bit, length): the common long form (tensor, matrix, masked
// select, general, C/W transpose, nonzero).
#define GDMA_LONG_FIELD_LIST(X) \
  X(intr_en, 0, 1)              \
  X(stride_enable, 1, 1)        \
  X(dst_shape_from_src, 2, 1)   \
  X(short_cmd, 3, 1)            \
  X(wait_en, 5, 4)              \
  X(cmd_id, 9, 20)              \
  X(type, 32, 4)                \
  X(special_function, 36, 3)    \
  X(const_fill, 39, 1)          \
  X(src_format, 40, 3)          \
  X(dst_format, 43, 3)          \
  X(bd_wait_id, 64, 20)         \
  X(const_value, 96, 32)        \
  X(src_nstride, 128, 32)       \
  X(src_cstride, 160, 32)       \
  X(src_hstride, 192, 32)       \
  X(src_wstride, 224, 32)       \
  X(dst_nstride, 256, 32)       \
  X(dst_cstride, 288, 32)       \
  X(dst_hstride, 320, 32)       \
  X(dst_wstride, 352, 32)       \
  X(src_nsize, 384, 16)         \
  X(src_csize, 400, 16)         \
  X(src_hsize, 416, 16)         \
  X(src_wsize, 432, 16)         \
  X(dst_nsize, 448, 16)         \
  X(dst_csize, 464, 16)         \
  X(dst_hsize, 480, 16)         \
  X(dst_wsize, 496, 16)         \
  X(src_addr_l, 512, 32)        \
  X(src_addr_h, 544, 8)         \
  X(dst_addr_l, 576, 32)        \
  X(dst_addr_h, 608, 8)         \
  X(index_addr_l, 640, 32)      \
  X(index_addr_h, 672, 8)       \
  X(lane_mask_l, 704, 32)       \
  X(lane_mask_h, 736, 32)

// Gather and scatter re-pack bits 96-511.
#define GDMA_SG_FIELD_LIST(X)  \
  X(sg_const_value, 96, 32)    \
  X(sg_src_cstride, 128, 32)   \
  X(sg_src_hstride, 160, 32)   \
  X(sg_dst_cstride, 192, 32)   \
  X(sg_dst_hstride, 224, 32)   \
  X(sg_index_cstride, 256, 32) \
  X(sg_index_hstride, 288, 32) \
  X(sg_src_csize, 336, 16)     \
  X(sg_src_hsize, 352, 32)     \
  X(sg_wsize, 384, 16)         \
  X(sg_dst_hsize, 416, 32)     \
  X(sg_index_csize, 464, 16)

#define GDMA_DECLARE_REG(name, where, len) \
  static const uint32_t GDMA_REG_##name = REG_ID_VAL(len, where);
GDMA_LONG_FIELD_LIST(GDMA_DECLARE_REG)
GDMA_SG_FIELD_LIST(GDMA_DECLARE_REG)
#undef GDMA_DECLARE_REG

// Element size of a PREC code; 0 for codes without one.
static inline int gdma_type_len(int prec) {
  switch (prec) {
    case 0:
      return 1;
    case 1:
    case 3:
    case 5:
      return 2;
    case 2:
    case 4:
      return 4;
    default:
      return 0;
  }
}

#endif  // GDMA_CMD_FORMAT_H_
