/*
 * Converts three non-maximum suppression ops into one host layer that reads boxes, scores and the
 * output limit as tensors and takes its thresholds from constants through a parameter struct. For
 * the reference run, adjustInput swaps inputs 0 and 1 for synthetic ones, which settles how many
 * boxes are selected. addLayerInternal then requires that count to equal the limit and has
 * addNmsLayer marshal names, shapes and types. Subclasses supply the score threshold, on which the
 * synthetic scores also depend, and NonMaxSuppressionV5 replaces the layer step with its own.
 */
#include <cmath>
#include <limits>

#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_FLOAT;

// Non-maximum suppression on the host. The reference run sees a grid of
// disjoint boxes with increasing scores in place of computed boxes and
// scores, so its selection (min(n, max) boxes, last first) does not hang on
// values that the chip computes slightly differently.
class BaseNonMaxSuppression : public QYOp {
 public:
  explicit BaseNonMaxSuppression(const tensorflow::NodeDef& node) : QYOp(node) {
    // A node without one of these attributes counts as float, so checkFloatTypes accepts it.
    if (!tryAttr("T", &t_).ok()) t_ = DT_FLOAT;
    if (!tryAttr("T_threshold", &t_threshold_).ok()) t_threshold_ = DT_FLOAT;
  }

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"T", genAttr(t_)}, {"T_threshold", genAttr(t_threshold_)}};
  }

  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    checkFloatTypes();
    if (i == 0) {
      const int64_t n = getInputShape(0).dim_size(0);
      // An empty box set has no grid (its column count would be 0).
      QYTF_REFUSE_UNLESS(n > 0) << "non-maximum suppression of 0 boxes";
      QYTF_REFUSE_UNLESS(t->dims() == 2 && t->dim_size(1) == 4)
          << "boxes of shape " << t->shape().DebugString() << " where [n,4] is needed";
      // The grid has c columns and d rows, where d is n / c rounded up, so c * d covers n: 10
      // boxes give c = 3 and d = 4, with two cells left over.
      const int64_t c = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
      const int64_t d = (n - 1) / c + 1;
      const std::vector<float> xs = nmsEdges(c), ys = nmsEdges(d);
      auto* r = new tensorflow::Tensor(t->dtype(), t->shape());
      auto flat = r->flat<float>();
      for (int64_t b = 0; b < n; ++b) {
        // Boxes fill the grid row by row. With n = 10, box 4 gets row 1 and column 1, so about
        // (0.25, 0.33, 0.5, 0.67); neighbours share the identical edge value and thus have no
        // overlap area.
        const int64_t row = b / c, col = b % c;
        flat(4 * b) = ys[row];
        flat(4 * b + 1) = xs[col];
        flat(4 * b + 2) = ys[row + 1];
        flat(4 * b + 3) = xs[col + 1];
      }
      repalceTensor(getInputName(0), r);
      return r;
    }
    if (i == 1) {
      const float st = getScoreThreshold();
      // Scores start above a positive threshold: 0.5 gives 1.5, 2.5, 3.5 and so on. Otherwise they
      // start at 1, which also keeps the huge negative threshold of NonMaxSuppressionV2 out of the
      // sum.
      const float base = st > 0 ? 1.0f + st : 1.0f;
      auto* r = new tensorflow::Tensor(t->dtype(), t->shape());
      auto flat = r->flat<float>();
      for (int64_t k = 0; k < flat.size(); ++k) flat(k) = base + static_cast<float>(k);
      repalceTensor(getInputName(1), r);
      return r;
    }
    return t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    checkFloatTypes();
    QYTF_CHECK(IS_CONST(3));
    // The layer reads the limit by name as its third input, so a constant one has to be added as a
    // tensor besides being stored in p.
    if (isInputConstant(2)) addConstantTensor(handle, 2);
    ::cpu_nms p{};
    p.iou_threshold = scalarValue<float>(3);
    p.score_threshold = getScoreThreshold();
    p.max_output = SCALAR_INT32(2);
    std::vector<int> oshape = OUT_SHAPE(0);
    // The reference output holds min(n, max) entries, so 5 boxes with a limit of 10 stop here.
    QYTF_CHECK(oshape[0] == SCALAR_INT32(2));
    oshape[0] = p.max_output;
    addNmsLayer(handle, 1, {oshape}, {6}, 10, &p, sizeof(p));
    return {kValueFlag};
  }

  virtual float getScoreThreshold() const = 0;

 protected:
  // Edges 0, 1/k, 2/k, ... by repeated float32 addition, then exactly 1.
  static std::vector<float> nmsEdges(int64_t k) {
    // The result has k + 1 values, so row + 1 and col + 1 in adjustInput stay in range: k = 4
    // gives 0, 0.25, 0.5, 0.75, 1, and k = 1 skips the loop and gives 0, 1.
    std::vector<float> e{0.0f};
    const float step = 1.0f / static_cast<float>(k);
    while (static_cast<int64_t>(e.size()) < k) e.push_back(e.back() + step);
    e.push_back(1.0f);
    return e;
  }

  void addNmsLayer(void* handle, int out_num, const std::vector<std::vector<int>>& oshapes,
                   const std::vector<int>& otypes, int kind, const void* p, int size) const {
    const std::vector<int> s0 = IN_SHAPE(0), s1 = IN_SHAPE(1);
    QYTF_REFUSE_UNLESS(s0.size() == 2 && s1.size() == 1) << "boxes [n, 4] and scores [n]";
    const std::string in0 = getInputName(0), in1 = getInputName(1), in2 = getInputName(2);
    const char* in_names[] = {in0.c_str(), in1.c_str(), in2.c_str()};
    const int* in_shapes[] = {s0.data(), s1.data(), nullptr};
    const int in_dims[] = {2, 1, 0};
    const int in_types[] = {0, 0, 6};
    std::vector<std::string> outs;
    std::vector<const char*> out_names;
    std::vector<const int*> out_shapes;
    std::vector<int> out_dims;
    // All names are stored before the next loop takes their c_str(), because growing outs could
    // move the strings and leave earlier pointers dangling.
    for (int o = 0; o < out_num; ++o) outs.push_back(getOutputName(o));
    for (int o = 0; o < out_num; ++o) {
      out_names.push_back(outs[o].c_str());
      out_shapes.push_back(oshapes[o].data());
      out_dims.push_back(1);
    }
    add_cpu_layer_v2(handle, 3, in_names, in_shapes, in_dims, in_types, out_num, out_names.data(),
                     out_shapes.data(), out_dims.data(), otypes.data(), kind, p, size);
  }

  // The boxes, scores and thresholds are read as floats (a half tensor
  // failed TensorFlow's own type check, which aborts).
  void checkFloatTypes() const {
    QYTF_REFUSE_UNLESS(t_ == DT_FLOAT && t_threshold_ == DT_FLOAT)
        << "boxes, scores and thresholds of type float only";
  }

  tensorflow::DataType t_ = DT_FLOAT;
  tensorflow::DataType t_threshold_ = DT_FLOAT;
};

