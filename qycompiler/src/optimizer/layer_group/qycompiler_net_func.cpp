/*
 * Works out which tensors cross the border of a layer group, packs host data into global memory in
 * a tensor's store mode, and does the size arithmetic for sliced layers. The border tests look at
 * a tensor's producer and readers, the group queries collect tensor ids from them, and the
 * NetGraph members at the end forward to these helpers after an id lookup. The trim code works
 * back from an output slice to the input range it needs, through one routine shared by height and
 * width. The pooling search goes the other way, pushing a trial height forward through the group.
 */
#include "optimizer/layer_group/qycompiler_net_func.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

bool in_group(const GraphNode* layer, const std::vector<int>& group) {
  return std::find(group.begin(), group.end(), layer->get_id()) != group.end();
}

// Keeps the ids in the order they are first seen. The linear search is paid on each call, which
// suits the short border lists built here.
void append_once(std::vector<int>& ids, int id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

// A tensor without a producer, such as a net input, counts as coming from outside.
bool is_tensor_from_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const GraphNode* src = tensor->get_src_layer();
  return src == nullptr || !in_group(src, group);
}

// One reader outside the group is enough, even if others are inside. A tensor that nobody reads
// also counts as leaving, so that a net output is kept as a group output.
bool is_tensor_point_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const std::vector<GraphNode*>& dst = tensor->get_dst_layers();
  if (dst.empty()) return true;
  return std::any_of(dst.begin(), dst.end(),
                     [&](const GraphNode* l) { return !in_group(l, group); });
}

// Coefficients are skipped, while shape tensors are kept beside the neurons. If layers 3 and 4
// form the group and both read outside tensor 7, then 7 is listed once, at the place where layer 3
// reads it.
std::vector<int> get_group_in_neuron_tensor(const Graph* graph, const std::vector<int>& group) {
  std::vector<int> ids;
  for (int layer_id : group) {
    const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
    for (const GraphEdge* t : layer->get_input_tensors()) {
      if (!is_NEURON(t->get_type()) && !t->is(QYNET_NEURON_SHAPE)) continue;
      if (is_tensor_from_out_of_group(t, group)) append_once(ids, t->get_id());
    }
  }
  return ids;
}

// Unlike the input query, this one does not filter by tensor type. An empty result is logged but
// still returned, so callers have to cope with an empty list.
std::vector<int> get_group_out_tensor(const Graph* graph, const std::vector<int>& group) {
  std::vector<int> ids;
  for (int layer_id : group) {
    const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
    for (const GraphEdge* t : layer->get_output_tensors()) {
      if (is_tensor_point_out_of_group(t, group)) append_once(ids, t->get_id());
    }
  }
  if (ids.empty()) QYLOG(0) << "cannot find the layer group out tensor";
  return ids;
}

namespace {

// The host element at `index` of `dtype` as a float.
float host_element_as_float(const void* data, DATA_TYPE_T dtype, uint64_t index) {
  switch (dtype) {
    case DTYPE_FP32:
      return static_cast<const float*>(data)[index];
    case DTYPE_FP16:
      return tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(data)[index]).fval;
    case DTYPE_BFP16:
      return tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(data)[index]).fval;
    case DTYPE_INT8:
      return static_cast<const int8_t*>(data)[index];
    case DTYPE_UINT8:
      return static_cast<const uint8_t*>(data)[index];
    case DTYPE_INT16:
      return static_cast<const int16_t*>(data)[index];
    case DTYPE_UINT16:
      return static_cast<const uint16_t*>(data)[index];
    // A float holds whole numbers exactly only up to 2^24 in magnitude, so larger 32-bit values
    // are rounded: 16777217 becomes 16777216.
    case DTYPE_INT32:
      return static_cast<float>(static_cast<const int32_t*>(data)[index]);
    case DTYPE_UINT32:
      return static_cast<float>(static_cast<const uint32_t*>(data)[index]);
    // A type not listed above reads as zero and raises no error.
    default:
      return 0.0f;
  }
}

