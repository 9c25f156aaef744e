// Controls of single global layers of a dynamic-run IR: each reads its
// parameter block, runs its kernel on the whole tensors, and records the
// output shapes it infers from the run-time input shapes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "conv_param_records.h"
#include "detection_records.h"
#include "dynamic_data_move_rules.h"
#include "dynamic_runtime.h"
#include "gather_mask_records.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "masked_select_kernels.h"
#include "nodechip_proposal.h"
#include "quant_div_cast_records.h"
#include "rearrange_records.h"
#include "softmax_cumsum_records.h"
#include "tpu_utils.h"
#include "transfer_topk_records.h"
#include "yolov3_detect_out.h"

namespace {

enum { WQ_FP32 = 0, WQ_INT8 = 2, WQ_UINT8 = 3, WQ_INT32 = 6 };

// Step 1 of every control: the block into a zero-filled record, never more
// than the record holds; the cursor moves past the whole block.
#define TAKE_BLOCK(ctx, rec, type)                                                              \
  dynamic_take_param_block(ctx, &(rec), sizeof(type), sizeof(type), QY_ASSERT_SOURCE, __func__, \
                           __LINE__, #type)

bool is_empty(const local_tensor_spec& s) {
  const int n = std::min(s.dims, 8);
  for (int i = 0; i < n; ++i)
    if (s.shape[i] == 0) return true;
  return false;
}
bool all_inputs_present(const layer_tensor_info_t* ti) {
  for (int i = 0; i < ti->input_num; ++i)
    if (is_empty(ti->in_specs[i])) return false;
  return true;
}

global_tensor_ref_t* out_ref(layer_tensor_info_t* ti, int i) {
  return static_cast<global_tensor_ref_t*>(ti->out_refs) + i;
}
global_tensor_ref_t* in_ref(layer_tensor_info_t* ti, int i) {
  return static_cast<global_tensor_ref_t*>(ti->in_refs) + i;
}

void record_output(dynamic_context_t* ctx, layer_tensor_info_t* ti, int i) {
  local_tensor_spec* spec = &ti->out_specs[i];
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = static_cast<uint32_t>(out_ref(ti, i)->tensor_id);
  info.addr = spec->addr;
  ctx->out_dtype = spec->dtype;
  info.dtype = ctx->out_dtype;
  info.dims = spec->dims;
  info.shape = spec->shape;
  info.host_data = spec->host_data;
  info.elem_num = spec->elem_num;
  dynamic_context_global_set_output_info(ctx, &info, 1);
}

// Output 0 with input 0's dims and shape.
local_tensor_spec* shape_of_input0(layer_tensor_info_t* ti) {
  local_tensor_spec* out = ti->out_specs;
  out->dims = ti->in_specs[0].dims;
  std::memcpy(out->shape, ti->in_specs[0].shape, sizeof(out->shape));
  return out;
}

void need_inputs(const layer_tensor_info_t* ti, int n, const char* func) {
  if (ti->input_num < n || ti->output_num < 1)
    dynamic_fw_fatal("%s: the layer has %d inputs and %d outputs, needs %d inputs.\n", func,
                     ti->input_num, ti->output_num, n);
}

}  // namespace

extern "C" {

int dynamic_conv_out_extent(int in, int pad_a, int pad_b, int k, int stride, int dilation,
                            int* out) {
  if (stride <= 0 || dilation <= 0 || k <= 0) return 0;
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
  if (P < k) {
    *out = 1;
    return 1;
  }
  int o = (P - k) / stride + 1;
  if ((P - k) % stride != 0 && (ceil_mode == 1 || (ceil_mode == 2 && stride * o < pad_a + in))) ++o;
  *out = o;
  return 1;
}

void constant_shape_infer(layer_tensor_info_t* ti) {
  const local_tensor_spec* in = ti->in_specs;
  local_tensor_spec* out = ti->out_specs;
  if (ti->input_num >= 2 && get_atomic_cmodel_assert_enable()) {
    for (int i = 1; i < ti->input_num; ++i) {
      bool same = in[i].dims == in[0].dims;
      for (int d = 0; same && d < std::min(in[0].dims, 8); ++d)
        same = in[i].shape[d] == in[0].shape[d];
      QY_ASSERT_AS("constant_shape_infer", "input_spec[i] has the dims and shape of input_spec[0]",
                   same);
    }
  }
  out->dims = in[0].dims;
  std::memcpy(out->shape, in[0].shape, sizeof(out->shape));
  out->dtype = in[0].dtype;
  out->elem_num = 0;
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
  out->shape[k] = L == 0 ? 0 : static_cast<int32_t>(S / L);
  out->dtype = in.dtype;
}

int batch_matmul_out_dtype(int dtype0, int dtype1, int word24) {
  if (dtype0 != WQ_INT8 && dtype0 != WQ_UINT8) return dtype0;
  if (dtype0 == WQ_UINT8 && dtype1 == WQ_UINT8) return word24 < 0 ? WQ_INT32 : WQ_UINT8;
  if (dtype0 == WQ_INT8 || dtype1 == WQ_INT8) return word24 < 0 ? WQ_INT32 : WQ_INT8;
  return WQ_UINT8;
}

void batch_matmul_shape_infer(const local_tensor_spec* a, const local_tensor_spec* b, int l_trans,
                              int r_trans, local_tensor_spec* out) {
  const int D0 = a->dims, D1 = b->dims;
  const int D = std::max(D0, D1);
  int rows0 = a->shape[D0 - 2], cols0 = a->shape[D0 - 1];
  int rows1 = b->shape[D1 - 2], cols1 = b->shape[D1 - 1];
  if (l_trans) std::swap(rows0, cols0);
  if (r_trans) std::swap(rows1, cols1);
  QY_ASSERT_AS("dynamic_glb_batch_matmul_ctrl", "in0_cols == in1_rows", cols0 == rows1);
  for (int i = 2; i < D; ++i) {
    const int dim0 = D0 - i >= 1 ? a->shape[D0 - 1 - i] : 1;
    const int dim1 = D1 - i >= 1 ? b->shape[D1 - 1 - i] : 1;
    QY_ASSERT_AS_INFO("dynamic_glb_batch_matmul_ctrl", "dim0 == dim1 || dim0 == 1 || dim1 == 1",
                      dim0 == dim1 || dim0 == 1 || dim1 == 1,
                      "dim0:%d and dim1:%d should be equal or be equal to 1\n", dim0, dim1);
    out->shape[D - 1 - i] = std::max(dim0, dim1);
  }
  out->dims = D;
  out->shape[D - 2] = rows0;
  out->shape[D - 1] = cols1;
}

void topk_shape_infer(const local_tensor_spec* in, int k, int axis, local_tensor_spec* values,
                      local_tensor_spec* indices) {
  values->dims = in->dims;
  std::memcpy(values->shape, in->shape, sizeof(values->shape));
  values->dtype = in->dtype;
  if (axis >= 0 && axis < 8 && k > 0 && k < in->shape[axis]) values->shape[axis] = k;
  if (indices != nullptr) {
    indices->dims = values->dims;
    std::memcpy(indices->shape, values->shape, sizeof(indices->shape));
    indices->dtype = WQ_INT32;
  }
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
  TAKE_BLOCK(ctx, rec, conv_global_spec_t);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  QY_ASSERT_AS("dynamic_glb_conv_layer_ctrl", "input_spec->dims == 4", in.dims == 4);
  int oh = 0, ow = 0;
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
  out->shape[1] = dynamic_record_word(&rec, 8);
  out->shape[2] = oh;
  out->shape[3] = ow;
  record_output(ctx, ti, 0);
}

void dynamic_glb_pooling_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pooling_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, pooling_common_spec_t);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const int ceil_mode = dynamic_record_word(&rec, 60);
  int oh = 0, ow = 0;
  if (!dynamic_pool_out_extent(in.shape[2], dynamic_record_word(&rec, 8),
                               dynamic_record_word(&rec, 12), dynamic_record_word(&rec, 0),
                               dynamic_record_word(&rec, 24), ceil_mode, &oh) ||
      !dynamic_pool_out_extent(in.shape[3], dynamic_record_word(&rec, 16),
                               dynamic_record_word(&rec, 20), dynamic_record_word(&rec, 4),
                               dynamic_record_word(&rec, 28), ceil_mode, &ow))
    dynamic_fw_fatal("pooling layer %d: stride not positive.\n", out_ref(ti, 0)->tensor_id);
  local_tensor_spec* out = ti->out_specs;
  out->shape[0] = in.shape[0];
  out->shape[1] = in.shape[1];
  out->dims = 4;
  out->shape[2] = oh;
  out->shape[3] = ow;
  if (!is_empty(in)) api_pooling_global(&ti->in_specs[0], out, &rec);
  record_output(ctx, ti, 0);
  if (dynamic_record_word(&rec, 44) == 2 && ti->input_num > 1) {
    local_tensor_spec* in1 = &ti->in_specs[1];
    if (oh != 0) in1->shape[2] = oh;
    if (ow != 0) in1->shape[3] = ow;
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = static_cast<uint32_t>(in_ref(ti, 1)->tensor_id);
    info.addr = in1->addr;
    info.dtype = in1->dtype;
    info.dims = in1->dims;
    info.shape = in1->shape;
    info.host_data = in1->host_data;
    info.elem_num = in1->elem_num;
    dynamic_context_global_set_output_info(ctx, &info, 1);
  }
}

