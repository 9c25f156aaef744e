// The exported entries of the backend, one row each: call shape, record and
// its size, the kernel and, for record-only entries, the record fields in
// the kernel's parameter order. The convolution family is in
// backend_api_conv.cpp.
#include <cstdint>

#include "backend_api_entry.h"
#include "entry_only_records.h"

void backend_api_no_kernel(const char* source, const char* entry, const char* what, int32_t value) {
  backend_assert_fail("ASSERT", source, entry, 0, "false", "%s has no kernel for %s %d\n", entry,
                      what, value);
}

namespace {

// Zero point of the integer requantisation: by the mode at 68 and the output
// type at 64, from the field at 56. An unsigned 32-bit output in modes 0 and
// 1 takes the whole field, as a signed one does.
uint64_t requant_int_zero_point(const record_fields<88>& r) {
  const int32_t mode = r.i32<68>();
  const int32_t out_type = r.i32<64>();
  if (mode == 0 || mode == 1) {
    switch (out_type) {
      case 2:
      case 3:
        return r.b<56>();
      case 4:
      case 5:
        return r.h<56>();
      case 6:
      case 7:
        return r.u32<56>();
      default:
        return 0;
    }
  }
  const data_type_t t = tpu_type_convert(out_type);
  return (t == DT_FP32 || t == DT_FP16 || t == DT_BFP16) ? 0 : r.h<56>();
}

// Zero point of the float requantisation: the bits at 52 in modes 0 and 1.
int32_t requant_float_zero_point(const record_fields<72>& r) {
  const int32_t mode = r.i32<64>();
  return (mode == 0 || mode == 1) ? r.i32<52>() : 0;
}

// 1 for the signed integer types the 8-bit scale kernel distinguishes.
int32_t signed_int_type(int32_t t) { return (t == 2 || t == 4 || t == 6) ? 1 : 0; }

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
extern "C" backend_local_entry_fn backend_api_eltbinary_local
    __attribute__((alias("backend_api_bcbinary_local")));

// The LSTM kernel by the 16-bit flag at 100.
extern "C" backend_global_entry_fn backend_api_pytorch_lstm;
extern "C" int backend_api_pytorch_lstm(const void* param, int param_size,
                                        const local_tensor_spec* in, const local_tensor_spec* out,
                                        cmd_id_node* node) {
  return backend_api_run<raw_record<104>>(BACKEND_API_SITE(pytorch_lstm_param_t), param, param_size,
                                          node, [&](raw_record<104>& rec) {
                                            const record_fields<104> r(rec);
                                            if (I(100) != 0) {
                                              api_pytorch_lstm_fp16_global(in, out, rec.bytes);
                                            } else {
                                              api_pytorch_lstm_global(in, out, rec.bytes);
                                            }
                                          });
}

// Batch-to-space reads its first input's and output's descriptors itself.
extern "C" backend_global_entry_fn backend_api_batch2space;
extern "C" int backend_api_batch2space(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node) {
  return backend_api_run<raw_record<32>>(
      BACKEND_API_SITE(batch2space_global_spec_t), param, param_size, node,
      [&](raw_record<32>& rec) {
        const record_fields<32> r(rec);
        if (in == nullptr || out == nullptr) {
          backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "backend_api_batch2space",
                                  "in != nullptr && out != nullptr");
        }
        nodechip_batch2space(in[0].addr, out[0].addr, tpu_type_convert(in[0].dtype), in[0].shape,
                             P(8), P(16));
      });
}

// ---- entries that unpack their record

// clang-format off

BACKEND_API_RECORD_ENTRY(arg_global, arg_global_param_t, 48,
  nodechip_arg_parallel(Q(0), Q(8), UINT64_MAX, I(16), I(20), I(24), I(28), I(32), I(36), I(40), 0, DT(44));)
BACKEND_API_RECORD_ENTRY(arg_global_2, arg_global_2_param_t, 56,
  nodechip_arg_parallel(Q(0), Q(8), Q(16), I(24), I(28), I(32), I(36), I(40), I(44), I(48), 1, DT(52));)
