// The default layer-group search (bisection, then the boundary sweep) and
// the layer-group file, on small graphs whose L2 inputs forbid some groups.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "optimizer/layer_group/qycompiler_genetic_group.h"
#include "optimizer/layer_group/qycompiler_group_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// Runs the layer-group searches and the layer-group file on small made-up graphs and compares the
// resulting groups with lists of positions in a chain of layers. The fixture builds the chain,
// keeps its layer ids in subnet, and sets the globals the searches read, putting the two method
// globals back afterwards. The dynamic-programming and genetic searches are also compared with
// Python models: a model writes random cases to a text file, and the tests replay them through
// scripted checks, matching both the result and the order of the candidates asked for.
// Table-driven tests call TearDown and SetUp by hand so that each case gets its own graph.
class GroupSearch : public GroupSlicingTest {
 public:
  const char* chip() const override { return "QY7104"; }
  void SetUp() override {
    GroupSlicingTest::SetUp();
    // The saved values must be read before the assignments below. Running SetUp twice with no
    // TearDown in between would save the fixture's own 0 and 2 and lose the values from before the
    // test.
    saved_method_ = timestep_method;
    saved_group_method_ = group_method;
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
    group_method = 2;
    // chain only appends, and table-driven tests call SetUp again on the same fixture object, so
    // without this the ids of the previous case would stay in front of the new ones.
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
    // The stub is found by name and its address is cast, so stub_count_cycles_fn must match the
    // real signature of the function; the compiler cannot check that. The lookup comes after
    // QYFunc::init for the chip.
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
  }
  // A chain of n layers; layer k also reads the output of layer src[k]
  // (when given) from L2 memory, so no group may hold both.
  void chain(int n, const std::map<int, int>& l2_src = {}) {
    for (int k = 0; k < n; ++k) {
      // Layer k reads tensor t<k> and writes t<k+1>, so neighbours are linked by sharing a tensor
      // name. A chain of 3 has the tensors t0 to t3, where t0 is the graph input.
      std::vector<TensorDesc> ins = {{"t" + std::to_string(k), {1, 4, 8, 8}}};
      auto it = l2_src.find(k);
      // The output of layer s is named t<s+1>, hence the plus one: with {3, 0}, layer 3 reads t3
      // from its neighbour and t1 from layer 0. No shape is given here because an earlier layer
      // has already described the tensor, so the source must come before the reader.
      if (it != l2_src.end()) ins.push_back({"t" + std::to_string(it->second + 1)});
      const int id = layer(layer_param(ins.size() > 1 ? QYNET_ELTWISE : QYNET_ACTIVE), ins,
                           {{"t" + std::to_string(k + 1), {1, 4, 8, 8}}})
                         ->get_id();
      // The 1 is the index of the extra input in ins, whose index 0 is the ordinary link to the
      // previous layer. Only the extra input is marked as an L2 read, so the reader can still
      // share a group with its neighbour unless that neighbour is also the source.
      if (it != l2_src.end()) world().l2_inputs.insert({id, 1});
      subnet.push_back(id);
    }
  }
  // Positions of the subnet as groups of layer ids.
  std::vector<std::vector<int>> groups_at(const std::vector<std::vector<int>>& positions) {
    // Expected groups are written as positions because the layer ids are only known once the graph
    // is built. {{0}, {1, 2}} becomes {{subnet[0]}, {subnet[1], subnet[2]}}, so chain has to run
    // first.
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
  // Layer ids in chain order: entry k is the id of the k-th layer. The tests pass it to the
  // searches as the layers to group and use it to turn positions into ids.
  std::vector<int> subnet;

 private:
  int saved_method_ = 0;
  int saved_group_method_ = 2;
};

// INT_MAX acts as an endless cost that stays INT_MAX whichever side it is on. Sums that would pass
// it stop there, and INT_MAX - 5 plus 5 reaches it exactly without overflowing, so both sides of
// the edge are covered.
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
  // Method 4 allows n / 50 layers per cluster, but only 1 below 100 layers: 250 gives 5, 100 gives
  // 2 and 99 gives 1. Methods 2 and 5 give 2 whatever n is. The function takes only n and reads
  // the method from the global, so group_method has to be set before the call.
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
    // Each cut is the position of the last layer of a group, so the final entry is n - 1. For 7
    // layers, {1, 5, 6} means the groups 0-1, 2-5 and 6.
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
    // Every case needs a fresh graph and an empty subnet. The first TearDown here ends the SetUp
    // that gtest ran, and gtest's own TearDown ends the SetUp of the last case, so the two stay
    // paired.
    TearDown();
    SetUp();
    chain(c.n, c.l2_src);
    std::vector<int> cuts = {42};  // cleared first
    ::testing::internal::CaptureStdout();
    min_group_cut_with_bisection(net.get(), subnet, cuts, nullptr, subnet);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cuts, c.cuts) << c.what;
    // Comparing the whole output with a string of dots counts the candidates and also shows that
    // nothing else was printed. The one-layer case expects an empty string: with a single possible
    // grouping no candidate is checked.
    EXPECT_EQ(out, std::string(c.probes, '.')) << c.what;
  }
}

