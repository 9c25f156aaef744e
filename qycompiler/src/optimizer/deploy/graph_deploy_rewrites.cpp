// Chip-layer rewrites of layer deployment on the QY7104 and QY7104X: 8-bit
// activations as lookup tables, operand layouts the kernels need, and
// reductions the chip computes in float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "depth2space_limits.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int elem_bytes(const GraphEdge* t) { return TPUInfo::get_data_byte_size(t->get_data_type()); }

// The activation becomes a LUT over `table`.
void become_lut(GraphNode* layer, GraphEdge* table) {
  layer->param.layer_type = QYNET_LUT;
  layer->add_input(table, 1);
}

std::string table_name(const GraphNode* layer) {
  return layer->ins[0]->get_name() + "@table" +
         get_active_op_string(layer->param.layer_param_u.active_param.active_type);
}

}  // namespace

std::vector<float> active_table_values(const GraphNode* layer) {
  const active_layer_param& a = layer->param.layer_param_u.active_param;
  const float s_in = a.input_scale_back2float;
  const bool signed_in = layer->ins[0]->is(DTYPE_INT8);
  std::vector<float> x(256), y(256);
  for (int i = 0; i < 256; ++i) {
    const int v = signed_in ? static_cast<int8_t>(static_cast<uint8_t>(i)) : i;
    x[i] = static_cast<float>(v) * s_in;
  }
  if (a.active_type == ACTIVE_RSQRT) x[0] = s_in;
  host_active(x.data(), 256, a.active_type, a.coeffs, y.data());
  return y;
}

bool active_to_int_table(deploy_ctx_t& ctx, GraphNode* layer) {
  const active_layer_param& a = layer->param.layer_param_u.active_param;
  if (elem_bytes(layer->ins[0]) != 1) {
    if (a.active_type != ACTIVE_MISH && a.active_type != ACTIVE_SWISH)
      ctx.net->__special_active_layer_deploy(layer);
    return false;
  }
  const std::vector<float> y = active_table_values(layer);
  const bool signed_out = layer->outs[0]->is(DTYPE_INT8);
  const float lo = signed_out ? -128.0f : 0.0f, hi = signed_out ? 127.0f : 255.0f;
  std::vector<int32_t> table(256);
  for (int i = 0; i < 256; ++i) {
    const float v = std::min(std::max(y[i] / a.output_scale_back2float, lo), hi);
    const float r = v > 0 ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    table[i] = static_cast<int32_t>(r) & 0xff;
  }
  tensor_param p(QYNET_COEFF, DTYPE_INT32);
  const int shape[1] = {256};
  p.dims = 1;
  p.shape[0] = shape[0];
  // The buffer holds int32 entries; its own element type stays FP32.
  p.host_mem.raw_assign(table.data(), 256, DTYPE_FP32);
  GraphEdge* t = ctx.graph->add_tensor(table_name(layer), p);
  become_lut(layer, t);
  return false;
}

bool active_to_float_table(deploy_ctx_t& ctx, GraphNode* layer) {
  if (elem_bytes(layer->ins[0]) != 1) return false;
  std::vector<float> y = active_table_values(layer);
  const float s_out = layer->param.layer_param_u.active_param.output_scale_back2float;
  for (float& v : y) v /= s_out;
  tensor_param p(QYNET_COEFF, DTYPE_FP32);
  const int shape[4] = {1, 1, 1, 256};
  p.dims = 4;
  std::copy(shape, shape + 4, p.shape);
  p.host_mem.assign_vector(y);
  GraphEdge* t = ctx.graph->add_tensor(table_name(layer), p);
  become_lut(layer, t);
  return false;
}

