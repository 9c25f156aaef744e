// Operators that only regroup a tensor's extents (reshape, flatten,
// squeeze, unsqueeze) and the one that reads a shape.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"

namespace qy {

namespace {

// A model parameter regrouped is a constant of the new shape: declared
// under the output's name, no layer.
bool fold_constant(QYOp& op, void* handle, const pd::LoDTensor& x, const std::string& out,
                   const std::vector<int>& out_shape, bool is_const) {
  // False tells the caller to go on and add its own layer.
  if (!is_const) return false;
  (void)op;
  // Only float32 data is declared; -1 marks the other element types for refusal.
  const int dtype = x.type() == pd::FP32 ? DTYPE_FP32 : -1;
  if (dtype < 0)
    ops::refuse(*op.getOp(),
                "a parameter of type " + pd::TypeName(x.type()) + " cannot be regrouped");
  // The values go in unchanged under the new extents, which holds because a regrouping keeps both
  // the number and the order of the elements.
  qy_add_const_tensor(handle, out.c_str(), out_shape.data(), static_cast<int>(out_shape.size()),
                      DTYPE_FP32, x.data<float>());
  return true;
}

}  // namespace

// What the regroupings share: the reference run and their input X and
// output Out, a model parameter X folded into a constant.
class regroup_op : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  // What begin_regroup hands to the subclasses. The names and extents are copies, but xt points at
  // a tensor the struct does not own.
  struct Regroup {
    std::string x, out;
    const pd::LoDTensor* xt = nullptr;
    std::vector<int> x_shape, out_shape;
    int rank = 0;
  };

  // Runs the reference and reads X and Out into `r`; true when X is a model
  // parameter, then declared as the constant output.
  bool begin_regroup(void* handle, Regroup* r) {
    // The run comes first because the extents of Out are read from its tensor just below, and a
    // folded constant is declared with them.
    runReference();
    r->x = inputName("X");
    r->out = outputName("Out");
    bool x_const = false;
    r->xt = &findInput(r->x, &x_const);
    r->x_shape = shapeOf(*r->xt);
    r->out_shape = shapeOf(findOutput(r->out));
    r->rank = static_cast<int>(r->x_shape.size());
    // On true the output already exists under its name, so the caller must return done() without
    // adding a layer for it.
    return fold_constant(*this, handle, *r->xt, r->out, r->out_shape, x_const);
  }
};

// The target shape has three sources, tried in this order: the "ShapeTensor" variables, the
// "shape" attribute, and the extents found by the reference run.
class reshape_convert : public regroup_op {
 public:
  using regroup_op::regroup_op;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    Regroup r;
    if (begin_regroup(handle, &r)) return done();
    // HasInputs is tested first because at() throws for a missing slot. An empty slot falls
    // through to the attribute.
    if (op.HasInputs("ShapeTensor") && !op.Inputs().at("ShapeTensor").empty()) {
      const std::vector<std::string>& list = op.Inputs().at("ShapeTensor");
      // These pointers borrow the operator's own strings, so the list must stay a reference to
      // them and not become a temporary.
      std::vector<const char*> names;
      for (const std::string& n : list) names.push_back(n.c_str());
      const std::string packed = r.out + "_add_shape_pack_layer_v2";
      add_shape_pack_layer_v2(handle, names.data(), static_cast<int>(names.size()), 0,
                              packed.c_str());
      // The pack layer has to be added before this one, which reads its result by name.
      add_shape_assign_layer(handle, r.x.c_str(), r.x_shape.data(), r.rank, packed.c_str(),
                             r.out.c_str());
      return done();
    }
    // The attribute is passed on as stored, not replaced by the extents of the reference run.
    const std::vector<int> target =
        op.HasAttr("shape") ? op.Attr<std::vector<int>>("shape") : r.out_shape;
    add_reshape_layer_v2(handle, r.x.c_str(), r.x_shape.data(), r.rank, r.out.c_str(),
                         target.data(), static_cast<int>(target.size()));
    return done();
  }
};

