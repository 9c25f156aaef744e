// The subnet split: cuts the optimised graph of one net into subnets in run
// order, each naming the subnets that run after it.
#ifndef QYCOMPILER_SUBNET_SPLIT_H_
#define QYCOMPILER_SUBNET_SPLIT_H_

#include <memory>
#include <set>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class qycompiler_net;

std::vector<std::shared_ptr<qycompiler_subnet>> split_subnets(
    qycompiler_net* net, const std::set<GraphNode*, IdCompare<GraphNode>>& layers, bool dynamic);

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_SPLIT_H_
