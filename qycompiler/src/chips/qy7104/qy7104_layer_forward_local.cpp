// QY7104 local forms: one layer slice in local memory inside a layer
// group, turned into the local kernels of the QY7104 backend.
#include <cstdint>
#include <cstdlib>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "conv_predicates.h"
#include "graph/qycompiler_layer_params.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Each public function turns one layer slice into a call of the matching local kernel on the
// QY7104 backend. It reads its own member of the layer record's union, picks the kernel by data
// type and passes on the addresses, shapes, pads and command nodes, so the record must really
// describe that layer kind. Nothing is kept between calls; the backend instance is fetched anew
// for each kernel. Several functions change the caller's shape arrays in place, so those arrays no
// longer hold the slice's own extents afterwards. Many data types without a kernel end in an
// assertion, a fatal message or process exit.
QYFunc7104* qy7104_func(const char* generator) {
  auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  // The cast gives null both when no backend is bound and when the bound one belongs to another
  // chip. Callers dereference the result at once, so null has to be stopped here; they pass
  // __func__, which puts the failing generator's name in the message.
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7104's", generator);
  }
  return f;
}

// The cast is unchecked: the pointer must really be a cmd_id_node, handed down as void* by callers
// that do not know the type. Null stays null.
cmd_id_node* as_node(void* node) { return static_cast<cmd_id_node*>(node); }

// A 3-D group's depth joins n for 4-byte elements, c for narrower ones; the
// caller's shape takes the product.
void fold_depth_by_width(DATA_TYPE_T dtype, int* shape, int depth) {
  // With depth 3, a 4-byte shape {2, 16, 8, 8} becomes {6, 16, 8, 8} and an 8-bit one becomes {2,
  // 48, 8, 8}. Depth 1 changes nothing. The product is stored, so folding the same array a second
  // time would multiply it again.
  shape[TPUInfo::get_data_byte_size(dtype) == 4 ? 0 : 1] *= depth;
}

}  // namespace

// The output type picks the family: FP32 goes to the Winograd or the plain kernel, 8-bit to
// Winograd (with or without double-buffered weights), plain or depthwise, and 16-bit to a plain
// kernel only. For 8-bit data the depthwise test comes first, so a depthwise layer takes the
// pooling kernel even when use_winograd is set. The weight's global address, its reload address
// and dma_node matter only to the double-buffered Winograd form, and result_add only to the FP32
// kernels.
void qy7104_conv_forward_local(
    DATA_TYPE_T dtype, const layer_param* p_layer_param, int input_local_addr,
    int weight_local_addr, uint64_t weight_global_addr, int bias_local_addr, int output_local_addr,
    int imm_buffer_local_addr, int weight_double_buffer, int weight_reload_local_addr,
    int* input_shape, int* output_shape, int pad_top, int pad_bottom, int pad_left, int pad_right,
    int bias_mode, int unused_ht_for_input_tensor, int unused_hb_for_input_tensor,
    int unused_wl_for_input_tensor, int unused_wr_for_input_tensor, int input_sign, int weight_sign,
    int bias_sign, int output_sign, void* compute_node, void* dma_node) {
  const conv_layer_param& cp = p_layer_param->layer_param_u.conv_param;
  const int result_add = p_layer_param->result_add != 0 ? 1 : 0;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  // The limit is brought to a whole number once for all branches, so 6.0 gives 6. The FP32 branch
  // converts this int back to float instead of reading the record again.
  const int int_limit = qy7104_kernel_int(p_layer_param->relu_upper_limit);
  const int ht = unused_ht_for_input_tensor, hb = unused_hb_for_input_tensor;
  const int wl = unused_wl_for_input_tensor, wr = unused_wr_for_input_tensor;
  cmd_id_node* node = as_node(compute_node);
  if (dtype == DTYPE_FP32) {
    const float relu_limit = static_cast<float>(int_limit);
    // The Winograd kernel gets no kernel size, dilation or stride. It does get use_winograd
    // itself, not a 0 or 1 made from it, so different non-zero values stay distinct.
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
          pad_top, pad_bottom, pad_left, pad_right, cp.stride_h, cp.stride_w, bias_mode, result_add,
          if_relu, relu_limit, ht, hb, wl, wr, node);
    }
    return;
  }
  if (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) {
    // The extra multiply and shift after the convolution is described by four values. With
    // if_mulshift off they are all forced to 0, so whatever mul_val and rshift_num hold in the
    // record does not reach the kernel.
    const int ms_on = p_layer_param->if_mulshift != 0 ? 1 : 0;
    const int ms_mul = ms_on ? p_layer_param->mul_val : 0;
    const int ms_shift = ms_on ? p_layer_param->rshift_num : 0;
    const int ms_sign = ms_on ? output_sign : 0;
    // This has to be decided before the three-input-channel branch below multiplies input_shape[1]
    // by the kernel height; after that the channel count would no longer be the layer's own.
    const bool depthwise = is_depthwise(cp.groups, input_shape[1], output_shape[1]);
    if (!depthwise && cp.use_winograd != 0) {
      // In the double-buffered form the kernel also receives where the weights lie in global
      // memory and a second local address to reload them to, and it needs the DMA node for that
      // movement. The other form expects its weights at weight_local_addr alone.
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
      // An example: with kh 3, an input of {1, 3, 224, w} and 112 output rows, the shape becomes
      // {1, 9, 112, w}. The vertical stride and pads were used up when the rows were gathered, so
      // they are neutralised to 1 and 0; applying them again would change the height a second
      // time. The horizontal kernel size, stride and pads still apply. The change is made in the
      // caller's array, so the function must not be run twice on the same input_shape.
      if (cp.use_3ic_optimize != 0) {
        // The kernel rows were gathered into channels when the slice was
        // loaded: one row of kh x c channels per output row.
        input_shape[1] *= cp.kh;
        input_shape[2] = output_shape[2];
        kh = 1;
        stride_h = 1;
        top = bottom = 0;
      }
      // The local copies kh, stride_h, top and bottom are passed in place of the record's and the
      // caller's values, because the branch above may have replaced them.
      qy7104_func(__func__)->dl_nodechip_conv_forward_local_fix8b(
          input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
          imm_buffer_local_addr, input_shape, output_shape, cp.groups, kh, cp.kw, cp.dh, cp.dw, top,
          bottom, pad_left, pad_right, stride_h, cp.stride_w, bias_mode, 0, if_relu, int_limit, ht,
          hb, wl, wr, 0, 0, cp.rshift_num, input_sign, weight_sign, bias_sign, 1, ms_on, ms_mul,
          ms_shift, ms_sign, node);
      return;
    }
    // The pooling kernel called below has no dilation arguments, so a dilated depthwise layer
    // would be computed as an undilated one. The check stops it instead.
    QY_ASSERT(p_layer_param->layer_param_u.conv_param.dh == 1 &&
                  p_layer_param->layer_param_u.conv_param.dw == 1,
              "conv_param.dh:%d and dw:%d should be 1", cp.dh, cp.dw);
    // The unused rows at the top and bottom of the input slice cannot be told to the pooling
    // kernel either. It would take them for data, so the slice must hold exactly the rows it
    // needs.
    QY_ASSERT(unused_ht_for_input_tensor == 0 && unused_hb_for_input_tensor == 0,
              "unused_ht_for_input_tensor:%d and unused_hb_for_input_tensor:%d should be 0", ht,
              hb);
    // The same holds for unused columns at the left and right.
    QY_ASSERT(unused_wl_for_input_tensor == 0 && unused_wr_for_input_tensor == 0,
              "unused_wl_for_input_tensor:%d and unused_wr_for_input_tensor:%d should be 0", wl,
              wr);
    // The pooling kernel's weighted form is the depthwise convolution.
    qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
        output_shape, cp.kh, cp.kw, pad_top, pad_bottom, pad_left, pad_right, cp.stride_h,
        cp.stride_w, 0, 0, 2, 0, cp.rshift_num, bias_mode, 1, input_sign, weight_sign, bias_sign,
        output_sign, if_relu, node);
    // A limit of zero or less means no upper clamp, and the second kernel call is skipped.
    // Otherwise the clamp runs in place over the result just written, with output_local_addr as
    // both source and destination, so it has to follow the convolution.
    if (p_layer_param->relu_upper_limit > 0) {
      // Its ReLU has no upper clamp: a PReLU of slope 0 with the limit adds it.
      uint32_t shape[4];
      // The clamp works on the convolution's result, so it takes the output shape, copied because
      // this kernel wants unsigned extents.
      for (int i = 0; i < 4; ++i) shape[i] = static_cast<uint32_t>(output_shape[i]);
      qy7104_func(__func__)->dl_nodechip_prelu_forward_local_fix8b_v3(
          output_local_addr, output_local_addr, 0, output_local_addr, 1, 0, shape, 0, output_sign,
          1, output_sign, 0, int_limit, node);
    }
    return;
  }
  if (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16) {
    // The 16-bit path has a plain convolution kernel only. Weights prepared for Winograd would be
    // read as ordinary ones, hence the check.
    QY_ASSERT(p_layer_param->layer_param_u.conv_param.use_winograd == 0,
              "conv_param.use_winograd:%d should be 0", cp.use_winograd);
    // The call below passes literal zeros for the unused left and right columns while it does pass
    // the unused rows, so a slice may carry spare rows here but no spare columns.
    QY_ASSERT(unused_wl_for_input_tensor == 0 && unused_wr_for_input_tensor == 0,
              "unused_wl_for_input_tensor:%d and unused_wr_for_input_tensor:%d should be 0", wl,
              wr);
    // An unsigned output cannot hold negative results, so it switches the ReLU on even when the
    // layer has none: if_relu 0 with output_sign 0 gives 1, and if_relu 0 with output_sign 1 gives
    // 0.
    const int relu = (if_relu || output_sign == 0) ? 1 : 0;
    qy7104_func(__func__)->dl_nodechip_conv_forward_local_fix16b(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
        imm_buffer_local_addr, input_shape, output_shape, cp.groups, cp.kh, cp.kw, cp.dh, cp.dw,
        pad_top, pad_bottom, pad_left, pad_right, cp.stride_h, cp.stride_w, bias_mode, 0, relu,
        int_limit, ht, hb, 0, 0, cp.rshift_num, input_sign, weight_sign, bias_sign, 1, node);
    return;
  }
  // Types outside FP32, 8-bit and 16-bit, such as INT32, end the process here.
  QYLOG(0) << "unsupported global conv data type";
  exit(-1);
}

