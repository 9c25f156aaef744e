// Value-computing operators served by the general layer: reduce, full
// reduce, select, shape cast and embedding. Results over compile-time data
// are computed on the host; operations on shape tensors become shape layers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "general_attr_util.h"
#include "layers/pool/qycompiler_reducefulllayer.h"
#include "layers/eltwise/qycompiler_selectlayer.h"
#include "qycompiler_utils.h"
#include "shape_range_cast.h"

namespace qycompiler {
namespace {

using namespace general;

// ---- reduce

void reduce_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  const reduce_layer_param& lp = net->get_layer_param(id).layer_param_u.reduce_param;
  const GraphEdge* in = net->get_layer_input_edges(id)[0];
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(in->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(in->param.dims == 4, "layer_id: %d, ins[0] dims:%d should be 4", id, in->param.dims);
  const int* s = in->param.shape;
  const int w_only[4] = {s[0], s[1], s[2], 1};
  const int nhw[4] = {1, s[1], 1, 1};
  set_output(out, QYNET_NEURON, in->get_data_type(), lp.reduce_w ? w_only : nhw, 4);
  attr->infer_ok = 1;
}

// ---- full reduce

void reduce_full_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  reduce_full_layer_param& r = net->get_layer_param(id).layer_param_u.reduce_full_param;
  if (query_is(query, "infer")) {
    reduce_full_layer_inference(net, id);
    attr->infer_ok = 1;
  }
  if (query_is(query, "allow_data_split")) {
    const int naxes = reduce_full_axis_count(r, id);
    if (std::find(r.axis_list, r.axis_list + naxes, arg) != r.axis_list + naxes) {
      attr->allow_data_split = 0;
    }
  }
  if (query_is(query, "force_global_layer")) {
    const GraphEdge* in = net->get_layer_input_edges(id)[0];
    const int dims = in->param.dims;
    const int naxes = reduce_full_axis_count(r, id);
    attr->force_global_layer = 1;
    const bool h_or_hw = (dims == 3 && naxes == 1 && r.axis_list[0] == 2) ||
                         (dims == 4 && naxes == 2 && r.axis_list[0] == 2 && r.axis_list[1] == 3);
    if (!net->dynamic() && net->chip().reduce_local_h_or_hw() && h_or_hw) {
      attr->force_global_layer = 0;
    } else if (net->chip().reduce_local_fp32() && in->is(DTYPE_FP32) && dims <= 4) {
      attr->force_global_layer = 0;
      int shape4[4];
      in->get_shape(shape4, 4);
      for (int k = 0; k < naxes; ++k) {
        const int a = r.axis_list[k];
        if (a <= 0 || a >= 4 || shape4[a] > 2047 || !r.keep_dims ||
            (a == 1 && r.reduce_method != REDUCE_MEAN && r.reduce_method != REDUCE_SUM)) {
          attr->force_global_layer = 1;
          break;
        }
      }
    }
  }
  if (query_is(query, "may_support_reorder")) attr->may_support_reorder = r.keep_dims;
  if (query_is(query, "op_string")) attr->op_string = get_reduce_op_string(r.reduce_method);
}

// ---- select

void select_infer(NetGraph* net, int id, layer_attr_t* attr) {
  attr->infer_ok = select_layer_inference(net, id) ? 1 : 0;
}

void select_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = 1;
  if (query_is(query, "force_global_layer")) {
    const GraphEdge* in = net->get_layer_input_edges(id)[0];
    attr->force_global_layer = 0;
    if (net->chip().select_int32_global()) {
      attr->force_global_layer = in->is(DTYPE_INT32) ? 1 : 0;
    } else if (net->chip().select_limits_channels()) {
      attr->force_global_layer = net->get_tensor_channels(in->id) > 4095 ? 1 : 0;
    }
  }
  if (query_is(query, "infer")) select_infer(net, id, attr);
}

}  // namespace

// ---- shape cast

