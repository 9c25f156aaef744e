// Rules that simplify element-wise arithmetic with constants: folding of
// constant operands, division by coefficients, the cheapest binary layer
// kind, chains of constant operations and weighted sums.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Works on a copy, so the layer's own operand order stays as it is. std::unique drops just
// neighbouring duplicates, hence the sort first: operands c, d, c give two entries. The caller
// detaches inputs one by one and must not meet the same tensor twice.
std::vector<GraphEdge*> unique_inputs(const GraphNode* layer) {
  std::vector<GraphEdge*> ins = layer->ins;
  std::sort(ins.begin(), ins.end(), IdCompare<GraphEdge>());
  ins.erase(std::unique(ins.begin(), ins.end()), ins.end());
  return ins;
}

// The layer reads a new coefficient named after its output that holds a
// copy of the output's description (and values).
GraphEdge* add_output_copy_coeff(Graph* graph, GraphNode* layer) {
  // The type is changed on a copy of the description, so the output tensor itself keeps its own
  // type.
  tensor_param p = layer->outs[0]->param;
  p.tensor_type = QYNET_COEFF;
  return graph->add_tensor(layer->outs[0]->name + "_coeff_in", p);
}

bool is_add_sub(int op) { return op == BINARY_ADD || op == BINARY_SUB; }
bool is_max_min(int op) { return op == BINARY_MAX || op == BINARY_MIN; }

// One extent per axis below 4 except axis 1, which matches `channels`.
bool is_channel_vector(const GraphEdge* t, int channels) {
  const tensor_param& p = t->param;
  return p.dims == 4 && p.shape[0] == 1 && p.shape[1] == channels && p.shape[2] == 1 &&
         p.shape[3] == 1;
}

// Null unless the layer has exactly one output with exactly one reader. The rules that fuse a
// layer with its successor depend on this: no other layer then sees the intermediate value that
// changes or disappears.
GraphNode* single_reader(const GraphNode* layer) {
  if (layer->outs.size() != 1 || layer->outs[0]->outs.size() != 1) return nullptr;
  return layer->outs[0]->outs[0];
}

// Turns x / c into x * (1 / c) by inverting the constant's values in place: a divisor of 4 becomes
// a factor of 0.25. Anything but an FP32 coefficient with host values is left as a division.
bool div_coeff(Graph* graph, GraphNode* layer, layer_type type) {
  if (!layer->is(type) || layer->ins.size() < 2) return false;
  eltwise_binary_layer_param& p = layer->param.layer_param_u.eltwise_binary_param;
  if (p.binary_op != BINARY_DIV) return false;
  GraphEdge* c = layer->ins[1];
  // The last test covers x / x on one tensor: inverting the divisor would invert the dividend as
  // well.
  if (!c->is_coeff() || !c->is(DTYPE_FP32) || !c->has_host_data() || c == layer->ins[0])
    return false;
  p.binary_op = BINARY_MUL;
  // Must come before the write below: other readers of c still need the values that are not
  // inverted, so they keep the old tensor and this layer gets a clone.
  c = own_coeff(graph, c, layer);
  const int n = c->get_elem_num();
  float* v = fold_values(c, n);
  for (int i = 0; i < n; ++i) v[i] = 1.0f / v[i];
  return true;
}

// The one value of a one-element constant as float; false when the data
// type has no defined scalar here or the values are missing.
bool scalar_of(const GraphEdge* k, float& value) {
  // The size test comes before either read of element 0. The type is then checked on the tensor
  // and on its buffer, because the buffer's type decides how the bytes may be read.
  const HostMem& m = k->param.host_mem;
  if (m.mem_size() < 4) return false;
  if (k->is(DTYPE_INT32) && m.data_type() == DTYPE_INT32) {
    // The constant layer holds its operand as a float: an integer a float
    // does not hold exactly (past 2^24) stays a tensor operand.
    const int32_t whole = m.int_data()[0];
    value = static_cast<float>(whole);
    // A double holds any 32-bit integer exactly, so this compares without further rounding.
    // 16777216 passes; 16777217 rounds to 16777216 as a float and is refused.
    return static_cast<double>(value) == static_cast<double>(whole);
  }
  if (k->is(DTYPE_FP32) && m.data_type() == DTYPE_FP32) {
    value = m.float_data()[0];
    return true;
  }
  return false;
}

