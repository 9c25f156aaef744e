// Rules that move explicit padding and border cropping into convolution
// pads, and turn the space-to-batch form of a dilated convolution back into
// one dilated convolution.
#include <cstring>

#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Pads above 15 do not fit these chips' convolution commands.
bool pads_limited_to_15(const TPUInfo& chip) { return chip.get_conv_pad_limit() == 15; }

// Marks a constant that is present but cannot be folded. Cast to int it is negative on the usual
// platforms, which is how qy_filter_space2batch tells it from a count.
constexpr unsigned kAllOnes = ~0u;

}  // namespace

// Copies a constant input into the layer's record and deletes the layer producing it. The result
// is the number of integers copied, 0 if the layer does not have exactly count inputs, or kAllOnes
// if the input cannot be folded. In the last two cases dst and the graph are untouched. The caller
// must pass an index below count.
unsigned remove_shape_const_layer(Graph* graph, GraphNode* layer, unsigned index, unsigned count,
                                  int* dst, bool& changed, unsigned capacity) {
  if (layer->ins.size() != count) return 0;
  GraphEdge* t = layer->ins[index];
  if (t->in == nullptr || !t->in->is(QYNET_SHAPE_CONST) || t->param.dims != 1) return kAllOnes;
  // The producer goes through delete_layer_with_ins: a lone constant input.
  const GraphNode* p = t->in;
  if (!p->ins.empty() &&
      (p->ins.size() != 1 || p->outs.size() != 1 || p->ins[0]->outs.size() != 1 ||
       p->ins[0]->in != nullptr || !p->ins[0]->is_const()))
    return kAllOnes;
  // A constant that does not fit the destination does not match.
  const HostMem& m = t->param.host_mem;
  const int64_t n = t->get_elem_num();
  // All checks come before the first write. With a capacity of 2, a constant of 3 integers is
  // refused rather than cut short, and the stored bytes must cover every element.
  if (n < 0 || static_cast<uint64_t>(n) > capacity || t->get_data_type() != DTYPE_INT32 ||
      m.int_data() == nullptr || static_cast<int64_t>(m.mem_size() / 4) < n)
    return kAllOnes;
  // Set before the graph is edited and never cleared here, so a rule that gives up later can still
  // report that the graph changed.
  changed = true;
  std::memcpy(dst, m.int_data(), static_cast<size_t>(n) * sizeof(int32_t));
  // Without its producer the values stay a constant, never a net input.
  t->param.const_flag = 1;
  graph->delete_layer_with_ins(t->in);
  return static_cast<unsigned>(n);
}

// Resolves one slice bound to a position on the axis. A set mask bit gives the default, 0 for a
// begin and the extent for an end. A negative index counts from the end, so -2 on an axis of 10
// gives 8. An end that resolves to 0 is taken as the full extent, and nothing is clamped to the
// axis.
int get_stride_index(const stride_slice_layer_param& p, const int* shape, int axis, bool is_end) {
  const int mask = is_end ? p.end_mask : p.begin_mask;
  const int32_t* array = is_end ? p.end_index : p.begin_index;
  int index = (mask >> axis) & 1 ? (is_end ? shape[axis] : 0) : array[axis];
  if (index < 0) index += shape[axis];
  if (is_end && index == 0) index = shape[axis];
  return index;
}

