/*
 * Runs a five-axis convolution on the host or describes it as layers for the core. The builder
 * refuses shapes and types the later steps cannot take, then sizes the output; both paths read
 * that shape, so reshape() has to come before them. On the host, float types go straight through
 * the reference loops, while 8-bit integers are widened to int32, convolved, biased and then
 * scaled. For the core, an integer scale is split into a right shift and, where that is not exact,
 * a second multiply layer.
 */
#include "conv3d_builder.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "quantize.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

void* host(const Tensor& t) { return t.get_memdata()->data(); }

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// The type's zero, product and sum (int wraps modulo 2^32).
template <typename T>
T zero_of() {
  return T(0);
}
template <typename T>
T mac(T acc, T window, T kernel) {
  return acc + window * kernel;
}
// A fused multiply-add rounds once, after the sum, and can differ in the last bit. Storing the
// product in a volatile forces its own rounding whatever the compiler would contract.
template <>
float mac<float>(float acc, float window, float kernel) {
  volatile float p = kernel * window;  // rounded on its own, never fused
  return acc + p;
}
// Signed overflow is undefined in C++, so both steps run on uint32_t: 70000 * 70000 = 4900000000
// becomes 605032704 once 2^32 is taken off.
template <>
int mac<int>(int acc, int window, int kernel) {
  const uint32_t p = static_cast<uint32_t>(window) * static_cast<uint32_t>(kernel);
  return static_cast<int>(static_cast<uint32_t>(acc) + p);
}

// Host data widened to float (the core's float 3-D layers take float
// coefficients).
std::vector<float> as_floats(const Tensor& t) {
  std::vector<float> out(static_cast<size_t>(t.count()));
  const void* d = host(t);
  for (size_t i = 0; i < out.size(); ++i) {
    switch (t.get_dtype()) {
      case FLOAT16:
        out[i] = static_cast<float>(static_cast<const fp16*>(d)[i]);
        break;
      case BF16:
        out[i] = static_cast<float>(static_cast<const bf16*>(d)[i]);
        break;
      // Other types are read as 32-bit floats, so the caller must have ruled out narrower ones.
      // build_for_npu() does so with is_float_type() before it converts.
      default:
        out[i] = static_cast<const float*>(d)[i];
    }
  }
  return out;
}

}  // namespace

// A null vector keeps the defaults. A short one fills just the leading entries, and surplus
// entries are ignored: pad {2, 2} sets both depth pads and leaves height and width at 0.
Conv3dParam::Conv3dParam(int groups, const std::vector<int>* dilation, const std::vector<int>* pad,
                         const std::vector<int>* stride, double scale)
    : groups(groups), dilation{1, 1, 1}, pad{0, 0, 0, 0, 0, 0}, stride{1, 1, 1}, scale(scale) {
  for (size_t i = 0; dilation != nullptr && i < dilation->size() && i < 3; ++i)
    this->dilation[i] = (*dilation)[i];
  for (size_t i = 0; pad != nullptr && i < pad->size() && i < 6; ++i) this->pad[i] = (*pad)[i];
  for (size_t i = 0; stride != nullptr && i < stride->size() && i < 3; ++i)
    this->stride[i] = (*stride)[i];
}

