// Coefficient layouts of the QY7104X: convolution and deconvolution weights
// with the input channels innermost in runs that fill the lanes' execution
// units, per-channel vectors spread over the NPU lanes, merged
// requantisation/bias/weight and scale/bias/shift rows, and the gate order
// of PyTorch LSTM coefficients.
#include "chips/qy7104x/qy7104x_coeff_arranger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "conv_cmd_limits.h"
#include "conv_group_packs.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

using namespace coeff_util;

namespace {

// Largest extent of a merged row that one data move can carry.
constexpr int kMaxRowExtent = 65535;

// Elements of 1, 2 or 4 bytes are moved by the layouts; nothing else.
int checked_elem_size(DATA_TYPE_T dtype) {
  const int t = get_type_len(dtype);
  if (t != 1 && t != 2 && t != 4) QY_ASSERT(0);
  return t;
}

// Input channels packed per run for elements of t bytes: a run fills the
// lanes' 64-byte word, at most one channel per lane.
int64_t channel_run(const TPUInfo& chip, int64_t t) {
  // Four-byte elements are not interleaved. For the others on 64 lanes, 1-byte elements give runs
  // of 64 and 2-byte elements runs of 32; on 32 lanes the lane count caps both at 32.
  if (t == 4) return 1;
  return std::min<int64_t>(chip.get_npu_num(), 64 / t);
}

bool is_fp(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

}  // namespace

// Channel i * lanes + j goes to lane j, slot i. With 64 lanes, 16 units, 100 channels of W 3 and
// align set, rounds is 2, step 16 and row 19, so channel 70 starts at element 6 * 19 + 16. Lanes
// 36 to 63 have no second channel and keep zeros there. A false return leaves the edge untouched.
bool reshape_coeff_for_broadcast_channel(const TPUInfo& chip, GraphEdge* e, bool align) {
  tensor_param& p = e->param;
  const int64_t lanes = chip.get_npu_num();
  if (!(p.N() == 1 && p.C() > lanes && p.H(GROUP_NORMAL) == 1)) return false;
  const int64_t c = p.C();
  const int64_t w = p.W(GROUP_NORMAL);
  const int64_t rounds = ceil_div(c, lanes);
  const int64_t eu = chip.get_eu_num(p.data_type);
  const int64_t step = align ? ceil_div(w, eu) * eu : w;
  // The last slot is not padded to step, so row is shorter than rounds * step whenever step
  // exceeds W.
  const int64_t row = step * (rounds - 1) + w;
  const int64_t t = checked_elem_size(p.data_type);
  const uint8_t* src = host_bytes(e, c * w * t);
  std::vector<uint8_t> buf(lanes * row * t, 0);
  for (int64_t i = 0; i < rounds; ++i) {
    for (int64_t j = 0; j < lanes && i * lanes + j < c; ++j) {
      put(buf, (j * row + i * step) * t, src + (i * lanes + j) * w * t, w * t, e);
    }
  }
  // C now equals the lane count, so another call on the same edge fails the opening test and
  // cannot fold the data twice. Callers below rely on this when they repeat the call.
  set_shape(e, {1, static_cast<int>(lanes), 1, static_cast<int>(row)});
  p.broadcast_channel_flag = 1;
  p.host_mem.raw_assign(buf.data(), lanes * row, p.data_type);
  return true;
}

// For 100 channels on 64 lanes with 16 units there are 2 rows 64 bytes apart: 64 + 12 for the
// words and 2 * 2 for the zero points make 80 bytes.
int64_t requant_zero_point_lane_bytes(const TPUInfo& chip, int64_t channels) {
  const int64_t rows = ceil_div(channels, chip.get_npu_num());
  const int64_t step = round_up(3, chip.get_eu_num(DTYPE_INT32)) * 4;
  return step * (rows - 1) + 12 + 2 * rows;
}

bool lay_requant_zero_point_rows(const TPUInfo& chip, GraphEdge* table) {
  tensor_param& p = table->param;
  // Unlike the general fold, this layout also applies when the channels fit in the lanes; unused
  // lanes stay zero. The table may be laid out just once, as the INT8 type set below would fail
  // this check on a second call.
  QY_ASSERT(
      p.data_type == DTYPE_INT32 && p.N() == 1 && p.H(GROUP_NORMAL) == 1 && p.W(GROUP_NORMAL) == 3,
      "requantisation table %s is not one (multiplier, shift, offset) row per channel",
      table->name.c_str());
  const int64_t c = p.C(), lanes = chip.get_npu_num();
  const int64_t step = round_up(3, chip.get_eu_num(DTYPE_INT32)) * 4;
  const int64_t lane = requant_zero_point_lane_bytes(chip, c);
  const uint8_t* src = host_bytes(table, c * 12);
  // The zero points stay 0: the layer's input has none of its own.
  std::vector<uint8_t> buf(lanes * lane, 0);
  // Channel k takes lane k % lanes and row k / lanes, and its three words are copied as one
  // 12-byte piece.
  for (int64_t k = 0; k < c; ++k)
    put(buf, (k % lanes) * lane + (k / lanes) * step, src + k * 12, 12, table);
  // The type becomes INT8 because the lane mixes 32-bit words with 16-bit zero points, so the
  // shape has to count bytes.
  p.data_type = DTYPE_INT8;
  set_shape(table, {1, static_cast<int>(lanes), 1, static_cast<int>(lane)});
  p.broadcast_channel_flag = 1;
  p.host_mem.raw_assign(buf.data(), lanes * lane, DTYPE_INT8);
  return true;
}

bool QY7104XCoeffArranger::Int32RequantCoeffArr(GraphEdge* requant) {
  // A convolution's fused requantisation keeps its own rows: only the
  // requantisation layer of 8-bit data reads the zero points.
  const GraphNode* layer = requant->outs.empty() ? nullptr : requant->outs[0];
  // The first consumer alone decides the layout. A table without consumers, or one whose layer has
  // no inputs, falls through to the aligned fold.
  if (layer != nullptr && layer->is(QYNET_INT32_REQUANT) && !layer->ins.empty() &&
      is_8bit(layer->ins[0]->get_data_type()))
    return lay_requant_zero_point_rows(chip(), requant);
  return reshape_coeff_for_broadcast_channel(chip(), requant, true);
}

namespace {

// Two's complement negation of every 8-bit element (-128 stays -128).
void negate_coeff(GraphEdge* edge) {
  // Negation is its own inverse, so running this twice on one tensor would restore the original
  // signs.
  QY_ASSERT(edge->param.data_type == DTYPE_INT8);
  const int64_t n = edge->get_elem_num();
  uint8_t* b = host_bytes(edge, n);
  for (int64_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0u - b[i]);
}

// Concatenates the rows of per-channel tensors into edges[target]: edge i
// starts on a multiple of its element size, or of its element size times
// the execution units when align[i] is set.
void merge_coeff_for_broadcast_channel(const TPUInfo& chip, std::vector<GraphEdge*>& edges,
                                       std::vector<bool>& align, int target) {
  const size_t n = edges.size();
  std::vector<int64_t> t(n), w(n), unit(n), off(n);
  for (size_t i = 0; i < n; ++i) {
    // Widths are read after this call because folding changes W. An edge that was already folded,
    // or whose channels fit in the lanes, passes through unchanged, which is how an aligned
    // requantisation table keeps its padding.
    reshape_coeff_for_broadcast_channel(chip, edges[i], false);
    const DATA_TYPE_T dt = edges[i]->get_data_type();
    t[i] = checked_elem_size(dt);
    w[i] = edges[i]->param.W(GROUP_NORMAL);
    unit[i] = align[i] ? t[i] * chip.get_eu_num(dt) : t[i];
  }
  const int64_t rows = edges[0]->param.C();
  off[0] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    // Rounds the end of edge i up to the unit of the next one. A 12-byte table, a 4-byte bias and
    // an aligned INT8 weight on 64 units start at 0, 12 and 64. The first edge is at 0 whatever
    // its align flag says.
    off[i + 1] = ceil_div(off[i] + w[i] * t[i], unit[i + 1]) * unit[i + 1];
  }
  const int64_t row_bytes = off[n - 1] + w[n - 1] * t[n - 1];

