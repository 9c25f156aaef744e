// The coefficient-arranger framework: registry by chip name, the walk over
// the layers, the per-type dispatchers and the graph pass that runs them.
#include "coeff_arrange/coeff_arranger.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "coeff_arrange/coeff_weight_transform.h"
#include "conv_predicates.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qyfunc/chip_registry.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// The arrangers by chip name (a function-local registry: registrations from
// any unit work whatever the order of static initialisation).
using CoeffArrangerRegistry = ChipRegistry<std::shared_ptr<CoeffArranger>>;

using dispatcher_t = void (CoeffArranger::*)(GraphNode*);

coeff_keeper_t g_conv_keeper = nullptr;
coeff_keeper_t g_fc_keeper = nullptr;

struct DispatchRow {
  layer_type type;
  dispatcher_t dispatcher;
};

// QYNET_CONV is routed in Execute (Winograd or not).
const DispatchRow kDispatch[] = {
    {QYNET_FC, &CoeffArranger::FcArr},
    {QYNET_BATCHNORM, &CoeffArranger::BNArr},
    {QYNET_SCALE, &CoeffArranger::ScaleArr},
    {QYNET_LSTM, &CoeffArranger::LSTMArr},
    {QYNET_DECONV, &CoeffArranger::DeconvArr},
    {QYNET_ELTWISE_BINARY, &CoeffArranger::EltwiseBinArr},
    {QYNET_BROADCAST_BINARY, &CoeffArranger::BroadcastBinArr},
    {QYNET_BIASADD, static_cast<dispatcher_t>(&CoeffArranger::BiasaddArr)},
    {QYNET_STRIDECALC, &CoeffArranger::StrideCalcArr},
    {QYNET_ARITH_SHIFT, &CoeffArranger::ArithShiftArr},
    {QYNET_COEFF2NEURON, &CoeffArranger::Coeff2NeuronArr},
    {QYNET_CONV3D, &CoeffArranger::Conv3dArr},
    {QYNET_BINARY_SHIFT, &CoeffArranger::BinaryShiftArr},
    {QYNET_PYTORCH_LSTM, &CoeffArranger::PytorchLSTMArr},
    {QYNET_DECONV3D, &CoeffArranger::Deconv3dArr},
    {QYNET_INT32_REQUANT, &CoeffArranger::Int32RequantArr},
};

GraphEdge* input_at(GraphNode* node, size_t k) {
  return k < node->ins.size() ? node->ins[k] : nullptr;
}

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

bool single_consumer(const GraphEdge* e) { return e->outs.size() == 1; }

// The three-input-channel mode of a convolution for the QY7104X (lane
// limit 64) and corvid2 (32).
int three_ic_mode(int c, int kh, int kw, int limit) {
  if (c * kh * kw <= limit && kh > 1 && kw > 1) return 3;
  if (c * kh <= limit && kh > 1) return (c * kw <= limit && kw > 1 && kw > kh) ? 2 : 1;
  if (c * kw <= limit && kw > 1) return 2;
  return 0;
}

bool is_16bit_float(DATA_TYPE_T t) { return t == DTYPE_FP16 || t == DTYPE_BFP16; }

bool feeds_concat(const GraphEdge* e) {
  for (const GraphNode* c : e->outs)
    if (c->is(QYNET_CONCAT)) return true;
  return false;
}

// The same fold for a 16-bit float convolution, where it pays: the engine
// reads 32 input channels a step for every kernel tap, so c channels and K
// taps take K * ceil(c / 32) steps unfolded and ceil(c * K / 32) folded (an
// FP32 convolution reads one channel a step, and folding saves it nothing).
int float_fold_mode(int c, int kh, int kw, int limit) {
  const int m = three_ic_mode(c, kh, kw, limit);
  if (m == 0) return 0;
  const int K = ((m & 1) != 0 ? kh : 1) * ((m & 2) != 0 ? kw : 1);
  constexpr int kRun = 32;
  return (c * K + kRun - 1) / kRun < K * ((c + kRun - 1) / kRun) ? m : 0;
}

}  // namespace

