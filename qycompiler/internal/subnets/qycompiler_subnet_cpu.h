// A CPU subnet: one layer run by the host CPU-operator library.
#ifndef QYCOMPILER_SUBNET_CPU_H_
#define QYCOMPILER_SUBNET_CPU_H_

#include <cstdint>
#include <vector>

#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class NetGraph;
struct SUBNET_INFO_T;

class qycompiler_subnet_cpu : public qycompiler_subnet {
 public:
  qycompiler_subnet_cpu(qycompiler_net* net, const std::vector<GraphNode*>& layers,
                        const std::vector<GraphEdge*>& inputs,
                        const std::vector<GraphEdge*>& outputs)
      : qycompiler_subnet(net, SUBNET_CPU, layers, inputs, outputs) {}

  int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs, Context* ctx) override;
  // Runs the layer once through the CPU-operator library on the C model's
  // device memory and compares its outputs when `refs` is given.
  void cpulayer_compute(SUBNET_INFO_T* record, NetGraph* graph,
                        const std::map<std::string, const void*>* inputs,
                        const std::map<std::string, const void*>* refs);
  // A compile that checks its results runs the layer on the host: ends the
  // process with one line naming the layer when no CPU-operator library is
  // bound or the bound one does not compute the layer's kind.
  void require_host_run() const;
};

// Product of the dims; 1 for an empty shape.
int64_t shape_count(const std::vector<int>& shape);

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_CPU_H_