  GraphEdge* dst = edges[target];
  DATA_TYPE_T result = DTYPE_INT8;
  // A floating-point target keeps its type, so the edges must all share it. Otherwise the row may
  // mix element sizes and is described as INT8, one element per byte.
  if (is_fp(dst->get_data_type())) {
    for (size_t i = 0; i < n; ++i) {
      QY_ASSERT(edges[i]->param.data_type == edges[0]->param.data_type);
    }
    result = edges[0]->get_data_type();
  }
  const int64_t result_size = get_type_len(result);

  // The target is also one of the sources, so the rows are gathered in a separate buffer and its
  // memory is replaced only after the last copy.
  std::vector<uint8_t> buf(rows * row_bytes, 0);
  for (size_t i = 0; i < n; ++i) {
    QY_ASSERT(edges[i]->param.C() == rows, "coefficient %s has %d rows, %lld expected",
              edges[i]->name.c_str(), edges[i]->param.C(), static_cast<long long>(rows));
    const uint8_t* src = host_bytes(edges[i], rows * w[i] * t[i]);
    for (int64_t r = 0; r < rows; ++r) {
      put(buf, r * row_bytes + off[i], src + r * w[i] * t[i], w[i] * t[i], dst);
    }
  }
  const int64_t row_len = row_bytes / result_size;
  tensor_param& p = dst->param;
  p.shape[0] = 1;
  p.shape[1] = static_cast<int>(rows);
  if (p.dims == 3) {
    p.shape[2] = static_cast<int>(row_len);
    p.shape[3] = 1;
  } else {
    p.shape[2] = 1;
    p.shape[3] = static_cast<int>(row_len);
  }
  p.data_type = result;
  p.broadcast_channel_flag = 1;
  p.host_mem.raw_assign(buf.data(), rows * row_len, result);
}

}  // namespace

