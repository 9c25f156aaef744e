// The cycle cost model and the memory-aware time-step rebalancing on the
// recording stub's counting nodes, against short Python models of both fed
// with the same cycle numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>
#include <sstream>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/layer_group/equal_bytes.h"
#include "optimizer/layer_group/kept_counts_table.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_context.h"
#include "test_util.h"

namespace qytest {
namespace {

// Cycle counts are tested by giving each graph layer and moved tensor a chosen charge in a
// counting backend stub, then comparing the estimators, the group cost and the time-step tables
// with fixed numbers or with Python scripts fed the same figures. Tests that count bind the stub
// first, inside a child process, then build layers through L, which stores the charges and appends
// to subnet. The literal methods print a table, its charges and shapes as Python source, and rows
// prints moves in the format the rebalancing script writes. The memo tests raise a charge between
// two counts, so the returned number tells a kept count from a fresh one.
class CycleModel : public GroupSlicingTest {
 public:
  const char* chip() const override { return "QY7104"; }
  void SetUp() override {
    // The base class runs first, so the two flags below hold whatever it did with them.
    GroupSlicingTest::SetUp();
    use_partial_coeff_reload = false;
    concat_local_layer_optimize = true;
  }
  // Binds the QY7104 stub with counting nodes (child processes only).
  static void bind_counting_stub() {
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::init(QY7104);
    // The counting switch is fetched by name from the backend, so this line has to follow
    // QYFunc::init.
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
  }
  // Adds a layer and files its two charges under its id, which exists only once layer() has
  // returned. A count gives bdc as it stands, or bdc less gdma when the DMA share is taken out: 70
  // and 30 give 70 or 40. The order of L calls is the order of ids in subnet, which the step
  // assignment takes as input.
  GraphNode* L(layer_param p, const std::vector<TensorDesc>& ins,
               const std::vector<TensorDesc>& outs, int bdc, int gdma = 0) {
    GraphNode* l = layer(p, ins, outs);
    world().bdc_cycles[l->get_id()] = bdc;
    world().gdma_side[l->get_id()] = gdma;
    subnet.push_back(l->get_id());
    return l;
  }
  // Shape also matters as a size: the rebalancing model breaks ties by bytes at 4 per element, so
  // this tensor counts 1*4*8*8*4 = 1024 and the coefficient below 4*4*3*3*4 = 576.
  static TensorDesc N(const std::string& n) { return {n, {1, 4, 8, 8}}; }
  static TensorDesc W(const std::string& n) { return {n, {4, 4, 3, 3}, QYNET_COEFF}; }
  // The charge belongs to the tensor, not to the kind of move, so a load and a store of the same
  // tensor cost the same. A tensor without an entry costs 0.
  void cycles(const std::string& n, int c) { world().move_cycles[T(n)] = c; }
  // The edge's source is used just for its id; the node itself comes from the graph, so that a
  // test can change its record. The name must be that of some layer's output.
  GraphNode* producer_of(const std::string& n) {
    return g->get_layer_by_id(E(n)->get_src_layer()->get_id());
  }

  // The table as a Python literal: per step its layers with their stages and
  // the tensors they touch, its moves with kind, stage and held flag.
  std::string table_literal(NetTimeStep& t) {
    std::ostringstream s;
    s << "steps = [\n";
    // Steps are printed in table order, and the Python models use the position in the list as the
    // step number. Trailing commas are valid in Python, and a step without layers or moves gives
    // empty lists.
    for (int i = 0; i < t.get_timestep_num(); ++i) {
      s << "  {'layers': [";
      for (int id : t.get_layers(i))
        s << "(" << id << ", " << t.get_layer_swpipl_stage(id) << "), ";
      s << "], 'touch': [";
      for (int id : t.get_layers(i)) {
        const GraphNode* l = g->get_layer_by_id(id);
        // Inputs and outputs both count as touched, because the model bars a store from ending in
        // a step whose layers read or write its tensor. A tensor listed twice does no harm, as the
        // list is used for membership alone.
        for (const GraphEdge* e : l->get_input_tensors()) s << e->get_id() << ", ";
        for (const GraphEdge* e : l->get_output_tensors()) s << e->get_id() << ", ";
      }
      s << "], 'moves': [";
      // The move kind prints as its enum number, which the rebalancing model matches against LOAD,
      // STORE, MOVE, L2 = 0, 1, 2, 3. Order within the step is kept, since that model compares row
      // by row.
      for (const auto& m : t.get_tensors(i))
        s << "(" << m.first << ", " << m.second << ", " << t.get_tensor_swpipl_stage(m) << ", "
          << (t.is_tensor_hold_in_memory(m.first) ? "True" : "False") << "), ";
      s << "]},\n";
    }
    s << "]\n";
    return s.str();
  }
  // Cycles each class charges, and the tensor shapes.
  std::string charges_literal() {
    std::ostringstream s;
    s << "bdc = {";
    // Charges are read at the time of the call, so this has to run after the test has set them. An
    // empty map prints as {}, a valid dict, and the models take 0 for an id that is not in it.
    for (const auto& kv : world().bdc_cycles) s << kv.first << ": " << kv.second << ", ";
    s << "}\ngdma_side = {";
    for (const auto& kv : world().gdma_side) s << kv.first << ": " << kv.second << ", ";
    s << "}\nmove = {";
    for (const auto& kv : world().move_cycles) s << kv.first << ": " << kv.second << ", ";
    s << "}\nshape = {";
    // Shapes cover the whole graph, not just the group, so the model can look up the size of
    // whatever tensor a step moves.
    for (const auto& kv : g->get_tensors()) {
      s << kv.first << ": [";
      for (int i = 0; i < kv.second->get_param().dims; ++i)
        s << kv.second->get_param().shape[i] << ", ";
      s << "], ";
    }
    s << "}\n";
    return s.str();
  }
  // Prints one line per step, with "id:kind " and a trailing space for each move, exactly as the
  // Python script writes with '%d:%d '. A step without moves is an empty line, which keeps line
  // numbers equal to step numbers.
  std::string rows(NetTimeStep& t) {
    std::ostringstream s;
    for (int i = 0; i < t.get_timestep_num(); ++i) {
      for (const auto& m : t.get_tensors(i)) s << m.first << ":" << m.second << " ";
      s << "\n";
    }
    return s.str();
  }

