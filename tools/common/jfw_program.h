// The start of the libjfw command programs (calibrator, jmodel2text): their
// own help before the parse, which would list glog's and libjfw's flags too,
// then gflags and glog through libjfw's init with the usage text behind
// "command line brew". Header only: qy_program_help does not link libjfw.
#ifndef QY_TOOLS_COMMON_JFW_PROGRAM_H_
#define QY_TOOLS_COMMON_JFW_PROGRAM_H_

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/env_judge.h"
#include "common/program_help.h"
#include "jfw/common.hpp"

namespace qyhelp {

// False when the arguments asked for help and it was printed (main returns
// 0); true once libjfw's init has parsed them. `not_taken`: flags of the
// other programs this one lacks, each with the line that says what to do.
inline bool start_jfw_program(int* argc, char*** argv, const char* usage,
                              const std::vector<std::string>& own_flags,
                              const std::map<std::string, std::string>& not_taken = {}) {
  if (asks_for_help(*argc, *argv)) {
    print_help(usage, own_flags);
    return false;
  }
  refuse_misspelt_flags(*argc, *argv, own_flags, not_taken);
  // gflags' --version: the libjfw tools' version text, then the project's.
  gflags::SetVersionString(std::string("jfw_VERSION ") + project_version());
  gflags::SetUsageMessage(std::string("command line brew\n") + usage);
  // glog writes files only into a log folder the command line gives; else
  // to standard error alone (its default folder is $TMPDIR).
  gflags::ParseCommandLineFlags(argc, argv, true);
  // The environment the program reads (the OpenMP runtime's), judged
  // before any work.
  const std::string env_refusal = qy_env::judge_and_note(qy_env::any_program);
  if (!env_refusal.empty()) {
    std::cout.flush();
    std::cerr << env_refusal << std::endl;
    std::exit(2);
  }
  FLAGS_logtostderr = FLAGS_log_dir.empty();
  FLAGS_alsologtostderr = !FLAGS_log_dir.empty();
  jfw::GlobalInit(argc, argv);
  return true;
}

}  // namespace qyhelp

#endif  // QY_TOOLS_COMMON_JFW_PROGRAM_H_
