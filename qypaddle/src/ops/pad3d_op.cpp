// pad3d: one pad layer ("constant" or "reflect") of the last one to three
// dimensions of a channel-first input, or a pad driven by a tensor.
#include "ops/pad3d_op.h"

#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

namespace ops {

// The pairs in "paddings" run the opposite way to the dimensions, so the loop walks them from the
// back. For x = 1,2,4,5,6 and paddings 1,1,2,2,3,3, dimension 2 takes the last pair (4 + 3 + 3 =
// 10), dimension 3 the middle one (5 + 4 = 9) and dimension 4 the first (6 + 2 = 8).
void pad3d_layout(const std::vector<int>& x, const std::vector<int>& paddings,
                  std::vector<int>* pairs, std::vector<int>* out_shape) {
  const size_t r = x.size();
  pairs->assign(2 * r, 0);
  *out_shape = x;
  // The bound is written i + 2 < r because r is unsigned: r - 2 would wrap round for a rank below
  // 2.
  for (size_t i = 0; i + 2 < r; ++i) {
    const size_t from = r - 3 - i;
    (*pairs)[2 * (i + 2)] = paddings[2 * from];
    (*pairs)[2 * (i + 2) + 1] = paddings[2 * from + 1];
    (*out_shape)[i + 2] += paddings[2 * from] + paddings[2 * from + 1];
  }
}

}  // namespace ops

// Checks rank, mode and padding count before the reference run, then adds exactly one of two
// layers.
class pad_op : public QYOp {
 public:
  pad_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // The pairs are placed for channel-first data only.
    if (op.HasAttr("data_format") && op.Attr<std::string>("data_format") != "NCDHW")
      ops::refuse(op,
                  "data_format \"" + op.Attr<std::string>("data_format") + "\" is not supported");
    const std::string& x = inputName("X");
    std::vector<int> x_shape = shapeOf(findInput(x));
    const int x_dim = static_cast<int>(x_shape.size());
    // This keeps one to three dimensions behind batch and channel.
    QYPD_CHECK_AT(Stop::pad_op_x_dim_range, x_dim <= 5 && x_dim >= 3, "x_dim<=5 && x_dim>=3");
    const std::string mode = op.Attr<std::string>("mode");
    QYPD_CHECK_AT(Stop::pad_op_mode, mode == "constant" || mode == "reflect",
                  "mode==\"constant\" || mode==\"reflect\"");
    const int mode_code = mode == "constant" ? 0 : 1;
    const float value = op.Attr<float>("value");
    const auto tensor = op.Inputs().find("Paddings");
    // A "Paddings" slot that exists but names no variable counts as absent.
    const bool by_tensor = tensor != op.Inputs().end() && !tensor->second.empty();
    const std::vector<int> paddings = op.Attr<std::vector<int>>("paddings");
    // pad3d_layout indexes the list without a check of its own, so the count must hold here: 2, 4
    // or 6 entries for rank 3, 4 or 5. With a tensor the attribute goes unused, and its length
    // does not matter.
    if (!by_tensor) {
      QYPD_CHECK_AT(Stop::pad_op_paddings_size,
                    static_cast<size_t>((x_dim - 2) * 2) == paddings.size(),
                    "(x_dim-2)*2 == paddings.size()");
    }
    runReference();
    const std::string& out = outputName("Out");
    // The slot's first variable alone drives the padding.
    if (by_tensor) {
      add_ref_pad_layer(handle, x.c_str(), x_shape.data(), x_dim, tensor->second[0].c_str(),
                        mode_code, value, out.c_str());
      return done();
    }
    std::vector<int> pairs, out_shape;
    ops::pad3d_layout(x_shape, paddings, &pairs, &out_shape);
    add_pad_layer(handle, x_shape.data(), x_dim, x.c_str(), out_shape.data(), x_dim, value,
                  out.c_str(), pairs.data(), x_dim, mode_code);
    return done();
  }

 private:
  std::string type_;
};

class pad3d : public pad_op {
 public:
  explicit pad3d(const std::unique_ptr<pd::OperatorBase>& op) : pad_op(op, "pad3d") {}
};

namespace {
OpReg qy_register_pad3d("pad3d", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::pad3d(op);
});
}  // namespace

}  // namespace qy
