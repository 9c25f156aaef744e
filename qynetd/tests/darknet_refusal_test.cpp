// What the Darknet front end refuses: one line naming the file, layer or
// item, status 255, nothing written; Darknet never sees such a file (it
// would exit 0, abort, crash or read past its arrays on most of them).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compile/qynetd_compiler.h"
#include "darknet_fixtures.h"
#include "qylog.h"
#include "qynetd/layer_deploy.h"

namespace {

using dntest::fixture_dir;
using dntest::run_in_child;

const char* kNet = "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n";
const char* kConv = "[convolutional]\nfilters=2\nsize=3\nstride=1\npad=1\nactivation=leaky\n";

class DarknetRefusal : public ::testing::Test {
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

int line_count(const std::string& text) {
  int n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

struct Refusal {
  const char* label;
  std::string cfg_text;  // written to a file; empty: `cfg_path` is used
  std::string cfg_path;
  std::string weights;  // empty: a file of the right size is not needed
  std::string shapes;
  std::string expected;
};

// compile_cwrap on each case: one line, status 255, no output folder.
TEST_F(DarknetRefusal, RefusedWithOneLineAndNothingWritten) {
  const std::string any_weights = fx("conv_acts.weights");
  const std::vector<Refusal> cases = {
      {"missing_cfg", "", "/nonexistent/x.cfg", any_weights, "",
       "cannot open the network description /nonexistent/x.cfg"},
      {"missing_weights", std::string(kNet) + kConv, "", "/nonexistent/x.weights", "",
       "cannot open the weights file /nonexistent/x.weights"},
      {"first_section_not_net", std::string(kConv) + kNet, "", any_weights, "",
       "the first section must be [net] or [network], not [convolutional]"},
      // Darknet keeps the CR of a Windows line end in the section's name.
      {"crlf_line_ends", "[net]\r\nbatch=1\r\nheight=8\r\nwidth=8\r\nchannels=3\r\n" + std::string(kConv),
       "", any_weights, "",
       "line 1 ends in CR LF (a Windows text file): Darknet reads lines that end in LF alone; "
       "convert the file (dos2unix "},
      // An editor's UTF-8 mark before [net] would be part of the section's name.
      {"utf8_byte_order_mark", "\xEF\xBB\xBF" + std::string(kNet) + kConv, "", any_weights, "",
       "line 1 starts with a UTF-8 byte-order mark (EF BB BF), which Darknet reads as part of "
       "the text: save the file without it"},
      {"zero_width", "[net]\nheight=8\nwidth=0\nchannels=3\n" + std::string(kConv), "", any_weights,
       "", "the input width must be positive, not 0"},
      {"avgpool_after_a_non_image_layer", std::string(kNet) + "[softmax]\n[avgpool]\n", "",
       any_weights, "", "layer 1 [avgpool] (line 7): the layer before must output an image"},
      {"text_outside_a_section", "batch=1\n" + std::string(kNet) + kConv, "", any_weights, "",
       "line 1: text outside a section: batch=1"},
      {"unknown_section", std::string(kNet) + kConv + "[foo]\nx=1\n", "", any_weights, "",
       "layer 1 [foo] (line 12): unknown section"},
      {"filters_not_a_number", std::string(kNet) + "[convolutional]\nfilters=abc\n", "",
       any_weights, "", "layer 0 [convolutional] (line 6): \"filters=abc\" is not an integer"},
      {"route_of_a_later_layer", std::string(kNet) + kConv + "[route]\nlayers=3\n", "", any_weights,
       "", "layer 1 [route] (line 12): layers=3 is not an earlier layer"},
      {"shortcut_from_itself", std::string(kNet) + kConv + "[shortcut]\nfrom=1\n", "", any_weights,
       "", "from=1 is not an earlier layer"},
      {"missing_softmax_tree", std::string(kNet) + "[softmax]\ntree=/nonexistent/t.tree\n", "",
       any_weights, "", "cannot open the tree file /nonexistent/t.tree"},
      {"weights_of_another_size", "", fx("conv_acts.cfg"), fx("pools.weights"), "",
       "weights file " + fx("pools.weights") + " holds"},
      {"layer_over_2g_elements",
       std::string(kNet) + "[convolutional]\nfilters=40000000\nsize=1\nactivation=leaky\n", "",
       any_weights, "", "the output has more than 2^31-1 elements"},
      {"unequal_shortcut", "", dntest::debian_cfg("resnet18"), any_weights, "",
       "shortcut of unequal shapes"},
      {"tanh", std::string(kNet) + "[convolutional]\nfilters=2\nactivation=tanh\n", "", any_weights,
       "", "ACTIVATE type current implementation does not support yet! ACTIVATE type is 5"},
      {"detection_layer", "", dntest::debian_cfg("yolov1-tiny"), any_weights, "",
       "unknow layer[15]: 5"},
      {"shape_without_end", "", fx("conv_acts.cfg"), any_weights, "[1,3,416",
       "invalid shapes[1,3,416"},
      {"shape_with_a_sign", "", fx("conv_acts.cfg"), any_weights, "[1,-3,4,4]",
       "invalid shapes[1,-3,4,4]"},
      {"shape_with_an_empty_item", "", fx("conv_acts.cfg"), any_weights, "[1,,4,4]",
       "invalid shapes[1,,4,4]"},
      {"shape_without_brackets", "", fx("conv_acts.cfg"), any_weights, "1,3,4,4",
       "invalid shapes1,3,4,4"},
      {"shape_of_three", "", fx("conv_acts.cfg"), any_weights, "[1,3,416]",
       "only support the first input shape == 4"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = qytest::make_temp_dir();
    std::string cfg = c.cfg_path;
    if (!c.cfg_text.empty()) {
      cfg = dir + "/net.cfg";
      std::ofstream(cfg) << c.cfg_text;
    }
    const std::string out = dir + "/out";
    const dntest::ChildResult r = run_in_child([&] {
      compile_cwrap("compile", cfg.c_str(), c.weights.c_str(), out.c_str(), "QY7104X",
                    c.shapes.c_str(), "", 2, false, true, false);
    });
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_EQ(line_count(r.output), 1) << r.output;
    EXPECT_FALSE(dntest::exists(out));
  }
}

// A float32 .npy of 160 values: its 128-byte header and 640 bytes of data
// make the 768 bytes a [1 3 8 8] float input takes.
std::string npy_of_768_bytes() {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (160,), }";
  header.resize(128 - 10 - 1, ' ');
  header += '\n';
  std::string file = std::string("\x93NUMPY\x01\x00", 8);
  file += static_cast<char>(header.size());
  file += '\0';
  file += header + std::string(640, '\0');
  const std::string path = qytest::make_temp_dir() + "/input.npy";
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

TEST_F(DarknetRefusal, ClassOptionsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    std::function<void(qynetd_compiler&, net_param_t&)> set;
    std::string expected;
    int lines;
  };
  const std::vector<Case> cases = {
      {"int8", [](qynetd_compiler&, net_param_t& p) { p.net_prec = 1; }, "INT8 (net_prec 1)", 1},
      // The three size lines, the size being the file's, and last the line
      // that names the file and what its size should be.
      {"input_one_byte_short",
       [&](qynetd_compiler& c, net_param_t&) { c.set_input(fx("short_input.bin")); },
       "But the size of input file is 767 !", 4},
      {"input_one_byte_short_named",
       [&](qynetd_compiler& c, net_param_t&) { c.set_input(fx("short_input.bin")); },
       "--input=" + fx("short_input.bin") + " holds 767 bytes; the input [1 3 8 8] takes 768 "
       "(FLOAT32)", 4},
      // A NumPy file of the input's very size would be read as raw values,
      // its header among them.
      {"input_npy_of_the_right_size",
       [&](qynetd_compiler& c, net_param_t&) { c.set_input(npy_of_768_bytes()); },
       "is a NumPy array (.npy); qynetd --input reads the input's raw values", 1},
      // A file that cannot be read is named with the reason, not given a size of -1.
      {"input_missing",
       [&](qynetd_compiler& c, net_param_t&) { c.set_input(fx("no_such_input.bin")); },
       "Cannot read the input file " + fx("no_such_input.bin") + ": No such file or directory", 1},
      {"shapes_for_two_models",
       [&](qynetd_compiler& c, net_param_t& p) {
         p.net_name = "other";
         c.insert_model(fx("conv_acts.cfg"));
         c.insert_weight(fx("conv_acts.weights"));
         c.insert_net_param(p);
         p.net_name = "";
         c.set_shapes("[1,3,8,8]");
       },
       "model number > 1", 1},
      {"repeated_net_name",
       [&](qynetd_compiler& c, net_param_t& p) {
         p.net_name = "twice";
         c.insert_model(fx("conv_acts.cfg"));
         c.insert_weight(fx("conv_acts.weights"));
         c.insert_net_param(p);
       },
       "net name twice is given to two models", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const std::string out = qytest::make_temp_dir() + "/out";
    const dntest::ChildResult r = run_in_child([&] {
      qynetd_compiler c;
      net_param_t p;
      k.set(c, p);
      c.insert_model(fx("pools.cfg"));
      c.insert_weight(fx("pools.weights"));
      c.insert_net_param(p);
      c.set_outdir(out);
      c.set_target("QY7104X");
      c.compile(0);
    });
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(k.expected), std::string::npos) << r.output;
    EXPECT_EQ(line_count(r.output), k.lines) << r.output;
    EXPECT_FALSE(dntest::exists(out));
  }
}

TEST_F(DarknetRefusal, UnknownModesAreLoggedAndCompileNothing) {
  const std::string dir = qytest::make_temp_dir();
  const dntest::ChildResult k = run_in_child([&] {
    qylog::set_v(1);
    qynetd_compiler c;
    c.insert_model(fx("pools.cfg"));
    c.insert_weight(fx("pools.weights"));
    c.insert_net_param(net_param_t());
    c.set_outdir(dir + "/class");
    if (c.compile(2) != -1) _exit(3);
  });
  EXPECT_EQ(k.status, 0) << k.output;
  EXPECT_NE(k.output.find("unknown compile mode 2"), std::string::npos) << k.output;
  EXPECT_FALSE(dntest::exists(dir + "/class"));

  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qylog::set_v(1);
    compile_cwrap("bogus", fx("pools.cfg").c_str(), fx("pools.weights").c_str(), out.c_str(),
                  "QY7104X", "", "", 2, false, true, false);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("unknown mode bogus mode option: compile, GenJmodel"), std::string::npos)
      << r.output;
  EXPECT_EQ(line_count(r.output), 1) << r.output;
  EXPECT_FALSE(dntest::exists(out));
}

// The description check on every line-truncation and on seeded byte
// mutations of yolov3-tiny.cfg: a status of 0 or 255, a single line when
// refused, never a signal; Darknet's loader then takes an even spread of the
// accepted ones (each load initialises millions of weights, so not all).
TEST_F(DarknetRefusal, TruncatedAndMutatedDescriptionsNeverCrash) {
  const std::string text = dntest::read_file(dntest::debian_cfg("yolov3-tiny"));
  // Truncations after a blank or comment line repeat the one before.
  std::vector<std::string> variants;
  for (size_t at = 0;;) {
    const size_t next = text.find('\n', at);
    const std::string line =
        text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const size_t first = line.find_first_not_of(" \t\r");
    if (at == 0 || (first != std::string::npos && line[first] != '#')) {
      variants.push_back(text.substr(0, at));
    }
    if (next == std::string::npos) break;
    at = next + 1;
  }
  variants.push_back(text);
  const size_t truncations = variants.size();
  std::mt19937 gen(17);
  const std::string alphabet = "0123456789-+=[],.#\n abcxyz";
  for (int i = 0; i < 40; ++i) {
    std::string m = text;
    const int edits = 1 + static_cast<int>(gen() % 3);
    for (int e = 0; e < edits; ++e) m[gen() % m.size()] = alphabet[gen() % alphabet.size()];
    variants.push_back(m);
  }
  const std::string dir = qytest::make_temp_dir();
  const qynetd::cfg_shape shape{1, 3, 64, 64};
  std::vector<std::string> accepted;
  size_t accepted_truncations = 0;
  qylog::ensure_initialized();
  for (size_t v = 0; v < variants.size(); ++v) {
    const std::string cfg = dir + "/v.cfg";
    std::ofstream(cfg, std::ios::trunc) << variants[v];
    const dntest::ChildResult r =
        run_in_child([&] { qynetd::cfg_check_layers(qynetd::cfg_read(cfg), shape); });
    ASSERT_EQ(r.signal, 0) << "variant " << v << ":\n" << variants[v];
    ASSERT_TRUE(r.status == 0 || r.status == 255) << "variant " << v << ":\n" << variants[v];
    if (r.status == 255) {
      EXPECT_EQ(line_count(r.output), 1) << "variant " << v << ":\n" << r.output;
    } else {
      accepted.push_back(variants[v]);
      if (v < truncations) ++accepted_truncations;
    }
  }
  ASSERT_GT(accepted.size(), 10u);
  EXPECT_LT(accepted.size(), variants.size());
  // Two truncations (a third and two thirds of the accepted ones) and the
  // last accepted mutation.
  ASSERT_GT(accepted_truncations, 3u);
  for (const size_t pick :
       {accepted_truncations / 3, accepted_truncations * 2 / 3, accepted.size() - 1}) {
    const std::string& variant = accepted[pick];
    const std::string cfg = dir + "/v.cfg";
    std::ofstream(cfg, std::ios::trunc) << variant;
    const dntest::ChildResult r = run_in_child([&] {
      qynetwork* q = qynetd::load_qynetwork_shaped(cfg.c_str(), "", 0, &shape);
      free_qynetwork(q);
    });
    EXPECT_EQ(r.signal, 0) << variant;
    EXPECT_EQ(r.status, 0) << variant << "\n" << r.output;
  }
}

}  // namespace
