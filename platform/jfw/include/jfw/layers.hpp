// The framework's layer classes, one per layer type, and the registry that
// creates them by type name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jfw/jfw_export.h"
#include "jfw/layer.hpp"

namespace jfw {

#define JFW_LAYER_COMMON(T, NAME)                                   \
 public:                                                            \
  using Blobs = typename Layer<Dtype>::Blobs;                       \
  explicit T(const LayerParameter& param) : Layer<Dtype>(param) {} \
  const char* type() const override { return NAME; }

// The network's outputs: it reads them and produces nothing.
template <typename Dtype>
class JFW_API OutputLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(OutputLayer, "Output")
  int ExactNumTopBlobs() const override { return 0; }
  void Reshape(const Blobs&, const Blobs&) override {}
  void Forward_cpu(const Blobs&, const Blobs&) override {}
  void Forward_FixPoint(const Blobs&, const Blobs&) override {}
};

template <typename Dtype>
class JFW_API BaseConvolutionLayer : public Layer<Dtype> {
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
  // 2-D (NCHW) or 3-D (NCDHW) layer, checked; the weight blob's shape is the
  // caller's to check.
  void SetUpGeometry(const Blobs& bottom);

  // The window over three spatial axes (depth, height, width); a 2-D layer
  // has depth 1 everywhere and no depth pads.
  struct Window {
    int kernel[3], stride[3], dilation[3], lead[3], trail[3];
  };
  Window window() const {
    const int* stride = stride_.template cpu_data<int>();
    const int* dilation = dilation_.template cpu_data<int>();
    const int* pad = pad_.template cpu_data<int>();
    const int axes = spatial_axes_, first = 3 - axes;
    Window win{{1, kernel_h_, kernel_w_}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
    if (axes == 3) win.kernel[0] = kernel_d_;
    for (int a = 0; a < axes; ++a) {
      win.stride[first + a] = stride[a];
      win.dilation[first + a] = dilation[a];
      win.lead[first + a] = pad[a];
      win.trail[first + a] = pad[axes + a];
    }
    return win;
  }
  // The three spatial extents of a blob of this layer (depth 1 for 2-D).
  static void spatial(const Blob<Dtype>& b, int64_t* extent) {
    const int axes = b.num_axes() - 2;
    for (int a = 0; a < 3; ++a) extent[a] = a < 3 - axes ? 1 : b.shape(2 + a - (3 - axes));
  }

  // Visits every output element of the convolution of `in` into `out`:
  // acc = start(o), then acc = tap(acc, input index, weight index) for each
  // kernel tap inside the input, then finish(output index, o, acc).
  template <typename Start, typename Tap, typename Finish>
  void for_each_output(const Blob<Dtype>& in, const Blob<Dtype>& out, Start start, Tap tap,
                       Finish finish) const {
    const Window win = window();
    int64_t x[3], y[3];
    spatial(in, x);
    spatial(out, y);
    const int n = in.shape(0), c = in.shape(1), oc = out.shape(1);
    const int icg = c / group_, ocg = oc / group_;
    const int64_t in_plane = x[0] * x[1] * x[2], kernel = int64_t(win.kernel[0]) * win.kernel[1] * win.kernel[2];
    int64_t at = 0;
    for (int b = 0; b < n; ++b) {
      for (int o = 0; o < oc; ++o) {
        const int g = o / ocg;
        for (int64_t z = 0; z < y[0]; ++z) {
          for (int64_t i = 0; i < y[1]; ++i) {
            for (int64_t j = 0; j < y[2]; ++j, ++at) {
              auto acc = start(o);
              for (int ci = 0; ci < icg; ++ci) {
                const int cin = g * icg + ci;
                const int64_t in_base = (int64_t(b) * c + cin) * in_plane;
                const int64_t w_base = (int64_t(o) * icg + ci) * kernel;
                for (int t = 0; t < win.kernel[0]; ++t) {
                  const int64_t zi = z * win.stride[0] - win.lead[0] + int64_t(t) * win.dilation[0];
                  if (zi < 0 || zi >= x[0]) continue;
                  for (int u = 0; u < win.kernel[1]; ++u) {
                    const int64_t hi =
                        i * win.stride[1] - win.lead[1] + int64_t(u) * win.dilation[1];
                    if (hi < 0 || hi >= x[1]) continue;
                    for (int v = 0; v < win.kernel[2]; ++v) {
                      const int64_t wi =
                          j * win.stride[2] - win.lead[2] + int64_t(v) * win.dilation[2];
                      if (wi < 0 || wi >= x[2]) continue;
                      acc = tap(acc, in_base + (zi * x[1] + hi) * x[2] + wi,
                                w_base + (int64_t(t) * win.kernel[1] + u) * win.kernel[2] + v);
                    }
                  }
                }
              }
              finish(at, o, acc);
            }
          }
        }
      }
    }
  }

  // 2-D: stride (h, w), pads (top, left, bottom, right), dilation (h, w);
  // 3-D: stride (d, h, w), pads (front, top, left, back, bottom, right),
  // dilation (d, h, w).
  Blob<int> stride_;
  Blob<int> pad_;
  Blob<int> dilation_;
  int spatial_axes_ = 2;
  int kernel_d_ = 1, kernel_h_ = 0, kernel_w_ = 0;
  int num_output_ = 0;
  int group_ = 1;
  bool bias_term_ = true;
};

template <typename Dtype>
class JFW_API ConvolutionLayer : public BaseConvolutionLayer<Dtype> {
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

// Transposed convolution (2-D NCHW or 3-D NCDHW); weights {C, outputs / groups,
// [kd,] kh, kw}.
template <typename Dtype>
class JFW_API DeconvolutionLayer : public BaseConvolutionLayer<Dtype> {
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
    const typename BaseConvolutionLayer<Dtype>::Window win = this->window();
    int64_t x[3], y[3];
    this->spatial(in, x);
    this->spatial(out, y);
    const int n = in.shape(0), c = in.shape(1), oc = out.shape(1);
    const int icg = c / this->group_, ocg = oc / this->group_;
    const int64_t out_plane = y[0] * y[1] * y[2];
    const int64_t kernel = int64_t(win.kernel[0]) * win.kernel[1] * win.kernel[2];
    int64_t at = 0;
    for (int b = 0; b < n; ++b) {
      for (int cin = 0; cin < c; ++cin) {
        const int g = cin / icg;
        for (int64_t z = 0; z < x[0]; ++z) {
          for (int64_t i = 0; i < x[1]; ++i) {
            for (int64_t j = 0; j < x[2]; ++j, ++at) {
              for (int o = 0; o < ocg; ++o) {
                const int64_t out_base = (int64_t(b) * oc + g * ocg + o) * out_plane;
                const int64_t w_base = (int64_t(cin) * ocg + o) * kernel;
                for (int t = 0; t < win.kernel[0]; ++t) {
                  const int64_t zo = z * win.stride[0] - win.lead[0] + int64_t(t) * win.dilation[0];
                  if (zo < 0 || zo >= y[0]) continue;
                  for (int u = 0; u < win.kernel[1]; ++u) {
                    const int64_t ho =
                        i * win.stride[1] - win.lead[1] + int64_t(u) * win.dilation[1];
                    if (ho < 0 || ho >= y[1]) continue;
                    for (int v = 0; v < win.kernel[2]; ++v) {
                      const int64_t wo =
                          j * win.stride[2] - win.lead[2] + int64_t(v) * win.dilation[2];
                      if (wo < 0 || wo >= y[2]) continue;
                      tap(at, w_base + (int64_t(t) * win.kernel[1] + u) * win.kernel[2] + v,
                          out_base + (zo * y[1] + ho) * y[2] + wo);
                    }
                  }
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
class JFW_API AdaptivePoolingLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(AdaptivePoolingLayer, "AdaptivePooling")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void LayerSetUp(const Blobs& bottom, const Blobs& top) override;
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API PoolingLayer : public Layer<Dtype> {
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
class JFW_API ReLULayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReLULayer, "ReLU")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API InnerProductLayer : public Layer<Dtype> {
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
class JFW_API EltwiseLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(EltwiseLayer, "Eltwise")
  int MinBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API SoftmaxLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SoftmaxLayer, "Softmax")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API SigmoidLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SigmoidLayer, "Sigmoid")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Layers that pass bottom i through to top i at inference time.
#define JFW_DECLARE_PASS_THROUGH_LAYER(T)                                  \
  template <typename Dtype>                                                \
  class JFW_API T##Layer : public Layer<Dtype> {                           \
    JFW_LAYER_COMMON(T##Layer, #T)                                         \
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
  class JFW_API T##Layer : public Layer<Dtype> {                           \
    JFW_LAYER_COMMON(T##Layer, #T)                                         \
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

// An element-wise activation of one of the kinds of ActiveParameter; the
// 8-bit forward applies a 256-entry table of requantised values.
template <typename Dtype>
class JFW_API ActiveLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ActiveLayer, "Active")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API ConcatLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ConcatLayer, "Concat")
  int MinBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1;
};

// Recurrent layers of PyTorch's form: x {T, N, I} ({N, T, I} batch first)
// and h0 {L * D, N, H} (and c0) in; the sequence {.., .., D * H} and the
// final states out. Per layer and direction the blobs w_ih {G * H, X},
// [b_ih], w_hh {G * H, H}, [b_hh], gates in PyTorch's order.
template <typename Dtype>
class JFW_API GRULayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(GRULayer, "GRU")
  int ExactNumBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 2; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API PytorchLSTMLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PytorchLSTMLayer, "PytorchLSTM")
  int ExactNumBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 3; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
};

// The sequence LSTM: x {T, N, ...}; the continuation {T, N} (0 restarts the
// state) is a bottom with `user_define_cont`, else 0 at step 0 and 1 after;
// then the static input {N, ...} when a fourth blob is its weight, then h0
// and c0 {1, N, H} with `expose_hidden`. Tops: h {T, N, H}, and hT, cT with
// `expose_hidden`. Blobs w_x {4H, I}, b {4H}, w_h {4H, H}, [w_static
// {4H, S}], gates in PyTorch's order (i, f, g, o).
template <typename Dtype>
class JFW_API LSTMLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(LSTMLayer, "LSTM")
  int MinBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
};

// Cuts the window of bottom 0 that starts at the offsets and has bottom 1's
// extents on the axes from `axis` on.
template <typename Dtype>
class JFW_API CropLayer : public Layer<Dtype> {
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
class JFW_API PadLayer : public Layer<Dtype> {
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
class JFW_API TileLayer : public Layer<Dtype> {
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
class JFW_API UpsampleLayer : public Layer<Dtype> {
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
class JFW_API UpsampleCopyLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(UpsampleCopyLayer, "UpsampleCopy")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Splits bottom 0 along one axis into equal parts, one a top.
template <typename Dtype>
class JFW_API SliceLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SliceLayer, "Slice")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 1;
};

// Hands bottom 0 unchanged to every top.
template <typename Dtype>
class JFW_API SplitLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SplitLayer, "Split")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Cuts bottom 0 along one axis into the listed extents, or into equal parts
// when one count is given.
template <typename Dtype>
class JFW_API SplitTFLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SplitTFLayer, "SplitTF")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 0;
};

// Drops the listed unit axes of bottom 0 (every unit axis when none is listed).
template <typename Dtype>
class JFW_API SqueezeLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SqueezeLayer, "Squeeze")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Top axis i is bottom axis order[i]; axes past a short order stay in place.
template <typename Dtype>
class JFW_API TransposeLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(TransposeLayer, "Transpose")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> order_;
};

// Cuts bottom A to bottom B's extents on the listed axes, from the start;
// either may be the layer's blob 0 instead.
template <typename Dtype>
class JFW_API SliceLikeLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SliceLikeLayer, "SliceLike")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> extents_;
};

