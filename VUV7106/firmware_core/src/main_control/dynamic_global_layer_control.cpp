// Controls of single global layers of a dynamic-run IR: each reads its
// parameter block, runs its kernel on the whole tensors, and records the
// output shapes it infers from the run-time input shapes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "conv_param_records.h"
#include "detection_records.h"
#include "dynamic_data_move_rules.h"
#include "dynamic_runtime.h"
#include "firmware_common_inline.h"
#include "gather_mask_records.h"
#include "global_elementwise_kernels.h"
#include "host_func.h"
#include "int_active.h"
#include "layer_param_records.h"
#include "masked_select_kernels.h"
#include "nodechip_proposal.h"
#include "quant_div_cast_records.h"
#include "rearrange_records.h"
#include "shape_range_cast.h"
#include "softmax_cumsum_records.h"
#include "tpu_utils.h"
#include "transfer_topk_records.h"
#include "yolov3_detect_out.h"

namespace {

// Runs the global layers of a dynamic network by linking a layer's record to its kernel and to the
// shapes of the layers after it. A typical control takes its parameter block, checks the input
// count, calls the kernel unless an input is empty, applies the output shape rule and publishes
// the result with record_output. The shape layers work on 32-bit values in host memory instead and
// pass them on through host_data. Scratch addresses are relocated before a kernel uses them, and
// an output is recorded after its spec is complete, since the context receives the spec's contents
// at that call.
enum { WQ_FP32 = 0, WQ_FP16 = 1, WQ_INT8 = 2, WQ_UINT8 = 3, WQ_INT32 = 6, WQ_BFP16 = 8 };

bool is_float_dtype(int dtype) {
  return dtype == WQ_FP32 || dtype == WQ_FP16 || dtype == WQ_BFP16;
}

// Step 1 of every control: the block into a zero-filled record, never more
// than the record holds; the cursor moves past the whole block.
#define TAKE_BLOCK(ctx, rec, type)                                                              \
  dynamic_take_param_block(ctx, &(rec), sizeof(type), sizeof(type), QY_ASSERT_SOURCE, __func__, \
                           __LINE__, #type)

// The record of a layer of one input or more, taken as TAKE_BLOCK does, and
// the layer's input 0.
#define TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, type) \
  (TAKE_BLOCK(ctx, rec, type), need_inputs(ti, 1, __func__), (ti)->in_specs[0])

// A spec without dims is a scalar of one element and does not count as empty. At most eight
// extents are looked at, the size of the shape array.
bool is_empty(const local_tensor_spec& s) {
  const int n = std::min(s.dims, 8);
  for (int i = 0; i < n; ++i)
    if (s.shape[i] == 0) return true;
  return false;
}
// For kernels that read several tensors: one empty input is enough to skip the call, while the
// shape rule still runs.
bool all_inputs_present(const layer_tensor_info_t* ti) {
  for (int i = 0; i < ti->input_num; ++i)
    if (is_empty(ti->in_specs[i])) return false;
  return true;
}

// The refs are held untyped because local unpacking stores a different ref type in the same field.
// This cast holds for tensor info filled by unpack_global_tensors.
global_tensor_ref_t* out_ref(layer_tensor_info_t* ti, int i) {
  return static_cast<global_tensor_ref_t*>(ti->out_refs) + i;
}
global_tensor_ref_t* in_ref(layer_tensor_info_t* ti, int i) {
  return static_cast<global_tensor_ref_t*>(ti->in_refs) + i;
}

// Hands the context tensor `tensor_id` as `spec` describes it.
void set_output_info(dynamic_context_t* ctx, local_tensor_spec* spec, int tensor_id) {
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = static_cast<uint32_t>(tensor_id);
  info.addr = spec->addr;
  info.dtype = spec->dtype;
  info.dims = spec->dims;
  info.shape = spec->shape;
  info.host_data = spec->host_data;
  info.elem_num = spec->elem_num;
  dynamic_context_global_set_output_info(ctx, &info, 1);
}

void record_output(dynamic_context_t* ctx, layer_tensor_info_t* ti, int i) {
  local_tensor_spec* spec = &ti->out_specs[i];
  // With several outputs, out_dtype ends up as the type of the one recorded last, so the order of
  // the record_output calls matters.
  ctx->out_dtype = spec->dtype;
  set_output_info(ctx, spec, out_ref(ti, i)->tensor_id);
}

// An output rule's result: dims, all eight shape entries and the data type.
void set_spec_shape(local_tensor_spec* out, int dims, const int32_t* shape, int dtype) {
  out->dims = dims;
  // Eight entries are copied whatever dims says, so the caller must pass an array of eight with
  // its unused tail already set.
  std::memcpy(out->shape, shape, sizeof(out->shape));
  out->dtype = dtype;
}

// The first D extents of `in` with n extents of 1 inserted before axis.
void insert_unit_axes(const local_tensor_spec& in, int D, int axis, int n, int32_t shape[8]) {
  // {2, 3} with axis 1 and n 2 becomes {2, 1, 1, 3}. The caller ensures that D + n is at most 8,
  // as there is no bound here.
  int j = 0;
  for (int i = 0; i < axis; ++i) shape[j++] = in.shape[i];
  for (int i = 0; i < n; ++i) shape[j++] = 1;
  for (int i = axis; i < D; ++i) shape[j++] = in.shape[i];
}

// Output 0 with input 0's dims and shape.
local_tensor_spec* shape_of_input0(layer_tensor_info_t* ti) {
  // Data type, address and elem_num are left alone. Callers set the type themselves, and some do
  // so from the parameter record.
  local_tensor_spec* out = ti->out_specs;
  out->dims = ti->in_specs[0].dims;
  std::memcpy(out->shape, ti->in_specs[0].shape, sizeof(out->shape));
  return out;
}

// Checked whatever the assert switch says, because the controls index in_specs and out_specs
// directly afterwards. At least one output is required even when n is 0.
void need_inputs(const layer_tensor_info_t* ti, int n, const char* func) {
  if (ti->input_num < n || ti->output_num < 1)
    dynamic_fw_fatal("%s: the layer has %d inputs and %d outputs, needs %d inputs.\n", func,
                     ti->input_num, ti->output_num, n);
}

// A layer's scratch buffer lies in the memory the compiler laid out, as the
// tensors do: the running device's address is the region rule's.
void relocate_scratch(dynamic_context_t* ctx, uint64_t* addr) {
  *addr = dynamic_context_relocate_by_regions(ctx, *addr);
}

// start, start + step, ... below (above, for a negative step) the limit,
// each input's first value read in input 0's data type; the rule of the
// compiler's host range, so a run at the compile's sizes gives its values.
template <typename T>
int64_t shape_range_values(const int32_t* const v[3], int32_t* out, int32_t id) {
  // The inputs come in the order start, step, limit. Their words are copied bit for bit into T, so
  // a float range reads the same 32-bit slots as an integer one.
  T begin, delta, end;
  std::memcpy(&begin, v[0], 4);
  std::memcpy(&delta, v[1], 4);
  std::memcpy(&end, v[2], 4);
  if (!(delta != 0))
    dynamic_fw_fatal("shape range layer %d: a step of 0.\n", id);
  // The comparison is negated so that a NaN start or limit fails as well. Start equal to limit
  // passes.
  if (delta > 0 ? !(begin <= end) : !(begin >= end))
    dynamic_fw_fatal("shape range layer %d: a step of %g leads from %g away from the limit %g.\n",
                     id, static_cast<double>(delta), static_cast<double>(begin),
                     static_cast<double>(end));
  double stuck = 0;
  // With out null the walk just counts, which lets the caller size the buffer and then walk again
  // to fill it. Start 0, step 2, limit 5 visits 0, 2 and 4, so n is 3.
  const int64_t n = shape_values::range_walk<T>(
      begin, delta, end,
      [&](int64_t k, T x) {
        if (out != nullptr) std::memcpy(&out[k], &x, 4);
      },
      &stuck);
  if (n == shape_values::kRangeTooLong)
    dynamic_fw_fatal("shape range layer %d: more than %lld values.\n", id,
                     static_cast<long long>(shape_values::kMaxRangeValues));
  if (n == shape_values::kRangeStuck)
    dynamic_fw_fatal("shape range layer %d: the step does not change the value %g.\n", id, stuck);
  return n;
}

}  // namespace

extern "C" {

int dynamic_conv_out_extent(int in, int pad_a, int pad_b, int k, int stride, int dilation,
                            int* out) {
  // Returns 0 without touching out when no extent exists, and leaves the message to the caller,
  // which knows the layer.
  if (stride <= 0 || dilation <= 0 || k <= 0) return 0;
  // The span of a dilated kernel: k 3 with dilation 2 covers 5 positions. The sums are 64-bit so
  // that large pads or dilations do not wrap. For in 224, pads 3 and 3, k 7, stride 2, dilation 1
  // the result is (230 - 7) / 2 + 1 = 112.
  const int64_t kd = static_cast<int64_t>(k - 1) * dilation + 1;
  const int64_t padded = static_cast<int64_t>(in) + pad_a + pad_b;
  if (padded < kd) return 0;
  *out = static_cast<int>((padded - kd) / stride + 1);
  return 1;
}

int dynamic_pool_out_extent(int in, int pad_a, int pad_b, int k, int stride, int ceil_mode,
                            int* out) {
  if (stride <= 0) return 0;
  const int P = pad_a + in + pad_b;
  // A window larger than the padded input still gives one output position, unlike the convolution
  // rule, which refuses it.
  if (P < k) {
    *out = 1;
    return 1;
  }
  int o = (P - k) / stride + 1;
  // Mode 1 rounds up whenever a remainder is left. Mode 2 does so just when the extra window
  // starts inside the input or its leading pad. With in 4, pads 0 and 1, k 2, stride 2, the base
  // is 2: mode 1 gives 3, but mode 2 stays at 2 because 2 * 2 < 4 is false.
  if ((P - k) % stride != 0 && (ceil_mode == 1 || (ceil_mode == 2 && stride * o < pad_a + in))) ++o;
  *out = o;
  return 1;
}

int32_t broadcast_elem_num(const local_tensor_spec* a, const local_tensor_spec* b) {
  // An elem_num of 0 means that the extents alone describe the tensor. If neither operand sets
  // one, the result needs none either.
  if (a->elem_num <= 0 && b->elem_num <= 0) return 0;
  int64_t most = 0;
  for (const local_tensor_spec* t : {a, b}) {
    int64_t n = t->elem_num;
    if (n <= 0) {
      // An operand without an elem_num counts by its extents: one operand with elem_num 6 and
      // another of shape {2, 4} give max(6, 8) = 8. Negative extents count as 0, and the result is
      // held at the int32 limit.
      n = 1;
      for (int d = 0; d < std::min(t->dims, 8); ++d) n *= std::max(t->shape[d], 0);
    }
    most = std::max(most, n);
  }
  return static_cast<int32_t>(std::min<int64_t>(most, INT32_MAX));
}

void constant_shape_infer(layer_tensor_info_t* ti) {
  const local_tensor_spec* in = ti->in_specs;
  local_tensor_spec* out = ti->out_specs;
  if (ti->input_num >= 2 && get_atomic_cmodel_assert_enable()) {
    // The comparison stops at the first difference, and it reads extents just when the ranks
    // agree.
    for (int i = 1; i < ti->input_num; ++i) {
      bool same = in[i].dims == in[0].dims;
      for (int d = 0; same && d < std::min(in[0].dims, 8); ++d)
        same = in[i].shape[d] == in[0].shape[d];
      QY_ASSERT_AS("constant_shape_infer", "input_spec[i] has the dims and shape of input_spec[0]",
                   same);
    }
  }
  set_spec_shape(out, in[0].dims, in[0].shape, in[0].dtype);
  out->elem_num = 0;
  // The first nonzero elem_num among the inputs is taken. Later nonzero ones must agree with it,
  // while zeros are skipped because they carry no count.
  for (int i = 0; i < ti->input_num; ++i) {
    if (in[i].elem_num == 0) continue;
    if (out->elem_num == 0) {
      out->elem_num = in[i].elem_num;
    } else {
      QY_ASSERT_AS("constant_shape_infer", "output_spec->elem_num == input_spec[i].elem_num",
                   out->elem_num == in[i].elem_num);
    }
  }
}

void fc_shape_infer(layer_tensor_info_t* ti) {
  const local_tensor_spec& in = ti->in_specs[0];
  const local_tensor_spec& w = ti->in_specs[1];
  local_tensor_spec* out = ti->out_specs;
  const int D = std::min(in.dims, 8);
  int k = 1;
  if (D > 1) {
    // Finds the first axis after 0 whose extent exceeds 1. Axes from there on are flattened into
    // the features. If there is none, k stays 1.
    for (int i = 1; i < D; ++i) {
      if (in.shape[i] > 1) {
        k = i;
        break;
      }
    }
  }
  out->dims = k + 1;
  for (int i = 0; i < k; ++i) out->shape[i] = in.shape[i];
  uint32_t L = 1;
  for (int i = k; i < D; ++i) L *= static_cast<uint32_t>(in.shape[i]);
  uint32_t S = 1;
  for (int i = 0; i < std::min(w.dims, 8); ++i) S *= static_cast<uint32_t>(w.shape[i]);
  // The output width is the weight's element count divided by the flattened input length: an input
  // {4, 3, 5} gives k 1 and L 15, and a weight {15, 10} gives 150 / 15 = 10, so the output is {4,
  // 10}. L is 0 for an empty input, and the division is then skipped.
  out->shape[k] = L == 0 ? 0 : static_cast<int32_t>(S / L);
  out->dtype = in.dtype;
}

int batch_matmul_out_dtype(int dtype0, int dtype1, int word24) {
  // A type other than the two 8-bit ones passes through from operand 0. Among 8-bit operands a
  // negative word24 selects a 32-bit result. Otherwise the result is unsigned unless one side is
  // INT8, so UINT8 times INT8 gives INT8.
  if (dtype0 != WQ_INT8 && dtype0 != WQ_UINT8) return dtype0;
  if (dtype0 == WQ_UINT8 && dtype1 == WQ_UINT8) return word24 < 0 ? WQ_INT32 : WQ_UINT8;
  if (dtype0 == WQ_INT8 || dtype1 == WQ_INT8) return word24 < 0 ? WQ_INT32 : WQ_INT8;
  return WQ_UINT8;
}

// With `h_batch` two 4-D operands {n, c, h, w} are batched over n and h,
// their matrices c x w (a product whose operands' transposes were folded
// into it): the result is {n, rows, h, cols}.
void batch_matmul_shape_infer(const local_tensor_spec* a, const local_tensor_spec* b, int l_trans,
                              int r_trans, int h_batch, local_tensor_spec* out) {
  // Operands may differ in rank, and the shorter one is aligned at its last axis with 1 for its
  // missing leading axes. {2, 3, 4} times {4, 5} gives D 3, rows 3, columns 5 and batch max(2, 1)
  // = 2, so {2, 3, 5}.
  const int D0 = a->dims, D1 = b->dims;
  const int D = std::max(D0, D1);
  // Batching over h needs both operands to be 4-D. With another rank the flag has no effect and
  // the matrices are the last two axes.
  const bool by_h = h_batch != 0 && D0 == 4 && D1 == 4;
  // The axes of the rows and of the columns.
  const int row_axis = by_h ? 1 : D - 2, col_axis = by_h ? 3 : D - 1;
  int rows0 = a->shape[by_h ? 1 : D0 - 2], cols0 = a->shape[D0 - 1];
  int rows1 = b->shape[by_h ? 1 : D1 - 2], cols1 = b->shape[D1 - 1];
  // The transposes swap the extents used for the rule; the specs themselves stay as they are.
  if (l_trans) std::swap(rows0, cols0);
  if (r_trans) std::swap(rows1, cols1);
  QY_ASSERT_AS("dynamic_glb_batch_matmul_ctrl", "in0_cols == in1_rows", cols0 == rows1);
  for (int k = 0; k < D; ++k) {
    if (k == row_axis || k == col_axis) continue;
    const int i = D - 1 - k;  // the axis counted from the last
    const int dim0 = D0 - i >= 1 ? a->shape[D0 - 1 - i] : 1;
    const int dim1 = D1 - i >= 1 ? b->shape[D1 - 1 - i] : 1;
    QY_ASSERT_AS_INFO("dynamic_glb_batch_matmul_ctrl", "dim0 == dim1 || dim0 == 1 || dim1 == 1",
                      dim0 == dim1 || dim0 == 1 || dim1 == 1,
                      "dim0:%d and dim1:%d should be equal or be equal to 1\n", dim0, dim1);
    out->shape[k] = std::max(dim0, dim1);
  }
  out->dims = D;
  out->shape[row_axis] = rows0;
  out->shape[col_axis] = cols1;
}

void topk_shape_infer(const local_tensor_spec* in, int k, int axis, local_tensor_spec* values,
                      local_tensor_spec* indices) {
  set_spec_shape(values, in->dims, in->shape, in->dtype);
  // k trims the axis just when it is smaller than the extent: k 5 on {4, 10} along axis 1 gives
  // {4, 5}, while k 20 leaves {4, 10}.
  if (axis >= 0 && axis < 8 && k > 0 && k < in->shape[axis]) values->shape[axis] = k;
  // The indices follow the trimmed values shape, so this must come after the line above. They are
  // int32 whatever the input type is.
  if (indices != nullptr) set_spec_shape(indices, values->dims, values->shape, WQ_INT32);
}

void reduce_full_shape_infer(const local_tensor_spec* in, const int32_t* axes, int axis_num,
                             int keep_dims, local_tensor_spec* out) {
  int32_t shape[8];
  std::memcpy(shape, in->shape, sizeof(shape));
  for (int i = 0; i < axis_num && i < 8; ++i)
    if (axes[i] >= 0 && axes[i] < 8) shape[axes[i]] = keep_dims ? 1 : 0;
  int n = 0;
  for (int i = 0; i < std::min(in->dims, 8); ++i)
    if (shape[i] != 0) out->shape[n++] = shape[i];
  for (int i = n; i < 8; ++i) out->shape[i] = 0;
  out->dims = n;
  out->dtype = in->dtype;
}

// ---- network layers

void dynamic_glb_conv_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  conv_global_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, conv_global_spec_t);
  QY_ASSERT_AS("dynamic_glb_conv_layer_ctrl", "input_spec->dims == 4", in.dims == 4);
  int oh = 0, ow = 0;
  // The extents are worked out before the kernel is called, so unusable parameters stop the layer
  // first. The second argument of dynamic_record_word is a byte offset into the record: here the
  // two pads, kernel, stride and dilation of the height, and in the next call those of the width.
  if (!dynamic_conv_out_extent(in.shape[2], dynamic_record_word(&rec, 36),
                               dynamic_record_word(&rec, 40), dynamic_record_word(&rec, 12),
                               dynamic_record_word(&rec, 20), dynamic_record_word(&rec, 28), &oh) ||
      !dynamic_conv_out_extent(in.shape[3], dynamic_record_word(&rec, 44),
                               dynamic_record_word(&rec, 48), dynamic_record_word(&rec, 16),
                               dynamic_record_word(&rec, 24), dynamic_record_word(&rec, 32), &ow))
    dynamic_fw_fatal(
        "convolution layer %d: stride, dilation or kernel not positive, or the "
        "padded input (%d x %d) is smaller than the dilated kernel.\n",
        out_ref(ti, 0)->tensor_id, in.shape[2], in.shape[3]);
  if (!is_empty(in)) api_conv_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  out->dims = 4;
  out->shape[0] = in.shape[0];
  // The output channel count comes from the record, not from the input. The data type stays the
  // one unpacked with the output, as this rule does not set it.
  out->shape[1] = dynamic_record_word(&rec, 8);
  out->shape[2] = oh;
  out->shape[3] = ow;
  record_output(ctx, ti, 0);
}

