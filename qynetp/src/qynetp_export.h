// What libqynetp shows to other programs. The library is compiled with
// hidden symbols by default; a declaration marked QYNETP_API is part of its
// interface: the C entry of the reference run (QYPT_verify, loaded by
// Python through ctypes) and the entries of the front end the qynetp
// program calls. qynetp_exports.txt lists them all; the build checks the
// library against it. The mark changes nothing for a program that only
// calls these declarations; the front end's tests link its objects.
#ifndef QYNETP_EXPORT_H_
#define QYNETP_EXPORT_H_

#define QYNETP_API __attribute__((visibility("default")))

#endif  // QYNETP_EXPORT_H_
