// Reference data of the net: the front end's values, computed for the net as
// it was built, matched to the tensors that remain after the graph passes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graph/moved_source.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_convert.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

const std::string kReplaceSuffix = "@qyreplace";

// The tensor name a reference key stands for.
std::string strip_replace_suffix(const std::string& key) {
  const size_t n = kReplaceSuffix.size();
  if (key.size() > n && key.compare(key.size() - n, n, kReplaceSuffix) == 0) {
    return key.substr(0, key.size() - n);
  }
  return key;
}

// Truncation toward zero, then the low 32 bits of the integer: 300.7 gives
// 300, whose low byte is 44. Wrapping through fmod keeps every finite value
// defined; NaN and infinities give 0.
uint32_t truncate_wrap32(float v) {
  if (!std::isfinite(v)) return 0;
  double t = std::fmod(std::trunc(static_cast<double>(v)), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  return static_cast<uint32_t>(t);
}

bool read_as_float(const void* data, DATA_TYPE_T dtype, int64_t n, std::vector<float>& out) {
  out.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    switch (dtype) {
      case DTYPE_INT8:
        out[i] = static_cast<const int8_t*>(data)[i];
        break;
      case DTYPE_UINT8:
        out[i] = static_cast<const uint8_t*>(data)[i];
        break;
      case DTYPE_INT32:
        out[i] = static_cast<float>(static_cast<const int32_t*>(data)[i]);
        break;
      case DTYPE_FP32:
        out[i] = static_cast<const float*>(data)[i];
        break;
      default:
        return false;
    }
  }
  return true;
}