  // Layer ids in the order L made them, including layers outside the tested group, such as an
  // outside reader that makes a group tensor need a store.
  std::vector<int> subnet;
};

// ---------------------------------------------------------------- no backend

TEST_F(CycleModel, FakeBuffersTakeOneBankEachAndL2OnTheQY7104) {
  GraphNode* l = layer(conv(3, 1, 1), {{"x", {1, 4, 8, 8}}, W("w")}, {{"y", {1, 4, 8, 8}}});
  NetTimeStep table, scratch;
  // The three table entries are there to be carried over: the checks at the end look for them in
  // scratch, which starts without them.
  table.set_use_double_buffer_flag(T("w"), l->get_id());
  table.set_st_by_localconcatway_flag(T("y"), 77);
  table.add_layer_for_concat(77);
  // A stale entry under a step and tensor the layer does not use. The later size check of exactly
  // 3 passes only if the call clears what the buffer map held.
  scratch.get_lmem_buffer()[{3, 999, 0}] = {3, 0, 5};
  generate_fake_memory_buffer(l, &scratch, &table);
  const int bank = TPUInfo::current().get_lmem_bank_size();
  ASSERT_EQ(scratch.get_lmem_buffer().size(), 3u);
  int k = 0;
  // Banks go to the inputs in order and then the output, so the offsets are 0 for x, one bank for
  // w and two banks for y. Each buffer lives in step 0 and has size 1.
  for (const char* n : {"x", "w", "y"}) {
    const mem_buffer_value& v = scratch.get_lmem_buffer().at({0, T(n), 0});
    EXPECT_EQ(std::vector<int>({v.end_ts, v.local_mem_offset, v.local_mem_size}),
              std::vector<int>({0, k++ * bank, 1}))
        << n;
    // Unlike the local offsets, the L2 offset is the same for the three tensors.
    EXPECT_EQ(scratch.get_l2mem_buffer().at({0, T(n), 0}).local_mem_offset, 0xA2000) << n;
  }
  EXPECT_TRUE(scratch.get_use_double_buffer_flag(T("w")));
  EXPECT_TRUE(scratch.get_st_by_localconcatway_flag(T("y")));
  EXPECT_EQ(scratch.get_layer_for_concat(), std::vector<int>{77});
}

TEST_F(CycleModel, SplitFlagsFollowTheSlices) {
  layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 8, 8}}, W("w")}, {{"y", {1, 4, 8, 8}}});
  bool d = false, h = false, w = false;
  // The slice covers the full 8 by 8 of x, so no flag may be raised.
  set_slice_info(E("x"), 0, 1, 0, 1, 0, 8, 0, 8);
  data_split_judge(E("x"), d, h, w, GROUP_NORMAL);
  EXPECT_FALSE(d || h || w);
  // A 1 by 1 slice of the 3 by 3 coefficient would look split in h and w if sizes alone were
  // compared, so this shows that the tensor's type is looked at too.
  set_slice_info(E("w"), 0, 1, 0, 1, 0, 1, 0, 1);  // never split: ignored
  data_split_judge(E("w"), d, h, w, GROUP_NORMAL);
  EXPECT_FALSE(d || h || w);
  // Four of eight rows with the full width: h is raised and w stays down. Judging the unsplit x
  // afterwards must leave h as it is, so one set of flags can gather the answer over several
  // tensors.
  set_slice_info(E("y"), 0, 1, 0, 1, 0, 4, 0, 8);
  data_split_judge(E("y"), d, h, w, GROUP_NORMAL);
  data_split_judge(E("x"), d, h, w, GROUP_NORMAL);  // flags are never cleared
  EXPECT_EQ(std::vector<bool>({d, h, w}), std::vector<bool>({false, true, false}));
}

// ---------------------------------------------------------------- on the stub

TEST_F(CycleModel, EstimatorsReadTheCountingNode) {
  // The layer charges 70 with a DMA side of 30, so the last argument chooses between 70 and 70 -
  // 30 = 40. Only x has a move charge, which is why storing y costs 0.
  QY_IN_CHILD(true, {
    bind_counting_stub();
    GraphNode* l = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("y")}, 70, 30);
    cycles("x", 45);
    Context ctx;
    NetTimeStep table;
    EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false), 70);
    EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, true), 40);
    // A count leaves the moved tensor where it is: an address it holds
    // (none, or one given before) stays.
    for (const uint64_t at : {uint64_t{0}, TPUInfo::current().get_gmem_start() + 0x4000}) {
      // Run once with no address and once with one set beforehand, so that a count that resets the
      // address to 0 is told apart from one that restores it.
      E("x")->param.global_mem.address = at;
      EXPECT_EQ(get_gdma_cycle_count(g, &ctx, &table, {T("x"), TIMESTEP_LOAD}, GROUP_NORMAL), 45);
      EXPECT_EQ(E("x")->get_param().global_mem.address, at);
    }
    EXPECT_EQ(get_gdma_cycle_count(g, &ctx, &table, {T("y"), TIMESTEP_STORE}, GROUP_NORMAL), 0);
  });
}

