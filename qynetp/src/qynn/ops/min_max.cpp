// The overloaded maximum and minimum: the inner converter on the same node
// emits the layers.
#include <torch/script.h>

#include <vector>

#include "qynn/ops/reduce.h"

namespace qy {

min_max::min_max(const torch::jit::Node& node, QYOp* inner)
    : QYOp(node), inner(inner), mode(formOf(node)) {}

unsigned char min_max::formOf(const torch::jit::Node& node) {
  if (node.inputs().size() == 2) return 0;
  return node.outputs().size() == 1 ? 1 : 2;
}

std::vector<int> min_max::addLayerInternal() {
  inner->setNet(getNet());
  return inner->addLayerInternal();
}

}  // namespace qy
