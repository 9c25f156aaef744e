// The export tool the core compiler library calls by entry name: it turns
// the compiler's net graph into a float jmodel, writes it and checks it
// against the framework's own output values. Every failure ends the
// process with a line naming the layer or tensor: the caller reads no
// result from these entries.
#include "jfw/jmodel_tool.hpp"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qycompiler_graph_view.h"
#include "whole_file.hpp"

namespace jfw {
namespace {

using qycompiler::LayerView;
using qycompiler::TensorView;

// What CONVERT made, for SAVE and COMPARE.
struct ToolState {
  NetParameter model;
  std::map<std::string, std::string> jmodel_name;  // graph tensor name -> jmodel blob name
  std::set<std::string> blacklist;
  std::set<std::string> whitelist;
  std::string weights;    // the binary file SAVE wrote
  std::string structure;  // the text file SAVE wrote
};

ToolState& state() {
  static ToolState s;
  return s;
}

[[noreturn]] void no_form(const LayerView* layer) {
  JFW_FATAL() << "save_jmodel: no jmodel form for layer " << layer->name << " ("
              << layer->display_name << ")";
  std::abort();
}

void set_shape(BlobShape* shape, const TensorView* t) {
  for (int d = 0; d < t->dims; ++d) shape->add_dim(t->shape[d]);
}

// The blob's shape is given: the graph's coefficient shapes are its own
// (a weight is {ic / groups, oc, kh, kw} over data in (oc, ic / groups, kh,
// kw) order, a bias {1, oc, 1, 1}).
void add_float_blob(LayerParameter* lp, const LayerView* layer, const TensorView* t,
                    const std::vector<int>& shape) {
  if (t == nullptr || !t->has_host_data || t->data_type != ::DTYPE_FP32) {
    JFW_FATAL() << "save_jmodel: layer " << layer->name << ": coefficient "
                << (t != nullptr ? t->name : std::string("(none)")) << " has no FP32 data";
  }
  BlobProto* blob = lp->add_blobs();
  for (int d : shape) blob->mutable_shape()->add_dim(d);
  blob->set_dtype(BlobProto::FP32);
  const float* data = static_cast<const float*>(t->host_data);
  const int count = t->elem_num;
  int64_t wanted = 1;
  for (int d : shape) wanted *= d;
  JFW_CHECK(wanted == count) << "save_jmodel: layer " << layer->name << ": coefficient " << t->name
                             << " holds " << count << " values, not " << wanted;
  JFW_CHECK(static_cast<uint64_t>(count) * sizeof(float) <= t->host_data_size)
      << "save_jmodel: layer " << layer->name << ": coefficient " << t->name << " is short";
  for (int i = 0; i < count; ++i) blob->add_data(data[i]);
}

// The kernel, strides, dilation and pads of a (transposed) convolution's
// graph parameters.
template <typename Window>
void set_window(ConvolutionParameter* p, const Window& c) {
  p->set_kernel_h(static_cast<uint32_t>(c.kh));
  p->set_kernel_w(static_cast<uint32_t>(c.kw));
  p->set_stride_h(static_cast<uint32_t>(c.stride_h));
  p->set_stride_w(static_cast<uint32_t>(c.stride_w));
  if (c.dh != 1 || c.dw != 1) {
    p->add_dilation(static_cast<uint32_t>(c.dh));
    p->add_dilation(static_cast<uint32_t>(c.dw));
  }
  // Four pads (top, left, bottom, right) only when they differ.
  if (c.pad_h != c.pad_h_after || c.pad_w != c.pad_w_after) {
    for (int v : {c.pad_h, c.pad_w, c.pad_h_after, c.pad_w_after})
      p->add_pad(static_cast<uint32_t>(v));
  } else {
    p->set_pad_h(static_cast<uint32_t>(c.pad_h));
    p->set_pad_w(static_cast<uint32_t>(c.pad_w));
  }
}

void convolution(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::conv_layer_param& c = layer->param.layer_param_u.conv_param;
  const size_t wanted = c.have_bias ? 3 : 2;
  if (layer->ins.size() != wanted || c.weight_is_tensor || c.use_winograd || c.is_asym ||
      c.groups <= 0)
    no_form(layer);
  const TensorView* weight = layer->ins[1];
  if (weight->dims != 4) no_form(layer);
  lp->set_type("Convolution");
  ConvolutionParameter* p = lp->mutable_convolution_param();
  const int ic_g = weight->shape[0], oc = weight->shape[1];
  p->set_num_output(static_cast<uint32_t>(oc));
  p->set_bias_term(c.have_bias != 0);
  p->set_group(static_cast<uint32_t>(c.groups));
  set_window(p, c);
  add_float_blob(lp, layer, weight, {oc, ic_g, c.kh, c.kw});
  if (c.have_bias) add_float_blob(lp, layer, layer->ins[2], {oc});
}

void pooling(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::pool_layer_param& c = layer->param.layer_param_u.pool_param;
  // A global window covers the whole plane once whatever the rounding rule.
  // The framework's ceil rounding drops a last window starting in the right
  // padding when the layer has pads (mode 2, PyTorch's rule); without pads
  // such a window needs a stride above the kernel.
  const bool pads = c.pad_h || c.pad_w || c.pad_h_after || c.pad_w_after;
  const bool ceil_like_framework =
      c.out_ceil_mode == 2 && (pads || (c.kh >= c.stride_h && c.kw >= c.stride_w));
  // The plain ceil (mode 1) is the framework's where it has no pads, or
  // where its last window starts inside the input or the leading pad.
  auto drops = [](int in, int k, int stride, int pad, int after) {
    const int span = in + pad + after - k;
    if (span < 0 || stride <= 0) return false;
    const int out = span / stride + 1 + (span % stride != 0 ? 1 : 0);
    return (out - 1) * stride >= in + pad;
  };
  const TensorView* in = layer->ins.empty() ? nullptr : layer->ins[0];
  const bool plain_like_framework =
      c.out_ceil_mode == 1 &&
      (!pads || (in != nullptr && in->dims == 4 &&
                 !drops(in->shape[2], c.kh, c.stride_h, c.pad_h, c.pad_h_after) &&
                 !drops(in->shape[3], c.kw, c.stride_w, c.pad_w, c.pad_w_after)));
  const bool rounding_known =
      c.out_ceil_mode == 0 || plain_like_framework || ceil_like_framework || c.is_global_pool;
  if (layer->ins.size() != 1 || !rounding_known || c.quant_mode != 0) no_form(layer);
  lp->set_type("Pooling");
  PoolingParameter* p = lp->mutable_pooling_param();
  p->set_pool(c.is_avg_pool ? PoolingParameter::AVE : PoolingParameter::MAX);
  p->set_global_pooling(c.is_global_pool != 0);
  p->set_avg_pooling_mode(c.avg_pooling_mode != 0);
  p->set_round_mode(c.out_ceil_mode == 1 || c.out_ceil_mode == 2 ? PoolingParameter::CEIL
                                                                 : PoolingParameter::FLOOR);
  if (!c.is_global_pool) {
    p->set_kernel_h(static_cast<uint32_t>(c.kh));
    p->set_kernel_w(static_cast<uint32_t>(c.kw));
    p->set_stride_h(static_cast<uint32_t>(c.stride_h));
    p->set_stride_w(static_cast<uint32_t>(c.stride_w));
    p->set_pad_h(static_cast<uint32_t>(c.pad_h));
    p->set_pad_w(static_cast<uint32_t>(c.pad_w));
    if (c.pad_h_after != c.pad_h) p->set_pad_h_after(static_cast<uint32_t>(c.pad_h_after));
    if (c.pad_w_after != c.pad_w) p->set_pad_w_after(static_cast<uint32_t>(c.pad_w_after));
  }
}

// Adaptive pooling of a 4-axis input by average (kind 0): the framework's
// layer averages the same bins; it has no maximum form.
void adaptive_pooling(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::adaptivepooling_layer_param& c =
      layer->param.layer_param_u.adaptivepooling_param;
  if (layer->ins.size() != 1 || layer->ins[0]->dims != 4 || c.pool_kind != 0 ||
      c.pooled_h <= 0 || c.pooled_w <= 0)
    no_form(layer);
  lp->set_type("AdaptivePooling");
  AdaptivePoolingParameter* p = lp->mutable_adaptive_pooling_param();
  p->set_pooled_h(c.pooled_h);
  p->set_pooled_w(c.pooled_w);
}

// The front end's host adaptive average pooling (an output other than 1x1)
// of a 4-axis input: the same bins, to the output's own shape (the core has
// resolved it, from the record or from the constant shape it reads).
void cpu_adaptive_pooling(LayerParameter* lp, const LayerView* layer) {
  const bool sized_by_constant = layer->ins.size() == 2 && layer->ins[1]->in != nullptr &&
                                 layer->ins[1]->in->is(qycompiler::QYNET_SHAPE_CONST);
  if ((layer->ins.size() != 1 && !sized_by_constant) || layer->ins[0]->dims != 4 ||
      layer->outs[0]->dims != 4)
    no_form(layer);
  lp->set_type("AdaptivePooling");
  AdaptivePoolingParameter* p = lp->mutable_adaptive_pooling_param();
  p->set_pooled_h(layer->outs[0]->shape[2]);
  p->set_pooled_w(layer->outs[0]->shape[3]);
}

// The graph's fully connected weight is {K, 1, 1, N} over data in (K, N)
// order: the inner product keeps it as a transposed weight.
void inner_product(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::fc_layer_param& c = layer->param.layer_param_u.fc_param;
  const size_t wanted = c.have_bias ? 3 : 2;
  if (layer->ins.size() != wanted || c.transpose || c.if_activated || c.weight_is_datatensor ||
      c.perchannel || c.asymmetric)
    no_form(layer);
  const TensorView* weight = layer->ins[1];
  if (weight->dims != 4 || weight->shape[1] != 1 || weight->shape[2] != 1)
    no_form(layer);
  const int k = weight->shape[0], n = weight->shape[3];
  lp->set_type("InnerProduct");
  InnerProductParameter* p = lp->mutable_inner_product_param();
  p->set_num_output(static_cast<uint32_t>(n));
  p->set_bias_term(c.have_bias != 0);
  p->set_transpose(true);
  p->set_axis(1);
  add_float_blob(lp, layer, weight, {k, n});
  if (c.have_bias) add_float_blob(lp, layer, layer->ins[2], {n});
}

// One softmax axis, stored as (axis << 28) | extent.
void softmax(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::softmax_layer_param& c = layer->param.layer_param_u.softmax_param;
  const int axis = static_cast<int>(static_cast<uint32_t>(c.softmax_dim) >> 28);
  if (layer->ins.size() != 1 || c.begin_axis != axis || c.end_axis != axis) no_form(layer);
  lp->set_type("Softmax");
  lp->mutable_softmax_param()->set_axis(axis);
  if (c.log) lp->mutable_softmax_param()->set_log(true);
}

// The graph's batch normalisation computes (x + a) * b per channel (a the
// negated mean, b the reciprocal deviation): the framework's layer gets the
// mean -a and the variance 1 / b^2 - eps, with the moving-average factor 1.
void batch_norm(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::batchnorm_layer_param& c = layer->param.layer_param_u.batchnorm_param;
  if (layer->ins.size() != 3 || c.if_activated || layer->ins[0]->dims < 2) no_form(layer);
  const int channels = layer->ins[0]->shape[1];
  lp->set_type("BatchNorm");
  lp->mutable_batch_norm_param()->set_eps(c.eps);
  add_float_blob(lp, layer, layer->ins[1], {channels});
  add_float_blob(lp, layer, layer->ins[2], {channels});
  BlobProto* mean = lp->mutable_blobs(lp->blobs_size() - 2);
  BlobProto* variance = lp->mutable_blobs(lp->blobs_size() - 1);
  for (int i = 0; i < channels; ++i) {
    mean->set_data(i, -mean->data(i));
    const double b = variance->data(i);
    JFW_CHECK(std::isfinite(b) && b > 0)
        << "save_jmodel: layer " << layer->name << ": channel " << i << " has the factor " << b;
    variance->set_data(i, static_cast<float>(1.0 / (b * b) - double(c.eps)));
  }
  BlobProto* factor = lp->add_blobs();
  factor->mutable_shape()->add_dim(1);
  factor->set_dtype(BlobProto::FP32);
  factor->add_data(1.0f);
}

// A per-channel scale and bias held as coefficients.
void scale(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::scale_layer_param& c = layer->param.layer_param_u.scale_param;
  if (layer->ins.size() != 3 || !c.scale_is_coeff || !c.bias_is_coeff || c.coeff_merged ||
      c.shape_axis != 1 || c.shape_axis_num != 1 || layer->ins[0]->dims < 2)
    no_form(layer);
  const int channels = layer->ins[0]->shape[1];
  lp->set_type("Scale");
  ScaleParameter* p = lp->mutable_scale_param();
  p->set_axis(1);
  p->set_num_axes(1);
  p->set_bias_term(true);
  add_float_blob(lp, layer, layer->ins[1], {channels});
  add_float_blob(lp, layer, layer->ins[2], {channels});
}

// The sum of two tensors of one shape; false for any other binary layer.
bool sum(LayerParameter* lp, const LayerView* layer, const std::string& second) {
  const qycompiler::eltwise_binary_layer_param& c =
      layer->param.layer_param_u.broadcast_binary_param;
  if (layer->ins.size() != 2 || c.binary_op != 0 || c.a_is_coeff || c.b_is_coeff) return false;
  const TensorView* a = layer->ins[0];
  const TensorView* b = layer->ins[1];
  if (a->is_const || b->is_const || a->dims != b->dims) return false;
  for (int d = 0; d < a->dims; ++d) {
    if (a->shape[d] != b->shape[d]) return false;
  }
  lp->set_type("Eltwise");
  lp->mutable_eltwise_param()->set_operation(EltwiseParameter::SUM);
  lp->add_bottom(second);
  return true;
}

// The layer's operation code of a core binary type, or -1: the minimum's
// code differs, EltwiseBinary numbers its comparisons and squared difference
// from 6, ConstBinary has neither squared difference nor the floor kinds.
int binary_code(const std::string& kind, int core) {
  const bool eltwise = kind == "EltwiseBinary";
  if (core >= 0 && core <= 4) return core;
  if (core == 10000) return 5;
  if (core >= 10001 && core <= 10006) return eltwise ? core - 10001 + 6 : core;
  if (core == 10007 && kind != "ConstBinary") return eltwise ? 12 : core;
  if (core >= 10008 && core <= 10009 && kind == "BroadcastBinary") return core;
  return -1;
}

// A binary layer of two inputs, each a tensor or a float coefficient (at
// most one): BroadcastBinary or EltwiseBinary with the coefficient as blob 0.
template <typename Param>
void binary(LayerParameter* lp, const LayerView* layer, const std::string& kind,
            const std::vector<std::string>& in_names, Param* p) {
  const qycompiler::eltwise_binary_layer_param& c =
      kind == "EltwiseBinary" ? layer->param.layer_param_u.eltwise_binary_param
                              : layer->param.layer_param_u.broadcast_binary_param;
  const int op = binary_code(kind, c.binary_op);
  if (layer->ins.size() != 2 || op < 0) no_form(layer);
  lp->set_type(kind);
  lp->clear_bottom();
  int coeffs = 0;
  for (int i = 0; i < 2; ++i) {
    const TensorView* t = layer->ins[i];
    const bool coeff = t->is_const || (i == 0 ? c.a_is_coeff : c.b_is_coeff) != 0;
    p->add_is_coeff(coeff ? 1 : 0);
    if (!coeff) {
      lp->add_bottom(in_names[i]);
      continue;
    }
    if (++coeffs > 1) no_form(layer);
    std::vector<int> shape(t->shape, t->shape + t->dims);
    for (int d : shape) p->add_coeff_shape(d);
    add_float_blob(lp, layer, t, shape);
  }
  p->set_operation(static_cast<decltype(p->operation())>(op));
}

void const_binary(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::const_binary_layer_param& c = layer->param.layer_param_u.const_binary_param;
  const int op = binary_code("ConstBinary", c.binary_op);
  if (layer->ins.size() != 1 || op < 0) no_form(layer);
  lp->set_type("ConstBinary");
  ConstBinaryParameter* p = lp->mutable_const_binary_param();
  p->set_operation(static_cast<ConstBinaryParameter::ConstBinaryOp>(op));
  p->set_b_value(c.b_value);
  p->set_inversed(c.inversed != 0);
}

// A shape assignment: a reshape whose dims come from a shape tensor, its
// second input.
bool assigns_shape(const LayerView* layer) {
  return layer->is(qycompiler::QYNET_SHAPE_ASSIGN) && layer->ins.size() == 2 &&
         layer->ins[1] != layer->ins[0];
}

// A reshape that only flattens a fully connected layer's input from axis 1
// on: the inner product flattens by itself.
bool flattens_into_fc(const LayerView* layer) {
  const bool plain = layer->is(qycompiler::QYNET_RESHAPE) && layer->ins.size() == 1;
  if ((!plain && !assigns_shape(layer)) || layer->outs.size() != 1) return false;
  const TensorView* in = layer->ins[0];
  const TensorView* out = layer->outs[0];
  if (out->outs.empty() || in->dims < 2 || out->dims != 2 ||
      out->shape[0] != in->shape[0])
    return false;
  for (const LayerView* reader : out->outs) {
    if (!reader->is(qycompiler::QYNET_FC) || reader->ins.empty() || reader->ins[0] != out)
      return false;
  }
  return true;
}

// The output's own shape: the core has resolved the codes already. A shape
// assignment's dims are the output's too (the graph's shapes are known), so
// its shape tensor is not read; a plain reshape's shape read from a second
// tensor has no jmodel form.
void reshape(LayerParameter* lp, const LayerView* layer) {
  if ((layer->ins.size() != 1 && !assigns_shape(layer)) || layer->outs[0]->dims < 1)
    no_form(layer);
  lp->set_type("Reshape");
  set_shape(lp->mutable_reshape_param()->mutable_shape(), layer->outs[0]);
}

// The core's permute takes four axes.
void permute(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::permute_layer_param& c = layer->param.layer_param_u.permute_param;
  if (layer->ins.size() != 1 || layer->ins[0]->dims != 4) no_form(layer);
  lp->set_type("Permute");
  for (int i = 0; i < 4; ++i) {
    if (c.permute_order[i] < 0 || c.permute_order[i] > 3) no_form(layer);
    lp->mutable_permute_param()->add_order(static_cast<uint32_t>(c.permute_order[i]));
  }
}

// A constant shape read only as the target of expand layers or the output
// size of host adaptive average poolings: their export takes it from the
// output's shape, so nothing of it is needed.
bool only_expand_target(const LayerView* layer) {
  if (!layer->is(qycompiler::QYNET_SHAPE_CONST) || layer->outs.size() != 1) return false;
  const TensorView* out = layer->outs[0];
  if (out->outs.empty()) return false;
  for (const LayerView* reader : out->outs) {
    const bool sizes_pool = reader->is(CPU_ADAPTIVE_AVGPOOL) && reader->ins.size() == 2 &&
                            reader->ins[1] == out && reader->ins[0] != out;
    const bool expands =
        reader->is(qycompiler::QYNET_EXPAND) && !reader->ins.empty() && reader->ins[0] != out;
    if (!sizes_pool && !expands) return false;
  }
  return true;
}

void relu(LayerParameter* lp, const LayerView* layer) {
  if (layer->ins.size() != 1) no_form(layer);
  lp->set_type("ReLU");
  if (layer->param.relu_upper_limit > 0)
    lp->mutable_relu_param()->set_upper_limit(layer->param.relu_upper_limit);
}

// The core's methods 0 (mean) to 4 (prod) are the schema's operations 1 to
// 5, its L2 (7) is REDUCE_L2 (6); ALL and ANY have no operation. No axes
// means every axis in both.
void reduce_full(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::reduce_full_layer_param& c = layer->param.layer_param_u.reduce_full_param;
  const int m = c.reduce_method;
  if (layer->ins.size() != 1 || m < 0 || m > 7 || m == 5 || m == 6 || c.axis_num > 8)
    no_form(layer);
  lp->set_type("ReduceFull");
  ReduceFullParameter* p = lp->mutable_reduce_full_param();
  p->set_operation(m == 7 ? ReduceFullParameter::REDUCE_L2
                          : static_cast<ReduceFullParameter::ReduceOp>(m + 1));
  for (int i = 0; i < c.axis_num; ++i) p->add_axis(c.axis_list[i]);
  p->set_need_keep_dims(c.keep_dims != 0);
}

// Constant amounts: the first rows of the core's table are the input's
// axes, the rest must be 0. The amounts of a second input are its bottom.
template <int N>
void pad(LayerParameter* lp, const LayerView* layer, const int (&table)[N][2], float value,
         int mode, const std::string& amounts) {
  const int dims = layer->ins[0]->dims;
  // Constant amounts would need a layer of their own.
  if (layer->ins.size() > 2 || dims > N || mode < 0 || mode > 3 ||
      (layer->ins.size() == 2 && layer->ins[1]->is_const))
    no_form(layer);
  lp->set_type("Pad");
  PadParameter* p = lp->mutable_pad_param();
  p->set_pad_op(mode);
  p->set_pad_value(value);
  if (layer->ins.size() == 2) {
    lp->add_bottom(amounts);
    return;
  }
  for (int i = 0; i < N; ++i) {
    if (table[i][0] < 0 || table[i][1] < 0 || (i >= dims && (table[i][0] || table[i][1])))
      no_form(layer);
    if (i >= dims) continue;
    PadParameter_PaddingConfig* c = p->add_paddings();
    c->set_padding_low(static_cast<uint32_t>(table[i][0]));
    c->set_padding_high(static_cast<uint32_t>(table[i][1]));
  }
}

// Counts fixed in the layer, one per input axis, or a second input; an
// operand that is a coefficient has no bottom to tile.
void tile(LayerParameter* lp, const LayerView* layer, const std::string& counts) {
  const qycompiler::tile_layer_param& c = layer->param.layer_param_u.tile_param;
  const int dims = layer->ins[0]->dims;
  const size_t wanted = c.coeff_is_fixed ? 1 : 2;
  if (layer->ins.size() != wanted || layer->ins[0]->is_const || (c.type != 0 && c.type != 1) ||
      dims < 1 || dims > 8 || (wanted == 2 && layer->ins[1]->is_const))
    no_form(layer);
  lp->set_type("Tile");
  TileParameter* p = lp->mutable_tile_param();
  p->set_type(c.type);
  p->set_coeff_is_fixed(c.coeff_is_fixed ? 1 : 0);
  if (!c.coeff_is_fixed) {
    lp->add_bottom(counts);
    return;
  }
  for (int i = 0; i < dims; ++i) p->add_tiles(c.tile_coeff[i]);
}

void upsample(LayerParameter* lp, const LayerView* layer) {
  const int size = layer->param.layer_param_u.upsample_param.size;
  if (layer->ins.size() != 1 || size < 1) no_form(layer);
  lp->set_type("UpsampleCopy");
  lp->mutable_upsamplecopy_param()->set_scale(size);
}

void arg(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::arg_layer_param& c = layer->param.layer_param_u.arg_param;
  if (layer->ins.size() != 1) no_form(layer);
  lp->set_type("Arg");
  ArgParameter* p = lp->mutable_arg_param();
  p->set_axis(c.axis);
  p->set_op_is_min(c.method != 0);
  p->set_is_index_int32(c.is_index_int32 != 0);
}

// The slope is one value in the layer's parameters or a coefficient of one
// value per channel.
void prelu(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::prelu_layer_param& c = layer->param.layer_param_u.prelu_param;
  const size_t wanted = c.channel_shared ? 1 : 2;
  if (layer->ins.size() != wanted || c.rshift_bit != 0 || layer->ins[0]->dims < 2)
    no_form(layer);
  lp->set_type("PReLU");
  lp->mutable_prelu_param()->set_channel_shared(c.channel_shared != 0);
  if (!c.channel_shared) {
    add_float_blob(lp, layer, layer->ins[1], {layer->ins[0]->shape[1]});
    return;
  }
  BlobProto* slope = lp->add_blobs();
  slope->mutable_shape()->add_dim(1);
  slope->set_dtype(BlobProto::FP32);
  slope->add_data(c.shared_slope);
}

// The core numbers the functions as the framework does (0 tanh to 34 soft
// sign); the functions with coefficients keep them in the core's order.
void active(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::active_layer_param& c = layer->param.layer_param_u.active_param;
  if (layer->ins.size() != 1 || c.active_type < 0 || c.active_type > 34) no_form(layer);
  lp->set_type("Active");
  ActiveParameter* p = lp->mutable_active_param();
  p->set_type(static_cast<ActiveParameter::ActiveType>(c.active_type));
  switch (p->type()) {
    case ActiveParameter::ELU:
      p->mutable_elu_param()->set_alpha(c.coeffs[0]);
      break;
    case ActiveParameter::HSWISH:
      p->mutable_hswish_param()->set_offset(c.coeffs[0]);
      p->mutable_hswish_param()->set_scale(c.coeffs[1]);
      p->mutable_hswish_param()->set_threshold(c.coeffs[2]);
      break;
    case ActiveParameter::HSIGMOID:
      p->mutable_hsigmoid_param()->set_offset(c.coeffs[0]);
      p->mutable_hsigmoid_param()->set_slope(c.coeffs[1]);
      break;
    case ActiveParameter::SOFT_PLUS:
      p->mutable_softplus_param()->set_beta(c.coeffs[0]);
      p->mutable_softplus_param()->set_threshold(c.coeffs[1]);
      break;
    default:
      break;
  }
}

// The graph keeps the weight in the convolution's order, (oc, ic / groups,
// kh, kw) within each group; the framework's is (ic, oc / groups, kh, kw).
// The framework's output has no extra rows or columns.
void deconvolution(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::deconv_layer_param& c = layer->param.layer_param_u.deconv_param;
  const size_t wanted = c.have_bias ? 3 : 2;
  if (layer->ins.size() != wanted || c.is_asym || c.groups <= 0 || c.output_padding_h != 0 ||
      c.output_padding_w != 0 || c.rshift_num != 0)
    no_form(layer);
  const TensorView* weight = layer->ins[1];
  if (weight->dims != 4 || weight->shape[1] % c.groups != 0) no_form(layer);
  const int ic_g = weight->shape[0], oc = weight->shape[1], oc_g = oc / c.groups;
  lp->set_type("Deconvolution");
  ConvolutionParameter* p = lp->mutable_convolution_param();
  p->set_num_output(static_cast<uint32_t>(oc));
  p->set_bias_term(c.have_bias != 0);
  p->set_group(static_cast<uint32_t>(c.groups));
  set_window(p, c);
  add_float_blob(lp, layer, weight, {oc, ic_g, c.kh, c.kw});
  BlobProto* w = lp->mutable_blobs(0);
  const int64_t kernel = int64_t(c.kh) * c.kw;
  std::vector<float> graph_order(w->data().begin(), w->data().end());
  for (int g = 0; g < c.groups; ++g) {
    for (int o = 0; o < oc_g; ++o) {
      for (int j = 0; j < ic_g; ++j) {
        const int64_t from = (int64_t(g) * oc_g + o) * ic_g + j;
        const int64_t to = (int64_t(g) * ic_g + j) * oc_g + o;
        for (int64_t k = 0; k < kernel; ++k)
          w->set_data(static_cast<int>(to * kernel + k), graph_order[from * kernel + k]);
      }
    }
  }
  w->mutable_shape()->set_dim(0, ic_g * c.groups);
  w->mutable_shape()->set_dim(1, oc_g);
  if (c.have_bias) add_float_blob(lp, layer, layer->ins[2], {oc});
}

// One input with static bounds and only begin and end masks, whose reading
// (negatives from the end, axes past the list whole) the framework's layer
// shares; the list is padded to every axis with whole ones.
void strided_slice(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::stride_slice_layer_param& c = layer->param.layer_param_u.stride_slice_param;
  const int rank = layer->ins[0]->dims;
  if (layer->ins.size() != 1 || c.shrink_axis_mask != 0 || c.new_axis_mask != 0 ||
      c.ellipsis_mask != 0 || c.shape_size < 0 || c.shape_size > rank || rank > 8)
    no_form(layer);
  lp->set_type("StridedSlice");
  StridedSliceParameter* p = lp->mutable_strided_slice_param();
  uint32_t begin_mask = static_cast<uint32_t>(c.begin_mask), end_mask = static_cast<uint32_t>(c.end_mask);
  for (int i = 0; i < rank; ++i) {
    const bool listed = i < c.shape_size;
    if (listed && c.stride[i] <= 0) no_form(layer);
    p->add_begin(listed ? c.begin_index[i] : 0);
    p->add_end(listed ? c.end_index[i] : 0);
    p->add_strides(listed ? c.stride[i] : 1);
    if (!listed) {
      begin_mask |= 1u << i;
      end_mask |= 1u << i;
    }
  }
  p->set_begin_mask(begin_mask & ((1u << rank) - 1));
  p->set_end_mask(end_mask & ((1u << rank) - 1));
}

// Two network tensors: the data and the reference.
void slice_like(LayerParameter* lp, const LayerView* layer, const std::string& reference) {
  const qycompiler::slicelike_layer_param& c = layer->param.layer_param_u.slicelike_param;
  if (layer->ins.size() != 2 || layer->ins[0]->is_const || layer->ins[1]->is_const ||
      c.axis_num < 0 || c.axis_num > 8)
    no_form(layer);
  lp->set_type("SliceLike");
  lp->add_bottom(reference);
  SliceLikeParameter* p = lp->mutable_slice_like_param();
  for (int i = 0; i < c.axis_num; ++i) p->add_axis(c.axis[i]);
  p->set_axis_num(c.axis_num);
  p->add_is_coeff(0);
  p->add_is_coeff(0);
}

// The float values of constant branches; each other branch is a bottom
// after the condition.
void select(LayerParameter* lp, const LayerView* layer, const std::vector<std::string>& branches) {
  const qycompiler::select_layer_param& c = layer->param.layer_param_u.select_param;
  const size_t bottoms = 1 + (c.s0_is_const ? 0 : 1) + (c.s1_is_const ? 0 : 1);
  if (layer->ins.size() != bottoms || branches.size() + 1 != bottoms) no_form(layer);
  lp->set_type("Select");
  for (const std::string& b : branches) lp->add_bottom(b);
  SelectParameter* p = lp->mutable_select_param();
  p->set_s0_is_const(c.s0_is_const != 0);
  if (c.s0_is_const) p->set_s0_value(c.s0_value);
  p->set_s1_is_const(c.s1_is_const != 0);
  if (c.s1_is_const) p->set_s1_value(c.s1_value);
}

// The framework's conversion rounds halves away from zero (the core's
// ROUND_INF) and knows the types of the core's numbers 0 to 7.
void dtype_convert(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::dtype_convert_layer_param& c = layer->param.layer_param_u.dtype_convert_param;
  if (layer->ins.size() != 1 || c.round_mode != 0 || c.dtype_i < 0 || c.dtype_i > 7 ||
      c.dtype_o < 0 || c.dtype_o > 7)
    no_form(layer);
  lp->set_type("DtypeConvert");
  lp->mutable_dtype_convert_param()->set_dtype_i(c.dtype_i);
  lp->mutable_dtype_convert_param()->set_dtype_o(c.dtype_o);
}

// The core's split: one count for equal parts, or the parts' extents; the
// framework's SplitTF reads the two forms alike.
void split_tf(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::split_tf_layer_param_t& c = layer->param.layer_param_u.split_tf_layer_param;
  if (layer->ins.size() != 1 || layer->outs.size() < 2 || c.split_num < 1 || c.split_num > 8)
    no_form(layer);
  lp->set_type("SplitTF");
  SplitTFParameter* p = lp->mutable_split_tf_param();
  p->set_axis(c.axis);
  for (int i = 0; i < c.split_num; ++i) {
    if (c.split_size[i] < 1) no_form(layer);
    p->add_split_size(static_cast<uint32_t>(c.split_size[i]));
  }
}

// No axes listed: every unit axis goes.
void squeeze(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::squeeze_dim_layer_param& c = layer->param.layer_param_u.squeeze_dim_param;
  if (layer->ins.size() != 1 || c.axis_num < 0 || c.axis_num > 8) no_form(layer);
  lp->set_type("Squeeze");
  for (int i = 0; i < c.axis_num; ++i) lp->mutable_squeeze_param()->add_axis(c.axis_list[i]);
}

// Axes of extent 1 inserted: the framework's ExpandDims reads a negative
// axis from the input's axes plus one, as the core does.
void expand_dims(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::expand_dim_layer_param& c = layer->param.layer_param_u.expand_dim_param;
  if (layer->ins.size() != 1 || c.ndims < 0 || c.ndims > 8) no_form(layer);
  lp->set_type("ExpandDims");
  lp->mutable_expand_dims_param()->set_axis(c.axis);
  lp->mutable_expand_dims_param()->set_ndims(c.ndims);
}

// The order is held for every input axis; one read from a tensor has no form.
void transpose(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::transpose_layer_param& c = layer->param.layer_param_u.transpose_param;
  const int dims = layer->ins[0]->dims;
  if (layer->ins.size() != 1 || dims < 1 || dims > 8) no_form(layer);
  lp->set_type("Transpose");
  for (int i = 0; i < dims; ++i) {
    lp->mutable_transpose_param()->add_order(c.order[i] < 0 ? c.order[i] + dims : c.order[i]);
  }
}

// The batch/space moves with blocks and crops or pads held in the record,
// the depth/space move, and the resize to a shape held in the record.
void batch_space(LayerParameter* lp, const LayerView* layer) {
  if (layer->ins.size() != 1) no_form(layer);
  if (layer->is(qycompiler::QYNET_BATCH2SPACE)) {
    const qycompiler::batch2space_layer_param& c = layer->param.layer_param_u.batch2space_param;
    if (c.block_is_dynamic || c.crop_is_dynamic) no_form(layer);
    lp->set_type("BatchToSpace");
    BatchToSpaceParameter* p = lp->mutable_batch_to_space_param();
    for (int b : c.block_sizes) p->add_blocks(static_cast<uint32_t>(b));
    for (int v : c.crop_sizes) p->add_crops(v);
    return;
  }
  const qycompiler::space2batch_layer_param& c = layer->param.layer_param_u.space2batch_param;
  if (c.block_is_dynamic || c.pad_is_dynamic) no_form(layer);
  lp->set_type("SpaceToBatch");
  SpaceToBatchParameter* p = lp->mutable_space_to_batch_param();
  for (int b : c.block_sizes) p->add_blocks(static_cast<uint32_t>(b));
  for (int v : c.pad_sizes) p->add_pads(static_cast<uint32_t>(v));
}

void depth_to_space(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::depth2space_layer_param& c = layer->param.layer_param_u.depth2space_param;
  if (layer->ins.size() != 1) no_form(layer);
  lp->set_type("DepthToSpace");
  DepthToSpaceParameter* p = lp->mutable_depth_to_space_param();
  p->add_block_sizes(c.block_sizes[0]);
  p->add_block_sizes(c.block_sizes[1]);
  p->set_in_is_nchw(c.in_is_nchw != 0);
  p->set_out_is_nchw(c.out_is_nchw != 0);
  p->set_is_inversed(c.is_inversed != 0);
  p->set_mode(c.is_crd);
}

void interp(LayerParameter* lp, const LayerView* layer) {
  const qycompiler::interp_layer_param& c = layer->param.layer_param_u.interp_param;
  if (layer->ins.size() != 1 || !c.shape_is_fixed || c.shape_dims != 4 || c.pad_bag != 0 ||
      c.pad_end != 0 || c.platform_sp < 0 || c.platform_sp > 5)
    no_form(layer);
  lp->set_type("Interp");
  InterpParameter* p = lp->mutable_interp_param();
  p->set_method(static_cast<InterpParameter::InterpType>(c.platform_sp));
  p->set_align_corners(c.align_corners);
  p->set_half_pixel_centers(c.half_pixel_centers);
  p->set_height(c.shape[2]);
  p->set_width(c.shape[3]);
}

// Every bottom is a tensor of the net: a constant would have no layer making
// it in the jmodel.
void concat(LayerParameter* lp, const LayerView* layer, const std::vector<std::string>& in_names) {
  for (const TensorView* t : layer->ins) {
    if (t->is_const) no_form(layer);
  }
  lp->set_type("Concat");
  for (size_t i = 1; i < in_names.size(); ++i) lp->add_bottom(in_names[i]);
  lp->mutable_concat_param()->set_axis(layer->param.layer_param_u.concat_param.concat_axis);
}

// The graph's shapes are known, so the expansion goes to the output's fixed
// shape; a shape input, when there is one, is not read.
void expand(LayerParameter* lp, const LayerView* layer) {
  if (layer->ins[0]->is_const) no_form(layer);
  lp->set_type("Expand");
  ExpandParameter* p = lp->mutable_expand_param();
  p->set_output_shape_is_fixed(1);
  const TensorView* out = layer->outs[0];
  for (int d = 0; d < out->dims; ++d) p->add_output_shape(out->shape[d]);
}

// Identities, and the moves of shape tensors between host and device the
// compiler inserts: the framework's blobs need neither.
bool passes_through(const LayerView* layer) {
  return layer->is(qycompiler::QYNET_IDENTITY) || layer->is(qycompiler::QYNET_HOST2DEVICE) ||
         layer->is(qycompiler::QYNET_DEVICE2HOST);
}

constexpr qycompiler::layer_type kFlatShapeLayers[] = {
    qycompiler::QYNET_SHAPE_REF,     qycompiler::QYNET_SHAPE_OP,      qycompiler::QYNET_SHAPE_PACK,
    qycompiler::QYNET_SHAPE_RANGE,   qycompiler::QYNET_SHAPE_REDUCE,  qycompiler::QYNET_SHAPE_REORDER,
    qycompiler::QYNET_SHAPE_RESHAPE, qycompiler::QYNET_SHAPE_REVERSE};

bool is_flat_shape_layer(const LayerView* layer) {
  for (qycompiler::layer_type t : kFlatShapeLayers) {
    if (layer->is(t)) return true;
  }
  return false;
}

// The core's shape-tensor layers as the framework's shape layers of the same
// kinds. The core's range inputs are start, delta, limit, the layer's
// bottoms start, limit, delta.
void shape_layer(LayerParameter* lp, const LayerView* layer,
                 const std::vector<std::string>& in_names) {
  const auto& u = layer->param.layer_param_u;
  const size_t n = layer->ins.size();
  lp->clear_bottom();
  for (const std::string& name : in_names) lp->add_bottom(name);
  if (layer->is(qycompiler::QYNET_SHAPE_REF) && n == 1) {
    lp->set_type("ShapeRef");
  } else if (layer->is(qycompiler::QYNET_SHAPE_OP) && n == 2) {
    // The shape layer knows neither the equality codes nor SQUARED_DIFF.
    const int op = binary_code("BroadcastBinary", u.shape_op_param.binary_op);
    if (op < 0 || (op >= 10005 && op <= 10007)) no_form(layer);
    lp->set_type("ShapeOp");
    lp->mutable_shape_op_param()->set_operation(op);
  } else if (layer->is(qycompiler::QYNET_SHAPE_PACK) && n >= 1) {
    lp->set_type("ShapePack");
    lp->mutable_shape_pack_param()->set_axis(u.shape_pack_param.axis);
  } else if (layer->is(qycompiler::QYNET_SHAPE_RANGE) && n == 3) {
    lp->set_type("ShapeRange");
    lp->clear_bottom();
    for (int i : {0, 2, 1}) lp->add_bottom(in_names[static_cast<size_t>(i)]);
  } else if (layer->is(qycompiler::QYNET_SHAPE_REDUCE) && n == 1) {
    const qycompiler::shape_reduce_layer_param& c = u.shape_reduce_param;
    if (c.scale != 1.0f || c.axis_num < 0 || c.axis_num > 8) no_form(layer);
    lp->set_type("ShapeReduce");
    ShapeReduceParameter* p = lp->mutable_shape_reduce_param();
    for (int i = 0; i < c.axis_num; ++i) p->add_axis_list(c.axis_list[i]);
    p->set_keep_dims(c.keep_dims);
    p->set_reduce_method(c.reduce_method);
  } else if (layer->is(qycompiler::QYNET_SHAPE_REORDER) && n == 1) {
    const qycompiler::shape_reorder_layer_param& c = u.shape_reorder_param;
    if (c.order_num < 0 || c.order_num > 8) no_form(layer);
    lp->set_type("ShapeReorder");
    ShapeReorderParameter* p = lp->mutable_shape_reorder_param();
    p->set_order_num(c.order_num);
    for (int i = 0; i < c.order_num; ++i) p->add_order(c.order[i]);
  } else if (layer->is(qycompiler::QYNET_SHAPE_RESHAPE) && n == 2) {
    lp->set_type("ShapeReshape");
  } else if (layer->is(qycompiler::QYNET_SHAPE_REVERSE) && n == 1) {
    lp->set_type("ShapeReverse");
    lp->mutable_shape_reverse_param()->set_axis(u.reverse_param.axis);
  } else {
    no_form(layer);
  }
}

// PyTorch's channel shuffle: a reshape of [N, C, H, W] into [N, g, C / g, H,
// W], the swap of axes 1 and 2 and a reshape back to [N, C, H, W] (their
// shapes may be computed by shape layers and assigned from the shape
// tensor: the core has resolved them). The framework's ShuffleChannel of
// group g moves the same channels. Returns the last reshape and sets the
// group and the layers after the first (identities too), or null.
const LayerView* shuffle_from(const LayerView* first, int* group,
                              std::vector<const LayerView*>* after) {
  // The one layer reading the layer's one output as its data, past
  // identities (a contiguous copy).
  after->clear();
  const auto only_reader = [after](const LayerView* layer) -> const LayerView* {
    for (;;) {
      if (layer->outs.size() != 1 || layer->outs[0]->outs.size() != 1) return nullptr;
      const LayerView* next = layer->outs[0]->outs[0];
      if (next->ins.empty() || next->ins[0] != layer->outs[0]) return nullptr;
      after->push_back(next);
      if (!passes_through(next)) return next;
      layer = next;
    }
  };
  const auto reshapes = [](const LayerView* l) {
    return l->is(qycompiler::QYNET_RESHAPE) || l->is(qycompiler::QYNET_SHAPE_ASSIGN);
  };
  if (!reshapes(first) || first->ins.empty() || first->outs.size() != 1) return nullptr;
  const TensorView* in = first->ins[0];
  const TensorView* split = first->outs[0];
  if (in->dims != 4 || split->dims != 5) return nullptr;
  const int* x = in->shape;
  const int* y = split->shape;
  if (y[0] != x[0] || y[1] <= 1 || int64_t(y[1]) * y[2] != x[1] || y[3] != x[2] || y[4] != x[3])
    return nullptr;
  const LayerView* swap = only_reader(first);
  if (swap == nullptr || !swap->is(qycompiler::QYNET_TRANSPOSE) || swap->ins.size() != 1)
    return nullptr;
  const int* order = swap->param.layer_param_u.transpose_param.order;
  const int want[5] = {0, 2, 1, 3, 4};
  for (int i = 0; i < 5; ++i) {
    if ((order[i] < 0 ? order[i] + 5 : order[i]) != want[i]) return nullptr;
  }
  const LayerView* last = only_reader(swap);
  if (last == nullptr || !reshapes(last) || last->outs.size() != 1) return nullptr;
  const TensorView* out = last->outs[0];
  if (out->dims != 4) return nullptr;
  for (int d = 0; d < 4; ++d) {
    if (out->shape[d] != x[d]) return nullptr;
  }
  *group = y[1];
  return last;
}

// The layers of shape tensors (and the identities between them).
bool computes_shape(const LayerView* layer) {
  constexpr qycompiler::layer_type kinds[] = {
      qycompiler::QYNET_SHAPE_REF,         qycompiler::QYNET_SHAPE_CONST,
      qycompiler::QYNET_SHAPE_OP,          qycompiler::QYNET_SHAPE_SLICE,
      qycompiler::QYNET_SHAPE_PACK,        qycompiler::QYNET_SHAPE_REORDER,
      qycompiler::QYNET_SHAPE_EXPAND_NDIMS, qycompiler::QYNET_SHAPE_CAST,
      qycompiler::QYNET_SHAPE_RESHAPE,     qycompiler::QYNET_SHAPE_REDUCE,
      qycompiler::QYNET_SHAPE_RANGE,       qycompiler::QYNET_SHAPE_REVERSE,
      qycompiler::QYNET_SHAPE_TILE,        qycompiler::QYNET_SHAPE_UNARY,
      qycompiler::QYNET_SHAPE_SQUEEZE,     qycompiler::QYNET_SHAPE_SPLIT,
      qycompiler::QYNET_SHAPE_SIZESLICE,   qycompiler::QYNET_SHAPE_ADDN,
      qycompiler::QYNET_SHAPE_SELECT};
  for (qycompiler::layer_type t : kinds) {
    if (layer->is(t)) return true;
  }
  return passes_through(layer);
}

// Blob names of the jmodel: an identity layer's output shares its source's
// blob; the shared blob takes the output's name when nothing else reads the
// source (and the source is made by a layer), so that a net output keeps
// the name the user gave it.
class BlobNames {
 public:
  void identity(const TensorView* in, const TensorView* out) {
    const TensorView* root = find(in);
    source_[out] = root;
    if (in->in != nullptr && in->outs.size() == 1) name_[root] = out->name;
  }
  std::string operator()(const TensorView* t) const {
    const TensorView* root = find(t);
    auto it = name_.find(root);
    return it != name_.end() ? it->second : root->name;
  }

