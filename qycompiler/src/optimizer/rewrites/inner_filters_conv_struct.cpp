// Rules that replace a convolution-like structure by a cheaper one: a
// split into single-channel convolutions becomes one grouped convolution,
// the im2sequence + FC form of sequence models a convolution, and an 8-bit
// CONV3D with a 1x1 spatial kernel a 2-D convolution between reshapes.
#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Layer type 151 (IM2SEQUENCE) has no layer kind of its own.
constexpr int kIm2SequenceType = 151;

// A new coefficient holding the host data of `parts` one after the other.
GraphEdge* concat_coeffs(Graph* graph, const std::string& name, const GraphEdge* like,
                         const std::vector<const GraphEdge*>& parts, int axis, int extent) {
  // The new tensor takes like's type and shape apart from one extent; its data is filled in below.
  // Joining raw bytes equals a concatenation along axis only while the extents before axis are 1,
  // as with the weights here: eight 1x1x3x3 kernels give 1x8x3x3.
  tensor_param p = like->param;
  p.shape[axis] = extent;
  p.host_mem.free();
  GraphEdge* t = graph->add_tensor(name, p);
  uint64_t bytes = 0;
  for (const GraphEdge* e : parts) bytes += e->param.host_mem.mem_size();
  std::vector<uint8_t> data(bytes);
  uint64_t at = 0;
  for (const GraphEdge* e : parts) {
    const uint64_t n = e->param.host_mem.mem_size();
    if (n != 0) std::memcpy(data.data() + at, e->param.host_mem.data(), n);
    at += n;
  }
  const int elem = get_type_len(like->get_data_type());
  // raw_assign gets a count of elements, not bytes: eight 3x3 float kernels are 288 bytes, so 72
  // elements. The test on elem keeps a type length of 0 out of the division.
  t->param.host_mem.raw_assign(data.data(), elem > 0 ? static_cast<int64_t>(bytes / elem) : 0,
                               like->get_data_type());
  return t;
}

// The extent that counts a bias's channels.
int channel_axis(const tensor_param& p) { return p.dims > 1 ? 1 : 0; }

}  // namespace

void assign(conv_layer_param& conv, const im2sequence_layer_param_t& im) {
  conv.groups = 1;
  conv.kh = im.kernel_h;
  conv.kw = im.kernel_w;
  conv.dh = 1;
  conv.dw = 1;
  conv.pad_h = im.pad_up;
  conv.pad_h_after = im.pad_down;
  conv.pad_w = im.pad_left;
  conv.pad_w_after = im.pad_right;
  conv.stride_h = im.stride_h;
  conv.stride_w = im.stride_w;
}

// Number of window positions along one axis, with the division rounded up, so a last, partly
// covered window still counts. For in 33, no pads, filter 4 and stride 2 it is (35 - 5) / 2 + 1 =
// 16, where rounding down would give 15. The stride must not be 0.
uint64_t forward_shape(uint64_t in, uint64_t pad_bf, uint64_t pad_af, uint64_t filter,
                       uint64_t stride) {
  // The stride is added before anything is subtracted because the values are unsigned and a
  // negative difference would wrap to a huge number.
  const uint64_t minuend = in + pad_bf + pad_af + stride;
  const uint64_t subtrahend = filter + 1;
  QY_ASSERT(minuend >= subtrahend,
            "Invalid params in=%u, pad_bf=%u, pad_af=%u, stride=%u, filter=%u\n",
            static_cast<unsigned>(in), static_cast<unsigned>(pad_bf), static_cast<unsigned>(pad_af),
            static_cast<unsigned>(stride), static_cast<unsigned>(filter));
  return (minuend - subtrahend) / stride + 1;
}

