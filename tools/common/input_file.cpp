/*
 * Judges paths by their stat data alone, without opening them. The checks hand back a line of
 * text, empty when nothing is wrong, so a caller may word or delay its own refusal;
 * require_input_file is the one that prints the line and ends the process.
 */
#include "common/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "qycompiler_path_error.h"

namespace qy {

uint64_t input_file_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot tell; the limit is then 4 GiB.
  if (pages <= 0 || page <= 0) return uint64_t{1} << 32;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}


std::string input_file_problem(const std::string& what, const std::string& path,
                               uint64_t limit) {
  const std::string named = what + " " + (path.empty() ? std::string("(no name)") : path);
  struct stat st;
  // An empty path never reaches stat, so errno would be stale and ENOENT stands in for it.
  if (path.empty() || stat(path.c_str(), &st) != 0)
    return named + " cannot be read: " + why_path_failed(path, path.empty() ? ENOENT : errno);
  if (S_ISDIR(st.st_mode)) return named + " is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return named + " is not a regular file (a device, FIFO or socket)";
  if (st.st_size == 0) return named + " is empty";
  // A file of exactly `limit` bytes passes.
  if (static_cast<uint64_t>(st.st_size) > limit)
    return named + " has " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(limit) + " bytes this program reads of one file";
  return "";
}

void require_input_file(const std::string& what, const std::string& path, uint64_t limit) {
  const std::string problem = input_file_problem(what, path, limit);
  if (problem.empty()) return;
  // Output still buffered comes out ahead of the refusal.
  std::cout.flush();
  std::cerr << problem << std::endl;
  std::exit(-1);
}

bool same_existing_file(const std::string& output, const std::string& input) {
  struct stat out_st, in_st;
  if (output.empty() || input.empty()) return false;
  if (stat(output.c_str(), &out_st) != 0 || stat(input.c_str(), &in_st) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino;
}

std::string unexpanded_home_problem(const std::string& flag, const std::string& path) {
  if (path.empty() || path[0] != '~') return "";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return "";
  // "~/out" gives the rest "/out" and the advice $HOME/out; a bare "~" has no slash and gives
  // $HOME.
  const size_t slash = path.find('/');
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  return flag + "=" + path + ": the shell leaves a ~ after the = as it is (taken as a folder " +
         path.substr(0, slash) + " in the working folder): write " + flag + "=$HOME" + rest +
         ", or " + flag + " " + path + " with a blank";
}

}  // namespace qy
