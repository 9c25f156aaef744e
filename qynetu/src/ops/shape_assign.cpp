// ShapeAssign layers: bottom 0 given the dims held in the shape tensor of
// bottom 1 (or, when that bottom is empty, the top's own dims), through the
// graph language's reshape_v2.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class ShapeAssign : public BaseOp {
 public:
  explicit ShapeAssign(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_assign_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ShapeAssign::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_assign_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ShapeAssign::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

int ShapeAssign::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  held_layer<jfw::ShapeAssignLayer<float>>(*this, Stop::shape_assign_p);
  QYNETU_REFUSE_UNLESS(bottoms.size() == 2 && tops.size() == 1)
      << "layer '" << name() << "' (ShapeAssign): " << bottoms.size() << " bottoms and "
      << tops.size() << " tops; the layer takes the data and the shape, and gives one top";
  const jfw::Blob<float>* in = bottoms[0];
  const jfw::Blob<float>* top = tops[0];
  // The reshape moves the bottom's bytes as they are: a top of another count
  // or element type would be read or written past the data.
  QYNETU_REFUSE_UNLESS(top->count() == in->count())
      << "layer '" << name() << "' (ShapeAssign): the top "
      << get_shape_string(top->shape(), "[", "]") << " holds " << top->count()
      << " elements, the bottom " << get_shape_string(in->shape(), "[", "]") << " " << in->count();
  QYNETU_REFUSE_UNLESS(fp32 || top->get_blob_dtype() == in->get_blob_dtype())
      << "layer '" << name() << "' (ShapeAssign): the top is "
      << get_dtype_string(top->get_blob_dtype()) << ", the bottom "
      << get_dtype_string(in->get_blob_dtype());
  // The reshape moves bytes: the data and the top keep bottom 0's element
  // type on either road (a bottom the float road converted is float by now;
  // a shape layer's bottom is taken as it is).
  qylang::Tensor data = ToQylangTensor(in, true, false, false);
  const jfw::Blob<float>* s = bottoms[1];
  std::vector<int> dims;
  qylang::Tensor shape = s->count() > 0
                             ? ToQylangTensor(s, true, false, false)
                             // An empty shape bottom: one value per top axis, the top's dims.
                             : qylang::Tensor(s->get_blob_name(), ToQylangDtype(s->get_blob_dtype()),
                                              qylang::DATA_TENSOR,
                                              std::vector<int>{top->num_axes()});
  if (s->count() == 0) {
    dims = top->shape();
    shape.set_data(reinterpret_cast<const char*>(dims.data()));
  }
  qylang::Tensor out(top->get_blob_name(), data.get_dtype(), qylang::DATA_TENSOR, top->shape());
  qylang::reshape_v2(data, shape, out);
  return 0;
}

static OpReg qy_register_ShapeAssign("ShapeAssign",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new ShapeAssign(layer));
                                     });

}  // namespace qynetu
