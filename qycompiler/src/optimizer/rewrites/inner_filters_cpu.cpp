// Rules over host CPU layers: chains of host operators fuse into the one
// operator the host library offers for the whole chain, the transposes
// around a resize fold into its layout flags, an adaptive pool to one
// element per plane becomes a device reduction, and a gather whose indices
// form an increasing arithmetic progression (constant, or a shape range)
// becomes a strided slice the chip runs itself.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"
#include "qycpu_params.h"
#include "reduce_full_limits.h"

namespace qycompiler {

namespace {

// The int32 indices held by a constant index tensor, or by the stored
// constant of its SHAPE_CONST producer.
std::vector<int32_t> constant_indices(const GraphEdge* indices) {
  // The caller makes sure that indices has a producer, which is followed here without a test. An
  // empty result means no usable int32 data and makes the caller give up.
  const GraphEdge* holder = indices;
  if (!holder->has_host_data() && !indices->in->ins.empty()) holder = indices->in->ins[0];
  const HostMem& m = holder->param.host_mem;
  if (m.data_type() != DTYPE_INT32 || m.int_data() == nullptr) return {};
  const size_t n = m.mem_size() / sizeof(int32_t);
  return std::vector<int32_t>(m.int_data(), m.int_data() + n);
}

bool contains(const std::vector<GraphNode*>& v, const GraphNode* l) {
  return std::find(v.begin(), v.end(), l) != v.end();
}

// Entry i names the input axis that becomes output axis i, so (0, 3, 1, 2) turns NHWC into NCHW
// and (0, 2, 3, 1) turns it back.
bool order_is(const GraphNode* transpose, int a, int b, int c, int d) {
  const int32_t* o = transpose->param.layer_param_u.transpose_param.order;
  return o[0] == a && o[1] == b && o[2] == c && o[3] == d;
}

}  // namespace

// Fuses WHERE, a reshape of its one-column result to a plain index list, and the gathers that read
// that list. The inputs become one data tensor per gather followed by the WHERE's own input; axes,
// data inputs and outputs share the same order. The tests are finished before the first edge
// moves.
bool qy_filter_where(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_WHERE) && !layer->is(CPU_WHERE)) return false;
  if (layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  GraphEdge* where_out = layer->outs[0];
  QY_ASSERT(where_out->param.dims == 2, "where_out dims:%d should be 2", where_out->param.dims);
  if (where_out->param.shape[1] > 1 || where_out->outs.size() != 1) return false;
  GraphNode* reshape = where_out->outs[0];
  if (!reshape->is_reshape() || reshape->outs.empty()) return false;
  GraphEdge* reshape_out = reshape->outs[0];
  if (reshape_out->outs.empty() || reshape_out->param.dims != 1) return false;
  QY_ASSERT(reshape_out->param.shape[0] == where_out->param.shape[0],
            "reshape_out shape[0]: %d, where_out shape[0]:%d", reshape_out->param.shape[0],
            where_out->param.shape[0]);
  // A copy, because the loop that detaches the gathers changes reshape_out->outs while it runs.
  const std::vector<GraphNode*> gathers = reshape_out->outs;
  for (const GraphNode* g : gathers) {
    if (!g->is(CPU_GATHER) || g->ins.size() != 2 || g->ins[1] != reshape_out) return false;
    if (g->outs.empty()) return false;
  }
  const int max_axes_count = 8;
  int gather_count = 0;
  for (size_t i = 0; i < gathers.size(); ++i) {
    ++gather_count;
    QY_ASSERT(gather_count <= max_axes_count,
              "gather_count:%d shouldn't larger than max_axes_count:%d", gather_count,
              max_axes_count);
  }

  cpu_where_squeeze_gather rec = cpu_where_squeeze_gather();
  std::vector<GraphEdge*> new_ins, new_outs;
  int k = 0;
  for (GraphNode* g : gathers) {
    rec.axes[k++] = g->cpu_param<cpu_gather>(nullptr)->axis;
    GraphEdge* data = g->remove_input(0);
    new_ins.push_back(data);
    // Two gathers may read the same tensor; it is then listed twice among the inputs but names the
    // layer as a reader once. Edges are linked by hand because ins and outs are replaced as a
    // whole at the end.
    if (!contains(data->outs, layer)) data->outs.push_back(layer);
    GraphEdge* y = g->remove_output(0);
    y->in = layer;
    new_outs.push_back(y);
    g->set_cpu_param(nullptr, 0);
    g->remove_input(reshape_out);
    graph->delete_layer_with_inout(g);
  }
  layer->remove_output(where_out);
  graph->delete_layer_with_inout(reshape);
  new_ins.push_back(layer->ins[0]);

  layer->to_cpu_layer(CPU_WHERE_SQUEEZE_GATHER, rec);
  layer->ins = new_ins;
  layer->outs = new_outs;
  return true;
}

