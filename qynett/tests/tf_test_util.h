// The TensorFlow front end's tests: the fixture folder (tf_fixtures.py, run
// once per build tree by the venv's TensorFlow), npy values, the layers a
// compiler object recorded, and conversions run in child processes (the
// front end's tables are process-wide).
#ifndef QYNETT_TESTS_TF_TEST_UTIL_H_
#define QYNETT_TESTS_TF_TEST_UTIL_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/io_info.h"
#include "framework/compiler.h"
#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "layer_dump_core.h"
#include "test_util.h"

namespace tftest {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The fixture folder; empty (and the test skipped) without the venv, which
// only happens outside CI (CI fails a skipped test).
inline std::string fixtures() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    return qytest::cached_python_dir(read_file(QYNETT_FIXTURES), QY_TF_PYTHON);
  }();
  return dir;
}

#define QY_REQUIRE_TF_FIXTURES()                                                          \
  do {                                                                                    \
    if (tftest::fixtures().empty())                                                       \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

inline std::string fixture(const std::string& file) { return fixtures() + "/" + file; }

// One layer as the compiler object recorded it.
struct Layer {
  std::string type;  // "QYNET_IDENTITY", ...
  std::vector<std::string> inputs, outputs;
  int cpu_op = -1;
  std::string cpu_param;  // raw bytes of a CPU layer's block
};

inline std::vector<Layer> layers_of(void* handle) {
  std::vector<Layer> out;
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    const qycompiler::layer_param& p = n->get_param();
    Layer l;
    const char* type = qycompiler::get_layer_type_enum_name(static_cast<int>(p.layer_type));
    l.type = type != nullptr ? type : "";
    for (const auto* e : n->get_input_tensors()) l.inputs.push_back(e->get_name());
    for (const auto* e : n->get_output_tensors()) l.outputs.push_back(e->get_name());
    if (n->is_cpu()) {
      const qycompiler::cpu_layer_param& cp = p.layer_param_u.cpu_param;
      l.cpu_op = cp.op_type;
      if (cp.param != nullptr && cp.param_size > 0)
        l.cpu_param.assign(static_cast<const char*>(cp.param), cp.param_size);
    }
    out.push_back(l);
  }
  return out;
}

// The layers of one type, in creation order.
inline std::vector<Layer> of_type(const std::vector<Layer>& layers, const std::string& type) {
  std::vector<Layer> out;
  for (const auto& l : layers)
    if (l.type == type) out.push_back(l);
  return out;
}

// A fixture's feeds (NAME.in.<input>.npy) as the driver takes them; the
// buffers live until the process ends.
// Inputs named in `bools` are bool tensors (stored as uint8).
inline std::unordered_map<std::string, qy::Data> feeds(
    const std::string& name, const std::vector<std::string>& inputs,
    const std::unordered_set<std::string>& bools = {}) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : inputs) {
    m[in] = qy::readNpy(fixture(name + ".in." + in + ".npy"));
    if (bools.count(in) > 0) m[in].dtype = qy::kBOOL;
  }
  return m;
}

// The graph of a fixture converted into a fresh QY7104X compiler object.
struct Converted {
  void* handle = nullptr;
  std::string dir;
  tensorflow::GraphDef graph;
};
inline Converted convert(const std::string& name, const std::vector<std::string>& inputs,
                         const std::unordered_set<std::string>& outputs,
                         const std::unordered_set<std::string>& bools = {},
                         const std::unordered_set<std::string>& const_names = {}) {
  Converted c;
  c.dir = qytest::make_temp_dir();
  c.handle = create_qycompiler_dir("QY7104X", c.dir.c_str());
  c.graph = qy::loadPBFile(fixture(name + ".pb"));
  auto in = feeds(name, inputs, bools);
  qy::convertGraph(c.graph, c.handle, in, outputs, false, const_names, true);
  return c;
}

// The float32 values of an npy file (empty when it cannot be read).
inline std::vector<float> npy_floats(const std::string& path) {
  qy::Data d = qy::readNpy(path);
  std::vector<float> v;
  if (d.data == nullptr) return v;
  EXPECT_EQ(d.dtype, qy::kFP32) << path;
  const float* f = reinterpret_cast<const float*>(d.data);
  v.assign(f, f + d.size / sizeof(float));
  delete[] d.data;
  return v;
}

