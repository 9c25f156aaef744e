// Folding of element-wise chains on 8-bit data into one 256-entry table
// lookup. An 8-bit tensor takes only 256 values, so the whole chain is known
// once those 256 results are computed on the host.
#ifndef QYCOMPILER_LUT_RESOLVER_H_
#define QYCOMPILER_LUT_RESOLVER_H_

#include <functional>
#include <map>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class LutOpResolverPass {
 public:
  // With apply false the function only answers whether the layer can be
  // absorbed; with apply true it transforms the values in place and answers
  // whether it did.
  using merge_func_t =
      std::function<bool(GraphNode* layer, float* values, std::vector<int>& shape, bool apply)>;

  explicit LutOpResolverPass(Graph* graph);
  ~LutOpResolverPass();
  LutOpResolverPass(const LutOpResolverPass&) = delete;
  LutOpResolverPass& operator=(const LutOpResolverPass&) = delete;

  // True when at least one layer was absorbed.
  bool Run(GraphNode* lut);
  // The LUT at which forward folding starts: `lut`, or a new identity LUT put
  // in front of a mergeable layer whose inputs are all 8-bit.
  GraphNode* SearchBackward(GraphNode* lut);
  bool InferenceForward(GraphNode* lut);
  // Stores the table of a LUT in the form the current chip reads.
  void AdaptTable(GraphNode* lut);

  static bool MergeConstBinaryOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                 bool apply);
  static bool MergeBroadcastBinaryOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                     bool apply);
  static bool MergeBinaryShiftOp(GraphNode* layer, float* values, std::vector<int>& shape,
                                 bool apply);
  static bool MergeCastOp(GraphNode* layer, float* values, std::vector<int>& shape, bool apply);
  static bool MergeLutOp(GraphNode* layer, float* values, std::vector<int>& shape, bool apply);

  // Clamps into the range of t; NaN becomes the low bound.
  static void Saturate(float* v, long n, DATA_TYPE_T t);
  // n elements of type t as floats.
  static void CastFrom(float* dst, const void* src, long n, DATA_TYPE_T t);
  // Float types are only saturated; integer types are rounded by mode first.
  static void CastTo(float* dst, const float* src, long n, DATA_TYPE_T t, ROUND_MODE_T mode);

 private:
  Graph* graph;
  std::map<layer_type, merge_func_t> merge_funcs;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LUT_RESOLVER_H_
