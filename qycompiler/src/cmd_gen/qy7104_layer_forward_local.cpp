// QY7104 local forms: one layer slice in local memory inside a layer
// group, turned into the local kernels of the QY7104 backend.
#include <cstdint>
#include <cstdlib>

#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_layer_params.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc_7104.h"

namespace qycompiler {

namespace {

QYFunc7104* qy7104_func(const char* generator) {
  auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7104's", generator);
  }
  return f;
}

cmd_id_node* as_node(void* node) { return static_cast<cmd_id_node*>(node); }

}  // namespace

void qy7104_conv_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                               int input_local_addr, int weight_local_addr,
                               uint64_t weight_global_addr, int bias_local_addr,
                               int output_local_addr, int imm_buffer_local_addr,
                               int weight_double_buffer, int weight_reload_local_addr,
                               int* input_shape, int* output_shape, int pad_top, int pad_bottom,
                               int pad_left, int pad_right, int bias_mode,
                               int unused_ht_for_input_tensor, int unused_hb_for_input_tensor,
                               int unused_wl_for_input_tensor, int unused_wr_for_input_tensor,
                               int input_sign, int weight_sign, int bias_sign, int output_sign,
                               void* compute_node, void* dma_node) {
  const conv_layer_param& cp = p_layer_param->layer_param_u.conv_param;
  const int result_add = p_layer_param->result_add != 0 ? 1 : 0;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  const int int_limit = qy7104_kernel_int(p_layer_param->relu_upper_limit);
  const int ht = unused_ht_for_input_tensor, hb = unused_hb_for_input_tensor;
  const int wl = unused_wl_for_input_tensor, wr = unused_wr_for_input_tensor;
  cmd_id_node* node = as_node(compute_node);
  if (dtype == DTYPE_FP32) {
    const float relu_limit = static_cast<float>(int_limit);
    if (cp.use_winograd != 0) {
      qy7104_func(__func__)->dl_nodechip_winograd_forward_local(
          input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
          imm_buffer_local_addr, input_shape, output_shape, cp.groups, pad_top, pad_bottom,
          pad_left, pad_right, bias_mode, result_add, if_relu, relu_limit, cp.use_winograd, ht, hb,
          wl, wr, node);
    } else {
      qy7104_func(__func__)->dl_nodechip_conv_forward_local(
          input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
          imm_buffer_local_addr, input_shape, output_shape, cp.groups, cp.kh, cp.kw, cp.dh, cp.dw,
          pad_top, pad_bottom, pad_left, pad_right, cp.stride_h, cp.stride_w, bias_mode,
          result_add, if_relu, relu_limit, ht, hb, wl, wr, node);
    }
    return;
  }
  if (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) {
    const int ms_on = p_layer_param->if_mulshift != 0 ? 1 : 0;
    const int ms_mul = ms_on ? p_layer_param->mul_val : 0;
    const int ms_shift = ms_on ? p_layer_param->rshift_num : 0;
    const int ms_sign = ms_on ? output_sign : 0;
    const bool depthwise =
        cp.groups == input_shape[1] && cp.groups == output_shape[1] && cp.groups >= 2;
    if (!depthwise && cp.use_winograd != 0) {
      if (weight_double_buffer != 0) {
        qy7104_func(__func__)->dl_nodechip_winograd_double_buffer_forward_local_fix8b(
            input_local_addr, weight_global_addr, weight_local_addr, bias_local_addr,
            output_local_addr, imm_buffer_local_addr, weight_reload_local_addr, input_shape,
            output_shape, cp.groups, pad_top, pad_bottom, pad_left, pad_right, bias_mode, 0,
            if_relu, int_limit, cp.use_winograd, ht, hb, wl, wr, cp.rshift_num, input_sign,
            weight_sign, bias_sign, 3, ms_on, ms_mul, ms_shift, ms_sign, node, as_node(dma_node));
      } else {
        qy7104_func(__func__)->dl_nodechip_winograd_forward_local_fix8b(
            input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
            imm_buffer_local_addr, input_shape, output_shape, cp.groups, pad_top, pad_bottom,
            pad_left, pad_right, bias_mode, 0, if_relu, int_limit, cp.use_winograd, ht, hb, wl, wr,
            cp.rshift_num, input_sign, weight_sign, bias_sign, 3, ms_on, ms_mul, ms_shift, ms_sign,
            node);
      }
      return;
    }
    if (!depthwise) {
      int kh = cp.kh, stride_h = cp.stride_h, top = pad_top, bottom = pad_bottom;
      if (cp.use_3ic_optimize != 0) {
        // The kernel rows were gathered into channels when the slice was
        // loaded: one row of kh x c channels per output row.
        input_shape[1] *= cp.kh;
        input_shape[2] = output_shape[2];
        kh = 1;
        stride_h = 1;
        top = bottom = 0;
      }
      qy7104_func(__func__)->dl_nodechip_conv_forward_local_fix8b(
          input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
          imm_buffer_local_addr, input_shape, output_shape, cp.groups, kh, cp.kw, cp.dh, cp.dw,
          top, bottom, pad_left, pad_right, stride_h, cp.stride_w, bias_mode, 0, if_relu,
          int_limit, ht, hb, wl, wr, 0, 0, cp.rshift_num, input_sign, weight_sign, bias_sign, 1,
          ms_on, ms_mul, ms_shift, ms_sign, node);
      return;
    }
    QY_ASSERT(p_layer_param->layer_param_u.conv_param.dh == 1 &&
                  p_layer_param->layer_param_u.conv_param.dw == 1,
              "conv_param.dh:%d and dw:%d should be 1", cp.dh, cp.dw);
    QY_ASSERT(unused_ht_for_input_tensor == 0 && unused_hb_for_input_tensor == 0,
              "unused_ht_for_input_tensor:%d and unused_hb_for_input_tensor:%d should be 0", ht,
              hb);
    QY_ASSERT(unused_wl_for_input_tensor == 0 && unused_wr_for_input_tensor == 0,
              "unused_wl_for_input_tensor:%d and unused_wr_for_input_tensor:%d should be 0", wl,
              wr);
    // The pooling kernel's weighted form is the depthwise convolution.
    qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
        output_shape, cp.kh, cp.kw, pad_top, pad_bottom, pad_left, pad_right, cp.stride_h,
        cp.stride_w, 0, 0, 2, 0, cp.rshift_num, bias_mode, 1, input_sign, weight_sign, bias_sign,
        output_sign, if_relu, node);
    if (p_layer_param->relu_upper_limit > 0) {
      // Its ReLU has no upper clamp: a PReLU of slope 0 with the limit adds it.
      uint32_t shape[4];
      for (int i = 0; i < 4; ++i) shape[i] = static_cast<uint32_t>(output_shape[i]);
      qy7104_func(__func__)->dl_nodechip_prelu_forward_local_fix8b_v3(
          output_local_addr, output_local_addr, 0, output_local_addr, 1, 0, shape, 0, output_sign,
          1, output_sign, 0, int_limit, node);
    }
    return;
  }
  if (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16) {
    QY_ASSERT(p_layer_param->layer_param_u.conv_param.use_winograd == 0,
              "conv_param.use_winograd:%d should be 0", cp.use_winograd);
    QY_ASSERT(unused_wl_for_input_tensor == 0 && unused_wr_for_input_tensor == 0,
              "unused_wl_for_input_tensor:%d and unused_wr_for_input_tensor:%d should be 0", wl,
              wr);
    const int relu = (if_relu || output_sign == 0) ? 1 : 0;
    qy7104_func(__func__)->dl_nodechip_conv_forward_local_fix16b(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
        imm_buffer_local_addr, input_shape, output_shape, cp.groups, cp.kh, cp.kw, cp.dh, cp.dw,
        pad_top, pad_bottom, pad_left, pad_right, cp.stride_h, cp.stride_w, bias_mode, 0, relu,
        int_limit, ht, hb, 0, 0, cp.rshift_num, input_sign, weight_sign, bias_sign, 1, node);
    return;
  }
  QYLOG(0) << "unsupported global conv data type";
  exit(-1);
}

