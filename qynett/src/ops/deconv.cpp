// Transposed convolutions: Conv2DBackpropInput and Conv3DBackpropInputV2 as
// one deconvolution layer each, the pads those of the forward convolution
// from the result's size; transposes around it for channels-last data.
#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {

// A size vector (int32 or int64) with its values taken at `order`.
inline tensorflow::Tensor* reorderedSizes(const tensorflow::Tensor* t,
                                          std::initializer_list<int> order) {
  // The values go into a new tensor, so the node's own input keeps its order.
  auto* r = new tensorflow::Tensor(t->dtype(), t->shape());
  int o = 0;
  for (int i : order) {
    // Checked before each read, so a vector shorter than `order` needs is refused rather than read
    // past its end.
    QYTF_REFUSE_UNLESS(i < t->NumElements()) << "size vector of " << t->NumElements() << " values";
    if (t->dtype() == tensorflow::DT_INT64) {
      r->flat<int64_t>()(o++) = t->flat<int64_t>()(i);
    } else {
      QYTF_REFUSE_UNLESS(t->dtype() == tensorflow::DT_INT32)
          << "size vector of " << tensorflow::DataTypeString(t->dtype());
      r->flat<int32_t>()(o++) = t->flat<int32_t>()(i);
    }
  }
  return r;
}

// The window of one axis, where `in` is the result's size and not the data's. The data's size
// would not settle the pads: at stride 2 with SAME, results of 7 and 8 both go with data of 4, but
// a kernel of 3 pads 1 and 1 for the 7, and 0 and 1 for the 8. `call` is only the text of the
// failure message.
inline Window deconvAxis(int64_t in, int64_t k, int64_t d, int64_t s, tensorflow::Padding p,
                         const char* call) {
  Window w;
  if (!windowOf(in, k, d, s, p, &w)) QYTF_FAIL() << "Check failed: " << call << ".ok() ";
  return w;
}

// The data (input 2), result and constant filter (input 1) of a transposed
// convolution of 4-D or 5-D data, the data brought to channels first, and
// the result sizes (input 0).
struct DeconvIO {
  // After readDeconv, ishape and oshape are channels first, while sizes keeps the node's own
  // layout and fshape the filter's: the spatial sizes, then result channels per group, then data
  // channels. Indices for one do not fit another.
  std::vector<int> ishape, oshape, fshape, sizes;
  bool last = false;  // the node's data are channels-last
  std::string in, out;
};

class DeconvOp : public WindowedOp {
 public:
  using WindowedOp::WindowedOp;

 protected:
  // Both subclasses call this first, since their layer reads io.in, the name of the data after any
  // transpose. The ranks are checked before the shapes are reordered and indexed.
  DeconvIO readDeconv(void* handle, int rank) {
    QYTF_CHECK(IS_CONST(1));
    DeconvIO io;
    io.ishape = IN_SHAPE(2);
    io.oshape = OUT_SHAPE(0);
    io.fshape = IN_SHAPE(1);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& oshape = io.oshape;
    const std::vector<int>& fshape = io.fshape;
    if (rank == 4) {
      QYTF_REFUSE_UNLESS(ishape.size() == 4 && oshape.size() == 4 && fshape.size() == 4)
          << "4-D data and filter expected";
    } else {
      QYTF_REFUSE_UNLESS(ishape.size() == 5 && oshape.size() == 5 && fshape.size() == 5)
          << "5-D data and filter expected";
    }
    io.last = channelsLast();
    io.in = dataToChannelsFirst(handle, &io.ishape, &io.oshape);
    io.out = layerOutputName();
    // int32 or int64 sizes.
    io.sizes = convertIntegerFlat(getInputTensor(0));
    const std::vector<int>& sizes = io.sizes;
    if (rank == 4) {
      // The callers index sizes at fixed positions up to the last one, so a vector holding only
      // height and width must be refused here.
      QYTF_REFUSE_UNLESS(sizes.size() == 4) << "4 result sizes expected";
    } else {
      QYTF_REFUSE_UNLESS(sizes.size() == 5) << "5 result sizes expected";
    }
    return io;
  }
};

class Conv2DBackpropInput : public DeconvOp {
 public:
  explicit Conv2DBackpropInput(const tensorflow::NodeDef& node)
      : DeconvOp(node, {4, 2, true, false, true, true}) {}

