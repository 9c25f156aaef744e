// The qynett program: its flags, its one-line refusals, a compile of a
// TensorFlow-made graph for the QY7104X with the comparison on and the
// recomputed references, the node dump, check, operator list and cut-out,
// a constant input and a channels-first model.
#ifdef QYNETT_TOOL
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/parser.h"
#include "full_disk_run.h"
#include "tf_test_util.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// The program with `args` (a shell-quoted text), its output and status;
// `env` ("NAME=value ..." or "env -u NAME") comes before it.
ToolRun run_qynett(const std::string& args, const std::string& env = "") {
  const std::string log = qytest::make_temp_dir() + "/out.txt";
  const std::string cmd = env + " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) +
                          " " + args + " > '" + log + "' 2>&1";
  const int st = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = tftest::read_file(log);
  return r;
}

std::string fixture_pb(const std::string& name) {
  std::string shared = QYNETT_FIXTURES;
  const std::string script = shared.substr(0, shared.rfind('/')) + "/elt_fixtures.py";
  return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON) + "/" + name;
}

// The folder of tool_fixtures.py (graphs, their node lists, input files).
std::string tool_fixture(const std::string& name) {
  static const std::string dir = [] {
    std::string shared = QYNETT_FIXTURES;
    const std::string script = shared.substr(0, shared.rfind('/')) + "/tool_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir + "/" + name;
}

// The graph's nodes as TensorFlow wrote them: "index op name" lines.
std::vector<std::string> tool_node_lines(const std::string& graph) {
  std::istringstream in(tftest::read_file(tool_fixture(graph + ".nodes")));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// What the dump prints for node line "index op name" of the node list.
std::string tool_dump_head(const std::string& node_line) {
  std::istringstream in(node_line);
  std::string index, op, name;
  in >> index >> op >> name;
  return "[" + index + "][" + op + "]\n" + name + "\n";
}

bool tool_ends_with_line(const std::string& out, const std::string& line) {
  const std::string tail = line + "\n";
  if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  return out.size() == tail.size() || out[out.size() - tail.size() - 1] == '\n';
}

// A fresh folder holding `file` as input<index>.npy.
std::string tool_input_folder(const std::vector<std::string>& files) {
  const std::string dir = qytest::make_temp_dir();
  for (size_t i = 0; i < files.size(); ++i)
    std::ofstream(dir + "/input" + std::to_string(i) + ".npy", std::ios::binary)
        << tftest::read_file(files[i]);
  return dir;
}

void tool_expect_floats(const std::string& got_file, const std::string& npy) {
  const std::string got = tftest::read_file(got_file);
  qy::Data want = qy::readNpy(npy);
  ASSERT_EQ(got.size(), want.size) << got_file;
  for (size_t i = 0; i < want.size / 4; ++i)
    EXPECT_NEAR(reinterpret_cast<const float*>(got.data())[i],
                reinterpret_cast<const float*>(want.data)[i], 1e-5)
        << got_file << "[" << i << "]";
  delete[] want.data;
}

TEST(QynettTool, HelpListsTheFlagsAndUnknownFlagsAreRefused) {
  const ToolRun help = run_qynett("--help");
  for (const char* flag :
       {"model",       "save",           "op",     "net_name",    "target",       "outdir",
        "input_names", "const_names",    "shapes", "descs",       "output_names", "cmp",
        "dyn",         "enable_profile", "opt",    "partition",   "check_ops",    "mode",
        "seed",        "start",          "num",    "input_folder"})
    EXPECT_NE(help.out.find("-" + std::string(flag) + " ("), std::string::npos) << flag;
  const ToolRun bad = run_qynett("--no_such_flag=1 --model=x.pb");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("no_such_flag"), std::string::npos) << bad.out;
}

// The example of the help text of --descs is one the parser takes, and it
// means what the help says: input 1 bool drawn as 0 or 1.
TEST(QynettTool, TheHelpsInputDescriptionExampleIsAccepted) {
  const ToolRun help = run_qynett("--help");
  const size_t flag = help.out.find("-descs (");
  ASSERT_NE(flag, std::string::npos) << help.out;
  const size_t open = help.out.find('"', flag), close = help.out.find('"', open + 1);
  ASSERT_NE(close, std::string::npos) << help.out.substr(flag);
  const std::string example = help.out.substr(open + 1, close - open - 1);
  EXPECT_NE(example.find("bool"), std::string::npos) << example;
  EXPECT_EXIT(
      {
        const qy::DescTable table = qy::parseDesc(example);
        const auto it = table.find(1);
        const bool ok = table.size() == 3 && it != table.end() && it->second.dtype == qy::kBOOL;
        const std::vector<qy::Desc> list = qy::build_desc_list(table, 3);
        const qy::NamedData data =
            qy::genDataPairs({"a", "b", "c"}, {{4}, {64}, {4}}, list, 1);
        int ones = 0;
        for (int i = 0; i < 64; ++i) ones += data[1].second.data[i] == 1;
        std::_Exit(ok && ones > 0 && ones < 64 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "")
      << example;
}

TEST(QynettTool, RefusalsAreOneLineWithStatus255) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string net = fixture_pb("net.pb");
  const std::string base =
      "--model='" + net + "' --target=QY7104X --outdir='" + qytest::make_temp_dir() + "' ";
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"", "No model file given."},
      {base + "--mode=9",
       "Unsupported mode. --mode=9 is none of this program's modes: give 0 (Compile), 1 (Save "
       "Jmodel), 2 (Dump), 3 (Check), 4 (Op List), 5 (Verify) or 6 (Save)"},
      {base,
       "No valid input names. --input_names is missing. The graph's inputs (Placeholder): x "
       "(--input_names)."},
      {base + "--input_names=x --partition=true --shapes='[1,6,6,4]'", "No valid output names."},
      {base + "--input_names=x --shapes='[1,6,6,4], [2]'",
       "Input names number does not match shapes number. The model has 1 input(s) (x) and "
       "--shapes gives 2 shape(s); give one bracketed shape per input, e.g. "
       "--shapes=\"[1,3,224,224]\"."},
  };
  for (const auto& c : cases) {
    const ToolRun r = run_qynett(c.args);
    EXPECT_EQ(r.status, 255) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.args << "\n" << r.out;
  }
  // Input files that do not fit input x ([1,5,5,3], fp32) and malformed
  // descriptions: the message is the run's last line, nothing follows it.
  const std::string chain = "--model='" + tool_fixture("chain.pb") +
                            "' --target=QY7104X --input_names=x --shapes='[1,5,5,3]' --outdir='" +
                            qytest::make_temp_dir() + "' ";
  // A file is named with what it holds and what its input is.
  const std::string x_is = " where input 0 (x) is fp32 [1,5,5,3] (300 bytes).";
  auto holding = [&](const char* npy, const std::string& kind, const std::string& holds,
                     const std::string& fix = "") {
    const std::string folder = tool_input_folder({tool_fixture(npy)});
    // "FOLDER" in the fix stands for the input folder the case makes.
    std::string said = fix;
    const size_t at = said.find("FOLDER");
    if (at != std::string::npos) said.replace(at, 6, folder);
    return Case{chain + "--input_folder='" + folder + "'",
                kind + " " + folder + "/input0.npy holds " + holds + x_is + said};
  };
  // Another type than the input's names the flag that describes it.
  auto descs_fix = [](const std::string& type) {
    return " Describe the input's type with --descs, e.g. --descs=\"[0," + type +
           ",0,100]\" (index, type, lowest and highest value).";
  };
  const std::string chain_of = "--model='" + tool_fixture("chain.pb") +
                               "' --target=QY7104X --input_names=x --outdir='" +
                               qytest::make_temp_dir() + "' ";
  const std::vector<Case> data_cases = {
      holding("x_shape.npy", "Input shape error.", "fp32 [1,5,5,4] (400 bytes)",
              " Give --input_folder=FOLDER an array of the input's shape, or --shapes the "
              "array's."),
      holding("x_int64.npy", "Input size error.", "int64 [1,5,5,3] (600 bytes)",
              descs_fix("int64")),
      holding("x_int32.npy", "Input dtype error.", "int32 [1,5,5,3] (300 bytes)",
              descs_fix("int32")),
      // Shapes that no net input can have, or that the placeholder does not admit.
      {chain_of + "--shapes='[1,0,5,3]'",
       "The shape [1,0,5,3] of input x has the dimension 0: every dimension of an input must be "
       "at least 1."},
      {chain_of + "--shapes='[1,5,5]'",
       "The shape [1,5,5] given for input x does not fit the shape [1,5,5,3] its placeholder "
       "declares."},
      {chain_of + "--shapes='[2,5,5,3]'",
       "The shape [2,5,5,3] given for input x does not fit the shape [1,5,5,3] its placeholder "
       "declares."},
      {chain + "--descs='[]'", "No tensor index given."},
      {chain + "--descs='[0]'", "No data type given."},
      {chain + "--descs='[0, fp16]'", "Invalid data type fp16 in [0, fp16]: --descs takes fp32, bool, int32, int64 or uint8"},
      {chain + "--descs='[0, int32]'", "Lower and upper bounds not given."},
  };
  for (const auto& c : data_cases) {
    const ToolRun r = run_qynett(c.args);
    EXPECT_EQ(r.status, 255) << c.args << "\n" << r.out;
    EXPECT_TRUE(tool_ends_with_line(r.out, c.line)) << c.args << "\n" << r.out;
  }
}

