// The expectation of a 16-bit element-wise binary layer on the chip's own
// operands.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/deviation.h"
#include "check/expect/expect.h"
#include "check/narrow_engine.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph/graph_dtype.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// The same for a 16-bit element-wise sum, difference, product, maximum or
// minimum of two tensors (ELTWISE_BINARY of one shape, BROADCAST_BINARY
// with operands of extent 1 read again along that axis): the chip widens
// both operands, computes in FP32 (one rounding of 2^-24; a product of two
// 16-bit values is exact) and rounds to the output's type. Its inputs
// carry the convolutions' deviations, which in BF16 reach the spoils' size
// and which no term of a product of two such results bounds tightly; on
// the chip's own operands the result has its own roundings alone.
struct narrow_binary {
  bool ok = false;
  const GraphEdge* in[2] = {nullptr, nullptr};
  DATA_TYPE_T type[2] = {DTYPE_UNKNOWN, DTYPE_UNKNOWN};
  const void* ref[2] = {nullptr, nullptr};
  DATA_TYPE_T ref_type[2] = {DTYPE_UNKNOWN, DTYPE_UNKNOWN};
  int op = 0;
  bool relu = false;
  double relu_top = 0, un = 0, u32 = 0;
  // The operands' references' roundings to their types, relative to them
  // and (subnormals) absolute; 0 for a reference in FP32: the framework's
  // own value.
  double u_in[2] = {0, 0}, sub_in[2] = {0, 0};
  // A comparison's operands: how far the chip's may be from their
  // references (measured where they were compared; < 0 unknown).
  double dev_in[2] = {-1, -1};
  // A constant operand's values as the chip holds them (null for a
  // tensor): read there, never from a buffer of the layer group.
  const void* constant[2] = {nullptr, nullptr};
  // The values a constant holds: fewer than its count where a 1-D layer is
  // folded into rows rounded up past its length (its elements a prefix).
  int64_t constant_held[2] = {0, 0};
  // A CONST_BINARY's constant operand: the chip's value in the type and
  // the framework's in single precision.
  bool scalar[2] = {false, false};
  double scalar_chip[2] = {0, 0}, scalar_ref[2] = {0, 0};
  int od[4] = {1, 1, 1, 1};                       // the output's shape
  int dims[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}};  // each operand's (1: broadcast)
  bool volume = false;  // 3-D operands of the output's shape, none broadcast
  // Element `whole` of the output in operand k, in the operand's own order.
  int64_t operand_index(int k, int64_t whole) const {
    int64_t at[4];
    for (int j = 3; j >= 0; --j) {
      at[j] = whole % od[j];
      whole /= od[j];
    }
    int64_t i = 0;
    for (int j = 0; j < 4; ++j) i = i * dims[k][j] + (dims[k][j] == 1 ? 0 : at[j]);
    return i;
  }
  int64_t operand_count(int k) const {
    return static_cast<int64_t>(dims[k][0]) * dims[k][1] * dims[k][2] * dims[k][3];
  }
  // Operand k's reference at element `whole` of the output.
  double ref_at(int k, int64_t whole) const {
    return scalar[k] ? scalar_ref[k] : element_at(ref[k], ref_type[k], operand_index(k, whole));
  }
  bool has_refs() const {
    return (scalar[0] || ref[0] != nullptr || input_ref[0]) &&
           (scalar[1] || ref[1] != nullptr || input_ref[1]);
  }
  // A comparison's operand that is a net input without a reference: the
  // chip read the framework's own values, so they are its reference.
  bool input_ref[2] = {false, false};
};

bool comparison_op(int op) {
  return op == BINARY_GT || op == BINARY_GE || op == BINARY_LT || op == BINARY_LE ||
         op == BINARY_EQ || op == BINARY_NE;
}

