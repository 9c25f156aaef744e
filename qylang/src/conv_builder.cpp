/*
 * Runs a four-axis convolution on the host, in float or quantized integers, or describes it as a
 * layer for the core. After the checks and the output sizing, the host path converts its operands,
 * calls a shared core loop and rescales the result. The layer path reuses that same host
 * computation to work out what an asymmetric input zero point adds to the output, and folds it
 * into the bias or into per-position offsets. Zero points are stored as given, but the host
 * computation takes those of input and kernel negated, as values to add.
 */
#include "conv_builder.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conv_core.h"
#include "conv_predicates.h"
#include "data_cast.h"
#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if.h"
#include "qycompiler_if_unified_datatype.h"
#include "zero_point.h"

namespace qylang {

using qycompiler::DataInfo;

namespace {

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

void* host(const Tensor& t) { return t.get_memdata()->data(); }

// Ends the bias folding in build_for_npu() when the bias is neither INT16 nor INT32.
[[noreturn]] void not_support_dtype() {
  throw Error(Error::kPlain, Error::kType, __FILE__, __LINE__, "not support dtype\n");
}

}  // namespace

// A count other than 2 is taken to mean a bias, and pre_build() then insists on exactly three
// inputs.
ConvBuilder::ConvBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         int groups, int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b,
                         int pad_w_l, int pad_w_r, int stride_h, int stride_w, double scale,
                         QCalMode mode, int left_zero_point, int right_zero_point,
                         int output_zero_point, bool is_tf_same_pad)
    : IRBuilder(inputs, outputs),
      groups_(groups),
      have_bias_(inputs.size() != 2),
      kh_(kh),
      kw_(kw),
      dh_(dh),
      dw_(dw),
      pad_h_t_(pad_h_t),
      pad_h_b_(pad_h_b),
      pad_w_l_(pad_w_l),
      pad_w_r_(pad_w_r),
      stride_h_(stride_h),
      stride_w_(stride_w),
      scale_(scale),
      mode_(mode),
      left_zero_point_(left_zero_point),
      right_zero_point_(right_zero_point),
      output_zero_point_(output_zero_point),
      is_tf_same_pad(is_tf_same_pad) {}

void ConvBuilder::pre_build() {
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  QYLANG_CHECK_GE(groups_, 0);
  QYLANG_CHECK_GE(mode_, 0);
  check_error_inplace(inputs_[0] == outputs_[0], "conv/depthwise_conv");
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->num_axes(), "this->inputs_[0]->num_axes()", <=, 4, "(4)");
  // The shape rule and the reference read four axes of the input and the
  // kernel and divide by the group count.
  QYLANG_CHECK(inputs_[0]->num_axes() == 4);
  QYLANG_CHECK(inputs_[1]->num_axes() == 4);
  QYLANG_CHECK(groups_ > 0);
  QYLANG_CHECK(inputs_[0]->channel() % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[0] % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_);
  if (have_bias_) {
    QYLANG_CHECK(inputs_.size() == 3);
    const Tensor& b = *inputs_[2];
    QYLANG_CHECK(b.count() == inputs_[1]->shape()[0]);
    if (b.num_axes() == 4) QYLANG_CHECK(b.shape()[1] == inputs_[1]->shape()[0]);
  }
  const DataType in_type = inputs_[0]->get_dtype();
  // The host reads the kernel in the input's element type.
  const DataType w_type = inputs_[1]->get_dtype();
  // A float input needs a kernel of exactly its own type, while an integer input refuses just
  // float kernels: INT8 with UINT8 passes, FLOAT32 with FLOAT16 does not.
  if (is_float_type(in_type) ? w_type != in_type : is_float_type(w_type)) {
    QYLANG_REFUSE_DTYPES(
        "conv", std::string("input ") + dtype_name(in_type) + " with kernel " + dtype_name(w_type));
  }
  // A float form takes a float bias of any width (the host converts it to
  // the input's type); an integer one it does not define.
  if (have_bias_ && is_float_type(in_type) && !is_float_type(inputs_[2]->get_dtype())) {
    QYLANG_REFUSE_DTYPES("conv", std::string("input ") + dtype_name(in_type) + " with bias " +
                                     dtype_name(inputs_[2]->get_dtype()));
  }
  if (is_float_type(in_type)) {
    // The float path writes the output through a pointer of the input's type, so another type
    // would be filled with the wrong element width.
    QYLANG_CHECK(outputs_[0]->get_dtype() == inputs_[0]->get_dtype());
  } else if (mode_ == HighPrecisionAsymmetric) {
    // The builders narrow zero points to one byte of the operand's type.
    QYLANG_CHECK(zero_point_fits(left_zero_point_, in_type));
    QYLANG_CHECK(zero_point_fits(right_zero_point_, inputs_[1]->get_dtype()));
    QYLANG_CHECK(zero_point_fits(output_zero_point_, outputs_[0]->get_dtype()));
  }
}

