// The command line of the compile programs qynetc (over the recording
// stand-in of its front end) and qynetd: rewritten and refused arguments
// with their exact diagnostics, displays, help texts, logging set-up, model
// lists, the calls made into the front end, and random argument vectors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

// Built only with the Caffe program (over its stand-in).
#ifdef QYNETC_TOOL

namespace {

// A normal exit fills status with 0 to 255 and leaves signal at 0. A program killed by a signal
// leaves status at -1 and puts the signal's number in signal. A crash therefore also fails a check
// that looks at status alone, since -1 matches no exit status.
struct ProgramRun {
  int status = -1;  // exit status; -1 after a signal
  int signal = 0;
  std::string out, err;
};

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, which
// lets the fixture read a record that was never written as a run without calls.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs a program in `cwd` with exactly these arguments; `env` entries are
// added to the environment.
ProgramRun run(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& env = {}) {
  // The output goes to files instead of pipes, so the parent can wait for the child first and read
  // afterwards, however much was written. The names are fixed, so the next run in the same folder
  // overwrites them. They are built on cwd before the child changes folder, so cwd has to be an
  // absolute path for parent and child to mean the same files.
  const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Relative names among the arguments, and default ones such as ./compilation, then resolve
    // inside cwd. Status 127 marks a program that could not be started, as in a shell, and is no
    // status that a case here expects.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // putenv keeps the pointer and copies nothing, so the strings have to live until execv, which
    // they do as the caller's vector. This runs in the child after the fork, so the test process
    // keeps its own environment unchanged.
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    // argv[0] is the program's path and the list must end with a null pointer for execv. Empty
    // arguments are passed on as empty words, which a shell command line would need quoting for.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit leaves without running the exit handlers or flushing
    // the stdio buffers that the child copied from the test process.
    _exit(127);
  }
  int raw = 0;
  // The files are read only after the child has ended, so they hold everything it wrote.
  waitpid(pid, &raw, 0);
  ProgramRun r;
  // Only the low eight bits of an exit code survive, so a program that ends with -1 is seen here
  // as 255.
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Standard-error lines with glog's own prefix (severity, time, thread,
// file:line) taken off; other lines as they are.
std::vector<std::string> err_lines(const std::string& text) {
  // The time, thread number and source line in the prefix change from run to run or from build to
  // build, so exact comparison needs them gone. The pattern is anchored at the line's start and
  // ends after the bracket and one blank, which leaves the program's own tag, such as [QYNETC:E],
  // in the text to be compared. It is compiled once, on the first call.
  static const std::regex glog_prefix(R"(^[IWEF]\d{8} \d\d:\d\d:\d\d\.\d{6} +\d+ [^ ]+:\d+\] )");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(std::regex_replace(line, glog_prefix, ""));
  return lines;
}

// A last line without a newline counts as a line, a final newline adds none, and blank lines
// inside the text are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The whole line has to match, leading blanks and padding included. An expected "  net_name: nm"
// therefore needs its two blanks, and "cmp:            0" is not found inside a longer line.
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

// The build supplies the path as a string macro. execv does not search PATH, and the child has
// changed folder by then, so a relative path would be looked up in the test's temporary folder.
const std::string kQynetc = QYNETC_TOOL;
#ifdef QYNETD_TOOL
const std::string kQynetd = QYNETD_TOOL;
#else
// An empty path is the mark for "qynetd is not built": table tests skip its rows on it and still
// run those for qynetc.
const std::string kQynetd;
#endif

// The C library parser's diagnostic after the replaced program name.
std::string parser(const std::string& program, const std::string& text) {
  // Only the word "error" stands between the terminal codes for bold red and for reset. These
  // lines carry no glog prefix, so err_lines passes them through and the codes have to be matched
  // exactly.
  return program + ": \x1b[31;1merror\x1b[0m: " + text;
}

// googletest builds a new fixture object for each test, so each one has its own folder. The
// programs run in it, and the input files, the captured output and the call record are kept there.
// Runs within one test share the folder, so files from an earlier run are still present for a
// later one.
class CompileCli : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qytest::make_temp_dir(); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // flushed and closed before a program can be given the path. An existing file of the same name
    // is replaced, which lets a loop reuse one name for all its cases.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // qynetc with its calls recorded; the record's lines come back in `calls`.
  ProgramRun qynetc(const std::vector<std::string>& args,
                    std::vector<std::string>* calls = nullptr) {
    const std::string record = dir_ + "/record.txt";
    // The previous run's record has to go first: a run that makes no call at all would otherwise
    // hand back the calls of the run before it.
    std::remove(record.c_str());
    ProgramRun r = run(kQynetc, args, dir_, {"QYNETC_STUB_RECORD=" + record});
    if (calls != nullptr) *calls = lines_of(slurp(record));
    return r;
  }
  // There is no call record for this program, so its tests judge it by exit status, output and
  // files alone.
  ProgramRun qynetd(const std::vector<std::string>& args) { return run(kQynetd, args, dir_); }
  void need_qynetd() {
    if (kQynetd.empty()) GTEST_SKIP() << "qynetd is not built (no Darknet)";
  }
  std::string dir_;
};