 private:
  const TensorView* find(const TensorView* t) const {
    for (auto it = source_.find(t); it != source_.end(); it = source_.find(t)) t = it->second;
    return t;
  }
  std::map<const TensorView*, const TensorView*> source_;
  std::map<const TensorView*, std::string> name_;
};

}  // namespace
}  // namespace jfw

extern "C" {

void QYJFW_JMODEL_TOOL_INIT() { jfw::state() = jfw::ToolState(); }

void QYJFW_JMODEL_TOOL_CONVERT(const qycompiler::GraphView& graph) {
  using namespace jfw;
  ToolState& s = state();
  s.model = NetParameter();
  s.jmodel_name.clear();
  std::vector<const LayerView*> order;
  for (const LayerView& l : graph.layers) order.push_back(&l);

  // Channel shuffles: the first reshape becomes the ShuffleChannel layer,
  // the swap and the last reshape go; so do the shape layers that only
  // compute their shapes.
  std::map<const LayerView*, std::pair<const LayerView*, int>> shuffles;
  std::set<const LayerView*> folded;
  const std::set<const TensorView*> net_outs(graph.outputs.begin(), graph.outputs.end());
  for (const LayerView* layer : order) {
    int group = 0;
    std::vector<const LayerView*> after;
    const LayerView* last = folded.count(layer) ? nullptr : shuffle_from(layer, &group, &after);
    if (last == nullptr) continue;
    // A tensor inside the shuffle that the net puts out keeps the layers.
    bool inner_output = net_outs.count(layer->outs[0]) != 0;
    for (const LayerView* l : after)
      inner_output = inner_output || (l != last && net_outs.count(l->outs[0]) != 0);
    if (inner_output) continue;
    shuffles[layer] = {last, group};
    folded.insert(after.begin(), after.end());
  }
  // A shape assignment saves as a reshape to its output's shape: the layers
  // that only compute its dims go too.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const LayerView* layer = *it;
    if (!computes_shape(layer)) continue;
    bool unread = !layer->outs.empty();
    for (const TensorView* t : layer->outs) {
      if (net_outs.count(t) || t->outs.empty()) unread = false;
      for (const LayerView* reader : t->outs) {
        const bool reshape_shape =
            (shuffles.count(reader) || folded.count(reader) || assigns_shape(reader)) &&
            reader->ins[0] != t;
        if (!reshape_shape && !folded.count(reader)) unread = false;
      }
    }
    if (unread) folded.insert(layer);
  }

  BlobNames names;
  for (const LayerView* layer : order) {
    if (flattens_into_fc(layer)) {
      names.identity(layer->ins[0], layer->outs[0]);
      continue;
    }
    if (!passes_through(layer)) continue;
    if (layer->ins.size() != 1 || layer->outs.size() != 1) no_form(layer);
    names.identity(layer->ins[0], layer->outs[0]);
  }

  const std::vector<const TensorView*>& outs = graph.outputs;
  for (const TensorView* t : graph.inputs) {
    if (t->is_const) continue;
    LayerParameter* lp = s.model.add_layer();
    lp->set_name(names(t));
    lp->set_type("Input");
    lp->add_top(names(t));
    lp->set_output_is_float(true);
    set_shape(lp->mutable_input_param()->add_shape(), t);
    lp->mutable_input_param()->add_dtype(BlobProto::FP32);
  }
  for (const LayerView* layer : order) {
    if (passes_through(layer) || flattens_into_fc(layer) ||
        only_expand_target(layer) || folded.count(layer))
      continue;
    auto shuffle = shuffles.find(layer);
    if (shuffle != shuffles.end()) {
      LayerParameter* lp = s.model.add_layer();
      lp->set_name(layer->name.empty() ? names(shuffle->second.first->outs[0]) : layer->name);
      lp->set_type("ShuffleChannel");
      lp->add_bottom(names(layer->ins[0]));
      lp->add_top(names(shuffle->second.first->outs[0]));
      lp->mutable_shuffle_channel_param()->set_group(shuffle->second.second);
      continue;
    }
    const bool many_tops = layer->is(qycompiler::QYNET_SPLIT_TF);
    if (layer->outs.empty() || (layer->outs.size() != 1 && !many_tops) || layer->ins.empty())
      no_form(layer);
    NetParameter scratch;
    LayerParameter* lp = scratch.add_layer();
    lp->set_name(layer->name.empty() ? names(layer->outs[0]) : layer->name);
    lp->add_bottom(names(layer->ins[0]));
    lp->add_top(names(layer->outs[0]));
    for (size_t i = 1; i < layer->outs.size(); ++i) lp->add_top(names(layer->outs[i]));
    if (layer->is(qycompiler::QYNET_CONV)) {
      convolution(lp, layer);
    } else if (layer->is(qycompiler::QYNET_POOL)) {
      pooling(lp, layer);
    } else if (layer->is(qycompiler::QYNET_ADAPTIVEPOOLING)) {
      adaptive_pooling(lp, layer);
    } else if (layer->is(CPU_ADAPTIVE_AVGPOOL)) {
      cpu_adaptive_pooling(lp, layer);
    } else if (layer->is(qycompiler::QYNET_RELU)) {
      relu(lp, layer);
    } else if (layer->is(qycompiler::QYNET_FC)) {
      inner_product(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SOFTMAX)) {
      softmax(lp, layer);
    } else if (layer->is(qycompiler::QYNET_BATCHNORM)) {
      batch_norm(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SCALE)) {
      scale(lp, layer);
    } else if (layer->is(qycompiler::QYNET_REDUCE_FULL)) {
      reduce_full(lp, layer);
    } else if (layer->is(qycompiler::QYNET_ARG)) {
      arg(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SELECT)) {
      std::vector<std::string> branches;
      for (size_t i = 1; i < layer->ins.size(); ++i) branches.push_back(names(layer->ins[i]));
      select(lp, layer, branches);
    } else if (layer->is(qycompiler::QYNET_PRELU)) {
      prelu(lp, layer);
    } else if (layer->is(qycompiler::QYNET_ACTIVE)) {
      active(lp, layer);
    } else if (layer->is(qycompiler::QYNET_DECONV)) {
      deconvolution(lp, layer);
    } else if (layer->is(qycompiler::QYNET_DTYPE_CONVERT)) {
      dtype_convert(lp, layer);
    } else if (layer->is(qycompiler::QYNET_BROADCAST_BINARY) ||
               layer->is(qycompiler::QYNET_ELTWISE_BINARY)) {
      std::vector<std::string> in_names;
      for (const TensorView* t : layer->ins) in_names.push_back(names(t));
      if (layer->is(qycompiler::QYNET_ELTWISE_BINARY)) {
        binary(lp, layer, "EltwiseBinary", in_names, lp->mutable_eltwise_binary_param());
      } else if (!sum(lp, layer, in_names.size() > 1 ? in_names[1] : std::string())) {
        binary(lp, layer, "BroadcastBinary", in_names, lp->mutable_broadcast_binary_param());
      }
    } else if (layer->is(qycompiler::QYNET_CONST_BINARY)) {
      const_binary(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SPLIT_TF)) {
      split_tf(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SQUEEZE_DIM)) {
      squeeze(lp, layer);
    } else if (layer->is(qycompiler::QYNET_EXPAND_DIM)) {
      expand_dims(lp, layer);
    } else if (layer->is(qycompiler::QYNET_TRANSPOSE)) {
      transpose(lp, layer);
    } else if (layer->is(qycompiler::QYNET_STRIDESLICE)) {
      strided_slice(lp, layer);
    } else if (layer->is(qycompiler::QYNET_SLICELIKE)) {
      slice_like(lp, layer, layer->ins.size() > 1 ? names(layer->ins[1]) : std::string());
    } else if (layer->is(qycompiler::QYNET_RESHAPE) || assigns_shape(layer)) {
      reshape(lp, layer);
    } else if (layer->is(qycompiler::QYNET_PERMUTE)) {
      permute(lp, layer);
    } else if (layer->is(qycompiler::QYNET_BATCH2SPACE) ||
               layer->is(qycompiler::QYNET_SPACE2BATCH)) {
      batch_space(lp, layer);
    } else if (layer->is(qycompiler::QYNET_DEPTH2SPACE)) {
      depth_to_space(lp, layer);
    } else if (layer->is(qycompiler::QYNET_INTERP)) {
      interp(lp, layer);
    } else if (layer->is(qycompiler::QYNET_CONCAT)) {
      std::vector<std::string> in_names;
      for (const TensorView* t : layer->ins) in_names.push_back(names(t));
      concat(lp, layer, in_names);
    } else if (layer->is(qycompiler::QYNET_EXPAND)) {
      expand(lp, layer);
    } else if (layer->is(qycompiler::QYNET_PAD) || layer->is(qycompiler::QYNET_PAD3D)) {
      const std::string amounts = layer->ins.size() > 1 ? names(layer->ins[1]) : std::string();
      if (layer->is(qycompiler::QYNET_PAD)) {
        const qycompiler::pad_layer_param& c = layer->param.layer_param_u.pad_param;
        pad(lp, layer, c.paddings, c.pad_val, c.pad_mode, amounts);
      } else {
        const qycompiler::pad3d_layer_param& c = layer->param.layer_param_u.pad3d_param;
        pad(lp, layer, c.paddings, c.pad_val, c.pad_mode, amounts);
      }
    } else if (layer->is(qycompiler::QYNET_TILE)) {
      tile(lp, layer, layer->ins.size() > 1 ? names(layer->ins[1]) : std::string());
    } else if (layer->is(qycompiler::QYNET_UPSAMPLE)) {
      upsample(lp, layer);
    } else if (is_flat_shape_layer(layer)) {
      std::vector<std::string> in_names;
      for (const TensorView* t : layer->ins) in_names.push_back(names(t));
      shape_layer(lp, layer, in_names);
    } else {
      no_form(layer);
    }
    s.model.add_layer()->Swap(lp);
  }
  std::set<std::string> made;
  for (const TensorView* t : outs) {
    const std::string name = names(t);
    s.jmodel_name[t->name] = name;
    if (!made.insert(name).second) continue;
    LayerParameter* lp = s.model.add_layer();
    lp->set_name(name + "_output");
    lp->set_type("Output");
    lp->add_bottom(name);
  }
  // Every tensor of the graph, for the references of COMPARE, but those
  // inside a channel shuffle and the shapes computed for it.
  std::set<const TensorView*> gone;
  std::set<const LayerView*> shuffle_ends;
  for (const auto& e : shuffles) shuffle_ends.insert(e.second.first);
  for (const LayerView* layer : order) {
    if ((folded.count(layer) && !shuffle_ends.count(layer)) || shuffles.count(layer))
      for (const TensorView* t : layer->outs) gone.insert(t);
  }
  for (const LayerView* layer : order) {
    for (const TensorView* t : layer->ins)
      if (!gone.count(t)) s.jmodel_name[t->name] = names(t);
    for (const TensorView* t : layer->outs)
      if (!gone.count(t)) s.jmodel_name[t->name] = names(t);
  }
}

