// Writers of the version-1 global layer records, and the table that pairs
// every global firmware type with its parameter length, builder and writer.
#include <cstring>

#include "fw_layer_types.h"
#include "ir_gen/ir_v1_layer_blocks.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace glb_irgen {
// clang-format off
#define GLB_IRGEN_TYPES_(X) \
  X(conv) \
  X(pool) \
  X(lrn) \
  X(fc) \
  X(prelu) \
  X(batchnorm) \
  X(scale) \
  X(eltwise) \
  X(lstm) \
  X(normalize) \
  X(softmax) \
  X(interp) \
  X(deconv) \
  X(mulshift) \
  X(pooltf) \
  X(arg) \
  X(select) \
  X(reduce) \
  X(broadcast_binary) \
  X(const_binary) \
  X(eltwise_binary) \
  X(biasadd) \
  X(active) \
  X(reduce_full) \
  X(embedding) \
  X(topk) \
  X(cumsum) \
  X(adaptive_pool) \
  X(batch_matmul) \
  X(upsample) \
  X(dtype_convert) \
  X(sort_per_dim) \
  X(lut) \
  X(arith_shift) \
  X(conv3d) \
  X(pool3d) \
  X(bitwise) \
  X(binary_shift) \
  X(recurrent) \
  X(tpu) \
  X(upsample_mask) \
  X(group_norm) \
  X(concat) \
  X(crop) \
  X(pad) \
  X(permute) \
  X(reshape) \
  X(reverse) \
  X(slice) \
  X(slicelike) \
  X(split_tf) \
  X(stride_slice) \
  X(tile) \
  X(transpose) \
  X(depth2space) \
  X(space2batch) \
  X(batch2space) \
  X(reorg) \
  X(simple_crop) \
  X(no_block) \
  X(ref_pad) \
  X(expand) \
  X(expand_dims) \
  X(squeeze) \
  X(interleave) \
  X(broadcast_like) \
  X(matrix_band_part) \
  X(coeff2neuron) \
  X(constant_fill) \
  X(host2device) \
  X(device2host) \
  X(stridecalc) \
  X(sequence_gen) \
  X(index_select) \
  X(masked_select) \
  X(multi_masked_select) \
  X(where) \
  X(where_squeeze_gather) \
  X(is_shape) \
  X(shape_const) \
  X(shape_op) \
  X(shape_slice) \
  X(shape_pack) \
  X(shape_reorder) \
  X(shape_addn) \
  X(shape_tile) \
  X(shape_expand_ndims) \
  X(shape_cast) \
  X(shape_reduce) \
  X(shape_unary) \
  X(shape_split) \
  X(shape_sizeslice) \
  X(shape_select) \
  X(tensorarray) \
  X(ta_write) \
  X(ta_split) \
  X(nms) \
  X(priorbox) \
  X(psroi_pooling) \
  X(roi_pooling) \
  X(rpn) \
  X(ssd_detect_out) \
  X(yolo) \
  X(yolov3_detect_out)
// clang-format on
#define GLB_IRGEN_DECL_(type) int static_glb_##type##_irgen_ctrl(NetGraph*, int, ir_layer_info&);
GLB_IRGEN_TYPES_(GLB_IRGEN_DECL_)
#undef GLB_IRGEN_DECL_
#undef GLB_IRGEN_TYPES_
}  // namespace glb_irgen