void dynamic_glb_pooling_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pooling_common_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, pooling_common_spec_t);
  // The rounding mode is shared by height and width. Pads, kernel and stride are read per axis, as
  // in the convolution control.
  const int ceil_mode = dynamic_record_word(&rec, 60);
  int oh = 0, ow = 0;
  if (!dynamic_pool_out_extent(in.shape[2], dynamic_record_word(&rec, 8),
                               dynamic_record_word(&rec, 12), dynamic_record_word(&rec, 0),
                               dynamic_record_word(&rec, 24), ceil_mode, &oh) ||
      !dynamic_pool_out_extent(in.shape[3], dynamic_record_word(&rec, 16),
                               dynamic_record_word(&rec, 20), dynamic_record_word(&rec, 4),
                               dynamic_record_word(&rec, 28), ceil_mode, &ow))
    dynamic_fw_fatal("pooling layer %d: stride not positive.\n", out_ref(ti, 0)->tensor_id);
  // Here the output spec is complete before the kernel is called, so the kernel sees the run's
  // output extents.
  local_tensor_spec* out = ti->out_specs;
  out->shape[0] = in.shape[0];
  out->shape[1] = in.shape[1];
  out->dims = 4;
  out->shape[2] = oh;
  out->shape[3] = ow;
  if (!is_empty(in)) api_pooling_global(&ti->in_specs[0], out, &rec);
  record_output(ctx, ti, 0);
  // In this mode input 1 also takes the pooled height and width and is recorded again under its
  // own tensor id, so that readers of that tensor see the run's size.
  if (dynamic_record_word(&rec, 44) == 2 && ti->input_num > 1) {
    local_tensor_spec* in1 = &ti->in_specs[1];
    if (oh != 0) in1->shape[2] = oh;
    if (ow != 0) in1->shape[3] = ow;
    set_output_info(ctx, in1, in_ref(ti, 1)->tensor_id);
  }
}

void dynamic_glb_adaptive_pool_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  adaptive_global_param_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, adaptive_global_param_t);
  local_tensor_spec* out = ti->out_specs;
  out->dims = in.dims;
  out->shape[0] = in.shape[0];
  out->shape[1] = in.shape[1];
  // The pooled size is fixed by the record, so the output's height and width do not follow the
  // input. Batch and channels do.
  out->shape[2] = rec.pooled_h;
  out->shape[3] = rec.pooled_w;
  if (!is_empty(in)) api_adaptive_pool_global(&ti->in_specs[0], out, &rec);
  record_output(ctx, ti, 0);
}

void dynamic_glb_fc_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  fc_global_spec_t rec;
  TAKE_BLOCK(ctx, rec, fc_global_spec_t);
  need_inputs(ti, 2, __func__);
  // The kernel is skipped if the input or the weight is empty, but the shape is inferred and
  // recorded in either case.
  if (all_inputs_present(ti)) api_fc_global(ti->in_specs, ti->out_specs, &rec);
  fc_shape_infer(ti);
  record_output(ctx, ti, 0);
}

void dynamic_glb_batch_matmul_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  batch_matmul_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, batch_matmul_common_spec_t);
  need_inputs(ti, 2, __func__);
  const local_tensor_spec* a = &ti->in_specs[0];
  const local_tensor_spec* b = &ti->in_specs[1];
  // The shape rule indexes the last two axes of both operands, so fewer than two dims would read
  // before the start of the shape array.
  if (a->dims < 2 || b->dims < 2)
    dynamic_fw_fatal("batch matmul layer %d: operands of %d and %d dims, at least 2 each.\n",
                     out_ref(ti, 0)->tensor_id, a->dims, b->dims);
  if (!is_empty(*a)) api_batch_matmul_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  // The type rule has to see both input types and the record word at byte 24, so it is kept apart
  // from the shape rule.
  out->dtype = batch_matmul_out_dtype(a->dtype, b->dtype, dynamic_record_word(&rec, 24));
  batch_matmul_shape_infer(a, b, dynamic_record_word(&rec, 4), dynamic_record_word(&rec, 8),
                           rec.treat_h_as_batch, out);
  record_output(ctx, ti, 0);
}

void dynamic_glb_pytorch_lstm_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pytorch_lstm_param_t rec;
  TAKE_BLOCK(ctx, rec, pytorch_lstm_param_t);
  need_inputs(ti, 3, __func__);
  const local_tensor_spec* in = ti->in_specs;
  if (!is_empty(in[0])) {
    const bool batch_first = reinterpret_cast<const uint8_t*>(&rec)[92] != 0;
    // The words at 76 and 80 are replaced by the run's extents before the kernel reads them. For
    // an input {5, 2, 8} without batch_first they become 5 and 2; with batch_first they become 2
    // and 5.
    dynamic_set_record_word(&rec, 76, batch_first ? in[0].shape[1] : in[0].shape[0]);
    dynamic_set_record_word(&rec, 80, batch_first ? in[0].shape[0] : in[0].shape[1]);
    dynamic_set_record_word(&rec, 100, in[0].dtype);
    if (in[0].dtype == WQ_FP32) {
      api_pytorch_lstm_global(ti->in_specs, ti->out_specs, &rec);
    } else {
      api_pytorch_lstm_fp16_global(ti->in_specs, ti->out_specs, &rec);
    }
  }
  local_tensor_spec* out = ti->out_specs;
  out->dims = in[0].dims;
  out->shape[0] = in[0].shape[0];
  out->shape[1] = in[0].shape[1];
  // The last extent is taken from input 1, the initial state, because the input's own last extent
  // is its feature size.
  out->shape[2] = in[1].shape[2];
  record_output(ctx, ti, 0);
  // The final hidden and cell states have the shapes of the initial ones.
  for (int i = 1; i < 3 && i < ti->output_num; ++i) {
    out[i].dims = in[i].dims;
    std::memcpy(out[i].shape, in[i].shape, sizeof(out[i].shape));
    out[i].dtype = in[i].dtype;
    record_output(ctx, ti, i);
  }
}

void dynamic_glb_embedding_bag_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  embeddingbag_global_param_t rec;
  TAKE_BLOCK(ctx, rec, embeddingbag_global_param_t);
  need_inputs(ti, 3, __func__);
  if (!is_empty(ti->in_specs[0])) api_embedding_bag_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  out->dims = 2;
  // One output row per entry of input 2, and the row width is that of input 0's table: a table
  // {100, 16} with 8 entries gives {8, 16}.
  out->shape[0] = ti->in_specs[2].shape[0];
  out->shape[1] = ti->in_specs[0].shape[1];
  out->dtype = ti->in_specs[0].dtype;
  record_output(ctx, ti, 0);
}

// ---- element-wise and arithmetic layers

#define DYN_CONSTANT_SHAPE_CTRL_(name, rec_type, kernel)                   \
  void name(dynamic_context_t* ctx, layer_tensor_info_t* ti) {             \
    rec_type rec;                                                          \
    TAKE_BLOCK(ctx, rec, rec_type);                                        \
    need_inputs(ti, 1, __func__);                                          \
    if (all_inputs_present(ti)) kernel(ti->in_specs, ti->out_specs, &rec); \
    constant_shape_infer(ti);                                              \
    record_output(ctx, ti, 0);                                             \
  }
// The controls made from the macro differ in record and kernel alone. The kernel runs when no
// input is empty, then constant_shape_infer gives the output input 0's shape and type.
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_eltwise_ctrl, eltwise_global_spec_t, api_eltwise_global)
// The element-wise binary layer carries the broadcast-binary record.
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_eltbinary_layer_ctrl, bcbinary_common_spec_t,
                         api_bcbinary_global_fitted)
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_relu_layer_ctrl, relu_spec_t, api_relu_global)
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_active_ctrl, active_common_spec_t, api_active_global)
#undef DYN_CONSTANT_SHAPE_CTRL_

