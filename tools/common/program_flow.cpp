/*
 * Carries a compile program from its command line to its exit status, with refusals going out
 * through fail as one line. answer_help comes before the flags are parsed and check_shared_flags
 * after, so that bad settings stop the run before costly work. run_mode then picks the step for
 * the mode; a step can build its inputs with make_inputs and hold its output folder through
 * run_output or rewritten_output, whose files take their place only at store(). end_finished_run
 * comes last, since it does not return.
 */
#include "common/program_flow.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include "common/compile_outcome.h"
#include "common/env_judge.h"
#include "common/input_file.h"
#include "common/io_info.h"
#include "common/net_file_name.h"
#include "common/process_start.h"
#include "common/program_help.h"
#include "common/staged_file.h"
#include "common/stray_argument.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_targets.h"
#include "qyfunc/result_check_tally.h"

// LeakSanitizer's check, defined only in a sanitized build.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace qy_flow {

// The exit status keeps only the low eight bits, so -1 is seen as 255. std::exit runs the atexit
// handlers but does not unwind the stack, so local objects of the callers are not destroyed.
void fail(const std::string& line) {
  std::cout << line << std::endl;
  std::exit(-1);
}

bool answer_help(int argc, char** argv, const std::string& usage,
                 const std::vector<std::string>& own_flags) {
  if (qyhelp::asks_for_version(argc, argv)) {
    qyhelp::print_version(argv[0]);
    return true;
  }
  if (!qyhelp::asks_for_help(argc, argv)) {
    qyhelp::refuse_misspelt_flags(argc, argv, own_flags);
    return false;
  }
  qyhelp::print_help(usage, own_flags);
  return true;
}

namespace {

const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

// The output folder a run is to write: what it is, or the nearest level
// of its path that is there, must take new entries.
std::string why_not_writable(const std::string& outdir) {
  // An empty value would be taken for the working folder's "." only later,
  // by the compiler's own stop.
  if (outdir.empty()) return "--outdir is empty: give the output folder, e.g. --outdir=compilation";
  // With a trailing slash lstat would follow a link to its target, and the test for a dangling
  // link would miss it. A lone / is kept.
  std::string path = outdir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  // stat reports a dangling link as ENOENT, just like a path that is not there. Without this test
  // the walk below would judge the folder above it and could accept the path.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0 &&
      errno == ENOENT)
    return "--outdir=" + outdir + " is a link to a missing path";
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      return "--outdir=" + outdir +
             " is not a folder: give the path of a folder (a missing one is made)";
    if (access(path.c_str(), W_OK | X_OK) != 0)
      return "--outdir=" + outdir + " cannot be written: " + std::strerror(errno);
    return "";
  }
  // Only a missing path goes on to the walk; a cause such as ENOTDIR or EACCES is told here.
  if (errno != ENOENT) return "--outdir=" + outdir + " cannot be written: " + std::strerror(errno);
  std::string level = path;
  // Cuts off one name at a time until a level exists: for out/a/b it tries out/a, out and then the
  // working folder, for /x/y it tries /x and then /. The tests for . and / end the loop where
  // nothing is left to cut.
  for (;;) {
    const size_t slash = level.find_last_of('/');
    level = slash == std::string::npos ? "." : slash == 0 ? "/" : level.substr(0, slash);
    if (stat(level.c_str(), &st) == 0) break;
    if (errno != ENOENT || level == "." || level == "/")
      return "--outdir=" + outdir + " cannot be made: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode))
    return "--outdir=" + outdir + " cannot be made: " + level + " is not a folder";
  if (access(level.c_str(), W_OK | X_OK) != 0)
    return "--outdir=" + outdir + " cannot be made in " + level + ": " + std::strerror(errno);
  return "";
}

}  // namespace

