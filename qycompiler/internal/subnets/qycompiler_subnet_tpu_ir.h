// A dynamic TPU subnet: its layers become dynamic-run IR.
#ifndef QYCOMPILER_SUBNET_TPU_IR_H_
#define QYCOMPILER_SUBNET_TPU_IR_H_

#include <cstdint>

#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class qycompiler_net_ir;

class qycompiler_subnet_tpu_ir : public qycompiler_subnet {
 public:
  qycompiler_subnet_tpu_ir(qycompiler_net* net, const std::vector<GraphNode*>& layers,
                           const std::vector<GraphEdge*>& inputs,
                           const std::vector<GraphEdge*>& outputs);
  // By the time the base destructor runs, a virtual clear() no longer reaches this class's
  // override, so teardown specific to net_ir has to happen here.
  ~qycompiler_subnet_tpu_ir() override;

  void clear() override;
  int compile_optimize(Context* ctx) override;
  int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs, Context* ctx) override;
  int32_t compile_ir(Context* ctx);
  // Hands out the member pointer itself; callers need the full class definition to use it.
  qycompiler_net_ir* get_net_ir() const { return net_ir; }

 private:
  // The base deletes copying, so no copied subnet can share this pointer.
  qycompiler_net_ir* net_ir;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_TPU_IR_H_
