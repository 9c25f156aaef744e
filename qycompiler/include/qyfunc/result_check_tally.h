// The count of what the result check of this process compared: the tensors
// (each counted once, whether compared whole or slice by slice in local
// memory) and their elements. A program says that a check passed only with this count.
#ifndef QYCOMPILER_QYFUNC_RESULT_CHECK_TALLY_H_
#define QYCOMPILER_QYFUNC_RESULT_CHECK_TALLY_H_

#include <stdint.h>

#include "qycompiler_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tensor `tensor_id` of the net graph `graph`, `elements` elements, agreed
// with its reference.
QYCOMPILER_API void qycompiler_result_check_count(const void* graph, int tensor_id,
                                                  uint64_t elements);
// What was counted since the process started (or the last reset).
QYCOMPILER_API void qycompiler_result_check_tally(uint64_t* tensors, uint64_t* elements);
QYCOMPILER_API void qycompiler_result_check_tally_reset(void);

#ifdef __cplusplus
}

#include <map>
#include <string>

namespace qycompiler {
class NetGraph;
// Counts tensor `tensor_id` of `graph` with all its elements when `refs`
// holds a reference for it: called once its comparison has passed.
void count_compared_tensor(NetGraph* graph, const std::map<std::string, const void*>& refs,
                           int tensor_id);
// A slice of `elements` elements of the tensor (of `tensor_elements` in
// all) agreed with its reference in local memory: the slices of a tensor
// add up to at most its size, and a tensor also compared whole counts once.
void count_compared_slice(const void* graph, int tensor_id, uint64_t elements,
                          uint64_t tensor_elements);
// The tensor's check compared nothing: count_compared_tensor leaves it out.
void skip_compared_tensor(const void* graph, int tensor_id);
// Appends what one comparison measured to QYCOMPILER_CMP_MEASURE's file
// (read at each call; nothing when unset): element type, label, elements,
// range, largest |got - exp|, its largest share of the bound, failing count,
// and last the inherited term of the bound (0 when none).
void result_cmp_record(const char* info, const char* type, double max_ref, double max_abs,
                       double ratio, int64_t failing, int64_t len, double inherited = 0);
}  // namespace qycompiler
#endif

#endif  // QYCOMPILER_QYFUNC_RESULT_CHECK_TALLY_H_