// The casts are needed because uint64_t is unsigned long on some platforms, which does not match
// %llu.
void check_data_size(uint64_t data_size, uint64_t mem_size) {
  // The condition is reported as written.
  // clang-format off
  QY_ASSERT(data_size<=mem_size, "data_size: %llu shouldn't larger than mem_size: %llu",
            static_cast<unsigned long long>(data_size), static_cast<unsigned long long>(mem_size));
  // clang-format on
}

}  // namespace

// Builds a complete host image of the memory block in the layout given by store mode and data
// type, then sends it with one copy. The host data is expected in plain n, c, h, w order without
// gaps. Each layout checks its packed size against the block before it writes to the image.
void transfer_data_to_global_mem(int tensor_id, const void* data, qycompiler_mem_info* mem,
                                 NetGraph* graph) {
  // A dim that the query leaves untouched counts as 1 in the products below.
  int shape[4] = {1, 1, 1, 1};
  graph->get_tensor_dim_dyn(tensor_id, shape, 4);
  const uint64_t n = static_cast<uint64_t>(shape[0]);
  const uint64_t c = static_cast<uint64_t>(shape[1]);
  uint64_t h = static_cast<uint64_t>(shape[2]);
  const uint64_t w = static_cast<uint64_t>(shape[3]);
  const std::string name = graph->get_tensor_name(tensor_id);
  if (graph->chip().three_ic_form() == THREE_IC_ROWS) {
    // The host array of an input to a 3IC convolution already holds its pad rows.
    GraphEdge* latest = graph->get_tensor_by_name(name);
    // Only the first reader decides. The pad rows have to be added before plane and count are
    // formed: 224 rows with pads of 3 and 3 give h = 230, and leaving them out would cut the copy
    // short.
    if (latest != nullptr && !latest->outs.empty()) {
      GraphNode* consumer = latest->outs[0];
      if (consumer->is(QYNET_CONV) && consumer->param.layer_param_u.conv_param.use_3ic_optimize) {
        const conv_layer_param& conv = consumer->param.layer_param_u.conv_param;
        h += static_cast<uint64_t>(conv.pad_h + conv.pad_h_after);
      }
    }
  }
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(tensor_id);
  const int store_mode = graph->get_tensor_global_store_mode(tensor_id);
  const uint64_t elem_size = static_cast<uint64_t>(get_type_len(dtype));
  const uint64_t plane = c * h * w;
  const uint64_t count = n * plane;
  const uint64_t mem_size = mem->size;
  // The image is as large as the whole block and starts zeroed, so batch slots that the packing
  // skips and the tail behind the data are sent as zeros and not as stray host bytes.
  std::vector<uint8_t> image(mem_size, 0);
  const uint8_t* src = static_cast<const uint8_t*>(data);

  if (store_mode == STORE_MODE_1N || name == "rois") {
    // If the block is too small for four bytes per element, "rois" falls through to the plain copy
    // in its own type. FP32 data takes that path too, since it needs no conversion.
    if (name == "rois" && dtype != DTYPE_FP32 && count * 4 <= mem_size) {
      // The net input "rois" gets a 32-bit float block whatever its type.
      check_data_size(count * 4, mem_size);
      float* dst = reinterpret_cast<float*>(image.data());
      for (uint64_t i = 0; i < count; ++i) dst[i] = host_element_as_float(data, dtype, i);
    } else {
      const uint64_t data_size = count * elem_size;
      check_data_size(data_size, mem_size);
      // With nothing to copy the host pointer may be null, which memcpy does not accept even for a
      // length of zero.
      if (data_size != 0) memcpy(image.data(), src, data_size);
    }
  } else if (store_mode == STORE_MODE_4N && (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8)) {
    // Four batch items share each 4-byte group, one byte apiece, so n is rounded up to a multiple
    // of four. With n = 5 and plane = 6 the packed size is 8 * 6 = 48 bytes, and element 2 of item
    // 4 moves from src[26] to image[(1 * 6 + 2) * 4 + 0] = image[32].
    check_data_size(w * ((n + 3) / 4 * 4) * c * h, mem_size);
    for (uint64_t i = 0; i < n; ++i) {
      for (uint64_t j = 0; j < plane; ++j)
        image[((i / 4) * plane + j) * 4 + (i % 4)] = src[i * plane + j];
    }
  } else if (store_mode == STORE_MODE_2N && (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16)) {
    // Two batch items alternate in 16-bit units. With n = 3 and plane = 6 the size is 4 * 6 * 2 =
    // 48 bytes, and element 1 of item 2 lands at dst[(1 * 6 + 1) * 2] = dst[14]. The partner slots
    // of an odd last item stay zero.
    check_data_size(w * ((n + 1) / 2 * 2) * c * h * 2, mem_size);
    uint16_t* dst = reinterpret_cast<uint16_t*>(image.data());
    const uint16_t* src16 = static_cast<const uint16_t*>(data);
    for (uint64_t k = 0; k < n; ++k) {
      for (uint64_t l = 0; l < plane; ++l)
        dst[((k / 2) * plane + l) * 2 + (k % 2)] = src16[k * plane + l];
    }
  } else {
    // Pairs of store mode and type without a packing rule end here, for example FP32 in 4N mode.
    QY_FATAL_NO_TRACE("not support data type = %d", static_cast<int>(dtype));
  }
  QYFunc::instance()->qy_memcpy_s2d(*mem, image.data());
}

