// Fully connected layers: the symmetric 8-bit product scaled by the
// weights' power of two, the asymmetric form (zero points, a 32-bit
// accumulator and one requantisation per layer) and the float product.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fc_int_builder.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "matrixmul_builder.h"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Builds a fully connected layer from qylang tensors and one product call, on an 8-bit and a float
// road. Both add_layer methods log and hand over to deploy(), which calls LayerSetUp() first
// because the blob checks and tensor shapes rest on the n_ and k_ stored there. It then makes the
// input, weight and optional bias operands, multiplies them and reshapes the result where the
// top's rank asks for it. gen_test_layer_param() and layer_param_brief_info() do not touch that
// state: the first fills a random layer description, the second turns a description into text.
class InnerProduct : public BaseOp {
 public:
  explicit InnerProduct(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::inner_product_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: InnerProduct::add_layer_fix8b(): layer-name=" << name();
    return deploy(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::inner_product_log_qynetu_add_layer_fp32_layer)
        << "qynetu: InnerProduct::add_layer_fp32(): layer-name=" << name();
    return deploy(bottoms, tops, true);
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
  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
  int deploy(const Blobs& bottoms, const Blobs& tops, bool fp32);

  // LayerSetUp() rewrites n_, k_, bias_term_ and transpose_ on each deploy(), so they describe the
  // layer only after that call. n_ is the number of outputs and k_ the number of input values in
  // one row of the product.
  int n_ = 0;
  int k_ = 0;
  bool bias_term_ = false;
  // True means the weight blob already lies as [K][N] and is passed on as it is; false makes
  // deploy() reorder it.
  bool transpose_ = false;
};

void InnerProduct::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs&) {
  const jfw::InnerProductParameter& p = lp.inner_product_param();
  n_ = static_cast<int>(p.num_output());
  // Multiplies the extents from the axis to the last one: a bottom of [2, 3, 4, 5] with axis 1
  // gives 3 * 4 * 5 = 60 inputs per row.
  k_ = bottoms[0]->count(bottoms[0]->CanonicalAxisIndex(p.axis()));
  bias_term_ = p.bias_term();
  transpose_ = p.transpose();
}

