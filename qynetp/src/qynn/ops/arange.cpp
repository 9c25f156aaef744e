// Ranges: arange as a run-time range layer on three INT32 scalars, so its
// bounds may be computed on the chip.
#include <torch/script.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/type_promotion.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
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
    const c10::optional<c10::ScalarType> resultType =
        resultScalarType(getNode(), 0, getOutputValue(0).val);
    const DATA_TYPE_T outType =
        resultType.has_value() ? convertDataType(*resultType) : dtype(getOutputValue(0).val);
    const std::string result = getOutputTaggedName(0);
    const Shape outShape = convertShapeType(getOutputShape(0));
    std::string out = result;
    // A float start that may hold a fraction (a computed one, or a constant
    // that does) gives PyTorch's count only from the start rounded toward the
    // end (floor rising, ceil falling); the values are then shifted back: by
    // the fraction for a float result, to the truncated start for an integer
    // one. An int64 result counts from the truncated start as well, so it
    // takes the plain conversion.
    const bool longResult = resultType.has_value() && *resultType == c10::ScalarType::Long;
    bool fractional = false;
    double startValue = 0.0, shiftValue = 0.0;
    if (n != 5 && !IVALUE(0)->isInt() && !longResult) {
      startValue = IVALUE(0)->isTensor() ? IVALUE(0)->toTensor().item<double>()
                                         : IVALUE(0)->toScalar().to<double>();
      fractional = !isInputConstant(0) || std::floor(startValue) != startValue;
    }
    // A start of sizes in a static compile is fixed when compiling: its
    // reference value is the run's, and the range's count is formed from it
    // as from a constant's (the host cannot round a value the chip computes
    // before the range is laid out).
    const bool startFixed = n != 5 && isFixedSizeNumber(*this, 0);
    if (fractional && startFixed) fractional = std::floor(startValue) != startValue;
    const bool floatResult =
        outType == DTYPE_FP32 || outType == DTYPE_FP16 || outType == DTYPE_BFP16;
    const DATA_TYPE_T f = n == 5 ? DTYPE_INT32 : dtype(IVALUE(0));
    std::string shift;  // a computed start's shift; a constant one's is shiftValue
    bool startIsInt32 = n == 5 || IVALUE(0)->isInt();
    // A step of the run's: the range's count is the run's too, and the
    // layers after the range take their shape from it.
    const bool runSign = fractional && n == 7 && !isFixedSizeNumber(*this, 2);
    const Shape tailShape = runSign ? Shape{} : outShape;
    if (fractional) {
      // The count is formed from the start rounded toward the end, which the
      // step's sign decides: known when compiling (a constant, or arithmetic
      // of sizes in a static compile), or the run's.
      const bool falling = n == 7 && IVALUE(2)->toScalar().to<int64_t>() < 0;
      if (runSign) {
        // The start rounded toward the end is its floor, plus 1 (ceiling less
        // floor) where the integer step falls: q = (step floor-divided by 2)
        // floor-divided by 2^30 is -1 for a falling step and 0 for a rising
        // one, over every int32 step (integer host arithmetic, no compare).
        const int32_t two = 2, big = 1 << 30;
        addConst(desc("step_two"), {}, DTYPE_INT32, &two);
        addConst(desc("step_big"), {}, DTYPE_INT32, &big);
        addBinary(step, {}, desc("step_two"), {}, desc("step_half"), BINARY_FLOOR_DIV);
        addBinary(desc("step_half"), {}, desc("step_big"), {}, desc("step_rises_less_1"),
                  BINARY_FLOOR_DIV);
        const std::string q = desc("step_rises_less_1");
        if (startFixed) {
          const std::string whole = desc("start_int");
          const int32_t floorInt = static_cast<int32_t>(std::floor(startValue));
          addConst(desc("start_floor"), {}, DTYPE_INT32, &floorInt);
          addBinary(desc("start_floor"), {}, q, {}, whole, BINARY_SUB);
          std::string wholeIn = whole;
          if (floatResult) {
            addDtypeConvert(whole, desc("start_int_fp32"), {}, DTYPE_INT32, DTYPE_FP32);
            wholeIn = desc("start_int_fp32");
            const float from = static_cast<float>(startValue);
            addConst(desc("start_value"), {}, DTYPE_FP32, &from);
          } else {
            const int32_t from = static_cast<int32_t>(std::trunc(startValue));
            addConst(desc("start_value"), {}, DTYPE_INT32, &from);
          }
          addBinary(desc("start_value"), {}, wholeIn, {}, desc("start_shift"), BINARY_SUB);
          shift = desc("start_shift");
          start = whole;
          startIsInt32 = true;
        } else {
          addRoundForRun(start, desc("start_floor"), {}, f, TRIM_DOWN);
          addRoundForRun(start, desc("start_ceil"), {}, f, TRIM_UP);
          addBinary(desc("start_ceil"), {}, desc("start_floor"), {}, desc("start_up"), BINARY_SUB);
          addDtypeConvert(q, desc("step_rises_less_1_cvt"), {}, DTYPE_INT32, f);
          addBinary(desc("step_rises_less_1_cvt"), {}, desc("start_up"), {},
                    desc("start_up_falls"), BINARY_MUL);
          addBinary(desc("start_floor"), {}, desc("start_up_falls"), {}, desc("start_whole"),
                    BINARY_SUB);
        }
      } else if (startFixed) {
        const double whole = falling ? std::ceil(startValue) : std::floor(startValue);
        shiftValue = (floatResult ? startValue : std::trunc(startValue)) - whole;
        const int32_t wholeInt = static_cast<int32_t>(whole);
        addConst(desc("start_int"), {}, DTYPE_INT32, &wholeInt);
        start = desc("start_int");
        startIsInt32 = true;
      }
      if (!startFixed) {
        if (!runSign) {
          addRoundForRun(start, desc("start_whole"), {}, f, falling ? TRIM_UP : TRIM_DOWN);
        }
        std::string from = start;
        if (!floatResult) {
          addRoundForRun(start, desc("start_trunc"), {}, f, TRIM_ZERO);
          from = desc("start_trunc");
        }
        addBinary(from, {}, desc("start_whole"), {}, desc("start_shift"), BINARY_SUB);
        shift = desc("start_shift");
        const DATA_TYPE_T sumType = floatResult ? DTYPE_FP32 : DTYPE_INT32;
        if (f != sumType) {
          addDtypeConvert(shift, desc("start_shift_cvt"), {}, f, sumType);
          shift = desc("start_shift_cvt");
        }
        start = desc("start_whole");
      }
    }
    if (!startIsInt32) {
      addDtypeConvert(start, desc("start_int"), {}, f, DTYPE_INT32);
      start = desc("start_int");
    }
    // The range is INT32; later layers read the type the node requests.
    if (outType != DTYPE_INT32 || fractional) out = desc("output");
    addArange(out, start, step, end);
    if (fractional) {
      // A reduced-precision float result is summed in FP32 and rounded once,
      // as PyTorch computes it.
      std::string whole = out;
      if (floatResult) {
        addDtypeConvert(out, desc("output_fp32"), tailShape, DTYPE_INT32, DTYPE_FP32);
        whole = desc("output_fp32");
      }
      const DATA_TYPE_T sumType = floatResult ? DTYPE_FP32 : DTYPE_INT32;
      const std::string sum = outType == sumType ? result : desc("output_sum");
      if (shift.empty()) {
        addConstBinary(whole, sum, outShape, static_cast<float>(shiftValue), BINARY_ADD, false);
      } else {
        addBinary(whole, tailShape, shift, {}, sum, BINARY_ADD);
      }
      if (sum != result) addDtypeConvert(sum, result, tailShape, sumType, outType);
    } else if (out != result) {
      addDtypeConvert(out, result, outShape, DTYPE_INT32, outType);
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
