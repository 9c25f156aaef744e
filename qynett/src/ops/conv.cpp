// Forward convolutions: Conv2D, DepthwiseConv2dNative and Conv3D, each one
// convolution layer of the core, between two transposes for channels-last
// data. The CPU reference kernel always runs channels-last.
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {


class Conv2D : public QYOp {
 public:
  explicit Conv2D(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("data_format", &data_format_);
    getAttr("strides", &strides_);
    if (!tryAttr("dilations", &dilations_).ok()) dilations_ = {1, 1, 1, 1};
    if (!tryAttr("explicit_paddings", &explicit_paddings_).ok()) explicit_paddings_.clear();
    QYTF_CHECK(explicit_paddings_.empty()) << "(explicit paddings are not converted)";
    std::string padding;
    getAttr("padding", &padding);
    padding_ = paddingOf(padding);
  }

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    if (data_format_ == "NHWC")
      return {{"dilations", genAttr(dilations_)}, {"explicit_paddings", genAttr(explicit_paddings_)}};
    return {{"data_format", genAttr(std::string("NHWC"))},
            {"dilations", genAttr(pick(dilations_, {0, 2, 3, 1}))},
            {"strides", genAttr(pick(strides_, {0, 2, 3, 1}))},
            {"explicit_paddings", genAttr(explicit_paddings_)}};
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNCHW2NHWC(t) : t;
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNHWC2NCHW(t) : t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    std::vector<int> ishape = IN_SHAPE(0);
    std::vector<int> oshape = OUT_SHAPE(0);
    const std::vector<int> fshape = IN_SHAPE(1);
    QYTF_CHECK(ishape.size() == 4 && fshape.size() == 4) << "(4-D data and filter expected)";
    const bool nhwc = data_format_ == "NHWC";
    const std::string itrans = desc("itrans"), otrans = desc("otrans");
    if (nhwc) {
      const int order[4] = {0, 3, 1, 2};
      add_transpose_layer(handle, getInputName(0).c_str(), itrans.c_str(), ishape.data(), order, 4);
      ishape = permuted(ishape, {0, 3, 1, 2});
      oshape = permuted(oshape, {0, 3, 1, 2});
      addTransposeTensor(itrans, getInputTensor(0));
    }
    // A filter shallower than the input is a grouped convolution; the
    // rearrangement below is sized by the input channels.
    QYTF_CHECK(fshape[2] == ishape[1])
        << "(grouped convolution: filter depth " << fshape[2] << ", input channels " << ishape[1]
        << ")";
    const int ih = ishape[2], iw = ishape[3];
    const int kh = fshape[0], kw = fshape[1];
    const int sh = strides_.at(nhwc ? 1 : 2), sw = strides_.at(nhwc ? 2 : 3);
    const int dh = dilations_.at(nhwc ? 1 : 2), dw = dilations_.at(nhwc ? 2 : 3);
    const Window h = windowAxis(ih, kh, dh, sh, padding_, (kh - 1) * dh + 1,
                          "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, padding_, "
                          "&out_rows, &pad_t, &pad_b)");
    const Window w = windowAxis(iw, kw, dw, sw, padding_, (kw - 1) * dw + 1,
                          "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, padding_, "
                          "&out_cols, &pad_l, &pad_r)");
    const std::vector<float> filter = convertFloatFlat(getInputTensor(1));
    std::vector<float> weight(filter.size());
    XIO2OIX(filter.data(), weight.data(), oshape[1], ishape[1], kh * kw);
    const std::string in = nhwc ? itrans : getInputName(0);
    const std::string out = nhwc ? otrans : getOutputName(0);
    const std::string wname = name() + "_weight";
    add_conv_layer_v3(handle, ishape.data(), 4, in.c_str(), oshape.data(), 4, out.c_str(),
                      wname.c_str(), weight.data(), nullptr, nullptr, kh, kw, 1,
                      static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                      static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sh, sw, dh, dw,
                      0, padding_ == tensorflow::SAME ? 1 : 0, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                      DTYPE_FP32);
    if (nhwc) {
      const int order[4] = {0, 2, 3, 1};
      add_transpose_layer(handle, otrans.c_str(), getOutputName(0).c_str(), oshape.data(), order,
                          4);
      addTransposeTensor(otrans, getOutputTensor(0));
    }
    return {kValueFlag};
  }

 private:
  std::string data_format_;
  std::vector<int32_t> dilations_;
  std::vector<int32_t> strides_;
  std::vector<int32_t> explicit_paddings_;
  tensorflow::Padding padding_ = tensorflow::VALID;
};

