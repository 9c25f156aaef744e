// Convolution rewrites of layer deployment: paddings the convolution kernels
// cannot take move into PAD layers in front, a constant PAD layer in front
// folds into the convolution's own padding, and a dilated kernel drops the
// taps that read only padding when it would not fit local memory.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conv_cmd_limits.h"
#include "conv_predicates.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// A constant PAD layer from `src` to a new tensor `dst` padding h and w only
// with `value`.
void add_hw_pad_layer(Graph* graph, const std::string& src, const std::string& dst,
                      const int (&hw)[4], float value = 0.0f) {
  layer_param p(QYNET_PAD);
  pad_layer_param& pad = p.layer_param_u.pad_param;
  pad.paddings[2][0] = hw[0];
  pad.paddings[2][1] = hw[1];
  pad.paddings[3][0] = hw[2];
  pad.paddings[3][1] = hw[3];
  pad.pad_val = value;
  pad.pad_mode = 0;
  graph->__add_empty_layer({src}, {dst}, p);
}

// The PAD steps that take a convolution's paddings above 15 out of it: each
// step pads at most 15 rows (columns) a side, and no more than the plane it
// pads has (the pad kernels' limit), so on a small plane the steps grow it
// gradually. What stays (at most 15 a side) is the convolution's own padding.
struct pad_split {
  std::vector<std::array<int, 4>> steps;
  int rest[4];
  int h, w;            // the plane after the steps
  bool stuck = false;  // a step could pad nothing (an empty plane)
};

pad_split split_big_pad(const int (&pads)[4], int h, int w) {
  pad_split r;
  std::copy(pads, pads + 4, r.rest);
  const int M = *std::max_element(pads, pads + 4);
  for (int i = 0; i < M / 15 || *std::max_element(r.rest, r.rest + 4) > 15; ++i) {
    const int limit[4] = {h, h, w, w};
    std::array<int, 4> chunk;
    for (int s = 0; s < 4; ++s) {
      chunk[s] = std::min({r.rest[s], 15, std::max(limit[s], 0)});
      r.rest[s] -= chunk[s];
    }
    if (chunk[0] + chunk[1] + chunk[2] + chunk[3] == 0) {
      r.stuck = true;
      break;
    }
    h += chunk[0] + chunk[1];
    w += chunk[2] + chunk[3];
    r.steps.push_back(chunk);
  }
  r.h = h;
  r.w = w;
  return r;
}

}  // namespace

namespace {
// `kind`: "convolution" or "deconvolution".
void refuse_zero_points(const GraphNode* layer, bool has_them, const char* kind,
                        const char* chip) {
  QY_ASSERT(!has_them,
            "%s: an asymmetric 8-bit %s with zero points or pad values other than 0 has no %s "
            "kernel: the chip's %ss take none",
            layer_label(nullptr, layer).c_str(), kind, chip, kind);
}

// The 3-D records carry no asymmetric flag: their zero points and pad values
// are constants of the record, or inputs after the bias.
bool conv3d_zero_point_inputs(const GraphNode* layer, bool have_bias) {
  const GraphEdge* x = layer->ins.empty() ? nullptr : layer->ins[0];
  return x != nullptr && (x->is(DTYPE_INT8) || x->is(DTYPE_UINT8)) &&
         layer->ins.size() > 2 + (have_bias ? 1u : 0u);
}
}  // namespace

void refuse_asym_conv_without_zero_points(const GraphNode* layer, const char* chip) {
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  refuse_zero_points(layer,
                     cp.is_asym != 0 && !(cp.kzp_is_const != 0 && cp.kzp_value == 0 &&
                                          cp.ipad_is_const != 0 && cp.ipad_value == 0),
                     "convolution", chip);
}

void refuse_asym_deconv_without_zero_points(const GraphNode* layer, const char* chip) {
  const deconv_layer_param& d = layer->param.layer_param_u.deconv_param;
  refuse_zero_points(layer,
                     d.is_asym != 0 && !(d.kzp_is_const != 0 && d.kzp_value == 0 &&
                                         d.pad_insert_is_const != 0 && d.pad_value == 0 &&
                                         d.insert_value == 0),
                     "deconvolution", chip);
}

