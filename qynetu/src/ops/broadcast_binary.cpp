// BroadcastBinary layers: a binary operation between two inputs of
// broadcast-compatible shapes, each a bottom or the layer's coefficient; in
// 8 bits through the shared binary lowering, in float through the graph
// language (floor modulo and floor division through the core's own layer).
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
      "BroadcastBinary",
      "broadcastbinary",
      "bcparam.is_coeff_size() == 2",
      "op_ == jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_ADD || op_ == "
      "jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_SUB",
      {{0, qylang::add},
       {1, qylang::sub},
       {2, qylang::mul},
       {3, qylang::div},
       {4, qylang::max},
       {5, qylang::min},
       {10001, qylang::gt},
       {10002, qylang::ge},
       {10003, qylang::lt},
       {10004, qylang::le},
       {10005, qylang::eq},
       {10006, qylang::ne}},
      {{0, qylang::add_shift}, {1, qylang::sub_shift}, {2, qylang::mul_shift}},
      2,
      3,
      4,
      5,
      0,
      1,
      10001,
      10006,
      10007,
      true};
  return t;
}

// The core's binary type of an operation of the layer.
qycompiler::QyBinaryType opcode_jfw2qycompiler(int op) {
  if (op >= 0 && op <= 4) return static_cast<qycompiler::QyBinaryType>(op);
  if (op == 5) return qycompiler::MIN;
  if (op >= 10001 && op <= 10009) return static_cast<qycompiler::QyBinaryType>(op);
  QYNETU_FATAL(Stop::broadcast_binary_fatal_op_code) << "op code " << op << "not recognized!\n";
}

}  // namespace

class BroadcastBinary : public BaseOp {
 public:
  explicit BroadcastBinary(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::broadcast_binary_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=" << name();
    jfw::BroadcastBinaryLayer<float>* p = cast_layer();
    const jfw::BroadcastBinaryParameter bcparam = p->layer_param().broadcast_binary_param();
    QYNETU_CHECK(Stop::broadcast_binary_bcparam_is_coeff_size_eq, bcparam.is_coeff_size() == 2);
    deploy_binary_fix8b(table(), p, bcparam.operation(), bcparam.is_coeff(), bottoms, tops);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::broadcast_binary_log_qynetu_add_layer_fp32_layer)
        << "qynetu: BroadcastBinary::add_layer_fp32(): layer-name=" << name();
    jfw::BroadcastBinaryLayer<float>* p = cast_layer();
    const jfw::BroadcastBinaryParameter bcparam = p->layer_param().broadcast_binary_param();
    QYNETU_CHECK(Stop::broadcast_binary_bcparam_is_coeff_size_eq_2, bcparam.is_coeff_size() == 2);
    deploy_binary_fp32(table(), handle, p, bcparam.operation(), bcparam.is_coeff(), bottoms, tops);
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
  jfw::BroadcastBinaryLayer<float>* cast_layer() {
    return held_layer<jfw::BroadcastBinaryLayer<float>>(*this, Stop::broadcast_binary_p);
  }
};

void BroadcastBinary::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                           std::vector<std::vector<int>>& bottom_shapes,
                                           std::vector<jfw::blob_data_type>& bottom_dtypes,
                                           std::vector<jfw::blob_type>& bottom_types,
                                           std::vector<std::shared_ptr<float>>& bottom_data,
                                           const std::string* layer_name,
                                           const std::vector<std::string>* bottom_names,
                                           const std::vector<std::string>* top_names, bool fast) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  layer_param.set_type("BroadcastBinary");
  bottom_shapes = gen_broadcast_binary_shapes(1, 4, fast);
  for (int i = 0; i < 2; ++i)
    layer_param.add_bottom("BroadcastBinary_input_" + std::to_string(++s_count));
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::broadcast_binary_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("BroadcastBinary_output_" + std::to_string(++s_count));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  for (int i = 0; i < 2; ++i) {
    bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(Stop::broadcast_binary_bottom_data_empty, bottom_data.empty(),
                    "bottom_data.empty()");
  for (int i = 0; i < 2; ++i) bottom_data.emplace_back();
  layer_param.clear_blobs();
  jfw::BroadcastBinaryParameter* bp = layer_param.mutable_broadcast_binary_param();
  for (int i = 0; i < 2; ++i) {
    layer_param.add_mul_branch(1);
    layer_param.add_rshift_branch(0);
    bp->add_is_coeff(0);
  }
  bp->set_operation(jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_ADD);
}

std::string BroadcastBinary::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>&, const std::vector<jfw::blob_type>&) {
  const jfw::BroadcastBinaryParameter& bp = layer_param.broadcast_binary_param();
  QYNETU_CHECK(Stop::broadcast_binary_bp_is_coeff_size_eq, bp.is_coeff_size() == 2)
      << "BroadcastBinary: " << bp.is_coeff_size() << " is_coeff entries";
  const bool a_coeff = bp.is_coeff(0) != 0, b_coeff = bp.is_coeff(1) != 0;
  const size_t neurons = a_coeff || b_coeff ? 1 : 2;
  QYNETU_CHECK(Stop::broadcast_binary_bottom_shapes_size_ge_neurons,
               bottom_shapes.size() >= neurons)
      << "BroadcastBinary: " << bottom_shapes.size() << " bottom shapes";
  const std::vector<int> coeff(bp.coeff_shape().begin(), bp.coeff_shape().end());
  const std::vector<int>& a = a_coeff ? coeff : bottom_shapes[0];
  const std::vector<int>& b = b_coeff ? coeff : bottom_shapes[a_coeff ? 0 : 1];
  return " num_bottoms=" + std::to_string(neurons) + ", a_is_coeff=" +
         std::to_string(bp.is_coeff(0)) + ", b_is_coeff=" + std::to_string(bp.is_coeff(1)) +
         ", a_shape=" + get_shape_string(a, "[", "]") + ", b_shape=" + get_shape_string(b, "[", "]") +
         ", op=" + get_binary_op_string(opcode_jfw2qycompiler(bp.operation()));
}

static OpReg qy_register_BroadcastBinary(
    "BroadcastBinary", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
      return std::unique_ptr<BaseOp>(new BroadcastBinary(layer));
    });

}  // namespace qynetu
