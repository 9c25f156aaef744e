// The framework's layer classes, one per layer type, and the registry that
// creates them by type name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jfw/layer.hpp"

namespace jfw {

#define JFW_LAYER_COMMON(T, NAME)                                   \
 public:                                                            \
  using Blobs = typename Layer<Dtype>::Blobs;                       \
  explicit T(const LayerParameter& param) : Layer<Dtype>(param) {} \
  const char* type() const override { return NAME; }

// Stops a network that uses a layer type this library cannot compute yet.
[[noreturn]] void layer_not_built(const LayerParameter& param);

// Layer types whose computation is still to come: their networks stop when
// they are shaped.
#define JFW_UNBUILT_LAYER_TYPES(X)                                                                 \
  X(BatchToSpace) X(CPU) X(DepthToSpace) X(DetectionOutput) X(Expand) \
              X(ExpandDims) X(Flatten) X(GRU) X(GroupNorm)  X(Interp) X(LRN) X(LSTM)    \
                  X(Normalize) X(PSROIPooling) X(Permute) X(PriorBox)              \
                      X(PytorchLSTM) X(ROIPooling) X(RPN) X(Reorg) X(Reshape)        \
                          X(Reverse) X(ShapeAssign) X(ShapeCast) X(ShapeConst)           \
                              X(ShapeExpandNDims) X(ShapeOp) X(ShapePack) X(ShapeRange)            \
                                  X(ShapeReduce) X(ShapeRef) X(ShapeReorder) X(ShapeReshape)       \
                                      X(ShapeReverse) X(ShapeSizeSlice) X(ShapeSlice)              \
                                          X(ShapeSplit) X(ShapeTile) X(ShapeUnary)                 \
                                              X(ShuffleChannel) X(SliceLike)              \
                                                  X(SpaceToBatch) X(Split) X(SplitTF) X(Squeeze)   \
                                                      X(StridedSlice) X(Transpose)         \
                                                          X(Yolo)      \
                                                              X(Yolov3DetectionOutput)

#define JFW_DECLARE_UNBUILT_LAYER(T)                                                            \
  template <typename Dtype>                                                                    \
  class T##Layer : public Layer<Dtype> {                                                       \
    JFW_LAYER_COMMON(T##Layer, #T)                                                             \
    void Reshape(const Blobs&, const Blobs&) override { layer_not_built(this->layer_param_); } \
    void Forward_cpu(const Blobs&, const Blobs&) override { layer_not_built(this->layer_param_); } \
  };
JFW_UNBUILT_LAYER_TYPES(JFW_DECLARE_UNBUILT_LAYER)
#undef JFW_DECLARE_UNBUILT_LAYER

// The network's outputs: it reads them and produces nothing.
template <typename Dtype>
class OutputLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(OutputLayer, "Output")
  int ExactNumTopBlobs() const override { return 0; }
  void Reshape(const Blobs&, const Blobs&) override {}
  void Forward_cpu(const Blobs&, const Blobs&) override {}
  void Forward_FixPoint(const Blobs&, const Blobs&) override {}
};

template <typename Dtype>
class BaseConvolutionLayer : public Layer<Dtype> {
 public:
  using Blobs = typename Layer<Dtype>::Blobs;
  explicit BaseConvolutionLayer(const LayerParameter& param) : Layer<Dtype>(param) {}
  const Blob<int>& get_stride_param() const { return stride_; }
  const Blob<int>& get_pad_param() const { return pad_; }
  const Blob<int>& get_dilation_param() const { return dilation_; }
  int get_groups_param() const { return group_; }
  bool get_bias_term_param() const { return bias_term_; }

 protected:
  // Kernel, stride, pads, dilation, outputs, groups and the bias flag of a
  // 2-D layer, checked; the weight blob's shape is the caller's to check.
  void SetUpGeometry(const Blobs& bottom);