// Multiply-by-B, add-bias, shift chain of 8-bit scales: one integer SCALE.
bool broadcast_to_int_scale(Graph* graph, GraphNode* layer) {
  // Matches layer (MUL) -> next1_layer (ADD) -> next2_layer (shift) and keeps `layer` as the
  // merged SCALE. The tests, including the narrowing of the shifts into a side buffer, finish
  // before the first write, so a false return leaves the graph as it was.
  GraphEdge* a = layer->ins[0];
  GraphEdge* b = layer->ins[1];
  GraphNode* next1_layer = single_reader(layer);
  if (next1_layer == nullptr || !next1_layer->is(QYNET_BROADCAST_BINARY) ||
      next1_layer->ins.size() != 2)
    return false;
  GraphNode* next2_layer = single_reader(next1_layer);
  if (next2_layer == nullptr || !next2_layer->is(QYNET_ARITH_SHIFT) || next2_layer->ins.size() != 2)
    return false;
  if (layer->param.layer_param_u.broadcast_binary_param.binary_op != BINARY_MUL ||
      next1_layer->param.layer_param_u.broadcast_binary_param.binary_op != BINARY_ADD)
    return false;
  GraphEdge* bias = next1_layer->ins[1];
  GraphEdge* shift = next2_layer->ins[1];
  // The constants are taken from the second operand. If the running value sits there instead, the
  // tensor picked up would be an intermediate result and not a bias or shift.
  if (bias == layer->outs[0] || shift == next1_layer->outs[0]) return false;
  if (a->param.dims != 4) return false;
  const int channels = a->param.shape[1];
  // The scale works along axis 1, so its three operands must have the shape {1, C, 1, 1}, where C
  // is the channel count of a.
  for (const GraphEdge* t : {b, bias, shift}) {
    if (!is_channel_vector(t, channels)) return false;
  }
  const int n = shift->get_elem_num();
  // The shifts in their own type (a 32-bit constant read as 16-bit pairs
  // gave every other channel a shift of 0).
  const DATA_TYPE_T shift_t = shift->get_data_type();
  const int shift_len = shift_t == DTYPE_INT8 || shift_t == DTYPE_UINT8     ? 1
                        : shift_t == DTYPE_INT16 || shift_t == DTYPE_UINT16 ? 2
                        : shift_t == DTYPE_INT32 || shift_t == DTYPE_UINT32 ? 4
                                                                            : 0;
  // The buffer is read through raw pointers below, so it must hold n elements of the shift's own
  // width. For 16 channels of INT32 that is 64 bytes. A width of 0 marks a type with no integer
  // reading here.
  if (shift_len == 0 || shift->param.host_mem.mem_size() < static_cast<uint64_t>(n) * shift_len)
    return false;
  // The 8-bit scale reads 16-bit biases and 8-bit shifts: a wider bias, or
  // a shift its byte does not hold, stays the chain that computes it.
  if (!is_int16(bias->get_data_type())) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(shift->param.host_mem.data());
  // Filled apart from the tensor, so a value refused halfway through the loop leaves the original
  // shifts intact.
  std::vector<int8_t> narrowed(n);
  for (int i = 0; i < n; ++i) {
    int64_t v = 0;
    switch (shift_t) {
      case DTYPE_INT8:
        v = reinterpret_cast<const int8_t*>(bytes)[i];
        break;
      case DTYPE_UINT8:
        v = bytes[i];
        break;
      case DTYPE_INT16:
        v = reinterpret_cast<const int16_t*>(bytes)[i];
        break;
      case DTYPE_UINT16:
        v = reinterpret_cast<const uint16_t*>(bytes)[i];
        break;
      case DTYPE_INT32:
        v = reinterpret_cast<const int32_t*>(bytes)[i];
        break;
      default:
        v = reinterpret_cast<const uint32_t*>(bytes)[i];
        break;
    }
    // An unsigned source can exceed the signed byte: a UINT8 shift of 200 ends the rewrite, while
    // 127 passes.
    if (v < INT8_MIN || v > INT8_MAX) return false;
    narrowed[i] = static_cast<int8_t>(v);
  }

  // Read now because next2_layer is deleted at the end of the rewrite.
  const int shift_type = next2_layer->param.layer_param_u.arith_shift_param.shift_type;
  layer->param.layer_type = QYNET_SCALE;
  layer->param.result_add = 0;
  layer->param.inplace_flag = 0;
  // The parameter blocks share one union. Without the clearing, bytes of the old binary parameters
  // would be read as fields of the scale.
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  scale_layer_param& s = layer->param.layer_param_u.scale_param;
  s.shape_axis = 1;
  s.shape_axis_num = 1;
  s.scale_dtype = b->get_data_type();
  s.bias_dtype = bias->get_data_type();
  s.third_dtype = shift_type == 2 ? 1 : 9;
  s.caller_value = 10;
  // Both constants leave the chain before its layers are deleted and become inputs of the merged
  // layer, since removing a layer this way takes its inputs with it.
  next1_layer->remove_input(bias);
  next2_layer->remove_input(shift);
  layer->add_input(bias, -1);
  layer->add_input(shift, -1);
  // Buffer and tensor type change together: two INT32 shifts, 7 and 9, shrink from eight bytes to
  // two, and a reader still assuming INT32 would run past the end.
  shift->param.host_mem.free();
  shift->param.host_mem.raw_assign(narrowed.data(), n, DTYPE_INT8);
  shift->set_data_type(DTYPE_INT8);
  QY_ASSERT(graph->delete_layer_with_ins(next2_layer));
  QY_ASSERT(graph->delete_layer_with_ins(next1_layer));
  return true;
}