// The input type decides the FP32 case and the output type decides between the integer kernels,
// since an 8-bit input may produce a 16-bit result. An INT8 input with an INT16 output therefore
// takes the 16-bit kernel. Callers supply the inserted zeros as ins_h and ins_w; the record's
// strides are not read here.
void qy7104_deconv_forward_local(DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                 const layer_param* p_layer_param, int input_local_addr,
                                 int weight_local_addr, int bias_local_addr, int output_local_addr,
                                 int imm_buffer_local_addr, int* input_shape, int* output_shape,
                                 int pad_top, int pad_bottom, int pad_left, int pad_right,
                                 int ins_h, int ins_w, int has_bias, int input_sign,
                                 int weight_sign, int bias_sign, void* compute_node) {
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
    // Mind the argument order: this kernel takes ins_h and ins_w before the four pads, while the
    // FP32 and 8-bit kernels take them after. All are plain ints, so a swap would compile without
    // complaint.
    qy7104_func(__func__)->dl_nodechip_deconv_fix16b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr,
        imm_buffer_local_addr, input_shape, output_shape, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw,
        ins_h, ins_w, pad_top, pad_bottom, pad_left, pad_right, has_bias, if_relu,
        p_layer_param->relu_upper_limit, dp.rshift_num, input_sign, weight_sign, bias_sign, node);
    return;
  }
  if (output_dtype != DTYPE_INT8 && output_dtype != DTYPE_UINT8) {
    QY_ASSERT(0, "not supported output_dtype=%d", output_dtype);
  }
  // Depthwise is judged from the channel counts of this slice together with the layer's group
  // count.
  const bool depthwise = is_depthwise(dp.groups, input_shape[1], output_shape[1]);
  if (!depthwise) {
    qy7104_func(__func__)->dl_nodechip_deconv_fix8b_forward_local(
        input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
        output_shape, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw, pad_top, pad_bottom, pad_left,
        pad_right, ins_h, ins_w, has_bias, if_relu, dp.rshift_num, input_sign, weight_sign,
        bias_sign, node);
    return;
  }
  // As in the depthwise convolution, the pooling kernel has no dilation arguments, so any dilation
  // other than 1 has to be refused.
  QY_ASSERT(p_layer_param->layer_param_u.deconv_param.dh == 1 &&
                p_layer_param->layer_param_u.deconv_param.dw == 1,
            "deconv_param.dh:%d and dw:%d should be 1", dp.dh, dp.dw);
  QYLOG(3) << "Use depthwise to implement deconv";
  // A deconvolution is a stride-1 convolution over an input spread out with zeros, so the strides
  // are 1 and ins_h and ins_w fill the two slots where the depthwise convolution passes 0. For
  // example, 4 input rows with ins_h 1 spread to 7; pads of 1 and 1 make 9, and a kernel height of
  // 3 leaves 7 output rows. The argument 2 selects the weighted form, as it does in
  // qy7104_conv_forward_local.
  qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
      input_local_addr, weight_local_addr, bias_local_addr, output_local_addr, input_shape,
      output_shape, dp.kh, dp.kw, pad_top, pad_bottom, pad_left, pad_right, 1, 1, ins_h, ins_w, 2,
      0, dp.rshift_num, has_bias, 1, input_sign, weight_sign, bias_sign, 0, if_relu, node);
}

