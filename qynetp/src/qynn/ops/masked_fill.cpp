// aten::masked_fill: with a constant fill value (a number or a tensor of no
// dimension) one masked-fill layer, a mask of another type than the data
// converted first; with a computed fill value (a tensor of no dimension)
// a select layer over the mask and the value, both broadcast to the data.
// Integer data (token ids) is filled on the host: the chip's masked fill and
// select compute in float, which would round ids above 2^24.
#include <torch/script.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class masked_fill : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("masked_fill", IDT(0) == DTYPE_FP32 || IDT(0) == DTYPE_INT32);
    const DATA_TYPE_T type = IDT(0);
    const std::vector<int> shape = convertShapeType(getOutputShape(0));
    tryAddConstant(0);
    tryAddConstant(1);
    if (type == DTYPE_INT32) return fillIntegers(shape);
    const std::string data = broadcastTo(*this, getInputTaggedName(0), ISV(0), shape, "data");
    const std::string mask = floatMask();
    const c10::IValue* value = IVALUE(2);
    if (IS_CONST(2)) {
      const double v = value->isTensor() ? value->toTensor().item<double>()
                                         : value->toScalar().to<double>();
      addMaskedFill({data, mask}, {shape, ISV(1)}, {type, type}, getOutputTaggedName(0),
                    static_cast<float>(v));
      return {kValueArgument};
    }
    // A computed number (a scripted module's float argument) has no tensor
    // to select from; PyTorch takes a computed tensor only without dimension.
    if (!value->isTensor()) QY_OP_CHECK("masked_fill", IS_CONST(2));
    QY_OP_CHECK("masked_fill", ID(2) == 0);
    tryAddConstant(2);
    const std::string fill = broadcastTo(*this, getInputTaggedName(2), ISV(2), shape, "value");
    const std::string cond = broadcastTo(*this, mask, ISV(1), shape, "mask");
    addWhere(cond, shape, fill, false, 0.0f, data, false, 0.0f, getOutputTaggedName(0), shape,
             static_cast<int>(shape.size()));
    return {kValueArgument};
  }

 private:
  // Both forms select by a float mask: any other mask is converted first.
  std::string floatMask() {
    if (IDT(1) == DTYPE_FP32) return getInputTaggedName(1);
    const std::string converted = desc("dtypecvt");
    addDtypeConvert(getInputTaggedName(1), converted, ISV(1), IDT(1), DTYPE_FP32);
    return converted;
  }

  // The host's INDEX_PUT with a mask of the data's shape writes the value
  // (an int32 of no dimension) into a copy of the data, bits as they are.
  std::vector<int> fillIntegers(const std::vector<int>& shape) {
    const std::string data = broadcastTo(*this, getInputTaggedName(0), ISV(0), shape, "data");
    std::string mask = floatMask();
    mask = broadcastTo(*this, mask, ISV(1), shape, "mask");
    const c10::IValue* value = IVALUE(2);
    std::string fill;
    if (IS_CONST(2)) {
      const at::Scalar v = value->isTensor() ? value->toTensor().item() : value->toScalar();
      if (v.isFloatingPoint() && v.toDouble() != static_cast<double>(v.toLong())) {
        QY_NODE_FATAL("masked_fill") << "a fill value " << v.toDouble()
                                     << " that is not a whole number, for integer data";
      }
      const int64_t whole = v.toLong();
      if (whole < INT32_MIN || whole > INT32_MAX) {
        QY_NODE_FATAL("masked_fill") << "a fill value " << whole << " outside the int32 range";
      }
      const int32_t element = static_cast<int32_t>(whole);
      fill = desc("value");
      addConst(fill, {1}, DTYPE_INT32, &element);
    } else {
      QY_OP_CHECK("masked_fill", value->isTensor() && ID(2) == 0 && IDT(2) == DTYPE_INT32);
      tryAddConstant(2);
      fill = desc("value");
      addReshape(getInputTaggedName(2), ISV(2), fill, {1});
    }
    const cpu_index_put_param p{0, 0};
    addCpu({data, mask, fill}, {shape, shape, {1}}, {DTYPE_INT32, DTYPE_FP32, DTYPE_INT32},
           {getOutputTaggedName(0)}, {shape}, {DTYPE_INT32}, CPU_INDEX_PUT, &p, sizeof(p));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(masked_fill, masked_fill)

}  // namespace qy
