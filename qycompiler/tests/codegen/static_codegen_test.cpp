// Static TPU code generation: the order in which a subnet drives the layer
// and tensor generators over hand-made groups and time-step tables. A
// recording layer class and recording tensor classes log every call with
// the slice the tensor carries at that moment; the recording stub backend
// logs the command-id divides and merges around each time step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qylog.h"
#include "subnets/qycompiler_subnet_tpu_cmd.h"
#include "test_util.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

// A position of 5 means that backend calls 0 to 4 came before this event; trace() uses it to put
// the two separately kept logs back into one order.
struct Event {
  std::string text;
  int stub_pos;  // backend calls recorded before it
};

// The one log that the layer and tensor recorders append to. It keeps growing until a test clears
// it, and it must be cleared together with StubLog, since the stored positions count from the last
// stub reset.
std::vector<Event>& events() {
  static std::vector<Event> e;
  return e;
}

// Borrowed, not owned. The recorders read slices through it, so it must point at the net under
// test before any local layer or tensor move is logged.
NetGraph* g_net = nullptr;
// A tensor id t is stored under -t - 1, so tensor 0 lands on key -1 and cannot collide with layer
// 0. Layer ids are used unchanged.
std::map<int, std::string> g_names;  // layer and tensor labels by id (tensors negative)

// Only the recording stub counts its calls.
void push(const std::string& text) {
  // The lookup finds this symbol only when the stub is the loaded backend. With another backend
  // each position is 0, so such a test reads events() directly instead of calling trace().
  const bool stub = QYFunc::get_func_ptr("stub_call_count") != nullptr;
  events().push_back({text, stub ? StubLog::count() : 0});
}

// Formats the current batch start and length, read from the live tensor parameters at the moment
// of the call. With batch 4 in two sections the second one gives " n2/2". A slice set too late or
// not restored therefore shows up in the trace.
std::string slice_of(int tensor_id) {
  const tensor_param& p = g_net->get_tensor_param(tensor_id);
  return " n" + std::to_string(p.n_idx) + "/" + std::to_string(p.n_slice);
}

// One instance stands in for every layer type and computes nothing; the id argument alone tells
// the layers apart. A global call logs no slice, a local one does.
class RecLayer : public qycompiler_layer {
 public:
  bool if_set_to_global_layer(int) override { return false; }
  void global_layer_proc_with_param(Context*, int id) override { push("G " + g_names[id]); }
  void local_layer_proc_with_param(void*, void*, int id, NetTimeStep*, int ts, bool d, bool h,
                                   bool w, int*, int*, int*, int*, group_type_t) override {
    // The first output stands for the whole layer, so a layer needs at least one output, and the
    // slices of further outputs do not appear in the trace.
    const int out = g_net->get_layer_output_tensors(id)[0];
    // The three flags collapse into one " split" suffix, so the trace shows that at least one was
    // set but not which.
    push("L " + g_names[id] + slice_of(out) + " t" + std::to_string(ts) +
         (d || h || w ? " split" : ""));
  }
};

// All four kinds of move go through rec(), so their events share one format: kind, tensor, slice,
// time step, table.
class RecTensor : public qycompiler_tensor {
 public:
  RecTensor() : qycompiler_tensor("rec") {}
  bool is_neuron() override { return true; }
  void load(Context*, void*, int id, NetTimeStep* ts, int t) override { rec("ld", id, ts, t); }
  void store(Context*, void*, int id, NetTimeStep* ts, int t) override { rec("st", id, ts, t); }
  void move(Context*, void*, int id, NetTimeStep* ts, int t) override { rec("mv", id, ts, t); }
  void ld_g2l2(Context*, void*, int id, NetTimeStep* ts, int t) override { rec("l2", id, ts, t); }

  // Keyed by table address and filled by make_subnet(). A table that was never registered yields
  // an empty label, because operator[] inserts one.
  static std::map<const NetTimeStep*, std::string> table_names;

