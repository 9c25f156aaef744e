// The constant-shape resolver and the attribute resolvers it runs.
#include "graph/const_ops_resolver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

bool is_shape(const GraphEdge* t) { return t->is(QYNET_NEURON_SHAPE); }

void erase_consumer(GraphEdge* t, GraphNode* layer) {
  t->outs.erase(std::remove(t->outs.begin(), t->outs.end(), layer), t->outs.end());
}

void erase_output(GraphNode* producer, GraphEdge* t) {
  if (producer == nullptr) return;
  producer->outs.erase(std::remove(producer->outs.begin(), producer->outs.end(), t),
                       producer->outs.end());
}

int64_t int_count(const GraphEdge* t) { return static_cast<int64_t>(t->param.host_mem.mem_size() / 4); }

// Copies every int32 value of a constant into an attribute of `cap` entries;
// a constant that does not fit is a broken graph, never an overrun.
int copy_ints(const GraphNode* node, const GraphEdge* t, int32_t* dst, int cap) {
  const int64_t n = int_count(t);
  QY_ASSERT(n <= cap, "layer id %d (%s): constant %s holds %lld values, the attribute %d",
            node->id, node->get_name().c_str(), t->name.c_str(), static_cast<long long>(n), cap);
  if (n > 0) memcpy(dst, t->param.host_mem.data(), static_cast<size_t>(n) * 4);
  return static_cast<int>(n);
}

// The constant must hold at least `need` int32 values.
void need_ints(const GraphNode* node, const GraphEdge* t, int64_t need) {
  const int64_t n = int_count(t);
  QY_ASSERT(n >= need, "layer id %d (%s): constant %s holds %lld values, %lld are read", node->id,
            node->get_name().c_str(), t->name.c_str(), static_cast<long long>(n),
            static_cast<long long>(need));
}

void check_two_inputs(const GraphNode* node) {
  QY_ASSERT(node->ins.size() == 2, "node ins.size:%lu should be 2",
            static_cast<unsigned long>(node->ins.size()));
}

}  // namespace

void ConstantOpsResolver::Run() {
  SearchFixedShapeEdge();
  ResolvePass();
  InsertShapeConst();
}

bool ConstantOpsResolver::IsFixedShape(GraphEdge* edge) const {
  return fixed.count(edge->id) != 0 || edge->is(QYNET_NEURON_FLOW) ||
         edge->is(QYNET_NEURON_CONST) || edge->is_coeff();
}

bool ConstantOpsResolver::is_ready(GraphEdge* edge) const {
  return IsFixedShape(edge) && edge->has_host_data();
}

bool ConstantOpsResolver::GetFixedShapeEdge(GraphNode* node) {
  if (std::all_of(node->outs.begin(), node->outs.end(),
                  [this](GraphEdge* t) { return IsFixedShape(t); })) {
    return false;
  }
  const size_t before = fixed.size();
  size_t count = 0;
  for (GraphEdge* in : node->ins) {
    if (in->in == nullptr) {
      if (!graph->dynamic() || is_shape(in) || IsFixedShape(in)) {
        fixed.insert(in->id);
        ++count;
      }
    } else if (IsFixedShape(in)) {
      ++count;
    }
  }
  const bool all_fixed = count == node->ins.size();
  bool outs_fixed = false;
  if (!node->output_shape_dynamic()) {
    switch (node->get_type()) {
      case QYNET_SWITCH:
        outs_fixed = !node->ins.empty() && fixed.count(node->ins[0]->id) != 0;
        break;
      case QYNET_MERGE:
        outs_fixed = all_fixed && node->ins.size() >= 2 &&
                     tensor_param_has_same_shape(node->ins[0]->param, node->ins[1]->param) &&
                     (node->outs.empty() || !is_shape(node->outs[0]) ||
                      node->ins[0]->param.host_mem == node->ins[1]->param.host_mem);
        break;
      case QYNET_TENSOR_ARRAY:
        outs_fixed = all_fixed && node->param.layer_param_u.tensor_array_param.dynamic_size == 0;
        break;
      case QYNET_TA_GATHER:
      case QYNET_TA_READ:
      case QYNET_TA_CONCAT: {
        if (node->ins.empty()) break;
        if (node->ins[0]->param.dims > 0) {
          outs_fixed = true;
          break;
        }
        if (node->ins.size() < 2 || !IsFixedShape(node->ins[1]) ||
            !node->ins[0]->param.tensor_array_param) {
          break;
        }
        const auto& elems = node->ins[0]->param.tensor_array_param->tensors;
        const GraphEdge* idx_tensor = node->ins[1];
        int64_t positions = node->is(QYNET_TA_CONCAT)
                                ? static_cast<int64_t>(elems.size())
                                : static_cast<int64_t>(idx_tensor->param.host_mem.size());
        // The index tensor's values end the scan whatever the array holds.
        positions = std::min(positions, int_count(idx_tensor));
        const int32_t* idx_data = idx_tensor->param.host_mem.int_data();
        for (int64_t i = 0; i < positions; ++i) {
          const int idx = idx_data[i];
          QY_ASSERT(idx < (int)(node->ins[0]->param.tensor_array_param->tensors.size()),
                    "idx:%d should less than ins[0] tensor size:%d", idx,
                    static_cast<int>(elems.size()));
          QY_ASSERT(idx >= 0, "idx:%d should not be negative", idx);
          GraphEdge* elem = elems[idx].tensor;
          if (elem != nullptr && IsFixedShape(elem)) {
            outs_fixed = true;
            break;
          }
        }
        break;
      }
      default:
        outs_fixed = all_fixed;
    }
  }
  if (outs_fixed) {
    for (GraphEdge* o : node->outs) fixed.insert(o->id);
  }
  return fixed.size() > before;
}

