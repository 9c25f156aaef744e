// Coeff and Coeff2Neuron layers: the layer's stored blob declared as a
// constant tensor named after the layer's top.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The constant of `blob` as the tensor of the first top.
void declare_constant(const std::string& layer, const std::string& type,
                      const jfw::Blob<float>* blob, const Blobs& tops) {
  QYNETU_REFUSE_UNLESS(!tops.empty()) << "layer '" << layer << "': no top";
  // The core compiler's tensors hold at most seven axes.
  QYNETU_REFUSE_UNLESS(blob->num_axes() <= 7)
      << "layer '" << layer << "' (" << type << "): a constant of " << blob->num_axes()
      << " axes (at most 7)";
  qylang::Tensor tensor(tops[0]->get_blob_name(), ToQylangDtype(blob->get_blob_dtype()),
                        blob->shape());
  tensor.set_tensor_type(qylang::COEFF_TENSOR);
  tensor.set_data(blob->cpu_data<char>());
  qylang::constdata(tensor);
}

// Blob 0 of a constant layer, which it must carry.
const jfw::Blob<float>* first_blob(jfw::Layer<float>& layer) {
  const jfw::LayerParameter& lp = layer.layer_param();
  QYNETU_REFUSE_UNLESS(!layer.blobs().empty())
      << "layer '" << lp.name() << "' (" << lp.type() << "): no blob to declare as a constant";
  return layer.blobs()[0].get();
}

}  // namespace

class Coeff : public BaseOp {
 public:
  explicit Coeff(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs&, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::coeff_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Coeff::add_layer_fix8b(): layer-name=" << name()
        << ", top[0] name=" << (tops.empty() ? "" : tops[0]->get_blob_name());
    add_layer_internal(first_blob(*layer()), tops);
    return 0;
  }
  int add_layer_fp32(void*, const Blobs&, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::coeff_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Coeff::add_layer_fp32(): layer-name=" << name()
        << ", top[0] name=" << (tops.empty() ? "" : tops[0]->get_blob_name());
    add_layer_internal(first_blob(*layer()), tops);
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

  void add_layer_internal(const jfw::Blob<float>* blob, const Blobs& tops) {
    declare_constant(name(), param().type(), blob, tops);
  }
};

class Coeff2Neuron : public BaseOp {
 public:
  explicit Coeff2Neuron(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs&, const Blobs& tops) override {
    add_layer_internal(tops);
    return 0;
  }
  int add_layer_fp32(void*, const Blobs&, const Blobs& tops) override {
    add_layer_internal(tops);
    return 0;
  }
  void add_layer_internal(const Blobs& tops) {
    declare_constant(name(), param().type(), first_blob(*layer()), tops);
  }
};

void Coeff::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                 std::vector<std::vector<int>>& bottom_shapes,
                                 std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data,
                                 const std::string*, const std::vector<std::string>* bottom_names,
                                 const std::vector<std::string>* top_names, bool fast) {
  QYNETU_CHECK_TEXT(Stop::coeff_bottom_names_eq_nullptr, bottom_names == nullptr,
                    "bottom_names == NULL");
  QYNETU_CHECK_TEXT(Stop::coeff_bottom_shapes_empty, bottom_shapes.empty(),
                    "bottom_shapes.empty()");
  QYNETU_CHECK_TEXT(Stop::coeff_bottom_dtypes_empty, bottom_dtypes.empty(),
                    "bottom_dtypes.empty()");
  QYNETU_CHECK_TEXT(Stop::coeff_bottom_types_empty, bottom_types.empty(), "bottom_types.empty()");
  QYNETU_CHECK_TEXT(Stop::coeff_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  std::string top = "Coeff_output_";
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::coeff_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    top = (*top_names)[0];
  }
  const std::vector<int> shape =
      gen_random_shape(1, 8, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  jfw::NetParameter net;
  append_one_coeff_layer(&net, top, 0, top, shape, dtype, nullptr);
  QYNETU_CHECK_TEXT(Stop::coeff_net_layer_size_eq_1, net.layer_size() == 1,
                    "net.layer_size() == 1");
  layer_param.CopyFrom(net.layer(0));
}

std::string Coeff::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                          const std::vector<std::vector<int>>&,
                                          const std::vector<jfw::blob_data_type>&,
                                          const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(layer_param.blobs_size() >= 1)
      << "layer '" << layer_param.name() << "' (Coeff): no blob";
  const jfw::BlobProto& b = layer_param.blobs(0);
  std::vector<int> shape;
  for (int i = 0; i < b.shape().dim_size(); ++i)
    shape.push_back(static_cast<int>(b.shape().dim(i)));
  return "coeff shape=" + get_shape_string(shape, "[", "]") + "," +
         get_dtype_string(static_cast<jfw::blob_data_type>(b.dtype()));
}

static OpReg qy_register_Coeff("Coeff", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Coeff(layer));
});
static OpReg qy_register_Coeff2Neuron("Coeff2Neuron",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new Coeff2Neuron(layer));
                                      });

}  // namespace qynetu
