// Darknet descriptions compiled for the QY7104X with every layer's output
// checked on the C model against Darknet's own forward pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compile/qynetd_compiler.h"
#include "darknet_fixtures.h"
#include "interface/qycompiler_if.h"
#include "qylog.h"
#include "qynetd/layer_deploy.h"

namespace {

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using dntest::fixture_dir;
using dntest::run_in_child;

// A weights file of version 0.2 (a 20-byte header) and `floats` values
// from a fixed seed.
void write_weights(const std::string& path, int floats) {
  const int32_t head[3] = {0, 2, 0};
  const int64_t seen = 0;
  std::vector<float> values = qytest::random_floats(floats, 5, -0.5f, 0.5f);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head), sizeof(head));
  out.write(reinterpret_cast<const char*>(&seen), sizeof(seen));
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

class DarknetCompile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qytest::python_has_numpy()) return;
    fixture_dir();
  }
  void SetUp() override {
    QY_REQUIRE_NUMPY();
    ASSERT_FALSE(fixture_dir().empty());
  }
  static std::string fx(const std::string& file) { return fixture_dir() + "/" + file; }
};

struct CompileCase {
  const char* label;
  const char* cfg;  // a fixture name
  const char* weights;
  const char* shapes;
  int layers;  // reference tensors: one per Darknet layer
};

// compile_cwrap with the result check; the count line ends a passing run.
TEST_F(DarknetCompile, SmallDescriptionsPassTheResultCheck) {
  const std::vector<CompileCase> cases = {
      {"conv_bn_activations", "conv_acts", "conv_acts.weights", "", 6},
      {"batch_2_on_a_batch_1_description", "conv_acts", "conv_acts.weights", "[2,3,8,8]", 6},
      // Darknet divides by sqrt(var) + 1e-6: a zero variance stays finite.
      {"zero_batch_norm_variances", "conv_acts", "conv_acts_zero_var.weights", "", 6},
      {"max_and_average_pooling", "pools", "pools.weights", "", 5},
      {"connected_dropout_softmax", "connected", "connected.weights", "", 5},
      {"connected_on_the_net_input", "connected_first", "connected_first.weights", "", 1},
      {"shortcut_route_upsample", "route_shortcut", "route_shortcut.weights", "", 6},
      {"softmax_groups_2", "softmax_groups_2", "softmax_groups_2.weights", "", 1},
      {"softmax_groups_4_temperature_2", "softmax_groups_4_temperature",
       "softmax_groups_4_temperature.weights", "", 1},
      {"crop_scaled_to_minus_1_1", "crop", "crop.weights", "", 2},
      {"crop_noadjust", "crop_noadjust", "crop_noadjust.weights", "", 2},
      {"crop_flip_as_at_inference", "crop_flip", "crop_flip.weights", "", 2},
      // No weights file: the values Darknet's own initialisation gave the
      // net, with which its forward runs.
      {"empty_weights_path", "conv_acts", "", "", 6},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cfg = fx(std::string(c.cfg) + ".cfg");
    const std::string weights = *c.weights == '\0' ? std::string() : fx(c.weights);
    const std::string out = qytest::make_temp_dir() + "/out";
    const dntest::ChildResult r = run_in_child([&] {
      compile_cwrap("compile", cfg.c_str(), weights.c_str(), out.c_str(), "QY7104X", c.shapes, "",
                    2, false, true, false);
    });
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_NE(r.output.find("result check passed: " + std::to_string(c.layers) +
                            " Darknet reference tensors"),
              std::string::npos);
    EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
  }
}

