#include "ir_gen/qycompiler_net_ir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "fw_fullnet_tensor_info.h"
#include "fw_layer_types.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_export.h"
#include "layers/dynamic_layer.h"
#include "graph/qycompiler_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_layer_type.h"
#include "memory_manager_internal.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "check/check_values.h"
#include "check/deviation.h"
#include "check/result_check_mutation.h"
#include "qyfunc/result_check_tally.h"
#include "subnets/qycompiler_subnet.h"
#include "graph/qycompiler_tensor_factory.h"

namespace qycompiler {

namespace {

// The width the stream's length words have.
typedef uint32_t u32;

// Firmware kind of a version-1 global record, by compiler layer type.
const std::pair<int, int> kGlobalRecordKinds[] = {
    {QYNET_CONV, 0},
    {QYNET_POOL, 1},
    {QYNET_LRN, 2},
    {QYNET_FC, 3},
    {QYNET_RELU, 6},
    {QYNET_CONCAT, 7},
    {QYNET_BATCHNORM, 8},
    {QYNET_SCALE, 9},
    {QYNET_ELTWISE, 10},
    {QYNET_PRELU, 11},
    {QYNET_LSTM, 12},
    {QYNET_PERMUTE, 13},
    {QYNET_NORMALIZE, 14},
    {QYNET_REORG, 15},
    {QYNET_PRIORBOX, 16},
    {QYNET_RESHAPE, 18},
    {QYNET_SOFTMAX, 19},
    {QYNET_INTERP, 20},
    {QYNET_RPN, 21},
    {QYNET_DECONV, 22},
    {QYNET_CROP, 23},
    {QYNET_MULSHIFT, 24},
    {QYNET_POOLTF, 25},
    {QYNET_PAD, 26},
    {QYNET_ARG, 27},
    {QYNET_TILE, 28},
    {QYNET_SELECT, 29},
    {QYNET_REDUCE, 30},
    {QYNET_BROADCAST_BINARY, 31},
    {QYNET_CONST_BINARY, 32},
    {QYNET_ELTWISE_BINARY, 33},
    {QYNET_BIASADD, 34},
    {QYNET_ACTIVE, 35},
    {QYNET_SPLIT_TF, 37},
    {QYNET_SHAPE_REF, 38},
    {QYNET_SHAPE_CONST, 39},
    {QYNET_SHAPE_OP, 40},
    {QYNET_SHAPE_SLICE, 41},
    {QYNET_SHAPE_PACK, 42},
    {QYNET_SHAPE_ASSIGN, 43},
    {QYNET_SHAPE_REORDER, 44},
    {QYNET_EXPAND_DIM, 45},
    {QYNET_SQUEEZE_DIM, 46},
    {QYNET_REF_PAD, 47},
    {QYNET_REF_CROP, 48},
    {QYNET_TRANSPOSE, 49},
    {QYNET_REDUCE_FULL, 50},
    {QYNET_STRIDESLICE, 51},
    {QYNET_SPACE2BATCH, 52},
    {QYNET_BATCH2SPACE, 53},
    {QYNET_OUTPUT, 54},
    {QYNET_EXPAND, 55},
    {QYNET_EMBEDDING, 56},
    {QYNET_TOPK, 57},
    {QYNET_CUMSUM, 58},
    {QYNET_SHAPE_ADDN, 59},
    {QYNET_ROIPOOLING, 60},
    {QYNET_CONSTANT_FILL, 61},
    {QYNET_SIMPLE_CROP, 62},
    {QYNET_SLICELIKE, 63},
    {QYNET_ADAPTIVEPOOLING, 64},
    {QYNET_BATCH_MATMUL, 65},
    {QYNET_UPSAMPLE, 66},
    {QYNET_SHAPE_RANGE, 67},
    {QYNET_SHAPE_TILE, 68},
    {QYNET_SHAPE_REVERSE, 69},
    {QYNET_SHAPE_EXPAND_NDIMS, 70},
    {QYNET_SHAPE_CAST, 71},
    {QYNET_SHAPE_RESHAPE, 72},
    {QYNET_SHAPE_REDUCE, 73},
    {QYNET_DTYPE_CONVERT, 74},
    {QYNET_YOLO, 75},
    {QYNET_SSD_DETECT_OUT, 76},
    {QYNET_HOST2DEVICE, 77},
    {QYNET_DEVICE2HOST, 78},
    {QYNET_TENSOR_ARRAY, 79},
    {QYNET_TA_WRITE, 80},
    {QYNET_TA_READ, 81},
    {QYNET_TA_SIZE, 82},
    {QYNET_TA_SCATTER, 83},
    {QYNET_TA_GATHER, 84},
    {QYNET_TA_SPLIT, 85},
    {QYNET_TA_CONCAT, 86},
    {QYNET_PSROIPOOLING, 87},
    {QYNET_SHAPE_UNARY, 88},
    {QYNET_SHAPE_SPLIT, 89},
    {QYNET_SHAPE_SQUEEZE, 90},
    {QYNET_RANK, 91},
    {QYNET_WHERE, 92},
    {QYNET_YOLOV3_DETECT_OUT, 93},
    {QYNET_MASKED_SELECT, 94},
    {QYNET_SORT_PER_DIM, 95},
    {QYNET_INDEX_SELECT, 96},
    {QYNET_NMS, 97},
    {QYNET_SLICE, 98},
    {QYNET_SHAPE_SIZESLICE, 99},
    {QYNET_COEFF2NEURON, 100},
    {QYNET_SHAPE_SELECT, 101},
    {QYNET_DEPTH2SPACE, 102},
    {QYNET_WHERE_SQUEEZE_GATHER, 103},
    {QYNET_REVERSE, 104},
    {QYNET_BROADCAST_LIKE, 105},
    {QYNET_LUT, 106},
    {QYNET_MATRIX_BAND_PART, 107},
    {QYNET_ARITH_SHIFT, 108},
    {QYNET_CONV3D, 109},
    {QYNET_CONV3D_ADD, 109},
    {QYNET_POOL3D, 110},
    {QYNET_STRIDECALC, 111},
    {QYNET_INTERLEAVE, 112},
    {QYNET_BITWISE, 113},
    {QYNET_BINARY_SHIFT, 114},
    {QYNET_GRU, 115},
    {QYNET_PYTORCH_LSTM, 116},
    {QYNET_MULTI_MASKED_SELECT, 117},
    {QYNET_TPU, 118},
    {QYNET_SEQUENCE_GEN, 119},
    {QYNET_UPSAMPLEMASK, 120},
    {QYNET_GROUP_NORM, 122},
};

// Layer types with a version-1 local record.
const int kLocalRecordTypes[] = {
    QYNET_CONV,
    QYNET_POOL,
    QYNET_LRN,
    QYNET_RELU,
    QYNET_PRELU,
    QYNET_ELTWISE,
    QYNET_SCALE,
    QYNET_BATCHNORM,
    QYNET_DECONV,
    QYNET_MULSHIFT,
    QYNET_CONCAT,
    QYNET_POOLTF,
    QYNET_BROADCAST_BINARY,
    QYNET_ELTWISE_BINARY,
    QYNET_CONST_BINARY,
    QYNET_BIASADD,
    QYNET_ACTIVE,
    QYNET_CROP,
    QYNET_SELECT,
    QYNET_NORMALIZE,
    QYNET_UPSAMPLE,
    QYNET_STRIDESLICE,
    QYNET_ARITH_SHIFT,
    QYNET_REORG,
    QYNET_DTYPE_CONVERT,
    QYNET_TILE,
    QYNET_PAD,
    QYNET_REDUCE_FULL,
    QYNET_LUT,
    QYNET_STRIDECALC,
    QYNET_INTERLEAVE,
    QYNET_BITWISE,
    QYNET_BINARY_SHIFT,
    QYNET_ARG,
    QYNET_TPU,
    QYNET_CONV3D,
    QYNET_POOL3D,
    QYNET_GROUP_NORM,
};

int global_record_kind(int layer_type) {
  for (const auto& kv : kGlobalRecordKinds) {
    if (kv.first == layer_type) return kv.second;
  }
  return -1;
}

// The parameter blocks of version-1 records are not part of the library yet.
[[noreturn]] void v1_block_not_built(const char* kind, int fw_type) {
  QY_FATAL_NO_TRACE("the version-1 %s layer record of firmware type %d is not built yet", kind,
                    fw_type);
}

std::string ir_layer_label(NetGraph* graph, int layer_id) {
  const auto& names = graph->get_layer_names();
  auto it = names.find(layer_id);
  if (it != names.end() && !it->second.empty()) return it->second;
  return "layer_id=" + std::to_string(layer_id);
}

// The display name of a layer's kind on the graph's chip.
std::string ir_layer_kind(NetGraph* graph, int layer_id) {
  return get_layer_type_display_name(graph->get_layer_type(layer_id),
                                     graph->chip().get_qytpu_arch());
}

// A 16-bit id field and an 8-bit count field of the stream: a larger value
// would be read back as another tensor or count.
uint32_t ir_id16(int tensor_id, int group_idx) {
  if (tensor_id < 0 || tensor_id > 0xFFFF) {
    QY_FATAL_NO_TRACE("group %d: tensor id %d does not fit the 16-bit id field of the dynamic IR",
                      group_idx, tensor_id);
  }
  return static_cast<uint32_t>(tensor_id);
}

uint8_t ir_count8(size_t count, const char* what, int group_idx) {
  if (count > 255) {
    QY_FATAL_NO_TRACE("group %d: %zu %s do not fit the 8-bit count field of the dynamic IR",
                      group_idx, count, what);
  }
  return static_cast<uint8_t>(count);
}

uint32_t put_word(uint8_t*& pos, uint32_t v) {
  std::memcpy(pos, &v, 4);
  pos += 4;
  return v;
}

// Type word, the QY7104's data-size and store-mode words, N, then the type's
// writer, which must write the byte count its builder gave.
uint8_t* write_v1_record(const TPUInfo& chip, uint8_t* pos, ir_layer_info* info, int n,
                         glb_layer_irbuf_write_fn write, const char* kind) {
  put_word(pos, info->fw_layer_type);
  if (chip.has_store_modes()) {
    put_word(pos, info->data_size);
    put_word(pos, info->input_store_mode);
    put_word(pos, info->output_store_mode);
  }
  put_word(pos, static_cast<uint32_t>(n));
  uint8_t* const start = pos;
  pos = static_cast<uint8_t*>(write(pos, info));
  // A writer that disagrees with its builder would shift the rest of the stream.
  if (static_cast<uint32_t>(pos - start) != info->param_len) {
    QY_FATAL_NO_TRACE(
        "write ir buff size is not same with fw_ir_length, fw %s layer type is %u: the record of "
        "layer_id=%d holds %ld bytes where its builder counted %u (%zu tensor entries); this form "
        "of the layer has no dynamic-run record: compile the net statically",
        kind, info->fw_layer_type, info->layer_id, static_cast<long>(pos - start), info->param_len,
        info->tensors.size());
  }
  return pos;
}

}  // namespace

uint64_t get_mem_size(const int* shape, int dims, int dtype, int store_mode) {
  int elem = 0;
  switch (dtype) {
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      elem = 4;
      break;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      elem = 2;
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      elem = 1;
      break;
    default:
      return 0;
  }
  uint64_t size = static_cast<uint64_t>(elem);
  for (int i = 0; i < dims; ++i) {
    uint64_t d = static_cast<uint64_t>(std::max(shape[i], 0));
    if (i == 0 && store_mode != 0) {
      const uint64_t unit = static_cast<uint64_t>(4 / elem);
      d = (d + unit - 1) / unit * unit;
    }
    size *= d;
  }
  return size;
}

namespace {

// A net tensor of the run: one that is empty at the compile's sizes (a range
// that starts at its limit) still gets a block, of which the run writes none.
uint64_t run_block_bytes(const int* shape, int dims, int dtype, int store_mode) {
  return std::max<uint64_t>(get_mem_size(shape, dims, dtype, store_mode), 1);
}

}  // namespace

void qycompiler_net_ir::clear_all() {
  fw_ir_length = 0;
  group_num = 0;
  input_ids.clear();
  output_ids.clear();
  group_headers.clear();
  group_inputs.clear();
  group_outputs.clear();
  layer_nums.clear();
  layer_infos.clear();
  gdma_nums.clear();
  gdma_infos.clear();
  crop_words.clear();
}

void qycompiler_net_ir::set_io_ids(const std::vector<uint32_t>& inputs,
                                   const std::vector<uint32_t>& outputs) {
  input_ids = inputs;
  output_ids = outputs;
}

namespace {

// A full reduction of int32 data becomes the host-only shape reduction; on
// data of the run it has no place in the chip's program, and the chip's
// reduction kernels take float and 8-bit data only. One line naming it.
void refuse_host_reduction_of_run_data(NetGraph* graph, GraphNode* node) {
  if (!node->is(QYNET_SHAPE_REDUCE) || node->ins.empty() || node->ins[0] == nullptr) return;
  const GraphEdge* in = node->ins[0];
  // Named by the device tensor its host copy is made from.
  if (in->in != nullptr && in->in->is(QYNET_DEVICE2HOST) && !in->in->ins.empty() &&
      in->in->ins[0] != nullptr)
    in = in->in->ins[0];
  static const char* const names[] = {"mean", "sum", "max", "min", "prod", "all", "any", "L2"};
  const int m = node->param.layer_param_u.shape_reduce_param.reduce_method;
  QY_FATAL_NO_TRACE(
      "%s: Layer does not support dynamic inference %s: a %s reduction (method %d) of %s tensor "
      "%s has no %s kernel; the chip reduces FP32, FP16, BF16 and 8-bit data by mean, sum, max "
      "or min",
      layer_label(graph, node).c_str(), node->get_name().c_str(),
      m >= 0 && m < 8 ? names[m] : "unknown", m, get_data_type_string(in->get_data_type()).c_str(),
      in->get_name().c_str(), graph->chip().qytpu_name().c_str());
}

// The run writes a global layer's device output where its record says and
// allocates no block of its own: without one it would write at address 0.
void refuse_output_without_global_memory(NetGraph* graph, int layer_id) {
  if (graph->get_layer_type(layer_id) == QYNET_DEVICE2HOST) return;
  for (int id : graph->get_layer_output_tensors(layer_id)) {
    const std::shared_ptr<qycompiler_tensor> object = graph->get_qycompiler_tensor(id);
    if (object == nullptr || object->get_ir_tensor_type() != 1 || graph->is_output_tensor(id))
      continue;
    if (graph->get_tensor_global_mem(id)->address != 0) continue;
    QY_FATAL_NO_TRACE("%s: output tensor %s has no global memory for the dynamic run",
                      layer_label(graph, graph->get_layer_by_id(layer_id)).c_str(),
                      graph->get_tensor_name(id).c_str());
  }
}

// The run's batch product reads both operands as tensors of the run, and
// the run holds records of its inputs and of the tensors its layers wrote
// only: a constant operand (a weight given as `x @ w.t()`) has none.
void refuse_constant_operand_of_run_product(NetGraph* graph, int layer_id) {
  GraphNode* node = graph->get_layer_by_id(layer_id);
  if (node == nullptr || !node->is(QYNET_BATCH_MATMUL)) return;
  for (const GraphEdge* t : node->ins) {
    if (t == nullptr || t->in != nullptr || graph->is_input_tensor(t->get_id()) ||
        !(t->is_const() || t->has_host_data()))
      continue;
    QY_FATAL_NO_TRACE(
        "%s: Layer does not support dynamic inference %s: its operand %s is a constant, and a "
        "batch product in dynamic-run IR reads both operands from tensors the run computed or "
        "was given; not compiled",
        layer_label(graph, node).c_str(), node->get_name().c_str(), t->name.c_str());
  }
}

// Whether the host values of `t` are made, through any chain of host layers,
// from device data the run copies to the host (rather than from sizes).
bool values_read_from_run_data(const GraphEdge* t, std::set<const GraphNode*>* seen) {
  const GraphNode* p = t != nullptr ? t->in : nullptr;
  if (p == nullptr || !seen->insert(p).second) return false;
  if (p->is(QYNET_DEVICE2HOST)) return true;
  for (const GraphEdge* in : p->ins) {
    if (in != nullptr && in->is(QYNET_NEURON_SHAPE) && values_read_from_run_data(in, seen))
      return true;
  }
  return false;
}

// A range whose bounds or step are read from the run's data: the compile
// lays out the layers after it from a placeholder count (a slice of it was
// dropped as whole, a sum fed the wrong extent to the chip). One line.
void refuse_range_of_run_data(NetGraph* graph, int layer_id) {
  GraphNode* node = graph->get_layer_by_id(layer_id);
  if (node == nullptr || !node->is(QYNET_SHAPE_RANGE)) return;
  std::set<const GraphNode*> seen;
  for (const GraphEdge* in : node->ins) {
    if (!values_read_from_run_data(in, &seen)) continue;
    QY_FATAL_NO_TRACE(
        "%s: Layer does not support dynamic inference %s: its bound or step %s is read from the "
        "run's data, and the layers after a range are laid out for its count when compiling; a "
        "range of the run's sizes is compiled; not compiled",
        layer_label(graph, node).c_str(), node->get_name().c_str(), in->name.c_str());
  }
}

// A layer of a device kind placed between host tensors (a permute of a host
// cast's values): its dynamic class moves its data by global DMA, and host
// tensors have no block there, so the run read address 0 inside the
// firmware, naming no layer. One line naming the layer instead.
void refuse_device_kind_on_host_tensors(NetGraph* graph, int layer_id) {
  GraphNode* node = graph->get_layer_by_id(layer_id);
  if (node == nullptr || node->is(QYNET_HOST2DEVICE) || node->is(QYNET_DEVICE2HOST)) return;
  if (ir_layer_kind(graph, layer_id).rfind("QYNET_SHAPE_", 0) == 0) return;
  const std::vector<int> ins = graph->get_layer_input_tensors(layer_id);
  const std::vector<int> outs = graph->get_layer_output_tensors(layer_id);
  if (ins.empty() || outs.empty()) return;
  for (const std::vector<int>* side : {&ins, &outs}) {
    for (int id : *side) {
      const std::shared_ptr<qycompiler_tensor> t = graph->get_qycompiler_tensor(id);
      if (t == nullptr || t->get_ir_tensor_type() != 2) return;
    }
  }
  QY_FATAL_NO_TRACE(
      "%s: Layer does not support dynamic inference %s: a %s layer reads and writes host values "
      "(computed on the host in the run), which have no device memory; not compiled",
      layer_label(graph, node).c_str(), node->get_name().c_str(),
      ir_layer_kind(graph, layer_id).c_str());
}

// A dynamic layer whose firmware type the run has no control for, global
// (a group of one layer) or local (inside a larger group).
void refuse_missing_control(NetGraph* graph, const dynamic_layer* object, int layer_id,
                            bool local) {
  const int fw_type = object->get_fw_layer_type();
  if (local ? fw_qynet_has_local_control(fw_type) : fw_qynet_has_global_control(fw_type)) return;
  QY_FATAL_NO_TRACE("%s (%s, firmware type %d) has no dynamic-run control",
                    ir_layer_label(graph, layer_id).c_str(), ir_layer_kind(graph, layer_id).c_str(),
                    fw_type);
}

}  // namespace

void refuse_layers_without_dynamic_form(NetGraph* graph, const std::vector<LgInfo>& groups) {
  if (graph->chip().get_dynamic_version() != 2) return;
  for (const LgInfo& group : groups) {
    for (int id : group.ids) {
      const auto* object =
          dynamic_cast<const dynamic_layer*>(graph->get_qycompiler_layer(id).get());
      if (object != nullptr) {
        refuse_missing_control(graph, object, id, group.ids.size() > 1);
        refuse_constant_operand_of_run_product(graph, id);
        refuse_range_of_run_data(graph, id);
        refuse_device_kind_on_host_tensors(graph, id);
        continue;
      }
      GraphNode* node = graph->get_layer_by_id(id);
      if (node == nullptr) continue;
      refuse_host_reduction_of_run_data(graph, node);
      // Worded as the IR writer's stop, which it comes before.
      QY_FATAL_NO_TRACE(
          "Layer does not support dynamic inference %s (%s): its subnet runs as dynamic-run IR "
          "(a dynamic compile, or a shape or a host value of the subnet comes from the run's "
          "data) and this layer kind has no dynamic class on the %s; not compiled",
          node->get_name().c_str(), layer_label(graph, node).c_str(),
          graph->chip().qytpu_name().c_str());
    }
  }
}

dynamic_layer* qycompiler_net_ir::get_layer_instance(int layer_id) {
  std::shared_ptr<qycompiler_layer> object = graph_->get_qycompiler_layer(layer_id);
  dynamic_layer* dynamic_instance = dynamic_cast<dynamic_layer*>(object.get());
  if (dynamic_instance == nullptr) {
    GraphNode* node = graph_->get_layer_by_id(layer_id);
    if (node != nullptr) refuse_host_reduction_of_run_data(graph_, node);
    const std::string name = node != nullptr ? node->get_name() : std::to_string(layer_id);
    // The kind's name alone does not say which layer of the net it is.
    const std::string label =
        node != nullptr ? layer_label(graph_, node) : "layer_id=" + std::to_string(layer_id);
    QY_ASSERT(dynamic_instance, "Layer does not support dynamic inference %s (%s)", name.c_str(),
              label.c_str());
  }
  // The object is shared by the per-type table, which outlives the build.
  return dynamic_instance;
}

void qycompiler_net_ir::generate_compiler_ir(qycompiler_subnet* sub) {
  subnet = sub;
  LgPassIR* pass = sub->get_pass_ir();
  NetGraph* graph = pass->net_graph;
  graph_ = graph;
  input_tensors = sub->get_input_tensors();
  output_tensors = sub->get_output_tensors();
  groups = pass->layer_groups;
  time_steps = sub->get_time_steps();
  const std::vector<shape_secs> secs = pass->group_secs;

  input_ids.clear();
  output_ids.clear();
  for (GraphEdge* t : input_tensors) {
    input_ids.push_back(static_cast<uint32_t>(t->get_id()));
    fw_ir_length += 4;
  }
  for (GraphEdge* t : output_tensors) {
    output_ids.push_back(static_cast<uint32_t>(t->get_id()));
    fw_ir_length += 4;
  }
  group_num = static_cast<uint32_t>(groups.size());
  fw_ir_length += 4;

  std::map<int, int> layer_to_group;
  for (size_t k = 0; k < groups.size(); ++k) {
    for (int id : groups[k].ids) layer_to_group.insert({id, static_cast<int>(k)});
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    const shape_secs s = k < secs.size() ? secs[k] : shape_secs();
    NetTimeStep* ts = k < time_steps.size() ? time_steps[k] : nullptr;
    generate_crop_layer_shape_tensor_record(graph, groups[k].ids);
    generate_group_time_step_ir(graph, groups[k], ts, s.nsecs, s.hsecs, layer_to_group,
                                static_cast<int>(k));
  }
}

void qycompiler_net_ir::generate_crop_layer_shape_tensor_record(NetGraph* graph,
                                                                const std::vector<int>& layers) {
  std::vector<uint32_t> words;
  const int group_idx = static_cast<int>(crop_words.size());
  for (int layer : layers) {
    for (int t : graph->get_layer_output_tensors(layer)) {
      auto it = graph->crop_shape_info.find(t);
      if (it == graph->crop_shape_info.end()) continue;
      words.push_back(ir_id16(t, group_idx) << 16 |
                      (static_cast<uint32_t>(it->second.size()) & 0xFFFF));
    }
  }
  fw_ir_length += 4 + 4 * static_cast<uint32_t>(words.size());
  crop_words.push_back(words);
}

uint32_t qycompiler_net_ir::get_tensor_group_consumer_num(NetGraph* graph, int tensor_id,
                                                          const std::map<int, int>& layer_to_group,
                                                          int group_idx) {
  std::set<int> others;
  for (int layer : graph->get_tensor_dst_layers(tensor_id)) {
    auto it = layer_to_group.find(layer);
    if (it == layer_to_group.end()) {
      QYLOG(2) << "cannot find group idx of layer " << layer;
      continue;
    }
    if (it->second != group_idx) others.insert(it->second);
  }
  return static_cast<uint32_t>(others.size());
}

void qycompiler_net_ir::generate_group_time_step_ir(NetGraph* graph, const LgInfo& group,
                                                    NetTimeStep* ts, int nsecs, int hsecs,
                                                    const std::map<int, int>& layer_to_group,
                                                    int group_idx) {
  QY_ASSERT(!group.ids.empty(), "layer group %d is empty", group_idx);
  // Every tensor the group touches, its inner ones too: some records and the
  // checked run's reference tables name tensors by 16-bit ids.
  for (int id : group.ids) {
    for (int t : graph->get_layer_input_tensors(id)) ir_id16(t, group_idx);
    for (int t : graph->get_layer_output_tensors(id)) ir_id16(t, group_idx);
  }
  const int version = graph->chip().get_dynamic_version();
  const std::vector<int> last_outs = graph->get_layer_output_tensors(group.ids.back());
  const int batch = last_outs.empty() ? 1 : graph->get_tensor_nums(last_outs[0]);
  std::vector<int> ins, outs;
  graph->find_group_in_neuron_tensor(group.ids, ins);
  graph->find_group_out_tensor(group.ids, outs);

  fw_timestep_base_info header;
  std::memset(&header, 0, sizeof(header));
  header.short_nslice = 255;
  header.input_num = ir_count8(ins.size(), "group inputs", group_idx);
  header.output_num = ir_count8(outs.size(), "group outputs", group_idx);
  const uint8_t type_bits =
      static_cast<uint8_t>(static_cast<int>(group.type) << FW_GROUP_TYPE_SHIFT);

  std::vector<uint32_t> out_words;
  for (int t : outs) {
    out_words.push_back(ir_id16(t, group_idx) << 16 |
                        get_tensor_group_consumer_num(graph, t, layer_to_group, group_idx));
  }

  if (group.ids.size() == 1) {
    const int layer = group.ids[0];
    header.timestep_num = 1;
    header.group_flags = type_bits | FW_GROUP_WRITTEN_MARK | FW_GROUP_LONG_FORM;
    header.swpipl_stage_num = 1;
    header.max_nslice = static_cast<uint32_t>(batch);
    fw_ir_length += 16;
    std::vector<fw_input_tensor_info> in_records;
    for (int t : ins) {
      fw_input_tensor_info r{};
      r.tensor_id = static_cast<uint16_t>(ir_id16(t, group_idx));
      in_records.push_back(r);
      fw_ir_length += 4;
    }
    fw_ir_length += 4 * static_cast<uint32_t>(out_words.size());
    group_headers.push_back(header);
    group_inputs.push_back(in_records);
    group_outputs.push_back(out_words);
    layer_nums.push_back({1});
    gdma_nums.push_back({0});
    gdma_infos.push_back({{}});
    layer_infos.push_back({{}});
    if (version == 1) {
      global_layer_ir_generate(graph, layer);
    } else {
      global_layer_ir_generate_v2(graph, ts, layer);
    }
    return;
  }

  QY_ASSERT(ts != nullptr, "layer group %d has no time-step table", group_idx);
  // The input of greatest height (then width) leads; the earliest on ties.
  if (!ins.empty()) {
    size_t lead = 0;
    for (size_t i = 1; i < ins.size(); ++i) {
      const int h = graph->get_tensor_height(ins[i], group.type);
      const int w = graph->get_tensor_width(ins[i], group.type);
      const int lh = graph->get_tensor_height(ins[lead], group.type);
      const int lw = graph->get_tensor_width(ins[lead], group.type);
      if (h > lh || (h == lh && w > lw)) lead = i;
    }
    std::rotate(ins.begin(), ins.begin() + static_cast<long>(lead),
                ins.begin() + static_cast<long>(lead) + 1);
  }
  const int steps = ts->get_timestep_num();
  const std::map<int, int> consumers = get_neuron_timestep_consumer(graph, ts);
  const int nslice = get_group_nslice(graph->get_basic_graph(), group.ids, nsecs, batch);
  header.timestep_num = static_cast<uint16_t>(steps);
  header.group_flags =
      type_bits | FW_GROUP_WRITTEN_MARK | FW_GROUP_LONG_FORM | (hsecs > 1 ? FW_GROUP_H_SPLIT : 0u);
  header.swpipl_stage_num = static_cast<uint8_t>(ts->get_swpipl_stage_num());
  header.max_nslice = static_cast<uint32_t>(nslice);
  fw_ir_length += 16;

  std::vector<fw_input_tensor_info> in_records;
  std::map<int, dynamic_tensor_info> infos;
  if (hsecs > 1) infos = get_fw_input_tensor_info(graph, group, hsecs, outs);
  for (int t : ins) {
    fw_input_tensor_info r{};
    r.tensor_id = static_cast<uint16_t>(ir_id16(t, group_idx));
    if (hsecs > 1) {
      const dynamic_tensor_info e = infos.count(t) ? infos[t] : dynamic_tensor_info();
      r.max_hslice = static_cast<uint16_t>(e.h_slice);
      r.global_kh = static_cast<uint16_t>(e.kh);
      r.global_stride_h = static_cast<uint16_t>(e.stride_h);
      r.global_down_pad_h = static_cast<uint16_t>(e.down_pad_h);
      r.global_up_pad_h = static_cast<uint16_t>(e.up_pad_h);
      r.global_pool_kh = static_cast<uint32_t>(
          get_group_global_pooling_kh(graph, group.ids, t, e.kh, e.up_pad_h, e.down_pad_h));
      fw_ir_length += 16;
    } else {
      fw_ir_length += 4;
    }
    in_records.push_back(r);
  }
  fw_ir_length += 4 * static_cast<uint32_t>(out_words.size());
  group_headers.push_back(header);
  group_inputs.push_back(in_records);
  group_outputs.push_back(out_words);

  std::vector<uint8_t> step_layer_nums, step_gdma_nums;
  std::vector<std::vector<ir_layer_info>> step_layers;
  std::vector<std::vector<ir_tensor_gdma_info>> step_gdmas;
  for (int i = 0; i < steps; ++i) {
    const std::vector<int>& layers = ts->get_layers(i);
    step_layer_nums.push_back(ir_count8(layers.size(), "layers of one time step", group_idx));
    fw_ir_length += 4;
    std::vector<ir_layer_info> records;
    for (int layer : layers) {
      if (version == 1) {
        local_layer_ir_generate(graph, ts, layer, i, records, group.type, consumers);
      } else {
        local_layer_ir_generate_v2(graph, ts, layer, i);
      }
    }
    step_layers.push_back(records);
    const auto& moves = ts->get_tensors(i);
    step_gdma_nums.push_back(ir_count8(moves.size(), "tensor moves of one time step", group_idx));
    fw_ir_length += 4;
    std::vector<ir_tensor_gdma_info> gdmas;
    for (const auto& move : moves) {
      gdma_tensor_ir_generate(graph, ts, move, gdmas, infos, i, group.type, consumers);
    }
    step_gdmas.push_back(gdmas);
  }
  layer_nums.push_back(step_layer_nums);
  layer_infos.push_back(step_layers);
  gdma_nums.push_back(step_gdma_nums);
  gdma_infos.push_back(step_gdmas);
}

std::map<int, int> qycompiler_net_ir::get_neuron_timestep_consumer(NetGraph* graph,
                                                                   NetTimeStep* ts) {
  std::map<int, int> counts;
  auto produced = [&](int t) {
    counts.insert({t, 0});
    if (ts->get_st_by_localconcatway_flag(t)) {
      int owner = t, c_offset = 0;
      ts->get_out_tensor_stwithconcat_info(t, owner, c_offset, 1, graph);
      counts.insert({owner, 0});
    }
  };
  auto neuron_or_coeff_neuron = [&](int t) {
    const TENSOR_TYPE_T type = graph->get_tensor_type(t);
    return is_NEURON(type) || type == QYNET_COEFF_NEURON;
  };
  for (int s = 0; s < ts->get_swpipl_stage_num(); ++s) {
    for (int i = 0; i < ts->get_timestep_num(); ++i) {
      for (int layer : ts->get_layers(i)) {
        if (ts->get_layer_swpipl_stage(layer) != s) continue;
        for (int o : graph->get_layer_output_tensors(layer)) produced(o);
        for (int in : graph->get_layer_input_tensors(layer)) {
          if (neuron_or_coeff_neuron(in)) ++counts[in];
        }
      }
      for (const auto& move : ts->get_tensors(i)) {
        if (ts->get_tensor_swpipl_stage(move) != s) continue;
        switch (move.second) {
          case TIMESTEP_LOAD:
            if (neuron_or_coeff_neuron(move.first)) produced(move.first);
            break;
          case TIMESTEP_STORE:
            ++counts[move.first];
            break;
          case TIMESTEP_MOVE:
            break;
          case TIMESTEP_LD_G2L2:
            if (is_NEURON(graph->get_tensor_type(move.first))) produced(move.first);
            break;
          default:
            QY_FATAL_NO_TRACE("wrong tensor gdma operation, tensor_id=%d, operation=%d", move.first,
                              static_cast<int>(move.second));
        }
      }
    }
  }
  return counts;
}

std::map<int, dynamic_tensor_info> qycompiler_net_ir::get_fw_input_tensor_info(
    NetGraph* graph, const LgInfo& group, int hsecs, const std::vector<int>& outputs) {
  std::map<int, dynamic_tensor_info> infos;
  for (int layer : group.ids) {
    for (GraphEdge* in : graph->get_layer_input_edges(layer)) {
      if (is_NEURON(in->get_type())) infos.insert({in->get_id(), dynamic_tensor_info()});
    }
    for (int o : graph->get_layer_output_tensors(layer)) infos[o] = dynamic_tensor_info();
  }
  std::multiset<int> visited;
  std::set<int> seeded;
  std::vector<GraphEdge*> queue;
  for (int t : outputs) {
    const int h = graph->get_tensor_height(t, group.type);
    infos[t].h_slice = (h + hsecs - 1) / hsecs;
    seeded.insert(t);
    GraphEdge* edge = graph->get_tensor_by_id(t);
    if (strip_back_judge(edge, group.ids, visited, seeded)) queue.push_back(edge);
    while (!queue.empty()) {
      GraphEdge* front = queue.front();
      queue.erase(queue.begin());
      layer_data_back_dynamic_info(graph, group, front, infos, visited, seeded, queue);
    }
  }
  return infos;
}

void qycompiler_net_ir::layer_data_back_dynamic_info(NetGraph* graph, const LgInfo& group,
                                                     GraphEdge* tensor,
                                                     std::map<int, dynamic_tensor_info>& infos,
                                                     std::multiset<int>& visited,
                                                     const std::set<int>& seeded,
                                                     std::vector<GraphEdge*>& queue) {
  const int t = tensor->get_id();
  const int layer = graph->get_tensor_source_layer(t);
  if (layer < 0 || std::find(group.ids.begin(), group.ids.end(), layer) == group.ids.end()) return;
  visited.insert(layer);
  auto out_it = infos.find(t);
  if (out_it == infos.end()) {
    QY_FATAL_NO_TRACE("cannot find out tensor %d when get dynamic tensor info", t);
  }
  const dynamic_tensor_info out = out_it->second;
  std::shared_ptr<qycompiler_layer> object = graph->get_qycompiler_layer(layer);
  const bool stridecalc = graph->get_layer_type(layer) == QYNET_STRIDECALC;
  for (GraphEdge* in : graph->get_layer_input_edges(layer)) {
    if (!is_NEURON(in->get_type())) continue;
    dynamic_tensor_info next;
    next.h_slice = object->backward_hslice(layer, out.h_slice, 0);
    next.kh = object->backward_kh(layer, out.kh);
    next.stride_h = object->backward_stride_h(layer, out.stride_h);
    next.up_pad_h = object->backward_up_pad_h(layer, out.up_pad_h);
    next.down_pad_h = object->backward_down_pad_h(layer, out.down_pad_h);
    dynamic_tensor_info& cur = infos[in->get_id()];
    bool take = false;
    if (cur.h_slice == 0) {
      take = true;
    } else if (cur.h_slice != next.h_slice) {
      int diff_flag = 0;
      if (tensor_allow_slice_diff(group.ids, in, diff_flag) || stridecalc) {
        take = next.h_slice > cur.h_slice;
      } else {
        QY_FATAL_NO_TRACE("dynamic tensor information is conflicted");
      }
    }
    if (take) cur = next;
    if (strip_back_judge(in, group.ids, visited, seeded)) queue.push_back(in);
  }
}

void qycompiler_net_ir::global_layer_ir_generate(NetGraph* graph, int layer_id) {
  ir_layer_info info;
  info.layer_id = layer_id;
  fw_ir_length += 4;
  if (graph->chip().has_store_modes()) fw_ir_length += 3 * 4;
  fw_ir_length += 4;
  const int fw_type = global_record_kind(graph->get_layer_type(layer_id));
  if (fw_type < 0) {
    QY_FATAL_NO_TRACE("wrong layer type %s", ir_layer_kind(graph, layer_id).c_str());
  }
  info.fw_layer_type = static_cast<uint32_t>(fw_type);
  const glb_layer_ir_entry* entry = find_glb_layer_ir_entry(fw_type);
  if (entry == nullptr) v1_block_not_built("global", fw_type);
  refuse_output_without_global_memory(graph, layer_id);
  uint32_t bytes = static_cast<uint32_t>(entry->irgen(graph, layer_id, info));
  info.tensors.clear();
  const std::vector<int> ins = graph->get_layer_input_tensors(layer_id);
  const std::vector<int> outs = graph->get_layer_output_tensors(layer_id);
  for (size_t i = 0; i < ins.size(); ++i) {
    bytes += push_back_layer_global_tensor(graph, layer_id, ins[i], static_cast<int>(i), true, info);
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    bytes +=
        push_back_layer_global_tensor(graph, layer_id, outs[i], static_cast<int>(i), false, info);
  }
  // Types that write only their first entries count only those.
  const size_t written = glb_written_entries(fw_type, info.tensors.size());
  for (size_t k = written; k < info.tensors.size(); ++k) {
    bytes -= static_cast<uint32_t>(glb_tensor_entry_bytes(info.tensors[k]));
  }
  // What the writer must produce after the length word; checked when written.
  info.param_len = bytes;
  fw_ir_length += bytes;
  layer_infos.back()[0].push_back(info);
}

uint32_t qycompiler_net_ir::push_back_layer_global_tensor(NetGraph* graph, int layer_id,
                                                          int tensor_id, int index, bool is_input,
                                                          ir_layer_info& info) {
  // A kind without a tensor class is neither neuron, shape, array nor flow.
  const std::shared_ptr<qycompiler_tensor> object = graph->get_qycompiler_tensor(tensor_id);
  const int ir_type = object != nullptr ? object->get_ir_tensor_type() : 0;
  if (ir_type == 4) return 0;
  ir_tensor_info e;
  e.ir_tensor_type = static_cast<uint8_t>(ir_type);
  e.tensor_id = tensor_id;
  if (is_input) {
    e.is_io = graph->get_tensor_source_layer(tensor_id) < 0 && ir_type == 1;
  } else {
    e.is_io = graph->is_output_tensor(tensor_id);
  }
  if (e.is_io == 0 && ir_type != 2) {
    const qycompiler_mem_info* mem = graph->get_tensor_global_mem(tensor_id);
    e.global_offset = mem != nullptr ? mem->address : 0;
  }
  uint32_t bytes = static_cast<uint32_t>(glb_tensor_entry_bytes(e));
  const layer_param& p = graph->get_layer_param(layer_id);
  if (is_input && graph->get_layer_type(layer_id) == QYNET_ELTWISE &&
      p.layer_param_u.eltwise_param.op_code == 1 && index < 8) {
    e.coeff = p.layer_param_u.eltwise_param.bottom_coeff[index];
    bytes += 4;
  }
  info.tensors.push_back(e);
  return bytes;
}

uint8_t* qycompiler_net_ir::write_global_layer_info_buffer(uint8_t* pos, ir_layer_info* info) {
  const glb_layer_ir_entry* entry = find_glb_layer_ir_entry(static_cast<int>(info->fw_layer_type));
  if (entry == nullptr) {
    QY_FATAL_NO_TRACE("not supported fw glb layer type %u when writing global layer buffer",
                      info->fw_layer_type);
  }
  return write_v1_record(chip_of(graph_), pos, info, entry->param_len, entry->irbuf_write,
                         "glb");
}

void qycompiler_net_ir::local_layer_ir_generate(NetGraph* graph, NetTimeStep* ts, int layer_id,
                                                int step, std::vector<ir_layer_info>& records,
                                                group_type_t group_type,
                                                const std::map<int, int>& consumers) {
  ir_layer_info info;
  info.layer_id = layer_id;
  info.has_header = ts->get_swpipl_stage_num() > 1;
  if (info.has_header) fw_ir_length += 4;
  const uint32_t s1 = fw_ir_length;
  fw_ir_length += 4;
  if (graph->chip().has_store_modes()) fw_ir_length += 3 * 4;
  fw_ir_length += 4;
  const uint32_t s2 = fw_ir_length;
  const layer_type type = graph->get_layer_type(layer_id);
  const int* end = kLocalRecordTypes + sizeof(kLocalRecordTypes) / sizeof(kLocalRecordTypes[0]);
  if (std::find(kLocalRecordTypes, end, static_cast<int>(type)) == end) {
    QY_FATAL_NO_TRACE("not supported loc layer type %d, in local_layer_ir_generate",
                      static_cast<int>(type));
  }
  // A ReLU goes through the PReLU block and carries its kind.
  const int fw_type = type == QYNET_RELU ? 11 : global_record_kind(type);
  const loc_layer_ir_entry* entry = find_loc_layer_ir_entry(fw_type);
  if (entry == nullptr) v1_block_not_built("local", fw_type);
  fw_ir_length += static_cast<uint32_t>(
      entry->irgen(graph, ts, layer_id, step, info, static_cast<int>(group_type)));
  // Readers inside the group of each output, and of the concat it is stored into.
  auto set_count = [&info, &consumers](int t) {
    auto it = consumers.find(t);
    const uint32_t n = it != consumers.end() ? static_cast<uint32_t>(it->second) : 1u;
    for (ir_tensor_info& e : info.tensors) {
      if (e.tensor_id == t) e.consumer_num = n;
    }
  };
  for (int o : graph->get_layer_output_tensors(layer_id)) {
    set_count(o);
    if (ts->get_st_by_localconcatway_flag(o)) {
      int owner = o, c_offset = 0;
      ts->get_out_tensor_stwithconcat_info(o, owner, c_offset, 1, graph);
      set_count(owner);
    }
  }
  info.param_len = fw_ir_length - s2;
  const uint32_t stage = static_cast<uint32_t>(ts->get_layer_swpipl_stage(layer_id));
  info.header = ((fw_ir_length - s1) & 0xFFFF) | stage << FW_RECORD_STAGE_SHIFT;
  records.push_back(info);
}

uint8_t* qycompiler_net_ir::write_local_layer_info_buffer(uint8_t* pos, ir_layer_info* info) {
  const loc_layer_ir_entry* entry = find_loc_layer_ir_entry(static_cast<int>(info->fw_layer_type));
  if (entry == nullptr) {
    QY_FATAL_NO_TRACE("not supported fw local layer type %u, in write_local_layer_info_buffer",
                      info->fw_layer_type);
  }
  if (info->has_header) put_word(pos, info->header);
  return write_v1_record(chip_of(graph_), pos, info, entry->param_len, entry->irbuf_write,
                         "local");
}

void qycompiler_net_ir::global_layer_ir_generate_v2(NetGraph* graph, NetTimeStep* ts,
                                                    int layer_id) {
  dynamic_layer* object = get_layer_instance(layer_id);
  refuse_missing_control(graph, object, layer_id, false);
  refuse_output_without_global_memory(graph, layer_id);
  fw_ir_length += 4 + static_cast<uint32_t>(object->get_global_ir_length(layer_id, ts));
}

void qycompiler_net_ir::local_layer_ir_generate_v2(NetGraph* graph, NetTimeStep* ts, int layer_id,
                                                   int step) {
  dynamic_layer* object = get_layer_instance(layer_id);
  refuse_missing_control(graph, object, layer_id, true);
  if (ts->get_swpipl_stage_num() > 1) fw_ir_length += 4;
  fw_ir_length += 4 + static_cast<uint32_t>(object->get_local_ir_length(layer_id, ts, step));
}

void qycompiler_net_ir::gdma_tensor_ir_generate(
    NetGraph* graph, NetTimeStep* ts, const std::pair<int, ld_st_type>& move,
    std::vector<ir_tensor_gdma_info>& records,
    const std::map<int, dynamic_tensor_info>& input_infos, int step, group_type_t group_type,
    const std::map<int, int>& consumers) {
  ir_tensor_gdma_info info;
  info.has_header = ts->get_swpipl_stage_num() > 1;
  if (info.has_header) fw_ir_length += 4;
  uint32_t count = 4;  // type word
  if (graph->chip().get_dynamic_version() == 2) count += 4;
  count += 4;  // payload length word
  const int t = move.first;
  int bytes = 0;
  switch (move.second) {
    case TIMESTEP_LOAD: {
      const TENSOR_TYPE_T type = graph->get_tensor_type(t);
      if (type == QYNET_COEFF) {
        bytes = static_ld_coeff_irgen_ctrl(graph, ts, t, step, info);
      } else if (is_NEURON(type) || type == QYNET_COEFF_ALIGN) {
        bytes = static_ld_neuron_irgen_ctrl(graph, ts, t, step, info, input_ids, consumers);
      } else if (type == QYNET_COEFF_NEURON) {
        bytes = static_ld_coeff_neuron_irgen_ctrl(graph, ts, t, step, info, input_infos, group_type,
                                                  consumers);
      } else if (type == QYNET_COEFF_WINOGRAD) {
        bytes = static_ld_coeff_winograd_irgen_ctrl(graph, ts, t, step, info);
      } else {
        QY_FATAL_NO_TRACE("not supported tensor type %d", static_cast<int>(type));
      }
      break;
    }
    case TIMESTEP_STORE:
      bytes = static_st_neuron_irgen_ctrl(graph, ts, t, step, info, output_ids, group_type);
      break;
    case TIMESTEP_MOVE:
      bytes = static_mv_neuron_irgen_ctrl(graph, ts, t, info, output_ids);
      break;
    case TIMESTEP_LD_G2L2:
      bytes = static_ld_g2l2_irgen_ctrl(graph, ts, t, step, info, input_ids);
      break;
    default:
      QY_FATAL_NO_TRACE("not support gdma type %d", static_cast<int>(move.second));
  }
  count += static_cast<uint32_t>(bytes);
  fw_ir_length += count;
  info.header = (count & FW_RECORD_LENGTH_MASK) |
                static_cast<uint32_t>(ts->get_tensor_swpipl_stage(move)) << FW_RECORD_STAGE_SHIFT;
  records.push_back(info);
}

// ---- serialisation

uint8_t* qycompiler_net_ir::write_tensor_gdma_info_buffer(uint8_t* pos,
                                                          const ir_tensor_gdma_info& info) {
  if (info.fw_gdma_type > 13) {
    QY_FATAL_NO_TRACE("not supported fw gdma type %u", info.fw_gdma_type);
  }
  if (info.has_header) put_word(pos, info.header);
  uint8_t* start = pos;
  put_word(pos, info.fw_gdma_type);
  if (chip_of(graph_).get_dynamic_version() == 2) put_word(pos, DYNAMIC_IR_MARKER);
  const uint32_t bytes = fw_gdma_payload_bytes(info.fw_gdma_type);
  put_word(pos, bytes);
  std::memcpy(pos, info.payload, bytes);
  pos += bytes;
  if (info.fw_gdma_type == FW_GDMA_LD_COEFF_NERUON) {
    uint32_t full_shape_n = 0;
    std::memcpy(&full_shape_n, info.payload + 32, 4);
    if (full_shape_n != 0) {
      put_word(pos, FW_SHAPE_BLOCK_BYTES);
      std::memcpy(pos, info.shape_block, FW_SHAPE_BLOCK_BYTES);
      pos += FW_SHAPE_BLOCK_BYTES;
    }
  }
  if (static_cast<uint32_t>(pos - start) != (info.header & FW_RECORD_LENGTH_MASK)) {
    QY_FATAL_NO_TRACE(
        "gdma write ir buffer size is not same with generate ir buffer size, fw gdma type: %u",
        info.fw_gdma_type);
  }
  return pos;
}

uint8_t* qycompiler_net_ir::write_global_layer_info_buffer_v2(uint8_t* pos, int layer_id,
                                                              NetTimeStep* ts) {
  dynamic_layer* object = get_layer_instance(layer_id);
  put_word(pos, static_cast<uint32_t>(object->get_fw_layer_type()));
  const int expect_len = object->get_global_ir_length(layer_id, ts);
  const int wrote = object->write_global_ir(layer_id, ts, pos);
  QY_ASSERT(expect_len == wrote, "Layer %d, expect %d, actual written len %d\n", layer_id,
            expect_len, wrote);
  return pos + wrote;
}

uint8_t* qycompiler_net_ir::write_local_layer_info_buffer_v2(uint8_t* pos, int layer_id,
                                                             NetTimeStep* ts, int step) {
  dynamic_layer* object = get_layer_instance(layer_id);
  const std::map<int, int> consumers = get_neuron_timestep_consumer(graph_, ts);
  const int expect_len = object->get_local_ir_length(layer_id, ts, step);
  uint8_t* header = nullptr;
  if (ts->get_swpipl_stage_num() > 1) {
    header = pos;
    pos += 4;
  }
  put_word(pos, static_cast<uint32_t>(object->get_fw_layer_type()));
  const int wrote = object->write_local_ir(layer_id, ts, step, pos, consumers);
  QY_ASSERT(expect_len == wrote, "Layer %d, expect %d, actual written len %d\n", layer_id,
            expect_len, wrote);
  if (header != nullptr) {
    const uint32_t word = static_cast<uint32_t>(wrote + 4) |
                          static_cast<uint32_t>(ts->get_layer_swpipl_stage(layer_id))
                              << FW_RECORD_STAGE_SHIFT;
    std::memcpy(header, &word, 4);
  }
  return pos + wrote;
}

uint32_t qycompiler_net_ir::write_ir_to_buffer(void* buffer, const std::vector<uint32_t>& ins,
                                               const std::vector<uint32_t>& outs, int first_group,
                                               int last_group) {
  std::cout << "======== write binary ir to buffer ========" << std::endl;
  const int version = chip_of(graph_).get_dynamic_version();
  uint8_t* const start = static_cast<uint8_t*>(buffer);
  uint8_t* pos = start;
  for (uint32_t id : ins) put_word(pos, id);
  for (uint32_t id : outs) put_word(pos, id);
  put_word(pos, static_cast<uint32_t>(last_group - first_group + 1));
  for (int i = first_group; i <= last_group; ++i) {
    NetTimeStep* ts = i < static_cast<int>(time_steps.size()) ? time_steps[i] : nullptr;
    if (chip_of(graph_).ir_group_crop_words()) {
      put_word(pos, static_cast<uint32_t>(crop_words[i].size()));
      for (uint32_t w : crop_words[i]) put_word(pos, w);
    }
    const fw_timestep_base_info& header = group_headers[i];
    std::memcpy(pos, &header, sizeof(header));
    pos += sizeof(header);
    const bool records = header.timestep_num > 1 && (header.group_flags & FW_GROUP_H_SPLIT);
    for (const fw_input_tensor_info& in : group_inputs[i]) {
      if (records) {
        std::memcpy(pos, &in, sizeof(in));
        pos += sizeof(in);
      } else {
        put_word(pos, in.tensor_id);
      }
    }
    for (uint32_t w : group_outputs[i]) put_word(pos, w);
    if (header.timestep_num <= 1) {
      if (!groups[i].ids.empty()) {
        if (version == 1) {
          ir_layer_info copy = layer_infos[i][0][0];
          pos = write_global_layer_info_buffer(pos, &copy);
        } else {
          pos = write_global_layer_info_buffer_v2(pos, groups[i].ids[0], ts);
        }
      }
      continue;
    }
    for (int n = 0; n < header.timestep_num; ++n) {
      put_word(pos, layer_nums[i][n]);
      if (version == 1) {
        for (const ir_layer_info& r : layer_infos[i][n]) {
          ir_layer_info copy = r;
          pos = write_local_layer_info_buffer(pos, &copy);
        }
      } else {
        for (int layer : ts->get_layers(n)) {
          pos = write_local_layer_info_buffer_v2(pos, layer, ts, n);
        }
      }
      put_word(pos, gdma_nums[i][n]);
      for (const ir_tensor_gdma_info& g : gdma_infos[i][n]) {
        pos = write_tensor_gdma_info_buffer(pos, g);
      }
    }
  }
  return static_cast<uint32_t>(pos - start);
}

void qycompiler_net_ir::write_binary_ir_to_buffer_and_cmp(
    std::vector<uint32_t>& binary_ir, NetGraph* graph,
    const std::map<std::string, const void*>& input_refs,
    const std::map<std::string, const void*>& output_refs, Context* ctx) {
  graph_ = graph;
  const size_t old = binary_ir.size();
  const int offset = static_cast<int>(old * 4);
  binary_ir.resize(old + (fw_ir_length + 3) / 4, 0);
  const uint32_t subnet_ir_len = write_ir_to_buffer(binary_ir.data() + old, input_ids, output_ids,
                                                    0, static_cast<int>(group_num) - 1);
  std::cout << "subnet_ir_len " << subnet_ir_len << " fw_ir_length " << fw_ir_length << std::endl;
  QY_ASSERT((u32)subnet_ir_len <= fw_ir_length);
  ctx->subnet_add_tpu_ir(offset, static_cast<int>(subnet_ir_len), subnet->get_subnet_id(),
                         subnet->get_next_subnet_ids());
  binary_ir.resize(old + (subnet_ir_len + 3) / 4);
  ctx->set_cur_net_ir_len(ctx->get_cur_net_ir_len() + static_cast<int>(subnet_ir_len));
  ctx->subnet_set_io_tensors(graph, input_tensors, output_tensors);
  if (!input_refs.empty() && !output_refs.empty()) {
    call_cmodel_and_compare(binary_ir.data() + old, graph, input_refs, output_refs, ctx);
  }
}

// ---- the C-model check

namespace {

int dynamic_elem_num(const GraphEdge* t, const int* shape, int dims) {
  if (t->param.elem_num_dyn > 0) return t->param.elem_num_dyn;
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) n *= shape[i];
  return static_cast<int>(n);
}

void use_checking_cmodel(QYFunc* f) {
  f->dl_use_atomic_cmodel();
  f->dl_forbid_store_cmd();
  f->dl_allow_atomic_cmodel_assert();
}

}  // namespace

