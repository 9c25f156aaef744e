// Tensor moves of a layer group's time steps (global <-> local slices and
// global-to-global moves), and the command-id bookkeeping at the borders of
// a parallel section. Inside a section BDC and GDMA commands are numbered
// under nodes of their own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "dynamic_runtime.h"
#include "tpu_device.h"
#include "tpu_utils.h"

namespace {

void profile_note(const char* text) {
  if (get_enable_profile() && get_profile_file() != nullptr) std::fputs(text, get_profile_file());
}

void copy_ids(cmd_id_node* dst, const cmd_id_node* src) {
  dst->bd_cmd_id = src->bd_cmd_id;
  dst->gdma_cmd_id = src->gdma_cmd_id;
  dst->cmd_id_cycle = src->cmd_id_cycle;
  std::memcpy(dst->id_prefix, src->id_prefix, sizeof(dst->id_prefix));
}

}  // namespace

// The parallel flags of the two section nodes stay as they were.
extern "C" void cmd_id_divide(cmd_id_node* node, cmd_id_node* bdc_node, cmd_id_node* gdma_node) {
  profile_note("[qyprofile] start parallel.\n");
  copy_ids(bdc_node, node);
  copy_ids(gdma_node, node);
  node->in_parallel_state = 1;
}

extern "C" void cmd_id_merge(cmd_id_node* node, const cmd_id_node* bdc_node,
                             const cmd_id_node* gdma_node) {
  node->bd_cmd_id = std::max(bdc_node->bd_cmd_id, gdma_node->bd_cmd_id);
  node->gdma_cmd_id = std::max(bdc_node->gdma_cmd_id, gdma_node->gdma_cmd_id);
  // Cycle counts compare signed.
  node->cmd_id_cycle = static_cast<uint64_t>(std::max(
      static_cast<int64_t>(bdc_node->cmd_id_cycle), static_cast<int64_t>(gdma_node->cmd_id_cycle)));
  node->in_parallel_state = 0;
  cmdid_overflow_reset(node);
  profile_note("[qyprofile] end parallel.\n");
}

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemPerNpu = 0x40000;

template <typename T>
void read_record(dynamic_context_t* ctx, T* rec, const char* func, const char* cond) {
  std::memset(rec, 0, sizeof(T));
  QY_ASSERT_AS(func, cond, ctx->layer_param_size <= sizeof(T));
  const uint32_t n = std::min<uint32_t>(ctx->layer_param_size, sizeof(T));
  std::memcpy(rec, ctx->ir_ptr, n);
  ctx->ir_ptr += ctx->layer_param_size;
}

int align_up(int v, int a) { return a <= 0 ? v : (v + a - 1) / a * a; }

struct Nchw {
  int n = 1, c = 1, h = 1, w = 1, d = 1;
};

// The 4-D view of a tensor's run-time shape; depth in 3-D groups.
Nchw view_of(const dynamic_context_t* ctx, const tensor_basic_info_t& info) {
  int32_t s4[4];
  assign_shape_by_dim(&info, s4, 4);
  Nchw v;
  v.n = s4[0];
  v.c = s4[1];
  v.h = s4[2];
  v.w = s4[3];
  if (ctx->group_type == 1 && info.dims > 4) {
    v.d = info.shape[2];
    v.h = info.shape[3];
    v.w = 1;
    for (int i = 4; i < info.dims; ++i) v.w *= info.shape[i];
  }
  if (v.d > 1)
    dynamic_fw_fatal("tensor %u of depth %d: 3-D local groups are not run by this interpreter.\n",
                     info.tensor_id, v.d);
  return v;
}

struct HSlice {
  int pad_top = 0, first = 0, rows = 0;
};

