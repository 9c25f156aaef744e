#include "ir_gen/static_gdma_irgen_ctrl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Only the consumers a coefficient load can name; -1 for any other kind.
int find_fw_layer_type(int layer_type) {
  static const std::pair<int, int> kMap[] = {
      {QYNET_CONV, 0},
      {QYNET_POOL, 1},
      {QYNET_SPLIT, 4},
      {QYNET_RELU, 6},
      {QYNET_CONCAT, 7},
      {QYNET_BATCHNORM, 8},
      {QYNET_SCALE, 9},
      {QYNET_ELTWISE, 10},
      {QYNET_PRELU, 11},
      {QYNET_SLICE, 98},
      {QYNET_NORMALIZE, 14},
      {QYNET_SOFTMAX, 19},
      {QYNET_ACTIVE, 35},
      {QYNET_UPSAMPLE, 66},
      {QYNET_DECONV, 22},
      {QYNET_MULSHIFT, 24},
      {QYNET_PAD, 26},
      {QYNET_ARG, 27},
      {QYNET_STRIDESLICE, 51},
      {QYNET_SPLIT_TF, 37},
      {QYNET_SELECT, 29},
      {QYNET_TILE, 28},
      {QYNET_ELTWISE_BINARY, 33},
      {QYNET_CONST_BINARY, 32},
      {QYNET_BROADCAST_BINARY, 31},
      {QYNET_REDUCE, 30},
      {QYNET_BIASADD, 34},
      {QYNET_REDUCE_FULL, 50},
      {QYNET_DTYPE_CONVERT, 74},
      {QYNET_INTERLEAVE, 112},
      {QYNET_BITWISE, 113},
      {QYNET_ARITH_SHIFT, 108},
      {QYNET_LUT, 106},
      {QYNET_CONV3D, 109},
      {QYNET_POOL3D, 110},
  };
  static_assert(sizeof(kMap) / sizeof(kMap[0]) == 35, "35 consumer kinds");
  for (const auto& kv : kMap) {
    if (kv.first == layer_type) return kv.second;
  }
  return -1;
}

}  // namespace

int get_fw_layer_type(int layer_type) {
  const int fw = find_fw_layer_type(layer_type);
  if (fw < 0) QY_ASSERT(0);
  return fw;
}

uint32_t get_ir_size_type_word(NetGraph* graph, int tensor_id) {
  if (graph->chip().get_dynamic_version() == 1) {
    return static_cast<uint32_t>(get_dynamic_compiler_tensor_datasize(graph, tensor_id));
  }
  return static_cast<uint32_t>(graph->get_tensor_data_type(tensor_id));
}

namespace {

template <typename Record>
int set_gdma_payload(ir_tensor_gdma_info& info, uint32_t type, const Record& r) {
  static_assert(sizeof(Record) <= sizeof(info.payload), "payload fits the record");
  info.fw_gdma_type = type;
  std::memset(info.payload, 0, sizeof(info.payload));
  std::memcpy(info.payload, &r, sizeof(Record));
  return static_cast<int>(sizeof(Record));
}

template <typename Record>
Record zeroed_gdma_record() {
  Record r;
  std::memset(static_cast<void*>(&r), 0, sizeof(Record));
  return r;
}

uint64_t gdma_global_addr(NetGraph* graph, int tensor_id) {
  const qycompiler_mem_info* mem = graph->get_tensor_global_mem(tensor_id);
  return mem != nullptr ? mem->address : 0;
}

bool gdma_in_list(const std::vector<unsigned>& ids, int id) {
  return id >= 0 && std::find(ids.begin(), ids.end(), static_cast<unsigned>(id)) != ids.end();
}

uint32_t gdma_consumer_num(const std::map<int, int>& nums, int id) {
  auto it = nums.find(id);
  return it != nums.end() ? static_cast<uint32_t>(it->second) : 1u;
}

uint8_t gdma_store_mode(NetGraph* graph, int tensor_id) {
  return static_cast<uint8_t>(graph->get_tensor_global_store_mode(tensor_id));
}

// Local offset of a coefficient: lanes run one after another, so the
// channel at which its consumer's concatenation places it picks the lane.
uint32_t coeff_local_offset(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step) {
  const int cidx = get_st_localconcatway_cidx(graph, ts, tensor_id);
  return static_cast<uint32_t>((cidx % graph->chip().get_npu_num()) *
                                   graph->chip().get_lmem_size() +
                               ts->get_mem_buffer_offset(tensor_id, time_step));
}

int first_consumer(NetGraph* graph, int tensor_id) {
  const std::vector<int> dst = graph->get_tensor_dst_layers(tensor_id);
  QY_ASSERT(!dst.empty(), "coefficient tensor_id=%d has no consumer", tensor_id);
  return dst[0];
}

// The firmware kind a coefficient load names; a consumer kind the firmware
// has no id for stops here with the layer and its kind named.
uint32_t coeff_consumer_fw_type(NetGraph* graph, int tensor_id, int consumer) {
  const int type = graph->get_layer_type(consumer);
  const int fw = find_fw_layer_type(type);
  if (fw < 0) {
    const auto& names = graph->get_layer_names();
    const auto it = names.find(consumer);
    const std::string name = it != names.end() ? it->second : std::string();
    QY_FATAL_NO_TRACE(
        "coefficient tensor_id=%d is loaded for layer %s (layer_id=%d) of type %s, which has no "
        "firmware layer type for a coefficient load",
        tensor_id, name.c_str(), consumer,
        get_layer_type_display_name(type, graph->chip().get_qytpu_arch()).c_str());
  }
  return static_cast<uint32_t>(fw);
}

}  // namespace

