/*
 * Generates the TPU commands of a static subnet and, when reference data is given, compares
 * results with it along the way. codegen_and_compare notes where the command buffers stand, has
 * compile_command work through the layer groups in order, then dumps statistics and registers the
 * subnet. A group of one layer is compiled on global memory; a larger one is cut into sections
 * that pass through its time-step table, overlapped as a software pipeline. The slice in work is
 * kept in the net graph's tensor parameters, so slices must be set there before the calls that
 * generate commands from them.
 */
#include "subnets/qycompiler_subnet_tpu_cmd.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_group_pass.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/qycompiler_net_swpipl.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_opnums.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qyfunc/result_check_tally.h"

namespace qycompiler {

// ---- code generation

int qycompiler_subnet_tpu_cmd::codegen_and_compare(const std::map<std::string, const void*>&,
                                                   const std::map<std::string, const void*>& refs,
                                                   Context* ctx) {
  // Without layer groups (a group search that is not available) no command
  // is generated; the model would pass for a compiled one, so it is refused.
  if (pass_ir->layer_groups.empty() && !get_layers().empty()) {
    // The failure is recorded in the context and control goes on: with no groups the loop in
    // compile_command has nothing to run, and the subnet is still registered below.
    const std::string line =
        "net " + ctx->m_net_names[ctx->get_cur_net_idx()] + " subnet_id=" +
        std::to_string(subnet_id) + ": no layer groups were formed, no code is generated for " +
        layer_label(pass_ir->net_graph, get_layers()[0]);
    QYLOG(0) << line;
    ctx->add_codegen_failure(line);
  }
  // Both sizes must be read before compile_command runs: they tell where this subnet's commands
  // begin in the two buffers.
  const int gdma_start = static_cast<int>(ctx->get_binary_gdma().size());
  const int bdc_start = static_cast<int>(ctx->get_binary_bdc().size());
  const int r = compile_command(refs, true, ctx);
  // A result of 1 leaves at once, so such a subnet is neither measured nor added to the context.
  if (r == 1) return 1;
  performance_evaluate(ctx);
  ctx->subnet_add_tpu(gdma_start, bdc_start, subnet_id, next_subnet_ids);
  ctx->subnet_set_io_tensors(pass_ir->net_graph, get_input_tensors(), get_output_tensors());
  QYLOG(4) << "The layer group of subnet " << subnet_id << " is finalized as:";
  layer_groups_show(pass_ir->layer_groups);
  return r;
}

// Runs the groups in list order. The bdc and gdma nodes are created once, lent to each sliced
// group and destroyed after the last. The return value comes from the global layers; it stays 0
// when the subnet has only sliced groups.
int32_t qycompiler_subnet_tpu_cmd::compile_command(const std::map<std::string, const void*>& refs,
                                                   bool compare, Context* ctx) {
  NetGraph* ng = pass_ir->net_graph;
  const CodegenGraphScope named(ng);
  ng->set_dynamic(false);
  if (compare) {
    const std::string rule(60, '=');
    std::cout << "\n"
              << rule << "\n*** Instruction generation process for subnet " << subnet_id << "\n"
              << rule << std::endl;
  }
  ctx->set_command_issue_flag(compare);
  ctx->set_profile_start();
  QYFunc* f = QYFunc::instance();
  // A plain compile only encodes the commands.
  if (refs.empty()) f->dl_forbid_atomic_cmodel();

  int result = 0;
  ctx->reset_cmd_id_node();
  cmd_id_node* bdc_node = f->dl_create_cmd_id_node();
  cmd_id_node* gdma_node = f->dl_create_cmd_id_node();
  ctx->profile_log("[qyprofile] start to run subnet_id=%d\n", subnet_id);
  // References are what results are judged on, so with an empty map the checks are off even if
  // compare is true, while the commands are generated all the same.
  const bool checking = compare && !refs.empty();
  const std::vector<LgInfo>& groups = pass_ir->layer_groups;
  for (size_t i = 0; i < groups.size(); ++i) {
    const LgInfo& group = groups[i];
    // The code below takes ids[0], and group_global_result_check takes ids.back(); both need at
    // least one layer.
    QY_ASSERT(!group.ids.empty(), "subnet_id=%d: layer group %d is empty", subnet_id,
              static_cast<int>(i));
    if (group.ids.size() == 1) {
      if (!compile_global_layer(group.ids[0], refs, ctx, &result)) continue;
    } else {
      compile_sliced_group(static_cast<int>(i), refs, checking, ctx, bdc_node, gdma_node);
    }
    if (checking) group_global_result_check(refs, static_cast<int>(i));
    QYLOG(4) << "====== finish layer group " << i << " ======";
  }
  ctx->profile_log("[qyprofile] end to run subnet_id=%d\n", subnet_id);
  // Outputs are saved only after the last group, because a tensor leaving the subnet may be
  // written by any of them.
  for (GraphEdge* out : output_tensors)
    save_output_data(out->get_id(), ng->get_tensor_gmem_ptr(out->get_id()));
  f->dl_destroy_cmd_id_node(bdc_node);
  f->dl_destroy_cmd_id_node(gdma_node);
  return result;
}

// Compiles one uncut layer. Reference data has to be copied into global memory before the layer's
// commands are generated, so both replacement steps precede the compiler call.
bool qycompiler_subnet_tpu_cmd::compile_global_layer(int layer_id,
                                                     const std::map<std::string, const void*>& refs,
                                                     Context* ctx, int* result) {
  NetGraph* ng = pass_ir->net_graph;
  GraphNode* layer = ng->get_layer_by_id(layer_id);
  QY_ASSERT(layer != nullptr, "layer_id=%d does not exist", layer_id);
  for (GraphEdge* in : layer->ins) {
    if (!is_NEURON(in->param.tensor_type)) continue;
    // The key is the tensor name plus a suffix: an input "x" is replaced only by an entry
    // "x@qyreplace". An entry holding a null pointer fails the assertion; a missing entry leaves
    // the input as it is.
    auto it = refs.find(in->name + "@qyreplace");
    if (it == refs.end()) continue;
    const void* data_ptr = it->second;
    QY_ASSERT(data_ptr != nullptr);
    transfer_data_to_global_mem(in->get_id(), data_ptr, ng->get_tensor_global_mem(in->get_id()),
                                ng);
    QYLOG(4) << "layer_id=" << layer_id << " tensor_id=" << in->get_id() << " data is replaced";
  }
  // A two-output POOL is always generated; its input's reference, when
  // given, replaces the input data first.
  if (layer->get_type() == QYNET_POOL && layer->outs.size() == 2 && !layer->ins.empty()) {
    // This copy follows the loop above, so the plain reference wins if the same input also had an
    // "@qyreplace" entry.
    GraphEdge* in = layer->ins[0];
    auto it = refs.find(in->name);
    if (it != refs.end()) {
      const void* data_ptr = it->second;
      QY_ASSERT(data_ptr != nullptr);
      transfer_data_to_global_mem(in->get_id(), data_ptr, ng->get_tensor_global_mem(in->get_id()),
                                  ng);
    }
  }
  if (ctx->get_enable_profile()) {
    auto names = ng->get_layer_names();
    auto name = names.find(layer_id);
    ctx->profile_log("\n[qyprofile] global_layer: layer_id=%d layer_type=%d, layer_name=%s\n",
                     layer_id, static_cast<int>(layer->get_type()),
                     name != names.end() ? name->second.c_str() : "");
    for (GraphEdge* in : layer->ins) ctx->profile_log_tensor(in, nullptr, 0, true);
    for (GraphEdge* out : layer->outs) ctx->profile_log_tensor(out, nullptr, 0, false);
  }
  // Has to be a named object: it lives until the function returns and so spans the call below,
  // while an unnamed temporary would be gone before it.
  LayerInProgress in_progress(ng, layer);
  *result = call_gdma_include_layer_compiler(layer, ctx);
  return true;
}

// Sets the slices of section n_idx for a group cut along the batch axis only. Depth, height and
// width start at 0 and keep their full size. The batch range is worked out per layer from its
// first output and applied to the layer's inputs as well.
void qycompiler_subnet_tpu_cmd::set_batch_slices(const LgInfo& group, int nsecs, int n_idx) {
  NetGraph* ng = pass_ir->net_graph;
  Graph* g = pass_ir->graph;
  for (int id : group.ids) {
    GraphNode* layer = ng->get_layer_by_id(id);
    QY_ASSERT(layer != nullptr && !layer->outs.empty(), "layer_id=%d has no output", id);
    const int batch = ng->get_tensor_nums(layer->outs[0]->get_id());
    const int nslice = get_group_nslice(g, group.ids, nsecs, batch);
    const int start = n_idx * nslice;
    QY_ASSERT(start < batch, "n_idx:%d < batch_num:%d", start, batch);
    // The last section takes what is left. With batch 5 and nslice 2, n_idx 2 gives start 4 and
    // len min(2, 1) = 1; n_idx 3 would give start 6 and fail the assertion above.
    const int len = std::min(nslice, batch - start);
    auto neuron_slice = [&](int t) {
      ng->set_tensor_slice(t, start, len, 0, ng->get_tensor_depth(t, group.type), 0,
                           ng->get_tensor_height(t, group.type), 0,
                           ng->get_tensor_width(t, group.type));
    };
    for (GraphEdge* in : layer->ins) {
      const int t = in->get_id();
      if (in->param.tensor_type == QYNET_COEFF_NEURON) {
        // A coefficient with a single batch item serves every section, so it keeps the range 0 to
        // 1; cutting it like the neurons would put start past its only item from the second
        // section on.
        if (ng->get_tensor_nums(t) == 1) {
          ng->set_tensor_slice(t, 0, 1, 0, ng->get_tensor_depth(t, group.type), 0,
                               ng->get_tensor_height(t, group.type), 0,
                               ng->get_tensor_width(t, group.type));
        } else {
          neuron_slice(t);
        }
      } else if (is_NEURON(in->param.tensor_type)) {
        neuron_slice(t);
        ng->set_hwslice_diff_flag(t, 0, 0);
      }
    }
    for (GraphEdge* out : layer->outs) {
      if (!is_NEURON(out->param.tensor_type)) continue;
      neuron_slice(out->get_id());
      ng->set_hwslice_diff_flag(out->get_id(), 0, 0);
    }
  }
}

// Each pass of the outer loop cuts one new section and lets every pipeline stage work on its own:
// j counts passes, and stage s first joins at pass s. Once the sections run out, draining passes
// finish the later stages. With S = 3 and two sections the passes run stages 0, then 0 and 1, then
// 1 and 2, then 2: four passes, sections + S - 1.
void qycompiler_subnet_tpu_cmd::compile_sliced_group(int i,
                                                     const std::map<std::string, const void*>& refs,
                                                     bool checking, Context* ctx, void* bdc_node,
                                                     void* gdma_node) {
  NetGraph* ng = pass_ir->net_graph;
  const LgInfo& group = pass_ir->layer_groups[i];
  // Both tables are indexed by the group's position in layer_groups, so they must reach at least
  // as far as i.
  QY_ASSERT(static_cast<size_t>(i) < pass_ir->time_steps.size() &&
                static_cast<size_t>(i) < pass_ir->group_secs.size(),
            "subnet_id=%d: layer group %d has no time-step table or sections", subnet_id, i);
  NetTimeStep* T = static_cast<NetTimeStep*>(pass_ir->time_steps[i]);
  const shape_secs secs = pass_ir->group_secs[i];
  const group_type_t G = group.type;
  const int S = T->get_swpipl_stage_num();
  qycompiler_net_swpipl* swpipl = T->get_timestep_swpipl();
  QYFunc* f = QYFunc::instance();
  void* net_node = ctx->get_cmd_id_node();
  const bool batch_only = secs.dsecs == 1 && secs.hsecs == 1 && secs.wsecs == 1;

  print_coeffs(ng, group);
  int j = 0, n = 0, d = 0, h = 0, w = 0, k = 0;
  bool draining = false;
  while (n < secs.nsecs || draining) {
    // Draining passes cut nothing: n has already reached nsecs, and only sections cut earlier are
    // still in work.
    if (!draining) {
      if (batch_only) {
        set_batch_slices(group, secs.nsecs, n);
      } else if (stripe_mine_gen_idx_slice(pass_ir->graph, group, secs, n, d, h, w) == 1 ||
                 !special_check_tensor_slice(pass_ir->graph, group, secs, true)) {
        QYLOG(0) << "ERROR: cannot strip data";
        exit(-1);
      }
    }
    // Comes after the cut and before the stages fetch their slices, because a later stage still
    // needs the slices of an older section than the one now held in the graph.
    swpipl->write_swloop_buffer(ng, group.ids, draining, S);
    // True in the final pass only. Without a pipeline that is the pass with all four indices at
    // their end; with one it is the last draining pass, k = S - 1.
    const bool last_section = (S == 1 && n == secs.nsecs - 1 && d == secs.dsecs - 1 &&
                               h == secs.hsecs - 1 && w == secs.wsecs - 1) ||
                              (S > 1 && draining && k == S - 1);
    // Filling up, stages above j have no section yet; draining, stages below k have run out of
    // them. With S = 3 in the first draining pass, k is 1 and stages 1 and 2 run.
    auto takes_part = [&](int s) { return s <= j && (!draining || s >= k); };
    for (int t = 0; t < T->get_timestep_num(); ++t) {
      // Compute layers get both split nodes and tensor moves only the gdma one. The merge at the
      // end of the step joins them again, so that the next step starts from a common point.
      f->dl_cmd_id_divide(net_node, bdc_node, gdma_node);
      for (int layer_id : T->get_layers(t)) {
        const int s = T->get_layer_swpipl_stage(layer_id);
        if (!takes_part(s)) continue;
        swpipl->use_swloop_buffer_for_layer(ng, layer_id, s);
        if (ctx->get_enable_profile()) {
          GraphNode* layer = ng->get_layer_by_id(layer_id);
          auto names = ng->get_layer_names();
          auto name = names.find(layer_id);
          ctx->profile_log("[qyprofile] local_layer: layer_id=%d layer_type=%d layer_name=%s\n",
                           layer_id, static_cast<int>(layer->get_type()),
                           name != names.end() ? name->second.c_str() : "");
          for (GraphEdge* in : layer->ins) ctx->profile_log_tensor(in, T, t, true);
          for (GraphEdge* out : layer->outs) ctx->profile_log_tensor(out, T, t, false);
        }
        call_local_compute_layer_compiler(ng, ctx, bdc_node, gdma_node, layer_id, T, t,
                                          secs.dsecs != 1, secs.hsecs != 1, secs.wsecs != 1, G);
        if (checking) {
          print_local_layer(ng, refs, layer_id, T, t);
          local_layer_result_check(ng, refs, layer_id, T, t, G);
        }
      }
      for (std::pair<int, ld_st_type> move : T->get_tensors(t)) {
        const int s = T->get_tensor_swpipl_stage(move);
        if (!takes_part(s)) continue;
        swpipl->use_swloop_buffer_for_tensor(ng, move, s);
        const int X = move.first;
        // A held tensor is moved once and then stays. As s <= j is settled above, only s == j gets
        // through, the first pass of its stage: a stage 1 tensor is loaded at j = 1 and skipped
        // from j = 2 on. The next line does the same for tensors held in L2.
        if (move.second == TIMESTEP_LOAD && T->is_tensor_hold_in_memory(X) && s < j) continue;
        if (move.second == TIMESTEP_LD_G2L2 && T->is_tensor_hold_in_l2(X) && s < j) continue;
        // The first pass has no section before it and the last none after it, so the overlap with
        // that neighbour is not moved.
        if (T->is_self_tensor_up_overlap(X) && j == 0) continue;
        if (T->is_self_tensor_down_overlap(X) && last_section) continue;
        ctx->profile_log("[qyprofile] gdma_layer: gdma_type=%d\n", static_cast<int>(move.second));
        if (ctx->get_enable_profile()) ctx->profile_log_tensor(ng->get_tensor_by_id(X), T, t, true);
        call_tensor_gdma_operation(ng, ctx, gdma_node, move, T, t, G);
        if (checking) {
          if (move.second == TIMESTEP_LOAD || move.second == TIMESTEP_STORE)
            print_local_neuron_data(ng, nullptr, X, T, t);
          if (move.second == TIMESTEP_LOAD && is_NEURON(ng->get_tensor_type(X)))
            gdma_load_neuron_check(ng, refs, X, T, t, G);
        }
      }
      // Moves on behalf of a neighbouring group are issued in a single pass, not per section:
      // those for group i - 1 at the start, those for group i + 1 at the end. With a pipeline that
      // is pass j = 1 and the first draining pass, k = 1.
      if (T->have_other_group_down_op(t) && ((S == 1 && j == 0) || (S > 1 && j == 1)))
        compile_overlap_command(t, i, i - 1, ctx, gdma_node);
      if (T->have_other_group_up_op(t) &&
          ((S == 1 && last_section) || (S > 1 && draining && k == 1)))
        compile_overlap_command(t, i, i + 1, ctx, gdma_node);
      f->dl_cmd_id_merge(net_node, bdc_node, gdma_node);
    }
    ++j;
    if (!draining) {
      // The indices advance like an odometer, w fastest and n slowest. With 2 h sections and 3 w
      // sections, (h, w) goes (0,0), (0,1), (0,2), (1,0) and so on; n moves only when the inner
      // three have wrapped.
      if (++w >= secs.wsecs) {
        w = 0;
        if (++h >= secs.hsecs) {
          h = 0;
          if (++d >= secs.dsecs) {
            d = 0;
            ++n;
          }
        }
      }
      if (n >= secs.nsecs && S > 1) draining = true;
    }
    // Runs in the very pass that sets draining, so the first draining pass already sees k = 1 and
    // stage 0 stays out. At k = S the flag drops, and as n is at nsecs the outer loop ends.
    if (draining) {
      ++k;
      if (k >= S) draining = false;
    }
  }
}

// Issues moves that this group's table lists for a tensor of an adjacent group. The list comes
// from this group's time step ts, but each move is generated with the other group's table, type
// and time step.
void qycompiler_subnet_tpu_cmd::compile_overlap_command(int ts, int group, int other_group,
                                                        Context* ctx, void* gdma_node) {
  NetGraph* ng = pass_ir->net_graph;
  QY_ASSERT(other_group >= 0 && static_cast<size_t>(other_group) < pass_ir->time_steps.size() &&
                static_cast<size_t>(other_group) < pass_ir->layer_groups.size(),
            "layer group %d moves a tensor of group %d, which has no time-step table", group,
            other_group);
  NetTimeStep* T = static_cast<NetTimeStep*>(pass_ir->time_steps[group]);
  NetTimeStep* other = static_cast<NetTimeStep*>(pass_ir->time_steps[other_group]);
  const group_type_t other_type = pass_ir->layer_groups[other_group].type;
  const std::vector<overlap_info> moves =
      other_group < group ? T->get_other_group_down_op(ts) : T->get_other_group_up_op(ts);
  for (const overlap_info& op : moves) {
    tensor_param& p = ng->get_tensor_param(op.tensor_id);
    // Copied by value because p refers to the live parameters, which the next call overwrites.
    // They are put back after each move, or the following layers would work with the overlap
    // slice.
    const int saved[8] = {p.n_idx, p.n_slice, p.d_idx, p.d_slice,
                          p.h_idx, p.h_slice, p.w_idx, p.w_slice};
    ng->set_tensor_slice(op.tensor_id, op.n_idx, op.n_slice, op.d_idx, op.d_slice, op.h_idx,
                         op.h_slice, op.w_idx, op.w_slice);
    std::pair<int, ld_st_type> move(op.tensor_id, static_cast<ld_st_type>(op.ld_st));
    call_tensor_gdma_operation(ng, ctx, gdma_node, move, other, op.timestep, other_type);
    ng->set_tensor_slice(op.tensor_id, saved[0], saved[1], saved[2], saved[3], saved[4], saved[5],
                         saved[6], saved[7]);
  }
}

// Compares the outputs of the group's last layer in global memory with the references. Outputs
// that are skipped are not counted as compared either.
void qycompiler_subnet_tpu_cmd::group_global_result_check(
    const std::map<std::string, const void*>& refs, int i) {
  NetGraph* ng = pass_ir->net_graph;
  const LgInfo& group = pass_ir->layer_groups[i];
  const int last = group.ids.back();
  GraphNode* layer = ng->get_layer_by_id(last);
  // A group may have no time-step table; T is then null and no tensor counts as shifted down.
  NetTimeStep* T = static_cast<size_t>(i) < pass_ir->time_steps.size()
                       ? static_cast<NetTimeStep*>(pass_ir->time_steps[i])
                       : nullptr;
  auto shifted_down = [&](int id) { return T != nullptr && T->is_self_tensor_down_overlap(id); };
  // One shifted input is enough to drop the check of the whole concat, not just of that input.
  if (ng->layer_is_caxis_concat(last)) {
    for (GraphEdge* in : layer->ins)
      if (shifted_down(in->get_id())) return;
  }
  if (layer->param.if_mulshift) return;
  for (GraphEdge* out : layer->outs) {
    const int X = out->get_id();
    if (shifted_down(X)) continue;
    // A layer run alone is compared even before a concat: its comparison
    // keeps the expectation the groups loading its result are judged on.
    if (!out->outs.empty() && out->outs[0]->get_type() == QYNET_CONCAT && layer->param.if_relu &&
        group.ids.size() != 1)
      continue;
    // Of several tensors sharing a name only the final one is compared, as references are looked
    // up by name.
    if (!ng->is_final_tensor_with_same_name(X)) continue;
    // A layer alone in its group read its inputs from global memory.
    global_memory_result_cmp_check(ng, refs, X, group.ids.size() == 1);
    count_compared_tensor(ng, refs, X);
  }
}

// Has to follow compile_command: it reads the context's command node, which that method resets at
// its start and leaves in place, destroying only the two nodes it created.
void qycompiler_subnet_tpu_cmd::performance_evaluate(Context* ctx) {
  QYFunc* f = QYFunc::instance();
  f->dl_qy_stas_dump(ctx->get_cmd_id_node());
  f->dl_qy_flops_dump(static_cast<int64_t>(get_layer_ops_count(pass_ir->net_graph)),
                      ctx->get_cmd_id_node());
}

// Called once per sliced group, before its first section, whether or not results are checked.
// Layers not selected for dumping are passed over; the coefficient of tensor 12 is dumped as
// "tensor12(coeff)_data".
void print_coeffs(NetGraph* graph, const LgInfo& group) {
  for (int id : group.ids) {
    if (!should_dump_data(id, false)) continue;
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer == nullptr) continue;
    for (GraphEdge* in : layer->ins) {
      if (!is_COEFF(in->param.tensor_type)) continue;
      const std::string name = "tensor" + std::to_string(in->get_id()) + "(coeff)_data";
      in->dump_data(name.c_str(), is_dump_data_in_hex_form());
    }
  }
}

}  // namespace qycompiler
