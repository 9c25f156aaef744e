// Tensor inference of the net: repeated sweeps of layer inference until
// every tensor is known, with the clean-ups and overrides around them.
#include "optimizer/graph/graph_infer.h"

#include <cstdlib>
#include <deque>
#include <iterator>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// Their inference is costly: repeated only when an input or output asks.
bool is_heavy_layer(const GraphNode* layer) {
  switch (layer->get_type()) {
    case QYNET_CONV:
    case QYNET_POOL:
    case QYNET_FC:
    case QYNET_DECONV:
    case QYNET_CONV3D:
    case QYNET_POOL3D:
    case QYNET_DECONV3D:
    case QYNET_DEFORM_CONV:
      return true;
    default:
      return false;
  }
}

// Ends the sweep loop in tensor_inference: one tensor without a valid shape is enough for another
// sweep.
bool all_tensors_valid(const Graph* graph) {
  for (auto& kv : graph->get_tensors()) {
    if (!kv.second->is_valid()) return false;
  }
  return true;
}

// The layers whose outputs stay unknown although all their inputs are
// known: the reason inference cannot finish, named before the assertion.
void report_uninferred_layers(const Graph* graph) {
  int reported = 0;
  for (const auto& kv : graph->get_layers()) {
    const GraphNode* layer = kv.second;
    bool inputs_known = true, outputs_known = true;
    for (const GraphEdge* t : layer->ins) inputs_known = inputs_known && t->is_valid();
    for (const GraphEdge* t : layer->outs) outputs_known = outputs_known && t->is_valid();
    // Skips layers still waiting for an input, since they only suffer from a problem further up. A
    // layer without inputs counts as having them all known, so it is reported when an output is
    // unknown.
    if (!inputs_known || outputs_known) continue;
    const bool has_class =
        QycompilerLayerRegistry::has_class(graph->chip().get_qytpu_arch(), layer->get_type());
    QYLOG(0) << "cannot infer the output shape of layer id=" << layer->get_id() << " type="
             << get_layer_type_display_name(layer->get_type(), graph->chip().get_qytpu_arch())
             << " name=" << layer->name
             << (has_class ? "" : " (this layer kind has no layer object on this chip yet)");
    // Stops the log after ten layers; the search for an undeclared tensor below still runs over
    // the whole graph.
    if (++reported == 10) break;
  }
  // A tensor that no layer writes and that has no shape of its own keeps
  // every reader from inference: the first one found ends the compile.
  for (const auto& kv : graph->get_layers()) {
    const GraphNode* layer = kv.second;
    for (const GraphEdge* t : layer->ins) {
      // An unknown tensor that has a writer is only a consequence of that layer's failure, so it
      // is passed over here.
      if (t->is_valid() || t->in != nullptr) continue;
      QY_FATAL_NO_TRACE(
          "%s reads tensor %s, which has no shape: no layer writes it and it was not "
          "declared; declare it (a net input with its shape) or make it a constant",
          layer_label(nullptr, layer).c_str(), t->get_name().c_str());
    }
  }
}

std::string list_text(const std::vector<int>& values) {
  return array_to_string(values.data(), DTYPE_INT32, static_cast<int>(values.size()), " ", "[", "]",
                         64);
}

}  // namespace

// Turns "a:[1,3];b:5" into a -> {1, 3} and b -> {5}. An unset or empty variable gives an empty
// map, and when a name occurs twice the later entry replaces the earlier one.
std::map<std::string, std::vector<int>> parse_env_name_map(const char* variable) {
  std::map<std::string, std::vector<int>> result;
  const std::string value = getenv_str(variable, "");
  if (value.empty()) return result;
  for (const std::string& entry : string_to_vector<std::string>(value, {';'})) {
    // The last colon separates name from list, so a tensor name may contain colons itself:
    // "x:0:[2,3]" is read as name "x:0" with values 2 and 3.
    const size_t colon = entry.rfind(':');
    if (colon == std::string::npos) {
      QYLOG(2) << value << " is invalid";
      continue;
    }
    // Brackets become blanks, which atoi skips in front of a number and stops at behind it:
    // "[1,3]" is cut into " 1" and "3 ", giving 1 and 3.
    std::string list = entry.substr(colon + 1);
    for (char& c : list) {
      if (c == '[' || c == ']') c = ' ';
    }
    std::vector<int> numbers;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      // Empty pieces are dropped; a piece of blanks counts (as 0).
      if (end > start) numbers.push_back(atoi(list.substr(start, end - start).c_str()));
      // After the last piece end equals the list size, so start moves past it and the loop stops.
      start = end + 1;
    }
    result[entry.substr(0, colon)] = numbers;
  }
  return result;
}

