// Moving a layer that only rearranges its input (a transpose, a squeeze)
// down the graph: the layers that read it are re-expressed on its input,
// reorder layers of the same family met on the way are merged, and copies of
// it are put back in front of everything outside the rewritten region.
#ifndef QYCOMPILER_OPTIMIZER_REORDER_HELPER_H_
#define QYCOMPILER_OPTIMIZER_REORDER_HELPER_H_

#include <map>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class ReorderHelper {
 public:
  explicit ReorderHelper(Graph* graph) : graph(graph) {}
  virtual ~ReorderHelper() = default;
  ReorderHelper(const ReorderHelper&) = delete;
  ReorderHelper& operator=(const ReorderHelper&) = delete;

  // One complete run with `layer` as the base layer; true when the graph
  // changed.
  bool simplify(GraphNode* layer);

  void take(GraphNode* layer);
  void clear();
  bool changed() const { return has_changed; }

  // Producers of the layer's non-constant inputs, by id.
  LayerSet all_pre_layers(GraphNode* layer) const;
  static void all_next_layers(GraphNode* layer, LayerSet& next);
  static bool is_same_layer(const GraphNode* a, const GraphNode* b);

  // 0 nothing done, 1 converted, 2 merged and the reorder layer removed,
  // 3 merged and the reorder layer kept.
  int simplify_with(GraphNode* layer);
  // Makes `layer` (may be null) read `tensor` in the input layout.
  void convert_input(GraphEdge* tensor, GraphNode* layer);
  // Closes the region after the walk.
  void put();

 protected:
  virtual bool can_simplify(GraphNode* layer) = 0;
  virtual bool try_to_merge_with(GraphNode* layer) = 0;
  virtual void convert_normal_tensor(GraphEdge* tensor) = 0;
  virtual void convert_shape_tensor(GraphEdge* tensor, GraphNode* layer) = 0;
  virtual bool convert_layer(GraphNode* layer) = 0;
  // False when removing the merged layer would lose a net output: the graph
  // refuses it, or the output would end on a net input.
  bool removal_keeps_outputs(const GraphNode* layer) const;

  Graph* graph;
  GraphNode* base_layer = nullptr;
  TensorSet converted_tensors;
  LayerSet converted_layers;
  // Readers of a merged reorder layer's input that the merge has settled; a
  // null entry: the merged layer was removed and its output was a net output.
  std::map<GraphEdge*, LayerSet, IdCompare<GraphEdge>> merged_consumers;
  LayerSet taken_layers;
  bool has_changed = false;
};

class TransposeHelper : public ReorderHelper {
 public:
  explicit TransposeHelper(Graph* graph) : ReorderHelper(graph) {}
  ~TransposeHelper() override = default;

 protected:
  bool can_simplify(GraphNode* layer) override;
  bool try_to_merge_with(GraphNode* layer) override;
  void convert_normal_tensor(GraphEdge* tensor) override;
  void convert_shape_tensor(GraphEdge* tensor, GraphNode* layer) override;
  bool convert_layer(GraphNode* layer) override;

 private:
  int base_axis(int a) const;
  bool convert_pad(GraphNode* layer);
  bool moved_reduction_keeps_kernel(const GraphNode* layer, const reduce_full_layer_param& r,
                                    const int* moved, int n) const;

  int inverse_order[8] = {0};
  int order_len = 0;
};

class SqueezeHelper : public ReorderHelper {
 public:
  explicit SqueezeHelper(Graph* graph) : ReorderHelper(graph) {}
  ~SqueezeHelper() override = default;

 protected:
  bool can_simplify(GraphNode* layer) override;
  bool try_to_merge_with(GraphNode* layer) override;
  void convert_normal_tensor(GraphEdge* tensor) override;
  void convert_shape_tensor(GraphEdge* tensor, GraphNode* layer) override;
  bool convert_layer(GraphNode* layer) override;

 private:
  int full_axis(int a) const;
  bool convert_pad(GraphNode* layer);
  bool fix_broadcast_ranks(GraphNode* layer);

  std::vector<int> shape_indice;
  int out_dims = 0;
  int in_dims = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_REORDER_HELPER_H_