bool refuse_asym_conv3d_qy7104(deploy_ctx_t& /*ctx*/, GraphNode* layer) {
  if (layer->is(QYNET_CONV3D)) {
    const conv3d_layer_param& c = layer->param.layer_param_u.conv3d_param;
    refuse_zero_points(layer,
                       (c.kzp_is_const != 0 && c.kzp_value != 0) ||
                           (c.pad_is_const != 0 && c.pad_value != 0) ||
                           conv3d_zero_point_inputs(layer, c.have_bias != 0),
                       "convolution", "QY7104");
  } else {
    const deconv3d_layer_param& d = layer->param.layer_param_u.deconv3d_param;
    refuse_zero_points(layer,
                       (d.kzp_is_const != 0 && d.kzp_value != 0) ||
                           (d.pad_insert_is_const != 0 && (d.pad_value != 0 || d.insert_value != 0)) ||
                           conv3d_zero_point_inputs(layer, d.have_bias != 0),
                       "deconvolution", "QY7104");
  }
  return false;
}

bool fix_conv_small_input(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  if (!(cp.groups > 1 && x->param.shape[1] == cp.groups && !cp.is_tf_same_pad)) return false;
  if (x->param.shape[3] > 3 || cp.pad_h + cp.pad_h_after + cp.pad_w + cp.pad_w_after == 0)
    return false;
  const std::string padded = x->get_name() + "$pad";
  add_hw_pad_layer(graph, x->get_name(), padded,
                   {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after});
  GraphEdge* t = graph->get_tensor_by_name(padded);
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  layer->replace_input(x, t);
  return true;
}

bool fix_conv_big_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.is_tf_same_pad) return false;
  int rest[4] = {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  const int M = *std::max_element(rest, rest + 4);
  if (M <= 15) return false;
  GraphEdge* x = layer->ins[0];
  std::string source = x->get_name();
  const pad_split split = split_big_pad(rest, x->param.shape[2], x->param.shape[3]);
  QY_ASSERT(!split.stuck, "layer %s: a padding of %d cannot be split over a %dx%d input",
            layer->name.c_str(), M, split.h, split.w);
  // An asymmetric layer pads with the input's zero point: the PAD layers
  // pad with it too. One PAD layer pads with one value: zero points per
  // channel have no such layer.
  QY_ASSERT(cp.is_asym == 0 || cp.ipad_is_const != 0,
            "%s: a padding of %d with input zero points per channel has no QY7104X kernel: the "
            "convolution pads at most 15 rows or columns, and a PAD layer pads with one value",
            layer_label(nullptr, layer).c_str(), M);
  const float value = cp.is_asym != 0 ? static_cast<float>(cp.ipad_value) : 0.0f;
  for (size_t i = 0; i < split.steps.size(); ++i) {
    const std::string next = source + "$pad" + std::to_string(i);
    const std::array<int, 4>& c = split.steps[i];
    add_hw_pad_layer(graph, source, next, {c[0], c[1], c[2], c[3]}, value);
    source = next;
  }
  std::copy(split.rest, split.rest + 4, rest);
  cp.pad_h = rest[0];
  cp.pad_h_after = rest[1];
  cp.pad_w = rest[2];
  cp.pad_w_after = rest[3];
  layer->replace_input(x, graph->get_tensor_by_name(source));
  return true;
}

