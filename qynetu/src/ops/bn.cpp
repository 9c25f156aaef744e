// BN layers: in 8 bits one core batch normalisation of the 8-bit mean, the
// 16-bit variance and the shifts; in float a core scale layer of the learned
// scale and shift, after a batch normalisation of the stored statistics in
// bn_mode 2.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "stop_sites.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "one_bottom_layer.h"
#include "qynetu/base_op.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"

namespace qynetu {

namespace {

// Lowers BN layers to core layers through `handle`, with a different reading of the blobs on each
// road. In 8 bits, blob 0 multiplies the input, blob 1 is added and one shift per channel follows,
// all in a single channel scale. In float, blobs 0 and 1 are the learned scale and shift, and
// bn_mode 2 first normalises with the statistics in blobs 2 and 3, joined to the scale by an
// intermediate tensor name. Both roads run check() before they take the channel count from the
// first bottom, and fetch their blobs by expected type and that count.
int s_count = 0;

}  // namespace

// Holds no state beyond the base class; the two private helpers bind the shared one-bottom
// routines to this layer type, so both roads apply the same checks.
class BN : public BaseOp {
 public:
  explicit BN(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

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
  void check(const Blobs& bottoms, const Blobs& tops) {
    check_one_bottom_layer<jfw::BNLayer<float>>(*this, bottoms, tops);
  }
  // Each caller states the element type it is about to read, which matters because
  // cpu_data<float>() on the float road would otherwise reinterpret the stored bytes.
  const jfw::Blob<float>& blob(size_t i, jfw::blob_data_type dtype, int64_t channels) {
    return channel_blob(*this, i, dtype, channels);
  }
};

int BN::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::bn_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: BN::add_layer_fix8b(): layer-name=" << name();
  check(bottoms, tops);
  const jfw::LayerParameter& lp = param();
  const int c = bottoms[0]->channels();
  // Here `mean` is the 8-bit factor and `variance` the 16-bit addend; no statistics are involved
  // and no division takes place. Swapping the two would also swap the element types the blobs are
  // checked against.
  const jfw::Blob<float>& mean = blob(0, jfw::DTYPE_INT8, c);
  const jfw::Blob<float>& variance = blob(1, jfw::DTYPE_INT16, c);
  // The parameter is a byte string used as an array, one shift for each of the `c` channels, and
  // not text.
  const std::string& shifts = channel_shifts(*this, lp.bn_param().rshift_per_layer(), c);
  // The layer is x times blob 0 plus blob 1, shifted per channel; the
  // QY7104X computes no 8-bit BATCHNORM, so it runs as an 8-bit SCALE.
  add_channel_scale_fix8b(*this, handle, bottoms, tops, mean, variance, shifts);
  return 0;
}

int BN::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::bn_log_qynetu_add_layer_fp32_layer)
      << "qynetu: BN::add_layer_fp32(): layer-name=" << name();
  check(bottoms, tops);
  const jfw::LayerParameter& lp = param();
  const int c = bottoms[0]->channels();
  // Copies the half-open range of `c` floats. Both ends come from separate calls on the same blob,
  // so index and type must stay equal in the pair.
  const std::vector<float> scale(blob(0, jfw::DTYPE_FP32, c).cpu_data<float>(),
                                 blob(0, jfw::DTYPE_FP32, c).cpu_data<float>() + c);
  const std::vector<float> shift(blob(1, jfw::DTYPE_FP32, c).cpu_data<float>(),
                                 blob(1, jfw::DTYPE_FP32, c).cpu_data<float>() + c);
  // Only the value 2 brings in the statistics. In any other mode blobs 2 and 3 are never asked
  // for, so a layer with just scale and shift is enough.
  const bool normalise = lp.bn_param().bn_mode() == 2;
  // This name is the only link between the two core layers: the normalisation writes it and the
  // scale reads it. A bottom "x" gives "x_scale"; without normalisation the scale reads "x"
  // itself.
  const std::string scale_input = normalise ? lp.bottom(0) + "_scale" : lp.bottom(0);
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  // Has to be added before the scale layer that consumes its output. For one channel with mean 2,
  // variance 4, scale 3 and shift 1, leaving eps aside, an input of 6 becomes (6 - 2) / 2 = 2 here
  // and 3 * 2 + 1 = 7 after the scale.
  if (normalise) {
    const std::vector<float> mean(blob(2, jfw::DTYPE_FP32, c).cpu_data<float>(),
                                  blob(2, jfw::DTYPE_FP32, c).cpu_data<float>() + c);
    const std::vector<float> variance(blob(3, jfw::DTYPE_FP32, c).cpu_data<float>(),
                                      blob(3, jfw::DTYPE_FP32, c).cpu_data<float>() + c);
    // The intermediate tensor keeps the top's shape.
    add_batchnorm_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                        out.data(), static_cast<int>(out.size()), scale_input.c_str(),
                        lp.name().c_str(), mean.data(), variance.data(), 1.0f, lp.bn_param().eps(),
                        0, 1);
  }
  // The shape must be that of the tensor named in `scale_input`: the top's when the normalisation
  // produced it, otherwise the bottom's. The pointers refer to the local vectors above, which live
  // until the call below has returned.
  const int* in_shapes[] = {normalise ? out.data() : in.data()};
  const int in_dims[] = {static_cast<int>(normalise ? out.size() : in.size())};
  const char* in_names[] = {scale_input.c_str()};
  add_scale_layer(handle, 1, in_shapes, in_dims, in_names, out.data(), static_cast<int>(out.size()),
                  lp.top(0).c_str(), lp.name().c_str(), scale.data(), shift.data(), 1, 1, 1);
  return 0;
}

