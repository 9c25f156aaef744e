// A small frozen Keras CNN (Conv2D "same", batch norm, ReLU, max pooling, a
// residual add, global average pooling, dense), written by
// tools/make_frozen_model.py, compiled for the QY7104X with the C-model
// check: through the qynett program, and with one reference value moved
// beyond the tolerance.
#ifdef QYNETT_TOOL
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "interface/qycompiler_if_lite.h"
#include "tf_test_util.h"

namespace {

struct KerasCnnModel {
  std::string dir, input, output, shape;
};

// The folder make_frozen_model.py filled for "cnn" (cnn.pb, input0.npy,
// cnn.logits.npy) and the names and shape it printed; made once per build
// tree, again when the script changes.
const KerasCnnModel& keras_cnn_model() {
  static const KerasCnnModel model = [] {
    KerasCnnModel m;
    const std::string fixtures = QYNETT_FIXTURES;
    const std::string script =
        fixtures.substr(0, fixtures.rfind('/')) + "/../tools/make_frozen_model.py";
    const std::string wrapper =
        "import runpy, sys\n"
        "script = '" + script + "'\n"
        "sys.argv = [script, 'cnn', sys.argv[1]]\n"
        "runpy.run_path(script, run_name='__main__')\n"
        "# " + std::to_string(std::hash<std::string>{}(tftest::read_file(script))) + "\n";
    m.dir = qytest::cached_python_dir(wrapper, QY_TF_PYTHON);
    std::istringstream log(tftest::read_file(m.dir + "/python.log"));
    for (std::string line; std::getline(log, line);) {
      for (auto [key, field] : {std::pair{"input: ", &m.input}, std::pair{"output: ", &m.output},
                                std::pair{"shape: ", &m.shape}})
        if (line.rfind(key, 0) == 0) *field = line.substr(std::string(key).size());
    }
    return m;
  }();
  return model;
}

bool keras_cnn_file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(KerasCnn, CompilesThroughQynettForQY7104XAndRewritesTheReferences) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const KerasCnnModel& m = keras_cnn_model();
  ASSERT_FALSE(m.input.empty() || m.output.empty() || m.shape.empty()) << m.dir;
  const std::string out = qytest::make_temp_dir() + "/out", log = out + ".log";
  const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) +
                          " --model='" + m.dir + "/cnn.pb' --input_names=" + m.input +
                          " --output_names=" + m.output + " --shapes='" + m.shape +
                          "' --input_folder='" + m.dir + "' --target=QY7104X --cmp=true" +
                          " --outdir='" + out + "' > '" + log + "' 2>&1";
  const int st = std::system(cmd.c_str());
  const std::string text = tftest::read_file(log);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  EXPECT_NE(text.find("Reading input 0 data file.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Compiling succeeded.\n"), std::string::npos) << text;
  for (const char* f : {"compilation.qymodel", "io_info.dat", "input_ref_data.dat"})
    EXPECT_TRUE(keras_cnn_file_exists(out + "/" + f)) << f;
  // The rewritten references: the stored input and TensorFlow's logits
  // for it, computed by the script in its own process. Both run the same
  // library's Eigen kernels (oneDNN off on both sides), but the script's
  // function goes through TensorFlow's graph optimiser, which fuses a
  // convolution with its bias and activation and rounds in another order:
  // logits below 1 a few ulps apart (3e-8 seen); 1e-5 is far above that
  // and far below what a wrong layer moves them.
  EXPECT_EQ(tftest::read_file(out + "/input_ref_data.dat").size(), 16u * 16 * 3 * 4);
  const std::string ref = tftest::read_file(out + "/output_ref_data.dat");
  const std::vector<float> want = tftest::npy_floats(m.dir + "/cnn.logits.npy");
  ASSERT_EQ(want.size(), 10u);
  ASSERT_EQ(ref.size(), want.size() * sizeof(float));
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(reinterpret_cast<const float*>(ref.data())[i], want[i], 1e-5) << i;
}

// The compile the program runs, with the first value (every value with
// `every`) of the reference tensor `moved` moved by 0.5; an empty `moved` keeps every reference as
// TensorFlow computed it. The check of a tensor in local memory passes a
// few outliers when the whole still agrees (the similarity decides), so a
// single moved value is enough only for the logits (10 values, all below 1).
[[noreturn]] void keras_cnn_compile_with_moved_reference(const KerasCnnModel& m,
                                                         const std::string& out,
                                                         const std::string& moved,
                                                         bool every = false) {
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  dup2(2, 1);  // the core's lines where the death test reads them
  void* handle = create_qycompiler_dir("QY7104X", out.c_str());
  std::unordered_map<std::string, qy::Data> in{{m.input, qy::readNpy(m.dir + "/input0.npy")}};
  tensorflow::GraphDef graph = qy::loadPBFile(m.dir + "/cnn.pb");
  qy::convertGraph(graph, handle, in, {m.output}, false, {}, true);
  qy::Data& x = in[m.input];
  qycompiler::qy_user_tensor_t desc{};
  desc.data_type = 0;  // float32
  desc.shape = x.shape.data();
  desc.dims = static_cast<int32_t>(x.shape.size());
  qy_set_input_param_and_data(handle, m.input.c_str(), &desc, x.data);
  // The values are handed over (and the table's tensors released) below.
  const int64_t count =
      moved.empty() || !qy::QYOp::isTensorExisting(moved) ||
              qy::QYOp::getTensorInfo(moved).tensor == nullptr
          ? 0
          : (every ? qy::QYOp::getTensorInfo(moved).tensor->NumElements() : 1);
  std::unordered_map<std::string, unsigned char*> values = qy::QYOp::getDeviceValues();
  std::vector<const char*> in_names, ref_names;
  std::vector<const void*> in_data, ref_data;
  bool found = false;
  for (auto& [name, buffer] : values) {
    if (name == moved && count > 0) {
      float* v = reinterpret_cast<float*>(buffer);
      for (int64_t i = 0; i < count; ++i) v[i] += 0.5f;
      found = true;
    }
    (name == m.input ? in_names : ref_names).push_back(name.c_str());
    (name == m.input ? in_data : ref_data).push_back(buffer);
  }
  if (!found && !moved.empty()) {
    std::printf("no reference tensor %s\n", moved.c_str());
    std::fflush(stdout);
    std::_Exit(3);
  }
  set_enable_output_whitelist(handle, true);
  compile_with_result_check(handle, in_names.data(), in_data.data(),
                            static_cast<int>(in_data.size()), ref_names.data(), ref_data.data(),
                            static_cast<int>(ref_data.size()), "network");
  finish_qycompiler(handle);
  std::_Exit(0);
}

