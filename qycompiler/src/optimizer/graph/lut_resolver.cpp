// Folding of 8-bit element-wise chains into lookup tables, and the storage
// form of every table on the chip being compiled for.
#include "optimizer/graph/lut_resolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

bool one_byte(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

// The switches in the two merges that use this list must cover it: an operation accepted here
// without a case would pass its input through unchanged.
bool foldable_binary_op(int op) {
  return op == BINARY_ADD || op == BINARY_SUB || op == BINARY_MUL || op == BINARY_DIV ||
         op == BINARY_MAX || op == BINARY_MIN;
}

// What every merge function asks first. A fused ReLU would be lost with the
// layer (the LUT takes none), so such layers stay; the layer must also leave
// exactly one data input once its coefficients are detached.
bool absorbable(const GraphNode* layer) {
  if (layer->param.if_relu) return false;
  if (layer->outs.size() != 1) return false;
  // A layer with two data inputs and one fed by coefficients alone are both refused.
  int data_inputs = 0;
  for (const GraphEdge* t : layer->ins) data_inputs += t->is_coeff() ? 0 : 1;
  return data_inputs == 1;
}

// The check-mode answer once the layer itself qualifies.
bool check_answer(const GraphNode* layer) { return layer->outs[0]->outs.size() <= 1; }

long value_count(const std::vector<int>& shape) {
  long n = 1;
  for (int s : shape) n *= s;
  return n;
}

// Host bytes enough for n elements of the tensor's own type.
bool readable(const GraphEdge* t, long n) {
  const int len = get_type_len(t->get_data_type());
  return len > 0 && t->param.host_mem.data() != nullptr &&
         t->param.host_mem.mem_size() >= static_cast<uint64_t>(n) * len;
}

// ((int(v) >> (r - 1)) + 1) >> 1 for r > 0 (right shift rounding half up),
// int(v) << -r for r < 0. Computed in 64 bits so that the +1 cannot wrap.
float shift_value(float v, int r) {
  // With r = 1, 5 gives (5 + 1) >> 1 = 3 and -5 gives -2: halves go up, below zero too. With r =
  // -3, 5 gives 40. Without a shift the value keeps its fraction for the final CastTo; with one,
  // the fraction is dropped first.
  if (r == 0) return v;
  const int64_t x = float_to_int32_trunc(v);
  // The cap of 62 keeps the count within the 64-bit width; by then just the sign is left and the
  // result is 0.
  if (r > 0) return static_cast<float>(((x >> std::min(r - 1, 62)) + 1) >> 1);
  // A 32-bit shift by 32 or more is undefined in C++, hence the explicit 0. Smaller shifts drop
  // the bits that leave the top, so 1073741824 shifted by 1 becomes -2147483648.
  if (-r >= 32) return 0.0f;
  return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(x) << -r));
}

// The layer's scale applies to 8-bit operands alone; other types get factor 1, whatever
// bottom_scale holds.
float scale_of(const int32_t* bottom_scale, int index, const GraphEdge* operand) {
  return one_byte(operand->get_data_type()) ? static_cast<float>(bottom_scale[index]) : 1.0f;
}

// Rounding as the chip's arithmetic does it; modes without a rounding
// (odd, TRIM_INF, unknown) leave the value as it is.
float round_by_mode(float v, ROUND_MODE_T mode) {
  // Ties show the difference: in the order ROUND_INF, ROUND_UP, ROUND_DOWN, ROUND_EVEN, 2.5 gives
  // 3, 3, 2, 2 and -2.5 gives -3, -2, -3, -2. Double keeps the added half exact: in float,
  // 0.49999997 plus 0.5 would already be 1.
  const double d = v;
  switch (mode) {
    case ROUND_INF:
      return std::round(v);
    case ROUND_UP:
      return static_cast<float>(std::floor(d + 0.5));
    case ROUND_DOWN:
      return static_cast<float>(std::ceil(d - 0.5));
    case ROUND_EVEN: {
      const double f = std::floor(d);
      const double frac = d - f;
      if (frac > 0.5) return static_cast<float>(f + 1);
      if (frac < 0.5) return static_cast<float>(f);
      return static_cast<float>(std::fmod(f, 2.0) == 0 ? f : f + 1);
    }
    case ROUND_ZERO:
    case TRIM_ZERO:
      return std::trunc(v);
    case TRIM_UP:
      return std::ceil(v);
    case TRIM_DOWN:
      return std::floor(v);
    default:
      return v;
  }
}

