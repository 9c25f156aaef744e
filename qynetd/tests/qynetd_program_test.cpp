// The qynetd program end to end: Darknet descriptions compiled for the
// QY7104X from the command line, one model, a model list, a stored input
// with the reference files dumped, and the kinds listing and model check.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "darknet_fixtures.h"
#include "full_disk_run.h"

namespace {

using dntest::fixture_dir;

class QynetdProgram : public ::testing::Test {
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
  static qytest::CommandResult qynetd(const std::string& args) {
    return qytest::run_command(std::string(QYNETD_TOOL) + " " + args);
  }
};

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

// Debian's jnet-conv at its own 10x10 input: every layer's result checked on
// the C model against Darknet's forward; --v=3 applies after the parse.
TEST_F(QynetdProgram, OneDescriptionCompiledAndChecked) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r =
      qynetd("--model=" + dntest::debian_cfg("jnet-conv") + " --weight=" + fx("jnet-conv.weights") +
             " --target=QY7104X --outdir=" + out + " --cmp=true --v=3");
  ASSERT_EQ(r.status, 0) << tail(r.output);
  EXPECT_EQ(dntest::count_of(r.output, "result check passed: 18 Darknet reference tensors"), 1);
  // The line says what the C model compared: at least the 1000 outputs.
  const std::string head = "result check passed: 18 Darknet reference tensors, ";
  const size_t at = r.output.find(head);
  ASSERT_NE(at, std::string::npos) << tail(r.output);
  unsigned long long elements = 0, tensors = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at + head.size(),
                        "%llu elements of %llu tensor(s) compared on the C model", &elements,
                        &tensors),
            2)
      << tail(r.output);
  EXPECT_GE(tensors, 1u);
  EXPECT_GE(elements, 1000u);
  EXPECT_TRUE(has(r.output, "[QYNETD:I] Model: " + dntest::debian_cfg("jnet-conv")));
  for (const char* file :
       {"compilation.qymodel", "io_info.dat", "input_ref_data.dat", "output_ref_data.dat"}) {
    EXPECT_TRUE(dntest::exists(out + "/" + file)) << file;
  }
  // One input of 3x10x10 floats.
  EXPECT_EQ(dntest::read_file(out + "/input_ref_data.dat").size(), 3u * 10 * 10 * 4);
}

// Debian's darknet19 (ending in average pooling and softmax) at 32x32
// through --shapes, with short options.
TEST_F(QynetdProgram, Darknet19ThroughTheShapeText) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r =
      qynetd("-m " + dntest::debian_cfg("darknet19") + " -c " + fx("darknet19.weights") +
             " -t QY7104X -o " + out + " -s [1,3,32,32]");
  ASSERT_EQ(r.status, 0) << tail(r.output);
  EXPECT_EQ(dntest::count_of(r.output, "result check passed: 26 Darknet reference tensors"), 1);
  EXPECT_EQ(dntest::read_file(out + "/input_ref_data.dat").size(), 3u * 32 * 32 * 4);
}

// Two descriptions from a list, each with its name and input size; the
// default verbosity 0 keeps the front end's information lines back.
TEST_F(QynetdProgram, ModelListWithNamesAndSizes) {
  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/list.txt")
      << "net_name first_net max_h 6 max_w 10\n"
      << fx("conv_acts.cfg") << " " << fx("conv_acts.weights")
      << "\nnet_name second_net max_h 12 max_w 4 " << fx("route_shortcut.cfg") << "\n"
      << fx("route_shortcut.weights") << "\n";
  const qytest::CommandResult r =
      qynetd("--mlist " + dir + "/list.txt -t QY7104X -o " + dir + "/out");
  ASSERT_EQ(r.status, 0) << tail(r.output);
  EXPECT_EQ(dntest::count_of(r.output, "result check passed: 6 Darknet reference tensors"), 2);
  EXPECT_FALSE(has(r.output, "[QYNETD:I]"));
  const std::string info = dntest::read_file(dir + "/out/io_info.dat");
  EXPECT_TRUE(has(info, "[ 1 3 6 10 ]")) << info;
  EXPECT_TRUE(has(info, "[ 1 3 12 4 ]")) << info;
  const std::string model = dntest::read_file(dir + "/out/compilation.qymodel");
  EXPECT_TRUE(has(model, "first_net"));
  EXPECT_TRUE(has(model, "second_net"));
}

