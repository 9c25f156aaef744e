#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Concat: the axis first (a constant scalar), then N values.
class Concat : public QYOp {
 public:
  explicit Concat(const tensorflow::NodeDef& node) : QYOp(node) { getAttr("N", &N_); }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(0));
    int axis = SCALAR_INT32(0);
    if (axis < 0) axis += IN_DIMS(1);
    std::vector<std::vector<int>> shapes;
    std::vector<int> ranks;
    std::vector<const char*> names;
    for (int i = 1; i <= N_; ++i) {
      shapes.push_back(IN_SHAPE(i));
      ranks.push_back(IN_DIMS(i));
      names.push_back(getInputName(i).c_str());
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    std::vector<const int*> shape_ptrs;
    for (const auto& s : shapes) shape_ptrs.push_back(s.data());
    const std::vector<int> out_shape = OUT_SHAPE(0);
    const std::string out = getOutputName(0);
    add_concat_layer(handle, N_, shape_ptrs.data(), ranks.data(), names.data(), out_shape.data(),
                     OUT_DIMS(0), out.c_str(), axis);
    return {kValueFlag};
  }

 private:
  int32_t N_ = 0;
};

QYTF_REGISTER(Concat, Concat);

}  // namespace qy
