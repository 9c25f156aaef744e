// Convolution rewrites of layer deployment: paddings the convolution kernels
// cannot take move into PAD layers in front, and a constant PAD layer in
// front folds into the convolution's own padding.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph_deploy.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// A constant PAD layer from `src` to a new tensor `dst` padding h and w only.
void add_hw_pad_layer(Graph* graph, const std::string& src, const std::string& dst,
                      const int (&hw)[4]) {
  layer_param p(QYNET_PAD);
  pad_layer_param& pad = p.layer_param_u.pad_param;
  // hw holds the rows added before and after, then the columns added before and after. Axes 2 and
  // 3 are the height and width of the tensor.
  pad.paddings[2][0] = hw[0];
  pad.paddings[2][1] = hw[1];
  pad.paddings[3][0] = hw[2];
  pad.paddings[3][1] = hw[3];
  pad.pad_val = 0.0f;
  pad.pad_mode = 0;
  graph->__add_empty_layer({src}, {dst}, p);
}

}  // namespace

// Matches a convolution with one group per input channel whose input is at most 3 columns wide,
// and moves its whole padding into a PAD layer. Only the width is tested; the height plays no
// part.
bool fix_conv_small_input(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  if (!(cp.groups > 1 && x->param.shape[1] == cp.groups && !cp.is_tf_same_pad)) return false;
  // Without the test for zero padding, a PAD layer that pads nothing would be inserted. It also
  // keeps the rule from matching a layer it has already rewritten.
  if (x->param.shape[3] > 3 || cp.pad_h + cp.pad_h_after + cp.pad_w + cp.pad_w_after == 0)
    return false;
  const std::string padded = x->get_name() + "$pad";
  add_hw_pad_layer(graph, x->get_name(), padded,
                   {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after});
  GraphEdge* t = graph->get_tensor_by_name(padded);
  // Cleared only after the PAD layer has taken the values; left in place, the padding would be
  // applied twice.
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  layer->replace_input(x, t);
  return true;
}

// The convolution keeps at most 15 per side and a chain of PAD layers takes the rest. On a large
// plane a padding of 40 gives two layers of 15 and leaves 10 to the convolution.
bool fix_conv_big_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.is_tf_same_pad) return false;
  int rest[4] = {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  const int M = *std::max_element(rest, rest + 4);
  if (M <= 15) return false;
  GraphEdge* x = layer->ins[0];
  std::string source = x->get_name();
  // The pad kernels take at most as many rows (columns) on a side as the
  // input has: on a small plane (a dilated convolution deep in a net) the
  // pad grows the plane step by step.
  int h = x->param.shape[2], w = x->param.shape[3];
  // Runs at least M / 15 times, and longer when a small plane limits the chunks. With 4 rows and
  // 20 to add on both sides, the first pass pads 4 and makes 12 rows, the second pads 12 and makes
  // 36, and the last 4 stay in the convolution.
  for (int i = 0; i < M / 15 || *std::max_element(rest, rest + 4) > 15; ++i) {
    const int limit[4] = {h, h, w, w};
    int chunk[4];
    for (int s = 0; s < 4; ++s) {
      chunk[s] = std::min({rest[s], 15, std::max(limit[s], 0)});
      rest[s] -= chunk[s];
    }
    // An axis of size 0 never grows, so without this stop the loop would go on adding empty PAD
    // layers forever.
    QY_ASSERT(chunk[0] + chunk[1] + chunk[2] + chunk[3] > 0,
              "layer %s: a padding of %d cannot be split over a %dx%d input", layer->name.c_str(),
              M, h, w);
    h += chunk[0] + chunk[1];
    w += chunk[2] + chunk[3];
    // Each name extends the one before it, as in x$pad0 and then x$pad0$pad1.
    const std::string next = source + "$pad" + std::to_string(i);
    add_hw_pad_layer(graph, source, next, chunk);
    source = next;
  }
  cp.pad_h = rest[0];
  cp.pad_h_after = rest[1];
  cp.pad_w = rest[2];
  cp.pad_w_after = rest[3];
  layer->replace_input(x, graph->get_tensor_by_name(source));
  return true;
}