bool widen_lut_table(deploy_ctx_t& ctx, GraphNode* layer) {
  GraphEdge* t = layer->ins[1];
  if (elem_bytes(t) != 4) {
    if (t->is_coeff()) {
      const int n = t->get_elem_num();
      const void* raw = t->param.host_mem.data();
      std::vector<int32_t> wide(static_cast<size_t>(n), 0);
      for (int i = 0; i < n && raw != nullptr; ++i) {
        switch (t->get_data_type()) {
          case DTYPE_INT8:
            wide[i] = static_cast<const int8_t*>(raw)[i];
            break;
          case DTYPE_UINT8:
            wide[i] = static_cast<const uint8_t*>(raw)[i];
            break;
          case DTYPE_INT16:
            wide[i] = static_cast<const int16_t*>(raw)[i];
            break;
          case DTYPE_UINT16:
            wide[i] = static_cast<const uint16_t*>(raw)[i];
            break;
          default:
            break;
        }
      }
      t->set_data_type(DTYPE_INT32);
      t->param.host_mem.raw_assign(wide.data(), n, DTYPE_INT32);
    } else {
      const std::string out =
          ctx.graph->add_dtype_convert_layer(t->get_name(), DTYPE_INT32, ROUND_INF, "");
      GraphEdge* out_tensor = ctx.graph->get_tensor_by_name(out);
      QY_ASSERT(out_tensor != nullptr);
      layer->replace_input(t, out_tensor);
    }
  }
  if (t->is(DTYPE_INT32) && layer->outs[0]->is(DTYPE_FP32) && t->is_coeff()) {
    const std::vector<int32_t> ints = t->param.host_mem.to_vector<int32_t>();
    std::vector<float> floats(ints.begin(), ints.end());
    t->set_data_type(DTYPE_FP32);
    t->param.host_mem.assign_vector(floats);
  }
  return false;
}

bool deploy_conv_qy7104(deploy_ctx_t& ctx, GraphNode* layer) {
  // The weight fixes read input 1; a convolution without one is left to
  // the layer's own checks.
  const bool has_weight = layer->ins.size() >= 2;
  refuse_asym_conv_without_zero_points(layer, "QY7104");
  if (has_weight) fix_conv_weight_layer(layer, ctx.graph);
  fix_conv_big_pad(layer, ctx.graph);
  fix_big_dilation_conv(layer, ctx.graph);
  if (has_weight) fix_depthwise_dilation_for_int8(layer);
  return false;
}

bool deploy_conv_qy7104x(deploy_ctx_t& ctx, GraphNode* layer) {
  fix_dilated_conv_dead_taps(layer);
  fix_conv_big_pad(layer, ctx.graph);
  fix_conv_nonzero_pad(layer, ctx.graph);
  split_depthwise_wide_relu(layer, ctx.graph);
  unsigned_asym_depthwise_requant_apart(layer, ctx.graph);
  unsigned_asym_depthwise_as_symmetric(layer, ctx.graph);
  unsigned_depthwise_into_signed(layer, ctx.graph);
  fix_conv_stride_past_cmd(layer, ctx.graph);
  return false;
}

// The QY7104X's 8-bit 3-D convolution runs only in the zero-point form and
// stores 32-bit sums. The fixed-point form (no zero points or pad values,
// an 8- or 16-bit output with a right shift) becomes that form with zero
// points and pad values 0 into 32-bit sums, then a requantisation by the
// shift, rounding half up and saturating to the original output, which keeps
// its name. A ReLU stays on the sums (rounding half up keeps the sign, so
// clipping before or after the shift agrees); a ReLU with an upper limit,
// which is in the output's units, becomes a ReLU layer of its own after the
// requantisation (the clip commutes with the saturation to the output).
bool conv3d_fix8b_to_sums(deploy_ctx_t& ctx, GraphNode* layer) {
  conv3d_layer_param& c = layer->param.layer_param_u.conv3d_param;
  GraphEdge* x = layer->ins[0];
  const size_t plain_inputs = 2 + (c.have_bias ? 1 : 0);
  if (!(x->is(DTYPE_INT8) || x->is(DTYPE_UINT8)) || c.kzp_is_const != 0 || c.pad_is_const != 0 ||
      layer->ins.size() != plain_inputs)
    return false;
  GraphEdge* O = layer->outs[0];
  const bool sums = O->is(DTYPE_INT32) || O->is(DTYPE_UINT32);
  const bool upper = layer->param.if_relu != 0 && layer->param.relu_upper_limit > 0.0f;
  if (upper && sums) return false;
  if (!sums && elem_bytes(O) > 2) return false;
  c.kzp_is_const = 1;
  c.kzp_value = 0;
  c.pad_is_const = 1;
  c.pad_value = 0;
  if (sums && c.rshift_num == 0) return false;
  Graph* g = ctx.graph;
  const int shift = c.rshift_num;
  c.rshift_num = 0;
  layer->remove_output(O);
  tensor_param wide_desc = O->param;
  wide_desc.data_type = DTYPE_INT32;
  GraphEdge* wide = g->add_tensor(O->get_name() + "$conv3d_sums", wide_desc);
  layer->add_output(wide);
  layer->shape_infer();
  layer_param p(QYNET_INT32_REQUANT);
  int32_requant_layer_param& q = p.layer_param_u.int32_requant_param;
  q.is_perchannel = 0;
  q.mul_value = 1;
  q.shift_value = -shift;
  q.offset_value = 0;
  q.in_dtype = DTYPE_INT32;
  q.out_dtype = O->get_data_type();
  q.mode = 2;
  q.round_mode = ROUND_UP;
  const auto named = g->get_layer_names().find(layer->get_id());
  std::string clipped = O->get_name();
  if (upper) {
    // The requantised values, clipped into the output by the ReLU layer.
    clipped = O->get_name() + "$conv3d_unclipped";
    g->add_tensor(clipped, O->param);
  }
  GraphNode* requant = g->__add_empty_layer({wide->get_name()}, {clipped}, p);
  if (named != g->get_layer_names().end())
    g->add_layer_name(requant->get_id(), named->second + "$requant");
  if (upper) {
    layer_param rp(QYNET_RELU);
    rp.relu_upper_limit = layer->param.relu_upper_limit;
    layer->param.if_relu = 0;
    layer->param.relu_upper_limit = 0.0f;
    GraphNode* relu = g->__add_empty_layer({clipped}, {O->get_name()}, rp);
    if (named != g->get_layer_names().end())
      g->add_layer_name(relu->get_id(), named->second + "$relu");
  }
  return false;
}