// Collects every layer reachable downstream of the given tensors, then infers them again. The
// writers of those tensors are not collected unless they are themselves downstream, so an
// overridden value is not recomputed by its own producer.
void infer_following_layers(TensorSet& tensors, Graph* graph) {
  LayerSet collected;
  std::deque<GraphNode*> pending;
  auto visit_consumers = [&](const GraphEdge* t) {
    for (GraphNode* c : t->outs) {
      // Only the first visit queues a layer, so branches that join again do not queue it twice and
      // the search ends.
      if (collected.insert(c).second) pending.push_back(c);
    }
  };
  for (GraphEdge* t : tensors) visit_consumers(t);
  while (!pending.empty()) {
    GraphNode* layer = pending.front();
    pending.pop_front();
    for (GraphEdge* out : layer->outs) visit_consumers(out);
  }
  // Collection order follows distance from the changed tensors, not dependencies. Running in
  // dataflow order lets each layer see inputs that were already updated.
  graph->foreach_layer_by_dataflow(collected, [](GraphNode* layer) { layer->shape_infer(); });
}

void NetGraph::tensor_inference() {
  // The flag is cleared only at the very end, so a second call on an inferred net returns here
  // without inserting conversion layers again.
  if (!tensor_inference_pending) return;
  show();
  unique_tensor_names();

  std::vector<GraphEdge*> ins, outs;
  get_subnet_input_output_tensors(ins, outs);
  // With a whitelist, outputs written by anything but an output layer are disabled here, ahead of
  // the removal below that acts on it.
  if (graph->whitelist_enabled()) {
    for (GraphEdge* t : outs) {
      if (t->in != nullptr && !t->in->is(QYNET_OUTPUT)) graph->disable_output(t->name);
    }
  }
  // Removing disabled outputs may release tensors: the inputs are kept by id.
  std::vector<int> input_ids;
  for (GraphEdge* t : ins) input_ids.push_back(t->id);
  // Has to run before the sweeps: a merge input with neither shape nor writer would stay unknown
  // forever and the loop below could not finish.
  convert_invalid_merge_to_identity();
  graph->remove_disabled_outputs();

  // A shape tensor fed by the user arrives on the device.
  for (int id : input_ids) {
    GraphEdge* t = graph->get_tensor_by_id(id);
    // The lookup yields null for an input that was released meanwhile. Only shape tensors without
    // a writer are handled.
    if (t == nullptr || t->in != nullptr || !t->is(QYNET_NEURON_SHAPE)) continue;
    t->set_type(QYNET_NEURON);
    // Walks a copy of the reader list, because putting a layer between the tensor and a reader
    // alters the original.
    const std::vector<GraphNode*> consumers = t->outs;
    for (GraphNode* c : consumers) insert_device2host_layer_for_input(t, c);
  }

  Graph* graph_ = graph;
  unsigned long infer_count = 0;
  do {
    __tensor_inference();
    ++infer_count;
    // Bounds the sweeps by the current layer count, read anew each time as layers may come and go.
    // With 3 layers, sweeps 1 to 3 may pass; a fourth makes the count 4, so the stuck layers are
    // logged and the assertion fires.
    if (infer_count > static_cast<unsigned long>(graph_->layer_num())) {
      report_uninferred_layers(graph_);
    }
    // The condition text is logged as written.
    // clang-format off
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    QY_ASSERT(infer_count<=graph_->layer_num(), "infer_count:%lu larger than layer_num:%d",
              infer_count, graph_->layer_num());
#pragma GCC diagnostic pop
    // clang-format on
  } while (!all_tensors_valid(graph));

  // Overrides need the finished shapes, because the data override compares element counts. They
  // come before type conversion and constant folding so that those passes work on the overridden
  // tensors.
  __set_tensor_by_env();
  insert_dtype_convert_layers();
  __merge_inference();
  graph->constant_fold();
  unique_shape_const_layers();

  // Fetched again because the passes since the first call may have replaced or released tensors,
  // leaving the old pointers stale.
  get_subnet_input_output_tensors(ins, outs);
  for (GraphEdge* t : outs) {
    // Shape outputs get a host-to-device layer, except those written by a constant shape layer.
    if (t->is(QYNET_NEURON_SHAPE) && (t->in == nullptr || !t->in->is(QYNET_SHAPE_CONST))) {
      insert_host2device_layer_for_output(t, true);
    }
    __assign_io_dtype(t, true);
  }
  for (GraphEdge* t : ins) __assign_io_dtype(t, false);
  tensor_inference_pending = false;
}

