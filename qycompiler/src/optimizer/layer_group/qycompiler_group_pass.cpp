/*
 * Splits the base groups of a subnet into layer groups and chooses the split by estimated cycle
 * cost. One search bisects for long valid groups and then moves the cuts, one runs dynamic
 * programming over single layers, and one runs it over small clusters before moving and merging
 * cuts. They share one representation, ascending lists of inclusive end positions within a base
 * group, which get_final_layer_group turns into groups. A file named by an environment variable
 * can supply the groups instead; it is accepted as a whole or not at all, and the same variable
 * names where groups are saved.
 */
#include "optimizer/layer_group/qycompiler_group_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/layer_group/qycompiler_net_group.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"

namespace qycompiler {

// ---------------------------------------------------------------- default search

int cost_add(int a, int b) {
  // INT_MAX marks a cost that cannot be used and has to stay INT_MAX even when the other term is
  // negative.
  if (a == INT_MAX || b == INT_MAX) return INT_MAX;
  // Summed in 64 bits because int overflow is undefined: 2000000000 + 2000000000 comes back as
  // INT_MAX, not as a negative cost that would win every comparison.
  const int64_t s = static_cast<int64_t>(a) + b;
  if (s > INT_MAX) return INT_MAX;
  if (s < INT_MIN) return INT_MIN;
  return static_cast<int>(s);
}

// With group_method 4, 80 layers give 1, 100 give 2 and 250 give 5. A result of 1 turns clustering
// off and also makes the cut-moving and merging steps skip that base group.
int get_max_layer_num_in_cluster(unsigned n) {
  if (group_method != 4) return 2;
  return n < 100 ? 1 : static_cast<int>(n / 50);
}

// first and last are positions in the base group, not layer ids, and both are included; first >
// last leaves out empty.
void get_layer_group(const std::vector<int>& base_group, std::vector<int>& out, int first,
                     int last) {
  out.clear();
  for (int i = first; i <= last; ++i) out.push_back(base_group[i]);
}

// Takes the longest valid group found from start by bisection, cuts after it and begins again
// behind the cut. With 8 layers and at most 3 allowed in a group, end goes 7, 3, 1, 2: the first
// two fail, 1 and 2 pass, and the first cut is 2. An empty base group gives no cuts.
void min_group_cut_with_bisection(NetGraph* net_graph, const std::vector<int>& base_group,
                                  std::vector<int>& cut_points, Context* ctx,
                                  const std::vector<int>& layer_ids) {
  cut_points.clear();
  const int n = static_cast<int>(base_group.size());
  const int last = n - 1;
  int start = 0, end = last, lo = start, hi = last, best = start;
  while (start < n) {
    // lo is the last end that passed, or start itself, so the bisection has closed. A group of one
    // layer is therefore accepted without being checked.
    if (end == lo) {
      cut_points.push_back(best);
      start = best + 1;
      end = last;
      best = lo = start;
      hi = last;
      continue;
    }
    LgInfo candidate;
    get_layer_group(base_group, candidate.ids, start, end);
    int cost = 0;
    shape_secs secs;
    // The cut is the longest possible only if shorter prefixes of a valid group are valid too;
    // otherwise it is still an end that passed, just perhaps not the longest.
    if (is_layer_group_valid(net_graph, candidate, ctx, false, &cost, secs, layer_ids)) {
      best = end;
      lo = end;
    } else {
      hi = end;
    }
    // Rounding down makes end equal lo once hi is lo + 1, which ends the search for this group.
    end = (lo + hi) / 2;
  }
}

namespace {

bool same_secs(const shape_secs& a, const shape_secs& b) {
  return a.nsecs == b.nsecs && a.dsecs == b.dsecs && a.hsecs == b.hsecs && a.wsecs == b.wsecs;
}

}  // namespace

// Returns true only when this pair of groups costs less than info->min_cost, and only then updates
// info. Both groups pass the first part of the checks before either enters the second, so a bad
// pair is dropped early.
bool sequence_group_cost_update(NetGraph* net_graph, LgInfo* left_layer_group,
                                LgInfo* right_layer_group, Context* ctx, SequenceGroupsInfo* info,
                                bool* order_flag, const std::vector<int>& layer_ids) {
  QY_ASSERT(left_layer_group->ids.size() > 0, "left_layer_group.ids.size():%d ",
            static_cast<int>(left_layer_group->ids.size()));
  QY_ASSERT(right_layer_group->ids.size() > 0, "right_layer_group.ids.size():%d ",
            static_cast<int>(right_layer_group->ids.size()));
  LgInfo* groups[2] = {left_layer_group, right_layer_group};
  // order_flag picks the group checked first and flips after each part that passes. With two
  // groups of several layers, the one that fails part 1 or part 2 is thus checked first in the
  // next call, where it can end the work sooner.
  if (!*order_flag) std::swap(groups[0], groups[1]);
  Graph* graph = net_graph->get_basic_graph();
  std::unique_ptr<NetTimeStep> tables[2] = {std::unique_ptr<NetTimeStep>(new NetTimeStep()),
                                            std::unique_ptr<NetTimeStep>(new NetTimeStep())};
  // Between the checks of a group its table is only read or resized.
  AssignmentReuse reuse[2] = {AssignmentReuse(tables[0].get()), AssignmentReuse(tables[1].get())};
  int cost[2] = {0, 0};
  shape_secs secs[2];
  // same holds while the slicing found for each checked group equals the one stored with the best
  // pair so far. The early cost comparison is made only in that case.
  bool valid = true, same = true;
  for (int p = 0; p < 2 && valid; ++p) {
    LgInfo* g = groups[p];
    group_check_show(g->ids);
    // A group handled here has its cost already and needs no time step table; it does not clear
    // same either.
    if (group_one_layer_proc(net_graph, g->ids, ctx, true, &cost[p], secs[p])) continue;
    if (!group_dynamic_valid_check(net_graph, *g)) {
      valid = false;
      break;
    }
    secs[p] = init_group_data_secs(net_graph, *g);
    if (!group_valid_pre_check(net_graph, *g) ||
        !group_vaild_post_check_part1(net_graph, *g, tables[p].get(), ctx, secs[p], layer_ids)) {
      valid = false;
      break;
    }
    *order_flag = !*order_flag;
    // The early estimate needs both groups, so once one slicing differs the other cost is not
    // worth computing.
    if (!same) continue;
    const shape_secs& stored = g == left_layer_group ? info->left_secs : info->right_secs;
    if (!same_secs(secs[p], stored)) {
      same = false;
    } else if (stripe_mine_max_slice(graph, *g, secs[p]) == 1) {
      valid = false;
      break;
    } else {
      cost[p] = get_group_cycle_cost_by_model(graph, tables[p].get(), *g, secs[p], ctx);
    }
  }
  if (!valid) return false;
  if (same) {
    const int pre = cost_add(cost[0], cost[1]);
    QYLOG(4) << "The pre cost of the two group is " << pre;
    // A negative min_cost means that no pair has been accepted yet. An early cost equal to the
    // best still goes on to the full check.
    if (info->min_cost >= 0 && info->min_cost < pre) return false;
  }
  for (int p = 0; p < 2; ++p) {
    LgInfo* g = groups[p];
    if (g->ids.size() <= 1) continue;
    reuse[p].reuse_next();
    if (!group_vaild_post_check_part2(net_graph, *g, tables[p].get(), ctx, secs[p], layer_ids)) {
      return false;
    }
    *order_flag = !*order_flag;
    cost[p] = get_group_cycle_cost_by_model(graph, tables[p].get(), *g, secs[p], ctx);
  }
  const int total = cost_add(cost[0], cost[1]);
  QYLOG(4) << "The final cost of the two group is " << total;
  // A tie is refused, so among equally cheap cuts the one tried first stays.
  if (info->min_cost >= 0 && info->min_cost <= total) return false;
  info->min_cost = total;
  // The groups may have been swapped above; this maps the slicings back to their sides, as the
  // next call compares them by side.
  const int left = groups[0] == left_layer_group ? 0 : 1;
  info->left_secs = secs[left];
  info->right_secs = secs[1 - left];
  return true;
}

// Moves each cut between its two neighbours and keeps the cheapest position. The number of groups
// does not change, and the last cut of a base group stays where it is.
void consider_redundant_computation_and_gdma_cost(NetGraph* net_graph, Context* ctx,
                                                  const std::vector<std::vector<int>>& base_groups,
                                                  std::vector<std::vector<int>>& cut_points,
                                                  const std::vector<int>& layer_ids) {
  for (size_t i = 0; i < base_groups.size() && i < cut_points.size(); ++i) {
    std::vector<int>& cut = cut_points[i];
    if (cut.size() < 2) continue;
    if (static_cast<unsigned>(
            get_max_layer_num_in_cluster(static_cast<unsigned>(base_groups[i].size()))) <= 1) {
      continue;
    }
    // Goes from right to left, so cut[k + 1] is already settled when cut[k] moves, while cut[k -
    // 1] still has its old value.
    for (int k = static_cast<int>(cut.size()) - 2; k >= 0; --k) {
      // With cuts {2, 5, 9} and k = 1, lower is 3 and the positions 8 down to 3 are tried, so
      // neither group is ever empty.
      const int lower = k < 1 ? 0 : cut[k - 1] + 1;
      // Started anew for each cut, since a best cost for one pair of groups says nothing about
      // another pair.
      SequenceGroupsInfo info;
      // The old cut stays if no position is accepted.
      int best = cut[k];
      bool order_flag = true;
      int j = 0;
      const int limit = getenv_int("QYCOMPILER_GROUP_SEARCH_COUNT", -1);
      for (cut[k] = cut[k + 1] - 1; cut[k] >= lower; --cut[k]) {
        // -1 means no limit. The test comes before the count, so a limit of 3 tries 4 positions.
        if (limit != -1) {
          if (j > limit) break;
          ++j;
        }
        LgInfo left, right;
        get_layer_group(base_groups[i], left.ids, lower, cut[k]);
        get_layer_group(base_groups[i], right.ids, cut[k] + 1, cut[k + 1]);
        set_group_type(net_graph, left);
        set_group_type(net_graph, right);
        if (sequence_group_cost_update(net_graph, &left, &right, ctx, &info, &order_flag,
                                       layer_ids)) {
          best = cut[k];
          QYLOG(4) << "//// Group cost " << info.min_cost << ", optimal cut point " << best;
        }
      }
      // The loop used cut[k] itself as its counter and left it at the last position tried.
      cut[k] = best;
    }
  }
}

// Cuts {2, 5} give the positions 0 .. 2 and 3 .. 5. Layers behind the last cut would be left out,
// so that cut has to be the last position of the base group. The groups are appended to what
// layer_groups already holds.
void get_final_layer_group(NetGraph* net_graph, const std::vector<std::vector<int>>& base_groups,
                           const std::vector<std::vector<int>>& cut_points,
                           std::vector<LgInfo>& layer_groups) {
  for (size_t i = 0; i < base_groups.size() && i < cut_points.size(); ++i) {
    int start = 0;
    for (int c : cut_points[i]) {
      LgInfo group;
      get_layer_group(base_groups[i], group.ids, start, c);
      set_group_type(net_graph, group);
      layer_groups.push_back(group);
      start = c + 1;
    }
  }
}

void redundant_compute_aware_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                         const std::vector<int>& layer_ids, Context* ctx) {
  std::vector<std::vector<int>> base_groups;
  get_base_layer_group(net_graph, layer_ids, base_groups);
  const std::string rule54(54, '-'), rule61(61, '-');
  QYLOG(4) << rule54;
  QYLOG(4) << "** try to find the minimal number of layer groups";
  QYLOG(4) << rule54;
  std::vector<std::vector<int>> cut_points(base_groups.size());
  for (size_t i = 0; i < base_groups.size(); ++i) {
    // The bisection settles how many groups there are; the later step only shifts their borders.
    min_group_cut_with_bisection(net_graph, base_groups[i], cut_points[i], ctx, layer_ids);
  }
  QYLOG(4) << rule61;
  QYLOG(4) << "** Search for the layer group with considering";
  QYLOG(4) << "** both redundant computation and gdma cost";
  QYLOG(4) << rule61;
  consider_redundant_computation_and_gdma_cost(net_graph, ctx, base_groups, cut_points, layer_ids);
  get_final_layer_group(net_graph, base_groups, cut_points, layer_groups);
}