void ConstantOpsResolver::SearchFixedShapeEdge() {
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto& kv : graph->get_layers()) grew = GetFixedShapeEdge(kv.second) || grew;
  }
  std::vector<GraphEdge*> ins, outs;
  graph->get_subnet_input_output_tensors(ins, outs);
  std::set<GraphEdge*, IdCompare<GraphEdge>> frontier(ins.begin(), ins.end());
  std::set<int> visited_merges;
  while (!frontier.empty()) {
    std::set<GraphEdge*, IdCompare<GraphEdge>> next;
    for (GraphEdge* t : frontier) {
      if (!t->outs.empty() && std::all_of(t->outs.begin(), t->outs.end(), [](GraphNode* l) {
            return l->is(QYNET_SHAPE_REF);
          })) {
        graph->disable_output(t->name);
        continue;
      }
      for (GraphNode* c : t->outs) {
        if (c->is(QYNET_SHAPE_REF)) continue;
        if (c->is(QYNET_MERGE)) {
          if (!visited_merges.insert(c->id).second) continue;
        }
        for (GraphEdge* o : c->outs) {
          fixed.erase(o->id);
          next.insert(o);
        }
      }
    }
    frontier.swap(next);
  }
}

void ConstantOpsResolver::ResolvePass() {
  bool changed = true;
  while (changed) {
    changed = false;
    for (auto& kv : graph->get_layers()) {
      GraphNode* node = kv.second;
      if (CleanFixedShapeOps(node) || ResolveOpsAttributes(node)) {
        changed = true;
        break;  // the walked map has changed
      }
    }
  }
}

bool ConstantOpsResolver::CleanFixedShapeOps(GraphNode* node) {
  if (node->is(QYNET_SHAPE_CONST) && !node->outs.empty()) return false;
  if (node->is(QYNET_SHAPE_OP) &&
      !is_supported_binary_op_on_tpu(node->param.layer_param_u.shape_op_param.binary_op) &&
      !node->ins.empty() && node->ins[0]->in != nullptr &&
      node->ins[0]->in->is(QYNET_DEVICE2HOST)) {
    return false;
  }
  for (GraphEdge* o : node->outs) {
    if (!is_shape(o) || !IsFixedShape(o)) return false;
  }
  QYLOG(4) << "Delete constant layer id " << node->id << " (" << node->get_name() << ")";
  for (GraphEdge* o : node->outs) {
    o->in = nullptr;
    if (o->outs.empty()) pending.insert(o);
  }
  std::set<GraphEdge*, IdCompare<GraphEdge>> dropped;
  for (GraphEdge* in : node->ins) {
    erase_consumer(in, node);
    if (is_shape(in) && in->outs.empty() && dropped.insert(in).second) {
      erase_output(in->in, in);
    }
  }
  for (GraphEdge* t : dropped) {
    pending.erase(t);
    graph->release_edge(t);
  }
  graph->release_node(node);
  return true;
}