void qy7104_deconv_forward_local(DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                 const layer_param* p_layer_param, int input_local_addr,
                                 int weight_local_addr, int bias_local_addr,
                                 int output_local_addr, int imm_buffer_local_addr,
                                 int* input_shape, int* output_shape, int pad_top, int pad_bottom,
                                 int pad_left, int pad_right, int ins_h, int ins_w, int has_bias,
                                 int input_sign, int weight_sign, int bias_sign,
                                 void* compute_node) {
  const deconv_layer_param& dp = p_layer_param->layer_param_u.deconv_param;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  cmd_id_node* node = as_node(compute_node);
  if (input_dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_deconv_forward_local_v2(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
        output_shape, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw, pad_top, pad_bottom, pad_left,
        pad_right, ins_h, ins_w, has_bias, p_layer_param->result_add != 0 ? 1 : 0, if_relu, 1,
        node);
    return;
  }
  if (output_dtype == DTYPE_INT16 || output_dtype == DTYPE_UINT16) {
    qy7104_func(__func__)->dl_nodechip_deconv_fix16b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
        imm_buffer_local_addr, input_shape, output_shape, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw,
        ins_h, ins_w, pad_top, pad_bottom, pad_left, pad_right, has_bias, if_relu,
        p_layer_param->relu_upper_limit, dp.rshift_num, input_sign, weight_sign, bias_sign, node);
    return;
  }
  QY_ASSERT(output_dtype == DTYPE_INT8 || output_dtype == DTYPE_UINT8,
            "not supported output_dtype=%d", output_dtype);
  const bool depthwise =
      dp.groups == input_shape[1] && dp.groups == output_shape[1] && dp.groups >= 2;
  if (!depthwise) {
    qy7104_func(__func__)->dl_nodechip_deconv_fix8b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
        output_shape, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw, pad_top, pad_bottom, pad_left,
        pad_right, ins_h, ins_w, has_bias, if_relu, dp.rshift_num, input_sign, weight_sign,
        bias_sign, node);
    return;
  }
  QY_ASSERT(p_layer_param->layer_param_u.deconv_param.dh == 1 &&
                p_layer_param->layer_param_u.deconv_param.dw == 1,
            "deconv_param.dh:%d and dw:%d should be 1", dp.dh, dp.dw);
  QYLOG(3) << "Use depthwise to implement deconv";
  qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
      input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
      output_shape, dp.kh, dp.kw, pad_top, pad_bottom, pad_left, pad_right, 1, 1, ins_h, ins_w, 2,
      0, dp.rshift_num, has_bias, 1, input_sign, weight_sign, bias_sign, 0, if_relu, node);
}