bool shift_tensor_as_neuron(deploy_ctx_t& ctx, GraphNode* layer) {
  arith_shift_layer_param& a = layer->param.layer_param_u.arith_shift_param;
  if (a.shift_is_const != 0 || a.is_num_neuron != 0 || a.shift_type != 1 || layer->ins.size() < 2 ||
      !layer->ins[1]->is(DTYPE_INT32))
    return false;
  ctx.net->insert_coeff2neuron_for_input(layer->ins[1], layer);
  a.is_num_neuron = 1;
  return false;
}

bool deploy_reduce_full(deploy_ctx_t& ctx, GraphNode* layer) {
  Graph* g = ctx.graph;
  reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  GraphEdge* x = layer->ins[0];
  if (r.reduce_method == REDUCE_L2) {
    const std::string sq = g->add_active_layer(x->get_name(), ACTIVE_SQUARE, "");
    layer->replace_input(x, g->get_tensor_by_name(sq));
    r.reduce_method = REDUCE_SUM;
    GraphEdge* O = layer->outs[0];
    const std::vector<GraphNode*> consumers = O->get_dst_layers();
    GraphEdge* root = g->get_tensor_by_name(g->add_active_layer(O->get_name(), ACTIVE_SQRT, ""));
    for (GraphNode* c : consumers) c->replace_input(O, root);
    const std::string o_name = O->get_name();
    O->set_name(root->get_name());
    root->set_name(o_name);
  }
  if (elem_bytes(x) != 1) return false;
  std::string last = g->add_dtype_convert_layer(x->get_name(), DTYPE_FP32, ROUND_INF, "");
  if (r.bottom_scale != 1.0f)
    last = g->add_const_binary_layer(last, BINARY_MUL, r.bottom_scale, 0, "");
  const auto& ins = layer->ins;
  if (std::find(ins.begin(), ins.end(), x) != ins.end())
    layer->replace_input(x, g->get_tensor_by_name(last));
  const float top_scale = r.top_scale;
  r.out_dtype = DTYPE_FP32;
  r.bottom_scale = 1.0f;
  r.top_scale = 1.0f;
  GraphEdge* O = layer->outs[0];
  layer->remove_output(O);
  GraphEdge* wide = g->add_tensor(O->get_name() + "$reduce_fp32", O->param);
  layer->add_output(wide);
  layer->shape_infer();
  last = wide->get_name();
  if (top_scale != 1.0f) last = g->add_const_binary_layer(last, BINARY_MUL, top_scale, 0, "");
  g->add_dtype_convert_layer(last, O->get_data_type(), ROUND_INF, O->get_name());
  return false;
}

