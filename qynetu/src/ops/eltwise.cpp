// Eltwise layers: the join of residual blocks. In 8 bits each bottom is
// rescaled by its multiplier and right shift into a 16-bit tensor and the
// scaled bottoms are summed, the last addition writing the top; in float
// the bottoms are multiplied, added or maximised in turn.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

int s_count = 0;

qylang::DataType sum_type(qylang::DataType a, qylang::DataType b) {
  return a == qylang::INT16 || b == qylang::INT16 ? qylang::INT16 : qylang::UINT16;
}

}  // namespace

class Eltwise : public BaseOp {
 public:
  explicit Eltwise(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::eltwise_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Eltwise::add_layer_fix8b(): layer-name=" << name();
    return add_layer_fix8b_v0(cast_layer(bottoms), bottoms, tops);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::eltwise_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Eltwise::add_layer_fp32(): layer-name=" << name();
    return add_layer_float(cast_layer(bottoms), bottoms, tops, false);
  }
  int add_layer_fp16(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::eltwise_log_qynetu_add_layer_fp16_layer)
        << "qynetu: Eltwise::add_layer_fp16(): layer-name=" << name();
    return add_layer_float(cast_layer(bottoms), bottoms, tops, true);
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

  int add_layer_fix8b_v0(jfw::EltwiseLayer<float>* p, const Blobs& bottoms, const Blobs& tops);

 private:
  // The layer, with at least two bottoms: a single bottom has nothing to
  // combine with.
  jfw::EltwiseLayer<float>* cast_layer(const Blobs& bottoms) {
    auto* p = held_layer<jfw::EltwiseLayer<float>>(*this, Stop::eltwise_p);
    QYNETU_REFUSE_UNLESS(bottoms.size() >= 2)
        << "layer '" << name() << "' (Eltwise): " << bottoms.size()
        << " bottoms; the layer combines two or more";
    return p;
  }
  int add_layer_float(jfw::EltwiseLayer<float>* p, const Blobs& bottoms, const Blobs& tops,
                      bool fp16);
};

int Eltwise::add_layer_float(jfw::EltwiseLayer<float>* p, const Blobs& bottoms, const Blobs& tops,
                             bool fp16) {
  const int op = p->layer_param().eltwise_param().operation();
  auto f = [op](const qylang::Tensor& a, const qylang::Tensor& b, qylang::Tensor& o) {
    if (op == 0) {
      qylang::mul(a, b, o);
    } else if (op == 2) {
      qylang::max(a, b, o);
    } else {
      qylang::add(a, b, o);
    }
  };
  qylang::Tensor top = ToQylangTensor(tops[0], false, !fp16, fp16);
  std::vector<qylang::Tensor> in;
  in.reserve(bottoms.size());
  for (const auto* b : bottoms) in.push_back(ToQylangTensor(b, true, !fp16, fp16));
  f(in[0], in[1], top);
  for (size_t i = 2; i < in.size(); ++i) f(in[i], top, top);
  return 0;
}