template <typename T>
void store_integers(HostMem& mem, const float* v, long n, DATA_TYPE_T t, double lo, double hi) {
  // Clamping in double matters for the 32-bit types, whose upper limits float cannot hold exactly.
  // As INT8, 300.7 is stored as 127, -3.9 as -3 and NaN as -128.
  std::vector<T> out(n);
  for (long i = 0; i < n; ++i) {
    double x = std::trunc(static_cast<double>(v[i]));
    x = std::isnan(x) ? lo : std::max(lo, std::min(x, hi));
    out[i] = static_cast<T>(x);
  }
  mem.raw_assign(out.data(), n, t);
}

template <typename H>
void store_halves(HostMem& mem, const float* v, long n, DATA_TYPE_T t) {
  std::vector<H> out(n);
  for (long i = 0; i < n; ++i) out[i] = tpu::converter<H>::from(v[i]);
  mem.raw_assign(out.data(), n, t);
}

// Writes n values as elements of t: integers truncated toward zero, floats
// in their own format.
void store_values(HostMem& mem, const float* v, long n, DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_INT8:
      return store_integers<int8_t>(mem, v, n, t, INT8_MIN, INT8_MAX);
    case DTYPE_UINT8:
      return store_integers<uint8_t>(mem, v, n, t, 0, UINT8_MAX);
    case DTYPE_INT16:
      return store_integers<int16_t>(mem, v, n, t, INT16_MIN, INT16_MAX);
    case DTYPE_UINT16:
      return store_integers<uint16_t>(mem, v, n, t, 0, UINT16_MAX);
    case DTYPE_INT32:
      return store_integers<int32_t>(mem, v, n, t, INT32_MIN, INT32_MAX);
    case DTYPE_UINT32:
      return store_integers<uint32_t>(mem, v, n, t, 0, UINT32_MAX);
    case DTYPE_FP16:
      return store_halves<tpu::fp16>(mem, v, n, t);
    case DTYPE_BFP16:
      return store_halves<tpu::bf16>(mem, v, n, t);
    default:
      mem.raw_assign(v, n, DTYPE_FP32);
  }
}

// A table that other layers read too is replaced by a private copy before
// it is rewritten, so that no other LUT changes with it.
GraphEdge* own_table(Graph* graph, GraphNode* lut) {
  // Callers must go on with the returned edge: after a clone the former table belongs to the other
  // readers.
  GraphEdge* table = lut->ins[1];
  if (table->outs.size() > 1) table = graph->clone_coeff_to_layer(table, lut);
  return table;
}

// Needs a prior yes from readable, because CastFrom does not check the buffer's length.
std::vector<float> read_values(const GraphEdge* t) {
  const long n = t->get_elem_num();
  std::vector<float> v(n);
  LutOpResolverPass::CastFrom(v.data(), t->param.host_mem.data(), n, t->get_data_type());
  return v;
}

}  // namespace

// The keys are the layer types a LUT can absorb. Every function has two modes: with apply false it
// just tells whether the layer may be merged, and values may be null; with apply true it runs the
// table's values through the layer and casts them to its output type.
LutOpResolverPass::LutOpResolverPass(Graph* g) : graph(g) {
  merge_funcs[QYNET_CONST_BINARY] = MergeConstBinaryOp;
  merge_funcs[QYNET_BROADCAST_BINARY] = MergeBroadcastBinaryOp;
  merge_funcs[QYNET_DTYPE_CONVERT] = MergeCastOp;
  merge_funcs[QYNET_LUT] = MergeLutOp;
  merge_funcs[QYNET_BINARY_SHIFT] = MergeBinaryShiftOp;
}

LutOpResolverPass::~LutOpResolverPass() { merge_funcs.clear(); }

// SearchBackward may put a new LUT in front, so folding starts at the node it returns. True means
// that at least one layer was absorbed.
bool LutOpResolverPass::Run(GraphNode* lut) {
  GraphNode* node_head = SearchBackward(lut);
  QY_ASSERT(node_head->is(QYNET_LUT));
  return InferenceForward(node_head);
}