void dynamic_glb_bcbinary_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  bcbinary_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, bcbinary_common_spec_t);
  need_inputs(ti, 2, __func__);
  const local_tensor_spec* a = &ti->in_specs[0];
  const local_tensor_spec* b = &ti->in_specs[1];
  QY_ASSERT_AS("dynamic_glb_bcbinary_ctrl", "a_spec->dtype == b_spec->dtype", a->dtype == b->dtype);
  // The call is skipped just when both operands are empty.
  if (!(is_empty(*a) && is_empty(*b)))
    api_bcbinary_global_fitted(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  out->dtype = a->dtype;
  // Preset to 1 so that entries the broadcast helper does not write hold a neutral extent. The
  // whole array is then copied over the output's shape.
  int32_t shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  out->dims = get_broadcast_binary_top_shape(a->shape, a->dims, b->shape, b->dims, shape);
  std::memcpy(out->shape, shape, sizeof(shape));
  out->elem_num = broadcast_elem_num(a, b);
  record_output(ctx, ti, 0);
}

void dynamic_glb_constbinary_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  constbinary_common_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, constbinary_common_spec_t);
  // The type the IR gave the output: the integer kernel writes it.
  const int described = ti->out_specs[0].dtype;
  // The output type is saved above because the spec's type is rewritten further down, after the
  // kernel has used it.
  if (!is_empty(in)) api_constbinary_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = shape_of_input0(ti);
  const int op = dynamic_record_word(&rec, 12);
  const bool logical = op >= BINARY_GT && op <= BINARY_NE;
  // The float kernel writes a comparison's 0 and 1 in its input's type
  // (FP16 or BF16 in the 16-bit modes), as the static layer does.
  out->dtype = !logical || is_float_dtype(in.dtype) ? in.dtype : described;
  out->elem_num = in.elem_num;
  record_output(ctx, ti, 0);
}

void dynamic_glb_softmax_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  // Checked before the block is taken, unlike in most controls here, because the number of inputs
  // decides which record layout the block has.
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  if (ti->input_num == 2) {
    softmax_tflite_fix8b_param_t rec;
    TAKE_BLOCK(ctx, rec, softmax_tflite_fix8b_param_t);
    // The two-input form reads both tensors, so either one being empty skips the kernel.
    if (!is_empty(in) && !is_empty(ti->in_specs[1]))
      api_softmax_tflite_fix8b(&ti->in_specs[0], ti->out_specs, &rec);
  } else {
    softmax_global_param_t rec;
    TAKE_BLOCK(ctx, rec, softmax_global_param_t);
    if (!is_empty(in)) api_softmax_global(&ti->in_specs[0], ti->out_specs, &rec);
  }
  local_tensor_spec* out = shape_of_input0(ti);
  out->dtype = in.dtype;
  record_output(ctx, ti, 0);
}

void dynamic_glb_cast_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  cast_global_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, cast_global_spec_t);
  if (!is_empty(in)) api_cast_global(&ti->in_specs[0], ti->out_specs, &rec);
  // The source type written in the record must match the tensor that arrived at run time. The
  // output type is the record's next word.
  QY_ASSERT_AS("dynamic_glb_cast_ctrl", "glb_spec.common.src_dtype == input_spec->dtype",
               dynamic_record_word(&rec, 0) == in.dtype);
  local_tensor_spec* out = shape_of_input0(ti);
  out->dtype = dynamic_record_word(&rec, 4);
  out->elem_num = in.elem_num;
  record_output(ctx, ti, 0);
}

void dynamic_glb_quant_div_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  quant_div_global_spec_t rec;
  TAKE_BLOCK(ctx, rec, quant_div_global_spec_t);
  need_inputs(ti, 1, __func__);
  api_quant_div_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = shape_of_input0(ti);
  // The shape is input 0's, but the type is taken from the record, since the division may change
  // it.
  out->dtype = dynamic_record_word(&rec, 4);
  out_ref(ti, 0)->type = DYNAMIC_IR_NEURON;
  record_output(ctx, ti, 0);
}

void dynamic_glb_reduce_full_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  reduce_full_global_spec_t rec;
  TAKE_BLOCK(ctx, rec, reduce_full_global_spec_t);
  need_inputs(ti, 1, __func__);
  uint64_t buffer;
  // The scratch address sits at byte 56 of the record. It is copied out, moved to the running
  // device's address and copied back before the record goes into param, so that the kernel gets
  // the relocated one.
  std::memcpy(&buffer, reinterpret_cast<uint8_t*>(&rec) + 56, 8);
  relocate_scratch(ctx, &buffer);
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 56, &buffer, 8);
  const local_tensor_spec& in = ti->in_specs[0];
  // The kernel reads the whole parameter record, the size-query flag after
  // the tensor record too: hand it one with the query off.
  reduce_full_global_param_t param;
  std::memset(&param, 0, sizeof(param));
  param.spec = rec;
  if (!is_empty(in)) api_reduce_full_global(&ti->in_specs[0], ti->out_specs, &param);
  int32_t axes[8];
  std::memcpy(axes, &rec, sizeof(axes));
  // The record begins with eight axis entries. The axis count at byte 32 tells how many of them
  // are used, and the word at 48 tells whether reduced axes stay as 1.
  reduce_full_shape_infer(&in, axes, dynamic_record_word(&rec, 32), dynamic_record_word(&rec, 48),
                          ti->out_specs);
  // A sum over no element (a selection that picked none) is 0 and a float
  // mean is NaN (the framework's 0 / 0): the kernel is not run, so the
  // output is filled, or it would hold what its memory held before.
  const local_tensor_spec& out = ti->out_specs[0];
  const data_type_t out_t = tpu_type_convert(out.dtype);
  const bool float_mean = rec.method == 0 && (out_t == DT_FP32 || out_t == DT_FP16 || out_t == DT_BFP16);
  // Needs an empty input with a non-empty output: summing {0, 4} over axis 0 gives {4}, which is
  // filled with four zeros, and a float mean gives four NaNs. Other methods and integer means are
  // not filled.
  if (is_empty(in) && (rec.method == 1 || float_mean) && !is_empty(out)) {
    int shape[8] = {1};  // a scalar: one element
    const int dims = std::max(std::min(out.dims, 8), 1);
    for (int i = 0; i < std::min(out.dims, 8); ++i) shape[i] = out.shape[i];
    // A quiet NaN in the bit pattern of the output type: 32-bit, half precision, or the 16-bit
    // form that is the top half of the 32-bit one.
    const uint32_t nan = out_t == DT_FP32 ? 0x7fc00000u : out_t == DT_FP16 ? 0x7e00u : 0x7fc0u;
    nodechip_memset(out.addr, rec.method == 1 ? 0u : nan, shape, dims, static_cast<int>(out_t));
  }
  record_output(ctx, ti, 0);
}

void dynamic_glb_topk_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  topk_spec_t rec;
  TAKE_BLOCK(ctx, rec, topk_spec_t);
  need_inputs(ti, 1, __func__);
  // need_inputs guarantees one output, but values and indices are both written and recorded below.
  if (ti->output_num < 2) dynamic_fw_fatal("top-k layer needs two outputs.\n");
  const local_tensor_spec& in = ti->in_specs[0];
  const int k = dynamic_record_word(&rec, 0), axis = dynamic_record_word(&rec, 4);
  if (axis < 0 || axis >= std::max(in.dims, 1))
    dynamic_fw_fatal("top-k layer %d: axis %d outside the input's %d dims.\n",
                     out_ref(ti, 0)->tensor_id, axis, in.dims);
  const bool two = ti->input_num >= 2;
  if (!is_empty(in) && (!two || !is_empty(ti->in_specs[1]))) {
    int64_t total = 1;
    for (int i = 0; i < std::min(in.dims, 8); ++i) total *= in.shape[i];
    const int L = in.shape[axis];
    // The kernel takes B rows of L values: {4, 10} on axis 1 gives total 40, L 10 and B 4, with
    // four lengths of 10. The axis check above keeps the index into shape in range.
    const int B = L == 0 ? 0 : static_cast<int>(total / L);
    uint32_t* lengths = static_cast<uint32_t*>(std::calloc(B > 0 ? B : 1, sizeof(uint32_t)));
    QY_CHECK_ALWAYS(lengths != nullptr, "out of host memory");
    for (int b = 0; b < B; ++b) lengths[b] = static_cast<uint32_t>(L);
    // Without a second input the address of the incoming indices is filled with UINT64_MAX and the
    // flag after the output addresses is 0.
    nodechip_batch_topk(in.addr, two ? ti->in_specs[1].addr : UINT64_MAX, ti->out_specs[0].addr,
                        ti->out_specs[1].addr, two ? 1 : 0, k, dynamic_record_word(&rec, 8), B, 1,
                        lengths, L, tpu_type_convert(in.dtype));
    std::free(lengths);
  }
  topk_shape_infer(&in, k, axis, &ti->out_specs[0], &ti->out_specs[1]);
  record_output(ctx, ti, 0);
  record_output(ctx, ti, 1);
}

// ---- shape layers: values computed on the host, tensors re-described

// Elements of a spec: the product over its dims, 1 when it has none.
static int64_t shape_spec_volume(const local_tensor_spec& s) {
  int64_t v = 1;
  for (int i = 0; i < std::min(s.dims, 8); ++i) {
    // A negative extent counts as 0. The cap after each step keeps the product below 2^63, since
    // at most 2^32 is multiplied by an int32.
    v *= s.shape[i] > 0 ? s.shape[i] : 0;
    v = std::min<int64_t>(v, int64_t{1} << 32);  // past any buffer, and no overflow
  }
  return v;
}

static int32_t* shape_host_buffer(int64_t elems) {
  // Zero-filled, with room for at least one element, so a null result means that memory ran out.
  // Nothing here frees the buffer: it travels on through the output's host_data.
  int32_t* p = static_cast<int32_t*>(std::calloc(static_cast<size_t>(elems > 0 ? elems : 1), 4));
  QY_CHECK_ALWAYS(p != nullptr, "out of host memory");
  return p;
}

// The values of a host operation's result; an empty result (the operation
// wrote none) still gets a buffer, which tells the copy to the device and
// the layers after it that the values were made.
static void* shape_result_values(void* data) {
  return data != nullptr ? data : shape_host_buffer(0);
}

// Input i's host values, of which `need` are read: the buffer is the one its
// producer recorded, so its size comes from the table's description.
static const int32_t* shape_host_values(dynamic_context_t* ctx, layer_tensor_info_t* ti, int i,
                                        int64_t need, const char* func) {
  const local_tensor_spec& s = ti->in_specs[i];
  // Starts from the spec's own shape and gives 0 when there are no values, so a needed read then
  // fails below.
  int64_t have = s.host_data != nullptr ? shape_spec_volume(s) : 0;
  const global_tensor_node_t* node =
      global_tensor_node_find(ctx->global_tensors, static_cast<uint32_t>(in_ref(ti, i)->tensor_id));
  // The table's shape is used just when its node still points to the same buffer. Otherwise the
  // node describes other values and the spec's shape stands.
  if (node != nullptr && node->host_data == s.host_data && s.host_data != nullptr) {
    local_tensor_spec n;
    n.dims = node->dims;
    std::memcpy(n.shape, node->shape, sizeof(n.shape));
    have = shape_spec_volume(n);
  }
  // With need 0 the pointer may be null, and callers get it back as such. They must not read it
  // then.
  if (need > 0 && have < need)
    dynamic_fw_fatal("%s: input %d (tensor %d) holds %lld host values, %lld are read.\n", func, i,
                     in_ref(ti, i)->tensor_id, static_cast<long long>(have),
                     static_cast<long long>(need));
  return static_cast<const int32_t*>(s.host_data);
}

// The operands of a shape operation on input 0's values alone: V, input 0's
// element count, its V values and a zeroed result buffer of as many.
struct shape_unary_operands {
  int64_t V;
  const int32_t* v;
  int32_t* r;
};
static shape_unary_operands shape_input0_operands(dynamic_context_t* ctx, layer_tensor_info_t* ti,
                                                  const char* func) {
  // The check and the zeroed result buffer use the same V, so a loop over V elements stays inside
  // both arrays.
  const int64_t V = shape_spec_volume(ti->in_specs[0]);
  return {V, shape_host_values(ctx, ti, 0, V, func), shape_host_buffer(V)};
}

static void shape_need_dims(int dims, const char* func, int tensor_id) {
  // A spec's shape has eight entries, so callers check the new rank here before they write extents
  // into such an array.
  if (dims > 8)
    dynamic_fw_fatal("%s: output %d would have %d dims, at most 8 are supported.\n", func,
                     tensor_id, dims);
}