void ConvBuilder::reshape() {
  const int kh_ext = dh_ * (kh_ - 1) + 1;
  const int kw_ext = dw_ * (kw_ - 1) + 1;
  // Height 224 with pads 1 and 1, a kernel of 3, dilation 1 and stride 2 gives (226 - 3) / 2 + 1 =
  // 112.
  const int oh = (inputs_[0]->shape()[2] + pad_h_t_ + pad_h_b_ - kh_ext) / stride_h_ + 1;
  const int ow = (inputs_[0]->shape()[3] + pad_w_l_ + pad_w_r_ - kw_ext) / stride_w_ + 1;
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(inputs_[0]->shape()[0], inputs_[1]->shape()[0], oh, ow);
}

// Takes the geometry as arguments instead of reading the members, so that build_for_npu() can run
// it on helper tensors. The left and right zero points are offsets to add: a stored zero point of
// 128 arrives as -128. The output zero point keeps its sign.
void ConvBuilder::compute(const Tensor& tensor_i, const Tensor& tensor_w, const Tensor& tensor_b,
                          Tensor& tensor_o, bool have_bias, int kh, int kw, int dh, int dw,
                          int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                          int stride_w, int group, double scale, QCalMode mode, int left_zero_point,
                          int right_zero_point, int output_zero_point) {
  if (tensor_b.num_axes() == 1) QYLANG_CHECK(tensor_b.shape()[0] == tensor_o.shape()[1]);
  if (tensor_b.num_axes() == 4) QYLANG_CHECK(tensor_b.shape()[1] == tensor_o.shape()[1]);
  const int n = tensor_i.num(), c = tensor_i.channel(), h = tensor_i.height(), w = tensor_i.width();
  const int oc = tensor_o.channel(), oh = tensor_o.height(), ow = tensor_o.width();
  const DataType dtype = tensor_i.get_dtype();
  if (dtype == FLOAT32 || dtype == FLOAT16 || dtype == BF16) {
    auto run = [&](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      // A bias of another float width is read in its own type, not past a
      // narrower buffer in the input's.
      std::vector<T> converted;
      // A bias of the input's type is used in place. Otherwise the pointer is moved to converted,
      // which is declared outside the branch because it must live until the core call returns.
      T* bias = have_bias ? static_cast<T*>(host(tensor_b)) : nullptr;
      if (have_bias && tensor_b.get_dtype() != dtype) {
        std::vector<float> wide(static_cast<size_t>(tensor_b.count()));
        cast_to_fp32(tensor_b, wide.data());
        for (float v : wide) converted.push_back(T(v));
        bias = converted.data();
      }
      compute_conv_core<T>(static_cast<T*>(host(tensor_i)), static_cast<T*>(host(tensor_w)),
                           static_cast<T*>(host(tensor_o)), bias, have_bias, group, n, c, h, w, oc,
                           oh, ow, kh, kw, dh, dw, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h,
                           stride_w, 0, 0, 0, 0, 0);
    };
    if (dtype == FLOAT32) run(static_cast<float*>(nullptr));
    if (dtype == FLOAT16) run(static_cast<fp16*>(nullptr));
    if (dtype == BF16) run(static_cast<bf16*>(nullptr));
    return;
  }

  QuantizeParams quantize_param;
  quantize_param.mode = mode;
  QuantizePreprocess(&quantize_param, scale);
  const bool asymmetric = mode == HighPrecisionAsymmetric;
  const bool symmetric = mode == LowPrecisionSymmetric || mode == HighPrecisionSymmetric;
  if (symmetric) {
    // The minus sign undoes the caller's negation, so the check sees the zero points as the user
    // gave them.
    check_symQuantZP(dtype == INT8, -left_zero_point);
    check_symQuantZP(tensor_w.get_dtype() == INT8, -right_zero_point);
    check_symQuantZP(tensor_o.get_dtype() == INT8, output_zero_point);
  }
  std::vector<int32> in(static_cast<size_t>(tensor_i.count()));
  std::vector<int32> wt(static_cast<size_t>(tensor_w.count()));
  cast_to_int32(tensor_i, in.data());
  cast_to_int32(tensor_w, wt.data());
  std::vector<int32> buff(static_cast<size_t>(n) * oc * oh * ow);
  std::vector<int32> bias;
  if (have_bias) {
    bias.resize(static_cast<size_t>(tensor_b.count()));
    BiasQuantize(tensor_b, bias.data(), asymmetric);
  }
  int32* bias_ptr = have_bias ? bias.data() : nullptr;
  // This form receives the operands unshifted and the zero points as separate arguments, so it has
  // to branch off before add_offset() changes the buffers. It also fills buff with finished output
  // values, which is why no scaling follows.
  if (qylang_quantize_mode == TPU_DEBUG && asymmetric) {
    compute_conv_core_for_tpu_asym_fix8b(
        in.data(), wt.data(), bias_ptr, buff.data(), have_bias, group, n, c, h, w, oc, oh, ow, kh,
        kw, dh, dw, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, 0, 0, 0, 0,
        quantize_param, left_zero_point, right_zero_point, output_zero_point, dtype == INT8,
        tensor_w.get_dtype() == INT8, tensor_o.get_dtype() == INT8);
    cast_from_int32(tensor_o, buff.data());
    return;
  }
  // Removes the zero points up front, so the core loop needs none: a UINT8 value of 130 with zero
  // point 128 becomes 130 + (-128) = 2.
  add_offset(in.data(), left_zero_point, tensor_i.count());
  add_offset(wt.data(), right_zero_point, tensor_w.count());
  compute_conv_core<int>(in.data(), wt.data(), buff.data(), bias_ptr, have_bias, group, n, c, h, w,
                         oc, oh, ow, kh, kw, dh, dw, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h,
                         stride_w, 0, 0, 0, 0, 0);
  for (int32& v : buff) v = ScaleQuantize(quantize_param, &v, 0);
  // The output zero point is added after scaling, because it is counted in output steps.
  // Low-precision symmetric mode with an output zero point of 128 takes the route below instead,
  // so that post-processing sees int8 values before the shift.
  if (mode != LowPrecisionSymmetric || output_zero_point != 128) {
    for (int32& v : buff) v += output_zero_point;
    cast_from_int32(tensor_o, buff.data());
    QuantizePostProcess(tensor_o, quantize_param);
    return;
  }
  // Computed as int8 and moved into the unsigned range by +128.
  QYLANG_CHECK(tensor_o.get_dtype() == UINT8);
  Tensor as_int8(INT8, tensor_o.shape());
  cast_from_int32(as_int8, buff.data());
  QuantizePostProcess(as_int8, quantize_param);
  const uint8* s = static_cast<const uint8*>(host(as_int8));
  uint8* d = static_cast<uint8*>(host(tensor_o));
  // Works on raw bytes and wraps modulo 256: -5 is stored as 251, and 251 + 128 = 379 becomes 123,
  // which is -5 + 128.
  for (int64 i = 0; i < tensor_o.count(); ++i) d[i] = static_cast<uint8>(s[i] + 128);
}

