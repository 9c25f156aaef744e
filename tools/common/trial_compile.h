// A compile of the running program's own net, run again in a child process
// into a private temporary folder that is removed at its end: the operator
// check (--mode=3) learns from it what the compile's layers refuse, in the
// compile's own words, without writing into the user's output folder.
#ifndef QY_TOOLS_COMMON_TRIAL_COMPILE_H_
#define QY_TOOLS_COMMON_TRIAL_COMPILE_H_

#include <string>
#include <vector>

namespace qy_flow {

struct trial_end {
  // The child's exit status, or -1 when a signal ended it.
  int status = -1;
  int signal = 0;
  // The lines its output ends with, from its last fatal line on (else its
  // last line), without the logger's prefix (time, thread, source).
  std::vector<std::string> lines;
};

// Runs this program (/proc/self/exe) with `args` and "--outdir=" a fresh
// folder under the temporary directory, its standard output and error
// into a log there, with `log_level_variable` set to "1" (a higher level
// would hide the fatal line); the folder goes whatever the end (an
// interrupt or a termination of this process too, which ends the child
// first).
trial_end run_trial_compile(const std::vector<std::string>& args,
                            const std::string& log_level_variable);

// The lines of `log` a run ended with: from the last fatal line (glog's
// severity F, or the core's "[QYCompiler:F]") to the end, else the last
// line that is not blank; each without progress dots and a glog-style
// prefix ("E20270104 02:10:00.123456  1234 file.cpp:12] ", and the core's
// "[QYCompiler:F] " after it): the message alone.
std::vector<std::string> ending_lines(const std::string& log);

// The operator check (--mode=3) of a compile program, whose op check gave
// `lines` (none when every op has a converter). Where they pass and
// --shapes is given, the program's compile runs as above, without the
// result check, with the flags of `own_flags` the user gave (but --mode,
// --cmp and --outdir): its refusal lines are printed where the op check's
// would be. Prints "All ops supported." where there is nothing to say.
// The status is 0, or 255 (with a line saying so) where the compile ends
// otherwise than refused: a signal, a kernel's stop, no line.
int operator_check(const std::vector<std::string>& lines, bool shapes_given,
                   const std::vector<std::string>& own_flags,
                   const std::string& log_level_variable);

}  // namespace qy_flow

#endif  // QY_TOOLS_COMMON_TRIAL_COMPILE_H_