void dynamic_glb_adaptive_pool_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  adaptive_global_param_t rec;
  TAKE_BLOCK(ctx, rec, adaptive_global_param_t);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  local_tensor_spec* out = ti->out_specs;
  out->dims = in.dims;
  out->shape[0] = in.shape[0];
  out->shape[1] = in.shape[1];
  out->shape[2] = rec.pooled_h;
  out->shape[3] = rec.pooled_w;
  if (!is_empty(in)) api_adaptive_pool_global(&ti->in_specs[0], out, &rec);
  record_output(ctx, ti, 0);
}

void dynamic_glb_fc_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  fc_global_spec_t rec;
  TAKE_BLOCK(ctx, rec, fc_global_spec_t);
  need_inputs(ti, 2, __func__);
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
  if (a->dims < 2 || b->dims < 2)
    dynamic_fw_fatal("batch matmul layer %d: operands of %d and %d dims, at least 2 each.\n",
                     out_ref(ti, 0)->tensor_id, a->dims, b->dims);
  if (!is_empty(*a)) api_batch_matmul_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  out->dtype = batch_matmul_out_dtype(a->dtype, b->dtype, dynamic_record_word(&rec, 24));
  batch_matmul_shape_infer(a, b, dynamic_record_word(&rec, 4), dynamic_record_word(&rec, 8), out);
  record_output(ctx, ti, 0);
}