BACKEND_API_RECORD_ENTRY(arg_local, arg_local_param_t, 44,
  nodechip_arg_local(I(0), I(4), -1, I(8), I(12), I(16), I(20), I(24), I(28), I(32), I(36), 0, DT(40));)
BACKEND_API_RECORD_ENTRY(arg_local_2, arg_local_2_param_t, 48,
  nodechip_arg_local(I(0), I(4), I(8), I(12), I(16), I(20), I(24), I(28), I(32), I(36), I(40), 1, DT(44));)
BACKEND_API_RECORD_ENTRY(arithmetic_shift_global, arithmetic_shift_param_t, 96,
  nodechip_arithmetic_shift(Q(0), Q(8), Q(16), P(32), I(64), I(68), I(72), DT(76), DT(80), DT(84), I(88));)
BACKEND_API_RECORD_ENTRY(arithmetic_shift_local, arithmetic_shift_param_t, 96,
  nodechip_arithmetic_shift_local(I(0), I(8), I(16), I(24), P(32), I(64), I(68), I(72), DT(76), DT(80), DT(84), I(88));)
BACKEND_API_RECORD_ENTRY(batchnorm, batchnorm_param_t, 72,
  if (B(0) != 0) {
    nodechip_batchnorm_layer_local(I(8), I(32), I(16), I(24), I(40), I(44), I(48), I(52), I(56), F(60), DT(64));
  } else {
    nodechip_batchnorm_forward(Q(8), Q(16), Q(24), Q(32), I(40), I(44), F(60), I(48), I(52), I(56), DT(64));
  })
BACKEND_API_RECORD_ENTRY(cumsum, cumsum_param_t, 40,
  if (!wq_dtype_is_float(I(36))) {
    BACKEND_API_REFUSE(kEntry, 20, "7104X CUMSUM only support fp32, fp16 or bf16! \n");
    return;
  }
  nodechip_cumsum(Q(0), Q(8), I(16), I(20), I(24), I(28), I(32), DT(36));)
BACKEND_API_RECORD_ENTRY(depth2space_global, depth2space_param_t, 80,
  // Never more than the 8 entries of the local copy: a larger count is
  // refused while the switch is on and cut to 8 otherwise.
  int32_t count = I(48);
  if (get_atomic_cmodel_assert_enable() && count > 8)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kEntry, "count <= 8");
  if (count > 8) count = 8;
  int32_t shape[8] = {};
  for (int32_t i = 0; i < count; ++i) shape[i] = r.p<16>()[i];
  const int32_t pair[2] = {I(52), I(56)};
  nodechip_depth2space(Q(0), Q(8), shape, count, pair, I(60), I(64), I(68), I(72), DT(76));)
BACKEND_API_RECORD_ENTRY(dequant_float_global, dequant_fp_param_t, 56,
  nodechip_dequant_float(Q(0), Q(8), Q(16), I(24), I(28), I(32), F(44), I(36), B(40), H(48), DT(52));)
BACKEND_API_RECORD_ENTRY(dequant_float_local, dequant_fp_param_t, 56,
  // The 16-bit zero point widened with its sign: 8-bit inputs have negative ones.
  nodechip_dequant_float_local(I(0), I(8), I(16), I(24), I(28), I(32), I(36), F(44), B(40) != 0, static_cast<int16_t>(H(48)), DT(52));)
BACKEND_API_RECORD_ENTRY(dequant_int_global, dequant_int_param_t, 80,
  nodechip_dequant_int(Q(0), Q(8), Q(16), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), H(56), I(60), I(64), DT(68), DT(72), RM(76));)
BACKEND_API_RECORD_ENTRY(dequant_int_local, dequant_int_param_t, 80,
  nodechip_dequant_int_local(I(0), I(8), I(16), I(24), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), H(56), I(60), I(64), DT(68), DT(72), RM(76));)
BACKEND_API_RECORD_ENTRY(gather_nd_tf_global, gather_nd_tf_param_t, 104,
  nodechip_gather_nd_tf(Q(0), Q(8), Q(16), P(24), I(56), P(60), I(92), I(96), DT(100));)
