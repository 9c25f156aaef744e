// The view the masked-fill kernel takes of a mask against its input, asked
// by the kernel and by the compiler's layer alike, so that the layer only
// hands the kernel shapes it can fill. Plain integers in, so both sides
// include it.
#ifndef MASKED_FILL_VIEW_H_
#define MASKED_FILL_VIEW_H_

#include <cstdint>

// The mask right-aligned to the input; flag 1 where the mask's axis is 1 or
// missing. The number of places where neighbouring flags differ: the kernel
// fills one change at most (a mask broadcast over leading or trailing axes).
inline int masked_fill_flag_changes(int input_dims, const int32_t* mask_shape, int mask_dims) {
  int changes = 0, prev = 0;
  for (int i = 0; i < input_dims; ++i) {
    const int m = i - (input_dims - mask_dims);
    const int flag = m < 0 || mask_shape[m] == 1 ? 1 : 0;
    if (i > 0 && flag != prev) ++changes;
    prev = flag;
  }
  return changes;
}

constexpr int kMaskedFillMaxChanges = 1;

// The kernel compares the mask and selects bitwise on 32-bit words: it
// fills FP32 data only, so a 16-bit layer mode keeps the layer in FP32.
inline constexpr bool masked_fill_takes_dtype(bool fp32) { return fp32; }

#endif  // MASKED_FILL_VIEW_H_