// A kt x 1 x 1 kernel never mixes positions in the plane, so H and W can be folded into one axis
// while D takes the place of the height. N x C x D x H x W becomes N x C x D x (H*W) for a kt x 1
// convolution. The pattern tests come before the first edit.
bool qy_filter_conv3d(Graph* graph, GraphNode* conv3d) {
  if (!conv3d->is(QYNET_CONV3D) || conv3d->ins.empty() || conv3d->outs.empty()) return false;
  GraphEdge* x = conv3d->ins[0];
  GraphEdge* y = conv3d->outs[0];
  // A copy, not a reference: the convolution record written below lies in the same layer_param_u
  // and is cleared before these values are read.
  const conv3d_layer_param c3 = conv3d->param.layer_param_u.conv3d_param;
  const int kt_ic_limit = graph->chip().get_conv3d_kt_ic_limit();
  if (x->get_data_type() == DTYPE_FP32 || kt_ic_limit < 0) return false;
  if (c3.groups != 1 || static_cast<int64_t>(c3.kt) * (x->param.C() / c3.groups) <= kt_ic_limit)
    return false;
  if (conv3d->ins.size() > 3) return false;
  if (c3.kh != 1 || c3.stride_h > 1 || c3.pad_h != 0 || c3.pad_h_after != 0 || c3.dh > 1)
    return false;
  if (c3.kw != 1 || c3.stride_w > 1 || c3.pad_w != 0 || c3.pad_w_after != 0 || c3.dw > 1)
    return false;
  if (static_cast<int64_t>(x->param.shape[3]) * x->param.shape[4] > 2047) return false;
  // A float output still to be folded into by a BATCHNORM or SCALE stays.
  if (y->get_data_type() == DTYPE_FP32 && y->outs.size() == 1 &&
      (y->outs[0]->is(QYNET_BATCHNORM) || y->outs[0]->is(QYNET_SCALE)))
    return false;

  // One record serves every added layer; each step changes only its type
  // and the fields it names.
  layer_param L;
  // The name derives from x, so a second CONV3D on the same input finds this reshape and shares
  // it; the shape layers below work the same way.
  const std::string pre_name = x->name + "@conv3d_pre";
  GraphEdge* r = graph->get_tensor_by_name(pre_name);
  if (r == nullptr) {
    L.layer_type = QYNET_RESHAPE;
    reshape_layer_param& rp = L.layer_param_u.reshape_param;
    rp.new_shape_size = 4;
    rp.new_shape[0] = rp.new_shape[1] = rp.new_shape[2] = 0;
    rp.new_shape[3] = -1;
    rp.reserved = -1;
    r = graph->add_tensor(pre_name, tensor_param());
    graph->add_layer(L, std::vector<GraphEdge*>{x}, std::vector<GraphEdge*>{r})->shape_infer();
  }
  conv3d->replace_input(x, r);

  GraphEdge* conv_out = y;
  QY_ASSERT(conv_out->param.dims == 5, "conv_out dims:%d should be 5\n", conv_out->param.dims);
  // Both shapes are worked out before y changes. y is 4-dimensional only until post has copied its
  // record, then out5 is put back.
  const int out5[5] = {y->param.shape[0], y->param.shape[1], y->param.shape[2], y->param.shape[3],
                       y->param.shape[4]};
  const int out4[4] = {out5[0], out5[1], out5[2], out5[3] * out5[4]};
  y->set_shape(out4, 4);

  conv3d->param.layer_type = QYNET_CONV;
  conv_layer_param& cp = conv3d->param.layer_param_u.conv_param;
  std::memset(&cp, 0, sizeof cp);
  cp.kh = c3.kt;
  cp.kw = 1;
  cp.dh = c3.dt;
  cp.dw = 1;
  cp.pad_h = c3.pad_t;
  cp.pad_h_after = c3.pad_t_after;
  cp.pad_w = 0;
  cp.pad_w_after = 0;
  cp.stride_h = c3.stride_t;
  cp.stride_w = 1;
  cp.groups = c3.groups;
  cp.rshift_num = c3.rshift_num;

  for (size_t i = 1; i < conv3d->ins.size(); ++i) {
    GraphEdge* c = conv3d->ins[i];
    // A coefficient with other readers is cloned first, since the new shape would reach them too.
    // Merging two extents into their product leaves the data as it is.
    if (c->outs.size() > 1) c = graph->clone_coeff_to_layer(c, conv3d);
    c->param.shape[3] *= c->param.shape[4];
    c->param.dims = 4;
  }

  const std::string shape_name = x->name + "@shape";
  GraphEdge* s = graph->get_tensor_by_name(shape_name);
  if (s == nullptr) {
    L.layer_type = QYNET_SHAPE_REF;
    s = graph->add_tensor(shape_name, tensor_param());
    graph->add_layer(L, std::vector<GraphEdge*>{x}, std::vector<GraphEdge*>{s})->shape_infer();
  }
  // These constants build the target shape: x's shape is cut to (H, W) and packed behind three
  // zeros into (0, 0, 0, H, W). x can supply H and W because a 1x1 spatial kernel with stride 1
  // and no pads leaves them unchanged.
  const int three[1] = {3}, one[1] = {1};
  const int zeros[3] = {0, 0, 0}, two_v[1] = {2}, three_v[1] = {3};
  GraphEdge* zero3 = graph->add_shape_const_layer("zero3_values", three, 1, DTYPE_INT32, zeros, -1);
  GraphEdge* two = graph->add_shape_const_layer("two_value", one, 1, DTYPE_INT32, two_v, -1);
  GraphEdge* threes = graph->add_shape_const_layer("three_value", one, 1, DTYPE_INT32, three_v, -1);

  const std::string slice_name = s->name + "@slice";
  GraphEdge* t = graph->get_tensor_by_name(slice_name);
  if (t == nullptr) {
    // Begin 3, size 2: the (H, W) part of x's shape.
    L.layer_type = QYNET_SHAPE_SIZESLICE;
    t = graph->add_tensor(slice_name, tensor_param());
    graph->add_layer(L, std::vector<GraphEdge*>{s, threes, two}, std::vector<GraphEdge*>{t})
        ->shape_infer();
  }
  const std::string target_name = t->name + "@concat";
  GraphEdge* u = graph->get_tensor_by_name(target_name);
  if (u == nullptr) {
    L.layer_type = QYNET_SHAPE_PACK;
    L.layer_param_u.shape_pack_param.axis = 0;
    u = graph->add_tensor(target_name, tensor_param());
    graph->add_layer(L, std::vector<GraphEdge*>{zero3, t}, std::vector<GraphEdge*>{u})
        ->shape_infer();
  }
  GraphEdge* post = graph->add_tensor(y->name + "@post", y->param);
  conv3d->replace_output(y, post);
  L.layer_type = QYNET_SHAPE_ASSIGN;
  GraphNode* assign_layer =
      graph->add_layer(L, std::vector<GraphEdge*>{post, u}, std::vector<GraphEdge*>{y});
  // y keeps its name and gets its 5-dimensional shape back.
  y->set_shape(out5, 5);
  assign_layer->shape_infer();
  return true;
}

