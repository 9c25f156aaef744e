// The data split: the section counts with which one section of every live
// buffer of a layer group fits local memory at every time step.
#ifndef QYCOMPILER_OPTIMIZER_DATA_SPLIT_PASS_H_
#define QYCOMPILER_OPTIMIZER_DATA_SPLIT_PASS_H_

#include <memory>
#include <string>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Context;
class Graph;
class NetGraph;
class NetTimeStep;

// 0 success, 1 no split fits.
int data_split(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table, shape_secs& secs,
               Context* ctx, const std::vector<int>& subnet_layers);
int max_data_split_scheme(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                          shape_secs& secs);
int cycle_opt_split_scheme(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                           shape_secs& secs, Context* ctx, const std::vector<int>& subnet_layers);
// Sections the peak step needs: ceil(peak bytes / local-memory size).
int get_split_max_secs(NetGraph* net_graph, NetTimeStep* table);
// Spreads `total` sections over depth, height and width within the limits.
void assign_dhwsecs(Graph* graph, const LgInfo& group, shape_secs& secs, int& total,
                    shape_secs limits);
// Width sections of at least 256 bytes where height sections could have sufficed.
bool can_split_w(Graph* graph, const LgInfo& group, int total, int max_hsecs, int w);

class DataSplitPass : public LgPass {
 public:
  ~DataSplitPass() override = default;
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "DataSplitPass"; }
  std::string brief() override { return "Split data according to memory occupation"; }
};

std::unique_ptr<LgPass> CreateDataSplitPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_DATA_SPLIT_PASS_H_