void ConvBuilder::compute() {
  // Stands in for a missing bias, since the call takes a reference; have_bias_ keeps its data from
  // being read.
  Tensor empty;
  compute(*inputs_[0], *inputs_[1], have_bias_ ? *inputs_[2] : empty, *outputs_[0], have_bias_, kh_,
          kw_, dh_, dw_, pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_, stride_h_, stride_w_, groups_,
          scale_, mode_, -left_zero_point_, -right_zero_point_, output_zero_point_);
}

void ConvBuilder::build_for_npu() {
  const Tensor& input = *inputs_[0];
  const Tensor& weight = *inputs_[1];
  const Tensor& output = *outputs_[0];
  DataInfo in_data = describe_tensor(input);
  DataInfo weight_data = describe_tensor(weight);
  DataInfo out_data = describe_output(output);
  DataInfo bias_data;
  memset(&bias_data, 0, sizeof(bias_data));
  DataType dtype_b = INT32;
  if (have_bias_) {
    bias_data = describe_tensor(*inputs_[2]);
    dtype_b = inputs_[2]->get_dtype();
  }
  const int ic = input.channel(), oc = output.channel();
  const bool one_channel_groups = has_one_channel_per_group(groups_, ic, oc);

  float scale_f = static_cast<float>(scale_);
  int zero_points[3] = {left_zero_point_, right_zero_point_, output_zero_point_};
  QyFloatArray scale_array{1, &scale_f};
  QyIntArray zp_arrays[3] = {{1, &zero_points[0]}, {1, &zero_points[1]}, {1, &zero_points[2]}};
  // Holds pointers to scale_f and zero_points, not their values. A later change to zero_points[0]
  // therefore still reaches the layer, and these locals must live until the layer call returns.
  QyQuantizeInfo quantize_info{1, &scale_array, 3, zp_arrays};

  // May end up different from have_bias_: folding can create a bias where none was given, or move
  // an existing one into the offsets.
  bool have_bias = have_bias_;
  // Declared at function scope because bias_data and out_data may point into these buffers until
  // the final call.
  std::vector<int16> folded16;
  std::vector<int32> folded32;
  std::vector<float> offsets;
  std::string bias_name;
  int bias_shape[4] = {1, oc, 1, 1};
  if (!is_float_type(input.get_dtype()) && mode_ == HighPrecisionAsymmetric &&
      !one_channel_groups) {
    // UINT8 zero points are counted from 128, so 128 gives 0 and needs no folding, while 130 gives
    // 2. An INT8 zero point is taken as it is.
    const int left_value = left_zero_point_ - (input.get_dtype() == UINT8 ? 128 : 0);
    zero_points[0] = left_value;
    if (left_value != 0) {
      // The input zero point's share of every output: the convolution of a
      // plane of -left_value with the zero-point-free kernel, taps inside
      // the image only.
      std::vector<int> in_shape = input.shape(), out_shape = output.shape();
      // The share does not depend on the input's values, so one batch is enough.
      in_shape[0] = 1;
      out_shape[0] = 1;
      Tensor z_in(INT32, in_shape), z_w(INT32, weight.shape()), z(INT32, out_shape);
      int32* zi = static_cast<int32*>(host(z_in));
      // With z as left_value and r as the kernel's zero point, (x - z) * (w - r) equals x * (w -
      // r) plus -z * (w - r), and the second part is known ahead of time. For x = 7, z = 2 and w -
      // r = 3, that is 21 - 6 = 15.
      for (int64 i = 0; i < z_in.count(); ++i) zi[i] = -left_value;
      int32* zw = static_cast<int32*>(host(z_w));
      cast_to_int32(weight, zw);
      for (int64 i = 0; i < z_w.count(); ++i) zw[i] -= right_zero_point_;
      const QyLangQuantizeMode saved = qylang_quantize_mode;
      // The mode is a global that compute() consults. Under TPU_DEBUG the asymmetric mode_ would
      // select the other core loop, so it is switched for this one call and put back afterwards.
      qylang_quantize_mode = DEFAULT_QUANTIZE;
      Tensor empty;
      // The offsets are 0 and the scale is 1 because the zero points are already worked into both
      // tensors and raw sums are wanted.
      compute(z_in, z_w, empty, z, false, kh_, kw_, dh_, dw_, pad_h_t_, pad_h_b_, pad_w_l_,
              pad_w_r_, stride_h_, stride_w_, groups_, 1.0, mode_, 0, 0, 0);
      qylang_quantize_mode = saved;
      const int32* zv = static_cast<const int32*>(host(z));
      const int64 plane = static_cast<int64>(output.height()) * output.width();
      // Without padding every window lies fully inside the image, so the share is one constant per
      // channel and fits in the bias. With padding it varies by position: for a 3x3 kernel of ones
      // and left_value 2, an inner output gets -18, but a corner with pad 1 covers 4 taps and gets
      // -8.
      if (pad_h_t_ + pad_h_b_ + pad_w_l_ + pad_w_r_ == 0) {
        if (have_bias_ && dtype_b == INT16) {
          const int16* b = static_cast<const int16*>(host(*inputs_[2]));
          folded16.resize(static_cast<size_t>(oc));
          for (int ch = 0; ch < oc; ++ch)
            folded16[ch] = static_cast<int16>(saturate<int>(b[ch] + zv[ch * plane], INT16));
          bias_data.data = folded16.data();
        } else if (have_bias_ && dtype_b == INT32) {
          const int32* b = static_cast<const int32*>(host(*inputs_[2]));
          folded32.resize(static_cast<size_t>(oc));
          for (int ch = 0; ch < oc; ++ch) folded32[ch] = b[ch] + zv[ch * plane];
          bias_data.data = folded32.data();
        } else if (have_bias_) {
          not_support_dtype();
        } else {
          folded32.resize(static_cast<size_t>(oc));
          for (int ch = 0; ch < oc; ++ch) folded32[ch] = zv[ch * plane];
          // No bias tensor exists here, so a coefficient of shape {1, oc, 1, 1} is described from
          // scratch, and have_bias is raised so that the layer uses it.
          bias_name = input.name() + "@bias";
          bias_data.name = const_cast<char*>(bias_name.c_str());
          bias_data.shape = bias_shape;
          bias_data.dim = 4;
          bias_data.is_coeff = 1;
          bias_data.data = folded32.data();
          bias_data.scale = 1;
          bias_data.rshift_num = 0;
          bias_data.data_type = DTYPE_INT32;
          have_bias = true;
        }
      } else {
        // The loop below reads the bias as either INT16 or INT32, so other types must stop here.
        if (have_bias_ && dtype_b != INT16 && dtype_b != INT32) not_support_dtype();
        const int64 total = z.count();
        offsets.resize(static_cast<size_t>(total));
        for (int64 i = 0; i < total; ++i) {
          int32 b = 0;
          if (have_bias_) {
            const int ch = static_cast<int>((i / plane) % oc);
            b = dtype_b == INT16 ? static_cast<const int16*>(host(*inputs_[2]))[ch]
                                 : static_cast<const int32*>(host(*inputs_[2]))[ch];
          }
          // Brought to the output's scale and kept in float: with scale 0.5, a share of -8 and a
          // bias of 20 give 6.0.
          offsets[i] = scale_f * static_cast<float>(zv[i] + b);
        }
        out_data.data = offsets.data();
        // The bias is already part of the offsets; leaving this set would count it twice.
        have_bias = false;
      }
    }
  }

  qycompiler::QyConvParam param;
  // Clears the fields that are not assigned below, so it has to come before the assignments.
  memset(&param, 0, sizeof(param));
  param.layer_name = nullptr;
  param.kh = kh_;
  param.kw = kw_;
  param.pad_h_t = pad_h_t_;
  param.pad_h_b = pad_h_b_;
  param.pad_w_l = pad_w_l_;
  param.pad_w_r = pad_w_r_;
  param.stride_h = stride_h_;
  param.stride_w = stride_w_;
  param.dh = dh_;
  param.dw = dw_;
  param.have_bias = have_bias;
  param.groups = groups_;
  param.use_winograd = false;
  param.scale = scale_f;
  param.mode = mode_;
  param.is_tf_same_pad = is_tf_same_pad;
  param.quantize_info = quantize_info;

  if (weight.get_tensor_type() == DATA_TENSOR && weight.get_dtype() == FLOAT32) {
    // A kernel computed by the network. A constant float bias rides along so
    // that chip and host add the same bias.
    const float* bias_values = nullptr;
    if (have_bias_) {
      // The bias values are read from the host right now as float, so they must be constant and
      // FLOAT32. This is stricter than pre_build(), which accepts other float widths.
      QYLANG_CHECK(inputs_[2]->get_tensor_type() == COEFF_TENSOR);
      QYLANG_CHECK(inputs_[2]->get_dtype() == FLOAT32);
      bias_values = static_cast<const float*>(host(*inputs_[2]));
    }
    const std::string layer_name = input.name() + "@neuronweight";
    add_conv_weight_layer(
        p_qycompiler, input.shape().data(), input.num_axes(), input.name().c_str(),
        output.shape().data(), output.num_axes(), output.name().c_str(), layer_name.c_str(),
        weight.shape().data(), weight.num_axes(), weight.name().c_str(), bias_values, groups_,
        pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_, stride_h_, stride_w_, dh_, dw_, have_bias_ ? 1 : 0);
    return;
  }
  LOG(INFO) << "[DEBUG 1] bias_data.data_type = " << static_cast<int>(bias_data.data_type)
            << ", dtype_b = " << static_cast<int>(dtype_b);
  add_conv_layer_unified(p_qycompiler, in_data, out_data, weight_data, bias_data, param);
}

void conv(std::vector<Tensor*> tensor_i, Tensor& tensor_o, ConvParam param) {
  std::vector<const Tensor*> srcs(tensor_i.begin(), tensor_i.end());
  std::vector<Tensor*> dsts{&tensor_o};
  // The kernel's extent is read before the builder's checks run.
  try {
    QYLANG_CHECK(tensor_i.size() == 2 || tensor_i.size() == 3);
    QYLANG_CHECK(tensor_i[1]->num_axes() == 4);
  } catch (Error& e) {
    // An error raised here comes before build() is reached, so the operation and output name are
    // attached by hand. Catching by reference and rethrowing with a bare throw keeps the same
    // object with its added context.
    e.set_context("conv", tensor_o.name());
    throw;
  }
  const int kh = tensor_i[1]->shape()[2];
  const int kw = tensor_i[1]->shape()[3];
  ConvBuilder builder(srcs, dsts, param.groups, kh, kw, param.dh, param.dw, param.pad_h_t,
                      param.pad_h_b, param.pad_w_l, param.pad_w_r, param.stride_h, param.stride_w,
                      param.scale, param.mode, param.left_zero_point, param.right_zero_point,
                      param.output_zero_point, false);
  builder.build();
}

}  // namespace qylang
