// pool2d and max_pool2d_with_index: one pooling layer, or one adaptive
// pooling layer when the window is the pooled size (pool2d "max" with
// "adaptive" set: the framework's windows, cut out and pooled). The padding
// algorithm and four-entry paddings are applied as the framework does.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class pool_op : public QYOp {
 public:
  pool_op(const std::unique_ptr<pd::OperatorBase>& op, std::string pooling_type)
      : QYOp(op), pooling_type_(std::move(pooling_type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    ops::check_padding_count(op);
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& out_name = outputName("Out");
    std::vector<int> x_shape = shapeOf(findInput(x_name));
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    if (op.HasAttr("pooling_type") && pooling_type_ != "max")
      pooling_type_ = op.Attr<std::string>("pooling_type");
    QYPD_CHECK_AT(Stop::pool_op_pooling_type, pooling_type_ == "max" || pooling_type_ == "avg",
                  "pooling_type_ == \"max\" || pooling_type_ == \"avg\"");
    std::vector<int> ksize = op.Attr<std::vector<int>>("ksize");
    std::vector<int> paddings = op.Attr<std::vector<int>>("paddings");
    const std::vector<int>& strides = op.Attr<std::vector<int>>("strides");
    bool global = op.Attr<bool>("global_pooling");
    const bool ceil_mode = op.HasAttr("ceil_mode") && op.Attr<bool>("ceil_mode");
    const bool adaptive = op.HasAttr("adaptive") && op.Attr<bool>("adaptive");
    const bool exclusive = pooling_type_ == "avg" && op.Attr<bool>("exclusive");
    if (x_shape.size() != 4 || ksize.size() < 2)
      ops::refuse(op, "needs a 4-d input and a 2-entry \"ksize\"");

    if (adaptive && !global && pooling_type_ == "max" && op.Type() == "pool2d") {
      // The framework's pool2d takes "max" with "adaptive" set over "ksize"
      // windows at the strides from the origin (paddings, padding algorithm
      // and ceil mode dropped) into a "ksize" output: its adaptive bins are
      // for "avg" and max_pool2d_with_index. The rows and columns the
      // windows reach are cut out, then pooled plainly.
      const int kh = ksize[0], kw = ksize[1];
      const int sh = strides.size() >= 2 ? strides[0] : 0,
                sw = strides.size() >= 2 ? strides[1] : 0;
      const int64_t reach_h = int64_t(kh - 1) * sh + kh, reach_w = int64_t(kw - 1) * sw + kw;
      if (kh < 1 || kw < 1 || sh < 1 || sw < 1 || reach_h > x_shape[2] || reach_w > x_shape[3])
        ops::refuse(op,
                    "max pooling with \"adaptive\" set: the \"ksize\" windows at the \"strides\" "
                    "reach past the input");
      std::string in_name = x_name;
      std::vector<int> in_shape = x_shape;
      if (reach_h < x_shape[2] || reach_w < x_shape[3]) {
        in_name = out_name + "@@@windows_";
        in_shape[2] = static_cast<int>(reach_h);
        in_shape[3] = static_cast<int>(reach_w);
        const int begin[4] = {0, 0, 0, 0}, stride[4] = {1, 1, 1, 1};
        const int end[4] = {x_shape[0], x_shape[1], in_shape[2], in_shape[3]};
        // Axes 0 and 1 whole.
        add_stride_slice_layer_v2(handle, x_name.c_str(), x_shape.data(), 4, in_name.c_str(), begin,
                                  end, stride, 4, 0x3, 0x3, 0, 0, 0);
      }
      const int* out_shapes[1] = {out_shape.data()};
      const int out_ranks[1] = {static_cast<int>(out_shape.size())};
      const char* out_names[1] = {out_name.c_str()};
      const std::string layer = out_name + "@@@pool_";
      add_pooling_layer(handle, in_shape.data(), 4, in_name.c_str(), 1, out_shapes, out_ranks,
                        out_names, kh, kw, 0, 0, 0, 0, sh, sw, 0, 0, 0, 0, layer.c_str(), nullptr);
      return done();
    }
    if (adaptive && !global) {
      // The window is the pooled size. Adaptive max pooling (of
      // max_pool2d_with_index) is the layer's max kind; to 1 x 1 it is a
      // global max pooling (the layer's 1 x 1 shortcut averages).
      if (pooling_type_ == "avg") {
        add_adaptivepooling_layer(handle, x_shape.data(), static_cast<int>(x_shape.size()),
                                  x_name.c_str(), out_shape.data(),
                                  static_cast<int>(out_shape.size()), out_name.c_str(), ksize[0],
                                  ksize[1]);
        return done();
      }
      if (ksize[0] != 1 || ksize[1] != 1) {
        add_adaptivepooling_layer_v2(handle, x_shape.data(), static_cast<int>(x_shape.size()),
                                     x_name.c_str(), out_shape.data(),
                                     static_cast<int>(out_shape.size()), out_name.c_str(), ksize[0],
                                     ksize[1], 1);
        return done();
      }
      global = true;
    }
    if (global) {
      ksize[0] = x_shape[2];
      ksize[1] = x_shape[3];
    }
    const std::string algorithm =
        op.HasAttr("padding_algorithm") ? op.Attr<std::string>("padding_algorithm") : "";
    const std::vector<int> data_dims(x_shape.begin() + 2, x_shape.end());
    ops::resolve_padding(op, &paddings, nullptr, algorithm, data_dims, strides, ksize);
    if (global) paddings.assign(4, 0);

    const int* out_shapes[1] = {out_shape.data()};
    const int out_ranks[1] = {static_cast<int>(out_shape.size())};
    const char* out_names[1] = {out_name.c_str()};
    const std::string layer = out_name + "@@@pool_";
    add_pooling_layer(handle, x_shape.data(), static_cast<int>(x_shape.size()), x_name.c_str(), 1,
                      out_shapes, out_ranks, out_names, ksize[0], ksize[1], paddings[0],
                      paddings[1], paddings[2], paddings[3], strides[0], strides[1],
                      pooling_type_ == "avg" ? 1 : 0, exclusive ? 1 : 0, global ? 1 : 0,
                      ceil_mode ? 1 : 0, layer.c_str(), nullptr);
    return done();
  }

 private:
  std::string pooling_type_;
};

class pool2d : public pool_op {
 public:
  explicit pool2d(const std::unique_ptr<pd::OperatorBase>& op) : pool_op(op, "") {}
};
class max_pool2d_with_index : public pool_op {
 public:
  explicit max_pool2d_with_index(const std::unique_ptr<pd::OperatorBase>& op)
      : pool_op(op, "max") {}
};

namespace {
OpReg qy_register_pool2d("pool2d", make_op<pool2d>);
OpReg qy_register_max_pool2d_with_index("max_pool2d_with_index", make_op<max_pool2d_with_index>);
}  // namespace

}  // namespace qy
