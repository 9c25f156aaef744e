/*
 * Pools five-axis tensors over depth, height and width, taking the maximum or the average of each
 * window. pool3d wraps its arguments in a builder and calls build(). pre_build holds the argument
 * checks the other steps rely on, output_extents gives the window counts to both pre_build and
 * reshape, and compute reads the extents back from the output tensor, so reshape has to come
 * first. On the host, float types are pooled in their own type, while integers are widened to
 * int32 and narrowed afterwards. build_for_npu hands the window parameters to a chip layer
 * instead.
 */
#include "pool3d_builder.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data_cast.h"
#include "half_types.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "rounding.h"

namespace qylang {

namespace {

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// Start value for the running maximum. The primary template has no body, so a new element type
// needs its own specialization before compute can use it.
template <typename T>
T lowest_of();
template <>
int32 lowest_of<int32>() {
  return std::numeric_limits<int32>::min();
}
template <>
float lowest_of<float>() {
  return std::numeric_limits<float>::lowest();
}
template <>
fp16 lowest_of<fp16>() {
  // The finite half float furthest below zero, -65504; an exponent of all ones would mean infinity
  // or NaN.
  return fp16_from_bits(0xFBFF);
}
template <>
bf16 lowest_of<bf16>() {
  return bf16_from_bits(0xFF7F);
}

// The integer average of quant mode 1: rounded half away from zero.
long long divide_rounded(long long s, long long count) {
  // Division truncates toward zero, so half the divisor is first added in the direction of the
  // sign: 7 over 2 gives (7 + 1) / 2 = 4 and -7 over 2 gives (-7 - 1) / 2 = -4. A sum of zero
  // takes the second arm and still gives 0, as count / 2 is less than count. count must not be
  // zero.
  return s > 0 ? (s + count / 2) / count : (s - count / 2) / count;
}

}  // namespace

Pool3dBuilder::Pool3dBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int kt, int kh, int kw, int pad_t_0,
                             int pad_t_1, int pad_h_0, int pad_h_1, int pad_w_0, int pad_w_1,
                             int stride_t, int stride_h, int stride_w, bool is_avg_pool,
                             unsigned char scale, unsigned char rshift, int avg_pool_mode,
                             int out_ceil_mode, int quant_mode)
    : IRBuilder(inputs, outputs),
      kt_(kt),
      kh_(kh),
      kw_(kw),
      pad_t_0_(pad_t_0),
      pad_t_1_(pad_t_1),
      pad_h_0_(pad_h_0),
      pad_h_1_(pad_h_1),
      pad_w_0_(pad_w_0),
      pad_w_1_(pad_w_1),
      stride_t_(stride_t),
      stride_h_(stride_h),
      stride_w_(stride_w),
      is_avg_pool_(is_avg_pool),
      scale_(scale),
      rshift_(rshift),
      avg_pool_mode_(avg_pool_mode),
      out_ceil_mode_(out_ceil_mode),
      quant_mode_(quant_mode) {}