// A reorg (reverse 0) at the QY7104X kernel's edges, checked against
// Darknet's own forward: a row of 10920 x 2 FP32 elements beside its output
// row fits half a lane, 10922 x 2 is refused naming the layer before code
// generation, and so are channels that are not whole groups of stride x
// stride (the kernel left their outputs unwritten). A reorg of stride 1 is
// the identity: after a convolution it compiles, alone the net computes
// nothing and is refused naming the layer (it was "cannot find input
// tensor", naming none).
TEST_F(DarknetCompile, ReorgAtTheKernelsEdges) {
  const struct {
    int channels, width;
    const char* refusal;  // nullptr: compiles with the check passing
    int stride = 2;
    bool after_conv = false;
  } cases[] = {
      {4, 10920, nullptr},
      {8, 16, nullptr},
      {4, 16, nullptr, 1, true},
      {3, 7, nullptr, 1, true},
      {4, 16,
       "layer 0 [reorg] (line 7): a reorg of stride 1 is the identity: the net computes nothing "
       "from its input",
       1},
      {4, 10922,
       "name=Reorg0: a reorg by stride 2 over rows of 10922 elements has no QY7104X kernel: the "
       "chip's kernel keeps a row of 21844 elements and its output row in 131072 bytes a lane"},
      {6, 16,
       "name=Reorg0: a reorg by stride 2 of 6 channels has no QY7104X kernel: the chip's reorg "
       "moves whole groups of 4 channels"},
      // Darknet's own forward divides by zero below one group: refused
      // before the reference runs.
      {1, 16, "layer 0 [reorg] (line 7): fewer channels than stride x stride"},
      {3, 16, "layer 0 [reorg] (line 7): fewer channels than stride x stride"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.width));
    const std::string dir = qytest::make_temp_dir();
    const std::string cfg = dir + "/reorg.cfg";
    std::ofstream file(cfg);
    file << "[net]\nbatch=1\nheight=2\nwidth=" << c.width << "\nchannels=" << c.channels
         << "\n\n";
    std::string weights;
    if (c.after_conv) {
      file << "[convolutional]\nfilters=" << c.channels << "\nsize=1\nstride=1\npad=0\n"
           << "activation=leaky\n\n";
      weights = dir + "/reorg.weights";
      write_weights(weights, c.channels + c.channels * c.channels);
    }
    file << "[reorg]\nstride=" << c.stride << "\n";
    file.close();
    const std::string out = dir + "/out";
    const dntest::ChildResult r = run_in_child([&] {
      compile_cwrap("compile", cfg.c_str(), weights.c_str(), out.c_str(), "QY7104X", "", "", 2,
                    false, true, false);
    });
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("result check passed: " + std::to_string(c.after_conv ? 2 : 1) +
                              " Darknet reference tensors"),
                std::string::npos)
          << tail;
      EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
    } else {
      EXPECT_EQ(r.status, 255) << tail;
      EXPECT_NE(r.output.find(c.refusal), std::string::npos) << tail;
      EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));
    }
  }
}

// A reference off by 0.5 over a whole tensor stops the compile at the layer
// that produces it, named as the front end named it; no model is stored.
TEST_F(DarknetCompile, AWrongReferenceStopsAtItsLayer) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd::cfg_shape shape{1, 3, 8, 8};
    qynetwork* q = qynetd::load_qynetwork_shaped(fx("conv_acts.cfg").c_str(),
                                                 fx("conv_acts.weights").c_str(), 0, &shape);
    void* h = create_qycompiler_dir("QY7104X", out.c_str());
    qynetwork_deploy(q, h);
    std::vector<float> input = qytest::random_floats(3 * 8 * 8, 11, -0.5f, 0.5f);
    qynetwork_predict(q, input.data());
    std::vector<std::vector<float>> refs;
    std::vector<const char*> names;
    std::vector<const void*> data;
    for (int k = 0; k < q->net->n; ++k) {
      const qynetd::dn_layer& l = q->net->layers[static_cast<size_t>(k)];
      refs.emplace_back(l.output, l.output + l.batch * l.out_c * l.out_h * l.out_w);
      if (std::strcmp(q->layer_names[k], "Activate0") == 0) {
        for (float& v : refs.back()) v += 0.5f;
      }
    }
    for (int k = 0; k < q->net->n; ++k) {
      names.push_back(q->layer_names[k]);
      data.push_back(refs[static_cast<size_t>(k)].data());
    }
    const char* in_names[1] = {"data"};
    const void* in_data[1] = {input.data()};
    compile_with_result_check(h, in_names, in_data, 1, names.data(), data.data(),
                              static_cast<int>(names.size()), "network");
    finish_qycompiler(h);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.output.find("result check failed in layer_id="), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("name=Activate0"), std::string::npos);
  // The output's last line names the layer and the tensor that differed.
  const size_t end = r.output.find_last_not_of('\n');
  ASSERT_NE(end, std::string::npos);
  const size_t begin = r.output.rfind('\n', end);
  const std::string last = r.output.substr(begin == std::string::npos ? 0 : begin + 1);
  EXPECT_NE(last.find("ASSERT info: result check failed in layer_id="), std::string::npos) << last;
  EXPECT_NE(last.find("name=Activate0: tensor 'Activate0' "), std::string::npos) << last;
  EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));
}