namespace {

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

bool is_float(const GraphEdge* t) {
  return t->is(DTYPE_FP32) || t->is(DTYPE_FP16) || t->is(DTYPE_BFP16);
}

// What the QY7104X's global float convolution sees of a layer.
struct float_conv_geometry {
  int64_t icg, ocg, ih, iw, oh, ow, kh, kw, kh_ext, kw_ext;
  DATA_TYPE_T idt, odt;
  bool has_bias;
};

// Whether that kernel finds its slice plan: the weights of one
// output-channel slice stay resident beside two input and two output
// buffers of the whole image, of one output row or of one output element.
// The sizes are the kernel's own.
bool qy7104x_float_conv_plan_fits(const TPUInfo& chip, const float_conv_geometry& g) {
  const int64_t lms = chip.get_lmem_size();
  const int64_t banks = chip.get_lmem_banks();
  const int64_t bank = lms / banks;
  const int64_t npu = chip.get_npu_num();
  const int64_t icp = g.idt == DTYPE_FP32 ? g.icg : align_to(g.icg, 32);
  const int64_t wb = icp * g.kh * g.kw * TPUInfo::get_data_byte_size(g.idt);
  const int64_t bb = g.has_bias ? 4 : 0;
  const int64_t okslice = bank * (banks - 4) / (wb + bb);
  if (okslice <= 0 || g.ocg <= 0) return true;  // not a question of the image
  const int64_t ocsecs = std::min<int64_t>((g.ocg - 1) / (okslice * npu) + 1, 65535);
  const int64_t oc0 = (g.ocg - 1) / ocsecs + 1;
  const int64_t coeff = (wb + bb) * div_up(oc0, npu);
  const int64_t in_lanes = div_up(g.icg, npu), out_lanes = div_up(oc0, npu);
  const auto bytes = [&chip](int64_t elems, DATA_TYPE_T dt) {
    return align_to(elems, chip.get_eu_num(dt)) * TPUInfo::get_data_byte_size(dt);
  };
  const auto fit = [&](int64_t in_elems, int64_t out_elems) {
    return align_to(coeff, bank) + 2 * align_to(in_lanes * bytes(in_elems, g.idt), bank) +
               2 * align_to(out_lanes * bytes(out_elems, g.odt), bank) <=
           lms;
  };
  return fit(g.ih * g.iw, g.oh * g.ow) || (g.oh > 1 && fit(g.kh_ext * g.iw, g.ow)) ||
         (g.ow > 1 && fit(g.kh_ext * g.kw_ext, 1));
}

// Taps [first, last] of one kernel axis (stride 1) that read the input
// plane for some output; the others read only padding.
void live_taps(int k, int d, int pad, int in, int out, int* first, int* last) {
  const auto live = [&](int a) {
    const int lo = a * d - pad;
    return lo + out - 1 >= 0 && lo < in;
  };
  *first = 0;
  *last = k - 1;
  while (*first < k && !live(*first)) ++*first;
  while (*last >= *first && !live(*last)) --*last;
}

}  // namespace

