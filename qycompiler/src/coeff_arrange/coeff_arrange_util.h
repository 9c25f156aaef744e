// Helpers shared by the chip arrangers: the governing layer of a
// coefficient, checked access to its host bytes, shapes and the channel
// counts of convolution-like layers.
#ifndef QYCOMPILER_COEFF_ARRANGE_UTIL_H_
#define QYCOMPILER_COEFF_ARRANGE_UTIL_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "coeff_arrange/coeff_arranger.h"
#include "conv_predicates.h"
#include "graph/layer_label.h"
#include "qycompiler_log.h"

namespace qycompiler {
namespace coeff_util {

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t round_up(int64_t a, int64_t m) { return ceil_div(a, m) * m; }

inline bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
inline bool is_16bit_int(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

// The layer whose parameters govern a coefficient's layout.
inline GraphNode* consumer_of(const GraphEdge* e) {
  QY_ASSERT(!e->outs.empty(), "coefficient %s has no consumer", e->name.c_str());
  return e->outs[0];
}

// The host bytes of e; it must hold at least `need` of them.
inline uint8_t* host_bytes(GraphEdge* e, int64_t need) {
  const uint64_t have = e->param.host_mem.mem_size();
  QY_ASSERT(need >= 0 && have >= static_cast<uint64_t>(need),
            "coefficient %s holds %llu bytes, %lld are needed", e->name.c_str(),
            static_cast<unsigned long long>(have), static_cast<long long>(need));
  return static_cast<uint8_t*>(e->param.host_mem.raw_data());
}

// Every write into an arranged copy is checked against the copy's size: a
// packing rule that disagrees with the buffer it sized stops the compile
// naming the coefficient and its layer, instead of corrupting the heap.
inline void put(std::vector<uint8_t>& buf, int64_t at, const void* src, int64_t n,
                const GraphEdge* e) {
  const int64_t size = static_cast<int64_t>(buf.size());
  if (at >= 0 && n >= 0 && n <= size && at <= size - n) {
    std::memcpy(buf.data() + at, src, static_cast<size_t>(n));
    return;
  }
  const std::string layer =
      e->outs.empty() ? std::string("no layer") : layer_label(nullptr, e->outs[0]);
  QY_ASSERT(false,
            "coefficient %s of %s: its arrangement writes bytes %lld to %lld of a %lld-byte buffer",
            e->name.c_str(), layer.c_str(), static_cast<long long>(at),
            static_cast<long long>(at + n - 1), static_cast<long long>(size));
}

inline void set_shape(GraphEdge* e, std::initializer_list<int> shape) {
  std::vector<int> s(shape);
  e->set_shape(s.data(), static_cast<int>(s.size()));
}

// Input and output channels of a convolution or deconvolution layer.
struct ConvShape {
  int ic;
  int oc;
  int groups;
  int ic_pg;
  bool depthwise;
};

inline ConvShape conv_shape(const GraphNode* layer, int groups) {
  QY_ASSERT(!layer->ins.empty() && !layer->outs.empty(), "layer_id=%d has no input or output",
            layer->id);
  ConvShape s;
  s.ic = layer->ins[0]->get_channels();
  s.oc = layer->outs[0]->get_channels();
  s.groups = groups;
  QY_ASSERT(groups > 0, "layer_id=%d: groups=%d", layer->id, groups);
  s.ic_pg = s.ic / groups;
  s.depthwise = is_depthwise(groups, s.ic, s.oc);
  return s;
}

// Directions, layers, input size and hidden size of the PyTorch LSTM that
// reads `e`.
struct LstmDims {
  int dirs, layers, input, hidden;
};

inline LstmDims lstm_dims(const GraphEdge* e) {
  const GraphNode* lstm = consumer_of(e);
  const pytorch_lstm_layer_param& p = lstm->param.layer_param_u.pytorch_lstm_param;
  QY_ASSERT(lstm->ins.size() > 2 && p.num_layers > 0, "LSTM layer_id=%d: %d layers, %d inputs",
            lstm->id, p.num_layers, static_cast<int>(lstm->ins.size()));
  return {p.bidirection ? 2 : 1, p.num_layers, lstm->ins[0]->get_height(),
          lstm->ins[2]->get_height()};
}

// Rows of the gate blocks of a PyTorch LSTM weight: per layer and direction
// the input block, then the recurrent block.
inline std::vector<int> lstm_weight_rows(const LstmDims& d) {
  std::vector<int> rows;
  for (int k = 0; k < d.layers * d.dirs; ++k) {
    rows.push_back(k < d.dirs ? d.input : d.dirs * d.hidden);
    rows.push_back(d.hidden);
  }
  return rows;
}

// Rewrites e's host data gate block by gate block (input, forget, cell,
// output become input, forget, output, cell); 4- or 2-byte floats.
void reorder_lstm_gates(GraphEdge* edge, const std::vector<int>& rows, int hidden);

// Caffe LSTM coefficient (FP32 only, fatal otherwise) of the consumer's
// output_dim to rows of runs of 32 (four gates of 8 units), units padded to
// a multiple of 8; shape[3] becomes the padded row. True.
bool caffe_lstm_arrange(GraphEdge* edge);

// Sets extent i, growing the shape with 1s when it has fewer dimensions.
void set_extent(GraphEdge* e, int i, int v);

}  // namespace coeff_util
}  // namespace qycompiler

#endif  // QYCOMPILER_COEFF_ARRANGE_UTIL_H_
