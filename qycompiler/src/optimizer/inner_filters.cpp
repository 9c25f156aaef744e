// The table of built-in rewrite rules. Each rule joins the table as a row
// once its function is written; rows keep table order.
#include "optimizer/inner_filters.h"

namespace qycompiler {

namespace {

// {priority, layer type, rule, name, doc}
const std::vector<LayerFilterInfo>& inner_filter_table() {
  static const std::vector<LayerFilterInfo> table = {};
  return table;
}

}  // namespace

std::vector<LayerFilterInfo> get_inner_filters() { return inner_filter_table(); }

}  // namespace qycompiler
