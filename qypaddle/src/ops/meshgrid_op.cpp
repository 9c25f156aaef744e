// meshgrid: input i reshaped to n dimensions (its length at position i, 1
// elsewhere) and broadcast to the lengths of all inputs ("ij" indexing).
#include <iostream>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class meshgrid_op : public QYOp {
 public:
  meshgrid_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    inputName("X");  // ends the process when "X" binds nothing
    // The reference stays valid for both loops, and at() cannot miss the slot after the check
    // above.
    const std::vector<std::string>& xs = op.Inputs().at("X");
    const int n = static_cast<int>(xs.size());
    std::vector<std::vector<int>> shapes;
    // Every expansion needs the lengths of all inputs, so they are collected in a loop of their
    // own before the first layer is added.
    std::vector<int> grid;
    for (const std::string& name : xs) {
      shapes.push_back(shapeOf(findInput(name)));
      // The length is the element count whatever the rank: [4] and [1, 4] both give 4, and an
      // empty shape gives 1.
      int length = 1;
      for (int d : shapes.back()) length *= d;
      grid.push_back(length);
    }
    for (int i = 0; i < n; ++i) {
      std::cout << "src shape: " << grid[i] << " dim: " << shapes[i].size() << std::endl;
      const std::string& out = outputName("Out", i);
      const std::string placed = out + "_expand_" + std::to_string(i);
      // With input lengths 2 and 3, input 0 is placed as [2, 1] and input 1 as [1, 3]; both are
      // then expanded to [2, 3]. The reshape must come first, as expansion only repeats dimensions
      // of size 1.
      std::vector<int> unit(n, 1);
      unit[i] = grid[i];
      add_reshape_layer_v2(handle, xs[i].c_str(), shapes[i].data(),
                           static_cast<int>(shapes[i].size()), placed.c_str(), unit.data(), n);
      add_expand_layer(handle, placed.c_str(), unit.data(), n, 0, nullptr, 1, nullptr, grid.data(),
                       n, out.c_str());
    }
    return done();
  }

 private:
  std::string type_;
};

class meshgrid : public meshgrid_op {
 public:
  explicit meshgrid(const std::unique_ptr<pd::OperatorBase>& op) : meshgrid_op(op, "meshgrid") {}
};

namespace {
OpReg qy_register_meshgrid("meshgrid", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::meshgrid(op);
});
}  // namespace

}  // namespace qy