 private:
  // The step and the table are logged as passed in, not looked up. This is how a move done for a
  // neighbouring group can be recognised: "st m n1/3 t5 T0" carries that group's step and table
  // although another group is being generated.
  void rec(const char* kind, int id, NetTimeStep* ts, int t) {
    push(std::string(kind) + " " + g_names[-id - 1] + slice_of(id) + " t" + std::to_string(t) +
         " " + table_names[ts]);
  }
};
std::map<const NetTimeStep*, std::string> RecTensor::table_names;

// The net of every test: x -> A -> m -> B -> y -> C -> z -> D -> o, batch 4.
struct World {
  // Builds the whole environment by hand: chip and backend first, then the net, the recorder
  // registries, the four-layer chain and a context for a single subnet. The subnet itself comes
  // later from make_subnet(), because each test groups the layers differently.
  World(int batch = 4) {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::inst = std::make_shared<tensor_gdma_ctrl>();
    net = std::make_unique<NetGraph>();
    g_net = net.get();
    g = net->get_basic_graph();
    auto rec_layer = std::make_shared<RecLayer>();
    rec_layer->setParam(net.get());
    // The registry is indexed by layer type, so filling every slot with the same pointer sends
    // each type to the recorder. Tests that need another behaviour replace the QYNET_ACTIVE slot
    // after this.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, rec_layer);
    qycompiler_tensor::qycompiler_tensors_.clear();
    // Recorders are appended in enum order, so the position in the registry follows the tensor
    // type, counted from QYNET_NEURON.
    for (int type = QYNET_NEURON; type <= QYNET_COEFF_ALIGN; ++type) {
      auto t = std::make_shared<RecTensor>();
      t->setParam(net.get());
      qycompiler_tensor::qycompiler_tensors_.push_back(t);
    }
    // The layers are linked by name only: the output of one call is the input name of the next. A
    // is added first and gets layer id 0, which the stop messages tested below rely on.
    layer("A", {"x"}, {"m"}, batch);
    layer("B", {"m"}, {"y"}, batch);
    layer("C", {"y"}, {"z"}, batch);
    layer("D", {"z"}, {"o"}, batch);
    ctx = std::make_unique<Context>();
    // The per-subnet vectors are filled by hand with one entry each, so subnet 0 has a slot for
    // its record and command lengths. RecordsTheSubnetWithItsCommandStart reads its result from
    // m_subnet_info_vec[0].
    ctx->m_subnet_info_vec.resize(1);
    ctx->m_cur_subnet_num_vec = {1};
    ctx->m_ir_start_vec = {0};
    ctx->m_gdma_group_id_vec = {{0}};
    ctx->m_bdc_group_id_vec = {{0}};
    ctx->m_cmdid_groupnum_vec = {1};
    ctx->m_gdma_cmd_len_vec.resize(1);
    ctx->m_bdc_cmd_len_vec.resize(1);
  }
  // The subnet goes first because its pass IR points into the net. The registries are static and
  // would outlive this object, so they are emptied to drop recorders that were given the net's raw
  // pointer.
  ~World() {
    sub.reset();
    ctx.reset();
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
    qycompiler_tensor::qycompiler_tensors_.clear();
  }
  // Adds one QYNET_ACTIVE layer whose tensors all have the shape {batch, 4, 8, 8}, then labels the
  // layer and its tensors for the trace. Since every layer of the chain has this type, replacing
  // that one registry slot affects all of them.
  void layer(const std::string& name, std::vector<std::string> ins, std::vector<std::string> outs,
             int batch) {
    auto desc = [&](const std::string& n) {
      return std::make_pair(n, tp(QYNET_NEURON, DTYPE_FP32, {batch, 4, 8, 8}));
    };
    std::vector<std::pair<std::string, tensor_param>> in, out;
    for (auto& n : ins) in.push_back(desc(n));
    for (auto& n : outs) out.push_back(desc(n));
    layer_param p(QYNET_ACTIVE);
    GraphNode* l = g->add_layer(p, in, out);
    g_names[l->get_id()] = name;
    // A tensor shared by two layers is labelled twice with the same name, which changes nothing.
    // T() works here only because add_layer() has already created the tensors.
    for (auto& n : ins) g_names[-T(n) - 1] = n;
    for (auto& n : outs) g_names[-T(n) - 1] = n;
  }
  // Searches the labels backwards, from name to id, and skips the negative keys that belong to
  // tensors. An unknown name gives -1, which is no valid layer id.
  int L(const std::string& n) const {
    for (auto& kv : g_names)
      if (kv.first >= 0 && kv.second == n) return kv.first;
    return -1;
  }
  // The name must exist in the graph, as the lookup result is dereferenced unchecked.
  int T(const std::string& n) const { return g->get_tensor_by_name(n)->get_id(); }
  // Builds the tensor and direction pair that describes a move in a time step and also serves as
  // the key of tensor_swpipl_stage.
  std::pair<int, ld_st_type> mv(const std::string& n, ld_st_type k) const { return {T(n), k}; }

