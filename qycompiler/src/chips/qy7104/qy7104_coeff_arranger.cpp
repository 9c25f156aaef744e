// Coefficient layouts of the QY7104: 8-bit data with four input channels
// (or batch items) interleaved, 16-bit data with two, Winograd and LSTM
// coefficients per lane or per gate group, 16-bit biases, and the
// zero-point fold of asymmetric fully connected layers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "coeff_arrange/coeff_weight_transform.h"
#include "conv_predicates.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

using namespace coeff_util;

namespace {

// Kernels with a stride above this are cut into sub-kernels.
constexpr int kMaxKernelStride = 15;

// The largest d of 15 ... 2 dividing k when the stride needs sub-kernels.
int sub_kernel(int k, int stride) {
  // A result of 1 means the kernel is not cut in this direction.
  if (stride <= kMaxKernelStride) return 1;
  for (int d = kMaxKernelStride; d >= 2; --d) {
    if (k % d == 0) return d;
  }
  // A size such as 17 has no divisor from 15 down to 2 and stays whole, while 32 has already
  // returned 8 above.
  return 1;
}

int64_t elem_count(const GraphEdge* e) {
  // The product is formed in 64 bits, and a tensor without dimensions counts as one element.
  int64_t n = 1;
  for (int i = 0; i < e->param.dims; ++i) n *= e->param.shape[i];
  return n;
}

// Unsigned value of element i of `bytes` (t bytes each).
uint32_t read_u(const uint8_t* bytes, int64_t i, int t) {
  if (t == 1) return bytes[i];
  if (t == 2) {
    uint16_t v;
    // Copying the bytes avoids a misaligned read, since the buffer is only known to be a byte
    // array.
    memcpy(&v, bytes + i * 2, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, bytes + i * 4, 4);
  return v;
}

// Integer value of element i by the element type's width and sign.
int64_t read_int(const uint8_t* bytes, int64_t i, DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_INT8:
      // The cast at the element's own width makes the sign carry into 64 bits: byte 0xFF reads as
      // -1 here and as 255 for UINT8.
      return static_cast<int8_t>(bytes[i]);
    case DTYPE_UINT8:
      return bytes[i];
    case DTYPE_INT16:
      return static_cast<int16_t>(read_u(bytes, i, 2));
    case DTYPE_UINT16:
      return read_u(bytes, i, 2);
    case DTYPE_INT32:
      return static_cast<int32_t>(read_u(bytes, i, 4));
    default:
      // Remaining types are read as four raw unsigned bytes, so callers must keep floating-point
      // data and other widths away from this path.
      return read_u(bytes, i, 4);
  }
}

// ic, oc and the convolution fields of a convolution or deconvolution
// consumer (both records begin with the same geometry).
struct ConvInfo {
  ConvShape s;
  int kh, kw, stride_h, stride_w, use_3ic;
  conv_layer_param* cp;  // null for a deconvolution
};

ConvInfo conv_info(GraphEdge* w) {
  GraphNode* layer = consumer_of(w);
  ConvInfo i;
  if (layer->is(QYNET_DECONV)) {
    const deconv_layer_param& d = layer->param.layer_param_u.deconv_param;
    i.s = conv_shape(layer, d.groups);
    // The deconvolution record supplies no folding flag here, so use_3ic is set to 0 and the fold
    // is skipped.
    i.kh = d.kh, i.kw = d.kw, i.stride_h = d.stride_h, i.stride_w = d.stride_w, i.use_3ic = 0;
    i.cp = nullptr;
  } else {
    conv_layer_param& c = layer->param.layer_param_u.conv_param;
    i.s = conv_shape(layer, c.groups);
    i.kh = c.kh, i.kw = c.kw, i.stride_h = c.stride_h, i.stride_w = c.stride_w;
    i.use_3ic = c.use_3ic_optimize;
    // This points into the layer's own record, so a later write through cp, such as bias_sign,
    // changes the layer itself.
    i.cp = &c;
  }
  return i;
}

// The kernel rows folded into the input channels.
void fold_3ic(GraphEdge* w) {
  tensor_param& p = w->param;
  // The extents are copied first because set_shape changes the record that p refers to. A {3, 64,
  // 3, 3} weight becomes {9, 64, 1, 3}: the element count is the same and the bytes are not moved.
  const int n = p.N(), c = p.C(), h = p.H(), wd = p.W();
  set_shape(w, {n * h, c, 1, wd});
}

// 16-bit operands paired by batch item; the shape keeps its batch.
bool pair_batch(GraphEdge* e) {
  const DATA_TYPE_T t = e->get_data_type();
  if (!is_16bit_int(t)) return false;
  // The lower bound of 1 keeps an empty batch from dividing by zero.
  const int64_t n = e->get_nums(), per = elem_count(e) / std::max<int64_t>(n, 1);
  const uint8_t* src = host_bytes(e, n * per * 2);
  // An odd batch is padded with one zero item, so 3 items take the room of 4.
  std::vector<short> dst(ceil_div(n, 2) * 2 * per, 0);
  coeff_1IC_to_2IC(e->param.shape, e->param.dims, reinterpret_cast<const short*>(src), dst.data());
  // The stored count includes the padding, so it can exceed the product of the shape's extents.
  e->param.host_mem.raw_assign(dst.data(), static_cast<int64_t>(dst.size()), t);
  return true;
}

}  // namespace

