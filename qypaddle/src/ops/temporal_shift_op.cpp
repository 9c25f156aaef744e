// temporal_shift: one TEMPORAL_SHIFT layer, channel-first data only.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if_lite.h"

namespace qy {

class temporal_shift : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // Refused before the reference run, as the other converters' refusals:
    // one line naming the operator on the error stream.
    const std::string& data_format = op.Attr<std::string>("data_format");
    if (data_format != "NCHW")
      ops::refuse(op, "only NCHW format supported, data format: " + data_format);
    runReference();
    const std::string& x_name = inputName("X");
    findInput(x_name);
    const std::string& out_name = outputName("Out");
    qy_add_temporal_shift_layer(handle, x_name.c_str(), out_name.c_str(), op.Attr<int>("seg_num"),
                                op.Attr<float>("shift_ratio"));
    return done();
  }
};

namespace {
OpReg qy_register_temporal_shift("temporal_shift", make_op<qy::temporal_shift>);
}  // namespace

}  // namespace qy
