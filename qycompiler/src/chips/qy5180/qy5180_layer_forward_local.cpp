// QY5180 local forms: one layer slice in local memory inside a layer group,
// turned into one call of the chip's 8-bit local kernels.
#include <cstdint>
#include <string>

#include "chips/qy5180/qy5180_global_layer_ctrl.h"
#include "chips/qy5180/qyfunc_5180.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "conv_predicates.h"
#include "graph/qycompiler_layer_params.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Fetches the shared QYFunc instance and narrows it to this chip's binding. Nothing is cached, so
// each generator looks it up again and sees the instance current at that moment. The generator
// argument, usually __func__, only names the caller in the message.
QYFunc5180* qy5180_func(const char* generator) {
  auto* f = dynamic_cast<QYFunc5180*>(QYFunc::instance());
  // A pointer dynamic_cast gives null both for another chip's binding and for a missing instance,
  // so this one test covers the two cases. The return below relies on the fatal macro not coming
  // back.
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY5180's", generator);
  }
  return f;
}

// An unchecked cast: the caller must really have passed a cmd_id_node. It is needed for the
// kernels that take the typed pointer; the others receive the void pointer as it is.
cmd_id_node* as_node(void* node) { return static_cast<cmd_id_node*>(node); }
// Reduces a layer setting to exactly 0 or 1, for kernel positions where another non-zero number
// could mean something else.
int flag(int v) { return v != 0 ? 1 : 0; }

// Guards the 8-bit kernels. The data type itself is not forwarded to them: signedness travels
// separately in the sign arguments, so the caller has to keep the two consistent.
void check_data_type(DATA_TYPE_T data_type) {
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
}

// Accepts a null layer and answers with a generic word, so an error message can still be built
// when no layer is at hand.
std::string kind_of(const layer_param* p) {
  return p == nullptr ? std::string("layer")
                      : get_layer_type_display_name(static_cast<int>(p->layer_type), QY5180);
}

// An integer kernel position cannot carry a fractional slope: truncating it
// would compute another activation.
int integral_slope(float slope, const layer_param* p, const char* generator) {
  // The integer is converted back and compared with the original. A slope of 2.0 gives 2, matches
  // and is returned. For 0.25 no integer can match, so the compile stops; a NaN compares unequal
  // to everything and stops as well.
  const int s = qy7104_kernel_int(slope);
  if (static_cast<float>(s) != slope) {
    QY_FATAL_NO_TRACE("%s: %s layer has slope %g, the 8-bit kernel takes an integer slope",
                      generator, kind_of(p).c_str(), static_cast<double>(slope));
  }
  return s;
}

}  // namespace

