// Rewrite rules of data-type conversions: conversions that cancel go,
// adjacent ones fold into one, producers write the converted type directly,
// and conversions move across element-selecting layers, behind a concat
// and in front of a tensor-array write.
#include <string>
#include <utility>
#include <vector>

#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool is_conversion(const GraphNode* l) { return l != nullptr && l->is(QYNET_DTYPE_CONVERT); }

const dtype_convert_layer_param& conv_of(const GraphNode* l) {
  return l->param.layer_param_u.dtype_convert_param;
}

// The binary operation of a binary layer kind, or -1 for other kinds.
int binary_op_of(const GraphNode* l) {
  const layer_param_u_t& u = l->param.layer_param_u;
  switch (l->get_type()) {
    case QYNET_CONST_BINARY:
      return u.const_binary_param.binary_op;
    case QYNET_ELTWISE_BINARY:
      return u.eltwise_binary_param.binary_op;
    case QYNET_BROADCAST_BINARY:
      return u.broadcast_binary_param.binary_op;
    case QYNET_BINARY_SHIFT:
      return u.binary_shift_param.binary_op;
    default:
      return -1;
  }
}

bool is_int32_kind(DATA_TYPE_T t) { return t == DTYPE_INT32 || t == DTYPE_UINT32; }
bool is_int16_kind(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }
bool is_int8_kind(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_float_kind(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

// A binary layer that already computes in its output's (wide) type: its
// operands have that type. Only then does writing the narrowed type
// directly change no more than the final store; a layer that widened its
// operands itself would compute in the narrow type instead (an int8 SUB
// written as uint8 wraps where the conversion of its int16 result did not).
bool computes_in_output_type(const GraphNode* prev, DATA_TYPE_T wide) {
  const size_t operands = prev->is(QYNET_BINARY_SHIFT) ? 1 : prev->ins.size();
  for (size_t i = 0; i < operands && i < prev->ins.size(); ++i) {
    if (prev->ins[i]->get_data_type() != wide) return false;
  }
  return true;
}

// The only consumer of a tensor, or null.
GraphNode* only_reader(const GraphEdge* t) { return t->outs.size() == 1 ? t->outs[0] : nullptr; }

}  // namespace

int can_dtype_convert_be_filtered(layer_param& prev, layer_param& conv) {
  dtype_convert_layer_param& c = conv.layer_param_u.dtype_convert_param;
  if (prev.layer_type != QYNET_DTYPE_CONVERT) return c.dtype_i == c.dtype_o ? 2 : 0;
  dtype_convert_layer_param& p = prev.layer_param_u.dtype_convert_param;
  const bool widens =
      ((p.dtype_i == DTYPE_INT8 || p.dtype_i == DTYPE_INT16) && p.dtype_o == DTYPE_INT32) ||
      ((p.dtype_i == DTYPE_UINT8 || p.dtype_i == DTYPE_UINT16) && p.dtype_o == DTYPE_UINT32) ||
      p.dtype_o == DTYPE_FP32;
  if (!widens) return 0;
  p.dtype_o = c.dtype_o;
  p.round_mode = c.round_mode;
  return p.dtype_i == c.dtype_o ? 1 : 2;
}

bool can_dtype_convert_be_merged(GraphNode* prev, GraphNode* conv) {
  const int op = binary_op_of(prev);
  if (op != 0 && op != 1 && op != 2) return false;
  if (conv->ins.empty() || conv->outs.empty()) return false;
  const DATA_TYPE_T i = conv->ins[0]->get_data_type();
  const DATA_TYPE_T o = conv->outs[0]->get_data_type();
  return (i == DTYPE_INT16 && (o == DTYPE_INT8 || o == DTYPE_UINT8)) ||
         (i == DTYPE_UINT16 && o == DTYPE_UINT8);
}

bool is_dtypeconvert_reducible(DATA_TYPE_T src, DATA_TYPE_T mid, DATA_TYPE_T dst) {
  if (src == DTYPE_UNKNOWN || mid == DTYPE_UNKNOWN || dst == DTYPE_UNKNOWN) return false;
  if (src == mid) return true;
  if (src == dst) {
    // There and back: exactly when mid holds every value of src.
    if (src == DTYPE_FP16 || src == DTYPE_BFP16) return mid == DTYPE_FP32;
    if (is_int8_kind(src)) return is_int16_kind(mid) || is_int32_kind(mid);
    if (is_int16_kind(src)) return is_int32_kind(mid);
    return false;
  }
  if (is_float_kind(src)) {
    if (is_int16_kind(mid)) return dst == mid || is_int8(dst);
    if (is_int32_kind(mid)) return dst == mid || is_int16(dst) || is_int8(dst);
    return false;
  }
  if (is_int8_kind(src)) {
    if (is_int16_kind(mid)) return dst == mid;
    if (is_int32_kind(mid)) return dst == mid || is_int16(dst);
    return false;
  }
  if (is_int16_kind(src)) return is_int32_kind(mid) && dst == mid;
  return false;
}

bool qy_filter_dtype_convert_simplify(Graph* graph, GraphNode* layer) {
  const dtype_convert_layer_param& c = conv_of(layer);
  if (c.dtype_i == c.dtype_o) {
    layer->param.layer_type = QYNET_IDENTITY;
    return true;
  }
  if (layer->ins.empty()) return false;
  GraphEdge* in = layer->ins[0];
  GraphNode* prev = in->in;
  if (in->outs.size() != 1 || prev == nullptr) return false;
  // Both rewrites below can follow; the producer's record is rewritten
  // only when one of them does.
  if (!can_delete_with_ins(layer)) return false;
  const int r = can_dtype_convert_be_filtered(prev->param, layer->param);
  if (r == 1) {
    graph->delete_layer_with_outs(prev);
    graph->delete_layer_with_outs(layer);
    return true;
  }
  if (r == 2 || (r == 0 && can_dtype_convert_be_merged(prev, layer) &&
                 computes_in_output_type(prev, in->get_data_type()))) {
    graph->delete_layer_with_ins(layer);
    return true;
  }
  return false;
}

bool qy_filter_dtype_convert_move_up(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  if (in->outs.size() != 1) return false;
  const DATA_TYPE_T t = layer->outs[0]->get_data_type();
  if (t != DTYPE_INT32 && t != DTYPE_FP32) return false;
  GraphNode* prev = in->in;
  if (prev == nullptr || prev->ins.size() != 1 ||
      !(prev->is(QYNET_STRIDESLICE) || prev->is(QYNET_REVERSE))) {
    return false;
  }
  graph->set_layer_compare_ignored(prev);
  std::swap(layer->param, prev->param);
  prev->shape_infer();
  return true;
}

bool qy_filter_dtype_convert_tensorarray(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* out = layer->outs[0];
  const DATA_TYPE_T t = out->get_data_type();
  if (t != DTYPE_INT32 && t != DTYPE_FP32) return false;
  GraphEdge* in = layer->ins[0];
  GraphNode* reader = in->in;
  if (in->outs.size() != 1 || reader == nullptr ||
      !(reader->is(QYNET_TA_READ) || reader->is(QYNET_TA_GATHER))) {
    return false;
  }
  if (reader->outs[0]->outs.size() != 1 || out->outs.empty() || reader->ins.empty()) return false;
  GraphEdge* array = reader->ins[0];
  if (array->outs.size() != 2) return false;
  GraphNode* writer = array->outs[0] == reader ? array->outs[1] : array->outs[0];
  if (!(writer->is(QYNET_TA_WRITE) || writer->is(QYNET_TA_SCATTER)) || writer->ins.size() < 3) {
    return false;
  }
  GraphEdge* value = writer->ins[2];
  graph->set_layer_compare_ignored(reader);
  const std::vector<GraphNode*> readers = out->outs;
  for (GraphNode* c : readers) c->replace_input(out, in);
  array->set_data_type(t);
  if (array->in != nullptr && array->in->is(QYNET_TENSOR_ARRAY)) {
    array->in->param.layer_param_u.tensor_array_param.dtype = t;
  }
  layer->replace_input(in, value);
  writer->replace_input(value, out);
  layer->shape_infer();
  writer->shape_infer();
  // The inference gate keeps an output's narrow type when an input (the
  // untyped flow) looks narrow: the read now yields the array's new type.
  reader->outs[0]->set_data_type(t);
  reader->shape_infer();
  return true;
}

bool qy_filter_arg(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_ARG) || layer->outs.size() != 1 || layer->ins.empty()) return false;
  GraphNode* c = only_reader(layer->outs[0]);
  if (!is_conversion(c) || conv_of(c).dtype_i != layer->ins[0]->get_data_type() ||
      conv_of(c).dtype_o != DTYPE_INT32 || !can_delete_with_ins(c)) {
    return false;
  }
  layer->param.layer_param_u.arg_param.is_index_int32 = 1;
  return graph->delete_layer_with_ins(c);
}