// Selections by one mask become a single layer with one mask input. The partners are found through
// the mask's readers and collected in a list first, since detaching a partner changes mask->outs.
// With fewer than two there is nothing to merge.
bool qy_filter_masked_select(Graph* graph, GraphNode* layer) {
  auto single = [](const GraphNode* l) { return l->ins.size() == 2 && l->outs.size() == 1; };
  if (!layer->is(QYNET_MASKED_SELECT) || !single(layer)) return false;
  const GraphEdge* mask = layer->ins[1];
  std::vector<GraphNode*> selects;
  for (GraphNode* c : mask->outs) {
    if (!c->is(QYNET_MASKED_SELECT)) continue;
    if (!single(c)) return false;
    // A selection of the mask itself by another mask is no partner.
    if (c->ins[1] != mask) continue;
    selects.push_back(c);
  }
  if (selects.size() < 2) return false;
  for (GraphNode* m : selects) {
    if (m == layer) continue;
    // Data and output are both inserted at the front, so they stay paired and the mask stays last:
    // with layer L and partners A and B, the inputs end as B, A, L, mask and the outputs as B, A,
    // L.
    m->remove_input(1);
    layer->add_input(m->remove_input(0), 0);
    layer->add_output(m->remove_output(0), 0);
    graph->delete_layer_with_inout(m);
  }
  layer->param.layer_type = QYNET_MULTI_MASKED_SELECT;
  layer->param.layer_param_u.multi_masked_select_param.multi_num =
      static_cast<int32_t>(selects.size());
  return true;
}

// The concat turns into one ROI align that reads the features and the unsplit rois. Each branch
// must read the same features, take its rois from the same split and have no reader outside the
// pattern, because the branches and the split are deleted.
bool qy_filter_roi_align(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || !layer->is(QYNET_CONCAT)) return false;
  GraphEdge* features = nullptr;
  GraphNode* split = nullptr;
  for (const GraphEdge* e : layer->ins) {
    GraphNode* r = e->in;
    if (r == nullptr || e->outs.size() != 1 || !r->is(CPU_PYTORCH_ROI_ALIGN)) return false;
    if (r->ins.size() != 2) return false;
    if (features != nullptr && r->ins[0] != features) return false;
    features = r->ins[0];
    const GraphEdge* part = r->ins[1];
    if (part->in == nullptr || part->outs.size() != 1) return false;
    if (split != nullptr && part->in != split) return false;
    split = part->in;
  }
  if (!split->is(QYNET_SPLIT_TF) || split->ins.empty()) return false;

  const char* prefix = "[Filter_roi_align] ";
  QYLOG(4) << prefix << "concat-layer to be replaced by roi-align-layer: " << layer->id;
  cpu_pytorch_roi_align_param rec =
      *layer->ins[0]->in->cpu_param<cpu_pytorch_roi_align_param>(nullptr);
  layer->to_cpu_layer(CPU_PYTORCH_ROI_ALIGN, rec);
  const std::vector<GraphEdge*> parts = layer->ins;
  for (GraphEdge* e : parts) {
    GraphNode* r = e->in;
    QYLOG(4) << prefix << "roi-align-layer to be deleted: " << r->id;
    layer->remove_input(e);
    r->remove_input(features);
    r->set_cpu_param(nullptr, 0);
    graph->delete_layer_with_inout(r);
  }
  QYLOG(4) << prefix << "split-layer to be deleted: " << split->id;
  // The whole roi tensor is taken from the split before the split is deleted. By now the concat
  // has no inputs left, so features and rois land at 0 and 1, the order each branch had.
  GraphEdge* rois = split->remove_input(0);
  graph->delete_layer_with_inout(split);
  layer->add_input(features);
  layer->add_input(rois);
  return true;
}