namespace {

// A softmax's terms from the chip's own values (dynamic_softmax_input_error).
// The run spoiled its reference before it ran, by the plain rule; a spoil
// by bounds is made again here, sized by the terms the softmax is judged
// with, as the static check sizes it.
std::vector<double> dynamic_softmax_terms(NetGraph* graph, int id, const void* expected,
                                          const void* got, DATA_TYPE_T dtype, const int* shape,
                                          int dims) {
  std::vector<double> terms =
      dynamic_softmax_input_error(graph, id, expected, got, dtype, shape, dims);
  const void* own = dynamic_own_reference(id);
  if (terms.empty() || !result_cmp_mutation_asked() || own == nullptr || own == expected)
    return terms;
  const std::vector<double> own_terms =
      dynamic_softmax_input_error(graph, id, own, got, dtype, shape, dims);
  if (own_terms.size() != terms.size()) return terms;
  result_cmp_bound bound = tensor_result_cmp_bound(graph, id, dtype);
  bound.inherited = dynamic_inherited_term(graph, id);
  bound.extra = own_terms.data();
  if (!result_cmp_mutation_resized(graph, id, own, expected, bound)) return terms;
  return dynamic_softmax_input_error(graph, id, expected, got, dtype, shape, dims);
}

namespace {

// The elements a selection of the framework kept: the set elements of its
// mask's reference where the mask has the data's shape; -1 where that is
// not known (a broadcast mask, a mask without a reference).
int64_t framework_selected_count(const GraphNode* layer) {
  if (!layer->is(QYNET_MASKED_SELECT) || layer->ins.size() != 2) return -1;
  const GraphEdge* x = layer->ins[0];
  const GraphEdge* mask = layer->ins[1];
  if (mask->get_elem_num() != x->get_elem_num()) return -1;
  const void* ref = reference_for(mask);
  const int b = TPUInfo::get_data_byte_size(mask->get_data_type());
  if (ref == nullptr || b <= 0) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(ref);
  int64_t n = 0;
  for (int64_t i = 0; i < mask->get_elem_num(); ++i)
    n += std::any_of(p + i * b, p + (i + 1) * b, [](uint8_t v) { return v != 0; });
  return n;
}

}  // namespace

// The elements of a tensor's reference in a dynamic run: the framework's
// count of the tensor, that of a 1-D operand before it was laid out as rows
// (33 as 2 x 32), the count a selection kept (its tensor holds the bound of
// every element); -1 for no tensor or a selection whose count is not known.
int64_t dynamic_reference_elems(const NetGraph* graph, int id) {
  const GraphEdge* t = graph->get_tensor_by_id(id);
  if (t == nullptr) return -1;
  const int producer = graph->get_tensor_source_layer(id);
  const GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  if (layer != nullptr && (layer->is(QYNET_MASKED_SELECT) || layer->is(QYNET_MULTI_MASKED_SELECT)))
    return framework_selected_count(layer);
  int64_t n = t->get_elem_num();
  if (t->param.reshape_elem_num > 0) n = std::min<int64_t>(n, t->param.reshape_elem_num);
  return n >= 0 ? n : -1;
}

std::string shape_text(const int* shape, int dims) {
  std::string text = "[";
  for (int d = 0; d < dims; ++d) text += (d ? "," : "") + std::to_string(shape[d]);
  return text + "]";
}

// "dynamic run output <tensor> of layer <label>": how the checks of a
// dynamic run name a tensor, the net's outputs and the kernels' hooks alike.
std::string dynamic_tensor_label(const NetGraph* graph, int id) {
  const GraphEdge* t = graph->get_tensor_by_id(id);
  const int producer = graph->get_tensor_source_layer(id);
  const GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  return "dynamic run output " + (t != nullptr ? std::string(t->name) : std::to_string(id)) +
         " of layer " +
         (layer != nullptr ? layer_label(graph, layer) : "(net input)");
}

// The net-level comparison of a dynamic run: an output with a reference
// against what the run wrote. A run that kept fewer rows than the reference
// fails before any element is read; then every element the run wrote is
// compared by the rule of the static check.
void compare_dynamic_output(QYFunc* f, NetGraph* graph, int id, const fw_fullnet_tensor_info_t& o,
                            const fw_fullnet_tensor_info_t& compiled, const void* ref,
                            const void* index_input_ref) {
  const GraphEdge* t = graph->get_tensor_by_id(id);
  const DATA_TYPE_T dtype = t->get_data_type();
  const std::string where = dynamic_tensor_label(graph, id);
  const int producer = graph->get_tensor_source_layer(id);
  const GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  const int dims = std::min(std::max(o.dims, 0), 8);
  const int want_dims = std::min(std::max(compiled.dims, 0), 8);
  int64_t count = 1, compiled_count = 1;
  for (int d = 0; d < dims; ++d) count *= std::max(o.shape[d], 0);
  for (int d = 0; d < want_dims; ++d) compiled_count *= std::max(compiled.shape[d], 0);
  // Rows kept: a run that wrote fewer rows than the compile's bound (a
  // detection output) must have kept every row the reference keeps: what
  // lies past the run's rows in the reference, which holds the bound, is
  // its zero fill. (A run that wrote more than the bound is compared as it
  // wrote: the front end sized the reference for it.)
  int shrunk = -1;  // the one dimension the run shrank, every one before it 1
  bool leading_ones = true;
  for (int d = 0; dims == want_dims && d < dims; ++d) {
    if (o.shape[d] != compiled.shape[d]) {
      shrunk = shrunk < 0 && leading_ones && o.shape[d] < compiled.shape[d] ? d : -2;
      if (shrunk == -2) break;
    }
    leading_ones = leading_ones && compiled.shape[d] == 1;
  }
  // An output whose rank the run changes, or a masked selection's flat list
  // (bounded by every element, its reference PyTorch's count), has no rows
  // to keep: its elements are compared as the run wrote them.
  const bool flat_list = layer != nullptr && (layer->is(QYNET_MASKED_SELECT) ||
                                              layer->is(QYNET_MULTI_MASKED_SELECT) ||
                                              layer->is(CPU_MASKED_SELECT));
  if (count < compiled_count && dims == want_dims && !flat_list) {
    const int b = TPUInfo::get_data_byte_size(dtype);
    const uint8_t* tail = static_cast<const uint8_t*>(ref) + count * b;
    const uint8_t* end = static_cast<const uint8_t*>(ref) + compiled_count * b;
    const bool zero_fill = shrunk >= 0 && std::all_of(tail, end, [](uint8_t v) { return v == 0; });
    if (!zero_fill) {
      QY_FATAL_NO_TRACE("%s: the run wrote the shape %s, the reference keeps more of %s",
                        where.c_str(), shape_text(o.shape, dims).c_str(),
                        shape_text(compiled.shape, want_dims).c_str());
    }
  }
  // A selection of another count than the framework's is another result;
  // an output laid out past its count (33 elements as 2 x 32) is compared
  // on the reference's own elements.
  const int64_t have = dynamic_reference_elems(graph, id);
  if (flat_list && have >= 0 && count != have) {
    QY_FATAL_NO_TRACE("result check failed in %s: the run picked %lld elements, the framework %lld",
                      where.c_str(), static_cast<long long>(count), static_cast<long long>(have));
  }
  if (!flat_list && have >= 0 && count > have) count = have;
  QY_ASSERT(count <= INT32_MAX, "dynamic run output tensor_id=%d has %lld elements", id,
            static_cast<long long>(count));
  void* got = f->get_global_memaddr(o.addr);
  void* want = const_cast<void*>(ref);
  const int len = static_cast<int>(count);
  const char* info = where.c_str();
  const bool is_signed = dtype == DTYPE_INT8 || dtype == DTYPE_INT16 || dtype == DTYPE_INT32;
  const bool is_float = dtype == DTYPE_FP32 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  // The rule of the static check: the producer's element bound, positions
  // exact but for ties.
  const index_values index = index_values_of(graph, id, index_input_ref);
  result_cmp_bound bound = tensor_result_cmp_bound(graph, id, dtype);
  // What the run's own inputs of the producer carried, as its hooks measured.
  if (is_float) bound.inherited = dynamic_inherited_term(graph, id);
  // An integer one: the units of a conversion the run's codes carry.
  if (!is_float) bound.units = std::max(bound.units, dynamic_integer_units(graph, id));
  // A softmax's output: what the chip's own input explains, per element.
  const std::vector<double> softmax_terms =
      is_float ? dynamic_softmax_terms(graph, id, want, got, dtype, o.shape, dims)
               : std::vector<double>();
  if (static_cast<int64_t>(softmax_terms.size()) == count) bound.extra = softmax_terms.data();
  const int margin = bound.units;
  int res;
  const char* stat_err = std::getenv("QYCOMPILER_STAT_ERR");
  const bool stat_mode = stat_err != nullptr && std::strcmp(stat_err, "1") == 0;
  if (index.layer == nullptr && is_float && !stat_mode && dynamic_judges_on_chip_input(graph, id)) {
    // Judged on the chip's input, as its hook judged it.
    res = dynamic_judge_output(graph, id, got, count, dtype) ? 0 : -1;
  } else if (index.layer != nullptr) {
    res = index_result_cmp(index, want, got, dtype, len, info, [](int64_t i) { return i; });
  } else if (is_float) {
    res = f->array_cmp_all_float(want, got, dtype, len, info, bound);
  } else if (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) {
    res = f->array_cmp_fix8b(want, got, is_signed, len, info, margin);
  } else if (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16) {
    res = f->array_cmp_fix16b(want, got, is_signed, len, info, margin);
  } else {
    res = f->array_cmp_fix32b(want, got, is_signed, len, info, margin);
  }
  if (res == 0) {
    // QYCOMPILER_STAT_ERR=1 (read at each use, as the backend's layer hooks
    // read it): the hooks carried references on in place of the chip's
    // results, so an output may hold its reference itself. Nothing is
    // counted, and so nothing is said to have passed.
    if (stat_mode) {
      QYLOG(1) << info << ": not counted as compared: QYCOMPILER_STAT_ERR=1 replaced layer "
               << "results by their references";
      return;
    }
    qycompiler_result_check_count(graph, id, static_cast<uint64_t>(count));
    return;
  }
  QYLOG(0) << "global_compare failed! tensor_id=" << id << ", tensor_name=" << t->name;
  if (layer != nullptr) QYLOG(0) << "result check failed in " << layer_label(graph, layer);
  end_failed_check(graph, id, layer, "global memory");
}

}  // namespace

