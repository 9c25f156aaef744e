// What libbackend_7104x shows to other programs. The library is compiled with
// hidden symbols by default; a declaration marked BACKEND_EXPORT (or a block
// between BACKEND_EXPORT_BEGIN and BACKEND_EXPORT_END) is part of its
// interface: the flat C entry points, the entries bound by name, the C
// model's simulators, the kernel interface of plug-in kernels and the device
// runtime, and the few kernels and helpers that the test programs running on
// the library call. backend_exports.txt lists them all; the build checks the
// library against it. The mark changes nothing for a program that only calls
// these declarations.
#ifndef BACKEND_EXPORT_H_
#define BACKEND_EXPORT_H_

#define BACKEND_EXPORT __attribute__((visibility("default")))
#define BACKEND_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define BACKEND_EXPORT_END _Pragma("GCC visibility pop")

#endif  // BACKEND_EXPORT_H_