namespace {

// A block's length, and a field of it read back from the record being written.
#define BLOCK_LEN(block) static_cast<int>(sizeof(ir_v1::block))
#define GET(block, f) w.field<decltype(ir_v1::block::f)>(offsetof(ir_v1::block, f))

uint8_t* put_u32(uint8_t* pos, uint32_t v) {
  std::memcpy(pos, &v, 4);
  return pos + 4;
}

uint8_t* put_u64(uint8_t* pos, uint64_t v) {
  std::memcpy(pos, &v, 8);
  return pos + 8;
}

// The own writers pick entries by position; a record that lacks one was
// built for another layer shape and must not be read past its end.
class entry_writer {
 public:
  entry_writer(void* dst, ir_layer_info* info, int n) : pos(static_cast<uint8_t*>(dst)), r(info) {
    std::memcpy(pos, info->param, static_cast<size_t>(n));
    pos += n;
  }
  ir_tensor_info& at(size_t k) {
    if (k >= r->tensors.size()) {
      QY_FATAL_NO_TRACE("layer %d: fw glb layer type %u has no tensor entry %zu (%zu entries)",
                        r->layer_id, r->fw_layer_type, k, r->tensors.size());
    }
    return r->tensors[k];
  }
  void full(size_t k) { pos = static_cast<uint8_t*>(write_tensor_info(pos, &at(k))); }
  void addr(size_t k) { pos = put_u64(pos, at(k).global_offset); }
  size_t size() const { return r->tensors.size(); }
  uint32_t word(int off) const {
    uint32_t v;
    std::memcpy(&v, r->param + off, 4);
    return v;
  }
  uint8_t byte(int off) const { return r->param[off]; }
  // A field of the block, by name, as the builder set it.
  template <typename F>
  F field(size_t off) const {
    F v;
    std::memcpy(&v, r->param + off, sizeof(v));
    return v;
  }

  uint8_t* pos;
  ir_layer_info* r;
};

void* write_conv(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_conv_block));
  w.full(0);
  if (GET(ir_v1_conv_block, weight_is_tensor) == 0) {
    w.addr(1);
  } else {
    w.full(1);
  }
  size_t k = 2;
  if (GET(ir_v1_conv_block, using_bias) == 1) w.addr(k++);
  if (GET(ir_v1_conv_block, if_batchnorm) == 1) {
    w.addr(k);
    w.addr(k + 1);
    k += 2;
  }
  if (GET(ir_v1_conv_block, if_scale) == 1) {
    w.addr(k++);
    if (GET(ir_v1_conv_block, if_scale_bias) == 1) w.addr(k++);
  }
  w.full(k);
  return w.pos;
}

void* write_deconv(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_deconv_block));
  w.full(0);
  w.addr(1);
  size_t k = 2;
  if (GET(ir_v1_deconv_block, using_bias) != 0) w.addr(k++);
  w.full(k);
  return w.pos;
}

void* write_pool(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_pool_block));
  w.full(0);
  w.full(1);
  if (GET(ir_v1_pool_block, is_avg_pool) == 2) w.full(2);
  return w.pos;
}

// Input then output, both full entries.
void* write_in_out(void* dst, ir_layer_info* info, int n) {
  entry_writer w(dst, info, n);
  w.full(0);
  w.full(1);
  return w.pos;
}

void* write_pooltf(void* dst, ir_layer_info* info) {
  return write_in_out(dst, info, BLOCK_LEN(ir_v1_pooltf_block));
}
void* write_softmax(void* dst, ir_layer_info* info) {
  return write_in_out(dst, info, BLOCK_LEN(ir_v1_softmax_block));
}
void* write_active(void* dst, ir_layer_info* info) {
  return write_in_out(dst, info, BLOCK_LEN(ir_v1_active_block));
}
void* write_mulshift(void* dst, ir_layer_info* info) { return write_in_out(dst, info, 16); }
void* write_arg(void* dst, ir_layer_info* info) { return write_in_out(dst, info, 40); }

void* write_fc(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_fc_block));
  w.full(0);
  if (GET(ir_v1_fc_block, weight_is_datatensor) == 0) {
    w.addr(1);
  } else {
    w.full(1);
  }
  const bool slope = GET(ir_v1_fc_block, if_activated) != 0 &&
                     GET(ir_v1_fc_block, active_type) == 2 &&
                     GET(ir_v1_fc_block, channel_shared) == 0;
  const bool bias = GET(ir_v1_fc_block, using_bias) == 1;
  size_t k = 2;
  if (bias) w.addr(k++);
  if (slope) w.addr(k++);
  w.full(k);
  return w.pos;
}

