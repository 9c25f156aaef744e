// The layer-group pass lists of a subnet: the built-in passes and their
// switches, optimisers registered by name, and the group-search dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "subnets/qycompiler_subnet.h"
#include "test_util.h"

namespace qytest {
namespace {

using namespace qycompiler;

// Checks which passes end up in a subnet's layer-group pipeline and in what order they run. Small
// passes and optimisers defined here are put into the registry with LgOptimizerReg, and
// compile_optimize then picks them up by name between the built-in main and post passes. Results
// are read from the pass list, from captured log text, or from the log vector that NamedPass
// writes to. Tests that run a whole subnet do so in a child process, so the backend they bind and
// the optimisers they register do not reach the other tests.
class NamedPass : public LgPass {
 public:
  NamedPass(std::string n, std::vector<std::string>* log) : n_(std::move(n)), log_(log) {}
  bool run(LgPassIR*, Context*) override {
    log_->push_back(n_);
    return true;
  }
  std::string name() override { return n_; }

 private:
  std::string n_;
  // Borrowed from the test, whose vector has to outlive the run of the pass. Passes that share one
  // vector leave their running order in it.
  std::vector<std::string>* log_;
};

class TestOptimizer : public LgOptimizer {
 public:
  TestOptimizer(std::string pass, std::vector<std::string>* log)
      : pass_(std::move(pass)), log_(log) {}
  // Adds its pass to the main list and leaves the post passes alone. The manager takes ownership,
  // so a new pass is made at each call and nothing of it is kept here.
  void manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions&) override {
    pm->add_pass(std::unique_ptr<LgPass>(new NamedPass(pass_, log_)));
  }
  std::string brief() override { return "optimizer adding " + pass_; }

 private:
  std::string pass_;
  std::vector<std::string>* log_;
};

std::vector<std::string> pass_names(const LgPassManager& pm) {
  std::vector<std::string> r;
  for (const auto& p : pm.passes) r.push_back(p->name());
  return r;
}

// The passes named, in order, by the lines of the passes left out.
std::vector<std::string> left_out(const std::string& log) {
  std::vector<std::string> r;
  std::istringstream in(log);
  std::string line;
  const std::string tail = " is not built yet, left out of the pass list";
  while (std::getline(in, line)) {
    // The tail begins with a space, so end is the position just behind the pass name. In "pass
    // FooPass is not built yet, ..." end is 12 and the space before the name is at 4, which gives
    // the 7 characters from 5. With no space before the name, npos + 1 wraps to 0 and the text
    // from the start of the line is taken.
    const size_t end = line.find(tail);
    if (end == std::string::npos) continue;
    const size_t begin = line.rfind(' ', end - 1);
    r.push_back(line.substr(begin + 1, end - begin - 1));
  }
  return r;
}

// Each text is found in the log after the one before it.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << log;
    // EXPECT_NE does not leave the function, and adding to npos would wrap the position, so the
    // search stops at the first missing text.
    if (found == std::string::npos) return;
    // Moves past the whole match, so a text listed twice has to occur twice in the log.
    at = found + text.size();
  }
}

// A subnet's optimisation switches the backend to counting: tests that run
// it bind the QY7104X backend in a child process.
void bind_backend() {
  // 0x20000000 is 512 MiB. It is set before the backend is acquired, and the 1 replaces a value
  // already in the environment.
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  new TPUInfo("QY7104X");
  QYFunc::acquire(QY7104X);
}

class LayerGroupPasses : public ::testing::Test {
 protected:
  void TearDown() override {
    // Erasing a name that was not registered does nothing, so one list serves all tests. The name
    // "fill" is missing because it is registered in child processes only.
    for (const char* n : {"a", "b", "dup"}) get_lg_optimizers().erase(n);
    double_buffer_optimize = saved_[0];
    use_partial_coeff_reload = saved_[1];
    timestep_combine_optimize = saved_[2];
    use_layer_group_overlap = saved_[3];
    group_method = saved_method_;
    qylog::set_v(0);
  }
  // Initialised when the fixture is built, before a test changes a switch. The order has to match
  // the indices in TearDown; it is also the order of the switches in the table below.
  const bool saved_[4] = {double_buffer_optimize, use_partial_coeff_reload,
                          timestep_combine_optimize, use_layer_group_overlap};
  const int saved_method_ = group_method;
};