double binary_value(int op, double x, double y) {
  switch (op) {
    case BINARY_ADD:
      return x + y;
    case BINARY_SUB:
      return x - y;
    case BINARY_MUL:
      return x * y;
    case BINARY_MAX:
      return std::max(x, y);
    case BINARY_MIN:
      return std::min(x, y);
    case BINARY_DIV:
      return x / y;
    case BINARY_GT:
      return x > y;
    case BINARY_GE:
      return x >= y;
    case BINARY_LT:
      return x < y;
    case BINARY_LE:
      return x <= y;
    case BINARY_EQ:
      return x == y;
    default:
      return x != y;  // BINARY_NE
  }
}

}  // namespace

// A constant operand in the type, as the kernels convert it: half away from
// zero in a layer group, to even alone; false where the two differ (a tie,
// not modelled) or the value leaves the type's finite range.
bool narrow_constant(float v, DATA_TYPE_T type, double* out) {
  const float even = narrow_to(v, type);
  float away = 0.0f;
  if (v == 0.0f || v != v) {
    away = v;
  } else if (!narrow_half_away(std::fabs(v), type, &away)) {
    return false;
  }
  away = std::copysign(away, v);
  *out = even;
  return even == away && std::isfinite(even);
}

// Half the spacing of a type's subnormals: how far a tiny value moves when
// rounded to it (FP16's subnormals are 2^-24 apart; BF16 ones far below
// anything of a net's size).
double narrow_subnormal_rounding(DATA_TYPE_T t) {
  return t == DTYPE_FP16 ? std::ldexp(1.0, -25) : t == DTYPE_BFP16 ? std::ldexp(1.0, -126) : 0.0;
}