TEST_F(GroupSearch, FinalGroupsFollowTheCutPoints) {
  chain(5);
  std::vector<LgInfo> groups(1);  // appended to
  // Cut points count from the start of their own base group, not from the start of the subnet. {0,
  // 2} splits the first three layers into [0] and [1 2], and {1} in the second base group is its
  // last layer, subnet[4], which keeps [3 4] whole.
  get_final_layer_group(net.get(), {{subnet[0], subnet[1], subnet[2]}, {subnet[3], subnet[4]}},
                        {{0, 2}, {1}}, groups);
  ASSERT_EQ(groups.size(), 4u);
  // The default group put in beforehand is still at the front, which makes the size 4 instead of
  // 3. It is dropped so that only the appended groups are compared.
  groups.erase(groups.begin());
  EXPECT_EQ(ids_of(groups), groups_at({{0}, {1, 2}, {3, 4}}));
  std::vector<int> part = {7};
  // Both ends are inclusive, so 1 and 3 select three layers, and the old content of part, the 7,
  // is replaced rather than kept.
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
  // Layers 0 and 3 may not share a group, so the boundary inside the first four layers has three
  // places: before layer 3, 2 or 1. Only the last leaves layer 0 alone and drops its 1000 cycles,
  // and its right group has three layers, which limit 0 does not reach and limit 2 does. Layer 4
  // runs alone, which leaves layer 5 by itself in every case.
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
    // The body sets an environment variable and binds the stub without undoing either, so it must
    // not run directly in the test process, where the cases with no limit would see the old value.
    // The first macro argument is true in exactly those tests of this suite that bind the stub.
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
      // Methods 3, 4 and 5 select searches of their own and are tested further down. The values
      // here, including 6, which is past that range, must all end in the same groups as the sweep
      // test with no limit.
      group_method = method;
      // The two empty groups put in beforehand must be gone afterwards, since exactly four groups
      // are expected. layer_group replaces the content of the vector, while get_final_layer_group
      // appends to it.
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
  // left has no layers in this call. EXPECT_EXIT runs the call in a child process, so the fatal
  // exit does not end the test and the second check still runs. The [^\n]* parts keep each piece
  // of the pattern on its own line of the message.
  EXPECT_EXIT(sequence_group_cost_update(net.get(), &left, &right, nullptr, &info, &order, subnet),
              ::testing::ExitedWithCode(255),
              "left_layer_group->ids.size\\(\\) > 0[^\n]*\n[^\n]*ASSERT info: "
              "left_layer_group.ids.size\\(\\):0 ");
  // The same two objects with their places swapped: now the left side holds a layer and the right
  // side is the empty one, so the message must name the right group.
  EXPECT_EXIT(sequence_group_cost_update(net.get(), &right, &left, nullptr, &info, &order, subnet),
              ::testing::ExitedWithCode(255), "right_layer_group.ids.size\\(\\):0 ");
}

// ---------------------------------------------------------------- dynamic programming

// A model of the dynamic-programming searches in Python: it draws scripted
// checks (validity, cost, sections of every interval, cycles of every
// layer), runs its own transliteration and writes each case with the
// candidates it asked for, in order, and its result.
const char kDpModel[] = R"PY(
# Reference model of the dynamic-programming group searches over scripted
# candidate checks: valid, cost and sections of every interval.
import random
INT_MAX = 2**31 - 1

def cost_add(a, b):
    if a == INT_MAX or b == INT_MAX:
        return INT_MAX
    return max(min(a + b, INT_MAX), -2**31)

class Script:
    def __init__(self, n, rnd, p_valid, secs_pool, cost_hi):
        self.n = n
        self.cycles = [rnd.randrange(1, cost_hi) for _ in range(n)]
        self.iv = {}
        for a in range(n):
            for b in range(a, n):
                valid = a == b or rnd.random() < p_valid
                cost = rnd.randrange(0, cost_hi * (b - a + 1))
                secs = (1, 1, 1) if a == b else rnd.choice(secs_pool)
                self.iv[(a, b)] = (valid, cost, secs)
        self.log = []

    def check(self, a, b):
        self.log.append((a, b))
        return self.iv[(a, b)]

def dp_ends(sc):
    n = sc.n
    if n <= 1:
        return [0]
    f = [-1] * n
    pre = [-1] * n
    last_cut, hint, lower = -1, -1, -1
    cur = (1, 1, 1)
    history = set()
    fat = lambda p: 0 if p < 0 else f[p]
    for j in range(n):
        flag = False
        valid, cost, secs = sc.check(last_cut + 1, j)
        if valid:
            f[j] = cost_add(fat(last_cut), cost)
            pre[j] = last_cut
            sn, sh, sw = secs
            cn, ch, cw = cur
            if sn == cn and sh == ch and ch == 1 and sw == cw and cw == 1:
                h = j - 1 if hint == -1 else hint
                lower = h
                if last_cut == h:
                    lower = last_cut + 1
            elif sn == cn and ((sh == ch and ch > 1) or (sw == cw and cw > 1)):
                lower = last_cut + 1
                flag = True
            else:
                lower = last_cut + 1
                cur = secs
        else:
            f[j] = -1
            pre[j] = -1
            lower = last_cut + 1
        best = cur
        for p in sorted(history):
            if p == last_cut:
                continue
            fp = fat(p)
            valid, cost, secs = sc.check(p + 1, j)
            if valid:
                t = cost_add(fp, cost)
                if f[j] == -1 or t < f[j]:
                    f[j], pre[j], best = t, p, secs
        misses = 0
        k = j - 1
        while k >= lower:
            if k in history:
                k -= 1
                continue
            fk = fat(k)
            valid, cost, secs = sc.check(k + 1, j)
            if flag and k != hint and (secs[1] >= cur[1] or secs[2] >= cur[2]):
                break
            if valid:
                t = cost_add(fk, cost)
                if f[j] == -1 or t < f[j]:
                    f[j], pre[j], best = t, k, secs
                misses = 0
            else:
                misses += 1
            if misses > 1:
                break
            k -= 1
        hint = -1
        if pre[j] == j - 1:
            hint = pre[j]
        elif pre[j] != last_cut:
            history.add(last_cut)
            last_cut = pre[j]
            cur = best
    ends = []
    p = n - 1
    while p >= 0:
        ends.insert(0, p)
        p = pre[p]
    return ends

def max_in_cluster(n, method):
    if method != 4:
        return 2
    return 1 if n < 100 else n // 50

