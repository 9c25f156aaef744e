// The reductions: one REDUCE_FULL layer each, over "dim" or, with
// "reduce_all", over every axis.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

namespace {

// "dim" is a list of int, or of int64 in the framework's all and any.
std::vector<int> dims_of(const pd::OperatorBase& op) {
  const auto it = op.Attrs().find("dim");
  if (it != op.Attrs().end()) {
    if (const auto* wide = std::get_if<std::vector<int64_t>>(&it->second)) {
      std::vector<int> dims;
      for (int64_t d : *wide) {
        if (d < INT_MIN || d > INT_MAX) ops::refuse(op, "\"dim\" entry " + std::to_string(d));
        dims.push_back(static_cast<int>(d));
      }
      return dims;
    }
  }
  return op.Attr<std::vector<int>>("dim");
}

}  // namespace

class reduce_op : public QYOp {
 public:
  reduce_op(const std::unique_ptr<pd::OperatorBase>& op, int method) : QYOp(op), method_(method) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    auto [x, out, x_shape, rank] = unaryIO();
    std::vector<int> axes = dims_of(op);
    const bool keep_dim = op.Attr<bool>("keep_dim");
    if (op.Attr<bool>("reduce_all")) {
      axes.clear();
      for (int i = 0; i < rank; ++i) axes.push_back(i);
    }
    // The core adds the rank to a negative entry; the entries go as stored.
    for (int axis : axes) ops::normalise_axis(op, axis, rank);
    runReference();
    add_reduce_full_layer(handle, x.c_str(), out.c_str(), x_shape.data(), rank, axes.data(),
                          static_cast<int>(axes.size()), method_, keep_dim ? 1 : 0);
    return done();
  }

 private:
  int method_;
};

// all and any on 0/1 values are the product and the maximum: the chip's
// reduce kernels have no methods of their own for them.
#define QYPD_REDUCE(name, method)                                                         \
  class name : public reduce_op {                                                         \
   public:                                                                                \
    explicit name(const std::unique_ptr<pd::OperatorBase>& op) : reduce_op(op, method) {} \
  };
QYPD_REDUCE(reduce_mean, 0)
QYPD_REDUCE(reduce_max, 2)
QYPD_REDUCE(reduce_min, 3)
QYPD_REDUCE(reduce_prod, 4)
QYPD_REDUCE(reduce_sum, 1)
QYPD_REDUCE(reduce_all, 4)
QYPD_REDUCE(reduce_any, 2)
#undef QYPD_REDUCE

namespace {
OpReg qy_register_reduce_mean("reduce_mean", make_op<qy::reduce_mean>);
OpReg qy_register_reduce_max("reduce_max", make_op<qy::reduce_max>);
OpReg qy_register_reduce_min("reduce_min", make_op<qy::reduce_min>);
OpReg qy_register_reduce_prod("reduce_prod", make_op<qy::reduce_prod>);
OpReg qy_register_reduce_sum("reduce_sum", make_op<qy::reduce_sum>);
OpReg qy_register_reduce_all("reduce_all", make_op<qy::reduce_all>);
OpReg qy_register_reduce_any("reduce_any", make_op<qy::reduce_any>);
}  // namespace

}  // namespace qy