// FP32 has a pooling kernel of its own; 8-bit data shares the kernel that also computes depthwise
// convolution and deconvolution. Pads are those of the slice and come from the caller, while
// kernel size and strides come from the record.
void qy7104_pooling_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                  int input_local_addr, int output_local_addr, int* input_shape,
                                  int* output_shape, int pad_top, int pad_bottom, int pad_left,
                                  int pad_right, int input_sign, void* compute_node) {
  const pool_layer_param& pp = p_layer_param->layer_param_u.pool_param;
  // The flag must be reduced to 0 or 1, because the 8-bit call passes it as the mode number. There
  // 2 stands for the weighted form, and this call gives no weight address.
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
  // Only 8-bit types may go on from here. The input's sign flag is passed for the output as well,
  // because the maximum or average of values stays within their range.
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  // The depthwise kernel without weights: mode 0 max, 1 average.
  qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_local(
      input_local_addr, 0, 0, output_local_addr, input_shape, output_shape, pp.kh, pp.kw, pad_top,
      pad_bottom, pad_left, pad_right, pp.stride_h, pp.stride_w, 0, 0, is_avg, 0, 0, 0, 0,
      input_sign, 0, 0, input_sign, if_relu, compute_node);
}

// Types other than FP32 all go to the 8-bit kernel without a check, so the caller must already
// have ruled out wider integers. The output shape is taken as given: nothing here verifies that it
// equals the input shape times size. The 8-bit form passes the input's sign for the output too,
// since nearest upsampling only repeats values.
void qy7104_upsample_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int output_local_addr, int* input_shape,
                                   int* output_shape, int input_sign, void* compute_node) {
  const int size = p_layer_param->layer_param_u.upsample_param.size;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_upsample_forward_local(
        static_cast<uint32_t>(input_local_addr), output_local_addr, input_shape, output_shape, size,
        compute_node, if_relu);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_upsample_fix8b_forward_local(
      static_cast<uint32_t>(input_local_addr), output_local_addr, input_shape, output_shape, size,
      0, input_sign, 0, 0, input_sign, compute_node, if_relu);
}

namespace {

// Meant for functions that have already dealt with FP32 and have just the 8-bit kernel left.
void assert_fix8b(DATA_TYPE_T data_type) {
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
}

// The same test as a plain predicate, for functions where 8-bit data is one case among several and
// a mismatch is not yet an error.
bool is_fix8b(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

// The shape as the kernels that take unsigned extents read it.
struct unsigned_shape {
  // Exactly four entries are read, so the source must have at least that many. The extents must
  // not be negative: -1 would turn into 4294967295. As this is a copy, the caller's array is
  // untouched by whatever is done through v, and the object has to outlive the kernel call that is
  // given v.
  explicit unsigned_shape(const int* s) {
    for (int i = 0; i < 4; ++i) v[i] = static_cast<uint32_t>(s[i]);
  }
  uint32_t v[4];
};

}  // namespace

// The shape is const here, so the depth is multiplied into the arguments and not stored. With
// shape {1, 64, 28, 28} and depth 4, the FP32 kernel sees n 4 and c 64, and the 8-bit kernel n 1
// and c 256. The third coefficient address, the signs and the scratch buffer serve the 8-bit form
// only; eps and scale_ma serve the FP32 form only.
void qy7104_batchnorm_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int coeff0_local_addr,
                                    int coeff1_local_addr, int output_local_addr,
                                    int imm_buffer_local_addr, int coeff2_local_addr,
                                    const int* shape, int depth, int sign0, int sign1, int sign2,
                                    void* compute_node) {
  const batchnorm_layer_param& bp = p_layer_param->layer_param_u.batchnorm_param;
  const int n = shape[0], c = shape[1], h = shape[2], w = shape[3];
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_batchnorm_layer_local(
        input_local_addr, output_local_addr, coeff0_local_addr, coeff1_local_addr, n * depth, c, h,
        w, bp.eps, bp.scale_ma, if_relu, p_layer_param->relu_upper_limit, compute_node);
    return;
  }
  assert_fix8b(dtype);
  // This is the kernel qy7104_scale_forward_local uses for 8-bit data. The third coefficient
  // address takes the place of that function's shift address, so a change in how the kernel is
  // called has to be made in both.
  qy7104_func(__func__)->dl_nodechip_bnscale_fix8b_forward_local(
      input_local_addr, imm_buffer_local_addr, coeff0_local_addr, coeff1_local_addr,
      coeff2_local_addr, output_local_addr, n, c * depth, h, w, sign0, sign1, sign2, 3, 3, 3,
      if_relu, qy7104_kernel_int(p_layer_param->relu_upper_limit), compute_node);
}

// The two forms use different parts of the argument list. FP32 takes coeff_shape, val0 and the two
// is_coeff flags of the record; the 8-bit form takes the scratch buffer, the shift address and the
// signs instead. The ReLU limit goes to FP32 as a float and to the 8-bit kernel as a truncated
// int.
void qy7104_scale_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                int input_local_addr, int scale_local_addr, int bias_local_addr,
                                int output_local_addr, int imm_buffer_local_addr,
                                int shift_local_addr, int* shape, int* coeff_shape, int depth,
                                int val0, int input_sign, int val2, int bias_sign,
                                void* compute_node) {
  const scale_layer_param& sp = p_layer_param->layer_param_u.scale_param;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    // The fold must come before the call, since the kernel reads the extents through this very
    // array. coeff_shape is handed on as it came, without the depth.
    shape[0] *= depth;
    qy7104_func(__func__)->dl_nodechip_scale_forward_local(
        input_local_addr, scale_local_addr, bias_local_addr, output_local_addr, shape, coeff_shape,
        val0, if_relu, p_layer_param->relu_upper_limit, sp.scale_is_coeff, sp.bias_is_coeff,
        compute_node);
    return;
  }
  assert_fix8b(dtype);
  // The 8-bit kernel takes the extents one by one, but the product is still stored in the caller's
  // array, as in the FP32 branch.
  shape[1] *= depth;
  qy7104_func(__func__)->dl_nodechip_bnscale_fix8b_forward_local(
      input_local_addr, imm_buffer_local_addr, scale_local_addr, bias_local_addr, shift_local_addr,
      output_local_addr, shape[0], shape[1], shape[2], shape[3], input_sign, val2, bias_sign, 3, 3,
      3, if_relu, qy7104_kernel_int(p_layer_param->relu_upper_limit), compute_node);
}