// Expects argc and argv as the flag parse left them. The first problem found ends the run, so the
// order of the checks decides which of several wrong settings is named.
void check_shared_flags(int argc, char** argv, const shared_flags& flags) {
  if (argc > 1) {
    fail(qy_common::stray_argument_line(std::vector<std::string>(argv + 1, argv + argc),
                                        {{"--shapes", flags.shapes.empty() ? flags.given_shapes : flags.shapes},
                                         {"--descs", flags.descs.empty() ? flags.given_descs : flags.descs}},
                                        "every setting is a --flag=value (see --help)"));
  }
  for (const auto& [flag, path] : {std::pair<const char*, const std::string&>{"--model", flags.model},
                                   {"--input_folder", flags.input_folder},
                                   {"--outdir", flags.outdir}}) {
    const std::string home = qy::unexpanded_home_problem(flag, path);
    if (!home.empty()) fail(home);
  }
  struct stat st;
  if (!flags.model.empty() && stat(flags.model.c_str(), &st) == 0) {
    if (const char* kind = special_kind(st.st_mode))
      fail("--model=" + flags.model + " is " + kind + ", not a model file or folder");
  }
  // The program judges its --target itself: the core's own stop on an
  // unknown name is a log record, not the program's line.
  std::string target;
  if (gflags::GetCommandLineOption("target", &target)) {
    const std::string why = target_problem(target);
    if (!why.empty()) fail(why);
    // A compile loads the chip's backend: one that is not installed here
    // is refused now, not after the whole conversion.
    // A check asked for on a chip without a C model has its own refusal,
    // which names the chip to give as well.
    gflags::CommandLineFlagInfo cmp;
    // The value is compared as text, so a bool's false and a number's 0 both mean no check. A
    // check that is on only by default does not count as asked for.
    const bool check_asked = gflags::GetCommandLineFlagInfo("cmp", &cmp) && !cmp.is_default &&
                             cmp.current_value != "false" && cmp.current_value != "0";
    const bool check_refused = check_asked && qy_outcome::lacks_cmodel(target);
    // The default chip is left to the compile: what else is wrong with the
    // flags and the model is said first.
    const bool target_given = !gflags::GetCommandLineFlagInfoOrDie("target").is_default;
    if ((flags.mode == qy::kCompile || flags.mode == qy::kVerify) && target_given &&
        !check_refused) {
      const std::string lacks = qy_outcome::backend_problem(target);
      if (!lacks.empty()) fail(lacks);
    }
  }
  // Both are called for their refusals alone and their results are dropped; make_inputs parses the
  // texts again.
  qy::parseShapesFlag(flags.shapes);
  qy::parseDesc(flags.descs, flags.syntax);
  if (flags.opt != 1 && flags.opt != 2)
    fail("--opt=" + std::to_string(flags.opt) + ": the optimization level is 1 or 2");
  if (!flags.input_folder.empty()) {
    if (stat(flags.input_folder.c_str(), &st) != 0)
      fail("--input_folder=" + flags.input_folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
      fail("--input_folder=" + flags.input_folder +
           " is not a folder; it names the folder of the input<i>" + flags.input_suffix + " files");
  }
  if (flags.mode == qy::kSaveJmodel) {
    const std::string why = qy::net_file_name_problem(flags.net_name, flags.outdir);
    if (!why.empty()) fail(why);
  }
  if (flags.mode == qy::kCompile || flags.mode == qy::kSaveJmodel || flags.mode == qy::kVerify) {
    const std::string why = why_not_writable(flags.outdir);
    if (!why.empty()) fail(why);
  }
  const std::string env_refusal = qy_env::judge_and_note(qy_env::compile_run | flags.also_reads);
  if (!env_refusal.empty()) fail(env_refusal);
}

std::string outdir_problem(const std::string& outdir) { return why_not_writable(outdir); }

std::string target_problem(const std::string& target) {
  if (!target.empty() && qycompiler_is_target(target.c_str())) return "";
  return (target.empty() ? std::string("--target is empty")
                         : "--target=" + target + ": unknown processor name " + target) +
         "; the valid names are " + qycompiler::target_names() + ": give one of them as --target";
}

// Prints and returns instead of calling fail, which leaves the ending to the caller.
bool lacks_model(int mode, const std::string& model, const std::string& no_model_line) {
  if (mode == qy::kOpList || !model.empty()) return false;
  std::cout << no_model_line << "\n" << std::flush;
  return true;
}

int run_mode(int mode, const std::string& model, const std::string& no_model_line,
             const std::vector<mode_step>& steps) {
  if (lacks_model(mode, model, no_model_line)) return -1;
  for (const mode_step& step : steps) {
    if (step.mode == mode) return step.run();
  }
  fail("Unsupported mode. " + mode_choices(mode, steps));
}

std::string mode_choices(int mode, const std::vector<mode_step>& steps) {
  // The --mode flag's help names each mode; only those with a step are given.
  std::string help;
  gflags::CommandLineFlagInfo info;
  if (gflags::GetCommandLineFlagInfo("mode", &info)) help = info.description;
  std::string listed;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string number = std::to_string(steps[i].mode);
    std::string named = number;
    // If the help reads "0: Compile  1: Save", mode 0 matches at position 0, its name starts 3
    // characters on and ends at the double blank, giving "0 (Compile)". The character before a
    // match must be a blank, or "0: " would be taken from inside "10: ". A mode without a match is
    // listed by its number alone.
    const size_t at = help.find(number + ": ");
    if (at != std::string::npos && (at == 0 || help[at - 1] == ' ')) {
      const size_t b = at + number.size() + 2;
      size_t e = help.find("  ", b);
      named += " (" + help.substr(b, e == std::string::npos ? std::string::npos : e - b) + ")";
    }
    listed += (i == 0 ? "" : i + 1 == steps.size() ? " or " : ", ") + named;
  }
  return "--mode=" + std::to_string(mode) + " is none of this program's modes: give " + listed;
}