  // A subnet over the layers of these groups; the tables are owned by it.
  void make_subnet(const std::vector<std::vector<std::string>>& groups,
                   const std::vector<TestTable*>& tables, const std::vector<shape_secs>& secs) {
    // The groups are flattened in order. The first layer's first input and the last layer's first
    // output become the subnet's interface, so {A}, {B}, {C} gives input x and output z.
    std::vector<GraphNode*> layers;
    for (auto& grp : groups)
      for (auto& n : grp) layers.push_back(g->must_get_layer_by_id(L(n)));
    sub = std::make_unique<qycompiler_subnet_tpu_cmd>(
        nullptr, layers, std::vector<GraphEdge*>{layers.front()->ins[0]},
        std::vector<GraphEdge*>{layers.back()->outs[0]});
    // The IR is filled directly, without running any grouping pass. Layer groups, time steps and
    // section counts are parallel vectors: entry i of each describes group i, so callers pass
    // lists of equal length.
    LgPassIR* ir = sub->get_pass_ir();
    ir->net_graph = net.get();
    ir->graph = g;
    for (auto& grp : groups) {
      LgInfo info;
      for (auto& n : grp) info.ids.push_back(L(n));
      ir->layer_groups.push_back(info);
    }
    // Labels follow the group position, so T0 in a trace is the table of the first group.
    for (size_t i = 0; i < tables.size(); ++i) {
      ir->time_steps.push_back(tables[i]);
      RecTensor::table_names[tables[i]] = "T" + std::to_string(i);
    }
    ir->group_secs = secs;
  }

  // The run's events with the divides and merges the backend saw (the
  // QY7104 names them with two underscores).
  std::vector<std::string> trace(int from_stub = 0) const {
    // Merges the two logs: before each event, the backend calls recorded ahead of it are scanned
    // and only divides and merges are kept. With stub at 3 and an event at position 5, calls 3 and
    // 4 are looked at first. The cursor never moves back, so no call is reported twice.
    std::vector<std::string> out;
    int stub = from_stub;
    auto flush_to = [&](int pos) {
      for (; stub < pos; ++stub) {
        const std::string s = StubLog::at(stub)->symbol;
        if (s == "__cmd_id_divide") out.push_back("div");
        if (s == "__cmd_id_merge") out.push_back("mrg");
      }
    };
    for (const Event& e : events()) {
      flush_to(e.stub_pos);
      out.push_back(e.text);
    }
    // The merge that closes the last time step comes after the last event, so it needs this final
    // flush.
    flush_to(StubLog::count());
    return out;
  }
  // Counts exact symbol matches since the last StubLog reset, whatever the arguments were.
  int stub_calls(const std::string& symbol) const {
    int n = 0;
    for (int i = 0; i < StubLog::count(); ++i) n += symbol == StubLog::at(i)->symbol;
    return n;
  }

  std::unique_ptr<NetGraph> net;
  // Borrowed from net and valid only as long as net lives.
  Graph* g = nullptr;
  std::unique_ptr<Context> ctx;
  std::unique_ptr<qycompiler_subnet_tpu_cmd> sub;
};

// Sets the batch section count alone; the other fields keep the defaults of shape_secs.
shape_secs nsecs(int n) {
  shape_secs s;
  s.nsecs = n;
  return s;
}

// One entry per line lets a failed comparison of two traces show which step differs, instead of
// two long vectors.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

