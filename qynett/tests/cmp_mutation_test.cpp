// The result check of qynett's compiles cannot be fooled: a TensorFlow CNN
// (convolution, bias, ReLU, add, multiply, ReLU6, mean, softmax) and a
// detection tail whose output is the indices NonMaxSuppressionV3 keeps,
// compiled for the QY7104X, pass against TensorFlow's values; one element
// of one reference per layer kind moved beyond its bound, or a float
// reference scaled by 1.01, stops the compile naming that layer, with no
// model file.
#ifdef QYNETT_TOOL
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cmp_mutation_harness.h"
#include "tf_test_util.h"

namespace cmp_mutation_qynett {

// The graphs a fixture script of this folder writes, made once per build tree.
std::string fixture(const std::string& script, const std::string& file) {
  std::string shared = QYNETT_FIXTURES;
  const std::string path = shared.substr(0, shared.rfind('/')) + "/" + script;
  return qytest::cached_python_dir(tftest::read_file(path), QY_TF_PYTHON) + "/" + file;
}

TEST(QynettCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  // The suppression's inputs as TensorFlow's run saw them.
  const std::string nms_in = qytest::make_temp_dir();
  std::ofstream(nms_in + "/input0.npy", std::ios::binary)
      << tftest::read_file(fixture("host_converters_fixtures.py", "nms_tail.in.b.npy"));
  std::ofstream(nms_in + "/input1.npy", std::ios::binary)
      << tftest::read_file(fixture("host_converters_fixtures.py", "nms_tail.in.s.npy"));
  const struct {
    const char* name;
    std::string args;
    size_t min_kinds;
    bool planes;  // the first kind's result has a plane: its border is moved
  } cases[] = {
      {"float CNN",
       "--model='" + fixture("tool_fixtures.py", "chain.pb") +
           "' --input_names=x --shapes='[1,5,5,3]' --output_names=prob",
       4, true},
      {"detection tail with index output",
       "--model='" + fixture("host_converters_fixtures.py", "nms_tail.pb") +
           "' --input_names=b,s --shapes='[100,4],[100]' --output_names=keep --input_folder=" +
           nms_in,
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          const std::string env = qytest::env_prefix(var, value);
          // As the build tree runs: the core library finds the host library
          // beside itself, with no loader path.
          return qytest::run_command("env -u LD_LIBRARY_PATH " + env +
                                     " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + QYNETT_TOOL + " " +
                                     c.args + " --target=QY7104X --cmp=true --outdir=" + outdir);
        },
        "compilation.qymodel");
    EXPECT_GE(h.picked.size(), c.min_kinds) << qytest::kinds_of(h.picked);
    if (c.planes) EXPECT_GE(h.borders, 1);
    std::printf("[ %s ] spoiled %zu times, kinds %s\n", c.name, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}

}  // namespace cmp_mutation_qynett
#endif  // QYNETT_TOOL
