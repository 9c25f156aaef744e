/*
 * Turns the text of list flags into names, shapes and input descriptions. split_items cuts text at
 * commas and blanks, and the number readers accept an item only when the whole of it is a number.
 * parseDesc checks what stands between the bracketed groups before it reads them, while
 * parseShapesFlag reads the shapes first. Bad text goes to tool_fail, and the code after such a
 * call relies on it not returning.
 */
#include "common/parser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace qy {

std::vector<std::string> split_items(const std::string& group) {
  std::string text = group;
  for (char& c : text)
    if (c == ',') c = ' ';
  // Reading with >> skips runs of blanks, so "a,,b" gives a and b, and commas alone give no item.
  std::istringstream in(text);
  std::vector<std::string> items;
  std::string item;
  while (in >> item) items.push_back(item);
  return items;
}

std::vector<std::string> parseNames(const std::string& text) { return split_items(text); }

int parse_int_item(const std::string& item, const char* what, const std::string& context) {
  errno = 0;
  char* end = nullptr;
  const long v = strtol(item.c_str(), &end, 10);
  // For "12x" strtol leaves end at the x, which refuses the item. errno is cleared above because
  // strtol sets it on overflow but never resets it; the int range is tested apart, since a wider
  // long holds 2147483648 without an error.
  if (item.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    tool_fail(std::string("Invalid ") + what + " " + item + " in " + context);
  return static_cast<int>(v);
}

namespace {

float parse_float_item(const std::string& item, const std::string& context) {
  errno = 0;
  char* end = nullptr;
  const float v = strtof(item.c_str(), &end);
  // strtof reads "inf" and "nan" without an error, hence the isfinite test.
  if (item.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    tool_fail("Invalid bound " + item + " in " + context);
  return v;
}

}  // namespace

void checkBetweenGroups(const std::string& text, const char* flag) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '[') {
      const size_t close = text.find(']', i + 1);
      if (close == std::string::npos) return;  // the group reader names it
      i = close + 1;
      continue;
    }
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    // In "[1,3]] [2]" the second ] stands at i, and the quoted text runs up to the next [.
    size_t end = text.find('[', i);
    if (end == std::string::npos) end = text.size();
    tool_fail(std::string(flag) + "=\"" + text + "\" holds \"" + text.substr(i, end - i) +
              "\" outside its bracketed groups; give each as [a, b, ...]");
  }
}

std::vector<std::vector<int>> parseShapesFlag(const std::string& text) {
  std::vector<std::vector<int>> shapes = parseShapes<'[', ']'>(text, kShapesForm);
  // Text such as 1,3,224 has no bracket and passes as no shape; make_inputs then refuses it by the
  // count.
  if (text.find('[') != std::string::npos) checkBetweenGroups(text, "--shapes");
  return shapes;
}

DescTable parseDesc(const std::string& text, DescSyntax syntax) {
  checkBetweenGroups(text, "--descs");
  DescTable table;
  for (const std::string& group : parseBrace<'[', ']'>(text)) {
    const std::string context = "[" + group + "]";
    const std::vector<std::string> fields = split_items(group);
    if (fields.empty()) tool_fail("No tensor index given.");
    const int index = parse_int_item(fields[0], "tensor index", context);
    if (fields.size() < 2) tool_fail("No data type given.");
    const std::string& type = fields[1];
    Desc desc;
    if (type == "fp32") {
      desc.dtype = kFP32;
      // Either bound of fp32 may be left out; desc then keeps the value a new Desc has.
      if (fields.size() > 2) desc.low.f = parse_float_item(fields[2], context);
      if (fields.size() > 3) desc.high.f = parse_float_item(fields[3], context);
    } else {
      // Under kTorch "bool" matches no branch and ends in the refusal below.
      if (type == "bool" && syntax == DescSyntax::kDefault) {
        desc.dtype = kBOOL;
      } else if (type == "int32") {
        desc.dtype = kINT32;
      } else if (type == "int64") {
        desc.dtype = kINT64;
      } else if (type == "uint8") {
        desc.dtype = kUINT8;
      } else {
        tool_fail("Invalid data type " + type + " in " + context + ": --descs takes " +
                  (syntax == DescSyntax::kTorch ? "fp32, int32, int64 or uint8"
                                                : "fp32, bool, int32, int64 or uint8"));
      }
      const size_t needed = syntax == DescSyntax::kTorch ? 4 : 3;
      if (fields.size() < needed) tool_fail("Lower and upper bounds not given.");
      desc.low.i = parse_int_item(fields[2], "bound", context);
      if (fields.size() > 3) {
        desc.high.i = parse_int_item(fields[3], "bound", context);
      } else if (desc.low.i == INT32_MAX) {
        tool_fail("Invalid bound " + fields[2] + " in " + context);
      } else {
        // The high bound defaults to one above the low one: [0,int32,5] gives 5 and 6. The branch
        // above stops 2147483647, where the sum would overflow.
        desc.high.i = desc.low.i + 1;
      }
    }
    table[index] = desc;
  }
  return table;
}

}  // namespace qy
