// Rules that remove SWITCH/MERGE control flow wherever its outcome is fixed
// or computable by ordinary layers, and the device-to-host copy of constants.
#include <algorithm>
#include <cstring>
#include <deque>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Every occurrence of x goes in one call, and the order of the remaining entries is kept.
template <typename T>
void erase_all(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

template <typename T>
bool contains(const std::vector<T*>& v, const T* x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Every current reader of `from` reads `to` instead; the list is copied
// first because replace_input edits it.
void move_readers(GraphEdge* from, GraphEdge* to, const GraphNode* except = nullptr) {
  const std::vector<GraphNode*> readers = from->outs;
  for (GraphNode* r : readers) {
    if (r != except) r->replace_input(from, to);
  }
}

// The condition is matched by edge identity, so two tensors holding equal values do not count as
// the same condition. A null switch gives false, so the result of find_prev_switch_layer can be
// passed in unchecked.
bool is_switch_on(const GraphNode* sw, const GraphEdge* cond) {
  return sw != nullptr && sw->ins.size() > 1 && sw->ins[1] == cond;
}

// The layers reached downstream from `starts` up to (not into) MERGE layers
// no longer match a framework tensor.
void ignore_compare_downstream(Graph* graph, const std::vector<GraphNode*>& starts) {
  LayerSet visited;
  std::deque<GraphNode*> todo(starts.begin(), starts.end());
  while (!todo.empty()) {
    GraphNode* n = todo.front();
    todo.pop_front();
    // The visited set ends the walk on loops and on paths that join again. A MERGE is recorded
    // there but is neither marked nor expanded.
    if (!visited.insert(n).second || n->is(QYNET_MERGE)) continue;
    graph->set_layer_compare_ignored(n);
    for (GraphEdge* t : n->outs) todo.insert(todo.end(), t->outs.begin(), t->outs.end());
  }
}

}  // namespace

// Searches upstream breadth first, one level of producers at a time, so the SWITCH it returns is
// one at the smallest distance. The producer itself is tested first. If several lie on the same
// level, the first in LayerSet order is returned; null means that no path leads to one.
GraphNode* find_prev_switch_layer(GraphEdge* tensor) {
  if (tensor == nullptr || tensor->in == nullptr) return nullptr;
  GraphNode* producer = tensor->in;
  if (producer->is(QYNET_SWITCH)) return producer;
  LayerSet met{producer};
  LayerSet level{producer};
  while (true) {
    LayerSet next;
    for (GraphNode* l : level) {
      for (GraphEdge* t : l->ins) {
        // A tensor without a producer ends its path, and met keeps a layer from being expanded
        // twice, so a graph with loops still runs out of new layers.
        if (t->in != nullptr && met.count(t->in) == 0) next.insert(t->in);
      }
    }
    if (next.empty()) return nullptr;
    met.insert(next.begin(), next.end());
    for (GraphNode* n : next) {
      if (n->is(QYNET_SWITCH)) return n;
    }
    level.swap(next);
  }
}

// Handles a MERGE where one input comes straight from a SWITCH and the other from a different
// layer. The bypassing side is just the switch's data, so the MERGE becomes a SELECT over
// condition, data and the computed tensor, and the SWITCH is released.
bool qy_filter_merge_to_select(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_MERGE) || layer->outs.empty()) return false;
  GraphEdge* switched = nullptr;
  GraphEdge* normal_out = nullptr;
  for (GraphEdge* t : layer->ins) {
    if (t->in != nullptr && t->in->is(QYNET_SWITCH)) {
      switched = t;
    } else {
      normal_out = t;
    }
  }
  if (switched == nullptr || normal_out == nullptr) return false;
  GraphNode* sw = switched->in;
  if (sw->ins.size() < 2 || sw->outs.size() != 2) return false;
  // The switched tensor is released below: nothing else may read it.
  if (switched->outs.size() != 1) return false;
  const bool false_branch = sw->outs[0] == switched;
  GraphEdge* other = false_branch ? sw->outs[1] : sw->outs[0];
  // The SWITCH is about to be released, so its other output must have no readers that would be
  // left without a producer.
  if (!other->outs.empty()) return false;
  GraphEdge* switch_data = sw->ins[0];
  GraphEdge* switch_cond = sw->ins[1];
  // A shape mismatch is asserted, not treated as a rule that does not match, because SELECT takes
  // its result from either tensor under one output shape.
  QY_ASSERT(tensor_param_has_same_shape(switch_data->param, normal_out->param),
            "tensor param not has same shape\n");

  layer->param.layer_type = QYNET_SELECT;
  layer->param.layer_param_u.select_param.s0_is_const = 0;
  layer->param.layer_param_u.select_param.s1_is_const = 0;
  GraphEdge* former_in0 = layer->ins[0];
  // Inputs the SELECT drops (a MERGE of more than two) stop listing it.
  for (GraphEdge* t : layer->ins) {
    if (t != normal_out && t != switched && t != switch_data && t != switch_cond)
      erase_all(t->outs, layer);
  }
  layer->ins = {switch_cond, switch_data, normal_out};
  // Slot 1 is the value for a true condition and slot 2 for a false one. If the data came from
  // outs[0], the false side, the order becomes condition, normal_out, switch_data; from outs[1] it
  // stays condition, switch_data, normal_out.
  if (false_branch) std::swap(layer->ins[1], layer->ins[2]);
  const bool takes_first = layer->ins[1] == former_in0;
  QY_ASSERT(switch_cond->get_elem_num() == 1, "switch_cond num:%d should be 1\n",
            switch_cond->get_elem_num());
  const float value = takes_first ? 1.0f : 0.0f;
  graph->add_extra_ref(switch_cond->name + "@qyreplace", sizeof(float),
                       [value](uint8_t* p) { std::memcpy(p, &value, sizeof(float)); });
  switch_cond->param.host_mem.raw_assign(&value, 1, DTYPE_FP32);
  // The SELECT now reads both switch inputs in place of the SWITCH. If it is already listed as a
  // reader, the SWITCH entry is only erased; otherwise it is overwritten in place, so no edge
  // lists the SELECT twice because of this step.
  for (GraphEdge* t : {switch_data, switch_cond}) {
    if (contains(t->outs, layer)) {
      erase_all(t->outs, sw);
    } else {
      std::replace(t->outs.begin(), t->outs.end(), sw, layer);
    }
  }
  graph->release_edge(other);
  graph->release_edge(switched);
  graph->release_node(sw);
  layer->shape_infer();
  return true;
}

