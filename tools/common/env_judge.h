// The environment variables the programs read (the core library's, the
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

// Who reads a variable: each program judges the variables it reads.
enum readers : unsigned {
  compile_run = 1,    // the core library and the chip (every compile)
  paddle_run = 2,     // the Paddle front end
  forward_bench = 4,  // the bench's 8-bit forward
  any_program = 8,    // every program (the OpenMP runtime's variables)
};

// Judges every variable of the table that is set and that one of `who`
// reads.
judgement judge_environment(unsigned who = compile_run);

// Writes the notes to standard error, one line each, and returns the
// refusal line ("" when the run may go on).
std::string judge_and_note(unsigned who = compile_run);

}  // namespace qy_env

#endif  // QY_TOOLS_COMMON_ENV_JUDGE_H_
