// QY7104XReduceFull: reduction over a list of axes. Dynamic: the leading
// 64 bytes of the global record and the local record are the IR blocks. The
// global kernel's work buffer is sized by asking the backend.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/pool/qycompiler_reducefulllayer.h"
#include "qycompiler_core.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"
#include "reduce_full_limits.h"
#include "reduce_method_codes.h"
#include "softmax_cumsum_records.h"

namespace qycompiler {

namespace {

int ls(const TPUInfo& chip, int n, int c, int h, int w, int bytes) {
  const int shape[4] = {n, c, h, w};
  return get_tensor_local_size(chip, shape, bytes, STORE_MODE_1N, true);
}

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_int32(DATA_TYPE_T t) { return t == DTYPE_INT32 || t == DTYPE_UINT32; }
bool is_float(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

const char* method_name(int m) {
  static const char* const names[] = {"mean", "sum", "max", "min", "prod", "all", "any", "L2"};
  return m >= 0 && m < 8 ? names[m] : "unknown";
}

// The chip's reduction kernels take float and 8-bit data and reduce by
// mean, sum, max or min; any other form would stop inside the backend's own
// assertions, so it is refused here, naming the layer.
void refuse_reduction_without_kernel(const NetGraph* graph, int layer_id, int method) {
  const GraphNode* layer = graph->get_layer_by_id(layer_id);
  const DATA_TYPE_T ti = layer->ins.at(0)->get_data_type();
  const bool type_ok = is_float(ti) || is_8bit(ti);
  const bool method_ok = reduce_full_limits::method_has_kernel(method);
  if (type_ok && method_ok) return;
  QY_FATAL_NO_TRACE(
      "%s: a %s reduction (method %d) of %s tensor %s has no QY7104X kernel; the chip reduces "
      "FP32, FP16, BF16 and 8-bit data by mean, sum, max or min",
      layer_label(graph, layer).c_str(), method_name(method), method,
      get_data_type_string(ti).c_str(), layer->ins.at(0)->get_name().c_str());
}

// Whether a masked select lies upstream of the tensor: its count, and the
// extents that carry it, are the run's, not the compile's.
bool follows_picked_count(const GraphEdge* t) {
  std::set<const GraphNode*> seen;
  std::vector<const GraphEdge*> todo = {t};
  while (!todo.empty()) {
    const GraphNode* p = todo.back()->in;
    todo.pop_back();
    if (p == nullptr || !seen.insert(p).second) continue;
    if (p->is(QYNET_MASKED_SELECT) || p->is(QYNET_MULTI_MASKED_SELECT)) return true;
    todo.insert(todo.end(), p->ins.begin(), p->ins.end());
  }
  return false;
}

// A float reduction of one axis that is the last one left (extents of 1
// dropped) keeps a whole row per lane; a row wider than the kernel's is
// folded into rows of fewer columns, and one that no fold plans is refused
// here, naming the layer, before any code is made. The axis before it
// keeps a whole column per lane: a taller one is refused too. So are, for
// every type, kept and reduced axes that alternate past four.
void refuse_row_without_plan(const NetGraph* graph, int layer_id, const reduce_full_layer_param& r,
                             int count) {
  const GraphNode* layer = graph->get_layer_by_id(layer_id);
  const GraphEdge* in = layer->ins.at(0);
  const DATA_TYPE_T ti = in->get_data_type();
  const int dims = in->param.dims;
  if (count <= 0 || dims <= 0 || dims > reduce_full_limits::kMaxDims) return;
  int axes[reduce_full_limits::kMaxDims];
  for (int k = 0; k < count; ++k) {
    axes[k] = r.axis_list[k] < 0 ? r.axis_list[k] + dims : r.axis_list[k];
    if (axes[k] < 0 || axes[k] >= dims) return;
  }
  const int merged = reduce_full_limits::merged_dims(in->param.shape, dims, axes, count);
  if (merged > 4) {
    // The float and the 8-bit kernel alike stop on more than four.
    std::string listed, shape;
    for (int k = 0; k < count; ++k)
      listed += (k ? ", " : "") +
                std::to_string(r.axis_list[k] < 0 ? r.axis_list[k] + dims : r.axis_list[k]);
    for (int d = 0; d < dims; ++d) shape += (d ? ", " : "") + std::to_string(in->param.shape[d]);
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over axes %s of [%s] has no QY7104X kernel: the chip reduces at "
        "most four axes once axes of extent 1 are dropped and neighbouring kept axes merged, "
        "here %d",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), listed.c_str(),
        shape.c_str(), merged);
  }
  int canonical[reduce_full_limits::kMaxDims];
  int kept = count;
  if (!is_float(ti) ||
      reduce_full_limits::process_shape(canonical, axes, &kept, in->param.shape, dims) != 4)
    return;
  const bool is_min = r.reduce_method == REDUCE_MIN;
  const int bytes = get_type_len(ti);
  if (kept == 2 && axes[0] == 2 && axes[1] == 3) {
    if (reduce_full_limits::hw_plan(canonical, is_min, bytes) != reduce_full_limits::kHwNone)
      return;
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over %d x %d elements has no QY7104X plan: one row of the kernel "
        "holds at most %lld %s elements",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), canonical[2], canonical[3],
        static_cast<long long>(reduce_full_limits::widest_row(is_min, bytes)),
        get_data_type_string(ti).c_str());
  }
  if (kept == 1 && axes[0] < 2) {
    // The axis is moved last and reduced a row at a time, with no fold.
    int moved[4], view[4];
    reduce_full_limits::moved_axis_shape(canonical, axes[0], moved);
    if (reduce_full_limits::w_leaf_view(moved, is_min, bytes, view)) return;
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over an axis of %d elements before the last two has no QY7104X "
        "plan: the axis is reduced as one row of the kernel, which holds at most %lld %s elements",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), moved[3],
        static_cast<long long>(reduce_full_limits::widest_row(is_min, bytes)),
        get_data_type_string(ti).c_str());
  }
  if (kept != 1) {
    // Other sets of axes go pass by pass, each pass a row or a column.
    if (reduce_full_limits::plan_fits(canonical, axes, kept, is_min, bytes)) return;
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over %d axes of [%d, %d, %d, %d] has no QY7104X plan: each pass "
        "reduces one row of at most %lld or one column of at most %lld %s elements",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), kept, canonical[0],
        canonical[1], canonical[2], canonical[3],
        static_cast<long long>(reduce_full_limits::widest_row(is_min, bytes)),
        static_cast<long long>(reduce_full_limits::tallest_column(bytes)),
        get_data_type_string(ti).c_str());
  }
  if (axes[0] == 2) {
    if (reduce_full_limits::h_leaf_fits(canonical, bytes)) return;
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over a column of %d elements has no QY7104X plan: one column of the "
        "kernel holds at most %lld %s elements",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), canonical[2],
        static_cast<long long>(reduce_full_limits::tallest_column(bytes)),
        get_data_type_string(ti).c_str());
  }
  const int64_t fold = reduce_full_limits::wide_row_fold(canonical, is_min, bytes);
  // A fold holds only the lengths it divides: a whole tensor of picked
  // values is a row whose length the run sets, any up to this one.
  const bool whole = canonical[0] == 1 && canonical[1] == 1 && canonical[2] == 1;
  if (fold > 0 && whole && follows_picked_count(in))
    QY_FATAL_NO_TRACE(
        "%s: a %s reduction over a row of up to %d picked elements has no QY7104X plan for every "
        "count the run may take: one row of the kernel holds at most %lld %s elements, and a "
        "longer row is folded into shorter rows only where their length divides it",
        layer_label(graph, layer).c_str(), method_name(r.reduce_method), canonical[3],
        static_cast<long long>(reduce_full_limits::widest_row(is_min, bytes)),
        get_data_type_string(ti).c_str());
  if (fold >= 0) return;
  QY_FATAL_NO_TRACE(
      "%s: a %s reduction over a row of %d elements has no QY7104X plan: one row of the kernel "
      "holds at most %lld %s elements, and no fold of the row into shorter rows fits",
      layer_label(graph, layer).c_str(), method_name(r.reduce_method), canonical[3],
      static_cast<long long>(reduce_full_limits::widest_row(is_min, bytes)),
      get_data_type_string(ti).c_str());
}