void dynamic_glb_pytorch_lstm_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pytorch_lstm_param_t rec;
  TAKE_BLOCK(ctx, rec, pytorch_lstm_param_t);
  need_inputs(ti, 3, __func__);
  const local_tensor_spec* in = ti->in_specs;
  if (!is_empty(in[0])) {
    const bool batch_first = reinterpret_cast<const uint8_t*>(&rec)[92] != 0;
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
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_eltwise_ctrl, eltwise_global_spec_t, api_eltwise_global)
// The element-wise binary layer carries the broadcast-binary record.
DYN_CONSTANT_SHAPE_CTRL_(dynamic_glb_eltbinary_layer_ctrl, bcbinary_common_spec_t,
                         api_bcbinary_global)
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
  if (!(is_empty(*a) && is_empty(*b))) api_bcbinary_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = ti->out_specs;
  out->dtype = a->dtype;
  int32_t shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  out->dims = get_broadcast_binary_top_shape(a->shape, a->dims, b->shape, b->dims, shape);
  std::memcpy(out->shape, shape, sizeof(shape));
  out->elem_num = std::max(a->elem_num, b->elem_num);
  record_output(ctx, ti, 0);
}

void dynamic_glb_constbinary_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  constbinary_common_spec_t rec;
  TAKE_BLOCK(ctx, rec, constbinary_common_spec_t);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  if (!is_empty(in)) api_constbinary_global(ti->in_specs, ti->out_specs, &rec);
  local_tensor_spec* out = shape_of_input0(ti);
  const int op = dynamic_record_word(&rec, 12);
  const bool logical = op >= BINARY_GT && op <= BINARY_NE;
  out->dtype = logical ? WQ_FP32 : in.dtype;
  out->elem_num = in.elem_num;
  record_output(ctx, ti, 0);
}