// Gives the rows that the kernel spans once dilated: kh = 3 with dh = 2 covers (3 - 1) * 2 + 1 =
// 5. A winograd convolution counts as 3 whatever kh and dh say.
int get_conv_kh_consider_dh(const conv_layer_param* param) {
  return param->use_winograd > 0 ? 3 : (param->kh - 1) * param->dh + 1;
}

int get_conv_kw_consider_dw(const conv_layer_param* param) {
  return param->use_winograd > 0 ? 3 : (param->kw - 1) * param->dw + 1;
}

// The kernel size without dilation, for callers that count weights and not covered rows.
int get_conv_kh(const conv_layer_param* param) { return param->use_winograd > 0 ? 3 : param->kh; }

int get_conv_kw(const conv_layer_param* param) { return param->use_winograd > 0 ? 3 : param->kw; }

// Moves the group factor from the second dim to the first, in place: {64, 32} with 4 groups
// becomes {256, 8}. A second call on the same dims would apply the factor again. The assertion
// also keeps the division away from zero.
void chang_winograd_coeff_dims(const conv_layer_param* param, int* dims) {
  if (param->use_winograd > 0) {
    QY_ASSERT(param->groups > 0, "winograd conv groups:%d should be positive", param->groups);
    dims[0] *= param->groups;
    dims[1] /= param->groups;
  }
}

