// A test hook of the result check: QYCOMPILER_CMP_MUTATE spoils the
// reference of chosen tensors on a copy, so that a test can show that the
// check fails every element moved beyond its bound (docs/check.md,
// "Testing the check").
#ifndef QYCOMPILER_RESULT_CHECK_MUTATION_H_
#define QYCOMPILER_RESULT_CHECK_MUTATION_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_basics.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

class NetGraph;

// The reference of tensor `tensor_id` as the comparison is to see it: `ref`
// itself when QYCOMPILER_CMP_MUTATE is unset or does not name this tensor,
// otherwise a changed copy held until the process ends (the caller's buffer
// is never written). `bound` is the rule the comparison applies (its range
// set), which sizes a move of "<k>b". `stored`: the comparison reads a copy
// the chip stored or reloaded of values compared where they were computed
// (a target "<name>@stored" spoils only those).
const void* result_cmp_mutated_reference(NetGraph* graph, int tensor_id, const void* ref,
                                         const result_cmp_bound& bound, bool stored = false);
// Whether QYCOMPILER_CMP_MUTATE asks for a spoil at all.
bool result_cmp_mutation_asked();
// The element of tensor `tensor_id` the spoil asked for moves: its index,
// -1 for every element, -2 when the spoil does not move one of this tensor
// (none asked, another target, no such element).
int64_t result_cmp_mutation_element(NetGraph* graph, int tensor_id, bool stored = false);
// Whether the spoiled copy of `ref` (tensor `tensor_id`) is made already.
bool result_cmp_mutation_made(NetGraph* graph, int tensor_id, const void* ref);
// Makes the spoiled copy `spoiled` of `own_ref` (tensor `tensor_id`) again,
// in place, sized by `bound`: a dynamic run spoils its references before it
// runs, by the plain rule, and a kind judged with terms of the chip's own
// values has them only when it compares. False where `spoiled` is not that
// copy.
bool result_cmp_mutation_resized(NetGraph* graph, int tensor_id, const void* own_ref,
                                 const void* spoiled, const result_cmp_bound& bound);
// The same for a comparison that takes the plain rule of the tensor's type
// and producer kind (the dynamic runs' references).
const void* result_cmp_mutated_reference(NetGraph* graph, int tensor_id, const void* ref);

namespace cmp_mutation {

enum class where_kind { first, last, random, border, all };
enum class amount_kind { bounds, units, scale };

// One parsed QYCOMPILER_CMP_MUTATE value: <target>:<where>:<amount>.
struct request {
  std::string target;  // a tensor name, a layer kind (QYNET_CONV or CONV), or "every"
  where_kind where = where_kind::first;
  uint64_t seed = 177;
  amount_kind amount = amount_kind::bounds;
  double value = 0;
};

// Parses `text`; false with `error` set when it is malformed.
bool parse_request(const std::string& text, request* out, std::string* error);

// The elements `where` selects in a tensor of `count` elements laid out as
// n x c x h x w (count may be less than the product): -1 for all, -2 when
// the tensor has none of that kind (no border without a plane).
int64_t select_element(const request& r, const int shape[4], int64_t count);

// Changes `data` (`count` elements of `dtype`) as `r` says, element `at`
// (or all when at < 0); the float bound of an element is
// bound.atol * range + bound.rtol * |exp|. False when the amount does not
// apply to the element type (units on floats).
bool mutate_elements(const request& r, void* data, DATA_TYPE_T dtype, int64_t count, int64_t at,
                     const result_cmp_bound& bound, double range);

}  // namespace cmp_mutation

}  // namespace qycompiler

#endif  // QYCOMPILER_RESULT_CHECK_MUTATION_H_