HSlice h_slice_rule(int start, int pad_up, int max_hslice, int H) {
  HSlice s;
  if (start <= pad_up) {
    s.pad_top = pad_up - start;
    s.first = 0;
    s.rows = std::min(max_hslice - s.pad_top, H);
  } else {
    s.first = start - pad_up;
    s.rows = max_hslice + s.first > H ? H - s.first : max_hslice;
  }
  return s;
}

bool find_group_input(const dynamic_context_t* ctx, uint32_t id, fw_input_tensor_info* out) {
  for (int i = 0; i < ctx->group_in_num; ++i) {
    std::memcpy(out, ctx->group_in_records + 16 * i, sizeof(*out));
    if (out->tensor_id == id) return true;
  }
  return false;
}

// Height slice of a group input for the stage; max_hslice out for the node.
HSlice group_input_slice(const dynamic_context_t* ctx, const swpipe_info_t* stage, uint32_t id,
                         int H, int* h_slice, const char* func) {
  HSlice s;
  s.rows = H;
  *h_slice = H;
  if (!ctx->h_split || H == 1) return s;
  fw_input_tensor_info rec;
  if (!find_group_input(ctx, id, &rec)) {
    std::printf("[FW ERR] Cannot find group input tensor id %d.\n", static_cast<int>(id));
    QY_ASSERT_FAIL_AS(func, nullptr);
    return s;
  }
  const int start = (rec.global_stride_h + rec.max_hslice - rec.global_kh) * stage->h_idx;
  *h_slice = rec.max_hslice;
  return h_slice_rule(start, rec.global_up_pad_h, rec.max_hslice, H);
}

uint32_t local_address(uint32_t local_offset, int cidx, int esize, int c_stride) {
  return static_cast<uint32_t>(cidx % kNpuNum) * kLocalMemPerNpu + local_offset +
         static_cast<uint32_t>((cidx / kNpuNum) * esize * c_stride);
}

// The fields both load records carry, and both store records, and both
// move records, whatever their widths in the record.
struct MoveFields {
  uint32_t local_offset = 0, tensor_id = 0, refer_id = 0, cidx = 0, concat_c = 0, consumer = 0;
  uint32_t channel = 0, concat_id = 0;
  int32_t dtype = 0;
};

template <typename R>
MoveFields load_fields(const R& r) {
  MoveFields f;
  f.local_offset = r.local_offset;
  f.tensor_id = r.tensor_id;
  f.refer_id = r.refer_id;
  f.cidx = r.cidx;
  f.concat_c = r.concat_c;
  f.dtype = static_cast<int32_t>(r.data_type);
  f.consumer = r.consumer_num;
  return f;
}

template <typename R>
MoveFields store_fields(const R& r) {
  MoveFields f;
  f.local_offset = r.local_offset;
  f.tensor_id = r.tensor_id;
  f.cidx = r.c_idx;
  f.concat_c = r.concat_c;
  f.concat_id = r.concat_tensor_id;
  f.dtype = static_cast<int32_t>(r.data_type);
  return f;
}

template <typename R>
MoveFields move_fields(const R& r) {
  MoveFields f;
  f.tensor_id = r.tensor_id;
  f.channel = r.channel;
  f.cidx = r.c_idx;
  f.concat_c = r.concat_c;
  f.concat_id = r.concat_tensor_id;
  f.dtype = static_cast<int32_t>(r.data_type);
  return f;
}

}  // namespace