TEST_F(LayerGroupPasses, SwitchesAndTheDynamicFlagChooseTheBuiltInPasses) {
  // Every pass of the lists is built: none is left out.
  const std::vector<std::string> main, post;
  struct Case {
    const char* what;
    bool switches[4];  // double buffer, coefficient reload, combine, overlap
    bool dynamic;
    std::vector<std::string> main, post;
  };
  // With everything on the list has 12 passes. Level 0 loses the coefficient reload and the
  // overlap pass and has 10, the dynamic subnet loses the overlap pass and has 11, and the last
  // case loses double buffer and combine and has 10.
  const Case cases[] = {
      {"defaults", {true, true, true, true}, false, main, post},
      {"optimisation level 0", {true, false, true, false}, false, main, post},
      {"a dynamic subnet", {true, true, true, true}, true, main, post},
      {"no double buffer, no combine", {false, true, false, true}, false, main, post},
  };
  qylog::set_v(4);
  for (const Case& c : cases) {
    double_buffer_optimize = c.switches[0];
    use_partial_coeff_reload = c.switches[1];
    timestep_combine_optimize = c.switches[2];
    use_layer_group_overlap = c.switches[3];
    LgOptions options;
    options.dynamic = c.dynamic;
    // Both calls fill this one manager, so the list compared below is the main passes followed by
    // the post passes. A new one per case keeps earlier passes out of it.
    auto pm = std::make_shared<LgPassManager>();
    InternalLgOptimizer internal;
    ::testing::internal::CaptureStderr();
    internal.manage_passes(pm, options);
    const std::string main_log = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    internal.manage_post_passes(pm, options);
    const std::string post_log = ::testing::internal::GetCapturedStderr();
    // Coefficient reload's decrease runs after local memory, before L2.
    std::vector<std::string> built = {"LayerGroupSearchPass", "GroupPostTransformPass",
                                      "TimeStepAssignmentPass", "DataSplitPass",
                                      "LocalMemoryAllocationPass"};
    if (c.switches[0]) built.push_back("UseDoubleBUfferPass");
    if (c.switches[1]) built.push_back("CoeffReloadDereasePass");
    built.push_back("L2MemoryAllocationPass");
    if (c.switches[2]) built.push_back("TimeStepCombinePass");
    built.push_back("WinogradPostTransformPass");
    built.push_back("ConcatWayUpdatePass");
    // The one pass that depends on two conditions: a dynamic subnet goes without it even when the
    // switch is on.
    if (c.switches[3] && !c.dynamic) built.push_back("GroupDataMoveOverlapPass");
    EXPECT_EQ(pass_names(*pm), built) << c.what;
    EXPECT_EQ(left_out(main_log), c.main) << c.what;
    EXPECT_EQ(left_out(post_log), c.post) << c.what;
  }
}

// The optimisers are registered as b and then a, yet a-pass runs first, so the order comes from
// the names and not from the registration. The subnet has no layers, which is enough since the log
// and the ran vector show the order. Both accessors have to return the same registry object, or
// passes registered through one would be missed through the other.
TEST_F(LayerGroupPasses, RegisteredOptimisersRunInNameOrderBetweenMainAndPostPasses) {
  QY_IN_CHILD(false, {
    bind_backend();
    std::vector<std::string> ran;
    LgOptimizerReg b("b", std::make_shared<TestOptimizer>("b-pass", &ran));
    LgOptimizerReg a("a", std::make_shared<TestOptimizer>("a-pass", &ran));
    EXPECT_EQ(&get_lg_optimizers(), &get_registered_optimizers());

    qycompiler_subnet subnet(nullptr, SUBNET_CMD, {}, {}, {});
    Context ctx;
    qylog::set_v(4);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(subnet.compile_optimize(&ctx), 0);
    ::testing::internal::GetCapturedStdout();
    const std::string log = ::testing::internal::GetCapturedStderr();
    qylog::set_v(0);
    EXPECT_EQ(ran, (std::vector<std::string>{"a-pass", "b-pass"}));
    const std::vector<std::string> in_order = {
        "Internal optimizer is used: ",
        "This is the internal optimizer of qycompiler",
        "a optimizer is used: ",
        "optimizer adding a-pass",
        "b optimizer is used: ",
        "optimizer adding b-pass",
        "Run LayerGroupSearchPass : ",
        "    Searching the optimal layer groups",
        "Run GroupPostTransformPass : ",
        "    Some graph transform after layer groups are determinded.",
        "Run a-pass : ",
        "Run b-pass : ",
        "Run WinogradPostTransformPass : ",
        "    Some transform for winograd weight",
        "Run ConcatWayUpdatePass : ",
        "    Update store by concat way tensors",
    };
    expect_in_order(log, in_order);
  });
}

