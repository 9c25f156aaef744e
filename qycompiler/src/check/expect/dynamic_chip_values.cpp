// A dynamic run's chip values as its layer hooks compared them, kept whole
// per tensor: the inputs the expectations on the chip's own input read
// there (the run's local slices leave nothing in global memory to read
// back), and the 16-bit results judged on them once every element is in.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"

namespace qycompiler {

namespace {

struct kept_values {
  std::vector<double> values;
  std::vector<uint8_t> raw;  // as the chip stored them, for the rule of the kind
  std::vector<uint8_t> seen;
  int64_t seen_count = 0;
  DATA_TYPE_T dtype = DTYPE_FP32;
  bool judged = false;  // judged whole on the chip's input (or by its rule)
};
std::map<std::pair<const NetGraph*, int>, kept_values> g_kept;

bool in_layer_mode() { return mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0; }

bool judged_on_kept_input(const GraphNode* p) { return expectation_of(p) != nullptr; }

}  // namespace

bool dynamic_judges_on_chip_input(NetGraph* graph, int tensor_id) {
  const GraphEdge* t = graph != nullptr ? graph->get_tensor_by_id(tensor_id) : nullptr;
  if (t == nullptr || !in_layer_mode() || !is_float_type(t->param.data_type) ||
      dynamic_reference(tensor_id) == nullptr || t->get_elem_num() <= 0)
    return false;
  return judged_on_kept_input(producer_of(t));
}

namespace {

// Whether the chip's values of `t` are wanted: a softmax or a kind judged
// on its chip's input reads it, or it is judged so itself.
bool wanted(NetGraph* graph, const GraphEdge* t) {
  for (const GraphNode* l : t->get_dst_layers()) {
    if (l == nullptr) continue;
    if (l->is(QYNET_SOFTMAX)) return true;
    if (in_layer_mode() && judged_on_kept_input(l)) return true;
  }
  return dynamic_judges_on_chip_input(graph, t->get_id());
}

}  // namespace

void dynamic_keep_chip_rows(NetGraph* graph, int tensor_id, int64_t first, const void* got,
                            int64_t n, DATA_TYPE_T dtype, int64_t all) {
  if (graph == nullptr || got == nullptr || n <= 0 || first < 0 || all <= 0 || first + n > all ||
      !is_float_type(dtype))
    return;
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || !wanted(graph, t)) return;
  kept_values& k = g_kept[{graph, tensor_id}];
  if (static_cast<int64_t>(k.values.size()) != all || k.dtype != dtype) {
    k = kept_values{};
    k.dtype = dtype;
    k.values.assign(static_cast<size_t>(all), 0.0);
    k.raw.assign(static_cast<size_t>(all * elem_size(dtype)), 0);
    k.seen.assign(static_cast<size_t>(all), 0);
  }
  const int b = elem_size(dtype);
  std::memcpy(&k.raw[static_cast<size_t>(first * b)], got, static_cast<size_t>(n * b));
  for (int64_t i = 0; i < n; ++i) {
    const size_t w = static_cast<size_t>(first + i);
    k.values[w] = element_at(got, dtype, i);
    if (k.seen[w] == 0) ++k.seen_count;
    k.seen[w] = 1;
  }
  // An unnamed 16-bit result (the logits of a 16-bit FC before their
  // widening): its expectation on the chip's input is kept for the layer
  // reading it, as a static check keeps it.
  if (k.seen_count == all && !k.judged && dynamic_reference(tensor_id) == nullptr) {
    k.judged = true;
    keep_unreferenced_narrow(graph, tensor_id, true);
  }
}

