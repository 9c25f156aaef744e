// Parameter records of 2-D and 3-D convolution and deconvolution, filled by
// the QY7104X layer classes and read by the backend's entries. The 2-D
// convolution records are also the layer's parameter block in the
// dynamic-run IR; the others carry their tensors' addresses themselves.
// Little-endian, zero-filled before they are filled; every size and offset
// below is part of the interface.
#ifndef CONV_PARAM_RECORDS_H_
#define CONV_PARAM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

// Lays out the convolution and deconvolution parameter records, each written once as a field list:
// a macro that applies F to a type and a name, and A to a type, a name and an element count. The
// same list goes to RECORD_STRUCT for the struct body and then to RECORD_CHECK_PACKED with the
// finished type, so both follow an edit of the list. Longer lists splice in shared runs by passing
// their own F and A on. The assertions at the end hold sizes and offsets as literal numbers, which
// do not follow such an edit and have to be changed with it.
#define CONV_COMMON_SPEC_FIELDS(F, A)                                    \
  F(int32_t, groups)                                                     \
  F(int32_t, input_c)                                                    \
  F(int32_t, output_c)                                                   \
  F(int32_t, kh)                                                         \
  F(int32_t, kw)                                                         \
  F(int32_t, stride_h)                                                   \
  F(int32_t, stride_w)                                                   \
  F(int32_t, dh)                                                         \
  F(int32_t, dw)                                                         \
  F(int32_t, pad_h_t)                                                    \
  F(int32_t, pad_h_b)                                                    \
  F(int32_t, pad_w_l)                                                    \
  F(int32_t, pad_w_r)                                                    \
  F(int32_t, has_bias)                                                   \
  F(int32_t, if_relu)                                                    \
  F(float, relu_limit)                                                   \
  F(int32_t, rshift)                                                     \
  F(int32_t, round_mode) /* wq_round_mode_t of a fused requantisation */ \
  F(int32_t, is_asym)                                                    \
  F(int32_t, kzp_is_const)                                               \
  F(int32_t, kzp_value)                                                  \
  F(int32_t, ipad_is_const)                                              \
  F(int32_t, ipad_value)                                                 \
  F(int32_t, bias_sign)                                                  \
  F(int32_t, use_3ic_optimize)
// Both 2-D convolution records begin with this struct, so a field added here moves whatever
// follows it in both of them. Its 25 fields are four bytes wide each, which leaves no room for
// padding: 25 * 4 = 100 bytes. The record form of conv8_group_packs reads groups, channels,
// window, strides, dilations and the kernel zero point from here, and tests groups for zero or
// less before dividing by it.
typedef struct {
  RECORD_STRUCT(CONV_COMMON_SPEC_FIELDS)
} conv_common_spec;
RECORD_CHECK_PACKED(CONV_COMMON_SPEC_FIELDS, conv_common_spec);

// do_requant 1: a fused per-channel requantisation whose words are a tensor
// of their own, the layer's last input (merge_weight_bias 0).
#define CONV_GLOBAL_SPEC_FIELDS(F, A) \
  F(conv_common_spec, common)         \
  F(int32_t, merge_weight_bias)       \
  F(int32_t, do_requant)
// The common part is one nested member, not a spliced run of fields, so code reaches it as
// spec.common.groups. The two words behind it start at 100 and 104.
typedef struct {
  RECORD_STRUCT(CONV_GLOBAL_SPEC_FIELDS)
} conv_global_spec_t;
RECORD_CHECK_PACKED(CONV_GLOBAL_SPEC_FIELDS, conv_global_spec_t);

