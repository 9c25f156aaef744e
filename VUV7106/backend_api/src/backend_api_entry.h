// The three call shapes of the exported entries (backend_entry_shapes.h),
// each one macro on the frame, which declares the entry with its shape
// first: a table row names the entry, its record and what runs. The names
// and shapes of all entries are listed once in backend_entry_names.h.
#ifndef BACKEND_API_ENTRY_H_
#define BACKEND_API_ENTRY_H_

#include "backend_api_frame.h"
#include "backend_api_record.h"
#include "backend_entry_names.h"
#include "backend_kernels.h"

// Global shape; the kernel gets the descriptors and the record copy. The
// row's size pins the struct's.
#define BACKEND_API_GLOBAL_ENTRY(entry, Record, nbytes, kernel)                                 \
  static_assert(sizeof(Record) == (nbytes), #Record ": " #nbytes " bytes");                     \
  extern "C" backend_global_entry_fn backend_api_##entry;                                       \
  extern "C" int backend_api_##entry(const void* param, int param_size,                         \
                                     const local_tensor_spec* in, const local_tensor_spec* out, \
                                     cmd_id_node* node) {                                       \
    return BACKEND_API_FRAME(Record, param, param_size, node,                                   \
                             [&](Record& rec) { kernel(in, out, &rec); });                      \
  }

// Local shape.
#define BACKEND_API_LOCAL_ENTRY(entry, Record, nbytes, kernel)                                     \
  static_assert(sizeof(Record) == (nbytes), #Record ": " #nbytes " bytes");                        \
  extern "C" backend_local_entry_fn backend_api_##entry;                                           \
  extern "C" int backend_api_##entry(const void* param, int param_size, const local_sec_info* sec, \
                                     const local_tensor_spec* in, const local_tensor_spec* out,    \
                                     cmd_id_node* node) {                                          \
    return BACKEND_API_FRAME(Record, param, param_size, node,                                      \
                             [&](Record& rec) { kernel(sec, in, out, &rec); });                    \
  }

// Record-only shape on the record's struct: the body reads the copy `p`
// (a const Record&) by field. The struct's size is the size check's.
#define BACKEND_API_STRUCT_ENTRY(entry, Record, ...)                                              \
  extern "C" backend_record_entry_fn backend_api_##entry;                                         \
  extern "C" int backend_api_##entry(const void* param, int param_size, cmd_id_node* node) {      \
    return backend_api_run<Record>(BACKEND_API_SITE(Record), param, param_size, node,             \
                                   [&](const Record& p) {                                         \
                                     static constexpr const char* kEntry = "backend_api_" #entry; \
                                     (void)kEntry;                                                \
                                     __VA_ARGS__                                                  \
                                   });                                                            \
  }

#endif  // BACKEND_API_ENTRY_H_
