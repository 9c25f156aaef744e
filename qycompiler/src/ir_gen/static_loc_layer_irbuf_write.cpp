// Writers of the version-1 local layer records, the common local writer, and
// the table that pairs every local firmware type with its parameter
// length, builder and writer.
#include <cstring>

#include "fw_layer_types.h"
#include "ir_gen/ir_v1_layer_blocks.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace loc_irgen {
// clang-format off
#define LOC_IRGEN_TYPES_(X) \
  X(conv) \
  X(deconv) \
  X(conv3d) \
  X(pool) \
  X(pooltf) \
  X(pool3d) \
  X(lrn) \
  X(normalize) \
  X(batchnorm) \
  X(scale) \
  X(group_norm) \
  X(eltwise) \
  X(eltwise_binary) \
  X(broadcast_binary) \
  X(const_binary) \
  X(biasadd) \
  X(mulshift) \
  X(prelu) \
  X(active) \
  X(select) \
  X(arith_shift) \
  X(bitwise) \
  X(dtype_convert) \
  X(stridecalc) \
  X(lut) \
  X(binary_shift) \
  X(concat) \
  X(crop) \
  X(pad) \
  X(tile) \
  X(strideslice) \
  X(reorg) \
  X(upsample) \
  X(interleave) \
  X(reduce_full) \
  X(arg) \
  X(tpu)
// clang-format on
int stridecalc_inputs(const uint8_t* block);
// Each name in the list above becomes one builder prototype in this namespace, so the table below
// can take the address of functions defined elsewhere. A new layer type needs its name in the
// list, a builder with exactly this signature and a row in kLocLayerIr. Both macros are undefined
// right after use.
#define LOC_IRGEN_DECL_(name)                                                                  \
  int static_loc_##name##_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int layer_id, int step, \
                                     ir_layer_info& info, int group_type);
LOC_IRGEN_TYPES_(LOC_IRGEN_DECL_)
#undef LOC_IRGEN_DECL_
#undef LOC_IRGEN_TYPES_

namespace {

// A block's length.
#define BLOCK_LEN(block) static_cast<int>(sizeof(ir_v1::block))

// Own writers take entries by position; a record lacking one was built for
// another layer shape and must not be read past its end.
class loc_writer {
 public:
  // Copies the first n bytes of the parameter block to dst and leaves pos just behind them, so
  // whatever follows is appended entry data. The caller must supply a destination large enough for
  // the whole record, since nothing here knows its end.
  loc_writer(void* dst, ir_layer_info* info, int n) : pos(static_cast<uint8_t*>(dst)), r(info) {
    std::memcpy(pos, info->param, static_cast<size_t>(n));
    pos += n;
  }
  // Entry k counts from zero in the order the builder pushed them. The id, offset and reader
  // helpers all go through this check, so a record with too few entries is reported before the
  // vector is indexed.
  const ir_tensor_info& at(size_t k) const {
    if (k >= r->tensors.size()) {
      QY_FATAL_NO_TRACE("layer %d: fw loc layer type %u has no tensor entry %zu (%zu entries)",
                        r->layer_id, r->fw_layer_type, k, r->tensors.size());
    }
    return r->tensors[k];
  }
  // Appends one 32-bit word in host byte order. The copy through memcpy puts no alignment demand
  // on pos, which is a plain byte pointer.
  void word(uint32_t v) {
    std::memcpy(pos, &v, 4);
    pos += 4;
  }
  void id(size_t k) { word(static_cast<uint32_t>(at(k).tensor_id)); }
  void off(size_t k) { word(at(k).local_offset); }
  void consumer(size_t k) { word(at(k).consumer_num); }
  // (first input id << 16) | the output entry's id in the low half
  void ids(size_t in, size_t out) {
    // Input id 5 and output id 7 give 0x00050007. Only the low 16 bits of either id survive the
    // packing; larger ids keep their full value only in the layouts that write an id as a word of
    // its own.
    word(static_cast<uint32_t>(at(in).tensor_id) << 16 |
         (static_cast<uint32_t>(at(out).tensor_id) & 0xFFFF));
  }
  size_t size() const { return r->tensors.size(); }
  // Reads from the record's own parameter block, not from the bytes already written, so off is a
  // byte offset from the block's start and does not depend on pos.
  uint32_t block_word(int off) const {
    uint32_t v;
    std::memcpy(&v, r->param + off, 4);
    return v;
  }
  uint8_t byte(int off) const { return r->param[off]; }