// One call covers all inputs: the addresses, the strides and the record's coefficients are passed
// as arrays, with input_count giving the number of operands. The depth goes into n or c in the
// arguments only, since the shape is const. The per-input signs and right shifts and the scratch
// buffer are used for 8-bit data alone.
void qy7104_eltwise_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                  int* input_local_addrs, int output_local_addr,
                                  int imm_buffer_local_addr, const int* shape, int input_count,
                                  int depth, int* input_signs, int* strides, uint8_t stride_flag,
                                  void* compute_node) {
  const eltwise_layer_param& ep = p_layer_param->layer_param_u.eltwise_param;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  // The kernels read the record's arrays in place and never write them.
  float* coeffs = const_cast<float*>(ep.bottom_coeff);
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_eltwise_forward_local(
        input_local_addrs, output_local_addr, shape[0] * depth, shape[1], shape[2], shape[3],
        strides, stride_flag, ep.op_code, coeffs, input_count, if_relu, compute_node);
    return;
  }
  assert_fix8b(dtype);
  // The coefficient array is reinterpreted, not converted: the kernel sees the stored bits as
  // ints. An 8-bit layer must therefore have had integers written into bottom_coeff. A float 1.0
  // left there would arrive as 1065353216.
  qy7104_func(__func__)->dl_nodechip_eltwise_fix8b_forward_local(
      input_local_addrs, output_local_addr, imm_buffer_local_addr, shape[0], shape[1] * depth,
      shape[2], shape[3], strides, stride_flag, ep.op_code, reinterpret_cast<int*>(coeffs),
      const_cast<int*>(ep.in_rshift_num), input_signs, input_count, if_relu, compute_node);
}

// The caller has already worked out the weight columns, the activation kind and the slope, so the
// layer record is not consulted at all.
void qy7104_fc_forward_local(DATA_TYPE_T dtype, const layer_param*, int input_offset,
                             int weight_offset, int bias_offset, int output_offset,
                             int slope_offset, int buffer_offset, int* shape4, int weight_columns,
                             int have_bias, int active_kind, int channel_shared, float slope,
                             void* cmd_buf) {
  // There is no local kernel for other types, so reaching this point with 8-bit data ends the
  // process.
  if (dtype != DTYPE_FP32) {
    QYLOG(0) << "cannot support local fc fix8b layer";
    exit(-1);
  }
  qy7104_func(__func__)->dl_nodechip_fc_forward_local(
      input_offset, weight_offset, bias_offset, output_offset, slope_offset, buffer_offset, shape4,
      weight_columns, have_bias, active_kind, channel_shared, slope, cmd_buf);
}

// Both forms can take one slope for all channels or a slope per channel from slope_local_addr, as
// channel_shared says. The FP32 kernel gets the shared slope as a float; the 8-bit one gets an
// integer slope with rshift_bit.
void qy7104_prelu_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                int input_local_addr, int output_local_addr, int slope_local_addr,
                                int imm_buffer_local_addr, int* shape, int depth,
                                void* compute_node) {
  const prelu_layer_param& pp = p_layer_param->layer_param_u.prelu_param;
  const int shared = pp.channel_shared != 0 ? 1 : 0;
  // This happens before the type is looked at, so both forms see the depth in n: n 2 with depth 3
  // becomes 6, in the caller's array.
  shape[0] *= depth;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_prelu_forward_local_v2(
        input_local_addr, output_local_addr, slope_local_addr, imm_buffer_local_addr, shared,
        pp.shared_slope, shape, 0, compute_node);
    return;
  }
  // The copy has to be taken after the depth was folded in, or the kernel would process only a
  // part of the data. The slope is truncated on its way to the kernel, so a fraction such as 0.625
  // would become 0; an 8-bit record has to hold a whole number that goes with its right shift.
  unsigned_shape u(shape);
  qy7104_func(__func__)->dl_nodechip_prelu_forward_local_fix8b_v3(
      input_local_addr, output_local_addr, slope_local_addr, input_local_addr, shared,
      qy7104_kernel_int(pp.shared_slope), u.v, 0, 1, 1, 1, pp.rshift_bit, 0, compute_node);
}

// This function handles both plain and leaky ReLU for 8-bit data and tells them apart by the layer
// type in the record. The FP32 and 16-bit branches have dedicated ReLU kernels and do not look at
// the layer type.
void qy7104_relu_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                               int input_local_addr, int output_local_addr, int* shape, int depth,
                               int input_sign, int output_sign, void* compute_node) {
  if (dtype == DTYPE_FP32) {
    // For 4-byte data the depth joins n; the 8-bit branch below puts it into c. Either way the
    // caller's shape keeps the product.
    shape[0] *= depth;
    qy7104_func(__func__)->dl_nodechip_relu_forward_local(
        input_local_addr, output_local_addr, shape, p_layer_param->relu_upper_limit, compute_node);
    return;
  }
  if (is_fix8b(dtype)) {
    shape[1] *= depth;
    // A ReLU is a PReLU of slope 0 with its clamp; a leaky ReLU brings its
    // own slope and shift.
    const bool relu = p_layer_param->layer_type == QYNET_RELU;
    // Binding the reference is harmless for both layer types, but its fields may be read only for
    // a leaky ReLU: in a plain ReLU's record the union does not hold PReLU parameters.
    const prelu_layer_param& pp = p_layer_param->layer_param_u.prelu_param;
    const int slope = relu ? 0 : qy7104_kernel_int(pp.shared_slope);
    const int rshift = relu ? 0 : pp.rshift_bit;
    // A plain ReLU with limit 6.0 thus gives slope 0, shift 0 and limit 6. A leaky ReLU passes
    // limit 0, just as qy7104_prelu_forward_local does.
    const int limit = relu ? qy7104_kernel_int(p_layer_param->relu_upper_limit) : 0;
    unsigned_shape u(shape);
    qy7104_func(__func__)->dl_nodechip_prelu_forward_local_fix8b_v3(
        input_local_addr, output_local_addr, 0, input_local_addr, 1, slope, u.v, 0, input_sign, 1,
        output_sign, rshift, limit, compute_node);
    return;
  }
  if (dtype == DTYPE_INT16 || dtype == DTYPE_UINT16) {
    unsigned_shape u(shape);
    qy7104_func(__func__)->dl_nodechip_relu_forward_local_fix16b(
        input_local_addr, output_local_addr, u.v, input_sign, output_sign, compute_node);
    return;
  }
  // Types left over here, INT32 for instance, end the process instead of producing a group with no
  // ReLU in it.
  QYLOG(0) << "not supported data type";
  exit(-1);
}

