// density_prior_box: one host CPU layer that lays dense prior boxes over
// the feature map; the fixed ratios, sizes and variances become small
// constants read by the layer, the scalars and densities its record.
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycompiler_if_lite.h"
#include "qycpu_params.h"

namespace qy {

// Hands the whole computation of boxes and variances to one CPU layer and prepares what that layer
// reads. Scalars and densities are copied into a fixed-size record, while the float lists become
// constant tensors appended to the layer's inputs. The output shapes come from the reference run,
// so that run precedes the gathering of tensors.
class density_prior_box_op : public QYOp {
 public:
  density_prior_box_op(const std::unique_ptr<pd::OperatorBase>& op, const std::string& type)
      : QYOp(op), type_(type) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    cpu_paddle_density_prior_box_param record = {};
    const std::vector<int>& densities = op.Attr<std::vector<int>>("densities");
    // Taken from the array itself, so the limit follows the record's definition. The check
    // protects the copy loop below, which writes one slot per density without a further test.
    constexpr size_t kMaxDensities = sizeof(record.densities) / sizeof(record.densities[0]);
    if (densities.size() > kMaxDensities)
      ops::refuse(op, "\"densities\" has " + std::to_string(densities.size()) +
                          " entries, the record holds 10");
    runReference();
    ops::CpuTensorList ins, outs;
    // The order of the inputs matters: Input is 0 and Image 1, followed by the constants.
    for (const char* slot : {"Input", "Image"}) {
      const std::string& name = inputName(slot);
      ins.add(name, shapeOf(findInput(name)), DTYPE_FP32);
    }
    const std::string& boxes = outputName("Boxes");
    const std::string& variances = outputName("Variances");
    outs.add(boxes, shapeOf(findOutput(boxes)), DTYPE_FP32);
    outs.add(variances, shapeOf(findOutput(variances)), DTYPE_FP32);

    record.clip = op.Attr<bool>("clip") ? 1 : 0;
    record.flatten_to_2d = op.Attr<bool>("flatten_to_2d") ? 1 : 0;
    record.offset = op.Attr<float>("offset");
    record.step_h = op.Attr<float>("step_h");
    record.step_w = op.Attr<float>("step_w");
    // Tells the used slots from the zeroed rest: densities 4, 2, 1 give a count of 3, and the
    // slots from index 3 on stay 0.
    record.densities_num = static_cast<int32_t>(densities.size());
    for (size_t i = 0; i < densities.size(); ++i) record.densities[i] = densities[i];

    // The order of this table fixes input positions 2, 3 and 4, so a reordered entry would reach
    // the layer in another's place.
    const struct {
      const char* attr;
      const char* suffix;
    } lists[] = {{"fixed_ratios", "@@@@_fixed_ratios_0"},
                 {"fixed_sizes", "@@@@_fixed_sizes"},
                 {"variances", "@@@@_variances"}};
    for (const auto& l : lists) {
      const std::vector<float>& values = op.Attr<std::vector<float>>(l.attr);
      // Prefixing the Boxes output name keeps the constants of several such operators in one net
      // apart.
      const std::string name = boxes + l.suffix;
      const std::vector<int> shape = {static_cast<int>(values.size())};
      qy_add_const_tensor(handle, name.c_str(), shape.data(), 1, DTYPE_FP32, values.data());
      ins.add(name, shape, DTYPE_FP32);
    }
    ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_DENSITY_PRIOR_BOX, &record, sizeof(record));
    return done();
  }

 private:
  std::string type_;
};

class density_prior_box : public density_prior_box_op {
 public:
  explicit density_prior_box(const std::unique_ptr<pd::OperatorBase>& op)
      : density_prior_box_op(op, "density_prior_box") {}
};

namespace {
OpReg qy_register_density_prior_box("density_prior_box", make_op<density_prior_box>);
}  // namespace

}  // namespace qy
