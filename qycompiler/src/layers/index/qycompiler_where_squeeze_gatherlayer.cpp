#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int64_t get_max_value(const int* values, int count) {
  int64_t m = 0;
  for (int i = 0; i < count; ++i) m = i == 0 ? values[i] : std::max<int64_t>(m, values[i]);
  return m;
}

// The product of the values, the first rounded up to a multiple of 4 when
// align4 is set (a batch stored 4N).
int64_t get_total_count(const int* values, int count, bool align4) {
  int64_t total = 1;
  for (int i = 0; i < count; ++i) {
    int64_t v = values[i];
    if (i == 0 && align4) v = (v + 3) / 4 * 4;
    total *= v;
  }
  return total;
}

// A division by an extent of 0 (an empty tensor) sizes nothing.
int64_t div_or_zero(int64_t a, int64_t b) { return b != 0 ? a / b : 0; }

bool is_byte_type(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

}  // namespace

// Data part and mask part of the kernel's work area (size), and the larger
// of their staging areas and a local-memory-bound cap (size2). All sizes in
// 64 bits, the width of the request.
void qycompiler_where_squeeze_gatherlayer::get_global_buffer_size(int id,
                                                                  intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  const int outputs = static_cast<int>(outs.size());
  QY_ASSERT(outputs > 0 && static_cast<int>(ins.size()) > outputs,
            "layer_id:%d, %d inputs for %d outputs: one data input per output and a mask are "
            "needed",
            id, static_cast<int>(ins.size()), outputs);
  DATA_TYPE_T d = DTYPE_INT8;
  for (int i = 0; i < outputs; ++i) {
    const DATA_TYPE_T t = ins[i]->get_data_type();
    if (t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32) d = t;
  }
  int b = 0;
  int64_t largest = 0;
  for (int i = 0; i < outputs; ++i) {
    const int64_t c = get_total_count(ins[i]->param.shape, ins[i]->param.dims, false);
    if (c > largest) {
      largest = c;
      b = i;
    }
  }
  const tensor_param& data = ins[b]->param;
  const int64_t D = get_total_count(data.shape, data.dims, false);
  const int64_t D4 = get_total_count(data.shape, data.dims, true);
  const int64_t Dmax = get_max_value(data.shape, data.dims);
  const int Ddims = data.dims;
  const int64_t Dlen = get_type_len(d);
  int Dmode = is_byte_type(d) ? STORE_MODE_4N : STORE_MODE_1N;
  const int64_t Ocount = get_total_count(outs[b]->param.shape, outs[b]->param.dims, false);

  const GraphEdge* mask = ins[outputs];
  const int Mdims = mask->param.dims;
  const int64_t Mlen = get_type_len(mask->get_data_type());
  int Mmode = net_graph->get_tensor_global_store_mode(mask->get_id());
  const int64_t M = get_total_count(mask->param.shape, Mdims, false);
  const int64_t M4 = get_total_count(mask->param.shape, Mdims, true);
  const int64_t Mmax = get_max_value(mask->param.shape, Mdims);

  const int64_t cap =
      std::min<int64_t>(int64_t{chip().get_npu_num()} * chip().get_lmem_size() / 2, Ocount * 4);
  int64_t extra = 0;
  // The flag is a byte in the layer's record.
  const bool bcast_from_begin =
      (net_graph->get_layer_param(id).layer_param_u.where_squeeze_gather_param.bcast_from_begin &
       0xff) != 0;
  // The operand of fewer dims that is stored 4N is first copied to 1N.
  if (!bcast_from_begin) {
    if (Dmode == STORE_MODE_4N && Dlen == 1 && Ddims < Mdims) {
      extra = D;
      Dmode = STORE_MODE_1N;
    } else if (Mmode == STORE_MODE_4N && Mlen == 1 && Mdims < Ddims) {
      extra = M;
      Mmode = STORE_MODE_1N;
    }
  }
  const int64_t A = Dlen * Ocount;
  const int64_t Abuf = Dlen == 4                ? div_or_zero(Ocount * Dlen, Mmax)
                       : Dmode == STORE_MODE_1N ? std::max(div_or_zero(Ocount, Mmax), D)
                                                : std::max(Ocount, D4);
  const int64_t B = Mlen * Ocount;
  const int64_t Bbuf = Mlen == 4                ? div_or_zero(Ocount * Mlen, Dmax)
                       : Mmode == STORE_MODE_1N ? std::max(div_or_zero(Ocount, Dmax), M)
                                                : std::max(Ocount, M4);
  info.size = static_cast<uint64_t>(extra + A + B);
  info.size2 = static_cast<uint64_t>(std::max({Abuf, Bbuf, cap}));
}

void qycompiler_where_squeeze_gatherlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown local layer process!", layer_id);
}

void qycompiler_where_squeeze_gatherlayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown global layer process!", layer_id);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_where_squeeze_gatherLayer() {
  return std::make_shared<qycompiler_where_squeeze_gatherlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_WHERE_SQUEEZE_GATHER,
                          Creator_qycompiler_where_squeeze_gatherLayer);

}  // namespace qycompiler