// Each method takes coefficient edges and works in place, on the host memory, the shape, the
// element type or the consumer's record as the layout requires; false marks a case the method does
// not arrange. Because the input is replaced, a second call can disturb the result: pair_batch,
// for one, would interleave 16-bit data that is already interleaved.
class QY7104CoeffArranger : public CoeffArranger {
 public:
  using CoeffArranger::BiasaddArr;

  bool ConvWeightArr(GraphEdge* weight) override;
  bool ConvBiasArr(GraphEdge* bias) override;
  bool ConvWeightBiasArr(GraphEdge* weight, GraphEdge* bias) override;
  bool ConvWeightBiasRQArr(GraphEdge*, GraphEdge*, GraphEdge*) override { return false; }
  bool WinoWeightArr(GraphEdge* weight) override;
  bool WinoBiasArr(GraphEdge* bias) override;
  bool WinoWeightBiasArr(GraphEdge* weight, GraphEdge* bias) override;
  bool DeconvWeightArr(GraphEdge* weight) override;
  bool DeconvBiasArr(GraphEdge*) override { return false; }
  bool BiasaddArr(GraphEdge* bias) override;
  bool BNWeightArr(GraphEdge* weight) override;
  bool BNBiasArr(GraphEdge* bias) override;
  bool BNRshiftArr(GraphEdge* rshift) override;
  bool ScaleWeightBiasRshiftArr(GraphEdge*, GraphEdge*, GraphEdge*) override { return false; }
  // Scale operands share the batch-norm forms, so a change to the widening in those three methods
  // also changes scale layers.
  bool ScaleWeightArr(GraphEdge* t) override { return BNWeightArr(t); }
  bool ScaleBiasArr(GraphEdge* t) override { return BNBiasArr(t); }
  bool ScaleRshiftArr(GraphEdge* t) override { return BNRshiftArr(t); }
  bool LSTMXweightArr(GraphEdge* t) override { return caffe_lstm_arrange(t); }
  bool LSTMXbiasArr(GraphEdge* t) override { return LSTMXweightArr(t); }
  bool LSTMHweightArr(GraphEdge* t) override { return LSTMXweightArr(t); }
  bool LSTMXSweightArr(GraphEdge* t) override { return LSTMXweightArr(t); }
  bool PytorchLSTMWeightArr(GraphEdge* weight) override;
  bool PytorchLSTMBiasArr(GraphEdge* bias) override;
  bool BroadcastBinCoeffArr(GraphEdge* t) override { return pair_batch(t); }
  bool EltwiseBinCoeffArr(GraphEdge* t) override { return BroadcastBinCoeffArr(t); }
  bool FcWeightArr(GraphEdge* weight) override;
  bool FcBiasArr(GraphEdge* bias) override;
  bool Conv3dWeightArr(GraphEdge* weight) override;
  bool Deconv3dWeightArr(GraphEdge* weight) override;
  bool BinaryShiftCoeffArr(GraphEdge* t) override;
  bool ArithShiftNumArr(GraphEdge* t) override { return pair_batch(t); }
  bool StrideCalcCoeffArr(GraphEdge* t) override { return BinaryShiftCoeffArr(t); }
  bool Coeff2NeuronInputArr(GraphEdge* t) override;
  bool Int32RequantCoeffArr(GraphEdge*) override { return false; }
};

bool QY7104CoeffArranger::ConvBiasArr(GraphEdge* bias) {
  if (bias->get_data_type() != DTYPE_INT32) return false;
  const int64_t n = elem_count(bias);
  const uint8_t* src = host_bytes(bias, n * 4);
  std::vector<int16_t> v(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t x = read_int(src, i, DTYPE_INT32);
    // Values are clamped rather than truncated: 40000 becomes 32767, where a plain cast would wrap
    // to -25536.
    v[i] = static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(x, -32768), 32767));
  }
  bias->param.host_mem.raw_assign(v.data(), n, DTYPE_INT16);
  // The recorded type must change together with the data, because ConvWeightBiasArr goes on to
  // read two bytes per channel.
  bias->param.data_type = DTYPE_INT16;
  return true;
}