int InnerProduct::deploy(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::InnerProductLayer<float>>(*this, Stop::inner_product_p);
  const jfw::LayerParameter& lp = param();
  LayerSetUp(lp, bottoms, tops);
  qylang::set_mode(qylang::COMPILE_TPU);
  // The blobs must fit K x N weights and N biases before any data is read.
  const size_t need = bias_term_ ? 2 : 1;
  QYNETU_REFUSE_UNLESS(p->blobs().size() >= need)
      << "layer '" << name() << "' (InnerProduct): " << p->blobs().size() << " blobs, " << need
      << " needed";
  const jfw::Blob<float>& w = *p->blobs()[0];
  // The product is widened to 64 bits before it is formed, since 65536 x 32768 is already one more
  // than an int can hold. The test on n_ is needed as well: with zero outputs an empty weight blob
  // would match the count.
  QYNETU_REFUSE_UNLESS(n_ > 0 && w.count() == int64_t(k_) * n_)
      << "layer '" << name() << "' (InnerProduct): weight blob of " << w.count() << " values, not "
      << k_ << " x " << n_;
  // bias_term_ is tested first, so blob 1 is looked at only when the size check above has required
  // two blobs.
  QYNETU_REFUSE_UNLESS(!bias_term_ || p->blobs()[1]->count() == n_)
      << "layer '" << name() << "' (InnerProduct): bias blob of " << p->blobs()[1]->count()
      << " values, not " << n_;

  qylang::Tensor input = ToQylangTensor(bottoms[0], true, fp32, false);
  const qylang::DataType wt =
      fp32 ? qylang::FLOAT32 : (w.fixed_sign_type() != 0 ? qylang::INT8 : qylang::UINT8);
  qylang::Tensor weight(name() + "@weight", wt, qylang::COEFF_TENSOR, {k_, n_});
  {
    // The tensor holds [K][N]; an untransposed blob is [N][K].
    const size_t size = fp32 ? sizeof(float) : 1;
    const char* src =
        fp32 ? reinterpret_cast<const char*>(w.cpu_data<float>()) : w.cpu_data<char>();
    std::vector<char> buffer;
    // Each element moves as a block of `size` bytes, so one loop serves both roads. With K = 3 and
    // N = 2, the weight for k = 2, n = 0 is read at index 0 * 3 + 2 = 2 and written at 2 * 2 + 0 =
    // 4.
    if (!transpose_) {
      buffer.resize(size_t(k_) * n_ * size);
      for (int k = 0; k < k_; ++k)
        for (int n = 0; n < n_; ++n)
          std::copy_n(src + (size_t(n) * k_ + k) * size, size,
                      buffer.data() + (size_t(k) * n_ + n) * size);
      src = buffer.data();
    }
    // src may point into buffer, so this call has to stay inside the block, before buffer is
    // freed.
    weight.set_data(src);
  }
  // The order is input, weight, then the bias if there is one. The vector holds addresses, so the
  // tensors behind them, flat and bias included, are declared at function scope and live until the
  // product is built.
  std::vector<qylang::Tensor*> operands{&input, &weight};
  qylang::Tensor flat(input.get_dtype());
  const int rank = bottoms[0]->num_axes();
  // The weights are [K][N], so the input has to be rows of K values: [2, 3, 4, 5] with k_ = 60
  // becomes [2, 60]. The roads differ at rank 1, which the 8-bit road reshapes and the float road
  // passes on as it is.
  if (fp32 ? rank > 2 : rank != 2) {
    qylang::reshape(input, flat, {-1, k_});
    operands[0] = &flat;
  }
  qylang::Tensor output = ToQylangTensor(tops[0], false, fp32, false);
  qylang::Tensor bias;
  if (bias_term_) {
    const jfw::Blob<float>& b = *p->blobs()[1];
    const bool sign = b.fixed_sign_type() != 0;
    qylang::DataType bt = qylang::FLOAT32;
    // The version decides the bias width here and the kind of product further down. Version 10
    // pairs a 32-bit bias with fc_int, and other 8-bit versions pair a 16-bit bias with
    // matrix_mul, so the two tests must change together.
    if (!fp32 && lp.version() == 10) bt = sign ? qylang::INT32 : qylang::UINT32;
    if (!fp32 && lp.version() != 10) bt = sign ? qylang::INT16 : qylang::UINT16;
    bias = qylang::Tensor(name() + "@bias", bt, qylang::COEFF_TENSOR, {1, n_});
    // The typed views check that the blob holds N values of the width read.
    const void* data = b.cpu_int8_data();
    if (bt == qylang::FLOAT32) data = b.cpu_data<float>();
    if (bt == qylang::INT32 || bt == qylang::UINT32) data = b.cpu_data<int32_t>();
    if (bt == qylang::INT16 || bt == qylang::UINT16) data = b.cpu_data<int16_t>();
    bias.set_data(static_cast<const char*>(data));
    operands.push_back(&bias);
  }
  if (!fp32 && lp.version() == 10) {
    qylang::FCIntParam fc;
    fc.has_bias = bias_term_;
    // False for either blob layout, because the weight tensor was already brought to [K][N] above.
    fc.weight_transpose = false;
    fc.is_izp_const = true;
    fc.izp_val = bottoms[0]->zeroPoint();
    fc.is_kzp_const = true;
    fc.kzp_val = w.zeroPoint();
    qylang::Tensor acc(qylang::INT32);
    qylang::fc_int(operands, acc, fc);
    qylang::RequantInt32Param rq;
    rq.is_mul_shift_pc = false;
    rq.multiplier_val = lp.inner_product_param().scale_per_layer();
    // The sign is turned on the way: a shift_per_layer of 7 becomes the byte 249, which reads as
    // -7 in int8. The step through uint8_t keeps just the low eight bits.
    rq.shift_val = static_cast<qylang::int8>(
        static_cast<uint8_t>(-lp.inner_product_param().shift_per_layer()));
    rq.is_offset_pc = false;
    // The layer's zero point is the offset, whole: an unsigned output's
    // zero point above 127 stays itself.
    rq.offset_val = lp.zero_point();
    qylang::requant_int32(acc, output, rq, 2);
  } else {
    // A right shift of 3 gives 1 / 8 = 0.125. The one being shifted is 64 bits wide, so that
    // shifts of 31 and above still fit; float products are not scaled.
    const double scale = fp32 ? 1.0 : 1.0 / static_cast<double>(int64_t(1) << w.rshiftNum());
    qylang::MatrixMulParam mm(scale, qylang::LowPrecisionSymmetric, 0.0f, 0, 0, 0);
    qylang::matrix_mul(operands, output, mm);
  }
  const int top_rank = tops[0]->num_axes();
  // Mirrors the rank test on the input, so a top of rank 1 is restored on the 8-bit road and left
  // alone on the float road.
  if (fp32 ? top_rank > 2 : top_rank != 2) {
    // The product keeps the top's name in two dimensions; the restored
    // shape goes to a tensor of its own.
    qylang::Tensor restored(output.get_dtype());
    qylang::reshape(output, restored, tops[0]->shape());
  }
  return 0;
}