// YOLOv2's reorg and its region layer (softmax over the classes) are checked
// on the C model against Darknet's own forward: a reference off by 0.5 at
// either stops the compile there.
TEST_F(DarknetCompile, YoloV2ReorgAndRegionAreChecked) {
  const struct {
    const char* cfg;
    const char* layer;
  } cases[] = {{"yolov2", "Reorg0"}, {"yolov2", "Region0"}, {"yolov2-tiny-voc", "Region0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cfg) + " " + c.layer);
    const std::string out = qytest::make_temp_dir() + "/out";
    const dntest::ChildResult r = run_in_child([&] {
      qynetd::cfg_shape shape{1, 3, 64, 64};
      qynetwork* q = qynetd::load_qynetwork_shaped(
          dntest::debian_cfg(c.cfg).c_str(), fx(std::string(c.cfg) + ".weights").c_str(), 0,
          &shape);
      void* h = create_qycompiler_dir("QY7104X", out.c_str());
      qynetwork_deploy(q, h);
      std::vector<float> input = qytest::random_floats(3 * 64 * 64, 11, 0.0f, 1.0f);
      qynetwork_predict(q, input.data());
      std::vector<std::vector<float>> refs;
      std::vector<const char*> names;
      std::vector<const void*> data;
      bool perturbed = false;
      for (int k = 0; k < q->net->n; ++k) {
        const qynetd::dn_layer& l = q->net->layers[static_cast<size_t>(k)];
        refs.emplace_back(l.output, l.output + l.batch * l.out_c * l.out_h * l.out_w);
        if (q->layer_names[k] != nullptr && std::strcmp(q->layer_names[k], c.layer) == 0) {
          for (float& v : refs.back()) v += 0.5f;
          perturbed = true;
        }
      }
      if (!perturbed) std::exit(3);
      for (int k = 0; k < q->net->n; ++k) {
        names.push_back(q->layer_names[k]);
        data.push_back(refs[static_cast<size_t>(k)].data());
      }
      const char* in_names[1] = {"data"};
      const void* in_data[1] = {input.data()};
      compile_with_result_check(h, in_names, in_data, 1, names.data(), data.data(),
                                static_cast<int>(names.size()), "network");
      finish_qycompiler(h);
    });
    EXPECT_EQ(r.status, 255) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_NE(r.output.find("result check failed in layer_id="), std::string::npos);
    EXPECT_NE(r.output.find(std::string("name=") + c.layer), std::string::npos)
        << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));
  }
}

// Two models in one compiler object: both nets are compiled and checked and
// stored in one model file.
TEST_F(DarknetCompile, TwoModelsShareOneCompilerObject) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd_compiler c;
    for (const char* name : {"pools", "route_shortcut"}) {
      c.insert_model(fx(std::string(name) + ".cfg"));
      c.insert_weight(fx(std::string(name) + ".weights"));
      net_param_t p;
      p.net_name = name;
      c.insert_net_param(p);
    }
    c.set_outdir(out);
    c.set_target("QY7104X");
    c.compile(0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(dntest::count_of(r.output, "result check passed:"), 2);
  EXPECT_NE(r.output.find("Net name: pools"), std::string::npos);
  EXPECT_NE(r.output.find("Net name: route_shortcut"), std::string::npos);
  EXPECT_EQ(dntest::count_of(dntest::read_file(out + "/io_info.dat"), "input:"), 2);
  EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
}

// A chain of poolings: adding each layer used to look its input up by a
// scan of every tensor; without the result check the compile ends with a
// model. The length keeps the test within seconds: the layer-group checks
// of this front end's search cost about 10 ms a layer.
TEST_F(DarknetCompile, DeepChainOfPoolingsCompiles) {
  const std::string dir = qytest::make_temp_dir();
  {
    std::ofstream cfg(dir + "/deep.cfg");
    cfg << "[net]\nbatch=1\nwidth=8\nheight=8\nchannels=3\n";
    for (int i = 0; i < 200; ++i) cfg << "\n[maxpool]\nsize=1\nstride=1\n";
    // the header alone: poolings have no weights
    std::ofstream weights(dir + "/deep.weights", std::ios::binary);
    const int32_t version[3] = {0, 2, 0};
    const int64_t seen = 0;
    weights.write(reinterpret_cast<const char*>(version), sizeof(version));
    weights.write(reinterpret_cast<const char*>(&seen), sizeof(seen));
  }
  const std::string out = dir + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd_compiler c;
    c.insert_model(dir + "/deep.cfg");
    c.insert_weight(dir + "/deep.weights");
    c.insert_net_param(net_param_t());
    c.set_outdir(out);
    c.set_target("QY7104X");
    c.set_compare(false);
    c.compile(0);
  });
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
}