def clusters(sc, method):
    n = sc.n
    mx = max_in_cluster(n, method)
    sizes, starts = [], []
    if mx < 2:
        return [1] * n, list(range(n))
    start, i, count, acc = 0, 1, 1, 0
    k = 1
    while k < n:
        if i == start + 1:
            acc = sc.cycles[start]
        acc = cost_add(acc, sc.cycles[i])
        v, cost, _ = sc.check(start, i)
        valid = v and cost < acc
        if valid:
            acc = cost
        if not valid or count >= mx - 1 or k == n - 1:
            if valid:
                count += 1
            sizes.append(count); starts.append(start)
            start = i + 1 if valid else i
            if valid:
                k += 1
            i = start + 1
            count = 1
            acc = 0
            if start == n - 1:
                sizes.append(1); starts.append(start)
                break
        else:
            count += 1
            i += 1
        k += 1
    return sizes, starts

def cluster_cuts(sc, method):
    sizes, starts = clusters(sc, method)
    c = len(sizes)
    if c < 2:
        return [0]
    g = [[0] * c for _ in range(c)]
    cut = [[0] * c for _ in range(c)]
    for j in range(c):
        v, cost, _ = sc.check(starts[j], starts[j] + sizes[j] - 1)
        assert v
        g[j][j] = cost
        cut[j][j] = j
    for L in range(2, c + 1):
        for m in range(0, c - L + 1):
            e = m + L - 1
            g[m][e] = INT_MAX
            for s in range(m, e + 1):
                if s == e:
                    v, cost, _ = sc.check(starts[m], starts[e] + sizes[e] - 1)
                    t = cost if v else INT_MAX
                else:
                    t = cost_add(g[m][s], g[s + 1][e])
                if t < g[m][e]:
                    g[m][e] = t
                    cut[m][e] = s
    out = []
    def gen(s, e):
        k = cut[s][e]
        if k == e:
            out.append(starts[e] + sizes[e] - 1)
        else:
            gen(s, k)
            gen(k + 1, e)
    gen(0, c - 1)
    return out

def merge(sc, cuts, method):
    if method != 4 or max_in_cluster(sc.n, method) <= 1:
        return list(cuts), False
    cut = list(cuts)
    merged = False
    cl, cr = 0, 0
    j = 0
    while j < len(cut) - 1:
        start = 0 if j == 0 else cut[j - 1] + 1
        c, nxt = cut[j], cut[j + 1]
        if cl == 0:
            v, cl, _ = sc.check(start, c)
            assert v
        v, cr, _ = sc.check(c + 1, nxt)
        assert v
        v, cm, _ = sc.check(start, nxt)
        if v and cm < cost_add(cl, cr):
            del cut[j]
            merged = True
            cl = cm
        else:
            j += 1
            cl = cr
    return cut, merged

def dump(out, kind, sc, method, extra, expect):
    out.append("case %s %d %d" % (kind, sc.n, method))
    out.append("cycles " + " ".join(map(str, sc.cycles)))
    for (a, b) in sorted(set(sc.log)):
        v, cost, s = sc.iv[(a, b)]
        out.append("iv %d %d %d %d %d %d %d" % (a, b, int(v), cost, s[0], s[1], s[2]))
    out.append("calls " + " ".join("%d %d" % ab for ab in sc.log))
    out.append("in " + " ".join(map(str, extra)))
    out.append("expect " + " ".join(map(str, expect)))
    out.append("end")

def main():
    rnd = random.Random(20261217)
    out = []
    pools = [[(1, 1, 1)], [(1, 1, 1), (1, 2, 1), (1, 1, 2), (2, 1, 1), (1, 3, 1), (1, 2, 2)]]
    for t in range(300):
        n = rnd.randrange(2, 13)
        sc = Script(n, rnd, rnd.choice([0.3, 0.7, 1.0]), rnd.choice(pools), rnd.choice([5, 100]))
        dump(out, "dp", sc, 3, [], dp_ends(sc))
    for t in range(200):
        n = rnd.randrange(1, 13)
        sc = Script(n, rnd, rnd.choice([0.3, 0.7, 1.0]), pools[0], rnd.choice([5, 100]))
        dump(out, "cluster_dp", sc, 4, [], cluster_cuts(sc, 4))
    for t in range(12):
        n = rnd.randrange(100, 160)
        sc = Script(n, rnd, rnd.choice([0.5, 0.9]), pools[0], 50)
        sizes, starts = clusters(sc, 4)
        dump(out, "cluster", sc, 4, [], sizes + [-1] + starts)
    for t in range(4):
        n = rnd.randrange(100, 130)
        sc = Script(n, rnd, 0.6, pools[0], 50)
        dump(out, "cluster_dp", sc, 4, [], cluster_cuts(sc, 4))
    for t in range(60):
        n = rnd.choice([rnd.randrange(100, 130), rnd.randrange(2, 20)])
        method = rnd.choice([4, 4, 4, 3])
        sc = Script(n, rnd, 0.6, pools[0], 50)
        # Equal merged costs for some pairs: they stay apart.
        cuts = sorted(rnd.sample(range(n - 1), rnd.randrange(0, min(8, n - 1)))) + [n - 1]
        for a in range(n):
            for b in range(a, n):
                if rnd.random() < 0.2:
                    v, _, s = sc.iv[(a, b)]
                    sc.iv[(a, b)] = (v, 2 * rnd.randrange(1, 20), s)
        # Neighbour groups must be valid.
        prev = 0
        for c in cuts:
            v, cost, s = sc.iv[(prev, c)]
            sc.iv[(prev, c)] = (True, max(cost, 1), s)
            prev = c + 1
        res, merged = merge(sc, cuts, method)
        dump(out, "merge", sc, method, cuts, res + [-1, int(merged)])
    print("\n".join(out))

main()
)PY";

// The scripted answer for one candidate group: whether it is valid, its cost and its section
// counts along n, h and w. The hand-made tables write only Interval{valid, cost} and leave the
// counts at 1, so the order of the fields matters.
struct Interval {
  bool valid = false;
  int cost = 0;
  int n = 1, h = 1, w = 1;
};