class DepthwiseConv2dNative : public QYOp {
 public:
  explicit DepthwiseConv2dNative(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    std::string padding;
    getAttr("padding", &padding);
    padding_ = paddingOf(padding);
    getAttr("data_format", &data_format_);
    getAttr("strides", &strides_);
    if (!tryAttr("dilations", &dilations_).ok()) dilations_ = {1, 1, 1, 1};
    if (!tryAttr("explicit_paddings", &explicit_paddings_).ok()) explicit_paddings_.clear();
    // The layer would get VALID pads while the reference used these.
    QYTF_CHECK(explicit_paddings_.empty()) << "(explicit paddings are not converted)";
  }

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    if (data_format_ == "NHWC")
      return {{"explicit_paddings", genAttr(explicit_paddings_)}, {"dilations", genAttr(dilations_)}};
    QYTF_CHECK(data_format_ == "NCHW") << "(data format " << data_format_ << ")";
    return {{"explicit_paddings", genAttr(explicit_paddings_)},
            {"data_format", genAttr(std::string("NHWC"))},
            {"dilations", genAttr(pick(dilations_, {0, 2, 3, 1}))},
            {"strides", genAttr(pick(strides_, {0, 2, 3, 1}))}};
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNCHW2NHWC(t) : t;
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNHWC2NCHW(t) : t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    std::vector<int> ishape = IN_SHAPE(0);
    std::vector<int> oshape = OUT_SHAPE(0);
    const std::vector<int> fshape = IN_SHAPE(1);
    QYTF_CHECK(ishape.size() == 4 && fshape.size() == 4) << "(4-D data and filter expected)";
    const bool nhwc = data_format_ == "NHWC";
    const std::string itrans = desc("itrans"), otrans = desc("otrans");
    if (nhwc) {
      const int order[4] = {0, 3, 1, 2};
      add_transpose_layer(handle, getInputName(0).c_str(), itrans.c_str(), ishape.data(), order, 4);
      ishape = permuted(ishape, {0, 3, 1, 2});
      oshape = permuted(oshape, {0, 3, 1, 2});
      addTransposeTensor(itrans, getInputTensor(0));
    }
    QYTF_CHECK(fshape[2] == ishape[1]) << "(filter depth " << fshape[2] << ", input channels "
                                       << ishape[1] << ")";
    const int ih = ishape[2], iw = ishape[3];
    const int kh = fshape[0], kw = fshape[1];
    const int sh = strides_.at(nhwc ? 1 : 2), sw = strides_.at(nhwc ? 2 : 3);
    const int dh = dilations_.at(nhwc ? 1 : 2), dw = dilations_.at(nhwc ? 2 : 3);
    // The pads ignore the dilation: the layer keeps the SAME flag and the
    // core recomputes them from its own kernel, dilation and stride.
    const Window h = windowAxis(ih, kh, 1, sh, padding_, kh,
                          "GetWindowedOutputSizeVerboseV2(ih, kh, 1, stride_h, padding_, "
                          "&out_rows, &pad_t, &pad_b)");
    const Window w = windowAxis(iw, kw, 1, sw, padding_, kw,
                          "GetWindowedOutputSizeVerboseV2(iw, kw, 1, stride_w, padding_, "
                          "&out_cols, &pad_l, &pad_r)");
    const std::vector<float> filter = convertFloatFlat(getInputTensor(1));
    std::vector<float> weight(filter.size());
    XIO2OIX(filter.data(), weight.data(), 1, oshape[1], kh * kw);
    const std::string in = nhwc ? itrans : getInputName(0);
    const std::string out = nhwc ? otrans : getOutputName(0);
    const std::string wname = name() + "_weight";
    add_conv_layer_v3(handle, ishape.data(), 4, in.c_str(), oshape.data(), 4, out.c_str(),
                      wname.c_str(), weight.data(), nullptr, nullptr, kh, kw, ishape[1],
                      static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                      static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sh, sw, dh, dw,
                      0, padding_ == tensorflow::SAME ? 1 : 0, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                      DTYPE_FP32);
    if (nhwc) {
      const int order[4] = {0, 2, 3, 1};
      add_transpose_layer(handle, otrans.c_str(), getOutputName(0).c_str(), oshape.data(), order,
                          4);
      addTransposeTensor(otrans, getOutputTensor(0));
    }
    return {kValueFlag};
  }

 private:
  std::string data_format_;
  std::vector<int32_t> dilations_;
  std::vector<int32_t> strides_;
  tensorflow::Padding padding_ = tensorflow::VALID;
  std::vector<int32_t> explicit_paddings_;
};

