#include "optimizer/timestep/tensor_id_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <vector>

namespace qycompiler {
namespace {

// Rounds of inserts and look-ups, each round after a clear, against a
// std::set: ids on both sides of the marked range and the ends of int.
TEST(TensorIdSet, AnswersAsASetOverRoundsOfClears) {
  const int top = TensorIdSet::kMarkedIds;
  const std::vector<int> edges = {0, 1, top - 1, top, top + 1, -1, INT_MIN, INT_MAX, 4095};
  std::mt19937 rng(7);
  auto pick = [&]() {
    switch (rng() % 4) {
      case 0: return edges[rng() % edges.size()];
      case 1: return static_cast<int>(rng() % 64);
      case 2: return static_cast<int>(rng() % 5000);
      default: return static_cast<int>(rng());
    }
  };
  TensorIdSet set;
  std::set<int> ref;
  std::vector<int> seen;
  for (int round = 0; round < 40; ++round) {
    set.clear();
    ref.clear();
    for (int id : seen) ASSERT_FALSE(set.contains(id)) << "round " << round << " id " << id;
    for (int op = 0; op < 300; ++op) {
      const int id = pick();
      seen.push_back(id);
      if (rng() % 2 == 0) {
        set.insert(id);
        ref.insert(id);
      }
      ASSERT_EQ(set.contains(id), ref.count(id) != 0) << "round " << round << " id " << id;
    }
    for (int id : seen) ASSERT_EQ(set.contains(id), ref.count(id) != 0) << id;
  }
}

}  // namespace
}  // namespace qycompiler