void general::sc_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  const GraphEdge* in = move_to_host(net, ins, 0, id);
  out->set_type(QYNET_NEURON_SHAPE);
  const DATA_TYPE_T in_dtype = in->get_data_type();
  QY_ASSERT(in_dtype == DTYPE_INT32 || in_dtype == DTYPE_FP32,
            "layer_id:%d, ins[0] data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", id,
            in_dtype);
  const DATA_TYPE_T out_dtype =
      static_cast<DATA_TYPE_T>(net->get_layer_param(id).layer_param_u.shape_cast_param.dtype_o);
  QY_ASSERT(out_dtype == DTYPE_INT32 || out_dtype == DTYPE_FP32,
            "layer_id:%d, outs[0] data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", id,
            out_dtype);
  out->set_data_type(out_dtype);
  out->set_shape(in->param.shape, in->param.dims);
  attr->infer_ok = 1;
  HostMem& mem = out->param.host_mem;
  mem = in->param.host_mem;
  const int64_t n = static_cast<int64_t>(mem.mem_size() / 4);
  if (out_dtype == in_dtype) {
    net->get_layer_param(id).layer_type = QYNET_IDENTITY;
    return;
  }
  std::vector<int32_t> words(n);
  for (int64_t i = 0; i < n; ++i) {
    words[i] = shape_values::cast_word(mem.int_data()[i], out_dtype == DTYPE_INT32);
  }
  if (n > 0) mem.raw_assign(words.data(), n, out_dtype);
}

namespace {

// ---- embedding

void embedding_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (!query_is(query, "infer")) return;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[0]->is(QYNET_NEURON_SHAPE),
            "layer_id:%d input_edges ins[0] is not QYNET_NEURON_SHAPE:7", id);
  QY_ASSERT(ins[0]->param.dims == 1, "layer_id: %d, ins[0] dims:%d should be 1", id,
            ins[0]->param.dims);
  QY_ASSERT(ins[0]->param.data_type == DTYPE_INT32,
            "layer_id:%d input_edges ins[0] data_type:%d should be DTYPE_INT32: 6", id,
            ins[0]->param.data_type);
  QY_ASSERT(ins[1]->is_coeff(), "layer_id:%d", id);
  int shape[MAX_SHAPE_DIMS];
  const int held = copy_host_ints(ins[0], shape, MAX_SHAPE_DIMS, id);
  const int dims = ins[0]->param.shape[0];
  QY_ASSERT(held >= dims, "layer_id:%d, ins[0] holds %d values, its shape says %d", id, held, dims);
  set_output(out, QYNET_NEURON, ins[1]->get_data_type(), shape, dims);
  attr->infer_ok = 1;
}

}  // namespace

#define GENERAL_VALUE_LAYERS(X)                                                       \
  X(UNKNOWN_ARCH, QYNET_REDUCE, "nullptr", "qyc_global_reduce", reduce_attr_func)     \
  X(QY7102, QYNET_REDUCE_FULL, "qyc_local_reduce_full", "qyc_global_reduce_full",     \
    reduce_full_attr_func)                                                            \
  X(QY7104, QYNET_REDUCE_FULL, "qyc_local_reduce_full", "qyc_global_reduce_full",     \
    reduce_full_attr_func)                                                            \
  X(QY7102, QYNET_SELECT, "qyc_local_select", "qyc_global_select", select_attr_func)  \
  X(QY7104, QYNET_SELECT, "qyc_local_select", "qyc_global_select", select_attr_func)  \
  X(UNKNOWN_ARCH, QYNET_SHAPE_CAST, "nullptr", "qyc_global_shape_cast", sc_attr_func) \
  X(UNKNOWN_ARCH, QYNET_EMBEDDING, "nullptr", "qyc_global_embedding", embedding_attr_func)

GENERAL_VALUE_LAYERS(QY_GENERAL_LAYER_ROW)

}  // namespace qycompiler