// x op k with a one-element constant k (or k op x) becomes CONST_BINARY.
// Returns 1 on the rewrite, 0 for "false", -1 to go on with the next forms.
int broadcast_to_const_binary(Graph* graph, GraphNode* layer) {
  GraphEdge* a = layer->ins[0];
  GraphEdge* b = layer->ins[1];
  // Zero-dimensional or {1, 1, 1} shapes both count as long as they hold one element, because the
  // test is on the element count and not on the rank.
  const bool a_one = a->is_const() && a->get_elem_num() == 1;
  const bool b_one = b->is_const() && b->get_elem_num() == 1;
  if (!(a->is(DTYPE_FP32) || a->is(DTYPE_INT32)) || !(a_one || b_one)) return -1;
  // Both constant and not folded: nothing this rule can do.
  if (a->is_const() && b->is_const()) return 0;
  // A copy, not a reference: the union is cleared below before these fields are written back in
  // their new places.
  const eltwise_binary_layer_param old = layer->param.layer_param_u.broadcast_binary_param;
  if (old.binary_op == BINARY_FLOOR_MOD || old.binary_op == BINARY_FLOOR_DIV) return 0;
  // Just one operand is constant at this point, so k is the one-element constant and x the
  // computed tensor.
  GraphEdge* k = a_one ? a : b;
  GraphEdge* x = a_one ? b : a;
  // A constant of higher rank raises the rank of the result: x of shape {5} with k of shape {1, 1}
  // broadcasts to {1, 5}. A layer with x as its single input would lose that, so the other forms
  // are tried.
  if (x->param.dims < k->param.dims) return -1;
  float value = 0;
  // The value is fetched before k is detached, because the release below may end the tensor's
  // life.
  if (!scalar_of(k, value)) return 0;
  layer->remove_input(k);
  release_if_unused(graph, k);
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  const_binary_layer_param& c = layer->param.layer_param_u.const_binary_param;
  c.b_value = value;
  c.binary_op = old.binary_op;
  // Keeps the operand order, which matters for SUB and DIV: 3 - x is stored as SUB with b_value 3
  // and inversed 1, x - 3 with inversed 0.
  c.inversed = a_one ? 1 : 0;
  std::copy(old.bottom_scale, old.bottom_scale + 2, c.bottom_scale);
  std::copy(old.rshift_num, old.rshift_num + 2, c.rshift_num);
  layer->param.layer_type = QYNET_CONST_BINARY;
  return 1;
}

// The constant operand of a broadcast binary becomes a producer-less
// coefficient neuron the layer reads directly.
bool read_const_directly(Graph* graph, GraphNode* layer, int i) {
  // Applies when the operand comes from a constant-holding layer. The replacement has no producer,
  // so the same operand does not match on a later call and the rule cannot repeat itself.
  GraphEdge* t = layer->ins[i];
  if (t->in == nullptr || !(t->in->is(QYNET_COEFF2NEURON) || t->in->is(QYNET_SHAPE_CONST)))
    return false;
  tensor_param p = t->param;
  p.tensor_type = QYNET_COEFF_NEURON;
  GraphEdge* direct = graph->add_tensor(t->name + "@broadcast_binary", p);
  // Just this layer switches over; t and its producer remain for other readers.
  layer->replace_input(t, direct);
  eltwise_binary_layer_param& e = layer->param.layer_param_u.broadcast_binary_param;
  (i == 0 ? e.a_is_coeff : e.b_is_coeff) = 1;
  return true;
}

// An affine map s * x + c with s = +1 or -1.
struct Affine {
  // Sign of x; affine_of yields nothing but +1 and -1, and products of those stay in that set.
  float s;
  float c;
};

// Meant for ADD and SUB: any operation other than SUB is treated as an addition. x - 5 gives {1,
// -5} and 5 - x gives {-1, 5}.
Affine affine_of(const const_binary_layer_param& p) {
  if (p.binary_op == BINARY_SUB) return p.inversed ? Affine{-1, p.b_value} : Affine{1, -p.b_value};
  return {1, p.b_value};  // an inversed ADD commutes
}

// Integer input: the multiplier moves into the next constant operation.
bool const_binary_int(Graph* graph, GraphNode* layer) {
  const const_binary_layer_param& p = layer->param.layer_param_u.const_binary_param;
  GraphNode* next = single_reader(layer);
  // The layer may go only if it does nothing but multiply: a ReLU or a mulshift of its own would
  // be lost, and a second reader would miss the multiplier that moves into `next`.
  if (p.binary_op != BINARY_MUL || next == nullptr || layer->param.if_relu ||
      layer->param.if_mulshift || !is_int16(layer->outs[0]->get_data_type()) ||
      !next->is(QYNET_CONST_BINARY) || layer->ins.size() != 1)
    return false;
  // A multiplier outside the int range has no integer scale.
  if (!(std::fabs(p.b_value) < 2147483648.0f)) return false;
  // The cast drops the fraction. A multiplier of exactly 1 hands on the integer scale this layer
  // already carries. p refers into the layer, so this has to precede the deletion.
  next->param.layer_param_u.const_binary_param.bottom_scale[0] =
      p.b_value == 1.0f ? p.bottom_scale[0] : static_cast<int32_t>(p.b_value);
  QY_ASSERT(graph->delete_layer_with_outs(layer));
  return true;
}

