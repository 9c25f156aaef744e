#include "qycompiler_net_func.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

bool in_group(const GraphNode* layer, const std::vector<int>& group) {
  return std::find(group.begin(), group.end(), layer->get_id()) != group.end();
}

void append_once(std::vector<int>& ids, int id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

bool is_tensor_from_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const GraphNode* src = tensor->get_src_layer();
  return src == nullptr || !in_group(src, group);
}

bool is_tensor_point_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const std::vector<GraphNode*>& dst = tensor->get_dst_layers();
  if (dst.empty()) return true;
  return std::any_of(dst.begin(), dst.end(),
                     [&](const GraphNode* l) { return !in_group(l, group); });
}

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
    case DTYPE_INT32:
      return static_cast<float>(static_cast<const int32_t*>(data)[index]);
    case DTYPE_UINT32:
      return static_cast<float>(static_cast<const uint32_t*>(data)[index]);
    default:
      return 0.0f;
  }
}

void check_data_size(uint64_t data_size, uint64_t mem_size) {
  // The condition is reported as written.
  // clang-format off
  QY_ASSERT(data_size<=mem_size, "data_size: %llu shouldn't larger than mem_size: %llu",
            static_cast<unsigned long long>(data_size), static_cast<unsigned long long>(mem_size));
  // clang-format on
}

}  // namespace

void transfer_data_to_global_mem(int tensor_id, const void* data, qycompiler_mem_info* mem,
                                 NetGraph* graph) {
  int shape[4] = {1, 1, 1, 1};
  graph->get_tensor_dim_dyn(tensor_id, shape, 4);
  const uint64_t n = static_cast<uint64_t>(shape[0]);
  const uint64_t c = static_cast<uint64_t>(shape[1]);
  uint64_t h = static_cast<uint64_t>(shape[2]);
  const uint64_t w = static_cast<uint64_t>(shape[3]);
  const std::string name = graph->get_tensor_name(tensor_id);
  if (TPUInfo::get_qytpu_arch() == QY7104) {
    // The host array of an input to a 3IC convolution already holds its pad rows.
    GraphEdge* latest = graph->get_tensor_by_name(name);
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
  std::vector<uint8_t> image(mem_size, 0);
  const uint8_t* src = static_cast<const uint8_t*>(data);

  if (store_mode == STORE_MODE_1N || name == "rois") {
    if (name == "rois" && dtype != DTYPE_FP32 && count * 4 <= mem_size) {
      // The net input "rois" gets a 32-bit float block whatever its type.
      check_data_size(count * 4, mem_size);
      float* dst = reinterpret_cast<float*>(image.data());
      for (uint64_t i = 0; i < count; ++i) dst[i] = host_element_as_float(data, dtype, i);
    } else {
      const uint64_t data_size = count * elem_size;
      check_data_size(data_size, mem_size);
      if (data_size != 0) memcpy(image.data(), src, data_size);
    }
  } else if (store_mode == STORE_MODE_4N && (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8)) {
    check_data_size(w * ((n + 3) / 4 * 4) * c * h, mem_size);
    for (uint64_t i = 0; i < n; ++i) {
      for (uint64_t j = 0; j < plane; ++j)
        image[((i / 4) * plane + j) * 4 + (i % 4)] = src[i * plane + j];
    }
  } else if (store_mode == STORE_MODE_2N && (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16)) {
    check_data_size(w * ((n + 1) / 2 * 2) * c * h * 2, mem_size);
    uint16_t* dst = reinterpret_cast<uint16_t*>(image.data());
    const uint16_t* src16 = static_cast<const uint16_t*>(data);
    for (uint64_t k = 0; k < n; ++k) {
      for (uint64_t l = 0; l < plane; ++l)
        dst[((k / 2) * plane + l) * 2 + (k % 2)] = src16[k * plane + l];
    }
  } else {
    QY_FATAL_NO_TRACE("not support data type = %d", static_cast<int>(dtype));
  }
  QYFunc::instance()->qy_memcpy_s2d(*mem, image.data());
}

int get_conv_kh_consider_dh(const conv_layer_param* param) {
  return param->use_winograd > 0 ? 3 : (param->kh - 1) * param->dh + 1;
}

int get_conv_kw_consider_dw(const conv_layer_param* param) {
  return param->use_winograd > 0 ? 3 : (param->kw - 1) * param->dw + 1;
}

int get_conv_kh(const conv_layer_param* param) { return param->use_winograd > 0 ? 3 : param->kh; }

int get_conv_kw(const conv_layer_param* param) { return param->use_winograd > 0 ? 3 : param->kw; }

}  // namespace qycompiler
