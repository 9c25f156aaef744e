/* What libqycompiler shows to other programs. The library is compiled with
 * hidden symbols by default; a declaration marked QYCOMPILER_API is part of
 * its interface: the flat interface, and the classes and functions of the
 * core that the front ends, the tools and the plug-ins call. A class marked
 * QYCOMPILER_API exports its members, its vtable and its typeinfo (which a
 * catch by type or a dynamic_cast in another library needs). The build
 * checks the library against qycompiler_exports.txt. The mark changes
 * nothing for a program that only calls these declarations. */
#ifndef QYCOMPILER_EXPORT_H_
#define QYCOMPILER_EXPORT_H_

#define QYCOMPILER_API __attribute__((visibility("default")))

#endif /* QYCOMPILER_EXPORT_H_ */