// A transpose next to the resize only changes the layout, and the layer can read or write either
// layout by a flag, so the flag is flipped in place through p and the transpose bypassed. The
// input and output folds are independent; one call can do both.
bool qy_filter_resize_interpolation(Graph* graph, GraphNode* layer) {
  if (!layer->is(CPU_RESIZE_INTERPOLATION)) return false;
  cpu_resize_interpolation_param* p = layer->cpu_param<cpu_resize_interpolation_param>(nullptr);
  bool changed = false;

  GraphEdge* in = layer->ins.empty() ? nullptr : layer->ins[0];
  GraphNode* pre = in == nullptr ? nullptr : in->in;
  if (in != nullptr && in->param.dims == 4 && pre != nullptr && pre->is(QYNET_TRANSPOSE) &&
      pre->ins.size() == 1) {
    // A 1x224x224x3 source that the transpose turns into 1x3x224x224 for an NCHW resize can be
    // read directly once input_nhwc is 1. to_nchw is the mirror case.
    const bool to_nhwc = p->input_nhwc == 0 && order_is(pre, 0, 3, 1, 2);
    const bool to_nchw = p->input_nhwc == 1 && order_is(pre, 0, 2, 3, 1);
    if (to_nhwc || to_nchw) {
      p->input_nhwc = to_nhwc ? 1 : 0;
      layer->replace_input(in, pre->ins[0]);
      if (in->outs.empty()) {
        pre->remove_input(0);
        pre->remove_output(in);
        graph->release_edge(in);
        graph->release_node(pre);
      }
      changed = true;
    }
  }

  GraphEdge* out = layer->outs.empty() ? nullptr : layer->outs[0];
  // Unlike on the input side, out must have a single reader, as out itself is released.
  if (out != nullptr && out->outs.size() == 1 && out->param.dims == 4) {
    GraphNode* next = out->outs[0];
    if (next->ins.size() == 1 && next->is(QYNET_TRANSPOSE) && !next->outs.empty() &&
        ((p->output_nhwc == 0 && order_is(next, 0, 2, 3, 1)) ||
         (p->output_nhwc == 1 && order_is(next, 0, 3, 1, 2)))) {
      p->output_nhwc = 1 - p->output_nhwc;
      GraphEdge* next_out = next->remove_output(0);
      layer->outs[0] = next_out;
      next_out->in = layer;
      next->remove_input(0);
      graph->release_edge(out);
      graph->release_node(next);
      changed = true;
    }
  }
  return changed;
}

// Fuses the distribution over four levels, the ROI align of each level and the concat of their
// results. The new layer's inputs are the old ones followed by the aligns' first inputs in level
// order; its outputs are the concat's result and the old fifth output.
bool qy_filter_distribute_fpn_proposals(Graph* graph, GraphNode* layer) {
  if (!layer->is(CPU_DISTRIBUTE_FPN_PROPOSALS)) return false;
  QY_ASSERT(layer->outs.size() == 5, "layer outs size:%d should be 5",
            static_cast<int>(layer->outs.size()));
  GraphNode* aligns[4];
  GraphNode* concat = nullptr;
  for (int i = 0; i < 4; ++i) {
    const GraphEdge* level = layer->outs[i];
    if (level->outs.size() != 1) return false;
    GraphNode* roialign_layer = level->outs[0];
    if (!roialign_layer->is(CPU_PYTORCH_ROI_ALIGN)) return false;
    QY_ASSERT(roialign_layer->outs.size() == 1, "roialign_layer outs size:%lu should be 1",
              roialign_layer->outs.size());
    const GraphEdge* aligned = roialign_layer->outs[0];
    if (aligned->outs.size() != 1 || (concat != nullptr && aligned->outs[0] != concat))
      return false;
    concat = aligned->outs[0];
    aligns[i] = roialign_layer;
    if (roialign_layer->ins.size() != 2 || roialign_layer->ins[1] != level) return false;
  }
  // The fused operator concatenates the four levels' rows in level order.
  if (!concat->is(QYNET_CONCAT) || concat->param.layer_param_u.concat_param.concat_axis != 0 ||
      concat->ins.size() != 4 || concat->outs.size() != 1)
    return false;
  for (int i = 0; i < 4; ++i) {
    if (concat->ins[i] != aligns[i]->outs[0]) return false;
  }

  cpu_distribute_fpn_proposals_roi_align_concat_param rec =
      cpu_distribute_fpn_proposals_roi_align_concat_param();
  // The five records are copied while their layers still own them: to_cpu_layer replaces this one,
  // and the clean-up loop drops the aligns' records.
  rec.distribute = *layer->cpu_param<cpu_distribute_fpn_proposals_param>(nullptr);
  for (int i = 0; i < 4; ++i)
    rec.roi_align[i] = *aligns[i]->cpu_param<cpu_pytorch_roi_align_param>(nullptr);
  for (GraphNode* r : aligns) layer->add_input(r->remove_input(0));

  // Saved because layer->outs is replaced next, while the clean-up loop still needs the level
  // tensors to detach and release them.
  const std::vector<GraphEdge*> levels(layer->outs.begin(), layer->outs.begin() + 4);
  GraphEdge* features = concat->remove_output(0);
  features->in = layer;
  layer->outs = {features, layer->outs[4]};
  layer->to_cpu_layer(CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT, rec);

  for (int i = 0; i < 4; ++i) {
    GraphEdge* level = aligns[i]->remove_input(levels[i]);
    graph->release_edge(level);
    GraphEdge* aligned = aligns[i]->remove_output(0);
    concat->remove_input(aligned);
    graph->release_edge(aligned);
    aligns[i]->set_cpu_param(nullptr, 0);
    graph->release_node(aligns[i]);
  }
  graph->release_node(concat);
  return true;
}

