#include "chips/qy5180/qyfunc_5180.h"

#include "qycompiler_log.h"

namespace qycompiler {

QYFunc5180::~QYFunc5180() = default;

namespace {
const BindingRegistry::Reg qy5180_binding("QY5180", make_chip_class<QYFunc, QYFunc5180>);
}  // namespace

void QYFunc5180::nodechip_concat_fix8b(int, int, int, uint64_t*, uint64_t, int (*)[8], int*, int*,
                                       cmd_id_node*) {
  QY_FATAL_NO_TRACE("nodechip_concat_fix8b not implemented");
}

void QYFunc5180::nodechip_pad_fix8b(uint64_t, uint64_t, bool, uint64_t, bool, uint64_t, int, int,
                                    int, int, int (*)[2], char, int, cmd_id_node*) {
  QY_FATAL_NO_TRACE("nodechip_pad_fix8b not implemented");
}

void QYFunc5180::nodechip_concat_fix8b_local(int, int, uint32_t*, uint32_t, int**, int*, void*) {
  QY_FATAL_NO_TRACE("nodechip_concat_fix8b_local not implemented");
}

}  // namespace qycompiler
