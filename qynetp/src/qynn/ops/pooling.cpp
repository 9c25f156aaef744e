// Converters of average and max pooling with an explicit window, in one,
// two and three dimensions. The compiler pools four- or five-axis tensors:
// a 1-D input [N, C, L] gets a unit width, an unbatched input a unit axis,
// both squeezed off the result again.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/op_checks.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

namespace {

// Kernel, stride and pad of each axis the pooling layer sees.
struct Window {
  int kernel[3];
  int stride[3];
  int pad[3];
};

// PyTorch reads a one-entry list as the value of every pooled axis and an
// empty stride as the kernel; an axis the converter adds (the width of a
// 1-D pooling) pools one element.
Window window(const std::vector<int>& k, const std::vector<int>& s, const std::vector<int>& p,
              int axes, int pooled) {
  auto pick = [pooled](const std::vector<int>& v, int a, int fallback) {
    if (a >= pooled) return fallback;
    if (static_cast<int>(v.size()) > a) return v[a];
    return v.size() == 1 ? v[0] : fallback;
  };
  Window w{};
  for (int a = 0; a < axes; ++a) {
    w.kernel[a] = pick(k, a, 1);
    w.stride[a] = s.empty() ? w.kernel[a] : pick(s, a, w.kernel[a]);
    w.pad[a] = pick(p, a, 0);
  }
  return w;
}

std::vector<int> list_of(const c10::IValue* v) { return convertListToVec(v->toIntList()); }

}  // namespace

// The common conversion: `pooled` is the number of pooled axes of the
// node's kind (1, 2 or 3); inputs 1 to 3 are kernel, stride and padding.
class fixed_window_pool : public QYOp {
 public:
  explicit fixed_window_pool(const torch::jit::Node& node) : QYOp(node) {}

 protected:
  struct Kind {
    const char* unit;
    int pooled;
    bool average;
    int ceil;        // the ceil-mode input
    int includePad;  // the count-include-pad input (average only)
    int dilation;    // the dilation input (max only), or -1
    int divisor;     // the divisor-override input, or -1
  };

  // A 3-D average in ceil mode whose last window reaches past the padded
  // input: PyTorch divides by the part of the window inside it, padding
  // counted. The QY7104X 3-D pool counts every padded position, those past
  // the padding too, or none: with no padding, counting none is PyTorch's
  // divisor (mode 1); with padding, no mode is, and the node is refused.
  int ceilWindowMode(const char* unit, const Window& w, const std::vector<int>& in,
                     const std::vector<int>& out) {
    bool past = false, padded = false;
    for (int a = 0; a < 3; ++a) {
      const int last_end = (out[2 + a] - 1) * w.stride[a] - w.pad[a] + w.kernel[a];
      past = past || last_end > in[2 + a] + w.pad[a];
      padded = padded || w.pad[a] != 0;
    }
    if (!past) return 0;
    if (!padded) return 1;
    QY_FATAL_IN(unit, Stop::pooling_3d_ceil_past_padding)
        << getNodeName(&getNode()) << ": a 3-D average pool in ceil mode whose last window "
        << "reaches past the padded input, the padding counted (count_include_pad): PyTorch "
        << "divides by the part of the window inside the padded input, the QY7104X 3-D pool by "
        << "every position it pads; not converted (count_include_pad=False, no padding or "
        << "ceil_mode=False compile)";
    return 0;
  }

