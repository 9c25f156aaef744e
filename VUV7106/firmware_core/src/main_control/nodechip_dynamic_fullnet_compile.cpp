// The walker of dynamic-run IR: groups in order, a single global layer per
// one-step group, and layer groups run slice by slice as a software
// pipeline whose stages work on successive slices.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "dynamic_layer_check.h"
#include "dynamic_runtime.h"
#include "firmware_common_inline.h"
#include "firmware_profile.h"
#include "fw_layer_types.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

// Controls not built in this backend stay null in the tables and stop the run
// with the walker's own message.
#define DYN_DECLARE_GLOBAL_(id, name) \
  extern "C" __attribute__((weak)) void name(dynamic_context_t*, layer_tensor_info_t*);
#define DYN_DECLARE_LOCAL_(id, name)                                                     \
  extern "C" __attribute__((weak)) void name(dynamic_context_t*, swpipe_info_t*, \
                                             layer_tensor_info_t*);
FW_QYNET_GLOBAL_CONTROLS(DYN_DECLARE_GLOBAL_)
FW_QYNET_LOCAL_CONTROLS(DYN_DECLARE_LOCAL_)
#undef DYN_DECLARE_GLOBAL_
#undef DYN_DECLARE_LOCAL_

extern "C" {
void dynamic_load_neuron_ctrl(dynamic_context_t*, swpipe_info_t*, int);
void dynamic_store_neuron_ctrl(dynamic_context_t*, swpipe_info_t*, int);
void dynamic_move_neuron_ctrl(dynamic_context_t*, swpipe_info_t*, int);
void dynamic_load_coeff_ctrl(dynamic_context_t*, swpipe_info_t*, int);
void dynamic_load_coeff_neuron_ctrl(dynamic_context_t*, swpipe_info_t*, int);
}

namespace {

constexpr uint32_t kGdmaSlots = 14;

dynamic_global_ctrl_t g_global_func_map[FW_QYNET_CONTROL_SLOTS];
dynamic_local_ctrl_t g_local_func_map[FW_QYNET_CONTROL_SLOTS];
dynamic_gdma_ctrl_t g_gdma_func_map[kGdmaSlots];
bool g_tables_filled = false;
dynamic_walk_observer_t g_observer = nullptr;

void fill_dispatch_tables() {
#define DYN_SET_GLOBAL_(id, name) g_global_func_map[id] = name;
#define DYN_SET_LOCAL_(id, name) g_local_func_map[id] = name;
  FW_QYNET_GLOBAL_CONTROLS(DYN_SET_GLOBAL_)
  FW_QYNET_LOCAL_CONTROLS(DYN_SET_LOCAL_)
#undef DYN_SET_GLOBAL_
#undef DYN_SET_LOCAL_
  g_gdma_func_map[FW_GDMA_LD_IN_NEURON] = dynamic_load_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_LD_ITM_NEURON] = dynamic_load_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_LD_ITM_EXTEND_NEURON] = dynamic_load_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_ST_OUT_NEURON] = dynamic_store_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_ST_ITM_NEURON] = dynamic_store_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_LD_COEFF] = dynamic_load_coeff_ctrl;
  g_gdma_func_map[FW_GDMA_LD_COEFF_NERUON] = dynamic_load_coeff_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_MV_ITM_NEURON] = dynamic_move_neuron_ctrl;
  g_gdma_func_map[FW_GDMA_MV_OUTPUT_NEURON] = dynamic_move_neuron_ctrl;
  g_tables_filled = true;
}

void unpack_version(dynamic_context_t* ctx) {
  const uint32_t word = dynamic_read_u32(ctx);
  if ((word & DYNAMIC_IR_MARKER_MASK) != DYNAMIC_IR_MARKER) {
    std::puts("[FW ERR] Invalid param start, please check unpacking before this point.");
    QY_ASSERT_FAIL_AS("unpack_version", nullptr);
  }
  ctx->ir_version = word >> DYNAMIC_IR_VERSION_SHIFT;
}

