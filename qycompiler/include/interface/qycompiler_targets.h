// The chip names a --target takes, for a program's own line that refuses
// one before the core is asked (the core's stop on an unknown name is a log
// record).
#ifndef QYCOMPILER_TARGETS_H_
#define QYCOMPILER_TARGETS_H_

#include <string>

#include "qycompiler_export.h"

namespace qycompiler {

// "QY7102, QY7104, QY5180, QY7104X, Corvid2": every chip, in table order.
QYCOMPILER_API std::string target_names();

// Whether a compile for the chip `name` finds its backend library (beside
// this library, or by the loader's search): false for an unknown name.
QYCOMPILER_API bool target_backend_installed(const std::string& name);
// The chips a compile here can use, in table order ("QY7104X").
QYCOMPILER_API std::string installed_target_names();

}  // namespace qycompiler

#endif  // QYCOMPILER_TARGETS_H_
