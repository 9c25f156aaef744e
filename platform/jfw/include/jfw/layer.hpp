// Base class of every layer of the framework, with the hybrid forward that
// runs a layer marked for float computation inside an int8 network.
#pragma once

#include <glog/logging.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/common.hpp"
#include "jfw/fp16.hpp"
#include "jfw/jfw.pb.h"
#include "jfw/jfw_export.h"

namespace jfw {

// Holds a layer's parameters and weight blobs and gives subclasses a float, a fixed-point and a
// device forward, of which only the float one and Reshape must be supplied. Forward_Hybrid picks
// the path from the layer parameter: shape layers and layers marked for float go to Forward_cpu,
// the others to Forward_FixPoint. Around a float run it can turn the bottoms into float
// temporaries, and afterwards it requantises the tops or narrows them to half precision. The
// element type tag of each blob links these steps: the converters branch on it and rewrite it to
// match the data they leave.
template <typename Dtype>
class JFW_API Layer {
 public:
  using Blobs = std::vector<Blob<Dtype>*>;

  explicit Layer(const LayerParameter& param) : layer_param_(param) {
    model_type_ = 0;
    target_ = 0;
    phase_ = param.phase();
    // Blobs are created in the parameter's order, so blobs_[i] belongs to blobs(i); ToProto writes
    // them back in the same order.
    for (int i = 0; i < layer_param_.blobs_size(); ++i) {
      blobs_.push_back(std::make_shared<Blob<Dtype>>());
      blobs_.back()->FromProto(layer_param_.blobs(i), true);
    }
  }
  virtual ~Layer() {}

  virtual void LayerSetUp(const Blobs& bottom, const Blobs& top) {}
  virtual void Process(const Blobs& bottom, const Blobs& top) {}
  virtual void Reshape(const Blobs& bottom, const Blobs& top) = 0;
  // Called once the network has typed the tops: a layer whose tops keep
  // another element type gives it here, and a shape layer computes its
  // values so that the layers after it are shaped by them.
  virtual void SetUpTops(const Blobs& bottom, const Blobs& top) {}
  virtual void ToProto(LayerParameter* param, bool write_diff = false) {
    param->Clear();
    param->CopyFrom(layer_param_);
    // The copied parameter still carries the weights it was loaded with. Without this a layer with
    // 2 blobs would write 4, the loaded ones ahead of the current ones.
    param->clear_blobs();
    for (const auto& blob : blobs_) blob->ToProto(param->add_blobs(), write_diff);
  }
  virtual const char* type() const { return ""; }
  virtual int model_type() const { return model_type_; }
  virtual int target() const { return target_; }
  // A negative count means no limit, here and in the five methods below; CheckBlobCounts tests for
  // >= 0, so 0 is a real limit.
  virtual int ExactNumBottomBlobs() const { return -1; }
  virtual int MinBottomBlobs() const { return -1; }
  virtual int MaxBottomBlobs() const { return -1; }
  virtual int ExactNumTopBlobs() const { return -1; }
  virtual int MinTopBlobs() const { return -1; }
  virtual int MaxTopBlobs() const { return -1; }
  virtual bool EqualNumBottomTopBlobs() const { return false; }
  virtual bool AutoTopBlobs() const { return false; }
  // One tensor without elements on either side is enough for true; with no bottoms and no tops the
  // answer is false.
  virtual bool ForwardEmpty(const Blobs& bottom, const Blobs& top) {
    for (const auto* b : bottom) {
      if (b->count() == 0) return true;
    }
    for (const auto* t : top) {
      if (t->count() == 0) return true;
    }
    return false;
  }
  virtual void Forward_cpu(const Blobs& bottom, const Blobs& top) = 0;
  // A layer that does not override this, such as GRU or the two LSTM layers, has to be marked as a
  // float or shape layer so that Forward_Hybrid does not come here.
  virtual void Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
    JFW_FATAL() << "Please override Forward_FixPoint(). Layer type: " << type();
  }
  virtual void Forward_Hybrid(const Blobs& bottom, const Blobs& top);
  virtual void Forward_qy(const Blobs& bottom, const Blobs& top) {
    LOG(WARNING) << "Using cpu code as backup for qy device. Layer name: " << type();
    Forward_cpu(bottom, top);
  }
  virtual void CheckBlobCounts(const Blobs& bottom, const Blobs& top);

  const LayerParameter& layer_param() const { return layer_param_; }
  // Changes made through this pointer reach the next forward, because Forward_Hybrid and the
  // converters read layer_param_ on every run. phase_ was copied in the constructor and does not
  // follow.
  LayerParameter* mutable_layer_param() { return &layer_param_; }
  std::vector<std::shared_ptr<Blob<Dtype>>>& blobs() { return blobs_; }
  Phase phase() const { return phase_; }