// One case as written by a Python model, or filled in by hand. iv is keyed by the first and last
// position of a candidate, both inclusive, and a model writes only the intervals it asked for, so
// a lookup that finds nothing means the search has left the model's path.
struct ScriptedCase {
  std::string kind;
  int n = 0, method = 0;
  // calls is a flat list of pairs in the order asked: 0 2 3 3 means candidate 0..2, then 3..3. in
  // holds the cut points given to a merge case and is empty for the other kinds. expect can hold
  // two results joined by a -1.
  std::vector<int> cycles, in, expect, calls;
  std::map<std::pair<int, int>, Interval> iv;
};

std::vector<int> ints_of(std::istringstream& line) {
  std::vector<int> v;
  // Reading stops at the first thing that is not a number or at the end of the line. A line with
  // nothing after its key therefore gives an empty vector, as the "in" line does for every kind
  // except merge.
  for (int x; line >> x;) v.push_back(x);
  return v;
}

// A "case" line opens a new record and the lines after it fill that record. Unknown keys,
// including the closing "end", are skipped. A file that cannot be opened gives an empty list
// rather than an error, so the caller has to check the number of cases.
std::vector<ScriptedCase> read_cases(const std::string& path) {
  std::ifstream f(path);
  std::vector<ScriptedCase> cases;
  for (std::string text; std::getline(f, text);) {
    std::istringstream line(text);
    std::string key;
    line >> key;
    if (key == "case") {
      cases.emplace_back();
      line >> cases.back().kind >> cases.back().n >> cases.back().method;
      continue;
    }
    if (cases.empty()) continue;
    // The reference is taken again for every line because emplace_back may move the whole vector,
    // which would leave an older reference dangling.
    ScriptedCase& c = cases.back();
    if (key == "cycles") c.cycles = ints_of(line);
    if (key == "in") c.in = ints_of(line);
    if (key == "expect") c.expect = ints_of(line);
    if (key == "calls") c.calls = ints_of(line);
    if (key == "iv") {
      int a, b, valid;
      Interval iv;
      // The order must match what dump in the model writes: first, last, valid as 0 or 1, cost,
      // then the n, h and w sections. The line "iv 0 2 1 35 1 2 1" is the valid group 0..2 with
      // cost 35, split in two along h.
      line >> a >> b >> valid >> iv.cost >> iv.n >> iv.h >> iv.w;
      iv.valid = valid != 0;
      c.iv[{a, b}] = iv;
    }
  }
  return cases;
}

// Layer ids are 100 + position, so a candidate maps back to its interval.
constexpr int kFirstId = 100;

// Answers a search from a table instead of from a graph and records every question. It holds the
// case by reference, and the lambdas made by check() hold this object's address, so both must stay
// alive and in place for as long as the GroupCheck is used.
struct ScriptedCheck {
  const ScriptedCase& c;
  std::vector<int> calls;
  GroupCheck check() {
    GroupCheck g;
    g.valid = [this](LgInfo& group, int* cost, shape_secs& secs) {
      // The first and last ids give the interval: ids 100, 101 and 102 become 0..2. The size check
      // on the next line catches a candidate that skips or repeats a layer, which the two ends
      // alone would not show. An empty group has no front, so searches must not ask about one.
      const int a = group.ids.front() - kFirstId, b = group.ids.back() - kFirstId;
      EXPECT_EQ(static_cast<int>(group.ids.size()), b - a + 1);
      // The question is recorded before the lookup, so a candidate the model never asked about
      // still appears in calls, and the comparison of the two lists shows where the search went
      // its own way.
      calls.push_back(a);
      calls.push_back(b);
      auto it = c.iv.find({a, b});
      if (it == c.iv.end()) {
        ADD_FAILURE() << c.kind << ": a candidate the model never checked: " << a << ".." << b;
        // An unknown candidate is reported as a test failure and answered as invalid, with cost
        // and section counts left as they came in, so the search can go on instead of stopping the
        // whole test.
        return false;
      }
      *cost = it->second.cost;
      secs.nsecs = it->second.n;
      secs.hsecs = it->second.h;
      secs.wsecs = it->second.w;
      return it->second.valid;
    };
    // at throws when a layer has no scripted cycles. The hand-made and genetic cases leave the
    // list empty, so a search that asks for cycles there fails visibly instead of reading past the
    // end.
    g.layer_cycles = [this](int id) { return c.cycles.at(id - kFirstId); };
    return g;
  }
};

std::vector<int> base_of(int n) {
  std::vector<int> base;
  for (int i = 0; i < n; ++i) base.push_back(kFirstId + i);
  return base;
}