// Picks one of three kernels: Winograd, direct convolution, or the pooling kernel for depthwise
// layers. The unnamed int is the buffer offset of the declaration; it is ignored, and the first
// two kernels get a constant 0 after the output offset.
void qy5180_conv_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                               int input_offset, int weight_offset, int bias_offset,
                               int output_offset, int, int* input_shape, int* output_shape,
                               int pad_top, int pad_bottom, int pad_left, int pad_right,
                               int bias_mode, int unused_ht_for_input_tensor,
                               int unused_hb_for_input_tensor, int input_sign, int weight_sign,
                               int bias_sign, int output_sign, void* node) {
  // Converted once for all routes. Winograd and direct convolution pass the limit on, while the
  // depthwise route can only accept a value of zero or less.
  const int relu_upper_limit = qy7104_kernel_int(p_layer_param->relu_upper_limit);
  check_data_type(dtype);
  const conv_layer_param& cp = p_layer_param->layer_param_u.conv_param;
  const int g = cp.groups;
  // Judged from the slice's own channel counts, input_shape[1] and output_shape[1], together with
  // the layer's group count. The result decides both the kernel and which settings are allowed
  // below.
  const bool depthwise = is_depthwise(g, input_shape[1], output_shape[1]);
  // With the mul-shift off, multiplier, shift and sign are all forced to 0, so leftover layer
  // values do not enter the command. For instance if_mulshift 0 with mul_val 77 still sends 0, 0,
  // 0, 0.
  const int ms_on = p_layer_param->if_mulshift != 0 ? 1 : 0;
  const int ms_mul = ms_on ? p_layer_param->mul_val : 0;
  const int ms_shift = ms_on ? p_layer_param->rshift_num : 0;
  // For the two non-depthwise kernels the output sign matters only as the sign of the mul-shift
  // result. The depthwise route passes output_sign directly instead.
  const int ms_sign = ms_on ? output_sign : 0;
  QYFunc5180* f = qy5180_func(__func__);
  // Depthwise is tested first, so use_winograd has no effect on a depthwise layer. The Winograd
  // command carries no kernel size, stride or dilation, only the use_winograd value itself; the
  // flag must therefore be set only on layers whose geometry suits that kernel.
  if (!depthwise && cp.use_winograd != 0) {
    f->dl_nodechip_winograd_forward_local_fix8b(
        input_offset, weight_offset, bias_offset, output_offset, 0, input_shape, output_shape, g,
        pad_top, pad_bottom, pad_left, pad_right, bias_mode, 0, p_layer_param->if_relu,
        relu_upper_limit, cp.use_winograd, unused_ht_for_input_tensor, unused_hb_for_input_tensor,
        cp.rshift_num, input_sign, weight_sign, bias_sign, 3, ms_on, ms_mul, ms_shift, ms_sign,
        node);
    // Each route has to leave here. Falling through would issue a second command for the same
    // slice and output.
    return;
  }
  // The general case, and the only route that hands the layer's dilation to the kernel.
  if (!depthwise) {
    f->dl_nodechip_conv_forward_local_fix8b(
        input_offset, weight_offset, bias_offset, output_offset, 0, input_shape, output_shape, g,
        cp.kh, cp.kw, cp.dh, cp.dw, pad_top, pad_bottom, pad_left, pad_right, cp.stride_h,
        cp.stride_w, bias_mode, 0, p_layer_param->if_relu, relu_upper_limit,
        unused_ht_for_input_tensor, unused_hb_for_input_tensor, 0, 0, cp.rshift_num, input_sign,
        weight_sign, bias_sign, true, ms_on, ms_mul, ms_shift, ms_sign, node);
    return;
  }
  // The pooling kernel has no dilation argument. A kernel of 3 rows with dilation 2 spans 5 input
  // rows, but the command could only describe 3 adjacent ones, so such a layer must stop here.
  QY_ASSERT(p_layer_param->layer_param_u.conv_param.dh == 1 &&
                p_layer_param->layer_param_u.conv_param.dw == 1,
            "conv_param.dh:%d and dw:%d should be 1", cp.dh, cp.dw);
  // The two counts have no position in the pooling call, so non-zero values would be lost without
  // notice. The other two routes do pass them on.
  QY_ASSERT(unused_ht_for_input_tensor == 0 && unused_hb_for_input_tensor == 0,
            "unused_ht_for_input_tensor:%d and unused_hb_for_input_tensor:%d should be 0",
            unused_ht_for_input_tensor, unused_hb_for_input_tensor);
  // The call below has if_relu but no place for an upper limit. A limit of 0 or -1 passes, while a
  // limit of 6 stops the compile rather than yield an unclamped ReLU.
  QY_ASSERT(relu_upper_limit <= 0.0, "now not support relu_upper_limit");
  // The pooling kernel's weighted form (kind 2) is the depthwise convolution.
  f->dl_nodechip_pooling_fix8b_forward_local(
      input_offset, weight_offset, bias_offset, output_offset, input_shape, output_shape, cp.kh,
      cp.kw, pad_top, pad_bottom, pad_left, pad_right, cp.stride_h, cp.stride_w, 0, 0, 2, 0,
      cp.rshift_num, bias_mode, 1, input_sign, weight_sign, bias_sign, output_sign,
      p_layer_param->if_relu, node);
}