namespace {

// One slicing axis of the trims: where its slice lives and the texts of its
// checks, which name the axis.
struct trim_axis {
  int32_t tensor_param::*idx;
  int32_t tensor_param::*slice;
  int32_t tensor_param::*diff_flag;
  int (tensor_param::*extent)(group_type_t) const;
  int32_t conv_layer_param::*stride;
  // This is the leading pad, since it shifts where the first window starts. The trailing pad shows
  // up only as a window that ends beyond the tensor.
  int32_t conv_layer_param::*pad;
  int (*kernel)(const conv_layer_param*);
  const char* idx_cond;
  const char* idx_msg;
  const char* end_cond;
  const char* end_msg;
  const char* slice_cond;
  const char* slice_msg;
};

// Entry 0 is height and entry 1 is width. The fronts and backs arrays in
// backslice_optimize_relate_cal are indexed the same way, so the order must match.
const trim_axis kTrimAxes[2] = {
    {&tensor_param::h_idx, &tensor_param::h_slice, &tensor_param::h_slice_diff, &tensor_param::H,
     &conv_layer_param::stride_h, &conv_layer_param::pad_h, get_conv_kh_consider_dh,
     "cal_h_idx >= h_idx", "cal_h_idx:%d shouldn't less than h_idx: %d",
     "cal_h_end > p_tensor_in_param->H(group_type)",
     "cal_h_end:%d should larger than p_tensor_in_param->H(group_type):%d",
     "cal_h_slice <= h_slice", "cal_h_slice: %d shouldn't larger than h_slice: %d"},
    {&tensor_param::w_idx, &tensor_param::w_slice, &tensor_param::w_slice_diff, &tensor_param::W,
     &conv_layer_param::stride_w, &conv_layer_param::pad_w, get_conv_kw_consider_dw,
     "cal_w_idx >= w_idx", "cal_w_idx:%d shouldn't less than w_idx:%d",
     "cal_w_end > p_tensor_in_param->W(group_type)",
     "cal_w_end:%d should larger than p_tensor_in_param->W(group_type):%d",
     "cal_w_slice <= w_slice", "cal_w_slice:%d shouldn't larger than w_slice:%d"},
};

// The declaration stands apart from the definition because GCC does not accept an attribute in
// this position on a function definition. It lets the compiler check the arguments from the third
// on against fmt, although the callers take their formats from a table.
[[noreturn]] void trim_fail(const char* cond, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The text is cut at 255 characters and then passed through "%s", so that a percent sign in it is
// not read as a format again. File and line point here for each caller, which leaves the condition
// text to tell the failed checks apart.
void trim_fail(const char* cond, const char* fmt, ...) {
  char msg[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  assert_fail(cond, __FILE__, __LINE__, "%s", msg);
}

// Computes the input range that the output slice needs and reports what the input slice holds
// beyond it. For a convolution with stride 2, pad 1 and kernel 3, output rows 4 to 8 need cal_idx
// = 2 * 4 - 1 = 7 and cal_len = 4 * 2 + 3 = 11. An input slice of 14 rows from row 6 then gives
// front = 1 and back = 20 - 18 = 2.
void trim_one_axis(const GraphNode* layer, const tensor_param& in, const tensor_param& out,
                   const trim_axis& ax, bool index_mode, group_type_t group_type, int* front,
                   int* back) {
  // A slice can stick out of the tensor at both ends, so it is clamped first: index -1 with 6 rows
  // leaves rows 0 to 4.
  const int out_start = std::max(out.*ax.idx, 0);
  const int out_end = std::min(out.*ax.idx + out.*ax.slice, (out.*ax.extent)(group_type));
  const int out_len = out_end - out_start;
  const layer_type type = layer->get_type();
  int cal_idx = 0, cal_len = 0;
  if (type == QYNET_CONV) {
    const conv_layer_param& conv = layer->get_param().layer_param_u.conv_param;
    cal_idx = conv.*ax.stride * out_start - conv.*ax.pad;
    cal_len = (out_len - 1) * conv.*ax.stride + ax.kernel(&conv);
  } else if (type == QYNET_ELTWISE || type == QYNET_RELU) {
    cal_idx = out_start;
    cal_len = out_len;
  }
  const int in_idx = in.*ax.idx, in_slice = in.*ax.slice;
  if (index_mode) {
    if (cal_idx < in_idx) trim_fail(ax.idx_cond, ax.idx_msg, cal_idx, in_idx);
    *front = cal_idx - in_idx;
    *back = (in_idx + in_slice) - (cal_idx + cal_len);
    // A negative back is accepted only if the window ends beyond the tensor itself, and it is then
    // returned as it is. With 10 rows and an input slice ending at 10, a window ending at 11 gives
    // -1 and passes. If the slice ended at 9 and the window at 10, real rows would be missing and
    // the check fails.
    if (*back < 0) {
      // Only a convolution window may reach into the bottom padding.
      if (type != QYNET_CONV)
        trim_fail("layer_type == QYNET_CONV", "layer_type:%d should be QYNET_CONV:0",
                  static_cast<int>(type));
      const int cal_end = cal_idx + cal_len, extent = (in.*ax.extent)(group_type);
      if (cal_end <= extent) trim_fail(ax.end_cond, ax.end_msg, cal_end, extent);
    }
  } else {
    // Without index mode only lengths are compared, and the surplus is shared out with the odd row
    // at the back: 12 rows held and 7 needed give front 2 and back 3.
    if (cal_len > in_slice) trim_fail(ax.slice_cond, ax.slice_msg, cal_len, in_slice);
    const int surplus = in_slice - cal_len;
    *front = surplus / 2;
    *back = surplus / 2 + surplus % 2;
  }
}

}  // namespace

// The four arrays must hold n entries each. All of them are zeroed first, so entries past the last
// input, and axes that are not trimmed, report no surplus. The needed range comes from the first
// output alone.
void backslice_optimize_relate_cal(const GraphNode* layer, int n, int* h_front, int* h_back,
                                   int* w_front, int* w_back, bool index_mode,
                                   group_type_t group_type) {
  for (int i = 0; i < n; ++i) h_front[i] = h_back[i] = w_front[i] = w_back[i] = 0;
  const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
  const std::vector<GraphEdge*>& outs = layer->get_output_tensors();
  QY_ASSERT(!outs.empty(), "layer_id:%d has no output tensor", layer->get_id());
  const tensor_param& out = outs[0]->get_param();
  const int count = std::min(n, static_cast<int>(ins.size()));
  for (int i = 0; i < count; ++i) {
    const tensor_param& in = ins[i]->get_param();
    int* fronts[2] = {h_front, w_front};
    int* backs[2] = {h_back, w_back};
    for (int a = 0; a < 2; ++a) {
      if (in.*kTrimAxes[a].diff_flag != 1) continue;
      trim_one_axis(layer, in, out, kTrimAxes[a], index_mode, group_type, &fronts[a][i],
                    &backs[a][i]);
    }
  }
}

int get_forward_output_height(NetGraph* graph, int layer_id, int height) {
  std::shared_ptr<qycompiler_layer> cls = graph->get_qycompiler_layer(layer_id);
  QY_ASSERT(cls != nullptr, "no layer class for layer_id:%d", layer_id);
  return cls->forward_height(layer_id, height);
}

namespace {

// Whether an input window of `height` rows leaves every layer of the group
// that it reaches at least one output row.
bool window_reaches_through(NetGraph* graph, const std::vector<int>& group, int tensor_id,
                            int height) {
  std::deque<int> work{tensor_id};
  // The map also serves as the visited set: emplace succeeds once per tensor, so a tensor is
  // queued once and keeps the first height computed for it.
  std::map<int, int> heights{{tensor_id, height}};
  while (!work.empty()) {
    const int t = work.front();
    work.pop_front();
    const int h = heights[t];
    for (int layer_id : graph->get_tensor_dst_layers(t)) {
      // Readers outside the group place no demand on the window.
      if (std::find(group.begin(), group.end(), layer_id) == group.end()) continue;
      const int oh = get_forward_output_height(graph, layer_id, h);
      if (oh == 0) return false;
      for (int out : graph->get_layer_output_tensors(layer_id)) {
        if (heights.emplace(out, oh).second) work.push_back(out);
      }
    }
  }
  return true;
}

}  // namespace

// Searches by halving for a small window, without its pads, that still passes through the group.
// This relies on larger windows passing whenever a smaller one does. For height 10 with pads 1 and
// 1, a is 8; if 3 rows are enough, the probes are 4 (passes), 2 (fails) and 3 (passes), and the
// result is 3 + 2 = 5. If no probe passes, best is still a and the height comes back unchanged.
int get_group_global_pooling_kh(NetGraph* graph, const std::vector<int>& group, int tensor_id,
                                int height, int pad_a, int pad_b) {
  const int a = height - pad_a - pad_b;
  if (a <= 0) return height;
  int lo = 1, hi = a, best = a, mid = (a + 1) / 2;
  while (mid != lo && mid != hi) {
    if (window_reaches_through(graph, group, tensor_id, mid)) {
      best = mid;
      hi = mid;
      // Rounds down here and up after a failure, so that mid meets lo or hi once the two are
      // neighbours. This is what ends the loop.
      mid = (lo + mid) / 2;
    } else {
      lo = mid;
      mid = (mid + hi + 1) / 2;
    }
  }
  return best + pad_a + pad_b;
}

// Finds the next section count that makes the largest section smaller, skipping counts that gain
// nothing. For size 10, going on from 4 sections (3 each) gives 5 (2 each), and from 5 it gives
// 10, because 6 to 9 sections still need 2. With one item per section there is nothing left to
// split, hence -1.
int increase_nsecs(int size, int secs) {
  if (secs == size) return -1;
  // A section count below one has no section size to shrink from.
  QY_ASSERT(secs > 0 && size > 0, "size:%d secs:%d should be positive", size, secs);
  const int current = ceiling_func(size, secs);
  int i = secs + 1;
  while (i < size && ceiling_func(size, i) >= current) ++i;
  return i;
}

// The result is in bytes, with the plane rounded up to whole rows of execution units. With 16
// units, a 5 by 7 plane of 35 elements takes 48 places, which is 192 bytes at four bytes each.
int get_neuron_csize_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T dtype) {
  if (chip.four_byte_lanes()) {
    const int eu = chip.get_eu_num(DTYPE_FP32);
    return ceiling_func(h * w, eu) * eu * 4;
  }
  const int eu = chip.get_eu_num(dtype);
  return ceiling_func(h * w, eu) * eu * TPUInfo::get_data_byte_size(dtype);
}

// The stride is counted in elements, not bytes, and uses the compute unit count: 35 elements over
// 16 units give 48.
int get_cstride_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T dtype) {
  const int eu = chip.get_compute_eu_num(dtype);
  return ceiling_func(h * w, eu) * eu;
}

