// Test-only stand-in for the core compiler's flat entries that the graph
// language calls. Linked before libqycompiler (or preloaded), each entry
// appends one JSON line to the file named by QYLANG_TRACE_FILE:
//   {"entry":"<name>","args":[...]}
// with scalars, names and shapes as JSON values, data addresses as "0x..."
// strings and parameter bytes in hex. With QYLANG_TRACE_FORWARD=1 each call
// then goes on to the next definition (libqycompiler); an entry the core
// lacks is recorded only.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "trace_json.h"

namespace {

bool forwarding() {
  const char* f = getenv("QYLANG_TRACE_FORWARD");
  return f != nullptr && strcmp(f, "1") == 0;
}

void record(const std::string& entry, const std::string& args) {
  const char* path = getenv("QYLANG_TRACE_FILE");
  if (path == nullptr || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, "{\"entry\":\"%s\",\"args\":[%s]}\n", entry.c_str(), args.c_str());
  fclose(f);
}

template <typename F>
F next(const char* name) {
  return forwarding() ? reinterpret_cast<F>(dlsym(RTLD_NEXT, name)) : nullptr;
}

// The layer flag is kept here too, so tensors answer with the right shape
// when nothing is forwarded.
bool local_qylang_flag = false;
int dummy_compiler;

using qytrace::args;
using qytrace::names;
using qytrace::shape;

}  // namespace