namespace {

// The rounding units of the output's type, FP32's, and the layer's ReLU.
void finish_narrow_binary(const GraphNode* layer, DATA_TYPE_T dtype, int op, narrow_binary* m) {
  m->op = op;
  m->relu = layer->param.if_relu != 0;
  m->relu_top = layer->param.relu_upper_limit;
  m->u32 = std::ldexp(1.0, -24);
  m->un = dtype == DTYPE_FP16    ? std::ldexp(1.0, -11)
          : dtype == DTYPE_BFP16 ? std::ldexp(1.0, -8)
                                 : m->u32;
  m->ok = true;
}

// A comparison's operands' deviations, for where their chip values are
// not at hand (the result written over an operand).
void comparison_deviations(NetGraph* graph, narrow_binary* m) {
  for (int k = 0; k < 2; ++k) {
    if (m->scalar[k] || m->constant[k] != nullptr) {
      m->dev_in[k] = 0;
      continue;
    }
    const input_dev d = input_dev_of(graph, m->in[k], 8);
    m->dev_in[k] = d.known ? d.dev : -1;
  }
}

// Whether `e` holds a net input's values, reshaped on the way (an axis
// added): the framework's own values, exactly, or rounded once to a 16-bit
// type (*rounded: that type; FP32 where exact).
bool moved_net_input(const GraphEdge* e, DATA_TYPE_T* rounded) {
  *rounded = DTYPE_FP32;
  for (int hops = 0; e != nullptr && hops < 8; ++hops) {
    const GraphNode* p = producer_of(e);
    if (p == nullptr) return !is_constant_input(e) && e->param.data_type == DTYPE_FP32;
    const bool reshape = p->is(QYNET_RESHAPE) || p->is(QYNET_EXPAND_DIM) ||
                         p->is(QYNET_SQUEEZE_DIM) || p->is(QYNET_FLATTEN);
    const bool narrowing = p->is(QYNET_DTYPE_CONVERT) && *rounded == DTYPE_FP32 &&
                           (e->param.data_type == DTYPE_FP16 ||
                            e->param.data_type == DTYPE_BFP16) &&
                           p->ins.size() == 1 && p->ins[0]->param.data_type == DTYPE_FP32;
    if ((!reshape && !narrowing) || p->ins.size() != 1 || p->outs.size() != 1 ||
        p->ins[0]->get_elem_num() != e->get_elem_num() ||
        (reshape && p->ins[0]->param.data_type != e->param.data_type))
      return false;
    if (narrowing) *rounded = e->param.data_type;
    e = p->ins[0];
  }
  return false;
}

// Whether two shapes differ by axes of extent 1 alone (the same elements in
// the same order).
bool same_but_ones(const int* a, int na, const int* b, int nb) {
  int i = 0, j = 0;
  for (;; ++i, ++j) {
    while (i < na && a[i] == 1) ++i;
    while (j < nb && b[j] == 1) ++j;
    if (i == na || j == nb) return i == na && j == nb;
    if (a[i] != b[j]) return false;
  }
}

// An FP32 tensor widened exactly from a 16-bit result.
bool widened_from_narrow(const GraphEdge* e) {
  const GraphNode* w = producer_of(e);
  return e->param.data_type == DTYPE_FP32 && w != nullptr && w->is(QYNET_DTYPE_CONVERT) &&
         w->ins.size() == 1 && mode_roundoff(w->ins[0]->param.data_type) > 0 &&
         w->ins[0]->get_elem_num() == e->get_elem_num();
}

// The output's shape in m->od and its operand `e`'s in m->dims[0], equal:
// 4-D, or 3-D (rank 5) with the depth folded into the rows as the chip's
// view of it holds it (m->volume). False for any other shape.
bool volume_or_4d_shape(NetGraph* graph, int tensor_id, const GraphEdge* e, narrow_binary* m) {
  int shape[8], own_shape[8];
  const int rank = graph->get_tensor_dim_dyn(tensor_id, shape, -1);
  if (rank == 5) {
    if (graph->get_tensor_dim_dyn(e->get_id(), own_shape, -1) != 5 ||
        !std::equal(shape, shape + 5, own_shape))
      return false;
    m->volume = true;
    m->od[0] = shape[0], m->od[1] = shape[1], m->od[2] = shape[2] * shape[3], m->od[3] = shape[4];
    std::copy(m->od, m->od + 4, m->dims[0]);
    return true;
  }
  return graph->get_tensor_dim_dyn(tensor_id, m->od, 4) == 4 &&
         graph->get_tensor_dim_dyn(e->get_id(), m->dims[0], 4) == 4 &&
         std::equal(m->od, m->od + 4, m->dims[0]);
}

// A 16-bit CONST_BINARY: the tensor operand of the output's shape and type,
// the constant as the kernel holds it (the left operand when inversed).
// Also an FP32 one of a widened 16-bit result (the modes leave a layer in
// FP32 whose constant the 16-bit type cannot hold): the plain FP32 rule has
// no term for its operand's rounding.
narrow_binary narrow_const_binary_of(NetGraph* graph, const GraphNode* layer, int tensor_id,
                                     DATA_TYPE_T dtype) {
  narrow_binary m;
  const const_binary_layer_param& cp = layer->param.layer_param_u.const_binary_param;
  const int op = cp.binary_op;
  if (layer->ins.size() != 1 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 ||
      // The float kernels take no scale or shift (a reciprocal leaves them 0).
      (!is_float_type(layer->ins[0]->param.data_type) &&
       (cp.bottom_scale[0] != 1 || cp.bottom_scale[1] != 1 || cp.rshift_num[0] != 0 ||
        cp.rshift_num[1] != 0)) ||
      (op != BINARY_ADD && op != BINARY_SUB && op != BINARY_MUL && op != BINARY_MAX &&
       op != BINARY_MIN && op != BINARY_DIV && !comparison_op(op)) ||
      (comparison_op(op) && (cp.inversed != 0 || layer->param.if_relu != 0)))
    return m;
  // FP16 sums, differences and extremes take the term of the kinds of unit
  // gain (inherited_term), as the element-wise ones do.
  if (dtype == DTYPE_FP16 && op != BINARY_MUL && !comparison_op(op)) return m;
  const GraphEdge* e = layer->ins[0];
  // Or of an FP32 result the modes kept (a written-out gelu's cube, whose
  // widened 16-bit input the FP32 rule has no term for either).
  DATA_TYPE_T kept_type = DTYPE_UNKNOWN;
  const bool in_mode = mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0;
  // A division by a number or of one (a reciprocal) exists in FP32 only.
  const bool fp32_only = op == BINARY_MUL || op == BINARY_DIV;
  const bool of_widened =
      dtype == DTYPE_FP32 &&
      (widened_from_narrow(e) || (in_mode && fp32_only && !is_constant_input(e) &&
                                  producer_of(e) != nullptr &&
                                  narrow_input_reference(e, &kept_type) != nullptr));
  if (op == BINARY_DIV && !of_widened) return m;
  // An FP32 comparison with a number: the number is the framework's own,
  // the tensor within its deviation of its reference.
  const bool fp32_compare = dtype == DTYPE_FP32 && comparison_op(op);
  if (e->param.data_type != dtype ||
      (!fp32_compare && ((mode_roundoff(dtype) <= 0 && !of_widened) ||
                         (dtype == DTYPE_FP32 && !of_widened))) ||
      is_constant_input(e) || !volume_or_4d_shape(graph, tensor_id, e, &m))
    return m;
  const int k = cp.inversed != 0 ? 1 : 0, c = 1 - k;
  std::copy(m.dims[0], m.dims[0] + 4, m.dims[k]);
  std::fill(m.dims[c], m.dims[c] + 4, 1);
  m.in[k] = e;
  m.type[k] = m.type[c] = dtype;
  m.ref[k] = narrow_input_reference(e, &m.ref_type[k]);
  const double u = mode_roundoff(m.ref_type[k]);
  m.u_in[k] = u / (1 - u);
  m.sub_in[k] = narrow_subnormal_rounding(m.ref_type[k]);
  m.scalar[c] = true;
  m.ref_type[c] = DTYPE_FP32;
  m.scalar_ref[c] = cp.b_value;
  m.scalar_chip[c] = cp.b_value;
  if (!of_widened && !fp32_compare && !narrow_constant(cp.b_value, dtype, &m.scalar_chip[c]))
    return m;
  if (fp32_compare && !m.has_refs()) return m;
  finish_narrow_binary(layer, dtype, op, &m);
  if (comparison_op(op)) comparison_deviations(graph, &m);
  // An FP32 division goes through the kernel's reciprocal: its kind's rule,
  // as for the tensor ones.
  if (op == BINARY_DIV) m.un = tensor_result_cmp_bound(graph, tensor_id, dtype).rtol;
  return m;
}

narrow_binary narrow_binary_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_binary m;
  // The layer modes leave a division in FP32 (its kernel has no 16-bit
  // form), and a product where the 16-bit type cannot hold it (a written-out
  // gelu's cube), reading widened 16-bit results: the plain FP32 rule has no
  // term for their rounding, so it is judged on the chip's operands too.
  const bool fp32 = dtype == DTYPE_FP32;
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16 && !fp32) return m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer != nullptr && layer->is(QYNET_CONST_BINARY))
    return narrow_const_binary_of(graph, layer, tensor_id, dtype);
  const bool bcast = layer != nullptr && layer->is(QYNET_BROADCAST_BINARY);
  // A 16-bit square is the product of its input with itself: the chip
  // widens it, multiplies exactly in FP32 and rounds once to the type.
  const bool square = !fp32 && layer != nullptr && layer->is(QYNET_ACTIVE) &&
                      layer->param.layer_param_u.active_param.active_type == ACTIVE_SQUARE &&
                      layer->ins.size() == 1;
  if (layer == nullptr || (!layer->is(QYNET_ELTWISE_BINARY) && !bcast && !square) ||
      layer->ins.size() != (square ? 1u : 2u) || layer->outs.size() != 1 ||
      layer->outs[0]->get_id() != tensor_id)
    return m;
  const eltwise_binary_layer_param& ep = bcast ? layer->param.layer_param_u.broadcast_binary_param
                                               : layer->param.layer_param_u.eltwise_binary_param;
  auto operand_edge = [&](int k) { return layer->ins[square ? 0 : k]; };
  const int op = square ? BINARY_MUL : ep.binary_op;
  // A comparison's answer is exact on the chip's operands in every type; it
  // may differ from the framework's only where its operands' deviations
  // reach across each other (narrow_binary_element).
  const bool compare = !square && comparison_op(op);
  // An operand marked as a coefficient is its constant input.
  if ((!square && ((ep.a_is_coeff != 0 && !is_constant_input(layer->ins[0])) ||
                   (ep.b_is_coeff != 0 && !is_constant_input(layer->ins[1])))) ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 ||
      (compare && layer->param.if_relu != 0) ||
      (!compare &&
       (fp32 ? op != BINARY_DIV && op != BINARY_MUL
             : op != BINARY_ADD && op != BINARY_SUB && op != BINARY_MUL && op != BINARY_MAX &&
                   op != BINARY_MIN)))
    return m;
  if (fp32 && !compare && !widened_from_narrow(layer->ins[0]) &&
      !widened_from_narrow(layer->ins[1]))
    return m;
  int shape[8];
  const int rank = graph->get_tensor_dim_dyn(tensor_id, shape, -1);
  // A 3-D result of two operands of its own shape: element i of each
  // operand is element i of the output, its depth folded into the rows.
  m.volume = rank == 5;
  const bool volume = m.volume;
  if (volume) {
    m.od[0] = shape[0], m.od[1] = shape[1], m.od[2] = shape[2] * shape[3], m.od[3] = shape[4];
  } else if (graph->get_tensor_dim_dyn(tensor_id, m.od, 4) != 4) {
    return m;
  }
  for (int k = 0; k < 2; ++k) {
    const GraphEdge* e = operand_edge(k);
    int* d = m.dims[k];
    if (is_constant_input(e) && is_constant_input(operand_edge(1 - k))) return m;
    // An operand of fewer dimensions lines up with the output's last ones,
    // as the kernel aligns it (a linear layer's bias [N] on rows [M, N]).
    int own_shape[8];
    const int own = graph->get_tensor_dim_dyn(e->get_id(), own_shape, -1);
    if (volume) {
      if (own != 5 || is_constant_input(e) || !std::equal(own_shape, own_shape + 5, shape))
        return m;
      std::copy(m.od, m.od + 4, d);
    } else if (own >= 0 && rank >= 0 && same_but_ones(own_shape, own, shape, rank)) {
      // The output's elements in the operand's order (an output's squeeze
      // the layer writes).
      std::copy(m.od, m.od + 4, d);
    } else if (own >= 0 && own < rank && rank <= 4) {
      std::fill(d, d + 4, 1);
      for (int j = 0; j < own; ++j) d[rank - own + j] = own_shape[j];
    } else if (graph->get_tensor_dim_dyn(e->get_id(), d, 4) != 4) {
      return m;
    }
    for (int j = 0; j < 4; ++j)
      if (d[j] != m.od[j] && !(bcast && d[j] == 1)) return m;
    m.in[k] = e;
    m.type[k] = e->param.data_type;
    const bool narrow_type = (m.type[k] == DTYPE_FP16 || m.type[k] == DTYPE_BFP16) &&
                             mode_roundoff(m.type[k]) > 0;
    if (compare ? m.type[k] != DTYPE_FP32 && !narrow_type
        : fp32  ? m.type[k] != DTYPE_FP32 || is_constant_input(e)
                : !narrow_type)
      return m;
    if (is_constant_input(e)) {
      // convnext's layer scale: the framework read the constant in single
      // precision, within u / (1 - u) of the chip's rounded value (and
      // half a subnormal step where that lies among the subnormals).
      DATA_TYPE_T ct;
      int64_t n;
      m.constant[k] = constant_values(graph, e, &ct, &n);
      const bool folded = e->param.reshape_elem_num > 0 && n == e->param.reshape_elem_num &&
                          n < m.operand_count(k) && std::equal(d, d + 4, m.od);
      if (m.constant[k] == nullptr || ct != m.type[k] || (n != m.operand_count(k) && !folded))
        return m;
      m.constant_held[k] = n;
      m.ref[k] = m.constant[k];
      m.ref_type[k] = ct;
    } else {
      m.ref[k] = narrow_input_reference(e, &m.ref_type[k]);
      DATA_TYPE_T rounded = DTYPE_FP32;
      m.input_ref[k] = compare && m.ref[k] == nullptr && moved_net_input(e, &rounded);
      // The framework's value within the rounding of the chip's.
      if (m.input_ref[k]) m.ref_type[k] = rounded;
    }
    const double u = mode_roundoff(m.ref_type[k]);
    m.u_in[k] = u / (1 - u);
    m.sub_in[k] = narrow_subnormal_rounding(m.ref_type[k]);
  }
  // FP16 sums, differences and extremes take the term of the kinds of unit
  // gain, a few FP16 units (inherited_term); products have none.
  if (dtype == DTYPE_FP16 && op != BINARY_MUL && !compare) return m;
  // Without the operands' references nothing bounds where the answer may
  // differ from the framework's: the exact rule.
  if (compare && !m.has_refs()) return m;
  finish_narrow_binary(layer, dtype, op, &m);
  if (compare) comparison_deviations(graph, &m);
  // The chip's FP32 division sequence within the relative part of its
  // kind's rule.
  if (fp32 && !compare) m.un = tensor_result_cmp_bound(graph, tensor_id, dtype).rtol;
  return m;
}