TEST_F(GroupSearch, DynamicProgrammingFollowsThePythonModel) {
  const std::string dir = make_temp_dir();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started on it.
  std::ofstream(dir + "/oracle.py") << kDpModel;
  const CommandResult r =
      run_command(std::string(QY_TEST_PYTHON) + " '" + dir + "/oracle.py' > '" + dir + "/cases'");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<ScriptedCase> cases = read_cases(dir + "/cases");
  // The model writes 300 dp, 200 small and 4 large cluster_dp, 12 cluster and 60 merge cases, 576
  // in all. A shorter list means that the output was cut off or not read in full, and the loop
  // below would then pass with too few cases.
  ASSERT_EQ(cases.size(), 576u);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < cases.size(); ++i) {
    const ScriptedCase& c = cases[i];
    // The cluster and merge functions take no method argument; they read this global. It has to be
    // set to the method the model used before any of the calls below.
    group_method = c.method;
    ScriptedCheck script{c, {}};
    const GroupCheck check = script.check();
    const std::vector<int> base = base_of(c.n);
    std::vector<int> got;
    if (c.kind == "dp") {
      // The result is the end position of each group. The model keeps for each layer j the lowest
      // cost of layers 0..j and the end of the group before the one that closes at j, then walks
      // back from the last layer. If layer 4 points to 2 and layer 2 to -1, the ends are 2 and 4.
      got = dp_layer_group_ends(base, check);
    } else if (c.kind == "cluster_dp") {
      // In the small cases, below 100 layers, every layer is its own cluster and the search tries
      // every split of every range. The four large cases have 100 to 129 layers, so clusters of up
      // to two layers are formed first and cuts can fall only at cluster ends.
      got = dp_cluster_cut_points(base, check);
    } else if (c.kind == "cluster") {
      std::vector<int> sizes = {9}, starts = {9};  // cleared first
      get_group_cluster(check, base, sizes, starts);
      got = sizes;
      // The model prints the sizes, a -1 and then the starts. Joining the two vectors in the same
      // way lets one comparison cover both, and -1 cannot be mistaken for a size or a start
      // position.
      got.push_back(-1);
      got.insert(got.end(), starts.begin(), starts.end());
    } else if (c.kind == "merge") {
      std::vector<std::vector<int>> cuts = {c.in};
      // The cut points are changed in place and the return value tells whether any pair was
      // merged, so both go into got. With method 3, or with fewer than 100 layers, the model
      // expects the cuts back unchanged and a 0.
      const bool merged = merge_cutpoints_to_reduce_gdma_cost(check, {base}, cuts);
      got = cuts[0];
      got.push_back(-1);
      got.push_back(merged ? 1 : 0);
    }
    ++seen[c.kind];
    EXPECT_EQ(got, c.expect) << "case " << i << " " << c.kind << " n " << c.n;
    // Matching the questions in order, and not just the result, shows that the search skips and
    // stops where the model does. Two searches can find the same groups and still check different
    // candidates.
    EXPECT_EQ(script.calls, c.calls) << "case " << i << " " << c.kind << " n " << c.n;
    // One wrong step tends to upset many later cases, so the loop ends after the first case that
    // fails and keeps the output readable.
    if (HasFailure()) break;
  }
  EXPECT_EQ(seen["dp"], 300);
  EXPECT_EQ(seen["merge"], 60);
  run_command("rm -rf '" + dir + "'");
}

// Hand-made tables for the edges: one-layer base groups ask nothing, the
// cut table of one whole range gives one cut, equal merged costs stay apart.
TEST_F(GroupSearch, DynamicProgrammingEdges) {
  ScriptedCase one;
  one.n = 1;
  ScriptedCheck s1{one, {}};
  group_method = 3;
  EXPECT_EQ(dp_layer_group_ends(base_of(1), s1.check()), std::vector<int>{0});
  group_method = 4;
  EXPECT_EQ(dp_cluster_cut_points(base_of(1), s1.check()), std::vector<int>{0});
  EXPECT_TRUE(s1.calls.empty());

  std::vector<int> cuts = {5};
  // The table gives the split for each range of clusters, and a split equal to the end of the
  // range means one whole group. Entry [0][2] is 2, so clusters 0 to 2 form one group ending at
  // start 5 + size 4 - 1 = 8, which is added after the 5 already there.
  generate_groups_cut_with_cluster({{0, 2, 2}, {0, 1, 1}, {0, 0, 2}}, {2, 3, 4}, {0, 2, 5}, 0, 2,
                                   cuts);
  EXPECT_EQ(cuts, (std::vector<int>{5, 8}));
  // Entry [0][2] is now 1, so the range splits into clusters 0-1 and 2. Entry [0][1] is 0 and
  // splits 0-1 again. The three single clusters end at 0 + 2 - 1 = 1, 2 + 3 - 1 = 4 and 5 + 4 - 1
  // = 8, added from left to right.
  generate_groups_cut_with_cluster({{0, 0, 1}, {0, 1, 1}, {0, 0, 2}}, {2, 3, 4}, {0, 2, 5}, 0, 2,
                                   cuts);
  EXPECT_EQ(cuts, (std::vector<int>{5, 8, 1, 4, 8}));

  // 100 layers cut at 49: merging costs exactly the sum, then one less.
  for (int merged_cost : {30, 29}) {
    ScriptedCase c;
    // 100 is the smallest size at which method 4 merges at all: the cluster limit is 100 / 50 = 2
    // here, while at 99 layers it is 1 and the cuts would come back untouched.
    c.n = 100;
    c.iv[{0, 49}] = Interval{true, 10};
    c.iv[{50, 99}] = Interval{true, 20};
    c.iv[{0, 99}] = Interval{true, merged_cost};
    ScriptedCheck s{c, {}};
    std::vector<std::vector<int>> cut_points = {{49, 99}};
    // The two groups cost 10 + 20 = 30. A merged cost of 30 is no gain, so both cuts stay and the
    // result is false. With 29 the merge is strictly cheaper, the cut at 49 goes and only 99 is
    // left.
    EXPECT_EQ(merge_cutpoints_to_reduce_gdma_cost(s.check(), {base_of(100)}, cut_points),
              merged_cost == 29);
    EXPECT_EQ(cut_points[0], merged_cost == 29 ? std::vector<int>{99} : (std::vector<int>{49, 99}));
    group_method = 3;  // only method 4 merges
    EXPECT_FALSE(merge_cutpoints_to_reduce_gdma_cost(s.check(), {base_of(100)}, cut_points));
    // Back to 4 for the second round of the loop; otherwise the case with cost 29 would run under
    // method 3 and never merge.
    group_method = 4;
  }
}

TEST_F(GroupSearch, DynamicProgrammingFatalChecks) {
  group_method = 4;
  ScriptedCase c;
  // With three layers the cluster limit is 1, so each layer is a cluster and its own cost is
  // needed before any split is compared. Layer 0 passes and layer 1 is scripted as invalid, which
  // is fatal because no grouping could hold it. Layer 2 needs no entry as it is never reached.
  c.n = 3;
  c.iv[{0, 0}] = Interval{true, 1};
  c.iv[{1, 1}] = Interval{false, 1};
  ScriptedCheck s{c, {}};
  EXPECT_EXIT(dp_cluster_cut_points(base_of(3), s.check()), ::testing::ExitedWithCode(255),
              "is_layer_group_valid\\(net_graph, sub_group, p_qycompiler_context, true, "
              "&group_cost_results\\[idx\\]\\[idx\\], shape_secs, layer_ids\\)\n[^\n]*ASSERT "
              "info: none\\.");
  ScriptedCase m;
  m.n = 100;
  // Merging starts from cut points whose groups must already be valid. The left group 0..49 passes
  // and the right one 50..99 does not, so the call ends before it asks about the merged range
  // 0..99, which is why that range has no entry.
  m.iv[{0, 49}] = Interval{true, 10};
  m.iv[{50, 99}] = Interval{false, 20};
  ScriptedCheck sm{m, {}};
  std::vector<std::vector<int>> cut_points = {{49, 99}};
  EXPECT_EXIT(merge_cutpoints_to_reduce_gdma_cost(sm.check(), {base_of(100)}, cut_points),
              ::testing::ExitedWithCode(255), "layer_group_valid\n[^\n]*ASSERT info: none\\.");
}