// Walks the whole dilated window for each output element and feeds zero into mac() where a
// position lies outside the input or between kernel taps. The sizes in s must already agree with
// the buffers, because nothing is checked here.
template <typename T>
void conv3d_reference(const T* input, const T* weight, T* output, const Conv3dShape& s) {
  const int n = s.in[0], c = s.in[1], d = s.in[2], h = s.in[3], w = s.in[4];
  const int oc = s.out[1], od = s.out[2], oh = s.out[3], ow = s.out[4];
  const int fc = s.weight[1], kd = s.weight[2], kh = s.weight[3], kw = s.weight[4];
  // Span of the dilated kernel: 3 taps with dilation 2 cover 2 * (3 - 1) + 1 = 5 positions, with
  // taps at offsets 0, 2 and 4.
  const int kde = s.dilation[0] * (kd - 1) + 1, khe = s.dilation[1] * (kh - 1) + 1,
            kwe = s.dilation[2] * (kw - 1) + 1;
  const int ocg = oc / s.groups;
  const T zero = zero_of<T>();
  for (int b = 0; b < s.out[0]; ++b) {
    for (int z = 0; z < od; ++z) {
      for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
          // Groups split both channel axes. With 6 input channels, 8 output channels and 2 groups,
          // group 1 reads channels 3 to 5 and writes channels 4 to 7.
          for (int g = 0; g < s.groups; ++g) {
            for (int k = 0; k < ocg; ++k) {
              const int o = g * ocg + k;
              T acc = zero;
              for (int ci = 0; ci < fc; ++ci) {
                const int ch = g * fc + ci;
                for (int a = 0; a < kde; ++a) {
                  // Only the leading pads (entries 0, 2 and 4) shift the window; the trailing ones
                  // act through the output size. With stride 2 and pad 1, output 0 starts at input
                  // -1 and output 1 at input 1.
                  const int id = z * s.stride[0] + a - s.pad[0];
                  for (int e = 0; e < khe; ++e) {
                    const int iy = y * s.stride[1] + e - s.pad[2];
                    for (int f = 0; f < kwe; ++f) {
                      const int ix = x * s.stride[2] + f - s.pad[4];
                      const bool inside =
                          id >= 0 && id < d && iy >= 0 && iy < h && ix >= 0 && ix < w && b < n;
                      const T win =
                          inside
                              ? input[(((static_cast<int64>(b) * c + ch) * d + id) * h + iy) * w +
                                      ix]
                              : zero;
                      const bool tap = a % s.dilation[0] == 0 && e % s.dilation[1] == 0 &&
                                       f % s.dilation[2] == 0;
                      const T ker = tap ? weight[(((static_cast<int64>(o) * fc + ci) * kd +
                                                   a / s.dilation[0]) *
                                                      kh +
                                                  e / s.dilation[1]) *
                                                     kw +
                                                 f / s.dilation[2]]
                                        : zero;
                      acc = mac<T>(acc, win, ker);
                    }
                  }
                }
              }
              output[(((static_cast<int64>(b) * oc + o) * od + z) * oh + y) * ow + x] = acc;
            }
          }
        }
      }
    }
  }
}

// The template body is in this source file, so an element type used elsewhere needs an
// instantiation here to link.
template void conv3d_reference<float>(const float*, const float*, float*, const Conv3dShape&);
template void conv3d_reference<fp16>(const fp16*, const fp16*, fp16*, const Conv3dShape&);
template void conv3d_reference<bf16>(const bf16*, const bf16*, bf16*, const Conv3dShape&);
template void conv3d_reference<int>(const int*, const int*, int*, const Conv3dShape&);

Conv3dBuilder::Conv3dBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int groups, int dilation_d,
                             int dilation_h, int dilation_w, int pad_d_0, int pad_d_1, int pad_h_0,
                             int pad_h_1, int pad_w_0, int pad_w_1, int stride_d, int stride_h,
                             int stride_w, double scale)
    : IRBuilder(inputs, outputs),
      groups(groups),
      have_bias(inputs.size() > 2),
      dilation_d(dilation_d),
      dilation_h(dilation_h),
      dilation_w(dilation_w),
      pad_d_0(pad_d_0),
      pad_d_1(pad_d_1),
      pad_h_0(pad_h_0),
      pad_h_1(pad_h_1),
      pad_w_0(pad_w_0),
      pad_w_1(pad_w_1),
      stride_d(stride_d),
      stride_h(stride_h),
      stride_w(stride_w),
      scale_(scale) {
  QYLANG_CHECK(inputs.size() >= 2 && inputs.size() <= 3);
}