// ---------------------------------------------------------------- dynamic programming

GroupCheck make_group_check(NetGraph* net_graph, Context* ctx, const std::vector<int>& layer_ids) {
  // The callbacks keep plain pointers to net_graph and ctx, which must outlive the GroupCheck, but
  // their own copy of layer_ids.
  GroupCheck check;
  check.valid = [net_graph, ctx, layer_ids](LgInfo& group, int* cost, shape_secs& secs) {
    return is_layer_group_valid(net_graph, group, ctx, true, cost, secs, layer_ids);
  };
  check.layer_cycles = [net_graph, ctx](int layer_id) {
    return get_global_layer_cycle_count(
        net_graph->get_basic_graph()->must_get_layer_by_id(layer_id), ctx);
  };
  check.set_type = [net_graph](LgInfo& group) { set_group_type(net_graph, group); };
  return check;
}

namespace {

// Positions first..last of the base group as one candidate.
bool check_range(const GroupCheck& check, const std::vector<int>& base_group, int first, int last,
                 int* cost, shape_secs& secs) {
  LgInfo group;
  get_layer_group(base_group, group.ids, first, last);
  *cost = 0;
  // Callers reuse cost and secs from one candidate to the next, so both are reset to keep an
  // earlier result from showing through.
  secs = shape_secs();
  return check.valid(group, cost, secs);
}

// The part of a slicing that dp_layer_group_ends compares; dsecs is left out.
struct Secs3 {
  int n = 1, h = 1, w = 1;
};

Secs3 secs3(const shape_secs& s) { return Secs3{s.nsecs, s.hsecs, s.wsecs}; }

std::string cut_points_text(const std::vector<int>& cuts) {
  std::string line;
  for (int c : cuts) line += std::to_string(c) + " ";
  return line;
}

void log_cut_points(const std::vector<std::vector<int>>& cut_points) {
  for (size_t i = 0; i < cut_points.size(); ++i) {
    QYLOG(4) << "base group idx " << i << " cut point: " << cut_points_text(cut_points[i]);
  }
}

}  // namespace