// Fuses an affine grid generator into the sampler that reads its grid. The inputs become the
// generator's two followed by the image. The grid may have no other reader, since nothing produces
// it any more.
bool qy_filter_grid_sampler(Graph* graph, GraphNode* layer) {
  if (!layer->is(CPU_GRID_SAMPLER)) return false;
  QY_ASSERT(layer->ins.size() == 2, "layer ins size:%d should be 2",
            static_cast<int>(layer->ins.size()));
  GraphEdge* grid = layer->ins[1];
  GraphNode* gen = grid->in;
  if (gen == nullptr || !gen->is(CPU_AFFINE_GRID_GENERATOR) || gen->outs.empty() ||
      gen->outs[0]->outs.size() != 1 || gen->ins.size() != 2)
    return false;

  grid->outs.clear();
  GraphEdge* image = layer->ins[0];
  layer->ins = {gen->ins[0], gen->ins[1], image};
  for (GraphEdge* t : {gen->ins[0], gen->ins[1]}) {
    // Here layer takes gen's place among the readers. If the image is also a generator input, its
    // readers (gen, layer) become (layer, layer), and the erase leaves one. The find succeeds
    // because of this replacement, so first + 1 is valid.
    std::replace(t->outs.begin(), t->outs.end(), gen, layer);
    // The layer may read the tensor already.
    auto first = std::find(t->outs.begin(), t->outs.end(), layer);
    t->outs.erase(std::remove(first + 1, t->outs.end(), layer), t->outs.end());
  }
  // Emptied before gen is deleted, so that the deletion does not reach tensors that layer now
  // reads.
  gen->ins.clear();

  cpu_affine_grid_sampler_param rec = cpu_affine_grid_sampler_param();
  rec.generator = *gen->cpu_param<cpu_affine_grid_generator_param>(nullptr);
  rec.sampler = *layer->cpu_param<cpu_grid_sampler_param>(nullptr);
  layer->to_cpu_layer(CPU_AFFINE_GRID_SAMPLER, rec);
  gen->set_cpu_param(nullptr, 0);
  graph->delete_layer_with_inout(gen);
  return true;
}

