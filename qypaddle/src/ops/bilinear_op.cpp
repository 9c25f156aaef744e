// bilinear_interp_v2: one resize layer. A fixed target size (from
// "out_h"/"out_w" or the scale) becomes a fixed output shape; an "OutSize"
// input becomes a shape chain (the input's batch and channels joined with
// the size tensor) that the resize reads when the network runs.
#include "ops/bilinear_op.h"

#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {
namespace ops {

// Converts image resizing into one interpolation layer, with small helpers for slicing and for
// choosing the sampling rule. The target size is settled in order: out_h and out_w, then the scale
// if either is below 1, while an OutSize tensor overrides both. A fixed size goes to the layer as
// numbers; a tensor size goes through shape reference, slice and concat layers whose result the
// resize reads by name.
void interp_slice(void* handle, std::vector<int>& axes, std::vector<int>& starts,
                  std::vector<int>& ends, std::string& input_name, std::string& output_name,
                  std::vector<int>& input_shape) {
  // The caller's vector is changed in place: an end of INT_MAX on an axis of length 4 becomes 4,
  // and a line is printed for it.
  for (size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] == INT_MAX) {
      ends[i] = input_shape[axes[i]];
      std::cout << "type overflow!"
                << " i: " << i << " n:" << ends[i] << " " << output_name << std::endl;
    }
  }
  const int n = static_cast<int>(input_shape.size());
  std::vector<int> begin(n, 0), end(n, -1), stride(n, 1);
  // A set bit means the axis is taken whole and its begin and end are ignored, so the -1 defaults
  // in `end` have no effect. With four dimensions both masks start at 15; slicing axis 2 clears
  // bit 2 and leaves 11.
  int begin_mask = (1 << n) - 1, end_mask = (1 << n) - 1;
  for (size_t k = 0; k < axes.size(); ++k) {
    // The axis is used directly as an index and a shift count, so it must lie in 0 to n - 1;
    // negative axes have to be resolved by the caller.
    const int a = axes[k];
    begin[a] = starts[k];
    end[a] = ends[k];
    begin_mask &= ~(1 << a);
    end_mask &= ~(1 << a);
  }
  add_stride_slice_layer_v2(handle, input_name.c_str(), input_shape.data(), n, output_name.c_str(),
                            begin.data(), end.data(), stride.data(), n, begin_mask, end_mask, 0, 0,
                            0);
}

int bilinear_code(bool align_corners, int align_mode, int corner_code) {
  // With aligned corners align_mode is not looked at. Otherwise any value except 1 gives 4.
  if (align_corners) return corner_code;
  return align_mode == 1 ? 1 : 4;
}

}  // namespace ops

class bilinear_op : public QYOp {
 public:
  explicit bilinear_op(const std::unique_ptr<pd::OperatorBase>& op) : QYOp(op) {}

  // Forwards to the shared helper; like it, this may rewrite `ends`.
  void slice_func(void* handle, std::vector<int>& axes, std::vector<int>& starts,
                  std::vector<int>& ends, std::string& input_name, std::string& output_name,
                  std::vector<int>& input_shape) {
    ops::interp_slice(handle, axes, starts, ends, input_name, output_name, input_shape);
  }

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    std::string x_name = inputName("X");
    const std::string& out_name = outputName("Out");
    std::vector<int> in_shape = shapeOf(findInput(x_name));
    const int rank = static_cast<int>(in_shape.size());
    // Everything below reads dimensions 2 and 3 as height and width, which this check makes valid.
    if (rank != 4) ops::refuse(op, "input of rank " + std::to_string(rank) + ", not 4");

    const std::string& method = op.Attr<std::string>("interp_method");
    const bool align_corners = op.Attr<bool>("align_corners");
    const int align_mode = op.HasAttr("align_mode") ? op.Attr<int>("align_mode") : 0;
    int code = 0;
    if (method == "bilinear") {
      code = ops::bilinear_code(align_corners, align_mode, 4);
    } else if (method == "nearest") {
      // Nearest uses one code whatever the alignment; align_corners still reaches the layer as its
      // own argument.
      code = 5;
    }