  // Next free byte of the output. Each writer returns it as the end of its record, so the distance
  // from dst is the number of bytes written.
  uint8_t* pos;
  // Borrowed from the caller and only read here; it must outlive the writer object.
  ir_layer_info* r;
};

// Entries arrive as input, weight, optional bias, two optional batch-norm tensors, optional scale,
// optional scale bias, output and optional work area. Their positions are recomputed from block
// flags, so those flags and the entries pushed by the builder have to agree.
void* write_conv(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 120);
  // The bias test is for exactly 1, because the builder pushes a bias entry only when its
  // using_bias value is 1; the merged form, 2, has no entry of its own.
  const bool bias = w.byte(24) == 1, bn = w.block_word(92) == 1, scale = w.block_word(96) == 1;
  const bool scale_bias = scale && w.block_word(88) == 1;
  // With a bias and no batch norm the scale tensor is entry 3; if it also has a scale bias, the
  // output is entry 5 and a work area would be entry 6.
  const size_t scale_at = 2 + (bias ? 1 : 0) + (bn ? 2 : 0);
  const size_t out = scale_at + (scale ? 1 : 0) + (scale_bias ? 1 : 0);
  w.ids(0, out);
  for (size_t k = 0; k <= out; ++k) w.off(k);
  // The scale's id is written after all the offsets, not next to its own offset. Together the two
  // words account for the 8 bytes the builder adds for a scale.
  if (scale) w.id(scale_at);
  if (w.size() > out + 1) w.off(out + 1);
  w.consumer(out);
  return w.pos;
}

// A non-zero byte 20 means a bias sits between the weight and the output, which moves the output
// from entry 2 to entry 3. The record grows by one offset word, as the builder's length does.
void* write_deconv(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 48);
  const size_t out = w.byte(20) != 0 ? 3 : 2;
  w.ids(0, out);
  for (size_t k = 0; k <= out; ++k) w.off(k);
  w.consumer(out);
  return w.pos;
}

// Input and output entries, then the output's readers.
void* write_in_out(void* dst, ir_layer_info* info, int n) {
  loc_writer w(dst, info, n);
  // One packed id word, two offsets and the reader count make 16 bytes behind the block, which is
  // the 12 + 4 in the pooling builders' lengths.
  w.ids(0, 1);
  w.off(0);
  w.off(1);
  w.consumer(1);
  return w.pos;
}
void* write_pool(void* dst, ir_layer_info* info) { return write_in_out(dst, info, 28); }
void* write_pooltf(void* dst, ir_layer_info* info) { return write_in_out(dst, info, 28); }

// Every entry's offset in order; `out` is the output entry.
void* write_offsets(void* dst, ir_layer_info* info, int n, size_t out) {
  loc_writer w(dst, info, n);
  w.ids(0, out);
  // Runs over every entry and not just up to the output, so a work area pushed behind the output
  // gets its offset written without a test of its own. An extra entry pushed by a builder would
  // therefore lengthen the record.
  for (size_t k = 0; k < w.size(); ++k) w.off(k);
  w.consumer(out);
  return w.pos;
}
void* write_lrn(void* dst, ir_layer_info* info) { return write_offsets(dst, info, 28, 1); }
// Byte 13 tells whether one scale is shared by the channels. If it is, there is no scale tensor
// and the output is entry 1; otherwise the scale takes entry 1 and the output moves to 2.
void* write_normalize(void* dst, ir_layer_info* info) {
  return write_offsets(dst, info, 24, info->param[13] != 0 ? 1 : 2);
}

