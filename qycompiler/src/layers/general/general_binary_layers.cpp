// Binary operators served by the general layer: binary shift, broadcast
// binary, broadcast-like, constant binary and element-wise binary. Operands
// known at compile time are computed on the host; small integer operands
// that live on the host turn the layer into a shape operation.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../binary_host_fold.h"
#include "general_attr_util.h"
#include "qycompiler_utils.h"

namespace qycompiler {
namespace {

using namespace general;
using namespace binary_fold;

// Returns -1 instead of failing for a type without a known width, so that each wrapper below can
// raise its own message.
int get_bit_width_of(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 16;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 8;
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      return 32;
    default:
      return -1;
  }
}

// The broadcast-binary and element-wise units word their failure differently.
int get_bit_width_bcast(DATA_TYPE_T dtype) {
  const int width = get_bit_width_of(dtype);
  if (width < 0) QY_ASSERT(0, "Not support data_type");
  return width;
}

int get_bit_width_eltwise(DATA_TYPE_T dtype) {
  const int width = get_bit_width_of(dtype);
  if (width < 0) QY_ASSERT(0, "Not support data type:%d", dtype);
  return width;
}

// Tells which operand is stretched on an axis: 0 for equal extents, 1 when b is the smaller (8 and
// 1), -1 when a is (1 and 8). broadcast_attr_func only compares such results between axes.
int bcast_type(int a, int b) { return a == b ? 0 : (b < a ? 1 : -1); }

// A fused ReLU with an upper limit cannot be clamped in 8-bit outputs.
int relu_rule(NetGraph* net, int id) {
  const std::vector<GraphEdge*> outs = net->get_layer_output_edges(id);
  const DATA_TYPE_T dt = outs[0]->get_data_type();
  // Only a limit above 0 counts as one, so an INT8 output with limit 6 gives 0, while a limit of 0
  // or -1 still allows the merge. The first output alone decides.
  if ((dt == DTYPE_INT8 || dt == DTYPE_UINT8) && net->get_layer_param(id).relu_upper_limit > 0) {
    return 0;
  }
  return 1;
}

// Both operands on the host: the layer becomes a shape operation.
void to_shape_op(NetGraph* net, int id, std::vector<GraphEdge*>& ins, int binary_op) {
  // The inputs are moved and the operator is stored before turn_into, because that call infers the
  // layer at once under its new type. binary_op comes by value, so writing to the parameter record
  // cannot change it on the way.
  move_to_host(net, ins, 0, id);
  move_to_host(net, ins, 1, id);
  net->get_layer_param(id).layer_param_u.shape_op_param.binary_op = binary_op;
  turn_into(net, id, QYNET_SHAPE_OP);
}

// The infer step of the two-operand binaries: computed on the device,
// `place` moves the operands there and shapes the output; otherwise the
// layer becomes a shape operation.
template <typename Place>
void infer_binary(NetGraph* net, int id, int binary_op, layer_attr_t* attr, Place place) {
  // place receives this list by reference and move_to_device replaces its entries, so whatever
  // place reads after a move (shapes, flags, host values) comes from the moved edges.
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  if (computes_on_device(ins)) {
    set_binary_out_dtype(ins[0]->get_data_type(), out, binary_op);
    place(ins, out);
  } else {
    to_shape_op(net, id, ins, binary_op);
  }
  attr->infer_ok = 1;
}

// ---- binary shift

void binary_shift_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  // The blocks are chained with else, so one call answers one query, and a null or empty query
  // stops at can_merge_relu without inferring a shape.
  const binary_shift_layer_param& lp = net->get_layer_param(id).layer_param_u.binary_shift_param;
  if (query_is(query, "can_merge_relu")) {
    attr->can_merge_relu = 1;
  } else if (query_is(query, "may_support_reorder")) {
    attr->may_support_reorder = 1;
  } else if (query_is(query, "force_global_layer")) {
    attr->force_global_layer = 0;
  } else if (query_is(query, "op_string")) {
    // Dropping the first character of the operator text and putting the bracket back in front
    // places CONST_ inside it: a text such as (SHL) becomes (CONST_SHL). substr(1) throws on an
    // empty text, so the operator must have one.
    attr->op_string = std::string("(") + (lp.b_is_const ? "CONST_" : "") +
                      get_binary_op_string(lp.binary_op).substr(1);
  } else if (query_is(query, "infer")) {
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    GraphEdge* out = net->get_layer_output_edges(id)[0];
    const GraphEdge* a = ins[0];
    int shape[MAX_SHAPE_DIMS];
    std::copy(a->param.shape, a->param.shape + MAX_SHAPE_DIMS, shape);
    if (!lp.b_is_const) {
      QY_ASSERT(ins.size() >= 2, "layer_id:%d, ins.size():%d, a second input is needed", id,
                static_cast<int>(ins.size()));
      // Axes are matched by index from the front, not from the last axis as in the broadcast
      // binary. Shapes 1x16x8x8 and 4x16x1x8 give 4x16x8x8; rank and data type are those of the
      // first input.
      for (int i = 0; i < a->param.dims; ++i) shape[i] = std::max(shape[i], ins[1]->param.shape[i]);
    }
    set_output(out, QYNET_NEURON, a->get_data_type(), shape, a->param.dims);
    attr->infer_ok = 1;
  } else if (query_is(query, "allow_data_split")) {
    attr->allow_data_split = 1;
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    // The answer starts at 1 and can be withdrawn only in a dynamic net with two tensor operands,
    // when arg is a real axis of the first. The range test also guards the reads of s0[arg] and
    // s1[arg]. With b_is_coeff set, extents 1 and 16 on that axis give 0, while 16 and 16 keep 1.
    if (net->dynamic() && !lp.b_is_const && ins.size() >= 2 && arg >= 0 &&
        arg < ins[0]->param.dims && arg < MAX_SHAPE_DIMS) {
      int s0[MAX_SHAPE_DIMS], s1[MAX_SHAPE_DIMS];
      net->get_tensor_dim(ins[0]->id, s0, MAX_SHAPE_DIMS, false);
      net->get_tensor_dim(ins[1]->id, s1, MAX_SHAPE_DIMS, false);
      // A coefficient operand broadcast along the split axis cannot be cut.
      if ((lp.a_is_coeff && s0[arg] != 1 && s1[arg] == 1) ||
          (lp.b_is_coeff && s0[arg] == 1 && s1[arg] != 1)) {
        attr->allow_data_split = 0;
      }
    }
  }
}

