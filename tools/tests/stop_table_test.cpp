// The check every front end's stop table passes when it is compiled: no two
// rows print the same unit and line, and every line is positive.
#include "common/stop_table.h"

#include <gtest/gtest.h>

namespace {

using qy_common::first_repeated_site;
using qy_common::StopSite;

TEST(StopTable, TheFirstRowThatRepeatsAUnitAndLineIsFound) {
  constexpr StopSite distinct[] = {
      {"a", "net", 20}, {"b", "net", 21}, {"c", "netx", 20}, {"d", "ne", 20}};
  static_assert(first_repeated_site(distinct) == -1, "");
  constexpr StopSite repeated[] = {
      {"a", "net", 20}, {"b", "util", 20}, {"c", "util", 21}, {"d", "net", 20}, {"e", "util", 21}};
  static_assert(first_repeated_site(repeated) == 3, "");
  // A shared row names no unit: its callers do, so its line is not compared.
  constexpr StopSite shared[] = {{"a", nullptr, 8}, {"b", nullptr, 8}, {"c", "prim", 8}};
  static_assert(first_repeated_site(shared) == -1, "");
  constexpr StopSite no_line[] = {{"a", "net", 20}, {"b", "net", 0}};
  static_assert(first_repeated_site(no_line) == 1, "");
  EXPECT_EQ(first_repeated_site(repeated), 3);
}

// A front end's whole table (a thousand rows and more) is checked within
// the compilers' constant-evaluation limits.
struct LargeTable {
  StopSite rows[1500];
};
constexpr LargeTable large_table(int repeat_at) {
  LargeTable t{};
  for (int i = 0; i < 1500; ++i) t.rows[i] = {"r", i % 2 == 0 ? "even" : "odd", i / 2 + 1};
  if (repeat_at >= 0) t.rows[repeat_at].line = 7;  // "odd" or "even" line 7 is row 12 or 13
  return t;
}

TEST(StopTable, ALargeTableIsCheckedWhenItIsCompiled) {
  constexpr LargeTable distinct = large_table(-1);
  static_assert(first_repeated_site(distinct.rows) == -1, "");
  constexpr LargeTable repeated = large_table(1400);
  static_assert(first_repeated_site(repeated.rows) == 1400, "");
  constexpr LargeTable early = large_table(3);
  // Row 3 ("odd", 7) comes before row 13, which now repeats it.
  static_assert(first_repeated_site(early.rows) == 13, "");
}

}  // namespace