// True means the weight was repacked here. Depthwise weights and those of 16- or 32-bit integer
// inputs are left as they are; an FP32 input gets a new shape and, for a split stride, a new
// order, yet still answers false.
bool QY7104XCoeffArranger::ConvWeightArr(GraphEdge* w) {
  GraphNode* conv = consumer_of(w);
  const conv_layer_param& cp = conv->param.layer_param_u.conv_param;
  const ConvShape s = conv_shape(conv, cp.groups);
  const int64_t kh = cp.kh, kw = cp.kw, oc = s.oc, ic_pg = s.ic_pg;
  const int m = cp.use_3ic_optimize & 3;
  const bool split = conv_stride_past_cmd(cp.stride_h) || conv_stride_past_cmd(cp.stride_w);
  const int64_t khs = conv_split_block_taps(cp.kh, cp.stride_h);
  const int64_t kws = conv_split_block_taps(cp.kw, cp.stride_w);
  const DATA_TYPE_T in_type = conv->ins[0]->get_data_type();
  if (s.depthwise || in_type == DTYPE_INT16 || in_type == DTYPE_UINT16 || in_type == DTYPE_INT32 ||
      in_type == DTYPE_UINT32) {
    return false;
  }
  const int64_t t = checked_elem_size(w->get_data_type());
  const int64_t kernel = kh * kw;
  const int64_t count = oc * ic_pg * kernel;

  if (in_type == DTYPE_FP32) {
    set_shape(w, {1, s.oc, s.ic_pg, static_cast<int>(kernel)});
    if (split) {
      // The sub-kernels become the outermost level.
      const uint8_t* src = host_bytes(w, count * t);
      std::vector<uint8_t> buf(count * t, 0);
      for (int64_t o = 0; o < oc; ++o) {
        for (int64_t c = 0; c < ic_pg; ++c) {
          for (int64_t y = 0; y < kh; ++y) {
            for (int64_t x = 0; x < kw; ++x) {
              // One input channel a run.
              const int64_t d =
                  conv_split_weight_index(o, c, y, x, oc, kh, kw, khs, kws, ic_pg, 1, true);
              put(buf, d * t, src + (((o * ic_pg + c) * kh + y) * kw + x) * t, t, w);
            }
          }
        }
      }
      w->param.host_mem.raw_assign(buf.data(), count, w->get_data_type());
      // Answered false (the layer class reads it as an FP32 weight), but a
      // second consumer must not reorder it again.
      mark_arranged(w);
    }
    return false;
  }
  if (in_type != DTYPE_INT8 && in_type != DTYPE_UINT8 && in_type != DTYPE_FP16 &&
      in_type != DTYPE_BFP16) {
    return false;
  }
  QY_ASSERT(t == 1 || t == 2, "weight %s of data type %d cannot be packed for an input of type %d",
            w->name.c_str(), w->get_data_type(), in_type);
  const int64_t u = channel_run(chip(), t);
  // The float kernel's split form reads 16-bit weights as it reads FP32
  // ones, block after block with every output channel in each; the 8-bit
  // kernel reads its pieces per output channel.
  const bool outermost = sub_kernels_outermost() || is_fp(in_type);
  const uint8_t* src = host_bytes(w, count * t);
  std::vector<uint8_t> buf;
  if (split) {
    const int64_t nb = ceil_div(ic_pg, u);
    // Room is made for nb full runs per output channel, so when ic_pg is not a multiple of u the
    // missing channels of the last run stay zero.
    buf.assign(oc * kernel * nb * u * t, 0);
    for (int64_t o = 0; o < oc; ++o) {
      for (int64_t c = 0; c < ic_pg; ++c) {
        for (int64_t y = 0; y < kh; ++y) {
          for (int64_t x = 0; x < kw; ++x) {
            const int64_t d =
                conv_split_weight_index(o, c, y, x, oc, kh, kw, khs, kws, nb, u, outermost);
            put(buf, d * t, src + (((o * ic_pg + c) * kh + y) * kw + x) * t, t, w);
          }
        }
      }
    }
    set_shape(w, {1, s.oc, static_cast<int>(nb), static_cast<int>(kernel * u)});
  } else {
    std::vector<uint8_t> transposed;
    if (m == 2) {
      // Kernels become kw x kh so that a kernel column is contiguous.
      transposed.assign(src, src + count * t);
      // Element (y, x) moves from y * kw + x to x * kh + y. In a 2 x 3 kernel, (0, 1) goes from 1
      // to 2. The reads still come from the edge's own memory; src is switched to the copy once
      // the loops are done.
      for (int64_t k = 0; k < oc * ic_pg; ++k) {
        for (int64_t y = 0; y < kh; ++y) {
          for (int64_t x = 0; x < kw; ++x) {
            put(transposed, (k * kernel + x * kh + y) * t, src + (k * kernel + y * kw + x) * t, t,
                w);
          }
        }
      }
      src = transposed.data();
    }
    // The mode decides which kernel dimensions join the input channels in the run: none, the rows,
    // the columns, or the whole kernel. With mode 3, 3 input channels and a 3 x 3 kernel, packed
    // is 27 and inner 1, so a run of 64 holds it all.
    int64_t packed = ic_pg, inner = kernel;
    if (m == 1) {
      packed = ic_pg * kh;
      inner = kw;
    } else if (m == 2) {
      packed = ic_pg * kw;
      inner = kh;
    } else if (m == 3) {
      packed = ic_pg * kernel;
      inner = 1;
    }
    const int64_t nb = ceil_div(packed, u);
    // Groups computed together take their own places of the channel run.
    const int64_t oc_pg = oc / s.groups;
    int packs = 1;
    if (m == 0 && u == 32)
      packs = chip().conv16_groups_per_command(static_cast<int>(t), s.groups,
                                               static_cast<int>(ic_pg), static_cast<int>(oc_pg),
                                               cp.kh, cp.kw, cp.stride_h, cp.stride_w, cp.dh,
                                               cp.dw);
    else if (packs_groups() && u == 64 && t == 1 &&
             (in_type == DTYPE_INT8 || in_type == DTYPE_UINT8))
      packs = conv8_group_packs(conv8_group_form{
          s.groups, static_cast<int>(ic_pg), static_cast<int>(oc_pg), cp.kh, cp.kw, cp.stride_h,
          cp.stride_w, cp.dh, cp.dw, cp.use_3ic_optimize, cp.is_asym != 0, cp.kzp_is_const != 0,
          cp.kzp_value, cp.merge_weight_bias});
    buf.assign(oc * nb * inner * u * t, 0);
    for (int64_t o = 0; o < oc; ++o) {
      // Moves each group to its own places in the run. With packs 4, ic_pg 4 and oc_pg 2, output
      // channel 5 is in group 2, so its input channels take places 8 to 11 and the other places
      // stay zero. A shifted index has to stay within the nb runs, or it would land in the next
      // output channel.
      const int64_t shift = packs > 1 ? (o / oc_pg) % packs * ic_pg : 0;
      for (int64_t r = 0; r < packed; ++r) {
        for (int64_t k = 0; k < inner; ++k) {
          // The order is output channel, run, kernel position, then place in the run. With u 64,
          // nb 2 and inner 9, o 0, r 70 and k 4 fall in run 1 at place 6: (9 + 4) * 64 + 6 = 838.
          const int64_t d = ((o * nb + (r + shift) / u) * inner + k) * u + (r + shift) % u;
          put(buf, d * t, src + (o * ic_pg * kernel + r * inner + k) * t, t, w);
        }
      }
    }
    set_shape(w, {1, s.oc, static_cast<int>(nb), static_cast<int>(inner * u)});
  }
  w->param.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()) / t,
                               w->get_data_type());
  return true;
}

