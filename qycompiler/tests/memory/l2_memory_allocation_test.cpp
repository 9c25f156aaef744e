// L2-memory offsets of a group's staged tensors: the simple method's ranges
// in table order, the compact method's held tensors, reuse after release
// and first fit, and the overflows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/memory/l2_memory_allocation_pass.h"
#include "qycompiler_net_config.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

class L2Placement : public TimeStepTest {
 protected:
  void SetUp() override {
    TimeStepTest::SetUp();
    for (const char* n : {"a", "b", "c", "d", "e"})
      layer(std::string("L") + n, QYNET_ACTIVE, {std::string("x") + n}, {n});
    for (int i = 0; i < 4; ++i) t.add_tpu0_ts_field({});
  }
  void TearDown() override {
    l2mem_alloc_method = saved_;
    TimeStepTest::TearDown();
  }
  void buffer(const std::string& n, int start, int end, int size) {
    t.get_l2mem_buffer()[{start, T(n), 0}] = {end, -1, size};
  }
  int offset(const std::string& n, int start) {
    return t.get_l2mem_buffer().at({start, T(n), 0}).local_mem_offset;
  }
  int place(int method) {
    l2mem_alloc_method = method;
    return l2_memory_allocate(net.get(), {}, &t, shape_secs());
  }
  TestTable t;
  const int saved_ = l2mem_alloc_method;
};

TEST_F(L2Placement, EmptyTableSucceedsWithEitherMethod) {
  EXPECT_EQ(place(0), 0);
  EXPECT_EQ(place(1), 0);
}

TEST_F(L2Placement, SimpleMethodGivesEachBufferItsOwnRangeInTableOrder) {
  buffer("c", 0, 0, 100);
  buffer("a", 1, 1, 200);
  buffer("b", 1, 3, 300);
  ASSERT_EQ(place(0), 0);
  EXPECT_EQ(offset("c", 0), 0);
  EXPECT_EQ(offset("a", 1), 100);
  EXPECT_EQ(offset("b", 1), 300);
  buffer("d", 3, 3, TPUInfo::current().get_l2mem_size() - 599);
  EXPECT_EQ(place(0), 1);
}

TEST_F(L2Placement, CompactMethodReleasesAfterThePlacementsOfTheEndStep) {
  buffer("a", 0, 1, 100);
  buffer("b", 1, 2, 100);  // a is still read at step 1
  buffer("c", 2, 3, 50);   // a is gone, b is not: the room below b
  ASSERT_EQ(place(1), 0);
  EXPECT_EQ(offset("a", 0), 0);
  EXPECT_EQ(offset("b", 1), 100);
  EXPECT_EQ(offset("c", 2), 0);
}

TEST_F(L2Placement, CompactMethodFirstFitSkipsAGapOfExactlyTheSize) {
  for (int size : {200, 199}) {
    buffer("a", 0, 3, 100);
    buffer("b", 0, 0, 200);
    buffer("c", 0, 3, 100);
    buffer("d", 1, 3, size);
    ASSERT_EQ(place(1), 0);
    EXPECT_EQ(offset("b", 0), 100);
    EXPECT_EQ(offset("c", 0), 300);
    EXPECT_EQ(offset("d", 1), size == 200 ? 400 : 100) << size;
  }
}

TEST_F(L2Placement, HeldTensorsComeFirstAndASecondBufferOfATensorIsSkipped) {
  buffer("a", 0, 0, 100);
  buffer("b", 1, 1, 64);  // held: placed before everything else
  buffer("a", 2, 2, 100);
  t.l2_hold_tensor.insert(T("b"));
  ASSERT_EQ(place(1), 0);
  EXPECT_EQ(offset("b", 1), 0);
  EXPECT_EQ(offset("a", 0), 64);
  EXPECT_EQ(offset("a", 2), -1);
}

TEST_F(L2Placement, OverflowsFail) {
  // Held tensors alone exceed the window.
  buffer("a", 0, 3, TPUInfo::current().get_l2mem_size());
  buffer("b", 0, 3, 1);
  t.l2_hold_tensor.insert(T("a"));
  t.l2_hold_tensor.insert(T("b"));
  buffer("c", 1, 1, 1);
  EXPECT_EQ(place(1), 1);
  EXPECT_EQ(offset("c", 1), -1);  // nothing else placed
  // Live buffers that do not fit beside each other.
  t.l2_hold_tensor.clear();
  t.get_l2mem_buffer().clear();
  buffer("a", 0, 1, TPUInfo::current().get_l2mem_size() / 2 + 1);
  buffer("b", 1, 1, TPUInfo::current().get_l2mem_size() / 2);
  EXPECT_EQ(place(1), 1);
}

}  // namespace
}  // namespace qytest