void* write_batchnorm(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_batchnorm_block));
  w.full(0);
  w.addr(1);
  w.addr(2);
  const auto if_scale = GET(ir_v1_batchnorm_block, if_scale);
  const auto scale_bias = GET(ir_v1_batchnorm_block, scale_bias);
  const size_t c = w.size() - (if_scale != 0 && scale_bias != 0 ? 2 : if_scale != 0 ? 1 : 0);
  size_t k = 3;
  if (c >= 5) w.addr(k++);
  if (if_scale == 1) {
    w.addr(k++);
    if (scale_bias == 1) w.addr(k++);
  }
  w.full(k);
  return w.pos;
}

void* write_scale(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_scale_block));
  w.full(0);
  w.addr(1);
  size_t k = 2;
  if (GET(ir_v1_scale_block, using_bias) != 0) w.addr(k++);
  for (; k + 1 < w.size(); ++k) w.addr(k);
  w.full(w.size() > 0 ? w.size() - 1 : 0);
  return w.pos;
}

// Slope (or scale) as an address unless one value is shared.
void* write_shared_or_tensor(void* dst, ir_layer_info* info, int n, int shared_at) {
  entry_writer w(dst, info, n);
  w.full(0);
  if (w.byte(shared_at) == 0) {
    w.addr(1);
    w.full(2);
  } else {
    w.full(1);
  }
  return w.pos;
}

void* write_normalize(void* dst, ir_layer_info* info) {
  return write_shared_or_tensor(dst, info, 24, 13);
}
void* write_prelu(void* dst, ir_layer_info* info) {
  return write_shared_or_tensor(dst, info, BLOCK_LEN(ir_v1_prelu_block),
                                IR_V1_OFF(ir_v1_prelu_block, channel_shared));
}

void* write_eltwise(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, BLOCK_LEN(ir_v1_eltwise_block));
  const size_t inputs = GET(ir_v1_eltwise_block, in_num);
  const bool weighted = GET(ir_v1_eltwise_block, op_code) == 1;
  for (size_t k = 0; k < inputs; ++k) {
    const ir_tensor_info& e = w.at(k);
    w.pos = put_u32(w.pos, e.is_io);
    w.pos = put_u32(w.pos, static_cast<uint32_t>(e.tensor_id));
    if (weighted) {
      std::memcpy(w.pos, &e.coeff, 4);
      w.pos += 4;
    }
    if (e.is_io == 0) w.pos = put_u64(w.pos, e.global_offset);
  }
  w.full(inputs);
  if (w.size() > inputs + 1) {
    w.pos = put_u32(w.pos, static_cast<uint32_t>(w.at(inputs + 1).global_offset));
  }
  return w.pos;
}

void* write_arith_shift(void* dst, ir_layer_info* info) {
  entry_writer w(dst, info, 64);
  w.full(0);
  if (w.word(16) == 0) {
    if (w.word(20) == 1) {
      w.full(1);
    } else {
      w.addr(1);
    }
    w.full(2);
  } else {
    w.full(1);
  }
  return w.pos;
}

// The block, then only the first entries (as many as glb_written_entries says).
void* write_first(void* dst, ir_layer_info* info, int n) {
  entry_writer w(dst, info, n);
  const size_t k = glb_written_entries(static_cast<int>(info->fw_layer_type), w.size());
  for (size_t e = 0; e < k; ++e) w.full(e);
  return w.pos;
}

void* write_crop(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_crop_block));
}
void* write_permute(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_permute_block));
}
void* write_reshape(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_reshape_block));
}
void* write_yolo(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_yolo_block));
}
void* write_priorbox(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_priorbox_block));
}
void* write_rpn(void* dst, ir_layer_info* info) {
  return write_first(dst, info, BLOCK_LEN(ir_v1_rpn_block));
}

