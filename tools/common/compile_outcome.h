// What a compile program may say about its run and what it leaves behind:
// whether the target chip can check results at all, and the model file
// held back until every step after the compile has succeeded.
#ifndef QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
#define QY_TOOLS_COMMON_COMPILE_OUTCOME_H_

#include <cstdint>
#include <string>
#include <vector>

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

// The model file a compile wrote, taken out of its place and kept in
// memory while the steps after the compile run (reference runs, checks,
// stores): whichever way the process ends meanwhile, no model is left.
class held_model {
 public:
  // Takes <dir>/compilation.qymodel out of its place; false when there is none.
  bool take(const std::string& dir);
  // Writes it back (a new file renamed into place); false with a line on
  // standard output when it cannot.
  bool put_back();
  bool held() const { return held_; }

 private:
  std::string path_;
  std::vector<char> bytes_;
  bool held_ = false;
};

}  // namespace qy_outcome

#endif  // QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