int reshape_helper(const int32_t* in, int D, const int32_t* t, int T, int32_t* out,
                   int elem_num_override) {
  // An empty target describes a scalar: rank 0, and out is not written.
  if (T < 1) return 0;
  D = std::min(D, 8);
  const bool check = get_atomic_cmodel_assert_enable() != 0;
  // A position beyond the input's rank reads as 1, so with the asserts off a target that asks for
  // too many axes still gets a defined extent. put guards the eight output entries in the same
  // way.
  auto in_at = [&](int p) { return p >= 0 && p < D ? in[p] : 1; };
  auto put = [&](int j, int v) {
    if (j >= 8) dynamic_fw_fatal("reshape_helper: more than 8 output dims.\n");
    out[j] = v;
  };
  // i walks the target, j the output, p the input axes, and m remembers where an extent has to be
  // inferred. The branches must keep p in step, because 0, -2, -3 and -4 read the input at p.
  int i = 0, j = 0, p = 0, m = -1;
  while (i < T) {
    const int v = t[i];
    if (v > 0) {
      put(j++, v);
      ++p;
      ++i;
    } else if (v == 0) {
      if (check && !(p < D))
        backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "reshape_helper", __LINE__,
                            "in_pos < input_dim",
                            "shape_val = 0 means using corresponding bottom shape. in_pos: %d "
                            "should less than input_dim: %d\n",
                            p, D);
      put(j++, in_at(p++));
      ++i;
    } else if (v == -1) {
      // A 1 holds the place so that it does not disturb the product of the other extents below. If
      // -1 appears twice, the last position is inferred and the earlier one stays 1.
      m = j;
      put(j++, 1);
      ++p;
      ++i;
    } else if (v == -2) {
      // Copies the remaining input axes, possibly none.
      for (; p < D; ++p) put(j++, in[p]);
      ++i;
    } else if (v == -3) {
      if (check && !(p + 1 < D))
        backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "reshape_helper", __LINE__,
                            "in_pos+1 < input_dim",
                            "use the product of two consecutive dimensions of the input shape as "
                            "the output dimension. in_pos+1: %d should less than input_dim: %d\n",
                            p + 1, D);
      // Merges two input axes into one: {2, 3, 4} with target {-3, 0} gives {6, 4}. The product is
      // unsigned so that overflow wraps instead of being undefined.
      put(j++, static_cast<int>(static_cast<uint32_t>(in_at(p)) *
                                static_cast<uint32_t>(in_at(p + 1))));
      p += 2;
      ++i;
    } else if (v == -4) {
      if (check && !(i + 2 < T))
        backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "reshape_helper", __LINE__,
                            "shape_pos + 1 < shape_dim",
                            "shape_pos + 1:%d should less than shape_dim:%d\n", i + 2, T);
      // Splits one input axis into the two extents that follow in the target, so this case uses up
      // three target entries and one input axis. An axis of 12 with -4, 3, -1 gives 3 and 4.
      int f = i + 1 < T ? t[i + 1] : 1, g = i + 2 < T ? t[i + 2] : 1;
      const int x = in_at(p);
      if (f == -1) {
        if (check && !(g != 0 && g != -1 && x % g == 0))
          backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "reshape_helper", __LINE__,
                              "in_val % shape_val1 == 0",
                              "The remainder of in_val: %d divided by shape_val1: %d should be "
                              "0\n",
                              x, g);
        // A divisor of 0 or -1 gives 0 here, which avoids a division by zero when the asserts are
        // off.
        f = g == 0 || g == -1 ? 0 : x / g;
      }
      if (g == -1) {
        if (check && !(f != 0 && f != -1 && x % f == 0))
          backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "reshape_helper", __LINE__,
                              "in_val % shape_val0 == 0",
                              "The remainder of in_val: %d divided by shape_val0: %d should be "
                              "0\n",
                              x, f);
        g = f == 0 || f == -1 ? 0 : x / f;
      }
      put(j++, f);
      put(j++, g);
      ++p;
      i += 3;
    } else {
      // Values below -4 are treated as an extent of 1 that still uses up one input axis.
      put(j++, 1);
      ++p;
      ++i;
    }
  }
  if (m != -1) {
    // Products held below 2^31 in magnitude beyond which no extent fits.
    auto times = [](int64_t a, int32_t b) {
      const int64_t r = a * b;
      // Clamping just outside the int32 range keeps the next 64-bit product from overflowing while
      // the value still shows as too large.
      return r > INT32_MAX ? int64_t{INT32_MAX} + 1 : r < INT32_MIN ? int64_t{INT32_MIN} - 1 : r;
    };
    int64_t V = 1, E = 1;
    for (int k = 0; k < D; ++k) V = times(V, in[k]);
    for (int k = 0; k < j; ++k) E = times(E, out[k]);
    if (j > 0 && E != 1) {
      // The ceiling; a zero product leaves nothing to infer from.
      out[m] = E == 0 ? 0 : static_cast<int32_t>((V + E - 1) / E);
    } else {
      // With no other extent to divide by, the open one takes the whole count, and a nonzero
      // elem_num is preferred to the product of the extents.
      out[m] = elem_num_override != 0 ? elem_num_override : static_cast<int32_t>(V);
    }
  }
  return j;
}

// Whole-tensor device copy of input 0 to output 0, in chunks a single
// system copy can count.
static void copy_input0_to_output0(layer_tensor_info_t* ti) {
  const local_tensor_spec& in = ti->in_specs[0];
  const uint64_t V = static_cast<uint64_t>(shape_spec_volume(in));
  if (V == 0) return;
  const data_type_t dt = tpu_type_convert(in.dtype);
  const uint64_t size = static_cast<uint64_t>(tpu_data_type_size(dt));
  // The copy's count is 32-bit, so a tensor with more elements is split. With 2^32 elements the
  // loop runs twice, for 2^32 - 1 elements and then one. V 0 has returned above, which keeps V - 1
  // and the division valid.
  const uint64_t C = std::min<uint64_t>(V, 0xFFFFFFFFull);
  for (uint64_t i = 0; i < (V - 1) / C + 1; ++i) {
    const uint64_t count = std::min(C, V - C * i);
    tpu_gdma_system_cpy(ti->out_specs[0].addr + i * C * size, in.addr + i * C * size,
                        static_cast<uint32_t>(count), dt);
  }
}

// The reshape-like layers alias their input where the compiler shares the
// memory; where it gave the output its own block (a dynamic net's input
// handed to the host or to control flow), the data moves there. Values
// held on the host (a shape tensor) have no device block to move.
static void copy_input0_unless_shared(layer_tensor_info_t* ti) {
  const local_tensor_spec& in = ti->in_specs[0];
  if (in.host_data == nullptr && ti->out_specs[0].addr != in.addr) copy_input0_to_output0(ti);
}

void dynamic_glb_reshape_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  reshape_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, reshape_spec_t);
  local_tensor_spec* out = ti->out_specs;
  // reshape_helper would read new_dims entries from the record's eight, so the count is checked
  // first.
  if (rec.new_dims > 8)
    dynamic_fw_fatal("reshape layer %d: %d target values, the record holds 8.\n",
                     out_ref(ti, 0)->tensor_id, rec.new_dims);
  copy_input0_unless_shared(ti);
  const int J = reshape_helper(in.shape, in.dims, rec.new_shape, rec.new_dims, out->shape,
                               in.elem_num);
  out->dims = J;
  out->elem_num = 0;
  // If the new extents do not multiply to the input's count, the true count is kept in elem_num.
  // Ten elements reshaped to {3, 4} describe 12, so elem_num becomes 10. If the counts agree it
  // stays 0.
  if (in.elem_num == 0 && !(in.dims <= 0 && J <= 0)) {
    const int64_t V = shape_spec_volume(in), G = shape_spec_volume(*out);
    if (V != G) out->elem_num = static_cast<int32_t>(V);
  }
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_assign_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  need_inputs(ti, 2, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  // The target is a tensor here: its first extent is the number of target values, and the values
  // are read on the host. A target without dims or of length 0 gives an output of rank 0.
  const int T = ti->in_specs[1].dims > 0 ? ti->in_specs[1].shape[0] : 0;
  if (T > 8)
    dynamic_fw_fatal("shape assign layer %d: %d target values, at most 8.\n",
                     out_ref(ti, 0)->tensor_id, T);
  const int32_t* t = shape_host_values(ctx, ti, 1, T, __func__);
  copy_input0_unless_shared(ti);
  local_tensor_spec* out = ti->out_specs;
  out->dims = T > 0 ? reshape_helper(in.shape, in.dims, t, T, out->shape, 0) : 0;
  out->dtype = in.dtype;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_ref_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  local_tensor_spec* out = ti->out_specs;
  const int D = std::max(std::min(in.dims, 8), 0);
  // Turns the input's run-time shape into data: an input {2, 3, 4} gives host values 2, 3, 4 with
  // shape {3}. The input's contents are not read.
  int32_t* v = shape_host_buffer(D);
  for (int i = 0; i < D; ++i) v[i] = in.shape[i];
  out->dims = 1;
  out->shape[0] = D;
  out->host_data = v;
  out->dtype = WQ_INT32;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_const_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  need_inputs(ti, 0, __func__);
  shape_const_block_t head;
  const int32_t id = out_ref(ti, 0)->tensor_id;
  // This control parses the block in place instead of using TAKE_BLOCK, because values of variable
  // length follow the header. The header must fit before it is copied.
  if (ctx->layer_param_size < sizeof(head))
    dynamic_fw_fatal("shape constant layer %d: a block of %u bytes, its header alone is %zu.\n",
                     id, ctx->layer_param_size, sizeof(head));
  std::memcpy(&head, ctx->ir_ptr, sizeof(head));
  local_tensor_spec* out = ti->out_specs;
  if (head.dims < 0 || head.dims > 8)
    dynamic_fw_fatal("shape constant layer %d: %d dims, at most 8.\n", id, head.dims);
  set_spec_shape(out, head.dims, head.shape, head.data_type);
  const int64_t V = shape_spec_volume(*out);
  const int64_t n = static_cast<uint32_t>(head.data_len);
  // The values must fit the declared shape and the block they travel in.
  if (n % 4 != 0 || n > 4 * V || static_cast<int64_t>(sizeof(head)) + n > ctx->layer_param_size)
    dynamic_fw_fatal(
        "shape constant layer %d: %lld data bytes for a shape of %lld elements in a block of "
        "%u bytes.\n",
        id, static_cast<long long>(n), static_cast<long long>(V), ctx->layer_param_size);
  out->host_data = nullptr;
  if (n > 0) {
    // Sized by the declared shape, not by n: if fewer values travel in the block, the rest stay
    // zero. With n 0 the output has no host values.
    int32_t* v = shape_host_buffer(V);
    std::memcpy(v, ctx->ir_ptr + sizeof(head), static_cast<size_t>(n));
    out->host_data = v;
  }
  // The cursor moves by header plus values. This must come after the copy above, which reads from
  // ir_ptr.
  ctx->ir_ptr += sizeof(head) + n;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_op_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  uint32_t op;
  // The whole parameter record is one word, the operation code.
  TAKE_BLOCK(ctx, op, uint32_t);
  need_inputs(ti, 2, __func__);
  const local_tensor_spec* a = &ti->in_specs[0];
  const local_tensor_spec* b = &ti->in_specs[1];
  // Both value lists are checked against their own shapes first, because broadcast_data gets bare
  // pointers. It also returns the rank and fills the output's shape.
  const int32_t* va = shape_host_values(ctx, ti, 0, shape_spec_volume(*a), __func__);
  const int32_t* vb = shape_host_values(ctx, ti, 1, shape_spec_volume(*b), __func__);
  local_tensor_spec* out = ti->out_specs;
  void* data = nullptr;
  out->dims = broadcast_data(va, a->shape, a->dims, vb, b->shape, b->dims, a->dtype,
                             static_cast<int>(op), &data, out->shape);
  out->host_data = shape_result_values(data);
  out->dtype = a->dtype;
  if (is_logical_binary_op(static_cast<int>(op))) {
    // Truth values as the compiler's host arithmetic gives them, float 1.0
    // or 0.0: the layers after the comparison were compiled for FP32 (an
    // integer 1 read as a float is a denormal, a mask that masks nothing).
    uint32_t* w = static_cast<uint32_t*>(out->host_data);
    const int64_t V = shape_spec_volume(*out);
    for (int64_t k = 0; k < V; ++k) w[k] = w[k] != 0 ? 0x3F800000u : 0u;
    out->dtype = WQ_FP32;
  }
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_slice_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  shape_slice_param_t param;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, param, shape_slice_param_t);
  const int n = param.shape_size;
  if (n < 0 || n > 8)
    dynamic_fw_fatal("shape slice layer %d: %d slice entries, the record holds 8.\n",
                     out_ref(ti, 0)->tensor_id, n);
  // By default the entries come from the record. With has_spec_inputs they come from inputs 1 to
  // 3, which lets begin, end and stride be computed at run time.
  const int32_t* begin = param.begin_index;
  const int32_t* end = param.end_index;
  const int32_t* stride = param.stride;
  if (param.has_spec_inputs != 0) {
    need_inputs(ti, 4, __func__);
    const local_tensor_spec *beg_spec = &ti->in_specs[1], *end_spec = &ti->in_specs[2],
                            *str_spec = &ti->in_specs[3];
    QY_ASSERT_IMPL_("ASSERT_FS", __func__, beg_spec->shape[0] == param.shape_size,
                    "beg_spec->shape[0] == param.shape_size", nullptr);
    QY_ASSERT_IMPL_("ASSERT_FS", __func__, end_spec->shape[0] == param.shape_size,
                    "end_spec->shape[0] == param.shape_size", nullptr);
    QY_ASSERT_IMPL_("ASSERT_FS", __func__, str_spec->shape[0] == param.shape_size,
                    "str_spec->shape[0] == param.shape_size", nullptr);
    // The count n is still the record's, so each of the three inputs must hold at least n values,
    // which shape_host_values enforces even with the asserts off.
    begin = shape_host_values(ctx, ti, 1, n, __func__);
    end = shape_host_values(ctx, ti, 2, n, __func__);
    stride = shape_host_values(ctx, ti, 3, n, __func__);
  }
  const int32_t* v = shape_host_values(ctx, ti, 0, shape_spec_volume(in), __func__);
  local_tensor_spec* out = ti->out_specs;
  void* data = nullptr;
  out->dims = slice_data(v, in.shape, in.dims, begin, stride, end, n, param.begin_mask,
                         param.end_mask, param.shrink_axis_mask, param.new_axis_mask,
                         param.ellipsis_mask, &data, out->shape);
  out->host_data = shape_result_values(data);
  out->dtype = in.dtype;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_pack_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  shape_pack_param_t rec;
  TAKE_BLOCK(ctx, rec, shape_pack_param_t);
  need_inputs(ti, 1, __func__);
  const int n = ti->input_num;
  // One slot per input in three parallel arrays, the form concat_data takes. They are freed at the
  // end of the control, while the result buffer lives on in host_data.
  const void** values = static_cast<const void**>(std::calloc(n, sizeof(void*)));
  const int** shapes = static_cast<const int**>(std::calloc(n, sizeof(int*)));
  int* dims = static_cast<int*>(std::calloc(n, sizeof(int)));
  QY_CHECK_ALWAYS(values != nullptr && shapes != nullptr && dims != nullptr, "out of host memory");
  for (int i = 0; i < n; ++i) {
    const local_tensor_spec& s = ti->in_specs[i];
    values[i] = shape_host_values(ctx, ti, i, shape_spec_volume(s), __func__);
    shapes[i] = s.shape;
    dims[i] = s.dims;
  }
  local_tensor_spec* out = ti->out_specs;
  void* data = nullptr;
  out->dims = concat_data(values, shapes, dims, n, rec.axis, &data, out->shape);
  out->host_data = shape_result_values(data);
  // The type is the last input's, so the inputs are expected to share one type.
  out->dtype = n > 0 ? ti->in_specs[n - 1].dtype : WQ_INT32;
  record_output(ctx, ti, 0);
  std::free(values);
  std::free(shapes);
  std::free(dims);
}