    int out_h = op.Attr<int>("out_h");
    int out_w = op.Attr<int>("out_w");
    // One missing size is enough to recompute both from the scale: out_h 40 with out_w -1 does not
    // keep the 40.
    if (out_h < 1 || out_w < 1) {
      const std::vector<float>& scale = op.Attr<std::vector<float>>("scale");
      if (scale.size() == 2) {
        const float scale_h = scale[0], scale_w = scale[1];
        QYPD_CHECK_AT(Stop::bilinear_op_scale_h_gt_0, scale_h > 0, "scale_h > 0");
        QYPD_CHECK_AT(Stop::bilinear_op_scale_w_gt_0, scale_w > 0, "scale_w > 0");
        // The product is cut to a whole number, so 15 rows at scale 1.5 give 22, not 22.5.
        out_h = static_cast<int>(static_cast<float>(in_shape[2]) * scale_h);
        out_w = static_cast<int>(static_cast<float>(in_shape[3]) * scale_w);
        QYPD_CHECK_AT(Stop::bilinear_op_out_h_gt_0, out_h > 0, "out_h > 0");
        QYPD_CHECK_AT(Stop::bilinear_op_out_w_gt_0, out_w > 0, "out_w > 0");
        // Without aligned corners the framework samples at 1/scale, the
        // layer at the sizes' ratio: they differ when the scale leaves a
        // fraction of a row or column.
        const auto whole = [](int in, float scale, int out) {
          // The product is taken in double so that float rounding does not hide a fraction. 16
          // rows at 1.5 give 24 and pass; 15 rows give 22.5 against 22 and fail.
          return static_cast<double>(in) * scale == static_cast<double>(out);
        };
        if (!align_corners &&
            (!whole(in_shape[2], scale_h, out_h) || !whole(in_shape[3], scale_w, out_w)))
          ops::refuse(op, "scale " + std::to_string(scale_h) + " x " + std::to_string(scale_w) +
                              " of a " + std::to_string(in_shape[2]) + "x" +
                              std::to_string(in_shape[3]) +
                              " input leaves a fraction of a row or column: the framework "
                              "samples at 1/scale, the chip at the sizes' ratio; give the "
                              "output size instead of the scale");
      }
    }
    // Batch and channels stay as they are. This shape is read only in the branch without OutSize,
    // where both sizes are known to be at least 1.
    std::vector<int> fixed = in_shape;
    fixed[2] = out_h;
    fixed[3] = out_w;

    // HasInputs is tested first because at() throws on a missing slot.
    const bool from_tensor = op.HasInputs("OutSize") && !op.Inputs().at("OutSize").empty();
    if (!from_tensor && (out_h < 1 || out_w < 1))
      ops::refuse(op, "no output size: out_h " + std::to_string(out_h) + ", out_w " +
                          std::to_string(out_w) + " and no two-entry scale");
    if (from_tensor) {
      const std::string& size_name = op.Inputs().at("OutSize")[0];
      std::vector<int> size_shape = shapeOf(findInput(size_name));
      std::string shape_ref = out_name + "_shape_ref";
      std::string slice_out = out_name + "_slice_out";
      const std::string concat_out = out_name + "_concat_out";
      // For an X of 1x3x20x20 the reference holds {1, 3, 20, 20}, the slice keeps {1, 3}, and
      // joining a size of {40, 40} gives {1, 3, 40, 40}.
      add_shape_ref_layer(handle, x_name.c_str(), in_shape.data(), rank, shape_ref.c_str());
      std::vector<int> axes = {0}, starts = {0}, ends = {2}, ref_shape = {rank};
      slice_func(handle, axes, starts, ends, shape_ref, slice_out, ref_shape);
      // The joined shape is declared with four entries, two of them from the slice, so OutSize has
      // to supply exactly two.
      const std::vector<int> slice_shape = {2}, concat_shape = {rank};
      const int* shapes[] = {slice_shape.data(), size_shape.data()};
      const int dims[] = {1, static_cast<int>(size_shape.size())};
      const char* names[] = {slice_out.c_str(), size_name.c_str()};
      add_concat_layer(handle, 2, shapes, dims, names, concat_shape.data(), 1, concat_out.c_str(),
                       0);
      // The numeric shape is null here and the shape tensor's name is given; the fixed branch does
      // the reverse.
      add_interp_layer_v2(handle, in_shape.data(), rank, x_name.c_str(), 0, nullptr, rank,
                          concat_out.c_str(), out_name.c_str(), 0, 0, align_corners ? 1 : 0, 0,
                          code);
    } else {
      add_interp_layer_v2(handle, in_shape.data(), rank, x_name.c_str(), 1, fixed.data(),
                          static_cast<int>(fixed.size()), nullptr, out_name.c_str(), 0, 0,
                          align_corners ? 1 : 0, 0, code);
    }
    return done();
  }
};

class bilinear_interp_v2 : public bilinear_op {
 public:
  explicit bilinear_interp_v2(const std::unique_ptr<pd::OperatorBase>& op) : bilinear_op(op) {}
};

namespace {
OpReg qy_register_bilinear_interp_v2("bilinear_interp_v2", make_op<bilinear_interp_v2>);
}  // namespace

}  // namespace qy
