// matmul, matmul_v2 and bmm: one batch matmul after the operands have been
// brought to rank 2 or more and transposed as asked; mul: a fully
// connected layer on X flattened after its first x_num_col_dims
// dimensions.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

// The layer steps of the matmul family.
class matmul_func {
 public:
  // Thin wrapper over the C layer calls: each method unpacks std::string and std::vector arguments
  // into pointer and length pairs, so the converter below handles shapes as values.
  explicit matmul_func(void* handle) : handle_(handle) {}
  void add_const_tensor(const std::string& name, const std::vector<int>& shape, int dtype,
                        const float* data) {
    qy_add_const_tensor(handle_, name.c_str(), shape.data(), static_cast<int>(shape.size()),
                        static_cast<DATA_TYPE_T>(dtype), data);
  }
  void reshape(const std::string& in, const std::vector<int>& in_shape, const std::string& out,
               const std::vector<int>& out_shape) {
    add_reshape_layer_v2(handle_, in.c_str(), in_shape.data(), static_cast<int>(in_shape.size()),
                         out.c_str(), out_shape.data(), static_cast<int>(out_shape.size()));
  }
  void transpose(const std::string& in, const std::vector<int>& shape_src, const std::string& out,
                 const std::vector<int>& order) {
    // The layer call gets one length, that of shape_src, and order as a bare pointer, so an order
    // shorter than the shape would be read past its end.
    QYPD_CHECK_AT(Stop::matmul_op_shape_src_eq_order, shape_src.size() == order.size(),
                  "shape_src.size()==order.size()");
    add_transpose_layer_v2(handle_, in.c_str(), shape_src.data(),
                           static_cast<int>(shape_src.size()), 0, out.c_str(), nullptr,
                           order.data());
  }
  void bmm(const std::string& a, const std::vector<int>& a_shape, bool a_const, const float* a_data,
           const std::string& b, const std::vector<int>& b_shape, bool b_const, const float* b_data,
           const std::string& out) {
    // Each operand carries a constant flag. The data pointer is passed only when the flag is set,
    // so a computed operand is known by name and shape alone.
    add_batch_matmul_layer(handle_, a.c_str(), a_shape.data(), static_cast<int>(a_shape.size()),
                           a_const ? 1 : 0, a_const ? a_data : nullptr, b.c_str(), b_shape.data(),
                           static_cast<int>(b_shape.size()), b_const ? 1 : 0,
                           b_const ? b_data : nullptr, out.c_str());
  }

 private:
  // Borrowed from addLayerInternal(); this class hands it on to the layer calls and frees nothing.
  void* handle_;
};

// Shared converter of matmul, matmul_v2 and bmm. The operator name given by the subclass only
// decides which attributes are read; from there all three take the same path through operand(),
// prepare() and the product.
class matmul_op : public QYOp {
 public:
  matmul_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  // One input as the next layer should see it. operand() fills it from the framework's tensor and
  // prepare() may then rewrite name, shape, is_const and data together, so the fields must be kept
  // in step.
  struct Operand {
    std::string name;
    std::vector<int> shape;
    bool is_const = false;
    // Set only for a constant operand; it points into the framework's tensor and is not owned
    // here.
    const float* data = nullptr;
    int dtype = 0;
  };

  Operand operand(const char* slot, const char* what, Stop site) {
    Operand o;
    o.name = inputName(slot);
    const pd::LoDTensor& t = findInput(o.name, &o.is_const);
    o.shape = shapeOf(t);
    o.dtype = coreDtype(t.type(), what, site);
    if (o.is_const) o.data = t.data<float>();
    return o;
  }

