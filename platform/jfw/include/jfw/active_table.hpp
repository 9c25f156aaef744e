// The element-wise activations of Active layers on the host: the value of
// each kind, and the 256-entry table an 8-bit layer applies. The framework's
// forwards and the front end's converter both compute them here, so the
// chip's lookup and the reference agree entry for entry.
#pragma once

#include <string>

#include "jfw/jfw.pb.h"
#include "jfw/jfw_export.h"

namespace jfw {

// Kinds numbered like ActiveParameter_ActiveType: 0 to 34.
inline constexpr int kActiveKinds = 35;

// The kind's name, 0 to 28 by name and every other value in decimal.
JFW_API std::string active_type_name(int kind);

// f(x) of the kind in single precision (double where the kind's formula
// needs it); p[0..2] are its parameters. An unknown kind is fatal.
JFW_API float active_host_value(float x, int kind, const float* p);

// p[0..2] from the layer's parameter messages (ELU, HSWISH, HSIGMOID and
// SOFT_PLUS); false for the kinds that take none, whose p stays as it was.
JFW_API bool active_params(const ActiveParameter& ap, float* p);

// table[b] for every raw input byte b: the input value (b - z_in) * s_in
// with b read as signed or unsigned, f of it requantised to
// z_out + f / s_out, rounded half away from zero and clamped (NaN to the
// low end) to the signed or unsigned 8-bit range of the output.
JFW_API void populate_active_table(bool in_signed, bool out_signed, float s_in, int z_in,
                                   float s_out, int z_out, int kind, const float* p, int* table);

}  // namespace jfw