// A false result is not fatal: the sweep ignores it, and the layer is tried again in the next
// sweep while its outputs are unknown.
bool NetGraph::layer_inference(int layer_id) {
  std::shared_ptr<qycompiler_layer> layer = get_qycompiler_layer(layer_id);
  if (!layer->tensor_info_inference(layer_id)) {
    QYLOG(4) << layer->get_layer_name(layer_id) << " cannot supports inference";
    return false;
  }
  return true;
}

void NetGraph::infer_tensor_array() {
  for (GraphNode* layer : graph->all_layers()) {
    if (layer->is(QYNET_TA_WRITE) || layer->is(QYNET_TA_SCATTER) || layer->is(QYNET_TA_SPLIT)) {
      layer->shape_infer();
    }
  }
}

// Makes names unique before anything looks tensors up by name, so the environment overrides must
// use the names given here.
void NetGraph::unique_tensor_names() {
  std::map<std::string, TensorSet> by_name;
  for (auto& kv : graph->get_tensors()) by_name[kv.second->name].insert(kv.second);
  for (auto& entry : by_name) {
    const TensorSet& same = entry.second;
    if (same.size() < 2) continue;
    const std::string& name = entry.first;
    int n = 0;
    // The highest id keeps the name: name lookups already find that one.
    for (auto it = same.begin(); std::next(it) != same.end(); ++it) {
      std::string renamed;
      do {
        // For ids 3, 7 and 9 all named "x", 3 becomes "x_0", 7 becomes "x_1" and 9 stays "x". If
        // "x_0" was already taken, 3 gets "x_1". The counter runs on across the group, so two
        // renamed tensors never get the same suffix.
        renamed = name + "_" + std::to_string(n++);
      } while (by_name.count(renamed) != 0);
      (*it)->set_name(renamed);
      // Keeps the way back from the new name of a net input to its original one.
      if ((*it)->is_input()) renamed_inputs[renamed] = name;
      QYLOG(4) << "tensor_id=" << (*it)->id << " is renamed as " << renamed;
    }
  }
}

void NetGraph::__tensor_inference() {
  // Layer inference may delete layers: walk by id, skip the deleted.
  std::vector<int> layer_ids;
  for (auto& kv : graph->get_layers()) layer_ids.push_back(kv.first);
  for (int id : layer_ids) {
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer == nullptr) continue;
    // Light layers run in every sweep, even with all outputs known; heavy ones must qualify
    // through the two tests below.
    bool infer = !is_heavy_layer(layer);
    if (!infer) {
      for (GraphEdge* in : layer->ins) {
        if (in->in == nullptr && !in->is_valid()) {
          QY_ASSERT(0, "tensor_id=%d is an input but has no shape info!", in->id);
        }
        // One such input makes the heavy layer run in every sweep. The walk stops there, so later
        // inputs are not checked for a missing shape.
        if (in->is_const() || in->is(QYNET_NEURON_SHAPE) || in->is(DTYPE_INT32)) {
          infer = true;
          break;
        }
      }
    }
    if (!infer) {
      // Otherwise a heavy layer runs only until all its outputs are known.
      for (GraphEdge* out : layer->outs) infer = infer || !out->is_valid();
    }
    if (infer) layer_inference(id);
    // Inference may have deleted this very layer, so the old pointer must not be used any more.
    layer = graph->get_layer_by_id(id);
    if (layer != nullptr) graph->try_to_make_shape_const_layer(layer);
  }
}

