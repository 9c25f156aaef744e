// Global layouts (1N, 2N, 4N) of the QY7104's tensors in device memory.
#ifndef QYCOMPILER_STORE_MODE_H_
#define QYCOMPILER_STORE_MODE_H_

#include <memory>
#include <vector>

namespace qycompiler {

class NetGraph;
class qycompiler_subnet;

// Chooses the global store mode of every coefficient and run-time neuron
// tensor of the subnets' layers so that producers and consumers agree.
void set_tensor_store_mode(NetGraph* net_graph,
                           std::vector<std::shared_ptr<qycompiler_subnet>> subnets);

}  // namespace qycompiler

#endif  // QYCOMPILER_STORE_MODE_H_
