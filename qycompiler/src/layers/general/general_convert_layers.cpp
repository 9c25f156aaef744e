// Layout and conversion operators served by the general layer: batch-to-
// space, batch matmul, constant fill, depth-to-space and data-type
// conversion. Conversions of constants are done on the host and folded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../host_rounding.h"
#include "general_attr_util.h"
#include "qycompiler_utils.h"

namespace qycompiler {
namespace {

using namespace general;

// The groups overlap, as 8-bit types are also small integers. FP16 is in none of them, so a
// conversion from or to it counts as having no local form.
bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_small_int(DATA_TYPE_T t) {
  return t == DTYPE_INT8 || t == DTYPE_UINT8 || t == DTYPE_INT16 || t == DTYPE_UINT16;
}
bool is_wide(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32; }

// ---- batch-to-space

void b2s_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  batch2space_layer_param& lp = net->get_layer_param(id).layer_param_u.batch2space_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(ins[0]->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(ins[0]->param.dims <= 4, "layer_id: %d, ins[0] dims:%d shouldn't larger than 4", id,
            ins[0]->param.dims);
  const int crop_is_dynamic = lp.crop_is_dynamic;
  const int block_is_dynamic = lp.block_is_dynamic;
  // The inputs come in the order data, block sizes, crop sizes, each of the last two only when its
  // flag is set. The flags are added up as numbers, so they must be 0 or 1.
  QY_ASSERT((int)ins.size() == 1 + crop_is_dynamic + block_is_dynamic,
            "layer_id:%d, input_edges ins.size():%d, (1 + crop_is_dynamic + block_is_dynamic):%d",
            id, static_cast<int>(ins.size()), 1 + crop_is_dynamic + block_is_dynamic);
  out->set_type(ins[0]->get_type());
  out->set_data_type(ins[0]->get_data_type());
  int in_pos = 1;
  if (block_is_dynamic) {
    QY_ASSERT(ins[in_pos]->param.dims == 1,
              "layer_id:%d, input_edges ins[in_pos] dims:%d should be 1", id,
              ins[in_pos]->param.dims);
    QY_ASSERT(ins[in_pos]->param.shape[0] == 2,
              "layer_id:%d, input_edges ins[in_pos] shape[0]:%d should be 2", id,
              ins[in_pos]->param.shape[0]);
    // Sizes given as an input are written into the layer's record, so the code after this reads lp
    // whichever way they came. copy_host_ints stops if the input holds no host values or more than
    // two.
    copy_host_ints(ins[in_pos], lp.block_sizes, 2, id);
    ++in_pos;
  }
  if (crop_is_dynamic) {
    QY_ASSERT(ins[in_pos]->get_elem_num() == 4,
              "layer_id:%d, input_edges ins[in_pos] elem_num:%d should be 4", id,
              ins[in_pos]->get_elem_num());
    copy_host_ints(ins[in_pos], lp.crop_sizes, 4, id);
  }
  const int* s = ins[0]->param.shape;
  const int bh = lp.block_sizes[0];
  const int bw = lp.block_sizes[1];
  // Checked only now because copied values may have replaced the stored ones; a zero block would
  // make the division by bh * bw fail.
  QY_ASSERT(bh > 0 && bw > 0, "layer_id:%d, block sizes (%d, %d) should be positive", id, bh, bw);
  const int* crop = lp.crop_sizes;
  // The blocks leave the batch axis and enlarge h and w, then the crops come off. 8x3x4x4 with 2x2
  // blocks and crops 0, 0, 1, 1 gives 8 / 4 = 2, then 3, 4 * 2 = 8 and 4 * 2 - 1 - 1 = 6.
  const int shape[4] = {s[0] / (bh * bw), s[1], s[2] * bh - crop[0] - crop[1],
                        s[3] * bw - crop[2] - crop[3]};
  out->set_shape(shape, ins[0]->param.dims);
  attr->infer_ok = 1;
}

// ---- batch matmul

void batch_matmul_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = 0;
  if (!query_is(query, "infer")) return;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[0]->get_data_type() == ins[1]->get_data_type(),
            "layer_id:%d,input_edges ins[0] data_type:%d and ins[1] data_type:%d should be equal",
            id, ins[0]->get_data_type(), ins[1]->get_data_type());
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  const int dims0 = ins[0]->param.dims;
  const int dims1 = ins[1]->param.dims;
  // Both operands need a matrix: reading a row or column of a vector overruns.
  QY_ASSERT(dims0 >= 2 && dims1 >= 2, "layer_id:%d, dims0:%d and dims1:%d should be at least 2", id,
            dims0, dims1);
  const int* s0 = ins[0]->param.shape;
  const int* s1 = ins[1]->param.shape;
  const int D = std::max(dims0, dims1);
  int shape[MAX_SHAPE_DIMS];
  // Walks from the last axis to the first, a missing leading axis counting as 1. Batch axes start
  // at i = 2, where 5x1x3x4 and 2x4x6 give 2 and then 5. The two matrix axes get a provisional
  // value that is replaced after the loop, with rows from the first operand and columns from the
  // second, for a result of 5x2x3x6.
  for (int i = 0; i < D; ++i) {
    const int dim0 = i < dims0 ? s0[dims0 - 1 - i] : 1;
    const int dim1 = i < dims1 ? s1[dims1 - 1 - i] : 1;
    if (i >= 2) {
      // The condition is reported as written.
      // clang-format off
      QY_ASSERT(dim0 == dim1 || dim0==1 || dim1==1,
                "dim0:%d and dim1:%d should be equal or be equal to 1", dim0, dim1);
      // clang-format on
    }
    shape[D - 1 - i] = std::max(dim0, dim1);
  }
  shape[D - 1] = s1[dims1 - 1];
  shape[D - 2] = s0[dims0 - 2];
  set_output(out, QYNET_NEURON, ins[0]->get_data_type(), shape, D);
  attr->infer_ok = 1;
}

