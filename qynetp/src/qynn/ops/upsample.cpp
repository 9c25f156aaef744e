// Resampling converters: nearest and bilinear upsampling, pixel shuffle and
// unshuffle, and unfold. Upsampling builds its target size as a small
// tensor at run time (batch and channels cut from the input's shape, the
// spatial size given or scaled), so the layer follows the real input size.
#include <torch/script.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

namespace {

constexpr int kBinaryMul = 2;
constexpr int kActiveFloor = 12;
constexpr int kInterpBilinear = 4;
constexpr int kInterpNearest = 5;

}  // namespace

class upsample : public QYOp {
 public:
  // mode 0 nearest, 1 bilinear.
  upsample(const torch::jit::Node& node, int mode) : QYOp(node), mode_(mode) {}

  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("upsample", ID(0) == 4);
    // A constant input resized by a computed size: the shape layers below
    // read it, so it must exist as a tensor.
    tryAddConstant(0);
    const std::vector<int> inShape = convertShapeType(getInputShape(0));
    const std::string ishape = desc("ishape");
    const std::string head = desc("head");
    addShapeRef(getInputTaggedName(0), ishape, inShape);
    {
      const int begin[1] = {0}, end[1] = {2}, stride[1] = {1};
      addStridedSlice(ishape, head, {4}, begin, end, stride, 0, 0, 0);
    }
    std::string size = getInputTaggedName(1);
    if (IVALUE(1)->isNone()) {
      // Scale factors: input 2 (nearest) or 3 (bilinear).
      const size_t d = mode_ == 0 ? 2 : 3;
      const std::string itail = desc("itail");
      const std::string itailf = desc("itailf");
      const int begin[1] = {2}, end[1] = {4}, stride[1] = {1};
      addStridedSlice(ishape, itail, {4}, begin, end, stride, 0, 0, 0);
      addDtypeConvert(itail, itailf, {2}, DTYPE_INT32, DTYPE_FP32);
      tryAddConstant(d);
      QY_OP_CHECK("upsample", IDT(d) == DTYPE_INT32 || IDT(d) == DTYPE_FP32);
      if (IS_CONST(d) && !(mode_ == 1 && IS_CONST(2) && TO_BOOL(2))) refuseOtherPositions(d);
      std::string scale = getInputTaggedName(d);
      if (IDT(d) == DTYPE_INT32) {
        scale = desc("scale");
        addDtypeConvert(getInputTaggedName(d), scale, ISV(d), DTYPE_INT32, DTYPE_FP32);
      }
      addBinary(itailf, {2}, scale, ISV(d), desc("otailf"), kBinaryMul);
      // PyTorch truncates size * scale; the conversion to integers rounds
      // half away from zero, so floor first.
      addUnary(desc("otailf"), desc("otailfloor"), {2}, kActiveFloor, {});
      addDtypeConvert(desc("otailfloor"), desc("otail"), {2}, DTYPE_FP32, DTYPE_INT32);
      size = desc("otail");
    } else {
      tryAddConstant(1);
    }
    if (mode_ == 1) QY_OP_CHECK("upsample", IS_CONST(2));
    const std::vector<int> outShape = convertShapeType(getOutputShape(0));
    if (IS_CONST(0)) {
      // A constant input resized by a computed size: the reference result.
      const c10::IValue* out = getOutputValue(0).val;
      const std::shared_ptr<unsigned char> data = copyData(out);
      addConst(getOutputTaggedName(0), outShape, dtype(out), data.get());
      return {kValueArgument};
    }
    addConcat({head, size}, desc("oshape"), {{2}, {2}}, 0);
    const bool alignCorners = mode_ == 1 ? TO_BOOL(2) : false;
    addInterp(getInputTaggedName(0), inShape, desc("oshape"), getOutputTaggedName(0), outShape,
              alignCorners, mode_ == 1 ? kInterpBilinear : kInterpNearest);
    return {kValueArgument};
  }

 private:
  // PyTorch maps an output position to the input by the given factor, the
  // chip by the sizes' ratio: they part where a size times the factor is not
  // whole. Such a resize is refused before any layer is made.
  void refuseOtherPositions(size_t d) {
    std::vector<double> factors;
    const c10::IValue* v = IVALUE(d);
    if (v->isDoubleList()) {
      for (double f : v->toDoubleList()) factors.push_back(f);
    } else if (v->isTensor()) {
      const at::Tensor t = v->toTensor().to(at::kDouble).contiguous().reshape({-1});
      for (int64_t i = 0; i < t.numel(); ++i) factors.push_back(t[i].item<double>());
    } else {
      return;
    }
    const std::vector<int> in = convertShapeType(getInputShape(0));
    const std::vector<int> out = convertShapeType(getOutputShape(0));
    if (in.size() != 4 || out.size() != 4) return;
    for (size_t a = 0; a < factors.size() && a < 2; ++a) {
      const int n = in[2 + a], m = out[2 + a];
      if (factors[a] <= 0 || n <= 0 || m <= 0) continue;
      const float by_factor = static_cast<float>(1.0 / factors[a]);
      const float by_sizes = static_cast<float>(n) / static_cast<float>(m);
      bool same = by_factor == by_sizes;
      // Nearest takes whole positions only: the same ones are enough.
      for (int o = 0; !same && mode_ == 0 && o <= m; ++o) {
        if (o == m) {
          same = true;
          break;
        }
        const int i0 = std::min(static_cast<int>(std::floor(o * by_factor)), n - 1);
        const int i1 = std::min(static_cast<int>(std::floor(o * by_sizes)), n - 1);
        if (i0 != i1) break;
      }
      if (same) continue;
      QY_NODE_FATAL("upsample") << "a resize by the factor " << factors[a] << " of an axis of " << n
                                << " elements to " << m
                                << " takes other input positions on the QY7104X, which resamples "
                                   "by the sizes' ratio, than PyTorch, which resamples by the "
                                   "factor; give the size instead of the factor";
    }
  }

  int mode_;
};

