// Double buffering of local Winograd weights, then merging of neighbouring
// groups where the merged group is cheaper.
#ifndef QYCOMPILER_OPTIMIZER_USE_DOUBLE_BUFFER_PASS_H_
#define QYCOMPILER_OPTIMIZER_USE_DOUBLE_BUFFER_PASS_H_

#include <memory>
#include <string>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class UseDoubleBufferPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "UseDoubleBUfferPass"; }
  std::string brief() override { return "Use double buffer for Winograd weight"; }
};

std::unique_ptr<LgPass> CreateUseDoubleBufferPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_USE_DOUBLE_BUFFER_PASS_H_
