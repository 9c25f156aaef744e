// The genetic layer-group search (group_method 5): cut points of a base
// group evolved with the C library's generator seeded with 42.
#ifndef QYCOMPILER_GENETIC_GROUP_H_
#define QYCOMPILER_GENETIC_GROUP_H_

#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_group_pass.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Context;
class NetGraph;

// One search over one base group. A chromosome holds one entry per layer:
// non-zero ends a group after that layer.
class Genetic {
 public:
  Genetic(NetGraph* net_graph, Context* ctx, const std::vector<int>& layer_ids,
          const std::vector<int>& genes, int population_size, int iterations, int mutation_rate);
  // The same search judged by `check` instead of the compiler's checks.
  Genetic(const GroupCheck& check, const std::vector<int>& genes, int population_size,
          int iterations, int mutation_rate);

  void run();
  void initialPopulation();
  void crossOver(std::vector<int>& p1, std::vector<int>& p2);
  int getFitness(std::vector<int>& ch);
  bool existsChromosome(const std::vector<int>& ch);
  void insertBinarySearch(std::vector<int>& ch, int cost);
  void getGroups();

  NetGraph* net_graph = nullptr;
  Context* ctx = nullptr;
  std::vector<int> layer_ids;
  std::vector<int> genes;
  std::vector<int> chromosome;
  std::vector<std::pair<std::vector<int>, int>> population;  // by ascending cost
  int gene_num = 0;
  int population_size = 0;
  int population_count = 0;
  int iterations = 0;
  int mutation_rate = 0;  // percent
  std::vector<LgInfo> groups;

 private:
  std::vector<LgInfo> groups_of(const std::vector<int>& ch) const;
  GroupCheck check_;
};

void genetic_algorithm_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                   const std::vector<int>& layer_ids, Context* ctx);

}  // namespace qycompiler

#endif  // QYCOMPILER_GENETIC_GROUP_H_