void* write_common(void* dst, ir_layer_info* info) {
  const glb_layer_ir_entry* e = find_glb_layer_ir_entry(static_cast<int>(info->fw_layer_type));
  return static_common_glb_irbuf_write(dst, info, info->param, e->param_len);
}

using namespace glb_irgen;

const glb_layer_ir_entry kGlbLayerIr[] = {
    {FW_QYNET_CONV, BLOCK_LEN(ir_v1_conv_block), static_glb_conv_irgen_ctrl, write_conv},
    {FW_QYNET_POOL, BLOCK_LEN(ir_v1_pool_block), static_glb_pool_irgen_ctrl, write_pool},
    {FW_QYNET_LRN, BLOCK_LEN(ir_v1_lrn_block), static_glb_lrn_irgen_ctrl, write_common},
    {FW_QYNET_FC, BLOCK_LEN(ir_v1_fc_block), static_glb_fc_irgen_ctrl, write_fc},
    {FW_QYNET_RELU, BLOCK_LEN(ir_v1_prelu_block), static_glb_prelu_irgen_ctrl, write_prelu},
    {FW_QYNET_BATCHNORM, BLOCK_LEN(ir_v1_batchnorm_block), static_glb_batchnorm_irgen_ctrl,
     write_batchnorm},
    {FW_QYNET_SCALE, BLOCK_LEN(ir_v1_scale_block), static_glb_scale_irgen_ctrl, write_scale},
    {FW_QYNET_ELTWISE, BLOCK_LEN(ir_v1_eltwise_block), static_glb_eltwise_irgen_ctrl,
     write_eltwise},
    {FW_QYNET_PRELU, BLOCK_LEN(ir_v1_prelu_block), static_glb_prelu_irgen_ctrl, write_prelu},
    {FW_QYNET_LSTM, 48, static_glb_lstm_irgen_ctrl, write_common},
    {FW_QYNET_NORMALIZE, 24, static_glb_normalize_irgen_ctrl, write_normalize},
    {FW_QYNET_SOFTMAX, BLOCK_LEN(ir_v1_softmax_block), static_glb_softmax_irgen_ctrl,
     write_softmax},
    {FW_QYNET_INTERP, BLOCK_LEN(ir_v1_interp_block), static_glb_interp_irgen_ctrl, write_common},
    {FW_QYNET_DECONV, BLOCK_LEN(ir_v1_deconv_block), static_glb_deconv_irgen_ctrl, write_deconv},
    {FW_QYNET_MULSHIFT, 16, static_glb_mulshift_irgen_ctrl, write_mulshift},
    {FW_QYNET_POOLTF, BLOCK_LEN(ir_v1_pooltf_block), static_glb_pooltf_irgen_ctrl, write_pooltf},
    {FW_QYNET_ARG, 40, static_glb_arg_irgen_ctrl, write_arg},
    {FW_QYNET_SELECT, 24, static_glb_select_irgen_ctrl, write_common},
    {FW_QYNET_REDUCE, 8, static_glb_reduce_irgen_ctrl, write_common},
    {FW_QYNET_BROADCAST_BINARY, BLOCK_LEN(ir_v1_broadcast_binary_block),
     static_glb_broadcast_binary_irgen_ctrl, write_common},
    {FW_QYNET_CONST_BINARY, BLOCK_LEN(ir_v1_const_binary_block), static_glb_const_binary_irgen_ctrl,
     write_common},
    {FW_QYNET_ELTWISE_BINARY, BLOCK_LEN(ir_v1_eltwise_binary_block),
     static_glb_eltwise_binary_irgen_ctrl, write_common},
    {FW_QYNET_BIASADD, BLOCK_LEN(ir_v1_biasadd_block), static_glb_biasadd_irgen_ctrl, write_common},
    {FW_QYNET_ACTIVE, BLOCK_LEN(ir_v1_active_block), static_glb_active_irgen_ctrl, write_active},
    {FW_QYNET_REDUCE_FULL, 40, static_glb_reduce_full_irgen_ctrl, write_common},
    {FW_QYNET_EMBEDDING, 4, static_glb_embedding_irgen_ctrl, write_common},
    {FW_QYNET_TOPK, 16, static_glb_topk_irgen_ctrl, write_common},
    {FW_QYNET_CUMSUM, 1, static_glb_cumsum_irgen_ctrl, write_common},
    {FW_QYNET_ADAPTIVEPOOLING, 8, static_glb_adaptive_pool_irgen_ctrl, write_common},
    {FW_QYNET_BATCH_MATMUL, 88, static_glb_batch_matmul_irgen_ctrl, write_common},
    {FW_QYNET_UPSAMPLE, BLOCK_LEN(ir_v1_upsample_block), static_glb_upsample_irgen_ctrl,
     write_common},
    {FW_QYNET_DTYPE_CONVERT, 20, static_glb_dtype_convert_irgen_ctrl, write_common},
    {FW_QYNET_SORT_PER_DIM, 24, static_glb_sort_per_dim_irgen_ctrl, write_common},
    {FW_QYNET_LUT, 40, static_glb_lut_irgen_ctrl, write_common},
    {FW_QYNET_ARITH_SHIFT, 64, static_glb_arith_shift_irgen_ctrl, write_arith_shift},
    {FW_QYNET_CONV3D, BLOCK_LEN(ir_v1_conv3d_block), static_glb_conv3d_irgen_ctrl, write_common},
    {FW_QYNET_POOL3D, BLOCK_LEN(ir_v1_pool3d_block), static_glb_pool3d_irgen_ctrl, write_common},
    {FW_QYNET_BITWISE, 12, static_glb_bitwise_irgen_ctrl, write_common},
    {FW_QYNET_BINARY_SHIFT, 84, static_glb_binary_shift_irgen_ctrl, write_common},
    {FW_QYNET_GRU, 24, static_glb_recurrent_irgen_ctrl, write_common},
    {FW_QYNET_PYTORCH_LSTM, 24, static_glb_recurrent_irgen_ctrl, write_common},
    {FW_QYNET_TPU, 40, static_glb_tpu_irgen_ctrl, write_common},
    {FW_QYNET_UPSAMPLEMASK, BLOCK_LEN(ir_v1_upsample_mask_block),
     static_glb_upsample_mask_irgen_ctrl, write_common},
    {FW_QYNET_GROUP_NORM, 16, static_glb_group_norm_irgen_ctrl, write_common},
    {FW_QYNET_CONCAT, BLOCK_LEN(ir_v1_concat_block), static_glb_concat_irgen_ctrl, write_common},
    {FW_QYNET_CROP, BLOCK_LEN(ir_v1_crop_block), static_glb_crop_irgen_ctrl, write_crop},
    {FW_QYNET_PAD, BLOCK_LEN(ir_v1_pad_block), static_glb_pad_irgen_ctrl, write_common},
    {FW_QYNET_PERMUTE, BLOCK_LEN(ir_v1_permute_block), static_glb_permute_irgen_ctrl,
     write_permute},
    {FW_QYNET_RESHAPE, BLOCK_LEN(ir_v1_reshape_block), static_glb_reshape_irgen_ctrl,
     write_reshape},
    {FW_QYNET_REVERSE, BLOCK_LEN(ir_v1_reverse_block), static_glb_reverse_irgen_ctrl, write_common},
    {FW_QYNET_SLICE, BLOCK_LEN(ir_v1_slice_block), static_glb_slice_irgen_ctrl, write_common},
    {FW_QYNET_SLICELIKE, BLOCK_LEN(ir_v1_slicelike_block), static_glb_slicelike_irgen_ctrl,
     write_common},
    {FW_QYNET_SPLIT_TF, BLOCK_LEN(ir_v1_split_tf_block), static_glb_split_tf_irgen_ctrl,
     write_common},
    {FW_QYNET_STRIDESLICE, BLOCK_LEN(ir_v1_strideslice_block), static_glb_stride_slice_irgen_ctrl,
     write_common},
    {FW_QYNET_TILE, BLOCK_LEN(ir_v1_tile_block), static_glb_tile_irgen_ctrl, write_common},
    {FW_QYNET_TRANSPOSE, BLOCK_LEN(ir_v1_transpose_block), static_glb_transpose_irgen_ctrl,
     write_common},
    {FW_QYNET_DEPTH2SPACE, BLOCK_LEN(ir_v1_depth2space_block), static_glb_depth2space_irgen_ctrl,
     write_common},
    {FW_QYNET_SPACE2BATCH, BLOCK_LEN(ir_v1_space2batch_block), static_glb_space2batch_irgen_ctrl,
     write_common},
    {FW_QYNET_BATCH2SPACE, BLOCK_LEN(ir_v1_batch2space_block), static_glb_batch2space_irgen_ctrl,
     write_common},
    {FW_QYNET_REORG, BLOCK_LEN(ir_v1_reorg_block), static_glb_reorg_irgen_ctrl, write_common},
    {FW_QYNET_SIMPLE_CROP, BLOCK_LEN(ir_v1_simple_crop_block), static_glb_simple_crop_irgen_ctrl,
     write_common},
    {FW_QYNET_REF_CROP, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_REF_PAD, BLOCK_LEN(ir_v1_ref_pad_block), static_glb_ref_pad_irgen_ctrl, write_common},
    {FW_QYNET_EXPAND, BLOCK_LEN(ir_v1_expand_block), static_glb_expand_irgen_ctrl, write_common},
    {FW_QYNET_EXPAND_DIM, BLOCK_LEN(ir_v1_expand_dim_block), static_glb_expand_dims_irgen_ctrl,
     write_common},
    {FW_QYNET_SQUEEZE_DIM, BLOCK_LEN(ir_v1_squeeze_block), static_glb_squeeze_irgen_ctrl,
     write_common},
    {FW_QYNET_INTERLEAVE, BLOCK_LEN(ir_v1_interleave_block), static_glb_interleave_irgen_ctrl,
     write_common},
    {FW_QYNET_BROADCAST_LIKE, BLOCK_LEN(ir_v1_broadcast_like_block),
     static_glb_broadcast_like_irgen_ctrl, write_common},
    {FW_QYNET_MATRIX_BAND_PART, BLOCK_LEN(ir_v1_matrix_band_part_block),
     static_glb_matrix_band_part_irgen_ctrl, write_common},
    {FW_QYNET_COEFF2NEURON, BLOCK_LEN(ir_v1_coeff2neuron_block), static_glb_coeff2neuron_irgen_ctrl,
     write_common},
    {FW_QYNET_CONSTANT_FILL, BLOCK_LEN(ir_v1_constant_fill_block),
     static_glb_constant_fill_irgen_ctrl, write_common},
    {FW_QYNET_OUTPUT, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_HOST2DEVICE, 0, static_glb_host2device_irgen_ctrl, write_common},
    {FW_QYNET_DEVICE2HOST, 0, static_glb_device2host_irgen_ctrl, write_common},
    {FW_QYNET_STRIDECALC, BLOCK_LEN(ir_v1_stridecalc_block), static_glb_stridecalc_irgen_ctrl,
     write_common},
    {FW_QYNET_SEQUENCE_GEN, 0, static_glb_sequence_gen_irgen_ctrl, write_common},
    {FW_QYNET_INDEX_SELECT, BLOCK_LEN(ir_v1_index_select_block), static_glb_index_select_irgen_ctrl,
     write_common},
    {FW_QYNET_MASKED_SELECT, BLOCK_LEN(ir_v1_masked_select_block),
     static_glb_masked_select_irgen_ctrl, write_common},
    {FW_QYNET_MULTI_MASKED_SELECT, BLOCK_LEN(ir_v1_multi_masked_select_block),
     static_glb_multi_masked_select_irgen_ctrl, write_common},
    {FW_QYNET_WHERE, BLOCK_LEN(ir_v1_where_block), static_glb_where_irgen_ctrl, write_common},
    {FW_QYNET_WHERE_SQUEEZE_GATHER, BLOCK_LEN(ir_v1_where_squeeze_gather_block),
     static_glb_where_squeeze_gather_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_REF, BLOCK_LEN(ir_v1_shape_ref_block), static_glb_is_shape_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_CONST, BLOCK_LEN(ir_v1_shape_const_block), static_glb_shape_const_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_OP, BLOCK_LEN(ir_v1_shape_op_block), static_glb_shape_op_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_SLICE, BLOCK_LEN(ir_v1_shape_slice_block), static_glb_shape_slice_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_PACK, BLOCK_LEN(ir_v1_shape_pack_block), static_glb_shape_pack_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_ASSIGN, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_REORDER, BLOCK_LEN(ir_v1_shape_reorder_block),
     static_glb_shape_reorder_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_ADDN, BLOCK_LEN(ir_v1_shape_addn_block), static_glb_shape_addn_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_RANGE, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_TILE, BLOCK_LEN(ir_v1_shape_tile_block), static_glb_shape_tile_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_REVERSE, BLOCK_LEN(ir_v1_reverse_block), static_glb_reverse_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_EXPAND_NDIMS, BLOCK_LEN(ir_v1_shape_expand_ndims_block),
     static_glb_shape_expand_ndims_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_CAST, BLOCK_LEN(ir_v1_shape_cast_block), static_glb_shape_cast_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_RESHAPE, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_REDUCE, BLOCK_LEN(ir_v1_shape_reduce_block), static_glb_shape_reduce_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_UNARY, BLOCK_LEN(ir_v1_shape_unary_block), static_glb_shape_unary_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_SPLIT, BLOCK_LEN(ir_v1_shape_split_block), static_glb_shape_split_irgen_ctrl,
     write_common},
    {FW_QYNET_SHAPE_SQUEEZE, BLOCK_LEN(ir_v1_squeeze_block), static_glb_squeeze_irgen_ctrl,
     write_common},
    {FW_QYNET_RANK, BLOCK_LEN(ir_v1_shape_ref_block), static_glb_is_shape_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_SIZESLICE, BLOCK_LEN(ir_v1_shape_sizeslice_block),
     static_glb_shape_sizeslice_irgen_ctrl, write_common},
    {FW_QYNET_SHAPE_SELECT, BLOCK_LEN(ir_v1_shape_select_block), static_glb_shape_select_irgen_ctrl,
     write_common},
    {FW_QYNET_TENSOR_ARRAY, BLOCK_LEN(ir_v1_tensor_array_block), static_glb_tensorarray_irgen_ctrl,
     write_common},
    {FW_QYNET_TA_WRITE, BLOCK_LEN(ir_v1_ta_write_block), static_glb_ta_write_irgen_ctrl,
     write_common},
    {FW_QYNET_TA_READ, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_TA_SIZE, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_TA_SCATTER, BLOCK_LEN(ir_v1_ta_write_block), static_glb_ta_write_irgen_ctrl,
     write_common},
    {FW_QYNET_TA_GATHER, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_TA_SPLIT, BLOCK_LEN(ir_v1_ta_write_block), static_glb_ta_split_irgen_ctrl,
     write_common},
    {FW_QYNET_TA_CONCAT, 0, static_glb_no_block_irgen_ctrl, write_common},
    {FW_QYNET_NMS, BLOCK_LEN(ir_v1_nms_block), static_glb_nms_irgen_ctrl, write_common},
    {FW_QYNET_PRIORBOX, BLOCK_LEN(ir_v1_priorbox_block), static_glb_priorbox_irgen_ctrl,
     write_priorbox},
    {FW_QYNET_PSROIPOOLING, BLOCK_LEN(ir_v1_psroipooling_block),
     static_glb_psroi_pooling_irgen_ctrl, write_common},
    {FW_QYNET_ROIPOOLING, BLOCK_LEN(ir_v1_roipooling_block), static_glb_roi_pooling_irgen_ctrl,
     write_common},
    {FW_QYNET_RPN, BLOCK_LEN(ir_v1_rpn_block), static_glb_rpn_irgen_ctrl, write_rpn},
    {FW_QYNET_SSD_DETECT_OUT, BLOCK_LEN(ir_v1_ssd_detect_out_block),
     static_glb_ssd_detect_out_irgen_ctrl, write_common},
    {FW_QYNET_YOLO, BLOCK_LEN(ir_v1_yolo_block), static_glb_yolo_irgen_ctrl, write_yolo},
    {FW_QYNET_YOLOV3_DETECT_OUT, BLOCK_LEN(ir_v1_yolov3_detect_out_block),
     static_glb_yolov3_detect_out_irgen_ctrl, write_common},
};