// f[j] is the lowest cost found for positions 0 .. j and pre[j] the end of the group before the
// one ending at j, with -1 for none. Each candidate p costs f[p] plus the group p + 1 .. j. Not
// every p is tried: the candidates are last_cut, the cuts in history and a window below j, which
// keeps the number of costly checks down.
std::vector<int> dp_layer_group_ends(const std::vector<int>& base_group, const GroupCheck& check) {
  const int n = static_cast<int>(base_group.size());
  if (n <= 1) return {0};
  std::vector<int> f(n, -1), pre(n, -1);
  // last_cut ends the group before the one being extended, hint remembers that the previous step
  // preferred to cut just before its layer, and lower bounds the backward scan.
  int last_cut = -1, hint = -1, lower = -1;
  Secs3 cur;
  std::set<int> history;
  // Nothing lies before position 0, so a cut at -1 costs 0.
  auto f_at = [&f](int p) { return p < 0 ? 0 : f[p]; };
  for (int j = 0; j < n; ++j) {
    bool flag = false;
    int cost = 0;
    shape_secs secs;
    // The cheapest move comes first: let layer j join the group that starts behind last_cut.
    if (check_range(check, base_group, last_cut + 1, j, &cost, secs)) {
      f[j] = cost_add(f_at(last_cut), cost);
      pre[j] = last_cut;
      if (secs.nsecs == cur.n && secs.hsecs == cur.h && cur.h == 1 && secs.wsecs == cur.w &&
          cur.w == 1) {
        // No height or width slicing: look back only to the hint.
        const int h = hint == -1 ? j - 1 : hint;
        // Without a hint the scan tries j - 1 alone; a hint is the previous layer's own cut, j -
        // 2, so then it tries two positions. A window starting at last_cut moves up by one, as
        // that cut was tested just above.
        lower = h;
        if (last_cut == h) lower = last_cut + 1;
      } else if (secs.nsecs == cur.n &&
                 ((secs.hsecs == cur.h && cur.h > 1) || (secs.wsecs == cur.w && cur.w > 1))) {
        // The slicing is unchanged but height or width is cut; flag lets the scan stop once
        // shorter groups no longer reduce the sections.
        lower = last_cut + 1;
        flag = true;
      } else {
        // A new slicing may make any cut behind last_cut worthwhile, so the window opens fully.
        lower = last_cut + 1;
        cur = secs3(secs);
      }
    } else {
      // Layer j cannot join, so f[j] stays unset until a candidate below passes.
      f[j] = -1;
      pre[j] = -1;
      lower = last_cut + 1;
    }
    Secs3 best = cur;
    // Former values of last_cut may pay again for a longer range, although the window scan does
    // not test them.
    for (int p : history) {
      if (p == last_cut) continue;
      const int fp = f_at(p);
      if (!check_range(check, base_group, p + 1, j, &cost, secs)) continue;
      const int total = cost_add(fp, cost);
      QYLOG(4) << "hist " << p << ", f[hist] " << fp << ", j " << j << ", pre_f[j] " << f[j]
               << ", last_cost " << cost << ", total " << total;
      if (f[j] == -1 || total < f[j]) {
        QYLOG(4) << "Use history cut point " << p;
        f[j] = total;
        pre[j] = p;
        best = secs3(secs);
      }
    }
    int misses = 0;
    for (int k = j - 1; k >= lower; --k) {
      if (history.count(k) != 0) continue;
      const int fk = f_at(k);
      // Has to run before the test below, which reads the secs it fills in.
      const bool valid = check_range(check, base_group, k + 1, j, &cost, secs);
      // The sections grow again: a longer group cannot get cheaper.
      if (flag && k != hint && (secs.hsecs >= cur.h || secs.wsecs >= cur.w)) break;
      if (valid) {
        const int total = cost_add(fk, cost);
        QYLOG(4) << "k " << k << ", f[k] " << fk << ", j " << j << ", pre_f[j] " << f[j]
                 << ", last_cost " << cost << ", total " << total;
        if (f[j] == -1 || total < f[j]) {
          QYLOG(4) << "find new cut point k " << k;
          f[j] = total;
          pre[j] = k;
          best = secs3(secs);
        }
        misses = 0;
      } else {
        ++misses;
      }
      // Two invalid groups in a row end the scan; a valid one in between resets the count.
      if (misses > 1) break;
    }
    hint = -1;
    // A cut right before j is noted only as a hint: the next layer may still fit the group behind
    // last_cut, so that start is kept. Any other new cut replaces last_cut, which moves into
    // history.
    if (pre[j] == j - 1) {
      hint = pre[j];
    } else if (pre[j] != last_cut) {
      history.insert(last_cut);
      last_cut = pre[j];
      // The slicing to compare with from now on is that of the group behind the new cut.
      cur = best;
    }
  }
  std::vector<int> ends;
  // Follows pre back from the last position, inserting in front to keep the ends ascending: with n
  // = 6, pre[5] = 3 and pre[3] = -1 the result is {3, 5}.
  for (int p = n - 1; p >= 0; p = pre[p]) ends.insert(ends.begin(), p);
  return ends;
}