std::vector<std::string> tool_folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Stops once the compile has started: status 255, the line names the node
// the layer comes from and the value, no call stack at the default level,
// nothing left in --outdir. The operator check (--mode=3) given the same
// flags prints the same line, status 0, and leaves --outdir as it was.
TEST(QynettTool, StopsInTheCompileNameTheNodeAndLeaveNoFiles) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* graph;
    const char* args;
    const char* line;
  } cases[] = {
      {"argmax_16385", "--input_names=x --shapes='[1,16385]' --output_names=y",
       "layer_id=[0-9]+ type=QYNET_ARG name=ArgMax \\(ArgMax\\): an arg max along an axis of 16385 "
       "elements has no QY7104X plan"},
      {"pad5", "--input_names=x --shapes='[1,2,3,4,5]' --output_names=y",
       "layer_id=[0-9]+ type=QYNET_PAD name=pad5 \\(PadV2\\): a pad of 5 dims exceeds the 4 "
       "padded dims"},
      // The einsum builder asserted with the renamed equation and no node.
      {"einsum_unlowered", "--input_names=x --shapes='[4,3]' --output_names=y",
       "Einsum with the equation 'ij,kj->ik' \\(renamed 'ab,cb->ac'\\): the compiler lowers "
       "only .*; not converted \\[node esk\\]"},
      // The chip's squares of uint8 data are a table: they saturated where
      // TensorFlow wraps.
      {"uint8_square_edges", "--input_names=x --shapes='[1,4,4,3]' --output_names=y "
       "--descs='[0, uint8, 0, 256]'",
       "Square of uint8 data: the chip rounds or saturates it .*; not converted \\[node un\\]"},
      // Space to batch that no dilated convolution reads has no QY7104X
      // kernel; the kind check before passed it ("All ops supported.").
      {"s2b_alone", "--input_names=x --shapes='[2,4,6,3]' --output_names=y",
       "type=QYNET_SPACE2BATCH name=s2b \\(SpaceToBatchND\\): QYNET_SPACE2BATCH cannot "
       "support qyc_global_space2batch!"},
      {"d2s_depth12", "--input_names=x --shapes='[1,2,2,12]' --output_names=y",
       "a depth of 12 is not divisible by the block size squared \\(9\\) \\[node d2s_odd\\]"},
  };
  for (const auto& c : cases) {
    const std::string out = qytest::make_temp_dir() + "/out";
    const ToolRun r = run_qynett("--model='" + tool_fixture(std::string(c.graph) + ".pb") +
                                 "' --target=QY7104X --outdir='" + out + "' " + c.args);
    EXPECT_EQ(r.status, 255) << c.graph << "\n" << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.line))) << c.graph << "\n" << r.out;
    EXPECT_EQ(r.out.find("stack frames"), std::string::npos) << r.out;
    // The compile's own kind check says nothing where a later stage refuses.
    EXPECT_EQ(r.out.find("All ops supported."), std::string::npos) << c.graph << "\n" << r.out;
    const std::vector<std::string> left = tool_folder_entries(out);
    EXPECT_TRUE(left.empty()) << c.graph << ": left in --outdir: " << left.front();
    std::filesystem::create_directories(out);
    std::ofstream(out + "/earlier") << "an earlier output";
    const ToolRun check =
        run_qynett("--model='" + tool_fixture(std::string(c.graph) + ".pb") +
                   "' --target=QY7104X --mode=3 --outdir='" + out + "' " + c.args);
    EXPECT_EQ(check.status, 0) << c.graph << "\n" << check.out;
    EXPECT_TRUE(std::regex_search(check.out, std::regex(c.line)))
        << c.graph << "\n" << check.out;
    EXPECT_EQ(check.out.find("All ops supported."), std::string::npos) << check.out;
    EXPECT_EQ(tool_folder_entries(out), std::vector<std::string>{"earlier"}) << c.graph;
  }
  // One element less fits the arg max's row.
  const ToolRun fits = run_qynett("--model='" + tool_fixture("argmax_16384.pb") +
                                  "' --target=QY7104X --mode=3 --input_names=x "
                                  "--shapes='[1,16384]' --output_names=y");
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_EQ(fits.out, "All ops supported.\n");
}

