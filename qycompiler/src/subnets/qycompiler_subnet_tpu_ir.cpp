#include "subnets/qycompiler_subnet_tpu_ir.h"

#include <string>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "optimizer/qycompiler_lg_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The dynamic-run IR generation is not part of the library yet: the subnet
// stays empty, so it is listed and the model writer refuses to store the net.
int qycompiler_subnet_tpu_ir::codegen_and_compare(const std::map<std::string, const void*>&,
                                                  const std::map<std::string, const void*>&,
                                                  Context* ctx) {
  QYLOG(2) << "subnet_id=" << subnet_id << ": dynamic-run IR generation is not built yet";
  if (ctx != nullptr && !get_layers().empty()) {
    const std::string line =
        "net " + ctx->m_net_names[ctx->get_cur_net_idx()] + " subnet_id=" +
        std::to_string(subnet_id) + ": dynamic-run IR generation is not built, no code is " +
        "generated for " + layer_label(pass_ir != nullptr ? pass_ir->net_graph : nullptr, get_layers()[0]);
    QYLOG(0) << line;
    ctx->add_codegen_failure(line);
  }
  return 1;
}

}  // namespace qycompiler
