// Where libqycompiler itself was loaded from. The libraries installed with it
// (the chip backends, the host CPU-operator library) are looked for there
// before the loader's search path.
#ifndef QYCOMPILER_LIBRARY_DIR_H_
#define QYCOMPILER_LIBRARY_DIR_H_

#include <string>

namespace qycompiler {

// Directory of the loaded libqycompiler; empty when the loader cannot say.
std::string own_library_dir();

// The path of `file_name` beside libqycompiler when such a file exists there,
// else empty.
std::string beside_own_library(const std::string& file_name);

}  // namespace qycompiler

#endif  // QYCOMPILER_LIBRARY_DIR_H_
