// What a compile program may say about its run and what it leaves behind:
// whether the target chip can check results at all, and the model file
// held back until every step after the compile has succeeded.
#ifndef QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
#define QY_TOOLS_COMMON_COMPILE_OUTCOME_H_

#include <cstdint>
#include <string>

namespace qy_outcome {

// The chips whose backend in this tree is a recording stand-in: it runs no
// command, and its comparison entries compare nothing. Only the QY7104X's
// backend carries the C model that a result check needs.
bool lacks_cmodel(const std::string& target);

// The one line refusing a result check the user asked for on such a chip.
std::string refusal_line(const std::string& target);
// Said after a compile on such a chip when the check was on by default.
std::string no_comparison_line(const std::string& target);
// Said after a check that compared `elements` elements of `tensors` tensors
// on the C model; empty when nothing was compared (then nothing passed).
std::string passed_line(uint64_t tensors, uint64_t elements, const std::string& framework);

// The model file a compile wrote, taken out of its place while the steps
// after the compile run (reference runs, checks, stores): it is unlinked
// and kept open, so whichever way the process ends meanwhile (a fatal line,
// a signal) no model is left; the kernel frees it. Putting it back copies
// it inside the kernel, never through the program's memory.
class held_model {
 public:
  held_model() = default;
  held_model(const held_model&) = delete;
  held_model& operator=(const held_model&) = delete;
  ~held_model();
  // Takes <dir>/compilation.qymodel out of its place; false when there is none.
  bool take(const std::string& dir);
  // Writes it back (a new file renamed into place); false with a line on
  // standard output when it cannot.
  bool put_back();
  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace qy_outcome

#endif  // QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
