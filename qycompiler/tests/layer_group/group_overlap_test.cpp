// Border transfers between consecutive groups: which neuron tensors may move
// across the border by the groups' section counts alone.
#include <gtest/gtest.h>

#include "optimizer/timestep/group_data_move_overlap_pass.h"

namespace qycompiler {
namespace {

shape_secs secs(int n, int d, int h, int w) {
  shape_secs s;
  s.nsecs = n;
  s.dsecs = d;
  s.hsecs = h;
  s.wsecs = w;
  return s;
}

// Cases decided before any back-slicing: batch splits in both groups allow
// the move, in one of them forbid it, and without a d/h/w split shared by
// both groups the first down section always needs the last up section.
TEST(GroupOverlap, NeuronMoveBySectionCounts) {
  struct Case {
    const char* what;
    shape_secs up, down;
    bool valid;
  };
  const Case cases[] = {
      {"both split along n", secs(2, 1, 1, 1), secs(3, 1, 1, 1), true},
      {"both split along n and h", secs(2, 1, 2, 1), secs(4, 1, 2, 1), true},
      {"only the up group split along n", secs(2, 1, 2, 1), secs(1, 1, 2, 1), false},
      {"only the down group split along n", secs(1, 1, 1, 1), secs(2, 1, 1, 1), false},
      {"neither split", secs(1, 1, 1, 1), secs(1, 1, 1, 1), false},
      {"h in one, w in the other", secs(1, 1, 2, 1), secs(1, 1, 1, 2), false},
      {"d in one group only", secs(1, 3, 1, 1), secs(1, 1, 1, 1), false},
  };
  LgInfo up, down;
  for (const Case& c : cases)
    EXPECT_EQ(connect_neuron_overlap_valid(0, nullptr, up, c.up, down, c.down), c.valid) << c.what;
}

TEST(GroupOverlap, BatchCountsOtherThanOneAreFatal) {
  LgInfo up, down;
  EXPECT_EXIT(
      connect_neuron_overlap_valid(0, nullptr, up, secs(0, 1, 2, 1), down, secs(0, 1, 2, 1)),
      ::testing::ExitedWithCode(255),
      "up_secs.nsecs == 1 && down_secs.nsecs == 1.*ASSERT info: "
      "up_secs.necs:0 and down_secs.nsecs:0 should be equal to 1");
}

}  // namespace
}  // namespace qycompiler