// The chip's 16-bit pooling adds every element of a window in the 16-bit
// type, so a long sum drifts from the float sum past what the type can
// hold: FP16 past about 2048 elements, BF16 (8 bits of mantissa) past 64.
// Such a sum or mean stays an FP32 layer, converted around.
int64_t longest_16bit_sum(DATA_TYPE_T dtype) {
  if (dtype == DTYPE_FP16) return 2048;
  if (dtype == DTYPE_BFP16) return 64;
  return -1;
}

bool reduce_full_takes_dtype(const GraphNode* node, DATA_TYPE_T dtype) {
  const int64_t bound = longest_16bit_sum(dtype);
  const reduce_full_layer_param& r = node->param.layer_param_u.reduce_full_param;
  if (bound < 0 || (r.reduce_method != REDUCE_MEAN && r.reduce_method != REDUCE_SUM) ||
      node->ins.empty())
    return true;
  const GraphEdge* in = node->ins[0];
  // The parts of a split sum or mean keep FP32 between them, so the whole
  // rounds once, as one layer would.
  if (is_reduce_part(in->get_name()) ||
      (!node->outs.empty() && is_reduce_part(node->outs[0]->get_name())))
    return false;
  const int dims = in->param.dims;
  int64_t count = 1;
  if (r.axis_num <= 0) {
    for (int d = 0; d < dims; ++d) count *= in->param.shape[d];
  } else {
    for (int k = 0; k < r.axis_num && k < MAX_SHAPE_DIMS; ++k) {
      const int axis = r.axis_list[k] < 0 ? r.axis_list[k] + dims : r.axis_list[k];
      if (axis >= 0 && axis < dims) count *= in->param.shape[axis];
    }
  }
  return count <= bound;
}

}  // namespace