// The sign flag is recorded in the layer's parameters even when the answer is false. Widening
// keeps signedness, so a repeated call sets the same flag and then stops, the type no longer being
// 16-bit.
bool QY7104XCoeffArranger::ConvBiasArr(GraphEdge* b) {
  GraphNode* conv = consumer_of(b);
  conv_layer_param& cp = conv->param.layer_param_u.conv_param;
  const DATA_TYPE_T dt = b->get_data_type();
  cp.bias_sign = (dt == DTYPE_INT16 || dt == DTYPE_INT32) ? 1 : 0;
  const ConvShape s = conv_shape(conv, cp.groups);
  if (!(s.depthwise || cp.is_asym != 0) || (dt != DTYPE_INT16 && dt != DTYPE_UINT16)) return false;
  // The depthwise and asymmetric kernels add the bias in 32 bits.
  const int64_t n = b->get_elem_num();
  const uint8_t* src = host_bytes(b, n * 2);
  std::vector<int32_t> wide(n);
  for (int64_t i = 0; i < n; ++i) {
    uint16_t v;
    memcpy(&v, src + i * 2, 2);
    // The signed path extends the sign and the unsigned one does not: 0xFFFF becomes -1 for INT16
    // and 65535 for UINT16.
    wide[i] =
        dt == DTYPE_INT16 ? static_cast<int32_t>(static_cast<int16_t>(v)) : static_cast<int32_t>(v);
  }
  const DATA_TYPE_T wide_type = dt == DTYPE_INT16 ? DTYPE_INT32 : DTYPE_UINT32;
  b->param.data_type = wide_type;
  b->param.host_mem.raw_assign(wide.data(), n, wide_type);
  reshape_coeff_for_broadcast_channel(chip(), b, false);
  return true;
}

