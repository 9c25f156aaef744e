// Controls of the layers of a layer group: each runs its local kernel on the
// slice of its pipeline stage and enters the output slice into the stage's
// local tensor table for the next layer or the store.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv_param_records.h"
#include "data_move_records.h"
#include "dynamic_runtime.h"
#include "layer_param_records.h"
#include "quant_div_cast_records.h"

namespace {

void take_local_block(dynamic_context_t* ctx, void* rec, size_t hold, size_t size, const char* func,
                      const char* type_name) {
  dynamic_take_param_block(ctx, rec, hold, size, QY_ASSERT_SOURCE, func, __LINE__, type_name);
}

local_tensor_ref_t* lin(layer_tensor_info_t* ti, int i) {
  return static_cast<local_tensor_ref_t*>(ti->in_refs) + i;
}
local_tensor_ref_t* lout(layer_tensor_info_t* ti, int i) {
  return static_cast<local_tensor_ref_t*>(ti->out_refs) + i;
}

void need_local(const layer_tensor_info_t* ti, int inputs, const char* func) {
  if (ti->input_num < inputs || ti->output_num < 1)
    dynamic_fw_fatal("%s: the layer has %d inputs and %d outputs, needs %d inputs.\n", func,
                     ti->input_num, ti->output_num, inputs);
}

bool has_zero_entry(const local_tensor_spec& s) {
  for (int i = 0; i < std::min(s.dims, 8); ++i)
    if (s.shape[i] == 0) return true;
  return false;
}

// Step 3 of the common pattern: the output slice as the first input's.
local_output_info_t common_output(layer_tensor_info_t* ti, const local_sec_info& sec) {
  local_output_info_t o;
  std::memset(&o, 0, sizeof(o));
  const local_tensor_spec& in = ti->in_specs[0];
  o.refer_id = -1;
  o.local_offset = static_cast<uint32_t>(ti->out_specs[0].addr);
  o.real_h_slice = sec.h_slice;
  o.real_c_slice = in.dims >= 2 ? in.shape[1] : 1;
  o.node.tensor_id = static_cast<uint32_t>(lout(ti, 0)->tensor_id);
  o.node.pad_h_top = lin(ti, 0)->pad_h_top;
  o.node.h_idx = sec.h_idx;
  // The slice's height as its input's counts it, the padding rows above
  // and below included (a window layer reading it takes its real rows and
  // its pads from that); the real rows alone would lose the padding: the
  // rows a stage must compute past them went missing.
  o.node.h_slice = sec.is_h_split ? lin(ti, 0)->h_slice : sec.h_slice;
  o.node.dims = in.dims;
  std::memcpy(o.node.shape, in.shape, sizeof(o.node.shape));
  o.node.consumer_num = static_cast<uint8_t>(lout(ti, 0)->consumer_num);
  o.node.dtype = ti->out_specs[0].dtype;
  o.node.elem_num = 0;
  return o;
}

typedef void (*local_kernel_t)(const local_sec_info*, const local_tensor_spec*,
                               const local_tensor_spec*, void*);

// The common pattern: record, section of the first input, kernel, output.
// dtype_word >= 0: the output data type is that word of the record.
void run_common(dynamic_context_t* ctx, swpipe_info_t* stage, layer_tensor_info_t* ti,
                size_t rec_size, const char* type_name, const char* func, local_kernel_t kernel,
                int dtype_word, bool max_elem_num) {
  alignas(8) uint8_t rec[128];
  take_local_block(ctx, rec, sizeof(rec), rec_size, func, type_name);
  need_local(ti, 1, func);
  local_sec_info sec;
  get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
               lin(ti, 0), &sec);
  if (dtype_word >= 0)
    ti->out_specs[0].dtype = dynamic_record_word(rec, static_cast<size_t>(dtype_word));
  kernel(&sec, ti->in_specs, ti->out_specs, rec);
  local_output_info_t o = common_output(ti, sec);
  if (max_elem_num && ti->input_num >= 2)
    o.node.elem_num = broadcast_elem_num(&ti->in_specs[0], &ti->in_specs[1]);
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

// The element-wise binary layer's own record is 32 bytes; the kernel reads
// the broadcast-binary record, whose tail stays zero.
constexpr size_t kEltbinaryLocalSpecBytes = 32;

// Output extent of a window layer over a slice; false for a stride,
// dilation or kernel that is not positive.
bool window_extent(int in, int pa, int pb, int kd, int stride, int* out) {
  if (stride <= 0 || kd <= 0) return false;
  *out = (in + pa + pb - kd) / stride + 1;
  return true;
}

struct SliceRows {
  int out_pad_top = 0, out_first = 0, out_rows = 0, real_out_rows = 0, rows = 0;
  int pad_top_used = 0, pad_bottom_used = 0;
};

// Steps 2 and 3 of the convolution control, shared with pooling.
SliceRows slice_rows(bool h_split, const local_tensor_ref_t& ref, int H, int pt, int pb, int kd,
                     int sh, int full_oh) {
  SliceRows r;
  r.pad_top_used = pt;
  r.pad_bottom_used = pb;
  r.rows = H;
  if (!h_split) {
    r.out_rows = full_oh;
    r.real_out_rows = full_oh;
    return r;
  }
  if (pt < ref.pad_h_top) {
    r.out_pad_top = (ref.pad_h_top - pt) / sh;
    r.out_first = 0;
  } else if (ref.pad_h_top < 1) {
    r.out_first = (ref.h_idx + pt) / sh;
    r.pad_top_used = ref.pad_h_top;
  } else {
    r.out_first = (pt - ref.pad_h_top) / sh;
    r.pad_top_used = ref.pad_h_top;
  }
  r.rows = ref.h_slice - ref.pad_h_top;
  if (ref.h_idx + r.rows > H) {
    r.pad_bottom_used = std::min(pb, ref.h_idx + r.rows - H);
    r.rows = H - ref.h_idx;
  } else {
    r.pad_bottom_used = 0;
  }
  r.out_rows = (ref.h_slice - kd) / sh + 1;
  r.real_out_rows = (r.pad_top_used - kd + r.rows + r.pad_bottom_used) / sh + 1;
  return r;
}

// The section a window layer's kernel runs on: the slice's own rows, its
// pads already in the record.
local_sec_info window_section(int n_slice, int h_idx, int rows, int W) {
  local_sec_info sec;
  std::memset(&sec, 0, sizeof(sec));
  sec.n_slice = n_slice;
  sec.out_n_slice = n_slice;
  sec.d_slice = 1;
  sec.h_idx = h_idx;
  sec.h_slice = rows;
  sec.w_slice = W;
  return sec;
}

// The output slice of a window layer: rows of the slice and the whole
// output's (N, C, oh, ow).
local_output_info_t window_output(layer_tensor_info_t* ti, const SliceRows& r, int refer_id,
                                  int real_c, const int32_t (&shape)[4], int consumer, int dtype) {
  local_output_info_t o;
  std::memset(&o, 0, sizeof(o));
  o.refer_id = refer_id;
  o.local_offset = static_cast<uint32_t>(ti->out_specs[0].addr);
  o.real_h_slice = r.real_out_rows;
  o.real_c_slice = real_c;
  o.node.tensor_id = static_cast<uint32_t>(lout(ti, 0)->tensor_id);
  o.node.pad_h_top = r.out_pad_top;
  o.node.h_idx = r.out_first;
  o.node.h_slice = r.out_rows;
  o.node.dims = 4;
  std::memcpy(o.node.shape, shape, sizeof(shape));
  o.node.consumer_num = static_cast<uint8_t>(consumer);
  o.node.dtype = dtype;
  return o;
}

}  // namespace

