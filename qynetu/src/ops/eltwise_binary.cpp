// EltwiseBinary layers: a binary operation between two inputs of one shape,
// each a bottom or the layer's coefficient (used with its stored shape); in
// 8 bits through the shared binary lowering, which has no division.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "binary_lowering.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

int s_count = 0;

const BinaryTable& table() {
  static const BinaryTable t = {
      "EltwiseBinary",
      "eltwisebinary",
      "eltparam.is_coeff_size() == 2",
      "op_ == jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_ADD || op_ == "
      "jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_SUB",
      {{0, qylang::add},
       {1, qylang::sub},
       {2, qylang::mul},
       {3, qylang::div},
       {4, qylang::max},
       {5, qylang::min},
       {6, qylang::gt},
       {7, qylang::ge},
       {8, qylang::lt},
       {9, qylang::le},
       {10, qylang::eq},
       {11, qylang::ne}},
      {{0, qylang::add_shift}, {1, qylang::sub_shift}, {2, qylang::mul_shift}},
      2,
      3,
      4,
      5,
      0,
      1,
      6,
      11,
      12,
      false};
  return t;
}

qycompiler::QyBinaryType opcode_jfw2qycompiler(int op) {
  if (op >= 0 && op <= 4) return static_cast<qycompiler::QyBinaryType>(op);
  if (op == 5) return qycompiler::MIN;
  if (op >= 6 && op <= 12) return static_cast<qycompiler::QyBinaryType>(op - 6 + 10001);
  QYNETU_FATAL(Stop::eltwise_binary_fatal_op_code) << "op code " << op << "not recognized!\n";
}

}  // namespace

class EltwiseBinary : public BaseOp {
 public:
  explicit EltwiseBinary(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::eltwise_binary_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=" << name();
    jfw::EltwiseBinaryLayer<float>* p = cast_layer();
    const jfw::EltwiseBinaryParameter& eltparam = p->layer_param().eltwise_binary_param();
    if (eltparam.operation() == jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_DIV) {
      QYNETU_FATAL(Stop::eltwise_binary_fatal_eltwisebinary_div_layer_should_be)
          << "EltwiseBinary(DIV) layer should be processed with forward_with_float()!\n";
    }
    QYNETU_CHECK(Stop::eltwise_binary_eltparam_is_coeff_size_eq, eltparam.is_coeff_size() == 2);
    deploy_binary_fix8b(table(), p, eltparam.operation(), eltparam.is_coeff(), bottoms, tops);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::eltwise_binary_log_qynetu_add_layer_fp32_layer)
        << "qynetu: EltwiseBinary::add_layer_fp32(): layer-name=" << name();
    jfw::EltwiseBinaryLayer<float>* p = cast_layer();
    const jfw::EltwiseBinaryParameter& eltparam = p->layer_param().eltwise_binary_param();
    QYNETU_CHECK(Stop::eltwise_binary_eltparam_is_coeff_size_eq_2, eltparam.is_coeff_size() == 2);
    deploy_binary_fp32(table(), handle, p, eltparam.operation(), eltparam.is_coeff(), bottoms,
                       tops);
    return 0;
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
  jfw::EltwiseBinaryLayer<float>* cast_layer() {
    return held_layer<jfw::EltwiseBinaryLayer<float>>(*this, Stop::eltwise_binary_p);
  }
};

void EltwiseBinary::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                         std::vector<std::vector<int>>& bottom_shapes,
                                         std::vector<jfw::blob_data_type>& bottom_dtypes,
                                         std::vector<jfw::blob_type>& bottom_types,
                                         std::vector<std::shared_ptr<float>>& bottom_data,
                                         const std::string* layer_name,
                                         const std::vector<std::string>* bottom_names,
                                         const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("EltwiseBinary");
  int op = rand() % 13;
  // Division and squared difference are not drawn: they become subtract and add.
  if (op == 3) op = 1;
  if (op == 12) op = 0;
  const size_t num_bottoms =
      set_same_shape_test_bottoms(layer_param, "EltwiseBinary", s_count, bottom_shapes,
                                  bottom_dtypes, bottom_types, bottom_data, layer_name,
                                  bottom_names, top_names, fast);
  layer_param.clear_blobs();
  for (size_t i = 0; i < num_bottoms; ++i) {
    layer_param.add_mul_branch(static_cast<uint32_t>(rand() % 32 + 1));
    layer_param.add_rshift_branch(static_cast<uint32_t>(rand() % 8 + 1));
  }
  if (op == 2 && num_bottoms > 1) {
    layer_param.set_mul_branch(1, 1);
    layer_param.set_rshift_branch(1, 0);
  }
  if (op >= 6 && op <= 11) {
    for (size_t i = 0; i < num_bottoms; ++i) layer_param.set_rshift_branch(static_cast<int>(i), 0);
  }
  jfw::EltwiseBinaryParameter* ep = layer_param.mutable_eltwise_binary_param();
  ep->set_operation(static_cast<jfw::EltwiseBinaryParameter_EltwiseBinaryOp>(op));
  ep->add_is_coeff(0);
  ep->add_is_coeff(0);
  ep->clear_coeff_shape();
}

std::string EltwiseBinary::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::eltwise_binary_not_bottom_shapes_empty, !bottom_shapes.empty())
      << "EltwiseBinary: no bottom shape";
  std::string text =
      "num_bottoms=" + std::to_string(bottom_shapes.size()) + ", op=" +
      get_binary_op_string(opcode_jfw2qycompiler(layer_param.eltwise_binary_param().operation())) +
      ", bottom_shapes=" + get_shape_string(bottom_shapes[0], "[", "]") + ", bottom_dtypes={";
  for (jfw::blob_data_type t : bottom_dtypes) text += get_dtype_string(t) + " ";
  return text + "}";
}

static OpReg qy_register_EltwiseBinary(
    "EltwiseBinary", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
      return std::unique_ptr<BaseOp>(new EltwiseBinary(layer));
    });

}  // namespace qynetu
