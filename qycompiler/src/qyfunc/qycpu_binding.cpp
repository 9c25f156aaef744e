/*
 * Finds the entry points of the CPU operator library by name and keeps them, with the handle its
 * init returns, in one record for the whole process. Setup fills the record, either from symbols
 * already present in the process or from a library it loads. The getters only hand out what the
 * record holds, so before setup they give null.
 */
#include "qycpu_binding.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "qycompiler_library_dir.h"
#include "qycompiler_log.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

const char* const kLibraryNames[] = {"libqycpu.so", "libhostkern.so"};

struct qycpu_entries {
  qycpu_init_t init = nullptr;
  qycpu_uninit_t uninit = nullptr;
  qycpu_process_t process = nullptr;
  qycpu_reshape_t reshape = nullptr;
  qycpu_dtype_t dtype = nullptr;
  void* handle = nullptr;  // returned by init
};

qycpu_entries& entries() {
  static qycpu_entries e;
  return e;
}

// dlsym gives null for a name it cannot find, so a missing function leaves a null field.
void lookup_all(void* scope, qycpu_entries& e) {
  e.init = reinterpret_cast<qycpu_init_t>(dlsym(scope, "qycpu_init"));
  e.uninit = reinterpret_cast<qycpu_uninit_t>(dlsym(scope, "qycpu_uninit"));
  e.process = reinterpret_cast<qycpu_process_t>(dlsym(scope, "qycpu_process"));
  e.reshape = reinterpret_cast<qycpu_reshape_t>(dlsym(scope, "qycpu_reshape"));
  e.dtype = reinterpret_cast<qycpu_dtype_t>(dlsym(scope, "qycpu_dtype"));
}

}  // namespace

void qycpu_setup() {
  qycpu_entries& e = entries();
  lookup_all(RTLD_DEFAULT, e);
  // The process entry alone decides whether the library counts as present; the other fields may
  // still be null.
  if (e.process != nullptr) {
    QYLOG(3) << "cpu.so already exist, don't dlopen";
  } else {
    // Beside libqycompiler first (the programs install it there), then the
    // loader's search path by bare name; never the current directory. The
    // library stays loaded for the process.
    std::vector<std::string> candidates;
    for (const char* name : kLibraryNames) {
      std::string beside = beside_own_library(name);
      if (!beside.empty()) candidates.push_back(beside);
    }
    // If just libhostkern.so lies beside the compiler library, the order tried is that full path,
    // then libqycpu.so, then libhostkern.so by bare name.
    for (const char* name : kLibraryNames) candidates.emplace_back(name);
    void* lib = nullptr;
    for (const std::string& candidate : candidates) {
      lib = dlopen(candidate.c_str(), RTLD_LAZY);
      if (lib != nullptr) {
        QYLOG(3) << "Load " << candidate;
        lookup_all(lib, e);
        break;
      }
    }
    if (lib == nullptr) QYLOG(2) << "No cpu op lib found!";
  }
  // Comes after both lookups, so init may stem from either source; without an init the handle
  // stays null.
  e.handle = e.init != nullptr ? e.init() : nullptr;
}

// Pass null for a value that is not wanted. Functions travel as void*, so the caller must cast
// back to the exact type.
void get_cpulayer_handler(void** process, void** handle, void** reshape, void** dtype) {
  const qycpu_entries& e = entries();
  if (process != nullptr) *process = reinterpret_cast<void*>(e.process);
  if (handle != nullptr) *handle = e.handle;
  if (reshape != nullptr) *reshape = reinterpret_cast<void*>(e.reshape);
  if (dtype != nullptr) *dtype = reinterpret_cast<void*>(e.dtype);
}

void* get_cpulayer_uninit() { return reinterpret_cast<void*>(entries().uninit); }

void* get_cpulayer_init() { return reinterpret_cast<void*>(entries().init); }

}  // namespace qycompiler
