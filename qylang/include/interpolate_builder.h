// 2-D resize of an NCHW tensor by the coordinate rules of a framework:
// nearest neighbour or bilinear, to an explicit size or by scale factors.
#ifndef QYLANG_INTERPOLATE_BUILDER_H_
#define QYLANG_INTERPOLATE_BUILDER_H_

#include <cstdint>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

enum PlatForm : int32_t { CAFFE = 0, TENSORFLOW = 1, PYTORCH = 2, OPENCV = 3, ONNX = 4 };
enum InterpolateMode : int32_t { NEAREST = 0, BILINEAR = 1 };

struct InterpolateParam {
  PlatForm platform = CAFFE;
  InterpolateMode method = NEAREST;
  bool align_corners = false;
  bool half_pixel_centers = false;
  InterpolateParam() = default;
  InterpolateParam(PlatForm platform, InterpolateMode method, bool align_corners,
                   bool half_pixel_centers)
      : platform(platform),
        method(method),
        align_corners(align_corners),
        half_pixel_centers(half_pixel_centers) {}
};

class InterpolateBuilder : public IRBuilder {
 public:
  InterpolateBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                     std::vector<int> size, std::vector<float> scale_factor,
                     const InterpolateParam& param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // The two bilinear source indices and the fraction along one axis.
  void getIndex(int src_len, int oidx, float scale, int* src_idx, float* weight,
                bool cal_hidx) const;
  // The two bilinear weights of the fraction in_f.
  void compute_interpolation_weights(float* weights, float in_f) const;

 private:
  template <typename T>
  void Eval(const T* data_i, T* data_o, DataType dtype);
  // Output height and width by the size or the scale factors.
  void output_size(int* oh, int* ow) const;
  int nearest_index(int i, int len, float scale) const;

  std::vector<int> size_;
  std::vector<float> scale_factor_;
  InterpolateParam p_param_;
  float scale_h = 0.0f;
  float scale_w = 0.0f;
};

QYLANG_API void interpolate(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> size,
                            std::vector<float> scale_factor, const InterpolateParam& param);

}  // namespace qylang

#endif  // QYLANG_INTERPOLATE_BUILDER_H_