// Here the output is entry 3, in front of the optional scale tensors, unlike the convolution
// record where it follows them. The first four offsets can therefore be written without looking at
// any flag.
void* write_batchnorm(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 52);
  const bool scale = w.block_word(44) != 0, scale_bias = scale && w.block_word(48) != 0;
  w.ids(0, 3);
  for (size_t k = 0; k < 4; ++k) w.off(k);
  size_t k = 4;
  // k counts the entries consumed so far. With a scale and no scale bias it ends at 5, so for
  // fixed-point data entry 5 is the work area and entry 6 the shift tensor. The scale's id comes
  // after both optional offsets.
  if (scale) w.off(k++);
  if (scale_bias) w.off(k++);
  if (scale) w.id(4);
  // the work and shift entries follow only for fixed-point data
  if (w.size() > k) {
    w.off(k);
    w.off(k + 1);
  }
  w.consumer(3);
  return w.pos;
}

void* write_scale(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 32);
  // Byte 12 flags a bias tensor in front of the output. Entries beyond the output come as a pair,
  // shift tensor first and work area second, so finding one more entry is enough to write two
  // offsets.
  const size_t out = w.byte(12) != 0 ? 3 : 2;
  w.ids(0, out);
  for (size_t k = 0; k <= out; ++k) w.off(k);
  if (w.size() > out + 1) {
    w.off(out + 1);
    w.off(out + 2);
  }
  w.consumer(out);
  return w.pos;
}

// Hands the record's parameter block to the common writer as the block to copy. Layers that use it
// need no layout code of their own, because the kind stored in each entry decides which words are
// written.
void* write_common(void* dst, ir_layer_info* info, int n) {
  return static_common_loc_irbuf_write(dst, info, info->param, n);
}
void* write_conv3d(void* dst, ir_layer_info* info) { return write_common(dst, info, 100); }
void* write_pool3d(void* dst, ir_layer_info* info) { return write_common(dst, info, 96); }
void* write_group_norm(void* dst, ir_layer_info* info) { return write_common(dst, info, 16); }

void* write_eltwise(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 32);
  // Byte 5 holds the input count and byte 4 the operation; operation 1 is the weighted sum, which
  // adds a coefficient word to each input. Three summed inputs take 3 * 12 bytes, then 8 for the
  // output and 4 for its readers.
  const size_t n = w.byte(5);
  const bool sum = w.byte(4) == 1;
  for (size_t k = 0; k < n; ++k) {
    w.id(k);
    if (sum) {
      uint32_t bits;
      // The coefficient travels as its raw bit pattern; a numeric conversion to an integer would
      // destroy its value.
      std::memcpy(&bits, &w.at(k).coeff, 4);
      w.word(bits);
    }
    w.off(k);
  }
  w.id(n);
  w.off(n);
  if (w.size() > n + 1) w.off(n + 1);
  w.consumer(n);
  return w.pos;
}

// a and b, each without its id word when it is a coefficient tensor.
void* write_eltwise_binary(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 20);
  for (size_t k = 0; k < 2; ++k) {
    // Bytes 4 and 5 flag operand a and operand b as coefficients. A flagged operand writes its
    // offset alone, which is why the builder subtracts 4 from the length for each coefficient.
    if (w.byte(4 + static_cast<int>(k)) == 0) w.id(k);
    w.off(k);
  }
  w.id(2);
  w.off(2);
  if (w.size() > 3) w.off(3);
  w.consumer(2);
  return w.pos;
}