// After a true result the layer is gone, along with references into its parameters. Callers
// therefore copy what they still need beforehand.
bool remove_const_binary(Graph* graph, GraphNode* layer) {
  return can_delete_with_ins(layer) && graph->delete_layer_with_ins(layer);
}

bool const_binary_chain(Graph* graph, GraphNode* layer) {
  const_binary_layer_param& p = layer->param.layer_param_u.const_binary_param;
  GraphEdge* in = layer->ins[0];
  // op and b are copied because p refers into the layer, and several branches use the values after
  // removing it.
  const int op = p.binary_op;
  const float b = p.b_value;
  if (in->outs.size() > 1) return false;
  GraphNode* prev = in->in;
  // The folds below rewrite prev's result, which is permissible just while this layer is its sole
  // reader.
  if (prev == nullptr || prev->outs.size() != 1 || prev->outs[0]->outs.size() != 1) return false;
  // x * 1, x + 0 and x - 0 change nothing. 0 - x is a negation, so an inversed SUB does not
  // qualify.
  const bool identity = (op == BINARY_MUL && b == 1.0f) ||
                        ((op == BINARY_ADD || (op == BINARY_SUB && !p.inversed)) && b == 0.0f);
  // An identity with a ReLU attached still clips its input and has to stay.
  if (identity && layer->param.if_relu != 1) return remove_const_binary(graph, layer);
  // A ReLU in between blocks the algebra: for y = -2 and b = -3, relu(y) * b is 0 but relu(y * b)
  // is 6.
  if (prev->ins.empty() || !prev->ins[0]->is(DTYPE_FP32) || prev->param.if_relu) return false;
  const bool prev_const = prev->ins.size() == 1 || prev->ins[1]->is_const();

  // (x * w + t) * b equals x * (w * b) + t * b, so the factor goes into both weight and bias: w =
  // 2, t = 3, b = 4 become 8 and 12.
  if (op == BINARY_MUL && prev->is(QYNET_SCALE) && prev_const && prev->ins.size() >= 2) {
    // Both coefficients are checked before anything is changed; a failure on the second one after
    // scaling the first would leave a wrong net.
    for (size_t i = 1; i < std::min<size_t>(prev->ins.size(), 3); ++i) {
      if (!prev->ins[i]->is(DTYPE_FP32) || !prev->ins[i]->has_host_data()) return false;
    }
    // Removal comes before the scaling, so if it is refused the coefficients are still untouched
    // and the factor is not applied twice.
    if (!remove_const_binary(graph, layer)) return false;
    for (size_t i = 1; i < std::min<size_t>(prev->ins.size(), 3); ++i) {
      GraphEdge* t = own_coeff(graph, prev->ins[i], prev);
      const int n = t->get_elem_num();
      float* v = fold_values(t, n);
      for (int j = 0; j < n; ++j) v[j] *= b;
    }
    return true;
  }
  // b - (x + t) flips the sign of x, which a bias cannot express, so the inversed SUB is excluded.
  if (prev->is(QYNET_BIASADD) && (op == BINARY_ADD || (op == BINARY_SUB && !p.inversed))) {
    if (prev->ins.size() < 2 || !prev->ins[1]->is(DTYPE_FP32) || !prev->ins[1]->has_host_data())
      return false;
    if (!remove_const_binary(graph, layer)) return false;
    GraphEdge* t = own_coeff(graph, prev->ins[1], prev);
    const int n = t->get_elem_num();
    float* v = fold_values(t, n);
    // A bias of 5 followed by x - 2 becomes 3.
    for (int j = 0; j < n; ++j) v[j] += op == BINARY_SUB ? -b : b;
    return true;
  }

  GraphNode* next = single_reader(layer);
  if (op == BINARY_MUL && prev->is(QYNET_CONST_BINARY)) {
    const_binary_layer_param& pp = prev->param.layer_param_u.const_binary_param;
    const int pop = pp.binary_op;
    const float c = pp.b_value;
    if (pop == BINARY_MUL) {
      pp.b_value = c * b;
      return remove_const_binary(graph, layer);
    }
    if (!is_add_sub(pop)) return false;
    if (next != nullptr && (next->is(QYNET_BIASADD) || next->is(QYNET_CONST_BINARY))) {
      // The addition is moved down only when the next layer is itself an addition or subtraction
      // that can absorb it. A ReLU on this layer would otherwise end up applied at another point
      // of the chain.
      if ((next->is(QYNET_CONST_BINARY) &&
           !is_add_sub(next->param.layer_param_u.const_binary_param.binary_op)) ||
          layer->param.if_relu)
        return false;
      // (x op c) * b = (x * b) op (b * c): the addition moves down to
      // merge with the next layer.
      const int pinv = pp.inversed;
      pp.binary_op = BINARY_MUL;
      pp.b_value = b;
      p.inversed = pinv;
      p.binary_op = pop;
      p.b_value = b * c;
      // prev now outputs x * b instead of x op c, so its intermediate values no longer correspond
      // to those before the rewrite.
      graph->set_layer_compare_ignored(prev);
      graph->set_layer_compare_ignored(layer);
      return true;
    }
  }
  // The mirror case, an addition between two multiplications. Swapping it with the second one
  // brings both factors together, where the MUL branches above can merge them.
  if (is_add_sub(op) && next != nullptr && next->is(QYNET_CONST_BINARY) &&
      (prev->is(QYNET_CONST_BINARY) || prev->is(QYNET_SCALE))) {
    const_binary_layer_param& np = next->param.layer_param_u.const_binary_param;
    if ((prev->is(QYNET_CONST_BINARY) &&
         prev->param.layer_param_u.const_binary_param.binary_op != BINARY_MUL) ||
        np.binary_op != BINARY_MUL || layer->param.if_relu)
      return false;
    // (x op b) * k = (x * k) op (b * k), signs kept for an inversed SUB.
    const float k = np.b_value;
    // For (5 - x) * 3, s is -1: this layer becomes x * -3 and the next one y - (-15), which is 15
    // - 3x. With the sign carried by the two constants, the next layer needs no inversed form.
    const float s = (op == BINARY_SUB && p.inversed) ? -1.0f : 1.0f;
    p.binary_op = BINARY_MUL;
    p.b_value = s * k;
    np.binary_op = op;
    np.b_value = s * (b * k);
    np.inversed = 0;
    graph->set_layer_compare_ignored(layer);
    graph->set_layer_compare_ignored(next);
    return true;
  }
  if (!prev->is(QYNET_CONST_BINARY)) return false;
  const_binary_layer_param& pp = prev->param.layer_param_u.const_binary_param;
  const int pop = pp.binary_op;
  const float f = pp.b_value;
  if (is_add_sub(op) && is_add_sub(pop)) {
    // Compose the two affine maps: L(P(x)) = sl * (sp * x + cp) + cl.
    const Affine ap = affine_of(pp), al = affine_of(p);
    // For x - 3 followed by 10 - y, s is -1 and c is -1 * -3 + 10 = 13, giving 13 - x.
    const float s = al.s * ap.s;
    const float c = al.s * ap.c + al.c;
    if (s < 0) {
      pp.binary_op = BINARY_SUB;
      pp.inversed = 1;
      pp.b_value = c;
    } else if (pop == BINARY_SUB) {
      // prev keeps SUB as its operation, so the constant is stored negated. 10 - x followed by 4 -
      // y gives s = 1 and c = -6, stored as x - 6.
      pp.inversed = 0;
      pp.b_value = -c;
    } else {
      pp.inversed = 0;
      pp.b_value = c;
    }
    return remove_const_binary(graph, layer);
  }
  if (!is_max_min(op) || !is_max_min(pop)) return false;
  if (op == pop) {
    // Here prev goes and this layer stays, the reverse of the merges above. f was copied earlier,
    // because pp refers into prev.
    if (prev->ins.size() != 1 || !graph->delete_layer_with_outs(prev)) return false;
    p.b_value = op == BINARY_MAX ? std::max(f, b) : std::min(f, b);
    return true;
  }
  // max(min(x, f), b) has f as its upper bound, min(max(x, f), b) has b. So min(max(x, 0), 6)
  // gives upper 6 and lower 0, a ReLU limited at 6.
  const float upper = op == BINARY_MAX ? f : b;
  const float lower = op == BINARY_MAX ? b : f;
  // Crossed bounds (hardtanh with min above max) are a valid net whose
  // result is the last bound everywhere: the two layers stay as they are.
  if (!(upper >= lower)) return false;
  // An upper limit of 0 means "no clip" to a ReLU, not a clip at 0.
  if (lower != 0.0f || upper == 0.0f) return false;
  if (prev->ins.size() != 1 || !graph->delete_layer_with_outs(prev)) return false;
  layer->param.layer_type = QYNET_RELU;
  layer->param.relu_upper_limit = upper;
  layer->param.result_add = 0;
  return true;
}

}  // namespace