// Fills the pass state with a one-layer group and a two-layer group.
class FillGroupsPass : public LgPass {
 public:
  // Stands in for the results of a search. The groups, the time step tables and the section counts
  // are three lists matched by index, so each must end up with two entries. The tables are
  // appended, and index 1 is the second one because the list starts empty for a subnet without
  // layers.
  bool run(LgPassIR* ir, Context*) override {
    ir->layer_groups.resize(2);
    ir->layer_groups[0].ids = {1};
    ir->layer_groups[1].ids = {2, 3};
    for (int i = 0; i < 2; ++i) ir->time_steps.push_back(create_time_step());
    // create_time_step returns the base type; the last test checks that the object behind it is a
    // NetTimeStep, which this cast relies on.
    NetTimeStep* t = static_cast<NetTimeStep*>(ir->time_steps[1]);
    t->add_tpu0_ts_field({2, 3});
    // The listing shows this number and what remains of the local memory: 262,144 - 1,000 =
    // 261,144.
    t->set_lmem_occupation(1000);
    // The counts are in the order batch, depth, height, width, so {2, 1, 3, 1} is printed as n:2,
    // d:1, h:3, w:1.
    ir->group_secs = {shape_secs(), shape_secs{2, 1, 3, 1}};
    return true;
  }
  std::string name() override { return "FillGroupsPass"; }
};

// As a registered optimiser it runs after the built-in main passes. The search, which empties the
// group list, is over by then, so the groups filled in here survive until they are listed.
class FillGroupsOptimizer : public LgOptimizer {
 public:
  void manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions&) override {
    pm->add_pass(std::unique_ptr<LgPass>(new FillGroupsPass()));
  }
  std::string brief() override { return "fills groups"; }
};

// Group 0, with one layer, gets its summary line and no tables; group 1 gets both. Layers 2 and 3
// were added in one call, so they share time step 0.
TEST_F(LayerGroupPasses, MultiLayerGroupsListTheirTables) {
  QY_IN_CHILD(false, {
    bind_backend();
    LgOptimizerReg fill("fill", std::make_shared<FillGroupsOptimizer>());
    qycompiler_subnet subnet(nullptr, SUBNET_CMD, {}, {}, {});
    Context ctx;
    qylog::set_v(3);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    subnet.compile_optimize(&ctx);
    ::testing::internal::GetCapturedStdout();
    const std::string log = ::testing::internal::GetCapturedStderr();
    qylog::set_v(0);
    const std::vector<std::string> in_order = {
        "[group][0][n:1, d:1, h:1, w:1] 1()",
        "[group][1][n:2, d:1, h:3, w:1] 2() 3()",
        "**** Group idx 1",
        "== show time step",
        "Time step 0: layer 2(0), layer 3(0), ",
        "== show mem buffer",
        "**** lmem occupy 1000, remainning lmem space 261144",
        "**** nsecs 2, dsecs 1, hsecs 3, wsecs 1",
        "== overlap information",
    };
    expect_in_order(log, in_order);
    // A one-layer group has no listing.
    EXPECT_EQ(log.find("**** Group idx 0"), std::string::npos);
  });
}