// Cost of a group by the group cost model, written again in Python.
const char* kCostModel = R"PY(
def lc(l): return max(bdc.get(l, 0), gdma_side.get(l, 0))
def xc(l): return lc(l) - (bdc.get(l, 0) - gdma_side.get(l, 0)) if l in dbuf else 0
def cost(P):
    A = B = C = 0
    held = set()
    for st in steps:
        lo = 0
        for j in range(S):
            lo = max(0, j - (P - 1))
            bd = sum(lc(l) for l, s in st['layers'] if lo <= s <= j)
            x = sum(xc(l) for l, s in st['layers'] if lo <= s <= j)
            dma = 0
            for t, k, s, h in st['moves']:
                if lo <= s <= j:
                    if t not in held: dma += move.get(t, 0)
                    if h: held.add(t)
            A += max(bd, dma + x)
        def part(k0):
            bd = sum(lc(l) for l, s in st['layers'] if k0 <= s < S)
            x = sum(xc(l) for l, s in st['layers'] if k0 <= s < S)
            dma = sum(move.get(t, 0) for t, k, s, h in st['moves'] if k0 <= s < S and not h)
            return max(bd, dma + x)
        if P > S: B += part(0)
        for k0 in range(lo + 1, S): C += part(k0)
    return min(A + C + max(0, P - S) * B, 2**31 - 1)
with open('costs.txt', 'w') as f:
    f.write(' '.join(str(cost(P)) for P in Ps))
)PY";

// The model slides a window of up to S stages over P sections: A sums the windows while the
// pipeline fills, B the full window repeated P - S times, C those while it drains. With S = 3 and
// P = 4 the stages are {0}, {0,1}, {0,1,2}, once more {0,1,2}, then {1,2} and {2}: 4 + 3 - 1 = 6
// windows. A held tensor is charged at its first move and not again. A step costs the larger of
// its layer side and its DMA side.
TEST_F(CycleModel, GroupCostAgreesWithThePythonModel) {
  QY_REQUIRE_NUMPY();
  for (bool pipeline : {false, true}) {
    // The framework has already run SetUp before the body, so each pass first takes that graph
    // down and starts on a new one; the framework's own TearDown then closes the last.
    TearDown();
    SetUp();
    // The pipeline flag, the step method and the bound backend are process-wide, so they are set
    // in the child. The double buffer on w2 moves l2's DMA share to the DMA side: max(300, 250) -
    // (300 - 250) = 250 is added to the moves of its step. All charges plus that 250 come to 1500,
    // so 2^20 sections stay below INT_MAX, while 2^30 sections times at least 450 layer cycles
    // must clamp.
    QY_IN_CHILD(true, {
      bind_counting_stub();
      use_software_pipeline = pipeline;
      timestep_method = 0;
      GraphNode* l1 = L(conv(3, 1, 1), {N("x"), W("w1")}, {N("a")}, 100, 20);
      GraphNode* l2 = L(conv(3, 1, 1), {N("a"), W("w2")}, {N("b")}, 300, 250);
      GraphNode* l3 = L(layer_param(QYNET_ACTIVE), {N("b")}, {N("c")}, 50);
      cycles("x", 80);
      cycles("w1", 40);
      cycles("w2", 560);
      cycles("c", 120);
      Context ctx;
      NetTimeStep t;
      const LgInfo grp = group_of({l1, l2, l3});
      ASSERT_EQ(time_step_assignment(g, grp, &t, &ctx, shape_secs(), subnet), 0);
      t.set_use_double_buffer_flag(T("w2"), l2->get_id());
      ASSERT_EQ(t.get_swpipl_stage_num(), pipeline ? 3 : 1);
      // 2^30 sections overflow 32 bits: the cost is clamped to INT_MAX.
      const std::vector<int> Ps = {1, 2, 3, 4, 6, 1 << 20, 1 << 30};
      std::ostringstream script;
      script << table_literal(t) << charges_literal() << "S = " << t.get_swpipl_stage_num()
             << "\ndbuf = {" << l2->get_id() << "}\nPs = [";
      for (int p : Ps) script << p << ", ";
      script << "]\n" << kCostModel;
      const std::string dir = make_temp_dir();
      ASSERT_EQ(run_python(dir, script.str()), 0);
      std::ifstream f(dir + "/costs.txt");
      for (int p : Ps) {
        // If the script wrote too few numbers, this stays -1 or is set to 0 by the failed read,
        // and the check for a positive value below reports it.
        int expected = -1;
        f >> expected;
        shape_secs secs;
        // The table was assigned once, with default sections; here just the section count changes,
        // so differences between the costs come from the cost formula alone.
        secs.nsecs = p;
        EXPECT_EQ(get_group_cycle_cost_by_model(g, &t, grp, secs, &ctx), expected)
            << "P " << p << (pipeline ? " pipelined" : "");
        // Guards against a 32-bit wrap as well, since an overflowed cost could turn up negative.
        EXPECT_GT(expected, 0);
      }
    });
  }
}