extern "C" {

void poll_all_engine_done_internal(cmd_id_node*) { engine_order_polled(ENGINE_BD); }

void dynamic_load_neuron_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage, int) {
  MoveFields f;
  uint64_t gaddr = 0;
  if (ctx->gdma_type == FW_GDMA_LD_IN_NEURON) {
    fw_gdma_ld_in_neuron_t r;
    read_record(ctx, &r, "dynamic_load_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_ld_in_neuron_t)");
    f = load_fields(r);
    gaddr = dynamic_context_get_input_addr(ctx, f.refer_id);
  } else if (ctx->gdma_type == FW_GDMA_LD_ITM_EXTEND_NEURON) {
    fw_gdma_ld_itm_extend_neuron_t r;
    read_record(ctx, &r, "dynamic_load_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_ld_itm_extend_neuron_t)");
    f = load_fields(r);
    if (r.global_offset == 0) {
      tensor_basic_info_t owner;
      std::memset(&owner, 0, sizeof(owner));
      owner.tensor_id = f.tensor_id;
      dynamic_context_tensor_find_info(ctx, &owner);
      gaddr = owner.addr;
    } else {
      gaddr = dynamic_context_relocate_by_regions(ctx, r.global_offset);
    }
  } else {
    ctx->ir_ptr += ctx->layer_param_size;
    QY_ASSERT_FAIL_AS("dynamic_load_neuron_ctrl", nullptr);
  }
  const uint32_t local_offset = f.local_offset, tensor_id = f.tensor_id, refer_id = f.refer_id;
  const uint32_t cidx = f.cidx, concat_c = f.concat_c, consumer = f.consumer;
  const int32_t dtype = f.dtype;
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = refer_id;
  dynamic_context_tensor_find_info(ctx, &info);
  if (tensor_id == refer_id && info.addr != 0) gaddr = info.addr;
  const Nchw v = view_of(ctx, info);
  int h_slice = v.h;
  const HSlice hs = group_input_slice(ctx, stage, refer_id, v.h, &h_slice,
                                      "dynamic_load_neuron_ctrl");
  const data_type_t dt = tpu_type_convert(dtype);
  const int esize = tpu_data_type_size(dt);
  const int c_stride = align_up(hs.rows * v.w, tpu_eu_num(dt));
  const int n_stride = (v.c + kNpuNum - 1) / kNpuNum * c_stride;
  const uint32_t laddr = local_address(local_offset, static_cast<int>(cidx), esize, c_stride);
  if (stage->n_slice != 0 && v.c != 0 && hs.rows != 0 && v.w != 0) {
    const dim4 shape = {stage->n_slice, v.c, hs.rows, v.w};
    const dim4 gstride = {v.d * v.c * v.h * v.w, v.h * v.w, v.w, 1};
    const dim4 lstride = {n_stride, c_stride, v.w, 1};
    const uint64_t elem = (static_cast<uint64_t>(v.h) * stage->n_idx * v.c * v.d + hs.first) *
                          static_cast<uint64_t>(v.w);
    tpu_gdma_cpy_S2L(laddr, gaddr + elem * esize, &shape, &lstride, &gstride, dt);
  }
  local_tensor_data_t node;
  std::memset(&node, 0, sizeof(node));
  node.tensor_id = tensor_id;
  node.pad_h_top = hs.pad_top;
  node.h_idx = hs.first;
  node.h_slice = h_slice;
  node.dims = info.dims;
  if (info.shape != nullptr && info.dims > 0)
    std::memcpy(node.shape, info.shape, sizeof(int32_t) * std::min(info.dims, 8));
  if (concat_c != 0 && info.dims >= 2) node.shape[1] = static_cast<int32_t>(concat_c);
  node.consumer_num = static_cast<uint8_t>(consumer);
  node.elem_num = info.elem_num;
  node.dtype = info.dtype;
  local_tensor_node_push_front(stage->local_tensors, &node);
  // Loaded straight into a concatenation's output, the tensor is still an
  // input of that concatenation, which looks it up by its own id for its
  // slice and channel count: enter it too, read once (the concatenation is
  // its only reader in the group), as a convolution does for its output.
  if (tensor_id != refer_id) {
    node.tensor_id = refer_id;
    if (info.shape != nullptr && info.dims >= 2) node.shape[1] = info.shape[1];
    node.consumer_num = 1;
    local_tensor_node_push_front(stage->local_tensors, &node);
  }
}

