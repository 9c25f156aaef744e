// concat and stack: one concat layer; stack first gives its inputs a
// trailing unit extent (stacking behind the last extent) or reshapes the
// joined result into (count, extent) at the axis.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

namespace {

// Joins several input tensors into one, along an existing axis or along a new one. readInputs
// collects names and shapes into a TensorList, the operator edits that list if it must, and seal()
// then derives the pointer arrays that add_concat_layer takes. An edit after seal() would leave
// those pointers stale, so the order is fill, edit, seal, build. concat takes its output extents
// from the reference result, while stack computes its own from the first input.
struct TensorList {
  std::vector<std::string> names;
  std::vector<std::vector<int>> shapes;
  std::vector<const char*> name_ptrs;
  std::vector<const int*> shape_ptrs;
  std::vector<int> ranks;

  void add(const std::string& name, std::vector<int> shape) {
    names.push_back(name);
    shapes.push_back(std::move(shape));
  }
  // The builder's parallel arrays, valid while the list is unchanged.
  void seal() {
    // Clearing first lets seal() be repeated after an edit. A copy of a sealed list still points
    // into the strings and shapes of the original and has to be sealed again.
    name_ptrs.clear();
    shape_ptrs.clear();
    ranks.clear();
    for (size_t i = 0; i < names.size(); ++i) {
      name_ptrs.push_back(names[i].c_str());
      shape_ptrs.push_back(shapes[i].data());
      ranks.push_back(static_cast<int>(shapes[i].size()));
    }
  }
  int size() const { return static_cast<int>(names.size()); }
};

}  // namespace

// What concat and stack share: their type and their list of inputs "X".
class tensor_list_op : public QYOp {
 public:
  tensor_list_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  // The names and shapes bound to "X"; the process ends when it binds
  // nothing.
  TensorList readInputs() {
    TensorList in;
    // Called for its check alone: an empty "X" would otherwise give an empty list, and the callers
    // read shapes[0] without looking.
    inputName("X");
    for (const std::string& name : getOp()->Inputs().at("X"))
      in.add(name, shapeOf(findInput(name)));
    return in;
  }

  std::string type_;
};

class concat_op : public tensor_list_op {
 public:
  using tensor_list_op::tensor_list_op;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    TensorList in = readInputs();
    const int axis = ops::normalise_axis(op, op.Attr<int>("axis"), in.shapes[0].size());
    runReference();
    const std::string& out = outputName("Out");
    std::vector<int> out_shape = shapeOf(findOutput(out));
    in.seal();
    add_concat_layer(handle, in.size(), in.shape_ptrs.data(), in.ranks.data(), in.name_ptrs.data(),
                     out_shape.data(), static_cast<int>(out_shape.size()), out.c_str(), axis);
    return done();
  }
};

class stack_op : public tensor_list_op {
 public:
  using tensor_list_op::tensor_list_op;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    TensorList in = readInputs();
    const int r = static_cast<int>(in.shapes[0].size());
    // The result has one axis more than the inputs, so the new axis may lie anywhere from 0 to r,
    // and r means behind the last extent.
    const int axis = ops::normalise_axis(op, op.Attr<int>("axis"), r + 1);
    runReference();
    const std::string& y = outputName("Y");
    const int n = in.size();
    const bool behind = axis == r;
    if (behind) {
      for (int j = 0; j < n; ++j) {
        // The index keeps the names distinct when one tensor is listed twice: "a", "a" become
        // "a_expand_0" and "a_expand_1".
        const std::string expanded = in.names[j] + "_expand_" + std::to_string(j);
        add_expand_dims_layer(handle, in.names[j].c_str(), in.shapes[j].data(), r, r,
                              expanded.c_str());
        in.names[j] = expanded;
        in.shapes[j].push_back(1);
      }
    }
    in.seal();
    std::vector<int> joined = in.shapes[0];
    // Relies on all inputs having the first one's shape. Three inputs of (2, 3) join to (6, 3) for
    // axis 0; for axis 2 they are already (2, 3, 1) and join to (2, 3, 3), which is the final
    // result.
    joined[axis] *= n;
    const std::string concat_out = behind ? y : y + "_concat_";
    add_concat_layer(handle, n, in.shape_ptrs.data(), in.ranks.data(), in.name_ptrs.data(),
                     joined.data(), static_cast<int>(joined.size()), concat_out.c_str(), axis);
    if (!behind) {
      // Splits the joined extent again: (6, 3) with axis 0 becomes (3, 2, 3), and (2, 9) with axis
      // 1 becomes (2, 3, 3). The element order is unchanged, so a reshape is enough.
      std::vector<int> stacked = in.shapes[0];
      stacked.insert(stacked.begin() + axis, n);
      add_reshape_layer_v2(handle, concat_out.c_str(), joined.data(), r, y.c_str(), stacked.data(),
                           r + 1);
    }
    return done();
  }
};

class concat : public concat_op {
 public:
  explicit concat(const std::unique_ptr<pd::OperatorBase>& op) : concat_op(op, "concat") {}
};
class stack : public stack_op {
 public:
  explicit stack(const std::unique_ptr<pd::OperatorBase>& op) : stack_op(op, "stack") {}
};

namespace {
OpReg qy_register_concat("concat", make_op<qy::concat>);
OpReg qy_register_stack("stack", make_op<qy::stack>);
}  // namespace

}  // namespace qy
