// temporal_shift: one TEMPORAL_SHIFT layer, channel-first data only.
#include <cstdlib>
#include <iostream>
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
    runReference();
    const std::string& x_name = inputName("X");
    findInput(x_name);
    const std::string& out_name = outputName("Out");
    const std::string& data_format = op.Attr<std::string>("data_format");
    if (data_format != "NCHW") {
      std::cout << "only NCHW format supported, data format: " << data_format << std::endl;
      exit(-1);
    }
    qy_add_temporal_shift_layer(handle, x_name.c_str(), out_name.c_str(), op.Attr<int>("seg_num"),
                                op.Attr<float>("shift_ratio"));
    return done();
  }
};

namespace {
OpReg qy_register_temporal_shift("temporal_shift", make_op<qy::temporal_shift>);
}  // namespace

}  // namespace qy
