// Parameter records of the QY7104X pad, 3-D pad, spatial rearrangement,
// resampling, constant-fill and triangularize layers, filled by the
// compiler's layer classes and read by the backend's entries; the pad,
// batch-to-space and constant-fill records are also their IR blocks.
// Little-endian, zero-filled before filling.
#ifndef REARRANGE_RECORDS_H_
#define REARRANGE_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

// ---- pad: pad_mode precedes pad_val here, unlike the layer parameters

typedef struct {
  // Row-major, so pad[2][0] (before h) lies at byte 16 and pad[3][1] (after w) at byte 28. The h
  // and w entries are bounded by pad_limits::side_fits: the border on one side is at most as long
  // as the axis.
  int32_t pad[4][2];  // before and after, for n, c, h, w
  // The numbers are those of pad_limits::mode. Mode 4 repeats the edge in the global kernel but
  // wraps around in the local one, so mode_alike leaves it out. The mirrors are bounded by
  // mirror_fits: on an axis of 4 elements mode 1 takes a pad up to 3, mode 2 up to 4.
  int32_t pad_mode;   // 0 constant, 1 and 2 reflection, 3 and 4 edge
  float pad_val;
} pad_param_t;

// Addresses and shape travel inside this record, while pad_param_t holds padding settings alone.
// The members leave no hidden padding: 8 + 16 + 20 + 40 + 12 = 96 bytes, a multiple of the 8-byte
// alignment of the addresses.
typedef struct {
  uint8_t is_local;  // always 0: the entry has no local form
  // Names the bytes that would otherwise be padding before input_addr, which needs an offset
  // divisible by 8: 1 + 7 = 8.
  uint8_t reserved0[7];
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t input_n;
  int32_t input_c;
  int32_t input_d;
  int32_t input_h;
  int32_t input_w;
  // Depth sits at index 2, so h and w are pad[3] and pad[4] here but pad[2] and pad[3] in
  // pad_param_t; code shared between the two records has to shift the index.
  int32_t pad[5][2];  // before and after, for n, c, d, h, w
  int32_t pad_mode;
  float pad_val;
  int32_t dtype;
} pad3d_param_t;

// ---- spatial rearrangement

#define REORG_PARAM_FIELDS(F, A)                                 \
  F(uint64_t, input_addr)  /* global address, or local offset */ \
  F(uint64_t, buffer_addr) /* local work buffer; 0 globally */   \
  F(uint64_t, output_addr)                                       \
  A(int32_t, input_shape, 4)                                     \
  F(int32_t, input_dims) /* always 4 */                          \
  F(int32_t, block_h)                                            \
  F(int32_t, block_w)                                            \
  F(int32_t, is_inversed)                                        \
  F(int32_t, dtype)                                              \
  F(int32_t, reserved)
typedef struct {
  // Each F entry becomes a plain member and each A entry an array: A(int32_t, input_shape, 4)
  // gives int32_t input_shape[4]. Notes inside a list must be block comments, since a line comment
  // would run on through the backslashes and swallow the fields after it.
  RECORD_STRUCT(REORG_PARAM_FIELDS)
} reorg_param_t;
// The walk adds 3 x 8 bytes of addresses, 16 of shape and 6 x 4 of integers, and ends at 64, the
// struct's size. Without the reserved field it would end at 60 while 8-byte alignment still made
// the struct 64, and the build would stop.
RECORD_CHECK_PACKED(REORG_PARAM_FIELDS, reorg_param_t);

// out_is_nchw precedes is_inversed here, unlike the layer parameters.
#define DEPTH2SPACE_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)              \
  F(uint64_t, output_addr)             \
  A(int32_t, input_shape, 8)           \
  F(int32_t, input_dims)               \
  F(int32_t, block_h)                  \
  F(int32_t, block_w)                  \
  F(int32_t, in_is_nchw)               \
  F(int32_t, out_is_nchw)              \
  F(int32_t, is_inversed)              \
  F(int32_t, is_crd)                   \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(DEPTH2SPACE_PARAM_FIELDS)
} depth2space_param_t;
// Ends at 80 bytes, already a multiple of 8, so no reserved field is needed. Struct and check come
// from the same list, so two int32_t entries swapped in it still pass; the list order itself is
// the agreement between writer and reader, with out_is_nchw at 64 and is_inversed at 68.
RECORD_CHECK_PACKED(DEPTH2SPACE_PARAM_FIELDS, depth2space_param_t);

// The tensors travel in the descriptor arrays.
#define BATCH2SPACE_GLOBAL_SPEC_FIELDS(F, A) \
  A(uint8_t, reserved, 8)                    \
  A(int32_t, block_sizes, 2) /* h, w */      \
  A(int32_t, crop_sizes, 4)
