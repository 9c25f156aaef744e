// The help of the gflags programs: their usage line and the flags their own
// sources define, never those of the libraries they link (libtorch, glog,
// TensorFlow), and exit status 0.
#ifndef QY_TOOLS_COMMON_PROGRAM_HELP_H_
#define QY_TOOLS_COMMON_PROGRAM_HELP_H_

#include <map>
#include <string>
#include <vector>

namespace qyhelp {

// True when an argument before "--" asks for help: -h, or help, helpfull,
// helpshort, helpxml or helppackage with one or two dashes.
bool asks_for_help(int argc, char** argv);

// Writes `usage`, an empty line, "Flags:" and the program's own flags (the
// names `own_flags` gives, in gflags' order: by name), each with its type and
// default, to standard output.
void print_help(const std::string& usage, const std::vector<std::string>& own_flags);

// The flag of `own_flags` nearest to the unknown `name` (a letter or two
// off, or one name the start of the other), or "" when none is near.
std::string nearest_flag(const std::string& name, const std::vector<std::string>& own_flags);

// "flag --NAME given twice (FIRST, then THEN): give it once": the line of
// every program for a flag it would otherwise take the last of.
std::string given_twice_line(const std::string& flag, const std::string& first,
                             const std::string& then);

// Before gflags' parse: an argument naming no flag where one of
// `own_flags` is near ends the run with gflags' own line and status, and
// the flag it meant: "ERROR: unknown command line flag 'shape': did you
// mean --shapes?". A name of `not_taken` (a flag of the other programs)
// ends it with its line, which says what to do instead. Others are left to
// the parse.
void refuse_misspelt_flags(int argc, char** argv, const std::vector<std::string>& own_flags,
                           const std::map<std::string, std::string>& not_taken = {});

// The tool chain's version (the top-level project's).
const char* project_version();

// True when an argument before "--" is --version or -version.
bool asks_for_version(int argc, char** argv);

// "<program> version <project version>" on standard output, in gflags' form;
// `program` is argv[0], printed without its folder.
void print_version(const char* program);

}  // namespace qyhelp

#endif  // QY_TOOLS_COMMON_PROGRAM_HELP_H_
