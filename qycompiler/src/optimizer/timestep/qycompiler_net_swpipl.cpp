/*
 * Turns a timestep table into a software-pipelined one and keeps the slice records that
 * overlapping slices need. The scheduler gives each load and store a stage, then folds the final
 * stores into the first compute step and the first loads into the last, keeping a separate row
 * where a buffer clashes. Slices are recorded at the front of a list, one record per write, and a
 * stage number tells how many writes back to read. A read puts the recorded slice back into the
 * graph, so the write has to come first.
 */
#include "optimizer/timestep/qycompiler_net_swpipl.h"

#include <algorithm>
#include <set>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

using move_t = std::pair<int, ld_st_type>;

const GraphNode* producer_of(const Graph* graph, int tensor_id) {
  const GraphEdge* t = graph->must_get_tensor_by_id(tensor_id);
  return t->get_src_layer();
}

int first_output_id(const GraphNode* layer) {
  return layer->get_output_tensors().empty() ? -1 : layer->get_output_tensors()[0]->get_id();
}

// First output of the concat recorded for a local-concat input.
int recorded_concat_output(const Graph* graph, const std::map<int, int>& local_concat, int id) {
  return local_concat_output(graph, local_concat.at(id));
}

}  // namespace

int qycompiler_net_swpipl::software_pipeline_schedule(Graph* graph, std::vector<TimestepRow>& steps,
                                                      std::map<move_t, int>& stages,
                                                      std::map<int, int>& local_concat) {
  return simple_swpipl_schd(graph, steps, stages, local_concat);
}

// Rewrites steps in place. With five rows, loads in row 0, stores in row 4 and no clash, the
// stores join row 1, the loads join row 3, and three rows remain. Clashing stores keep a row in
// front and clashing loads add one at the end, so the table does not grow beyond its old length.
int qycompiler_net_swpipl::simple_swpipl_schd(Graph* graph, std::vector<TimestepRow>& steps,
                                              std::map<move_t, int>& stages,
                                              std::map<int, int>& local_concat) {
  // Fewer than three steps leave no step to compute in.
  if (steps.size() < 3)
    QY_FATAL_NO_TRACE(
        "simple software pipeline schedule needs a timestep between the first and the last "
        "timestep, the table has %d.",
        static_cast<int>(steps.size()));
  if (!steps.front().layers.empty())
    QY_FATAL_NO_TRACE(
        "simple software pipeline schedule assume the first timestep only contains tensor gdma.");
  if (!steps.back().layers.empty())
    QY_FATAL_NO_TRACE(
        "simple software pipeline schedule assume the last timestep only contains tensor gdma.");

  const size_t m = steps.size() - 1;
  for (size_t s = 0; s <= m; ++s) {
    for (const move_t& move : steps[s].tensors) {
      // The stage is read off the row position, so this pass has to run before the rows are
      // rearranged.
      int stage = s == 0 ? 0 : 1;
      if (s == m) {
        stage = 2;
        // A concat whose inputs are loaded straight into its buffer in stage 0
        // is complete one stage earlier.
        const GraphNode* producer = producer_of(graph, move.first);
        if (producer != nullptr && producer->is(QYNET_CONCAT)) {
          for (const GraphEdge* in : producer->get_input_tensors()) {
            if (local_concat.count(in->get_id()) == 0) continue;
            // Row 0 was handled first, so its loads are already in the map when the last row is
            // reached.
            auto it = stages.find({in->get_id(), TIMESTEP_LOAD});
            if (it != stages.end() && it->second == 0) stage = 1;
          }
        }
      }
      stages.insert({move, stage});
    }
  }

  // Copies, since the last row is removed next and the first is later erased or given other moves.
  const std::vector<move_t> first_loads = steps.front().tensors;
  const std::vector<move_t> final_stores = steps.back().tensors;
  steps.pop_back();

  // Final stores of the previous slice run in the first compute step unless
  // that step still touches their buffer.
  TimestepRow& first_compute = steps[1];
  std::vector<move_t> deferred_stores;
  for (const move_t& store : final_stores) {
    const int t = store.first;
    int findings = 0;
    // The compute step works on the next slice, so a layer using this tensor would disturb data of
    // the previous slice that is still being stored.
    for (int layer_id : first_compute.layers) {
      const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
      if (tensors_have_id(layer->get_input_tensors(), t) ||
          tensors_have_id(layer->get_output_tensors(), t)) {
        ++findings;
        break;
      }
    }
    // A concat output can also be overwritten in parts, by layers that write its inputs directly
    // into its buffer.
    const GraphNode* producer = producer_of(graph, t);
    if (producer != nullptr && producer->is(QYNET_CONCAT)) {
      bool found = false;
      for (int layer_id : first_compute.layers) {
        for (const GraphEdge* out : graph->must_get_layer_by_id(layer_id)->get_output_tensors()) {
          if (local_concat.count(out->get_id()) != 0 &&
              recorded_concat_output(graph, local_concat, out->get_id()) == t)
            found = true;
        }
      }
      findings += found ? 1 : 0;
    }
    // Loading a concat input in this step overwrites the same buffer.
    bool loads_into = false;
    for (const move_t& move : first_compute.tensors) {
      if (move.second != TIMESTEP_LOAD || local_concat.count(move.first) == 0) continue;
      for (const GraphNode* user : graph->must_get_tensor_by_id(move.first)->get_dst_layers()) {
        if (user->is(QYNET_CONCAT) && first_output_id(user) == t) loads_into = true;
      }
    }
    findings += loads_into ? 1 : 0;
    if (findings == 0) first_compute.tensors.push_back(store);
    deferred_stores.insert(deferred_stores.end(), findings, store);
  }
  if (deferred_stores.empty()) {
    steps.erase(steps.begin());
  } else {
    steps.front().tensors = deferred_stores;
  }

  // Loads of the next slice run in the last compute step unless that step
  // still reads or stores their buffer.
  TimestepRow& last_compute = steps.back();
  std::vector<move_t> deferred_loads;
  for (const move_t& load : first_loads) {
    // A local-concat input is loaded straight into the concat's buffer, so the clash test has to
    // use the id of the concat output.
    const int t = local_concat.count(load.first) != 0
                      ? recorded_concat_output(graph, local_concat, load.first)
                      : load.first;
    int findings = 0;
    for (int layer_id : last_compute.layers) {
      if (tensors_have_id(graph->must_get_layer_by_id(layer_id)->get_input_tensors(), t)) {
        ++findings;
        break;
      }
    }
    // In a table of three rows the last compute step is also the first, so final stores moved
    // there above are seen here.
    for (const move_t& move : last_compute.tensors) {
      if (move.second == TIMESTEP_STORE && move.first == t) {
        ++findings;
        break;
      }
    }
    if (findings == 0) last_compute.tensors.push_back(load);
    deferred_loads.insert(deferred_loads.end(), findings, load);
  }
  if (!deferred_loads.empty()) {
    TimestepRow row;
    row.tensors = deferred_loads;
    steps.push_back(std::move(row));
  }
  return 3;
}

