// LSTM layers of PyTorch's form (x, h0, c0 in; y, hn, cn out), computed in
// float.
#include <memory>

#include "packed_recurrent.h"

namespace qynetu {

class PytorchLSTM : public PackedRecurrent {
 public:
  explicit PytorchLSTM(const std::shared_ptr<jfw::Layer<float>>& layer)
      : PackedRecurrent(layer, {"LSTM", "PytorchLSTM", 4, true}) {}

 protected:
  bool is_kind_layer() const override {
    return dynamic_cast<jfw::PytorchLSTMLayer<float>*>(layer().get()) != nullptr;
  }
};

static OpReg qy_register_PytorchLSTM("PytorchLSTM",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new PytorchLSTM(layer));
                                     });

}  // namespace qynetu
