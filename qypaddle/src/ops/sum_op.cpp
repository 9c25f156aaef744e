// sum: one ELTWISE layer adding its one to eight inputs with weight 1.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Collects the shape, rank and name of each input into parallel arrays and passes them to a single
// layer with equal weights. The slot sizes are checked before any variable is looked up.
class sum_op : public QYOp {
 public:
  sum_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    const auto xs = op.Inputs().find("X");
    const auto ys = op.Outputs().find("Out");
    // A missing slot counts as size 0, so the checks below cover it before xs->second and
    // ys->second are read; an end iterator must not be dereferenced there.
    const size_t x_size = xs == op.Inputs().end() ? 0 : xs->second.size();
    const size_t y_size = ys == op.Outputs().end() ? 0 : ys->second.size();
    QYPD_CHECK_AT(Stop::sum_op_y_eq_1, y_size == 1, "y_size == 1");
    QYPD_CHECK_AT(Stop::sum_op_x_size_range, x_size > 0 && x_size <= 8,
                  "x_size > 0 && x_size <= 8");
    // Every input is referenced by name as a network tensor, also a
    // parameter (only its shape is read here).
    std::vector<std::vector<int>> shapes;
    std::vector<const int*> shape_ptrs;
    std::vector<int> ranks;
    std::vector<const char*> names;
    for (const std::string& name : xs->second) shapes.push_back(shapeOf(findInput(name)));
    // The pointers refer to storage in shapes and in the operator's input map, so both must
    // outlast the layer call. A name bound twice keeps two entries, each with its own weight, so X
    // = {a, a} adds a twice.
    for (size_t i = 0; i < x_size; ++i) {
      shape_ptrs.push_back(shapes[i].data());
      ranks.push_back(static_cast<int>(shapes[i].size()));
      names.push_back(xs->second[i].c_str());
    }
    const std::string& out = ys->second[0];
    std::vector<int> out_shape = shapeOf(findOutput(out));
    // One weight per input, in the same order: three inputs give {1, 1, 1}.
    const std::vector<float> coeffs(x_size, 1.0f);
    add_eltwise_layer(handle, static_cast<int>(x_size), shape_ptrs.data(), ranks.data(),
                      names.data(), out_shape.data(), static_cast<int>(out_shape.size()),
                      out.c_str(), 1, coeffs.data());
    return done();
  }

 private:
  std::string op_name_;
};

class sum : public sum_op {
 public:
  explicit sum(const std::unique_ptr<pd::OperatorBase>& op) : sum_op(op, "sum") {}
};

namespace {
OpReg qy_register_sum("sum", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::sum(op);
});
}  // namespace

}  // namespace qy