class reshape : public reshape_convert {
 public:
  using reshape_convert::reshape_convert;
};
class reshape2 : public reshape_convert {
 public:
  using reshape_convert::reshape_convert;
};

// Serves two kinds of operator, told apart by type_: a range of axes merged by the flatten layer,
// and the older split at one "axis", expressed as a reshape to two dimensions.
class flatten_op : public regroup_op {
 public:
  flatten_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : regroup_op(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // The contiguous form is described by start_axis and stop_axis, so "axis" is not read for it;
    // the 0 merely passes the range check below.
    const int axis = type_ == "flatten_contiguous_range" ? 0 : op.Attr<int>("axis");
    if (axis < 0 || axis > 4)
      ops::refuse(op, "error : #todo# flatten not support 5 or more dimensions!");
    Regroup r;
    if (begin_regroup(handle, &r)) return done();
    if (type_ == "flatten_contiguous_range") {
      int start = op.Attr<int>("start_axis"), stop = op.Attr<int>("stop_axis");
      // Negative axes count from the end. "stop_axis" is inclusive while the call takes the
      // position after it: with rank 4, start 1 and stop -1 become 1 and 4.
      if (start < 0) start += r.rank;
      if (stop < 0) stop += r.rank;
      add_flatten_layer_v2(handle, r.x.c_str(), r.x_shape.data(), r.rank, r.out.c_str(), start,
                           stop + 1);
      return done();
    }
    std::vector<int> target;
    // The result has two extents, the product of those before "axis" and the product of the rest.
    // An input of 2,3,4,5 gives 1,120 for axis 0 and 2,60 for axis 1.
    switch (axis) {
      case 0:
        target = {1, -1};
        break;
      case 1:
        target = {0, -1};
        break;
      case 2:
        target = {-3, -1};
        break;
      case 3:
        // Axis 3 takes its two extents from the reference run's output instead of from
        // placeholders.
        target = shapeOf(findOutput(r.out));
        break;
      case 4:
        target = {-1, 1};
        break;
      default:
        // Not reached, since axis was limited to 0 to 4 above.
        target = {-1, 1};
    }
    // The literal 2 is the length of target, so a new case must also supply two entries.
    add_reshape_layer_v2(handle, r.x.c_str(), r.x_shape.data(), r.rank, r.out.c_str(),
                         target.data(), 2);
    return done();
  }

 private:
  std::string type_;
};

class flatten_contiguous_range : public flatten_op {
 public:
  explicit flatten_contiguous_range(const std::unique_ptr<pd::OperatorBase>& op)
      : flatten_op(op, "flatten_contiguous_range") {}
};
class flatten : public flatten_op {
 public:
  explicit flatten(const std::unique_ptr<pd::OperatorBase>& op) : flatten_op(op, "flatten") {}
};
class flatten2 : public flatten_op {
 public:
  explicit flatten2(const std::unique_ptr<pd::OperatorBase>& op) : flatten_op(op, "flatten2") {}
};

class squeeze_op : public regroup_op {
 public:
  using regroup_op::regroup_op;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    Regroup r;
    if (begin_regroup(handle, &r)) return done();
    // Without the attribute the layer receives an empty list.
    std::vector<int> axes;
    if (op.HasAttr("axes")) axes = op.Attr<std::vector<int>>("axes");
    add_squeeze_layer(handle, r.x.c_str(), r.x_shape.data(), r.rank, axes.data(),
                      static_cast<int>(axes.size()), r.out.c_str());
    return done();
  }
};

class squeeze : public squeeze_op {
 public:
  using squeeze_op::squeeze_op;
};
class squeeze2 : public squeeze_op {
 public:
  using squeeze_op::squeeze_op;
};

// Works out the full output shape itself and adds a plain reshape to it.
class unsqueeze_op : public regroup_op {
 public:
  using regroup_op::regroup_op;

