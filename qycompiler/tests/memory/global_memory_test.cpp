// Device memory of the neuron tensors between layer groups: lifetimes,
// memory groups, input sharing and output blobs against hand tables, a
// randomised check that live tensors never share a block, and the common
// scratch buffer of the global layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_pass_fixture.h"
#include "graph_test_layer.h"
#include "interface/qycompiler_if_internal.h"
#include "memory_manager_internal.h"
#include "optimizer/memory/qycompiler_gmem_alloc.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"

namespace qytest {
namespace {

using ::testing::ExitedWithCode;
using BufInfo = qycompiler_layer::intermedia_buf_info_st;

// One instance of this stub stands in for every layer type, so its answers depend on the layer or
// tensor id it is asked about and on the sets a test fills in. A tensor id absent from no_gmem
// gets global memory, and a layer id absent from scratch asks for no scratch buffer.
class GmemLayer : public TestLayer {
 public:
  std::set<int> share_types;       // outputs share the first input's memory
  std::set<int> no_gmem;           // tensor ids kept out of global memory
  std::map<int, BufInfo> scratch;  // by layer id
  // The same object serves all types, so the type has to be read from the graph node of the given
  // id.
  bool is_share_mem_layer(int id) override { return share_types.count(node(id)->get_type()) != 0; }
  bool need_alloc_global_memory(int tid) override { return no_gmem.count(tid) == 0; }
  void get_global_buffer_size(int id, BufInfo& info) override {
    auto it = scratch.find(id);
    // Assigning a default BufInfo for unlisted layers overwrites whatever the caller's struct
    // held, so one layer's request cannot carry over to the next.
    info = it != scratch.end() ? it->second : BufInfo();
  }
};

struct Lyr {
  layer_type type;
  std::vector<std::string> ins, outs;
};

struct Mv {
  std::string tensor;
  ld_st_type kind;
};

constexpr ld_st_type L = TIMESTEP_LOAD, S = TIMESTEP_STORE;
constexpr uint64_t kInputAddr = 0x7000000;  // a record the net input brings along

// Layer i runs alone in group i; moves[i] is the one step of its table.
struct Plan {
  // A brace list may stop early, and the members left off stay empty. A plan with only layers and
  // moves therefore has no net outputs, no kept tensors and default sizes throughout.
  std::vector<Lyr> layers = {};
  std::vector<std::vector<Mv>> moves = {};
  std::map<std::string, tensor_param> tensors = {};  // others: FP32 of 1x1x1x16
  std::vector<std::string> outputs = {}, kept = {}, disabled = {};
};

// At four bytes per element, f32(16) is 64 bytes and f32(64) is 256, which is how the byte counts
// in the tables below come about.
tensor_param f32(int elems) { return tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, elems}); }

class GlobalMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    use_chip("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    layer = std::make_shared<GmemLayer>();
    layer->graph = g;
    layer->share_types = {QYNET_RESHAPE};
    // The layer table is static and indexed by type, so each slot up to and including
    // LAYER_UNKNOWN gets the same stub. TearDown empties it again because the stub holds a pointer
    // into this test's graph.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer);
    ctx.m_output_blob_vec.resize(1);
    // The mode flag is global to the process. It is saved here and put back in TearDown, so a test
    // may flip it without affecting the next one.
    saved_compact = global_mem_compact_alloc;
  }
  void TearDown() override {
    // This frees the blocks recorded in ctx and the tables but leaves both vectors filled, so
    // TearDown must not run twice without the clearing that reset() does in between.
    for (const qycompiler_mem_info& m : ctx.m_device_mem_vec)
      DeviceMemoryContext::instance().free_device(&m);
    for (NetTimeStep* t : tables) delete t;
    global_mem_compact_alloc = saved_compact;
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // The name must exist in the graph, since the lookup result is dereferenced directly. The same
  // holds for mem().
  int id(const std::string& n) const { return g->get_tensor_by_name(n)->get_id(); }
  std::string name(int tid) const { return g->get_tensor_by_id(tid)->get_name(); }
  // The reference points into the graph's tensor, so it shows what the last allocation wrote and
  // dies with the net.
  const qycompiler_mem_info& mem(const std::string& n) const {
    return g->get_tensor_by_name(n)->param.global_mem;
  }

  // Builds the graph first and everything that refers to it afterwards, because moves, outputs and
  // kept tensors are given by name and id() can resolve a name only once its layer has been added.
  void build(const Plan& p) {
    // Producer and consumers of a tensor get their description from this one lookup, so they agree
    // on its shape.
    auto desc = [&](const std::string& n) {
      auto it = p.tensors.find(n);
      return it != p.tensors.end() ? it->second : f32(16);
    };
    for (const Lyr& l : p.layers) {
      Named in, out;
      for (auto& n : l.ins) in.emplace_back(n, desc(n));
      for (auto& n : l.outs) out.emplace_back(n, desc(n));
      layer_param param(l.type);
      // Each layer forms its own group, so a group number in the expected lives is also the
      // layer's position in the plan.
      groups.push_back({g->add_layer(param, in, out)->get_id()});
    }
    for (const auto& step : p.moves) {
      // An empty step still produces a table with an empty row, which keeps the number of tables
      // equal to the number of groups. The fixture owns these raw pointers.
      tables.push_back(new NetTimeStep());
      std::vector<std::pair<int, ld_st_type>> row;
      for (const Mv& m : step) row.emplace_back(id(m.tensor), m.kind);
      tables.back()->add_gdma0_ts_field(row);
    }
    // The net input has no producer to allocate for it, so it arrives with a record of 64 bytes.
    // Tests compare against this address to see that allocation leaves it in place.
    if (GraphEdge* in = g->get_tensor_by_name("in")) in->param.global_mem = {kInputAddr, 64, 0};
    for (auto& n : p.outputs) outputs[id(n)] = true;
    for (auto& n : p.kept) kept.insert(id(n));
    for (auto& n : p.disabled) net->disable_output(n.c_str());
  }

  void run() { run_with(tables); }
  // The kept set has to be handed over before allocation, as it affects the lifetimes. The
  // allocator stays in the fixture so that tests can query its buffers and groups afterwards.
  void run_with(const std::vector<NetTimeStep*>& some_tables) {
    alloc = std::make_unique<qycompiler_gmem_alloc>(net.get());
    alloc->set_not_reused_tensors(kept);
    alloc->alloc_all_global_memory(some_tables, groups, &ctx, outputs);
  }
  // A fresh graph and context for the next net of a test.
  void reset() {
    // After TearDown the vectors still hold freed blocks and deleted tables. Clearing them here
    // prevents a second release at the next TearDown, and SetUp then resizes the emptied blob
    // vector to one fresh entry.
    TearDown();
    groups.clear();
    tables.clear();
    outputs.clear();
    kept.clear();
    ctx.m_device_mem_vec.clear();
    ctx.m_device_mem_info_vec.clear();
    ctx.m_output_blob_vec.clear();
    SetUp();
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<GmemLayer> layer;
  Context ctx;
  bool saved_compact = true;
  std::vector<std::vector<int>> groups;
  std::vector<NetTimeStep*> tables;
  std::map<int, bool> outputs;
  std::set<int> kept;
  std::unique_ptr<qycompiler_gmem_alloc> alloc;
};

// ---------------------------------------------------------------------------
// Compact mode against hand tables.

using Life = std::tuple<int, int, uint64_t>;  // start group, end group, bytes

struct CompactCase {
  const char* name;
  Plan plan;
  // Only tensors that own a buffer are listed. Both ends are inclusive group numbers, and an end
  // equal to the number of groups marks a tensor that must survive the whole net: with seven
  // groups numbered 0 to 6, the output ends at 7.
  std::map<std::string, Life> lives;
  // Order matters in both levels, as whole vectors are compared. The first name of each group is
  // its leader, whose size becomes the size of the block.
  std::vector<std::vector<std::string>> mem_groups;
  std::vector<std::string> shared;
};

// The shape is the same as the default one, 64 bytes, so the far larger size expected for it in
// the table comes from the tensor kind alone.
const tensor_param kTensorArray = tp(QYNET_NEURON_ARRAY, DTYPE_FP32, {1, 1, 1, 16});

// The flag is only half of the link. The concatenation's layer id is not known until the graph
// exists, so the test body fills it in after build().
tensor_param concat_input(int elems) {
  tensor_param p = f32(elems);
  p.st_by_concatway_flag = 1;
  return p;
}

// Tensors named f0, f2 and so on are never moved and so have no life; their layers only put groups
// between the others. In the first case t1 lives in groups 1 to 3 and t2 in 4 to 6, so t2 fits
// into t1's 256-byte block. The output starts in group 6, where t2 is still being loaded, and so
// needs a block of its own.
const CompactCase kCompactCases[] = {
    {"disjoint_lives_share_the_larger_block",
     {{{QYNET_ACTIVE, {"in"}, {"f0"}},
       {QYNET_ACTIVE, {"in"}, {"t1"}},
       {QYNET_ACTIVE, {"in"}, {"f2"}},
       {QYNET_ACTIVE, {"t1"}, {"f3"}},
       {QYNET_ACTIVE, {"in"}, {"t2"}},
       {QYNET_ACTIVE, {"in"}, {"f5"}},
       {QYNET_ACTIVE, {"t2"}, {"out"}}},
      {{}, {{"t1", S}}, {}, {{"t1", L}}, {{"t2", S}}, {}, {{"t2", L}, {"out", S}}},
      {{"t1", f32(64)}, {"t2", f32(32)}},
      {"out"}},
     {{"t1", {1, 3, 256}}, {"t2", {4, 6, 128}}, {"out", {6, 7, 64}}},
     {{"t1", "t2"}, {"out"}},
     {}},
    // t1 and t2 both live in group 3; out fits first-fit behind t1.
    {"lives_touching_at_one_group_do_not_share",
     {{{QYNET_ACTIVE, {"in"}, {"f0"}},
       {QYNET_ACTIVE, {"in"}, {"t1"}},
       {QYNET_ACTIVE, {"in"}, {"f2"}},
       {QYNET_ACTIVE, {"t1"}, {"t2"}},
       {QYNET_ACTIVE, {"in"}, {"f4"}},
       {QYNET_ACTIVE, {"t2"}, {"out"}}},
      {{}, {{"t1", S}}, {}, {{"t1", L}, {"t2", S}}, {}, {{"t2", L}, {"out", S}}},
      {{"t1", f32(64)}, {"t2", f32(32)}},
      {"out"}},
     {{"t1", {1, 3, 256}}, {"t2", {3, 5, 128}}, {"out", {5, 6, 64}}},
     {{"t1", "out"}, {"t2"}},
     {}},
    // Loaded by nobody, t lives in groups 0 and 1, so u cannot take its block.
    {"disabled_output_lives_one_group_more",
     {{{QYNET_ACTIVE, {"in"}, {"t"}}, {QYNET_ACTIVE, {"in"}, {"u"}}, {QYNET_ACTIVE, {"u"}, {"v"}}},
      {{{"t", S}}, {{"u", S}}, {{"u", L}, {"v", S}}},
      {{"t", f32(64)}, {"u", f32(32)}},
      {"v"},
      {},
      {"t"}},
     {{"t", {0, 1, 256}}, {"u", {1, 2, 128}}, {"v", {2, 3, 64}}},
     {{"t", "v"}, {"u"}},
     {}},
    {"net_output_never_shares_with_later_tensors",
     {{{QYNET_ACTIVE, {"in"}, {"o1"}},
       {QYNET_ACTIVE, {"in"}, {"w"}},
       {QYNET_ACTIVE, {"w"}, {"x"}},
       {QYNET_ACTIVE, {"x"}, {"o2"}}},
      {{{"o1", S}}, {{"w", S}}, {{"w", L}, {"x", S}}, {{"x", L}, {"o2", S}}},
      {{"o1", f32(64)}},
      {"o1", "o2"}},
     {{"o1", {0, 4, 256}}, {"w", {1, 2, 64}}, {"x", {2, 3, 64}}, {"o2", {3, 4, 64}}},
     {{"o1"}, {"w", "o2"}, {"x"}},
     {}},
    // Without the keep, k (groups 0-1) would share a's block (groups 2-3).
    {"kept_tensor_lives_through_the_whole_net",
     {{{QYNET_ACTIVE, {"in"}, {"k"}},
       {QYNET_ACTIVE, {"k"}, {"f1"}},
       {QYNET_ACTIVE, {"in"}, {"a"}},
       {QYNET_ACTIVE, {"a"}, {"out"}}},
      {{{"k", S}}, {{"k", L}}, {{"a", S}}, {{"a", L}, {"out", S}}},
      {{"k", f32(32)}, {"a", f32(64)}},
      {"out"},
      {"k"}},
     {{"k", {0, 4, 128}}, {"a", {2, 3, 256}}, {"out", {3, 4, 64}}},
     {{"a"}, {"k"}, {"out"}},
     {}},
    // Outputs of sharing layers live in their owner's block: r and o2 are
    // views of a and m; ri is a view of the net input.
    {"sharing_layers_use_their_owners_block",
     {{{QYNET_ACTIVE, {"in"}, {"a"}},
       {QYNET_RESHAPE, {"a"}, {"r"}},
       {QYNET_ACTIVE, {"r"}, {"m"}},
       {QYNET_RESHAPE, {"m"}, {"o2"}},
       {QYNET_RESHAPE, {"in"}, {"ri"}}},
      {{{"a", S}}, {{"a", L}, {"r", S}}, {{"r", L}, {"m", S}}, {{"m", L}, {"o2", S}}, {{"ri", S}}},
      {},
      {"o2"}},
     {{"a", {0, 2, 64}}, {"m", {2, 5, 64}}},
     {{"a"}, {"m"}},
     {"r", "o2", "ri"}},
    // A concatenation's output that nobody loads has no buffer; its inputs
    // stay alive until the concatenation reads them.
    {"unloaded_concat_output_is_dropped",
     {{{QYNET_ACTIVE, {"in"}, {"x"}},
       {QYNET_ACTIVE, {"x"}, {"y"}},
       {QYNET_CONCAT, {"x", "y"}, {"c"}}},
      {{{"x", S}}, {{"x", L}, {"y", S}}, {{"x", L}, {"y", L}, {"c", S}}}},
     {{"x", {0, 2, 64}}, {"y", {1, 2, 64}}},
     {{"x"}, {"y"}},
     {}},
    // Inputs stored straight into the concatenation's output give that
    // output one buffer from the first such store on.
    {"stores_by_the_concat_way_fill_the_concat_output",
     {{{QYNET_ACTIVE, {"in"}, {"x"}},
       {QYNET_ACTIVE, {"in"}, {"y"}},
       {QYNET_CONCAT, {"x", "y"}, {"c"}},
       {QYNET_ACTIVE, {"c"}, {"out"}}},
      {{{"x", S}}, {{"y", S}}, {}, {{"c", L}, {"out", S}}},
      {{"x", concat_input(16)}, {"y", concat_input(16)}, {"c", f32(32)}},
      {"out"}},
     {{"c", {0, 3, 128}}, {"out", {3, 4, 64}}},
     {{"c"}, {"out"}},
     {}},
    {"tensor_arrays_get_the_array_size_until_the_last_group",
     {{{QYNET_ACTIVE, {"in"}, {"ta"}},
       {QYNET_ACTIVE, {"in"}, {"b"}},
       {QYNET_ACTIVE, {"b"}, {"out"}}},
      {{{"ta", S}}, {{"b", S}}, {{"b", L}, {"out", S}}},
      {{"ta", kTensorArray}},
      {"out"}},
     {{"ta", {0, 2, 67108864}}, {"b", {1, 2, 64}}, {"out", {2, 3, 64}}},
     {{"ta"}, {"b"}, {"out"}},
     {}},
};

class CompactAlloc : public GlobalMemory, public ::testing::WithParamInterface<CompactCase> {};

TEST_P(CompactAlloc, LivesGroupsSharingAndBlobsMatchTheHandTable) {
  const CompactCase& c = GetParam();
  build(c.plan);
  // This has to sit between build and run: layer ids exist only after the first, and the allocator
  // needs the link in the second.
  for (const Lyr& l : c.plan.layers) {  // concat-way inputs name their concatenation
    if (l.type != QYNET_CONCAT) continue;
    for (auto& n : l.ins)
      g->get_tensor_by_name(n)->param.concat_layer_id =
          g->get_tensor_by_name(l.outs[0])->get_src_layer()->get_id();
  }
  global_mem_compact_alloc = true;
  run();

  std::map<std::string, Life> lives;
  // The buffer key carries tensor, start group and size, while the end group sits in the value.
  // Both are folded into one tuple by name, so the tables need no ids.
  for (const auto& kv : alloc->get_mem_buffer())
    lives[name(kv.first.tensor_id)] =
        Life{kv.first.start_groupidx, kv.second.end_groupidx, kv.first.global_mem_size};
  EXPECT_EQ(lives, c.lives);

  std::vector<std::vector<std::string>> mem_groups;
  for (const auto& group : alloc->get_mem_groups()) {
    mem_groups.emplace_back();
    for (const gmem_buffer_key& k : group) mem_groups.back().push_back(name(k.tensor_id));
  }
  EXPECT_EQ(mem_groups, c.mem_groups);

  std::vector<std::string> shared;
  for (int tid : alloc->get_share_mem_tensors()) shared.push_back(name(tid));
  EXPECT_EQ(shared, c.shared);

  // One block per memory group, as large as its leader; views use their
  // owner's block.
  std::set<uint64_t> leaders;
  for (const auto& group : c.mem_groups) {
    // Only the leader's size is compared. For the other members the address is enough, as they
    // live inside the leader's block.
    const qycompiler_mem_info& lead = mem(group[0]);
    EXPECT_NE(lead.address, 0u) << group[0];
    EXPECT_EQ(lead.size, std::get<2>(c.lives.at(group[0]))) << group[0];
    // insert() reports false for an address already seen, so two memory groups placed in one block
    // fail here.
    EXPECT_TRUE(leaders.insert(lead.address).second) << group[0] << " reuses another block";
    for (auto& n : group) EXPECT_EQ(mem(n).address, lead.address) << n;
  }
  // Views and dropped tensors must not cause an allocation, so the block count is exactly the
  // number of groups.
  EXPECT_EQ(ctx.m_device_mem_vec.size(), c.mem_groups.size());
  for (auto& n : c.shared) {
    // The direct input is the owner in these plans, because no view there is taken from another
    // view.
    const std::string owner = g->get_tensor_by_name(n)->get_src_layer()->ins[0]->get_name();
    EXPECT_EQ(mem(n).address, mem(owner).address) << n;
  }
  // Only one plan has this tensor, hence the null test. The loop above merely shows that view and
  // input agree; this pins the address to the one the input came with.
  if (g->get_tensor_by_name("ri") != nullptr) {
    EXPECT_EQ(mem("ri").address, kInputAddr);
  }

  // Comparing whole maps also rejects extra blobs, such as one for the disabled output t, which is
  // absent from its plan's outputs.
  std::map<std::string, uint64_t> blobs, want_blobs;
  for (const auto& kv : ctx.m_output_blob_vec[0]) blobs[kv.first] = kv.second.address;
  for (auto& n : c.plan.outputs) want_blobs[n] = mem(n).address;
  EXPECT_EQ(blobs, want_blobs);
}

// The case name becomes the test suffix, so it must be unique and use only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(HandTables, CompactAlloc, ::testing::ValuesIn(kCompactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Normal mode: every moved neuron gets a block of its own.

TEST_F(GlobalMemory, NormalModeGivesEachTensorItsOwnBlockAndKeepsLoadedRecords) {
  build({{{QYNET_ACTIVE, {"in", "w"}, {"a"}},
          {QYNET_RESHAPE, {"a"}, {"r"}},
          {QYNET_ACTIVE, {"r"}, {"b"}},
          {QYNET_ACTIVE, {"b"}, {"out"}}},
         {{{"in", L}, {"w", L}, {"a", S}},
          {{"a", L}, {"r", S}},
          {{"r", L}, {"b", S}},
          {{"b", L}, {"out", S}}},
         {{"w", tp(QYNET_COEFF, DTYPE_FP32, {1, 1, 1, 16})}, {"b", f32(8)}},
         {"out"}});
  const qycompiler_mem_info coeff{0x5000000, 64, 0};
  // The coefficient is loaded like a neuron but already has a record. Setting it before the run
  // lets the test see that the address survives.
  g->get_tensor_by_name("w")->param.global_mem = coeff;
  global_mem_compact_alloc = false;
  run();

  EXPECT_EQ(mem("in").address, kInputAddr);
  EXPECT_EQ(mem("w").address, coeff.address);
  EXPECT_EQ(mem("r").address, mem("a").address);
  const std::vector<std::pair<std::string, uint64_t>> own = {{"a", 64}, {"b", 32}, {"out", 64}};
  std::set<uint64_t> addrs;
  for (auto& [n, bytes] : own) {
    EXPECT_TRUE(net->is_tensor_alloc_global_mem(id(n))) << n;
    EXPECT_EQ(mem(n).size, bytes) << n;
    EXPECT_TRUE(addrs.insert(mem(n).address).second) << n;
  }
  // The view borrows a's block and is not marked as allocated, which is why three blocks serve
  // four stored tensors.
  EXPECT_FALSE(net->is_tensor_alloc_global_mem(id("r")));
  EXPECT_EQ(ctx.m_device_mem_vec.size(), own.size());
  ASSERT_EQ(ctx.m_output_blob_vec[0].count("out"), 1u);
  EXPECT_EQ(ctx.m_output_blob_vec[0]["out"].address, mem("out").address);
  // The lifetime table belongs to compact mode, so it stays empty here.
  EXPECT_TRUE(alloc->get_mem_buffer().empty());
}

// ---------------------------------------------------------------------------
// Sharing rules and the kept set.

TEST_F(GlobalMemory, KeptSetFollowsSharingBackToTheOwner) {
  build({{{QYNET_ACTIVE, {"in"}, {"a"}},
          {QYNET_RESHAPE, {"a"}, {"r1"}},
          {QYNET_RESHAPE, {"r1"}, {"r2"}},
          {QYNET_ACTIVE, {"r2"}, {"b"}}},
         {{}, {}, {}, {}}});
  qycompiler_gmem_alloc a(net.get());
  a.set_not_reused_tensors({id("r2"), id("b")});
  // Keeping r2 must also keep r1 and a, since all three use the same memory; otherwise a's block
  // could be reused while r2 is still needed. The tensor b owns its memory and adds only itself.
  EXPECT_EQ(a.get_not_reused_tensors(), (std::set<int>{id("a"), id("r1"), id("r2"), id("b")}));
  // The lookup goes through the whole chain, r2 to r1 to a, and does not stop at the direct input.
  EXPECT_EQ(a.get_share_mem_tensor_id(id("r2")), id("a"));
  EXPECT_EQ(a.get_share_mem_tensor_id(id("b")), id("b"));
}

TEST_F(GlobalMemory, OnlyGlobalLayersShareTheirInput) {
  build({{{QYNET_ACTIVE, {"in"}, {"a"}}, {QYNET_RESHAPE, {"a"}, {"r"}}}, {{}, {}}});
  // Inside a group of two layers the reshape computes its own output.
  qycompiler_gmem_alloc a(net.get());
  ctx.m_output_blob_vec[0].clear();
  // Both layers form one group here, so a single table is passed to keep the two counts equal.
  a.alloc_all_global_memory({tables[0]}, {{groups[0][0], groups[1][0]}}, &ctx, {});
  EXPECT_FALSE(a.is_from_global_layer(id("r")));
  EXPECT_FALSE(a.tensor_share_mem_with_input(id("r")));
  // The net input has no producing layer in any group and still counts as coming from a global
  // layer.
  EXPECT_TRUE(a.is_from_global_layer(id("in")));
}

// ---------------------------------------------------------------------------
// Fatal paths, in child processes.

TEST_F(GlobalMemory, FatalInputsStopWithTheirMessages) {
  struct Fatal {
    const char* name;
    Plan plan;
    int tables;  // tables handed over; -1: one per group
    std::string message;
  };
  // The messages are regular expressions, hence the escaped parentheses. In the second case a is
  // stored in group 0 but neither loaded nor a net output, so its life has no end; in the third it
  // is loaded in group 1 without any store before.
  const std::vector<Fatal> cases = {
      {"table count differs",
       {{{QYNET_ACTIVE, {"in"}, {"a"}}, {QYNET_ACTIVE, {"a"}, {"b"}}}, {{}, {}}},
       1,
       "time_steps.size\\(\\) == layer_groups.size\\(\\)"},
      {"stored and never used",
       {{{QYNET_ACTIVE, {"in"}, {"a"}}, {QYNET_ACTIVE, {"in"}, {"b"}}}, {{{"a", S}}, {}}},
       -1,
       "tensor [0-9]+ has no end group timestep\\."},
      {"loaded and never stored",
       {{{QYNET_ACTIVE, {"in"}, {"a"}}, {QYNET_ACTIVE, {"a"}, {"b"}}}, {{}, {{"a", L}}}},
       -1,
       "gmem alloc, cannot find the producer that is consumed by layer, tensor_id [0-9]+"},
  };
  for (const Fatal& f : cases) {
    SCOPED_TRACE(f.name);
    // The statement runs in a child process, so the graph it builds never reaches this fixture and
    // no reset is needed between cases. If the allocator returns normally, exit(0) makes the
    // expected status 255 fail.
    EXPECT_EXIT(
        {
          build(f.plan);
          const size_t count = f.tables >= 0 ? static_cast<size_t>(f.tables) : tables.size();
          run_with(std::vector<NetTimeStep*>(tables.begin(), tables.begin() + count));
          exit(0);
        },
        ExitedWithCode(255), f.message);
  }
}

// ---------------------------------------------------------------------------
// Randomised nets: tensors alive in a common group never share a block.

TEST_F(GlobalMemory, RandomNetsNeverShareABlockBetweenLiveTensors) {
  // Giving every tensor its own block would pass all the address checks below. Counting the reuse
  // shows that the nets really put the allocator to work.
  int reused = 0;  // owner pairs in one block: the nets do exercise reuse
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    reset();

    std::mt19937 rng(seed);
    // Yields 0 to n-1, and n must be positive. Taking the remainder of mt19937 directly gives the
    // same nets with every standard library, which the standard distributions do not promise.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int n = 3 + pick(10);
    Plan p;
    p.moves.resize(n);
    std::vector<std::string> names;    // t0..t{n-1}; layer i makes t_i
    std::vector<std::string> root(n);  // owner of each tensor's memory ("in" for the input)
    std::vector<std::set<int>> users(n);
    for (int i = 0; i < n; ++i) {
      const std::string t = "t" + std::to_string(i);
      // About one layer in five is a view, but never the first.
      const bool view = i > 0 && pick(5) == 0;
      std::vector<std::string> ins;
      const int nin = view ? 1 : 1 + pick(2);
      for (int k = 0; k < nin; ++k) {
        // For layer i this gives -1 to i-1, so inputs come only from earlier layers and the graph
        // has no cycles. Layer 2, for example, can read the net input, t0 or t1.
        const int src = pick(i + 1) - 1;  // -1: the net input
        const std::string s = src < 0 ? "in" : names[src];
        // A repeated pick is dropped, leaving the layer with one input. The first pick is always
        // accepted, so the list is never empty.
        if (std::find(ins.begin(), ins.end(), s) != ins.end()) continue;
        ins.push_back(s);
        if (src >= 0) users[src].insert(i);
      }
      p.layers.push_back({view ? QYNET_RESHAPE : QYNET_ACTIVE, ins, {t}});
      // A view has its input's bytes.
      p.tensors[t] = !view ? f32(1 + pick(64)) : ins[0] == "in" ? f32(16) : p.tensors[ins[0]];
      for (auto& s : ins) p.moves[i].push_back({s, L});
      p.moves[i].push_back({t, S});
      // A view takes over the root already found for its input, so chains collapse at once: if t1
      // views t0 and t2 views t1, both have root t0. The digits after the "t" are the index of the
      // input.
      root[i] = view ? (ins[0] == "in" ? "in" : root[std::stoi(ins[0].substr(1))]) : t;
      names.push_back(t);
    }
    for (int i = 0; i < n; ++i) {
      // A tensor nobody loads has to be an output, or its life would have no end and the allocator
      // would stop the process. Some of the loaded ones become outputs or kept tensors at random,
      // never both.
      if (users[i].empty() || pick(6) == 0)
        p.outputs.push_back(names[i]);
      else if (pick(6) == 0)
        p.kept.push_back(names[i]);
    }
    build(p);
    run();

    // Independent lifetimes per owner: from its producer's group (group 0
    // when kept) to the last group that loads it or a view of it; to the
    // end of the net when it or a view is an output or kept.
    std::map<std::string, std::pair<int, int>> life;
    std::set<std::string> kept_names(p.kept.begin(), p.kept.end());
    std::set<std::string> out_names(p.outputs.begin(), p.outputs.end());
    for (int i = 0; i < n; ++i) {
      if (root[i] == "in") continue;
      // The owner comes before its views, so the first emplace sets the start to the producer's
      // group, and later calls find that entry and only extend the end. With t1 a view of t0 and
      // loaded in group 3, t0 lives from 0 to 3.
      auto& lv = life.emplace(root[i], std::make_pair(i, i)).first->second;
      for (int u : users[i]) lv.second = std::max(lv.second, u);
      if (out_names.count(names[i]) != 0 || kept_names.count(names[i]) != 0) lv.second = n;
    }
    for (int i = 0; i < n; ++i) {
      if (root[i] != names[i] || kept_names.count(names[i]) == 0) continue;
      life[names[i]].first = 0;
    }
    for (int i = 0; i < n; ++i) {
      const qycompiler_mem_info& m = mem(names[i]);
      EXPECT_EQ(m.address, mem(root[i]).address) << names[i] << " and its owner";
      if (root[i] == "in") continue;
      EXPECT_NE(m.address, 0u) << names[i];
      // A tensor may sit in a block made for a larger one, so its own bytes, four per element, are
      // only a lower bound.
      EXPECT_GE(m.size, 4u * p.tensors[names[i]].shape[3]) << names[i];
    }
    for (auto a = life.begin(); a != life.end(); ++a) {
      for (auto b = std::next(a); b != life.end(); ++b) {
        // Both ends are inclusive, so lives of 1 to 3 and 3 to 5 overlap: in group 3 one is read
        // while the other is written.
        const bool overlap =
            a->second.first <= b->second.second && b->second.first <= a->second.second;
        if (!overlap) {
          reused += mem(a->first).address == mem(b->first).address;
          continue;
        }
        EXPECT_NE(mem(a->first).address, mem(b->first).address) << a->first << " and " << b->first;
      }
    }
  }
  EXPECT_GT(reused, 20);
}