bool lacks_comparison(bool cmp, int mode, const std::string& target, bool cmp_given) {
  // A check that is merely on by default gives true, so the caller can go on without it; one the
  // user set ends the run on the next line.
  const bool lacks = cmp && mode == qy::kCompile && qy_outcome::lacks_cmodel(target);
  if (lacks && cmp_given) fail(qy_outcome::refusal_line(target));
  return lacks;
}

// The texts are judged first: the shape count, the dimensions, then the descriptions.
// before_values therefore runs only once they are accepted, and before any buffer is filled.
// genDataPairs makes the inputs even when files are given, and readInputFiles then works on those
// same objects.
qy::NamedData make_inputs(const std::vector<std::string>& names, const std::string& shapes,
                          const std::string& descs, qy::DescSyntax syntax, int64_t seed,
                          const std::string& input_folder,
                          const std::function<void()>& before_values) {
  const std::vector<std::vector<int>> dims = qy::parseShapesFlag(shapes);
  if (dims.size() != names.size()) {
    // The counts, the names and the expected form: numbers without brackets
    // read as no shape at all.
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
    // For --shapes=1,3,224,224 dims is empty though the text is not, and the line then speaks of
    // the missing brackets instead of a count of 0.
    const std::string given = dims.empty() && !shapes.empty()
                                  ? "--shapes=\"" + shapes + "\" holds no shape in brackets"
                                  : "--shapes gives " + std::to_string(dims.size()) + " shape(s)";
    fail("Input names number does not match shapes number. The model has " +
         std::to_string(names.size()) + " input(s) (" + listed + ") and " + given +
         "; give one bracketed shape per input, e.g. --shapes=\"[1,3,224,224]\".");
  }
  qy::checkInputShapes(names, dims);
  const std::vector<qy::Desc> list =
      qy::build_desc_list(qy::parseDesc(descs, syntax), names.size());
  if (before_values) before_values();
  // The cast keeps the low 32 bits of the seed, so 4294967297 gives the same values as 1.
  qy::NamedData inputs = qy::genDataPairs(names, dims, list, static_cast<unsigned int>(seed));
  if (!input_folder.empty()) qy::readInputFiles(input_folder, inputs, fail);
  return inputs;
}

