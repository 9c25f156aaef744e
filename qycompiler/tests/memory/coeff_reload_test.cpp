// Coefficient reload: holds given up where their reload hides behind the
// step's compute (on the recording stub's counting nodes), and restored
// while local memory allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/memory/coeff_reload_opt.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_context.h"

namespace qytest {
namespace {

class CoeffReload : public GroupSlicingTest {
 public:
  const char* chip() const override { return "QY7104"; }
  void SetUp() override {
    GroupSlicingTest::SetUp();
    saved_method_ = timestep_method;
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
    world().refuse_nslice = -1000;  // weights of plain layers keep no slice
    subnet.clear();
  }
  void TearDown() override {
    timestep_method = saved_method_;
    GroupSlicingTest::TearDown();
  }
  static void bind_counting_stub() {
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::init(QY7104);
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
  }
  int L(layer_param p, const std::vector<TensorDesc>& ins, const std::vector<TensorDesc>& outs) {
    const int id = layer(p, ins, outs)->get_id();
    subnet.push_back(id);
    return id;
  }
  static TensorDesc N(const std::string& n, int bytes = 64) {
    return {n, {1, 1, 1, bytes}, QYNET_NEURON, DTYPE_INT8};
  }
  static TensorDesc W(const std::string& n, int bytes = 64) {
    return {n, {1, 1, 1, bytes}, QYNET_COEFF, DTYPE_INT8};
  }
  std::vector<int> held(NetTimeStep& t, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& n : names) {
      if (t.is_tensor_hold_in_memory(T(n))) out.push_back(T(n));
    }
    return out;
  }
  std::vector<int> ids(const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& n : names) out.push_back(T(n));
    return out;
  }
  std::vector<int> subnet;

 private:
  int saved_method_ = 0;
};

// ---------------------------------------------------------------- open

TEST_F(CoeffReload, OpenCancelsTheHoldsThatFitTheIdleDmaTime) {
  struct Case {
    const char* what;
    int cost_a, cost_b, cost_c;  // 0: the weight is not loaded
    int neuron_load;             // cycles of a neuron loaded in the same step
    std::vector<std::string> kept;
  };
  // L0 computes 100 cycles while wa (read at step 2), wb (step 2) and wc
  // (step 3) load: 80 cycles of slack after the 0.8 margin.
  const Case cases[] = {
      {"only the 50-cycle hold fits, then 30 < 40", 50, 40, 0, 0, {"wb", "wc"}},
      {"equal lives: the larger cost goes first", 40, 50, 0, 0, {"wa", "wc"}},
      {"the shorter life goes first though cheaper", 30, 0, 60, 0, {"wc"}},
      {"DMA already exceeds the compute", 10, 10, 0, 150, {"wa", "wb", "wc"}},
      {"a cost equal to the slack stops the walk", 80, 10, 0, 0, {"wa", "wb", "wc"}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      bind_counting_stub();
      const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
      const int l1 = L(layer_param(QYNET_ELTWISE), {{"a"}, W("wa"), W("wb"), N("y")}, {N("b")});
      const int l2 = L(layer_param(QYNET_ELTWISE), {{"b"}, W("wc")}, {N("c")});
      world().bdc_cycles[l0] = 100;
      world().move_cycles[T("wa")] = c.cost_a;
      world().move_cycles[T("wb")] = c.cost_b;
      world().move_cycles[T("wc")] = c.cost_c;
      world().move_cycles[T("y")] = c.neuron_load;
      std::vector<std::pair<int, ld_st_type>> step1 = {{T("y"), TIMESTEP_LOAD}};
      for (const char* w : {"wa", "wb", "wc"}) step1.push_back({T(w), TIMESTEP_LOAD});
      NetTimeStep t;
      t.add_gdma0_ts_field({{T("x"), TIMESTEP_LOAD}});
      t.add_tpu0_gdma0_ts_field({l0}, step1);
      t.add_tpu0_ts_field({l1});
      t.add_tpu0_ts_field({l2});
      t.add_gdma0_ts_field({{T("c"), TIMESTEP_STORE}});
      t.software_pipepline(g);  // one stage: no pipelining here
      t.generate_hold_coeff_tensor(g);
      Context ctx;
      coeff_reload_open(g, &t, &ctx, GROUP_NORMAL);
      std::vector<std::string> all = {"wa", "wb", "wc"};
      EXPECT_EQ(held(t, all), ids(c.kept)) << c.what;
      for (const std::string& n : all) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
        EXPECT_EQ(t.get_canceled_hold_coeff().count(T(n)) != 0, !kept) << c.what << " " << n;
      }
    });
  }
}

// ---------------------------------------------------------------- decrease

