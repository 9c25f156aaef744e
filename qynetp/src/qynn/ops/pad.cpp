// Padding converters: PyTorch's pad list (last dimension first) becomes the
// PAD layer's begin/end pairs in dimension order. A computed pad list is
// used with its reference values, fixed at compile time.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

// Pad modes as the PAD layer numbers them.
constexpr int kPadConstant = 0;
constexpr int kPadReflect = 1;

class pad : public QYOp {
 public:
  pad(const torch::jit::Node& node, int mode) : QYOp(node), mode_(mode) {}

  std::vector<int> addLayerInternal() override {
    if (mode_ == kPadConstant) QY_OP_CHECK("pad", IS_CONST(2));
    return emit(mode_ == kPadConstant ? TO_FLOAT(2) : 0.0f);
  }

 protected:
  // The pad list is input 1; the fill value and mode are decided.
  std::vector<int> emit(float value) {
    const std::vector<int> padding = convertListToVec(IVALUE(1)->toIntList());
    QY_OP_CHECK("pad", padding.size() == 2 || padding.size() == 4 || padding.size() == 6);
    if (padding.size() == 6) QY_OP_CHECK("pad", ID(0) == 5);
    const std::vector<int> inShape = valueShape(IVALUE(0));
    const size_t n = 2 * inShape.size();
    // PyTorch's own rule; the reference run has enforced it already.
    if (padding.size() > n) {
      QY_FATAL_AT("pad", __LINE__) << "pad: " << padding.size() << " pads for a tensor of rank "
                                   << inShape.size() << ", at node " << getNodeName(&getNode());
    }
    // A layer that pads cannot crop, which PyTorch does where a pad is negative.
    for (const int p : padding) {
      if (p < 0) {
        QY_FATAL_AT("pad", __LINE__) << "pad: negative pads (cropping) are not supported, at node "
                                     << getNodeName(&getNode());
      }
    }
    std::vector<int> paddings(n, 0);
    for (size_t k = 0; k < padding.size(); ++k) {
      // pad[2j] and pad[2j + 1]: before and after the (j + 1)-th dimension from the end.
      paddings[n - 2 * (k / 2 + 1) + k % 2] = padding[k];
    }
    // A constant input padded by a computed list: no other layer produces it.
    tryAddConstant(0);
    addPad(getInputTaggedName(0), inShape, getOutputTaggedName(0),
           convertShapeType(getOutputShape(0)), paddings, value, mode_);
    return {kValueArgument};
  }

  int mode_;
};

class constant_pad_nd : public pad {
 public:
  explicit constant_pad_nd(const torch::jit::Node& node) : pad(node, kPadConstant) {}
};

class reflection_pad1d : public pad {
 public:
  explicit reflection_pad1d(const torch::jit::Node& node) : pad(node, kPadReflect) {}
};

class reflection_pad2d : public pad {
 public:
  explicit reflection_pad2d(const torch::jit::Node& node) : pad(node, kPadReflect) {}
};

namespace {

// "aten::pad" (F.pad as TorchScript records it) names the mode by string:
// input, pads, mode, optional fill value. "constant" converts as
// constant_pad_nd, "reflect" as the reflection pads of one or two
// dimensions; other modes are refused.
class PadByMode : public pad {
 public:
  explicit PadByMode(const torch::jit::Node& node) : pad(node, kPadConstant) {}
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("pad", IS_CONST(2));
    const std::string mode = IVALUE(2)->toStringRef();
    if (mode == "constant") {
      mode_ = kPadConstant;
      QY_OP_CHECK("pad", IS_CONST(3));
      return emit(IVALUE(3)->isNone() ? 0.0f : TO_FLOAT(3));
    }
    if (mode == "reflect" && IVALUE(1)->toIntList().size() <= 4) {
      mode_ = kPadReflect;
      return emit(0.0f);
    }
    QY_FATAL_AT("pad", __LINE__) << "pad: mode \"" << mode << "\" with "
                                 << IVALUE(1)->toIntList().size()
                                 << " pads is not supported (\"constant\", or \"reflect\" with 2 "
                                 << "or 4 pads), at node " << getNodeName(&getNode());
    return {};
  }
};

}  // namespace

static OperationRegister register_aten_constant_pad_nd("aten::constant_pad_nd",
                                                       makeOp<constant_pad_nd>);
static OperationRegister register_aten_reflection_pad1d("aten::reflection_pad1d",
                                                        makeOp<reflection_pad1d>);
static OperationRegister register_aten_reflection_pad2d("aten::reflection_pad2d",
                                                        makeOp<reflection_pad2d>);
static OperationRegister register_aten_pad("aten::pad", makeOp<PadByMode>);

}  // namespace qy