// ---------------------------------------------------------------------------
// The common scratch buffer of the global layers.

TEST_F(GlobalMemory, ScratchBufferIsSharedByTheGlobalLayersThatAskForIt) {
  build({{{QYNET_ACTIVE, {"in"}, {"a"}},
          {QYNET_ACTIVE, {"a"}, {"b"}},
          {QYNET_ACTIVE, {"b"}, {"c"}},
          {QYNET_ACTIVE, {"c"}, {"d"}},
          {QYNET_ACTIVE, {"d"}, {"e"}}},
         {}});
  const int l0 = groups[0][0], l1 = groups[1][0], l2 = groups[2][0], l3 = groups[3][0],
            l4 = groups[4][0];
  // The first block must hold the largest request of the layers that are asked, here 100 out of
  // 100 and 40. The 500 of l1 would show up in the block sizes if a layer inside a larger group
  // were asked too.
  layer->scratch[l0] = {100, 0, false};
  layer->scratch[l1] = {500, 500, true};  // in a group of two: not asked
  layer->scratch[l4] = {40, 8, true};
  for (int lid : {l0, l1, l2, l3, l4}) {
    // The value 7 is a marker. Sizes and addresses must be overwritten even for layers without a
    // buffer, while the arm address must keep its 7 unless the layer's request has the flag set.
    net->get_layer_param(lid).global_buffer_size = 7;
    net->get_layer_param(lid).global_buffer_addr = 7;
    net->get_layer_param(lid).arm_reserved_addr = 7;
  }
  qycompiler_gmem_alloc a(net.get());
  a.intermedia_buffer_alloc({{l0}, {l1, l2}, {l3}, {l4}}, &ctx);

  // One block serves all first buffers and another all second ones, however many layers use them.
  ASSERT_EQ(ctx.m_device_mem_info_vec.size(), 2u);
  const device_mem_info& first = ctx.m_device_mem_info_vec[0];
  const device_mem_info& second = ctx.m_device_mem_info_vec[1];
  EXPECT_EQ(std::make_tuple(first.n, first.c, first.h, first.w, first.dtype, first.stmode),
            std::make_tuple(1, 1, 1, 100, DTYPE_UINT8, 0));
  EXPECT_EQ(std::make_tuple(second.n, second.c, second.h, second.w, second.dtype, second.stmode),
            std::make_tuple(1, 1, 1, 8, DTYPE_UINT8, 0));
  // All bits set is the address of a layer that has no such buffer.
  const uint64_t none = ~0ULL;
  struct Want {
    int lid;
    uint64_t size, addr, size2, addr2, arm;
  };
  const Want want[] = {
      {l0, 100, first.addr, 0, none, 7},
      {l1, 0, none, 0, none, 7},
      {l2, 0, none, 0, none, 7},
      {l3, 0, none, 0, none, 7},
      {l4, 40, first.addr, 8, second.addr, TPUInfo::current().get_arm_reserved_addr()},
  };
  for (const Want& w : want) {
    const layer_param& p = net->get_layer_param(w.lid);
    EXPECT_EQ(std::make_tuple(p.global_buffer_size, p.global_buffer_addr, p.global_buffer_size2,
                              p.global_buffer_addr2, p.arm_reserved_addr),
              std::make_tuple(w.size, w.addr, w.size2, w.addr2, w.arm))
        << "layer " << w.lid;
  }
}

