// A dynamic TPU subnet: its layers become dynamic-run IR.
#ifndef QYCOMPILER_SUBNET_TPU_IR_H_
#define QYCOMPILER_SUBNET_TPU_IR_H_

#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class qycompiler_subnet_tpu_ir : public qycompiler_subnet {
 public:
  qycompiler_subnet_tpu_ir(qycompiler_net* net, const std::vector<GraphNode*>& layers,
                           const std::vector<GraphEdge*>& inputs,
                           const std::vector<GraphEdge*>& outputs)
      : qycompiler_subnet(net, SUBNET_IR, layers, inputs, outputs) {}

  int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs, Context* ctx) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_TPU_IR_H_
