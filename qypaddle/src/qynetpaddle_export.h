/* What libqynetpaddle shows to other programs. The library is compiled with
 * hidden symbols by default; a declaration marked QYNETPADDLE_API is part of
 * its interface: the compile entry the qypaddle program calls and the
 * registry's queries. The build checks the library against
 * qynetpaddle_exports.txt. */
#ifndef QYNETPADDLE_EXPORT_H_
#define QYNETPADDLE_EXPORT_H_

#define QYNETPADDLE_API __attribute__((visibility("default")))

#endif /* QYNETPADDLE_EXPORT_H_ */