// The bottom shape, type and blob type vectors work both ways: a given entry is checked and kept,
// and an empty vector receives one new entry. bottom_data must arrive empty and leaves with a
// single null pointer.
void InnerProduct::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                        std::vector<std::vector<int>>& bottom_shapes,
                                        std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        std::vector<jfw::blob_type>& bottom_types,
                                        std::vector<std::shared_ptr<float>>& bottom_data,
                                        const std::string* layer_name,
                                        const std::vector<std::string>* bottom_names,
                                        const std::vector<std::string>* top_names, bool fast) {
  // Numbers the generated blob names for the life of the process.
  static int s_count = 0;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("InnerProduct");
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::inner_product_bottom_names_size_eq_1, bottom_names->size() == 1,
                      "bottom_names->size() == 1")
        << "(" << bottom_names->size() << " vs. 1) ";
    layer_param.add_bottom((*bottom_names)[0]);
  } else {
    // Bottom and top share the counter, so a first call without names yields InnerProduct_input_1
    // and InnerProduct_output_2.
    layer_param.add_bottom("InnerProduct_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::inner_product_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1")
        << "(" << top_names->size() << " vs. 1) ";
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("InnerProduct_output_" + std::to_string(++s_count));
  }
  // The top has to be added before this line, since the layer falls back on its name.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::inner_product_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1")
        << "(" << bottom_shapes.size() << " vs. 1) ";
    const std::vector<int>& input_shape = bottom_shapes[0];
    QYNETU_CHECK(Stop::inner_product_input_shape_size_gt_1, input_shape.size() > 1);
  } else {
    bottom_shapes.push_back(
        gen_random_shape(2, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  const std::vector<int>& shape = bottom_shapes[0];
  // Has to agree with the axis of 1 set at the end: a shape of [4, 3, 5] gives k = 15, the same
  // count LayerSetUp() derives from that axis.
  int k = 1;
  for (size_t i = 1; i < shape.size(); ++i) k *= shape[i];
  // The draws keep this order: a unit test replays them from its seed.
  const int n = fast ? rand() % 8 + 1 : rand() % 256 + 1;
  const bool bias = (rand() & 1) != 0;
  const bool transpose = (rand() & 1) != 0;
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::inner_product_bottom_dtypes_size_eq_1, bottom_dtypes.size() == 1,
                      "bottom_dtypes.size() == 1")
        << "(" << bottom_dtypes.size() << " vs. 1) ";
    QYNETU_CHECK(Stop::inner_product_bottom_dtypes_0_eq_dtype,
                 bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8);
  } else {
    // Drawn only when the caller gives no type, so passing one changes what the later draws of the
    // same seed produce.
    bottom_dtypes.push_back((rand() & 1) ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::inner_product_bottom_types_size_eq_1, bottom_types.size() == 1,
                      "bottom_types.size() == 1")
        << "(" << bottom_types.size() << " vs. 1) ";
    QYNETU_CHECK(Stop::inner_product_bottom_types_0_eq_blob, bottom_types[0] == jfw::BLOB_NEURON);
  } else {
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  QYNETU_CHECK(Stop::inner_product_bottom_data_empty, bottom_data.empty());
  bottom_data.emplace_back();
  layer_param.clear_blobs();
  const int shift = rand() % 4;
  const jfw::blob_data_type wt = (rand() & 1) ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  // An untransposed layer stores its weights [N][K]; the framework checks
  // the blob's shape against that when the layer is set up.
  const std::vector<int> weight_shape = transpose ? std::vector<int>{k, n} : std::vector<int>{n, k};
  append_one_blob_to_a_layer(layer_param, weight_shape, wt, shift, nullptr);
  // The shape {1, n} holds the n values deploy() checks for, and INT16 is the width it reads for
  // versions other than 10. The extra draw is made only when there is a bias.
  if (bias) append_one_blob_to_a_layer(layer_param, {1, n}, jfw::DTYPE_INT16, rand() % 4, nullptr);
  jfw::InnerProductParameter* p = layer_param.mutable_inner_product_param();
  p->set_num_output(static_cast<uint32_t>(n));
  p->set_bias_term(bias);
  p->set_axis(1);
  p->set_transpose(transpose);
}

std::string InnerProduct::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  // Both vectors are indexed at 0 below, so an empty one has to stop here.
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << layer_param.name() << "' (InnerProduct): no bottom shape or type";
  const jfw::InnerProductParameter& p = layer_param.inner_product_param();
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) + ", axis=" + std::to_string(p.axis()) +
         ", num_output=" + std::to_string(p.num_output()) +
         ", bias_term=" + std::to_string(p.bias_term() ? 1 : 0) +
         ", transpose=" + std::to_string(p.transpose() ? 1 : 0);
}

// The name is the same text that gen_test_layer_param() sets as the layer type, so the two must be
// changed together.
static OpReg qy_register_InnerProduct("InnerProduct",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new InnerProduct(layer));
                                      });

}  // namespace qynetu