void* profile_open(uint64_t id) {
  return profile_time_enabled() ? profile_time_begin_func(id) : nullptr;
}
void profile_close(dynamic_context_t* ctx, void* record) {
  if (record != nullptr) profile_time_end(record);
  ctx->profile_record = nullptr;
}

// The kernels' commands carry no command-id prefix: the engine-order check
// names them after the record that runs them.
template <class... Args>
void name_emitter(const char* fmt, Args... args) {
  char text[96] = "the dynamic run's ";
  const size_t n = std::strlen(text);
  std::snprintf(text + n, sizeof(text) - n, fmt, args...);
  engine_order_context(text);
}

void fw_call_global_layer(dynamic_context_t* ctx) {
  ctx->layer_type = dynamic_read_u32(ctx);
  if (ctx->layer_type > 127) QY_ASSERT_FAIL_AS("fw_call_global_layer", nullptr);
  dynamic_global_ctrl_t func =
      ctx->layer_type < FW_QYNET_TYPE_END ? g_global_func_map[ctx->layer_type] : nullptr;
  if (func == nullptr) {
    std::printf("[FW ERR] global layer_func for layer_type=%d should not be NULL!\n",
                static_cast<int>(ctx->layer_type));
    QY_ASSERT_FAIL_AS("fw_call_global_layer", nullptr);
    return;
  }
  void* record = profile_open((static_cast<uint64_t>(ctx->group_idx) << 48) | ctx->layer_type);
  ctx->profile_record = record;
  unpack_version(ctx);
  ctx->layer_param_size = dynamic_read_u32(ctx);
  dynamic_ir_need(ctx, ctx->layer_param_size);
  // The next record starts where this one's length says, whatever its
  // control read: a control that reads short or long shifts nothing after it.
  const uint8_t* const record_end = ctx->ir_ptr + ctx->layer_param_size;
  if (g_observer != nullptr) g_observer(0, ctx->layer_type, 0, 0, 0);
  name_emitter("global layer of type %u in group %d", ctx->layer_type, ctx->group_idx);
  layer_tensor_info_t info;
  std::memset(&info, 0, sizeof(info));
  unpack_global_tensors(ctx, &info);
  func(ctx, &info);
  ctx->ir_ptr = record_end;
  profile_close(ctx, record);
}

struct PipeState {
  uint32_t stages = 1;
  int iteration = 0;
  int drain = 0;
  bool draining = false;
};

// Header word of a staged record: its stage, and whether it runs now.
bool staged_record_runs(dynamic_context_t* ctx, const PipeState& st, int* stage) {
  *stage = 0;
  if (st.stages <= 1) return true;
  const uint32_t header = dynamic_read_u32(ctx);
  const uint32_t length = header & FW_RECORD_LENGTH_MASK;
  *stage = static_cast<int>(header >> FW_RECORD_STAGE_SHIFT);
  if (*stage >= static_cast<int>(st.stages))
    dynamic_fw_fatal("record of stage %d in a group of %u stages.\n", *stage, st.stages);
  if (*stage > st.iteration || (st.draining && *stage < st.drain)) {
    ctx->ir_ptr += length;
    return false;
  }
  return true;
}

