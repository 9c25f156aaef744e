#include "common/program_help.h"

#include <gflags/gflags.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "qy_version.h"

namespace qyhelp {

bool asks_for_help(int argc, char** argv) {
  static const char* const kWords[] = {"help", "helpfull", "helpshort", "helpxml", "helppackage"};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) return false;
    if (std::strcmp(arg, "-h") == 0) return true;
    if (arg[0] != '-') continue;
    const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
    for (const char* word : kWords)
      if (std::strcmp(name, word) == 0) return true;
  }
  return false;
}

void print_help(const std::string& usage, const std::vector<std::string>& own_flags) {
  std::vector<std::string> names = own_flags;
  std::sort(names.begin(), names.end());
  std::cout << usage << "\n\nFlags:\n";
  for (const std::string& name : names)
    std::cout << gflags::DescribeOneFlag(gflags::GetCommandLineFlagInfoOrDie(name.c_str()));
  std::cout << std::flush;
}

const char* project_version() { return QY_VERSION; }

bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0)
      return true;
  }
  return false;
}

void print_version(const char* program) {
  const char* slash = std::strrchr(program, '/');
  std::cout << (slash != nullptr ? slash + 1 : program) << " version " << QY_VERSION << "\n"
            << std::flush;
}

}  // namespace qyhelp
