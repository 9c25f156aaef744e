// Shared helpers of the front end's tests: scratch folders, jmodel fixtures
// made with protoc, captured log lines and the graph language's core trace.
#pragma once

#include <glog/logging.h>

#include <string>
#include <vector>

namespace qynetu_test {

std::string scratch_dir(const std::string& name);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// The number of the dump file "<n>_<rest>" in `dir`, or -1 (the dump counter
// belongs to the process, which may run several tests).
int dump_number(const std::string& dir, const std::string& rest);

// Writes <dir>/<stem>.prototxt (the text) and <dir>/<stem>.int8jmodel
// (protoc --encode of `binary_text`, the text when empty); false when protoc
// failed.
bool write_jmodel(const std::string& dir, const std::string& stem, const std::string& text,
                  const std::string& binary_text = "");

// In `dir`, compiles the jmodel (`prototxt`, `weights`) for the QY7104X at
// `shapes` with the comparison on, into `outdir`; ends the process with 0
// when the model file was written (run it in a death test).
[[noreturn]] void compile_qy7104x_and_exit(const std::string& dir, const std::string& prototxt,
                                           const std::string& weights, const std::string& shapes,
                                           const std::string& outdir);

// In `dir`, compiles net.prototxt and net.int8jmodel for the QY7104X with
// the result check into `dir`/out; ends the process with 0 when every log
// line of `entries` appeared, the core compared at least two tensors and the
// model file was written (run it in a death test).
[[noreturn]] void compile_checked_and_exit(const std::string& dir,
                                           const std::vector<const char*>& entries);

// Every log line of the process while alive, with its severity.
class LogCapture : public google::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const struct ::tm* tm_time, const char* message, size_t message_len) override;
  std::vector<std::string> lines;
  std::vector<google::LogSeverity> severities;
  // Lines holding `text`, in order.
  std::vector<std::string> with(const std::string& text) const;
  int count(const std::string& text) const { return static_cast<int>(with(text).size()); }
};

// The trace file of the graph language's core calls, fresh for one test;
// `forward` also hands every call to the core.
std::string start_core_trace(const std::string& dir, bool forward);
// The entry names recorded so far, in order.
std::vector<std::string> traced_entries(const std::string& trace_file);

}  // namespace qynetu_test