extern "C" {

#define QYTRACE_API __attribute__((visibility("default")))

QYTRACE_API void* create_qycompiler(const char* chip) {
  record("create_qycompiler", args(chip));
  auto f = next<void* (*)(const char*)>("create_qycompiler");
  return f ? f(chip) : &dummy_compiler;
}

QYTRACE_API void* create_qycompiler_dir(const char* chip, const char* dir) {
  record("create_qycompiler_dir", args(chip, dir));
  auto f = next<void* (*)(const char*, const char*)>("create_qycompiler_dir");
  return f ? f(chip, dir) : &dummy_compiler;
}

QYTRACE_API void finish_qycompiler(void* h) {
  record("finish_qycompiler", "");
  if (auto f = next<void (*)(void*)>("finish_qycompiler")) f(h);
}

QYTRACE_API void delete_qycompiler(void* h) {
  record("delete_qycompiler", "");
  if (auto f = next<void (*)(void*)>("delete_qycompiler")) f(h);
}

QYTRACE_API void set_qycompiler_profile(void* h, bool enable) {
  record("set_qycompiler_profile", args(static_cast<int>(enable)));
  if (auto f = next<void (*)(void*, bool)>("set_qycompiler_profile")) f(h, enable);
}

QYTRACE_API void __qycompile_set_net_config(int level) {
  record("__qycompile_set_net_config", args(level));
  if (auto f = next<void (*)(int)>("__qycompile_set_net_config")) f(level);
}

QYTRACE_API void __qycompile_set_fixpoint_cmp_margin(int margin) {
  record("__qycompile_set_fixpoint_cmp_margin", args(margin));
  if (auto f = next<void (*)(int)>("__qycompile_set_fixpoint_cmp_margin")) f(margin);
}

QYTRACE_API void __qycompile_opt(void* h, const char* net, int level) {
  record("__qycompile_opt", args(net, level));
  if (auto f = next<void (*)(void*, const char*, int)>("__qycompile_opt")) f(h, net, level);
}

QYTRACE_API void __qycompile_ir_opt(void* h, const char* net, int level) {
  record("__qycompile_ir_opt", args(net, level));
  if (auto f = next<void (*)(void*, const char*, int)>("__qycompile_ir_opt")) f(h, net, level);
}

QYTRACE_API void compile_with_result_check(void* h, const char** in_names, const void** in_data,
                                           int in_num, const char** out_names,
                                           const void** out_data, int out_num, const char* net) {
  record("compile_with_result_check",
         args(names(in_names, in_num), in_num, names(out_names, out_num), out_num, net));
  using F = void (*)(void*, const char**, const void**, int, const char**, const void**, int,
                     const char*);
  if (auto f = next<F>("compile_with_result_check"))
    f(h, in_names, in_data, in_num, out_names, out_data, out_num, net);
}

QYTRACE_API void compile_ir_with_result_check(void* h, const char** in_names, float** in_data,
                                              int in_num, const char** out_names, float** out_data,
                                              int out_num, const char* net) {
  record("compile_ir_with_result_check",
         args(names(in_names, in_num), in_num, names(out_names, out_num), out_num, net));
  using F = void (*)(void*, const char**, float**, int, const char**, float**, int, const char*);
  if (auto f = next<F>("compile_ir_with_result_check"))
    f(h, in_names, in_data, in_num, out_names, out_data, out_num, net);
}

QYTRACE_API void _qycompiler_save_jmodel(void* h, const char* path) {
  record("_qycompiler_save_jmodel", args(path));
  if (auto f = next<void (*)(void*, const char*)>("_qycompiler_save_jmodel")) f(h, path);
}

QYTRACE_API void set_layer_qylang_flag(bool flag) {
  record("set_layer_qylang_flag", args(static_cast<int>(flag)));
  local_qylang_flag = flag;
  if (auto f = next<void (*)(bool)>("set_layer_qylang_flag")) f(flag);
}

QYTRACE_API bool get_layer_qylang_flag(void) {
  record("get_layer_qylang_flag", "");
  auto f = next<bool (*)(void)>("get_layer_qylang_flag");
  return f ? f() : local_qylang_flag;
}

QYTRACE_API void add_output_layer_v2(void* h, const char* name) {
  record("add_output_layer_v2", args(name));
  if (auto f = next<void (*)(void*, const char*)>("add_output_layer_v2")) f(h, name);
}

QYTRACE_API void qy_add_ref_data(void* h, const char* name, const void* data) {
  record("qy_add_ref_data", args(name, data));
  if (auto f = next<void (*)(void*, const char*, const void*)>("qy_add_ref_data")) f(h, name, data);
}

QYTRACE_API void add_relu_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                const int* out_shape, int out_dim, const char* out_name,
                                float negative_slope, float upper_limit) {
  record("add_relu_layer", args(shape(in_shape, in_dim), in_dim, in_name, shape(out_shape, out_dim),
                                out_dim, out_name, negative_slope, upper_limit));
  using F =
      void (*)(void*, const int*, int, const char*, const int*, int, const char*, float, float);
  if (auto f = next<F>("add_relu_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, negative_slope, upper_limit);
}

QYTRACE_API void add_user_cpu_layer_v2(void* h, int in_num, const char* const* in_names,
                                       const int* const* in_shapes, const int* in_dims,
                                       const int* in_dtypes, int out_num,
                                       const char* const* out_names, const int* const* out_shapes,
                                       const int* out_dims, const int* out_dtypes,
                                       const void* param, int param_size) {
  record("add_user_cpu_layer_v2",
         args(in_num, names(in_names, in_num), qytrace::shapes(in_shapes, in_dims, in_num),
              qytrace::ints(in_dtypes, in_num), out_num, names(out_names, out_num),
              qytrace::shapes(out_shapes, out_dims, out_num), qytrace::ints(out_dtypes, out_num),
              qytrace::hex(param, param_size), param_size));
  using F =
      void (*)(void*, int, const char* const*, const int* const*, const int*, const int*, int,
               const char* const*, const int* const*, const int*, const int*, const void*, int);
  if (auto f = next<F>("add_user_cpu_layer_v2"))
    f(h, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names, out_shapes, out_dims,
      out_dtypes, param, param_size);
}

}  // extern "C"

// The host CPU-operator entries of custom operations: recorded, then always
// passed on to the library loaded after this one (when there is one).
extern "C" {

QYTRACE_API void* qycpu_init() {
  record("qycpu_init", "");
  auto f = reinterpret_cast<void* (*)()>(dlsym(RTLD_NEXT, "qycpu_init"));
  return f ? f() : nullptr;
}

QYTRACE_API void qycpu_uninit(void* handle) {
  record("qycpu_uninit", "");
  if (auto f = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "qycpu_uninit"))) f(handle);
}

QYTRACE_API int qycpu_user_reshape(void* handle, void* param,
                                   const std::vector<std::vector<int>>& input_shapes,
                                   std::vector<std::vector<int>>& output_shapes) {
  record("qycpu_user_reshape", "");
  using F =
      int (*)(void*, void*, const std::vector<std::vector<int>>&, std::vector<std::vector<int>>&);
  auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, "qycpu_user_reshape"));
  return f ? f(handle, param, input_shapes, output_shapes) : -1;
}

QYTRACE_API void qycpu_user_process(void* handle, void* param, const std::vector<float*>& inputs,
                                    const std::vector<std::vector<int>>& input_shapes,
                                    std::vector<float*>& outputs,
                                    const std::vector<std::vector<int>>& output_shapes) {
  record("qycpu_user_process", "");
  using F = void (*)(void*, void*, const std::vector<float*>&, const std::vector<std::vector<int>>&,
                     std::vector<float*>&, const std::vector<std::vector<int>>&);
  if (auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, "qycpu_user_process")))
    f(handle, param, inputs, input_shapes, outputs, output_shapes);
}

}  // extern "C"
