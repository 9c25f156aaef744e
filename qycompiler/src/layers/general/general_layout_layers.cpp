// Layout operators served by the general layer: expand, tile, transpose,
// space-to-batch, reference crop, reference pad and simple crop. Shape
// inputs are read on the host; constant data is tiled or transposed on the
// host and folded.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "general_attr_util.h"
#include "layers/movement/qycompiler_tilelayer.h"
#include "layers/movement/qycompiler_transposelayer.h"
#include "qycompiler_utils.h"

namespace qycompiler {
namespace {

using namespace general;

// The first `count` int32 host values of a shape input; fewer is fatal.
void read_first_ints(const GraphEdge* src, int32_t* dst, int count, int layer_id) {
  const HostMem& mem = src->param.host_mem;
  const int held = static_cast<int>(mem.mem_size() / sizeof(int32_t));
  QY_ASSERT(held >= count, "layer_id:%d, input %s holds %d values, %d are needed", layer_id,
            src->name.c_str(), held, count);
  memcpy(dst, mem.data(), count * sizeof(int32_t));
}

// ---- expand

void expand_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  expand_layer_param& lp = net->get_layer_param(id).layer_param_u.expand_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  const GraphEdge* in = move_to_device(net, ins, 0, id);
  if (!lp.output_shape_is_fixed) {
    QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
              static_cast<int>(ins.size()));
    QY_ASSERT(ins[1]->is(QYNET_NEURON_SHAPE),
              "layer_id:%d input_edges ins[1] is not QYNET_NEURON_SHAPE:7", id);
    QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
              "layer_id:%d,input_edges ins[1] data_type:%d  should be DTYPE_INT32: 6", id,
              ins[1]->get_data_type());
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
    // The record has room for 8 sizes; a longer shape input is refused.
    copy_host_ints(ins[1], lp.output_shape, MAX_SHAPE_DIMS, id);
    lp.output_dim = ins[1]->param.shape[0];
  }
  const int in_dims = in->param.dims;
  QY_ASSERT(lp.output_dim >= in_dims && lp.output_dim <= MAX_SHAPE_DIMS,
            "layer_id:%d, output_dim:%d should lie between ins[0] dims:%d and 8", id, lp.output_dim,
            in_dims);
  const int lead = lp.output_dim - in_dims;
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < lead; ++i) {
    // The condition is reported as written.
    // clang-format off
    QY_ASSERT(lp.output_shape[i]>0, "lp.output_shape[%d]: %d > 0", i, lp.output_shape[i]);
    // clang-format on
    shape[i] = lp.output_shape[i];
  }
  for (int i = lead; i < lp.output_dim; ++i) {
    shape[i] = lp.output_shape[i] >= 0 ? lp.output_shape[i] : in->param.shape[i - lead];
  }
  set_output(out, QYNET_NEURON, in->get_data_type(), shape, lp.output_dim);
  if (get_type_len(out->get_data_type()) == 4 && in->has_host_data()) {
    int ext[MAX_SHAPE_DIMS], repeats[MAX_SHAPE_DIMS];
    for (int k = 0; k < lp.output_dim; ++k) {
      ext[k] = k < lead ? 1 : in->param.shape[k - lead];
      repeats[k] = ext[k] != 0 ? shape[k] / ext[k] : 0;
    }
    out->param.host_mem.alloc(out->get_elem_num(), out->get_data_type());
    // 32-bit words are only moved, so INT32 data pass unchanged.
    tile_data<float>(in->param.host_mem.float_data(), ext, lp.output_dim, repeats, false,
                     out->param.host_mem.float_data());
  }
  attr->infer_ok = 1;
}

// ---- tile