// Begin, end and stride per axis after the shrink axes are squeezed away and
// the new axes inserted; begin and end masks take an axis from its start or
// to its end.
template <typename Dtype>
class JFW_API StridedSliceLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(StridedSliceLayer, "StridedSlice")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 4; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> begin_, stride_, view_;
};

// Bottom 0's axes in `order`, the axes it leaves out appended in turn.
template <typename Dtype>
class JFW_API PermuteLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PermuteLayer, "Permute")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> order_;
};

// The same elements under the shape of the parameter (0 keeps the input's
// extent, one -1 takes what is left).
template <typename Dtype>
class JFW_API ReshapeLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReshapeLayer, "Reshape")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Bottom 0 in reverse order along one axis.
template <typename Dtype>
class JFW_API ReverseLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReverseLayer, "Reverse")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 0;
};

// Channel i * (C / group) + j of bottom 0 becomes channel j * group + i.
template <typename Dtype>
class JFW_API ShuffleChannelLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ShuffleChannelLayer, "ShuffleChannel")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Stride x stride spatial blocks moved into channels, or back with
// `reverse`, in the element order of the chip's reorganisation.
template <typename Dtype>
class JFW_API ReorgLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ReorgLayer, "Reorg")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Batch/space and depth/space moves (blocks of two spatial axes to the batch
// or channel axis and back) and the resize of axes 2 and 3.
#define JFW_DECLARE_SPACE_LAYER(T, NAME)                                   \
  template <typename Dtype>                                                \
  class JFW_API T : public Layer<Dtype> {                                  \
    JFW_LAYER_COMMON(T, NAME)                                              \
    int ExactNumTopBlobs() const override { return 1; }                    \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
  };
JFW_DECLARE_SPACE_LAYER(BatchToSpaceLayer, "BatchToSpace")
JFW_DECLARE_SPACE_LAYER(SpaceToBatchLayer, "SpaceToBatch")
JFW_DECLARE_SPACE_LAYER(DepthToSpaceLayer, "DepthToSpace")
JFW_DECLARE_SPACE_LAYER(InterpLayer, "Interp")
#undef JFW_DECLARE_SPACE_LAYER

// Broadcasts input A to a larger shape, the axes aligned from the last; A is
// bottom 0 or the layer's weight blob, the shape fixed by the parameter or
// read from a shape bottom.
template <typename Dtype>
class JFW_API ExpandLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ExpandLayer, "Expand")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  const Blob<Dtype>& input(const Blobs& bottom) const;
};