// Looks one layer back for a producer that could be merged and puts an identity LUT in front of
// it, which InferenceForward then extends through that producer and on towards this LUT. Longer
// chains are taken in by later runs, as resolve_lut_op starts over after a success. If several
// inputs qualify, the last one wins.
GraphNode* LutOpResolverPass::SearchBackward(GraphNode* lut) {
  GraphNode* head = nullptr;
  for (GraphEdge* t : lut->ins) {
    GraphNode* p = t->in;
    // Another reader still needs the producer's result, so such a producer cannot disappear into a
    // table.
    if (p == nullptr || p->outs.empty() || p->outs[0]->outs.size() >= 2) continue;
    auto f = merge_funcs.find(p->get_type());
    std::vector<int> shape;
    if (f == merge_funcs.end() || !f->second(p, nullptr, shape, false)) continue;
    bool eight_bit = true, has_data = false;
    for (const GraphEdge* in : p->ins) {
      eight_bit = eight_bit && one_byte(in->get_data_type());
      has_data = has_data || !in->is_coeff();
    }
    // Only coefficient inputs leave nothing for the identity table to read.
    if (eight_bit && has_data) head = p;
  }
  if (head == nullptr) return lut;

  GraphEdge* in = *std::find_if(head->ins.begin(), head->ins.end(),
                                [](const GraphEdge* t) { return !t->is_coeff(); });
  GraphEdge* lut_out = graph->add_tensor(in->name + "@lut_out", in->param);

  tensor_param tp = in->param;
  // All dimensions become 1 except the last: a four-dimensional input gives a 1x1x1x256 table.
  tp.dims = std::max(tp.dims, 1);
  for (int i = 0; i < tp.dims; ++i) tp.shape[i] = tp.shape_dyn[i] = 1;
  tp.shape[tp.dims - 1] = tp.shape_dyn[tp.dims - 1] = 256;
  tp.elem_num_dyn = 256;
  tp.data_type = DTYPE_FP32;
  tp.tensor_type = QYNET_COEFF;
  std::vector<float> identity(256);
  for (int j = 0; j < 256; ++j) {
    // The index is the raw byte, so for INT8 entry 128 holds -128 and entry 255 holds -1, while
    // for UINT8 entry 255 holds 255.
    identity[j] = in->is(DTYPE_INT8) ? static_cast<float>(static_cast<int8_t>(j)) : j;
  }
  tp.host_mem.assign_vector(identity);
  GraphEdge* table = graph->add_tensor(in->name + "@lut_table", tp);

  layer_param p(QYNET_LUT);
  GraphNode* new_lut =
      graph->add_layer(p, std::vector<GraphEdge*>{in, table}, std::vector<GraphEdge*>{lut_out});
  head->replace_input(in, lut_out);
  return new_lut;
}

// Follows the single reader of the LUT's output for as long as it can be merged. A merge works on
// a copy of the table, and the graph is touched once it has succeeded, so a refusal leaves both as
// they were.
bool LutOpResolverPass::InferenceForward(GraphNode* lut) {
  bool result = false;
  while (lut->ins.size() >= 2 && lut->outs.size() >= 1 && lut->outs[0]->outs.size() == 1) {
    GraphNode* c = lut->outs[0]->outs[0];
    auto f = merge_funcs.find(c->get_type());
    if (f == merge_funcs.end()) break;
    GraphEdge* table = lut->ins[1];
    const long n = table->get_elem_num();
    if (!readable(table, n)) break;
    std::vector<int> shape(table->param.shape, table->param.shape + std::max(table->param.dims, 0));
    std::vector<float> values = read_values(table);
    if (!f->second(c, values.data(), shape, true)) break;
    result = true;

    table = own_table(graph, lut);
    // FP32 holds the results between merges; AdaptTable picks the final storage form.
    table->param.data_type = DTYPE_FP32;
    table->param.host_mem.raw_assign(values.data(), n, DTYPE_FP32);
    // Coefficient inputs are detached first, which leaves c with its data input, the tensor
    // between the LUT and c. The list is a copy because remove_input edits the layer's own.
    const std::vector<GraphEdge*> c_ins = c->ins;
    for (GraphEdge* t : c_ins) {
      if (!t->is_coeff()) continue;
      c->remove_input(t);
      // A coefficient written by a layer stays with its producer.
      if (t->outs.empty() && t->in == nullptr) graph->release_edge(t);
    }
    graph->delete_layer_with_ins(c);
  }
  return result;
}