bool QY7104CoeffArranger::ConvWeightArr(GraphEdge* weight) {
  const ConvInfo ci = conv_info(weight);
  const DATA_TYPE_T out_type = consumer_of(weight)->outs[0]->get_data_type();
  // Depthwise weights are arranged only for a 16-bit output; otherwise the edge is left untouched.
  if (ci.s.depthwise && !is_16bit_int(out_type)) return false;
  const int sub_h = sub_kernel(ci.kh, ci.stride_h);
  const int sub_w = sub_kernel(ci.kw, ci.stride_w);
  // The fold has to come before the extents are read below, because it multiplies N by the kernel
  // height.
  if (ci.use_3ic != 0) fold_3ic(weight);
  const DATA_TYPE_T type = weight->get_data_type();
  tensor_param& p = weight->param;
  const int64_t N = p.N(), C = p.C(), H = p.H(), W = p.W();
  const int64_t t = get_type_len(type);
  // 8-bit weights pad N to a multiple of four and other types to a multiple of two, so 5 becomes 8
  // or 6.
  const int64_t np = round_up(N, is_8bit(type) ? 4 : 2);
  const uint8_t* src = host_bytes(weight, N * C * H * W * t);
  // The buffer allows for rounding to four whatever the type, so either padding fits, and the zero
  // fill supplies the value of the padded channels.
  std::vector<uint8_t> buf(std::max(np, round_up(N, 4)) * C * H * W * std::max<int64_t>(t, 1), 0);
  conv_weight_transform(
      {static_cast<int>(N), static_cast<int>(C), static_cast<int>(H), static_cast<int>(W)}, src,
      buf.data(), type);
  if (t == 2 && np != N) {
    // 16-bit rows are written [oc][kh*kw][N]: spread them to the N' the
    // shape records, so that data and shape agree.
    std::vector<uint8_t> spread(buf.size(), 0);
    // With N = 3 and N' = 4, row r moves from byte 6r to byte 8r and its fourth slot stays zero.
    for (int64_t r = 0; r < C * H * W; ++r) memcpy(&spread[r * np * 2], &buf[r * N * 2], N * 2);
    buf.swap(spread);
  }
  // From here the shape records the padded count; N still holds the unpadded one.
  p.shape[0] = static_cast<int>(np);
  const int64_t count = np * C * H * W;
  p.host_mem.raw_assign(buf.data(), count, type);

  // One direction over the limit is enough to enter; the other then has a sub-kernel size of 1 and
  // is split into single taps.
  if (type == DTYPE_FP32 && (ci.stride_h > kMaxKernelStride || ci.stride_w > kMaxKernelStride)) {
    // One sub-kernel after the other, each over all output channels.
    const int64_t oc = ci.s.oc, kh = ci.kh, kw = ci.kw, icpg = ci.s.ic_pg;
    const int64_t g = round_up(icpg, 2), nw = kw / sub_w;
    // This reads the paired layout stored just above, so the result needs its own buffer until the
    // loops have finished.
    const float* from = static_cast<const float*>(p.host_mem.raw_data());
    QY_ASSERT(oc * kh * kw * g <= count, "weight %s: %lld values for %lld taps",
              weight->name.c_str(), static_cast<long long>(count),
              static_cast<long long>(oc * kh * kw * g));
    std::vector<float> out(count, 0.f);
    for (int64_t o = 0; o < oc; ++o) {
      for (int64_t a = 0; a < kh / sub_h; ++a) {
        for (int64_t b = 0; b < sub_h; ++b) {
          for (int64_t d = 0; d < nw; ++d) {
            for (int64_t e = 0; e < sub_w; ++e) {
              // The source runs over output channel, kernel row and kernel column, with g input
              // channels together at each tap.
              const int64_t s0 = ((o * kh + a * sub_h + b) * kw + d * sub_w + e) * g;
              // The target puts the sub-kernel first, then the output channel, then the tap inside
              // the sub-kernel. For a 32x32 kernel cut by 8, the tap at row 9, column 2 of output
              // channel 0 lies in sub-kernel 4, so it moves from 290 * g to (256 * oc + 10) * g.
              const int64_t d0 = (((a * nw + d) * oc + o) * (sub_h * sub_w) + b * sub_w + e) * g;
              // Only real input channels are copied; a padding slot keeps the zero from the
              // allocation.
              for (int64_t c = 0; c < icpg; ++c) out[d0 + c] = from[s0 + c];
            }
          }
        }
      }
    }
    p.host_mem.raw_assign(out.data(), count, DTYPE_FP32);
  }
  return true;
}

bool QY7104CoeffArranger::ConvWeightBiasArr(GraphEdge* weight, GraphEdge* bias) {
  // The bias must be 16-bit before it is packed below. This also runs ahead of the type test, so
  // an INT32 bias is narrowed even when the method returns false.
  ConvBiasArr(bias);
  const ConvInfo ci = conv_info(weight);
  const DATA_TYPE_T type = weight->get_data_type();
  if (ci.s.depthwise || !is_8bit(type)) return false;
  if (ci.use_3ic != 0) fold_3ic(weight);
  tensor_param& p = weight->param;
  const int64_t N = p.N(), oc = p.C(), hw = static_cast<int64_t>(p.H()) * p.W();
  // Each output channel gets one record: its padded weights, then four bytes of which the bias
  // fills the first two. For N = 3 and a 3x3 kernel that is 4 * 9 + 4 = 40 bytes.
  const int64_t n4 = round_up(N, 4), g = n4 * hw + 4;
  const uint8_t* w = host_bytes(weight, oc * N * hw);
  const uint8_t* b = host_bytes(bias, oc * 2);
  std::vector<uint8_t> buf(oc * g, 0);
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t c = 0; c < N; ++c) {
      // The source keeps one kernel plane per input channel; the target keeps the input channels
      // of one tap side by side.
      for (int64_t q = 0; q < hw; ++q) buf[o * g + q * n4 + c] = w[(o * N + c) * hw + q];
    }
    memcpy(&buf[o * g + n4 * hw], b + o * 2, 2);
  }
  // The record length becomes the height, so the shape's product equals the oc * g bytes assigned
  // next.
  set_shape(weight, {1, static_cast<int>(oc), static_cast<int>(g), 1});
  p.host_mem.raw_assign(buf.data(), oc * g, type);
  // The pointer cp is null for a deconvolution, so the consumer must be a convolution here. UINT16
  // is the one type that clears the sign, and a bias narrowed from INT32 counts as signed.
  ci.cp->bias_sign = bias->get_data_type() == DTYPE_UINT16 ? 0 : 1;
  return true;
}