// Inserts `ndims` axes of extent 1 before axis `axis`.
template <typename Dtype>
class JFW_API ExpandDimsLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ExpandDimsLayer, "ExpandDims")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Joins the axes `axis` to `end_axis` into one.
template <typename Dtype>
class JFW_API FlattenLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(FlattenLayer, "Flatten")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The per-head output stage of YOLOv2 (region: softmax over the classes)
// and YOLOv3 (logistic per class) detectors, computed as the chip's YOLO
// layer does: every feature through the logistic, the box sizes (and a
// background score without softmax) kept raw, extra anchors passed through.
template <typename Dtype>
class JFW_API YoloLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(YoloLayer, "Yolo")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The boxes of up to three YOLOv3 heads: decoded, kept above the confidence
// threshold, suppressed per image regardless of class and written as at
// most 200 rows of (image, class, score, x, y, w, h) per image.
template <typename Dtype>
class JFW_API Yolov3DetectionOutputLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(Yolov3DetectionOutputLayer, "Yolov3DetectionOutput")
  int MinBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The output shapes of operator `op_type` for `in_shapes` from the host
// CPU-operator library, bound as the core binds it: a fresh handle,
// qycpu_reshape, the handle released. Fatal (naming the layer `lp`) when the
// library is not found; returns the library's result.
JFW_API int host_cpu_reshape(const LayerParameter& lp, int op_type, void* params, int size,
                             const std::vector<std::vector<int>>& in_shapes,
                             std::vector<std::vector<int>>& out_shapes);

