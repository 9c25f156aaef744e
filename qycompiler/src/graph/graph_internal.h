// Helpers shared by the graph's own units.
#ifndef QYCOMPILER_GRAPH_INTERNAL_H_
#define QYCOMPILER_GRAPH_INTERNAL_H_

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_defs.h"

namespace qycompiler {

// Removes every occurrence of x from a producer/consumer link list.
template <typename T>
void erase_all(std::vector<T*>& v, const T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

template <typename T>
bool contains(const std::vector<T*>& v, const T* x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The distinct entries of a link list, ascending id: a layer may read one
// tensor more than once.
template <typename T>
std::vector<T*> distinct(const std::vector<T*>& v) {
  std::set<T*, IdCompare<T>> s(v.begin(), v.end());
  return std::vector<T*>(s.begin(), s.end());
}

// Hands `join` each region of two layers or more that `connect` (a walk
// from a layer that fills a region's layers and tensors) finds, once; the
// layers are listed again after each join, which edits the graph.
template <typename Connect, typename Join>
void join_connected_regions(const Graph* graph, Connect connect, Join join) {
  std::set<int> visited;
  bool again = true;
  while (again) {
    again = false;
    for (GraphNode* layer : graph->all_layers()) {
      if (visited.count(layer->id)) continue;
      LayerSet region;
      TensorSet tensors;
      connect(layer, region, tensors);
      if (region.size() > 1) {
        for (GraphNode* l : region) visited.insert(l->id);
        join(region, tensors);
        again = true;
        break;
      }
      visited.insert(layer->id);
    }
  }
}

// Writes one dense buffer of `avail` elements as a tensor file (text or
// binary); a shape that asks for more elements than the buffer holds is
// refused with a warning, never overrun.
void write_tensor_file(const std::string& path, const void* data, int64_t avail, DATA_TYPE_T dtype,
                       const int* shape, int dims, bool binary);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_INTERNAL_H_
