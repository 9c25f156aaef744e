#include "subnets/qycompiler_subnet_split.h"

#include <string>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qyfunc/qytpu_arch_info.h"
#include "subnets/qycompiler_subnet_cpu.h"
#include "subnets/qycompiler_subnet_tpu_cmd.h"
#include "subnets/qycompiler_subnet_tpu_ir.h"
#include "subnets/subnet_split_internal.h"

namespace qycompiler {

int subnet_basic_info::__next_id = 0;

const std::map<int, SUBNET_TYPE_T> layer_to_subnet_type = {
    {QYNET_CPU, SUBNET_CPU}, {QYNET_MERGE, SUBNET_MERGE}, {QYNET_SWITCH, SUBNET_SWITCH}};

bool is_const_layer(const GraphNode* layer) {
  return layer->is(QYNET_SHAPE_CONST) || layer->is(QYNET_COEFF2NEURON);
}

bool is_special_layer(const GraphNode* layer) {
  return layer_to_subnet_type.count(layer->get_type()) != 0;
}

bool must_be_dynamic(const GraphNode* layer) {
  return layer->output_shape_dynamic() || layer->must_dynamic_run();
}

bool static_is_better(const GraphNode* layer) {
  return layer->is(QYNET_INTERP) || layer->is(QYNET_CONV) || layer->is(QYNET_BATCHNORM) ||
         layer->is(QYNET_POOL) || layer->is(QYNET_FC) || layer->is(QYNET_BATCH_MATMUL);
}

bool layer_can_run(const GraphNode* layer, const TensorSet& ready) {
  size_t count = 0;
  for (GraphEdge* t : layer->ins) {
    if (t->is_const() || ready.count(t) != 0) ++count;
  }
  if (layer->is(QYNET_MERGE)) return count >= 1;
  return count == layer->ins.size();
}

bool is_connected(const GraphNode* layer, const LayerSet& layers) {
  if (is_const_layer(layer)) {
    // A constant without a consumer is split like any other layer.
    if (layer->outs.empty() || layer->outs[0]->outs.empty()) return true;
    const GraphEdge* t = layer->outs[0];
    if (t->outs.size() > 1 || is_special_layer(t->outs[0])) return true;
    return layers.count(t->outs[0]) != 0;
  }
  for (const GraphEdge* t : layer->ins) {
    if (t->in != nullptr && layers.count(t->in) != 0) return true;
  }
  return false;
}

int new_io_num(const LayerSet& layers, const GraphNode* layer) {
  int n = 0;
  for (const GraphEdge* o : layer->outs) {
    for (GraphNode* c : o->outs) {
      if (layers.count(c) == 0) {
        ++n;
        break;
      }
    }
  }
  for (const GraphEdge* t : layer->ins) {
    if (t->is_const()) continue;
    if (t->in == nullptr || layers.count(t->in) == 0) {
      ++n;
      continue;
    }
    --n;
    for (GraphNode* c : t->outs) {
      if (c != layer && layers.count(c) == 0) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// Layers downstream of a MERGE layer up to and including the SWITCH layers
// met. A cycle that passes no SWITCH layer would make this walk endless; such
// graphs are refused.
static LayerSet merge_downstream_region(GraphNode* merge) {
  LayerSet region;
  std::map<GraphNode*, int> state;                   // 1 on the walk's path, 2 done
  std::vector<std::pair<GraphNode*, size_t>> stack;  // layer, next consumer slot
  auto consumers = [](GraphNode* n) {
    std::vector<GraphNode*> r;
    if (n->is(QYNET_SWITCH)) return r;
    for (GraphEdge* o : n->outs) r.insert(r.end(), o->outs.begin(), o->outs.end());
    return r;
  };
  stack.emplace_back(merge, 0);
  state[merge] = 1;
  while (!stack.empty()) {
    GraphNode* n = stack.back().first;
    std::vector<GraphNode*> next = consumers(n);
    if (stack.back().second >= next.size()) {
      state[n] = 2;
      stack.pop_back();
      continue;
    }
    GraphNode* c = next[stack.back().second++];
    region.insert(c);
    if (state[c] == 1 && !c->is(QYNET_SWITCH)) {
      QY_FATAL_NO_TRACE(
          "cycle without a SWITCH layer behind MERGE layer_id=%d (at layer_id=%d): the subnet "
          "split cannot order it",
          merge->get_id(), c->get_id());
    }
    if (state[c] == 0) {
      state[c] = 1;
      stack.emplace_back(c, 0);
    }
  }
  return region;
}

LayerSet pick_merge_layers(LayerSet& merge_layers, const TensorSet& ready) {
  QY_ASSERT(!merge_layers.empty());
  std::vector<GraphNode*> cands(merge_layers.begin(), merge_layers.end());
  std::map<GraphNode*, LayerSet> regions;
  for (GraphNode* m : cands) regions[m] = merge_downstream_region(m);

  LayerSet picked_layers;
  for (size_t i = 0; i < cands.size(); ++i) {
    LayerSet group{cands[i]};
    LayerSet R = regions[cands[i]];
    for (size_t j = i + 1; j < cands.size(); ++j) {
      bool shared = false;
      for (GraphNode* l : regions[cands[j]]) {
        if (!l->is(QYNET_SWITCH) && !l->is(QYNET_MERGE) && R.count(l)) {
          shared = true;
          break;
        }
      }
      if (!shared) continue;
      group.insert(cands[j]);
      R.insert(regions[cands[j]].begin(), regions[cands[j]].end());
    }
    TensorSet T;
    for (GraphNode* m : group) T.insert(m->outs.begin(), m->outs.end());
    bool ready_ok = true;
    for (GraphNode* n : R) {
      if (n->is(QYNET_MERGE)) continue;
      for (size_t k = 0; k < n->ins.size() && ready_ok; ++k) {
        GraphEdge* t = n->ins[k];
        if (k == 0 && n->is(QYNET_SWITCH)) continue;
        if (t->is_const() || T.count(t) || ready.count(t)) continue;
        if (t->in == nullptr || R.count(t->in) == 0) ready_ok = false;
      }
      if (!ready_ok) break;
    }
    picked_layers = group;
    if (ready_ok) break;
  }
  QY_ASSERT(!picked_layers.empty());
  for (GraphNode* m : picked_layers) merge_layers.erase(m);
  return picked_layers;
}

SubnetSet _base_subnet_split(const LayerSet& layers, const std::vector<GraphEdge*>& net_inputs,
                             bool dynamic, bool limit_io) {
  subnet_basic_info::reset_id();
  SubnetSet result;
  TensorSet ready(net_inputs.begin(), net_inputs.end());
  LayerSet const_layers, remaining;
  bool has_switch = false;
  for (GraphNode* l : layers) {
    if (is_const_layer(l) && !is_connected(l, LayerSet())) {
      const_layers.insert(l);
      ready.insert(l->outs[0]);
    } else {
      remaining.insert(l);
    }
    if (l->is(QYNET_SWITCH)) has_switch = true;
  }

  LayerSet merge_layers;
  while (!remaining.empty()) {
    subnet_basic_info* info = new subnet_basic_info();
    result.insert(info);
    info->type = dynamic ? SUBNET_IR : SUBNET_CMD;
    int io_num = 0;
    bool changed = true;
    while (changed) {
      changed = false;
      for (GraphNode* layer : remaining) {
        if (!layer_can_run(layer, ready)) continue;
        if (is_special_layer(layer)) {
          if (layer->is(QYNET_MERGE)) {
            merge_layers.insert(layer);
            continue;
          }
          if (!info->layers.empty()) continue;
          info->type = layer_to_subnet_type.at(layer->get_type());
          info->layers.insert(layer);
          ready.insert(layer->outs.begin(), layer->outs.end());
          break;
        }
        if (must_be_dynamic(layer) && info->type != SUBNET_IR) {
          if (!info->layers.empty()) continue;
          info->type = SUBNET_IR;
          if (limit_io) {
            io_num += new_io_num(info->layers, layer);
            if (io_num > MAX_IO_NUM) {
              QYLOG(2) << "io_num=" << io_num << " exceeding subnet MAX_IO_NUM=" << MAX_IO_NUM
                       << " may cause running failed";
            }
          }
          info->layers.insert(layer);
          ready.insert(layer->outs.begin(), layer->outs.end());
          changed = true;
          continue;
        }
        if (!dynamic && info->type == SUBNET_IR && static_is_better(layer) &&
            !info->layers.empty()) {
          break;
        }
        if (has_switch && !info->layers.empty() && !is_connected(layer, info->layers)) continue;
        if (limit_io) {
          io_num += new_io_num(info->layers, layer);
          if (!info->layers.empty() && io_num > MAX_IO_NUM) break;
        }
        info->layers.insert(layer);
        ready.insert(layer->outs.begin(), layer->outs.end());
        changed = true;
      }
      if (info->layers.empty()) {
        LayerSet picked = pick_merge_layers(merge_layers, ready);
        info->type = SUBNET_MERGE;
        for (GraphNode* m : picked) {
          info->layers.insert(m);
          ready.insert(m->outs.begin(), m->outs.end());
        }
      }
      for (GraphNode* l : info->layers) remaining.erase(l);
    }
    QY_ASSERT(!info->layers.empty());
  }

  for (subnet_basic_info* info : result) {
    for (auto it = const_layers.begin(); it != const_layers.end();) {
      if (is_connected(*it, info->layers)) {
        info->layers.insert(*it);
        it = const_layers.erase(it);
      } else {
        ++it;
      }
    }
  }
  return result;
}

static void delete_subnets(SubnetSet& subnets) {
  for (subnet_basic_info* s : subnets) delete s;
  subnets.clear();
}

SubnetSet base_subnet_split(NetGraph* graph, const LayerSet& layers,
                            const std::vector<GraphEdge*>& net_inputs, bool dynamic) {
  SubnetSet subnets = _base_subnet_split(layers, net_inputs, dynamic, false);
  for (subnet_basic_info* s : subnets) {
    graph->get_subnet_input_output_tensors(s->layers, s->inputs, s->outputs);
    if (s->inputs.size() + s->outputs.size() > static_cast<size_t>(MAX_IO_NUM)) {
      QYLOG(4) << "re-split subnets due to subnet_id=" << s->id << " in_num=" << s->inputs.size()
               << " out_num=" << s->outputs.size();
      delete_subnets(subnets);
      subnets = _base_subnet_split(layers, net_inputs, dynamic, true);
      break;
    }
  }
  for (subnet_basic_info* s : subnets) {
    graph->get_subnet_input_output_tensors(s->layers, s->inputs, s->outputs);
  }
  return subnets;
}

std::vector<subnet_basic_info*> merge_sorted_subnets(NetGraph* graph,
                                                     std::vector<subnet_basic_info*> subnets) {
  const int n = static_cast<int>(subnets.size());
  std::vector<int> pred_num(n, 0);
  for (subnet_basic_info* s : subnets) {
    for (int v : s->next_subnet_ids) {
      if (v >= 0 && v < n) ++pred_num[v];
    }
  }
  std::vector<subnet_basic_info*> alive = subnets;  // null: merged away
  const bool limited = graph->chip().limits_subnet_merge();
  for (int i = 0; i < n; ++i) {
    subnet_basic_info* a = alive[i];
    if (a == nullptr || a->type == SUBNET_MERGE || a->type == SUBNET_SWITCH ||
        a->type == SUBNET_CPU) {
      continue;
    }
    for (int j = i + 1; j < n; ++j) {
      subnet_basic_info* next_subnet = alive[j];
      QY_ASSERT(next_subnet != nullptr);
      subnet_basic_info* b = next_subnet;
      if (b->type != a->type || a->next_subnet_ids.empty() || a->next_subnet_ids[0] != j ||
          pred_num[j] != 1) {
        break;
      }
      if (limited && a->layers.size() + b->layers.size() > QY7102_MERGE_LAYER_LIMIT) break;
      size_t io = a->inputs.size() + b->outputs.size();
      for (GraphEdge* o : a->outputs) {
        bool outside = o->outs.empty();
        for (GraphNode* c : o->outs) {
          if (!a->layers.count(c) && !b->layers.count(c)) outside = true;
        }
        if (outside) ++io;
      }
      for (GraphEdge* t : b->inputs) {
        if (t->in == nullptr || !a->layers.count(t->in)) ++io;
      }
      if (io > static_cast<size_t>(MAX_IO_NUM)) break;
      a->layers.insert(b->layers.begin(), b->layers.end());
      a->next_subnet_ids = b->next_subnet_ids;
      delete b;
      alive[j] = nullptr;
      graph->get_subnet_input_output_tensors(a->layers, a->inputs, a->outputs);
    }
  }
  std::vector<subnet_basic_info*> merged;
  std::map<subnet_basic_info*, int> merged_index;
  for (subnet_basic_info* s : alive) {
    if (s == nullptr) continue;
    s->index = static_cast<int>(merged.size());
    merged_index[s] = s->index;
    merged.push_back(s);
  }
  gen_subnet_topo(SubnetSet(merged.begin(), merged.end()));
  for (subnet_basic_info* s : merged) {
    for (int& v : s->next_subnet_ids) {
      if (v < 0) continue;
      if (v >= n) {
        v = -1;
        continue;
      }
      const int index = v;
      QY_ASSERT(merged_index.count(alive[index]));
      v = merged_index[alive[index]];
    }
  }
  return merged;
}

std::vector<std::shared_ptr<qycompiler_subnet>> convert_subnet_info_to_instance(
    qycompiler_net* net, const std::vector<subnet_basic_info*>& subnets, bool dynamic) {
  qycompiler_subnet::reset_id();
  for (subnet_basic_info* s : subnets) {
    switch (s->type) {
      case SUBNET_CMD:
      case SUBNET_IR:
        if (dynamic || s->is_dynamic) {
          s->subnet = new qycompiler_subnet_tpu_ir(net, s->sorted_layers, s->inputs, s->outputs);
        } else {
          s->subnet = new qycompiler_subnet_tpu_cmd(net, s->sorted_layers, s->inputs, s->outputs);
        }
        break;
      case SUBNET_CPU:
        s->subnet = new qycompiler_subnet_cpu(net, s->sorted_layers, s->inputs, s->outputs);
        break;
      case SUBNET_UNKNOWN:
        break;
      default:
        s->subnet = new qycompiler_subnet(net, s->type, s->sorted_layers, s->inputs, s->outputs);
        break;
    }
  }
  std::vector<std::shared_ptr<qycompiler_subnet>> result;
  for (subnet_basic_info* s : subnets) {
    if (s->subnet == nullptr) continue;
    std::vector<int> ids = s->next_subnet_ids;
    for (int& v : ids) {
      if (v < 0) continue;
      QY_ASSERT(v < static_cast<int>(subnets.size()) && subnets[v]->subnet != nullptr,
                "subnet_id=%d names position %d that has no subnet", s->subnet->get_subnet_id(), v);
      v = subnets[v]->subnet->get_subnet_id();
    }
    s->subnet->set_next_subnet_ids(ids);
    result.emplace_back(s->subnet);
  }
  return result;
}

std::vector<std::shared_ptr<qycompiler_subnet>> split_subnets(
    qycompiler_net* net, const std::set<GraphNode*, IdCompare<GraphNode>>& layers, bool dynamic) {
  NetGraph* graph = net->get_net_graph();
  std::vector<GraphEdge*> net_inputs, net_outputs;
  graph->get_subnet_input_output_tensors(layers, net_inputs, net_outputs);
  SubnetSet subnets = base_subnet_split(graph, layers, net_inputs, dynamic);
  std::vector<subnet_basic_info*> order = sort_subnets(subnets);
  order = merge_sorted_subnets(graph, order);
  for (subnet_basic_info* s : order) calc_subnet_layer_order(graph, s);
  adjust_subnet_outputs(graph, order);
  for (subnet_basic_info* s : order) subnet_optimize(s);
  assign_dyn_info(order);
  std::vector<std::shared_ptr<qycompiler_subnet>> result =
      convert_subnet_info_to_instance(net, order, dynamic);
  for (subnet_basic_info* s : order) delete s;
  return result;
}

}  // namespace qycompiler
