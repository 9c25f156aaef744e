// The expectations of the result check: per layer kind, the 16-bit result
// (or the widened one) recomputed from the chip's own input as the chip
// computes it, with the roundings of its own arithmetic per element. One
// function per family of kinds (expect/<family>.cpp), one row per kind in
// the table of expect/expect.cpp that the check's driver consults.
#ifndef QYCOMPILER_CHECK_EXPECT_EXPECT_H_
#define QYCOMPILER_CHECK_EXPECT_EXPECT_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "graph/moved_source.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_core.h"
#include "qycompiler_defs.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

// In the layer data-type modes a convolution reads inputs and weights of
// 16 bits, multiplies them exactly in FP32 (11 + 11 significant bits fit in
// 24), adds the products of each run of input channels in an aligned
// fixed-point tree and the runs in FP32 onto the FP32 bias, and rounds the
// sum once to the output's type. Recomputed in double from the chip's input
// and the weights as the chip holds them, the chip's result then differs by
// those roundings alone, whatever the layers before did; a bound taken from
// the framework's reference would have to carry the input's rounding, some
// percent of the range in BF16, which hides a spoiled result.
struct narrow_expectation {
  std::vector<float> exp;   // the layer on the chip's input, plus any test spoil
  std::vector<double> err;  // the layer's own roundings, per element
  // How far the reference may be from `exp`: the input's deviation through
  // |w| and the roundings of the weights and of the reference's own
  // arithmetic; empty when the input has no reference.
  std::vector<double> ref_err;
};

// The expectations a layer group's comparison found for a 16-bit result
// it computed, by element of the whole tensor (test spoils taken out): the
// stored copy and its reloads are judged on them, the chip's input being
// gone by then.
struct kept_narrow {
  const void* ref = nullptr;  // the framework's reference they belong to
  std::vector<double> y, err, ref_err;
  std::vector<uint8_t> seen;
  bool judged_ref = true;  // every slice had the reference check
};
kept_narrow* kept_narrow_of(NetGraph* graph, int tensor_id, const void* own_ref, int64_t all,
                            bool create);
// The kept expectation of `count` elements from `first` of the whole
// tensor, with the spoil `ref` - `own_ref` applied; empty unless every
// element was kept.
narrow_expectation kept_expectation(const kept_narrow* k, const void* ref, const void* own_ref,
                                    DATA_TYPE_T dtype, const std::function<int64_t(int64_t)>& whole,
                                    size_t count);
// The same for a result that moved its input's elements (a transpose):
// element i compared at `at_ref(i)` of the reference, kept at `whole(i)`.
narrow_expectation moved_kept_expectation(const kept_narrow* k, const void* ref,
                                          const void* own_ref, DATA_TYPE_T dtype,
                                          const std::function<int64_t(int64_t)>& at_ref,
                                          const std::function<int64_t(int64_t)>& whole,
                                          size_t count);

struct local_slice {
  int N, C, D, H, W;
  int n_idx, n_slice, d_idx, d_slice, h_idx, h_slice, w_idx, w_slice;
};

// A tensor's current slice as local memory holds it, read back: the dense
// C x h_slice x w_slice buffer (`item` elements) of batch item n of the
// slice and depth plane l starts at element at(n, l) of `host`.
struct local_read {
  local_slice s{};
  bool whole_depth_call = false;
  int64_t item = 0;
  std::vector<uint8_t> host;
  int64_t at(int n, int l) const {
    return whole_depth_call ? (static_cast<int64_t>(n) * s.D + l - s.d_idx) * item
                            : (static_cast<int64_t>(l - s.d_idx) * s.n_slice + n) * item;
  }
};

// Reads the tensor's slice at time step `ts_idx` back from local memory;
// false when there is nothing to read.
bool read_local_slice(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx,
                      group_type_t group_type, local_read* out);
// Element k of batch item n of slice `s` as an index into the whole tensor
// (N, C, D, H, W), in depth plane l (the slice's first without one).
int64_t whole_index(const local_slice& s, int n, int l, int64_t k);
// The same index of channel c, row `row` and column `col` of the slice (from
// its first row and column), without whole_index's divisions.
inline int64_t whole_index_at(const local_slice& s, int n, int l, int64_t c, int64_t row,
                              int64_t col) {
  return ((((static_cast<int64_t>(s.n_idx) + n) * s.C + c) * std::max(s.D, 1) + l) * s.H +
          s.h_idx + row) *
             s.W +
         s.w_idx + col;
}
inline int64_t whole_index(const local_slice& s, int n, int64_t k) {
  return whole_index(s, n, s.d_idx, k);
}
// Whether local buffers [a, a + as) and [b, b + bs) share a byte.
inline bool local_overlap(int a, int as, int b, int bs) { return a < b + bs && b < a + as; }

