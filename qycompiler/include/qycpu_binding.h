// Binding of the host CPU-operator library. The compiler object binds it
// once when it is constructed; CPU layers and CPU subnets take the entry
// points from here. Process-wide, written once at set-up.
#ifndef QYCPU_BINDING_H_
#define QYCPU_BINDING_H_

#include "qycompiler_export.h"

namespace qycompiler {

// Takes the five entry points from the running program when it already
// provides qycpu_process, else from "libqycpu.so" or "libhostkern.so" beside
// libqycompiler, else from either on the loader's search path; without any
// they stay null (not fatal here). Calls qycpu_init for the handle.
QYCOMPILER_API void qycpu_setup();

// Stores the bound process entry, handle, reshape entry and dtype entry in
// each non-null out-pointer; a missing one is handed out as null.
QYCOMPILER_API void get_cpulayer_handler(void** process, void** handle, void** reshape, void** dtype);

// The uninit entry, null when the library lacks it.
QYCOMPILER_API void* get_cpulayer_uninit();
// The init entry, null when the library lacks it.
QYCOMPILER_API void* get_cpulayer_init();

}  // namespace qycompiler

#endif  // QYCPU_BINDING_H_