// ---- broadcast binary

void broadcast_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  eltwise_binary_layer_param& lp = net->get_layer_param(id).layer_param_u.broadcast_binary_param;
  // This block comes first and returns, so a null or empty query ends here and the later blocks
  // run only when named.
  if (query_is(query, "convert_intop_to_fp32op")) {
    attr->convert_intop_to_fp32op = 1;
    return;
  }
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = relu_rule(net, id);
  if (query_is(query, "force_global_layer")) {
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    const int channels = net->get_tensor_channels(ins[0]->id);
    const int s0 = ins[0]->param.dims;
    const int s1 = ins[1]->param.dims;
    int sh0[MAX_SHAPE_DIMS], sh1[MAX_SHAPE_DIMS];
    net->get_tensor_dim(ins[0]->id, sh0, MAX_SHAPE_DIMS, false);
    net->get_tensor_dim(ins[1]->id, sh1, MAX_SHAPE_DIMS, false);
    bool mismatch = s0 != s1;
    // For a local layer the axes from 3 on must all broadcast the same way. 2x3x4x8x8 against
    // 2x3x4x1x8 gives 1 on axis 3 but 0 on axis 4, which counts as a mismatch, as does any
    // difference in rank.
    for (int a = 4; a < s0 && a < MAX_SHAPE_DIMS; ++a) {
      if (bcast_type(sh0[a], sh1[a]) != bcast_type(sh0[3], sh1[3])) mismatch = true;
    }
    const bool in_int32 = ins[0]->is(DTYPE_INT32);
    if (in_int32) {
      attr->force_global_layer = 1;
    } else if (net->chip().bcast_binary_local_by_widths()) {
      // The widths are compared last in the && chain, since get_bit_width_bcast raises an error
      // for a type without a width; a layer already ruled out never gets that far.
      const bool local = !mismatch && (!net->dynamic() || s0 <= 4) &&
                         get_bit_width_bcast(ins[0]->get_data_type()) ==
                             get_bit_width_bcast(ins[1]->get_data_type());
      attr->force_global_layer = local ? 0 : 1;
    } else {
      attr->force_global_layer = net->dynamic() || channels > 65535 || mismatch ? 1 : 0;
    }
  }
  if (query_is(query, "op_string")) attr->op_string = get_binary_op_string(lp.binary_op);
  if (query_is(query, "may_support_reorder")) attr->may_support_reorder = 1;
  if (query_is(query, "infer")) {
    infer_binary(net, id, lp.binary_op, attr, [&](std::vector<GraphEdge*>& ins, GraphEdge* out) {
      move_to_device(net, ins, 0, id);
      move_to_device(net, ins, 1, id);
      out->set_type(QYNET_NEURON);
      const int d0 = ins[0]->param.dims;
      const int d1 = ins[1]->param.dims;
      const int n = std::max(d0, d1);
      int shape[MAX_SHAPE_DIMS];
      // Shapes are aligned at the last axis, and missing leading axes count as 1. For 2x3x4x5 and
      // 4x1, n is 4 and i1 runs from -2 to 1, so the result is 2x3x4x5.
      for (int i = 0; i < n; ++i) {
        const int i0 = i - (n - d0);
        const int i1 = i - (n - d1);
        shape[i] =
            std::max(i0 >= 0 ? ins[0]->param.shape[i0] : 1, i1 >= 0 ? ins[1]->param.shape[i1] : 1);
      }
      out->set_shape(shape, n);
      // lp refers to the layer's own record, so these flags outlast the call and can be read when
      // the layer is queried or lowered later.
      lp.a_is_coeff = ins[0]->is_coeff();
      lp.b_is_coeff = ins[1]->is_coeff();
      // Folding needs host values for both operands and covers INT32 and FP32 only; for other
      // types just the type, shape and flags are set here. A logical operation on INT32 operands
      // is folded with FP32 as its result type.
      if (ins[0]->has_host_data() && ins[1]->has_host_data()) {
        if (ins[0]->is(DTYPE_INT32)) {
          fold_binary<int>(ins[0], ins[1], lp.binary_op, out,
                           is_logical_binary_op(lp.binary_op) ? DTYPE_FP32 : DTYPE_INT32);
        } else if (ins[0]->is(DTYPE_FP32)) {
          fold_binary<float>(ins[0], ins[1], lp.binary_op, out, DTYPE_FP32);
        }
      }
    });
  }
}

