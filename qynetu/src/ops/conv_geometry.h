// Shared by the convolution and deconvolution converters: the layer's
// dilation, stride and pad values as graph-language records, and the
// operands and requantisation of their asymmetric form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conv3d_v2_builder.h"
#include "conv_builder.h"
#include "conv_v2_builder.h"
#include "jfw/common.hpp"
#include "jfw/layers.hpp"
#include "ops_elementwise.h"
#include "quantize.h"
#include "qynetu/blob_tensor.h"
#include "stop_sites.h"

namespace qynetu {

// Entry i of an integer parameter blob; a layer whose blob is shorter than
// its geometry needs stops naming the layer.
inline int geometry_entry(const jfw::BaseConvolutionLayer<float>& layer, const jfw::Blob<int>& blob,
                          int i, const char* what) {
  QYNETU_REFUSE_UNLESS(i < blob.count())
      << "layer '" << layer.layer_param().name() << "' (" << layer.layer_param().type()
      << "): " << what << " has " << blob.count() << " values, " << (i + 1) << " needed";
  return blob.cpu_data<int>()[i];
}

// Three spatial axes after the channel axis; such a layer carries three
// kernel, stride and dilation values and six pads.
inline bool is_3d_layer(const jfw::ConvolutionParameter& param, const jfw::Blob<float>* bottom) {
  const int axis = bottom->CanonicalAxisIndex(param.axis());
  if (bottom->num_axes() != axis + 4) return false;
  QYNETU_CHECK_TEXT(Stop::conv_geometry_param_kernel_size_eq_3,
                    (int)param.kernel_size().size() == 3, "(int)param.kernel_size().size() == 3");
  QYNETU_CHECK_TEXT(Stop::conv_geometry_param_pad_size_eq_6, (int)param.pad().size() == 6,
                    "(int)param.pad().size() == 6");
  QYNETU_CHECK_TEXT(Stop::conv_geometry_param_stride_size_eq_3, (int)param.stride().size() == 3,
                    "(int)param.stride().size() == 3");
  QYNETU_CHECK_TEXT(Stop::conv_geometry_param_dilation_size_eq_3, (int)param.dilation().size() == 3,
                    "(int)param.dilation().size() == 3");
  return true;
}

// Dilations, strides, pads (p0 top, p1 left, p2 bottom, p3 right) and
// groups; scale 1, low-precision mode and zero points 0.
inline qylang::ConvParam conv2d_geometry(const jfw::BaseConvolutionLayer<float>& layer) {
  const jfw::Blob<int>& d = layer.get_dilation_param();
  const jfw::Blob<int>& s = layer.get_stride_param();
  const jfw::Blob<int>& p = layer.get_pad_param();
  qylang::ConvParam param;
  param.dh = geometry_entry(layer, d, 0, "dilation");
  param.dw = geometry_entry(layer, d, 1, "dilation");
  param.pad_h_t = geometry_entry(layer, p, 0, "pad");
  param.pad_w_l = geometry_entry(layer, p, 1, "pad");
  param.pad_h_b = geometry_entry(layer, p, 2, "pad");
  param.pad_w_r = geometry_entry(layer, p, 3, "pad");
  param.stride_h = geometry_entry(layer, s, 0, "stride");
  param.stride_w = geometry_entry(layer, s, 1, "stride");
  param.groups = layer.get_groups_param();
  return param;
}

// The bias flag, groups and the two constant zero points of both
// asymmetric records.
template <typename Record>
void set_bias_group_and_zero_points(jfw::BaseConvolutionLayer<float>& layer,
                                    const jfw::Blob<float>& bottom, Record* g) {
  g->has_bias = layer.get_bias_term_param();
  g->group = layer.get_groups_param();
  g->is_izp_const = true;
  g->izp_val = bottom.zeroPoint();
  g->is_kzp_const = true;
  g->kzp_val = layer.blobs()[0]->zeroPoint();
}

// The asymmetric 2-D record: geometry, bias flag, groups, zero points.
inline qylang::ConvV2Param asymmetric_2d_record(jfw::BaseConvolutionLayer<float>& layer,
                                                const jfw::Blob<float>& bottom) {
  const qylang::ConvParam c = conv2d_geometry(layer);
  qylang::ConvV2Param g(1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g.dh = c.dh;
  g.dw = c.dw;
  g.stride_h = c.stride_h;
  g.stride_w = c.stride_w;
  g.pad_h_t = c.pad_h_t;
  g.pad_w_l = c.pad_w_l;
  g.pad_h_b = c.pad_h_b;
  g.pad_w_r = c.pad_w_r;
  set_bias_group_and_zero_points(layer, bottom, &g);
  return g;
}

// The asymmetric 3-D record: pads p0..p2 lead and p3..p5 trail (t, h, w).
inline qylang::Conv3DV2Param asymmetric_3d_record(jfw::BaseConvolutionLayer<float>& layer,
                                                  const jfw::Blob<float>& bottom) {
  const jfw::Blob<int>& d = layer.get_dilation_param();
  const jfw::Blob<int>& s = layer.get_stride_param();
  const jfw::Blob<int>& pad = layer.get_pad_param();
  qylang::Conv3DV2Param g(1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g.dilation_t = geometry_entry(layer, d, 0, "dilation");
  g.dilation_h = geometry_entry(layer, d, 1, "dilation");
  g.dilation_w = geometry_entry(layer, d, 2, "dilation");
  g.stride_t = geometry_entry(layer, s, 0, "stride");
  g.stride_h = geometry_entry(layer, s, 1, "stride");
  g.stride_w = geometry_entry(layer, s, 2, "stride");
  g.pad_t_0 = geometry_entry(layer, pad, 0, "pad");
  g.pad_h_0 = geometry_entry(layer, pad, 1, "pad");
  g.pad_w_0 = geometry_entry(layer, pad, 2, "pad");
  g.pad_t_1 = geometry_entry(layer, pad, 3, "pad");
  g.pad_h_1 = geometry_entry(layer, pad, 4, "pad");
  g.pad_w_1 = geometry_entry(layer, pad, 5, "pad");
  set_bias_group_and_zero_points(layer, bottom, &g);
  return g;
}

// The operands of an asymmetric layer: bottom 0 with its data, the weights
// (INT8 when their sign type is 1, else UINT8) and, with a bias, the INT32
// or UINT32 bias, in `inputs` in that order.
inline void asymmetric_operands(jfw::BaseConvolutionLayer<float>& layer,
                                const jfw::Blob<float>* bottom, qylang::Tensor* input,
                                qylang::Tensor* weight, qylang::Tensor* bias,
                                std::vector<qylang::Tensor*>* inputs) {
  const std::string& name = layer.layer_param().name();
  const jfw::Blob<float>& w = *layer.blobs()[0];
  *input = ToQylangTensor(bottom, true, false, false);
  *weight = ToQylangTensor(&w, w.fixed_sign_type() == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8,
                           name + "@weight");
  *inputs = {input, weight};
  if (layer.get_bias_term_param()) {
    const jfw::Blob<float>& b = *layer.blobs()[1];
    const jfw::blob_data_type wide =
        b.fixed_sign_type() == 1 ? jfw::DTYPE_INT32 : jfw::DTYPE_UINT32;
    const jfw::blob_data_type held = b.get_blob_dtype();
    if (held == jfw::DTYPE_INT8 || held == jfw::DTYPE_UINT8 || held == jfw::DTYPE_INT16 ||
        held == jfw::DTYPE_UINT16) {
      // An 8- or 16-bit bias (the unit-test layers carry a 16-bit one) holds
      // fewer bytes than the 32-bit tensor copies: widen its values first.
      std::vector<int32_t> v(static_cast<size_t>(b.count()));
      for (int64_t i = 0; i < b.count(); ++i) {
        v[i] = held == jfw::DTYPE_INT8    ? b.cpu_data<int8_t>()[i]
               : held == jfw::DTYPE_UINT8 ? b.cpu_data<uint8_t>()[i]
               : held == jfw::DTYPE_INT16 ? b.cpu_data<int16_t>()[i]
                                          : b.cpu_data<uint16_t>()[i];
      }
      *bias = qylang::Tensor(name + "@bias", ToQylangDtype(wide), qylang::COEFF_TENSOR, b.shape());
      bias->set_data(reinterpret_cast<const char*>(v.data()));
    } else {
      *bias = ToQylangTensor(&b, wide, name + "@bias");
    }
    inputs->push_back(bias);
  }
}

// The per-channel requantisation of `oc` output channels: multipliers,
// negated right shifts and the layer zero point as the offset.
inline qylang::RequantInt32Param per_channel_requant(const jfw::BaseConvolutionLayer<float>& layer,
                                                     int oc) {
  const jfw::LayerParameter& lp = layer.layer_param();
  const jfw::ConvolutionParameter& cp = lp.convolution_param();
  QYNETU_REFUSE_UNLESS(cp.scale_per_channel_size() >= oc && cp.shift_per_channel_size() >= oc)
      << "layer '" << lp.name() << "' (" << lp.type() << "): " << cp.scale_per_channel_size()
      << " multipliers and " << cp.shift_per_channel_size() << " shifts for " << oc
      << " output channels";
  qylang::RequantInt32Param rq;
  rq.is_mul_shift_pc = true;
  for (int c = 0; c < oc; ++c) {
    rq.multiplier_vec.push_back(cp.scale_per_channel(c));
    rq.shift_vec.push_back(-cp.shift_per_channel(c));
  }
  rq.is_offset_pc = false;
  // The offset in the 16-bit output's fixed-point form (two's complement
  // shift, so a negative zero point keeps its sign).
  rq.offset_val = lp.output_to_int16() ? static_cast<int>(static_cast<uint32_t>(lp.zero_point())
                                                          << (lp.tail_bit() & 31))
                                       : lp.zero_point();
  return rq;
}

}  // namespace qynetu