int Eltwise::add_layer_fix8b_v0(jfw::EltwiseLayer<float>* p, const Blobs& bottoms,
                                const Blobs& tops) {
  const jfw::LayerParameter& lp = p->layer_param();
  const int op = lp.eltwise_param().operation();
  QYNETU_CHECK_OP(Stop::eltwise_op_eq_eltwiseparameter_eltwiseop_sum, op, ==,
                  jfw::EltwiseParameter_EltwiseOp_SUM)
      << "7104 only support eltwise sum";
  const int n = static_cast<int>(bottoms.size());
  QYNETU_REFUSE_UNLESS(lp.mul_branch_size() >= n && lp.rshift_branch_size() >= n)
      << "layer '" << name() << "' (Eltwise): " << lp.mul_branch_size() << " multipliers and "
      << lp.rshift_branch_size() << " shifts for " << n << " bottoms";
  qylang::Tensor layer_top = ToQylangTensor(tops[0], false, false, false);
  // The shift roads walk four axes at most: bottoms of the top's shape are
  // summed on a view with the trailing axes merged.
  const std::vector<int> shape = layer_top.shape();
  const bool merge = shape.size() > 4;
  std::vector<int> view = shape;
  if (merge) {
    view.resize(4);
    for (size_t k = 4; k < shape.size(); ++k) view[3] *= shape[k];
  }
  qylang::Tensor merged_top(layer_top.get_dtype());
  qylang::Tensor& top = merge ? merged_top : layer_top;
  // Tensors stay where they were made once an operation has used them.
  std::vector<qylang::Tensor> viewed;
  viewed.reserve(static_cast<size_t>(2 * n));
  std::vector<qylang::Tensor> scaled;
  scaled.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A multiplier beyond the 8-bit scalar would be cut to its low byte.
    QYNETU_REFUSE_UNLESS(lp.mul_branch(i) <= 255)
        << "layer '" << name() << "' (Eltwise): multiplier " << lp.mul_branch(i) << " of bottom "
        << i << " does not fit 8 bits";
    QYNETU_REFUSE_UNLESS(lp.rshift_branch(i) <= 31)
        << "layer '" << name() << "' (Eltwise): right shift " << lp.rshift_branch(i)
        << " of bottom " << i << " outside 0..31";
    viewed.push_back(ToQylangTensor(bottoms[i], true, false, false));
    if (merge) {
      QYNETU_REFUSE_UNLESS(viewed.back().shape() == shape)
          << "layer '" << name() << "' (Eltwise): bottom " << i << " of another shape than the top";
      const qylang::Tensor& whole = viewed.back();
      viewed.emplace_back(whole.get_dtype());
      qylang::reshape(whole, viewed.back(), view);
    }
    const qylang::Tensor& b = viewed.back();
    scaled.emplace_back(b.get_dtype() == qylang::INT8 ? qylang::INT16 : qylang::UINT16);
    qylang::muls_shift(b, qylang::Scalar(lp.mul_branch(i), qylang::UINT8),
                       static_cast<int>(lp.rshift_branch(i)), scaled.back(),
                       qylang::ROUNDING_HALF_UP, true);
  }
  std::vector<qylang::Tensor> sums;
  sums.reserve(static_cast<size_t>(n));
  sums.emplace_back(sum_type(scaled[0].get_dtype(), scaled[1].get_dtype()));
  qylang::add(scaled[0], scaled[1], n == 2 ? top : sums.back());
  for (int k = 2; k < n; ++k) {
    const qylang::Tensor& running = sums.back();
    sums.emplace_back(sum_type(scaled[k].get_dtype(), running.get_dtype()));
    qylang::add(scaled[k], running, k == n - 1 ? top : sums.back());
  }
  if (merge) qylang::reshape(merged_top, layer_top, shape);
  return 0;
}

void Eltwise::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                   std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Eltwise");
  const size_t num_bottoms =
      set_same_shape_test_bottoms(layer_param, "Eltwise", s_count, bottom_shapes, bottom_dtypes,
                                  bottom_types, bottom_data, layer_name, bottom_names, top_names,
                                  fast);
  layer_param.clear_blobs();
  for (size_t i = 0; i < num_bottoms; ++i) {
    layer_param.add_mul_branch(static_cast<uint32_t>(rand() % 32 + 1));
    layer_param.add_rshift_branch(static_cast<uint32_t>(rand() % 8 + 1));
  }
  layer_param.mutable_eltwise_param()->set_operation(jfw::EltwiseParameter_EltwiseOp_SUM);
}

std::string Eltwise::layer_param_brief_info(const jfw::LayerParameter&,
                                            const std::vector<std::vector<int>>& bottom_shapes,
                                            const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                            const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::eltwise_not_bottom_shapes_empty, !bottom_shapes.empty())
      << "Eltwise: no bottom shape";
  std::string text = "num_bottoms=" + std::to_string(bottom_shapes.size()) +
                     ", bottom_shapes=" + get_shape_string(bottom_shapes[0], "[", "]") +
                     ", bottom_dtypes={";
  for (jfw::blob_data_type t : bottom_dtypes) text += get_dtype_string(t) + " ";
  return text + "}";
}

static OpReg qy_register_Eltwise("Eltwise", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Eltwise(layer));
});

}  // namespace qynetu