// What an expectation is asked for: a result in global memory (`all` dense
// elements; `alone`: its layer ran alone, so the chip's input is at hand
// there), or the slice `slice` of a layer group that just computed it.
// `ref` is the reference as the comparison sees it, `own_ref` the
// framework's: a test spoil moves the expectation as it moved the reference.
struct expect_ask {
  NetGraph* graph = nullptr;
  int tensor_id = -1;
  const void* ref = nullptr;
  const void* own_ref = nullptr;
  DATA_TYPE_T dtype = DTYPE_UNKNOWN;
  int64_t all = 0;
  bool alone = false;
  NetTimeStep* ts = nullptr;
  int ts_idx = 0;
  group_type_t group_type{};
  const local_read* slice = nullptr;
};

// A family's expectation; empty where the layer has none (the rule of its
// kind then holds).
using expect_fn = narrow_expectation (*)(const expect_ask&);

narrow_expectation expect_conv(const expect_ask& a);      // conv, 3-D conv, depthwise, FC
narrow_expectation expect_deconv(const expect_ask& a);    // FP32 transposed conv
narrow_expectation expect_binary(const expect_ask& a);    // element-wise binaries
narrow_expectation expect_active(const expect_ask& a);    // activations
narrow_expectation expect_affine(const expect_ask& a);    // batch norm, scale
narrow_expectation expect_norm(const expect_ask& a);      // group and instance norm
narrow_expectation expect_pool(const expect_ask& a);      // avg/max/mean/host pool
narrow_expectation expect_interp(const expect_ask& a);    // enlargements
narrow_expectation expect_movement(const expect_ask& a);  // reshape, widening, concat
narrow_expectation expect_order(const expect_ask& a);     // max, min, top-k values
narrow_expectation expect_sample(const expect_ask& a);    // the host's grid sampler
narrow_expectation expect_scan(const expect_ask& a);      // cumsum
// The last step of a layer norm a front end lowered into steps.
narrow_expectation expect_lowered_norm(const expect_ask& a);

// The expectation of a kind that needs the chip's input: in the slice a
// layer group just computed (`local`; null: none there), or in global
// memory where the layer ran alone (`global`); none for a copy a group
// stored (what its computation was judged on was kept).
using local_expect_fn = narrow_expectation (*)(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, NetTimeStep* ts, int ts_idx,
                                               group_type_t group_type, const local_read& out);
using global_expect_fn = narrow_expectation (*)(NetGraph* graph, int tensor_id, const void* ref,
                                                const void* own_ref, DATA_TYPE_T dtype,
                                                int64_t all);
narrow_expectation on_chip_input(const expect_ask& a, local_expect_fn local,
                                 global_expect_fn global);
// `local` on the slice `a` asks of.
narrow_expectation in_slice(const expect_ask& a, local_expect_fn local);
// The first of a family's forms in global memory, in the order given, that
// expects the result; the last one's answer where none does.
narrow_expectation first_expectation(const expect_ask& a,
                                     std::initializer_list<global_expect_fn> forms);

// The expectation of the family that computes `layer`'s kind; null for a
// kind without one.
expect_fn expectation_of(const GraphNode* layer);

// ---- Shared by the families.
// keeps_dense_order, moved_source_of: graph/moved_source.h.
// Half the spacing of a type's subnormals: how far a tiny value moves when
// rounded to it.
double narrow_subnormal_rounding(DATA_TYPE_T t);
// A step of the 16-bit window engine rounded to FP16 or BF16
// (narrow_engine.h).
float narrow_engine_round(float v, double exact, bool bf16);
// `v` rounded to `type` (FP16 or BF16) as the chip narrows an FP32 result:
// to nearest even.
float narrow_to(float v, DATA_TYPE_T type);
// A positive FP32 constant `v` in the type (FP16 or BF16), rounded half
// away from zero as the kernels convert their constants; false below the
// type's smallest normal (not modelled).
bool narrow_half_away(float v, DATA_TYPE_T dtype, float* out);
// A constant operand in the type, as the kernels convert it (*out): false
// where converting half away from zero and to even differ (a tie, not
// modelled) or the value leaves the type's finite range.
bool narrow_constant(float v, DATA_TYPE_T type, double* out);
const void* concatenated_reference(const GraphEdge* t);
// Input `k` (the first by default) of `layer`, the producer of FP32 result
// `tensor_id` with no fused step, where that input is an exact widening of
// a 16-bit result of the output's element count (the layer data-type modes
// leave such a layer in FP32); null otherwise.
const GraphEdge* widened_narrow_input(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype,
                                      size_t k = 0);
// The same, or an FP32 input with a reference that a kind judged on the
// chip's own input computed in the layer modes (a division or a masked fill
// of widened 16-bit results): it carries their rounding element by element
// as a widening does; null otherwise.
const GraphEdge* narrow_carrying_input(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype);
// `layer` makes FP32 result `tensor_id` alone, with no fused step.
bool plain_fp32_result(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype);
// The reference of a layer's input `in` and its type: a converted net
// input (or intermediate) is judged on its source's values.
const void* narrow_input_reference(const GraphEdge* in, DATA_TYPE_T* type);
// The test spoil on element w of the comparison's reference `ref` (value
// rv) against the framework's `own_ref` (spoil_between); 0 without a
// reference. The framework's is read only where the comparison's is
// another buffer.
inline double spoil_at(const void* ref, const void* own_ref, DATA_TYPE_T dtype, int64_t w,
                       double rv) {
  if (ref == nullptr) return 0.0;
  return spoil_between(rv, own_ref == ref ? rv : element_at(own_ref, dtype, w));
}
// The elements a split's piece or a strided slice `t` copies of its one
// input (*from, of t's type): t's element i is *from's element [i]; empty
// (and *from null) where t is no such copy.
std::vector<int64_t> copied_input_elements(NetGraph* graph, const GraphEdge* t,
                                           const GraphEdge** from);
