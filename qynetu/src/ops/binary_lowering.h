// The lowering shared by the two-input binary converters (BroadcastBinary,
// EltwiseBinary): each input position is a bottom or the layer's coefficient
// blob; in 8 bits the operands are rescaled symmetrically (multipliers and
// right shifts) or, with zero points, asymmetrically (version 10).
#pragma once

#include <google/protobuf/repeated_field.h>

#include <map>
#include <string>

#include "ops_elementwise.h"
#include "qynetu/base_op.h"

namespace qynetu {

using BinaryFunc = void (*)(const qylang::Tensor&, const qylang::Tensor&, qylang::Tensor&);
using BinaryShiftFunc = void (*)(const qylang::Tensor&, const qylang::Tensor&, int,
                                 qylang::Tensor&, qylang::RoundingMode, bool);

// What differs between the converters: operation codes and message texts.
struct BinaryTable {
  const char* kind;        // the layer type, for messages
  const char* op_name;     // in the float map check: "broadcastbinary"
  const char* count_text;  // the is_coeff count check
  const char* add_sub_text;
  std::map<int, BinaryFunc> funcs;
  std::map<int, BinaryShiftFunc> shift_funcs;
  int mul, div, max, min, add, sub, cmp_lo, cmp_hi, squared_diff;
  bool align_coeff;  // the coefficient takes the top's rank
};

// The 8-bit deploy of layer `p` with operation `op`.
void deploy_binary_fix8b(const BinaryTable& t, jfw::Layer<float>* p, int op,
                         const google::protobuf::RepeatedField<int32_t>& is_coeff,
                         const Blobs& bottoms, const Blobs& tops);
// The float deploy; floor modulo and floor division go to the core's
// broadcast-binary layer through `handle`.
void deploy_binary_fp32(const BinaryTable& t, void* handle, jfw::Layer<float>* p, int op,
                        const google::protobuf::RepeatedField<int32_t>& is_coeff,
                        const Blobs& bottoms, const Blobs& tops);

// The 8-bit multiplier scalar of a multiplier read as a signed 32-bit value:
// UINT8 for 0..255, INT8 for -128..-1; any other value stops the process
// with a line naming the layer.
qylang::Scalar multiplier_scalar(const std::string& layer, const char* kind, int64_t m, int k);

}  // namespace qynetu