// A stored input, no comparison, the reference files dumped: the input file
// comes back unchanged and the output is Darknet's own forward of it.
TEST_F(QynetdProgram, StoredInputDumpedWithoutComparison) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r =
      qynetd("-input " + fx("pools_input.bin") + " --model " + fx("pools.cfg") + " --weight " +
             fx("pools.weights") + " --target QY7104X --outdir " + out +
             " --dump_ref true --cmp false --v 2");
  ASSERT_EQ(r.status, 0) << tail(r.output);
  EXPECT_TRUE(has(r.output, "deprecated: -input. Please use --input instead."));
  EXPECT_FALSE(has(r.output, "result check"));
  EXPECT_EQ(dntest::read_file(out + "/input_ref_data.dat"),
            dntest::read_file(fx("pools_input.bin")));
  EXPECT_EQ(qytest::read_binary<float>(out + "/output_ref_data.dat"),
            qytest::read_binary<float>(fx("pools_predict.bin")));
}

// The default target's backend is not part of the tool chain: the compile
// stops with a line and status 255, and writes no model file.
TEST_F(QynetdProgram, DefaultTargetStopsWithALine) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r = qynetd("--model " + fx("pools.cfg") + " --weight " +
                                         fx("pools.weights") + " --outdir " + out + " --cmp false");
  EXPECT_EQ(r.status, 255) << tail(r.output);
  EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));
}

// A net name that begins the unified model's file name and would put it
// outside --outdir, or into a name with a line break or a leading dash, is
// refused with one line naming it before anything is written.
TEST_F(QynetdProgram, SaveModeRefusesANetNameThatCannotNameAFile) {
  const struct {
    std::string name;
    std::string says;
  } cases[] = {
      {"../esc", "the net name ../esc names the file of the unified model"},
      {"sub/x", "the net name sub/x names the file of the unified model"},
      {"-x", "the net name -x begins with a dash"},
      {"a\nb", "the net name a\\nb holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = qytest::make_temp_dir();
    const std::string out = root + "/a/out";
    std::filesystem::create_directories(out);
    const qytest::CommandResult r =
        qynetd("--model " + fx("pools.cfg") + " --weight " + fx("pools.weights") +
               " --target QY7104X --mode GenJmodel --outdir " + out + " --net_name '" + c.name + "'");
    EXPECT_EQ(r.status, 255) << tail(r.output);
    EXPECT_TRUE(has(r.output, c.says)) << tail(r.output);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      EXPECT_EQ(e.path().filename().string().find("_qynetd."), std::string::npos) << e.path();
  }
}

// The stand-in chips have no C model: a check asked for there is refused
// with one line before anything is written; the default check is said not
// to be made, never to have passed.
TEST_F(QynetdProgram, NoComparisonIsClaimedOnAChipWithoutCModel) {
  const std::string stand_ins =
      "LD_LIBRARY_PATH='" + std::string(QY_BINARY_DIR) + "/platform-lib' ";
  for (const std::string chip : {"QY7102", "QY7104"}) {
    const std::string out = qytest::make_temp_dir() + "/out";
    const std::string args = "--model " + fx("pools.cfg") + " --weight " + fx("pools.weights") +
                             " --target " + chip + " --outdir " + out;
    const qytest::CommandResult asked = qynetd(args + " --cmp true");
    EXPECT_EQ(asked.status, 255) << tail(asked.output);
    EXPECT_EQ(dntest::count_of(asked.output, "\n"), 1) << asked.output;
    EXPECT_TRUE(has(asked.output, "--cmp=true needs the C model of the target chip, and " + chip +
                                      " has none here"))
        << asked.output;
    EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));

    const qytest::CommandResult by_default =
        qytest::run_command(stand_ins + QYNETD_TOOL + " " + args);
    EXPECT_EQ(by_default.status, 0) << tail(by_default.output);
    EXPECT_FALSE(has(by_default.output, "passed")) << tail(by_default.output);
    EXPECT_EQ(dntest::count_of(by_default.output,
                               "no comparison was made: " + chip + " has no C model here\n"),
              1)
        << tail(by_default.output);
  }
}