// Arranges the three tensors separately, then joins them per lane as requantisation, bias, weight.
// The weight edge receives the merged row; a null bias is left out.
bool QY7104XCoeffArranger::ConvWeightBiasRQArr(GraphEdge* w, GraphEdge* b, GraphEdge* rq) {
  GraphNode* conv = consumer_of(w);
  const ConvShape s = conv_shape(conv, conv->param.layer_param_u.conv_param.groups);
  ConvWeightArr(w);
  tensor_param& wp = w->param;
  // Read before the fold below, which may replace shape[1] by the lane count; the depthwise refold
  // needs the real channel count.
  const int oc = wp.shape[1];
  // Folds H into W because the lane fold accepts only tensors with H equal to 1. The data order
  // does not change.
  wp.shape[3] = wp.shape[2] * wp.shape[3];
  wp.shape[2] = 1;
  reshape_coeff_for_broadcast_channel(chip(), w, false);
  if (b != nullptr) {
    ConvBiasArr(b);
    // Folds a bias that ConvBiasArr left alone, such as a 32-bit one. A bias it has already folded
    // is not touched again.
    reshape_coeff_for_broadcast_channel(chip(), b, false);
  }
  Int32RequantCoeffArr(rq);
  std::vector<GraphEdge*> edges{rq};
  std::vector<bool> align{true};
  if (b != nullptr) {
    edges.push_back(b);
    align.push_back(false);
  }
  edges.push_back(w);
  // Only a non-depthwise weight has to begin on a full execution-unit line; a depthwise one
  // follows at the next multiple of its element size.
  align.push_back(!s.depthwise);
  merge_coeff_for_broadcast_channel(chip(), edges, align, static_cast<int>(edges.size()) - 1);

  if (wp.shape[3] > kMaxRowExtent) {
    // Refold each lane's row into shape[2] pieces; a row that does not
    // divide evenly is padded with zeros so that no byte is cut off.
    const int64_t lanes = chip().get_npu_num();
    const int64_t pieces = s.depthwise ? ceil_div(oc, lanes) : lanes;
    const int64_t row = wp.shape[3];
    // With 64 pieces, a row of 70001 becomes 64 * 1094 = 70016, and the 15 added elements are
    // zeros at its end. A row that divides evenly keeps its data and changes only its shape.
    const int64_t padded = ceil_div(row, pieces) * pieces;
    if (padded != row) {
      const int64_t rows = wp.shape[1];
      const int64_t t = get_type_len(wp.data_type);
      const uint8_t* src = host_bytes(w, rows * row * t);
      std::vector<uint8_t> buf(rows * padded * t, 0);
      for (int64_t r = 0; r < rows; ++r) put(buf, r * padded * t, src + r * row * t, row * t, w);
      wp.host_mem.raw_assign(buf.data(), rows * padded, wp.data_type);
    }
    wp.shape[2] = static_cast<int>(pieces);
    wp.shape[3] = static_cast<int>(padded / pieces);
  }
  return true;
}

