// MASKED_SELECT: the elements of input 0 where the mask is true. The output
// is dynamic (its static shape is an upper bound); the class sizes the
// chip kernel's global scratch memory; only chip classes generate code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MASKEDSELECTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MASKEDSELECTLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

// The largest extent of a shape.
int64_t get_max_value(const int* shape, int dims);
// The product of the extents; with align4 the first is raised to a multiple
// of 4 (the 4N batch layout).
int64_t get_total_count(const int* shape, int dims, bool align4);
// a / b for the scratch sizes, where a largest extent of 0 (an empty
// tensor) gives 0.
inline int64_t div_or_zero(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

class qycompiler_maskedselectlayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_MASKED_SELECT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
  bool tensor_inference(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MASKEDSELECTLAYER_H_