// Winograd coefficients of grouped convolutions are laid out group by
// group with the group's own channel counts.
bool QY7104CoeffArranger::WinoWeightArr(GraphEdge* edge) {
  const ConvInfo ci = conv_info(edge);
  const DATA_TYPE_T type = edge->get_data_type();
  if (ci.s.depthwise || !is_8bit(type)) return false;
  QY_ASSERT(edge->get_height() == 4, "edge height:%d should be 4", edge->get_height());
  QY_ASSERT(edge->get_width() == 4, "edge width:%d should be 4", edge->get_width());
  const int64_t lanes = chip().get_npu_num();
  const int64_t groups = ci.s.groups, oc_pg = ci.s.oc / groups, ic_pg = ci.s.ic_pg;
  // The channels of a group are spread over the lanes in rounds: 100 channels on 64 lanes use 64
  // lanes with 2 slots each.
  const int64_t used = std::min(oc_pg, lanes), per = ceil_div(oc_pg, lanes);
  // Four input channels of 16 coefficients make 64 bytes, so 6 input channels are padded to 8 and
  // take 128.
  const int64_t blk = ceil_div(ic_pg, 4) * 64;
  const uint8_t* src = host_bytes(edge, ci.s.oc * ic_pg * 16);
  // The buffer counts every slot, used or not: 100 channels on 64 lanes have 128 slots, and the
  // zero fill covers the 28 left over.
  std::vector<uint8_t> buf(groups * used * per * blk, 0);
  winograd_weight_transform(chip(), src, buf.data(), static_cast<int>(ic_pg * groups), ci.s.oc,
                            static_cast<int>(groups), 2, type);
  set_shape(edge, {static_cast<int>(groups), static_cast<int>(used), static_cast<int>(per),
                   static_cast<int>(blk)});
  edge->param.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()), type);
  return true;
}

bool QY7104CoeffArranger::WinoBiasArr(GraphEdge* bias) {
  GraphNode* conv = consumer_of(bias);
  const conv_layer_param& cp = conv->param.layer_param_u.conv_param;
  const DATA_TYPE_T type = bias->get_data_type();
  // An INT32 bias is refused here, since the method copies two bytes per channel and does no
  // narrowing.
  if (cp.use_winograd != 2 || !is_16bit_int(type)) return false;
  const int64_t lanes = chip().get_npu_num();
  // A stored group count of 0 is treated as 1, which keeps the division below valid.
  const int64_t groups = std::max(cp.groups, 1), oc = bias->get_channels();
  const int64_t oc_pg = oc / groups;
  const int64_t used = std::min(oc_pg, lanes), per = ceil_div(oc_pg, lanes);
  const uint8_t* src = host_bytes(bias, oc * 2);
  std::vector<int16_t> buf(groups * used * per, 0);
  winograd_bias_transform(chip(), src, buf.data(), static_cast<int>(oc), static_cast<int>(groups),
                          type);
  // Lanes go to extent 1 and slots per lane to extent 3, so their product matches the padded
  // buffer.
  set_extent(bias, 1, static_cast<int>(groups * used));
  set_extent(bias, 3, static_cast<int>(per));
  bias->param.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()), type);
  return true;
}