// ---- broadcast-like

void attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  // Every named query other than infer gets the same answer, a forced global layer; a null or
  // empty one goes on to inference.
  if (query != nullptr && query[0] != '\0' && strcmp(query, "infer") != 0) {
    attr->force_global_layer = 1;
    return;
  }
  const broadcast_like_layer_param& lp =
      net->get_layer_param(id).layer_param_u.broadcast_like_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  const GraphEdge* lhs = ins[0];
  const GraphEdge* rhs = ins[1];
  // One multiplier per axis of lhs, where 1 keeps the extent. Without axis lists, lhs 1x3x1 and
  // rhs 4x3x5 give t = 4, 1, 5 and the shape 4x3x5.
  int t[MAX_SHAPE_DIMS] = {1, 1, 1, 1, 1, 1, 1, 1};
  if (lp.axes_count != 0) {
    QY_ASSERT(lp.axes_count > 0 && lp.axes_count <= MAX_SHAPE_DIMS,
              "layer_id: %d, axes_count:%d should be in [1, 8]", id, lp.axes_count);
    for (int p = 0; p < lp.axes_count; ++p) {
      int laxis = lp.lhs_axes[p];
      int raxis = lp.rhs_axes[p];
      // Negative axes count from the end, each by the rank of its own side. With lhs 1x3 and rhs
      // 2x7, the pair -2 and -1 becomes 0 and 1, so t[0] = 7 and the output is 7x3. The lhs extent
      // must be 1, or the later product would not equal the rhs extent.
      if (laxis < 0) laxis += lhs->param.dims;
      if (raxis < 0) raxis += rhs->param.dims;
      QY_ASSERT(laxis >= 0 && laxis < lhs->param.dims, "layer_id: %d,0 <= laxis:%d < lhs dims:%d",
                id, laxis, lhs->param.dims);
      QY_ASSERT(raxis >= 0 && raxis < rhs->param.dims, "layer_id: %d,0 <= raxis:%d < rhs dims:%d",
                id, raxis, rhs->param.dims);
      QY_ASSERT(lhs->param.shape[laxis] == 1, "layer_id: %d,lhs->param.shape[%d]:%d", id, laxis,
                lhs->param.shape[laxis]);
      t[laxis] = rhs->param.shape[raxis];
    }
  } else {
    QY_ASSERT(lhs->param.dims == rhs->param.dims,
              "layer_id:%d input edges lhs dims: %d, rhs dims: %d", id, lhs->param.dims,
              rhs->param.dims);
    for (int i = 0; i < lhs->param.dims; ++i) {
      // The condition is reported as written.
      // clang-format off
      QY_ASSERT(lhs->param.shape[i]==1 || lhs->param.shape[i]==rhs->param.shape[i],
                "layer_id:%d input edges lhs shape[i]: %d, rhs shape[i]: %d. i = %d", id,
                lhs->param.shape[i], rhs->param.shape[i], i);
      // clang-format on
      t[i] = lhs->param.shape[i] == 1 ? rhs->param.shape[i] : 1;
    }
  }
  int shape[MAX_SHAPE_DIMS];
  for (int k = 0; k < lhs->param.dims; ++k) shape[k] = lhs->param.shape[k] * t[k];
  set_output(out, lhs->get_type(), lhs->get_data_type(), shape, lhs->param.dims);
  attr->infer_ok = 1;
}