void ConstantOpsResolver::EraseConstEdges(GraphNode* node, size_t first) {
  std::set<GraphEdge*, IdCompare<GraphEdge>> dropped;
  size_t i = first;
  while (i < node->ins.size()) {
    GraphEdge* t = node->ins[i];
    // Consumed attribute inputs leave whatever their kind, or the walk
    // would find the same layer again forever; one without values was not read.
    if (!IsFixedShape(t) || !t->has_host_data()) {
      ++i;
      continue;
    }
    node->ins.erase(node->ins.begin() + static_cast<std::ptrdiff_t>(i));
    if (std::find(node->ins.begin(), node->ins.end(), t) != node->ins.end()) continue;
    if (t->outs.size() > 1) {
      erase_consumer(t, node);
    } else if (t->outs.empty() || t->outs[0] == node) {
      t->outs.clear();
      erase_output(t->in, t);
      t->in = nullptr;
      dropped.insert(t);
    }
  }
  for (GraphEdge* t : dropped) {
    pending.erase(t);
    graph->release_edge(t);
  }
  if (node->ins.empty()) {
    for (GraphEdge* o : node->outs) o->in = nullptr;
    graph->release_node(node);
  }
}

void ConstantOpsResolver::InsertShapeConst() {
  for (auto& kv : graph->get_layers()) {
    GraphNode* node = kv.second;
    if (node->is(QYNET_SHAPE_CONST) || node->is(QYNET_SEQUENCE_GEN)) continue;
    for (GraphEdge* in : node->ins) {
      if (is_shape(in) && in->in == nullptr) pending.insert(in);
    }
  }
  for (GraphEdge* t : pending) {
    QYLOG(4) << "Insert SHAPE_CONST for tensor id " << t->id;
    tensor_param p = t->param;
    p.const_flag = 1;
    GraphEdge* in = graph->add_tensor(t->name + "_in", p);
    layer_param lp(QYNET_SHAPE_CONST);
    graph->add_layer(lp, std::vector<GraphEdge*>{in}, std::vector<GraphEdge*>{t});
  }
  pending.clear();
}

// ---------------------------------------------------------------------------
// Attribute resolvers

bool ConstantOpsResolver::ResolveOpsAttributes(GraphNode* node) {
  using resolver_t = bool (ConstantOpsResolver::*)(GraphNode*);
  static constexpr resolver_t kResolvers[] = {
      &ConstantOpsResolver::ResolvePadAttributes,
      &ConstantOpsResolver::ResolveStrideSliceAttributes,
      &ConstantOpsResolver::ResolveInterpAttributes,
      &ConstantOpsResolver::ResolveTileAttributes,
      &ConstantOpsResolver::ResolveSpace2BatchAttributes,
      &ConstantOpsResolver::ResolveBatch2SpaceAttributes,
      &ConstantOpsResolver::ResolveTransposeAttributes,
      &ConstantOpsResolver::ResolveExpandAttributes,
      &ConstantOpsResolver::ResolveRefPadAttributes,
      &ConstantOpsResolver::ResolveRefCropAttributes,
      &ConstantOpsResolver::ResolveTopKAttributes,
      &ConstantOpsResolver::ResolveSliceAttributes,
      &ConstantOpsResolver::ResolveConstantFillAttributes,
      &ConstantOpsResolver::ResolveShapeAssignAttributes,
  };
  const int id = node->id;
  const std::string name = node->get_name();
  for (resolver_t r : kResolvers) {
    if ((this->*r)(node)) {
      QYLOG(4) << "Resolve attribute: layer id " << id << " (" << name << ")";
      return true;
    }
  }
  return false;
}