// Element `whole` of the result from the chip's operands a, b: the result's
// reference `ref` (as compared) and `own_ref` (the framework's); `ref_err`
// null when the operands have no references. False when not finite.
bool narrow_binary_element(const narrow_binary& m, double a, double b, int64_t whole,
                           const void* ref, const void* own_ref, DATA_TYPE_T dtype, float* exp,
                           double* err, double* ref_err) {
  const double ref_v = element_at(ref, dtype, whole);
  const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, whole));
  auto apply = [&](double x, double y) {
    double r = binary_value(m.op, x, y);
    if (m.relu) r = m.relu_top > 0 ? std::min(std::max(r, 0.0), m.relu_top) : std::max(r, 0.0);
    return r;
  };
  const double y = apply(a, b);
  // An infinite operand (a mask's FP32 minimum narrowed to the type) gives
  // that infinity on the chip and in the reference rounded to the type; it
  // matches only itself, and the other elements keep their own bounds.
  if (std::isinf(y) && m.op != BINARY_DIV && !comparison_op(m.op)) {
    *exp = static_cast<float>(y);
    *err = 0;
    if (ref_err != nullptr) *ref_err = 0;
    return true;
  }
  const double floor_abs =
      2 * std::ldexp(1.0, -126) + (m.un == std::ldexp(1.0, -11) ? std::ldexp(1.0, -25) : 0.0);
  const double acc = m.u32 * std::fabs(y) * (1 + 1e-6) + floor_abs;
  *exp = static_cast<float>(y + spoil);
  *err = acc + m.un * (std::fabs(y) + acc) + m.u32 * std::fabs(y + spoil);
  // Each operand's deviation moves a sum, a difference, a maximum or a
  // minimum (and its ReLU) by at most itself, a product a b by
  // |a| |b - b_ref| + |b_ref| |a - a_ref|; the operands' references are the
  // framework's values rounded to their types (or its FP32 values), its
  // FP32 result has one rounding, and the reference may be rounded to the
  // result's type.
  if (ref_err != nullptr) {
    const double ar = m.input_ref[0] ? a : m.ref_at(0, whole);
    const double br = m.input_ref[1] ? b : m.ref_at(1, whole);
    // The framework's operands: within ea, eb of their references.
    const double ea = m.u_in[0] * std::fabs(ar) + m.sub_in[0];
    const double eb = m.u_in[1] * std::fabs(br) + m.sub_in[1];
    if (m.op == BINARY_DIV) {
      // a / b - A / B = (a - A) / b + A (B - b) / (b B), the framework's A
      // and B within ea, eb of their references; a divisor interval that
      // reaches 0 bounds nothing (the kind's rule then).
      const double mb = std::fabs(br) - eb;
      if (!(mb > 0) || b == 0) return false;
      const double moved = (std::fabs(a - ar) + ea) / std::fabs(b) +
                           (std::fabs(ar) + ea) * (std::fabs(b - br) + eb) / (std::fabs(b) * mb);
      *ref_err = moved + m.un * std::fabs(ref_v) + floor_abs + m.u32 * std::fabs(y + spoil);
      return std::isfinite(*exp) && std::isfinite(*ref_err);
    }
    if (comparison_op(m.op)) {
      // A comparison flips where the chip's operands and the framework's
      // lie on two sides of (or at) the threshold: either answer is right
      // there; elsewhere they agree exactly.
      const double lo = std::min(a - b, ar - br) - ea - eb, hi = std::max(a - b, ar - br) + ea + eb;
      *ref_err = lo <= 0 && hi >= 0 ? 1.0 : 0.0;
      return std::isfinite(*exp);
    }
    const double inputs =
        m.op == BINARY_MUL ? std::fabs(a) * std::fabs(b - br) + std::fabs(br) * std::fabs(a - ar) +
                                 ea * (std::fabs(br) + eb) + std::fabs(ar) * eb +
                                 m.u32 * (1 + 1e-6) * (std::fabs(ar) + ea) * (std::fabs(br) + eb)
                           : std::fabs(a - ar) + std::fabs(b - br) + ea + eb +
                                 m.u32 * (std::fabs(ar) + std::fabs(br));
    *ref_err =
        inputs + m.un / (1 - m.un) * std::fabs(ref_v) + floor_abs + m.u32 * std::fabs(y + spoil);
  }
  return std::isfinite(*exp);
}