typedef struct {
  RECORD_STRUCT(BATCH2SPACE_GLOBAL_SPEC_FIELDS)
} batch2space_global_spec_t;
// The leading 8 reserved bytes are part of the layout although no member needs more than 4-byte
// alignment: they put block_sizes at 8 and crop_sizes at 16, in 32 bytes.
RECORD_CHECK_PACKED(BATCH2SPACE_GLOBAL_SPEC_FIELDS, batch2space_global_spec_t);

#define SHUFFLE_CHANNEL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)                  \
  F(uint64_t, output_addr)                 \
  A(int32_t, input_shape, 8)               \
  F(int32_t, input_dims)                   \
  F(int32_t, group)                        \
  F(int32_t, dtype)                        \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(SHUFFLE_CHANNEL_PARAM_FIELDS)
} shuffle_channel_param_t;
// The last reserved field fills bytes 60 to 63, which alignment would otherwise add unnamed.
RECORD_CHECK_PACKED(SHUFFLE_CHANNEL_PARAM_FIELDS, shuffle_channel_param_t);

// ---- resampling

#define UPSAMPLE_PARAM_FIELDS(F, A)                                    \
  F(uint64_t, input_addr) /* global address, or local offset */        \
  F(uint64_t, output_addr)                                             \
  F(int32_t, input_n) /* locally: the n slice times the depth slice */ \
  F(int32_t, input_c)                                                  \
  F(int32_t, input_h)                                                  \
  F(int32_t, input_w)                                                  \
  F(int32_t, size) /* scale factor */                                  \
  F(int32_t, if_relu)                                                  \
  F(int32_t, dtype)                                                    \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(UPSAMPLE_PARAM_FIELDS)
} upsample_param_t;
// Two addresses and eight integers make 48 bytes; reserved names the last four.
RECORD_CHECK_PACKED(UPSAMPLE_PARAM_FIELDS, upsample_param_t);

// The output extents start at c: there is no output batch count beside input_n, and no data type.
#define UPSAMPLEMASK_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)               \
  F(uint64_t, mask_addr)                \
  F(uint64_t, output_addr)              \
  F(int32_t, input_n)                   \
  F(int32_t, input_c)                   \
  F(int32_t, input_h)                   \
  F(int32_t, input_w)                   \
  F(int32_t, output_c)                  \
  F(int32_t, output_h)                  \
  F(int32_t, output_w)                  \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(UPSAMPLEMASK_PARAM_FIELDS)
} upsamplemask_param_t;
RECORD_CHECK_PACKED(UPSAMPLEMASK_PARAM_FIELDS, upsamplemask_param_t);

// The two flag bytes at 48 and 49 need reserved0 behind them, because platform_sp has to start at
// a multiple of 4 (52). reserved1 then rounds 60 up to 64.
#define INTERP_GLOBAL_PARAM_FIELDS(F, A)                                 \
  F(uint64_t, input_addr)                                                \
  F(uint64_t, output_addr)                                               \
  F(int32_t, input_n)                                                    \
  F(int32_t, input_c)                                                    \
  F(int32_t, input_h)                                                    \
  F(int32_t, input_w)                                                    \
  F(int32_t, output_h)                                                   \
  F(int32_t, output_w)                                                   \
  F(int32_t, pad_bag)                                                    \
  F(int32_t, pad_end)                                                    \
  F(uint8_t, align_corners) /* 0 or 1 */                                 \
  F(uint8_t, half_pixel_centers)                                         \
  A(uint8_t, reserved0, 2)                                               \
  F(int32_t, platform_sp) /* the source framework's resize convention */ \
  F(int32_t, dtype)       /* of output 0 */                              \
  F(int32_t, reserved1)
typedef struct {
  RECORD_STRUCT(INTERP_GLOBAL_PARAM_FIELDS)
} interp_global_param_t;
RECORD_CHECK_PACKED(INTERP_GLOBAL_PARAM_FIELDS, interp_global_param_t);

// Not a prefix of the global record: the addresses are 32 bits wide, so input_n is at 8 here and
// at 16 there. With 4-byte alignment the record ends at 52 and needs no tail field.
#define INTERP_LOCAL_PARAM_FIELDS(F, A) \
  F(int32_t, input_addr)                \
  F(int32_t, output_addr)               \
  F(int32_t, input_n)                   \
  F(int32_t, input_c)                   \
  F(int32_t, input_h)                   \
  F(int32_t, input_w)                   \
  F(int32_t, output_h)                  \
  F(int32_t, output_w)                  \
  F(int32_t, pad_bag)                   \
  F(int32_t, pad_end)                   \
  F(uint8_t, align_corners)             \
  F(uint8_t, half_pixel_centers)        \
  A(uint8_t, reserved, 2)               \
  F(int32_t, platform_sp)               \
  F(int32_t, dtype) /* of input 0 */