  void convert(const Kind& kind) {
    for (int i = 1; i <= 5; ++i) {
      QY_CHECK_IN(kind.unit, Stop::pooling_const_i, IS_CONST(i));
    }
    if (kind.dilation >= 0) {
      const std::vector<int> dilation = list_of(getInputValue(kind.dilation).val);
      for (size_t i = 0; i < dilation.size(); ++i) {
        QY_CHECK_IN(kind.unit, Stop::pooling_dilation_i_eq_1, dilation[i] == 1);
      }
    }
    if (kind.divisor >= 0 && static_cast<int>(getInputNum()) > kind.divisor &&
        !getInputValue(kind.divisor).val->isNone()) {
      // The pooling layer always divides by the window: refused rather than
      // silently averaged another way.
      QY_FATAL_IN(kind.unit, Stop::pooling_divisor_override)
          << "the divisor override of " << getNodeName(&getNode()) << " is not supported";
    }
    const int layerRank = kind.pooled == 3 ? 5 : 4;
    if (kind.pooled == 3) {
      QY_CHECK_IN(kind.unit, Stop::pooling_rank_4_or_5, ID(0) == 4 || ID(0) == 5);
    } else {
      QY_CHECK_IN(kind.unit, Stop::pooling_rank_3_or_4, ID(0) == 3 || ID(0) == 4);
    }
    // A missing axis: the width of a 1-D pooling, else the batch (in front
    // for 2-D; for 3-D each channel is pooled as a batch item).
    const bool lifted = ID(0) < layerRank;
    const int axis = kind.pooled == 1 ? 3 : kind.pooled == 2 ? 0 : 1;

    std::string input = getInputTaggedName(0);
    std::string output = getOutputTaggedName(0);
    std::vector<int> inputShape = IN_SHAPE(0);
    std::vector<int> outputShape = OUT_SHAPE;
    if (lifted) {
      input = desc("input");
      output = desc("output");
      inputShape.insert(inputShape.begin() + axis, 1);
      outputShape.insert(outputShape.begin() + axis, 1);
      addExpandDim(getInputTaggedName(0), input, IN_SHAPE(0), axis, 1);
    }

    const Window w = window(list_of(getInputValue(1).val), list_of(getInputValue(2).val),
                            list_of(getInputValue(3).val), layerRank - 2, kind.pooled);
    const bool ceil = TO_BOOL(kind.ceil);
    int mode = kind.average && !TO_BOOL(kind.includePad) ? 1 : 0;
    if (layerRank == 5 && kind.average && ceil && mode == 0) mode = ceilWindowMode(kind.unit, w, inputShape, outputShape);
    if (layerRank == 5) {
      addPool(input, inputShape, output, outputShape, getLayerName(), w.kernel[0], w.kernel[1],
              w.kernel[2], w.pad[0], w.pad[1], w.pad[2], w.stride[0], w.stride[1], w.stride[2],
              kind.average, mode, false, ceil ? 1 : 0);
    } else {
      // PyTorch's ceil mode drops a last window that would start in the
      // right padding: the layer's ceil mode 2, not the plain ceiling 1.
      addPool(input, inputShape, output, outputShape, getLayerName(), w.kernel[0], w.kernel[1],
              w.pad[0], w.pad[1], w.stride[0], w.stride[1], kind.average, mode, false,
              ceil ? 2 : 0);
    }
    if (lifted) addSqueeze(output, getOutputTaggedName(0), outputShape, {axis});
  }
};

// "aten::avg_pool1d", "aten::avg_pool2d".
class avg_pool : public fixed_window_pool {
 public:
  avg_pool(const torch::jit::Node& node, int pooled) : fixed_window_pool(node), pooled_(pooled) {}
  std::vector<int> addLayerInternal() override {
    convert({"avg_pool", pooled_, true, 4, 5, -1, 6});
    return {kValueArgument};
  }

 private:
  int pooled_;
};

// "aten::max_pool1d", "aten::max_pool2d" and their "_with_indices" kinds,
// whose indices only the reference run computes.
class max_pool : public fixed_window_pool {
 public:
  max_pool(const torch::jit::Node& node, int pooled) : fixed_window_pool(node), pooled_(pooled) {}
  std::vector<int> addLayerInternal() override {
    convert({"max_pool", pooled_, false, 5, -1, 4, -1});
    return std::vector<int>(getOutputNum(), kValueArgument);
  }

 private:
  int pooled_;
};

class avg_pool3d : public fixed_window_pool {
 public:
  explicit avg_pool3d(const torch::jit::Node& node) : fixed_window_pool(node) {}
  std::vector<int> addLayerInternal() override {
    convert({"avg_pool3d", 3, true, 4, 5, -1, 6});
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
};

class max_pool3d : public fixed_window_pool {
 public:
  explicit max_pool3d(const torch::jit::Node& node) : fixed_window_pool(node) {}
  std::vector<int> addLayerInternal() override {
    convert({"max_pool3d", 3, false, 5, -1, 4, -1});
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
};

#define QY_REGISTER_POOL(registrar, kind, make) \
  static OperationRegister registrar(           \
      kind, [](const torch::jit::Node& node) { return static_cast<QYOp*>(make); });

QY_REGISTER_POOL(register_aten_avg_pool1d, "aten::avg_pool1d", new avg_pool(node, 1))
QY_REGISTER_POOL(register_aten_avg_pool2d, "aten::avg_pool2d", new avg_pool(node, 2))
QY_REGISTER_POOL(register_aten_avg_pool3d, "aten::avg_pool3d", new avg_pool3d(node))
QY_REGISTER_POOL(register_aten_max_pool1d, "aten::max_pool1d", new max_pool(node, 1))
QY_REGISTER_POOL(register_aten_max_pool1d_with_indices, "aten::max_pool1d_with_indices",
                 new max_pool(node, 1))
QY_REGISTER_POOL(register_aten_max_pool2d, "aten::max_pool2d", new max_pool(node, 2))
QY_REGISTER_POOL(register_aten_max_pool2d_with_indices, "aten::max_pool2d_with_indices",
                 new max_pool(node, 2))
QY_REGISTER_POOL(register_aten_max_pool3d, "aten::max_pool3d", new max_pool3d(node))
#undef QY_REGISTER_POOL

}  // namespace qy