// The table of kept counts against a map: keys filed by index (small ids
// and kinds, both ends of their ranges) and by hash (negative numbers, ids
// and kinds past the index) never mix, and an entry stays where it was made.
TEST(KeptCountsTable, AnswersAsAMapForKeysInAndOutsideTheIndex) {
  // Nine ids, six kinds and six kinds again give 324 possible three-part keys; with a bool as last
  // part there are 108. The ids step across kDenseIds and include -kDenseIds, so that an index
  // computed without a range check would hit another key's slot.
  const int ids[] = {0, 1, 2, kDenseIds - 1, kDenseIds, kDenseIds + 1, -1, -kDenseIds, 1 << 30};
  const int kinds[] = {0, 1, kDenseKinds - 1, kDenseKinds, -1, 1000};
  using Key3 = std::tuple<int, int, int>;
  using KeyB = std::tuple<int, int, bool>;
  KeptCountsTable<Key3, int> table3;
  KeptCountsTable<KeyB, int> tableb;
  std::map<Key3, int> ref3;
  std::map<KeyB, int> refb;
  // Remembers the address of each slot at its creation. Callers may hold a reference across later
  // insertions, so the table must not move its entries when it grows.
  std::map<Key3, int*> where3;
  std::mt19937 rng(11);
  // The array is taken by reference and keeps its type, so sizeof yields the element count; passed
  // by value it would decay to a pointer.
  auto pick = [&](const auto& from) { return from[rng() % (sizeof(from) / sizeof(from[0]))]; };
  for (int round = 0; round < 3000; ++round) {
    const Key3 k3(pick(ids), pick(kinds), pick(kinds));
    const KeyB kb(pick(ids), pick(kinds), rng() % 2 == 0);
    // Values run from 1 to 1000 and are never 0, so a stored value cannot be mistaken for a newly
    // made slot.
    const int v = static_cast<int>(rng() % 1000) + 1;
    if (rng() % 2 == 0) {
      // operator[] makes the entry if it is absent, so the new and the old key are told apart by
      // the reference map before anything is written.
      int& slot = table3[k3];
      if (where3.count(k3) != 0) {
        ASSERT_EQ(&slot, where3[k3]);
      } else {
        EXPECT_EQ(slot, 0);  // made value-initialised
        where3[k3] = &slot;
      }
      slot = v;
      ref3[k3] = v;
      tableb[kb] = v;
      refb[kb] = v;
    }
    // Half of the rounds only look up. find must return null for a key not yet written and must
    // not create it, or a later round would see an entry the reference map lacks.
    int* found3 = table3.find(k3);
    ASSERT_EQ(found3 != nullptr, ref3.count(k3) != 0);
    if (found3 != nullptr) EXPECT_EQ(*found3, ref3[k3]);
    int* foundb = tableb.find(kb);
    ASSERT_EQ(foundb != nullptr, refb.count(kb) != 0);
    if (foundb != nullptr) EXPECT_EQ(*foundb, refb[kb]);
  }
  // A last pass over all written keys finds a value that was overwritten through some other key
  // after its own last lookup.
  for (const auto& kv : ref3) {
    ASSERT_NE(table3.find(kv.first), nullptr);
    EXPECT_EQ(*table3.find(kv.first), kv.second);
  }
  for (const auto& kv : refb) {
    ASSERT_NE(tableb.find(kv.first), nullptr);
    EXPECT_EQ(*tableb.find(kv.first), kv.second);
  }
  // Makes sure the run was not trivial: about 1500 writes spread over 324 keys should reach nearly
  // all of them, so 200 leaves a wide margin.
  EXPECT_GT(ref3.size(), 200u);
}

// Kept counts: the stub's charge is raised after the first count, so a
// second count that ran again shows the new charge and a kept one the old.
// Anything the count reads that changes must make it run again.
TEST_F(CycleModel, KeptCountsStandOnlyWhileWhatTheCountReadsIsTheSame) {
  // Both halves follow one scheme: count, raise the stub's charge, apply one change, count again.
  // For layers the second answer is 70 if kept and 90 if run again; for moves it is 45 or 55. The
  // memo of the first half is released before the second, because counts live as long as the
  // outermost memo and would otherwise reach across rebuilt graphs.
  QY_IN_CHILD(true, {
    bind_counting_stub();
    struct LayerCase {
      const char* what;
      // Applies the one change under test; the int is the id of a tensor unrelated to the layer,
      // for table entries that concern something else.
      std::function<void(GraphNode*, NetTimeStep&, int)> change;
      bool kept;
    };
    const LayerCase layer_cases[] = {
        {"nothing", [](GraphNode*, NetTimeStep&, int) {}, true},
        {"output n slice",
         [](GraphNode* l, NetTimeStep&, int) { l->get_output_tensors()[0]->param.n_slice = 1; },
         false},
        {"input h slice",
         [](GraphNode* l, NetTimeStep&, int) { l->get_input_tensors()[0]->param.h_slice = 4; },
         false},
        {"weight store mode",
         [](GraphNode* l, NetTimeStep&, int) {
           l->get_input_tensors()[1]->param.global_store_mode = 1;
         },
         false},
        {"input global address",
         [](GraphNode* l, NetTimeStep&, int) {
           l->get_input_tensors()[0]->param.global_mem.address += 64;
         },
         false},
        {"layer record", [](GraphNode* l, NetTimeStep&, int) { l->param.if_relu = 1; }, false},
        // The kept state is a prefix of the new one.
        {"one output more",
         [](GraphNode* l, NetTimeStep&, int) { l->outs.push_back(l->get_output_tensors()[0]); },
         false},
        {"double-buffer entry",
         [](GraphNode* l, NetTimeStep& t, int) {
           // Changes the step table and leaves the graph alone, so a memo that compared just layer
           // and tensor records would wrongly answer 70.
           t.set_use_double_buffer_flag(l->get_input_tensors()[1]->get_id(), l->get_id());
         },
         false},
        {"local-concat entry of another tensor",
         [](GraphNode*, NetTimeStep& t, int other) { t.set_st_by_localconcatway_flag(other, 999); },
         false},
        {"concat-layer list",
         [](GraphNode* l, NetTimeStep& t, int) { t.add_layer_for_concat(l->get_id()); }, false},
    };
    Context ctx;
    const int other = tensor(N("unrelated"))->get_id();
    std::unique_ptr<CycleCountMemo> memo(new CycleCountMemo());
    for (size_t i = 0; i < sizeof(layer_cases) / sizeof(layer_cases[0]); ++i) {
      const LayerCase& c = layer_cases[i];
      // The suffix gives each case its own layer and tensors in the shared graph, so a count kept
      // for an earlier case cannot answer for this one.
      const std::string k = std::to_string(i);
      GraphNode* l = L(conv(3, 1, 1), {N("x" + k), W("w" + k)}, {N("y" + k)}, 70, 30);
      NetTimeStep table;
      EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false), 70) << c.what;
      // The charge sits in the stub and is not among the things the memo compares. Raising it
      // therefore does not cause a new count; it only makes one visible.
      world().bdc_cycles[l->get_id()] = 90;
      c.change(l, table, other);
      EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false), c.kept ? 70 : 90)
          << c.what;
      // The remaining checks need a count that is still kept at 70, which holds for the unchanged
      // case alone.
      if (!c.kept) continue;
      // Another question about the same layer is counted on its own.
      EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, true), 90 - 30);
      // The group type is part of the question: this gives the fresh 90 although the same layer is
      // kept at 70 for GROUP_NORMAL.
      EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_3D, false), 90);
    }

    memo.reset();

    struct MoveCase {
      const char* what;
      std::function<void(CycleModel&, NetTimeStep&)> change;
      // Kind of move asked for in the second count; the first is a load in each case.
      ld_st_type second_kind;
      bool kept;
    };
    const MoveCase move_cases[] = {
        {"nothing", [](CycleModel&, NetTimeStep&) {}, TIMESTEP_LOAD, true},
        // The count gives every moved tensor the same global address first.
        {"address moved by someone else",
         [](CycleModel& f, NetTimeStep&) { f.E("a")->param.global_mem.address = 0; }, TIMESTEP_LOAD,
         true},
        {"tensor h slice", [](CycleModel& f, NetTimeStep&) { f.E("a")->param.h_slice = 2; },
         TIMESTEP_LOAD, false},
        {"consumer record",
         [](CycleModel& f, NetTimeStep&) { f.producer_of("b")->param.if_relu = 1; }, TIMESTEP_LOAD,
         false},
        // The state without the consumer is a prefix of the kept one.
        {"consumer gone", [](CycleModel& f, NetTimeStep&) { f.E("a")->outs.clear(); },
         TIMESTEP_LOAD, false},
        {"producer record",
         [](CycleModel& f, NetTimeStep&) { f.producer_of("a")->param.if_relu = 1; }, TIMESTEP_LOAD,
         false},
        {"other kind of move", [](CycleModel&, NetTimeStep&) {}, TIMESTEP_STORE, false},
        {"double-buffer entry",
         [](CycleModel& f, NetTimeStep& t) { t.set_use_double_buffer_flag(f.T("a"), 1); },
         TIMESTEP_LOAD, false},
    };
    for (const MoveCase& c : move_cases) {
      // A new graph for each case, since the changes here damage it, for example by clearing the
      // consumers of a. The stub is bound again after the rebuild.
      TearDown();
      SetUp();
      bind_counting_stub();
      CycleCountMemo kept;  // one graph per memo, as in the search
      // The two layers put a between a producer and a consumer, so that a change to either
      // neighbour's record can be tried on the same move.
      L(layer_param(QYNET_ACTIVE), {N("in")}, {N("a")}, 10);
      L(layer_param(QYNET_ACTIVE), {N("a")}, {N("b")}, 10);
      cycles("a", 45);
      NetTimeStep table;
      EXPECT_EQ(get_gdma_cycle_count(g, &ctx, &table, {T("a"), TIMESTEP_LOAD}, GROUP_NORMAL), 45)
          << c.what;
      cycles("a", 55);
      c.change(*this, table);
      // The charge is held per tensor, so a store asked for in the second count also finds 55 if
      // it runs; 45 would mean the load's answer was given for a store.
      EXPECT_EQ(get_gdma_cycle_count(g, &ctx, &table, {T("a"), c.second_kind}, GROUP_NORMAL),
                c.kept ? 45 : 55)
          << c.what;
      // Whether the answer was kept or counted, the address used during a count must not remain in
      // the graph.
      EXPECT_EQ(E("a")->get_param().global_mem.address, 0u) << c.what;
    }
  });
}