// Folds only when the result is the same: the convolution has no padding of its own, the PAD layer
// is constant and leaves batch and channels alone, and both fill with the same value.
bool fix_conv_nonzero_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphNode* pre_layer = layer->ins[0]->get_src_layer();
  if (pre_layer == nullptr || !pre_layer->is(QYNET_PAD)) return false;
  const pad_layer_param& pad = pre_layer->param.layer_param_u.pad_param;
  if (cp.pad_h || cp.pad_h_after || cp.pad_w || cp.pad_w_after || !cp.ipad_is_const ||
      pad.pad_mode != 0 || pad.paddings[0][0] || pad.paddings[0][1] || pad.paddings[1][0] ||
      pad.paddings[1][1])
    return false;
  // Another reader of the padded tensor would lose its input once the PAD layer is deleted.
  for (const GraphNode* consumer : pre_layer->outs[0]->get_dst_layers()) {
    if (consumer != layer) return false;
  }
  if (!(pad.pad_val == static_cast<float>(cp.ipad_value))) return false;
  // pad refers to memory inside pre_layer, so the four values are copied out before that layer is
  // deleted.
  cp.pad_h = pad.paddings[2][0];
  cp.pad_h_after = pad.paddings[2][1];
  cp.pad_w = pad.paddings[3][0];
  cp.pad_w_after = pad.paddings[3][1];
  QY_ASSERT(graph->delete_layer_with_outs(pre_layer), "pre_layer is not deleted");
  return true;
}

// A weight computed at run time reaches the kernel in (out, kh, kw, in)
// order, keeping its four-dimensional shape.
bool fix_conv_weight_layer(GraphNode* layer, Graph* graph) {
  GraphEdge* weight_tensor = layer->ins[1];
  if (weight_tensor->is_const()) return false;
  // clang-format off
  QY_ASSERT(((weight_tensor->param.shape[1]%2)) == (0),
            "(weight_tensor->param.shape[1]%%2)=%d vs 0=%d", weight_tensor->param.shape[1] % 2, 0);
  // clang-format on
  const std::string w = weight_tensor->get_name();
  layer_param tp(QYNET_TRANSPOSE);
  const int order[4] = {0, 2, 3, 1};
  std::copy(order, order + 4, tp.layer_param_u.transpose_param.order);
  graph->__add_empty_layer({w}, {w + "_transpose"}, tp);
  // Only the data order changes. A weight of shape 8x4x3x3 is transposed to 8x3x3x4, and
  // SHAPE_ASSIGN then gives that data the shape 8x4x3x3 again, taken from the untouched weight.
  layer_param rp(QYNET_SHAPE_REF);
  graph->__add_empty_layer({w}, {w + "_new_shape"}, rp);
  layer_param ap(QYNET_SHAPE_ASSIGN);
  graph->__add_empty_layer({w + "_transpose", w + "_new_shape"}, {w + "_shape_assign"}, ap);
  layer->replace_input(weight_tensor, graph->get_tensor_by_name(w + "_shape_assign"));
  return true;
}