void dynamic_programming_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                     const std::vector<int>& layer_ids, Context* ctx) {
  std::vector<std::vector<int>> base_groups;
  get_base_layer_group(net_graph, layer_ids, base_groups);
  const GroupCheck check = make_group_check(net_graph, ctx, layer_ids);
  std::vector<std::vector<int>> ends;
  for (const std::vector<int>& base : base_groups) ends.push_back(dp_layer_group_ends(base, check));
  get_final_layer_group(net_graph, base_groups, ends, layer_groups);
}

// Joins neighbouring layers into clusters so that the dynamic programming has fewer items to
// combine. Entry c of both outputs describes the same cluster, by its size and its first position.
void get_group_cluster(const GroupCheck& check, const std::vector<int>& base_group,
                       std::vector<int>& cluster_sizes, std::vector<int>& cluster_starts) {
  cluster_sizes.clear();
  cluster_starts.clear();
  const int n = static_cast<int>(base_group.size());
  const int max = get_max_layer_num_in_cluster(static_cast<unsigned>(n));
  auto record = [&](int size, int start) {
    cluster_sizes.push_back(size);
    cluster_starts.push_back(start);
  };
  if (max < 2) {
    for (int i = 0; i < n; ++i) record(1, i);
  } else {
    int start = 0, i = 1, count = 1, acc = 0;
    // start is the first layer of the open cluster, i the layer asking to join, count the layers
    // in it and acc its cost so far. k stays equal to i and bounds the loop.
    for (int k = 1; k < n;) {
      if (i == start + 1) acc = check.layer_cycles(base_group[start]);
      acc = cost_add(acc, check.layer_cycles(base_group[i]));
      int cost = 0;
      shape_secs secs;
      // A layer joins only when running the cluster as one group is cheaper.
      const bool valid = check_range(check, base_group, start, i, &cost, secs) && cost < acc;
      // The next layer is then weighed against the merged cost plus its own, not against the sum
      // of single layers.
      if (valid) acc = cost;
      // The cluster closes when layer i is refused, when layer i fills it up to max, or when no
      // layer is left.
      if (!valid || count >= max - 1 || k == n - 1) {
        if (valid) ++count;
        record(count, start);
        // A layer that joined is used up, so the next cluster starts behind it and k skips one
        // more; a refused layer starts the next cluster itself.
        start = valid ? i + 1 : i;
        if (valid) ++k;
        i = start + 1;
        count = 1;
        acc = 0;
        // The last layer has no partner left. With max = 2 and 5 layers that pair up, the sizes
        // are 2, 2, 1.
        if (start == n - 1) {
          record(1, start);
          break;
        }
      } else {
        ++count;
        ++i;
      }
      ++k;
    }
  }
  QYLOG(4) << "group cluster process:";
  QYLOG(4) << "max layer num in one cluster is " << max;
  QYLOG(4) << "cluster group num: " << cluster_sizes.size();
  std::string starts, ids, sizes;
  for (size_t c = 0; c < cluster_sizes.size(); ++c) {
    starts += std::to_string(cluster_starts[c]) + " ";
    ids += std::to_string(base_group[cluster_starts[c]]) + " ";
    sizes += std::to_string(cluster_sizes[c]) + " ";
  }
  QYLOG(4) << starts;
  QYLOG(4) << ids;
  QYLOG(4) << sizes;
}

