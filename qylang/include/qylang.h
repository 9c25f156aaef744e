// The graph language: tensors, session functions and op functions.
#ifndef QYLANG_QYLANG_H_
#define QYLANG_QYLANG_H_

#include "active_builder.h"
#include "arg_builder.h"
#include "binary_builder.h"
#include "binary_scalar_builder.h"
#include "cast_builder.h"
#include "conv_builder.h"
#include "conv_core.h"
#include "conv_v2_builder.h"
#include "customed_ops_builder.h"
#include "data_cast.h"
#include "fatal.h"
#include "fc_int_builder.h"
#include "half_types.h"
#include "ir_builder.h"
#include "matrixmul_builder.h"
#include "matrixmul_v2_builder.h"
#include "ops_elementwise.h"
#include "permute_core.h"
#include "pool_builder.h"
#include "pool_filter_count_builder.h"
#include "pool_int_builder.h"
#include "quantize.h"
#include "reduce_builder.h"
#include "rounding.h"
#include "session.h"
#include "softmax_builder.h"
#include "softmax_int_builder.h"
#include "tensor.h"

#endif  // QYLANG_QYLANG_H_