bool qy_filter_dtypeconvert_concat(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONCAT) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphNode* pre_layer0 = layer->ins[0]->in;
  if (!is_conversion(pre_layer0)) return false;
  const int idtype0 = conv_of(pre_layer0).dtype_i;
  const int odtype0 = conv_of(pre_layer0).dtype_o;
  // Every input must be the same conversion before anything changes; inputs
  // converted to different types stay as they are.
  for (size_t k = 1; k < layer->ins.size(); ++k) {
    GraphNode* pk = layer->ins[k]->in;
    if (!is_conversion(pk) || conv_of(pk).dtype_i != idtype0 || conv_of(pk).dtype_o != odtype0) {
      return false;
    }
  }
  GraphEdge* out_tensor = layer->outs[0];
  GraphEdge* new_out_tensor = graph->add_tensor(
      out_tensor->name + "_dt", tensor_param(QYNET_NEURON, static_cast<DATA_TYPE_T>(idtype0)));
  layer->replace_output(out_tensor, new_out_tensor);
  layer_param pre_param = pre_layer0->param;
  QY_ASSERT(graph->add_layer(pre_param, {new_out_tensor}, {out_tensor}));
  // A tensor the concat reads more than once (a stack of one tensor) is
  // rewired once: its conversion may be gone after the first visit.
  for (GraphEdge* in_tensor : distinct(layer->ins)) {
    if (in_tensor->outs.size() > 1) {
      layer->replace_input(in_tensor, in_tensor->in->ins[0]);
    } else {
      QY_ASSERT(graph->delete_layer_with_outs(in_tensor->in));
    }
  }
  QY_ASSERT(layer->shape_infer());
  return true;
}

