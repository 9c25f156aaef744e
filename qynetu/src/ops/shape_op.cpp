// ShapeOp layers: a binary operation of two shape tensors, one SHAPE_OP
// layer of the core folded on the host.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The layer's operation numbers and the core's binary codes they stand for;
// the rest (EQ, NE, SQUARED_DIFF, the core's own MIN code) are not taken.
struct OpCode {
  int operation;
  int code;
};
constexpr OpCode kShapeOpCodes[] = {{0, 0},         {1, 1},         {2, 2},        {3, 3},
                                    {4, 4},         {5, 10000},     {10001, 10001}, {10002, 10002},
                                    {10003, 10003}, {10004, 10004}, {10008, 10008}, {10009, 10009}};

}  // namespace

class ShapeOp : public BaseOp {
 public:
  explicit ShapeOp(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_op_dynamic_cast, p, jfw::ShapeOpLayer<float>, "ShapeOp",
                         "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    const jfw::ShapeOpParameter& param = lp.shape_op_param();
    int code = -1;
    for (const OpCode& c : kShapeOpCodes) {
      if (c.operation == param.operation()) code = c.code;
    }
    QYNETU_CHECK_TEXT(Stop::shape_op_code_ge_0, code >= 0, "0")
        << "ShapeOp: NOT support this binary operation (" << param.operation() << ", "
        << shape_layer_where(*this) << ")";
    QYNETU_CHECK_TEXT(Stop::shape_op_not_param_has_broadcast, !param.has_broadcast(),
                      "!param.has_broadcast()")
        << shape_layer_where(*this);
    QYNETU_CHECK(Stop::shape_op_lp_bottom_size_eq_2, lp.bottom_size() == 2 && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": " << lp.bottom_size() << " bottoms and " << lp.top_size()
        << " tops; the operation takes two and gives one";
    add_shape_op_layer(handle, lp.bottom(0).c_str(), lp.bottom(1).c_str(), code,
                       lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapeOp("ShapeOp", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeOp(layer));
});

}  // namespace qynetu