int static_ld_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_inputs,
                                const std::map<int, int>& consumer_nums) {
  const int local_concat = ts->get_st_by_localconcatway_flag(tensor_id) ? 1 : 0;
  int owner = tensor_id, cidx = 0;
  ts->get_out_tensor_stwithconcat_info(tensor_id, owner, cidx, local_concat, graph);
  const uint32_t local_offset = static_cast<uint32_t>(ts->get_mem_buffer_offset(owner, time_step));
  const uint32_t channel = static_cast<uint32_t>(graph->get_tensor_channels(tensor_id));
  const uint32_t concat_c =
      local_concat ? static_cast<uint32_t>(graph->get_tensor_channels(owner)) : 0u;
  const uint32_t dtype = get_ir_size_type_word(graph, tensor_id);
  const uint8_t store_mode = gdma_store_mode(graph, tensor_id);
  const uint32_t consumers = gdma_consumer_num(consumer_nums, owner);
  if (gdma_in_list(subnet_inputs, tensor_id)) {
    auto r = zeroed_gdma_record<fw_gdma_ld_in_neuron_t>();
    r.local_offset = local_offset;
    r.tensor_id = static_cast<uint16_t>(owner);
    r.channel = static_cast<uint16_t>(channel);
    r.refer_id = static_cast<uint16_t>(tensor_id);
    r.cidx = static_cast<uint16_t>(cidx);
    r.concat_c = concat_c;
    r.data_type = dtype;
    r.store_mode = store_mode;
    r.consumer_num = consumers;
    return set_gdma_payload(info, FW_GDMA_LD_IN_NEURON, r);
  }
  auto r = zeroed_gdma_record<fw_gdma_ld_itm_extend_neuron_t>();
  r.global_offset = gdma_global_addr(graph, tensor_id);
  r.local_offset = local_offset;
  r.channel = channel;
  r.tensor_id = static_cast<uint32_t>(owner);
  r.cidx = static_cast<uint32_t>(cidx);
  r.refer_id = static_cast<uint32_t>(tensor_id);
  r.concat_c = concat_c;
  r.data_type = dtype;
  r.store_mode = store_mode;
  r.consumer_num = consumers;
  return set_gdma_payload(info, FW_GDMA_LD_ITM_EXTEND_NEURON, r);
}

