// How the front end stops. A check that a user's model can trip (a missing
// or mistyped attribute, an unsupported op or data type, a model file that
// cannot be read, a kernel that refuses its node) writes one line naming the
// node or file and ends the process with status 255. The front end's own
// invariants stay TensorFlow's CHECKs, which abort.
#ifndef QYNETT_FRAMEWORK_FAIL_H_
#define QYNETT_FRAMEWORK_FAIL_H_

#include <sstream>
#include <string>

namespace qy {

// The node being converted ("" outside a conversion), named at the end of
// every user-facing failure line.
const std::string& failContext();
void setFailContext(const std::string& context);

class FailLine {
 public:
  FailLine() = default;
  FailLine(const FailLine&) = delete;
  FailLine& operator=(const FailLine&) = delete;
  [[noreturn]] ~FailLine();
  std::ostream& stream() { return text_; }

 private:
  std::ostringstream text_;
};

}  // namespace qy

#define QYTF_FAIL() ::qy::FailLine().stream()
// "Check failed: ", the condition as written and a blank, as TensorFlow's
// checks word it, but with status 255 and the node named.
#define QYTF_CHECK(cond) \
  if (cond) {            \
  } else                 \
    QYTF_FAIL() << "Check failed: " #cond " "
// A value the user's graph brings that the converter does not take: the
// message (what the node takes) is the whole line, the node named after it.
#define QYTF_REFUSE_UNLESS(cond) \
  if (cond) {                    \
  } else                         \
    QYTF_FAIL()

#endif  // QYNETT_FRAMEWORK_FAIL_H_