// Uses the weighted pooling kernel for depthwise layers and the deconvolution kernel for the rest.
// Unlike the forward convolution it has no mul-shift and no ReLU limit to pass on.
void qy5180_deconv_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                 int input_offset, int weight_offset, int bias_offset,
                                 int output_offset, int* input_shape, int* output_shape,
                                 int pad_top, int pad_bottom, int pad_left, int pad_right,
                                 int insert_h, int insert_w, int bias_mode, int input_sign,
                                 int weight_sign, int bias_sign, void* node) {
  check_data_type(dtype);
  const deconv_layer_param& dp = p_layer_param->layer_param_u.deconv_param;
  const int g = dp.groups;
  QYFunc5180* f = qy5180_func(__func__);
  // Depthwise means the group count equals both channel counts of the slice and is at least 2.
  // Groups 32 with 32 channels in and out takes this route; groups 32 with 64 output channels does
  // not, nor does a single-channel layer with groups 1.
  if (g == input_shape[1] && g == output_shape[1] && g >= 2) {
    // As in the convolution, the pooling kernel cannot express a dilated window, so only dilation
    // 1 is accepted on this route.
    QY_ASSERT(p_layer_param->layer_param_u.deconv_param.dh == 1 &&
                  p_layer_param->layer_param_u.deconv_param.dw == 1,
              "deconv_param.dh:%d and dw:%d", dp.dh, dp.dw);
    QYLOG(3) << "Use depthwise to implement deconv";
    // The window moves with stride 1, 1, and the enlargement comes from insert_h and insert_w,
    // which fill the two positions where the forward convolution passes 0. Kind 2 again selects
    // the weighted form.
    f->dl_nodechip_pooling_fix8b_forward_local(
        input_offset, weight_offset, bias_offset, output_offset, input_shape, output_shape, dp.kh,
        dp.kw, pad_top, pad_bottom, pad_left, pad_right, 1, 1, insert_h, insert_w, 2, 0,
        dp.rshift_num, bias_mode, 1, input_sign, weight_sign, bias_sign, 0, p_layer_param->if_relu,
        node);
    return;
  }
  check_data_type(dtype);
  f->dl_nodechip_deconv_fix8b_forward_local(
      input_offset, weight_offset, bias_offset, output_offset, input_shape, output_shape, g, dp.kh,
      dp.kw, dp.dh, dp.dw, pad_top, pad_bottom, pad_left, pad_right, insert_h, insert_w, bias_mode,
      p_layer_param->if_relu, dp.rshift_num, input_sign, weight_sign, bias_sign, node);
}

// Shares its kernel with the depthwise convolution. The weight and bias positions are all 0, and
// input_sign is given twice so that the output keeps the signedness of the input.
void qy5180_pooling_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                  int output_offset, int* input_shape, int* output_shape,
                                  int pad_top, int pad_bottom, int pad_left, int pad_right,
                                  int input_sign, void* node) {
  check_data_type(dtype);
  const pool_layer_param& pp = param->layer_param_u.pool_param;
  // The flag() call on is_avg_pool is essential: the kind position takes 0 or 1 here, but 2 is the
  // weighted convolution. A raw setting of 2 would turn a plain pooling into a convolution with
  // weights at offset 0.
  qy5180_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
      input_offset, 0, 0, output_offset, input_shape, output_shape, pp.kh, pp.kw, pad_top,
      pad_bottom, pad_left, pad_right, pp.stride_h, pp.stride_w, 0, 0, flag(pp.is_avg_pool),
      flag(pp.avg_pooling_mode), 0, 0, 0, input_sign, 0, 0, input_sign, param->if_relu, node);
}

// Only one size value is sent, and both shapes go along with it. As in pooling, the second
// input_sign stands in the output position.
void qy5180_upsample_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                   int output_offset, int* input_shape, int* output_shape,
                                   int input_sign, void* node) {
  check_data_type(dtype);
  qy5180_func(__func__)->dl_nodechip_upsample_fix8b_forward_local(
      static_cast<uint32_t>(input_offset), output_offset, input_shape, output_shape,
      param->layer_param_u.upsample_param.size, 0, input_sign, 0, 0, input_sign, node,
      param->if_relu);
}

