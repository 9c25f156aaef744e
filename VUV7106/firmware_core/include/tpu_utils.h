// Conversions of the compiler's codes, as the parameter records carry them,
// into the kernels' codes. Both are tables; a code outside the table fails
// while the assertion switch is on and falls back to a safe code otherwise.
#ifndef TPU_UTILS_H_
#define TPU_UTILS_H_

#include <stdint.h>

#include "backend_assert.h"
#include "chip_number.h"
#include "tpu_kernel.h"
// clang-format off
// Numbered like the compiler's DATA_TYPE_T and ROUND_MODE_T; 32 bits in records.
typedef int32_t wq_data_type_t;
typedef int32_t wq_round_mode_t;

inline data_type_t tpu_type_convert(wq_data_type_t dtype) {
  constexpr data_type_t kTypes[] = {DT_FP32, DT_FP16, DT_INT8, DT_UINT8, DT_INT16, DT_UINT16, DT_INT32, DT_UINT32, DT_BFP16};
  if (dtype >= 0 && dtype < static_cast<wq_data_type_t>(sizeof(kTypes) / sizeof(kTypes[0]))) return kTypes[dtype];
  if (get_atomic_cmodel_assert_enable()) backend_api_assert_fail(__FILE__, __LINE__, __func__, "0");
  return DT_FP32;
}

// Kernel rounding code of each compiler rounding mode; -1: not accepted.
constexpr int kTpuRoundModes[] = {
    RM_HALF_AWAY_FROM_ZERO,  // 0 half away from zero
    ROUND_HALF_UP,           // 1 half up
    ROUND_HALF_DOWN,         // 2 half down
    RM_HALF_TO_EVEN,         // 3 half to even
    -1,                      // 4 half to odd
    -1,                      // 5 half towards zero
    RM_TOWARDS_ZERO,         // 6 truncate towards zero
    -1,                      // 7 truncate away from zero
    RM_UP,                   // 8 towards plus infinity
    RM_DOWN,                 // 9 towards minus infinity
};

// The table above is the whole mapping: its size bounds every look-up.
constexpr int kTpuRoundModeCount =
    static_cast<int>(sizeof(kTpuRoundModes) / sizeof(kTpuRoundModes[0]));

static_assert(kTpuRoundModeCount == 10, "compiler rounding modes 0 to 9");

// The failure reports of both conversions name their line (20 and 54 of
// this header), and tools match on them: keep the two failure calls there.
//
// With the switch off (the compiler only estimates cost) a bad code still
// yields a code that every kernel accepts, so the commands keep a valid
// form.

inline ROUND_MODE tpu_round_mode_convert(wq_round_mode_t mode) {
  const int code = mode >= 0 && mode < kTpuRoundModeCount ? kTpuRoundModes[mode] : -1;
  if (code >= 0) return static_cast<ROUND_MODE>(code);
  if (get_atomic_cmodel_assert_enable()) backend_api_assert_fail(__FILE__, __LINE__, __func__, "0");
  return RM_HALF_TO_EVEN;
}

// The same conversions failing whatever the switch, with the lines above:
// for a kernel that has no safe fallback for a bad code.
inline data_type_t tpu_type_convert_strict(wq_data_type_t dtype) {
  if (!(dtype >= 0 && dtype <= 8)) backend_api_assert_fail(__FILE__, 20, "tpu_type_convert", "0");
  return tpu_type_convert(dtype);
}
inline ROUND_MODE tpu_round_mode_convert_strict(wq_round_mode_t mode) {
  if (!(mode >= 0 && mode < kTpuRoundModeCount && kTpuRoundModes[mode] >= 0))
    backend_api_assert_fail(__FILE__, 54, "tpu_round_mode_convert", "0");
  return tpu_round_mode_convert(mode);
}

// clang-format on

#endif  // TPU_UTILS_H_