BACKEND_API_RECORD_ENTRY(glu, glu_param_t, 40,
  // With the switch off the kernel runs with the converted type.
  if (I(36) != 0) BACKEND_API_REFUSE(kEntry, 7, "glu only support fp32!\n");
  nodechip_glu(Q(0), Q(8), I(16), I(20), I(24), I(28), I(32), DT(36));)
BACKEND_API_RECORD_ENTRY(grid_sample_global, grid_sample_global_param_t, 64,
  nodechip_grid_sample(Q(0), Q(8), Q(16), I(24), I(28), I(32), I(36), I(40), I(44), I(48), I(52), I(56), DT(60));)
BACKEND_API_RECORD_ENTRY(group_norm_global, group_norm_param_t, 72,
  nodechip_group_norm(Q(0), Q(8), Q(16), Q(24), I(36), I(40), F(60), I(44), I(48), I(56), I(64), DT(68));)
BACKEND_API_RECORD_ENTRY(group_norm_local, group_norm_param_t, 72,
  nodechip_group_norm_local(I(0), I(8), I(16), I(32), I(24), I(36), F(60), I(40), I(44), I(48), I(52), I(56), I(64), DT(68));)
BACKEND_API_RECORD_ENTRY(gru, gru_param_t, 88,
  if (I(84) != 0) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "the flag at 84 set to", I(84));
  nodechip_gru(Q(0), Q(8), Q(16), Q(24), Q(32), Q(40), Q(48), B(56), I(60), I(64), I(68), I(72), B(76), B(77), I(80));)
BACKEND_API_RECORD_ENTRY(interp_global, interp_global_param_t, 64,
  nodechip_interp_parallel(Q(0), Q(8), I(16), I(20), I(24), I(28), I(32), I(36), I(40), I(44), B(48), B(49), I(52), DT(56));)
BACKEND_API_RECORD_ENTRY(interp_local, interp_local_param_t, 52,
  nodechip_interp_local(I(0), I(4), I(8), I(12), I(16), I(20), I(24), I(28), I(32), I(36), B(40), B(41), I(44), DT(48));)
BACKEND_API_RECORD_ENTRY(lrn_global, lrn_global_param_t, 56,
  if (I(48) != 0) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(48));
  nodechip_lrn(Q(0), Q(8), I(16), I(20), I(24), I(28), F(36), F(40), F(44), I(32));)
BACKEND_API_RECORD_ENTRY(lut, lut_param_t, 88,
  if (I(80) != 0) {
    nodechip_lut_local(I(0), I(8), I(16), I(24), P(28), I(64), DT(68), DT(72), DT(76));
  } else {
    nodechip_lut(Q(0), Q(8), Q(16), P(28), I(60), I(64), DT(68), DT(72), DT(76));
  })
BACKEND_API_RECORD_ENTRY(masked_fill_global, masked_fill_global_param_t, 104,
  nodechip_masked_fill(Q(0), Q(8), Q(16), P(24), P(56), I(88), F(96), I(92), DT(100));)
BACKEND_API_RECORD_ENTRY(mulshift_global, mulshift_param_t, 64,
  nodechip_mulshift_fix8b(Q(0), Q(8), I(20), I(24), I(28), I(32), I(36), I(40), DT(44), DT(48), DT(52), RM(56));)
BACKEND_API_RECORD_ENTRY(mulshift_local, mulshift_param_t, 64,
  const int32_t shape[4] = {I(20), I(24), I(28), I(32)};
  nodechip_mulshift_fix8b_local(I(0), I(16), I(8), shape, I(36), I(40), DT(44), DT(48), DT(52), RM(56));)
BACKEND_API_RECORD_ENTRY(normalize_global, normalize_param_t, 64,
  nodechip_normalize_forward(Q(0), Q(8), Q(16), B(32), B(33), I(36), F(52), F(56), I(40), I(44), I(48), I(60));)
BACKEND_API_RECORD_ENTRY(normalize_local, normalize_param_t, 64,
  nodechip_normalize_forward_local(I(0), I(8), I(16), I(24), B(32), B(33), F(52), F(56), I(36), I(40), I(44), I(48), I(60));)