int static_ld_coeff_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                               ir_tensor_gdma_info& info) {
  const int consumer = first_consumer(graph, tensor_id);
  const uint32_t fw_type = coeff_consumer_fw_type(graph, tensor_id, consumer);
  const layer_param& lp = graph->get_layer_param(consumer);
  const tensor_param& tp = graph->get_tensor_param(tensor_id);
  auto r = zeroed_gdma_record<fw_gdma_coeff_t>();
  r.global_offset = gdma_global_addr(graph, tensor_id);
  r.local_offset = coeff_local_offset(graph, ts, tensor_id, time_step);
  r.ic = static_cast<uint16_t>(tp.shape[0]);
  r.oc = static_cast<uint16_t>(tp.shape[1]);
  r.kh = static_cast<uint16_t>(graph->get_tensor_height(tensor_id, GROUP_NORMAL));
  r.kw = static_cast<uint16_t>(graph->get_tensor_width(tensor_id, GROUP_NORMAL));
  r.one_time = ts->is_tensor_hold_in_memory(tensor_id) ? 1 : 0;
  // Read where a convolution keeps them, whatever the consumer's kind.
  r.use_winograd = static_cast<uint8_t>(lp.layer_param_u.conv_param.use_winograd);
  r.groups = static_cast<uint8_t>(lp.layer_param_u.conv_param.groups);
  r.data_type = get_ir_size_type_word(graph, tensor_id);
  r.fw_layer_type = fw_type;
  r.depth = 1;
  if (r.fw_layer_type == 109 && r.data_type == 2) {
    const std::vector<int> ins = graph->get_layer_input_tensors(consumer);
    if (!ins.empty()) r.depth = static_cast<uint32_t>(graph->get_tensor_depth(ins[0], GROUP_3D));
  }
  return set_gdma_payload(info, FW_GDMA_LD_COEFF, r);
}

int static_ld_coeff_winograd_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                        int time_step, ir_tensor_gdma_info& info) {
  const int consumer = first_consumer(graph, tensor_id);
  const uint32_t fw_type = coeff_consumer_fw_type(graph, tensor_id, consumer);
  const layer_param& lp = graph->get_layer_param(consumer);
  const tensor_param& tp = graph->get_tensor_param(tensor_id);
  auto r = zeroed_gdma_record<fw_gdma_coeff_winograd_t>();
  r.global_offset = gdma_global_addr(graph, tensor_id);
  r.local_offset = coeff_local_offset(graph, ts, tensor_id, time_step);
  r.ic = static_cast<uint16_t>(tp.shape[0]);
  r.oc = static_cast<uint16_t>(tp.shape[1]);
  const uint32_t kh = static_cast<uint32_t>(graph->get_tensor_height(tensor_id, GROUP_NORMAL));
  const uint32_t kw = static_cast<uint32_t>(graph->get_tensor_width(tensor_id, GROUP_NORMAL));
  r.kh_kw = (kh << 24) | (kw & 0xFFFFFFu);
  r.one_time = ts->is_tensor_hold_in_memory(tensor_id) ? 1 : 0;
  r.use_winograd = static_cast<uint8_t>(lp.layer_param_u.conv_param.use_winograd);
  r.groups = static_cast<uint8_t>(lp.layer_param_u.conv_param.groups);
  r.data_type = get_ir_size_type_word(graph, tensor_id);
  r.double_buffer = ts->get_use_double_buffer_flag(tensor_id) ? 1 : 0;
  r.depth = 1;
  r.fw_layer_type = fw_type;
  return set_gdma_payload(info, FW_GDMA_LD_COEFF_WINOGRAD, r);
}