bool qy_filter_eltwise_binary_conv3d(Graph*, GraphNode*) { return false; }

// With one input and one output channel per branch, the whole pattern is a depthwise convolution:
// 32 branches with 1x1x3x3 weights become one convolution with 32 groups and a 1x32x3x3 weight. c0
// is kept and rewired as the merged layer, and nothing is edited until all branches have passed.
bool qy_filter_split_conv_concat(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONCAT) || layer->outs.empty() || layer->ins.empty()) return false;
  if (layer->outs[0]->get_data_type() != DTYPE_FP32) return false;
  if (layer->param.layer_param_u.concat_param.concat_axis != 1) return false;
  GraphNode* sp0 = nullptr;
  GraphNode* c0 = nullptr;
  int ic = 0, kh = 0, kw = 0, n = 0;
  std::vector<GraphNode*> convs;
  for (size_t k = 0; k < layer->ins.size(); ++k) {
    GraphNode* c = layer->ins[k]->in;
    // The tensors between split and concat vanish with the rewrite, so no layer outside the
    // pattern may read them.
    if (c == nullptr || !c->is(QYNET_CONV) || c->outs.empty() || c->outs[0]->outs.size() > 1 ||
        c->ins.size() < 2 || c->ins.size() > 3)
      return false;
    GraphEdge* cin = c->ins[0];
    if (cin->in == nullptr || cin->outs.size() > 1) return false;
    GraphNode* sp = cin->in;
    const GraphEdge* weight = c->ins[1];
    if (k == 0) {
      sp0 = sp;
      c0 = c;
      if (!sp0->is(QYNET_SPLIT_TF) || sp0->param.layer_param_u.split_tf_layer_param.axis != 1)
        return false;
      ic = cin->param.C();
      kh = weight->param.shape[2];
      kw = weight->param.shape[3];
      if (ic != 1) return false;
    }
    if (!sp->is(QYNET_SPLIT_TF) || sp != sp0) return false;
    // c0's record will serve for all branches, so pads, strides, dilations and the rest must
    // agree. The comparison is bytewise; differing padding bytes can only prevent the rewrite.
    if (std::memcmp(&c->param, &c0->param, sizeof(layer_param)) != 0) return false;
    if (c->ins.size() != c0->ins.size()) return false;
    if (weight->param.shape[0] != 1 || weight->param.shape[1] != ic ||
        weight->param.shape[2] != kh || weight->param.shape[3] != kw || cin->param.C() != ic)
      return false;
    // Only the split's k-th part feeding the k-th concat input keeps the
    // channel order.
    if (k >= sp0->outs.size() || sp0->outs[k] != cin) return false;
    n += weight->param.shape[0];
    convs.push_back(c);
  }
  if (sp0->outs.size() != layer->ins.size() || sp0->ins.empty()) return false;

  GraphEdge* out = layer->outs[0];
  c0->replace_input(c0->ins[0], sp0->ins[0]);
  c0->param.layer_param_u.conv_param.groups = n;
  layer->remove_output(out);
  c0->replace_output(c0->outs[0], out);

  // The lists follow the concat's input order, which is the channel order, and are gathered while
  // c0 still holds its old coefficients.
  std::vector<const GraphEdge*> weights, biases;
  for (const GraphNode* c : convs) {
    weights.push_back(c->ins[1]);
    if (c->ins.size() > 2) biases.push_back(c->ins[2]);
  }
  GraphEdge* old_weight = c0->ins[1];
  GraphEdge* weight = concat_coeffs(graph, out->name + "_conv_weight", old_weight, weights, 1, n);
  GraphEdge* old_bias = c0->ins.size() > 2 ? c0->ins[2] : nullptr;
  GraphEdge* bias = nullptr;
  if (old_bias != nullptr) {
    bias = concat_coeffs(graph, out->name + "_conv_bias", old_bias, biases,
                         channel_axis(old_bias->param), n);
  }
  c0->replace_input(old_weight, weight);
  release_if_unused(graph, old_weight);
  if (old_bias != nullptr) {
    c0->replace_input(old_bias, bias);
    release_if_unused(graph, old_bias);
  }
  graph->delete_layer_with_inout(layer);
  // Consumers go before producers: the concat, the spare convolutions, then the split. c0 is
  // skipped because it is now the merged layer.
  for (GraphNode* c : convs) {
    if (c != c0) graph->delete_layer_with_inout(c);
  }
  graph->delete_layer_with_inout(sp0);
  return true;
}