void dynamic_store_neuron_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage, int) {
  MoveFields f;
  uint64_t gaddr = 0;
  if (ctx->gdma_type == FW_GDMA_ST_OUT_NEURON) {
    fw_gdma_st_out_neuron_t r;
    read_record(ctx, &r, "dynamic_store_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_st_out_neuron_t)");
    f = store_fields(r);
    gaddr = dynamic_context_get_output_addr(ctx, f.concat_c != 0 ? f.concat_id : f.tensor_id);
  } else {
    fw_gdma_st_itm_neuron_t r;
    read_record(ctx, &r, "dynamic_store_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_st_itm_neuron_t)");
    f = store_fields(r);
    gaddr = r.global_offset == 0 ? dynamic_context_get_output_addr(ctx, f.concat_id)
                                 : dynamic_context_relocate_by_regions(ctx, r.global_offset);
  }
  const uint32_t local_offset = f.local_offset, tensor_id = f.tensor_id, c_idx = f.cidx;
  const uint32_t concat_c = f.concat_c, concat_id = f.concat_id;
  const int32_t dtype = f.dtype;
  local_tensor_data_t node;
  local_tensor_node_find(stage->local_tensors, tensor_id, &node);
  int c = 1, h = 1, w = 1;
  if (node.dims >= 2) c = node.shape[1];
  if (node.dims >= 3) {
    h = node.shape[2];
    for (int i = 3; i < node.dims && i < 8; ++i) w *= node.shape[i];
  }
  if (ctx->group_type == 1 && node.dims > 4 && node.shape[2] > 1)
    dynamic_fw_fatal("tensor %u of depth %d: 3-D local groups are not run by this interpreter.\n",
                     tensor_id, node.shape[2]);
  const int rows = std::min(node.h_slice - node.pad_h_top, h - node.h_idx);
  const bool is_concat = static_cast<int>(concat_c) > c;
  const int c_total = is_concat ? static_cast<int>(concat_c) : c;
  const int c_index = is_concat ? static_cast<int>(c_idx) : 0;
  const data_type_t dt = tpu_type_convert(dtype);
  const int esize = tpu_data_type_size(dt);
  const int c_stride = align_up(rows * w, tpu_eu_num(dt));
  const int n_stride = (c_total + kNpuNum - 1) / kNpuNum * c_stride;
  if (stage->n_slice != 0 && c != 0 && w != 0 && rows > 0) {
    const dim4 shape = {stage->n_slice, c, rows, w};
    const dim4 gstride = {c_total * h * w, h * w, w, 1};
    const dim4 lstride = {n_stride, c_stride, w, 1};
    const uint64_t elem =
        ((static_cast<uint64_t>(stage->n_idx) * c_total + c_index) * h + node.h_idx) *
        static_cast<uint64_t>(w);
    tpu_gdma_cpy_L2S(gaddr + elem * esize, local_offset, &shape, &gstride, &lstride, dt);
  }
  int32_t shape[8];
  std::memcpy(shape, node.shape, sizeof(shape));
  shape[0] = stage->n_idx + stage->n_slice;
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.dims = node.dims;
  info.shape = shape;
  info.elem_num = node.elem_num;
  info.dtype = dtype;
  const uint32_t ids[2] = {tensor_id, concat_id};
  const int chans[2] = {c, c_total};
  for (int k = 0; k < (is_concat ? 2 : 1); ++k) {
    global_tensor_node_t* g = global_tensor_node_find(ctx->global_tensors, ids[k]);
    if (g == nullptr) continue;
    info.tensor_id = ids[k];
    if (node.dims >= 2) shape[1] = chans[k];
    info.addr = g->addr == 0 ? gaddr : 0;
    info.host_data = g->host_data;
    dynamic_context_global_set_output_info(ctx, &info, 0);
  }
}