// Element `whole` of a comparison whose chip operands are not at hand: the
// reference, whose answer may flip only where the operands' intervals (each
// reference within its deviation and its rounding) overlap, and never at an
// element a test spoil moved. False where a deviation is unknown.
bool comparison_by_deviation(const narrow_binary& m, int64_t whole, const void* ref,
                             const void* own_ref, DATA_TYPE_T dtype, float* exp, double* err,
                             double* ref_err) {
  if (m.dev_in[0] < 0 || m.dev_in[1] < 0 || !m.has_refs() || m.input_ref[0] || m.input_ref[1])
    return false;
  const double ref_v = element_at(ref, dtype, whole);
  const double ar = m.ref_at(0, whole), br = m.ref_at(1, whole);
  const double ea = m.dev_in[0] + m.u_in[0] * std::fabs(ar) + m.sub_in[0];
  const double eb = m.dev_in[1] + m.u_in[1] * std::fabs(br) + m.sub_in[1];
  const bool overlap = std::fabs(ar - br) <= ea + eb;
  *exp = static_cast<float>(ref_v);
  *err = overlap && spoil_between(ref_v, element_at(own_ref, dtype, whole)) == 0 ? 1.0 : 0.0;
  if (ref_err != nullptr) *ref_err = 0;
  return std::isfinite(*exp);
}