// Replaces whatever buffer the tensor had by an FP32 one of its element count. If the allocation
// yields no memory, nothing is written.
void _set_all_zero(GraphEdge* t) {
  HostMem& m = t->param.host_mem;
  m.free();
  m.alloc(t->get_elem_num(), DTYPE_FP32);
  if (m.data() != nullptr) std::memset(m.data(), 0, m.mem_size());
}

bool qy_filter_const_compute(Graph* graph, GraphNode* layer) {
  // A layer without inputs is not treated as constant, although "no input fails the test" would
  // hold for it.
  const std::vector<GraphEdge*> ins = unique_inputs(layer);
  if (ins.empty()) return false;
  for (const GraphEdge* t : ins) {
    if (!t->is_coeff()) return false;
  }
  // Has to run while the inputs are still attached: the output values checked below are taken over
  // as the constant.
  layer->shape_infer();
  QY_ASSERT(layer->outs.size() == 1, "just support the layer with 1 output currently");
  // Without computed values there is nothing to hold as a constant.
  if (!layer->outs[0]->has_host_data()) return false;
  for (GraphEdge* t : ins) {
    layer->remove_input(t);
    release_if_unused(graph, t);
  }
  // The layer object and its output tensor survive as a holder of the result, so readers of the
  // output need no rewiring.
  layer->param.layer_type = QYNET_COEFF2NEURON;
  layer->add_input(add_output_copy_coeff(graph, layer), -1);
  return true;
}