class QY7104XReduceFull : public qycompiler_reducefulllayer, public dynamic_layer {
 public:
  const reduce_full_layer_param& rp() const { return param->layer_param_u.reduce_full_param; }
  int axis_count() const { return reduce_full_axis_count(rp(), layer_id); }

  void axes_assign(reduce_full_global_spec_t& p) const {
    const int count = axis_count();
    std::copy(rp().axis_list, rp().axis_list + count, p.axis_list);
    p.axis_num = count;
    p.method = rp().reduce_method;
  }
  void spec_assign(reduce_full_global_spec_t& p) const {
    axes_assign(p);
    p.input_scale = rp().bottom_scale;
    p.output_scale = rp().top_scale;
    p.keep_dims = rp().keep_dims;
    p.buffer_addr = param->global_buffer_addr;  // all ones without a buffer
  }
  // A 3-D group folds the depth into n: axis 2 becomes the depth flag and
  // axes 3 and 4 the slice's h and w. Elsewhere at most two axes are taken.
  void local_assign(reduce_full_local_spec_t& p) {
    const int count = axis_count();
    if (group_type == GROUP_3D) {
      for (int k = 0; k < count; ++k) {
        const int axis = rp().axis_list[k];
        if (axis == 2) {
          p.reduce_depth = 1;
        } else if (axis == 3 || axis == 4) {
          p.axis_list[p.axis_num++] = axis - 1;
        }
      }
    } else {
      p.axis_num = count > 1 ? 2 : 1;
      std::copy(rp().axis_list, rp().axis_list + p.axis_num, p.axis_list);
    }
    p.method = rp().reduce_method;
    p.input_scale = rp().bottom_scale;
    p.output_scale = rp().top_scale;
    p.keep_dims = rp().keep_dims;
    p.input_depth = net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.buffer_addr = static_cast<uint32_t>(qy7104x_work_buffer_offset(*this, -1));
  }

  void refuse_without_kernel() const {
    refuse_reduction_without_kernel(net_graph, layer_id, rp().reduce_method);
  }
  void refuse_without_global_plan() const {
    refuse_row_without_plan(net_graph, layer_id, rp(), axis_count());
  }

