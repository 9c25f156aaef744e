// group_norm as the core's group normalisation layer; layer_norm, which
// the core has no layer for, as a chain of reductions, element-wise and
// activation layers: mean, centred input, biased variance, epsilon, reciprocal
// square root, normalised value, then the affine parameters.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_utils.h"

namespace qy {

// Maps onto a single core layer; most of the work is checking that the channel count fits the
// groups and the optional parameters.
class group_norm : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // Needed because dimension 1 is taken as the channel count below.
    ops::check_channel_first_layout(op);
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& y_name = outputName("Y");
    std::vector<int> x_shape = shapeOf(findInput(x_name));
    findOutput(y_name);
    const int groups = op.Attr<int>("groups");
    const float epsilon = op.Attr<float>("epsilon");
    const int rank = static_cast<int>(x_shape.size());
    if (rank < 2) ops::refuse(op, "\"X\" has fewer than 2 dimensions");
    const int channels = x_shape[1];
    // The test for groups <= 0 comes first, so the remainder is not taken with a zero divisor. 32
    // channels in 8 groups pass; 30 leave a remainder of 6 and are refused.
    if (groups <= 0 || channels % groups != 0)
      ops::refuse(op, "groups " + std::to_string(groups) + " do not divide " +
                          std::to_string(channels) + " channels");
    // Without affine parameters the layer neither scales nor shifts.
    const float* params[2] = {nullptr, nullptr};
    const char* slots[2] = {"Scale", "Bias"};
    for (int k = 0; k < 2; ++k) {
      // Both slots are optional and independent: one that is missing or empty leaves its pointer
      // null.
      if (!op.HasInputs(slots[k]) || op.Inputs().at(slots[k]).empty()) continue;
      const pd::LoDTensor* t = &findInput(op.Inputs().at(slots[k])[0]);
      // The layer receives a bare pointer without a length, so the count has to be checked here:
      // exactly one value for each channel.
      if (t->numel() != channels)
        ops::refuse(op, std::string("\"") + slots[k] + "\" holds " + std::to_string(t->numel()) +
                            " values for " + std::to_string(channels) + " channels");
      params[k] = t->data<float>();
    }
    const std::string layer = y_name + "@@@group_norm_";
    add_group_norm_layer(handle, x_shape.data(), rank, x_name.c_str(), x_shape.data(), rank,
                         y_name.c_str(), layer.c_str(), params[0], params[1], groups, epsilon);
    return done();
  }
};

