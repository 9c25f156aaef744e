// The default layer-group search (bisection, then the boundary sweep) and
// the layer-group file, on small graphs whose L2 inputs forbid some groups.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/qycompiler_group_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

class GroupSearch : public GroupSlicingTest {
 public:
  const char* chip() const override { return "QY7104"; }
  void SetUp() override {
    GroupSlicingTest::SetUp();
    saved_method_ = timestep_method;
    saved_group_method_ = group_method;
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
    group_method = 2;
    subnet.clear();
  }
  void TearDown() override {
    timestep_method = saved_method_;
    group_method = saved_group_method_;
    qylog::set_v(0);
    GroupSlicingTest::TearDown();
  }
  static void bind_counting_stub() {
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::init(QY7104);
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
  }
  // A chain of n layers; layer k also reads the output of layer src[k]
  // (when given) from L2 memory, so no group may hold both.
  void chain(int n, const std::map<int, int>& l2_src = {}) {
    for (int k = 0; k < n; ++k) {
      std::vector<TensorDesc> ins = {{"t" + std::to_string(k), {1, 4, 8, 8}}};
      auto it = l2_src.find(k);
      if (it != l2_src.end()) ins.push_back({"t" + std::to_string(it->second + 1)});
      const int id = layer(layer_param(ins.size() > 1 ? QYNET_ELTWISE : QYNET_ACTIVE), ins,
                           {{"t" + std::to_string(k + 1), {1, 4, 8, 8}}})
                         ->get_id();
      if (it != l2_src.end()) world().l2_inputs.insert({id, 1});
      subnet.push_back(id);
    }
  }
  // Positions of the subnet as groups of layer ids.
  std::vector<std::vector<int>> groups_at(const std::vector<std::vector<int>>& positions) {
    std::vector<std::vector<int>> out;
    for (const auto& g : positions) {
      out.emplace_back();
      for (int p : g) out.back().push_back(subnet[p]);
    }
    return out;
  }
  static std::vector<std::vector<int>> ids_of(const std::vector<LgInfo>& groups) {
    std::vector<std::vector<int>> out;
    for (const LgInfo& g : groups) out.push_back(g.ids);
    return out;
  }
  std::vector<int> subnet;

 private:
  int saved_method_ = 0;
  int saved_group_method_ = 2;
};

TEST_F(GroupSearch, CostSumsSaturateAndClusterSizes) {
  EXPECT_EQ(cost_add(INT_MAX, 5), INT_MAX);
  EXPECT_EQ(cost_add(5, INT_MAX), INT_MAX);
  EXPECT_EQ(cost_add(3, 4), 7);
  EXPECT_EQ(cost_add(INT_MAX - 1, 5), INT_MAX);  // the plain sum would overflow
  EXPECT_EQ(cost_add(INT_MAX - 5, 5), INT_MAX);
  struct Case {
    int method;
    unsigned n;
    int expected;
  };
  for (const Case& c :
       {Case{2, 250, 2}, Case{4, 250, 5}, Case{4, 99, 1}, Case{4, 100, 2}, Case{5, 10, 2}}) {
    group_method = c.method;
    EXPECT_EQ(get_max_layer_num_in_cluster(c.n), c.expected) << c.method << " " << c.n;
  }
}

// ---------------------------------------------------------------- bisection

TEST_F(GroupSearch, BisectionCutsAtTheLongestValidProbes) {
  struct Case {
    const char* what;
    int n;
    std::map<int, int> l2_src;
    std::vector<int> cuts;
    size_t probes;  // progress dots: one per candidate checked
  };
  const Case cases[] = {
      {"one layer", 1, {}, {0}, 0},
      {"the whole base group is valid", 5, {}, {4}, 1},
      {"layers 3 and 4 apart", 6, {{4, 3}}, {3, 5}, 5},
      {"layers 1 and 2, 5 and 6 apart", 7, {{2, 1}, {6, 5}}, {1, 5, 6}, 7},
      {"every layer alone", 5, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}, {0, 1, 2, 3, 4}, 8},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    chain(c.n, c.l2_src);
    std::vector<int> cuts = {42};  // cleared first
    ::testing::internal::CaptureStdout();
    min_group_cut_with_bisection(net.get(), subnet, cuts, nullptr, subnet);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cuts, c.cuts) << c.what;
    EXPECT_EQ(out, std::string(c.probes, '.')) << c.what;
  }
}

