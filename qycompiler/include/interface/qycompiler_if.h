/* Flat (C-linkage) interface of the core compiler library: the compiler
 * object's life, process-wide options, compile entries and the constant
 * layer builders. Every entry but the process-wide ones takes the handle
 * returned by create_qycompiler or create_qycompiler_dir first. */
#ifndef QYCOMPILER_IF_H_
#define QYCOMPILER_IF_H_

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "qycompiler_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QYCOMPILER_API __attribute__((visibility("default")))

/* ---- compiler object ---- */

/* Output directory "./compilation"; an unknown chip name ends the process. */
QYCOMPILER_API void* create_qycompiler(const char* chip_name);
QYCOMPILER_API void* create_qycompiler_dir(const char* chip_name, const char* out_dir);
/* Deletes the object without storing anything; a null handle is ignored. */
QYCOMPILER_API void delete_qycompiler(void* handle);
/* Store every net compiled by the object, then delete it. The buffer of
 * finish_qycompiler_data comes from malloc and belongs to the caller. */
QYCOMPILER_API void finish_qycompiler(void* handle);
QYCOMPILER_API void finish_qycompiler_data(void* handle, void** data, int* size);

/* ---- options ---- */

/* Takes effect at the object's first compile. */
QYCOMPILER_API void set_qycompiler_profile(void* handle, bool enable);

/* While set, every layer added to a graph is marked as built by the graph
 * language. Process-wide; false at program start. */
QYCOMPILER_API void set_layer_qylang_flag(bool flag);
QYCOMPILER_API bool get_layer_qylang_flag(void);

/* ---- network description ---- */

QYCOMPILER_API void add_input(void* handle, const char* name);
QYCOMPILER_API void set_enable_output_whitelist(void* handle, bool enable);
QYCOMPILER_API void add_layer_name(void* handle, int layer_id, const char* name);
/* The process-wide layer id counter. */
QYCOMPILER_API int get_max_layer_id(void* handle);
/* Rewrite rule: fn is a predicate bool(Graph*, GraphNode*); layer_type -1
 * runs it first, -2 last. A null name or doc is stored as "". */
QYCOMPILER_API void add_graph_filter(void* handle, int priority, int layer_type, void* fn,
                                     const char* name, const char* doc);
/* layer_type -3 disables the rule for every layer type. */
QYCOMPILER_API void disable_graph_filter(void* handle, int priority, int layer_type,
                                         const char* name);
/* The most recently added layer must be a CPU layer with num outputs;
 * output i takes use_max[i] as its use-max-as-threshold flag. */
QYCOMPILER_API void set_cpu_layer_use_max_as_th(void* handle, bool* use_max, int num);
/* Only paths ending in ".so" are opened; a failure is logged, not fatal. */
QYCOMPILER_API void load_plugin(void* handle, const char* path);

/* A constant layer holding dims-dimensional data; returns true (and adds
 * nothing) when a tensor of that name exists already. */
QYCOMPILER_API bool add_coeff_layer(void* handle, const char* name, const int* shape,
                                    const void* data, int dims);
/* A reshape from constant data named in_name to the neuron out_name. */
QYCOMPILER_API void add_const_data_layer(void* handle, const char* in_name, const char* out_name,
                                         const int* shape, const void* data, int dims);

/* ---- compile entries ---- */

QYCOMPILER_API void __qycompile(void* handle, const char* net_name);
QYCOMPILER_API void __qycompile_ir(void* handle, const char* net_name);
/* The level argument is not used. */
QYCOMPILER_API void __qycompile_ir_opt_no_multistage(void* handle, const char* net_name, int level);

/* Reference data: parallel arrays of names and caller-owned data, borrowed
 * for the call; a repeated name keeps its first pointer. */
QYCOMPILER_API void compile_with_result_check(void* handle, const char** in_names,
                                              const void** in_data, int in_num,
                                              const char** out_names, const void** out_data,
                                              int out_num, const char* net_name);
QYCOMPILER_API void __compile_with_result_check_py(void* handle, const char** in_names,
                                                   const void** in_data, int in_num,
                                                   const char** out_names, const void** out_data,
                                                   int out_num, const char* net_name);
QYCOMPILER_API void compile_ir_with_result_check(void* handle, const char** in_names,
                                                 float** in_data, int in_num,
                                                 const char** out_names, float** out_data,
                                                 int out_num, const char* net_name);

#ifdef __cplusplus
}
#endif

#endif /* QYCOMPILER_IF_H_ */
