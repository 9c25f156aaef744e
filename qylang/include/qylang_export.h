// What libqylang shows to other programs. The library is compiled with
// hidden symbols by default; a declaration marked QYLANG_API is part of its
// interface: the tensors, the session, the operator functions and builders
// and the number helpers of this folder that its users call (the _qylang
// Python module, the unified front end, the language's tests). A class
// marked QYLANG_API exports its members, its static data, its vtable and
// its typeinfo. qylang_exports.txt lists them all; the build checks the
// library against it. The mark changes nothing for a program that only
// calls these declarations.
#ifndef QYLANG_EXPORT_H_
#define QYLANG_EXPORT_H_

#define QYLANG_API __attribute__((visibility("default")))

#endif  // QYLANG_EXPORT_H_
