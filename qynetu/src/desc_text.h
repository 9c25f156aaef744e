// The input descriptions' text ("[0, uint8, 0, 255], [2, fp32]"): the
// element types a description names, one reading of its groups, and the
// check of a whole text that the program makes before any work (the front
// end's parseDesc reads the same groups only once the model is read, and
// its lines do not name the flag).
#ifndef QYNETU_SRC_DESC_TEXT_H_
#define QYNETU_SRC_DESC_TEXT_H_

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/blob.hpp"

namespace qynetu {

inline const std::map<std::string, jfw::blob_data_type>& desc_types() {
  static const std::map<std::string, jfw::blob_data_type> types = {
      {"fp32", jfw::DTYPE_FP32},    {"int32", jfw::DTYPE_INT32}, {"uint32", jfw::DTYPE_UINT32},
      {"uint8", jfw::DTYPE_UINT8},  {"int8", jfw::DTYPE_INT8},   {"int16", jfw::DTYPE_INT16},
      {"uint16", jfw::DTYPE_UINT16}};
  return types;
}

// The text between each pair of brackets, in order; `left_open` says a
// group has no closing bracket (what follows it is no group).
inline std::vector<std::string> bracket_groups(const std::string& text, bool* left_open) {
  std::vector<std::string> pieces;
  *left_open = false;
  for (size_t open = text.find('['); open != std::string::npos;) {
    const size_t close = text.find(']', open);
    if (close == std::string::npos) {
      *left_open = true;
      break;
    }
    pieces.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('[', close);
  }
  return pieces;
}

// One group of a --descs text as read: its words (commas read as blanks)
// and what each word reads as. Whether that makes a description is for the
// reader to judge: the program's check before any work is stricter than the
// front end's own reading.
struct DescGroup {
  std::vector<std::string> words;
  bool index_read = false;    // words[0] is a whole number from 0 that fits an int
  bool index_digits = false;  // ... and begins with a digit (no sign)
  long index = 0;
  const jfw::blob_data_type* type = nullptr;  // words[1]'s, when it names one
  // words[2] and words[3] where present; `bound_read` when the whole word is a number.
  float bound[2] = {std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::quiet_NaN()};
  bool bound_read[2] = {false, false};
};

inline DescGroup read_desc_group(const std::string& piece) {
  DescGroup g;
  std::string blanked = piece;
  for (char& c : blanked) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(blanked);
  for (std::string w; in >> w;) g.words.push_back(w);
  if (g.words.empty()) return g;
  char* end = nullptr;
  errno = 0;
  g.index = std::strtol(g.words[0].c_str(), &end, 10);
  g.index_read =
      *end == '\0' && errno == 0 && g.index >= 0 && g.index <= std::numeric_limits<int>::max();
  g.index_digits = std::isdigit(static_cast<unsigned char>(g.words[0][0])) != 0;
  if (g.words.size() > 1) {
    const auto type = desc_types().find(g.words[1]);
    if (type != desc_types().end()) g.type = &type->second;
  }
  for (size_t k = 2; k < g.words.size() && k < 4; ++k) {
    g.bound[k - 2] = std::strtof(g.words[k].c_str(), &end);
    g.bound_read[k - 2] = *end == '\0';
  }
  return g;
}

// The first fault inside the groups of a --descs text, as one line naming
// the flag and the valid form; empty when there is none. Text between the
// groups and a group left open are the caller's to refuse first. Whether
// an index names an input of the net is known only once the model is read.
inline std::string descs_problem(const std::string& text) {
  std::string types;
  for (const auto& t : desc_types()) types += (types.empty() ? "" : ", ") + t.first;
  const std::string form =
      "; give each description as [index, type] or [index, type, low, high], the index a whole "
      "number from 0, the type one of " +
      types + ", low <= high finite numbers";
  std::set<long> seen;
  bool left_open = false;
  for (const std::string& piece : bracket_groups(text, &left_open)) {
    const DescGroup g = read_desc_group(piece);
    const std::string at = "--descs=\"" + text + "\": [" + piece + "]";
    if (g.words.size() == 3) return at + " gives one bound of two" + form;
    if (g.words.size() != 2 && g.words.size() != 4)
      return at + " holds " + std::to_string(g.words.size()) + " item(s)" + form;
    if (!g.index_read || !g.index_digits)
      return at + ": \"" + g.words[0] + "\" is no input index" + form;
    if (!seen.insert(g.index).second)
      return at + ": input " + std::to_string(g.index) + " is described twice" + form;
    if (g.type == nullptr)
      return at + ": \"" + g.words[1] + "\" is no data type of a description" + form;
    if (g.words.size() == 2) continue;
    for (int k = 0; k < 2; ++k) {
      if (!g.bound_read[k] || !std::isfinite(g.bound[k]))
        return at + ": \"" + g.words[2 + k] + "\" is no finite bound" + form;
    }
    if (g.bound[0] > g.bound[1]) return at + ": the low bound is above the high one" + form;
  }
  return "";
}

}  // namespace qynetu

#endif  // QYNETU_SRC_DESC_TEXT_H_
