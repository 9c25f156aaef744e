// The table of stop sites: the unit and line of every fatal line the front
// end writes under a unit of its own (two rows with the same unit and line
// do not compile).
#include <gtest/gtest.h>

#include "qynn/framework/fatal.h"

namespace {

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

// A shared row (no unit of its own) reached without the caller's unit still
// writes its line, under the row's name, instead of handing glog no file.
TEST(StopSites, ASharedRowWithoutItsUnitNamesTheRow) {
  EXPECT_DEATH(QY_FATAL(qy::Stop::pooling_const_i) << "Check failed: IS_CONST(i) ",
               "pooling_const_i:12\\] Check failed: IS_CONST\\(i\\) ");
}

}  // namespace