// Pooling each plane to one element is a reduction over all axes after N and C, so 3 to 5
// dimensions give one to three axes, and each requested output size must be 1.
bool qy_filter_adaptive_pool(Graph* /*graph*/, GraphNode* layer) {
  if (layer->ins.size() == 2) return false;
  const bool is_max = layer->is(CPU_ADAPTIVE_MAXPOOL);
  if (!is_max && !layer->is(CPU_ADAPTIVE_AVGPOOL) && !layer->is(static_cast<CPU_LAYER_TYPE_T>(55)))
    return false;
  if (layer->ins.empty()) return false;
  // The record holds three spatial sizes: 3 to 5 dims.
  const int n = layer->ins[0]->param.dims;
  if (n < 3 || n > 5) return false;
  const cpu_adaptive_pool_param_t* p = layer->cpu_param<cpu_adaptive_pool_param_t>(nullptr);
  for (int i = 0; i < n - 2; ++i) {
    if (p->output_size[i] != 1) return false;
  }
  // A reduction no plan of the chip's kernels holds stays on the host: its
  // float rows are planned as FP32 ones (long 16-bit sums stay FP32).
  {
    int axes[reduce_full_limits::kMaxDims] = {2, 3, 4}, kept = n - 2;
    int canonical[reduce_full_limits::kMaxDims];
    if (reduce_full_limits::process_shape(canonical, axes, &kept, layer->ins[0]->param.shape, n) ==
            4 &&
        !reduce_full_limits::plan_fits(canonical, axes, kept, false, 4))
      return false;
  }
  const DATA_TYPE_T dtype = layer->ins[0]->get_data_type();
  // p points to the record dropped here and must not be used from this line on.
  layer->set_cpu_param(nullptr, 0);
  layer->param.layer_type = QYNET_REDUCE_FULL;
  reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  // The reduced axes stay with extent 1, as in the pool's output: 2x64x7x7 gives 2x64x1x1.
  // axis_num says how many of the three listed axes count, in this example 2 and 3 but not 4.
  r.keep_dims = 1;
  r.reduce_method = is_max ? 2 : 0;
  r.axis_num = n - 2;
  r.axis_list[0] = 2;
  r.axis_list[1] = 3;
  r.axis_list[2] = 4;
  r.out_dtype = dtype;
  layer->shape_infer();
  return true;
}

// Returns a 1-dimensional shape tensor of before copies of value, the tensor's content, and after
// copies of value: a scalar 5 with before 1, after 2 and value 0 gives (0, 5, 0, 0). The name
// spells out source, counts and value, so a repeated request finds the earlier result.
GraphEdge* pad_shape_tensor(Graph* graph, GraphEdge* tensor, int before, int after, int value) {
  QY_ASSERT(tensor->is(QYNET_NEURON_SHAPE));
  QY_ASSERT(tensor->get_data_type() == DTYPE_INT32, "tensor data_type:%d should be DTYPE_INT32:6",
            tensor->get_data_type());
  const std::string name = tensor->name + "@pack_" + std::to_string(before) + "_" +
                           std::to_string(after) + "_" + std::to_string(value);
  if (GraphEdge* done = graph->get_tensor_by_name(name)) return done;

  GraphEdge* src = tensor;
  // A scalar has no axis to pack along, so it is first expanded to one element.
  if (tensor->param.dims == 0) {
    const std::string one = tensor->name + "@expand1";
    src = graph->get_tensor_by_name(one);
    if (src == nullptr) {
      layer_param p(QYNET_SHAPE_EXPAND_NDIMS);
      p.layer_param_u.expand_dim_param.axis = 0;
      p.layer_param_u.expand_dim_param.ndims = 1;
      GraphNode* l = graph->add_layer(p, {{tensor->name, tensor->param}}, {{one, tensor->param}});
      l->shape_infer();
      src = l->outs[0];
    }
  }
  if (before == 0 && after == 0) return src;

  std::vector<std::pair<std::string, tensor_param>> ins;
  auto pad = [&](const std::string& side, int n) {
    const std::vector<int32_t> v(static_cast<size_t>(n), value);
    const int shape[1] = {n};
    GraphEdge* t = graph->add_shape_const_layer(
        src->name + side + std::to_string(n) + "_" + std::to_string(value), shape, 1, DTYPE_INT32,
        v.data(), -1);
    ins.push_back({t->name, t->param});
  };
  if (before > 0) pad("@leftpad_", before);
  ins.push_back({src->name, src->param});
  if (after > 0) pad("@rightpad_", after);
  layer_param p(QYNET_SHAPE_PACK);
  p.layer_param_u.shape_pack_param.axis = 0;
  tensor_param out(QYNET_NEURON_SHAPE, DTYPE_INT32);
  out.tensor_type = static_cast<TENSOR_TYPE_T>(-1);
  out.dims = -1;
  GraphNode* l = graph->add_layer(p, ins, {{name, out}});
  l->shape_infer();
  return l->outs[0];
}

