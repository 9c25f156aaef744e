// The layer-group pass framework: the pass state of one subnet, the ordered
// pass list and the optimisers that fill it.
#ifndef QYCOMPILER_LG_PASS_H_
#define QYCOMPILER_LG_PASS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

class BasicTimeStep;
class Context;
class Graph;
class NetGraph;

// One layer group: layer ids in subnet order and the group layout.
struct LgInfo {
  std::vector<int> ids;
  group_type_t type = GROUP_NORMAL;
  void clear() {
    ids.clear();
    type = GROUP_NORMAL;
  }
};

// Number of sections along batch, depth, height and width.
struct shape_secs {
  int nsecs = 1;
  int dsecs = 1;
  int hsecs = 1;
  int wsecs = 1;
};

struct LgOptions {
  bool dynamic = false;
};

// The pass state of one subnet; owns the per-group time-step tables.
struct LgPassIR {
  LgPassIR() = default;
  ~LgPassIR() { clear(); }
  LgPassIR(const LgPassIR&) = delete;
  LgPassIR& operator=(const LgPassIR&) = delete;

  // Deletes the tables and empties groups, tables and split counts; the
  // layer ids and the graphs stay.
  void clear();

  Graph* graph = nullptr;
  std::vector<int> layer_ids;
  std::vector<LgInfo> layer_groups;
  std::vector<BasicTimeStep*> time_steps;
  std::vector<shape_secs> group_secs;
  NetGraph* net_graph = nullptr;
};

class LgPass {
 public:
  virtual ~LgPass() = default;
  virtual bool run(LgPassIR* pass_ir, Context* ctx) = 0;
  virtual std::string name() = 0;
  virtual std::string brief() { return ""; }
};

class LgPassManager {
 public:
  void add_pass(std::unique_ptr<LgPass> pass) { passes.push_back(std::move(pass)); }
  // Runs every pass once in order; a failing pass ends the process.
  void run(LgPassIR* pass_ir, Context* ctx);

  std::vector<std::unique_ptr<LgPass>> passes;
};

class LgOptimizer {
 public:
  virtual ~LgOptimizer() = default;
  virtual void manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions& options) = 0;
  virtual std::string brief() = 0;
};

class InternalLgOptimizer : public LgOptimizer {
 public:
  void manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions& options) override;
  void manage_post_passes(std::shared_ptr<LgPassManager> pm, const LgOptions& options);
  std::string brief() override { return "This is the internal optimizer of qycompiler"; }
};

// Registers an optimiser under a name while a plug-in is loaded; a second
// registration under the same name replaces the first.
class LgOptimizerReg {
 public:
  LgOptimizerReg(const std::string& name, std::shared_ptr<LgOptimizer> optimizer);
};

// Optimisers registered by plug-ins, by name; empty without plug-ins. The
// registry keeps each registered optimiser alive until process exit.
std::map<std::string, LgOptimizer*>& get_lg_optimizers();
std::map<std::string, LgOptimizer*>& get_registered_optimizers();

// Fills `layer_groups` for the subnet of `layer_ids`: from the layer-group
// file when it loads, else by the search that group_method selects.
void layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                 const std::vector<int>& layer_ids, Context* ctx);

class LayerGroupSearchPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "LayerGroupSearchPass"; }
  std::string brief() override { return "Searching the optimal layer groups"; }
};

std::unique_ptr<LgPass> CreateLayerGroupSearchPass();

// A new, empty group table owned by the caller; destroy_time_step ignores null.
BasicTimeStep* create_time_step();
void destroy_time_step(BasicTimeStep* time_step);

}  // namespace qycompiler

#endif  // QYCOMPILER_LG_PASS_H_