// Files the current slices of the group at the front of swloop_buffers, so position in the list is
// age in writes. With keep 3, after writes A, B, C and D the list is D, C, B, and stage 2 reads B.
// A drain write files an empty record: older slices still age by one, but no tensor can be read
// from the new entry.
void qycompiler_net_swpipl::write_swloop_buffer(NetGraph* graph,
                                                const std::vector<int>& group_layers, bool drain,
                                                int keep) {
  std::map<int, tensor_slice> record;
  if (!drain) {
    for (int layer_id : group_layers) {
      std::vector<int> tensors = graph->get_layer_input_tensors(layer_id);
      const std::vector<int> outs = graph->get_layer_output_tensors(layer_id);
      tensors.insert(tensors.end(), outs.begin(), outs.end());
      for (int id : tensors) {
        if (record.count(id) != 0) continue;
        const tensor_param& p = graph->get_tensor_param(id);
        record[id] = {p.n_idx,   p.n_slice,      p.d_idx, p.d_slice, p.h_idx,
                      p.h_slice, p.h_slice_diff, p.w_idx, p.w_slice, p.w_slice_diff};
      }
    }
  }
  swloop_buffers.push_front(std::move(record));
  while (static_cast<int>(swloop_buffers.size()) > std::max(keep, 0)) swloop_buffers.pop_back();
}

// Stage 0 is the newest record. A tensor missing from its record, as after a drain write, is
// fatal.
tensor_slice qycompiler_net_swpipl::read_tensor_swloop_buffer(int tensor_id, int stage) const {
  // A stage beyond the records kept holds nothing either.
  if (stage >= 0 && stage < static_cast<int>(swloop_buffers.size())) {
    const std::map<int, tensor_slice>& record = *std::next(swloop_buffers.begin(), stage);
    auto it = record.find(tensor_id);
    if (it != record.end()) return it->second;
  }
  QY_FATAL_NO_TRACE("cannot find swloop buffer for tensor %d with stage %d", tensor_id, stage);
}

// The lookup comes first, so a missing record stops the run before the graph's slice is
// overwritten.
void qycompiler_net_swpipl::restore(NetGraph* graph, int tensor_id, int stage) const {
  const tensor_slice s = read_tensor_swloop_buffer(tensor_id, stage);
  graph->set_tensor_slice(tensor_id, s.n_idx, s.n_slice, s.d_idx, s.d_slice, s.h_idx, s.h_slice,
                          s.w_idx, s.w_slice);
  graph->set_hwslice_diff_flag(tensor_id, s.h_slice_diff, s.w_slice_diff);
}

void qycompiler_net_swpipl::use_swloop_buffer_for_tensor(NetGraph* graph, const move_t& move,
                                                         int stage) const {
  restore(graph, move.first, stage);
}

void qycompiler_net_swpipl::use_swloop_buffer_for_layer(NetGraph* graph, int layer_id,
                                                        int stage) const {
  for (int id : graph->get_layer_input_tensors(layer_id)) restore(graph, id, stage);
  for (int id : graph->get_layer_output_tensors(layer_id)) restore(graph, id, stage);
}

}  // namespace qycompiler
