// Shared by the tensor-array converters: the input name as the failure
// lines quote it ("Check failed: isFlowValid(INAME_STR(2)) ").
#ifndef QYNETT_OPS_TENSOR_ARRAY_H_
#define QYNETT_OPS_TENSOR_ARRAY_H_

#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"

#define INAME_STR(i) getInputName(i)

#endif  // QYNETT_OPS_TENSOR_ARRAY_H_