class Conv3D : public QYOp {
 public:
  explicit Conv3D(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("data_format", &data_format_);
    getAttr("strides", &strides_);
    if (!tryAttr("dilations", &dilations_).ok()) dilations_ = {1, 1, 1, 1, 1};
    if (!tryAttr("explicit_paddings", &explicit_paddings_).ok()) explicit_paddings_.clear();
    QYTF_CHECK(explicit_paddings_.empty()) << "(explicit paddings are not converted)";
    std::string padding;
    getAttr("padding", &padding);
    padding_ = paddingOf(padding);
  }

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    if (data_format_ == "NDHWC") return {{"dilations", genAttr(dilations_)}};
    return {{"data_format", genAttr(std::string("NDHWC"))},
            {"dilations", genAttr(pick(dilations_, {0, 2, 3, 4, 1}))},
            {"strides", genAttr(pick(strides_, {0, 2, 3, 4, 1}))}};
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCDHW" && i == 0 ? convertNCDHW2NDHWC(t) : t;
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCDHW" && i == 0 ? convertNDHWC2NCDHW(t) : t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    std::vector<int> ishape = IN_SHAPE(0);
    std::vector<int> oshape = OUT_SHAPE(0);
    const std::vector<int> fshape = IN_SHAPE(1);
    QYTF_CHECK(ishape.size() == 5 && fshape.size() == 5) << "(5-D data and filter expected)";
    const bool last = data_format_ == "NDHWC";
    const std::string itrans = desc("itrans"), otrans = desc("otrans");
    if (last) {
      const int order[5] = {0, 4, 1, 2, 3};
      add_transpose_layer(handle, getInputName(0).c_str(), itrans.c_str(), ishape.data(), order, 5);
      ishape = permuted(ishape, {0, 4, 1, 2, 3});
      oshape = permuted(oshape, {0, 4, 1, 2, 3});
      addTransposeTensor(itrans, getInputTensor(0));
    }
    QYTF_CHECK(fshape[3] == ishape[1])
        << "(grouped convolution: filter depth " << fshape[3] << ", input channels " << ishape[1]
        << ")";
    const int b = last ? 1 : 2;
    const int kd = fshape[0], kh = fshape[1], kw = fshape[2];
    const int sd = strides_.at(b), sh = strides_.at(b + 1), sw = strides_.at(b + 2);
    const int dd = dilations_.at(b), dh = dilations_.at(b + 1), dw = dilations_.at(b + 2);
    const Window d = windowAxis(ishape[2], kd, dd, sd, padding_, (kd - 1) * dd + 1,
                          "GetWindowedOutputSizeVerboseV2(id, kd, dd, stride_d, padding_, "
                          "&out_time, &pad_p, &pad_a)");
    const Window h = windowAxis(ishape[3], kh, dh, sh, padding_, (kh - 1) * dh + 1,
                          "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, padding_, "
                          "&out_rows, &pad_t, &pad_b)");
    const Window w = windowAxis(ishape[4], kw, dw, sw, padding_, (kw - 1) * dw + 1,
                          "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, padding_, "
                          "&out_cols, &pad_l, &pad_r)");
    const std::vector<float> filter = convertFloatFlat(getInputTensor(1));
    std::vector<float> weight(filter.size());
    XIO2OIX(filter.data(), weight.data(), oshape[1], ishape[1], kd * kh * kw);
    const std::string in = last ? itrans : getInputName(0);
    const std::string out = last ? otrans : getOutputName(0);
    add_conv3d_layer(handle, ishape.data(), 5, in.c_str(), oshape.data(), 5, out.c_str(),
                     name().c_str(), weight.data(), nullptr, kd, kh, kw, 1,
                     static_cast<int>(d.pad_before), static_cast<int>(d.pad_after),
                     static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                     static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sd, sh, sw, dd,
                     dh, dw, 0);
    if (last) {
      const int order[5] = {0, 2, 3, 4, 1};
      add_transpose_layer(handle, otrans.c_str(), getOutputName(0).c_str(), oshape.data(), order,
                          5);
      addTransposeTensor(otrans, getOutputTensor(0));
    }
    return {kValueFlag};
  }

 private:
  std::string data_format_;
  std::vector<int32_t> dilations_;
  std::vector<int32_t> strides_;
  std::vector<int32_t> explicit_paddings_;
  tensorflow::Padding padding_ = tensorflow::VALID;
};

QYTF_REGISTER(Conv2D, Conv2D);
QYTF_REGISTER(DepthwiseConv2dNative, DepthwiseConv2dNative);
QYTF_REGISTER(Conv3D, Conv3D);

}  // namespace qy