BACKEND_API_RECORD_ENTRY(pad3d, pad3d_param_t, 96,
  if (B(0) != 0) {
    BACKEND_API_REFUSE(kEntry, 7, "pad3d not support local layer\n");
    return;
  }
  nodechip_pad3d(Q(8), Q(16), I(24), I(28), I(32), I(36), F(88), I(40), P(44), I(84), DT(92));)
BACKEND_API_RECORD_ENTRY(pool3d_global, pool3d_param_t, 144,
  if (wq_dtype_is_float(I(116))) {
    nodechip_pool3d_fp(Q(0), Q(8), P(20), I(48), I(52), I(56), F(112), Q(64), Q(72), Q(80), Q(88), B(96), I(100), NZ(108), DT(116));
  } else {
    nodechip_pool3d_fix8b(Q(0), Q(8), P(20), I(48), I(52), I(56), F(132), F(136), Q(64), Q(72), Q(80), Q(88), B(96), I(100), RM(104), NZ(108), TI(112), DT(116), DT(120), I(124), B(128));
  })
BACKEND_API_RECORD_ENTRY(pool3d_local, pool3d_param_t, 144,
  if (wq_dtype_is_float(I(116))) {
    nodechip_pool3d_local_fp(I(0), I(8), I(16), P(20), I(48), I(52), I(56), HOST(64), HOST(72), HOST(80), HOST(88), B(96) != 0, I(100), NZ(108) != 0, F(112), DT(116));
  } else {
    nodechip_pool3d_local_fix8b(I(0), I(8), I(16), P(20), I(48), I(52), I(56), HOST(64), HOST(72), HOST(80), HOST(88), B(96) != 0, I(100), RM(104), NZ(108) != 0, TI(112), DT(116), DT(120), I(124), B(128) != 0, F(132), F(136));
  })
BACKEND_API_RECORD_ENTRY(prelu_global, prelu_param_t, 64,
  if (wq_dtype_is_float(I(56))) {
    nodechip_prelu(Q(0), Q(16), Q(8), I(24), I(28), I(32), F(44), F(52), I(36), I(40), DT(56));
  } else if (wq_dtype_is_8bit(I(56))) {
    nodechip_prelu_fix8b(Q(0), Q(16), Q(8), I(24), I(28), I(32), I(36), I(40), TI(44), I(48), TI(52), I(56) == 2 ? 1 : 0);
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(56));
  })
BACKEND_API_RECORD_ENTRY(prelu_local, prelu_param_t, 64,
  if (wq_dtype_is_float(I(56))) {
    nodechip_prelu_local(I(0), I(16), I(8), I(24), I(28), I(32), F(44), F(52), I(36), I(40), DT(56));
  } else if (wq_dtype_is_8bit(I(56))) {
    nodechip_prelu_fix8b_local(I(0), I(16), I(8), I(24), I(28), I(32), I(36), I(40), TI(44), I(48), TI(52), 5, I(56) == 2 ? 1 : 0);
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(56));
  })
BACKEND_API_RECORD_ENTRY(reorg_global, reorg_param_t, 64,
  nodechip_reorg(Q(0), Q(16), P(24), I(40), I(44), I(48), I(52), DT(56));)
BACKEND_API_RECORD_ENTRY(reorg_local, reorg_param_t, 64,
  nodechip_reorg_local(I(0), I(8), I(16), P(24), I(40), I(44), I(48), I(52), DT(56));)
BACKEND_API_RECORD_ENTRY(requant_float_global, requant_fp_param_t, 72,
  nodechip_requant_float(Q(0), Q(8), Q(16), I(28), I(32), I(36), F(48), I(40), B(44), requant_float_zero_point(r), DT(56), DT(60), I(64), RM(68));)
BACKEND_API_RECORD_ENTRY(requant_float_local, requant_fp_param_t, 72,
  nodechip_requant_float_local(I(0), I(8), I(16), I(24), I(28), I(32), I(36), I(40), B(44), F(48), requant_float_zero_point(r), DT(56), DT(60), I(64), RM(68));)