  // A rank-1 operand becomes a row (X) or a column (Y), whatever its flag
  // says, as the framework takes it; a transposed one swaps its last two
  // axes.
  void prepare(matmul_func& f, Operand& o, bool trans, bool is_x) {
    const size_t rank = o.shape.size();
    // An operand of rank 2 or more that needs no transposition is left alone, so a constant one
    // still reaches the product with its data inline.
    if (rank != 1 && !trans) return;
    std::string source = o.name;
    // A layer that reshapes or transposes reads its input by tensor name, so a constant is first
    // declared as a tensor of its own. Clearing is_const and data afterwards makes the product
    // read the processed tensor; otherwise it would get the original values under the new shape.
    if (o.is_const) {
      source = o.name + "_add_const";
      f.add_const_tensor(source, o.shape, o.dtype, o.data);
      o.is_const = false;
      o.data = nullptr;
    }
    // Copied because o.shape is overwritten below, while the layer call needs the shape before and
    // after.
    const std::vector<int> src_shape = o.shape;
    o.name = o.name + "_proc";
    // With length 5 on both sides, X becomes [1, 5] and Y becomes [5, 1], which lets the product
    // sum over the 5 and give [1, 1].
    if (rank == 1) {
      o.shape = is_x ? std::vector<int>{1, src_shape[0]} : std::vector<int>{src_shape[0], 1};
      f.reshape(source, src_shape, o.name, o.shape);
      return;
    }
    // Rank is at least 2 here, so rank - 2 cannot wrap around. For shape [2, 3, 4, 5] the loop
    // pushes 0 and 1, the two lines after it push 3 and 2, and the shape becomes [2, 3, 5, 4].
    std::vector<int> order;
    for (size_t i = 0; i + 2 < rank; ++i) order.push_back(static_cast<int>(i));
    order.push_back(static_cast<int>(rank - 1));
    order.push_back(static_cast<int>(rank - 2));
    std::swap(o.shape[rank - 1], o.shape[rank - 2]);
    f.transpose(source, src_shape, o.name, order);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    // These defaults are what bmm runs with, as neither branch below matches its name. Only matmul
    // reads an alpha, and only if the attribute exists.
    bool tx = false, ty = false;
    float alpha = 1.0f;
    if (op_name_ == "matmul") {
      tx = op.Attr<bool>("transpose_X");
      ty = op.Attr<bool>("transpose_Y");
      if (op.HasAttr("alpha")) alpha = op.Attr<float>("alpha");
    } else if (op_name_ == "matmul_v2") {
      tx = op.Attr<bool>("trans_x");
      ty = op.Attr<bool>("trans_y");
    }
    Operand a = operand("X", "CvtDtype(x_type, &x_qy_type) == true", Stop::matmul_op_x_type);
    Operand b = operand("Y", "CvtDtype(y_type, &y_qy_type) == true", Stop::matmul_op_y_type);
    const std::string& out = outputName("Out");
    // Read after runReference() has run the operator; it is the target of the reshape and the
    // shape used for the multiplication by alpha.
    std::vector<int> out_shape = shapeOf(findOutput(out));
    // Must come before prepare(): a transposed operand of rank 0 would get past its early return
    // and index the shape at rank - 1.
    if (a.shape.empty() || b.shape.empty()) ops::refuse(op, "an operand has no dimensions");
    // Has to be decided before prepare(), which turns each rank-1 operand into rank 2 and so
    // removes the evidence.
    const bool vector_operand = a.shape.size() == 1 || b.shape.size() == 1;
    matmul_func f(handle);
    prepare(f, a, tx, true);
    prepare(f, b, ty, false);

    // Stages: the product, the reshape that drops a vector operand's unit
    // axis, the multiplication by alpha; the last one writes Out.
    const bool scaled = alpha != 1.0f;
    // Each stage writes Out itself or a name derived from it. With a vector operand and alpha 2
    // the chain is "_bmm", "_alpha", Out; with the vector alone "_bmm", Out; with alpha alone
    // "_alpha", Out; with neither the product writes Out directly.
    const std::string product = vector_operand ? out + "_bmm" : scaled ? out + "_alpha" : out;
    f.bmm(a.name, a.shape, a.is_const, a.data, b.name, b.shape, b.is_const, b.data, product);
    std::string current = product;
    if (vector_operand) {
      std::vector<int> product_shape = a.shape;
      product_shape.back() = b.shape.back();
      const std::string reshaped = scaled ? out + "_alpha" : out;
      f.reshape(product, product_shape, reshaped, out_shape);
      current = reshaped;
    }
    // By now current has Out's shape, either from the product or from the reshape. An alpha of
    // exactly 1 adds no layer, and the product or reshape has already written Out.
    if (scaled)
      add_const_binary_layer(handle, current.c_str(), out_shape.data(),
                             static_cast<int>(out_shape.size()), out.c_str(), alpha, ops::kMul, 0);
    return done();
  }

 private:
  std::string op_name_;
};

class matmul : public matmul_op {
 public:
  explicit matmul(const std::unique_ptr<pd::OperatorBase>& op) : matmul_op(op, "matmul") {}
};
class matmul_v2 : public matmul_op {
 public:
  explicit matmul_v2(const std::unique_ptr<pd::OperatorBase>& op) : matmul_op(op, "matmul_v2") {}
};
class bmm : public matmul_op {
 public:
  explicit bmm(const std::unique_ptr<pd::OperatorBase>& op) : matmul_op(op, "bmm") {}
};