// Through layer_group on a graph: layers 0 and 3 may not share a group
// (3 reads 0 from L2), layer 4 runs alone. Each search covers the subnet
// in order with groups the compiler accepts.
TEST_F(GroupSearch, MethodsThreeToFiveRunThroughLayerGroup) {
  for (int method : {3, 4, 5}) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      const std::string dir = make_temp_dir();
      ASSERT_EQ(chdir(dir.c_str()), 0);  // the genetic search writes its log here
      bind_counting_stub();
      chain(6, {{3, 0}});
      world().global_only.insert(subnet[4]);
      world().bdc_cycles[subnet[0]] = 1000;
      group_method = method;
      Context ctx;
      std::vector<LgInfo> groups(2);
      qylog::set_v(3);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      layer_group(net.get(), groups, subnet, &ctx);
      const std::string log = ::testing::internal::GetCapturedStderr();
      const std::string out = ::testing::internal::GetCapturedStdout();
      std::vector<int> order;
      for (const LgInfo& g : groups) {
        // The three methods may choose different groups, so rules are checked instead of a fixed
        // list. Joining the groups must give exactly the subnet, which rules out a layer that is
        // lost, repeated or out of order.
        order.insert(order.end(), g.ids.begin(), g.ids.end());
        bool has0 = false, has3 = false;
        for (int id : g.ids) {
          has0 = has0 || id == subnet[0];
          has3 = has3 || id == subnet[3];
        }
        EXPECT_FALSE(has0 && has3) << method;
        // Layer 4 is marked as global-only and may appear only in a group of one, so any larger
        // group must not contain it.
        if (g.ids.size() > 1) {
          for (int id : g.ids) EXPECT_NE(id, subnet[4]) << method;
        }
      }
      EXPECT_EQ(order, subnet) << method;
      EXPECT_NE(log.find("[*** find the layer group ***]"), std::string::npos) << method << log;
      const std::string rule(60, '=');
      const std::string banner =
          "\n" + rule + "\n*** Dynamic programming layer group with cluster optimization \n" +
          rule + "\n";
      EXPECT_EQ(out.rfind(banner, 0) == 0, method == 4) << method << out;
      EXPECT_EQ(out.find("\nGenetic: ") != std::string::npos, method == 5) << method << out;
      EXPECT_EQ(out.back(), '\n') << method;
    });
  }
}

// ---------------------------------------------------------------- genetic search

// The genetic search in Python, drawing glibc's rand() through ctypes after
// srand(42), on scripted group costs; per case the candidates it checked,
// its log lines and what it printed.
const char kGeneticModel[] = R"PY(
# Reference model of the genetic group search, drawing glibc's rand().
import ctypes, random
libc = ctypes.CDLL("libc.so.6")
INT_MAX = 2**31 - 1

def cost_add(a, b):
    if a == INT_MAX or b == INT_MAX:
        return INT_MAX
    return min(a + b, INT_MAX)

def r():
    return libc.rand()

class Genetic:
    def __init__(self, n, iv, size, iters, rate):
        self.n, self.iv = n, iv
        self.size, self.iters, self.rate = size, iters, rate
        self.pop = []
        self.calls = []
        self.chromosome = [1 if r() % 10 == 0 else 0 for _ in range(n)]

    def groups(self, ch):
        out, cur = [], []
        for i in range(self.n):
            cur.append(i)
            if ch[i] != 0:
                out.append(cur)
                cur = []
        if cur:
            out.append(cur)
        return out

    def fitness(self, ch):
        s = 0
        for g in self.groups(ch):
            self.calls.append((g[0], g[-1]))
            v, cost = self.iv[(g[0], g[-1])]
            if not v:
                return INT_MAX
            s = cost_add(s, cost)
        return s

    def exists(self, ch):
        return any(m[0] == ch for m in self.pop)

    def insert(self, ch, cost):
        lo, hi = 0, len(self.pop) - 1
        while lo <= hi:
            mid = lo + (hi - lo) // 2
            if self.pop[mid][1] == cost:
                self.pop.insert(mid, (ch, cost))
                return
            if self.pop[mid][1] < cost:
                lo = mid + 1
            else:
                hi = mid - 1
        self.pop.insert(lo, (ch, cost))

    def initial(self):
        w = list(self.chromosome)
        self.pop.append((list(w), self.fitness(w)))
        for _ in range(self.iters):
            k = r() % (self.n - 1) + 1
            # libstdc++ random_shuffle over positions 1 .. k-1
            first, last = 1, k
            if first != last:
                for i in range(first + 1, last):
                    j = first + r() % ((i - first) + 1)
                    w[i], w[j] = w[j], w[i]
            c = self.fitness(w)
            if not self.exists(w):
                self.pop.append((list(w), c))
            if len(self.pop) == self.size:
                break
        self.pop.sort(key=lambda m: m[1])

    def cross(self, p1, p2):
        c1, c2 = list(p1), list(p2)
        n = self.n
        a = r() % (n - 1) + 1
        b = r() % (n - a) + a
        if a == b:
            if a - 1 > 0:
                a -= 1
            elif b + 1 < n:
                b += 1
        for i in range(a, b):
            c1[i], c2[i] = c2[i], c1[i]
        m = r() % 100 + 1
        if self.rate >= m:
            i = r() % (n - 1) + 1
            c1[i] = 1 - c1[i]
            i = r() % (n - 1) + 1
            c2[i] = 1 - c2[i]
        f1 = self.fitness(c1)
        f2 = self.fitness(c2)
        if not self.exists(c1):
            self.insert(c1, f1)
        if not self.exists(c2):
            self.insert(c2, f2)

    def run(self):
        self.initial()
        log = []
        for g in range(self.iters):
            if g % 10 == 9:
                self.rate -= 1
            log.append("%d,%d" % (g, self.pop[0][1]))
            prev = len(self.pop)
            if len(self.pop) < 2:
                self.cross(self.pop[0][0], self.pop[0][0])
                if self.size < len(self.pop):
                    self.pop.pop()
                continue
            if len(self.pop) == 2:
                self.cross(self.pop[0][0], self.pop[1][0])
            else:
                while True:
                    a = r() % len(self.pop)
                    b = r() % len(self.pop)
                    if a != b:
                        break
                self.cross(self.pop[a][0], self.pop[b][0])
            d = len(self.pop) - prev
            if d == 2 and self.size < len(self.pop):
                del self.pop[-2:]
            if d == 1 and self.size < len(self.pop):
                self.pop.pop()
        best, cost = self.pop[0]
        out = "\nGenetic: " + "".join("%d " % e for e in best) + " | cost: %d\n" % cost
        for k, g in enumerate(self.groups(best)):
            out += "group %d : " % k + "".join("%d " % (100 + p) for p in g) + "\n"
        return out, log

