// Environment variables read as a number the way atoi reads them (a log
// level): a word such as "verbose" holds no number at all and would read as
// 0 without a line, so a text that does not begin with a number is refused,
// naming the variable.
#ifndef QY_TOOLS_COMMON_ENV_NUMBER_H_
#define QY_TOOLS_COMMON_ENV_NUMBER_H_

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace qy {

// The value of `name` as atoi reads it; `unset` when it is not set or
// empty. A text whose start (after blanks and a sign) is no digit ends the
// program (status 255) with one line naming the variable, its value and
// `takes`, what it takes; so does a number outside [low, high].
inline int env_leading_number(const char* name, int unset, const char* takes, int low = INT_MIN,
                              int high = INT_MAX) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  const char* at = text;
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  if (*at == '+' || *at == '-') ++at;
  if (!std::isdigit(static_cast<unsigned char>(*at))) {
    std::cout.flush();
    std::cerr << name << "=" << text << ": give a whole number, " << takes << std::endl;
    std::exit(-1);
  }
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || value < low || value > high) {
    std::cout.flush();
    std::cerr << name << "=" << text << ": out of range, " << takes << std::endl;
    std::exit(-1);
  }
  return static_cast<int>(value);
}

}  // namespace qy

#endif  // QY_TOOLS_COMMON_ENV_NUMBER_H_