void fw_local_only_layer_call(dynamic_context_t* ctx, swpipe_info_t* pipe, const PipeState& st) {
  int stage;
  if (!staged_record_runs(ctx, st, &stage)) return;
  ctx->layer_type = dynamic_read_u32(ctx);
  unpack_version(ctx);
  ctx->layer_param_size = dynamic_read_u32(ctx);
  dynamic_ir_need(ctx, ctx->layer_param_size);
  dynamic_local_ctrl_t func =
      ctx->layer_type < FW_QYNET_TYPE_END ? g_local_func_map[ctx->layer_type] : nullptr;
  if (func == nullptr) {
    std::printf("[FW ERR] local layer_func for layer_type=%d should not be NULL!\n",
                static_cast<int>(ctx->layer_type));
    QY_ASSERT_FAIL_AS("fw_local_only_layer_call", nullptr);
    return;
  }
  void* record = profile_open((static_cast<uint64_t>(ctx->group_idx) << 48) | (1ull << 32) |
                              ctx->layer_type);
  ctx->profile_record = record;
  if (g_observer != nullptr) g_observer(1, ctx->layer_type, st.iteration, stage, 0);
  name_emitter("local layer of type %u in group %d", ctx->layer_type, ctx->group_idx);
  layer_tensor_info_t info;
  std::memset(&info, 0, sizeof(info));
  unpack_local_tensors(ctx, &pipe[stage], &info);
  func(ctx, &pipe[stage], &info);
  profile_close(ctx, record);
}

void fw_tensor_gdma_call(dynamic_context_t* ctx, swpipe_info_t* pipe, const PipeState& st,
                         int step, int k) {
  int stage;
  if (!staged_record_runs(ctx, st, &stage)) return;
  const int first_slice = st.iteration == stage ? 1 : 0;
  uint32_t type;
  dynamic_ir_need(ctx, 4);
  std::memcpy(&type, ctx->ir_ptr, 4);
  void* record = profile_open((static_cast<uint64_t>(ctx->group_idx) << 48) | (2ull << 32) |
                              (static_cast<uint64_t>(step & 0xFF) << 24) |
                              (static_cast<uint64_t>(k & 0xFF) << 16) | (type & 0xFFFFu));
  ctx->profile_record = record;
  name_emitter("tensor move %d of time step %d in group %d", k, step, ctx->group_idx);
  ctx->gdma_type = dynamic_read_u32(ctx);
  unpack_version(ctx);
  ctx->layer_param_size = dynamic_read_u32(ctx);
  dynamic_ir_need(ctx, ctx->layer_param_size);
  dynamic_gdma_ctrl_t func = ctx->gdma_type < kGdmaSlots ? g_gdma_func_map[ctx->gdma_type] : nullptr;
  if (func == nullptr) {
    std::printf("[FW ERR] Unknown gdma operation in dynamic compiler, %d.\n",
                static_cast<int>(ctx->gdma_type));
    QY_ASSERT_FAIL_AS("fw_tensor_gdma_call", nullptr);
    profile_close(ctx, record);
    return;
  }
  if (g_observer != nullptr) g_observer(2, ctx->gdma_type, st.iteration, stage, first_slice);
  func(ctx, &pipe[stage], first_slice);
  profile_close(ctx, record);
}

