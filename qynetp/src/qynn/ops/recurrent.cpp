// Recurrent converters: a TorchScript GRU or LSTM node becomes one layer.
// The node's flat weight list is re-laid into the two packed float arrays
// the layers take: per layer, the forward then the reverse direction, W_ih
// then W_hh, each gate block transposed; the biases copied as they are.
#include <torch/script.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/refused_forms.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

namespace {

// `gates` row-major [d, c] blocks at src, each written transposed as a
// row-major [c, d] block at dst; both advance by c * d per block.
void trans(int gates, const float* src, float* dst, int c, int d) {
  for (int g = 0; g < gates; ++g) {
    for (int j = 0; j < d; ++j) {
      for (int k = 0; k < c; ++k) dst[k * d + j] = src[j * c + k];
    }
    src += c * d;
    dst += c * d;
  }
}

// The packed arrays of one recurrent node; `weights` and `bias` are what
// the layer helper takes (bias null without biases).
struct Packed {
  std::vector<float> weights;
  std::vector<float> biases;
  const float* bias() const { return biases.empty() ? nullptr : biases.data(); }
};

class Recurrent : public QYOp {
 protected:
  Recurrent(const torch::jit::Node& node, int gates, const char* unit)
      : QYOp(node), gates_(gates), unit_(unit) {}

  // Checks of inputs 2 ... 8 (the weight list and every flag) in order.
  void checkFlags() {
    for (size_t i = 2; i <= 8; ++i) QY_OP_CHECK(unit_, IS_CONST(i));
    // The check's own line, with what to do about it.
    if (TO_BOOL(6))
      QY_FATAL_AT(unit_, __LINE__)
          << "Check failed: !TO_BOOL(6) " << tracedInTraining(getNode().kind().toQualString());
  }

  // Re-lays the weight list for input width I and hidden size H.
  Packed pack(int I, int H) {
    const c10::List<at::Tensor> params = IVALUE(2)->toTensorList();
    QY_OP_CHECK(unit_,
                INT(params.size()) == (TO_BOOL(3) ? 2 : 1) * (TO_BOOL(7) ? 2 : 1) * 2 * TO_INT(4));
    const bool hasBiases = TO_BOOL(3);
    const int S = TO_BOOL(7) ? 2 : 1;
    const int L = static_cast<int>(TO_INT(4));
    const int G = gates_;
    QY_OP_CHECK(unit_, params.size() % TO_INT(4) == 0);
    const size_t P = params.size() / static_cast<size_t>(L);
    const size_t R = hasBiases ? 4 : 2;

    Packed packed;
    packed.weights.resize(static_cast<size_t>(G) * S * H * (I + H) +
                          static_cast<size_t>(L - 1) * G * S * H * H * (S + 1));
    if (hasBiases) packed.biases.resize(static_cast<size_t>(2) * G * S * H * L);
    float* w = packed.weights.data();
    float* b = packed.biases.data();
    for (int l = 0; l < L; ++l) {
      const size_t base = static_cast<size_t>(l) * P;
      const int in = l == 0 ? I : S * H;
      for (int s = 0; s < S; ++s) {
        const size_t at = base + (s == 0 ? 0 : R);
        w = copyBlocks(params.get(at), w, in, H);
        w = copyBlocks(params.get(at + 1), w, H, H);
      }
      if (!hasBiases) continue;
      for (int s = 0; s < S; ++s) {
        const size_t at = base + (s == 0 ? 2 : 6);
        b = copyBias(params.get(at), b, H);
        b = copyBias(params.get(at + 1), b, H);
      }
    }
    return packed;
  }

 protected:
  // Dimension 2 of a sequence or state shape: the input width or H.
  int dimension2(const std::vector<int>& shape, const char* what) const {
    if (shape.size() != 3) {
      QY_FATAL_AT(unit_, __LINE__)
          << unit_ << ": the " << what << " has " << shape.size()
          << " dimensions, 3 expected, at node " << getNodeName(&getNode());
    }
    return shape[2];
  }

