// Interp layers: a resize of height and width by the core's interpolation
// builder, to the top's shape (or, in float, to a shape tensor given as the
// second bottom). The 8-bit road always resizes by nearest neighbour.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The core's nearest-neighbour method.
constexpr int kNearest = 5;

}  // namespace

// Passes the shapes, names and padding of a resize layer to one flat builder call on each of two
// roads. Both roads start with checked_param(), because their indexing of bottoms, tops and names
// relies on the counts it checks. From there the 8-bit road describes the target by the top's
// shape, and the float road chooses between that shape and a second bottom. gen_test_layer_param()
// and layer_param_brief_info() work on a description passed to them and not on the held layer.
class Interp : public BaseOp {
 public:
  explicit Interp(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;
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

 private:
  // Compares the number of blobs with the number of names in the parameter, so that a caller
  // seeing two bottoms can also read lp.bottom(1). Two bottom blobs with one bottom name are
  // refused, as are no bottoms, three bottoms or two tops.
  const jfw::LayerParameter& checked_param(const Blobs& bottoms, const Blobs& tops) {
    auto* p = held_layer<jfw::InterpLayer<float>>(*this, Stop::interp_p);
    const jfw::LayerParameter& lp = p->layer_param();
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && bottoms.size() <= 2 && tops.size() == 1 &&
                         lp.bottom_size() == static_cast<int>(bottoms.size()) && lp.top_size() == 1)
        << "layer '" << name() << "' (Interp): " << bottoms.size() << " bottoms and " << tops.size()
        << " tops; it takes one or two bottoms and one top";
    return lp;
  }
};

int Interp::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::interp_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Interp::add_layer_fix8b(): layer-name=" << name();
  const jfw::LayerParameter& lp = checked_param(bottoms, tops);
  const jfw::InterpParameter interp_param = lp.interp_param();
  // Kept as named locals because the builder receives raw pointers into them, which must stay
  // valid until the call returns. The target extents come from the top even when there are two
  // bottoms.
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  // Only a sign type of exactly 1 counts as signed; other values are passed as 0.
  const int sign = bottoms[0]->fixed_sign_type() == 1 ? 1 : 0;
  add_interp_layer_fix8b(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                         out.data(), static_cast<int>(out.size()), lp.top(0).c_str(),
                         interp_param.pad_beg(), interp_param.pad_end(), kNearest, sign);
  return 0;
}

int Interp::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::interp_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Interp::add_layer_fp32(): layer-name=" << name();
  const jfw::LayerParameter& lp = checked_param(bottoms, tops);
  const jfw::InterpParameter interp_param = lp.interp_param();
  // One bottom means the output shape is known now; two mean that it is given by the tensor named
  // as the second bottom.
  const bool fixed = bottoms.size() == 1;
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  // The target goes over either as numbers or as a tensor name, and the unused form is null. With
  // a single bottom and a top of [1, 3, 16, 16] the call gets 1, those extents, the length 4 and
  // no name. With two bottoms it gets 0, a null shape, the length 0 and the second bottom's name.
  // Unlike the 8-bit call, this one also takes the method and the two coordinate flags from the
  // parameter.
  add_interp_layer_v2(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                      fixed ? 1 : 0, fixed ? out.data() : nullptr,
                      fixed ? static_cast<int>(out.size()) : 0,
                      fixed ? nullptr : lp.bottom(1).c_str(), lp.top(0).c_str(),
                      interp_param.pad_beg(), interp_param.pad_end(), interp_param.align_corners(),
                      interp_param.half_pixel_centers(), static_cast<int>(interp_param.method()));
  return 0;
}

void Interp::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                  std::vector<std::vector<int>>& bottom_shapes,
                                  std::vector<jfw::blob_data_type>& bottom_dtypes,
                                  std::vector<jfw::blob_type>& bottom_types,
                                  std::vector<std::shared_ptr<float>>& bottom_data,
                                  const std::string* layer_name,
                                  const std::vector<std::string>* bottom_names,
                                  const std::vector<std::string>* top_names, bool fast) {
  // Runs before anything is drawn or set, and takes the caller's bottom vectors and names; the
  // call further down receives the same vectors with the chosen shape and type.
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  // Held in a local because the rank-4 shape is needed twice: for the bottom and again for the
  // output height and width.
  const std::vector<int> shape =
      gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  // The reverse of the other generators: odd gives UINT8.
  const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8;
  set_one_in_one_out_test_layer(layer_param, "Interp", shape, dtype, layer_name, top_names,
                                bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
  jfw::InterpParameter* ip = layer_param.mutable_interp_param();
  ip->set_method(jfw::InterpParameter_InterpType_INTERP_5);
  ip->set_pad_beg(0);
  ip->set_pad_end(0);
  ip->set_zoom_factor(2);
  // Height and width must stay in step with the zoom factor of 2: a bottom of [1, 3, 8, 6] asks
  // for 2 * 8 = 16 by 2 * 6 = 12. Indexes 2 and 3 are valid because the shape was drawn with rank
  // 4.
  ip->set_height(2 * shape[2]);
  ip->set_width(2 * shape[3]);
}

std::string Interp::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                           const std::vector<std::vector<int>>& bottom_shapes,
                                           const std::vector<jfw::blob_data_type>&,
                                           const std::vector<jfw::blob_type>&) {
  // Guards the read of bottom_shapes[0] below; the type vectors are not used, so they may be
  // empty.
  QYNETU_CHECK(Stop::interp_not_bottom_shapes_empty, !bottom_shapes.empty())
      << "Interp: no bottom shape";
  const jfw::InterpParameter& p = layer_param.interp_param();
  // The method is printed as the number of its enum value, not as its name.
  return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", method=" + std::to_string(static_cast<int>(p.method())) +
         ", pad_beg=" + std::to_string(p.pad_beg()) + ", pad_end=" + std::to_string(p.pad_end());
}

// The lambda makes a new Interp around the given layer and passes its ownership to the caller.
static OpReg qy_register_Interp("Interp", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Interp(layer));
});

}  // namespace qynetu