void Conv3dBuilder::pre_build() {
  QYLANG_CHECK_GT(groups, 0);
  QYLANG_CHECK_GE(pad_d_0, 0);
  QYLANG_CHECK_GE(pad_h_0, 0);
  QYLANG_CHECK_GE(pad_w_0, 0);
  QYLANG_CHECK_GE(pad_d_1, 0);
  QYLANG_CHECK_GE(pad_h_1, 0);
  QYLANG_CHECK_GE(pad_w_1, 0);
  QYLANG_CHECK_GT(dilation_d, 0);
  QYLANG_CHECK_GT(dilation_h, 0);
  QYLANG_CHECK_GT(dilation_w, 0);
  QYLANG_CHECK_GT(stride_d, 0);
  QYLANG_CHECK_GT(stride_h, 0);
  QYLANG_CHECK_GT(stride_w, 0);
  QYLANG_CHECK_EQ(this->inputs_[0]->num_axes(), 5);
  QYLANG_CHECK_EQ(this->inputs_[1]->num_axes(), 5);
  const int in_c = inputs_[0]->shape(1), f_c = inputs_[1]->shape(1);
  // The kernel's second axis counts channels within one group: 6 input channels in 2 groups need a
  // kernel with 3.
  QYLANG_CHECK_EQ(in_c, f_c * groups);
  const int oc = inputs_[1]->shape(0);
  QYLANG_CHECK(oc % groups == 0);
  if (have_bias) {
    const Tensor& bias = *inputs_[2];
    QYLANG_CHECK(bias.num_axes() == 1 || bias.num_axes() == 5);
    if (bias.num_axes() == 5) {
      QYLANG_CHECK_EQ(bias.shape()[0], 1);
      QYLANG_CHECK_EQ(bias.shape()[2], 1);
      QYLANG_CHECK_EQ(bias.shape()[3], 1);
      QYLANG_CHECK_EQ(bias.shape()[4], 1);
    }
    QYLANG_CHECK_OP_TEXT(bias.count(), "bias.count()", ==, oc, "output.shape()[1]");
  }
  // A zero-padded extent below the dilated kernel would let the window read
  // past the input.
  const int dil[3] = {dilation_d, dilation_h, dilation_w};
  const int pads[3] = {pad_d_0 + pad_d_1, pad_h_0 + pad_h_1, pad_w_0 + pad_w_1};
  for (int i = 0; i < 3; ++i) {
    const int extent = inputs_[0]->shape(2 + i) + pads[i];
    const int kernel = dil[i] * (inputs_[1]->shape(2 + i) - 1) + 1;
    // The check in reshape() cannot replace this one. An extent of 4 under a dilated kernel of 5
    // with stride 2 gives (4 - 5) / 2 + 1 = 1 there, because integer division truncates toward
    // zero.
    QYLANG_CHECK(extent >= kernel);
  }
  const DataType t = inputs_[0]->get_dtype();
  QYLANG_CHECK(t == FLOAT32 || t == FLOAT16 || t == BF16 || t == INT8 || t == UINT8);
  if (is_float_type(t)) {
    // Kernel, bias and output are read and written in the input's type.
    QYLANG_CHECK(inputs_[1]->get_dtype() == t);
    if (have_bias) QYLANG_CHECK(inputs_[2]->get_dtype() == t);
    QYLANG_CHECK(outputs_[0]->get_dtype() == t);
    return;
  }
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);
  QYLANG_CHECK(std::isfinite(scale_) && scale_ > 0);
  if (have_bias) {
    const DataType bt = inputs_[2]->get_dtype();
    QYLANG_CHECK(bt == INT8 || bt == INT16 || bt == INT32 || bt == UINT8 || bt == UINT16 ||
                 bt == UINT32);
    // The fixed-point layer carries the bias as 16-bit values.
    const bool sign = bt == INT8 || bt == INT16 || bt == INT32;
    for (int64 i = 0; i < inputs_[2]->count(); ++i) {
      // UINT32 is widened from its own type, so values above INT32_MAX keep their size for the
      // range test. An unsigned 40000 passes, while a signed 40000 is refused.
      const int64 v = bt == UINT32
                          ? static_cast<int64>(static_cast<const uint32*>(host(*inputs_[2]))[i])
                          : static_cast<int64>(cast_to_int32(*inputs_[2], i));
      if (sign) {
        QYLANG_CHECK(v >= INT16_MIN && v <= INT16_MAX);
      } else {
        QYLANG_CHECK(v >= 0 && v <= UINT16_MAX);
      }
    }
  }
}

// Takes the batch from the input and the channels from the kernel's first axis. Depth 8 with pads
// 1 and 1, kernel span 3 and stride 2 gives (10 - 3) / 2 + 1 = 4.
void Conv3dBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  const int kde = dilation_d * (w.shape(2) - 1) + 1, khe = dilation_h * (w.shape(3) - 1) + 1,
            kwe = dilation_w * (w.shape(4) - 1) + 1;
  std::vector<int> out_shape{in.shape(0), w.shape(0),
                             (in.shape(2) + pad_d_0 + pad_d_1 - kde) / stride_d + 1,
                             (in.shape(3) + pad_h_0 + pad_h_1 - khe) / stride_h + 1,
                             (in.shape(4) + pad_w_0 + pad_w_1 - kwe) / stride_w + 1};
  for (int i = 2; i < 5; ++i) QYLANG_CHECK_GT(out_shape[i], 0);
  outputs_[0]->reshape(out_shape[0], out_shape[1], out_shape[2], out_shape[3], out_shape[4]);
}

