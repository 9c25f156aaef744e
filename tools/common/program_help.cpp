#include "common/program_help.h"

#include <gflags/gflags.h>

#include <cstring>
#include <iostream>

namespace qyhelp {

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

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

void print_help(const std::string& usage, const std::vector<std::string>& own_sources) {
  std::vector<gflags::CommandLineFlagInfo> flags;
  gflags::GetAllFlags(&flags);  // sorted by file, then by name
  std::cout << usage << "\n\nFlags:\n";
  for (const gflags::CommandLineFlagInfo& flag : flags) {
    for (const std::string& source : own_sources) {
      if (ends_with(flag.filename, source)) {
        std::cout << gflags::DescribeOneFlag(flag);
        break;
      }
    }
  }
  std::cout << std::flush;
}

}  // namespace qyhelp