void Pool3dBuilder::pre_build() {
  QYLANG_CHECK(inputs_[0] != outputs_[0]);
  QYLANG_CHECK_GT(kt_, 0);
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_t_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_t_0_, 0);
  QYLANG_CHECK_GE(pad_t_1_, 0);
  QYLANG_CHECK_GE(pad_h_0_, 0);
  QYLANG_CHECK_GE(pad_h_1_, 0);
  QYLANG_CHECK_GE(pad_w_0_, 0);
  QYLANG_CHECK_GE(pad_w_1_, 0);
  QYLANG_CHECK(inputs_[0]->num_axes() == 5);
  if (is_avg_pool_) {
    QYLANG_CHECK(outputs_.size() == 1);
  } else {
    QYLANG_CHECK(outputs_.size() == 1 || outputs_.size() == 2);
  }
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8 ||
               inputs_[0]->get_dtype() == INT16 || inputs_[0]->get_dtype() == BF16 ||
               inputs_[0]->get_dtype() == FLOAT32 || inputs_[0]->get_dtype() == FLOAT16);
  QYLANG_CHECK(outputs_[0]->get_dtype() == INT8 || outputs_[0]->get_dtype() == INT16 ||
               outputs_[0]->get_dtype() == UINT8 || outputs_[0]->get_dtype() == BF16 ||
               outputs_[0]->get_dtype() == FLOAT32 || outputs_[0]->get_dtype() == FLOAT16);
  if (is_avg_pool_) QYLANG_CHECK(quant_mode_ == 1 || quant_mode_ == 2);
  // The float path of compute() writes the output through a pointer of the input's type, so the
  // two types have to match.
  if (is_float_type(inputs_[0]->get_dtype())) {
    QYLANG_CHECK(inputs_[0]->get_dtype() == outputs_[0]->get_dtype());
  } else {
    // No conversion is defined from the integer results to a float type.
    QYLANG_CHECK(!is_float_type(outputs_[0]->get_dtype()));
  }
  // Positions are whole numbers of the volume.
  if (outputs_.size() == 2) QYLANG_CHECK(outputs_[1]->get_dtype() == INT32);
  // The chip's fixed-point average takes neither multiplier nor shift.
  if (is_avg_pool_ && quant_mode_ == 2 && !is_float_type(inputs_[0]->get_dtype()) &&
      qylang_mode != COMPUTE_CPU) {
    // Neither member is passed to the layer call in build_for_npu, so other values would be lost
    // on the chip.
    QYLANG_CHECK(scale_ == 1 && rshift_ == 0);
  }
  // An average that leaves padding out of its divisor needs a tap inside
  // the input in every window: a window's leading edge lies inside or
  // before the input for every output position.
  if (is_avg_pool_ && avg_pool_mode_ != 0) {
    int o[3];
    output_extents(o);
    const int in[3] = {inputs_[0]->shape(2), inputs_[0]->shape(3), inputs_[0]->shape(4)};
    const int k[3] = {kt_, kh_, kw_}, s[3] = {stride_t_, stride_h_, stride_w_};
    const int p[3] = {pad_t_0_, pad_h_0_, pad_w_0_};
    for (int a = 0; a < 3; ++a) {
      // Window starts and ends both grow with the position, so testing the first and the last
      // window covers those between. The first spans -p to k - 1 - p, which reaches element 0 when
      // k > p; the last starts at (o - 1) * s - p, which must be below in.
      QYLANG_CHECK(k[a] > p[a]);                       // the first window
      QYLANG_CHECK((o[a] - 1) * s[a] - p[a] < in[a]);  // the last window
    }
  }
}

void Pool3dBuilder::output_extents(int out[3]) const {
  const int in[3] = {inputs_[0]->shape(2), inputs_[0]->shape(3), inputs_[0]->shape(4)};
  const int k[3] = {kt_, kh_, kw_}, s[3] = {stride_t_, stride_h_, stride_w_};
  const int p0[3] = {pad_t_0_, pad_h_0_, pad_w_0_}, p1[3] = {pad_t_1_, pad_h_1_, pad_w_1_};
  for (int a = 0; a < 3; ++a) {
    // Worked case: in = 4, p0 = 0, p1 = 1, k = 2, s = 2 gives span = 3, two windows and a
    // remainder of 1. Ceil mode 1 adds a third window. Mode 2 adds it only if it would start
    // before the end of the input; here 2 * 2 < 4 is false, so two remain. Mode 0 drops the
    // remainder.
    const int span = in[a] + p0[a] + p1[a] - k[a];
    out[a] = span / s[a] + 1;
    if (span % s[a] != 0) {
      if (out_ceil_mode_ == 1 || (out_ceil_mode_ == 2 && s[a] * out[a] < in[a] + p0[a])) ++out[a];
    }
  }
}