void qy7104_pooling_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                  int input_local_addr, int output_local_addr, int* input_shape,
                                  int* output_shape, int pad_top, int pad_bottom, int pad_left,
                                  int pad_right, int input_sign, void* compute_node) {
  const pool_layer_param& pp = p_layer_param->layer_param_u.pool_param;
  const int is_avg = pp.is_avg_pool != 0 ? 1 : 0;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_pooling_forward_local(
        static_cast<uint32_t>(input_local_addr), output_local_addr, input_shape, output_shape,
        pp.kh, pp.kw, pad_top, pad_bottom, pad_left, pad_right, pp.stride_h, pp.stride_w, is_avg,
        pp.avg_pooling_mode != 0 ? 1 : 0, compute_node, if_relu);
    return;
  }
  const DATA_TYPE_T data_type = dtype;
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  // The depthwise kernel without weights: mode 0 max, 1 average.
  qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
      input_local_addr, 0, 0, output_local_addr, input_shape, output_shape, pp.kh, pp.kw, pad_top,
      pad_bottom, pad_left, pad_right, pp.stride_h, pp.stride_w, 0, 0, is_avg, 0, 0, 0, 0,
      input_sign, 0, 0, input_sign, if_relu, compute_node);
}

void qy7104_upsample_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int output_local_addr, int* input_shape,
                                   int* output_shape, int input_sign, void* compute_node) {
  const int size = p_layer_param->layer_param_u.upsample_param.size;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_upsample_forward_local(
        static_cast<uint32_t>(input_local_addr), output_local_addr, input_shape, output_shape,
        size, compute_node, if_relu);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_upsample_fix8b_forward_local(
      static_cast<uint32_t>(input_local_addr), output_local_addr, input_shape, output_shape, size,
      0, input_sign, 0, 0, input_sign, compute_node, if_relu);
}

// Not generated yet: stopping here keeps a compile from succeeding with the
// layer's computation missing.
void qy7104_stride_calculate_forward_local(DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T,
                                           const layer_param*, uint32_t, uint32_t, uint32_t,
                                           uint32_t, int*, int*, int*, uint32_t*, uint32_t*,
                                           uint32_t*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_stride_calculate_forward_local: local QYNET_STRIDECALC on QY7104 is not built yet");
}

void qy7104_fc_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int, int*,
                             int, int, int, int, float, void*) {
  QY_FATAL_NO_TRACE("qy7104_fc_forward_local: local QYNET_FC on QY7104 is not built yet");
}

void qy7104_permute_forward_local(DATA_TYPE_T, const layer_param*, int, int, int*, int*, void*) {
  QY_FATAL_NO_TRACE("qy7104_permute_forward_local: local QYNET_PERMUTE on QY7104 is not built yet");
}

void qy7104_interleave_forward_local(DATA_TYPE_T, const layer_param*, unsigned, unsigned, unsigned,
                                     unsigned*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_interleave_forward_local: local QYNET_INTERLEAVE on QY7104 is not built yet");
}

void qy7104_eltwise_binary_ex_forward_local(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t*, int, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_eltwise_binary_ex_forward_local: QYNET_ELTWISE_BINARY_EX on QY7104 is not built yet");
}

void qy7104_arithshift_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*,
                                     int*, int, int, int, int, int*, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_arithshift_forward_local: QYNET_ARITH_SHIFT on QY7104 is not built yet");
}

void qy7104_bitwise_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*, int*,
                                  int, int, int, int, void*) {
  QY_FATAL_NO_TRACE("qy7104_bitwise_forward_local: QYNET_BITWISE on QY7104 is not built yet");
}

void qy7104_lrn_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, const int*, int, bool,
                              void*, void*) {
  QY_FATAL_NO_TRACE("qy7104_lrn_forward_local: local QYNET_LRN on QY7104 is not built yet");
}

}  // namespace qycompiler