void dynamic_move_neuron_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage, int) {
  uint64_t src = 0, dst = 0;
  MoveFields f;
  if (ctx->gdma_type == FW_GDMA_MV_ITM_NEURON) {
    fw_gdma_mv_itm_neuron_t r;
    read_record(ctx, &r, "dynamic_move_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_mv_itm_neuron_t)");
    src = dynamic_context_relocate_by_regions(ctx, r.src_global_offset);
    dst = dynamic_context_relocate_by_regions(ctx, r.dst_global_offset);
    f = move_fields(r);
  } else {
    fw_gdma_mv_out_neuron_t r;
    read_record(ctx, &r, "dynamic_move_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_gdma_mv_out_neuron_t)");
    src = dynamic_context_relocate_by_regions(ctx, r.src_global_offset);
    f = move_fields(r);
    dst = dynamic_context_get_output_addr(ctx, f.concat_id);
  }
  const uint32_t tensor_id = f.tensor_id, channel = f.channel, c_idx = f.cidx;
  const uint32_t concat_c = f.concat_c, concat_id = f.concat_id;
  const int32_t dtype = f.dtype;
  dynamic_context_try_get_input_addr(ctx, tensor_id, &src);
  dynamic_context_try_get_output_addr(ctx, tensor_id, &src);
  dynamic_context_try_get_input_addr(ctx, concat_id, &dst);
  dynamic_context_try_get_output_addr(ctx, concat_id, &dst);
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = tensor_id;
  dynamic_context_tensor_find_info(ctx, &info);
  const Nchw v = view_of(ctx, info);
  int h_slice = v.h;
  const HSlice hs = group_input_slice(ctx, stage, tensor_id, v.h, &h_slice,
                                      "dynamic_move_neuron_ctrl");
  const data_type_t dt = tpu_type_convert(dtype);
  const int esize = tpu_data_type_size(dt);
  const int ch = static_cast<int>(channel);
  const int cc = static_cast<int>(concat_c);
  if (stage->n_slice != 0 && ch != 0 && hs.rows != 0 && v.w != 0) {
    const dim4 shape = {stage->n_slice, ch * v.d, hs.rows, v.w};
    const dim4 dstride = {cc * v.d * v.h * v.w, v.h * v.w, v.w, 1};
    const dim4 sstride = {ch * v.d * v.h * v.w, v.h * v.w, v.w, 1};
    const uint64_t soff =
        (static_cast<uint64_t>(ch) * stage->n_idx * v.h * v.d + hs.first) * v.w;
    const uint64_t doff =
        (hs.first + static_cast<uint64_t>(v.h) * v.d * (static_cast<uint64_t>(cc) * stage->n_idx + c_idx)) *
        v.w;
    tpu_gdma_cpy_S2S(dst + doff * esize, src + soff * esize, &shape, &dstride, &sstride, dt);
  }
  int32_t shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  if (info.shape != nullptr && info.dims > 0)
    std::memcpy(shape, info.shape, sizeof(int32_t) * std::min(info.dims, 8));
  shape[0] = stage->n_idx + stage->n_slice;
  if (info.dims >= 2) shape[1] = cc;
  tensor_basic_info_t out;
  std::memset(&out, 0, sizeof(out));
  out.tensor_id = concat_id;
  out.dims = info.dims;
  out.shape = shape;
  out.elem_num = info.elem_num;
  out.dtype = dtype;
  global_tensor_node_t* g = global_tensor_node_find(ctx->global_tensors, concat_id);
  out.host_data = g != nullptr ? g->host_data : nullptr;
  dynamic_context_global_set_output_info(ctx, &out, 1);
}