namespace {

// A channel concatenation whose inputs the kernels wrote straight into its
// block has no hook of its own: its chip values are its inputs' kept ones
// side by side (null where one is not kept whole).
const kept_values* concatenated_chip_values(const NetGraph* graph, int tensor_id,
                                            DATA_TYPE_T dtype) {
  const GraphEdge* t = graph != nullptr ? graph->get_tensor_by_id(tensor_id) : nullptr;
  const GraphNode* c = t != nullptr ? producer_of(t) : nullptr;
  if (c == nullptr || !c->is_c_axis_concat() || c->ins.empty() || t->param.dims != 4 ||
      t->param.data_type != dtype)
    return nullptr;
  const int64_t N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  int64_t channels = 0;
  std::vector<const kept_values*> parts;
  for (const GraphEdge* e : c->ins) {
    auto it = g_kept.find({graph, e->get_id()});
    if (it == g_kept.end() || e->param.dims != 4 || e->param.data_type != dtype ||
        e->param.shape[0] != N ||
        static_cast<int64_t>(e->param.shape[2]) * e->param.shape[3] != plane ||
        it->second.seen_count != N * e->param.shape[1] * plane ||
        static_cast<int64_t>(it->second.values.size()) != it->second.seen_count)
      return nullptr;
    parts.push_back(&it->second);
    channels += e->param.shape[1];
  }
  if (channels != t->param.shape[1]) return nullptr;
  const int b = elem_size(dtype);
  kept_values k;
  k.dtype = dtype;
  k.values.resize(static_cast<size_t>(N * channels * plane));
  k.raw.resize(k.values.size() * b);
  k.seen.assign(k.values.size(), 1);
  k.seen_count = static_cast<int64_t>(k.values.size());
  k.judged = true;  // the inputs were judged; this is their copy
  int64_t c0 = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const int64_t ci = c->ins[i]->param.shape[1], run = ci * plane;
    for (int64_t n = 0; n < N; ++n) {
      const int64_t to = (n * channels + c0) * plane;
      std::copy_n(parts[i]->values.begin() + n * run, run, k.values.begin() + to);
      std::copy_n(parts[i]->raw.begin() + n * run * b, run * b, k.raw.begin() + to * b);
    }
    c0 += ci;
  }
  return &(g_kept[{graph, tensor_id}] = std::move(k));
}

}  // namespace

const std::vector<double>* dynamic_chip_values(const NetGraph* graph, int tensor_id,
                                               DATA_TYPE_T dtype, int64_t count) {
  auto it = g_kept.find({graph, tensor_id});
  if (it == g_kept.end()) {
    const kept_values* joined = concatenated_chip_values(graph, tensor_id, dtype);
    return joined != nullptr && static_cast<int64_t>(joined->values.size()) == count
               ? &joined->values
               : nullptr;
  }
  const kept_values& k = it->second;
  if (k.dtype != dtype || k.seen_count != count || static_cast<int64_t>(k.values.size()) != count)
    return nullptr;
  return &k.values;
}

int64_t dynamic_chip_count(const NetGraph* graph, int tensor_id) {
  auto it = g_kept.find({graph, tensor_id});
  if (it == g_kept.end() || it->second.seen_count != static_cast<int64_t>(it->second.values.size()))
    return -1;
  return it->second.seen_count;
}

int dynamic_judge_kept(NetGraph* graph, int tensor_id) {
  auto it = g_kept.find({graph, tensor_id});
  if (it == g_kept.end() || !dynamic_judges_on_chip_input(graph, tensor_id)) return -1;
  kept_values& k = it->second;
  if (k.judged || k.seen_count != static_cast<int64_t>(k.values.size())) return 0;
  k.judged = true;
  return dynamic_narrow_result_cmp(graph, tensor_id, k.values, k.raw, k.dtype, k.seen) ? 0 : 1;
}

int dynamic_judge_pending(NetGraph* graph) {
  for (auto& kv : g_kept) {
    kept_values& k = kv.second;
    if (kv.first.first != graph || k.judged || k.seen_count == 0 ||
        !dynamic_judges_on_chip_input(graph, kv.first.second))
      continue;
    k.judged = true;
    if (!dynamic_narrow_result_cmp(graph, kv.first.second, k.values, k.raw, k.dtype, k.seen))
      return kv.first.second;
  }
  return -1;
}

bool dynamic_judge_output(NetGraph* graph, int tensor_id, const void* got, int64_t count,
                          DATA_TYPE_T dtype) {
  std::vector<double> values(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (int64_t i = 0; i < count; ++i) values[i] = element_at(got, dtype, i);
  const uint8_t* raw = static_cast<const uint8_t*>(got);
  const std::vector<uint8_t> bytes(raw, raw + values.size() * elem_size(dtype));
  return dynamic_narrow_result_cmp(graph, tensor_id, values, bytes, dtype,
                                   std::vector<uint8_t>(values.size(), 1));
}

void forget_dynamic_chip_inputs() { g_kept.clear(); }

}  // namespace qycompiler