// Graphs that no TensorFlow writer makes (one node of a working graph
// changed, see tool_fixtures.py), checked before TensorFlow reads them:
// status 255, the run's last line says what is wrong and names the node,
// no signal (TensorFlow's own checks abort), nothing left in --outdir.
TEST(QynettTool, HostileGraphsStopWithOneLineNamingTheNode) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string x = "--input_names=x --shapes='[1,6,6,3]'";
  const std::string nms = "--input_names=b,s --shapes='[6,4], [6]'";
  const struct {
    const char* graph;
    std::string args;
    const char* line;  // the whole last line
  } cases[] = {
      // TensorFlow's type check of the reference run's inputs aborted.
      {"int_relu", x,
       "input 0 \\(x\\) is a float tensor where the node's kernel takes int32 "
       "\\[node relu\\]"},
      {"half_filter", x,
       "input 1 \\(w\\) is a half tensor where the node's kernel takes "
       "float \\[node conv\\]"},
      {"nms_half_threshold", nms,
       "input 4 \\(st\\) is a half tensor where the node's kernel "
       "takes float \\[node nms\\]"},
      // The Const kernel's refusal spanned lines and held the whole tensor.
      {"const_cut", x,
       "the value of the Const node holds 5 bytes where its shape \\[4\\] of "
       "float needs 16 \\[node c\\]"},
      {"const_int_dtype", x, "a Const node without a type attribute \"dtype\" \\[node c\\]"},
      {"const_negative_dim", x, "the value of the Const node has no valid shape: .* \\[node c\\]"},
      {"const_huge", x,
       "the value of the Const node, 1152921504606846976 elements of float "
       "\\[1099511627776,1048576\\], needs more than the machine's [0-9]+ "
       "bytes of memory \\[node c\\]"},
      // An uncaught std::out_of_range, a write past the boxes and a
      // layout check ended in SIGABRT.
      {"short_dilations", x,
       "attribute \"dilations\" of 1 entries where the 4-D data takes 4 "
       "\\[node dw\\]"},
      {"nms_swapped", nms,
       "boxes of shape \\[6\\] where \\[n,4\\] is needed \\[node nms\\]"},
      {"nchw_rank3", "--input_names=x --shapes='[3,6,6]'",
       "data of 3 dims where the node's data format has 4 \\[node bn\\]"},
      // Compiled as if the dimension were free.
      {"placeholder_dim", x,
       "The placeholder of input x declares the shape \\[-5,6,6,3\\]: "
       "a dimension is -1 \\(free\\) or at least 0."},
      // Compiled and compared on float data that TensorFlow refuses.
      {"placeholder_int32", x,
       "The placeholder of input x declares int32 where the input is given as fp32."},
      {"placeholder_half", x,
       "The placeholder of input x declares half where the input is given as fp32."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    const std::string out = qytest::make_temp_dir() + "/out";
    const ToolRun r =
        run_qynett("--model='" + tool_fixture(std::string("hostile_") + c.graph + ".pb") +
                   "' --target=QY7104X --output_names=y --outdir='" + out + "' " + c.args);
    EXPECT_EQ(r.status, 255) << r.out;
    std::string last = r.out.substr(0, r.out.size() - (r.out.empty() ? 0 : 1));
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex(c.line))) << "last line: " << last;
    const std::vector<std::string> left = tool_folder_entries(out);
    EXPECT_TRUE(left.empty()) << "left in --outdir: " << left.front();
  }
}

