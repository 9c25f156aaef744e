// Batched matrix multiply over 2 to 5 axes with broadcast batch axes: float
// operands in their own type, 8-bit operands exactly with zero points per
// reduction index into 32-bit results.
#ifndef QYLANG_MATRIXMUL_V2_BUILDER_H_
#define QYLANG_MATRIXMUL_V2_BUILDER_H_

#include <string>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct MatrixMulV2Param {
  bool is_lzp_const = false;
  int lzp_val = 0;
  std::vector<int> lzp_vec;
  bool is_rzp_const = false;
  int rzp_val = 0;
  std::vector<int> rzp_vec;
};

class MatrixMulV2Builder : public IRBuilder {
 public:
  MatrixMulV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                     bool is_lzp_const, int lzp_val, const std::vector<int>& lzp_vec,
                     bool is_rzp_const, int rzp_val, const std::vector<int>& rzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  void calcu_quant();
  template <typename T>
  void calcu_fp();

 private:
  void expand_zero_points();
  bool has_left_zero_point() const;
  bool left_zero_points_fold() const;
  std::vector<int32> folded_bias(bool with_right = true) const;
  void subtract_row_zero_points(const std::string& main_name, const std::string& result);
  void subtract_column_zero_points(const std::string& partial);

  bool has_bias_;
  bool is_lzp_const_, is_rzp_const_;
  int lzp_val_, rzp_val_;
  std::vector<int> lzp_vec_, rzp_vec_;
  int M_, N_, K_, dim_;
};

QYLANG_API void matrix_mul_v2(std::vector<Tensor*> inputs, Tensor& output, MatrixMulV2Param& param);

}  // namespace qylang

#endif  // QYLANG_MATRIXMUL_V2_BUILDER_H_