// A dilated float convolution on a plane smaller than its kernel's reach
// (an atrous pyramid deep in a segmentation net) drops the kernel taps that
// read only zero padding, when with them the QY7104X's global kernel finds
// no slice that fits local memory: with dilation 24 on a 14x14 plane only
// the centre tap is left, a 1x1 convolution.
bool fix_dilated_conv_dead_taps(GraphNode* layer) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.stride_h != 1 || cp.stride_w != 1 || (cp.dh == 1 && cp.dw == 1)) return false;
  if (cp.groups != 1 || cp.is_tf_same_pad || cp.ipad_value != 0 || layer->ins.size() < 2)
    return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  GraphEdge* wt = layer->ins[1];
  if (!is_float(x) || !is_float(y) || x->param.dims != 4 || y->param.dims != 4) return false;
  if (!wt->is_const() || !wt->is(DTYPE_FP32) || wt->param.dims != 4 ||
      wt->get_dst_layers().size() != 1)
    return false;
  const int H = x->param.shape[2], W = x->param.shape[3];
  const int oh = y->param.shape[2], ow = y->param.shape[3];
  int h0, h1, w0, w1;
  live_taps(cp.kh, cp.dh, cp.pad_h, H, oh, &h0, &h1);
  live_taps(cp.kw, cp.dw, cp.pad_w, W, ow, &w0, &w1);
  if (h0 > h1 || w0 > w1 || (h0 == 0 && h1 == cp.kh - 1 && w0 == 0 && w1 == cp.kw - 1))
    return false;
  const int pads[4] = {cp.pad_h - h0 * cp.dh, cp.pad_h_after - (cp.kh - 1 - h1) * cp.dh,
                       cp.pad_w - w0 * cp.dw, cp.pad_w_after - (cp.kw - 1 - w1) * cp.dw};
  if (*std::min_element(pads, pads + 4) < 0) return false;
  // The plane the kernel would see: the PAD layers of fix_conv_big_pad grow
  // it by the paddings past 15, as that rewrite splits them.
  const int given[4] = {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  const pad_split split = split_big_pad(given, H, W);
  const int h = split.h, w = split.w;
  const float_conv_geometry g{x->param.shape[1],
                              y->param.shape[1],
                              h,
                              w,
                              oh,
                              ow,
                              cp.kh,
                              cp.kw,
                              (cp.kh - 1) * int64_t{cp.dh} + 1,
                              (cp.kw - 1) * int64_t{cp.dw} + 1,
                              x->get_data_type(),
                              y->get_data_type(),
                              cp.have_bias != 0};
  if (qy7104x_float_conv_plan_fits(layer->chip(), g)) return false;
  QYLOG(4) << "drop the padding-only taps of dilated Conv " << layer->name;
  const int oc = wt->param.shape[0], ic = wt->param.shape[1];
  const int kh = h1 - h0 + 1, kw = w1 - w0 + 1;
  const std::vector<float> old = wt->param.host_mem.to_vector<float>();
  std::vector<float> taps(static_cast<size_t>(oc) * ic * kh * kw);
  for (size_t o = 0; o < static_cast<size_t>(oc) * ic; ++o) {
    for (int a = 0; a < kh; ++a) {
      for (int b = 0; b < kw; ++b) {
        taps[(o * kh + a) * kw + b] = old[(o * cp.kh + h0 + a) * cp.kw + w0 + b];
      }
    }
  }
  wt->param.shape[2] = kh;
  wt->param.shape[3] = kw;
  wt->param.host_mem.assign_vector(taps);
  cp.kh = kh;
  cp.kw = kw;
  if (kh == 1) cp.dh = 1;
  if (kw == 1) cp.dw = 1;
  cp.pad_h = pads[0];
  cp.pad_h_after = pads[1];
  cp.pad_w = pads[2];
  cp.pad_w_after = pads[3];
  return true;
}

bool fix_conv_nonzero_pad(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphNode* pre_layer = layer->ins[0]->get_src_layer();
  if (pre_layer == nullptr || !pre_layer->is(QYNET_PAD)) return false;
  const pad_layer_param& pad = pre_layer->param.layer_param_u.pad_param;
  if (cp.pad_h || cp.pad_h_after || cp.pad_w || cp.pad_w_after || !cp.ipad_is_const ||
      pad.pad_mode != 0 || pad.paddings[0][0] || pad.paddings[0][1] || pad.paddings[1][0] ||
      pad.paddings[1][1])
    return false;
  for (const GraphNode* consumer : pre_layer->outs[0]->get_dst_layers()) {
    if (consumer != layer) return false;
  }
  if (!(pad.pad_val == static_cast<float>(cp.ipad_value))) return false;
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
  if (!((cp.kh - 1) * cp.dh + 1 > 31 && (cp.kw - 1) * cp.dw + 1 > 31)) return false;
  QYLOG(4) << "change big dilation Conv to Space2Batch->Conv->Batch2Space";
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  const tensor_param old_out_param = y->param;
  const std::vector<GraphNode*> consumers = y->get_dst_layers();
  const int dh = cp.dh, dw = cp.dw;
  const int padded_h = x->param.shape[2] + cp.pad_h + cp.pad_h_after;
  const int padded_w = x->param.shape[3] + cp.pad_w + cp.pad_w_after;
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

  cp.dh = cp.dw = 1;
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  layer->replace_input(x, s2b_out);
  y->set_type(static_cast<TENSOR_TYPE_T>(-1));
  layer->shape_infer();
  const int crop_h = y->param.shape[2] * dh - old_out_param.shape[2];
  const int crop_w = y->param.shape[3] * dw - old_out_param.shape[3];

  GraphEdge* b2s_out = graph->add_tensor(y->get_name() + "$$b2s", y->param);
  layer_param bp(QYNET_BATCH2SPACE);
  batch2space_layer_param& b2s = bp.layer_param_u.batch2space_param;
  b2s.block_sizes[0] = dh;
  b2s.block_sizes[1] = dw;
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
  const std::string y_name = y->get_name();
  y->set_name(b2s_out->get_name());
  b2s_out->set_name(y_name);
  return true;
}