// Compiles without reference data and returns the trace.
std::vector<std::string> run(World& w) {
  // Both logs are cleared together so that event positions and stub indices start from zero again.
  // Clearing just one would misplace the divides and merges.
  StubLog::reset();
  events().clear();
  ::testing::internal::CaptureStdout();
  // The empty map means there is no reference data. Progress output goes into the capture and is
  // dropped, and a nonzero result fails the test without stopping it.
  EXPECT_EQ(w.sub->compile_command({}, true, w.ctx.get()), 0);
  ::testing::internal::GetCapturedStdout();
  return w.trace();
}

// Load x; compute A and B; store y.
TestTable* load_compute_store(const World& w) {
  // Gives three time steps: t0 moves x, t1 computes A and then B, t2 moves y. No pipeline stage is
  // set here, so a test that needs stages adds them to the result. The caller hands the raw
  // pointer to make_subnet(), which passes ownership on.
  auto* t = new TestTable();
  t->add_gdma0_ts_field({w.mv("x", TIMESTEP_LOAD)});
  t->add_tpu0_ts_field({w.L("A"), w.L("B")});
  t->add_gdma0_ts_field({w.mv("y", TIMESTEP_STORE)});
  return t;
}

// Batch 4 in two sections gives the slices 0/2 and 2/2. Every time step of every section has its
// own divide and merge pair, 3 x 2 = 6 in total, while the global layer C has none.
TEST(StaticCodegen, OneStageGroupMakesOnePassPerSectionWithDivideAndMerge) {
  QY_IN_CHILD(true, {
    World w;
    TestTable* t = load_compute_store(w);
    t->stage_all();
    w.make_subnet({{"A", "B"}, {"C"}}, {t, new TestTable()}, {nsecs(2), nsecs(1)});
    const std::vector<std::string> expect = {
        "div", "ld x n0/2 t0 T0", "mrg", "div", "L A n0/2 t1", "L B n0/2 t1", "mrg", "div",
        "st y n0/2 t2 T0", "mrg", "div", "ld x n2/2 t0 T0", "mrg", "div", "L A n2/2 t1",
        "L B n2/2 t1", "mrg", "div", "st y n2/2 t2 T0", "mrg",
        // The one-layer group is one global layer; its table is never read.
        "G C"};
    EXPECT_EQ(join(run(w)), join(expect));
    // Without reference data the C model runs nothing.
    EXPECT_EQ(w.stub_calls("forbid_atomic_cmodel"), 1);
  });
}

// Two sections through two stages take 2 + 2 - 1 = 3 passes. The first pass only loads and the
// last only computes and stores. In the middle one x is already loaded for slice 2/2 while A and B
// still work on 0/2. Steps with nothing to do keep their divide and merge, so there are 3 x 3 = 9
// pairs.
TEST(StaticCodegen, TwoStageGroupLoadsFirstAndDrainsLast) {
  QY_IN_CHILD(true, {
    World w;
    TestTable* t = load_compute_store(w);
    t->swpipl_stage_num = 2;
    t->tensor_swpipl_stage[w.mv("x", TIMESTEP_LOAD)] = 0;
    t->tensor_swpipl_stage[w.mv("y", TIMESTEP_STORE)] = 1;
    w.make_subnet({{"A", "B"}, {"C"}}, {t, new TestTable()}, {nsecs(2), nsecs(1)});
    // Stage-1 work of a pass sees the slices of the section before.
    const std::vector<std::string> expect = {"div",
                                             "ld x n0/2 t0 T0",
                                             "mrg",
                                             "div",
                                             "mrg",
                                             "div",
                                             "mrg",
                                             "div",
                                             "ld x n2/2 t0 T0",
                                             "mrg",
                                             "div",
                                             "L A n0/2 t1",
                                             "L B n0/2 t1",
                                             "mrg",
                                             "div",
                                             "st y n0/2 t2 T0",
                                             "mrg",
                                             "div",
                                             "mrg",
                                             "div",
                                             "L A n2/2 t1",
                                             "L B n2/2 t1",
                                             "mrg",
                                             "div",
                                             "st y n2/2 t2 T0",
                                             "mrg",
                                             "G C"};
    EXPECT_EQ(join(run(w)), join(expect));
  });
}