// Calls made again look at what they read as the first calls did: a change
// between two repeats, or after one, makes the count run again.
TEST_F(CycleModel, RepeatedCallsCountAgainWhatChanged) {
  // The log records the two calls made while it lives, and both are doubled so that a repeat meets
  // the same question twice. Each later stage changes an input, repeats, then raises the charges
  // once more: answers of 90 and 55 while the stub says 100 and 65 show that the repeat itself
  // counted and kept the result. The slice of y concerns both calls, as y is the layer's output
  // and the moved tensor. The table entry at the end does the same for 100 and 65 against 110 and
  // 75.
  QY_IN_CHILD(true, {
    bind_counting_stub();
    GraphNode* l = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("y")}, 70);
    L(layer_param(QYNET_ACTIVE), {N("y")}, {N("z")}, 10);
    cycles("y", 45);
    Context ctx;
    NetTimeStep table;
    CycleCountMemo kept;
    std::vector<CycleCountCall> calls;
    {
      CycleCountLog log(&calls);
      EXPECT_EQ(get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false), 70);
      EXPECT_EQ(get_gdma_cycle_count(g, &ctx, &table, {T("y"), TIMESTEP_STORE}, GROUP_NORMAL), 45);
    }
    ASSERT_EQ(calls.size(), 2u);
    calls.push_back(calls[0]);  // the same question twice in one repeat
    calls.push_back(calls[1]);
    auto layer_count = [&] { return get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false); };
    auto move_count = [&] {
      // Has to be the same question as the logged one, kind and group type included, or it would
      // be counted separately.
      return get_gdma_cycle_count(g, &ctx, &table, {T("y"), TIMESTEP_STORE}, GROUP_NORMAL);
    };

    repeat_cycle_counts(calls, &ctx, &table);  // all found the same
    // Changed after a repeat: the next count outside one runs again.
    world().bdc_cycles[l->get_id()] = 80;
    l->param.if_relu = 1;
    EXPECT_EQ(layer_count(), 80);

    // Changed between two repeats: the second repeat counts again, and keeps
    // what it counted (a later count finds it).
    repeat_cycle_counts(calls, &ctx, &table);
    world().bdc_cycles[l->get_id()] = 90;
    world().move_cycles[T("y")] = 55;
    l->param.if_relu = 0;
    E("y")->param.h_slice = 2;
    repeat_cycle_counts(calls, &ctx, &table);
    world().bdc_cycles[l->get_id()] = 100;
    world().move_cycles[T("y")] = 65;
    EXPECT_EQ(layer_count(), 90);
    EXPECT_EQ(move_count(), 55);

    // A table entry changed between two repeats.
    repeat_cycle_counts(calls, &ctx, &table);
    table.set_use_double_buffer_flag(T("y"), 1);
    repeat_cycle_counts(calls, &ctx, &table);
    world().bdc_cycles[l->get_id()] = 110;
    world().move_cycles[T("y")] = 75;
    EXPECT_EQ(layer_count(), 100);
    EXPECT_EQ(move_count(), 65);
  });
}