bool ConstantOpsResolver::resolve_pad_like(GraphNode* node, bool ref_pad) {
  if (node->ins.size() <= 1) return false;
  check_two_inputs(node);
  GraphEdge* padding = node->ins[1];
  if (!is_ready(padding)) return false;
  const int dims = node->ins[0]->param.dims;
  int values, start;
  if (padding->param.dims == 1) {
    QY_ASSERT(padding->param.shape[0] <= 8, "padding shape[0]:%d shouldn't larger than 8",
              padding->param.shape[0]);
    values = padding->param.shape[0];
    QY_ASSERT(values % 2 == 0, "layer id %d (%s): flat padding of %d values is not pairs",
              node->id, node->get_name().c_str(), values);
    start = dims - values / 2;
  } else {
    QY_ASSERT(padding->param.shape[0] <= 4, "padding shape[0]:%d shouldn't larger than 4",
              padding->param.shape[0]);
    values = 2 * padding->param.shape[0];
    start = dims - padding->param.shape[0];
  }
  QY_ASSERT(start >= 0 && 2 * start + values <= 8,
            "layer id %d (%s): %d padding values do not fit data of %d dims", node->id,
            node->get_name().c_str(), values, dims);
  need_ints(node, padding, values);
  layer_param_u_t& u = node->param.layer_param_u;
  if (ref_pad) {
    const ref_pad_layer_param ref = u.ref_pad_param;
    node->param.layer_type = QYNET_PAD;
    u.pad_param.pad_val = ref.pad_val;
    u.pad_param.pad_mode = ref.pad_mode;
  }
  int32_t* pads = &u.pad_param.paddings[0][0];
  std::fill(pads, pads + 8, 0);
  if (values > 0) memcpy(pads + 2 * start, padding->param.host_mem.data(), values * 4u);
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolvePadAttributes(GraphNode* node) {
  return node->is(QYNET_PAD) && resolve_pad_like(node, false);
}

bool ConstantOpsResolver::ResolveRefPadAttributes(GraphNode* node) {
  return node->is(QYNET_REF_PAD) && resolve_pad_like(node, true);
}

bool ConstantOpsResolver::ResolveRefCropAttributes(GraphNode* node) {
  if (!node->is(QYNET_REF_CROP) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  GraphEdge* crop_sizes = node->ins[1];
  if (!is_ready(crop_sizes)) return false;
  const int dims = node->ins[0]->param.dims;
  int values;
  if (crop_sizes->param.dims == 1) {
    QY_ASSERT(crop_sizes->param.shape[0] <= 8, "crop_sizes shape[0]:%d shouldn't larger than 8",
              crop_sizes->param.shape[0]);
    values = crop_sizes->param.shape[0];
  } else {
    QY_ASSERT(crop_sizes->param.shape[0] <= 4);
    values = 2 * crop_sizes->param.shape[0];
  }
  const int start = 2 * dims - values;
  QY_ASSERT(values >= 0 && start >= 0 && start + values <= 8,
            "layer id %d (%s): %d crop values do not fit data of %d dims", node->id,
            node->get_name().c_str(), values, dims);
  need_ints(node, crop_sizes, values);
  node->param.layer_type = QYNET_SIMPLE_CROP;
  int32_t* crops = node->param.layer_param_u.simple_crop_param.crop_sizes;
  std::fill(crops, crops + 8, 0);
  if (values > 0) memcpy(crops + start, crop_sizes->param.host_mem.data(), values * 4u);
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveStrideSliceAttributes(GraphNode* node) {
  if (!node->is(QYNET_STRIDESLICE) || node->ins.size() == 1) return false;
  QY_ASSERT(node->ins.size() == 4, "node ins.size:%lu should be 4",
            static_cast<unsigned long>(node->ins.size()));
  for (int i = 1; i < 4; ++i) {
    if (!is_ready(node->ins[i])) return false;
  }
  stride_slice_layer_param& p = node->param.layer_param_u.stride_slice_param;
  copy_ints(node, node->ins[1], p.begin_index, 8);
  copy_ints(node, node->ins[2], p.end_index, 8);
  copy_ints(node, node->ins[3], p.stride, 8);
  p.shape_size = node->ins[3]->param.shape[0];
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveSliceAttributes(GraphNode* node) {
  if (!node->is(QYNET_SLICE) || node->ins.size() == 1) return false;
  QY_ASSERT(node->ins.size() == 3, "node ins.size:%lu should be 3",
            static_cast<unsigned long>(node->ins.size()));
  GraphEdge* begin = node->ins[1];
  GraphEdge* size = node->ins[2];
  if (!is_ready(begin) || !is_ready(size)) return false;
  const int c = begin->param.shape[0];
  QY_ASSERT(c >= 0 && c <= 8, "layer id %d (%s): slice of %d axes", node->id,
            node->get_name().c_str(), c);
  need_ints(node, begin, c);
  need_ints(node, size, c);
  const uint32_t m = node->param.layer_param_u.slice_param.slice_mask;
  std::vector<int32_t> b(begin->param.host_mem.int_data(), begin->param.host_mem.int_data() + c);
  std::vector<int32_t> s(size->param.host_mem.int_data(), size->param.host_mem.int_data() + c);
  node->param.layer_type = QYNET_STRIDESLICE;
  stride_slice_layer_param& p = node->param.layer_param_u.stride_slice_param;
  p.ellipsis_mask = 0;
  p.new_axis_mask = 0;
  p.shrink_axis_mask = 0;
  p.begin_mask = static_cast<int32_t>(m);
  p.end_mask = static_cast<int32_t>(m);
  p.shape_size = c;
  for (int j = 0; j < c; ++j) {
    p.begin_index[j] = b[j];
    p.stride[j] = 1;
    p.end_index[j] = b[j] + s[j];
    if (s[j] < 0) p.end_mask |= 1 << j;
  }
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveInterpAttributes(GraphNode* node) {
  if (!node->is(QYNET_INTERP) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  GraphEdge* shape = node->ins[1];
  if (!is_ready(shape)) return false;
  interp_layer_param& p = node->param.layer_param_u.interp_param;
  p.shape_is_fixed = 1;
  p.shape_dims = shape->param.shape[0];
  copy_ints(node, shape, p.shape, 8);
  EraseConstEdges(node);
  if (p.platform_sp != 5) return true;
  const GraphEdge* data = node->ins[0];
  const int h = data->get_height(), w = data->get_width();
  if (h <= 0 || w <= 0 || p.shape[2] % h != 0 || p.shape[3] % w != 0) return true;
  const int r = p.shape[2] / h;
  if (r != p.shape[3] / w) return true;
  node->param.layer_type = QYNET_UPSAMPLE;
  node->param.layer_param_u.upsample_param.size = r;
  return true;
}

bool ConstantOpsResolver::ResolveTileAttributes(GraphNode* node) {
  if (!node->is(QYNET_TILE) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  if (!is_ready(node->ins[1])) return false;
  tile_layer_param& p = node->param.layer_param_u.tile_param;
  p.coeff_is_fixed = 1;
  copy_ints(node, node->ins[1], p.tile_coeff, 8);
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveTransposeAttributes(GraphNode* node) {
  if (!node->is(QYNET_TRANSPOSE) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  if (!is_ready(node->ins[1])) return false;
  copy_ints(node, node->ins[1], node->param.layer_param_u.transpose_param.order, 8);
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveExpandAttributes(GraphNode* node) {
  if (!node->is(QYNET_EXPAND) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  if (!is_ready(node->ins[1])) return false;
  expand_layer_param& p = node->param.layer_param_u.expand_param;
  p.output_shape_is_fixed = 1;
  p.output_dim = node->ins[1]->param.shape[0];
  copy_ints(node, node->ins[1], p.output_shape, 8);
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveTopKAttributes(GraphNode* node) {
  if (!node->is(QYNET_TOPK) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  if (!is_ready(node->ins[1])) return false;
  need_ints(node, node->ins[1], 1);
  node->param.layer_param_u.topk_param.k = node->ins[1]->param.host_mem.int_data()[0];
  EraseConstEdges(node);
  return true;
}

bool ConstantOpsResolver::ResolveShapeAssignAttributes(GraphNode* node) {
  if (!node->is(QYNET_SHAPE_ASSIGN) || node->ins.size() == 1) return false;
  check_two_inputs(node);
  GraphEdge* target = node->ins[1];
  if (!is_ready(target)) return false;
  const int64_t n = static_cast<int64_t>(target->param.host_mem.size());
  std::vector<int32_t> values(8, 0);
  copy_ints(node, target, values.data(), 8);
  node->param.layer_type = QYNET_RESHAPE;
  reshape_layer_param& p = node->param.layer_param_u.reshape_param;
  p.new_shape_size = static_cast<int32_t>(n);
  std::copy(values.begin(), values.end(), p.new_shape);
  p.reserved = -1;
  EraseConstEdges(node);
  return true;
}

namespace {

// SPACE2BATCH and BATCH2SPACE share their record layout up to the names of
// the second dynamic attribute.
template <typename Record>
bool resolve_block_layer(ConstantOpsResolver* self, GraphNode* node, Record& p,
                         int32_t& second_dynamic, int32_t* second_sizes) {
  if (node->ins.size() == 1) return false;
  QY_ASSERT(node->ins.size() <= 3, "node ins.size:%lu <= 3",
            static_cast<unsigned long>(node->ins.size()));
  const size_t flags = (p.block_is_dynamic ? 1u : 0u) + (second_dynamic ? 1u : 0u);
  QY_ASSERT(node->ins.size() == 1 + flags,
            "layer id %d (%s): %lu inputs for %lu dynamic attributes", node->id,
            node->get_name().c_str(), static_cast<unsigned long>(node->ins.size()),
            static_cast<unsigned long>(flags));
  bool result = false;
  size_t next = 1;
  auto ready = [self](GraphEdge* t) { return self->IsFixedShape(t) && t->has_host_data(); };
  if (p.block_is_dynamic) {
    GraphEdge* t = node->ins[next++];
    if (ready(t)) {
      need_ints(node, t, 2);
      p.block_is_dynamic = 0;
      memcpy(p.block_sizes, t->param.host_mem.data(), 8);
      result = true;
    }
  }
  if (second_dynamic) {
    GraphEdge* t = node->ins[next];
    if (ready(t)) {
      need_ints(node, t, 4);
      second_dynamic = 0;
      memcpy(second_sizes, t->param.host_mem.data(), 16);
      result = true;
    }
  }
  // Only what was read leaves: an input without values stays for later.
  if (result) self->EraseConstEdges(node);
  return result;
}

}  // namespace

bool ConstantOpsResolver::ResolveSpace2BatchAttributes(GraphNode* node) {
  if (!node->is(QYNET_SPACE2BATCH)) return false;
  space2batch_layer_param& p = node->param.layer_param_u.space2batch_param;
  return resolve_block_layer(this, node, p, p.pad_is_dynamic, p.pad_sizes);
}

bool ConstantOpsResolver::ResolveBatch2SpaceAttributes(GraphNode* node) {
  if (!node->is(QYNET_BATCH2SPACE)) return false;
  batch2space_layer_param& p = node->param.layer_param_u.batch2space_param;
  return resolve_block_layer(this, node, p, p.crop_is_dynamic, p.crop_sizes);
}

bool ConstantOpsResolver::ResolveConstantFillAttributes(GraphNode* node) {
  if (!node->is(QYNET_CONSTANT_FILL) || node->ins.empty() || node->outs.empty()) return false;
  GraphEdge* in_tensor = node->ins[0];
  if (in_tensor->in != nullptr && !in_tensor->in->is(QYNET_SHAPE_CONST)) return false;
  QY_ASSERT(in_tensor->get_data_type() == DTYPE_INT32, "in_tensor data_type:%d should be DTYPE_INT32:6",
            static_cast<int>(in_tensor->get_data_type()));
  QY_ASSERT(in_tensor->param.dims == 1, "in_tensor dims:%d should be 1", in_tensor->param.dims);
  if (!in_tensor->has_host_data()) return false;
  const int dims = in_tensor->param.shape[0];
  QY_ASSERT(dims >= 0 && dims < 8, "layer id %d (%s): fill shape of %d dims", node->id,
            node->get_name().c_str(), dims);
  need_ints(node, in_tensor, dims);
  const constant_fill_layer_param fill = node->param.layer_param_u.constant_fill_param;
  const DATA_TYPE_T dtype = static_cast<DATA_TYPE_T>(fill.dtype);
  const int len = get_type_len(dtype);
  QY_ASSERT(len >= 1 && len <= 4, "layer id %d (%s): fill type %d has %d-byte elements",
            node->id, node->get_name().c_str(), fill.dtype, len);
  GraphEdge* out = node->outs[0];
  out->set_data_type(dtype);
  out->set_shape(in_tensor->param.host_mem.int_data(), dims, false);
  const int64_t n = out->get_elem_num();
  out->param.host_mem.raw_assign(nullptr, n, dtype);
  uint8_t* bytes = static_cast<uint8_t*>(out->param.host_mem.data());
  for (int64_t i = 0; i < n; ++i) memcpy(bytes + i * len, &fill.value, static_cast<size_t>(len));

  const int id = node->id;
  EraseConstEdges(node, 0);
  GraphNode* still = graph->get_layer_by_id(id);
  if (still != nullptr) still->remove_output(out);
  out->in = nullptr;
  tensor_param cp = out->param;
  cp.tensor_type = QYNET_COEFF;
  GraphEdge* coeff = graph->add_tensor(out->name + "@coeff2neuron", cp);
  layer_param lp(QYNET_COEFF2NEURON);
  GraphNode* c2n = graph->add_layer(lp, std::vector<GraphEdge*>{coeff}, std::vector<GraphEdge*>{out});
  c2n->shape_infer();
  return true;
}

}  // namespace qycompiler
