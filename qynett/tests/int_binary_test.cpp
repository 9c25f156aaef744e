// Binary element-wise nodes on int32 tensors (graphs written by TensorFlow,
// int_binary_fixtures.py): AddV2, Mul and Sub of two tensors, with a
// broadcast constant row or a scalar, and after an int32 PadV2, compiled
// for the QY7104X with the result check against TensorFlow's values on the
// C model (int32 results are compared exactly).
#include <sys/stat.h>

#include <sstream>

#include "tf_test_util.h"

namespace {

using IntNames = std::vector<std::string>;

const std::string& int_binary_dir() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string shared = QYNETT_FIXTURES;
    const std::string script = shared.substr(0, shared.rfind('/')) + "/int_binary_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

#define QY_REQUIRE_INT_BINARY_FIXTURES()                                                  \
  do {                                                                                    \
    if (int_binary_dir().empty())                                                         \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

std::string int_binary_file(const std::string& file) { return int_binary_dir() + "/" + file; }

IntNames int_binary_lines(const std::string& file) {
  std::istringstream in(tftest::read_file(int_binary_file(file)));
  IntNames out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::unordered_map<std::string, qy::Data> int_binary_feeds(const std::string& net) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : int_binary_lines(net + ".inputs"))
    m[in] = qy::readNpy(int_binary_file(net + ".in." + in + ".npy"));
  return m;
}

const char* const kIntNets[] = {"itensors", "iafterpad", "ifloordiv", "iequal_u8", "iedges"};

// Every int32 result computed on the C model equals TensorFlow's.
TEST(IntBinary, NetsCompileForQY7104XWithTheResultCheck) {
  QY_REQUIRE_INT_BINARY_FIXTURES();
  for (const std::string net : kIntNets) {
    const std::string dir = qytest::make_temp_dir();
    EXPECT_EXIT(
        {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          const IntNames outs = int_binary_lines(net + ".outputs");
          auto in = int_binary_feeds(net);
          qy::compile(int_binary_file(net + ".pb"), net, "QY7104X", dir, in,
                      std::unordered_set<std::string>(outs.begin(), outs.end()), true, 2, false,
                      false, false, qy::kCompile, {}, true);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << net;
    struct stat st {};
    EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << net;
  }
}

}  // namespace