// With dump_ref and no compare the reference files hold the input file
// byte for byte and Darknet's forward (network_predict through ctypes) for
// every output io_info.dat lists, nets appended.
TEST_F(DarknetCompile, DumpWithoutCompareWritesTheReferenceFiles) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd_compiler c;
    for (const char* name : {"pools", "route_shortcut"}) {
      c.insert_model(fx(std::string(name) + ".cfg"));
      c.insert_weight(fx(std::string(name) + ".weights"));
      net_param_t p;
      p.net_name = name;
      c.insert_net_param(p);
    }
    c.set_outdir(out);
    c.set_target("QY7104X");
    c.set_input(fx("pools_input.bin"));
    c.set_compare(false);
    c.set_dump_ref(true);
    c.compile(0);
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("result check"), std::string::npos);
  const std::string input = dntest::read_file(fx("pools_input.bin"));
  EXPECT_EQ(input.size(), 3u * 8 * 8 * 4);
  EXPECT_EQ(dntest::read_file(out + "/input_ref_data.dat"), input + input);
  EXPECT_EQ(qytest::read_binary<float>(out + "/output_ref_data.dat").size(), 4u + 2 * 16 * 16);
  EXPECT_EQ(qytest::read_binary<float>(out + "/output_ref_data.dat"),
            qytest::read_binary<float>(fx("pools_predict.bin")) +
                qytest::read_binary<float>(fx("route_shortcut_predict.bin")));
}

// A link planted where a reference file goes is replaced, not written
// through; nothing but the file is left beside it.
TEST(DarknetReferenceFiles, ALinkAtTheFileIsReplaced) {
  const std::string dir = qytest::make_temp_dir();
  { std::ofstream(dir + "/victim") << "kept"; }
  ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/output_ref_data.dat").c_str()), 0);
  char bytes[3] = {'a', 'b', 'c'};
  qynetd::writeOutputs(dir, {qynetd::Data{bytes, 3}});
  EXPECT_EQ(dntest::read_file(dir + "/victim"), "kept");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/output_ref_data.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dntest::read_file(dir + "/output_ref_data.dat"), "abc");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

// The input shape: max_n, max_h and max_w before the shape text, the shape
// text before the description's own size.
TEST_F(DarknetCompile, RecordSizesComeBeforeTheShapeText) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qylog::set_v(3);
    qynetd_compiler c;
    c.insert_model(fx("conv_acts.cfg"));
    c.insert_weight(fx("conv_acts.weights"));
    net_param_t p;
    p.max_h = 4;
    c.insert_net_param(p);
    c.set_shapes("[2,3,16,8]");
    c.set_outdir(out);
    c.set_target("QY7104X");
    c.set_compare(false);
    c.set_dump_ref(true);
    c.compile(0);
  });
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line : {"batch_num: 2", "channel: 3", "height: 4", "width: 8"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(dntest::read_file(out + "/input_ref_data.dat").size(), 2u * 3 * 4 * 8 * 4);
}

// The user-layer library: looked for once per process; absent, two
// warnings and the compile goes on.
TEST_F(DarknetCompile, UserLayerLibraryAbsent) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qylog::set_v(3);
    compile_cwrap("compile", fx("pools.cfg").c_str(), fx("pools.weights").c_str(), out.c_str(),
                  "QY7104X", "", "", 2, false, true, false);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(
      dntest::count_of(r.output, "Cannot find the customed qylang layer library libimpqynetd.so"),
      1);
  EXPECT_EQ(dntest::count_of(r.output, "dlerror libimpqynetd.so"), 1) << r.output;
  EXPECT_NE(r.output.find("result check passed: 5 Darknet reference tensors"), std::string::npos);
}

