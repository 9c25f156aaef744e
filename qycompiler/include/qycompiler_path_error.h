// The reason a file or folder could not be read or made, for a program's
// line: strerror, with the fix where a relative name met a working folder
// that is gone. Header only: the core library's output folder, the tools'
// readers and their writers all use it, and the tools' libraries do not all
// link the core.
#ifndef QYCOMPILER_PATH_ERROR_H_
#define QYCOMPILER_PATH_ERROR_H_

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace qy {

inline std::string why_path_failed(const std::string& path, int err) {
  std::string why = std::strerror(err);
  // A relative name in a working folder removed under the run: "No such
  // file" alone would send the user looking for the file.
  char cwd[PATH_MAX];
  if (err == ENOENT && !path.empty() && path[0] != '/' && getcwd(cwd, sizeof(cwd)) == nullptr &&
      errno == ENOENT)
    why +=
        " (the working folder was deleted while the run was in it: run again in a folder "
        "that exists)";
  return why;
}

}  // namespace qy

#endif  // QYCOMPILER_PATH_ERROR_H_