TEST_F(GroupSearch, FinalGroupsFollowTheCutPoints) {
  chain(5);
  std::vector<LgInfo> groups(1);  // appended to
  get_final_layer_group(net.get(), {{subnet[0], subnet[1], subnet[2]}, {subnet[3], subnet[4]}},
                        {{0, 2}, {1}}, groups);
  ASSERT_EQ(groups.size(), 4u);
  groups.erase(groups.begin());
  EXPECT_EQ(ids_of(groups), groups_at({{0}, {1, 2}, {3, 4}}));
  std::vector<int> part = {7};
  get_layer_group(subnet, part, 1, 3);
  EXPECT_EQ(part, (std::vector<int>{subnet[1], subnet[2], subnet[3]}));
}

// ---------------------------------------------------------------- sweep

// Layers 0-3 where 3 reads the output of 0 from L2 (bisection: [0 1 2] [3]),
// then a layer that must run alone and one more layer. On the stub a
// one-layer group costs nothing, so moving the boundary to a lone layer 0
// saves layer 0's cycles whenever they are charged.
TEST_F(GroupSearch, TheSweepKeepsTheCheapestPairWithinTheLimit) {
  struct Case {
    const char* what;
    const char* limit;  // QYCOMPILER_GROUP_SEARCH_COUNT; null: unset
    int l0_cycles, other_cycles;
    std::vector<std::vector<int>> groups;
  };
  const Case cases[] = {
      {"no limit: the lone expensive layer wins", nullptr, 1000, 10, {{0}, {1, 2, 3}, {4}, {5}}},
      {"equal costs: the first position tried wins", nullptr, 0, 0, {{0, 1, 2}, {3}, {4}, {5}}},
      {"limit 0: only a one-layer right group", "0", 1000, 10, {{0, 1, 2}, {3}, {4}, {5}}},
      {"limit 2: every position", "2", 1000, 10, {{0}, {1, 2, 3}, {4}, {5}}},
      {"a negative limit tries none", "-2", 1000, 10, {{0, 1, 2}, {3}, {4}, {5}}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      if (c.limit != nullptr) setenv("QYCOMPILER_GROUP_SEARCH_COUNT", c.limit, 1);
      bind_counting_stub();
      chain(6, {{3, 0}});
      world().global_only.insert(subnet[4]);
      for (int k = 1; k < 6; ++k) world().bdc_cycles[subnet[k]] = c.other_cycles;
      world().bdc_cycles[subnet[0]] = c.l0_cycles;
      Context ctx;
      std::vector<LgInfo> groups;
      ::testing::internal::CaptureStdout();
      redundant_compute_aware_layer_group(net.get(), groups, subnet, &ctx);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(ids_of(groups), groups_at(c.groups)) << c.what;
    });
  }
}

TEST_F(GroupSearch, EveryOtherGroupMethodUsesTheDefaultSearch) {
  QY_IN_CHILD(true, {
    bind_counting_stub();
    chain(6, {{3, 0}});
    world().global_only.insert(subnet[4]);
    world().bdc_cycles[subnet[0]] = 1000;
    Context ctx;
    for (int method : {0, 1, 2, 6}) {
      group_method = method;
      std::vector<LgInfo> groups(2);
      ::testing::internal::CaptureStdout();
      layer_group(net.get(), groups, subnet, &ctx);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(ids_of(groups), groups_at({{0}, {1, 2, 3}, {4}, {5}})) << method;
    }
  });
}