// A NaN in the input is named (tensor, first index); TensorFlow's ReLU keeps
// it where the chip's gives 0 (as its kernels define), so the check fails
// there and leaves no model.
TEST(QynettTool, ANaNInTheInputIsNamedAndItsReluFails) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir(), in_dir = qytest::make_temp_dir();
  std::string npy = tftest::read_file(fixture_pb("net.in.x.npy"));
  // The 144 floats of [1,6,6,4] end the file; element 29 becomes a NaN.
  ASSERT_GT(npy.size(), 144u * 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&npy[npy.size() - 144 * 4 + 29 * 4], &nan, 4);
  std::ofstream(in_dir + "/input0.npy", std::ios::binary) << npy;
  const ToolRun r = run_qynett("--model='" + fixture_pb("net.pb") +
                               "' --target=QY7104X --input_names=x --shapes='[1,6,6,4]' "
                               "--output_names=prob --outdir='" +
                               dir + "' --input_folder='" + in_dir + "'");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("net input 'x' holds 1 non-finite value(s) of 144, first at index 29: nan"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("exp nan got 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("comparison passed"), std::string::npos) << r.out;
  struct stat st {};
  EXPECT_NE(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

TEST(QynettTool, CompilesForQY7104XWithTheComparisonAndRewritesTheReferences) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir(), in_dir = qytest::make_temp_dir();
  // The stored input of the fixture as input0.npy: the rewritten output
  // reference must be TensorFlow's value for it.
  std::ofstream(in_dir + "/input0.npy", std::ios::binary)
      << tftest::read_file(fixture_pb("net.in.x.npy"));
  const ToolRun r = run_qynett("--model='" + fixture_pb("net.pb") +
                               "' --target=QY7104X --input_names=x --shapes='[1,6,6,4]' "
                               "--output_names=prob --outdir='" +
                               dir + "' --input_folder='" + in_dir + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Compiling succeeded.\n"), std::string::npos);
  struct stat st {};
  for (const char* f : {"compilation.qymodel", "io_info.dat", "output_ref_data.dat"})
    EXPECT_EQ(stat((dir + "/" + f).c_str(), &st), 0) << f;
  const std::string ref = tftest::read_file(dir + "/output_ref_data.dat");
  // The fixture's session and the program run the same library's kernels
  // (oneDNN off in both) and agree to the bit here; the bound leaves the
  // fixture session's graph optimiser room to round a rewritten node.
  qy::Data want = qy::readNpy(fixture_pb("net.prob.npy"));
  ASSERT_EQ(ref.size(), want.size);
  for (size_t i = 0; i < want.size / 4; ++i)
    EXPECT_NEAR(reinterpret_cast<const float*>(ref.data())[i],
                reinterpret_cast<const float*>(want.data)[i], 1e-5)
        << i;
  const size_t want_bytes = want.size;
  delete[] want.data;
  // The comparison line counts what the C model compared: at least the
  // output, every one of its elements.
  const std::string head = "[qynett] comparison passed on the C model: ";
  const size_t at = r.out.find(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  unsigned long long elements = 0, tensors = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + head.size(), "%llu elements of %llu tensor(s)",
                        &elements, &tensors),
            2)
      << r.out;
  EXPECT_GE(tensors, 1u) << r.out;
  EXPECT_GE(elements, want_bytes / 4) << r.out;
  EXPECT_NE(r.out.find(" agree with TensorFlow's values\n", at), std::string::npos) << r.out;

  // Mode 5 on that directory recomputes the same two reference files from
  // the inputs stored there as input<i>.npy; without them it says which
  // file is missing.
  const std::string in_ref = tftest::read_file(dir + "/input_ref_data.dat");
  ASSERT_FALSE(in_ref.empty());
  std::remove((dir + "/input_ref_data.dat").c_str());
  std::remove((dir + "/output_ref_data.dat").c_str());
  const std::string verify =
      "--model='" + fixture_pb("net.pb") + "' --mode=5 --outdir='" + dir + "'";
  const ToolRun missing = run_qynett(verify);
  EXPECT_EQ(missing.status, 255) << missing.out;
  EXPECT_NE(missing.out.find("Failed to open npy file " + dir + "/input0.npy"), std::string::npos)
      << missing.out;
  std::ofstream(dir + "/input0.npy", std::ios::binary) << tftest::read_file(in_dir + "/input0.npy");
  const ToolRun v = run_qynett(verify);
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_TRUE(tftest::read_file(dir + "/input_ref_data.dat") == in_ref);
  EXPECT_TRUE(tftest::read_file(dir + "/output_ref_data.dat") == ref);
}

// The reference values are those of TensorFlow's Eigen kernels, whatever
// TF_ENABLE_ONEDNN_OPTS says (by default TensorFlow turns its oneDNN kernels
// on by CPU): the compile's output reference and the one mode 5 recomputes
// in a session are the same bytes with the variable unset, 0 and 1.
TEST(QynettTool, TheReferenceValuesDoNotDependOnTensorFlowsOneDnnSwitch) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string in_dir = qytest::make_temp_dir();
  std::ofstream(in_dir + "/input0.npy", std::ios::binary)
      << tftest::read_file(fixture_pb("net.in.x.npy"));
  std::string first;
  for (const char* onednn :
       {"env -u TF_ENABLE_ONEDNN_OPTS", "TF_ENABLE_ONEDNN_OPTS=0", "TF_ENABLE_ONEDNN_OPTS=1"}) {
    SCOPED_TRACE(onednn);
    const std::string dir = qytest::make_temp_dir();
    const ToolRun r = run_qynett("--model='" + fixture_pb("net.pb") +
                                     "' --target=QY7104X --input_names=x --shapes='[1,6,6,4]' "
                                     "--output_names=prob --cmp=false --outdir='" +
                                     dir + "' --input_folder='" + in_dir + "'",
                                 onednn);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string compiled = tftest::read_file(dir + "/output_ref_data.dat");
    ASSERT_FALSE(compiled.empty());
    std::ofstream(dir + "/input0.npy", std::ios::binary)
        << tftest::read_file(in_dir + "/input0.npy");
    const ToolRun v = run_qynett(
        "--model='" + fixture_pb("net.pb") + "' --mode=5 --outdir='" + dir + "'", onednn);
    ASSERT_EQ(v.status, 0) << v.out;
    if (first.empty()) first = compiled;
    EXPECT_TRUE(compiled == first);
    EXPECT_TRUE(tftest::read_file(dir + "/output_ref_data.dat") == first);
  }
}

// A checked compile on a disk that fills leaves the earlier output byte for
// byte, each write stopped failing the run with one line naming the file.
TEST(QynettTool, AFullDiskLeavesTheEarlierOutput) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string root = qytest::make_temp_dir();
  qytest::expect_full_disk_keeps_earlier_output(
      root, "env CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) + " --model='" +
                fixture_pb("net.pb") +
                "' --target=QY7104X --input_names=x --shapes='[1,6,6,4]' --output_names=prob "
                "--outdir=" + root + "/out");
}

// A compile whose later step fails (TensorFlow refuses the graph for its
// reference run: two nodes named "Relu"; a Conv2D whose "dilations" are
// floats, which the front end reads as their default; a dilated depthwise
// convolution, which its CPU kernel does not run) ends with that step's
// one line, says no success and leaves nothing in --outdir: no model, nor
// the io_info.dat and reference files the finished compile wrote, with the
// check on or off, and whatever TF_ENABLE_ONEDNN_OPTS says (on, TensorFlow's
// oneDNN layout pass aborts the process on the float "dilations").
TEST(QynettTool, AFailedReferenceRunLeavesNoModelAndNoSuccessLine) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* graph;
    const char* args;
    const char* line;  // in the run's last line
  } cases[] = {
      {"twinrelu", "--input_names=x --shapes='[1,4,4,3]'", "Failed to load graph to session"},
      {"hostile_conv_float_dilations", "--input_names=x --shapes='[1,6,6,3]'",
       "type 'list(float)' when 'list(int)' expected for attr 'dilations' [node conv]"},
      {"hostile_dilated_depthwise", "--input_names=x --shapes='[1,6,6,3]'",
       "does not support dilations, received [1 2 2 1] [node dw]"},
  };
  for (const auto& c : cases) {
    for (const char* cmp : {"--cmp=false", "--cmp=true"}) {
      for (const char* onednn : {"TF_ENABLE_ONEDNN_OPTS=0", "TF_ENABLE_ONEDNN_OPTS=1"}) {
        SCOPED_TRACE(std::string(c.graph) + " " + cmp + " " + onednn);
        const std::string dir = qytest::make_temp_dir() + "/out";
        const ToolRun r = run_qynett("--model='" + tool_fixture(std::string(c.graph) + ".pb") +
                                         "' --target=QY7104X --output_names=y " + c.args + " " +
                                         cmp + " --outdir='" + dir + "'",
                                     onednn);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.out.find("Compiling succeeded."), std::string::npos) << r.out;
        std::string last = r.out.substr(0, r.out.size() - (r.out.empty() ? 0 : 1));
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_NE(last.find(c.line), std::string::npos) << "last line: " << last;
        // Nothing: nor the model under another name, held back meanwhile.
        const std::vector<std::string> left = tool_folder_entries(dir);
        EXPECT_TRUE(left.empty()) << "left in --outdir: " << left.front();
      }
    }
  }
}

