// The kernel's flags of the mapping that holds an address: the "VmFlags"
// line of /proc/self/smaps, two-letter codes ("hg": the memory asked for
// huge pages).
#ifndef QY_TOOLS_TESTS_MAPPING_FLAGS_H_
#define QY_TOOLS_TESTS_MAPPING_FLAGS_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace qytest {

// The flags of the mapping holding `p`, each followed by a space; "" when
// no mapping holds it or the system does not list flags.
inline std::string mapping_flags(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long first = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping's own line starts with its range ("7f..-7f.. rw-p ...");
    // the field lines start with a name and a colon.
    if (line.find(':') > line.find(' ') && (head >> std::hex >> first >> dash >> end) &&
        dash == '-') {
      inside = at >= first && at < end;
      continue;
    }
    if (inside && line.compare(0, 8, "VmFlags:") == 0) return line.substr(8) + " ";
  }
  return "";
}

inline bool asks_for_huge_pages(const void* p) {
  return mapping_flags(p).find(" hg ") != std::string::npos;
}

}  // namespace qytest

#endif  // QY_TOOLS_TESTS_MAPPING_FLAGS_H_