bool align_int32_requant(deploy_ctx_t&, GraphNode* layer) {
  const int32_requant_layer_param& q = layer->param.layer_param_u.int32_requant_param;
  if (q.is_perchannel && q.mode <= 2 && layer->ins.size() > 1)
    layer->ins[1]->set_type(QYNET_COEFF_ALIGN);
  return false;
}

bool align_batch_matmul(deploy_ctx_t& ctx, GraphNode* layer) {
  batch_matmul_layer_param& m = layer->param.layer_param_u.batch_matmul_param;
  if (m.L_trans && !m.R_trans) {
    GraphEdge* left = layer->ins[0];
    const std::string name = left->get_name() + "$deploy_trans";
    GraphEdge* t = ctx.graph->get_tensor_by_name(name);
    if (t == nullptr) {
      layer_param p(QYNET_TRANSPOSE);
      const int dims = left->get_shape_size();
      int32_t* order = p.layer_param_u.transpose_param.order;
      for (int i = 0; i < dims && i < 8; ++i) order[i] = i;
      if (dims >= 2) std::swap(order[dims - 1], order[dims - 2]);
      ctx.graph->__add_empty_layer({left->get_name()}, {name}, p);
      t = ctx.graph->get_tensor_by_name(name);
    }
    layer->replace_input(left, t);
    m.L_trans = 0;
  }
  const int rank = std::max(layer->ins[0]->get_shape_size(), layer->ins[1]->get_shape_size());
  for (GraphEdge* t : layer->ins) {
    if (!t->is_coeff()) continue;
    t->set_type(QYNET_COEFF_ALIGN);
    const int dims = t->get_shape_size();
    if (dims >= rank) continue;
    int shape[8];
    const int pad = rank - dims;
    for (int i = 0; i < pad; ++i) shape[i] = 1;
    for (int i = 0; i < dims; ++i) shape[pad + i] = t->param.shape[i];
    t->set_shape(shape, rank);
  }
  std::vector<GraphEdge*> extra;
  if (m.has_bias && layer->ins.size() > 2) extra.push_back(layer->ins[2]);
  if (!m.R_zp_is_const && layer->ins.size() > 2) extra.push_back(layer->ins.back());
  const int d = layer->outs[0]->get_shape_size();
  for (GraphEdge* t : extra) {
    if (!t->is_coeff() || d < 1) continue;
    int shape[8];
    std::fill(shape, shape + 8, 1);
    shape[m.L_trans ? 1 : d - 1] = t->get_elem_num();
    t->set_shape(shape, d);
  }
  return false;
}

bool reshape_lut_table(deploy_ctx_t&, GraphNode* layer) {
  if (layer->ins.size() != 2 || !layer->ins[1]->is_coeff()) return false;
  GraphEdge* t = layer->ins[1];
  const int shape[4] = {1, 1, 1, t->get_elem_num()};
  t->set_shape(shape, 4);
  return false;
}

bool biasadd_to_broadcast(deploy_ctx_t&, GraphNode* layer) {
  const biasadd_layer_param b = layer->param.layer_param_u.biasadd_param;
  layer->param.layer_type = QYNET_BROADCAST_BINARY;
  eltwise_binary_layer_param& e = layer->param.layer_param_u.broadcast_binary_param;
  e.binary_op = BINARY_ADD;
  e.a_is_coeff = 0;
  e.b_is_coeff = 1;
  e.bottom_scale[0] = b.bottom_coeff;
  e.bottom_scale[1] = 1;
  e.rshift_num[0] = b.in_rshift_num;
  e.rshift_num[1] = 0;
  return false;
}

