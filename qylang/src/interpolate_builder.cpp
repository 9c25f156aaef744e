#include "interpolate_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "qycompiler_if.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

bool is_opencv_bilinear(const InterpolateParam& p) {
  return p.platform == OPENCV && p.method == BILINEAR;
}

// Float to int32 by truncation, saturating instead of overflowing.
int32 truncate_to_int32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int32>(v);
}

}  // namespace

InterpolateBuilder::InterpolateBuilder(const std::vector<const Tensor*>& inputs,
                                       std::vector<Tensor*>& outputs, std::vector<int> size,
                                       std::vector<float> scale_factor,
                                       const InterpolateParam& param)
    : IRBuilder(inputs, outputs),
      size_(std::move(size)),
      scale_factor_(std::move(scale_factor)),
      p_param_(param) {
  // Axes 2 and 3 are read here, before pre_build runs its checks.
  if (inputs.empty()) return;
  if (inputs[0]->num_axes() < 4) {
    QYLANG_FATAL("interpolate: the input has %d axes; it must have 4 [N, C, H, W]\n",
                 inputs[0]->num_axes());
  }
  const bool sized = size_.size() == 2 || (size_.empty() && scale_factor_.size() == 2);
  if (!sized) return;  // refused by pre_build
  int oh = 0, ow = 0;
  output_size(&oh, &ow);
  const int ih = inputs[0]->shape(2), iw = inputs[0]->shape(3);
  scale_h = static_cast<float>(ih) / static_cast<float>(oh);
  scale_w = static_cast<float>(iw) / static_cast<float>(ow);
  if (p_param_.align_corners && oh > 1) {
    scale_h = static_cast<float>(ih - 1) / static_cast<float>(oh - 1);
  }
  if (p_param_.align_corners && ow > 1) {
    scale_w = static_cast<float>(iw - 1) / static_cast<float>(ow - 1);
  }
}

void InterpolateBuilder::output_size(int* oh, int* ow) const {
  if (size_.empty()) {
    *oh = static_cast<int>(roundf(scale_factor_[0] * static_cast<float>(inputs_[0]->shape(2))));
    *ow = static_cast<int>(roundf(scale_factor_[1] * static_cast<float>(inputs_[0]->shape(3))));
  } else {
    *oh = size_[0];
    *ow = size_[1];
  }
}

void InterpolateBuilder::pre_build() {
  QYLANG_CHECK(!(size_.empty() && scale_factor_.empty()));
  QYLANG_CHECK(size_.empty() || size_.size() == 2);
  QYLANG_CHECK(scale_factor_.empty() || scale_factor_.size() == 2);
  QYLANG_CHECK_EQ(inputs_[0]->num_axes(), 4);
  QYLANG_CHECK_EQ(inputs_[0]->get_dtype(), outputs_[0]->get_dtype());
  const PlatForm pf = p_param_.platform;
  const InterpolateMode m = p_param_.method;
  QYLANG_CHECK((pf == OPENCV && m == BILINEAR) || pf == TENSORFLOW || pf == PYTORCH ||
               (pf == ONNX && m == NEAREST));
  if (pf == OPENCV) QYLANG_CHECK(Tensor::get_dtype_size(inputs_[0]->get_dtype()) == 1);
}

void InterpolateBuilder::reshape() {
  int oh = 0, ow = 0;
  output_size(&oh, &ow);
  std::vector<int> shape = inputs_[0]->shape();
  shape[2] = oh;
  shape[3] = ow;
  outputs_[0]->reshape(shape);
}

