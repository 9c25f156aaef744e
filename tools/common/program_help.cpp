#include "common/program_help.h"

#include <gflags/gflags.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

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

namespace {

// Letters added, dropped or changed, and two neighbours swapped ("modle"
// is one step from "model"), each one step.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool is_flag(const std::string& name) {
  gflags::CommandLineFlagInfo info;
  if (gflags::GetCommandLineFlagInfo(name.c_str(), &info)) return true;
  // gflags' --noNAME form of a bool flag.
  return name.rfind("no", 0) == 0 && gflags::GetCommandLineFlagInfo(name.c_str() + 2, &info) &&
         info.type == "bool";
}

// gflags' own words for a bool and its reading of numbers (any base, the
// whole text), so that only what its parse would refuse is refused here.
bool takes_value(const std::string& type, const std::string& value) {
  if (type == "bool") {
    std::string v = value;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"1", "t", "true", "y", "yes", "0", "f", "false", "n", "no"})
      if (v == word) return true;
    return false;
  }
  if (type != "int32" && type != "int64" && type != "uint32" && type != "uint64" &&
      type != "double")
    return true;
  if (value.empty()) return false;
  char* end = nullptr;
  errno = 0;
  if (type == "int32" || type == "int64") {
    const long long n = std::strtoll(value.c_str(), &end, 0);
    if (type == "int32" && (n < INT32_MIN || n > INT32_MAX)) return false;
  } else if (type == "uint32" || type == "uint64") {
    if (value.find('-') != std::string::npos) return false;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 0);
    if (type == "uint32" && n > UINT32_MAX) return false;
  } else {
    std::strtod(value.c_str(), &end);
  }
  return errno == 0 && end != nullptr && *end == '\0';
}

// The line gflags would print, and the values the flag takes.
void refuse_flag_value(const std::string& name, const std::string& value) {
  gflags::CommandLineFlagInfo info;
  if (!gflags::GetCommandLineFlagInfo(name.c_str(), &info)) return;
  // An empty folder name (a shell variable that was not set) would read as
  // the flag left out: the run would go on with generated inputs.
  if (name == "input_folder" && value.empty()) {
    std::cout.flush();
    std::cerr << "ERROR: --input_folder is empty: give the folder of the input files, or leave "
                 "the flag out to use generated inputs"
              << std::endl;
    std::exit(1);
  }
  if (takes_value(info.type, value)) return;
  std::string fix;
  if (info.type == "bool")
    fix = "give --" + name + "=true or --" + name + "=false";
  else if (info.type == "double")
    fix = "give a number, e.g. --" + name + "=" + info.default_value;
  else
    fix = "give a whole number, e.g. --" + name + "=" + info.default_value;
  std::cout.flush();
  std::cerr << "ERROR: illegal value '" << value << "' specified for " << info.type << " flag '"
            << name << "': " << fix << std::endl;
  std::exit(1);
}

}  // namespace

std::string nearest_flag(const std::string& name, const std::vector<std::string>& own_flags) {
  std::string best;
  size_t best_distance = std::string::npos, best_real = std::string::npos;
  // A letter off in a short name, two in a longer one, or a start of the
  // other (ranked after the names as near by their letters).
  const size_t limit = name.size() >= 4 ? 2 : 1;
  for (const std::string& flag : own_flags) {
    const size_t real = edit_distance(name, flag);
    size_t d = real;
    if (d > limit && name.size() >= 3 && (flag.rfind(name, 0) == 0 || name.rfind(flag, 0) == 0))
      d = limit;
    if (d > limit) continue;
    // Between names as near, the one of the same length (a swap, a letter
    // changed) before one a letter shorter or longer.
    const auto length_gap = [&](const std::string& f) {
      return f.size() > name.size() ? f.size() - name.size() : name.size() - f.size();
    };
    if (d < best_distance || (d == best_distance && real < best_real) ||
        (d == best_distance && real == best_real && length_gap(flag) < length_gap(best))) {
      best = flag;
      best_distance = d;
      best_real = real;
    }
  }
  return best;
}

std::string given_twice_line(const std::string& flag, const std::string& first,
                             const std::string& then) {
  return "flag --" + flag + " given twice (" + first + ", then " + then + "): give it once";
}

void refuse_misspelt_flags(int argc, char** argv, const std::vector<std::string>& own_flags,
                           const std::map<std::string, std::string>& not_taken) {
  // The parse keeps the last of a flag given twice: the other is lost
  // without a word (two --model values compile one of them).
  std::map<std::string, std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    const std::string name = body.substr(0, body.find('='));
    // A negative number is a value (--seed -1), not a flag.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    if (is_flag(name)) {
      if (body.size() > name.size()) refuse_flag_value(name, body.substr(name.size() + 1));
      gflags::CommandLineFlagInfo info;
      const std::string flag =
          gflags::GetCommandLineFlagInfo(name.c_str(), &info) ? name : name.substr(2);
      const auto [first, fresh] = given.emplace(flag, arg);
      if (!fresh) {
        std::cout.flush();
        std::cerr << "ERROR: " << given_twice_line(flag, first->second, arg) << std::endl;
        std::exit(1);
      }
      continue;
    }
    const auto instead = not_taken.find(name);
    if (instead != not_taken.end()) {
      std::cout.flush();
      std::cerr << "ERROR: " << instead->second << std::endl;
      std::exit(1);
    }
    const std::string near = nearest_flag(name, own_flags);
    if (near.empty()) continue;
    std::cout.flush();
    std::cerr << "ERROR: unknown command line flag '" << name << "': did you mean --" << near << "?"
              << std::endl;
    std::exit(1);
  }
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
