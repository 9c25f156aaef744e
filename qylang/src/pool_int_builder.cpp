/*
 * Pools four-axis integer images, with one builder for averages and one for maxima; pool_int picks
 * between them. On the host both widen the input to int32, skip window taps outside the image and
 * share one formula for the output extent. compute takes its extents from the output tensor, so
 * reshape has to come first. The average's build_for_npu does more than pass parameters on: where
 * the chip's divisor would differ from the host's, it turns the padding into a separate pad layer
 * and looks for a ceil mode that keeps the output size.
 */
#include "pool_int_builder.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "data_info.h"
#include "fatal.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"
#include "rounding.h"

namespace qylang {

namespace {

// The input widened to int32: INT8 and INT16 sign-extended, UINT8
// zero-extended.
std::vector<int32> widened(const Tensor& t) {
  std::vector<int32> out(static_cast<size_t>(t.count()));
  const void* d = t.get_memdata()->data();
  for (size_t i = 0; i < out.size(); ++i) {
    switch (t.get_dtype()) {
      case INT8:
        out[i] = static_cast<const int8*>(d)[i];
        break;
      case INT16:
        out[i] = static_cast<const int16*>(d)[i];
        break;
      default:
        out[i] = static_cast<const uint8*>(d)[i];
        break;
    }
  }
  return out;
}

// Output extent with the three ceil modes.
int pooled(int in, int pad_lead, int pad_trail, int extent, int stride, int ceil_mode) {
  // extent is the number of elements the kernel spans, dilation included. For in = 5, no padding,
  // extent 2 and stride 2, the span of 3 gives 2 windows and a remainder; mode 1 adds a third, and
  // mode 2 does so too, since that window starts at 4, before the end of the image.
  const int span = in + pad_lead + pad_trail - extent;
  int out = span / stride + 1;
  if (span % stride != 0 && (ceil_mode == 1 || (ceil_mode == 2 && stride * out < in + pad_lead))) {
    ++out;
  }
  return out;
}

// The number is kept as it is, so both enumerations have to agree on it.
DATA_TYPE_T core_type(DataType t) { return static_cast<DATA_TYPE_T>(t); }

}  // namespace

AvgPoolIntBuilder::AvgPoolIntBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, int kh, int kw, int dh, int dw,
                                     int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                     int stride_h, int stride_w, unsigned char scale,
                                     unsigned char rshift, int avg_pool_mode, int out_ceil_mode,
                                     int quant_mode)
    : IRBuilder(inputs, outputs),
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
      rshift_(rshift),
      avg_pool_mode_(avg_pool_mode),
      out_ceil_mode_(out_ceil_mode),
      quant_mode_(quant_mode) {}

void AvgPoolIntBuilder::pre_build() {
  QYLANG_CHECK(this->inputs_[0] != this->outputs_[0]);
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  QYLANG_CHECK(this->inputs_[0]->num_axes() == 4);
  QYLANG_CHECK(quant_mode_ == 1 || quant_mode_ == 2);
  // INT16 is accepted for the host computation; build_for_npu takes the 8-bit types alone.
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8 ||
               inputs_[0]->get_dtype() == INT16);
}

void AvgPoolIntBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  // A dilated kernel spans dh_ * (kh_ - 1) + 1 elements, which is 5 for three taps at distance 2.
  const int oh =
      pooled(in.shape()[2], pad_h_t_, pad_h_b_, dh_ * (kh_ - 1) + 1, stride_h_, out_ceil_mode_);
  const int ow =
      pooled(in.shape()[3], pad_w_l_, pad_w_r_, dw_ * (kw_ - 1) + 1, stride_w_, out_ceil_mode_);
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(in.shape()[0], in.shape()[1], oh, ow);
}

void AvgPoolIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const std::vector<int32> x = widened(in);
  const int n = in.shape()[0], c = in.shape()[1], ih = in.shape()[2], iw = in.shape()[3];
  const int oh = out.shape()[2], ow = out.shape()[3];
  // Limits of the output type for the clamp below; int64 holds those of INT32 and UINT32 alike.
  int64 lo = 0, hi = 0;
  switch (out.get_dtype()) {
    case INT32:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case UINT32:
      lo = 0, hi = UINT32_MAX;
      break;
    case INT16:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case UINT16:
      lo = 0, hi = UINT16_MAX;
      break;
    case INT8:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case UINT8:
      lo = 0, hi = UINT8_MAX;
      break;
    default:
      break;
  }
  std::vector<int64> result(static_cast<size_t>(out.count()));
  for (int b = 0; b < n; ++b) {
    for (int y = 0; y < oh; ++y) {
      for (int xo = 0; xo < ow; ++xo) {
        for (int ch = 0; ch < c; ++ch) {
          const int hstart = y * stride_h_ - pad_h_t_;
          const int wstart = xo * stride_w_ - pad_w_l_;
          const int64 plane = (static_cast<int64>(b) * c + ch) * ih * iw;
          int64 sum = 0;
          int filter_count = 0;
          // The bounds skip taps outside the image: with hstart = -1 and a kernel of 3, fy starts
          // at 1, which is row 0.
          for (int fy = qylang_max(0, -hstart); fy < qylang_min(kh_, ih - hstart); ++fy) {
            for (int fx = qylang_max(0, -wstart); fx < qylang_min(kw_, iw - wstart); ++fx) {
              sum += x[static_cast<size_t>(plane + static_cast<int64>(hstart + fy) * iw + wstart +
                                           fx)];
              ++filter_count;
            }
          }
          // A window that misses the image altogether is refused, which also keeps the divisor
          // above zero.
          QYLANG_CHECK(filter_count > 0);
          // Mode 0 counts the padding inside the window as the chip's layer
          // does; a window the ceil mode adds past the padding is cut there.
          const int64 divisor =
              avg_pool_mode_ != 0
                  ? filter_count
                  : static_cast<int64>(qylang_min(hstart + kh_, ih + pad_h_b_) - hstart) *
                        (qylang_min(wstart + kw_, iw + pad_w_r_) - wstart);
          int64 v;
          // Mode 1 divides and rounds halves away from zero: 10 over 4 gives 3 and -10 gives -3.
          // Mode 2 takes no notice of the divisor, which scale_ and rshift_ have to express.
          if (quant_mode_ == 1) {
            v = sum > 0 ? (sum + divisor / 2) / divisor : (sum - divisor / 2) / divisor;
          } else {
            v = RightShiftRound<int64_t>(sum * scale_, rshift_, ROUNDING_HALF_UP);
          }
          // Clamped while still 64 bits wide, so that the narrowing store below loses nothing: 200
          // becomes 127 for INT8, and -3 becomes 0 for UINT8.
          v = v < lo ? lo : (v > hi ? hi : v);
          // The channel loop is innermost, but the index follows the n, c, h, w layout.
          result[static_cast<size_t>(((static_cast<int64>(b) * c + ch) * oh + y) * ow + xo)] = v;
        }
      }
    }
  }
  void* d = out.get_memdata()->data();
  for (size_t i = 0; i < result.size(); ++i) {
    switch (out.get_dtype()) {
      case INT32:
      case UINT32:
        static_cast<uint32*>(d)[i] = static_cast<uint32>(result[i]);
        break;
      case INT16:
      case UINT16:
        static_cast<uint16*>(d)[i] = static_cast<uint16>(result[i]);
        break;
      case INT8:
      case UINT8:
        static_cast<uint8*>(d)[i] = static_cast<uint8>(result[i]);
        break;
      default:
        break;
    }
  }
}

