// What libqynetu shows to other programs. The library is compiled with
// hidden symbols by default; a declaration marked QYNETU_API is part of its
// interface: the compile driver its command-line program runs, the converter
// base and registry that user-layer plug-ins ("libimpqynetu.so") derive
// from and register into, and the helpers the tests call (the tests link the
// library itself, as a plug-in does, so that the process holds one registry
// of converters). A class marked QYNETU_API exports its members, its vtable
// and its typeinfo (which a class derived in another library needs). The
// build checks the library against qynetu/qynetu_exports.txt.
#pragma once

#define QYNETU_API __attribute__((visibility("default")))