void fw_call_local_layer(dynamic_context_t* ctx) {
  const int timestep_num = ctx->timestep_num;
  const uint32_t nslice = ctx->nslice;
  PipeState st;
  st.stages = ctx->swpipl_stage_num == 0 ? 1 : ctx->swpipl_stage_num;
  uint32_t N = 1, H = 1;
  int batch_switch = 1;
  if (ctx->group_in_num > 0) {
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    // The ids may sit unaligned in the stream.
    if (ctx->h_split) {
      fw_input_tensor_info rec;
      std::memcpy(&rec, ctx->group_in_records, sizeof(rec));
      info.tensor_id = rec.tensor_id;
    } else {
      std::memcpy(&info.tensor_id, ctx->group_in_ids, 4);
    }
    dynamic_context_tensor_find_info(ctx, &info);
    if (info.shape != nullptr) {
      if (info.dims > 2) H = static_cast<uint32_t>(info.shape[2]);
      if (ctx->group_type == 1 && info.dims > 4) H = static_cast<uint32_t>(info.shape[3]);
      if (info.dims >= 1) {
        N = info.shape[0] == 0 ? 1 : static_cast<uint32_t>(info.shape[0]);
        batch_switch = info.shape[0];
      }
    }
  }
  uint32_t h_step = H, h_start = 0;
  if (ctx->h_split) {
    // An h-split group slices its first input: without one nothing bounds the loop.
    if (ctx->group_in_num <= 0)
      dynamic_fw_fatal("h-split group %d has no inputs.\n", ctx->group_idx);
    fw_input_tensor_info rec;
    std::memcpy(&rec, ctx->group_in_records, sizeof(rec));
    const uint32_t kh = rec.global_kh, sh = rec.global_stride_h;
    const uint32_t down = rec.global_down_pad_h, up = rec.global_up_pad_h;
    h_step = rec.max_hslice + sh - kh;
    h_start = up;
    const uint32_t span = up + down - kh + H;
    // A kernel taller than the padded input would wrap the height and the
    // slice loop would not end.
    auto shrink = [&](uint32_t k) {
      if (static_cast<uint64_t>(k) > static_cast<uint64_t>(H) + down + 1)
        dynamic_fw_fatal("h-split group %d: kernel height %u above the padded height %u.\n",
                         ctx->group_idx, k, H + down);
      H = H + down - k + 1;
    };
    if (sh != 0 && span % sh == 0 && down < kh) {
      shrink(kh);
    } else if (down < rec.global_pool_kh) {
      shrink(rec.global_pool_kh);
    }
    if (h_step == 0) dynamic_fw_fatal("h-split group %d has a height step of 0.\n", ctx->group_idx);
  }
  if (nslice == 0 && N > 0)
    dynamic_fw_fatal("group %d has nslice 0: its batch loop would never finish.\n",
                     ctx->group_idx);
  auto* pipe = static_cast<swpipe_info_t*>(std::calloc(st.stages, sizeof(swpipe_info_t)));
  QY_CHECK_ALWAYS(pipe != nullptr, "none.");
  const uint8_t* steps_start = ctx->ir_ptr;
  const uint8_t* steps_end = steps_start;
  uint32_t batch_pos = 0, h_idx = 0;
  while (batch_pos < N || st.draining) {
    for (int k = static_cast<int>(st.stages) - 2; k >= 0; --k) pipe[k + 1] = pipe[k];
    if (!st.draining) {
      pipe[0].local_tensors = local_tensor_head_create();
      pipe[0].n_idx = static_cast<int32_t>(batch_pos);
      pipe[0].h_idx = static_cast<int32_t>(h_idx);
      const uint32_t left = N - batch_pos;
      pipe[0].n_slice = batch_switch == 0 ? 0 : static_cast<int32_t>(nslice < left ? nslice : left);
    } else {
      std::memset(&pipe[0], 0, sizeof(pipe[0]));
    }
    ctx->ir_ptr = steps_start;
    for (int j = 0; j < timestep_num; ++j) {
      tpu_parallel_start();
      const uint32_t layer_num = dynamic_read_u32(ctx);
      for (uint32_t l = 0; l < layer_num; ++l) fw_local_only_layer_call(ctx, pipe, st);
      const uint32_t move_num = dynamic_read_u32(ctx);
      for (uint32_t m = 0; m < move_num; ++m) fw_tensor_gdma_call(ctx, pipe, st, j, static_cast<int>(m));
      tpu_parallel_end();
    }
    steps_end = ctx->ir_ptr;
    if (st.iteration >= static_cast<int>(st.stages) - 1) {
      local_tensor_node_destroy(pipe[st.stages - 1].local_tensors);
      pipe[st.stages - 1].local_tensors = nullptr;
    }
    ++st.iteration;
    if (st.draining) {
      ++st.drain;
      st.draining = st.drain < static_cast<int>(st.stages);
      continue;
    }
    ++h_idx;
    if (static_cast<uint64_t>(h_idx) * h_step < static_cast<uint64_t>(h_start) + H) continue;
    h_idx = 0;
    batch_pos += nslice;
    if (batch_pos < N) continue;
    if (st.stages > 1) {
      st.draining = true;
      st.drain = 1;
    }
  }
  // Stages still holding a table when the loop ends (a group of fewer slices
  // than stages never drains them through the last stage).
  for (uint32_t k = 0; k < st.stages; ++k) {
    bool shared = false;
    for (uint32_t m = k + 1; m < st.stages; ++m)
      if (pipe[m].local_tensors == pipe[k].local_tensors) shared = true;
    if (!shared) local_tensor_node_destroy(pipe[k].local_tensors);
  }
  std::free(pipe);
  ctx->ir_ptr = steps_end;
}

}  // namespace

