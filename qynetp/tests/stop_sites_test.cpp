// The table of stop sites: the unit and line of every fatal line the front
// end writes under a unit of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "qynn/framework/fatal.h"

namespace {

// Two sites never print the same "unit:line]": a test that pins a line then
// pins one place. A shared site's unit comes from its caller.
TEST(StopSites, EachUnitAndLineNamesOnePlace) {
  std::set<std::pair<std::string, int>> seen;
  std::set<std::string> names;
  for (const qy::StopSite& site : qy::kStopSites) {
    SCOPED_TRACE(site.name);
    EXPECT_TRUE(names.insert(site.name).second);
    EXPECT_GT(site.line, 0);
    if (site.unit == nullptr) continue;
    EXPECT_NE(std::string(site.unit), "");
    EXPECT_TRUE(seen.emplace(site.unit, site.line).second)
        << site.unit << ":" << site.line << " is the line of another site too";
  }
}

// The line names the row's unit and line, or the caller's unit with the
// shared row's line, then the text.
TEST(StopSites, AFatalLineNamesTheUnitAndLineOfItsRow) {
  EXPECT_DEATH(QY_FATAL(qy::Stop::compiler_unsupported_mode) << "Unsupported mode 9",
               "compiler:250\\] Unsupported mode 9");
  EXPECT_DEATH(QY_FATAL_IN("max_pool2d", qy::Stop::pooling_const_i) << "Check failed: IS_CONST(i) ",
               "max_pool2d:12\\] Check failed: IS_CONST\\(i\\) ");
  EXPECT_DEATH({ QY_CHECK(qy::Stop::addmm_const_2, 1 + 1 == 3); },
               "addmm:10\\] Check failed: 1 \\+ 1 == 3 ");
}

}  // namespace
