// The QY7104X entries of the Corvid2 stand-in, one per row of the shared
// entry list, each declared by the list with its call shape: every one
// records its call (backend_stub.cpp) and returns the scripted result.
#include <stddef.h>

#include "backend_entry_names.h"

// Three macros generate the backend_api_ functions of the entry lists, and each generated body
// hands its arguments to stub_record_entry and returns the int it gives back. An argument that a
// shape lacks goes in as null or 0, so one recorder serves the three shapes.
extern "C" int stub_record_entry(const char* symbol, const void* param, int param_size,
                                 const void* sec, size_t sec_size, const void* in, const void* out,
                                 size_t spec_size, void* node);

// Inside the generated function __func__ is the full pasted name, so the recorded symbol matches
// the entry's own.
#define STUB_RECORD_ENTRY(e)                                                                      \
  int backend_api_##e(const void* param, int param_size, cmd_id_node* node) {                     \
    return stub_record_entry(__func__, param, param_size, nullptr, 0, nullptr, nullptr, 0, node); \
  }
// The recorder takes untyped pointers, so the size of one spec travels with them.
#define STUB_GLOBAL_ENTRY(e)                                                          \
  int backend_api_##e(const void* param, int param_size, const local_tensor_spec* in, \
                      const local_tensor_spec* out, cmd_id_node* node) {              \
    return stub_record_entry(__func__, param, param_size, nullptr, 0, in, out,        \
                             sizeof(local_tensor_spec), node);                        \
  }
// Here sec_size is non-zero even if sec is null.
#define STUB_LOCAL_ENTRY(e)                                                                     \
  int backend_api_##e(const void* param, int param_size, const local_sec_info* sec,             \
                      const local_tensor_spec* in, const local_tensor_spec* out,                \
                      cmd_id_node* node) {                                                      \
    return stub_record_entry(__func__, param, param_size, sec, sizeof(local_sec_info), in, out, \
                             sizeof(local_tensor_spec), node);                                  \
  }

extern "C" {
// C linkage keeps the names unmangled for lookup by name. It also rules out overloads, so a name
// can stand in just one of the lists.
BACKEND_RECORD_ONLY_ENTRIES(STUB_RECORD_ENTRY)
BACKEND_GLOBAL_SHAPE_ENTRIES(STUB_GLOBAL_ENTRY)
BACKEND_LOCAL_SHAPE_ENTRIES(STUB_LOCAL_ENTRY)
}