// A compile of every pooling kind passes the check against TensorFlow's
// values, and TensorFlow says nothing of attributes the front end gave a
// pooling node that its definition lacks.
TEST(QynettTool, PoolingsCompileWithoutAttributeWarnings) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir();
  const ToolRun r = run_qynett(
      "--model='" + tool_fixture("pools.pb") +
      "' --target=QY7104X --input_names=x,x3 --shapes='[1,6,6,3],[1,4,4,4,2]' "
      "--output_names=y,y3 --outdir='" +
      dir + "' --input_folder='" +
      tool_input_folder({tool_fixture("pools.in.x.npy"), tool_fixture("pools.in.x3.npy")}) + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[qynett] comparison passed on the C model: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("which is not in the op definition"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("explicit_paddings"), std::string::npos) << r.out;
}

// The stand-in chips have no C model: a check asked for there is refused
// with one line before anything is written; the default check is said not
// to be made, never to have passed.
TEST(QynettTool, NoComparisonIsClaimedOnAChipWithoutCModel) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string stand_ins = "LD_LIBRARY_PATH='" + std::string(QY_BINARY_DIR) +
                                "/platform-lib' ";
  for (const char* chip : {"QY7102", "QY7104"}) {
    const std::string dir = qytest::make_temp_dir();
    const std::string args = "--model='" + tool_fixture("chain.pb") + "' --target=" + chip +
                             " --input_names=x --shapes='[1,5,5,3]' --outdir='" + dir + "'";
    const ToolRun asked = run_qynett(args + " --cmp=true");
    EXPECT_EQ(asked.status, 255) << asked.out;
    EXPECT_TRUE(tool_ends_with_line(
        asked.out, "--cmp=true needs the C model of the target chip, and " + std::string(chip) +
                       " has none here: no result can be compared (use --target=QY7104X or "
                       "--cmp=false)"))
        << asked.out;
    EXPECT_EQ(asked.out.find("QYCompiler"), std::string::npos) << asked.out;
    struct stat st {};
    EXPECT_NE(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << chip;

    const std::string cmd = stand_ins + QYNETT_TOOL + " " + args + " > '" + dir + "/log' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = tftest::read_file(dir + "/log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("comparison passed"), std::string::npos) << out;
    EXPECT_NE(out.find("[qynett] no comparison was made: " + std::string(chip) +
                       " has no C model here\n"),
              std::string::npos)
        << out;
  }
}

// TensorFlow's log, and the front end's per-node trace that goes through it,
// shows warnings and errors only unless TF_CPP_MIN_LOG_LEVEL is set: set to 0
// the trace is back. TensorFlow's oneDNN kernels stay off even where the
// environment asks for them, so their line ("oneDNN custom operations are
// on", written while TensorFlow loads) never appears. Each run is a process
// of its own.
TEST(QynettTool, TensorFlowsLogIsQuietUnlessItsVariableIsSet) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* setting;
    bool trace;
  } cases[] = {{"unset TF_CPP_MIN_LOG_LEVEL;", false},
               {"unset TF_CPP_MIN_LOG_LEVEL; TF_ENABLE_ONEDNN_OPTS=1", false},
               {"TF_CPP_MIN_LOG_LEVEL=1 TF_ENABLE_ONEDNN_OPTS=1", false},
               {"TF_CPP_MIN_LOG_LEVEL=0", true},
               {"TF_CPP_MIN_LOG_LEVEL=0 TF_ENABLE_ONEDNN_OPTS=1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string dir = qytest::make_temp_dir();
    const std::string cmd = std::string(c.setting) + " " + QYNETT_TOOL + " --model='" +
                            tool_fixture("chain.pb") +
                            "' --target=QY7104X --input_names=x --shapes='[1,5,5,3]' --outdir='" +
                            dir + "/out' > '" + dir + "/log' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = tftest::read_file(dir + "/log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("Compiling succeeded."), std::string::npos) << out;
    EXPECT_EQ(out.find("framework/op.cpp:") != std::string::npos, c.trace) << out;
    EXPECT_EQ(out.find("oneDNN"), std::string::npos) << out;
    // Mode 5 runs the graph in a session, whose passes log through abseil:
    // quiet too, unless asked for.
    std::ofstream(dir + "/out/input0.npy", std::ios::binary)
        << tftest::read_file(tool_fixture("chain.in.x.npy"));
    const std::string verify = std::string(c.setting) + " " + QYNETT_TOOL + " --model='" +
                               tool_fixture("chain.pb") + "' --mode=5 --outdir='" + dir +
                               "/out' > '" + dir + "/log5' 2>&1";
    const int status5 = std::system(verify.c_str());
    const std::string out5 = tftest::read_file(dir + "/log5");
    EXPECT_TRUE(WIFEXITED(status5) && WEXITSTATUS(status5) == 0) << out5;
    if (!c.trace) EXPECT_EQ(out5, "") << out5;
  }
}