// The fixed-size comparison of the kept counts against memcmp: equal blocks,
// and one bit changed at every place, for sizes around the blocks of 16.
template <size_t N>
void expect_equal_bytes_as_memcmp() {
  std::mt19937 rng(N);
  // One byte more than N, so that both compared ranges can start at index 1 and still hold N
  // bytes.
  std::vector<unsigned char> a(N + 1), b;
  for (auto& c : a) c = static_cast<unsigned char>(rng());
  b = a;
  // Unaligned starts: one byte into each buffer.
  EXPECT_TRUE(equal_bytes<N>(a.data() + 1, b.data() + 1)) << N;
  for (size_t i = 1; i <= N; ++i) {
    // The lowest and the highest bit of a byte, so a comparison that masks off either end of the
    // byte is caught.
    for (int bit : {0, 7}) {
      b[i] ^= static_cast<unsigned char>(1u << bit);
      EXPECT_EQ(equal_bytes<N>(a.data() + 1, b.data() + 1),
                std::memcmp(a.data() + 1, b.data() + 1, N) == 0)
          << N << " byte " << i - 1 << " bit " << bit;
      // Puts the byte back, so that there is exactly one difference at each check and a later byte
      // cannot pass because of an earlier one.
      b[i] = a[i];
    }
  }
  // A difference just past the block is not seen.
  b[0] ^= 1;
  // Index 0 lies just before the compared range, so a comparison that begins too early would see
  // the changed byte and fail here.
  EXPECT_TRUE(equal_bytes<N>(a.data() + 1, b.data() + 1)) << N;
}

// The sizes cover blocks of 16 with and without a rest: 15, 16 and 17 sit around one block, 31 is
// 16 + 15, 72 is 4*16 + 8, and 112 and 288 are whole multiples. Sizes below 16 have no full block
// to rely on.
TEST(EqualBytes, AnswersAsMemcmp) {
  expect_equal_bytes_as_memcmp<1>();
  expect_equal_bytes_as_memcmp<2>();
  expect_equal_bytes_as_memcmp<3>();
  expect_equal_bytes_as_memcmp<4>();
  expect_equal_bytes_as_memcmp<7>();
  expect_equal_bytes_as_memcmp<8>();
  expect_equal_bytes_as_memcmp<15>();
  expect_equal_bytes_as_memcmp<16>();
  expect_equal_bytes_as_memcmp<17>();
  expect_equal_bytes_as_memcmp<31>();
  expect_equal_bytes_as_memcmp<72>();
  expect_equal_bytes_as_memcmp<112>();
  expect_equal_bytes_as_memcmp<288>();
}

TEST_F(CycleModel, CountsAreKeptOnlyWhileTheOutermostMemoLives) {
  // Without a memo the count follows the charge from 70 to 80. Inside the outer memo 80 is kept
  // while the charge rises to 90, even after a nested memo has ended. Once the outer one is gone,
  // the next count runs and gives 90.
  QY_IN_CHILD(true, {
    bind_counting_stub();
    GraphNode* l = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("y")}, 70);
    Context ctx;
    NetTimeStep table;
    auto count = [&] { return get_layer_cycle_count(l, &ctx, &table, GROUP_NORMAL, false); };
    EXPECT_EQ(count(), 70);
    world().bdc_cycles[l->get_id()] = 80;
    EXPECT_EQ(count(), 80);  // no memo: every count runs
    {
      CycleCountMemo outer;
      EXPECT_EQ(count(), 80);
      { CycleCountMemo inner; }
      world().bdc_cycles[l->get_id()] = 90;
      EXPECT_EQ(count(), 80);  // the inner one ending keeps the outer's counts
    }
    EXPECT_EQ(count(), 90);
  });
}

TEST_F(CycleModel, OneLayerGroupCostsItsGlobalRun) {
  // The layer's charges of 70 and 30 would show up if a group of one were costed like a larger
  // one, so the 0 tells that the other path was taken. The address 1234 is set beforehand to see
  // that this path puts back what it borrows.
  QY_IN_CHILD(true, {
    bind_counting_stub();
    GraphNode* l = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("y")}, 70, 30);
    Context ctx;
    ctx.setup();
    NetTimeStep t;
    t.add_tpu0_ts_field({l->get_id()});
    E("x")->param.global_mem.address = 1234;
    const int c = get_group_cycle_cost_by_model(g, &t, group_of({l}), shape_secs(), &ctx);
    // The stub's global generator charges nothing; the addresses come back.
    EXPECT_EQ(c, 0);
    EXPECT_EQ(E("x")->get_param().global_mem.address, 1234u);
  });
}

// The time-step rebalancing, written again in Python: without pipelining a
// load may go back to step 0 and a store or concat move on to the last step.
const char* kRebalanceModel = R"PY(
N = len(steps)
LOAD, STORE, MOVE, L2 = 0, 1, 2, 3
def lcyc(l): return bdc.get(l, 0) - gdma_side.get(l, 0)
def size(t):
    n = 1
    for d in shape[t]: n *= d
    return n * 4
def is_load(k): return k in (LOAD, L2)
def conflict(t, s): return t in steps[s]['touch']
def range_end(t, k, s): return 0 if is_load(k) else N - 1
def slacks(move_mode):
    sl, lists = [], []
    for st in steps:
        v = sum(lcyc(l) for l, _ in st['layers'])
        for t, k, _, _ in st['moves']:
            if k != MOVE or move_mode: v -= move.get(t, 0)
        lists.append([(t, k) for t, k, _, _ in st['moves'] if k != MOVE] +
                     [(t, k) for t, k, _, _ in st['moves'] if k == MOVE])
        sl.append(v)
    return sl, lists
