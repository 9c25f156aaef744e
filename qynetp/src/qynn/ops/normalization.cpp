// Converters of the normalisations: running statistics become the
// compiler's batch-norm layer, statistics of the data (training-mode batch
// norm, layer norm) mean reductions around a reciprocal square root,
// instance and group norm the group-norm layer; an affine part is added
// only where it is not the identity. norm: the Euclidean norm only.
#include <torch/script.h>

#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/op_checks.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

namespace {

constexpr int kActiveSqrt = 5;
constexpr int kActiveSquare = 6;
constexpr int kActiveRsqrt = 7;

// Every axis but the channel axis 1; [0] for two dimensions or fewer.
std::vector<int> axes(int n) {
  std::vector<int> a = {0};
  for (int i = 2; i < n; ++i) a.push_back(i);
  return a;
}

}  // namespace

// The normalisations share the statistics of the data and the identity
// tests of the affine part.
class normalization : public QYOp {
 public:
  explicit normalization(const torch::jit::Node& node) : QYOp(node) {}

 protected:
  std::shared_ptr<unsigned char> data(size_t i) const { return copyData(getInputValue(i).val); }

  // Input i is a tensor that differs from `identity` (1 for a weight, 0 for
  // a bias) somewhere; a NaN differs.
  bool notIdentity(size_t i, float identity) const {
    return IS_TENSOR(i) && !isAllSame<float>(getInputValue(i).val->toTensor(), identity);
  }

  // (x - mean) / sqrt(var + eps) over `reduced`; R is S with 1 on them.
  void normalize(const std::vector<int>& reduced, const std::vector<int>& S,
                 const std::vector<int>& R, float eps, const std::string& result) const {
    const std::string in = getInputTaggedName(0);
    addReduce(in, desc("mean"), S, reduced, kReduceMean, true);
    addBinary(in, S, desc("mean"), R, desc("sub"), kBinarySub);
    addUnary(desc("sub"), desc("sqr"), S, kActiveSquare, {});
    // The biased variance, as the normalisations use it.
    addReduce(desc("sqr"), desc("var"), S, reduced, kReduceMean, true);
    addConstBinary(desc("var"), desc("var+eps"), R, eps, kBinaryAdd, false);
    addUnary(desc("var+eps"), desc("1/stdvar"), R, kActiveRsqrt, {});
    addBinary(desc("sub"), S, desc("1/stdvar"), R, result, kBinaryMul);
  }

  // A batch-norm layer with the running statistics (inputs 3 and 4), then
  // the scale or bias-add of a non-identity affine part.
  void runningStatistics(const std::string& normalized, bool scaled, bool biased) const {
    const std::vector<int> S = IN_SHAPE(0);
    addBatchnorm(getInputTaggedName(0), normalized, getLayerName(), S, floatData(data(3)),
                 floatData(data(4)), TO_FLOAT(7));
    affine(scaled, biased);
  }

  void affine(bool scaled, bool biased) const {
    const std::vector<int> S = IN_SHAPE(0);
    if (scaled) {
      const std::shared_ptr<unsigned char> bias = IS_TENSOR(2) ? data(2) : nullptr;
      addScale(desc("batch_norm"), getOutputTaggedName(0), getLayerName(), S, floatData(data(1)),
               floatData(bias));
    } else if (biased) {
      addBias(desc("batch_norm"), getOutputTaggedName(0), getLayerName(), S, floatData(data(2)));
    }
  }
};

class batch_norm : public normalization {
 public:
  explicit batch_norm(const torch::jit::Node& node) : normalization(node) {}

  std::vector<int> addLayerInternal() override {
    for (int i = 1; i <= 4; ++i) {
      if (IS_TENSOR(i)) {
        QY_CHECK(Stop::batch_norm_const_i, IS_CONST(i));
      }
    }
    QY_CHECK(Stop::batch_norm_const_5, IS_CONST(5));
    QY_CHECK(Stop::batch_norm_const_7, IS_CONST(7));
    const bool affine = notIdentity(1, 1.0f) || notIdentity(2, 0.0f);
    const std::string normalized = affine ? desc("batch_norm") : getOutputTaggedName(0);
    const std::vector<int> S = IN_SHAPE(0);
    if (TO_BOOL(5)) {
      std::vector<int> R(S.size(), 1);
      R[1] = S[1];
      normalize(axes(ID(0)), S, R, TO_FLOAT(7), normalized);
      this->affine(affine && IS_TENSOR(1), affine && !IS_TENSOR(1));
    } else {
      runningStatistics(normalized, affine && IS_TENSOR(1), affine && !IS_TENSOR(1));
    }
    return {kValueArgument};
  }
};

class instance_norm : public normalization {
 public:
  explicit instance_norm(const torch::jit::Node& node) : normalization(node) {}

