// Whether the tests' Python can import a module. CTest runs every test in a
// process of its own and importing torch alone takes over a second, so a
// found module is remembered in the build tree; a missing one is asked
// again each time.
#ifndef QY_TOOLS_TESTS_PYTHON_MODULES_H_
#define QY_TOOLS_TESTS_PYTHON_MODULES_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qyoracle {

inline bool python_has_module(const std::string& python, const std::string& build_dir,
                              const std::string& module) {
  const std::string dir = build_dir + "/python_modules";
  const std::string mark = dir + "/" + module;
  std::error_code ignored;
  if (std::filesystem::exists(mark, ignored)) return true;
  const std::string cmd = python + " -c 'import " + module + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::filesystem::create_directories(dir, ignored);
  std::ofstream(mark) << "";
  return true;
}

}  // namespace qyoracle

#endif  // QY_TOOLS_TESTS_PYTHON_MODULES_H_