def best(lists, sl, s, move_mode):
    b, bs, bt, bi = -1, 0, None, None
    for i, (t, k) in enumerate(lists[s]):
        if (k == MOVE) != move_mode: continue
        c = move.get(t, 0)
        gain = min(0, sl[s] + c) - sl[s]
        end = range_end(t, k, s)
        if k == MOVE: cands = range(0, end + 1)
        elif is_load(k): cands = range(s - 1, end - 1, -1)
        else: cands = range(s + 1, end + 1)
        for cs in cands:
            if k == STORE and conflict(t, cs): continue
            if not sl[cs] > 0: continue
            score = gain + min(0, sl[cs] - c)
            if score > bs: b, bs, bt, bi = cs, score, t, i
            elif score == bs and b != -1 and size(t) * (abs(cs - s) + 1) < size(bt) * (abs(b - s) + 1):
                b, bt, bi = cs, t, i
    return b, bi
sl, lists = slacks(False)
for s in range(N):
    while sl[s] < 0:
        t, i = best(lists, sl, s, False)
        if t == -1: break
        T = lists[s][i]
        k = T[1]
        d = -1 if is_load(k) else 1
        cur, nxt = s, s + d
        go = nxt >= t if d < 0 else nxt <= t
        while go:
            lists[nxt].append(T); sl[nxt] -= move.get(T[0], 0)
            lists[cur].remove(T); sl[cur] += move.get(T[0], 0)
            if nxt == t: break
            if k == STORE and conflict(T[0], nxt):
                pass
            else:
                win, ws = None, 0
                for cand in lists[nxt]:
                    if cand[1] != k: continue
                    e = range_end(cand[0], k, nxt)
                    if d < 0 and not e <= t: continue
                    if d > 0 and not (e >= t and not conflict(cand[0], t)): continue
                    c = move.get(cand[0], 0)
                    score = (min(0, sl[nxt] + c) - min(0, sl[nxt])) + min(0, sl[t] - c)
                    if score <= 0: continue
                    if win is None or score > ws or (score == ws and size(cand[0]) < size(win[0])):
                        win, ws = cand, score
                if win is None: break
                T = win
            cur, nxt = nxt, nxt + d
            go = nxt >= t if d < 0 else nxt <= t
for i, st in enumerate(steps): st['moves'] = [(t, k, 0, False) for t, k in lists[i]]
sl, lists = slacks(True)
for s in range(N):
    while sl[s] < 0:
        t, i = best(lists, sl, s, True)
        if t == -1: break
        T = lists[s].pop(i)
        lists[t].append(T)
        sl[t] -= move.get(T[0], 0); sl[s] += move.get(T[0], 0)
with open('rows.txt', 'w') as f:
    for l in lists: f.write(''.join('%d:%d ' % m for m in l) + '\n')
)PY";