// Mixes caller values with the layer's own: alpha, size, beta, k, the shift and the two scales are
// read from lrn_param and handed over without any conversion here. Note that d comes after f and g
// in the kernel call.
void qy5180_lrn_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                              int* shape, int d, int e, void* f, void* g) {
  check_data_type(dtype);
  const lrn_layer_param& lp = param->layer_param_u.lrn_param;
  qy5180_func(__func__)->dl_nodechip_lrn_fix8b_forward_local(a, b, c, shape, lp.alpha, lp.size,
                                                             lp.beta, lp.k, e, lp.shift_fix8b, f, g,
                                                             d, lp.scale_in, lp.scale_out);
}

// Also does the work for the scale layer, so a change to the argument order here changes both.
// shape is unpacked and must have four entries.
void qy5180_batchnorm_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b,
                                    int c, int d, int e, int f, int* shape, int g, int h, int i,
                                    void* node) {
  // The limit is passed along with if_relu, so a bounded ReLU can be folded into this command,
  // unlike in the depthwise convolution.
  const int limit = qy7104_kernel_int(param->relu_upper_limit);
  check_data_type(dtype);
  qy5180_func(__func__)->dl_nodechip_bnscale_fix8b_forward_local(
      a, e, b, c, f, d, shape[0], shape[1], shape[2], shape[3], g, h, i, 3, 3, 3, param->if_relu,
      limit, node);
}

// The scale shares the batch-norm kernel and argument order; its two extra
// arguments reach no kernel.
void qy5180_scale_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b, int c,
                                int d, int e, int f, int* shape, int*, int, int g, int h, int i,
                                void* node) {
  // The data type check and the binding lookup happen in the called function. An error about the
  // binding therefore names the batch-norm generator even when a scale layer caused it.
  qy5180_batchnorm_forward_local(dtype, param, a, b, c, d, e, f, shape, g, h, i, node);
}

void qy5180_eltwise_forward_local(DATA_TYPE_T dtype, const layer_param* param, int* a, int b, int c,
                                  int* shape, int d, int* e, int* f, int g, void* node) {
  check_data_type(dtype);
  // The reference points into the layer itself, and so do the coefficient and shift pointers taken
  // from it below; the layer must stay alive and unchanged as long as the record is read. A
  // coefficient of 1.0 seen through the int pointer is 1065353216, not 1, so the reader has to
  // turn the bits back into a float.
  const eltwise_layer_param& ep = param->layer_param_u.eltwise_param;
  // Both arrays go by address into the record, the coefficients as bits.
  qy5180_func(__func__)->dl_nodechip_eltwise_fix8b_forward_local(
      a, b, c, shape[0], shape[1], shape[2], shape[3], f, g, ep.op_code,
      reinterpret_cast<int*>(const_cast<float*>(ep.bottom_coeff)),
      const_cast<int*>(ep.in_rshift_num), e, d, param->if_relu, node);
}

void qy5180_fc_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                             int weight_offset, int bias_offset, int output_offset,
                             int slope_offset, int buffer_offset, int* shape4, int weight_columns,
                             int have_bias, int active_kind, int channel_shared, float slope,
                             int input_sign, void* cmd_buf) {
  check_data_type(dtype);
  const fc_layer_param& fp = param->layer_param_u.fc_param;
  // Only a shared slope with active_kind 2 has to be a whole number. In the other cases the value
  // is converted without a check, so a layer with another active_kind and a slope of 0.25 does not
  // stop the compile.
  const int int_slope = active_kind == 2 && channel_shared != 0
                            ? integral_slope(slope, param, __func__)
                            : qy7104_kernel_int(slope);
  qy5180_func(__func__)->dl_nodechip_fc_fix8b_forward_local(
      input_offset, weight_offset, bias_offset, output_offset, slope_offset, buffer_offset, shape4,
      weight_columns, have_bias, active_kind, channel_shared, int_slope, fp.rshift_num, 0,
      input_sign, 0, fp.transpose, as_node(cmd_buf));
}