// An operator of the host CPU-operator library: its kind and parameter
// block (cpu_param) go to the library unread; the library gives the top
// shapes and computes the values, in float.
template <typename Dtype>
class JFW_API CPULayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(CPULayer, "CPU")
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The single-shot detector's head: location offsets (bottom 0) decoded
// against the prior boxes (bottom 2), per-class confidences (bottom 1)
// thresholded, suppressed and cut to keep_top_k. The top holds the largest
// count of rows [image, label, score, xmin, ymin, xmax, ymax]; rows past the
// kept ones are -1.
template <typename Dtype>
class JFW_API DetectionOutputLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(DetectionOutputLayer, "DetectionOutput")
  int ExactNumBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The shape slicing layers, computed in the bottom's own element type.
// ShapeSlice: one bottom sliced by begin, end and stride entries (begin and
// end masks take an axis from its start or to its end, an ellipsis bit takes
// it whole), then its shrink axes squeezed and its new axes inserted.
template <typename Dtype>
class JFW_API ShapeSliceLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ShapeSliceLayer, "ShapeSlice")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 4; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  std::vector<int> begin_, stride_, cut_;
};

// Bottom 0 cut by the begins of bottom 1 and the sizes of bottom 2 (-1: to
// the end); an axis whose slice_mask bit is set is kept whole.
template <typename Dtype>
class JFW_API ShapeSizeSliceLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ShapeSizeSliceLayer, "ShapeSizeSlice")
  int ExactNumBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Bottom 0 split along `axis`: one split_size is the number of equal pieces,