 private:
  // A tensor of the list must hold exactly the elements read from it.
  void checkCount(const at::Tensor& t, int64_t expected) const {
    if (t.numel() != expected) {
      QY_FATAL_AT(unit_, __LINE__)
          << unit_ << ": a weight of " << t.numel() << " elements where " << expected
          << " are expected, at node " << getNodeName(&getNode());
    }
  }
  float* copyBlocks(const at::Tensor& t, float* dst, int c, int H) const {
    checkCount(t, static_cast<int64_t>(gates_) * H * c);
    const std::shared_ptr<unsigned char> data = copyData(t);
    trans(gates_, reinterpret_cast<const float*>(data.get()), dst, c, H);
    return dst + static_cast<size_t>(gates_) * H * c;
  }
  float* copyBias(const at::Tensor& t, float* dst, int H) const {
    const int64_t n = static_cast<int64_t>(gates_) * H;
    checkCount(t, n);
    const std::shared_ptr<unsigned char> data = copyData(t);
    const float* src = reinterpret_cast<const float*>(data.get());
    std::copy(src, src + n, dst);
    return dst + n;
  }

  int gates_;
  const char* unit_;
};

}  // namespace

class gru : public Recurrent {
 public:
  explicit gru(const torch::jit::Node& node) : Recurrent(node, 3, "gru") {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    checkFlags();
    const std::vector<int> inShape = ISV(0);
    const std::vector<int> hxShape = ISV(1);
    const Packed packed = pack(dimension2(inShape, "input"), dimension2(hxShape, "hx"));
    addGru(getInputTaggedName(0), inShape, getInputTaggedName(1), hxShape, getOutputTaggedName(0),
           convertShapeType(getOutputShape(0)), getOutputTaggedName(1),
           convertShapeType(getOutputShape(1)), packed.weights.data(), packed.bias(), TO_BOOL(7),
           TO_BOOL(8), static_cast<int>(TO_INT(4)), getLayerName());
    return {kValueArgument, kValueArgument};
  }
};

class lstm : public Recurrent {
 public:
  explicit lstm(const torch::jit::Node& node) : Recurrent(node, 4, "lstm") {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    checkFlags();
    // h0 and c0 by the names the walker recorded for the state list; a
    // constant state becomes a constant tensor under its own name.
    const std::vector<std::string> states = getTensorNames(getInputTaggedName(1));
    if (states.size() != 2) {
      QY_FATAL_AT("lstm", __LINE__)
          << "lstm: a state list of " << states.size() << " tensors, h0 and c0 expected, at node "
          << getNodeName(&getNode());
    }
    std::vector<std::vector<int>> stateShapes;
    for (const std::string& name : states) {
      const ValueInfo& v = getValue(name);
      stateShapes.push_back(valueShape(v.val));
      if (isConstant(v.flags)) {
        const std::shared_ptr<unsigned char> data = copyData(v.val);
        addConst(name, stateShapes.back(), dtype(v.val), data.get());
      }
    }
    const std::vector<int> inShape = ISV(0);
    const Packed packed = pack(dimension2(inShape, "input"), dimension2(stateShapes[0], "h0"));
    addLstm(getInputTaggedName(0), inShape, states[0], stateShapes[0], states[1], stateShapes[1],
            getOutputTaggedName(0), convertShapeType(getOutputShape(0)), getOutputTaggedName(1),
            convertShapeType(getOutputShape(1)), getOutputTaggedName(2),
            convertShapeType(getOutputShape(2)), packed.weights.data(), packed.bias(), TO_BOOL(7),
            TO_BOOL(8), static_cast<int>(TO_INT(4)), getLayerName());
    return {kValueArgument, kValueArgument, kValueArgument};
  }
};

static OperationRegister register_aten_gru("aten::gru", makeOp<gru>);
static OperationRegister register_aten_lstm("aten::lstm", makeOp<lstm>);

}  // namespace qy