extern "C" {

#define DYN_COMMON_LOCAL_CTRL_(name, rec_type, bytes, kernel, dtype_word, max_elem)       \
  void name(dynamic_context_t* ctx, swpipe_info_t* stage, layer_tensor_info_t* ti) {      \
    run_common(ctx, stage, ti, bytes, #rec_type, __func__, kernel, dtype_word, max_elem); \
  }
// X(control, record, bytes, kernel, output-dtype word or -1, larger elem_num)
#define DYN_COMMON_LOCAL_CTRLS(X)                                                                 \
  X(dynamic_relu_layer_ctrl, relu_spec_t, sizeof(relu_spec_t), api_relu_local, -1, false)         \
  X(dynamic_reshape_layer_ctrl, reshape_spec_t, sizeof(reshape_spec_t), api_reshape_local, -1,    \
    false)                                                                                        \
  X(dynamic_quant_div_layer_ctrl, quant_div_local_spec_t, sizeof(quant_div_local_spec_t),         \
    api_quant_div_local, 4, false)                                                                \
  X(dynamic_active_layer_ctrl, active_local_param_t, sizeof(active_local_param_t),                \
    api_active_local, -1, false)                                                                  \
  X(dynamic_softmax_layer_ctrl, softmax_local_param_t, sizeof(softmax_local_param_t),             \
    api_softmax_local, -1, false)                                                                 \
  X(dynamic_constbinary_layer_ctrl, constbinary_local_param_t, sizeof(constbinary_local_param_t), \
    api_constbinary_local, -1, false)                                                             \
  X(dynamic_cast_layer_ctrl, cast_local_param_t, sizeof(cast_local_param_t), api_cast_local, -1,  \
    false)                                                                                        \
  X(dynamic_eltbinary_layer_ctrl, eltbinary_local_spec_t, kEltbinaryLocalSpecBytes,               \
    api_bcbinary_local, -1, true)                                                                 \
  X(dynamic_binaryshift_layer_ctrl, binaryshift_local_spec_t, sizeof(binaryshift_local_spec_t),   \
    api_binary_shift_local, -1, false)
DYN_COMMON_LOCAL_CTRLS(DYN_COMMON_LOCAL_CTRL_)
#undef DYN_COMMON_LOCAL_CTRL_

void dynamic_conv_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                             layer_tensor_info_t* ti) {
  conv_local_param_t rec;
  take_local_block(ctx, &rec, sizeof(rec), sizeof(rec), __func__, "conv_local_param_t");
  need_local(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const local_tensor_ref_t& ref = *lin(ti, 0);
  QY_ASSERT_AS("dynamic_conv_layer_ctrl", "input_spec->dims == 4", in.dims == 4);
  const int oc = dynamic_record_word(&rec, 8), kh = dynamic_record_word(&rec, 12),
            kw = dynamic_record_word(&rec, 16);
  const int sh = dynamic_record_word(&rec, 20), sw = dynamic_record_word(&rec, 24);
  const int dh = dynamic_record_word(&rec, 28), dw = dynamic_record_word(&rec, 32);
  const int pt = dynamic_record_word(&rec, 36), pb = dynamic_record_word(&rec, 40);
  const int pl = dynamic_record_word(&rec, 44), pr = dynamic_record_word(&rec, 48);
  const int H = in.shape[2], W = in.shape[3];
  const int khd = (kh - 1) * dh + 1, kwd = (kw - 1) * dw + 1;
  int oh = 0, ow = 0;
  if (dh <= 0 || dw <= 0 || H + pt + pb < khd || W + pl + pr < kwd ||
      !window_extent(H, pt, pb, khd, sh, &oh) || !window_extent(W, pl, pr, kwd, sw, &ow))
    dynamic_fw_fatal(
        "local convolution layer %d: stride, dilation or kernel not positive, or "
        "the padded input (%d x %d) is smaller than the dilated kernel.\n",
        lout(ti, 0)->tensor_id, H, W);
  const SliceRows r = slice_rows(ctx->h_split != 0, ref, H, pt, pb, khd, sh, oh);
  // The kernel pads the slice as the slice needs, not as the whole tensor.
  dynamic_set_record_word(&rec, 36, r.pad_top_used);
  dynamic_set_record_word(&rec, 40, r.pad_bottom_used);
  const local_sec_info sec = window_section(stage->n_slice, ref.h_idx, r.rows, W);
  ctx->out_dtype = ti->out_specs[0].dtype;
  if (!has_zero_entry(in)) api_conv_local(&sec, ti->in_specs, ti->out_specs, &rec);
  // Consumer count 0: the slice stays until the stage's table goes. The
  // recorded channel count is that of the tensor the output is stored in;
  // a node under the output's own id (the refer id) is that output, of oc
  // channels: a concatenation that reads it adds up its inputs' channels.
  const int refer_id = dynamic_record_word(&rec, 144);
  const int node_c = refer_id == lout(ti, 0)->tensor_id ? oc : dynamic_record_word(&rec, 136);
  local_output_info_t o = window_output(ti, r, refer_id, oc, {in.shape[0], node_c, oh, ow}, 0,
                                        ctx->out_dtype);
  o.node.elem_num = stage->n_slice * oc * ow * r.out_rows;
  // Stored straight into a concatenation, the kernel wrote the output at
  // its channel offset there: the hook reads it from that place.
  o.c_idx = dynamic_record_word(&rec, 140);
  o.buffer_c = dynamic_record_word(&rec, 136);
  dynamic_context_local_set_output_info(ctx, stage, &o);
  if (o.refer_id != lout(ti, 0)->tensor_id) {
    local_output_info_t second = o;
    second.node.tensor_id = static_cast<uint32_t>(o.refer_id);
    second.node.shape[1] = oc;
    second.node.consumer_num = 1;
    second.node.flag = static_cast<uint8_t>(ref.flag);
    second.node.dtype = in.dtype;
    dynamic_context_local_set_output_info(ctx, stage, &second);
  }
}

void dynamic_pool_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                             layer_tensor_info_t* ti) {
  pooling_local_spec_t rec;
  take_local_block(ctx, &rec, sizeof(rec), sizeof(rec), __func__, "pooling_local_spec_t");
  need_local(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const local_tensor_ref_t& ref = *lin(ti, 0);
  const int kh = dynamic_record_word(&rec, 4), kw = dynamic_record_word(&rec, 8);
  const int pt = dynamic_record_word(&rec, 12), pb = dynamic_record_word(&rec, 16);
  const int pl = dynamic_record_word(&rec, 20), pr = dynamic_record_word(&rec, 24);
  const int sh = dynamic_record_word(&rec, 28), sw = dynamic_record_word(&rec, 32);
  const int ceil_mode = dynamic_record_word(&rec, 64);
  if (in.dims < 4)
    dynamic_fw_fatal("local pooling layer %d: input of %d dims.\n", lout(ti, 0)->tensor_id,
                     in.dims);
  const int H = in.shape[2], W = in.shape[3];
  int oh = 0, ow = 0;
  if (!dynamic_pool_out_extent(H, pt, pb, kh, sh, ceil_mode, &oh) ||
      !dynamic_pool_out_extent(W, pl, pr, kw, sw, ceil_mode, &ow))
    dynamic_fw_fatal("local pooling layer %d: stride not positive.\n", lout(ti, 0)->tensor_id);
  // The rows the output's last window reaches below the input: a ceil-mode
  // window goes past the given after pad.
  const int reach = std::max(0, (oh - 1) * sh + kh - (H + pt));
  const bool is_8bit = in.dtype == 2 || in.dtype == 3;
  // The 8-bit kernels size their output from the pads; the float one takes
  // the output rows and reads the given pad only to count averages.
  const SliceRows r =
      slice_rows(ctx->h_split != 0, ref, H, pt, is_8bit ? reach : std::max(pb, reach), kh, sh, oh);
  dynamic_set_record_word(&rec, 12, r.pad_top_used);
  dynamic_set_record_word(&rec, 16, is_8bit ? r.pad_bottom_used : std::min(r.pad_bottom_used, pb));
  local_sec_info sec = window_section(stage->n_slice, ref.h_idx, r.rows, W);
  // The kernels take the slice's output extents from the section.
  sec.out_h_slice = r.real_out_rows;
  sec.out_w_slice = ow;
  local_tensor_spec* out = ti->out_specs;
  out->dims = in.dims;
  std::memcpy(out->shape, in.shape, sizeof(out->shape));
  out->shape[2] = oh;
  out->shape[3] = ow;
  if (!has_zero_entry(in)) api_pooling_local(&sec, ti->in_specs, ti->out_specs, &rec);
  local_output_info_t o = window_output(ti, r, -1, in.shape[1], {in.shape[0], in.shape[1], oh, ow},
                                        static_cast<int>(lout(ti, 0)->consumer_num), in.dtype);
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

void dynamic_eltwise_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                                layer_tensor_info_t* ti) {
  eltwise_local_param_t rec;
  take_local_block(ctx, &rec.spec, sizeof(rec.spec), sizeof(eltwise_local_spec_t), __func__,
                   "eltwise_local_spec_t");
  std::memset(&rec, 0, offsetof(eltwise_local_param_t, spec));
  need_local(ti, 1, __func__);
  if (ti->input_num > ELTWISE_MAX_INPUT_NUM)
    dynamic_fw_fatal("local eltwise layer %d has %d inputs, at most %d are supported.\n",
                     lout(ti, 0)->tensor_id, ti->input_num, ELTWISE_MAX_INPUT_NUM);
  local_sec_info first;
  for (int i = 0; i < ti->input_num; ++i) {
    QY_ASSERT_AS("dynamic_eltwise_layer_ctrl", "dynamic_is_neuron(ref_i->type)",
                 lin(ti, i)->type == DYNAMIC_IR_NEURON);
    QY_ASSERT_AS("dynamic_eltwise_layer_ctrl", "!is_null_tensor(tensor_spec_i)",
                 !has_zero_entry(ti->in_specs[i]));
    local_sec_info sec;
    get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
                 lin(ti, i), &sec);
    if (i == 0) first = sec;
    rec.h_idx[i] = sec.h_idx;
    rec.h_slice[i] = sec.h_slice;
    rec.w_slice[i] = sec.w_slice;
  }
  api_eltwise_local(&first, ti->in_specs, ti->out_specs, &rec);
  local_output_info_t o = common_output(ti, first);
  o.refer_id = lout(ti, 0)->tensor_id;
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

void dynamic_bcbinary_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                                 layer_tensor_info_t* ti) {
  bcbinary_local_param_t rec;
  take_local_block(ctx, &rec, sizeof(rec), sizeof(rec), __func__, "bcbinary_local_param_t");
  need_local(ti, 2, __func__);
  const local_tensor_spec& A = ti->in_specs[0];
  const local_tensor_spec& B = ti->in_specs[1];
  local_sec_info sa, sb;
  get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
               lin(ti, 0), &sa);
  get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
               lin(ti, 1), &sb);
  const bool b_leads =
      lin(ti, 0)->type == DYNAMIC_IR_COEFF && lin(ti, 1)->type == DYNAMIC_IR_NEURON;
  const local_tensor_spec& lead = b_leads ? B : A;
  const int dims = lead.dims;
  if (dims > 4) {
    QY_ASSERT_AS("dynamic_bcbinary_layer_ctrl", "dims_top <= 4", false);
    dynamic_fw_fatal("local broadcast binary layer %d has %d dims.\n", lout(ti, 0)->tensor_id,
                     dims);
  }
  auto slice_of = [](const local_sec_info& s, const local_tensor_spec& t) {
    std::vector<int> v = {s.n_slice, t.dims >= 2 ? t.shape[1] : 1, s.h_slice, s.w_slice};
    if (t.dims < 3) v[2] = v[3] = 1;
    return v;
  };
  const std::vector<int> a = slice_of(sa, A), b = slice_of(sb, B);
  int32_t shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i] && a[i] != 1 && b[i] != 1) {
      if (get_atomic_cmodel_assert_enable())
        backend_assert_fail("ASSERT_FS", QY_ASSERT_SOURCE, "dynamic_bcbinary_layer_ctrl", __LINE__,
                            "(slice_shape_A[i] == 1) || (slice_shape_B[i] == 1)", nullptr);
    }
    shape[i] = a[i] == 1 ? b[i] : a[i];
  }
  for (int i = dims; i < 8; ++i) shape[i] = 1;
  // The kernel sizes both operands from one section: it must be the
  // output's, so an axis that A broadcasts takes B's rows or columns
  // ([1,C,1,1] * [1,C,H,W] computed one element per channel before).
  local_sec_info sec = sa;
  if (sb.n_slice > sec.n_slice) sec.n_slice = sec.out_n_slice = sb.n_slice;
  if (sb.h_slice > sec.h_slice) {
    sec.h_idx = sb.h_idx;
    sec.h_slice = sec.out_h_slice = sb.h_slice;
  }
  if (sb.w_slice > sec.w_slice) sec.w_slice = sec.out_w_slice = sb.w_slice;
  if (!has_zero_entry(A) && !has_zero_entry(B))
    api_bcbinary_local(&sec, ti->in_specs, ti->out_specs, &rec);
  local_output_info_t o = common_output(ti, sec);
  o.refer_id = lout(ti, 0)->tensor_id;
  o.node.dims = dims;
  // The node holds the whole tensor's shape (the slice is in h_idx and
  // h_slice): with the slice's, the check read an h-split output's
  // reference with the slice's channel stride.
  int32_t whole[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < dims; ++i)
    whole[i] = A.dims != B.dims ? lead.shape[i] : A.shape[i] == 1 ? B.shape[i] : A.shape[i];
  std::memcpy(o.node.shape, whole, sizeof(whole));
  o.node.dtype = lead.dtype;
  o.node.pad_h_top = std::max(lin(ti, 0)->pad_h_top, lin(ti, 1)->pad_h_top);
  o.node.h_idx = std::max(sa.h_idx, sb.h_idx);
  // The slice's height as the operand whose rows the section took counts it.
  if (sec.is_h_split && sb.h_slice > sa.h_slice) o.node.h_slice = lin(ti, 1)->h_slice;
  o.real_c_slice = shape[1];
  o.real_h_slice = shape[2];
  o.node.elem_num = broadcast_elem_num(&A, &B);
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

