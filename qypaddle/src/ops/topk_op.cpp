// top_k and top_k_v2: one top-k layer giving the values and their indices.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Serves both operator versions with one conversion, where type_ selects which attributes are
// read. The two outputs are passed to one layer as arrays of two, filled from shapes read after
// the reference run.
class topk_op : public QYOp {
 public:
  topk_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x = inputName("X");
    std::vector<int> x_shape = shapeOf(findInput(x));
    const int r = static_cast<int>(x_shape.size());
    const int k = op.Attr<int>("k");
    // These are the fixed choices for top_k: the largest values along the last axis, so an X of
    // shape {2, 5} is searched along axis 1. Only top_k_v2 replaces them from its attributes.
    bool largest = true;
    int axis = r - 1;
    if (type_ == "top_k_v2") {
      largest = op.Attr<bool>("largest");
      axis = ops::normalise_axis(op, op.Attr<int>("axis"), r);
    }
    runReference();
    const std::string& out = outputName("Out");
    const std::string& indices = outputName("Indices");
    std::vector<int> out_shape = shapeOf(findOutput(out));
    std::vector<int> indices_shape = shapeOf(findOutput(indices));
    // Entry 0 is the values and entry 1 the indices in shapes, ranks and names alike; the three
    // arrays must keep the same order.
    const int* shapes[2] = {out_shape.data(), indices_shape.data()};
    const int ranks[2] = {static_cast<int>(out_shape.size()),
                          static_cast<int>(indices_shape.size())};
    const char* names[2] = {out.c_str(), indices.c_str()};
    add_topk_layer(handle, x_shape.data(), r, x.c_str(), k, axis, shapes, ranks, names, largest);
    return done();
  }

 private:
  std::string type_;
};

class top_k : public topk_op {
 public:
  explicit top_k(const std::unique_ptr<pd::OperatorBase>& op) : topk_op(op, "top_k") {}
};
class top_k_v2 : public topk_op {
 public:
  explicit top_k_v2(const std::unique_ptr<pd::OperatorBase>& op) : topk_op(op, "top_k_v2") {}
};

namespace {
OpReg qy_register_top_k("top_k", make_op<qy::top_k>);
OpReg qy_register_top_k_v2("top_k_v2", make_op<qy::top_k_v2>);
}  // namespace

}  // namespace qy