  // The size vector (input 0) of a channels-first node is reordered too.
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    // Puts the channels last: [8,16,32,64] becomes [8,32,64,16]. addLayerInternal does not count
    // on this order; it picks its positions in the size vector by the node's own layout.
    if (channelsFirst() && i == 0) return reorderedSizes(t, {0, 2, 3, 1});
    return WindowedOp::adjustInput(t, i);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    const DeconvIO io = readDeconv(handle, 4);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& oshape = io.oshape;
    const std::vector<int>& fshape = io.fshape;
    const std::vector<int>& sizes = io.sizes;
    const bool nhwc = io.last;
    const std::string& in = io.in;
    const std::string& out = io.out;
    // Height and width sit at 1 and 2 in a channels-last size vector, at 2 and 3 otherwise. The
    // strides and dilations below follow the same layout, unlike ishape and oshape.
    const int ih = sizes[nhwc ? 1 : 2], iw = sizes[nhwc ? 2 : 3];
    const int kh = fshape[0], kw = fshape[1], f2 = fshape[2], f3 = fshape[3];
    // f2 > 0 comes first because it guards the remainder. The quotient oshape[1] / f2 becomes the
    // layer's group count: 32 result channels with f2 of 8 give 4 groups, while f2 of 12 is
    // refused because 8 channels are left over.
    QYTF_REFUSE_UNLESS(f2 > 0 && f3 == ishape[1] && oshape[1] % f2 == 0)
        << "filter [" << kh << "," << kw << "," << f2 << "," << f3 << "] against data channels "
        << ishape[1] << " and result channels " << oshape[1];
    const int sh = strides_.at(nhwc ? 1 : 2), sw = strides_.at(nhwc ? 2 : 3);
    const int dh = dilations_.at(nhwc ? 1 : 2), dw = dilations_.at(nhwc ? 2 : 3);
    const Window h = deconvAxis(ih, kh, dh, sh, padding_,
                                "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, padding_, "
                                "&out_rows, &pad_t, &pad_b)");
    const Window w = deconvAxis(iw, kw, dw, sw, padding_,
                                "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, padding_, "
                                "&out_cols, &pad_l, &pad_r)");
    // The filter is read where it lies (a float tensor is not copied first).
    std::vector<float> storage;
    // The pointer may refer to storage, which therefore has to outlive the rearrangement below.
    const float* filter = floatValues(getInputTensor(1), &storage);
    std::vector<float> weight(static_cast<size_t>(getInputTensor(1)->NumElements()));
    // The data channels f3 take the place that Conv2D gives its output channels, because the data
    // here are the output side of the forward convolution. A [3,3,8,16] filter is passed as 16, 8
    // and 9 positions, 1152 values in all.
    XIO2OIX(filter, weight.data(), f3, f2, kh * kw);
    add_deconv_layer(handle, ishape.data(), 4, in.c_str(), oshape.data(), 4, out.c_str(),
                     name().c_str(), weight.data(), nullptr, kh, kw, oshape[1] / f2,
                     static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                     static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sh, sw, dh, dw,
                     0);
    // Must follow the deconvolution layer, whose channels-first result it turns back; oshape is in
    // that order already.
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

class Conv3DBackpropInputV2 : public DeconvOp {
 public:
  explicit Conv3DBackpropInputV2(const tensorflow::NodeDef& node)
      : DeconvOp(node, {5, 2, true, false, false, true}) {}

  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    // The 3-D form of the same reordering: [2,16,4,32,64] becomes [2,4,32,64,16].
    if (channelsFirst() && i == 0) return reorderedSizes(t, {0, 2, 3, 4, 1});
    return WindowedOp::adjustInput(t, i);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    const DeconvIO io = readDeconv(handle, 5);
    const std::vector<int>& ishape = io.ishape;
    const std::vector<int>& oshape = io.oshape;
    const std::vector<int>& fshape = io.fshape;
    const std::vector<int>& sizes = io.sizes;
    const bool last = io.last;
    const std::string& in = io.in;
    const std::string& out = io.out;
    // The first spatial axis in the node's own layout. Depth, height and width are then b, b + 1
    // and b + 2 in sizes, strides_ and dilations_, but not in the reordered shapes.
    const int b = last ? 1 : 2;
    const int kd = fshape[0], kh = fshape[1], kw = fshape[2], f3 = fshape[3], f4 = fshape[4];
    // As in 2-D, one dimension further on: f3 is the result channels per group and must divide the
    // result's channels evenly, f4 must equal the data's channels.
    QYTF_REFUSE_UNLESS(f3 > 0 && f4 == ishape[1] && oshape[1] % f3 == 0)
        << "filter depth " << f3 << " and " << f4 << " against data channels " << ishape[1]
        << " and result channels " << oshape[1];
    const int sd = strides_.at(b), sh = strides_.at(b + 1), sw = strides_.at(b + 2);
    const int dd = dilations_.at(b), dh = dilations_.at(b + 1), dw = dilations_.at(b + 2);
    // Each axis gets its own window, and the pads before and after are passed on separately since
    // SAME can make them differ by one.
    const Window d = deconvAxis(sizes[b], kd, dd, sd, padding_,
                                "GetWindowedOutputSizeVerboseV2(id, kd, dd, stride_d, padding_, "
                                "&out_time, &pad_p, &pad_a)");
    const Window h = deconvAxis(sizes[b + 1], kh, dh, sh, padding_,
                                "GetWindowedOutputSizeVerboseV2(ih, kh, dh, stride_h, padding_, "
                                "&out_rows, &pad_t, &pad_b)");
    const Window w = deconvAxis(sizes[b + 2], kw, dw, sw, padding_,
                                "GetWindowedOutputSizeVerboseV2(iw, kw, dw, stride_w, padding_, "
                                "&out_cols, &pad_l, &pad_r)");
    // The filter is read where it lies (a float tensor is not copied first).
    std::vector<float> storage;
    const float* filter = floatValues(getInputTensor(1), &storage);
    std::vector<float> weight(static_cast<size_t>(getInputTensor(1)->NumElements()));
    // The three kernel sizes are folded into one count of positions, so a 3x3x3 kernel is
    // rearranged as 27 of them.
    XIO2OIX(filter, weight.data(), f4, f3, kd * kh * kw);
    add_deconv3d_layer(handle, ishape.data(), 5, in.c_str(), oshape.data(), 5, out.c_str(),
                       name().c_str(), weight.data(), nullptr, kd, kh, kw, oshape[1] / f3,
                       static_cast<int>(d.pad_before), static_cast<int>(d.pad_after),
                       static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                       static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sd, sh, sw,
                       dd, dh, dw, 0);
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Conv2DBackpropInput, Conv2DBackpropInput);
QYTF_REGISTER(Conv3DBackpropInputV2, Conv3DBackpropInputV2);

}  // namespace qy