extern "C" {

void dynamic_set_walk_observer(dynamic_walk_observer_t observer) { g_observer = observer; }

void dynamic_init(dynamic_context_t* ctx, const void* ir, uint64_t ctx_limit, int32_t apd_ctx_num,
                  const uint64_t* limits, const uint64_t* offsets, uint64_t ctx_base) {
  if (!g_tables_filled) fill_dispatch_tables();
  dynamic_context_init(ctx, ir, ctx_limit, apd_ctx_num, limits, offsets, ctx_base);
}

void dynamic_fullnet_compile(dynamic_context_t* ctx, int32_t input_num,
                             const fw_fullnet_tensor_info_t* input_infos, int32_t output_num,
                             fw_fullnet_tensor_info_t* output_infos) {
  dynamic_context_set_io_tensors(ctx, input_num, input_infos, output_num, output_infos);
  while (dynamic_context_next_group(ctx)) {
    if (dynamic_context_is_global(ctx)) {
      fw_call_global_layer(ctx);
    } else {
      fw_call_local_layer(ctx);
    }
  }
}

void nodechip_dynamic_fullnet_compile(const void* ir, uint64_t ctx_limit, int apd_ctx_num,
                                      const uint64_t* limits, const uint64_t* offsets,
                                      uint64_t ctx_base, int input_num,
                                      const fw_fullnet_tensor_info_t* input_infos, int output_num,
                                      fw_fullnet_tensor_info_t* output_infos, cmd_id_node* id_node,
                                      void** ref_output_data, void** ref_input_data) {
  if (id_node != nullptr) {
    cmd_id_node copy = *id_node;
    tpu_set_id_node(&copy);
  }
  dynamic_context_t ctx;
  dynamic_init(&ctx, ir, ctx_limit, apd_ctx_num, limits, offsets, ctx_base);
  ctx.ref_output_data = ref_output_data;
  ctx.ref_input_data = ref_input_data;
  dynamic_layer_check_run_begin();
  dynamic_fullnet_compile(&ctx, input_num, input_infos, output_num, output_infos);
}

}  // extern "C"

namespace {

// Words of an API message; a uint64 is two words, low word first.
class MessageReader {
 public:
  explicit MessageReader(const uint32_t* p) : p_(p) {}
  uint32_t u32() { return *p_++; }
  uint64_t u64() {
    const uint64_t lo = *p_++;
    return lo | (static_cast<uint64_t>(*p_++) << 32);
  }

 private:
  const uint32_t* p_;
};

constexpr int kMaxCtxNum = 1024;

}  // namespace