BACKEND_API_RECORD_ENTRY(requant_int_global, requant_int_param_t, 88,
  if (wq_dtype_is_8bit(I(60))) {
    nodechip_requant_int_with_zx(Q(0), Q(8), Q(16), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), requant_int_zero_point(r), I(76), DT(60), DT(64), I(72), RM(80));
  } else {
    nodechip_requant_int(Q(0), Q(8), Q(16), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), requant_int_zero_point(r), DT(60), DT(64), I(68), I(72), RM(80));
  })
BACKEND_API_RECORD_ENTRY(requant_int_local, requant_int_param_t, 88,
  if (wq_dtype_is_8bit(I(60))) {
    nodechip_requant_int_with_zx_local(I(0), I(8), I(16), I(24), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), requant_int_zero_point(r), I(76), DT(60), DT(64), RM(80));
  } else {
    nodechip_requant_int_local(I(0), I(8), I(16), I(24), I(28), I(32), I(36), I(40), B(44), I(48), SB(52), requant_int_zero_point(r), DT(60), DT(64), I(68), RM(80));
  })
BACKEND_API_RECORD_ENTRY(round_fp_global, round_fp_param_t, 72,
  nodechip_round_fp(Q(0), Q(8), P(20), I(52), DT(56), I(60));)
BACKEND_API_RECORD_ENTRY(round_fp_local, round_fp_param_t, 72,
  nodechip_round_fp_local(I(0), I(8), I(16), P(20), DT(56), I(60), I(64));)
BACKEND_API_RECORD_ENTRY(scale_global, scale_global_param_t, 104,
  if (wq_dtype_is_float(I(96))) {
    nodechip_scale_forward(Q(0), Q(8), Q(16), Q(32), I(40), I(44), F(72), I(48), I(52), I(56), I(60), I(64), I(68), I(88), DT(96));
  } else if (wq_dtype_is_8bit(I(96))) {
    nodechip_bnscale_fix8b_forward_with_split_c(Q(0), Q(8), Q(16), Q(24), Q(32), I(40), I(44), I(48), I(52), I(76), I(80), I(84), I(68), TI(72), I(88), RM(92), I(100));
  } else {
    backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(96));
  })
BACKEND_API_RECORD_ENTRY(scale_fixed_local, scale_fixed_local_param_t, 72,
  if (!wq_dtype_is_8bit(I(52))) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(52));
  nodechip_bnscale_fix8b_local_forward(I(0), I(20), I(4), I(8), I(12), I(16), Q(24), signed_int_type(I(52)), signed_int_type(I(56)), signed_int_type(I(60)), I(32), TI(36), I(40), I(44), I(48), RM(64), I(68));)
BACKEND_API_RECORD_ENTRY(scale_float_local, scale_float_local_param_t, 56,
  if (!wq_dtype_is_float(I(52))) backend_api_no_kernel(QY_ASSERT_SOURCE, kEntry, "data type", I(52));
  nodechip_scale_local_forward(I(0), I(4), I(8), I(12), Q(16), Q(24), F(40), I(32), I(36), I(44), I(48), DT(52));)
BACKEND_API_RECORD_ENTRY(select, select_param_t, 96,
  if (B(88) != 0) {
    nodechip_select_local_fp(I(0), I(8), I(16), B(32), I(24), B(33), F(36), F(40), P(44), DT(80), DT(84));
  } else {
    nodechip_select_fp(Q(0), Q(8), Q(16), B(32), Q(24), B(33), F(36), F(40), P(44), I(76), DT(80), DT(84));
  })
BACKEND_API_RECORD_ENTRY(shift_global, shift_param_t, 72,
  nodechip_shift(Q(0), Q(8), P(16), I(48), I(52), I(56), I(60), DT(64));)
BACKEND_API_RECORD_ENTRY(shuffle_channel, shuffle_channel_param_t, 64,
  nodechip_shuffle_channel(Q(0), Q(8), P(16), I(48), I(52), DT(56));)
