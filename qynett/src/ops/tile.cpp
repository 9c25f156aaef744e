#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Tile: the multiples are always read by the layer from a tensor.
class Tile : public QYOp {
 public:
  explicit Tile(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    for (int i = 0; i < 2; ++i) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::vector<int> in_shape = IN_SHAPE(0);
    const std::string out = getOutputName(0);
    add_tile_layer_v2(handle, getInputName(0).c_str(), in_shape.data(), IN_DIMS(0), 0, nullptr, 0,
                      getInputName(1).c_str(), nullptr, out.c_str(), 0);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Tile, Tile);

}  // namespace qy