// im2sequence writes each kh x kw window of x as one row and the FC multiplies that row by its
// matrix, just as a convolution with OC outputs does at each position. The N x OC x H x W result
// is then transposed to N x H x W x OC and reshaped to rows x OC, the shape the FC delivered.
bool qy_filter_im2sequence_to_conv(Graph* graph, GraphNode* fc) {
  if (!fc->is(QYNET_FC) || fc->ins.size() < 2 || fc->outs.empty()) return false;
  GraphEdge* q = fc->ins[0];
  GraphNode* im = q->in;
  if (im == nullptr || im->get_type() != kIm2SequenceType || im->ins.empty()) return false;
  // ip refers into im's record and is read until the output shape is set, so im may be released
  // only at the end.
  const im2sequence_layer_param_t& ip = im->param.layer_param_u.im2sequence_param;
  if (ip.trailing[0] != 1 || ip.trailing[1] != 1) return false;
  GraphEdge* o = fc->outs[0];
  if (o->outs.size() != 1) return false;
  GraphEdge* x = im->ins[0];
  GraphEdge* w = fc->ins[1];
  const int C = x->param.shape[1];
  const int OC = w->param.shape[3];
  const int kh = ip.kernel_h, kw = ip.kernel_w;
  // The transpose below reads kh x kw x C x OC floats.
  const int64_t count = static_cast<int64_t>(kh) * kw * C * OC;
  if (count <= 0 || w->get_data_type() != DTYPE_FP32 || w->param.host_mem.float_data() == nullptr ||
      static_cast<int64_t>(w->param.host_mem.mem_size() / 4) < count)
    return false;
  w = own_coeff(graph, w, fc);
  GraphNode* nxt = o->outs[0];

  const int hwco[4] = {kh, kw, C, OC};
  // OC moves to the front and the other axes keep their sequence, so this is the plain transpose
  // of a (kh*kw*C) x OC matrix. With a 2x2 kernel, C 3 and OC 4, row 5, column 2 moves from 5*4+2
  // = 22 to 2*12+5 = 29.
  const int order[4] = {3, 0, 1, 2};
  std::vector<float> tmp(static_cast<size_t>(count));
  transpose_data(w->param.host_mem.float_data(), hwco, 4, order, tmp.data());
  std::memcpy(w->param.host_mem.float_data(), tmp.data(), tmp.size() * sizeof(float));
  const int wshape[4] = {C, OC, kh, kw};
  w->set_shape(wshape, 4);
  w->set_type(QYNET_COEFF);

  // The FC record's other bytes stay, as the FC left them.
  fc->param.layer_type = QYNET_CONV;
  fc->replace_input(q, x);
  assign(fc->param.layer_param_u.conv_param, ip);

  o->set_type(QYNET_NEURON);
  const int oshape[4] = {
      x->param.shape[0], OC,
      static_cast<int>(forward_shape(x->param.shape[2], ip.pad_up, ip.pad_down, kh, ip.stride_h)),
      static_cast<int>(
          forward_shape(x->param.shape[3], ip.pad_left, ip.pad_right, kw, ip.stride_w))};
  o->set_shape(oshape, 4);
  // One row per window position. x 1x8x4x50 with a 4x2 kernel, the same stride and no pads gives 1
  // x 25 positions; with OC 96, o is 1x96x1x25, P 1x1x25x96 and f 25x96.
  const int rows = oshape[0] * oshape[2] * oshape[3];

  layer_param tp(QYNET_TRANSPOSE);
  const int perm[4] = {0, 2, 3, 1};
  for (int i = 0; i < 4; ++i) tp.layer_param_u.transpose_param.order[i] = perm[i];
  tensor_param pp = o->param;
  for (int i = 0; i < 4; ++i) pp.shape[i] = o->param.shape[perm[i]];
  GraphEdge* P = graph->add_tensor(o->name + ".conv.permuted", pp);

  GraphEdge* f = nullptr;
  GraphEdge* b = nxt->ins.size() > 1 ? nxt->ins[1] : nullptr;
  // If a BROADCAST_BINARY with an OC-long second operand follows, the operand becomes the
  // convolution's bias and the layer itself is reused as the transpose, so its output f ends the
  // new chain. Otherwise o ends it and the transpose is a new layer.
  if (nxt->is(QYNET_BROADCAST_BINARY) && b != nullptr && b->param.shape[0] == OC) {
    const int bshape[4] = {1, OC, 1, 1};
    b->set_shape(bshape, 4);
    b->set_type(QYNET_COEFF);
    nxt->remove_input(1);
    fc->add_input(b, -1);
    fc->param.layer_param_u.conv_param.have_bias = 1;
    o->name = o->name + ".conv";
    nxt->param.layer_type = QYNET_TRANSPOSE;
    for (int i = 0; i < 8; ++i)
      nxt->param.layer_param_u.transpose_param.order[i] = tp.layer_param_u.transpose_param.order[i];
    f = nxt->outs[0];
    nxt->replace_output(f, P);
  } else {
    GraphEdge* conv_out = graph->add_tensor(o->name + ".conv", o->param);
    fc->replace_output(o, conv_out);
    graph->add_layer(tp, std::vector<GraphEdge*>{conv_out}, std::vector<GraphEdge*>{P});
    f = o;
  }
  layer_param rp(QYNET_RESHAPE);
  reshape_layer_param& r = rp.layer_param_u.reshape_param;
  r.new_shape_size = 2;
  r.new_shape[0] = -1;
  r.new_shape[1] = OC;
  r.reserved = -1;
  graph->add_layer(rp, std::vector<GraphEdge*>{P}, std::vector<GraphEdge*>{f});
  const int fshape[2] = {rows, OC};
  f->set_shape(fshape, 2);
  QYLOG(4) << "Replaced im2sequence+mul+add pattern to conv L" << im->id << "->L" << fc->id;
  // im2sequence stays while another layer reads the sequence. Otherwise its inputs are detached
  // first, so that x no longer lists it as a reader.
  if (q->outs.empty()) {
    const int im_id = im->id;
    while (!im->ins.empty()) im->remove_input(0);
    graph->release_edge(q);
    graph->release_node(im);
    QYLOG(4) << "im2sequence layer L" << im_id << " is removed";
  }
  return true;
}

}  // namespace qycompiler
