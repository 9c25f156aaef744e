// The three call shapes of the exported entries (backend_entry_shapes.h),
// each one macro on the frame, which declares the entry with its shape first: a table row names the entry, its record and size, and what runs.
#ifndef BACKEND_API_ENTRY_H_
#define BACKEND_API_ENTRY_H_

#include "backend_api_frame.h"
#include "backend_entry_shapes.h"
#include "backend_api_record.h"
#include "backend_kernels.h"

// Global shape; the kernel gets the descriptors and the record copy.
#define BACKEND_API_GLOBAL_ENTRY(entry, Record, nbytes, kernel)                                 \
  extern "C" backend_global_entry_fn backend_api_##entry;                                       \
  extern "C" int backend_api_##entry(const void* param, int param_size,                         \
                                     const local_tensor_spec* in, const local_tensor_spec* out, \
                                     cmd_id_node* node) {                                       \
    return backend_api_run<raw_record<nbytes>>(                                                 \
        BACKEND_API_SITE(Record), param, param_size, node,                                      \
        [&](raw_record<nbytes>& rec) { kernel(in, out, rec.bytes); });                          \
  }

// Local shape.
#define BACKEND_API_LOCAL_ENTRY(entry, Record, nbytes, kernel)                                     \
  extern "C" backend_local_entry_fn backend_api_##entry;                                           \
  extern "C" int backend_api_##entry(const void* param, int param_size, const local_sec_info* sec, \
                                     const local_tensor_spec* in, const local_tensor_spec* out,    \
                                     cmd_id_node* node) {                                          \
    return backend_api_run<raw_record<nbytes>>(                                                    \
        BACKEND_API_SITE(Record), param, param_size, node,                                         \
        [&](raw_record<nbytes>& rec) { kernel(sec, in, out, rec.bytes); });                        \
  }

// Record-only shape: the body unpacks the copy `r` into its kernel's
// arguments (after the node take-over, as every choice is).
#define BACKEND_API_RECORD_ENTRY(entry, Record, nbytes, ...)                                 \
  extern "C" backend_record_entry_fn backend_api_##entry;                                   \
  extern "C" int backend_api_##entry(const void* param, int param_size, cmd_id_node* node) { \
    return backend_api_run<raw_record<nbytes>>(                                              \
        BACKEND_API_SITE(Record), param, param_size, node, [&](raw_record<nbytes>& rec) {    \
          const record_fields<nbytes> r(rec);                                                \
          static constexpr const char* kEntry = "backend_api_" #entry;                       \
          (void)kEntry;                                                                      \
          __VA_ARGS__                                                                        \
        });                                                                                  \
  }

// Field notation of the rows: [n] I or Q by the parameter's width, f[n] F,
// i(f[n]) TI, b/sb/h, &[n] P, nz NZ, converted codes DT and RM.
#define I(n) r.i32<n>()
#define Q(n) r.u64<n>()
#define F(n) r.f<n>()
#define TI(n) r.ti<n>()
#define B(n) r.b<n>()
#define SB(n) r.sb<n>()
#define H(n) r.h<n>()
#define P(n) r.p<n>()
#define NZ(n) r.nz<n>()
#define DT(n) r.dt<n>()
#define RM(n) r.rm<n>()
// A 64-bit field that carries a host pointer to 32-bit integers.
#define HOST(n) reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(r.u64<n>()))

#endif  // BACKEND_API_ENTRY_H_
