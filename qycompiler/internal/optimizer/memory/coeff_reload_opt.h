// Coefficient reload: a held coefficient stays in local memory for the whole
// group; a reloaded one is loaded again for every section. Holds are given
// up where the reload hides behind compute, and taken back while local
// memory allows.
#ifndef QYCOMPILER_COEFF_RELOAD_OPT_H_
#define QYCOMPILER_COEFF_RELOAD_OPT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Context;
class Graph;
class NetGraph;
class NetTimeStep;

struct coeff_cost {
  int life_time;  // steps
  int cost;       // DMA cycles of the tensor's move
};

struct coeff_weight {
  int life_time;  // steps
  int size;       // bytes of the tensor's local-memory buffer
};

// Shorter life first; equal lives, larger cost first.
bool cmp_by_cost(const std::pair<int, coeff_cost>& a, const std::pair<int, coeff_cost>& b);
// Longer life first; equal lives, larger size first.
bool cmp_by_weight(const std::pair<int, coeff_weight>& a, const std::pair<int, coeff_weight>& b);

// Cancels the holds whose reload fits into the idle DMA time of their step.
void coeff_reload_open(const Graph* graph, NetTimeStep* table, Context* ctx, group_type_t type);
// Restores cancelled holds while the placement still fits; the table keeps
// the last successful placement. Fatal when nothing fits any more.
void coeff_reload_decrease(NetGraph* net_graph, NetTimeStep* table, const std::vector<int>& ids,
                           const shape_secs& secs);

class CoeffReloadDereasePass : public LgPass {
 public:
  ~CoeffReloadDereasePass() override = default;
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "CoeffReloadDereasePass"; }
  std::string brief() override { return "Decrease some coeff reload if local memory is enough"; }
};

class CoeffReloadOpenPass : public LgPass {
 public:
  ~CoeffReloadOpenPass() override = default;
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "CoeffReloadOpenPass"; }
  std::string brief() override { return "Make some coeff to be reloaded"; }
};

std::unique_ptr<LgPass> CreateCoeffReloadDereasePass();
std::unique_ptr<LgPass> CreateCoeffReloadOpenPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_COEFF_RELOAD_OPT_H_
