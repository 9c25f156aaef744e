// Max and average pooling, 2-D and 3-D: one POOL layer of the core, between
// two transposes for channels-last data; the reference kernel always runs
// channels-last. Only MaxPool defines "explicit_paddings": the reference run
// keeps what the node holds and adds none (TensorFlow would warn of it).
// Explicit paddings become a pad layer before a VALID pool.
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {

// What the 2-D and 3-D poolings share: the kind (average or max) and the
// window of one spatial axis.
class PoolOp : public WindowedOp {
 public:
  PoolOp(const tensorflow::NodeDef& node, const Attrs& attrs, bool is_avg)
      : WindowedOp(node, attrs), is_avg_(is_avg) {}

 protected:
  // The window of spatial axis `axis` (0 depth, 1 height, 2 width), without
  // dilation or pad check, and in `oceil` whether the core's floor formula
  // falls short of its output size.
  Window poolAxis(int axis, int in, int k, int s, bool* oceil) const {
    // These texts are only quoted in the failure message, indexed by axis, when TensorFlow refuses
    // the window.
    static const char* const kCall[3] = {
        "GetWindowedOutputSizeVerboseV2(id, kd, 1, stride_d, padding_, &out_time, &pad_p, &pad_a)",
        "GetWindowedOutputSizeVerboseV2(ih, kh, 1, stride_h, padding_, &out_rows, &pad_t, &pad_b)",
        "GetWindowedOutputSizeVerboseV2(iw, kw, 1, stride_w, padding_, &out_cols, &pad_l, &pad_r)"};
    // Leaving out the pad check keeps TensorFlow's own, possibly uneven, pads. For in = 6, k = 3,
    // s = 2 with SAME padding, the output is 3 and the pads are 0 and 1; the floor formula gives
    // (0 + 6 + 1 - 3) / 2 + 1 = 3, so oceil is false.
    const Window win = windowAxis(in, k, 1, s, padding_, k, kCall[axis], false);
    *oceil = (win.pad_before + in + win.pad_after - k) / s + 1 != win.out;
    return win;
  }

  bool is_avg_;
};

class Pool : public PoolOp {
 public:
  // Rank 4, data at input 0, a ksize and no dilations. The last two flags mean that the base
  // neither passes explicit paddings to the reference run nor refuses them, which leaves both to
  // this class.
  Pool(const tensorflow::NodeDef& node, bool is_avg)
      : PoolOp(node, {4, 0, false, true, false, false}, is_avg) {}

  // A channels-first node's explicit pads reach the channels-last
  // reference kernel in that order too.
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    std::unordered_map<std::string, tensorflow::AttrValue> extra = PoolOp::getExtraAttrs();
    // For example, NCHW pads {0,0, 0,0, 1,1, 2,2} become {0,0, 1,1, 2,2, 0,0}. A channels-last
    // node needs no entry because its order already fits.
    if (channelsFirst() && !explicit_paddings_.empty())
      extra["explicit_paddings"] = genAttr(explicitPaddingsLast());
    return extra;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> ishape = IN_SHAPE(0);
    std::vector<int> oshape = OUT_SHAPE(0);
    QYTF_REFUSE_UNLESS(ishape.size() == 4 && ksize_.size() == 4 && strides_.size() == 4)
        << "4-D data, window and strides expected";
    const bool nhwc = channelsLast();
    // This reorders both shapes in place, so [1,224,224,3] becomes [1,3,224,224]. From here height
    // and width are at 2 and 3 for either format, while ksize_ and strides_ keep the node's order
    // and are indexed by nhwc.
    std::string in = dataToChannelsFirst(handle, &ishape, &oshape);
    const std::string out = layerOutputName();
    // The pad layer works on channels-first data, so it follows the transpose, and it enlarges
    // ishape, so it precedes the window computation. Negative infinity cannot beat a real value in
    // a maximum.
    if (!explicit_paddings_.empty())
      in = padExplicitly(handle, in, &ishape, -std::numeric_limits<float>::infinity());
    const int ih = ishape[2], iw = ishape[3];
    const int kh = ksize_[nhwc ? 1 : 2], kw = ksize_[nhwc ? 2 : 3];
    const int sh = strides_[nhwc ? 1 : 2], sw = strides_[nhwc ? 2 : 3];
    bool oceil_h = false, oceil_w = false;
    const Window h = poolAxis(1, ih, kh, sh, &oceil_h);
    const Window w = poolAxis(2, iw, kw, sw, &oceil_w);
    QYTF_CHECK(oceil_h == oceil_w);
    // The maximum and the average of a single value are the same, so a 1x1 max pool is passed as
    // an average pool. avg_mode tests is_avg_ instead, so it stays 0 for that pool whatever its
    // pads.
    const int is_avg_pool = is_avg_ || (kh == 1 && kw == 1) ? 1 : 0;
    const bool padded = h.pad_before || h.pad_after || w.pad_before || w.pad_after;
    const int avg_mode = is_avg_ && padded ? 1 : 0;
    // Here the mode follows from the padding type alone; the oceil flags serve only the check
    // above, whereas Pool3D passes its flag on.
    const int ceil_mode = padding_ == tensorflow::SAME ? 3 : 0;
    const int* oshapes[1] = {oshape.data()};
    const int odims[1] = {4};
    const char* onames[1] = {out.c_str()};
    add_pooling_layer(handle, ishape.data(), 4, in.c_str(), 1, oshapes, odims, onames, kh, kw,
                      static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                      static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sh, sw,
                      is_avg_pool, avg_mode, 0, ceil_mode, name().c_str(), nullptr);
    // oshape is channels-first by now, as this transpose expects; for channels-first nodes the
    // call does nothing, since the layer already wrote the node's output.
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

// The 3-D counterpart of Pool: the same sequence with a depth axis, but without a pad layer, as
// explicit paddings are not read here.
class Pool3D : public PoolOp {
 public:
  Pool3D(const tensorflow::NodeDef& node, bool is_avg)
      : PoolOp(node, {5, 0, false, true, false, false}, is_avg) {}

  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> ishape = IN_SHAPE(0);
    std::vector<int> oshape = OUT_SHAPE(0);
    QYTF_REFUSE_UNLESS(ishape.size() == 5 && ksize_.size() == 5 && strides_.size() == 5)
        << "5-D data, window and strides expected";
    const bool last = channelsLast();
    const std::string in = dataToChannelsFirst(handle, &ishape, &oshape);
    const std::string out = layerOutputName();
    // Index of the first spatial entry in the node's own order: 1 for NDHWC, 2 for NCDHW. It
    // applies to ksize_ and strides_ only, since ishape has already been reordered and holds
    // depth, height and width at 2, 3 and 4.
    const int b = last ? 1 : 2;
    const int id = ishape[2], ih = ishape[3], iw = ishape[4];
    const int kd = ksize_[b], kh = ksize_[b + 1], kw = ksize_[b + 2];
    const int sd = strides_[b], sh = strides_[b + 1], sw = strides_[b + 2];
    bool oceil_d = false, oceil_h = false, oceil_w = false;
    const Window d = poolAxis(0, id, kd, sd, &oceil_d);
    const Window h = poolAxis(1, ih, kh, sh, &oceil_h);
    const Window w = poolAxis(2, iw, kw, sw, &oceil_w);
    // The layer takes a single flag for all three axes, filled from oceil_h below, so the axes
    // have to agree.
    QYTF_CHECK(oceil_d == oceil_h);
    QYTF_CHECK(oceil_h == oceil_w);
    const int is_avg_pool = is_avg_ || (kd == 1 && kh == 1 && kw == 1) ? 1 : 0;
    const bool padded =
        d.pad_before || d.pad_after || h.pad_before || h.pad_after || w.pad_before || w.pad_after;
    const int avg_mode = is_avg_ && padded ? 1 : 0;
    const int* oshapes[1] = {oshape.data()};
    const int odims[1] = {5};
    const char* onames[1] = {out.c_str()};
    add_pooling3d_layer(handle, ishape.data(), 5, in.c_str(), 1, oshapes, odims, onames, kd, kh, kw,
                        static_cast<int>(d.pad_before), static_cast<int>(d.pad_after),
                        static_cast<int>(h.pad_before), static_cast<int>(h.pad_after),
                        static_cast<int>(w.pad_before), static_cast<int>(w.pad_after), sd, sh, sw,
                        is_avg_pool, avg_mode, 0, oceil_h ? 1 : 0, name().c_str(), nullptr);
    resultToChannelsLast(handle, oshape);
    return {kValueFlag};
  }
};

// The four registered ops add no behaviour of their own: they pick the 2-D or 3-D base and set
// is_avg.
class AvgPool : public Pool {
 public:
  explicit AvgPool(const tensorflow::NodeDef& node) : Pool(node, true) {}
};
class MaxPool : public Pool {
 public:
  explicit MaxPool(const tensorflow::NodeDef& node) : Pool(node, false) {}
};
class AvgPool3D : public Pool3D {
 public:
  explicit AvgPool3D(const tensorflow::NodeDef& node) : Pool3D(node, true) {}
};
class MaxPool3D : public Pool3D {
 public:
  explicit MaxPool3D(const tensorflow::NodeDef& node) : Pool3D(node, false) {}
};

QYTF_REGISTER(AvgPool, AvgPool);
QYTF_REGISTER(MaxPool, MaxPool);
QYTF_REGISTER(AvgPool3D, AvgPool3D);
QYTF_REGISTER(MaxPool3D, MaxPool3D);

}  // namespace qy