bool QY7104XCoeffArranger::DeconvWeightArr(GraphEdge* w) {
  GraphNode* deconv = consumer_of(w);
  const deconv_layer_param& dp = deconv->param.layer_param_u.deconv_param;
  const ConvShape s = conv_shape(deconv, dp.groups);
  if (s.depthwise) {
    set_shape(w, {1, s.ic, dp.kh, dp.kw});
    return false;
  }
  const int64_t t = get_type_len(w->get_data_type());
  const int64_t run = channel_run(chip(), t);
  const int64_t kernel = static_cast<int64_t>(dp.kh) * dp.kw;
  const int64_t f_num = ceil_div(s.ic_pg, run);
  set_shape(w, {1, s.oc, static_cast<int>(f_num), static_cast<int>(kernel * run)});
  // With a run of one, the source order already matches the shape just set, so no data has to
  // move.
  if (run == 1) return false;
  const int64_t oc = s.oc, ic = s.ic, g = s.groups, ic_pg = s.ic_pg;
  // Output channel o starts at kernel ic * o / g, and the last one adds ic_pg kernels. For ic 64,
  // g 2, oc 4 and ic_pg 32 that is 96 + 32 = 128 kernels.
  const int64_t src_count = ((ic * (oc - 1)) / g + ic_pg) * kernel;
  const uint8_t* src = host_bytes(w, src_count * t);
  std::vector<uint8_t> buf(oc * f_num * kernel * run * t, 0);
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t f = 0; f < f_num; ++f) {
      for (int64_t k = 0; k < kernel; ++k) {
        // The second bound stops at the last real input channel. With ic_pg 40 and runs of 32, the
        // second run holds 8 channels and 24 zeros per kernel position.
        for (int64_t l = 0; l < run && f * run + l < ic_pg; ++l) {
          const int64_t from = ((ic * o) / g + f * run + l) * kernel + k;
          const int64_t to = o * f_num * kernel * run + f * kernel * run + k * run + l;
          put(buf, to * t, src + from * t, t, w);
        }
      }
    }
  }
  w->param.host_mem.raw_assign(buf.data(), oc * f_num * kernel * run, w->get_data_type());
  return true;
}