stored_inputs::~stored_inputs() {
  for (qy::Data& d : data_) delete[] d.data;
}

// The name is not used; the index alone picks the input. The buffer stays owned by this object, so
// the caller must neither delete it nor use it once the object is gone. Asking for an index twice
// loads it twice, and the destructor frees both.
qy::Data stored_inputs::operator()(size_t index, const std::string&) {
  data_.push_back(qy::getInput(dir_, static_cast<int>(index)));
  return data_.back();
}

rewritten_output::rewritten_output(std::string dir) : dir_(std::move(dir)) {
  const std::string io_info = dir_ + "/io_info.dat";
  struct stat st;
  // Without one the read that follows names the file missing.
  if (stat(io_info.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The text is taken into memory before the fresh folder is opened, so a file that cannot be read
  // ends the run with nothing opened.
  std::ifstream in(io_info, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) fail("cannot read " + io_info);
  const char* stage = qycompiler_open_output(dir_.c_str());
  if (stage == nullptr) fail("cannot write into " + dir_);
  // The copy goes into the fresh folder, not into dir_, whose own io_info.dat stays as it is until
  // store().
  qy_start::StagedFile copy(std::string(stage) + "/io_info.dat");
  if (!copy.write(text.data(), text.size()) || !copy.commit())
    fail("cannot write " + io_info + ": " + std::strerror(copy.error()));
}

void rewritten_output::store() { qycompiler_store_output(dir_.c_str()); }

run_output::run_output(std::string dir, int mode) : dir_(std::move(dir)) {
  if (mode != qy::kCompile && mode != qy::kSaveJmodel) return;
  if (qycompiler_open_output(dir_.c_str()) == nullptr) fail("cannot write into " + dir_);
  open_ = true;
}

void run_output::store() {
  if (open_) qycompiler_store_output(dir_.c_str());
  // Clearing the mark makes a second call do nothing, as in a mode for which the constructor
  // opened no folder.
  open_ = false;
}

void report_comparison(const std::string& tag, const std::string& framework,
                       const std::string& target, bool no_cmodel, bool compared,
                       size_t references) {
  // A missing C model is told whatever `compared` says; with a C model and no check, nothing is
  // printed.
  if (no_cmodel) {
    std::cout << tag << " " << qy_outcome::no_comparison_line(target) << std::endl;
    return;
  }
  if (!compared) return;
  uint64_t tensors = 0, elements = 0;
  qycompiler_result_check_tally(&tensors, &elements);
  const std::string line = qy_outcome::passed_line(tensors, elements, framework);
  if (line.empty()) {
    std::cout << tag << " "
              << qy_outcome::nothing_compared_line(references, framework + " reference tensor(s)")
              << std::endl;
  } else {
    std::cout << tag << " " << line << std::endl;
  }
}

// _exit runs neither atexit handlers nor static destructors, so the exit work that matters is done
// here by hand. Outputs must be stored before the call, as the first step removes what a compile
// has started and not finished.
void end_finished_run() {
  remove_qycompiler_started_files();
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  google::FlushLogFiles(google::GLOG_INFO);
  // std::cout by default writes through C's stdout, so this follows the C++ flushes and pushes out
  // what they handed over.
  fflush(nullptr);
  // prepare_process registers this call for exit, which _exit skips. It looks at the error state
  // of stdout, so it has to follow the last write there.
  qy_start::say_if_standard_output_failed();
  // _exit skips the leak check a sanitized build makes at exit: made here.
  if (&__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  _exit(0);
}

}  // namespace qy_flow
