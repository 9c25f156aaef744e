// Sigmoid layers: the 8-bit input dequantised (each byte times the input
// scale) into a float sigmoid, and the float sigmoid.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "active.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// The 8-bit form needs no table: its top is float.
class Sigmoid : public Active {
 public:
  explicit Sigmoid(const std::shared_ptr<jfw::Layer<float>>& layer) : Active(layer) {}

  // Emits three operations in a row: bytes cast to float, multiplied by the input scale, then
  // passed through the float sigmoid. With a scale of 0.5, a byte of 4 becomes 4.0, then 2.0, and
  // comes out as about 0.881.
  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::sigmoid_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Sigmoid::add_layer_fix8b(): layer-name=" << name();
    auto* p = cast_layer();
    // Entry 0 of the scale list is read right after this, so an empty list must not get through.
    QYNETU_CHECK_TEXT(Stop::sigmoid_p_layer_param_scaleconvertbacktofloat_input,
                      p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0,
                      "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0");
    const float s = p->layer_param().scaleconvertbacktofloat_input_mul(0);
    qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
    // The float flag is set for the top alone; the bottom keeps its 8-bit type until the cast
    // below.
    qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
    qylang::Tensor wide(qylang::FLOAT32), scaled(qylang::FLOAT32);
    // Each 8-bit integer has an exact FLOAT32 value, so the rounding mode does not alter anything
    // here.
    qylang::cast(input, wide, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    qylang::muls(wide, qylang::Scalar(s, qylang::FLOAT32), scaled);
    qylang::active(scaled, output, qylang::ACTIVE_SIGMOID);
    return 0;
  }
  // A Sigmoid layer computed in float: the activation on FLOAT32 tensors
  // (Active's own float form refuses a Sigmoid layer object).
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::sigmoid_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Sigmoid::add_layer_fp32(): layer-name=" << name();
    // The returned pointer is not kept, because the float form reads no scale or other layer
    // parameter.
    cast_layer();
    qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
    qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
    qylang::active(input, output, qylang::ACTIVE_SIGMOID);
    return 0;
  }

  // Describes a one-in, one-out test layer with a random shape, a random 8-bit type and unit
  // scales. The float settings are added after the shared helpers have run.
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>&,
                                     const std::vector<jfw::blob_type>&) override {
    // Only the first shape is printed, so one must exist; further shapes are ignored.
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
        << "layer '" << layer_param.name() << "' (Sigmoid): no bottom shape";
    return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]");
  }

 private:
  // Both forms fetch the concrete layer through this helper, so they share one stop site.
  jfw::SigmoidLayer<float>* cast_layer() {
    return held_layer<jfw::SigmoidLayer<float>>(*this, Stop::sigmoid_p);
  }
};

void Sigmoid::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                   std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  // `fast` lowers the size arguments to 8 each, for smaller test tensors.
  const std::vector<int> shape =
      gen_random_shape(2, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  // An odd draw gives INT8 and an even one UINT8, so signed and unsigned inputs both occur.
  const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  set_one_in_one_out_test_layer(layer_param, "Sigmoid", shape, dtype, layer_name, top_names,
                                bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
  // Agrees with add_layer_fix8b, which declares its top as float even for an 8-bit bottom.
  layer_param.set_output_is_float(true);
  // At least one input scale is required by the check in add_layer_fix8b. A value of 1 feeds the
  // byte values to the sigmoid unchanged, so a byte of 2 is read as 2.0.
  layer_param.add_scaleconvertbacktofloat_input_mul(1.0f);
  // The output scale is not read by either form above, since the top is already float.
  layer_param.add_scaleconvertbacktofloat_output_mul(1.0f);
}

static OpReg qy_register_Sigmoid("Sigmoid", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Sigmoid(layer));
});

}  // namespace qynetu
