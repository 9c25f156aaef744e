// Batched matrix products of two operands, each a bottom or the layer's
// stored blob 0, with an optional bias (blob 1 of a layer with two blobs):
// 8-bit into a 32-bit sum requantised once per layer, float and half.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "matrixmul_v2_builder.h"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "stop_sites.h"

namespace qynetu {

class BatchMatmul : public BaseOp {
 public:
  explicit BatchMatmul(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::batch_matmul_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: BatchMatmul::add_layer_fix8b(): layer-name=" << name();
    return deploy(bottoms, tops, Road::kInt8);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::batch_matmul_log_qynetu_add_layer_fp32_layer)
        << "qynetu: BatchMatmul::add_layer_fp32(): layer-name=" << name();
    return deploy(bottoms, tops, Road::kFloat32);
  }
  int add_layer_fp16(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::batch_matmul_log_qynetu_add_layer_fp16_layer)
        << "qynetu: BatchMatmul::add_layer_fp16(): layer-name=" << name();
    return deploy(bottoms, tops, Road::kFloat16);
  }

 private:
  enum class Road { kInt8, kFloat32, kFloat16 };
  int deploy(const Blobs& bottoms, const Blobs& tops, Road road);
  // Stops unless `blob` holds elements of one of the types the road reads.
  void check_type(const jfw::Blob<float>& blob, const char* what,
                  std::initializer_list<jfw::blob_data_type> types) const;
};

void BatchMatmul::check_type(const jfw::Blob<float>& blob, const char* what,
                             std::initializer_list<jfw::blob_data_type> types) const {
  for (jfw::blob_data_type t : types)
    if (blob.get_blob_dtype() == t) return;
  QYNETU_REFUSE() << "layer '" << name() << "' (BatchMatmul): " << what << " blob of element type "
                  << static_cast<int>(blob.get_blob_dtype()) << " does not fit this road";
}

int BatchMatmul::deploy(const Blobs& bottoms, const Blobs& tops, Road road) {
  auto* p = held_layer<jfw::BatchMatmulLayer<float>>(*this, Stop::batch_matmul_p);
  const jfw::LayerParameter& lp = param();
  const auto& blobs = p->blobs();
  // A missing entry or bottom would be read past its end.
  QYNETU_REFUSE_UNLESS(lp.input_is_blob_size() == 0 || lp.input_is_blob_size() >= 2)
      << "layer '" << name() << "' (BatchMatmul): " << lp.input_is_blob_size()
      << " input_is_blob entries, one per operand needed";
  const bool stored[2] = {lp.input_is_blob_size() > 0 && lp.input_is_blob(0),
                          lp.input_is_blob_size() > 0 && lp.input_is_blob(1)};
  const size_t needed = size_t(!stored[0]) + size_t(!stored[1]);
  QYNETU_REFUSE_UNLESS(bottoms.size() >= needed && !tops.empty())
      << "layer '" << name() << "' (BatchMatmul): " << bottoms.size() << " bottoms for " << needed
      << " operands that are not stored";
  QYNETU_REFUSE_UNLESS((!stored[0] && !stored[1]) || !blobs.empty())
      << "layer '" << name() << "' (BatchMatmul): a stored operand without a blob";
  if (road == Road::kInt8) {
    QYNETU_REFUSE_UNLESS(lp.mul_branch_size() > 0 && lp.rshift_branch_size() > 0)
        << "layer '" << name() << "' (BatchMatmul): no mul_branch or rshift_branch";
  }

  const qylang::DataType float_type = road == Road::kFloat16 ? qylang::FLOAT16 : qylang::FLOAT32;
  const int rank = tops[0]->num_axes();
  qylang::Tensor operands[3];
  size_t next_bottom = 0;
  for (int i = 0; i < 2; ++i) {
    if (stored[i]) {
      const jfw::Blob<float>& w = *blobs[0];
      // The road reads the blob's bytes in its own element type.
      if (road == Road::kInt8) check_type(w, "coefficient", {jfw::DTYPE_INT8, jfw::DTYPE_UINT8});
      if (road == Road::kFloat32) check_type(w, "coefficient", {jfw::DTYPE_FP32});
      if (road == Road::kFloat16) check_type(w, "coefficient", {jfw::DTYPE_FP16});
      const qylang::DataType t = road != Road::kInt8        ? float_type
                                 : w.fixed_sign_type() == 1 ? qylang::INT8
                                                            : qylang::UINT8;
      std::vector<int> shape = w.shape();
      while (static_cast<int>(shape.size()) < rank) shape.insert(shape.begin(), 1);
      operands[i] = qylang::Tensor(name() + "@coeff_input", t, qylang::COEFF_TENSOR, shape);
      operands[i].set_data(w.cpu_data<char>());
    } else {
      const jfw::Blob<float>* b = bottoms[next_bottom++];
      operands[i] = ToQylangTensor(b, true, road == Road::kFloat32, road == Road::kFloat16);
    }
  }
  if (lp.input_is_blob_size() == 0) {
    for (int i = 0; i < 2; ++i) {
      if (operands[i].num_axes() == rank) continue;
      qylang::ExpandDimsParam e;
      e.axis = 0;
      e.ndims = rank - operands[i].num_axes();
      qylang::expand_dims(operands[i], operands[i], e);
    }
  }
  std::vector<qylang::Tensor*> inputs{&operands[0], &operands[1]};
  if (blobs.size() == 2) {
    const jfw::Blob<float>& b = *blobs[1];
    const void* data = nullptr;
    qylang::DataType t = float_type;
    if (road == Road::kInt8) {
      // A 16-bit bias read as 32-bit words would be other numbers.
      check_type(b, "bias", {jfw::DTYPE_INT32, jfw::DTYPE_UINT32});
      t = qylang::INT32;
      data = b.cpu_data<int32_t>();
    } else {
      check_type(b, "bias", {road == Road::kFloat32 ? jfw::DTYPE_FP32 : jfw::DTYPE_FP16});
      data = b.cpu_data<char>();
    }
    operands[2] = qylang::Tensor(name() + "@bias", t, qylang::COEFF_TENSOR, b.shape());
    operands[2].set_data(static_cast<const char*>(data));
    inputs.push_back(&operands[2]);
  }

  qylang::MatrixMulV2Param mm;
  if (road != Road::kInt8) {
    qylang::Tensor output =
        ToQylangTensor(tops[0], false, road == Road::kFloat32, road == Road::kFloat16);
    qylang::matrix_mul_v2(inputs, output, mm);
    return 0;
  }
  mm.is_lzp_const = true;
  mm.lzp_val = 0;
  mm.is_rzp_const = true;
  mm.rzp_val = 0;
  qylang::Tensor acc(qylang::INT32);
  qylang::matrix_mul_v2(inputs, acc, mm);
  qylang::RequantInt32Param rq;
  rq.is_mul_shift_pc = false;
  rq.multiplier_val = static_cast<int32_t>(lp.mul_branch(0));
  rq.shift_val = static_cast<qylang::int8>(static_cast<uint8_t>(0u - lp.rshift_branch(0)));
  rq.is_offset_pc = false;
  rq.offset_val = lp.zero_point();
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  qylang::requant_int32(acc, output, rq, 2);
  return 0;
}

static OpReg qy_register_BatchMatmul("BatchMatmul",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new BatchMatmul(layer));
                                     });

}  // namespace qynetu