// The two lists are checked differently. err has to equal the complete standard error, line for
// line and in order, while out names lines that must be present among others. An empty out is a
// demand too: standard output must then be empty, so a case that displays its arguments has to
// list at least one line.
struct ArgCase {
  const char* program;  // "qynetc" or "qynetd"
  std::vector<std::string> args;
  int status;
  std::vector<std::string> err;  // exact standard-error lines, glog prefix off
  std::vector<std::string> out;  // lines standard output holds
};

// The order of the err lines is part of each expectation: warnings about rewritten options come
// first, in argument order, then the parser's and the readers' errors. For example, "-cmp false"
// and "-nocmp" are both rewritten to --cmp=false, giving two warnings, and are then refused as one
// flag given twice although the values agree. A refused value does not stop the reading: -O3, -O
// 12 and --opt=x give three errors and a single status 255.
TEST_F(CompileCli, ArgumentVectors) {
  const std::string c = "qynetc", d = "qynetd";
  // These build the tagged text that remains once the glog prefix is off: E for errors, W for
  // warnings, with the program's name in capitals. C("missing --model.") gives "[QYNETC:E] missing
  // --model.".
  auto C = [](const std::string& s) { return "[QYNETC:E] " + s; };
  auto D = [](const std::string& s) { return "[QYNETD:E] " + s; };
  auto CW = [](const std::string& s) { return "[QYNETC:W] " + s; };
  auto DW = [](const std::string& s) { return "[QYNETD:W] " + s; };
  // This pair is the least that gets past the "missing" errors, so a case built on it shows only
  // the effect of its own options. Neither file is created in this test; the cases need the names
  // alone.
  const std::vector<std::string> model = {"-m", "a.p", "-c", "a.w"};
  auto with_model = [&](const std::vector<std::string>& v) {
    std::vector<std::string> all = model;
    all.insert(all.end(), v.begin(), v.end());
    return all;
  };
  // qynetd starts slowly (Darknet loads OpenCV): the shared command line is
  // run through qynetc, and qynetd for what differs.
  const std::vector<ArgCase> cases = {
      // Single-dash long options rewritten, short options left alone.
      {"qynetd",
       {"-cmp", "false", "-model=x", "-v", "2", "-c", "w", "-O0", "--show_args"},
       0,
       {DW("deprecated: -cmp. Please use --cmp instead."),
        DW("deprecated: -model. Please use --model instead."),
        DW("deprecated: -v. Please use --v instead.")},
       {"model:          x", "weight:         w", "opt:            0", "cmp:            0",
        "v:              2"}},
      {"qynetd", {"-nocmp", "-model=x", "-c", "w", "--show_args"}, 0,
       {DW("deprecated: -nocmp. Please use --cmp instead."),
        DW("deprecated: -model. Please use --model instead.")},
       {"model:          x", "cmp:            0"}},
      // An option given twice would keep its last value without a word;
      // one refused for its value is refused for that alone.
      {"qynetd", {"-cmp", "false", "-nocmp", "-model=x", "-c", "w"}, 255,
       {DW("deprecated: -cmp. Please use --cmp instead."),
        DW("deprecated: -nocmp. Please use --cmp instead."),
        DW("deprecated: -model. Please use --model instead."),
        D("flag --cmp given twice (--cmp=false, then --cmp=false): give it once")},
       {}},
      {"qynetc", {"-m", "a.p", "-c", "a.w", "--model=b.p"}, 255,
       {C("flag --model given twice (--model=a.p, then --model=b.p): give it once")}, {}},
      // A misspelt option names the one it meant, after the lines its
      // absence brings; an abbreviation of several names is getopt's alone.
      {"qynetd", {"--modle=x", "-c", "w"}, 255,
       {parser(d, "unrecognized option '--modle=x'"), D("missing --model."),
        D("unrecognized option '--modle': did you mean --model?")},
       {}},
      {"qynetc",
       {"-cmp", "false", "-m", "x", "-c", "w", "-n", "nm", "-t", "QY7104X", "-o", "od",
        "--show_args"},
       0,
       {CW("deprecated: -cmp. Please use --cmp instead.")},
       {"model:          x", "  net_name: nm", "target:         QY7104X", "outdir:         od",
        "cmp:            0"}},
      {"qynetc",
       with_model({"-noshow_args"}),
       255,
       {CW("deprecated: -noshow_args. Please use --show_args instead."),
        parser(c, "option '--show_args' doesn't allow an argument")},
       {}},
      // No option is named _log_prefix: -n with the value o_log_prefix.
      {"qynetc",
       with_model({"-no_log_prefix", "--show_args"}),
       0,
       {},
       {"  net_name: o_log_prefix", "log_prefix:     1"}},
      {"qynetc",
       with_model({"-O3", "-O", "12", "--opt=x"}),
       255,
       {C("invalid optimization level: 3. Only support -O0, -O1, -O2."),
        C("invalid optimization level: 12. Only support -O0, -O1, -O2."),
        C("invalid optimization level: x. Only support -O0, -O1, -O2.")},
       {}},
      {"qynetc",
       with_model({"-i", "f", "-input", "g", "--show_args"}),
       255,
       {CW("deprecated: -input. Please use --input instead."), parser(c, "invalid option -- 'i'")},
       {"input:          g"}},
      {"qynetc", with_model({"--input", "h", "--show_args"}), 0, {}, {"input:          h"}},
      {"qynetc",
       with_model({"--dyn", "True"}),
       255,
       {C("illegal boolean value: True. Use default value: false")},
       {}},
      {"qynetc",
       with_model({"--use_wino", "maybe", "--show_args"}),
       255,
       {C("illegal boolean value: maybe. Use default value: false")},
       {"use_wino:       0"}},
      {"qynetc",
       with_model({"--cmp", "yes", "--show_args"}),
       255,
       {C("illegal boolean value: yes. Use default value: true")},
       {"cmp:            1"}},
      {"qynetc",
       with_model({"--target", "Corvid2", "--show_args"}),
       0,
       {},
       {"target:         Corvid2"}},
      {"qynetc",
       with_model({"--target", "QY7103", "--show_args"}),
       255,
       {C("unknown target: QY7103. Available targets: QY7102, QY7104, QY7104X and Corvid2.")},
       {"target:         QY7103"}},
      {"qynetc",
       with_model({"--prec", "INT8"}),
       255,
       {C("unknown prec: INT8. Available prec: FP32")},
       {}},
      {"qynetc",
       with_model({"--mode", "run"}),
       255,
       {C("unknown mode: runAvailable modes: compile, GenJmodel.")},
       {}},
      {"qynetc",
       with_model({"--qymode", "GPU", "--show_args"}),
       255,
       {C("unknown qyode: GPU. Available modes: CPU, QYTPU, QYLANG_CPU.")},
       {"qymode:         GPU"}},
      {"qynetc",
       with_model({"--v=2x", "--max_n=99999999999", "--v", ""}),
       255,
       {C("invalid verbose level: 2x"), C("invalid max_n: 99999999999"),
        C("invalid verbose level: ")},
       {}},
      {"qynetc",
       with_model({"--max_n", "-0", "--v", "+1", "--show_args"}),
       0,
       {},
       {"  max_n:    0", "v:              1"}},
      {"qynetc",
       with_model({"--model"}),
       255,
       {parser(c, "option '--model' requires an argument")},
       {}},
      {"qynetc",
       with_model({"--m", "x"}),
       255,
       {parser(c,
               "option '--m' is ambiguous; possibilities: '--model' '--mode' '--mlist' "
               "'--max_n'")},
       {}},
      // --help anywhere but first is an unknown option.
      {"qynetc", with_model({"--help"}), 255, {parser(c, "unrecognized option '--help'")}, {}},
      // The readers' lines whatever the verbosity.
      {"qynetc", {"--v", "0"}, 255, {C("missing --model."), C("missing --weight.")}, {}},
      // qynetd's own lists; INT8 accepted.
      {"qynetd",
       with_model({"--target=QY7103", "--prec", "INT8", "--show_args"}),
       255,
       {D("unknown target: QY7103. Available targets: QY7102, QY7104, QY7104X.")},
       {"target:         QY7103", "  net_prec: 1 (INT8: 1 FP32: 0)"}},
      {"qynetd",
       with_model({"--prec", "FP16", "--qymode", "QYLANG_CPU", "--mode", "check", "--max_n=3",
                   "--list_ops"}),
       255,
       {D("unknown prec: FP16. Available prec: FP32, INT8."),
        D("unknown qyode: QYLANG_CPU. Available modes: CPU, QYTPU."),
        D("unknown mode: checkAvailable modes: compile, GenJmodel."),
        parser(d, "unrecognized option '--max_n=3'"),
        parser(d, "unrecognized option '--list_ops'")},
       {}},
      // The parse runs at verbosity 3 whatever --v says; the readers' lines
      // are written at qynetd's verbosity 0 too.
      {"qynetd",
       {"--v", "0", "-dyn", "x", "--weight", "w"},
       255,
       {DW("deprecated: -dyn. Please use --dyn instead."),
        D("illegal boolean value: x. Use default value: false"), D("missing --model.")},
       {}},
  };
  // Rows for qynetd are passed over one by one when it is not built, so that the rows for qynetc
  // still count.
  bool qynetd_built = !kQynetd.empty();
  for (const ArgCase& k : cases) {
    std::string label = k.program;
    for (const std::string& a : k.args) label += " " + a;
    // Puts the full command line into the message of a check that fails in this turn of the loop,
    // as the checks themselves do not say which row they belong to.
    SCOPED_TRACE(label);
    if (std::string(k.program) == "qynetd" && !qynetd_built) continue;
    const ProgramRun r = std::string(k.program) == "qynetc" ? qynetc(k.args) : qynetd(k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    // Vector equality, so a line too many, a missing one or two in the wrong order fails the case,
    // unlike the search for single lines below.
    EXPECT_EQ(err_lines(r.err), k.err);
    for (const std::string& line : k.out)
      EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    if (k.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// HelpTexts compares this with the program's output byte for byte, spacing and punctuation
// included, so the text here and the text in the program have to change together. The blank line
// at the end belongs to it: the internal options follow directly after it for --HELP.
const char* const kQynetcUserHelp =
    "--model, -m          : Specify Caffe prototxt path.\n"
    "--weight, -c         : Specify Caffe weight path.\n"
    "--shapes, -s         : Set the input shapes for the neuron network. Use the shapes in "
    "prototxt by default.\n"
    "--net_name, -n       : Name the neural network. Use the name in prototxt by default.\n"
    "--opt, -O            : Set optimization level. Option: 0, 1, 2. Default: 2.\n"
    "--dyn                : Enable dynamic compilation. Default: false.\n"
    "--outdir, -o         : Specify the output directory. Default: ./compilation.\n"
    "--input, -i         : Specify the input data file if the user wants it when "
    "--cmp=true.Default: use the data generated by qynetc.\n"
    "--target, -t         : Set the target chip. Option: QY7102, QY7104, QY7104X and Corvid2. "
    "Default: QY7104.\n"
    "--cmp                : Compare the results with that of referenced DL software tool. "
    "Default: true.\n"
    "--mode               : Set qynetc mode. Option: compile, GenJmodel. Default: compile.\n"
    "--enable_profile     : Enable profile. Default: false.\n"
    "--log_dir            : Specify the log directory. Default: \"\".\n"
    "--v                  : Set verbose level (0: FATAL, 1: ERROR, 2: WARNING, 3: INFO). "
    "Default: 3.\n"
    "--no_log_prefix      : Not to output log prefix.\n"
    "\n";
// Printed only behind the user help, in answer to --HELP, and so without a blank line of its own
// at either end.
const char* const kQynetcInternalHelp =
    "--mlist              : Specify the file which contains one or more model definition.\n"
    "--figure             : Specify the input figure.\n"
    "--prec               : Set the precision, which can be overridden by the defintion in model "
    "file. Option: FP32, INT8. Default: FP32.\n"
    "--use_wino           : Enable winograd convolution. Default: false.\n"
    "--qymode             : Set the name for qynetc mode. Option: CPU, QYTPU. (Default: CPU.)\n"
    "--list_ops           : List qynetc supported layers. Default: false.\n"
    "--show_args          : Display arguments passed to qynetc compiler.\n";
// Kept apart from qynetc's text because the programs differ: here the default target is QY7102,
// the default verbosity is 0 with a level 4 on top, --dump_ref is listed and --no_log_prefix is
// not.
const char* const kQynetdUserHelp =
    "--model, -m          : Specify Darknet cfg path.\n"
    "--weight, -c         : Specify Darknet weight path.\n"
    "--shapes, -s         : Set the input shapes for the neuron network. Use the shapes in "
    "prototxt by default.\n"
    "--net_name, -n       : Name the neural network. Use the name of cfg by default.\n"
    "--opt, -O            : Set optimization level. Option: 0, 1, 2. Default: 2.\n"
    "--dyn                : Enable dynamic compilation. Default: false.\n"
    "--outdir, -o         : Specify the output directory. Default: ./compilation.\n"
    "--input, -i          : Specify the input data file if the user wants it when --cmp=true. "
    "Default: use the data generated by qynetd.\n"
    "--target, -t         : Set the target chip. Option: QY7102, QY7104, QY7104X. Default: "
    "QY7102.\n"
    "--cmp                : Compare the results with that of referenced DL software tool. "
    "Default: true.\n"
    "--mode               : Set qynetd mode. Option: compile, GenJmodel. Default: compile.\n"
    "--enable_profile     : Enable profile. Default: false.\n"
    "--log_dir            : Specify the log directory. Default: \"\".\n"
    "--v                  : Set verbose level (0: FATAL, 1: ERROR, 2: WARNING, 3: INFO, 4: "
    "DEBUG). Default: 0.\n"
    "--dump_ref           : Enable dump input&output ref data when compile without compare. "
    "Default: false.\n"
    "\n";
// Differs from qynetc's internal list in --show_qylayer, which stands where the other has
// --list_ops, and in the added --check_model.
const char* const kQynetdInternalHelp =
    "--mlist              : Specify the file which contains one or more model definition.\n"
    "--figure             : Specify the input figure.\n"
    "--prec               : Set the precision, which can be overridden by the defintion in model "
    "file. Option: FP32, INT8. Default: FP32.\n"
    "--use_wino           : Enable winograd convolution. Default: false.\n"
    "--qymode             : Set the name for qynetd mode. Option: CPU, QYTPU. (Default: CPU.)\n"
    "--show_qylayer       : Display qynetd supported layers. Default: false.\n"
    "--show_args          : Display arguments passed to qynetd compiler.\n"
    "--check_model        : Check unsupported layer types from input model\n";

TEST_F(CompileCli, HelpTexts) {
  struct Case {
    bool darknet;
    std::vector<std::string> args;
    std::string out;
  };
  // Arguments after the help option are not judged: "--dyn x" is an error elsewhere, but after
  // --help the status is 0 and standard error is empty. Without any argument qynetd prints its
  // help and ends with 0, while qynetc ends with 255, as the case without arguments in
  // CallsIntoTheFrontEnd shows.
  const std::vector<Case> cases = {
      {false, {"--help", "--dyn", "x"}, kQynetcUserHelp},
      {false, {"--HELP"}, std::string(kQynetcUserHelp) + kQynetcInternalHelp},
      {true, {"--help"}, kQynetdUserHelp},
      {true, {"--HELP", "-i"}, std::string(kQynetdUserHelp) + kQynetdInternalHelp},
      {true, {}, kQynetdUserHelp},
  };
  for (const Case& k : cases) {
    // The test on empty() is needed because one case has no arguments, and args[0] must not be
    // read then.
    SCOPED_TRACE(std::string(k.darknet ? "qynetd" : "qynetc") + " " +
                 (k.args.empty() ? "" : k.args[0]));
    if (k.darknet && kQynetd.empty()) continue;
    const ProgramRun r = k.darknet ? qynetd(k.args) : qynetc(k.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, "");
  }
  // Every option line has its colon in column 22, but qynetc's --input line.
  for (const char* text :
       {kQynetcUserHelp, kQynetcInternalHelp, kQynetdUserHelp, kQynetdInternalHelp}) {
    // This part checks the constants and not a program's output, so qynetd's text is covered even
    // where qynetd is not built.
    for (const std::string& line : lines_of(text)) {
      if (line.empty()) continue;
      // Both programs have a line that starts with these 12 characters. The name "qynetc" further
      // on in the line picks out the one that is padded with a blank less.
      const bool short_one =
          line.compare(0, 12, "--input, -i ") == 0 && line.find("qynetc") != std::string::npos;
      // find counts from 0, so index 21 is column 22, and index 20 is the exception's column 21.
      // It reports the first colon, so later ones in the description do not matter.
      EXPECT_EQ(line.find(':'), short_one ? 20u : 21u) << line;
    }
  }
}

// A list whose keys apply to the next model, the rest from the
// options; one display per model, then the options, nothing compiled.
TEST_F(CompileCli, ModelListDisplay) {
  need_qynetd();
  // The list is a run of words parted by white space. "net_name first max_h 300" belongs to a.cfg
  // and "max_w 20" to b.cfg. The second model must show an empty name and a max_h of 0, which
  // proves that keys do not carry over from one model to the next. None of the named model files
  // exists, as a display does not need them.
  const std::string list = file("L", "net_name first max_h 300 a.cfg a.w max_w 20 b.cfg b.w");
  const ProgramRun r = qynetd({"--mlist", list, "--prec", "INT8", "--show_args"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Builds the block expected for one model. Only the values that the list changes are parameters;
  // net_prec is 1 in both blocks because --prec INT8 is an option and no key overrides it.
  auto model = [](const char* m, const char* w, const char* name, int h, int wd) {
    return std::string("model:          ") + m + "\nweight:         " + w +
           "\nparam: {\n  net_name: " + name +
           "\n  use_dyn:  0\n  max_n:    0\n  max_h:    " + std::to_string(h) +
           "\n  max_w:    " + std::to_string(wd) + "\n  net_prec: 1 (INT8: 1 FP32: 0)\n}\n";
  };
  // The options are expected once, after all models. Apart from mlist, whose path depends on the
  // test's folder, and show_args, the values are defaults; the precision appears in the models'
  // blocks and not here.
  const std::string options =
      "shapes:         \nopt:            2\noutdir:         ./compilation\ninput:          \n"
      "target:         QY7102\ncmp:            1\nmode:           1 (compile: 1, GenJmodel: 0)\n"
      "enable_profile: 0\nmlist:          " +
      list +
      "\nfigure:         \nuse_wino:       0\nqymode:         CPU\nshow_qylayer:   0\n"
      "show_args:      1\ncheck_model:    0\nlog_dir:        \nv:              0\n"
      "dump_ref:       0\n\n";
  EXPECT_EQ(r.out,
            model("a.cfg", "a.w", "first", 300, 0) + model("b.cfg", "b.w", "", 0, 20) + options);
  // ./compilation is the default output folder and the program ran in dir_, so a compile would
  // have left it there.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/compilation"));
}

// glog's files go to a log directory named by --log_dir: information lines
// only there, errors on standard error too (glog's threshold).
TEST_F(CompileCli, LogDirectoryTakesTheLogFile) {
  need_qynetd();
  // A net of one pooling layer needs no weights past the header.
  const std::string cfg =
      file("pool.cfg", "[net]\nheight=4\nwidth=4\nchannels=1\n[maxpool]\nsize=2\nstride=2\n");
  // Darknet weights start with three 32-bit version numbers, major, minor and revision, followed
  // by the count of images seen. From version 0.2 on that count is 64 bits wide, which is why the
  // minor number is 2 and seen is an int64_t.
  const int32_t header[3] = {0, 2, 0};
  const int64_t seen = 0;
  {
    // The inner block closes the stream, so the header is on disk before qynetd is started.
    std::ofstream w(dir_ + "/pool.weights", std::ios::binary);
    w.write(reinterpret_cast<const char*>(header), sizeof(header));
    w.write(reinterpret_cast<const char*>(&seen), sizeof(seen));
  }
  const std::string logs = dir_ + "/logs";
  // The folder has to exist before the run: for a missing one the program falls back to standard
  // error, as the next test shows.
  std::filesystem::create_directory(logs);
  // --v 3 is needed because information lines start at that level and qynetd's default is 0. The
  // status is checked with ASSERT, as the checks on the output mean little after a failed compile.
  const ProgramRun r =
      qynetd({"--model", cfg, "--weight", dir_ + "/pool.weights", "--target", "QY7104X", "--outdir",
              dir_ + "/out", "--v", "3", "--log_dir", logs});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("result check passed: 1 Darknet reference tensors"), std::string::npos)
      << r.out;
  // glog starts an information line with the letter I. Reading line[0] of a blank line is defined
  // for std::string: it yields the null character, which passes.
  for (const std::string& line : lines_of(r.err)) EXPECT_NE(line[0], 'I') << line;
  std::string logged;
  // glog makes up the file names from things like the host, the time and the process number, so
  // the test joins all the files instead of naming one. It also leaves links to the newest logs,
  // and is_regular_file follows links, so a text may be read twice, which does no harm to a
  // search.
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    if (entry.is_regular_file()) logged += slurp(entry.path().string());
  }
  EXPECT_NE(logged.find("[QYNETD:I] Model: " + cfg), std::string::npos) << logged;
}

// A log directory that is a regular file or missing keeps standard error;
// the fallback line needs verbosity 2. --no_log_prefix takes off both
// prefixes.
TEST_F(CompileCli, LogDirectoryFallbackAndPrefix) {
  const std::string regular = file("regular", "x");
  const std::string missing = dir_ + "/missing";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> err;
  };
  // The warning about the folder has level 2, so it is expected with --v 2 and 3 and absent with
  // --v 1, for a regular file and a missing path alike. A case that turns the prefix off must have
  // --no_log_prefix as its first argument, because the comparison below picks raw or stripped
  // lines by args[0].
  const std::vector<Case> cases = {
      {{"--log_dir", regular, "--v", "2"},
       {"[QYLOG:W] log_dir (" + regular + ") not exist, print log to stderr..."}},
      {{"--log_dir", missing, "--v=3"},
       {"[QYLOG:W] log_dir (" + missing + ") not exist, print log to stderr..."}},
      {{"--log_dir", missing, "--v", "1"}, {}},
      {{"--log_dir", regular, "--v", "1"}, {}},
      {{"--no_log_prefix", "--log_dir", missing, "--v", "2"},
       {"log_dir (" + missing + ") not exist, print log to stderr..."}},
  };
  for (const Case& k : cases) {
    // Reads three arguments without a check, so each case in the table needs at least that many.
    SCOPED_TRACE(k.args[0] + " " + k.args[1] + " " + k.args[2]);
    std::vector<std::string> args = {"-m", "a.p", "-c", "a.w"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    std::vector<std::string> calls;
    const ProgramRun r = qynetc(args, &calls);
    EXPECT_EQ(r.status, 0);
    // Raw lines: without the prefix nothing may be stripped.
    EXPECT_EQ(k.args[0] == "--no_log_prefix" ? lines_of(r.err) : err_lines(r.err), k.err);
    // The fallback is a warning and not a refusal, so the compile has to be started in each case,
    // including those that print nothing.
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "compile()") != calls.end());
  }
}

// The setters' calls in their fixed order, for the given values.
std::vector<std::string> setters(const std::string& shapes, int opt, const std::string& outdir,
                                 const std::string& input, const std::string& target, int cmp,
                                 int wino, const std::string& figure, const std::string& qymode,
                                 int profile) {
  // One entry for each setter, with default values too, since the program calls all of them
  // whether or not an option was given. The order is compared, so a setter added to the program
  // needs its entry at the same place here. Switches are recorded as 0 or 1.
  return {"set_shapes " + shapes,
          "set_opt_level " + std::to_string(opt),
          "set_outdir " + outdir,
          "set_input " + input,
          "set_target " + target,
          "set_compare " + std::to_string(cmp),
          "set_wino " + std::to_string(wino),
          "set_figure " + figure,
          "set_qymode " + qymode,
          "set_enable_profile " + std::to_string(profile)};
}

// Joins the parts in the order given, so that an expected record reads as constructor, models,
// setters, action, destructor. Empty parts add nothing.
std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> model_calls(const std::string& m, const std::string& w,
                                     const std::string& param) {
  // Each model is recorded as three calls in a row, and the models follow each other in list
  // order, before the first setter.
  return {"insert_model " + m, "insert_weight " + w, "insert_net_param " + param};
}

// The calls qynetc makes into its front end, as the stand-in records them.
TEST_F(CompileCli, CallsIntoTheFrontEnd) {
  // The first model has no keys and so takes its parameters from the options. The keys of the
  // second are spread over two lines, which shows that a line break counts as a blank.
  const std::string list = file("two.txt",
                                "a.p a.w\nnet_name second max_n 4 use_dyn 1 net_prec 1\n"
                                "max_h 7 max_w 9 b.p b.w\n");
  // a.p is complete and is inserted before b.p turns out to lack its weight file. The max_h of 3
  // belongs to b.p and therefore appears in no expected call.
  const std::string broken = file("broken.txt", "a.p a.w max_h 3 b.p");
  const std::string keys_only = file("keys.txt", "max_h 3 net_name x\n");
  const std::string plain = "net_name= use_dyn=0 max_n=0 max_h=0 max_w=0 net_prec=0";
  // These are the defaults that the help text states: level 2, ./compilation, target QY7104,
  // comparison on, winograd and profiling off.
  const std::vector<std::string> defaults =
      setters("", 2, "./compilation", "", "QY7104", 1, 0, "", "CPU", 0);
  // The destructor is expected after failed runs as well, so a failure must return through the
  // normal end of the program and not leave it midway.
  const std::vector<std::string> ctor = {"qynetc_compiler()"}, dtor = {"~qynetc_compiler()"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> calls;
  };
  // With --max_n 2, --net_name base and --dyn true, a.p gets exactly those values, while b.p's
  // keys change the name to second and max_n to 4. A list makes the compile modes ignore -m, but
  // check mode uses -m and ignores the list. A bad option in a compile mode still records models
  // and setters and only leaves out the action; in check mode it leaves the record empty.
  const std::vector<Case> cases = {
      {{"-m", "a.p", "-c", "a.w"},
       0,
       cat({ctor, model_calls("a.p", "a.w", plain), defaults, {"compile()"}, dtor})},
      // Every option's value, the list's keys on top of them.
      {{"--mlist",    list,
        "--max_n",    "2",
        "--net_name", "base",
        "--dyn",      "true",
        "-O1",        "-s",
        "[1,3,4,4]",  "-o",
        "od",         "--input",
        "in.bin",     "-t",
        "QY7104X",    "--cmp",
        "FALSE",      "--use_wino",
        "1",          "--figure",
        "fig",        "--qymode",
        "QYLANG_CPU", "--enable_profile",
        "TRUE",       "--mode",
        "GenJmodel",  "-m",
        "ignored.p"},
       0,
       cat({ctor,
            model_calls("a.p", "a.w", "net_name=base use_dyn=1 max_n=2 max_h=0 max_w=0 net_prec=0"),
            model_calls("b.p", "b.w",
                        "net_name=second use_dyn=1 max_n=4 max_h=7 max_w=9 net_prec=1"),
            setters("[1,3,4,4]", 1, "od", "in.bin", "QY7104X", 0, 1, "fig", "QYLANG_CPU", 1),
            {"save_jmodel()"},
            dtor})},
      // A failed read: what was read stays, the setters are called, no run.
      {{"--mlist", broken}, 255, cat({ctor, model_calls("a.p", "a.w", plain), defaults, dtor})},
      {{"--mlist", keys_only}, 255, cat({ctor, defaults, dtor})},
      {{"-m", "a.p", "-c", "a.w", "--show_args"},
       0,
       cat({ctor, model_calls("a.p", "a.w", plain), defaults, dtor})},
      {{"-m", "a.p", "-c", "a.w", "--dyn", "x"},
       255,
       cat({ctor, model_calls("a.p", "a.w", plain), defaults, dtor})},
      {{}, 255, cat({ctor, defaults, dtor})},
      {{"--mode", "check", "-m", "a.p"}, 0, {"check_model a.p"}},
      {{"--mlist", list, "--mode", "check", "-m", "c.p"}, 0, {"check_model c.p"}},
      {{"--mode", "check", "--list_ops"}, 0, {"list_all_supported_ops()"}},
      {{"--list_ops", "--mode", "check", "--dyn", "x"}, 255, {}},
      {{"--mode", "check", "-m", "a.p", "-O9"}, 255, {}},
  };
  for (const Case& k : cases) {
    std::string label;
    for (const std::string& a : k.args) label += a + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> calls;
    const ProgramRun r = qynetc(k.args, &calls);
    EXPECT_EQ(r.status, k.status) << r.err;
    // The complete record is compared, so a call too many fails just as a missing or misplaced one
    // does.
    EXPECT_EQ(calls, k.calls);
  }
}

// Without a record file the stand-in says the front end is missing.
TEST_F(CompileCli, StandInWithoutRecordSaysSo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-m", "a.p", "-c", "a.w"}, {"--mode", "check"}, {"--list_ops"}}) {
    // Calls run directly because the fixture's qynetc would set the record variable. The child
    // inherits the test's environment, so QYNETC_STUB_RECORD must not be set there either.
    const ProgramRun r = run(kQynetc, args, dir_);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(lines_of(r.err),
              std::vector<std::string>{
                  "qynetc: the Caffe front end (libqynetc) is not part of this system"});
  }
}

// Bad model lists and numbers: one line, status 255, nothing run.
TEST_F(CompileCli, BadInputOneLine) {
  // A word too long for the list reader, used both as a key's value and as a weight file name;
  // each must be refused with the normal message.
  const std::string long_word(5000, 'w');
  struct Case {
    std::string list;  // list text; empty: no list
    std::vector<std::string> args;
    std::string line;
  };
  // Numbers are refused for trailing letters, a minus sign, a value past 32 bits, a word in place
  // of a number, and a net_prec other than the known ones. A key at the very end without its value
  // is an error even though the model before it is complete.
  const std::vector<Case> cases = {
      {"max_h 12abc a.p a.w", {}, "fail to read param: max_h"},
      {"max_n -3 a.p a.w", {}, "fail to read param: max_n"},
      {"max_w 99999999999 a.p a.w", {}, "fail to read param: max_w"},
      {"use_dyn true a.p a.w", {}, "fail to read param: use_dyn"},
      {"net_prec 2 a.p a.w", {}, "fail to read param: net_prec"},
      {"net_name " + long_word + " a.p a.w", {}, "fail to read param: net_name"},
      {"a.p " + long_word, {}, "fail to read weight file name for model: a.p"},
      {"a.p a.w b.p", {}, "fail to read weight file name for model: b.p"},
      {"a.p a.w max_h", {}, "fail to read param: max_h"},
      {"", {"--mlist", dir_}, "cannot open file: " + dir_},
      {"", {"--mlist", dir_ + "/none.txt"}, "cannot open file: " + dir_ + "/none.txt"},
      {"", {"-m", "a.p", "-c", "a.w", "--v=2x"}, "invalid verbose level: 2x"},
      // Below 0 even the fatal lines would be hidden: a refusal would end silently.
      {"", {"-m", "a.p", "-c", "a.w", "--v=-1"},
       "invalid verbose level: -1 (give 0 to 4; below 0 even fatal lines are hidden)"},
      {"", {"-m", "a.p", "-c", "a.w", "--max_n=99999999999"}, "invalid max_n: 99999999999"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = k.args;
    // A list text replaces the arguments altogether, so a case fills in either list or args; args
    // given next to a list would have no effect.
    if (!k.list.empty()) args = {"--mlist", file("list.txt", k.list)};
    SCOPED_TRACE(k.line);
    std::vector<std::string> calls;
    const ProgramRun r = qynetc(args, &calls);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.signal, 0);
    // Exactly one line is allowed: a failed list must not also bring the "missing --model." lines.
    EXPECT_EQ(err_lines(r.err), std::vector<std::string>{"[QYNETC:E] " + k.line});
    // Only compile() is ruled out. The record may well hold models read before the error and the
    // setters' calls, as in the failed reads of CallsIntoTheFrontEnd.
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "compile()") == calls.end());
  }
}

