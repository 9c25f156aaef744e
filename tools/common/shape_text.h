// The one reader of the programs' shapes texts ("[1,3,224,224][2,100]"): one
// shape per bracketed group, one dimension per item. What the programs take
// differs (text between the groups, blanks, stray characters, empty items,
// the smallest dimension) and so do their refusal lines: both are data, a
// ShapeRules, and the program's own stop, which the reader hands the first
// fault it meets and which does not return.
#ifndef QY_TOOLS_COMMON_SHAPE_TEXT_H_
#define QY_TOOLS_COMMON_SHAPE_TEXT_H_

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qy_common {

struct ShapeRules {
  char open = '[';
  char close = ']';
  // An open bracket without a close one after it is refused before any item
  // is read.
  bool brackets_first = false;
  // Text between the groups is passed over; otherwise only blanks and commas
  // may stand there, and a text without a group is refused.
  bool skip_between = true;
  // Inside a group, a white-space character separates items (otherwise a
  // blank is passed over and other white space is a stray character).
  bool blank_separates = false;
  // A character inside a group that is no digit, comma, close or blank:
  // part of the item (the item is then read as a signed number), refused, or
  // refused only for letters, the open bracket and a minus sign and passed
  // over otherwise.
  enum class Stray { kPartOfItem, kRefused, kLettersRefused };
  Stray stray = Stray::kRefused;
  // An empty item ("[1,,2]", "[]") is dropped, or read as 0.
  bool drop_empty = false;
  // More digits than this are refused (0: any number of digits, bounded by
  // the 32-bit range).
  size_t max_digits = 10;
  // The smallest dimension taken.
  int64_t min_dim = 0;
};

struct ShapeFault {
  enum Kind {
    kUnclosed,   // `at`: where the open bracket without a close one stands
    kBetween,    // a character between groups that may not stand there
    kNoShape,    // no group at all
    kStray,      // `stray`: a refused character inside a group
    kBadItem,    // `item` is no number
    kTooLarge,   // `item` does not fit a 32-bit int
    kTooSmall,   // `item` is below the smallest dimension
  };
  Kind kind = kBadItem;
  std::string item;
  std::string group;  // the group as written, with its brackets
  size_t at = 0;
  char stray = 0;
};

using ShapeStop = std::function<void(const ShapeFault&)>;

namespace shape_text_detail {

inline ShapeFault fault(ShapeFault::Kind kind, const std::string& item = "",
                        const std::string& group = "", size_t at = 0, char stray = 0) {
  ShapeFault f;
  f.kind = kind;
  f.item = item;
  f.group = group;
  f.at = at;
  f.stray = stray;
  return f;
}

// The item's value; a fault through `stop` when it is not one.
inline int item_value(const std::string& item, const std::string& group, const ShapeRules& rules,
                      const ShapeStop& stop) {
  size_t i = 0;
  bool negative = false;
  if (rules.stray == ShapeRules::Stray::kPartOfItem && !item.empty() &&
      (item[0] == '+' || item[0] == '-')) {
    negative = item[0] == '-';
    i = 1;
  }
  ShapeFault fault = shape_text_detail::fault(ShapeFault::kBadItem, item, group);
  if (i == item.size()) stop(fault);
  int64_t v = 0;
  bool too_large = rules.max_digits != 0 && item.size() - i > rules.max_digits;
  for (size_t k = i; k < item.size(); ++k) {
    if (item[k] < '0' || item[k] > '9') stop(fault);
    // Saturated far above the 32-bit range, so an overflow stays one.
    if (v < (int64_t{1} << 40)) v = v * 10 + (item[k] - '0');
  }
  if (negative) v = -v;
  if (too_large || v > INT32_MAX || v < INT32_MIN) {
    // A number too long for its program is refused as a bad item when the
    // item may carry any text.
    fault.kind =
        rules.stray == ShapeRules::Stray::kPartOfItem ? ShapeFault::kBadItem : ShapeFault::kTooLarge;
    stop(fault);
  }
  if (v < rules.min_dim) {
    fault.kind = ShapeFault::kTooSmall;
    stop(fault);
  }
  return static_cast<int>(v);
}

inline bool is_blank(char c, const ShapeRules& rules) {
  return rules.blank_separates ? std::isspace(static_cast<unsigned char>(c)) != 0 : c == ' ';
}

}  // namespace shape_text_detail

// The shapes of `text` under `rules`; `stop` is handed the first fault and
// must not return.
inline std::vector<std::vector<int>> read_shapes(const std::string& text, const ShapeRules& rules,
                                                 const ShapeStop& stop) {
  using shape_text_detail::fault;
  using shape_text_detail::is_blank;
  using shape_text_detail::item_value;
  if (rules.brackets_first) {
    size_t pos = 0;
    while (true) {
      const size_t open = text.find(rules.open, pos);
      if (open == std::string::npos) break;
      const size_t close = text.find(rules.close, open + 1);
      if (close == std::string::npos) stop(fault(ShapeFault::kUnclosed, "", "", open));
      pos = close + 1;
    }
  }
  std::vector<std::vector<int>> shapes;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != rules.open) {
      if (!rules.skip_between && c != ' ' && c != ',')
        stop(fault(ShapeFault::kBetween, "", "", i, c));
      ++i;
      continue;
    }
    const size_t open = i;
    const size_t close = text.find(rules.close, open + 1);
    const std::string group =
        close == std::string::npos ? text.substr(open) : text.substr(open, close - open + 1);
    std::vector<int> shape;
    std::string item;
    for (++i; i < text.size(); ++i) {
      const char ch = text[i];
      const bool ends = ch == ',' || ch == rules.close || (rules.blank_separates && is_blank(ch, rules));
      if (ends) {
        if (!item.empty()) {
          shape.push_back(item_value(item, group, rules, stop));
        } else if (!rules.drop_empty) {
          shape.push_back(item_value("0", group, rules, stop));
        }
        item.clear();
        if (ch == rules.close) break;
        continue;
      }
      if (ch >= '0' && ch <= '9') {
        item += ch;
        continue;
      }
      if (!rules.blank_separates && is_blank(ch, rules)) continue;
      switch (rules.stray) {
        case ShapeRules::Stray::kPartOfItem:
          item += ch;
          break;
        case ShapeRules::Stray::kRefused:
          stop(fault(ShapeFault::kStray, item, group, i, ch));
          break;
        case ShapeRules::Stray::kLettersRefused:
          // A minus sign passed over would read a negative dimension as
          // its absolute value.
          if (std::isalpha(static_cast<unsigned char>(ch)) || ch == rules.open || ch == '-')
            stop(fault(ShapeFault::kStray, item, group, i, ch));
          break;
      }
    }
    if (i >= text.size()) stop(fault(ShapeFault::kUnclosed, "", "", open));
    ++i;
    shapes.push_back(shape);
  }
  if (!rules.skip_between && shapes.empty()) stop(fault(ShapeFault::kNoShape));
  return shapes;
}

}  // namespace qy_common

#endif  // QY_TOOLS_COMMON_SHAPE_TEXT_H_