  void BottomConvertBackToFloat(const Blobs& bottom, const Blobs& out);
  void TopConvertBackToInt8(const Blobs& top);
  void TopConvertToFp16(const Blobs& top);

 protected:
  LayerParameter layer_param_;
  int model_type_ = 0;
  int target_ = 0;
  Phase phase_ = TEST;
  std::vector<std::shared_ptr<Blob<Dtype>>> blobs_;
  std::vector<bool> param_propagate_down_;
  std::vector<Dtype> loss_;
};

// The limits come from virtual methods, so a subclass sets its own by overriding them and need not
// touch this check. Each limit is tested by itself: a layer with a minimum of 1 and a maximum of 2
// bottoms accepts 1 or 2 and fails on 3.
template <typename Dtype>
void Layer<Dtype>::CheckBlobCounts(const Blobs& bottom, const Blobs& top) {
  const int bottoms = static_cast<int>(bottom.size());
  const int tops = static_cast<int>(top.size());
  if (ExactNumBottomBlobs() >= 0) {
    JFW_CHECK_TEXT(ExactNumBottomBlobs() == bottoms, "ExactNumBottomBlobs() == bottom.size()")
        << type() << " Layer takes " << ExactNumBottomBlobs() << " bottom blob(s) as input.";
  }
  if (MinBottomBlobs() >= 0) {
    JFW_CHECK_TEXT(MinBottomBlobs() <= bottoms, "MinBottomBlobs() <= bottom.size()")
        << type() << " Layer takes at least " << MinBottomBlobs() << " bottom blob(s) as input.";
  }
  if (MaxBottomBlobs() >= 0) {
    JFW_CHECK_TEXT(MaxBottomBlobs() >= bottoms, "MaxBottomBlobs() >= bottom.size()")
        << type() << " Layer takes at most " << MaxBottomBlobs() << " bottom blob(s) as input.";
  }
  if (ExactNumTopBlobs() >= 0) {
    JFW_CHECK_TEXT(ExactNumTopBlobs() == tops, "ExactNumTopBlobs() == top.size()")
        << type() << " Layer produces " << ExactNumTopBlobs() << " top blob(s) as output.";
  }
  if (MinTopBlobs() >= 0) {
    JFW_CHECK_TEXT(MinTopBlobs() <= tops, "MinTopBlobs() <= top.size()")
        << type() << " Layer produces at least " << MinTopBlobs() << " top blob(s) as output.";
  }
  if (MaxTopBlobs() >= 0) {
    JFW_CHECK_TEXT(MaxTopBlobs() >= tops, "MaxTopBlobs() >= top.size()")
        << type() << " Layer produces at most " << MaxTopBlobs() << " top blob(s) as output.";
  }
  if (EqualNumBottomTopBlobs()) {
    JFW_CHECK_TEXT(bottoms == tops, "bottom.size() == top.size()")
        << type() << " Layer produces one top blob as output for each " << "bottom blob input.";
  }
}