int static_ld_coeff_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                      int time_step, ir_tensor_gdma_info& info,
                                      const std::map<int, dynamic_tensor_info>& input_infos,
                                      group_type_t group_type,
                                      const std::map<int, int>& consumer_nums) {
  const int height = graph->get_tensor_height(tensor_id, group_type);
  auto r = zeroed_gdma_record<fw_gdma_coeff_neuron_t>();
  r.global_offset = gdma_global_addr(graph, tensor_id);
  r.local_offset = coeff_local_offset(graph, ts, tensor_id, time_step);
  r.channel = static_cast<uint16_t>(graph->get_tensor_channels(tensor_id));
  r.width = static_cast<uint16_t>(graph->get_tensor_width(tensor_id, group_type));
  r.height = static_cast<uint16_t>(height);
  if (height != 1) {
    // The slice geometry of the first consumer's first neuron input.
    const int consumer = first_consumer(graph, tensor_id);
    for (GraphEdge* in : graph->get_layer_input_edges(consumer)) {
      if (!is_NEURON(in->get_type())) continue;
      auto it = input_infos.find(in->get_id());
      if (it != input_infos.end()) {
        const dynamic_tensor_info& e = it->second;
        r.pad_h_top = static_cast<uint16_t>(e.up_pad_h);
        r.h_step = static_cast<uint16_t>(e.h_slice + e.stride_h - e.kh);
        r.max_hslice = static_cast<uint16_t>(e.h_slice);
      }
      break;
    }
  }
  // A constant of one row, or one whose consumer input the slice walk never
  // reached, has no slice rows: the load would take none and the layer
  // would read stale local memory.
  if (r.max_hslice == 0) r.max_hslice = static_cast<uint16_t>(height);
  const uint8_t one_time = ts->is_tensor_hold_in_memory(tensor_id) ? 1 : 0;
  r.version_and_one_time = static_cast<uint8_t>((1 << 4) | (one_time & 0xF));
  const int n = graph->get_tensor_nums(tensor_id);
  r.n_is_one = n == 1 ? 1 : 0;
  r.data_type = get_ir_size_type_word(graph, tensor_id);
  bool full_shape = false;
  for (int consumer : graph->get_tensor_dst_layers(tensor_id)) {
    const layer_type t = graph->get_layer_type(consumer);
    if (t == QYNET_BROADCAST_BINARY || t == QYNET_ARITH_SHIFT || t == QYNET_STRIDECALC ||
        t == QYNET_BINARY_SHIFT) {
      full_shape = true;
    }
  }
  r.full_shape_n = full_shape ? static_cast<uint32_t>(n) : 0u;
  r.tensor_id = static_cast<uint32_t>(tensor_id);
  r.store_mode = gdma_store_mode(graph, tensor_id);
  r.consumer_num = gdma_consumer_num(consumer_nums, tensor_id);
  int bytes = set_gdma_payload(info, FW_GDMA_LD_COEFF_NERUON, r);
  std::memset(info.shape_block, 0, sizeof(info.shape_block));
  if (r.full_shape_n != 0) {
    fw_dynamic_output_info_t block{};
    const tensor_param& tp = graph->get_tensor_param(tensor_id);
    block.dims = std::min(std::max(tp.dims, 0), 8);
    for (int i = 0; i < 8; ++i)
      block.shape[i] = i < block.dims ? tp.shape[i] : FW_SHAPE_UNUSED_ENTRY;
    std::memcpy(info.shape_block, &block, sizeof(block));
    bytes += 4 + FW_SHAPE_BLOCK_BYTES;
  }
  return bytes;
}

