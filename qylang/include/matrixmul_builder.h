// Matrix multiply [M, K] x [K, N] (+ bias) for float, fp16 and 8-bit
// quantised operands, with the reference kernels the batched and recurrent
// operators share and the chip-exact 8-bit reference.
#ifndef QYLANG_MATRIXMUL_BUILDER_H_
#define QYLANG_MATRIXMUL_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "quantize.h"
#include "qylang_export.h"

namespace qylang {

struct MatrixMulParam {
  double scale;
  QCalMode mode;
  float perlayer_bias;
  int left_zero_point;
  int right_zero_point;
  int output_zero_point;

  MatrixMulParam(double scale = 1.0, QCalMode mode = LowPrecisionSymmetric,
                 float perlayer_bias = 0.0f, int left_zero_point = 0, int right_zero_point = 0,
                 int output_zero_point = 0)
      : scale(scale),
        mode(mode),
        perlayer_bias(perlayer_bias),
        left_zero_point(left_zero_point),
        right_zero_point(right_zero_point),
        output_zero_point(output_zero_point) {}
};

// out[M, N] = left[M, K] x right[K, N] (+ bias[N] in every row), summing k
// in increasing order in T's own arithmetic.
template <typename T>
void compute_matrixmul_core(const T* left, const T* right, const T* bias, T* output, bool has_bias,
                            int M, int N, int K);

// The chip's 8-bit multiply: low precision in one 32-bit sum, high
// precision with its 16-bit intermediate and chunked reduction.
template <typename T>
QYLANG_API void compute_matrixmul_core_for_tpu_fix8b(
    const T* left, const T* right, const T* bias, T* output, bool has_bias, int M, int N, int K,
    int right_shift, QCalMode mode, int left_offset, int right_offset, int output_zero_point,
    int left_sign, int right_sign, int output_sign, double* scale);

class MatrixMulBuilder : public IRBuilder {
 public:
  MatrixMulBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                   double scale, QCalMode mode, float perlayer_bias, int left_zero_point,
                   int right_zero_point, int output_zero_point);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void common_compute(const Tensor& left, const Tensor& right, const Tensor& bias, int has_bias,
                      Tensor& output);

 private:
  void dequantising_compute();
  void integer_compute();

  bool have_bias_;
  double scale_;
  float perlayer_bias_;
  QCalMode mode_;
  int left_zero_point_, right_zero_point_, output_zero_point_;
};

QYLANG_API void matrix_mul(std::vector<Tensor*> inputs, Tensor& output,
                           MatrixMulParam param = MatrixMulParam());

}  // namespace qylang

#endif  // QYLANG_MATRIXMUL_BUILDER_H_