void qycompiler_net_ir::call_cmodel_and_compare(
    const void* ir, NetGraph* graph, const std::map<std::string, const void*>& input_refs,
    const std::map<std::string, const void*>& output_refs, Context* ctx) {
  use_checking_cmodel(QYFunc::instance());
  const size_t bound = static_cast<size_t>(std::max(graph->get_tensor_max_id(), 0));
  // The kernels' check hooks index these tables by any 16-bit tensor id the
  // IR holds (a refer id left at -1 is 0xFFFF) without knowing their size:
  // they cover every such id, those past the net's own as null.
  const size_t table_size = std::max<size_t>(bound, size_t{1} << 16);
  std::vector<void*> output_ref_table(table_size, nullptr);
  std::vector<void*> input_replace_table(table_size, nullptr);
  std::cout << "======== call_cmodel_and_compare ==========" << std::endl;
  static const std::string kReplace = "@qyreplace";
  for (const auto& kv : output_refs) {
    const std::string& name = kv.first;
    if (name.size() <= 10 ||
        name.compare(name.size() - kReplace.size(), kReplace.size(), kReplace) != 0) {
      continue;
    }
    const int id = graph->try_to_get_tensor_id_by_name(name.substr(0, name.size() - 10));
    if (id >= 0 && static_cast<size_t>(id) < bound)
      input_replace_table[id] = const_cast<void*>(kv.second);
  }
  const std::vector<SUBNET_INFO_T*> records = ctx->get_cur_subnet_v();
  QY_ASSERT(!records.empty(), "no subnet record for the dynamic run");
  const SUBNET_INFO_T* record = records.back();
  // A view's output is compared only where it is a net output of the run:
  // the outputs are always compared, whatever layer wrote them last.
  const std::set<int> run_outputs(record->output_tensor_ids.begin(),
                                  record->output_tensor_ids.end());
  for (int l = 0; l < graph->get_layer_max_id(); ++l) {
    GraphNode* layer = graph->get_layer_by_id(l);
    if (layer == nullptr || layer->get_type() == LAYER_UNKNOWN) continue;
    if (layer->get_param().if_mulshift) continue;
    const bool view =
        layer->is(QYNET_REORG) || layer->is(QYNET_RESHAPE) || layer->is(QYNET_FLATTEN);
    for (GraphEdge* out : layer->get_output_tensors()) {
      if (view && run_outputs.count(out->get_id()) == 0) continue;
      if (out->is(QYNET_NEURON_SHAPE)) continue;
      if (!graph->is_final_tensor_with_same_name(out->get_id())) continue;
      auto it = output_refs.find(out->name);
      if (it == output_refs.end() || static_cast<size_t>(out->get_id()) >= bound) continue;
      output_ref_table[out->get_id()] =
          const_cast<void*>(result_cmp_mutated_reference(graph, out->get_id(), it->second));
    }
  }
  // The framework's own references beside them: a test spoil moves the
  // expectations on the chip's input as it moved the reference.
  std::vector<void*> own_ref_table(table_size, nullptr);
  for (const auto& kv : output_refs) {
    const int id = graph->try_to_get_tensor_id_by_name(kv.first);
    if (id >= 0 && static_cast<size_t>(id) < bound && output_ref_table[id] != nullptr)
      own_ref_table[id] = const_cast<void*>(kv.second);
  }
  const dynamic_refs_scope refs_scope(graph, output_ref_table.data(), output_ref_table.size(),
                                      own_ref_table.data());
  call_cmodel_and_compare(ir, record->input_tensor_ids, record->output_tensor_ids, graph,
                          input_refs, output_ref_table.data(), input_replace_table.data(), ctx);
}

