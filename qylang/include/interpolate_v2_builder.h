// Nearest-neighbour resize of UINT8 NCHW images on the host, the source
// index by a fixed-point multiplier and shift (mode 0) or a float scale.
// There is no compiled form.
#ifndef QYLANG_INTERPOLATE_V2_BUILDER_H_
#define QYLANG_INTERPOLATE_V2_BUILDER_H_

#include <vector>

#include "interpolate_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct InterpolateV2Param {
  int mode = 0;
  InterpolateMode method = NEAREST;
  bool align_corners = false;
  bool half_pixel_centers = false;
  InterpolateV2Param() = default;
  InterpolateV2Param(int mode, InterpolateMode method, bool align_corners, bool half_pixel_centers)
      : mode(mode),
        method(method),
        align_corners(align_corners),
        half_pixel_centers(half_pixel_centers) {}
};

class InterpolateV2Builder : public IRBuilder {
 public:
  InterpolateV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                       std::vector<int> size, std::vector<int> multiplier, std::vector<int> shift,
                       const InterpolateV2Param& param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int source_index(int i, int axis, int len) const;

  std::vector<int> size_;
  std::vector<int> multiplier_;
  std::vector<int> shift_;
  InterpolateV2Param p_param_;
  float scale_h = 0.0f;
  float scale_w = 0.0f;
};

QYLANG_API void interpolate_v2(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> size,
                               std::vector<int> multiplier, std::vector<int> shift,
                               const InterpolateV2Param& param);

}  // namespace qylang

#endif  // QYLANG_INTERPOLATE_V2_BUILDER_H_
