// The per-chip rule chains of layer deployment by the name a chip's
// description gives; each chip's chain is registered from its folder.
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool deploy_stays(deploy_ctx_t&, GraphNode*) { return false; }

namespace {

const std::vector<deploy_rule_t> kNoChain;

}  // namespace

const std::vector<deploy_rule_t>& deploy_rule_chain_named(const char* name) {
  const auto* chain = DeployChainRegistry::find(name);
  if (chain == nullptr) QY_FATAL_NO_TRACE("no deploy-rule chain named %s", name);
  return **chain;
}

const std::vector<deploy_rule_t>& deploy_rule_chain(int qytpu_arch) {
  if (qytpu_arch < 0 || qytpu_arch >= UNKNOWN_ARCH) return kNoChain;
  const char* name = TPUInfo::deploy_chain(static_cast<enum qytpu_arch>(qytpu_arch));
  if (name == nullptr) return kNoChain;
  return deploy_rule_chain_named(name);
}

}  // namespace qycompiler
