// Rounding modes of the language and the conversions that round by them:
// float rounding, integer right shifts with rounding, and the narrowing of
// floats and integers to fp16, bf16 and float exactly as the chip rounds.
#ifndef QYLANG_ROUNDING_H_
#define QYLANG_ROUNDING_H_

#include <cstdint>
#include <vector>

#include "half_types.h"
#include "qycompiler_defs.h"
#include "qylang_export.h"

namespace qylang {

enum RoundingMode : int32_t {
  ROUNDING_HALF_TO_EVEN = 0,
  ROUNDING_HALF_AWAY_FROM_ZERO = 1,
  ROUNDING_TOWARDS_ZERO = 2,
  ROUNDING_DOWN = 3,
  ROUNDING_UP = 4,
  ROUNDING_HALF_UP = 5,
  ROUNDING_HALF_DOWN = 6,
  ROUNDING_UNKNOWN = -1
};

// The core compiler's rounding mode for a language mode; a mode outside
// 0..6 is fatal.
QYLANG_API ROUND_MODE_T round_to_qycompiler(RoundingMode mode);
// x rounded to an integral float; a mode outside 0..6 is fatal.
QYLANG_API float Round(float x, RoundingMode mode);

// src / 2^shift_num rounded by the mode, for T = uint32, int32 and int64
// (long long). A shift of 0 returns src, shifts above 63 count as 63 and a
// negative shift is fatal. Unknown modes give the floor.
template <typename T>
QYLANG_API T RightShiftRound(T src, int shift_num, RoundingMode round_mode);

QYLANG_API int get_first_zero(long long v, int count);

QYLANG_API fp16 fp32_to_fp16_all(fp32 src, RoundingMode mode);
QYLANG_API bf16 fp32_to_bf16_all(fp32 src, RoundingMode mode);
bf16 fp32_to_bf16_denorm(fp32 src, RoundingMode mode);
QYLANG_API fp16 refine_fp16(fp16 src, RoundingMode mode);

// Values in [-2^31, 2^32 - 1]: int32 and uint32 sources alike.
QYLANG_API float int32_to_fp32(long long src, RoundingMode mode);
QYLANG_API fp16 int32_to_fp16(long long src, RoundingMode mode);
QYLANG_API bf16 int32_to_bf16(long long src, RoundingMode mode);

QYLANG_API void get_stride(std::vector<int>& shape, std::vector<int>& stride);

}  // namespace qylang

#endif  // QYLANG_ROUNDING_H_
