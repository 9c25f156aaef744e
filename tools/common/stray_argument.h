// The line for the words left over after a program's flags. A blank ends a
// flag's value unless the value is quoted: "--shapes= [1,3,8,8]" leaves the
// shape standing alone, "--shapes=[1, 3, 8, 8]" cuts it after "[1,". Such a
// word is tied to its flag, with the whole value written as it must be.
#ifndef QY_TOOLS_COMMON_STRAY_ARGUMENT_H_
#define QY_TOOLS_COMMON_STRAY_ARGUMENT_H_

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qy_common {

struct bracket_flag {
  const char* name;   // "--shapes"
  std::string value;  // as the flag parser took it
};

// `words` are the leftover words in order; `otherwise` ends the line when
// no flag claims the first of them.
inline std::string stray_argument_line(const std::vector<std::string>& words,
                                       const std::vector<bracket_flag>& flags,
                                       const std::string& otherwise) {
  const std::string& word = words.front();
  auto open = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '[') - std::count(text.begin(), text.end(), ']');
  };
  for (const bracket_flag& f : flags) {
    if (f.value.empty() || (open(f.value) <= 0 && f.value.back() != ',')) continue;
    // The cut value goes on through the words until its brackets close.
    std::string whole = f.value;
    for (const std::string& w : words) {
      whole += " " + w;
      if (open(whole) <= 0 && whole.back() != ',') break;
    }
    return "unexpected argument " + word + ": a blank cut " + f.name + "=" + f.value + " and " +
           word + " stands apart from it: write " + f.name + "=\"" + whole +
           "\" (quoted, or without blanks)";
  }
  if (word.rfind('[', 0) == 0) {
    // A type word makes it a description, numbers alone a shape.
    const bool typed = word.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    for (const bracket_flag& f : flags) {
      const bool descs = std::string(f.name) == "--descs";
      if (f.value.empty() && descs == typed)
        return "unexpected argument " + word + ": " + f.name + " is empty and " + word +
               " stands apart from it (a blank after the = ends the flag): write " + f.name +
               "=\"" + word + "\"";
    }
  }
  return "unexpected argument " + word + ": " + otherwise;
}

}  // namespace qy_common

#endif  // QY_TOOLS_COMMON_STRAY_ARGUMENT_H_
