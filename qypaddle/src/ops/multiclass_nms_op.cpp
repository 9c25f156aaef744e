// multiclass_nms, multiclass_nms2, multiclass_nms3 and matrix_nms: one host
// CPU layer each. The reference values of the boxes and scores are replaced
// by a synthetic grid first (the driver registers them under
// "@qyreplace"), so that the layer's result on the chip run equals the
// framework's whatever the order of equal scores.
#include "ops/multiclass_nms_op.h"

#include <cmath>
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycpu_params.h"

namespace qy {
namespace ops {

void synthetic_nms_boxes(float* boxes, int64_t n, int64_t m) {
  // For m = 10 this gives s = 3 columns and r = 9 / 3 + 1 = 4 rows, the last row holding a single
  // box; for m = 9 it gives 3 by 3. An m of 0 would make s zero and the next line divide by it.
  const int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(m)));
  const int64_t r = (m - 1) / s + 1;
  // Returns count + 1 ascending edges from 0 to 1. The last is assigned, not accumulated, so
  // rounding in the steps cannot leave the grid short of 1 or past it. A count of 1 gives just 0
  // and 1.
  auto edges = [](int64_t count) {
    std::vector<float> e(static_cast<size_t>(count) + 1);
    const float step = 1.0f / static_cast<float>(count);
    e[0] = 0.0f;
    for (int64_t i = 1; i < count; ++i) e[i] = e[i - 1] + step;
    e[count] = 1.0f;
    return e;
  };
  // Computed once, since all batch items get the same grid. Neighbouring boxes read the same edge
  // value, so they touch without overlapping.
  const std::vector<float> cols = edges(s), rows = edges(r);
  for (int64_t b = 0; b < n; ++b) {
    for (int64_t j = 0; j < m; ++j) {
      // With m = 10, box 7 falls in column 1 and row 2, so it runs from rows[2] = 0.5 to rows[3] =
      // 0.75 and from cols[1] to cols[2], about 0.333 to 0.667.
      const int64_t c = j % s, q = j / s;
      float* box = boxes + (b * m + j) * 4;
      box[0] = rows[q];
      box[1] = cols[c];
      box[2] = rows[q + 1];
      box[3] = cols[c + 1];
    }
  }
}

void synthetic_nms_scores(float* scores, int64_t count, float score_threshold) {
  // The lowest score stays above the threshold in either case, so the threshold drops no box: 0.3
  // gives 1.3, 2.3, 3.3 and so on, while 0 or a negative threshold starts at 1.
  const float base = score_threshold > 0 ? 1 + score_threshold : 1.0f;
  for (int64_t e = 0; e < count; ++e) scores[e] = base + static_cast<float>(e);
}

}  // namespace ops

// Shared converter of the four operators. It checks the input shapes, overwrites the inputs, runs
// the reference on them and only then describes the tensors to the CPU layer; the output shapes
// depend on that order.
class multiclass_nms_op : public QYOp {
 public:
  multiclass_nms_op(const std::unique_ptr<pd::OperatorBase>& op, const std::string& type)
      : QYOp(op), type_(type) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& boxes_name = inputName("BBoxes");
    const std::string& scores_name = inputName("Scores");
    const std::vector<int> boxes_shape = shapeOf(findInput(boxes_name));
    const std::vector<int> scores_shape = shapeOf(findInput(scores_name));
    // The layer computes the batched form: boxes [N, M, 4], scores [N, C, M].
    if (boxes_shape.size() != 3 || boxes_shape[2] != 4 || scores_shape.size() != 3 ||
        scores_shape[0] != boxes_shape[0] || scores_shape[2] != boxes_shape[1])
      ops::refuse(op, "boxes " + dims_text(boxes_shape) + " and scores " + dims_text(scores_shape) +
                          " are not [N, M, 4] and [N, C, M]");
    // synthetic_nms_boxes() needs at least one box, as its column count is the root of M and is
    // used as a divisor.
    if (boxes_shape[1] < 1) ops::refuse(op, "no boxes (M = 0)");

    // Synthetic values over the run scope's, then the operator on them.
    pd::LoDTensor* boxes = writable(boxes_name);
    pd::LoDTensor* scores = writable(scores_name);
    // Read once for both uses: it sets the base of the synthetic scores and goes into the layer's
    // record.
    const float threshold = op.Attr<float>("score_threshold");
    ops::synthetic_nms_boxes(boxes->mutable_data<float>(), boxes_shape[0], boxes_shape[1]);
    // The count covers the whole [N, C, M] tensor, so the numbering runs on across classes and
    // images instead of restarting for each.
    ops::synthetic_nms_scores(scores->mutable_data<float>(), scores->numel(), threshold);
    // Must follow both writes and precede the findOutput() calls below: how many rows Out has
    // depends on the input values, so the shapes have to come from a run on the synthetic ones.
    runReference();