narrow_expectation narrow_binary_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, DATA_TYPE_T dtype,
                                               int64_t all) {
  const narrow_binary m = narrow_binary_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  auto operand = [&](int k) {
    if (m.scalar[k]) return std::vector<double>(1, m.scalar_chip[k]);
    if (m.constant[k] == nullptr)
      return global_input_values(graph, m.in[k], tensor_id, m.operand_count(k));
    std::vector<double> v(static_cast<size_t>(m.constant_held[k]));
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = element_at(m.constant[k], m.type[k], static_cast<int64_t>(i));
    return v;
  };
  // A folded constant holds the first of its elements only: the result is
  // judged where every element read is held.
  for (int k = 0; k < 2; ++k)
    if (m.constant[k] != nullptr && m.constant_held[k] < m.operand_count(k) &&
        m.constant_held[k] < all)
      return {};
  const std::vector<double> a = operand(0);
  const std::vector<double> b = operand(1);
  const bool has_ref = m.has_refs();
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (has_ref) e.ref_err.resize(static_cast<size_t>(all));
  if (a.empty() || b.empty()) {
    if (!comparison_op(m.op)) return {};
    for (int64_t i = 0; i < all; ++i)
      if (!comparison_by_deviation(m, i, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                                   has_ref ? &e.ref_err[i] : nullptr))
        return {};
    return e;
  }
  for (int64_t i = 0; i < all; ++i)
    if (!narrow_binary_element(m, a[m.operand_index(0, i)], b[m.operand_index(1, i)], i, ref,
                               own_ref, dtype, &e.exp[i], &e.err[i],
                               has_ref ? &e.ref_err[i] : nullptr))
      return {};
  return e;
}