template <typename Dtype>
void Layer<Dtype>::Forward_Hybrid(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& p = layer_param_;
  // Tested before the float flag, so a shape layer runs on its bottoms as they are, with no
  // scaling, no conversion of its tops and no change of mode.
  if (p.is_shape_layer()) {
    Forward_cpu(bottom, top);
    return;
  }
  if (!p.forward_with_float()) {
    Forward_FixPoint(bottom, top);
    return;
  }
  const bool half = p.version() == 20;
  // One false flag is enough: {true, false} gives true. An empty list leaves this false, and then
  // only the half-precision tests below can ask for a conversion.
  bool int8_input = false;
  for (int i = 0; i < p.input_tensor_is_float_size(); ++i) int8_input |= !p.input_tensor_is_float(i);
  bool has_fp16 = false, has_fp32 = false;
  for (const auto* b : bottom) {
    has_fp16 |= b->get_blob_dtype() == DTYPE_FP16;
    has_fp32 |= b->get_blob_dtype() == DTYPE_FP32;
  }
  const bool is_split = p.type() == "Split";
  // Three cases need temporaries: a quantised input, a single-precision input to a half-precision
  // layer, which must first be rounded to halves, and any half-precision input, since the float
  // forward reads 32-bit floats. Split is exempt from the first case only, as it hands its input
  // on unchanged.
  const bool convert = (int8_input && !is_split && !bottom.empty()) || (half && has_fp32) || has_fp16;
  if (convert) {
    // Owns the temporaries until the forward is done; the list beside it only holds raw pointers
    // in the form the layer methods take. The real bottoms keep their data and type.
    std::vector<std::unique_ptr<Blob<Dtype>>> owned;
    Blobs temporary;
    for (const auto* b : bottom) {
      owned.push_back(std::make_unique<Blob<Dtype>>(b->shape()));
      temporary.push_back(owned.back().get());
    }
    LOG(INFO) << "Forward_Hybrid, b_input_tensor_exist_int8 is true, type:" << p.type();
    BottomConvertBackToFloat(bottom, temporary);
    Jfw::set_mode(Jfw::CPU);
    // Must follow the conversion: a layer that takes its top shape from the values of a bottom, as
    // Expand can, needs the temporaries already filled.
    Reshape(temporary, top);
    Forward_cpu(temporary, top);
    // The mode is set to INT8 outright, not restored, so the caller finds INT8 after a float run
    // whatever was set before.
    Jfw::set_mode(Jfw::INT8);
  } else {
    LOG(INFO) << "Forward_Hybrid, b_input_tensor_exist_int8 is false, type:" << p.type();
    Jfw::set_mode(Jfw::CPU);
    Reshape(bottom, top);
    Forward_cpu(bottom, top);
    Jfw::set_mode(Jfw::INT8);
  }
  // Split tops are never requantised here. A float output is narrowed only for a half-precision
  // layer; otherwise the tops stay as Forward_cpu left them.
  if (!p.output_is_float() && !is_split) {
    TopConvertBackToInt8(top);
  } else if (half && p.output_is_float()) {
    TopConvertToFp16(top);
  }
}