void dynamic_glb_shape_unary_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  fw_shape_unary_layer_param_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, fw_shape_unary_layer_param_t);
  local_tensor_spec* out = shape_of_input0(ti);
  out->dtype = in.dtype;
  const auto [V, v, r] = shape_input0_operands(ctx, ti, __func__);
  const bool known = in.dtype >= 0 && in.dtype <= 8;
  if (!known) tpu_type_convert(in.dtype);  // fails with the switch on
  // Values are moved through memcpy because the host buffer is typed int32 while holding float
  // bits. A type outside the known range is handled as float here when the switch is off.
  if (!known || in.dtype == WQ_FP32) {
    for (int64_t k = 0; k < V; ++k) {
      float x;
      std::memcpy(&x, &v[k], 4);
      const float y = active_core(rec.method, x, 0.0f);
      std::memcpy(&r[k], &y, 4);
    }
  } else if (in.dtype == WQ_INT32) {
    for (int64_t k = 0; k < V; ++k) {
      // Operations with an exact integer form are done in integers, since a float holds just 24
      // significant bits. The rest go through float and are cut towards zero.
      if (int_active::exact(rec.method, v[k], &r[k])) continue;
      const float y = std::trunc(active_core(rec.method, static_cast<float>(v[k]), 0.0f));
      // NaN and values past the integer range have no int32: 0 and the limits.
      r[k] = std::isnan(y) ? 0 : y >= 2147483648.0f ? INT32_MAX
                                  : y < -2147483648.0f ? INT32_MIN : static_cast<int32_t>(y);
    }
  }
  out->host_data = r;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_range_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  need_inputs(ti, 3, __func__);
  const int32_t id = out_ref(ti, 0)->tensor_id;
  const int dtype = ti->in_specs[0].dtype;
  // Start, step and limit are read in this one type, so the two supported types share the path and
  // differ in the template argument.
  if (dtype != WQ_INT32 && dtype != WQ_FP32)
    dynamic_fw_fatal("shape range layer %d: data type %d, the range is int32 or float32.\n", id,
                     dtype);
  const int32_t* v[3];
  for (int i = 0; i < 3; ++i) v[i] = shape_host_values(ctx, ti, i, 1, __func__);
  // Counted first: a float range's length follows the rounding of its sums.
  const int64_t n = dtype == WQ_INT32 ? shape_range_values<int32_t>(v, nullptr, id)
                                      : shape_range_values<float>(v, nullptr, id);
  // The second walk repeats the first with the same inputs, so it writes exactly the n values the
  // buffer was made for.
  int32_t* r = shape_host_buffer(n);
  if (dtype == WQ_INT32) {
    shape_range_values<int32_t>(v, r, id);
  } else {
    shape_range_values<float>(v, r, id);
  }
  local_tensor_spec* out = ti->out_specs;
  const int32_t shape[8] = {static_cast<int32_t>(n)};
  set_spec_shape(out, 1, shape, dtype);
  out->host_data = r;
  record_output(ctx, ti, 0);
}

// Shape values between int32 and float32, as the compiler's host cast.
void dynamic_glb_shape_cast_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  fw_shape_cast_layer_param_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, fw_shape_cast_layer_param_t);
  const int32_t id = out_ref(ti, 0)->tensor_id;
  const bool types_known = (in.dtype == WQ_INT32 || in.dtype == WQ_FP32) &&
                           (rec.dtype_o == WQ_INT32 || rec.dtype_o == WQ_FP32);
  if (!types_known)
    dynamic_fw_fatal("shape cast layer %d: data type %d to %d, a shape cast is between int32 and "
                     "float32.\n",
                     id, in.dtype, rec.dtype_o);
  const auto [V, v, r] = shape_input0_operands(ctx, ti, __func__);
  // Equal types copy the word unchanged. The flag passed to cast_word is true when the target is
  // int32.
  for (int64_t k = 0; k < V; ++k)
    r[k] = rec.dtype_o == in.dtype ? v[k] : shape_values::cast_word(v[k], rec.dtype_o == WQ_INT32);
  local_tensor_spec* out = shape_of_input0(ti);
  out->dtype = rec.dtype_o;
  out->host_data = r;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_expand_ndims_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  fw_shape_expand_ndims_layer_param_t rec;
  const local_tensor_spec& in =
      TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, fw_shape_expand_ndims_layer_param_t);
  const int D = std::max(std::min(in.dims, 8), 0);
  // The axis may equal D, which appends the new axes at the end. Negative axes are refused here,
  // whereas the device version of this layer counts them from the end.
  if (rec.axis < 0 || rec.axis > D || rec.ndims < 0)
    dynamic_fw_fatal("shape expand-ndims layer %d: axis %d, %d axes, on %d dims.\n",
                     out_ref(ti, 0)->tensor_id, rec.axis, rec.ndims, D);
  shape_need_dims(D + rec.ndims, __func__, out_ref(ti, 0)->tensor_id);
  int32_t work[8] = {0};
  insert_unit_axes(in, D, rec.axis, rec.ndims, work);
  const auto [V, v, r] = shape_input0_operands(ctx, ti, __func__);
  // Adding axes of 1 does not change the order of the values, so they are copied as they are. The
  // result gets its own buffer and does not share the input's.
  if (v != nullptr && V > 0) std::memcpy(r, v, static_cast<size_t>(V) * 4);
  local_tensor_spec* out = ti->out_specs;
  set_spec_shape(out, D + rec.ndims, work, in.dtype);
  out->host_data = r;
  record_output(ctx, ti, 0);
}

void dynamic_glb_shape_reorder_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  shape_reorder_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, shape_reorder_spec_t);
  const int64_t count = shape_spec_volume(in);
  const int n = std::min(rec.order_num, 8);
  // Checks both sides before a value moves: order[k] must name an existing input value, and k
  // itself must lie inside the result, which is as long as the input.
  for (int k = 0; k < n; ++k)
    if (rec.order[k] < 0 || rec.order[k] >= count || k >= count)
      dynamic_fw_fatal("shape reorder layer %d: order[%d] = %d on %lld values.\n",
                       out_ref(ti, 0)->tensor_id, k, rec.order[k], static_cast<long long>(count));
  const auto [V, v, r] = shape_input0_operands(ctx, ti, __func__);
  // Values 10, 20, 30 with order 2, 0, 1 give 30, 10, 20. Positions past order_num keep the zero
  // of the fresh buffer.
  for (int k = 0; k < n; ++k) r[k] = v[rec.order[k]];
  local_tensor_spec* out = shape_of_input0(ti);
  out->host_data = r;
  out->dtype = in.dtype;
  record_output(ctx, ti, 0);
}

void dynamic_glb_expand_dims_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  expand_dims_common_spec_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, expand_dims_common_spec_t);
  const int D = std::max(std::min(in.dims, 8), 0);
  // At least one axis is added, even if the record says 0.
  const int n = std::max(rec.ndims, 1);
  // A negative axis counts from the end of the output positions: -1 on three dims gives 3, behind
  // the last axis.
  const int axis = rec.axis < 0 ? rec.axis + D + 1 : rec.axis;
  if (axis < 0 || axis > D)
    dynamic_fw_fatal("expand dims layer %d: axis %d on %d dims.\n", out_ref(ti, 0)->tensor_id,
                     rec.axis, D);
  shape_need_dims(D + n, __func__, out_ref(ti, 0)->tensor_id);
  // Copied without comparing addresses, unlike the reshape layers. The element order stays the
  // same, so a flat copy is enough.
  copy_input0_to_output0(ti);
  int32_t shape[8] = {0};
  insert_unit_axes(in, D, axis, n, shape);
  set_spec_shape(ti->out_specs, D + n, shape, in.dtype);
  record_output(ctx, ti, 0);
}

// Extents of `in` without the listed axes of extent 1 (no list: without
// every extent of 1 or less).
static int squeeze_shape(const local_tensor_spec& in, const int32_t* axes, int axis_num,
                         int32_t* out) {
  const int src_dims = std::max(std::min(in.dims, 8), 0);
  bool marked[8] = {false};
  int n = 0;
  // {1, 3, 1} without a list gives {3}, while the list {0} gives {3, 1}, because only listed axes
  // may go.
  if (axis_num <= 0) {
    for (int i = 0; i < src_dims; ++i)
      if (in.shape[i] > 1) out[n++] = in.shape[i];
    return n;
  }
  for (int k = 0; k < axis_num; ++k) {
    int axis = axes[k];
    if (axis < 0) axis += src_dims;
    QY_ASSERT_AS("squeeze_shape", "axis >= 0 && axis < src_dims", axis >= 0 && axis < src_dims);
    // Axes are marked first and removed in one pass afterwards, so positions do not shift while
    // the list is read and a repeated axis does no harm. A listed axis with another extent is
    // kept.
    if (axis >= 0 && axis < src_dims && in.shape[axis] == 1) marked[axis] = true;
  }
  for (int i = 0; i < src_dims; ++i)
    if (!marked[i]) out[n++] = in.shape[i];
  return n;
}

void dynamic_glb_squeeze_dims_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  squeeze_dims_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, squeeze_dims_common_spec_t);
  need_inputs(ti, 1, __func__);
  if (rec.axis_num > 8)
    dynamic_fw_fatal("squeeze dims layer %d: %d axes, the record holds 8.\n",
                     out_ref(ti, 0)->tensor_id, rec.axis_num);
  copy_input0_to_output0(ti);
  const local_tensor_spec& in = ti->in_specs[0];
  int32_t shape[8] = {0};
  local_tensor_spec* out = ti->out_specs;
  // squeeze_shape fills the shape array while the arguments are evaluated, so it is complete when
  // set_spec_shape copies it.
  set_spec_shape(out, squeeze_shape(in, rec.axis_list, rec.axis_num, shape), shape, in.dtype);
  record_output(ctx, ti, 0);
}

void dynamic_glb_coeff2neuron_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  coeff2neuron_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, coeff2neuron_common_spec_t);
  need_inputs(ti, 1, __func__);
  local_tensor_spec* out = shape_of_input0(ti);
  // The output takes over the input's address, so both names refer to the same device memory and
  // no data moves.
  out->addr = ti->in_specs[0].addr;
  out->dtype = ti->in_specs[0].dtype;
  record_output(ctx, ti, 0);
}

// The mode word of the host/device copies: their whole block.
static uint32_t host_device_mode(dynamic_context_t* ctx, const char* func) {
  // Checked because the word is read straight from the stream and not through the zero-filling
  // copy of TAKE_BLOCK.
  if (ctx->layer_param_size < 4)
    dynamic_fw_fatal("%s: a block of %u bytes has no mode word.\n", func, ctx->layer_param_size);
  return dynamic_read_u32(ctx);
}

void dynamic_glb_host2device_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  const uint32_t mode = host_device_mode(ctx, __func__);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec* input_spec = &ti->in_specs[0];
  QY_ASSERT_INFO(input_spec->host_data, "Host data of input tensor should exist!");
  if (mode == 1) {
    QY_ASSERT_AS_INFO(__func__, "false", false, "not implement");
    return;
  }
  if (mode != 0) return;
  const int64_t V = shape_spec_volume(*input_spec);
  // Byte size by the data type, while the host buffer is counted in 32-bit words. Five 16-bit
  // elements are 10 bytes, so the check below asks for (10 + 3) / 4 = 3 words.
  const uint64_t bytes = static_cast<uint64_t>(V) *
                         tpu_data_type_size(tpu_type_convert(input_spec->dtype));
  // The host buffer holds 32-bit values: never read past them.
  shape_host_values(ctx, ti, 0, static_cast<int64_t>((bytes + 3) / 4), __func__);
  local_tensor_spec* out = ti->out_specs;
  if (bytes > 0) {
    void* dst = tpu_global_mem_addr(out->addr);
    tpu_global_mem_addr(out->addr + bytes - 1);  // the last byte lies in global memory too
    // The length is rounded up to whole 64-byte units: 100 bytes become 128.
    flush_cache(out->addr, (bytes + 63) / 64 * 64);
    std::memcpy(dst, input_spec->host_data, static_cast<size_t>(bytes));
  }
  tpu_poll();
  set_spec_shape(out, input_spec->dims, input_spec->shape, input_spec->dtype);
  // From here on the values live in device memory, so the ref is marked as a neuron before it is
  // recorded.
  out_ref(ti, 0)->type = DYNAMIC_IR_NEURON;
  record_output(ctx, ti, 0);
}

