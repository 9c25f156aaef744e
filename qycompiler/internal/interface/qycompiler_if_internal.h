// The flat interface's process-wide settings, which only the core reads and
// writes; its in-system forms are public (qycompiler_if_check.h).
#ifndef QYCOMPILER_IF_INTERNAL_H_
#define QYCOMPILER_IF_INTERNAL_H_

#include "qycompiler_if_check.h"

namespace qycompiler {

// Copied into every layer that Graph::add_layer creates.
extern bool enable_layer_qylang_flag;
// Device memory reserved for tensor arrays, in bytes; 64 MiB at start.
extern unsigned long long ta_global_size;

void set_ta_global_size(unsigned long long size);

}  // namespace qycompiler

#endif  // QYCOMPILER_IF_INTERNAL_H_