// Each entry's id and offset up to the output, its work offset, its readers.
void* write_id_offsets(void* dst, ir_layer_info* info, int n, size_t out) {
  loc_writer w(dst, info, n);
  // Id and offset alternate here, in contrast to the layouts that pack two ids into one word. With
  // out = 2 the loop writes 24 bytes, with out = 1 it writes 16.
  for (size_t k = 0; k <= out; ++k) {
    w.id(k);
    w.off(k);
  }
  if (w.size() > out + 1) w.off(out + 1);
  w.consumer(out);
  return w.pos;
}
void* write_broadcast_binary(void* dst, ir_layer_info* info) {
  return write_id_offsets(dst, info, 96, 2);
}
void* write_const_binary(void* dst, ir_layer_info* info) {
  return write_id_offsets(dst, info, 24, 1);
}
void* write_dtype_convert(void* dst, ir_layer_info* info) {
  return write_id_offsets(dst, info, 20, 1);
}
void* write_stridecalc(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, BLOCK_LEN(ir_v1_stridecalc_block));
  // The number of inputs to write comes from the block, while the builder pushes an entry for each
  // layer input. For op_code 5 with two inputs only entry 0 is written, entry 1 is skipped and the
  // output is entry 2.
  const size_t n = static_cast<size_t>(stridecalc_inputs(info->param));
  size_t out = 0;
  while (out < w.size() && w.at(out).is_io != 2) ++out;
  // The output was located by its kind, since its position cannot be derived from n. If no entry
  // has kind 2, out equals the entry count and the bounds check reports it when the output's id is
  // requested.
  for (size_t k = 0; k < n; ++k) {
    w.id(k);
    w.off(k);
  }
  w.id(out);
  w.off(out);
  if (w.size() > out + 1) w.off(out + 1);
  w.consumer(out);
  return w.pos;
}

// Ids word, the offsets of the entries up to the output, the work offset.
void* write_ids_offsets(void* dst, ir_layer_info* info, int n, size_t out) {
  loc_writer w(dst, info, n);
  // Packed ids, then offsets without ids in between. The work offset is written when an entry
  // follows the output, so the builder controls it simply by pushing that entry or not.
  w.ids(0, out);
  for (size_t k = 0; k <= out; ++k) w.off(k);
  if (w.size() > out + 1) w.off(out + 1);
  w.consumer(out);
  return w.pos;
}
void* write_mulshift(void* dst, ir_layer_info* info) { return write_ids_offsets(dst, info, 16, 1); }
// Byte 8 says the slope is shared by the channels, in which case no slope tensor exists and the
// output is entry 1 instead of 2.
void* write_prelu(void* dst, ir_layer_info* info) {
  return write_ids_offsets(dst, info, 20, info->param[8] != 0 ? 1 : 2);
}
void* write_active(void* dst, ir_layer_info* info) { return write_ids_offsets(dst, info, 28, 1); }

// Ids, then offsets, of the inputs and the output; the work offset.
void* write_shift(void* dst, ir_layer_info* info, int n, bool by_tensor) {
  loc_writer w(dst, info, n);
  // A shift amount or second operand held in a tensor adds one input, which puts the output at
  // entry 2 instead of 1.
  const size_t out = by_tensor ? 2 : 1;
  for (size_t k = 0; k <= out; ++k) w.id(k);
  for (size_t k = 0; k <= out; ++k) w.off(k);
  // Written without a size test because shift_entries pushes an entry behind the output in both of
  // its branches. For two tensor inputs that gives three ids, four offsets and the reader count,
  // 32 bytes in all.
  w.off(out + 1);
  w.consumer(out);
  return w.pos;
}
void* write_arith_shift(void* dst, ir_layer_info* info) {
  uint32_t is_const;
  // The word at byte 16 is zero when the shift amount comes from a tensor. The bitwise record
  // keeps the equivalent flag at byte 0.
  std::memcpy(&is_const, info->param + 16, 4);
  return write_shift(dst, info, 64, is_const == 0);
}
void* write_bitwise(void* dst, ir_layer_info* info) {
  uint32_t is_const;
  std::memcpy(&is_const, info->param, 4);
  return write_shift(dst, info, 12, is_const == 0);
}