void QYJFW_JMODEL_TOOL_SETBWLIST(const std::set<std::string>& blacklist,
                                 const std::set<std::string>& whitelist) {
  jfw::state().blacklist = blacklist;
  jfw::state().whitelist = whitelist;
  LOG(INFO) << "save_jmodel: output lists of " << blacklist.size() << " and " << whitelist.size()
            << " tensors";
}

void QYJFW_JMODEL_TOOL_SAVE(const std::string& name) {
  using namespace jfw;
  ToolState& s = state();
  JFW_CHECK(!name.empty()) << "save_jmodel: no file name";
  JFW_CHECK(s.model.layer_size() > 0) << "save_jmodel: nothing was converted";
  NetParameter text(s.model);
  for (LayerParameter& lp : *text.mutable_layer()) lp.clear_blobs();
  s.weights = name;
  s.structure = rmPostfix(name) + ".prototxt";
  // Earlier files of these names go first, so that the read-back below
  // sees only what this save wrote; each is written whole or not at all.
  std::remove(s.weights.c_str());
  std::remove(s.structure.c_str());
  std::string why;
  JFW_CHECK(write_whole_proto(s.model, s.weights, false, &why))
      << "save_jmodel: " << s.weights << " was not written: " << why;
  JFW_CHECK(write_whole_proto(text, s.structure, true, &why))
      << "save_jmodel: " << s.structure << " was not written: " << why;
  // Read back: a file that could not be written ends the export here.
  NetParameter check;
  JFW_CHECK(ReadProtoFromBinaryFile(s.weights, &check, &why))
      << "save_jmodel: " << s.weights << " was not written: " << why;
  JFW_CHECK(ReadProtoFromTextFile(s.structure, &check, &why))
      << "save_jmodel: " << s.structure << " was not written: " << why;
  LOG(INFO) << "save_jmodel: wrote " << s.weights << " and " << s.structure;
}

