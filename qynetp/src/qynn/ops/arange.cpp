// Ranges: arange as a run-time range layer on three INT32 scalars, so its
// bounds may be computed on the chip.
#include <torch/script.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class arange : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    std::string start, end, step;
    const int32_t zero = 0, one = 1;
    const size_t n = getInputNum();
    if (n == 7) {
      QY_SHAPE_OP_CHECK(IVALUE(1)->isInt(), Stop::arange_value_1_int, "IVALUE(1)->isInt()");
      QY_SHAPE_OP_CHECK(IVALUE(2)->isInt(), Stop::arange_value_2_int, "IVALUE(2)->isInt()");
      for (size_t i = 0; i < 3; ++i) tryAddConstant(i);
      start = getInputTaggedName(0);
      end = getInputTaggedName(1);
      step = getInputTaggedName(2);
    } else if (n == 6) {
      QY_SHAPE_OP_CHECK(IVALUE(1)->isInt(), Stop::arange_value_1_int_end, "IVALUE(1)->isInt()");
      tryAddConstant(0);
      tryAddConstant(1);
      start = getInputTaggedName(0);
      end = getInputTaggedName(1);
      step = desc("delta");
      addConst(desc("delta"), {}, DTYPE_INT32, &one);
    } else if (n == 5) {
      // The range layer reads INT32 bounds; a float end would be read as
      // its bits, so only an integer end is taken.
      QY_SHAPE_OP_CHECK(IVALUE(0)->isInt(), Stop::arange_value_0_int, "IVALUE(0)->isInt()");
      start = desc("start");
      end = getInputTaggedName(0);
      step = desc("delta");
      addConst(desc("start"), {}, DTYPE_INT32, &zero);
      addConst(desc("delta"), {}, DTYPE_INT32, &one);
    } else {
      QY_FATAL(Stop::arange_argument_count) << getNode().kind().toQualString() << " with "
                                            << getInputNum() << " inputs has no arange form";
    }
    const DATA_TYPE_T outType = dtype(getOutputValue(0).val);
    std::string out = getOutputTaggedName(0);
    if (n != 5 && !IVALUE(0)->isInt()) {
      // The conversion to INT32 would round a fractional start, and the
      // range would start elsewhere than PyTorch's.
      const double s = IVALUE(0)->isTensor() ? IVALUE(0)->toTensor().item<double>()
                                             : IVALUE(0)->toScalar().to<double>();
      if (std::floor(s) != s) {
        QY_FATAL(Stop::arange_start_end_step)
            << "arange: start " << s << " is not an integer; only integer starts are supported";
      }
      addDtypeConvert(start, desc("start_int"), {}, dtype(IVALUE(0)), DTYPE_INT32);
      start = desc("start_int");
    }
    // The range is INT32; later layers read the type the node requests.
    if (outType != DTYPE_INT32) out = desc("output");
    addArange(out, start, step, end);
    if (out != getOutputTaggedName(0)) {
      addDtypeConvert(out, getOutputTaggedName(0), convertShapeType(getOutputShape(0)), DTYPE_INT32,
                      outType);
    }
    return {kValueArgument};
  }
};

// Linspace needs constant bounds and is emitted as one constant tensor.
class linspace : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    for (size_t i = 0; i < 2; ++i)
      QY_SHAPE_OP_CHECK(IS_CONST(i), Stop::linspace_const_i, "IS_CONST(i)");
    const float start = static_cast<float>(IVALUE(0)->toScalar().to<double>());
    const float end = static_cast<float>(IVALUE(1)->toScalar().to<double>());
    const float steps = static_cast<float>(IVALUE(2)->toScalar().to<double>());
    const int n = static_cast<int>(steps);
    const float delta = (end - start) / (steps - 1.0f);
    std::vector<float> values;
    // The first value is start itself: with one step delta is not finite.
    for (int k = 0; k < steps; ++k) {
      values.push_back(k == 0 ? start : static_cast<float>(k) * delta + start);
    }
    addConst(getOutputTaggedName(0), {n}, DTYPE_FP32, values.data());
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(arange, arange)
QY_REGISTER_ATEN(linspace, linspace)

}  // namespace qy