bool QY7104CoeffArranger::WinoWeightBiasArr(GraphEdge* weight, GraphEdge* bias) {
  const ConvInfo ci = conv_info(weight);
  // The tests come before either edge is touched, so a false result leaves weight and bias as they
  // were.
  if (ci.s.depthwise || !is_8bit(weight->get_data_type()) || !is_16bit_int(bias->get_data_type())) {
    return false;
  }
  // This call replaces the weight's shape and bytes with the lane layout that the loops below
  // read; ci was filled in beforehand.
  WinoWeightArr(weight);
  const int64_t lanes = chip().get_npu_num();
  const int64_t groups = ci.s.groups, oc_pg = ci.s.oc / groups;
  const int64_t used = std::min(oc_pg, lanes), per = ceil_div(oc_pg, lanes);
  const int64_t blk = ceil_div(ci.s.ic_pg, 4) * 64;
  // A lane's record holds all its weight blocks and then all its biases: 2 slots with blocks of 64
  // bytes give 2 * 64 + 2 * 2 = 132 bytes.
  const int64_t rec = per * blk + 2 * per;
  const uint8_t* w = host_bytes(weight, groups * used * per * blk);
  const uint8_t* b = host_bytes(bias, ci.s.oc * 2);
  std::vector<uint8_t> buf(groups * used * rec, 0);
  for (int64_t g = 0; g < groups; ++g) {
    for (int64_t j = 0; j < used; ++j) {
      uint8_t* to = &buf[(g * used + j) * rec];
      memcpy(to, w + (g * used + j) * per * blk, per * blk);
      for (int64_t m = 0; m < per; ++m) {
        // Channels are dealt to the lanes in turn, so with 64 lanes in use, slot 1 of lane 5 is
        // channel 69.
        const int64_t ch = j + m * used;
        // Slots past the group's last channel have no bias to copy and stay zero.
        if (ch < oc_pg) memcpy(to + per * blk + 2 * m, b + (g * oc_pg + ch) * 2, 2);
      }
    }
  }
  // The last extent counts two bias bytes per block, which makes the product equal the buffer
  // size, although the biases lie together at the end of each record.
  set_shape(weight, {static_cast<int>(groups), static_cast<int>(used), static_cast<int>(per),
                     static_cast<int>(blk + 2)});
  weight->param.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()),
                                    weight->get_data_type());
  ci.cp->bias_sign = bias->get_data_type() == DTYPE_UINT16 ? 0 : 1;
  return true;
}

bool QY7104CoeffArranger::DeconvWeightArr(GraphEdge* weight) {
  GraphNode* deconv = consumer_of(weight);
  const int groups = deconv->param.layer_param_u.deconv_param.groups;
  tensor_param& p = weight->param;
  const int64_t icpg = p.N(), oc = p.C(), kh = p.H(), kw = p.W(), hw = kh * kw;
  const int64_t oc_pg = oc / std::max(groups, 1);
  const bool depthwise = is_depthwise_per_group(groups, icpg, oc_pg);
  const DATA_TYPE_T type = weight->get_data_type();
  const int64_t count = icpg * oc * hw;
  if (is_8bit(type) && !depthwise) {
    // With a 16-bit output the weight takes the convolution layout instead, including its rounding
    // of N.
    if (is_16bit_int(deconv->outs[0]->get_data_type())) return ConvWeightArr(weight);
    const char* src = reinterpret_cast<const char*>(host_bytes(weight, count));
    std::vector<char> buf(oc * round_up(icpg, 4) * hw, 0);
    tensor_1IC_to_4IC(static_cast<int>(oc), static_cast<int>(icpg), static_cast<int>(hw), src,
                      buf.data());
    // The shape counts groups of four: 5 input channels give 2 groups, each with four bytes per
    // tap.
    set_shape(weight, {1, static_cast<int>(oc_pg * groups), static_cast<int>(ceil_div(icpg, 4)),
                       static_cast<int>(hw * 4)});
    p.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()), type);
    return true;
  }
  if (type == DTYPE_FP32 && !depthwise) {
    const float* src = reinterpret_cast<const float*>(host_bytes(weight, count * 4));
    // FP32 pairs input channels, so 5 channels are padded to 6 and recorded as 3 pairs.
    std::vector<float> buf(oc * round_up(icpg, 2) * hw, 0.f);
    tensor_1IC_to_2IC(static_cast<int>(oc), static_cast<int>(icpg), static_cast<int>(hw), src,
                      buf.data());
    set_shape(weight, {1, static_cast<int>(oc_pg * groups), static_cast<int>(ceil_div(icpg, 2)),
                       static_cast<int>(hw * 2)});
    p.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()), type);
    return true;
  }
  // What remains is depthwise; types other than FP32 and 8-bit are refused before the data is
  // touched.
  if (!depthwise || (type != DTYPE_FP32 && !is_8bit(type))) return false;
  // Depthwise: every kernel plane rotated by 180 degrees.
  const int64_t t = get_type_len(type);
  const uint8_t* src = host_bytes(weight, count * t);
  std::vector<uint8_t> buf(count * t, 0);
  if (type == DTYPE_FP32) {
    // The cast drops const because the helper's parameter is not const; the result goes to a
    // separate buffer.
    tensor_hw_flip(static_cast<int>(icpg), static_cast<int>(oc), static_cast<int>(kh),
                   static_cast<int>(kw), const_cast<float*>(reinterpret_cast<const float*>(src)),
                   reinterpret_cast<float*>(buf.data()));
  } else {
    for (int64_t k = 0; k < icpg * oc; ++k) {
      for (int64_t y = 0; y < kh; ++y) {
        for (int64_t x = 0; x < kw; ++x) {
          // In a 3x3 plane the target (0, 0) takes source (2, 2), and the centre stays in place.
          buf[k * hw + y * kw + x] = src[k * hw + (kh - 1 - y) * kw + (kw - 1 - x)];
        }
      }
    }
  }
  p.host_mem.raw_assign(buf.data(), count, type);
  return true;
}