// A dilated kernel wider than the chip's window in both directions runs as an
// undilated convolution over the batch of dh x dw phase images.
bool fix_big_dilation_conv(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.stride_h != 1 || cp.stride_w != 1 || (cp.dh == 1 && cp.dw == 1)) return false;
  // A kernel of 3 with dilation 16 spans 2 * 16 + 1 = 33 and qualifies. Both directions must
  // exceed 31; one alone leaves the layer as it is.
  if (!((cp.kh - 1) * cp.dh + 1 > 31 && (cp.kw - 1) * cp.dw + 1 > 31)) return false;
  QYLOG(4) << "change big dilation Conv to Space2Batch->Conv->Batch2Space";
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  const tensor_param old_out_param = y->param;
  // Taken before BATCH2SPACE starts to read y. Listed later, that layer would be among the
  // consumers and have its input replaced by its own output.
  const std::vector<GraphNode*> consumers = y->get_dst_layers();
  const int dh = cp.dh, dw = cp.dw;
  const int padded_h = x->param.shape[2] + cp.pad_h + cp.pad_h_after;
  const int padded_w = x->param.shape[3] + cp.pad_w + cp.pad_w_after;
  // Extra rows and columns that round the padded plane up to a multiple of the dilation, so that
  // it divides evenly into phase images. 50 rows padded by 16 on both sides make 82; with dh = 16,
  // eh is 14 and the plane has 96.
  const int eh = (padded_h + dh - 1) / dh * dh - padded_h;
  const int ew = (padded_w + dw - 1) / dw * dw - padded_w;

  GraphEdge* s2b_out = graph->add_tensor(y->get_name() + "$$s2b", y->param);
  layer_param sp(QYNET_SPACE2BATCH);
  space2batch_layer_param& s2b = sp.layer_param_u.space2batch_param;
  s2b.block_sizes[0] = dh;
  s2b.block_sizes[1] = dw;
  s2b.pad_sizes[0] = cp.pad_h;
  s2b.pad_sizes[1] = cp.pad_h_after + eh;
  s2b.pad_sizes[2] = cp.pad_w;
  s2b.pad_sizes[3] = cp.pad_w_after + ew;
  graph->add_layer(sp, {x}, {s2b_out})->shape_infer();

  // SPACE2BATCH now carries the padding and the dilation, so the convolution must drop both before
  // its shape is inferred again.
  cp.dh = cp.dw = 1;
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  layer->replace_input(x, s2b_out);
  y->set_type(static_cast<TENSOR_TYPE_T>(-1));
  layer->shape_infer();
  // The surplus to cut off after the phases are merged. In the example each phase has 96 / 16 = 6
  // rows, a kernel of 3 leaves 4, and 4 * 16 = 64 against the former 50 gives a crop of 14, which
  // is eh again.
  const int crop_h = y->param.shape[2] * dh - old_out_param.shape[2];
  const int crop_w = y->param.shape[3] * dw - old_out_param.shape[3];

  GraphEdge* b2s_out = graph->add_tensor(y->get_name() + "$$b2s", y->param);
  layer_param bp(QYNET_BATCH2SPACE);
  batch2space_layer_param& b2s = bp.layer_param_u.batch2space_param;
  b2s.block_sizes[0] = dh;
  b2s.block_sizes[1] = dw;
  // The extra rows and columns were added at the end of each axis, so only the trailing crops are
  // set.
  b2s.crop_sizes[1] = crop_h;
  b2s.crop_sizes[3] = crop_w;
  graph->add_layer(bp, {y}, {b2s_out})->shape_infer();
  QY_ASSERT(old_out_param.dims == b2s_out->param.dims, "dims0=%d, dims1=%d", old_out_param.dims,
            b2s_out->param.dims);
  for (int i = 0; i < old_out_param.dims; ++i) {
    QY_ASSERT(old_out_param.shape[i] == b2s_out->param.shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
              old_out_param.shape[i], i, b2s_out->param.shape[i]);
  }
  for (GraphNode* consumer : consumers) consumer->replace_input(y, b2s_out);
  // The tensors swap names, so a lookup by the old output name finds the merged result and not the
  // phase images. The copy is needed because y is renamed first.
  const std::string y_name = y->get_name();
  y->set_name(b2s_out->get_name());
  b2s_out->set_name(y_name);
  return true;
}

namespace {

bool is_8bit(const GraphEdge* t) { return t->is(DTYPE_INT8) || t->is(DTYPE_UINT8); }

}  // namespace

// Writes the dilation of a depthwise convolution into its weights: zeros fill the gaps and the
// kernel becomes an undilated one. A row 1 2 3 with dilation 2 becomes 1 0 2 0 3.
bool fix_depthwise_dilation_for_int8(GraphNode* layer) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* w = layer->ins[1];
  // The copy below moves single bytes, so it holds only for weights of one byte per element.
  if (!is_8bit(x) || !is_8bit(w)) return false;
  const int C = x->param.shape[1];
  if (!(cp.groups == C && cp.groups == layer->outs[0]->param.shape[1] && cp.groups > 1 &&
        (cp.dh != 1 || cp.dw != 1)))
    return false;
  const uint8_t* old_data = static_cast<const uint8_t*>(w->param.host_mem.data());
  QY_ASSERT(old_data);
  const int kh = (cp.kh - 1) * cp.dh + 1, kw = (cp.kw - 1) * cp.dw + 1;
  std::vector<uint8_t> expanded(static_cast<size_t>(C) * kh * kw, 0);
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < cp.kh; ++j) {
      for (int k = 0; k < cp.kw; ++k) {
        // Each channel has one kh x kw plane. Element (j, k) lands at (j * dh, k * dw), and
        // positions not written keep the initial 0.
        expanded[(static_cast<size_t>(i) * kh + j * cp.dh) * kw + k * cp.dw] =
            old_data[(static_cast<size_t>(i) * cp.kh + j) * cp.kw + k];
      }
    }
  }
  // Changed only after the copy, which still reads the old kernel size and dilation. The weight's
  // shape and data must change along with them.
  cp.dh = cp.dw = 1;
  cp.kh = kh;
  cp.kw = kw;
  w->param.shape[2] = kh;
  w->param.shape[3] = kw;
  w->param.host_mem.raw_assign(expanded.data(), static_cast<int64_t>(expanded.size()),
                               w->get_data_type());
  return true;
}

}  // namespace qycompiler
