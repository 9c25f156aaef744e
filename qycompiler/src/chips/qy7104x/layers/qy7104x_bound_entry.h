// Backend entries that a QY7104X class binds itself by name instead of going
// through the call hooks: the address is kept in one of the layer's entry
// slots, and a missing symbol ends the run with the class's own condition.
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_BOUND_ENTRY_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_BOUND_ENTRY_H_

#include "backend_entry_names.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

using qy7104x_bound_entry_t = backend_record_entry_fn*;

// Looks `name` up into `slot` when `refresh` is set or the slot is empty;
// fatal with `missing` as the condition text when there is no such symbol.
// Only a record-only entry binds here: the name's type carries its shape.
inline qy7104x_bound_entry_t qy7104x_bind_entry(void*& slot,
                                                backend_entry_name<backend_record_entry_fn> name,
                                                bool refresh, const char* missing) {
  if (refresh || slot == nullptr) slot = QYFunc::get_func_ptr(name.symbol);
  if (slot == nullptr) assert_fail(missing, __FILE__, __LINE__, "");
  return reinterpret_cast<qy7104x_bound_entry_t>(slot);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_BOUND_ENTRY_H_