CoeffArrangerReg::CoeffArrangerReg(const std::string& name,
                                   std::shared_ptr<CoeffArranger> arranger) {
  if (!CoeffArrangerRegistry::add(name, std::move(arranger)))
    QYLOG(0) << "Coeff arranger for " << name << " has already registered.";
}

std::shared_ptr<CoeffArranger> getCoeffArranger(std::string name) {
  const std::shared_ptr<CoeffArranger>* arranger = CoeffArrangerRegistry::find(name);
  if (arranger == nullptr) {
    QY_FATAL_NO_TRACE("Coeff arranger for %s is not found.", name.c_str());
  }
  return *arranger;
}

bool hasCoeffArranger(const std::string& name) {
  return CoeffArrangerRegistry::find(name) != nullptr;
}

void set_coeff_keepers(coeff_keeper_t conv, coeff_keeper_t fc) {
  g_conv_keeper = conv;
  g_fc_keeper = fc;
}

bool CoeffArranger::UnarrangedCoeff(GraphEdge* e) const {
  // Outside Execute the set may hold tensors of a graph already freed:
  // ordering by id would read them.
  if (e == nullptr || !e->is_coeff()) return false;
  return graph == nullptr || arranged.count(e) == 0;
}

void CoeffArranger::mark_arranged(GraphEdge* e) {
  if (graph != nullptr) arranged.insert(e);
}

void CoeffArranger::arrange_input(GraphNode* node, size_t k, edge_op_t op) {
  GraphEdge* e = input_at(node, k);
  if (UnarrangedCoeff(e) && (this->*op)(e)) mark_arranged(e);
}

void CoeffArranger::hand_over_input(GraphNode* node, size_t k, edge_op_t op) {
  GraphEdge* e = input_at(node, k);
  if (e != nullptr && (this->*op)(e)) mark_arranged(e);
}

void CoeffArranger::drop_input(GraphNode* node, GraphEdge*& e) {
  QY_ASSERT(graph != nullptr,
            "layer_id=%d: coefficient %s dropped outside an arrangement of its graph", node->id,
            e->name.c_str());
  node->remove_input(e);
  graph->release_edge(e);
}

void CoeffArranger::Execute(Graph* g) {
  graph = g;
  arranged.clear();
  for (const auto& kv : graph->get_layers()) {
    GraphNode* node = kv.second;
    if (node->is(QYNET_CONV)) {
      if (node->param.layer_param_u.conv_param.use_winograd > 0) {
        WinoArr(node);
      } else {
        ConvArr(node);
      }
      continue;
    }
    for (const DispatchRow& row : kDispatch) {
      if (node->is(row.type)) {
        (this->*row.dispatcher)(node);
        break;
      }
    }
  }
  // The graph may be freed before the next call; the arranged set stays
  // readable, but nothing after this walk reads or adds to it.
  graph = nullptr;
}

const TPUInfo& CoeffArranger::chip() const { return chip_of(graph); }

