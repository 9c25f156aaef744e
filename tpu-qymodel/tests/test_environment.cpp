// Creates the temporary directory of the model file tests before any death
// test forks (so children share it) and removes it at the end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

class TempDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { temp_dir(); }
  void TearDown() override {
    const std::string dir = temp_dir();
    if (dir.rfind("/tmp/qymodel_test_", 0) == 0) {
      std::system(("rm -rf '" + dir + "'").c_str());
    }
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new TempDirEnvironment);

}  // namespace
}  // namespace qymodel_test