// Float view of a reference buffer against an npy oracle (bool and int64
// oracles as the front end converts them: float32 and int32).
// `buffer_bytes`, where the caller knows it, bounds the read: a buffer
// shorter than the npy's values fails the test instead of being read past.
inline void expect_values(const unsigned char* buffer, const std::string& npy,
                          const std::string& what, size_t buffer_bytes = SIZE_MAX) {
  ASSERT_NE(buffer, nullptr) << what << ": no values to compare";
  qy::Data d = qy::readNpy(npy);
  ASSERT_NE(d.data, nullptr) << npy;
  const size_t n = d.size / (d.dtype == qy::kUINT8 || d.dtype == qy::kBOOL ? 1 : (d.dtype == qy::kINT64 || d.dtype == qy::kFP64 ? 8 : 4));
  if (n > buffer_bytes / 4) {
    delete[] d.data;
    FAIL() << what << ": " << buffer_bytes << " bytes of values for " << n << " elements";
  }
  for (size_t i = 0; i < n; ++i) {
    double want = 0;
    switch (d.dtype) {
      case qy::kFP32: want = reinterpret_cast<const float*>(d.data)[i]; break;
      case qy::kINT32: want = reinterpret_cast<const int32_t*>(d.data)[i]; break;
      case qy::kINT64: want = static_cast<int32_t>(reinterpret_cast<const int64_t*>(d.data)[i]); break;
      case qy::kBOOL: want = d.data[i] ? 1.0 : 0.0; break;
      default: want = static_cast<unsigned char>(d.data[i]);
    }
    double got = d.dtype == qy::kINT32 || d.dtype == qy::kINT64
                     ? reinterpret_cast<const int32_t*>(buffer)[i]
                     : reinterpret_cast<const float*>(buffer)[i];
    EXPECT_NEAR(got, want, 1e-6) << what << "[" << i << "]";
  }
  delete[] d.data;
}

}  // namespace tftest

namespace tftest {
// Runs f in the (forked) child of a death test, which ends with the status
// of the child's checks (qytest::child_exit_status).
template <typename F>
void run_child(F f) {
  f();
  std::fflush(stdout);
  // _Exit skips the exit handlers: the child's own scratch folders go first.
  qytest::remove_own_temp_dirs();
  std::_Exit(qytest::child_exit_status());
}

// The folder of graphs that `script` (a file beside `test_file`) makes with
// the TensorFlow venv, made once; empty without the venv.
inline std::string venv_fixtures(const std::string& test_file, const char* script) {
  if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
  const std::string path = test_file.substr(0, test_file.rfind('/')) + "/" + script;
  return qytest::cached_python_dir(read_file(path), QY_TF_PYTHON);
}

// Compiles `base`.pb (input "x" fed from `base`.in.x.npy, output "y") as net
// `name` for the QY7104X with the result check, in a forked child whose
// standard output (where the kernels' assertion lines go) is joined to its
// standard error; a compile that returns ends the child with status 0.
[[noreturn]] inline void compile_checked_fixture(const std::string& base, const std::string& name,
                                                 const std::string& outdir) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  // The compiler binds the host library already in the process.
  if (dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_GLOBAL) == nullptr) std::_Exit(3);
  std::unordered_map<std::string, qy::Data> in{{"x", qy::readNpy(base + ".in.x.npy")}};
  qy::compile(base + ".pb", name, "QY7104X", outdir, in, {"y"}, true, 2, false, false, false,
              qy::kCompile, {}, true);
  std::fflush(stdout);
  std::_Exit(0);
}
}  // namespace tftest

// A block run in a forked child that must end with status 0.
#define IN_CHILD(...)                                                              \
  EXPECT_EXIT((::tftest::run_child([&] { __VA_ARGS__; })), ::testing::ExitedWithCode(0), "")

#endif  // QYNETT_TESTS_TF_TEST_UTIL_H_