// Matches a loop that only carries a constant round: x = MERGE(c, s) where s is an output of
// SWITCH(x, cond). Nothing changes the value on the way, so with c = 5 both x and the switch
// outputs are 5, and all outside readers can take c directly.
bool qy_filter_merge_constant_loop(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_MERGE) || layer->outs.size() != 1) return false;
  GraphEdge* const_in = nullptr;
  GraphEdge* loop_in = nullptr;
  for (GraphEdge* t : layer->ins) {
    if (t->is_const() || (t->in != nullptr && t->in->is(QYNET_SHAPE_CONST))) {
      const_in = t;
    } else {
      loop_in = t;
    }
  }
  // Two constants leave loop_in null and two computed inputs leave const_in null, so exactly one
  // of each passes.
  if (const_in == nullptr || loop_in == nullptr || layer->ins.size() >= 3) return false;
  GraphNode* sw = loop_in->in;
  if (sw == nullptr || !sw->is(QYNET_SWITCH) || sw->ins.size() < 2) return false;
  GraphEdge* out = layer->outs[0];
  // The switch must read the merged tensor itself. A layer in between could change the value on
  // each pass.
  if (sw->ins[0] != out) return false;

  GraphEdge* switch_cond = sw->ins[1];
  auto pos = std::find(switch_cond->outs.begin(), switch_cond->outs.end(), sw);
  QY_ASSERT(pos != switch_cond->outs.end());
  switch_cond->outs.erase(pos);
  erase_all(const_in->outs, layer);
  // The SWITCH is skipped here and the MERGE in the loop below. Both are released at the end, and
  // moving them would add them to the constant's readers.
  move_readers(out, const_in, sw);
  graph->release_edge(out);
  for (GraphEdge* o : std::vector<GraphEdge*>(sw->outs)) {
    move_readers(o, const_in, layer);
    graph->release_edge(o);
  }
  graph->release_node(layer);
  graph->release_node(sw);
  return true;
}

