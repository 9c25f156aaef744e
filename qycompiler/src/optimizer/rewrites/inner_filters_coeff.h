// Coefficient helpers shared by the rules that fold one layer's work into
// the weights, bias or statistics of another.
#ifndef QYCOMPILER_OPTIMIZER_INNER_FILTERS_COEFF_H_
#define QYCOMPILER_OPTIMIZER_INNER_FILTERS_COEFF_H_

#include <cstdint>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The FP32 host values of t, which must hold at least n of them: folding
// writes through this pointer, so a short or missing buffer ends the
// process instead of overrunning it.
inline float* fold_values(const GraphEdge* t, int64_t n) {
  const HostMem& m = t->param.host_mem;
  QY_ASSERT(m.float_data() != nullptr && static_cast<int64_t>(m.mem_size() / 4) >= n,
            "tensor %s holds %d float values, %d are folded\n", t->name.c_str(),
            static_cast<int>(m.mem_size() / 4), static_cast<int>(n));
  return m.float_data();
}

// A coefficient about to be rewritten in place belongs to `layer` alone:
// a tensor other layers read too is cloned for it first.
inline GraphEdge* own_coeff(Graph* graph, GraphEdge* t, GraphNode* layer) {
  if (t->outs.size() <= 1) return t;
  return graph->clone_coeff_to_layer(t, layer);
}

// Every input after the first is a constant that merge_layer_to_pre can
// take over: no producer, or a coefficient-holding layer.
inline bool extra_inputs_are_coeffs(const GraphNode* layer) {
  for (size_t i = 1; i < layer->ins.size(); ++i) {
    const GraphEdge* t = layer->ins[i];
    if (!t->is_const()) return false;
    if (t->in != nullptr && !t->in->is(QYNET_COEFF_LAYER)) return false;
  }
  return true;
}

// Drops a tensor a layer no longer reads once nothing else needs it.
inline void release_if_unused(Graph* graph, GraphEdge* t) {
  if (t->outs.empty() && t->in == nullptr) graph->release_edge(t);
}

// Removes every constant input after the first; a constant nothing else
// reads is released, together with a producer left without readers.
inline void drop_const_inputs(Graph* graph, GraphNode* layer) {
  for (size_t i = layer->ins.size(); i-- > 1;) {
    if (!layer->ins[i]->is_const()) continue;
    GraphEdge* c = layer->remove_input(static_cast<int>(i));
    if (!c->outs.empty()) continue;
    GraphNode* p = c->in;
    if (p == nullptr) {
      graph->release_edge(c);
      continue;
    }
    bool unread = true;
    for (const GraphEdge* o : p->outs) unread = unread && o->outs.empty();
    if (unread) graph->delete_layer_with_inout(p);
  }
}

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_INNER_FILTERS_COEFF_H_
