// Where a movement layer's output elements come from in its input.
#ifndef QYCOMPILER_GRAPH_MOVED_SOURCE_H
#define QYCOMPILER_GRAPH_MOVED_SOURCE_H

#include <cstdint>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class NetGraph;

// Kinds whose output holds their input's elements in the same dense order
// (reshape, squeeze, unsqueeze, flatten).
bool keeps_dense_order(const GraphNode* layer);
// Where a movement's output element comes from in its input: a transpose
// by its order, a kind of keeps_dense_order in place. `ok` false for other
// layers, or shapes that do not fit the order.
struct moved_source {
  bool ok = false;
  int D = 0;  // 0: in place
  int od[8] = {};
  int64_t from[8] = {};
  int64_t operator()(int64_t i) const {
    int64_t w = 0;
    if (D == 0) return i;
    for (int a = D - 1; a >= 0; --a) w += (i % od[a]) * from[a], i /= od[a];
    return w;
  }
};
moved_source moved_source_of(NetGraph* graph, const GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_MOVED_SOURCE_H