void dynamic_glb_softmax_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  if (ti->input_num == 2) {
    softmax_tflite_fix8b_param_t rec;
    TAKE_BLOCK(ctx, rec, softmax_tflite_fix8b_param_t);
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
  TAKE_BLOCK(ctx, rec, cast_global_spec_t);
  need_inputs(ti, 1, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  if (!is_empty(in)) api_cast_global(&ti->in_specs[0], ti->out_specs, &rec);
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
  out->dtype = dynamic_record_word(&rec, 4);
  out_ref(ti, 0)->type = DYNAMIC_IR_NEURON;
  record_output(ctx, ti, 0);
}

void dynamic_glb_reduce_full_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  reduce_full_global_spec_t rec;
  TAKE_BLOCK(ctx, rec, reduce_full_global_spec_t);
  need_inputs(ti, 1, __func__);
  uint64_t buffer;
  std::memcpy(&buffer, reinterpret_cast<uint8_t*>(&rec) + 56, 8);
  buffer = dynamic_context_relocate_by_regions(ctx, buffer);
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 56, &buffer, 8);
  const local_tensor_spec& in = ti->in_specs[0];
  if (!is_empty(in)) api_reduce_full_global(&ti->in_specs[0], ti->out_specs, &rec);
  int32_t axes[8];
  std::memcpy(axes, &rec, sizeof(axes));
  reduce_full_shape_infer(&in, axes, dynamic_record_word(&rec, 32), dynamic_record_word(&rec, 48),
                          ti->out_specs);
  record_output(ctx, ti, 0);
}

void dynamic_glb_topk_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  topk_spec_t rec;
  TAKE_BLOCK(ctx, rec, topk_spec_t);
  need_inputs(ti, 1, __func__);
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
    const int B = L == 0 ? 0 : static_cast<int>(total / L);
    uint32_t* lengths = static_cast<uint32_t*>(std::calloc(B > 0 ? B : 1, sizeof(uint32_t)));
    QY_CHECK_ALWAYS(lengths != nullptr, "out of host memory");
    for (int b = 0; b < B; ++b) lengths[b] = static_cast<uint32_t>(L);
    nodechip_batch_topk(in.addr, two ? ti->in_specs[1].addr : UINT64_MAX, ti->out_specs[0].addr,
                        ti->out_specs[1].addr, two ? 1 : 0, k, dynamic_record_word(&rec, 8), B, 1,
                        lengths, L, tpu_type_convert(in.dtype));
    std::free(lengths);
  }
  topk_shape_infer(&in, k, axis, &ti->out_specs[0], &ti->out_specs[1]);
  record_output(ctx, ti, 0);
  record_output(ctx, ti, 1);
}


// ---- data movement, selection and detection layers