int static_st_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_outputs,
                                group_type_t group_type) {
  const uint32_t channel = static_cast<uint32_t>(graph->get_tensor_channels(tensor_id));
  // Stored straight into a concatenation's global output.
  int concat_tensor_id = 0, concat_c = 0, c_idx = 0;
  if (!graph->get_tensor_dst_layers(tensor_id).empty() &&
      graph->get_st_by_concatway_flag(tensor_id) == 1) {
    auto& concatway = ts->get_concatway_tensor_info();
    auto it = concatway.find(tensor_id);
    QY_ASSERT(it != concatway.end(), "tensor_id=%d has no concat layer in the time steps",
              tensor_id);
    const std::vector<int> outs = graph->get_layer_output_tensors(it->second);
    QY_ASSERT(!outs.empty(), "concat layer_id=%d has no output", it->second);
    concat_tensor_id = outs[0];
    concat_c = graph->get_tensor_channels(concat_tensor_id);
    for (int in : graph->get_layer_input_tensors(it->second)) {
      if (in == tensor_id) break;
      c_idx += graph->get_tensor_channels(in);
    }
  }
  // Written into a local concatenation's buffer: lane and channel row of
  // its channel offset.
  uint32_t local_offset = 0;
  int local_out = -1, local_cidx = 0;
  if (ts->get_tensor_to_concat_info(tensor_id, local_out, local_cidx, graph) != -1) {
    const int npu = graph->chip().get_npu_num();
    const int h = graph->get_tensor_height(tensor_id, group_type);
    const int w = graph->get_tensor_width(tensor_id, group_type);
    local_offset = static_cast<uint32_t>(
        ts->get_mem_buffer_offset(local_out, time_step) +
        (local_cidx / npu) * get_neuron_csize_local(graph->chip(), h, w, DTYPE_FP32) +
        (local_cidx % npu) * graph->chip().get_lmem_size());
  } else {
    local_offset = static_cast<uint32_t>(ts->get_mem_buffer_offset(tensor_id, time_step));
  }
  uint8_t merge_npu_c = 0, split_c_num = 0;
  const int producer = graph->get_tensor_source_layer(tensor_id);
  if (producer >= 0 && graph->get_layer_type(producer) == QYNET_REORG) {
    const reorg_layer_param& rp = graph->get_layer_param(producer).layer_param_u.reorg_param;
    if (rp.reverse == 0) {
      merge_npu_c = static_cast<uint8_t>(rp.out_merge_c);
      split_c_num = static_cast<uint8_t>(rp.out_split_c);
    }
  }
  const uint32_t dtype = get_ir_size_type_word(graph, tensor_id);
  const uint8_t store_mode = gdma_store_mode(graph, tensor_id);
  const bool extend = concat_c > 65535 || channel > 65535;
  const bool to_output = gdma_in_list(subnet_outputs, tensor_id) ||
                         (concat_tensor_id > 0 && gdma_in_list(subnet_outputs, concat_tensor_id));
  // The four store records carry the same fields; the 16-bit forms narrow
  // the tensor id, channel, channel index and concatenation channels.
  auto store = [&](auto r, auto kind) {
    r.local_offset = local_offset;
    r.tensor_id = static_cast<decltype(r.tensor_id)>(tensor_id);
    r.channel = static_cast<decltype(r.channel)>(channel);
    r.c_idx = static_cast<decltype(r.c_idx)>(c_idx);
    r.concat_c = static_cast<decltype(r.concat_c)>(concat_c);
    r.concat_tensor_id = static_cast<uint32_t>(concat_tensor_id);
    r.merge_npu_c = merge_npu_c;
    r.split_c_num = split_c_num;
    r.data_type = dtype;
    r.store_mode = store_mode;
    return set_gdma_payload(info, kind, r);
  };
  if (to_output) {
    return extend ? store(zeroed_gdma_record<fw_gdma_st_out_extend_neuron_t>(),
                          FW_GDMA_ST_OUTPUT_EXTEND_NEURON)
                  : store(zeroed_gdma_record<fw_gdma_st_out_neuron_t>(), FW_GDMA_ST_OUT_NEURON);
  }
  const uint64_t global_offset =
      gdma_global_addr(graph, concat_c > 0 ? concat_tensor_id : tensor_id);
  if (!extend) {
    auto r = zeroed_gdma_record<fw_gdma_st_itm_neuron_t>();
    r.global_offset = global_offset;
    return store(r, FW_GDMA_ST_ITM_NEURON);
  }
  auto r = zeroed_gdma_record<fw_gdma_st_itm_extend_neuron_t>();
  r.global_offset = global_offset;
  return store(r, FW_GDMA_ST_ITM_EXTEND_NEURON);
}

namespace {

// Occurrences of a tensor among a concat layer's inputs already moved, per
// (concat layer, tensor); an entry leaves when all of its occurrences moved.
std::map<std::pair<int, int>, int>& moved_concat_occurrences() {
  static std::map<std::pair<int, int>, int> table;
  return table;
}

}  // namespace

void reset_moved_concat_occurrences() { moved_concat_occurrences().clear(); }