TEST_F(DarknetCompile, UserLayerLibraryOpenedOnceOverTwoCompiles) {
  const std::string dir = qytest::make_temp_dir();
  const std::string model = fx("pools.cfg") + " " + fx("pools.weights") + " ";
  const qytest::CommandResult r =
      qytest::run_command(std::string("LD_LIBRARY_PATH=") + QYNETD_TEST_PLUGIN_DIR + " " +
                          QYNETD_CWRAP_DRIVER + " " + model + dir + "/a " + model + dir + "/b");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(dntest::count_of(r.output, "test libimpqynetd.so loaded"), 1) << r.output;
  EXPECT_EQ(dntest::count_of(
                r.output, "Open the customed qylang layer library libimpqynetd.so successfully: " +
                              std::string(QYNETD_TEST_PLUGIN_DIR) + "/libimpqynetd.so"),
            1)
      << r.output;
  EXPECT_EQ(dntest::count_of(r.output, "result check passed: 5 Darknet reference tensors"), 2);
}

// Debian's descriptions through the flat entry from Python (ctypes), each
// compile in a child of the one Python process: jnet-conv.cfg at its own
// 10x10 input, the others at 64x64. Not in the sanitized suite: Python
// cannot load an instrumented library, and the small descriptions run the
// same code there (the test command's sanitized build, which links this
// build's test objects, leaves it out by name).
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(DarknetCompile, DebianDescriptionsThroughTheFlatEntryFromPython) {
  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/run.py")
      << "import ctypes, os, sys\n"
         "lib = ctypes.CDLL(sys.argv[1])\n"
         "lib.compile_cwrap.argtypes = [ctypes.c_char_p] * 7 + [ctypes.c_int] + [ctypes.c_bool] * "
         "3\n"
         "for line in open(sys.argv[2]).read().splitlines():\n"
         "    cfg, weights, shapes, out = line.split('|')\n"
         "    pid = os.fork()\n"
         "    if pid == 0:\n"
         "        fd = os.open(out + '.log', os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
         "        os.dup2(fd, 1)\n"
         "        os.dup2(fd, 2)\n"
         "        lib.compile_cwrap(b'compile', cfg.encode(), weights.encode(), out.encode(),\n"
         "                          b'QY7104X', shapes.encode(), b'', 2, False, True, False)\n"
         "        os._exit(0)\n"
         "    os.waitpid(pid, 0)\n";
  struct Case {
    const char* name;
    const char* shapes;
    int layers;
    bool weights;  // false: an empty weights path, Darknet's initial values
  };
  // vgg-16 at its own 256x256 input: its [crop] has flip=1, which Darknet
  // applies only while training, and cuts the centre 224x224.
  const std::vector<Case> cases = {{"jnet-conv", "", 18, true},
                                   {"vgg-conv", "[1,3,64,64]", 18, true},
                                   {"darknet19", "[1,3,64,64]", 26, true},
                                   {"yolov3-tiny", "[1,3,64,64]", 24, true},
                                   {"yolov2", "[1,3,64,64]", 32, true},
                                   {"yolov2-tiny-voc", "[1,3,64,64]", 16, true},
                                   {"vgg-16", "", 25, false},
                                   // batch 2: the first max pooling runs alone on planes
                                   // larger than one lane's local memory
                                   {"yolov3-tiny", "[2,3,384,384]", 24, true},
                                   // the 13x13 group keeps the 1x1 convolution's weights
                                   // for the second item next to the YOLO layer's tables
                                   {"yolov3-tiny", "[2,3,416,416]", 24, true}};
  const auto out_of = [&](size_t i) {
    return dir + "/" + cases[i].name + "_" + std::to_string(i);
  };
  {
    std::ofstream list(dir + "/cases.txt");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      list << dntest::debian_cfg(c.name) << "|"
           << (c.weights ? fx(std::string(c.name) + ".weights") : std::string()) << "|"
           << c.shapes << "|" << out_of(i) << "\n";
    }
  }
  const qytest::CommandResult r =
      qytest::run_command(std::string(QY_TEST_PYTHON) + " " + dir + "/run.py " + QYNETD_LIBRARY +
                          " " + dir + "/cases.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " " + c.shapes);
    const std::string out = out_of(i);
    const std::string log = dntest::read_file(out + ".log");
    EXPECT_NE(
        log.find("result check passed: " + std::to_string(c.layers) + " Darknet reference tensors"),
        std::string::npos)
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
    // vgg-16's model holds its 138 million coefficients.
    std::filesystem::remove_all(out);
  }
}
#endif

}  // namespace
