// Thin logging layer over glog, shared by every deliverable that logs.
//
// A line has a component tag and a level (0 fatal, 1 error, 2 warning,
// 3 info, 4 debug). The level decides, through glog's verbose-logging test,
// whether the line is written, names the letter of the "[tag:L] " prefix and
// gives the glog severity (fatal and error lines are errors, warnings
// warnings, the rest informational). glog is set up on the first line when
// the host program has not done it.
#ifndef QYLOG_H_
#define QYLOG_H_

#include <glog/logging.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace qylog {

// glog keeps a pointer to the program name, so it lives here for good.
static std::string argv0_;

// Sets glog up once, writing to standard error, unless the host did.
inline void ensure_initialized() {
  static const bool done = [] {
    if (!google::IsGoogleLoggingInitialized()) {
      static const std::string program = "qycompiler";
      google::InitGoogleLogging(program.c_str());
      FLAGS_logtostderr = true;
    }
    return true;
  }();
  (void)done;
}

// The line a run ends with shows at any level the program filters its other
// lines at (QYNETP_LOG_LEVEL=3 keeps "fatal lines only", which glog writes
// at error severity here): called before that line, as the run then ends.
inline void show_the_ending_line() {
  if (FLAGS_minloglevel > google::GLOG_ERROR) FLAGS_minloglevel = google::GLOG_ERROR;
}

inline google::LogSeverity severity_of(int level) {
  if (level <= 1) return google::GLOG_ERROR;
  if (level == 2) return google::GLOG_WARNING;
  return google::GLOG_INFO;
}

class LogMessage {
 public:
  LogMessage(const std::string& tag, const char* file, int line, int level)
      : msg_((ensure_initialized(), new google::LogMessage(file, line, severity_of(level)))) {
    // unique_ptr destroys the glog message should Init throw.
    Init(tag, level);
  }
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage() = default;

  void Init(const std::string& tag, int level) {
    if (FLAGS_log_prefix) {
      static const char kLetters[] = "FEWID";
      char letter = (level >= 0 && level <= 4) ? kLetters[level] : '?';
      msg_->stream() << "[" << tag << ":" << letter << "] ";
    }
  }

  std::ostream& stream() { return msg_->stream(); }

 private:
  std::unique_ptr<google::LogMessage> msg_;
};

// A refusal the user reads (level 0 or 1): the tag's prefix and the text
// alone on standard error, without glog's own time, thread and source line,
// and whatever the verbosity, so that no failure ends without its line.
class PlainLine {
 public:
  PlainLine(const std::string& tag, int level) {
    if (FLAGS_log_prefix) text_ << "[" << tag << ":" << (level <= 0 ? 'F' : 'E') << "] ";
  }
  PlainLine(const PlainLine&) = delete;
  PlainLine& operator=(const PlainLine&) = delete;
  ~PlainLine() {
    std::string line = text_.str();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  std::ostream& stream() { return text_; }

 private:
  std::ostringstream text_;
};

// Turns a stream expression into void so a log statement fits in a ?: .
struct Voidify {
  void operator&(std::ostream&) {}
};

inline bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline void set_v(int v) { FLAGS_v = v; }

inline void set_log_prefix(bool on) { FLAGS_log_prefix = on; }

inline void init(const std::string& program) {
  argv0_ = program;
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging(argv0_.c_str());
  FLAGS_logtostderr = true;
  FLAGS_v = 3;
}

inline void shutdown() { google::ShutdownGoogleLogging(); }

}  // namespace qylog

// A log statement of one component: nothing is built or evaluated unless
// glog's verbosity for this source file reaches the level.
#define QYLOG_TAG(tag, level)                          \
  !VLOG_IS_ON(level) ? (void)0                         \
                     : qylog::Voidify() &              \
                           qylog::LogMessage((tag), __FILE__, __LINE__, (level)).stream()

// A refusal line of one component (see PlainLine).
#define QYLOG_REFUSE(tag, level) qylog::Voidify() & qylog::PlainLine((tag), (level)).stream()

namespace qylog {

inline void set_log_dir(const std::string& dir) {
  bool to_stderr = dir.empty() || !is_dir(dir);
  FLAGS_logtostderr = to_stderr;
  if (to_stderr) {
    QYLOG_TAG("QYLOG", 2) << "log_dir (" << dir << ") not exist, print log to stderr..." << std::endl;
  } else {
    FLAGS_log_dir = dir;
  }
}

}  // namespace qylog

#endif  // QYLOG_H_