// Copies the output's shape too, so the result is valid only once reshape() has run.
Conv3dShape Conv3dBuilder::geometry() const {
  Conv3dShape s;
  for (int i = 0; i < 5; ++i) {
    s.in[i] = inputs_[0]->shape(i);
    s.weight[i] = inputs_[1]->shape(i);
    s.out[i] = outputs_[0]->shape(i);
  }
  s.groups = groups;
  s.dilation[0] = dilation_d, s.dilation[1] = dilation_h, s.dilation[2] = dilation_w;
  s.pad[0] = pad_d_0, s.pad[1] = pad_d_1, s.pad[2] = pad_h_0, s.pad[3] = pad_h_1;
  s.pad[4] = pad_w_0, s.pad[5] = pad_w_1;
  s.stride[0] = stride_d, s.stride[1] = stride_h, s.stride[2] = stride_w;
  return s;
}

// The bias goes onto the raw sums, before any scaling, so an integer bias is counted in units of
// input times kernel.
template <typename T>
void Conv3dBuilder::calc(const T* input, const T* weight, const T* bias, T* out) {
  QYLANG_CHECK(outputs_[0]->shape(0) >= 1);
  conv3d_reference<T>(input, weight, out, geometry());
  if (have_bias) add_bias<T>(bias, out);
}

template <typename T>
void Conv3dBuilder::add_bias(const T* bias, T* out) {
  const Tensor& o = *outputs_[0];
  const int64 plane = static_cast<int64>(o.shape(2)) * o.shape(3) * o.shape(4);
  const int oc = o.shape(1);
  for (int64 i = 0; i < o.count(); ++i) {
    // A run of plane elements belongs to one channel. With a plane of 8 and 3 channels, element 30
    // gives 30 / 8 = 3 and 3 % 3 = 0, which is channel 0 of the second batch.
    const int c = static_cast<int>((i / plane) % oc);
    out[i] = out[i] + bias[c];
  }
}

// Adds through uint32_t for the same reason as mac<int>(): the sum may wrap, and signed overflow
// is undefined.
template <>
void Conv3dBuilder::add_bias<int>(const int* bias, int* out) {
  const Tensor& o = *outputs_[0];
  const int64 plane = static_cast<int64>(o.shape(2)) * o.shape(3) * o.shape(4);
  const int oc = o.shape(1);
  for (int64 i = 0; i < o.count(); ++i) {
    const int c = static_cast<int>((i / plane) % oc);
    out[i] = static_cast<int>(static_cast<uint32_t>(bias[c]) + static_cast<uint32_t>(out[i]));
  }
}

template <>
void Conv3dBuilder::add_bias<float>(const float* bias, float* out) {
  const Tensor& o = *outputs_[0];
  const int64 plane = static_cast<int64>(o.shape(2)) * o.shape(3) * o.shape(4);
  const int oc = o.shape(1);
  for (int64 i = 0; i < o.count(); ++i) out[i] = bias[(i / plane) % oc] + out[i];
}

void Conv3dBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  const DataType t = in.get_dtype();
  // The null pointer handed in serves to name the element type and is never dereferenced.
  auto run = [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    calc<T>(static_cast<const T*>(host(in)), static_cast<const T*>(host(w)),
            have_bias ? static_cast<const T*>(host(*inputs_[2])) : nullptr,
            static_cast<T*>(host(out)));
  };
  if (t == FLOAT32) return run(static_cast<float*>(nullptr));
  if (t == FLOAT16) return run(static_cast<fp16*>(nullptr));
  if (t == BF16) return run(static_cast<bf16*>(nullptr));
  if (t != INT8 && t != UINT8) return;
  QuantizeParams params;
  QuantizePreprocess(&params, scale_);
  // Widening both operands to int32 lets INT8 and UINT8 mix freely in one integer path. The sums
  // stay in int32 until the bias is in, and the scale is applied after that.
  std::vector<int32> ib(static_cast<size_t>(in.count())), wb(static_cast<size_t>(w.count()));
  std::vector<int32> bb, ob(static_cast<size_t>(out.count()));
  cast_to_int32(in, ib.data());
  cast_to_int32(w, wb.data());
  if (have_bias) {
    bb.resize(static_cast<size_t>(inputs_[2]->count()));
    BiasQuantize(*inputs_[2], bb.data(), false);
  }
  calc<int>(ib.data(), wb.data(), have_bias ? bb.data() : nullptr, ob.data());
  for (int32& v : ob) v = ScaleQuantize(params, &v, 0);
  cast_from_int32(out, ob.data());
  QuantizePostProcess(out, params);
}