void InterpolateBuilder::getIndex(int src_len, int oidx, float scale, int* src_idx, float* weight,
                                  bool cal_hidx) const {
  float src = p_param_.half_pixel_centers ? (static_cast<float>(oidx) + 0.5f) * scale - 0.5f
                                          : static_cast<float>(oidx) * scale;
  // The chip's PyTorch bilinear resize without aligned corners always maps
  // half-pixel centres and clamps the source coordinate into [0, S - 1].
  if (p_param_.platform == PYTORCH && !p_param_.align_corners) {
    src = (static_cast<float>(oidx) + 0.5f) * scale - 0.5f;
    src = std::min(std::max(src, 0.0f), static_cast<float>(src_len - 1));
  }
  int i0 = static_cast<int>(floorf(src));
  float lambda = src - static_cast<float>(i0);
  if (p_param_.platform == OPENCV) {
    if (cal_hidx) {
      i0 = std::max(std::min(i0, src_len - 2), 0);
    } else if (i0 < 0) {
      lambda = 0.0f;
      i0 = 0;
    } else if (i0 >= src_len - 1) {
      lambda = 0.0f;
      i0 = src_len - 2;
    }
  }
  src_idx[0] = std::max(i0, 0);
  src_idx[1] = std::min(src_idx[0] + 1, src_len - 1);
  *weight = lambda;
}

void InterpolateBuilder::compute_interpolation_weights(float* weights, float in_f) const {
  weights[0] = 1.0f - in_f;
  weights[1] = in_f;
  if (inputs_[0]->get_dtype() != FLOAT32 && is_opencv_bilinear(p_param_)) {
    weights[0] = roundf(2048.0f * (1.0f - in_f));
    weights[1] = 2048.0f - weights[0];
  }
}

int InterpolateBuilder::nearest_index(int i, int len, float scale) const {
  if (p_param_.platform == ONNX && p_param_.half_pixel_centers) {
    int r = static_cast<int>(std::floor(static_cast<double>(scale) * (0.5 + i) - 0.5));
    r = std::min(r, len - 1);
    return std::max(r, 0);
  }
  return std::min(static_cast<int>(floorf(static_cast<float>(i) * scale)), len - 1);
}

// Float data in float, FLOAT16 with every operation rounded to fp16, int32 scratch values through
// float and back by truncation.
template <typename T>
void InterpolateBuilder::Eval(const T* data_i, T* data_o, DataType /*dtype*/) {
  using A = typename std::conditional<std::is_same<T, int32>::value, float, T>::type;
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  const int IH = in.shape(2), IW = in.shape(3), OH = out.shape(2), OW = out.shape(3);
  const int planes = in.shape(0) * in.shape(1);
  const bool bilinear = p_param_.method == BILINEAR;
  for (int i = 0; i < OH; ++i) {
    int h[2] = {0, 0};
    float wh[2] = {0.0f, 0.0f};
    int r = 0;
    if (bilinear) {
      float lambda = 0.0f;
      getIndex(IH, i, scale_h, h, &lambda, true);
      compute_interpolation_weights(wh, lambda);
    } else {
      r = nearest_index(i, IH, scale_h);
    }
    for (int j = 0; j < OW; ++j) {
      int w[2] = {0, 0};
      float ww[2] = {0.0f, 0.0f};
      int c = 0;
      if (bilinear) {
        float lambda = 0.0f;
        getIndex(IW, j, scale_w, w, &lambda, false);
        compute_interpolation_weights(ww, lambda);
      } else {
        c = nearest_index(j, IW, scale_w);
      }
      for (int k = 0; k < planes; ++k) {
        const T* plane = data_i + static_cast<int64>(k) * IH * IW;
        T& y = data_o[static_cast<int64>(k) * OH * OW + static_cast<int64>(i) * OW + j];
        if (!bilinear) {
          y = plane[static_cast<int64>(r) * IW + c];
          continue;
        }
        const A wh0 = A(wh[0]), wh1 = A(wh[1]), ww0 = A(ww[0]), ww1 = A(ww[1]);
        const A x00 = A(plane[h[0] * IW + w[0]]), x01 = A(plane[h[0] * IW + w[1]]);
        const A x10 = A(plane[h[1] * IW + w[0]]), x11 = A(plane[h[1] * IW + w[1]]);
        const A t00 = (x00 * wh0) * ww0, t01 = (x01 * wh0) * ww1;
        const A t10 = (x10 * wh1) * ww0, t11 = (x11 * wh1) * ww1;
        const A sum = ((t00 + t01) + t10) + t11;
        if constexpr (std::is_same<T, int32>::value) {
          y = truncate_to_int32(sum);
        } else {
          y = sum;
        }
      }
    }
  }
}

void InterpolateBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const DataType t = in.get_dtype();
  if (out.count() == 0) return;
  switch (t) {
    case FLOAT32:
      Eval(static_cast<const float*>(in.get_memdata()->data()),
           static_cast<float*>(out.get_memdata()->data()), t);
      return;
    case FLOAT16:
      Eval(static_cast<const fp16*>(in.get_memdata()->data()),
           static_cast<fp16*>(out.get_memdata()->data()), t);
      return;
    case BF16: {
      // In float, the result rounded to bf16.
      std::vector<float> src(static_cast<size_t>(in.count()));
      std::vector<float> dst(static_cast<size_t>(out.count()));
      cast_to_fp32(in, src.data());
      Eval(static_cast<const float*>(src.data()), dst.data(), t);
      cast_from_fp32(out, dst.data());
      return;
    }
    default:
      break;
  }
  std::vector<int32> src(static_cast<size_t>(in.count()));
  std::vector<int32> dst(static_cast<size_t>(out.count()));
  cast_to_int32(in, src.data());
  Eval(static_cast<const int32*>(src.data()), dst.data(), t);
  if (is_opencv_bilinear(p_param_)) {
    for (int32& v : dst) v >>= 22;
  }
  cast_from_int32(out, dst.data());
}

void InterpolateBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  const qycompiler::DataInfo input = describe_tensor(in);
  const qycompiler::DataInfo output = describe_tensor(out);
  const InterpolateParam& p = p_param_;
  if (!is_opencv_bilinear(p)) {
    add_interp_layer_unifined(p_qycompiler, 0, 0, p.platform, p.method, p.align_corners, input,
                              output, p.half_pixel_centers);
    return;
  }
  // The 8-bit OpenCV resize runs in FLOAT32 with 11-bit weights on both
  // axes, then comes back by 2^22 and a floor.
  const std::string in_fp32 = in.name() + "@fp32";
  const std::string out_fp32 = out.name() + "@fp32";
  add_dtype_convert_layer(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                          in_fp32.c_str(), static_cast<DATA_TYPE_T>(in.get_dtype()),
                          static_cast<DATA_TYPE_T>(FLOAT32));
  qycompiler::DataInfo a = input;
  a.name = const_cast<char*>(in_fp32.c_str());
  a.data_type = static_cast<DATA_TYPE_T>(FLOAT32);
  qycompiler::DataInfo b = output;
  b.name = const_cast<char*>(out_fp32.c_str());
  b.data_type = static_cast<DATA_TYPE_T>(FLOAT32);
  add_interp_layer_unifined(p_qycompiler, 0, 0, OPENCV, BILINEAR, p.align_corners, a, b,
                            p.half_pixel_centers);
  std::vector<int> shape = out.shape();
  const int C = shape[1], HW = shape[2] * shape[3];
  const bool fold = (C > 64 && HW < 32) || (C < 64 && HW > 32);
  std::vector<int> folded = shape;
  if (fold) {
    const int P = C * HW;
    int d = 64;
    while (d > 1 && P % d != 0) --d;
    folded = {shape[0], d, P / d, 1};
    b.shape = folded.data();
    add_reshape_layer_unified(p_qycompiler, folded.data(), 1, b, b, b);
  }
  float divisor = 4194304.0f;
  add_const_binary_layer_unified(p_qycompiler, 0, BINARY_DIV, b, describe_fp32_constant(&divisor),
                                 b);
  add_active_layer_unified(p_qycompiler, ACTIVE_FLOOR, b, b);
  add_dtype_convert_layer(p_qycompiler, b.shape, b.dim, out_fp32.c_str(), out.name().c_str(),
                          static_cast<DATA_TYPE_T>(FLOAT32),
                          static_cast<DATA_TYPE_T>(out.get_dtype()));
  if (fold) {
    qycompiler::DataInfo o = output;
    o.shape = folded.data();
    add_reshape_layer_unified(p_qycompiler, shape.data(), 1, o, o, o);
  }
}

void interpolate(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> size,
                 std::vector<float> scale_factor, const InterpolateParam& param) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  InterpolateBuilder builder(inputs, outputs, std::move(size), std::move(scale_factor), param);
  builder.build();
}

}  // namespace qylang