  // Visits every output element of the NCHW convolution of `in` into `out`:
  // acc = start(o), then acc = tap(acc, input index, weight index) for each
  // kernel tap inside the input, then finish(output index, o, acc).
  template <typename Start, typename Tap, typename Finish>
  void for_each_output(const Blob<Dtype>& in, const Blob<Dtype>& out, Start start, Tap tap,
                       Finish finish) const {
    const int* stride = stride_.template cpu_data<int>();
    const int* dilation = dilation_.template cpu_data<int>();
    const int* pad = pad_.template cpu_data<int>();
    const int n = in.shape(0), c = in.shape(1), h = in.shape(2), w = in.shape(3);
    const int oc = out.shape(1), oh = out.shape(2), ow = out.shape(3);
    const int icg = c / group_, ocg = oc / group_;
    for (int b = 0; b < n; ++b) {
      for (int o = 0; o < oc; ++o) {
        const int g = o / ocg;
        for (int i = 0; i < oh; ++i) {
          for (int j = 0; j < ow; ++j) {
            auto acc = start(o);
            for (int ci = 0; ci < icg; ++ci) {
              const int cin = g * icg + ci;
              for (int u = 0; u < kernel_h_; ++u) {
                const int64_t hi = int64_t(i) * stride[0] - pad[0] + int64_t(u) * dilation[0];
                if (hi < 0 || hi >= h) continue;
                for (int v = 0; v < kernel_w_; ++v) {
                  const int64_t wi = int64_t(j) * stride[1] - pad[1] + int64_t(v) * dilation[1];
                  if (wi < 0 || wi >= w) continue;
                  acc = tap(acc, ((int64_t(b) * c + cin) * h + hi) * w + wi,
                            ((int64_t(o) * icg + ci) * kernel_h_ + u) * kernel_w_ + v);
                }
              }
            }
            finish(((int64_t(b) * oc + o) * oh + i) * ow + j, o, acc);
          }
        }
      }
    }
  }

  // Stride (h, w), pads (top, left, bottom, right), dilation (h, w).
  Blob<int> stride_;
  Blob<int> pad_;
  Blob<int> dilation_;
  int kernel_h_ = 0, kernel_w_ = 0;
  int num_output_ = 0;
  int group_ = 1;
  bool bias_term_ = true;
};

template <typename Dtype>
class ConvolutionLayer : public BaseConvolutionLayer<Dtype> {
 public:
  using Blobs = typename Layer<Dtype>::Blobs;
  explicit ConvolutionLayer(const LayerParameter& param) : BaseConvolutionLayer<Dtype>(param) {}
  const char* type() const override { return "Convolution"; }
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void LayerSetUp(const Blobs& bottom, const Blobs& top) override;
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Transposed convolution (2-D, NCHW); weights {C, outputs / groups, kh, kw}.
template <typename Dtype>
class DeconvolutionLayer : public BaseConvolutionLayer<Dtype> {
 public:
  using Blobs = typename Layer<Dtype>::Blobs;
  explicit DeconvolutionLayer(const LayerParameter& param) : BaseConvolutionLayer<Dtype>(param) {}
  const char* type() const override { return "Deconvolution"; }
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void LayerSetUp(const Blobs& bottom, const Blobs& top) override;
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  // Calls tap(input index, weight index, output index) for every kernel tap
  // of every input element that lands inside the output.
  template <typename Tap>
  void for_each_tap(const Blob<Dtype>& in, const Blob<Dtype>& out, Tap tap) const {
    const int* stride = this->stride_.template cpu_data<int>();
    const int* dilation = this->dilation_.template cpu_data<int>();
    const int* pad = this->pad_.template cpu_data<int>();
    const int n = in.shape(0), c = in.shape(1), h = in.shape(2), w = in.shape(3);
    const int oc = out.shape(1), oh = out.shape(2), ow = out.shape(3);
    const int icg = c / this->group_, ocg = oc / this->group_;
    const int kh = this->kernel_h_, kw = this->kernel_w_;
    for (int b = 0; b < n; ++b) {
      for (int cin = 0; cin < c; ++cin) {
        const int g = cin / icg;
        for (int i = 0; i < h; ++i) {
          for (int j = 0; j < w; ++j) {
            const int64_t at = ((int64_t(b) * c + cin) * h + i) * w + j;
            for (int o = 0; o < ocg; ++o) {
              const int64_t plane = int64_t(b) * oc + g * ocg + o;
              for (int u = 0; u < kh; ++u) {
                const int64_t y = int64_t(i) * stride[0] - pad[0] + int64_t(u) * dilation[0];
                if (y < 0 || y >= oh) continue;
                for (int v = 0; v < kw; ++v) {
                  const int64_t x = int64_t(j) * stride[1] - pad[1] + int64_t(v) * dilation[1];
                  if (x < 0 || x >= ow) continue;
                  tap(at, ((int64_t(cin) * ocg + o) * kh + u) * kw + v, (plane * oh + y) * ow + x);
                }
              }
            }
          }
        }
      }
    }
  }
};

// Average pooling of a 4-axis tensor to pooled_h x pooled_w.
template <typename Dtype>
class AdaptivePoolingLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(AdaptivePoolingLayer, "AdaptivePooling")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void LayerSetUp(const Blobs& bottom, const Blobs& top) override;
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class PoolingLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PoolingLayer, "Pooling")
  int ExactNumBottomBlobs() const override { return 1; }
  // A second top of max pooling holds each maximum's row-major position in
  // its plane (the first one of the window on ties).
  int MinTopBlobs() const override { return 1; }
  int MaxTopBlobs() const override { return 2; }
  void LayerSetUp(const Blobs& bottom, const Blobs& top) override;
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int kernel_h_ = 0, kernel_w_ = 0, stride_h_ = 1, stride_w_ = 1;
  int pad_t_ = 0, pad_l_ = 0, pad_b_ = 0, pad_r_ = 0;
  int pooled_h_ = 0, pooled_w_ = 0;
  bool global_ = false;
};