namespace {

// The graph whose dynamic run the kernels' check hooks are comparing: they
// see tensor ids only, and ask for a label to name a failure by.
const NetGraph* checked_graph = nullptr;

struct CheckedGraphScope {
  explicit CheckedGraphScope(const NetGraph* graph) : saved(checked_graph) {
    checked_graph = graph;
  }
  ~CheckedGraphScope() { checked_graph = saved; }
  const NetGraph* saved;
};

// The reference of the input an index output's positions point into, for
// the run being compared (null outside one).
const std::function<const void*(int)>* checked_index_input_ref = nullptr;

struct IndexInputRefScope {
  explicit IndexInputRefScope(const std::function<const void*(int)>* f)
      : saved(checked_index_input_ref) {
    checked_index_input_ref = f;
  }
  ~IndexInputRefScope() { checked_index_input_ref = saved; }
  const std::function<const void*(int)>* saved;
};

}  // namespace

}  // namespace qycompiler

extern "C" QYCOMPILER_API const char* qycompiler_dynamic_tensor_label(uint32_t tensor_id) {
  using namespace qycompiler;
  static std::string label;
  if (checked_graph == nullptr) return nullptr;
  if (checked_graph->get_tensor_by_id(static_cast<int>(tensor_id)) == nullptr) return nullptr;
  label = dynamic_tensor_label(checked_graph, static_cast<int>(tensor_id));
  return label.c_str();
}