// Folds a zero PAD into the pads of every convolution reading the padded tensor, then deletes the
// PAD. A PAD of 1 row above and 2 below in front of a convolution with pad_h 1 and pad_h_after 0
// gives 2 and 2.
bool qy_filter_conv_pad(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONV) || layer->ins.empty()) return false;
  if (layer->param.layer_param_u.conv_param.is_tf_same_pad) return false;
  GraphEdge* x = layer->ins[0];
  if (x->param.dims != 4 || x->in == nullptr) return false;
  GraphNode* pre_layer = x->in;
  if (pre_layer->ins.empty()) return false;  // a constant source: nothing to fold
  int s[4];
  pre_layer->ins[0]->get_shape(s, 4);
  // Copied before the layer type is known, so the fields mean something only for a PAD. The
  // transpose path overwrites them, and the type test further down guards the rest.
  pad_layer_param P = pre_layer->param.layer_param_u.pad_param;
  GraphNode* T = nullptr;
  if (pre_layer->is(QYNET_TRANSPOSE)) {
    // NHWC padding seen through the NCHW transpose in front of the conv.
    GraphNode* pp = pre_layer->ins[0]->in;
    // The PAD will be deleted, so the transpose must be the only reader of its output.
    if (pp == nullptr || !pp->is(QYNET_PAD) || pp->outs.empty() || pp->outs[0]->outs.size() != 1 ||
        pp->ins.size() > 1)
      return false;
    const int32_t* order = pre_layer->param.layer_param_u.transpose_param.order;
    const pad_layer_param& q = pp->param.layer_param_u.pad_param;
    // The order 0, 3, 1, 2 takes NHWC to NCHW. Only with it do the axis moves below hold.
    if (order[0] != 0 || order[1] != 3 || order[2] != 1 || order[3] != 2) return false;
    if (q.paddings[0][0] || q.paddings[0][1] || q.paddings[3][0] || q.paddings[3][1] ||
        q.pad_val != 0.0f || q.pad_mode != 0)
      return false;
    std::memset(&P, 0, sizeof P);
    // Height is axis 1 and width axis 2 before the transpose, and 2 and 3 after it. NHWC paddings
    // {0,0},{1,2},{3,4},{0,0} become 1 and 2 on height and 3 and 4 on width.
    P.paddings[2][0] = q.paddings[1][0];
    P.paddings[2][1] = q.paddings[1][1];
    P.paddings[3][0] = q.paddings[2][0];
    P.paddings[3][1] = q.paddings[2][1];
    // The shape is put in NCHW order as well, so that s[3] is the width. For {1,224,224,3} the
    // narrow-input test below would otherwise see the 3 channels.
    const int nhwc[4] = {s[0], s[1], s[2], s[3]};
    s[1] = nhwc[3];
    s[2] = nhwc[1];
    s[3] = nhwc[2];
    T = pre_layer;
    // From here on pre_layer is the PAD in both cases, and a non-null T records that a transpose
    // stands between it and the convolutions.
    pre_layer = pp;
  }
  if (!pre_layer->is(QYNET_PAD) || P.paddings[0][0] || P.paddings[0][1] || P.paddings[1][0] ||
      P.paddings[1][1] || P.pad_mode != 0 || P.pad_val != 0.0f)
    return false;
  // A paddings input would be left behind by the deletion below.
  if (pre_layer->ins.size() != 1) return false;
  if (graph->chip().conv_pads_narrow_inputs_apart() && s[3] <= 3) return false;
  // All readers are checked before any is changed. They share one PAD, so a single convolution
  // that cannot absorb it keeps it for all of them.
  for (const GraphNode* c : x->outs) {
    if (!c->is(QYNET_CONV)) return false;
    const conv_layer_param& cp = c->param.layer_param_u.conv_param;
    if (cp.is_tf_same_pad) return false;
    // An asymmetric layer pads with its input's zero point: the pad of 0
    // folds only where that is 0 too.
    if (cp.is_asym != 0 && (cp.ipad_is_const == 0 || cp.ipad_value != 0)) return false;
    // The limit applies to the sum: a convolution pad of 14 and a PAD of 2 make 16, which is
    // refused although each fits alone.
    if (pads_limited_to_15(chip_of(graph)) &&
        (cp.pad_h + P.paddings[2][0] > 15 || cp.pad_h_after + P.paddings[2][1] > 15 ||
         cp.pad_w + P.paddings[3][0] > 15 || cp.pad_w_after + P.paddings[3][1] > 15))
      return false;
  }
  for (GraphNode* c : x->outs) {
    conv_layer_param& cp = c->param.layer_param_u.conv_param;
    cp.pad_h += P.paddings[2][0];
    cp.pad_h_after += P.paddings[2][1];
    cp.pad_w += P.paddings[3][0];
    cp.pad_w_after += P.paddings[3][1];
  }
  // The transpose now yields the unpadded tensor.
  if (T != nullptr) graph->set_layer_compare_ignored(T);
  // The deletion runs inside the assertion's argument, so this step relies on QY_ASSERT evaluating
  // it.
  QY_ASSERT(graph->delete_layer_with_outs(pre_layer), "pre_layer is not deleted\n");
  // Only after the PAD is gone does the transpose read the unpadded tensor, so its shape is
  // inferred again at this point.
  if (T != nullptr) T->shape_infer();
  return true;
}

