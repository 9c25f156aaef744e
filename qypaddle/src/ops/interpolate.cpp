// nearest_interp, nearest_interp_v2 and bilinear_interp: one layer with the
// reference run's output shape. A nearest_interp by a whole factor equal on
// both axes is an upsample; everything else a fixed-shape resize.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/bilinear_op.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class interpolate_op : public QYOp {
 public:
  interpolate_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

  void slice_func(void* handle, std::vector<int>& axes, std::vector<int>& starts,
                  std::vector<int>& ends, std::string& input_name, std::string& output_name,
                  std::vector<int>& input_shape) {
    ops::interp_slice(handle, axes, starts, ends, input_name, output_name, input_shape);
  }

  // Channel-first dims of rank 3 to 5 (the converters pass no other layout).
  void ExtractNCDWH(const pd::DDim& dims, int* n, int* c, int* d, int* h, int* w) {
    *n = static_cast<int>(dims[0]);
    *c = static_cast<int>(dims[1]);
    *d = 1;
    *h = 1;
    if (dims.size() == 3) {
      *w = static_cast<int>(dims[2]);
    } else if (dims.size() == 4) {
      *h = static_cast<int>(dims[2]);
      *w = static_cast<int>(dims[3]);
    } else {
      *d = static_cast<int>(dims[2]);
      *h = static_cast<int>(dims[3]);
      *w = static_cast<int>(dims[4]);
    }
  }

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& out_name = outputName("Out");
    const pd::LoDTensor& x = findInput(x_name);
    std::vector<int> in_shape = shapeOf(x);
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    const int rank = static_cast<int>(in_shape.size());
    if (rank < 3 || rank > 5 || out_shape.size() != in_shape.size())
      ops::refuse(op, "input of rank " + std::to_string(rank) + ", not 3 to 5");
    int n = 0, c = 0, d = 0, h = 0, w = 0;
    ExtractNCDWH(x.dims(), &n, &c, &d, &h, &w);

    int code = 0;
    bool align_corners = false;
    if (op_name_ == "nearest_interp") {
      code = 2;
    } else if (op_name_ == "nearest_interp_v2") {
      code = 5;
    } else {
      // The framework's own bilinear rule: corners kept, or "align_mode".
      align_corners = op.HasAttr("align_corners") && op.Attr<bool>("align_corners");
      const int align_mode = op.HasAttr("align_mode") ? op.Attr<int>("align_mode") : 0;
      code = ops::bilinear_code(align_corners, align_mode, 0);
    }

    if (code == 2) {
      // An upsample replicates by one whole factor on both axes: the
      // reference output must be exactly that enlargement.
      const float scale = op.Attr<float>("scale");
      int factor = static_cast<int>(scale);
      bool whole = scale - static_cast<float>(factor) < 1e-6f;
      if (factor == 0) {
        const int out_h = op.Attr<int>("out_h");
        factor = h > 0 ? out_h / h : 0;
      }
      whole = whole && factor >= 1;
      for (int i = rank - 2; i < rank && whole; ++i) {
        if (static_cast<int64_t>(in_shape[i]) * factor != out_shape[i]) whole = false;
      }
      for (int i = 0; i < rank - 2 && whole; ++i) whole = in_shape[i] == out_shape[i];
      if (whole) {
        add_upsample_layer(handle, in_shape.data(), rank, x_name.c_str(), out_shape.data(), rank,
                           out_name.c_str(), factor);
        return done();
      }
    }
    add_interp_layer_v2(handle, in_shape.data(), rank, x_name.c_str(), 1, out_shape.data(), rank,
                        nullptr, out_name.c_str(), 0, 0, align_corners ? 1 : 0, 0, code);
    return done();
  }

 private:
  std::string op_name_;
};

class nearest_interp : public interpolate_op {
 public:
  explicit nearest_interp(const std::unique_ptr<pd::OperatorBase>& op)
      : interpolate_op(op, "nearest_interp") {}
};
class nearest_interp_v2 : public interpolate_op {
 public:
  explicit nearest_interp_v2(const std::unique_ptr<pd::OperatorBase>& op)
      : interpolate_op(op, "nearest_interp_v2") {}
};
class bilinear_interp : public interpolate_op {
 public:
  explicit bilinear_interp(const std::unique_ptr<pd::OperatorBase>& op)
      : interpolate_op(op, "bilinear_interp") {}
};

namespace {
OpReg qy_register_nearest_interp("nearest_interp", make_op<nearest_interp>);
OpReg qy_register_nearest_interp_v2("nearest_interp_v2", make_op<nearest_interp_v2>);
OpReg qy_register_bilinear_interp("bilinear_interp", make_op<bilinear_interp>);
}  // namespace

}  // namespace qy