// Each entry is scaled, combined with the constant, shifted and cast to the output type. INT8
// entry 5 with scale 2, ADD 3 and shift 1 gives 13, then 7. A nonzero entry divided by zero
// becomes infinite, and the cast limits it to the end of the output type's range.
bool LutOpResolverPass::MergeConstBinaryOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                           bool apply) {
  const const_binary_layer_param& p = layer->param.layer_param_u.const_binary_param;
  if (!foldable_binary_op(p.binary_op) || !absorbable(layer)) return false;
  if (!apply) return check_answer(layer);
  const long n = value_count(shape);
  const float s = scale_of(p.bottom_scale, 0, layer->ins[0]);
  const float b = p.b_value;
  for (long i = 0; i < n; ++i) {
    const float v = values[i] * s;
    float r = v;
    switch (p.binary_op) {
      case BINARY_ADD:
        r = v + b;
        break;
      case BINARY_SUB:
        // inversed puts the constant on the left: with b = 10 and v = 3 the result is 7 instead of
        // -7.
        r = p.inversed ? b - v : v - b;
        break;
      case BINARY_MUL:
        r = v * b;
        break;
      case BINARY_DIV:
        r = p.inversed ? b / v : v / b;
        break;
      case BINARY_MAX:
        r = std::max(v, b);
        break;
      case BINARY_MIN:
        r = std::min(v, b);
        break;
    }
    values[i] = shift_value(r, p.rshift_num[0]);
  }
  CastTo(values, values, n, layer->outs[0]->get_data_type(), ROUND_INF);
  return true;
}

// The constant comes from a coefficient tensor here, which must have host values and a single
// element: one table cannot serve data elements that meet different constants.
bool LutOpResolverPass::MergeBroadcastBinaryOp(GraphNode* layer, float* values,
                                               std::vector<int>& shape, bool apply) {
  const eltwise_binary_layer_param& p = layer->param.layer_param_u.broadcast_binary_param;
  if (!foldable_binary_op(p.binary_op) || (p.a_is_coeff == 0 && p.b_is_coeff == 0)) return false;
  if (!absorbable(layer) || layer->ins.size() != 2) return false;
  // The coefficient's side decides the operand order below: with c = 0, coefficient 10 and entry
  // 3, BINARY_SUB gives 7.
  const int c = p.a_is_coeff != 0 ? 0 : 1;
  const GraphEdge* coeff = layer->ins[c];
  const GraphEdge* data = layer->ins[1 - c];
  if (!coeff->is_coeff() || coeff->get_elem_num() != 1 || !readable(coeff, 1)) return false;
  if (!apply) return check_answer(layer);
  const long n = value_count(shape);
  const float s = scale_of(p.bottom_scale, 1 - c, data);
  // The constant is read in its own type, whatever its width.
  float k = 0;
  CastFrom(&k, coeff->param.host_mem.data(), 1, coeff->get_data_type());
  for (long i = 0; i < n; ++i) {
    const float v = values[i] * s;
    float r = v;
    switch (p.binary_op) {
      case BINARY_ADD:
        r = v + k;
        break;
      case BINARY_SUB:
        r = c == 1 ? v - k : k - v;
        break;
      case BINARY_MUL:
        r = v * k;
        break;
      case BINARY_DIV:
        r = c == 1 ? v / k : k / v;
        break;
      case BINARY_MAX:
        r = std::max(v, k);
        break;
      case BINARY_MIN:
        r = std::min(v, k);
        break;
    }
    values[i] = shift_value(r, p.rshift_num[c]);
  }
  CastTo(values, values, n, layer->outs[0]->get_data_type(), ROUND_INF);
  return true;
}

// The constant is part of the parameters, so the layer must have exactly one input, and no operand
// scale is applied. Entry 7 with MUL 3 and shift 2 gives 21, then ((21 >> 1) + 1) >> 1 = 5.
bool LutOpResolverPass::MergeBinaryShiftOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                           bool apply) {
  const binary_shift_layer_param& p = layer->param.layer_param_u.binary_shift_param;
  const int op = p.binary_op;
  if (layer->ins.size() != 1 || !absorbable(layer)) return false;
  if (op != BINARY_ADD && op != BINARY_SUB && op != BINARY_MUL && op != BINARY_DIV) return false;
  if (!apply) return check_answer(layer);
  const long n = value_count(shape);
  const float b = static_cast<float>(p.b_const_val);
  for (long i = 0; i < n; ++i) {
    const float v = values[i];
    float r = v;
    if (op == BINARY_ADD) r = v + b;
    if (op == BINARY_MUL) r = b * v;
    if (op == BINARY_SUB) r = p.inversed ? b - v : v - b;
    if (op == BINARY_DIV) r = p.inversed ? b / v : v / b;
    values[i] = shift_value(r, p.rshift_num);
  }
  CastTo(values, values, n, layer->outs[0]->get_data_type(), ROUND_INF);
  return true;
}

