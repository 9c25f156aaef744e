// Test main of the core library: glog is set up as a tool would set it up,
// logging to standard error, and left quiet (verbosity 0) between tests.
#include <gtest/gtest.h>

#include "qylog.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qylog::init(argv[0]);
  qylog::set_v(0);
  return RUN_ALL_TESTS();
}