void CoeffArranger::ConvArr(GraphNode* node) {
  QY_ASSERT(graph != nullptr,
            "convolution layer_id=%d: arranged outside an arrangement of its graph", node->id);
  layer_param& lp = node->param;
  conv_layer_param& cp = lp.layer_param_u.conv_param;
  GraphEdge* in = input_at(node, 0);
  GraphEdge* w = input_at(node, 1);
  GraphEdge* out = node->outs.empty() ? nullptr : node->outs[0];
  QY_ASSERT(in != nullptr && w != nullptr && out != nullptr,
            "convolution layer_id=%d needs an input, a weight and an output", node->id);
  // The result check models this form from the coefficients as given.
  if (g_conv_keeper != nullptr) g_conv_keeper(node);

  // 1. Three-input-channel decision.
  if (!graph->dynamic()) {
    const three_ic_form_t form = graph->chip().three_ic_form();
    if (form == THREE_IC_ROWS) {
      if (in->in == nullptr && in->get_channels() == 3 && cp.groups == 1 && cp.dh == 1 &&
          cp.kh > 1 && cp.use_winograd == 0 && is_8bit(in->get_data_type()) &&
          is_8bit(w->get_data_type()) && is_8bit(out->get_data_type())) {
        cp.use_3ic_optimize = 1;
      }
    } else if (form == THREE_IC_LANES) {
      // The fold pads with one value: per-channel pad values keep the plain form.
      const bool pads_per_channel = cp.is_asym != 0 && cp.ipad_is_const == 0;
      const bool plain = cp.groups == 1 && cp.use_winograd == 0 && (cp.kh > 1 || cp.kw > 1);
      // Strides past 15 and dilations from 16 take split forms of their own,
      // which read the weights unfolded.
      const bool direct = cp.stride_h <= 15 && cp.stride_w <= 15 && cp.dh < 16 && cp.dw < 16;
      if (plain && is_8bit(in->get_data_type()) && !pads_per_channel) {
        cp.use_3ic_optimize =
            three_ic_mode(in->get_channels(), cp.kh, cp.kw, graph->chip().get_npu_num());
      } else if (plain && direct && graph->chip().folds_16bit_float_taps() && !feeds_concat(out) &&
                 is_16bit_float(in->get_data_type()) && w->get_data_type() == in->get_data_type() &&
                 cp.weight_is_tensor == 0) {
        cp.use_3ic_optimize =
            float_fold_mode(in->get_channels(), cp.kh, cp.kw, graph->chip().get_npu_num());
        // A result written into a concatenation's block does not fold: the
        // replication into the layer's buffer ran past the last lane there
        // (a fire module's expand, a dense block's layer).
        // The result check recomputes a 16-bit layer from its input as the
        // chip holds it: the input keeps its plain layout and is replicated
        // into the layer's buffer (the form of an input other layers read).
        if (cp.use_3ic_optimize != 0) cp.use_3ic_optimize |= 0x30;
      }
      if (cp.use_3ic_optimize != 0 && in->in != nullptr) cp.use_3ic_optimize |= 0x10;
      if (cp.use_3ic_optimize != 0 && in->outs.size() > 1) cp.use_3ic_optimize |= 0x30;
    }
  }
  // 2. A three-input-channel input is read in its own layout, which the
  // reference data does not have.
  if (cp.use_3ic_optimize >= 1 && cp.use_3ic_optimize <= 3) {
    in->set_type(QYNET_NEURON_3IC);
    graph->set_tensor_compare_ignored(in);
  }

  // 3, 4. Flags and whether the output channels fill the lanes.
  const bool bn = lp.if_batchnorm != 0;
  const bool sc = lp.if_scale != 0;
  const bool scb = lp.if_scale_bias != 0;
  const int has_bias = cp.have_bias != 0 ? 1 : 0;
  const bool has_rq = cp.requant_merged != 0;
  bool concat = false;
  for (const GraphNode* c : out->outs) concat = concat || c->is(QYNET_CONCAT);
  GraphEdge* bias = has_bias ? input_at(node, 2) : nullptr;
  const int ic = in->get_channels();
  const int oc = out->get_channels();
  const bool depthwise = is_depthwise(cp.groups, ic, oc);
  const bool lane_ok =
      group_outputs_fill_lanes(cp.groups, oc, graph->chip().get_npu_num()) || depthwise;

  // A ReLU on the sums before the fused requantisation (the layer's flag
  // while one is fused) is what the unsigned result's saturation at 0
  // already does when no multiplier is negative and no offset positive: the
  // flag goes. Otherwise it stays, and the layer class refuses the form.
  if (has_rq && lp.if_relu != 0 && out->get_sign() == 0 &&
      node->ins.size() > static_cast<size_t>(2 + has_bias)) {
    GraphEdge* rq = node->ins.back();
    const int64_t rows = static_cast<int64_t>(rq->param.host_mem.mem_size()) / 12;
    if (rq->get_data_type() == DTYPE_INT32 && rows >= oc && rq->param.host_mem.raw_data()) {
      const int32_t* v = static_cast<const int32_t*>(rq->param.host_mem.raw_data());
      bool implied = true;
      for (int c = 0; c < oc; ++c) implied = implied && v[3 * c] >= 0 && v[3 * c + 2] <= 0;
      if (implied) lp.if_relu = 0;
    }
  }
  // 5. Requantisation, bias and weight into one tensor. The requantisation
  // coefficient is the layer's last input (a kernel zero point may sit
  // between it and the bias).
  if (has_rq && !concat && lane_ok && UnarrangedCoeff(w) && single_consumer(w) &&
      (bias == nullptr || (UnarrangedCoeff(bias) && single_consumer(bias)))) {
    GraphEdge* rq =
        node->ins.size() > static_cast<size_t>(2 + has_bias) ? node->ins.back() : nullptr;
    // rq is deleted after the merge: no other layer may still read it.
    if (UnarrangedCoeff(rq) && single_consumer(rq) && ConvWeightBiasRQArr(w, bias, rq)) {
      cp.merge_weight_bias = 2;
      mark_arranged(w);
      if (bias != nullptr) drop_input(node, bias);
      drop_input(node, rq);
    }
  }
  // 6. Bias into the weight.
  if (bias != nullptr && !concat && UnarrangedCoeff(w) && single_consumer(w) &&
      UnarrangedCoeff(bias) && single_consumer(bias) && ConvWeightBiasArr(w, bias)) {
    cp.merge_weight_bias = 1;
    mark_arranged(w);
    drop_input(node, bias);
  }
  // 7-10. What was not merged, then the fused batch-norm and scale
  // coefficients.
  arrange_input(node, 1, &CoeffArranger::ConvWeightArr);
  size_t next = 2;
  if (bias != nullptr) {
    arrange_input(node, 2, &CoeffArranger::ConvBiasArr);
    next = 3;
  }
  if (bn) {
    hand_over_input(node, next, &CoeffArranger::BNWeightArr);
    hand_over_input(node, next + 1, &CoeffArranger::BNBiasArr);
    next += 2;
  }
  if (sc) {
    hand_over_input(node, next, &CoeffArranger::ScaleWeightArr);
    if (scb) hand_over_input(node, next + 1, &CoeffArranger::ScaleBiasArr);
  }
}