bool QY7104XCoeffArranger::ScaleWeightBiasRshiftArr(GraphEdge* w, GraphEdge* b, GraphEdge* r) {
  const tensor_param& p = w->param;
  // Merging needs one scale value per channel. The test comes before the negation, so a false
  // return leaves the shifts with their signs. The bias must be present here, while the shift may
  // be null.
  if (!(p.N() == 1 && p.H(GROUP_NORMAL) == 1 && p.W(GROUP_NORMAL) == 1)) return false;
  if (r != nullptr) negate_coeff(r);
  std::vector<GraphEdge*> edges{w, b};
  if (r != nullptr) edges.push_back(r);
  std::vector<bool> align(edges.size(), false);
  // The merged row replaces the scale. An INT8 scale, INT16 bias and INT8 shift of one element
  // each start at bytes 0, 2 and 4, so the row is 5 bytes long.
  merge_coeff_for_broadcast_channel(chip(), edges, align, 0);
  return true;
}

bool QY7104XCoeffArranger::ScaleRshiftArr(GraphEdge* r) {
  // The kernels shift left by a signed amount.
  negate_coeff(r);
  // The result of the fold is ignored: the values were negated either way, so the answer is true
  // even when the channels fit in the lanes.
  reshape_coeff_for_broadcast_channel(chip(), r, false);
  return true;
}

// Sets the shape only and moves no data. An INT8 weight with 100 input channels per group on 64
// lanes gets runs of 64, hence 2 in the third dimension and 64 in the last.
bool QY7104XCoeffArranger::Conv3dWeightArr(GraphEdge* w) {
  GraphNode* conv = consumer_of(w);
  int groups, kt, kh, kw;
  if (conv->is(QYNET_DECONV3D)) {
    const deconv3d_layer_param& p = conv->param.layer_param_u.deconv3d_param;
    groups = p.groups, kt = p.kt, kh = p.kh, kw = p.kw;
  } else {
    const conv3d_layer_param& p = conv->param.layer_param_u.conv3d_param;
    groups = p.groups, kt = p.kt, kh = p.kh, kw = p.kw;
  }
  const ConvShape s = conv_shape(conv, groups);
  const DATA_TYPE_T dtype_weight = w->get_data_type();
  // The 3-D weight transform of the post passes fills this shape.
  switch (dtype_weight) {
    case DTYPE_FP32:
      set_shape(w, {kt, s.oc, s.ic_pg, kh, kw});
      break;
    case DTYPE_FP16:
    case DTYPE_BFP16:
    case DTYPE_INT8:
    case DTYPE_UINT8: {
      const int run = static_cast<int>(channel_run(chip(), get_type_len(dtype_weight)));
      set_shape(w, {kt, s.oc, static_cast<int>(ceil_div(s.ic_pg, run)), kh * kw, run});
      break;
    }
    default:
      QY_ASSERT(0, "not support dtype_weight:%d", dtype_weight);
  }
  return true;
}

bool QY7104XCoeffArranger::PytorchLSTMWeightArr(GraphEdge* w) {
  const LstmDims d = lstm_dims(w);
  reorder_lstm_gates(w, lstm_weight_rows(d), d.hidden);
  return true;
}

bool QY7104XCoeffArranger::PytorchLSTMBiasArr(GraphEdge* b) {
  const LstmDims d = lstm_dims(b);
  // The list has two entries per layer and direction, each of one row: 2 layers in 2 directions
  // give 8 entries. Weights take their row counts from lstm_weight_rows instead.
  reorder_lstm_gates(b, std::vector<int>(2 * d.layers * d.dirs, 1), d.hidden);
  return true;
}

namespace {
// Must stay above the registration object: namespace-scope objects that need run-time construction
// are built in the order they are defined, and the registration takes this pointer.
std::shared_ptr<CoeffArranger> QY7104XCoAr(new QY7104XCoeffArranger());
CoeffArrangerReg coeff_arr_reg_QY7104X("QY7104X", QY7104XCoAr);
}  // namespace

}  // namespace qycompiler
