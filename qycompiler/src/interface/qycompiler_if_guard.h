// Checks shared by the exported entries of the flat interface: the handle
// and the caller's strings are checked before use, and no exception leaves
// an entry.
#ifndef QYCOMPILER_IF_GUARD_H_
#define QYCOMPILER_IF_GUARD_H_

#include <exception>
#include <string>

#include "qycompiler.h"
#include "qycompiler_log.h"

namespace qycompiler {

inline Qycompiler* flat_handle(void* handle, const char* entry) {
  QY_ASSERT(handle != nullptr, "%s: the compiler handle is null", entry);
  return static_cast<Qycompiler*>(handle);
}

inline const char* flat_string(const char* s, const char* what, const char* entry) {
  QY_ASSERT(s != nullptr, "%s: %s is null", entry, what);
  return s;
}

// A layer name that names the layer's coefficients: a second layer of the
// same name would silently share the first one's weights.
std::string flat_layer_name(void* handle, const char* name, const char* entry);

// A shape a caller gives for tensor `tensor` (its `role`: "input",
// "output") of `layer`: at most MAX_SHAPE_DIMS axes, no negative extent and
// at most INT_MAX elements, as the graph counts them in an int; else one
// line naming the entry, the layer and the tensor ends the process.
void flat_check_shape(const int* shape, int dims, const char* entry, const char* layer,
                      const char* role, const std::string& tensor);

// Reference data given by name for a tensor the net does not have would
// never be read: what the caller meant to check would go unchecked. `what`
// says whose data ("reference").
void flat_reference_name(void* handle, const std::string& name, const char* what,
                         const char* entry);

// The outermost flat entry running on this thread, so that checks deep in
// the builders can name the call; null outside the flat interface.
inline const char*& current_flat_entry() {
  thread_local const char* entry = nullptr;
  return entry;
}

// Runs one entry's body; an exception (out of memory, a failed conversion)
// ends the process with the entry's name instead of unwinding into C.
template <typename F>
auto flat_call(const char* entry, F&& body) -> decltype(body()) {
  struct EntryScope {
    explicit EntryScope(const char* e) : outer(current_flat_entry() == nullptr) {
      if (outer) current_flat_entry() = e;
    }
    ~EntryScope() {
      if (outer) current_flat_entry() = nullptr;
    }
    bool outer;
  } scope(entry);
  try {
    return body();
  } catch (const std::exception& e) {
    QY_FATAL_NO_TRACE("%s failed: %s", entry, e.what());
  } catch (...) {
    QY_FATAL_NO_TRACE("%s failed with an unknown exception", entry);
  }
}

}  // namespace qycompiler

#endif  // QYCOMPILER_IF_GUARD_H_