void Pool3dBuilder::reshape() {
  int o[3];
  output_extents(o);
  QYLANG_CHECK(o[0] > 0 && o[1] > 0 && o[2] > 0);
  const int n = inputs_[0]->shape(0), c = inputs_[0]->shape(1);
  for (Tensor* t : outputs_) t->reshape(n, c, o[0], o[1], o[2]);
}

// Runs one pooling pass with T as the element type and Acc as the type of the running sum. The
// layout is n, c, t, h, w with the last axis fastest, and o walks the outputs in that order. mask
// receives the positions of the maxima and may be null.
template <typename T, typename Acc>
void Pool3dBuilder::compute(const T* input, T* output, int32* mask, bool is_int, int n, int c,
                            int it, int ih, int iw, int ot, int oh, int ow) {
  const int64 volume = static_cast<int64>(it) * ih * iw;
  int64 o = 0;
  for (int64 nc = 0; nc < static_cast<int64>(n) * c; ++nc) {
    const T* vol = input + nc * volume;
    for (int z = 0; z < ot; ++z) {
      for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x, ++o) {
          Acc sum = Acc(0);
          int count = 0;
          T best = lowest_of<T>();
          int32 pos = 0;
          for (int e = 0; e < kt_; ++e) {
            const int t = z * stride_t_ - pad_t_0_ + e;
            for (int f = 0; f < kh_; ++f) {
              const int h = y * stride_h_ - pad_h_0_ + f;
              for (int g = 0; g < kw_; ++g) {
                const int w = x * stride_w_ - pad_w_0_ + g;
                const bool inside = t >= 0 && t < it && h >= 0 && h < ih && w >= 0 && w < iw;
                if (!inside) {
                  // In mode 0 taps outside the input count too, so the divisor is the full kt_ *
                  // kh_ * kw_ for each window, even one the ceil rule added past the padding. In
                  // the other modes count holds inside taps alone, and pre_build has made sure
                  // there is at least one.
                  if (avg_pool_mode_ == 0) ++count;
                  continue;
                }
                // Position inside the volume of one batch and channel, not in the whole tensor:
                // with ih = 4 and iw = 5, t = 1, h = 2, w = 3 gives (1 * 4 + 2) * 5 + 3 = 33.
                const int32 idx = static_cast<int32>((static_cast<int64>(t) * ih + h) * iw + w);
                const T v = vol[idx];
                if (is_avg_pool_) {
                  sum = sum + static_cast<Acc>(v);
                  ++count;
                } else if (v > best) {
                  best = v;
                  pos = idx;
                }
              }
            }
          }
          if (!is_avg_pool_) {
            output[o] = best;
            if (mask != nullptr) mask[o] = pos;
            continue;
          }
          if (is_int) {
            const long long s = static_cast<long long>(sum);
            // Quant mode 1 divides by count. Mode 2 ignores count, so the multiplier and shift
            // must carry the divisor themselves, such as scale 1 and shift 3 for a window of 8,
            // where a sum of 24 becomes 3.
            const long long r = quant_mode_ == 1 ? divide_rounded(s, count)
                                                 : RightShiftRound<long long>(s * scale_, rshift_,
                                                                              ROUNDING_HALF_UP);
            output[o] = static_cast<T>(static_cast<int32>(r));
          } else {
            output[o] = static_cast<T>(sum / static_cast<Acc>(count));
          }
        }
      }
    }
  }
}

