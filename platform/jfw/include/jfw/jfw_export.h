// What libjfw shows to other programs. The library is compiled with hidden
// symbols by default; a declaration marked JFW_API is part of its interface:
// the declarations of this folder (the tensor, the layers and their
// registry, the network, the readers and writers, the export entries the
// core binds by name) and the generated schema classes, which protoc marks
// through its dllexport_decl option. A class marked JFW_API exports its
// members, its vtable and its typeinfo: the front ends dynamic_cast the
// layers the library creates, which needs the one typeinfo of each class.
// The build checks the library against jfw_exports.txt.
#pragma once

#define JFW_API __attribute__((visibility("default")))
