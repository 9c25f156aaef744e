// Unpacking of a layer record's tensor lists into the references and specs
// the controls read, and the slice section of a local input.
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "dynamic_runtime.h"

namespace {

// Turns the tensor lists at the head of a layer record into ref and spec arrays, copies the
// parameter block behind them into a record, and works out the slice section of a local input. An
// unpack call has to come before dynamic_take_param_block: it moves ir_ptr past both lists and
// takes their bytes off layer_param_size, so what is left is the parameter block. The arrays are
// file-wide and handed out by pointer, so a result holds until the next unpack of the same kind.
// get_sec_info works from a ref and its spec and does not touch the context.
global_tensor_ref_t g_glb_in_refs[DYNAMIC_GLOBAL_LIST_MAX];
local_tensor_spec g_glb_in_specs[DYNAMIC_GLOBAL_LIST_MAX];
global_tensor_ref_t g_glb_out_refs[DYNAMIC_GLOBAL_LIST_MAX];
local_tensor_spec g_glb_out_specs[DYNAMIC_GLOBAL_LIST_MAX];
local_tensor_ref_t g_loc_in_refs[DYNAMIC_LOCAL_LIST_MAX];
local_tensor_spec g_loc_in_specs[DYNAMIC_LOCAL_LIST_MAX];
local_tensor_ref_t g_loc_out_refs[DYNAMIC_LOCAL_LIST_MAX];
local_tensor_spec g_loc_out_specs[DYNAMIC_LOCAL_LIST_MAX];

// Reads of one record's tensor lists: the lists are outside input and must
// stay inside the record's body whatever the assertion switch says.
class ListReader {
 public:
  explicit ListReader(dynamic_context_t* ctx) : ctx_(ctx) {}
  template <typename T>
  T get() {
    // The bound is checked before the copy, so a short record is reported before a byte past it is
    // read. The copy goes through memcpy because fields are packed: after a one-byte type the next
    // int32 may be unaligned.
    need(sizeof(T));
    T v;
    std::memcpy(&v, ctx_->ir_ptr, sizeof(T));
    ctx_->ir_ptr += sizeof(T);
    used_ += sizeof(T);
    return v;
  }
  // Ends the list: its bytes leave the parameter block.
  void finish() {
    // Clearing used_ lets the same reader go on to the output list, with its bound measured
    // against what is left. A 100-byte record with a 40-byte input list leaves 60 bytes for
    // outputs and parameters.
    ctx_->layer_param_size -= used_;
    used_ = 0;
  }

 private:
  void need(uint32_t n) {
    if (used_ + n > ctx_->layer_param_size)
      dynamic_fw_fatal("tensor list of layer_type=%u runs past its record of %u bytes.\n",
                       ctx_->layer_type, ctx_->layer_param_size);
  }
  dynamic_context_t* ctx_;
  uint32_t used_ = 0;
};

// Reads the count that opens a list and bounds it by the length of the static arrays, so the loops
// that follow can index them without a check. Zero is accepted and gives an empty list.
int read_count(ListReader& rd, int limit, const char* what, uint32_t layer_type) {
  const int32_t n = rd.get<int32_t>();
  if (n < 0 || n > limit)
    dynamic_fw_fatal("%s layer_type=%u has %d %s, at most %d are supported.\n",
                     limit == DYNAMIC_GLOBAL_LIST_MAX ? "global" : "local", layer_type, n, what,
                     limit);
  return n;
}

void read_shape(ListReader& rd, local_tensor_spec* spec, uint32_t layer_type) {
  spec->dtype = rd.get<int32_t>();
  // The rank is one unsigned byte and is checked before the loop writes shape by index. Entries
  // past the rank keep the zeros the caller's memset left.
  const int dims = rd.get<uint8_t>();
  if (dims > DYNAMIC_MAX_DIMS)
    dynamic_fw_fatal("tensor of layer_type=%u has %d dims, at most %d are supported.\n",
                     layer_type, dims, DYNAMIC_MAX_DIMS);
  spec->dims = dims;
  for (int d = 0; d < dims; ++d) spec->shape[d] = rd.get<int32_t>();
}

void spec_from_info(local_tensor_spec* spec, const tensor_basic_info_t& info) {
  spec->addr = info.addr;
  spec->dtype = info.dtype;
  spec->dims = info.dims > DYNAMIC_MAX_DIMS ? DYNAMIC_MAX_DIMS : info.dims;
  // Cleared before the copy so that extents read from the record cannot survive behind a shorter
  // run-time shape: rank 2 over a recorded rank 4 leaves entries 2 and 3 at 0.
  std::memset(spec->shape, 0, sizeof(spec->shape));
  if (info.shape != nullptr && spec->dims > 0)
    std::memcpy(spec->shape, info.shape, sizeof(int32_t) * spec->dims);
  spec->host_data = info.host_data;
  spec->elem_num = info.elem_num;
}

}  // namespace