TEST_F(GroupSearch, AnEmptyPairSideIsFatal) {
  chain(2);
  LgInfo left, right;
  right.ids = {subnet[1]};
  SequenceGroupsInfo info;
  bool order = true;
  EXPECT_EXIT(sequence_group_cost_update(net.get(), &left, &right, nullptr, &info, &order, subnet),
              ::testing::ExitedWithCode(255),
              "left_layer_group->ids.size\\(\\) > 0[^\n]*\n[^\n]*ASSERT info: "
              "left_layer_group.ids.size\\(\\):0 ");
  EXPECT_EXIT(sequence_group_cost_update(net.get(), &right, &left, nullptr, &info, &order, subnet),
              ::testing::ExitedWithCode(255), "right_layer_group.ids.size\\(\\):0 ");
}

// ---------------------------------------------------------------- group file

class GroupFile : public GroupSearch {
 public:
  void SetUp() override {
    GroupSearch::SetUp();
    dir = make_temp_dir();
    path = dir + "/groups.txt";
  }
  // "%0".."%9" stand for the ids of subnet positions.
  std::string text(std::string s) const {
    for (int p = 9; p >= 0; --p) {
      const std::string key = "%" + std::to_string(p);
      for (size_t at = s.find(key); at != std::string::npos; at = s.find(key)) {
        s.replace(at, key.size(), std::to_string(subnet.at(p)));
      }
    }
    return s;
  }
  static std::string read(const std::string& file) {
    std::ifstream f(file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir, path;
};

TEST_F(GroupFile, LoadsValidGroupsAndFallsBackOnAnythingElse) {
  struct Case {
    const char* what;
    const char* content;  // null: no file
    bool loaded;
    std::vector<std::vector<int>> groups;
    const char* warning;
  };
  const Case cases[] = {
      {"a saved file",
       "group_id: 0, layer_id: %0 %1 %2 \ngroup_id: 1, layer_id: %3 \n",
       true,
       {{0, 1, 2}, {3}},
       nullptr},
      {"keys in any order",
       "layer_id: %0 %1, group_id: 3\ngroup_id: 1, layer_id: %2  \nlayer_id:%3",
       true,
       {{0, 1}, {2}, {3}},
       nullptr},
      {"the second group is invalid",
       "group_id: 0, layer_id: %0 %1 \ngroup_id: 5, layer_id: %2 %3 \n",
       false,
       {},
       " group_id: 5 layer_id: %2 %3 is invalid!"},
      {"a line without layer ids",
       "group_id: 0, layer_id: %0 %1 %2\ngroup_id: 1\n",
       false,
       {},
       " group_id: 1 layer_id:  is invalid!"},
      {"a blank line",
       "group_id: 0, layer_id: %0 %1 %2\n\ngroup_id: 1, layer_id: %3\n",
       false,
       {},
       " is invalid!"},
      {"a layer outside the subnet",
       "group_id: 0, layer_id: %0 %1 %2 99999\n",
       false,
       {},
       " is invalid!"},
      {"a layer named twice",
       "layer_id: %0 %1\nlayer_id: %1 %2\nlayer_id: %3\n",
       false,
       {},
       " is invalid!"},
      {"subnet order broken",
       "layer_id: %2\nlayer_id: %0 %1\nlayer_id: %3\n",
       false,
       {},
       " is invalid!"},
      {"a layer left out", "layer_id: %0 %1\nlayer_id: %2\n", false, {}, " leaves out layer %3."},
      {"an empty file", "", false, {}, " holds no layer group."},
      {"no file", nullptr, false, {}, " does not exist. Run the normal layer group process."},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      setenv("QYCOMPILER_LAYER_GROUP_FILE", path.c_str(), 1);
      bind_counting_stub();
      chain(4, {{3, 2}});  // no group holds layers 2 and 3
      if (c.content != nullptr) std::ofstream(path) << text(c.content);
      Context ctx;
      std::vector<LgInfo> groups(1);
      groups[0].ids = {subnet[0]};
      if (!c.loaded) groups.clear();
      qylog::set_v(2);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      const bool loaded = layer_groups_load(net.get(), groups, subnet, &ctx);
      const std::string log = ::testing::internal::GetCapturedStderr();
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(loaded, c.loaded) << c.what;
      if (c.loaded) groups.erase(groups.begin());
      EXPECT_EQ(ids_of(groups), groups_at(c.groups)) << c.what;
      const std::string rule58(58, '=');
      EXPECT_NE(out.find("\n" + rule58 + "\n*** Load layer group info from file " + path + "\n" +
                         rule58 + "\n"),
                std::string::npos)
          << c.what << out;
      if (c.warning != nullptr) {
        EXPECT_NE(log.find(text(c.warning)), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find(std::string(51, '-')), std::string::npos) << c.what;
        EXPECT_NE(log.find("Run the normal layer group process."), std::string::npos) << c.what;
      } else {
        EXPECT_EQ(log.find("is invalid!"), std::string::npos) << c.what << "\n" << log;
      }
    });
  }
}