void write_as(const std::vector<float>& values, float scale, DATA_TYPE_T dtype, uint8_t* dst) {
  for (size_t i = 0; i < values.size(); ++i) {
    const float v = values[i] * scale;
    switch (dtype) {
      case DTYPE_INT8:
      case DTYPE_UINT8:
        dst[i] = static_cast<uint8_t>(truncate_wrap32(v) & 0xff);
        break;
      case DTYPE_INT32: {
        const uint32_t w = truncate_wrap32(v);
        memcpy(dst + 4 * i, &w, 4);
        break;
      }
      case DTYPE_FP32:
        memcpy(dst + 4 * i, &v, 4);
        break;
      case DTYPE_FP16: {
        const tpu::fp16 h = tpu::to<tpu::fp16>(v);
        memcpy(dst + 2 * i, &h, 2);
        break;
      }
      case DTYPE_BFP16: {
        const tpu::bf16 h = tpu::to<tpu::bf16>(v);
        memcpy(dst + 2 * i, &h, 2);
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace

GraphEdge* NetGraph::reference_tensor(const std::string& key) const {
  const std::string name = strip_replace_suffix(key);
  GraphEdge* t = graph->get_tensor_by_name(name);
  return t != nullptr ? t : graph->get_tensor_by_name(name + "@out");
}

std::map<std::string, const void*> NetGraph::ref_data_fix(
    const std::map<std::string, const void*>& ref, bool keep_ignored,
    const std::set<const void*>* pinned) {
  std::map<std::string, const void*> result;
  if (ref.empty()) return result;

  // The tensor a reference entry belongs to, or null when it is skipped.
  auto match = [&](const std::string& key, const void* data, std::string* name) -> GraphEdge* {
    *name = strip_replace_suffix(key);
    if (data == nullptr) return nullptr;
    GraphEdge* t = reference_tensor(key);
    if (t == nullptr) return nullptr;
    if (!keep_ignored && graph->is_tensor_compare_ignored(t->get_id())) return nullptr;
    return t;
  };
  // A reference of another element count compares only part of the tensor,
  // or reads past its end: the net's shape is wrong, so nothing is compared.
  auto check_count = [&](const std::string& key, const std::string& name, const GraphEdge* t) {
    auto rec = ref_elem_nums.find(key);
    if (rec == ref_elem_nums.end()) rec = ref_elem_nums.find(name);
    if (rec == ref_elem_nums.end() || rec->second < 0) return;
    const int64_t have = t->get_elem_num();
    if (have == rec->second) return;
    const GraphNode* src = t->get_src_layer();
    QY_FATAL_NO_TRACE(
        "reference data of tensor '%s' (layer %s) holds %lld elements, the compiled tensor has "
        "%lld",
        name.c_str(), src != nullptr ? src->get_name().c_str() : "none (net input)",
        static_cast<long long>(rec->second), static_cast<long long>(have));
  };
  // Zero-filled, so that bytes no conversion writes are still defined.
  auto new_buffer = [&](int64_t bytes) {
    uint8_t* buf = new uint8_t[static_cast<size_t>(std::max<int64_t>(bytes, 1))]();
    ref_data_buffers.insert(buf);
    return buf;
  };

  // The caller's buffers are handed back as they fall out of use: first
  // those of the tensors not compared at all, then each one once the last
  // entry reading it is rearranged, but for those the result holds.
  const bool releasing = pinned != nullptr && ref_release != nullptr;
  std::set<const void*> given, handed_back;
  auto hand_back = [&](const void* data) {
    if (!releasing || given.count(data) == 0 || pinned->count(data) > 0) return;
    if (handed_back.insert(data).second) ref_release(data, ref_release_context);
  };
  if (releasing) {
    std::set<const void*> read;
    for (const auto& entry : ref) {
      if (entry.second == nullptr) continue;
      given.insert(entry.second);
      std::string name;
      if (match(entry.first, entry.second, &name) != nullptr) read.insert(entry.second);
    }
    for (const void* data : given)
      if (read.count(data) == 0) hand_back(data);
  }

  // Data types: convert to the type the user sees at the net's boundary.
  // A reference given in another layout (set_ref_layout) is rearranged first.
  std::map<std::string, const void*> converted;
  for (const auto& entry : ref) {
    std::string name;
    GraphEdge* t = match(entry.first, entry.second, &name);
    if (t == nullptr) continue;
    check_count(entry.first, name, t);
    const void* data = entry.second;
    auto layout = ref_layouts.find(entry.first);
    if (layout != ref_layouts.end()) {
      const ref_layout_t& l = layout->second;
      int64_t raw_count = 1;
      for (int d : l.shape) raw_count *= std::max(d, 0);
      uint8_t* buf = new_buffer(
          std::max<int64_t>(t->get_mem_size(), raw_count * std::max(get_type_len(l.dtype), 0)));
      if (l.order.size() == l.shape.size() && !l.shape.empty()) {
        transpose_data_ex(data, l.shape.data(), static_cast<int>(l.shape.size()), l.order.data(),
                          buf, l.dtype);
      }
      data = buf;
    }
    auto rec = io_dtype_infos.find(name);
    // A search retyped apart from its producer reads a converter's output:
    // the substitute goes there in the converter's type (a 16-bit one only
    // where it holds every value, as ties would change the positions), or
    // the chip searches other data than the framework did.
    const DATA_TYPE_T ref_dtype =
        rec != io_dtype_infos.end() ? rec->second.net_dtype : t->get_data_type();
    if (name != entry.first && ref_dtype == DTYPE_FP32) {
      for (const GraphNode* c : t->get_dst_layers()) {
        if (!c->is(QYNET_DTYPE_CONVERT) || c->get_output_tensors().size() != 1) continue;
        const GraphEdge* converted_in = c->get_output_tensors()[0];
        bool searched = false;
        for (const GraphNode* reader : converted_in->get_dst_layers()) {
          searched = searched || ((reader->is(QYNET_ARG) || reader->is(QYNET_TOPK) ||
                                   reader->is(QYNET_SORT_PER_DIM)) &&
                                  !reader->get_input_tensors().empty() &&
                                  reader->get_input_tensors()[0] == converted_in);
        }
        const DATA_TYPE_T to = converted_in->get_data_type();
        if (!searched || (to != DTYPE_FP32 && to != DTYPE_FP16 && to != DTYPE_BFP16)) continue;
        const int64_t n = converted_in->get_elem_num();
        std::vector<float> values;
        if (n != t->get_elem_num() || !read_as_float(data, DTYPE_FP32, n, values)) continue;
        const bool exact = std::all_of(values.begin(), values.end(), [&](float v) {
          return to == DTYPE_FP32 ||
                 (to == DTYPE_FP16 ? element_as_float(tpu::to<tpu::fp16>(v))
                                   : element_as_float(tpu::to<tpu::bf16>(v))) == v;
        });
        if (!exact) continue;
        uint8_t* buf = new_buffer(std::max<int64_t>(converted_in->get_mem_size(), n * 4));
        write_as(values, 1.0f, to, buf);
        converted[converted_in->get_name() + kReplaceSuffix] = buf;
      }
    }
    if (rec != io_dtype_infos.end()) {
      const io_dtype_info_t info = rec->second;
      const int64_t n = t->get_elem_num();
      converted[info.name] = data;
      std::vector<float> values;
      // The buffer holds n values of the io type even if the tensor's own
      // type is narrower.
      uint8_t* buf = new_buffer(
          std::max<int64_t>(t->get_mem_size(), n * std::max(get_type_len(info.io_dtype), 0)));
      if (read_as_float(data, info.net_dtype, n, values)) {
        write_as(values, info.scale, info.io_dtype, buf);
      }
      data = buf;
      QYLOG(4) << "tensor_id=" << t->get_id() << " tensor_name=" << entry.first
               << " ref_data is convert from: " << get_data_type_string(info.net_dtype) << " to "
               << get_data_type_string(info.io_dtype);
    }
    converted[entry.first] = data;
  }

  // Entries still to read each of the caller's buffers; a buffer read by
  // none (all its entries converted above) is handed back now.
  std::map<const void*, int> readers;
  std::set<const void*> kept;
  if (releasing) {
    for (const auto& entry : converted) ++readers[entry.second];
    for (const void* data : given)
      if (readers.count(data) == 0) hand_back(data);
  }
  auto done_with = [&](const void* data) {
    if (releasing && --readers[data] == 0 && kept.count(data) == 0) hand_back(data);
  };

  // Transposition: lay the data out the way the final graph holds it.
  const auto transposed = graph->get_transposed_compare_info();
  for (const auto& entry : converted) {
    std::string name;
    GraphEdge* t = match(entry.first, entry.second, &name);
    if (t == nullptr) {
      done_with(entry.second);
      continue;
    }
    auto rec = transposed.find(t->get_name());
    if (rec == transposed.end()) {
      result[entry.first] = entry.second;
      kept.insert(entry.second);
      continue;
    }
    const std::vector<int>& raw_shape = rec->second.first;
    const std::vector<int>& order = rec->second.second;
    int64_t raw_count = 1;
    for (int d : raw_shape) raw_count *= std::max(d, 0);
    uint8_t* buf = new_buffer(std::max<int64_t>(
        t->get_mem_size(), raw_count * std::max(get_type_len(t->get_data_type()), 0)));
    if (static_cast<int>(order.size()) != t->get_shape_size() || order.size() != raw_shape.size()) {
      done_with(entry.second);
      continue;  // the record no longer fits the tensor: no comparison
    }
    transpose_data_ex(entry.second, raw_shape.data(), static_cast<int>(raw_shape.size()),
                      order.data(), buf, t->get_data_type());
    done_with(entry.second);
    QYLOG(4) << "tensor_id=" << t->get_id() << " tensor_name=" << entry.first
             << " ref_data is transposed order: " << vector_to_string(order, "[]", " ", 8)
             << " raw_shape: " << vector_to_string(raw_shape, "[]", " ", 8);
    result[entry.first] = buf;
  }

  for (const auto& named : named_ref_data) result[named.first] = named.second;
  return result;
}

std::map<std::string, const void*> NetGraph::add_reshape_ref_data(
    const std::map<std::string, const void*>& ref) {
  std::map<std::string, const void*> result = ref;
  auto passes_data = [](const GraphNode* layer) {
    return layer->is_reshape() || layer->is(QYNET_OUTPUT);
  };
  for (const auto& entry : ref) {
    GraphEdge* t = graph->get_tensor_by_name(entry.first);
    if (t == nullptr) continue;
    const GraphNode* src = t->get_src_layer();
    if (src != nullptr && passes_data(src) && !src->get_input_tensors().empty()) {
      const std::string in_name = src->get_input_tensors()[0]->get_name();
      if (result.count(in_name) == 0 && result.count(in_name + kReplaceSuffix) == 0) {
        result[in_name] = entry.second;
      }
    }
    if (result.count(t->get_name() + kReplaceSuffix) != 0) continue;
    for (const GraphNode* user : t->get_dst_layers()) {
      if (!passes_data(user) || user->get_input_tensors().empty() ||
          user->get_input_tensors()[0] != t || user->get_output_tensors().empty()) {
        continue;
      }
      const std::string out_name = user->get_output_tensors()[0]->get_name();
      if (result.count(out_name) == 0) result[out_name] = entry.second;
    }
  }
  // A softmax whose output the rewrites left unnamed (a transpose moved past
  // it) takes the moved result's reference, put back in the softmax's
  // order: compared where it computes, it keeps the terms of its input's
  // error for the movement, which has no other way to them.
  for (const auto& entry : ref) {
    GraphEdge* t = graph->get_tensor_by_name(entry.first);
    const GraphNode* move = t != nullptr ? t->get_src_layer() : nullptr;
    const moved_source source = moved_source_of(this, move);
    if (!source.ok || move->ins[0]->get_elem_num() <= 0) continue;
    const GraphEdge* in = move->ins[0];
    const GraphNode* softmax = in->get_src_layer();
    if (softmax == nullptr || !softmax->is(QYNET_SOFTMAX) || softmax->outs.size() != 1 ||
        result.count(in->get_name()) != 0 || in->param.data_type != t->param.data_type)
      continue;
    const int64_t n = in->get_elem_num();
    const size_t b = static_cast<size_t>(std::max(get_type_len(in->param.data_type), 0));
    if (b == 0) continue;
    uint8_t* buf = new uint8_t[static_cast<size_t>(n) * b]();
    ref_data_buffers.insert(buf);
    const uint8_t* r = static_cast<const uint8_t*>(entry.second);
    for (int64_t i = 0; i < n; ++i)
      std::memcpy(buf + static_cast<size_t>(source(i)) * b, r + static_cast<size_t>(i) * b, b);
    result[in->get_name()] = buf;
  }
  return result;
}

}  // namespace qycompiler
