// DEFORM_GATHER of the stand-in host library: the sampled input blocks of a
// deformable convolution.
#ifndef QYCPU_DEFORM_GATHER_H_
#define QYCPU_DEFORM_GATHER_H_

#include <cstddef>
#include <vector>

// Output [N, C, Ho * kh, Wo * kw] from input [N, C, H, W], offsets
// [N, 2 * dg * kh * kw, Ho, Wo] and, when modulated, mask [N, dg * kh * kw,
// Ho, Wo]; 0 when the shapes and the record agree, else -1.
int qycpu_deform_gather_shape(const void* param, size_t size,
                              const std::vector<std::vector<int>>& ins,
                              std::vector<std::vector<int>>& outs);
// The values, for shapes that qycpu_deform_gather_shape accepted.
void qycpu_deform_gather(const void* param, const std::vector<float*>& inputs,
                         const std::vector<std::vector<int>>& input_shapes, float* output);

#endif  // QYCPU_DEFORM_GATHER_H_
