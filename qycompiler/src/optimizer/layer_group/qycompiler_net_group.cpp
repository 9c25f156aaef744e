/*
 * Splits a list of layers into base groups and decides whether a candidate group can run as one
 * unit from local memory. is_layer_group_valid leads the check: a single layer is accepted at
 * once, while longer groups pass graph-only tests before the costly passes for time steps, data
 * split, local memory and L2 memory. These passes share one time step table and one set of section
 * counts, so each builds on what the previous one left there. The group type has to be set before
 * the section counts and the type tests, which depend on it. The cost is computed last, from the
 * finished schedule.
 */
#include "optimizer/layer_group/qycompiler_net_group.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "fw_layer_types.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/dynamic_layer.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/timestep/data_split_pass.h"
#include "optimizer/memory/l2_memory_allocation_pass.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// ---------------------------------------------------------------- base groups

// The longest run one search handles: checking a candidate group costs more
// than linear in its length, and a chain of local layers would otherwise be
// one run as long as the net.
constexpr size_t kMaxBaseGroupLayers = 1024;

// Layer order is kept, and a layer that cannot be local gets a group of its own. If 1, 2 and 4 are
// local and 3 is not, the groups are {1, 2}, {3} and {4}.
void get_base_layer_group(NetGraph* net_graph, const std::vector<int>& layer_ids,
                          std::vector<std::vector<int>>& base_groups) {
  base_groups.clear();
  std::vector<int> cur;
  // A full run is stored before the next layer goes in, so 1025 local layers in a row give groups
  // of 1024 and 1, and no empty group is left behind.
  auto add = [&](int id) {
    if (cur.size() == kMaxBaseGroupLayers) {
      base_groups.push_back(cur);
      cur.clear();
    }
    cur.push_back(id);
  };
  for (int id : layer_ids) {
    const GraphNode* layer = net_graph->get_basic_graph()->must_get_layer_by_id(id);
    const int t = layer->get_type();
    // This test comes first because the branches below extend the current run, which a layer that
    // cannot be local must not join.
    if (!layer->can_be_local()) {
      if (!cur.empty()) base_groups.push_back(cur);
      cur.clear();
      base_groups.push_back({id});
    } else if ((t == QYNET_CONCAT && !net_graph->can_concat_be_local_layer(id)) ||
               t == QYNET_REORG) {
      // Such a layer can only close its group.
      add(id);
      base_groups.push_back(cur);
      cur.clear();
    } else if (t != LAYER_UNKNOWN && t != 5) {
      // Local layers of type LAYER_UNKNOWN or 5 are put in no group. They do not end the run
      // either, so the layers before and after them can share a group.
      add(id);
    }
  }
  // The last run is still open when the layers end and would otherwise be lost.
  if (!cur.empty()) base_groups.push_back(cur);

  std::ostringstream s;
  s << "** base layer group:\n";
  QYLOG(4) << s.str();
  for (size_t i = 0; i < base_groups.size(); ++i) {
    std::string line = "group " + std::to_string(i) + ":";
    for (int id : base_groups[i]) line += " " + std::to_string(id);
    QYLOG(4) << line;
  }
}

