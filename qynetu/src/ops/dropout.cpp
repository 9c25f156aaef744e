// Dropout layers: at inference time a pass-through, added to the core
// compiler as a DROPOUT layer in 8 bits or in float.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

namespace {

int s_count = 0;

}  // namespace

class Dropout : public BaseOp {
 public:
  explicit Dropout(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::dropout_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Dropout::add_layer_fix8b(): layer-name=" << name();
    check(bottoms, tops);
    const jfw::LayerParameter& lp = param();
    // The DROPOUT layer copies bytes in one type; a top of another type
    // would hold the bottom's bytes unconverted.
    QYNETU_REFUSE_UNLESS(bottoms[0]->get_blob_dtype() == tops[0]->get_blob_dtype())
        << "layer '" << name() << "' (Dropout): top type "
        << get_dtype_string(tops[0]->get_blob_dtype()) << " differs from bottom type "
        << get_dtype_string(bottoms[0]->get_blob_dtype());
    const int sign = bottoms[0]->fixed_sign_type() == 1 ? 1 : 0;
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    add_dropout_layer_fix8b(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                            out.data(), static_cast<int>(out.size()), lp.top(0).c_str(), sign);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::dropout_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Dropout::add_layer_fp32(): layer-name=" << name();
    check(bottoms, tops);
    const jfw::LayerParameter& lp = param();
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    add_dropout_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                      out.data(), static_cast<int>(out.size()), lp.top(0).c_str());
    return 0;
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
                                     const std::vector<jfw::blob_data_type>&,
                                     const std::vector<jfw::blob_type>&) override {
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
        << "layer '" << layer_param.name() << "' (Dropout): no bottom shape";
    return "bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]");
  }

 private:
  void check(const Blobs& bottoms, const Blobs& tops) {
    QYNETU_CHECK(Stop::dropout_dynamic_cast_lt_dropoutlayer_lt,
                 dynamic_cast<jfw::DropoutLayer<float>*>(layer().get()))
        << "dynamic_cast fail";
    QYNETU_CHECK_TEXT(Stop::dropout_bottoms_size_eq_1, bottoms.size() == 1, "bottom.size() == 1");
    QYNETU_REFUSE_UNLESS(!tops.empty() && param().bottom_size() >= 1 && param().top_size() >= 1)
        << "layer '" << name() << "' (Dropout): no top";
  }
};

void Dropout::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                   std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Dropout");
  const size_t num_bottoms = bottom_names != nullptr ? bottom_names->size() : 1;
  for (size_t i = 0; i < num_bottoms; ++i) {
    layer_param.add_bottom(bottom_names != nullptr ? (*bottom_names)[i]
                                                   : "Dropout_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::dropout_top_names_size_eq_num, top_names->size() == num_bottoms,
                      "top_names->size() == num_bottoms");
    for (const auto& t : *top_names) layer_param.add_top(t);
  } else {
    for (size_t i = 0; i < num_bottoms; ++i)
      layer_param.add_top("Dropout_output_" + std::to_string(++s_count));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::dropout_bottom_shapes_size_eq_num, bottom_shapes.size() == num_bottoms,
                      "bottom_shapes.size() == num_bottoms");
  } else {
    for (size_t i = 0; i < num_bottoms; ++i) {
      bottom_shapes.push_back(
          gen_random_shape(1, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
    }
  }
  take_checked_8bit_neuron_bottoms(
      num_bottoms, bottom_dtypes, bottom_types, bottom_data,
      {Stop::dropout_bottom_dtypes_size_eq_num, Stop::dropout_t_eq_dtype_int8_or,
       Stop::dropout_bottom_types_size_eq_num, Stop::dropout_t_eq_blob_neuron,
       Stop::dropout_bottom_data_empty});
  // A pass-through's top keeps its bottom's sign, as calibrated models have it.
  if (!bottom_dtypes.empty() && bottom_dtypes[0] == jfw::DTYPE_UINT8)
    layer_param.set_followedbyrelu(true);
  layer_param.clear_blobs();
  layer_param.mutable_dropout_param()->set_dropout_ratio(0.5f);
}

static OpReg qy_register_Dropout("Dropout", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Dropout(layer));
});

}  // namespace qynetu