// A step's slack is its layer cycles less its move cycles, and a step below zero gives moves away
// to steps above zero. At slack -150, a load of 200 sent to a step with 120 gains 150 and costs 80
// there, score 70; the best score wins, and ties go to the smaller size times distance. Loads and
// stores hop step by step, and another move of that kind may take over on the way. Concat moves
// follow in a second pass, which also counts their cycles in the slack.
TEST_F(CycleModel, RebalancingAgreesWithThePythonModel) {
  QY_REQUIRE_NUMPY();
  struct Case {
    const char* what;
    // L5, the concat, charges 0. L2 has a DMA side of 50, so its step is credited with 50 less
    // than the number given here, for example 200 - 50 = 150 in the first case.
    std::vector<int> layer_bdc;  // L1 .. L4
    // The order counts: the last check of the test reads z's charge as entry 6 of this list.
    std::vector<std::pair<const char*, int>> moves;
    // Compared on the moves of each step as a set, because a changed order within a step is not a
    // move to another step.
    bool changes;  // the rebalancing moves something
  };
  // The cases differ in charges alone. In the last one a layer gives at most 10 cycles and a move
  // costs 100, so a step with even one load or store is already below zero and cannot take
  // another.
  const Case cases[] = {
      {"a load chain through a balanced step and a concat move",
       {1000, 200, 100, 20},
       {{"x", 300},
        {"w1", 200},
        {"w2", 100},
        {"w3", 200},
        {"w4", 400},
        {"b", 300},
        {"z", 250},
        {"d", 100}},
       true},
      {"ties between targets and between loads",
       {900, 900, 50, 50},
       {{"x", 100},
        {"w1", 100},
        {"w2", 300},
        {"w3", 300},
        {"w4", 300},
        {"b", 200},
        {"z", 200},
        {"d", 300}},
       true},
      {"nothing to spare",
       {10, 10, 10, 10},
       {{"x", 100},
        {"w1", 100},
        {"w2", 100},
        {"w3", 100},
        {"w4", 100},
        {"b", 100},
        {"z", 100},
        {"d", 100}},
       false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // Four convolutions in a row feed a concat that joins the 4 channels of d with the 2 of z. The
    // extra reader of b stays out of the group, which is what makes b need a store. Slicing comes
    // first, as both assignments work on its result; the layer-nearest table is then the Python
    // model's input, and the memory-aware table must match its output.
    QY_IN_CHILD(true, {
      bind_counting_stub();
      use_software_pipeline = false;
      layer_param cat(QYNET_CONCAT);
      cat.layer_param_u.concat_param.concat_axis = 1;
      GraphNode* l1 = L(conv(3, 1, 1), {N("x"), W("w1")}, {N("a")}, c.layer_bdc[0]);
      GraphNode* l2 = L(conv(3, 1, 1), {N("a"), W("w2")}, {N("b")}, c.layer_bdc[1], 50);
      GraphNode* l3 = L(conv(3, 1, 1), {N("b"), W("w3")}, {{"c", {1, 4, 8, 8}}}, c.layer_bdc[2]);
      GraphNode* l4 =
          L(conv(3, 1, 1), {N("c"), {"w4", {4, 4, 5, 5}, QYNET_COEFF}}, {N("d")}, c.layer_bdc[3]);
      GraphNode* l5 = L(cat, {N("d"), {"z", {1, 2, 8, 8}}}, {{"e", {1, 6, 8, 8}}}, 0);
      L(layer_param(QYNET_ACTIVE), {N("b")}, {N("q")}, 0);  // b leaves the group
      for (const auto& m : c.moves) cycles(m.first, m.second);
      const LgInfo grp = group_of({l1, l2, l3, l4, l5});
      Context ctx;
      ASSERT_EQ(stripe_mine_max_slice(g, grp, shape_secs()), 0);
      NetTimeStep before;
      layer_nearest_time_step_assignment(g, grp, &before, subnet);
      NetTimeStep after;
      memory_aware_time_step_assignment(g, grp, &after, subnet, &ctx);
      const std::string dir = make_temp_dir();
      ASSERT_EQ(run_python(dir, table_literal(before) + charges_literal() + kRebalanceModel), 0);
      std::ifstream f(dir + "/rows.txt");
      const std::string expected((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
      EXPECT_EQ(rows(after), expected) << c.what << "\nlayer-nearest:\n" << rows(before);
      // The write-back puts concat moves last: compare the steps' sets.
      auto sets = [](NetTimeStep& t) {
        // One set of moves per step, which makes the comparison blind to order inside a step but
        // not to the step itself.
        std::vector<std::set<std::pair<int, ld_st_type>>> out;
        for (int s = 0; s < t.get_timestep_num(); ++s)
          out.emplace_back(t.get_tensors(s).begin(), t.get_tensors(s).end());
        return out;
      };
      EXPECT_EQ(sets(after) != sets(before), c.changes) << c.what;
      // The layers stay where they were; the cycle records hold the charges.
      EXPECT_EQ(after.get_timestep_num(), before.get_timestep_num());
      for (int s = 0; s < before.get_timestep_num(); ++s)
        EXPECT_EQ(after.get_layers(s), before.get_layers(s));
      EXPECT_EQ(after.get_layer_cycle().at(l2->get_id()), c.layer_bdc[1] - 50);
      EXPECT_EQ(after.get_gdma_cycle().at(T("z")), c.moves[6].second);
    });
  }
}

// a leaves the group and is read again by L4: its store, after L2's and
// L3's steps by bank-conflict avoidance, travels through L4's step to L5's.
TEST_F(CycleModel, StoreTravelsThroughAStepThatReadsItsTensor) {
  // L3's step has 10 - 400 = -390 with the store of a in it. L4's step has 10 to spare but reads
  // a, so the store may pass through it and not end there. L5's step has 900: taking the store
  // gains the full 390, loses nothing and leaves 900 - 400 = 500.
  QY_REQUIRE_NUMPY();
  QY_IN_CHILD(true, {
    bind_counting_stub();
    use_software_pipeline = false;
    GraphNode* l1 = L(conv(3, 1, 1), {N("x"), W("w1")}, {N("a")}, 500);
    GraphNode* l2 = L(layer_param(QYNET_ACTIVE), {N("a")}, {N("b")}, 500);
    GraphNode* l3 = L(layer_param(QYNET_ACTIVE), {N("b")}, {N("c")}, 10);
    GraphNode* l4 = L(layer_param(QYNET_ACTIVE), {N("c"), N("a")}, {N("d")}, 10);
    GraphNode* l5 = L(layer_param(QYNET_ACTIVE), {N("d")}, {N("e")}, 900);
    L(layer_param(QYNET_ACTIVE), {N("a")}, {N("q")}, 0);
    for (const char* n : {"x", "w1", "e"}) cycles(n, 100);
    cycles("a", 400);
    const LgInfo grp = group_of({l1, l2, l3, l4, l5});
    Context ctx;
    ASSERT_EQ(stripe_mine_max_slice(g, grp, shape_secs()), 0);
    NetTimeStep before;
    layer_nearest_time_step_assignment(g, grp, &before, subnet);
    NetTimeStep after;
    memory_aware_time_step_assignment(g, grp, &after, subnet, &ctx);
    const std::string dir = make_temp_dir();
    ASSERT_EQ(run_python(dir, table_literal(before) + charges_literal() + kRebalanceModel), 0);
    std::ifstream f(dir + "/rows.txt");
    const std::string expected((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(rows(after), expected) << "layer-nearest:\n" << rows(before);
    // By hand: the store of a sits after L3 and ends after L5.
    const std::string a = std::to_string(T("a")) + ":1 ";
    EXPECT_NE(rows(before).find("\n" + a + "\n"), std::string::npos) << rows(before);
    EXPECT_EQ(after.get_tensors(5),
              (std::vector<std::pair<int, ld_st_type>>{{T("a"), TIMESTEP_STORE}}));
  });
}

TEST_F(CycleModel, OneLayerGroupKeepsItsTableAndNoCycleRecords) {
  GraphNode* l1 = L(conv(3, 1, 1), {N("x"), W("w1")}, {N("a")}, 10);
  NetTimeStep t;
  // No stub is bound here and the context is null, so this call must return before it counts
  // cycles. The three steps are the load, the layer and the store, and both cycle records stay
  // empty.
  memory_aware_time_step_assignment(g, group_of({l1}), &t, subnet, nullptr);
  EXPECT_EQ(t.get_timestep_num(), 3);
  EXPECT_TRUE(t.get_layer_cycle().empty());
  EXPECT_TRUE(t.get_gdma_cycle().empty());
}

// Loads, including those to L2, step back by one, while stores and concat moves step forward by
// one. The last argument is the furthest step allowed and is itself still valid: from 3 a load
// reaches 2 with ok set, from 2 it gets 1 with ok cleared. The step is returned in either case, so
// a caller has to look at ok, which is written on each of these calls.
TEST_F(CycleModel, NextCandidateStep) {
  bool ok = false;
  EXPECT_EQ(get_to_ts(ok, 3, TIMESTEP_LOAD, 2), 2);
  EXPECT_TRUE(ok);
  EXPECT_EQ(get_to_ts(ok, 2, TIMESTEP_LD_G2L2, 2), 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(get_to_ts(ok, 3, TIMESTEP_STORE, 4), 4);
  EXPECT_TRUE(ok);
  EXPECT_EQ(get_to_ts(ok, 4, TIMESTEP_MOVE, 4), 5);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace qytest