// do_requant stands before merge_weight_bias here, while the global list has them the other way
// round. Both are int32_t, so a positional initialiser or a raw copy of the tail from one record
// to the other would swap them without a compile error; fill them by name.
#define CONV_LOCAL_PARAM_FIELDS(F, A) \
  F(conv_common_spec, common)         \
  F(int32_t, buffer_addr)             \
  F(int32_t, result_add)              \
  F(int32_t, unused_ht)               \
  F(int32_t, unused_hb)               \
  F(int32_t, unused_wl)               \
  F(int32_t, unused_wr)               \
  F(int32_t, reserved)                \
  F(int32_t, do_requant)              \
  F(int32_t, merge_weight_bias)       \
  F(int32_t, concat_c)                \
  F(int32_t, concat_c_idx)            \
  F(int32_t, output_id)
// Twelve four-byte words follow the common part, giving 100 + 12 * 4 = 148 bytes. The unused and
// reserved words take up space like the others: dropping them would move do_requant from 128 to
// 108.
typedef struct {
  RECORD_STRUCT(CONV_LOCAL_PARAM_FIELDS)
} conv_local_param_t;
RECORD_CHECK_PACKED(CONV_LOCAL_PARAM_FIELDS, conv_local_param_t);

// The compiler's names of the two 2-D records.
typedef conv_global_spec_t conv_global_spec;
// A plain alias, so both names denote one type and a change to the field list shows up under
// either.
typedef conv_local_param_t conv_local_spec;

// Runs of fields the deconvolution and 3-D convolution records share.
#define CONV3D_WINDOW_FIELDS(F, A) \
  F(int32_t, groups)               \
  F(int32_t, output_c)             \
  F(int32_t, kt)                   \
  F(int32_t, kh)                   \
  F(int32_t, kw)                   \
  F(int32_t, stride_t)             \
  F(int32_t, stride_h)             \
  F(int32_t, stride_w)             \
  F(int32_t, dt)                   \
  F(int32_t, dh)                   \
  F(int32_t, dw)                   \
  A(int32_t, pads, 6)

// Twelve words, 48 bytes. The A parameter is not used inside, but the list keeps the same two
// parameters as the others so that it can be spliced in with (F, A). The pads are four named
// fields here, whereas the 3-D window holds its pads in one array of six.
#define DECONV_WINDOW_FIELDS(F, A) \
  F(int32_t, groups)               \
  F(int32_t, output_c)             \
  F(int32_t, kh)                   \
  F(int32_t, kw)                   \
  F(int32_t, stride_h)             \
  F(int32_t, stride_w)             \
  F(int32_t, dh)                   \
  F(int32_t, dw)                   \
  F(int32_t, pad_h_t)              \
  F(int32_t, pad_h_b)              \
  F(int32_t, pad_w_l)              \
  F(int32_t, pad_w_r)

// Seven words, 28 bytes: an odd number of words, so this run shifts the 8-byte alignment of what
// comes after it. The global records that place a 64-bit address behind it have to make up for
// that with other fields.
#define CONV_DTYPE_RELU_FIELDS(F, A) \
  F(int32_t, has_bias)               \
  F(int32_t, input_dtype)            \
  F(int32_t, weight_dtype)           \
  F(int32_t, bias_dtype)             \
  F(int32_t, output_dtype)           \
  F(int32_t, if_relu)                \
  F(float, relu_limit)

// Local addresses are 32-bit, so the ten words take 40 bytes and nothing in a local 3-D record
// needs 8-byte alignment. The extents are separate fields with depth ahead of batch (d, n, c, h,
// w); the global head has a single array of five instead.
#define CONV3D_LOCAL_HEAD_FIELDS(F, A) \
  F(int32_t, input_addr)               \
  F(int32_t, weight_addr)              \
  F(int32_t, bias_addr)                \
  F(int32_t, buffer_addr)              \
  F(int32_t, output_addr)              \
  F(int32_t, input_d)                  \
  F(int32_t, input_n)                  \
  F(int32_t, input_c)                  \
  F(int32_t, input_h)                  \
  F(int32_t, input_w)

