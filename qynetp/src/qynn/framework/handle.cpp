/*
 * Stores one compiler handle, null until setHandle runs, and one dynamic-compile flag, false by
 * default.
 */
#include "qynn/framework/handle.h"

namespace qy {

void* kHandle = nullptr;
bool kDynamic = false;

void* setHandle(void* handle) {
  kHandle = handle;
  return kHandle;
}

void* getHandle() { return kHandle; }

void setDynamic(bool dynamic) { kDynamic = dynamic; }

bool isDynamic() { return kDynamic; }

}  // namespace qy