// Seeded random argument vectors of option names, values and junk end
// with 0 or 255, never with a signal (the sanitized build runs them too).
TEST_F(CompileCli, RandomArgumentVectors) {
  // Besides real names and values the list holds bare dashes, options with an empty name or value,
  // an empty word, the number just past the largest 32-bit integer and the smallest one, a
  // 300-letter word, a terminal code, printf conversions and a byte that is not valid UTF-8. Words
  // are picked by index, so adding or moving one changes the vectors drawn from the same seed.
  const std::vector<std::string> words = {"--model",
                                          "-m",
                                          "--weight",
                                          "-c",
                                          "--shapes",
                                          "-s",
                                          "--net_name",
                                          "-n",
                                          "--opt",
                                          "-O",
                                          "-O2",
                                          "--dyn",
                                          "--outdir",
                                          "-o",
                                          "--input",
                                          "-input",
                                          "--target",
                                          "-t",
                                          "--cmp",
                                          "-nocmp",
                                          "--mode",
                                          "--enable_profile",
                                          "--mlist",
                                          "--figure",
                                          "--prec",
                                          "--use_wino",
                                          "--qymode",
                                          "--list_ops",
                                          "--show_args",
                                          "--log_dir",
                                          "--v",
                                          "-v",
                                          "--no_log_prefix",
                                          "--max_n",
                                          "--show_qylayer",
                                          "--check_model",
                                          "--dump_ref",
                                          "--help",
                                          "--HELP",
                                          "-",
                                          "--",
                                          "-no",
                                          "--=",
                                          "-=x",
                                          "--v=",
                                          "--opt=",
                                          "x",
                                          "",
                                          "1",
                                          "0",
                                          "-1",
                                          "true",
                                          "FALSE",
                                          "QY7104X",
                                          "CPU",
                                          "INT8",
                                          "check",
                                          "GenJmodel",
                                          "2147483648",
                                          "-2147483648",
                                          " 7",
                                          "a.p",
                                          "a.w",
                                          "list.txt",
                                          "logs",
                                          std::string(300, 'z'),
                                          "\x1b[0m",
                                          "%s%n",
                                          "-\xff"};
  // Gives the words "list.txt" and "logs" something real to name, so that some vectors get as far
  // as reading a list or opening a log folder. The list ends in a model without weights, so
  // reading it to the end is a failure.
  file("list.txt", "net_name n max_n 2 a.p a.w use_dyn 1 b.p");
  std::filesystem::create_directory(dir_ + "/logs");
  // The standard fixes the numbers mt19937 yields for a seed, and a plain remainder is used
  // instead of a distribution, whose results may differ between libraries. A failing vector
  // therefore comes up again on the next run.
  std::mt19937 rng(20261218);
  auto vector_of = [&](size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.push_back(words[rng() % words.size()]);
    return v;
  };
  for (int i = 0; i < 80; ++i) {
    // The remainder gives 0 to 8 words, so a run without arguments can be drawn too.
    const std::vector<std::string> args = vector_of(rng() % 9);
    std::string label;
    // The brackets keep empty words and leading blanks visible: "--v", "" and " 7" print as
    // [--v][][ 7].
    for (const std::string& a : args) label += "[" + a + "]";
    const ProgramRun r = qynetc(args);
    // A status of 127 fails as well, so a program that could not be started does not pass for one
    // that refused its arguments.
    EXPECT_TRUE(r.signal == 0 && (r.status == 0 || r.status == 255))
        << label << " status " << r.status << " signal " << r.signal << "\n"
        << r.err;
  }
  // Ends the test as passed on qynetc's runs alone, without marking it skipped.
  if (kQynetd.empty()) return;
  // Three runs only, because qynetd starts slowly. The generator goes on from where the first loop
  // left it, so changing that loop's count changes these vectors too. Here 1 to 8 words are drawn;
  // the run without arguments is covered by HelpTexts.
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> args = vector_of(1 + rng() % 8);
    std::string label;
    for (const std::string& a : args) label += "[" + a + "]";
    const ProgramRun r = qynetd(args);
    EXPECT_TRUE(r.signal == 0 && (r.status == 0 || r.status == 255))
        << label << " status " << r.status << " signal " << r.signal << "\n"
        << r.err;
  }
}

}  // namespace

#endif  // QYNETC_TOOL
