// Fatal lines of the front end go through the framework's logger (glog), with
// the unit and line its users know them by; the process aborts.
#ifndef QYNETP_FRAMEWORK_FATAL_H_
#define QYNETP_FRAMEWORK_FATAL_H_

#include <glog/logging.h>

#include <exception>
#include <string>

#define QY_FATAL_AT(unit, line) ::qy::FatalLine(unit, line).stream()
#define QY_INFO_AT(unit, line) ::google::LogMessage(unit, line).stream()
// A converter's check: "Check failed: ", the condition as written and a
// blank, at the unit and line its users know it by.
#define QY_CHECK_AT(unit, line, cond) \
  if (cond) {                         \
  } else                              \
    QY_FATAL_AT(unit, line) << "Check failed: " #cond " "

namespace qy {

// The operator being converted, named at the end of every fatal line a
// converter writes ("" outside a conversion), so that no converter stops
// with a line that does not say where.
const std::string& fatalContext();
void setFatalContext(const std::string& context);

// One fatal line: the text streamed, then the context, then the process
// ends as glog's fatal lines do.
class FatalLine {
 public:
  FatalLine(const char* unit, int line) : message_(unit, line) {}
  FatalLine(const FatalLine&) = delete;
  FatalLine& operator=(const FatalLine&) = delete;
  ~FatalLine() {
    if (!fatalContext().empty()) message_.stream() << " [" << fatalContext() << "]";
  }
  std::ostream& stream() { return message_.stream(); }

 private:
  ::google::LogMessageFatal message_;
};

// An error that leaves the framework (a model it cannot read, a node that
// fails to run) or a look-up of a name never recorded ends the process with
// one line and status 255, never with an uncaught exception.
[[noreturn]] void exitWithError(const std::string& where, const std::string& message);
[[noreturn]] void exitOnFrameworkError(const std::string& where, const std::exception& error);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_FATAL_H_