// Four 64-bit addresses and five words: 32 + 20 = 52 bytes. The end is a multiple of 4 but not of
// 8, so a 64-bit field cannot follow directly without padding.
#define CONV3D_GLOBAL_HEAD_FIELDS(F, A) \
  F(uint64_t, input_addr)               \
  F(uint64_t, weight_addr)              \
  F(uint64_t, bias_addr)                \
  F(uint64_t, output_addr)              \
  A(int32_t, input_shape, 5)

// The small fields are grouped to keep the 64-bit addresses aligned. relu_limit ends at 132;
// is_asym, rshift and the two reserved0 bytes fill 132 to 135, so kzp_addr falls on 136, a
// multiple of 8. The two flag bytes at 152 likewise need reserved1 to bring kzp_val to 156.
#define DECONV_GLOBAL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)                \
  F(uint64_t, weight_addr)               \
  F(uint64_t, bias_addr)                 \
  F(uint64_t, output_addr)               \
  A(int32_t, input_shape, 4)             \
  DECONV_WINDOW_FIELDS(F, A)             \
  F(int32_t, output_pad_h)               \
  F(int32_t, output_pad_w)               \
  CONV_DTYPE_RELU_FIELDS(F, A)           \
  F(uint8_t, is_asym)                    \
  F(uint8_t, rshift)                     \
  A(uint8_t, reserved0, 2)               \
  F(uint64_t, kzp_addr)                  \
  F(uint64_t, pad_insert_addr)           \
  F(uint8_t, kzp_is_const)               \
  F(uint8_t, pad_insert_is_const)        \
  A(uint8_t, reserved1, 2)               \
  F(int32_t, kzp_val)                    \
  F(int32_t, pad_insert_val)             \
  F(int32_t, pad_val)                    \
  F(int32_t, kzp_dtype)                  \
  F(int32_t, reserved)
// The 64-bit members give the struct an alignment of 8. Its last named value, kzp_dtype, ends at
// 172, and the closing reserved word fills the record to 176, so the tail is a field and not
// compiler padding.
typedef struct {
  RECORD_STRUCT(DECONV_GLOBAL_PARAM_FIELDS)
} deconv_global_param_t;
RECORD_CHECK_PACKED(DECONV_GLOBAL_PARAM_FIELDS, deconv_global_param_t);

// Not the global list with narrower addresses alone: the output_pad fields and the closing
// reserved word are absent, and the input extents are called input_slice. Code shared between the
// two has to go by field name, not by offset.
#define DECONV_LOCAL_PARAM_FIELDS(F, A) \
  F(int32_t, input_addr)                \
  F(int32_t, weight_addr)               \
  F(int32_t, bias_addr)                 \
  F(int32_t, buffer_addr)               \
  F(int32_t, output_addr)               \
  A(int32_t, input_slice, 4)            \
  DECONV_WINDOW_FIELDS(F, A)            \
  CONV_DTYPE_RELU_FIELDS(F, A)          \
  F(uint8_t, is_asym)                   \
  F(uint8_t, rshift)                    \
  A(uint8_t, reserved0, 2)              \
  F(int32_t, kzp_addr)                  \
  F(int32_t, pad_insert_addr)           \
  F(uint8_t, kzp_is_const)              \
  F(uint8_t, pad_insert_is_const)       \
  A(uint8_t, reserved1, 2)              \
  F(int32_t, kzp_val)                   \
  F(int32_t, pad_insert_val)            \
  F(int32_t, pad_val)                   \
  F(int32_t, kzp_dtype)
// The widest member is four bytes, so the byte-sized flags only have to come in groups of four.
// is_asym, rshift and reserved0 fill 112 to 115, and kzp_addr follows at 116, which would not do
// for a 64-bit address.
typedef struct {
  RECORD_STRUCT(DECONV_LOCAL_PARAM_FIELDS)
} deconv_local_param_t;
RECORD_CHECK_PACKED(DECONV_LOCAL_PARAM_FIELDS, deconv_local_param_t);