void qy5180_prelu_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                int output_offset, int slope_offset, int* input_shape, void* node) {
  check_data_type(dtype);
  const prelu_layer_param& pp = param->layer_param_u.prelu_param;
  // With a shared slope the number itself goes into the command and must be whole. Otherwise
  // slope_offset points to the slope data, and an odd shared_slope value must not end the compile.
  const int slope = pp.channel_shared != 0 ? integral_slope(pp.shared_slope, param, __func__)
                                           : qy7104_kernel_int(pp.shared_slope);
  // The kernel wants unsigned extents. Viewing an int array as uint32_t keeps the bits, so
  // non-negative extents read the same.
  qy5180_func(__func__)->dl_nodechip_prelu_forward_local_fix8b(
      input_offset, output_offset, slope_offset, flag(pp.channel_shared), slope,
      reinterpret_cast<uint32_t*>(input_shape), 1, 1, 1, pp.rshift_bit, node);
}

// A plain hand-over in unchanged order; the layer is left unnamed because nothing is read from it.
void qy5180_reorg_forward_local(DATA_TYPE_T dtype, const layer_param*, int a, int b, int c, int* d,
                                int* e, int f, void* g, void* h) {
  check_data_type(dtype);
  qy5180_func(__func__)->dl_nodechip_reorg_forward_fix8b_local(a, b, c, d, e, f, g, h);
}

void qy5180_permute_forward_local(DATA_TYPE_T dtype, const layer_param*, int a, int b, int* c,
                                  int* d, void* node) {
  check_data_type(dtype);
  // Only the first offset is cast to unsigned, to fit the kernel's signature, so it must not be
  // negative: -1 would become 4294967295.
  qy5180_func(__func__)->dl_nodechip_permute_fix8b_forward_local(static_cast<uint32_t>(a), b, c, d,
                                                                 node);
}

// The layer supplies the spatial and channel modes, eps and the scale value, which go between
// shape and if_relu. The caller's e and f follow after them.
void qy5180_normalize_forward_local(DATA_TYPE_T dtype, const layer_param* param, int a, int b,
                                    int c, int d, int* shape, int e, int f, void* node) {
  check_data_type(dtype);
  const normalize_layer_param& np = param->layer_param_u.normalize_param;
  qy5180_func(__func__)->dl_nodechip_normalize_fix8b_forward_local(
      a, b, c, d, shape, np.across_spatial, np.channel_shared, np.eps, np.scale_val, param->if_relu,
      e, f, as_node(node));
}

// Stops in every case. The type check comes first, so a wrong data type is reported as such before
// the missing kernel is.
void qy5180_active_forward_local(DATA_TYPE_T dtype, const layer_param*, int, int, int, int*,
                                 void*) {
  check_data_type(dtype);
  QY_FATAL_NO_TRACE("cannot support local active fix8b layer");
}

void qy5180_relu_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                               int output_offset, int* shape, int a, int b, void* node) {
  check_data_type(dtype);
  // These zeros are the complete setting for QYNET_RELU: negative inputs are multiplied by 0 and
  // nothing is shifted. prelu_param is not read for that type.
  int slope = 0, shift = 0;
  // Every other type is treated as a shared-slope PReLU without looking at channel_shared, so the
  // caller must send only layers whose prelu_param is filled in and whose slope is a whole number.
  if (param->layer_type != QYNET_RELU) {
    slope = integral_slope(param->layer_param_u.prelu_param.shared_slope, param, __func__);
    shift = param->layer_param_u.prelu_param.rshift_bit;
  }
  // A shared-slope PReLU without a slope tensor.
  qy5180_func(__func__)->dl_nodechip_prelu_forward_local_fix8b(
      input_offset, output_offset, 0, 1, slope, reinterpret_cast<uint32_t*>(shape), a, 1, b, shift,
      node);
}

