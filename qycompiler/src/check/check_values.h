// What the result check reads of a compile: element values, where a tensor
// lies in global memory, its producer and the references at hand. Shared by
// the check's driver, its deviation model and the expectations of each kind.
#ifndef QYCOMPILER_CHECK_CHECK_VALUES_H_
#define QYCOMPILER_CHECK_CHECK_VALUES_H_

#include <cstdint>
#include <map>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "check/result_int_rule.h"
#include "qycompiler_defs.h"

namespace qycompiler {

bool is_float_type(DATA_TYPE_T t);
// Ends the compile after tensor `tensor_id` of `layer` (null: no producer)
// failed its comparison `where`: the last line names the layer and tensor.
[[noreturn]] void end_failed_check(NetGraph* graph, int tensor_id, const GraphNode* layer,
                                   const char* where);
GraphNode* producer_of(NetGraph* graph, int tensor_id);
GraphNode* producer_of(const GraphEdge* t);
// Bytes per element as the chip stores it.
int elem_size(DATA_TYPE_T t);
// Every 16-bit code's widened value (the chip's widening), made once on
// first use: the check reads 16-bit tensors an element at a time, and a
// table read is cheaper than widening.
struct half_code_values {
  const float* fp16;
  const float* bf16;
};
const half_code_values& half_code_table();

// Element i of `p` (type t) as a double. Inline: the check calls it for
// every element it reads, and a call per element cost more than the read.
inline double element_at(const void* p, DATA_TYPE_T t, int64_t i) {
  switch (t) {
    case DTYPE_FP32:
      return static_cast<const float*>(p)[i];
    case DTYPE_FP16: {
      static const float* const fp16 = half_code_table().fp16;
      return fp16[static_cast<const uint16_t*>(p)[i]];
    }
    case DTYPE_BFP16: {
      static const float* const bf16 = half_code_table().bf16;
      return bf16[static_cast<const uint16_t*>(p)[i]];
    }
    default:  // an integer code (every one exact in binary64), else 0
      return static_cast<double>(int_code_at(p, t, i));
  }
}

// Elements [first, first + count) of `p` (type t) into out, as element_at
// gives them.
void elements_at(const void* p, DATA_TYPE_T t, int64_t first, int64_t count, double* out);

// Terms summed into each output element: the weights per output channel of
// a layer with a coefficient input, the inner length of a product, or input
// elements per output element of a reduction; 1 for element-wise kinds.
int64_t reduction_length(const GraphNode* layer);

// Where a kind adds, subtracts or averages its inputs: the range of its
// first input's reference (0 when unknown or for kinds with weights).
double input_range_of(NetGraph* graph, int tensor_id);

// Position of element k of batch item j inside its item (1N), pair (2N) or
// group of four (4N), in elements.
inline int64_t interleaved(int64_t k, int j, int group) { return k * group + (j % group); }

// Where a tensor's elements lie in global memory: element k of batch item j
// at item(j) + interleaved(k, j, g) * b (8- and 16-bit items of 4N and 2N
// stores sit interleaved with the other items of their group).
struct global_view {
  int store_id = -1;  // the tensor whose block holds it (a concat's output)
  int N = 1, C = 1, H = 1, W = 1;
  int b = 0, group = 1, g = 1;
  int64_t item_bytes = 0;  // from one item (or group of items) to the next
  uint8_t* base = nullptr;
  qycompiler_mem_info* mem = nullptr;
  uint8_t* item(int j) const { return base + (group == 1 ? j : j / group) * item_bytes; }
};
global_view global_view_of(NetGraph* graph, int tensor_id);

// The net's input data of the checked compile in progress; null outside one.
const std::map<std::string, const void*>* check_inputs();

// The codes the chip wrote for an integer tensor that passed its comparison
// although they may differ from its reference (within a unit its kind
// allows, or by the rule of its own chip's input), where they differ, as
// the check read them (whole tensor, dense), for the exact layers that read
// it (int_rule_on_chip_input). `ref` (its own reference, never a spoiled
// copy) and a digest of its bytes tell a later compile's tensor apart.
struct kept_codes {
  const void* ref = nullptr;
  uint64_t digest = 0;
  DATA_TYPE_T dtype = DTYPE_UNKNOWN;
  chip_codes differing;
};
kept_codes* kept_codes_of(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                          int64_t all, bool create);

// The reference of a tensor the check has at hand: its own, or the net's
// input data.
const void* check_reference_of(const std::string& name);

}  // namespace qycompiler

#endif  // QYCOMPILER_CHECK_CHECK_VALUES_H_