namespace {

bool is_8bit(const GraphEdge* t) { return t->is(DTYPE_INT8) || t->is(DTYPE_UINT8); }

}  // namespace

namespace {

// The largest stride of at most the command's that divides s.
int cmd_stride_dividing(int s) {
  for (int d = kConvCmdMaxStride; d > 1; --d)
    if (s % d == 0) return d;
  return 1;
}

// A layer added after `layer` takes its name with `suffix`.
void name_after(Graph* graph, const GraphNode* layer, const GraphNode* added, const char* suffix) {
  const auto named = graph->get_layer_names().find(layer->get_id());
  if (named != graph->get_layer_names().end())
    graph->add_layer_name(added->get_id(), named->second + suffix);
}

// The layer (a convolution or pooling of one 4-D output) at the largest
// stride of the command's dividing each of its strides, and a strided slice
// that keeps every (stride / that)-th output, written under the layer's
// output name. The slice's extents are asserted to be the layer's.
bool run_finer_and_pick(Graph* graph, GraphNode* layer, int* stride_h, int* stride_w,
                        const char* what) {
  GraphEdge* y = layer->outs[0];
  const tensor_param out_desc = y->param;
  const int step_h = conv_stride_past_cmd(*stride_h) ? *stride_h / cmd_stride_dividing(*stride_h) : 1;
  const int step_w = conv_stride_past_cmd(*stride_w) ? *stride_w / cmd_stride_dividing(*stride_w) : 1;
  *stride_h /= step_h;
  *stride_w /= step_w;
  layer->remove_output(y);
  GraphEdge* fine = graph->add_tensor(y->get_name() + "$fine_stride", out_desc);
  fine->set_type(static_cast<TENSOR_TYPE_T>(-1));
  layer->add_output(fine);
  QY_ASSERT(layer->shape_infer(), "%s: the finer-stride %s has no shape",
            layer_label(nullptr, layer).c_str(), what);
  layer_param sp(QYNET_STRIDESLICE);
  stride_slice_layer_param& ss = sp.layer_param_u.stride_slice_param;
  ss.shape_size = 4;
  ss.begin_mask = ss.end_mask = 0xf;
  ss.stride[0] = ss.stride[1] = 1;
  ss.stride[2] = step_h;
  ss.stride[3] = step_w;
  GraphNode* pick = graph->__add_empty_layer({fine->get_name()}, {y->get_name()}, sp);
  for (int i = 0; i < 4; ++i) {
    QY_ASSERT(pick->outs[0]->param.shape[i] == out_desc.shape[i],
              "%s: the strided pick has extent %d along axis %d, the layer %d",
              layer_label(nullptr, layer).c_str(), pick->outs[0]->param.shape[i], i,
              out_desc.shape[i]);
  }
  name_after(graph, layer, pick, "$pick");
  return true;
}

}  // namespace