  // The framework's own placement of the new unit axes.
  pd::DDim GetOutputShape(std::vector<int> axes, const pd::DDim& in_dims) {
    const int n = static_cast<int>(in_dims.size() + axes.size());
    int cur = static_cast<int>(in_dims.size());
    // A 1 marks an inserted axis and a 0 a place for an input extent.
    std::vector<int64_t> marks(n, 0);
    for (int a : axes) {
      // Axes apply one after another to the shape grown so far, hence cur and not the input rank.
      // A -1 becomes cur, which appends at the end.
      const int p = a < 0 ? a + cur + 1 : a;
      if (p < 0 || p > cur) ops::refuse(*getOp(), "axis " + std::to_string(a) + " is out of range");
      // Earlier insertions at or behind p move one place right. Going downwards keeps a mark from
      // being moved twice, and since marks sit below cur before the shift, the write to i + 1
      // stays inside the array. For an input of 3,4 with axes 2 then 0, the mark at 2 moves to 3
      // and the result is 1,3,4,1.
      for (int i = cur; i >= p; --i) {
        if (marks[i] == 1) {
          marks[i + 1] = 1;
          marks[i] = 0;
        }
      }
      marks[p] = 1;
      ++cur;
    }
    pd::DDim out(n);
    size_t next = 0;
    // There are exactly as many unmarked places as input extents, so next ends at the input's
    // rank.
    for (int i = 0; i < n; ++i) out[i] = marks[i] == 1 ? 1 : in_dims[next++];
    return out;
  }

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    Regroup r;
    if (begin_regroup(handle, &r)) return done();
    std::vector<int> axes = op.Attr<std::vector<int>>("axes");
    // An empty list still adds one unit axis at the end: 3,4 becomes 3,4,1.
    if (axes.empty()) axes.push_back(-1);
    const pd::DDim dims = GetOutputShape(axes, r.xt->dims());
    const std::vector<int> out_shape(dims.begin(), dims.end());
    add_reshape_layer_v2(handle, r.x.c_str(), r.x_shape.data(), static_cast<int>(r.x_shape.size()),
                         r.out.c_str(), out_shape.data(), static_cast<int>(out_shape.size()));
    return done();
  }
};

class unsqueeze : public unsqueeze_op {
 public:
  using unsqueeze_op::unsqueeze_op;
};
class unsqueeze2 : public unsqueeze_op {
 public:
  using unsqueeze_op::unsqueeze_op;
};

// Stands apart from regroup_op because its result is the list of extents, not regrouped data, so a
// parameter is not folded here. Its input slot is "Input", not "X".
class shape : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const std::string& in = inputName("Input");
    const std::string& out = outputName("Out");
    std::vector<int> in_shape = shapeOf(findInput(in));
    add_shape_ref_layer(handle, in.c_str(), in_shape.data(), static_cast<int>(in_shape.size()),
                        out.c_str());
    return done();
  }
};

namespace {
// These objects register during static initialisation. The string is the operator type being
// converted, so the plain and the "2" variants each need an entry even where they share all their
// code.
OpReg qy_register_reshape("reshape", make_op<qy::reshape>);
OpReg qy_register_reshape2("reshape2", make_op<qy::reshape2>);
OpReg qy_register_flatten_contiguous_range("flatten_contiguous_range",
                                           make_op<qy::flatten_contiguous_range>);
OpReg qy_register_flatten("flatten", make_op<qy::flatten>);
OpReg qy_register_flatten2("flatten2", make_op<qy::flatten2>);
OpReg qy_register_squeeze("squeeze", make_op<qy::squeeze>);
OpReg qy_register_squeeze2("squeeze2", make_op<qy::squeeze2>);
OpReg qy_register_unsqueeze("unsqueeze", make_op<qy::unsqueeze>);
OpReg qy_register_unsqueeze2("unsqueeze2", make_op<qy::unsqueeze2>);
OpReg qy_register_shape("shape", make_op<qy::shape>);
}  // namespace

}  // namespace qy
