// One rule for the names of tensors, blobs and layers that become file
// names of a run's dumps: the file stays in the folder it is written to and
// shows as one name in a listing.
#ifndef QYCOMPILER_FILE_NAME_H_
#define QYCOMPILER_FILE_NAME_H_

#include <string>

namespace qy_file_name {

// Separators and line breaks become '_', every ".." too; a name that is
// then empty or "." (the folder itself) becomes "_".
inline void make_legal(std::string& name) {
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\n' || c == '\r') c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..")) {
    name.replace(at, 2, "_");
  }
  if (name.empty() || name == ".") name = "_";
}

}  // namespace qy_file_name

#endif  // QYCOMPILER_FILE_NAME_H_