// A stride above the command's along one axis only, with a kernel wider
// than 1 along the other, has no float kernel (the stride split reads the
// other axis tap by tap), and the depthwise engine splits no larger stride
// at all. Such a layer runs at the largest stride s1 of the command's that
// divides its stride s, and a strided slice keeps every (s / s1)-th row
// (column) of that result: output i of the layer is output i * s / s1 of
// the finer one, the same sum over the same window.
bool fix_conv_stride_past_cmd(GraphNode* layer, Graph* graph) {
  if (layer->ins.size() < 2 || layer->outs.size() != 1) return false;
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  // TensorFlow's SAME pads follow from the stride: a finer one would pad
  // otherwise.
  if (cp.is_tf_same_pad != 0) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (x->param.dims != 4 || y->param.dims != 4) return false;
  const bool h_big = conv_stride_past_cmd(cp.stride_h), w_big = conv_stride_past_cmd(cp.stride_w);
  if (!h_big && !w_big) return false;
  const bool depthwise = is_depthwise(cp.groups, x->param.shape[1], y->param.shape[1]);
  const bool is_float = x->is(DTYPE_FP32) || x->is(DTYPE_FP16) || x->is(DTYPE_BFP16);
  const bool one_axis = is_float && h_big != w_big && (h_big ? cp.kw : cp.kh) > 1;
  if (!depthwise && !one_axis) return false;
  return run_finer_and_pick(graph, layer, &cp.stride_h, &cp.stride_w, "convolution");
}