TEST(QynettTool, DumpCheckOpListAndCutOut) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string model = "--model='" + tool_fixture("chain.pb") + "' ";
  const std::vector<std::string> nodes = tool_node_lines("chain");
  ASSERT_EQ(nodes.size(), 16u);
  // Mode 2: nodes 10 to 14, nothing before or after; num 0 runs to the
  // end; an op filter keeps only that op's nodes.
  struct Range {
    std::string args;
    std::vector<size_t> shown;
  };
  for (const Range& c : std::vector<Range>{{"--start=10 --num=5", {10, 11, 12, 13, 14}},
                                           {"--start=14 --num=0", {14, 15}},
                                           {"--start=13 --num=7", {13, 14, 15}},
                                           {"--op=Conv2D", {2, 7}}}) {
    const ToolRun r = run_qynett(model + "--mode=2 " + c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const bool shown = std::find(c.shown.begin(), c.shown.end(), i) != c.shown.end();
      EXPECT_EQ(r.out.find(tool_dump_head(nodes[i])) != std::string::npos, shown)
          << c.args << ": node " << nodes[i] << "\n"
          << r.out;
    }
  }
  // Mode 3 reports and ends normally; mode 4 needs no model.
  const ToolRun check = run_qynett(model + "--mode=3");
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("All ops supported.\n"), std::string::npos) << check.out;
  const ToolRun ops = run_qynett("--mode=4");
  EXPECT_EQ(ops.status, 0);
  for (const char* op : {"Conv2D", "AddV2", "PadV2", "Softmax", "Mean"})
    EXPECT_NE(("\n" + ops.out).find("\n" + std::string(op) + "\n"), std::string::npos) << op;
  // Mode 6: part.pb holds nodes 3 and 4 as TensorFlow wrote them.
  const std::string cut = qytest::make_temp_dir() + "/part.pb";
  const ToolRun save = run_qynett(model + "--mode=6 --save='" + cut + "' --start=3 --num=2");
  EXPECT_EQ(save.status, 0) << save.out;
  const ToolRun shown = run_qynett("--model='" + cut + "' --mode=2");
  EXPECT_EQ(shown.status, 0) << shown.out;
  for (int k = 0; k < 2; ++k) {
    std::istringstream in(nodes[3 + k]);
    std::string index, op, name;
    in >> index >> op >> name;
    EXPECT_NE(shown.out.find("[" + std::to_string(k) + "][" + op + "]\n" + name + "\n"),
              std::string::npos)
        << shown.out;
  }
  EXPECT_EQ(shown.out.find("[2]["), std::string::npos) << shown.out;
}

// Inputs of int32, bool and uint8 placeholders are generated or read in
// their declared type and reach TensorFlow and the reference files so; an
// input given in another type is refused before the compile, naming it.
TEST(QynettTool, InputsTakeTheirPlaceholdersTypes) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string model = "--model='" + tool_fixture("typed.pb") +
                            "' --target=QY7104X --input_names=x,m,u --output_names=y "
                            "--shapes='[1,4,4,3], [1,4,4,3], [1,4,4,3]' ";
  const std::string dir = qytest::make_temp_dir();
  const std::string in_dir =
      tool_input_folder({tool_fixture("typed.in.x.npy"), tool_fixture("typed.in.m.npy"),
                         tool_fixture("typed.in.u.npy")});
  const ToolRun r = run_qynett(
      model + "--descs='[0, int32, -5, 5], [1, bool, 0, 2], [2, uint8, 0, 256]' --outdir='" + dir +
      "' --input_folder='" + in_dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[qynett] comparison passed on the C model: "), std::string::npos) << r.out;
  tool_expect_floats(dir + "/output_ref_data.dat", tool_fixture("typed.y.npy"));
  // x as int32, m as the chip's float 0 and 1, u as bytes.
  qy::Data x = qy::readNpy(tool_fixture("typed.in.x.npy"));
  const std::string in_ref = tftest::read_file(dir + "/input_ref_data.dat");
  ASSERT_EQ(in_ref.size(), x.size + 48 * 4 + 48);
  EXPECT_EQ(in_ref.substr(0, x.size), std::string(x.data, x.size));
  delete[] x.data;

  const struct {
    const char* descs;
    const char* line;
  } refused[] = {
      {"", "The placeholder of input x declares int32 where the input is given as fp32."},
      {"[0, int32, 0], [1, uint8, 0, 2], [2, uint8, 0]",
       "The placeholder of input m declares bool where the input is given as uint8."},
      {"[0, int64, 0], [1, bool, 0], [2, uint8, 0]",
       "The placeholder of input x declares int32 where the input is given as int64."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.descs);
    const std::string out = qytest::make_temp_dir() + "/out";
    const ToolRun bad = run_qynett(model + "--descs='" + c.descs + "' --outdir='" + out + "'");
    EXPECT_EQ(bad.status, 255) << bad.out;
    EXPECT_TRUE(tool_ends_with_line(bad.out, c.line)) << bad.out;
    const std::vector<std::string> left = tool_folder_entries(out);
    EXPECT_TRUE(left.empty()) << "left in --outdir: " << left.front();
  }
}

// Typed graphs of forms the chip does not compute: the core stopped with
// lines of its own (an assertion's condition, then its text) instead of one
// line naming the layer. Given as --descs and as files of their own type.
TEST(QynettTool, TypedGraphsWithoutAKernelStopWithOneLineNamingTheLayer) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* graph;
    const char* input;
    const char* descs;
    const char* line;  // the whole last line
  } cases[] = {
      // A float's cast to int8 has no defined wrap in TensorFlow.
      {"float_to_int8", "x", "[0, fp32, -1, 1]",
       "a cast of float data to int8 has no compiled form: cast to int32 first \\[node cast\\]"},
  };
  for (const auto& c : cases) {
    for (const bool from_file : {false, true}) {
      SCOPED_TRACE(std::string(c.graph) + (from_file ? " from a file, unchecked" : " from --descs"));
      const std::string out = qytest::make_temp_dir() + "/out";
      std::string args = "--model='" + tool_fixture(std::string(c.graph) + ".pb") +
                         "' --target=QY7104X --input_names=" + c.input +
                         " --output_names=y --shapes='[1,4,4,3]' --descs='" + c.descs +
                         "' --outdir='" + out + "'";
      if (from_file)
        args +=
            " --input_folder='" +
            tool_input_folder({tool_fixture(std::string(c.graph) + ".in." + c.input + ".npy")}) +
            "'";
      // The refusal does not depend on the check: the plain compile makes
      // the same model.
      if (from_file) args += " --cmp=false";
      const ToolRun r = run_qynett(args);
      EXPECT_EQ(r.status, 255) << r.out;
      std::string last = r.out.substr(0, r.out.size() - (r.out.empty() ? 0 : 1));
      const size_t nl = last.rfind('\n');
      const std::string before = nl == std::string::npos ? "" : last.substr(0, nl);
      last = last.substr(nl == std::string::npos ? 0 : nl + 1);
      EXPECT_TRUE(std::regex_match(last, std::regex(c.line))) << "last line: " << last;
      // One line: nothing the core said about the stop comes before it.
      EXPECT_EQ(before.find("[QYCompiler:F]"), std::string::npos) << r.out;
      const std::vector<std::string> left = tool_folder_entries(out);
      EXPECT_TRUE(left.empty()) << "left in --outdir: " << left.front();
    }
  }
}

