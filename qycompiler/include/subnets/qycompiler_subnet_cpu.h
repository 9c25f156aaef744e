// A CPU subnet: one layer run by the host CPU-operator library.
#ifndef QYCOMPILER_SUBNET_CPU_H_
#define QYCOMPILER_SUBNET_CPU_H_

#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class qycompiler_subnet_cpu : public qycompiler_subnet {
 public:
  qycompiler_subnet_cpu(qycompiler_net* net, const std::vector<GraphNode*>& layers,
                        const std::vector<GraphEdge*>& inputs,
                        const std::vector<GraphEdge*>& outputs)
      : qycompiler_subnet(net, SUBNET_CPU, layers, inputs, outputs) {}

  int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs, Context* ctx) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_CPU_H_