// Host values of a shape tensor input, required to be there.
static const int32_t* dm_host_values(layer_tensor_info_t* ti, int i, const char* layer) {
  const local_tensor_spec& s = ti->in_specs[i];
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
  const local_tensor_spec& in = ti->in_specs[0];
  const int D = dm_dims(in);
  if (dynamic_record_word(&rec, 40) != 0) {
    need_inputs(ti, 2, __func__);
    const int32_t* v = dm_host_values(ti, 1, "transpose");
    int64_t n = 1;
    for (int i = 0; i < dm_dims(ti->in_specs[1]); ++i) n *= ti->in_specs[1].shape[i];
    if (n < D)
      dynamic_fw_fatal("transpose layer %d: %lld order entries for %d dims.\n",
                       out_ref(ti, 0)->tensor_id, static_cast<long long>(n), D);
    for (int i = 0; i < D; ++i) rec.order[i] = static_cast<uint32_t>(v[i]);
  }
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
  if (n > 0 && (sizeof(head) + 4ull * static_cast<uint32_t>(n) > ctx->layer_param_size ||
                n > ti->input_num))
    dynamic_fw_fatal("concat layer %d: %d inputs in a block of %u bytes for %d tensors.\n",
                     out_ref(ti, 0)->tensor_id, n, ctx->layer_param_size, ti->input_num);
  concat_global_spec_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.common.input_num = head[0];
  rec.common.concat_axis = head[1];
  rec.is_st_concat_way = reinterpret_cast<const int32_t*>(ctx->ir_ptr + sizeof(head));
  bool present = true;
  for (int i = 0; i < n; ++i) present = present && !is_empty(ti->in_specs[i]);
  if (n > 0 && !concat_shape_infer(ti->in_specs, n, head[1], ti->out_specs))
    dynamic_fw_fatal("concat layer %d: axis %d outside the %d dims of its inputs.\n",
                     out_ref(ti, 0)->tensor_id, head[1], ti->in_specs[0].dims);
  if (present) api_concat_global(ti->in_specs, ti->out_specs, &rec);
  ctx->ir_ptr += sizeof(head) + 4ull * static_cast<uint32_t>(n > 0 ? n : 0);
  record_output(ctx, ti, 0);
}

int pad_shape_infer(const local_tensor_spec* in, const int32_t* values, int k, int32_t* pads,
                    local_tensor_spec* out) {
  const int D = in->dims;
  if (D < 0 || D > 4 || k < 0 || k / 2 > D) return 0;
  std::memset(pads, 0, 8 * sizeof(int32_t));
  const int first = D - k / 2;
  for (int i = 0; i < k && 2 * first + i < 8; ++i) pads[2 * first + i] = values[i];
  int32_t shape[8] = {0};
  for (int i = 0; i < D; ++i) shape[i] = pads[2 * i] + in->shape[i] + pads[2 * i + 1];
  out->dims = D;
  std::memcpy(out->shape, shape, sizeof(shape));
  out->dtype = in->dtype;
  return 1;
}