void dynamic_concat_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                               layer_tensor_info_t* ti) {
  // int32 input count, int32 axis, one int32 word per input.
  int32_t head[2] = {0, 0};
  if (ctx->layer_param_size < sizeof(head))
    dynamic_fw_fatal("local concat layer: parameter block of %u bytes.\n", ctx->layer_param_size);
  std::memcpy(head, ctx->ir_ptr, sizeof(head));
  QY_ASSERT_AS("dynamic_concat_layer_ctrl", "input_num > 0", head[0] > 0);
  const uint32_t words = head[0] > 0 ? static_cast<uint32_t>(head[0]) : 0;
  if (head[0] <= 0 || sizeof(head) + 4ull * words > ctx->layer_param_size ||
      head[0] > ti->input_num)
    dynamic_fw_fatal("local concat layer: %d inputs in a block of %u bytes for %d tensors.\n",
                     head[0], ctx->layer_param_size, ti->input_num);
  std::vector<int32_t> flags(words);
  std::memcpy(flags.data(), ctx->ir_ptr + sizeof(head), 4 * words);
  ctx->ir_ptr += ctx->layer_param_size;
  need_local(ti, 1, __func__);
  concat_local_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.common.input_num = head[0];
  rec.common.concat_axis = head[1];
  rec.is_st_concat_way = flags.data();
  local_sec_info sec;
  get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
               lin(ti, 0), &sec);
  const int axis = head[1] < 0 ? head[1] + ti->in_specs[0].dims : head[1];
  if (axis < 0 || axis >= std::min(ti->in_specs[0].dims, 8))
    dynamic_fw_fatal("local concat layer %d: axis %d outside %d dims.\n", lout(ti, 0)->tensor_id,
                     head[1], ti->in_specs[0].dims);
  local_tensor_spec* out = ti->out_specs;
  out->dims = ti->in_specs[0].dims;
  std::memcpy(out->shape, ti->in_specs[0].shape, sizeof(out->shape));
  int along = 0;
  for (int i = 0; i < head[0]; ++i) along += ti->in_specs[i].shape[axis];
  out->shape[axis] = along;
  api_concat_local(&sec, ti->in_specs, ti->out_specs, &rec);
  local_output_info_t o = common_output(ti, sec);
  o.node.shape[axis] = along;
  // The hook walks the whole output: its channels, not the first input's.
  if (axis == 1) o.real_c_slice = along;
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