// Head, window and type run add up to 52 + 68 + 28 = 148. The reserved word behind them moves
// kzp_addr to 152, the next multiple of 8; without it the compiler would insert four bytes of its
// own there.
#define CONV3D_GLOBAL_PARAM_FIELDS(F, A) \
  CONV3D_GLOBAL_HEAD_FIELDS(F, A)        \
  CONV3D_WINDOW_FIELDS(F, A)             \
  CONV_DTYPE_RELU_FIELDS(F, A)           \
  F(int32_t, reserved)                   \
  F(uint64_t, kzp_addr)                  \
  F(uint64_t, pad_addr)                  \
  F(uint8_t, kzp_is_const)               \
  F(uint8_t, pad_is_const)               \
  A(uint8_t, reserved0, 2)               \
  F(int32_t, kzp_val)                    \
  F(int32_t, pad_val)                    \
  F(int32_t, kzp_dtype)
// There is no is_asym or rshift here, unlike in the 2-D deconvolution records. After the two
// addresses, the flag bytes sit at 168 and 169, and the three closing words end at 184, a multiple
// of 8, so no tail word is needed.
typedef struct {
  RECORD_STRUCT(CONV3D_GLOBAL_PARAM_FIELDS)
} conv3d_global_param_t;
RECORD_CHECK_PACKED(CONV3D_GLOBAL_PARAM_FIELDS, conv3d_global_param_t);

// The type run ends at 40 + 68 + 28 = 136 and the 32-bit kzp_addr can start right there, so the
// reserved word of the global list has no counterpart.
#define CONV3D_LOCAL_PARAM_FIELDS(F, A) \
  CONV3D_LOCAL_HEAD_FIELDS(F, A)        \
  CONV3D_WINDOW_FIELDS(F, A)            \
  CONV_DTYPE_RELU_FIELDS(F, A)          \
  F(int32_t, kzp_addr)                  \
  F(int32_t, pad_addr)                  \
  F(uint8_t, kzp_is_const)              \
  F(uint8_t, pad_is_const)              \
  A(uint8_t, reserved0, 2)              \
  F(int32_t, kzp_val)                   \
  F(int32_t, pad_val)                   \
  F(int32_t, kzp_dtype)
// From groups through relu_limit, each field lies 12 bytes earlier than in the global record,
// because the local head is 40 bytes long and the global one 52. Behind relu_limit the distance
// grows with the narrower addresses.
typedef struct {
  RECORD_STRUCT(CONV3D_LOCAL_PARAM_FIELDS)
} conv3d_local_param_t;
RECORD_CHECK_PACKED(CONV3D_LOCAL_PARAM_FIELDS, conv3d_local_param_t);

// The three output_pad words stand where the window ends, at 120, and do the aligning that a
// reserved word does in the 3-D convolution list: 52 + 68 + 12 + 28 = 160, a multiple of 8 for
// kzp_addr. Adding or removing a single word ahead of it would break this.
#define DECONV3D_GLOBAL_PARAM_FIELDS(F, A) \
  CONV3D_GLOBAL_HEAD_FIELDS(F, A)          \
  CONV3D_WINDOW_FIELDS(F, A)               \
  F(int32_t, output_pad_t)                 \
  F(int32_t, output_pad_h)                 \
  F(int32_t, output_pad_w)                 \
  CONV_DTYPE_RELU_FIELDS(F, A)             \
  F(uint64_t, kzp_addr)                    \
  F(uint64_t, pad_insert_addr)             \
  F(uint8_t, kzp_is_const)                 \
  F(uint8_t, pad_insert_is_const)          \
  A(uint8_t, reserved0, 2)                 \
  F(int32_t, kzp_val)                      \
  F(int32_t, pad_insert_val)               \
  F(int32_t, pad_val)                      \
  F(int32_t, kzp_dtype)                    \
  F(int32_t, reserved)
