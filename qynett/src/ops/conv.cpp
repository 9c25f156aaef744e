// Forward convolutions: Conv2D, DepthwiseConv2dNative and Conv3D, each one
// convolution layer of the core, between two transposes for channels-last
// data. The CPU reference kernel always runs channels-last.
#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {

// The data and filter of a convolution whose filter (input 1) is a
// constant, the data brought to channels first.
struct ConvIO {
  std::vector<int> ishape, oshape, fshape;
  bool last = false;  // the node's data are channels-last
  std::string in, out;
};

class ConvOp : public WindowedOp {
 public:
  using WindowedOp::WindowedOp;

 protected:
  // The shapes of 4-D (`rank` 4) or 5-D data and filter, checked.
  ConvIO readConv(void* handle, int rank) {
    QYTF_CHECK(IS_CONST(1));
    ConvIO io;
    io.ishape = IN_SHAPE(0);
    io.oshape = OUT_SHAPE(0);
    io.fshape = IN_SHAPE(1);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& fshape = io.fshape;
    if (rank == 4) {
      QYTF_REFUSE_UNLESS(ishape.size() == 4 && fshape.size() == 4)
          << "4-D data and filter expected";
    } else {
      QYTF_REFUSE_UNLESS(ishape.size() == 5 && fshape.size() == 5)
          << "5-D data and filter expected";
    }
    io.last = channelsLast();
    io.in = dataToChannelsFirst(handle, &io.ishape, &io.oshape);
    io.out = layerOutputName();
    return io;
  }

  // Conv2D, or with `depthwise` DepthwiseConv2dNative (one group a channel;
  // its pads ignore the dilation: the layer keeps the SAME flag and the core
  // recomputes them from its own kernel, dilation and stride).
  std::vector<int> addConv2D(void* handle, bool depthwise) {
    ConvIO io = readConv(handle, 4);
    // Explicit pads are zeros before a VALID convolution.
    if (!explicit_paddings_.empty()) io.in = padExplicitly(handle, io.in, &io.ishape, 0.0f);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& oshape = io.oshape;
    const std::vector<int>& fshape = io.fshape;
    // A filter shallower than the input is a grouped convolution; the
    // rearrangement below is sized by the input channels.
    QYTF_REFUSE_UNLESS(fshape[2] == ishape[1])
        << (depthwise ? "" : "grouped convolution: ") << "filter depth " << fshape[2]
        << ", input channels " << ishape[1];
    const bool nhwc = io.last;
    const int ih = ishape[2], iw = ishape[3];
    const int kh = fshape[0], kw = fshape[1];
    const int sh = strides_.at(nhwc ? 1 : 2), sw = strides_.at(nhwc ? 2 : 3);
    const int dh = dilations_.at(nhwc ? 1 : 2), dw = dilations_.at(nhwc ? 2 : 3);
    const int wdh = depthwise ? 1 : dh, wdw = depthwise ? 1 : dw;
    const Window h = windowAxis(ih, kh, wdh, sh, padding_, (kh - 1) * wdh + 1,
                                depthwise ? "GetWindowedOutputSizeVerboseV2(ih, kh, 1, stride_h, "
                                            "padding_, &out_rows, &pad_t, &pad_b)"
                                          : "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, "
                                            "padding_, &out_rows, &pad_t, &pad_b)");
    const Window w = windowAxis(iw, kw, wdw, sw, padding_, (kw - 1) * wdw + 1,
                                depthwise ? "GetWindowedOutputSizeVerboseV2(iw, kw, 1, stride_w, "
                                            "padding_, &out_cols, &pad_l, &pad_r)"
                                          : "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, "
                                            "padding_, &out_cols, &pad_l, &pad_r)");
    // The filter is read where it lies (a float tensor is not copied first).
    std::vector<float> storage;
    const float* filter = floatValues(getInputTensor(1), &storage);
    // Rearranged straight into a buffer the core holds instead of a copy.
    float* weight = lentBuffer(getInputTensor(1)->NumElements());
    const int groups = depthwise ? ishape[1] : 1;
    XIO2OIX(filter, weight, depthwise ? 1 : oshape[1], depthwise ? oshape[1] : ishape[1], kh * kw);
    const std::string wname = name() + "_weight";
    add_conv_layer_v3(handle, ishape.data(), 4, io.in.c_str(), oshape.data(), 4, io.out.c_str(),
                      wname.c_str(), weight, nullptr, nullptr, kh, kw, groups,
                      static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                      static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sh, sw, dh, dw,
                      0, padding_ == tensorflow::SAME ? 1 : 0, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                      DTYPE_FP32);
    endLoan();
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

class Conv2D : public ConvOp {
 public:
  explicit Conv2D(const tensorflow::NodeDef& node)
      : ConvOp(node, {4, 0, true, false, true, false}) {}

  std::vector<int> addLayerInternal(void* handle) override { return addConv2D(handle, false); }
};

class DepthwiseConv2dNative : public ConvOp {
 public:
  // Explicit paddings are refused: the layer would get VALID pads while the
  // reference used them.
  explicit DepthwiseConv2dNative(const tensorflow::NodeDef& node)
      : ConvOp(node, {4, 0, true, false, true, false}) {}

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    if (!channelsLast()) {
      QYTF_CHECK(data_format_ == "NCHW") << "(data format " << data_format_ << ")";
    }
    return WindowedOp::getExtraAttrs();
  }

  std::vector<int> addLayerInternal(void* handle) override { return addConv2D(handle, true); }
};

class Conv3D : public ConvOp {
 public:
  explicit Conv3D(const tensorflow::NodeDef& node)
      : ConvOp(node, {5, 0, true, false, false, true}) {}