// Each step writes a tensor named after "Y" that a later one reads. On a slice [1, 3] the mean is
// 2, the centred values are -1 and 1, their squares average 1, and the result is about -1 and 1
// for a small epsilon.
class layer_norm : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& y_name = outputName("Y");
    std::vector<int> x_dims = shapeOf(findInput(x_name));
    findOutput(y_name);
    const int begin_axis = op.Attr<int>("begin_norm_axis");
    // A negative axis is not counted from the end but stops the conversion, as does one equal to
    // the rank.
    QYPD_CHECK_AT(Stop::layer_norm_begin_axis_range,
                  begin_axis >= 0 && begin_axis < static_cast<int>(x_dims.size()),
                  "begin_axis>=0&&begin_axis<x_dims.size()");
    const int rank = static_cast<int>(x_dims.size());
    // For X [2, 3, 4] and begin_axis 1 the loop gives axes {1, 2}, norm_shape {3, 4},
    // reduced_shape {2, 1, 1} and norm_count 12. Since begin_axis is below the rank, at least one
    // axis is reduced.
    std::vector<int> axes, norm_shape, reduced_shape = x_dims;
    int64_t norm_count = 1;
    for (int i = begin_axis; i < rank; ++i) {
      axes.push_back(i);
      norm_shape.push_back(x_dims[i]);
      reduced_shape[i] = 1;
      norm_count *= x_dims[i];
    }
    // The affine parameters are model parameters; one the network computes
    // would need its own reshape to the normalised shape and is refused.
    const float* params[2] = {nullptr, nullptr};
    const std::string* names[2] = {nullptr, nullptr};
    const char* slots[2] = {"Scale", "Bias"};
    for (int k = 0; k < 2; ++k) {
      if (!op.HasInputs(slots[k]) || op.Inputs().at(slots[k]).empty()) continue;
      names[k] = &op.Inputs().at(slots[k])[0];
      pd::Variable* var = getConstScope()->FindLocalVar(*names[k]);
      if (var == nullptr)
        ops::refuse(
            op, std::string("\"") + slots[k] + "\" (" + *names[k] + ") is not a model parameter");
      const pd::LoDTensor& t = var->Get<pd::LoDTensor>();
      // One value is needed for each element of the normalised block, 12 in the example above,
      // because the parameters are later applied with norm_shape.
      if (t.numel() != norm_count)
        ops::refuse(op, std::string("\"") + slots[k] + "\" holds " + std::to_string(t.numel()) +
                            " values for " + std::to_string(norm_count) + " normalised ones");
      params[k] = t.data<float>();
    }
    const float epsilon = op.Attr<float>("epsilon");

    // These point into x_dims and reduced_shape, so neither vector may be resized from here on.
    const int* xs = x_dims.data();
    const int* rs = reduced_shape.data();
    // The parameters have only the trailing dimensions, so their rank is shorter than X's: [3, 4]
    // is broadcast against [2, 3, 4].
    const int norm_rank = rank - begin_axis;
    const std::string mean = y_name + "@@@first_reduce_";
    const std::string centred = y_name + "@@@sub_";
    const std::string square = y_name + "@@@sqr_";
    const std::string variance = y_name + "@@@sqr_reduce_";
    const std::string shifted = y_name + "@@@const_binary_";
    const std::string rsqrt = y_name + "@@@rsqrt_";
    // The last step present writes "Y".
    const std::string normed = params[0] || params[1] ? y_name + "@@@rsqrt_mul_" : y_name;
    // Used only when Scale is present. With both parameters the chain ends "_rsqrt_mul_",
    // "_weight_mul_", "Y"; with Scale alone "_rsqrt_mul_", "Y"; with Bias alone the scale step is
    // left out and the bias reads "_rsqrt_mul_".
    const std::string scaled = params[1] ? y_name + "@@@weight_mul_" : y_name;

    // The reduced axes stay as 1, so the mean has X's rank and can be broadcast in the
    // subtraction.
    add_reduce_full_layer(handle, x_name.c_str(), mean.c_str(), xs, rank, axes.data(),
                          static_cast<int>(axes.size()), 0, 1);
    add_binary_layer_v2(handle, x_name.c_str(), xs, rank, 0, nullptr, mean.c_str(), rs, rank, 0,
                        nullptr, centred.c_str(), ops::kSub);
    add_active_layer_v2(handle, centred.c_str(), xs, rank, square.c_str(),
                        qycompiler::ACTIVE_SQUARE, nullptr, 0);
    // Averaging the squares divides by the full count, 12 in the example and not 11, which is what
    // makes the variance biased.
    add_reduce_full_layer(handle, square.c_str(), variance.c_str(), xs, rank, axes.data(),
                          static_cast<int>(axes.size()), 0, 1);
    // Added before the root, so that a slice of equal values, with variance 0, does not lead to an
    // infinite factor when epsilon is positive.
    add_const_binary_layer(handle, variance.c_str(), rs, rank, shifted.c_str(), epsilon, ops::kAdd,
                           0);
    add_active_layer_v2(handle, shifted.c_str(), rs, rank, rsqrt.c_str(), qycompiler::ACTIVE_RSQRT,
                        nullptr, 0);
    // Uses the centred tensor a second time, together with the factor of shape reduced_shape, one
    // for each normalised block.
    add_binary_layer_v2(handle, centred.c_str(), xs, rank, 0, nullptr, rsqrt.c_str(), rs, rank, 0,
                        nullptr, normed.c_str(), ops::kMul);
    // Tracks the newest result, so the bias step works the same whether or not a scale step came
    // before it.
    std::string current = normed;
    if (params[0] != nullptr) {
      // The 1 marks the second operand as constant and its data goes along, so the parameter needs
      // no declaration as a tensor.
      add_binary_layer_v2(handle, current.c_str(), xs, rank, 0, nullptr, names[0]->c_str(),
                          norm_shape.data(), norm_rank, 1, params[0], scaled.c_str(), ops::kMul);
      current = scaled;
    }
    if (params[1] != nullptr) {
      add_binary_layer_v2(handle, current.c_str(), xs, rank, 0, nullptr, names[1]->c_str(),
                          norm_shape.data(), norm_rank, 1, params[1], y_name.c_str(), ops::kAdd);
    }
    return done();
  }
};

namespace {
// The qualified names pick the classes above, whose names equal the registered operator types.
OpReg qy_register_group_norm("group_norm", make_op<qy::group_norm>);
OpReg qy_register_layer_norm("layer_norm", make_op<qy::layer_norm>);
}  // namespace

}  // namespace qy
