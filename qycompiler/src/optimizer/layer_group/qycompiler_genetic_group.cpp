/*
 * Searches for a cheap way to cut each base group into layer groups by evolving vectors of 0 and
 * 1, where a 1 at position i ends a group after gene i. A Genetic object is built per base group
 * of several layers; run() fills the population, crosses its members for a fixed number of
 * iterations and turns the cheapest one into groups. The population is kept sorted by rising cost,
 * so entry 0 is the best and the tail is dropped first, and population_count has to follow its
 * size. The draws come from rand(), so adding or reordering a draw changes the result.
 */
#include "optimizer/layer_group/qycompiler_genetic_group.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "optimizer/layer_group/qycompiler_net_group.h"

namespace qycompiler {

namespace {

// The standard library's random shuffle as libstdc++ draws it from rand():
// the search is reproducible only with this exact sequence of draws.
void rand_shuffle(std::vector<int>::iterator first, std::vector<int>::iterator last) {
  // An empty range draws nothing; initialPopulation passes one whenever its k is 1.
  if (first == last) return;
  for (auto i = first + 1; i != last; ++i) {
    auto j = first + std::rand() % ((i - first) + 1);
    if (i != j) std::iter_swap(i, j);
  }
}

// A position in 1 .. n-1: entry 0 keeps its first value.
int inner_position(int n) { return std::rand() % (n - 1) + 1; }

}  // namespace

Genetic::Genetic(NetGraph* net_graph, Context* ctx, const std::vector<int>& layer_ids,
                 const std::vector<int>& genes, int population_size, int iterations,
                 int mutation_rate)
    : Genetic(make_group_check(net_graph, ctx, layer_ids), genes, population_size, iterations,
              mutation_rate) {
  // Set in the body because a delegating constructor cannot initialise members itself.
  this->net_graph = net_graph;
  this->ctx = ctx;
  this->layer_ids = layer_ids;
}

Genetic::Genetic(const GroupCheck& check, const std::vector<int>& genes, int population_size,
                 int iterations, int mutation_rate)
    : genes(genes),
      gene_num(static_cast<int>(genes.size())),
      population_size(population_size),
      population_count(0),
      iterations(iterations),
      mutation_rate(mutation_rate),
      check_(check) {
  // The starting chromosome is sparse: each position has about one chance in ten of ending a
  // group.
  for (int i = 0; i < gene_num; ++i) chromosome.push_back(std::rand() % 10 == 0 ? 1 : 0);
}

// Genes {5, 6, 7, 8} with ch {0, 1, 0, 0} give the groups {5, 6} and {7, 8}.
std::vector<LgInfo> Genetic::groups_of(const std::vector<int>& ch) const {
  std::vector<LgInfo> out;
  LgInfo cur;
  for (int i = 0; i < gene_num; ++i) {
    cur.ids.push_back(genes[i]);
    if (ch[i] != 0) {
      out.push_back(cur);
      cur.clear();
    }
  }
  // The trailing genes form a group even without a closing 1, so the last entry of ch never
  // changes the grouping.
  if (!cur.ids.empty()) out.push_back(cur);
  return out;
}

// One invalid group makes the whole chromosome cost INT_MAX, which sorts it behind every usable
// one.
int Genetic::getFitness(std::vector<int>& ch) {
  int sum = 0;
  for (LgInfo& group : groups_of(ch)) {
    int cost = 0;
    shape_secs secs;
    if (!check_.valid(group, &cost, secs)) return INT_MAX;
    sum = cost_add(sum, cost);
  }
  return sum;
}

bool Genetic::existsChromosome(const std::vector<int>& ch) {
  for (const auto& member : population) {
    if (member.first == ch) return true;
  }
  return false;
}

// Relies on the population being sorted and on population_count matching its size. It does not
// raise the count itself, so the caller must do so before the next insertion.
void Genetic::insertBinarySearch(std::vector<int>& ch, int cost) {
  int lo = 0, hi = population_count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (population[mid].second == cost) {
      population.insert(population.begin() + mid, {ch, cost});
      return;
    }
    if (population[mid].second < cost) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  population.insert(population.begin() + lo, {ch, cost});
}

void Genetic::initialPopulation() {
  std::vector<int> w = chromosome;
  population.push_back({w, getFitness(w)});
  population_count = 1;
  for (int t = 0; t < iterations; ++t) {
    const int k = inner_position(gene_num);
    // Moves entries among positions 1 .. k-1, so the number of ones stays that of the first
    // chromosome. Each round shuffles the result of the round before.
    rand_shuffle(w.begin() + 1, w.begin() + k);
    const int c = getFitness(w);
    if (!existsChromosome(w)) {
      population.push_back({w, c});
      ++population_count;
    }
    if (population_count == population_size) break;
  }
  // Stable, so equal costs keep the order in which they were found.
  std::stable_sort(population.begin(), population.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Two-point crossover: the children swap positions a .. b-1 of their parents, may mutate, and join
// the population if not already in it.
void Genetic::crossOver(std::vector<int>& p1, std::vector<int>& p2) {
  // Copies first: inserting below moves the members the arguments refer to.
  std::vector<int> c1 = p1, c2 = p2;
  const int n = gene_num;
  int a = inner_position(n);
  int b = std::rand() % (n - a) + a;
  // An empty range would swap nothing, so it is widened by one: with n = 5, a = b = 3 becomes 2 ..
  // 3, and a = b = 1 becomes 1 .. 2. With n = 2 there is no room for either.
  if (a == b) {
    if (a - 1 > 0) {
      --a;
    } else if (b + 1 < n) {
      ++b;
    }
  }
  for (int i = a; i < b; ++i) std::swap(c1[i], c2[i]);
  // m lies in 1 .. 100, so a rate of 5 mutates about 5 crossings in 100 and a rate of 0 or less
  // none.
  const int m = std::rand() % 100 + 1;
  if (mutation_rate >= m) {
    int& e1 = c1[inner_position(n)];
    e1 = 1 - e1;
    int& e2 = c2[inner_position(n)];
    e2 = 1 - e2;
  }
  const int f1 = getFitness(c1), f2 = getFitness(c2);
  if (!existsChromosome(c1)) {
    insertBinarySearch(c1, f1);
    ++population_count;
  }
  // Looked up after c1 went in, so two equal children add one member.
  if (!existsChromosome(c2)) {
    insertBinarySearch(c2, f2);
    ++population_count;
  }
}

void Genetic::getGroups() {
  std::cout << "\nGenetic: ";
  for (int e : population[0].first) std::cout << e << " ";
  std::cout << " | cost: " << population[0].second << "\n";
  groups.clear();
  for (LgInfo& group : groups_of(population[0].first)) {
    // A GroupCheck passed straight to the constructor may leave set_type empty.
    if (check_.set_type) check_.set_type(group);
    groups.push_back(group);
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    std::cout << "group " << k << " : ";
    for (int id : groups[k].ids) std::cout << id << " ";
    std::cout << "\n";
  }
}

void Genetic::run() {
  initialPopulation();
  // A log that cannot be opened is skipped; the search goes on.
  std::ofstream log("genetic_log.csv", std::ios::out | std::ios::trunc);
  for (int g = 0; g < iterations; ++g) {
    // Mutation fades out: a rate of 5 falls to 4 at g = 9 and reaches 0 at g = 49.
    if (g % 10 == 9) --mutation_rate;
    if (log.is_open()) log << g << "," << population[0].second << "\n";
    const int prev = population_count;
    if (population_count < 2) {
      // With a single member both parents are the same, so new members can come from mutation
      // alone.
      crossOver(population[0].first, population[0].first);
      if (population_size < population_count) {
        population.pop_back();
        --population_count;
      }
      continue;
    }
    if (population_count == 2) {
      crossOver(population[0].first, population[1].first);
    } else {
      int a, b;
      do {
        a = std::rand() % population_count;
        b = std::rand() % population_count;
      } while (a == b);
      crossOver(population[a].first, population[b].first);
    }
    // As many members as were added leave again from the costly end, which may be the new children
    // themselves.
    const int d = population_count - prev;
    if (d == 2 && population_size < population_count) {
      population.resize(population.size() - 2);
      population_count -= 2;
    }
    if (d == 1 && population_size < population_count) {
      population.pop_back();
      --population_count;
    }
  }
  getGroups();
  if (log.is_open()) log.close();
}

void genetic_algorithm_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                   const std::vector<int>& layer_ids, Context* ctx) {
  std::vector<std::vector<int>> base_groups;
  get_base_layer_group(net_graph, layer_ids, base_groups);
  for (const std::vector<int>& base : base_groups) {
    if (base.size() == 1) {
      LgInfo group;
      group.ids = base;
      layer_groups.push_back(group);
      continue;
    }
    // Reseeded per base group, so each one is searched alike.
    std::srand(42);
    Genetic genetic(net_graph, ctx, layer_ids, base, 20, 80, 5);
    genetic.run();
    layer_groups.insert(layer_groups.end(), genetic.groups.begin(), genetic.groups.end());
  }
}

}  // namespace qycompiler