// The same for a 16-bit element-wise binary layer's output slice: both
// operands' slices, still where the kernel read them, cover it.
narrow_expectation local_narrow_binary(NetGraph* graph, int tensor_id, const void* ref,
                                       const void* own_ref, NetTimeStep* ts, int ts_idx,
                                       group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_binary m = narrow_binary_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || ts->get_st_by_localconcatway_flag(tensor_id)) return {};
  local_read x[2];
  // A comparison whose operand slices are gone is judged by their deviations.
  bool by_deviation = false;
  for (int k = 0; k < 2; ++k)
    if (m.constant[k] == nullptr && !m.scalar[k] &&
        !local_operand_slice(graph, tensor_id, m.in[k]->get_id(), ts, ts_idx, group_type, s, &x[k],
                             m.volume ? nullptr : m.dims[k])) {
      if (!comparison_op(m.op)) return {};
      by_deviation = true;
    }
  // A view rounded up past the tensor's elements (E > 0) holds them as a
  // prefix of the slice: judged there only with operands of its shape,
  // each element read in place, none past E.
  const int64_t E = graph->get_tensor_param(tensor_id).reshape_elem_num;
  for (int q = 0; q < 2 && E > 0; ++q)
    if (!m.scalar[q] &&
        (!std::equal(m.od, m.od + 4, m.dims[q]) ||
         (m.constant[q] != nullptr ? m.constant_held[q] : m.in[q]->get_elem_num()) < E))
      return {};
  const bool has_ref = m.has_refs();
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (has_ref) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  // A 3-D result's operands are of its shape (narrow_binary_of): depth
  // plane l of each is read where the output's is.
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
    for (int n = 0; n < s.n_slice; ++n) {
      const int64_t o0 = out.at(n, l);
      for (int64_t k = 0; k < out.item; ++k) {
        const int64_t c = k / plane, h = s.h_idx + k / ws % hs, w = s.w_idx + k % ws;
        const int64_t whole = whole_index(s, n, l, k);
        if (E > 0 && whole >= E) continue;
        if (by_deviation) {
          const size_t i = static_cast<size_t>(o0 + k);
          if (!comparison_by_deviation(m, whole, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                                       has_ref ? &e.ref_err[i] : nullptr))
            return {};
          continue;
        }
        double v[2];
        for (int q = 0; q < 2; ++q) {
          if (m.scalar[q]) {
            v[q] = m.scalar_chip[q];
            continue;
          }
          if (m.constant[q] != nullptr) {
            v[q] = element_at(m.constant[q], m.type[q], m.operand_index(q, whole));
            continue;
          }
          const local_slice& t = x[q].s;
          // A broadcast operand's axis of extent 1 is read at its one
          // position. An operand of the output's shape (a 3-D one always) is
          // read where the output's element is: the slice's axes are the
          // chip's view of the tensor, which need not be `od` (a 3-D
          // result's depth folded into its rows, a last axis of 1 dropped).
          const int* d = m.dims[q];
          const bool in_place = m.volume || std::equal(d, d + 4, m.od);
          const int64_t qn = !in_place && d[0] == 1 ? 0 : s.n_idx + n,
                        qc = !in_place && d[1] == 1 ? 0 : c, qh = !in_place && d[2] == 1 ? 0 : h,
                        qw = !in_place && d[3] == 1 ? 0 : w;
          const int64_t xi = x[q].at(static_cast<int>(qn - t.n_idx), l) +
                             (qc * t.h_slice + (qh - t.h_idx)) * t.w_slice + (qw - t.w_idx);
          v[q] = element_at(x[q].host.data(), m.type[q], xi);
        }
        const size_t i = static_cast<size_t>(o0 + k);
        if (!narrow_binary_element(m, v[0], v[1], whole, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                                   has_ref ? &e.ref_err[i] : nullptr))
          return {};
      }
    }
  return e;
}

}  // namespace

narrow_expectation expect_binary(const expect_ask& a) {
  return on_chip_input(a, local_narrow_binary, narrow_binary_on_chip_input);
}

}  // namespace qycompiler
