// The exported entries of the backend, one row each: call shape, record
// (with its size for the entries that hand the whole record on), the kernel
// and, for record-only entries, the record's fields in the kernel's
// parameter order. The convolution family is in backend_api_conv.cpp.
#include <cstdint>
#include <cstring>

#include "backend_api_entry.h"
#include "conv_param_records.h"
#include "data_move_records.h"
#include "detection_records.h"
#include "entry_only_records.h"
#include "fp32_kernel_limits.h"
#include "gather_mask_records.h"
#include "kernel_limit_table.h"
#include "layer_param_records.h"
#include "norm_scale_records.h"
#include "quant_div_cast_records.h"
#include "rearrange_records.h"
#include "select_lut_records.h"
#include "softmax_cumsum_records.h"

// Every entry states the limits the compiler meets before it emits (the
// KernelLimitTable test names an entry without its row).
static_assert(kernel_limits::rows_match_entries(),
              "a backend entry has no row in kernel_limit_table.h, or a row names no entry");

// Does not ask for the assert switch, so the refusal holds in both states. The line is given as 0;
// source and entry name say where it came from. A gru record with its flag set to 1 prints
// "backend_api_gru has no kernel for the flag at 84 set to 1".
void backend_api_no_kernel(const char* source, const char* entry, const char* what, int32_t value) {
  backend_assert_fail("ASSERT", source, entry, 0, "false", "%s has no kernel for %s %d\n", entry,
                      what, value);
}