TEST_F(GroupFile, NoVariableNoFile) {
  chain(2);
  unsetenv("QYCOMPILER_LAYER_GROUP_FILE");
  std::vector<LgInfo> groups;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(layer_groups_load(net.get(), groups, subnet, nullptr));
  layer_groups_save(groups);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(GroupFile, SavingNeverOverwritesAFile) {
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_LAYER_GROUP_FILE", path.c_str(), 1);
    std::vector<LgInfo> groups(2);
    groups[0].ids = {7, 8};
    groups[1].ids = {12};
    layer_groups_save(groups);
    EXPECT_EQ(read(path), "group_id: 0, layer_id: 7 8 \ngroup_id: 1, layer_id: 12 \n");
    groups.pop_back();
    layer_groups_save(groups);
    EXPECT_EQ(read(path + ".new"), "group_id: 0, layer_id: 7 8 \n");
    EXPECT_EQ(read(path), "group_id: 0, layer_id: 7 8 \ngroup_id: 1, layer_id: 12 \n");
  });
}

TEST_F(GroupFile, ASavedFileReproducesTheGroupsWithoutASearch) {
  QY_IN_CHILD(true, {
    setenv("QYCOMPILER_LAYER_GROUP_FILE", path.c_str(), 1);
    bind_counting_stub();
    chain(6, {{3, 0}});
    world().global_only.insert(subnet[4]);
    world().bdc_cycles[subnet[0]] = 1000;
    Context ctx;
    std::unique_ptr<LgPass> pass = CreateLayerGroupSearchPass();
    LgPassIR ir;
    ir.net_graph = net.get();
    ir.graph = g;
    ir.layer_ids = subnet;
    qylog::set_v(4);
    std::string logs[2];
    for (std::string& log : logs) {
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(pass->run(&ir, &ctx));
      log = ::testing::internal::GetCapturedStderr();
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(ids_of(ir.layer_groups), groups_at({{0}, {1, 2, 3}, {4}, {5}}));
    }
    const std::string search = "** try to find the minimal number of layer groups";
    EXPECT_NE(logs[0].find(search), std::string::npos);
    EXPECT_EQ(logs[1].find(search), std::string::npos) << logs[1];
    EXPECT_NE(logs[1].find("== show layer groups"), std::string::npos);
    EXPECT_EQ(read(path), read(path + ".new"));
    EXPECT_EQ(read(path), text("group_id: 0, layer_id: %0 \ngroup_id: 1, layer_id: %1 %2 %3 \n"
                               "group_id: 2, layer_id: %4 \ngroup_id: 3, layer_id: %5 \n"));
  });
}

}  // namespace
}  // namespace qytest