int static_mv_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_outputs) {
  int concat_tensor_id = 0, concat_c = 0, c_idx = 0;
  const std::vector<int>& concat_layers = ts->get_layer_for_concat();
  if (!graph->get_tensor_dst_layers(tensor_id).empty() && !concat_layers.empty() &&
      graph->layer_is_caxis_concat(concat_layers[0])) {
    const int layer = concat_layers[0];
    const std::vector<int> outs = graph->get_layer_output_tensors(layer);
    QY_ASSERT(!outs.empty(), "concat layer_id=%d has no output", layer);
    concat_tensor_id = outs[0];
    concat_c = graph->get_tensor_channels(concat_tensor_id);
    const std::vector<int> ins = graph->get_layer_input_tensors(layer);
    const int occurrences = static_cast<int>(std::count(ins.begin(), ins.end(), tensor_id));
    auto& moved = moved_concat_occurrences();
    const std::pair<int, int> key(layer, tensor_id);
    int seen = 0, sum = 0;
    for (int in : ins) {
      if (in == tensor_id && ++seen > moved[key]) {
        moved[key] = seen;
        break;
      }
      sum += graph->get_tensor_channels(in);
    }
    c_idx = sum;
    if (moved[key] >= occurrences) moved.erase(key);
  }
  QY_ASSERT(concat_c > 0, "concat channel:%d,concat_tensor_id:%d", concat_c, concat_tensor_id);
  const uint32_t channel = static_cast<uint32_t>(graph->get_tensor_channels(tensor_id));
  const uint32_t dtype = get_ir_size_type_word(graph, tensor_id);
  const uint64_t src = gdma_global_addr(graph, tensor_id);
  if (gdma_in_list(subnet_outputs, concat_tensor_id)) {
    auto r = zeroed_gdma_record<fw_gdma_mv_out_neuron_t>();
    r.src_global_offset = src;
    r.tensor_id = static_cast<uint16_t>(tensor_id);
    r.channel = static_cast<uint16_t>(channel);
    r.c_idx = static_cast<uint16_t>(c_idx);
    r.concat_c = static_cast<uint16_t>(concat_c);
    r.concat_tensor_id = static_cast<uint32_t>(concat_tensor_id);
    r.data_type = dtype;
    return set_gdma_payload(info, FW_GDMA_MV_OUTPUT_NEURON, r);
  }
  const uint64_t dst = gdma_global_addr(graph, concat_tensor_id);
  if (channel > 65535 || concat_c > 65535) {
    auto r = zeroed_gdma_record<fw_gdma_mv_itm_extend_neuron_t>();
    r.src_global_offset = src;
    r.dst_global_offset = dst;
    r.tensor_id = static_cast<uint32_t>(tensor_id);
    r.c_idx = static_cast<uint32_t>(c_idx);
    r.concat_tensor_id = static_cast<uint32_t>(concat_tensor_id);
    r.data_type = dtype;
    r.channel = channel;
    r.concat_c = static_cast<uint32_t>(concat_c);
    r.store_mode = gdma_store_mode(graph, tensor_id);
    return set_gdma_payload(info, FW_GDMA_MV_ITM_EXTEND_NEURON, r);
  }
  auto r = zeroed_gdma_record<fw_gdma_mv_itm_neuron_t>();
  r.src_global_offset = src;
  r.dst_global_offset = dst;
  r.tensor_id = static_cast<uint16_t>(tensor_id);
  r.channel = static_cast<uint16_t>(channel);
  r.c_idx = static_cast<uint16_t>(c_idx);
  r.concat_c = static_cast<uint16_t>(concat_c);
  r.concat_tensor_id = static_cast<uint32_t>(concat_tensor_id);
  r.data_type = dtype;
  return set_gdma_payload(info, FW_GDMA_MV_ITM_NEURON, r);
}

int static_ld_g2l2_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                              ir_tensor_gdma_info& info,
                              const std::vector<unsigned>& subnet_inputs) {
  const std::pair<int, int> l2 = ts->get_l2_buffer_locate(tensor_id, time_step);
  auto r = zeroed_gdma_record<fw_gdma_ld_g2l2_t>();
  r.global_offset = gdma_global_addr(graph, tensor_id);
  r.l2_offset = static_cast<uint32_t>(l2.first);
  r.tensor_id = static_cast<uint32_t>(tensor_id);
  r.tensor_type = is_COEFF(graph->get_tensor_type(tensor_id)) ? 2
                  : gdma_in_list(subnet_inputs, tensor_id)    ? 0
                                                              : 1;
  r.length = static_cast<uint32_t>(l2.second);
  r.data_type = get_ir_size_type_word(graph, tensor_id);
  return set_gdma_payload(info, FW_GDMA_LD_G2L2, r);
}

}  // namespace qycompiler
