// batch_norm folded into one per-channel scale layer: the inference
// statistics and the affine parameters become one multiplier and one
// offset per channel.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Turns the inference form of batch normalization, scale * (x - mean) / sqrt(variance + epsilon) +
// bias, into a plain multiply and add per channel. The four parameter tensors are read from the
// constant scope and checked against the channel count, then folded into two arrays that a single
// scale layer takes. The statistics must therefore be fixed model parameters, and channels must be
// dimension 1.
class batch_norm : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    ops::check_channel_first_layout(op);
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& y_name = outputName("Y");
    std::vector<int> x_shape = shapeOf(findInput(x_name));
    std::vector<int> y_shape = shapeOf(findOutput(y_name));
    const std::string layer = y_name + "@@@batch_norm_";
    if (x_shape.size() < 2) ops::refuse(op, "\"X\" has fewer than 2 dimensions");
    const int channels = x_shape[1];
    const float* params[4];
    const char* slots[4] = {"Scale", "Bias", "Mean", "Variance"};
    // The slot order fixes the indices used in the folding loop: 0 scale, 1 bias, 2 mean, 3
    // variance. The pointers refer to the tensors' own storage.
    for (int k = 0; k < 4; ++k) {
      const std::string& name = inputName(slots[k]);
      pd::Variable* var = getConstScope()->FindLocalVar(name);
      if (var == nullptr)
        ops::refuse(op,
                    std::string("\"") + slots[k] + "\" (" + name + ") is not a model parameter");
      const pd::LoDTensor& t = var->Get<pd::LoDTensor>();
      if (t.numel() != channels)
        ops::refuse(op, std::string("\"") + slots[k] + "\" holds " + std::to_string(t.numel()) +
                            " values for " + std::to_string(channels) + " channels");
      params[k] = t.data<float>();
    }
    const float epsilon = op.Attr<float>("epsilon");
    std::vector<float> new_scale(channels), new_bias(channels);
    for (int c = 0; c < channels; ++c) {
      // Epsilon goes under the root, which keeps the divisor above zero for a channel of zero
      // variance.
      const float sum = params[3][c] + epsilon;
      const float root = std::sqrt(sum);
      const float inv = 1.0f / root;
      const float s = params[0][c] * inv;
      // With scale 2, bias 1, mean 3, variance 4 and a negligible epsilon, s is 1 and the offset 1
      // - 1 * 3 = -2. An x of 5 gives 3, as does 2 * (5 - 3) / 2 + 1.
      new_bias[c] = params[1][c] - s * params[2][c];
      new_scale[c] = s;
    }
    const int* in_shapes[1] = {x_shape.data()};
    const int in_ranks[1] = {static_cast<int>(x_shape.size())};
    const char* in_names[1] = {x_name.c_str()};
    add_scale_layer(handle, 1, in_shapes, in_ranks, in_names, y_shape.data(),
                    static_cast<int>(y_shape.size()), y_name.c_str(), layer.c_str(),
                    new_scale.data(), new_bias.data(), 1, 1, 1);
    return done();
  }
};

namespace {
OpReg qy_register_batch_norm("batch_norm", make_op<batch_norm>);
}  // namespace

}  // namespace qy
