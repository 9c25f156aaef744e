// ShapeTile layers: a shape tensor repeated as a whole block along each axis
// by the layer's per-axis multiples.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_resample.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Emits one graph-language tile from the layer's bottom to its top. The 8-bit entry point does the
// whole job: it checks the blob counts, takes one multiple per axis of the bottom, wraps both
// blobs as tensors and records the operation. A static registration ties the layer type name to a
// factory for this class.
class ShapeTile : public BaseOp {
 public:
  explicit ShapeTile(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_tile_dynamic_cast, p, jfw::ShapeTileLayer<float>, "ShapeTile",
                         "add_layer_fix8b");
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (ShapeTile): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    const jfw::ShapeTileParameter& t = p->layer_param().shape_tile_param();
    const int rank = bottoms[0]->num_axes();
    // A shorter list would put the end iterator below past the stored values, while a longer one
    // is accepted. With multiples {2, 3, 4} and a 4x5 bottom, 2 and 3 are used and the result is
    // 8x15.
    QYNETU_REFUSE_UNLESS(t.tile_coeff_size() >= rank)
        << "layer '" << name() << "' (ShapeTile): " << t.tile_coeff_size()
        << " tile_coeff values for a bottom of " << rank << " axes";
    // Values past the bottom's axes are not read.
    std::vector<int> multiples(t.tile_coeff().begin(), t.tile_coeff().begin() + rank);
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
    qylang::tile(in, out, multiples);
    return 0;
  }
};

static OpReg qy_register_ShapeTile("ShapeTile", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeTile(layer));
});

}  // namespace qynetu
