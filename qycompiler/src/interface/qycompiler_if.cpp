#include "qycompiler_if.h"

namespace qycompiler {

bool enable_layer_qylang_flag = false;

}  // namespace qycompiler

extern "C" {

void set_layer_qylang_flag(bool flag) { qycompiler::enable_layer_qylang_flag = flag; }

bool get_layer_qylang_flag() { return qycompiler::enable_layer_qylang_flag; }

}  // extern "C"
