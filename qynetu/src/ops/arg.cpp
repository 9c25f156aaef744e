// Arg layers: the position of the maximum or minimum along one axis, and
// with a second top the extreme value itself; int8 and float differ only in
// the tensors' types.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

namespace {

// The generated bottom and top names share this one counter. It is not reset here, so the numbers
// keep rising from one generated test layer to the next within a run.
int s_count = 0;

}  // namespace

// Both add_layer entry points check the layer's class and then go through AddLayerInternal, so a
// change to the conversion itself belongs there. The two test methods work on a LayerParameter
// passed in and do not touch the wrapped layer.
class Arg : public BaseOp {
 public:
  explicit Arg(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::arg_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Arg::add_layer_fix8b(): layer-name=" << name();
    // The cast serves as a type check: a layer registered under this type that is not an ArgLayer
    // stops here. The settings themselves are read from param(), not through this pointer.
    const auto* p = dynamic_cast<jfw::ArgLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::arg_p, p) << "dynamic_cast fail";
    return AddLayerInternal(param(), bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::arg_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Arg::add_layer_fp32(): layer-name=" << name();
    const auto* p = dynamic_cast<jfw::ArgLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::arg_p_2, p) << "dynamic_cast fail";
    return AddLayerInternal(param(), bottoms, tops, true);
  }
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
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

  int AddLayerInternal(const jfw::LayerParameter& layer_param, const Blobs& bottoms,
                       const Blobs& tops, bool is_float);
};

// Builds the operands, then picks the call by the number of tops. The position goes to tops[0] in
// both cases; a second top receives the value.
int Arg::AddLayerInternal(const jfw::LayerParameter& layer_param, const Blobs& bottoms,
                          const Blobs& tops, bool is_float) {
  // This has to come before the first use of bottoms[0] and tops[0], which would index an empty
  // list.
  QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty())
      << "layer '" << name() << "' (Arg): " << bottoms.size() << " bottoms and " << tops.size()
      << " tops; one of each is needed";
  const jfw::ArgParameter& p = layer_param.arg_param();
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, is_float, false);
  // The position is float only in a float layer that does not ask for int32 indices. An int8 layer
  // passes false here whatever the parameter says.
  const bool index_as_float = is_float && !p.is_index_int32();
  qylang::Tensor index = ToQylangTensor(tops[0], false, index_as_float, false);
  // An unset axis would otherwise be read as the field's default value and reduce some axis the
  // model never named.
  QYNETU_CHECK_TEXT(Stop::arg_layer_param_arg_param_has, layer_param.arg_param().has_axis(),
                    "layer_param.arg_param().has_axis()");
  QYNETU_CHECK_TEXT(Stop::arg_tops_size_le_2, tops.size() <= 2, "top.size() <= 2");
  qylang::ArgOp op;
  op.axis = bottoms[0]->CanonicalAxisIndex(p.axis());
  // Method 0 takes the maximum and 1 the minimum.
  op.method = p.op_is_min() ? 1 : 0;
  op.keep_dims = true;
  if (tops.size() == 1) {
    qylang::arg(in, index, op);
  } else {
    qylang::Tensor values = ToQylangTensor(tops[1], false, false, false);
    qylang::arg_v2(in, values, index, op);
  }
  return 0;
}

void Arg::gen_test_layer_param(jfw::LayerParameter& layer_param,
                               std::vector<std::vector<int>>& bottom_shapes,
                               std::vector<jfw::blob_data_type>& bottom_dtypes,
                               std::vector<jfw::blob_type>& bottom_types,
                               std::vector<std::shared_ptr<float>>& bottom_data,
                               const std::string* layer_name,
                               const std::vector<std::string>* bottom_names,
                               const std::vector<std::string>* top_names, bool fast) {
  // The stop sites belong to this layer type, so a wrong count of names is reported as an Arg
  // failure. With no names given, the first layer gets Arg_input_1 and Arg_output_2.
  begin_test_layer_names(layer_param, "Arg", s_count, layer_name, bottom_names, top_names,
                         {Stop::arg_bottom_names_size_eq_1, "bottom_names->size() == 1",
                          Stop::arg_top_names_size_eq_1});
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::arg_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(1, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  take_one_8bit_neuron_bottom(bottom_dtypes, bottom_types, bottom_data);
  layer_param.clear_blobs();
  jfw::ArgParameter* p = layer_param.mutable_arg_param();
  p->set_out_val(rand() % 2 == 1);
  p->set_op_is_min(rand() % 2 == 1);
  const std::vector<int>& shape = bottom_shapes[0];
  // The shape needs at least one axis and a positive extent on the drawn one, because both are
  // divisors. For shape {2, 8} a draw of 5 gives axis 5 % 2 = 1, and top_k then lies between 1 and
  // 8.
  const int axis = rand() % static_cast<int>(shape.size());
  p->set_axis(axis);
  p->set_top_k(static_cast<uint32_t>(rand() % shape[static_cast<size_t>(axis)] + 1));
}

std::string Arg::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                        const std::vector<std::vector<int>>& bottom_shapes,
                                        const std::vector<jfw::blob_data_type>&,
                                        const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
      << "layer '" << layer_param.name() << "' (Arg): no bottom shape";
  const jfw::ArgParameter& p = layer_param.arg_param();
  // An unset axis is printed as "none", so it cannot be mistaken for an axis that was really set
  // to the default number.
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", op_is_min=" + (p.op_is_min() ? "1" : "0") +
         ", axis=" + (p.has_axis() ? std::to_string(p.axis()) : std::string("none")) +
         ", out_val=" + (p.out_val() ? "1" : "0") + ", top_k=" + std::to_string(p.top_k());
}

// The registration is a static object whose constructor runs during start-up, so no other code has
// to call it. The factory returns a fresh Arg for each layer, owned by the caller.
static OpReg qy_register_Arg("Arg", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Arg(layer));
});

}  // namespace qynetu
