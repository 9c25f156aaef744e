#include "layers/index/qycompiler_multimaskedselectlayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/index/qycompiler_maskedselectlayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int64_t count_of(const GraphEdge* t, bool align4 = false) {
  return get_total_count(t->param.shape, t->param.dims, align4);
}

int64_t largest_of(const GraphEdge* t) { return get_max_value(t->param.shape, t->param.dims); }

}  // namespace

// The kernel works in the element size of the widest data input: any
// 4-byte input makes the reference 4 bytes, otherwise 8-bit data in 4N.
void qycompiler_multimaskedselectlayer::get_global_buffer_size(int id,
                                                               intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  const size_t k = outs.size();
  QY_ASSERT(k >= 1 && ins.size() == k + 1,
            "layer_id:%d, %d outputs need as many data inputs and a mask, got %d inputs", id,
            static_cast<int>(k), static_cast<int>(ins.size()));
  DATA_TYPE_T ref = DTYPE_INT8;
  size_t d = 0;
  for (size_t i = 0; i < k; ++i) {
    const DATA_TYPE_T t = ins[i]->get_data_type();
    if (t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32) ref = t;
    if (count_of(ins[i]) > count_of(ins[d])) d = i;
  }
  const int64_t sr = get_type_len(ref);
  bool r4n = ref == DTYPE_INT8 || ref == DTYPE_UINT8;
  const GraphEdge* dt = ins[d];
  const int64_t n = count_of(outs[d]);
  const int64_t lanes_half =
      static_cast<int64_t>(chip().get_npu_num()) * chip().get_lmem_size() / 2;
  const int64_t cap = lanes_half < 4 * n ? lanes_half : 4 * n;
  const GraphEdge* m = ins[k];
  const int64_t sm = get_type_len(m->get_data_type());
  bool m4n = m->param.global_store_mode == STORE_MODE_4N;
  int64_t extra = 0;
  if (!net_graph->get_layer_param(id).layer_param_u.multi_masked_select_param.bcast_from_begin) {
    if (r4n && sr == 1 && dt->param.dims < m->param.dims) {
      extra = count_of(dt);
      r4n = false;
    } else if (m4n && sm == 1 && m->param.dims < dt->param.dims) {
      extra = count_of(m);
      m4n = false;
    }
  }
  const int64_t wd = sr == 4 ? div_or_zero(4 * n, largest_of(m))
                     : !r4n  ? std::max(count_of(dt), div_or_zero(n, largest_of(m)))
                             : std::max(count_of(dt, true), n);
  const int64_t wm = sm == 4 ? div_or_zero(4 * n, largest_of(dt))
                     : !m4n  ? std::max(count_of(m), div_or_zero(n, largest_of(dt)))
                             : std::max(count_of(m, true), n);
  info.size = static_cast<uint64_t>(extra + sr * n + sm * n);
  info.size2 = static_cast<uint64_t>(std::max({cap, wd, wm}));
}

void qycompiler_multimaskedselectlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown local layer process!";
  exit(-1);
}

void qycompiler_multimaskedselectlayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown global layer process!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_multimaskedselectLayer() {
  return std::make_shared<qycompiler_multimaskedselectlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MULTI_MASKED_SELECT,
                          Creator_qycompiler_multimaskedselectLayer);

}  // namespace qycompiler