void dynamic_load_coeff_ctrl(dynamic_context_t* ctx, swpipe_info_t*, int first_slice) {
  fw_gdma_coeff_t r;
  read_record(ctx, &r, "dynamic_load_coeff_ctrl",
              "ctx->layer_param_size <= sizeof(fw_gdma_coeff_t)");
  if (r.one_time && !first_slice) return;
  dim4 shape;
  if (r.use_winograd == 2) {
    shape = {r.ic * r.groups, r.groups == 0 ? 0 : r.oc / r.groups, r.kh, r.kw};
  } else {
    shape = {1, r.oc, r.kh * r.kw, r.ic};
  }
  if (shape.n <= 0 || shape.c <= 0 || shape.h <= 0 || shape.w <= 0) return;
  dim4 lstride, gstride;
  tpu_compact_stride(&lstride, static_cast<int>(r.local_offset >> 18), &shape);
  tpu_continuous_stride(&gstride, &shape);
  tpu_gdma_cpy_S2L(r.local_offset, r.global_offset + ctx->ctx_base, &shape, &lstride, &gstride,
                   tpu_type_convert(static_cast<int32_t>(r.data_type)));
}

void dynamic_load_coeff_neuron_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                                    int first_slice) {
  fw_gdma_coeff_neuron_t r;
  read_record(ctx, &r, "dynamic_load_coeff_neuron_ctrl",
              "ctx->layer_param_size <= sizeof(fw_gdma_coeff_neuron_t)");
  fw_dynamic_output_info_t extra;
  std::memset(&extra, 0, sizeof(extra));
  int c = r.channel, w = r.width, H = r.height;
  if ((r.version_and_one_time >> 4) != 0 && r.full_shape_n != 0) {
    ctx->layer_param_size = dynamic_read_u32(ctx);
    read_record(ctx, &extra, "dynamic_load_coeff_neuron_ctrl",
                "ctx->layer_param_size <= sizeof(fw_dynamic_output_info_t)");
    if (extra.dims > DYNAMIC_MAX_DIMS)
      dynamic_fw_fatal("coefficient tensor %u has %d dims, at most %d are supported.\n",
                       r.tensor_id, extra.dims, DYNAMIC_MAX_DIMS);
    if (ctx->group_type == 1 && extra.dims > 4 && extra.shape[2] > 1)
      dynamic_fw_fatal("tensor %u of depth %d: 3-D local groups are not run by this "
                       "interpreter.\n",
                       r.tensor_id, extra.shape[2]);
  }
  const HSlice hs = h_slice_rule(r.h_step * stage->h_idx, r.pad_h_top, r.max_hslice, H);
  if (!((r.version_and_one_time & 0xF) && !first_slice)) {
    const int n = r.n_is_one ? 1 : stage->n_slice;
    const int n_start = r.n_is_one ? 0 : stage->n_idx;
    const data_type_t dt = tpu_type_convert(static_cast<int32_t>(r.data_type));
    const int esize = tpu_data_type_size(dt);
    const int n_stride = (c + kNpuNum - 1) / kNpuNum * w * hs.rows;
    if (n > 0 && c > 0 && hs.rows > 0 && w > 0) {
      const dim4 shape = {n, c, hs.rows, w};
      const dim4 gstride = {c * H * w, H * w, w, 1};
      const dim4 lstride = {n_stride, w * hs.rows, w, 1};
      const uint64_t elem =
          (static_cast<uint64_t>(H) * c * n_start + hs.first) * static_cast<uint64_t>(w);
      tpu_gdma_cpy_S2L(r.local_offset, r.global_offset + ctx->ctx_base + elem * esize, &shape,
                       &lstride, &gstride, dt);
    }
  }
  if (r.full_shape_n != 0) {
    local_tensor_data_t node;
    std::memset(&node, 0, sizeof(node));
    node.tensor_id = r.tensor_id;
    node.pad_h_top = hs.pad_top;
    node.h_idx = hs.first;
    node.h_slice = r.max_hslice;
    node.dims = extra.dims;
    std::memcpy(node.shape, extra.shape, sizeof(node.shape));
    node.consumer_num = static_cast<uint8_t>(r.consumer_num);
    node.dtype = static_cast<int32_t>(r.data_type);
    local_tensor_node_push_front(stage->local_tensors, &node);
  }
}

}  // extern "C"