// Splits the work between a MERGE and later SWITCHes on the same condition into one copy for each
// side. With m = MERGE(a, b), q = f(m) and SWITCH(q, cond), the false readers end up on f(a) and
// the true readers on a copy, f(b), so neither the MERGE nor the switches are needed.
bool qy_filter_merge_to_switch(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_MERGE) || layer->ins.size() != 2 || layer->outs.empty()) return false;
  GraphEdge* merged = layer->outs[0];
  for (GraphNode* n : merged->outs) {
    if (n->is(QYNET_SWITCH)) return false;
  }
  GraphNode* a = find_prev_switch_layer(layer->ins[0]);
  GraphNode* b = find_prev_switch_layer(layer->ins[1]);
  if (a == nullptr || b == nullptr || a->ins.size() < 2 || !is_switch_on(b, a->ins[1]))
    return false;
  GraphEdge* cond = a->ins[1];

  LayerSet body, switches;
  // Flood forward from the merged tensor: layers join the body until a SWITCH is met, which is
  // collected but not passed. The walk ends once a round adds no new body layer.
  std::vector<GraphNode*> next(merged->outs.begin(), merged->outs.end());
  while (true) {
    LayerSet fresh;
    for (GraphNode* n : next) {
      if (n->is(QYNET_SWITCH)) {
        switches.insert(n);
      } else if (body.insert(n).second) {
        fresh.insert(n);
      }
    }
    if (fresh.empty()) break;
    next.clear();
    for (GraphNode* n : fresh) {
      for (GraphEdge* t : n->outs) next.insert(next.end(), t->outs.begin(), t->outs.end());
    }
  }
  if (switches.empty()) return false;
  GraphNode* first = *switches.begin();
  if (!is_switch_on(first, cond)) return false;
  for (GraphNode* t : switches) {
    // Identical input lists mean that all the switches split the same tensor on the same
    // condition, so one pair q and q2 serves them all.
    if (t->ins != first->ins || t->outs.size() != 2) return false;
  }
  std::vector<GraphEdge*> body_ins, body_outs;
  graph->get_subnet_input_output_tensors(body, body_ins, body_outs);
  // The body must be closed, with the merged tensor as its only input and one tensor leaving it.
  // Otherwise the copy would need further wiring.
  if (body_ins != std::vector<GraphEdge*>{merged} || body_outs.size() != 1) return false;
  GraphEdge* q = body_outs[0];
  // As many readers as switches means nobody else reads q. Another reader would need the merged
  // value, whereas q is computed from the first MERGE input alone after the rewrite.
  if (q != first->ins[0] || q->outs.size() != switches.size()) return false;

  // The loop below pairs originals with copies by position, so both sets must iterate in the same
  // order.
  LayerSet copies = graph->copy_layers(body);
  // Adding a layer drops its fused activation; a copy computes what the
  // original does.
  for (auto o = body.begin(), c = copies.begin(); o != body.end(); ++o, ++c) {
    (*c)->param.if_relu = (*o)->param.if_relu;
    (*c)->param.if_mulshift = (*o)->param.if_mulshift;
  }
  GraphEdge* i2 = nullptr;
  GraphEdge* q2 = nullptr;
  {
    std::vector<GraphEdge*> ins, outs;
    graph->get_subnet_input_output_tensors(copies, ins, outs);
    QY_ASSERT(ins.size() == 1, "subnet input size:%d should be 1\n", static_cast<int>(ins.size()));
    QY_ASSERT(outs.size() == 1);
    i2 = ins[0];
    q2 = outs[0];
  }
  // Kept by value so that disable_output at the end does not depend on the edge outliving the
  // deletions.
  const std::string cond_name = cond->name;
  GraphEdge* in0 = layer->ins[0];
  GraphEdge* in1 = layer->ins[1];
  // The original body now starts from the first MERGE input and the copy from the second. Both
  // moves come before the MERGE is deleted, while its edges still exist.
  move_readers(merged, in0);
  move_readers(i2, in1);
  graph->release_edge(i2);
  graph->delete_layer_with_inout(layer);

  for (GraphNode* t : switches) {
    // Both lists are copies, because replace_input edits the edge's own list and true_readers is
    // still used after the SWITCH has been deleted.
    const std::vector<GraphNode*> false_readers = t->outs[0]->outs;
    const std::vector<GraphNode*> true_readers = t->outs[1]->outs;
    for (GraphNode* out_layer : false_readers) {
      QY_ASSERT(!out_layer->is(QYNET_OUTPUT));
      out_layer->replace_input(t->outs[0], q);
    }
    for (GraphNode* out_layer : true_readers) {
      QY_ASSERT(!out_layer->is(QYNET_OUTPUT));
      out_layer->replace_input(t->outs[1], q2);
    }
    graph->delete_layer_with_inout(t);
    ignore_compare_downstream(graph, true_readers);
  }
  graph->disable_output(cond_name);
  graph->remove_disabled_outputs();
  return true;
}

