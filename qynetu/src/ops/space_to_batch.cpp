// SpaceToBatch layers: height and width padded, then divided into blocks
// whose positions move into the batch, by the graph language's
// space_to_batch.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "block_layer.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_resample.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Turns a layer that pads height and width and cuts them into blocks into a single graph
// operation, and builds random test layers of the same type. Both add_layer entry points go
// through emit, which has LayerSetUp check the parameter and fill block_sizes_ and pads_, then
// wraps the first bottom and top and hands everything to the graph language. The order matters,
// because the two vectors hold zeros until LayerSetUp has run. The counter here is private to this
// file and goes to the helper that starts a test layer.
int s_count = 0;

}  // namespace

class SpaceToBatch : public BaseOp {
 public:
  explicit SpaceToBatch(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::space_to_batch_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: SpaceToBatch::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::space_to_batch_log_qynetu_add_layer_fp32_layer)
        << "qynetu: SpaceToBatch::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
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

 private:
  // This layer's block height and width and its pads (height before and
  // after, width before and after), kept in the converter so that no value
  // of an earlier layer is read.
  std::vector<int> block_sizes_ = std::vector<int>(2, 0);
  std::vector<int> pads_ = std::vector<int>(4, 0);

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Checks the whole parameter before changing any state: first the counts, then the block sizes
// against the blobs, then each pad. The pad loops rely on the count check, since pads_ has exactly
// four elements and is written by index.
void SpaceToBatch::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms,
                              const Blobs& tops) {
  const jfw::SpaceToBatchParameter& p = lp.space_to_batch_param();
  // The state holds two block sizes and four pads; other counts are refused.
  QYNETU_REFUSE_UNLESS(p.blocks_size() == 2 && p.pads_size() == 4)
      << "layer '" << name() << "' (SpaceToBatch): " << p.blocks_size() << " block sizes and "
      << p.pads_size() << " pads; the layer takes exactly 2 and 4";
  const std::vector<int> blocks = checked_block_sizes("SpaceToBatch", name(), p, bottoms, tops);
  for (int i = 0; i < p.pads_size(); ++i) {
    // Pads are unsigned in the parameter but signed in pads_. A pad of 2147483648 would come out
    // of the cast below as a negative number, so it is refused here.
    QYNETU_REFUSE_UNLESS(p.pads(i) <= 0x7fffffffu)
        << "layer '" << name() << "' (SpaceToBatch): pad " << p.pads(i) << " outside 0..2147483647";
  }
  // The checked sizes wait in a local until the pads have passed too, so block_sizes_ and pads_
  // change together.
  block_sizes_ = blocks;
  for (int i = 0; i < p.pads_size(); ++i)
    pads_[static_cast<size_t>(i)] = static_cast<int>(p.pads(i));
}

// The same fp32 value goes to the bottom and the top, so both tensors are made with one float
// setting. The second argument of ToQylangTensor is true for the bottom and false for the top.
int SpaceToBatch::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::SpaceToBatchLayer<float>>(*this, Stop::space_to_batch_p);
  // Runs on each emission, so the sizes and pads used below come from the parameter of the layer
  // now held.
  LayerSetUp(p->layer_param(), bottoms, tops);
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  qylang::space_to_batch(in, out, block_sizes_, pads_);
  return 0;
}

// Draws block sizes first and then derives pads from the shape, so the padded height and width
// divide evenly whatever shape the caller passed in or the random draw gave.
void SpaceToBatch::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                        std::vector<std::vector<int>>& bottom_shapes,
                                        std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        std::vector<jfw::blob_type>& bottom_types,
                                        std::vector<std::shared_ptr<float>>& bottom_data,
                                        const std::string* layer_name,
                                        const std::vector<std::string>* bottom_names,
                                        const std::vector<std::string>* top_names, bool fast) {
  begin_one_in_one_out_test_layer(layer_param, "SpaceToBatch", s_count, layer_name, bottom_names,
                                  top_names);
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::space_to_batch_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
    // Axes 2 and 3 are read below as height and width, so a given shape needs all four axes.
    QYNETU_CHECK_TEXT(Stop::space_to_batch_bottom_shapes_0_size_eq, bottom_shapes[0].size() == 4,
                      "bottom_shapes[0].size() == 4")
        << "Currently only support bottom of rank 4";
  } else {
    // Both rank bounds are 4, which meets the same need for a drawn shape as the check above does
    // for a given one.
    bottom_shapes.push_back(
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  take_one_8bit_neuron_bottom(bottom_dtypes, bottom_types, bottom_data);
  layer_param.clear_blobs();
  jfw::SpaceToBatchParameter* sp = layer_param.mutable_space_to_batch_param();
  sp->set_block_is_dynamic(false);
  sp->set_pad_is_dynamic(false);
  // rand() % 48 gives 0 to 47, so each block side lies between 16 and 63. It is never zero, which
  // the remainders below depend on.
  const int bh = 16 + rand() % 48;
  const int bw = 16 + rand() % 48;
  // Pads that bring each extent to the next multiple of its block.
  std::vector<int> pads(4, 0);
  const int ext[2] = {bottom_shapes[0][2], bottom_shapes[0][3]}, block[2] = {bh, bw};
  for (int a = 0; a < 2; ++a) {
    // An extent that already divides keeps its zero pads. Without this test the next line would
    // add a whole extra block, for example 32 more for an extent of 64 and a block of 32.
    if (ext[a] % block[a] == 0) continue;
    const int f = block[a] - ext[a] % block[a];
    pads[static_cast<size_t>(2 * a)] = f / 2;
    // The odd unit goes after the data. Extent 8 with block 19 needs f = 11, split into 5 before
    // and 6 after, and 5 + 8 + 6 = 19.
    pads[static_cast<size_t>(2 * a + 1)] = f - f / 2;
  }
  sp->add_blocks(static_cast<uint32_t>(bh));
  sp->add_blocks(static_cast<uint32_t>(bw));
  for (int v : pads) sp->add_pads(static_cast<uint32_t>(v));
}

std::string SpaceToBatch::layer_param_brief_info(
    const jfw::LayerParameter&, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  // Both vectors are read at index 0 below, so neither may be empty.
  QYNETU_CHECK(Stop::space_to_batch_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "SpaceToBatch: no bottom";
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]);
}

// Constructing this static object during program start-up ties the type name to a factory; nothing
// else in the file refers to it. Each call of the factory makes a new converter.
static OpReg qy_register_SpaceToBatch("SpaceToBatch",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new SpaceToBatch(layer));
                                      });

}  // namespace qynetu