void QYJFW_JMODEL_TOOL_COMPARE(const std::map<std::string, const void*>& input_ref,
                               const std::map<std::string, const void*>& output_ref) {
  using namespace jfw;
  ToolState& s = state();
  JFW_CHECK(!s.weights.empty()) << "save_jmodel: compare before save";
  // The saved model is float: it runs in float whatever mode the process
  // was left in (a compile of the unified-model front end sets INT8).
  const JfwModeScope float_mode(Jfw::CPU);
  Net<float> net(s.structure, s.weights, TEST);
  // Null for a reference to a tensor the graph no longer has (the export
  // rules removed it): such a reference is not compared.
  auto blob_of = [&](const std::string& graph_name) {
    auto it = s.jmodel_name.find(graph_name);
    if (it == s.jmodel_name.end()) return std::shared_ptr<Blob<float>>();
    std::shared_ptr<Blob<float>> blob = net.blob_by_name(it->second);
    JFW_CHECK(blob != nullptr) << "save_jmodel: tensor " << graph_name
                               << " is not in the saved model";
    return blob;
  };
  for (const std::string& input : net.get_inputs()) {
    std::string graph_name = input;
    for (const auto& entry : s.jmodel_name) {
      if (entry.second == input && input_ref.count(entry.first)) graph_name = entry.first;
    }
    auto ref = input_ref.find(graph_name);
    JFW_CHECK(ref != input_ref.end() && ref->second != nullptr)
        << "save_jmodel: no reference data for input " << input;
    std::shared_ptr<Blob<float>> blob = net.blob_by_name(input);
    const float* src = static_cast<const float*>(ref->second);
    std::copy(src, src + blob->count(), blob->mutable_cpu_data());
  }
  net.Forward();
  // The bound of an element: |got - ref| <= atol + rtol * |ref|, rtol 1e-4
  // and atol the tensor's largest magnitude times 1e-4 + 8 eps32 sqrt(L), L
  // the net's longest reduction (inner extent of a weighted layer). Two
  // float32 forwards summing in other orders differ by about eps32 sqrt(L)
  // of the magnitudes summed, which an element near zero of a wide tensor
  // sees in full: a bound relative to the element alone refuses them.
  int64_t reduction = 1;
  for (const auto& layer : net.layers()) {
    if (layer->blobs().empty()) continue;
    const Blob<float>& w = *layer->blobs()[0];
    if (w.num_axes() >= 2 && w.shape(0) > 0)
      reduction = std::max(reduction, w.count() / w.shape(0));
  }
  const double rtol = 1e-4;
  const double range_tol =
      1e-4 + 8 * double(std::numeric_limits<float>::epsilon()) * std::sqrt(double(reduction));
  double largest = 0;
  size_t compared = 0;
  for (const auto& entry : output_ref) {
    std::shared_ptr<Blob<float>> blob = blob_of(entry.first);
    if (blob == nullptr) {
      LOG(INFO) << "save_jmodel: " << entry.first << " is not in the graph: not compared";
      continue;
    }
    ++compared;
    JFW_CHECK(entry.second != nullptr) << "save_jmodel: no reference data for " << entry.first;
    const float* ref = static_cast<const float*>(entry.second);
    const float* got = blob->cpu_data();
    double magnitude = 0;
    for (int i = 0; i < blob->count(); ++i)
      magnitude = std::max(magnitude, std::fabs(double(ref[i])));
    const double atol = range_tol * magnitude;
    for (int i = 0; i < blob->count(); ++i) {
      const double d = std::fabs(double(got[i]) - double(ref[i]));
      const double limit = atol + rtol * std::fabs(double(ref[i]));
      if (!(d <= limit)) {
        JFW_FATAL() << "save_jmodel: compare failed at tensor " << entry.first << " [" << i
                    << "]: " << got[i] << " vs. reference " << ref[i];
      }
      if (d > largest) largest = d;
    }
  }
  std::printf("save_jmodel: compared %zu tensors, largest difference %g\n", compared, largest);
  std::fflush(stdout);
}

}  // extern "C"
