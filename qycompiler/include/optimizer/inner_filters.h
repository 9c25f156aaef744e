// The built-in rewrite rules of the core library, in table order.
#ifndef QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
#define QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_

#include <vector>

#include "optimizer/graph_filter.h"

namespace qycompiler {

// A fresh copy of the rule table, owned by the caller.
std::vector<LayerFilterInfo> get_inner_filters();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
