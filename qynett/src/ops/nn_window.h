// Window arithmetic shared by the convolution and pooling converters:
// TensorFlow's own output size and pads per spatial axis, then the pad check
// that makes the core's floor formula give the same output size.
#ifndef QYNETT_OPS_NN_WINDOW_H_
#define QYNETT_OPS_NN_WINDOW_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

struct Window {
  int64_t out = 0;
  int64_t pad_before = 0;
  int64_t pad_after = 0;
};

// TensorFlow's window of one axis; false when TensorFlow refuses it.
inline bool windowOf(int64_t in, int64_t k, int64_t d, int64_t s, tensorflow::Padding padding,
                     Window* w) {
  return tensorflow::GetWindowedOutputSizeVerboseV2(in, k, d, s, padding, &w->out, &w->pad_before,
                                                    &w->pad_after)
      .ok();
}

// Moves both pads by one until (pads + in - e) / s + 1 equals the window's
// output size. Only called with a non-empty output.
inline void padCheck(int in, int e, int s, Window* w) {
  for (int guard = 0; guard < 4 * (in + e + s); ++guard) {
    const int32_t got = (static_cast<int32_t>(w->pad_before + w->pad_after) + in - e) / s + 1;
    if (got == w->out) return;
    if (got < w->out) {
      ++w->pad_before;
      ++w->pad_after;
    } else {
      --w->pad_before;
      --w->pad_after;
    }
  }
  QYTF_FAIL() << "no pads give the window output size " << w->out;
}

// Every one of the count values compares equal to value (no tolerance: a
// NaN never matches, -0.0 matches 0.0; no values match).
template <typename T>
inline bool allSame(const T* values, int64_t count, T value) {
  for (int64_t i = 0; i < count; ++i)
    if (!(values[i] == value)) return false;
  return true;
}

inline std::vector<int32_t> pick(const std::vector<int32_t>& v, std::initializer_list<int> order) {
  std::vector<int32_t> r;
  for (int i : order) r.push_back(v.at(i));
  return r;
}

inline tensorflow::Padding paddingOf(const std::string& text) {
  return text == "SAME" ? tensorflow::SAME : tensorflow::VALID;
}

// One window axis of a layer: TensorFlow's computation (`call` is the call
// as the failure line quotes it), the refusal of an empty output, and for
// convolutions the pad check with the extent `extent`.
inline Window windowAxis(int64_t in, int64_t k, int64_t d, int64_t s, tensorflow::Padding padding,
                         int64_t extent, const char* call, bool check_pads = true) {
  Window w;
  if (!windowOf(in, k, d, s, padding, &w)) QYTF_FAIL() << "Check failed: " << call << ".ok() ";
  // An empty window would drive the pads negative.
  QYTF_REFUSE_UNLESS(w.out > 0) << "empty output window: input " << in << ", window " << k
                                << ", stride " << s;
  if (check_pads) padCheck(static_cast<int>(in), static_cast<int>(extent), static_cast<int>(s), &w);
  return w;
}

// A node sliding a window over 4-D or 5-D data, channels-last ("NHWC",
// "NDHWC") or channels-first ("NCHW", "NCDHW"): the attributes the
// convolutions, transposed convolutions and poolings share, the reference
// run (always channels-last) and the transposes around the core's
// channels-first layer.
class WindowedOp : public QYOp {
 public:
  struct Attrs {
    int rank;              // 4 or 5
    int data_input;        // the input holding the data
    bool dilations;        // a convolution's dilations
    bool ksize;            // a pooling's window
    bool pass_explicit;    // hand "explicit_paddings" to the reference run
    bool refuse_explicit;  // non-empty explicit paddings are not converted
  };