void dynamic_glb_device2host_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  const uint32_t mode = host_device_mode(ctx, __func__);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  local_tensor_spec* out = ti->out_specs;
  if (mode == 0) {
    const int64_t V = shape_spec_volume(in);
    const uint64_t bytes =
        static_cast<uint64_t>(V) * tpu_data_type_size(tpu_type_convert(out->dtype));
    // Later controls read 32-bit values: at least 4 bytes per element.
    int32_t* v = shape_host_buffer(std::max<int64_t>(V, static_cast<int64_t>((bytes + 3) / 4)));
    if (bytes > 0) {
      const void* src = tpu_global_mem_addr(in.addr);
      tpu_global_mem_addr(in.addr + bytes - 1);
      std::memcpy(v, src, static_cast<size_t>(bytes));
    }
    tpu_poll();
    // The reverse of the host-to-device copy: the spec now carries the host pointer, and the ref
    // becomes a shape tensor, so that later shape layers find the values.
    out->host_data = v;
    set_spec_shape(out, in.dims, in.shape, in.dtype);
    out_ref(ti, 0)->type = DYNAMIC_IR_SHAPE;
  } else if (mode == 1) {
    QY_ASSERT_AS_INFO(__func__, "false", false, "not implement");
  }
  record_output(ctx, ti, 0);
}

// ---- data movement, selection and detection layers

// Host values of a shape tensor input, required to be there.
static const int32_t* dm_host_values(layer_tensor_info_t* ti, int i, const char* layer) {
  const local_tensor_spec& s = ti->in_specs[i];
  // Checks that the values exist, not how many there are. Callers compare the count themselves
  // before they index the result.
  if (s.host_data == nullptr)
    dynamic_fw_fatal("%s layer %d: input %d carries no host values.\n", layer,
                     out_ref(ti, 0)->tensor_id, i);
  return static_cast<const int32_t*>(s.host_data);
}

static int dm_dims(const local_tensor_spec& s) { return std::max(0, std::min(s.dims, 8)); }

int transpose_shape_infer(const local_tensor_spec* in, const uint32_t* order,
                          local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 0 || D > 8) return 0;
  // The result is built apart from out and stored once the whole order has passed, so a refused
  // order leaves out unchanged. Order {0, 2, 3, 1} on {1, 3, 8, 6} gives {1, 8, 6, 3}.
  int32_t shape[8] = {0};
  for (int i = 0; i < D; ++i) {
    if (order[i] >= static_cast<uint32_t>(D)) return 0;
    shape[i] = in->shape[order[i]];
  }
  out->dims = D;
  std::memcpy(out->shape, shape, sizeof(shape));
  return 1;
}

void dynamic_glb_transpose_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  transpose_param_t rec;
  TAKE_BLOCK(ctx, rec, transpose_param_t);
  need_inputs(ti, 1, __func__);
  relocate_scratch(ctx, &rec.buffer_addr);
  const local_tensor_spec& in = ti->in_specs[0];
  const int D = dm_dims(in);
  // With this flag set the order comes from input 1's host values and replaces the record's,
  // before the shape rule and the kernel read it.
  if (dynamic_record_word(&rec, 40) != 0) {
    need_inputs(ti, 2, __func__);
    const int32_t* v = dm_host_values(ti, 1, "transpose");
    int64_t n = 1;
    for (int i = 0; i < dm_dims(ti->in_specs[1]); ++i) n *= ti->in_specs[1].shape[i];
    if (n < D)
      dynamic_fw_fatal("transpose layer %d: %lld order entries for %d dims.\n",
                       out_ref(ti, 0)->tensor_id, static_cast<long long>(n), D);
    // A negative entry becomes a huge unsigned number, which the range test in
    // transpose_shape_infer rejects.
    for (int i = 0; i < D; ++i) rec.order[i] = static_cast<uint32_t>(v[i]);
  }
  // The shape is inferred into a copy, so a bad order stops the layer before the kernel while the
  // real output spec is still as it was unpacked when the kernel gets it.
  local_tensor_spec shaped = *ti->out_specs;
  if (!transpose_shape_infer(&in, rec.order, &shaped))
    dynamic_fw_fatal("transpose layer %d: the order is not a permutation of %d dims.\n",
                     out_ref(ti, 0)->tensor_id, in.dims);
  if (!is_empty(in)) api_transpose(ti->in_specs, ti->out_specs, &rec);
  ti->out_specs->dims = shaped.dims;
  std::memcpy(ti->out_specs->shape, shaped.shape, sizeof(shaped.shape));
  record_output(ctx, ti, 0);
}

int concat_shape_infer(const local_tensor_spec* ins, int n, int axis, local_tensor_spec* out) {
  const int D = ins[0].dims;
  if (D < 1 || D > 8 || n < 1) return 0;
  if (axis < 0) axis += D;
  if (axis < 0 || axis >= D) return 0;
  int64_t sum = 0;
  // Only the extents along the axis are added: {2, 3} and {2, 5} on axis 1 give {2, 8}. The other
  // extents are input 0's and are not compared.
  for (int i = 0; i < n; ++i) sum += ins[i].shape[axis];
  if (sum > INT32_MAX) return 0;
  out->dims = D;
  std::memcpy(out->shape, ins[0].shape, sizeof(out->shape));
  out->shape[axis] = static_cast<int32_t>(sum);
  out->dtype = ins[0].dtype;
  return 1;
}

void dynamic_glb_concat_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  // int32 input count, int32 axis, one int32 flag per input; read in place.
  int32_t head[2] = {0, 0};
  if (ctx->layer_param_size < sizeof(head))
    dynamic_fw_fatal("concat layer: parameter block of %u bytes.\n", ctx->layer_param_size);
  std::memcpy(head, ctx->ir_ptr, sizeof(head));
  QY_ASSERT_AS("dynamic_glb_concat_ctrl", "input_num > 0", head[0] > 0);
  need_inputs(ti, 1, __func__);
  const int n = head[0];
  // The flags must lie inside the block: three inputs need 8 + 12 = 20 bytes. n may be less than
  // the number of unpacked tensors, but not more.
  if (n > 0 && (sizeof(head) + 4ull * static_cast<uint32_t>(n) > ctx->layer_param_size ||
                n > ti->input_num))
    dynamic_fw_fatal("concat layer %d: %d inputs in a block of %u bytes for %d tensors.\n",
                     out_ref(ti, 0)->tensor_id, n, ctx->layer_param_size, ti->input_num);
  concat_global_spec_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.common.input_num = head[0];
  rec.common.concat_axis = head[1];
  // The kernel reads the flags from the record stream itself, so ir_ptr must not be moved past
  // them until the call has returned.
  rec.is_st_concat_way = reinterpret_cast<const int32_t*>(ctx->ir_ptr + sizeof(head));
  bool present = true;
  for (int i = 0; i < n; ++i) present = present && !is_empty(ti->in_specs[i]);
  if (n > 0 && !concat_shape_infer(ti->in_specs, n, head[1], ti->out_specs))
    dynamic_fw_fatal("concat layer %d: axis %d outside the %d dims of its inputs.\n",
                     out_ref(ti, 0)->tensor_id, head[1], ti->in_specs[0].dims);
  // One empty input skips the whole kernel call here, while the output's extent along the axis was
  // already summed over all n inputs above.
  if (present) api_concat_global(ti->in_specs, ti->out_specs, &rec);
  ctx->ir_ptr += sizeof(head) + 4ull * static_cast<uint32_t>(n > 0 ? n : 0);
  record_output(ctx, ti, 0);
}

int pad_shape_infer(const local_tensor_spec* in, const int32_t* values, int k, int32_t* pads,
                    local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 0 || D > 4 || k < 0 || k / 2 > D) return 0;
  std::memset(pads, 0, 8 * sizeof(int32_t));
  // The pairs belong to the last axes. Four values on {1, 3, 8, 8} start at axis 2, so 1, 1, 2, 2
  // gives {1, 3, 10, 12}.
  const int first = D - k / 2;
  for (int i = 0; i < k && 2 * first + i < 8; ++i) pads[2 * first + i] = values[i];
  int32_t shape[8] = {0};
  for (int i = 0; i < D; ++i) {
    // Pads may be negative and then crop. The sum is 64-bit, and an extent below 0 or past int32
    // is refused.
    const int64_t e = int64_t{pads[2 * i]} + in->shape[i] + pads[2 * i + 1];
    if (e < 0 || e > INT32_MAX) return 0;
    shape[i] = static_cast<int32_t>(e);
  }
  set_spec_shape(out, D, shape, in->dtype);
  return 1;
}

void dynamic_glb_pad_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pad_param_t rec;
  const local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, pad_param_t);
  int ok = 0;
  int k = 0;
  if (ti->input_num >= 2) {
    const local_tensor_spec* padding_spec = &ti->in_specs[1];
    // The length of the pad tensor is the number of values. The pairs are written into rec.pad, so
    // the kernel finds run-time pads where constant ones would be.
    k = padding_spec->shape[0];
    QY_ASSERT_FS(padding_spec->shape[0] <= 8);
    const int32_t* values = k > 0 ? dm_host_values(ti, 1, "pad") : nullptr;
    ok = pad_shape_infer(&in, values, k, &rec.pad[0][0], ti->out_specs);
  } else {
    // A constant pad carries its pairs in the record, one per axis.
    int32_t own[8];
    // Copied out first because pad_shape_infer clears the pad array before it reads the values,
    // and here both would be the same memory.
    std::memcpy(own, &rec.pad[0][0], sizeof own);
    k = 2 * std::max(in.dims, 0);
    ok = pad_shape_infer(&in, own, k, &rec.pad[0][0], ti->out_specs);
  }
  if (!ok)
    dynamic_fw_fatal("pad layer %d: %d pad values for an input of %d dims (at most 4, and a "
                     "pair per padded axis).\n",
                     out_ref(ti, 0)->tensor_id, k, in.dims);
  if (!is_empty(in)) api_pad(ti->in_specs, ti->out_specs, &rec);
  record_output(ctx, ti, 0);
}

int slice_shape_infer(const local_tensor_spec* in, const int32_t* begin, const int32_t* size,
                      uint32_t whole_axis_mask, strideslice_common_spec_t* rec,
                      local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 0 || D > 8) return 0;
  // Clearing the record leaves its masks and other unset fields at 0, so the strided slice kernel
  // uses the indices written below as they are.
  std::memset(rec, 0, sizeof(*rec));
  int32_t shape[8] = {0};
  for (int i = 0; i < D; ++i) {
    const int64_t X = in->shape[i];
    int64_t b = 0, e = X;
    // An axis whose mask bit is set is taken whole, and its begin and size are ignored. Otherwise
    // a negative begin counts from the end and size -1 means up to the end: extent 10, begin -3,
    // size -1 gives 7 to 10, so 3.
    if (!((whole_axis_mask >> i) & 1u)) {
      b = begin[i] < 0 ? begin[i] + X : begin[i];
      e = size[i] == -1 ? X : std::min(b + size[i], X);
    }
    // Start may equal the extent, which gives an empty axis. A size that would end before the
    // start is refused.
    if (b < 0 || b > X || e < b) return 0;
    rec->begin_index[i] = static_cast<int32_t>(b);
    rec->end_index[i] = static_cast<int32_t>(e);
    rec->stride[i] = 1;
    shape[i] = static_cast<int32_t>(e - b);
  }
  set_spec_shape(out, D, shape, in->dtype);
  return 1;
}

void dynamic_glb_slice_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  slice_param_t rec;
  TAKE_BLOCK(ctx, rec, slice_param_t);
  need_inputs(ti, 3, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const int dims = in.dims;
  const local_tensor_spec* begin_spec = &ti->in_specs[1];
  const local_tensor_spec* size_spec = &ti->in_specs[2];
  QY_ASSERT(dims <= 8);
  QY_ASSERT(begin_spec->dims == 1 && begin_spec->shape[0] == dims);
  QY_ASSERT(size_spec->dims == 1 && size_spec->shape[0] == dims);
  // Repeats the assertions as a fatal test, because slice_shape_infer reads one begin and one size
  // per axis and the asserts can be switched off.
  if (dims > 8 || begin_spec->shape[0] < dims || size_spec->shape[0] < dims)
    dynamic_fw_fatal("slice layer %d: begin and size need %d values each.\n",
                     out_ref(ti, 0)->tensor_id, dims);
  strideslice_common_spec_t ss;
  if (!slice_shape_infer(&in, dm_host_values(ti, 1, "slice"), dm_host_values(ti, 2, "slice"),
                         static_cast<uint32_t>(rec.slice_mask), &ss, ti->out_specs))
    dynamic_fw_fatal("slice layer %d: begin or size outside the input.\n",
                     out_ref(ti, 0)->tensor_id);
  // A slice is run as a strided slice with stride 1, so the kernel gets the record built above and
  // not the layer's own.
  if (!is_empty(in)) api_strideslice_global(&ti->in_specs[0], ti->out_specs, &ss);
  record_output(ctx, ti, 0);
}