extern "C" int wq_api_dynamic_fullnet(const uint32_t* payload) {
  tpu_initialize();
  MessageReader m(payload);
  const uint64_t ir_addr = m.u64();
  (void)m.u32();
  const uint32_t input_num = m.u32();
  auto* inputs = static_cast<fw_fullnet_tensor_info_t*>(
      std::calloc(input_num + 1, sizeof(fw_fullnet_tensor_info_t)));
  QY_CHECK_ALWAYS(inputs != nullptr, "no host memory for %u input descriptions", input_num);
  for (uint32_t i = 0; i < input_num; ++i) {
    fw_fullnet_tensor_info_t& t = inputs[i];
    t.addr = m.u64();
    const uint32_t w = m.u32();
    t.dims = static_cast<int32_t>(w & 0xFFFFu);
    t.dtype = static_cast<int32_t>((w >> 16) & 0xFFu);
    const int n = t.dims < 8 ? t.dims : 8;
    for (int d = 0; d < 8; ++d) t.shape[d] = d < n ? static_cast<int32_t>(m.u32()) : 1;
    t.elem_num = static_cast<int32_t>(m.u32());
  }
  const uint32_t output_num = m.u32();
  auto* outputs = static_cast<fw_fullnet_tensor_info_t*>(
      std::calloc(output_num + 1, sizeof(fw_fullnet_tensor_info_t)));
  QY_CHECK_ALWAYS(outputs != nullptr, "no host memory for %u output descriptions", output_num);
  for (uint32_t i = 0; i < output_num; ++i) outputs[i].addr = m.u64();
  const uint32_t shape_back = m.u32();
  const uint64_t shape_addr = m.u64();
  const uint64_t ctx_limit = m.u64();
  const int apd_ctx_num = static_cast<int>(m.u32());
  const int max_ctx_num = kMaxCtxNum;
  QY_ASSERT_IMPL_("ASSERT_FS", "wq_api_dynamic_fullnet", apd_ctx_num > 0, "apd_ctx_num > 0",
                  nullptr);
  QY_ASSERT_IMPL_("ASSERT_FS", "wq_api_dynamic_fullnet", apd_ctx_num < max_ctx_num,
                  "apd_ctx_num < max_ctx_num", nullptr);
  // The region count sizes the reads below: bounded whatever the switch says.
  if (apd_ctx_num < 0 || apd_ctx_num >= max_ctx_num)
    dynamic_fw_fatal("dynamic fullnet message with %d regions, at most %d.\n", apd_ctx_num,
                     max_ctx_num - 1);
  uint64_t limits[kMaxCtxNum], offsets[kMaxCtxNum];
  for (int i = 0; i < apd_ctx_num; ++i) limits[i] = m.u64() + ctx_limit;
  for (int i = 0; i < apd_ctx_num; ++i) offsets[i] = m.u64();
  const uint64_t ctx_base = m.u64();
  invalidate_cache(ir_addr, 0);
  const void* ir = tpu_global_mem_addr(ir_addr);
  dynamic_context_t ctx;
  dynamic_init(&ctx, ir, ctx_limit, apd_ctx_num, limits, offsets, ctx_base);
  // A message's stream lies in global memory: its walk must not leave it.
  ctx.ir_end = static_cast<const uint8_t*>(tpu_global_mem_addr(GLOBAL_MEM_START_ADDR)) +
               cmodel_get_global_mem_size(get_cur_nodechip_idx());
  dynamic_fullnet_compile(&ctx, static_cast<int32_t>(input_num), inputs,
                          static_cast<int32_t>(output_num), outputs);
  if (shape_back != 0 && output_num > 0) {
    const uint64_t bytes = 40ull * output_num;
    // The whole area must lie in global memory, not only its first byte.
    (void)tpu_global_mem_addr(shape_addr + bytes - 1);
    auto* area = static_cast<uint8_t*>(tpu_global_mem_addr(shape_addr));
    for (uint32_t i = 0; i < output_num; ++i) {
      uint8_t* rec = area + 40ull * i;
      const int32_t dims = outputs[i].dims;
      std::memcpy(rec, &dims, 4);
      const int n = dims < 0 ? 0 : (dims < 8 ? dims : 8);
      std::memcpy(rec + 4, outputs[i].shape, 4ull * n);
      std::memcpy(rec + 36, &outputs[i].elem_num, 4);
    }
    flush_cache(shape_addr, 0);
  }
  tpu_poll();
  std::free(inputs);
  std::free(outputs);
  return 0;
}