class NonMaxSuppressionV2 : public BaseNonMaxSuppression {
 public:
  explicit NonMaxSuppressionV2(const tensorflow::NodeDef& node) : BaseNonMaxSuppression(node) {}
  // No finite score lies below this value, so the threshold filters none out.
  float getScoreThreshold() const override { return std::numeric_limits<float>::lowest(); }
};

class NonMaxSuppressionV3 : public BaseNonMaxSuppression {
 public:
  explicit NonMaxSuppressionV3(const tensorflow::NodeDef& node) : BaseNonMaxSuppression(node) {}
  float getScoreThreshold() const override {
    QYTF_CHECK(IS_CONST(4));
    return scalarValue<float>(4);
  }
};

class NonMaxSuppressionV5 : public BaseNonMaxSuppression {
 public:
  explicit NonMaxSuppressionV5(const tensorflow::NodeDef& node) : BaseNonMaxSuppression(node) {
    getAttr("pad_to_max_output_size", &pad_to_max_output_size_);
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {};
  }
  int getOutputNum() const override { return 2; }
  float getScoreThreshold() const override { return scalarValue<float>(4); }

  std::vector<int> addLayerInternal(void* handle) override {
    checkFloatTypes();
    if (isInputConstant(2)) addConstantTensor(handle, 2);
    QYTF_CHECK(IS_CONST(3));
    QYTF_CHECK(IS_CONST(4));
    QYTF_CHECK(IS_CONST(5));
    ::cpu_tensorflow_nms_v5_param p{};
    p.max_output_size = SCALAR_INT32(2);
    p.iou_threshold = scalarValue<float>(3);
    p.score_threshold = scalarValue<float>(4);
    p.soft_nms_sigma = scalarValue<float>(5);
    p.pad_to_max_output_size = pad_to_max_output_size_ ? 1 : 0;
    // With pad_to_max_output_size the reference output already has the full length; without it,
    // fewer boxes than the limit fail here.
    if (getOutputShape(0).dim_size(0) != SCALAR_INT32(2))
      QYTF_FAIL() << "Check failed: OSHAPE_V(0)[0] == SCALAR_INT32(2) ";
    addNmsLayer(handle, 2, {OUT_SHAPE(0), OUT_SHAPE(1)}, {6, 0}, 31, &p, sizeof(p));
    return {kValueFlag, kValueFlag};
  }

 private:
  bool pad_to_max_output_size_ = false;
};

QYTF_REGISTER(NonMaxSuppressionV2, NonMaxSuppressionV2);
QYTF_REGISTER(NonMaxSuppressionV3, NonMaxSuppressionV3);
QYTF_REGISTER(NonMaxSuppressionV5, NonMaxSuppressionV5);

}  // namespace qy