  std::vector<int> addLayerInternal() override {
    for (int i = 1; i <= 4; ++i) {
      if (IS_TENSOR(i)) {
        QY_CHECK(Stop::instance_norm_const_i, IS_CONST(i));
      }
    }
    QY_CHECK(Stop::instance_norm_const_5, IS_CONST(5));
    QY_CHECK(Stop::instance_norm_const_7, IS_CONST(7));
    const bool hasScale = notIdentity(1, 1.0f);
    const bool hasBias = notIdentity(2, 0.0f);
    const std::vector<int> S = IN_SHAPE(0);
    if (TO_BOOL(5)) {
      // One group per channel.
      const std::shared_ptr<unsigned char> scale = hasScale ? data(1) : nullptr;
      const std::shared_ptr<unsigned char> bias = hasBias ? data(2) : nullptr;
      addGroupNorm(getInputTaggedName(0), getOutputTaggedName(0), getLayerName(), S, S[1],
                   TO_FLOAT(7), floatData(scale), floatData(bias));
    } else {
      const std::string normalized =
          hasScale || hasBias ? desc("batch_norm") : getOutputTaggedName(0);
      runningStatistics(normalized, hasScale, hasBias);
    }
    return {kValueArgument};
  }
};

class layer_norm : public normalization {
 public:
  explicit layer_norm(const torch::jit::Node& node) : normalization(node) {}

  std::vector<int> addLayerInternal() override {
    QY_CHECK(Stop::layer_norm_const_4, IS_CONST(4));
    QY_CHECK(Stop::layer_norm_const_5, IS_CONST(5));
    // A computed weight or bias is applied whatever it holds.
    const bool hasWeight = IS_TENSOR(2) && (!IS_CONST(2) || notIdentity(2, 1.0f));
    const bool hasBias = IS_TENSOR(3) && (!IS_CONST(3) || notIdentity(3, 0.0f));
    const std::string out = getOutputTaggedName(0);
    const std::string normalized = hasWeight || hasBias ? desc("layer_norm") : out;

    const std::vector<int> S = IN_SHAPE(0);
    std::vector<int> R = S;
    std::vector<int> reduced;
    const int k = static_cast<int>(getInputValue(1).val->toListRef().size());
    const int n = ID(0);
    for (int i = 0; i < k; ++i) {
      reduced.push_back(n - k + i);
      R[n - k + i] = 1;
    }
    normalize(reduced, S, R, TO_FLOAT(4), normalized);

    if (hasWeight) {
      tryAddConstant(2);
      const std::string weighted = hasBias ? desc("weight") : out;
      addBinary(normalized, S, getInputTaggedName(2), IN_SHAPE(2), weighted, kBinaryMul);
    }
    if (hasBias) {
      tryAddConstant(3);
      addBinary(hasWeight ? desc("weight") : normalized, S, getInputTaggedName(3), IN_SHAPE(3), out,
                kBinaryAdd);
    }
    return {kValueArgument};
  }
};

class group_norm : public normalization {
 public:
  explicit group_norm(const torch::jit::Node& node) : normalization(node) {}

  std::vector<int> addLayerInternal() override {
    for (size_t i = 1; i < getInputNum(); ++i) {
      QY_CHECK(Stop::group_norm_const_i, IS_CONST(i));
    }
    QY_CHECK(Stop::group_norm_affine_pair, IS_TENSOR(2) == IS_TENSOR(3));
    const bool affine = notIdentity(2, 1.0f) || notIdentity(3, 0.0f);
    const std::shared_ptr<unsigned char> scale = affine ? data(2) : nullptr;
    const std::shared_ptr<unsigned char> bias = affine ? data(3) : nullptr;
    addGroupNorm(getInputTaggedName(0), getOutputTaggedName(0), getLayerName(), IN_SHAPE(0),
                 TO_INT(1), TO_FLOAT(4), floatData(scale), floatData(bias));
    return {kValueArgument};
  }
};

// The 2-norm over the given dimensions: sqrt(sum(x^2)).
class norm : public QYOp {
 public:
  explicit norm(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    if (getInputNum() < 4) {
      QY_FATAL(Stop::norm_form) << getNodeName(&getNode()) << ": only the form with p, "
                                << "dimensions and keep flag is supported";
    }
    QY_CHECK(Stop::norm_const_1, IS_CONST(1));
    QY_CHECK(Stop::norm_const_2, IS_CONST(2));
    QY_CHECK(Stop::norm_const_3, IS_CONST(3));
    QY_CHECK(Stop::norm_p_2, TO_FLOAT(1) == 2.f);
    addUnary(getInputTaggedName(0), desc("sqr"), IN_SHAPE(0), kActiveSquare, {});
    addReduce(desc("sqr"), desc("sum"), IN_SHAPE(0),
              convertListToVec(getInputValue(2).val->toIntList()), kReduceSum, TO_BOOL(3));
    addUnary(desc("sum"), getOutputTaggedName(0), OUT_SHAPE, kActiveSqrt, {});
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_CLASS(batch_norm)
QY_REGISTER_ATEN_CLASS(instance_norm)
QY_REGISTER_ATEN_CLASS(layer_norm)
QY_REGISTER_ATEN_CLASS(group_norm)
QY_REGISTER_ATEN_CLASS(norm)

}  // namespace qy