// Does for 3D convolutions what qy_filter_conv_pad does for 2D, but reads the amounts from the
// PAD's second input. Its ten integers are before and after pairs for five axes:
// {0,0,0,0,1,1,2,2,3,3} adds 1 to the pads of t, 2 to those of h and 3 to those of w.
bool qy_filter_conv3d_pad(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONV3D) || layer->ins.empty()) return false;
  GraphNode* pre_layer = layer->ins[0]->in;
  if (pre_layer == nullptr || !pre_layer->is(QYNET_PAD) || pre_layer->outs.empty() ||
      pre_layer->outs[0]->outs.size() > 1)
    return false;
  QY_ASSERT(pre_layer->ins.size() == 2, "pre_layer ins size:%d should be 2\n",
            static_cast<int>(pre_layer->ins.size()));
  QY_ASSERT(pre_layer->ins[1]->param.host_mem.size() == 10,
            "pre_layer ins[1] host_mem.size():%d should be 10\n",
            static_cast<int>(pre_layer->ins[1]->param.host_mem.size()));
  GraphEdge* paddings = pre_layer->ins[1];
  const int32_t* v = paddings->param.host_mem.int_data();
  // The first two pairs belong to batch and channels, which a convolution cannot pad.
  if (v[0] || v[1] || v[2] || v[3]) return false;
  // The convolution pads with zeros: a fill value or a reflected or
  // replicated border stays a PAD.
  const pad_layer_param& P = pre_layer->param.layer_param_u.pad_param;
  if (P.pad_mode != 0 || P.pad_val != 0.0f) return false;
  conv3d_layer_param& cp = layer->param.layer_param_u.conv3d_param;
  // An asymmetric 8-bit layer pads with its input's zero point (a constant
  // of the record, or an input after the bias): the zeros fold only where
  // that is 0 too.
  const GraphEdge* x = layer->ins[0];
  // Data and weight make two inputs and a bias a third. An 8-bit layer with a bias and four inputs
  // therefore carries a zero point as an input, whose value is not known here.
  const bool zero_point_inputs = (x->is(DTYPE_INT8) || x->is(DTYPE_UINT8)) &&
                                 layer->ins.size() > 2 + (cp.have_bias != 0 ? 1u : 0u);
  if ((cp.pad_is_const != 0 && cp.pad_value != 0) || zero_point_inputs) return false;
  cp.pad_t += v[4];
  cp.pad_t_after += v[5];
  cp.pad_h += v[6];
  cp.pad_h_after += v[7];
  cp.pad_w += v[8];
  cp.pad_w_after += v[9];
  // The paddings edge is detached before the PAD is deleted. Its producer is removed only if none
  // of its outputs has a reader left, since the same constant may serve other layers.
  pre_layer->remove_input(paddings);
  if (paddings->outs.empty() && paddings->in != nullptr) {
    bool unread = true;
    for (const GraphEdge* o : paddings->in->outs) unread = unread && o->outs.empty();
    if (unread) graph->delete_layer_with_inout(paddings->in);
  }
  return graph->delete_layer_with_outs(pre_layer);
}

