// The post pass that settles, for a whole subnet, which tensors are stored
// straight into a concat's global output (the concat way).
#ifndef QYCOMPILER_OPTIMIZER_CONCAT_WAY_UPDATE_PASS_H_
#define QYCOMPILER_OPTIMIZER_CONCAT_WAY_UPDATE_PASS_H_

#include <memory>
#include <string>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class ConcatWayUpdatePass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "ConcatWayUpdatePass"; }
  std::string brief() override { return "Update store by concat way tensors"; }
};

std::unique_ptr<LgPass> CreateConcatWayUpdatePass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_CONCAT_WAY_UPDATE_PASS_H_