void CoeffArranger::WinoArr(GraphNode* node) {
  layer_param& layer_param = node->param;
  QY_ASSERT(layer_param.if_batchnorm == 0, "if_batchnorm:%u should be 0",
            static_cast<unsigned>(layer_param.if_batchnorm));
  QY_ASSERT(layer_param.if_scale == 0, "if_scale:%u should be 0",
            static_cast<unsigned>(layer_param.if_scale));
  GraphEdge* w = input_at(node, 1);
  GraphEdge* bias = input_at(node, 2);
  if (bias != nullptr && UnarrangedCoeff(w) && single_consumer(w) && UnarrangedCoeff(bias) &&
      single_consumer(bias) && WinoWeightBiasArr(w, bias)) {
    layer_param.layer_param_u.conv_param.merge_weight_bias = 1;
    mark_arranged(w);
    drop_input(node, bias);
  }
  arrange_input(node, 1, &CoeffArranger::WinoWeightArr);
  if (bias != nullptr) arrange_input(node, 2, &CoeffArranger::WinoBiasArr);
}

void CoeffArranger::ScaleArr(GraphNode* node) {
  GraphEdge* w = input_at(node, 1);
  GraphEdge* b = input_at(node, 2);
  GraphEdge* r = input_at(node, 3);
  if (w != nullptr && UnarrangedCoeff(w) && single_consumer(w) && w->param.dims > 2 &&
      b != nullptr && UnarrangedCoeff(b) && single_consumer(b) &&
      (r == nullptr || (UnarrangedCoeff(r) && single_consumer(r))) &&
      ScaleWeightBiasRshiftArr(w, b, r)) {
    node->param.layer_param_u.scale_param.coeff_merged = 1;
    mark_arranged(w);
    drop_input(node, b);
    if (r != nullptr) drop_input(node, r);
  }
  arrange_input(node, 1, &CoeffArranger::ScaleWeightArr);
  if (b != nullptr) arrange_input(node, 2, &CoeffArranger::ScaleBiasArr);
  if (r != nullptr) arrange_input(node, 3, &CoeffArranger::ScaleRshiftArr);
}

