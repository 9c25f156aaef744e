#include "optimizer/qycompiler_lg_pass.h"

#include "qycompiler_basic_timestep.h"
#include "qycompiler_log.h"

namespace qycompiler {

void LgPassIR::clear() {
  for (BasicTimeStep* t : time_steps) delete t;
  layer_groups.clear();
  time_steps.clear();
  group_secs.clear();
}

void LgPassManager::run(LgPassIR* pass_ir, Context* ctx) {
  for (size_t i = 0; i < passes.size(); ++i) {
    QYLOG(3) << "==---------------------------==";
    QYLOG(3) << "Run " << passes[i]->name() << " : ";
    QYLOG(3) << "    " << passes[i]->brief();
    QYLOG(3) << "==---------------------------==";
    QY_ASSERT(this->passes[i]->run(pass_ir, ctx), "Pass %s failed", passes[i]->name().c_str());
  }
}

// The built-in layer-group passes come with the layer-group optimiser; until
// then a subnet leaves its pass state without groups.
void InternalLgOptimizer::manage_passes(std::shared_ptr<LgPassManager>, const LgOptions&) {
  QYLOG(2) << "layer-group passes are not built yet: no layer groups are formed";
}

void InternalLgOptimizer::manage_post_passes(std::shared_ptr<LgPassManager>, const LgOptions&) {
  QYLOG(4) << "layer-group post passes are not built yet";
}

std::map<std::string, LgOptimizer*>& get_registered_optimizers() {
  static std::map<std::string, LgOptimizer*> optimizers;
  return optimizers;
}

}  // namespace qycompiler
