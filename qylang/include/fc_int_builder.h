// Asymmetric 8-bit fully connected layer into exact 32-bit sums, the weight
// stored [K, N] or transposed [N, K].
#ifndef QYLANG_FC_INT_BUILDER_H_
#define QYLANG_FC_INT_BUILDER_H_

#include <vector>

#include "conv_v2_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct QYLANG_API FCIntParam {
  bool has_bias = false;
  bool weight_transpose = false;
  bool is_izp_const = true;
  int izp_val = 0;
  std::vector<int> izp_vec;
  bool is_kzp_const = true;
  int kzp_val = 0;
  std::vector<int> kzp_vec;

  FCIntParam(bool weight_transpose = false, ValueParam* izp = nullptr, ValueParam* kzp = nullptr);
};

class FCIntBuilder : public IRBuilder {
 public:
  FCIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
               bool has_bias, bool weight_transpose, bool is_izp_const, int izp_val,
               const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
               const std::vector<int>& kzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand_zero_points();
  int32 weight_at(int k, int n) const;

  bool has_bias_, is_izp_const_, is_kzp_const_, weight_transpose_;
  int izp_val_, kzp_val_;
  std::vector<int> izp_vec_, kzp_vec_;
};

QYLANG_API void fc_int(const std::vector<Tensor*>& inputs, Tensor& output, const FCIntParam& param);

}  // namespace qylang

#endif  // QYLANG_FC_INT_BUILDER_H_