void CoeffArranger::LSTMArr(GraphNode* node) {
  const lstm_layer_param& p = node->param.layer_param_u.lstm_param;
  size_t first = 2;
  if (p.with_input_static == 1) first += 1;
  if (p.expose_hidden == 1) first += 2;
  arrange_input(node, first, &CoeffArranger::LSTMXweightArr);
  arrange_input(node, first + 1, &CoeffArranger::LSTMXbiasArr);
  arrange_input(node, first + 2, &CoeffArranger::LSTMHweightArr);
  if (p.with_input_static == 1) arrange_input(node, first + 3, &CoeffArranger::LSTMXSweightArr);
}

void CoeffArranger::Coeff2NeuronArr(GraphNode* node) {
  const int layer_type = node->get_type();
  QY_ASSERT(layer_type == QYNET_COEFF2NEURON, "layer_type:%d should be QYNET_COEFF2NEURON:118",
            layer_type);
  std::shared_ptr<qycompiler_layer> layer =
      qycompiler_layer::get_qycompiler_layer(QYNET_COEFF2NEURON);
  QY_ASSERT(layer != nullptr, "no layer class serves QYNET_COEFF2NEURON");
  fix8b_store_mode_layer_info_t info;
  layer->get_fix8b_store_mode_info(node->id, &info);
  // A coefficient stored 4N for a lookup table keeps its layout.
  if (info.info0 != STORE_MODE_4N) arrange_input(node, 0, &CoeffArranger::Coeff2NeuronInputArr);
}

// The dispatchers that only pick inputs.

void CoeffArranger::DeconvArr(GraphNode* node) {
  arrange_input(node, 1, &CoeffArranger::DeconvWeightArr);
  if (node->ins.size() > 2) arrange_input(node, 2, &CoeffArranger::DeconvBiasArr);
}

void CoeffArranger::BiasaddArr(GraphNode* node) {
  arrange_input(node, 1, static_cast<edge_op_t>(&CoeffArranger::BiasaddArr));
}

void CoeffArranger::BNArr(GraphNode* node) {
  arrange_input(node, 1, &CoeffArranger::BNWeightArr);
  arrange_input(node, 2, &CoeffArranger::BNBiasArr);
  if (node->ins.size() > 3) arrange_input(node, 3, &CoeffArranger::BNRshiftArr);
}

void CoeffArranger::PytorchLSTMArr(GraphNode* node) {
  arrange_input(node, 3, &CoeffArranger::PytorchLSTMWeightArr);
  if (node->param.layer_param_u.pytorch_lstm_param.bias != 0) {
    arrange_input(node, 4, &CoeffArranger::PytorchLSTMBiasArr);
  }
}

void CoeffArranger::BroadcastBinArr(GraphNode* node) {
  arrange_input(node, 0, &CoeffArranger::BroadcastBinCoeffArr);
  arrange_input(node, 1, &CoeffArranger::BroadcastBinCoeffArr);
}

void CoeffArranger::EltwiseBinArr(GraphNode* node) {
  arrange_input(node, 0, &CoeffArranger::EltwiseBinCoeffArr);
  arrange_input(node, 1, &CoeffArranger::EltwiseBinCoeffArr);
}

void CoeffArranger::FcArr(GraphNode* node) {
  // The result check models this form from the coefficients as given.
  if (g_fc_keeper != nullptr) g_fc_keeper(node);
  arrange_input(node, 1, &CoeffArranger::FcWeightArr);
  if (node->ins.size() > 2) arrange_input(node, 2, &CoeffArranger::FcBiasArr);
}

void CoeffArranger::Conv3dArr(GraphNode* node) {
  arrange_input(node, 1, &CoeffArranger::Conv3dWeightArr);
}

void CoeffArranger::Deconv3dArr(GraphNode* node) {
  arrange_input(node, 1, &CoeffArranger::Deconv3dWeightArr);
}

void CoeffArranger::BinaryShiftArr(GraphNode* node) {
  if (node->ins.size() <= 1) return;
  arrange_input(node, 0, &CoeffArranger::BinaryShiftCoeffArr);
  arrange_input(node, 1, &CoeffArranger::BinaryShiftCoeffArr);
}

