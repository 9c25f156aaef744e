// Forms of the flat interface for callers inside the system (front ends,
// the graph language): checked compiles given ready-made reference maps,
// loans of host data and the layouts and release of references.
#ifndef QYCOMPILER_IF_CHECK_H_
#define QYCOMPILER_IF_CHECK_H_

#include <cstdint>
#include <map>
#include <string>

#include "qycompiler_if.h"

namespace qycompiler {

using ref_data_map_t = std::map<std::string, const void*>;

}  // namespace qycompiler

extern "C" {

QYCOMPILER_API void __compile_with_result_check(void* handle,
                                                const qycompiler::ref_data_map_t* inputs,
                                                const qycompiler::ref_data_map_t* outputs,
                                                const char* net_name);
QYCOMPILER_API void __compile_ir_with_result_check(void* handle,
                                                   const qycompiler::ref_data_map_t* inputs,
                                                   const qycompiler::ref_data_map_t* outputs,
                                                   const char* net_name);

QYCOMPILER_API void __compile_with_result_check_opt(void* handle,
                                                    const qycompiler::ref_data_map_t* inputs,
                                                    const qycompiler::ref_data_map_t* outputs,
                                                    const char* net_name, int level);
QYCOMPILER_API void __compile_ir_with_result_check_opt(void* handle,
                                                       const qycompiler::ref_data_map_t* inputs,
                                                       const qycompiler::ref_data_map_t* outputs,
                                                       const char* net_name, int level);

// Lends the `bytes` bytes at `data`, which the caller keeps unchanged: the
// next coefficient a layer builder takes in from exactly these bytes holds
// them instead of a copy, and calls `release(context)` once when it lets them
// go. A loan not taken is given back (`release(context)` called) by the next
// call, which with a null `data` lends nothing.
QYCOMPILER_API void qy_lend_host_data(const void* data, uint64_t bytes, void (*release)(void*),
                                      void* context);

// The reference of tensor `name` that the next checked compile on `handle`
// is given lies in the layout `shape` (`dims` dimensions, elements of
// `dtype`), the tensor holding it in dimension order `order` (its dimension
// i is dimension order[i] of `shape`): the compile rearranges it only if it
// compares that tensor, so that the caller need not hold both layouts.
QYCOMPILER_API void qy_set_ref_data_layout(void* handle, const char* name, const int* shape,
                                           const int* order, int dims, DATA_TYPE_T dtype);
// The next checked compile on `handle` calls `release(data, context)` once
// for each buffer of its references (not of its inputs) as soon as no
// comparison of it is left to read that buffer, the caller may then free it;
// those it compares as given are kept to the compile's end.
QYCOMPILER_API void qy_set_ref_data_release(void* handle,
                                            void (*release)(const void* data, void* context),
                                            void* context);

}  // extern "C"

#endif  // QYCOMPILER_IF_CHECK_H_
