// Removes compile-time shape computation from a static network: marks the
// tensors whose value is known at compile time, deletes the layers that only
// compute such shapes, folds constant shape inputs into layer attributes and
// gives producer-less shape tensors a SHAPE_CONST producer.
#ifndef QYCOMPILER_CONST_OPS_RESOLVER_H_
#define QYCOMPILER_CONST_OPS_RESOLVER_H_

#include <cstdint>
#include <set>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class ConstantOpsResolver {
 public:
  explicit ConstantOpsResolver(Graph* graph) : graph(graph) {}

  void Run();
  void SearchFixedShapeEdge();
  bool GetFixedShapeEdge(GraphNode* node);
  bool IsFixedShape(GraphEdge* edge) const;
  void ResolvePass();
  bool CleanFixedShapeOps(GraphNode* node);
  bool ResolveOpsAttributes(GraphNode* node);
  // Detaches the fixed attribute inputs from position `first` on; a layer
  // left without inputs is deleted.
  void EraseConstEdges(GraphNode* node, size_t first = 1);
  void InsertShapeConst();

  bool ResolvePadAttributes(GraphNode* node);
  bool ResolveStrideSliceAttributes(GraphNode* node);
  bool ResolveInterpAttributes(GraphNode* node);
  bool ResolveTileAttributes(GraphNode* node);
  bool ResolveSpace2BatchAttributes(GraphNode* node);
  bool ResolveBatch2SpaceAttributes(GraphNode* node);
  bool ResolveTransposeAttributes(GraphNode* node);
  bool ResolveExpandAttributes(GraphNode* node);
  bool ResolveRefPadAttributes(GraphNode* node);
  bool ResolveRefCropAttributes(GraphNode* node);
  bool ResolveTopKAttributes(GraphNode* node);
  bool ResolveSliceAttributes(GraphNode* node);
  bool ResolveConstantFillAttributes(GraphNode* node);
  bool ResolveShapeAssignAttributes(GraphNode* node);

  const std::set<int>& fixed_set() const { return fixed; }

 private:
  // A constant input is usable when it is fixed and holds values.
  bool is_ready(GraphEdge* edge) const;
  bool resolve_pad_like(GraphNode* node, bool ref_pad);

  Graph* graph;
  std::set<int> fixed;
  std::set<GraphEdge*, IdCompare<GraphEdge>> pending;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CONST_OPS_RESOLVER_H_