// Removes a SWITCH whose outputs lead nowhere: each is unread, or read by a single IDENTITY or
// HOST2DEVICE whose own output is unread. The condition must be the data itself, a tensor without
// producer, or a HOST2DEVICE copy of the data.
bool qy_filter_useless_switch(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SWITCH) || layer->ins.size() < 2) return false;
  for (GraphEdge* o : layer->outs) {
    if (graph->is_whitelist_output(o->name)) return false;
  }
  GraphEdge* data = layer->ins[0];
  GraphEdge* cond = layer->ins[1];
  GraphNode* copier = cond->in;
  const bool host_copy = copier != nullptr && copier->is(QYNET_HOST2DEVICE) &&
                         !copier->ins.empty() && copier->ins[0] == data;
  if (cond != data && copier != nullptr && !host_copy) return false;

  std::vector<GraphEdge*> tensors;
  std::vector<GraphNode*> layers{layer};
  for (GraphEdge* o : layer->outs) {
    tensors.push_back(o);
    if (o->outs.empty()) continue;
    GraphNode* end = o->outs.size() == 1 ? o->outs[0] : nullptr;
    const bool ends = end != nullptr && (end->is(QYNET_IDENTITY) || end->is(QYNET_HOST2DEVICE)) &&
                      end->ins.size() == 1 && end->outs.size() == 1 && end->outs[0]->outs.empty();
    if (!ends) return false;
    layers.push_back(end);
    tensors.push_back(end->outs[0]);
  }

  // Surviving edges drop the SWITCH from their reader lists first, since the tests on empty lists
  // below decide what else can go.
  erase_all(data->outs, layer);
  if (cond != data) {
    erase_all(cond->outs, layer);
    // The condition goes only when the switch was its last reader.
    if (cond->outs.empty()) {
      // The copying layer goes along only if the condition is its sole output.
      if (copier != nullptr && copier->outs.size() == 1) {
        erase_all(data->outs, copier);
        layers.push_back(copier);
        tensors.push_back(cond);
      } else if (copier == nullptr) {
        tensors.push_back(cond);
      }
    }
  }
  if (data->outs.empty()) {
    graph->disable_output(data->name);
    graph->remove_disabled_outputs();
  }
  for (GraphEdge* t : tensors) graph->release_edge(t);
  for (GraphNode* l : layers) graph->release_node(l);
  return true;
}

