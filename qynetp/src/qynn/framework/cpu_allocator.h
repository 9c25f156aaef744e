#ifndef QYNETP_QYNN_FRAMEWORK_CPU_ALLOCATOR_H_
#define QYNETP_QYNN_FRAMEWORK_CPU_ALLOCATOR_H_

namespace qy {

// From the first call on, libtorch's CPU tensors are allocated so that the
// block a dropped value frees serves the next value of its size (see the
// source). Every call after the first does nothing.
void useReusingCPUAllocator();

}  // namespace qy

#endif  // QYNETP_QYNN_FRAMEWORK_CPU_ALLOCATOR_H_