// The two sections skip different moves. The held x and m are fetched in the first section and
// reused in the second. The load of z is left out of the first section, the store of y out of the
// last. The divides and merges are filtered out because only the moves matter here.
TEST(StaticCodegen, HeldAndShiftedMovesAreSkipped) {
  QY_IN_CHILD(true, {
    World w;
    auto* t = new TestTable();
    // x held in local memory, m held in L2, z's load shifted up into the
    // previous group, y's store shifted down into the next one.
    t->add_gdma0_ts_field(
        {w.mv("x", TIMESTEP_LOAD), w.mv("m", TIMESTEP_LD_G2L2), w.mv("z", TIMESTEP_LOAD)});
    t->add_tpu0_ts_field({w.L("A")});
    t->add_gdma0_ts_field({w.mv("y", TIMESTEP_STORE)});
    t->stage_all();
    t->hold_coeff_tensor[w.T("x")] = 0;
    t->l2_hold_tensor.insert(w.T("m"));
    t->insert_self_up_op(w.T("z"));
    t->insert_self_down_op(w.T("y"));
    w.make_subnet({{"A", "B", "C"}}, {t}, {nsecs(2)});
    std::vector<std::string> got;
    for (const std::string& e : run(w))
      if (e != "div" && e != "mrg") got.push_back(e);
    const std::vector<std::string> expect = {"ld x n0/2 t0 T0", "l2 m n0/2 t0 T0", "L A n0/2 t1",
                                             "st y n0/2 t2 T0", "ld z n2/2 t0 T0", "L A n2/2 t1"};
    EXPECT_EQ(join(got), join(expect));
  });
}

// The slices 1/3 and 3/1 and the steps 5 and 7 are deliberately unlike the group's own 0/2, 2/2, 0
// and 1, so the trace proves that the neighbour's values are used. The first argument of the
// insert calls is the step of this group at which the move runs. Afterwards z must carry 2/2
// again, or later users would see the neighbour's slice.
TEST(StaticCodegen, NeighbourMovesRunWithTheirSliceAndTableThenTheSliceIsRestored) {
  QY_IN_CHILD(true, {
    World w;
    auto* t0 = new TestTable();
    auto* t1 = new TestTable();
    auto* t2 = new TestTable();
    t1->add_tpu0_ts_field({w.L("B")});
    t1->add_tpu0_ts_field({w.L("C")});
    t1->stage_all();
    overlap_info down{};
    down.tensor_id = w.T("m");
    down.ld_st = TIMESTEP_STORE;
    down.n_idx = 1;
    down.n_slice = 3;
    down.timestep = 5;
    overlap_info up = down;
    up.tensor_id = w.T("z");
    up.ld_st = TIMESTEP_LOAD;
    up.n_idx = 3;
    up.n_slice = 1;
    up.timestep = 7;
    t1->insert_other_down_op(0, down);
    t1->insert_other_up_op(1, up);
    w.make_subnet({{"A"}, {"B", "C"}, {"D"}}, {t0, t1, t2}, {nsecs(1), nsecs(2), nsecs(1)});
    const std::vector<std::string> expect = {
        "G A",
        // First pass: the previous group's store at step 0, with its table.
        "div", "L B n0/2 t0", "st m n1/3 t5 T0", "mrg", "div", "L C n0/2 t1", "mrg",
        // Last section: the next group's load at step 1.
        "div", "L B n2/2 t0", "mrg", "div", "L C n2/2 t1", "ld z n3/1 t7 T2", "mrg", "G D"};
    EXPECT_EQ(join(run(w)), join(expect));
    // The slice of the last section again.
    EXPECT_EQ(w.net->get_tensor_param(w.T("z")).n_idx, 2);
    EXPECT_EQ(w.net->get_tensor_param(w.T("z")).n_slice, 2);
  });
}

