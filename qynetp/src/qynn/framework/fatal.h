// Fatal lines of the front end go through the framework's logger (glog), with
// the unit and line its users know them by; the process aborts.
#ifndef QYNETP_FRAMEWORK_FATAL_H_
#define QYNETP_FRAMEWORK_FATAL_H_

#include <glog/logging.h>

#define QY_FATAL_AT(unit, line) ::google::LogMessageFatal(unit, line).stream()
#define QY_INFO_AT(unit, line) ::google::LogMessage(unit, line).stream()

#endif  // QYNETP_FRAMEWORK_FATAL_H_