void get_group_cluster(NetGraph* net_graph, const std::vector<int>& base_group,
                       std::vector<int>& cluster_sizes, std::vector<int>& cluster_starts,
                       Context* ctx, const std::vector<int>& layer_ids) {
  get_group_cluster(make_group_check(net_graph, ctx, layer_ids), base_group, cluster_sizes,
                    cluster_starts);
}

// Reads the cut table back into end positions: cut[first][last] == last means that these clusters
// form one group, any other k splits them after cluster k. The left half is visited first, so the
// points come out ascending.
void generate_groups_cut_with_cluster(const std::vector<std::vector<int>>& cut,
                                      const std::vector<int>& cluster_sizes,
                                      const std::vector<int>& cluster_starts, int first, int last,
                                      std::vector<int>& cut_points) {
  const int k = cut[first][last];
  if (k == last) {
    // Turns a cluster index into a layer position: a cluster with start 2 and size 2 ends at 3.
    cut_points.push_back(cluster_starts[last] + cluster_sizes[last] - 1);
    return;
  }
  generate_groups_cut_with_cluster(cut, cluster_sizes, cluster_starts, first, k, cut_points);
  generate_groups_cut_with_cluster(cut, cluster_sizes, cluster_starts, k + 1, last, cut_points);
}

// Interval dynamic programming over clusters: group_cost_results[m][e] is the lowest cost for
// clusters m .. e, either as one group or as the best split into two ranges already solved.
std::vector<int> dp_cluster_cut_points(const std::vector<int>& base_group,
                                       const GroupCheck& check) {
  std::vector<int> sizes, starts;
  get_group_cluster(check, base_group, sizes, starts);
  const int c = static_cast<int>(sizes.size());
  if (c < 2) return {0};
  std::vector<std::vector<int>> group_cost_results(c, std::vector<int>(c, 0));
  std::vector<std::vector<int>> cut(c, std::vector<int>(c, 0));
  for (int idx = 0; idx < c; ++idx) {
    int cost = 0;
    shape_secs secs;
    // Every cluster must be valid by itself, because the longer ranges are built on these costs.
    if (!check_range(check, base_group, starts[idx], starts[idx] + sizes[idx] - 1, &cost, secs)) {
      assert_fail(
          "is_layer_group_valid(net_graph, sub_group, p_qycompiler_context, true, "
          "&group_cost_results[idx][idx], shape_secs, layer_ids)",
          __FILE__, __LINE__, "");
    }
    group_cost_results[idx][idx] = cost;
    cut[idx][idx] = idx;
  }
  // Ranges are solved by rising length, so both halves of a split are ready when they are read.
  for (int len = 2; len <= c; ++len) {
    for (int m = 0; m + len <= c; ++m) {
      const int e = m + len - 1;
      group_cost_results[m][e] = INT_MAX;
      for (int s = m; s <= e; ++s) {
        int t = INT_MAX;
        // s == e stands for no split: the whole range is checked as one group.
        if (s == e) {
          int cost = 0;
          shape_secs secs;
          if (check_range(check, base_group, starts[m], starts[e] + sizes[e] - 1, &cost, secs)) {
            t = cost;
          }
        } else {
          t = cost_add(group_cost_results[m][s], group_cost_results[s + 1][e]);
        }
        // The strict test keeps the first of equal choices. The unsplit group is tried last, so it
        // has to be cheaper than every split to be taken.
        if (t < group_cost_results[m][e]) {
          group_cost_results[m][e] = t;
          cut[m][e] = s;
        }
      }
    }
  }
  std::vector<int> cut_points;
  generate_groups_cut_with_cluster(cut, sizes, starts, 0, c - 1, cut_points);
  return cut_points;
}

