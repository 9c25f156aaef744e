// Tensor data dumps: the switches, the local-memory slice printer and the
// file writer of a typed array.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

namespace {

const char kDumpVar[] = "QYCOMPILER_DUMP_STATIC_DATA";

const std::string& dump_selection() {
  static const std::string value = getenv_str(kDumpVar, "");
  return value;
}

int64_t shape_elems(const int* shape, int dims) {
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= std::max(shape[i], 0);
  return count;
}

}  // namespace

bool should_dump_data(int layer_id, bool failed) {
  const std::string& value = dump_selection();
  if (value.empty()) return false;
  if (value[0] == 'a') return true;
  if (failed && value[0] == 'e') return true;
  return getenv_set<int>(kDumpVar).count(layer_id) != 0;
}

bool is_dump_data_in_hex_form() {
  static const std::string value = getenv_str("QYCOMPILER_DUMP_STATIC_DATA_FORMAT", "");
  return !value.empty() && (value[0] == 'h' || value[0] == 'H');
}

int should_show_local_data() {
  static const int value = getenv_int("QYCOMPILER_SHOW_LOCAL_DATA", 0);
  return value;
}

bool should_dump_tensor(NetGraph* graph, int tensor_id) {
  std::vector<int> candidates = graph->get_tensor_dst_layers(tensor_id);
  candidates.push_back(graph->get_tensor_source_layer(tensor_id));
  for (int layer_id : candidates)
    if (should_dump_data(layer_id, false)) return true;
  return false;
}

void dump_tensor_data_to_file(const void* data, const int* shape, int dims, DATA_TYPE_T dtype,
                              const std::string& path, bool raw) {
  // Opened as the other output files are: a link at the path is replaced.
  // In the compile's output folder.
  const int elem = get_type_len(dtype);
  std::ostringstream f;
  if (raw) {
    f.write(static_cast<const char*>(data),
            static_cast<std::streamsize>(shape_elems(shape, dims) * elem));
  } else if (dims <= 0) {
    f << "scalar=" << array_to_string(data, dtype, 1, " ", "[", "]", 1);
  } else if (dims == 1) {
    f << "(" << shape[0]
      << "): " << array_to_string(data, dtype, shape[0], " ", "[", "]", shape[0]);
  } else if (shape_elems(shape, dims - 1) != 0) {
    const int outer = dims - 1, row_len = shape[dims - 1];
    std::vector<int> index(outer, 0);
    const char* bytes = static_cast<const char*>(data);
    int64_t row = 0;
    do {
      f << "(";
      for (int i = 0; i < outer; ++i) f << index[i] << " ";
      f << row_len << "): "
        << array_to_string(bytes + row * row_len * elem, dtype, row_len, " ", "[", "]", row_len)
        << "\n";
      ++row;
    } while (increase_indice(index.data(), shape, outer));
  }
  write_dump_file(dump_file_path(path), f.str(), raw);
}

namespace {

// Where a tensor's slice sits in local memory at a time step.
struct local_place {
  int offset;
  int start_lane;
  int c_offset;
};

local_place locate_slice(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx, int h_slice,
                         int w_slice) {
  local_place place{ts->get_mem_buffer_offset(tensor_id, ts_idx), 0, 0};
  const int npu = graph->chip().get_npu_num();
  if (ts->get_st_by_localconcatway_flag(tensor_id)) {
    int concat_out = -1, c_off = 0;
    if (ts->get_tensor_to_concat_info(tensor_id, concat_out, c_off, graph) >= 0 &&
        concat_out >= 0) {
      place = {ts->get_mem_buffer_offset(concat_out, ts_idx), c_off % npu, c_off};
    }
  }
  // Channel groups before the start lane; the layout is always that of FP32.
  place.offset +=
      place.c_offset / npu * get_neuron_csize_local(graph->chip(), h_slice, w_slice, DTYPE_FP32);
  return place;
}

void show_slice(const tensor_param& param, int tensor_id, const local_place& place, int n_idx,
                int h_idx, int w_idx, const int* slice, const void* data) {
  const int n = slice[0], c = slice[1], hw = slice[2] * slice[3];
  const DATA_TYPE_T dtype = param.data_type;
  const int elem = get_type_len(dtype);
  QYLOG(4) << "==>local tensor_id=" << tensor_id << " local_offset=" << place.offset
           << " n_idx=" << n_idx << " h_idx=" << h_idx << " w_idx=" << w_idx << " slice_shape=["
           << n << " " << c << " " << slice[2] << " " << slice[3] << "] "
           << "dtype=" << get_data_type_string(dtype) << ":";
  const int64_t item = static_cast<int64_t>(c) * hw;
  const int64_t e = param.reshape_elem_num;
  for (int i = 0; i < std::min(n, 8); ++i) {
    // A reshaped 1-D operand holds fewer values than its padded shape.
    const int64_t v = (e > 0 && e < (i + 1) * item) ? e - i * item : item;
    for (int j = 0; j < std::min(c, 64); ++j) {
      const int64_t count = std::max<int64_t>(std::min<int64_t>(hw, v - int64_t{j} * hw), 0);
      const char* values = static_cast<const char*>(data) + (i * item + int64_t{j} * hw) * elem;
      QYLOG(4) << "n=" << i << ",c=" << j << ":"
               << array_to_string(values, dtype, static_cast<int>(count), " ", "[", "]", 16);
    }
    if (c > 64) QYLOG(4) << "  ..." << (c - 64) << " c left";
  }
  if (n > 8) QYLOG(4) << "..." << (n - 8) << " n left";
}

// The slice's region of a dense (N, C, H, W) reference.
std::vector<char> gather_reference(const void* ref, const int* shape, int n_idx, int h_idx,
                                   int w_idx, const int* slice, int elem) {
  const int n = slice[0], c = slice[1], h = slice[2], w = slice[3];
  std::vector<char> out(static_cast<size_t>(shape_elems(slice, 4)) * elem);
  const char* src = static_cast<const char*>(ref);
  char* dst = out.data();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < c; ++j)
      for (int r = 0; r < h; ++r) {
        const int64_t at =
            ((int64_t{n_idx + i} * shape[1] + j) * shape[2] + (h_idx + r)) * shape[3] + w_idx;
        memcpy(dst, src + at * elem, static_cast<size_t>(w) * elem);
        dst += static_cast<size_t>(w) * elem;
      }
  return out;
}

}  // namespace