// The elements of a tensor's reference in the run being compared (see
// dynamic_reference_elems); -1 outside a run.
extern "C" QYCOMPILER_API int64_t qycompiler_dynamic_reference_count(uint32_t tensor_id) {
  using namespace qycompiler;
  if (checked_graph == nullptr) return -1;
  return dynamic_reference_elems(checked_graph, static_cast<int>(tensor_id));
}

// The hooks' share of the bound that the chip's inputs carry in, and the
// deviations they measured (docs/check.md).
extern "C" QYCOMPILER_API double qycompiler_dynamic_inherited_term(uint32_t tensor_id) {
  using namespace qycompiler;
  return dynamic_inherited_term(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id));
}

// The units of a float-to-integer conversion an integer result of the
// run carries (0: the exact rule).
extern "C" QYCOMPILER_API int qycompiler_dynamic_integer_units(uint32_t tensor_id) {
  using namespace qycompiler;
  return dynamic_integer_units(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id));
}

extern "C" QYCOMPILER_API void qycompiler_dynamic_deviation(uint32_t tensor_id, double deviation,
                                                           double range) {
  using namespace qycompiler;
  dynamic_record_deviation(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id),
                           deviation, range);
}

// The chip's values of a float result as a hook compared them, `n`
// elements from element `first` of its whole tensor of `all`; and whether
// the compiler judges that result on its chip's input (-1: the hook's own
// rule; 0: passed or not whole yet; 1: failed, the lines printed).
extern "C" QYCOMPILER_API void qycompiler_dynamic_chip_rows(uint32_t tensor_id, int64_t first,
                                                           const void* got, int64_t n, int dtype,
                                                           int64_t all) {
  using namespace qycompiler;
  dynamic_keep_chip_rows(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id), first,
                         got, n, static_cast<DATA_TYPE_T>(dtype), all);
}