void NetGraph::convert_invalid_merge_to_identity() {
  for (GraphNode* layer : graph->all_layers()) {
    if (!layer->is(QYNET_MERGE)) continue;
    std::vector<GraphEdge*> valid_ins;
    // A copy, since remove_input changes the layer's own list during the walk.
    const std::vector<GraphEdge*> inputs = layer->ins;
    for (GraphEdge* in : inputs) {
      // An input without a shape stays if some layer writes it, as the sweeps can still infer it.
      if (in->is_valid() || in->in != nullptr) {
        valid_ins.push_back(in);
        continue;
      }
      // A branch that is never computed. A tensor another layer still reads
      // stays in the graph.
      layer->remove_input(in);
      if (in->outs.empty()) graph->release_edge(in);
    }
    QY_ASSERT(!valid_ins.empty(), "valid_ins is empty");
    // A merge of "a" and a dead "b" is left with "a" alone and passes it through. With two or more
    // inputs left it remains a merge.
    if (valid_ins.size() == 1) layer->param.layer_type = QYNET_IDENTITY;
  }
}

// Changes nothing: it prints the merge and logs each input whose shape differs from the first
// one's, and compilation goes on.
void NetGraph::__merge_inference() {
  for (GraphNode* layer : graph->all_layers()) {
    if (!layer->is(QYNET_MERGE) || layer->ins.empty()) continue;
    for (size_t i = 1; i < layer->ins.size(); ++i) {
      if (tensor_param_has_same_shape(layer->ins[0]->param, layer->ins[i]->param)) continue;
      layer->print(1, 1);
      QYLOG(2) << "merge layer has inputs with different shapes";
    }
  }
}

// Shapes are applied before data, so the element count check sees the new shape: a tensor set to
// [2,3] needs six values. Names not found in the graph are skipped.
void NetGraph::__set_tensor_by_env() {
  TensorSet changed;
  for (auto& kv : parse_env_name_map("QYCOMPILER_SET_TENSOR_SHAPE")) {
    GraphEdge* t = graph->get_tensor_by_name(kv.first);
    if (t == nullptr) continue;
    const std::vector<int>& s = kv.second;
    QYLOG(4) << "tensor_id=" << t->id << " "
             << "shape"
             << " is set to " << list_text(s);
    t->set_shape(s.data(), static_cast<int>(s.size()), false);
    changed.insert(t);
  }
  for (auto& kv : parse_env_name_map("QYCOMPILER_SET_TENSOR_DATA")) {
    GraphEdge* t = graph->get_tensor_by_name(kv.first);
    if (t == nullptr) continue;
    const std::vector<int>& d = kv.second;
    QYLOG(4) << "tensor_id=" << t->id << " "
             << "data"
             << " is set to " << list_text(d);
    // The condition text is logged as written.
    // clang-format off
    QY_ASSERT((t->get_elem_num()) == ((int)d.size()), "t->get_elem_num()=%d vs (int)d.size()=%d",
              t->get_elem_num(), (int)d.size());
    // clang-format on
    void* data = t->alloc_host_data();
    // The parsed values are integers, so a float tensor can only be given whole numbers this way.
    if (t->is(DTYPE_FP32)) {
      float* f = static_cast<float*>(data);
      for (size_t i = 0; i < d.size(); ++i) f[i] = static_cast<float>(d[i]);
    } else if (t->is(DTYPE_INT32)) {
      int32_t* v = static_cast<int32_t*>(data);
      for (size_t i = 0; i < d.size(); ++i) v[i] = d[i];
    }
    changed.insert(t);
  }
  // Runs once after both maps, so a layer affected by several overrides is inferred with all of
  // them in place.
  infer_following_layers(changed, graph);
}

}  // namespace qycompiler
