// conv2d, depthwise_conv2d and conv2d_transpose: one convolution or
// deconvolution layer. A filter that is a model parameter goes over as
// coefficients, a computed one as a tensor input; the depthwise form is a
// grouped convolution.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Builds one two-dimensional convolution or deconvolution layer from a four-dimensional input and
// filter. The three registered operators share addLayerInternal, which validates ranks, settles
// padding and dilation, and then picks the builder call. The stored operator name selects the
// deconvolution; otherwise the choice depends on whether the filter is a model parameter. Shapes
// are read after the reference run, since the output extents come from its result.
class conv_op : public QYOp {
 public:
  conv_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

  // Adapts the dimension type and forwards to ops::resolve_padding. Both pointers are handed on,
  // so the caller passes copies it owns, not the operator's attributes.
  template <typename T>
  void UpdatePaddingAndDilation(std::vector<T>* paddings, std::vector<T>* dilations,
                                std::string algorithm, pd::DDim data_dims,
                                const std::vector<T>& strides, const std::vector<T>& ksize) {
    const std::vector<int> data(data_dims.begin(), data_dims.end());
    ops::resolve_padding(*getOp(), paddings, dilations, algorithm, data, strides, ksize);
  }

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    ops::check_padding_count(op);
    runReference();
    const std::string& in_name = inputName("Input");
    const std::string& filter_name = inputName("Filter");
    const std::string& out_name = outputName("Output");
    std::vector<int> in_shape = shapeOf(findInput(in_name));
    bool filter_const = false;
    const pd::LoDTensor& filter = findInput(filter_name, &filter_const);
    std::vector<int> filter_shape = shapeOf(filter);
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    // The rank checks come before any indexing: the code below skips two leading extents, reads
    // filter extents 2 and 3, and passes the rank to the builders as a literal 4.
    QYPD_CHECK_AT(Stop::conv_op_x_dims_eq_4, in_shape.size() == 4, "x_dims.size() == 4");
    QYPD_CHECK_AT(Stop::conv_op_y_dims_eq_4, filter_shape.size() == 4, "y_dims.size() == 4");
    QYPD_CHECK_AT(Stop::conv_op_out_dims_eq_4, out_shape.size() == 4, "out_dims.size() == 4");

    // The pointer and the flag go to the builder as a pair: without a bias they stay null and 0,
    // so change them together.
    const float* bias = nullptr;
    int has_bias = 0;
    if (op.HasInputs("Bias") && !op.Inputs().at("Bias").empty()) {
      bias = findInput(op.Inputs().at("Bias")[0]).data<float>();
      has_bias = 1;
    }
    const float* weight = filter.data<float>();
    // Passed on unchanged for the depthwise form too. Nothing here derives it from the channel
    // count, so a depthwise operator over 32 channels must itself carry 32 groups.
    const int groups = op.Attr<int>("groups");
    // paddings and dilations are copied because they are resolved through pointers below; strides
    // is only read and stays a reference.
    std::vector<int> paddings = op.Attr<std::vector<int>>("paddings");
    const std::vector<int>& strides = op.Attr<std::vector<int>>("strides");
    std::vector<int> dilations = op.Attr<std::vector<int>>("dilations");
    const std::string& algorithm = op.Attr<std::string>("padding_algorithm");
    if (dilations.size() < 2) ops::refuse(op, "\"dilations\" has fewer than 2 entries");
    // Drops the two leading extents to leave height and width. An input of (1, 3, 224, 224) with a
    // filter of (64, 3, 7, 7) gives data_dims (224, 224) and ksize (7, 7).
    const pd::DDim data_dims(in_shape.begin() + 2, in_shape.end());
    const std::vector<int> ksize(filter_shape.begin() + 2, filter_shape.end());
    // Must precede the builder calls, which read four padding entries and two dilations from the
    // resolved vectors.
    UpdatePaddingAndDilation<int>(&paddings, &dilations, algorithm, data_dims, strides, ksize);

    if (op_name_ == "conv2d_transpose") {
      // The deconvolution call carries no activation, so an operator with a relu fused into it is
      // stopped here instead of losing the relu. An absent attribute counts as no fusion.
      if (op.HasAttr("fuse_relu")) {
        const bool fuse_relu = op.Attr<bool>("fuse_relu");
        QYPD_CHECK_AT(Stop::conv_op_fuse_relu_eq_false, fuse_relu == false, "fuse_relu == false");
      }
      const std::string layer = out_name + "_transpose_conv2d";
      add_deconv_layer(handle, in_shape.data(), 4, in_name.c_str(), out_shape.data(), 4,
                       out_name.c_str(), layer.c_str(), weight, bias, filter_shape[2],
                       filter_shape[3], groups, paddings[0], paddings[1], paddings[2], paddings[3],
                       strides[0], strides[1], dilations[0], dilations[1], has_bias);
    } else if (filter_const) {
      const std::string layer = out_name + "_const_conv2d";
      add_conv_layer(handle, in_shape.data(), 4, in_name.c_str(), out_shape.data(), 4,
                     out_name.c_str(), layer.c_str(), weight, bias, filter_shape[2],
                     filter_shape[3], groups, paddings[0], paddings[1], paddings[2], paddings[3],
                     strides[0], strides[1], dilations[0], dilations[1], has_bias);
    } else {
      const std::string layer = out_name + "_conv2d";
      // The filter goes over by tensor name and shape, without values, because it is known only
      // when the net runs. The bias is still passed as numbers.
      add_conv_weight_layer(handle, in_shape.data(), 4, in_name.c_str(), out_shape.data(), 4,
                            out_name.c_str(), layer.c_str(), filter_shape.data(), 4,
                            filter_name.c_str(), bias, groups, paddings[0], paddings[1],
                            paddings[2], paddings[3], strides[0], strides[1], dilations[0],
                            dilations[1], has_bias);
    }
    return done();
  }

 private:
  std::string op_name_;
};

class conv2d : public conv_op {
 public:
  explicit conv2d(const std::unique_ptr<pd::OperatorBase>& op) : conv_op(op, "") {}
};
class depthwise_conv2d : public conv_op {
 public:
  explicit depthwise_conv2d(const std::unique_ptr<pd::OperatorBase>& op) : conv_op(op, "") {}
};
class conv2d_transpose : public conv_op {
 public:
  explicit conv2d_transpose(const std::unique_ptr<pd::OperatorBase>& op)
      : conv_op(op, "conv2d_transpose") {}
};

namespace {
OpReg qy_register_conv2d("conv2d", make_op<conv2d>);
OpReg qy_register_depthwise_conv2d("depthwise_conv2d", make_op<depthwise_conv2d>);
OpReg qy_register_conv2d_transpose("conv2d_transpose", make_op<conv2d_transpose>);
}  // namespace

}  // namespace qy