// Batch 3 in two sections rounds up to a slice of 2, which leaves 1 for the second section: 0/2,
// then 2/1. Height and width are not cut, so m keeps its full 8 by 8.
TEST(StaticCodegen, BatchOnlySlicingOfAShortLastSection) {
  QY_IN_CHILD(true, {
    World w(3);
    auto* t = new TestTable();
    t->add_tpu0_ts_field({w.L("A"), w.L("B")});
    t->stage_all();
    w.make_subnet({{"A", "B"}, {"C"}}, {t, new TestTable()}, {nsecs(2), nsecs(1)});
    std::vector<std::string> got;
    for (const std::string& e : run(w))
      if (e != "div" && e != "mrg") got.push_back(e);
    EXPECT_EQ(join(got), join({"L A n0/2 t0", "L B n0/2 t0", "L A n2/1 t0", "L B n2/1 t0", "G C"}));
    const tensor_param& m = w.net->get_tensor_param(w.T("m"));
    EXPECT_EQ(m.h_idx, 0);
    EXPECT_EQ(m.h_slice, 8);
    EXPECT_EQ(m.w_slice, 8);
  });
}

// The buffers are filled beforehand with 6 and 3 entries to look like earlier output, and the
// record must start where they end. The two sizes differ so that swapped offsets would be noticed.
// The nine dots are three for each of the three layers. run() is not used because the printed text
// is checked too.
TEST(StaticCodegen, RecordsTheSubnetWithItsCommandStart) {
  QY_IN_CHILD(true, {
    World w;
    w.make_subnet({{"A"}, {"B"}, {"C"}}, {new TestTable(), new TestTable(), new TestTable()},
                  {nsecs(1), nsecs(1), nsecs(1)});
    w.ctx->get_binary_gdma().assign(6, 0);
    w.ctx->get_binary_bdc().assign(3, 0);
    StubLog::reset();
    events().clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(w.sub->codegen_and_compare({}, {}, w.ctx.get()), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** Instruction generation process for subnet"), std::string::npos);
    // One "..." per global layer.
    EXPECT_NE(out.find("........."), std::string::npos);
    EXPECT_EQ(join(w.trace()), join({"G A", "G B", "G C"}));
    ASSERT_EQ(w.ctx->m_subnet_info_vec[0].size(), 1u);
    SUBNET_INFO_T* r = w.ctx->m_subnet_info_vec[0][0];
    EXPECT_EQ(r->subnet_mode, 0);
    EXPECT_EQ(r->tpu_info.gdma_offset, 6);
    EXPECT_EQ(r->tpu_info.bdc_offset, 3);
    EXPECT_EQ(r->output_names, std::vector<std::string>{"z"});
    EXPECT_EQ(w.stub_calls("qy_stas_dump"), 1);
    EXPECT_EQ(w.stub_calls("qy_flops_dump"), 1);
  });
}

// P reads o, which D produces, and D is in neither group. As run() passes no reference data
// either, nothing supplies values for o, and generation must still succeed for both global layers.
TEST(StaticCodegen, TwoOutputPoolIsGeneratedWithoutItsInputReference) {
  QY_IN_CHILD(true, {
    World w;
    layer_param pool(QYNET_POOL);
    auto d = tp(QYNET_NEURON, DTYPE_FP32, {4, 4, 8, 8});
    GraphNode* p = w.g->add_layer(pool, {{"o", d}}, {{"p0", d}, {"p1", d}});
    g_names[p->get_id()] = "P";
    w.make_subnet({{"A"}, {"P"}}, {new TestTable(), new TestTable()}, {nsecs(1), nsecs(1)});
    EXPECT_EQ(join(run(w)), join({"G A", "G P"}));
  });
}

// The counterpart of the check in the first test: a reference map that is not empty is enough to
// switch from forbid_atomic_cmodel to use_atomic_cmodel, even if its only name matches no tensor
// of the subnet.
TEST(StaticCodegen, WithReferenceDataTheCModelRuns) {
  QY_IN_CHILD(true, {
    World w;
    auto* t = new TestTable();
    t->add_tpu0_ts_field({w.L("A"), w.L("B")});
    t->stage_all();
    w.make_subnet({{"A", "B"}}, {t}, {nsecs(1)});
    StubLog::reset();
    events().clear();
    const float unused = 0;
    ::testing::internal::CaptureStdout();
    // No tensor of the subnet has reference data: nothing is compared.
    EXPECT_EQ(w.sub->compile_command({{"elsewhere", &unused}}, true, w.ctx.get()), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.stub_calls("forbid_atomic_cmodel"), 0);
    EXPECT_EQ(w.stub_calls("use_atomic_cmodel"), 1);
  });
}

// Sets up its own net because World is tied to QY7104. The key is the tensor name plus
// "@qyreplace", and its data must end up in the global memory of x: 1 x 1 x 2 x 2 floats are 16
// bytes, the block size given. The recorder writes no memory, so the block can still be compared
// after the run. The single global layer needs no time-step table.
TEST(StaticCodegen, ReplacementDataGoesIntoTheInputsDeviceBlock) {
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    QYFunc* f = QYFunc::init(QY7104X);
    NetGraph net;
    g_net = &net;
    Graph* g = net.get_basic_graph();
    auto rec = std::make_shared<RecLayer>();
    rec->setParam(&net);
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, rec);
    layer_param relu(QYNET_RELU);
    auto d = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 2, 2});
    GraphNode* l = g->add_layer(relu, Named{{"x", d}}, Named{{"y", d}});
    g_names[l->get_id()] = "R";
    GraphEdge* x = g->get_tensor_by_name("x");
    GraphEdge* y = g->get_tensor_by_name("y");
    x->param.global_mem = {TPUInfo::current().get_gmem_start() + 0x10000, 16, 0x10000};
    y->param.global_mem = {TPUInfo::current().get_gmem_start() + 0x20000, 16, 0x20000};
    Context ctx;
    ctx.setup();
    qycompiler_subnet_tpu_cmd sub(nullptr, {l}, {x}, {y});
    sub.get_pass_ir()->net_graph = &net;
    sub.get_pass_ir()->graph = g;
    LgInfo one;
    one.ids = {l->get_id()};
    sub.get_pass_ir()->layer_groups = {one};
    const float data[4] = {1.5f, -2, 3, 4};
    events().clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sub.compile_command({{"x@qyreplace", data}}, true, &ctx), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcmp(f->get_global_memaddr(x->param.global_mem), data, sizeof(data)), 0);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].text, "G R");
    qycompiler_layer::qycompiler_layers_.clear();
  });
}