// A gather with evenly spaced indices reads the same elements as a strided slice on that axis. A
// SHAPE_RANGE supplies begin, end and stride as extra input tensors; a SHAPE_CONST supplies them
// as numbers in the layer record.
bool qy_filter_cpu_gather(Graph* graph, GraphNode* layer) {
  if (!layer->is(CPU_GATHER) || layer->ins.size() != 2 || layer->outs.empty()) return false;
  GraphEdge* indices = layer->ins[1];
  GraphNode* producer = indices->in;
  if (producer == nullptr || indices->param.dims != 1) return false;
  const int n = layer->ins[0]->param.dims;
  int a = layer->cpu_param<cpu_gather>(nullptr)->axis;
  if (a < 0) a += n;
  if (n < 1 || n > 8 || a < 0 || a >= n) return false;

  stride_slice_layer_param s = stride_slice_layer_param();
  s.shape_size = n;
  // A set mask bit makes the slice ignore begin or end on that axis and take it whole. With n 4
  // and a 1, all is 15 and both masks are 13, so only axis 1 is cut.
  const int all = (1 << n) - 1;
  s.begin_mask = all & ~(1 << a);
  s.end_mask = all & ~(1 << a);
  for (int i = 0; i < n; ++i) s.stride[i] = 1;

  if (producer->is(QYNET_SHAPE_RANGE)) {
    // Begin, end and strides of every axis as shape tensors: the range's
    // start, limit and delta on the gathered axis.
    if (producer->ins.size() != 3) return false;
    const int before = a, after = n - a - 1;
    // Begin and end are filled with 0 on the other axes, where the masks ignore them. No mask
    // covers the stride, so its filler must be 1.
    GraphEdge* begin = pad_shape_tensor(graph, producer->ins[0], before, after, 0);
    GraphEdge* stride = pad_shape_tensor(graph, producer->ins[1], before, after, 1);
    GraphEdge* end = pad_shape_tensor(graph, producer->ins[2], before, after, 0);
    layer->set_cpu_param(nullptr, 0);
    layer->param.layer_type = QYNET_STRIDESLICE;
    layer->remove_input(indices);
    layer->add_input(begin);
    layer->add_input(end);
    layer->add_input(stride);
    if (indices->outs.empty()) {
      for (int i = 2; i >= 0; --i) producer->remove_input(i);
      graph->release_node(producer);
      graph->release_edge(indices);
    }
    layer->param.layer_param_u.stride_slice_param = s;
    // shape_infer overwrites the output's record, so the old one is copied to check that the slice
    // yields the same shape as the gather.
    const tensor_param old_param = layer->outs[0]->param;
    layer->shape_infer();
    QY_ASSERT(tensor_param_has_same_shape(old_param, layer->outs[0]->param));
    return true;
  }
  // Computed index lists of other kinds stay on the host.
  if (!producer->is(QYNET_SHAPE_CONST)) return false;

  const std::vector<int32_t> v = constant_indices(indices);
  const int m = static_cast<int>(v.size());
  if (m == 0) return false;
  const int64_t extent = layer->ins[0]->param.shape[a];
  // The arithmetic is 64-bit, so differences of int32 indices cannot overflow. Indices (1, 3, 5)
  // give begin 1, stride 2 and the exclusive end 6; (-2, -1) gives begin -2 and end 0.
  const int64_t begin = v[0];
  const int64_t stride = m == 1 ? 1 : static_cast<int64_t>(v[1]) - v[0];
  const int64_t end = static_cast<int64_t>(v[m - 1]) + 1;
  int64_t previous = -1;
  for (int j = 0; j < m; ++j) {
    if (v[j] != begin + j * stride) return false;
    // Every index lies on the axis, and the normalised ones still ascend:
    // (-1, 0) is no slice.
    const int64_t at = v[j] < 0 ? v[j] + extent : v[j];
    if (at < 0 || at >= extent || at <= previous) return false;
    previous = at;
  }
  // The loop alone would let (0, -1) through on an axis of 8, as the positions 0 and 7 ascend; its
  // stride of -1 is caught here.
  if (stride <= 0) return false;

  // An end of 0 runs to the end of the axis: a single index -1.
  if (end == 0) s.end_mask |= 1 << a;
  s.begin_index[a] = static_cast<int32_t>(begin);
  s.end_index[a] = static_cast<int32_t>(end);
  s.stride[a] = static_cast<int32_t>(stride);

  layer->set_cpu_param(nullptr, 0);
  layer->param.layer_type = QYNET_STRIDESLICE;
  layer->param.layer_param_u.stride_slice_param = s;
  layer->remove_input(1);
  const tensor_param old_param = layer->outs[0]->param;
  layer->shape_infer();
  QY_ASSERT(tensor_param_has_same_shape(old_param, layer->outs[0]->param));
  return true;
}

}  // namespace qycompiler