void dynamic_reduce_full_layer_ctrl(dynamic_context_t* ctx, swpipe_info_t* stage,
                                    layer_tensor_info_t* ti) {
  reduce_full_local_spec_t rec;
  take_local_block(ctx, &rec, sizeof(rec), sizeof(rec), __func__, "reduce_full_local_spec_t");
  need_local(ti, 1, __func__);
  local_sec_info sec;
  get_sec_info(ctx->h_split, static_cast<int>(ctx->group_type), stage->n_idx, stage->n_slice,
               lin(ti, 0), &sec);
  api_reduce_full_local(&sec, ti->in_specs, ti->out_specs, &rec);
  const local_tensor_spec& in = ti->in_specs[0];
  int32_t shape[8] = {stage->n_idx + sec.n_slice,
                      in.dims >= 2 ? in.shape[1] : 1,
                      sec.h_slice,
                      sec.w_slice,
                      1,
                      1,
                      1,
                      1};
  const int axis_num = std::min(std::max(dynamic_record_word(&rec, 32), 0), 8);
  const int keep = dynamic_record_word(&rec, 48);
  int32_t axes[8];
  std::memcpy(axes, &rec, sizeof(axes));
  for (int i = 0; i < axis_num; ++i)
    if (axes[i] >= 0 && axes[i] < 8) shape[axes[i]] = keep ? 1 : -1;
  local_output_info_t o = common_output(ti, sec);
  // Its rows as its section counts them: a reduction over h leaves one.
  o.node.h_slice = sec.h_slice;
  int n = 0;
  const int dims = std::min(std::max(in.dims, 0), 8);
  for (int i = 0; i < dims; ++i)
    if (shape[i] != -1) o.node.shape[n++] = shape[i];
  for (int i = n; i < 8; ++i) o.node.shape[i] = 1;
  o.node.dims = keep ? dims : dims - axis_num;
  o.refer_id = lout(ti, 0)->tensor_id;
  o.real_c_slice = o.node.shape[1];
  o.real_h_slice = o.node.shape[2];
  dynamic_context_local_set_output_info(ctx, stage, &o);
}

void dynamic_strideslice_layer_ctrl(dynamic_context_t*, swpipe_info_t*, layer_tensor_info_t*) {
  // The record's block cannot be read, so the walk cannot go on past it.
  std::printf("[FATAL] not implement!");
  std::printf("\n");
  std::fflush(stdout);
  std::exit(-1);
}

}  // extern "C"
