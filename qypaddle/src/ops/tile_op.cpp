// tile: one tile layer with a count per dimension. Counts are aligned to
// the right as the framework does: missing leading counts are 1, and extra
// leading counts first give X leading unit extents.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Brings the counts and the input shape to equal length before the tile layer is added, since that
// layer is told only one rank for both. Either the counts are padded or X is first reshaped, never
// both.
class tile : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    auto binds = [&](const char* slot) {
      const auto it = op.Inputs().find(slot);
      return it != op.Inputs().end() && !it->second.empty();
    };
    // Only counts held in the attribute are handled. A bound count tensor ends the whole process
    // here, before the reference run, even if the attribute is also present.
    if (!op.HasAttr("repeat_times") || binds("RepeatTimes") || binds("repeat_times_tensor")) {
      std::cout << "waiting for impl of repeat_times tensors" << std::endl;
      exit(-1);
    }
    runReference();
    std::string x = inputName("X");
    const std::string& out = outputName("Out");
    std::vector<int> x_shape = shapeOf(findInput(x));
    std::vector<int> repeats = op.Attr<std::vector<int>>("repeat_times");
    // X of shape {2, 3} with counts {4} gets {1, 4}, so only the last dimension repeats.
    if (repeats.size() < x_shape.size())
      repeats.insert(repeats.begin(), x_shape.size() - repeats.size(), 1);
    // X of shape {3} with counts {2, 2} is reshaped to {1, 3}. The name and shape are then
    // replaced together, so the tile reads the reshaped tensor; this is why x is a copy and not a
    // reference.
    if (repeats.size() > x_shape.size()) {
      std::vector<int> raised(repeats.size() - x_shape.size(), 1);
      raised.insert(raised.end(), x_shape.begin(), x_shape.end());
      const std::string reshaped = out + "_tile_reshape_";
      add_reshape_layer_v2(handle, x.c_str(), x_shape.data(), static_cast<int>(x_shape.size()),
                           reshaped.c_str(), raised.data(), static_cast<int>(raised.size()));
      x = reshaped;
      x_shape = raised;
    }
    add_tile_layer_v2(handle, x.c_str(), x_shape.data(), static_cast<int>(x_shape.size()), 0,
                      nullptr, 1, nullptr, repeats.data(), out.c_str(), 0);
    return done();
  }
};

namespace {
OpReg qy_register_tile("tile", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::tile(op);
});
}  // namespace

}  // namespace qy
