// Reshape layers: the bottom's elements under the dims of the layer's shape,
// by the graph language's reshape (its special codes apply).
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "reshape_builder.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Upper bound on the number of dims a layer's shape may list, tested before the list is copied.
constexpr int MAX_SHAPE_DIMS = 8;

}  // namespace

// Rewrites a blob's dims without touching its elements. Both entries call emit, which narrows the
// layer's dims to int, resolves them against the bottom's shape to test the element count, and
// then emits a single reshape. The fp32 flag changes just the type the two blobs are wrapped in.
class Reshape : public BaseOp {
 public:
  explicit Reshape(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reshape_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Reshape::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reshape_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Reshape::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

int Reshape::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::ReshapeLayer<float>>(*this, Stop::reshape_p);
  const jfw::BlobShape& shape = p->layer_param().reshape_param().shape();
  const int top_num_axes = shape.dim_size();
  QYNETU_CHECK_TEXT(Stop::reshape_top_num_axes_le_max, top_num_axes <= MAX_SHAPE_DIMS,
                    "top_num_axes <= MAX_SHAPE_DIMS")
      << "layer '" << name() << "' (Reshape)";
  std::vector<int> dims;
  // Narrowing needs this test: 4294967298, for instance, would otherwise turn into 2 and pass as
  // an ordinary dim.
  for (int64_t d : shape.dim()) {
    // A dim beyond 32 bits would change its value when narrowed.
    QYNETU_REFUSE_UNLESS(d >= INT32_MIN && d <= INT32_MAX)
        << "layer '" << name() << "' (Reshape): dimension " << d << " does not fit 32 bits";
    dims.push_back(static_cast<int>(d));
  }
  // Must precede the use of bottoms[0] in resolving the shape.
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
      << "layer '" << name() << "' (Reshape): " << bottoms.size() << " bottoms and " << tops.size()
      << " tops; the layer takes one of each";
  // A shape of another element count would leave the reshape reading or
  // writing past its tensors.
  const std::vector<int> resolved = qylang::ReshapeBuilder::resolve(bottoms[0]->shape(), dims);
  // The product is kept in 64 bits, as 65536 x 65536 already passes 32. A bottom of [2, 3, 4]
  // holds 24 elements, so [6, 4] is accepted and [5, 5], with 25, is refused. An empty resolved
  // list counts as one element.
  int64_t count = 1;
  for (int d : resolved) count *= d;
  QYNETU_REFUSE_UNLESS(count == bottoms[0]->count())
      << "layer '" << name() << "' (Reshape): the shape " << get_shape_string(resolved, "[", "]")
      << " holds " << count << " elements, the bottom " << bottoms[0]->count();
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  // The reshape gets the dims as the layer wrote them, special codes included; the resolved list
  // serves only for the count and the message.
  qylang::reshape(in, out, dims);
  return 0;
}

static OpReg qy_register_Reshape("Reshape", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Reshape(layer));
});

}  // namespace qynetu