// Multiplier and shift are taken from the layer as they stand. if_mulshift is not consulted,
// unlike in the convolution, because here the mul-shift is the whole operation. shape must have
// four entries.
void qy5180_mulshift_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                                   int buffer_offset, int output_offset, int* shape, int input_sign,
                                   int output_sign, void* node) {
  check_data_type(dtype);
  qy5180_func(__func__)->dl_nodechip_mulshift_fix8b_forward_local(
      input_offset, buffer_offset, output_offset, shape[0], shape[1], shape[2], shape[3],
      param->mul_val, param->rshift_num, input_sign, 0, output_sign, as_node(node));
}

// Needs no layer. The kernel takes e directly after a, ahead of the arrays, and b is viewed as
// unsigned, so its entries must not be negative.
void qy5180_concat_forward_local(DATA_TYPE_T dtype, int a, int* b, int c, int** d, int e, int* f,
                                 void* node) {
  check_data_type(dtype);
  qy5180_func(__func__)->nodechip_concat_fix8b_local(a, e, reinterpret_cast<uint32_t*>(b),
                                                     static_cast<uint32_t>(c), d, f, node);
}

// These kinds have no local kernel on the chip: the slice would stay
// unwritten, so the compile stops.
void qy5180_pooling_tf_forward_local(DATA_TYPE_T dtype, const layer_param* param, unsigned,
                                     unsigned, int, int*, int*, int, int, int, int, int, int, int,
                                     int, int, void*) {
  // No type check precedes this, so the message can show whatever data type was passed, and
  // kind_of copes with a null layer.
  QY_FATAL_NO_TRACE("%s: %s layer (%s data) has no local form on QY5180", __func__,
                    kind_of(param).c_str(), get_data_type_string(dtype).c_str());
}

// This form receives no layer to ask for its name, so the message spells the type out.
void qy5180_crop_forward_local(DATA_TYPE_T dtype, int, int, int*, int*, int, int, int, int, void*) {
  QY_FATAL_NO_TRACE("%s: QYNET_CROP layer (%s data) has no local form on QY5180", __func__,
                    get_data_type_string(dtype).c_str());
}

void qy5180_stride_calculate_forward_local(DATA_TYPE_T dtype, const layer_param* param, int, int,
                                           int, int*, int*, unsigned*, void*) {
  QYLOG(1) << "Stride calculate local layer for QY5180 is not implemented!";
  QY_FATAL_NO_TRACE("%s: %s layer (%s data) has no local form on QY5180", __func__,
                    kind_of(param).c_str(), get_data_type_string(dtype).c_str());
}

// Turns the layer's strided slice into explicit begin and end values for each axis, adjusts the
// height axis for a slice, and then emits one command.
void qy5180_stride_slice_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                                       int input_offset, int output_offset, int* input_shape,
                                       int dims, int height_slice, void* node) {
  const stride_slice_layer_param& sp = param->layer_param_u.stride_slice_param;
  // Has to come before the bounds are computed: the arrays below hold 8 entries and one is filled
  // per axis, so a larger dims would write past their end.
  if (dims < 1 || dims > 8) {
    QY_FATAL_NO_TRACE("%s: strided slice of %d dims, at most 8 are taken", __func__, dims);
  }
  // Axes beyond dims keep the value 0, so a slice of 4 dims leaves entries 4 to 7 defined.
  int begin[8] = {0}, end[8] = {0};
  // Also rejects zero and negative strides. Because it runs before the data type check, a bad
  // stride is the first thing reported.
  qy5180_slice_bounds(sp, input_shape, dims, begin, end, "local", "local strided slice");
  // The height slice starts at its first row.
  if (height_slice > 0) begin[2] = 0;
  check_data_type(dtype);
  // The stride array is passed by address straight from the layer. The const_cast only satisfies
  // the kernel's signature; writing through it would alter the layer.
  qy5180_func(__func__)->dl_nodechip_stride_slice_forward_local_fix8b(
      input_offset, output_offset, input_shape, dims, 0, 0, begin, end, const_cast<int*>(sp.stride),
      as_node(node));
}

}  // namespace qycompiler