  WindowedOp(const tensorflow::NodeDef& node, const Attrs& attrs) : QYOp(node), attrs_(attrs) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("data_format", &data_format_);
    getAttr("strides", &strides_);
    if (attrs_.ksize) getAttr("ksize", &ksize_);
    if (attrs_.dilations && !tryAttr("dilations", &dilations_).ok())
      dilations_.assign(attrs_.rank, 1);
    if (!tryAttr("explicit_paddings", &explicit_paddings_).ok()) explicit_paddings_.clear();
    if (attrs_.refuse_explicit) {
      QYTF_REFUSE_UNLESS(explicit_paddings_.empty()) << "explicit paddings are not converted";
    }
    std::string padding;
    getAttr("padding", &padding);
    padding_ = paddingOf(padding);
    // One entry per dimension of the data, as the layer reads them.
    checkEntries("strides", strides_);
    if (attrs_.dilations) checkEntries("dilations", dilations_);
    if (attrs_.ksize) checkEntries("ksize", ksize_);
  }

  // The reference kernels take channels-last data only.
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    std::unordered_map<std::string, tensorflow::AttrValue> extra;
    if (attrs_.pass_explicit) extra["explicit_paddings"] = genAttr(explicitPaddingsLast());
    if (channelsLast()) {
      if (attrs_.dilations) extra["dilations"] = genAttr(dilations_);
      return extra;
    }
    extra["data_format"] = genAttr(std::string(attrs_.rank == 4 ? "NHWC" : "NDHWC"));
    extra["strides"] = genAttr(toLast(strides_));
    if (attrs_.dilations) extra["dilations"] = genAttr(toLast(dilations_));
    if (attrs_.ksize) extra["ksize"] = genAttr(toLast(ksize_));
    return extra;
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    if (!channelsFirst() || i != attrs_.data_input) return t;
    return attrs_.rank == 4 ? convertNCHW2NHWC(t) : convertNCDHW2NDHWC(t);
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    if (!channelsFirst() || i != 0) return t;
    return attrs_.rank == 4 ? convertNHWC2NCHW(t) : convertNDHWC2NCDHW(t);
  }

 protected:
  bool channelsLast() const { return data_format_ == (attrs_.rank == 4 ? "NHWC" : "NDHWC"); }
  bool channelsFirst() const { return data_format_ == (attrs_.rank == 4 ? "NCHW" : "NCDHW"); }

  // For channels-last data: the transpose of the data into "<node>@itrans"
  // and both shapes reordered channels-first. Returns the name the layer
  // reads.
  std::string dataToChannelsFirst(void* handle, std::vector<int>* ishape,
                                  std::vector<int>* oshape) const {
    const int i = attrs_.data_input;
    if (!channelsLast()) return getInputName(i);
    const std::string itrans = addInputToChannelsFirst(handle, i, *ishape);
    *ishape = QYOp::channelsFirst(*ishape);
    *oshape = QYOp::channelsFirst(*oshape);
    return itrans;
  }
  // The name the layer writes: "<node>@otrans" for channels-last data.
  std::string layerOutputName() const { return channelsLast() ? desc("otrans") : getOutputName(0); }
  // For channels-last data: the transpose of the layer's channels-first
  // result (shape oshape) into the node's output.
  void resultToChannelsLast(void* handle, const std::vector<int>& oshape) const {
    if (channelsLast()) addResultToChannelsLast(handle, oshape);
  }

  // The explicit paddings in channels-last order, as the reference kernel
  // reads them.
  std::vector<int32_t> explicitPaddingsLast() const {
    const std::vector<int32_t>& e = explicit_paddings_;
    if (!channelsFirst() || e.size() != 8) return e;
    return {e[0], e[1], e[4], e[5], e[6], e[7], e[2], e[3]};
  }

  // The node's explicit paddings (pairs per axis, in its data format) as a
  // pad layer of the 4-D channels-first data `in` with the value `value`,
  // into "<node>@pad"; ishape becomes the padded shape, for a VALID window.
  std::string padExplicitly(void* handle, const std::string& in, std::vector<int>* ishape,
                            float value) const {
    const std::vector<int32_t>& e = explicit_paddings_;
    QYTF_REFUSE_UNLESS(e.size() == 8)
        << "\"explicit_paddings\" of " << e.size() << " entries where the 4-D data takes 8";
    const int h = channelsLast() ? 1 : 2, w = channelsLast() ? 2 : 3;
    for (int k = 0; k < 8; ++k) {
      const bool spatial = k / 2 == h || k / 2 == w;
      QYTF_REFUSE_UNLESS(e[k] >= 0 && (spatial || e[k] == 0))
          << "explicit padding " << e[k] << " at entry " << k
          << ": only non-negative pads of the two spatial axes are converted";
    }
    const int pads[4] = {e[2 * h], e[2 * h + 1], e[2 * w], e[2 * w + 1]};
    std::vector<int> padded = *ishape;
    padded[2] += pads[0] + pads[1];
    padded[3] += pads[2] + pads[3];
    const std::string name = desc("pad");
    add_pad_layer(handle, ishape->data(), 4, in.c_str(), padded.data(), 4, value, name.c_str(),
                  pads, 2, 0);
    *ishape = padded;
    return name;
  }

  std::string data_format_;
  std::vector<int32_t> strides_;
  std::vector<int32_t> dilations_;
  std::vector<int32_t> ksize_;
  std::vector<int32_t> explicit_paddings_;
  tensorflow::Padding padding_ = tensorflow::VALID;

 private:
  void checkEntries(const char* attr, const std::vector<int32_t>& v) const {
    QYTF_REFUSE_UNLESS(static_cast<int>(v.size()) == attrs_.rank)
        << "attribute \"" << attr << "\" of " << v.size() << " entries where the " << attrs_.rank
        << "-D data takes " << attrs_.rank;
  }
  std::vector<int32_t> toLast(const std::vector<int32_t>& v) const {
    return attrs_.rank == 4 ? pick(v, {0, 2, 3, 1}) : pick(v, {0, 2, 3, 4, 1});
  }

  Attrs attrs_;
};

}  // namespace qy

#endif  // QYNETT_OPS_NN_WINDOW_H_