// several are the pieces' extents.
template <typename Dtype>
class JFW_API ShapeSplitLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ShapeSplitLayer, "ShapeSplit")
  int ExactNumBottomBlobs() const override { return 1; }
  int MinTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;

 private:
  int axis_ = 0;
};

// Shape layers computed on the host: their tops hold INT32 (or FP32) shape
// values, or, for ShapeAssign, the data of bottom 0 under new dims.
#define JFW_DECLARE_SHAPE_LANG_LAYER(T, BOTTOMS)                           \
  template <typename Dtype>                                                \
  class JFW_API T##Layer : public Layer<Dtype> {                           \
    JFW_LAYER_COMMON(T##Layer, #T)                                         \
    int ExactNumBottomBlobs() const override { return BOTTOMS; }           \
    int ExactNumTopBlobs() const override { return 1; }                    \
    void SetUpTops(const Blobs& bottom, const Blobs& top) override;        \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
  };
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeAssign, 2)
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeCast, 1)
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeConst, 0)
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeExpandNDims, 1)
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeTile, 1)
JFW_DECLARE_SHAPE_LANG_LAYER(ShapeUnary, 1)
#undef JFW_DECLARE_SHAPE_LANG_LAYER

// Shape layers of one flat core layer each: small INT32 shape blobs
// computed on the host, in float and fixed-point runs alike (declared in the
// binary layers' form).
JFW_DECLARE_BINARY_LAYER(ShapeRef, 1, 1)
JFW_DECLARE_BINARY_LAYER(ShapeOp, 2, 2)
JFW_DECLARE_BINARY_LAYER(ShapePack, 1, -1)
JFW_DECLARE_BINARY_LAYER(ShapeRange, 3, 3)
JFW_DECLARE_BINARY_LAYER(ShapeReduce, 1, 1)
JFW_DECLARE_BINARY_LAYER(ShapeReorder, 1, 1)
JFW_DECLARE_BINARY_LAYER(ShapeReshape, 2, 2)
JFW_DECLARE_BINARY_LAYER(ShapeReverse, 1, 1)
#undef JFW_DECLARE_BINARY_LAYER

// Max pooling of regions of interest (bottom 1: rows of batch index and
// corners x1, y1, x2, y2 in image units) over a pooled_h x pooled_w grid.
template <typename Dtype>
class JFW_API ROIPoolingLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ROIPoolingLayer, "ROIPooling")
  int ExactNumBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Position-sensitive average pooling of regions: bin (i, j) of output
// channel k averages input channel (k * group_size + i) * group_size + j.
template <typename Dtype>
class JFW_API PSROIPoolingLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PSROIPoolingLayer, "PSROIPooling")
  int ExactNumBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Region proposals from anchor scores (bottom 0), box deltas (bottom 1) and