// ---- constant binary

void const_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  if (query == nullptr || query[0] == '\0' || strcmp(query, "convert_intop_to_fp32op") == 0) {
    attr->convert_intop_to_fp32op = 1;
    return;
  }
  const const_binary_layer_param& lp = net->get_layer_param(id).layer_param_u.const_binary_param;
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = relu_rule(net, id);
  if (query_is(query, "force_global_layer")) {
    const GraphEdge* in = net->get_layer_input_edges(id)[0];
    if (in->is(DTYPE_INT32)) {
      attr->force_global_layer = 1;
    } else if (net->chip().const_binary_limits_channels()) {
      // The channel limit applies only on chips that ask for it: there 65535 channels may stay
      // local and 65536 go global. An INT32 input is forced global before the chip is asked.
      attr->force_global_layer = net->get_tensor_channels(in->id) > 65535 ? 1 : 0;
    } else {
      attr->force_global_layer = 0;
    }
  }
  if (query_is(query, "op_string")) {
    const GraphEdge* in = net->get_layer_input_edges(id)[0];
    std::string text = get_binary_op_string(lp.binary_op);
    if (lp.inversed) text += "R";
    // The constant is shown in the input's type: 2.7 reads 2.700000 for FP32 and 2 for INT32,
    // where the cast drops the fraction. Other types show the operator alone, with its R if
    // inversed.
    if (in->is(DTYPE_FP32)) {
      char buf[64];
      snprintf(buf, sizeof(buf), "%f", lp.b_value);
      text += buf;
    } else if (in->is(DTYPE_INT32)) {
      text += std::to_string(static_cast<int>(lp.b_value));
    }
    attr->op_string = text;
  }
  if (query_is(query, "may_support_reorder")) attr->may_support_reorder = 1;
  if (query_is(query, "infer")) {
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    GraphEdge* out = net->get_layer_output_edges(id)[0];
    const DATA_TYPE_T t = ins[0]->get_data_type();
    set_binary_out_dtype(t, out, lp.binary_op);
    const GraphEdge* in = move_to_device(net, ins, 0, id);
    out->set_type(in->get_type());
    out->set_shape(in->param.shape, in->param.dims);
    if (in->has_host_data() && (t == DTYPE_INT32 || t == DTYPE_FP32)) {
      // The buffer is sized from the output's element count, so set_shape has to come first. For
      // INT32 the constant is truncated before the operation, so 2.7 acts as 2.
      out->param.host_mem.alloc(out->get_elem_num(), t);
      if (t == DTYPE_INT32) {
        fold_const_binary<int>(in, static_cast<int>(lp.b_value), lp.inversed, lp.binary_op, out);
      } else {
        fold_const_binary<float>(in, lp.b_value, lp.inversed, lp.binary_op, out);
      }
    }
    attr->infer_ok = 1;
  }
}

// ---- element-wise binary

