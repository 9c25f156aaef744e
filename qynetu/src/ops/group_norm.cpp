// Group normalisation layers, float only: handed whole to the core's group
// norm layer with the optional per-channel scale and bias.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a float group normalisation to the core in a single call and refuses the 8-bit road. The
// layer's affine value decides which of the optional scale and bias are passed and in which blob
// each is found. Blob sizes are checked against the channel count before their pointers go to the
// core, and an optional part that is not in use is passed as null.
class GroupNorm : public BaseOp {
 public:
  explicit GroupNorm(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::group_norm_log_qynetu_add_alyer_fp32_layer)
        << "qynetu: GroupNorm::add_alyer_fp32(): layer-name=" << name();
    // The cast serves only as a test of the layer's class; the parameters and blobs are read
    // through the base interface.
    const auto* p = dynamic_cast<jfw::GroupNormLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::group_norm_p, p) << "dynamic_cast fail";
    const jfw::LayerParameter& lp = param();
    const jfw::GroupNormParameter& gp = lp.group_norm_param();
    // Read as two bits: 1 asks for a scale, 2 for a bias, 3 for both and 0 for neither.
    const int affine = gp.affine();
    QYNETU_REFUSE_UNLESS(affine >= 0 && affine <= 3)
        << "layer '" << name() << "' (GroupNorm): affine " << affine << " is not 0 to 3";
    // The core reads one scale and one bias value per channel.
    const int64_t channels = bottoms[0]->LegacyShape(1);
    const auto& blobs = layer()->blobs();
    // Returns the values of blob i, or refuses the layer when the blob is absent or holds fewer
    // values than there are channels. The memory still belongs to the blob.
    auto values = [&](size_t i, const char* what) -> const float* {
      QYNETU_REFUSE_UNLESS(blobs.size() > i && blobs[i]->count() >= channels)
          << "layer '" << name() << "' (GroupNorm): affine " << affine << " needs the " << what
          << " of " << channels << " channels in blob " << i;
      return blobs[i]->cpu_data<float>();
    };
    const float* scale = (affine & 1) ? values(0, "scale") : nullptr;
    // The bias comes after the scale if there is one: affine 3 reads it from blob 1, affine 2 from
    // blob 0.
    const float* bias = (affine & 2) ? values(affine & 1, "bias") : nullptr;
    // Local copies keep the pointers passed below valid for the whole call.
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    add_group_norm_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                         out.data(), static_cast<int>(out.size()), lp.top(0).c_str(),
                         lp.name().c_str(), scale, bias, gp.group_num(), gp.eps());
    return 0;
  }
  // Emitting nothing here would leave the top undefined (the compile would
  // take it for a net input): the layer must run in float.
  int add_layer_fix8b(void*, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::group_norm_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: GroupNorm::add_layer_fix8b(): layer-name=" << name();
    QYNETU_REFUSE() << "layer '" << name()
                    << "' (GroupNorm): no 8-bit form; the layer must be computed in float";
    return 0;
  }
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>&) override {
    // Guards the two accesses at index 0 below. The name in the message comes from the argument,
    // not from the held layer.
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
        << "layer '" << layer_param.name() << "' (GroupNorm): no bottom shape";
    const jfw::GroupNormParameter& p = layer_param.group_norm_param();
    return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
           get_dtype_string(bottom_dtypes[0]) + ", group_num=" + std::to_string(p.group_num()) +
           ", affine=" + std::to_string(p.affine()) + ", eps=" + std::to_string(p.eps());
  }
};

// Registers the factory under the layer's type string during static initialisation.
static OpReg qy_register_GroupNorm("GroupNorm",
                                   [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                     return std::unique_ptr<BaseOp>(new GroupNorm(layer));
                                   });

}  // namespace qynetu
