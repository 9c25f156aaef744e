// QY7102 local forms: one layer slice in local memory inside a layer group,
// turned into one local kernel of the QY7102 backend. The callers compute
// the offsets and slice shapes; these add the layer's own parameters.
#include <cstdint>
#include <cstdlib>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "chips/qy7102/qyfunc_7102.h"
#include "graph/qycompiler_layer_params.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

QYFunc7102* qy7102_local_func(const char* generator) {
  auto* f = dynamic_cast<QYFunc7102*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7102's", generator);
  }
  return f;
}

cmd_id_node* as_node(void* buffer) { return static_cast<cmd_id_node*>(buffer); }

int flag(int v) { return v != 0 ? 1 : 0; }

}  // namespace

void qy7102_conv_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int a5,
                               int a6, int a7, int a8, bool a9, int a10, int* a11, int* a12,
                               int* a13, int a14, int a15, int a16, int a17, int a18,
                               void* buffer) {
  const conv_layer_param& c = param->layer_param_u.conv_param;
  qy7102_local_func(__func__)->dl_nodechip_conv_forward_local(
      a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, c.groups, c.kh, c.kw, c.dh, c.dw, a14,
      a15, a16, a17, c.stride_h, c.stride_w, a18, param->if_scale_bias, flag(param->result_add),
      flag(param->if_relu), param->if_batchnorm, param->if_scale, param->relu_upper_limit, buffer);
}

void qy7102_deconv_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                 int* a6, int a7, int a8, int a9, int a10, int a11, int a12,
                                 int a13, void* buffer) {
  const deconv_layer_param& d = param->layer_param_u.deconv_param;
  qy7102_local_func(__func__)->dl_nodechip_deconv_forward_local(
      a1, a2, a3, a4, a5, a6, d.groups, d.kh, d.kw, d.dh, d.dw, a7, a8, a9, a10, a11, a12, a13,
      flag(param->result_add), flag(param->if_relu), 0.0f, buffer);
}

void qy7102_pooling_forward_local(const layer_param* param, uint32_t a1, int a2, int* a3, int* a4,
                                  int a5, int a6, int a7, int a8, void* buffer) {
  const pool_layer_param& p = param->layer_param_u.pool_param;
  QYFunc7102* f = qy7102_local_func(__func__);
  f->dl_nodechip_pooling_forward_local(a1, a2, a3, a4, p.kh, p.kw, a5, a6, a7, a8, p.stride_h,
                                       p.stride_w, flag(p.is_avg_pool), flag(p.avg_pooling_mode),
                                       buffer);
  // The pooling kernel has no activation: a ReLU follows on the output in place.
  if (param->if_relu)
    f->dl_nodechip_relu_forward_local(a2, a2, a4, param->relu_upper_limit, buffer);
}

void qy7102_pooling_tf_forward_local(DATA_TYPE_T dtype, const layer_param*, uint32_t a1,
                                     uint32_t a2, int a3, int* a4, int* a5, int a6, int a7, int a8,
                                     int a9, int a10, int a11, int a12, int a13, int a14,
                                     void* buffer) {
  if (dtype != DTYPE_FP32) {
    QY_FATAL_NO_TRACE("%s: data type %d; the QY7102 computes in 32-bit float only", __func__,
                      static_cast<int>(dtype));
  }
  qy7102_local_func(__func__)->dl_nodechip_pooling_tf_forward_local(
      a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, buffer, 0);
}

void qy7102_upsample_forward_local(const layer_param* param, uint32_t a1, int a2, int* a3,
                                   void* buffer) {
  qy7102_local_func(__func__)->dl_nodechip_upsample_forward_local(
      a1, a2, a3, param->layer_param_u.upsample_param.size, buffer);
}

void qy7102_lrn_forward_local(const layer_param* param, int input_offset, int output_offset,
                              int buffer_offset, const int* shape, bool count_only,
                              void* bdc_cmd_buf, void* gdma_cmd_buf) {
  const lrn_layer_param& p = param->layer_param_u.lrn_param;
  int s[4] = {shape[0], shape[1], shape[2], shape[3]};
  qy7102_local_func(__func__)->dl_nodechip_lrn_forward_local(
      input_offset, output_offset, buffer_offset, s, p.alpha, p.size, p.beta, p.k,
      count_only ? 1 : 0, bdc_cmd_buf, gdma_cmd_buf);
}

void qy7102_batchnorm_forward_local(const layer_param* param, int a1, int a2, int a3, int a4,
                                    int a5, int a6, int* a7, int* a8, int a9, int a10,
                                    void* buffer) {
  const batchnorm_layer_param& p = param->layer_param_u.batchnorm_param;
  // Unlike the global kernel, the local one takes eps before scale_ma.
  qy7102_local_func(__func__)->dl_nodechip_batchnorm_layer_local(
      a1, a6, a2, a3, a4, a5, a7[0], a7[1], a7[2], a7[3], a8, p.eps, p.scale_ma, param->if_relu,
      0.0f, a9, a10, buffer);
}

void qy7102_scale_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                int* a6, int a7, void* buffer) {
  const scale_layer_param& p = param->layer_param_u.scale_param;
  qy7102_local_func(__func__)->dl_nodechip_scale_forward_local(
      a1, a2, a3, a4, a5, a6, a7, flag(param->if_relu), param->relu_upper_limit, p.scale_is_coeff,
      p.bias_is_coeff, buffer);
}

