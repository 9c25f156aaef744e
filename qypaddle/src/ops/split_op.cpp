// split: one split layer by "num" equal parts or by "sections".
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Brings both ways of describing a split to one form, a part count and a size list, then gathers
// the output shapes and names into parallel arrays for the layer. The output shapes are read after
// the reference run.
class split_op : public QYOp {
 public:
  split_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    int num = op.Attr<int>("num");
    std::vector<int> sections = op.Attr<std::vector<int>>("sections");
    if (num == 0 && sections.empty()) ops::refuse(op, "neither \"num\" nor \"sections\" is given");
    const std::string& x = inputName("X");
    std::vector<int> x_shape = shapeOf(findInput(x));
    const int r = static_cast<int>(x_shape.size());
    const int axis = ops::normalise_axis(op, op.Attr<int>("axis"), r);
    // With num 0 the list sets the count: sections {2, 3, 5} gives 3 parts.
    if (num == 0) num = static_cast<int>(sections.size());
    // Equal parts are written out in full: an extent of 8 with num 4 gives {2, 2, 2, 2}.
    if (sections.empty()) sections.assign(num, x_shape[axis] / num);
    // The layer reads a single size as a count of equal parts: one part is
    // the count 1.
    if (num == 1) sections = {1};
    runReference();
    std::vector<std::vector<int>> shapes;
    std::vector<const int*> shape_ptrs;
    std::vector<int> ranks;
    std::vector<const char*> names;
    for (int k = 0; k < num; ++k) shapes.push_back(shapeOf(findOutput(outputName("Out", k))));
    // shape_ptrs borrows the buffers held in shapes, so shapes has to stay alive and unchanged
    // until the layer call. Index k means the same output in all three arrays.
    for (int k = 0; k < num; ++k) {
      shape_ptrs.push_back(shapes[k].data());
      ranks.push_back(static_cast<int>(shapes[k].size()));
      names.push_back(outputName("Out", k).c_str());
    }
    add_tf_split_layer(handle, x_shape.data(), r, x.c_str(), num, shape_ptrs.data(), ranks.data(),
                       names.data(), r, axis, sections.data(), num);
    return done();
  }

 private:
  std::string type_;
};

class split : public split_op {
 public:
  explicit split(const std::unique_ptr<pd::OperatorBase>& op) : split_op(op, "split") {}
};

namespace {
OpReg qy_register_split("split", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::split(op);
});
}  // namespace

}  // namespace qy