// Joins neighbouring groups when the joint group is valid and costs less than the two apart. The
// result tells the caller whether the cuts have changed.
bool merge_cutpoints_to_reduce_gdma_cost(const GroupCheck& check,
                                         const std::vector<std::vector<int>>& base_groups,
                                         std::vector<std::vector<int>>& cut_points) {
  if (group_method != 4) return false;
  bool merged = false;
  for (size_t i = 0; i < base_groups.size() && i < cut_points.size(); ++i) {
    const std::vector<int>& base = base_groups[i];
    if (get_max_layer_num_in_cluster(static_cast<unsigned>(base.size())) <= 1) continue;
    std::vector<int>& cut = cut_points[i];
    // 0 means that the left cost is not known yet; afterwards it is carried over from the previous
    // step, which saves a check.
    int cost_l = 0, cost_r = 0;
    size_t j = 0;
    while (j + 1 < cut.size()) {
      const int start = j == 0 ? 0 : cut[j - 1] + 1;
      const int c = cut[j], next = cut[j + 1];
      shape_secs secs;
      bool layer_group_valid = true;
      if (cost_l == 0) layer_group_valid = check_range(check, base, start, c, &cost_l, secs);
      if (layer_group_valid)
        layer_group_valid = check_range(check, base, c + 1, next, &cost_r, secs);
      QY_ASSERT(layer_group_valid);
      int cost_m = 0;
      // With cuts {2, 5, 9}, a cheaper group 0 .. 5 removes the 2, and the next turn weighs 0 .. 5
      // against 6 .. 9.
      if (check_range(check, base, start, next, &cost_m, secs) &&
          cost_m < cost_add(cost_l, cost_r)) {
        cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        cost_l = cost_m;  // the merged group meets its next neighbour
      } else {
        ++j;
        // The right group becomes the left one of the next pair.
        cost_l = cost_r;
      }
    }
  }
  return merged;
}

bool merge_cutpoints_to_reduce_gdma_cost(NetGraph* net_graph, Context* ctx,
                                         const std::vector<std::vector<int>>& base_groups,
                                         std::vector<std::vector<int>>& cut_points,
                                         const std::vector<int>& layer_ids) {
  return merge_cutpoints_to_reduce_gdma_cost(make_group_check(net_graph, ctx, layer_ids),
                                             base_groups, cut_points);
}

