// What a layer's output inherits from the deviations of its chip inputs:
// the deviations the check measured where it compared a tensor, the values
// the chip showed of tensors without a reference, and the term each kind
// passes on through its arithmetic (one row per kind in deviation.cpp).
#ifndef QYCOMPILER_CHECK_DEVIATION_H_
#define QYCOMPILER_CHECK_DEVIATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/check_values.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_defs.h"

namespace qycompiler {

// The deviation recorded for `tensor_id` against reference `ref` (reset when
// the reference is another: a later compile of the process).
double* measured_slot(NetGraph* graph, int tensor_id, const void* ref, double range);

// The chip's own values of a tensor without a reference, seen where the
// check visits it (a running extreme over slices).
void observe_values(NetGraph* graph, int tensor_id, const float* v, int64_t n);
// The same for an unreferenced single-precision tensor that is its own
// block in global memory.
void observe_global_values(NetGraph* graph, int tensor_id);

// The unit roundoff of `t` in the layer data-type modes; 0 outside them.
double mode_roundoff(DATA_TYPE_T t);
// The test spoil on a reference element: what the comparison's reference
// moved from the framework's.
inline double spoil_between(double ref, double own) { return ref == own ? 0.0 : ref - own; }

// A dynamic run's references by tensor id (null: none); a later call
// replaces them.
void set_dynamic_references(void* const* table, size_t count, void* const* own = nullptr);
// The reference of tensor `tensor_id` in a dynamic run; null when none.
const void* dynamic_reference(int tensor_id);
// The framework's reference of it (dynamic_reference but for a test spoil).
const void* dynamic_own_reference(int tensor_id);
// A dynamic run's check is in progress.
bool dynamic_run_checked();
// The reference a tensor is compared with: by name in a static check, by
// id in a dynamic run.
const void* reference_for(const GraphEdge* t);

// An input as the rule reads it: its deviation and its range (< 0 unknown).
struct input_dev {
  bool known = false;
  double dev = 0;
  double range = -1;
  // Of a positive tensor: a bound of |chip - ref| / ref per element (< 0
  // unknown).
  double rel = -1;
};
input_dev input_dev_of(NetGraph* graph, const GraphEdge* in, int depth);

// The largest slope of an ACTIVE's function over the whole line, or < 0
// where it has none that holds everywhere (a pole, a step).
double active_slope(const active_layer_param& a);

// The absolute error of the chip's FP32 sequence for an ACTIVE near 0, where
// it ends in a difference of values near 1; 0 where its error is relative.
double active_kernel_floor(const active_layer_param& a);

// A constant input: coefficients, constants (no producer, not a net input).
bool is_constant_input(const GraphEdge* t);
// The values of a constant as the chip reads them: its host values, or its
// block in global memory (as the arranger laid it out); null when neither.
const void* constant_values(NetGraph* graph, const GraphEdge* t, DATA_TYPE_T* dtype, int64_t* n);

// A layer norm a front end lowered into steps, g (x - m) r + b with m the
// mean of rows of x (its last axes) and r = 1 / sqrt(var + eps), that ends
// at a tensor; ok false where no such chain ends there.
struct lowered_norm {
  bool ok = false;
  const GraphEdge* x = nullptr;     // the normalised input (before exact conversions)
  const GraphEdge* read = nullptr;  // x as the centring step reads it
  const GraphNode* mean = nullptr;
  const GraphNode* sub = nullptr;      // x - m
  const GraphNode* square = nullptr;   // its square (null where not matched)
  const GraphNode* var = nullptr;      // the mean of the squares (null likewise)
  const GraphNode* add = nullptr;      // var + eps
  const GraphNode* root = nullptr;     // its reciprocal root
  const GraphEdge* r_in = nullptr;     // r as the product reads it
  const GraphNode* product = nullptr;  // (x - m) r
  const GraphNode* scaled = nullptr;   // the product by g (null without)
  const GraphNode* shifted = nullptr;  // the bias add (null without)
  const GraphEdge* weight = nullptr;   // g and b as tensors (null: the numbers below)
  const GraphEdge* bias = nullptr;
  double g_one = 1, b_one = 0;
  double eps = 0;
  int64_t k = 0, n = 0;  // row length, elements
};
lowered_norm lowered_norm_at(NetGraph* graph, const GraphEdge* t);
// g or b of such a norm per element of a row of k (a constant tensor of k
// or 1 elements c, or the number `none` without one) and c's type; false
// where c holds no such values.
bool row_coefficients(NetGraph* graph, const GraphEdge* c, double none, int64_t k,
                      std::vector<double>* out, DATA_TYPE_T* type);

// The inherited term of tensor `tensor_id` for its comparison; 0 for
// integer tensors, a softmax (its own rule) and kinds without a model.
double inherited_term(NetGraph* graph, int tensor_id);

// Forgets what earlier compiles measured (their buffers may be reused), but
// for the static check's measures of `keep_static_of` (null: all).
void forget_deviations(const NetGraph* keep_static_of);

}  // namespace qycompiler

#endif  // QYCOMPILER_CHECK_DEVIATION_H_