// Covers FP32 activations only; the record's active_type selects the function and is passed on
// unread. The depth joins n in the argument, and the const shape stays as it was.
void qy7104_active_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                 int input_local_addr, int output_local_addr,
                                 int imm_buffer_local_addr, const int* shape, int depth,
                                 void* compute_node) {
  if (dtype != DTYPE_FP32) {
    QYLOG(0) << "cannot support local active fix8b layer";
    exit(-1);
  }
  // The kernel takes this parameter by address, so a zero needs a variable to live in. It is gone
  // once this function returns.
  float zero = 0.0f;
  qy7104_func(__func__)->dl_nodechip_active_forward_local(
      static_cast<uint32_t>(input_local_addr), static_cast<uint32_t>(output_local_addr),
      static_cast<uint32_t>(imm_buffer_local_addr), shape[0] * depth, shape[1], shape[2], shape[3],
      p_layer_param->layer_param_u.active_param.active_type, &zero, as_node(compute_node));
}

// The multiplier and shift come from the common part of the record, not from its union. They are
// the same fields that qy7104_conv_forward_local passes along when this step is merged into a
// convolution. A mul_val of 3 with an rshift_num of 2 scales by 3 / 4. As only 8-bit data is
// accepted, the depth always joins c.
void qy7104_mulshift_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int output_local_addr,
                                   int imm_buffer_local_addr, const int* shape, int depth,
                                   int input_sign, int output_sign, void* compute_node) {
  assert_fix8b(dtype);
  qy7104_func(__func__)->dl_nodechip_mulshift_fix8b_forward_local(
      input_local_addr, output_local_addr, imm_buffer_local_addr, shape[0], shape[1] * depth,
      shape[2], shape[3], p_layer_param->mul_val, p_layer_param->rshift_num, input_sign, 0,
      output_sign, as_node(compute_node));
}

// There is no depth argument, so the shape is used as it stands. Anything but FP32 goes to the
// 8-bit kernel unchecked, which takes the same parameters plus the two signs; the caller must make
// sure the data really is 8-bit.
void qy7104_normalize_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int output_local_addr,
                                    int imm_buffer_local_addr, int scale_local_addr, int* shape,
                                    int input_sign, int output_sign, void* compute_node) {
  const normalize_layer_param& np = p_layer_param->layer_param_u.normalize_param;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_normalize_forward_local(
        input_local_addr, output_local_addr, imm_buffer_local_addr, scale_local_addr, shape,
        np.across_spatial, np.channel_shared, np.eps, np.scale_val, if_relu, as_node(compute_node));
    return;
  }
  qy7104_func(__func__)->dl_nodechip_normalize_fix8b_forward_local(
      input_local_addr, output_local_addr, imm_buffer_local_addr, scale_local_addr, shape,
      np.across_spatial, np.channel_shared, np.eps, np.scale_val, if_relu, input_sign, output_sign,
      as_node(compute_node));
}

// The kernel is called whether or not count_only is set; the flag is merely handed to it, so the
// arguments must be valid in both cases. Both command nodes are needed, as the kernels take a
// compute and a DMA one. The 8-bit form adds the input sign, a shift and the input and output
// scales from the record.
void qy7104_lrn_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input_offset,
                              int output_offset, int buffer_offset, const int* shape,
                              int input_sign, bool count_only, void* bdc_cmd_buf,
                              void* gdma_cmd_buf) {
  const lrn_layer_param& lp = param->layer_param_u.lrn_param;
  int* s = const_cast<int*>(shape);  // read only by the kernels
  const int flag = count_only ? 1 : 0;
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_lrn_forward_local(input_offset, output_offset, buffer_offset,
                                                         s, lp.alpha, lp.size, lp.beta, lp.k, flag,
                                                         bdc_cmd_buf, gdma_cmd_buf);
    return;
  }
  assert_fix8b(dtype);
  qy7104_func(__func__)->dl_nodechip_lrn_fix8b_forward_local(
      input_offset, output_offset, buffer_offset, s, lp.alpha, lp.size, lp.beta, lp.k, flag,
      lp.shift_fix8b, bdc_cmd_buf, gdma_cmd_buf, input_sign, lp.scale_in, lp.scale_out);
}

// Group normalisation computes its mean and variance per sample, over the whole depth. Folding the
// depth into n, as the other FP32 forms do, would turn 2 samples of depth 4 into 8 samples with
// statistics of their own. That is why n and depth reach the kernel separately.
void qy7104_groupnorm_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int weight_local_addr,
                                    int bias_local_addr, int imm_buffer_local_addr,
                                    int output_local_addr, int depth, const int* shape,
                                    void* compute_node) {
  // Stops before the kernel call, since the kernel below is the FP32 one and would read other data
  // as floats.
  if (dtype != DTYPE_FP32) QY_ASSERT(0);
  const group_norm_layer_param& gp = p_layer_param->layer_param_u.group_norm_param;
  qy7104_func(__func__)->dl_nodechip_group_norm_local(
      static_cast<uint32_t>(input_local_addr), static_cast<uint32_t>(weight_local_addr),
      static_cast<uint32_t>(bias_local_addr), static_cast<uint32_t>(imm_buffer_local_addr),
      static_cast<uint32_t>(output_local_addr), shape[0], shape[1], shape[2], shape[3], depth,
      gp.group_num, gp.eps, gp.affine, compute_node);
}

// The first operand's type alone selects the kernel. In the FP32 branch the types of B and of the
// output are not looked at, so the caller must keep them consistent. The integer branch accepts
// operands of mixed width and signedness and describes each one to the kernel. Whether an operand
// is data or the constant const_val is told by the has_data and is_const flags.
void qy7104_stride_calculate_forward_local(DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype,
                                           DATA_TYPE_T out_dtype, const layer_param* param,
                                           uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                           uint32_t buffer_addr, int* a_shape, int* b_shape,
                                           int* out_shape, uint32_t* offset, uint32_t* a_stride,
                                           uint32_t* b_stride, void* cmd_buf) {
  const stridecalc_layer_param& sp = param->layer_param_u.stridecalc_param;
  // These are views of the caller's arrays, not copies, so whatever a kernel wrote through them
  // would show up in the caller's shapes.
  auto* as = reinterpret_cast<uint32_t*>(a_shape);
  auto* bs = reinterpret_cast<uint32_t*>(b_shape);
  auto* os = reinterpret_cast<uint32_t*>(out_shape);
  cmd_id_node* node = as_node(cmd_buf);
  if (a_dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_stridecalc_forward_local(
        a_addr, b_addr, out_addr, buffer_addr, as, bs, os, offset, a_stride, b_stride, sp.op_code,
        param->result_add != 0, sp.a_has_data != 0, sp.b_has_data != 0, sp.a_is_const != 0,
        sp.b_is_const != 0, sp.const_val, node);
    return;
  }
  if (is_fix8b(a_dtype) || a_dtype == DTYPE_INT16 || a_dtype == DTYPE_UINT16) {
    // The entries are in the order A, B, output, and the kernel relies on it. For INT8, UINT16 and
    // INT16 the arrays become is8 {1, 0, 0} and is_signed {1, 0, 1}.
    const DATA_TYPE_T t[3] = {a_dtype, b_dtype, out_dtype};
    int is8[3], is_signed[3];
    for (int i = 0; i < 3; ++i) {
      is8[i] = is_fix8b(t[i]) ? 1 : 0;
      is_signed[i] = t[i] == DTYPE_INT8 || t[i] == DTYPE_INT16 ? 1 : 0;
    }
    // The constant operand is truncated for integer data, so 2.7 is used as 2. Here result_add
    // stands near the end of the list, after the ReLU flag, while the FP32 kernel takes it
    // straight after the operation code.
    qy7104_func(__func__)->dl_nodechip_stridecalc_fix8b_forward_local(
        a_addr, b_addr, out_addr, buffer_addr, as, bs, os, offset, a_stride, b_stride, sp.op_code,
        sp.a_has_data != 0, sp.b_has_data != 0, sp.a_is_const != 0, sp.b_is_const != 0,
        qy7104_kernel_int(sp.const_val), is8, is_signed, param->if_relu != 0,
        param->result_add != 0, node);
    return;
  }
  // Emitting nothing would leave the layer's result missing.
  QY_FATAL_NO_TRACE("qy7104_stride_calculate_forward_local: local stride calculate of data type %d "
                    "is not supported",
                    a_dtype);
}

