// aten::masked_fill with a constant fill value: one masked-fill layer; a
// mask of another type than the data is converted first.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class masked_fill : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("masked_fill", IS_CONST(2));
    QY_OP_CHECK("masked_fill", IDT(0) == DTYPE_FP32);
    const DATA_TYPE_T type = IDT(0);
    std::string mask = getInputTaggedName(1);
    if (IDT(1) != type) {
      const std::string converted = desc("dtypecvt");
      addDtypeConvert(mask, converted, ISV(1), IDT(1), type);
      mask = converted;
    }
    addMaskedFill({getInputTaggedName(0), mask}, {ISV(0), ISV(1)}, {type, type},
                  getOutputTaggedName(0), TO_FLOAT(2));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(masked_fill, masked_fill)

}  // namespace qy