// the image's height, width and scale (bottom 2): rows of batch index and
// corners, the kept ones first, the rest zero.
template <typename Dtype>
class JFW_API RPNLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(RPNLayer, "RPN")
  int ExactNumBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API BatchNormLayer : public Layer<Dtype> {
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
class JFW_API BNLayer : public Layer<Dtype> {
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
class JFW_API BiasLayer : public Layer<Dtype> {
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
#define JFW_DECLARE_CONSTANT_LAYER(T)                                      \
  template <typename Dtype>                                                \
  class JFW_API T##Layer : public Layer<Dtype> {                           \
    JFW_LAYER_COMMON(T##Layer, #T)                                         \
    int ExactNumTopBlobs() const override { return 1; }                    \
    void Reshape(const Blobs& bottom, const Blobs& top) override;          \
    void Forward_cpu(const Blobs& bottom, const Blobs& top) override;      \
    void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override; \
    void SetUpTops(const Blobs& bottom, const Blobs& top) override;        \
  };
JFW_DECLARE_CONSTANT_LAYER(Coeff)
JFW_DECLARE_CONSTANT_LAYER(Coeff2Neuron)
#undef JFW_DECLARE_CONSTANT_LAYER

// A tensor of the shape that bottom 0 holds (integer dims), every element
// the value of constant_fill_param in the type type_val.
template <typename Dtype>
class JFW_API ConstantFillLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(ConstantFillLayer, "ConstantFill")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API ScaleLayer : public Layer<Dtype> {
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
class JFW_API BatchMatmulLayer : public Layer<Dtype> {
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
class JFW_API PReLULayer : public Layer<Dtype> {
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
class JFW_API ReduceFullLayer : public Layer<Dtype> {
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
class JFW_API ArgLayer : public Layer<Dtype> {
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
class JFW_API SelectLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(SelectLayer, "Select")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 3; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

template <typename Dtype>
class JFW_API DtypeConvertLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(DtypeConvertLayer, "DtypeConvert")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// These four compute in float only (the calibration keeps them so); an
// 8-bit forward stops with a line naming the layer.

// Local response normalisation across channels: x / (k + alpha / size *
// the sum of squares of the size channels around)^beta.
template <typename Dtype>
class JFW_API LRNLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(LRNLayer, "LRN")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// L2 normalisation over the channels (per position) or over a whole sample,
// times a learned scale (blob 0: one value, or one per channel).
template <typename Dtype>
class JFW_API NormalizeLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(NormalizeLayer, "Normalize")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// Group normalisation; `affine` bit 0: a per-channel scale, bit 1: a
// per-channel bias, in the blobs in that order.
template <typename Dtype>
class JFW_API GroupNormLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(GroupNormLayer, "GroupNorm")
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The default boxes of a single-shot detector for bottom 0's feature map
// (bottom 1, when given, is the image), then their variances.
template <typename Dtype>
class JFW_API PriorBoxLayer : public Layer<Dtype> {
  JFW_LAYER_COMMON(PriorBoxLayer, "PriorBox")
  int MinBottomBlobs() const override { return 1; }
  int MaxBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  void Reshape(const Blobs& bottom, const Blobs& top) override;
  void Forward_cpu(const Blobs& bottom, const Blobs& top) override;
  void Forward_FixPoint(const Blobs& bottom, const Blobs& top) override;
};

// The settings of a PriorBox layer, checked.
struct PriorBoxSetup {
  std::vector<float> min_sizes, max_sizes, aspect_ratios, variance;
  bool flip = false, clip = false;
  int num_priors = 0;
  int img_w = 0, img_h = 0;
  float step_w = 0.0f, step_h = 0.0f, offset = 0.0f;
};
JFW_API PriorBoxSetup prior_box_setup(const PriorBoxParameter& p);
// Boxes of a layer_h x layer_w map into out[0, plane), variances into
// out[variance_at, variance_at + plane), plane = layer_h * layer_w *
// num_priors * 4; the image size and steps as resolved from the layer.
JFW_API void compute_prior_boxes(const PriorBoxSetup& s, int layer_w, int layer_h, int img_w,
                                 int img_h, float* out, int64_t variance_at);

#undef JFW_LAYER_COMMON

// Layer creation by type name. The first registration of a name wins, so
// a plug-in cannot replace a layer of this library.
template <typename Dtype>
class JFW_API LayerRegistry {
 public:
  using Creator = std::function<std::shared_ptr<Layer<Dtype>>(const LayerParameter&)>;
  static bool AddCreator(const std::string& type, Creator creator);
  // An empty pointer when the type is not registered.
  static std::shared_ptr<Layer<Dtype>> CreateLayer(const LayerParameter& param);
  static std::vector<std::string> LayerTypeList();
};

template <typename Dtype>
class JFW_API LayerRegisterer {
 public:
  LayerRegisterer(const std::string& type, typename LayerRegistry<Dtype>::Creator creator) {
    LayerRegistry<Dtype>::AddCreator(type, std::move(creator));
  }
};

}  // namespace jfw