  void global_layer_proc() override {
    refuse_without_kernel();
    refuse_without_global_plan();
    qy7104x_call_entry<reduce_full_global_param_t>(
        *this, backend_entry::reduce_full_global, false,
        [&](reduce_full_global_param_t& p) { spec_assign(p.spec); });
  }
  void local_layer_proc() override {
    refuse_without_kernel();
    qy7104x_call_entry<reduce_full_local_spec_t>(
        *this, backend_entry::reduce_full_local, true,
        [&](reduce_full_local_spec_t& p) { local_assign(p); });
  }
  void qytpu_forward_local() override {}
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<reduce_full_global_spec_t>(
        buffer, [&](reduce_full_global_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<reduce_full_local_spec_t>(
        buffer, [&](reduce_full_local_spec_t& p) { local_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_REDUCE_FULL); }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    return reduce_full_takes_dtype(node, dtype) && __assign_all_dtype(node, dtype);
  }

  // The local record holds one or two axes (three in a 3-D group, where the
  // input has five dims); a reduction over no axis means all of them.
  // The local plane reductions (h and w together, or one of them where the
  // other is 1) fill the EU tail of a plane that is not a whole number of
  // rows in the input itself, which a store of the same step may still be
  // reading (the engines' order check stops that race). Such a reduction
  // runs alone; a minimum reduces a negated copy and fills that.
  bool fills_its_input_tail(int count) const {
    const int in = in_tensors.at(0);
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
    if (rp().reduce_method == REDUCE_MIN && !is_8bit(t)) return false;
    const int64_t h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    const int64_t w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const bool along_h = count > 0 && rp().axis_list[0] == 2;
    const bool plane = count == 2 || (count == 1 && (along_h ? w : h) == 1);
    const int eu = chip().get_eu_num(t);
    return plane && eu > 0 && (h * w) % eu != 0;
  }
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_without_kernel();
    if (qycompiler_reducefulllayer::if_set_to_global_layer(layer_id)) return true;
    set_layer_id(layer_id);
    const int count = axis_count();
    const int dims = net_graph->get_tensor_param(in_tensors.at(0)).dims;
    if (count == 0 || (count > 2 && dims < 5)) return true;
    if (dims < 5 && fills_its_input_tail(count)) return true;
    // A slice of five axes outside a 3-D group folds axes 3 and 4 into w:
    // a reduction over one of them alone, or of more axes, runs alone.
    if (dims >= 6) return true;
    // Axes 2 to 4 where 3 and 4 go together (h, the folded w, or both)
    // stay in a group.
    if (dims == 5) {
      const int* a = rp().axis_list;
      bool inside = count <= 3, has3 = false, has4 = false;
      for (int i = 0; i < count; ++i) {
        inside = inside && a[i] >= 2 && a[i] <= 4;
        has3 = has3 || a[i] == 3;
        has4 = has4 || a[i] == 4;
      }
      return !(inside && has3 == has4);
    }
    return false;
  }

  // The backend tells the bytes it needs through the counter. Asked once
  // the layer's types are final, before any code: a row or column no plan
  // holds is refused here.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_without_global_plan();
    uint64_t bytes = 0;
    reduce_full_global_param_t p =
        qy7104x_make_record<reduce_full_global_param_t>([&](reduce_full_global_param_t& r) {
          axes_assign(r.spec);
          r.if_getting_buffer_size = 1;
          r.buffer_size_ptr = reinterpret_cast<uintptr_t>(&bytes);
        });
    qy7104x_call_record(*this, backend_entry::reduce_full_global, false, p);
    info.size = bytes;
    info.size2 = 0;
    info.use_arm_reserved = false;
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    int n = shapes[0][0];
    const int c = shapes[0][1], h = shapes[0][2], w = shapes[0][3], d = shapes[0][4];
    const DATA_TYPE_T ti = net_graph->get_layer_input_edges(layer_id).at(0)->get_data_type();
    const DATA_TYPE_T to = net_graph->get_layer_output_edges(layer_id).at(0)->get_data_type();
    const int method = rp().reduce_method;
    const int count = axis_count();
    const int a0 = count > 0 ? rp().axis_list[0] : 0;
    const int a1 = count > 1 ? rp().axis_list[1] : 0;
    const bool f = count == 1 && a0 == 3 && h != 1;
    const bool is_max = method == REDUCE_MAX, is_min = method == REDUCE_MIN;
    if (is_8bit(ti)) {
      if (is_int32(to) && count == 2 && a0 == 2 && a1 == 3) return ls(chip(), n, c, 64, 1, 4);
      const int tl = get_type_len(is_max ? ti : DTYPE_FP32);
      if (f && is_max && ti == to) {
        // The kernel's two max steps per batch: (n, c, h, EU) twice.
        return 2 * ls(chip(), n, c, h, chip().get_eu_num(ti), get_type_len(ti));
      }
      if (count == 1 && !is_max) return ls(chip(), n, c, h, w, tl);
      if (count == 2) {
        int s = ls(chip(), n, c, h, 1, tl);
        if (is_max && is_int32(to)) {
          s += ls(chip(), n, c, h, 1, tl);
        } else if (!is_max) {
          s += ls(chip(), n, c, h, w, tl);
        }
        return s;
      }
      return 0;
    }
    n = 1;
    const int s = get_type_len(ti);
    const int eu = chip().get_eu_num(ti);
    if (f) {
      const int part = is_min ? ls(chip(), n, c, h, w, s) : 0;
      return ceiling_func(part, 64) * 64 + ls(chip(), n, c, h, eu, s);
    }
    if (count > 1 || h == 1 || w == 1) {
      const int part = is_min ? d * ls(chip(), n, c, h, w, s) : 0;
      return part + d * eu * ceiling_func(c, chip().get_npu_num()) * s;
    }
    if (count == 1 && is_min) return ls(chip(), n, c, h, w, s);
    return 0;
  }
};

REGISTER_QY7104X_LAYER(ReduceFull, QYNET_REDUCE_FULL);

}  // namespace qycompiler