void qy7102_eltwise_forward_local(const layer_param* param, int* a1, int a2, int* a3, int a4,
                                  void* buffer) {
  const eltwise_layer_param& p = param->layer_param_u.eltwise_param;
  // The kernel reads all eight coefficients whatever the input count.
  float coeffs[8];
  for (int i = 0; i < 8; ++i) coeffs[i] = p.bottom_coeff[i];
  qy7102_local_func(__func__)->dl_nodechip_eltwise_forward_local(
      a1, a2, a3[0], a3[1], a3[2], a3[3], p.op_code, coeffs, a4, flag(param->if_relu), buffer);
}

void qy7102_prelu_forward_local(const layer_param* param, int a1, int a2, int a3, int a4, int* a5,
                                void* buffer) {
  const prelu_layer_param& p = param->layer_param_u.prelu_param;
  qy7102_local_func(__func__)->dl_nodechip_prelu_forward_local(
      a1, a2, a3, a4, flag(p.channel_shared), p.shared_slope, a5, buffer);
}

void qy7102_reorg_forward_local(const layer_param*, int a1, int a2, int a3, int* a4, int* a5,
                                int a6, void* buffer, void* buffer2) {
  qy7102_local_func(__func__)->dl_nodechip_reorg_forward_local(a1, a2, a3, a4, a5, a6, buffer,
                                                               buffer2);
}

void qy7102_normalize_forward_local(const layer_param* param, uint32_t a1, int a2, int a3, int a4,
                                    int* a5, void* buffer) {
  const normalize_layer_param& p = param->layer_param_u.normalize_param;
  qy7102_local_func(__func__)->dl_nodechip_normalize_forward_local(
      a1, a2, a3, a4, a5, p.across_spatial != 0, p.channel_shared != 0, p.eps, p.scale_val,
      flag(param->if_relu), 0.0f, buffer);
}

void qy7102_active_forward_local(const layer_param* param, int a1, int a2, int* a3, void* buffer) {
  qy7102_local_func(__func__)->dl_nodechip_active_forward_local(
      static_cast<uint32_t>(a1), static_cast<uint32_t>(a2), a3[0], a3[1], a3[2], a3[3],
      param->layer_param_u.active_param.active_type, param->if_relu, param->relu_upper_limit,
      as_node(buffer));
}

void qy7102_relu_forward_local(const layer_param* param, int a1, int a2, int* a3, void* buffer) {
  qy7102_local_func(__func__)->dl_nodechip_relu_forward_local(a1, a2, a3, param->relu_upper_limit,
                                                              buffer);
}

void qy7102_concat_forward_local(int a0, uint32_t* a1, int a2, int** a3, int a4, int* a5, int* a6,
                                 void* buffer, void* buffer2) {
  qy7102_local_func(__func__)->dl_nodechip_concat_local(a1, static_cast<uint32_t>(a2), a3, a4, a5,
                                                        a6, a0, buffer, buffer2);
}

void qy7102_crop_forward_local(int in_offset, int out_offset, int* in_shape, int* out_shape,
                               int off_n, int off_c, int off_h, int off_w, void* cmd_buf) {
  qy7102_local_func(__func__)->dl_nodechip_crop_forward_local(
      in_offset, out_offset, in_shape, out_shape, off_n, off_c, off_h, off_w, cmd_buf);
}

void qy7102_stride_calculate_forward_local(DATA_TYPE_T a_dtype, const layer_param* param,
                                           uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                           int* a_shape, int* out_shape, uint32_t* a_stride,
                                           void* cmd_buf) {
  // Emitting nothing would leave the layer's result missing.
  if (a_dtype != DTYPE_FP32) {
    QY_FATAL_NO_TRACE("%s: operand data type %d; the QY7102 computes in 32-bit float only",
                      __func__, static_cast<int>(a_dtype));
  }
  const stridecalc_layer_param& p = param->layer_param_u.stridecalc_param;
  qy7102_local_func(__func__)->dl_nodechip_stride_calculate_forward_local(
      static_cast<int>(a_addr), static_cast<int>(b_addr), static_cast<int>(out_addr), a_shape,
      out_shape, 0, 0, 0, 0, p.op_code, param->result_add, static_cast<uint32_t>(p.a_is_const),
      static_cast<uint32_t>(p.b_is_const), p.const_val, p.const_val, a_stride, cmd_buf);
}

void qy7102_stride_slice_forward_local(const layer_param*, int a1, int a2, int* a3, int input_dim,
                                       int* a5, int* a6, int* a7, void* buffer) {
  // clang-format off
  QY_ASSERT(input_dim == 4, "input_dim:%d should be 4", input_dim);
  // clang-format on
  qy7102_local_func(__func__)->dl_nodechip_stride_slice_local(
      static_cast<uint32_t>(a1), static_cast<uint32_t>(a2), a3, 0, 0, a5, a6, a7, as_node(buffer));
}

void qy7102_fc_forward_local() {
  QYLOG(0) << "Not implement QY7102 local fc";
  exit(-1);
}

void qy7102_permute_forward_local(DATA_TYPE_T, const layer_param*, int, int, int*, int*, void*) {
  QYLOG(0) << "Not implement QY7102 local permute";
  exit(-1);
}

void qy7102_mulshift_forward_local(const char* layer_name) {
  // Going on would leave the layer's result missing.
  QY_FATAL_NO_TRACE("qy7102_mulshift_forward_local: layer \"%s\": QY7102 does not support INT8",
                    layer_name != nullptr ? layer_name : "");
}

}  // namespace qycompiler
