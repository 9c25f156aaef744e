/*
 * Decides how a group of layers is cut into sections along n, d, h and w so that a piece fits
 * local memory, and derives the slice each cut needs. init_group_data_secs proposes starting
 * counts within the limits of get_group_max_shape_secs. stripe_mine_max_slice tests counts by
 * giving the group's outputs their largest slice and walking back from consumers to producers
 * through a queue; stripe_mine_gen_idx_slice does the same for one chosen section and also tracks
 * start positions. Both walks write into the tensors' own parameters after resetting them, so each
 * run replaces the records of the last. The group index and the shape memo are reached through
 * globals that nest, so their owners must be destroyed in reverse order of creation.
 */
#include "optimizer/layer_group/qycompiler_net_strip.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/layer_group/qycompiler_group_check_scratch.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// The layers of the group stripe_mine_max_slice works on, marked by id: its
// walks ask for every producer and consumer whether it lies in the group.
struct GroupIndex {
  // Address and length identify the indexed list. in_group compares these and not the ids, so an
  // equal list stored elsewhere takes the linear search.
  const int* data = nullptr;
  size_t size = 0;
  // One byte per id from 0 to the largest id in the group, nonzero for members.
  std::vector<char> has;
};

GroupIndex* g_group_index = nullptr;

bool in_group(const std::vector<int>& ids, int id) {
  const GroupIndex* index = g_group_index;
  // The index answers only for the very vector it was built from; a call with another list falls
  // through to the search and still gets a right answer.
  if (index != nullptr && ids.data() == index->data && ids.size() == index->size)
    return id >= 0 && static_cast<size_t>(id) < index->has.size() && index->has[id] != 0;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Marks `ids` for in_group while it lives (the group stays unchanged).
class GroupIndexScope {
 public:
  explicit GroupIndexScope(const std::vector<int>& ids) : before_(g_group_index) {
    int top = -1;
    for (int id : ids) {
      // Returning here leaves the previous index in force. That is harmless, because in_group uses
      // an index only for its own list.
      if (id < 0) return;  // odd ids: in_group scans the list
      top = std::max(top, id);
    }
    index_.data = ids.data();
    index_.size = ids.size();
    // The array is sized by the largest id, not by the number of ids: {7, 3, 5} gives eight bytes
    // with entries 3, 5 and 7 set. An empty list gives top = -1 and an empty array.
    index_.has.assign(top + 1, 0);
    for (int id : ids) index_.has[id] = 1;
    g_group_index = &index_;
  }
  // Puts back the index of the enclosing scope, so scopes may nest as long as the inner one ends
  // first.
  ~GroupIndexScope() { g_group_index = before_; }
  // A copy would leave the global pointing into the other object and would restore the pointer
  // twice.
  GroupIndexScope(const GroupIndexScope&) = delete;
  GroupIndexScope& operator=(const GroupIndexScope&) = delete;

 private:
  GroupIndex index_;
  GroupIndex* before_;
};

const std::shared_ptr<qycompiler_layer>& layer_class(const GraphNode* layer) {
  const std::shared_ptr<qycompiler_layer>& obj =
      qycompiler_layer::get_qycompiler_layer(layer->get_type());
  // Callers dereference the result without a test of their own, so an unregistered layer type has
  // to stop here.
  QY_ASSERT(obj != nullptr, "no layer object for layer_type=%d of layer_id=%d",
            static_cast<int>(layer->get_type()), layer->get_id());
  return obj;
}

const std::shared_ptr<qycompiler_tensor>& tensor_class(const GraphEdge* t) {
  const std::shared_ptr<qycompiler_tensor>& obj =
      qycompiler_tensor::get_qycompiler_tensor(t->get_type());
  QY_ASSERT(obj != nullptr, "no tensor object for tensor_type=%d of tensor_id=%d",
            static_cast<int>(t->get_type()), t->get_id());
  return obj;
}

// Unlike tensor_class, a type without a class object is not an error here; it just counts as no
// shape tensor.
bool is_shape_tensor(const GraphEdge* t) {
  const std::shared_ptr<qycompiler_tensor>& obj =
      qycompiler_tensor::get_qycompiler_tensor(t->get_type());
  return obj != nullptr && obj->is_shape();
}

// Rounds up for a >= 0 and b > 0: ceil_div(7, 3) is 9 / 3 = 3. The sum a + b - 1 must stay within
// int.
int ceil_div(int a, int b) { return (a + b - 1) / b; }
// Byte totals of a whole layer can exceed int, so they are divided in 64 bits.
int64_t ceil_div64(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Caps the upper end only; a negative value is passed on as it is.
int clamp_int(int64_t v) { return static_cast<int>(std::min<int64_t>(v, INT_MAX)); }

// Batch of the first input of the group's first layer (its first output when
// it has no input).
int group_batch(const Graph* graph, const LgInfo& group) {
  // front() needs a group with at least one layer.
  const GraphNode* first = graph->must_get_layer_by_id(group.ids.front());
  if (!first->get_input_tensors().empty()) return first->get_input_tensors()[0]->get_nums();
  QY_ASSERT(!first->get_output_tensors().empty(), "layer_id %d has no tensor", first->get_id());
  return first->get_output_tensors()[0]->get_nums();
}

// Takes the sizes in the order n, c, d, h, w, whereas ImmShapes::add takes d last. Mixing up the
// two orders compiles without complaint.
int64_t local_size(const GraphEdge* t, int n, int c, int d, int h, int w) {
  return tensor_class(t)->get_tensor_local_mem_size(
      n, c, d, h, w, t->get_data_type(),
      static_cast<STORE_MODE_T>(t->get_param().global_store_mode));
}

bool is_3d_layer(const GraphNode* layer) {
  return layer->is(QYNET_CONV3D) || layer->is(QYNET_POOL3D) || layer->is(QYNET_DECONV3D);
}

// One five-int record {n, c, h, w, d} per input of a layer, as its scratch
// size reads them. The records are kept in one array that the walks over the
// layers of a group fill again for every layer instead of allocating it anew.
class ImmShapes {
 public:
  void clear() { values_.clear(); }
  void add(int n, int c, int h, int w, int d) {
    const int record[5] = {n, c, h, w, d};
    values_.insert(values_.end(), record, record + 5);
  }
  // Scratch bytes of the layer for the records added since the last clear.
  int64_t imm_size_of(const GraphNode* layer) {
    // The pointers are built only now, because an insert in add may move the array and would
    // invalidate pointers taken earlier.
    ptrs_.clear();
    for (size_t i = 0; i < values_.size(); i += 5) ptrs_.push_back(values_.data() + i);
    // A layer without inputs has no records, and the callee then gets a null pointer and not the
    // address of an empty list.
    return layer->get_imm_size(ptrs_.empty() ? nullptr : ptrs_.data());
  }

 private:
  std::vector<int> values_;
  std::vector<const int*> ptrs_;
};

// Kernel geometry of a 2-D or 3-D convolution as the fit test reads it.
struct ConvGeometry {
  int ekd, ekh, ekw, sd, sh, sw;
};

ConvGeometry conv_geometry(const GraphNode* layer) {
  const layer_param_u_t& u = layer->get_param().layer_param_u;
  if (layer->is(QYNET_CONV3D)) {
    const conv3d_layer_param& p = u.conv3d_param;
    // Effective kernel size with dilation: a kernel of 3 with dilation 2 spans (3 - 1) * 2 + 1 = 5
    // positions.
    return {(p.kt - 1) * p.dt + 1,
            (p.kh - 1) * p.dh + 1,
            (p.kw - 1) * p.dw + 1,
            p.stride_t,
            p.stride_h,
            p.stride_w};
  }
  const conv_layer_param& p = u.conv_param;
  // Depth gets kernel 1 and stride 1, so the formula in conv_fits turns an output depth into the
  // same input depth.
  return {1, (p.kh - 1) * p.dh + 1, (p.kw - 1) * p.dw + 1, 1, p.stride_h, p.stride_w};
}

// Does one section of the convolution fit local memory with (d, h, w)?
bool conv_fits(const Graph* graph, const LgInfo& group, const GraphNode* layer, int nsecs,
               int nslice, int d, int h, int w, ImmShapes& shapes) {
  const group_type_t gt = group.type;
  const GraphEdge* in0 = layer->get_input_tensors()[0];
  const GraphEdge* out0 = layer->get_output_tensors()[0];
  const ConvGeometry k = conv_geometry(layer);
  // Output extents are rounded up so that the largest section is the one measured.
  const int od = ceil_div(out0->get_depth(gt), d);
  const int oh = ceil_div(out0->get_height(gt), h);
  const int ow = ceil_div(out0->get_width(gt), w);
  const int id = d > 1 ? (od - 1) * k.sd + k.ekd : in0->get_depth(gt);
  // A cut axis needs the input rows under the output piece: output height 56 in 4 sections gives
  // oh = 14, and with stride 2 and kernel 3 that is 13 * 2 + 3 = 29 rows. An uncut axis uses the
  // real input extent instead of the formula.
  const int ih = h > 1 ? (oh - 1) * k.sh + k.ekh : in0->get_height(gt);
  const int iw = w > 1 ? (ow - 1) * k.sw + k.ekw : in0->get_width(gt);
  // An input may have a smaller batch than the group's slice, so the slice is capped at what the
  // tensor holds.
  const int n0 = std::min(nslice, in0->get_nums());
  int64_t need = local_size(in0, n0, in0->get_channels(), id, ih, iw);
  shapes.clear();
  shapes.add(n0, in0->get_channels(), ih, iw, id);
  const auto& ins = layer->get_input_tensors();
  // Inputs after the first are counted with their full depth, height and width, since only the
  // first is cut along with the output.
  for (size_t i = 1; i < ins.size(); ++i) {
    const GraphEdge* t = ins[i];
    const int n = std::min(nslice, t->get_nums());
    need +=
        local_size(t, n, t->get_channels(), t->get_depth(gt), t->get_height(gt), t->get_width(gt));
    shapes.add(n, t->get_channels(), t->get_height(gt), t->get_width(gt), t->get_depth(gt));
  }
  need += local_size(out0, nsecs, out0->get_channels(), od, oh, ow);
  need += shapes.imm_size_of(layer);
  (void)graph;
  // Need is input, output and scratch bytes together; filling local memory exactly still counts as
  // fitting.
  return need <= graph->chip().get_lmem_size();
}

}  // namespace

// ---------------------------------------------------------------- limits

bool is_broadcast_tensor(GraphNode* layer, GraphEdge* tensor) {
  const auto& ins = layer->get_input_tensors();
  const auto pos = std::find(ins.begin(), ins.end(), tensor);
  // A tensor that is not an input of this layer is not broadcast by it.
  if (pos == ins.end()) return false;
  const tensor_param& p = tensor->get_param();
  if (layer->is(QYNET_BROADCAST_BINARY) && ins.size() >= 2) {
    const GraphEdge* other = pos == ins.begin() ? ins[1] : ins[0];
    const tensor_param& o = other->get_param();
    // Shapes of different rank are not compared axis by axis, and the kind and flag tests below
    // are skipped for them as well.
    if (p.dims != o.dims) return false;
    for (int i = 0; i < p.dims; ++i) {
      // Only the side with size 1 is the broadcast one: for {4, 64, 1, 1} against {4, 64, 28, 28}
      // the first tensor gives true here, while the second goes on to the tests below.
      if (p.shape[i] != o.shape[i] && p.shape[i] == 1) return true;
    }
  }
  // Past this point the answer depends on the tensor alone, and only these two kinds can still
  // qualify.
  if (!tensor->is(QYNET_COEFF_NEURON) && !tensor->is(QYNET_NEURON_CONST)) return false;
  if (p.broadcast_channel_flag != 0) return true;
  for (int i = 0; i < p.dims; ++i) {
    // Axis 1 may have any size, so a per-channel constant such as {1, 64, 1, 1} passes while {1,
    // 64, 7, 1} does not.
    if (i != 1 && p.shape[i] != 1) return false;
  }
  return true;
}

namespace {

// Innermost live memo; each memo keeps the one before it in outer_, which forms a stack.
GroupShapeMemo* g_shape_memo = nullptr;
// Counts up for each memo built, so two memos that happen to occupy the same address still differ
// in their serial.
uint64_t g_memo_serial = 0;

}  // namespace

GroupShapeMemo::GroupShapeMemo(const Graph* graph, const LgInfo& group)
    : graph_(graph),
      ids_(group.ids),
      type_(group.type),
      outer_(g_shape_memo),
      serial_(++g_memo_serial) {
  // From here on the lookups through of() find this memo until it is destroyed or an inner one
  // covers it.
  g_shape_memo = this;
}

GroupShapeMemo::~GroupShapeMemo() { g_shape_memo = outer_; }

GroupShapeMemo* GroupShapeMemo::of(const Graph* graph, const std::vector<int>& ids) {
  GroupShapeMemo* memo = g_shape_memo;
  // Only the innermost memo is considered, never the outer ones. The ids are compared by value and
  // order, so the same layers listed differently count as a miss and are computed afresh.
  if (memo == nullptr || memo->graph_ != graph || memo->ids_ != ids) return nullptr;
  return memo;
}

// Adds the group type to the match, because depth, height and width of a tensor are read according
// to that type. The lookup by ids alone serves results that do not use the type.
GroupShapeMemo* GroupShapeMemo::of(const Graph* graph, const LgInfo& group) {
  GroupShapeMemo* memo = of(graph, group.ids);
  return memo != nullptr && memo->type_ == group.type ? memo : nullptr;
}

// The result refers either to the memo's list or to `own`, so the caller must keep `own` alive as
// long as it uses the result, and must not expect `own` to be filled when the memo answers.
const std::vector<int>& group_out_tensors(const Graph* graph, const std::vector<int>& ids,
                                          std::vector<int>& own) {
  GroupShapeMemo* memo = GroupShapeMemo::of(graph, ids);
  if (memo != nullptr && memo->has_outs) return memo->outs;
  own = get_group_out_tensor(graph, ids);
  // An empty list is asked for again: finding it prints a line every time.
  if (memo == nullptr || own.empty()) return own;
  // The list is stored and the memo's copy returned, so later callers with the same ids skip the
  // search.
  memo->outs = own;
  memo->has_outs = true;
  return memo->outs;
}

namespace {

shape_secs find_group_max_shape_secs(Graph* graph, const LgInfo& group) {
  const group_type_t gt = group.type;
  const int n = group_batch(graph, group);
  // Each limit starts at its largest value and is only lowered, so the tensor with the tightest
  // bound decides.
  int max_nsecs = n;
  int max_d = INT_MAX, max_h = INT_MAX, max_w = INT_MAX;
  // In a 3-D group axis 2 is depth, which moves height and width to axes 3 and 4.
  const int h_axis = gt == GROUP_3D ? 3 : 2;
  const int w_axis = gt == GROUP_3D ? 4 : 3;
  std::vector<GraphEdge*> tensors;
  for (int id : group.ids) {
    GraphNode* layer = graph->must_get_layer_by_id(id);
    const std::shared_ptr<qycompiler_layer>& cls = layer_class(layer);
    tensors.clear();
    for (GraphEdge* in : layer->get_input_tensors()) {
      // These inputs are not cut along with the data. Counting a broadcast input of height 1 would
      // hold the whole group to a single h section.
      if (is_broadcast_tensor(layer, in) || is_forbid_split(in->get_type())) continue;
      tensors.push_back(in);
    }
    for (GraphEdge* out : layer->get_output_tensors()) tensors.push_back(out);
    // Groups of other types are never cut in depth, so their d limit becomes 1.
    const bool d_ok = gt == GROUP_3D && cls->allow_data_split(id, 2);
    const bool h_ok = cls->allow_data_split(id, h_axis);
    const bool w_ok = cls->allow_data_split(id, w_axis);
    for (GraphEdge* t : tensors) {
      max_nsecs = std::min(max_nsecs, TPUInfo::get_neuron_max_nsecs(
                                          n, t->get_data_type(), t->get_param().global_store_mode));
      max_d = d_ok ? std::min(max_d, t->get_depth(gt)) : 1;
      // No more sections than rows, so that none is empty: heights 56, 28 and 14 limit the group
      // to 14. One layer that forbids the split sets the limit to 1, and the minimum keeps it
      // there for the layers after it.
      max_h = h_ok ? std::min(max_h, t->get_height(gt)) : 1;
      max_w = w_ok ? std::min(max_w, t->get_width(gt)) : 1;
    }
  }
  QY_ASSERT(max_nsecs != 0, "group_max_nsecs: %d", max_nsecs);
  shape_secs s;
  s.nsecs = max_nsecs;
  s.dsecs = max_d;
  s.hsecs = max_h;
  s.wsecs = max_w;
  return s;
}

}  // namespace

shape_secs get_group_max_shape_secs(Graph* graph, const LgInfo& group) {
  GroupShapeMemo* memo = GroupShapeMemo::of(graph, group);
  if (memo == nullptr) return find_group_max_shape_secs(graph, group);
  // Computed on first use and kept for the life of the memo, which relies on tensor shapes and
  // split permissions staying the same meanwhile.
  if (!memo->has_limits) {
    memo->limits = find_group_max_shape_secs(graph, group);
    memo->has_limits = true;
  }
  return memo->limits;
}

namespace {

int find_group_nslice(const Graph* graph, const std::vector<int>& ids, int nsecs, int n) {
  // The largest slice over the group's tensors wins, because data types and store modes can lead
  // to different slices for the same count.
  int nslice = 0;
  for (int id : ids) {
    const GraphNode* layer = graph->must_get_layer_by_id(id);
    for (const GraphEdge* in : layer->get_input_tensors()) {
      // Inputs that are not neurons, such as coefficients, have no say in the batch slice.
      if (!is_NEURON(in->get_type())) continue;
      nslice = std::max(nslice, TPUInfo::get_neuron_nslice(nsecs, n, in->get_data_type(),
                                                           in->get_param().global_store_mode));
    }
    for (const GraphEdge* out : layer->get_output_tensors()) {
      nslice = std::max(nslice, TPUInfo::get_neuron_nslice(nsecs, n, out->get_data_type(),
                                                           out->get_param().global_store_mode));
    }
  }
  QY_ASSERT(nslice != 0, "group_nslice: %d", nslice);
  return nslice;
}

}  // namespace

int get_group_nslice(const Graph* graph, const std::vector<int>& ids, int nsecs, int n) {
  GroupShapeMemo* memo = GroupShapeMemo::of(graph, ids);
  if (memo == nullptr) return find_group_nslice(graph, ids, nsecs, n);
  // Keyed by both section count and batch, since outputs of one group can differ in batch. A short
  // list is searched in order.
  for (const GroupShapeMemo::Nslice& e : memo->nslices) {
    if (e.nsecs == nsecs && e.n == n) return e.nslice;
  }
  const int nslice = find_group_nslice(graph, ids, nsecs, n);
  memo->nslices.push_back({nsecs, n, nslice});
  return nslice;
}

shape_secs init_group_data_secs(NetGraph* net_graph, const LgInfo& group) {
  shape_secs secs;
  // A single layer gets the default counts of shape_secs, with no estimate made.
  if (group.ids.size() == 1) return secs;
  Graph* graph = net_graph->get_basic_graph();
  const group_type_t gt = group.type;
  int n = 1, d = 1, h = 1, w = 1;
  const GraphNode* first = graph->must_get_layer_by_id(group.ids.front());
  const int N = first->get_input_tensors().empty()
                    ? group_batch(graph, group)
                    : net_graph->get_tensor_nums(first->get_input_tensors()[0]->get_id());
  const shape_secs max = get_group_max_shape_secs(graph, group);
  const int64_t lmem = net_graph->chip().get_lmem_size();
  // The group's n slice depends only on n, which rarely grows: found once
  // per value instead of once per layer over the whole group.
  int nslice_n = -1, nslice_of_n = 0;
  auto group_nslice = [&](int secs_n) {
    if (secs_n != nslice_n) {
      nslice_of_n = get_group_nslice(graph, group.ids, secs_n, N);
      nslice_n = secs_n;
    }
    return nslice_of_n;
  };
  ImmShapes shapes;
  for (int id : group.ids) {
    const GraphNode* layer = graph->must_get_layer_by_id(id);
    // Uses the n count reached by the layers before this one, so the order of the group's ids
    // influences the estimate.
    const int nslice = group_nslice(n);
    int64_t total = 0;
    auto add = [&](const GraphEdge* t) {
      // Memory is estimated with full depth, height and width; only the batch is already cut at
      // this point.
      total += local_size(t, std::min(nslice, t->get_nums()), t->get_channels(), t->get_depth(gt),
                          t->get_height(gt), t->get_width(gt));
    };
    for (const GraphEdge* in : layer->get_input_tensors()) add(in);
    for (const GraphEdge* out : layer->get_output_tensors()) add(out);
    // Scratch size follows the layer's own kind, so a 2-D layer inside a 3-D group still gets its
    // shape read in the normal way.
    const group_type_t imm_gt = is_3d_layer(layer) ? GROUP_3D : GROUP_NORMAL;
    shapes.clear();
    for (const GraphEdge* in : layer->get_input_tensors()) {
      shapes.add(std::min(nslice, in->get_nums()), in->get_channels(), in->get_height(imm_gt),
                 in->get_width(imm_gt), in->get_depth(imm_gt));
    }
    total += shapes.imm_size_of(layer);
    // Number of pieces needed if memory could be divided evenly. Batch sections take as much of it
    // as they can, then depth, then height. With n = 1 so far, 10 pieces and max.nsecs = 4 give n
    // = 4 and leave ceil(10 / 4) = 3, which go to h when depth is not split.
    int rest = clamp_int(ceil_div64(total, lmem));
    n = std::max(n, std::min(rest, max.nsecs));
    rest = ceil_div(rest, n);
    if (use_d_split_optimize) {
      d = std::max(d, std::min(rest, max.dsecs));
      rest = ceil_div(rest, d);
    }
    h = std::max(h, rest);
    if (use_w_split_optimize && h > max.hsecs) {
      // Height beyond its limit is passed on to width: h = 20 with max.hsecs = 8 and max.wsecs = 6
      // gives w = ceil(20 / 8) = 3 and h = 8.
      w = std::min(ceil_div(h, max.hsecs), max.wsecs);
      h = max.hsecs;
    }
    if (layer->is(QYNET_CONV) || layer->is(QYNET_CONV3D)) {
      // Needed when the width split is off, as h may then still be above its limit.
      h = std::min(h, max.hsecs);
      if (h > 0 || w > 1) {
        // The even division above ignores the rows neighbouring pieces share under a kernel, so
        // convolutions are measured again. Counts grow by one per round, depth first, then height,
        // then width. The loop also ends when w reaches its limit, so the result is a starting
        // point and not a proof that the layer fits.
        while (w < max.wsecs && !conv_fits(graph, group, layer, n, group_nslice(n), d, h, w, shapes)) {
          if (d < max.dsecs) {
            d += 1;
          } else if (h < max.hsecs) {
            h += 1;
          } else {
            w += 1;
          }
        }
      }
    }
  }
  QYLOG(4) << "Init group nsecs " << n << " dsecs " << d << " hsecs " << h << " wsecs " << w;
  secs.nsecs = n;
  secs.dsecs = d;
  secs.hsecs = h;
  secs.wsecs = w;
  return secs;
}

// ---------------------------------------------------------------- slice records

void set_slice_info(GraphEdge* t, int n_idx, int n_slice, int d_idx, int d_slice, int h_idx,
                    int h_slice, int w_idx, int w_slice) {
  // The record lives in the tensor itself, so all layers that share the tensor see the same slice.
  tensor_param& p = t->param;
  p.n_idx = n_idx;
  p.n_slice = n_slice;
  p.d_idx = d_idx;
  p.d_slice = d_slice;
  p.h_idx = h_idx;
  p.h_slice = h_slice;
  p.w_idx = w_idx;
  p.w_slice = w_slice;
}

void set_slice_diff_flag(GraphEdge* t, int h_flag, int w_flag) {
  t->param.h_slice_diff = h_flag;
  t->param.w_slice_diff = w_flag;
}

void reset_group_tensor_slice(Graph* graph, const std::vector<int>& ids) {
  for (int id : ids) {
    GraphNode* layer = graph->must_get_layer_by_id(id);
    for (auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
      for (GraphEdge* t : *list) {
        // A slice of -1 means not derived yet. The walks take any other value as a demand from
        // another consumer, so records left from an earlier cut would show up as false conflicts.
        set_slice_info(t, -1, -1, -1, -1, -1, -1, -1, -1);
        set_slice_diff_flag(t, 0, 0);
      }
    }
  }
}

bool is_backslice_optimize_support_layers(const GraphNode* layer) {
  return layer_class(layer)->is_backslice_optimize_support_layer(layer->get_id());
}

LayerVisits::LayerVisits(int lo, int hi) { reset(lo, hi); }

void LayerVisits::reset(int lo, int hi) {
  // Only entries that were used are cleared, so a reset costs as much as the last walk touched and
  // not the whole array. This relies on visited_ naming every nonzero entry.
  for (size_t at : visited_) counts_[at] = 0;
  visited_.clear();
  others_.clear();
  lo_ = lo;
  // Computed in 64 bits because hi - lo + 1 can overflow int. For 5 to 9 the size is 5; hi below
  // lo gives an empty range and sends every id to others_.
  size_ = hi >= lo ? static_cast<size_t>(static_cast<int64_t>(hi) - lo + 1) : 0;
  // The array only grows, so walking groups of varying size soon stops allocating.
  if (counts_.size() < size_) counts_.resize(size_, 0);
}

void LayerVisits::insert(int id) {
  // The difference is taken in 64 bits, and a negative offset marks an id below the range.
  const int64_t at = static_cast<int64_t>(id) - lo_;
  if (at >= 0 && static_cast<uint64_t>(at) < size_) {
    size_t& c = counts_[static_cast<size_t>(at)];
    // The offset is noted on the first visit only, which keeps it in visited_ once however often
    // the layer is counted.
    if (c == 0) visited_.push_back(static_cast<size_t>(at));
    c += 1;
  } else {
    others_.insert(id);
  }
}

size_t LayerVisits::count(int id) const {
  const int64_t at = static_cast<int64_t>(id) - lo_;
  if (at >= 0 && static_cast<uint64_t>(at) < size_) return counts_[static_cast<size_t>(at)];
  return others_.count(id);
}

namespace {

// Tells whether the walk may go on to the producer of t. All consumers inside the group must have
// been visited, so that the slice of t already covers their demands: with consumers A and B the
// answer is false after A and true after B. A tensor without consumers passes at once.
template <class Visits>
bool back_judge(GraphEdge* t, const std::vector<int>& ids, const Visits& visited,
                const std::set<int>& seeded) {
  if (is_shape_tensor(t)) return false;
  bool leaves = false;
  for (const GraphNode* c : t->get_dst_layers()) {
    if (!in_group(ids, c->get_id())) {
      // An outside consumer is never visited, so it is only noted here and settled by the seeded
      // test at the end.
      leaves = true;
      continue;
    }
    const size_t seen = visited.count(c->get_id());
    if (seen == 0) return false;
    // A split is visited once for each of its outputs that is walked. Letting its input through on
    // the first visit only keeps that input from being queued again for later outputs.
    if (c->is(QYNET_SPLIT_TF) && seen >= 2) return false;
  }
  // A tensor that is also read outside the group must have received its own output slice first;
  // otherwise its producer would be cut for the inner consumers alone.
  return leaves ? seeded.count(t->get_id()) != 0 : true;
}

}  // namespace

// Used by the walk with start positions, which counts in a multiset; the overload below serves the
// largest-slice walk. Both share one rule through the template.
bool strip_back_judge(GraphEdge* t, const std::vector<int>& ids, const std::multiset<int>& visited,
                      const std::set<int>& seeded) {
  return back_judge(t, ids, visited, seeded);
}

bool strip_back_judge(GraphEdge* t, const std::vector<int>& ids, const LayerVisits& visited,
                      const std::set<int>& seeded) {
  return back_judge(t, ids, visited, seeded);
}

// Says whether consumers of t may ask for different slices, with the larger one kept. One case is
// a concat that ends the group plus at most one other inner consumer; the other is the backslice
// option. diff_flag is written only in the second case, so callers must pass it in as 0.
bool tensor_allow_slice_diff(const std::vector<int>& ids, const GraphEdge* t, int& diff_flag) {
  if (is_shape_tensor(t)) return false;
  bool final_concat = false;
  int count = 0;
  for (const GraphNode* c : t->get_dst_layers()) {
    if (in_group(ids, c->get_id())) {
      if (c->is(QYNET_CONCAT) && c->get_id() == ids.back()) {
        final_concat = true;
      } else {
        ++count;
      }
    } else if (c->is(QYNET_ELTWISE)) {
      // An elementwise layer outside the group rules out differing slices altogether, even under
      // the backslice option.
      return false;
    }
  }
  bool result = count <= 1 ? final_concat : false;
  if (use_backslice_optimize && !result) {
    // Consumers outside the group count towards having more than one, but only those inside must
    // support the option.
    result = t->get_dst_layers().size() > 1;
    for (const GraphNode* c : t->get_dst_layers()) {
      if (in_group(ids, c->get_id()) && !is_backslice_optimize_support_layers(c)) result = false;
    }
    if (result) diff_flag = 1;
  }
  return result;
}

bool check_tensor_slice(const Graph* graph, const LgInfo& group) {
  for (int id : group.ids) {
    const GraphNode* layer = graph->must_get_layer_by_id(id);
    // These layer kinds are exempt from the per-tensor check.
    if (layer->is(QYNET_CONV) || layer->is(QYNET_POOL) || layer->is(QYNET_LUT)) continue;
    // The tensor classes need a kernel size: a deconvolution passes its own and other layers pass
    // 1 by 1.
    int kh = 1, kw = 1;
    if (layer->is(QYNET_DECONV)) {
      kh = layer->get_param().layer_param_u.deconv_param.kh;
      kw = layer->get_param().layer_param_u.deconv_param.kw;
    }
    for (const GraphEdge* in : layer->get_input_tensors()) {
      if (!tensor_class(in)->check_tensor_slice(in->get_id(), kh, kw, group.type)) return false;
    }
  }
  return true;
}

namespace {

// One input of the producer that the derivation visits: not of a kind that
// must not be split, not a LUT's table, not seen earlier in the list.
bool skip_input(const GraphNode* producer, size_t i) {
  const auto& ins = producer->get_input_tensors();
  if (is_forbid_split(ins[i]->get_type())) return true;
  if (producer->is(QYNET_LUT) && i == 1) return true;
  // For inputs {a, a} the second a is found at position 0 and skipped. It was already handled, so
  // a further pass would only compare it with its own record.
  return std::find(ins.begin(), ins.begin() + i, ins[i]) != ins.begin() + i;
}

// Window of the built-in height (axis 2) or width (axis 3) rule of the max form.
int max_form_window(const GraphNode* p, const GraphEdge* x, int axis, int out_slice) {
  const layer_param_u_t& u = p->get_param().layer_param_u;
  if (p->is(QYNET_DECONV)) {
    const deconv_layer_param& d = u.deconv_param;
    const int k = axis == 2 ? d.kh : d.kw;
    const int dil = axis == 2 ? d.dh : d.dw;
    const int s = axis == 2 ? d.stride_h : d.stride_w;
    const int ek = (k - 1) * dil + 1;
    // Bound for any position, as no start is known in this form: an output slice of 8 with kernel
    // 4, dilation 1 and stride 2 needs ceil((8 + 4 - 1) / 2) = 6 input rows.
    return ceil_div(out_slice + ek - 1, s);
  }
  if (p->is(QYNET_STRIDESLICE)) {
    const stride_slice_layer_param& s = u.stride_slice_param;
    // The masks hold one bit per axis. With the bit set in either mask the begin index is ignored
    // and 0 is used.
    const int bit = 1 << axis;
    const int b =
        ((s.begin_mask & bit) != 0 || (s.shrink_axis_mask & bit) != 0) ? 0 : s.begin_index[axis];
    // The begin offset is added because the first section reads from row 0, including the part
    // that is skipped: slice 5, stride 2 and begin 3 give 13.
    return out_slice * s.stride[axis] + b;
  }
  std::shared_ptr<qycompiler_layer> cls = layer_class(p);
  (void)x;
  return axis == 2 ? cls->backward_hslice(p->get_id(), out_slice, 0)
                   : cls->backward_wslice(p->get_id(), out_slice, 0);
}

bool all_consumers_stridecalc(const GraphEdge* x) {
  for (const GraphNode* c : x->get_dst_layers()) {
    if (!c->is(QYNET_STRIDECALC)) return false;
  }
  // A tensor without consumers also gives true.
  return true;
}

bool slice_not_positive(int n, int h, int w) {
  if (n <= 0) {
    QYLOG(4) << "n_slice is smaller than than the minimum";
    return true;
  }
  if (h <= 0) {
    QYLOG(4) << "h_slice is smaller than than the minimum";
    return true;
  }
  if (w <= 0) {
    QYLOG(4) << "w_slice is smaller than than the minimum";
    return true;
  }
  return false;
}

bool is_broadcast_input(GraphNode* p, GraphEdge* x) {
  return x->is(QYNET_COEFF_NEURON) || x->is(QYNET_NEURON_CONST) || is_broadcast_tensor(p, x);
}

// Two windows of one tensor nest with the larger one starting first: the
// larger (index, size), or false.
bool nest_windows(int cur_idx, int cur_slice, int new_idx, int new_slice, int& idx, int& slice) {
  // Example: current (0, 10) and new (2, 6) give (0, 10). Equal sizes with different starts do not
  // nest and give false. The inputs are passed by value, so a caller may hand in its own index and
  // size as the outputs too.
  if (new_slice < cur_slice && new_idx >= cur_idx) {
    idx = cur_idx;
    slice = cur_slice;
    return true;
  }
  if (cur_slice < new_slice && cur_idx >= new_idx) {
    idx = new_idx;
    slice = new_slice;
    return true;
  }
  return false;
}

}  // namespace

// Turns the slice recorded on e into the slice its producer needs from each input, and queues
// inputs whose demands are complete. False means the cut cannot be used. All windows start at 0
// here, because only their largest size matters.
bool layer_data_back_slice(GraphEdge* e, slice_queue_t& queue, const LgInfo& group, int dsecs,
                           int hsecs, int wsecs, LayerVisits& visited, std::set<int>& seeded) {
  GraphNode* p = e->get_src_layer();
  const std::vector<int>& ids = group.ids;
  // The data comes from outside the group, so this branch of the walk ends without an error.
  if (p == nullptr || !in_group(ids, p->get_id())) return true;
  // Must happen before the inputs are judged below, since strip_back_judge looks for this layer
  // among the visited consumers.
  visited.insert(p->get_id());
  const group_type_t gt = group.type;
  const tensor_param& ep = e->get_param();
  std::shared_ptr<qycompiler_layer> cls = layer_class(p);
  // -1 switches the two overhang tests off for layers other than convolutions.
  const int overhang = p->is(QYNET_CONV) ? p->chip().get_conv_window_overhang() : -1;
  const auto& ins = p->get_input_tensors();
  for (size_t i = 0; i < ins.size(); ++i) {
    if (skip_input(p, i)) continue;
    GraphEdge* x = ins[i];
    const tensor_param& xp = x->get_param();
    int n = ep.n_slice;
    // An uncut axis takes the full extent directly; the layer's rule is asked only when the axis
    // is really cut.
    int d = dsecs == 1 ? x->get_depth(gt) : cls->backward_dslice(p->get_id(), ep.d_slice, 0);
    int h = hsecs == 1 ? x->get_height(gt) : max_form_window(p, x, 2, ep.h_slice);
    // A convolution window may exceed its input by the chip's overhang and no more: with height 20
    // and overhang 3, a window of 23 passes and 24 is refused.
    if (overhang >= 0 && x->get_height(gt) + overhang < h) return false;
    int w = wsecs == 1 ? x->get_width(gt) : max_form_window(p, x, 3, ep.w_slice);
    if (overhang >= 0 && x->get_width(gt) + overhang < w) return false;
    if (is_broadcast_input(p, x)) {
      // An axis of size 1 is reused for each section, so it keeps size 1 whatever the output slice
      // is.
      if (x->get_nums() == 1) n = 1;
      if (x->get_depth(gt) == 1) d = 1;
      if (x->get_height(gt) == 1) h = 1;
      if (x->get_width(gt) == 1) w = 1;
    }
    if (xp.broadcast_channel_flag != 0) {
      // These inputs are loaded whole in every axis but the batch, which overrides what was
      // derived above.
      d = x->get_depth(gt);
      h = x->get_height(gt);
      w = x->get_width(gt);
    }
    int hd = 0, wd = 0;
    // Another consumer has already asked for a different height, and the tensor has room for just
    // one record.
    if (xp.h_slice != -1 && xp.h_slice != h) {
      if (tensor_allow_slice_diff(ids, x, hd)) {
        // Both windows start at 0, so the larger one contains the smaller.
        h = std::max(h, xp.h_slice);
      } else if (!p->is(QYNET_STRIDECALC)) {
        QYLOG(4) << "FAIL: data slice in h dimension is conflicted for tensor " << x->get_id()
                 << ", hsecs " << hsecs;
        return false;
      } else {
        // Differing heights are merged for this layer kind only if all consumers of the tensor are
        // of the same kind.
        if (!all_consumers_stridecalc(x)) return false;
        h = std::max(h, xp.h_slice);
      }
    }
    if (xp.w_slice != -1 && xp.w_slice != w) {
      // Width may differ between consumers only while height is uncut.
      if (tensor_allow_slice_diff(ids, x, wd) && hsecs == 1) {
        w = std::max(w, xp.w_slice);
      } else {
        QYLOG(4) << "FAIL: data slice in w dimension is conflicted for tensor " << x->get_id()
                 << ", wsecs " << wsecs;
        return false;
      }
    }
    if (xp.d_slice != -1 && xp.d_slice != d) {
      QYLOG(4) << "cur_d_slice " << xp.d_slice << ", cut d_slice " << d;
      // Depth and batch have no merging rule, so any difference ends the attempt.
      return false;
    }
    if (xp.n_slice != -1 && xp.n_slice != n) {
      QYLOG(4) << "cur_n_slice " << xp.n_slice << ", cut n_slice " << n;
      return false;
    }
    // A slice below one row would reach buffer sizing as -1: refuse the counts.
    if (slice_not_positive(n, h, w)) return false;
    set_slice_info(x, 0, n, 0, d, 0, h, 0, w);
    if (hd != 0 || wd != 0) set_slice_diff_flag(x, hd, wd);
    // The input enters the queue only after its last consumer in the group has been handled, so
    // its record is final when its own producer reads it.
    if (strip_back_judge(x, ids, visited, seeded)) queue.push(x);
  }
  return true;
}

// Counterpart of layer_data_back_slice for one given section. It also carries start positions, so
// two demands conflict when either their start or their size differs.
bool layer_data_back_gen_idx_slice(GraphEdge* e, slice_queue_t& queue, const LgInfo& group,
                                   int dsecs, int hsecs, int wsecs, std::multiset<int>& visited,
                                   std::set<int>& seeded) {
  GraphNode* p = e->get_src_layer();
  const std::vector<int>& ids = group.ids;
  if (p == nullptr || !in_group(ids, p->get_id())) return true;
  visited.insert(p->get_id());
  const group_type_t gt = group.type;
  const tensor_param& ep = e->get_param();
  std::shared_ptr<qycompiler_layer> cls = layer_class(p);
  const int pid = p->get_id();
  // The output window clipped to the tensor.
  const int d_start = std::max(0, ep.d_idx);
  const int d_len = std::min(ep.d_idx + ep.d_slice, e->get_depth(gt)) - d_start;
  const int h_start = std::max(0, ep.h_idx);
  // A window at index -2 with size 8 on a height of 20 becomes start 0 and length min(6, 20) - 0 =
  // 6. Without the clipping, the layer rules would be asked for rows that do not exist.
  const int h_len = std::min(ep.h_idx + ep.h_slice, e->get_height(gt)) - h_start;
  const int w_start = std::max(0, ep.w_idx);
  const int w_len = std::min(ep.w_idx + ep.w_slice, e->get_width(gt)) - w_start;
  const layer_param_u_t& u = p->get_param().layer_param_u;

  // Index and size of the input window along height (axis 2) or width (axis 3).
  auto window = [&](const GraphEdge* x, int axis, int& idx, int& slice) {
    const int start = axis == 2 ? h_start : w_start;
    const int len = axis == 2 ? h_len : w_len;
    const int out_slice = axis == 2 ? ep.h_slice : ep.w_slice;
    if (p->is(QYNET_DECONV)) {
      const deconv_layer_param& dp = u.deconv_param;
      const int s = axis == 2 ? dp.stride_h : dp.stride_w;
      const int k = axis == 2 ? dp.kh : dp.kw;
      const int dil = axis == 2 ? dp.dh : dp.dw;
      const int pad = axis == 2 ? dp.pad_h : dp.pad_w;
      const int extent = axis == 2 ? x->get_height(gt) : x->get_width(gt);
      // A deconvolution is treated as a convolution over the input spread out with stride - 1 gaps
      // between rows; this is the length of that spread input.
      const int ext = (extent - 1) * s + 1;
      const int ek = (k - 1) * dil + 1;
      const int f = ek - pad - 1;
      const int a = std::max(0, start - f);
      const int b = std::min(start + len + ek - 1 - f, ext);
      // Example: extent 10, stride 2, kernel 4, pad 1 and dilation 1 give ext = 19 and f = 2.
      // Output rows 8 to 11 cover the spread range from 6 up to 13, so idx = 3 and slice = ceil(13
      // / 2) - 3 = 4. Rounding up skips gaps, which hold no input row.
      idx = ceil_div(a, s);
      slice = ceil_div(b, s) - idx;
    } else if (p->is(QYNET_STRIDESLICE)) {
      const stride_slice_layer_param& sp = u.stride_slice_param;
      const int bit = 1 << axis;
      const int b = ((sp.begin_mask & bit) != 0 || (sp.shrink_axis_mask & bit) != 0)
                        ? 0
                        : sp.begin_index[axis];
      const int st = sp.stride[axis];
      // The first section starts at 0 and is longer by the begin offset; later ones are shifted by
      // it. With stride 2, begin 3 and slices of 5, the first window is (0, 13) and the one for
      // start 5 is (13, 10), so they join without a gap.
      idx = start < 1 ? 0 : start * st + b;
      slice = start < 1 ? out_slice * st + b : out_slice * st;
    } else if (axis == 2) {
      slice = cls->backward_hslice(pid, len, start);
      idx = cls->backward_hidx(pid, start);
    } else {
      slice = cls->backward_wslice(pid, len, start);
      idx = cls->backward_widx(pid, start);
    }
  };

  const auto& ins = p->get_input_tensors();
  for (size_t i = 0; i < ins.size(); ++i) {
    if (skip_input(p, i)) continue;
    GraphEdge* x = ins[i];
    const tensor_param& xp = x->get_param();
    int n_idx = ep.n_idx, n = ep.n_slice;
    int d_idx = 0, d = xp.D(gt);
    if (dsecs != 1) {
      d = cls->backward_dslice(pid, d_len, d_start);
      d_idx = cls->backward_didx(pid, d_start);
    }
    int h_idx = 0, h = xp.H(gt);
    if (hsecs != 1) window(x, 2, h_idx, h);
    int w_idx = 0, w = xp.W(gt);
    if (wsecs != 1) window(x, 3, w_idx, w);
    if (is_broadcast_input(p, x)) {
      // The start goes back to 0 together with the size, because each section reads the same
      // single entry.
      if (x->get_nums() == 1) n_idx = 0, n = 1;
      if (x->get_depth(gt) == 1) d_idx = 0, d = 1;
      if (x->get_height(gt) == 1) h_idx = 0, h = 1;
      if (x->get_width(gt) == 1) w_idx = 0, w = 1;
    }
    if (xp.broadcast_channel_flag != 0) {
      d_idx = h_idx = w_idx = 0;
      d = x->get_depth(gt);
      h = x->get_height(gt);
      w = x->get_width(gt);
    }
    int hd = 0, wd = 0;
    if (xp.h_slice != -1 && (xp.h_slice != h || xp.h_idx != h_idx)) {
      if (tensor_allow_slice_diff(ids, x, hd)) {
        // With start positions known, taking the larger size is not enough: the larger window must
        // also start no later than the smaller one, or the cut is refused.
        if (!nest_windows(xp.h_idx, xp.h_slice, h_idx, h, h_idx, h)) return false;
      } else if (!p->is(QYNET_STRIDECALC) || xp.h_idx != h_idx) {
        QYLOG(4) << "FAIL: data slice in h dimension is conflicted for tensor " << x->get_id();
        QYLOG(4) << "cur_h_idx " << xp.h_idx << ", h_idx " << h_idx;
        QYLOG(4) << "cur_h_slice " << xp.h_slice << ", h_slice " << h;
        return false;
      } else {
        if (!all_consumers_stridecalc(x)) return false;
        // Reached only with equal starts, so the larger size covers both demands.
        h = std::max(h, xp.h_slice);
      }
    }
    if (xp.w_slice != -1 && (xp.w_slice != w || xp.w_idx != w_idx)) {
      if (tensor_allow_slice_diff(ids, x, wd) && hsecs == 1) {
        if (!nest_windows(xp.w_idx, xp.w_slice, w_idx, w, w_idx, w)) return false;
      } else {
        QYLOG(4) << "FAIL: data slice in w dimension is conflicted for tensor " << x->get_id();
        QYLOG(4) << "cur_w_idx " << xp.w_idx << ", w_idx " << w_idx;
        QYLOG(4) << "cur_w_slice " << xp.w_slice << ", w_slice " << w;
        return false;
      }
    }
    if (xp.d_slice != -1 && (xp.d_slice != d || xp.d_idx != d_idx)) {
      QYLOG(4) << "cur_d_slice " << xp.d_slice << ", cut d_slice " << d << ", cur_d_idx "
               << xp.d_idx << ", d_idx " << d_idx;
      return false;
    }
    if (xp.n_slice != -1 && xp.n_slice != n) {
      QYLOG(4) << "cur_n_slice " << xp.n_slice << ", cut n_slice " << n;
      return false;
    }
    if (slice_not_positive(n, h, w)) return false;
    set_slice_info(x, n_idx, n, d_idx, d, h_idx, h, w_idx, w);
    if (hd != 0 || wd != 0) set_slice_diff_flag(x, hd, wd);
    if (strip_back_judge(x, ids, visited, seeded)) queue.push(x);
  }
  return true;
}

namespace {

// The visit counts of the slicing walk, reset for every group it walks.
struct SlicingScratch : GroupCheckScratch::Part {
  // Begins with an empty range; the walk sets the real one before counting.
  LayerVisits visits{0, -1};
};

}  // namespace

// Tests a set of section counts for the whole group: 0 means usable, 1 means not. A group of one
// layer is accepted without touching its slice records.
int stripe_mine_max_slice(Graph* graph, const LgInfo& group, const shape_secs& secs) {
  if (group.ids.size() == 1) return 0;
  // Must be built on group.ids itself and live through the walk, since in_group recognises the
  // list by its address.
  const GroupIndexScope index(group.ids);
  const group_type_t gt = group.type;
  std::vector<int> own_outs;
  const std::vector<int>& outs = group_out_tensors(graph, group.ids, own_outs);
  // Has to come before the first output is given its slice, or it would erase that slice.
  reset_group_tensor_slice(graph, group.ids);
  slice_queue_t queue;
  // The visits are counted in an array over the group's ids when they lie
  // close together (a group's layers mostly are); others go to a multiset.
  const auto span = std::minmax_element(group.ids.begin(), group.ids.end());
  // Ten ids allow a distance of 8 * 10 + 64 = 144 between the smallest and largest, so ids from
  // 100 to 240 use the array and ids from 100 to 300 do not.
  const bool dense = !group.ids.empty() && static_cast<int64_t>(*span.second) - *span.first <=
                                               8 * static_cast<int64_t>(group.ids.size()) + 64;
  std::unique_ptr<GroupCheckScratch> own;
  LayerVisits& visited =
      GroupCheckScratch::part<SlicingScratch>(&GroupCheckScratch::slicing, own).visits;
  visited.reset(dense ? *span.first : 0, dense ? *span.second : -1);
  std::set<int> seeded;
  // The group's n slice depends on the outputs' batch only (the walks below
  // set slice records, nothing it reads): found once per batch value.
  int nslice_nums = -1, nslice_of_nums = 0;
  for (int tid : outs) {
    GraphEdge* t = graph->must_get_tensor_by_id(tid);
    if (is_shape_tensor(t)) continue;
    // More sections than entries along an axis would leave some sections empty.
    if (t->get_nums() < secs.nsecs || t->get_depth(gt) < secs.dsecs ||
        t->get_height(gt) < secs.hsecs || t->get_width(gt) < secs.wsecs)
      return 1;
    if (t->get_nums() != nslice_nums) {
      nslice_of_nums = get_group_nslice(graph, group.ids, secs.nsecs, t->get_nums());
      nslice_nums = t->get_nums();
    }
    const int n = nslice_of_nums;
    const int d = ceil_div(t->get_depth(gt), secs.dsecs);
    // The largest section decides: height 30 in 4 sections gives 8, which matches the longest
    // piece of even_section.
    const int h = ceil_div(t->get_height(gt), secs.hsecs);
    const int w = ceil_div(t->get_width(gt), secs.wsecs);
    if (slice_not_positive(n, h, w)) return 1;
    set_slice_info(t, 0, n, 0, d, 0, h, 0, w);
    // Must come before the judgement on the next line, which lets an output that is read outside
    // the group through only if it is listed here.
    seeded.insert(tid);
    // An output that is also read inside the group may have to wait; the walk then queues it once
    // its last inner consumer is visited.
    if (strip_back_judge(t, group.ids, visited, seeded)) queue.push(t);
    // Emptied before the next output is seeded. Visits and slices stay in place between outputs,
    // so layers shared by several outputs collect the demands of all of them.
    while (!queue.empty()) {
      GraphEdge* e = queue.front();
      queue.pop();
      if (!layer_data_back_slice(e, queue, group, secs.dsecs, secs.hsecs, secs.wsecs, visited,
                                 seeded))
        return 1;
    }
  }
  return check_tensor_slice(graph, group) ? 0 : 1;
}

namespace {

// Section j of an even cut of extent into count parts: (start, size).
std::pair<int, int> even_section(int extent, int count, int j) {
  // The first r pieces are one longer: 30 in 4 gives q = 7 and r = 2, so starts 0, 8, 16, 23 with
  // sizes 8, 8, 7, 7. The pieces join without gaps and end at 30.
  const int q = extent / count;
  const int r = extent % count;
  const int start = q * j + std::min(j, r);
  int size = j < r ? q + 1 : q;
  // With more pieces than entries the surplus pieces start at the end and get size 0, which the
  // caller refuses for height and width.
  size = std::min(size, extent - start);
  return {start, size};
}

}  // namespace

// Derives the records for section (ni, di, hi, wi) and returns 0 when they are usable, 1 when not.
// A group of one layer is walked like any other here, so its tensors get their records too.
int stripe_mine_gen_idx_slice(Graph* graph, const LgInfo& group, const shape_secs& secs, int ni,
                              int di, int hi, int wi) {
  const group_type_t gt = group.type;
  std::vector<int> own_outs;
  const std::vector<int>& outs = group_out_tensors(graph, group.ids, own_outs);
  reset_group_tensor_slice(graph, group.ids);
  slice_queue_t queue;
  std::multiset<int> visited;
  std::set<int> seeded;
  for (int tid : outs) {
    GraphEdge* t = graph->must_get_tensor_by_id(tid);
    if (is_shape_tensor(t)) continue;
    const int N = t->get_nums();
    const int s = get_group_nslice(graph, group.ids, secs.nsecs, N);
    const int n_idx = s * ni;
    // The last section takes what remains: s = 4 and N = 10 give 2 entries at index 8 for ni = 2.
    // For ni = 3 the result is -2, and the test below refuses it.
    const int n = std::min(s, N - n_idx);
    const auto d = even_section(t->get_depth(gt), secs.dsecs, di);
    const auto h = even_section(t->get_height(gt), secs.hsecs, hi);
    const auto w = even_section(t->get_width(gt), secs.wsecs, wi);
    if (slice_not_positive(n, h.second, w.second)) return 1;
    set_slice_info(t, n_idx, n, d.first, d.second, h.first, h.second, w.first, w.second);
    seeded.insert(tid);
    if (strip_back_judge(t, group.ids, visited, seeded)) queue.push(t);
    while (!queue.empty()) {
      GraphEdge* e = queue.front();
      queue.pop();
      if (!layer_data_back_gen_idx_slice(e, queue, group, secs.dsecs, secs.hsecs, secs.wsecs,
                                         visited, seeded))
        return 1;
    }
  }
  // Both checks read the records of all tensors, so they can run only after every output has been
  // walked.
  if (!check_tensor_slice(graph, group)) return 1;
  return check_tensor_slice_idx(graph, group, secs, ni, di, hi, wi) ? 0 : 1;
}

bool check_tensor_slice_idx(const Graph* graph, const LgInfo& group, const shape_secs& secs, int ni,
                            int di, int hi, int wi) {
  const group_type_t gt = group.type;
  std::vector<int> own_outs;
  const std::vector<int>& outs = group_out_tensors(graph, group.ids, own_outs);
  for (int id : group.ids) {
    const GraphNode* layer = graph->must_get_layer_by_id(id);
    for (const GraphEdge* x : layer->get_input_tensors()) {
      // Only inputs that are outputs of the group as well are tested, since these must come out
      // complete over all sections.
      if (std::find(outs.begin(), outs.end(), x->get_id()) == outs.end()) continue;
      const tensor_param& p = x->get_param();
      const bool short_n = secs.nsecs == ni + 1 && p.n_idx + p.n_slice < x->get_nums();
      const bool short_d = secs.dsecs == di + 1 && p.d_idx + p.d_slice < x->get_depth(gt);
      // The last section has to reach the end of the tensor: on a height of 30, a final window at
      // 20 with size 8 ends at 28, and the last two rows would never be produced.
      const bool short_h = secs.hsecs == hi + 1 && p.h_idx + p.h_slice < x->get_height(gt);
      const bool short_w = secs.wsecs == wi + 1 && p.w_idx + p.w_slice < x->get_width(gt);
      if (short_n || short_d || short_h || short_w) {
        QYLOG(4) << "FATAL: [tensor " << x->get_id()
                 << "] slice_idx + slice is smaller than its shape";
        return false;
      }
    }
  }
  return true;
}

// Applies the evenness rules of certain layers to the records a walk has left, so a walk must have
// run before. check_idx adds the start positions, which matter only after the walk that derives
// them.
bool special_check_tensor_slice(const Graph* graph, const LgInfo& group, const shape_secs& secs,
                                bool check_idx) {
  for (int id : group.ids) {
    const GraphNode* layer = graph->must_get_layer_by_id(id);
    if (layer->get_output_tensors().empty()) continue;
    // Only the first output is examined.
    const tensor_param& o = layer->get_output_tensors()[0]->get_param();
    if (layer->is(QYNET_CONV) && layer->get_param().layer_param_u.conv_param.use_winograd > 0) {
      // A Winograd convolution is accepted only with an even output slice along a cut axis, so a
      // piece of 7 rows is refused. An uncut axis may have any size.
      if (secs.hsecs >= 2 && (o.h_slice % 2 != 0 || (check_idx && o.h_idx % 2 != 0))) return false;
      if (secs.wsecs >= 2 && (o.w_slice % 2 != 0 || (check_idx && o.w_idx % 2 != 0))) return false;
    }
    // An interleave along h or w takes its runs in pairs: a split along that
    // axis needs an even slice. A negative axis counts from the output's end.
    if (layer->is(QYNET_INTERLEAVE)) {
      int axis = layer->get_param().layer_param_u.interleave_param.axis;
      // With 4 dimensions an axis of -1 becomes 3, which is the width.
      if (axis < 0) axis += o.dims;
      if (axis == 2 && secs.hsecs > 1 && o.h_slice % 2 != 0) return false;
      if (axis == 3 && secs.wsecs > 1 && o.w_slice % 2 != 0) return false;
    }
  }
  return true;
}

}  // namespace qycompiler