// A permutation only moves elements, so just their width matters and INT32 can share the FP32
// kernel. All other types go to the 8-bit kernel without a check, which leaves it to the caller to
// pass none but 8-bit ones. The record is not used: the order of the axes is not passed as such,
// and the kernel has only the two shapes to go by.
void qy7104_permute_forward_local(DATA_TYPE_T dtype, const layer_param*, int in_offset,
                                  int out_offset, int* in_shape, int* out_shape, void* cmd_buf) {
  if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) {
    qy7104_func(__func__)->dl_nodechip_permute_forward_local(
        static_cast<uint32_t>(in_offset), out_offset, in_shape, out_shape, cmd_buf);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_permute_fix8b_forward_local(
      static_cast<uint32_t>(in_offset), out_offset, in_shape, out_shape, cmd_buf);
}

// The kernel takes the two masks ahead of begin, end and stride, whereas this signature has them
// after. INT32 shares the FP32 kernel because slicing copies elements without computing on them.
void qy7104_stride_slice_forward_local(DATA_TYPE_T dtype, const layer_param*, int input_local_addr,
                                       int output_local_addr, int* shape, int dims, int* begin,
                                       int* end, int* stride, int m1, int m2, void* compute_node) {
  cmd_id_node* node = as_node(compute_node);
  if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) {
    qy7104_func(__func__)->dl_nodechip_stride_slice_forward_local(
        input_local_addr, output_local_addr, shape, dims, m1, m2, begin, end, stride, node);
    return;
  }
  assert_fix8b(dtype);
  qy7104_func(__func__)->dl_nodechip_stride_slice_forward_local_fix8b(
      input_local_addr, output_local_addr, shape, dims, m1, m2, begin, end, stride, node);
}

void qy7104_interleave_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                                     unsigned in0_offset, unsigned in1_offset, unsigned out_offset,
                                     unsigned* shape, void* cmd_buf) {
  const interleave_layer_param& ip = param->layer_param_u.interleave_param;
  // The choice rests on the element size and not on the type, so every 4-byte type shares the
  // first kernel.
  const int bytes = TPUInfo::get_data_byte_size(dtype);
  cmd_id_node* node = as_node(cmd_buf);
  if (bytes == 4) {
    qy7104_func(__func__)->dl_nodechip_interleave_local(in0_offset, in1_offset, out_offset, shape,
                                                        false, false, ip.axis, ip.step, node);
    return;
  }
  // One kernel serves the narrower types and is told the width by its last flag: INT8 and UINT8
  // give 1, INT16 and UINT16 give 0.
  qy7104_func(__func__)->dl_nodechip_interleave_fixpoint_local(
      in0_offset, in1_offset, out_offset, shape, false, false, ip.axis, ip.step, bytes == 1 ? 1 : 0,
      node);
}

// The 16-bit coefficient lies in local memory as two separate byte tensors. A coefficient of 4660
// (0x1234) has 18 (0x12) at b_high_offset and 52 (0x34) at b_low_offset, since 18 * 256 + 52 =
// 4660. Swapping the two addresses would go unnoticed by the compiler and give wrong products. No
// layer record is needed: the shift and the signs come as arguments.
void qy7104_eltwise_binary_ex_forward_local(uint32_t a_offset, uint32_t b_high_offset,
                                            uint32_t b_low_offset, uint32_t output_offset,
                                            uint32_t work_offset, uint32_t* shape_nchw,
                                            int a_signed, int b_signed, int rshift,
                                            void* command_buffer) {
  qy7104_func(__func__)->dl_nodechip_eltwise_binary_ex_forward_local(
      a_offset, b_high_offset, b_low_offset, output_offset, work_offset, shape_nchw, a_signed,
      b_signed, rshift, command_buffer);
}

