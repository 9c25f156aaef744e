// Element access of the fixed-point forwards for units beside
// fixpoint_forward.cpp: values read from and written to a blob's own
// element type, saturated to it.
#pragma once

#include <cstdint>

#include "jfw/blob.hpp"

namespace jfw {

int64_t fixed_read(const Blob<float>& b, int64_t i);
// Stores v saturated to the blob's integer type.
void fixed_write(Blob<float>& b, int64_t i, int64_t v);
// v held to the range of the integer type t.
int64_t fixed_saturate(int64_t v, blob_data_type t);
// x / 2^n rounded half up (n >= 0).
int64_t fixed_round_shift(int64_t x, int n);

}  // namespace jfw
