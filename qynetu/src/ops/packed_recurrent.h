// The GRU and the PyTorch-style LSTM: computed in float only, their weights
// re-arranged on the host and handed to one flat-interface layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qynetu/base_op.h"

namespace qynetu {

// What tells the two kinds apart.
struct PackedRecurrentKind {
  const char* log_name;  // "LSTM" or "GRU" in the log and fatal texts
  const char* type;      // layer type and generated blob prefix
  int gates;
  bool lstm;  // 3 bottoms and tops, any layer count; else the GRU's 2
};

class PackedRecurrent : public BaseOp {
 public:
  PackedRecurrent(const std::shared_ptr<jfw::Layer<float>>& layer, const PackedRecurrentKind& kind)
      : BaseOp(layer), kind_(kind) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottom, const Blobs& top) override;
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

 protected:
  // Whether the held layer is of the kind's framework class.
  virtual bool is_kind_layer() const = 0;

 private:
  PackedRecurrentKind kind_;
  long long weight_count_ = 0;
};

}  // namespace qynetu