void Conv3dBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  const Tensor& out = *outputs_[0];
  const std::string layer_name = "Conv3d_" + in.name() + "_" + out.name();
  const int kd = w.shape(2), kh = w.shape(3), kw = w.shape(4);
  if (is_float_type(in.get_dtype())) {
    const std::vector<float> weight = as_floats(w);
    const std::vector<float> bias = have_bias ? as_floats(*inputs_[2]) : std::vector<float>();
    add_conv3d_layer(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                     out.shape().data(), out.num_axes(), out.name().c_str(), layer_name.c_str(),
                     weight.data(), have_bias ? bias.data() : nullptr, kd, kh, kw, groups, pad_d_0,
                     pad_d_1, pad_h_0, pad_h_1, pad_w_0, pad_w_1, stride_d, stride_h, stride_w,
                     dilation_d, dilation_h, dilation_w, have_bias);
    return;
  }
  // Splits the scale into a shift and a rest. For 0.3, log2(1 / 0.3) is about 1.74, so rshift is 2
  // and residual is 4 * 0.3 = 1.2. A scale of 0.25 leaves exactly 1 and needs no second layer.
  const int rshift = static_cast<int>(std::ceil(std::log2(1.0 / scale_)));
  const float residual = static_cast<float>(std::ldexp(1.0, rshift) * scale_);
  const bool second = residual != 1.0f;
  // The rest becomes a fixed-point factor with 7 fraction bits: 1.2 * 128 = 153.6 is cut to 153.
  // The 128 has to match the 7 passed to the shift layer below.
  const int multiplier = second ? static_cast<int>(residual * 128) : 1;
  // With two layers the convolution writes an intermediate tensor, because the output's own name
  // belongs to the result of the multiply.
  const std::string conv_out = second ? out.name() + "@midname" : out.name();
  std::vector<int16> bias16;
  int bias_sign = 0;
  if (have_bias) {
    const Tensor& b = *inputs_[2];
    const DataType bt = b.get_dtype();
    bias_sign = bt == INT8 || bt == INT16 || bt == INT32;
    bias16.resize(static_cast<size_t>(b.count()));
    for (int64 i = 0; i < b.count(); ++i) {
      const int64 v = bt == UINT32 ? static_cast<int64>(static_cast<const uint32*>(host(b))[i])
                                   : static_cast<int64>(cast_to_int32(b, i));
      // Keeps the 16 bits as they are, and bias_sign tells how to read them: an unsigned 40000 is
      // stored as -25536. No bits are lost, since pre_build() has limited the range.
      bias16[static_cast<size_t>(i)] = static_cast<int16>(static_cast<uint16_t>(v));
    }
  }
  add_conv3d_layer_fix8b(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                         out.shape().data(), out.num_axes(), conv_out.c_str(), layer_name.c_str(),
                         host(w), have_bias ? bias16.data() : nullptr, kd, kh, kw, groups, pad_d_0,
                         pad_d_1, pad_h_0, pad_h_1, pad_w_0, pad_w_1, stride_d, stride_h, stride_w,
                         dilation_d, dilation_h, dilation_w, have_bias, in.get_dtype() == INT8,
                         out.get_dtype() == INT8, w.get_dtype() == INT8, bias_sign, rshift);
  if (!second) return;
  qycompiler::DataInfo a = describe_tensor(out);
  // The name borrows conv_out's buffer, so conv_out must stay alive and unchanged until the layer
  // call returns. Apart from the name, the intermediate is described exactly like the output.
  a.name = const_cast<char*>(conv_out.c_str());
  qycompiler::DataInfo b;
  // This operand names no tensor and holds just a type; the factor itself is passed as multiplier.
  memset(&b, 0, sizeof(b));
  b.data_type = DTYPE_INT32;
  qycompiler::DataInfo o = describe_tensor(out);
  add_binary_shift_layer_unified(p_qycompiler, 7, BINARY_MUL, 1, multiplier, 0, a, b, o, ROUND_INF,
                                 true);
}

// The param arrays run depth, height, width, and pad gives the leading before the trailing side of
// each axis.
void conv3d(std::vector<Tensor*> inputs, Tensor& output, const Conv3dParam& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  Conv3dBuilder builder(srcs, dsts, param.groups, param.dilation[0], param.dilation[1],
                        param.dilation[2], param.pad[0], param.pad[1], param.pad[2], param.pad[3],
                        param.pad[4], param.pad[5], param.stride[0], param.stride[1],
                        param.stride[2], param.scale);
  builder.build();
}

}  // namespace qylang
