/* What libqynetd shows to other programs. The library is compiled with
 * hidden symbols by default; a declaration marked QYNETD_API is part of its
 * interface: the compile job class the Darknet program drives, the flat
 * entries (compile_cwrap, show_qylayer_type, called by name from Python),
 * the wrapper's plain-linkage operations, and the kinds listing and model
 * check of the program. A class marked QYNETD_API exports its members, its
 * vtable and its typeinfo. The build checks the library against
 * qynetd_exports.txt. */
#ifndef QYNETD_EXPORT_H_
#define QYNETD_EXPORT_H_

#define QYNETD_API __attribute__((visibility("default")))

#endif /* QYNETD_EXPORT_H_ */
