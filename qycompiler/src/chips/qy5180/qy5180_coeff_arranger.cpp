// Coefficient layouts of the QY5180, an 8-bit chip: convolution and fully
// connected weights with the input channel innermost, 16-bit biases split
// into a low-byte and a high-byte plane.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "coeff_arrange/identity_coeff_arranger.h"
#include "qycompiler_log.h"

namespace qycompiler {

using namespace coeff_util;

namespace {

// [oc][ic][hw] bytes to [oc][hw][ic] into a zero-filled buffer of `bytes`.
std::vector<uint8_t> channel_innermost(const uint8_t* src, int64_t oc, int64_t ic, int64_t hw,
                                       int64_t bytes) {
  std::vector<uint8_t> dst(std::max(bytes, oc * ic * hw), 0);
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t c = 0; c < ic; ++c) {
      for (int64_t p = 0; p < hw; ++p) dst[(o * hw + p) * ic + c] = src[(o * ic + c) * hw + p];
    }
  }
  return dst;
}

// n 16-bit values to a plane of low bytes then one of high bytes, in a
// zero-filled buffer of at least `bytes`.
std::vector<uint8_t> byte_planes(const uint8_t* src, int64_t n, int64_t bytes) {
  std::vector<uint8_t> dst(std::max(bytes, 2 * n), 0);
  for (int64_t c = 0; c < n; ++c) {
    dst[c] = src[2 * c];
    dst[n + c] = src[2 * c + 1];
  }
  return dst;
}

}  // namespace

class QY5180CoeffArranger : public IdentityCoeffArranger {
 public:
  bool ConvWeightArr(GraphEdge* weight) override;
  bool ConvBiasArr(GraphEdge* bias) override;
  bool FcWeightArr(GraphEdge* weight) override;
  bool FcBiasArr(GraphEdge* bias) override;
};

bool QY5180CoeffArranger::ConvWeightArr(GraphEdge* weight) {
  GraphNode* conv = consumer_of(weight);
  if (conv_shape(conv, conv->param.layer_param_u.conv_param.groups).depthwise) return false;
  const int64_t n = weight->get_nums(), oc = weight->get_channels();
  const int64_t hw = static_cast<int64_t>(weight->get_height()) * weight->get_width();
  const std::vector<uint8_t> dst =
      channel_innermost(host_bytes(weight, oc * n * hw), oc, n, hw, oc * n * hw);
  weight->param.host_mem.raw_assign(dst.data(), oc * n * hw, DTYPE_INT8);
  return true;
}

bool QY5180CoeffArranger::ConvBiasArr(GraphEdge* bias) {
  GraphNode* conv = consumer_of(bias);
  const ConvShape s = conv_shape(conv, conv->param.layer_param_u.conv_param.groups);
  if (s.depthwise) return false;
  const std::vector<uint8_t> dst = byte_planes(host_bytes(bias, 2LL * s.oc), s.oc, 2LL * s.oc);
  bias->param.host_mem.raw_assign(dst.data(), 2LL * s.oc, DTYPE_INT8);
  return true;
}

// The weight of a convolution whose kernel covers the whole input.
bool QY5180CoeffArranger::FcWeightArr(GraphEdge* weight) {
  GraphNode* fc = consumer_of(weight);
  QY_ASSERT(!fc->ins.empty() && !fc->outs.empty(), "FC layer_id=%d has no input or output", fc->id);
  const GraphEdge* in = fc->ins[0];
  const int a = in->get_channels(), h = in->get_height(), w = in->get_width();
  const int b = fc->outs[0]->get_channels();
  const int64_t count = static_cast<int64_t>(a) * b * h * w;
  const DATA_TYPE_T type = weight->get_data_type();
  // Bytes are moved whatever the type; the buffer covers the recorded
  // element count so that no byte is read beyond it.
  const std::vector<uint8_t> dst =
      channel_innermost(host_bytes(weight, count), b, a, static_cast<int64_t>(h) * w,
                        count * std::max(get_type_len(type), 1));
  set_shape(weight, {a, b, h, w});
  weight->set_type(QYNET_COEFF);
  weight->param.host_mem.raw_assign(dst.data(), count, type);
  return true;
}

bool QY5180CoeffArranger::FcBiasArr(GraphEdge* bias) {
  GraphNode* fc = consumer_of(bias);
  QY_ASSERT(!fc->outs.empty(), "FC layer_id=%d has no output", fc->id);
  const int c = fc->outs[0]->get_channels();
  // A bias of fewer than four dimensions becomes [1, C, 1, 1], which keeps
  // its element count.
  if (bias->param.dims < 4) {
    set_shape(bias, {1, c, 1, 1});
  } else {
    bias->param.shape[1] = c;
    bias->param.shape[3] = 1;
  }
  bias->set_type(QYNET_COEFF);
  int64_t count = 1;
  for (int i = 0; i < bias->param.dims; ++i) count *= bias->param.shape[i];
  const DATA_TYPE_T type = bias->get_data_type();
  const std::vector<uint8_t> dst =
      byte_planes(host_bytes(bias, 2LL * c), c, count * std::max(get_type_len(type), 1));
  bias->param.host_mem.raw_assign(dst.data(), count, type);
  return true;
}

namespace {
std::shared_ptr<CoeffArranger> QY5180CoAr(new QY5180CoeffArranger());
CoeffArrangerReg coeff_arr_reg_QY5180("QY5180", QY5180CoAr);
}  // namespace

}  // namespace qycompiler
