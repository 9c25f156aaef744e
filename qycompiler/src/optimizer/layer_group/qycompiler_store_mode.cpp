#include "optimizer/layer_group/qycompiler_store_mode.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coeff_arrange/coeff_arranger.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

namespace {

typedef std::map<int, STORE_MODE_T> tid_map;

// Option sets and preference marks: bit (1 << mode).
constexpr int option_1N = 1 << STORE_MODE_1N;
constexpr int option_4N = 1 << STORE_MODE_4N;

enum {
  FIX8B_SUPPORT_4N_ONLY = 0,
  FIX8B_SUPPORT_BOTH = 1,
  FIX8B_SUPPORT_BOTH_PREFER_1N = 2,
  FIX8B_SUPPORT_BOTH_PREFER_4N = 3,
  FIX8B_SUPPORT_NONE = 4,
};
enum { FIX8B_OUT_INDEPENDENT = 0, FIX8B_OUT_SAME_AS_INPUT = 1, FIX8B_OUT_OPPOSITE_OF_INPUT = 2 };

// Layout of arranged coefficients by element type; other types lie plain.
constexpr std::pair<DATA_TYPE_T, STORE_MODE_T> kCoeffStoreMode[] = {
    {DTYPE_INT8, STORE_MODE_4N},   {DTYPE_UINT8, STORE_MODE_4N},  {DTYPE_INT16, STORE_MODE_2N},
    {DTYPE_UINT16, STORE_MODE_2N}, {DTYPE_FP32, STORE_MODE_1N},   {DTYPE_FP16, STORE_MODE_1N},
    {DTYPE_INT32, STORE_MODE_1N},  {DTYPE_UINT32, STORE_MODE_1N},
};

bool s_is_fix8b(const NetGraph* g, int tid) {
  const DATA_TYPE_T t = g->get_tensor_data_type(tid);
  return t == DTYPE_INT8 || t == DTYPE_UINT8;
}
bool s_is_fix16b(const NetGraph* g, int tid) {
  const DATA_TYPE_T t = g->get_tensor_data_type(tid);
  return t == DTYPE_INT16 || t == DTYPE_UINT16;
}
bool s_is_dynamic(const NetGraph* g, int tid) {
  return is_NEURON_NON_CONST(g->get_tensor_type(tid));
}
bool s_is_fix8b_dynamic(const NetGraph* g, int tid) {
  return s_is_fix8b(g, tid) && s_is_dynamic(g, tid);
}
bool s_is_fix16b_dynamic(const NetGraph* g, int tid) {
  return s_is_fix16b(g, tid) && s_is_dynamic(g, tid);
}

std::vector<int> fix8b_dynamic_only(const NetGraph* g, const std::vector<int>& tids) {
  std::vector<int> r;
  for (int t : tids) {
    if (s_is_fix8b_dynamic(g, t)) r.push_back(t);
  }
  return r;
}
std::vector<int> s_get_fix8b_dynamic_input_tensors(const NetGraph* g, int lid) {
  return fix8b_dynamic_only(g, g->get_layer_input_tensors(lid));
}
std::vector<int> s_get_fix8b_dynamic_output_tensors(const NetGraph* g, int lid) {
  return fix8b_dynamic_only(g, g->get_layer_output_tensors(lid));
}

STORE_MODE_T s_get_store_mode(const tid_map& map, int tid) {
  auto it = map.find(tid);
  QY_ASSERT(it != map.end(), "%s", "");
  return it->second;
}
void s_set_store_mode(tid_map& map, int tid, STORE_MODE_T mode) {
  auto it = map.find(tid);
  QY_ASSERT(it != map.end(), "%s", "");
  it->second = mode;
}

// Writes the modes reached so far and asks for "broken.dot"; the fatal
// stop that follows prints the returned 0.
int s_export_graph_with_inconsistent_store_mode(NetGraph* net_graph, const tid_map& map) {
  for (const auto& kv : map) net_graph->set_tensor_global_store_mode(kv.first, kv.second);
  return net_graph->export_entire_graph("broken.dot", true, {});
}

void s_set_coeff_tensors_store_mode(NetGraph* net_graph) {
  const std::string chip = net_graph->chip().qytpu_name();
  if (!hasCoeffArranger(chip)) {
    QYLOG(2) << "no coefficient arranger for " << chip << ": coefficient store modes kept";
    return;
  }
  std::vector<int> tids;
  for (GraphEdge* e : getCoeffArranger(chip)->GetArragedEdges()) tids.push_back(e->get_id());
  for (int tid : tids) {
    QY_ASSERT((net_graph->get_tensor_source_layer(tid) == -1),
              "[tid=%d] should be constant tensor!", tid);
    STORE_MODE_T mode = STORE_MODE_1N;
    for (const auto& row : kCoeffStoreMode) {
      if (row.first == net_graph->get_tensor_data_type(tid)) mode = row.second;
    }
    net_graph->set_tensor_global_store_mode(tid, mode);
  }
}

fix8b_store_mode_layer_info_t s_fix8b_get_layer_store_mode_info(NetGraph* net_graph, int lid) {
  fix8b_store_mode_layer_info_t info;
  if (lid < 0) {
    QYLOG(3) << "This is Input, which supports output in both 1N/4N mode (prefer 1N).";
    info.info0 = FIX8B_SUPPORT_NONE;
    info.info1 = FIX8B_SUPPORT_BOTH_PREFER_1N;
    info.info2 = FIX8B_OUT_INDEPENDENT;
    return info;
  }
  const layer_type layer_type = net_graph->get_layer_type(lid);
  QY_ASSERT(layer_type != LAYER_UNKNOWN, "lid=%d is LAYER_UNKNOWN!", lid);
  std::shared_ptr<qycompiler_layer> layer = qycompiler_layer::get_qycompiler_layer(layer_type);
  QY_ASSERT(layer != nullptr, "lid=%d has no layer object", lid);
  layer->get_fix8b_store_mode_info(lid, &info);
  return info;
}

bool layer_can_ignore_stmode_set(NetGraph* net_graph, int lid) {
  for (GraphEdge* e : net_graph->get_layer_output_edges(lid)) {
    if (!e->is(QYNET_NEURON_SHAPE)) return false;
  }
  return true;
}

STORE_MODE_T s_fix8b_vote_for_input_store_mode(NetGraph* net_graph, int lid, const tid_map& map) {
  const std::vector<int> in_tids = s_get_fix8b_dynamic_input_tensors(net_graph, lid);
  QY_ASSERT(in_tids.size() > 1, "[layer_id=%d] must have more than 1 fix8b inputs!", lid);
  const STORE_MODE_T first = s_get_store_mode(map, in_tids[0]);
  for (size_t i = 1; i < in_tids.size(); ++i) {
    if (s_get_store_mode(map, in_tids[i]) != first) {
      QYLOG(2) << "layer_id=" << lid
               << ": inputs' store mode is not consistent, we assume 4N at the moment!";
      return STORE_MODE_4N;
    }
  }
  return first;
}

[[noreturn]] void no_fix8b_output(NetGraph* net_graph, const tid_map& map, int lid) {
  const int exported = s_export_graph_with_inconsistent_store_mode(net_graph, map);
  QY_ASSERT(0, "no fix8b output for lid=%d! %d", lid, exported);
  __builtin_unreachable();
}

int s_fix8b_get_layer_current_output_store_mode_options(NetGraph* net_graph, const tid_map& map,
                                                        int lid, int& preference) {
  const fix8b_store_mode_layer_info_t info = s_fix8b_get_layer_store_mode_info(net_graph, lid);
  preference = info.info1 == FIX8B_SUPPORT_BOTH_PREFER_1N   ? option_1N
               : info.info1 == FIX8B_SUPPORT_BOTH_PREFER_4N ? option_4N
                                                            : 0;
  if (info.info2 == FIX8B_OUT_SAME_AS_INPUT || info.info2 == FIX8B_OUT_OPPOSITE_OF_INPUT) {
    const std::vector<int> in_tids = s_get_fix8b_dynamic_input_tensors(net_graph, lid);
    STORE_MODE_T m;
    if (in_tids.empty()) {
      QYLOG(2) << "lid=" << lid
               << " has no dynamic fix8b input, the layer should be optimized out!";
      m = info.info0 == FIX8B_SUPPORT_BOTH_PREFER_1N ? STORE_MODE_1N : STORE_MODE_4N;
    } else if (in_tids.size() == 1) {
      m = s_get_store_mode(map, in_tids[0]);
    } else {
      m = s_fix8b_vote_for_input_store_mode(net_graph, lid, map);
    }
    const bool same = info.info2 == FIX8B_OUT_SAME_AS_INPUT;
    const int out_options = (m == STORE_MODE_1N) == same ? option_1N : option_4N;
    if (info.info1 == FIX8B_SUPPORT_4N_ONLY && out_options != option_4N) {
      const int exported = s_export_graph_with_inconsistent_store_mode(net_graph, map);
      QY_ASSERT(out_options == option_4N,
                "output store mode for lid=%d must be 4N, but it cannot! %d", lid, exported);
    }
    if (info.info1 == FIX8B_SUPPORT_NONE) no_fix8b_output(net_graph, map, lid);
    return out_options;
  }
  switch (info.info1) {
    case FIX8B_SUPPORT_4N_ONLY:
      return option_4N;
    case FIX8B_SUPPORT_BOTH:
    case FIX8B_SUPPORT_BOTH_PREFER_1N:
    case FIX8B_SUPPORT_BOTH_PREFER_4N:
      return option_1N + option_4N;
    case FIX8B_SUPPORT_NONE:
      no_fix8b_output(net_graph, map, lid);
    default:
      return 0;
  }
}

int s_fix8b_get_tid_store_mode_options_as_input(NetGraph* net_graph, int tid, int& preference) {
  preference = 0;
  std::vector<std::pair<int, fix8b_store_mode_layer_info_t>> answers;
  const std::vector<int> dsts = net_graph->get_tensor_dst_layers(tid);
  if (dsts.empty()) {
    QYLOG(3) << "[tid=" << tid
             << "] is a network output (its dst layer is post_processing). it supports both "
                "1N/4N mode (w/o preference).";
    fix8b_store_mode_layer_info_t pseudo;
    pseudo.info0 = FIX8B_SUPPORT_BOTH;
    pseudo.info1 = FIX8B_SUPPORT_NONE;
    pseudo.info2 = FIX8B_OUT_INDEPENDENT;
    answers.emplace_back(-2, pseudo);
  }
  for (int lid : dsts) {
    if (layer_can_ignore_stmode_set(net_graph, lid)) continue;
    answers.emplace_back(lid, s_fix8b_get_layer_store_mode_info(net_graph, lid));
  }
  int options = option_1N + option_4N;
  for (const auto& a : answers) {
    switch (a.second.info0) {
      case FIX8B_SUPPORT_4N_ONLY:
        options &= option_4N;
        break;
      case FIX8B_SUPPORT_BOTH:
        break;
      case FIX8B_SUPPORT_BOTH_PREFER_1N:
        preference |= option_1N;
        break;
      case FIX8B_SUPPORT_BOTH_PREFER_4N:
        preference |= option_4N;
        break;
      default:
        QY_ASSERT(0, "[tid=%d] cannot be a fix8b input for lid=%d!", tid, a.first);
    }
  }
  return options;
}

int s_fix8b_decide_best_tensor_store_mode(NetGraph* net_graph, const tid_map& map, int tid,
                                          STORE_MODE_T* mode, bool* both) {
  QY_ASSERT(s_is_fix8b_dynamic(net_graph, tid), "tensor_id=%d  is either not fix8b or not dynamic!",
            tid);
  int out_pref = 0, in_pref = 0;
  const int out = s_fix8b_get_layer_current_output_store_mode_options(
      net_graph, map, net_graph->get_tensor_source_layer(tid), out_pref);
  const int in = s_fix8b_get_tid_store_mode_options_as_input(net_graph, tid, in_pref);
  *both = false;
  switch (out & in) {
    case 0:
      QYLOG(2) << "[tid=" << tid << "] store_mode conflict betw src_out(src_out_options=" << out
               << ") and dst_ins(dst_in_options=" << in << ")!";
      return 1;
    case option_1N:
      *mode = STORE_MODE_1N;
      return 0;
    case option_4N:
      *mode = STORE_MODE_4N;
      return 0;
    default:
      if (out_pref == option_1N) {
        *mode = STORE_MODE_1N;
      } else if (out_pref == option_4N) {
        *mode = STORE_MODE_4N;
      } else if (in_pref == option_1N) {
        *mode = STORE_MODE_1N;
      } else {
        *mode = STORE_MODE_4N;
      }
      *both = true;
      return 0;
  }
}

int s_fix16b_decide_best_tensor_store_mode(NetGraph* net_graph, int tid, STORE_MODE_T* mode) {
  QY_ASSERT(s_is_fix16b_dynamic(net_graph, tid),
            "tensor_id=%d  is either not fix16b or not dynamic!", tid);
  *mode = STORE_MODE_2N;
  return 0;
}

bool s_fix8b_can_tid_flip_store_mode_recursive(NetGraph* net_graph, const tid_map& map, int tid,
                                               STORE_MODE_T new_mode,
                                               const std::set<int>& support_both,
                                               std::map<int, STORE_MODE_T>& flips) {
  if (support_both.count(tid) != 0) {
    flips.emplace(tid, new_mode);
    return true;
  }
  const int src = net_graph->get_tensor_source_layer(tid);
  if (src < 0) {
    QYLOG(2) << "[tid=" << tid << " can NOT support both store modes!";
    return false;
  }
  for (int x : s_get_fix8b_dynamic_input_tensors(net_graph, src)) {
    const STORE_MODE_T current_store_mode = s_get_store_mode(map, x);
    QY_ASSERT(current_store_mode == STORE_MODE_1N || current_store_mode == STORE_MODE_4N, "%s", "");
    const STORE_MODE_T other = current_store_mode == STORE_MODE_1N ? STORE_MODE_4N : STORE_MODE_1N;
    if (!s_fix8b_can_tid_flip_store_mode_recursive(net_graph, map, x, other, support_both, flips)) {
      QYLOG(2) << "[tid=" << x << " can NOT support both store modes!";
      return false;
    }
  }
  flips.emplace(tid, new_mode);
  return true;
}

bool s_fix8b_resolve_tid_conflict_by_backtrack(NetGraph* net_graph, tid_map& tid_map, int tid,
                                               std::set<int>& support_both) {
  const auto& map = tid_map;
  int pref = 0;
  const int out = s_fix8b_get_layer_current_output_store_mode_options(
      net_graph, map, net_graph->get_tensor_source_layer(tid), pref);
  const STORE_MODE_T target = out == option_1N ? STORE_MODE_4N : STORE_MODE_1N;
  std::map<int, STORE_MODE_T> flips;
  if (!s_fix8b_can_tid_flip_store_mode_recursive(net_graph, map, tid, target, support_both, flips))
    return false;
  for (const auto& f : flips) support_both.erase(f.first);
  for (const auto& f : flips) {
    auto it = tid_map.find(f.first);
    QY_ASSERT(it != tid_map.end(), "[tid=%d] not found in tid_map!", f.first);
    it->second = f.second;
    QYLOG(3) << "[tid=" << f.first << "] store mode has been flipped to "
             << get_tensor_store_mode_short_string(f.second);
  }
  return true;
}

bool s_fix8b_layer_input_or_output_check_and_resolve(NetGraph* net_graph, int lid, bool inputs,
                                                     std::set<int>& support_both,
                                                     tid_map& tid_map) {
  const char* word = inputs ? "inputs" : "outputs";
  const std::vector<int> tids = inputs ? s_get_fix8b_dynamic_input_tensors(net_graph, lid)
                                       : s_get_fix8b_dynamic_output_tensors(net_graph, lid);
  if (tids.size() < 2) return false;
  auto it = tid_map.find(tids[0]);
  QY_ASSERT(it != tid_map.end(), "layer_id=%d: tid=%d not found in tid_map!", lid, tids[0]);
  const STORE_MODE_T m0 = it->second;
  bool differ = false;
  for (size_t i = 1; i < tids.size() && !differ; ++i) {
    it = tid_map.find(tids[i]);
    QY_ASSERT(it != tid_map.end(), "layer_id=%d, tid=%d not found in tid_map!", lid, tids[i]);
    if (it->second != m0) {
      differ = true;
      QYLOG(2) << "[layer_id=" << lid << "] fix8b store_mode conflict: "
               << "tid=" << tids[0] << "(" << get_tensor_store_mode_short_string(m0) << "), "
               << "tid=" << tids[i] << "(" << get_tensor_store_mode_short_string(it->second) << ")";
    }
  }
  if (!differ) return false;

  std::vector<int> fixed;
  for (int t : tids) {
    if (support_both.count(t) == 0) fixed.push_back(t);
  }
  if (fixed.empty()) {
    QYLOG(3) << "[layer_id=" << lid << "] conflict resolved: all fix8b dynamic " << word
             << " support both 1N and 4N, and " << get_tensor_store_mode_short_string(STORE_MODE_4N)
             << " has been chosen as the concensus!";
    for (int t : tids) s_set_store_mode(tid_map, t, STORE_MODE_4N);
    return false;
  }
  const STORE_MODE_T consensus = s_get_store_mode(tid_map, fixed[0]);
  for (size_t i = 1; i < fixed.size(); ++i) {
    const STORE_MODE_T m = s_get_store_mode(tid_map, fixed[i]);
    if (m != consensus) {
      const int exported = s_export_graph_with_inconsistent_store_mode(net_graph, tid_map);
      QY_ASSERT(0,
                "[layer_id=%d]: fatal error: store mode conflict on tid=%d(%s) and tid=%d(%s) "
                "cannot be resolved! %d",
                lid, fixed[0], get_tensor_store_mode_short_string(consensus).c_str(), fixed[i],
                get_tensor_store_mode_short_string(m).c_str(), exported);
    }
  }
  QYLOG(3) << "[layer_id=" << lid << "] conflict resolved: all fix8b dynamic " << word
           << " reached a concensus: " << get_tensor_store_mode_short_string(consensus);
  bool removed = false;
  for (int t : tids) {
    s_set_store_mode(tid_map, t, consensus);
    if (support_both.erase(t) != 0) {
      removed = true;
      QYLOG(2) << "[layer_id=" << lid << "] tid=" << t
               << " has been removed from support_both set for resolving conflicts for all fix8b "
                  "dynamic "
               << word;
    }
  }
  return removed;
}

bool s_fix8b_check_layer_store_mode_consistency(NetGraph* net_graph, int lid,
                                                std::set<int>& support_both, tid_map& map) {
  const bool in =
      s_fix8b_layer_input_or_output_check_and_resolve(net_graph, lid, true, support_both, map);
  const bool out =
      s_fix8b_layer_input_or_output_check_and_resolve(net_graph, lid, false, support_both, map);
  return in || out;
}

}  // namespace