void* write_lut(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, 40);
  // The entries are index, table, output and work area. The work area has an offset but no id,
  // hence three ids and four offsets, the 28 bytes counted by the builder before the reader count.
  for (size_t k = 0; k < 3; ++k) w.id(k);
  for (size_t k = 0; k < 4; ++k) w.off(k);
  w.consumer(2);
  return w.pos;
}

void* write_biasadd(void* dst, ir_layer_info* info) { return write_common(dst, info, 20); }
void* write_select(void* dst, ir_layer_info* info) { return write_common(dst, info, 24); }

// Output id and input count, the input ids two to a word, the offsets, the
// input descriptors without a header word, the readers of the output.
void* write_concat(void* dst, ir_layer_info* info) {
  loc_writer w(dst, info, BLOCK_LEN(ir_v1_concat_local_block));
  // The output is entry 0 and the inputs follow, so the input count is one less than the entry
  // count. The guard keeps an empty list from wrapping around; the access to entry 0 then reports
  // the missing output.
  const size_t n = w.size() > 0 ? w.size() - 1 : 0;
  w.word(static_cast<uint32_t>(w.at(0).tensor_id) << 16 | (static_cast<uint32_t>(n) & 0xFFFF));
  for (size_t k = 0; k < n; k += 2) {
    // The earlier input of a pair goes into the low half. Inputs 5, 6 and 7 become 0x00060005 and
    // 0x00000007, an odd last input being paired with zero.
    const uint32_t hi = k + 1 < n ? static_cast<uint32_t>(w.at(k + 2).tensor_id) : 0;
    w.word(hi << 16 | (static_cast<uint32_t>(w.at(k + 1).tensor_id) & 0xFFFF));
  }
  // Offsets go out inputs first and output last, although the output is the first entry.
  for (size_t k = 1; k <= n; ++k) w.off(k);
  w.off(0);
  if (info->extra_len != 0) {
    // The descriptors are copied bare, without the type and length word that the common writer
    // puts in front of an extra block. Their size follows from the input count, 8 bytes for each
    // input.
    std::memcpy(w.pos, info->extra_buffer.get(), info->extra_len);
    w.pos += info->extra_len;
  }
  w.consumer(0);
  return w.pos;
}

void* write_crop(void* dst, ir_layer_info* info) {
  return write_offsets(dst, info, BLOCK_LEN(ir_v1_crop_block), 1);
}
// The builder pushes a work entry behind the output, so three offsets are written here where the
// crop record has two.
void* write_reorg(void* dst, ir_layer_info* info) {
  return write_offsets(dst, info, BLOCK_LEN(ir_v1_reorg_block), 1);
}

// Input and output ids, their offsets, then the id of the entry after them.
void* write_ids_then_offsets(void* dst, ir_layer_info* info, int n) {
  loc_writer w(dst, info, n);
  w.id(0);
  w.id(1);
  w.off(0);
  w.off(1);
  // The third entry contributes its id and no offset. For padding it is there only with a second
  // input; the tile builder pushes it every time.
  if (w.size() > 2) w.id(2);
  w.consumer(1);
  return w.pos;
}
void* write_pad(void* dst, ir_layer_info* info) {
  return write_ids_then_offsets(dst, info, BLOCK_LEN(ir_v1_pad_block));
}
void* write_tile(void* dst, ir_layer_info* info) {
  return write_ids_then_offsets(dst, info, BLOCK_LEN(ir_v1_tile_block));
}
void* write_strideslice(void* dst, ir_layer_info* info) {
  return write_id_offsets(dst, info, BLOCK_LEN(ir_v1_strideslice_block), 1);
}