TEST_F(GlobalMemory, ScratchBufferRowsFollowTheRequestedSize) {
  struct Row {
    uint64_t size, size2;
    int blocks;  // 0: nobody asked for a first buffer
    int h, w;
  };
  // The width is an int, so up to 0x7fffffff bytes fit one row. Beyond that the buffer takes 64
  // rows with the width rounded up: 0x80000000 / 64 is exactly 0x2000000, while one byte more
  // needs 0x2000001, for 0x80000040 bytes in total.
  const Row rows[] = {
      {0, 0, 0, 0, 0},
      {0, 64, 0, 0, 0},  // a second buffer alone is never allocated
      {0x7fffffffULL, 0, 1, 1, 0x7fffffff},
      {0x80000000ULL, 0, 1, 64, 0x2000000},
      {0x80000001ULL, 0, 1, 64, 0x2000001},
  };
  build({{{QYNET_ACTIVE, {"in"}, {"a"}}}, {}});
  const int lid = groups[0][0];
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    layer->scratch[lid] = {r.size, r.size2, false};
    // Each row gets its own context, so the block count starts at zero. TearDown knows only ctx,
    // which is why the loop below frees these blocks itself.
    Context local;
    qycompiler_gmem_alloc a(net.get());
    a.intermedia_buffer_alloc(groups, &local);
    ASSERT_EQ(local.m_device_mem_info_vec.size(), static_cast<size_t>(r.blocks));
    if (r.blocks == 0) {
      EXPECT_EQ(net->get_layer_param(lid).global_buffer_addr, ~0ULL);
      continue;
    }
    const device_mem_info& m = local.m_device_mem_info_vec[0];
    EXPECT_EQ(std::make_tuple(m.n, m.c, m.h, m.w), std::make_tuple(1, 1, r.h, r.w));
    EXPECT_GE(m.size, r.size);
    EXPECT_EQ(net->get_layer_param(lid).global_buffer_addr, m.addr);
    for (const qycompiler_mem_info& b : local.m_device_mem_vec)
      DeviceMemoryContext::instance().free_device(&b);
  }
}

TEST_F(GlobalMemory, ScratchRequestBeyondSixtyFourRowsIsFatal) {
  build({{{QYNET_ACTIVE, {"in"}, {"a"}}}, {}});
  // This is one byte more than 64 rows of the widest int can hold: 64 * 2147483647 + 1 =
  // 137438953409, the number in the expected message. The ULL suffixes keep the product in 64
  // bits.
  layer->scratch[groups[0][0]] = {64ULL * 0x7fffffffULL + 1, 0, false};
  EXPECT_EXIT(
      {
        qycompiler_gmem_alloc a(net.get());
        a.intermedia_buffer_alloc(groups, &ctx);
        exit(0);
      },
      ExitedWithCode(255), "global scratch buffer of 137438953409 bytes does not fit 64 rows");
}

}  // namespace
}  // namespace qytest
