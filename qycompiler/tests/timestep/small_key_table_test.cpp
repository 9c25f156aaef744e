#include "optimizer/timestep/small_key_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <unordered_map>

namespace qycompiler {
namespace {

// Keys 0..63 are filed by index: the table's own range is small, so that
// random keys hit both ends of it and the hashed keys past them.
struct SmallIdIndex {
  using Hash = std::hash<int>;
  static bool slot(int id, size_t& slot) {
    if (id < 0 || id >= 64) return false;
    slot = static_cast<size_t>(id);
    return true;
  }
};

template <class Table>
class SmallKeyTableTest : public ::testing::Test {};

using Tables = ::testing::Types<SmallKeyTable<int, int, SmallIdIndex, InPlaceSlots>,
                                SmallKeyTable<int, int, SmallIdIndex, BoxedSlots>>;
TYPED_TEST_SUITE(SmallKeyTableTest, Tables);

// Random finds, emplaces, operator[] and resets against an unordered_map
// cleared at the same times: an entry filed before a reset is never found
// after it, and a slot made again starts afresh.
TYPED_TEST(SmallKeyTableTest, AnswersAsAMapAcrossResets) {
  const int keys[] = {0, 1, 2, 62, 63, 64, 65, -1, -64, 1 << 20, 1 << 30};
  TypeParam table;
  std::unordered_map<int, int> ref;
  std::mt19937 rng(5);
  size_t resets = 0, refused = 0;
  for (int round = 0; round < 4000; ++round) {
    const int k = keys[rng() % (sizeof(keys) / sizeof(keys[0]))];
    const int v = static_cast<int>(rng() % 1000) + 1;
    switch (rng() % 8) {
      case 0:
      case 1: {
        const auto filed = table.emplace(k, v);
        const auto want = ref.emplace(k, v);
        ASSERT_EQ(filed.second, want.second) << "key " << k;
        refused += filed.second ? 0 : 1;
        ASSERT_EQ(*filed.first, want.first->second) << "key " << k;
        break;
      }
      case 2: {
        int& got = table[k];
        const bool fresh = ref.count(k) == 0;
        if (fresh) EXPECT_EQ(got, 0) << "key " << k;  // made value-initialised
        got = v;
        ref[k] = v;
        break;
      }
      case 3:
        if (rng() % 16 == 0) {
          table.reset();
          ref.clear();
          ++resets;
        }
        break;
      default:
        break;
    }
    const int* found = table.find(k);
    ASSERT_EQ(found != nullptr, ref.count(k) != 0) << "key " << k << " round " << round;
    if (found != nullptr) EXPECT_EQ(*found, ref[k]);
  }
  for (int k : keys) {
    const int* found = table.find(k);
    ASSERT_EQ(found != nullptr, ref.count(k) != 0) << "key " << k;
    if (found != nullptr) EXPECT_EQ(*found, ref[k]);
  }
  EXPECT_GT(resets, 5u);
  EXPECT_GT(refused, 100u);
}

// A boxed entry stays where it was made while others are made past it.
TEST(SmallKeyTable, BoxedEntriesStayWhereTheyAreMade) {
  SmallKeyTable<int, int, SmallIdIndex, BoxedSlots> table;
  int* first = &table[0];
  *first = 7;
  for (int k = 1; k < 64; ++k) table[k] = k;
  EXPECT_EQ(&table[0], first);
  EXPECT_EQ(*first, 7);
}

}  // namespace
}  // namespace qycompiler