void tile_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  const tile_layer_param& lp = net->get_layer_param(id).layer_param_u.tile_param;
  if (query_is(query, "infer")) {
    // Shape tiles in block order only, host values of 32-bit FP32 and INT32
    // data only.
    infer_tile(net, id, true);
    attr->infer_ok = 1;
  } else if (query_is(query, "fix8b_store_mode_info")) {
    if (attr->fix8b_info != nullptr) *attr->fix8b_info = {1, 1, 1};
  } else if (query_is(query, "force_global_layer")) {
    if (!net->chip().weighs_local_tile()) return;
    const std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    const GraphEdge* in = ins[0];
    const int c = net->get_tensor_channels(in->id);
    const int c_rep = lp.tile_coeff[1];
    const DATA_TYPE_T dtype = in->get_data_type();
    const int st_in = net->get_tensor_global_store_mode(in->id);
    const int st_out = net->get_tensor_global_store_mode(net->get_layer_output_tensors(id)[0]);
    bool global = ins.size() == 2;
    global = global || (dtype != DTYPE_FP32 && dtype != DTYPE_INT32 && dtype != DTYPE_UINT8 &&
                        dtype != DTYPE_INT8);
    global = global || (c % net->chip().get_npu_num() != 0 && c_rep > 1 && lp.type == 0);
    global = global || in->param.dims > 4;
    for (int k = 0; k < 4 && !global; ++k) global = in->param.shape[k] > 4096;
    global = global || in->is_coeff();
    global = global || (dtype != DTYPE_FP32 && (st_in == 0 || st_out == 0));
    attr->force_global_layer = global ? 1 : 0;
  } else if (query_is(query, "allow_data_split")) {
    // Only an axis that is not repeated may be cut.
    const bool unrepeated =
        lp.coeff_is_fixed && arg >= 0 && arg < MAX_SHAPE_DIMS && lp.tile_coeff[arg] == 1;
    if (!unrepeated) attr->allow_data_split = 0;
  }
}

// ---- transpose

void transpose_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query_is(query, "keep_input_name")) attr->keep_input_name = 1;
  if (query_is(query, "infer")) {
    infer_transpose(net, id, true);  // host values of 32-bit data only
    attr->infer_ok = 1;
  }
  if (query_is(query, "force_global_layer")) attr->force_global_layer = 1;
  if (query_is(query, "allow_data_split")) attr->allow_data_split = 0;
}

// ---- space-to-batch

void s2b_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  space2batch_layer_param& p = net->get_layer_param(id).layer_param_u.space2batch_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(ins[0]->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(ins[0]->param.dims == 4, "layer_id: %d, ins[0] dims:%d should be 4", id,
            ins[0]->param.dims);
  const int pad_is_dynamic = p.pad_is_dynamic;
  const int block_is_dynamic = p.block_is_dynamic;
  QY_ASSERT((int)ins.size() == 1 + pad_is_dynamic + block_is_dynamic,
            "layer_id:%d, input_edges ins.size():%d, (1 + pad_is_dynamic + block_is_dynamic):%d",
            id, static_cast<int>(ins.size()), 1 + pad_is_dynamic + block_is_dynamic);
  out->set_type(ins[0]->get_type());
  out->set_data_type(ins[0]->get_data_type());
  size_t in_pos = 1;
  if (block_is_dynamic) {
    move_to_host(net, ins, in_pos, id);
    QY_ASSERT(ins[in_pos]->param.dims == 1,
              "layer_id:%d, input_edges ins[in_pos] dims:%d should be 1", id,
              ins[in_pos]->param.dims);
    QY_ASSERT(ins[in_pos]->param.shape[0] == 2,
              "layer_id:%d, input_edges ins[in_pos] shape[0]:%d should be 2", id,
              ins[in_pos]->param.shape[0]);
    copy_host_ints(ins[in_pos], p.block_sizes, 2, id);
    ++in_pos;
  }
  if (pad_is_dynamic) {
    move_to_host(net, ins, in_pos, id);
    QY_ASSERT(ins[in_pos]->get_elem_num() == 4,
              "layer_id:%d, input_edges ins[in_pos] elem_num:%d should be 4", id,
              ins[in_pos]->get_elem_num());
    copy_host_ints(ins[in_pos], p.pad_sizes, 4, id);
  }
  const int* s = ins[0]->param.shape;
  const int* b = p.block_sizes;
  const int* q = p.pad_sizes;
  QY_ASSERT(b[0] > 0 && b[1] > 0, "layer_id:%d, block sizes (%d, %d) should be positive", id, b[0],
            b[1]);
  const int shape[4] = {s[0] * b[0] * b[1], s[1], (s[2] + q[0] + q[1]) / b[0],
                        (s[3] + q[2] + q[3]) / b[1]};
  out->set_shape(shape, 4);
  attr->infer_ok = 1;
}