TEST(KerasCnn, AReferenceMovedBeyondTheToleranceStopsTheCompile) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const KerasCnnModel& m = keras_cnn_model();
  ASSERT_FALSE(m.input.empty() || m.output.empty()) << m.dir;
  // The same compile with the references untouched passes: the stops
  // below are the moved values'.
  const std::string kept = qytest::make_temp_dir() + "/out";
  EXPECT_EXIT(keras_cnn_compile_with_moved_reference(m, kept, ""), ::testing::ExitedWithCode(0),
              "");
  EXPECT_TRUE(keras_cnn_file_exists(kept + "/compilation.qymodel"));
  // The logits (compared in global memory) and the first ReLU's output,
  // which stays in local memory inside a layer group.
  struct Moved {
    std::string tensor;
    bool every;
    std::string line;
  };
  // The last line names the layer and the tensor that differed.
  const std::string end = "(.|\n)*ASSERT info: result check failed in layer_id=[^\n]*: tensor '";
  for (const Moved& c :
       {Moved{m.output, false,
              "tensor_name=" + m.output + ".*result check failed" + end + m.output +
                  "' \\(tensor_id=[0-9]+\\) differs from its reference in global memory\n*$"},
        Moved{"functional/re_lu/Relu", true,
              "KO: the comparison of local mem.*result check failed" + end +
                  "functional/re_lu/Relu' \\(tensor_id=[0-9]+\\) differs from its reference in "
                  "local memory, batch item 0\n*$"}}) {
    const std::string out = qytest::make_temp_dir() + "/out";
    EXPECT_EXIT(keras_cnn_compile_with_moved_reference(m, out, c.tensor, c.every),
                ::testing::ExitedWithCode(255), c.line)
        << c.tensor;
    EXPECT_FALSE(keras_cnn_file_exists(out + "/compilation.qymodel")) << c.tensor;
  }
}

// The unified-model road from TensorFlow: the program saves the Keras CNN as
// a float jmodel (libjfw, on Debian's protobuf, loaded into a process that
// holds TensorFlow's protobuf too), calibrator quantises it and qynetu
// compiles the 8-bit net for the QY7104X with every result checked.
TEST(KerasCnn, SavesAUnifiedModelThatQynetuCompilesWithTheCheck) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const KerasCnnModel& m = keras_cnn_model();
  ASSERT_FALSE(m.input.empty() || m.output.empty() || m.shape.empty()) << m.dir;
  const std::string out = qytest::make_temp_dir() + "/out", log = out + ".log";
  auto run = [&](const std::string& cmd) {
    const int st = std::system((cmd + " > '" + log + "' 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  };
  ASSERT_EQ(run(std::string(QYNETT_TOOL) + " --model='" + m.dir + "/cnn.pb' --input_names=" +
                m.input + " --output_names=" + m.output + " --shapes='" + m.shape +
                "' --input_folder='" + m.dir + "' --target=QY7104X --mode=1 --net_name=cnn" +
                " --outdir='" + out + "'"),
            0)
      << tftest::read_file(log);
  EXPECT_NE(tftest::read_file(log).find("save_jmodel: compared"), std::string::npos)
      << tftest::read_file(log);
  for (const char* f : {"cnn_qynett.prototxt", "cnn_qynett.fp32jmodel"})
    ASSERT_TRUE(keras_cnn_file_exists(out + "/" + f)) << f;
  ASSERT_EQ(run(std::string(QY_CALIBRATOR_TOOL) + " --target=QY7104X --model='" + out +
                "/cnn_qynett.prototxt' --weights='" + out +
                "/cnn_qynett.fp32jmodel' --iterations=3 quantize"),
            0)
      << tftest::read_file(log);
  ASSERT_EQ(run("CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETU_TOOL) + " --model='" +
                out + "/cnn_qynett_int8.prototxt' --weight='" + out +
                "/cnn_qynett.int8jmodel' --target=QY7104X --cmp=true --v=4 --shapes='" + m.shape +
                "' --outdir='" + out + "/int8'"),
            0)
      << tftest::read_file(log);
  EXPECT_NE(tftest::read_file(log).find("success: check"), std::string::npos)
      << tftest::read_file(log);
  EXPECT_TRUE(keras_cnn_file_exists(out + "/int8/compilation.qymodel"));
}

}  // namespace
#endif  // QYNETT_TOOL