extern "C" QYCOMPILER_API int qycompiler_dynamic_judge(uint32_t tensor_id) {
  using namespace qycompiler;
  return dynamic_judge_kept(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id));
}

// A layer's positions as its hook read them, by the rule of the run's
// outputs: the values they point at, not the framework's order among ties.
extern "C" QYCOMPILER_API int qycompiler_dynamic_judge_positions(uint32_t tensor_id,
                                                                 const void* expected,
                                                                 const void* got, int64_t len,
                                                                 int dtype) {
  using namespace qycompiler;
  NetGraph* graph = const_cast<NetGraph*>(checked_graph);
  const int id = static_cast<int>(tensor_id);
  if (graph == nullptr || checked_index_input_ref == nullptr || expected == nullptr ||
      got == nullptr || len < 0 || len > INT32_MAX || index_output_producer(graph, id) == nullptr)
    return -1;
  const index_values index = index_values_of(graph, id, (*checked_index_input_ref)(id));
  const std::string label = dynamic_tensor_label(graph, id);
  return index_result_cmp(index, expected, got, static_cast<DATA_TYPE_T>(dtype),
                          static_cast<int>(len), label.c_str(), [](int64_t i) { return i; }) == 0
             ? 0
             : 1;
}

// A hook's comparison that passed: `n` elements of a tensor of `all`.
extern "C" QYCOMPILER_API void qycompiler_dynamic_compared(uint32_t tensor_id, int64_t n,
                                                          int64_t all) {
  using namespace qycompiler;
  if (checked_graph == nullptr || n <= 0) return;
  count_compared_slice(checked_graph, static_cast<int>(tensor_id), static_cast<uint64_t>(n),
                       static_cast<uint64_t>(std::max<int64_t>(all, 0)));
}