int index_select_shape_infer(const local_tensor_spec* in, const local_tensor_spec* index,
                             int axis, int flatten, local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 1 || D > 8) return 0;
  if (axis < 0) axis += D;
  if (axis < 0 || axis >= D) return 0;
  int64_t c = 1;
  // The number of indices: the product of the index extents, and 1 for an index without dims.
  for (int i = 0; i < dm_dims(*index); ++i) c *= index->shape[i];
  int32_t shape[8] = {0};
  int n = 0;
  for (int i = 0; i < axis; ++i) shape[n++] = in->shape[i];
  // The index replaces the axis. {2, 5, 3} on axis 1 with an index {4, 2} gives {2, 8, 3} when
  // flattened and {2, 4, 2, 3} otherwise. A scalar index leaves an axis of 1.
  if (flatten || index->dims <= 0) {
    shape[n++] = static_cast<int32_t>(c);
  } else {
    for (int i = 0; i < dm_dims(*index); ++i) {
      // The rank can grow with the index's rank, so the room for eight entries is tested before
      // the write.
      if (n == 8) return 0;
      shape[n++] = index->shape[i];
    }
  }
  for (int i = axis + 1; i < D; ++i) {
    if (n == 8) return 0;
    shape[n++] = in->shape[i];
  }
  set_spec_shape(out, n, shape, in->dtype);
  return 1;
}

void dynamic_glb_index_select_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  index_select_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, index_select_common_spec_t);
  need_inputs(ti, 2, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const local_tensor_spec& idx = ti->in_specs[1];
  int64_t c = 1;
  for (int i = 0; i < dm_dims(idx); ++i) c *= idx.shape[i];
  const int axis = dynamic_record_word(&rec, 0) < 0 ? dynamic_record_word(&rec, 0) + in.dims
                                                     : dynamic_record_word(&rec, 0);
  local_tensor_spec shaped = *ti->out_specs;
  if (!index_select_shape_infer(&in, &idx, axis, dynamic_record_word(&rec, 4), &shaped))
    dynamic_fw_fatal("index select layer %d: axis %d outside %d dims, or more than 8 output "
                     "dims.\n",
                     out_ref(ti, 0)->tensor_id, dynamic_record_word(&rec, 0), in.dims);
  // Skipped when there is nothing to read or nothing to pick. The shape prepared in the copy above
  // is recorded in both cases, with a 0 extent when there are no indices.
  if (!is_empty(in) && c > 0) api_index_select_global(&ti->in_specs[0], ti->out_specs, &rec);
  ti->out_specs->dims = shaped.dims;
  std::memcpy(ti->out_specs->shape, shaped.shape, sizeof(shaped.shape));
  ti->out_specs->dtype = in.dtype;
  record_output(ctx, ti, 0);
}

void dynamic_glb_index_put_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  index_put_spec_t rec;
  TAKE_BLOCK(ctx, rec, index_put_spec_t);
  need_inputs(ti, 3, __func__);
  // The scratch address must be the running device's before the kernel is called. The transpose
  // and masked select controls do the same.
  relocate_scratch(ctx, &rec.buffer_addr);
  if (all_inputs_present(ti)) api_index_put_global(ti->in_specs, ti->out_specs, &rec);
  const layer_tensor_info_t* tensor_info = ti;
  const int FW_DTYPE_INT32 = WQ_INT32;
  const local_tensor_spec* in_spec = &ti->in_specs[0];
  const local_tensor_spec* idx_spec = &ti->in_specs[1];
  const local_tensor_spec* val_spec = &ti->in_specs[2];
#define DM_EQ_(a, op, b)                                                                      \
  QY_ASSERT_AS_INFO("index_put_shape_infer", "(" #a ") " #op " (" #b ")", (a)op(b),            \
                    #a "=%d vs " #b "=%d\n", static_cast<int>(a), static_cast<int>(b))
  // What the layer expects: a one-dimensional int32 index with no more entries than input 0 has
  // rows, and a value tensor with one row per index whose other extents and type match input 0.
  // These tests depend on the assert switch.
  DM_EQ_(tensor_info->input_num, ==, 3);
  DM_EQ_(tensor_info->output_num, ==, 1);
  DM_EQ_(idx_spec->dims, ==, 1);
  DM_EQ_(in_spec->dims, ==, val_spec->dims);
  const int indice_len = idx_spec->shape[0];
  DM_EQ_(indice_len, >=, 0);
  DM_EQ_(indice_len, <=, in_spec->shape[0]);
  DM_EQ_(indice_len, ==, val_spec->shape[0]);
  for (int i = 1; i < dm_dims(*in_spec); ++i) DM_EQ_(in_spec->shape[i], ==, val_spec->shape[i]);
  DM_EQ_(idx_spec->dtype, ==, FW_DTYPE_INT32);
  DM_EQ_(in_spec->dtype, ==, val_spec->dtype);
#undef DM_EQ_
  // The output is input 0 with some rows replaced, so it keeps that shape and type.
  shape_of_input0(ti)->dtype = in_spec->dtype;
  record_output(ctx, ti, 0);
}

void constant_fill_shape_infer(const int32_t* values, int n, int dtype, local_tensor_spec* out) {
  // The values of the input become the extents of the output. The count is clamped to the eight a
  // spec holds, and with n 0 the output is a scalar.
  n = std::max(0, std::min(n, 8));
  out->dims = n;
  std::memset(out->shape, 0, sizeof(out->shape));
  for (int i = 0; i < n; ++i) out->shape[i] = values[i];
  out->dtype = dtype;
}

void dynamic_glb_constant_fill_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  constantfill_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, constantfill_common_spec_t);
  need_inputs(ti, 1, __func__);
  const int dtype = dynamic_record_word(&rec, 4);
  const int type_len = dtype == WQ_FP32 || dtype == WQ_INT32 || dtype == 7 ? 4 : 0;
  QY_ASSERT_FS(type_len == 4);
  const int n = ti->in_specs[0].shape[0];
  if (n < 0 || n > 8)
    dynamic_fw_fatal("constant fill layer %d: a shape of %d values (at most 8).\n",
                     out_ref(ti, 0)->tensor_id, n);
  const int32_t* values = n > 0 ? dm_host_values(ti, 0, "constant fill") : nullptr;
  int64_t count = 1;
  for (int i = 0; i < n; ++i) count *= values[i];
  // With n 0 the count is 1 and a single element is filled. If one of the extents is 0 there is
  // nothing to write.
  if (!(n > 0 && count == 0))
    nodechip_constant_fill(ti->out_specs->addr, values, n, static_cast<uint32_t>(dynamic_record_word(&rec, 0)),
                           tpu_type_convert(dtype));
  constant_fill_shape_infer(values, n, dtype, ti->out_specs);
  record_output(ctx, ti, 0);
}

void masked_select_shape_infer(const local_tensor_spec* in, int count, local_tensor_spec* out) {
  // The result is a flat list, whatever the rank of the input was, and its length is known just
  // after the kernel has counted the selected elements.
  out->dims = 1;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = count;
  out->dtype = in->dtype;
}

void dynamic_glb_masked_select_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  masked_select_spec_t rec;
  TAKE_BLOCK(ctx, rec, masked_select_spec_t);
  need_inputs(ti, 2, __func__);
  relocate_scratch(ctx, &rec.buffer_addr);
  // Stays 0 if the kernel is skipped, so an empty input or mask gives an output of length 0.
  int count = 0;
  if (!is_empty(ti->in_specs[0]) && !is_empty(ti->in_specs[1]))
    api_masked_select_global(ti->in_specs, ti->out_specs, &rec, &count);
  masked_select_shape_infer(&ti->in_specs[0], count, ti->out_specs);
  record_output(ctx, ti, 0);
}

void dynamic_glb_multi_masked_select_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  multi_masked_select_spec_t rec;
  TAKE_BLOCK(ctx, rec, multi_masked_select_spec_t);
  relocate_scratch(ctx, &rec.buffer_addr);
  const int n = dynamic_record_word(&rec, 16);
  // The kernel takes n data inputs plus one more, so n + 1 inputs and n outputs must exist, and
  // counts has room for eight.
  if (n < 1 || n > 8 || n + 1 > ti->input_num || n > ti->output_num)
    dynamic_fw_fatal("multi masked select layer: %d data inputs (1 to 8) for %d inputs and %d "
                     "outputs.\n",
                     n, ti->input_num, ti->output_num);
  int counts[8] = {0};
  bool present = true;
  // Runs to n inclusive, to cover the extra input behind the data inputs.
  for (int i = 0; i <= n; ++i) present = present && !is_empty(ti->in_specs[i]);
  if (present) api_multi_masked_select_global(ti->in_specs, ti->out_specs, &rec, counts);
  for (int j = 0; j < n; ++j) {
    masked_select_shape_infer(&ti->in_specs[0], counts[j], &ti->out_specs[j]);
    record_output(ctx, ti, j);
  }
}

int where_squeeze_gather_shape_infer(const local_tensor_spec* in, int axis, int count,
                                     local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 1 || D > 4 || axis < 0 || axis >= D) return 0;
  int64_t others = 1;
  for (int i = 0; i < D; ++i)
    if (i != axis) others *= in->shape[i];
  out->dims = D;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  // count is in elements, not in positions along the axis: for {4, 5} on axis 1 with 8 elements
  // kept, the others multiply to 4 and the extent is 2. If another extent is 0 the division is
  // avoided and the axis becomes 0.
  out->shape[axis] = others == 0 ? 0 : static_cast<int32_t>(count / others);
  out->dtype = in->dtype;
  return 1;
}

void dynamic_glb_where_squeeze_gather_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  where_squeeze_gather_spec_t rec;
  TAKE_BLOCK(ctx, rec, where_squeeze_gather_spec_t);
  relocate_scratch(ctx, &rec.buffer_addr);
  // The record counts the mask among its inputs, so there is one output fewer. The mask is the
  // input right behind the data inputs.
  const int output_num = dynamic_record_word(&rec, 0) - 1;
  QY_ASSERT(output_num <= 8);
  if (output_num > 8 || output_num + 1 > ti->input_num || output_num > ti->output_num)
    dynamic_fw_fatal("where-squeeze-gather layer: %d data inputs (at most 8) for %d inputs and "
                     "%d outputs.\n",
                     output_num, ti->input_num, ti->output_num);
  if (output_num < 1) return;
  const local_tensor_spec& mask = ti->in_specs[output_num];
  uint64_t in_addrs[8], out_addrs[8];
  int shapes[8][4], dims_of_in[8], dtypes[8];
  const int* shape_ptrs[8];
  for (int j = 0; j < output_num; ++j) {
    const local_tensor_spec& in = ti->in_specs[j];
    const int dims = in.dims;
    QY_ASSERT(dims <= 4);
    if (dims > 4 || dims < 1)
      dynamic_fw_fatal("where-squeeze-gather layer %d: input %d has %d dims (1 to 4).\n",
                       out_ref(ti, j)->tensor_id, j, dims);
    if (is_empty(in)) return;
    in_addrs[j] = in.addr;
    out_addrs[j] = ti->out_specs[j].addr;
    // Missing trailing axes are passed as 1 to fill the four entries per input, while dims_of_in
    // still tells the real rank.
    for (int d = 0; d < 4; ++d) shapes[j][d] = d < dims ? in.shape[d] : 1;
    shape_ptrs[j] = shapes[j];
    dims_of_in[j] = dims;
    dtypes[j] = in.dtype;
  }
  int counts[8] = {0};
  nodechip_masked_select_multi_input(counts, in_addrs, out_addrs, mask.addr, rec.buffer_addr,
                                     output_num, shape_ptrs, mask.shape, dims_of_in, mask.dims,
                                     rec.bcast_from_begin != 0, dtypes, mask.dtype);
  for (int j = 0; j < output_num; ++j) {
    // The axis comes from the record for each input separately. The shape rule also checks it,
    // after the kernel has returned the counts it needs.
    if (!where_squeeze_gather_shape_infer(&ti->in_specs[j], rec.axes[j], counts[j],
                                          &ti->out_specs[j]))
      dynamic_fw_fatal("where-squeeze-gather layer %d: axis %d outside the %d dims of input "
                       "%d.\n",
                       out_ref(ti, j)->tensor_id, rec.axes[j], ti->in_specs[j].dims, j);
    record_output(ctx, ti, j);
  }
}

void dynamic_glb_prior_box_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  prior_box_spec_t rec;
  TAKE_BLOCK(ctx, rec, prior_box_spec_t);
  need_inputs(ti, 1, __func__);
  local_tensor_spec* out = ti->out_specs;
  const bool has_dim = rec.has_dim != 0;
  out->dims = std::max(0, std::min(rec.output_dims, 8));
  std::memset(out->shape, 0, sizeof(out->shape));
  // The box count is either given as one number, with the shape {1, 2, dim}, or the record holds
  // three extents that are used as they are.
  if (has_dim) {
    out->shape[0] = 1;
    out->shape[1] = 2;
    out->shape[2] = rec.dim;
  } else {
    for (int i = 0; i < 3; ++i) out->shape[i] = rec.output_shape[i];
  }
  // The image size in the record counts just when both width and height are set. Otherwise the
  // size of the second bottom is used for both, so the two never come from different sources.
  const int img_w = rec.img_w != 0 && rec.img_h != 0 ? rec.img_w : rec.bottom_1_width;
  const int img_h = rec.img_w != 0 && rec.img_h != 0 ? rec.img_h : rec.bottom_1_height;
  float step_w = rec.step_w, step_h = rec.step_h;
  if (step_w == 0 || step_h == 0) {
    if (rec.bottom_0_width <= 0 || rec.bottom_0_height <= 0)
      dynamic_fw_fatal("prior box layer %d: feature map %d x %d, steps cannot be derived.\n",
                       out_ref(ti, 0)->tensor_id, rec.bottom_0_height, rec.bottom_0_width);
    // If one step is 0, both are derived as image size over feature map size: 320 over 40 gives 8.
    // The zero test above protects these divisions.
    step_w = static_cast<float>(img_w) / static_cast<float>(rec.bottom_0_width);
    step_h = static_cast<float>(img_h) / static_cast<float>(rec.bottom_0_height);
  }
  const int num_priors = rec.num_priors;
  QY_ASSERT_INFO(num_priors > 0 || has_dim, "internal error: prior box layer is not initialized");
  // The counts are held to 0 through 8 before they are passed along with the record's lists.
  const auto bounded = [](int n) { return std::max(0, std::min(n, 8)); };
  if (!is_empty(ti->in_specs[0]))
    nodechip_prior_box(has_dim ? ti->in_specs[0].addr : 0, out->addr, rec.min_sizes,
                       rec.max_sizes, rec.aspect_ratios, rec.variance, step_h, step_w, rec.offset,
                       rec.thTop, bounded(rec.min_sizes_num), bounded(rec.max_sizes_num),
                       bounded(rec.aspect_ratios_num), bounded(rec.variance_num), img_h, img_w,
                       rec.bottom_0_height, rec.bottom_0_width, num_priors, rec.clip != 0, has_dim,
                       tpu_type_convert(out->dtype));
  record_output(ctx, ti, 0);
}

