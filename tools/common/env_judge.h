// The environment variables a compile run reads (the core library's, the
// chip's and the front ends'), judged together before any work: a value the
// run cannot use is refused naming the variable and what it takes; a value
// the readers take another way than it looks ("yes" for a switch that is on
// only for 1, T or t) lets the run go on with one line that says how it is
// read.
#ifndef QY_TOOLS_COMMON_ENV_JUDGE_H_
#define QY_TOOLS_COMMON_ENV_JUDGE_H_

#include <string>
#include <vector>

namespace qy_env {

struct judgement {
  std::string refusal;             // the first value refused, "" when none
  std::vector<std::string> notes;  // how the other values are read
};

// Judges every variable of the table that is set.
judgement judge_environment();

// Writes the notes to standard error, one line each, and returns the
// refusal line ("" when the run may go on).
std::string judge_and_note();

}  // namespace qy_env

#endif  // QY_TOOLS_COMMON_ENV_JUDGE_H_