// ---- reference crop and reference pad

// The amounts a[0], a[1] apply to the second-to-last axis, a[2], a[3] to the last.
void ref_crop_pad_infer(NetGraph* net, int id, bool crop, layer_attr_t* attr) {
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[1]->is(QYNET_NEURON_SHAPE),
            "layer_id:%d input_edges ins[1] is not QYNET_NEURON_SHAPE:7", id);
  if (crop) {
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
  }
  QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
            "layer_id:%d input_edges ins[1] data_type:%d should be DTYPE_INT32: 6", id,
            ins[1]->get_data_type());
  if (crop) {
    QY_ASSERT(ins[1]->param.shape[0] == 4, "layer_id: %d, ins[1] shape[0]:%d should be 4", id,
              ins[1]->param.shape[0]);
  }
  QY_ASSERT(ins[0]->param.dims >= 2, "layer_id: %d, ins[0] dims:%d shouldn't less than 2", id,
            ins[0]->param.dims);
  int32_t a[4];
  read_first_ints(ins[1], a, 4, id);
  const int dims = ins[0]->param.dims;
  int shape[MAX_SHAPE_DIMS];
  std::copy(ins[0]->param.shape, ins[0]->param.shape + dims, shape);
  const int sign = crop ? -1 : 1;
  shape[dims - 2] += sign * (a[0] + a[1]);
  shape[dims - 1] += sign * (a[2] + a[3]);
  set_output(out, QYNET_NEURON, ins[0]->get_data_type(), shape, dims);
  attr->infer_ok = 1;
}

void crop_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query_is(query, "infer")) ref_crop_pad_infer(net, id, true, attr);
}

void ref_pad_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query_is(query, "infer")) ref_crop_pad_infer(net, id, false, attr);
}

// ---- simple crop: every query infers.

void simple_crop_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  const int32_t* s = net->get_layer_param(id).layer_param_u.simple_crop_param.crop_sizes;
  const GraphEdge* in = net->get_layer_input_edges(id)[0];
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(in->param.dims == 4, "layer_id: %d,input_edges ins[0] dims:%d should be 4", id,
            in->param.dims);
  int shape[4];
  for (int i = 0; i < 4; ++i) shape[i] = in->param.shape[i] - (s[2 * i] + s[2 * i + 1]);
  set_output(out, in->get_type(), in->get_data_type(), shape, 4);
  attr->infer_ok = 1;
}

}  // namespace

#define GENERAL_LAYOUT_LAYERS(X)                                                            \
  X(UNKNOWN_ARCH, QYNET_EXPAND, "nullptr", "qyc_global_expand", expand_attr_func)           \
  X(UNKNOWN_ARCH, QYNET_TILE, "qyc_local_tile", "qyc_global_tile", tile_attr_func)          \
  X(QY7102, QYNET_TRANSPOSE, "qyc_local_null", "qyc_global_transpose", transpose_attr_func) \
  X(QY7104, QYNET_TRANSPOSE, "qyc_local_null", "qyc_global_transpose", transpose_attr_func) \
  X(UNKNOWN_ARCH, QYNET_SPACE2BATCH, "nullptr", "qyc_global_space2batch", s2b_attr_func)    \
  X(UNKNOWN_ARCH, QYNET_REF_CROP, "nullptr", "qyc_global_ref_crop", crop_attr_func)         \
  X(UNKNOWN_ARCH, QYNET_REF_PAD, "nullptr", "qyc_global_ref_pad", ref_pad_attr_func)        \
  X(UNKNOWN_ARCH, QYNET_SIMPLE_CROP, "nullptr", "qyc_global_simple_crop", simple_crop_attr_func)

GENERAL_LAYOUT_LAYERS(QY_GENERAL_LAYER_ROW)

}  // namespace qycompiler