namespace {

// Zero point of the integer requantisation: by the mode and the output
// type, from the offset field. An unsigned 32-bit output in modes 0 and 1
// takes the whole field, as a signed one does.
uint64_t requant_int_zero_point(const requant_int_param_t& p) {
  // Modes 0 and 1 go by the record's own type code, the other modes by the converted type below.
  // The number of bits kept therefore depends on the mode as well as on the output type.
  if (p.mode == 0 || p.mode == 1) {
    switch (p.output_dtype) {
      case 2:
      case 3:
        // Keeps the low 8 bits and widens them without a sign: an offset of 300 gives 44, and -1
        // gives 255.
        return static_cast<uint8_t>(p.offset);
      case 4:
      case 5:
        // Keeps the low 16 bits, so 70000 gives 4464 and -1 gives 65535.
        return static_cast<uint16_t>(p.offset);
      case 6:
      case 7:
        // The cast to 32 unsigned bits has to come before the widening to the 64-bit result.
        // Without it an offset of -1 would be sign-extended to 64 set bits instead of giving
        // 4294967295.
        return static_cast<uint32_t>(p.offset);
      default:
        // Type codes outside 2 to 7, the float ones among them, have no zero point in these modes.
        return 0;
    }
  }
  // In the other modes an integer output takes the low 16 bits whatever its width. An offset of
  // 70000 with output type 6 gives 4464 here but 70000 in mode 0; an offset of 300 with an 8-bit
  // output stays 300 here but gives 44 in mode 0.
  const data_type_t t = tpu_type_convert(p.output_dtype);
  return (t == DT_FP32 || t == DT_FP16 || t == DT_BFP16) ? 0 : static_cast<uint16_t>(p.offset);
}

// Zero point of the float requantisation: the offset's bits in modes 0 and 1.
int32_t requant_float_zero_point(const requant_fp_param_t& p) {
  // The offset field is ignored in the other modes, even when the caller has filled it.
  if (p.mode != 0 && p.mode != 1) return 0;
  int32_t bits;
  // Copies the bytes and does not convert the value: an offset stored as the float 1.0 arrives as
  // 0x3F800000, or 1065353216, where a cast would give 1. memcpy also avoids reading the field
  // through a pointer of another type, which the aliasing rules forbid.
  std::memcpy(&bits, &p.offset_val, sizeof(bits));
  return bits;
}

// 1 for the signed integer types the 8-bit scale kernel distinguishes.
int32_t signed_int_type(int32_t t) { return (t == 2 || t == 4 || t == 6) ? 1 : 0; }

// Signed overflow is undefined in C++, so the product is formed in unsigned arithmetic, which
// wraps modulo 2^32. 65536 times 32768 gives INT32_MIN, and 65536 times 65536 gives 0.
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

// ---- entries that hand the whole record to their kernel

// clang-format off
#define QY_GLOBAL_RECORD_ENTRIES(X) \
  X(active_global, active_common_spec_t, 36, api_active_global) \
  X(adaptive_pool, adaptive_global_param_t, 12, api_adaptive_pool_global) \
  X(batch_matmul_global, batch_matmul_common_spec_t, 44, api_batch_matmul_global) \
  X(bcbinary_global, bcbinary_common_spec_t, 28, api_bcbinary_global) \
  X(binary_shift_global, binaryshift_global_param_t, 28, api_binary_shift_global) \
  X(cast_global, cast_global_spec_t, 12, api_cast_global) \
  X(concat_global, concat_global_spec_t, 16, api_concat_global) \
  X(constant_fill_global, constantfill_common_spec_t, 8, api_constant_fill_global) \
  X(constbinary_global, constbinary_common_spec_t, 32, api_constbinary_global) \
  X(conv_global, conv_global_spec_t, 108, api_conv_global) \
  X(eltwise_global, eltwise_global_spec_t, 128, api_eltwise_global) \
  X(embedding_bag_global, embeddingbag_global_param_t, 24, api_embedding_bag_global) \
  X(fc_global, fc_global_spec_t, 52, api_fc_global) \
  X(index_put_global, index_put_spec_t, 16, api_index_put_global) \
  X(index_select, index_select_common_spec_t, 8, api_index_select_global) \
  X(pad, pad_param_t, 40, api_pad) \
  X(pooling_global, pooling_common_spec_t, 96, api_pooling_global) \
  X(quant_div_global, quant_div_global_spec_t, 8, api_quant_div_global) \
  X(reduce_full_global, reduce_full_global_param_t, 80, api_reduce_full_global) \
  X(relu_global, relu_spec_t, 4, api_relu_global) \
  X(roi_align_global, roi_align_spec_t, 28, api_roi_align_global) \
  X(roi_pooling_global, roipooling_global_param_t, 20, api_roi_pooling_global) \
  X(softmax_global, softmax_global_param_t, 48, api_softmax_global) \
  X(softmax_tflite_fix8b, softmax_tflite_fix8b_param_t, 56, api_softmax_tflite_fix8b) \
  X(strideslice_global, strideslice_common_spec_t, 104, api_strideslice_global) \
  X(transpose, transpose_param_t, 64, api_transpose) \
  X(triangularize_global, triangularize_common_spec_t, 8, api_triangularize_global)

// A row reads entry, record, size in bytes, kernel; X stands for the macro that turns it into a
// size assertion, a declaration and a definition. A struct that changes size stops the build until
// its row is changed too. Some records, such as relu_spec_t, are also in the global list, so a
// change to one reaches both entries. Do not put a // comment inside the list: the backslash at
// the end of its line would pull the following rows into the comment.
#define QY_LOCAL_RECORD_ENTRIES(X) \
  X(active_local, active_local_param_t, 40, api_active_local) \
  X(batch_matmul_local, batch_matmul_local_spec_t, 48, api_batch_matmul_local) \
  X(bcbinary_local, bcbinary_local_param_t, 40, api_bcbinary_local) \
  X(binary_shift_local, binaryshift_local_param_t, 32, api_binary_shift_local) \
  X(cast_local, cast_local_param_t, 16, api_cast_local) \
  X(concat_local, concat_local_param_t, 16, api_concat_local) \
  X(constant_fill_local, constantfill_common_spec_t, 8, api_constant_fill_local) \
  X(constbinary_local, constbinary_local_param_t, 36, api_constbinary_local) \
  X(conv_local, conv_local_param_t, 148, api_conv_local) \
  X(eltwise_local, eltwise_local_param_t, 372, api_eltwise_local) \
  X(pad_local, pad_param_t, 40, api_pad_local) \
  X(pooling_local, pooling_local_spec_t, 100, api_pooling_local) \
  X(quant_div_local, quant_div_local_spec_t, 12, api_quant_div_local) \
  X(reduce_full_local, reduce_full_local_param_t, 64, api_reduce_full_local) \
  X(relu_local, relu_spec_t, 4, api_relu_local) \
  X(reshape_local, reshape_spec_t, 36, api_reshape_local) \
  X(softmax_local, softmax_local_param_t, 48, api_softmax_local) \
  X(strideslice_local, strideslice_common_spec_t, 104, api_strideslice_local) \
  X(triangularize_local, triangularize_local_spec_t, 12, api_triangularize_local)
// clang-format on

QY_GLOBAL_RECORD_ENTRIES(BACKEND_API_GLOBAL_ENTRY)
QY_LOCAL_RECORD_ENTRIES(BACKEND_API_LOCAL_ENTRY)

// The element-wise binary layers share the broadcast-binary entries.
extern "C" backend_global_entry_fn backend_api_eltbinary_global
    __attribute__((alias("backend_api_bcbinary_global")));
// An alias is a second symbol for the same code, and its target has to be defined in this
// translation unit, which the list expansion above does. A failed size check therefore reports
// backend_api_bcbinary_local even when the caller used the eltbinary name, and the record must be
// the one bcbinary_local takes.
extern "C" backend_local_entry_fn backend_api_eltbinary_local
    __attribute__((alias("backend_api_bcbinary_local")));

// The LSTM kernel by the 16-bit flag in the data type field.
extern "C" backend_global_entry_fn backend_api_pytorch_lstm;
// Written out by hand because a row of the global list names a single kernel, and here the choice
// depends on a field of the record. The entry keeps the global call shape.
extern "C" int backend_api_pytorch_lstm(const void* param, int param_size,
                                        const local_tensor_spec* in, const local_tensor_spec* out,
                                        cmd_id_node* node) {
  // The macro takes __func__ here, in the entry itself, and not inside the lambda, so a failure
  // message carries the entry's name. The lambda gets a reference to the frame's zero-filled copy,
  // so a kernel that writes through &p leaves the caller's record as it was.
  return BACKEND_API_FRAME(pytorch_lstm_param_t, param, param_size, node,
                           [&](pytorch_lstm_param_t& p) {
                             // Tests for nonzero, not for a particular type code, so 1 and 8 both
                             // choose the 16-bit kernel. If the caller's size stops short of this
                             // field, the zero fill makes it 0 and the other kernel runs.
                             if (p.dtype != 0) {
                               api_pytorch_lstm_fp16_global(in, out, &p);
                             } else {
                               api_pytorch_lstm_global(in, out, &p);
                             }
                           });
}

// Batch-to-space reads its first input's and output's descriptors itself.
extern "C" backend_global_entry_fn backend_api_batch2space;
extern "C" int backend_api_batch2space(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node) {
  // The kernel takes separate values, not descriptors and a record pointer, so this entry cannot
  // be a row of the global list. Addresses, shape and type come from the descriptors; the record
  // supplies just the block and crop sizes.
  return BACKEND_API_FRAME(
      batch2space_global_spec_t, param, param_size, node, [&](batch2space_global_spec_t& p) {
        // Tested in both states of the assert switch, unlike the record size, because the call
        // below reads in[0] and out[0] directly. The test runs after the node has been taken over.
        if (in == nullptr || out == nullptr) {
          // The name is spelled out because __func__ inside a lambda names its call operator, not
          // the entry.
          backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "backend_api_batch2space",
                                  "in != nullptr && out != nullptr");
        }
        // Reads the first descriptor of each list; further ones are ignored. The element type is
        // the input's, and the output's type is not consulted.
        nodechip_batch2space(in[0].addr, out[0].addr, tpu_type_convert(in[0].dtype), in[0].shape,
                             p.block_sizes, p.crop_sizes);
      });
}

