// How a program ends on a fatal line of glog (a converter's check, a
// framework's LOG(FATAL)): the line alone, without glog's "*** Check failure
// stack trace: ***" and its frames, the files the unfinished compile started
// (io_info.dat) removed, status 255.
#ifndef QY_TOOLS_COMMON_FATAL_END_H_
#define QY_TOOLS_COMMON_FATAL_END_H_

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>

#include "interface/qycompiler_if.h"

namespace qy {

// GNU form: glog's failure-function type carries the attribute.
__attribute__((noreturn)) inline void end_after_fatal_line() {
  remove_qycompiler_started_files();
  fflush(nullptr);
  std::_Exit(255);
}

// glog hands a fatal line to its sinks after writing it and before the
// trace's heading: the sink ends the program there.
class FatalLineEnd : public google::LogSink {
 public:
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char* /*full_filename*/,
            const char* /*base_filename*/, int /*line*/, const google::LogMessageTime& /*time*/,
            const char* /*message*/, size_t /*message_len*/) override {
    if (severity == google::GLOG_FATAL) end_after_fatal_line();
  }
};

inline void end_fatal_lines_alone() {
  google::InstallFailureFunction(&end_after_fatal_line);
  static FatalLineEnd sink;
  google::AddLogSink(&sink);
}

}  // namespace qy

#endif  // QY_TOOLS_COMMON_FATAL_END_H_
