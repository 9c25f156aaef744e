#include "subnets/qycompiler_subnet_cpu.h"

#include "qycompiler_log.h"

namespace qycompiler {

// The CPU subnet execution is not part of the library yet: stop the compile
// instead of leaving an empty subnet in the model.
int qycompiler_subnet_cpu::codegen_and_compare(const std::map<std::string, const void*>&,
                                               const std::map<std::string, const void*>&,
                                               Context*) {
  QYLOG(2) << "subnet_id=" << subnet_id << ": CPU subnet execution is not built yet";
  return 1;
}

}  // namespace qycompiler