// kzp_dtype ends at 196, so the closing reserved word is what brings the record to 200, a multiple
// of its 8-byte alignment.
typedef struct {
  RECORD_STRUCT(DECONV3D_GLOBAL_PARAM_FIELDS)
} deconv3d_global_param_t;
RECORD_CHECK_PACKED(DECONV3D_GLOBAL_PARAM_FIELDS, deconv3d_global_param_t);

// Carries no output_pad fields, so has_bias follows the window directly at 108, as in the local
// 3-D convolution record. The two records keep the same offsets up to kzp_val at 148; from there
// pad_insert_val comes in ahead of pad_val and moves it from 152 to 156.
#define DECONV3D_LOCAL_PARAM_FIELDS(F, A) \
  CONV3D_LOCAL_HEAD_FIELDS(F, A)          \
  CONV3D_WINDOW_FIELDS(F, A)              \
  CONV_DTYPE_RELU_FIELDS(F, A)            \
  F(int32_t, kzp_addr)                    \
  F(int32_t, pad_insert_addr)             \
  F(uint8_t, kzp_is_const)                \
  F(uint8_t, pad_insert_is_const)         \
  A(uint8_t, reserved0, 2)                \
  F(int32_t, kzp_val)                     \
  F(int32_t, pad_insert_val)              \
  F(int32_t, pad_val)                     \
  F(int32_t, kzp_dtype)
// With a 4-byte alignment the size of 164 needs no filling up to a multiple of 8. In an array,
// every second record therefore starts off an 8-byte boundary.
typedef struct {
  RECORD_STRUCT(DECONV3D_LOCAL_PARAM_FIELDS)
} deconv3d_local_param_t;
RECORD_CHECK_PACKED(DECONV3D_LOCAL_PARAM_FIELDS, deconv3d_local_param_t);

