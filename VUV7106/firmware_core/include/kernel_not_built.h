// Stand-in of a kernel this backend does not carry yet: it ends the process
// naming the kernel, whatever the assertion switch says, so a layer never
// vanishes from a model without a word.
#ifndef KERNEL_NOT_BUILT_H_
#define KERNEL_NOT_BUILT_H_

[[noreturn]] void kernel_not_built(const char* source, const char* kernel);

#endif  // KERNEL_NOT_BUILT_H_