void set_tensor_store_mode(NetGraph* net_graph,
                           std::vector<std::shared_ptr<qycompiler_subnet>> subnets) {
  QY_ASSERT(net_graph->chip().has_store_modes(),
            "tpu_arch=%d should not mess with the store_mode hassle!",
            static_cast<int>(net_graph->chip().get_qytpu_arch()));
  QYLOG(3) << "## Setting coeff tensors' store mode...";
  s_set_coeff_tensors_store_mode(net_graph);
  QYLOG(3) << "## Setting dynamic tensors' store mode begin...";

  std::vector<int> layer_ids;
  for (const auto& subnet : subnets) {
    const std::vector<int> ids = subnet->get_layer_ids();
    layer_ids.insert(layer_ids.end(), ids.begin(), ids.end());
  }

  tid_map map;
  for (int layer_id : layer_ids) {
    QY_ASSERT(net_graph->get_layer_type(layer_id) < LAYER_UNKNOWN,
              "layer_id=%d's layer type is invalid", layer_id);
    std::set<int> tids;
    for (int t : net_graph->get_layer_input_tensors(layer_id)) tids.insert(t);
    for (int t : net_graph->get_layer_output_tensors(layer_id)) tids.insert(t);
    for (int t : tids) {
      if (!s_is_dynamic(net_graph, t)) continue;
      const STORE_MODE_T mode = s_is_fix8b(net_graph, t)    ? STORE_MODE_4N
                                : s_is_fix16b(net_graph, t) ? STORE_MODE_2N
                                                            : STORE_MODE_1N;
      map.emplace(t, mode);
    }
  }

  QYLOG(3) << "## stage 1: decide store mode for each tensor individually...";
  std::set<int> support_both;
  for (auto& kv : map) {
    const int tid = kv.first;
    if (s_is_fix8b(net_graph, tid)) {
      bool both = false;
      if (s_fix8b_decide_best_tensor_store_mode(net_graph, map, tid, &kv.second, &both) == 1) {
        const bool resolved =
            s_fix8b_resolve_tid_conflict_by_backtrack(net_graph, map, tid, support_both);
        if (!resolved) {
          const int exported = s_export_graph_with_inconsistent_store_mode(net_graph, map);
          QY_ASSERT(resolved, "[tid=%d] store mode conflict can NOT be resolved! %d", tid,
                    exported);
        }
      }
      if (both) support_both.insert(tid);
    } else if (s_is_fix16b(net_graph, tid)) {
      s_fix16b_decide_best_tensor_store_mode(net_graph, tid, &kv.second);
    } else {
      kv.second = STORE_MODE_1N;
    }
  }

  QYLOG(3) << "## stage 2: check each layer that its inputs/outputs store_mode are consistent...";
  for (int layer_id : layer_ids)
    s_fix8b_check_layer_store_mode_consistency(net_graph, layer_id, support_both, map);

  QYLOG(3) << "## stage 3: set appropriate store modes to all tensors...";
  for (const auto& kv : map) net_graph->set_tensor_global_store_mode(kv.first, kv.second);
  QYLOG(3) << "## Setting dynamic tensors' store mode done!";
}

}  // namespace qycompiler