#undef GET
#undef BLOCK_LEN

}  // namespace

const glb_layer_ir_entry* find_glb_layer_ir_entry(int fw_type) {
  for (const glb_layer_ir_entry& e : kGlbLayerIr) {
    if (e.fw_type == fw_type) return &e;
  }
  return nullptr;
}

size_t glb_written_entries(int fw_type, size_t entries) {
  size_t k = entries;
  switch (fw_type) {
    case FW_QYNET_CROP:
    case FW_QYNET_PERMUTE:
    case FW_QYNET_RESHAPE:
    case FW_QYNET_YOLO:
      k = 2;
      break;
    case FW_QYNET_PRIORBOX:
      k = 3;
      break;
    case FW_QYNET_RPN:
      k = 4;
      break;
    default:
      break;
  }
  return k < entries ? k : entries;
}

void* write_tensor_info(void* dst, ir_tensor_info* entry) {
  uint8_t* pos = static_cast<uint8_t*>(dst);
  pos = put_u32(pos, entry->is_io);
  pos = put_u32(pos, static_cast<uint32_t>(entry->tensor_id));
  if (entry->is_io == 0) pos = put_u64(pos, entry->global_offset);
  return pos;
}

int glb_tensor_entry_bytes(const ir_tensor_info& entry) {
  switch (entry.ir_tensor_type) {
    case 1:
      return entry.is_io == 0 ? 16 : 8;
    case 0:
      return 8;
    case 2:
    case 4:
      return 4;
    case 3:
      return 12;
    default:
      return 0;
  }
}

