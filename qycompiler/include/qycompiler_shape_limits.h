// The most dimensions a tensor shape of the compiler's interfaces has.
#ifndef QYCOMPILER_SHAPE_LIMITS_H_
#define QYCOMPILER_SHAPE_LIMITS_H_

namespace qycompiler {

constexpr int MAX_SHAPE_DIMS = 8;

}  // namespace qycompiler

#endif  // QYCOMPILER_SHAPE_LIMITS_H_