void CoeffArranger::ArithShiftArr(GraphNode* node) {
  if (node->ins.size() != 2) return;
  arrange_input(node, 1, &CoeffArranger::ArithShiftNumArr);
}

void CoeffArranger::StrideCalcArr(GraphNode* node) {
  if (node->ins.size() <= 1) return;
  arrange_input(node, 0, &CoeffArranger::StrideCalcCoeffArr);
  arrange_input(node, 1, &CoeffArranger::StrideCalcCoeffArr);
}

void CoeffArranger::Int32RequantArr(GraphNode* node) {
  if (node->ins.size() != 2 || node->param.layer_param_u.int32_requant_param.mode != 2) return;
  arrange_input(node, 1, &CoeffArranger::Int32RequantCoeffArr);
}

// ---- helpers of the chip arrangers

namespace {

template <typename T>
void lstm_gate_reorder(T* dst, const T* src, const std::vector<int>& rows, int hidden) {
  int64_t pos = 0;
  for (int r : rows) {
    pytorch_lstm_coeff_transfer<T>(dst + pos, src + pos, r, hidden);
    pos += static_cast<int64_t>(r) * 4 * hidden;
  }
}

}  // namespace

void coeff_util::reorder_lstm_gates(GraphEdge* edge, const std::vector<int>& rows, int hidden) {
  QY_ASSERT(edge->param.data_type == DTYPE_FP32 || edge->param.data_type == DTYPE_FP16 ||
                edge->param.data_type == DTYPE_BFP16,
            "data type:%d should be DTYPE_FP32 or DTYPE_FP16", edge->param.data_type);
  int64_t count = 0;
  for (int r : rows) count += static_cast<int64_t>(r) * 4 * hidden;
  const int64_t t = get_type_len(edge->get_data_type());
  const uint8_t* src = host_bytes(edge, count * t);
  std::vector<uint8_t> buf(count * t, 0);
  if (t == 4) {
    lstm_gate_reorder(reinterpret_cast<float*>(buf.data()), reinterpret_cast<const float*>(src),
                      rows, hidden);
  } else {
    lstm_gate_reorder(reinterpret_cast<short*>(buf.data()), reinterpret_cast<const short*>(src),
                      rows, hidden);
  }
  edge->param.host_mem.raw_assign(buf.data(), count, edge->get_data_type());
}

void coeff_util::set_extent(GraphEdge* e, int i, int v) {
  tensor_param& p = e->param;
  if (p.dims <= i) {
    for (int k = std::max(p.dims, 0); k < i; ++k) p.shape[k] = 1;
    p.dims = i + 1;
  }
  p.shape[i] = v;
}

bool coeff_util::caffe_lstm_arrange(GraphEdge* edge) {
  QY_ASSERT(edge->param.data_type == DTYPE_FP32, "data type:%d should be DTYPE_FP32:0",
            edge->param.data_type);
  const int hd = consumer_of(edge)->param.layer_param_u.lstm_param.output_dim;
  const int h8 = static_cast<int>(round_up(hd, 8));
  const int rows = edge->get_nums();
  const float* src = reinterpret_cast<const float*>(host_bytes(edge, 4LL * hd * rows * 4));
  std::vector<float> buf(static_cast<int64_t>(rows) * 4 * h8, 0.f);
  caffe_lstm_coeff_transfer(buf.data(), src, rows, hd, h8);
  set_extent(edge, 3, 4 * h8);
  edge->param.host_mem.raw_assign(buf.data(), static_cast<int64_t>(buf.size()), DTYPE_FP32);
  return true;
}

// ---- the graph pass

void NetGraph::coeff_arrange_optimize() {
  const std::string chip = this->chip().qytpu_name();
  if (!hasCoeffArranger(chip)) {
    QYLOG(4) << "No coefficient arranger for " << chip << ", coefficients keep their layout";
    return;
  }
  getCoeffArranger(chip)->Execute(graph);
}

}  // namespace qycompiler