namespace {

// A reshape of the tensor `in` into `out` of `shape` (made when absent).
void add_reshape(Graph* g, const std::string& in, const std::string& out,
                 const std::vector<int>& shape) {
  layer_param rp(QYNET_RESHAPE);
  reshape_layer_param& r = rp.layer_param_u.reshape_param;
  r.new_shape_size = static_cast<int32_t>(shape.size());
  std::copy(shape.begin(), shape.end(), r.new_shape);
  r.reserved = -1;
  g->__add_empty_layer({in}, {out}, rp);
}

// The NCHW depth-column-row depth-to-space and column-row-depth
// space-to-depth copy one block offset at a time, the big side's column
// stride the block's bw columns: past what the DMA's stride carries (judged
// at four bytes an element, as 16-bit modes may narrow the layer later) the
// block's columns are taken out of the layer. It moves the rows only (block
// bh x 1; none when bh is 1), and one transpose of the two last axes of a
// three-axis view moves the columns:
//   depth-to-space: [N, bw * C, H', W] as [N, bw, C * H' * W] -> [N, C * H' * W, bw],
//     which is [N, C, H', W * bw];
//   space-to-depth: [N, C', H, W * bw] as [N * C', H * W, bw] -> [N * C', bw, H * W],
//     which is [N, C' * bw, H, W].
bool split_block_columns(Graph* g, GraphNode* layer) {
  depth2space_layer_param& d = layer->param.layer_param_u.depth2space_param;
  if (!d.in_is_nchw || !d.out_is_nchw || d.is_crd != d.is_inversed) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  const int64_t bh = d.block_sizes[0], bw = d.block_sizes[1];
  const int bytes = TPUInfo::get_data_byte_size(x->get_data_type());
  if (depth2space_limits::general_form_fits(1, bh, bw, true, true, bytes > 4 ? bytes : 4))
    return false;
  const int* xs = x->param.shape;
  const int* ys = y->param.shape;
  const int n = xs[0];
  const std::string base = y->get_name();
  // The rows' result: [N, bw * C, H * bh, W] or [N, C * bh, H, W * bw].
  const std::vector<int> rows =
      d.is_inversed ? std::vector<int>{n, xs[1] * static_cast<int>(bh), ys[2], xs[3]}
                    : std::vector<int>{n, ys[1] * static_cast<int>(bw), ys[2], xs[3]};
  const std::vector<int> view =
      d.is_inversed ? std::vector<int>{n * rows[1], ys[2] * ys[3], static_cast<int>(bw)}
                    : std::vector<int>{n, static_cast<int>(bw), ys[1] * rows[2] * rows[3]};
  layer->remove_output(y);
  const std::string viewed = base + "$block_columns";
  if (bh > 1) {
    d.block_sizes[1] = 1;
    tensor_param p = y->param;
    p.dims = 4;
    std::copy(rows.begin(), rows.end(), p.shape);
    GraphEdge* r = g->add_tensor(base + "$block_rows", p);
    layer->add_output(r);
    layer->shape_infer();
    add_reshape(g, r->get_name(), viewed, view);
  } else {
    // The rows need no move: the layer is the first reshape.
    layer_param rp(QYNET_RESHAPE);
    reshape_layer_param& rr = rp.layer_param_u.reshape_param;
    rr.new_shape_size = 3;
    std::copy(view.begin(), view.end(), rr.new_shape);
    rr.reserved = -1;
    layer->param = rp;
    tensor_param p = y->param;
    p.dims = 3;
    std::copy(view.begin(), view.end(), p.shape);
    layer->add_output(g->add_tensor(viewed, p));
    layer->shape_infer();
  }
  layer_param tp(QYNET_TRANSPOSE);
  const int order[3] = {0, 2, 1};
  std::copy(order, order + 3, tp.layer_param_u.transpose_param.order);
  const std::string moved = base + "$block_columns_moved";
  g->__add_empty_layer({viewed}, {moved}, tp);
  add_reshape(g, moved, base, {ys[0], ys[1], ys[2], ys[3]});
  // The framework holds no values of the parts.
  for (const std::string& part : {base + "$block_rows", viewed, moved}) {
    if (GraphEdge* t = g->get_tensor_by_name(part)) g->set_tensor_compare_ignored(t);
  }
  return true;
}

}  // namespace