void AvgPoolIntBuilder::build_for_npu() {
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  // The chip widens the bottom (right) padding to reach the ceil mode's last
  // window and then divides that window by its whole size.
  const bool past_h = (out.shape()[2] - 1) * stride_h_ + kh_ > in.shape()[2] + pad_h_t_ + pad_h_b_;
  const bool past_w = (out.shape()[3] - 1) * stride_w_ + kw_ > in.shape()[3] + pad_w_l_ + pad_w_r_;
  std::vector<int> in_shape = in.shape();
  std::string in_name = in.name();
  int pads[4] = {pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_};
  int ceil_mode = out_ceil_mode_;
  int avg_mode = avg_pool_mode_;
  // Quant mode 2 needs no such rewrite because its result does not depend on the divisor, and the
  // other averaging modes count image elements alone.
  if (quant_mode_ == 1 && avg_pool_mode_ == 0 && (past_h || past_w)) {
    // The padding as zeros of a pad layer, then an average over image
    // elements only: its divisor counts the padding but not the part of
    // the last window beyond it, as the operator does.
    int pad_b = pad_h_b_, pad_r = pad_w_r_;
    std::vector<int> padded = in_shape;
    padded[2] += pad_h_t_ + pad_b;
    padded[3] += pad_w_l_ + pad_r;
    // The padding is now part of the image, so the old ceil mode may give another size; a mode
    // that still yields the planned output is looked up.
    ceil_mode = padded_ceil_mode(padded[2], padded[3], out.shape()[2], out.shape()[3]);
    if (ceil_mode < 0) {
      // Mode 2 grew one axis only. The other axis' trailing padding is cut
      // to the end of its last window, which leaves it no remainder: ceil
      // mode 1 then grows the first axis alone, and every window keeps its
      // taps and its divisor.
      const auto fitted = [](int in, int lead, int trail, int k, int stride, int o) {
        // Take height 4 with trailing padding 1 and width 5 without padding, kernel 2, stride 2
        // and mode 2: the output is 2 by 3. Padded to 5 by 5, no mode yields both. For the height,
        // cut = 1 * 2 + 2 - 4 = 0 removes the row no window touches, and mode 1 then gives 2 and
        // 3. An axis that grew, or whose last window ends before the image does, keeps its
        // padding.
        const int floor_count = (in + lead + trail - k) / stride + 1;
        const int cut = (o - 1) * stride + k - in - lead;
        return o == floor_count && cut >= 0 ? cut : trail;
      };
      pad_b = fitted(in_shape[2], pad_h_t_, pad_h_b_, kh_, stride_h_, out.shape()[2]);
      pad_r = fitted(in_shape[3], pad_w_l_, pad_w_r_, kw_, stride_w_, out.shape()[3]);
      padded[2] = in_shape[2] + pad_h_t_ + pad_b;
      padded[3] = in_shape[3] + pad_w_l_ + pad_r;
      ceil_mode = padded_ceil_mode(padded[2], padded[3], out.shape()[2], out.shape()[3]);
    }
    if (ceil_mode < 0) {
      QYLANG_FATAL(
          "pool_int layer %s: an average counting the padding whose last window reaches past it "
          "has no chip form; the chip counts that window whole\n",
          out.name().c_str());
    }
    // Without padding there is nothing to add, so the average reads the original input by its own
    // name.
    if (pad_h_t_ + pad_b + pad_w_l_ + pad_r != 0) {
      // The same string names the pad layer's output and the average's input, which links the two.
      // It is declared outside this block because the later call points into it as well.
      in_name = out.name() + "@avg_pool_pad";
      // Leading and trailing amounts for each axis, in n, c, h, w order.
      int flat[8] = {0, 0, 0, 0, pad_h_t_, pad_b, pad_w_l_, pad_r};
      qycompiler::DataInfo none;
      memset(&none, 0, sizeof(none));
      qycompiler::DataInfo padded_info = describe_output(in);
      padded_info.name = const_cast<char*>(in_name.c_str());
      padded_info.shape = padded.data();
      add_pad_layer_unified(p_qycompiler, flat, 0.0f, 0, 1, describe_tensor(in), none, padded_info);
    }
    in_shape = padded;
    // The padding now sits in the image, so the average must not add it again. Averaging mode 1
    // divides by image elements, which now include the zeros of the pad layer.
    pads[0] = pads[1] = pads[2] = pads[3] = 0;
    avg_mode = 1;
  }
  add_int8_quant_avg_pool_layer(
      p_qycompiler, in_shape.data(), in.num_axes(), in_name.c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), out.name().c_str(), kh_, kw_, pads[0],
      pads[1], pads[2], pads[3], stride_h_, stride_w_, dh_, dw_, scale_, rshift_, avg_mode,
      ceil_mode, 1, quant_mode_, core_type(in.get_dtype()), core_type(out.get_dtype()));
}

// Mode 2 looks at the leading padding, which the pad layer took over.
int AvgPoolIntBuilder::padded_ceil_mode(int h, int w, int oh, int ow) const {
  const auto size = [](int in, int k, int stride, int mode) {
    int o = (in - k) / stride + 1;
    if ((in - k) % stride != 0 && (mode == 1 || (mode == 2 && stride * o < in))) ++o;
    return o;
  };
  // Modes are tried from 0 up, and the first that fits both axes wins; -1 tells the caller that no
  // single mode serves both.
  for (int mode = 0; mode <= 2; ++mode) {
    if (size(h, kh_, stride_h_, mode) == oh && size(w, kw_, stride_w_, mode) == ow) return mode;
  }
  return -1;
}

PoolIntBuilder::PoolIntBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, int kh, int kw, int pad_h_t,
                               int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w,
                               bool is_avg_pool, int /*mode*/, int out_ceil_mode)
    : IRBuilder(inputs, outputs),
      kh_(kh),
      kw_(kw),
      pad_h_t_(pad_h_t),
      pad_h_b_(pad_h_b),
      pad_w_l_(pad_w_l),
      pad_w_r_(pad_w_r),
      stride_h_(stride_h),
      stride_w_(stride_w),
      is_avg_pool_(is_avg_pool),
      ceil_mode_(out_ceil_mode) {}

