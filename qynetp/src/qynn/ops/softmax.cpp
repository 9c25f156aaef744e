// Converters of single network operators that map onto one layer each:
// softmax and log-softmax over one axis, PReLU with constant slopes, GLU,
// cumulative sum and the dropout family (inference only: an identity).
#include <torch/script.h>

#include <memory>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

namespace {

// A negative axis counts from the end of input 0.
int normalizedAxis(int64_t axis, size_t rank) {
  // The axis must lie in [-rank, rank) to give a valid index: -1 on a rank 4 input gives 3, and 2
  // stays 2. The rank is made signed first so that the sum with a negative axis is a signed one.
  return static_cast<int>(axis < 0 ? axis + static_cast<int64_t>(rank) : axis);
}

// The shared conversion of softmax and log-softmax. The subclasses pass only the log flag and the
// unit name under which a failed check is reported.
class SoftmaxBase : public QYOp {
 public:
  SoftmaxBase(const torch::jit::Node& node, bool log, const char* unit)
      : QYOp(node), log_(log), unit_(unit) {}
  std::vector<int> addLayerInternal() override {
    // The axis is fixed in the layer when the model is converted, so a dim computed at run time
    // stops the conversion here.
    QY_OP_CHECK(unit_, IS_CONST(1));
    const std::vector<int> shape = convertShapeType(getInputShape(0));
    const int axis = normalizedAxis(TO_INT(1), shape.size());
    addSoftmax(getInputTaggedName(0), getOutputTaggedName(0), shape, axis, log_);
    return {kValueArgument};
  }

 private:
  bool log_;
  // Held as a bare pointer and not copied, so the text must outlive the converter; the subclasses
  // pass string literals, which do.
  const char* unit_;
};

}  // namespace

class softmax : public SoftmaxBase {
 public:
  explicit softmax(const torch::jit::Node& node) : SoftmaxBase(node, false, "softmax") {}
};

class log_softmax : public SoftmaxBase {
 public:
  explicit log_softmax(const torch::jit::Node& node) : SoftmaxBase(node, true, "log_softmax") {}
};

class prelu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    // The slopes are read from the reference weight and built into the layer, so a weight computed
    // at run time cannot be converted.
    QY_OP_CHECK("prelu", IS_CONST(1));
    const c10::IValue* weight = IVALUE(1);
    // The shared pointer keeps the slope bytes alive for the rest of this call, because addPrelu
    // is given only a raw pointer into them. They are read there as 32-bit floats.
    const std::shared_ptr<unsigned char> slopes = copyData(weight);
    // PyTorch allows one slope for the whole input or one per channel. A weight of shape {1} sets
    // this flag, a weight of shape {64} does not.
    const bool shared = weight->toTensor().numel() == 1;
    addPrelu(getInputTaggedName(0), getOutputTaggedName(0), getLayerName(),
             convertShapeType(getInputShape(0)), shared,
             reinterpret_cast<const float*>(slopes.get()));
    return {kValueArgument};
  }
};

class glu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("glu", IS_CONST(1));
    // GLU halves the chosen axis, so the layer needs both shapes: an input of {2, 8} cut along
    // axis 1 gives an output of {2, 4}.
    addGlu(getInputTaggedName(0), getOutputTaggedName(0), convertShapeType(getInputShape(0)),
           convertShapeType(getOutputShape(0)), normalizedAxis(TO_INT(1), getInputShape(0).size()));
    return {kValueArgument};
  }
};

// PyTorch converts each element to the result's type first (truncating a
// float to an integer), then sums in that type: integer sums stay exact,
// on the host (the chips' sums add in floating point).
class cumsum : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("cumsum", IS_CONST(1));
    QY_OP_CHECK("cumsum", IS_CONST(2));
    const std::vector<int> inShape = convertShapeType(getInputShape(0));
    const std::vector<int> outShape = convertShapeType(getOutputShape(0));
    const int axis = normalizedAxis(TO_INT(1), inShape.size());
    const DATA_TYPE_T inType = IDT(0);
    const DATA_TYPE_T outType = dtype(getOutputValue(0).val);
    // Input and result may differ, but each must be float32 or int32. The steps below rely on
    // this: once int32 results are handled, only float32 is left.
    if ((inType != DTYPE_FP32 && inType != DTYPE_INT32) ||
        (outType != DTYPE_FP32 && outType != DTYPE_INT32)) {
      QY_NODE_FATAL("cumsum") << "only float and integer sums are converted";
    }
    std::string src = getInputTaggedName(0);
    // The cast has to come before the sum. The floats 1.7 and 1.7 summed as integers become 1 and
    // 1 and give 1, 2; casting the running sums 1.7, 3.4 afterwards would give 1, 3.
    if (inType != outType) {
      src = desc("cast");
      addDtypeConvert(getInputTaggedName(0), src, inShape, inType, outType, TRIM_ZERO);
    }
    if (outType == DTYPE_INT32) {
      // The host layer receives these parameters as raw bytes with their size, so the values must
      // follow the field order of cpu_cumsum_param_t: the axis, then the element type.
      const cpu_cumsum_param_t p{axis, DTYPE_INT32};
      addCpu({src}, {inShape}, {DTYPE_INT32}, {getOutputTaggedName(0)}, {outShape}, {DTYPE_INT32},
             CPU_CUMSUM, &p, sizeof(p));
      return {kValueArgument};
    }
    // Only float32 results get here, and an integer input has already been cast to float under the
    // name in src.
    addCumsum(src, inShape, getOutputTaggedName(0), outShape, axis, outType);
    return {kValueArgument};
  }
};

// Plain, alpha and feature dropout, compiled for inference only.
class dropout : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("dropout", IS_CONST(1));
    // The training flag must be constant before it is read below, since its value decides whether
    // the node can be converted at all. The probability in input 1 is checked to be constant, but
    // its value is not used.
    QY_OP_CHECK("dropout", IS_CONST(2));
    // The check's own line, with what to do about it.
    if (TO_BOOL(2))
      QY_FATAL_AT("dropout", __LINE__)
          << "Check failed: !TO_BOOL(2) " << tracedInTraining(getNode().kind().toQualString());
    addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    return {kValueArgument};
  }
};

// These static objects are constructed during static initialization, one for each operator name.
// The names ending in an underscore use the same converter as the plain ones, so an in-place
// operator also writes to its own output name instead of changing its input.
static OperationRegister register_aten_softmax("aten::softmax", makeOp<softmax>);
static OperationRegister register_aten_log_softmax("aten::log_softmax", makeOp<log_softmax>);
static OperationRegister register_aten_prelu("aten::prelu", makeOp<prelu>);
static OperationRegister register_aten_inplace_prelu("aten::prelu_", makeOp<prelu>);
static OperationRegister register_aten_glu("aten::glu", makeOp<glu>);
static OperationRegister register_aten_cumsum("aten::cumsum", makeOp<cumsum>);
static OperationRegister register_aten_dropout("aten::dropout", makeOp<dropout>);
static OperationRegister register_aten_inplace_dropout("aten::dropout_", makeOp<dropout>);
static OperationRegister register_aten_alpha_dropout("aten::alpha_dropout", makeOp<dropout>);
static OperationRegister register_aten_inplace_alpha_dropout("aten::alpha_dropout_",
                                                             makeOp<dropout>);
static OperationRegister register_aten_feature_dropout("aten::feature_dropout", makeOp<dropout>);
static OperationRegister register_aten_inplace_feature_dropout("aten::feature_dropout_",
                                                               makeOp<dropout>);

}  // namespace qy