// Moves identical layers behind the SWITCH in front of it, one step per round. If both outputs of
// SWITCH(c) feed equal transposes, the result is one transpose of c followed by the SWITCH, and
// the next round looks at the layers now behind it.
bool qy_filter_const_data_switch(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SWITCH) || layer->ins.empty() || !layer->ins[0]->is_const()) return false;
  bool hoisted = false;
  while (true) {
    LayerSet members;
    bool stop = false;
    for (GraphEdge* o : layer->outs) {
      // An output with several readers ends the hoisting, while an unread output adds no member
      // and does not block it.
      if (o->outs.size() > 1) {
        stop = true;
        break;
      }
      members.insert(o->outs.begin(), o->outs.end());
    }
    if (stop || members.empty()) break;
    GraphNode* first = *members.begin();
    // Parameters are compared as raw bytes, so any differing byte in the record keeps the layers
    // apart.
    for (GraphNode* n : members) {
      // A member without output has nothing to hand on: not a pass-through.
      if (std::memcmp(&n->param, &first->param, sizeof(layer_param)) != 0 || n->ins.size() > 1 ||
          n->outs.size() != 1) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    // The order matters. Readers of the members move to the switch outputs first; once the SWITCH
    // itself read first->outs[0], this move would hand it its own output. Only then does the kept
    // member take the constant and the SWITCH take that member's result.
    for (GraphNode* n : members) move_readers(n->outs[0], n->ins[0]);
    first->replace_input(first->ins[0], layer->ins[0]);
    layer->replace_input(layer->ins[0], first->outs[0]);
    first->shape_infer();
    layer->shape_infer();
    for (GraphNode* n : members) {
      if (n != first) graph->delete_layer_with_inout(n);
    }
    hoisted = true;
  }
  return hoisted;
}

// A reader that also has a computed input behind a SWITCH on the same condition is already gated
// by that input. It can therefore read the constant directly instead of this switch's output.
bool qy_filter_independent_switch(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SWITCH) || layer->ins.size() < 2 || !layer->ins[0]->is_const()) return false;
  GraphEdge* data = layer->ins[0];
  GraphEdge* cond = layer->ins[1];
  bool changed = false;
  for (GraphEdge* o : std::vector<GraphEdge*>(layer->outs)) {
    for (GraphNode* n : std::vector<GraphNode*>(o->outs)) {
      for (GraphEdge* e : n->ins) {
        if (e == o || e->is_const() || !is_switch_on(find_prev_switch_layer(e), cond)) continue;
        // replace_input edits the input list being iterated, so the loop must be left right after
        // it.
        n->replace_input(o, data);
        changed = true;
        break;
      }
    }
  }
  if (changed && layer->outs.size() >= 2 && layer->outs[0]->outs.empty() &&
      layer->outs[1]->outs.empty()) {
    graph->delete_layer_with_inout(layer);
  }
  return changed;
}

// Turns the copy of a coefficient to the host into a SHAPE_CONST that holds the values itself. An
// int32 output of 4 elements has 16 bytes; from an 8-byte source the first two values are copied
// and the last two are 0.
bool qy_filter_device2host(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_DEVICE2HOST) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  if (!in->is_coeff()) return false;
  GraphEdge* out = layer->outs[0];
  layer->param.layer_type = QYNET_SHAPE_CONST;
  // Never read past the constant's own bytes; a shorter constant leaves
  // zeros behind its values.
  HostMem& values = out->param.host_mem;
  values.raw_assign(nullptr, out->get_elem_num(), out->get_data_type());
  const HostMem& src = in->param.host_mem;
  if (src.raw_data() != nullptr) {
    std::memcpy(values.raw_data(), src.raw_data(), std::min(src.mem_size(), values.mem_size()));
  }
  out->param.const_flag = 1;
  // With no other reader the coefficient edge itself can be retyped and given the host values.
  // Otherwise the other readers still need it as a coefficient, so this layer gets a private input
  // edge built from the output's record.
  if (in->outs.size() == 1) {
    in->set_type(QYNET_NEURON_SHAPE);
    in->param.host_mem = values;
  } else {
    GraphEdge* own = graph->add_tensor(out->name + "_in", out->param);
    layer->replace_input(in, own);
  }
  return true;
}

}  // namespace qycompiler