void* write_binary_shift(void* dst, ir_layer_info* info) { return write_common(dst, info, 84); }
void* write_upsample(void* dst, ir_layer_info* info) {
  return write_common(dst, info, BLOCK_LEN(ir_v1_upsample_block));
}
void* write_interleave(void* dst, ir_layer_info* info) {
  return write_common(dst, info, BLOCK_LEN(ir_v1_interleave_block));
}
void* write_reduce_full(void* dst, ir_layer_info* info) { return write_common(dst, info, 40); }
void* write_arg(void* dst, ir_layer_info* info) { return write_common(dst, info, 40); }
// The extra block with its length word, then inputs and outputs by kind:
// every output is followed by its readers.
void* write_tpu(void* dst, ir_layer_info* info) { return write_common(dst, info, 40); }

// The second column repeats the length that each writer copies, and also has to match the size of
// the block the builder fills. Changing a block means changing these together. Builder and writer
// of one row share an entry order that nothing but their code records.
const loc_layer_ir_entry kLocLayerIr[] = {
    {FW_QYNET_CONV, 120, static_loc_conv_irgen_ctrl, write_conv},
    {FW_QYNET_DECONV, 48, static_loc_deconv_irgen_ctrl, write_deconv},
    {FW_QYNET_CONV3D, 100, static_loc_conv3d_irgen_ctrl, write_conv3d},
    {FW_QYNET_POOL, 28, static_loc_pool_irgen_ctrl, write_pool},
    {FW_QYNET_POOLTF, 28, static_loc_pooltf_irgen_ctrl, write_pooltf},
    {FW_QYNET_POOL3D, 96, static_loc_pool3d_irgen_ctrl, write_pool3d},
    {FW_QYNET_LRN, 28, static_loc_lrn_irgen_ctrl, write_lrn},
    {FW_QYNET_NORMALIZE, 24, static_loc_normalize_irgen_ctrl, write_normalize},
    {FW_QYNET_BATCHNORM, 52, static_loc_batchnorm_irgen_ctrl, write_batchnorm},
    {FW_QYNET_SCALE, 32, static_loc_scale_irgen_ctrl, write_scale},
    {FW_QYNET_GROUP_NORM, 16, static_loc_group_norm_irgen_ctrl, write_group_norm},
    {FW_QYNET_ELTWISE, 32, static_loc_eltwise_irgen_ctrl, write_eltwise},
    {FW_QYNET_ELTWISE_BINARY, 20, static_loc_eltwise_binary_irgen_ctrl, write_eltwise_binary},
    {FW_QYNET_BROADCAST_BINARY, 96, static_loc_broadcast_binary_irgen_ctrl, write_broadcast_binary},
    {FW_QYNET_CONST_BINARY, 24, static_loc_const_binary_irgen_ctrl, write_const_binary},
    {FW_QYNET_BIASADD, 20, static_loc_biasadd_irgen_ctrl, write_biasadd},
    {FW_QYNET_MULSHIFT, 16, static_loc_mulshift_irgen_ctrl, write_mulshift},
    {FW_QYNET_PRELU, 20, static_loc_prelu_irgen_ctrl, write_prelu},
    {FW_QYNET_ACTIVE, 28, static_loc_active_irgen_ctrl, write_active},
    {FW_QYNET_SELECT, 24, static_loc_select_irgen_ctrl, write_select},
    {FW_QYNET_ARITH_SHIFT, 64, static_loc_arith_shift_irgen_ctrl, write_arith_shift},
    {FW_QYNET_BITWISE, 12, static_loc_bitwise_irgen_ctrl, write_bitwise},
    {FW_QYNET_DTYPE_CONVERT, 20, static_loc_dtype_convert_irgen_ctrl, write_dtype_convert},
    {FW_QYNET_STRIDECALC, BLOCK_LEN(ir_v1_stridecalc_block), static_loc_stridecalc_irgen_ctrl,
     write_stridecalc},
    {FW_QYNET_LUT, 40, static_loc_lut_irgen_ctrl, write_lut},
    {FW_QYNET_BINARY_SHIFT, 84, static_loc_binary_shift_irgen_ctrl, write_binary_shift},
    {FW_QYNET_CONCAT, BLOCK_LEN(ir_v1_concat_local_block), static_loc_concat_irgen_ctrl,
     write_concat},
    {FW_QYNET_CROP, BLOCK_LEN(ir_v1_crop_block), static_loc_crop_irgen_ctrl, write_crop},
    {FW_QYNET_PAD, BLOCK_LEN(ir_v1_pad_block), static_loc_pad_irgen_ctrl, write_pad},
    {FW_QYNET_TILE, BLOCK_LEN(ir_v1_tile_block), static_loc_tile_irgen_ctrl, write_tile},
    {FW_QYNET_STRIDESLICE, BLOCK_LEN(ir_v1_strideslice_block), static_loc_strideslice_irgen_ctrl,
     write_strideslice},
    {FW_QYNET_REORG, BLOCK_LEN(ir_v1_reorg_block), static_loc_reorg_irgen_ctrl, write_reorg},
    {FW_QYNET_UPSAMPLE, BLOCK_LEN(ir_v1_upsample_block), static_loc_upsample_irgen_ctrl,
     write_upsample},
    {FW_QYNET_INTERLEAVE, BLOCK_LEN(ir_v1_interleave_block), static_loc_interleave_irgen_ctrl,
     write_interleave},
    {FW_QYNET_REDUCE_FULL, 40, static_loc_reduce_full_irgen_ctrl, write_reduce_full},
    {FW_QYNET_ARG, 40, static_loc_arg_irgen_ctrl, write_arg},
    {FW_QYNET_TPU, 40, static_loc_tpu_irgen_ctrl, write_tpu},
};