BACKEND_API_RECORD_ENTRY(sort_per_dim, sort_per_dim_param_t, 64,
  nodechip_sort_per_dim(Q(0), Q(8), Q(16), Q(24), Q(32), I(40), I(44), I(48), I(52), I(56), DT(60));)
BACKEND_API_RECORD_ENTRY(split_global, split_global_param_t, 80,
  nodechip_split(Q(0), Q(8), P(16), I(48), I(52), Q(64), I(56), DT(72));)
BACKEND_API_RECORD_ENTRY(split_local, split_local_param_t, 56,
  nodechip_split_local(I(0), Q(8), P(16), I(32), Q(40), I(36), DT(48));)
BACKEND_API_RECORD_ENTRY(ssd_detect_out, ssd_detect_out_param_t, 88,
  int32_t result = 0;
  nodechip_ssd_detect_out(Q(0), Q(8), Q(16), Q(24), I(32), I(36), F(72), F(76), F(80), I(40), I(44), I(48), I(52), I(56), I(60), I(64), I(68), I(84), &result);)
BACKEND_API_RECORD_ENTRY(tile_global, tile_global_param_t, 104,
  nodechip_tile(Q(0), Q(8), Q(16), P(24), P(56), I(88), I(92), DT(96));)
BACKEND_API_RECORD_ENTRY(tile_local, tile_local_param_t, 84,
  nodechip_tile_local(I(0), I(4), P(8), P(40), I(72), I(76), DT(80));)
BACKEND_API_RECORD_ENTRY(tile_1d_global, tile_1d_global_param_t, 72,
  nodechip_tile_1d(Q(0), Q(8), P(16), I(48), I(52), I(56), I(60), DT(64));)
BACKEND_API_RECORD_ENTRY(upsample_global, upsample_param_t, 48,
  nodechip_upsample(Q(0), Q(8), I(16), I(20), I(24), I(28), I(32), I(36), DT(40));)
BACKEND_API_RECORD_ENTRY(upsample_local, upsample_param_t, 48,
  // A plain 32-bit product, wrapping as the chip's does.
  const int32_t scale = I(32);
  const int32_t in_shape[4] = {I(16), I(20), I(24), I(28)};
  const int32_t out_shape[4] = {I(16), I(20), wrap_mul(I(24), scale), wrap_mul(I(28), scale)};
  nodechip_upsample_local(I(0), I(8), in_shape, out_shape, scale, I(36), DT(40));)
BACKEND_API_RECORD_ENTRY(upsamplemask_global, upsamplemask_param_t, 56,
  nodechip_upsample_mask_forward(Q(0), Q(8), Q(16), I(24), I(28), I(32), I(36), I(40), I(44), I(48));)
BACKEND_API_RECORD_ENTRY(where_global, where_param_t, 72,
  nodechip_where(Q(0), Q(8), Q(16), Q(24), P(36), I(32), DT(68));)
BACKEND_API_RECORD_ENTRY(yolo_global, yolo_global_param_t, 64,
  nodechip_yolo_parallel(Q(0), Q(8), Q(16), I(24), I(28), I(32), I(36), I(40), I(44), I(48), I(52), I(56), DT(60));)
BACKEND_API_RECORD_ENTRY(yolo_local, yolo_local_param_t, 52,
  nodechip_yolo_local(I(0), I(4), I(8), I(12), I(16), I(20), I(24), I(28), I(32), I(36), I(40), I(44), DT(48));)
// clang-format on

// Exported only under its decorated name: nobody binds it by the plain one.
int backend_api_strideslice(const void* param, int param_size, cmd_id_node* node) {
  return backend_api_run<raw_record<96>>(
      BACKEND_API_SITE(strideslice_param_t), param, param_size, node, [&](raw_record<96>& rec) {
        const record_fields<96> r(rec);
        if (B(92) != 0) {
          nodechip_stride_slice_local(I(0), I(8), P(16), I(48), I(52), I(56), Q(64), Q(72), Q(80),
                                      DT(88));
        } else {
          nodechip_stride_slice(Q(0), Q(8), P(16), I(48), I(52), I(56), Q(64), Q(72), Q(80),
                                DT(88));
        }
      });
}