// Applies the limits that a channel concat puts on its group: where it may stand, how its inputs
// line up with the lanes, and whether the neurons agree on the batch split. The group must not be
// empty, since its last layer is read at once.
bool consider_concat_limit_group_strategy(NetGraph* net_graph, const std::vector<int>& group) {
  if (!net_graph->chip().c_concat_may_end_group() &&
      net_graph->layer_is_caxis_concat(group.back())) {
    return false;
  }
  bool has_caxis_concat = false;
  // Stops before the last layer, so that a concat in the last place is subject only to the chip
  // test above.
  for (size_t i = 0; i + 1 < group.size(); ++i) {
    if (!net_graph->layer_is_caxis_concat(group[i])) continue;
    has_caxis_concat = true;
    const GraphNode* concat = net_graph->get_layer_by_id(group[i]);
    bool read_inside = false;
    if (!concat->get_output_tensors().empty()) {
      for (const GraphNode* user : concat->get_output_tensors()[0]->get_dst_layers()) {
        for (int id : group) read_inside = read_inside || user->get_id() == id;
      }
    }
    if (read_inside) continue;
    // The output leaves the group: each input must start on a lane boundary
    // unless its producer can place it anywhere.
    int64_t acc = 0;
    // acc is the channel at which the current input starts. With 64 lanes and inputs of 64, 32 and
    // 16 channels the starts are 0, 64 and 96. The third one is off a boundary, as 96 % 64 = 32,
    // and passes only if it comes from outside or from a convolution.
    for (const GraphEdge* in : concat->get_input_tensors()) {
      const bool passes = net_graph->tensor_from_out_of_group(group, in->get_id()) ||
                          (in->get_src_layer() != nullptr && in->get_src_layer()->is(QYNET_CONV)) ||
                          acc % net_graph->chip().get_npu_num() == 0;
      if (!passes) return false;
      acc += in->get_channels();
    }
  }
  // Without a channel concat before the last layer the group need not agree on section counts.
  if (!has_caxis_concat) return true;

  // Zero stands for "not set yet". The first neuron tensor found fixes both n and the section
  // limit m, and a later tensor with another limit, due to its type or store mode, rejects the
  // group.
  int n = 0, m = 0;
  for (int id : group) {
    const GraphNode* layer = net_graph->get_layer_by_id(id);
    QY_ASSERT(layer);
    for (const auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
      for (const GraphEdge* t : *list) {
        if (!t->is_neuron()) continue;
        if (n == 0) n = t->get_nums();
        const int k =
            TPUInfo::get_neuron_max_nsecs(n, t->get_data_type(), t->get_param().global_store_mode);
        if (m == 0) m = k;
        if (k != m) return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- validity

namespace {

const GraphNode* layer_of(const NetGraph* net_graph, int id) {
  return net_graph->get_basic_graph()->must_get_layer_by_id(id);
}

bool has_reorg(const NetGraph* net_graph, const std::vector<int>& ids) {
  for (int id : ids) {
    if (layer_of(net_graph, id)->is(QYNET_REORG)) return true;
  }
  return false;
}

// Broadcasting in both directions among the dims that fold into W.
bool both_way_w_broadcast(const GraphEdge* a, const GraphEdge* b) {
  // A records that a has to be stretched to match b, and B the reverse.
  bool A = false, B = false;
  const int32_t* sa = a->get_param().shape;
  const int32_t* sb = b->get_param().shape;
  for (int i = 3; i < a->get_shape_size(); ++i) {
    // A later dim that is not 1 also spoils a one-way broadcast once the dims are folded. With
    // trailing dims {1, 5} against {4, 5}, the first pair sets A and the 5 then sets B: the folded
    // widths are 5 and 20, and neither is 1.
    if (A && sa[i] != 1) B = true;
    if (B && sb[i] != 1) A = true;
    A = A || sa[i] < sb[i];
    B = B || sb[i] < sa[i];
  }
  return A && B;
}

// Expects two inputs, which the caller checks. In a normal group only the width matters, while in
// a 3-D group the depth has to agree with the dim it is combined with.
bool binary_layer_invalid(const GraphNode* layer, group_type_t gt) {
  const GraphEdge* a = layer->get_input_tensors()[0];
  const GraphEdge* b = layer->get_input_tensors()[1];
  if (gt == GROUP_NORMAL) return both_way_w_broadcast(a, b);
  const int64_t da = a->get_depth(gt), db = b->get_depth(gt);
  // Store-mode operands interleave batch items: broadcasts go by channels.
  if (layer->chip().has_store_modes() && get_type_len(a->get_data_type()) != 4) {
    // Operands pass if their depths are equal and, for a depth above 1, their channels too, or if
    // one side has a single channel and a single depth. 8 channels by depth 4 against 8 by 1 is
    // refused, but against 1 by 1 it is accepted.
    const int64_t ca = a->get_channels(), cb = b->get_channels();
    return !((da == db && (da == 1 || ca == cb)) || ca * da == 1 || cb * db == 1);
  }
  // The same idea with batch in place of channels: batch 2 and depth 4 against batch 1 and depth 4
  // is refused. If both batches are 1, the depths may differ.
  const int64_t na = a->get_nums(), nb = b->get_nums();
  return !((da == db && (da == 1 || na == nb)) || (na == nb && na == 1) || na * da == 1 ||
           nb * db == 1);
}

// An axis counted from the front of a tensor of `dims` dimensions (the
// layers keep the front ends' negative axes).
int axis_from_front(int axis, const GraphEdge* t) {
  // Axis -1 of a 4-D tensor becomes 3. Without a tensor the axis stays as given.
  return axis < 0 && t != nullptr ? axis + t->get_shape_size() : axis;
}

// Returns true for a layer that cannot take part in a group of this type. Types without a case,
// and layers lacking the tensors a case needs, are not refused here.
bool layer_type_invalid(const NetGraph* net_graph, const GraphNode* layer, group_type_t gt) {
  const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
  const std::vector<GraphEdge*>& outs = layer->get_output_tensors();
  const layer_param& p = layer->get_param();
  switch (layer->get_type()) {
    case QYNET_ARG: {
      const int axis = axis_from_front(p.layer_param_u.arg_param.axis, ins.empty() ? nullptr : ins[0]);
      if (gt == GROUP_3D && (axis == 0 || axis == 2)) return true;
      // With more than four dims, those from 3 on are folded into the width, so axis 3 alone is
      // only a part of it.
      return gt == GROUP_NORMAL && axis == 3 && !ins.empty() && ins[0]->get_shape_size() > 4;
    }
    case QYNET_CONCAT: {
      if (ins.empty()) return false;
      const GraphEdge* in0 = ins[0];
      const int axis = axis_from_front(p.layer_param_u.concat_param.concat_axis, in0);
      // In a dynamic net a depth above 1 rules the concat out for both group types and whatever
      // its axis.
      if (in0->get_depth(gt) > 1 && net_graph->dynamic()) return true;
      if (gt == GROUP_3D && axis != 1) return true;
      if (gt == GROUP_NORMAL && axis == 3 && in0->get_shape_size() > 4) return true;
      return gt == GROUP_3D && axis == 1 && in0->get_depth(gt) != 1 &&
             get_type_len(in0->get_data_type()) != 4 &&
             net_graph->chip().folds_depth_into_channels();
    }
    case QYNET_DTYPE_CONVERT: {
      if (ins.empty() || outs.empty()) return false;
      // A store mode on either side is enough, because the conversion touches both layouts.
      const bool stored =
          ins[0]->get_param().global_store_mode != 0 || outs[0]->get_param().global_store_mode != 0;
      return stored && gt == GROUP_3D && ins[0]->get_depth(gt) != 1;
    }
    case QYNET_RESHAPE:
      if (ins.empty() || outs.empty()) return false;
      // Slices along depth can be matched between input and output only if the depth stays the
      // same.
      return ins[0]->get_depth(gt) != outs[0]->get_depth(gt);
    case QYNET_BROADCAST_BINARY:
      return ins.size() >= 2 && binary_layer_invalid(layer, gt);
    case QYNET_BINARY_SHIFT:
      return ins.size() >= 2 && binary_layer_invalid(layer, gt);
    default:
      return false;
  }
}

}  // namespace

// The dot goes to standard output whatever the log level and is flushed at once, so that progress
// shows during a long search.
void group_check_show(const std::vector<int>& ids) {
  std::string line = "Check layer group:";
  for (int id : ids) line += " " + std::to_string(id);
  QYLOG(4) << line;
  std::cout << "." << std::flush;
}

// False means that the group has more or less than one layer, not that it is invalid. cost is
// written only if calc_cost is set, so it may be null otherwise. A single layer runs as a global
// layer, hence the default sections and the global cycle count.
bool group_one_layer_proc(NetGraph* net_graph, const std::vector<int>& ids, Context* ctx,
                          bool calc_cost, int* cost, shape_secs& secs) {
  if (ids.size() != 1) return false;
  if (calc_cost) {
    *cost = get_global_layer_cycle_count(net_graph->get_basic_graph()->must_get_layer_by_id(ids[0]),
                                         ctx);
  }
  secs = shape_secs();
  return true;
}

bool group_dynamic_valid_check(NetGraph* net_graph, const LgInfo& group) {
  if (!net_graph->dynamic()) return true;
  std::vector<int> ins, outs;
  net_graph->find_group_in_neuron_tensor(group.ids, ins);
  net_graph->find_group_out_tensor(group.ids, outs);
  // Inputs and outputs are held to the limit separately, not as a sum.
  if (ins.size() > kMaxDynamicGroupIo || outs.size() > kMaxDynamicGroupIo) {
    QYLOG(4) << "io of dynamic groups is larger than the max " << kMaxDynamicGroupIo;
    return false;
  }
  if (group.ids.size() <= 1 || net_graph->chip().get_dynamic_version() != 2) return true;
  // The chip's interpreter runs a layer group only with local controls, and
  // does not address depth slices: such layers run alone, as global layers.
  for (int id : group.ids) {
    // The cast gives null for a layer class that is not a dynamic_layer, and the next test treats
    // that as having no local control.
    const dynamic_layer* object =
        dynamic_cast<const dynamic_layer*>(net_graph->get_qycompiler_layer(id).get());
    if (object == nullptr || !fw_qynet_has_local_control(object->get_fw_layer_type()) ||
        !object->writes_local_ir()) {
      QYLOG(4) << "layer_id=" << id << " has no local dynamic-run control";
      return false;
    }
    if (group.type != GROUP_3D) continue;
    const GraphNode* layer = layer_of(net_graph, id);
    for (const auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
      for (const GraphEdge* t : *list) {
        if (is_NEURON(t->get_type()) && net_graph->get_tensor_depth(t->get_id(), GROUP_3D) > 1) {
          QYLOG(4) << "3-D dynamic group with depth above 1 at layer_id=" << id;
          return false;
        }
      }
    }
  }
  return true;
}

// One 3-D convolution, deconvolution or pooling turns the whole group into a 3-D group. A single
// layer stays normal even if it is one of these, as it is not sliced with others.
void set_group_type(NetGraph* net_graph, LgInfo& group) {
  group.type = GROUP_NORMAL;
  if (group.ids.size() <= 1) return;
  for (int id : group.ids) {
    const GraphNode* l = layer_of(net_graph, id);
    if (l->is(QYNET_CONV3D) || l->is(QYNET_DECONV3D) || l->is(QYNET_POOL3D)) {
      group.type = GROUP_3D;
      return;
    }
  }
}

bool group_batch_check(NetGraph* net_graph, const std::vector<int>& ids) {
  if (ids.size() < 2) return true;
  // The reference batch comes from the first layer that has a neuron input with a batch of at
  // least 1. The inner break leaves only that layer's inputs, so the outer loop needs a break of
  // its own.
  int batch_num = 0;
  for (int id : ids) {
    for (const GraphEdge* in : layer_of(net_graph, id)->get_input_tensors()) {
      if (!in->is_neuron()) continue;
      batch_num = in->get_nums();
      break;
    }
    if (batch_num >= 1) break;
  }
  // A group of two or more layers without such an input stops here, since there would be nothing
  // to compare with.
  QY_ASSERT(batch_num > 0);
  for (int id : ids) {
    const GraphNode* l = layer_of(net_graph, id);
    for (const GraphEdge* in : l->get_input_tensors()) {
      // Constant neurons may keep a batch of their own on the input side. Outputs get no such
      // exemption.
      if (is_NEURON(in->get_type()) && in->get_type() != QYNET_NEURON_CONST &&
          in->get_param().shape[0] != batch_num) {
        return false;
      }
    }
    for (const GraphEdge* out : l->get_output_tensors()) {
      if (is_NEURON(out->get_type()) && out->get_param().shape[0] != batch_num) return false;
    }
  }
  return true;
}

// Finds a layer that takes from L2 memory a tensor made in the same group, where it would be in
// local memory. The ids must be in execution order, because a producer listed after its reader is
// not noticed.
bool is_l2mem_tensor_in_lmem(NetGraph* net_graph, const std::vector<int>& ids) {
  if (ids.size() < 2) return false;
  // The outputs made so far; few inputs come from L2, so a list does.
  std::vector<int> made;
  for (int id : ids) {
    const GraphNode* l = layer_of(net_graph, id);
    for (const GraphEdge* out : l->get_output_tensors()) made.push_back(out->get_id());
    const std::vector<GraphEdge*>& ins = l->get_input_tensors();
    for (size_t i = 0; i < ins.size(); ++i) {
      if (l->local_input_from_l2mem(static_cast<int>(i)) &&
          std::find(made.begin(), made.end(), ins[i]->get_id()) != made.end()) {
        return true;
      }
    }
  }
  return false;
}

// A channel concat at the end needs at least one input made in the group, and such an input may
// have no reader outside. If a comes from outside and b is made inside but also read elsewhere, b
// causes the refusal. Other concats are left to consider_concat_limit_group_strategy.
bool group_concat_check(NetGraph* net_graph, const std::vector<int>& ids) {
  if (net_graph->layer_is_caxis_concat(ids.back())) {
    int inside = 0;
    for (const GraphEdge* in : layer_of(net_graph, ids.back())->get_input_tensors()) {
      const bool from_out = net_graph->tensor_from_out_of_group(ids, in->get_id());
      if (!from_out && net_graph->tensor_point_out_of_group(ids, in->get_id())) {
        QYLOG(4) << "layer group is invaild due to concat layer.";
        return false;
      }
      if (!from_out) ++inside;
    }
    if (inside == 0) {
      QYLOG(4) << "layer group is invaild due to concat layer.";
      return false;
    }
  }
  return consider_concat_limit_group_strategy(net_graph, ids);
}

bool group_type_check(const NetGraph* net_graph, const LgInfo& group) {
  for (int id : group.ids) {
    if (layer_type_invalid(net_graph, layer_of(net_graph, id), group.type)) return false;
  }
  return true;
}

// These tests need only the graph and the group type, so they run before a schedule is built. The
// first failure ends the chain.
bool group_valid_pre_check(NetGraph* net_graph, const LgInfo& group) {
  return group_batch_check(net_graph, group.ids) &&
         !is_l2mem_tensor_in_lmem(net_graph, group.ids) &&
         group_concat_check(net_graph, group.ids) && group_type_check(net_graph, group);
}

// The passes return 0 for success. The data split works on the schedule that the first pass puts
// into the table, so it runs only if that pass succeeded. Both receive secs by reference and may
// change it for the stages that follow.
bool group_vaild_post_check_part1(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                                  Context* ctx, shape_secs& secs,
                                  const std::vector<int>& subnet_layers) {
  QYLOG(4) << "layer group check time step assignment";
  int r =
      time_step_assignment(net_graph->get_basic_graph(), group, table, ctx, secs, subnet_layers);
  if (r == 0) {
    QYLOG(4) << "layer group check data split";
    r = data_split(net_graph, group, table, secs, ctx, subnet_layers);
  }
  return r == 0;
}

// Expects the table and sections left by part 1. Local allocation gets secs by reference as well,
// which is why the reorg test comes after it and looks at the final height and width sections.
bool group_vaild_post_check_part2(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                                  Context* ctx, shape_secs& secs,
                                  const std::vector<int>& subnet_layers) {
  QYLOG(4) << "layer group check local memory allocate";
  int r =
      local_memory_allocate(net_graph->get_basic_graph(), group, table, secs, ctx, subnet_layers);
  if (r == 0) {
    QYLOG(4) << "layer group check l2 memory allocate";
    r = l2_memory_allocate(net_graph, group.ids, table, secs);
  }
  // A reorg cannot run on height or width sections.
  if (r == 0 && (secs.hsecs > 1 || secs.wsecs > 1) && has_reorg(net_graph, group.ids)) r = 1;
  return r == 0;
}

namespace {

// The scratch table of one check. A cleared table is a new one but for its
// double-buffer entries (no check sets any) and the storage of its rows, so
// the checks take turns with one table instead of allocating the rows anew
// for every candidate.
std::unique_ptr<NetTimeStep> g_spare_table;

// Borrows the spare table for the length of one check and hands it back at the end. A check
// started inside another finds the spare gone and gets a table of its own. The exchange takes no
// lock, so it counts on checks running in one thread.
class CheckTable {
 public:
  CheckTable() : table_(std::move(g_spare_table)) {
    // Double-buffer entries would survive clear() and leak into the next check, so a table that
    // has some is dropped for a new one.
    if (table_ == nullptr || !table_->get_double_buffer_tensor_info().empty()) {
      table_.reset(new NetTimeStep());
    } else {
      table_->clear();
    }
  }
  ~CheckTable() {
    // If another check has already filled the slot, this table is freed with its owner, so at most
    // one spare is kept.
    if (g_spare_table == nullptr) g_spare_table = std::move(table_);
  }
  CheckTable(const CheckTable&) = delete;
  CheckTable& operator=(const CheckTable&) = delete;
  NetTimeStep* get() const { return table_.get(); }

 private:
  std::unique_ptr<NetTimeStep> table_;
};

}  // namespace

// On success secs holds the sections that the group can run with, and the table is discarded.
// After a refusal secs may hold the state of an abandoned attempt, so it means nothing then.
bool is_layer_group_valid(NetGraph* net_graph, LgInfo& layer_group, Context* ctx, bool calc_cost,
                          int* cost, shape_secs& secs, const std::vector<int>& subnet_layers) {
  QY_ASSERT(layer_group.ids.size() > 0, "layer_group.ids.size():%d ",
            static_cast<int>(layer_group.ids.size()));
  // Cleared up front, so that a refused group, or a call without calc_cost, reports 0 and not an
  // old value.
  if (cost != nullptr) *cost = 0;
  group_check_show(layer_group.ids);
  // The null test is folded into the flag because group_one_layer_proc writes through cost without
  // checking it.
  if (group_one_layer_proc(net_graph, layer_group.ids, ctx, calc_cost && cost != nullptr, cost,
                           secs)) {
    QYLOG(4) << "layer group is valid";
    return true;
  }
  if (!group_dynamic_valid_check(net_graph, layer_group)) {
    QYLOG(4) << "layer group is invalid";
    return false;
  }
  // Writes the type back into the caller's group. It has to precede the next two statements, which
  // are given the group and would otherwise see an old type.
  set_group_type(net_graph, layer_group);
  // The object is not used by name. It is a named local so that it lives until the function
  // returns and not just for one statement.
  const GroupShapeMemo shapes(net_graph->get_basic_graph(), layer_group);
  secs = init_group_data_secs(net_graph, layer_group);
  if (!group_valid_pre_check(net_graph, layer_group)) {
    QYLOG(4) << "layer group is invalid";
    return false;
  }
  CheckTable table;
  // Declared after the table whose pointer it receives, so it is destroyed first, while that table
  // still exists.
  AssignmentReuse reuse(table.get());
  bool valid =
      group_vaild_post_check_part1(net_graph, layer_group, table.get(), ctx, secs, subnet_layers);
  if (valid) {
    // The data split only resized the table's buffers: the memory allocation
    // may take the schedule back when it asks for the same sections.
    reuse.reuse_next();
    valid =
        group_vaild_post_check_part2(net_graph, layer_group, table.get(), ctx, secs, subnet_layers);
  }
  if (!valid) {
    QYLOG(4) << "layer group is invalid";
    return false;
  }
  // Comes after the memory passes because the model reads the table and sections in their final
  // form.
  if (calc_cost && cost != nullptr) {
    *cost = get_group_cycle_cost_by_model(net_graph->get_basic_graph(), table.get(), layer_group,
                                          secs, ctx);
  }
  QYLOG(4) << "layer group is valid";
  return true;
}

}  // namespace qycompiler
