// Requantisation arithmetic of the integer operators: how scales become
// multipliers and shifts under the process-wide quantisation mode, how an
// int32 accumulator is scaled, and the saturation and float-to-fixed helpers
// that the host references share with the chip.
#ifndef QYLANG_QUANTIZE_H_
#define QYLANG_QUANTIZE_H_

#include <cstdint>

#include "qylang_export.h"
#include "tensor.h"

namespace qylang {

enum QCalMode : int32_t {
  LowPrecisionSymmetric = 0,
  HighPrecisionSymmetric = 1,
  HighPrecisionAsymmetric = 2,
  HighPrecisionSymmetricPerChannel = 3
};

class QYLANG_API QuantizeParams {
 public:
  QuantizeParams() = default;
  ~QuantizeParams() { Clear(); }
  QuantizeParams(const QuantizeParams&) = delete;
  QuantizeParams& operator=(const QuantizeParams&) = delete;

  void Init(int num);
  void Clear();

  double* scale = nullptr;
  int32* multiplier = nullptr;
  int32* shift = nullptr;
  int32 right_shift = 0;
  int32 ele_num = 0;
  QCalMode mode = LowPrecisionSymmetric;
};

QYLANG_API void TfliteQuantizeMultiplier(double multiplier_double, int32* multiplier_fixedpoint,
                                         int* multiplier_exponent);
QYLANG_API void QuantizePreprocess(QuantizeParams* quantize_param, double* multiplier_double,
                                   int num);
QYLANG_API void QuantizePreprocess(QuantizeParams* quantize_param, double multiplier_double);
QYLANG_API int32 TfliteScaleQuantize(int multiplier, int shift, const int32* output_addr);
QYLANG_API int32 ScaleQuantize(const QuantizeParams& quantize_param, const int32* output_addr,
                               int qidx);
QYLANG_API void BiasQuantize(const Tensor& tensor, int32* buffer, bool isAsymmetric);
QYLANG_API void QuantizePostProcess(Tensor& tensor, const QuantizeParams& quantize_param);

// data clamped to the range of out_dtype (UINT32 stops at 2147483647);
// *flag becomes true when it clamps. Floats inside the range are truncated
// toward zero and a NaN gives 0. Instances: int32, float, long long and
// int64_t.
template <typename T>
QYLANG_API int64 saturate(T data, DataType out_dtype, bool* flag = nullptr);

QYLANG_API void f32_to_i32_flt(float x, uint64_t* integer_part, float* sub_part, bool sign);
QYLANG_API int32 f32_to_i32(float ifval);
QYLANG_API void f32_to_fix(void* if32, void* o_integer, DataType fix_type, int accumulate);
QYLANG_API void add_offset(int32* buffer, int32 offset, int64 count_l);

}  // namespace qylang

#endif  // QYLANG_QUANTIZE_H_