void print_local_neuron_data(NetGraph* graph, const void* ref, int tensor_id, NetTimeStep* ts,
                             int ts_idx) {
  const bool show = should_show_local_data() != 0;
  const bool dump = should_dump_tensor(graph, tensor_id);
  if (!show && !dump) return;
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  if (param.tensor_type == QYNET_NEURON_SHAPE) return;
  const DATA_TYPE_T dtype = param.data_type;
  const bool is32 = dtype == DTYPE_FP32 || dtype == DTYPE_INT32;
  const bool is8 = dtype == DTYPE_INT8 || dtype == DTYPE_UINT8;
  const bool is16 =
      dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  if (!is32 && !is8 && !is16) return;

  int shape[4] = {1, 1, 1, 1};
  graph->get_tensor_dim(tensor_id, shape, 4, false);
  const int n_idx = param.n_idx, n_slice = param.n_slice;
  const int h_idx = std::max(param.h_idx, 0);
  const int h_slice = std::min(param.h_idx + param.h_slice, shape[2]) - h_idx;
  const int w_idx = std::max(param.w_idx, 0);
  const int w_slice = std::min(param.w_idx + param.w_slice, shape[3]) - w_idx;
  if (n_slice < 0 || h_slice < 0 || w_slice < 0) return;
  const int slice[4] = {n_slice, shape[1], h_slice, w_slice};

  const local_place place = locate_slice(graph, tensor_id, ts, ts_idx, h_slice, w_slice);
  // A tensor without a buffer at this step has nothing to read.
  if (place.offset < 0) return;
  const int elem = get_type_len(dtype);
  const int64_t bytes = shape_elems(slice, 4) * elem;
  std::vector<uint32_t> words(static_cast<size_t>((bytes + 3) / 4));
  QYFunc* f = QYFunc::instance();
  if (f == nullptr) return;
  const uint32_t offset = static_cast<uint32_t>(place.offset);
  const uint32_t lane = static_cast<uint32_t>(place.start_lane);
  if (is32) {
    f->dl_get_local_mem_tensor_data(words.data(), slice[0], slice[1], slice[2], slice[3], 0, offset,
                                    lane, true, false);
  } else if (is8) {
    f->dl_get_local_mem_tensor_data_fix8b(
        words.data(), slice[0], slice[1], slice[2], slice[3], 0, offset, lane, true,
        param.global_store_mode == STORE_MODE_4N, nullptr, dtype == DTYPE_INT8 ? 1 : 0);
  } else {
    f->dl_get_local_mem_tensor_data_fix16b(
        words.data(), slice[0], slice[1], slice[2], slice[3], 0, offset, lane, true,
        param.global_store_mode == STORE_MODE_2N, nullptr, dtype == DTYPE_INT16 ? 1 : 0);
  }

  if (show) show_slice(param, tensor_id, place, n_idx, h_idx, w_idx, slice, words.data());
  if (!dump) return;
  const bool raw = is_dump_data_in_hex_form();
  const std::string base = "tensor" + std::to_string(tensor_id) + "_n" + std::to_string(n_idx) +
                           "_h" + std::to_string(h_idx) + "_w" + std::to_string(w_idx);
  const std::string ext = raw ? ".bin" : ".txt";
  dump_tensor_data_to_file(words.data(), slice, 4, dtype, base + "_data" + ext, raw);
  // Only batch items inside the tensor have a reference region.
  if (ref != nullptr && n_idx >= 0 && n_idx + n_slice <= shape[0]) {
    const std::vector<char> region = gather_reference(ref, shape, n_idx, h_idx, w_idx, slice, elem);
    dump_tensor_data_to_file(region.data(), slice, 4, dtype, base + "_refdata" + ext, raw);
  }
}

void _print_local_neuron_tensor(NetGraph* graph, const std::map<std::string, const void*>& refs,
                                int tensor_id, NetTimeStep* ts, int ts_idx) {
  const void* ref = nullptr;
  if (should_dump_tensor(graph, tensor_id)) {
    auto it = refs.find(graph->get_tensor_name(tensor_id));
    if (it == refs.end()) {
      QYLOG(4) << "WARNING: reference of tensor-" << tensor_id << " does not exist!\n";
    } else {
      ref = it->second;
    }
  }
  print_local_neuron_data(graph, ref, tensor_id, ts, ts_idx);
}

void print_local_layer(NetGraph* graph, const std::map<std::string, const void*>& refs,
                       int layer_id, NetTimeStep* ts, int ts_idx) {
  if (should_show_local_data() == 0 && !should_dump_data(layer_id, false)) return;
  QYLOG(4) << "layer_id=" << layer_id << " input tensors:";
  for (int t : graph->get_layer_input_tensors(layer_id))
    _print_local_neuron_tensor(graph, refs, t, ts, ts_idx);
  QYLOG(4) << "layer_id=" << layer_id << " output tensors:";
  for (int t : graph->get_layer_output_tensors(layer_id))
    _print_local_neuron_tensor(graph, refs, t, ts, ts_idx);
}

}  // namespace qycompiler
