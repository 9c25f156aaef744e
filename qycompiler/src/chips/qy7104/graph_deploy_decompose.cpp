// Layers the QY7104 has no kernel for, decomposed into generic layers: a
// transposed convolution with a large stride and the temporal shift.
#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"

namespace qycompiler {

// With the kernel a multiple of the stride, every output phase (i, j) of the
// transposed convolution is an ordinary stride-1 convolution of the padded
// input with a flipped kh/sh x kw/sw slice of the kernel; the phases are the
// channel blocks that the depth-to-space (DCR order) interleaves.
// Every QY7104 deconvolution passes here: the chip's deconvolutions take no
// zero points, pad or insert values, so an asymmetric 8-bit one with any of
// them not 0 stops, naming the layer.
bool deploy_large_stride_deconv(deploy_ctx_t& ctx, GraphNode* layer) {
  Graph* g = ctx.graph;
  refuse_asym_deconv_without_zero_points(layer, "QY7104");
  const deconv_layer_param& d = layer->param.layer_param_u.deconv_param;
  const int sh = d.stride_h, sw = d.stride_w, kh = d.kh, kw = d.kw;
  if (!(sh > 15 || sw > 15)) return false;
  if (d.pad_h || d.pad_h_after || d.pad_w || d.pad_w_after || d.output_padding_h ||
      d.output_padding_w)
    return false;
  if (kh % sh != 0 || kw % sw != 0 || d.groups != 1) return false;
  if (layer->ins.size() < 2) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* W = layer->ins[1];
  // The weight is rearranged on the host: only float coefficients can be.
  if (!W->is_coeff() || !W->is(DTYPE_FP32) || !W->has_host_data()) return false;
  GraphEdge* O = layer->outs[0];
  QYLOG(4) << "change large-stride Deconv " << O->get_name() << " to Pad->Conv->Depth2Space";
  const int kh2 = kh / sh, kw2 = kw / sw;
  const int ph = kh2 - 1, pw = kw2 - 1;
  const int Wn = W->param.shape[0], Wc = W->param.shape[1];

  if (ph > 0 || pw > 0) {
    tensor_param pp = x->param;
    pp.shape[2] += 2 * ph;
    pp.shape[3] += 2 * pw;
    GraphEdge* padded = g->add_tensor(x->get_name() + "@pad", pp);
    layer_param p(QYNET_PAD);
    p.layer_param_u.pad_param.paddings[2][0] = p.layer_param_u.pad_param.paddings[2][1] = ph;
    p.layer_param_u.pad_param.paddings[3][0] = p.layer_param_u.pad_param.paddings[3][1] = pw;
    g->add_layer(p, {x}, {padded});
    x = padded;
  }

  // W holds [c][n][kh][kw] (output channel outermost); the convolution's
  // weight holds [(i * sw + j) * Wc + c][n][u][v].
  const int phases = sh * sw;
  tensor_param wp = W->param;
  wp.shape[1] = Wc * phases;
  wp.shape[2] = kh2;
  wp.shape[3] = kw2;
  GraphEdge* weight = g->add_tensor(O->get_name() + "@weight", wp);
  const float* src = W->param.host_mem.float_data();
  float* dst = weight->param.host_mem.float_data();
  for (int i = 0; i < sh; ++i) {
    for (int j = 0; j < sw; ++j) {
      for (int c = 0; c < Wc; ++c) {
        for (int n = 0; n < Wn; ++n) {
          for (int u = 0; u < kh2; ++u) {
            for (int v = 0; v < kw2; ++v) {
              const int64_t q = (static_cast<int64_t>(i) * sw + j) * Wc + c;
              const int64_t to = ((q * Wn + n) * kh2 + u) * kw2 + v;
              const int a = (kh2 - 1 - u) * sh + i, b = (kw2 - 1 - v) * sw + j;
              const int64_t from = ((static_cast<int64_t>(c) * Wn + n) * kh + a) * kw + b;
              dst[to] = src[from];
            }
          }
        }
      }
    }
  }

  tensor_param dp = O->param;
  dp.shape[1] = Wc * phases;
  dp.shape[2] = O->param.shape[2] / sh;
  dp.shape[3] = O->param.shape[3] / sw;
  GraphEdge* d2s_in = g->add_tensor(O->get_name() + "@depth2space_in", dp);
  layer_param cp(QYNET_CONV);
  conv_layer_param& conv = cp.layer_param_u.conv_param;
  conv.groups = 1;
  conv.kh = kh2;
  conv.kw = kw2;
  conv.dh = conv.dw = 1;
  conv.stride_h = conv.stride_w = 1;
  g->add_layer(cp, {x, weight}, {d2s_in});

  const bool has_bias = layer->ins.size() > 2;
  layer->remove_output(O);
  GraphEdge* target = has_bias ? g->add_tensor(O->get_name() + "@add_in", O->param) : O;
  layer_param sp(QYNET_DEPTH2SPACE);
  depth2space_layer_param& s = sp.layer_param_u.depth2space_param;
  s.block_sizes[0] = sh;
  s.block_sizes[1] = sw;
  s.in_is_nchw = 1;
  s.is_inversed = 0;
  s.out_is_nchw = 1;
  s.is_crd = 0;
  g->add_layer(sp, {d2s_in}, {target});
  if (has_bias) {
    layer_param bp(QYNET_BIASADD);
    g->add_layer(bp, {target, layer->ins[2]}, {O});
  }

  const std::vector<GraphEdge*> ins = layer->ins;
  for (GraphEdge* t : ins) {
    layer->remove_input(t);
    if (t->get_dst_layers().empty() && t->get_src_layer() == nullptr) g->release_edge(t);
  }
  g->release_node(layer);
  return false;
}

bool deploy_temporal_shift(deploy_ctx_t& ctx, GraphNode* layer) {
  Graph* g = ctx.graph;
  GraphEdge* in_tensor = layer->ins[0];
  QY_ASSERT((in_tensor->param.dims) == (4), "in_tensor->param.dims=%d vs 4=%d",
            in_tensor->param.dims, 4);
  const temporal_shift_layer_param ts = layer->param.layer_param_u.temporal_shift_param;
  GraphEdge* O = layer->outs[0];
  layer->remove_output(O);
  const std::string x = in_tensor->get_name(), o = O->get_name();
  const int C = in_tensor->param.shape[1], s = ts.seg_num;
  const float cr = static_cast<float>(C) * ts.shift_ratio;
  const int c1 = static_cast<int>(cr);
  const int c2 = static_cast<int>(cr + cr);

  layer_param rp(QYNET_RESHAPE);
  reshape_layer_param& r = rp.layer_param_u.reshape_param;
  r.new_shape_size = 5;
  const int view[5] = {-4, -1, s, 0, -3};
  for (int i = 0; i < 5; ++i) r.new_shape[i] = view[i];
  r.reserved = -1;
  g->__add_empty_layer({x}, {o + "$reshape"}, rp);

  layer_param pp(QYNET_PAD);
  pp.layer_param_u.pad_param.paddings[1][0] = pp.layer_param_u.pad_param.paddings[1][1] = 1;
  g->__add_empty_layer({o + "$reshape"}, {o + "$pad"}, pp);

  struct slice_t {
    const char* suffix;
    int frame_begin, frame_end, ch_begin, ch_end;
  };
  const slice_t slices[3] = {
      {"$slice1", 0, s, 0, c1}, {"$slice2", 2, s + 2, c1, c2}, {"$slice3", 1, s + 1, c2, C}};
  std::vector<std::string> parts;
  for (const slice_t& sl : slices) {
    if (!(sl.ch_begin < sl.ch_end)) continue;
    layer_param ssp(QYNET_STRIDESLICE);
    stride_slice_layer_param& ss = ssp.layer_param_u.stride_slice_param;
    ss.shape_size = 4;
    ss.begin_mask = ss.end_mask = -7;
    for (int i = 0; i < 4; ++i) ss.stride[i] = 1;
    ss.begin_index[1] = sl.frame_begin;
    ss.end_index[1] = sl.frame_end;
    ss.begin_index[2] = sl.ch_begin;
    ss.end_index[2] = sl.ch_end;
    g->__add_empty_layer({o + "$pad"}, {o + sl.suffix}, ssp);
    parts.push_back(o + sl.suffix);
  }
  layer_param catp(QYNET_CONCAT);
  catp.layer_param_u.concat_param.concat_axis = 2;
  g->__add_empty_layer(parts, {o + "$concat"}, catp);
  layer_param refp(QYNET_SHAPE_REF);
  g->__add_empty_layer({x}, {o + "$shape_ref"}, refp);
  layer_param asp(QYNET_SHAPE_ASSIGN);
  g->__add_empty_layer({o + "$concat", o + "$shape_ref"}, {o}, asp);
  g->delete_layer_with_inout(layer);
  return false;
}

}  // namespace qycompiler
