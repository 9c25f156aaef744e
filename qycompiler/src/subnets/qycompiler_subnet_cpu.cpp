/*
 * Runs the single layer of a CPU subnet through the host operator library and records it in the
 * context. codegen_and_compare registers the layer and computes it only when reference data is
 * given; cpulayer_compute then gathers buffers and shapes from the record, calls the library's
 * reshape and process functions, saves the outputs and compares them. require_host_run is the
 * early check that the library is present and knows the operator kind. Both paths get their entry
 * points from get_cpulayer_handler and report an unknown kind through the same helper.
 */
#include "subnets/qycompiler_subnet_cpu.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qycompiler_log.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qyfunc/result_check_tally.h"

namespace qycompiler {

// The product of no dimensions is 1, so a scalar counts as one element; {2, 3, 4} gives 24 and a
// zero dimension gives 0. The 64-bit accumulator keeps {65536, 65536} at 4294967296, which an int
// could not hold.
int64_t shape_count(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// The record must exist and have its tensors set before cpulayer_compute, which finds its buffers
// through the record's tensor ids. The layer's own inputs and outputs are used here, not the
// subnet's filtered border lists.
int qycompiler_subnet_cpu::codegen_and_compare(const std::map<std::string, const void*>& inputs,
                                               const std::map<std::string, const void*>& refs,
                                               Context* ctx) {
  QY_ASSERT(layers.size() == 1, "CPU subnet_id=%d holds %d layers, one expected", subnet_id,
            static_cast<int>(layers.size()));
  GraphNode* layer = layers[0];
  cpu_layer_param& cpu = layer->param.layer_param_u.cpu_param;
  SUBNET_INFO_T* record =
      ctx->subnet_add_cpu(cpu.op_type, cpu.param, cpu.param_size, cpu.cpu_const_num, cpu.cpu_const,
                          subnet_id, next_subnet_ids);
  ctx->subnet_set_io_tensors(pass_ir->net_graph, layer->ins, layer->outs);
  // The context is told whether the host result will really be computed; without references the
  // layer is only recorded and the method ends early.
  ctx->set_cpu_compute_flag(!refs.empty());
  if (refs.empty()) {
    QYLOG(3) << "not compute cpu layer";
    return 0;
  }
  cpulayer_compute(record, pass_ir->net_graph, &inputs, &refs);
  return 0;
}

namespace {

// A negative dimension count is treated as zero and yields an empty shape, so the end pointer
// never lies before the start.
std::vector<int> static_dims(const GraphEdge* t) {
  return std::vector<int>(t->param.shape, t->param.shape + std::max(t->param.dims, 0));
}

// "layer 'NAME' (KIND)": the front end's name of the layer, else its first
// output's.
std::string host_layer_text(const NetGraph* graph, const GraphNode* layer) {
  std::string name;
  const std::map<int, std::string>& names = graph->get_layer_names();
  auto it = names.find(layer->get_id());
  if (it != names.end()) {
    name = it->second;
  } else if (!layer->outs.empty()) {
    name = layer->outs[0]->get_name();
  }
  return "layer '" + name + "' " + layer->get_specific_op();
}

// Ends the process when the library answered that it does not compute the
// layer's kind at all.
void refuse_unknown_kind(const NetGraph* graph, const GraphNode* layer, int result) {
  // Only this one answer is fatal; other results of the reshape call pass through without effect.
  if (result != kQycpuUnknownKind) return;
  QY_FATAL_NO_TRACE(
      "%s runs on the host CPU: the host CPU-operator library does not compute "
      "operator kind %d",
      host_layer_text(graph, layer).c_str(), layer->param.layer_param_u.cpu_param.op_type);
}

void log_output_shapes(const std::vector<std::vector<int>>& shapes) {
  for (size_t k = 0; k < shapes.size(); ++k) {
    std::ostringstream line;
    line << "output " << k << " [ ";
    for (int d : shapes[k]) line << d << " ";
    line << "]";
    QYLOG(4) << line.str();
  }
}

}  // namespace

// Stops the process with a readable message if the layer cannot run on the host. It uses the
// library's reshape call as a query, on local copies of the shapes, so the graph is not changed.
void qycompiler_subnet_cpu::require_host_run() const {
  QY_ASSERT(layers.size() == 1, "CPU subnet_id=%d holds %d layers, one expected", subnet_id,
            static_cast<int>(layers.size()));
  const GraphNode* layer = layers[0];
  const NetGraph* graph = pass_ir->net_graph;
  void* process = nullptr;
  void* handle = nullptr;
  void* reshape = nullptr;
  get_cpulayer_handler(&process, &handle, &reshape, nullptr);
  // All three entry points are needed, since cpulayer_compute later asserts on the same three.
  if (process == nullptr || handle == nullptr || reshape == nullptr) {
    QY_FATAL_NO_TRACE(
        "%s runs on the host CPU: libqycpu.so was not found beside libqycompiler.so "
        "or on the loader's path",
        host_layer_text(graph, layer).c_str());
  }
  // Asked before any code is generated; the shapes are not kept.
  std::vector<std::vector<int>> in_shapes, out_shapes;
  for (const GraphEdge* t : layer->ins) in_shapes.push_back(static_dims(t));
  for (const GraphEdge* t : layer->outs) out_shapes.push_back(static_dims(t));
  const cpu_layer_param& cpu = layer->param.layer_param_u.cpu_param;
  refuse_unknown_kind(graph, layer,
                      reinterpret_cast<qycpu_reshape_t>(reshape)(
                          handle, cpu.op_type, cpu.param, cpu.param_size, in_shapes, out_shapes));
}

// Inputs are collected first, then outputs are cleared, reshaped and computed. Both lists keep the
// order of the ids in the record, because the library receives data and shapes by position.
void qycompiler_subnet_cpu::cpulayer_compute(SUBNET_INFO_T* record, NetGraph* graph,
                                             const std::map<std::string, const void*>* inputs,
                                             const std::map<std::string, const void*>* refs) {
  void* process = nullptr;
  void* handle = nullptr;
  void* reshape = nullptr;
  get_cpulayer_handler(&process, &handle, &reshape, nullptr);
  void* qycpu_process = process;
  void* qycpu_handle = handle;
  void* qycpu_reshape = reshape;
  QY_ASSERT(qycpu_process != __null && qycpu_handle != __null && qycpu_reshape != __null);

  const int op_type = record->cpu_info.op_type;
  void* blob = record->cpu_info.param;
  const int blob_size = record->cpu_info.param_size;

  std::vector<std::vector<int>> in_shapes, out_shapes;
  std::vector<float*> in_data, out_data;
  for (uint32_t id : record->input_tensor_ids) {
    GraphEdge* t = graph->get_tensor_by_id(static_cast<int>(id));
    QY_ASSERT(t != nullptr, "tensor_id=%u does not exist", id);
    in_shapes.push_back(static_dims(t));
    float* data = nullptr;
    bool device_block = false;
    // The source depends on the tensor: a net input comes from the caller's map, shape tensors and
    // CPU constants from host memory, and the rest from device memory. Only the last kind sets
    // device_block, which decides below how a replacement is applied.
    if (inputs != nullptr && graph->is_input_tensor(t->get_id())) {
      auto iter = inputs->find(t->name);
      QY_ASSERT(iter != (*inputs).end(), "can't find tensor named:%s", t->name.c_str());
      data = static_cast<float*>(const_cast<void*>(iter->second));
    } else if (t->param.tensor_type == QYNET_NEURON_SHAPE ||
               t->param.tensor_type == QYNET_CPU_CONST) {
      data = static_cast<float*>(t->param.host_mem.raw_data());
    } else {
      data = graph->get_tensor_gmem_ptr(t->get_id());
      device_block = true;
    }
    float* in_data_ptr = data;
    QY_ASSERT(in_data_ptr);
    if (refs != nullptr) {
      // A reference named after the tensor plus "@qyreplace" overrides the input, so the layer can
      // be computed from given data instead of what earlier subnets produced.
      auto it = refs->find(t->name + "@qyreplace");
      if (it != refs->end()) {
        const void* data_ptr = it->second;
        QY_ASSERT(data_ptr != nullptr);
        if (device_block) {
          // Never past the device block.
          const qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
          // The smaller of tensor size and block size is copied: a 64-byte tensor in a 48-byte
          // block gets 48 bytes. A missing block gives 0 and nothing is copied.
          const uint64_t bytes =
              std::min<uint64_t>(static_cast<uint64_t>(std::max(graph->get_tensor_mem_size(t), 0)),
                                 mem != nullptr ? mem->size : 0);
          memcpy(data, data_ptr, static_cast<size_t>(bytes));
        } else {
          // The caller's buffer or the graph's host data stay untouched.
          data = static_cast<float*>(const_cast<void*>(data_ptr));
        }
      }
    }
    in_data.push_back(data);
  }
  for (uint32_t id : record->output_tensor_ids) {
    GraphEdge* t = graph->get_tensor_by_id(static_cast<int>(id));
    QY_ASSERT(t != nullptr, "tensor_id=%u does not exist", id);
    out_shapes.push_back(static_dims(t));
    float* data = graph->get_tensor_gmem_ptr(t->get_id());
    QY_ASSERT(data != nullptr, "output tensor_id=%u has no device memory", id);
    const qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
    // Negative counts are clamped to 0 before the cast, which would otherwise turn them into huge
    // unsigned sizes. Shape {2, 3} with 4-byte elements asks for 24 bytes.
    const uint64_t want =
        static_cast<uint64_t>(std::max<int64_t>(shape_count(out_shapes.back()), 0)) *
        TPUInfo::get_data_byte_size(t->param.data_type);
    memset(data, 0, static_cast<size_t>(std::min<uint64_t>(want, mem != nullptr ? mem->size : 0)));
    out_data.push_back(data);
  }
  QYLOG(4) << "output shape before reshape :";
  log_output_shapes(out_shapes);
  // out_shapes goes in with the static shapes and may come back changed; the process call and the
  // dynamic dimensions below use the updated values, so reshape has to run first.
  const int reshaped = reinterpret_cast<qycpu_reshape_t>(qycpu_reshape)(
      qycpu_handle, op_type, blob, blob_size, in_shapes, out_shapes);
  refuse_unknown_kind(graph, layers[0], reshaped);
  QYLOG(4) << "output shape after reshape :";
  log_output_shapes(out_shapes);
  reinterpret_cast<qycpu_process_t>(qycpu_process)(qycpu_handle, op_type, blob, blob_size, in_data,
                                                   in_shapes, out_data, out_shapes);
  for (size_t k = 0; k < record->output_tensor_ids.size(); ++k) {
    const int id = static_cast<int>(record->output_tensor_ids[k]);
    save_output_data(id, out_data[k]);
    // Stores the shape the library settled on, so that the graph carries the actual dimensions
    // before the comparison starts.
    graph->set_tensor_dim_dyn(id, out_shapes[k].data(), static_cast<int>(out_shapes[k].size()));
  }
  if (refs != nullptr) {
    // Comparison waits until each output has its data and dimensions in place.
    for (uint32_t id : record->output_tensor_ids) {
      global_memory_result_cmp_check(graph, *refs, static_cast<int>(id));
      count_compared_tensor(graph, *refs, static_cast<int>(id));
    }
  }
}

}  // namespace qycompiler