template <typename Dtype>
class ReLULayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReLULayer, "ReLU")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class InnerProductLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(InnerProductLayer, "InnerProduct")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int m_ = 0, k_ = 0, n_ = 0;
};

template <typename Dtype>
class EltwiseLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(EltwiseLayer, "Eltwise")
  int MinBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class SoftmaxLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SoftmaxLayer, "Softmax")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class SigmoidLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SigmoidLayer, "Sigmoid")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Layers that pass bottom i through to top i at inference time.
#define JFW_DECLARE_PASS_THROUGH_LAYER(T)                                    \
  template <typename Dtype>                                                \
  class T##Layer : public Layer<Dtype> {                                   \
    JFW_LAYER_COMMON(T##Layer, #T)                                          \
    int MinBottomBlobs() const override { return 1; }                      \
    int MinTopBlobs() const override { return 1; }                         \
    bool EqualNumBottomTopBlobs() const override { return true; }          \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
  };
JFW_DECLARE_PASS_THROUGH_LAYER(Identity)
JFW_DECLARE_PASS_THROUGH_LAYER(Dropout)
#undef JFW_DECLARE_PASS_THROUGH_LAYER

// Binary operations: of two inputs, each a bottom or the layer's
// coefficient blob 0 (BroadcastBinary broadcasts them, EltwiseBinary takes
// one shape), and of the single bottom with the scalar of the parameter
// (ConstBinary).
#define JFW_DECLARE_BINARY_LAYER(T, MIN_BOTTOMS, MAX_BOTTOMS)              \
  template <typename Dtype>                                                \
  class T##Layer : public Layer<Dtype> {                                   \
    JFW_LAYER_COMMON(T##Layer, #T)                                          \
    int MinBottomBlobs() const override { return MIN_BOTTOMS; }            \
    int MaxBottomBlobs() const override { return MAX_BOTTOMS; }            \
    int ExactNumTopBlobs() const override { return 1; }                    \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
  };
JFW_DECLARE_BINARY_LAYER(BroadcastBinary, 1, 2)
JFW_DECLARE_BINARY_LAYER(EltwiseBinary, 1, 2)
JFW_DECLARE_BINARY_LAYER(ConstBinary, 1, 1)
#undef JFW_DECLARE_BINARY_LAYER

// An element-wise activation of one of the kinds of ActiveParameter; the
// 8-bit forward applies a 256-entry table of requantised values.
template <typename Dtype>
class ActiveLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ActiveLayer, "Active")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class ConcatLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ConcatLayer, "Concat")
  int MinBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1;
};

// Cuts the window of bottom 0 that starts at the offsets and has bottom 1's
// extents on the axes from `axis` on.
template <typename Dtype>
class CropLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(CropLayer, "Crop")
  int MinBottomBlobs() const override { return 2; }
  int MaxBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> offsets_;
};

// Extends every axis of bottom 0 on both sides, by a constant or by
// mirroring or repeating the border; the amounts from the parameters or, with
// two bottoms, from bottom 1 (read at every forward).
template <typename Dtype>
class PadLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PadLayer, "Pad")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> paddings_;
};

// Repeats an operand as a whole (tile) or element by element (repeat)
// along each axis; operand and counts from the bottoms, the weight blob or
// the parameters.
template <typename Dtype>
class TileLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(TileLayer, "Tile")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Unpooling: each element of bottom 0 written to the position of its
// scale-by-scale block that bottom 1 names (a flat index in the output
// plane), zeros elsewhere.
template <typename Dtype>
class UpsampleLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(UpsampleLayer, "Upsample")
  int ExactNumBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int scale_ = 1;
};

