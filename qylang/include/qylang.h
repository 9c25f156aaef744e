// The graph language: tensors, session functions and op functions.
#ifndef QYLANG_QYLANG_H_
#define QYLANG_QYLANG_H_

#include "customed_ops_builder.h"
#include "fatal.h"
#include "ir_builder.h"
#include "session.h"
#include "tensor.h"

#endif  // QYLANG_QYLANG_H_