bool pool_stride_mendable(const GraphNode* layer) {
  const pool_layer_param& q = layer->param.layer_param_u.pool_param;
  if (layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  const GraphEdge* x = layer->ins[0];
  return x->param.dims == 4 && is_float(x) &&
         pool_stride_mended(q.out_ceil_mode, q.is_global_pool, q.stride_h, q.stride_w, q.pad_h,
                            q.pad_h_after, q.pad_w, q.pad_w_after);
}

// A float pooling of a stride past the command's runs at the largest stride
// up to it that divides its own, and a strided slice keeps every
// (stride / that)-th window: the same windows, pads and divisors. In floor
// mode the finer pooling's windows number (total - k) / s1 + 1, and the
// slice keeps ceil of that over s / s1, the layer's own count.
bool fix_pool_stride_past_cmd(deploy_ctx_t& ctx, GraphNode* layer) {
  if (!pool_stride_mendable(layer)) return false;
  pool_layer_param& q = layer->param.layer_param_u.pool_param;
  return run_finer_and_pick(ctx.graph, layer, &q.stride_h, &q.stride_w, "pooling");
}

// The symmetric 8-bit depthwise kernel writes a signed 16- or 32-bit result
// only without its ReLU (with it, its results are unsigned). Such a layer
// computes its sums unrectified, and a ReLU layer of its own, with the
// layer's upper limit, writes the layer's output under its name. Rounding
// half up keeps a sum's sign, and the ReLU and its limit commute with the
// saturation to the output type, so the values are the fused layer's.
bool split_depthwise_wide_relu(GraphNode* layer, Graph* graph) {
  if (layer->param.if_relu == 0 || layer->ins.size() < 2 || layer->outs.size() != 1) return false;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (!is_8bit(x) || cp.is_asym != 0 || cp.requant_merged != 0 || y->get_sign() == 0) return false;
  if (!(y->is(DTYPE_INT16) || y->is(DTYPE_INT32))) return false;
  if (!is_depthwise(cp.groups, x->param.shape[1], y->param.shape[1])) return false;
  layer_param rp(QYNET_RELU);
  rp.relu_upper_limit = layer->param.relu_upper_limit;
  layer->param.if_relu = 0;
  layer->param.relu_upper_limit = 0.0f;
  layer->remove_output(y);
  GraphEdge* sums = graph->add_tensor(y->get_name() + "$dw_sums", y->param);
  layer->add_output(sums);
  layer->shape_infer();
  GraphNode* relu = graph->__add_empty_layer({sums->get_name()}, {y->get_name()}, rp);
  // The framework holds no value of the unrectified sums.
  graph->set_tensor_compare_ignored(sums);
  name_after(graph, layer, relu, "$relu");
  return true;
}

// The layer writes its sums, of type `t`, into a new tensor named after
// its output with `suffix`, which a layer after it turns into the output.
static GraphEdge* sums_instead_of(GraphNode* layer, Graph* graph, const char* suffix,
                                  DATA_TYPE_T t) {
  GraphEdge* y = layer->outs[0];
  tensor_param sums_desc = y->param;
  sums_desc.data_type = t;
  layer->remove_output(y);
  GraphEdge* sums = graph->add_tensor(y->get_name() + suffix, sums_desc);
  sums->set_sign(t == DTYPE_UINT32 ? 0 : 1);
  layer->add_output(sums);
  layer->shape_infer();
  return sums;
}

// The symmetric 8-bit depthwise kernel writes the sums of unsigned input,
// weights and bias unsigned, whatever the result's sign. Into INT16 such a
// layer writes them as UINT32 sums (a form it has), and a requantisation by
// 1 (mode 2, no shift) saturates them into the result under its name, as
// the layer saturates its sums. The requantisation writes no 32-bit result:
// into INT32 the layer stays refused.
bool unsigned_depthwise_into_signed(GraphNode* layer, Graph* graph) {
  if (layer->param.if_relu != 0 || layer->ins.size() < 2 || layer->outs.size() != 1) return false;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (!is_8bit(x) || cp.is_asym != 0 || cp.requant_merged != 0 || y->get_sign() == 0) return false;
  if (!y->is(DTYPE_INT16) && !y->is(DTYPE_INT32)) return false;
  if (!is_depthwise(cp.groups, x->param.shape[1], y->param.shape[1])) return false;
  // The bias is the tensor after the weights; without one the record's
  // sign stands for it.
  const bool bias_signed = cp.have_bias && layer->ins.size() > 2
                               ? layer->ins[2]->get_sign() != 0
                               : cp.have_bias && cp.bias_sign != 0;
  if (x->get_sign() != 0 || layer->ins[1]->get_sign() != 0 || bias_signed) return false;
  GraphEdge* sums = sums_instead_of(layer, graph, "$dw_unsigned_sums", DTYPE_UINT32);
  if (y->is(DTYPE_INT32)) {
    // The requantisation writes 8 or 16 bits: into INT32 a conversion of the
    // unsigned sums saturates them at the signed type's top.
    layer_param cp32(QYNET_DTYPE_CONVERT);
    dtype_convert_layer_param& d = cp32.layer_param_u.dtype_convert_param;
    d.dtype_i = DTYPE_UINT32;
    d.dtype_o = DTYPE_INT32;
    d.round_mode = 0;
    GraphNode* convert = graph->__add_empty_layer({sums->get_name()}, {y->get_name()}, cp32);
    graph->set_tensor_compare_ignored(sums);
    name_after(graph, layer, convert, "$saturate");
    return true;
  }
  layer_param p(QYNET_INT32_REQUANT);
  int32_requant_layer_param& q = p.layer_param_u.int32_requant_param;
  q.is_perchannel = 0;
  q.mul_value = 1;
  q.shift_value = 0;
  q.offset_value = 0;
  q.in_dtype = DTYPE_UINT32;
  q.out_dtype = y->get_data_type();
  q.mode = 2;
  q.round_mode = ROUND_UP;
  GraphNode* requant = graph->__add_empty_layer({sums->get_name()}, {y->get_name()}, p);
  graph->set_tensor_compare_ignored(sums);
  name_after(graph, layer, requant, "$saturate");
  return true;
}

// An asymmetric 8-bit depthwise layer of unsigned input, weights and bias
// with the constant kernel zero point 0, no ReLU and no shift, whose inputs
// are its operands and `extra` more.
bool unsigned_asym_depthwise(GraphNode* layer, size_t extra) {
  if (layer->param.if_relu != 0 || layer->ins.size() < 2 || layer->outs.size() != 1) return false;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (!is_8bit(x) || cp.is_asym == 0 || cp.rshift_num != 0) return false;
  if (cp.kzp_is_const == 0 || cp.kzp_value != 0 || cp.ipad_is_const == 0) return false;
  // Zero points as tensors are other forms.
  if (layer->ins.size() != (cp.have_bias ? 3u : 2u) + extra) return false;
  if (!is_depthwise(cp.groups, x->param.shape[1], y->param.shape[1])) return false;
  const bool bias_signed = cp.have_bias ? layer->ins[2]->get_sign() != 0 : cp.bias_sign != 0;
  return x->get_sign() == 0 && layer->ins[1]->get_sign() == 0 && !bias_signed;
}

// Such a layer with a per-channel requantisation into 8 bits fused into it
// (its coefficients the last input): the requantisation becomes a layer of
// its own again, reading the layer's INT32 sums, which then run as below
// (UINT32 sums of the symmetric kernel, saturated into INT32).
bool unsigned_asym_depthwise_requant_apart(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.requant_merged == 0 || !unsigned_asym_depthwise(layer, 1)) return false;
  GraphEdge* y = layer->outs[0];
  GraphEdge* coeffs = layer->remove_input(static_cast<int>(layer->ins.size()) - 1);
  coeffs->set_type(QYNET_COEFF);
  layer_param p(QYNET_INT32_REQUANT);
  int32_requant_layer_param& q = p.layer_param_u.int32_requant_param;
  q.is_perchannel = 1;
  q.in_dtype = DTYPE_INT32;
  q.out_dtype = y->get_data_type();
  q.mode = 2;
  q.round_mode = cp.requant_round_mode;
  cp.requant_merged = 0;
  cp.requant_round_mode = 0;
  GraphEdge* sums = sums_instead_of(layer, graph, "$dw_sums", DTYPE_INT32);
  GraphNode* requant =
      graph->__add_empty_layer({sums->get_name(), coeffs->get_name()}, {y->get_name()}, p);
  // The framework holds no value of the sums.
  graph->set_tensor_compare_ignored(sums);
  name_after(graph, layer, requant, "$requant");
  return true;
}

