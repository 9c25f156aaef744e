// Text syntaxes of the tools' list flags: names, bracketed shapes and input
// descriptions. Malformed text ends the program with a line naming the item.
#ifndef QY_TOOLS_COMMON_PARSER_H_
#define QY_TOOLS_COMMON_PARSER_H_

#include <string>
#include <vector>

#include "common/data.h"
#include "common/shape_text.h"

namespace qy {

// Blank- or comma-separated names; empty items vanish.
std::vector<std::string> parseNames(const std::string& text);

// The items of one group: commas count as blanks.
std::vector<std::string> split_items(const std::string& group);

// A whole item read as a decimal int; anything else ends the program with a
// line naming the item, its role (`what`) and the text it came from.
int parse_int_item(const std::string& item, const char* what, const std::string& context);

// The texts strictly between each Open and the next Close; text outside the
// groups is ignored. An Open without a Close after it ends the program.
template <char Open, char Close>
std::vector<std::string> parseBrace(const std::string& text) {
  std::vector<std::string> groups;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find(Open, pos);
    if (open == std::string::npos) break;
    const size_t close = text.find(Close, open + 1);
    if (close == std::string::npos) tool_fail("Unclosed bracket in \"" + text.substr(open) + "\"");
    groups.push_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return groups;
}

// What a refused shape's line adds: the flag and the form it takes.
inline constexpr const char* kShapesForm =
    ": --shapes takes whole numbers of at least 1, one bracketed shape per input, e.g. "
    "--shapes=\"[1,3,224,224]\"";

// One shape per group; dimensions are whole non-negative decimal numbers.
// `form` follows a refusal's line (kShapesForm for the --shapes flag).
template <char Open, char Close>
std::vector<std::vector<int>> parseShapes(const std::string& text, const char* form = "") {
  qy_common::ShapeRules rules;
  rules.open = Open;
  rules.close = Close;
  rules.brackets_first = true;
  rules.blank_separates = true;
  rules.stray = qy_common::ShapeRules::Stray::kPartOfItem;
  rules.drop_empty = true;
  rules.max_digits = 0;
  return qy_common::read_shapes(text, rules, [&text, form](const qy_common::ShapeFault& f) {
    if (f.kind == qy_common::ShapeFault::kUnclosed)
      tool_fail("Unclosed bracket in \"" + text.substr(f.at) + "\"");
    if (f.kind == qy_common::ShapeFault::kTooSmall)
      tool_fail("Negative dimension " + f.item + " in shape " + f.group + form);
    tool_fail("Invalid dimension " + f.item + " in " + f.group + form);
  });
}

// The text of the flag `flag` outside its bracketed groups, where only
// blanks and commas may stand: anything else (a bracket too many, a word)
// ends the program with a line naming the flag and what stands there.
void checkBetweenGroups(const std::string& text, const char* flag);

// The --shapes flag: parseShapes, and nothing but blanks and commas between
// the groups. A text without any bracket reads as no shape.
std::vector<std::vector<int>> parseShapesFlag(const std::string& text);

// Which programs' description syntax: the PyTorch program knows no "bool"
// and needs both bounds of an integer range.
enum class DescSyntax { kDefault, kTorch };

// Input descriptions "[index, type, low, high]" keyed by input index; a later
// group with the same index replaces an earlier one. Text outside the groups
// is refused (checkBetweenGroups, as --descs).
DescTable parseDesc(const std::string& text, DescSyntax syntax = DescSyntax::kDefault);

}  // namespace qy

#endif  // QY_TOOLS_COMMON_PARSER_H_