def main():
    rnd = random.Random(42)
    lines = []
    for t in range(40):
        n = [2, 3][t] if t < 2 else rnd.randrange(2, 13)
        iv = {}
        p_valid = rnd.choice([0.5, 0.8, 1.0])
        for a in range(n):
            for b in range(a, n):
                iv[(a, b)] = (a == b or rnd.random() < p_valid,
                              rnd.randrange(0, rnd.choice([3, 50]) * (b - a + 1)))
        size, iters, rate = (20, 80, 5) if t % 4 else (rnd.randrange(2, 6), rnd.randrange(5, 30), 60)
        libc.srand(42)
        gen = Genetic(n, iv, size, iters, rate)
        out, log = gen.run()
        lines.append("case %d %d %d %d" % (n, size, iters, rate))
        for (a, b) in sorted(set(gen.calls)):
            v, cost = iv[(a, b)]
            lines.append("iv %d %d %d %d" % (a, b, int(v), cost))
        lines.append("calls " + " ".join("%d %d" % c for c in gen.calls))
        lines.append("log " + " ".join(log))
        lines.append("out " + out.replace("\n", "|"))
    print("\n".join(lines))

main()
)PY";

TEST_F(GroupSearch, GeneticSearchFollowsThePythonModel) {
  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/oracle.py") << kGeneticModel;
  const CommandResult r =
      run_command(std::string(QY_TEST_PYTHON) + " '" + dir + "/oracle.py' > '" + dir + "/cases'");
  ASSERT_EQ(r.status, 0) << r.output;
  // The working directory and the state of rand() belong to the whole process, and the body
  // changes both. The search writes its log under a relative name, so the chdir makes it land in
  // the temporary folder.
  QY_IN_CHILD(false, {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ifstream f(dir + "/cases");
    int count = 0;
    ScriptedCase c;
    int size = 0, iters = 0, rate = 0;
    std::string want_log, want_out;
    auto run_case = [&]() {
      // script refers to c, which the reading loop reuses for every case. A case must therefore be
      // run to its end before the next "case" line overwrites c.
      ScriptedCheck script{c, {}};
      // The model seeds with 42 just before it builds its object, and building it already draws
      // one number per layer for the first grouping. Seeding has to come before the constructor
      // and be repeated for each case, or all later draws shift.
      std::srand(42);
      // In the model a candidate is a row of 0 and 1 in which a 1 ends a group: 0 1 0 0 1 means
      // the groups 0-1 and 2-4. Its cost is the sum over the groups, or INT_MAX as soon as one is
      // invalid, and the groups after that one are not asked about.
      Genetic genetic(script.check(), base_of(c.n), size, iters, rate);
      ::testing::internal::CaptureStdout();
      genetic.run();
      std::string out = ::testing::internal::GetCapturedStdout();
      // The model writes its printed text on one line with | in place of each line break, so the
      // captured output is changed in the same way before the two are compared.
      for (char& ch : out) ch = ch == '\n' ? '|' : ch;
      // Every case reads the same file name, so the comparison holds only if a run starts the log
      // afresh instead of adding to the lines of the case before. The lines are joined with single
      // spaces, as the model does.
      std::ifstream log_file("genetic_log.csv");
      std::string log, line;
      while (std::getline(log_file, line)) log += (log.empty() ? "" : " ") + line;
      EXPECT_EQ(out, want_out) << "case " << count;
      EXPECT_EQ(log, want_log) << "case " << count;
      EXPECT_EQ(script.calls, c.calls) << "case " << count;
      // The groups cover the base group in order.
      std::vector<int> order;
      for (const LgInfo& g : genetic.groups) order.insert(order.end(), g.ids.begin(), g.ids.end());
      EXPECT_EQ(order, base_of(c.n)) << "case " << count;
      ++count;
    };
    for (std::string text; std::getline(f, text);) {
      std::istringstream line(text);
      std::string key;
      line >> key;
      if (key == "case") {
        // A case is complete only when the next one begins, so it is run here and the last one is
        // run after the loop. n is 0 only before the first "case" line, since the model uses at
        // least 2 layers.
        if (c.n != 0) run_case();
        // Starting from an empty record drops the old intervals. Otherwise a candidate scripted
        // only for an earlier case would be answered instead of being reported as unknown.
        c = ScriptedCase();
        line >> c.n >> size >> iters >> rate;
      } else if (key == "iv") {
        int a, b, valid, cost;
        line >> a >> b >> valid >> cost;
        c.iv[{a, b}] = Interval{valid != 0, cost};
      } else if (key == "calls") {
        c.calls = ints_of(line);
      } else if (key == "log") {
        want_log = text.size() > 4 ? text.substr(4) : "";
      } else if (key == "out") {
        // The text after the four characters of "out " is taken as it stands, because reading it
        // with >> would drop the spaces that belong to the printed output.
        want_out = text.substr(4);
      }
    }
    if (c.n != 0) run_case();
    EXPECT_EQ(count, 40);
  });
  run_command("rm -rf '" + dir + "'");
}

