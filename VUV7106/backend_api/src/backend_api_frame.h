// The frame shared by every exported entry point of the backend: size check,
// zero-filled copy of the caller's record, take-over of the caller's
// command-id node, the operation's kernel, hand-back, result 0.
//
//   extern "C" int backend_api_relu_global(const void* param, int param_size,
//                                          const local_tensor_spec* in,
//                                          const local_tensor_spec* out, cmd_id_node* node) {
//     return BACKEND_API_FRAME(relu_spec_t, param, param_size, node,
//                              [&](relu_spec_t& p) { api_relu_global(in, out, &p); });
//   }
#ifndef BACKEND_API_FRAME_H_
#define BACKEND_API_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "backend_assert.h"
#include "cmd_id_node.h"
#include "dynamic_layer_ir.h"
#include "tpu_utils.h"

// Where an entry's size check stands: printed when it fails.
struct backend_api_site {
  const char* file;
  int line;
  const char* entry;
  const char* size_condition;
};

// The kernel interface's node operations; tests substitute recording ones.
struct id_node_ops {
  void (*set)(const cmd_id_node*);
  void (*get)(cmd_id_node*);
  void (*set_parallel)(const cmd_id_node*, const cmd_id_node*);
  void (*get_parallel)(cmd_id_node*, cmd_id_node*);
  void (*disable_check)(void);
  void (*enable_check)(void);
};

extern BACKEND_EXPORT const id_node_ops kernel_id_node_ops;

// Installs the caller's node (the BDC node of the parallel pair when the
// node is in a parallel section) and switches the id-overflow check off, so
// the kernels do not restart ids under the compiler's command groups. A null
// node leaves the kernel interface as it is.
BACKEND_EXPORT void take_over_id_node(cmd_id_node* node, const id_node_ops& ops);
// Copies the node the kernel numbered under back into the caller's node and
// switches the check on again. Nothing for a null node.
BACKEND_EXPORT void hand_back_id_node(cmd_id_node* node, const id_node_ops& ops);

// Hands the node back exactly once: on the normal way out, or while an
// exception unwinds through the entry.
class id_node_guard {
 public:
  id_node_guard(cmd_id_node* node, const id_node_ops& ops) : node_(node), ops_(ops) {}
  ~id_node_guard() {
    if (armed_) hand_back_id_node(node_, ops_);
  }
  void hand_back() {
    armed_ = false;
    hand_back_id_node(node_, ops_);
  }
  id_node_guard(const id_node_guard&) = delete;
  id_node_guard& operator=(const id_node_guard&) = delete;

 private:
  cmd_id_node* node_;
  const id_node_ops& ops_;
  bool armed_ = true;
};

// An exception from a kernel must not cross the library boundary: the node
// has been handed back; the process ends in the entry's failure form.
[[noreturn]] BACKEND_EXPORT void backend_api_kernel_threw(const backend_api_site& site,
                                                          const char* what);

// Bytes of the caller's record to copy: never more than the record, nothing
// for a negative size.
inline size_t backend_api_copy_size(int param_size, size_t record_size) {
  if (param_size <= 0) return 0;
  return static_cast<size_t>(param_size) < record_size ? static_cast<size_t>(param_size)
                                                       : record_size;
}

// Runs `kernel(record)` on a zero-filled copy of the caller's record.
template <typename Record, typename Kernel>
int backend_api_run(const backend_api_site& site, const void* param, int param_size,
                    cmd_id_node* node, Kernel&& kernel,
                    const id_node_ops& ops = kernel_id_node_ops) {
  // The size widened with its sign and compared unsigned: a negative size fails too.
  if (get_atomic_cmodel_assert_enable() &&
      static_cast<uint64_t>(static_cast<int64_t>(param_size)) > sizeof(Record)) {
    backend_api_assert_fail(site.file, site.line, site.entry, site.size_condition);
  }
  Record record;
  std::memset(static_cast<void*>(&record), 0, sizeof(Record));
  const size_t n = backend_api_copy_size(param_size, sizeof(Record));
  if (n > 0) std::memcpy(static_cast<void*>(&record), param, n);
  take_over_id_node(node, ops);
  try {
    id_node_guard guard(node, ops);
    kernel(record);
    guard.hand_back();
  } catch (const std::exception& e) {
    backend_api_kernel_threw(site, e.what());
  } catch (...) {
    backend_api_kernel_threw(site, "unknown exception");
  }
  return 0;
}

// The calling entry's site: its file, this line, its name and the condition
// text naming the record type.
#define BACKEND_API_SITE(Record) \
  backend_api_site { __FILE__, __LINE__, __func__, "(size_t)param_size <= sizeof(" #Record ")" }

#define BACKEND_API_FRAME(Record, param, param_size, node, ...) \
  backend_api_run<Record>(BACKEND_API_SITE(Record), param, param_size, node, __VA_ARGS__)

#endif  // BACKEND_API_FRAME_H_