// Forms built of the chip's layers and the host's exact integer layers,
// compiled with the check passing against TensorFlow's values. Each was
// refused before: uint8 arithmetic wraps modulo 256 in TensorFlow (the core
// wrote unwrapped FP32), a cast to bool gives 1 for every non-zero value
// (the conversion layer kept the values), the negation of int32 data wrote
// zeros, and explicit pads of MaxPool and convolutions were not converted.
TEST(QynettTool, CompositeFormsEqualTensorFlow) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* graph;
    const char* input;
    const char* shape;
    const char* descs;
    const char* passed;
  } cases[] = {
      {"uint8_add", "u", "[1,4,4,3]", "[0, uint8, 0, 256]", "48 elements of 1 tensor(s) agree"},
      // Sub, Mul, Add, Maximum, Minimum, FloorDiv, FloorMod and Div.
      {"uint8_arith", "u", "[1,4,4,3]", "[0, uint8, 0, 256]", "480 elements of 10 tensor(s) agree"},
      // int8, int16 and uint16 arithmetic, carried in int32 and wrapped at
      // their widths; comparisons of them.
      {"narrow_arith", "u", "[1,4,4,3]", "[0, uint8, 0, 256]", "tensor(s) agree"},
      {"narrow_div", "u", "[1,16,16,3]", "[0, uint8, 0, 256]", "tensor(s) agree"},
      {"float_to_bool", "x", "[1,4,4,3]", "[0, fp32, -1, 1]", "48 elements of 1 tensor(s) agree"},
      {"float_to_bool_edges", "x", "[1,4,4,3]", "[0, fp32, -1, 1]",
       "48 elements of 1 tensor(s) agree"},
      {"int_to_bool", "x", "[1,4,4,3]", "[0, int32, -50, 50]", "48 elements of 1 tensor(s) agree"},
      {"int_neg", "x", "[1,4,4,3]", "[0, int32, -50, 50]", "48 elements of 1 tensor(s) agree"},
      {"int_neg_edges", "x", "[1,4,4,3]", "[0, int32, -50, 50]",
       "48 elements of 1 tensor(s) agree"},
      // The maximum and minimum of int32 data.
      {"int_max", "x", "[1,4,4,3]", "[0, int32, -50, 50]", "6 elements of 2 tensor(s) agree"},
      {"int_max_edges", "x", "[1,5,3,7]", "[0, int32, -50, 50]", "tensor(s) agree"},
      {"int_min_all", "x", "[2,5,3,7]", "[0, int32, -50, 50]", "tensor(s) agree"},
      // Sums and products of int32 data, wrapped at 32 bits as
      // TensorFlow's are (the chip's reductions take float and 8-bit data).
      {"int_sum", "x", "[1,4,4,3]", "[0, int32, -50, 50]", "6 elements of 2 tensor(s) agree"},
      {"int_reduce_edges", "x", "[2,5,3,7]", "[0, int32, -50, 50]", "tensor(s) agree"},
      // Means of int32 data: TensorFlow truncates the unwrapped sum divided,
      // which the chip's wrapping sums lose; they are taken from the row's
      // floor quotients and remainders.
      {"int_mean", "x", "[1,4,4,3]", "[0, int32, -50, 50]", "6 elements of 2 tensor(s) agree"},
      {"int_mean_edges", "x", "[2,5,3,7]", "[0, int32, -50, 50]", "tensor(s) agree"},
      {"int_mean_long", "x", "[2,70001]", "[0, int32, -50, 50]", "4 elements of 2 tensor(s) agree"},
      {"maxpool_explicit", "x", "[1,7,6,3]", "[0, fp32, -1, 1]",
       "144 elements of 2 tensor(s) agree"},
      {"maxpool_explicit_image", "x", "[1,9,10,3]", "[0, fp32, 0, 256]",
       "72 elements of 2 tensor(s) agree"},
      {"maxpool_explicit_nchw", "x", "[1,3,7,6]", "[0, fp32, -1, 1]",
       "72 elements of 1 tensor(s) agree"},
      {"conv_explicit", "x", "[1,9,8,3]", "[0, fp32, -1, 1]", "tensor(s) agree"},
      // Channels-last depth-to-space and space-to-depth whose channels pass
      // the chip's block copies' column stride.
      {"d2s_wide", "x", "[1,3,4,144]", "[0, fp32, -1, 1]", "1728 elements of 1 tensor(s) agree"},
      {"d2s_wide_b3", "x", "[1,3,4,180]", "[0, fp32, -1, 1]", "2160 elements of 1 tensor(s) agree"},
      {"d2s_wide_b7", "x", "[1,3,4,49]", "[0, fp32, -1, 1]", "588 elements of 1 tensor(s) agree"},
      {"s2d_wide", "x", "[1,6,8,9]", "[0, fp32, -1, 1]", "432 elements of 1 tensor(s) agree"},
      {"s2d_wide_b7", "x", "[1,21,28,1]", "[0, fp32, -1, 1]", "588 elements of 1 tensor(s) agree"},
      {"d2s_after_conv", "x", "[1,3,4,48]", "[0, fp32, 0, 1]", "tensor(s) agree"},
      // Blocks of more columns than the block copies' column stride carries
      // (32 FP32 elements).
      {"d2s_b33", "x", "[1,3,4,1089]", "[0, fp32, -1, 1]", "13068 elements of 1 tensor(s) agree"},
      {"d2s_b37", "x", "[1,3,4,2738]", "[0, fp32, -1, 1]", "32856 elements of 1 tensor(s) agree"},
      // An einsum of letters the builder renames, on a constant operand.
      {"einsum_bmm", "x", "[2,3,4]", "[0, fp32, -1, 1]", "30 elements of 1 tensor(s) agree"},
      // Abs, Sign and Square of int8 and Abs and Sign of int16 data at the
      // types' ends, which TensorFlow wraps (the chip gave |-128| = 128);
      // the sign of int32 data over its whole range.
      {"narrow_unary_edges", "u", "[1,4,4,3]", "[0, uint8, 0, 256]", "tensor(s) agree"},
      {"int32_sign_edges", "x", "[1,4,4,3]", "[0, int32, -50, 50]",
       "48 elements of 1 tensor(s) agree"},
      // Abs and Square of int32 data over its whole range and Square of
      // int16 data are exact integers that wrap (the chip's float form
      // rounded past 2^24 and saturated |INT32_MIN|).
      {"int32_abs_edges", "x", "[1,4,4,3]", "[0, int32, -50, 50]",
       "48 elements of 1 tensor(s) agree"},
      {"int32_square_edges", "x", "[1,4,4,3]", "[0, int32, -50, 50]",
       "48 elements of 1 tensor(s) agree"},
      {"int16_square_edges", "x", "[1,4,4,3]", "[0, uint8, 0, 256]",
       "144 elements of 3 tensor(s) agree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    const std::string dir = qytest::make_temp_dir();
    const ToolRun r = run_qynett(
        "--model='" + tool_fixture(std::string(c.graph) + ".pb") +
        "' --target=QY7104X --input_names=" + c.input + " --output_names=y --shapes='" + c.shape +
        "' --descs='" + c.descs + "' --outdir='" + dir + "' --input_folder='" +
        tool_input_folder({tool_fixture(std::string(c.graph) + ".in." + c.input + ".npy")}) + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    if (r.status != 0) continue;
    EXPECT_NE(r.out.find("[qynett] comparison passed on the C model: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.passed), std::string::npos) << r.out;
    // The pools' reference is the framework's own run of the graph (for
    // the channels-first node, of its channels-last twin).
    if (std::string(c.graph).find("_explicit") != std::string::npos)
      tool_expect_floats(dir + "/output_ref_data.dat",
                         tool_fixture(std::string(c.graph) + ".y.npy"));
  }
}

// The compiler reads each reference by its compiled tensor's type and
// element count: TensorFlow's values of another type reach it converted.
// A uint8 maximum compiled as FP32 was read as three floats from three
// bytes (a bound scaled by what lay beyond) and the check failed.
TEST(QynettTool, ReferencesReachTheCheckInTheCompiledTensorsType) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const struct {
    const char* graph;
    const char* input;
    const char* descs;
    const char* passed;
  } cases[] = {
      {"uint8_max", "u", "[0, uint8, 0, 256]", "3 elements of 1 tensor(s) agree"},
      {"argmax_int64", "x", "[0, fp32, -1, 1]", "32 elements of 2 tensor(s) agree"},
      // Read in another type of the same size (int32 as FP32 bits or the
      // reverse), these would differ at every non-zero element.
      {"int32_mul", "x", "[0, int32, -50, 50]", "48 elements of 1 tensor(s) agree"},
      {"int32_equal", "x", "[0, int32, 0, 6]", "48 elements of 1 tensor(s) agree"},
      // A node's other outputs are compared in their own type too.
      {"uint8_unstack", "u", "[0, uint8, 0, 256]", "97 elements of 7 tensor(s) agree"},
      {"topk_indices", "x", "[0, fp32, -1, 1]", "128 elements of 4 tensor(s) agree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    const std::string dir = qytest::make_temp_dir();
    const ToolRun r = run_qynett(
        "--model='" + tool_fixture(std::string(c.graph) + ".pb") +
        "' --target=QY7104X --input_names=" + c.input +
        " --output_names=y --shapes='[1,4,4,3]' --descs='" + c.descs + "' --outdir='" + dir +
        "' --input_folder='" +
        tool_input_folder({tool_fixture(std::string(c.graph) + ".in." + c.input + ".npy")}) + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("[qynett] comparison passed on the C model: ") + c.passed),
              std::string::npos)
        << r.out;
    // The reference file holds the output in its compiled type too.
    if (std::string(c.graph) == "uint8_max") {
      std::vector<qy::Dtype> in_types, out_types;
      qy::getIOTypes(dir, in_types, out_types);
      ASSERT_EQ(out_types, std::vector<qy::Dtype>{qy::kFP32});
      qy::Data want = qy::readNpy(tool_fixture("uint8_max.y.npy"));
      ASSERT_EQ(want.size, 3u);
      std::vector<float> floats;
      for (size_t i = 0; i < want.size; ++i)
        floats.push_back(static_cast<float>(static_cast<unsigned char>(want.data[i])));
      delete[] want.data;
      EXPECT_EQ(tftest::read_file(dir + "/output_ref_data.dat"),
                std::string(reinterpret_cast<const char*>(floats.data()), 12));
    }
  }
}

// A placeholder listed in --const_names is folded into the net (the
// compiled net's only input is x) and fed to TensorFlow after x in the
// reference run.
TEST(QynettTool, ConstantInputIsFoldedAndFedToTheReferenceRun) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir();
  const std::string in_dir =
      tool_input_folder({tool_fixture("constin.in.x.npy"), tool_fixture("constin.in.c.npy")});
  const ToolRun r = run_qynett("--model='" + tool_fixture("constin.pb") +
                               "' --target=QY7104X --input_names=x,c --const_names=c "
                               "--shapes='[1,4,4,3], [3]' --output_names=y --outdir='" +
                               dir + "' --input_folder='" + in_dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Compiling succeeded.\n"), std::string::npos);
  std::vector<std::string> ins, outs;
  qy::getIONames(dir, ins, outs);
  EXPECT_EQ(ins, std::vector<std::string>{"x"});
  EXPECT_EQ(outs, std::vector<std::string>{"y"});
  tool_expect_floats(dir + "/output_ref_data.dat", tool_fixture("constin.y.npy"));
  tool_expect_floats(dir + "/input_ref_data.dat", tool_fixture("constin.in.x.npy"));
}

// A channels-first model compiles with the check; the program says why it
// does not recompute the references, which stay the compiler's (mode 5
// writes none).
TEST(QynettTool, ChannelsFirstModelKeepsTheCompilersReferences) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir();
  const std::string model = "--model='" + tool_fixture("nchw.pb") + "' ";
  const ToolRun r = run_qynett(
      model + "--target=QY7104X --input_names=x --shapes='[1,3,4,4]' --output_names=y --outdir='" +
      dir + "' --input_folder='" + tool_input_folder({tool_fixture("nchw.in.x.npy")}) + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t done = r.out.find("Compiling succeeded.\n");
  ASSERT_NE(done, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Model of NCHW data format can not be inferred by tensorflow.\n", done),
            std::string::npos)
      << r.out;
  tool_expect_floats(dir + "/output_ref_data.dat", tool_fixture("nchw.y.npy"));
  std::remove((dir + "/output_ref_data.dat").c_str());
  const ToolRun v = run_qynett(model + "--mode=5 --outdir='" + dir + "'");
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_TRUE(
      tool_ends_with_line(v.out, "Model of NCHW data format can not be inferred by tensorflow."))
      << v.out;
  struct stat st {};
  EXPECT_NE(stat((dir + "/output_ref_data.dat").c_str(), &st), 0);
}

}  // namespace
#endif  // QYNETT_TOOL