// ---- constant fill

void fill_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  const constant_fill_layer_param& lp = net->get_layer_param(id).layer_param_u.constant_fill_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  // The output shape is the content of this input, so its values have to be on the host to be read
  // during inference.
  const GraphEdge* in = move_to_host(net, ins, 0, id);
  QY_ASSERT(in->get_data_type() == DTYPE_INT32,
            "layer_id: %d, input_edges ins[0] data_type:%d  should be DTYPE_INT32: 6", id,
            in->get_data_type());
  QY_ASSERT(in->param.dims == 1, "layer_id: %d, ins[0] dims:%d should be 1", id, in->param.dims);
  int shape[MAX_SHAPE_DIMS];
  const int held = copy_host_ints(in, shape, MAX_SHAPE_DIMS, id);
  const int dims = in->param.shape[0];
  // The buffer may hold more values than the shape states but not fewer, as set_output would then
  // use entries of shape that were never filled.
  QY_ASSERT(held >= dims, "layer_id: %d, ins[0] holds %d values, its shape says %d", id, held,
            dims);
  const DATA_TYPE_T dtype = static_cast<DATA_TYPE_T>(lp.dtype);
  set_output(out, QYNET_NEURON, dtype, shape, dims);
  HostMem& mem = out->param.host_mem;
  const int64_t count = out->get_elem_num();
  mem.raw_assign(nullptr, count, dtype);
  const int len = get_type_len(dtype);
  uint8_t* dst = static_cast<uint8_t*>(mem.raw_data());
  // Copies raw bytes without converting: for a 2-byte type the first two bytes of lp.value are
  // repeated, so the record must already hold the pattern of the output type. Nothing is written
  // if there is no buffer.
  for (int64_t i = 0; dst != nullptr && i < count; ++i) memcpy(dst + i * len, &lp.value, len);
  attr->infer_ok = 1;
}

// ---- depth-to-space

void d2s_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  const depth2space_layer_param& lp = net->get_layer_param(id).layer_param_u.depth2space_param;
  const GraphEdge* in = net->get_layer_input_edges(id)[0];
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(in->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(in->param.dims == 4, "layer_id: %d, ins[0] dims:%d should be 4", id, in->param.dims);
  const int bh = lp.block_sizes[0];
  const int bw = lp.block_sizes[1];
  QY_ASSERT(bh > 0 && bw > 0, "layer_id:%d, block sizes (%d, %d) should be positive", id, bh, bw);
  const int* s = in->param.shape;
  const int n = s[0];
  int c, h, w;
  const int sc = lp.in_is_nchw ? s[1] : s[3];
  const int sh = lp.in_is_nchw ? s[2] : s[1];
  const int sw = lp.in_is_nchw ? s[3] : s[2];
  // With 2x2 blocks, c, h, w of 12, 4, 4 become 3, 8, 8; inversed, 3, 8, 8 goes back to 12, 4, 4.
  // The extents are named first and laid out last, so input and output layouts can be chosen
  // independently.
  if (!lp.is_inversed) {
    c = sc / (bh * bw);
    h = sh * bh;
    w = sw * bw;
  } else {
    c = sc * bh * bw;
    h = sh / bh;
    w = sw / bw;
  }
  const int nchw[4] = {n, c, h, w};
  const int nhwc[4] = {n, h, w, c};
  set_output(out, QYNET_NEURON, in->get_data_type(), lp.out_is_nchw ? nchw : nhwc, 4);
  attr->infer_ok = 1;
}

// ---- data-type conversion