extern "C" {

// Input entries differ in length by type. After the common type byte, id, dtype and shape, a
// neuron adds a net_io byte, a shape tensor adds nothing, and the remaining kind adds an 8-byte
// address relative to ctx_base. The reads must keep this order and these widths, or the fields
// behind them shift.
void unpack_global_tensors(dynamic_context_t* ctx, layer_tensor_info_t* tensor_info) {
  ListReader rd(ctx);
  const int in_num = read_count(rd, DYNAMIC_GLOBAL_LIST_MAX, "inputs", ctx->layer_type);
  std::memset(g_glb_in_refs, 0, sizeof(g_glb_in_refs));
  std::memset(g_glb_in_specs, 0, sizeof(g_glb_in_specs));
  for (int i = 0; i < in_num; ++i) {
    global_tensor_ref_t* ref = &g_glb_in_refs[i];
    local_tensor_spec* spec = &g_glb_in_specs[i];
    ref->spec = spec;
    ref->type = rd.get<uint8_t>();
    ref->tensor_id = rd.get<int32_t>();
    read_shape(rd, spec, ctx->layer_type);
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = static_cast<uint32_t>(ref->tensor_id);
    if (ref->type == DYNAMIC_IR_NEURON) {
      ref->net_io = rd.get<uint8_t>();
      dynamic_context_new_neuron_tensor(ctx, &info, 0, static_cast<int>(ref->net_io));
      spec_from_info(spec, info);
    } else if (ref->type == DYNAMIC_IR_SHAPE) {
      info.dtype = spec->dtype;
      info.dims = spec->dims;
      info.shape = spec->shape;
      dynamic_context_new_shape_tensor(ctx, &info, 0);
      global_tensor_node_t* node = global_tensor_node_find(ctx->global_tensors, info.tensor_id);
      // Without a node the host pointer stays null, which the controls test before they read
      // values.
      spec->host_data = node != nullptr ? node->host_data : nullptr;
      spec->elem_num = 0;
      // The values' extents are the run's, as their producer recorded them:
      // a range's length follows the run's sizes, not the compile's.
      if (spec->host_data != nullptr && node->dims >= 0 && node->dims <= DYNAMIC_MAX_DIMS) {
        spec->dims = node->dims;
        std::memset(spec->shape, 0, sizeof(spec->shape));
        std::memcpy(spec->shape, node->shape, sizeof(int32_t) * node->dims);
      }
    } else {
      spec->addr = rd.get<uint64_t>() + ctx->ctx_base;
    }
  }
  rd.finish();
  tensor_info->input_num = in_num;
  tensor_info->in_refs = g_glb_in_refs;
  tensor_info->in_specs = g_glb_in_specs;

  const int out_num = read_count(rd, DYNAMIC_GLOBAL_LIST_MAX, "outputs", ctx->layer_type);
  std::memset(g_glb_out_refs, 0, sizeof(g_glb_out_refs));
  std::memset(g_glb_out_specs, 0, sizeof(g_glb_out_specs));
  for (int i = 0; i < out_num; ++i) {
    global_tensor_ref_t* ref = &g_glb_out_refs[i];
    local_tensor_spec* spec = &g_glb_out_specs[i];
    ref->spec = spec;
    ref->type = rd.get<uint8_t>();
    ref->tensor_id = rd.get<int32_t>();
    // Output entries carry no extents. The shape stays zero until the layer's control infers it
    // from the inputs.
    spec->dtype = rd.get<int32_t>();
    spec->addr = rd.get<uint64_t>();
    if (ref->type == DYNAMIC_IR_NEURON) {
      ref->net_io = rd.get<uint8_t>();
      tensor_basic_info_t info;
      std::memset(&info, 0, sizeof(info));
      info.tensor_id = static_cast<uint32_t>(ref->tensor_id);
      info.addr = spec->addr;
      info.dtype = spec->dtype;
      dynamic_context_new_neuron_tensor(ctx, &info, 1, static_cast<int>(ref->net_io));
      // Read back from info, so an address the context puts there replaces the one from the
      // record.
      spec->addr = info.addr;
    }
  }
  rd.finish();
  tensor_info->output_num = out_num;
  tensor_info->out_refs = g_glb_out_refs;
  tensor_info->out_specs = g_glb_out_specs;
}

void unpack_local_tensors(dynamic_context_t* ctx, swpipe_info_t* stage,
                          layer_tensor_info_t* tensor_info) {
  ListReader rd(ctx);
  const int in_num = read_count(rd, DYNAMIC_LOCAL_LIST_MAX, "inputs", ctx->layer_type);
  std::memset(g_loc_in_refs, 0, sizeof(g_loc_in_refs));
  std::memset(g_loc_in_specs, 0, sizeof(g_loc_in_specs));
  for (int i = 0; i < in_num; ++i) {
    local_tensor_ref_t* ref = &g_loc_in_refs[i];
    local_tensor_spec* spec = &g_loc_in_specs[i];
    ref->spec = spec;
    ref->type = rd.get<uint8_t>();
    ref->tensor_id = rd.get<int32_t>();
    spec->addr = rd.get<uint32_t>();
    if (ref->type == DYNAMIC_IR_NEURON) {
      local_tensor_data_t node;
      // Slice position, padding and shape of a local neuron come from the stage's node, looked up
      // by tensor id. The record supplies the local address, and consumer_num for outputs.
      local_tensor_node_find(stage->local_tensors, static_cast<uint32_t>(ref->tensor_id), &node);
      ref->pad_h_top = node.pad_h_top;
      ref->h_idx = node.h_idx;
      ref->h_slice = node.h_slice;
      std::memcpy(ref->reserved, node.reserved, sizeof(ref->reserved));
      ref->consumer_num = node.consumer_num;
      ref->flag = node.flag;
      spec->dims = node.dims > DYNAMIC_MAX_DIMS ? DYNAMIC_MAX_DIMS : node.dims;
      std::memcpy(spec->shape, node.shape, sizeof(spec->shape));
      spec->elem_num = node.elem_num;
      spec->dtype = node.dtype;
      if (ctx->group_type == 1 && spec->dims > 4 && spec->shape[2] > 1)
        dynamic_fw_fatal("local layer_type=%u has a tensor of depth %d: 3-D local groups are "
                         "not run by this interpreter.\n",
                         ctx->layer_type, spec->shape[2]);
    } else {
      if (ref->type == DYNAMIC_IR_SHAPE) {
        std::printf("[FW ERR] dynamic local shape not supported\n");
        QY_ASSERT_FAIL_AS("unpack_input_tensors", nullptr);
      }
      read_shape(rd, spec, ctx->layer_type);
    }
  }
  rd.finish();
  tensor_info->input_num = in_num;
  tensor_info->in_refs = g_loc_in_refs;
  tensor_info->in_specs = g_loc_in_specs;

  const int out_num = read_count(rd, DYNAMIC_LOCAL_LIST_MAX, "outputs", ctx->layer_type);
  std::memset(g_loc_out_refs, 0, sizeof(g_loc_out_refs));
  std::memset(g_loc_out_specs, 0, sizeof(g_loc_out_specs));
  for (int i = 0; i < out_num; ++i) {
    local_tensor_ref_t* ref = &g_loc_out_refs[i];
    local_tensor_spec* spec = &g_loc_out_specs[i];
    ref->spec = spec;
    ref->type = rd.get<uint8_t>();
    ref->tensor_id = rd.get<int32_t>();
    spec->addr = rd.get<uint32_t>();
    spec->dtype = rd.get<int32_t>();
    ref->consumer_num = rd.get<uint8_t>();
  }
  rd.finish();
  tensor_info->output_num = out_num;
  tensor_info->out_refs = g_loc_out_refs;
  tensor_info->out_specs = g_loc_out_specs;
}

void dynamic_take_param_block(dynamic_context_t* ctx, void* rec, size_t hold, size_t size,
                              const char* source, const char* func, int line,
                              const char* type_name) {
  // hold is the size of the caller's buffer and size that of the record in it. For a record of 64
  // bytes, a block of 48 leaves the last 16 at zero, while a block of 80 is cut at 64 and the
  // cursor still moves by 80.
  std::memset(rec, 0, hold);
  if (get_atomic_cmodel_assert_enable() && ctx->layer_param_size > size) {
    char cond[128];
    std::snprintf(cond, sizeof(cond), "ctx->layer_param_size <= sizeof(%s)", type_name);
    backend_assert_fail("ASSERT", source, func, line, cond, nullptr);
  }
  std::memcpy(rec, ctx->ir_ptr, ctx->layer_param_size < size ? ctx->layer_param_size : size);
  ctx->ir_ptr += ctx->layer_param_size;
}

void get_sec_info(int h_split, int group_type, int n_idx, int n_slice,
                  const local_tensor_ref_t* ref, local_sec_info* sec) {
  const local_tensor_spec* spec = ref->spec;
  int H = 1, D = 1, W = 1;
  // Axes from 3 on are folded into W. In group type 1 with five or more dims, axis 2 is the depth
  // and H moves to axis 3: {2, 8, 4, 16, 10} gives D 4, H 16, W 10.
  if (spec->dims >= 3) {
    H = spec->shape[2];
    W = 1;
    for (int i = 3; i < spec->dims; ++i) W *= spec->shape[i];
    if (group_type == 1 && spec->dims >= 5) {
      D = spec->shape[2];
      H = spec->shape[3];
      W = 1;
      for (int i = 4; i < spec->dims; ++i) W *= spec->shape[i];
    }
  }
  int rows = H;
  if (h_split && H > 1) {
    // The top padding is not part of the stored rows, and the last slice is clipped at the
    // tensor's end: H 20, h_idx 16, h_slice 8 without padding gives 4 rows.
    rows = ref->h_slice - ref->pad_h_top;
    if (H - ref->h_idx < rows) rows = H - ref->h_idx;
  }
  int n = n_slice;
  if (spec->dims > 0 && n_idx + n_slice > spec->shape[0]) {
    const int N = spec->shape[0];
    // An extent of 1 is kept at 1 so that it can broadcast over the slices. Otherwise the last
    // slice is cut: N 6, n_idx 4, n_slice 4 gives 2, and a start beyond N gives 0.
    n = N == 1 ? 1 : N - n_idx;
    if (n < 0) n = 0;
  }
  std::memset(sec, 0, sizeof(*sec));
  sec->n_slice = n;
  sec->out_n_slice = n;
  sec->d_slice = D;
  sec->is_h_split = h_split;
  sec->h_idx = ref->h_idx;
  sec->h_slice = rows;
  sec->out_h_slice = rows;
  sec->w_slice = W;
  sec->out_w_slice = W;
}

}  // extern "C"
