// deformable_conv: the sampling runs on the host (a CPU layer that writes
// the sampled columns), the convolution proper is a batch matrix product of
// the filter with those columns between two reshapes.
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycpu_params.h"

namespace qy {

// Splits a deformable convolution into irregular sampling and an ordinary matrix product. The CPU
// layer takes the image, offsets, mask and filter and writes, for each output position, a column
// of the input values under the kernel. Multiplying the filter matrix by those columns gives the
// output, which a last reshape brings to the reference result's shape. The restrictions are
// checked before the reference run, and the extents computed afterwards depend on them.
class deformable_conv_op : public QYOp {
 public:
  deformable_conv_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // The column shapes below hold for one group and one image per step
    // only, and the filter must be a model parameter to be copied.
    const int groups = op.Attr<int>("groups");
    const int deformable_groups = op.Attr<int>("deformable_groups");
    const int im2col_step = op.Attr<int>("im2col_step");
    const std::vector<int>& strides = op.Attr<std::vector<int>>("strides");
    const std::vector<int>& paddings = op.Attr<std::vector<int>>("paddings");
    const std::vector<int>& dilations = op.Attr<std::vector<int>>("dilations");
    if (groups != 1) ops::refuse(op, "groups " + std::to_string(groups) + " is not supported");
    if (im2col_step != 1)
      ops::refuse(op, "im2col_step " + std::to_string(im2col_step) + " is not supported");
    if (strides.size() < 2 || paddings.size() < 2 || dilations.size() < 2)
      ops::refuse(op, "\"strides\", \"paddings\" or \"dilations\" has fewer than 2 entries");
    // The strides divide in the output extent below, so a zero has to be stopped before that
    // arithmetic.
    if (strides[0] <= 0 || strides[1] <= 0 || dilations[0] <= 0 || dilations[1] <= 0 ||
        deformable_groups <= 0)
      ops::refuse(op, "strides, dilations and deformable_groups must be positive");
    const std::string& filter_name = inputName("Filter");
    bool filter_const = false;
    // Looked up here for the flag alone, so that a computed filter is refused before the operator
    // runs.
    findInput(filter_name, &filter_const);
    if (!filter_const) ops::refuse(op, "the filter " + filter_name + " is not a model parameter");

    runReference();
    const std::string& in_name = inputName("Input");
    const std::string& offset_name = inputName("Offset");
    const std::string& mask_name = inputName("Mask");
    const std::string& out_name = outputName("Output");
    std::vector<int> in_shape = shapeOf(findInput(in_name));
    const pd::LoDTensor& filter = findInput(filter_name);
    std::vector<int> filter_shape = shapeOf(filter);
    std::vector<int> offset_shape = shapeOf(findOutput(offset_name));
    std::vector<int> mask_shape = shapeOf(findOutput(mask_name));
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    QYPD_CHECK_AT(Stop::deformable_conv_x_dims_eq_4, in_shape.size() == 4, "x_dims.size() == 4");
    QYPD_CHECK_AT(Stop::deformable_conv_y_dims_eq_4, filter_shape.size() == 4,
                  "y_dims.size() == 4");
    QYPD_CHECK_AT(Stop::deformable_conv_out_dims_eq_4, out_shape.size() == 4,
                  "out_dims.size() == 4");

    const int n = in_shape[0], c = in_shape[1], h = in_shape[2], w = in_shape[3];
    const int c_out = filter_shape[0], kh = filter_shape[2], kw = filter_shape[3];
    // The filter enters the net twice under two names: here in its own four-dimensional shape for
    // the CPU layer, and later under filter_name as the matrix of the product. The suffix keeps
    // the two shapes apart.
    const std::string filter_coeff = filter_name + "_filter_";
    add_coeff_layer(handle, filter_coeff.c_str(), filter_shape.data(), filter.data<float>(), 4);

    // Zero-initialised, so a field that is not assigned below reaches the layer as 0.
    paddle_deform_conv_cpu_param_t record = {};
    record.flag = 1;
    record.groups = groups;
    record.deformable_groups = deformable_groups;
    record.kernel_h = kh;
    record.kernel_w = kw;
    record.pad_h = paddings[0];
    record.pad_w = paddings[1];
    record.stride_h = strides[0];
    record.stride_w = strides[1];
    record.dilation_h = dilations[0];
    record.dilation_w = dilations[1];
    record.im2col_step = im2col_step;

