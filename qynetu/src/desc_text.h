// The input descriptions' text ("[0, uint8, 0, 255], [2, fp32]"): the
// element types a description names, the words of one group, and the check
// of a whole text that the program makes before any work (the front end
// reads the groups only once the model is read, and its lines do not name
// the flag).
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

// The words of one bracketed group, commas read as blanks.
inline std::vector<std::string> desc_group_words(std::string piece) {
  for (char& c : piece) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(piece);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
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
  for (size_t open = text.find('['), close; open != std::string::npos;
       open = text.find('[', close)) {
    close = text.find(']', open);
    if (close == std::string::npos) break;
    const std::string piece = text.substr(open + 1, close - open - 1);
    const std::string at = "--descs=\"" + text + "\": [" + piece + "]";
    const std::vector<std::string> words = desc_group_words(piece);
    if (words.size() == 3) return at + " gives one bound of two" + form;
    if (words.size() != 2 && words.size() != 4)
      return at + " holds " + std::to_string(words.size()) + " item(s)" + form;
    char* end = nullptr;
    errno = 0;
    const long index = std::strtol(words[0].c_str(), &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(words[0][0])) || *end != '\0' || errno != 0 ||
        index > std::numeric_limits<int>::max())
      return at + ": \"" + words[0] + "\" is no input index" + form;
    if (!seen.insert(index).second)
      return at + ": input " + std::to_string(index) + " is described twice" + form;
    if (desc_types().count(words[1]) == 0)
      return at + ": \"" + words[1] + "\" is no data type of a description" + form;
    if (words.size() == 2) continue;
    float bound[2];
    for (int k = 0; k < 2; ++k) {
      const std::string& w = words[2 + k];
      bound[k] = std::strtof(w.c_str(), &end);
      if (*end != '\0' || !std::isfinite(bound[k]))
        return at + ": \"" + w + "\" is no finite bound" + form;
    }
    if (bound[0] > bound[1]) return at + ": the low bound is above the high one" + form;
  }
  return "";
}

}  // namespace qynetu

#endif  // QYNETU_SRC_DESC_TEXT_H_