// Converts the host values of `in` into out's buffer; false when there is
// nothing to convert for this pair of types.
bool convert_host_values(const GraphEdge* in, GraphEdge* out, DATA_TYPE_T dtype_o,
                         ROUND_MODE_T round_mode) {
  const DATA_TYPE_T dtype_i = in->get_data_type();
  // The count comes from the output, so its shape must be set before this call;
  // dtype_convert_attr_func does so through set_output.
  const int64_t count = out->get_elem_num();
  HostMem& mem = out->param.host_mem;
  if (dtype_i == DTYPE_FP32 && dtype_o == DTYPE_INT32) {
    mem.alloc(count, dtype_o);
    const float* src = in->param.host_mem.float_data();
    for (int64_t i = 0; i < count; ++i) {
      mem.int_data()[i] = static_cast<int32_t>(qy_round(src[i], round_mode));
    }
    return true;
  }
  if (dtype_i == DTYPE_INT32 && dtype_o == DTYPE_FP32) {
    mem.alloc(count, dtype_o);
    const int32_t* src = in->param.host_mem.int_data();
    // FP32 holds consecutive integers exactly only up to 16777216, so larger values may be rounded
    // to a neighbour.
    for (int64_t i = 0; i < count; ++i) mem.float_data()[i] = static_cast<float>(src[i]);
    return true;
  }
  if (is_8bit(dtype_i) && (dtype_o == DTYPE_FP32 || dtype_o == DTYPE_INT32)) {
    const uint8_t* src = static_cast<const uint8_t*>(in->param.host_mem.data());
    // Declared outside the branch because src may point into reordered until the last value has
    // been read.
    std::vector<uint8_t> padded, reordered;
    if (in->param.global_store_mode == STORE_MODE_4N) {
      int nm[2];
      in->get_shape(nm, 2);
      // The interleaved layout spans whole groups of four batch items.
      const size_t groups = static_cast<size_t>((nm[0] + 3) / 4) * 4 * nm[1];
      // Five batch items of 6 values need (5 + 3) / 4 * 4 * 6 = 48 bytes. The zero fill covers a
      // source that ends before its last group is full, and the min keeps the copy from reading
      // past the host values.
      padded.assign(groups, 0);
      memcpy(padded.data(), src, std::min<size_t>(groups, in->param.host_mem.mem_size()));
      // Holds at least count bytes, since the loop below reads that many even if the two-axis
      // shape gives fewer.
      reordered.assign(std::max<size_t>(static_cast<size_t>(nm[0]) * nm[1], count), 0);
      convert_4N_to_1N(padded.data(), nm[0], nm[1], reordered.data());
      src = reordered.data();
    }
    mem.alloc(count, dtype_o);
    const bool is_signed = dtype_i == DTYPE_INT8;
    for (int64_t i = 0; i < count; ++i) {
      // The bytes are read as uint8_t, so the sign has to be restored by a cast: 0xFF is -1 for
      // INT8 and 255 for UINT8.
      const int32_t v = is_signed ? static_cast<int8_t>(src[i]) : src[i];
      if (dtype_o == DTYPE_FP32) {
        mem.float_data()[i] = static_cast<float>(v);
      } else {
        mem.int_data()[i] = v;
      }
    }
    return true;
  }
  // No conversion for this pair: the output must not carry stale values.
  mem.free();
  return false;
}

