#include "subnets/qycompiler_subnet_tpu_cmd.h"

#include "qycompiler_log.h"

namespace qycompiler {

// The command-stream generation is not part of the library yet: stop the compile
// instead of leaving an empty subnet in the model.
int qycompiler_subnet_tpu_cmd::codegen_and_compare(const std::map<std::string, const void*>&,
                                                   const std::map<std::string, const void*>&,
                                                   Context*) {
  QYLOG(2) << "subnet_id=" << subnet_id << ": command-stream generation is not built yet";
  return 1;
}

}  // namespace qycompiler