// x -> conv(x, w1) -> a -> L2 -> b -> conv(b, w2) -> c: x is large and
// lives with w1 before w2 is loaded, so holding w2 as well overflows local
// memory there, while holding w1 alone adds it to the steps of w2 only.
class CoeffReloadDecrease : public CoeffReload {
 public:
  void build(int big, int w1, int w2) {
    L(conv(1, 1, 0), {{"x", {1, big / 8, 1, 8}, QYNET_NEURON, DTYPE_INT8}, W("w1", w1)},
      {N("a", 8)});
    L(layer_param(QYNET_ACTIVE), {{"a"}}, {N("b", 8)});
    L(conv(1, 1, 0), {{"b"}, W("w2", w2)}, {N("c", 8)});
    grp.ids = subnet;
    ASSERT_EQ(time_step_assignment(g, grp, &t, nullptr, shape_secs(), subnet), 0);
    ASSERT_TRUE(t.update_all_mem_buffer_size(g, grp));
    ASSERT_EQ(held(t, {"w1", "w2"}), ids({"w1", "w2"}));
    t.cancel_tensor_hold_in_memory(T("w1"));
    t.cancel_tensor_hold_in_memory(T("w2"));
  }
  // Whether the buffers fit with exactly these holds restored.
  int place_with(const std::vector<std::string>& names) {
    t.recover_canceled_hold_coeff(ids(names));
    const int r = lmem_allocate_method_select(g, grp.ids, &t, secs);
    for (const std::string& n : names) t.cancel_tensor_hold_in_memory(T(n));
    return r;
  }
  LgInfo grp;
  NetTimeStep t;
  shape_secs secs{2, 1, 1, 1};
};

TEST_F(CoeffReloadDecrease, OneSectionInBatchHeightAndWidthChangesNothing) {
  const int lmem = TPUInfo::current().get_lmem_size();
  build(lmem / 16, 64, 64);
  ASSERT_EQ(lmem_allocate_method_select(g, grp.ids, &t, secs), 0);
  for (int dsecs : {1, 4}) {
    shape_secs one{1, dsecs, 1, 1};
    coeff_reload_decrease(net.get(), &t, grp.ids, one);
    EXPECT_EQ(t.get_canceled_hold_coeff().size(), 2u) << dsecs;
    EXPECT_TRUE(held(t, {"w1", "w2"}).empty()) << dsecs;
  }
}

TEST_F(CoeffReloadDecrease, RestoresEveryHoldThatFits) {
  const int lmem = TPUInfo::current().get_lmem_size();
  build(lmem / 16, 64, 64);
  ASSERT_EQ(lmem_allocate_method_select(g, grp.ids, &t, secs), 0);
  ::testing::internal::CaptureStdout();
  coeff_reload_decrease(net.get(), &t, grp.ids, secs);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(held(t, {"w1", "w2"}), ids({"w1", "w2"}));
  EXPECT_TRUE(t.get_canceled_hold_coeff().empty());
  EXPECT_EQ(out, ".");  // one placement, which fitted
  EXPECT_LE(t.get_lmem_occupation(), lmem);
}

TEST_F(CoeffReloadDecrease, TheLaterChosenHoldIsCancelledAgainFirst) {
  const int lmem = TPUInfo::current().get_lmem_size();
  // w1 is the larger of two weights of equal life: chosen first.
  build(lmem * 40 / 100, lmem * 32 / 100, lmem * 30 / 100);
  ASSERT_EQ(place_with({"w1"}), 0);
  ASSERT_EQ(place_with({"w1", "w2"}), 1);
  ASSERT_EQ(place_with({}), 0);
  // A stale occupation lets both look as if they fit.
  t.set_lmem_occupation(0);
  ::testing::internal::CaptureStdout();
  coeff_reload_decrease(net.get(), &t, grp.ids, secs);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(held(t, {"w1", "w2"}), ids({"w1"}));
  EXPECT_EQ(t.get_canceled_hold_coeff().count(T("w2")), 1u);
  EXPECT_EQ(out, "..");  // both failed, then w1 alone fitted
  EXPECT_LE(t.get_lmem_occupation(), lmem);
}

TEST_F(CoeffReloadDecrease, NothingFittingAnyMoreIsFatal) {
  const int lmem = TPUInfo::current().get_lmem_size();
  build(lmem / 16, 64, 64);
  // x grows past local memory after the last placement.
  E("x")->param.shape[1] = lmem;
  ASSERT_TRUE(t.update_all_mem_buffer_size(g, grp));
  t.set_lmem_occupation(0);
  EXPECT_EXIT(coeff_reload_decrease(net.get(), &t, grp.ids, secs), ::testing::ExitedWithCode(255),
              "cannot get local memory allocation when decrease coeff reload");
}

TEST_F(CoeffReload, PassesRunOnMultiLayerGroupsOnly) {
  std::unique_ptr<LgPass> decrease = CreateCoeffReloadDereasePass();
  std::unique_ptr<LgPass> open = CreateCoeffReloadOpenPass();
  EXPECT_EQ(decrease->name(), "CoeffReloadDereasePass");
  EXPECT_EQ(decrease->brief(), "Decrease some coeff reload if local memory is enough");
  EXPECT_EQ(open->name(), "CoeffReloadOpenPass");
  EXPECT_EQ(open->brief(), "Make some coeff to be reloaded");
  // One-layer groups have no table to work on.
  LgPassIR ir;
  ir.layer_groups.resize(2);
  ir.layer_groups[0].ids = {1};
  ir.layer_groups[1].ids = {2};
  EXPECT_TRUE(decrease->run(&ir, nullptr));
  EXPECT_TRUE(open->run(&ir, nullptr));
}

}  // namespace
}  // namespace qytest
