// Test main of the PyTorch front end: glog set up as the tool sets it up.
#include <gtest/gtest.h>

#include "qylog.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qylog::init(argv[0]);
  qylog::set_v(0);
  return RUN_ALL_TESTS();
}
