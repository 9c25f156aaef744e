// Element access and integer rounding shared by the fixed-point forwards:
// values read and stored in each blob's own element type.
#pragma once

#include <cstdint>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/jfw.pb.h"

namespace jfw {

// Element i of an integer blob as a 64-bit value (0 for a float blob).
int64_t read_at(const Blob<float>& b, int64_t i);
// The range of an integer type (the 32-bit signed one for the rest).
void bounds(blob_data_type t, int64_t* lo, int64_t* hi);
int64_t saturate(int64_t v, blob_data_type t);
// Stores v saturated to the blob's type.
void write_at(Blob<float>& b, int64_t i, int64_t v);
// The values of a shape blob: INT32 (or another integer type) as stored, a
// float blob rounded.
std::vector<int64_t> shape_values(const Blob<float>& b);
// x / 2^n rounded half up (n >= 0).
int64_t round_shift(int64_t x, int n);
inline bool is_integer(blob_data_type t) { return t != DTYPE_FP32 && t != DTYPE_FP16; }
// A float blob here comes from the user's files (a float jmodel, or one half
// of it with the 8-bit one): ends the run with a line that names the layer,
// the blob (`what`) and the files to give.
void check_integer(const LayerParameter& lp, const Blob<float>& b, const char* what);
// The `n` multipliers and right shifts a layer of the 8-bit jmodel uses
// come from its files too: a layer without them is refused the same way.
void check_requant_count(const LayerParameter& lp, int n);

}  // namespace jfw