typedef struct {
  RECORD_STRUCT(INTERP_LOCAL_PARAM_FIELDS)
} interp_local_param_t;
RECORD_CHECK_PACKED(INTERP_LOCAL_PARAM_FIELDS, interp_local_param_t);

// align_corners is a full int32_t here, not a byte as in the interp records. Three addresses and
// ten integers fill 64 bytes exactly.
#define GRID_SAMPLE_GLOBAL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)                     \
  F(uint64_t, grid_addr)                      \
  F(uint64_t, output_addr)                    \
  F(int32_t, input_n)                         \
  F(int32_t, input_c)                         \
  F(int32_t, input_h)                         \
  F(int32_t, input_w)                         \
  F(int32_t, output_h)                        \
  F(int32_t, output_w)                        \
  F(int32_t, align_corners)                   \
  F(int32_t, interp_mode)                     \
  F(int32_t, padding_mode)                    \
  F(int32_t, dtype) /* of output 0 */
typedef struct {
  RECORD_STRUCT(GRID_SAMPLE_GLOBAL_PARAM_FIELDS)
} grid_sample_global_param_t;
RECORD_CHECK_PACKED(GRID_SAMPLE_GLOBAL_PARAM_FIELDS, grid_sample_global_param_t);

// ---- constant fill and triangularize (the output travels as a descriptor)

#define CONSTANTFILL_COMMON_SPEC_FIELDS(F, A)                        \
  F(uint32_t, filled_value) /* bits of one element, read by dtype */ \
  F(int32_t, dtype)
// filled_value carries a bit pattern, so a float has to be copied in bit for bit: 1.0f in FP32 is
// 0x3F800000, whereas a plain assignment would convert it to the integer 1.
typedef struct {
  RECORD_STRUCT(CONSTANTFILL_COMMON_SPEC_FIELDS)
} constantfill_common_spec_t;
RECORD_CHECK_PACKED(CONSTANTFILL_COMMON_SPEC_FIELDS, constantfill_common_spec_t);

#define TRIANGULARIZE_COMMON_SPEC_FIELDS(F, A)                 \
  F(int32_t, is_upper) /* non-zero keeps the upper triangle */ \
  F(int32_t, diagonal)
typedef struct {
  RECORD_STRUCT(TRIANGULARIZE_COMMON_SPEC_FIELDS)
} triangularize_common_spec_t;
RECORD_CHECK_PACKED(TRIANGULARIZE_COMMON_SPEC_FIELDS, triangularize_common_spec_t);

// The common part is nested as one field of 8 bytes, so its struct has to be defined above, and
// buffer_addr follows at 8. The walk sees that field as a single block; its inside is covered by
// its own check.
#define TRIANGULARIZE_LOCAL_SPEC_FIELDS(F, A) \
  F(triangularize_common_spec_t, common)      \
  F(int32_t, buffer_addr) /* -1: no work buffer, or counting only */
typedef struct {
  RECORD_STRUCT(TRIANGULARIZE_LOCAL_SPEC_FIELDS)
} triangularize_local_spec_t;
RECORD_CHECK_PACKED(TRIANGULARIZE_LOCAL_SPEC_FIELDS, triangularize_local_spec_t);

#ifdef __cplusplus
// The pad records are written out by hand, as a list's A entry has one count and pad has two
// dimensions. Their layout is therefore locked by numbers, which have to be changed together with
// the struct: 4 x 2 x 4 = 32 puts pad_mode at 32.
static_assert(sizeof(pad_param_t) == 40 && offsetof(pad_param_t, pad_mode) == 32 &&
                  offsetof(pad_param_t, pad_val) == 36,
              "pad_param_t layout");
// The offsets bracket each group: five extents from 24 to 44, then ten pad values from 44 to 84.
static_assert(sizeof(pad3d_param_t) == 96 && offsetof(pad3d_param_t, input_addr) == 8 &&
                  offsetof(pad3d_param_t, input_n) == 24 &&
                  offsetof(pad3d_param_t, input_w) == 40 && offsetof(pad3d_param_t, pad) == 44 &&
                  offsetof(pad3d_param_t, pad_mode) == 84 &&
                  offsetof(pad3d_param_t, pad_val) == 88 && offsetof(pad3d_param_t, dtype) == 92,
              "pad3d_param_t layout");
#endif

#endif  // REARRANGE_RECORDS_H_
