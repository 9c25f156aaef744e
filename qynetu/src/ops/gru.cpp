// GRU layers of PyTorch's form, computed in float.
#include <memory>

#include "packed_recurrent.h"

namespace qynetu {

// Runs a GRU layer through the shared packed recurrent converter, supplying this kind's names and
// settings and a test that the held layer really is a jfw::GRULayer.
class GRU : public PackedRecurrent {
 public:
  explicit GRU(const std::shared_ptr<jfw::Layer<float>>& layer)
      : PackedRecurrent(layer, {"GRU", "GRU", 3, false}) {}

 protected:
  bool is_kind_layer() const override {
    return dynamic_cast<jfw::GRULayer<float>*>(layer().get()) != nullptr;
  }
};

static OpReg qy_register_GRU("GRU", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new GRU(layer));
});

}  // namespace qynetu
