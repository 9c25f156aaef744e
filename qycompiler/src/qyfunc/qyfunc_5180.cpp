/*
 * Defines the QYFunc5180 destructor, which adds no work of its own.
 */
#include "qyfunc/qyfunc_5180.h"

namespace qycompiler {

QYFunc5180::~QYFunc5180() = default;

}  // namespace qycompiler
