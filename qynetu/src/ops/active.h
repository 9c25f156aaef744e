// Active layers: an element-wise activation of one of 35 kinds. In 8 bits the
// whole activation, with the input's dequantisation and the output's
// requantisation, becomes a 256-entry table applied by one lookup.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qynetu/base_op.h"

namespace qynetu {

class QYNETU_API Active : public BaseOp {
 public:
  explicit Active(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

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
};

QYNETU_API std::string getActiveTypeName(int type);
QYNETU_API float HostActive(float x, int type, const float* params);
// T: int8_t or uint8_t, the 8-bit type of both the input values and the
// results.
template <typename T>
QYNETU_API void PopulateLookupTable(float s_in, int z_in, float s_out, int z_out, int type,
                                    const float* params, int* table);

}  // namespace qynetu