// The per-element part of a softmax's bound that its input's deviation
// explains (null when none; valid until the next call).
extern "C" QYCOMPILER_API const double* qycompiler_dynamic_softmax_terms(
    uint32_t tensor_id, const void* expected, const void* got, int dtype, const int32_t* shape,
    int dims) {
  using namespace qycompiler;
  static std::vector<double> terms;
  terms = dynamic_softmax_terms(const_cast<NetGraph*>(checked_graph), static_cast<int>(tensor_id),
                                expected, got, static_cast<DATA_TYPE_T>(dtype), shape, dims);
  return terms.empty() ? nullptr : terms.data();
}

namespace qycompiler {

void qycompiler_net_ir::call_cmodel_and_compare(
    const void* ir, const std::vector<uint32_t>& ins, const std::vector<uint32_t>& outs,
    NetGraph* graph, const std::map<std::string, const void*>& input_refs, void** output_ref_table,
    void** input_replace_table, Context* ctx) {
  const CheckedGraphScope named(graph);
  const CodegenGraphScope emitters(graph);
  QYFunc* f = QYFunc::instance();
  use_checking_cmodel(f);
  const int version = graph->chip().get_dynamic_version();
  std::vector<fw_fullnet_tensor_info_t> in_infos(ins.size()), out_infos(outs.size());
  std::vector<qycompiler_mem_info> in_mems(ins.size()), out_mems(outs.size());
  std::vector<bool> in_owned(ins.size(), false), out_owned(outs.size(), false);
  auto describe = [&](fw_fullnet_tensor_info_t& info, int id, const int* shape, int dims) {
    const GraphEdge* t = graph->get_tensor_by_id(id);
    info.dims = dims;
    for (int d = 0; d < 8; ++d) info.shape[d] = d < dims ? shape[d] : 0;
    info.dtype = version == 1 ? get_dynamic_compiler_tensor_datasize(graph, id)
                              : static_cast<int32_t>(t->get_data_type());
    info.elem_num = dynamic_elem_num(t, shape, dims);
  };
  for (size_t i = 0; i < ins.size(); ++i) {
    const int id = static_cast<int>(ins[i]);
    GraphEdge* t = graph->get_tensor_by_id(id);
    QY_ASSERT(t != nullptr, "dynamic run input tensor_id=%d does not exist", id);
    int shape[8] = {};
    const int dims = std::max(graph->get_tensor_dim_dyn(id, shape, -1), 0);
    describe(in_infos[i], id, shape, dims);
    if (graph->is_input_tensor(id)) {
      auto it = input_refs.find(t->name);
      if (it == input_refs.end()) {
        QY_FATAL_NO_TRACE("Cannot find input data for the comparison of dynamic compilation.");
      }
      DeviceMemoryContext::instance(graph->chip()).alloc_device(
          &in_mems[i], run_block_bytes(shape, dims, t->get_data_type(),
                                       graph->get_tensor_global_store_mode(id)));
      in_owned[i] = true;
      transfer_data_to_global_mem(id, it->second, &in_mems[i], graph);
      // The chip's own input of the layers judged on it.
      if (graph->get_tensor_global_store_mode(id) == STORE_MODE_1N && in_infos[i].elem_num > 0)
        dynamic_keep_chip_rows(graph, id, 0, f->get_global_memaddr(in_mems[i]),
                               in_infos[i].elem_num, t->get_data_type(), in_infos[i].elem_num);
    } else {
      const qycompiler_mem_info* mem = graph->get_tensor_global_mem(id);
      if (mem != nullptr) in_mems[i] = *mem;
    }
    in_infos[i].addr = in_mems[i].address;
  }
  for (size_t j = 0; j < outs.size(); ++j) {
    const int id = static_cast<int>(outs[j]);
    GraphEdge* t = graph->get_tensor_by_id(id);
    QY_ASSERT(t != nullptr, "dynamic run output tensor_id=%d does not exist", id);
    int shape[8] = {};
    const int dims = std::max(graph->get_tensor_dim(id, shape, -1, true), 0);
    describe(out_infos[j], id, shape, dims);
    if (graph->is_output_tensor(id)) {
      DeviceMemoryContext::instance(graph->chip()).alloc_device(
          &out_mems[j], run_block_bytes(shape, dims, t->get_data_type(),
                                        graph->get_tensor_global_store_mode(id)));
      out_owned[j] = true;
    } else {
      const qycompiler_mem_info* mem = graph->get_tensor_global_mem(id);
      if (mem != nullptr) out_mems[j] = *mem;
    }
    out_infos[j].addr = out_mems[j].address;
  }
  // The reference of the input an index output's positions point into: a
  // net input's data, or another tensor's reference.
  auto index_input_ref = [&](int id) -> const void* {
    const GraphNode* layer = index_output_producer(graph, id);
    if (layer == nullptr || layer->ins.empty()) return nullptr;
    const GraphEdge* in = layer->ins[0];
    auto it = input_refs.find(in->name);
    if (it != input_refs.end()) return it->second;
    const int at = in->get_id();
    return output_ref_table != nullptr && at >= 0 && at < graph->get_tensor_max_id()
               ? output_ref_table[at]
               : nullptr;
  };
  const std::function<const void*(int)> index_input_ref_fn = index_input_ref;
  const IndexInputRefScope index_refs(&index_input_ref_fn);
  // The shapes the compile gave the outputs, before the run writes its own.
  const std::vector<fw_fullnet_tensor_info_t> compiled_outs = out_infos;
  cmd_id_node* node = f->dl_create_cmd_id_node();
  f->dl_reset_cmd_id(node);
  const int in_num = static_cast<int>(ins.size());
  const int out_num = static_cast<int>(outs.size());
  if (graph->chip().get_dynamic_version() >= 2) {
    f->nodechip_dynamic_fullnet_compile(ir, 0, in_num, in_infos.data(), out_num, out_infos.data(),
                                        node, output_ref_table, input_replace_table);
  } else {
    f->nodechip_dynamic_fullnet_compile_v2(
        ir, 0, in_num, in_infos.data(), out_num, out_infos.data(), node,
        graph->chip().get_arm_reserved_addr(), 0, const_cast<void volatile**>(output_ref_table),
        const_cast<void volatile**>(input_replace_table));
  }
  f->dl_qy_stas_dump(node);
  f->dl_destroy_cmd_id_node(node);
  const int unjudged = dynamic_judge_pending(graph);
  if (unjudged >= 0) end_failed_check(graph, unjudged, producer_of(graph, unjudged), "dynamic run");
  for (size_t i = 0; i < ins.size(); ++i) {
    if (in_owned[i]) DeviceMemoryContext::instance().free_device(&in_mems[i]);
  }
  for (size_t j = 0; j < outs.size(); ++j) {
    const int id = static_cast<int>(outs[j]);
    const fw_fullnet_tensor_info_t& o = out_infos[j];
    std::string line = "output " + std::to_string(j) + ": tensor_id=" + std::to_string(id) +
                       " fw_dtype=" + std::to_string(o.dtype) + " shape=[ ";
    const int dims = std::min(std::max(o.dims, 0), 8);
    for (int d = 0; d < dims; ++d) line += std::to_string(o.shape[d]) + " ";
    QYLOG(3) << line << "]";
    if (subnet != nullptr) subnet->save_output_data(id, f->get_global_memaddr(o.addr));
    // Only the QY7104X backend of this tree runs the stream; the other chips'
    // backends record the call, and their outputs hold no results.
    const size_t ref_at = static_cast<size_t>(id);
    if (graph->chip().has_cmodel() && output_ref_table != nullptr &&
        ref_at < static_cast<size_t>(graph->get_tensor_max_id()) &&
        output_ref_table[ref_at] != nullptr)
      compare_dynamic_output(f, graph, id, o, compiled_outs[j], output_ref_table[ref_at],
                             index_input_ref(id));
    if (dims > 0 && dims < 8) graph->set_tensor_dim_dyn(id, o.shape, dims);
    graph->set_tensor_elem_num_dyn(id, o.elem_num);
    if (out_owned[j]) DeviceMemoryContext::instance().free_device(&out_mems[j]);
  }
  (void)ctx;
}

}  // namespace qycompiler