// The kinds listing, and the model check: one line per unsupported section
// kind or activation, status 255; a clean description passes with 0.
TEST_F(QynetdProgram, KindsListingAndModelCheck) {
  const qytest::CommandResult kinds = qynetd("--show_qylayer");
  ASSERT_EQ(kinds.status, 0) << kinds.output;
  EXPECT_EQ(kinds.output,
            "convolutional\nconnected\nmaxpool\navgpool\nsoftmax\ndropout\ncrop\nroute\n"
            "shortcut\nupsample\nreorg\nyolo\nregion\n");

  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/bad.cfg") << "[net]\nheight=8\nwidth=8\nchannels=3\n"
                                  << "[convolutional]\nfilters=2\nsize=1\nactivation=elu\n"
                                  << "[lstm]\noutput=4\n"
                                  << "[convolutional]\nfilters=2\nsize=1\nactivation=leaky\n"
                                  << "[shortcut]\nfrom=-2\nactivation=tanh\n";
  const qytest::CommandResult bad = qynetd("--check_model --model " + dir + "/bad.cfg");
  EXPECT_EQ(bad.status, 255) << bad.output;
  EXPECT_EQ(dntest::count_of(bad.output, "[QYNETD:E] "), 3) << bad.output;
  EXPECT_TRUE(has(bad.output, "layer 0 [convolutional] (line 5): unsupported activation elu"));
  EXPECT_TRUE(has(bad.output, "layer 1 [lstm] (line 9): unsupported layer type"));
  EXPECT_TRUE(has(bad.output, "layer 3 [shortcut] (line 15): unsupported activation tanh"));

  // Each listed model is checked; nothing is compiled.
  std::ofstream(dir + "/list.txt") << fx("pools.cfg") << " w " << fx("connected.cfg") << " w\n";
  const qytest::CommandResult good = qynetd("--check_model --mlist " + dir + "/list.txt");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_EQ(good.output, "");
}

// A full disk under a checked compile: the run fails with a last line
// naming the file it could not write (never a crash on a truncated copy of
// the description), the earlier output stays as it was.
TEST_F(QynetdProgram, AFullDiskLeavesTheEarlierOutput) {
  const std::string root = qytest::make_temp_dir();
  qytest::expect_full_disk_keeps_earlier_output(
      root,
      std::string(QYNETD_TOOL) + " --model=" + fx("pools.cfg") + " --weight=" +
          fx("pools.weights") + " --target=QY7104X --cmp=true --outdir=" + root + "/out",
      // The description's checked copy, which Darknet's loader reads.
      "a checked copy of [^ ]*pools\\.cfg");
}

// The checked copy of the description Darknet loads lives in the run's
// fresh folder, never in $TMPDIR: a run works with $TMPDIR missing, and one
// stopped while the copy exists leaves nothing there (nor beside the
// earlier output, for a signal it can take).
TEST_F(QynetdProgram, NothingIsWrittenOutsideTheOutputFolder) {
  const std::string root = qytest::make_temp_dir();
  const std::string tmp = root + "/tmp";
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  const std::string args = std::string(QYNETD_TOOL) + " --model=" + fx("pools.cfg") +
                           " --weight=" + fx("pools.weights") +
                           " --target=QY7104X --cmp=true --outdir=" + root + "/out";
  const qytest::CommandResult missing = qytest::run_command("env TMPDIR=" + root + "/none " + args);
  ASSERT_EQ(missing.status, 0) << tail(missing.output);
  auto before = qytest::tree_listing(root);
  const auto copy_exists = [&] {
    std::error_code ec;
    for (const std::string& where : {tmp, qytest::fresh_folder(root, "out")}) {
      if (where.empty()) continue;
      for (const auto& e : std::filesystem::directory_iterator(where, ec))
        if (e.path().filename().string().find("qynetd_cfg") != std::string::npos) return true;
    }
    return false;
  };
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    const qytest::StoppedRun r = qytest::run_until("env TMPDIR=" + tmp + " " + args, copy_exists, sig);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    if (!r.reached) {
      // The copy's short life was missed: the run ended in order, and its
      // output is the earlier one of the next case.
      EXPECT_EQ(r.status, 0);
      before = qytest::tree_listing(root);
      continue;
    }
    EXPECT_EQ(r.status, 128 + sig);
    const auto after = qytest::tree_listing(root);
    // A kill leaves its fresh folder for the next run; the output stays.
    for (const auto& entry : before) EXPECT_EQ(after.at(entry.first), entry.second) << entry.first;
    if (sig != SIGKILL) EXPECT_EQ(after.size(), before.size());
  }
}

}  // namespace