// Both layer kinds keep their operation in an eltwise_binary_layer_param, so one routine serves
// them and only the accepted type differs.
bool qy_filter_eltwise_binary_div_coeff(Graph* graph, GraphNode* layer) {
  return div_coeff(graph, layer, QYNET_ELTWISE_BINARY);
}

bool qy_filter_broadcast_binary_div_coeff(Graph* graph, GraphNode* layer) {
  return div_coeff(graph, layer, QYNET_BROADCAST_BINARY);
}

// Tries the forms from direct constant reads and equal shapes to scalars, integer scale, bias and
// float scale. A call applies at most one of them, so an operand turned into a direct coefficient
// here is matched against the later forms in another call.
bool qy_filter_broadcast_binary(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_BROADCAST_BINARY) || layer->ins.size() != 2 || layer->outs.empty())
    return false;
  // The short circuit means one operand is converted per call.
  if (read_const_directly(graph, layer, 0) || read_const_directly(graph, layer, 1)) return true;
  GraphEdge* a = layer->ins[0];
  GraphEdge* b = layer->ins[1];
  if (tensor_param_has_same_shape(a->param, b->param) && a->get_nums() != 1) {
    layer->param.layer_type = QYNET_ELTWISE_BINARY;
    return true;
  }
  // Three outcomes: 1 and 0 both end the rule, and just -1 lets the tensor forms below have a try.
  const int scalar = broadcast_to_const_binary(graph, layer);
  if (scalar >= 0) return scalar == 1;
  if (is_int8(b->get_data_type())) return broadcast_to_int_scale(graph, layer);
  if (!b->is_coeff() || !b->is(DTYPE_FP32)) return false;
  const eltwise_binary_layer_param old = layer->param.layer_param_u.broadcast_binary_param;
  // A bias may have any rank above 1 that a shares: for a of {2, 16, 8, 8}, b must be {1, 16, 1,
  // 1}. The scale further down insists on four axes.
  if (a->param.dims == b->param.dims && a->param.dims > 1) {
    for (int i = 0; i < std::min(b->param.dims, 8); ++i) {
      if (b->param.shape[i] != (i == 1 ? a->param.shape[1] : 1)) return false;
    }
    if (old.binary_op == BINARY_ADD) {
      // The shift and scale of the first operand carry over from `old`, copied before the union is
      // cleared.
      std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
      layer->param.layer_param_u.biasadd_param.in_rshift_num = old.rshift_num[0];
      layer->param.layer_param_u.biasadd_param.bottom_coeff = old.bottom_scale[0];
      layer->param.layer_type = QYNET_BIASADD;
      return true;
    }
  }
  if (a->param.dims != 4 || !is_channel_vector(b, a->param.shape[1]) || old.binary_op != BINARY_MUL)
    return false;
  layer->param.layer_type = QYNET_SCALE;
  layer->param.result_add = 0;
  // Computed in place only where nothing else reads the scaled input.
  layer->param.inplace_flag = a->outs.size() == 1 ? 1 : 0;
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  scale_layer_param& s = layer->param.layer_param_u.scale_param;
  s.shape_axis = 1;
  s.shape_axis_num = 1;
  s.scale_is_coeff = b->is_coeff() ? 1 : 0;
  return true;
}

bool qy_filter_const_binary(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONST_BINARY) || layer->ins.empty() || layer->outs.empty()) return false;
  const_binary_layer_param& p = layer->param.layer_param_u.const_binary_param;
  GraphEdge* in = layer->ins[0];
  // Integer inputs take a separate path because their multipliers live in integer scales; the
  // float algebra below is not valid for them.
  if (is_int8(in->get_data_type())) return const_binary_int(graph, layer);
  if (!in->is(DTYPE_FP32)) return false;
  // x / 8 becomes x * 0.125, so the chain rules need to handle multiplication alone. k / x is not
  // linear in x and keeps its form.
  if (p.binary_op == BINARY_DIV && p.inversed == 0) {
    p.b_value = 1.0f / p.b_value;
    p.binary_op = BINARY_MUL;
    return true;
  }
  return const_binary_chain(graph, layer);
}

