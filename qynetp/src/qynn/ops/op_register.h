// Registration of the aten converters: one static registrar per operator
// name, register_aten_<op> for the plain name and register_aten_inplace_<op>
// for the in-place name with the trailing underscore.
#ifndef QYNETP_OPS_OP_REGISTER_H_
#define QYNETP_OPS_OP_REGISTER_H_

#include <torch/script.h>

#include "qynn/framework/register.h"
#include "qynn/ops/converter_checks.h"

#define QY_REGISTER_ATEN(op, Class) \
  static ::qy::OperationRegister register_aten_##op("aten::" #op, ::qy::makeOp<Class>);

#define QY_REGISTER_ATEN_INPLACE(op, Class) \
  static ::qy::OperationRegister register_aten_inplace_##op("aten::" #op "_", ::qy::makeOp<Class>);

#define QY_REGISTER_ATEN_BOTH(op, Class) \
  QY_REGISTER_ATEN(op, Class)            \
  QY_REGISTER_ATEN_INPLACE(op, Class)

#endif  // QYNETP_OPS_OP_REGISTER_H_