// ---------------------------------------------------------------- group file

class GroupFile : public GroupSearch {
 public:
  // path names a file that does not exist yet; each test decides whether to create it. The folder
  // is new for every SetUp, so a case cannot find the file saved by the one before.
  void SetUp() override {
    GroupSearch::SetUp();
    dir = make_temp_dir();
    path = dir + "/groups.txt";
  }
  // "%0".."%9" stand for the ids of subnet positions.
  std::string text(std::string s) const {
    // Takes the ids from subnet, so chain must have run first: with subnet {7, 8}, "%0 %1" becomes
    // "7 8". A position past the end of the chain makes at throw. Each replacement is made of
    // digits only and adds no new %, so the inner search comes to an end.
    for (int p = 9; p >= 0; --p) {
      const std::string key = "%" + std::to_string(p);
      for (size_t at = s.find(key); at != std::string::npos; at = s.find(key)) {
        s.replace(at, key.size(), std::to_string(subnet.at(p)));
      }
    }
    return s;
  }
  // A file that cannot be opened reads as an empty string, so a match with non-empty text also
  // shows that the file is there.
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
    // Loading is all or nothing. When the second line is bad, the valid group from the first line
    // must not stay behind, so the cases that do not load expect no groups at all.
    std::vector<std::vector<int>> groups;
    const char* warning;
  };
  // Layer 3 reads layer 2 from L2, so a line naming %2 and %3 together is an invalid group. Groups
  // follow the order of the lines, not group_id: the ids 3 and 1 load in that order, and the last
  // line has no group_id. Together the lines must name each layer of the subnet once and in order.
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
        // The expected warning goes through text as well, because the log prints real layer ids
        // where the table has %2 or %3.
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
  // With the variable unset there is no path to work with: loading reports false so that the
  // normal search can run, and saving does nothing. The empty output shows that not even the
  // banner about loading from a file is printed.
  EXPECT_FALSE(layer_groups_load(net.get(), groups, subnet, nullptr));
  layer_groups_save(groups);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The first save goes to the path itself, the second to the same name with .new, and a third finds
// both taken and writes nothing. In the link part both names are links to a target that does not
// exist, so neither choice is free, and the target must still not exist after the save.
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
    // With both there, nothing is written: the third save keeps them as
    // they were.
    groups[0].ids = {9};
    layer_groups_save(groups);
    EXPECT_EQ(read(path + ".new"), "group_id: 0, layer_id: 7 8 \n");
    EXPECT_EQ(read(path), "group_id: 0, layer_id: 7 8 \ngroup_id: 1, layer_id: 12 \n");
    // A link where the file would be is not written through.
    const std::string linked = path + ".linked", target = path + ".target";
    ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (linked + ".new").c_str()), 0);
    setenv("QYCOMPILER_LAYER_GROUP_FILE", linked.c_str(), 1);
    layer_groups_save(groups);
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0);
  });
}

// A save that cannot be written whole (no such folder, a file-size limit)
// says why and leaves no part of the file; it never reports success.
TEST_F(GroupFile, ASaveThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  // The 300 groups make the text long enough to hit the size limit: each line has at least 34
  // characters, so the whole is over 10000 bytes against a limit of 4096. The write then fails
  // part of the way through, when some of the text may already be in the file.
  QY_IN_CHILD(false, {
    std::vector<LgInfo> groups(300);
    for (size_t i = 0; i < groups.size(); ++i) groups[i].ids = {int(i), int(i) + 1000000};
    const struct {
      const char* label;
      std::string file;
      rlim_t size_limit;
      const char* why;
    } cases[] = {
        {"no such folder", path + ".gone/groups.txt", RLIM_INFINITY, "No such file or directory"},
        // Above the log's own lines (captured into a file), below the groups'.
        {"a file-size limit", path + ".small", 4096, "File too large"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      setenv("QYCOMPILER_LAYER_GROUP_FILE", c.file.c_str(), 1);
      // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When it
      // is ignored, the write fails with "File too large" instead, and that is the error the save
      // has to report.
      signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again once
      // it is lowered, and the limit has to be lifted after the save.
      const struct rlimit limit = {c.size_limit, RLIM_INFINITY};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      qylog::set_v(4);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      layer_groups_save(groups);
      const std::string log =
          ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
      // The limit covers every file the process writes, including its own output if that goes to a
      // file, so it is lifted before the checks below can print anything.
      const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &none);
      struct stat st;
      // lstat must fail, which means nothing is left under this name, neither a shortened file nor
      // a link. A shortened file could later be taken for a saved grouping.
      EXPECT_NE(lstat(c.file.c_str(), &st), 0);
      EXPECT_EQ(log.find("successfully"), std::string::npos) << log;
      EXPECT_NE(log.find("the layer groups are not saved"), std::string::npos) << log;
      EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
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
      // The first run finds no file, searches and saves to path. The second finds that file, loads
      // the groups and, as path is now taken, saves to path with .new. That is why the search
      // message appears only in the first log and the two files end up the same.
      ASSERT_TRUE(pass->run(&ir, &ctx));
      log = ::testing::internal::GetCapturedStderr();
      ::testing::internal::GetCapturedStdout();
      // Both runs use the same ir, which still holds four groups when the second one starts.
      // Expecting exactly four again shows that the pass replaces them instead of adding to them.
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
