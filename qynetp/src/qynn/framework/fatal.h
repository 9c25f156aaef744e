// Fatal lines of the front end go through the framework's logger (glog), with
// the unit and line its users know them by (a row of stop_sites.h, or the
// source line itself); the process aborts.
#ifndef QYNETP_FRAMEWORK_FATAL_H_
#define QYNETP_FRAMEWORK_FATAL_H_

#include <glog/logging.h>

#include <exception>
#include <functional>
#include <string>

#include "qynn/framework/stop_sites.h"

// A stop at a site of the table; _IN: at a shared site, under the unit the
// caller names; _AT: at this source line.
#define QY_FATAL(site) ::qy::FatalLine(site).stream()
#define QY_FATAL_IN(unit, site) ::qy::FatalLine(unit, site).stream()
#define QY_FATAL_AT(unit, line) ::qy::FatalLine(unit, line).stream()
// An informational line is built only when glog keeps it: glog drops a line
// below its threshold only after timing it and formatting its operands.
#define QY_INFO(site)                     \
  FLAGS_minloglevel > ::google::GLOG_INFO \
      ? (void)0                           \
      : ::google::LogMessageVoidify() &   \
            ::google::LogMessage(::qy::siteUnit(site), ::qy::stopSite(site).line).stream()
// A converter's check: "Check failed: ", the condition as written and a
// blank, at the site's unit and line.
#define QY_CHECK(site, cond) \
  if (cond) {                \
  } else                     \
    QY_FATAL(site) << "Check failed: " #cond " "
#define QY_CHECK_IN(unit, site, cond) \
  if (cond) {                         \
  } else                              \
    QY_FATAL_IN(unit, site) << "Check failed: " #cond " "

namespace qy {

// The unit a row's line is written under. A shared row has none of its own:
// reached without the caller's unit, its name stands for it (glog must not
// be handed a null file name).
constexpr const char* siteUnit(Stop site) {
  return stopSite(site).unit != nullptr ? stopSite(site).unit : stopSite(site).name;
}

// The operator being converted, named at the end of every fatal line a
// converter writes ("" outside a conversion), so that no converter stops
// with a line that does not say where.
const std::string& fatalContext();
void setFatalContext(const std::string& context);
// The same, made only when a line reads it: naming a node prints all of it,
// which costs more than converting most nodes.
void setLazyFatalContext(std::function<std::string()> make);

// One fatal line: the text streamed, then the context, then the process
// ends as glog's fatal lines do.
class FatalLine {
 public:
  FatalLine(const char* unit, int line) : message_(unit, line) {}
  explicit FatalLine(Stop site) : FatalLine(siteUnit(site), stopSite(site).line) {}
  FatalLine(const char* unit, Stop site) : FatalLine(unit, stopSite(site).line) {}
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
