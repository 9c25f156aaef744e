// DtypeConvert layers: a plain numeric cast between the element types the
// layer names (not the blobs'), rounding halves away from zero.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class DtypeConvert : public BaseOp {
 public:
  explicit DtypeConvert(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::dtype_convert_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: DtypeConvert::add_layer_fix8b(): layer-name=" << name()
        << ", top[0] name=" << top_name(tops);
    return AddLayerInternal(checked_layer(bottoms, tops), bottoms, tops);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::dtype_convert_log_qynetu_add_layer_fp32_layer)
        << "qynetu: DtypeConvert::add_layer_fp32(): layer-name=" << name()
        << ", top[0] name=" << top_name(tops);
    return AddLayerInternal(checked_layer(bottoms, tops), bottoms, tops);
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

  int AddLayerInternal(const jfw::DtypeConvertLayer<float>* layer, const Blobs& bottoms,
                       const Blobs& tops);

 private:
  static std::string top_name(const Blobs& tops) {
    return tops.empty() ? std::string() : tops[0]->get_blob_name();
  }
  // The layer, with the bottom and top the cast reads and writes.
  const jfw::DtypeConvertLayer<float>* checked_layer(const Blobs& bottoms, const Blobs& tops) {
    auto* p = held_layer<jfw::DtypeConvertLayer<float>>(*this, Stop::dtype_convert_p);
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty() && p->layer_param().bottom_size() >= 1 &&
                         p->layer_param().top_size() >= 1)
        << "layer '" << name() << "' (DtypeConvert): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; one of each is needed";
    return p;
  }
};

int DtypeConvert::AddLayerInternal(const jfw::DtypeConvertLayer<float>* layer,
                                   const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = layer->layer_param();
  const jfw::DtypeConvertParameter& p = lp.dtype_convert_param();
  qylang::set_mode(qylang::COMPILE_TPU);
  qylang::Tensor in(lp.bottom(0), ToQylangDtype(static_cast<jfw::blob_data_type>(p.dtype_i())),
                    bottoms[0]->shape());
  qylang::Tensor out(lp.top(0), ToQylangDtype(static_cast<jfw::blob_data_type>(p.dtype_o())),
                     tops[0]->shape());
  qylang::cast(in, out, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  return 0;
}

void DtypeConvert::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                        std::vector<std::vector<int>>& bottom_shapes,
                                        std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        std::vector<jfw::blob_type>& bottom_types,
                                        std::vector<std::shared_ptr<float>>& bottom_data,
                                        const std::string*, const std::vector<std::string>* bottom_names,
                                        const std::vector<std::string>*, bool fast) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  layer_param.set_type("DtypeConvert");
  const std::vector<int> shape =
      gen_random_shape(2, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  set_one_in_one_out_test_layer(layer_param, "DtypeConvert", shape, jfw::DTYPE_UINT8, nullptr,
                                nullptr, bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
  layer_param.mutable_dtype_convert_param()->set_dtype_i(jfw::DTYPE_UINT8);
  layer_param.mutable_dtype_convert_param()->set_dtype_o(jfw::DTYPE_FP32);
}

std::string DtypeConvert::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                                 const std::vector<std::vector<int>>& bottom_shapes,
                                                 const std::vector<jfw::blob_data_type>&,
                                                 const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
      << "layer '" << layer_param.name() << "' (DtypeConvert): no bottom shape";
  const jfw::DtypeConvertParameter& p = layer_param.dtype_convert_param();
  return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", dtype_i=" + get_dtype_string(static_cast<jfw::blob_data_type>(p.dtype_i())) +
         ", dtype_o=" + get_dtype_string(static_cast<jfw::blob_data_type>(p.dtype_o()));
}

static OpReg qy_register_DtypeConvert("DtypeConvert",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new DtypeConvert(layer));
                                      });

}  // namespace qynetu