bool qy_filter_adjacent_dtypeconvert(Graph* graph, GraphNode* layer) {
  if (!is_conversion(layer) || layer->ins.size() != 1) return false;
  GraphNode* pre_layer = layer->ins[0]->in;
  if (!is_conversion(pre_layer)) return false;
  const int pre_odtype = conv_of(pre_layer).dtype_o;
  const int idtype = conv_of(layer).dtype_i;
  QY_ASSERT(pre_odtype == idtype);
  const int src = conv_of(pre_layer).dtype_i;
  if (!is_dtypeconvert_reducible(static_cast<DATA_TYPE_T>(src), static_cast<DATA_TYPE_T>(idtype),
                                 static_cast<DATA_TYPE_T>(conv_of(layer).dtype_o))) {
    return false;
  }
  // The first conversion's result may have other readers (an FP32 layer
  // beside the narrowing one): they keep it, and only this layer reads the
  // source instead.
  GraphEdge* mid = layer->ins[0];
  if (mid->outs.size() > 1 || mid->is_output()) {
    layer->replace_input(mid, pre_layer->ins[0]);
  } else {
    QY_ASSERT(graph->delete_layer_with_outs(pre_layer));
  }
  layer->param.layer_param_u.dtype_convert_param.dtype_i = src;
  return true;
}

bool qy_filter_lut(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_LUT) || layer->outs.empty()) return false;
  GraphNode* c = only_reader(layer->outs[0]);
  if (!is_conversion(c) || !can_delete_with_ins(c)) return false;
  graph->delete_layer_with_ins(c);
  return true;
}

}  // namespace qycompiler
