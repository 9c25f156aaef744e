// AXES_SLICE: a slice of listed axes, with the starts and ends as inputs.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_AXESSLICELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_AXESSLICELAYER_H_

#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_axesslicelayer : public virtual qycompiler_layer {
 public:
  qycompiler_axesslicelayer() = default;
  ~qycompiler_axesslicelayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_AXES_SLICE"; }
  // Constant starts and ends turn the layer into a strided slice.
  bool tensor_inference(int layer_id) override;

  // The full-rank strided-slice form (begin, end, stride 1, masks with
  // every bit set but the sliced axes) of data input ins[0] sliced by the
  // constant starts ins[1] and ends ins[2].
  void calc_slice_param(std::vector<GraphEdge*>& ins, const axes_slice_layer_param_t& lp,
                        std::vector<int>& begin, std::vector<int>& end, std::vector<int>& stride,
                        int& begin_mask, int& end_mask);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_AXESSLICELAYER_H_