void dynamic_glb_pad_layer_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  pad_param_t rec;
  TAKE_BLOCK(ctx, rec, pad_param_t);
  need_inputs(ti, 2, __func__);
  const local_tensor_spec& in = ti->in_specs[0];
  const local_tensor_spec* padding_spec = &ti->in_specs[1];
  const int k = padding_spec->shape[0];
  QY_ASSERT_FS(padding_spec->shape[0] <= 8);
  const int32_t* values = k > 0 ? dm_host_values(ti, 1, "pad") : nullptr;
  if (!pad_shape_infer(&in, values, k, &rec.pad[0][0], ti->out_specs))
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
  std::memset(rec, 0, sizeof(*rec));
  int32_t shape[8] = {0};
  for (int i = 0; i < D; ++i) {
    const int64_t X = in->shape[i];
    int64_t b = 0, e = X;
    if (!((whole_axis_mask >> i) & 1u)) {
      b = begin[i] < 0 ? begin[i] + X : begin[i];
      e = size[i] == -1 ? X : std::min(b + size[i], X);
    }
    if (b < 0 || b > X || e < b) return 0;
    rec->begin_index[i] = static_cast<int32_t>(b);
    rec->end_index[i] = static_cast<int32_t>(e);
    rec->stride[i] = 1;
    shape[i] = static_cast<int32_t>(e - b);
  }
  out->dims = D;
  std::memcpy(out->shape, shape, sizeof(shape));
  out->dtype = in->dtype;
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
  if (dims > 8 || begin_spec->shape[0] < dims || size_spec->shape[0] < dims)
    dynamic_fw_fatal("slice layer %d: begin and size need %d values each.\n",
                     out_ref(ti, 0)->tensor_id, dims);
  strideslice_common_spec_t ss;
  if (!slice_shape_infer(&in, dm_host_values(ti, 1, "slice"), dm_host_values(ti, 2, "slice"),
                         static_cast<uint32_t>(rec.slice_mask), &ss, ti->out_specs))
    dynamic_fw_fatal("slice layer %d: begin or size outside the input.\n",
                     out_ref(ti, 0)->tensor_id);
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
  for (int i = 0; i < dm_dims(*index); ++i) c *= index->shape[i];
  int32_t shape[8] = {0};
  int n = 0;
  for (int i = 0; i < axis; ++i) shape[n++] = in->shape[i];
  if (flatten || index->dims <= 0) {
    shape[n++] = static_cast<int32_t>(c);
  } else {
    for (int i = 0; i < dm_dims(*index); ++i) {
      if (n == 8) return 0;
      shape[n++] = index->shape[i];
    }
  }
  for (int i = axis + 1; i < D; ++i) {
    if (n == 8) return 0;
    shape[n++] = in->shape[i];
  }
  out->dims = n;
  std::memcpy(out->shape, shape, sizeof(shape));
  out->dtype = in->dtype;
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
  if (all_inputs_present(ti)) api_index_put_global(ti->in_specs, ti->out_specs, &rec);
  const layer_tensor_info_t* tensor_info = ti;
  const int FW_DTYPE_INT32 = WQ_INT32;
  const local_tensor_spec* in_spec = &ti->in_specs[0];
  const local_tensor_spec* idx_spec = &ti->in_specs[1];
  const local_tensor_spec* val_spec = &ti->in_specs[2];
#define DM_EQ_(a, op, b)                                                                      \
  QY_ASSERT_AS_INFO("index_put_shape_infer", "(" #a ") " #op " (" #b ")", (a)op(b),            \
                    #a "=%d vs " #b "=%d\n", static_cast<int>(a), static_cast<int>(b))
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
  shape_of_input0(ti)->dtype = in_spec->dtype;
  record_output(ctx, ti, 0);
}

void constant_fill_shape_infer(const int32_t* values, int n, int dtype, local_tensor_spec* out) {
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
  if (!(n > 0 && count == 0))
    nodechip_constant_fill(ti->out_specs->addr, values, n, static_cast<uint32_t>(dynamic_record_word(&rec, 0)),
                           tpu_type_convert(dtype));
  constant_fill_shape_infer(values, n, dtype, ti->out_specs);
  record_output(ctx, ti, 0);
}

void masked_select_shape_infer(const local_tensor_spec* in, int count, local_tensor_spec* out) {
  out->dims = 1;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = count;
  out->dtype = in->dtype;
}

void dynamic_glb_masked_select_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  masked_select_spec_t rec;
  TAKE_BLOCK(ctx, rec, masked_select_spec_t);
  need_inputs(ti, 2, __func__);
  int count = 0;
  if (!is_empty(ti->in_specs[0]) && !is_empty(ti->in_specs[1]))
    api_masked_select_global(ti->in_specs, ti->out_specs, &rec, &count);
  masked_select_shape_infer(&ti->in_specs[0], count, ti->out_specs);
  record_output(ctx, ti, 0);
}