bool QY7104CoeffArranger::BiasaddArr(GraphEdge* bias) {
  const DATA_TYPE_T type = bias->get_data_type();
  if (type == DTYPE_FP32) return false;
  if (!is_8bit(type) && !is_16bit_int(type)) {
    QYLOG(0) << "Unsupported biasadd coeff type.";
    QY_FATAL_NO_TRACE("biasadd layer %d: coefficient %s of data type %d cannot be arranged",
                      consumer_of(bias)->id, bias->name.c_str(), type);
  }
  const int64_t n = elem_count(bias);
  const uint8_t* src = host_bytes(bias, n * get_type_len(type));
  std::vector<uint32_t> v(n);
  for (int64_t i = 0; i < n; ++i) {
    // The value is sign-extended by its own type and then cut to 16 bits, so an INT8 value of -1
    // is stored as 0x0000FFFF rather than as a 32-bit -1.
    v[i] = static_cast<uint16_t>(read_int(src, i, type));
  }
  bias->param.data_type = DTYPE_INT32;
  bias->param.host_mem.raw_assign(v.data(), n, DTYPE_INT32);
  return true;
}

bool QY7104CoeffArranger::BNWeightArr(GraphEdge* weight) {
  const DATA_TYPE_T type = weight->get_data_type();
  if (type == DTYPE_FP32 || type == DTYPE_FP16) return false;
  const int64_t n = elem_count(weight);
  const uint8_t* src = host_bytes(weight, n);
  // Bytes are widened without a sign, so 0xFE becomes 254 even for INT8 data.
  std::vector<uint32_t> v(src, src + n);
  weight->param.data_type = DTYPE_INT32;
  weight->param.host_mem.raw_assign(v.data(), n, DTYPE_INT32);
  return true;
}

bool QY7104CoeffArranger::BNBiasArr(GraphEdge* bias) {
  const DATA_TYPE_T type = bias->get_data_type();
  if (type == DTYPE_FP32 || type == DTYPE_FP16) return false;
  const int64_t n = elem_count(bias);
  const uint8_t* src = host_bytes(bias, n * 2);
  std::vector<uint32_t> v(n);
  // The two bytes are zero-extended, so a bias of -1 is stored as 65535.
  for (int64_t i = 0; i < n; ++i) v[i] = read_u(src, i, 2);
  bias->param.data_type = DTYPE_INT32;
  bias->param.host_mem.raw_assign(v.data(), n, DTYPE_INT32);
  return true;
}

bool QY7104CoeffArranger::BNRshiftArr(GraphEdge* edge) {
  QY_ASSERT(edge->param.data_type == DTYPE_INT8 || edge->param.data_type == DTYPE_UINT8,
            "edge data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", edge->param.data_type);
  const int64_t n = elem_count(edge);
  const uint8_t* src = host_bytes(edge, n);
  std::vector<int32_t> v(n);
  // The shift is stored negated: a right shift of 3 becomes -3. The byte is read as signed for
  // both accepted types.
  for (int64_t i = 0; i < n; ++i) v[i] = -static_cast<int32_t>(static_cast<int8_t>(src[i]));
  edge->param.data_type = DTYPE_INT32;
  edge->param.host_mem.raw_assign(v.data(), n, DTYPE_INT32);
  return true;
}

bool QY7104CoeffArranger::PytorchLSTMWeightArr(GraphEdge* edge) {
  QY_ASSERT(edge->param.data_type == DTYPE_FP32, "data type:%d should be DTYPE_FP32:0",
            edge->param.data_type);
  const LstmDims d = lstm_dims(edge);
  // The row counts differ between the weight blocks, so they are computed from the dimensions and
  // passed along with the hidden size.
  reorder_lstm_gates(edge, lstm_weight_rows(d), d.hidden);
  return true;
}

bool QY7104CoeffArranger::PytorchLSTMBiasArr(GraphEdge* edge) {
  QY_ASSERT(edge->param.data_type == DTYPE_FP32, "data type:%d should be DTYPE_FP32:0",
            edge->param.data_type);
  const LstmDims d = lstm_dims(edge);
  // A bias has one row per block and two blocks per layer and direction: 2 layers in 2 directions
  // give 8 entries.
  reorder_lstm_gates(edge, std::vector<int>(2 * d.layers * d.dirs, 1), d.hidden);
  return true;
}

bool QY7104CoeffArranger::BinaryShiftCoeffArr(GraphEdge* e) {
  const DATA_TYPE_T t = e->get_data_type();
  // Types other than 8-bit go to pair_batch, which arranges 16-bit data and returns false for the
  // rest.
  if (!is_8bit(t)) return pair_batch(e);
  const int64_t n = e->get_nums(), per = elem_count(e) / std::max<int64_t>(n, 1);
  const uint8_t* src = host_bytes(e, n * per);
  // A batch of 5 is padded to 8 items, and the three added ones are zero.
  std::vector<char> dst(ceil_div(n, 4) * 4 * per, 0);
  coeff_1IC_to_4IC(e->param.shape, e->param.dims, reinterpret_cast<const char*>(src), dst.data());
  e->param.host_mem.raw_assign(dst.data(), static_cast<int64_t>(dst.size()), t);
  return true;
}