void Pool3dBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const int n = in.shape(0), c = in.shape(1), it = in.shape(2), ih = in.shape(3), iw = in.shape(4);
  const int ot = out.shape(2), oh = out.shape(3), ow = out.shape(4);
  int32* mask =
      outputs_.size() == 2 ? static_cast<int32*>(outputs_[1]->get_memdata()->data()) : nullptr;
  void* dst = out.get_memdata()->data();
  const void* src = in.get_memdata()->data();
  switch (in.get_dtype()) {
    case FLOAT32:
      return compute<float, float>(static_cast<const float*>(src), static_cast<float*>(dst), mask,
                                   false, n, c, it, ih, iw, ot, oh, ow);
    case FLOAT16:
      return compute<fp16, fp16>(static_cast<const fp16*>(src), static_cast<fp16*>(dst), mask,
                                 false, n, c, it, ih, iw, ot, oh, ow);
    case BF16:
      return compute<bf16, bf16>(static_cast<const bf16*>(src), static_cast<bf16*>(dst), mask,
                                 false, n, c, it, ih, iw, ot, oh, ow);
    default:
      break;
  }
  std::vector<int32> wide(static_cast<size_t>(in.count()));
  cast_to_int32(in, wide.data());
  std::vector<int32> res(static_cast<size_t>(out.count()));
  compute<int32, long long>(wide.data(), res.data(), mask, true, n, c, it, ih, iw, ot, oh, ow);
  for (size_t i = 0; i < res.size(); ++i) {
    if (out.get_dtype() == INT16) {
      // Narrowing keeps the low bits without clamping. The unsigned writes serve signed outputs as
      // well: -1 is stored as 0xFF in either 8-bit type.
      static_cast<int16*>(dst)[i] = static_cast<int16>(static_cast<uint16>(res[i]));
    } else {
      static_cast<uint8*>(dst)[i] = static_cast<uint8>(res[i]);
    }
  }
}

void Pool3dBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  std::vector<const int*> shapes;
  std::vector<int> dims;
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  for (const Tensor* t : outputs_) {
    shapes.push_back(t->shape().data());
    dims.push_back(t->num_axes());
    names.push_back(t->name());
  }
  // Pointers are taken in a second loop because push_back can move the strings in names, which
  // would leave earlier c_str() results dangling.
  for (const std::string& s : names) name_ptrs.push_back(s.c_str());
  const int num = static_cast<int>(outputs_.size());
  if (is_float_type(in.get_dtype())) {
    add_pooling3d_layer_v2(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(), num,
                           shapes.data(), dims.data(), name_ptrs.data(), kt_, kh_, kw_, pad_t_0_,
                           pad_t_1_, pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_, stride_t_, stride_h_,
                           stride_w_, is_avg_pool_, avg_pool_mode_, 0, out_ceil_mode_,
                           name_ptrs.back(), nullptr, in.get_dtype(), outputs_[0]->get_dtype());
    return;
  }
  add_pooling3d_layer_fix8b_v2(
      p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(), num, shapes.data(),
      dims.data(), name_ptrs.data(), kt_, kh_, kw_, pad_t_0_, pad_t_1_, pad_h_0_, pad_h_1_,
      pad_w_0_, pad_w_1_, stride_t_, stride_h_, stride_w_, is_avg_pool_, avg_pool_mode_,
      quant_mode_, out_ceil_mode_, static_cast<DATA_TYPE_T>(in.get_dtype()),
      static_cast<DATA_TYPE_T>(outputs_[0]->get_dtype()), name_ptrs.front(), nullptr);
}

void pool3d(const Tensor& tensor_i, std::vector<Tensor*> tensor_o, const Pool3dParam& param) {
  std::vector<const Tensor*> srcs{&tensor_i};
  std::vector<Tensor*> dsts(tensor_o.begin(), tensor_o.end());
  // The builder's checks read outputs_[0], so an empty list has to be stopped here.
  QYLANG_CHECK(!dsts.empty());
  Pool3dBuilder builder(srcs, dsts, param.kernel_t, param.kernel_h, param.kernel_w, param.pad_t,
                        param.pad_t_after, param.pad_h, param.pad_h_after, param.pad_w,
                        param.pad_w_after, param.stride_t, param.stride_h, param.stride_w,
                        param.is_avg_pool, static_cast<unsigned char>(param.scale & 0xFF),
                        static_cast<unsigned char>(param.rshift & 0xFF), param.avg_pooling_mode,
                        param.out_ceil_mode, param.quant_mode);
  builder.build();
}

}  // namespace qylang
