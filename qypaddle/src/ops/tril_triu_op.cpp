// tril_triu: one TRIANGULARIZE layer over the last two dimensions.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"
#include "triangular_diagonal.h"

namespace qy {

// Chooses between two ways to build the output: the triangularize layer in the ordinary case, or a
// zero fill when no element is kept. The helper's result decides which, and it also supplies the
// diagonal the layer uses.
class tril_triu : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::string& x_name = inputName("X");
    bool x_const = false;
    const pd::LoDTensor& x = findInput(x_name, &x_const);
    std::vector<int> x_shape = shapeOf(x);
    // A parameter enters the net as a constant of its own name.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    const std::string& out_name = outputName("Out");
    const int diagonal = op.Attr<int>("diagonal");
    const bool lower = op.Attr<bool>("lower");
    const int dims = static_cast<int>(x_shape.size());
    // The helper needs the row and column extents, so a shape with fewer than two dimensions
    // bypasses it and keeps the diagonal as given.
    const triangular_diagonal d = dims >= 2 ? triangular_layer_diagonal(
                                                  x_shape[dims - 2], x_shape[dims - 1], diagonal,
                                                  !lower)
                                            : triangular_diagonal{false, diagonal};
    // In a 3x3 matrix column minus row runs from -2 to 2, so a lower triangle at diagonal -3 holds
    // no element. The fill takes its extents from a shape tensor made from X, so that layer has to
    // be added first.
    if (d.keeps_none) {
      const std::string shape = out_name + "_tri_shape";
      add_shape_ref_layer(handle, x_name.c_str(), x_shape.data(), dims, shape.c_str());
      int32_t zero = 0;  // all-zero bits: 0 in every element type
      add_constant_fill_layer_v2(handle, shape.c_str(), out_name.c_str(), &zero, DTYPE_FP32);
      return done();
    }
    add_triangularize_layer(handle, x_shape.data(), dims, DTYPE_FP32, x_name.c_str(),
                            out_name.c_str(), !lower, d.diagonal);
    return done();
  }
};

namespace {
OpReg qy_register_tril_triu("tril_triu", make_op<qy::tril_triu>);
}  // namespace

}  // namespace qy