// A slice that only trims the height and width borders of a convolution's output is replaced by
// smaller pads. With pad_h and pad_h_after both 2, a begin of 1 and an end of -1 leave pads of 1
// and 1 and the same rows as before.
bool qy_filter_strideslice_conv(Graph*, GraphNode* layer) {
  if (!layer->is(QYNET_STRIDESLICE) || layer->ins.size() != 1 || layer->outs.empty()) return false;
  GraphEdge* in_tensor = layer->ins[0];
  // Another reader of the convolution's output would still need the untrimmed border.
  if (in_tensor->outs.size() != 1) return false;
  GraphNode* conv = in_tensor->in;
  if (conv == nullptr || !conv->is(QYNET_CONV)) return false;
  conv_layer_param& conv_param = conv->param.layer_param_u.conv_param;
  // At stride 1 one row less padding removes exactly one output row. With a larger stride that
  // match is lost.
  if (conv_param.stride_h != 1 || conv_param.stride_w != 1) return false;
  QY_ASSERT((in_tensor->param.dims) == (4), "in_tensor->param.dims=%d vs 4=%d\n",
            in_tensor->param.dims, 4);
  const stride_slice_layer_param& sp = layer->param.layer_param_u.stride_slice_param;
  if (sp.ellipsis_mask != 0 || sp.new_axis_mask != 0) return false;
  // Bits 0 and 1 stand for batch and channels; both must be taken in full.
  if ((sp.begin_mask & 3) != 3 || (sp.end_mask & 3) != 3) return false;
  if (sp.stride[2] != 1 || sp.stride[3] != 1) return false;
  // A step or a dropped axis on N or C is not a border trim.
  if (sp.stride[0] != 1 || sp.stride[1] != 1 || sp.shrink_axis_mask != 0) return false;
  const int* shape = in_tensor->param.shape;
  const int bh = get_stride_index(sp, shape, 2, false);
  const int bw = get_stride_index(sp, shape, 3, false);
  // Only output that padding accounts for can be cut this way. A begin of 3 with a pad of 2 would
  // need a negative pad, so the slice stays.
  if ((bh > 0 && conv_param.pad_h < bh) || (bw > 0 && conv_param.pad_w < bw)) return false;
  const bool end_h_open = (sp.end_mask >> 2) & 1;
  const bool end_w_open = (sp.end_mask >> 3) & 1;
  // An end counted from the front is refused, even one equal to the extent. Only an open or a
  // negative end gives the trimmed amount directly, as -2 gives 2.
  if ((!end_h_open && sp.end_index[2] >= 0) || (!end_w_open && sp.end_index[3] >= 0)) return false;
  const int eh = end_h_open ? 0 : -sp.end_index[2];
  const int ew = end_w_open ? 0 : -sp.end_index[3];
  if ((eh > 0 && conv_param.pad_h_after < eh) || (ew > 0 && conv_param.pad_w_after < ew))
    return false;
  conv_param.pad_h -= bh;
  conv_param.pad_w -= bw;
  conv_param.pad_h_after -= eh;
  conv_param.pad_w_after -= ew;
  // The identity rule removes the slice; the conv yields the trimmed shape.
  layer->param.layer_type = QYNET_IDENTITY;
  // The whole record of the slice's output is taken over, so the convolution's result and the
  // identity's output agree in shape.
  in_tensor->param = layer->outs[0]->param;
  QY_ASSERT((conv_param.pad_h) >= (0), "conv_param.pad_h=%d vs 0=%d\n", conv_param.pad_h, 0);
  QY_ASSERT((conv_param.pad_w) >= (0), "conv_param.pad_w=%d vs 0=%d\n", conv_param.pad_w, 0);
  QY_ASSERT((conv_param.pad_h_after) >= (0), "conv_param.pad_h_after=%d vs 0=%d\n",
            conv_param.pad_h_after, 0);
  QY_ASSERT((conv_param.pad_w_after) >= (0), "conv_param.pad_w_after=%d vs 0=%d\n",
            conv_param.pad_w_after, 0);
  return true;
}

