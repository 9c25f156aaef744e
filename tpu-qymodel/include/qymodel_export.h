/* What libqymodel shows to other programs. The library is compiled with
 * hidden symbols by default; a declaration marked QYMODEL_API is part of its
 * interface: the model file writer and reader classes and the blob digest,
 * which the core, the tools and the tests call. A class marked QYMODEL_API
 * exports its members, its vtable and its typeinfo. The build checks the
 * library against qymodel_exports.txt. The mark changes nothing for a program
 * that only calls these declarations (or compiles the sources itself, as the
 * fuzz target does). */
#ifndef QYMODEL_EXPORT_H_
#define QYMODEL_EXPORT_H_

#define QYMODEL_API __attribute__((visibility("default")))

#endif /* QYMODEL_EXPORT_H_ */