// The chip's values of a whole input in global memory, in a block of its
// own apart from the output's; empty when not so.
std::vector<double> global_input_values(NetGraph* graph, const GraphEdge* in, int out_id,
                                        int64_t count);
// The chip's `count` values of tensor `t` in global memory as they are now
// (dense, in its block of its own); empty when not so, or where out_id (not
// -1) names a tensor whose block overlaps t's.
std::vector<double> global_tensor_values(NetGraph* graph, const GraphEdge* t, int64_t count,
                                         int out_id = -1);
// The chip's values of the input planes of a window kind (a pooling, an
// enlargement) whose output holds `all` elements: *N items of m.C planes of
// m.OH x m.OW; empty where the counts do not divide or the input is not at
// hand.
template <class Window>
std::vector<double> window_input_values(NetGraph* graph, const Window& m, int tensor_id,
                                        int64_t all, int64_t* N) {
  *N = all / std::max<int64_t>(m.C * m.OH * m.OW, 1);
  if (*N * m.C * m.OH * m.OW != all) return {};
  return global_input_values(graph, m.in, tensor_id, *N * m.C * m.IH * m.IW);
}

int local_buffer_tensor(NetGraph* graph, NetTimeStep* ts, int tensor_id);
bool local_operand_slice(NetGraph* graph, int tensor_id, int in_id, NetTimeStep* ts, int ts_idx,
                         group_type_t group_type, const local_slice& s, local_read* x,
                         const int* dims = nullptr);
std::pair<int, int> local_block_of(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx);
// Whether the input `in_id` of the layer computing `tensor_id` in a layer
// group is still as the kernel read it: in a buffer of its own (no local
// concatenation's), apart from the output's and the layer's work buffer.
bool local_input_apart(NetGraph* graph, int tensor_id, int in_id, NetTimeStep* ts, int ts_idx);
std::vector<double> local_inputs_in_place(const local_slice& s, const local_read& out,
                                          const local_read& x, DATA_TYPE_T in_type, size_t len);

// ---- Kept for the comparisons that follow a family's.
void keep_for_reshape(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                      DATA_TYPE_T dtype, const narrow_expectation& e, int64_t all);
void keep_unreferenced_narrow(NetGraph* graph, int tensor_id, bool alone);
void keep_unreferenced_local_narrow(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx,
                                    group_type_t group_type);
narrow_expectation local_narrow_widening(NetGraph* graph, int tensor_id, const void* ref,
                                         const void* own_ref, NetTimeStep* ts, int ts_idx,
                                         group_type_t group_type, const local_read& out);

// ---- A softmax's output: the error the chip's input brings in, per element.
// Writes every one of `all` terms into `e` (resized; its storage may be kept
// from an earlier call) and says whether the softmax has them.
bool softmax_input_error(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                         int64_t all, std::vector<double>& e);
// Whether softmax_input_error has the terms of the tensor (without them).
bool softmax_input_error_applies(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all);
// softmax_input_error for the rows holding `elements` (sorted indices of
// the whole tensor), every other element's term 0.
bool softmax_input_error_of_rows(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                                 int64_t all, const std::vector<int64_t>& elements,
                                 std::vector<double>& e);
// The terms of a result that moves a softmax's output (a transpose the
// rewrites moved past the softmax, a reshape), each element's the term of
// the softmax's element it took: from `kept` (the softmax's, whole) where
// its group kept them, else worked out where the softmax ran alone.
bool moved_softmax_input_error(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                               int64_t all, const std::vector<double>* kept,
                               std::vector<double>& e);
std::vector<double> local_softmax_input_error(NetGraph* graph, int tensor_id, const void* ref,
                                              NetTimeStep* ts, int ts_idx, group_type_t group_type,
                                              const local_read& out);
void forget_dynamic_chip_inputs();

// Keeps the chip's values of a compared slice of a lowered layer norm's
// input, on which the norm's last step is judged.
void keep_norm_input_slice(NetGraph* graph, int tensor_id, const local_read& slice);
// The same for such an input the chip wrote to global memory, read there
// right after it was written: by the norm's last step its block may hold
// another tensor.
void keep_norm_input_global(NetGraph* graph, int tensor_id);
void forget_norm_inputs();

// Forgets the expectations kept of earlier compiles.
void forget_expectations();

}  // namespace qycompiler

#endif  // QYCOMPILER_CHECK_EXPECT_EXPECT_H_