bool QY7104CoeffArranger::FcWeightArr(GraphEdge* weight) {
  GraphNode* fc = consumer_of(weight);
  fc_layer_param& fp = fc->param.layer_param_u.fc_param;
  const DATA_TYPE_T type = weight->get_data_type();
  if (!is_8bit(type)) return false;
  // Symmetric 8-bit weights need no change, yet the result is true.
  if (fp.asymmetric == 0) return true;
  if (type == DTYPE_UINT8 && fp.right_zero_point != 0) {
    const int64_t n = elem_count(weight);
    uint8_t* b = host_bytes(weight, n);
    // The subtraction wraps in 8 bits: 200 becomes 72, and 0 becomes the byte that INT8 reads as
    // -128.
    for (int64_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] - 128);
    weight->param.data_type = DTYPE_INT8;
    // The zero point moves by the same 128, so the difference is kept: 200 - 130 and 72 - 2 are
    // both 70.
    fp.right_zero_point -= 128;
  }
  // FcBiasArr folds with this shifted value, so the weight has to be arranged before the bias.
  if (fc->ins[0]->get_data_type() == DTYPE_UINT8) fp.left_zero_point -= 128;
  // The test uses the shifted zero points: a UINT8 input with zero point 128 now has 0 and by
  // itself calls for no bias. Two inputs mean that no bias is attached yet.
  if ((fp.left_zero_point != 0 || fp.right_zero_point != 0) && fc->ins.size() == 2) {
    // The fold of the zero points needs a bias to land in.
    QY_ASSERT(graph != nullptr, "FC layer_id=%d: no graph to add a bias to", fc->id);
    const GraphEdge* out = fc->outs[0];
    tensor_param p(QYNET_COEFF_FC, DTYPE_INT32);
    p.dims = std::max(out->param.dims, 1);
    for (int i = 0; i < p.dims; ++i) p.shape[i] = 1;
    const int last = out->param.dims > 0 ? out->param.shape[out->param.dims - 1] : 1;
    // The new bias has extent 1 everywhere except the last axis, which matches the output's last
    // extent.
    p.shape[p.dims - 1] = last;
    p.const_flag = 1;
    GraphEdge* bias = graph->add_tensor(weight->name + "@bias", p);
    bias->param.host_mem.raw_assign(nullptr, last, DTYPE_INT32);
    // The edge and the have_bias flag must be set together, so that the record agrees with the
    // input list.
    fc->add_input(bias);
    fp.have_bias = 1;
  }
  return true;
}

bool QY7104CoeffArranger::FcBiasArr(GraphEdge* bias) {
  GraphNode* fc = consumer_of(bias);
  const fc_layer_param& fp = fc->param.layer_param_u.fc_param;
  const DATA_TYPE_T type = bias->get_data_type();
  if (type != DTYPE_INT32 && fp.perchannel == 0) return false;
  // Floating-point types and types without a byte width cannot go through the integer read below,
  // so they stop with an error.
  if (type == DTYPE_FP32 || type == DTYPE_FP16 || type == DTYPE_BFP16 || get_type_len(type) == 0) {
    QY_FATAL_NO_TRACE("FC layer %d: per-channel bias %s of data type %d cannot be arranged", fc->id,
                      bias->name.c_str(), type);
  }
  // Each value read by its own width, then kept as a 32-bit integer.
  const int64_t n = elem_count(bias);
  const uint8_t* src = host_bytes(bias, n * get_type_len(type));
  std::vector<int32_t> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(read_int(src, i, type));
  if (fp.asymmetric != 0) {
    const GraphEdge* w = fc->ins[1];
    const int64_t K = w->get_nums(), M = elem_count(w) / std::max<int64_t>(K, 1);
    const uint8_t* wb = host_bytes(const_cast<GraphEdge*>(w), K * M);
    const bool sign = w->get_data_type() == DTYPE_INT8;
    // The smaller of the two counts keeps the loop inside both the weight columns and the bias.
    for (int64_t m = 0; m < std::min(M, n); ++m) {
      int64_t s = 0;
      for (int64_t k = 0; k < K; ++k) {
        const int64_t x = sign ? static_cast<int8_t>(wb[k * M + m]) : wb[k * M + m];
        // Expanding the product of offset operands leaves a term that does not depend on the
        // input: minus the left zero point times the sum of the offset weights. Weights 3 and 5
        // with right zero point 1 and left zero point 2 add (2 + 4) * -2 = -12.
        s += (x - fp.right_zero_point) * (-static_cast<int64_t>(fp.left_zero_point));
      }
      // Adding as unsigned makes an overflow wrap modulo 2^32, where a signed overflow would be
      // undefined.
      v[m] = static_cast<int32_t>(static_cast<uint32_t>(v[m]) + static_cast<uint32_t>(s));
    }
  }
  // Per-channel biases are always stored as FP32. Otherwise the range test runs when the scale is
  // not zero, and one value outside 16 bits moves the whole tensor to FP32.
  bool wide = fp.perchannel != 0;
  if (fp.scale != 0.0f) {
    for (int32_t x : v) wide = wide || x > 32767 || x < -32768;
  }
  if (!wide) {
    std::vector<int16_t> h(n);
    for (int64_t i = 0; i < n; ++i) h[i] = static_cast<int16_t>(v[i] & 0xffff);
    bias->param.data_type = DTYPE_INT16;
    bias->param.host_mem.raw_assign(h.data(), n, DTYPE_INT16);
    return true;
  }
  std::vector<float> f(n);
  for (int64_t i = 0; i < n; ++i) {
    if (fp.perchannel == 0) {
      // The shift is applied here as a division by a power of two: 40000 with a shift of 3 becomes
      // 5000.0.
      f[i] = static_cast<float>(static_cast<double>(v[i]) / std::ldexp(1.0, fp.rshift_num));
    } else if (type == DTYPE_UINT32) {
      // The values were kept as signed 32-bit integers, so an unsigned one must be turned back
      // first; 3000000000 would otherwise come out as -1294967296.
      f[i] = static_cast<float>(static_cast<uint32_t>(v[i]));
    } else {
      f[i] = static_cast<float>(v[i]);
    }
  }
  bias->param.data_type = DTYPE_FP32;
  bias->param.host_mem.raw_assign(f.data(), n, DTYPE_FP32);
  return true;
}