// ---- entries that unpack their record

// clang-format off

BACKEND_API_STRUCT_ENTRY(arg_global, arg_global_param_t,
  nodechip_arg_parallel(p.input_addr, p.output_addr, UINT64_MAX, p.n, p.c, p.h, p.w, p.axis, p.method, p.is_index_int32, 0, tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(arg_global_2, arg_global_2_param_t,
  nodechip_arg_parallel(p.input_addr, p.output_addr, p.output2_addr, p.n, p.c, p.h, p.w, p.axis, p.method, p.is_index_int32, 1, tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(arg_local, arg_local_param_t,
  nodechip_arg_local(p.input_addr, p.output_addr, -1, p.buffer_addr, p.n, p.c, p.h, p.w, p.axis, p.method, p.is_index_int32, 0, tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(arg_local_2, arg_local_2_param_t,
  nodechip_arg_local(p.input_addr, p.output_addr, p.output2_addr, p.buffer_addr, p.n, p.c, p.h, p.w, p.axis, p.method, p.is_index_int32, 1, tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(arithmetic_shift_global, arithmetic_shift_param_t,
  nodechip_arithmetic_shift(p.input_addr, p.shift_addr, p.output_addr, p.shape, p.dims, p.is_per_channel, p.shift_value, tpu_type_convert(p.input_dtype), tpu_type_convert(p.shift_dtype), tpu_type_convert(p.output_dtype), p.round_mode);)
BACKEND_API_STRUCT_ENTRY(arithmetic_shift_local, arithmetic_shift_param_t,
  nodechip_arithmetic_shift_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.shift_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.buffer_addr), p.shape, p.dims, p.is_per_channel, p.shift_value, tpu_type_convert(p.input_dtype), tpu_type_convert(p.shift_dtype), tpu_type_convert(p.output_dtype), p.round_mode);)
BACKEND_API_STRUCT_ENTRY(batchnorm, batchnorm_param_t,
  if (p.is_local != 0) {
    // One record serves both memories: the address fields are wide enough for global memory and
    // are narrowed to 32 bits for a local address. The output comes second here but fourth in the
    // global call, so the two argument lists must not be aligned by eye.
    nodechip_batchnorm_layer_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.mean_addr), static_cast<int32_t>(p.variance_addr), p.n, p.c, p.h, p.w, p.if_relu, p.relu_limit, tpu_type_convert(p.dtype));
  } else {
    // Runs when is_local is 0, which is also what the zero fill gives for a record that ends
    // before that field. relu_limit sits between the channel count and the height, and numeric
    // arguments convert implicitly, so a misplaced one may compile without an error.
    nodechip_batchnorm_forward(p.input_addr, p.mean_addr, p.variance_addr, p.output_addr, p.n, p.c, p.relu_limit, p.h, p.w, p.if_relu, tpu_type_convert(p.dtype));
  })
BACKEND_API_STRUCT_ENTRY(cumsum, cumsum_param_t,
  if (!wq_dtype_is_float(p.dtype)) {
    // Stops the process while the assert switch is on. With the switch off the macro does nothing
    // and control goes on to the return.
    BACKEND_API_REFUSE(kEntry, 20, "7104X CUMSUM only support fp32, fp16 or bf16! \n");
    // Leaves the lambda and not the entry: the frame still hands the node back and the entry
    // returns 0, with no kernel run. Without this return an integer type would go on to the cumsum
    // kernel.
    return;
  }
  nodechip_cumsum(p.input_addr, p.output_addr, p.axis, p.n, p.c, p.h, p.w, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(depth2space_global, depth2space_param_t,
  // Never more than the 8 entries of the local copy: a larger count is
  // refused while the switch is on and cut to 8 otherwise.
  int32_t count = p.input_dims;
  if (get_atomic_cmodel_assert_enable() && count > 8)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kEntry, "count <= 8");
  if (count > 8) count = 8;
  int32_t shape[8] = {};
  for (int32_t i = 0; i < count; ++i) shape[i] = p.input_shape[i];
  const int32_t pair[2] = {p.block_h, p.block_w};
  nodechip_depth2space(p.input_addr, p.output_addr, shape, count, pair, p.in_is_nchw, p.out_is_nchw, p.is_inversed, p.is_crd, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(dequant_float_global, dequant_fp_param_t,
  nodechip_dequant_float(p.input_addr, p.output_addr, p.dequant_addr, p.input_n, p.input_c, p.input_h, p.scale_val, p.input_w, p.is_perchannel, static_cast<uint16_t>(p.offset_val), tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(dequant_float_local, dequant_fp_param_t,
  // The 16-bit zero point widened with its sign: 8-bit inputs have negative ones.
  nodechip_dequant_float_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.dequant_addr), p.input_n, p.input_c, p.input_h, p.input_w, p.scale_val, p.is_perchannel != 0, static_cast<int16_t>(static_cast<uint16_t>(p.offset_val)), tpu_type_convert(p.input_dtype));)
BACKEND_API_STRUCT_ENTRY(dequant_int_global, dequant_int_param_t,
  nodechip_dequant_int(p.input_addr, p.output_addr, p.dequant_addr, p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), static_cast<uint16_t>(p.offset), p.mode, p.lshift, tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(dequant_int_local, dequant_int_param_t,
  nodechip_dequant_int_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.dequant_addr), static_cast<int32_t>(p.buffer_addr), p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), static_cast<uint16_t>(p.offset), p.mode, p.lshift, tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(gather_nd_tf_global, gather_nd_tf_param_t,
  nodechip_gather_nd_tf(p.input_addr, p.indices_addr, p.output_addr, p.input_shape, p.input_dims, p.indices_shape, p.indices_dims, p.const_val, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(glu, glu_param_t,
  // With the switch off the kernel runs with the converted type.
  if (!fp32_kernel_limits::takes_dtype(p.dtype == 0)) BACKEND_API_REFUSE(kEntry, 7, "glu only support fp32!\n");
  nodechip_glu(p.input_addr, p.output_addr, p.input_shape[0], p.input_shape[1], p.input_shape[2], p.input_shape[3], p.split_dim, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(grid_sample_global, grid_sample_global_param_t,
  nodechip_grid_sample(p.input_addr, p.grid_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.output_h, p.output_w, p.align_corners, p.interp_mode, p.padding_mode, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(group_norm_global, group_norm_param_t,
  nodechip_group_norm(p.input_addr, p.weight_addr, p.bias_addr, p.output_addr, p.n, p.c, p.eps, p.h, p.w, p.group_num, p.affine, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(group_norm_local, group_norm_param_t,
  nodechip_group_norm_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.weight_addr), static_cast<int32_t>(p.bias_addr), p.buffer_addr, static_cast<int32_t>(p.output_addr), p.n, p.eps, p.c, p.h, p.w, p.d, p.group_num, p.affine, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(gru, gru_param_t,
  if (p.dtype != 0) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "the flag at 84 set to", p.dtype);
  nodechip_gru(p.x_addr, p.h0_addr, p.y_addr, p.hn_addr, p.weight_addr, p.bias_addr, p.buffer_addr, p.has_bias, p.seq_len, p.batch, p.input_size, p.hidden_size, p.batch_first, p.bidirectional, p.num_layers);)
BACKEND_API_STRUCT_ENTRY(interp_global, interp_global_param_t,
  nodechip_interp_parallel(p.input_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.output_h, p.output_w, p.pad_bag, p.pad_end, p.align_corners, p.half_pixel_centers, p.platform_sp, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(interp_local, interp_local_param_t,
  nodechip_interp_local(p.input_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.output_h, p.output_w, p.pad_bag, p.pad_end, p.align_corners, p.half_pixel_centers, p.platform_sp, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(lrn_global, lrn_global_param_t,
  if (p.dtype != 0) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  nodechip_lrn(p.input_addr, p.output_addr, p.n, p.c, p.h, p.w, p.alpha, p.beta, p.k, p.size);)
BACKEND_API_STRUCT_ENTRY(lut, lut_param_t,
  if (p.is_local != 0) {
    // The local kernel takes the shape without a dimension count and needs a buffer address. The
    // three addresses cast here are narrowed to 32 bits; buffer_addr is passed as stored.
    nodechip_lut_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.table_addr), static_cast<int32_t>(p.output_addr), p.buffer_addr, p.shape, p.table_len, tpu_type_convert(p.input_dtype), tpu_type_convert(p.table_dtype), tpu_type_convert(p.output_dtype));
  } else {
    // The global kernel is told how many entries of the shape count, and it takes no buffer, so
    // buffer_addr has no effect on this path.
    nodechip_lut(p.input_addr, p.table_addr, p.output_addr, p.shape, p.dims, p.table_len, tpu_type_convert(p.input_dtype), tpu_type_convert(p.table_dtype), tpu_type_convert(p.output_dtype));
  })
BACKEND_API_STRUCT_ENTRY(masked_fill_global, masked_fill_global_param_t,
  nodechip_masked_fill(p.input_addr, p.mask_addr, p.output_addr, p.input_shape, p.mask_shape, p.input_dims, p.value, p.mask_dims, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(mulshift_global, mulshift_param_t,
  nodechip_mulshift_fix8b(p.input_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.mul_val, p.rshift_num, tpu_type_convert(p.input_dtype), tpu_type_convert(p.mul_dtype), tpu_type_convert(p.output_dtype), tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(mulshift_local, mulshift_param_t,
  const int32_t shape[4] = {p.input_n, p.input_c, p.input_h, p.input_w};
  nodechip_mulshift_fix8b_local(static_cast<int32_t>(p.input_addr), p.buffer_addr, static_cast<int32_t>(p.output_addr), shape, p.mul_val, p.rshift_num, tpu_type_convert(p.input_dtype), tpu_type_convert(p.mul_dtype), tpu_type_convert(p.output_dtype), tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(normalize_global, normalize_param_t,
  nodechip_normalize_forward(p.input_addr, p.output_addr, p.scale_addr, p.across_spatial, p.channel_shared, p.n, p.eps, p.scale_val, p.c, p.h, p.w, p.if_relu);)
BACKEND_API_STRUCT_ENTRY(normalize_local, normalize_param_t,
  nodechip_normalize_forward_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.scale_addr), static_cast<int32_t>(p.buffer_addr), p.across_spatial, p.channel_shared, p.eps, p.scale_val, p.n, p.c, p.h, p.w, p.if_relu);)
BACKEND_API_STRUCT_ENTRY(pad3d, pad3d_param_t,
  if (p.is_local != 0) {
    // Local records are turned away before the addresses are used. As in cumsum, the process ends
    // here just while the assert switch is on.
    BACKEND_API_REFUSE(kEntry, 7, "pad3d not support local layer\n");
    // Needed for the state with the switch off: without it a local record would fall through to
    // the call below, which treats its addresses as global ones.
    return;
  }
  nodechip_pad3d(p.input_addr, p.output_addr, p.input_n, p.input_c, p.input_d, p.input_h, p.pad_val, p.input_w, &p.pad[0][0], p.pad_mode, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(pool3d_global, pool3d_param_t,
  if (wq_dtype_is_float(p.input_dtype)) {
    // Entries 2 to 4 of the output shape are passed one by one; entries 0 and 1 are not passed.
    // Kernel, stride, dilation and pad go over as 64-bit host addresses, so what they point at
    // must stay valid until the call returns. The float path leaves the quantisation fields
    // unread.
    nodechip_pool3d_fp(p.input_addr, p.output_addr, p.input_shape, p.output_shape[2], p.output_shape[3], p.output_shape[4], p.relu_limit, host_address(p.kernel), host_address(p.stride), host_address(p.dilation), host_address(p.pad), p.is_avg_pool, p.avg_pooling_mode, nonzero(p.if_relu), tpu_type_convert(p.input_dtype));
  } else {
    // Takes each type the float test turns down, with no test of its own, so a new type code lands
    // here unless a branch is added. The relu limit becomes an integer: 6.9 gives 6, and NaN gives
    // INT32_MIN. Scale and offset stand before the four host addresses.
    nodechip_pool3d_fix8b(p.input_addr, p.output_addr, p.input_shape, p.output_shape[2], p.output_shape[3], p.output_shape[4], p.quant_scale, p.quant_offset, host_address(p.kernel), host_address(p.stride), host_address(p.dilation), host_address(p.pad), p.is_avg_pool, p.avg_pooling_mode, tpu_round_mode_convert(p.round_mode), nonzero(p.if_relu), float_to_i32_trunc(p.relu_limit), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.quant_mode, p.quant_flag);
  })
BACKEND_API_STRUCT_ENTRY(pool3d_local, pool3d_param_t,
  if (wq_dtype_is_float(p.input_dtype)) {
    // The local kernel takes the four arrays as pointers, without host_address, and its flags as
    // true or false. relu_limit follows the relu flag here, while the global call has it before
    // the arrays.
    nodechip_pool3d_local_fp(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), p.buffer_addr, p.input_shape, p.output_shape[2], p.output_shape[3], p.output_shape[4], p.kernel, p.stride, p.dilation, p.pad, p.is_avg_pool != 0, p.avg_pooling_mode, p.if_relu != 0, p.relu_limit, tpu_type_convert(p.input_dtype));
  } else {
    // Scale and offset close the argument list here, whereas the global kernel has them ahead of
    // the arrays. quant_flag is reduced to true or false, so 2 and 1 mean the same on this path;
    // the global call passes the field as stored.
    nodechip_pool3d_local_fix8b(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), p.buffer_addr, p.input_shape, p.output_shape[2], p.output_shape[3], p.output_shape[4], p.kernel, p.stride, p.dilation, p.pad, p.is_avg_pool != 0, p.avg_pooling_mode, tpu_round_mode_convert(p.round_mode), p.if_relu != 0, float_to_i32_trunc(p.relu_limit), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.quant_mode, p.quant_flag != 0, p.quant_scale, p.quant_offset);
  })
BACKEND_API_STRUCT_ENTRY(prelu_global, prelu_param_t,
  if (wq_dtype_is_float(p.dtype)) {
    // shared_slope and upper_limit stand between the height and the width, so the four sizes are
    // not next to one another as they are in the 8-bit call. Both are passed unrounded, and
    // rshift_bit is not used.
    nodechip_prelu(p.input_addr, p.output_addr, p.slope_addr, p.input_n, p.input_c, p.input_h, p.shared_slope, p.upper_limit, p.input_w, p.channel_shared, tpu_type_convert(p.dtype));
  } else if (wq_dtype_is_8bit(p.dtype)) {
    // The slope and the limit are cut to integers, so a shared slope of 0.25 would arrive as 0; a
    // caller has to store the slope as a whole number that goes with rshift_bit. The kernel gets
    // no type: the last argument is 1 for type 2 and 0 for type 3.
    nodechip_prelu_fix8b(p.input_addr, p.output_addr, p.slope_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.channel_shared, float_to_i32_trunc(p.shared_slope), p.rshift_bit, float_to_i32_trunc(p.upper_limit), p.dtype == 2 ? 1 : 0);
  } else {
    // Reached by types outside both groups. A 16-bit integer type such as 4 ends the process here
    // in either state of the assert switch.
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  })
BACKEND_API_STRUCT_ENTRY(prelu_local, prelu_param_t,
  if (wq_dtype_is_float(p.dtype)) {
    // The argument order is that of the global float call, with the three addresses narrowed to 32
    // bits. No buffer address is passed.
    nodechip_prelu_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.slope_addr), p.input_n, p.input_c, p.input_h, p.shared_slope, p.upper_limit, p.input_w, p.channel_shared, tpu_type_convert(p.dtype));
  } else if (wq_dtype_is_8bit(p.dtype)) {
    // Takes one argument more than the global 8-bit kernel: a constant 5 between the limit and the
    // sign flag, which no field of the record can change. Slope and limit are cut to integers in
    // the same way.
    nodechip_prelu_fix8b_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.slope_addr), p.input_n, p.input_c, p.input_h, p.input_w, p.channel_shared, float_to_i32_trunc(p.shared_slope), p.rshift_bit, float_to_i32_trunc(p.upper_limit), 5, p.dtype == 2 ? 1 : 0);
  } else {
    // The same refusal as in prelu_global, but kEntry belongs to the macro's own lambda, so the
    // message names the local entry.
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  })
BACKEND_API_STRUCT_ENTRY(reorg_global, reorg_param_t,
  nodechip_reorg(p.input_addr, p.output_addr, p.input_shape, p.input_dims, p.block_h, p.block_w, p.is_inversed, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(reorg_local, reorg_param_t,
  nodechip_reorg_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.buffer_addr), static_cast<int32_t>(p.output_addr), p.input_shape, p.input_dims, p.block_h, p.block_w, p.is_inversed, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(requant_float_global, requant_fp_param_t,
  nodechip_requant_float(p.input_addr, p.output_addr, p.requant_addr, p.input_n, p.input_c, p.input_h, p.scale_val, p.input_w, static_cast<uint8_t>(p.is_perchannel), requant_float_zero_point(p), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.mode, tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(requant_float_local, requant_fp_param_t,
  nodechip_requant_float_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.requant_addr), static_cast<int32_t>(p.buffer_addr), p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.scale_val, requant_float_zero_point(p), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.mode, tpu_round_mode_convert(p.round_mode));)
BACKEND_API_STRUCT_ENTRY(requant_int_global, requant_int_param_t,
  if (wq_dtype_is_8bit(p.input_dtype)) {
    // The input type alone picks this kernel, the one that takes an input zero point. The mode is
    // not passed on, yet it still matters, because requant_int_zero_point reads it to decide how
    // much of the offset to keep. The shift is cut to 8 signed bits, so it has to lie within -128
    // to 127; 200 would arrive as -56.
    nodechip_requant_int_with_zx(p.input_addr, p.output_addr, p.requant_addr, p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), requant_int_zero_point(p), p.input_zero_point, tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.table_param, tpu_round_mode_convert(p.round_mode));
  } else {
    // Inputs that are not 8-bit have no input zero point: the field is left unread, and the mode
    // is passed instead. is_perchannel is cut to its low byte and not reduced by nonzero, so a
    // flag of 256 would count as 0.
    nodechip_requant_int(p.input_addr, p.output_addr, p.requant_addr, p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), requant_int_zero_point(p), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.mode, p.table_param, tpu_round_mode_convert(p.round_mode));
  })
BACKEND_API_STRUCT_ENTRY(requant_int_local, requant_int_param_t,
  if (wq_dtype_is_8bit(p.input_dtype)) {
    // Differs from the global call by the buffer address after the requant address and by the
    // missing table_param, which this kernel does not take. The output zero point comes from the
    // same helper, so both entries give equal values for equal records.
    nodechip_requant_int_with_zx_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.requant_addr), static_cast<int32_t>(p.buffer_addr), p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), requant_int_zero_point(p), p.input_zero_point, tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), tpu_round_mode_convert(p.round_mode));
  } else {
    // Passes the mode as the global call does, but no table_param. The four addresses are narrowed
    // to 32 bits, so they have to be local ones that fit.
    nodechip_requant_int_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.requant_addr), static_cast<int32_t>(p.buffer_addr), p.input_n, p.input_c, p.input_h, p.input_w, static_cast<uint8_t>(p.is_perchannel), p.multiplier, static_cast<int8_t>(p.shift), requant_int_zero_point(p), tpu_type_convert(p.input_dtype), tpu_type_convert(p.output_dtype), p.mode, tpu_round_mode_convert(p.round_mode));
  })
BACKEND_API_STRUCT_ENTRY(round_fp_global, round_fp_param_t,
  nodechip_round_fp(p.input_addr, p.output_addr, p.shape, p.dims, tpu_type_convert(p.input_dtype), p.round_mode);)
BACKEND_API_STRUCT_ENTRY(round_fp_local, round_fp_param_t,
  nodechip_round_fp_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.buffer_addr), p.shape, tpu_type_convert(p.input_dtype), p.round_mode, p.buffer_size);)
BACKEND_API_STRUCT_ENTRY(scale_global, scale_global_param_t,
  if (wq_dtype_is_float(p.dtype)) {
    // Here the axis, the axis count and has_bias decide how scale and bias apply, and the limit is
    // passed as stored. The shift address and the sign fields are not read on this path.
    nodechip_scale_forward(p.input_addr, p.scale_addr, p.bias_addr, p.output_addr, p.n, p.c, p.relu_limit, p.h, p.w, p.axis, p.axis_num, p.has_bias, p.if_relu, p.coeff_merged, tpu_type_convert(p.dtype));
  } else if (wq_dtype_is_8bit(p.dtype)) {
    // The kernel gets no data type: signedness comes from the record's three sign fields, which
    // the caller has to fill in agreement with the types. scale_fixed_local instead derives its
    // signs from the type codes. Axis, axis count and has_bias are not passed, and a limit of
    // 127.5 becomes 127.
    nodechip_bnscale_fix8b_forward_with_split_c(p.input_addr, p.scale_addr, p.bias_addr, p.rshift_addr, p.output_addr, p.n, p.c, p.h, p.w, p.input_sign, p.scale_sign, p.bias_sign, p.if_relu, float_to_i32_trunc(p.relu_limit), p.coeff_merged, tpu_round_mode_convert(p.round_mode), p.version);
  } else {
    // A type in neither group stops the process, so a scale layer is not silently left out of the
    // command stream.
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  })
BACKEND_API_STRUCT_ENTRY(scale_fixed_local, scale_fixed_local_param_t,
  if (!wq_dtype_is_8bit(p.dtype)) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  nodechip_bnscale_fix8b_local_forward(p.input_addr, p.buffer_addr, p.scale_addr, p.bias_addr, p.rshift_addr, p.output_addr, host_address(p.shape), signed_int_type(p.dtype), signed_int_type(p.scale_dtype), signed_int_type(p.bias_dtype), p.if_relu, float_to_i32_trunc(p.relu_limit), p.is_scale_coeff, p.is_bias_coeff, p.is_shift_coeff, tpu_round_mode_convert(p.round_mode), p.version);)
BACKEND_API_STRUCT_ENTRY(scale_float_local, scale_float_local_param_t,
  if (!wq_dtype_is_float(p.dtype)) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", p.dtype);
  nodechip_scale_local_forward(p.input_addr, p.scale_addr, p.bias_addr, p.output_addr, host_address(p.shape), host_address(p.scale_shape), p.relu_limit, p.has_bias, p.if_relu, p.scale_is_coeff, p.bias_is_coeff, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(select, select_param_t,
  if (p.is_local != 0) {
    // Each source has an address, a constant flag and a value, and all three are passed whatever
    // the flag says. The local kernel takes the shape without a dimension count.
    nodechip_select_local_fp(static_cast<int32_t>(p.cond_addr), static_cast<int32_t>(p.output_addr), static_cast<int32_t>(p.s0_addr), p.s0_is_const, static_cast<int32_t>(p.s1_addr), p.s1_is_const, p.s0_value, p.s1_value, p.shape, tpu_type_convert(p.cond_dtype), tpu_type_convert(p.output_dtype));
  } else {
    // The argument order is the local one, with full-width addresses and the dimension count added
    // after the shape. The output type is passed, but no separate types for the two sources.
    nodechip_select_fp(p.cond_addr, p.output_addr, p.s0_addr, p.s0_is_const, p.s1_addr, p.s1_is_const, p.s0_value, p.s1_value, p.shape, p.dims, tpu_type_convert(p.cond_dtype), tpu_type_convert(p.output_dtype));
  })
BACKEND_API_STRUCT_ENTRY(shift_global, shift_param_t,
  nodechip_shift(p.input_addr, p.output_addr, p.shape, p.dims, p.axis, p.shift_dir, p.shift_num, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(shuffle_channel, shuffle_channel_param_t,
  nodechip_shuffle_channel(p.input_addr, p.output_addr, p.input_shape, p.input_dims, p.group, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(sort_per_dim, sort_per_dim_param_t,
  nodechip_sort_per_dim(p.addr[0], p.addr[1], p.addr[2], p.addr[3], p.int32_array, p.params[0], p.params[1], p.params[2], p.params[3], p.params[4], tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(split_global, split_global_param_t,
  nodechip_split(p.input_addr, host_address(p.output_addrs), p.input_shape, p.shape_dim, p.split_axis, host_address(p.split_size), p.split_num, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(split_local, split_local_param_t,
  nodechip_split_local(p.input_addr, host_address(p.output_addrs), p.input_shape, p.split_axis, host_address(p.split_size), p.split_num, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(ssd_detect_out, ssd_detect_out_param_t,
  int32_t result = 0;
  nodechip_ssd_detect_out(p.addr[0], p.addr[1], p.addr[2], p.addr[3], p.params[0], p.params[1], p.thresholds[0], p.thresholds[1], p.thresholds[2], p.params[2], p.params[3], p.params[4], p.params[5], p.params[6], p.params[7], p.params[8], p.params[9], p.last, &result);)
BACKEND_API_STRUCT_ENTRY(tile_global, tile_global_param_t,
  nodechip_tile(p.input_addr, p.buffer_addr, p.output_addr, p.input_shape, p.tile_coeff, p.input_dims, p.type, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(tile_local, tile_local_param_t,
  nodechip_tile_local(p.input_addr, p.output_addr, p.input_shape, p.tile_coeff, p.input_dims, p.type, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(tile_1d_global, tile_1d_global_param_t,
  nodechip_tile_1d(p.input_addr, p.output_addr, p.shape, p.dims, p.axis, p.repeats, p.param, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(upsample_global, upsample_param_t,
  nodechip_upsample(p.input_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.size, p.if_relu, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(upsample_local, upsample_param_t,
  // A plain 32-bit product, wrapping as the chip's does.
  const int32_t scale = p.size;
  const int32_t in_shape[4] = {p.input_n, p.input_c, p.input_h, p.input_w};
  const int32_t out_shape[4] = {p.input_n, p.input_c, wrap_mul(p.input_h, scale), wrap_mul(p.input_w, scale)};
  nodechip_upsample_local(static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), in_shape, out_shape, scale, p.if_relu, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(upsamplemask_global, upsamplemask_param_t,
  nodechip_upsample_mask_forward(p.input_addr, p.mask_addr, p.output_addr, p.input_n, p.input_c, p.input_h, p.input_w, p.output_c, p.output_h, p.output_w);)
BACKEND_API_STRUCT_ENTRY(where_global, where_param_t,
  nodechip_where(p.addr[0], p.addr[1], p.addr[2], p.addr[3], p.shape, p.param, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(yolo_global, yolo_global_param_t,
  nodechip_yolo_parallel(p.input_addr, p.output_addr, p.buffer_addr, p.n, p.c, p.h, p.w, p.num, p.classes, p.coords, p.background, p.softmax, tpu_type_convert(p.dtype));)
BACKEND_API_STRUCT_ENTRY(yolo_local, yolo_local_param_t,
  nodechip_yolo_local(p.input_local_addr, p.output_local_addr, p.buffer_local_addr, p.n, p.c, p.h, p.w, p.num, p.classes, p.coords, p.background, p.softmax, tpu_type_convert(p.dtype));)
// clang-format on

// Exported only under its decorated name: nobody binds it by the plain one.
BACKEND_EXPORT int backend_api_strideslice(const void* param, int param_size, cmd_id_node* node) {
  // Uses the frame directly, because the entry macros declare their functions extern "C" and this
  // one keeps its C++ name. Size check, zero fill and node handling are the same as in the other
  // entries, and __func__ still gives the plain name in messages.
  return BACKEND_API_FRAME(
      strideslice_param_t, param, param_size, node, [&](const strideslice_param_t& p) {
        // One entry serves both memories, as in batchnorm and select; a nonzero flag means the two
        // addresses are local ones.
        if (p.is_local != 0) {
          // Only the two addresses are narrowed. The shape, the three parameters and the three
          // index arrays are passed exactly as in the global call, so a change to their order has
          // to be made in both places.
          nodechip_stride_slice_local(
              static_cast<int32_t>(p.input_addr), static_cast<int32_t>(p.output_addr), p.shape,
              p.params[0], p.params[1], p.params[2], p.index_arrays[0], p.index_arrays[1],
              p.index_arrays[2], tpu_type_convert(p.dtype));
        } else {
          // Takes the addresses at full width, and neither call passes a dimension count. The
          // index arrays are handed over as the record holds them, so whatever they refer to must
          // stay valid while the kernel runs.
          nodechip_stride_slice(p.input_addr, p.output_addr, p.shape, p.params[0], p.params[1],
                                p.params[2], p.index_arrays[0], p.index_arrays[1],
                                p.index_arrays[2], tpu_type_convert(p.dtype));
        }
      });
}