  std::vector<int> addLayerInternal(void* handle) override {
    const ConvIO io = readConv(handle, 5);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& oshape = io.oshape;
    const std::vector<int>& fshape = io.fshape;
    const bool last = io.last;
    const std::string& in = io.in;
    const std::string& out = io.out;
    QYTF_REFUSE_UNLESS(fshape[3] == ishape[1])
        << "grouped convolution: filter depth " << fshape[3] << ", input channels " << ishape[1];
    const int b = last ? 1 : 2;
    const int kd = fshape[0], kh = fshape[1], kw = fshape[2];
    const int sd = strides_.at(b), sh = strides_.at(b + 1), sw = strides_.at(b + 2);
    const int dd = dilations_.at(b), dh = dilations_.at(b + 1), dw = dilations_.at(b + 2);
    // The compiler's 3-D convolution carries its command's four-bit strides.
    constexpr int kConv3dMaxStride = 15;
    if (sh > kConv3dMaxStride || sw > kConv3dMaxStride)
      QYTF_FAIL() << "a 3-D convolution of height and width stride " << sh << "x" << sw
                  << ": 3-D convolutions take strides up to " << kConv3dMaxStride;
    const Window d = windowAxis(ishape[2], kd, dd, sd, padding_, (kd - 1) * dd + 1,
                                "GetWindowedOutputSizeVerboseV2(id, kd, dd, stride_d, padding_, "
                                "&out_time, &pad_p, &pad_a)");
    const Window h = windowAxis(ishape[3], kh, dh, sh, padding_, (kh - 1) * dh + 1,
                                "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, padding_, "
                                "&out_rows, &pad_t, &pad_b)");
    const Window w = windowAxis(ishape[4], kw, dw, sw, padding_, (kw - 1) * dw + 1,
                                "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, padding_, "
                                "&out_cols, &pad_l, &pad_r)");
    // The filter is read where it lies (a float tensor is not copied first).
    std::vector<float> storage;
    const float* filter = floatValues(getInputTensor(1), &storage);
    std::vector<float> weight(static_cast<size_t>(getInputTensor(1)->NumElements()));
    XIO2OIX(filter, weight.data(), oshape[1], ishape[1], kd * kh * kw);
    add_conv3d_layer(handle, ishape.data(), 5, in.c_str(), oshape.data(), 5, out.c_str(),
                     name().c_str(), weight.data(), nullptr, kd, kh, kw, 1,
                     static_cast<int>(d.pad_before), static_cast<int>(d.pad_after),
                     static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                     static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sd, sh, sw, dd,
                     dh, dw, 0);
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Conv2D, Conv2D);
QYTF_REGISTER(DepthwiseConv2dNative, DepthwiseConv2dNative);
QYTF_REGISTER(Conv3D, Conv3D);

}  // namespace qy