// Recovers real values as (q - zero point) * scale, choosing the branch for each bottom
// separately, so float and quantised bottoms can be mixed. For example, an unsigned 130 with zero
// point 128 and scale 0.5 gives 1.0. The blobs in out must already have the shapes of the bottoms,
// because count() elements are written to each.
template <typename Dtype>
void Layer<Dtype>::BottomConvertBackToFloat(const Blobs& bottom, const Blobs& out) {
  JFW_CHECK_TEXT(bottom != out, "bottom!=out");
  JFW_CHECK(out.size() >= bottom.size()) << "one output blob per bottom";
  const LayerParameter& p = layer_param_;
  const bool half = p.version() == 20;
  const int n = static_cast<int>(bottom.size());
  using jfwtpu::fp16;
  for (int i = 0; i < n; ++i) {
    const Blob<Dtype>* b = bottom[i];
    Blob<Dtype>* o = out[i];
    // The default tag; the float copy and the 32-bit integer branch below replace it.
    o->set_blob_dtype(DTYPE_FP32);
    if (p.scaleconvertbacktofloat_input_mul_size() == n) {
      LOG(INFO) << "BottomConvertBackToFloat,scaleconvertbacktofloat_input_mul, i:" << i;
    }
    // A bottom without a listed scale gets 1, so only its zero point is removed.
    const float s = i < p.scaleconvertbacktofloat_input_mul_size() ? p.scaleconvertbacktofloat_input_mul(i) : 1.0f;
    const fp16 s_h = jfwtpu::to<float>(s, 0);
    const bool is_signed = b->fixed_sign_type() == 1;
    const int z = b->zeroPoint();
    const blob_data_type dt = b->get_blob_dtype();
    const blob_type role = b->get_blob_type();
    const bool flagged = i < p.input_tensor_is_float_size() && p.input_tensor_is_float(i);
    // A bottom that is not flagged still counts as float when its own tag says so: half precision
    // in any role, or a shape blob of FP32 or INT32. This keeps shape values from being scaled.
    const bool is_float = flagged || (role == BLOB_NEURON_SHAPE && dt == DTYPE_FP32) || dt == DTYPE_FP16 ||
                          (role == BLOB_NEURON_SHAPE && dt == DTYPE_INT32);
    const int64_t count = b->count();
    if (is_float && dt == DTYPE_FP16) {
      LOG(INFO) << "BottomConvertBackToFloat,input_tensor_is_fp16,i:" << i << " blob_name:" << b->get_blob_name();
      const fp16* x = b->cpu_fp16_data();
      float* y = o->template mutable_cpu_data<float>();
      // Widening a half to a float is exact, so no scale or rounding is involved, and the tag
      // stays FP32.
      for (int64_t k = 0; k < count; ++k) y[k] = jfwtpu::to<float>(x[k]);
      continue;
    }
    if (is_float) {
      LOG(INFO) << "BottomConvertBackToFloat,input_tensor_is_float,i:" << i << " blob_name:" << b->get_blob_name();
      // The output takes the source's tag, so an INT32 shape blob stays marked as integers
      // although it is copied through the float view.
      o->set_blob_dtype(dt);
      if (half && dt == DTYPE_FP32 && role != BLOB_NEURON_SHAPE) {
        // A layer computed in half precision reads a single-precision
        // tensor as the halves nearest to it (the even one on ties), as the
        // chip casts it before the half operation.
        const float* x = b->template cpu_data<float>();
        float* y = o->template mutable_cpu_data<float>();
        for (int64_t k = 0; k < count; ++k) y[k] = jfwtpu::to<float>(jfwtpu::to<float>(x[k], 0));
      } else {
        jfw_copy<float>(count, b->template cpu_data<float>(), o->template mutable_cpu_data<float>());
      }
      continue;
    }
    LOG(INFO) << "BottomConvertBackToFloat,input_tensor_is_int8,i:" << i << " blob_name:" << b->get_blob_name()
              << " scale:" << s << " isSign:" << (is_signed ? 1 : 0);
    // Unflagged 32-bit integers are copied without scale or zero point, and the result is tagged
    // INT32 for an unsigned source too.
    if (dt == DTYPE_INT32 || dt == DTYPE_UINT32) {
      LOG(INFO) << "int32 do not BottomConvertBackToFloat";
      o->set_blob_dtype(DTYPE_INT32);
      jfw_copy<int>(count, b->template cpu_data<int>(), o->template mutable_cpu_data<int>());
      continue;
    }
    float* y = o->template mutable_cpu_data<float>();
    if (dt == DTYPE_INT16) {
      const int t = p.tail_bit();
      const short* x = b->cpu_int16_data();
      // Zero points of 16-bit data count in units of the fraction bits.
      const int zt = static_cast<int>(static_cast<uint32_t>(z) << (t & 31));
      if (half) {
        // The fraction bits are folded into the scale once, in single precision, leaving one
        // half-precision subtraction and one multiplication per element. Halves cannot hold every
        // integer beyond 2048, so large 16-bit values may be rounded before the subtraction.
        const fp16 s16 = jfwtpu::to<float>(s / std::ldexp(1.0f, t), 0);
        const fp16 zt_h = jfwtpu::int32_to_fp16_nc(zt, 0);
        for (int64_t k = 0; k < count; ++k) {
          y[k] = jfwtpu::to<float>((jfwtpu::to<short>(x[k], 0) - zt_h) * s16);
        }
      } else {
        const float denom = std::ldexp(1.0f, t);
        for (int64_t k = 0; k < count; ++k) y[k] = static_cast<float>(x[k] - zt) / denom * s;
      }
    } else if (is_signed) {
      const signed char* x = b->cpu_int8_data();
      if (half) {
        const signed char z8 = static_cast<signed char>(z);
        const fp16 z_h = jfwtpu::to<signed char>(z8, 0);
        for (int64_t k = 0; k < count; ++k) {
          y[k] = jfwtpu::to<float>((jfwtpu::to<signed char>(x[k], 0) - z_h) * s_h);
        }
      } else {
        for (int64_t k = 0; k < count; ++k) y[k] = (static_cast<float>(x[k]) - static_cast<float>(z)) * s;
      }
    } else {
      const unsigned char* x = b->cpu_unint8_data();
      if (half) {
        // An unsigned zero point such as 128 does not fit a signed char, so it is converted from
        // int, unlike in the signed branch.
        const fp16 z_h = jfwtpu::int32_to_fp16_nc(z, 0);
        for (int64_t k = 0; k < count; ++k) {
          y[k] = jfwtpu::to<float>((jfwtpu::to<unsigned char>(x[k], 0) - z_h) * s_h);
        }
      } else {
        for (int64_t k = 0; k < count; ++k) y[k] = (static_cast<float>(x[k]) - static_cast<float>(z)) * s;
      }
    }
  }
}

// Nearest integer, halves away from zero, clamped to 32 bits; NaN gives 0.
inline int requantize_to_int32(float v) {
  // Must come first: NaN fails both comparisons below and would reach a cast with no defined
  // result. It can arise from 0 times the infinite reciprocal of a zero scale.
  if (std::isnan(v)) return 0;
  // The literal rounds to 2147483648.0f, so >= catches every float too large for an int; the
  // largest float below it, 2147483520, still fits.
  if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(std::round(v));
}

