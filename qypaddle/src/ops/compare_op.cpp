// The comparisons: broadcast binary layers with the core's comparison
// codes, whose outputs are 0/1 floats where the framework has booleans.
#include <memory>

#include "framework/register.h"
#include "ops/logical_op.h"

namespace qy {

#define QYPD_COMPARE(name, code)                                                                \
  class name : public logical_op {                                                              \
   public:                                                                                      \
    explicit name(const std::unique_ptr<pd::OperatorBase>& op) : logical_op(op, code, false) {} \
  };
QYPD_COMPARE(equal, 10005)
QYPD_COMPARE(greater_than, 10001)
QYPD_COMPARE(greater_equal, 10002)
QYPD_COMPARE(less_than, 10003)
QYPD_COMPARE(less_equal, 10004)
#undef QYPD_COMPARE

namespace {
OpReg qy_register_equal("equal", make_op<qy::equal>);
OpReg qy_register_greater_than("greater_than", make_op<qy::greater_than>);
OpReg qy_register_greater_equal("greater_equal", make_op<qy::greater_equal>);
OpReg qy_register_less_than("less_than", make_op<qy::less_than>);
OpReg qy_register_less_equal("less_equal", make_op<qy::less_equal>);
}  // namespace

}  // namespace qy