void dynamic_glb_multi_masked_select_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  multi_masked_select_spec_t rec;
  TAKE_BLOCK(ctx, rec, multi_masked_select_spec_t);
  const int n = dynamic_record_word(&rec, 16);
  if (n < 1 || n > 8 || n + 1 > ti->input_num || n > ti->output_num)
    dynamic_fw_fatal("multi masked select layer: %d data inputs (1 to 8) for %d inputs and %d "
                     "outputs.\n",
                     n, ti->input_num, ti->output_num);
  int counts[8] = {0};
  bool present = true;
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
  out->shape[axis] = others == 0 ? 0 : static_cast<int32_t>(count / others);
  out->dtype = in->dtype;
  return 1;
}

void dynamic_glb_where_squeeze_gather_ctrl(dynamic_context_t* ctx, layer_tensor_info_t* ti) {
  where_squeeze_gather_spec_t rec;
  TAKE_BLOCK(ctx, rec, where_squeeze_gather_spec_t);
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
  if (has_dim) {
    out->shape[0] = 1;
    out->shape[1] = 2;
    out->shape[2] = rec.dim;
  } else {
    for (int i = 0; i < 3; ++i) out->shape[i] = rec.output_shape[i];
  }
  const int img_w = rec.img_w != 0 && rec.img_h != 0 ? rec.img_w : rec.bottom_1_width;
  const int img_h = rec.img_w != 0 && rec.img_h != 0 ? rec.img_h : rec.bottom_1_height;
  float step_w = rec.step_w, step_h = rec.step_h;
  if (step_w == 0 || step_h == 0) {
    if (rec.bottom_0_width <= 0 || rec.bottom_0_height <= 0)
      dynamic_fw_fatal("prior box layer %d: feature map %d x %d, steps cannot be derived.\n",
                       out_ref(ti, 0)->tensor_id, rec.bottom_0_height, rec.bottom_0_width);
    step_w = static_cast<float>(img_w) / static_cast<float>(rec.bottom_0_width);
    step_h = static_cast<float>(img_h) / static_cast<float>(rec.bottom_0_height);
  }
  const int num_priors = rec.num_priors;
  QY_ASSERT_INFO(num_priors > 0 || has_dim, "internal error: prior box layer is not initialized");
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

void detect_out_shape_infer(int kept, local_tensor_spec* out) {
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
  out->shape[0] = 1;
  out->shape[1] = 1;
  out->shape[2] = kept;
  out->shape[3] = 7;
}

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
  DM_DETECT_BLOCK_(ctx, buf, yolov3_detect_out_spec_t);
  need_inputs(ti, 1, __func__);
  if (!is_empty(ti->in_specs[0]))
    api_yolov3_detect_out(ti->in_specs, ti->out_specs,
                          reinterpret_cast<const yolov3_detect_out_spec_t*>(buf));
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
  proposal_shape_infer(dynamic_record_word(buf, sizeof(proposal_layer_spec_t)), ti->out_specs);
  record_output(ctx, ti, 0);
}
#undef DM_DETECT_BLOCK_

void roi_pooling_shape_infer(const local_tensor_spec* in, const local_tensor_spec* rois,
                             int pooled_h, int pooled_w, int dtype, local_tensor_spec* out) {
  out->dims = 4;
  std::memset(out->shape, 0, sizeof(out->shape));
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
  const int64_t pooled_size = static_cast<int64_t>(pooled_h) * pooled_w;
  if (pooled_size <= 0 || pooled_size > INT32_MAX) return 0;
  int input_c = in->shape[1];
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
  if (!roi_align_shape_infer(&ti->in_specs[0], &ti->in_specs[1], ph, pw,
                             dynamic_record_word(&rec, 16), ti->out_specs))
    dynamic_fw_fatal("roi align layer %d: pooled %d x %d for %d channels.\n",
                     out_ref(ti, 0)->tensor_id, ph, pw, input_c);
  record_output(ctx, ti, 0);
}

}  // extern "C"