// The null slot is hit by the first layer already, as all layers of the chain are QYNET_ACTIVE.
// The child must end with status 255 and print the message.
TEST(StaticCodegen, LayerWithoutLayerClassStopsNamingIt) {
  QY_CHILD_DIES(true, 255, "has no layer class", {
    World w;
    w.make_subnet({{"A"}, {"B"}, {"C"}}, {new TestTable(), new TestTable(), new TestTable()},
                  {nsecs(1), nsecs(1), nsecs(1)});
    qycompiler_layer::qycompiler_layers_[QYNET_ACTIVE] = nullptr;
    w.sub->compile_command({}, true, w.ctx.get());
  });
}

// A layer class whose generation stops the process the way a backend
// kernel's check does (status 233), globally or locally.
class StoppingLayer : public RecLayer {
 public:
  // Ends the process before anything is logged, so the expected text cannot come from the
  // recorder.
  void global_layer_proc_with_param(Context*, int) override { exit(233); }
  void local_layer_proc_with_param(void*, void*, int, NetTimeStep*, int, bool, bool, bool, int*,
                                   int*, int*, int*, group_type_t) override {
    exit(233);
  }
};

// A fatal stop inside one layer's generation (no layer class, or a check of
// the backend) first names the layer by id, kind and front-end name; a
// layer the front end gave no name (one the core inserted) is named by its
// first output.
TEST(StaticCodegen, AStopInsideALayersGenerationNamesTheLayer) {
  // One row is one child process. Rows that leave out the last field get named = true.
  struct Case {
    const char* what;
    bool local;         // A and B form one group, else three global layers
    bool no_class;      // no layer class at all, else one that stops
    int status;
    const char* line;
    bool named = true;  // A has its front-end name
  };
  // Each row expects layer 0, since A is generated first in both paths. The last row ends its text
  // with a newline so that a longer name starting with m would not match; m is the first output of
  // A.
  const Case cases[] = {
      {"global, no class", false, true, 255,
       "code generation stopped in layer_id=0 type=QYNET_ACTIVE name=first"},
      {"global, kernel check", false, false, 233,
       "code generation stopped in layer_id=0 type=QYNET_ACTIVE name=first"},
      {"local, no class", true, true, 255,
       "code generation stopped in layer_id=0 type=QYNET_ACTIVE name=first"},
      {"local, kernel check", true, false, 233,
       "code generation stopped in layer_id=0 type=QYNET_ACTIVE name=first"},
      {"global, no front-end name", false, false, 233,
       "code generation stopped in layer_id=0 type=QYNET_ACTIVE name=m\n", false},
  };
  // The World is built inside the child, because a stop ends that process and each row needs fresh
  // global state. B is named "second", so a message that names the wrong layer fails the match.
  for (const Case& c : cases) {
    QY_CHILD_DIES(true, c.status, c.line, {
      World w;
      if (c.named) w.net->add_layer_name(w.L("A"), "first");
      w.net->add_layer_name(w.L("B"), "second");
      if (c.local) {
        // A and B take the local path through the time steps: the load of x at t0 still goes to
        // the ordinary tensor recorder, and the stop comes at t1 with A.
        w.make_subnet({{"A", "B"}, {"C"}}, {load_compute_store(w), new TestTable()},
                      {nsecs(1), nsecs(1)});
      } else {
        // One layer per group sends every layer down the global path, so the empty tables are
        // enough.
        w.make_subnet({{"A"}, {"B"}, {"C"}}, {new TestTable(), new TestTable(), new TestTable()},
                      {nsecs(1), nsecs(1), nsecs(1)});
      }
      std::shared_ptr<qycompiler_layer> stop;
      if (!c.no_class) {
        // Without a class the pointer stays null, and that null is what goes into the registry.
        // The new layer object needs its own setParam() because World only did this for the
        // recorder it replaced.
        stop = std::make_shared<StoppingLayer>();
        stop->setParam(w.net.get());
      }
      qycompiler_layer::qycompiler_layers_[QYNET_ACTIVE] = stop;
      w.sub->compile_command({}, true, w.ctx.get());
    });
  }
}