class upsample_nearest2d : public upsample {
 public:
  explicit upsample_nearest2d(const torch::jit::Node& node) : upsample(node, 0) {}
};

class upsample_bilinear2d : public upsample {
 public:
  explicit upsample_bilinear2d(const torch::jit::Node& node) : upsample(node, 1) {}
};

namespace {

// Channel blocks of r x r moved into space (pixel shuffle) or back.
class BlockShuffle : public QYOp {
 public:
  BlockShuffle(const torch::jit::Node& node, bool inverse, const char* unit)
      : QYOp(node), inverse_(inverse), unit_(unit) {}
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK(unit_, IS_CONST(1));
    const int r = static_cast<int>(TO_INT(1));
    (inverse_ ? addSpace2Depth : addDepth2Space)(getInputTaggedName(0), getOutputTaggedName(0),
                                                 {r, r});
    return {kValueArgument};
  }

 private:
  bool inverse_;
  const char* unit_;
};

}  // namespace

class pixel_shuffle : public BlockShuffle {
 public:
  explicit pixel_shuffle(const torch::jit::Node& node)
      : BlockShuffle(node, false, "pixel_shuffle") {}
};

class pixel_unshuffle : public BlockShuffle {
 public:
  explicit pixel_unshuffle(const torch::jit::Node& node)
      : BlockShuffle(node, true, "pixel_unshuffle") {}
};

class unfold : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    for (size_t i = 1; i <= 3; ++i) QY_OP_CHECK("unfold", IS_CONST(i));
    const int step = static_cast<int>(TO_INT(3));
    const int size = static_cast<int>(TO_INT(2));
    // A negative dimension goes to the layer as it is.
    const int dimension = static_cast<int>(TO_INT(1));
    addUnfold(getInputTaggedName(0), convertShapeType(getInputShape(0)), getOutputTaggedName(0),
              convertShapeType(getOutputShape(0)), dimension, size, step);
    return {kValueArgument};
  }
};

static OperationRegister register_aten_upsample_nearest2d("aten::upsample_nearest2d",
                                                          makeOp<upsample_nearest2d>);
static OperationRegister register_aten_upsample_bilinear2d("aten::upsample_bilinear2d",
                                                           makeOp<upsample_bilinear2d>);
static OperationRegister register_aten_pixel_shuffle("aten::pixel_shuffle", makeOp<pixel_shuffle>);
static OperationRegister register_aten_pixel_unshuffle("aten::pixel_unshuffle",
                                                       makeOp<pixel_unshuffle>);
static OperationRegister register_aten_unfold("aten::unfold", makeOp<unfold>);

}  // namespace qy