bool qy_filte_merge_constbinary_binaryshift_to_broadcastbinary(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_BINARY_SHIFT) || layer->ins.empty() || layer->outs.size() != 1) return false;
  // Copied because the first form clears this union and then still needs the shift and the
  // coefficient flag.
  const binary_shift_layer_param s = layer->param.layer_param_u.binary_shift_param;
  GraphEdge* out = layer->outs[0];
  // The result must have one reader and must not be a net output, since the second form removes
  // this layer completely.
  if (s.binary_op != BINARY_MUL || out->is_output() || out->outs.size() != 1) return false;
  GraphNode* next = out->outs[0];
  GraphEdge* a = layer->ins[0];
  GraphNode* c = a->in;
  // First form: a constant multiplication feeding the shift. The merged layer takes its scales
  // from c and its right shift from this layer.
  if (c != nullptr && c->is(QYNET_CONST_BINARY)) {
    const const_binary_layer_param& cp = c->param.layer_param_u.const_binary_param;
    if (!a->is(DTYPE_INT16) || a->outs.size() > 1 ||
        (cp.binary_op != BINARY_MUL && cp.b_value != 1.0f) || c->ins.size() != 1)
      return false;
    std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
    eltwise_binary_layer_param& e = layer->param.layer_param_u.broadcast_binary_param;
    e.binary_op = BINARY_MUL;
    e.b_is_coeff = s.b_is_coeff;
    std::copy(cp.bottom_scale, cp.bottom_scale + 2, e.bottom_scale);
    e.rshift_num[0] = s.rshift_num;
    layer->param.layer_type = QYNET_BROADCAST_BINARY;
    // cp refers into c, so c is deleted after its scales have been copied.
    return graph->delete_layer_with_outs(c);
  }
  // Second form: a subtraction whose two operands both come from multiply-and-shift layers with
  // built-in constants. Their scales and shifts move into the subtraction.
  if (!next->is(QYNET_BROADCAST_BINARY) || next->ins.size() != 2 || s.b_is_const != 1 ||
      next->param.layer_param_u.broadcast_binary_param.binary_op != BINARY_SUB)
    return false;
  // The layer may be either operand of the subtraction; `other` is the one it does not produce.
  GraphEdge* other = next->ins[1]->in == layer ? next->ins[0] : next->ins[1];
  GraphNode* s2 = other->in;
  if (s2 == nullptr || s2 == layer || other->outs.size() != 1 || !s2->is(QYNET_BINARY_SHIFT) ||
      !next->ins[0]->is(DTYPE_INT16) || !next->ins[1]->is(DTYPE_INT16) || s2->outs.size() != 1)
    return false;
  const binary_shift_layer_param& s2p = s2->param.layer_param_u.binary_shift_param;
  if (s2p.binary_op != BINARY_MUL || s2p.b_is_const != 1) return false;
  if (layer->ins.size() != 1 || s2->ins.size() != 1) return false;
  eltwise_binary_layer_param& e = next->param.layer_param_u.broadcast_binary_param;
  for (int i = 0; i < 2; ++i) {
    // Looked up through the operand position, not through `layer` and s2, because a - b is not b -
    // a: scale i must belong to operand i. Both producers are still needed here and are deleted
    // afterwards.
    const binary_shift_layer_param& si = next->ins[i]->in->param.layer_param_u.binary_shift_param;
    e.bottom_scale[i] = si.b_const_val;
    e.rshift_num[i] = si.rshift_num;
    (i == 0 ? e.a_is_coeff : e.b_is_coeff) = si.a_is_coeff;
  }
  graph->delete_layer_with_outs(layer);
  graph->delete_layer_with_outs(s2);
  return true;
}

bool qy_filter_eltwise_to_binary(Graph*, GraphNode* layer) {
  if (!layer->is(QYNET_ELTWISE) || layer->ins.size() != 2 || layer->outs.empty()) return false;
  const eltwise_layer_param old = layer->param.layer_param_u.eltwise_param;
  // Only a product and a maximum have a binary form.
  if (old.op_code != 0 && old.op_code != 2) return false;
  // `old` holds the previous parameters; a float layer keeps the zeros written here for its shifts
  // and scales.
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  eltwise_binary_layer_param& e = layer->param.layer_param_u.eltwise_binary_param;
  e.binary_op = old.op_code == 0 ? BINARY_MUL : BINARY_MAX;
  if (is_int8(layer->outs[0]->get_data_type())) {
    for (int i = 0; i < 2; ++i) {
      e.rshift_num[i] = old.in_rshift_num[i];
      const float w = old.bottom_coeff[i];
      // The conversion truncates. A weight outside the int range, or NaN, is stored as 0 because
      // converting it would be undefined.
      e.bottom_scale[i] = std::fabs(w) < 2147483648.0f ? static_cast<int32_t>(w) : 0;
    }
  }
  layer->param.layer_type = QYNET_ELTWISE_BINARY;
  return true;
}