// Space-to-batch with block b, an undilated convolution and batch-to-space with the same b compute
// a convolution of dilation b. The first layer becomes a PAD, the convolutions get the dilation,
// and each last layer becomes an identity, a slice or a REF_CROP. Every reader is checked before
// anything is retyped.
bool qy_filter_space2batch(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SPACE2BATCH) || layer->outs.empty()) return false;
  bool changed = false;
  space2batch_layer_param& s2b = layer->param.layer_param_u.space2batch_param;
  const unsigned r = remove_shape_const_layer(graph, layer, 1, 3, s2b.block_sizes, changed, 2);
  // The cast makes kAllOnes negative: the block input exists but cannot be folded, and nothing has
  // changed yet.
  if (static_cast<int>(r) < 0) return false;
  // Block sizes still arriving as an input are unknown here.
  if (r == 0 && s2b.block_is_dynamic) return changed;
  s2b.block_is_dynamic = 0;
  const int bh = s2b.block_sizes[0];
  const int bw = s2b.block_sizes[1];
  if (bh < 1 || bw < 1 || bh > 15 || bw > 15) return changed;
  GraphEdge* y = layer->outs[0];
  if (y->outs.empty()) return changed;

  const bool undilated_int8 =
      !graph->chip().int8_depthwise_dilation() && is_int8(y->get_data_type());
  // From here on, failures return changed instead of false, because block constants may already
  // have been folded into the records while the layers keep their types.
  for (GraphNode* c : y->outs) {
    if (!c->is(QYNET_CONV) || c->outs.empty()) return changed;
    const conv_layer_param& cp = c->param.layer_param_u.conv_param;
    // The convolution must be undilated, since its dilation is overwritten below. Its output may
    // have one reader only, because the shape of that tensor changes too.
    if (cp.dh != 1 || cp.dw != 1 || c->outs[0]->outs.size() != 1) return changed;
    const bool depthwise = is_depthwise(cp.groups, y->param.shape[1], c->outs[0]->param.shape[1]);
    if (undilated_int8 && depthwise && (bh != 1 || bw != 1)) return changed;
    GraphNode* b2s_layer = c->outs[0]->outs[0];
    if (!b2s_layer->is(QYNET_BATCH2SPACE)) return changed;
    batch2space_layer_param& b2s = b2s_layer->param.layer_param_u.batch2space_param;
    const unsigned rb =
        remove_shape_const_layer(graph, b2s_layer, 1, 3, b2s.block_sizes, changed, 2);
    if (static_cast<int>(rb) < 0 || (rb == 0 && b2s.block_is_dynamic)) return changed;
    b2s.block_is_dynamic = 0;
    // Differing block sizes would not undo each other, so the three layers would not equal one
    // dilated convolution.
    if (b2s.block_sizes[0] != bh || b2s.block_sizes[1] != bw) return changed;
  }

  int pads[4];
  // The pads are saved to a local array first. The PAD record written below overlays the one they
  // are read from.
  std::memcpy(pads, s2b.pad_sizes, sizeof pads);
  int dyn = s2b.pad_is_dynamic;
  if (remove_shape_const_layer(graph, layer, 1, 2, pads, changed, 4) == 4) dyn = 0;
  if (dyn) return changed;

  // Retyped in place: the pad record shares the storage.
  pad_layer_param& pad = layer->param.layer_param_u.pad_param;
  layer->param.layer_type = QYNET_PAD;
  pad.pad_mode = 0;
  pad.pad_val = 0.0f;
  pad.paddings[0][0] = pad.paddings[0][1] = 0;
  pad.paddings[1][0] = pad.paddings[1][1] = 0;
  pad.paddings[2][0] = pads[0];
  pad.paddings[2][1] = pads[1];
  pad.paddings[3][0] = pads[2];
  pad.paddings[3][1] = pads[3];
  // The tensor gets its shape without the block split: with a 2 by 2 block, {4,8,16,16} becomes
  // {1,8,32,32}. The convolution outputs are changed in the same way below.
  y->param.shape[0] /= bh * bw;
  y->param.shape[2] *= bh;
  y->param.shape[3] *= bw;
  graph->set_layer_compare_ignored(layer);

  const std::vector<GraphNode*> convs = y->outs;
  for (GraphNode* c : convs) {
    graph->set_layer_compare_ignored(c);
    c->param.layer_param_u.conv_param.dh = bh;
    c->param.layer_param_u.conv_param.dw = bw;
    GraphEdge* z = c->outs[0];
    z->param.shape[0] /= bh * bw;
    z->param.shape[2] *= bh;
    z->param.shape[3] *= bw;
    GraphNode* b2s_layer = z->outs[0];
    batch2space_layer_param& b2s = b2s_layer->param.layer_param_u.batch2space_param;
    int crops[4];
    // Saved before the layer is retyped, for the same reason as the pads: the slice record shares
    // this storage and is cleared.
    std::memcpy(crops, b2s.crop_sizes, sizeof crops);
    int cdyn = b2s.crop_is_dynamic;
    if (remove_shape_const_layer(graph, b2s_layer, 1, 2, crops, changed, 4) == 4) cdyn = 0;
    if (cdyn) {
      // Crops known only at run time cannot go into a slice record, so the layer keeps its inputs
      // and does the cropping alone.
      b2s_layer->param.layer_type = QYNET_REF_CROP;
      continue;
    }
    // The block and crop values are known now: the identity and the slice
    // read the data alone.
    drop_const_inputs(graph, b2s_layer);
    if (!crops[0] && !crops[1] && !crops[2] && !crops[3]) {
      b2s_layer->param.layer_type = QYNET_IDENTITY;
      continue;
    }
    b2s_layer->param.layer_type = QYNET_STRIDESLICE;
    stride_slice_layer_param& ss = b2s_layer->param.layer_param_u.stride_slice_param;
    std::memset(&ss, 0, sizeof ss);
    ss.shape_size = 4;
    // Crops {1,1,0,2} give begins {0,0,1,0} and ends {0,0,-1,-2}. A 0 is marked open in the masks,
    // here 11 for the begins and 3 for the ends, so that an end of 0 means the whole axis and not
    // an empty range. Slices of this form are what qy_filter_strideslice_conv can fold into the
    // convolution's pads.
    const int begin[4] = {0, 0, crops[0], crops[2]};
    const int end[4] = {0, 0, -crops[1], -crops[3]};
    for (int i = 0; i < 4; ++i) {
      ss.begin_index[i] = begin[i];
      ss.end_index[i] = end[i];
      ss.stride[i] = 1;
      if (begin[i] == 0) ss.begin_mask |= 1 << i;
      if (end[i] == 0) ss.end_mask |= 1 << i;
    }
  }
  return true;
}

}  // namespace qycompiler
