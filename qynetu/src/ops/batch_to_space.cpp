// BatchToSpace layers: batch items moved into blocks of height and width,
// then cropped, by the graph language's batch_to_space.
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

int s_count = 0;

}  // namespace

class BatchToSpace : public BaseOp {
 public:
  explicit BatchToSpace(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::batch_to_space_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: BatchToSpace::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::batch_to_space_log_qynetu_add_layer_fp32_layer)
        << "qynetu: BatchToSpace::add_layer_fp32(): layer-name=" << name();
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
  // This layer's block height and width and its crops (top, bottom, left,
  // right), kept in the converter so that no value of an earlier layer is read.
  std::vector<int> block_sizes_ = std::vector<int>(2, 0);
  std::vector<int> crops_ = std::vector<int>(4, 0);

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

void BatchToSpace::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms,
                              const Blobs& tops) {
  const jfw::BatchToSpaceParameter& p = lp.batch_to_space_param();
  // The state holds two block sizes and four crops; other counts are refused.
  QYNETU_REFUSE_UNLESS(p.blocks_size() == 2 && p.crops_size() == 4)
      << "layer '" << name() << "' (BatchToSpace): " << p.blocks_size() << " block sizes and "
      << p.crops_size() << " crops; the layer takes exactly 2 and 4";
  const std::vector<int> blocks = checked_block_sizes("BatchToSpace", name(), p, bottoms, tops);
  for (int i = 0; i < p.crops_size(); ++i) {
    QYNETU_REFUSE_UNLESS(p.crops(i) >= 0) << "layer '" << name() << "' (BatchToSpace): crop "
                                          << p.crops(i) << " outside 0..2147483647";
  }
  block_sizes_ = blocks;
  for (int i = 0; i < p.crops_size(); ++i) crops_[static_cast<size_t>(i)] = p.crops(i);
}

int BatchToSpace::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::BatchToSpaceLayer<float>>(*this, Stop::batch_to_space_p);
  LayerSetUp(p->layer_param(), bottoms, tops);
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  qylang::batch_to_space(in, out, block_sizes_, crops_);
  return 0;
}

void BatchToSpace::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                        std::vector<std::vector<int>>& bottom_shapes,
                                        std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        std::vector<jfw::blob_type>& bottom_types,
                                        std::vector<std::shared_ptr<float>>& bottom_data,
                                        const std::string* layer_name,
                                        const std::vector<std::string>* bottom_names,
                                        const std::vector<std::string>* top_names, bool fast) {
  begin_one_in_one_out_test_layer(layer_param, "BatchToSpace", s_count, layer_name, bottom_names,
                                  top_names);
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::batch_to_space_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
    // Dims 2 and 3 are read below.
    QYNETU_CHECK_TEXT(Stop::batch_to_space_bottom_shapes_0_size_eq, bottom_shapes[0].size() == 4,
                      "bottom_shapes[0].size() == 4")
        << "Currently only support bottom of rank 4";
  }
  int bh = 0, bw = 0;
  for (;;) {
    if (bottom_shapes.empty()) {
      bottom_shapes.push_back(
          gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
    }
    std::vector<int>& shape = bottom_shapes[0];
    bh = rand() % 3 + 1;
    bw = rand() % 5 + 1;
    shape[0] = bh * bw * (rand() % 7 + 1);
    int64_t count = 1;
    for (int d : shape) count *= d;
    if (count < 2147483647) break;
    QYNETU_LOG(WARNING, Stop::batch_to_space_log_shape)
        << "shape=" << get_shape_string(shape, "[", "]") << " is too big, try another one!";
    bottom_shapes.clear();
    bh = bw = 0;
  }
  const std::vector<int>& shape = bottom_shapes[0];
  std::vector<int> crops(4, 0);
  const int ext[2] = {shape[2] * bh, shape[3] * bw};
  for (int a = 0; a < 2; ++a) {
    const int total = ext[a] > 1 ? rand() % (ext[a] - 1) : 0;
    if (total == 0) continue;
    crops[static_cast<size_t>(2 * a)] = rand() % total;
    crops[static_cast<size_t>(2 * a + 1)] = total - crops[static_cast<size_t>(2 * a)];
  }
  take_one_8bit_neuron_bottom(bottom_dtypes, bottom_types, bottom_data);
  layer_param.clear_blobs();
  jfw::BatchToSpaceParameter* bp = layer_param.mutable_batch_to_space_param();
  bp->set_block_is_dynamic(false);
  bp->set_crop_is_dynamic(false);
  bp->add_blocks(static_cast<uint32_t>(bh));
  bp->add_blocks(static_cast<uint32_t>(bw));
  for (int c : crops) bp->add_crops(c);
}

std::string BatchToSpace::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::batch_to_space_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "BatchToSpace: no bottom";
  const jfw::BatchToSpaceParameter& p = layer_param.batch_to_space_param();
  const std::vector<int> blocks(p.blocks().begin(), p.blocks().end());
  const std::vector<int> crops(p.crops().begin(), p.crops().end());
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) + ", blocks=" + get_shape_string(blocks, "[", "]") +
         ", crops=" + get_shape_string(crops, "[", "]");
}

static OpReg qy_register_BatchToSpace("BatchToSpace",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new BatchToSpace(layer));
                                      });

}  // namespace qynetu