// The table is rounded with the layer's own mode, where the other merges use ROUND_INF.
bool LutOpResolverPass::MergeCastOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                    bool apply) {
  if (!absorbable(layer)) return false;
  if (!apply) return check_answer(layer);
  const ROUND_MODE_T mode =
      static_cast<ROUND_MODE_T>(layer->param.layer_param_u.dtype_convert_param.round_mode);
  CastTo(values, values, value_count(shape), layer->outs[0]->get_data_type(), mode);
  return true;
}

bool LutOpResolverPass::MergeLutOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                   bool apply) {
  if (layer->ins.size() != 2 || !layer->ins[1]->is_coeff() || !layer->ins[1]->has_host_data() ||
      !absorbable(layer)) {
    return false;
  }
  if (!apply) return check_answer(layer);
  GraphNode* node = layer;
  const long n = value_count(shape);
  // The running values are what this LUT reads: in its input's type, so
  // that the low byte below is the byte the chip indexes with.
  const DATA_TYPE_T in_type = node->ins[0]->get_data_type();
  if (in_type != DTYPE_FP32) CastTo(values, values, n, in_type, ROUND_INF);
  QY_ASSERT(node->ins[1]->get_elem_num() == 256 && node->ins[1]->is_coeff(),
            "layer_id:%d, only support 8bit coeff table lookup", node->id);
  // The values may have been cast already, but they are the caller's scratch copy and are dropped
  // on false.
  if (!readable(node->ins[1], 256)) return false;
  const std::vector<float> table = read_values(node->ins[1]);
  // An INT8 value of -2 masks to 254, the entry that the second table keeps for that byte.
  for (long i = 0; i < n; ++i) values[i] = table[float_to_int32_trunc(values[i]) & 0xFF];
  CastTo(values, values, n, node->outs[0]->get_data_type(), ROUND_INF);
  return true;
}

void LutOpResolverPass::Saturate(float* v, long n, DATA_TYPE_T t) {
  float lo = -FLT_MAX, hi = FLT_MAX;
  switch (t) {
    case DTYPE_INT8:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case DTYPE_UINT8:
      lo = 0, hi = UINT8_MAX;
      break;
    case DTYPE_INT16:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case DTYPE_UINT16:
      lo = 0, hi = UINT16_MAX;
      break;
    case DTYPE_INT32:
      // In float, INT32_MAX becomes 2147483648, one more than fits; store_integers clamps again in
      // double when the values are stored.
      lo = static_cast<float>(INT32_MIN), hi = static_cast<float>(INT32_MAX);
      break;
    case DTYPE_UINT32:
      lo = 0, hi = static_cast<float>(UINT32_MAX);
      break;
    // Floating types are limited to finite FP32 values, so infinity becomes FLT_MAX.
    default:
      break;
  }
  // This form of the clamp turns NaN into the low bound.
  for (long i = 0; i < n; ++i) v[i] = std::max(lo, std::min(v[i], hi));
}

// The caller guarantees n elements of type t at src. Large 32-bit integers lose low digits in
// float: 16777217 reads as 16777216. A type not listed reads as 0.
void LutOpResolverPass::CastFrom(float* dst, const void* src, long n, DATA_TYPE_T t) {
  for (long i = 0; i < n; ++i) {
    switch (t) {
      case DTYPE_FP32:
        dst[i] = static_cast<const float*>(src)[i];
        break;
      case DTYPE_INT8:
        dst[i] = static_cast<const int8_t*>(src)[i];
        break;
      case DTYPE_UINT8:
        dst[i] = static_cast<const uint8_t*>(src)[i];
        break;
      case DTYPE_INT16:
        dst[i] = static_cast<const int16_t*>(src)[i];
        break;
      case DTYPE_UINT16:
        dst[i] = static_cast<const uint16_t*>(src)[i];
        break;
      case DTYPE_INT32:
        dst[i] = static_cast<float>(static_cast<const int32_t*>(src)[i]);
        break;
      case DTYPE_UINT32:
        dst[i] = static_cast<float>(static_cast<const uint32_t*>(src)[i]);
        break;
      case DTYPE_FP16:
        dst[i] = tpu::converter<float>::from(static_cast<const tpu::fp16*>(src)[i]);
        break;
      case DTYPE_BFP16:
        dst[i] = tpu::converter<float>::from(static_cast<const tpu::bf16*>(src)[i]);
        break;
      default:
        dst[i] = 0;
    }
  }
}

