// Environment variables that take a whole number (a log level, a switch):
// a word such as "verbose" or "yes" would read as 0 and be ignored without
// a line, so anything but a whole number is refused, naming the variable.
#ifndef QY_TOOLS_COMMON_ENV_NUMBER_H_
#define QY_TOOLS_COMMON_ENV_NUMBER_H_

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

namespace qy {

// The value of `name`; `unset` when it is not set or empty. Any other text
// than a whole number in int's range ends the program (status 255) with one
// line naming the variable, its value and `takes`, what it takes.
inline int env_whole_number(const char* name, int unset, const char* takes) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
    std::cout.flush();
    std::cerr << name << "=" << text << ": give a whole number, " << takes << std::endl;
    std::exit(-1);
  }
  return static_cast<int>(value);
}

}  // namespace qy

#endif  // QY_TOOLS_COMMON_ENV_NUMBER_H_