// Such a layer sums x * w + b over the input padded with its zero point,
// all unsigned: the asymmetric kernels write INT32 sums only, the symmetric
// one writes such sums as UINT32 (padding with 0). The layer becomes the
// symmetric one, behind a PAD layer of the zero point where it pads with
// another value; into INT32 its UINT32 sums are then saturated by
// `unsigned_depthwise_into_signed`.
bool unsigned_asym_depthwise_as_symmetric(GraphNode* layer, Graph* graph) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  if (cp.requant_merged != 0 || !unsigned_asym_depthwise(layer, 0)) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  if (!y->is(DTYPE_UINT32) && !y->is(DTYPE_INT32)) return false;
  const int pads[4] = {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  if (cp.ipad_value != 0 && (pads[0] | pads[1] | pads[2] | pads[3]) != 0) {
    const std::string padded = y->get_name() + "$zero_point_pad";
    add_hw_pad_layer(graph, x->get_name(), padded, pads, static_cast<float>(cp.ipad_value));
    cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
    layer->replace_input(x, graph->get_tensor_by_name(padded));
  }
  cp.is_asym = 0;
  cp.kzp_is_const = cp.ipad_is_const = 0;
  cp.kzp_value = cp.ipad_value = 0;
  cp.bias_sign = 0;
  return true;
}

bool fix_depthwise_dilation_for_int8(GraphNode* layer) {
  conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  GraphEdge* x = layer->ins[0];
  GraphEdge* w = layer->ins[1];
  if (!is_8bit(x) || !is_8bit(w)) return false;
  const int C = x->param.shape[1];
  if (!is_depthwise(cp.groups, C, layer->outs[0]->param.shape[1]) || (cp.dh == 1 && cp.dw == 1))
    return false;
  const uint8_t* old_data = static_cast<const uint8_t*>(w->param.host_mem.data());
  QY_ASSERT(old_data);
  const int kh = (cp.kh - 1) * cp.dh + 1, kw = (cp.kw - 1) * cp.dw + 1;
  std::vector<uint8_t> expanded(static_cast<size_t>(C) * kh * kw, 0);
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < cp.kh; ++j) {
      for (int k = 0; k < cp.kw; ++k) {
        expanded[(static_cast<size_t>(i) * kh + j * cp.dh) * kw + k * cp.dw] =
            old_data[(static_cast<size_t>(i) * cp.kh + j) * cp.kw + k];
      }
    }
  }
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
