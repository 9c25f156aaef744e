// Run order of the subnet records: SWITCH and MERGE records are combined,
// then a simulation places every record and writes control flow as
// next-subnet positions.
#include <iostream>

#include "qycompiler_log.h"
#include "subnets/subnet_split_internal.h"

namespace qycompiler {

namespace {

using SubnetList = std::vector<subnet_basic_info*>;

struct loop_context {
  bool loop_branch = false;  // the body hangs on the SWITCH record's true output
  subnet_basic_info* switch_subnet = nullptr;
  subnet_basic_info* merge_subnet = nullptr;
  SubnetSet cond_subnets;
  SubnetSet loop_subnets;
};

struct branch_context {
  subnet_basic_info* switch_subnet = nullptr;
  SubnetList merge_subnets;  // placed after both branches
  SubnetSet false_subnets;
  SubnetSet true_subnets;
};

void remove_subnets(SubnetSet& subnets, const SubnetSet& removed) {
  for (subnet_basic_info* s : removed) {
    subnets.erase(s);
    delete s;
  }
}

SubnetSet get_all_dep_subnets(subnet_basic_info* s, size_t i) {
  SubnetSet deps, added;
  for (subnet_basic_info* p : s->prev_subnets) {
    if (vec_contains(p->outputs, s->inputs[i])) added.insert(p);
  }
  while (!added.empty()) {
    SubnetSet next;
    for (subnet_basic_info* a : added) {
      if (deps.insert(a).second) next.insert(a->prev_subnets.begin(), a->prev_subnets.end());
    }
    for (auto it = next.begin(); it != next.end();) {
      it = deps.count(*it) ? next.erase(it) : std::next(it);
    }
    added.swap(next);
  }
  return deps;
}

GraphEdge* last_input(const subnet_basic_info* s) {
  return s->inputs.empty() ? nullptr : s->inputs.back();
}

SubnetSet __get_data_dep_switch_with_same_cond(subnet_basic_info* s) {
  SubnetSet result;
  for (size_t i = 0; i + 1 < s->inputs.size(); ++i) {
    for (subnet_basic_info* d : get_all_dep_subnets(s, i)) {
      if (d->type == SUBNET_SWITCH && last_input(d) == last_input(s)) result.insert(d);
    }
  }
  return result;
}

bool can_be_same_switch_group(subnet_basic_info* s, const SubnetSet& group) {
  if (group.empty()) return true;
  if (group.count(s)) return false;
  for (size_t i = 0; i + 1 < s->inputs.size(); ++i) {
    GraphNode* p = s->inputs[i]->in;
    if (p != nullptr && p->is(QYNET_MERGE)) return true;
  }
  SubnetSet deps = __get_data_dep_switch_with_same_cond(s);
  for (subnet_basic_info* g : group) {
    if (deps.count(g)) return false;
    for (subnet_basic_info* d : __get_data_dep_switch_with_same_cond(g)) {
      if (deps.count(d)) return false;
    }
  }
  return true;
}

void combine_switch_subnet_with_same_condition(SubnetSet& subnets) {
  SubnetSet pending;
  for (subnet_basic_info* s : subnets) {
    if (s->type == SUBNET_SWITCH) pending.insert(s);
  }
  std::vector<SubnetSet> groups;
  while (!pending.empty()) {
    subnet_basic_info* first = *pending.begin();
    pending.erase(pending.begin());
    GraphEdge* cond = last_input(first);
    SubnetSet group{first};
    for (subnet_basic_info* s : pending) {
      if (cond != nullptr && last_input(s) == cond && can_be_same_switch_group(s, group)) {
        group.insert(s);
      }
    }
    for (subnet_basic_info* s : group) pending.erase(s);
    groups.push_back(group);
  }
  SubnetSet removed;
  for (SubnetSet& group : groups) {
    subnet_basic_info* target = *group.begin();
    for (subnet_basic_info* s : group) {
      if (s == target) continue;
      combine_into_subnet(s, target);
      removed.insert(s);
    }
    std::cout << "switch subnet_id=" << target->id << " layer_num=" << target->layers.size()
              << std::endl;
  }
  remove_subnets(subnets, removed);
}

void combine_merge_subnet_to_related_switch(SubnetSet& subnets) {
  std::map<GraphEdge*, subnet_basic_info*> cond_to_merge;
  SubnetSet removed;
  for (subnet_basic_info* m : subnets) {
    if (m->type != SUBNET_MERGE) continue;
    GraphEdge* cond = nullptr;
    for (GraphEdge* o : m->outputs) {
      for (GraphNode* c : o->outs) {
        if (c->is(QYNET_SWITCH) && c->ins.size() > 1) cond = c->ins[1];
      }
    }
    if (cond == nullptr) continue;
    auto it = cond_to_merge.find(cond);
    if (it != cond_to_merge.end()) {
      combine_into_subnet(m, it->second);
      removed.insert(m);
    } else {
      cond_to_merge[cond] = m;
    }
  }
  remove_subnets(subnets, removed);
}

void run_single_subnet(subnet_basic_info* r, SubnetList& order) {
  order.push_back(r);
  r->index = static_cast<int>(order.size()) - 1;
  r->next_subnet_ids.push_back(r->index + 1);
}

bool subnet_can_run(const subnet_basic_info* r, const SubnetList& order) {
  size_t count = 0;
  for (subnet_basic_info* p : r->prev_subnets) {
    if (vec_contains(order, p)) ++count;
  }
  // A loop's MERGE fed by a net input starts on that input: its other
  // predecessor is the loop body, which runs only after it.
  if (r->type == SUBNET_MERGE) return count >= 1 || r->has_outside_input;
  return count == r->prev_subnets.size();
}

void switch_next_subnets_classify(subnet_basic_info* switch_subnet, SubnetList& false_subnets,
                                  SubnetList& true_subnets, SubnetList& both_subnets) {
  QY_ASSERT(switch_subnet->type == SUBNET_SWITCH,
            "switch_subnet type:%d should be SUBNET_SWITCH: 4",
            static_cast<int>(switch_subnet->type));
  for (subnet_basic_info* s : switch_subnet->next_subnets) {
    int true_num = 0, false_num = 0;
    for (GraphEdge* t : s->inputs) {
      if (!vec_contains(switch_subnet->outputs, t) || t->in == nullptr) continue;
      if (t->in->outs.size() > 1 && t->in->outs[1] == t) {
        ++true_num;
      } else {
        ++false_num;
      }
    }
    if (true_num && false_num) {
      both_subnets.push_back(s);
    } else if (true_num) {
      true_subnets.push_back(s);
    } else if (false_num) {
      false_subnets.push_back(s);
    }
  }
  QY_ASSERT(true_subnets.size() + false_subnets.size() + both_subnets.size() ==
                switch_subnet->next_subnets.size(),
            "true_subnets.size:%lu, false_subnets.size:%lu, both_subnets.size:%lu, "
            "next_subnets.size:%lu",
            true_subnets.size(), false_subnets.size(), both_subnets.size(),
            switch_subnet->next_subnets.size());
}

void extend_subnets(SubnetList& list, bool forward, const subnet_basic_info* excluded) {
  while (true) {
    SubnetList collected;
    for (subnet_basic_info* r : list) {
      if (r == excluded) continue;
      for (subnet_basic_info* n : forward ? r->next_subnets : r->prev_subnets) {
        if (!vec_contains(list, n) && !vec_contains(collected, n)) collected.push_back(n);
      }
    }
    if (collected.empty()) return;
    list.insert(list.end(), collected.begin(), collected.end());
  }
}

void remove_succeeding_subnets(SubnetSet& subnets, subnet_basic_info* r,
                               const subnet_basic_info* excluded) {
  SubnetList list{r};
  extend_subnets(list, true, excluded);
  for (subnet_basic_info* s : list) subnets.erase(s);
}

branch_context gen_branch_context(const SubnetSet& remaining, subnet_basic_info* switch_subnet) {
  QY_ASSERT(switch_subnet->type == SUBNET_SWITCH,
            "switch_subnet type:%d should be SUBNET_SWITCH: 4",
            static_cast<int>(switch_subnet->type));
  branch_context ctx;
  ctx.switch_subnet = switch_subnet;
  SubnetList false_list, true_list;
  switch_next_subnets_classify(switch_subnet, false_list, true_list, ctx.merge_subnets);
  extend_subnets(false_list, true, switch_subnet);
  extend_subnets(true_list, true, switch_subnet);
  ctx.false_subnets = SubnetSet(false_list.begin(), false_list.end());
  ctx.true_subnets = SubnetSet(true_list.begin(), true_list.end());
  for (subnet_basic_info* m : false_list) {
    if (m->type != SUBNET_MERGE || !ctx.true_subnets.count(m)) continue;
    remove_succeeding_subnets(ctx.true_subnets, m, switch_subnet);
    remove_succeeding_subnets(ctx.false_subnets, m, switch_subnet);
    ctx.merge_subnets.push_back(m);
  }
  if (!ctx.merge_subnets.empty()) return ctx;
  auto join_branch = [&](const SubnetList& list, SubnetSet& branch) {
    for (subnet_basic_info* m : list) {
      if (m->type != SUBNET_MERGE || vec_contains(ctx.merge_subnets, m)) continue;
      bool all_known = true;
      for (subnet_basic_info* p : m->prev_subnets) {
        if (p != switch_subnet && remaining.count(p) && !vec_contains(list, p)) all_known = false;
      }
      if (!all_known) continue;
      remove_succeeding_subnets(branch, m, switch_subnet);
      ctx.merge_subnets.push_back(m);
    }
  };
  join_branch(false_list, ctx.false_subnets);
  join_branch(true_list, ctx.true_subnets);
  return ctx;
}

void run_normal_subnets(const SubnetSet& subnets, SubnetList& order);

void run_branch_subnets(branch_context* ctx, SubnetList& valid_subnets) {
  QY_ASSERT(!vec_contains(valid_subnets, ctx->switch_subnet));
  subnet_basic_info* w = ctx->switch_subnet;
  run_single_subnet(w, valid_subnets);
  const int p = static_cast<int>(valid_subnets.size());
  w->next_subnet_ids = {p, p};
  if (!ctx->false_subnets.empty()) {
    run_normal_subnets(ctx->false_subnets, valid_subnets);
    w->next_subnet_ids[1] = static_cast<int>(valid_subnets.size());
  }
  subnet_basic_info* last = valid_subnets.back();
  if (!ctx->true_subnets.empty()) run_normal_subnets(ctx->true_subnets, valid_subnets);
  if (last->next_subnet_ids.empty()) last->next_subnet_ids.resize(1);
  last->next_subnet_ids[0] = static_cast<int>(valid_subnets.size());
  for (subnet_basic_info* m : ctx->merge_subnets) {
    if (!vec_contains(valid_subnets, m)) run_single_subnet(m, valid_subnets);
  }
}

loop_context gen_loop_context(const SubnetSet&, subnet_basic_info* merge_subnet) {
  QY_ASSERT(merge_subnet->type == SUBNET_MERGE, "merge_subnet type:%d should be SUBNET_MERGE:3",
            static_cast<int>(merge_subnet->type));
  loop_context ctx;
  loop_context* pctx = &ctx;
  ctx.merge_subnet = merge_subnet;
  SubnetList list;
  for (subnet_basic_info* s : merge_subnet->next_subnets) {
    if (s->type == SUBNET_SWITCH && s->inputs.size() == merge_subnet->outputs.size() + 1) {
      ctx.switch_subnet = s;
    } else {
      list.push_back(s);
    }
  }
  extend_subnets(list, true, ctx.switch_subnet);
  ctx.cond_subnets = SubnetSet(list.begin(), list.end());
  if (ctx.switch_subnet == nullptr) return ctx;
  ctx.cond_subnets.erase(ctx.switch_subnet);
  SubnetList false_subnets, true_subnets, both_subnets;
  switch_next_subnets_classify(ctx.switch_subnet, false_subnets, true_subnets, both_subnets);
  QY_ASSERT(both_subnets.empty(), "both_subnets should be empty");
  extend_subnets(false_subnets, true, merge_subnet);
  extend_subnets(true_subnets, true, merge_subnet);
  ctx.loop_branch = vec_contains(true_subnets, merge_subnet);
  const SubnetList& loop_subnets = ctx.loop_branch ? true_subnets : false_subnets;
  QY_ASSERT(vec_contains(loop_subnets, pctx->merge_subnet));
  ctx.loop_subnets = SubnetSet(loop_subnets.begin(), loop_subnets.end());
  ctx.loop_subnets.erase(merge_subnet);
  return ctx;
}

bool can_run_loop_subnets(const loop_context& ctx, const SubnetList& order) {
  SubnetList assumed = order;
  assumed.push_back(ctx.merge_subnet);
  assumed.insert(assumed.end(), ctx.cond_subnets.begin(), ctx.cond_subnets.end());
  for (subnet_basic_info* c : ctx.cond_subnets) {
    if (!subnet_can_run(c, assumed)) return false;
  }
  if (ctx.switch_subnet == nullptr) return true;
  assumed.push_back(ctx.switch_subnet);
  assumed.insert(assumed.end(), ctx.loop_subnets.begin(), ctx.loop_subnets.end());
  for (subnet_basic_info* b : ctx.loop_subnets) {
    if (!subnet_can_run(b, assumed)) return false;
  }
  return true;
}

void run_loop_subnets(loop_context* ctx, SubnetList& valid_subnets) {
  QY_ASSERT(!vec_contains(valid_subnets, ctx->merge_subnet));
  run_single_subnet(ctx->merge_subnet, valid_subnets);
  run_normal_subnets(ctx->cond_subnets, valid_subnets);
  if (ctx->switch_subnet == nullptr) return;
  QY_ASSERT(!vec_contains(valid_subnets, ctx->switch_subnet));
  subnet_basic_info* w = ctx->switch_subnet;
  run_single_subnet(w, valid_subnets);
  run_normal_subnets(ctx->loop_subnets, valid_subnets);
  valid_subnets.back()->next_subnet_ids = {ctx->merge_subnet->index};
  w->next_subnet_ids.resize(2);
  w->next_subnet_ids[ctx->loop_branch ? 1 : 0] = w->index + 1;
  w->next_subnet_ids[ctx->loop_branch ? 0 : 1] = static_cast<int>(valid_subnets.size());
}

void remove_placed(SubnetSet& remaining, const SubnetList& order) {
  for (auto it = remaining.begin(); it != remaining.end();) {
    it = vec_contains(order, *it) ? remaining.erase(it) : std::next(it);
  }
}

void run_normal_subnets(const SubnetSet& subnets, SubnetList& order) {
  SubnetSet remaining = subnets;
  SubnetSet merge_subnets, switch_subnets;
  while (!remaining.empty()) {
    const size_t remaining_before = remaining.size();
    const size_t merges_before = merge_subnets.size();
    size_t sweep_size;
    do {
      sweep_size = remaining.size();
      for (subnet_basic_info* r : remaining) {
        if (vec_contains(order, r) || !subnet_can_run(r, order)) continue;
        if (r->type == SUBNET_MERGE) {
          merge_subnets.insert(r);
        } else if (r->type == SUBNET_SWITCH) {
          switch_subnets.insert(r);
        } else {
          run_single_subnet(r, order);
        }
      }
      for (subnet_basic_info* w : switch_subnets) {
        if (!subnet_can_run(w, order)) continue;
        remove_placed(remaining, order);
        branch_context ctx = gen_branch_context(remaining, w);
        run_branch_subnets(&ctx, order);
      }
      switch_subnets.clear();
      remove_placed(remaining, order);
    } while (remaining.size() != sweep_size);

    for (subnet_basic_info* m : merge_subnets) {
      if (vec_contains(order, m)) {
        merge_subnets.erase(m);
        break;
      }
      remove_placed(remaining, order);
      loop_context ctx = gen_loop_context(remaining, m);
      if (can_run_loop_subnets(ctx, order)) {
        run_loop_subnets(&ctx, order);
        merge_subnets.erase(m);
        break;
      }
    }
    remove_placed(remaining, order);
    // Records that wait on each other through a cycle without a SWITCH never
    // become runnable: stop instead of spinning.
    if (remaining.size() == remaining_before && merge_subnets.size() == merges_before) {
      QY_FATAL_NO_TRACE(
          "subnet ordering makes no progress: %zu subnet records cannot be placed (first "
          "subnet_id=%d); the net has a dependence cycle without a SWITCH",
          remaining.size(), (*remaining.begin())->id);
    }
  }
}

}  // namespace

void gen_subnet_topo(const SubnetSet& subnets) {
  std::map<GraphEdge*, subnet_basic_info*> producer;
  for (subnet_basic_info* s : subnets) {
    s->next_subnets.clear();
    s->prev_subnets.clear();
    for (GraphEdge* o : s->outputs) producer[o] = s;
  }
  for (subnet_basic_info* s : subnets) {
    s->has_outside_input = false;
    for (GraphEdge* t : s->inputs) {
      auto it = producer.find(t);
      if (it == producer.end()) {
        s->has_outside_input = true;
        continue;
      }
      it->second->next_subnets.insert(s);
      s->prev_subnets.insert(it->second);
    }
  }
}

void combine_into_subnet(subnet_basic_info* src_subnet, subnet_basic_info* dst_subnet) {
  QY_ASSERT(src_subnet->type == dst_subnet->type, "src_subnet type:%d, dst_subnet type:%d",
            static_cast<int>(src_subnet->type), static_cast<int>(dst_subnet->type));
  dst_subnet->layers.insert(src_subnet->layers.begin(), src_subnet->layers.end());
  dst_subnet->sorted_layer_ids.insert(dst_subnet->sorted_layer_ids.begin(),
                                      src_subnet->sorted_layer_ids.begin(),
                                      src_subnet->sorted_layer_ids.end());
  dst_subnet->sorted_layers.insert(dst_subnet->sorted_layers.begin(),
                                   src_subnet->sorted_layers.begin(),
                                   src_subnet->sorted_layers.end());
  for (GraphEdge* t : src_subnet->inputs) {
    if (!vec_contains(dst_subnet->inputs, t))
      dst_subnet->inputs.insert(dst_subnet->inputs.begin(), t);
  }
  for (GraphEdge* t : src_subnet->outputs) {
    if (!vec_contains(dst_subnet->outputs, t)) {
      dst_subnet->outputs.insert(dst_subnet->outputs.begin(), t);
    }
  }
  src_subnet->layers.clear();
  src_subnet->inputs.clear();
  src_subnet->outputs.clear();
  src_subnet->sorted_layers.clear();
  src_subnet->sorted_layer_ids.clear();
}

std::vector<subnet_basic_info*> sort_subnets(SubnetSet& subnets) {
  gen_subnet_topo(subnets);
  combine_switch_subnet_with_same_condition(subnets);
  combine_merge_subnet_to_related_switch(subnets);
  gen_subnet_topo(subnets);
  SubnetList order;
  run_normal_subnets(subnets, order);
  if (!order.empty()) order.back()->next_subnet_ids.clear();
  return order;
}

}  // namespace qycompiler
