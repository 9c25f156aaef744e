/* What libqynett shows to other programs. The library is compiled with
 * hidden symbols by default; a declaration marked QYNETT_API is part of its
 * interface: the entries its command-line program calls (framework/compiler.h)
 * and the plain-record verification entry that Python reaches through ctypes
 * (framework/verify.h). The build checks the library against
 * qynett/qynett_exports.txt. The mark changes nothing for a program that
 * only calls these declarations, nor for the tests, which link the library's
 * objects. */
#ifndef QYNETT_FRAMEWORK_QYNETT_EXPORT_H_
#define QYNETT_FRAMEWORK_QYNETT_EXPORT_H_

#define QYNETT_API __attribute__((visibility("default")))

#endif /* QYNETT_FRAMEWORK_QYNETT_EXPORT_H_ */
