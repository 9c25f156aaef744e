// A shape as reports show it: "[2, 3, 4]".
#ifndef QYLANG_SRC_SHAPE_TEXT_H_
#define QYLANG_SRC_SHAPE_TEXT_H_

#include <string>
#include <vector>

namespace qylang {

inline std::string shape_text(const std::vector<int>& s) {
  std::string text;
  for (int d : s) text += (text.empty() ? "" : ", ") + std::to_string(d);
  return "[" + text + "]";
}

}  // namespace qylang

#endif  // QYLANG_SRC_SHAPE_TEXT_H_