// One row of seven values per kept detection: kept 12 gives {1, 1, 12, 7}. The data type is left
// as unpacked.
void detect_out_shape_infer(int kept, local_tensor_spec* out) {
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = 1;
  out->shape[1] = 1;
  out->shape[2] = kept;
  out->shape[3] = 7;
}

// One row of five values per kept proposal, with the count on axis 0 here and not on axis 2 as for
// the detection outputs.
void proposal_shape_infer(int kept, local_tensor_spec* out) {
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = kept;
  out->shape[1] = 5;
  out->shape[2] = 1;
  out->shape[3] = 1;
}

// The detection kernels write the kept count into the word after their record.
#define DM_DETECT_BLOCK_(ctx, buf, type)                                                \
  alignas(8) uint8_t buf[sizeof(type) + 4];                                             \
  dynamic_take_param_block(ctx, buf, sizeof(buf), sizeof(type), QY_ASSERT_SOURCE,       \
                           __func__, __LINE__, #type)

void dynamic_glb_yolov3_detect_out_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  // The buffer is four bytes longer than the record and zeroed as a whole, while the copy stops at
  // the record's size. The count word therefore starts at 0, whatever length the block has.
  DM_DETECT_BLOCK_(ctx, buf, yolov3_detect_out_spec_t);
  need_inputs(ti, 1, __func__);
  if (!is_empty(ti->in_specs[0]))
    api_yolov3_detect_out(ti->in_specs, ti->out_specs,
                          reinterpret_cast<const yolov3_detect_out_spec_t*>(buf));
  // Read after the kernel call. If the input was empty and the kernel skipped, the word is still 0
  // and the output has no rows.
  detect_out_shape_infer(dynamic_record_word(buf, sizeof(yolov3_detect_out_spec_t)),
                         ti->out_specs);
  record_output(ctx, ti, 0);
}

void dynamic_glb_ssd_detect_out_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  DM_DETECT_BLOCK_(ctx, buf, ssd_detect_out_spec_t);
  need_inputs(ti, 1, __func__);
  if (!is_empty(ti->in_specs[0])) api_ssd_detect_out(ti->in_specs, ti->out_specs, buf);
  detect_out_shape_infer(dynamic_record_word(buf, sizeof(ssd_detect_out_spec_t)), ti->out_specs);
  record_output(ctx, ti, 0);
}

void dynamic_glb_rpn_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  DM_DETECT_BLOCK_(ctx, buf, proposal_layer_spec_t);
  need_inputs(ti, 1, __func__);
  if (!is_empty(ti->in_specs[0]))
    api_proposal_layer(ti->in_specs, ti->out_specs, reinterpret_cast<proposal_layer_spec_t*>(buf));
  // The kept count has the same place as in the detection layers, the word right behind the
  // record.
  proposal_shape_infer(dynamic_record_word(buf, sizeof(proposal_layer_spec_t)), ti->out_specs);
  record_output(ctx, ti, 0);
}
#undef DM_DETECT_BLOCK_

void roi_pooling_shape_infer(const local_tensor_spec* in, const local_tensor_spec* rois,
                             int pooled_h, int pooled_w, int dtype, local_tensor_spec* out) {
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
  // One output per row of the region tensor, with the input's channels and the pooled size from
  // the record. The type is also the record's, not the input's.
  out->shape[0] = rois->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = pooled_h;
  out->shape[3] = pooled_w;
  out->dtype = dtype;
}

void dynamic_glb_roi_pooling_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  roipooling_global_param_t rec;
  TAKE_BLOCK(ctx, rec, roipooling_global_param_t);
  need_inputs(ti, 2, __func__);
  if (!is_empty(ti->in_specs[0])) api_roi_pooling_global(ti->in_specs, ti->out_specs, &rec);
  roi_pooling_shape_infer(&ti->in_specs[0], &ti->in_specs[1], dynamic_record_word(&rec, 0),
                          dynamic_record_word(&rec, 4), dynamic_record_word(&rec, 16),
                          ti->out_specs);
  record_output(ctx, ti, 0);
}

int roi_align_shape_infer(const local_tensor_spec* in, const local_tensor_spec* rois,
                          int pooled_h, int pooled_w, int position_sensitive,
                          local_tensor_spec* out) {
  // Computed in 64 bits and bounded, because it is used as a divisor below.
  const int64_t pooled_size = static_cast<int64_t>(pooled_h) * pooled_w;
  if (pooled_size <= 0 || pooled_size > INT32_MAX) return 0;
  int input_c = in->shape[1];
  // Position-sensitive pooling spreads the channels over the pooled cells, so they must divide
  // evenly: 98 channels with 7 x 7 give 98 / 49 = 2. Without it the channels pass through.
  if (position_sensitive) {
    if (input_c % pooled_size != 0) return 0;
    input_c = static_cast<int>(input_c / pooled_size);
  }
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = rois->shape[0];
  out->shape[1] = input_c;
  out->shape[2] = pooled_h;
  out->shape[3] = pooled_w;
  out->dtype = in->dtype;
  return 1;
}

void dynamic_glb_roi_align_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  roi_align_spec_t rec;
  TAKE_BLOCK(ctx, rec, roi_align_spec_t);
  need_inputs(ti, 2, __func__);
  const layer_tensor_info_t* tensor_info = ti;
  QY_ASSERT(tensor_info->in_specs[0].dims == 4);
  QY_ASSERT(tensor_info->in_specs[1].dims == 2);
  if (!is_empty(ti->in_specs[0])) api_roi_align_global(ti->in_specs, ti->out_specs, &rec);
  const int ph = dynamic_record_word(&rec, 0), pw = dynamic_record_word(&rec, 4);
  const int64_t pooled_size = static_cast<int64_t>(ph) * pw;
  const int input_c = ti->in_specs[0].shape[1];
  QY_ASSERT(pooled_size > 0);
  if (dynamic_record_word(&rec, 16) != 0) QY_ASSERT(input_c % pooled_size == 0);
  // The rule repeats the assertions above as a test that holds with the switch off, and a failure
  // stops the layer.
  if (!roi_align_shape_infer(&ti->in_specs[0], &ti->in_specs[1], ph, pw,
                             dynamic_record_word(&rec, 16), ti->out_specs))
    dynamic_fw_fatal("roi align layer %d: pooled %d x %d for %d channels.\n",
                     out_ref(ti, 0)->tensor_id, ph, pw, input_c);
  record_output(ctx, ti, 0);
}


int strideslice_shape_infer(int dense_dims, const int* dense_shape, const int* dense_begin,
                            const int* dense_end, const int* dense_stride, int begin_mask,
                            int end_mask, int shrink_mask, int32_t* begin, int32_t* end,
                            int32_t* stride, int32_t* dense_extent, int32_t* out_shape) {
  // Returns the output rank, or -1 for more than eight axes or a stride of 0. Inputs are dense,
  // one entry per axis.
  if (dense_dims < 0 || dense_dims > 8) return -1;
  for (int j = 0; j < 8; ++j) {
    begin[j] = end[j] = stride[j] = 0;
    out_shape[j] = 1;
  }
  int n = 0;
  for (int j = 0; j < dense_dims; ++j) {
    const int X = dense_shape[j], s = dense_stride[j];
    if (s == 0) return -1;
    int b, e;
    if (s > 0) {
      // A mask bit overrides the given index with the full range in the stride's direction. For a
      // negative stride, full means from X - 1 down to an end of -1: X 5 with stride -1 gives (-1
      // - 4) / -1 = 5.
      b = (begin_mask >> j) & 1 ? 0 : dense_begin[j];
      e = (end_mask >> j) & 1 ? X : dense_end[j] == -1 ? X - 1 : dense_end[j];
      if (b < 0) b += X;
      if (e < 0) e += X;
    } else {
      b = (begin_mask >> j) & 1 ? X - 1 : dense_begin[j];
      e = (end_mask >> j) & 1 ? -1 : dense_end[j];
    }
    begin[j] = b;
    stride[j] = s;
    dense_extent[j] = X;
    if ((shrink_mask >> j) & 1) {
      // A shrunk axis covers exactly one element, with the end one stride behind the start. It
      // adds no output extent, so n falls behind j from here on.
      end[j] = static_cast<int32_t>(int64_t{b} + s);
      continue;
    }
    end[j] = e;
    // The extent is computed in single precision, as the chip's firmware does.
    const float q = std::ceil(static_cast<float>(int64_t{e} - b) / static_cast<float>(s));
    out_shape[n++] = q > 0 ? static_cast<int32_t>(std::min(q, 2147483520.0f)) : 0;
  }
  // The unused axes become neutral ones of extent 1, because the control copies all eight extents
  // into the input spec.
  for (int j = dense_dims; j < 8; ++j) {
    stride[j] = 1;
    end[j] = 1;
    dense_extent[j] = 1;
    begin[j] = 0;
  }
  return n;
}

void dynamic_glb_strideslice_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  strideslice_global_spec_t rec;
  local_tensor_spec& in = TAKE_ONE_INPUT_BLOCK(ctx, ti, rec, strideslice_global_spec_t);
  const int32_t* begin_list = rec.begin_index;
  const int32_t* end_list = rec.end_index;
  const int32_t* stride_list = rec.stride;
  int count = rec.index_num;
  if (rec.is_dynamic != 0) {
    need_inputs(ti, 4, __func__);
    // The run-time form takes its length from the stride input. All three lists must be
    // one-dimensional and at least that long before their values are read.
    count = ti->in_specs[3].shape[0];
    for (int i = 1; i <= 3; ++i)
      if (ti->in_specs[i].dims != 1 || ti->in_specs[i].shape[0] < count)
        dynamic_fw_fatal("strided slice layer %d: input %d holds fewer than %d entries.\n",
                         out_ref(ti, 0)->tensor_id, i, count);
    begin_list = dm_host_values(ti, 1, "strided slice");
    end_list = dm_host_values(ti, 2, "strided slice");
    stride_list = dm_host_values(ti, 3, "strided slice");
  }
  if (count < 0 || count > 8)
    dynamic_fw_fatal("strided slice layer %d: %d slice entries (at most 8).\n",
                     out_ref(ti, 0)->tensor_id, count);
  // Tested on the sparse list first, so the message can name the entry as the layer wrote it.
  for (int i = 0; i < count; ++i)
    if (stride_list[i] == 0)
      dynamic_fw_fatal("strided slice layer %d: stride 0 at entry %d.\n",
                       out_ref(ti, 0)->tensor_id, i);
  int dense_shape[8] = {0}, dense_begin[8] = {0}, dense_end[8] = {0}, dense_stride[8] = {0};
  int dense_dims = 0, dense_bm = 0, dense_em = 0, dense_sm = 0;
  // Expands the entries, with ellipsis and new axes, to one entry per axis and moves the masks
  // along with them. From here on the code works with the dense form.
  stride_slice_dense_spec(in.shape, in.dims, begin_list, end_list, stride_list, count,
                          rec.begin_mask, rec.end_mask, rec.ellipsis_mask, rec.new_axis_mask,
                          rec.shrink_axis_mask, dense_shape, &dense_dims, dense_begin, dense_end,
                          dense_stride, &dense_bm, &dense_em, &dense_sm);
  int32_t b[8], e[8], st[8], extent[8], shape[8];
  const int out_dims = strideslice_shape_infer(dense_dims, dense_shape, dense_begin, dense_end,
                                               dense_stride, dense_bm, dense_em, dense_sm, b, e,
                                               st, extent, shape);
  if (out_dims < 0)
    dynamic_fw_fatal("strided slice layer %d: stride 0 or %d dense axes.\n",
                     out_ref(ti, 0)->tensor_id, dense_dims);
  local_tensor_spec* out = ti->out_specs;
  out->dims = out_dims;
  std::memset(out->shape, 0, sizeof(out->shape));
  // Only out_dims entries are copied over a cleared array, because the rule fills the unused ones
  // with 1.
  std::memcpy(out->shape, shape, sizeof(int32_t) * static_cast<size_t>(out_dims));
  out->dtype = in.dtype;
  if (!is_empty(in)) {
    // The indices now written into the record already include the effect of both masks, so the
    // bits are cleared to keep them from being applied again by position.
    rec.begin_mask = 0;
    rec.end_mask = 0;
    std::memcpy(rec.begin_index, b, sizeof(int32_t) * static_cast<size_t>(dense_dims));
    std::memcpy(rec.end_index, e, sizeof(int32_t) * static_cast<size_t>(dense_dims));
    std::memcpy(rec.stride, st, sizeof(int32_t) * static_cast<size_t>(dense_dims));
    // in refers to the layer's own input spec, so the kernel sees the dense shape that matches the
    // rewritten indices. The output's shape and type were set before this change.
    in.dims = dense_dims;
    std::memcpy(in.shape, extent, sizeof(extent));
    api_strideslice_global(&ti->in_specs[0], out, &rec);
  }
  record_output(ctx, ti, 0);
}
}  // extern "C"
