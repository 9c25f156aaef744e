// PyTorch's FP16 and BF16 bits (torch 1.13, .half() and .bfloat16(), both
// rounding half to even) of FP32 values at the edges of the narrow types:
// NaN, the infinities, values past the half range (65520 is the first that
// becomes infinity), ties and half subnormals. Shared by the cast
// command's test and a compiled cast's.
#ifndef QY_TOOLS_TESTS_TORCH_NARROW_CASTS_H_
#define QY_TOOLS_TESTS_TORCH_NARROW_CASTS_H_

#include <cstdint>

namespace qytest {

struct TorchNarrowCast {
  uint32_t f32;
  uint16_t f16, bf16;
};

inline constexpr TorchNarrowCast kTorchNarrowCasts[] = {
    {0x7FC00000, 0x7E00, 0xFFFF},  // NaN (any NaN stands for NaN)
    {0x7F800000, 0x7C00, 0x7F80},  // inf
    {0xFF800000, 0xFC00, 0xFF80},  // -inf
    {0x477FF000, 0x7C00, 0x4780},  // 65520
    {0xC77FF000, 0xFC00, 0xC780},  // -65520
    {0x4788B800, 0x7C00, 0x4789},  // 70000
    {0x477FE000, 0x7BFF, 0x4780},  // 65504, the largest half
    {0x477FEFFD, 0x7BFF, 0x4780},  // 65519.99
    {0x322BCC77, 0x0000, 0x322C},  // 1e-8: below half the smallest half subnormal
    {0xB22BCC77, 0x8000, 0xB22C},  // -1e-8: keeps its sign
    {0x3380D959, 0x0001, 0x3381},  // 6e-8
    {0x32FFFAE5, 0x0000, 0x3300},  // 2.98e-8
    {0x3300D959, 0x0001, 0x3301},  // 3e-8
    {0x3727C5AC, 0x00A8, 0x3728},  // 1e-5, a half subnormal
    {0xFF7FFFFF, 0xFC00, 0xFF80},  // -FLT_MAX
    {0x7F7FFFFF, 0x7C00, 0x7F80},  // FLT_MAX
    {0x3DCCCCCD, 0x2E66, 0x3DCD},  // 0.1
    {0x3F802000, 0x3C01, 0x3F80},  // 1 + 2^-10: a half exactly, BF16 below its tie
    {0x3F801000, 0x3C00, 0x3F80},  // 1 + 2^-11: a half tie, down to even
    {0x33C00000, 0x0002, 0x33C0},  // 1.5 half subnormal units: a tie, up to even
    {0x34200000, 0x0002, 0x3420},  // 2.5 half subnormal units: a tie, down to even
    {0x3F808000, 0x3C04, 0x3F80},  // 1 + 2^-8: a BF16 tie, down to even
};

// Indices of rows the compiled cast's test spoils.
inline constexpr int kTorchNarrowNaN = 0, kTorchNarrowMinusInf = 2, kTorchNarrow65520 = 3,
                     kTorchNarrowFltMax = 15;

}  // namespace qytest

#endif  // QY_TOOLS_TESTS_TORCH_NARROW_CASTS_H_
