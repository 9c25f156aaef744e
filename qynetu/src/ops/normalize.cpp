// L2 normalisation layers with a learned scale, handed whole to the core's
// normalize layer in float or in 8 bits.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Both deploy entry points log the layer and go through emit, which does all checking and differs
// between float and 8 bits only in its last call. The settings members carry values from
// LayerSetUp to the rest of emit and are overwritten on each deploy, so nothing should read them
// before that step.
class Normalize : public BaseOp {
 public:
  explicit Normalize(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::normalize_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Normalize::add_layer_fp32(): layer-name=" << name();
    return emit(handle, bottoms, tops, true);
  }
  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::normalize_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Normalize::add_layer_fix8b(): layer-name=" << name();
    return emit(handle, bottoms, tops, false);
  }
  // Draws one random test layer: two flags, a rank 4 shape, then an 8-bit type. The draws share
  // one random sequence, so reordering them changes which layer a given seed yields.
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override {
    begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
    const bool across_spatial = rand() % 2 == 1;
    const bool channel_shared = rand() % 2 == 1;
    const float eps = 1e-10f;
    const std::vector<int> shape =
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
    // Follows the count emit asks for: a shape of {2,16,8,8} gives 16 scale values, or 1 when the
    // channels share one.
    const int scale_count = channel_shared ? 1 : shape[1];
    const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8;
    set_one_in_one_out_test_layer(layer_param, "Normalize", shape, dtype, layer_name, top_names,
                                  bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
    // emit takes its scale from the layer's first blob and reads it as float, so this blob must
    // stay FP32 and nothing may be appended ahead of it.
    append_one_blob_to_a_layer(layer_param, {scale_count}, jfw::DTYPE_FP32, 0, nullptr);
    jfw::NormalizeParameter* p = layer_param.mutable_norm_param();
    p->set_across_spatial(across_spatial);
    p->set_channel_shared(channel_shared);
    p->set_eps(eps);
  }
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>&,
                                     const std::vector<jfw::blob_type>&) override {
    // Only the first shape is printed, but indexing an empty list would be undefined, so that case
    // stops with the layer's name.
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
        << "layer '" << layer_param.name() << "' (Normalize): no bottom shape";
    const jfw::NormalizeParameter& p = layer_param.norm_param();
    return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
           ", across_spatial=" + std::to_string(p.across_spatial() ? 1 : 0) +
           ", channel_shared=" + std::to_string(p.channel_shared() ? 1 : 0) +
           ", eps=" + std::to_string(p.eps());
  }

 private:
  // This layer's settings, read afresh by every deploy.
  bool across_spatial_ = false;
  // True means one scale value serves all channels, false one per channel; emit sizes its blob
  // check by it.
  bool channel_shared_ = false;
  // Reaches the float call as it is, but the 8-bit call only when across_spatial_ is set.
  float eps_ = 0.0f;

  // Must run before emit works out the needed scale count, which depends on channel_shared_.
  void LayerSetUp(const jfw::LayerParameter& layer_param) {
    const jfw::NormalizeParameter& p = layer_param.norm_param();
    across_spatial_ = p.across_spatial();
    channel_shared_ = p.channel_shared();
    eps_ = p.eps();
  }

  // Shared body of both deploys; `fp32` picks the core call. Problems stop through the check
  // macros, so the return value is 0 whenever it returns.
  int emit(void* handle, const Blobs& bottoms, const Blobs& tops, bool fp32) {
    const auto* p = dynamic_cast<jfw::NormalizeLayer<float>*>(layer().get());
    // The pointer serves only as a type test: null means the layer is of another class.
    QYNETU_CHECK(Stop::normalize_p, p) << "dynamic_cast fail";
    const jfw::LayerParameter& lp = param();
    LayerSetUp(lp);
    // The core reads one scale value, or one per channel.
    QYNETU_REFUSE_UNLESS(!layer()->blobs().empty())
        << "layer '" << name() << "' (Normalize): no scale blob";
    const jfw::Blob<float>& blob = *layer()->blobs()[0];
    // With an input of {1,64,38,38} this is 64, or 1 when the scale is shared. A larger blob
    // passes; a smaller one would let the core read past the copied values.
    const int64_t needed = channel_shared_ ? 1 : bottoms[0]->LegacyShape(1);
    QYNETU_REFUSE_UNLESS(blob.count() >= needed)
        << "layer '" << name() << "' (Normalize): " << blob.count() << " scale values, " << needed
        << " needed";
    const float* values = blob.cpu_data<float>();
    const std::vector<float> scale(values, values + blob.count());
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    if (fp32) {
      add_normalize_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                          out.data(), static_cast<int>(out.size()), lp.top(0).c_str(),
                          lp.name().c_str(), across_spatial_ ? 1 : 0, channel_shared_ ? 1 : 0,
                          scale.data(), eps_);
    } else {
      // The argument order differs from the float call: eps comes before the top's name, and two
      // sign flags follow the scale, 1 for a signed blob. The scale itself stays in float here
      // too.
      add_normalize_layer_fix8b(
          handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(), out.data(),
          static_cast<int>(out.size()), across_spatial_ ? eps_ : 0.0f, lp.top(0).c_str(),
          lp.name().c_str(), across_spatial_ ? 1 : 0, channel_shared_ ? 1 : 0, scale.data(),
          bottoms[0]->fixed_sign_type() == 1 ? 1 : 0, tops[0]->fixed_sign_type() == 1 ? 1 : 0);
    }
    return 0;
  }
};

// Built during static initialisation; the string must equal the layer type, and the lambda wraps
// each such layer in its own converter.
static OpReg qy_register_Normalize("Normalize",
                                   [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                     return std::unique_ptr<BaseOp>(new Normalize(layer));
                                   });

}  // namespace qynetu
