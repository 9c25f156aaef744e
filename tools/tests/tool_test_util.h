// Shared by the tests of the tools' helper units.
#ifndef QY_TOOLS_TESTS_TOOL_TEST_UTIL_H_
#define QY_TOOLS_TESTS_TOOL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

// The tools report on standard output; death tests match standard error.
#define EXPECT_TOOL_FAILS(statement, message) \
  EXPECT_EXIT(                                \
      {                                       \
        dup2(2, 1);                           \
        statement;                            \
      },                                      \
      ::testing::ExitedWithCode(255), message)

#endif  // QY_TOOLS_TESTS_TOOL_TEST_UTIL_H_