// Folds scaled operands of an addition or subtraction into one weighted sum: 2 * x - y / 4 gets
// the inputs x, y and the weights 2, -0.25. The graph is not changed until both operands have been
// accepted.
bool qy_filter_eltwise_add(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_ELTWISE_BINARY) || layer->ins.size() != 2) return false;
  const int op = layer->param.layer_param_u.eltwise_binary_param.binary_op;
  if (!is_add_sub(op)) return false;
  // Float weights are a float sum's: the integer sums read the words as
  // multipliers with their inputs' shifts, which the operands do not give.
  for (const GraphEdge* t : {layer->ins[0], layer->ins[1], layer->outs.at(0)}) {
    if (!t->is(DTYPE_FP32) && !t->is(DTYPE_FP16) && !t->is(DTYPE_BFP16)) return false;
  }
  // weights[i] belongs to tensors[i]; the two lists grow together, and up to eight terms are
  // collected.
  std::vector<float> weights;
  std::vector<GraphEdge*> tensors;
  GraphNode* producers[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    GraphEdge* t = layer->ins[i];
    GraphNode* p = t->in;
    // The sign of a subtraction falls on the second operand and is multiplied into whatever
    // weights that operand brings.
    const float w = i == 0 || op == BINARY_ADD ? 1.0f : -1.0f;
    if (t->outs.size() != 1 || p == nullptr || p->outs.size() != 1 || p->param.if_relu)
      return false;
    producers[i] = p;
    if (p->is(QYNET_CONST_BINARY) && p->ins.size() == 1 && weights.size() < 8) {
      const const_binary_layer_param& c = p->param.layer_param_u.const_binary_param;
      if (c.binary_op == BINARY_MUL) {
        weights.push_back(w * c.b_value);
      } else if (c.binary_op == BINARY_DIV && !c.inversed) {
        weights.push_back(w / c.b_value);
      } else {
        return false;
      }
      tensors.push_back(p->ins[0]);
    } else if (p->is(QYNET_ELTWISE) && p->param.layer_param_u.eltwise_param.op_code == 1 &&
               tensors.size() + p->ins.size() <= 8) {
      // A nested sum is flattened with the sign applied to its terms: subtracting u + 3v adds the
      // weights -1 and -3.
      for (size_t j = 0; j < p->ins.size(); ++j) {
        weights.push_back(w * p->param.layer_param_u.eltwise_param.bottom_coeff[j]);
        tensors.push_back(p->ins[j]);
      }
    } else {
      return false;
    }
  }
  // The old operands go first so that the new inputs start at position 0 and line up with their
  // weights. The emptiness test covers a list that the first removal already cleared.
  layer->remove_input(layer->ins[1]);
  if (!layer->ins.empty()) layer->remove_input(layer->ins[0]);
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  eltwise_layer_param& e = layer->param.layer_param_u.eltwise_param;
  e.op_code = 1;
  std::copy(weights.begin(), weights.end(), e.bottom_coeff);
  layer->param.layer_type = QYNET_ELTWISE;
  // The sources gain this layer as a reader before the producers that read them until now are
  // deleted.
  for (GraphEdge* t : tensors) layer->add_input(t, -1);
  // y + y: one producer feeds both operands and goes once.
  graph->delete_layer_with_inout(producers[0]);
  if (producers[1] != producers[0]) graph->delete_layer_with_inout(producers[1]);
  return true;
}

// x * 0 becomes a holder of zeros shaped like the output, which frees the layers that computed x
// if nothing else needs them.
bool qy_filter_constbinary_mul_zero(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONST_BINARY) || layer->ins.empty() || layer->outs.size() != 1 ||
      !layer->ins[0]->is(DTYPE_FP32))
    return false;
  const const_binary_layer_param& p = layer->param.layer_param_u.const_binary_param;
  if (p.b_value != 0.0f || p.binary_op != BINARY_MUL) return false;
  layer->param.layer_type = QYNET_COEFF2NEURON;
  // Kept because the input slot is overwritten below, while the old tensor's name is still needed
  // to disable it.
  GraphEdge* old_in = layer->ins[0];
  GraphEdge* zeros = add_output_copy_coeff(graph, layer);
  layer->replace_input(old_in, zeros);
  graph->disable_output(old_in->name);
  graph->remove_disabled_outputs();
  // The new coefficient began as a copy of the output's description, so its contents are replaced
  // before the inference that follows reads them.
  _set_all_zero(zeros);
  layer->shape_infer();
  return true;
}

}  // namespace qycompiler
