// The input files of a folder that no input reads: "input<digits><suffix>"
// names other than input0 to input<count - 1>. A file meant for an input the
// net does not have (or named so that no input reads it) would leave the
// user's values unused without a word.
#ifndef QY_TOOLS_COMMON_UNREAD_INPUT_H_
#define QY_TOOLS_COMMON_UNREAD_INPUT_H_

#include <dirent.h>

#include <cstddef>
#include <string>

namespace qy_common {

// The first such name (in byte order); "" when there is none or the
// folder cannot be listed (its reader names that).
inline std::string unread_input_file(const std::string& folder, size_t count,
                                     const std::string& suffix) {
  std::string first;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return first;
  const size_t fixed = 5 + suffix.size();  // "input" and the suffix
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= fixed || name.compare(0, 5, "input") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        name.find_first_not_of("0123456789", 5) != name.size() - suffix.size()) {
      continue;
    }
    bool read = false;
    for (size_t j = 0; j < count && !read; ++j) read = name == "input" + std::to_string(j) + suffix;
    if (!read && (first.empty() || name < first)) first = name;
  }
  closedir(dir);
  return first;
}

// "input0<suffix>, input1<suffix>, ..." for `count` inputs.
inline std::string input_file_names(size_t count, const std::string& suffix) {
  std::string names;
  for (size_t j = 0; j < count; ++j)
    names += (j == 0 ? "" : ", ") + ("input" + std::to_string(j) + suffix);
  return names;
}

}  // namespace qy_common

#endif  // QY_TOOLS_COMMON_UNREAD_INPUT_H_