void qy7104_arithshift_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input0_offset,
                                     int input1_offset, int imm_offset, int output_offset,
                                     int* input0_shape, int* input1_shape, int input0_dims,
                                     int input1_dims, int depth0, int depth1, int* width_codes,
                                     int input_sign, int output_sign, void* command_buffer) {
  // Bit shifts have no meaning for floats, so FP32 is refused before either shape has been
  // changed.
  if (dtype == DTYPE_FP32) {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
  // Both folds use the same type, so the shift amounts' depth lands on the same axis as the
  // input's even if their widths differ. The two shapes must be separate arrays; a shared one
  // would be multiplied by both depths.
  fold_depth_by_width(dtype, input0_shape, depth0);
  fold_depth_by_width(dtype, input1_shape, depth1);
  const arith_shift_layer_param& ap = param->layer_param_u.arith_shift_param;
  // The kernel wants the output address before the scratch address, the reverse of this function's
  // own parameter order.
  qy7104_func(__func__)->dl_nodechip_arith_shift_forward_local_v2(
      static_cast<uint32_t>(input0_offset), static_cast<uint32_t>(input1_offset),
      static_cast<uint32_t>(output_offset), static_cast<uint32_t>(imm_offset), input0_shape,
      input1_shape, input0_dims, input1_dims, ap.shift_is_const != 0, ap.is_num_neuron != 0,
      ap.shift_type, ap.shift_num, width_codes, input_sign, output_sign,
      as_node(command_buffer));
}

void qy7104_bitwise_forward_local(DATA_TYPE_T dtype, const layer_param* param, int input0_offset,
                                  int input1_offset, int output_offset, int imm_offset,
                                  int* input0_shape, int* input1_shape, int depth0, int depth1,
                                  int dims, int dtype_code, void* command_buffer) {
  // The accepted types are 8-bit, 16-bit and INT32. The test comes before the folds, so a refused
  // type leaves the shapes alone.
  if (!is_fix8b(dtype) && dtype != DTYPE_INT16 && dtype != DTYPE_UINT16 && dtype != DTYPE_INT32) {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
  // INT32 operands take the depth in n, 8-bit and 16-bit ones in c. As in the arithmetic shift,
  // each operand needs a shape array of its own.
  fold_depth_by_width(dtype, input0_shape, depth0);
  fold_depth_by_width(dtype, input1_shape, depth1);
  const bitwise_layer_param& bp = param->layer_param_u.bitwise_param;
  // dtype_code is passed on as received and is not derived from dtype here, so the caller has to
  // keep the two in step. Unlike the arithmetic shift, the kernel takes output and scratch in the
  // order of this signature.
  qy7104_func(__func__)->dl_nodechip_bitwise_forward_local(
      input0_offset, input1_offset, output_offset, imm_offset,
      reinterpret_cast<uint32_t*>(input0_shape), reinterpret_cast<uint32_t*>(input1_shape), dims,
      dtype_code, bp.if_const, bp.b_value, bp.bitwise_op, as_node(command_buffer));
}

// The paddings are an array of before and after pairs handed on untouched, and the extents are
// those of the slice before padding. Three cases exist: 4-byte data, 8-bit data, and everything
// else, which ends the process.
void qy7104_pad_forward_local(DATA_TYPE_T dtype, const layer_param*, int in_offset, int out_offset,
                              int n, int c, int h, int w, int (*paddings)[2], int pad_mode,
                              float pad_val, void* compute_node) {
  if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) {
    qy7104_func(__func__)->dl_nodechip_pad_local(in_offset, out_offset, n, c, h, w, paddings,
                                                 pad_mode, pad_val, compute_node);
    return;
  }
  if (!is_fix8b(dtype)) {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
  // The value is truncated to an int first and then cut to its low byte: -1.0 gives 255, the bit
  // pattern of -1 in INT8, and 1.9 gives 1. Values outside the byte range wrap, so 300.0 gives 44.
  // Going through the int also avoids converting a negative float straight to an unsigned type,
  // which C++ leaves undefined.
  const uint8_t value = static_cast<uint8_t>(qy7104_kernel_int(pad_val) & 0xff);
  qy7104_func(__func__)->dl_nodechip_pad_fix8b_local(in_offset, out_offset, n, c, h, w, paddings,
                                                     pad_mode, value, compute_node);
}

// The kernel is called in the counting case as well and gets is_counting as an argument, so
// addresses and shapes have to be filled in even for an estimate. The record is not needed, as
// both shapes are given in full.
void qy7104_reorg_forward_local(DATA_TYPE_T dtype, const layer_param*, int input_local_addr,
                                int output_local_addr, int buffer_local_addr, int* input_shape,
                                int* output_shape, int is_counting, void* compute_node,
                                void* dma_node) {
  if (dtype == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_reorg_forward_local(
        input_local_addr, output_local_addr, buffer_local_addr, input_shape, output_shape,
        is_counting, compute_node, dma_node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_reorg_forward_fix8b_local(
      input_local_addr, output_local_addr, buffer_local_addr, input_shape, output_shape,
      is_counting, compute_node, dma_node);
}

void qy7104_arg_forward_local(DATA_TYPE_T dtype, const layer_param* param,
                              uint32_t input_local_addr, uint32_t output_local_addr,
                              uint32_t second_output_local_addr, uint32_t imm_buffer_local_addr,
                              int n, int c, int h, int w, void* compute_node, void* dma_node) {
  // 8-bit data cannot take the local path; its arg-max/min exists as a whole-tensor generator,
  // qy7104_global_arg_ctrl.
  if (dtype != DTYPE_FP32) {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
  // The axis, the choice of operation and the index format come from the record, so they apply to
  // each slice of the layer alike.
  const arg_layer_param& ap = param->layer_param_u.arg_param;
  qy7104_func(__func__)->dl_nodechip_arg_local(
      input_local_addr, output_local_addr, second_output_local_addr, imm_buffer_local_addr, n, c,
      h, w, ap.axis, ap.method, ap.is_index_int32, as_node(compute_node), as_node(dma_node));
}

void qy7104_concat_forward_local(DATA_TYPE_T dtype, int concat_axis, uint32_t* input_addrs,
                                 uint32_t output_addr, int** input_shapes, int input_count,
                                 int* concat_way_flags, int* output_shape, const int* depths,
                                 void* compute_node, void* dma_node) {
  // The depth joins n for 32-bit data, c for the rest; the last depth is
  // the output's.
  const bool wide = dtype == DTYPE_FP32 || dtype == DTYPE_INT32;
  const int slot = wide ? 0 : 1;
  // depths holds input_count + 1 entries. Take two 8-bit inputs of 8 and 16 channels joined along
  // c, with all depths 2: they become 16 and 32, and the output's 24 becomes 48, which is still
  // their sum. Each entry of input_shapes must point to an array of its own, because one listed
  // twice would be multiplied twice.
  for (int i = 0; i < input_count; ++i) input_shapes[i][slot] *= depths[i];
  output_shape[slot] *= depths[input_count];
  // The axis number stays as given in both calls, since the fold changes extents but not the
  // number or order of the axes.
  if (wide) {
    qy7104_func(__func__)->dl_nodechip_concat_local(input_addrs, output_addr, input_shapes,
                                                    input_count, concat_way_flags, output_shape,
                                                    concat_axis, compute_node, dma_node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_concat_fix8b_local(input_addrs, output_addr, input_shapes,
                                                        input_count, concat_way_flags,
                                                        output_shape, concat_axis, compute_node,
                                                        dma_node);
}

// The type argument is the table's and not the input's; the layouts of input and output are
// described by input_1n, output_8bit and output_4n. Of the four addresses, table_l2_addr points
// into L2 memory and the other three into local memory, so they must not be mixed up. The table
// has to be in L2 by the time the kernel's commands run.
void qy7104_lut_forward_local(DATA_TYPE_T table_dtype, const layer_param*, uint32_t input_local_addr,
                              uint32_t table_l2_addr, uint32_t imm_buffer_local_addr,
                              uint32_t output_local_addr, int* shape, int dims, int input_1n,
                              int output_8bit, int output_4n, void* compute_node) {
  const DATA_TYPE_T data_type = table_dtype;
  // Tables have 4-byte entries, either floats or INT32. The output may still be 8-bit, which is
  // told by output_8bit and not by this type.
  QY_ASSERT(data_type == DTYPE_FP32 || data_type == DTYPE_INT32,
            "lookup table data_type:%d should be DTYPE_FP32: 0 or DTYPE_INT32: 6", data_type);
  qy7104_func(__func__)->dl_nodechip_lut_local_v2(
      static_cast<int>(input_local_addr), static_cast<int>(table_l2_addr),
      static_cast<int>(imm_buffer_local_addr), static_cast<int>(output_local_addr), shape, dims,
      input_1n, output_8bit, output_4n, compute_node);
}

// ---- three-dimensional convolution, deconvolution and pooling

void qy7104_conv3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                 int input_local_addr, int weight_local_addr, int bias_local_addr,
                                 int output_local_addr, int* input_shape, int* output_shape,
                                 int has_bias, int pad_top, int pad_bottom, int pad_left,
                                 int pad_right, int input_sign, int weight_sign, int bias_sign,
                                 int output_sign, cmd_id_node* compute_node) {
  // The depth pads pad_t and pad_t_after are those of the whole layer, so the slice has to span
  // the full depth. Were the depth cut in two, each part would be padded at the cut as well.
  const conv3d_layer_param& cp = p_layer_param->layer_param_u.conv3d_param;
  const int if_relu = p_layer_param->if_relu != 0 ? 1 : 0;
  const uint32_t in = static_cast<uint32_t>(input_local_addr);
  const uint32_t weight = static_cast<uint32_t>(weight_local_addr);
  const uint32_t bias = static_cast<uint32_t>(bias_local_addr);
  const uint32_t out = static_cast<uint32_t>(output_local_addr);
  // The slice's own height and width pads replace the record's.
  if (dtype == DTYPE_FP32) {
    // The FP32 kernel takes the groups and the ReLU limit, but neither signs nor a shift.
    qy7104_func(__func__)->dl_nodechip_conv3d_local(
        in, weight, bias, out, input_shape, output_shape, cp.groups, cp.kt, cp.kh, cp.kw, cp.dt,
        cp.dh, cp.dw, cp.pad_t, cp.pad_t_after, pad_top, pad_bottom, pad_left, pad_right,
        cp.stride_t, cp.stride_h, cp.stride_w, has_bias, if_relu, p_layer_param->relu_upper_limit,
        compute_node);
    return;
  }
  if (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) {
    // The 8-bit kernel has no groups: a grouped layer would be computed
    // as one group.
    if (cp.groups != 1) {
      QY_FATAL_NO_TRACE("%s: 8-bit 3-D convolution of %d groups: the local kernel has no groups",
                        __func__, cp.groups);
    }
    // The argument list differs from the FP32 one: no groups after the shapes and no ReLU limit,
    // but four signs and the right shift at the end.
    qy7104_func(__func__)->dl_nodechip_conv3d_fix8b_local(
        in, weight, bias, out, input_shape, output_shape, cp.kt, cp.kh, cp.kw, cp.dt, cp.dh, cp.dw,
        cp.pad_t, cp.pad_t_after, pad_top, pad_bottom, pad_left, pad_right, cp.stride_t,
        cp.stride_h, cp.stride_w, has_bias, if_relu, input_sign, weight_sign, bias_sign,
        output_sign, cp.rshift_num, compute_node);
    return;
  }
  // 16-bit and other types have no local 3-D kernel.
  QY_ASSERT(0, "not supported data type");
}

// The four sign parameters are unnamed because floats do not need them; they keep the signature in
// line with the 3-D convolution's. The six pads go to the kernel in the order received.
void qy7104_deconv3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                   int input_local_addr, int weight_local_addr, int bias_local_addr,
                                   int output_local_addr, int* input_shape, int* output_shape,
                                   int has_bias, int p0, int p1, int p2, int p3, int p4, int p5,
                                   int, int, int, int, cmd_id_node* compute_node) {
  if (dtype != DTYPE_FP32) QY_ASSERT(0, "not supported data type");
  // Unlike the 2-D deconvolution, which is handed ins_h and ins_w, this one derives the inserted
  // zeros from the record's strides. A stride_h of 2 inserts 1 zero row between neighbours,
  // spreading 4 rows to 7, and a stride of 1 inserts none.
  const deconv3d_layer_param& dp = p_layer_param->layer_param_u.deconv3d_param;
  // The kernel inserts stride - 1 zeros between the input's elements.
  qy7104_func(__func__)->dl_nodechip_deconv3d_local(
      static_cast<uint32_t>(input_local_addr), static_cast<uint32_t>(weight_local_addr),
      static_cast<uint32_t>(bias_local_addr), static_cast<uint32_t>(output_local_addr), input_shape,
      output_shape, dp.groups, dp.kt, dp.kh, dp.kw, dp.dt, dp.dh, dp.dw, p0, p1, p2, p3, p4, p5,
      dp.stride_t - 1, dp.stride_h - 1, dp.stride_w - 1, has_bias,
      p_layer_param->if_relu != 0 ? 1 : 0, p_layer_param->relu_upper_limit, compute_node);
}

// The output's n and c are not parameters, because pooling leaves both as they are in the input.
// The extents come one by one here and not as arrays, so nothing of the caller's is changed.
void qy7104_pooling3d_forward_local(DATA_TYPE_T dtype, const layer_param* p_layer_param,
                                    int input_local_addr, int output_local_addr,
                                    int buffer_local_addr, int input_n, int input_c, int input_d,
                                    int input_h, int input_w, int output_d, int output_h,
                                    int output_w, int pad_top, int pad_bottom, int pad_left,
                                    int pad_right, cmd_id_node* compute_node) {
  // Only FP32 data can be pooled locally in 3-D; the kernel below would read any other type as
  // floats.
  if (dtype != DTYPE_FP32) QY_ASSERT(0, "not supported data type");
  // Kernel sizes, strides and depth pads come from the record, while the height and width pads
  // belong to the slice. As in the 3-D convolution, this requires a slice that covers the full
  // depth.
  const pool3d_layer_param& pp = p_layer_param->layer_param_u.pool3d_param;
  // Here the strides come before the depth pads.
  qy7104_func(__func__)->dl_nodechip_pooling3d_local(
      input_local_addr, output_local_addr, buffer_local_addr, input_n, input_c, input_d, input_h,
      input_w, output_d, output_h, output_w, pp.kt, pp.kh, pp.kw, pp.stride_t, pp.stride_h,
      pp.stride_w, pp.pad_t, pp.pad_t_after, pad_top, pad_bottom, pad_left, pad_right,
      pp.is_avg_pool, pp.avg_pooling_mode, p_layer_param->if_relu != 0 ? 1 : 0,
      p_layer_param->relu_upper_limit, compute_node);
}

}  // namespace qycompiler