// Divides by the output scale through its reciprocal, rounds to 32-bit integers, then saturates to
// 8 bits with the top's zero point. For example, 3.3 at scale 0.5 becomes 6.6 and rounds to 7
// before saturation.
template <typename Dtype>
void Layer<Dtype>::TopConvertBackToInt8(const Blobs& top) {
  const LayerParameter& p = layer_param_;
  const bool half = p.version() == 20;
  using jfwtpu::fp16;
  for (size_t i = 0; i < top.size(); ++i) {
    Blob<Dtype>* t = top[i];
    // Top 0 is converted whatever its tag; a later top only if it is already tagged as 8-bit,
    // which lets a layer keep a second top of another type.
    if (i >= 1 && t->get_blob_dtype() != DTYPE_INT8 && t->get_blob_dtype() != DTYPE_UINT8) {
      LOG(INFO) << "TopConvertBackToInt8, i:" << i << " need not to convert, dtype is " << t->get_blob_dtype();
      continue;
    }
    // A missing output scale is refused, whereas a missing input scale counts as 1.
    JFW_REFUSE_UNLESS(static_cast<int>(i) < p.scaleconvertbacktofloat_output_mul_size())
        << describe_layer(p.name(), p.type()) << ": no output scale for top " << i;
    const float s = p.scaleconvertbacktofloat_output_mul(static_cast<int>(i));
    // All four pointers are views of one top, so the order matters: each float is read before the
    // 32-bit value of the same index is written, and narrowing to 8 bits starts after the whole
    // 32-bit pass.
    float* f = t->template mutable_cpu_data<float>();
    int* q = t->mutable_cpu_int32_data();
    signed char* q8 = t->mutable_cpu_int8_data();
    unsigned char* u8 = t->mutable_cpu_unint8_data();
    LOG(INFO) << "TopConvertBackToInt8, i:" << i << " blob_name:" << t->get_blob_name() << " scale:" << s
              << " fixed_sign_type:" << t->fixed_sign_type();
    const float m = 1.0f / s;
    const int64_t count = t->count();
    if (half) {
      // The reciprocal and each product are rounded to half precision, so the integer can differ
      // from the one the single-precision branch would give.
      const fp16 m_h = jfwtpu::to<float>(m, 0);
      for (int64_t k = 0; k < count; ++k) {
        q[k] = requantize_to_int32(jfwtpu::to<float>(jfwtpu::to<float>(f[k], 0) * m_h));
      }
    } else {
      LOG(INFO) << "TopConvertBackToInt8(): mul=" << m;
      for (int64_t k = 0; k < count; ++k) q[k] = requantize_to_int32(m * f[k]);
    }
    if (t->fixed_sign_type() == 1) {
      saturateToInt8(q, q8, count, t->zeroPoint());
      t->set_blob_dtype(DTYPE_INT8);
    } else {
      saturateToUnInt8(q, u8, count, t->zeroPoint());
      t->set_blob_dtype(DTYPE_UINT8);
    }
  }
}

// Reads every top as 32-bit floats without looking at its tag, so it relies on Forward_cpu having
// left float values there. The tag changes only once all elements are converted.
template <typename Dtype>
void Layer<Dtype>::TopConvertToFp16(const Blobs& top) {
  for (auto* t : top) {
    const float* f = t->template cpu_data<float>();
    jfwtpu::fp16* h = t->mutable_cpu_fp16_data();
    const int64_t count = t->count();
    // In place: element k of the half view never lies past element k of the float view.
    for (int64_t k = 0; k < count; ++k) h[k] = jfwtpu::fp32_to_fp16(jfwtpu::fp32{fp32_to_bits(f[k])});
    t->set_blob_dtype(DTYPE_FP16);
  }
}

// The input layer: its tops are the network's inputs, filled by the caller.
template <typename Dtype>
class JFW_API InputLayer : public Layer<Dtype> {
 public:
  explicit InputLayer(const LayerParameter& param) : Layer<Dtype>(param) {}
  ~InputLayer() override {}
  void LayerSetUp(const typename Layer<Dtype>::Blobs& bottom, const typename Layer<Dtype>::Blobs& top) override;
  void Reshape(const typename Layer<Dtype>::Blobs& bottom, const typename Layer<Dtype>::Blobs& top) override;
  const char* type() const override { return "Input"; }
  // Unlike the base's -1, this 0 is enforced: CheckBlobCounts fails for an input layer with a
  // bottom.
  int ExactNumBottomBlobs() const override { return 0; }
  int MinTopBlobs() const override { return 1; }
  // Empty so that a run leaves the values the caller put in the tops untouched.
  void Forward_cpu(const typename Layer<Dtype>::Blobs& bottom, const typename Layer<Dtype>::Blobs& top) override {}
  void Forward_FixPoint(const typename Layer<Dtype>::Blobs& bottom,
                        const typename Layer<Dtype>::Blobs& top) override;
};

}  // namespace jfw