// The profile is written through a buffered file that stays open in the context, so it is flushed
// before a second stream reads it. The sizes are 0 because the filled table holds layers but no
// tensors. The block of group 1 has to come after the start marker of its subnet, and group 0,
// with one layer, has no block.
TEST_F(LayerGroupPasses, ProfilingWritesThePerStepUsageOfMultiLayerGroups) {
  QY_IN_CHILD(false, {
    bind_backend();
    LgOptimizerReg fill("fill", std::make_shared<FillGroupsOptimizer>());
    const std::string dir = qytest::make_temp_dir();
    Context ctx(dir.c_str());
    ctx.setup();
    ctx.set_using_cmd_buffer();
    ctx.set_enable_profile(true);
    ctx.new_neuron_net_compile("p");
    qycompiler_net net;
    qycompiler_subnet subnet(&net, SUBNET_CMD, {}, {}, {});
    ::testing::internal::CaptureStdout();
    subnet.compile_optimize(&ctx);
    ::testing::internal::GetCapturedStdout();
    fflush(ctx.get_fp_profile());
    // The live context writes beside its folder.
    std::ifstream f(std::string(qycompiler_staged_folder(dir.c_str())) + "/net_0.profile");
    const std::string profile((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    const std::string id = std::to_string(subnet.get_subnet_id());
    const std::string block = "**** start local memory usage of group 1 subnet_id " + id +
                              "\n"
                              "layer_id=2 total_size=0 feature_size=0 weight_size=0\n"
                              "layer_id=3 total_size=0 feature_size=0 weight_size=0\n"
                              "*** end local memory usage of group 1\n";
    EXPECT_NE(profile.find(block), std::string::npos) << profile;
    EXPECT_EQ(profile.find("usage of group 0"), std::string::npos) << profile;
    EXPECT_LT(profile.find("[qyprofile] subnet_id " + id + " start"), profile.find(block));
  });
}

TEST_F(LayerGroupPasses, ASecondRegistrationUnderOneNameReplacesTheFirst) {
  std::vector<std::string> ran;
  auto first = std::make_shared<TestOptimizer>("first", &ran);
  auto second = std::make_shared<TestOptimizer>("second", &ran);
  // Weak pointers watch the two objects without keeping them alive, so expired() tells whether the
  // registry still holds one.
  std::weak_ptr<TestOptimizer> first_alive = first, second_alive = second;
  LgOptimizerReg r1("dup", first);
  // Gives up the test's own reference, which leaves the registry as the owner.
  first.reset();
  EXPECT_FALSE(first_alive.expired());  // the registry keeps it alive
  qylog::set_v(2);
  ::testing::internal::CaptureStderr();
  LgOptimizerReg r2("dup", second);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string warning =
      "Lg optimizer name \"dup\" had beed already regitered.So we replace it by the newest one.";
  // An ASSERT, because the next line searches on from the position found here. That second search
  // shows that the warning is logged once, for the replacement and not for the first registration.
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos);
  EXPECT_EQ(get_lg_optimizers().at("dup"), second.get());
  EXPECT_TRUE(first_alive.expired());  // the replaced one is released
  second.reset();
  EXPECT_FALSE(second_alive.expired());
}

TEST_F(LayerGroupPasses, TheSearchPassAndTheTableFactory) {
  std::unique_ptr<LgPass> pass = CreateLayerGroupSearchPass();
  EXPECT_EQ(pass->name(), "LayerGroupSearchPass");
  EXPECT_EQ(pass->brief(), "Searching the optimal layer groups");
  LgPassIR ir;
  // Two groups and one set of sections are put in beforehand to tell the fields apart: the search
  // replaces the first list and leaves the second as it was.
  ir.layer_groups.resize(2);
  ir.group_secs.resize(1);
  // A subnet without layers: the search reads no graph and forms no group.
  EXPECT_TRUE(pass->run(&ir, nullptr));
  EXPECT_TRUE(ir.layer_groups.empty());
  EXPECT_EQ(ir.group_secs.size(), 1u);  // written by later passes only
  EXPECT_TRUE(ir.layer_ids.empty());

  BasicTimeStep* table = create_time_step();
  NetTimeStep* net_table = dynamic_cast<NetTimeStep*>(table);
  // Stops the test here on a table of another type, since net_table is dereferenced below.
  ASSERT_NE(net_table, nullptr);
  EXPECT_EQ(table->get_timestep_num(), 0);
  // A new table has no time steps yet but already counts one pipeline stage.
  EXPECT_EQ(table->get_swpipl_stage_num(), 1);
  EXPECT_NE(net_table->get_timestep_swpipl(), nullptr);
  destroy_time_step(table);
  // A null table is accepted, so a caller can release one that was not made.
  destroy_time_step(nullptr);
}

}  // namespace
}  // namespace qytest