    const bool matrix = type_ == "matrix_nms";
    // The lists are filled in order: boxes then scores; Out, Index if listed, the counts if
    // listed, and last the image of each row.
    ops::CpuTensorList ins, outs;
    ins.add(boxes_name, boxes_shape, DTYPE_FP32);
    ins.add(scores_name, scores_shape, DTYPE_FP32);
    const std::string& out = outputName("Out");
    const std::vector<int> out_shape = shapeOf(findOutput(out));
    outs.add(out, out_shape, DTYPE_FP32);
    if (listed(op, "Index")) {
      const std::string& index = outputName("Index");
      outs.add(index, shapeOf(findOutput(index)), DTYPE_INT32);
    }
    // The counts have a different slot name in matrix_nms. Whether the slot is listed is also
    // passed on in the record as has_rois_num.
    const char* rois_slot = matrix ? "RoisNum" : "NmsRoisNum";
    const bool has_rois = listed(op, rois_slot);
    if (has_rois) {
      const std::string& rois = outputName(rois_slot);
      outs.add(rois, shapeOf(findOutput(rois)), DTYPE_INT32);
    }
    // One entry per output row: the framework leaves the rows' images to
    // the LoD or the counts.
    outs.add(out + "_out_batch", {out_shape.empty() ? 0 : out_shape[0]}, DTYPE_INT32);

    if (matrix) {
      // Value-initialised, so a field not assigned below is zero and not whatever was on the
      // stack.
      cpu_paddle_matrix_nms_param record = {};
      record.score_threshold = threshold;
      record.nms_top_k = op.Attr<int>("nms_top_k");
      record.keep_top_k = op.Attr<int>("keep_top_k");
      record.normalized = op.Attr<bool>("normalized") ? 1 : 0;
      record.background_label = op.Attr<int>("background_label");
      record.post_threshold = op.Attr<float>("post_threshold");
      record.use_gaussian = op.Attr<bool>("use_gaussian") ? 1 : 0;
      record.gaussian_sigma = op.Attr<float>("gaussian_sigma");
      record.has_rois_num = has_rois ? 1 : 0;
      ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_MATRIX_NMS, &record, sizeof(record));
    } else {
      // All three multiclass variants use this record; it carries the overlap threshold and its
      // eta, which the matrix record does not.
      cpu_multiclass_nms_param record = {};
      record.score_threshold = threshold;
      record.nms_threshold = op.Attr<float>("nms_threshold");
      record.nms_eta = op.Attr<float>("nms_eta");
      record.keep_top_k = op.Attr<int>("keep_top_k");
      record.nms_top_k = op.Attr<int>("nms_top_k");
      record.background_label = op.Attr<int>("background_label");
      record.normalized = op.Attr<bool>("normalized") ? 1 : 0;
      record.has_rois_num = has_rois ? 1 : 0;
      record.flag = 1;
      ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_MULTICLASS_NMS, &record, sizeof(record));
    }
    return done();
  }

 private:
  // An optional output counts as present only if the slot exists and binds a name. HasOutputs() is
  // asked first, so at() is not reached for a slot the operator lacks.
  static bool listed(const pd::OperatorBase& op, const std::string& slot) {
    return op.HasOutputs(slot) && !op.Outputs().at(slot).empty();
  }
  // Formats a shape for the refusal message: {2, 100, 4} becomes "[2, 100, 4]", an empty shape
  // "[]".
  static std::string dims_text(const std::vector<int>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
  }
  // The run scope's own variable (a weight would be changed for every
  // later reader).
  pd::LoDTensor* writable(const std::string& name) {
    // The tests rely on short-circuit order: the pointer is checked before IsType(), and the type
    // before Get(). Since refuse() ends the conversion, a caller gets a float tensor it may write
    // to.
    pd::Variable* var = getScope()->FindLocalVar(name);
    if (var == nullptr || !var->IsType<pd::LoDTensor>() ||
        var->Get<pd::LoDTensor>().type() != pd::FP32)
      ops::refuse(*getOp(), name + " is not a float tensor of the run");
    return var->GetMutable<pd::LoDTensor>();
  }

  // Compared with "matrix_nms" to choose the slot name and the record.
  std::string type_;
};

// The stringised class name becomes type_, so the class called matrix_nms must keep that name for
// the comparison in addLayerInternal() to match.
#define QY_NMS_CLASS(type)                                                                       \
  class type : public multiclass_nms_op {                                                        \
   public:                                                                                       \
    explicit type(const std::unique_ptr<pd::OperatorBase>& op) : multiclass_nms_op(op, #type) {} \
  };
QY_NMS_CLASS(multiclass_nms)
QY_NMS_CLASS(multiclass_nms2)
QY_NMS_CLASS(multiclass_nms3)
QY_NMS_CLASS(matrix_nms)
#undef QY_NMS_CLASS

namespace {
// The registered string is what selects the converter, while type_ comes from the class; the two
// have to name the same operator.
OpReg qy_register_multiclass_nms("multiclass_nms", make_op<multiclass_nms>);
OpReg qy_register_multiclass_nms2("multiclass_nms2", make_op<multiclass_nms2>);
OpReg qy_register_multiclass_nms3("multiclass_nms3", make_op<multiclass_nms3>);
OpReg qy_register_matrix_nms("matrix_nms", make_op<matrix_nms>);
}  // namespace

}  // namespace qy