void eltwise_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  eltwise_binary_layer_param& lp = net->get_layer_param(id).layer_param_u.eltwise_binary_param;
  if (query_is(query, "convert_intop_to_fp32op")) {
    attr->convert_intop_to_fp32op = 1;
    return;
  }
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = relu_rule(net, id);
  if (query_is(query, "force_global_layer")) {
    std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
    if (ins[0]->is(DTYPE_INT32)) {
      attr->force_global_layer = 1;
    } else if (net->chip().eltwise_local_needs_equal_widths()) {
      // INT8 and UINT8 operands have equal widths and may stay local, while INT8 with INT16 goes
      // global. A type without a width ends in an error here.
      attr->force_global_layer = get_bit_width_eltwise(ins[0]->get_data_type()) !=
                                         get_bit_width_eltwise(ins[1]->get_data_type())
                                     ? 1
                                     : 0;
    } else {
      attr->force_global_layer = 0;
    }
  }
  if (query_is(query, "op_string")) attr->op_string = get_binary_op_string(lp.binary_op);
  if (query_is(query, "may_support_reorder")) attr->may_support_reorder = 1;
  if (query_is(query, "infer")) {
    infer_binary(net, id, lp.binary_op, attr, [&](std::vector<GraphEdge*>& ins, GraphEdge* out) {
      const GraphEdge* in0 = move_to_device(net, ins, 0, id);
      const GraphEdge* in1 = move_to_device(net, ins, 1, id);
      // Nothing is stretched here, unlike in the broadcast binary: rank and every extent must
      // match, which lets the output take the shape of in0 as it stands.
      QY_ASSERT(in0->param.dims == in1->param.dims, "dims0=%d, dims1=%d", in0->param.dims,
                in1->param.dims);
      for (int i = 0; i < in0->param.dims; ++i) {
        QY_ASSERT(in0->param.shape[i] == in1->param.shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
                  in0->param.shape[i], i, in1->param.shape[i]);
      }
      out->set_type(QYNET_NEURON);
      out->set_shape(in0->param.shape, in0->param.dims);
      lp.a_is_coeff = in0->is_coeff();
      lp.b_is_coeff = in1->is_coeff();
      if (in0->has_host_data() && in1->has_host_data()) {
        // Results of a logical op on integers are stored as FP32 bit patterns.
        if (in0->is(DTYPE_INT32)) {
          fold_binary<int>(in0, in1, lp.binary_op, out, DTYPE_INT32);
        } else if (in0->is(DTYPE_FP32)) {
          fold_binary<float>(in0, in1, lp.binary_op, out, DTYPE_FP32);
        }
      }
    });
  }
}

// ---- bias-add

void biasadd_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
  // A null or empty query runs both blocks, as this one does not return. The output follows the
  // first input alone; the bias is not looked at during inference.
  if (query_is(query, "can_merge_relu")) attr->can_merge_relu = 1;
  if (!query_is(query, "infer")) return;
  const GraphEdge* in = net->get_layer_input_edges(id).at(0);
  set_output(net->get_layer_output_edges(id).at(0), QYNET_NEURON, in->get_data_type(),
             in->param.shape, in->param.dims);
  attr->infer_ok = 1;
}

}  // namespace

// A pair of chip and type may appear only once, because the creator's name is built from both and
// a second row would define it again. The kernel functions are given as text: the local entry of
// QYNET_BROADCAST_LIKE is the string nullptr, not a null pointer.
#define GENERAL_BINARY_LAYERS(X)                                                                 \
  X(UNKNOWN_ARCH, QYNET_BINARY_SHIFT, "qyc_local_binary_shift", "qyc_global_binary_shift",       \
    binary_shift_attr_func)                                                                      \
  X(QY7102, QYNET_BROADCAST_BINARY, "qyc_local_broadcast_binary", "qyc_global_broadcast_binary", \
    broadcast_attr_func)                                                                         \
  X(QY7104, QYNET_BROADCAST_BINARY, "qyc_local_broadcast_binary", "qyc_global_broadcast_binary", \
    broadcast_attr_func)                                                                         \
  X(UNKNOWN_ARCH, QYNET_BROADCAST_LIKE, "nullptr", "qyc_global_broadcast_like", attr_func)       \
  X(QY7102, QYNET_CONST_BINARY, "qyc_local_const_binary", "qyc_global_const_binary",             \
    const_attr_func)                                                                             \
  X(QY7104, QYNET_CONST_BINARY, "qyc_local_const_binary", "qyc_global_const_binary",             \
    const_attr_func)                                                                             \
  X(QY7102, QYNET_ELTWISE_BINARY, "qyc_local_eltwise_binary", "qyc_global_eltwise_binary",       \
    eltwise_attr_func)                                                                           \
  X(QY7104, QYNET_ELTWISE_BINARY, "qyc_local_eltwise_binary", "qyc_global_eltwise_binary",       \
    eltwise_attr_func)                                                                           \
  X(UNKNOWN_ARCH, QYNET_BIASADD, "qyc_local_biasadd", "qyc_global_biasadd", biasadd_attr_func)

GENERAL_BINARY_LAYERS(QY_GENERAL_LAYER_ROW)

}  // namespace qycompiler
