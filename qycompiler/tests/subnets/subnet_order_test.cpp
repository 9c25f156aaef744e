// Control-flow ordering of subnets: if-then-else, loops, combined SWITCH and
// MERGE records, and the fatal stops on graphs that cannot be ordered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "subnet_test_fixture.h"
#include "subnets/subnet_split_internal.h"

namespace qytest {
namespace {

using Lines = std::vector<std::string>;

class SubnetOrderTest : public SubnetTest {
 public:
  // The split's summary and what it printed.
  Lines split_printing(std::string* printed) {
    ::testing::internal::CaptureStdout();
    Lines r = summary(split());
    *printed = ::testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(SubnetOrderTest, IfThenElseJumpsOverTheTrueBranchAndJoinsAtTheMerge) {
  L(QYNET_ACTIVE, {"x"}, {"p"});
  L(QYNET_SWITCH, {"p", "c"}, {"f", "t"});
  L(QYNET_ACTIVE, {"f"}, {"fo"});
  L(QYNET_ACTIVE, {"t"}, {"to"});
  L(QYNET_MERGE, {"fo", "to"}, {"m"});
  L(QYNET_ACTIVE, {"m"}, {"y"});
  std::string printed;
  EXPECT_EQ(split_printing(&printed), (Lines{"CMD p [1]", "SWITCH f [2 3]", "CMD fo [4]",
                                             "CMD to [4]", "MERGE m [5]", "CMD y []"}));
  EXPECT_EQ(printed, "switch subnet_id=1 layer_num=1\n");
}

TEST_F(SubnetOrderTest, EmptyFalseBranchJumpsToTheEnd) {
  L(QYNET_ACTIVE, {"x"}, {"p"});
  L(QYNET_SWITCH, {"p", "c"}, {"f", "t"});
  L(QYNET_ACTIVE, {"t"}, {"to"});
  L(QYNET_ACTIVE, {"to"}, {"y"});
  std::string printed;
  // The false target lies past the last subnet: the end of the net.
  EXPECT_EQ(split_printing(&printed), (Lines{"CMD p [1]", "SWITCH f [-1 2]", "CMD to,y []"}));
}

TEST_F(SubnetOrderTest, LoopBodyJumpsBackToItsMerge) {
  L(QYNET_ACTIVE, {"x"}, {"e"});
  T("nb");
  L(QYNET_MERGE, {"e", "nb"}, {"m"});
  L(QYNET_ACTIVE, {"m"}, {"c"});
  L(QYNET_SWITCH, {"m", "c"}, {"f", "t"});
  L(QYNET_ACTIVE, {"t"}, {"nb"});
  L(QYNET_ACTIVE, {"f"}, {"y"});
  std::string printed;
  // Head, condition, SWITCH (exit, body start), body back to the head, exit.
  EXPECT_EQ(split_printing(&printed), (Lines{"CMD e [1]", "MERGE m [2]", "CMD c [3]",
                                             "SWITCH f [5 4]", "CMD nb [1]", "CMD y []"}));
  EXPECT_EQ(printed, "switch subnet_id=3 layer_num=1\n");
}

TEST_F(SubnetOrderTest, LoopWithTwoVariablesCombinesItsSwitchesAndMerges) {
  L(QYNET_ACTIVE, {"x1"}, {"e1"});
  L(QYNET_ACTIVE, {"x2"}, {"e2"});
  T("n1");
  T("n2");
  L(QYNET_MERGE, {"e1", "n1"}, {"m1"});
  L(QYNET_MERGE, {"e2", "n2"}, {"m2"});
  L(QYNET_ACTIVE, {"m1"}, {"c"});
  L(QYNET_SWITCH, {"m1", "c"}, {"f1", "t1"});
  L(QYNET_SWITCH, {"m2", "c"}, {"f2", "t2"});
  L(QYNET_ACTIVE, {"t1"}, {"n1"});
  L(QYNET_ACTIVE, {"t2"}, {"n2"});
  L(QYNET_ACTIVE, {"f1"}, {"y1"});
  L(QYNET_ACTIVE, {"f2"}, {"y2"});
  std::string printed;
  EXPECT_EQ(split_printing(&printed),
            (Lines{"CMD e1,e2 [1]", "MERGE m1,m2 [2]", "CMD c [3]", "SWITCH f1,f2 [5 4]",
                   "CMD n1,n2 [1]", "CMD y1,y2 []"}));
  // One report line for the one group of SWITCH records, named by its lower id.
  EXPECT_EQ(printed, "switch subnet_id=4 layer_num=2\n");
}

TEST_F(SubnetOrderTest, SwitchesOnOneConditionCombineUnlessOneFeedsTheOther) {
  L(QYNET_SWITCH, {"x1", "c"}, {"f1", "t1"});
  L(QYNET_SWITCH, {"x2", "c"}, {"f2", "t2"});
  std::string printed;
  auto subnets = [&] {
    ::testing::internal::CaptureStdout();
    auto s = split();
    printed = ::testing::internal::GetCapturedStdout();
    return s;
  }();
  EXPECT_EQ(summary(subnets), (Lines{"SWITCH f1,f2 []"}));
  EXPECT_EQ(printed, "switch subnet_id=0 layer_num=2\n");
  // The source's inputs go in front; the condition stays last.
  EXPECT_EQ(names_of(subnets[0]->get_input_tensors()), (Lines{"x2", "x1", "c"}));

  TearDown();
  SetUp();
  L(QYNET_SWITCH, {"x", "c"}, {"f1", "t1"});
  L(QYNET_ACTIVE, {"t1"}, {"a"});
  L(QYNET_SWITCH, {"a", "c"}, {"f2", "t2"});
  EXPECT_EQ(split_printing(&printed), (Lines{"SWITCH f1 [-1 1]", "CMD a [2]", "SWITCH f2 []"}));
  EXPECT_EQ(printed, "switch subnet_id=0 layer_num=1\nswitch subnet_id=2 layer_num=1\n");
}

TEST_F(SubnetOrderTest, CycleWithoutASwitchBehindAMergeIsFatal) {
  T("q");
  L(QYNET_MERGE, {"x", "q"}, {"m"});
  L(QYNET_ACTIVE, {"m"}, {"q"});
  EXPECT_EXIT(split(), ::testing::ExitedWithCode(255), "cycle without a SWITCH layer");
}

TEST_F(SubnetOrderTest, RecordsWaitingOnEachOtherAreFatal) {
  // Two records that each need the other's output: nothing can be placed.
  auto* a = new subnet_basic_info();
  auto* b = new subnet_basic_info();
  a->type = b->type = SUBNET_CMD;
  a->inputs = {T("tb")};
  a->outputs = {T("ta")};
  b->inputs = {T("ta")};
  b->outputs = {T("tb")};
  SubnetSet records{a, b};
  EXPECT_EXIT(sort_subnets(records), ::testing::ExitedWithCode(255),
              "subnet ordering makes no progress: 2 subnet records");
  delete a;
  delete b;
}

TEST_F(SubnetOrderTest, CombiningRecordsOfDifferentKindsIsFatal) {
  subnet_basic_info a, b;
  a.type = SUBNET_CMD;
  b.type = SUBNET_SWITCH;
  EXPECT_EXIT(combine_into_subnet(&a, &b), ::testing::ExitedWithCode(255),
              "src_subnet type:0, dst_subnet type:4");
}

TEST_F(SubnetOrderTest, NoWaitingMergeLayerIsFatal) {
  // Two layers feeding each other and no MERGE layer: no record can start.
  T("p");
  L(QYNET_ACTIVE, {"p"}, {"q"});
  L(QYNET_ACTIVE, {"q"}, {"p"});
  EXPECT_EXIT(split(), ::testing::ExitedWithCode(255), "!merge_layers.empty\\(\\)");
}

}  // namespace
}  // namespace qytest