    // The usual convolution extent, with integer division rounding down. For h 64, padding 1,
    // dilation 1, a kernel of 3 and stride 2 it is (64 + 2 - 3) / 2 + 1 = 32. Dilation 2 widens
    // the kernel's reach from 3 to 5.
    const int oh = (h + 2 * paddings[0] - (dilations[0] * (kh - 1) + 1)) / strides[0] + 1;
    const int ow = (w + 2 * paddings[1] - (dilations[1] * (kw - 1) + 1)) / strides[1] + 1;
    // k is the length of one sampled column: 256 input channels under a 3 x 3 kernel give 2304
    // values.
    const int k = c * kh * kw / groups, s = im2col_step;
    // Names, shapes and types are parallel lists, and the layer receives the tensors in the order
    // they are added: image, offsets, mask, filter.
    ops::CpuTensorList ins, outs;
    ins.add(in_name, in_shape, DTYPE_FP32);
    ins.add(offset_name, offset_shape, DTYPE_FP32);
    ins.add(mask_name, mask_shape, DTYPE_FP32);
    ins.add(filter_coeff, filter_shape, DTYPE_FP32);
    const std::string col = in_name + "_col";
    const std::vector<int> col_shape = {k, n * s, oh, ow};
    outs.add(col, col_shape, DTYPE_FP32);
    ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_DEFORM_CONV, &record, sizeof(record));

    // The filter once per image.
    std::vector<int> weight_shape = {n / s, groups, c_out / groups, k};
    // The cast on the first factor makes the whole product 64-bit; multiplied as int, a large
    // filter times many images could overflow.
    const int64_t total =
        static_cast<int64_t>(weight_shape[0]) * weight_shape[1] * weight_shape[2] * weight_shape[3];
    // Declared outside the branch because weight may point into it until the matrix product has
    // been added.
    std::vector<float> repeated;
    const float* weight = filter.data<float>();
    // One image uses the filter's own data directly. For more, per is the size of one filter: with
    // 2 images, 64 output channels and k 2304, total is 294912 and per 147456, so the second copy
    // starts at 147456.
    if (n >= 2) {
      const int64_t per = total / n;
      repeated.resize(static_cast<size_t>(total));
      for (int i = 0; i < n; ++i)
        std::copy(weight, weight + per, repeated.begin() + static_cast<size_t>(i * per));
      weight = repeated.data();
    }
    const std::string col_reshape = out_name + "_col_reshape";
    // Flattens the output positions into matrix columns: for one image, (2304, 1, 32, 32) becomes
    // (1, 1, 2304, 1024).
    std::vector<int> col_matrix = {n / s, groups, k, oh * ow * s};
    add_reshape_layer_v2(handle, col.c_str(), col_shape.data(), 4, col_reshape.c_str(),
                         col_matrix.data(), 4);
    const std::string product = out_name + "_reshape";
    std::vector<int> product_shape = {n / s, groups, c_out / groups, oh * ow * s};
    // The inner extents k must agree: (1, 1, 64, 2304) times (1, 1, 2304, 1024) gives (1, 1, 64,
    // 1024). The filter is passed with its values, the columns without any, since they exist only
    // at run time.
    add_batch_matmul_layer(handle, filter_name.c_str(), weight_shape.data(), 4, 1, weight,
                           col_reshape.c_str(), col_matrix.data(), 4, 0, nullptr, product.c_str());
    // Separates the positions into height and width again, here (1, 64, 32, 32). The element count
    // must equal that of product_shape.
    add_reshape_layer_v2(handle, product.c_str(), product_shape.data(), 4, out_name.c_str(),
                         out_shape.data(), static_cast<int>(out_shape.size()));
    return done();
  }

 private:
  std::string op_name_;
};

class deformable_conv : public deformable_conv_op {
 public:
  explicit deformable_conv(const std::unique_ptr<pd::OperatorBase>& op)
      : deformable_conv_op(op, "") {}
};

namespace {
OpReg qy_register_deformable_conv("deformable_conv", make_op<deformable_conv>);
}  // namespace

}  // namespace qy