namespace {

// kt, oc, ic_pg, kh, kw of a 3-D convolution or deconvolution weight.
struct Conv3dInfo {
  int kt, oc, icpg, kh, kw;
};

Conv3dInfo conv3d_info(GraphEdge* w) {
  GraphNode* layer = consumer_of(w);
  // Both 3-D layer kinds are read through conv3d_param, so the fields used here must mean the same
  // for a deconvolution.
  const conv3d_layer_param& c = layer->param.layer_param_u.conv3d_param;
  const ConvShape s = conv_shape(layer, c.groups);
  // The values are matched by position and share one type, so they must follow the order of the
  // struct's fields.
  return {c.kt, s.oc, s.ic_pg, c.kh, c.kw};
}

}  // namespace

bool QY7104CoeffArranger::Conv3dWeightArr(GraphEdge* w) {
  const DATA_TYPE_T dtype_weight = w->get_data_type();
  const Conv3dInfo i = conv3d_info(w);
  if (dtype_weight == DTYPE_FP32) {
    // Just the shape is changed and the bytes stay as they are. FP32 keeps the kernel depth as the
    // first extent and pads input channels to a pair, so 3 become 4.
    set_shape(w, {i.kt, i.oc, i.kh * i.kw, static_cast<int>(round_up(i.icpg, 2)), 1});
  } else if (is_8bit(dtype_weight)) {
    // For 8-bit weights the kernel depth is folded into the input channels before padding: 3
    // channels and depth 3 give 9, rounded up to 12.
    set_shape(w, {1, i.oc, i.kh * i.kw, static_cast<int>(round_up(i.icpg * i.kt, 4)), 1});
  } else {
    QY_ASSERT(0, "not support dtype_weight:%d", dtype_weight);
  }
  return true;
}

bool QY7104CoeffArranger::Deconv3dWeightArr(GraphEdge* w) {
  const DATA_TYPE_T dtype_weight = w->get_data_type();
  if (dtype_weight != DTYPE_FP32) QY_ASSERT(0, "not support dtype_weight:%d", dtype_weight);
  const Conv3dInfo i = conv3d_info(w);
  // The same shape as the FP32 case of Conv3dWeightArr, so the two have to be changed together.
  set_shape(w, {i.kt, i.oc, i.kh * i.kw, static_cast<int>(round_up(i.icpg, 2)), 1});
  return true;
}

bool QY7104CoeffArranger::Coeff2NeuronInputArr(GraphEdge* e) {
  const TENSOR_TYPE_T ttype = e->get_type();
  QY_ASSERT(is_COEFF(ttype), "TENSOR_TYPE is not coeff");
  // Other coefficient kinds pass the assertion but are left as they are.
  if (ttype != QYNET_COEFF_NEURON) return false;
  const DATA_TYPE_T t = e->get_data_type();
  if (is_16bit_int(t)) QY_ASSERT(0 && "#TODO#: 1N to 2N");
  if (!is_8bit(t)) return false;
  const tensor_param& p = e->param;
  const int64_t n = p.N(), rest = static_cast<int64_t>(p.C()) * p.H() * p.W();
  const uint8_t* src = host_bytes(e, n * rest);
  // The batch is padded with zero items to a multiple of four, so 5 items take the room of 8.
  std::vector<char> buf(ceil_div(n, 4) * 4 * rest, 0);
  tensor_1N_to_4N(static_cast<int>(n), p.C(), p.H(), p.W(), reinterpret_cast<const char*>(src),
                  buf.data());
  // Recorded as 32-bit words (four batch items each); the type stays 8-bit.
  e->param.host_mem.raw_assign(buf.data(), ceil_div(n, 4) * rest, DTYPE_INT32);
  return true;
}

namespace {
// The shared instance must be defined before the registration that uses it, because globals of one
// source file are initialised in order of definition.
std::shared_ptr<CoeffArranger> QY7104CoAr(new QY7104CoeffArranger());
CoeffArrangerReg coeff_arr_reg_QY7104("QY7104", QY7104CoAr);
}  // namespace

}  // namespace qycompiler