// Nearest enlargement: each element copied into its scale-by-scale block.
template <typename Dtype>
class UpsampleCopyLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(UpsampleCopyLayer, "UpsampleCopy")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Splits bottom 0 along one axis into equal parts, one a top.
template <typename Dtype>
class SliceLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SliceLayer, "Slice")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1;
};

template <typename Dtype>
class BatchNormLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(BatchNormLayer, "BatchNorm")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Batch normalisation by a learned scale and shift (blobs 0 and 1), after
// normalising by stored mean and variance (blobs 2 and 3) in mode 2; in 8
// bits blob 0 is an 8-bit multiplier and blob 1 a 16-bit addend.
template <typename Dtype>
class BNLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(BNLayer, "BN")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Adds blob 0 along the axes from `axis` (or element-wise at the input's
// rank); in 8 bits the input is scaled by mul_branch first and the sum
// shifted right by rshift_branch.
template <typename Dtype>
class BiasLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(BiasLayer, "Bias")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1, outer_ = 1, extent_ = 1, inner_ = 1;
};

// Layers whose top is their stored blob 0, in its own element type.
#define JFW_DECLARE_CONSTANT_LAYER(T)                                       \
  template <typename Dtype>                                                \
  class T##Layer : public Layer<Dtype> {                                   \
    JFW_LAYER_COMMON(T##Layer, #T)                                          \
    int ExactNumTopBlobs() const override { return 1; }                    \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
  };
JFW_DECLARE_CONSTANT_LAYER(Coeff)
JFW_DECLARE_CONSTANT_LAYER(Coeff2Neuron)
#undef JFW_DECLARE_CONSTANT_LAYER

// A tensor of the shape that bottom 0 holds (integer dims), every element
// the value of constant_fill_param in the type type_val.
template <typename Dtype>
class ConstantFillLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ConstantFillLayer, "ConstantFill")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class ScaleLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ScaleLayer, "Scale")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1, outer_ = 1, channels_ = 1, inner_ = 1;
};

template <typename Dtype>
class BatchMatmulLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(BatchMatmulLayer, "BatchMatmul")
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  // Visits every output element: start(n) once, then tap(acc, left index,
  // right index) for k in order, then finish(output index, acc).
  template <typename Start, typename Tap, typename Finish>
  void for_each_output(Start start, Tap tap, Finish finish) const;
  // The two operands in order: a bottom, or the stored blob 0.
  const Blob<Dtype>* operand(const Blobs& bottom, int i) const;

  std::vector<int> left_shape_, right_shape_, top_shape_;
  int m_ = 0, k_ = 0, n_ = 0;
};

// Positive values pass; negative ones take the slope of their channel, or
// the one slope of a shared layer (weight blob 0).
template <typename Dtype>
class PReLULayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PReLULayer, "PReLU")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int channels_ = 1, inner_ = 1;
};

// Reductions over a list of axes, the position (and value) of the extreme
// along one axis, the element-wise choice by a condition and the plain
// numeric cast between element types; their 8-bit forwards follow the
// integer and float steps the front end emits.
template <typename Dtype>
class ReduceFullLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReduceFullLayer, "ReduceFull")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> axes_;
};

template <typename Dtype>
class ArgLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ArgLayer, "Arg")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  int MaxTopBlobs() const override { return 2; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 0;
};

template <typename Dtype>
class SelectLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SelectLayer, "Select")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class DtypeConvertLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(DtypeConvertLayer, "DtypeConvert")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

#undef JFW_LAYER_COMMON

// Layer creation by type name. The first registration of a name wins, so
// a plug-in cannot replace a layer of this library.
template <typename Dtype>
class LayerRegistry {
 public:
  using Creator = std::function<std::shared_ptr<Layer<Dtype>>(const LayerParameter&)>;
  static bool AddCreator(const std::string& type, Creator creator);
  // An empty pointer when the type is not registered.
  static std::shared_ptr<Layer<Dtype>> CreateLayer(const LayerParameter& param);
  static std::vector<std::string> LayerTypeList();
};

template <typename Dtype>
class LayerRegisterer {
 public:
  LayerRegisterer(const std::string& type, typename LayerRegistry<Dtype>::Creator creator) {
    LayerRegistry<Dtype>::AddCreator(type, std::move(creator));
  }
};

}  // namespace jfw
