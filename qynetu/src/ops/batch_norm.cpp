// BatchNorm layers: in 8 bits one core SCALE layer of the per-channel 8-bit
// scale, 16-bit bias and shifts; in float one core batch normalisation of
// the stored mean and variance.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "one_bottom_layer.h"
#include "qynetu/base_op.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Rewritten by every float conversion before it is read.
int32_t model_type_ = 0;
float eps_ = 0.0f;
// These model kinds store the final addend and multiplier.
bool qynet2jmodel = false;

int s_count = 0;

}  // namespace

class BatchNorm : public BaseOp {
 public:
  explicit BatchNorm(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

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
  std::string where() { return "layer '" + name() + "' (BatchNorm): "; }
  void check(const Blobs& bottoms, const Blobs& tops) {
    check_one_bottom_layer<jfw::BatchNormLayer<float>>(*this, bottoms, tops);
  }
  const jfw::Blob<float>& blob(size_t i, jfw::blob_data_type dtype, int64_t channels) {
    return channel_blob(*this, i, dtype, channels);
  }
};

int BatchNorm::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::batch_norm_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: BatchNorm::add_layer_fix8b(): layer-name=" << name();
  check(bottoms, tops);
  const jfw::LayerParameter& lp = param();
  const int c = bottoms[0]->channels();
  const jfw::Blob<float>& bias = blob(0, jfw::DTYPE_INT16, c);
  const jfw::Blob<float>& scale = blob(1, jfw::DTYPE_INT8, c);
  const std::string& shifts = channel_shifts(*this, lp.batch_norm_param().rshift_per_layer(), c);
  add_channel_scale_fix8b(*this, handle, bottoms, tops, scale, bias, shifts);
  return 0;
}

int BatchNorm::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::batch_norm_log_qynetu_add_layer_fp32_layer)
      << "qynetu: BatchNorm::add_layer_fp32(): layer-name=" << name();
  check(bottoms, tops);
  const jfw::LayerParameter& lp = param();
  model_type_ = layer()->model_type();
  eps_ = lp.batch_norm_param().eps();
  qynet2jmodel = model_type_ >= 3 && model_type_ <= 7;
  const int c = bottoms[0]->channels();
  const jfw::Blob<float>& mean = blob(0, jfw::DTYPE_FP32, c);
  const jfw::Blob<float>& variance = blob(1, jfw::DTYPE_FP32, c);
  QYNETU_REFUSE_UNLESS(layer()->blobs().size() > 2 && layer()->blobs()[2]->count() >= 1 &&
                       layer()->blobs()[2]->get_blob_dtype() == jfw::DTYPE_FP32)
      << where() << "no moving-average scale factor (blob 2)";
  const float factor = layer()->blobs()[2]->cpu_data<float>()[0];
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  add_batchnorm_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                      out.data(), static_cast<int>(out.size()), lp.top(0).c_str(),
                      lp.name().c_str(), mean.cpu_data<float>(), variance.cpu_data<float>(), factor,
                      eps_, 0, qynet2jmodel ? 0 : 1);
  return 0;
}

void BatchNorm::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                     std::vector<std::vector<int>>& bottom_shapes,
                                     std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     std::vector<jfw::blob_type>& bottom_types,
                                     std::vector<std::shared_ptr<float>>& bottom_data,
                                     const std::string* layer_name,
                                     const std::vector<std::string>* bottom_names,
                                     const std::vector<std::string>* top_names, bool fast) {
  const int c = begin_int8_one_bottom_test_layer(layer_param, "BatchNorm", s_count, bottom_shapes,
                                                 bottom_dtypes, bottom_types, bottom_data,
                                                 layer_name, bottom_names, top_names, fast);
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT16, 0, nullptr);
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT8, rand() % 8, nullptr);
  jfw::BatchNormParameter* p = layer_param.mutable_batch_norm_param();
  p->clear_scale_ma();
  p->set_use_global_stats(true);
  p->set_moving_average_fraction(static_cast<float>(rand() % 50 + 50) / 100);
  p->set_eps(1e-5f);
  std::string bytes;
  for (int i = 0; i < c; ++i) bytes.push_back(static_cast<char>(rand() % 16 - 8));
  p->set_rshift_per_layer(bytes);
}

std::string BatchNorm::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                              const std::vector<std::vector<int>>& bottom_shapes,
                                              const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                              const std::vector<jfw::blob_type>&) {
  const jfw::BatchNormParameter& p = layer_param.batch_norm_param();
  return bottom0_brief(layer_param, bottom_shapes, bottom_dtypes) +
         ", use_global_stats=" + std::to_string(p.use_global_stats() ? 1 : 0) +
         ", moving_average_fraction=" + std::to_string(p.moving_average_fraction()) +
         ", eps=" + std::to_string(p.eps());
}

static OpReg qy_register_BatchNorm("BatchNorm",
                                   [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                     return std::unique_ptr<BaseOp>(new BatchNorm(layer));
                                   });

}  // namespace qynetu