// dst may be src. The values stay floats and are merely rounded and limited to t's range: 127.6 as
// INT8 becomes 128, then 127. For FP16 and BFP16 the loss of precision comes later, in
// store_values.
void LutOpResolverPass::CastTo(float* dst, const float* src, long n, DATA_TYPE_T t,
                               ROUND_MODE_T mode) {
  const bool is_float = t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16;
  for (long i = 0; i < n; ++i) dst[i] = is_float ? src[i] : round_by_mode(src[i], mode);
  Saturate(dst, n, t);
}

// The chip decides the storage form. Where the table need not have the output's type, an 8-bit
// output turns an FP32 table into INT32, and a wider output of another type gets a convert layer:
// with an FP32 table and an INT16 output x, the LUT writes x@lut_out in FP32 and the conversion
// writes x. On other chips the table is cast to the output type.
void LutOpResolverPass::AdaptTable(GraphNode* lut) {
  if (lut->ins.size() < 2 || lut->outs.empty()) return;
  GraphEdge* out = lut->outs[0];
  const DATA_TYPE_T out_type = out->get_data_type();
  if (!lut->chip().lut_table_in_output_type()) {
    const DATA_TYPE_T table_type = lut->ins[1]->get_data_type();
    if (table_type != out_type && get_type_len(out_type) != 1) {
      tensor_param p = out->param;
      p.data_type = table_type;
      GraphEdge* wide = graph->add_tensor(out->name + "@lut_out", p);
      lut->replace_output(out, wide);
      graph->add_dtype_convert_layer(wide->name, out_type, ROUND_INF, out->name);
      // The table test below must see the new output's type: with an FP32 output the FP32 table
      // stays.
      out = wide;
    }
    GraphEdge* table = lut->ins[1];
    if (get_type_len(out->get_data_type()) == 1 && table->is_coeff() && table->is(DTYPE_FP32) &&
        readable(table, table->get_elem_num())) {
      table = own_table(graph, lut);
      std::vector<float> v = read_values(table);
      // store_values truncates, so 2.7 must become 3 beforehand.
      for (float& x : v) x = std::round(x);
      store_values(table->param.host_mem, v.data(), static_cast<long>(v.size()), DTYPE_INT32);
      table->param.data_type = DTYPE_INT32;
    }
  } else {
    GraphEdge* table = lut->ins[1];
    if (!table->is_coeff() || table->get_data_type() == out_type ||
        !readable(table, table->get_elem_num()) || get_type_len(out_type) <= 0) {
      return;
    }
    table = own_table(graph, lut);
    std::vector<float> v = read_values(table);
    CastTo(v.data(), v.data(), static_cast<long>(v.size()), out_type, ROUND_INF);
    store_values(table->param.host_mem, v.data(), static_cast<long>(v.size()), out_type);
    table->param.data_type = out_type;
  }
}

// Tables are brought into their storage form after the folding has come to rest, including those
// of LUTs that absorbed nothing.
void NetGraph::resolve_lut_op() {
  QYLOG(4) << "==---------------------------==";
  QYLOG(4) << "Run LookUpTable op resolver pass";
  QYLOG(4) << "==---------------------------==";
  LutOpResolverPass pass(graph);
  bool changed = true;
  while (changed) {
    changed = false;
    for (GraphNode* layer : graph->all_layers()) {
      if (!layer->is(QYNET_LUT) || layer->ins.size() < 2 || !layer->ins[1]->is_coeff()) continue;
      if (pass.Run(layer)) {
        changed = true;
        // Run has changed the graph's layers, so the scan starts over with a fresh list.
        break;
      }
    }
  }
  for (GraphNode* layer : graph->all_layers()) {
    if (layer->is(QYNET_LUT)) pass.AdaptTable(layer);
  }
}

}  // namespace qycompiler
