// ShapeConst layers: a constant shape tensor whose values the layer carries,
// `fshape` for a float top and `shape` for an INT32 one.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Emits a constant tensor filled from the value list in the layer's parameters. The top's element
// type picks the list, the list's length is checked against the top's element count, and the
// values are then attached to the output tensor before constdata emits it. Bottoms are ignored.
class ShapeConst : public BaseOp {
 public:
  explicit ShapeConst(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override;
};

int ShapeConst::add_layer_fix8b(void*, const Blobs&, const Blobs& tops) {
  QY_ENTER_SHAPE_LAYER(Stop::shape_const_dynamic_cast, p, jfw::ShapeConstLayer<float>, "ShapeConst",
                       "add_layer_fix8b");
  QYNETU_REFUSE_UNLESS(tops.size() == 1)
      << "layer '" << name() << "' (ShapeConst): " << tops.size() << " tops; the layer gives one";
  const jfw::ShapeConstParameter& param = p->layer_param().shape_const_param();
  const jfw::blob_data_type dtype = tops[0]->get_blob_dtype();
  const char* values = nullptr;
  int listed = 0;
  // The list has to match the top's type because its storage is passed on as raw bytes, with no
  // conversion between float and integer.
  if (dtype == jfw::DTYPE_FP32) {
    values = reinterpret_cast<const char*>(param.fshape().data());
    listed = param.fshape_size();
  } else if (dtype == jfw::DTYPE_INT32) {
    values = reinterpret_cast<const char*>(param.shape().data());
    listed = param.shape_size();
  } else {
    QYNETU_LOG(INFO, Stop::shape_const_log_not_supported_blob_dtype)
        << "not supported blob dtype= " << static_cast<int>(dtype) << "\n";
  }
  // The whole top is copied from the list.
  QYNETU_REFUSE_UNLESS(values == nullptr || listed >= tops[0]->count())
      << "layer '" << name() << "' (ShapeConst): " << listed << " values listed for a top "
      << get_shape_string(tops[0]->shape(), "[", "]") << " of " << tops[0]->count() << " elements";
  // The float flag follows the top's type, so the tensor's element type agrees with the list
  // chosen above.
  qylang::Tensor out = ToQylangTensor(tops[0], false, dtype == jfw::DTYPE_FP32, false);
  // The values must be set before constdata, which receives nothing but the tensor.
  out.set_data(values);
  qylang::constdata(out);
  return 0;
}

static OpReg qy_register_ShapeConst("ShapeConst", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeConst(layer));
});

}  // namespace qynetu