#undef BLOCK_LEN

}  // namespace

}  // namespace loc_irgen

// Linear search that returns the first row with this type, or null when the type has no local
// record, so callers must test the result. The pointer refers to static storage and is not to be
// freed.
const loc_layer_ir_entry* find_loc_layer_ir_entry(int fw_type) {
  for (const loc_layer_ir_entry& e : loc_irgen::kLocLayerIr) {
    if (e.fw_type == fw_type) return &e;
  }
  return nullptr;
}

void* static_common_loc_irbuf_write(void* dst, ir_layer_info* info, const void* block, int n) {
  uint8_t* pos = static_cast<uint8_t*>(dst);
  auto word = [&pos](uint32_t v) {
    std::memcpy(pos, &v, 4);
    pos += 4;
  };
  // A null block skips the copy and n is ignored; the record then starts with the extra block or
  // the first entry.
  if (block != nullptr) {
    std::memcpy(pos, block, static_cast<size_t>(n));
    pos += n;
  }
  if (info->extra_len != 0) {
    // The header word keeps 24 bits of length under the extra type.
    if ((info->extra_len >> 24) != 0) {
      assert_fail("(ir_layer_info->extra_len>>24) == 0", __FILE__, __LINE__, "");
    }
    // Type 2 with 16 bytes gives 0x02000010. A length of 2^24 or more would run into the type
    // bits, which is what the assertion above rules out. An empty extra block leaves no header
    // word either.
    word(static_cast<uint32_t>(info->extra_type) << 24 | info->extra_len);
    std::memcpy(pos, info->extra_buffer.get(), info->extra_len);
    pos += info->extra_len;
  }
  // The kind decides the size: 0 writes the offset alone (4 bytes), 1 the id and offset (8), 2 the
  // id, offset and reader count (12). loc_ctx::common_len counts with the same three sizes, so a
  // change here must be made there too.
  for (const ir_tensor_info& e : info->tensors) {
    if (e.is_io != 0) word(static_cast<uint32_t>(e.tensor_id));
    word(e.local_offset);
    if (e.is_io == 2) word(e.consumer_num);
  }
  return pos;
}

}  // namespace qycompiler