// Calls the dispatcher directly, without a subnet. The two node pointers are made-up values that
// the stub only records, never follows. Two calls with two nodes each give four prefix calls, in
// the order 0x10, 0x20. No section was set, so the slices read 0/0. A has one input and prints
// nothing; E has two and prints one dot. The true flag on the first call causes the "split"
// suffix.
TEST(LocalLayerDispatch, PrefixesBothNodesAndDotsOnlyForSeveralInputs) {
  QY_IN_CHILD(true, {
    World w;
    layer_param p(QYNET_ELTWISE);
    auto d = tp(QYNET_NEURON, DTYPE_FP32, {4, 4, 8, 8});
    GraphNode* two = w.g->add_layer(p, {{"m", d}, {"y", d}}, {{"e", d}});
    g_names[two->get_id()] = "E";
    g_names[-w.T("e") - 1] = "e";
    NetTimeStep ts;
    StubLog::reset();
    events().clear();
    void* bdc = reinterpret_cast<void*>(0x10);
    void* gdma = reinterpret_cast<void*>(0x20);
    ::testing::internal::CaptureStdout();
    call_local_compute_layer_compiler(w.net.get(), w.ctx.get(), bdc, gdma, w.L("A"), &ts, 0, false,
                                      true, false, GROUP_NORMAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    call_local_compute_layer_compiler(w.net.get(), w.ctx.get(), bdc, gdma, two->get_id(), &ts, 3,
                                      false, false, false, GROUP_NORMAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ".");
    // The prefix text lives in the caller's frame: only its nodes are kept.
    std::vector<uint64_t> prefixed;
    for (int i = 0; i < StubLog::count(); ++i) {
      // The first argument is the node, compared as raw bits with the fake addresses above.
      const stub_call* c = StubLog::at(i);
      if (std::string(c->symbol) == "set_cmd_id_prefix") prefixed.push_back(c->args[0].bits);
    }
    EXPECT_EQ(prefixed, (std::vector<uint64_t>{0x10, 0x20, 0x10, 0x20}));
    EXPECT_EQ(join(w.trace()), join({"L A n0/0 t0 split", "L E n0/0 t3"}));
  });
}

}  // namespace
}  // namespace qytest
