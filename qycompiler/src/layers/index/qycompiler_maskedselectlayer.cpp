#include "layers/index/qycompiler_maskedselectlayer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

int64_t get_max_value(const int* shape, int dims) {
  int64_t m = 0;
  for (int i = 0; i < dims; ++i) m = std::max<int64_t>(m, shape[i]);
  return m;
}

int64_t get_total_count(const int* shape, int dims, bool align4) {
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) {
    n *= (i == 0 && align4) ? (static_cast<int64_t>(shape[0]) + 3) / 4 * 4 : shape[i];
  }
  return n;
}

bool qycompiler_maskedselectlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d, a masked select needs data and mask", id,
            static_cast<int>(ins.size()));
  for (GraphEdge*& in : ins) in = net_graph->insert_host2device_layer_for_input(in, id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(ins[0]->get_type());
  out->set_data_type(ins[0]->get_data_type());
  // The kept elements are one axis, as the run writes them; its bound is the
  // count of data and mask broadcast together (a wider mask keeps more than
  // the data holds). The data's own shape would give later layers its rank.
  const bool from_begin =
      net_graph->get_layer_param(id).layer_param_u.masked_select_param.bcast_from_begin != 0;
  const int da = ins[0]->param.dims, dm = ins[1]->param.dims;
  const int d = std::max(da, dm);
  int64_t bound = 1;
  for (int k = 0; k < d; ++k) {
    const int ka = from_begin ? k : k - (d - da), km = from_begin ? k : k - (d - dm);
    const int64_t ea = ka >= 0 && ka < da ? ins[0]->param.shape[ka] : 1;
    const int64_t em = km >= 0 && km < dm ? ins[1]->param.shape[km] : 1;
    bound *= ea == 0 || em == 0 ? 0 : std::max(ea, em);
  }
  QY_ASSERT(bound <= INT32_MAX, "layer_id:%d, a masked select of %lld elements", id,
            static_cast<long long>(bound));
  const int shape[1] = {static_cast<int>(bound)};
  out->set_shape(shape, 1);
  return true;
}

void qycompiler_maskedselectlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const GraphEdge* a = ins.at(0);
  const GraphEdge* m = ins.at(1);
  const int64_t n = net_graph->get_layer_output_edges(id).at(0)->param.shape[0];
  const int64_t lanes_half =
      static_cast<int64_t>(chip().get_npu_num()) * chip().get_lmem_size() / 2;
  const int64_t cap = lanes_half < 4 * n ? lanes_half : 4 * n;
  const int64_t sa = get_type_len(a->get_data_type());
  const int64_t sm = get_type_len(m->get_data_type());
  bool a4n = a->param.global_store_mode == STORE_MODE_4N;
  bool m4n = m->param.global_store_mode == STORE_MODE_4N;
  const int da = a->param.dims, dm = m->param.dims;
  const int* sha = a->param.shape;
  const int* shm = m->param.shape;
  int64_t extra = 0;
  if (!net_graph->get_layer_param(id).layer_param_u.masked_select_param.bcast_from_begin) {
    if (a4n && sa == 1 && da < dm) {
      extra = get_total_count(sha, da, false);
      a4n = false;
    } else if (m4n && sm == 1 && dm < da) {
      extra = get_total_count(shm, dm, false);
      m4n = false;
    }
  }
  const int64_t wa =
      sa == 4 ? div_or_zero(4 * n, get_max_value(shm, dm))
      : !a4n  ? std::max(get_total_count(sha, da, false), div_or_zero(n, get_max_value(shm, dm)))
              : std::max(get_total_count(sha, da, true), n);
  const int64_t wm =
      sm == 4 ? div_or_zero(4 * n, get_max_value(sha, da))
      : !m4n  ? std::max(get_total_count(shm, dm, false), div_or_zero(n, get_max_value(sha, da)))
              : std::max(get_total_count(shm, dm, true), n);
  if (chip().masked_select_one_buffer()) {
    info.size = static_cast<uint64_t>(sa * n + sm * n + std::max(wa, wm));
    return;
  }
  info.size = static_cast<uint64_t>(extra + sa * n + sm * n);
  info.size2 = static_cast<uint64_t>(std::max({cap, wa, wm}));
}

void qycompiler_maskedselectlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown local layer process!";
  exit(-1);
}

void qycompiler_maskedselectlayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown global layer process!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_maskedselectLayer() {
  return std::make_shared<qycompiler_maskedselectlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MASKED_SELECT, Creator_qycompiler_maskedselectLayer);

}  // namespace qycompiler