void dynamic_programming_slice_group_with_cluster(NetGraph* net_graph,
                                                  std::vector<LgInfo>& layer_groups,
                                                  const std::vector<int>& layer_ids, Context* ctx) {
  const std::string rule60(60, '='), rule61(61, '-');
  std::cout << "\n"
            << rule60 << "\n*** Dynamic programming layer group with cluster optimization \n"
            << rule60 << std::endl;
  std::vector<std::vector<int>> base_groups;
  get_base_layer_group(net_graph, layer_ids, base_groups);
  const GroupCheck check = make_group_check(net_graph, ctx, layer_ids);
  std::vector<std::vector<int>> cut_points;
  for (const std::vector<int>& base : base_groups) {
    cut_points.push_back(dp_cluster_cut_points(base, check));
  }
  log_cut_points(cut_points);
  QYLOG(4) << rule61;
  QYLOG(4) << "** Search for the layer group with considering";
  QYLOG(4) << "** both redundant computation and gdma cost";
  QYLOG(4) << rule61;
  consider_redundant_computation_and_gdma_cost(net_graph, ctx, base_groups, cut_points, layer_ids);
  log_cut_points(cut_points);
  QYLOG(4) << rule61;
  QYLOG(4) << "** merge the cut group with considering";
  QYLOG(4) << "** reduce gdma move cost";
  QYLOG(4) << rule61;
  if (merge_cutpoints_to_reduce_gdma_cost(check, base_groups, cut_points)) {
    log_cut_points(cut_points);
    // Merging gives the remaining cuts new neighbours, so they are moved once more; no second
    // merge follows.
    consider_redundant_computation_and_gdma_cost(net_graph, ctx, base_groups, cut_points,
                                                 layer_ids);
  }
  log_cut_points(cut_points);
  get_final_layer_group(net_graph, base_groups, cut_points, layer_groups);
}

// ---------------------------------------------------------------- layer-group file