void* static_common_glb_irbuf_write(void* dst, ir_layer_info* info, const void* block, int n) {
  uint8_t* pos = static_cast<uint8_t*>(dst);
  if (block != nullptr) {
    std::memcpy(pos, block, static_cast<size_t>(n));
    pos += n;
  }
  if (info->extra_len != 0) {
    // The header word keeps 24 bits of length under the extra type.
    if ((info->extra_len >> 24) != 0) {
      assert_fail("(ir_layer_info->extra_len>>24) == 0", __FILE__, __LINE__, "");
    }
    pos = put_u32(pos, static_cast<uint32_t>(info->extra_type) << 24 | info->extra_len);
    std::memcpy(pos, info->extra_buffer.get(), info->extra_len);
    pos += info->extra_len;
  }
  for (ir_tensor_info& e : info->tensors) {
    switch (e.ir_tensor_type) {
      case 1:
        pos = static_cast<uint8_t*>(write_tensor_info(pos, &e));
        break;
      case 0:
        pos = put_u64(pos, e.global_offset);
        break;
      case 2:
      case 4:
        pos = put_u32(pos, static_cast<uint32_t>(e.tensor_id));
        break;
      case 3:
        pos = put_u32(pos, static_cast<uint32_t>(e.tensor_id));
        pos = put_u64(pos, e.global_offset);
        break;
      default:
        QY_FATAL_NO_TRACE("UNKNOWN IR_TENSOR_TYPE=%d", static_cast<int>(e.ir_tensor_type));
    }
  }
  return pos;
}

}  // namespace qycompiler