void dtype_convert_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr,
                             const char* query) {
  dtype_convert_layer_param& lp = net->get_layer_param(id).layer_param_u.dtype_convert_param;
  if (query_is(query, "can_merge_relu")) {
    const std::vector<GraphEdge*> outs = net->get_layer_output_edges(id);
    if (outs.size() == 1 && outs[0]->is(DTYPE_UINT8)) attr->can_merge_relu = 1;
  }
  if (query_is(query, "infer")) {
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    if (ins[0]->is(QYNET_NEURON_SHAPE)) {
      // The shape cast reads the first two fields as its input and output types.
      turn_into(net, id, QYNET_SHAPE_CAST);
      attr->infer_ok = 1;
      // The layer now has another type, so the blocks below, which treat it as a data-type
      // conversion, must not run on for a null or empty query.
      return;
    }
    GraphEdge* in = ins[0];
    GraphEdge* out = net->get_layer_output_edges(id)[0];
    // Stored for later queries: fix8b_store_mode_info takes the input type from the record, so it
    // relies on inference having run.
    lp.dtype_i = in->get_data_type();
    const DATA_TYPE_T dtype_o = static_cast<DATA_TYPE_T>(lp.dtype_o);
    set_output(out, QYNET_NEURON, dtype_o, in->param.shape, in->param.dims);
    if (in->has_host_data()) {
      const bool converted =
          convert_host_values(in, out, dtype_o, static_cast<ROUND_MODE_T>(lp.round_mode));
      // Only a constant input turns the layer into a coefficient. Host values of another input are
      // converted onto the output but the conversion stays in the graph, and so does a pair
      // without a host conversion, such as FP32 to INT8.
      if (converted && in->is_const()) fold_to_const(net, id, in, out);
    }
    attr->infer_ok = 1;
  }
  if (query_is(query, "force_global_layer")) {
    if (!net->chip().has_local_convert()) {
      attr->force_global_layer = 1;
    } else {
      const GraphEdge* in = net->get_layer_input_edges(id)[0];
      const GraphEdge* out = net->get_layer_output_edges(id)[0];
      const DATA_TYPE_T i = in->get_data_type();
      const DATA_TYPE_T o = out->get_data_type();
      // The list is not symmetric: FP32 to INT32 has a local form but INT32 to FP32 does not. Two
      // small integer types qualify only if they differ.
      const bool has_local = (is_small_int(i) && is_small_int(o) && i != o) ||
                             (is_small_int(i) && o == DTYPE_FP32) ||
                             (i == DTYPE_FP32 && (is_small_int(o) || o == DTYPE_INT32));
      // From here on force can only rise. INT8 to FP32 with 4095 channels gives 0 and with 4096
      // gives 1; a one-byte input or output stored in 1N mode then forces global whatever the
      // channel count.
      int force = has_local ? (net->get_tensor_channels(in->id) >= 4096 ? 1 : 0) : 1;
      if (TPUInfo::get_data_byte_size(i) == 1 &&
          net->get_tensor_global_store_mode(in->id) == STORE_MODE_1N) {
        force = 1;
      }
      if (TPUInfo::get_data_byte_size(o) == 1 &&
          net->get_tensor_global_store_mode(out->id) == STORE_MODE_1N) {
        force = 1;
      }
      attr->force_global_layer = force;
    }
  }
  if (query_is(query, "may_support_reorder")) {
    attr->may_support_reorder = lp.dtype_o == DTYPE_FP32 || lp.dtype_o == DTYPE_INT32 ? 1 : 0;
  }
  // The caller has to provide fix8b_info, or the query is passed over. One side must be 8-bit and
  // the other 32-bit: INT16 to INT8 ends in the error below.
  if (query_is(query, "fix8b_store_mode_info") && attr->fix8b_info != nullptr) {
    const DATA_TYPE_T i = static_cast<DATA_TYPE_T>(lp.dtype_i);
    const DATA_TYPE_T o = static_cast<DATA_TYPE_T>(lp.dtype_o);
    fix8b_store_mode_layer_info_t* info = attr->fix8b_info;
    if (is_8bit(i) && is_wide(o)) {
      *info = {2, 4, 0};
    } else if (is_8bit(o) && is_wide(i)) {
      *info = {4, 2, 0};
    } else {
      QY_ASSERT(0, "unknown dtype_convert scenario: from %s to %s!",
                get_data_type_string(i).c_str(), get_data_type_string(o).c_str());
    }
  }
}

}  // namespace

// The two data-type conversion rows name different kernels but share one attribute function, so
// answers that depend on the chip have to come from net->chip(), as with has_local_convert, and
// not from the row.
#define GENERAL_CONVERT_LAYERS(X)                                                             \
  X(UNKNOWN_ARCH, QYNET_BATCH2SPACE, "nullptr", "qyc_global_batch2space", b2s_attr_func)      \
  X(QY7102, QYNET_BATCH_MATMUL, "NO_LOCAL_FUNC", "qyc_global_batch_matmul",                   \
    batch_matmul_attr_func)                                                                   \
  X(QY7104, QYNET_BATCH_MATMUL, "NO_LOCAL_FUNC", "qyc_global_batch_matmul",                   \
    batch_matmul_attr_func)                                                                   \
  X(QY7102, QYNET_CONSTANT_FILL, "NO_LOCAL_FUNC", "qyc_global_constant_fill", fill_attr_func) \
  X(QY7104, QYNET_CONSTANT_FILL, "NO_LOCAL_FUNC", "qyc_global_constant_fill", fill_attr_func) \
  X(UNKNOWN_ARCH, QYNET_DEPTH2SPACE, "nullptr", "qyc_global_depth2space", d2s_attr_func)      \
  X(QY7102, QYNET_DTYPE_CONVERT, "NO_LOCAL_FUNC", "qyc_global_dtype_convert",                 \
    dtype_convert_attr_func)                                                                  \
  X(QY7104, QYNET_DTYPE_CONVERT, "qyc_local_dtype_convert", "qyc_global_dtype_convert_v2",    \
    dtype_convert_attr_func)

GENERAL_CONVERT_LAYERS(QY_GENERAL_LAYER_ROW)

}  // namespace qycompiler