namespace {

// Read by both layer_groups_load and layer_groups_save.
const char kGroupFileEnv[] = "QYCOMPILER_LAYER_GROUP_FILE";

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

struct GroupLine {
  std::string group_id;  // texts as written, for messages
  std::string layer_id;
  bool has_layer_id = false;
  std::vector<int> ids;
};

// A layer id as atoi reads it; a number outside the int range names no layer.
int parse_id(const std::string& piece) {
  // strtol sets errno only on failure, so a leftover ERANGE would make a good number look out of
  // range. A piece without digits reads as 0.
  errno = 0;
  const long v = std::strtol(piece.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

// The line "group_id: 0, layer_id: 3 4 5" gives the group id text "0" and the ids {3, 4, 5}. Items
// without a colon or with another key are ignored, and a repeated key keeps its last value.
GroupLine parse_group_line(const std::string& line) {
  GroupLine g;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t comma = line.find(',', pos);
    if (comma == std::string::npos) comma = line.size();
    const std::string item = line.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(item.substr(0, colon));
    const std::string value = trim(item.substr(colon + 1));
    if (key == "group_id") {
      g.group_id = value;
    } else if (key == "layer_id") {
      g.layer_id = value;
      g.has_layer_id = true;
    }
  }
  size_t p = 0;
  while (p < g.layer_id.size()) {
    const size_t b = g.layer_id.find(' ', p);
    const size_t e = b == std::string::npos ? g.layer_id.size() : b;
    // Several blanks in a row produce empty pieces, which would otherwise be read as layer 0.
    if (e > p) g.ids.push_back(parse_id(g.layer_id.substr(p, e - p)));
    p = e + 1;
  }
  return g;
}

void warn_and_fall_back(const std::string& what) {
  const std::string rule(51, '-');
  QYLOG(2) << rule;
  QYLOG(2) << what;
  QYLOG(2) << " Run the normal layer group process.";
  QYLOG(2) << rule;
}

}  // namespace

// Returns true only if the file gives a complete, valid grouping. On false the caller has to run a
// search, and no part of the file is left in layer_groups.
bool layer_groups_load(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                       const std::vector<int>& layer_ids, Context* ctx) {
  const char* env = std::getenv(kGroupFileEnv);
  if (env == nullptr) return false;
  const std::string path = env;
  const std::string rule(58, '=');
  std::cout << "\n"
            << rule << "\n*** Load layer group info from file " << path << "\n"
            << rule << std::endl;
  std::ifstream file(path);
  if (!file.is_open()) {
    const std::string rule51(51, '-');
    QYLOG(2) << rule51;
    QYLOG(2) << " File " << path << " does not exist."
             << " Run the normal layer group process.";
    QYLOG(2) << rule51;
    return false;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);

  // The file decides which layers are compiled: every layer of the subnet's
  // base groups must appear once, in subnet order.
  std::map<int, size_t> position;
  for (size_t i = 0; i < layer_ids.size(); ++i) position.insert({layer_ids[i], i});
  std::set<int> seen;
  // Starts below position 0 and runs on across lines, so the order also holds from one group to
  // the next.
  int64_t last_pos = -1;
  for (const std::string& line : lines) {
    GroupLine parsed = parse_group_line(line);
    LgInfo group;
    group.ids = parsed.ids;
    // A blank line has no layer_id and therefore rejects the whole file.
    bool ok = parsed.has_layer_id && !group.ids.empty();
    for (size_t k = 0; ok && k < group.ids.size(); ++k) {
      auto it = position.find(group.ids[k]);
      // Refuses an unknown id, a repeated one and one that steps back: with layer_ids {4, 7, 9},
      // the line "7 4" fails because position 0 does not follow position 1.
      ok = it != position.end() && seen.insert(group.ids[k]).second &&
           static_cast<int64_t>(it->second) > last_pos;
      if (ok) last_pos = static_cast<int64_t>(it->second);
    }
    int cost = 0;
    shape_secs secs;
    // The costly check runs only once the ids themselves are in order.
    if (ok) ok = is_layer_group_valid(net_graph, group, ctx, true, &cost, secs, layer_ids);
    if (!ok) {
      warn_and_fall_back(" group_id: " + parsed.group_id + " layer_id: " + parsed.layer_id +
                         " is invalid!");
      layer_groups.clear();
      return false;
    }
    set_group_type(net_graph, group);
    layer_groups.push_back(group);
  }
  if (layer_groups.empty()) {
    warn_and_fall_back(" File " + path + " holds no layer group.");
    return false;
  }
  std::vector<std::vector<int>> base_groups;
  get_base_layer_group(net_graph, layer_ids, base_groups);
  // Coverage is measured against the base groups, so a layer that is in layer_ids but in no base
  // group may be absent from the file.
  for (const std::vector<int>& base : base_groups) {
    for (int id : base) {
      if (seen.count(id) != 0) continue;
      warn_and_fall_back(" File " + path + " leaves out layer " + std::to_string(id) + ".");
      layer_groups.clear();
      return false;
    }
  }
  return true;
}

void layer_groups_save(const std::vector<LgInfo>& layer_groups) {
  const char* env = std::getenv(kGroupFileEnv);
  if (env == nullptr) return;
  std::string path = env;
  // An existing file is never overwritten, nor written through a link; with
  // the ".new" beside it taken too, the groups are not saved.
  struct stat st;
  // lstat looks at a link itself, so even a link to a missing file counts as taken.
  if (lstat(path.c_str(), &st) == 0) path += ".new";
  if (lstat(path.c_str(), &st) == 0) {
    QYLOG(2) << kGroupFileEnv << "=" << env << ": " << path
             << " exists too; the layer groups are not saved (remove it to save them)";
    return;
  }
  const std::string rule(36, '=');
  QYLOG(4) << rule;
  QYLOG(4) << "== save layer groups to file " << path;
  std::string text;
  for (size_t i = 0; i < layer_groups.size(); ++i) {
    // Written in the form that parse_group_line reads, one group per line.
    text += "group_id: " + std::to_string(i) + ", layer_id: ";
    for (int id : layer_groups[i].ids) text += std::to_string(id) + " ";
    text += "\n";
  }
  // Created here (never through a link, never over a file that appeared
  // since the look above); a part written is removed again.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Saved at once, since later calls may overwrite errno.
  int err = fd < 0 ? errno : 0;
  // write may accept only part of the text, so the loop goes on from done. An interrupted call is
  // repeated, and a return of 0 counts as an I/O error because it would otherwise loop forever.
  for (size_t done = 0; err == 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  // close can be the first call to report a failed write; an earlier error is kept over it.
  if (fd >= 0 && close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A valid fd means that this call created the file, so nobody else's file is removed.
    if (fd >= 0) unlink(path.c_str());
    QYLOG(2) << kGroupFileEnv << "=" << env << ": " << path << " could not be written ("
             << std::strerror(err) << "); the layer groups are not saved";
    return;
  }
  QYLOG(4) << "== save layer groups successfully";
  QYLOG(4) << rule;
}

void layer_groups_show(const std::vector<LgInfo>& layer_groups) {
  const std::string rule(36, '=');
  QYLOG(4) << rule;
  QYLOG(4) << "== show layer groups";
  for (size_t i = 0; i < layer_groups.size(); ++i) {
    std::string line = "group " + std::to_string(i) + " layer_id: ";
    for (int id : layer_groups[i].ids) line += std::to_string(id) + " ";
    QYLOG(4) << line;
  }
  QYLOG(4) << rule;
}

}  // namespace qycompiler