// A channels-last side of a depth-to-space or space-to-depth is copied one
// block offset at a time with the channels as the DMA's column stride: past
// what the stride carries, the side is transposed to channels first instead
// (the NCHW forms stride by one element, or by the block's columns, which
// split_block_columns takes out of the layer past the stride).
bool depth2space_channels_first(deploy_ctx_t& ctx, GraphNode* layer) {
  depth2space_layer_param& d = layer->param.layer_param_u.depth2space_param;
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  if (layer->ins[0]->param.dims != 4 || layer->outs[0]->param.dims != 4) return false;
  if (d.block_sizes[0] <= 0 || d.block_sizes[1] <= 0) return false;
  if (d.in_is_nchw && d.out_is_nchw) return split_block_columns(ctx.graph, layer);
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (x->param.dims != 4 || y->param.dims != 4) return false;
  const int64_t bh = d.block_sizes[0], bw = d.block_sizes[1];
  if (bh <= 0 || bw <= 0) return false;
  const int64_t c = d.in_is_nchw ? x->param.shape[1] : x->param.shape[3];
  const int64_t cs = d.is_inversed ? c : c / (bh * bw);
  const bool small_nchw = d.is_inversed ? d.out_is_nchw : d.in_is_nchw;
  const bool big_nchw = d.is_inversed ? d.in_is_nchw : d.out_is_nchw;
  const int bytes = TPUInfo::get_data_byte_size(x->get_data_type());
  // 16-bit modes may narrow the layer later: judged at four bytes an element
  // at least, a form that fits stays as it is in every type.
  if (depth2space_limits::general_form_fits(cs, bh, bw, small_nchw, big_nchw,
                                            bytes > 4 ? bytes : 4))
    return false;
  Graph* g = ctx.graph;
  if (!d.in_is_nchw) {
    tensor_param p = x->param;
    const int* s = x->param.shape;
    const int nchw[4] = {s[0], s[3], s[1], s[2]};
    std::copy(nchw, nchw + 4, p.shape);
    GraphEdge* t = g->add_tensor(x->get_name() + "@nchw", p);
    layer_param tp(QYNET_TRANSPOSE);
    const int order[4] = {0, 3, 1, 2};
    std::copy(order, order + 4, tp.layer_param_u.transpose_param.order);
    g->add_layer(tp, {x}, {t})->shape_infer();
    layer->replace_input(x, t);
    d.in_is_nchw = 1;
  }
  if (!d.out_is_nchw) {
    // The layer writes a channels-first tensor; a transpose writes the old
    // one, which keeps its name for the references and the net's outputs.
    const std::vector<GraphNode*> consumers = y->get_dst_layers();
    GraphEdge* last = g->add_tensor(y->get_name() + "@nhwc", y->param);
    const int* s = y->param.shape;
    const int nchw[4] = {s[0], s[3], s[1], s[2]};
    y->set_shape(nchw, 4);
    d.out_is_nchw = 1;
    layer_param tp(QYNET_TRANSPOSE);
    const int order[4] = {0, 2, 3, 1};
    std::copy(order, order + 4, tp.layer_param_u.transpose_param.order);
    g->add_layer(tp, {y}, {last})->shape_infer();
    for (GraphNode* consumer : consumers) consumer->replace_input(y, last);
    const std::string y_name = y->get_name();
    y->set_name(last->get_name());
    last->set_name(y_name);
  }
  layer->shape_infer();
  split_block_columns(g, layer);
  return true;
}

bool broadcast_to_eltwise(deploy_ctx_t&, GraphNode* layer) {
  QY_ASSERT((layer->ins.size()) == (2), "layer->ins.size()=%d vs 2=%d",
            static_cast<int>(layer->ins.size()), 2);
  if (!tensor_param_has_same_shape(layer->ins[0]->param, layer->ins[1]->param)) return false;
  // The two layers share one record layout and the kernels read the scales
  // and shifts from the same fields: the record stays as it is. (Moving the
  // coefficient flags into the scales made every integer operation of two
  // same-shape tensors compute with scales 0, i.e. zeros.)
  layer->param.layer_type = QYNET_ELTWISE_BINARY;
  return false;
}

bool int_mask_for_select(deploy_ctx_t& ctx, GraphNode* layer) {
  const size_t at =
      layer->is(QYNET_MASKED_SELECT)
          ? 1
          : static_cast<size_t>(layer->param.layer_param_u.multi_masked_select_param.multi_num);
  if (at >= layer->ins.size()) return false;
  GraphEdge* mask = layer->ins[at];
  const DATA_TYPE_T dtype = mask->get_data_type();
  if (dtype != DTYPE_FP32 && dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return false;
  tensor_param p = mask->param;
  p.data_type = DTYPE_INT32;
  GraphEdge* wide = ctx.graph->add_tensor(mask->get_name() + "@out_int32", p);
  layer->replace_input(mask, wide);
  layer->shape_infer();
  layer_param cp(QYNET_DTYPE_CONVERT);
  dtype_convert_layer_param& d = cp.layer_param_u.dtype_convert_param;
  d.dtype_i = dtype;
  d.dtype_o = DTYPE_INT32;
  d.round_mode = 0;
  ctx.graph->add_layer(cp, {mask}, {wide})->shape_infer();
  return false;
}

}  // namespace qycompiler