void BN::gen_test_layer_param(jfw::LayerParameter& layer_param,
                              std::vector<std::vector<int>>& bottom_shapes,
                              std::vector<jfw::blob_data_type>& bottom_dtypes,
                              std::vector<jfw::blob_type>& bottom_types,
                              std::vector<std::shared_ptr<float>>& bottom_data,
                              const std::string* layer_name,
                              const std::vector<std::string>* bottom_names,
                              const std::vector<std::string>* top_names, bool fast) {
  const int c = begin_int8_one_bottom_test_layer(layer_param, "BN", s_count, bottom_shapes,
                                                 bottom_dtypes, bottom_types, bottom_data,
                                                 layer_name, bottom_names, top_names, fast);
  // The order of the two appends fixes the blob indices: add_layer_fix8b expects INT8 at 0 and
  // INT16 at 1, each with one value per channel.
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT8, rand() % 32, nullptr);
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT16, 0, nullptr);
  jfw::BNParameter* p = layer_param.mutable_bn_param();
  p->set_frozen(true);
  // Two entries, one for each blob appended above.
  layer_param.add_param();
  layer_param.add_param();
  // Gives 0.50..0.99. The cast comes before the division; in integers every draw would end as 0.
  p->set_momentum(static_cast<float>(rand() % 50 + 50) / 100);
  p->set_eps(1e-5f);
  // The 8-bit road reads one shift byte per channel.
  std::string bytes;
  // Draws signed shifts of -8..7, one byte each. The string must end up exactly `c` bytes long,
  // and zero bytes inside it count as shifts, so its size and not a terminator gives the length.
  for (int i = 0; i < c; ++i) bytes.push_back(static_cast<char>(rand() % 16 - 8));
  p->set_rshift_per_layer(bytes);
}

std::string BN::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                       const std::vector<std::vector<int>>& bottom_shapes,
                                       const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                       const std::vector<jfw::blob_type>&) {
  const jfw::BNParameter& p = layer_param.bn_param();
  return bottom0_brief(layer_param, bottom_shapes, bottom_dtypes) +
         ", momentum=" + std::to_string(p.momentum()) + ", eps=" + std::to_string(p.eps());
}

// Registers the factory under the type name "BN" during static initialisation; every call builds a
// fresh converter around the given layer.
static OpReg qy_register_BN("BN", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new BN(layer));
});

}  // namespace qynetu
