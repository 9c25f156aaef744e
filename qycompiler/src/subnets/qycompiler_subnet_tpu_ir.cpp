#include "subnets/qycompiler_subnet_tpu_ir.h"

#include "qycompiler_log.h"

namespace qycompiler {

// The dynamic-run IR generation is not part of the library yet: stop the compile
// instead of leaving an empty subnet in the model.
int qycompiler_subnet_tpu_ir::codegen_and_compare(const std::map<std::string, const void*>&,
                                                  const std::map<std::string, const void*>&,
                                                  Context*) {
  QYLOG(2) << "subnet_id=" << subnet_id << ": dynamic-run IR generation is not built yet";
  return 1;
}

}  // namespace qycompiler