// Follows only the first reader and its first output. The offset stays 0 unless the time step
// table supplies another one.
int get_st_localconcatway_cidx(NetGraph* graph, NetTimeStep* ts, int tensor_id) {
  const std::vector<int> consumers = graph->get_tensor_dst_layers(tensor_id);
  if (consumers.empty()) return 0;
  const std::vector<int> outs = graph->get_layer_output_tensors(consumers[0]);
  if (outs.empty()) return 0;
  int target = outs[0], c_offset = 0;
  ts->get_out_tensor_stwithconcat_info(outs[0], target, c_offset,
                                       ts->get_st_by_localconcatway_flag(outs[0]) ? 1 : 0, graph);
  return c_offset;
}

// The result is a code and not a byte count: INT8 gives 2 and INT32 gives 3. FP32 takes the
// default of 0.
int get_dynamic_compiler_tensor_datasize(NetGraph* graph, int tensor_id) {
  switch (graph->get_tensor_data_type(tensor_id)) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 1;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 2;
    case DTYPE_INT32:
    case DTYPE_UINT32:
      return 3;
    default:
      return 0;
  }
}

// ---- the net graph's layer-group queries, which rest on the helpers above
// and on the driver's switches

bool NetGraph::can_concat_be_local_layer(int layer_id) const {
  // With the switch on, a concat qualifies if each of its inputs has a producer and is read only
  // by concats or by layers that can be local. One other reader of a shared input is enough to
  // rule it out.
  if (!concat_local_layer_optimize) return false;
  const GraphNode* l = graph->must_get_layer_by_id(layer_id);
  if (!l->is(QYNET_CONCAT)) return false;
  for (const GraphEdge* in : l->get_input_tensors()) {
    if (in->get_src_layer() == nullptr) return false;
    for (const GraphNode* user : in->get_dst_layers()) {
      if (!user->is(QYNET_CONCAT) && !user->can_be_local()) return false;
    }
  }
  return true;
}

bool NetGraph::tensor_from_out_of_group(const std::vector<int>& layer_ids, int tensor_id) const {
  return is_tensor_from_out_of_group(graph->must_get_tensor_by_id(tensor_id), layer_ids);
}

bool NetGraph::tensor_point_out_of_group(const std::vector<int>& layer_ids, int tensor_id) const {
  return is_tensor_point_out_of_group(graph->must_get_tensor_by_id(tensor_id), layer_ids);
}

void NetGraph::find_group_in_neuron_tensor(const std::vector<int>& layer_ids,
                                           std::vector<int>& out) const {
  // The result list is emptied before layer_ids is read, so the two must be different vectors.
  out.clear();
  out = get_group_in_neuron_tensor(graph, layer_ids);
}

void NetGraph::find_group_out_tensor(const std::vector<int>& layer_ids,
                                     std::vector<int>& out) const {
  // As in the input query, out must not be the same vector as layer_ids.
  out.clear();
  out = get_group_out_tensor(graph, layer_ids);
}

}  // namespace qycompiler