void PoolIntBuilder::pre_build() {
  QYLANG_CHECK(inputs_[0] != outputs_[0]);
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  QYLANG_CHECK(inputs_[0]->num_axes() == 4);
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8 ||
               inputs_[0]->get_dtype() == INT16);
  QYLANG_CHECK(outputs_[0]->get_dtype() == INT8 || outputs_[0]->get_dtype() == UINT8);
  QYLANG_CHECK(outputs_.size() == 1 || outputs_.size() == 2);
  // Positions are written as 32-bit integers.
  if (outputs_.size() == 2) QYLANG_CHECK(outputs_[1]->get_dtype() == INT32);
}

void PoolIntBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  const int oh = pooled(in.shape()[2], pad_h_t_, pad_h_b_, kh_, stride_h_, ceil_mode_);
  const int ow = pooled(in.shape()[3], pad_w_l_, pad_w_r_, kw_, stride_w_, ceil_mode_);
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(in.shape()[0], in.shape()[1], oh, ow);
  // Positions take the shape of the values, which lets compute index both outputs with one
  // counter.
  if (outputs_.size() == 2) outputs_[1]->reshape(in.shape()[0], in.shape()[1], oh, ow);
}

void PoolIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const std::vector<int32> x = widened(in);
  const int n = in.shape()[0], c = in.shape()[1], ih = in.shape()[2], iw = in.shape()[3];
  const int oh = outputs_[0]->shape()[2], ow = outputs_[0]->shape()[3];
  uint8* out = static_cast<uint8*>(outputs_[0]->get_memdata()->data());
  int32* pos =
      outputs_.size() == 2 ? static_cast<int32*>(outputs_[1]->get_memdata()->data()) : nullptr;
  int64 o = 0;
  for (int b = 0; b < n; ++b) {
    for (int ch = 0; ch < c; ++ch) {
      const int64 plane = (static_cast<int64>(b) * c + ch) * ih * iw;
      for (int y = 0; y < oh; ++y) {
        for (int xo = 0; xo < ow; ++xo, ++o) {
          // Below any widened value, so the first tap inside the image replaces it; later equal
          // values do not, as the comparison is strict. The position counts from the start of the
          // plane, without batch or channel.
          int32 best = INT32_MIN, best_pos = 0;
          for (int fy = 0; fy < kh_; ++fy) {
            for (int fx = 0; fx < kw_; ++fx) {
              const int iy = y * stride_h_ - pad_h_t_ + fy;
              const int ix = xo * stride_w_ - pad_w_l_ + fx;
              if (iy < 0 || iy >= ih || ix < 0 || ix >= iw) continue;
              const int32 v = x[static_cast<size_t>(plane + static_cast<int64>(iy) * iw + ix)];
              if (v > best) {
                best = v;
                best_pos = iy * iw + ix;
              }
            }
          }
          // The low byte, for INT8 and UINT8 outputs alike.
          out[o] = static_cast<uint8>(static_cast<uint32>(best));
          if (pos != nullptr) pos[o] = best_pos;
        }
      }
    }
  }
}

void PoolIntBuilder::build_for_npu() {
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  // The type flags are 1 for INT8 and 0 for UINT8, one for the input and one for the output.
  add_pooling_layer_fix8b(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                          out.shape().data(), out.num_axes(), out.name().c_str(), kh_, kw_,
                          pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_, stride_h_, stride_w_,
                          is_avg_pool_ ? 1 : 0, 0, in.get_dtype() == INT8 ? 1 : 0,
                          out.get_dtype() == INT8 ? 1 : 0, 0, ceil_mode_);
}

void pool_int(const Tensor& tensor_i, std::vector<Tensor*> tensor_o, const PoolIntParam& param) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs(tensor_o.begin(), tensor_o.end());
  if (param.is_avg_pool) {
    // Dilation is fixed at 1 for averages made here, and scale and rshift are reduced to their low
    // eight bits.
    AvgPoolIntBuilder builder(inputs, outputs, param.kernel_h, param.kernel_w, 1, 1, param.pad_h_t,
                              param.pad_h_b, param.pad_w_l, param.pad_w_r, param.stride_h,
                              param.stride_w, static_cast<unsigned char>(param.scale),
                              static_cast<unsigned char>(param.rshift), param.avg_pooling_mode,
                              param.out_ceil_mode, param.quant_mode);
    builder.build();
  } else {
    // Maximum pooling takes no scale, shift, averaging mode or quant mode from the parameters.
    PoolIntBuilder builder(inputs, outputs, param.kernel_h, param.kernel_w, param.pad_h_t,
                           param.pad_h_b, param.pad_w_l, param.pad_w_r, param.stride_h,
                           param.stride_w, false, 0, param.out_ceil_mode);
    builder.build();
  }
}

}  // namespace qylang