#ifdef __cplusplus
// Compares a field's real offset with a literal and names the field in the message, for example
// "conv_common_spec.relu_limit at 60". static_assert is used in its C++ form, hence the
// __cplusplus guard; a C build skips this block. The macro is undefined again after its last use.
#define CONV_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(conv_common_spec) == 100, "conv_common_spec: 100 bytes");
// Fifteen four-byte fields come before relu_limit: 15 * 4 = 60.
CONV_RECORD_AT(conv_common_spec, relu_limit, 60);
CONV_RECORD_AT(conv_common_spec, round_mode, 68);
CONV_RECORD_AT(conv_common_spec, use_3ic_optimize, 96);
static_assert(sizeof(conv_global_spec_t) == 108, "conv_global_spec_t: 108 bytes");
CONV_RECORD_AT(conv_global_spec_t, merge_weight_bias, 100);
CONV_RECORD_AT(conv_global_spec_t, do_requant, 104);
static_assert(sizeof(conv_local_param_t) == 148, "conv_local_param_t: 148 bytes");
CONV_RECORD_AT(conv_local_param_t, buffer_addr, 100);
// 100 bytes of common and seven words, buffer_addr through reserved, come first: 100 + 7 * 4 =
// 128. The check also catches a swap with merge_weight_bias, which the size alone would not show.
CONV_RECORD_AT(conv_local_param_t, do_requant, 128);
CONV_RECORD_AT(conv_local_param_t, output_id, 144);
static_assert(sizeof(deconv_global_param_t) == 176, "deconv_global_param_t: 176 bytes");
CONV_RECORD_AT(deconv_global_param_t, input_shape, 32);
CONV_RECORD_AT(deconv_global_param_t, groups, 48);
CONV_RECORD_AT(deconv_global_param_t, input_dtype, 108);
CONV_RECORD_AT(deconv_global_param_t, relu_limit, 128);
CONV_RECORD_AT(deconv_global_param_t, is_asym, 132);
// Directly behind is_asym at 132, since both are single bytes; widening either one would move this
// offset.
CONV_RECORD_AT(deconv_global_param_t, rshift, 133);
CONV_RECORD_AT(deconv_global_param_t, kzp_addr, 136);
CONV_RECORD_AT(deconv_global_param_t, kzp_is_const, 152);
CONV_RECORD_AT(deconv_global_param_t, kzp_val, 156);
CONV_RECORD_AT(deconv_global_param_t, kzp_dtype, 168);
static_assert(sizeof(deconv_local_param_t) == 144, "deconv_local_param_t: 144 bytes");
CONV_RECORD_AT(deconv_local_param_t, input_slice, 20);
CONV_RECORD_AT(deconv_local_param_t, input_dtype, 88);
CONV_RECORD_AT(deconv_local_param_t, relu_limit, 108);
CONV_RECORD_AT(deconv_local_param_t, rshift, 113);
CONV_RECORD_AT(deconv_local_param_t, kzp_addr, 116);
CONV_RECORD_AT(deconv_local_param_t, kzp_is_const, 124);
CONV_RECORD_AT(deconv_local_param_t, kzp_dtype, 140);
static_assert(sizeof(conv3d_global_param_t) == 184, "conv3d_global_param_t: 184 bytes");
CONV_RECORD_AT(conv3d_global_param_t, groups, 52);
// Eleven words of the window precede the array: 52 + 11 * 4 = 96. Its six entries then run up to
// has_bias at 120.
CONV_RECORD_AT(conv3d_global_param_t, pads, 96);
CONV_RECORD_AT(conv3d_global_param_t, has_bias, 120);
CONV_RECORD_AT(conv3d_global_param_t, relu_limit, 144);
CONV_RECORD_AT(conv3d_global_param_t, kzp_addr, 152);
CONV_RECORD_AT(conv3d_global_param_t, kzp_is_const, 168);
CONV_RECORD_AT(conv3d_global_param_t, kzp_val, 172);
CONV_RECORD_AT(conv3d_global_param_t, kzp_dtype, 180);
static_assert(sizeof(conv3d_local_param_t) == 160, "conv3d_local_param_t: 160 bytes");
CONV_RECORD_AT(conv3d_local_param_t, input_d, 20);
CONV_RECORD_AT(conv3d_local_param_t, groups, 40);
CONV_RECORD_AT(conv3d_local_param_t, pads, 84);
CONV_RECORD_AT(conv3d_local_param_t, has_bias, 108);
CONV_RECORD_AT(conv3d_local_param_t, relu_limit, 132);
CONV_RECORD_AT(conv3d_local_param_t, kzp_is_const, 144);
CONV_RECORD_AT(conv3d_local_param_t, kzp_dtype, 156);
static_assert(sizeof(deconv3d_global_param_t) == 200, "deconv3d_global_param_t: 200 bytes");
CONV_RECORD_AT(deconv3d_global_param_t, output_pad_t, 120);
CONV_RECORD_AT(deconv3d_global_param_t, has_bias, 132);
CONV_RECORD_AT(deconv3d_global_param_t, relu_limit, 156);
CONV_RECORD_AT(deconv3d_global_param_t, kzp_addr, 160);
CONV_RECORD_AT(deconv3d_global_param_t, kzp_is_const, 176);
CONV_RECORD_AT(deconv3d_global_param_t, kzp_val, 180);
CONV_RECORD_AT(deconv3d_global_param_t, kzp_dtype, 192);
static_assert(sizeof(deconv3d_local_param_t) == 164, "deconv3d_local_param_t: 164 bytes");
CONV_RECORD_AT(deconv3d_local_param_t, has_bias, 108);
CONV_RECORD_AT(deconv3d_local_param_t, relu_limit, 132);
CONV_RECORD_AT(deconv3d_local_param_t, kzp_addr, 136);
CONV_RECORD_AT(deconv3d_local_param_t, kzp_is_const, 144);
// Two 4-byte addresses, four flag bytes and three words separate this from relu_limit's end: 136 +
// 8 + 4 + 12 = 160.
CONV_RECORD_AT(deconv3d_local_param_t, kzp_dtype, 160);
#undef CONV_RECORD_AT
#endif

#endif  // CONV_PARAM_RECORDS_H_
