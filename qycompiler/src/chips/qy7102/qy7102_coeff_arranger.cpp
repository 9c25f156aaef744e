// Coefficient layouts of the QY7102: the Caffe LSTM gate runs, and a 3x3
// convolution with padding 1 on a 1x1 input turned into a 1x1 convolution
// of its centre taps; everything else keeps its input layout.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "coeff_arrange/identity_coeff_arranger.h"
#include "qycompiler_log.h"

namespace qycompiler {

using namespace coeff_util;

class QY7102CoeffArranger : public IdentityCoeffArranger {
 public:
  bool ConvWeightArr(GraphEdge* weight) override;
  bool LSTMXweightArr(GraphEdge* t) override { return caffe_lstm_arrange(t); }
  bool LSTMXbiasArr(GraphEdge* t) override { return LSTMXweightArr(t); }
  bool LSTMHweightArr(GraphEdge* t) override { return LSTMXweightArr(t); }
  bool LSTMXSweightArr(GraphEdge* t) override { return LSTMXweightArr(t); }
};

bool QY7102CoeffArranger::ConvWeightArr(GraphEdge* weight) {
  if (weight->outs.size() != 1) return false;
  GraphNode* conv = weight->outs[0];
  conv_layer_param& cp = conv->param.layer_param_u.conv_param;
  if (conv->ins.empty()) return false;
  const GraphEdge* in = conv->ins[0];
  if (in->get_height() != 1 || in->get_width() != 1 || cp.pad_h != 1 || cp.pad_h_after != 1 ||
      cp.pad_w != 1 || cp.pad_w_after != 1 || cp.kh != 3 || cp.kw != 3) {
    return false;
  }
  QYLOG(4) << "3*3 kernel 1*1 pad 1*1 input workaround";
  const int64_t N = weight->get_nums(), C = weight->get_channels();
  const uint8_t* src = host_bytes(weight, N * C * 9 * 4);
  std::vector<uint32_t> taps(N * C);
  for (int64_t o = 0; o < C; ++o) {
    for (int64_t c = 0; c < N; ++c) {
      memcpy(&taps[o + c * C], src + (((o * N + c) * 3 + 1) * 3 + 1) * 4, 4);
    }
  }
  cp.pad_h = cp.pad_h_after = cp.pad_w = cp.pad_w_after = 0;
  cp.kh = cp.kw = 1;
  set_shape(weight, {static_cast<int>(N), static_cast<int>(C), 1, 1});
  weight->param.host_mem.raw_assign(taps.data(), N * C, DTYPE_FP32);
  return true;
}

namespace {
std::shared_ptr<CoeffArranger> QY7102CoAr(new QY7102CoeffArranger());
CoeffArrangerReg coeff_arr_reg_QY7102("QY7102", QY7102CoAr);
}  // namespace

}  // namespace qycompiler
