// Local entry of the n-input element-wise layer: per-input read offsets and
// strides from the slice bookkeeping, coefficient conversion and the choice
// of float or 8-bit kernel.
#include "backend_kernels.h"
#include "eltwise_limits.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "local_reduce_util.h"

namespace {

inline int min_i(int a, int b) { return a < b ? a : b; }
inline int max_i(int a, int b) { return a > b ? a : b; }
inline int align_up(int v, int a) { return (v + a - 1) / a * a; }

// Height and width of a descriptor as the slices see it: every trailing
// dimension folds into w.
void descriptor_hw(const local_tensor_spec& s, int* H, int* W) {
  const int dims = min_i(s.dims, static_cast<int>(sizeof(s.shape) / sizeof(s.shape[0])));
  *H = dims >= 3 ? s.shape[2] : 1;
  int w = 1;
  for (int i = 3; i < dims; ++i) w *= s.shape[i];
  *W = w;
}

}  // namespace

extern "C" void api_eltwise_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                  const local_tensor_spec* outputs, void* param_ptr) {
  const eltwise_local_param_t* param = static_cast<const eltwise_local_param_t*>(param_ptr);
  const eltwise_local_spec_t& spec = param->spec;
  const int input_num = spec.input_num;
  // The per-input arrays hold eight entries: a larger count would read past them.
  QY_API_CHECK_ALWAYS_AS(__func__, "input_num >= 1 && input_num <= ELTWISE_MAX_INPUT_NUM",
                         eltwise_limits::local_input_count_fits(input_num, ELTWISE_MAX_INPUT_NUM));

  int H = 1, W = 1;
  descriptor_hw(inputs[0], &H, &W);
  uint32_t input_addrs[ELTWISE_MAX_INPUT_NUM];
  int strides[2 * ELTWISE_MAX_INPUT_NUM];
  data_type_t types[ELTWISE_MAX_INPUT_NUM];
  int real_h_slice = 0, real_w_slice = 0;
  bool strided = false;
  for (int i = 0; i < input_num; ++i) {
    const int h_idx = param->h_idx[i], h_slice = param->h_slice[i];
    const int w_idx = param->w_idx[i];
    const int w_slice = param->w_slice[i] == 0 ? 1 : param->w_slice[i];
    const int X = min_i(h_idx + h_slice, H) - max_i(h_idx, 0);
    const int Y = min_i(w_idx + w_slice, W) - max_i(w_idx, 0);
    const int real_h = h_slice - param->unused_ht[i] - param->unused_hb[i];
    const int real_w = w_slice - param->unused_wl[i] - param->unused_wr[i];
    if (i == 0) {
      real_h_slice = real_h;
      real_w_slice = real_w;
    }
    const dim4 ishape{0, 0, real_h, real_w};
    QY_ASSERT_AS(__func__, "ishape.h == real_h_slice && ishape.w == real_w_slice",
                 ishape.h == real_h_slice && ishape.w == real_w_slice);
    types[i] = tpu_type_convert(inputs[i].dtype);
    const int skip = Y * (param->unused_ht[i] + min_i(h_idx, 0)) + param->unused_wl[i] +
                     min_i(w_idx, 0);
    input_addrs[i] = static_cast<uint32_t>(inputs[i].addr) +
                     static_cast<uint32_t>(tpu_data_type_size(types[i]) * skip);
    strides[i] = align_up(X * Y, tpu_eu_num(types[i]));
    strides[input_num + i] = Y;
    if (h_slice != real_h || w_slice != real_w) strided = true;
  }
  const int n = sec_info->n_slice, c = local_slice_channels(&inputs[0]);
  const uint32_t Y_addr = static_cast<uint32_t>(outputs[0].addr);
  const uint32_t buffer = static_cast<uint32_t>(spec.buffer_addr);
  const bool if_relu = spec.if_relu != 0;

  const data_type_t dtype = types[0];
  if (dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16) {
    uint32_t coeffs[ELTWISE_MAX_INPUT_NUM];
    for (int i = 0; i < input_num; ++i)
      coeffs[i] = local_reduce::fp_scalar(spec.coeff[i], dtype).u32;
    nodechip_eltwise_local(input_addrs, Y_addr, buffer, input_num, n, c, real_h_slice,
                           real_w_slice, spec.op_code, coeffs, strides, strided, if_relu, dtype);
    return;
  }
  if (dtype == DT_INT8 || dtype == DT_UINT8) {
    int is_signed[ELTWISE_MAX_INPUT_NUM];
    int multipliers[ELTWISE_MAX_INPUT_NUM];
    for (int i = 0; i < input_num; ++i) {
      if (!eltwise_limits::local_types_fit(false, true,
                                           types[i] == DT_INT8 || types[i] == DT_UINT8)) {
        QY_ASSERT_AS_INFO(__func__, "false", false, "such case need to do !\n");
        return;
      }
      is_signed[i] = types[i] == DT_INT8 ? 1 : 0;
      multipliers[i] = static_cast<int>(spec.coeff_word[i]);
    }
    nodechip_eltwise_fix8b_local(input_addrs, Y_addr, buffer, n, c, real_h_slice, real_w_slice,
                                 strides, strided, spec.op_code, multipliers, spec.in_rshift_num,
                                 is_signed, input_num, if_relu,
                                 tpu_round_mode_convert(spec.round_mode));
    return;
  }
  QY_ASSERT_AS_INFO(__func__, "false", false, "need to do!\n");
}