// X is flattened to [m, k], multiplied by Y of shape [k, n], and the [m, n] result is reshaped
// only when Out has other dimensions.
class mul_op : public QYOp {
 public:
  mul_op(const std::unique_ptr<pd::OperatorBase>& op, int /*code*/) : QYOp(op) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const int x_cols = op.HasAttr("x_num_col_dims") ? op.Attr<int>("x_num_col_dims") : 1;
    const int y_cols = op.HasAttr("y_num_col_dims") ? op.Attr<int>("y_num_col_dims") : 1;
    // The layers below take Y as a plain matrix, its first dimension matching k and its second
    // giving n, so another split of Y cannot be expressed.
    if (y_cols != 1)
      ops::refuse(op, "y_num_col_dims " + std::to_string(y_cols) + " is not supported");
    runReference();
    const std::string& x = inputName("X");
    const std::string& y = inputName("Y");
    const std::string& out = outputName("Out");
    std::vector<int> x_shape = shapeOf(findInput(x));
    const int rx = static_cast<int>(x_shape.size());
    // Normally at least one dimension must remain for k: rank 3 allows 1 or 2. Rank 1 is the
    // exception, where the limit rises to 2 so that 1 passes and [5] is flattened to [5, 1].
    if (x_cols < 1 || x_cols >= rx + (rx == 1 ? 1 : 0))
      ops::refuse(op, "x_num_col_dims " + std::to_string(x_cols) + " does not fit \"X\"");
    int m = 1, k = 1;
    // Dimensions before x_cols multiply into m, the others into k. X of [2, 3, 4] gives m = 6, k =
    // 4 with x_cols 2, and m = 2, k = 12 with x_cols 1.
    for (int i = 0; i < rx; ++i) (i < x_cols ? m : k) *= x_shape[i];
    const std::vector<int> flat{m, k};
    const std::string reshaped = out + "_reshape";
    // The target fixes m and gives -1 for the second dimension, while flat carries the resolved
    // pair.
    const int target[2] = {m, -1};
    add_reshape_layer(handle, x_shape.data(), rx, x.c_str(), flat.data(), 2, reshaped.c_str(),
                      target);
    bool y_const = false;
    const pd::LoDTensor& yt = findInput(y, &y_const);
    std::vector<int> y_shape = shapeOf(yt);
    QYPD_CHECK_AT(Stop::matmul_op_y_dims_eq_2, y_shape.size() == 2, "y_dims.size() == 2");
    std::vector<int> out_shape = shapeOf(findOutput(out));
    const int n = y_shape[1];
    const std::vector<int> fc_shape{m, n};
    // Out keeps X's leading dimensions. X [2, 3, 4] with x_cols 2 and Y [4, 5] yields [6, 5] for
    // an Out of [2, 3, 5], so the product goes to "_fc" and is reshaped; for X [6, 4] the shapes
    // agree and Out is written at once.
    const bool direct = out_shape == fc_shape;
    const std::string fc_out = direct ? out : out + "_fc";
    // A constant Y is handed over as weight data. A computed one has no values to embed yet, so
    // the other layer takes it by name and shape.
    if (y_const) {
      const std::string layer = out + "_const_out";
      add_fc_layer(handle, flat.data(), 2, reshaped.c_str(), fc_shape.data(), 2, fc_out.c_str(),
                   layer.c_str(), k, n, yt.data<float>(), nullptr, 0, 0);
    } else {
      const std::string layer = out + "_out";
      add_fc_weight_layer(handle, flat.data(), 2, reshaped.c_str(), fc_shape.data(), 2,
                          fc_out.c_str(), layer.c_str(), y_shape.data(), 2, y.c_str(), k, nullptr,
                          0, 0);
    }
    if (!direct)
      add_reshape_layer_v2(handle, fc_out.c_str(), fc_shape.data(), 2, out.c_str(),
                           out_shape.data(), static_cast<int>(out_shape.size()));
    return done();
  }
};

class mul : public mul_op {
 public:
  explicit mul(const std::unique_ptr<pd::OperatorBase>& op) : mul_op(op, 2) {}
};

namespace {
// Namespace-scope objects, constructed during static initialisation; each passes an operator type
// and its factory to OpReg.
OpReg qy_register_matmul("matmul", make_op<matmul>);
OpReg qy_register_matmul_v2("matmul_v2", make_op<matmul_v2>);
OpReg qy_register_bmm("bmm", make_op<bmm>);
OpReg qy_register_mul("mul", make_op<mul>);
}  // namespace

}  // namespace qy
